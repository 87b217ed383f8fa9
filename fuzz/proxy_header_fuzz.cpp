// libFuzzer target of the PROXY protocol header parser (versions 1 and 2):
// any input gives a length within the input, 0 (more data needed) or -1;
// a header that parses parses the same from its own bytes alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/socket/proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  TElHAPROXYHeaderInfo info;
  int32_t n = info.Parse(ByteSpan(data, size));
  if (n < -1 || n > int64_t(size)) std::abort();
  if (n > 0) {
    TElHAPROXYHeaderInfo again;
    if (again.Parse(ByteSpan(data, size_t(n))) != n || again.GetSourcePort() != info.GetSourcePort() ||
        again.GetDestPort() != info.GetDestPort() || again.GetSourceAddress() != info.GetSourceAddress())
      std::abort();
  }
  return 0;
}
