#pragma once
// One group of four SHA-1 rounds on the processor's SHA extensions, shared
// by the hash and by the cipher kernels that fold a SHA-1 compression into
// their own loop. Callers unroll the twenty groups of a block, so g is a
// constant in each copy.
#if defined(__x86_64__)
#include "rtl/intrinsics.h"

namespace ovik::hash_internal {

// abcd and e0/e1 as the compression loop keeps them (e0 and e1 take turns
// carrying E into the next four rounds); m holds the block's four message
// vectors, byte-swapped, and is advanced by the schedule here.
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void SHA1NiGroup(int g, __m128i& abcd,
                                                                                   __m128i& e0, __m128i& e1,
                                                                                   __m128i m[4]) {
  __m128i& ein = (g & 1) ? e1 : e0;
  __m128i& eout = (g & 1) ? e0 : e1;
  ein = g == 0 ? _mm_add_epi32(ein, m[0]) : _mm_sha1nexte_epu32(ein, m[g & 3]);
  eout = abcd;
  if (g >= 3 && g <= 18) m[(g + 1) & 3] = _mm_sha1msg2_epu32(m[(g + 1) & 3], m[g & 3]);
  switch (g / 5) {
    case 0: abcd = _mm_sha1rnds4_epu32(abcd, ein, 0); break;
    case 1: abcd = _mm_sha1rnds4_epu32(abcd, ein, 1); break;
    case 2: abcd = _mm_sha1rnds4_epu32(abcd, ein, 2); break;
    default: abcd = _mm_sha1rnds4_epu32(abcd, ein, 3); break;
  }
  if (g >= 1 && g <= 16) m[(g + 3) & 3] = _mm_sha1msg1_epu32(m[(g + 3) & 3], m[g & 3]);
  if (g >= 2 && g <= 17) m[(g + 2) & 3] = _mm_xor_si128(m[(g + 2) & 3], m[g & 3]);
}

}  // namespace ovik::hash_internal
#endif
