// libFuzzer target of the chunked transfer decoder: the first byte picks the
// piece size, the rest is the body. Any input decodes or raises the HTTP
// error; the output never exceeds the input, and decoding in pieces gives
// what decoding at once gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/http/codings.h"

namespace {

bool Decode(ovik::ByteSpan body, size_t piece, ovik::ByteArray& out, bool& end) {
  using namespace ovik;
  TElHTTPChunkedProcessor p;
  p.Reset(false);
  ByteArray pending;
  end = false;
  try {
    for (size_t off = 0; off < body.size() && !end; off += piece) {
      pending.insert(pending.end(), body.begin() + off, body.begin() + std::min(body.size(), off + piece));
      int32_t processed = 0;
      bool e = false;
      ByteArray r = p.DecodeData(pending, 0, int32_t(pending.size()), processed, e);
      if (processed < 0 || size_t(processed) > pending.size()) std::abort();
      out.insert(out.end(), r.begin(), r.end());
      pending.erase(pending.begin(), pending.begin() + processed);
      end = e;
    }
  } catch (const EElHTTPSError&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  ovik::ByteSpan body(data + 1, size - 1);
  size_t piece = data[0] % 16 + 1;
  ovik::ByteArray whole, pieces;
  bool endWhole, endPieces;
  bool okWhole = Decode(body, body.size() ? body.size() : 1, whole, endWhole);
  bool okPieces = Decode(body, piece, pieces, endPieces);
  if (whole.size() > body.size() || pieces.size() > body.size()) std::abort();
  // A body that completes at once completes the same way in pieces.
  if (okWhole && endWhole && (!okPieces || !endPieces || pieces != whole)) std::abort();
  return 0;
}
