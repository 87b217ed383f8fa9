// SHA-1 and SHA-256 on the x86 SHA extensions, SHA-256 with an SSSE3
// message schedule where those are missing (built for AVX2 and BMI2 as
// well), and SHA-512 built for processors with AVX2 and BMI2 (rotations
// without flags, wider schedule code; on AMD's processors with a round of
// fewer instructions), its schedule shorter again with AVX-512 rotations.
// Each is reached only after the matching CPU check.
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"
#include "rtl/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include "rtl/intrinsics.h"

#include "crypto/hash/sha1_ni_group.h"
#define OVIK_X86 1
#endif

namespace ovik::hash_internal {

bool ShaNiUsable() noexcept {
#ifdef OVIK_X86
  return CpuHas(cfSHANI) && CpuHas(cfSSE41) && CpuHas(cfSSSE3);
#else
  return false;
#endif
}

bool Sha256VectorUsable() noexcept {
#ifdef OVIK_X86
  return CpuHas(cfSSSE3);
#else
  return false;
#endif
}

// The AVX2 kernels are built for BMI as well as BMI2: Ch's ~e & g is ANDN.
bool Sha256Avx2Usable() noexcept {
#ifdef OVIK_X86
  return CpuHas(cfAVX2) && CpuHas(cfBMI1) && CpuHas(cfBMI2) && CpuHas(cfSSSE3);
#else
  return false;
#endif
}

bool Sha512VectorUsable() noexcept {
#ifdef OVIK_X86
  return CpuHas(cfAVX2) && CpuHas(cfBMI1) && CpuHas(cfBMI2);
#else
  return false;
#endif
}

bool Sha512Avx512Usable() noexcept {
#ifdef OVIK_X86
  return Sha512VectorUsable() && CpuHas(cfAVX512F) && CpuHas(cfAVX512VL);
#else
  return false;
#endif
}

#ifdef OVIK_X86

__attribute__((target("sha,sse4.1,ssse3")))
void SHA256CompressShaNi(uint32_t state[8], const uint8_t* data, size_t count) noexcept {
  alignas(16) static const uint32_t K[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i st1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);           // CDAB
  st1 = _mm_shuffle_epi32(st1, 0x1B);           // EFGH
  __m128i st0 = _mm_alignr_epi8(tmp, st1, 8);   // ABEF
  st1 = _mm_blend_epi16(st1, tmp, 0xF0);        // CDGH

  for (; count; --count, data += 64) {
    const __m128i save0 = st0, save1 = st1;
    __m128i m[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g < 4) m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), mask);
      __m128i msg = _mm_add_epi32(m[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * g)));
      st1 = _mm_sha256rnds2_epu32(st1, st0, msg);
      if (g >= 3 && g <= 14) {
        __m128i t = _mm_alignr_epi8(m[g & 3], m[(g + 3) & 3], 4);
        m[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(g + 1) & 3], t), m[g & 3]);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      st0 = _mm_sha256rnds2_epu32(st0, st1, msg);
      if (g >= 1 && g <= 12) m[(g + 3) & 3] = _mm_sha256msg1_epu32(m[(g + 3) & 3], m[g & 3]);
    }
    st0 = _mm_add_epi32(st0, save0);
    st1 = _mm_add_epi32(st1, save1);
  }
  tmp = _mm_shuffle_epi32(st0, 0x1B);           // FEBA
  st1 = _mm_shuffle_epi32(st1, 0xB1);           // DCHG
  st0 = _mm_blend_epi16(tmp, st1, 0xF0);        // DCBA
  st1 = _mm_alignr_epi8(st1, tmp, 8);           // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), st0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), st1);
}

__attribute__((target("sha,sse4.1,ssse3")))
void SHA1CompressShaNi(uint32_t state[5], const uint8_t* data, size_t count) noexcept {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  for (; count; --count, data += 64) {
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i m[4];
    __m128i e1 = e0;
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      if (g < 4) m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), mask);
      SHA1NiGroup(g, abcd, e0, e1, m);
    }
    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

namespace {
alignas(16) const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

__attribute__((target("ssse3"))) inline __m128i Ror4(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}
inline uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
}  // namespace

