#pragma once
// The processor base of the ASiC signer and verifier: one ASiC container,
// opened from a file, a stream or bytes, kept open in edit mode, described
// through the file and signature lists, and saved and closed.
#include <cstdint>
#include <memory>
#include <string>

#include "components/ades/xades_component_base.h"
#include "components/asic/archived_file.h"
#include "components/asic/asic_signature.h"

namespace ovik {

class TElASiCContainer;
class TElDiskFileSystemAdapter;
class TElCMSSignature;
class TElX509Certificate;

// The owner's events of an ASiC processor beyond those of the XAdES base.
class IASiCProcessorEvents {
public:
  virtual ~IASiCProcessorEvents() = default;
  virtual void FireContainerLoaded(bool& Cancel) = 0;
  virtual void FireFileExtractionStart(const std::string& FileName, int64_t FileSize, const std::string& ModDate,
                                       bool& Extract, std::string& DestFile) = 0;
};

class CASiCProcessor : public CXAdESComponentBase {
public:
  CASiCProcessor(TObject* Owner, TObject* SyncObj);
  ~CASiCProcessor() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  static void StaticInit() { CXAdESComponentBase::StaticInit(); }
  static void StaticDestroy() { CXAdESComponentBase::StaticDestroy(); }
  std::unique_ptr<CAdESSignatureCollectionBase> CreateSignatureCollection() override;

  virtual std::unique_ptr<TElASiCContainer> CreateContainer();
  virtual void AfterContainerClosed() {}
  virtual void FireContainerLoaded(bool& Cancel);
  virtual void FireFileExtractionStart(const std::string& FileName, int64_t FileSize, const std::string& ModDate,
                                       bool& Extract, std::string& DestFile);

  void Do_Open();
  void Do_Close(bool SaveChanges);
  // Entries are written below OutputPath through the reader, which refuses
  // names that would leave it.
  void Do_ExtractFile(const std::string& Filename);
  void Do_ExtractFiles(int32_t SigIndex);
  // Removes the whole signature file that holds record Index, with all its
  // records and their time-stamp entries.
  void RemoveSignature(int32_t Index);

  bool GetExtended() const noexcept { return FExtended; }
  void SetExtended(bool Value) noexcept { FExtended = Value; }
  const std::string& GetOutputPath() const noexcept { return FOutputPath; }
  void SetOutputPath(const std::string& Value) { FOutputPath = Value; }
  CArchivedFileCollection* GetFiles() const noexcept { return FFiles.get(); }
  CASiCSignatureCollection* GetASiCSignatures();
  TElASiCContainer* GetContainer() const noexcept { return FContainer.get(); }
  bool GetEditMode() const noexcept { return FEditMode; }
  bool GetUseUTF8Filenames() const noexcept { return FUseUTF8Filenames; }
  // The sink of the container events; the owner keeps it.
  void SetASiCSink(IASiCProcessorEvents* Value) noexcept { FASiCSink = Value; }

  // --- steps shared with the signer and the verifier ----------------------------
  void OpenContainer();
  void OpenOrCreateContainer(bool MoreThanOne);
  void LoadContainer(TElASiCContainer* Container);
  void SaveContainer(TElASiCContainer* Container, bool UpdateMode);
  void CloseContainer();
  void FillFiles();
  void FillSignatures();
  void NotifyContainerLoaded();

protected:
  bool GetUpdateMode() const noexcept { return FUpdateMode; }
  void SetUpdateMode(bool Value) noexcept { FUpdateMode = Value; }
  void SetEditMode(bool Value) noexcept { FEditMode = Value; }
  TElDiskFileSystemAdapter* GetDiskAdapter() const noexcept { return FDiskAdapter.get(); }
  bool HasInput() const noexcept;

private:
  void FillFilesFrom(TElZipArchiveDirectoryEntry* Folder);
  // Certificates, CRLs and OCSP responses of every signature file, once each.
  void CollectValidationData();
  // The signer's time-stamps as records of SignatureIndex; whether any.
  bool AddSignerTimestamps(int32_t SignatureIndex, TElCMSSignature* Signer);
  void AssignKnownCertificate(CASiCSignature* Record, const TElX509Certificate* Certificate);

  std::unique_ptr<TElASiCContainer> FContainer;
  std::unique_ptr<TElDiskFileSystemAdapter> FDiskAdapter;
  std::string FOutputPath;
  bool FEditMode = false;
  bool FUpdateMode = false;
  bool FExtended = false;
  bool FDiscardOutput = true;
  bool FExtractToMemory = false;
  bool FUseUTF8Filenames = true;
  std::unique_ptr<CArchivedFileCollection> FFiles;
  std::unique_ptr<TElStream> FASiCStream;
  IASiCProcessorEvents* FASiCSink = nullptr;
};

}  // namespace ovik
