// P-256 field kernels.
#include "crypto/pubkey/ec_p256_field.h"

#include "rtl/intrinsics.h"

#include "rtl/cpu.h"

namespace ovik {

namespace {

using u128 = unsigned __int128;
// The carry intrinsics take unsigned long long: locals use that type so that
// nothing is read through a pointer of another type.
using limb = unsigned long long;

#define P256_INLINE inline __attribute__((always_inline))

// t[0..7] = a^2: the cross products once, doubled, then the squares.
P256_INLINE void Square(limb* t, const uint64_t* a) {
  u128 s = u128(a[0]) * a[1];
  t[1] = uint64_t(s);
  s = u128(a[0]) * a[2] + uint64_t(s >> 64);
  t[2] = uint64_t(s);
  s = u128(a[0]) * a[3] + uint64_t(s >> 64);
  t[3] = uint64_t(s);
  t[4] = uint64_t(s >> 64);
  s = u128(a[1]) * a[2] + t[3];
  t[3] = uint64_t(s);
  s = u128(a[1]) * a[3] + t[4] + uint64_t(s >> 64);
  t[4] = uint64_t(s);
  t[5] = uint64_t(s >> 64);
  s = u128(a[2]) * a[3] + t[5];
  t[5] = uint64_t(s);
  t[6] = uint64_t(s >> 64);
  t[7] = t[6] >> 63;
  for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[1] <<= 1;
  limb* w = t;
  unsigned char c = 0;
  s = u128(a[0]) * a[0];
  t[0] = uint64_t(s);
  c = _addcarry_u64(c, w[1], uint64_t(s >> 64), &w[1]);
#pragma GCC unroll 3
  for (int i = 1; i < 4; ++i) {
    s = u128(a[i]) * a[i];
    c = _addcarry_u64(c, w[2 * i], uint64_t(s), &w[2 * i]);
    c = _addcarry_u64(c, w[2 * i + 1], uint64_t(s >> 64), &w[2 * i + 1]);
  }
}

// r = t - p unless that borrows, for t = t0..t3 + top 2^256 below 2p; by mask.
P256_INLINE void CondSubtract(uint64_t* r, limb t0, limb t1, limb t2, limb t3, limb top) {
  limb d[4], spill;
  unsigned char bo = _subborrow_u64(0, t0, kP256Prime[0], &d[0]);
  bo = _subborrow_u64(bo, t1, kP256Prime[1], &d[1]);
  bo = _subborrow_u64(bo, t2, kP256Prime[2], &d[2]);
  bo = _subborrow_u64(bo, t3, kP256Prime[3], &d[3]);
  bo = _subborrow_u64(bo, top, 0, &spill);
  const limb keep = limb(0) - bo;  // all ones: t was already below p
  r[0] = (t0 & keep) | (d[0] & ~keep);
  r[1] = (t1 & keep) | (d[1] & ~keep);
  r[2] = (t2 & keep) | (d[2] & ~keep);
  r[3] = (t3 & keep) | (d[3] & ~keep);
}

// Montgomery product with the reduction interleaved: after each row a b[i]
// is added, one reduction step clears the low limb, so the running value
// stays within six limbs and every carry chain is short.
P256_INLINE void MulBody(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  limb t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t bi = b[i];
    u128 s = u128(a[0]) * bi + t0;
    t0 = limb(s);
    s = u128(a[1]) * bi + t1 + limb(s >> 64);
    t1 = limb(s);
    s = u128(a[2]) * bi + t2 + limb(s >> 64);
    t2 = limb(s);
    s = u128(a[3]) * bi + t3 + limb(s >> 64);
    t3 = limb(s);
    unsigned char c = _addcarry_u64(0, t4, limb(s >> 64), &t4);
    t5 = c;
    const limb m = t0;
    const u128 q = u128(m) * kP256Prime[3];
    c = _addcarry_u64(0, t1, m << 32, &t0);
    c = _addcarry_u64(c, t2, m >> 32, &t1);
    c = _addcarry_u64(c, t3, limb(q), &t2);
    c = _addcarry_u64(c, t4, limb(q >> 64), &t3);
    t4 = t5 + c;
  }
  CondSubtract(r, t0, t1, t2, t3, t4);
}

// Square, then four reduction steps on the low half alone (each keeps it
// within four limbs) and the high half added at the end: below 2p.
P256_INLINE void SqrBody(uint64_t* r, const uint64_t* a) {
  limb t[8];
  Square(t, a);
  limb l0 = t[0], l1 = t[1], l2 = t[2], l3 = t[3];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const limb m = l0;
    const u128 q = u128(m) * kP256Prime[3];
    unsigned char c = _addcarry_u64(0, l1, m << 32, &l0);
    c = _addcarry_u64(c, l2, m >> 32, &l1);
    c = _addcarry_u64(c, l3, limb(q), &l2);
    l3 = limb(q >> 64) + c;
  }
  limb top;
  unsigned char c = _addcarry_u64(0, l0, t[4], &l0);
  c = _addcarry_u64(c, l1, t[5], &l1);
  c = _addcarry_u64(c, l2, t[6], &l2);
  c = _addcarry_u64(c, l3, t[7], &l3);
  top = c;
  CondSubtract(r, l0, l1, l2, l3, top);
}