// SHA-256 for processors with SSSE3 but without the SHA extensions: the
// message schedule four words at a time in vector registers (the upper two
// words of each group need the lower two first, for sigma1), sixteen rounds
// ahead of scalar rounds that read W + K from the stack.
__attribute__((target("ssse3"), always_inline)) inline void SHA256Scheduled(uint32_t s[8], const uint8_t* data,
                                                                             size_t count) noexcept {
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  for (; count; --count, data += 64) {
    alignas(16) uint32_t wk[64];
    __m128i x[4];
    for (int j = 0; j < 4; ++j) {
      x[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), bswap);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * j),
                      _mm_add_epi32(x[j], _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + 4 * j))));
    }
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    uint32_t bc = b ^ c;
#define OVIK_R(a, b, c, d, e, f, g, h, i)                                                      \
  {                                                                                            \
    uint32_t t1 = h + (Ror32(e, 6) ^ Ror32(e, 11) ^ Ror32(e, 25)) + ((e & f) ^ (~e & g)) + wk[i]; \
    uint32_t ab = a ^ b;                                                                       \
    uint32_t t2 = (Ror32(a, 2) ^ Ror32(a, 13) ^ Ror32(a, 22)) + ((ab & bc) ^ b);               \
    bc = ab;                                                                                   \
    d += t1;                                                                                   \
    h = t1 + t2;                                                                               \
  }
// Words i+16..i+19 into ring slot j (which held words i..i+3).
#define OVIK_SCHED(i)                                                                          \
  if ((i) + 16 < 64) {                                                                         \
    const int j = ((i) / 4) & 3;                                                               \
    __m128i w15 = _mm_alignr_epi8(x[(j + 1) & 3], x[j], 4);                                    \
    __m128i w7 = _mm_alignr_epi8(x[(j + 3) & 3], x[(j + 2) & 3], 4);                           \
    __m128i s0 = _mm_xor_si128(_mm_xor_si128(Ror4(w15, 7), Ror4(w15, 18)), _mm_srli_epi32(w15, 3)); \
    __m128i t = _mm_add_epi32(_mm_add_epi32(x[j], s0), w7);                                    \
    __m128i w2 = _mm_srli_si128(x[(j + 3) & 3], 8); /* words i+14, i+15 in lanes 0, 1 */       \
    __m128i s1 = _mm_xor_si128(_mm_xor_si128(Ror4(w2, 17), Ror4(w2, 19)), _mm_srli_epi32(w2, 10)); \
    __m128i lo = _mm_add_epi32(t, _mm_move_epi64(s1));                                         \
    __m128i w2b = _mm_slli_si128(lo, 8); /* new words i+16, i+17 in lanes 2, 3 */              \
    __m128i s1b = _mm_xor_si128(_mm_xor_si128(Ror4(w2b, 17), Ror4(w2b, 19)), _mm_srli_epi32(w2b, 10)); \
    x[j] = _mm_add_epi32(lo, _mm_and_si128(s1b, _mm_set_epi32(-1, -1, 0, 0)));                 \
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + (i) + 16),                                 \
                    _mm_add_epi32(x[j], _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + (i) + 16)))); \
  }
#pragma GCC unroll 8
    for (int i = 0; i < 64; i += 8) {
      OVIK_R(a, b, c, d, e, f, g, h, i)
      OVIK_R(h, a, b, c, d, e, f, g, i + 1)
      OVIK_R(g, h, a, b, c, d, e, f, i + 2)
      OVIK_R(f, g, h, a, b, c, d, e, i + 3)
      OVIK_SCHED(i)
      OVIK_R(e, f, g, h, a, b, c, d, i + 4)
      OVIK_R(d, e, f, g, h, a, b, c, i + 5)
      OVIK_R(c, d, e, f, g, h, a, b, i + 6)
      OVIK_R(b, c, d, e, f, g, h, a, i + 7)
      OVIK_SCHED(i + 4)
    }
#undef OVIK_SCHED
#undef OVIK_R
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;
  }
}

