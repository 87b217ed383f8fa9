#pragma once
// Writer of the DER form of an ECDSA signature, SEQUENCE { INTEGER r,
// INTEGER s }, for the tests and the probe (the library reads it with
// DecodeSignaturePairDer).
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

}  // namespace ovik::test
