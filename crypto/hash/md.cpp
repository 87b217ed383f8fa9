/*
 * Computes MD5 and MD2 digests, streamed through a context or, for MD5, also in one call. Update
 * hands its input to a shared buffering helper together with a lambda that compresses whole
 * blocks; Finalize adds the padding and writes out the digest. MD5 folds 64-byte blocks into four
 * state words, MD2 folds 16-byte blocks into X and keeps a separate checksum that is hashed last.
 * A context goes through Initialize, then the Updates, then one Finalize, which changes the state
 * it reads.
 */
#include "crypto/hash/md.h"

#include <cstring>

#include "crypto/hash/block_buffer.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

using crypto_local::Rol;

void MD5Compress(uint32_t s[4], const uint8_t* p) noexcept {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
// Equals (x & y) | (~x & z) with one operation fewer: where a bit of x is 1 the inner XOR turns z
// into y, where it is 0 z remains.
#define OVIK_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same kind of choice with z as the selector: x where z is 1, y where it is 0.
#define OVIK_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define OVIK_H(x, y, z) ((x) ^ (y) ^ (z))
#define OVIK_I(x, y, z) ((y) ^ ((x) | ~(z)))
// A step overwrites only its first argument, so the calls rotate the names a, d, c, b instead of
// moving values. k picks the message word, s is the rotation and t the additive constant.
#define OVIK_STEP(f, a, b, c, d, k, s, t) a = b + Rol(a + f(b, c, d) + x[k] + t, s)
  OVIK_STEP(OVIK_F, a, b, c, d, 0, 7, 0xd76aa478); OVIK_STEP(OVIK_F, d, a, b, c, 1, 12, 0xe8c7b756);
  OVIK_STEP(OVIK_F, c, d, a, b, 2, 17, 0x242070db); OVIK_STEP(OVIK_F, b, c, d, a, 3, 22, 0xc1bdceee);
  OVIK_STEP(OVIK_F, a, b, c, d, 4, 7, 0xf57c0faf); OVIK_STEP(OVIK_F, d, a, b, c, 5, 12, 0x4787c62a);
  OVIK_STEP(OVIK_F, c, d, a, b, 6, 17, 0xa8304613); OVIK_STEP(OVIK_F, b, c, d, a, 7, 22, 0xfd469501);
  OVIK_STEP(OVIK_F, a, b, c, d, 8, 7, 0x698098d8); OVIK_STEP(OVIK_F, d, a, b, c, 9, 12, 0x8b44f7af);
  OVIK_STEP(OVIK_F, c, d, a, b, 10, 17, 0xffff5bb1); OVIK_STEP(OVIK_F, b, c, d, a, 11, 22, 0x895cd7be);
  OVIK_STEP(OVIK_F, a, b, c, d, 12, 7, 0x6b901122); OVIK_STEP(OVIK_F, d, a, b, c, 13, 12, 0xfd987193);
  OVIK_STEP(OVIK_F, c, d, a, b, 14, 17, 0xa679438e); OVIK_STEP(OVIK_F, b, c, d, a, 15, 22, 0x49b40821);
  // Round two reads word (5i + 1) mod 16: 1, 6, 11, 0, 5 and so on.
  OVIK_STEP(OVIK_G, a, b, c, d, 1, 5, 0xf61e2562); OVIK_STEP(OVIK_G, d, a, b, c, 6, 9, 0xc040b340);
  OVIK_STEP(OVIK_G, c, d, a, b, 11, 14, 0x265e5a51); OVIK_STEP(OVIK_G, b, c, d, a, 0, 20, 0xe9b6c7aa);
  OVIK_STEP(OVIK_G, a, b, c, d, 5, 5, 0xd62f105d); OVIK_STEP(OVIK_G, d, a, b, c, 10, 9, 0x02441453);
  OVIK_STEP(OVIK_G, c, d, a, b, 15, 14, 0xd8a1e681); OVIK_STEP(OVIK_G, b, c, d, a, 4, 20, 0xe7d3fbc8);
  OVIK_STEP(OVIK_G, a, b, c, d, 9, 5, 0x21e1cde6); OVIK_STEP(OVIK_G, d, a, b, c, 14, 9, 0xc33707d6);
  OVIK_STEP(OVIK_G, c, d, a, b, 3, 14, 0xf4d50d87); OVIK_STEP(OVIK_G, b, c, d, a, 8, 20, 0x455a14ed);
  OVIK_STEP(OVIK_G, a, b, c, d, 13, 5, 0xa9e3e905); OVIK_STEP(OVIK_G, d, a, b, c, 2, 9, 0xfcefa3f8);
  OVIK_STEP(OVIK_G, c, d, a, b, 7, 14, 0x676f02d9); OVIK_STEP(OVIK_G, b, c, d, a, 12, 20, 0x8d2a4c8a);
  // Round three reads word (3i + 5) mod 16: 5, 8, 11, 14, 1.
  OVIK_STEP(OVIK_H, a, b, c, d, 5, 4, 0xfffa3942); OVIK_STEP(OVIK_H, d, a, b, c, 8, 11, 0x8771f681);
  OVIK_STEP(OVIK_H, c, d, a, b, 11, 16, 0x6d9d6122); OVIK_STEP(OVIK_H, b, c, d, a, 14, 23, 0xfde5380c);
  OVIK_STEP(OVIK_H, a, b, c, d, 1, 4, 0xa4beea44); OVIK_STEP(OVIK_H, d, a, b, c, 4, 11, 0x4bdecfa9);
  OVIK_STEP(OVIK_H, c, d, a, b, 7, 16, 0xf6bb4b60); OVIK_STEP(OVIK_H, b, c, d, a, 10, 23, 0xbebfbc70);
  OVIK_STEP(OVIK_H, a, b, c, d, 13, 4, 0x289b7ec6); OVIK_STEP(OVIK_H, d, a, b, c, 0, 11, 0xeaa127fa);
  OVIK_STEP(OVIK_H, c, d, a, b, 3, 16, 0xd4ef3085); OVIK_STEP(OVIK_H, b, c, d, a, 6, 23, 0x04881d05);
  OVIK_STEP(OVIK_H, a, b, c, d, 9, 4, 0xd9d4d039); OVIK_STEP(OVIK_H, d, a, b, c, 12, 11, 0xe6db99e5);
  OVIK_STEP(OVIK_H, c, d, a, b, 15, 16, 0x1fa27cf8); OVIK_STEP(OVIK_H, b, c, d, a, 2, 23, 0xc4ac5665);
  // Round four reads word 7i mod 16: 0, 7, 14, 5, 12.
  OVIK_STEP(OVIK_I, a, b, c, d, 0, 6, 0xf4292244); OVIK_STEP(OVIK_I, d, a, b, c, 7, 10, 0x432aff97);
  OVIK_STEP(OVIK_I, c, d, a, b, 14, 15, 0xab9423a7); OVIK_STEP(OVIK_I, b, c, d, a, 5, 21, 0xfc93a039);
  OVIK_STEP(OVIK_I, a, b, c, d, 12, 6, 0x655b59c3); OVIK_STEP(OVIK_I, d, a, b, c, 3, 10, 0x8f0ccc92);
  OVIK_STEP(OVIK_I, c, d, a, b, 10, 15, 0xffeff47d); OVIK_STEP(OVIK_I, b, c, d, a, 1, 21, 0x85845dd1);
  OVIK_STEP(OVIK_I, a, b, c, d, 8, 6, 0x6fa87e4f); OVIK_STEP(OVIK_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
  OVIK_STEP(OVIK_I, c, d, a, b, 6, 15, 0xa3014314); OVIK_STEP(OVIK_I, b, c, d, a, 13, 21, 0x4e0811a1);
  OVIK_STEP(OVIK_I, a, b, c, d, 4, 6, 0xf7537e82); OVIK_STEP(OVIK_I, d, a, b, c, 11, 10, 0xbd3af235);
  OVIK_STEP(OVIK_I, c, d, a, b, 2, 15, 0x2ad7d2bb); OVIK_STEP(OVIK_I, b, c, d, a, 9, 21, 0xeb86d391);
#undef OVIK_STEP
#undef OVIK_F
#undef OVIK_G
#undef OVIK_H
#undef OVIK_I
  // Without adding the old state, the 64 steps could be run backwards from the result.
  s[0] += a; s[1] += b; s[2] += c; s[3] += d;
}

void MD5Blocks(uint32_t s[4], const uint8_t* p, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) MD5Compress(s, p + 64 * i);
}

