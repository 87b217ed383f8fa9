/*
 * Sets up an HTTPS client whose server certificates are judged by a validator the caller supplies.
 * The client's certificate event leads to ValidateServerCertificate, which rejects unless the
 * validator decides otherwise, and a per-thread counter limits how deeply such checks may nest.
 */
#include "pki/retrieval/http_server_check.h"

#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate_chain.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Counted per thread because a nested check runs inside the outer one, on the same call stack.
thread_local int32_t tNestedServerChecks = 0;

// Ties the count to a scope, so it also drops when the validator throws.
class TNestingLevel {
public:
  TNestingLevel() { ++tNestedServerChecks; }
  ~TNestingLevel() { --tNestedServerChecks; }
  TNestingLevel(const TNestingLevel&) = delete;
  TNestingLevel& operator=(const TNestingLevel&) = delete;
};

}  // namespace

bool IsHTTPLocation(const std::string& Location) {
  return StartsText("http://", Location) || StartsText("https://", Location);
}

TElRetrievalHTTPClient::TElRetrievalHTTPClient() : FClient(std::make_unique<TElHTTPSClient>()) {
  FClient->SetSocketTimeout(5000);
  // The check below is the only one: the TLS layer must not decide alone.
  FClient->GetClient().SetAutoValidateCertificates(false);
  // The handler captures this, so the object must stay at its address while FClient can raise the
  // event.
  FClient->OnCertificateValidate = [this](TElSimpleSSLClient&, TElX509Certificate* Certificate,
                                          TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reasons) {
    ValidateServerCertificate(Certificate, Validity, Reasons);
  };
}

void TElRetrievalHTTPClient::ValidateServerCertificate(TElX509Certificate* Certificate,
                                                       TSBCertificateValidity& Validity,
                                                       TSBCertificateValidityReason& Reasons) {
  // Rejection is set first, so the early return below refuses the server when there is no
  // validator or the nesting limit is reached.
  Validity = cvInvalid;
  Reasons = 0;
  if (!FValidator || !Certificate || tNestedServerChecks >= kMaxNestedServerChecks) return;
  // Only the end certificate is judged, together with its chain.
  if (TElX509CertificateChain* chain = Certificate->GetChain()) {
    if (chain->GetCount() > 0 && !Certificate->IsIdentical(chain->GetCertificate(0))) {
      Validity = cvOk;
      return;
    }
  }
  TNestingLevel level;
  FValidator->InternalValidateForSSL(Certificate, FClient->GetRemoteHost(), FClient->GetRemoteIP(), 1, nullptr, true,
                                     NowUTC(), true, Validity, Reasons);
}

}  // namespace ovik
