#pragma once
// Arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1 on
// four little-endian 64-bit limbs, in Montgomery form (R = 2^256). The
// reduction uses the shape of p: -p^-1 mod 2^64 is 1, so each step's
// multiplier is the low limb itself and only the top limb of p needs a
// multiplication (the assembly build does that one by shifts). Inputs are
// below p; outputs are fully reduced. Everything runs in constant time.
// Beside them, the MULX Montgomery product and square modulo the group
// order n (general reduction steps), and addition chains run one kernel
// call at a time (the inverses modulo p and n).
//
// Two builds of each kernel: a portable one and one in assembly for CPUs
// with BMI2 and ADX (MULX, ADCX, ADOX); P256FastKernels() tells which one
// the CPU allows now. The fast build's kernels are inline as well (its
// multiplication and squaring also out of line, for callers that want a
// function): the point formulas pay no call and keep their sums in registers.
#include <cstdint>

#include "crypto/pubkey/asm_operands.h"
#include "rtl/intrinsics.h"

namespace ovik {

constexpr uint64_t kP256Prime[4] = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull};
// The multiplier of the reduction steps' first product (p's low limbs plus
// one, over 2^64).
constexpr uint64_t kP256Two32 = uint64_t(1) << 32;

// The group order n of the curve's generator, and -n^-1 mod 2^64.
constexpr uint64_t kP256Order[4] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                                    0xFFFFFFFF00000000ull};
constexpr uint64_t kP256OrderN0 = 0xCCD1C8AAEE00BC4Full;
static_assert(kP256Order[0] * kP256OrderN0 == ~uint64_t(0), "-n^-1 mod 2^64");

// r = a b R^-1 mod p; r may alias a or b.
void P256MulPortable(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void P256SqrPortable(uint64_t* r, const uint64_t* a) noexcept;
// r = a^(p-2) (the inverse of a, 0 for 0), Montgomery in and out, by a fixed
// addition chain.
void P256InvPortable(uint64_t* r, const uint64_t* a) noexcept;

// r = a^-1 mod p (0 for 0) for a below p, plain values (not Montgomery),
// by a fixed number of division steps; constant time and several times
// faster than the chain.
void P256InvPlain(uint64_t* r, const uint64_t* a) noexcept;

void P256MulFast(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void P256SqrFast(uint64_t* r, const uint64_t* a) noexcept;
void P256InvFast(uint64_t* r, const uint64_t* a) noexcept;

// t[0..7] = a^2 for any four limbs a (not only field elements): the cross
// products once, doubled, then the squares.
__attribute__((always_inline)) inline void P256WideSquare(unsigned long long* t, const uint64_t* a) noexcept {
  using u128 = unsigned __int128;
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
  unsigned long long* w = t;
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

// r = a + b and r = a - b mod p for a, b below p; r may alias. Plain
// carry chains with the prime's limbs as constants and CMOV or a mask in
// place of a branch.
__attribute__((always_inline)) inline void P256AddFast(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept {
  uint64_t s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3], d0, d1, d2, d3, top;
  asm("xorl %k[top], %k[top]\n\t"
      "addq %[b0], %[s0]\n\t"
      "adcq %[b1], %[s1]\n\t"
      "adcq %[b2], %[s2]\n\t"
      "adcq %[b3], %[s3]\n\t"
      "adcq $0, %[top]\n\t"
      "movq %[s0], %[d0]\n\t"
      "movq %[s1], %[d1]\n\t"
      "movq %[s2], %[d2]\n\t"
      "movq %[s3], %[d3]\n\t"
      "subq $-1, %[d0]\n\t"
      "sbbq %[p1], %[d1]\n\t"
      "sbbq $0, %[d2]\n\t"
      "sbbq %[p3], %[d3]\n\t"
      "sbbq $0, %[top]\n\t"  // borrows only when the sum was below p
      "cmovcq %[s0], %[d0]\n\t"
      "cmovcq %[s1], %[d1]\n\t"
      "cmovcq %[s2], %[d2]\n\t"
      "cmovcq %[s3], %[d3]\n\t"
      : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [d0] "=&r"(d0), [d1] "=&r"(d1),
        [d2] "=&r"(d2), [d3] "=&r"(d3), [top] "=&r"(top)
      : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3]), [p1] "r"(kP256Prime[1]),
        [p3] "r"(kP256Prime[3])
      : "cc");
  r[0] = d0;
  r[1] = d1;
  r[2] = d2;
  r[3] = d3;
}

__attribute__((always_inline)) inline void P256SubFast(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept {
  uint64_t d0 = a[0], d1 = a[1], d2 = a[2], d3 = a[3], m, m1, m3;
  // On a borrow m is all ones and p & m is added back: its limbs are m,
  // m >> 32, 0 and (m << 32) - m.
  asm("subq %[b0], %[d0]\n\t"
      "sbbq %[b1], %[d1]\n\t"
      "sbbq %[b2], %[d2]\n\t"
      "sbbq %[b3], %[d3]\n\t"
      "sbbq %[m], %[m]\n\t"
      "movq %[m], %[m1]\n\t"
      "shrq $32, %[m1]\n\t"
      "movq %[m], %[m3]\n\t"
      "shlq $32, %[m3]\n\t"
      "subq %[m], %[m3]\n\t"
      "addq %[m], %[d0]\n\t"
      "adcq %[m1], %[d1]\n\t"
      "adcq $0, %[d2]\n\t"
      "adcq %[m3], %[d3]\n\t"
      : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [m] "=&r"(m), [m1] "=&r"(m1),
        [m3] "=&r"(m3)
      : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3])
      : "cc");
  r[0] = d0;
  r[1] = d1;
  r[2] = d2;
  r[3] = d3;
}

