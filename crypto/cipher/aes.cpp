#include "crypto/cipher/aes.h"

#include "rtl/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OVIK_X86 1
#endif

namespace ovik {

namespace {

// ---- the S-box as a circuit ------------------------------------------------
//
// Bytes are bitsliced: plane k holds bit k of every byte in flight, one byte
// per bit position, so each S-box step is the same few word operations
// whatever the byte values are. No memory access depends on a key or data
// byte anywhere in this file.

// Transposes the 8 x 8 bit matrix held in x (byte i is row i, bit j column j).
inline uint64_t Transpose8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Reduces a product of degree up to 14 modulo x^8 + x^4 + x^3 + x + 1.
inline void Reduce(uint64_t c[15], uint64_t r[8]) {
  for (int k = 14; k >= 8; --k) {
    c[k - 4] ^= c[k];
    c[k - 5] ^= c[k];
    c[k - 7] ^= c[k];
    c[k - 8] ^= c[k];
  }
  for (int k = 0; k < 8; ++k) r[k] = c[k];
}

inline void GfMul(const uint64_t a[8], const uint64_t b[8], uint64_t r[8]) {
  uint64_t c[15] = {};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) c[i + j] ^= a[i] & b[j];
  Reduce(c, r);
}

inline void GfSquare(const uint64_t a[8], uint64_t r[8]) {
  uint64_t c[15] = {};
  for (int i = 0; i < 8; ++i) c[2 * i] = a[i];
  Reduce(c, r);
}

// x^254, the multiplicative inverse (0 for 0).
inline void GfInverse(const uint64_t x[8], uint64_t r[8]) {
  uint64_t x2[8], x3[8], x12[8], t[8];
  GfSquare(x, x2);
  GfMul(x2, x, x3);
  GfSquare(x3, t);      // x^6
  GfSquare(t, x12);     // x^12
  GfMul(x12, x3, t);    // x^15
  GfSquare(t, t);       // x^30
  GfSquare(t, t);       // x^60
  GfSquare(t, t);       // x^120
  GfSquare(t, t);       // x^240
  GfMul(t, x12, t);     // x^252
  GfMul(t, x2, r);      // x^254
}

// Forward S-box on the planes: inversion, then the affine map with 0x63.
inline void SubPlanes(uint64_t p[8]) {
  uint64_t b[8];
  GfInverse(p, b);
  for (int i = 0; i < 8; ++i) {
    uint64_t v = b[i] ^ b[(i + 4) & 7] ^ b[(i + 5) & 7] ^ b[(i + 6) & 7] ^ b[(i + 7) & 7];
    p[i] = (0x63 >> i & 1) ? ~v : v;
  }
}

// Inverse S-box: the inverse affine map with 0x05, then inversion.
inline void InvSubPlanes(uint64_t p[8]) {
  uint64_t b[8];
  for (int i = 0; i < 8; ++i) {
    uint64_t v = p[(i + 2) & 7] ^ p[(i + 5) & 7] ^ p[(i + 7) & 7];
    b[i] = (0x05 >> i & 1) ? ~v : v;
  }
  GfInverse(b, p);
}

// Substitutes every byte of n words (n even, at most 16) in place.
template <bool Inverse>
void SubWords(uint32_t* w, int n) {
  uint64_t g[8], p[8] = {};
  const int groups = n / 2;
  for (int i = 0; i < groups; ++i) {
    g[i] = Transpose8(uint64_t(w[2 * i]) | uint64_t(w[2 * i + 1]) << 32);
    for (int k = 0; k < 8; ++k) p[k] |= (g[i] >> (8 * k) & 0xFF) << (8 * i);
  }
  if (Inverse) InvSubPlanes(p);
  else SubPlanes(p);
  for (int i = 0; i < groups; ++i) {
    uint64_t x = 0;
    for (int k = 0; k < 8; ++k) x |= (p[k] >> (8 * i) & 0xFF) << (8 * k);
    x = Transpose8(x);
    w[2 * i] = uint32_t(x);
    w[2 * i + 1] = uint32_t(x >> 32);
  }
}

uint32_t SubWordSoft(uint32_t v) {
  uint32_t w[2] = {v, 0};
  SubWords<false>(w, 2);
  return w[0];
}

#ifdef OVIK_X86
// AESKEYGENASSIST gives SubWord of its second and fourth words.
__attribute__((target("aes,sse2"))) uint32_t SubWordNI(uint32_t v) {
  return uint32_t(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set1_epi32(int(v)), 0)));
}
#endif

inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Expands in whole steps of nk words: steps * nk words after the key.
template <uint32_t (*SubWord)(uint32_t)>
void ExpandWith(const uint8_t* key, uint32_t* w, int nk, int steps) {
  for (int i = 0; i < nk; ++i) w[i] = LoadLE32(key + 4 * i);
  uint32_t rcon = 1;
  for (int a = 0; a < steps; ++a) {
    uint32_t* p = w + a * nk;
    uint32_t* q = p + nk;
    q[0] = p[0] ^ SubWord(Ror(p[nk - 1], 8)) ^ rcon;
    for (int j = 1; j < nk; ++j) q[j] = p[j] ^ ((nk == 8 && j == 4) ? SubWord(q[3]) : q[j - 1]);
    rcon = uint32_t(((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0)) & 0xFF);
  }
}

void Expand(const uint8_t* key, uint32_t* w, int nk, int steps) {
#ifdef OVIK_X86
  if (CpuHas(cfAESNI)) return ExpandWith<SubWordNI>(key, w, nk, steps);
#endif
  ExpandWith<SubWordSoft>(key, w, nk, steps);
}

inline uint32_t X2(uint32_t v) {
  uint32_t hi = v & 0x80808080u;
  return ((v & 0x7F7F7F7Fu) << 1) ^ ((hi - (hi >> 7)) & 0x1B1B1B1Bu);
}

inline uint32_t MixColumn(uint32_t w) {
  uint32_t r8 = Ror(w, 8);
  return X2(w ^ r8) ^ r8 ^ Ror(w, 16) ^ Ror(w, 24);
}

inline uint32_t InvMixColumn(uint32_t v) {
  uint32_t v2 = X2(v), v4 = X2(v2), v8 = X2(v4);
  uint32_t v9 = v8 ^ v, v11 = v8 ^ v2 ^ v, v13 = v8 ^ v4 ^ v, v14 = v8 ^ v4 ^ v2;
  return v14 ^ Ror(v11, 8) ^ Ror(v13, 16) ^ Ror(v9, 24);
}

void Invert(uint32_t* w, int rounds) {
  for (int i = 4; i < 4 * rounds; ++i) w[i] = InvMixColumn(w[i]);
}

// Row r of column c comes from column c + r (ShiftRows) or c - r (inverse).
inline void ShiftRows(uint32_t* s) {
  uint32_t t[4];
  for (int c = 0; c < 4; ++c)
    t[c] = (s[c] & 0xFFu) | (s[(c + 1) & 3] & 0xFF00u) | (s[(c + 2) & 3] & 0xFF0000u) | (s[(c + 3) & 3] & 0xFF000000u);
  for (int c = 0; c < 4; ++c) s[c] = t[c];
}
inline void InvShiftRows(uint32_t* s) {
  uint32_t t[4];
  for (int c = 0; c < 4; ++c)
    t[c] = (s[c] & 0xFFu) | (s[(c + 3) & 3] & 0xFF00u) | (s[(c + 2) & 3] & 0xFF0000u) | (s[(c + 1) & 3] & 0xFF000000u);
  for (int c = 0; c < 4; ++c) s[c] = t[c];
}

// Up to four blocks (4 * blocks words in s) through all rounds together.
void EncryptState(uint32_t* s, int blocks, const uint32_t* rk, int Nr) {
  const int n = 4 * blocks;
  for (int i = 0; i < n; ++i) s[i] ^= rk[i & 3];
  for (int r = 1; r <= Nr; ++r) {
    SubWords<false>(s, n);
    const uint32_t* k = rk + 4 * r;
    for (int b = 0; b < blocks; ++b) {
      uint32_t* x = s + 4 * b;
      ShiftRows(x);
      for (int c = 0; c < 4; ++c) x[c] = (r < Nr ? MixColumn(x[c]) : x[c]) ^ k[c];
    }
  }
}

