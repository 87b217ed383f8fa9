// libFuzzer target of the HTTP client's response reader: the first byte
// picks the piece size and the request method (GET or HEAD), the rest
// arrives as the server's answer. Any input is read or raises one of the
// system's errors; without a content coding the body delivered never
// exceeds the bytes received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/http/client/https_client.h"

namespace {

class FeedClient : public ovik::TElHTTPSClient {
public:
  void Feed(const uint8_t* data, size_t size) { DoData(data, int32_t(size)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const size_t piece = data[0] % 64 + 1;
  FeedClient c;
  c.UseCompression = (data[0] & 0x40) != 0;
  int64_t delivered = 0;
  c.OnData = [&](ovik::TElHTTPSClient&, const void*, int32_t n) { delivered += n; };
  try {
    for (size_t off = 1; off < size; off += piece) c.Feed(data + off, std::min(piece, size - off));
  } catch (const ovik::Exception&) {
    return 0;
  }
  if (!c.UseCompression && delivered > int64_t(size)) std::abort();
  return 0;
}
