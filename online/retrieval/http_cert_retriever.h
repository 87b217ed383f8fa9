#pragma once
// Issuer certificates over HTTP(S), from the caIssuers locations the
// validator finds in certificates.
#include <cstdint>
#include <memory>
#include <string>

#include "online/retrieval/http_server_check.h"
#include "pki/validation/certificate_retrievers.h"

namespace ovik {

// The largest certificate file read into memory.
constexpr int64_t kMaxCertificateBodySize = 4 * 1024 * 1024;

class TElHTTPCertificateRetriever : public TElCustomCertificateRetriever {
public:
  // Any location with an http or https scheme, whatever its kind.
  bool Supports(TSBGeneralName NameType, const std::string& Location) override;
  // The certificate (DER, PEM, PKCS#12 or PKCS#7) served at Location; null
  // for another status, a body that is no certificate, or a connection
  // that could not be made or was lost.
  std::unique_ptr<TElX509Certificate> GetCertificate(const TElX509Certificate* Certificate, TSBGeneralName NameType,
                                                     const std::string& Location) override;

  // Not owned; the caller keeps it alive while it is attached.
  TElHTTPSClient* GetHTTPClient() const noexcept { return FHTTPClient; }
  void SetHTTPClient(TElHTTPSClient* Value) noexcept { FHTTPClient = Value; }

private:
  TElHTTPSClient* FHTTPClient = nullptr;
};

// The retriever the factory hands to a validator: its own HTTP client,
// whose https servers the validator checks.
class TElHTTPIntCertificateRetriever : public TElHTTPCertificateRetriever {
public:
  TElHTTPIntCertificateRetriever() { SetHTTPClient(FOwnClient.Get()); }
  TElX509CertificateValidator* GetValidator() const noexcept { return FOwnClient.GetValidator(); }
  void SetValidator(TElX509CertificateValidator* Value) noexcept { FOwnClient.SetValidator(Value); }

private:
  TElRetrievalHTTPClient FOwnClient;
};

class TElHTTPCertificateRetrieverFactory : public TElCustomCertificateRetrieverFactory {
public:
  bool SupportsLocation(TSBGeneralName NameType, const std::string& Location) override;
  std::unique_ptr<TElCustomCertificateRetriever> GetRetrieverInstance(TElX509CertificateValidator* Validator) override;
};

// The process-wide factory, registered with the certificate retriever
// manager (again: no effect).
TElHTTPCertificateRetrieverFactory* GetHTTPCertificateRetrieverFactory();
void RegisterHTTPCertificateRetrieverFactory();

}  // namespace ovik
