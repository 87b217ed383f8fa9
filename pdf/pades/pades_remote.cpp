// The PAdES handler's two-step signing (a pre-signature now, the value from
// a remote service later) and its remote signing through OnRemoteSign. An
// answer from outside is written only once it verifies under the signing
// certificate.
#include "crypto/pubkey/public_key_crypto.h"
#include "pdf/document/document_errors.h"
#include "pdf/pades/pades_der.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace ovik {
namespace {

[[noreturn]] void RaiseRemoteSigningFailed() {
  throw EElCMSError(SB_CMS_ERROR_REMOTE_SIGNING_FAILED, "Remote signing failed");
}

// Stands for three cases in CompleteAsyncSign: no complete element at the start of the window, an
// element that cannot be opened as a CMS message, and a message with no signature in it.
[[noreturn]] void RaiseBadPreSignature() { throw EElPDFSecurityHandlerError(0xB0201, "Pre-signature is bad"); }

}  // namespace

// Creates the parameters on first use and keeps ownership. RemoteSigningCertificate, SignRemotely
// and SignHash test the member itself instead, so signing without any settings does not create
// them.
TElRemoteSigningParams* TElPDFAdvancedPublicKeySecurityHandler::GetRemoteSigningParams() {
  if (!FRemoteSigningParams) FRemoteSigningParams = std::make_unique<TElRemoteSigningParams>();
  return FRemoteSigningParams.get();
}

int32_t TElPDFAdvancedPublicKeySecurityHandler::GetRemoteSigningCertIndex() {
  return GetRemoteSigningParams()->SigningCertIndex;
}

void TElPDFAdvancedPublicKeySecurityHandler::SetRemoteSigningCertIndex(int32_t v) {
  GetRemoteSigningParams()->SigningCertIndex = v;
}

// Yields a borrowed pointer that the caller must not delete. Unset parameters and a negative index
// both select certificate 0. With two certificates in the storage, index 2 gives nullptr, as does
// a missing storage, so callers have to handle null.
TElX509Certificate* TElPDFAdvancedPublicKeySecurityHandler::RemoteSigningCertificate() {
  const int32_t index = FRemoteSigningParams ? std::max(FRemoteSigningParams->SigningCertIndex, 0) : 0;
  TElCustomCertStorage* storage = GetCertStorage();
  if (!storage || index >= storage->GetCount()) return nullptr;
  return storage->GetCertificate(index).get();
}

// Expects InternalSignHash to have filled the message first: content, algorithms and signed
// attributes are fixed from here on. The digest is needed only on the remote path, to check the
// answer.
void TElPDFAdvancedPublicKeySecurityHandler::SignPreparedCMS(TElX509Certificate* cert, ByteSpan digest, bool twoStep) {
  TElCMSSignature* sig = FCMSMessage->GetSignature(0);
  if (twoStep) {
    const int32_t method = FAsyncParameters ? FAsyncParameters->GetSigningMethod() : FAsyncMethod;
    // The certificate is passed on only when there is one and the method is 0. In the other cases
    // the pre-signature is started without it. The state kept here is what SignHashAsync copies
    // out to its caller.
    FAsyncSignState = !cert || method != 0
                          ? sig->InitiateAsyncSign(FAsyncParameters, method, FAsyncExtraData)
                          : sig->InitiateAsyncSign(cert, GetCertStorage(), FAsyncParameters, method, FAsyncExtraData);
  } else if (FRemoteSigningMode) {
    SignRemotely(cert, digest);
  } else {
    sig->Sign(cert, GetCertStorage());
  }
}

void TElPDFAdvancedPublicKeySecurityHandler::SignRemotely(TElX509Certificate* cert, ByteSpan digest) {
  TElCMSSignature* sig = FCMSMessage->GetSignature(0);
  // An empty answer is a failure, never a signature without a value.
  const TSBCMSExternalSignEvent handler = [this](TElCMSSignature*, void*, ByteSpan data, ByteArray& signature) {
    // Cleared first so that bytes already in the buffer cannot pass for an answer. With no
    // OnRemoteSign handler set it stays empty, and the lambda reports failure.
    signature.clear();
    if (OnRemoteSign) OnRemoteSign(this, ToByteArray(data), signature);
    return !signature.empty();
  };
  const bool passThrough = FRemoteSigningParams && FRemoteSigningParams->ExternalHashCalculation;
  sig->SignExternal(cert, handler, passThrough ? 1 : 0, this, GetCertStorage());
  // Throwing here keeps a wrong value out of the file, because InternalSignHash saves the message
  // into contents only after this method returns.
  if (!TElCMSSignature::AnswerVerifies(*sig->GetSigner(), nullptr, cert, digest, {})) RaiseRemoteSigningFailed();
}

