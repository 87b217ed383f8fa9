// Built with -mavx512f -mavx512vl -mavx512ifma (see crypto/CMakeLists.txt).
// Numbers are W = 4K words of 52 bits held in Z = W / 8 rounded up 512-bit
// vectors (the last one partly used: its unused lanes are loaded as zeros
// and never stored). A product runs one row per word b[i] of b: the low
// halves of a x b[i] and m x y go in, the lowest word (now a multiple of
// 2^52) leaves by a one-word shift of the whole row with its carry kept
// aside, and the high halves go in at the shifted positions. Words stay
// below 2^60 through all rows and are normalised once at the end. The
// 512-bit products take the two vector multiply ports at the cost of one
// 256-bit product each, so a row costs half as many of them.
#include "crypto/math/mont_ifma_kernel.h"

#include <cstdint>

#include "rtl/intrinsics.h"

namespace ovik::mpn::ifma {

namespace {

constexpr int kWindow = 5;
constexpr int kEntries = 1 << kWindow;

// The vector layout of W words.
template <int W>
struct Shape {
  static constexpr int Z = (W + 7) / 8;
  // Lanes of the last vector that hold words.
  static constexpr __mmask8 Last = W % 8 == 0 ? __mmask8(0xFF) : __mmask8((1u << (W % 8)) - 1);
  static __mmask8 MaskOf(int k) { return k + 1 < Z ? __mmask8(0xFF) : Last; }
};

template <int W>
__attribute__((always_inline)) inline __m512i LoadV(const uint64_t* p, int k) {
  return _mm512_maskz_loadu_epi64(Shape<W>::MaskOf(k), p + 8 * k);
}

template <int W>
__attribute__((always_inline)) inline void StoreV(uint64_t* p, int k, __m512i v) {
  _mm512_mask_storeu_epi64(p + 8 * k, Shape<W>::MaskOf(k), v);
}

// One product's state: the row in vectors, the carry out of the words that
// left the row, and a scalar copy of the lowest word.
template <int W>
struct Row {
  __m512i R[Shape<W>::Z];
  uint64_t low, carry;
};

template <int W>
__attribute__((always_inline)) inline void RowStart(Row<W>& s) {
#pragma GCC unroll 16
  for (int k = 0; k < Shape<W>::Z; k++) s.R[k] = _mm512_setzero_si512();
  s.low = 0;
  s.carry = 0;
}

inline uint64_t Lane1(__m512i v) { return uint64_t(_mm_extract_epi64(_mm512_castsi512_si128(v), 1)); }

// The operand and the modulus in vectors, loaded once per product, and for
// each row i the scalar terms of a x b[i] that reach the two lowest words:
// lo(a[0] b[i]) and hi(a[0] b[i]) + lo(a[1] b[i]) (lo and hi: the low and
// high 52 bits of a product), taken from b in vectors up front.
template <int W>
struct Operands {
  static constexpr int Z = Shape<W>::Z;
  __m512i A[Z], M[Z];
  alignas(64) uint64_t lowA[8 * Z], secondA[8 * Z];
  uint64_t m0, m1;
  Operands(const uint64_t* a, const uint64_t* b, const uint64_t* m) : m0(m[0] << 12), m1(m[1]) {
    const __m512i a0 = _mm512_set1_epi64(int64_t(a[0])), a1 = _mm512_set1_epi64(int64_t(a[1]));
    const __m512i zero = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int k = 0; k < Z; k++) {
      A[k] = LoadV<W>(a, k);
      M[k] = LoadV<W>(m, k);
      const __m512i bv = LoadV<W>(b, k);
      _mm512_store_si512(lowA + 8 * k, _mm512_madd52lo_epu64(zero, a0, bv));
      _mm512_store_si512(secondA + 8 * k, _mm512_madd52lo_epu64(_mm512_madd52hi_epu64(zero, a0, bv), a1, bv));
    }
  }
};

// Adds a x bi + m x y for the y that clears the lowest word, then drops that
// word. The next lowest word is formed in scalars from the second word as
// it stands before this row and the products that reach it, so that the
// next y does not wait for this row's vector products. m0 is kept shifted
// up by 12 bits, so that the high half of m0 x y is the high word of the
// 128-bit product and its low half that product's low word shifted down.
template <int W>
__attribute__((always_inline)) inline void RowStep(Row<W>& s, const Operands<W>& o, const uint64_t* b, int i,
                                                   uint64_t k0) {
  constexpr int Z = Shape<W>::Z;
  const uint64_t second = Lane1(s.R[0]);
  const uint64_t t = s.low + s.carry + o.lowA[i];
  const uint64_t y = (t * k0) & kMask52;
  const unsigned __int128 pm = (unsigned __int128)o.m0 * y;
  s.carry = (t + (uint64_t(pm) >> 12)) >> 52;
  s.low = second + o.secondA[i] + ((o.m1 * y) & kMask52) + uint64_t(pm >> 64);
  const __m512i B = _mm512_set1_epi64(int64_t(b[i])), Y = _mm512_set1_epi64(int64_t(y));
#pragma GCC unroll 16
  for (int k = 0; k < Z; k++) {
    s.R[k] = _mm512_madd52lo_epu64(s.R[k], o.A[k], B);
    s.R[k] = _mm512_madd52lo_epu64(s.R[k], o.M[k], Y);
  }
#pragma GCC unroll 16
  for (int k = 0; k + 1 < Z; k++) s.R[k] = _mm512_alignr_epi64(s.R[k + 1], s.R[k], 1);
  s.R[Z - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), s.R[Z - 1], 1);
#pragma GCC unroll 16
  for (int k = 0; k < Z; k++) {
    s.R[k] = _mm512_madd52hi_epu64(s.R[k], o.A[k], B);
    s.R[k] = _mm512_madd52hi_epu64(s.R[k], o.M[k], Y);
  }
}

