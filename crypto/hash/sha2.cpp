/*
 * Computes the six SHA-2 digests with two engines, a 32-bit one over 64-byte blocks and a 64-bit
 * one over 128-byte blocks. A caller initialises a context with its variant's start state, feeds
 * it through an update and then finalises it. Variants on the same engine differ in start state
 * and in how much of the final state they return. Updates hand whole blocks to a compression
 * function, and finalising sends the padded tail through the same function. The Fast templates
 * choose a processor kernel at run time, while the plain ones stay on the portable rounds.
 */
#include "crypto/hash/sha2.h"

#include <cstring>

#include "crypto/hash/block_buffer.h"
#include "rtl/cpu.h"

namespace ovik {

namespace hash_internal {
// The kernels share one shape, updating state in place over count whole blocks, so the dispatchers
// can swap them freely. They use instructions that a processor may lack, so call one only after
// its matching check below has returned true.
void SHA256CompressShaNi(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA256CompressSsse3(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA256CompressAvx2(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA512CompressAvx2(uint64_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA512CompressAvx2Amd(uint64_t state[8], const uint8_t* blocks, size_t count) noexcept;
void SHA512CompressAvx512(uint64_t state[8], const uint8_t* blocks, size_t count) noexcept;
bool Sha256VectorUsable() noexcept;
bool Sha256Avx2Usable() noexcept;
bool ShaNiUsable() noexcept;
bool Sha512VectorUsable() noexcept;
bool Sha512Avx512Usable() noexcept;
}  // namespace hash_internal

namespace {

// Indexed by round number, one entry for each of the 64 rounds, so the order of the entries
// matters as much as their values.
const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The 64-bit engine runs 80 rounds, hence 80 entries, again indexed by round.
const uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// n must lie between 1 and 31 here, and between 1 and 63 in the 64-bit form: with n = 0 the left
// shift would equal the word width, which is undefined in C++. The callers pass fixed amounts
// within those ranges.
inline uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Folds one 64-byte block into s. The sums rely on unsigned arithmetic wrapping modulo 2^32, so
// the words must stay uint32_t.
void Compress256(uint32_t s[8], const uint8_t* p) noexcept {
  uint32_t w[64];
  // Message words are big-endian whatever the host's byte order: the bytes 61 62 63 80 load as
  // 0x61626380.
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
  // Each new word draws on words 2, 7, 15 and 16 places back, so the schedule has to be filled in
  // ascending order. For example, w[16] comes from w[14], w[9], w[1] and w[0].
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Ror32(w[i - 15], 7) ^ Ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Ror32(w[i - 2], 17) ^ Ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
// One round that writes just two of the eight variables, d and h. Instead of shifting every value
// along by one name, the next round is called with the names rotated. The term g ^ (e & (f ^ g))
// takes the bit of f where e is 1 and the bit of g where e is 0; (a & b) | (c & (a | b)) is the
// bitwise majority of a, b and c. t1 must be complete before h is overwritten, because it reads
// the old h.
#define OVIK_R256(a, b, c, d, e, f, g, h, i)                                        \
  {                                                                                 \
    uint32_t t1 = h + (Ror32(e, 6) ^ Ror32(e, 11) ^ Ror32(e, 25)) + (g ^ (e & (f ^ g))) + \
                  K256[i] + w[i];                                                   \
    uint32_t t2 = (Ror32(a, 2) ^ Ror32(a, 13) ^ Ror32(a, 22)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                        \
    h = t1 + t2;                                                                    \
  }
  // After eight rounds the rotated names are back in their starting positions, so the body can
  // repeat as it stands. Round i + 1 passes h as its first argument because round i has just
  // stored its new leading value there. Eight passes make the 64 rounds.
  for (int i = 0; i < 64; i += 8) {
    OVIK_R256(a, b, c, d, e, f, g, h, i)
    OVIK_R256(h, a, b, c, d, e, f, g, i + 1)
    OVIK_R256(g, h, a, b, c, d, e, f, i + 2)
    OVIK_R256(f, g, h, a, b, c, d, e, i + 3)
    OVIK_R256(e, f, g, h, a, b, c, d, i + 4)
    OVIK_R256(d, e, f, g, h, a, b, c, i + 5)
    OVIK_R256(c, d, e, f, g, h, a, b, i + 6)
    OVIK_R256(b, c, d, e, f, g, h, a, i + 7)
  }
#undef OVIK_R256
  // The working values are added to the previous state rather than replacing it. This chains the
  // blocks, so they must be compressed in message order.
  s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

// The same structure as Compress256 with 64-bit words, a 128-byte block, 80 rounds and its own
// rotation and shift amounts. The amounts are not interchangeable between the two engines.
void Compress512(uint64_t s[8], const uint8_t* p) noexcept {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE64(p + 8 * i);
  // The look-back distances match the 32-bit schedule, so the last word, w[79], comes from w[77],
  // w[72], w[64] and w[63].
  for (int i = 16; i < 80; ++i) {
    uint64_t s0 = Ror64(w[i - 15], 1) ^ Ror64(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = Ror64(w[i - 2], 19) ^ Ror64(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
// Like OVIK_R256, this updates d and h alone and leaves the shifting of roles to the argument
// order at the call.
#define OVIK_R512(a, b, c, d, e, f, g, h, i)                                            \
  {                                                                                     \
    uint64_t t1 = h + (Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41)) + (g ^ (e & (f ^ g))) + \
                  K512[i] + w[i];                                                       \
    uint64_t t2 = (Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                            \
    h = t1 + t2;                                                                        \
  }
  // Ten passes of eight rounds; the step has to stay a multiple of eight for the names to line up
  // again.
  for (int i = 0; i < 80; i += 8) {
    OVIK_R512(a, b, c, d, e, f, g, h, i)
    OVIK_R512(h, a, b, c, d, e, f, g, i + 1)
    OVIK_R512(g, h, a, b, c, d, e, f, i + 2)
    OVIK_R512(f, g, h, a, b, c, d, e, i + 3)
    OVIK_R512(e, f, g, h, a, b, c, d, i + 4)
    OVIK_R512(d, e, f, g, h, a, b, c, i + 5)
    OVIK_R512(c, d, e, f, g, h, a, b, i + 6)
    OVIK_R512(b, c, d, e, f, g, h, a, i + 7)
  }
#undef OVIK_R512
  s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

// Each variant has its own start state, which is why a SHA-224 digest is not simply the first 28
// bytes of the SHA-256 digest of the same message.
const uint32_t Init224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                             0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t Init256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint64_t Init384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                             0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                             0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const uint64_t Init512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
// These two run on the same 64-bit engine as SHA-512; with a different start state, their
// truncated results differ from a shortened SHA-512 digest.
const uint64_t Init512_224[8] = {0x8C3D37C819544DA2ULL, 0x73E1996689DCD4D6ULL, 0x1DFAB7AE32FF9C82ULL,
                                 0x679DD514582F9FCFULL, 0x0F6D2B697BD44DA8ULL, 0x77E36F7304C48942ULL,
                                 0x3F9D85A86A1D36C8ULL, 0x1112E6AD91D692A1ULL};
const uint64_t Init512_256[8] = {0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL,
                                 0x963877195940EABDULL, 0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL,
                                 0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL};

// Clearing the whole record sets Total and Buffered to zero, so a used context can be started
// again here. The iv must point to eight words, since the copy length comes from State. The
// overload is chosen by context type, and a table of the wrong word size does not compile.
void Init(TSHA256Context& ctx, const uint32_t* iv) noexcept {
  std::memset(&ctx, 0, sizeof ctx);
  std::memcpy(ctx.State, iv, sizeof ctx.State);
}
void Init(TSHA512Context& ctx, const uint64_t* iv) noexcept {
  std::memset(&ctx, 0, sizeof ctx);
  std::memcpy(ctx.State, iv, sizeof ctx.State);
}

// Fast is a compile-time constant, so each instantiation keeps to one compression route. The
// lambda receives a pointer and a count of blocks, not bytes, and changes nothing but ctx.State.
template <bool Fast>
void Update256(TSHA256Context& ctx, const void* data, uint32_t length) noexcept {
  hash_internal::BufferedUpdate<64>(ctx, data, length, [&](const uint8_t* p, size_t n) {
    if (Fast) SHA256CompressBlocksFast(ctx.State, p, n);
    else SHA256CompressBlocks(ctx.State, p, n);
  });
}

// The template argument 128 is the block size in bytes and has to agree with the size of
// TSHA512Context::Buffer and the stride in SHA512CompressBlocks.
template <bool Fast>
void Update512(TSHA512Context& ctx, const void* data, uint32_t length) noexcept {
  hash_internal::BufferedUpdate<128>(ctx, data, length, [&](const uint8_t* p, size_t n) {
    if (Fast) SHA512CompressBlocksFast(ctx.State, p, n);
    else SHA512CompressBlocks(ctx.State, p, n);
  });
}

// Pads and compresses; the digest is the first `words` state words.
template <bool Fast>
void Final256(TSHA256Context& ctx, uint8_t* out, int words) noexcept {
  // Two 64-byte blocks of room, because the marker byte and the length may not fit behind the
  // buffered bytes. The padded tail is built here, outside the context's buffer.
  uint8_t scratch[128];
  size_t blocks = hash_internal::Pad64(ctx.Buffer, ctx.Buffered, ctx.Total, true, scratch);
  if (Fast) SHA256CompressBlocksFast(ctx.State, scratch, blocks);
  else SHA256CompressBlocks(ctx.State, scratch, blocks);
  // Words go out big-endian. Seven words give the 28 bytes of SHA-224, leaving State[7] out, and
  // eight give the 32 bytes of SHA-256.
  for (int i = 0; i < words; ++i) StoreBE32(out + 4 * i, ctx.State[i]);
}

// The 128-bit length field's upper half stays zero: totals are 64-bit.
template <bool Fast>
void Final512(TSHA512Context& ctx, uint8_t* out, size_t bytes) noexcept {
  // The zero fill is needed: it provides the padding between the marker and the length, as well as
  // the upper half of the length field.
  uint8_t scratch[256] = {};
  std::memcpy(scratch, ctx.Buffer, ctx.Buffered);
  // Buffered is at most 127, so the marker falls within the first block even when that block is
  // otherwise full.
  scratch[ctx.Buffered] = 0x80;
  // The last 16 bytes of the final block, from offset 112, belong to the length. With 111 bytes
  // buffered the marker takes byte 111 and one block is enough; with 112 the marker would land in
  // the length field, so a second block is added.
  size_t blocks = ctx.Buffered < 112 ? 1 : 2;
  // The length is counted in bits and occupies the last eight bytes. A three-byte message stores
  // 24 at offsets 120 to 127 of its single block.
  StoreBE64(scratch + blocks * 128 - 8, ctx.Total * 8);
  if (Fast) SHA512CompressBlocksFast(ctx.State, scratch, blocks);
  else SHA512CompressBlocks(ctx.State, scratch, blocks);
  // The state is serialised in full before being cut, because a digest need not end on a word
  // boundary: the 28 bytes of SHA-512/224 are three words and the upper half of the fourth.
  uint8_t full[64];
  for (int i = 0; i < 8; ++i) StoreBE64(full + 8 * i, ctx.State[i]);
  std::memcpy(out, full, bytes);
}

}  // namespace

// A count of zero leaves the state as it was. The input may have any alignment as far as the
// stride is concerned, which is simply 64 bytes per block.
void SHA256CompressBlocks(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) Compress256(state, blocks + 64 * i);
}
// Candidates are tried in a fixed order: SHA extensions, AVX2, SSSE3, then the portable loop. The
// checks run once per call and not per block, so passing many blocks together spreads their cost.
void SHA256CompressBlocksFast(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept {
  if (hash_internal::ShaNiUsable()) hash_internal::SHA256CompressShaNi(state, blocks, count);
  else if (hash_internal::Sha256Avx2Usable()) hash_internal::SHA256CompressAvx2(state, blocks, count);
  else if (hash_internal::Sha256VectorUsable()) hash_internal::SHA256CompressSsse3(state, blocks, count);
  else SHA256CompressBlocks(state, blocks, count);
}
void SHA512CompressBlocks(uint64_t state[8], const uint8_t* blocks, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) Compress512(state, blocks + 128 * i);
}
// AVX-512 is tried first, then AVX2, then the portable loop. The AVX2 level has two kernels, and
// the processor's maker decides between them; both depend on the same Sha512VectorUsable check,
// which therefore has to come first.
void SHA512CompressBlocksFast(uint64_t state[8], const uint8_t* blocks, size_t count) noexcept {
  if (hash_internal::Sha512Avx512Usable()) hash_internal::SHA512CompressAvx512(state, blocks, count);
  else if (hash_internal::Sha512VectorUsable()) {
    if (CpuMaker() == cmAmd) hash_internal::SHA512CompressAvx2Amd(state, blocks, count);
    else hash_internal::SHA512CompressAvx2(state, blocks, count);
  }
  else SHA512CompressBlocks(state, blocks, count);
}

bool SSE42Supported() noexcept { return CpuHas(cfSSE42); }

void SHA224Initialize(TSHA256Context& ctx) noexcept { Init(ctx, Init224); }
void SHA256Initialize(TSHA256Context& ctx) noexcept { Init(ctx, Init256); }
void SHA384Initialize(TSHA512Context& ctx) noexcept { Init(ctx, Init384); }
void SHA512Initialize(TSHA512Context& ctx) noexcept { Init(ctx, Init512); }
void SHA512_224Initialize(TSHA512Context& ctx) noexcept { Init(ctx, Init512_224); }
void SHA512_256Initialize(TSHA512Context& ctx) noexcept { Init(ctx, Init512_256); }

// SHA-224 and SHA-256 updates are the same operation, as are SHA-384 and SHA-512: the variant was
// settled by the initialiser. Finalising with the function of another variant would compile, since
// the context type is shared, but would give a digest that belongs to neither.
void SHA224Update(TSHA256Context& ctx, const void* d, uint32_t n) noexcept { Update256<false>(ctx, d, n); }
void SHA256Update(TSHA256Context& ctx, const void* d, uint32_t n) noexcept { Update256<false>(ctx, d, n); }
void SHA384Update(TSHA512Context& ctx, const void* d, uint32_t n) noexcept { Update512<false>(ctx, d, n); }
void SHA512Update(TSHA512Context& ctx, const void* d, uint32_t n) noexcept { Update512<false>(ctx, d, n); }
void SHA224UpdateFast(TSHA256Context& ctx, const void* d, uint32_t n) noexcept { Update256<true>(ctx, d, n); }
void SHA256UpdateFast(TSHA256Context& ctx, const void* d, uint32_t n) noexcept { Update256<true>(ctx, d, n); }
void SHA384UpdateFast(TSHA512Context& ctx, const void* d, uint32_t n) noexcept { Update512<true>(ctx, d, n); }
void SHA512UpdateFast(TSHA512Context& ctx, const void* d, uint32_t n) noexcept { Update512<true>(ctx, d, n); }

// Len is passed on unchanged and its unit depends on Fn: Final256 expects a count of 32-bit words,
// Final512 a count of bytes. It has to match the size of Digest, whose storage is written through
// r.data().
#define OVIK_SHA2_FINAL(Name, Ctx, Digest, Fn, Fast, Len) \
  Digest Name(Ctx& ctx) noexcept {                        \
    Digest r;                                             \
    Fn<Fast>(ctx, r.data(), Len);                         \
    return r;                                             \
  }
// In these rows 7 and 8 are words, giving 28 and 32 bytes, while 48, 64, 28 and 32 are already
// bytes. The two truncated SHA-512 forms use the Fast route, which also accepts a context filled
// by the plain SHA512Update.
OVIK_SHA2_FINAL(SHA224Finalize, TSHA256Context, TMessageDigest224, Final256, false, 7)
OVIK_SHA2_FINAL(SHA256Finalize, TSHA256Context, TMessageDigest256, Final256, false, 8)
OVIK_SHA2_FINAL(SHA384Finalize, TSHA512Context, TMessageDigest384, Final512, false, 48)
OVIK_SHA2_FINAL(SHA512Finalize, TSHA512Context, TMessageDigest512, Final512, false, 64)
OVIK_SHA2_FINAL(SHA224FinalizeFast, TSHA256Context, TMessageDigest224, Final256, true, 7)
OVIK_SHA2_FINAL(SHA256FinalizeFast, TSHA256Context, TMessageDigest256, Final256, true, 8)
OVIK_SHA2_FINAL(SHA384FinalizeFast, TSHA512Context, TMessageDigest384, Final512, true, 48)
OVIK_SHA2_FINAL(SHA512FinalizeFast, TSHA512Context, TMessageDigest512, Final512, true, 64)
OVIK_SHA2_FINAL(SHA512_224Finalize, TSHA512Context, TMessageDigest224, Final512, true, 28)
OVIK_SHA2_FINAL(SHA512_256Finalize, TSHA512Context, TMessageDigest256, Final512, true, 32)
#undef OVIK_SHA2_FINAL

#define OVIK_SHA2_ONESHOT(Name, Ctx, Digest, InitFn, UpdFn, FinFn) \
  Digest Name(const void* data, uint32_t length) noexcept {       \
    Ctx ctx;                                                       \
    InitFn(ctx);                                                   \
    UpdFn(ctx, data, length);                                      \
    return FinFn(ctx);                                             \
  }
OVIK_SHA2_ONESHOT(HashSHA224, TSHA256Context, TMessageDigest224, SHA224Initialize, SHA224Update, SHA224Finalize)
OVIK_SHA2_ONESHOT(HashSHA256, TSHA256Context, TMessageDigest256, SHA256Initialize, SHA256Update, SHA256Finalize)
OVIK_SHA2_ONESHOT(HashSHA384, TSHA512Context, TMessageDigest384, SHA384Initialize, SHA384Update, SHA384Finalize)
OVIK_SHA2_ONESHOT(HashSHA512, TSHA512Context, TMessageDigest512, SHA512Initialize, SHA512Update, SHA512Finalize)
OVIK_SHA2_ONESHOT(HashSHA224Fast, TSHA256Context, TMessageDigest224, SHA224Initialize, SHA224UpdateFast, SHA224FinalizeFast)
OVIK_SHA2_ONESHOT(HashSHA256Fast, TSHA256Context, TMessageDigest256, SHA256Initialize, SHA256UpdateFast, SHA256FinalizeFast)
OVIK_SHA2_ONESHOT(HashSHA384Fast, TSHA512Context, TMessageDigest384, SHA384Initialize, SHA384UpdateFast, SHA384FinalizeFast)
OVIK_SHA2_ONESHOT(HashSHA512Fast, TSHA512Context, TMessageDigest512, SHA512Initialize, SHA512UpdateFast, SHA512FinalizeFast)
#undef OVIK_SHA2_ONESHOT

TMessageDigest256 HashSHA256Bytes(ByteSpan data) noexcept {
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  size_t done = 0;
  while (done < data.size()) {
    // The update takes a 32-bit length, so a larger span is cut into pieces of at most 2^31 bytes;
    // casting the full size at once would drop its upper bits. A 5 GiB span goes in as 2, 2 and 1
    // GiB. As 2^31 is a multiple of 64, each full piece ends on a block boundary.
    uint32_t n = uint32_t(std::min<size_t>(data.size() - done, 0x80000000u));
    SHA256Update(ctx, data.data() + done, n);
    done += n;
  }
  // Empty data reaches this point without any update and gives the SHA-256 digest of the empty
  // message.
  return SHA256Finalize(ctx);
}

}  // namespace ovik