// MULX/ADCX/ADOX kernels. MULX leaves the flags alone and ADCX/ADOX carry
// through CF and OF only, so two addition chains run side by side: the low
// halves of a row of products on one, the high halves on the other. The
// reduction steps of the special prime are shifts and one MULX by its top
// limb; the last subtraction of p is undone by CMOV.
//
// The asm text is built from macros that name the running limbs, so that
// each round shifts the roles of the registers instead of moving values.
// The kernels name each limb of their operands as a memory operand: the
// point formulas keep their values on the stack, and with stack addresses
// the processor passes one kernel's stored result to the next one's loads
// without the round trip through its store queue (reading through a pointer
// register instead cost a tenth of the time of a scalar multiplication).
#define P256_L(x) "%[" #x "]"
// Limb i of a, b and r in the asm text, and the operand lists, by limb or
// through a pointer register (asm_operands.h).
#if OVIK_ASM_POINTER_OPERANDS
#define P256_A(i) i "*8(%[a])"
#define P256_B(i) i "*8(%[b])"
#define P256_R(i) i "*8(%[r])"
#define P256_IN_A [a] "r"(a)
#define P256_IN_B [b] "r"(b)
#define P256_IN_R , [r] "r"(r)
#define P256_OUT_R
#else
#define P256_A(i) "%[a" i "]"
#define P256_B(i) "%[b" i "]"
#define P256_R(i) "%[r" i "]"
#define P256_IN_A [a0] "m"(a[0]), [a1] "m"(a[1]), [a2] "m"(a[2]), [a3] "m"(a[3])
#define P256_IN_B [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3])
#define P256_IN_R
#define P256_OUT_R , [r0] "=m"(r[0]), [r1] "=m"(r[1]), [r2] "=m"(r[2]), [r3] "=m"(r[3])
#endif
#define P256_K(x) "%k[" #x "]"