// RFC 1319's substitution, from the digits of pi.
const uint8_t kPi[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};

// Mixes one block into X through a 48-byte work area made of the state, the block and their XOR,
// then brings the checksum up to date. Only the first 16 bytes of the work area are kept.
void MD2Compress(TMD2Context& ctx, const uint8_t* block) noexcept {
  uint8_t x[48];
  for (int i = 0; i < 16; ++i) {
    x[i] = ctx.X[i];
    x[16 + i] = block[i];
    x[32 + i] = uint8_t(ctx.X[i] ^ block[i]);
  }
  unsigned t = 0;
  for (unsigned pass = 0; pass < 18; ++pass) {
    // t links each byte to the one before it and carries over between passes, so the bytes must be
    // handled in order. It stays within 0 to 255, the index range of kPi.
    for (int k = 0; k < 48; ++k) t = x[k] ^= kPi[t];
    t = (t + pass) & 0xFF;
  }
  std::memcpy(ctx.X, x, 16);
  uint8_t l = ctx.Checksum[15];
  // l is the checksum byte just written; for the first byte it is byte 15 left by the previous
  // block.
  for (int i = 0; i < 16; ++i) l = ctx.Checksum[i] ^= kPi[block[i] ^ l];
}

}  // namespace

void MD5Initialize(TMD5Context& ctx) noexcept {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.State[0] = 0x67452301u;
  ctx.State[1] = 0xefcdab89u;
  ctx.State[2] = 0x98badcfeu;
  ctx.State[3] = 0x10325476u;
}

