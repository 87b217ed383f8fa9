#pragma once
// Response bodies that are read into memory whole (time-stamp replies,
// OCSP answers, CRLs, certificates) go to a stream that refuses to grow
// past a limit, so a hostile server cannot exhaust memory.
#include <cstdint>

#include "net/http/client/https_client.h"
#include "rtl/streams.h"

namespace ovik {

class TElBoundedMemoryStream : public TElMemoryStream {
public:
  explicit TElBoundedMemoryStream(int64_t Limit) : FLimit(Limit) {}
  // Raises EElHTTPSContentError once the content would pass the limit.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t GetLimit() const noexcept { return FLimit; }

private:
  int64_t FLimit;
};

// A request that ended with a lost connection still delivered its whole
// answer when the status was 200 and the announced Content-Length was
// reached. Without a length the answer's end is unknown and it is refused.
bool ResponseCompleteDespiteLoss(TElHTTPSClient& Client, TElMemoryStream& Body);

// Attaches a body stream to a client for the life of a scope.
class TElOutputStreamScope {
public:
  TElOutputStreamScope(TElHTTPSClient& Client, TElStream* Stream) : FClient(Client) { Client.SetOutputStream(Stream); }
  ~TElOutputStreamScope() { FClient.SetOutputStream(nullptr); }
  TElOutputStreamScope(const TElOutputStreamScope&) = delete;
  TElOutputStreamScope& operator=(const TElOutputStreamScope&) = delete;

private:
  TElHTTPSClient& FClient;
};

}  // namespace ovik
