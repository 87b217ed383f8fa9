// Counter mode and GCM with two AES blocks per 256-bit register (VAES) and
// two GHASH products per carry-less multiply (VPCLMULQDQ), for processors
// that have these on AVX2 registers but no AVX-512. Sixteen blocks are in
// flight at a time, enough to cover the AES latency; the callers finish
// shorter tails with the 128-bit code.
#include "crypto/engines/aes_engine.h"
#include "rtl/cpu.h"

#if defined(__x86_64__)
#include "rtl/intrinsics.h"

#include "crypto/engines/aes_counter_x86.h"
#include "crypto/engines/ghash_clmul.h"
#define OVIK_VAES256 __attribute__((target("vaes,vpclmulqdq,avx2,aes,pclmul,sse4.1,ssse3")))
#endif

namespace ovik::aesni_engine {

#if defined(__x86_64__)
bool Vaes256Usable() noexcept {
  return CpuHas(cfVAES) && CpuHas(cfVPCLMUL) && CpuHas(cfAVX2) && CpuHas(cfAESNI) && CpuHas(cfPCLMUL);
}

namespace ymm {

OVIK_VAES256 inline __m128i Rev128() { return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
OVIK_VAES256 inline __m256i Rev256() { return _mm256_broadcastsi128_si256(Rev128()); }
OVIK_VAES256 inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
OVIK_VAES256 inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

template <int Nr>
struct Keys {
  __m256i k[Nr + 1];
  OVIK_VAES256 explicit Keys(const uint32_t* rk) {
    for (int r = 0; r <= Nr; ++r)
      k[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r)));
  }
};

// Sixteen counter blocks from the byte-reversed counter c (lowest lane = last
// word), whitened with the first round key; c moves on by sixteen. Lane adds
// suffice unless a full-width counter would carry out of its last word here.
template <int Nr>
OVIK_VAES256 inline void Counters16(const Keys<Nr>& K, __m128i& c, bool inc32, __m256i v[8]) {
  const __m256i rev = Rev256();
  if (inc32 || uint32_t(_mm_cvtsi128_si32(c)) <= 0xFFFFFFEFu) {
    const __m256i base = _mm256_add_epi32(_mm256_broadcastsi128_si256(c), _mm256_set_epi32(0, 0, 0, 1, 0, 0, 0, 0));
    const __m256i two = _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 2);
    __m256i x = base;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      v[j] = _mm256_xor_si256(_mm256_shuffle_epi8(x, rev), K.k[0]);
      x = _mm256_add_epi32(x, two);
    }
    c = _mm_add_epi32(c, _mm_set_epi32(0, 0, 0, 16));
    return;
  }
  alignas(32) __m128i blocks[16];
  counter::Stepwise(c, blocks, 16);
  for (int j = 0; j < 8; ++j)
    v[j] = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(blocks + 2 * j)), K.k[0]);
}

template <int Nr>
OVIK_VAES256 inline void Round16(const Keys<Nr>& K, int r, __m256i v[8]) {
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) v[j] = _mm256_aesenc_epi128(v[j], K.k[r]);
}

template <int Nr>
OVIK_VAES256 inline void Last16(const Keys<Nr>& K, __m256i v[8]) {
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) v[j] = _mm256_aesenclast_epi128(v[j], K.k[Nr]);
}

template <int Nr>
OVIK_VAES256 size_t CTRImpl(const uint32_t* rk, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
                            size_t blocks) {
  const Keys<Nr> K(rk);
  __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), Rev128());
  size_t done = 0;
  for (; blocks - done >= 16; done += 16, in += 256, out += 256) {
    __m256i v[8];
    Counters16(K, c, inc32, v);
#pragma GCC unroll 13
    for (int r = 1; r < Nr; ++r) Round16(K, r, v);
    Last16(K, v);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) Store(out + 32 * j, _mm256_xor_si256(Load(in + 32 * j), v[j]));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(c, Rev128()));
  return done;
}

// Powers of H for sixteen blocks: register j, lane l multiplies block 2j + l
// of a run by H^(16 - 2j - l); k[j] holds the XOR of each power's halves in
// its low word, for Karatsuba's middle product.
struct Powers16 {
  __m256i h[8], k[8];
  OVIK_VAES256 explicit Powers16(const uint8_t Powers[8][16]) {
    alignas(32) __m128i p[16];  // p[b] = H^(16 - b)
    const __m128i h8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Powers[7]));
    for (int i = 0; i < 8; ++i) {
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Powers[i]));
      p[15 - i] = hi;
      p[7 - i] = ghash::clmul::Mul(h8, hi);
    }
    for (int j = 0; j < 8; ++j) {
      h[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 2 * j));
      k[j] = _mm256_xor_si256(h[j], _mm256_shuffle_epi32(h[j], 0x4E));
    }
  }
};

// The GHASH of sixteen blocks, spread over the AES rounds: step s of
// GhashStep takes block pair s. lo, mid and hi gather the Karatsuba
// products unreduced; GhashFinish folds them and reduces once.
struct GhashState {
  __m256i lo, mid, hi;
};

