/*
 * Publishes the PDF verifier's settings and results as component properties by forwarding to the
 * processor FObj, which holds the actual state. Property bodies run inside Guarded, so a caller
 * sees a core failure as EsbxPDFVerifier. Simple values pass straight through, while objects and
 * lists are handed out as views kept in members and tied to the processor's own objects. Macros
 * generate the repeated getter and setter pairs, so their shared behaviour is changed in the macro
 * and not in the line that names a property.
 */
#include "components/pdf/pdf_verifier_facade.h"

#include "components/pdf/facade_views.h"
#include "rtl/exceptions.h"

namespace ovik {

using facade::AssignList;
using facade::ListView;
using facade::ObjectView;

namespace {

// Property bodies: a CoreException becomes the component's exception, with
// the same message and the replaced exception as its reason.
template <class F>
auto Guarded(F&& Body) -> decltype(Body()) {
  // Only CoreException is translated; anything else leaves unchanged. The return type is that of
  // the body, so the same helper serves getters and void setters.
  try {
    return Body();
  } catch (const CoreException& e) {
    // current_exception has to be taken here, inside the handler, while the caught exception is
    // still the active one.
    throw EsbxPDFVerifier(e.what(), std::current_exception());
  }
}

}  // namespace

TsbxPDFVerifier::TsbxPDFVerifier(TComponent* AOwner)
    : TsbxTypesCore(AOwner), TPDFComponentEvents(this), FSync(std::make_unique<TObject>()) {
  // Created in the body, once the bases and FSync exist, because the processor receives both this
  // component and the sync object.
  FObj = std::make_unique<CPDFVerifier>(this, FSync.get());
}

TsbxPDFVerifier::~TsbxPDFVerifier() {
  FSync.reset();
  // The views go before FObj, whose objects and collections they show; in the reverse order they
  // would outlive what they refer to.
  FDecryptionCertificate.reset();
  FDocumentInfo.reset();
  FProxy.reset();
  FSocketSettings.reset();
  FTLSSettings.reset();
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
  FTimestamps.reset();
  FTLSClientChain.reset();
  FTLSServerChain.reset();
  FTrustedCertificates.reset();
  FObj.reset();
}

// Turns an exception from an application handler into error -1. The processor gets the code and
// text first, if it exists, and OnError follows only when ReFire is set and a handler is assigned.
// For the event SignatureFound and the message "bad index" the text ends in "SignatureFound event
// handler: bad index".
int32_t TsbxPDFVerifier::ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  if (FObj) FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, -1, text);
  return -1;
}

// --- value properties --------------------------------------------------------------------

