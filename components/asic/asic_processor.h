#pragma once
// The processor base of the ASiC signer and verifier: one ASiC container,
// opened from a file, a stream or bytes, kept open in edit mode, described
// through the file and signature lists, and saved and closed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/ades/xades_component_base.h"
#include "components/asic/archived_file.h"
#include "components/asic/asic_signature.h"

namespace ovik {

class TElASiCContainer;
class TElASiCCAdESSignature;
class TElASiCXAdESSignature;
class TElASiCCAdESSignatureEntry;
class TElASiCXAdESSignatureEntry;
class TElASiCTimestamp;
class TElCMSTimestamp;
class TElCAdESSignatureProcessor;
class TElDiskFileSystemAdapter;
class TElCMSSignature;
class TElX509Certificate;
class TElMemoryStream;
class TElX509CertificateValidator;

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

  // --- validation (asic_validation.cpp) ---------------------------------------
  void Do_Revalidate(int32_t SigIndex);
  void ValidateSignature(int32_t Index);
  void ValidateAllSignatures();

  // --- changes to a signature in the container (asic_signature_changes.cpp) ------
  // The workers of the signer's time-stamp, upgrade and validation-data
  // operations; each works on the open container and marks the file changed.
  void TimestampSignature(int32_t SigIndex, int32_t TimestampType);
  void UpgradeSignature(int32_t SigIndex, int32_t ToLevel);
  void AddXAdESTimestampValidationData(int32_t SigIndex);
  void AddXAdESValidationDataRefs(int32_t SigIndex);
  void AddXAdESValidationDataValues(int32_t SigIndex);
  // Opens the input, fills the lists, runs Worker and saves to the output;
  // the container is closed on every way out.
  void ChangeSignatureOnePass(int32_t SigIndex, const std::function<void()>& Worker);

  // --- values made elsewhere (asic_async_signing.cpp) ---------------------------
  // The owner's ExternalSign answer for Data, read as bytes; empty on any
  // failure, which the CMS layer then reports.
  ByteArray RequestExternalSignature(TElCAdESSignatureProcessor* Processor, ByteSpan Data);
  void HandleExternalSign(TObject* Processor, ByteSpan Data, ByteArray& Signature);
  // The second step of two-step signing: the last signature of the input
  // completed from the reply, checked against its certificate, then saved.
  void CompleteAsyncSign(const std::string& AsyncReply);
  std::string ExtractAsyncData(const std::string& AsyncReply);

  // --- extraction handlers the verifier installs (asic_extraction.cpp) -----------
  void HandleExtractionStart(TElZipArchiveDirectoryEntry* Entry, bool& Extract);
  void HandleExtractionFinished(TElZipArchiveDirectoryEntry* Entry);

protected:
  void SetDiscardOutput(bool Value) noexcept { FDiscardOutput = Value; }
  bool GetUpdateMode() const noexcept { return FUpdateMode; }
  void SetUpdateMode(bool Value) noexcept { FUpdateMode = Value; }
  void SetEditMode(bool Value) noexcept { FEditMode = Value; }
  TElDiskFileSystemAdapter* GetDiskAdapter() const noexcept { return FDiskAdapter.get(); }
  bool HasInput() const noexcept;

private:
  void FillFilesFrom(TElZipArchiveDirectoryEntry* Folder);
  // Certificates, CRLs and OCSP responses of every signature file, once each.
  void CollectValidationData();
  void AssignKnownCertificate(CASiCSignature* Record, const TElX509Certificate* Certificate);
  void FillCAdESRecord(CASiCSignature* Record, TElASiCCAdESSignatureEntry* Entry, int32_t Index);
  // The record of a signature file that could not be loaded.
  void FillUnloadedRecord(CASiCSignature* Record, const std::string& FileName, uint8_t Kind, int32_t Code,
                          const std::string& Message);
  void ValidateCAdESSignature(int32_t Index, CASiCSignature* Record, TElASiCCAdESSignature* File,
                              TElASiCCAdESSignatureEntry* Entry);
  void ValidateCMSTimestamp(CASiCSignature* Record, TElCMSTimestamp* Token, int32_t TypeCode);
  void ValidateXAdESSignature(int32_t Index, CASiCSignature* Record, TElASiCXAdESSignatureEntry* Entry);
  void ValidateTimestampFile(int32_t Index, CASiCSignature* Record, TElASiCTimestamp* File);
  // The signature file and entry behind record SigIndex.
  struct TSignatureAt {
    CASiCSignature* Record = nullptr;
    TElASiCCAdESSignature* CAdES = nullptr;
    TElASiCCAdESSignatureEntry* Signer = nullptr;
    TElASiCXAdESSignature* XAdES = nullptr;
    TElASiCXAdESSignatureEntry* Entry = nullptr;
    TElASiCTimestamp* Timestamp = nullptr;
  };
  TSignatureAt LocateSignature(int32_t SigIndex);
  void UpgradeCAdESSigner(TSignatureAt& At, int32_t ToLevel);
  void AddXAdESValidationDataOf(int32_t SigIndex, int32_t What);
  // A validator with the component's settings and the tuner attached.
  std::unique_ptr<TElX509CertificateValidator> NewChainValidator();
  void ReleaseChainValidator(TElX509CertificateValidator* Validator) noexcept;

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
  // The memory stream an entry goes to when the handler names no file.
  std::unique_ptr<TElMemoryStream> FExtractStream;
};

}  // namespace ovik