// Stores the row with every word below 2^52. The carries of one pass are
// at most a few bits, so a second carry can only ripple through words that
// are all ones: the lanes that receive one come from an addition of the
// lane masks (generate shifted up, plus propagate), as in a carry-lookahead
// adder, with no branch on the value.
template <int W>
__attribute__((always_inline)) inline void RowFinish(Row<W>& s, uint64_t* r) {
  constexpr int Z = Shape<W>::Z;
  const __m512i mask = _mm512_set1_epi64(int64_t(kMask52));
  const __m512i zero = _mm512_setzero_si512();
  s.R[0] = _mm512_add_epi64(s.R[0], _mm512_maskz_set1_epi64(1, int64_t(s.carry)));
  __m512i hi[Z];
#pragma GCC unroll 16
  for (int k = 0; k < Z; k++) hi[k] = _mm512_srli_epi64(s.R[k], 52);
  uint64_t gen = 0, prop = 0;
#pragma GCC unroll 16
  for (int k = 0; k < Z; k++) {
    __m512i up = _mm512_alignr_epi64(hi[k], k == 0 ? zero : hi[k - 1], 7);
    s.R[k] = _mm512_add_epi64(_mm512_and_si512(s.R[k], mask), up);
    gen |= uint64_t(_mm512_cmpgt_epu64_mask(s.R[k], mask)) << (8 * k);
    prop |= uint64_t(_mm512_cmpeq_epu64_mask(s.R[k], mask)) << (8 * k);
  }
  const uint64_t in = ((gen << 1) + prop) ^ prop;
  const __m512i one = _mm512_set1_epi64(1);
#pragma GCC unroll 16
  for (int k = 0; k < Z; k++) {
    __m512i v = _mm512_mask_add_epi64(s.R[k], __mmask8(in >> (8 * k)), s.R[k], one);
    StoreV<W>(r, k, _mm512_and_si512(v, mask));
  }
}

template <int W>
void Mul1(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0) {
  const Operands<W> o(a, b, m);
  Row<W> s;
  RowStart(s);
  for (int i = 0; i < W; i++) RowStep(s, o, b, i, k0);
  RowFinish(s, r);
}

// Two independent products row by row, so that each fills the other's
// latency gaps.
template <int W>
void Mul2(uint64_t* r1, const uint64_t* a1, const uint64_t* b1, const uint64_t* m1, uint64_t k01, uint64_t* r2,
          const uint64_t* a2, const uint64_t* b2, const uint64_t* m2, uint64_t k02) {
  const Operands<W> o1(a1, b1, m1), o2(a2, b2, m2);
  Row<W> s1, s2;
  RowStart(s1);
  RowStart(s2);
  for (int i = 0; i < W; i++) {
    RowStep(s1, o1, b1, i, k01);
    RowStep(s2, o2, b2, i, k02);
  }
  RowFinish(s1, r1);
  RowFinish(s2, r2);
}

