#pragma once
// CRLs over HTTP(S), from the URI distribution points of certificates.
#include <cstdint>
#include <memory>
#include <string>

#include "online/retrieval/http_server_check.h"
#include "pki/x509/crl_manager.h"

namespace ovik {

// The largest CRL read into memory.
constexpr int64_t kMaxCRLBodySize = 64 * 1024 * 1024;

class TElHTTPCRLRetriever : public TElCustomCRLRetriever {
public:
  // A URI (kind gnUniformResourceIdentifier) with an http or https scheme.
  bool Supports(TSBGeneralName NameType, const std::string& Location) override;
  // The CRL (DER, else PEM) served at Location; null for a status of 400
  // or above, a body that is no CRL, or any failure of the exchange (a cut
  // body among them).
  std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate* Certificate, const TElX509Certificate* CACertificate,
                                         TSBGeneralName NameType, const std::string& Location) override;

  TElHTTPSClient* GetHTTPClient() const noexcept { return FOwnClient.Get(); }
  TElX509CertificateValidator* GetValidator() const noexcept { return FOwnClient.GetValidator(); }
  void SetValidator(TElX509CertificateValidator* Value) noexcept { FOwnClient.SetValidator(Value); }

private:
  TElRetrievalHTTPClient FOwnClient;
};

class TElHTTPCRLRetrieverFactory : public TElCustomCRLRetrieverFactory {
public:
  bool Supports(TSBGeneralName NameType, const std::string& Location) override;
  std::unique_ptr<TElCustomCRLRetriever> GetRetrieverInstance(TElX509CertificateValidator* Validator) override;
};

TElHTTPCRLRetrieverFactory* GetHTTPCRLRetrieverFactory();
void RegisterHTTPCRLRetrieverFactory();

}  // namespace ovik
