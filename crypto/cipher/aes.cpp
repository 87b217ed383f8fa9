#include "crypto/cipher/aes.h"

#include <array>

#include "rtl/cpu.h"

namespace ovik {

namespace aes_internal {

namespace {

constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr std::array<uint8_t, 256> MakeSBox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // Multiplicative inverse by exhaustive search, then the affine map.
    uint8_t inv = 0;
    for (int y = 1; y < 256 && x; ++y)
      if (GMul(uint8_t(x), uint8_t(y)) == 1) { inv = uint8_t(y); break; }
    uint8_t b = inv, r = 0x63;
    for (int i = 0; i < 5; ++i) {
      r ^= b;
      b = uint8_t((b << 1) | (b >> 7));
    }
    s[x] = r;
  }
  return s;
}
constexpr auto kSBox = MakeSBox();
constexpr std::array<uint8_t, 256> MakeInv() {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) r[kSBox[i]] = uint8_t(i);
  return r;
}
constexpr auto kInv = MakeInv();

constexpr uint32_t Rotl(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

constexpr std::array<std::array<uint32_t, 256>, 4> MakeTe() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kSBox[x];
    uint32_t w = uint32_t(GMul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(GMul(s, 3)) << 24;
    for (int k = 0; k < 4; ++k) t[k][x] = Rotl(w, 8 * k);
  }
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTd() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kInv[x];
    uint32_t w = uint32_t(GMul(s, 14)) | uint32_t(GMul(s, 9)) << 8 | uint32_t(GMul(s, 13)) << 16 |
                 uint32_t(GMul(s, 11)) << 24;
    for (int k = 0; k < 4; ++k) t[k][x] = Rotl(w, 8 * k);
  }
  return t;
}
constexpr auto kTe = MakeTe();
constexpr auto kTd = MakeTd();

alignas(64) constexpr auto SBox = kSBox;
alignas(64) constexpr auto InvSBox = kInv;
alignas(64) constexpr auto Te = kTe;
alignas(64) constexpr auto Td = kTd;

}  // namespace
}  // namespace aes_internal

using namespace aes_internal;

namespace {

inline uint32_t SubRot(uint32_t w) {
  return uint32_t(SBox[(w >> 8) & 0xFF]) | uint32_t(SBox[(w >> 16) & 0xFF]) << 8 |
         uint32_t(SBox[w >> 24]) << 16 | uint32_t(SBox[w & 0xFF]) << 24;
}
inline uint32_t Sub(uint32_t w) {
  return uint32_t(SBox[w & 0xFF]) | uint32_t(SBox[(w >> 8) & 0xFF]) << 8 |
         uint32_t(SBox[(w >> 16) & 0xFF]) << 16 | uint32_t(SBox[w >> 24]) << 24;
}

// Expands in whole steps of nk words: steps * nk words after the key.
void Expand(const uint8_t* key, uint32_t* w, int nk, int steps) {
  for (int i = 0; i < nk; ++i) w[i] = LoadLE32(key + 4 * i);
  uint32_t rcon = 1;
  for (int a = 0; a < steps; ++a) {
    uint32_t* p = w + a * nk;
    uint32_t* q = p + nk;
    q[0] = p[0] ^ SubRot(p[nk - 1]) ^ rcon;
    for (int j = 1; j < nk; ++j) q[j] = p[j] ^ ((nk == 8 && j == 4) ? Sub(q[3]) : q[j - 1]);
    rcon = uint32_t(((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0)) & 0xFF);
  }
}

inline uint32_t X2(uint32_t v) {
  uint32_t hi = v & 0x80808080u;
  return ((v & 0x7F7F7F7Fu) << 1) ^ ((hi - (hi >> 7)) & 0x1B1B1B1Bu);
}
inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Invert(uint32_t* w, int rounds) {
  for (int i = 4; i < 4 * rounds; ++i) {
    uint32_t v = w[i], v2 = X2(v), v4 = X2(v2), v8 = X2(v4);
    uint32_t v9 = v8 ^ v, v11 = v8 ^ v2 ^ v, v13 = v8 ^ v4 ^ v, v14 = v8 ^ v4 ^ v2;
    w[i] = v14 ^ Ror(v11, 8) ^ Ror(v13, 16) ^ Ror(v9, 24);
  }
}

template <int Nr>
inline void Encrypt(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const uint32_t* rk) {
  uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
#pragma GCC unroll 14
  for (int r = 1; r < Nr; ++r) {
    const uint32_t* k = rk + 4 * r;
    uint32_t t0 = Te[0][s0 & 0xFF] ^ Te[1][(s1 >> 8) & 0xFF] ^ Te[2][(s2 >> 16) & 0xFF] ^ Te[3][s3 >> 24] ^ k[0];
    uint32_t t1 = Te[0][s1 & 0xFF] ^ Te[1][(s2 >> 8) & 0xFF] ^ Te[2][(s3 >> 16) & 0xFF] ^ Te[3][s0 >> 24] ^ k[1];
    uint32_t t2 = Te[0][s2 & 0xFF] ^ Te[1][(s3 >> 8) & 0xFF] ^ Te[2][(s0 >> 16) & 0xFF] ^ Te[3][s1 >> 24] ^ k[2];
    uint32_t t3 = Te[0][s3 & 0xFF] ^ Te[1][(s0 >> 8) & 0xFF] ^ Te[2][(s1 >> 16) & 0xFF] ^ Te[3][s2 >> 24] ^ k[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  const uint32_t* k = rk + 4 * Nr;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(SBox[a & 0xFF]) | uint32_t(SBox[(b >> 8) & 0xFF]) << 8 |
           uint32_t(SBox[(c >> 16) & 0xFF]) << 16 | uint32_t(SBox[d >> 24]) << 24;
  };
  w0 = last(s0, s1, s2, s3) ^ k[0];
  w1 = last(s1, s2, s3, s0) ^ k[1];
  w2 = last(s2, s3, s0, s1) ^ k[2];
  w3 = last(s3, s0, s1, s2) ^ k[3];
}

template <int Nr>
inline void Decrypt(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const uint32_t* rk) {
  const uint32_t* k = rk + 4 * Nr;
  uint32_t s0 = w0 ^ k[0], s1 = w1 ^ k[1], s2 = w2 ^ k[2], s3 = w3 ^ k[3];
#pragma GCC unroll 14
  for (int r = Nr - 1; r >= 1; --r) {
    k = rk + 4 * r;
    uint32_t t0 = Td[0][s0 & 0xFF] ^ Td[1][(s3 >> 8) & 0xFF] ^ Td[2][(s2 >> 16) & 0xFF] ^ Td[3][s1 >> 24] ^ k[0];
    uint32_t t1 = Td[0][s1 & 0xFF] ^ Td[1][(s0 >> 8) & 0xFF] ^ Td[2][(s3 >> 16) & 0xFF] ^ Td[3][s2 >> 24] ^ k[1];
    uint32_t t2 = Td[0][s2 & 0xFF] ^ Td[1][(s1 >> 8) & 0xFF] ^ Td[2][(s0 >> 16) & 0xFF] ^ Td[3][s3 >> 24] ^ k[2];
    uint32_t t3 = Td[0][s3 & 0xFF] ^ Td[1][(s2 >> 8) & 0xFF] ^ Td[2][(s1 >> 16) & 0xFF] ^ Td[3][s0 >> 24] ^ k[3];
    s0 = t0; s1 = t1; s2 = t2; s3 = t3;
  }
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(InvSBox[a & 0xFF]) | uint32_t(InvSBox[(b >> 8) & 0xFF]) << 8 |
           uint32_t(InvSBox[(c >> 16) & 0xFF]) << 16 | uint32_t(InvSBox[d >> 24]) << 24;
  };
  w0 = last(s0, s3, s2, s1) ^ rk[0];
  w1 = last(s1, s0, s3, s2) ^ rk[1];
  w2 = last(s2, s1, s0, s3) ^ rk[2];
  w3 = last(s3, s2, s1, s0) ^ rk[3];
}

}  // namespace