// The same code built twice: for SSSE3, and for AVX2 and BMI2, where the
// rounds' rotations are RORX (no flags, no copy of the operand) and the
// schedule's instructions take three operands; about a quarter less time
// on AMD's Zen cores.
__attribute__((target("ssse3")))
void SHA256CompressSsse3(uint32_t s[8], const uint8_t* data, size_t count) noexcept {
  SHA256Scheduled(s, data, count);
}
__attribute__((target("avx2,bmi,bmi2")))
void SHA256CompressAvx2(uint32_t s[8], const uint8_t* data, size_t count) noexcept {
  SHA256Scheduled(s, data, count);
}

namespace {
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

__attribute__((target("avx2,bmi,bmi2"))) inline uint64_t Ror(uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}
}  // namespace

// The small sigmas of the message schedule, two words at a time (of one
// block in a 128-bit vector, of two blocks in a 256-bit one): with shifts
// on AVX2, the rotation by a whole byte a byte shuffle (one instruction
// instead of three: the schedule's instructions take issue slots the
// rounds need); with VPRORQ and a three-way XOR (VPTERNLOGQ) on AVX-512.
struct Sha512SigmasAvx2 {
  __attribute__((target("avx2,bmi,bmi2"))) static __m128i Ror2(__m128i x, int n) {
    return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
  }
  // Byte k of each 64-bit word from byte k + 1 (mod 8): a right rotation by 8.
  __attribute__((target("avx2,bmi,bmi2"))) static __m128i Ror8Bytes() {
    return _mm_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1);
  }
  __attribute__((target("avx2,bmi,bmi2"))) static __m128i Lo(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(Ror2(x, 1), _mm_shuffle_epi8(x, Ror8Bytes())), _mm_srli_epi64(x, 7));
  }
  __attribute__((target("avx2,bmi,bmi2"))) static __m128i Hi(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(Ror2(x, 19), Ror2(x, 61)), _mm_srli_epi64(x, 6));
  }
  __attribute__((target("avx2,bmi,bmi2"))) static __m256i Ror4(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
  }
  __attribute__((target("avx2,bmi,bmi2"))) static __m256i Lo(__m256i x) {
    const __m256i r8 = _mm256_broadcastsi128_si256(Ror8Bytes());
    return _mm256_xor_si256(_mm256_xor_si256(Ror4(x, 1), _mm256_shuffle_epi8(x, r8)), _mm256_srli_epi64(x, 7));
  }
  __attribute__((target("avx2,bmi,bmi2"))) static __m256i Hi(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(Ror4(x, 19), Ror4(x, 61)), _mm256_srli_epi64(x, 6));
  }
};
struct Sha512SigmasAvx512 {
  __attribute__((target("avx512f,avx512vl"))) static __m128i Lo(__m128i x) {
    return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 1), _mm_ror_epi64(x, 8), _mm_srli_epi64(x, 7), 0x96);
  }
  __attribute__((target("avx512f,avx512vl"))) static __m128i Hi(__m128i x) {
    return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 19), _mm_ror_epi64(x, 61), _mm_srli_epi64(x, 6), 0x96);
  }
  __attribute__((target("avx512f,avx512vl"))) static __m256i Lo(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8), _mm256_srli_epi64(x, 7), 0x96);
  }
  __attribute__((target("avx512f,avx512vl"))) static __m256i Hi(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61), _mm256_srli_epi64(x, 6),
                                     0x96);
  }
};

// The message schedule runs two words at a time in vector registers, sixteen
// rounds ahead of the scalar rounds, which read W + K from a stack array
// (each 64-bit read lies inside one earlier vector store, so it forwards).
// Blocks go in pairs where they can: one 256-bit schedule serves both, the
// first block's rounds run beside it and the second block's rounds have no
// vector work left, which leaves the shared ports to the scalar rounds.
// BMI2 gives flag-free rotations. The rounds come in two forms. The
// first is bound by two chains, e to the next e and a to the next a, each
// four steps long: the next e is (d + h + W + K) + Ch + Sigma1(e), the
// bracket summed early and Ch's two disjoint halves added while Sigma1 is
// under way; the next a is that e less d plus Maj + Sigma0(a), Maj being
// the disjoint b & c (known early) and a & (b ^ c), where b ^ c is the
// previous round's a ^ b.
// Written once as macros: the kernels differ only in the sigmas and the
// form of the round, and each must be compiled whole for its own
// instruction set.
#define OVIK_SHA512_R_SHORT(a, b, c, d, e, f, g, h, W)                                      \
  {                                                                                         \
    uint64_t t = (d + h) + (W);                                                             \
    uint64_t u = (b & c) - d;                                                               \
    t += ~e & g;                                                                            \
    uint64_t s1 = Ror(e, 14) ^ Ror(e, 18) ^ Ror(e, 41);                                     \
    t += e & f;                                                                             \
    uint64_t s0 = Ror(a, 28) ^ Ror(a, 34) ^ Ror(a, 39);                                     \
    uint64_t m = a & bc;                                                                    \
    bc = a ^ b;                                                                             \
    d = t + s1;                                                                             \
    h = ((d + u) + m) + s0;                                                                 \
  }