// x^(2^n) into r
template <void (*Sqr)(uint64_t*, const uint64_t*) noexcept>
P256_INLINE void SqrN(uint64_t* r, const uint64_t* x, int n) {
  Sqr(r, x);
  for (int i = 1; i < n; ++i) Sqr(r, r);
}

// a^(p-2). Above its top 32 ones, p - 2 reads (from the top) 31 zeros and a
// one, 96 zeros, 94 ones, a zero and a one. xk stands for a^(2^k - 1).
template <void (*Mul)(uint64_t*, const uint64_t*, const uint64_t*) noexcept,
          void (*Sqr)(uint64_t*, const uint64_t*) noexcept>
P256_INLINE void InvChain(uint64_t* r, const uint64_t* a) {
  uint64_t x2[4], x3[4], x6[4], x12[4], x15[4], x30[4], x32[4], t[4];
  Sqr(t, a);
  Mul(x2, t, a);
  Sqr(t, x2);
  Mul(x3, t, a);
  SqrN<Sqr>(t, x3, 3);
  Mul(x6, t, x3);
  SqrN<Sqr>(t, x6, 6);
  Mul(x12, t, x6);
  SqrN<Sqr>(t, x12, 3);
  Mul(x15, t, x3);
  SqrN<Sqr>(t, x15, 15);
  Mul(x30, t, x15);
  SqrN<Sqr>(t, x30, 2);
  Mul(x32, t, x2);
  SqrN<Sqr>(t, x32, 32);  // 32 ones, 31 zeros, a one
  Mul(t, t, a);
  SqrN<Sqr>(t, t, 128);  // 96 zeros, 32 ones
  Mul(t, t, x32);
  SqrN<Sqr>(t, t, 32);
  Mul(t, t, x32);
  SqrN<Sqr>(t, t, 30);
  Mul(t, t, x30);
  SqrN<Sqr>(t, t, 2);  // "01"
  Mul(r, t, a);
}

}  // namespace

