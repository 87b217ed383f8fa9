/*
 * Computes SHA-1 digests, either by streaming through a context or in one call. Initialize loads
 * the start state, Update passes input through the context's 64-byte buffer and compresses whole
 * blocks into State, and Finalize pads the remainder and writes State out big-endian. Compression
 * goes to the SHA-extension kernel when its check allows it, and otherwise to the portable rounds
 * here.
 */
#include "crypto/hash/sha1.h"

#include <cstring>

#include "crypto/hash/block_buffer.h"
#include "rtl/cpu.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace hash_internal {
void SHA1CompressShaNi(uint32_t state[5], const uint8_t* blocks, size_t count) noexcept;
bool ShaNiUsable() noexcept;
}  // namespace hash_internal

namespace {

using crypto_local::Rol;

// The caller supplies w, and all 80 words are rewritten on each call, so nothing in it carries
// over between blocks.
void Compress(uint32_t s[5], uint32_t w[80], const uint8_t* block) noexcept {
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
// The order matters: t needs the old a and e, and c must take the rotated b before b is
// overwritten.
#define OVIK_SHA1_STEP(f, k, i)                         \
  {                                                     \
    uint32_t t = Rol(a, 5) + (f) + e + (k) + w[i];      \
    e = d; d = c; c = Rol(b, 30); b = a; a = t;         \
  }
  for (int i = 0; i < 20; ++i) OVIK_SHA1_STEP((b & c) | (~b & d), 0x5A827999u, i)
  for (int i = 20; i < 40; ++i) OVIK_SHA1_STEP(b ^ c ^ d, 0x6ED9EBA1u, i)
  for (int i = 40; i < 60; ++i) OVIK_SHA1_STEP((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, i)
  for (int i = 60; i < 80; ++i) OVIK_SHA1_STEP(b ^ c ^ d, 0xCA62C1D6u, i)
#undef OVIK_SHA1_STEP
  s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e;
}

// The portable path uses ctx.Work as its schedule; the kernel path leaves that field untouched.
void CompressCtx(TSHA1Context& ctx, const uint8_t* p, size_t n) noexcept {
  if (hash_internal::ShaNiUsable()) {
    hash_internal::SHA1CompressShaNi(ctx.State, p, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) Compress(ctx.State, ctx.Work, p + 64 * i);
}

}  // namespace

void SHA1CompressBlocks(uint32_t state[5], const uint8_t* blocks, size_t count) noexcept {
  if (hash_internal::ShaNiUsable()) {
    hash_internal::SHA1CompressShaNi(state, blocks, count);
    return;
  }
  uint32_t w[80];
  for (size_t i = 0; i < count; ++i) Compress(state, w, blocks + 64 * i);
}

void SHA1Initialize(TSHA1Context& ctx) noexcept {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.State[0] = 0x67452301u;
  ctx.State[1] = 0xEFCDAB89u;
  ctx.State[2] = 0x98BADCFEu;
  ctx.State[3] = 0x10325476u;
  ctx.State[4] = 0xC3D2E1F0u;
}

void SHA1Update(TSHA1Context& ctx, const void* data, uint32_t length) noexcept {
  hash_internal::BufferedUpdate<64>(ctx, data, length,
                                    [&](const uint8_t* p, size_t n) { CompressCtx(ctx, p, n); });
}

TMessageDigest160 SHA1Finalize(TSHA1Context& ctx) noexcept {
  uint8_t scratch[128];
  // The closing bytes are built in scratch, which has room for two blocks in case the padding does
  // not fit in one.
  size_t blocks = hash_internal::Pad64(ctx.Buffer, ctx.Buffered, ctx.Total, true, scratch);
  CompressCtx(ctx, scratch, blocks);
  TMessageDigest160 r;
  for (int i = 0; i < 5; ++i) StoreBE32(r.data() + 4 * i, ctx.State[i]);
  return r;
}

TMessageDigest160 HashSHA1(const void* data, uint32_t length) noexcept {
  TSHA1Context ctx;
  SHA1Initialize(ctx);
  SHA1Update(ctx, data, length);
  return SHA1Finalize(ctx);
}

TMessageDigest160 HashSHA1Bytes(ByteSpan data) noexcept {
  TSHA1Context ctx;
  SHA1Initialize(ctx);
  size_t done = 0;
  while (done < data.size()) {
    // Update takes a 32-bit length, so larger spans go in pieces of at most 2^31 bytes. Empty data
    // skips the loop and yields the digest of the empty message.
    uint32_t n = uint32_t(std::min<size_t>(data.size() - done, 0x80000000u));
    SHA1Update(ctx, data.data() + done, n);
    done += n;
  }
  return SHA1Finalize(ctx);
}

}  // namespace ovik
