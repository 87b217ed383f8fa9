// Counter mode and GCM with four AES blocks per 512-bit register (VAES) and
// four GHASH products per carry-less multiply (VPCLMULQDQ). Sixteen blocks are
// in flight at a time; the callers finish shorter tails with the 128-bit code.
#include "crypto/engines/aes_engine.h"
#include "rtl/cpu.h"

#if defined(__x86_64__)
#include "rtl/intrinsics.h"

#include "crypto/engines/aes_counter_x86.h"
#include "crypto/engines/ghash_clmul.h"
// Turns whole runs of sixteen blocks into keystream and XORs it over the input, and for GCM also
// folds the ciphertext into the GHASH accumulator. The entry points pick a template by round
// count; it spreads the round keys over the lanes, then repeats counter setup, AES rounds and
// output for each run. The caller's counter and accumulator are read once at the start and written
// back at the end, so shorter code can carry on from the returned block count. Callers must see
// VaesUsable return true first, because functions under this target attribute use instructions
// that other processors fault on.
#define OVIK_VAES __attribute__((target("vaes,vpclmulqdq,avx512f,avx512bw,avx512vl,aes,pclmul,sse4.1,ssse3")))
#endif

namespace ovik::aesni_engine {

#if defined(__x86_64__)
bool VaesUsable() noexcept {
  // SSE4.1 and SSSE3 are in the target list but not tested, since a processor with AVX-512 has
  // them too.
  return CpuHas(cfVAES) && CpuHas(cfVPCLMUL) && CpuHas(cfAVX512F) && CpuHas(cfAVX512BW) && CpuHas(cfAVX512VL) &&
         CpuHas(cfAESNI) && CpuHas(cfPCLMUL);
}

namespace {

// Reverses the sixteen bytes of a lane. The shuffle is its own inverse, so the same mask serves
// for loading and for storing the counter.
OVIK_VAES inline __m128i Rev128() { return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

template <int Nr>
struct WideKeys {
  __m512i k[Nr + 1];
  OVIK_VAES explicit WideKeys(const uint32_t* rk) {
    // Reads 4 * (Nr + 1) words, 44 for ten rounds, with no alignment needed. Each round key is
    // repeated in all four lanes because the AES instructions work lane by lane.
    for (int r = 0; r <= Nr; ++r)
      k[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r)));
  }
};

// Sixteen counter blocks from the byte-reversed counter c (lowest lane = last
// word), whitened with the first round key; c moves on by sixteen. Lane adds
// suffice unless a full-width counter would carry out of its last word here.
template <int Nr>
OVIK_VAES inline void Counters16(const WideKeys<Nr>& K, __m128i& c, bool inc32, __m512i v[4]) {
  const __m512i rev = _mm512_broadcast_i32x4(Rev128());
  // The bound also covers the step of c itself: 0xFFFFFFEF + 16 is 0xFFFFFFFF and still fits,
  // while 0xFFFFFFF0 + 16 would wrap and lose the carry. With inc32 that wrap is wanted, as the
  // upper twelve bytes must stay fixed.
  if (inc32 || uint32_t(_mm_cvtsi128_si32(c)) <= 0xFFFFFFEFu) {
    const __m512i base = _mm512_add_epi32(_mm512_broadcast_i32x4(c), _mm512_set_epi32(0, 0, 0, 3, 0, 0, 0, 2, 0, 0,
                                                                                      0, 1, 0, 0, 0, 0));
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      // Register j holds c + 4j to c + 4j + 3, so j = 2 gives blocks 8 to 11.
      __m512i x = _mm512_add_epi32(base, _mm512_set_epi32(0, 0, 0, 4 * j, 0, 0, 0, 4 * j, 0, 0, 0, 4 * j, 0, 0, 0,
                                                          4 * j));
      v[j] = _mm512_xor_si512(_mm512_shuffle_epi8(x, rev), K.k[0]);
    }
    c = _mm_add_epi32(c, _mm_set_epi32(0, 0, 0, 16));
    return;
  }
  alignas(64) __m128i blocks[16];
  // These blocks are used without a shuffle, so they must arrive in the cipher's byte order, and c
  // must be left sixteen further on for the next run.
  counter::Stepwise(c, blocks, 16);
  for (int j = 0; j < 4; ++j)
    v[j] = _mm512_xor_si512(_mm512_load_si512(reinterpret_cast<const void*>(blocks + 4 * j)), K.k[0]);
}

