#include "crypto/engines/poly1305_simd.h"

#include "rtl/bytes.h"
#include "rtl/cpu.h"

// The lane templates below pass vectors between always-inlined helpers that
// carry no target attribute of their own, which GCC accepts and clang refuses;
// clang builds (the fuzzing tree) take the scalar path instead.
#if defined(__x86_64__) && !defined(__clang__)
#define OVIK_POLY_STREAMS 1
#endif

#if defined(OVIK_POLY_STREAMS)
#include "rtl/intrinsics.h"
#define OVIK_AVX2 __attribute__((target("avx2")))
#define OVIK_AVX512 __attribute__((target("avx512f,avx2")))
// The lane helpers below are always inlined into the targeted loops.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace ovik::poly1305_simd {

namespace {
using u128 = unsigned __int128;
constexpr uint64_t kMask26 = 0x3ffffff;

// h := h r, partially reduced (below 2^131); r1 a multiple of 4 as clamped.
void MulR(uint64_t h[3], const uint64_t r[2]) {
  const uint64_t r0 = r[0], r1 = r[1], s1 = r1 + (r1 >> 2);
  u128 d0 = u128(h[0]) * r0 + u128(h[1]) * s1;
  u128 d1 = u128(h[0]) * r1 + u128(h[1]) * r0 + u128(h[2]) * s1;
  uint64_t d2 = h[2] * r0;
  h[0] = uint64_t(d0);
  d1 += uint64_t(d0 >> 64);
  h[1] = uint64_t(d1);
  d2 += uint64_t(d1 >> 64);
  uint64_t c = (d2 >> 2) * 5;
  h[2] = d2 & 3;
  u128 t = u128(h[0]) + c;
  h[0] = uint64_t(t);
  t = u128(h[1]) + uint64_t(t >> 64);
  h[1] = uint64_t(t);
  h[2] += uint64_t(t >> 64);
}

void ToLimbs(const uint64_t h[3], uint64_t l[5]) {
  l[0] = h[0] & kMask26;
  l[1] = (h[0] >> 26) & kMask26;
  l[2] = ((h[0] >> 52) | (h[1] << 12)) & kMask26;
  l[3] = (h[1] >> 14) & kMask26;
  l[4] = (h[1] >> 40) | (h[2] << 24);
}

// Limbs below 2^32 each back to the three-word form, folded below 2^131.
void FromLimbs(uint64_t l[5], uint64_t h[3]) {
  uint64_t c;
  for (int i = 0; i < 4; ++i) {
    c = l[i] >> 26;
    l[i] &= kMask26;
    l[i + 1] += c;
  }
  c = l[4] >> 26;
  l[4] &= kMask26;
  l[0] += c * 5;
  c = l[0] >> 26;
  l[0] &= kMask26;
  l[1] += c;
  u128 t = u128(l[0]) + (u128(l[1]) << 26) + (u128(l[2]) << 52) + (u128(l[3]) << 78);
  h[0] = uint64_t(t);
  u128 top = (t >> 64) + (u128(l[4]) << 40);
  h[1] = uint64_t(top);
  h[2] = uint64_t(top >> 64);
}

#if defined(OVIK_POLY_STREAMS)
// The lane operations the stream loop needs, for 256 and 512-bit registers.
struct V4 {
  using T = __m256i;
  static constexpr int N = 4;
  OVIK_AVX2 static T Set1(uint64_t v) { return _mm256_set1_epi64x(int64_t(v)); }
  OVIK_AVX2 static T Add(T a, T b) { return _mm256_add_epi64(a, b); }
  OVIK_AVX2 static T Mul(T a, T b) { return _mm256_mul_epu32(a, b); }
  OVIK_AVX2 static T And(T a, T b) { return _mm256_and_si256(a, b); }
  OVIK_AVX2 static T Or(T a, T b) { return _mm256_or_si256(a, b); }
  template <int S>
  OVIK_AVX2 static T Shr(T a) { return _mm256_srli_epi64(a, S); }
  template <int S>
  OVIK_AVX2 static T Shl(T a) { return _mm256_slli_epi64(a, S); }
  OVIK_AVX2 static T Load(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  OVIK_AVX2 static void Save(uint64_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  // Low and high words of four consecutive blocks, block i in lane i.
  OVIK_AVX2 static void Words(const uint8_t* m, T& lo, T& hi) {
    T a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    T b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32));
    lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
    hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
  }
};

struct V8 {
  using T = __m512i;
  static constexpr int N = 8;
  OVIK_AVX512 static T Set1(uint64_t v) { return _mm512_set1_epi64(int64_t(v)); }
  OVIK_AVX512 static T Add(T a, T b) { return _mm512_add_epi64(a, b); }
  OVIK_AVX512 static T Mul(T a, T b) { return _mm512_mul_epu32(a, b); }
  OVIK_AVX512 static T And(T a, T b) { return _mm512_and_si512(a, b); }
  OVIK_AVX512 static T Or(T a, T b) { return _mm512_or_si512(a, b); }
  template <int S>
  OVIK_AVX512 static T Shr(T a) { return _mm512_srli_epi64(a, S); }
  template <int S>
  OVIK_AVX512 static T Shl(T a) { return _mm512_slli_epi64(a, S); }
  OVIK_AVX512 static T Load(const uint64_t* p) { return _mm512_loadu_si512(p); }
  OVIK_AVX512 static void Save(uint64_t* p, T v) { _mm512_storeu_si512(p, v); }
  OVIK_AVX512 static void Words(const uint8_t* m, T& lo, T& hi) {
    T a = _mm512_loadu_si512(m), b = _mm512_loadu_si512(m + 64);
    lo = _mm512_permutex2var_epi64(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b);
    hi = _mm512_permutex2var_epi64(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b);
  }
};

#define OVIK_LANES template <class V> __attribute__((always_inline)) inline

// Message limbs of V::N blocks, with the 2^128 bit.
OVIK_LANES void MessageLimbs(const uint8_t* m, typename V::T l[5]) {
  typename V::T lo, hi;
  V::Words(m, lo, hi);
  const auto mask = V::Set1(kMask26);
  l[0] = V::And(lo, mask);
  l[1] = V::And(V::template Shr<26>(lo), mask);
  l[2] = V::And(V::Or(V::template Shr<52>(lo), V::template Shl<12>(hi)), mask);
  l[3] = V::And(V::template Shr<14>(hi), mask);
  l[4] = V::Or(V::template Shr<40>(hi), V::Set1(1ull << 24));
}

// h := h r lane by lane (s = 5 r), limbs carried back near 26 bits.
OVIK_LANES void MulCarry(typename V::T h[5], const typename V::T r[5], const typename V::T s[5]) {
  using T = typename V::T;
  T d[5];
  d[0] = V::Add(V::Add(V::Add(V::Mul(h[0], r[0]), V::Mul(h[1], s[4])), V::Add(V::Mul(h[2], s[3]), V::Mul(h[3], s[2]))),
                V::Mul(h[4], s[1]));
  d[1] = V::Add(V::Add(V::Add(V::Mul(h[0], r[1]), V::Mul(h[1], r[0])), V::Add(V::Mul(h[2], s[4]), V::Mul(h[3], s[3]))),
                V::Mul(h[4], s[2]));
  d[2] = V::Add(V::Add(V::Add(V::Mul(h[0], r[2]), V::Mul(h[1], r[1])), V::Add(V::Mul(h[2], r[0]), V::Mul(h[3], s[4]))),
                V::Mul(h[4], s[3]));
  d[3] = V::Add(V::Add(V::Add(V::Mul(h[0], r[3]), V::Mul(h[1], r[2])), V::Add(V::Mul(h[2], r[1]), V::Mul(h[3], r[0]))),
                V::Mul(h[4], s[4]));
  d[4] = V::Add(V::Add(V::Add(V::Mul(h[0], r[4]), V::Mul(h[1], r[3])), V::Add(V::Mul(h[2], r[2]), V::Mul(h[3], r[1]))),
                V::Mul(h[4], r[0]));
  const T mask = V::Set1(kMask26);
  // Two interleaved carry chains: 0->1->2->3->4 and 3->4->0->1.
  T c0 = V::template Shr<26>(d[0]), c3 = V::template Shr<26>(d[3]);
  d[0] = V::And(d[0], mask);
  d[3] = V::And(d[3], mask);
  d[1] = V::Add(d[1], c0);
  d[4] = V::Add(d[4], c3);
  T c1 = V::template Shr<26>(d[1]), c4 = V::template Shr<26>(d[4]);
  d[1] = V::And(d[1], mask);
  d[4] = V::And(d[4], mask);
  d[2] = V::Add(d[2], c1);
  d[0] = V::Add(d[0], V::Add(c4, V::template Shl<2>(c4)));
  T c2 = V::template Shr<26>(d[2]);
  c0 = V::template Shr<26>(d[0]);
  d[2] = V::And(d[2], mask);
  d[0] = V::And(d[0], mask);
  d[3] = V::Add(d[3], c2);
  d[1] = V::Add(d[1], c0);
  c3 = V::template Shr<26>(d[3]);
  d[3] = V::And(d[3], mask);
  d[4] = V::Add(d[4], c3);
  for (int i = 0; i < 5; ++i) h[i] = d[i];
}

// Limbs of r^k for lane i: k = Top for every lane, or k = Top - i to join.
OVIK_LANES void LoadPowers(const TPowers& P, size_t Top, bool join, typename V::T r[5], typename V::T s[5]) {
  alignas(64) uint64_t lane[5][V::N];
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < V::N; ++i) lane[j][i] = P.Limb[(join ? Top - size_t(i) : Top) - 1][j];
  for (int j = 0; j < 5; ++j) {
    r[j] = V::Load(lane[j]);
    s[j] = V::Add(r[j], V::template Shl<2>(r[j]));
  }
  SecureZero(lane, sizeof lane);
}