// The second form takes two instructions fewer a round (22 on the integer
// units, six of them rotations) for a chain one step longer: T1 = h + W + K
// + Ch + Sigma1(e) on its own, the next e d + T1 and the next a T1 + Maj +
// Sigma0(a), Maj as ((a ^ b) & (b ^ c)) ^ b with b ^ c kept from the round
// before. Where the integer units, not the chain, hold the rounds back (AMD's
// Zen cores, rotations at half the rate of adds) it is the faster.
#define OVIK_SHA512_R_FEW(a, b, c, d, e, f, g, h, W)                                        \
  {                                                                                         \
    h += (W);                                                                               \
    h += ~e & g;                                                                            \
    uint64_t s1 = Ror(e, 14) ^ Ror(e, 18) ^ Ror(e, 41);                                     \
    h += e & f;                                                                             \
    uint64_t ab = a ^ b;                                                                    \
    uint64_t s0 = Ror(a, 28) ^ Ror(a, 34) ^ Ror(a, 39);                                     \
    h += s1;                                                                                \
    uint64_t m = (ab & bc) ^ b;                                                             \
    bc = ab;                                                                                \
    d += h;                                                                                 \
    h = (h + m) + s0;                                                                       \
  }
// The second form written out in assembly, for the rounds that have no
// schedule steps beside them (the second block of a pair, the last sixteen
// of the first): GCC's rendering of them takes about a tenth longer on a Zen
// 3 core. The operands are named for the working variables of round 0; X
// holds b ^ c on entry and Maj on exit, Y a ^ b on exit (the next round's
// b ^ c, so the two swap every round); W + K is at byte base + off from w.
#define OVIK_SHA512_AR(off, base, a, b, c, d, e, f, g, h, X, Y) \
  "addq " #base "+" #off "(%[w]), %[" #h "]\n\t"          \
  "andnq %[" #g "], %[" #e "], %[t1]\n\t"               \
  "rorxq $14, %[" #e "], %[t2]\n\t"                     \
  "addq %[t1], %[" #h "]\n\t"                           \
  "movq %[" #f "], %[t1]\n\t"                           \
  "rorxq $18, %[" #e "], %[" #Y "]\n\t"                 \
  "andq %[" #e "], %[t1]\n\t"                           \
  "xorq %[" #Y "], %[t2]\n\t"                           \
  "rorxq $41, %[" #e "], %[" #Y "]\n\t"                 \
  "addq %[t1], %[" #h "]\n\t"                           \
  "xorq %[" #Y "], %[t2]\n\t"                           \
  "movq %[" #a "], %[" #Y "]\n\t"                       \
  "rorxq $28, %[" #a "], %[t1]\n\t"                     \
  "addq %[t2], %[" #h "]\n\t"                           \
  "xorq %[" #b "], %[" #Y "]\n\t"                       \
  "rorxq $34, %[" #a "], %[t2]\n\t"                     \
  "andq %[" #Y "], %[" #X "]\n\t"                       \
  "xorq %[t2], %[t1]\n\t"                               \
  "rorxq $39, %[" #a "], %[t2]\n\t"                     \
  "xorq %[" #b "], %[" #X "]\n\t"                       \
  "xorq %[t2], %[t1]\n\t"                               \
  "addq %[" #h "], %[" #d "]\n\t"                       \
  "addq %[" #X "], %[" #h "]\n\t"                       \
  "addq %[t1], %[" #h "]\n\t"
