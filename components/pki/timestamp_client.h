#pragma once
// The time-stamp client the signing components hand to the signers: a TSA
// address that is either a network address (http or https) served by the
// HTTP time-stamp client, or a "virtual://" address whose replies the
// application supplies through OnTimestampNeeded; settings carried in the
// virtual address, a number of attempts and readable error texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pki/tsp/tsp_client.h"

namespace ovik {

class TElHTTPSClient;
class TElHTTPTSPClient;

// The result every attempt starts from, and the failure text of the
// virtual-address parser.
constexpr int32_t kTimestampAttemptFailed = 0x14004;
constexpr int32_t kUnsupportedTimestampType = 0x100008;

class CTimestampClientInt : public TElFileTSPClient {
public:
  explicit CTimestampClientInt(TComponent* Owner = nullptr);
  ~CTimestampClientInt() override;

  // Stores the address and chooses the hash: the first name that is not
  // empty, else DefaultHashAlgorithm unless 0 or unknown, else SHA-256. A
  // virtual address may then name another hash.
  void Setup(const std::string& URL, const std::string& HashAlgorithmName, const std::string& AltHashAlgorithmName,
             int32_t DefaultHashAlgorithm);
  // The owned HTTP client, made on first call.
  TElHTTPSClient* GetHTTPClient();
  bool IsNetworkAddress() const;
  // Reads "reqpolicy", "halg", "includecerts" and "hashonly" of a virtual
  // address; 0x100008 for any other address, or for a "halg" that would
  // change the hash when AllowHashOverride is off.
  void ParseVirtualSettings(const std::string& URL, bool AllowHashOverride);

  using TElFileTSPClient::Timestamp;
  // One request, attempted up to the attempt count (at least once); 0 on success.
  int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& ServerResult, int32_t& FailureInfo, ByteArray& ReplyCMS) override;

  static std::string GetErrorText(int32_t ResultCode, TSBPKIStatus ServerResult, int32_t FailureInfo,
                                  const std::string& StatusString);

  const std::string& GetURL() const noexcept { return FURL; }
  void SetURL(const std::string& Value) { FURL = Value; }
  int32_t GetAttemptCount() const noexcept { return FAttemptCount; }
  void SetAttemptCount(int32_t Value) noexcept { FAttemptCount = Value; }

  // (Sender) at the start of every attempt.
  std::function<void(TObject*)> OnBeforeTimestamp;

private:
  int32_t NetworkAttempt(ByteSpan Hash, TSBPKIStatus& ServerResult, int32_t& FailureInfo, ByteArray& ReplyCMS);

  std::string FURL;
  int32_t FAttemptCount = 1;
  std::unique_ptr<TElHTTPSClient> FHTTPClient;
  std::unique_ptr<TElHTTPTSPClient> FHTTPTSPClient;
};

}  // namespace ovik