// One step: t += m p for m = t0, then drop the low limb, now zero. With
// p's low limbs 2^64 - 1 and 2^32 - 1 that is: m 2^32 added at t1 (its
// high half at t2) and m times the top limb at t3 (high half at t4). Both
// products come from MULX, which runs beside the carry chains: the rows'
// ADCX/ADOX, the ADCs and the CMOVs all compete for the same two ports,
// and shifts would add to them. A, free after this, takes the high limb of
// the second product.
#define P256_REDUCE_HEAD(A, B, C, D)          \
  "movq " P256_L(A) ", %[dx]\n\t"             \
  "mulxq %[two32], %[lo], %[hi]\n\t"         \
  "mulxq %[p3], %[dx], " P256_L(A) "\n\t"     \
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
  "movq " P256_B("0") ", %[dx]\n\t"                   \
  "xorl " P256_K(F) ", " P256_K(F) "\n\t"     \
  "mulxq " P256_A("0") ", " P256_L(A) ", " P256_L(B) "\n\t" \
  "mulxq " P256_A("1") ", %[lo], " P256_L(C) "\n\t"   \
  "addq %[lo], " P256_L(B) "\n\t"             \
  "mulxq " P256_A("2") ", %[lo], " P256_L(D) "\n\t"  \
  "adcq %[lo], " P256_L(C) "\n\t"             \
  "mulxq " P256_A("3") ", %[lo], " P256_L(E) "\n\t"  \
  "adcq %[lo], " P256_L(D) "\n\t"             \
  "adcq $0, " P256_L(E) "\n\t"

#define P256_MAC(OFF, X, Y)                   \
  "mulxq " P256_A(OFF) ", %[lo], %[hi]\n\t"     \
  "adcxq %[lo], " P256_L(X) "\n\t"            \
  "adoxq %[hi], " P256_L(Y) "\n\t"

// A..F += a b[i] for A..E below 2p. The two chains end in E and F; their
// carries together are at most one, as the sum fits in six limbs.
#define P256_ROW(OFF, A, B, C, D, E, F)      \
  "movq " P256_B(OFF) ", %[dx]\n\t"             \
  "xorl " P256_K(F) ", " P256_K(F) "\n\t"     \
  P256_MAC("0", A, B) P256_MAC("1", B, C)     \
  P256_MAC("2", C, D) P256_MAC("3", D, E)   \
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
  "movq " P256_L(D0) ", " P256_R("0") "\n\t"                    \
  "movq " P256_L(D1) ", " P256_R("1") "\n\t"                    \
  "movq " P256_L(D2) ", " P256_R("2") "\n\t"                   \
  "movq " P256_L(D3) ", " P256_R("3") "\n\t"

// X, Y (limbs 2i, 2i + 1) = 2 (X, Y) + a[i]^2, doubling on OF, adding on CF.
#define P256_SQUARE_LIMB(OFF, X, Y)     \
  "movq " P256_A(OFF) ", %[dx]\n\t"       \
  "mulxq %[dx], %[lo], %[hi]\n\t"       \
  "adoxq " P256_L(X) ", " P256_L(X) "\n\t" \
  "adcxq %[lo], " P256_L(X) "\n\t"      \
  "adoxq " P256_L(Y) ", " P256_L(Y) "\n\t" \
  "adcxq %[hi], " P256_L(Y) "\n\t"

// t0..t7 = a^2: the six cross products, then one pass that doubles them on
// the OF chain while the CF chain adds the squares. Limbs 0 and 7 hold no
// cross product and start at zero.
#define P256_WIDE_SQUARE                         \
  "movq " P256_A("0") ", %[dx]\n\t"                     \
  "mulxq " P256_A("1") ", %[t1], %[t2]\n\t"             \
  "mulxq " P256_A("2") ", %[lo], %[t3]\n\t"            \
  "mulxq " P256_A("3") ", %[hi], %[t4]\n\t"            \
  "addq %[lo], %[t2]\n\t"                       \
  "adcq %[hi], %[t3]\n\t"                       \
  "adcq $0, %[t4]\n\t"                          \
  "movq " P256_A("1") ", %[dx]\n\t"                     \
  "mulxq " P256_A("2") ", %[lo], %[hi]\n\t"            \
  "mulxq " P256_A("3") ", %[t6], %[t5]\n\t"            \
  "addq %[lo], %[t3]\n\t"                       \
  "adcq %[t6], %[t4]\n\t"                       \
  "adcq $0, %[t5]\n\t"                          \
  "addq %[hi], %[t4]\n\t"                       \
  "adcq $0, %[t5]\n\t"                          \
  "movq " P256_A("2") ", %[dx]\n\t"                    \
  "mulxq " P256_A("3") ", %[lo], %[t6]\n\t"            \
  "addq %[lo], %[t5]\n\t"                       \
  "adcq $0, %[t6]\n\t"                          \
  "xorl %k[t0], %k[t0]\n\t"                     \
  "xorl %k[t7], %k[t7]\n\t"                     \
  P256_SQUARE_LIMB("0", t0, t1) P256_SQUARE_LIMB("1", t2, t3) \
  P256_SQUARE_LIMB("2", t4, t5) P256_SQUARE_LIMB("3", t6, t7)

