#include "crypto/math/mpn.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crypto/math/lint.h"
#include "rtl/cpu.h"

namespace ovik::mpn {

namespace {

constexpr size_t kMaxLimbs = 400;  // above the 384 limbs of the largest record

inline limb AddCarry(limb a, limb b, limb cin, limb& cout) {
  dlimb s = dlimb(a) + b + cin;
  cout = limb(s >> 64);
  return limb(s);
}

inline limb SubBorrow(limb a, limb b, limb bin, limb& bout) {
  dlimb d = dlimb(a) - b - bin;
  bout = limb(d >> 64) & 1;
  return limb(d);
}

// (hi:lo) / d with hi < d.
inline limb Div2by1(limb hi, limb lo, limb d, limb& rem) {
#if defined(__x86_64__)
  limb q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  rem = r;
  return q;
#else
  dlimb n = (dlimb(hi) << 64) | lo;
  rem = limb(n % d);
  return limb(n / d);
#endif
}

// r[0..n) -= a[0..n) x b; returns the borrow limb.
limb SubMul1(limb* r, const limb* a, size_t n, limb b) {
  limb borrow = 0;
  for (size_t i = 0; i < n; i++) {
    dlimb p = dlimb(a[i]) * b + borrow;
    limb lo = limb(p);
    limb hi = limb(p >> 64);
    limb ri = r[i];
    r[i] = ri - lo;
    borrow = hi + (ri < lo);
  }
  return borrow;
}

}  // namespace

namespace {

// r := a + b, or a - b, over n limbs; the carry (borrow) stays in the flag
// from one limb to the next.
template <bool Sub>
inline limb AddSubN(limb* r, const limb* a, const limb* b, size_t n) {
#if defined(__x86_64__)
  unsigned char c = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned long long v;
    c = Sub ? _subborrow_u64(c, a[i], b[i], &v) : _addcarry_u64(c, a[i], b[i], &v);
    r[i] = v;
  }
  return c;
#else
  limb c = 0;
  for (size_t i = 0; i < n; i++) r[i] = Sub ? SubBorrow(a[i], b[i], c, c) : AddCarry(a[i], b[i], c, c);
  return c;
#endif
}

}  // namespace

limb AddN(limb* r, const limb* a, const limb* b, size_t n) { return AddSubN<false>(r, a, b, n); }

limb SubN(limb* r, const limb* a, const limb* b, size_t n) { return AddSubN<true>(r, a, b, n); }

limb Add(limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  limb c = AddN(r, a, b, bn);
  for (size_t i = bn; i < an; i++) r[i] = AddCarry(a[i], 0, c, c);
  return c;
}

limb Sub(limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  limb c = SubN(r, a, b, bn);
  for (size_t i = bn; i < an; i++) r[i] = SubBorrow(a[i], 0, c, c);
  return c;
}

namespace {

inline limb AddMul1Portable(limb* r, const limb* a, size_t n, limb b) {
  limb c = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    dlimb t0 = dlimb(a[i]) * b + r[i] + c;
    r[i] = limb(t0);
    dlimb t1 = dlimb(a[i + 1]) * b + r[i + 1] + limb(t0 >> 64);
    r[i + 1] = limb(t1);
    dlimb t2 = dlimb(a[i + 2]) * b + r[i + 2] + limb(t1 >> 64);
    r[i + 2] = limb(t2);
    dlimb t3 = dlimb(a[i + 3]) * b + r[i + 3] + limb(t2 >> 64);
    r[i + 3] = limb(t3);
    c = limb(t3 >> 64);
  }
  for (; i < n; i++) {
    dlimb t = dlimb(a[i]) * b + r[i] + c;
    r[i] = limb(t);
    c = limb(t >> 64);
  }
  return c;
}

// r[0..2n) := 2 r + the squares of the limbs of a.
void DoubleAddSquaresPortable(limb* r, const limb* a, size_t n) {
  limb top = 0, c = 0;
  for (size_t i = 0; i < n; i++) {
    dlimb p = dlimb(a[i]) * a[i];
    limb lo = r[2 * i], hi = r[2 * i + 1];
    limb dlo = (lo << 1) | top;
    limb dhi = (hi << 1) | (lo >> 63);
    top = hi >> 63;
    r[2 * i] = AddCarry(dlo, limb(p), c, c);
    r[2 * i + 1] = AddCarry(dhi, limb(p >> 64), c, c);
  }
}

#if defined(__x86_64__)
// Four limbs per step on two carry chains: OF adds the high half of the
// previous product, CF adds the limb of r (MULX leaves both flags alone).
__attribute__((always_inline)) inline limb AddMul1Adx(limb* r, const limb* a, size_t n, limb b) {
  size_t blocks = n / 4, rest = n % 4;
  limb c;
  __asm__ volatile(
      "xor %%r8d, %%r8d\n\t"
      "mov %[rest], %%rcx\n\t"
      "jrcxz 3f\n\t"
      "4:\n\t"
      "mulx (%[a]), %%r9, %%r10\n\t"
      "adox %%r8, %%r9\n\t"
      "adcx (%[r]), %%r9\n\t"
      "mov %%r9, (%[r])\n\t"
      "mov %%r10, %%r8\n\t"
      "lea 8(%[a]), %[a]\n\t"
      "lea 8(%[r]), %[r]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 3f\n\t"
      "jmp 4b\n\t"
      "3:\n\t"
      "mov %[blocks], %%rcx\n\t"
      "jrcxz 2f\n\t"
      "1:\n\t"
      "mulx (%[a]), %%r9, %%r10\n\t"
      "adox %%r8, %%r9\n\t"
      "adcx (%[r]), %%r9\n\t"
      "mov %%r9, (%[r])\n\t"
      "mulx 8(%[a]), %%r9, %%r8\n\t"
      "adox %%r10, %%r9\n\t"
      "adcx 8(%[r]), %%r9\n\t"
      "mov %%r9, 8(%[r])\n\t"
      "mulx 16(%[a]), %%r9, %%r10\n\t"
      "adox %%r8, %%r9\n\t"
      "adcx 16(%[r]), %%r9\n\t"
      "mov %%r9, 16(%[r])\n\t"
      "mulx 24(%[a]), %%r9, %%r8\n\t"
      "adox %%r10, %%r9\n\t"
      "adcx 24(%[r]), %%r9\n\t"
      "mov %%r9, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r9d\n\t"
      "adox %%r9, %%r8\n\t"
      "adcx %%r9, %%r8\n\t"
      "mov %%r8, %[c]\n\t"
      : [a] "+r"(a), [r] "+r"(r), [c] "=r"(c)
      : "d"(b), [rest] "r"(rest), [blocks] "r"(blocks)
      : "rcx", "r8", "r9", "r10", "cc", "memory");
  return c;
}

// Asked on every call, not cached, so that a feature mask set later (the
// tests run both paths) takes effect.
bool UseAdx() { return CpuHas(cfBMI2) && CpuHas(cfADX); }

// One row of the interleaved Montgomery product on a window w of n + 2 limbs
// (n = 4 x blocks, w[n + 1] zero): w += a x bi + m x q. Each 4-limb block
// takes a x bi into registers on the two flag chains, closes both chains into
// the high limb (the exact carry fits one limb), then adds m x q the same way
// and stores, so w is read and written once per row.
__attribute__((always_inline)) inline void MontRowAdx(limb* w, const limb* a, const limb* m, size_t blocks,
                                                      limb bi, limb q) {
  limb cA, cB, lo, h, x0, x1, x2, x3;
  const limb* aend = a + 4 * blocks;
  __asm__ volatile(
      "xor %k[cA], %k[cA]\n\t"
      "xor %k[cB], %k[cB]\n\t"
      "1:\n\t"
      "xor %k[lo], %k[lo]\n\t"
      "mov %[bi], %%rdx\n\t"
      "mulx (%[a]), %[x0], %[h]\n\t"
      "adox %[cA], %[x0]\n\t"
      "adcx (%[w]), %[x0]\n\t"
      "mulx 8(%[a]), %[x1], %[cA]\n\t"
      "adox %[h], %[x1]\n\t"
      "adcx 8(%[w]), %[x1]\n\t"
      "mulx 16(%[a]), %[x2], %[h]\n\t"
      "adox %[cA], %[x2]\n\t"
      "adcx 16(%[w]), %[x2]\n\t"
      "mulx 24(%[a]), %[x3], %[cA]\n\t"
      "adox %[h], %[x3]\n\t"
      "adcx 24(%[w]), %[x3]\n\t"
      "adox %[lo], %[cA]\n\t"
      "adcx %[lo], %[cA]\n\t"
      "mov %[q], %%rdx\n\t"
      "mulx (%[m]), %[lo], %[h]\n\t"
      "adox %[cB], %[lo]\n\t"
      "adcx %[lo], %[x0]\n\t"
      "mov %[x0], (%[w])\n\t"
      "mulx 8(%[m]), %[lo], %[cB]\n\t"
      "adox %[h], %[lo]\n\t"
      "adcx %[lo], %[x1]\n\t"
      "mov %[x1], 8(%[w])\n\t"
      "mulx 16(%[m]), %[lo], %[h]\n\t"
      "adox %[cB], %[lo]\n\t"
      "adcx %[lo], %[x2]\n\t"
      "mov %[x2], 16(%[w])\n\t"
      "mulx 24(%[m]), %[lo], %[cB]\n\t"
      "adox %[h], %[lo]\n\t"
      "adcx %[lo], %[x3]\n\t"
      "mov %[x3], 24(%[w])\n\t"
      "mov $0, %[lo]\n\t"  // mov leaves the flags alone
      "adox %[lo], %[cB]\n\t"
      "adcx %[lo], %[cB]\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[m]), %[m]\n\t"
      "lea 32(%[w]), %[w]\n\t"
      "cmp %[aend], %[a]\n\t"
      "jne 1b\n\t"
      "xor %k[lo], %k[lo]\n\t"
      "add %[cA], (%[w])\n\t"
      "adc $0, %[lo]\n\t"
      "add %[cB], (%[w])\n\t"
      "adc %[lo], 8(%[w])\n\t"
      : [a] "+r"(a), [m] "+r"(m), [w] "+r"(w), [cA] "=&r"(cA), [cB] "=&r"(cB), [lo] "=&r"(lo), [h] "=&r"(h),
        [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3)
      : [bi] "m"(bi), [q] "m"(q), [aend] "m"(aend)
      : "rdx", "cc", "memory");
}

