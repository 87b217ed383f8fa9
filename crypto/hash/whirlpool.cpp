/*
 * Builds the S-box, round tables and round constants at compile time and hashes 64-byte blocks
 * with them. Update passes whole blocks from the shared block buffer to Compress, which folds them
 * into ctx.H; Finalize pads what is left in ctx.Buffer and writes H out big-endian. The context
 * must be initialised first, because the chaining value starts as all zeros.
 */
#include "crypto/hash/whirlpool.h"

#include <array>
#include <cstring>

#include "crypto/hash/block_buffer.h"
#include "rtl/bytes.h"

namespace ovik {

namespace {

// The S-box from its three 4-bit mini-boxes E, E^-1 and R.
constexpr std::array<uint8_t, 256> MakeSBox() {
  constexpr uint8_t e[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
  constexpr uint8_t r[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};
  uint8_t ei[16] = {};
  for (int i = 0; i < 16; ++i) ei[e[i]] = uint8_t(i);
  std::array<uint8_t, 256> s{};
  for (int u = 0; u < 256; ++u) {
    // For u = 0: a = 1, b = 15, m = r[14] = 1, so the entry is e[0] << 4 | ei[14] = 0x18.
    uint8_t a = e[u >> 4], b = ei[u & 15];
    uint8_t m = r[a ^ b];
    s[u] = uint8_t(e[a ^ m] << 4 | ei[b ^ m]);
  }
  return s;
}
constexpr auto kS = MakeSBox();

constexpr uint8_t Mul(uint8_t a, uint8_t b) {  // GF(2^8) modulo x^8+x^4+x^3+x^2+1
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    b >>= 1;
  }
  return p;
}

// C[k][x]: the row contribution of S[x] in column k of the circulant matrix
// cir(1, 1, 4, 1, 8, 5, 2, 9), rows packed most significant byte first.
constexpr std::array<std::array<uint64_t, 256>, 8> MakeTables() {
  constexpr uint8_t c[8] = {1, 1, 4, 1, 8, 5, 2, 9};
  std::array<std::array<uint64_t, 256>, 8> t{};
  for (int x = 0; x < 256; ++x) {
    uint64_t v = 0;
    for (int j = 0; j < 8; ++j) v = (v << 8) | Mul(kS[x], c[j]);
    // Column k is column 0 rotated right by k bytes. k = 0 is split off because a shift by 64 is
    // undefined.
    for (int k = 0; k < 8; ++k) t[k][x] = k ? (v >> (8 * k)) | (v << (64 - 8 * k)) : v;
  }
  return t;
}
alignas(64) constexpr auto kC = MakeTables();

constexpr std::array<uint64_t, 10> MakeRc() {
  std::array<uint64_t, 10> rc{};
  for (int r = 0; r < 10; ++r) {
    uint64_t v = 0;
    for (int j = 0; j < 8; ++j) v = (v << 8) | kS[8 * r + j];
    rc[r] = v;
  }
  return rc;
}
constexpr auto kRc = MakeRc();

inline void Rho(const uint64_t* a, const uint64_t* key, uint64_t* out) {
  for (int i = 0; i < 8; ++i) {
    uint64_t v = key[i];
    // Byte k comes from row i - k, and the mask wraps negative rows: i = 0, k = 1 reads row 7.
    // Later rows still need the old input, so out must not overlap a.
    for (int k = 0; k < 8; ++k) v ^= kC[k][(a[(i - k) & 7] >> (56 - 8 * k)) & 0xFF];
    out[i] = v;
  }
}

void Compress(uint64_t h[8], const uint8_t* block) {
  uint64_t m[8], k[8], s[8], t[8];
  for (int i = 0; i < 8; ++i) {
    m[i] = LoadBE64(block + 8 * i);
    k[i] = h[i];
    s[i] = m[i] ^ k[i];
  }
  for (int r = 0; r < 10; ++r) {
    uint64_t rc[8] = {kRc[r], 0, 0, 0, 0, 0, 0, 0};
    // The round key advances first, since the state round mixes in the new key. The constant
    // touches row 0 only.
    Rho(k, rc, t);
    std::memcpy(k, t, sizeof k);
    Rho(s, k, t);
    std::memcpy(s, t, sizeof s);
  }
  // Feeding both the old h and the message back in keeps the step from being inverted by running
  // the rounds backwards.
  for (int i = 0; i < 8; ++i) h[i] ^= s[i] ^ m[i];
}

}  // namespace

void WhirlpoolInitialize(TWhirlpoolContext& ctx) noexcept { std::memset(&ctx, 0, sizeof ctx); }

void WhirlpoolUpdate(TWhirlpoolContext& ctx, const void* data, uint32_t length) noexcept {
  hash_internal::BufferedUpdate<64>(ctx, data, length, [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) Compress(ctx.H, p + 64 * i);
  });
}

TMessageDigest512 WhirlpoolFinalize(TWhirlpoolContext& ctx) noexcept {
  // 0x80, zeros to 32 bytes before a block end, 256-bit big-endian bit count.
  uint8_t scratch[128] = {};
  std::memcpy(scratch, ctx.Buffer, ctx.Buffered);
  scratch[ctx.Buffered] = 0x80;
  // With 31 bytes buffered, 0x80 lands at index 31 and the length fills 32..63. With 32 it would
  // hit the length field, so a second block is used.
  size_t blocks = ctx.Buffered < 32 ? 1 : 2;
  uint8_t* len = scratch + blocks * 64 - 32;
  // Total counts bytes; these are the three bits that the shift by 3 below pushes out.
  StoreBE64(len + 16, ctx.Total >> 61);
  StoreBE64(len + 24, ctx.Total << 3);
  for (size_t i = 0; i < blocks; ++i) Compress(ctx.H, scratch + 64 * i);
  TMessageDigest512 r;
  for (int i = 0; i < 8; ++i) StoreBE64(r.data() + 8 * i, ctx.H[i]);
  return r;
}

}  // namespace ovik
