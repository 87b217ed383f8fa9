#pragma once
// OCSP over HTTP(S): the request is POSTed to the responder's URL.
#include <cstdint>
#include <memory>
#include <string>

#include "pki/ocsp/ocsp_client.h"
#include "online/retrieval/http_server_check.h"

namespace ovik {

// The largest OCSP answer read into memory.
constexpr int64_t kMaxOCSPReplySize = 4 * 1024 * 1024;

class TElHTTPOCSPClient : public TElOCSPClient {
public:
  explicit TElHTTPOCSPClient(TComponent* Owner = nullptr) : TElOCSPClient(Owner) {}

  // 0 (the reply read, ServerResult its responseStatus), or
  // OCSP_RESULT_NO_TRANSPORT, OCSP_RESULT_CONNECTION_LOST,
  // OCSP_RESULT_HTTP_ERROR, OCSP_RESULT_BAD_REPLY or a request or reply code.
  int32_t PerformRequest(uint8_t& ServerResult, ByteArray& Reply) override;
  bool SupportsLocation(const std::string& Location) override;

  // Not owned; the caller keeps it alive while it is attached.
  TElHTTPSClient* GetHTTPClient() const noexcept { return FHTTPClient; }
  void SetHTTPClient(TElHTTPSClient* Value) noexcept { FHTTPClient = Value; }

private:
  TElHTTPSClient* FHTTPClient = nullptr;
};

// The client the factory hands to a validator: its own HTTP client, whose
// https servers the validator checks.
class TElHTTPOCSPIntClient : public TElHTTPOCSPClient {
public:
  explicit TElHTTPOCSPIntClient(TComponent* Owner = nullptr) : TElHTTPOCSPClient(Owner) {
    SetHTTPClient(FOwnClient.Get());
  }
  TElX509CertificateValidator* GetValidator() const noexcept { return FOwnClient.GetValidator(); }
  void SetValidator(TElX509CertificateValidator* Value) noexcept { FOwnClient.SetValidator(Value); }

private:
  TElRetrievalHTTPClient FOwnClient;
};

class TElHTTPOCSPClientFactory : public TElCustomOCSPClientFactory {
public:
  bool SupportsLocation(const std::string& Location) override;
  std::unique_ptr<TElOCSPClient> CreateClient(TElX509CertificateValidator* Validator) override;
};

TElHTTPOCSPClientFactory* GetHTTPOCSPClientFactory();
void RegisterHTTPOCSPClientFactory();

// The three HTTP factories at once, and the trust-list downloader.
void RegisterHTTPRetrieverFactories();

}  // namespace ovik
