// Strict reader of SEQUENCE { INTEGER r, INTEGER s }.
#include "crypto/pubkey/dsa_sig_der.h"

namespace ovik {

namespace {

// One tag and definite length at pos; the content must fit in what is left.
bool ReadHeader(ByteSpan d, size_t& pos, uint8_t tag, size_t& len) {
  if (d.size() - pos < 2 || d[pos] != tag) return false;
  const uint8_t first = d[pos + 1];
  pos += 2;
  if (first < 0x80) {
    len = first;
  } else {
    // 0x80 is the indefinite form; more than four length bytes never fit.
    const size_t n = first & 0x7F;
    if (n == 0 || n > 4 || d.size() - pos < n || d[pos] == 0) return false;
    size_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | d[pos + i];
    pos += n;
    if (v < 0x80) return false;  // the short form would do
    len = v;
  }
  return len <= d.size() - pos;
}

// A non-negative INTEGER in its shortest two's-complement form; its content
// octets as stored.
bool ReadUnsignedInteger(ByteSpan d, size_t& pos, ByteArray& out) {
  size_t len = 0;
  if (!ReadHeader(d, pos, 0x02, len) || len == 0) return false;
  ByteSpan c = d.subspan(pos, len);
  if (c[0] & 0x80) return false;                              // negative
  if (len > 1 && c[0] == 0 && !(c[1] & 0x80)) return false;  // a needless 0x00
  out.assign(c.begin(), c.end());
  pos += len;
  return true;
}

}  // namespace

bool DecodeSignaturePairDerContents(ByteSpan Der, ByteArray& R, ByteArray& S) {
  size_t pos = 0, len = 0;
  if (!ReadHeader(Der, pos, 0x30, len) || pos + len != Der.size()) return false;
  ByteArray r, s;
  if (!ReadUnsignedInteger(Der, pos, r) || !ReadUnsignedInteger(Der, pos, s) || pos != Der.size()) return false;
  R = std::move(r);
  S = std::move(s);
  return true;
}

bool DecodeSignaturePairDer(ByteSpan Der, ByteArray& R, ByteArray& S) {
  ByteArray r, s;
  if (!DecodeSignaturePairDerContents(Der, r, s)) return false;
  // Zero is never a signature value; a kept sign byte is dropped.
  for (ByteArray* v : {&r, &s}) {
    if (v->size() == 1 && (*v)[0] == 0) return false;
    if ((*v)[0] == 0) v->erase(v->begin());
  }
  R = std::move(r);
  S = std::move(s);
  return true;
}

}  // namespace ovik
