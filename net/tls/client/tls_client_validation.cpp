// Whether the server's chain is trusted: the built-in chain validator, or
// the owner's OnCertificateValidate asked about each certificate.
#include "net/tls/client/tls_client.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace ovik {
namespace {

// Built-in validations running on this thread, one inside the other. A
// revocation source served over TLS is validated by a nested one, whose
// sources may be served over TLS again: past this depth the chain is
// refused instead of fetching on forever.
constexpr int32_t kMaxNestedValidations = 3;
thread_local int32_t gNestedValidations = 0;

struct TNestingGuard {
  TNestingGuard() { ++gNestedValidations; }
  ~TNestingGuard() { --gNestedValidations; }
};

int32_t AlertForReasons(TSBCertificateValidityReason Reason) {
  auto has = [&](int32_t r) { return (Reason >> r & 1) != 0; };
  if (has(vrRevoked)) return SB_ALERT_CERTIFICATE_REVOKED;
  if (has(vrNotYetValid) || has(vrExpired)) return SB_ALERT_CERTIFICATE_EXPIRED;
  if (has(vrInvalidSignature)) return SB_ALERT_BAD_CERTIFICATE;
  if (has(vrUnknownCA) || has(vrCAUnauthorized)) return SB_ALERT_UNKNOWN_CA;
  if (Reason == 0) return SB_ALERT_BAD_CERTIFICATE;
  return SB_ALERT_CERTIFICATE_UNKNOWN;
}

}  // namespace

bool TElSSLClient::CheckServerChain() {
  TSBCertificateValidity validity = cvInvalid;
  TSBCertificateValidityReason reason = 0;
  if (FAutoValidateCertificates || !OnCertificateValidate) {
    // Without a handler the built-in validation runs: the check cannot be
    // switched off by leaving the event empty.
    ValidateServerChain(validity, reason);
  } else {
    // From the certificate nearest the root down to the leaf; the first
    // that is not accepted decides.
    for (size_t i = FServerChain.size(); i-- > 0;) {
      validity = cvInvalid;
      reason = 0;
      OnCertificateValidate(*this, FServerChain[i].get(), validity, reason);
      if (validity != cvOk) break;
    }
  }
  if (validity == cvOk) return true;
  FailHandshake(AlertForReasons(reason));
  return false;
}

void TElSSLClient::ValidateServerChain(TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason) {
  Validity = cvInvalid;
  Reason = 0;
  if (FServerChain.empty()) return;
  if (gNestedValidations >= kMaxNestedValidations) {
    Reason = TSBCertificateValidityReason(1u << vrCRLNotVerified);
    return;
  }
  TNestingGuard nesting;
  TElX509Certificate* leaf = FServerChain.front().get();
  auto own = std::make_unique<TElX509CertificateValidator>();
  own->SetCheckCRL(true);
  own->SetCheckOCSP(true);
  own->SetCheckValidityPeriodForTrusted(true);
  own->SetIgnoreCAKeyUsage(false);
  own->SetMandatoryCRLCheck(false);
  own->SetMandatoryOCSPCheck(false);
  own->SetMandatoryRevocationCheck(true);
  own->SetValidateInvalidCertificates(false);
  own->SetRevocationCheckPreference(rcpPreferOCSP);
  own->SetForceCompleteChainValidationForTrusted(false);
  std::vector<std::unique_ptr<TElOCSPResponse>> stapled;
  for (const ByteArray& der : FOCSPResponses) {
    auto r = std::make_unique<TElOCSPResponse>();
    try {
      r->Load(der);
      own->AddKnownOCSPResponse(r.get());
      stapled.push_back(std::move(r));
    } catch (const std::exception&) {
      // An answer that does not load vouches for nothing.
    }
  }
  TElX509CertificateValidator* validator = own.get();
  auto finish = [&] {
    if (OnCertValidatorFinished) OnCertValidatorFinished(*this, validator, leaf, Validity, Reason);
  };
  try {
    if (OnCertValidatorPrepared) OnCertValidatorPrepared(*this, validator, leaf);
    if (!validator) validator = own.get();
    // The certificates the server sent help build the chain.
    TElMemoryCertStorage sent;
    for (const auto& c : FServerChain) sent.Add(c.get(), false);
    const std::string& host = FHostName;
    const bool numeric = host.empty() || host.find_first_not_of("0123456789.") == std::string::npos ||
                         host.find(':') != std::string::npos;
    validator->ValidateForSSL(leaf, numeric ? "" : host, numeric ? (FHostAddress.empty() ? host : FHostAddress) : FHostAddress,
                              1, &sent, false, 0, Validity, Reason);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace ovik
