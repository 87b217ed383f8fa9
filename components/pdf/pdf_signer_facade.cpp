#include "components/pdf/pdf_signer_facade.h"

#include "components/pdf/facade_views.h"
#include "rtl/exceptions.h"

namespace ovik {

namespace {

// Property bodies: a CoreException becomes the component's exception, with
// the same message and the replaced exception as its reason.
template <class F>
auto SignerGuarded(F&& Body) -> decltype(Body()) {
  try {
    return Body();
  } catch (const CoreException& e) {
    throw EsbxPDFSigner(e.what(), std::current_exception());
  }
}

}  // namespace

TsbxPDFSigner::TsbxPDFSigner(TComponent* AOwner)
    : TsbxTypesCore(AOwner), TPDFComponentEvents(this), FSync(std::make_unique<TObject>()) {
  FObj = std::make_unique<CPDFSigner>(this, FSync.get());
}

TsbxPDFSigner::~TsbxPDFSigner() {
  FSync.reset();
  FDecryptionCertificate.reset();
  FDocumentInfo.reset();
  FExternalCrypto.reset();
  FNewSignature.reset();
  FProxy.reset();
  FSigningCertificate.reset();
  FSocketSettings.reset();
  FTLSSettings.reset();
  FWidget.reset();
  FAttachedFiles.reset();
  FBlockedCertificates.reset();
  FCertificates.reset();
  FCRLs.reset();
  FKnownCertificates.reset();
  FKnownCRLs.reset();
  FKnownOCSPs.reset();
  FOCSPs.reset();
  FPages.reset();
  FSignatures.reset();
  FSigningChain.reset();
  FTimestamps.reset();
  FTLSClientChain.reset();
  FTLSServerChain.reset();
  FTrustedCertificates.reset();
  FObj.reset();
}

int32_t TsbxPDFSigner::ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  if (FObj) FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, -1, text);
  return -1;
}

// --- value properties --------------------------------------------------------------------