void P256MulPortable(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { MulBody(r, a, b); }
void P256SqrPortable(uint64_t* r, const uint64_t* a) noexcept { SqrBody(r, a); }
void P256InvPortable(uint64_t* r, const uint64_t* a) noexcept {
  InvChain<P256MulPortable, P256SqrPortable>(r, a);
}

// MULX/ADCX/ADOX kernels. MULX leaves the flags alone and ADCX/ADOX carry
// through CF and OF only, so two addition chains run side by side: the low
// halves of a row of products on one, the high halves on the other. The
// reduction steps of the special prime are shifts and one MULX by its top
// limb; the last subtraction of p is undone by CMOV.
//
// The asm text is built from macros that name the running limbs, so that
// each round shifts the roles of the registers instead of moving values.
// The kernels load and store through the pointers themselves (a "memory"
// clobber, not memory operands): the limbs take all but two registers, and
// an unoptimised build would want one more for each memory operand.
#define P256_L(x) "%[" #x "]"
#define P256_K(x) "%k[" #x "]"

// One step: t += m p for m = t0, then drop the low limb, now zero. With
// p's low limbs 2^64 - 1 and 2^32 - 1 that is: t1 + m 2^32, t2 + m 2^-32
// (the bits shifted out), and m times the top limb two limbs further up.
// That product needs no multiplier either: m (2^64 - 2^32 + 1) has the low
// limb m - (m << 32) and the high limb m - (m >> 32) less the borrow, which
// keeps the MULX latency off the chain from one round to the next.
// A, free after this, takes the high limb.
#define P256_REDUCE_HEAD(A, B, C, D)          \
  "movq " P256_L(A) ", %[lo]\n\t"             \
  "shlq $32, %[lo]\n\t"                       \
  "movq " P256_L(A) ", %[hi]\n\t"             \
  "shrq $32, %[hi]\n\t"                       \
  "movq " P256_L(A) ", %[dx]\n\t"             \
  "subq %[lo], %[dx]\n\t"                     \
  "sbbq %[hi], " P256_L(A) "\n\t"             \
  "addq %[lo], " P256_L(B) "\n\t"             \
  "adcq %[hi], " P256_L(C) "\n\t"             \
  "adcq %[dx], " P256_L(D) "\n\t"

// Six-limb value A..F: the result is B..F, A is free.
#define P256_REDUCE(A, B, C, D, E, F)        \
  P256_REDUCE_HEAD(A, B, C, D)                \
  "adcq " P256_L(A) ", " P256_L(E) "\n\t"     \
  "adcq $0, " P256_L(F) "\n\t"

// Four-limb value A..D: the result is B, C, D, A (below 2^256: the high
// limb of m times the top limb is below 2^64 - 1).
#define P256_REDUCE4(A, B, C, D) \
  P256_REDUCE_HEAD(A, B, C, D)    \
  "adcq $0, " P256_L(A) "\n\t"

// A..E = a b[0]; F = 0.
#define P256_ROW0(A, B, C, D, E, F)          \
  "movq 0(%[b]), %[dx]\n\t"                   \
  "xorl " P256_K(F) ", " P256_K(F) "\n\t"     \
  "mulxq 0(%[a]), " P256_L(A) ", " P256_L(B) "\n\t" \
  "mulxq 8(%[a]), %[lo], " P256_L(C) "\n\t"   \
  "addq %[lo], " P256_L(B) "\n\t"             \
  "mulxq 16(%[a]), %[lo], " P256_L(D) "\n\t"  \
  "adcq %[lo], " P256_L(C) "\n\t"             \
  "mulxq 24(%[a]), %[lo], " P256_L(E) "\n\t"  \
  "adcq %[lo], " P256_L(D) "\n\t"             \
  "adcq $0, " P256_L(E) "\n\t"

#define P256_MAC(OFF, X, Y)                   \
  "mulxq " OFF "(%[a]), %[lo], %[hi]\n\t"     \
  "adcxq %[lo], " P256_L(X) "\n\t"            \
  "adoxq %[hi], " P256_L(Y) "\n\t"

// A..F += a b[i] for A..E below 2p. The two chains end in E and F; their
// carries together are at most one, as the sum fits in six limbs.
#define P256_ROW(OFF, A, B, C, D, E, F)      \
  "movq " OFF "(%[b]), %[dx]\n\t"             \
  "xorl " P256_K(F) ", " P256_K(F) "\n\t"     \
  P256_MAC("0", A, B) P256_MAC("8", B, C)     \
  P256_MAC("16", C, D) P256_MAC("24", D, E)   \
  "adcxq " P256_L(F) ", " P256_L(E) "\n\t"    \
  "adoxq " P256_L(F) ", " P256_L(F) "\n\t"    \
  "adcq $0, " P256_L(F) "\n\t"

#define P256_OP4(OP, X0, X1, X2, X3, D0, D1, D2, D3) \
  OP " " P256_L(X0) ", " P256_L(D0) "\n\t"             \
  OP " " P256_L(X1) ", " P256_L(D1) "\n\t"             \
  OP " " P256_L(X2) ", " P256_L(D2) "\n\t"             \
  OP " " P256_L(X3) ", " P256_L(D3) "\n\t"

// r = X - p unless that borrows (X = X0..X3 + T 2^256 below 2p), by CMOV;
// D0..D3 are scratch.
#define P256_FINAL(X0, X1, X2, X3, T, D0, D1, D2, D3)  \
  P256_OP4("movq", X0, X1, X2, X3, D0, D1, D2, D3)      \
  "subq $-1, " P256_L(D0) "\n\t"                        \
  "sbbq %[p1], " P256_L(D1) "\n\t"                      \
  "sbbq $0, " P256_L(D2) "\n\t"                         \
  "sbbq %[p3], " P256_L(D3) "\n\t"                      \
  "sbbq $0, " P256_L(T) "\n\t"                          \
  P256_OP4("cmovcq", X0, X1, X2, X3, D0, D1, D2, D3)    \
  "movq " P256_L(D0) ", 0(%[r])\n\t"                    \
  "movq " P256_L(D1) ", 8(%[r])\n\t"                    \
  "movq " P256_L(D2) ", 16(%[r])\n\t"                   \
  "movq " P256_L(D3) ", 24(%[r])\n\t"

// X, Y (limbs 2i, 2i + 1) = 2 (X, Y) + a[i]^2, doubling on OF, adding on CF.
#define P256_SQUARE_LIMB(OFF, X, Y)     \
  "movq " OFF "(%[a]), %[dx]\n\t"       \
  "mulxq %[dx], %[lo], %[hi]\n\t"       \
  "adoxq " P256_L(X) ", " P256_L(X) "\n\t" \
  "adcxq %[lo], " P256_L(X) "\n\t"      \
  "adoxq " P256_L(Y) ", " P256_L(Y) "\n\t" \
  "adcxq %[hi], " P256_L(Y) "\n\t"

// Montgomery product, one row of products then one reduction step per limb
// of b; the running value stays below 2p in five limbs between rounds.
void P256MulFast(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, lo, hi, dx;
  asm volatile(P256_ROW0(t0, t1, t2, t3, t4, t5) P256_REDUCE(t0, t1, t2, t3, t4, t5)
      P256_ROW("8", t1, t2, t3, t4, t5, t0) P256_REDUCE(t1, t2, t3, t4, t5, t0)
      P256_ROW("16", t2, t3, t4, t5, t0, t1) P256_REDUCE(t2, t3, t4, t5, t0, t1)
      P256_ROW("24", t3, t4, t5, t0, t1, t2) P256_REDUCE(t3, t4, t5, t0, t1, t2)
      P256_FINAL(t4, t5, t0, t1, t2, t3, lo, hi, dx)
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx)
      : [a] "r"(a), [b] "r"(b), [r] "r"(r), [p1] "m"(kP256Prime[1]), [p3] "m"(kP256Prime[3])
      : "cc", "memory");
}