// Sixteen rounds of a pair's first block (base 0) or second (base 16), W + K
// of round k at byte base + 8 * (2 * (k & ~1) + (k & 1)) from w.
#define OVIK_SHA512_AR16(base)                                                                               \
  OVIK_SHA512_AR(0, base, a, b, c, d, e, f, g, h, x, y) OVIK_SHA512_AR(8, base, h, a, b, c, d, e, f, g, y, x)   \
  OVIK_SHA512_AR(32, base, g, h, a, b, c, d, e, f, x, y) OVIK_SHA512_AR(40, base, f, g, h, a, b, c, d, e, y, x)   \
  OVIK_SHA512_AR(64, base, e, f, g, h, a, b, c, d, x, y) OVIK_SHA512_AR(72, base, d, e, f, g, h, a, b, c, y, x)   \
  OVIK_SHA512_AR(96, base, c, d, e, f, g, h, a, b, x, y) OVIK_SHA512_AR(104, base, b, c, d, e, f, g, h, a, y, x) \
  OVIK_SHA512_AR(128, base, a, b, c, d, e, f, g, h, x, y) OVIK_SHA512_AR(136, base, h, a, b, c, d, e, f, g, y, x) \
  OVIK_SHA512_AR(160, base, g, h, a, b, c, d, e, f, x, y) OVIK_SHA512_AR(168, base, f, g, h, a, b, c, d, e, y, x) \
  OVIK_SHA512_AR(192, base, e, f, g, h, a, b, c, d, x, y) OVIK_SHA512_AR(200, base, d, e, f, g, h, a, b, c, y, x) \
  OVIK_SHA512_AR(224, base, c, d, e, f, g, h, a, b, x, y) OVIK_SHA512_AR(232, base, b, c, d, e, f, g, h, a, y, x)
// The working variables and scratch registers of the written-out rounds.
#define OVIK_SHA512_OPERANDS                                                                          \
  [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [e] "+r"(e), [f] "+r"(f), [g] "+r"(g), [h] "+r"(h), \
      [x] "+r"(bc), [y] "=&r"(ab), [t1] "=&r"(t1), [t2] "=&r"(t2)
// The last sixteen rounds of a pair's first block, from the working
// variables the rounds before left.
#define OVIK_SHA512_LAST_ASM                                                                          \
  {                                                                                                  \
    uint64_t ab, t1, t2;                                                                             \
    const uint64_t* w = wk + 128;                                                                    \
    __asm__ volatile(OVIK_SHA512_AR16(0) : OVIK_SHA512_OPERANDS : [w] "r"(w) : "cc", "memory");      \
  }
// The second block of a pair in eighty written-out rounds, five passes of
// sixteen (the loop and its branch on the pass count only).
#define OVIK_SHA512_ROUNDS_PLAIN_ASM                                                                  \
  {                                                                                                  \
    uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];         \
    uint64_t bc = b ^ c, ab, t1, t2;                                                                 \
    const uint64_t* w = wk;                                                                          \
    const uint64_t* const end = wk + 5 * 32;                                                         \
    __asm__ volatile(".p2align 5\n\t"                                                                \
                     "1:\n\t" OVIK_SHA512_AR16(16)                                                   \
                     "addq $256, %[w]\n\t"                                                           \
                     "cmpq %[end], %[w]\n\t"                                                         \
                     "jne 1b\n\t"                                                                    \
                     : OVIK_SHA512_OPERANDS, [w] "+r"(w)                                             \
                     : [end] "m"(end)                                                                \
                     : "cc", "memory");                                                              \
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h;         \
  }
// Words i+16 and i+17 into slot j of the ring x, which holds words i and
// i+1 (of one block in a 128-bit vector, of two in the lanes of a 256-bit
// one, as the byte alignment works within each lane); W + K goes to wk at
// dst.
#define OVIK_SHA512_SCHED_STEP(Sigmas, i, j, V, alignr, add, store, K2, dst)                \
  {                                                                                         \
    V w15 = alignr(x[((j) + 1) & 7], x[j], 8);                                              \
    V w7 = alignr(x[((j) + 5) & 7], x[((j) + 4) & 7], 8);                                   \
    x[j] = add(add(x[j], Sigmas::Lo(w15)), add(w7, Sigmas::Hi(x[((j) + 7) & 7])));          \
    store(reinterpret_cast<V*>(dst), add(x[j], K2((i) + 16)));                             \
    /* the rounds read W + K back from memory, not out of the vector */                    \
    __asm__ volatile("" : : : "memory");                                                    \
  }