// Used when the service returns a complete CMS message instead of a bare signature value. On
// failure contents is emptied before the throw, so the caller never holds the rejected bytes.
void TElPDFAdvancedPublicKeySecurityHandler::SignWholeContentsRemotely(ByteArray& contents, ByteSpan digest) {
  contents.clear();
  if (OnRemoteSign) OnRemoteSign(this, ToByteArray(digest), contents);
  // One signer over this document's digest, under the signing certificate
  // when one is known, else under the certificate the answer names.
  bool verified = false;
  if (!contents.empty()) {
    try {
      TElSignedCMSMessage answer;
      TElMemoryStream in;
      in.Bytes() = contents;
      answer.Open(&in);
      verified = answer.GetSignatureCount() == 1 &&
                 TElCMSSignature::AnswerVerifies(*answer.GetSignature(0)->GetSigner(), answer.GetCertificates(),
                                                 RemoteSigningCertificate(), digest, {});
    } catch (const std::exception& e) {
      // An answer that cannot be parsed counts as unverified and ends in the same error as one
      // that fails the check. Only fatal exceptions pass through unchanged.
      if (IsFatal(e)) throw;
    }
  }
  if (!verified) {
    contents.clear();
    RaiseRemoteSigningFailed();
  }
}

void TElPDFAdvancedPublicKeySecurityHandler::SignHashAsync(ByteArray& contents, ByteSpan digest, uint8_t method,
                                                           const TElDCParameters* params, ByteSpan extra,
                                                           std::unique_ptr<TElDCAsyncState>& state) {
  FAsyncMethod = method;
  // Only the pointer is kept, so the caller's parameters must stay alive while the signing below
  // runs.
  FAsyncParameters = params;
  FAsyncExtraData = ToByteArray(extra);
  // Drops the state of an earlier call. A document time-stamp never reaches SignPreparedCMS, so
  // without this it would hand back the old state; with it the caller gets null.
  FAsyncSignState.reset();
  InternalSignHash(contents, digest, true);
  state = FAsyncSignState ? std::make_unique<TElDCAsyncState>(*FAsyncSignState) : nullptr;
}

void TElPDFAdvancedPublicKeySecurityHandler::CompleteAsyncSign(ByteArray& contents, ByteSpan preSignature,
                                                               const TElDCAsyncState& state) {
  contents.clear();
  // The window holds the pre-signature and its zero padding.
  const size_t n = pades::ElementLength(preSignature);
  // If the window is 16384 bytes and starts with 30 82 0F A0, the element takes 4 + 4000 = 4004
  // bytes. Only those are parsed and the padding is dropped.
  if (n == 0) RaiseBadPreSignature();
  // The message keeps reading its source until it is saved.
  TElMemoryStream in;
  TElSignedCMSMessage cms;
  try {
    in.Bytes() = ToByteArray(preSignature.first(n));
    cms.Open(&in);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    RaiseBadPreSignature();
  }
  if (cms.GetSignatureCount() == 0) RaiseBadPreSignature();
  cms.GetSignature(0)->CompleteAsyncSign(state);
  // The signer info may have been replaced by a whole answer.
  TElCMSSignature* sig = cms.GetSignature(0);
  if (TElX509Certificate* cert = RemoteSigningCertificate();
      cert && !TElCMSSignature::AnswerVerifies(*sig->GetSigner(), cms.GetCertificates(), cert, {}, {}))
    RaiseRemoteSigningFailed();
  // The time-stamp covers the signature value, which exists only once the answer is in place. That
  // is why InternalSignHash leaves it out of the first step.
  if (TElMessageTimestamper* client = GetTSPClient())
    if (sig->Timestamp(client) < 0) throw EElPDFAdvancedPublicKeySecurityHandlerError(0xB0205, "Timestamping failed (failure info is 0)");
  // A separate stream is needed because the message still reads from its input while it is being
  // saved.
  TElMemoryStream out;
  cms.Save(&out);
  contents = out.Bytes();
}

ByteArray TElPDFAdvancedPublicKeySecurityHandler::GetAsyncSignData(const TElDCAsyncState& state) {
  return TElCMSSignature::ExtractAsyncData(state);
}

}  // namespace ovik
