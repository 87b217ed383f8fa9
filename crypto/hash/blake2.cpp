/*
 * Computes BLAKE2s and BLAKE2b from one templated engine, instantiated with 32-bit and 64-bit
 * words. Init mixes the output and key sizes into the chaining state, Update compresses whole
 * blocks but holds the last one back, and Final compresses that one with the final flag and cuts
 * the state to the requested length. All state lives in the caller's context, which must be
 * initialized first and again after each Final.
 */
#include "crypto/hash/blake2.h"

#include <cstring>

#include "rtl/exceptions.h"

namespace ovik {

namespace {

// Message word order, one row per round. BLAKE2b runs 12 rounds, so the first two rows are
// repeated at the end; BLAKE2s stops after 10. Rows are indexed by round without wrapping, so the
// table needs at least R of them.
const uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

const uint32_t kIV32[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
const uint64_t kIV64[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                           0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                           0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// W must be unsigned and n strictly between 0 and the word width, because a shift by the full
// width is undefined.
template <class W>
inline W Ror(W x, int n) { return (x >> n) | (x << (sizeof(W) * 8 - n)); }

// One compression; R rounds, G rotations r1..r4.
template <class W, int R, int R1, int R2, int R3, int R4>
void Compress(W h[8], const W t[2], const uint8_t* block, bool last) {
  W m[16], v[16];
  for (int i = 0; i < 16; ++i) {
    if constexpr (sizeof(W) == 4) m[i] = LoadLE32(block + 4 * i);
    else m[i] = LoadLE64(block + 8 * i);
  }
  const W* iv;
  if constexpr (sizeof(W) == 4) iv = reinterpret_cast<const W*>(kIV32);
  else iv = reinterpret_cast<const W*>(kIV64);
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = iv[i];
  }
  // The counter makes equal blocks at different positions compress differently, so it must already
  // include the current block.
  v[12] ^= t[0];
  v[13] ^= t[1];
  if (last) v[14] = ~v[14];
  auto g = [&](int a, int b, int c, int d, W x, W y) {
    v[a] = v[a] + v[b] + x; v[d] = Ror<W>(v[d] ^ v[a], R1);
    v[c] = v[c] + v[d];     v[b] = Ror<W>(v[b] ^ v[c], R2);
    v[a] = v[a] + v[b] + y; v[d] = Ror<W>(v[d] ^ v[a], R3);
    v[c] = v[c] + v[d];     v[b] = Ror<W>(v[b] ^ v[c], R4);
  };
  for (int r = 0; r < R; ++r) {
    const uint8_t* s = kSigma[r];
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    // The first four calls mix the columns of the 4x4 state, these four its diagonals, which
    // spreads each column's changes to the others.
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

template <class Ctx, class W, size_t B, int R, int R1, int R2, int R3, int R4>
struct Engine {
  // Both sizes are checked before ctx is touched, so a throw leaves it as it was. One limit serves
  // for both because the largest key and digest are equally long.
  static void Init(Ctx& ctx, uint32_t outLen, ByteSpan key, const W* iv, uint32_t maxOut) {
    if (outLen < 1 || outLen > maxOut) throw EArgumentError("Invalid BLAKE2 output size");
    if (key.size() > maxOut) throw EArgumentError("Invalid BLAKE2 key size");
    std::memset(&ctx, 0, sizeof ctx);
    for (int i = 0; i < 8; ++i) ctx.H[i] = iv[i];
    // With a 16-byte key and 32-byte output the mask is 0x01011020, so digests of different length
    // or key size are unrelated, not prefixes of each other.
    ctx.H[0] ^= W(0x01010000u | (uint32_t(key.size()) << 8) | outLen);
    ctx.OutLen = outLen;
    if (!key.empty()) {
      std::memcpy(ctx.Buffer, key.data(), key.size());
      ctx.Buffered = B;  // the key block, zero-padded, is the first block
    }
  }
  static void Count(Ctx& ctx, W n) {
    ctx.T[0] += n;
    // A sum smaller than the addend has wrapped: 0xFFFFFFC0 + 64 gives 0 in 32 bits, so the high
    // word takes the carry.
    if (ctx.T[0] < n) ++ctx.T[1];
  }
  static void Update(Ctx& ctx, const uint8_t* p, size_t n) {
    while (n) {
      // A full buffer is compressed only once more data follows, since the
      // final block must be flagged.
      if (ctx.Buffered == B) {
        Count(ctx, W(B));
        Compress<W, R, R1, R2, R3, R4>(ctx.H, ctx.T, ctx.Buffer, false);
        ctx.Buffered = 0;
      }
      // Strictly greater, so a full last block stays buffered: with 64-byte blocks, 128 bytes
      // compress one block and keep 64.
      while (ctx.Buffered == 0 && n > B) {
        Count(ctx, W(B));
        Compress<W, R, R1, R2, R3, R4>(ctx.H, ctx.T, p, false);
        p += B;
        n -= B;
      }
      size_t take = std::min(n, B - ctx.Buffered);
      std::memcpy(ctx.Buffer + ctx.Buffered, p, take);
      ctx.Buffered += uint32_t(take);
      p += take;
      n -= take;
    }
  }
  static ByteArray Final(Ctx& ctx) {
    // Counts only real bytes, not the zero padding added next; an unkeyed empty message is one
    // zero block with count 0.
    Count(ctx, W(ctx.Buffered));
    std::memset(ctx.Buffer + ctx.Buffered, 0, B - ctx.Buffered);
    Compress<W, R, R1, R2, R3, R4>(ctx.H, ctx.T, ctx.Buffer, true);
    uint8_t full[64];
    for (int i = 0; i < 8; ++i) {
      if constexpr (sizeof(W) == 4) StoreLE32(full + 4 * i, uint32_t(ctx.H[i]));
      else StoreLE64(full + 8 * i, uint64_t(ctx.H[i]));
    }
    // BLAKE2s fills just the first 32 bytes of full, and its OutLen limit of 32 keeps the copy
    // inside them.
    return ByteArray(full, full + ctx.OutLen);
  }
};

using S = Engine<TBlake2SContext, uint32_t, 64, 10, 16, 12, 8, 7>;
using Bb = Engine<TBlake2BContext, uint64_t, 128, 12, 32, 24, 16, 63>;

}  // namespace

void Blake2SInitialize(TBlake2SContext& ctx, uint32_t outLen, ByteSpan key) { S::Init(ctx, outLen, key, kIV32, 32); }
void Blake2SUpdate(TBlake2SContext& ctx, const void* data, uint32_t length) noexcept {
  S::Update(ctx, static_cast<const uint8_t*>(data), length);
}
ByteArray Blake2SFinalize(TBlake2SContext& ctx) { return S::Final(ctx); }

void Blake2BInitialize(TBlake2BContext& ctx, uint32_t outLen, ByteSpan key) { Bb::Init(ctx, outLen, key, kIV64, 64); }
void Blake2BUpdate(TBlake2BContext& ctx, const void* data, uint32_t length) noexcept {
  Bb::Update(ctx, static_cast<const uint8_t*>(data), length);
}
ByteArray Blake2BFinalize(TBlake2BContext& ctx) { return Bb::Final(ctx); }

}  // namespace ovik
