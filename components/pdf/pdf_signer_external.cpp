// Signing with a key the signer does not hold: through the ExternalSign
// event in one run, or in two runs around a remote signing service.
#include <exception>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pdf/pdf_signer.h"
#include "components/pki/cert_validator_settings.h"
#include "components/pki/records/ades_signature.h"
#include "components/pki/records/dc_auth_utils.h"
#include "components/pki/records/external_crypto.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "pdf/document/pdf_document.h"
#include "pdf/pades/pades_handler.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/cert_storage.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kExternalBadMethod = 0x100002;
constexpr int32_t kExternalNoCertificate = 0x100002;
constexpr int32_t kExternalTimestampType = 0x100008;
constexpr int32_t kExternalNotWithDC = 0x190000A;

int32_t CheckedAsyncMethod(const CExternalCrypto& X) {
  const int32_t method = X.GetMethod();
  if (method != 0 && method != 1) CDavUtils::RaiseException(kExternalBadMethod, "Unsupported async sign method");
  return method;
}

bool ExternalStateIsJSON(const CExternalCrypto& X) { return X.GetMode() == 4; }

bool ExternalNameStarts(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}

}  // namespace

void CPDFSigner::CheckExternalSigning(bool Async) {
  if (FNewSignature->GetLevel() == pslDocumentTimestamp)
    CDavUtils::RaiseException(kExternalNotWithDC, "The signature type is not supported with DC");
  CheckedAsyncMethod(*FExternalCrypto);
  if (Async || FNewSignature->GetEmptyField()) return;
  // The value made outside is checked against this certificate.
  if (!FSigningCertificate) CDavUtils::RaiseException(kExternalNoCertificate, "No signing certificate is provided");
}

void CPDFSigner::Do_SignExternal() {
  if (!FEditMode) {
    SignDocument(true, false);
    return;
  }
  struct Mode {
    CPDFSigner& P;
    ~Mode() { P.FExternalSigning = false; }
  } mode{*this};
  FExternalSigning = true;
  PrepareSignature();
}

std::string CPDFSigner::Do_SignAsyncBegin() { return SignDocument(false, true); }

void CPDFSigner::SetupRemoteSigning(TElPDFAdvancedPublicKeySecurityHandler& H) {
  H.OnRemoteSign = [this](TObject* Sender, const ByteArray& Hash, ByteArray& SignedHash) {
    HandleRemoteSign(Sender, Hash, SignedHash);
  };
  H.SetRemoteSigningMode(true);
  TElRemoteSigningParams* params = H.GetRemoteSigningParams();
  params->SigningMethod = uint8_t(CheckedAsyncMethod(*FExternalCrypto));
  params->ExternalHashCalculation = FExternalCrypto->GetExternalHashCalculation();
}

void CPDFSigner::HandleRemoteSign(TObject* Sender, const ByteArray& Hash, ByteArray& SignedHash) {
  SignedHash = SignHashExternally(dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(Sender), Hash);
}

ByteArray CPDFSigner::SignHashExternally(TElPDFAdvancedPublicKeySecurityHandler* Handler, const ByteArray& Hash) {
  if (!FSink) return {};
  try {
    std::string hashAlgorithm, pars;
    if (Handler) {
      hashAlgorithm = CPKIUtils::GetHashAlgorithmStr(Handler->GetHashAlgorithm());
      const TElRemoteSigningParams* rp = Handler->GetRemoteSigningParams();
      pars = rp->ExternalHashCalculation ? "InputIsHash=0" : "InputIsHash=1";
      if (rp->SigningMethod != 1) {
        if (Handler->GetUsePSS()) {
          TElCustomCertStorage* storage = Handler->GetCertStorage();
          const int32_t index = rp->SigningCertIndex < 1 ? 0 : rp->SigningCertIndex;
          TElCertificateRef cert;
          if (storage && index < storage->GetCount()) cert = storage->GetCertificate(index);
          pars += ";Scheme=PSS" + CPKIUtils::GetPSSSchemeParamsFromCert(cert.get());
        } else {
          pars += ";Scheme=PKCS1";
        }
      }
    }
    const int32_t mode = FExternalCrypto->GetMode();
    const bool exchange = mode == 3 || mode == 4;
    const std::string hex = BinaryToHex(Hash);
    const std::string data =
        exchange ? CPKIUtils::ExternalDCSignBegin(FExternalCrypto.get(), std::string(), hashAlgorithm, pars, hex) : hex;
    std::string signedData;
    FSink->FireExternalSign(std::string(), hashAlgorithm, pars, data, signedData);
    if (exchange) signedData = CPKIUtils::ExternalDCSignEnd(FExternalCrypto.get(), signedData);
    return CAdESUtils::ParseBinaryValue(signedData);
  } catch (const std::exception& e) {
    // The handler refuses the empty value with "Remote signing failed".
    if (IsFatalException(e)) throw;
    return {};
  }
}

