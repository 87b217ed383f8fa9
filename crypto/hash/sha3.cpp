#include "crypto/hash/sha3.h"

#include <array>
#include <cstring>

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

constexpr std::array<int, 25> MakeRotations() {
  std::array<int, 25> r{};
  int x = 1, y = 0;
  for (int t = 0; t < 24; ++t) {
    r[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    int nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  return r;
}
constexpr auto kRot = MakeRotations();

constexpr std::array<int, 25> MakePi() {  // destination of lane x + 5y
  std::array<int, 25> p{};
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) p[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
  return p;
}
constexpr auto kPi = MakePi();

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

}  // namespace

void KeccakF1600(uint64_t a[25]) noexcept {
  uint64_t b[25], c[5], d[5];
  for (int round = 0; round < 24; ++round) {
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ Rol(c[(x + 1) % 5], 1);
    for (int i = 0; i < 25; ++i) b[kPi[i]] = Rol(a[i] ^ d[i % 5], kRot[i]);
    for (int y = 0; y < 25; y += 5) {
      for (int x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    }
    a[0] ^= kRC[round];
  }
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
