#pragma once
// TsbxPDFSigner: the component through which the application signs PDF
// documents. Settings live in its processor from the moment they are set;
// object and list properties are live views of the processor's objects and
// collections; methods forward to the processor unchanged.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/pdf/pdf_signer.h"
#include "components/pdf/pdf_verifier_facade.h"
#include "components/pki/records/external_crypto_facade.h"

namespace ovik {

// A CoreException raised under a property of the component, message kept,
// Code 0; Reason is the exception replaced.
class EsbxPDFSigner : public ERozozuRazivuze {
public:
  EsbxPDFSigner(const std::string& AMessage, std::exception_ptr Reason)
      : ERozozuRazivuze(AMessage), FReason(std::move(Reason)) {}
  const std::exception_ptr& GetReason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxPDFSigner"; }

protected:
  std::exception_ptr FReason;
};

using TExternalSignEvent = std::function<void(TObject*, const std::string&, const std::string&, const std::string&,
                                              const std::string&, std::string&)>;
using TTimestampRequestEvent =
    std::function<void(TObject*, const std::string&, const std::string&, std::string&, bool&)>;

class TsbxPDFSigner : public TsbxTypesCore, public TPDFComponentEvents<IPdfsignerEvents> {
public:
  explicit TsbxPDFSigner(TComponent* AOwner = nullptr);
  ~TsbxPDFSigner() override;

  // --- methods: the processor's operations, unguarded ---------------------------------
  int32_t AddWidgetCustomData(const std::string& CustomData) { return FObj->Do_AddWidgetCustomData(CustomData); }
  int32_t AddWidgetText(const std::string& Text, int32_t X, int32_t Y, const std::string& FontSize) {
    return FObj->Do_AddWidgetText(Text, X, Y, FontSize);
  }
  void Close(bool SaveChanges) { FObj->Do_Close(SaveChanges); }
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  std::string ExtractAsyncData(const std::string& AsyncReply) { return FObj->Do_ExtractAsyncData(AsyncReply); }
  ByteArray GetAttachedBytes(int32_t Index) { return FObj->Do_GetAttachedBytes(Index); }
  void GetAttachedFile(int32_t Index, const std::string& Path) { FObj->Do_GetAttachedFile(Index, Path); }
  void GetAttachedStream(int32_t Index, TElStream* Stream) { FObj->Do_GetAttachedStream(Index, Stream); }
  void Open() { FObj->Do_Open(); }
  void Sign() { FObj->Do_Sign(); }
  std::string SignAsyncBegin() { return FObj->Do_SignAsyncBegin(); }
  void SignAsyncEnd(const std::string& AsyncReply) { FObj->Do_SignAsyncEnd(AsyncReply); }
  void SignExternal() { FObj->Do_SignExternal(); }
  // Records "An unhandled error occurred in the <Event> event handler: ..."
  // on the processor (code -1), raises OnError with it when ReFire, returns -1.
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire);

  // --- value properties -----------------------------------------------------------------
  bool GetAutoValidateSignatures();
  void SetAutoValidateSignatures(bool Value);
  int32_t GetEmptyFieldIndex();
  void SetEmptyFieldIndex(int32_t Value);
  bool GetFIPSMode();
  void SetFIPSMode(bool Value);
  bool GetIgnoreChainValidationErrors();
  void SetIgnoreChainValidationErrors(bool Value);
  std::string GetInputFile();
  void SetInputFile(const std::string& Value);
  bool GetOfflineMode();
  void SetOfflineMode(bool Value);
  std::string GetOutputFile();
  void SetOutputFile(const std::string& Value);
  std::string GetPassword();
  void SetPassword(const std::string& Value);
  std::string GetProfile();
  void SetProfile(const std::string& Value);
  TsbxRevocationCheckKinds GetRevocationCheck();
  void SetRevocationCheck(TsbxRevocationCheckKinds Value);
  std::string GetTimestampServer();
  void SetTimestampServer(const std::string& Value);
  std::string GetValidationMoment();
  void SetValidationMoment(const std::string& Value);
  ByteArray GetInputBytes();
  void SetInputBytes(const ByteArray& Value);
  TElStream* GetInputStream();
  void SetInputStream(TElStream* Value);
  ByteArray GetOutputBytes();
  TElStream* GetOutputStream();
  void SetOutputStream(TElStream* Value);