// With four groups or more, even and odd groups go to two accumulators
// stepped by r^2N, so that one's multiplication runs while the other's
// carries settle; the first joins with r^2N..r^(N+1), the second with
// r^N..r^1. An odd last group is left to the caller.
template <class V>
__attribute__((always_inline)) inline size_t Streams(uint64_t H[3], const TPowers& P, const uint8_t* m,
                                                     size_t count) {
  using T = typename V::T;
  constexpr size_t N = V::N;
  size_t groups = count / N;
  if (groups < 2) return 0;
  const size_t chains = groups >= 4 ? 2 : 1;
  groups -= groups % chains;
  T r[5], s[5], h[2][5];
  LoadPowers<V>(P, chains * N, false, r, s);
  // The incoming accumulator joins the first block of stream 0.
  alignas(64) uint64_t acc[5][N] = {};
  uint64_t l[5];
  ToLimbs(H, l);
  for (int j = 0; j < 5; ++j) acc[j][0] = l[j];
  MessageLimbs<V>(m, h[0]);
  for (int j = 0; j < 5; ++j) h[0][j] = V::Add(h[0][j], V::Load(acc[j]));
  if (chains == 2) {
    MessageLimbs<V>(m + 16 * N, h[1]);
    for (size_t g = 2; g < groups; g += 2) {
      MulCarry<V>(h[0], r, s);
      MulCarry<V>(h[1], r, s);
      T x[5], y[5];
      MessageLimbs<V>(m + 16 * N * g, x);
      MessageLimbs<V>(m + 16 * N * (g + 1), y);
      for (int j = 0; j < 5; ++j) {
        h[0][j] = V::Add(h[0][j], x[j]);
        h[1][j] = V::Add(h[1][j], y[j]);
      }
    }
    LoadPowers<V>(P, 2 * N, true, r, s);
    MulCarry<V>(h[0], r, s);
    LoadPowers<V>(P, N, true, r, s);
    MulCarry<V>(h[1], r, s);
    for (int j = 0; j < 5; ++j) h[0][j] = V::Add(h[0][j], h[1][j]);
  } else {
    for (size_t g = 1; g < groups; ++g) {
      MulCarry<V>(h[0], r, s);
      T x[5];
      MessageLimbs<V>(m + 16 * N * g, x);
      for (int j = 0; j < 5; ++j) h[0][j] = V::Add(h[0][j], x[j]);
    }
    LoadPowers<V>(P, N, true, r, s);
    MulCarry<V>(h[0], r, s);
  }
  for (int j = 0; j < 5; ++j) V::Save(acc[j], h[0][j]);
  for (int j = 0; j < 5; ++j) {
    l[j] = 0;
    for (size_t i = 0; i < N; ++i) l[j] += acc[j][i];
  }
  FromLimbs(l, H);
  SecureZero(acc, sizeof acc);
  SecureZero(l, sizeof l);
  return groups * N;
}

