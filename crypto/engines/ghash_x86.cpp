/*
 * Computes GHASH with the x86-64 carry-less multiply, eight blocks per reduction and then one at a
 * time. ClmulInit fills the table of powers that ClmulBlocks reads, so it must run first, and a
 * caller asks ClmulAvailable before either. The running value travels between calls in Acc as two
 * 64-bit halves, high half first.
 */
#include "crypto/engines/ghash.h"

#include "rtl/cpu.h"

#if defined(__x86_64__)
#include "crypto/engines/ghash_clmul.h"
#endif

namespace ovik::ghash {

#if defined(__x86_64__)
namespace {
using namespace clmul;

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
      // Block j takes H^(8-j): the first meets hp[7], which is H^8, and the last hp[0], which is
      // H. Products gather in lo and hi by XOR, so one Reduce serves all eight.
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

// SSSE3 is needed for the byte shuffle and SSE4.1 for _mm_extract_epi64.
bool ClmulAvailable() noexcept { return CpuHas(cfPCLMUL) && CpuHas(cfSSSE3) && CpuHas(cfSSE41); }
void ClmulInit(const uint64_t H[2], uint8_t Powers[8][16]) noexcept { InitImpl(H, Powers); }
void ClmulBlocks(uint64_t Acc[2], const uint8_t Powers[8][16], const uint8_t* Data, size_t Blocks) noexcept {
  BlocksImpl(Acc, Powers, Data, Blocks);
}
#else
// These stubs leave Powers and Acc untouched.
bool ClmulAvailable() noexcept { return false; }
void ClmulInit(const uint64_t*, uint8_t (*)[16]) noexcept {}
void ClmulBlocks(uint64_t*, const uint8_t (*)[16], const uint8_t*, size_t) noexcept {}
#endif

}  // namespace ovik::ghash
