// The DER SEQUENCE { INTEGER r, INTEGER s } of DSA and ECDSA signatures from
// arbitrary input: what is accepted must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/pubkey/dsa_sig_der.h"

using namespace ovik;

namespace {

void AppendLength(ByteArray& out, size_t len) {
  if (len < 0x80) {
    out.push_back(uint8_t(len));
    return;
  }
  int n = 0;
  for (size_t v = len; v; v >>= 8) ++n;
  out.push_back(uint8_t(0x80 | n));
  for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(len >> (8 * i)));
}

void AppendInteger(ByteArray& out, const ByteArray& v) {
  const bool pad = v[0] & 0x80;
  out.push_back(0x02);
  AppendLength(out, v.size() + (pad ? 1 : 0));
  if (pad) out.push_back(0);
  out.insert(out.end(), v.begin(), v.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray r, s;
  if (!DecodeSignaturePairDer(ByteSpan(data, size), r, s)) return 0;
  if (r.empty() || s.empty() || r[0] == 0 || s[0] == 0) abort();
  ByteArray body, der{0x30};
  AppendInteger(body, r);
  AppendInteger(body, s);
  AppendLength(der, body.size());
  der.insert(der.end(), body.begin(), body.end());
  if (der != ByteArray(data, data + size)) abort();
  return 0;
}