// t0..t3 (+ lo 2^256) = t0..t3 + t4..t7: the reduced low half of a square
// and its high half.
#define P256_ADD_HIGH_HALF        \
  "xorl %k[lo], %k[lo]\n\t"      \
  "addq %[t4], %[t0]\n\t"        \
  "adcq %[t5], %[t1]\n\t"        \
  "adcq %[t6], %[t2]\n\t"        \
  "adcq %[t7], %[t3]\n\t"        \
  "adcq $0, %[lo]\n\t"

// Montgomery product, one row of products then one reduction step per limb
// of b; the running value stays below 2p in five limbs between rounds.
__attribute__((always_inline)) inline void P256MulFastInline(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, lo, hi, dx;
  asm volatile(P256_ROW0(t0, t1, t2, t3, t4, t5) P256_REDUCE(t0, t1, t2, t3, t4, t5)
      P256_ROW("1", t1, t2, t3, t4, t5, t0) P256_REDUCE(t1, t2, t3, t4, t5, t0)
      P256_ROW("2", t2, t3, t4, t5, t0, t1) P256_REDUCE(t2, t3, t4, t5, t0, t1)
      P256_ROW("3", t3, t4, t5, t0, t1, t2) P256_REDUCE(t3, t4, t5, t0, t1, t2)
      P256_FINAL(t4, t5, t0, t1, t2, t3, lo, hi, dx)
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx) P256_OUT_R
      : P256_IN_A, P256_IN_B, [p1] "m"(kP256Prime[1]), [p3] "m"(kP256Prime[3]),
        [two32] "m"(kP256Two32) P256_IN_R
      : "cc", "memory");
}

// Square: the whole square, then four reduction steps on the low half
// (each keeps it within four limbs) and the high half added.
__attribute__((always_inline)) inline void P256SqrFastInline(uint64_t* r, const uint64_t* a) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, dx;
  asm volatile(P256_WIDE_SQUARE
      P256_REDUCE4(t0, t1, t2, t3) P256_REDUCE4(t1, t2, t3, t0)
      P256_REDUCE4(t2, t3, t0, t1) P256_REDUCE4(t3, t0, t1, t2)
      P256_ADD_HIGH_HALF
      P256_FINAL(t0, t1, t2, t3, lo, t4, t5, t6, t7)
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx) P256_OUT_R
      : P256_IN_A, [p1] "m"(kP256Prime[1]), [p3] "m"(kP256Prime[3]),
        [two32] "m"(kP256Two32) P256_IN_R
      : "cc", "memory");
}

// Montgomery reduction step modulo n: A + m n[0] is zero for m = A (-n^-1),
// so adding m n clears A (zero from here on, which the tails add as a zero
// register). The head adds m n into A..D on the CF chain, the high halves
// one limb up on the OF chain; the high half of m n[3] is left in hi, and
// both chains are open.
#define P256_REDUCE_N_HEAD(A, B, C, D)           \
  "movq " P256_L(A) ", %[dx]\n\t"              \
  "imulq %[n0inv], %[dx]\n\t"                  \
  "xorl %k[lo], %k[lo]\n\t"                    \
  "mulxq %[n0], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], " P256_L(A) "\n\t"             \
  "adoxq %[hi], " P256_L(B) "\n\t"             \
  "mulxq %[n1], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], " P256_L(B) "\n\t"             \
  "adoxq %[hi], " P256_L(C) "\n\t"             \
  "mulxq %[n2], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], " P256_L(C) "\n\t"             \
  "adoxq %[hi], " P256_L(D) "\n\t"             \
  "mulxq %[n3], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], " P256_L(D) "\n\t"