OVIK_AVX2 size_t StreamsAVX2(uint64_t H[3], const TPowers& P, const uint8_t* m, size_t count) {
  return Streams<V4>(H, P, m, count);
}
OVIK_AVX512 size_t StreamsAVX512(uint64_t H[3], const TPowers& P, const uint8_t* m, size_t count) {
  return Streams<V8>(H, P, m, count);
}
#endif
}  // namespace

void Prepare(const uint64_t R[2], TPowers& P) noexcept {
  uint64_t h[3] = {R[0], R[1], 0}, l[5];
  for (int k = 0; k < 16; ++k) {
    if (k) MulR(h, R);
    ToLimbs(h, l);
    for (int j = 0; j < 5; ++j) P.Limb[k][j] = uint32_t(l[j]);
  }
  SecureZero(h, sizeof h);
  SecureZero(l, sizeof l);
}

size_t Blocks(uint64_t H[3], const TPowers& P, const uint8_t* Data, size_t Count) noexcept {
#if defined(OVIK_POLY_STREAMS)
  if (CpuHas(cfAVX512F)) return StreamsAVX512(H, P, Data, Count);
  if (CpuHas(cfAVX2)) return StreamsAVX2(H, P, Data, Count);
#endif
  (void)H, (void)P, (void)Data, (void)Count;
  return 0;
}

}  // namespace ovik::poly1305_simd