#define OVIK_PDFS_VALUE(Type, Name)                                                              \
  Type TsbxPDFSigner::Get##Name() { return SignerGuarded([&] { return FObj->Get##Name(); }); } \
  void TsbxPDFSigner::Set##Name(Type Value) {                                                 \
    SignerGuarded([&] { FObj->Set##Name(Value); });                                           \
  }
#define OVIK_PDFS_TEXT(Name)                                                                                  \
  std::string TsbxPDFSigner::Get##Name() { return SignerGuarded([&] { return std::string(FObj->Get##Name()); }); } \
  void TsbxPDFSigner::Set##Name(const std::string& Value) {                                                 \
    SignerGuarded([&] { FObj->Set##Name(Value); });                                                         \
  }

OVIK_PDFS_VALUE(bool, AutoValidateSignatures)
OVIK_PDFS_VALUE(int32_t, EmptyFieldIndex)
OVIK_PDFS_VALUE(bool, FIPSMode)
OVIK_PDFS_VALUE(bool, IgnoreChainValidationErrors)
OVIK_PDFS_TEXT(InputFile)
OVIK_PDFS_VALUE(bool, OfflineMode)
OVIK_PDFS_TEXT(OutputFile)
OVIK_PDFS_TEXT(Password)
OVIK_PDFS_TEXT(Profile)
OVIK_PDFS_TEXT(TimestampServer)
OVIK_PDFS_TEXT(ValidationMoment)
OVIK_PDFS_VALUE(TElStream*, InputStream)
OVIK_PDFS_VALUE(TElStream*, OutputStream)

#undef OVIK_PDFS_VALUE
#undef OVIK_PDFS_TEXT

TsbxRevocationCheckKinds TsbxPDFSigner::GetRevocationCheck() {
  return SignerGuarded([&] { return TsbxRevocationCheckKinds(FObj->GetRevocationCheck()); });
}
void TsbxPDFSigner::SetRevocationCheck(TsbxRevocationCheckKinds Value) {
  SignerGuarded([&] { FObj->SetRevocationCheck(int32_t(Value)); });
}
ByteArray TsbxPDFSigner::GetInputBytes() { return SignerGuarded([&] { return FObj->GetInputBytes(); }); }
void TsbxPDFSigner::SetInputBytes(const ByteArray& Value) { SignerGuarded([&] { FObj->SetInputBytes(Value); }); }
ByteArray TsbxPDFSigner::GetOutputBytes() { return SignerGuarded([&] { return FObj->GetOutputBytes(); }); }

// --- object properties -------------------------------------------------------------------

#define OVIK_PDFS_OBJECT(View, Name)                                                                  \
  View* TsbxPDFSigner::Get##Name() {                                                                  \
    return SignerGuarded([&] { return facade::ObjectView(F##Name, FObj->Get##Name()); });             \
  }

OVIK_PDFS_OBJECT(TsbxCertificate, DecryptionCertificate)
OVIK_PDFS_OBJECT(TsbxPDFDocumentInfo, DocumentInfo)
OVIK_PDFS_OBJECT(TsbxExternalCrypto, ExternalCrypto)
OVIK_PDFS_OBJECT(TsbxPDFSignature, NewSignature)
OVIK_PDFS_OBJECT(TsbxProxySettings, Proxy)
OVIK_PDFS_OBJECT(TsbxCertificate, SigningCertificate)
OVIK_PDFS_OBJECT(TsbxSocketSettings, SocketSettings)
OVIK_PDFS_OBJECT(TsbxTLSSettings, TLSSettings)
OVIK_PDFS_OBJECT(TsbxPDFWidget, Widget)

#undef OVIK_PDFS_OBJECT

void TsbxPDFSigner::SetDecryptionCertificate(TsbxCertificate* Value) {
  SignerGuarded([&] {
    FObj->SetDecryptionCertificate(Value ? Value->Unwrap() : nullptr);
    FDecryptionCertificate.reset();
  });
}
void TsbxPDFSigner::SetSigningCertificate(TsbxCertificate* Value) {
  SignerGuarded([&] {
    FObj->SetSigningCertificate(Value ? Value->Unwrap() : nullptr);
    FSigningCertificate.reset();
  });
}

// --- list properties ---------------------------------------------------------------------

#define OVIK_PDFS_LIST_RO(View, Name)                                                           \
  View* TsbxPDFSigner::Get##Name() {                                                            \
    return SignerGuarded([&] { return facade::ListView(F##Name, FObj->Get##Name(), true); });   \
  }
#define OVIK_PDFS_LIST_RW(View, Name)                                                           \
  View* TsbxPDFSigner::Get##Name() {                                                            \
    return SignerGuarded([&] { return facade::ListView(F##Name, FObj->Get##Name(), false); });  \
  }                                                                                             \
  void TsbxPDFSigner::Set##Name(View* Value) {                                                  \
    SignerGuarded([&] { facade::AssignList(facade::ListView(F##Name, FObj->Get##Name(), false), Value); }); \
  }

OVIK_PDFS_LIST_RO(TsbxMailAttachmentList, AttachedFiles)
OVIK_PDFS_LIST_RW(TsbxCertificateList, BlockedCertificates)
OVIK_PDFS_LIST_RO(TsbxCertificateList, Certificates)
OVIK_PDFS_LIST_RO(TsbxCRLList, CRLs)
OVIK_PDFS_LIST_RW(TsbxCertificateList, KnownCertificates)
OVIK_PDFS_LIST_RW(TsbxCRLList, KnownCRLs)
OVIK_PDFS_LIST_RW(TsbxOCSPResponseList, KnownOCSPs)
OVIK_PDFS_LIST_RO(TsbxOCSPResponseList, OCSPs)
OVIK_PDFS_LIST_RO(TsbxPDFPageList, Pages)
OVIK_PDFS_LIST_RO(TsbxPDFSignatureList, Signatures)
OVIK_PDFS_LIST_RW(TsbxCertificateList, SigningChain)
OVIK_PDFS_LIST_RO(TsbxTimestampInfoList, Timestamps)
OVIK_PDFS_LIST_RW(TsbxCertificateList, TLSClientChain)
OVIK_PDFS_LIST_RO(TsbxCertificateList, TLSServerChain)
OVIK_PDFS_LIST_RW(TsbxCertificateList, TrustedCertificates)

#undef OVIK_PDFS_LIST_RO
#undef OVIK_PDFS_LIST_RW

// --- events --------------------------------------------------------------------------------

void TsbxPDFSigner::FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                     const std::string& Pars, const std::string& Data, std::string& SignedData) {
  if (OnExternalSign) OnExternalSign(this, OperationId, HashAlgorithm, Pars, Data, SignedData);
}
void TsbxPDFSigner::FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                                         std::string& TimestampResponse, bool& SuppressDefault) {
  if (OnTimestampRequest) OnTimestampRequest(this, TSA, TimestampRequest, TimestampResponse, SuppressDefault);
}

}  // namespace ovik