// The step on a six-limb value A..F: the result is B..F, A is free.
#define P256_REDUCE_N(A, B, C, D, E, F)          \
  P256_REDUCE_N_HEAD(A, B, C, D)                 \
  "adoxq %[hi], " P256_L(E) "\n\t"             \
  "adcxq " P256_L(A) ", " P256_L(E) "\n\t"     \
  "adoxq " P256_L(A) ", " P256_L(F) "\n\t"     \
  "adcxq " P256_L(A) ", " P256_L(F) "\n\t"

// The step on a four-limb value A..D: the result is B, C, D, A (below
// 2^256: A..D + m n is below 2^256 + 2^64 n).
#define P256_REDUCE_N4(A, B, C, D)               \
  P256_REDUCE_N_HEAD(A, B, C, D)                 \
  "adoxq " P256_L(A) ", %[hi]\n\t"             \
  "adcxq " P256_L(A) ", %[hi]\n\t"             \
  "movq %[hi], " P256_L(A) "\n\t"

// r = X - n unless that borrows (X = X0..X3 + T 2^256 below 2n), by CMOV;
// D0..D3 are scratch.
#define P256_FINAL_N(X0, X1, X2, X3, T, D0, D1, D2, D3) \
  P256_OP4("movq", X0, X1, X2, X3, D0, D1, D2, D3)       \
  "subq %[n0], " P256_L(D0) "\n\t"                      \
  "sbbq %[n1], " P256_L(D1) "\n\t"                      \
  "sbbq $-1, " P256_L(D2) "\n\t"                        \
  "sbbq %[n3], " P256_L(D3) "\n\t"                      \
  "sbbq $0, " P256_L(T) "\n\t"                          \
  P256_OP4("cmovcq", X0, X1, X2, X3, D0, D1, D2, D3)     \
  "movq " P256_L(D0) ", " P256_R("0") "\n\t"                    \
  "movq " P256_L(D1) ", " P256_R("1") "\n\t"                    \
  "movq " P256_L(D2) ", " P256_R("2") "\n\t"                   \
  "movq " P256_L(D3) ", " P256_R("3") "\n\t"

// r = a b 2^-256 mod n for a below 2^256 and b below n: the rows of the
// product modulo p, each followed by a general Montgomery step, then n
// subtracted unless that borrows.
__attribute__((always_inline)) inline void P256OrderMulFastInline(uint64_t* r, const uint64_t* a,
                                                                  const uint64_t* b) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, lo, hi, dx;
  asm volatile(P256_ROW0(t0, t1, t2, t3, t4, t5) P256_REDUCE_N(t0, t1, t2, t3, t4, t5)
      P256_ROW("1", t1, t2, t3, t4, t5, t0) P256_REDUCE_N(t1, t2, t3, t4, t5, t0)
      P256_ROW("2", t2, t3, t4, t5, t0, t1) P256_REDUCE_N(t2, t3, t4, t5, t0, t1)
      P256_ROW("3", t3, t4, t5, t0, t1, t2) P256_REDUCE_N(t3, t4, t5, t0, t1, t2)
      P256_FINAL_N(t4, t5, t0, t1, t2, lo, hi, dx, t3)
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx) P256_OUT_R
      : P256_IN_A, P256_IN_B, [n0] "m"(kP256Order[0]), [n1] "m"(kP256Order[1]),
        [n2] "m"(kP256Order[2]), [n3] "m"(kP256Order[3]), [n0inv] "m"(kP256OrderN0) P256_IN_R
      : "cc", "memory");
}

// r = a^2 2^-256 mod n for a below n: the whole square, four reduction
// steps on its low half, the high half added (below 2n), n subtracted unless
// that borrows.
__attribute__((always_inline)) inline void P256OrderSqrFastInline(uint64_t* r, const uint64_t* a) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, dx;
  asm volatile(P256_WIDE_SQUARE
      P256_REDUCE_N4(t0, t1, t2, t3) P256_REDUCE_N4(t1, t2, t3, t0)
      P256_REDUCE_N4(t2, t3, t0, t1) P256_REDUCE_N4(t3, t0, t1, t2)
      P256_ADD_HIGH_HALF
      P256_FINAL_N(t0, t1, t2, t3, lo, t4, t5, t6, t7)
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [dx] "=&d"(dx) P256_OUT_R
      : P256_IN_A, [n0] "m"(kP256Order[0]), [n1] "m"(kP256Order[1]), [n2] "m"(kP256Order[2]),
        [n3] "m"(kP256Order[3]), [n0inv] "m"(kP256OrderN0) P256_IN_R
      : "cc", "memory");
}

