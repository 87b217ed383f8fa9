#pragma once
// TsbxPDFVerifier: the component through which the application verifies
// PDF signatures, reads signed revisions and removes signatures. Settings
// live in its processor from the moment they are set; object and list
// properties are live views of the processor's objects and collections.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/core/sbx_types.h"
#include "components/pdf/pdf_component_events.h"
#include "components/pdf/pdf_facades.h"
#include "components/pdf/pdf_verifier.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/revocation_facade.h"
#include "components/pki/records/timestamp_facade.h"
#include "components/product/net_settings.h"

namespace ovik {

// A CoreException raised under a property of the component, message kept,
// Code 0; Reason is the exception replaced.
class EsbxPDFVerifier : public ERozozuRazivuze {
public:
  EsbxPDFVerifier(const std::string& AMessage, std::exception_ptr Reason)
      : ERozozuRazivuze(AMessage), FReason(std::move(Reason)) {}
  const std::exception_ptr& GetReason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxPDFVerifier"; }

protected:
  std::exception_ptr FReason;
};

class TsbxPDFVerifier : public TsbxTypesCore, public TPDFComponentEvents<IPdfverifierEvents> {
public:
  explicit TsbxPDFVerifier(TComponent* AOwner = nullptr);
  ~TsbxPDFVerifier() override;

  // --- methods: the processor's operations, unguarded ---------------------------------
  void Close(bool SaveChanges) { FObj->Do_Close(SaveChanges); }
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  ByteArray GetAttachedBytes(int32_t Index) { return FObj->Do_GetAttachedBytes(Index); }
  void GetAttachedFile(int32_t Index, const std::string& Path) { FObj->Do_GetAttachedFile(Index, Path); }
  void GetAttachedStream(int32_t Index, TElStream* Stream) { FObj->Do_GetAttachedStream(Index, Stream); }
  void GetSignedVersion(int32_t SigIndex) { FObj->Do_GetSignedVersion(SigIndex); }
  void Open(bool EditMode) { FObj->Do_Open(EditMode); }
  void Revalidate(int32_t Index) { FObj->Do_Revalidate(Index); }
  void Unsign(int32_t SigIndex, int32_t UnsignKind) { FObj->Do_Unsign(SigIndex, UnsignKind); }
  void Verify() { FObj->Do_Verify(); }
  // Records "An unhandled error occurred in the <Event> event handler: ..."
  // on the processor (code -1), raises OnError with it when ReFire, returns -1.
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire);

  // --- value properties -----------------------------------------------------------------
  bool GetAutoValidateSignatures();
  void SetAutoValidateSignatures(bool Value);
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
  std::string GetValidationMoment();
  void SetValidationMoment(const std::string& Value);
  bool GetAllSignaturesValid();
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
  TsbxProxySettings* GetProxy();
  TsbxSocketSettings* GetSocketSettings();
  TsbxTLSSettings* GetTLSSettings();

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
  TsbxTimestampInfoList* GetTimestamps();
  TsbxCertificateList* GetTLSClientChain();
  void SetTLSClientChain(TsbxCertificateList* Value);
  TsbxCertificateList* GetTLSServerChain();
  TsbxCertificateList* GetTrustedCertificates();
  void SetTrustedCertificates(TsbxCertificateList* Value);

  CPDFVerifier* GetProcessor() const noexcept { return FObj.get(); }

  // Events: TPDFComponentEvents.

private:
  std::unique_ptr<TObject> FSync;
  std::unique_ptr<CPDFVerifier> FObj;
  std::unique_ptr<TsbxCertificate> FDecryptionCertificate;
  std::unique_ptr<TsbxPDFDocumentInfo> FDocumentInfo;
  std::unique_ptr<TsbxProxySettings> FProxy;
  std::unique_ptr<TsbxSocketSettings> FSocketSettings;
  std::unique_ptr<TsbxTLSSettings> FTLSSettings;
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
  std::unique_ptr<TsbxTimestampInfoList> FTimestamps;
  std::unique_ptr<TsbxCertificateList> FTLSClientChain;
  std::unique_ptr<TsbxCertificateList> FTLSServerChain;
  std::unique_ptr<TsbxCertificateList> FTrustedCertificates;
};

}  // namespace ovik
