// AES-NI loops of the processor-instruction AES engine. The engine runs them
// only after the factory's processor test.
#include <cstring>

#include "crypto/engines/aes_engine.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define OVIK_AESNI __attribute__((target("aes,sse4.1,ssse3")))
#endif

namespace ovik::aesni_engine {

#if defined(__x86_64__)
namespace {
OVIK_AESNI inline __m128i Next(__m128i x, bool inc32) {
  if (inc32) return _mm_add_epi32(x, _mm_set_epi32(0, 0, 0, 1));
  const __m128i one = _mm_set_epi64x(0, 1);
  __m128i s = _mm_add_epi64(x, one);
  // carry into the high half when the low half wrapped to zero
  __m128i wrapped = _mm_cmpeq_epi64(s, _mm_setzero_si128());
  return _mm_add_epi64(s, _mm_slli_si128(_mm_and_si128(wrapped, one), 8));
}

template <int Nr>
OVIK_AESNI void CBCEnc(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (size_t i = 0; i < blocks; ++i) {
    v = _mm_xor_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)));
    v = _mm_xor_si128(v, k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) v = _mm_aesenc_si128(v, k[r]);
    v = _mm_aesenclast_si128(v, k[Nr]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
}

template <int Nr>
OVIK_AESNI void CTRImpl(const uint32_t* rk, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
                        size_t blocks) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
  const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The counter as a byte-reversed 128-bit integer (or its last word).
  __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), rev);
  while (blocks >= 8) {
    __m128i v[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      v[j] = _mm_xor_si128(_mm_shuffle_epi8(c, rev), k[0]);
      c = Next(c, inc32);
    }
#pragma GCC unroll 13
    for (int r = 1; r < Nr; ++r)
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) v[j] = _mm_aesenc_si128(v[j], k[r]);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      v[j] = _mm_aesenclast_si128(v[j], k[Nr]);
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_xor_si128(x, v[j]));
    }
    in += 128;
    out += 128;
    blocks -= 8;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    __m128i v = _mm_xor_si128(_mm_shuffle_epi8(c, rev), k[0]);
    c = Next(c, inc32);
    for (int r = 1; r < Nr; ++r) v = _mm_aesenc_si128(v, k[r]);
    v = _mm_aesenclast_si128(v, k[Nr]);
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(x, v));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(c, rev));
}
}  // namespace

void CBCEncrypt(const uint32_t* rk, int rounds, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  if (rounds == 10) CBCEnc<10>(rk, iv, in, out, blocks);
  else if (rounds == 12) CBCEnc<12>(rk, iv, in, out, blocks);
  else CBCEnc<14>(rk, iv, in, out, blocks);
}

void CTR(const uint32_t* rk, int rounds, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
         size_t blocks) noexcept {
  if (rounds == 10) CTRImpl<10>(rk, counter, inc32, in, out, blocks);
  else if (rounds == 12) CTRImpl<12>(rk, counter, inc32, in, out, blocks);
  else CTRImpl<14>(rk, counter, inc32, in, out, blocks);
}
#endif

}  // namespace ovik::aesni_engine
