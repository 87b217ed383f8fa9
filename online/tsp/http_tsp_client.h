#pragma once
// The time-stamp client over HTTP(S): posts the request to the TSA's URL
// through an HTTP client the caller configures and attaches, and reads the
// reply as the transport-free client does.
#include <cstdint>
#include <functional>
#include <string>

#include "net/http/client/https_client.h"
#include "pki/tsp/tsp_client.h"

namespace ovik {

// (Sender, ResponseCode)
using TSBHTTPTSPErrorEvent = std::function<void(TObject* Sender, int32_t ResponseCode)>;

// The largest reply read into memory.
constexpr int64_t kMaxTSPReplySize = 4 * 1024 * 1024;

class TElHTTPTSPClient : public TElCustomTSPClient {
public:
  explicit TElHTTPTSPClient(TComponent* Owner = nullptr) : TElCustomTSPClient(Owner) {}

  using TElCustomTSPClient::Timestamp;
  // For TSP_NO_REPLY the error event's text says why: what the HTTP client
  // raised (the connection refused, lost or timed out, the reply past its
  // bound) or the HTTP status.
  int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) override;

  // Not owned; the caller keeps it alive while it is attached.
  TElHTTPSClient* GetHTTPClient() const noexcept { return FHTTPClient; }
  void SetHTTPClient(TElHTTPSClient* Value) noexcept { FHTTPClient = Value; }
  const std::string& GetURL() const noexcept { return FURL; }
  void SetURL(const std::string& Value) { FURL = Value; }

  // Fires OnHTTPError.
  void DoHTTPError(int32_t ResponseCode);

  TSBHTTPTSPErrorEvent OnHTTPError;

private:
  int32_t Exchange(ByteSpan Hash, const ByteArray& Request, TSBPKIStatus& Status, int32_t& FailureInfo,
                   ByteArray& Token, std::string& StatusText);

  TElHTTPSClient* FHTTPClient = nullptr;
  std::string FURL;
};

// Whether a reply's Content-Type value names a time-stamp reply (or one of
// the types TSAs are known to send it under).
bool IsTSPReplyContentType(const std::string& Value);

}  // namespace ovik