void MD5Update(TMD5Context& ctx, const void* data, uint32_t length) noexcept {
  hash_internal::BufferedUpdate<64>(ctx, data, length,
                                    [&](const uint8_t* p, size_t n) { MD5Blocks(ctx.State, p, n); });
}

TMessageDigest128 MD5Finalize(TMD5Context& ctx) noexcept {
  // Room for two blocks: the 0x80 byte and the 8-byte length need 9 bytes, so 55 buffered bytes
  // just fit one block (55 + 1 + 8 = 64), while 56 spill into a second.
  uint8_t scratch[128];
  size_t blocks = hash_internal::Pad64(ctx.Buffer, ctx.Buffered, ctx.Total, false, scratch);
  MD5Blocks(ctx.State, scratch, blocks);
  TMessageDigest128 r;
  for (int i = 0; i < 4; ++i) StoreLE32(r.data() + 4 * i, ctx.State[i]);
  return r;
}

TMessageDigest128 HashMD5(const void* data, uint32_t length) noexcept {
  uint32_t s[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Whole blocks are compressed straight from the caller's memory and only the tail goes through
  // scratch: 150 bytes give two blocks and a 22-byte tail.
  size_t whole = length / 64;
  MD5Blocks(s, p, whole);
  uint8_t scratch[128];
  size_t blocks = hash_internal::Pad64(p + whole * 64, length % 64, length, false, scratch);
  MD5Blocks(s, scratch, blocks);
  TMessageDigest128 r;
  for (int i = 0; i < 4; ++i) StoreLE32(r.data() + 4 * i, s[i]);
  return r;
}

TMessageDigest128 HashMD5Bytes(ByteSpan data) noexcept {
  TMD5Context ctx;
  MD5Initialize(ctx);
  size_t done = 0;
  while (done < data.size()) {
    // MD5Update takes a 32-bit length, so a larger span goes in pieces of at most 2 GiB. An empty
    // span skips the loop and gives the digest of the empty message.
    uint32_t n = uint32_t(std::min<size_t>(data.size() - done, 0x80000000u));
    MD5Update(ctx, data.data() + done, n);
    done += n;
  }
  return MD5Finalize(ctx);
}

void MD2Initialize(TMD2Context& ctx) noexcept { std::memset(&ctx, 0, sizeof ctx); }

void MD2Update(TMD2Context& ctx, const void* data, uint32_t length) noexcept {
  hash_internal::BufferedUpdate<16>(ctx, data, length, [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) MD2Compress(ctx, p + 16 * i);
  });
}

TMessageDigest128 MD2Finalize(TMD2Context& ctx) noexcept {
  uint8_t pad[16];
  // Each padding byte holds the padding length: 5 buffered bytes get 11 bytes of value 11, and an
  // empty buffer gets a whole block of 16s.
  uint32_t n = 16 - ctx.Buffered;
  std::memset(pad, int(n), n);
  MD2Update(ctx, pad, n);
  uint8_t sum[16];
  // Copied after the padding, which counts in the checksum, and before the last update, because
  // compressing the checksum block rewrites ctx.Checksum.
  std::memcpy(sum, ctx.Checksum, 16);
  MD2Update(ctx, sum, 16);
  TMessageDigest128 r;
  std::memcpy(r.data(), ctx.X, 16);
  return r;
}

}  // namespace ovik
