#pragma once
// Counter blocks of the x86 AES kernels. Counters travel byte-reversed, as
// 128-bit integers whose lowest 32-bit lane is the counter's last word.
#if defined(__x86_64__)
#include "rtl/intrinsics.h"

#define OVIK_CTR_STEP __attribute__((target("sse4.1,ssse3")))

namespace ovik::aesni_engine::counter {

OVIK_CTR_STEP inline __m128i Rev() { return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// c + 1 over all 128 bits.
OVIK_CTR_STEP inline __m128i Step128(__m128i c) {
  const __m128i one = _mm_set_epi64x(0, 1);
  __m128i s = _mm_add_epi64(c, one);
  // carry into the high half when the low half wrapped to zero
  __m128i wrapped = _mm_cmpeq_epi64(s, _mm_setzero_si128());
  return _mm_add_epi64(s, _mm_slli_si128(_mm_and_si128(wrapped, one), 8));
}

// n counter blocks from c in byte order, one step at a time, for the runs
// that cross a carry out of the last word; c moves on by n.
OVIK_CTR_STEP inline void Stepwise(__m128i& c, __m128i* blocks, int n) {
  for (int j = 0; j < n; ++j) {
    blocks[j] = _mm_shuffle_epi8(c, Rev());
    c = Step128(c);
  }
}

}  // namespace ovik::aesni_engine::counter
#endif
