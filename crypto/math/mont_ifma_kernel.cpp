// Built with -mavx512f -mavx512vl -mavx512ifma (see crypto/CMakeLists.txt).
// Numbers are 4K words of 52 bits held in K 256-bit vectors. A product runs
// one row per word b[i] of b: the low halves of a x b[i] and m x y go in,
// the lowest word (now a multiple of 2^52) leaves by a one-word shift of the
// whole row with its carry kept aside, and the high halves go in at the
// shifted positions. Words stay below 2^60 through all rows and are
// normalised once at the end.
#include "crypto/math/mont_ifma_kernel.h"

#include "rtl/intrinsics.h"

namespace ovik::mpn::ifma {

namespace {

constexpr int kWindow = 5;
constexpr int kEntries = 1 << kWindow;

// One product's state: the row in vectors, the carry out of the words that
// left the row, and a scalar copy of the lowest word.
template <int K>
struct Row {
  __m256i R[K];
  uint64_t low, carry;
};

template <int K>
__attribute__((always_inline)) inline void RowStart(Row<K>& s) {
#pragma GCC unroll 16
  for (int k = 0; k < K; k++) s.R[k] = _mm256_setzero_si256();
  s.low = 0;
  s.carry = 0;
}

inline uint64_t Lane1(__m256i v) { return uint64_t(_mm_extract_epi64(_mm256_castsi256_si128(v), 1)); }

// Adds a x bi + m x y for the y that clears the lowest word, then drops that
// word. The next lowest word is formed in scalars from the second word as
// it stands before this row and the products that reach it, so that the
// next y does not wait for this row's vector products.
template <int K>
__attribute__((always_inline)) inline void RowStep(Row<K>& s, const uint64_t* a, uint64_t bi, const uint64_t* m,
                                                   uint64_t k0) {
  const uint64_t second = Lane1(s.R[0]);
  const unsigned __int128 pa = (unsigned __int128)a[0] * bi;
  const uint64_t t = s.low + s.carry + (uint64_t(pa) & kMask52);
  const uint64_t y = (t * k0) & kMask52;
  const unsigned __int128 pm = (unsigned __int128)m[0] * y;
  s.carry = (t + (uint64_t(pm) & kMask52)) >> 52;
  s.low = second + ((a[1] * bi) & kMask52) + ((m[1] * y) & kMask52) + uint64_t(pa >> 52) + uint64_t(pm >> 52);
  const __m256i B = _mm256_set1_epi64x(int64_t(bi)), Y = _mm256_set1_epi64x(int64_t(y));
  __m256i A[K], M[K];
#pragma GCC unroll 16
  for (int k = 0; k < K; k++) {
    A[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * k));
    M[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4 * k));
    s.R[k] = _mm256_madd52lo_epu64(s.R[k], A[k], B);
    s.R[k] = _mm256_madd52lo_epu64(s.R[k], M[k], Y);
  }
#pragma GCC unroll 16
  for (int k = 0; k + 1 < K; k++) s.R[k] = _mm256_alignr_epi64(s.R[k + 1], s.R[k], 1);
  s.R[K - 1] = _mm256_alignr_epi64(_mm256_setzero_si256(), s.R[K - 1], 1);
#pragma GCC unroll 16
  for (int k = 0; k < K; k++) {
    s.R[k] = _mm256_madd52hi_epu64(s.R[k], A[k], B);
    s.R[k] = _mm256_madd52hi_epu64(s.R[k], M[k], Y);
  }
}

