#pragma once
// DER form of an ECDSA signature, SEQUENCE { INTEGER r, INTEGER s }, for the
// tests and the probe.
#include "rtl/bytes.h"

namespace ovik::test {

inline void AppendDerLength(ByteArray& out, size_t len) {
  if (len < 0x80) {
    out.push_back(uint8_t(len));
  } else if (len < 0x100) {
    out.push_back(0x81);
    out.push_back(uint8_t(len));
  } else {
    out.push_back(0x82);
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(len));
  }
}

inline ByteArray DerUnsignedInteger(ByteSpan v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  ByteArray body(v.begin() + long(i), v.end());
  if (body.empty() || body[0] & 0x80) body.insert(body.begin(), 0);
  ByteArray out{0x02};
  AppendDerLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline ByteArray EncodeSignatureDer(ByteSpan r, ByteSpan s) {
  ByteArray body = DerUnsignedInteger(r), si = DerUnsignedInteger(s);
  body.insert(body.end(), si.begin(), si.end());
  ByteArray out{0x30};
  AppendDerLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Reads one tag-length header at pos; false when it does not fit.
inline bool DerHeader(ByteSpan d, size_t& pos, uint8_t tag, size_t& len) {
  if (pos + 2 > d.size() || d[pos] != tag) return false;
  size_t l = d[pos + 1];
  pos += 2;
  if (l & 0x80) {
    const size_t n = l & 0x7F;
    if (n == 0 || n > 2 || pos + n > d.size()) return false;
    l = 0;
    for (size_t i = 0; i < n; ++i) l = (l << 8) | d[pos++];
  }
  if (l > d.size() - pos) return false;
  len = l;
  return true;
}

inline bool DecodeSignatureDer(ByteSpan d, ByteArray& r, ByteArray& s) {
  size_t pos = 0, len = 0;
  if (!DerHeader(d, pos, 0x30, len) || pos + len != d.size()) return false;
  for (ByteArray* out : {&r, &s}) {
    size_t l = 0;
    if (!DerHeader(d, pos, 0x02, l) || l == 0) return false;
    out->assign(d.begin() + long(pos), d.begin() + long(pos + l));
    pos += l;
  }
  return pos == d.size();
}

}  // namespace ovik::test