#define OVIK_SHA512_K1(i) _mm_loadu_si128(reinterpret_cast<const __m128i*>(K512 + (i)))
#define OVIK_SHA512_K2(i) _mm256_broadcastsi128_si256(OVIK_SHA512_K1(i))
#define OVIK_SHA512_SCHED1(Sigmas, i, j)                                                      \
  OVIK_SHA512_SCHED_STEP(Sigmas, i, j, __m128i, _mm_alignr_epi8, _mm_add_epi64, _mm_store_si128, \
                         OVIK_SHA512_K1, wk + (i) + 16)
// K for words i and i+1 of both blocks (i from 16), from the copy the
// kernel lays out in its frame, so that one 256-bit add takes it from memory.
#define OVIK_SHA512_KP(i) _mm256_load_si256(reinterpret_cast<const __m256i*>(kp + 2 * ((i) - 16)))
#define OVIK_SHA512_SCHED2(Sigmas, i, j)                                                              \
  OVIK_SHA512_SCHED_STEP(Sigmas, i, j, __m256i, _mm256_alignr_epi8, _mm256_add_epi64, _mm256_store_si256, \
                         OVIK_SHA512_KP, wk + 2 * ((i) + 16))
#define OVIK_SHA512_NOSCHED(Sigmas, i, j)
// W + K of round k of the sixteen from w: one block's array, or the first
// or second block of a pair (words i and i+1 of both blocks side by side).
#define OVIK_SHA512_WK1(k) w[k]
#define OVIK_SHA512_WKA(k) w[2 * ((k) & ~1) + ((k) & 1)]
#define OVIK_SHA512_WKB(k) w[2 * ((k) & ~1) + 2 + ((k) & 1)]
// Rounds i + k .. i + k + 7, with the schedule steps that go beside them
// (ring slots j .. j + 3).
#define OVIK_SHA512_8ROUNDS(Sigmas, WK, SCHED, i, k, j)  \
  OVIK_SHA512_R(a, b, c, d, e, f, g, h, WK(k))            \
  OVIK_SHA512_R(h, a, b, c, d, e, f, g, WK((k) + 1))      \
  SCHED(Sigmas, (i) + (k), j)                             \
  OVIK_SHA512_R(g, h, a, b, c, d, e, f, WK((k) + 2))      \
  OVIK_SHA512_R(f, g, h, a, b, c, d, e, WK((k) + 3))      \
  SCHED(Sigmas, (i) + (k) + 2, (j) + 1)                   \
  OVIK_SHA512_R(e, f, g, h, a, b, c, d, WK((k) + 4))      \
  OVIK_SHA512_R(d, e, f, g, h, a, b, c, WK((k) + 5))      \
  SCHED(Sigmas, (i) + (k) + 4, (j) + 2)                   \
  OVIK_SHA512_R(c, d, e, f, g, h, a, b, WK((k) + 6))      \
  OVIK_SHA512_R(b, c, d, e, f, g, h, a, WK((k) + 7))      \
  SCHED(Sigmas, (i) + (k) + 6, (j) + 3)
// Sixteen rounds from i (a multiple of 16, so that the names of the working
// variables and the ring slots come back to where they started); scale is
// the words of wk per round.
#define OVIK_SHA512_16ROUNDS(Sigmas, WK, SCHED, i, scale) \
  {                                                       \
    const uint64_t* w = wk + (scale) * (i);               \
    OVIK_SHA512_8ROUNDS(Sigmas, WK, SCHED, i, 0, 0)       \
    OVIK_SHA512_8ROUNDS(Sigmas, WK, SCHED, i, 8, 4)       \
  }