// Stores the row with every word below 2^52. The carries of one pass are
// at most a few bits, so a second carry can only ripple through words that
// are all ones: the lanes that receive one come from an addition of the
// lane masks (generate shifted up, plus propagate), as in a carry-lookahead
// adder, with no branch on the value.
template <int K>
__attribute__((always_inline)) inline void RowFinish(Row<K>& s, uint64_t* r) {
  const __m256i mask = _mm256_set1_epi64x(int64_t(kMask52));
  const __m256i zero = _mm256_setzero_si256();
  s.R[0] = _mm256_add_epi64(s.R[0], _mm256_maskz_set1_epi64(1, int64_t(s.carry)));
  __m256i hi[K];
  #pragma GCC unroll 16
  for (int k = 0; k < K; k++) hi[k] = _mm256_srli_epi64(s.R[k], 52);
  uint64_t gen = 0, prop = 0;
  #pragma GCC unroll 16
  for (int k = 0; k < K; k++) {
    __m256i up = _mm256_alignr_epi64(hi[k], k == 0 ? zero : hi[k - 1], 3);
    s.R[k] = _mm256_add_epi64(_mm256_and_si256(s.R[k], mask), up);
    gen |= uint64_t(_mm256_cmpgt_epu64_mask(s.R[k], mask) & 0xF) << (4 * k);
    prop |= uint64_t(_mm256_cmpeq_epu64_mask(s.R[k], mask) & 0xF) << (4 * k);
  }
  const uint64_t in = ((gen << 1) + prop) ^ prop;
  const __m256i one = _mm256_set1_epi64x(1);
  #pragma GCC unroll 16
  for (int k = 0; k < K; k++) {
    __m256i v = _mm256_mask_add_epi64(s.R[k], __mmask8((in >> (4 * k)) & 0xF), s.R[k], one);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + 4 * k), _mm256_and_si256(v, mask));
  }
}

template <int K>
void Mul1(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  Row<K> s;
  RowStart(s);
  for (int i = 0; i < 4 * K; i++) RowStep(s, a, b[i], m, k0);
  RowFinish(s, r);
}

// Two independent products row by row, so that each fills the other's
// latency gaps.
template <int K>
void Mul2(uint64_t* r1, const uint64_t* a1, const uint64_t* b1, const uint64_t* m1, uint64_t k01, uint64_t* r2,
          const uint64_t* a2, const uint64_t* b2, const uint64_t* m2, uint64_t k02) {
  Row<K> s1, s2;
  RowStart(s1);
  RowStart(s2);
  for (int i = 0; i < 4 * K; i++) {
    RowStep(s1, a1, b1[i], m1, k01);
    RowStep(s2, a2, b2[i], m2, k02);
  }
  RowFinish(s1, r1);
  RowFinish(s2, r2);
}

using MulFn = void (*)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
using Mul2Fn = void (*)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, uint64_t*,
                        const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);

MulFn MulFor(size_t K) {
  switch (K) {
    case 5: return Mul1<5>;
    case 8: return Mul1<8>;
    default: return Mul1<10>;
  }
}

Mul2Fn Mul2For(size_t K) {
  switch (K) {
    case 5: return Mul2<5>;
    case 8: return Mul2<8>;
    default: return Mul2<10>;
  }
}

// Bit i of the exponent (0 above its digits). Public positions only.
inline uint32_t ExpBit(const uint32_t* e, int32_t len, int32_t i) {
  return i / 32 < len ? (e[i / 32] >> (i % 32)) & 1 : 0;
}

inline uint32_t ExpBits(const uint32_t* e, int32_t len, int32_t low, int32_t w) {
  uint32_t v = 0;
  for (int32_t i = w - 1; i >= 0; i--) v = (v << 1) | ExpBit(e, len, low + i);
  return v;
}

// dst := table[idx], reading every entry and keeping the wanted one by a
// blend under a lane mask, so that the memory accesses do not depend on idx.
template <int K>
void SelectT(uint64_t* dst, const uint64_t* table, uint32_t idx) {
  const __m256i want = _mm256_set1_epi64x(int64_t(idx));
  __m256i acc[K];
#pragma GCC unroll 16
  for (int k = 0; k < K; k++) acc[k] = _mm256_setzero_si256();
  __m256i i = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi64x(1);
  for (int e = 0; e < kEntries; e++, table += 4 * K) {
    const __mmask8 keep = _mm256_cmpeq_epi64_mask(i, want);
#pragma GCC unroll 16
    for (int k = 0; k < K; k++)
      acc[k] = _mm256_mask_mov_epi64(acc[k], keep, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 4 * k)));
    i = _mm256_add_epi64(i, one);
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; k++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k), acc[k]);
}

void Select(uint64_t* dst, const uint64_t* table, uint32_t idx, size_t words) {
  switch (words) {
    case 20: return SelectT<5>(dst, table, idx);
    case 32: return SelectT<8>(dst, table, idx);
    default: return SelectT<10>(dst, table, idx);
  }
}