void CPDFSigner::CloseDocumentAsync() {
  const int32_t method = CheckedAsyncMethod(*FExternalCrypto);
  TElDCParameters params;
  params.SetSigningMethod(method);
  params.SetDocumentID(FExternalCrypto->GetAsyncDocumentID());
  const int32_t algorithm = CPKIUtils::GetCertPublicKeyAlgorithm(FExternalCrypto->GetPublicKeyAlgorithm());
  if (algorithm != SB_ALGORITHM_UNKNOWN) params.SetSignatureAlgorithm(algorithm);
  const std::string& data = FExternalCrypto->GetData();
  FAsyncState = FPDFDocument->CloseForAsyncSign(uint8_t(method), &params, BytesOf(data));
}

std::string CPDFSigner::TakeEncodedAsyncState() {
  if (!FAsyncState) return std::string();
  std::unique_ptr<TElDCAsyncState> state = std::move(FAsyncState);
  TDCRequestCredentials credentials{FExternalCrypto->GetKeyID(), FExternalCrypto->GetKeySecret(),
                                    FExternalCrypto->GetCustomParams()};
  return CDCAuthUtils::EncodeState(*state, ExternalStateIsJSON(*FExternalCrypto), &credentials);
}

void CPDFSigner::Do_SignAsyncEnd(const std::string& AsyncReply) {
  FOutputBytes.clear();
  OpenInputForUpdate();
  bool saved = false;
  std::exception_ptr failure;
  try {
    std::unique_ptr<TElDCAsyncState> state = CDCAuthUtils::FindStateByDocumentID(
        AsyncReply, FExternalCrypto->GetAsyncDocumentID(), ExternalStateIsJSON(*FExternalCrypto));
    auto document = std::make_unique<TElPDFDocument>();
    auto handler = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
    try {
      // The time-stamp's authority is checked against the trusted list.
      FValidatorSettings->UpdateNativeStorages();
      if (!FTimestampServer.empty()) {
        if (!ExternalNameStarts(FTimestampServer, "http://") && !ExternalNameStarts(FTimestampServer, "https://") &&
            !ExternalNameStarts(FTimestampServer, "virtual://"))
          CDavUtils::RaiseException(kExternalTimestampType, "Unsupported timestamp type");
        FTSPClient->Setup(FTimestampServer, FTspHashAlgorithm, FNewSignature->GetHashAlgorithm(), 0);
        FTSPClient->SetTrustedCertificates(&FValidatorSettings->GetNativeTrustedCertificates());
        handler->SetTSPClient(FTSPClient.get());
      }
      // With a signing certificate set here the answer must verify under it.
      FNativeCertificates->Clear();
      if (FSigningCertificate) {
        FNativeCertificates->Add(FSigningCertificate->GetNativeCertificate(), false);
        handler->SetCertStorage(FNativeCertificates.get());
      }
      FireSupercoreIntercept(0, "PDFSigner.BeforeCompleteAsync.SecurityHandler", handler.get());
      FireSupercoreIntercept(0, "PDFSigner.BeforeCompleteAsync.PDFDocument", nullptr);
      TElPDFDocument::CompleteAsyncSign(*FPDFStream, *state, handler.get());
      saved = true;
    } catch (const CoreException&) {
      throw;
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      CBaseUtils::RaiseException(&e, "Failed to sign the file");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  ReleaseValidationStorages();
  CloseInputForUpdate(saved);
  if (failure) std::rethrow_exception(failure);
}

std::string CPDFSigner::Do_ExtractAsyncData(const std::string& AsyncReply) {
  std::unique_ptr<TElDCAsyncState> state = CDCAuthUtils::FindStateByDocumentID(
      AsyncReply, FExternalCrypto->GetAsyncDocumentID(), ExternalStateIsJSON(*FExternalCrypto));
  FireSupercoreIntercept(0, "PDFSigner.BeforeExtractAsyncData.AsyncState", nullptr);
  TElPDFAdvancedPublicKeySecurityHandler handler;
  FireSupercoreIntercept(0, "PDFSigner.BeforeExtractAsyncData.Handler", &handler);
  const ByteArray data = TElPDFDocument::ExtractAsyncData(&handler, *state);
  return std::string(data.begin(), data.end());
}

}  // namespace ovik