// The rounds run as loops of sixteen, not unrolled whole: the unrolled
// kernel is larger than the processor's decoded-instruction cache, and
// decoding it again every block cost more than the loop does.
#define OVIK_SHA512_ROUNDS(Sigmas, WK, SCHED, scale)                                         \
  {                                                                                          \
    uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7]; \
    uint64_t bc = b ^ c;                                                                     \
    _Pragma("GCC unroll 1")                                                                  \
    for (int i = 0; i < 64; i += 16) OVIK_SHA512_16ROUNDS(Sigmas, WK, SCHED, i, scale)       \
    OVIK_SHA512_LAST(Sigmas, WK, scale)                                                      \
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h; \
  }
// The second block of a pair: its schedule is already in wk.
#define OVIK_SHA512_ROUNDS_PLAIN(Sigmas, WK, scale)                                          \
  {                                                                                          \
    uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7]; \
    uint64_t bc = b ^ c;                                                                     \
    _Pragma("GCC unroll 1")                                                                  \
    for (int i = 0; i < 80; i += 16)                                                         \
      OVIK_SHA512_16ROUNDS(Sigmas, WK, OVIK_SHA512_NOSCHED, i, scale)                        \
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e; s[5] += f; s[6] += g; s[7] += h; \
  }
#define OVIK_SHA512_BODY(Sigmas)                                                             \
  const __m128i bswap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7); \
  const __m256i bswap2 = _mm256_broadcastsi128_si256(bswap);                                 \
  alignas(32) uint64_t kp[128];                                                              \
  if (count >= 2)                                                                            \
    for (int t = 0; t < 64; t += 2)                                                          \
      _mm256_store_si256(reinterpret_cast<__m256i*>(kp + 2 * t), OVIK_SHA512_K2(t + 16));    \
  for (; count >= 2; count -= 2, data += 256) {                                              \
    alignas(32) uint64_t wk[160];                                                            \
    __m256i x[8];                                                                            \
    for (int j = 0; j < 8; ++j) {                                                            \
      __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j));         \
      __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 128 + 16 * j));   \
      x[j] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap2); \
      _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * j), _mm256_add_epi64(x[j], OVIK_SHA512_K2(2 * j))); \
    }                                                                                        \
    OVIK_SHA512_ROUNDS(Sigmas, OVIK_SHA512_WKA, OVIK_SHA512_SCHED2, 2)                       \
    OVIK_SHA512_SECOND(Sigmas)                                                               \
  }                                                                                          \
  for (; count; --count, data += 128) {                                                      \
    alignas(16) uint64_t wk[80];                                                             \
    __m128i x[8];                                                                            \
    for (int j = 0; j < 8; ++j) {                                                            \
      x[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), bswap); \
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j), _mm_add_epi64(x[j], OVIK_SHA512_K1(2 * j))); \
    }                                                                                        \
    OVIK_SHA512_ROUNDS(Sigmas, OVIK_SHA512_WK1, OVIK_SHA512_SCHED1, 1)                       \
  }

// The speed of the round loops depends on where they fall against the
// processor's 64-byte fetch windows (by a tenth, from one link to the next):
// the kernels start on a window and their loops on a half window.
#if defined(__clang__)
#define OVIK_SHA512_PLACED __attribute__((aligned(64)))  // no per-function loop alignment
#else
#define OVIK_SHA512_PLACED __attribute__((aligned(64), optimize("align-loops=32")))
#endif

// GCC's default order for this kernel (scheduled after register
// allocation only) bunches the schedule's vector instructions against the
// rounds and left the first block of a pair about a tenth slower than the
// rounds alone; scheduling before allocation as well, with an eye on
// register pressure, lets the schedule run in the rounds' shadow. (The
// AVX-512 kernel, with fewer schedule instructions, gains nothing by it.)
#if defined(__clang__)
#define OVIK_SHA512_SCHEDULED
#else
#define OVIK_SHA512_SCHEDULED __attribute__((optimize("align-loops=32", "schedule-insns", "sched-pressure")))
#endif

#define OVIK_SHA512_R OVIK_SHA512_R_SHORT
#define OVIK_SHA512_SECOND(Sigmas) OVIK_SHA512_ROUNDS_PLAIN(Sigmas, OVIK_SHA512_WKB, 2)
#define OVIK_SHA512_LAST(Sigmas, WK, scale) OVIK_SHA512_16ROUNDS(Sigmas, WK, OVIK_SHA512_NOSCHED, 64, scale)
__attribute__((target("avx2,bmi,bmi2"))) OVIK_SHA512_PLACED OVIK_SHA512_SCHEDULED
void SHA512CompressAvx2(uint64_t s[8], const uint8_t* data, size_t count) noexcept {
  OVIK_SHA512_BODY(Sha512SigmasAvx2)
}