#define OVIK_PDFV_VALUE(Type, Name)                                                           \
  Type TsbxPDFVerifier::Get##Name() { return Guarded([&] { return FObj->Get##Name(); }); } \
  void TsbxPDFVerifier::Set##Name(Type Value) {                                            \
    Guarded([&] { FObj->Set##Name(Value); });                                              \
  }
// The string is copied inside Guarded, so the caller owns its text even where the processor
// returns a reference to its own member.
#define OVIK_PDFV_TEXT(Name)                                                                              \
  std::string TsbxPDFVerifier::Get##Name() { return Guarded([&] { return std::string(FObj->Get##Name()); }); } \
  void TsbxPDFVerifier::Set##Name(const std::string& Value) {                                           \
    Guarded([&] { FObj->Set##Name(Value); });                                                           \
  }

// Each line yields a getter and a setter: the one for OfflineMode ends in the OfflineMode field of
// the validator settings. The two stream properties pass the bare pointer through.
OVIK_PDFV_VALUE(bool, AutoValidateSignatures)
OVIK_PDFV_VALUE(bool, FIPSMode)
OVIK_PDFV_VALUE(bool, IgnoreChainValidationErrors)
OVIK_PDFV_TEXT(InputFile)
OVIK_PDFV_VALUE(bool, OfflineMode)
OVIK_PDFV_TEXT(OutputFile)
OVIK_PDFV_TEXT(Password)
OVIK_PDFV_TEXT(Profile)
OVIK_PDFV_TEXT(ValidationMoment)
OVIK_PDFV_VALUE(TElStream*, InputStream)
OVIK_PDFV_VALUE(TElStream*, OutputStream)

#undef OVIK_PDFV_VALUE
#undef OVIK_PDFV_TEXT

TsbxRevocationCheckKinds TsbxPDFVerifier::GetRevocationCheck() {
  // The conversions between enumeration and int32_t in this pair are plain casts, with no range
  // check in either direction.
  return Guarded([&] { return TsbxRevocationCheckKinds(FObj->GetRevocationCheck()); });
}
void TsbxPDFVerifier::SetRevocationCheck(TsbxRevocationCheckKinds Value) {
  Guarded([&] { FObj->SetRevocationCheck(int32_t(Value)); });
}
bool TsbxPDFVerifier::GetAllSignaturesValid() { return Guarded([&] { return FObj->GetAllSignaturesValid(); }); }
ByteArray TsbxPDFVerifier::GetInputBytes() { return Guarded([&] { return FObj->GetInputBytes(); }); }
void TsbxPDFVerifier::SetInputBytes(const ByteArray& Value) { Guarded([&] { FObj->SetInputBytes(Value); }); }
ByteArray TsbxPDFVerifier::GetOutputBytes() { return Guarded([&] { return FObj->GetOutputBytes(); }); }

// --- object properties -------------------------------------------------------------------

TsbxCertificate* TsbxPDFVerifier::GetDecryptionCertificate() {
  return Guarded([&] { return ObjectView(FDecryptionCertificate, FObj->GetDecryptionCertificate()); });
}
void TsbxPDFVerifier::SetDecryptionCertificate(TsbxCertificate* Value) {
  Guarded([&] {
    // The processor is changed first and the cached view dropped after. If the change throws, the
    // old view still stands; if it succeeds, the next read builds a view of the new certificate. A
    // null Value passes null on.
    FObj->SetDecryptionCertificate(Value ? Value->Unwrap() : nullptr);
    FDecryptionCertificate.reset();
  });
}
TsbxPDFDocumentInfo* TsbxPDFVerifier::GetDocumentInfo() {
  return Guarded([&] { return ObjectView(FDocumentInfo, FObj->GetDocumentInfo()); });
}
TsbxProxySettings* TsbxPDFVerifier::GetProxy() {
  return Guarded([&] { return ObjectView(FProxy, FObj->GetProxy()); });
}
TsbxSocketSettings* TsbxPDFVerifier::GetSocketSettings() {
  return Guarded([&] { return ObjectView(FSocketSettings, FObj->GetSocketSettings()); });
}
TsbxTLSSettings* TsbxPDFVerifier::GetTLSSettings() {
  return Guarded([&] { return ObjectView(FTLSSettings, FObj->GetTLSSettings()); });
}

// --- list properties ---------------------------------------------------------------------

#define OVIK_PDFV_LIST_RO(View, Name)                                                           \
  View* TsbxPDFVerifier::Get##Name() {                                                          \
    return Guarded([&] { return ListView(F##Name, FObj->Get##Name(), true); });                 \
  }
// Differs from the read-only form in the flag given to ListView and in having a setter. The setter
// works through the view of the processor's own list and does not put another list in its place.
#define OVIK_PDFV_LIST_RW(View, Name)                                                           \
  View* TsbxPDFVerifier::Get##Name() {                                                          \
    return Guarded([&] { return ListView(F##Name, FObj->Get##Name(), false); });                \
  }                                                                                             \
  void TsbxPDFVerifier::Set##Name(View* Value) {                                                \
    Guarded([&] { AssignList(ListView(F##Name, FObj->Get##Name(), false), Value); });           \
  }

// The RW lines are the lists a caller supplies: trusted, blocked and known items and the TLS
// client chain. The RO lines are filled by the processor, so a caller can only read them.
OVIK_PDFV_LIST_RO(TsbxMailAttachmentList, AttachedFiles)
OVIK_PDFV_LIST_RW(TsbxCertificateList, BlockedCertificates)
OVIK_PDFV_LIST_RO(TsbxCertificateList, Certificates)
OVIK_PDFV_LIST_RO(TsbxCRLList, CRLs)
OVIK_PDFV_LIST_RW(TsbxCertificateList, KnownCertificates)
OVIK_PDFV_LIST_RW(TsbxCRLList, KnownCRLs)
OVIK_PDFV_LIST_RW(TsbxOCSPResponseList, KnownOCSPs)
OVIK_PDFV_LIST_RO(TsbxOCSPResponseList, OCSPs)
OVIK_PDFV_LIST_RO(TsbxPDFPageList, Pages)
OVIK_PDFV_LIST_RO(TsbxPDFSignatureList, Signatures)
OVIK_PDFV_LIST_RO(TsbxTimestampInfoList, Timestamps)
OVIK_PDFV_LIST_RW(TsbxCertificateList, TLSClientChain)
OVIK_PDFV_LIST_RO(TsbxCertificateList, TLSServerChain)
OVIK_PDFV_LIST_RW(TsbxCertificateList, TrustedCertificates)

#undef OVIK_PDFV_LIST_RO
#undef OVIK_PDFV_LIST_RW

}  // namespace ovik
