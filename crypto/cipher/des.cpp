#include "crypto/cipher/des.h"

#include <array>

namespace ovik {

namespace {

constexpr uint8_t kS[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
     9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11,
     3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
     6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11,
     6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12,
     11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15,
     14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1,
     10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4,
     5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
     3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6,
     15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
     0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11,
     14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2,
     15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5,
     0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0,
     14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15,
     12, 9, 0, 3, 5, 6, 11}};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// SP[k][v]: S-box k+1 on the 6-bit group v (first expansion bit highest),
// through P, rotated left by one as the rounds keep both halves.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSP() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int k = 0; k < 8; ++k) {
    for (int v = 0; v < 64; ++v) {
      int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 15;
      uint32_t pre = uint32_t(kS[k][row * 16 + col]) << (28 - 4 * k);
      uint32_t out = 0;
      for (int i = 0; i < 32; ++i)
        if (pre & (0x80000000u >> (kP[i] - 1))) out |= 0x80000000u >> i;
      sp[k][v] = (out << 1) | (out >> 31);
    }
  }
  return sp;
}
alignas(64) constexpr auto SP = MakeSP();

inline uint32_t Bswap(uint32_t v) { return __builtin_bswap32(v); }

void Expand(const uint8_t* key, uint32_t* out, bool decrypt) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | uint32_t((k >> (64 - kPC1[i])) & 1);
    d = (d << 1) | uint32_t((k >> (64 - kPC1[i + 28])) & 1);
  }
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < kShifts[r]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t cd = (uint64_t(c) << 28) | d;  // bit 1 of the standard is bit 55
    uint64_t rk = 0;
    for (int i = 0; i < 48; ++i) rk = (rk << 1) | ((cd >> (56 - kPC2[i])) & 1);
    uint32_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = uint32_t(rk >> (42 - 6 * i)) & 0x3F;
    int slot = decrypt ? 15 - r : r;
    out[2 * slot] = g[0] << 24 | g[2] << 16 | g[4] << 8 | g[6];
    out[2 * slot + 1] = g[1] << 24 | g[3] << 16 | g[5] << 8 | g[7];
  }
}

inline void InitialPermutation(uint32_t& l, uint32_t& r) {
  uint32_t w;
  w = ((l >> 4) ^ r) & 0x0f0f0f0fu; r ^= w; l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000ffffu; r ^= w; l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00ff00ffu; l ^= w; r ^= w << 8;
  r = (r << 1) | (r >> 31);
  w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
  l = (l << 1) | (l >> 31);
}

inline void FinalPermutation(uint32_t& l, uint32_t& r) {
  r = (r << 31) | (r >> 1);
  uint32_t w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
  l = (l << 31) | (l >> 1);
  w = ((l >> 8) ^ r) & 0x00ff00ffu; r ^= w; l ^= w << 8;
  w = ((l >> 2) ^ r) & 0x33333333u; r ^= w; l ^= w << 2;
  w = ((r >> 16) ^ l) & 0x0000ffffu; l ^= w; r ^= w << 16;
  w = ((r >> 4) ^ l) & 0x0f0f0f0fu; l ^= w; r ^= w << 4;
}

inline uint32_t F(uint32_t r, const uint32_t* k) {
  uint32_t w = ((r << 28) | (r >> 4)) ^ k[0];
  uint32_t f = SP[6][w & 0x3f] | SP[4][(w >> 8) & 0x3f] | SP[2][(w >> 16) & 0x3f] | SP[0][(w >> 24) & 0x3f];
  w = r ^ k[1];
  f |= SP[7][w & 0x3f] | SP[5][(w >> 8) & 0x3f] | SP[3][(w >> 16) & 0x3f] | SP[1][(w >> 24) & 0x3f];
  return f;
}

// Sixteen rounds, two per step.
inline void Rounds(uint32_t& l, uint32_t& r, const uint32_t* k) {
  for (int i = 0; i < 8; ++i, k += 4) {
    l ^= F(r, k);
    r ^= F(l, k + 2);
  }
}

}  // namespace

void DESExpandEncryptionKey(const uint8_t* key, TDESKeySchedule& ks) noexcept { Expand(key, ks.W, false); }
void DESExpandDecryptionKey(const uint8_t* key, TDESKeySchedule& ks) noexcept { Expand(key, ks.W, true); }

void DESProcessBlock(uint32_t& w0, uint32_t& w1, const TDESKeySchedule& ks) noexcept {
  uint32_t l = Bswap(w0), r = Bswap(w1);
  InitialPermutation(l, r);
  Rounds(l, r, ks.W);
  FinalPermutation(l, r);
  w0 = Bswap(r);
  w1 = Bswap(l);
}

void TripleDESProcessBlock(uint32_t& w0, uint32_t& w1, const TDESKeySchedule& ks1,
                           const TDESKeySchedule& ks2, const TDESKeySchedule& ks3) noexcept {
  uint32_t l = Bswap(w0), r = Bswap(w1);
  InitialPermutation(l, r);
  Rounds(l, r, ks1.W);
  Rounds(r, l, ks2.W);
  Rounds(l, r, ks3.W);
  FinalPermutation(l, r);
  w0 = Bswap(r);
  w1 = Bswap(l);
}

}  // namespace ovik
