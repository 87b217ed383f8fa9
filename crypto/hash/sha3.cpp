#include "crypto/hash/sha3.h"

#include <array>
#include <cstring>

#include "rtl/cpu.h"

namespace ovik {

namespace {

constexpr std::array<uint64_t, 24> MakeRoundConstants() {
  std::array<uint64_t, 24> rc{};
  uint8_t r = 1;  // the degree-8 LFSR of FIPS 202, x^8 + x^6 + x^5 + x^4 + 1
  for (int i = 0; i < 24; ++i) {
    uint64_t c = 0;
    for (int j = 0; j < 7; ++j) {
      if (r & 1) c |= uint64_t(1) << ((1 << j) - 1);
      r = uint8_t((r << 1) ^ ((r & 0x80) ? 0x71 : 0));
    }
    rc[i] = c;
  }
  return rc;
}
constexpr auto kRC = MakeRoundConstants();

inline uint64_t Rol(uint64_t v, int n) { return n ? (v << n) | (v >> (64 - n)) : v; }

void Absorb(TSHA3Context& ctx) noexcept {
  for (int i = 0; i < ctx.Rate / 8; ++i) ctx.A[i] ^= LoadLE64(ctx.Buffer.data() + 8 * i);
  KeccakF1600(ctx.A);
  ctx.Buffered = 0;
}

void Pad(TSHA3Context& ctx, uint8_t domain) {
  uint32_t b = ctx.Buffered;
  ctx.Buffer[b] = domain;
  std::memset(ctx.Buffer.data() + b + 1, 0, ctx.Rate - b - 1);
  ctx.Buffer[ctx.Rate - 1] |= 0x80;
  Absorb(ctx);
}

void Squeeze(const TSHA3Context& ctx, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(ctx.A[i / 8] >> (8 * (i % 8)));
}

// One round from lanes A into lanes E. C holds the column parities of A on
// entry and those of E on return: they build up as the rows are stored, so
// theta needs no pass of its own. Each output row takes its five inputs
// through theta, rho and pi as it loads them and leaves through chi, so no
// more than a row's lanes are live at once.
__attribute__((always_inline)) inline void Round(const uint64_t* A, uint64_t* E, uint64_t C[5], uint64_t rc) {
  uint64_t D[5];
  for (int x = 0; x < 5; ++x) D[x] = C[(x + 4) % 5] ^ Rol(C[(x + 1) % 5], 1);
  for (int x = 0; x < 5; ++x) C[x] = 0;
#define OVIK_KECCAK_ROW(y, i0, r0, i1, r1, i2, r2, i3, r3, i4, r4)  \
  {                                                                 \
    const uint64_t b0 = Rol(A[i0] ^ D[(i0) % 5], r0);               \
    const uint64_t b1 = Rol(A[i1] ^ D[(i1) % 5], r1);               \
    const uint64_t b2 = Rol(A[i2] ^ D[(i2) % 5], r2);               \
    const uint64_t b3 = Rol(A[i3] ^ D[(i3) % 5], r3);               \
    const uint64_t b4 = Rol(A[i4] ^ D[(i4) % 5], r4);               \
    const uint64_t e0 = b0 ^ (~b1 & b2) ^ ((y) == 0 ? rc : 0);      \
    const uint64_t e1 = b1 ^ (~b2 & b3);                            \
    const uint64_t e2 = b2 ^ (~b3 & b4);                            \
    const uint64_t e3 = b3 ^ (~b4 & b0);                            \
    const uint64_t e4 = b4 ^ (~b0 & b1);                            \
    E[5 * (y)] = e0; E[5 * (y) + 1] = e1; E[5 * (y) + 2] = e2;      \
    E[5 * (y) + 3] = e3; E[5 * (y) + 4] = e4;                       \
    C[0] ^= e0; C[1] ^= e1; C[2] ^= e2; C[3] ^= e3; C[4] ^= e4;     \
  }
  OVIK_KECCAK_ROW(0, 0, 0, 6, 44, 12, 43, 18, 21, 24, 14)
  OVIK_KECCAK_ROW(1, 3, 28, 9, 20, 10, 3, 16, 45, 22, 61)
  OVIK_KECCAK_ROW(2, 1, 1, 7, 6, 13, 25, 19, 8, 20, 18)
  OVIK_KECCAK_ROW(3, 4, 27, 5, 36, 11, 10, 17, 15, 23, 56)
  OVIK_KECCAK_ROW(4, 2, 62, 8, 55, 14, 39, 15, 41, 21, 2)
#undef OVIK_KECCAK_ROW
}

// The permutation, rounds in pairs between the state and a scratch copy.
// Built twice: for any processor, and with BMI, whose and-not makes chi
// two instructions a lane (and BMI2's RORX rotates without a copy).
__attribute__((always_inline)) inline void Permute(uint64_t st[25]) {
  uint64_t E[25];
  uint64_t C[5];
  for (int x = 0; x < 5; ++x) C[x] = st[x] ^ st[x + 5] ^ st[x + 10] ^ st[x + 15] ^ st[x + 20];
  for (int round = 0; round < 24; round += 2) {
    Round(st, E, C, kRC[round]);
    Round(E, st, C, kRC[round + 1]);
  }
}

#if defined(__x86_64__)
__attribute__((target("bmi,bmi2"))) void PermuteBmi(uint64_t st[25]) { Permute(st); }
#endif

}  // namespace

void KeccakF1600(uint64_t st[25]) noexcept {
#if defined(__x86_64__)
  if (CpuHas(cfBMI1) && CpuHas(cfBMI2)) return PermuteBmi(st);
#endif
  Permute(st);
}

void SHA3Initialize(TSHA3Context& ctx, int32_t size) {
  ctx.Total = 0;
  ctx.Size = size;
  ctx.Rate = 200 - 2 * size;
  ctx.Buffer.assign(size_t(ctx.Rate), 0);
  ctx.Buffered = 0;
  std::memset(ctx.A, 0, sizeof ctx.A);
}

void SHA3Update(TSHA3Context& ctx, const void* data, uint32_t length) noexcept {
  if (length == 0) return;
  ctx.Total += length;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t rate = uint32_t(ctx.Rate);
  // Whole blocks go straight into the lanes when nothing is buffered.
  while (length) {
    if (ctx.Buffered == 0 && length >= rate) {
      for (uint32_t i = 0; i < rate / 8; ++i) ctx.A[i] ^= LoadLE64(p + 8 * i);
      KeccakF1600(ctx.A);
      p += rate;
      length -= rate;
      continue;
    }
    uint32_t n = std::min(rate - ctx.Buffered, length);
    std::memcpy(ctx.Buffer.data() + ctx.Buffered, p, n);
    ctx.Buffered += n;
    p += n;
    length -= n;
    if (ctx.Buffered == rate) Absorb(ctx);
  }
}

ByteArray SHA3Finalize(TSHA3Context& ctx) {
  Pad(ctx, 0x06);
  ByteArray r(size_t(ctx.Size));
  Squeeze(ctx, r.data(), r.size());
  std::memset(ctx.A, 0, sizeof ctx.A);
  ctx.Buffered = 0;
  return r;
}

ByteArray SHAKEFinalize(TSHA3Context& ctx, uint32_t length) {
  Pad(ctx, 0x1F);
  std::fill(ctx.Buffer.begin(), ctx.Buffer.end(), 0);
  ByteArray r(length);
  size_t done = 0;
  while (done < length) {
    size_t n = std::min<size_t>(length - done, size_t(ctx.Rate));
    Squeeze(ctx, r.data() + done, n);
    done += n;
    if (done < length) KeccakF1600(ctx.A);
  }
  std::memset(ctx.A, 0, sizeof ctx.A);
  ctx.Buffered = 0;
  return r;
}

ByteArray HashSHA3(const void* data, uint32_t length, int32_t size) {
  TSHA3Context ctx;
  SHA3Initialize(ctx, size);
  SHA3Update(ctx, data, length);
  return SHA3Finalize(ctx);
}

}  // namespace ovik