// One row of a four-row reduction tile over a block of four limbs of m:
// the window Rk..Rk3 (four consecutive positions) plus the carry Ck that row
// k brought out of the previous block get q_k x m[0..4); the carry out of
// the top limb goes back to Ck. CF adds the low halves, OF the high halves
// of the previous product (and Ck at the bottom); the exact carry fits one
// limb, so both chains close into Ck.
#define OVIK_MONT_TILE_ROW(Rk, Rk1, Rk2, Rk3, Ck)     \
  "xor %k[lo], %k[lo]\n\t"                            \
  "mulx (%[mp]), %[lo], %[h]\n\t"                     \
  "adcx %[lo], %[" Rk "]\n\t"                         \
  "adox %[" Ck "], %[" Rk "]\n\t"                     \
  "mulx 8(%[mp]), %[lo], %[" Ck "]\n\t"               \
  "adox %[h], %[" Rk1 "]\n\t"                         \
  "adcx %[lo], %[" Rk1 "]\n\t"                        \
  "mulx 16(%[mp]), %[lo], %[h]\n\t"                   \
  "adox %[" Ck "], %[" Rk2 "]\n\t"                    \
  "adcx %[lo], %[" Rk2 "]\n\t"                        \
  "mulx 24(%[mp]), %[lo], %[" Ck "]\n\t"              \
  "adox %[h], %[" Rk3 "]\n\t"                         \
  "adcx %[lo], %[" Rk3 "]\n\t"                        \
  "mov $0, %k[lo]\n\t"                                \
  "adox %[lo], %[" Ck "]\n\t"                         \
  "adcx %[lo], %[" Ck "]\n\t"

// Row k of the first block: q_k from the bottom limb of the window, kept
// for the later blocks; the bottom limb becomes zero and is dropped.
#define OVIK_MONT_TILE_HEAD(k, Rk, Rk1, Rk2, Rk3, Ck) \
  "mov " #k "*8+24(%[tp]), %[" Rk3 "]\n\t"             \
  "mov %[" Rk "], %%rdx\n\t"                           \
  "imul %[minv], %%rdx\n\t"                            \
  "mov %%rdx, %[q" #k "]\n\t"                          \
  OVIK_MONT_TILE_ROW(Rk, Rk1, Rk2, Rk3, Ck)

// Row k of a later block: the bottom limb is final and goes back to t.
#define OVIK_MONT_TILE_BODY(k, Rk, Rk1, Rk2, Rk3, Ck) \
  "mov " #k "*8+24(%[tp]), %[" Rk3 "]\n\t"             \
  "mov %[q" #k "], %%rdx\n\t"                          \
  OVIK_MONT_TILE_ROW(Rk, Rk1, Rk2, Rk3, Ck)            \
  "mov %[" Rk "], " #k "*8(%[tp])\n\t"

// Four rows over one block of m (the window registers rotate by one each
// row), then the next block; compares the block pointer with its end.
#define OVIK_MONT_TILE_BLOCK(ROW)              \
  ROW(0, "r0", "r1", "r2", "r3", "c0")         \
  ROW(1, "r1", "r2", "r3", "r0", "c1")         \
  ROW(2, "r2", "r3", "r0", "r1", "c2")         \
  ROW(3, "r3", "r0", "r1", "r2", "c3")         \
  "lea 32(%[tp]), %[tp]\n\t"                  \
  "lea 32(%[mp]), %[mp]\n\t"                  \
  "cmp %[mend], %[mp]\n\t"

// Start of a tile: the window's first three positions, no carries yet.
#define OVIK_MONT_TILE_START        \
  "mov (%[tp]), %[r0]\n\t"         \
  "mov 8(%[tp]), %[r1]\n\t"        \
  "mov 16(%[tp]), %[r2]\n\t"       \
  "xor %k[c0], %k[c0]\n\t"         \
  "xor %k[c1], %k[c1]\n\t"         \
  "xor %k[c2], %k[c2]\n\t"         \
  "xor %k[c3], %k[c3]\n\t"

// The window := tp[0..8).
#define OVIK_MONT8_LOAD     \
  "mov (%[tp]), %[w0]\n\t"   \
  "mov 8(%[tp]), %[w1]\n\t"  \
  "mov 16(%[tp]), %[w2]\n\t" \
  "mov 24(%[tp]), %[w3]\n\t" \
  "mov 32(%[tp]), %[w4]\n\t" \
  "mov 40(%[tp]), %[w5]\n\t" \
  "mov 48(%[tp]), %[w6]\n\t" \
  "mov 56(%[tp]), %[w7]\n\t"

// End of a tile, tp past the last block: r0..r2 hold positions tp[0..3),
// c0..c3 the carries of the four rows into tp[0..4), g the carry of the
// tiles before; the four positions go back and g takes the carry out.
#define OVIK_MONT_TILE_END          \
  "mov 24(%[tp]), %[r3]\n\t"       \
  "xor %k[lo], %k[lo]\n\t"         \
  "adcx %[c0], %[r0]\n\t"          \
  "adox %[g], %[r0]\n\t"           \
  "adcx %[c1], %[r1]\n\t"          \
  "adox %[lo], %[r1]\n\t"          \
  "adcx %[c2], %[r2]\n\t"          \
  "adox %[lo], %[r2]\n\t"          \
  "adcx %[c3], %[r3]\n\t"          \
  "adox %[lo], %[r3]\n\t"          \
  "mov %[r0], (%[tp])\n\t"         \
  "mov %[r1], 8(%[tp])\n\t"        \
  "mov %[r2], 16(%[tp])\n\t"       \
  "mov %[r3], 24(%[tp])\n\t"       \
  "mov $0, %k[r0]\n\t"             \
  "adcx %[lo], %[r0]\n\t"          \
  "adox %[lo], %[r0]\n\t"          \
  "mov %[r0], %[g]\n\t"

