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

// The permutation written out on 25 lane variables (theta, rho and pi,
// chi, iota per round), so that the lanes can live in registers. Built
// twice: for any processor, and with BMI, whose and-not makes chi two
// instructions a lane.
__attribute__((always_inline)) inline void Permute(uint64_t st[25]) {
  uint64_t a0 = st[0], a1 = st[1], a2 = st[2], a3 = st[3], a4 = st[4], a5 = st[5], a6 = st[6], a7 = st[7], a8 = st[8], a9 = st[9], a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13], a14 = st[14], a15 = st[15], a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19], a20 = st[20], a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];
  for (int round = 0; round < 24; ++round) {
    const uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
    const uint64_t c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
    const uint64_t c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
    const uint64_t c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
    const uint64_t c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
    const uint64_t d0 = c4 ^ Rol(c1, 1);
    const uint64_t d1 = c0 ^ Rol(c2, 1);
    const uint64_t d2 = c1 ^ Rol(c3, 1);
    const uint64_t d3 = c2 ^ Rol(c4, 1);
    const uint64_t d4 = c3 ^ Rol(c0, 1);
    const uint64_t b0 = Rol(a0 ^ d0, 0);
    const uint64_t b10 = Rol(a1 ^ d1, 1);
    const uint64_t b20 = Rol(a2 ^ d2, 62);
    const uint64_t b5 = Rol(a3 ^ d3, 28);
    const uint64_t b15 = Rol(a4 ^ d4, 27);
    const uint64_t b16 = Rol(a5 ^ d0, 36);
    const uint64_t b1 = Rol(a6 ^ d1, 44);
    const uint64_t b11 = Rol(a7 ^ d2, 6);
    const uint64_t b21 = Rol(a8 ^ d3, 55);
    const uint64_t b6 = Rol(a9 ^ d4, 20);
    const uint64_t b7 = Rol(a10 ^ d0, 3);
    const uint64_t b17 = Rol(a11 ^ d1, 10);
    const uint64_t b2 = Rol(a12 ^ d2, 43);
    const uint64_t b12 = Rol(a13 ^ d3, 25);
    const uint64_t b22 = Rol(a14 ^ d4, 39);
    const uint64_t b23 = Rol(a15 ^ d0, 41);
    const uint64_t b8 = Rol(a16 ^ d1, 45);
    const uint64_t b18 = Rol(a17 ^ d2, 15);
    const uint64_t b3 = Rol(a18 ^ d3, 21);
    const uint64_t b13 = Rol(a19 ^ d4, 8);
    const uint64_t b14 = Rol(a20 ^ d0, 18);
    const uint64_t b24 = Rol(a21 ^ d1, 2);
    const uint64_t b9 = Rol(a22 ^ d2, 61);
    const uint64_t b19 = Rol(a23 ^ d3, 56);
    const uint64_t b4 = Rol(a24 ^ d4, 14);
    a0 = b0 ^ (~b1 & b2);
    a1 = b1 ^ (~b2 & b3);
    a2 = b2 ^ (~b3 & b4);
    a3 = b3 ^ (~b4 & b0);
    a4 = b4 ^ (~b0 & b1);
    a5 = b5 ^ (~b6 & b7);
    a6 = b6 ^ (~b7 & b8);
    a7 = b7 ^ (~b8 & b9);
    a8 = b8 ^ (~b9 & b5);
    a9 = b9 ^ (~b5 & b6);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
    a0 ^= kRC[round];
  }
  st[0] = a0;
  st[1] = a1;
  st[2] = a2;
  st[3] = a3;
  st[4] = a4;
  st[5] = a5;
  st[6] = a6;
  st[7] = a7;
  st[8] = a8;
  st[9] = a9;
  st[10] = a10;
  st[11] = a11;
  st[12] = a12;
  st[13] = a13;
  st[14] = a14;
  st[15] = a15;
  st[16] = a16;
  st[17] = a17;
  st[18] = a18;
  st[19] = a19;
  st[20] = a20;
  st[21] = a21;
  st[22] = a22;
  st[23] = a23;
  st[24] = a24;
}

#if defined(__x86_64__)
__attribute__((target("bmi"))) void PermuteBmi(uint64_t st[25]) { Permute(st); }
#endif

}  // namespace

void KeccakF1600(uint64_t st[25]) noexcept {
#if defined(__x86_64__)
  if (CpuHas(cfBMI1)) return PermuteBmi(st);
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