using MulFn = void (*)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
using Mul2Fn = void (*)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, uint64_t*,
                        const uint64_t*, const uint64_t*, const uint64_t*, uint64_t);

MulFn MulFor(size_t K) {
  switch (K) {
    case 5: return Mul1<20>;
    case 8: return Mul1<32>;
    default: return Mul1<40>;
  }
}

Mul2Fn Mul2For(size_t K) {
  switch (K) {
    case 5: return Mul2<20>;
    case 8: return Mul2<32>;
    default: return Mul2<40>;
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
// The entries are read as whole vectors (the lanes past W of an entry, never
// stored to dst, may hold anything).
template <int W>
void SelectT(uint64_t* dst, const uint64_t* table, uint32_t idx) {
  constexpr int Z = Shape<W>::Z;
  const __m512i want = _mm512_set1_epi64(int64_t(idx));
  __m512i acc[Z];
#pragma GCC unroll 16
  for (int k = 0; k < Z; k++) acc[k] = _mm512_setzero_si512();
#pragma GCC unroll 32
  for (int e = 0; e < kEntries; e++) {
    const __mmask8 keep = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(e), want);
#pragma GCC unroll 16
    for (int k = 0; k < Z; k++)
      acc[k] = _mm512_mask_mov_epi64(acc[k], keep, _mm512_loadu_si512(table + (e * Z + k) * 8));
  }
#pragma GCC unroll 16
  for (int k = 0; k < Z; k++) StoreV<W>(dst, k, acc[k]);
}

void Select(uint64_t* dst, const uint64_t* table, uint32_t idx, size_t words) {
  switch (words) {
    case 20: return SelectT<20>(dst, table, idx);
    case 32: return SelectT<32>(dst, table, idx);
    default: return SelectT<40>(dst, table, idx);
  }
}

// Words from one table entry to the next: whole vectors, so that with the
// table on a 64-byte boundary no vector read from it spans two cache lines.
size_t Stride(size_t words) { return (words + 7) / 8 * 8; }

uint64_t* AlignTable(uint64_t* table) {
  return reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(table) + 63) & ~uintptr_t(63));
}

// table[i] := x^i for i < 32.
void BuildTable(uint64_t* table, const uint64_t* x, const uint64_t* one, const uint64_t* m, uint64_t k0,
                size_t words, MulFn mul) {
  const size_t st = Stride(words);
  for (size_t j = 0; j < words; j++) {
    table[j] = one[j];
    table[st + j] = x[j];
  }
  for (size_t i = 2; i < kEntries; i++) {
    const size_t left = i % 2 == 0 ? i / 2 : i - 1, right = i % 2 == 0 ? i / 2 : 1;
    mul(table + i * st, table + left * st, table + right * st, m, k0);
  }
}

// The same for two moduli, the products side by side.
void BuildTablePair(uint64_t* tp, const uint64_t* xp, const uint64_t* oneP, const uint64_t* mp, uint64_t k0p,
                    uint64_t* tq, const uint64_t* xq, const uint64_t* oneQ, const uint64_t* mq, uint64_t k0q,
                    size_t words, Mul2Fn mul2) {
  const size_t st = Stride(words);
  for (size_t j = 0; j < words; j++) {
    tp[j] = oneP[j];
    tp[st + j] = xp[j];
    tq[j] = oneQ[j];
    tq[st + j] = xq[j];
  }
  for (size_t i = 2; i < kEntries; i++) {
    const size_t left = i % 2 == 0 ? i / 2 : i - 1, right = i % 2 == 0 ? i / 2 : 1;
    mul2(tp + i * st, tp + left * st, tp + right * st, mp, k0p, tq + i * st, tq + left * st, tq + right * st, mq,
         k0q);
  }
}

}  // namespace

size_t TableWords(size_t K) { return kEntries * Stride(4 * K) + 8; }

void AlmostMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0, size_t K) {
  MulFor(K)(r, a, b, m, k0);
}

bool ModExp(uint64_t* acc, const uint64_t* x, const uint64_t* one, const uint32_t* e32, int32_t eLen, int32_t ebits,
            const uint64_t* m, uint64_t k0, size_t K, uint64_t* table, uint64_t* sel, IfmaProceed proceed,
            void* ctx) {
  const size_t words = 4 * K;
  const MulFn mul = MulFor(K);
  table = AlignTable(table);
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
  table = AlignTable(table);
  uint64_t* tableQ = table + kEntries * Stride(words);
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