// Montgomery reduction of t (2n limbs, n = 4 x blocks) in place, four rows
// at a time: a tile clears t[i..i+4) by walking m once with the four
// multipliers, the window of positions in registers, so each limb of t is
// loaded and stored once per tile instead of once per row. g is the carry
// into position i + n, added when the tile's top limbs go back; returns the
// limb above t[n..2n).
__attribute__((always_inline)) inline void ReduceTileAdx(limb* tp, const limb* m, const limb* mend, limb minv,
                                                         limb& carry) {
  // Locals, not the caller's memory: an operand in memory must not take a
  // register for its address (the asm needs all but one).
  limb r0, r1, r2, r3, c0, c1, c2, c3, lo, h, q0, q1, q2, q3, g = carry, me = minv;
  const limb* mp = m;
  const limb* end = mend;
  __asm__ volatile(
      OVIK_MONT_TILE_START
      OVIK_MONT_TILE_BLOCK(OVIK_MONT_TILE_HEAD)
      "je 2f\n\t"
      "1:\n\t"
      OVIK_MONT_TILE_BLOCK(OVIK_MONT_TILE_BODY)
      "jne 1b\n\t"
      "2:\n\t"  // tp = t + i + n
      OVIK_MONT_TILE_END
      : [tp] "+r"(tp), [mp] "+r"(mp), [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3),
        [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [lo] "=&r"(lo), [h] "=&r"(h),
        [g] "+m"(g), [q0] "=m"(q0), [q1] "=m"(q1), [q2] "=m"(q2), [q3] "=m"(q3)
      : [mend] "m"(end), [minv] "m"(me)
      : "rdx", "cc", "memory");
  carry = g;
}

// One row of an eight-row reduction tile over a block of eight limbs of m:
// the window A0..A7 (eight consecutive positions) gets q x m[0..8) with rdx
// = q, CF adding the low halves and OF the high ones. A0 is then final
// (stored by STORE) and takes the position above A7: the last high half and
// the two flags, which fit one limb (A + q x m < 2^576), so the chains close
// once every eight products.
#define OVIK_MONT8_ROW(STORE, A0, A1, A2, A3, A4, A5, A6, A7) \
  "xor %k[lo], %k[lo]\n\t"                                      \
  "mulx (%[mp]), %[lo], %[h]\n\t"                               \
  "adcx %[lo], %[" A0 "]\n\t"                                   \
  "adox %[h], %[" A1 "]\n\t"                                    \
  "mulx 8(%[mp]), %[lo], %[h]\n\t"                              \
  "adcx %[lo], %[" A1 "]\n\t"                                   \
  "adox %[h], %[" A2 "]\n\t"                                    \
  "mulx 16(%[mp]), %[lo], %[h]\n\t"                             \
  "adcx %[lo], %[" A2 "]\n\t"                                   \
  "adox %[h], %[" A3 "]\n\t"                                    \
  "mulx 24(%[mp]), %[lo], %[h]\n\t"                             \
  "adcx %[lo], %[" A3 "]\n\t"                                   \
  "adox %[h], %[" A4 "]\n\t"                                    \
  "mulx 32(%[mp]), %[lo], %[h]\n\t"                             \
  "adcx %[lo], %[" A4 "]\n\t"                                   \
  "adox %[h], %[" A5 "]\n\t"                                    \
  "mulx 40(%[mp]), %[lo], %[h]\n\t"                             \
  "adcx %[lo], %[" A5 "]\n\t"                                   \
  "adox %[h], %[" A6 "]\n\t"                                    \
  "mulx 48(%[mp]), %[lo], %[h]\n\t"                             \
  "adcx %[lo], %[" A6 "]\n\t"                                   \
  "adox %[h], %[" A7 "]\n\t"                                    \
  STORE(A0)                                                     \
  "mulx 56(%[mp]), %[lo], %[" A0 "]\n\t"                        \
  "adcx %[lo], %[" A7 "]\n\t"                                   \
  "mov $0, %k[lo]\n\t"                                          \
  "adcx %[lo], %[" A0 "]\n\t"                                   \
  "adox %[lo], %[" A0 "]\n\t"

// Row k of the first block: q_k from the bottom limb, kept for the later
// blocks; the bottom limb becomes zero and is dropped.
#define OVIK_MONT8_DROP(A0)
#define OVIK_MONT8_HEAD(k, A0, A1, A2, A3, A4, A5, A6, A7) \
  "mov %[" A0 "], %%rdx\n\t"                                 \
  "imul %[minv], %%rdx\n\t"                                  \
  "mov %%rdx, %[q" #k "]\n\t"                                \
  OVIK_MONT8_ROW(OVIK_MONT8_DROP, A0, A1, A2, A3, A4, A5, A6, A7)

// Row k of a later block: the bottom limb is final and goes back to t.
#define OVIK_MONT8_BODY(k, A0, A1, A2, A3, A4, A5, A6, A7) \
  "mov %[q" #k "], %%rdx\n\t"                                \
  OVIK_MONT8_ROW(OVIK_MONT8_STORE_##k, A0, A1, A2, A3, A4, A5, A6, A7)
#define OVIK_MONT8_STORE_0(A0) "mov %[" A0 "], 0(%[tp])\n\t"
#define OVIK_MONT8_STORE_1(A0) "mov %[" A0 "], 8(%[tp])\n\t"
#define OVIK_MONT8_STORE_2(A0) "mov %[" A0 "], 16(%[tp])\n\t"
#define OVIK_MONT8_STORE_3(A0) "mov %[" A0 "], 24(%[tp])\n\t"
#define OVIK_MONT8_STORE_4(A0) "mov %[" A0 "], 32(%[tp])\n\t"
#define OVIK_MONT8_STORE_5(A0) "mov %[" A0 "], 40(%[tp])\n\t"
#define OVIK_MONT8_STORE_6(A0) "mov %[" A0 "], 48(%[tp])\n\t"
#define OVIK_MONT8_STORE_7(A0) "mov %[" A0 "], 56(%[tp])\n\t"

// Eight rows over one block of m, the window names rotating by one a row
// (back in place after eight).
#define OVIK_MONT8_BLOCK(ROW)                                        \
  ROW(0, "w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7")              \
  ROW(1, "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w0")              \
  ROW(2, "w2", "w3", "w4", "w5", "w6", "w7", "w0", "w1")              \
  ROW(3, "w3", "w4", "w5", "w6", "w7", "w0", "w1", "w2")              \
  ROW(4, "w4", "w5", "w6", "w7", "w0", "w1", "w2", "w3")              \
  ROW(5, "w5", "w6", "w7", "w0", "w1", "w2", "w3", "w4")              \
  ROW(6, "w6", "w7", "w0", "w1", "w2", "w3", "w4", "w5")              \
  ROW(7, "w7", "w0", "w1", "w2", "w3", "w4", "w5", "w6")              \
  "lea 64(%[mp]), %[mp]\n\t"

// The window (positions tp[0..8)) += tp[0..8) + c, c := the carry out
// (0 or 1, held in memory as 0 or all ones).
#define OVIK_MONT8_ADD_T                 \
  "mov %[c], %[lo]\n\t"                 \
  "neg %[lo]\n\t"                       \
  "adc (%[tp]), %[w0]\n\t"              \
  "adc 8(%[tp]), %[w1]\n\t"             \
  "adc 16(%[tp]), %[w2]\n\t"            \
  "adc 24(%[tp]), %[w3]\n\t"            \
  "adc 32(%[tp]), %[w4]\n\t"            \
  "adc 40(%[tp]), %[w5]\n\t"            \
  "adc 48(%[tp]), %[w6]\n\t"            \
  "adc 56(%[tp]), %[w7]\n\t"            \
  "sbb %[lo], %[lo]\n\t"                \
  "mov %[lo], %[c]\n\t"

// End of a tile, tp past the last block and the window summed with tp[0..8):
// g (the carry of the tiles before) goes in, the window back to tp, and g
// takes the carry out.
#define OVIK_MONT8_END \
  "xor %k[lo], %k[lo]\n\t" \
  "add %[g], %[w0]\n\t" \
  "adc %[lo], %[w1]\n\t" \
  "adc %[lo], %[w2]\n\t" \
  "adc %[lo], %[w3]\n\t" \
  "adc %[lo], %[w4]\n\t" \
  "adc %[lo], %[w5]\n\t" \
  "adc %[lo], %[w6]\n\t" \
  "adc %[lo], %[w7]\n\t" \
  "adc %[lo], %[lo]\n\t" \
  "sub %[c], %[lo]\n\t" \
  "mov %[lo], %[g]\n\t" \
  "mov %[w0], (%[tp])\n\t" \
  "mov %[w1], 8(%[tp])\n\t" \
  "mov %[w2], 16(%[tp])\n\t" \
  "mov %[w3], 24(%[tp])\n\t" \
  "mov %[w4], 32(%[tp])\n\t" \
  "mov %[w5], 40(%[tp])\n\t" \
  "mov %[w6], 48(%[tp])\n\t" \
  "mov %[w7], 56(%[tp])\n\t"

// Montgomery reduction tile of eight rows for n = 8 x blocks: clears
// t[i..i+8) by walking m once with the eight multipliers, the window of
// eight positions in registers; the two carry chains close once a row of
// eight products instead of once every four. carry as in ReduceTileAdx.
__attribute__((always_inline)) inline void ReduceTile8Adx(limb* tp, const limb* m, const limb* mend, limb minv,
                                                          limb& carry) {
  // Locals, as in ReduceTileAdx: the sanitizer build keeps a frame register
  // and the asm needs thirteen.
  limb w0, w1, w2, w3, w4, w5, w6, w7, lo, h, q0, q1, q2, q3, q4, q5, q6, q7, c = 0, g = carry, me = minv;
  const limb* mp = m;
  const limb* end = mend;
  __asm__ volatile(
      OVIK_MONT8_LOAD
      OVIK_MONT8_BLOCK(OVIK_MONT8_HEAD)
      "1:\n\t"
      "lea 64(%[tp]), %[tp]\n\t"
      OVIK_MONT8_ADD_T
      "cmp %[mend], %[mp]\n\t"
      "je 2f\n\t"
      OVIK_MONT8_BLOCK(OVIK_MONT8_BODY)
      "jmp 1b\n\t"
      "2:\n\t"  // tp = t + i + n
      OVIK_MONT8_END
      : [tp] "+r"(tp), [mp] "+r"(mp), [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3),
        [w4] "=&r"(w4), [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [h] "=&r"(h),
        [g] "+m"(g), [c] "+m"(c), [q0] "=m"(q0), [q1] "=m"(q1), [q2] "=m"(q2), [q3] "=m"(q3), [q4] "=m"(q4),
        [q5] "=m"(q5), [q6] "=m"(q6), [q7] "=m"(q7)
      : [mend] "m"(end), [minv] "m"(me)
      : "rdx", "cc", "memory");
  carry = g;
}

// Product tile of eight rows, as ProductTileAdx with the rows of
// ReduceTile8Adx: tp[0..) += x[0..xn) x b[0..8) for xn a multiple of eight
// (x ends at xend), carry from the tile before into tp[xn], out of
// tp[xn + 8).
__attribute__((always_inline)) inline void ProductTile8Adx(limb* tp, const limb* x, const limb* xend, const limb* b,
                                                           limb& carry) {
  limb w0, w1, w2, w3, w4, w5, w6, w7, lo, h, c = 0, g = carry;
  limb q0 = b[0], q1 = b[1], q2 = b[2], q3 = b[3], q4 = b[4], q5 = b[5], q6 = b[6], q7 = b[7];
  const limb* mp = x;
  const limb* end = xend;
  __asm__ volatile(
      OVIK_MONT8_LOAD
      "1:\n\t"
      OVIK_MONT8_BLOCK(OVIK_MONT8_BODY)
      "lea 64(%[tp]), %[tp]\n\t"
      OVIK_MONT8_ADD_T
      "cmp %[mend], %[mp]\n\t"
      "jne 1b\n\t"
      OVIK_MONT8_END
      : [tp] "+r"(tp), [mp] "+r"(mp), [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3),
        [w4] "=&r"(w4), [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [h] "=&r"(h),
        [g] "+m"(g), [c] "+m"(c)
      : [mend] "m"(end), [q0] "m"(q0), [q1] "m"(q1), [q2] "m"(q2), [q3] "m"(q3), [q4] "m"(q4), [q5] "m"(q5),
        [q6] "m"(q6), [q7] "m"(q7)
      : "rdx", "cc", "memory");
  carry = g;
}

#undef OVIK_MONT8_END
#undef OVIK_MONT8_LOAD
#undef OVIK_MONT8_ADD_T
#undef OVIK_MONT8_BLOCK
#undef OVIK_MONT8_BODY
#undef OVIK_MONT8_HEAD
#undef OVIK_MONT8_DROP
#undef OVIK_MONT8_ROW
#undef OVIK_MONT8_STORE_0
#undef OVIK_MONT8_STORE_1
#undef OVIK_MONT8_STORE_2
#undef OVIK_MONT8_STORE_3
#undef OVIK_MONT8_STORE_4
#undef OVIK_MONT8_STORE_5
#undef OVIK_MONT8_STORE_6
#undef OVIK_MONT8_STORE_7

// K reductions of the same width side by side, a tile of each in turn, so
// that the processor overlaps the carry chains of one with the other's;
// g[k] := the limb above t[k][n..2n).
template <int K>
__attribute__((always_inline)) inline void ReduceTilesAdx(limb* const* t, const limb* const* m, const limb* minv,
                                                          size_t blocks, limb* g) {
  for (int k = 0; k < K; k++) g[k] = 0;
  if (blocks % 2 == 0) {
    for (size_t i = 0; i < 4 * blocks; i += 8)
      for (int k = 0; k < K; k++) ReduceTile8Adx(t[k] + i, m[k], m[k] + 4 * blocks, minv[k], g[k]);
    return;
  }
  for (size_t i = 0; i < 4 * blocks; i += 4)
    for (int k = 0; k < K; k++) ReduceTileAdx(t[k] + i, m[k], m[k] + 4 * blocks, minv[k], g[k]);
}

__attribute__((always_inline)) inline limb ReduceAdx(limb* t, const limb* m, size_t blocks, limb minv) {
  limb g;
  ReduceTilesAdx<1>(&t, &m, &minv, blocks, &g);
  return g;
}

// Row k of a product tile: the multiplier is b_k, and the bottom limb of
// the window is final and goes back to t.
#define OVIK_MUL_TILE_ROW(k, Rk, Rk1, Rk2, Rk3, Ck) \
  "mov " #k "*8+24(%[tp]), %[" Rk3 "]\n\t"           \
  "mov %[b" #k "], %%rdx\n\t"                         \
  OVIK_MONT_TILE_ROW(Rk, Rk1, Rk2, Rk3, Ck)           \
  "mov %[" Rk "], " #k "*8(%[tp])\n\t"

// One product tile: tp[0..) += x[0..xn) x (b0, b1, b2, b3), the rows
// shifted by a limb each, for xn a multiple of four (x ends at xend); the
// window of positions stays in registers and each limb of tp is loaded and
// stored once. carry is the carry into tp[xn] from the tile before (added at
// the end) and becomes the carry into tp[xn + 4].
__attribute__((always_inline)) inline void ProductTileAdx(limb* tp, const limb* x, const limb* xend, limb b0,
                                                          limb b1, limb b2, limb b3, limb& carry) {
  // Locals, as in ReduceTileAdx.
  limb r0, r1, r2, r3, c0, c1, c2, c3, lo, h, g = carry, m0 = b0, m1 = b1, m2 = b2, m3 = b3;
  const limb* mp = x;
  const limb* end = xend;
  __asm__ volatile(
      OVIK_MONT_TILE_START
      "1:\n\t"
      OVIK_MONT_TILE_BLOCK(OVIK_MUL_TILE_ROW)
      "jne 1b\n\t"
      OVIK_MONT_TILE_END
      : [tp] "+r"(tp), [mp] "+r"(mp), [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3),
        [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [lo] "=&r"(lo), [h] "=&r"(h),
        [g] "+m"(g)
      : [mend] "m"(end), [b0] "m"(m0), [b1] "m"(m1), [b2] "m"(m2), [b3] "m"(m3)
      : "rdx", "cc", "memory");
  carry = g;
}

// t[k][0..2n) := a[k] x b[k] (n = 4 x blocks), one tile per four limbs of
// b[k], K products side by side as the reductions run.
template <int K>
__attribute__((always_inline)) inline void MulTilesAdx(limb* const* t, const limb* const* a, const limb* const* b,
                                                       size_t blocks) {
  const size_t n = 4 * blocks;
  limb g[K];
  for (int k = 0; k < K; k++) {
    std::memset(t[k], 0, 2 * n * sizeof(limb));
    g[k] = 0;
  }
  if (blocks % 2 == 0) {
    for (size_t i = 0; i < n; i += 8)
      for (int k = 0; k < K; k++) ProductTile8Adx(t[k] + i, a[k], a[k] + n, b[k] + i, g[k]);
    return;
  }
  for (size_t i = 0; i < n; i += 4)
    for (int k = 0; k < K; k++)
      ProductTileAdx(t[k] + i, a[k], a[k] + n, b[k][i], b[k][i + 1], b[k][i + 2], b[k][i + 3], g[k]);
}

#undef OVIK_MUL_TILE_ROW
#undef OVIK_MONT_TILE_START
#undef OVIK_MONT_TILE_END
#undef OVIK_MONT_TILE_BLOCK
#undef OVIK_MONT_TILE_HEAD
#undef OVIK_MONT_TILE_BODY
#undef OVIK_MONT_TILE_ROW

// r[0..2n) := 2 r + the squares of the limbs of a, where r holds the
// off-diagonal products: CF doubles each limb (adcx x, x shifts the top bit
// into the next limb), OF adds the square.
__attribute__((always_inline)) inline void DoubleAddSquaresAdx(limb* r, const limb* a, size_t n) {
  limb lo, hi, x;
  __asm__ volatile(
      "xor %k[x], %k[x]\n\t"
      "1:\n\t"
      "mov (%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov (%[r]), %[x]\n\t"
      "adcx %[x], %[x]\n\t"
      "adox %[lo], %[x]\n\t"
      "mov %[x], (%[r])\n\t"
      "mov 8(%[r]), %[x]\n\t"
      "adcx %[x], %[x]\n\t"
      "adox %[hi], %[x]\n\t"
      "mov %[x], 8(%[r])\n\t"
      "lea 8(%[a]), %[a]\n\t"
      "lea 16(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [a] "+r"(a), [r] "+r"(r), [n] "+c"(n), [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x)
      :
      : "rdx", "cc", "memory");
}

// DoubleAddSquaresAdx for n = 4 x blocks, four limbs of a a step.
#define OVIK_DOUBLE_ADD_SQUARE(i)            \
  "mov " #i "*8(%[a]), %%rdx\n\t"            \
  "mulx %%rdx, %[lo], %[hi]\n\t"             \
  "mov " #i "*16(%[r]), %[x]\n\t"            \
  "mov " #i "*16+8(%[r]), %[y]\n\t"          \
  "adcx %[x], %[x]\n\t"                      \
  "adox %[lo], %[x]\n\t"                     \
  "adcx %[y], %[y]\n\t"                      \
  "adox %[hi], %[y]\n\t"                     \
  "mov %[x], " #i "*16(%[r])\n\t"            \
  "mov %[y], " #i "*16+8(%[r])\n\t"
__attribute__((always_inline)) inline void DoubleAddSquares4Adx(limb* r, const limb* a, size_t blocks) {
  limb lo, hi, x, y;
  __asm__ volatile(
      "xor %k[x], %k[x]\n\t"
      "1:\n\t"
      OVIK_DOUBLE_ADD_SQUARE(0)
      OVIK_DOUBLE_ADD_SQUARE(1)
      OVIK_DOUBLE_ADD_SQUARE(2)
      OVIK_DOUBLE_ADD_SQUARE(3)
      "lea 32(%[a]), %[a]\n\t"
      "lea 64(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"  // lea and jrcxz leave both chains alone
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [a] "+r"(a), [r] "+r"(r), [n] "+c"(blocks), [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x), [y] "=&r"(y)
      :
      : "rdx", "cc", "memory");
}
#undef OVIK_DOUBLE_ADD_SQUARE

// The products inside the block of four limbs x, to r[0..8).
inline void BlockCrossProducts(limb* r, const limb* x) {
  dlimb p = dlimb(x[0]) * x[1];
  r[0] = 0;
  r[1] = limb(p);
  p = dlimb(x[0]) * x[2] + limb(p >> 64);
  r[2] = limb(p);
  p = dlimb(x[0]) * x[3] + limb(p >> 64);
  const limb r4 = limb(p >> 64);
  p = dlimb(x[1]) * x[2] + limb(p);
  r[3] = limb(p);
  p = dlimb(x[1]) * x[3] + r4 + limb(p >> 64);
  r[4] = limb(p);
  p = dlimb(x[2]) * x[3] + limb(p >> 64);
  r[5] = limb(p);
  r[6] = limb(p >> 64);
  r[7] = 0;
}

// r[0..16) := the cross products x_i x_j (i < j) of the eight limbs of x,
// each once: row i takes x_i x_{i+1..7}, CF adding the low halves and OF the
// high ones, into a window of registers where position p lives in w(p mod 8)
// (row i spans positions 2i+1 .. i+8, at most eight). Positions 2i+1 and
// 2i+2 are final after row i and go out; the top of row i is the high half
// of x_i x_7, so its register is free when the row starts.
// Product x_j x_i of row i (rdx = x_i): the low half to position A, the
// high half to B.
#define OVIK_TRI_MUL(j, A, B)                 \
  "mulx " #j "*8(%[x]), %[lo], %[hi]\n\t"    \
  "adcx %[lo], %[" A "]\n\t"                 \
  "adox %[hi], %[" B "]\n\t"
// The row's last product x_7 x_i: its high half starts the top position B,
// which takes both carries.
#define OVIK_TRI_LAST(A, B)                   \
  "mulx 56(%[x]), %[lo], %[" B "]\n\t"       \
  "adcx %[lo], %[" A "]\n\t"                 \
  "mov $0, %k[lo]\n\t"                       \
  "adcx %[lo], %[" B "]\n\t"                 \
  "adox %[lo], %[" B "]\n\t"
#define OVIK_TRI_ROW(i)                       \
  "mov " #i "*8(%[x]), %%rdx\n\t"            \
  "xor %k[lo], %k[lo]\n\t"
// Positions p and p + 1, final, go out.
#define OVIK_TRI_OUT(p, A, B)                 \
  "mov %[" A "], " #p "*8(%[r])\n\t"         \
  "mov %[" B "], " #p "*8+8(%[r])\n\t"
__attribute__((always_inline)) inline void Triangle8Adx(limb* r, const limb* x) {
  limb w0, w1, w2, w3, w4, w5, w6, w7, lo, hi;
  __asm__ volatile(
      // Row 0 starts every position it reaches: one carry chain.
      "mov (%[x]), %%rdx\n\t"
      "mulx 8(%[x]), %[w1], %[w2]\n\t"
      "mulx 16(%[x]), %[lo], %[w3]\n\t"
      "add %[lo], %[w2]\n\t"
      "mulx 24(%[x]), %[lo], %[w4]\n\t"
      "adc %[lo], %[w3]\n\t"
      "mulx 32(%[x]), %[lo], %[w5]\n\t"
      "adc %[lo], %[w4]\n\t"
      "mulx 40(%[x]), %[lo], %[w6]\n\t"
      "adc %[lo], %[w5]\n\t"
      "mulx 48(%[x]), %[lo], %[w7]\n\t"
      "adc %[lo], %[w6]\n\t"
      "mulx 56(%[x]), %[lo], %[w0]\n\t"
      "adc %[lo], %[w7]\n\t"
      "adc $0, %[w0]\n\t"
      OVIK_TRI_OUT(1, "w1", "w2")
      OVIK_TRI_ROW(1)
      OVIK_TRI_MUL(2, "w3", "w4") OVIK_TRI_MUL(3, "w4", "w5") OVIK_TRI_MUL(4, "w5", "w6")
      OVIK_TRI_MUL(5, "w6", "w7") OVIK_TRI_MUL(6, "w7", "w0") OVIK_TRI_LAST("w0", "w1")
      OVIK_TRI_OUT(3, "w3", "w4")
      OVIK_TRI_ROW(2)
      OVIK_TRI_MUL(3, "w5", "w6") OVIK_TRI_MUL(4, "w6", "w7") OVIK_TRI_MUL(5, "w7", "w0")
      OVIK_TRI_MUL(6, "w0", "w1") OVIK_TRI_LAST("w1", "w2")
      OVIK_TRI_OUT(5, "w5", "w6")
      OVIK_TRI_ROW(3)
      OVIK_TRI_MUL(4, "w7", "w0") OVIK_TRI_MUL(5, "w0", "w1") OVIK_TRI_MUL(6, "w1", "w2")
      OVIK_TRI_LAST("w2", "w3")
      OVIK_TRI_OUT(7, "w7", "w0")
      OVIK_TRI_ROW(4)
      OVIK_TRI_MUL(5, "w1", "w2") OVIK_TRI_MUL(6, "w2", "w3") OVIK_TRI_LAST("w3", "w4")
      OVIK_TRI_OUT(9, "w1", "w2")
      OVIK_TRI_ROW(5)
      OVIK_TRI_MUL(6, "w3", "w4") OVIK_TRI_LAST("w4", "w5")
      OVIK_TRI_OUT(11, "w3", "w4")
      OVIK_TRI_ROW(6)
      OVIK_TRI_LAST("w5", "w6")
      OVIK_TRI_OUT(13, "w5", "w6")
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [w5] "=&r"(w5),
        [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [r] "r"(r), [x] "r"(x)
      : "rdx", "cc", "memory");
  r[0] = 0;
  r[15] = 0;
}
#undef OVIK_TRI_MUL
#undef OVIK_TRI_LAST
#undef OVIK_TRI_ROW
#undef OVIK_TRI_OUT

// t[k][0..2n) := a[k]^2 (n = 4 x blocks, K squares side by side) with each
// cross product once: the products inside each block of eight limbs (or of
// four, for an odd number of blocks) go to the block's own positions (they
// do not overlap), the products of a block with the limbs above it are added
// by tiles, and the sum is doubled with the squares of the limbs added.
template <int K>
__attribute__((always_inline)) inline void SqrTilesAdx(limb* const* t, const limb* const* a, size_t blocks) {
  const size_t n = 4 * blocks;
  limb g[K] = {};
  size_t step = 4;
  if (blocks % 2 == 0) {
    // Eight-row tiles: each block of eight limbs takes its own cross
    // products into its sixteen positions, then the products with the limbs
    // above it.
    step = 8;
    for (size_t i = 0; i < n; i += 8)
      for (int k = 0; k < K; k++) Triangle8Adx(t[k] + 2 * i, a[k] + i);
    for (size_t i = 0; i + 8 < n; i += 8)
      for (int k = 0; k < K; k++) ProductTile8Adx(t[k] + 2 * i + 8, a[k] + i + 8, a[k] + n, a[k] + i, g[k]);
  } else {
    for (int k = 0; k < K; k++)
      for (size_t i = 0; i < n; i += 4) BlockCrossProducts(t[k] + 2 * i, a[k] + i);
    for (size_t i = 0; i + 4 < n; i += 4)
      for (int k = 0; k < K; k++) {
        const limb* x = a[k];
        ProductTileAdx(t[k] + 2 * i + 4, x + i + 4, x + n, x[i], x[i + 1], x[i + 2], x[i + 3], g[k]);
      }
  }
  for (int k = 0; k < K; k++) {
    // The last tile's carry goes into position 2n - step (never past 2n).
    for (size_t j = 2 * n - step; j < 2 * n; j++) {
      const limb v = t[k][j] + g[k];
      g[k] = limb(v < g[k]);
      t[k][j] = v;
    }
    DoubleAddSquares4Adx(t[k], a[k], blocks);
  }
}
#endif

// w[0..n+2) += a x bi + m x q for the interleaved product (w[n + 1] zero).
template <class K>
inline void MontRowBy1(limb* w, const limb* a, const limb* m, size_t n, limb bi, limb q) {
  dlimb s = dlimb(w[n]) + K::AddMul1(w, a, n, bi);
  w[n] = limb(s);
  w[n + 1] = limb(s >> 64);
  s = dlimb(w[n]) + K::AddMul1(w, m, n, q);
  w[n] = limb(s);
  w[n + 1] += limb(s >> 64);
}

struct PortableKernel {
  static limb AddMul1(limb* r, const limb* a, size_t n, limb b) { return AddMul1Portable(r, a, n, b); }
  static void MontRow(limb* w, const limb* a, const limb* m, size_t n, limb bi, limb q) {
    MontRowBy1<PortableKernel>(w, a, m, n, bi, q);
  }
  static void DoubleAddSquares(limb* r, const limb* a, size_t n) { DoubleAddSquaresPortable(r, a, n); }
};
#if defined(__x86_64__)
struct AdxKernel {
  __attribute__((always_inline)) static limb AddMul1(limb* r, const limb* a, size_t n, limb b) {
    return AddMul1Adx(r, a, n, b);
  }
  static void MontRow(limb* w, const limb* a, const limb* m, size_t n, limb bi, limb q) {
    if (n % 4 == 0) return MontRowAdx(w, a, m, n / 4, bi, q);
    MontRowBy1<AdxKernel>(w, a, m, n, bi, q);
  }
  static void DoubleAddSquares(limb* r, const limb* a, size_t n) { DoubleAddSquaresAdx(r, a, n); }
};
#endif

template <class K>
void MulT(limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  std::memset(r, 0, an * sizeof(limb));
  for (size_t j = 0; j < bn; j++) r[an + j] = K::AddMul1(r + j, a, an, b[j]);
}

template <class K>
void SqrT(limb* r, const limb* a, size_t n) {
  // Off-diagonal products once, doubled, then the squares of the limbs.
  std::memset(r, 0, (n + 1) * sizeof(limb));
  for (size_t i = 0; i + 1 < n; i++) r[n + i] = K::AddMul1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  r[2 * n - 1] = 0;
  K::DoubleAddSquares(r, a, n);
}

// r := the n + 1 limbs (top, t) less m when they are not below m, masked.
void FinalSubtract(limb* r, const limb* t, limb top, const limb* m, size_t n) {
  limb tmp[kMaxLimbs];
  WipeOnExit wipeTmp(tmp, n);
  limb borrow = SubN(tmp, t, m, n);
  // Keep t when it was below m (a borrow and no top limb).
  limb keep = 0 - (borrow & (top ^ 1));
  for (size_t i = 0; i < n; i++) r[i] = (t[i] & keep) | (tmp[i] & ~keep);
}

// r := t / R mod m for t < m R of 2n limbs (t is destroyed).
template <class K>
void ReduceT(limb* r, limb* t, const limb* m, size_t n, limb minv) {
  limb carry = 0;
  for (size_t i = 0; i < n; i++) {
    limb v = K::AddMul1(t + i, m, n, t[i] * minv);
    limb old = t[i + n];
    v += carry + old;
    carry |= limb(v != old);
    carry &= limb(v <= old);
    t[i + n] = v;
  }
  FinalSubtract(r, t + n, carry, m, n);
}

// r := a x b / R mod m with the reduction interleaved row by row (CIOS) on a
// sliding window: row i adds a x b[i] and the multiple of m that clears limb
// i, so no 2n-limb product is formed and reduced afterwards. Needs a < R,
// b < m (the sum stays below 2m); r may alias a or b.
template <class K>
void MontMulT(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb minv) {
  limb t[2 * kMaxLimbs + 2];
  WipeOnExit wipeT(t, 2 * n + 2);
  std::memset(t, 0, (2 * n + 2) * sizeof(limb));
  for (size_t i = 0; i < n; i++) {
    limb* w = t + i;
    K::MontRow(w, a, m, n, b[i], (w[0] + a[0] * b[i]) * minv);
  }
  FinalSubtract(r, t + n, t[2 * n], m, n);
}

#if defined(__x86_64__)
// r := t - m when top is set, else t, by a mask, for n = 4 x blocks: for
// t + top R < R + m the result is below R (the almost-Montgomery form).
// Four limbs a step; the borrow waits in c (0 or all ones) while AND,
// which clears CF, masks the limbs of m.
__attribute__((always_inline)) inline void SubMaskedModulusAdx(limb* r, const limb* t, limb top, const limb* m,
                                                               size_t blocks) {
  const limb mask = 0 - top;
  limb c, x0, x1, x2, x3, y;
  __asm__ volatile(
      "xor %k[c], %k[c]\n\t"
      "1:\n\t"
      "mov (%[m]), %[x0]\n\t"
      "mov 8(%[m]), %[x1]\n\t"
      "mov 16(%[m]), %[x2]\n\t"
      "mov 24(%[m]), %[x3]\n\t"
      "and %[mask], %[x0]\n\t"
      "and %[mask], %[x1]\n\t"
      "and %[mask], %[x2]\n\t"
      "and %[mask], %[x3]\n\t"
      "neg %[c]\n\t"
      "mov (%[t]), %[y]\n\t"
      "sbb %[x0], %[y]\n\t"
      "mov %[y], (%[r])\n\t"
      "mov 8(%[t]), %[y]\n\t"
      "sbb %[x1], %[y]\n\t"
      "mov %[y], 8(%[r])\n\t"
      "mov 16(%[t]), %[y]\n\t"
      "sbb %[x2], %[y]\n\t"
      "mov %[y], 16(%[r])\n\t"
      "mov 24(%[t]), %[y]\n\t"
      "sbb %[x3], %[y]\n\t"
      "mov %[y], 24(%[r])\n\t"
      "sbb %[c], %[c]\n\t"
      "lea 32(%[m]), %[m]\n\t"
      "lea 32(%[t]), %[t]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      : [r] "+r"(r), [t] "+r"(t), [m] "+r"(m), [n] "+r"(blocks), [c] "=&r"(c), [x0] "=&r"(x0), [x1] "=&r"(x1),
        [x2] "=&r"(x2), [x3] "=&r"(x3), [y] "=&r"(y)
      : [mask] "r"(mask)
      : "cc", "memory");
}

// r[k] := a[k] x b[k] / R up to one m[k], for a[k], b[k] < R: r[k] < R and
// r[k] = a[k] x b[k] / R mod m[k]; K products of one width side by side, all
// squares (a[k] == b[k]) or none. t[k] are temporaries of 2n limbs.
template <int K>
__attribute__((always_inline)) inline void AlmostMulsAdx(limb* const* r, const limb* const* a, const limb* const* b,
                                                         limb* const* t, const limb* const* m, const limb* minv,
                                                         size_t n) {
  if (a[0] == b[0]) {
    SqrTilesAdx<K>(t, a, n / 4);
  } else {
    MulTilesAdx<K>(t, a, b, n / 4);
  }
  limb g[K];
  ReduceTilesAdx<K>(t, m, minv, n / 4, g);
  for (int k = 0; k < K; k++) SubMaskedModulusAdx(r[k], t[k] + n, g[k], m[k], n / 4);
}

__attribute__((always_inline)) inline void AlmostMulAdx(limb* r, const limb* a, const limb* b, limb* t,
                                                        const limb* m, size_t n, limb minv) {
  AlmostMulsAdx<1>(&r, &a, &b, &t, &m, &minv, n);
}
#endif

}  // namespace

#if defined(__x86_64__)
// Gather on AVX2 registers, sixteen limbs at a time; returns the limbs done.
__attribute__((target("avx2"))) size_t GatherAvx2(limb* dst, const limb* table, size_t entries, size_t n,
                                                  limb idx) {
  // The mask of each entry comes from comparing a running count with idx in
  // every lane, so it never leaves the vector unit.
  const __m256i want = _mm256_set1_epi64x(int64_t(idx)), one = _mm256_set1_epi64x(1);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i acc[4], count = _mm256_setzero_si256();
    for (auto& v : acc) v = _mm256_setzero_si256();
    for (size_t i = 0; i < entries; i++) {
      const __m256i mask = _mm256_cmpeq_epi64(count, want);
      count = _mm256_add_epi64(count, one);
      const __m256i* t = reinterpret_cast<const __m256i*>(table + i * n + j);
      for (int k = 0; k < 4; k++)
        acc[k] = _mm256_or_si256(acc[k], _mm256_and_si256(_mm256_loadu_si256(t + k), mask));
    }
    for (int k = 0; k < 4; k++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j) + k, acc[k]);
  }
  // The rest four limbs at a time (the 24 limbs of a 1536-bit modulus).
  for (; j + 4 <= n; j += 4) {
    __m256i acc = _mm256_setzero_si256(), count = _mm256_setzero_si256();
    for (size_t i = 0; i < entries; i++) {
      const __m256i mask = _mm256_cmpeq_epi64(count, want);
      count = _mm256_add_epi64(count, one);
      const __m256i* t = reinterpret_cast<const __m256i*>(table + i * n + j);
      acc = _mm256_or_si256(acc, _mm256_and_si256(_mm256_loadu_si256(t), mask));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), acc);
  }
  return j;
}
#endif

void Gather(limb* dst, const limb* table, size_t entries, size_t n, limb idx) {
  size_t j = 0;
#if defined(__x86_64__)
  if (CpuHas(cfAVX2)) j = GatherAvx2(dst, table, entries, n, idx);
  // Sixteen limbs at a time, kept in eight vector registers across the scan.
  for (; j + 16 <= n; j += 16) {
    __m128i acc[8];
    for (auto& v : acc) v = _mm_setzero_si128();
    for (size_t i = 0; i < entries; i++) {
      const __m128i mask = _mm_set1_epi64x(int64_t(CTMaskEqual(i, idx)));
      const __m128i* t = reinterpret_cast<const __m128i*>(table + i * n + j);
      for (int k = 0; k < 8; k++) acc[k] = _mm_or_si128(acc[k], _mm_and_si128(_mm_loadu_si128(t + k), mask));
    }
    for (int k = 0; k < 8; k++) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j) + k, acc[k]);
  }
#endif
  for (; j < n; j++) {
    limb v = 0;
    for (size_t i = 0; i < entries; i++) v |= table[i * n + j] & CTMaskEqual(i, idx);
    dst[j] = v;
  }
}