template <int Nr>
OVIK_VAES inline void Rounds16(const WideKeys<Nr>& K, __m512i v[4]) {
#pragma GCC unroll 13
  // The sixteen blocks are independent, so one block's round need not wait for another's and the
  // AES unit stays busy.
  for (int r = 1; r < Nr; ++r)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) v[j] = _mm512_aesenc_epi128(v[j], K.k[r]);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) v[j] = _mm512_aesenclast_epi128(v[j], K.k[Nr]);
}

OVIK_VAES inline __m512i Load(const uint8_t* p) { return _mm512_loadu_si512(reinterpret_cast<const void*>(p)); }
OVIK_VAES inline void Store(uint8_t* p, __m512i v) { _mm512_storeu_si512(reinterpret_cast<void*>(p), v); }

template <int Nr>
OVIK_VAES size_t CTRImpl(const uint32_t* rk, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
                         size_t blocks) {
  const WideKeys<Nr> K(rk);
  __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), Rev128());
  size_t done = 0;
  // With 40 blocks this runs twice and returns 32; the difference cannot underflow because done
  // never passes blocks.
  for (; blocks - done >= 16; done += 16, in += 256, out += 256) {
    __m512i v[4];
    Counters16(K, c, inc32, v);
    Rounds16(K, v);
#pragma GCC unroll 4
    // Each 64 bytes are loaded before the same span is stored, so in and out may be the same
    // buffer.
    for (int j = 0; j < 4; ++j) Store(out + 64 * j, _mm512_xor_si512(Load(in + 64 * j), v[j]));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(c, Rev128()));
  return done;
}

// Powers of H for sixteen blocks: register j, lane l multiplies block 4j + l
// of a run by H^(16 - 4j - l).
struct WidePowers {
  __m512i h[4];
  OVIK_VAES explicit WidePowers(const uint8_t Powers[8][16]) {
    alignas(64) __m128i p[16];  // p[b] = H^(16 - b)
    // Powers[i] holds H^(i + 1), so the last entry is H^8 and one multiplication by it extends the
    // table: i = 0 gives p[15] = H and p[7] = H^9, i = 7 gives p[8] = H^8 and p[0] = H^16.
    __m128i h8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Powers[7]));
    for (int i = 0; i < 8; ++i) {
      __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Powers[i]));
      p[15 - i] = hi;
      p[7 - i] = ghash::clmul::Mul(h8, hi);
    }
    for (int j = 0; j < 4; ++j) h[j] = _mm512_load_si512(reinterpret_cast<const void*>(p + 4 * j));
  }
};

// acc' = (acc + X1)H^16 + X2 H^15 + ... + X16 H: products of all sixteen
// blocks summed unreduced, the lanes folded, one reduction.
OVIK_VAES inline void Ghash16(__m128i& acc, const WidePowers& P, const uint8_t* data) {
  const __m512i rev = _mm512_broadcast_i32x4(Rev128());
  __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512(), mid = _mm512_setzero_si512();
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    __m512i x = _mm512_shuffle_epi8(Load(data + 64 * j), rev);
    // The accumulator joins only the first block of the run; the zero extension keeps the other
    // three lanes unchanged.
    if (j == 0) x = _mm512_xor_si512(x, _mm512_zextsi128_si512(acc));
    lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(x, P.h[j], 0x00));
    hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(x, P.h[j], 0x11));
    // The two cross products share a weight of 2^64, so they are summed together and split later.
    mid = _mm512_xor_si512(mid, _mm512_clmulepi64_epi128(x, P.h[j], 0x10));
    mid = _mm512_xor_si512(mid, _mm512_clmulepi64_epi128(x, P.h[j], 0x01));
  }
  // The byte shifts stay within each lane: the low half of mid goes to the upper half of lo, its
  // high half to the lower half of hi.
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
  hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
  // Reduction is linear over XOR, so the four lanes can be folded first and reduced once.
  __m256i lo2 = _mm256_xor_si256(_mm512_castsi512_si256(lo), _mm512_extracti64x4_epi64(lo, 1));
  __m256i hi2 = _mm256_xor_si256(_mm512_castsi512_si256(hi), _mm512_extracti64x4_epi64(hi, 1));
  __m128i l = _mm_xor_si128(_mm256_castsi256_si128(lo2), _mm256_extracti128_si256(lo2, 1));
  __m128i h = _mm_xor_si128(_mm256_castsi256_si128(hi2), _mm256_extracti128_si256(hi2, 1));
  acc = ghash::clmul::Reduce(l, h);
}

