/*
 * Computes RIPEMD-160 digests. Update fills a 64-byte buffer and compresses it each time it is
 * full; Finalize appends the padding and the bit length and writes the five state words in
 * little-endian order. The compression runs two separate lines over the same block and joins them
 * at the end. Initialize must come first, and again after Finalize, which leaves the context
 * changed.
 */
#include "crypto/hash/ripemd.h"

#include <cstring>

#include "rtl/bytes.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

// RL and RR name the message word for each step of the left and right line, SL and SR the
// rotation; KL and KR hold one constant per group of 16 steps.
const uint8_t RL[80] = {0, 1, 2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                        10, 6, 15, 3,  12, 0,  9,  5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                        2,  7, 0,  6,  13, 11, 5,  12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                        14, 5, 6,  2,  4,  0,  5,  9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
const uint8_t RR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                        0,  13, 5,  10, 14, 15, 8,  12, 4, 9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                        11, 8,  12, 2,  10, 0,  4,  13, 8, 6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                        9,  7,  10, 14, 12, 15, 10, 4,  1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
const uint8_t SL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                        11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                        14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                        8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
const uint8_t SR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                        12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                        12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                        12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
const uint32_t KL[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xA953FD4Eu};
const uint32_t KR[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u, 0x00000000u};

using crypto_local::Rol;
// j is the function group, 0 to 4. The left line goes through the groups upwards, the right line
// downwards.
inline uint32_t F(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

void Compress(uint32_t h[5], const uint8_t* p) noexcept {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
  uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
  uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
  for (int j = 0; j < 80; ++j) {
    int r = j / 16;
    // t is formed from the old registers before they shift along. At j = 20, r is 1, so the left
    // line uses function 1 and the right line function 3.
    uint32_t t = Rol(al + F(r, bl, cl, dl) + x[RL[j]] + KL[r], SL[j]) + el;
    al = el; el = dl; dl = Rol(cl, 10); cl = bl; bl = t;
    t = Rol(ar + F(4 - r, br, cr, dr) + x[RR[j]] + KR[r], SR[j]) + er;
    ar = er; er = dr; dr = Rol(cr, 10); cr = br; br = t;
  }
  // Each new word joins one old state word with one register from either line. The new h[0] waits
  // in t because the old one is still needed for h[4].
  uint32_t t = h[1] + cl + dr;
  h[1] = h[2] + dl + er;
  h[2] = h[3] + el + ar;
  h[3] = h[4] + al + br;
  h[4] = h[0] + bl + cr;
  h[0] = t;
}

// Keeps a 64-bit byte count in two halves. A sum that wrapped is smaller than the old value:
// 0xFFFFFFC0 + 64 gives 0 and carries 1 into CountHi.
void AddCount(TRIPEMD160Context& ctx, uint32_t n) {
  uint32_t lo = ctx.CountLo + n;
  if (lo < ctx.CountLo) ++ctx.CountHi;
  ctx.CountLo = lo;
}

}  // namespace

void RIPEMD160Initialize(TRIPEMD160Context& ctx) noexcept {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.State[0] = 0x67452301u;
  ctx.State[1] = 0xEFCDAB89u;
  ctx.State[2] = 0x98BADCFEu;
  ctx.State[3] = 0x10325476u;
  ctx.State[4] = 0xC3D2E1F0u;
}

void RIPEMD160Update(TRIPEMD160Context& ctx, const void* data, uint32_t length) noexcept {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (ctx.Buffered + length >= 64) {
    uint32_t take = 64 - ctx.Buffered;
    std::memcpy(ctx.Buffer + ctx.Buffered, p, take);
    Compress(ctx.State, ctx.Buffer);
    AddCount(ctx, 64);
    ctx.Buffered = 0;
    p += take;
    length -= take;
  }
  if (length) std::memcpy(ctx.Buffer + ctx.Buffered, p, length);
  ctx.Buffered += length;
}

TMessageDigest160 RIPEMD160Finalize(TRIPEMD160Context& ctx) noexcept {
  // Update counts only compressed blocks, so the buffered tail is added here, before the length is
  // written.
  AddCount(ctx, ctx.Buffered);
  uint32_t b = ctx.Buffered;
  std::memset(ctx.Buffer + b, 0, 64 - b);
  ctx.Buffer[b] = 0x80;
  // The length needs bytes 56 to 63. With b = 55 the marker still fits in front of it; from 56 on,
  // the length goes into a further block.
  if (b >= 56) {
    Compress(ctx.State, ctx.Buffer);
    std::memset(ctx.Buffer, 0, 64);
  }
  StoreLE32(ctx.Buffer + 56, ctx.CountLo << 3);
  // Turning bytes into bits shifts by 3, and the top three bits of CountLo move into the high
  // word.
  StoreLE32(ctx.Buffer + 60, (ctx.CountLo >> 29) | (ctx.CountHi << 3));
  Compress(ctx.State, ctx.Buffer);
  TMessageDigest160 r;
  for (int i = 0; i < 5; ++i) StoreLE32(r.data() + 4 * i, ctx.State[i]);
  return r;
}

TMessageDigest160 HashRIPEMD160(const void* data, uint32_t length) noexcept {
  TRIPEMD160Context ctx;
  RIPEMD160Initialize(ctx);
  RIPEMD160Update(ctx, data, length);
  return RIPEMD160Finalize(ctx);
}

}  // namespace ovik