limb AddMul1(limb* r, const limb* a, size_t n, limb b) {
#if defined(__x86_64__)
  if (UseAdx()) return AddMul1Adx(r, a, n, b);
#endif
  return AddMul1Portable(r, a, n, b);
}

limb Mul1(limb* r, const limb* a, size_t n, limb b) {
  limb c = 0;
  for (size_t i = 0; i < n; i++) {
    dlimb t = dlimb(a[i]) * b + c;
    r[i] = limb(t);
    c = limb(t >> 64);
  }
  return c;
}

void Mul(limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
#if defined(__x86_64__)
  if (UseAdx()) return MulT<AdxKernel>(r, a, an, b, bn);
#endif
  MulT<PortableKernel>(r, a, an, b, bn);
}

void Sqr(limb* r, const limb* a, size_t n) {
#if defined(__x86_64__)
  if (UseAdx()) return SqrT<AdxKernel>(r, a, n);
#endif
  SqrT<PortableKernel>(r, a, n);
}

size_t Normalized(const limb* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

int CmpN(const limb* a, const limb* b, size_t n) {
  while (n-- > 0) {
    if (a[n] != b[n]) return a[n] > b[n] ? 1 : -1;
  }
  return 0;
}

int Cmp(const limb* a, size_t an, const limb* b, size_t bn) {
  an = Normalized(a, an);
  bn = Normalized(b, bn);
  if (an != bn) return an > bn ? 1 : -1;
  return CmpN(a, b, an);
}

size_t BitLength(const limb* a, size_t n) {
  n = Normalized(a, n);
  if (n == 0) return 0;
  return 64 * (n - 1) + (64 - size_t(__builtin_clzll(a[n - 1])));
}

limb Mod1(const limb* a, size_t n, limb d) {
  limb rem = 0;
  for (size_t i = n; i-- > 0;) {
    if (rem == 0 && a[i] < d) {
      rem = a[i];
      continue;
    }
    Div2by1(rem, a[i], d, rem);
  }
  return rem;
}

void DivRem(limb* q, limb* r, const limb* a, size_t an, const limb* b, size_t bn) {
  if (bn == 1) {
    limb d = b[0], rem = 0;
    for (size_t i = an; i-- > 0;) {
      limb qi = Div2by1(rem, a[i], d, rem);
      if (q) q[i] = qi;
    }
    r[0] = rem;
    return;
  }
  // Knuth's algorithm D on a normalised divisor.
  int s = __builtin_clzll(b[bn - 1]);
  SecureLimbs v(bn), u(an + 1);
  if (s) {
    for (size_t i = bn - 1; i > 0; i--) v[i] = (b[i] << s) | (b[i - 1] >> (64 - s));
    v[0] = b[0] << s;
    u[an] = a[an - 1] >> (64 - s);
    for (size_t i = an - 1; i > 0; i--) u[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
    u[0] = a[0] << s;
  } else {
    std::memcpy(v.data(), b, bn * sizeof(limb));
    std::memcpy(u.data(), a, an * sizeof(limb));
    u[an] = 0;
  }
  const limb vt = v[bn - 1], vs = v[bn - 2];
  for (size_t j = an - bn + 1; j-- > 0;) {
    limb qhat, rhat;
    bool rhatOverflow = false;
    if (u[j + bn] >= vt) {
      qhat = ~limb(0);
      // rhat = u[j+bn]:u[j+bn-1] - qhat * vt
      dlimb rr = ((dlimb(u[j + bn]) << 64) | u[j + bn - 1]) - dlimb(qhat) * vt;
      rhatOverflow = (rr >> 64) != 0;
      rhat = limb(rr);
    } else {
      qhat = Div2by1(u[j + bn], u[j + bn - 1], vt, rhat);
    }
    while (!rhatOverflow) {
      dlimb lhs = dlimb(qhat) * vs;
      dlimb rhs = (dlimb(rhat) << 64) | u[j + bn - 2];
      if (lhs <= rhs) break;
      qhat--;
      limb old = rhat;
      rhat += vt;
      if (rhat < old) rhatOverflow = true;
    }
    limb borrow = SubMul1(u.data() + j, v.data(), bn, qhat);
    limb top = u[j + bn];
    u[j + bn] = top - borrow;
    if (top < borrow) {
      qhat--;
      limb c = AddN(u.data() + j, u.data() + j, v.data(), bn);
      u[j + bn] += c;
    }
    if (q) q[j] = qhat;
  }
  if (s) {
    for (size_t i = 0; i < bn; i++) r[i] = (u[i] >> s) | (u[i + 1] << (64 - s));
  } else {
    std::memcpy(r, u.data(), bn * sizeof(limb));
  }
}

void ShiftRight(limb* r, const limb* a, size_t n, size_t k) {
  const size_t w = k / 64, b = k % 64;
  for (size_t i = 0; i < n; i++) {
    const limb lo = i + w < n ? a[i + w] : 0, hi = i + w + 1 < n ? a[i + w + 1] : 0;
    r[i] = b ? (lo >> b) | (hi << (64 - b)) : lo;
  }
}

namespace {

// Strips the trailing zero bits of u (not zero, un limbs, un trimmed as it
// shrinks) and divides x (below m, n + 1 limbs with the top one zero) by
// the same power of two modulo m: x + c m with c = x (-m^-1) mod 2^s is a
// multiple of 2^s, and as c < 2^s the quotient stays below m.
void HalveOdd(limb* u, size_t& un, limb* x, const limb* m, size_t n, limb minv) {
  size_t zeros = 0;
  while (u[zeros] == 0) zeros++;
  size_t k = 64 * zeros + size_t(__builtin_ctzll(u[zeros]));
  ShiftRight(u, u, un, k);
  while (un > 1 && u[un - 1] == 0) un--;
  while (k > 0) {
    const unsigned s = unsigned(std::min<size_t>(k, 63));
    const limb c = (x[0] * minv) & ((limb(1) << s) - 1);
    x[n] = AddMul1(x, m, n, c);
    ShiftRight(x, x, n + 1, s);
    k -= s;
  }
}

// x := x - y mod m for x, y below m.
void SubMod(limb* x, const limb* y, const limb* m, size_t n) {
  if (SubN(x, x, y, n)) AddN(x, x, m, n);
}

}  // namespace

bool InverseOddPublic(limb* r, const limb* a, const limb* m, size_t n) {
  // Binary extended Euclid on u = x1 a and v = x2 a (mod m), both odd
  // between steps: the larger takes the smaller away and its trailing zeros
  // are stripped, its coefficient halved as often modulo m.
  if (n == 0 || !(m[0] & 1) || Normalized(a, n) == 0) return false;
  SecureLimbs u(a, a + n), v(m, m + n), x1(n + 1, 0), x2(n + 1, 0);
  size_t un = Normalized(a, n), vn = Normalized(m, n);
  x1[0] = 1;
  const limb minv = NegInverse64(m[0]);
  HalveOdd(u.data(), un, x1.data(), m, n, minv);
  for (;;) {
    const int c = Cmp(u.data(), un, v.data(), vn);
    if (c == 0) break;
    if (c > 0) {
      Sub(u.data(), u.data(), un, v.data(), vn);
      SubMod(x1.data(), x2.data(), m, n);
      HalveOdd(u.data(), un, x1.data(), m, n, minv);
    } else {
      Sub(v.data(), v.data(), vn, u.data(), un);
      SubMod(x2.data(), x1.data(), m, n);
      HalveOdd(v.data(), vn, x2.data(), m, n, minv);
    }
  }
  if (un != 1 || u[0] != 1) return false;  // a and m share a factor
  std::memcpy(r, x1.data(), n * sizeof(limb));
  return true;
}

limb NegInverse64(limb a) {
  // Newton's iteration doubles the correct low bits each step.
  limb x = a;  // correct to 3 bits for odd a
  for (int i = 0; i < 5; i++) x *= 2 - a * x;
  return 0 - x;
}

void CondCopy(limb mask, limb* dst, const limb* src, size_t n) {
  for (size_t i = 0; i < n; i++) dst[i] = (src[i] & mask) | (dst[i] & ~mask);
}

// --- Montgomery ---------------------------------------------------------------

// Every operation below keeps n-limb temporaries in arrays of kMaxLimbs: a
// wider modulus is refused here, in every build, before any of them is used.
static void CheckModulusWidth(size_t n) {
  if (n == 0) throw EElMathException("Division by zero");
  if (n > kMaxLimbs) throw EElMathException("Number too large");
}

Montgomery::Montgomery(const limb* m, size_t n, bool publicModulus) : FM(m, m + n), FRR(n), FN(n) {
  CheckModulusWidth(n);
  FMInv = NegInverse64(m[0]);
  if (publicModulus && m[n - 1] != 0) {
    // Checking many signatures under one key repeats this setup, so each
    // thread keeps R^2 of the last public modulus it saw.
    thread_local std::vector<limb> lastM, lastRR;
    if (lastM.size() == n && std::equal(m, m + n, lastM.begin())) {
      std::copy(lastRR.begin(), lastRR.end(), FRR.begin());
      return;
    }
    // One long division in place of the doublings and six squares below.
    SecureLimbs rr(2 * n + 1, 0);
    rr[2 * n] = 1;
    DivRem(nullptr, FRR.data(), rr.data(), 2 * n + 1, m, n);
    lastM.assign(m, m + n);
    lastRR.assign(FRR.begin(), FRR.end());
    return;
  }
  // R^2 mod m without a division and in time that depends on n only: double
  // 2^(64(n - 1)), below m as its top limb is not zero, up to 2^(64n + n)
  // mod m with masked subtractions, then square six times in Montgomery form
  // (each squaring doubles the exponent of the represented power of two).
  SecureLimbs x(n, 0), t(n);
  x[n - 1] = 1;
  for (size_t i = 0; i < 64 + n; i++) {
    limb carry = AddN(x.data(), x.data(), x.data(), n);
    limb borrow = SubN(t.data(), x.data(), FM.data(), n);
    CondCopy(0 - (carry | (borrow ^ 1)), x.data(), t.data(), n);
  }
  for (int i = 0; i < 6; i++) Sqr(x.data(), x.data());
  FRR = x;
}

void Montgomery::Mul(limb* r, const limb* a, const limb* b) const {
#if defined(__x86_64__)
  if (AlmostFast()) return ExactMulAdx(r, a, b);
  if (UseAdx()) return MontMulT<AdxKernel>(r, a, b, FM.data(), FN, FMInv);
#endif
  MontMulT<PortableKernel>(r, a, b, FM.data(), FN, FMInv);
}

// r := t / R mod m for t < m R of 2n limbs (t is destroyed).
void Montgomery::Reduce(limb* r, limb* t) const {
#if defined(__x86_64__)
  if (UseAdx()) {
    if (FN % 4 == 0) return FinalSubtract(r, t + FN, ReduceAdx(t, FM.data(), FN / 4, FMInv), FM.data(), FN);
    return ReduceT<AdxKernel>(r, t, FM.data(), FN, FMInv);
  }
#endif
  ReduceT<PortableKernel>(r, t, FM.data(), FN, FMInv);
}

// Squares keep the product-then-reduce form: the square computes each
// cross product once, which the row-interleaved form cannot share.
void Montgomery::Sqr(limb* r, const limb* a) const {
#if defined(__x86_64__)
  if (AlmostFast()) return ExactMulAdx(r, a, a);
#endif
  limb t[2 * kMaxLimbs];
  WipeOnExit wipeT(t, 2 * FN);
  mpn::Sqr(t, a, FN);
  Reduce(r, t);
}

#if defined(__x86_64__)
// For a < R and b < m the almost product is below 2m, so one masked
// subtraction makes it exact.
void Montgomery::ExactMulAdx(limb* r, const limb* a, const limb* b) const {
  limb t[2 * kMaxLimbs];
  WipeOnExit wipeT(t, 2 * FN);
  AlmostMulAdx(r, a, b, t, FM.data(), FN, FMInv);
  FinalSubtract(r, r, 0, FM.data(), FN);
}
#endif

bool Montgomery::AlmostFast() const {
#if defined(__x86_64__)
  return FN % 4 == 0 && UseAdx();
#else
  return false;
#endif
}

void Montgomery::AlmostMul(limb* r, const limb* a, const limb* b) const {
#if defined(__x86_64__)
  if (AlmostFast()) {
    limb t[2 * kMaxLimbs];
    WipeOnExit wipeT(t, 2 * FN);
    return AlmostMulAdx(r, a, b, t, FM.data(), FN, FMInv);
  }
#endif
  Mul(r, a, b);
}

void Montgomery::AlmostSqr(limb* r, const limb* a) const { AlmostMul(r, a, a); }

void Montgomery::AlmostWindow(limb* acc, int squarings, const limb* table, size_t entries, limb idx,
                              limb* scratch) const {
  limb* const sel = scratch;
#if defined(__x86_64__)
  if (AlmostFast()) {
    limb* const t = scratch + FN;  // 2 n limbs
    for (int i = 0; i < squarings; i++) AlmostMulAdx(acc, acc, acc, t, FM.data(), FN, FMInv);
    Gather(sel, table, entries, FN, idx);
    AlmostMulAdx(acc, acc, sel, t, FM.data(), FN, FMInv);
    return;
  }
#endif
  for (int i = 0; i < squarings; i++) Sqr(acc, acc);
  Gather(sel, table, entries, FN, idx);
  Mul(acc, acc, sel);
}

void Montgomery::AlmostWindowPair(limb* acc, const limb* table, limb idx, const Montgomery& other, limb* accO,
                                  const limb* tableO, limb idxO, int squarings, size_t entries,
                                  limb* scratch) const {
#if defined(__x86_64__)
  if (AlmostFast() && other.AlmostFast() && other.FN == FN) {
    limb* const tA = scratch;
    limb* const tB = scratch + 2 * FN;
    limb* const selA = scratch + 4 * FN;
    limb* const selB = scratch + 5 * FN;
    limb* const r[2] = {acc, accO};
    limb* const t[2] = {tA, tB};
    const limb* const a[2] = {acc, accO};
    const limb* const sel[2] = {selA, selB};
    const limb* const m[2] = {FM.data(), other.FM.data()};
    const limb minv[2] = {FMInv, other.FMInv};
    for (int i = 0; i < squarings; i++) AlmostMulsAdx<2>(r, a, a, t, m, minv, FN);
    Gather(selA, table, entries, FN, idx);
    Gather(selB, tableO, entries, FN, idxO);
    AlmostMulsAdx<2>(r, a, sel, t, m, minv, FN);
    return;
  }
#endif
  AlmostWindow(acc, squarings, table, entries, idx, scratch);
  other.AlmostWindow(accO, squarings, tableO, entries, idxO, scratch);
}

void Montgomery::ToMont(limb* r, const limb* a, size_t an) const {
  const size_t n = FN;
  size_t chunks = an == 0 ? 1 : (an + n - 1) / n;
  limb chunk[kMaxLimbs] = {}, y[kMaxLimbs], z[kMaxLimbs], tmp[kMaxLimbs];
  WipeOnExit wipeChunk(chunk, n), wipeY(y, n), wipeZ(z, n), wipeTmp(tmp, n);
  auto load = [&](size_t c) {
    for (size_t i = 0; i < n; i++) {
      size_t k = c * n + i;
      chunk[i] = k < an ? a[k] : 0;
    }
  };
  // Horner over n-limb chunks: y := y x R + chunk x R, all mod m.
  load(chunks - 1);
  Mul(y, chunk, FRR.data());
  for (size_t c = chunks - 1; c-- > 0;) {
    Mul(y, y, FRR.data());
    load(c);
    Mul(z, chunk, FRR.data());
    limb carry = AddN(y, y, z, n);
    limb borrow = SubN(tmp, y, FM.data(), n);
    CondCopy(0 - (carry | (borrow ^ 1)), y, tmp, n);
  }
  std::memcpy(r, y, n * sizeof(limb));
}

// A reduction alone: a x 1 has no product to form.
void Montgomery::FromMont(limb* r, const limb* a) const {
  limb t[2 * kMaxLimbs];
  WipeOnExit wipeT(t, 2 * FN);
  std::memcpy(t, a, FN * sizeof(limb));
  std::memset(t + FN, 0, FN * sizeof(limb));
  Reduce(r, t);
}

void Montgomery::One(limb* r) const { FromMont(r, FRR.data()); }

void Montgomery::Mod(limb* r, const limb* a, size_t an) const {
  ToMont(r, a, an);
  FromMont(r, r);
}

void Montgomery::MulMod(limb* r, const limb* a, const limb* b) const {
  Mul(r, a, b);
  Mul(r, r, FRR.data());
}

}  // namespace ovik::mpn