// The equivalent inverse cipher over the InvMixColumns form of the schedule.
void DecryptState(uint32_t* s, int blocks, const uint32_t* rk, int Nr) {
  const int n = 4 * blocks;
  for (int i = 0; i < n; ++i) s[i] ^= rk[4 * Nr + (i & 3)];
  for (int r = Nr - 1; r >= 0; --r) {
    SubWords<true>(s, n);
    const uint32_t* k = rk + 4 * r;
    for (int b = 0; b < blocks; ++b) {
      uint32_t* x = s + 4 * b;
      InvShiftRows(x);
      for (int c = 0; c < 4; ++c) x[c] = (r > 0 ? InvMixColumn(x[c]) : x[c]) ^ k[c];
    }
  }
}

inline void One(bool decrypt, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const uint32_t* rk, int Nr) {
  uint32_t s[4] = {w0, w1, w2, w3};
  if (decrypt) DecryptState(s, 1, rk, Nr);
  else EncryptState(s, 1, rk, Nr);
  w0 = s[0], w1 = s[1], w2 = s[2], w3 = s[3];
  SecureZero(s, sizeof s);
}

// ECB over count blocks, four at a time.
void SoftBlocks(bool decrypt, const uint32_t* rk, int Nr, const uint8_t* in, uint8_t* out, size_t count) {
  uint32_t s[16];
  while (count > 0) {
    const int b = count < 4 ? int(count) : 4;
    for (int i = 0; i < 4 * b; ++i) s[i] = LoadLE32(in + 4 * i);
    if (decrypt) DecryptState(s, b, rk, Nr);
    else EncryptState(s, b, rk, Nr);
    for (int i = 0; i < 4 * b; ++i) StoreLE32(out + 4 * i, s[i]);
    in += 16 * b;
    out += 16 * b;
    count -= size_t(b);
  }
  SecureZero(s, sizeof s);
}

}  // namespace

void AESExpandKey128(const uint8_t* key, TAESKeySchedule128& ks) noexcept { Expand(key, ks.W, 4, 10); }
void AESExpandKey192(const uint8_t* key, TAESKeySchedule192& ks) noexcept { Expand(key, ks.W, 6, 8); }
void AESExpandKey256(const uint8_t* key, TAESKeySchedule256& ks) noexcept { Expand(key, ks.W, 8, 7); }
void AESInvertKey128(TAESKeySchedule128& ks) noexcept { Invert(ks.W, 10); }
void AESInvertKey192(TAESKeySchedule192& ks) noexcept { Invert(ks.W, 12); }
void AESInvertKey256(TAESKeySchedule256& ks) noexcept { Invert(ks.W, 14); }

void AESEncrypt128(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule128& ks) noexcept { One(false, a, b, c, d, ks.W, 10); }
void AESEncrypt192(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule192& ks) noexcept { One(false, a, b, c, d, ks.W, 12); }
void AESEncrypt256(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule256& ks) noexcept { One(false, a, b, c, d, ks.W, 14); }
void AESDecrypt128(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule128& ks) noexcept { One(true, a, b, c, d, ks.W, 10); }
void AESDecrypt192(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule192& ks) noexcept { One(true, a, b, c, d, ks.W, 12); }
void AESDecrypt256(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule256& ks) noexcept { One(true, a, b, c, d, ks.W, 14); }

void AESBlockToWords(const uint8_t* p, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) noexcept {
  w0 = LoadLE32(p); w1 = LoadLE32(p + 4); w2 = LoadLE32(p + 8); w3 = LoadLE32(p + 12);
}
void AESWordsToBlock(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t* p) noexcept {
  StoreLE32(p, w0); StoreLE32(p + 4, w1); StoreLE32(p + 8, w2); StoreLE32(p + 12, w3);
}
void AESEncryptBlock128(const uint8_t* in, const TAESKeySchedule128& ks, uint8_t* out) noexcept {
  uint32_t a, b, c, d;
  AESBlockToWords(in, a, b, c, d);
  AESEncrypt128(a, b, c, d, ks);
  AESWordsToBlock(a, b, c, d, out);
}

namespace aes_internal {
bool AesNiUsable() noexcept;
void AesNiEncryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept;
void AesNiDecryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept;
}  // namespace aes_internal

using namespace aes_internal;

void AESEncryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  if (AesNiUsable()) return AesNiEncryptBlocks(rk, rounds, in, out, count);
  SoftBlocks(false, rk, rounds, in, out, count);
}

void AESDecryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  if (AesNiUsable()) return AesNiDecryptBlocks(rk, rounds, in, out, count);
  SoftBlocks(true, rk, rounds, in, out, count);
}

}  // namespace ovik
