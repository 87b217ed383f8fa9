// MD4 (RFC 1320), only for the NTLM password hash.
#include <cstring>

#include "net/auth/http_auth.h"

namespace ovik {
namespace {

inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void Block(uint32_t h[4], const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
  static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + F(b, c, d) + x[i], r1[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  for (int i = 0; i < 16; ++i) {
    int k = (i % 4) * 4 + i / 4;
    uint32_t t = Rol(a + G(b, c, d) + x[k] + 0x5A827999u, r2[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rol(a + H(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, r3[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d;
}

}  // namespace

ByteArray NTLMHashMD4(ByteSpan data) {
  uint32_t h[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  size_t full = data.size() / 64 * 64;
  for (size_t i = 0; i < full; i += 64) Block(h, data.data() + i);
  uint8_t tail[128] = {};
  size_t rest = data.size() - full;
  if (rest) std::memcpy(tail, data.data() + full, rest);
  tail[rest] = 0x80;
  size_t tlen = rest < 56 ? 64 : 128;
  StoreLE64(tail + tlen - 8, uint64_t(data.size()) * 8);
  for (size_t i = 0; i < tlen; i += 64) Block(h, tail + i);
  ByteArray out(16);
  for (int i = 0; i < 4; ++i) StoreLE32(&out[4 * i], h[i]);
  return out;
}

}  // namespace ovik