// Only the schedule changes; the rounds stay on the scalar units.
__attribute__((target("avx2,bmi,bmi2,avx512f,avx512vl"))) OVIK_SHA512_PLACED
void SHA512CompressAvx512(uint64_t s[8], const uint8_t* data, size_t count) noexcept {
  OVIK_SHA512_BODY(Sha512SigmasAvx512)
}
#undef OVIK_SHA512_LAST
#undef OVIK_SHA512_SECOND
#undef OVIK_SHA512_R

// The AVX2 kernel with the round of fewer instructions, for AMD's
// processors (2 to 9 % faster on a Zen 3 core, the more the busier the core),
// the rounds without schedule steps beside them written out.
#define OVIK_SHA512_R OVIK_SHA512_R_FEW
#define OVIK_SHA512_SECOND(Sigmas) OVIK_SHA512_ROUNDS_PLAIN_ASM
// The last sixteen rounds of a pair's first block written out, of a lone
// block (scale 1) as before.
#define OVIK_SHA512_LAST(Sigmas, WK, scale) OVIK_SHA512_LAST_##scale(Sigmas, WK)
#define OVIK_SHA512_LAST_1(Sigmas, WK) OVIK_SHA512_16ROUNDS(Sigmas, WK, OVIK_SHA512_NOSCHED, 64, 1)
#define OVIK_SHA512_LAST_2(Sigmas, WK) OVIK_SHA512_LAST_ASM
__attribute__((target("avx2,bmi,bmi2"))) OVIK_SHA512_PLACED OVIK_SHA512_SCHEDULED
void SHA512CompressAvx2Amd(uint64_t s[8], const uint8_t* data, size_t count) noexcept {
  OVIK_SHA512_BODY(Sha512SigmasAvx2)
}
#undef OVIK_SHA512_LAST_2
#undef OVIK_SHA512_LAST_1
#undef OVIK_SHA512_LAST
#undef OVIK_SHA512_SECOND
#undef OVIK_SHA512_R

#undef OVIK_SHA512_SCHEDULED
#undef OVIK_SHA512_PLACED
#undef OVIK_SHA512_BODY
#undef OVIK_SHA512_ROUNDS_PLAIN_ASM
#undef OVIK_SHA512_LAST_ASM
#undef OVIK_SHA512_OPERANDS
#undef OVIK_SHA512_AR16
#undef OVIK_SHA512_AR
#undef OVIK_SHA512_ROUNDS_PLAIN
#undef OVIK_SHA512_ROUNDS
#undef OVIK_SHA512_16ROUNDS
#undef OVIK_SHA512_8ROUNDS
#undef OVIK_SHA512_WKB
#undef OVIK_SHA512_WKA
#undef OVIK_SHA512_WK1
#undef OVIK_SHA512_NOSCHED
#undef OVIK_SHA512_SCHED2
#undef OVIK_SHA512_SCHED1
#undef OVIK_SHA512_KP
#undef OVIK_SHA512_K2
#undef OVIK_SHA512_K1
#undef OVIK_SHA512_SCHED_STEP
#undef OVIK_SHA512_R_FEW
#undef OVIK_SHA512_R_SHORT

#else

void SHA256CompressShaNi(uint32_t*, const uint8_t*, size_t) noexcept {}
void SHA256CompressSsse3(uint32_t*, const uint8_t*, size_t) noexcept {}
void SHA256CompressAvx2(uint32_t*, const uint8_t*, size_t) noexcept {}
void SHA1CompressShaNi(uint32_t*, const uint8_t*, size_t) noexcept {}
void SHA512CompressAvx2(uint64_t*, const uint8_t*, size_t) noexcept {}
void SHA512CompressAvx2Amd(uint64_t*, const uint8_t*, size_t) noexcept {}
void SHA512CompressAvx512(uint64_t*, const uint8_t*, size_t) noexcept {}

#endif

}  // namespace ovik::hash_internal
