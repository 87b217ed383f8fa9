#pragma once
// The component layer's record of one signature of an ASiC container (read
// back from a container, or the settings of the one about to be made), its
// list, and the level, form and option-text conversions.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/ades/xades_signature_base.h"
#include "components/core/sbx_types.h"
#include "containers/asic/asic_container.h"
#include "pki/cms/signature/cms_signature.h"
#include "xml/xades/xades_element.h"

namespace ovik {

class TElASiCSignature;
class TElASiCCAdESSignature;
class TElASiCCAdESSignatureEntry;
class TElASiCXAdESSignature;
class TElASiCXAdESSignatureEntry;
class TElASiCTimestamp;

enum TsbxASiCExtractionModes : uint8_t { aemNone, aemAll, aemSigned, aemSignedAndValid };

constexpr int32_t SB_ERROR_ASIC_UNSUPPORTED_LEVEL = SB_ERROR_FACILITY_ASIC + 1;
constexpr int32_t SB_ERROR_ASIC_UNSUPPORTED_SIGNATURE_TYPE = SB_ERROR_FACILITY_ASIC + 3;

class CASiCSignature : public CXAdESSignatureBase {
public:
  CASiCSignature() = default;
  ~CASiCSignature() override;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;
  bool IsSupportedConfigProp(const std::string& Name) override;
  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  void Clear() override;

  // Fill the record from a signature file of a container. SampleFileName is
  // the single data object of an ASiC-S container, empty for ASiC-E.
  void AssignSignature(TElASiCSignature* Source, const std::string& SampleFileName);
  void AssignSignature(TElASiCCAdESSignature* Source, TElASiCCAdESSignatureEntry* Entry,
                       const std::string& SampleFileName);
  void AssignSignature(TElASiCXAdESSignature* Source, TElASiCXAdESSignatureEntry* Entry,
                       const std::string& SampleFileName);
  void AssignSignature(TElASiCTimestamp* Source, const std::string& SampleFileName);

  int32_t GetSignatureType() const noexcept;
  void SetSignatureType(int32_t Value);
  int32_t GetLevel() const noexcept { return FLevel; }
  void SetLevel(int32_t Value);
  const std::string& GetFileName() const noexcept { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }
  // Each name followed by CR LF.
  std::string GetSignedFiles() const;
  // The list is filled only from a container.
  void SetSignedFiles(const std::string& Value) { (void)Value; }
  const std::vector<std::string>& GetSignedFileList() const noexcept { return FSignedFiles; }
  const std::string& GetContentType() const noexcept { return FContentType; }
  void SetContentType(const std::string& Value) { FContentType = Value; }
  bool GetCMSOption(uint32_t Opt) const noexcept;
  // On puts the option in the enabled set, off in the disabled set; an
  // option set neither way keeps the signer's default.
  void SetCMSOption(uint32_t Opt, bool Value) noexcept;
  TSBCMSSigningOptions GetCmsOptsEnabled() const noexcept { return FCmsOptsEnabled; }
  TSBCMSSigningOptions GetCmsOptsDisabled() const noexcept { return FCmsOptsDisabled; }

private:
  void ResetASiCFields();
  void AddSignedFile(const std::string& Name);

  int32_t FSignatureType = castUnknown;
  int32_t FLevel = aslBES;
  std::string FFileName;
  std::vector<std::string> FSignedFiles;
  std::string FContentType;
  TSBCMSSigningOptions FCmsOptsEnabled = 0;
  TSBCMSSigningOptions FCmsOptsDisabled = 0;
};

class CASiCSignatureCollection : public CXAdESSignatureCollectionBase {
public:
  CASiCSignatureCollection() = default;
  ~CASiCSignatureCollection() override;

  void Assign(CDavCollectionComponentBase* Source) override;
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  CASiCSignature* GetSignature(int32_t Index);
};

class CASiCUtils {
public:
  CASiCUtils() = delete;
  // The component layer's XAdES form number (native ordinal plus one);
  // 0x1000001 "Unsupported level" for a level without a form.
  static int32_t GetXAdESFormFromASiCLevel(int32_t Value);
  // Never raises; 0 for a form without a level.
  static int32_t GetASiCLevelFromXAdESFormNative(TSBXAdESForm NativeValue) noexcept;
  static TSBASiCOptions ASiCOptionsFromString(const std::string& Value);
  static std::string ASiCOptionsToString(TSBASiCOptions Value);
};

}  // namespace ovik
