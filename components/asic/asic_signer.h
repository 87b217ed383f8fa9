#pragma once
// The processor of the ASiC signing component: pending source files, the
// data files they become in a new or opened container, and the one new
// CAdES, XAdES or time-stamp signature made over them each time a
// container is opened or created.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/asic/asic_processor.h"

namespace ovik {

class TElCAdESSignatureProcessor;
class TElCMSSignature;
class TElCustomCertStorage;
class TElDCAsyncState;
class TElDCParameters;
class TElX509Certificate;
class TElXMLDOMElement;
class TElXMLSigner;
namespace xades {
class TElXAdESSigner;
}  // namespace xades

// The owner's events of the signer: those of the XAdES base and of the
// ASiC processor, and the two the signer raises itself.
class IAsicsignerEvents : public IXAdESComponentBaseEvents, public IASiCProcessorEvents {
public:
  virtual void FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                const std::string& Pars, const std::string& Data, std::string& SignedData) = 0;
  virtual void FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                                    std::string& TimestampResponse, bool& SuppressDefault) = 0;
};

class CASiCSigner : public CASiCProcessor {
public:
  CASiCSigner(TObject* Owner, TObject* SyncObj);
  ~CASiCSigner() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  void DoTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                          std::string& TimestampResponse, bool& SuppressDefault) override;
  void DoExternalSign(const std::string& OperationId, const std::string& HashAlgorithm, const std::string& Pars,
                      const std::string& Data, std::string& SignedData) override;
  std::unique_ptr<TElASiCContainer> CreateContainer() override;
  void AfterContainerClosed() override;

  void Do_CreateNew();
  void Do_AddFile();
  // In edit mode adds the pending sources and the new signature, computed
  // when the container is saved; otherwise signs from the input to the
  // output in one pass.
  void Do_Sign();
  // The signature's value comes from the ExternalSign event.
  void Do_SignExternal();
  // Writes the container with the new signature pending and returns the
  // state the signing service answers.
  std::string Do_SignAsyncBegin();
  void Do_SignAsyncEnd(const std::string& AsyncReply);
  std::string Do_ExtractAsyncData(const std::string& AsyncReply);

  // Changes to signature SigIndex of the container: in edit mode on the
  // open container (once per session), otherwise from input to output.
  void Do_Timestamp(int32_t SigIndex, int32_t TimestampType);
  void Do_Upgrade(int32_t SigIndex, int32_t ToLevel);
  void Do_AddTimestampValidationData(int32_t SigIndex);
  void Do_AddValidationDataRefs(int32_t SigIndex);
  void Do_AddValidationDataValues(int32_t SigIndex);

  // One path or path mask a line.
  std::string GetSourceFiles() const;
  void SetSourceFiles(const std::string& Value);
  // The caller's stream (not owned) of the next file to add; it is read
  // when the container is written, so it must live until Sign or Close
  // has saved it, also after AddFile has cleared the property.
  TElStream* GetSourceStream() const noexcept { return FSourceStream; }
  void SetSourceStream(TElStream* Value) noexcept { FSourceStream = Value; }
  const ByteArray& GetSourceBytes() const noexcept { return FSourceBytes; }
  void SetSourceBytes(ByteSpan Value) { FSourceBytes.assign(Value.begin(), Value.end()); }
  const std::string& GetSourceName() const noexcept { return FSourceName; }
  void SetSourceName(const std::string& Value) { FSourceName = Value; }
  CASiCSignature* GetNewASiCSignature();
  // A copy of the given record's settings.
  void SetNewSignature(CASiCSignature* Value);
  bool GetSignatureAdded() const noexcept { return FSignatureAdded; }
  bool GetSigningInProgress() const noexcept { return FSigningInProgress; }

private:
  std::vector<std::string> CollectSourceFiles(bool AllowEmpty);
  void AddSourceFiles(const std::vector<std::string>& Sources);
  // Type, level and their combination.
  void CheckSignatureSettings();
  void CheckSigningCertificate();
  void SignInEditMode();
  void SignOneShot();
  void RefuseSecondChange();
  void ChangeSignature(int32_t SigIndex, const std::function<void()>& Worker);
  // Signing with the value made elsewhere: once now or in two steps.
  void SignWithValueFrom(bool External, bool TwoStep);
  int32_t CheckedAsyncMethod(bool AllowMethod1);
  std::unique_ptr<TElDCParameters> NewDCParameters(int32_t Method);
  void StartAsyncXAdESSign(TElXMLSigner* XMLSigner, TElXMLDOMElement* Root);
  // The external value must verify under the signing certificate before
  // anything is written.
  void CheckExternalCAdESValue(TElCMSSignature* Signer);
  void CheckExternalXAdESValue();
  void AddNewSignature();
  void AddManifestReferences(TElASiCManifest* Manifest, const std::vector<TElZipArchiveDirectoryEntry*>& Entries);

  // Container events.
  void SignCAdES(TElCMSSignature* Signer, TElX509Certificate* Certificate, TElCustomCertStorage* Chain);
  void SetupCAdESProcessor(TElCAdESSignatureProcessor& Processor);
  void ApplyCMSSigningOptions(TElCMSSignature* Signer);
  void PrepareXAdESSigner(TElXMLSigner* XMLSigner, xades::TElXAdESSigner* XAdESSigner);
  void ApplyXMLSignerSettings(TElXMLSigner* XMLSigner);

  IAsicsignerEvents* FSignerSink = nullptr;
  bool FExternalSign = false;
  bool FAsyncSign = false;
  std::unique_ptr<TElDCAsyncState> FAsyncState;
  std::vector<std::string> FSourceFiles;
  TElStream* FSourceStream = nullptr;
  ByteArray FSourceBytes;
  std::string FSourceName;
  bool FSignatureAdded = false;
  bool FSigningInProgress = false;
  std::string FContentType;
  std::string FRefHashAlgorithm;
  std::string FRefMimeType;
  std::string FXmlRefID;
  bool FGenerateMetaInfEntry = true;
  TSBASiCOptions FASiCOptions = 0;
  bool FUseArchivalTimestampV3 = false;
  std::string FManifestHandlingMode = "auto";
};

}  // namespace ovik
