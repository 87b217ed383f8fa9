#pragma once
// What the retrievers' own HTTP clients share: the https server check with
// the validator that asked for the download, and the location test.
#include <cstdint>
#include <memory>
#include <string>

#include "net/http/client/https_client.h"
#include "pki/x509/cert_storage.h"

namespace ovik {

class TElX509CertificateValidator;

// A location beginning with "http://" or "https://" in any letter case.
bool IsHTTPLocation(const std::string& Location);

// Why an HTTP answer gave nothing: its status, or that it was empty.
std::string AnswerFailure(int32_t Status, bool Empty);

// A server check that nests into the validator (an https CRL whose server
// certificate names an https CRL, ...) gives up past this many levels on
// one thread, so a server that points at itself cannot recurse for ever.
constexpr int32_t kMaxNestedServerChecks = 3;

// An HTTP client of a retriever's own: 5 s socket time-out, and its TLS
// server is checked by Validator (none: every server is refused).
class TElRetrievalHTTPClient {
public:
  TElRetrievalHTTPClient();
  TElRetrievalHTTPClient(const TElRetrievalHTTPClient&) = delete;
  TElRetrievalHTTPClient& operator=(const TElRetrievalHTTPClient&) = delete;

  TElHTTPSClient* Get() const noexcept { return FClient.get(); }
  TElX509CertificateValidator* GetValidator() const noexcept { return FValidator; }
  void SetValidator(TElX509CertificateValidator* Value) noexcept { FValidator = Value; }

  void ValidateServerCertificate(TElX509Certificate* Certificate, TElCustomCertStorage* Sent,
                                 TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reasons);

private:
  std::unique_ptr<TElHTTPSClient> FClient;
  TElX509CertificateValidator* FValidator = nullptr;
};

}  // namespace ovik