OVIK_VAES256 inline void GhashStep(GhashState& g, const Powers16& P, const uint8_t* data, int s, __m128i acc) {
  __m256i x = _mm256_shuffle_epi8(Load(data + 32 * s), Rev256());
  if (s == 0) x = _mm256_xor_si256(x, _mm256_zextsi128_si256(acc));
  const __m256i xk = _mm256_xor_si256(x, _mm256_shuffle_epi32(x, 0x4E));
  const __m256i lo = _mm256_clmulepi64_epi128(x, P.h[s], 0x00);
  const __m256i hi = _mm256_clmulepi64_epi128(x, P.h[s], 0x11);
  const __m256i mid = _mm256_clmulepi64_epi128(xk, P.k[s], 0x00);
  if (s == 0) {
    g.lo = lo;
    g.hi = hi;
    g.mid = mid;
  } else {
    g.lo = _mm256_xor_si256(g.lo, lo);
    g.hi = _mm256_xor_si256(g.hi, hi);
    g.mid = _mm256_xor_si256(g.mid, mid);
  }
}

OVIK_VAES256 inline __m128i GhashFinish(const GhashState& g) {
  __m128i lo = _mm_xor_si128(_mm256_castsi256_si128(g.lo), _mm256_extracti128_si256(g.lo, 1));
  __m128i hi = _mm_xor_si128(_mm256_castsi256_si128(g.hi), _mm256_extracti128_si256(g.hi, 1));
  __m128i mid = _mm_xor_si128(_mm256_castsi256_si128(g.mid), _mm256_extracti128_si256(g.mid, 1));
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  return ghash::clmul::Reduce(lo, hi);
}

// One pass over runs of sixteen blocks. The GHASH products of one run go
// between the AES rounds of the next: encryption hashes the previous run's
// ciphertext, decryption the current run's input (ready at once).
template <int Nr, bool Encrypting>
OVIK_VAES256 size_t GCMImpl(const uint32_t* rk, uint8_t* counter, uint64_t Acc[2], const uint8_t Powers[8][16],
                            const uint8_t* in, uint8_t* out, size_t blocks) {
  if (blocks < 16) return 0;
  const Keys<Nr> K(rk);
  const Powers16 P(Powers);
  __m128i acc = _mm_set_epi64x(int64_t(Acc[0]), int64_t(Acc[1]));
  __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), Rev128());
  const uint8_t* pending = nullptr;
  size_t done = 0;
  for (; blocks - done >= 16; done += 16, in += 256, out += 256) {
    __m256i v[8];
    Counters16(K, c, true, v);
    const uint8_t* h = Encrypting ? pending : in;
    if (h) {
      GhashState g;
      // The eight hash steps go after rounds 1..8 (AES-128 has nine
      // middle rounds, so every key size has room for them).
#pragma GCC unroll 13
      for (int r = 1; r < Nr; ++r) {
        Round16(K, r, v);
        if (r <= 8) GhashStep(g, P, h, r - 1, acc);
      }
      acc = GhashFinish(g);
    } else {
#pragma GCC unroll 13
      for (int r = 1; r < Nr; ++r) Round16(K, r, v);
    }
    Last16(K, v);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) Store(out + 32 * j, _mm256_xor_si256(Load(in + 32 * j), v[j]));
    pending = out;
  }
  if (Encrypting) {
    GhashState g;
#pragma GCC unroll 8
    for (int s = 0; s < 8; ++s) GhashStep(g, P, pending, s, acc);
    acc = GhashFinish(g);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(c, Rev128()));
  Acc[0] = uint64_t(_mm_extract_epi64(acc, 1));
  Acc[1] = uint64_t(_mm_cvtsi128_si64(acc));
  return done;
}

template <int Nr>
size_t GCMDispatch(const uint32_t* rk, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16],
                   bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) {
  return encrypting ? GCMImpl<Nr, true>(rk, counter, acc, powers, in, out, blocks)
                    : GCMImpl<Nr, false>(rk, counter, acc, powers, in, out, blocks);
}

}  // namespace ymm

size_t Vaes256CTR(const uint32_t* rk, int rounds, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
                  size_t blocks) noexcept {
  if (rounds == 10) return ymm::CTRImpl<10>(rk, counter, inc32, in, out, blocks);
  if (rounds == 12) return ymm::CTRImpl<12>(rk, counter, inc32, in, out, blocks);
  return ymm::CTRImpl<14>(rk, counter, inc32, in, out, blocks);
}

size_t Vaes256GCM(const uint32_t* rk, int rounds, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16],
                  bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  if (rounds == 10) return ymm::GCMDispatch<10>(rk, counter, acc, powers, encrypting, in, out, blocks);
  if (rounds == 12) return ymm::GCMDispatch<12>(rk, counter, acc, powers, encrypting, in, out, blocks);
  return ymm::GCMDispatch<14>(rk, counter, acc, powers, encrypting, in, out, blocks);
}
#else
bool Vaes256Usable() noexcept { return false; }
size_t Vaes256CTR(const uint32_t*, int, uint8_t*, bool, const uint8_t*, uint8_t*, size_t) noexcept { return 0; }
size_t Vaes256GCM(const uint32_t*, int, uint8_t*, uint64_t*, const uint8_t (*)[16], bool, const uint8_t*, uint8_t*,
                  size_t) noexcept {
  return 0;
}
#endif

}  // namespace ovik::aesni_engine