// table[i] := x^i for i < 32.
void BuildTable(uint64_t* table, const uint64_t* x, const uint64_t* one, const uint64_t* m, uint64_t k0,
                size_t words, MulFn mul) {
  for (size_t j = 0; j < words; j++) {
    table[j] = one[j];
    table[words + j] = x[j];
  }
  for (size_t i = 2; i < kEntries; i++) {
    const size_t left = i % 2 == 0 ? i / 2 : i - 1, right = i % 2 == 0 ? i / 2 : 1;
    mul(table + i * words, table + left * words, table + right * words, m, k0);
  }
}

// The same for two moduli, the products side by side.
void BuildTablePair(uint64_t* tp, const uint64_t* xp, const uint64_t* oneP, const uint64_t* mp, uint64_t k0p,
                    uint64_t* tq, const uint64_t* xq, const uint64_t* oneQ, const uint64_t* mq, uint64_t k0q,
                    size_t words, Mul2Fn mul2) {
  for (size_t j = 0; j < words; j++) {
    tp[j] = oneP[j];
    tp[words + j] = xp[j];
    tq[j] = oneQ[j];
    tq[words + j] = xq[j];
  }
  for (size_t i = 2; i < kEntries; i++) {
    const size_t left = i % 2 == 0 ? i / 2 : i - 1, right = i % 2 == 0 ? i / 2 : 1;
    mul2(tp + i * words, tp + left * words, tp + right * words, mp, k0p, tq + i * words, tq + left * words,
         tq + right * words, mq, k0q);
  }
}

}  // namespace

void AlmostMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0, size_t K) {
  MulFor(K)(r, a, b, m, k0);
}

bool ModExp(uint64_t* acc, const uint64_t* x, const uint64_t* one, const uint32_t* e32, int32_t eLen, int32_t ebits,
            const uint64_t* m, uint64_t k0, size_t K, uint64_t* table, uint64_t* sel, IfmaProceed proceed,
            void* ctx) {
  const size_t words = 4 * K;
  const MulFn mul = MulFor(K);
  BuildTable(table, x, one, m, k0, words, mul);
  const int32_t total = 32 * eLen;
  int32_t low = ((total - 1) / kWindow) * kWindow;  // lowest bit of the top window
  for (int32_t p = (ebits - 2 < total - 1 ? ebits - 2 : total - 1); p >= low; p--) {
    if (proceed && !proceed(ctx)) return false;
  }
  Select(acc, table, ExpBits(e32, eLen, low, total - low), words);
  for (low -= kWindow; low >= 0; low -= kWindow) {
    for (int32_t p = low + kWindow - 1; p >= low; p--) {
      if (p < ebits - 1 && proceed && !proceed(ctx)) return false;
      mul(acc, acc, acc, m, k0);
    }
    Select(sel, table, ExpBits(e32, eLen, low, kWindow), words);
    mul(acc, acc, sel, m, k0);
  }
  return true;
}

void ModExpPair(uint64_t* accP, const uint64_t* xp, const uint64_t* oneP, const uint32_t* ep, int32_t epLen,
                const uint64_t* mp, uint64_t k0p, uint64_t* accQ, const uint64_t* xq, const uint64_t* oneQ,
                const uint32_t* eq, int32_t eqLen, const uint64_t* mq, uint64_t k0q, size_t K, uint64_t* table,
                uint64_t* sel) {
  const size_t words = 4 * K;
  const Mul2Fn mul2 = Mul2For(K);
  uint64_t* tableQ = table + kEntries * words;
  uint64_t* selQ = sel + words;
  BuildTablePair(table, xp, oneP, mp, k0p, tableQ, xq, oneQ, mq, k0q, words, mul2);
  const int32_t total = 32 * (epLen > eqLen ? epLen : eqLen);
  int32_t low = ((total - 1) / kWindow) * kWindow;
  Select(accP, table, ExpBits(ep, epLen, low, total - low), words);
  Select(accQ, tableQ, ExpBits(eq, eqLen, low, total - low), words);
  for (low -= kWindow; low >= 0; low -= kWindow) {
    for (int s = 0; s < kWindow; s++) mul2(accP, accP, accP, mp, k0p, accQ, accQ, accQ, mq, k0q);
    Select(sel, table, ExpBits(ep, epLen, low, kWindow), words);
    Select(selQ, tableQ, ExpBits(eq, eqLen, low, kWindow), words);
    mul2(accP, accP, sel, mp, k0p, accQ, accQ, selQ, mq, k0q);
  }
}

}  // namespace ovik::mpn::ifma
