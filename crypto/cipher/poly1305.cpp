// Poly1305 in radix 2^26 with 64-bit products (the result is the radix-2^8
// algorithm's, computed with fewer multiplications).
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/cipher_errors.h"

#include <cstring>

namespace ovik {

void Poly1305MAC(TPoly1305Tag& tag, ByteSpan key, ByteSpan msg) {
  if (key.size() != 32) throw EElBasicCryptoError("Wrong Poly1305 key size");
  const uint8_t* k = key.data();
  // r clamped: bytes 3, 7, 11, 15 & 0x0F; bytes 4, 8, 12 & 0xFC.
  uint32_t r0 = LoadLE32(k) & 0x3ffffff;
  uint32_t r1 = (LoadLE32(k + 3) >> 2) & 0x3ffff03;
  uint32_t r2 = (LoadLE32(k + 6) >> 4) & 0x3ffc0ff;
  uint32_t r3 = (LoadLE32(k + 9) >> 6) & 0x3f03fff;
  uint32_t r4 = (LoadLE32(k + 12) >> 8) & 0x00fffff;
  uint32_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  uint32_t h0 = 0, h1 = 0, h2 = 0, h3 = 0, h4 = 0;
  const uint8_t* p = msg.data();
  size_t left = msg.size();
  while (left) {
    uint8_t block[16];
    uint32_t hibit = 1u << 24;
    const uint8_t* m = p;
    if (left < 16) {
      std::memset(block, 0, 16);
      std::memcpy(block, p, left);
      block[left] = 1;
      hibit = 0;
      m = block;
    }
    h0 += LoadLE32(m) & 0x3ffffff;
    h1 += (LoadLE32(m + 3) >> 2) & 0x3ffffff;
    h2 += (LoadLE32(m + 6) >> 4) & 0x3ffffff;
    h3 += (LoadLE32(m + 9) >> 6) & 0x3ffffff;
    h4 += (LoadLE32(m + 12) >> 8) | hibit;
    uint64_t d0 = uint64_t(h0) * r0 + uint64_t(h1) * s4 + uint64_t(h2) * s3 + uint64_t(h3) * s2 + uint64_t(h4) * s1;
    uint64_t d1 = uint64_t(h0) * r1 + uint64_t(h1) * r0 + uint64_t(h2) * s4 + uint64_t(h3) * s3 + uint64_t(h4) * s2;
    uint64_t d2 = uint64_t(h0) * r2 + uint64_t(h1) * r1 + uint64_t(h2) * r0 + uint64_t(h3) * s4 + uint64_t(h4) * s3;
    uint64_t d3 = uint64_t(h0) * r3 + uint64_t(h1) * r2 + uint64_t(h2) * r1 + uint64_t(h3) * r0 + uint64_t(h4) * s4;
    uint64_t d4 = uint64_t(h0) * r4 + uint64_t(h1) * r3 + uint64_t(h2) * r2 + uint64_t(h3) * r1 + uint64_t(h4) * r0;
    uint32_t c = uint32_t(d0 >> 26); h0 = uint32_t(d0) & 0x3ffffff;
    d1 += c; c = uint32_t(d1 >> 26); h1 = uint32_t(d1) & 0x3ffffff;
    d2 += c; c = uint32_t(d2 >> 26); h2 = uint32_t(d2) & 0x3ffffff;
    d3 += c; c = uint32_t(d3 >> 26); h3 = uint32_t(d3) & 0x3ffffff;
    d4 += c; c = uint32_t(d4 >> 26); h4 = uint32_t(d4) & 0x3ffffff;
    h0 += c * 5; c = h0 >> 26; h0 &= 0x3ffffff;
    h1 += c;
    size_t n = left < 16 ? left : 16;
    p += n;
    left -= n;
  }
  // Full carry, then h - p selected without a branch when it does not borrow.
  uint32_t c = h1 >> 26; h1 &= 0x3ffffff;
  h2 += c; c = h2 >> 26; h2 &= 0x3ffffff;
  h3 += c; c = h3 >> 26; h3 &= 0x3ffffff;
  h4 += c; c = h4 >> 26; h4 &= 0x3ffffff;
  h0 += c * 5; c = h0 >> 26; h0 &= 0x3ffffff;
  h1 += c;
  uint32_t g0 = h0 + 5; c = g0 >> 26; g0 &= 0x3ffffff;
  uint32_t g1 = h1 + c; c = g1 >> 26; g1 &= 0x3ffffff;
  uint32_t g2 = h2 + c; c = g2 >> 26; g2 &= 0x3ffffff;
  uint32_t g3 = h3 + c; c = g3 >> 26; g3 &= 0x3ffffff;
  uint32_t g4 = h4 + c - (1u << 26);
  uint32_t mask = (g4 >> 31) - 1;  // all ones when h >= p
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  h3 = (h3 & ~mask) | (g3 & mask);
  h4 = (h4 & ~mask) | (g4 & mask);
  uint64_t f;
  uint32_t o0 = h0 | (h1 << 26), o1 = (h1 >> 6) | (h2 << 20), o2 = (h2 >> 12) | (h3 << 14), o3 = (h3 >> 18) | (h4 << 8);
  f = uint64_t(o0) + LoadLE32(k + 16); o0 = uint32_t(f);
  f = uint64_t(o1) + LoadLE32(k + 20) + (f >> 32); o1 = uint32_t(f);
  f = uint64_t(o2) + LoadLE32(k + 24) + (f >> 32); o2 = uint32_t(f);
  f = uint64_t(o3) + LoadLE32(k + 28) + (f >> 32); o3 = uint32_t(f);
  StoreLE32(tag.data(), o0);
  StoreLE32(tag.data() + 4, o1);
  StoreLE32(tag.data() + 8, o2);
  StoreLE32(tag.data() + 12, o3);
}

}  // namespace ovik