// Square: the six cross products, then one pass that doubles them on the
// OF chain while the CF chain adds the squares; then four reduction steps
// on the low half (each keeps it within four limbs) and the high half added.
// Limbs 0 and 7 hold no cross product and start at zero.
void P256SqrFast(uint64_t* r, const uint64_t* a) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, dx;
  asm volatile("movq 0(%[a]), %[dx]\n\t"
      "mulxq 8(%[a]), %[t1], %[t2]\n\t"
      "mulxq 16(%[a]), %[lo], %[t3]\n\t"
      "mulxq 24(%[a]), %[hi], %[t4]\n\t"
      "addq %[lo], %[t2]\n\t"
      "adcq %[hi], %[t3]\n\t"
      "adcq $0, %[t4]\n\t"
      "movq 8(%[a]), %[dx]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "mulxq 24(%[a]), %[t6], %[t5]\n\t"
      "addq %[lo], %[t3]\n\t"
      "adcq %[t6], %[t4]\n\t"
      "adcq $0, %[t5]\n\t"
      "addq %[hi], %[t4]\n\t"
      "adcq $0, %[t5]\n\t"
      "movq 16(%[a]), %[dx]\n\t"
      "mulxq 24(%[a]), %[lo], %[t6]\n\t"
      "addq %[lo], %[t5]\n\t"
      "adcq $0, %[t6]\n\t"
      "xorl %k[t0], %k[t0]\n\t"
      "xorl %k[t7], %k[t7]\n\t"
      P256_SQUARE_LIMB("0", t0, t1) P256_SQUARE_LIMB("8", t2, t3)
      P256_SQUARE_LIMB("16", t4, t5) P256_SQUARE_LIMB("24", t6, t7)
      P256_REDUCE4(t0, t1, t2, t3) P256_REDUCE4(t1, t2, t3, t0)
      P256_REDUCE4(t2, t3, t0, t1) P256_REDUCE4(t3, t0, t1, t2)
      "xorl %k[lo], %k[lo]\n\t"
      "addq %[t4], %[t0]\n\t"
      "adcq %[t5], %[t1]\n\t"
      "adcq %[t6], %[t2]\n\t"
      "adcq %[t7], %[t3]\n\t"
      "adcq $0, %[lo]\n\t"
      P256_FINAL(t0, t1, t2, t3, lo, t4, t5, t6, t7)
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx)
      : [a] "r"(a), [r] "r"(r), [p1] "m"(kP256Prime[1]), [p3] "m"(kP256Prime[3])
      : "cc", "memory");
}

void P256InvFast(uint64_t* r, const uint64_t* a) noexcept { InvChain<P256MulFast, P256SqrFast>(r, a); }

bool P256FastKernels() noexcept { return CpuHas(cfBMI2) && CpuHas(cfADX); }

}  // namespace ovik
