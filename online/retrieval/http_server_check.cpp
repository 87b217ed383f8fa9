#include "online/retrieval/http_server_check.h"

#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate_chain.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {

namespace {

thread_local int32_t tNestedServerChecks = 0;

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

std::string AnswerFailure(int32_t Status, bool Empty) {
  const std::string status = "HTTP status " + std::to_string(Status);
  return Empty && Status >= 200 && Status < 300 ? "The answer is empty (" + status + ")" : status;
}

TElRetrievalHTTPClient::TElRetrievalHTTPClient() : FClient(std::make_unique<TElHTTPSClient>()) {
  FClient->SetSocketTimeout(5000);
  // The check below is the only one: the TLS layer must not decide alone.
  FClient->GetClient().SetAutoValidateCertificates(false);
  // Asked about each certificate the server sent, from the root side: the
  // end certificate is judged together with the others.
  FClient->OnCertificateValidate = [this](TElSimpleSSLClient& Client, TElX509Certificate* Certificate,
                                          TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reasons) {
    const auto& chain = Client.GetClient().GetServerChain();
    if (!chain.empty() && Certificate != chain.front().get()) {
      Validity = cvOk;
      Reasons = 0;
      return;
    }
    TElMemoryCertStorage sent;
    for (const auto& c : chain) sent.Add(c.get(), false);
    ValidateServerCertificate(Certificate, &sent, Validity, Reasons);
  };
}

void TElRetrievalHTTPClient::ValidateServerCertificate(TElX509Certificate* Certificate, TElCustomCertStorage* Sent,
                                                       TSBCertificateValidity& Validity,
                                                       TSBCertificateValidityReason& Reasons) {
  Validity = cvInvalid;
  Reasons = 0;
  if (!FValidator || !Certificate || tNestedServerChecks >= kMaxNestedServerChecks) return;
  TNestingLevel level;
  FValidator->InternalValidateForSSL(Certificate, FClient->GetRemoteHost(), FClient->GetRemoteIP(), 1, Sent, true,
                                     NowUTC(), true, Validity, Reasons);
}

}  // namespace ovik
