#include "crypto/engines/ghash.h"

#include "rtl/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define OVIK_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))
#endif

namespace ovik::ghash {

#if defined(__x86_64__)
namespace {

// Blocks are handled byte-reversed, as 128-bit integers; the product of two
// such values is shifted left by one bit and reduced by the GCM polynomial.
OVIK_CLMUL inline void MulUnreduced(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  __m128i t0 = _mm_clmulepi64_si128(a, b, 0x00);
  __m128i t1 = _mm_clmulepi64_si128(a, b, 0x10);
  __m128i t2 = _mm_clmulepi64_si128(a, b, 0x01);
  __m128i t3 = _mm_clmulepi64_si128(a, b, 0x11);
  t1 = _mm_xor_si128(t1, t2);
  lo = _mm_xor_si128(lo, _mm_xor_si128(t0, _mm_slli_si128(t1, 8)));
  hi = _mm_xor_si128(hi, _mm_xor_si128(t3, _mm_srli_si128(t1, 8)));
}

OVIK_CLMUL inline __m128i Reduce(__m128i tmp3, __m128i tmp6) {
  __m128i tmp7 = _mm_srli_epi32(tmp3, 31);
  __m128i tmp8 = _mm_srli_epi32(tmp6, 31);
  tmp3 = _mm_slli_epi32(tmp3, 1);
  tmp6 = _mm_slli_epi32(tmp6, 1);
  __m128i tmp9 = _mm_srli_si128(tmp7, 12);
  tmp8 = _mm_slli_si128(tmp8, 4);
  tmp7 = _mm_slli_si128(tmp7, 4);
  tmp3 = _mm_or_si128(tmp3, tmp7);
  tmp6 = _mm_or_si128(tmp6, tmp8);
  tmp6 = _mm_or_si128(tmp6, tmp9);
  tmp7 = _mm_slli_epi32(tmp3, 31);
  tmp8 = _mm_slli_epi32(tmp3, 30);
  tmp9 = _mm_slli_epi32(tmp3, 25);
  tmp7 = _mm_xor_si128(tmp7, tmp8);
  tmp7 = _mm_xor_si128(tmp7, tmp9);
  tmp8 = _mm_srli_si128(tmp7, 4);
  tmp7 = _mm_slli_si128(tmp7, 12);
  tmp3 = _mm_xor_si128(tmp3, tmp7);
  __m128i tmp2 = _mm_srli_epi32(tmp3, 1);
  __m128i tmp4 = _mm_srli_epi32(tmp3, 2);
  __m128i tmp5 = _mm_srli_epi32(tmp3, 7);
  tmp2 = _mm_xor_si128(tmp2, tmp4);
  tmp2 = _mm_xor_si128(tmp2, tmp5);
  tmp2 = _mm_xor_si128(tmp2, tmp8);
  tmp3 = _mm_xor_si128(tmp3, tmp2);
  return _mm_xor_si128(tmp6, tmp3);
}

OVIK_CLMUL inline __m128i Mul(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  MulUnreduced(a, b, lo, hi);
  return Reduce(lo, hi);
}

OVIK_CLMUL inline __m128i Rev() { return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

OVIK_CLMUL void InitImpl(const uint64_t H[2], uint8_t Powers[8][16]) {
  __m128i h = _mm_set_epi64x(int64_t(H[0]), int64_t(H[1]));
  __m128i p = h;
  for (int i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Powers[i]), p);
    p = Mul(p, h);
  }
}

OVIK_CLMUL void BlocksImpl(uint64_t Acc[2], const uint8_t Powers[8][16], const uint8_t* Data, size_t Blocks) {
  const __m128i rev = Rev();
  __m128i acc = _mm_set_epi64x(int64_t(Acc[0]), int64_t(Acc[1]));
  __m128i hp[8];
  for (int i = 0; i < 8; ++i) hp[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Powers[i]));
  // Eight blocks per reduction: acc' = (acc + X1)H^8 + X2 H^7 + ... + X8 H.
  for (; Blocks >= 8; Blocks -= 8, Data += 128) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * j)), rev);
      if (j == 0) x = _mm_xor_si128(x, acc);
      MulUnreduced(x, hp[7 - j], lo, hi);
    }
    acc = Reduce(lo, hi);
  }
  for (; Blocks > 0; --Blocks, Data += 16) {
    __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data)), rev);
    acc = Mul(_mm_xor_si128(acc, x), hp[0]);
  }
  Acc[0] = uint64_t(_mm_extract_epi64(acc, 1));
  Acc[1] = uint64_t(_mm_cvtsi128_si64(acc));
}

}  // namespace

bool ClmulAvailable() noexcept { return CpuHas(cfPCLMUL) && CpuHas(cfSSSE3) && CpuHas(cfSSE41); }
void ClmulInit(const uint64_t H[2], uint8_t Powers[8][16]) noexcept { InitImpl(H, Powers); }
void ClmulBlocks(uint64_t Acc[2], const uint8_t Powers[8][16], const uint8_t* Data, size_t Blocks) noexcept {
  BlocksImpl(Acc, Powers, Data, Blocks);
}
#else
bool ClmulAvailable() noexcept { return false; }
void ClmulInit(const uint64_t*, uint8_t (*)[16]) noexcept {}
void ClmulBlocks(uint64_t*, const uint8_t (*)[16], const uint8_t*, size_t) noexcept {}
#endif

}  // namespace ovik::ghash
