/*
 * Runs each property access of the signing component against the processor FObj and relays the
 * processor's events to the application's handlers. Scalar values pass straight through, while
 * objects and lists come back as views the component keeps in its unique_ptr members. Property
 * bodies run inside Guarded; event calls travel the other way and do nothing when no handler is
 * assigned.
 */
#include "components/pdf/pdf_signer_facade.h"

namespace ovik {

// The signer's own views go before the shared ones and the processor.
TsbxPDFSigner::~TsbxPDFSigner() {
  // Left to the language, these members would go in reverse order of declaration, FSigningChain
  // first.
  FExternalCrypto.reset();
  FNewSignature.reset();
  FSigningCertificate.reset();
  FWidget.reset();
  FSigningChain.reset();
}

int32_t TsbxPDFSigner::GetEmptyFieldIndex() { return Guarded([&] { return FObj->GetEmptyFieldIndex(); }); }
void TsbxPDFSigner::SetEmptyFieldIndex(int32_t Value) { Guarded([&] { FObj->SetEmptyFieldIndex(Value); }); }
std::string TsbxPDFSigner::GetTimestampServer() { return Guarded([&] { return FObj->GetTimestampServer(); }); }
void TsbxPDFSigner::SetTimestampServer(const std::string& Value) {
  Guarded([&] { FObj->SetTimestampServer(Value); });
}

TsbxExternalCrypto* TsbxPDFSigner::GetExternalCrypto() {
  return Guarded([&] { return facade::ObjectView(FExternalCrypto, FObj->GetExternalCrypto()); });
}
TsbxPDFSignature* TsbxPDFSigner::GetNewSignature() {
  return Guarded([&] { return facade::ObjectView(FNewSignature, FObj->GetNewSignature()); });
}
TsbxPDFWidget* TsbxPDFSigner::GetWidget() {
  return Guarded([&] { return facade::ObjectView(FWidget, FObj->GetWidget()); });
}
TsbxCertificate* TsbxPDFSigner::GetSigningCertificate() {
  return Guarded([&] { return facade::ObjectView(FSigningCertificate, FObj->GetSigningCertificate()); });
}
void TsbxPDFSigner::SetSigningCertificate(TsbxCertificate* Value) {
  Guarded([&] {
    FObj->SetSigningCertificate(Value ? Value->Unwrap() : nullptr);
    // Dropped only after the processor has taken the new certificate, since Value may be this very
    // view and Unwrap must still find it alive. Pointers from an earlier GetSigningCertificate end
    // here.
    FSigningCertificate.reset();
  });
}

TsbxCertificateList* TsbxPDFSigner::GetSigningChain() {
  return Guarded([&] { return facade::ListView(FSigningChain, FObj->GetSigningChain(), false); });
}
void TsbxPDFSigner::SetSigningChain(TsbxCertificateList* Value) {
  Guarded([&] { facade::AssignList(facade::ListView(FSigningChain, FObj->GetSigningChain(), false), Value); });
}

void TsbxPDFSigner::FireExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                     const std::string& Pars, const std::string& Data, std::string& SignedData) {
  // Calling an empty std::function would throw. Without a handler SignedData stays as the
  // processor passed it.
  if (OnExternalSign) OnExternalSign(this, OperationId, HashAlgorithm, Pars, Data, SignedData);
}
void TsbxPDFSigner::FirePreRenderWidget(bool& AddAnother, bool& ResetAnother) {
  if (OnPreRenderWidget) OnPreRenderWidget(this, AddAnother, ResetAnother);
}
void TsbxPDFSigner::FireTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                                         std::string& TimestampResponse, bool& SuppressDefault) {
  if (OnTimestampRequest) OnTimestampRequest(this, TSA, TimestampRequest, TimestampResponse, SuppressDefault);
}

}  // namespace ovik