#undef P256_L
#undef P256_K
#undef P256_A
#undef P256_B
#undef P256_R
#undef P256_IN_A
#undef P256_IN_B
#undef P256_IN_R
#undef P256_OUT_R
#undef P256_REDUCE_HEAD
#undef P256_REDUCE
#undef P256_REDUCE4
#undef P256_ROW0
#undef P256_MAC
#undef P256_ROW
#undef P256_OP4
#undef P256_FINAL
#undef P256_SQUARE_LIMB
#undef P256_REDUCE_N_HEAD
#undef P256_REDUCE_N
#undef P256_FINAL_N
#undef P256_REDUCE_N4
#undef P256_WIDE_SQUARE
#undef P256_ADD_HIGH_HALF

// An exponentiation by a fixed exponent as an addition chain over a small
// set of registers: each step sets dst = src^(2^sqr) times register mul
// (no product for kP256NoMul). The steps depend on the exponent alone.
struct P256ChainStep {
  uint8_t dst, src, sqr, mul;
};
constexpr uint8_t kP256NoMul = 0xFF;

// p - 2 over registers 0 (the base) .. 8, the result in 8.
constexpr int kP256InvRegs = 9, kP256InvResult = 8;
extern const P256ChainStep kP256InvSteps[12];

// A chain run one kernel call at a time (K::Sqr(r, a), K::Mul(r, a, b)),
// so that two independent chains can run side by side: each call of one is
// independent of the other's, and the CPU overlaps them.
template <class K>
struct P256ChainRun {
  const P256ChainStep* steps;
  int count;
  uint64_t (*reg)[4];
  int step = 0, squared = 0;

  // One kernel call; false once the chain is over.
  __attribute__((always_inline)) bool Tick() noexcept {
    while (step < count) {
      const P256ChainStep& s = steps[step];
      const uint64_t* in = squared == 0 ? reg[s.src] : reg[s.dst];
      if (squared < s.sqr) {
        K::Sqr(reg[s.dst], in);
        ++squared;
        return true;
      }
      ++step;
      squared = 0;
      if (s.mul != kP256NoMul) {
        K::Mul(reg[s.dst], in, reg[s.mul]);
        return true;
      }
    }
    return false;
  }
  // The whole chain alone, step by step.
  void Run() noexcept {
    for (; step < count; ++step) {
      const P256ChainStep& s = steps[step];
      const uint64_t* in = reg[s.src];
      for (int i = 0; i < s.sqr; ++i, in = reg[s.dst]) K::Sqr(reg[s.dst], in);
      if (s.mul != kP256NoMul) K::Mul(reg[s.dst], in, reg[s.mul]);
    }
  }
};

// Both chains, one call of each in turn.
template <class K1, class K2>
void P256RunChains(P256ChainRun<K1>& a, P256ChainRun<K2>& b) noexcept {
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    if (moreA) moreA = a.Tick();
    if (moreB) moreB = b.Tick();
  }
}

// The field kernels for the chains.
struct P256FieldFastK {
  static __attribute__((always_inline)) void Sqr(uint64_t* r, const uint64_t* a) noexcept { P256SqrFastInline(r, a); }
  static __attribute__((always_inline)) void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept {
    P256MulFastInline(r, a, b);
  }
};
struct P256FieldPortableK {
  static void Sqr(uint64_t* r, const uint64_t* a) noexcept { P256SqrPortable(r, a); }
  static void Mul(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept { P256MulPortable(r, a, b); }
};

// True when the CPU has BMI2 and ADX and they are not masked off.
bool P256FastKernels() noexcept;

}  // namespace ovik