// One pass: encryption hashes the previous run's ciphertext while the
// current run is in the AES unit; decryption hashes its input.
template <int Nr>
OVIK_VAES size_t GCMImpl(const uint32_t* rk, uint8_t* counter, uint64_t Acc[2], const uint8_t Powers[8][16],
                         bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) {
  const WideKeys<Nr> K(rk);
  const WidePowers P(Powers);
  // Acc[0] is the high half and Acc[1] the low half; the write-back at the end must keep this
  // order.
  __m128i acc = _mm_set_epi64x(int64_t(Acc[0]), int64_t(Acc[1]));
  __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), Rev128());
  const uint8_t* pending = nullptr;
  size_t done = 0;
  for (; blocks - done >= 16; done += 16, in += 256, out += 256) {
    __m512i v[4];
    Counters16(K, c, true, v);
    Rounds16(K, v);
    // Decryption must hash before the stores below, which overwrite the ciphertext when working in
    // place. Encryption has no ciphertext to hash on its first pass.
    if (!encrypting) Ghash16(acc, P, in);
    else if (pending) Ghash16(acc, P, pending);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) Store(out + 64 * j, _mm512_xor_si512(Load(in + 64 * j), v[j]));
    pending = out;
  }
  // Encryption runs one hash behind: for 48 blocks the passes hash nothing, run 1 and run 2, and
  // run 3 is taken here.
  if (pending && encrypting) Ghash16(acc, P, pending);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(c, Rev128()));
  Acc[0] = uint64_t(_mm_extract_epi64(acc, 1));
  Acc[1] = uint64_t(_mm_cvtsi128_si64(acc));
  return done;
}

}  // namespace

size_t VaesCTR(const uint32_t* rk, int rounds, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
               size_t blocks) noexcept {
  if (rounds == 10) return CTRImpl<10>(rk, counter, inc32, in, out, blocks);
  if (rounds == 12) return CTRImpl<12>(rk, counter, inc32, in, out, blocks);
  // Any round count other than 10 or 12 is treated as 14.
  return CTRImpl<14>(rk, counter, inc32, in, out, blocks);
}

size_t VaesGCM(const uint32_t* rk, int rounds, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16],
               bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  if (rounds == 10) return GCMImpl<10>(rk, counter, acc, powers, encrypting, in, out, blocks);
  if (rounds == 12) return GCMImpl<12>(rk, counter, acc, powers, encrypting, in, out, blocks);
  return GCMImpl<14>(rk, counter, acc, powers, encrypting, in, out, blocks);
}
#else
bool VaesUsable() noexcept { return false; }
// Zero means no block was processed, and the counter is left as it was.
size_t VaesCTR(const uint32_t*, int, uint8_t*, bool, const uint8_t*, uint8_t*, size_t) noexcept { return 0; }
size_t VaesGCM(const uint32_t*, int, uint8_t*, uint64_t*, const uint8_t (*)[16], bool, const uint8_t*, uint8_t*,
               size_t) noexcept {
  return 0;
}
#endif

}  // namespace ovik::aesni_engine