  // --- object properties ----------------------------------------------------------------
  TsbxCertificate* GetDecryptionCertificate();
  void SetDecryptionCertificate(TsbxCertificate* Value);
  TsbxPDFDocumentInfo* GetDocumentInfo();
  TsbxExternalCrypto* GetExternalCrypto();
  TsbxPDFSignature* GetNewSignature();
  TsbxProxySettings* GetProxy();
  TsbxCertificate* GetSigningCertificate();
  void SetSigningCertificate(TsbxCertificate* Value);
  TsbxSocketSettings* GetSocketSettings();
  TsbxTLSSettings* GetTLSSettings();
  TsbxPDFWidget* GetWidget();

  // --- list properties ------------------------------------------------------------------
  TsbxMailAttachmentList* GetAttachedFiles();
  TsbxCertificateList* GetBlockedCertificates();
  void SetBlockedCertificates(TsbxCertificateList* Value);
  TsbxCertificateList* GetCertificates();
  TsbxCRLList* GetCRLs();
  TsbxCertificateList* GetKnownCertificates();
  void SetKnownCertificates(TsbxCertificateList* Value);
  TsbxCRLList* GetKnownCRLs();
  void SetKnownCRLs(TsbxCRLList* Value);
  TsbxOCSPResponseList* GetKnownOCSPs();
  void SetKnownOCSPs(TsbxOCSPResponseList* Value);
  TsbxOCSPResponseList* GetOCSPs();
  TsbxPDFPageList* GetPages();
  TsbxPDFSignatureList* GetSignatures();
  TsbxCertificateList* GetSigningChain();
  void SetSigningChain(TsbxCertificateList* Value);
  TsbxTimestampInfoList* GetTimestamps();
  TsbxCertificateList* GetTLSClientChain();
  void SetTLSClientChain(TsbxCertificateList* Value);
  TsbxCertificateList* GetTLSServerChain();
  TsbxCertificateList* GetTrustedCertificates();
  void SetTrustedCertificates(TsbxCertificateList* Value);

  CPDFSigner* GetProcessor() const noexcept { return FObj.get(); }

  // --- events besides those of TPDFComponentEvents ----------------------------------------
  TExternalSignEvent OnExternalSign;
  TTimestampRequestEvent OnTimestampRequest;

  void FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm, const std::string& Pars,
                        const std::string& Data, std::string& SignedData) override;
  void FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                            std::string& TimestampResponse, bool& SuppressDefault) override;

private:
  std::unique_ptr<TObject> FSync;
  std::unique_ptr<CPDFSigner> FObj;
  std::unique_ptr<TsbxCertificate> FDecryptionCertificate;
  std::unique_ptr<TsbxPDFDocumentInfo> FDocumentInfo;
  std::unique_ptr<TsbxExternalCrypto> FExternalCrypto;
  std::unique_ptr<TsbxPDFSignature> FNewSignature;
  std::unique_ptr<TsbxProxySettings> FProxy;
  std::unique_ptr<TsbxCertificate> FSigningCertificate;
  std::unique_ptr<TsbxSocketSettings> FSocketSettings;
  std::unique_ptr<TsbxTLSSettings> FTLSSettings;
  std::unique_ptr<TsbxPDFWidget> FWidget;
  std::unique_ptr<TsbxMailAttachmentList> FAttachedFiles;
  std::unique_ptr<TsbxCertificateList> FBlockedCertificates;
  std::unique_ptr<TsbxCertificateList> FCertificates;
  std::unique_ptr<TsbxCRLList> FCRLs;
  std::unique_ptr<TsbxCertificateList> FKnownCertificates;
  std::unique_ptr<TsbxCRLList> FKnownCRLs;
  std::unique_ptr<TsbxOCSPResponseList> FKnownOCSPs;
  std::unique_ptr<TsbxOCSPResponseList> FOCSPs;
  std::unique_ptr<TsbxPDFPageList> FPages;
  std::unique_ptr<TsbxPDFSignatureList> FSignatures;
  std::unique_ptr<TsbxCertificateList> FSigningChain;
  std::unique_ptr<TsbxTimestampInfoList> FTimestamps;
  std::unique_ptr<TsbxCertificateList> FTLSClientChain;
  std::unique_ptr<TsbxCertificateList> FTLSServerChain;
  std::unique_ptr<TsbxCertificateList> FTrustedCertificates;
};

}  // namespace ovik