void AESExpandKey128(const uint8_t* key, TAESKeySchedule128& ks) noexcept { Expand(key, ks.W, 4, 10); }
void AESExpandKey192(const uint8_t* key, TAESKeySchedule192& ks) noexcept { Expand(key, ks.W, 6, 8); }
void AESExpandKey256(const uint8_t* key, TAESKeySchedule256& ks) noexcept { Expand(key, ks.W, 8, 7); }
void AESInvertKey128(TAESKeySchedule128& ks) noexcept { Invert(ks.W, 10); }
void AESInvertKey192(TAESKeySchedule192& ks) noexcept { Invert(ks.W, 12); }
void AESInvertKey256(TAESKeySchedule256& ks) noexcept { Invert(ks.W, 14); }

void AESEncrypt128(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule128& ks) noexcept { Encrypt<10>(a, b, c, d, ks.W); }
void AESEncrypt192(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule192& ks) noexcept { Encrypt<12>(a, b, c, d, ks.W); }
void AESEncrypt256(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule256& ks) noexcept { Encrypt<14>(a, b, c, d, ks.W); }
void AESDecrypt128(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule128& ks) noexcept { Decrypt<10>(a, b, c, d, ks.W); }
void AESDecrypt192(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule192& ks) noexcept { Decrypt<12>(a, b, c, d, ks.W); }
void AESDecrypt256(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule256& ks) noexcept { Decrypt<14>(a, b, c, d, ks.W); }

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

void AESEncryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  if (AesNiUsable()) return AesNiEncryptBlocks(rk, rounds, in, out, count);
  for (size_t i = 0; i < count; ++i, in += 16, out += 16) {
    uint32_t a, b, c, d;
    AESBlockToWords(in, a, b, c, d);
    if (rounds == 10) Encrypt<10>(a, b, c, d, rk);
    else if (rounds == 12) Encrypt<12>(a, b, c, d, rk);
    else Encrypt<14>(a, b, c, d, rk);
    AESWordsToBlock(a, b, c, d, out);
  }
}

void AESDecryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  if (AesNiUsable()) return AesNiDecryptBlocks(rk, rounds, in, out, count);
  for (size_t i = 0; i < count; ++i, in += 16, out += 16) {
    uint32_t a, b, c, d;
    AESBlockToWords(in, a, b, c, d);
    if (rounds == 10) Decrypt<10>(a, b, c, d, rk);
    else if (rounds == 12) Decrypt<12>(a, b, c, d, rk);
    else Decrypt<14>(a, b, c, d, rk);
    AESWordsToBlock(a, b, c, d, out);
  }
}

}  // namespace ovik
