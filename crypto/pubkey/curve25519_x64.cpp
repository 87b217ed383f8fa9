// X25519 ladder on four 64-bit limbs with MULX and the two carry chains of
// ADCX/ADOX. Values are kept below 2^256 and reduced modulo p = 2^255 - 19
// only when the result is written; 2^256 = 38 (mod p) folds the high half of
// every product. Nothing branches on or indexes by the scalar or the point.
// The kernels name each limb as a memory operand rather than reading through
// a pointer: the ladder's values live on the stack, and stack addresses let
// the processor forward one kernel's stored result to the next one's loads
// without the round trip through its store queue.
#include "crypto/pubkey/curve25519_x64.h"

#include "crypto/pubkey/curve25519.h"

#include <cstring>

#include "crypto/pubkey/asm_operands.h"
#include "crypto/pubkey/divsteps_inverse.h"
#include "crypto/pubkey/x25519_ladder.h"
#include "rtl/bytes.h"
#include "rtl/cpu.h"

namespace ovik {

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

struct Fe64 {
  uint64_t v[4];
};

// Limb i of f, g, h and t in the asm text of Mul and Sqr, and their
// operand lists, by limb or through a pointer register (asm_operands.h).
#if OVIK_ASM_POINTER_OPERANDS
#define X25519_F(i) #i "*8(%[f])"
#define X25519_G(i) #i "*8(%[g])"
#define X25519_H(i) #i "*8(%[h])"
#define X25519_T(i) #i "*8(%[t])"
#define X25519_IN_F [f] "r"(f.v)
#define X25519_IN_G , [g] "r"(g.v)
#define X25519_IN_T , [t] "r"(t)
#define X25519_IN_H , [h] "r"(h.v)
#define X25519_OUT_T
#define X25519_OUT_H
// For the kernels that write only registers: the limbs they read through
// the pointers must be in memory first.
#define X25519_READS_POINTERS , "memory"
#else
#define X25519_F(i) "%[f" #i "]"
#define X25519_G(i) "%[g" #i "]"
#define X25519_H(i) "%[h" #i "]"
#define X25519_T(i) "%[t" #i "]"
#define X25519_IN_F [f0] "m"(f.v[0]), [f1] "m"(f.v[1]), [f2] "m"(f.v[2]), [f3] "m"(f.v[3])
#define X25519_IN_G , [g0] "m"(g.v[0]), [g1] "m"(g.v[1]), [g2] "m"(g.v[2]), [g3] "m"(g.v[3])
#define X25519_IN_T
#define X25519_IN_H
#define X25519_OUT_T , [t0] "=m"(t[0]), [t1] "=m"(t[1]), [t2] "=m"(t[2])
#define X25519_OUT_H , [h0] "=m"(h.v[0]), [h1] "=m"(h.v[1]), [h2] "=m"(h.v[2]), [h3] "=m"(h.v[3])
#define X25519_READS_POINTERS
#endif

// h := f * g (mod p), h < 2^256. The 512-bit product is built row by row,
// each row's low words on the OF chain and high words on the CF chain, then
// the high half times 38 is added to the low half.
inline void Mul(Fe64& h, const Fe64& f, const Fe64& g) {
  uint64_t t[3];
  uint64_t r0, r1, r2, r3, r4, lo, hi;
  __asm__ volatile(
      // row 0: f * g0
      "movq " X25519_G(0) ", %%rdx\n\t"
      "mulxq " X25519_F(0) ", %[r0], %[r1]\n\t"
      "mulxq " X25519_F(1) ", %[lo], %[r2]\n\t"
      "addq %[lo], %[r1]\n\t"
      "mulxq " X25519_F(2) ", %[lo], %[r3]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "mulxq " X25519_F(3) ", %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      "movq %[r0], " X25519_T(0) "\n\t"
      // row 1: f * g1, words 1..5 in r1 r2 r3 r4 r0
      "movq " X25519_G(1) ", %%rdx\n\t"
      "xorl %k[r0], %k[r0]\n\t"
      "mulxq " X25519_F(0) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r1]\n\t"
      "adcxq %[hi], %[r2]\n\t"
      "mulxq " X25519_F(1) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r2]\n\t"
      "adcxq %[hi], %[r3]\n\t"
      "mulxq " X25519_F(2) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r3]\n\t"
      "adcxq %[hi], %[r4]\n\t"
      "mulxq " X25519_F(3) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r4]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[hi], %[r0]\n\t"
      "adoxq %[lo], %[r0]\n\t"
      "movq %[r1], " X25519_T(1) "\n\t"
      // row 2: f * g2, words 2..6 in r2 r3 r4 r0 r1
      "movq " X25519_G(2) ", %%rdx\n\t"
      "xorl %k[r1], %k[r1]\n\t"
      "mulxq " X25519_F(0) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r2]\n\t"
      "adcxq %[hi], %[r3]\n\t"
      "mulxq " X25519_F(1) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r3]\n\t"
      "adcxq %[hi], %[r4]\n\t"
      "mulxq " X25519_F(2) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r4]\n\t"
      "adcxq %[hi], %[r0]\n\t"
      "mulxq " X25519_F(3) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r0]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[hi], %[r1]\n\t"
      "adoxq %[lo], %[r1]\n\t"
      "movq %[r2], " X25519_T(2) "\n\t"
      // row 3: f * g3, words 3..7 in r3 r4 r0 r1 r2
      "movq " X25519_G(3) ", %%rdx\n\t"
      "xorl %k[r2], %k[r2]\n\t"
      "mulxq " X25519_F(0) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r3]\n\t"
      "adcxq %[hi], %[r4]\n\t"
      "mulxq " X25519_F(1) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r4]\n\t"
      "adcxq %[hi], %[r0]\n\t"
      "mulxq " X25519_F(2) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r0]\n\t"
      "adcxq %[hi], %[r1]\n\t"
      "mulxq " X25519_F(3) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[r1]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[hi], %[r2]\n\t"
      "adoxq %[lo], %[r2]\n\t"
      // Words 3..7 are in r3 r4 r0 r1 r2, words 0..2 in t. Fold the high
      // half times 38 into the low half: lows on OF, highs on CF.
      "movl $38, %%edx\n\t"
      "mulxq %[r4], %[lo], %[hi]\n\t"
      "xorl %k[r4], %k[r4]\n\t"
      "movq " X25519_T(0) ", %[r4]\n\t"
      "adoxq %[lo], %[r4]\n\t"
      "mulxq %[r0], %[lo], %[r0]\n\t"
      "adcxq " X25519_T(1) ", %[hi]\n\t"
      "adoxq %[lo], %[hi]\n\t"
      "mulxq %[r1], %[lo], %[r1]\n\t"
      "adcxq " X25519_T(2) ", %[r0]\n\t"
      "adoxq %[lo], %[r0]\n\t"
      "mulxq %[r2], %[lo], %[r2]\n\t"
      "adcxq %[r3], %[r1]\n\t"
      "adoxq %[lo], %[r1]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[r2]\n\t"
      "adoxq %[lo], %[r2]\n\t"
      // r2 < 39: add 38 * r2, then 38 once more if that carried out.
      "imulq $38, %[r2], %[r2]\n\t"
      "addq %[r2], %[r4]\n\t"
      "adcq $0, %[hi]\n\t"
      "adcq $0, %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "sbbq %[r2], %[r2]\n\t"
      "andq $38, %[r2]\n\t"
      "addq %[r2], %[r4]\n\t"
      "movq %[r4], " X25519_H(0) "\n\t"
      "movq %[hi], " X25519_H(1) "\n\t"
      "movq %[r0], " X25519_H(2) "\n\t"
      "movq %[r1], " X25519_H(3) "\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [lo] "=&r"(lo),
        [hi] "=&r"(hi) X25519_OUT_T X25519_OUT_H
      : X25519_IN_F X25519_IN_G X25519_IN_T X25519_IN_H
      : "rdx", "cc", "memory");
}

// h := f + g (mod p), h < 2^256.
inline void Add(Fe64& h, const Fe64& f, const Fe64& g) {
  uint64_t r0 = f.v[0], r1 = f.v[1], r2 = f.v[2], r3 = f.v[3], m;
  __asm__(
      "addq %[g0], %[r0]\n\t"
      "adcq %[g1], %[r1]\n\t"
      "adcq %[g2], %[r2]\n\t"
      "adcq %[g3], %[r3]\n\t"
      "sbbq %[m], %[m]\n\t"
      "andq $38, %[m]\n\t"
      "addq %[m], %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "adcq $0, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      "sbbq %[m], %[m]\n\t"
      "andq $38, %[m]\n\t"
      "addq %[m], %[r0]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [m] "=&r"(m)
      : [g0] "m"(g.v[0]), [g1] "m"(g.v[1]), [g2] "m"(g.v[2]), [g3] "m"(g.v[3])
      : "cc");
  h.v[0] = r0;
  h.v[1] = r1;
  h.v[2] = r2;
  h.v[3] = r3;
}

// h := f - g (mod p), h < 2^256.
inline void Sub(Fe64& h, const Fe64& f, const Fe64& g) {
  uint64_t r0 = f.v[0], r1 = f.v[1], r2 = f.v[2], r3 = f.v[3], m;
  __asm__(
      "subq %[g0], %[r0]\n\t"
      "sbbq %[g1], %[r1]\n\t"
      "sbbq %[g2], %[r2]\n\t"
      "sbbq %[g3], %[r3]\n\t"
      "sbbq %[m], %[m]\n\t"
      "andq $38, %[m]\n\t"
      "subq %[m], %[r0]\n\t"
      "sbbq $0, %[r1]\n\t"
      "sbbq $0, %[r2]\n\t"
      "sbbq $0, %[r3]\n\t"
      "sbbq %[m], %[m]\n\t"
      "andq $38, %[m]\n\t"
      "subq %[m], %[r0]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [m] "=&r"(m)
      : [g0] "m"(g.v[0]), [g1] "m"(g.v[1]), [g2] "m"(g.v[2]), [g3] "m"(g.v[3])
      : "cc");
  h.v[0] = r0;
  h.v[1] = r1;
  h.v[2] = r2;
  h.v[3] = r3;
}

// The asm text of f * 121666 into the five words r0..r4, and of folding
// r4 (times 38) into r0..r3, below 2^256.
#define X25519_TIMES_121666                \
  "movl $121666, %%edx\n\t"               \
  "mulxq " X25519_F(0) ", %[r0], %[r1]\n\t" \
  "mulxq " X25519_F(1) ", %[lo], %[r2]\n\t" \
  "addq %[lo], %[r1]\n\t"                 \
  "mulxq " X25519_F(2) ", %[lo], %[r3]\n\t" \
  "adcq %[lo], %[r2]\n\t"                 \
  "mulxq " X25519_F(3) ", %[lo], %[r4]\n\t" \
  "adcq %[lo], %[r3]\n\t"                 \
  "adcq $0, %[r4]\n\t"
#define X25519_FOLD_R4                     \
  "imulq $38, %[r4], %[r4]\n\t"           \
  "addq %[r4], %[r0]\n\t"                 \
  "adcq $0, %[r1]\n\t"                    \
  "adcq $0, %[r2]\n\t"                    \
  "adcq $0, %[r3]\n\t"                    \
  "sbbq %[lo], %[lo]\n\t"                 \
  "andq $38, %[lo]\n\t"                   \
  "addq %[lo], %[r0]\n\t"
#define X25519_OUT_R [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [lo] "=&r"(lo)

// h := f * 121666 (mod p), h < 2^256.
inline void Mul121666(Fe64& h, const Fe64& f) {
  uint64_t r0, r1, r2, r3, r4, lo;
  __asm__(X25519_TIMES_121666 X25519_FOLD_R4 : X25519_OUT_R : X25519_IN_F : "rdx", "cc" X25519_READS_POINTERS);
  h = Fe64{{r0, r1, r2, r3}};
}

// h := f * 121666 + g (mod p), h < 2^256: the product's fifth word takes
// the carry of the sum before it is folded.
inline void Mul121666Add(Fe64& h, const Fe64& f, const Fe64& g) {
  uint64_t r0, r1, r2, r3, r4, lo;
  __asm__(X25519_TIMES_121666
          "addq " X25519_G(0) ", %[r0]\n\t"
          "adcq " X25519_G(1) ", %[r1]\n\t"
          "adcq " X25519_G(2) ", %[r2]\n\t"
          "adcq " X25519_G(3) ", %[r3]\n\t"
          "adcq $0, %[r4]\n\t" X25519_FOLD_R4
          : X25519_OUT_R
          : X25519_IN_F X25519_IN_G
          : "rdx", "cc" X25519_READS_POINTERS);
  h = Fe64{{r0, r1, r2, r3}};
}

#undef X25519_TIMES_121666
#undef X25519_FOLD_R4
#undef X25519_OUT_R

// h := f^2 (mod p), h < 2^256: the six products of distinct limbs once,
// doubled, plus the four squares.
inline void Sqr(Fe64& h, const Fe64& f) {
  uint64_t w0, w1, w2, w3, w4, w5, w6, w7, lo, hi;
  __asm__ volatile(
      "movq " X25519_F(0) ", %%rdx\n\t"
      "mulxq " X25519_F(1) ", %[w1], %[w2]\n\t"
      "mulxq " X25519_F(2) ", %[lo], %[w3]\n\t"
      "addq %[lo], %[w2]\n\t"
      "mulxq " X25519_F(3) ", %[lo], %[w4]\n\t"
      "adcq %[lo], %[w3]\n\t"
      "adcq $0, %[w4]\n\t"
      "movq " X25519_F(1) ", %%rdx\n\t"
      "xorl %k[w5], %k[w5]\n\t"
      "mulxq " X25519_F(2) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[w3]\n\t"
      "adcxq %[hi], %[w4]\n\t"
      "mulxq " X25519_F(3) ", %[lo], %[hi]\n\t"
      "adoxq %[lo], %[w4]\n\t"
      "adcxq %[hi], %[w5]\n\t"
      "movl $0, %k[lo]\n\t"
      "adoxq %[lo], %[w5]\n\t"
      "movq " X25519_F(2) ", %%rdx\n\t"
      "mulxq " X25519_F(3) ", %[lo], %[w6]\n\t"
      "addq %[lo], %[w5]\n\t"
      "adcq $0, %[w6]\n\t"
      // Double words 1..6 into 1..7.
      "xorl %k[w7], %k[w7]\n\t"
      "addq %[w1], %[w1]\n\t"
      "adcq %[w2], %[w2]\n\t"
      "adcq %[w3], %[w3]\n\t"
      "adcq %[w4], %[w4]\n\t"
      "adcq %[w5], %[w5]\n\t"
      "adcq %[w6], %[w6]\n\t"
      "adcq $0, %[w7]\n\t"
      // Add the squares of the limbs.
      "movq " X25519_F(0) ", %%rdx\n\t"
      "mulxq %%rdx, %[w0], %[hi]\n\t"
      "addq %[hi], %[w1]\n\t"
      "movq " X25519_F(1) ", %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[w2]\n\t"
      "adcq %[hi], %[w3]\n\t"
      "movq " X25519_F(2) ", %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[w4]\n\t"
      "adcq %[hi], %[w5]\n\t"
      "movq " X25519_F(3) ", %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[w6]\n\t"
      "adcq %[hi], %[w7]\n\t"
      // Fold words 4..7 times 38 into 0..3: lows on OF, highs on CF.
      "movl $38, %%edx\n\t"
      "mulxq %[w4], %[lo], %[hi]\n\t"
      "xorl %k[w4], %k[w4]\n\t"
      "adoxq %[lo], %[w0]\n\t"
      "adcxq %[hi], %[w1]\n\t"
      "mulxq %[w5], %[lo], %[hi]\n\t"
      "adoxq %[lo], %[w1]\n\t"
      "adcxq %[hi], %[w2]\n\t"
      "mulxq %[w6], %[lo], %[hi]\n\t"
      "adoxq %[lo], %[w2]\n\t"
      "adcxq %[hi], %[w3]\n\t"
      "mulxq %[w7], %[lo], %[hi]\n\t"
      "adoxq %[lo], %[w3]\n\t"
      "adcxq %[w4], %[hi]\n\t"
      "adoxq %[w4], %[hi]\n\t"
      "imulq $38, %[hi], %[hi]\n\t"
      "addq %[hi], %[w0]\n\t"
      "adcq $0, %[w1]\n\t"
      "adcq $0, %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      "sbbq %[hi], %[hi]\n\t"
      "andq $38, %[hi]\n\t"
      "addq %[hi], %[w0]\n\t"
      "movq %[w0], " X25519_H(0) "\n\t"
      "movq %[w1], " X25519_H(1) "\n\t"
      "movq %[w2], " X25519_H(2) "\n\t"
      "movq %[w3], " X25519_H(3) "\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [w5] "=&r"(w5),
        [w6] "=&r"(w6), [w7] "=&r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi) X25519_OUT_H
      : X25519_IN_F X25519_IN_H
      : "rdx", "cc", "memory");
}

#undef X25519_F
#undef X25519_G
#undef X25519_H
#undef X25519_T
#undef X25519_IN_F
#undef X25519_IN_G
#undef X25519_IN_T
#undef X25519_IN_H
#undef X25519_OUT_T
#undef X25519_OUT_H
#undef X25519_READS_POINTERS

// On the integer units: vectorised, the swap's results went back to the
// integer kernels through the vector registers, a delay in every step.
inline void CondSwap(Fe64& f, Fe64& g, uint64_t mask) {
  for (int i = 0; i < 4; ++i) {
    uint64_t x = (f.v[i] ^ g.v[i]) & mask;
    __asm__("" : "+r"(x));
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

struct Field64 {
  static void Mul(Fe64& h, const Fe64& f, const Fe64& g) { ovik::Mul(h, f, g); }
  static void Sqr(Fe64& h, const Fe64& f) { ovik::Sqr(h, f); }
  static void Add(Fe64& h, const Fe64& f, const Fe64& g) { ovik::Add(h, f, g); }
  static void Sub(Fe64& h, const Fe64& f, const Fe64& g) { ovik::Sub(h, f, g); }
  static void Mul121666(Fe64& h, const Fe64& f) { ovik::Mul121666(h, f); }
  static void Mul121666Add(Fe64& h, const Fe64& f, const Fe64& g) { ovik::Mul121666Add(h, f, g); }
  static void CondSwap(Fe64& f, Fe64& g, uint64_t mask) { ovik::CondSwap(f, g, mask); }
  static void Invert(Fe64& h, const Fe64& f);
};

void FromBytes(Fe64& h, const uint8_t* s) {
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int j = 7; j >= 0; --j) w = (w << 8) | s[8 * i + j];
    h.v[i] = w;
  }
  h.v[3] &= 0x7FFFFFFFFFFFFFFFull;  // the u-coordinate's top bit is ignored
}

// The canonical value of f (below p).
void Canonical(uint64_t v[4], const Fe64& f) {
  using u128 = unsigned __int128;
  // Fold bit 255 (2^255 = 19), giving a value below 2^255 + 19.
  uint64_t top = f.v[3] >> 63;
  v[0] = f.v[0];
  v[1] = f.v[1];
  v[2] = f.v[2];
  v[3] = f.v[3] & 0x7FFFFFFFFFFFFFFFull;
  u128 c = u128(v[0]) + 19 * top;
  v[0] = uint64_t(c);
  for (int i = 1; i < 4; ++i) {
    c = u128(v[i]) + uint64_t(c >> 64);
    v[i] = uint64_t(c);
  }
  // Subtract p when v >= p: v + 19 reaches bit 255 exactly then. Once is
  // enough, as v - p < 38 after it.
  uint64_t w[4];
  c = u128(v[0]) + 19;
  w[0] = uint64_t(c);
  for (int i = 1; i < 4; ++i) {
    c = u128(v[i]) + uint64_t(c >> 64);
    w[i] = uint64_t(c);
  }
  const uint64_t ge = uint64_t(0) - (w[3] >> 63);
  w[3] &= 0x7FFFFFFFFFFFFFFFull;
  for (int i = 0; i < 4; ++i) v[i] ^= (v[i] ^ w[i]) & ge;
}

// The canonical value of f as 32 little-endian bytes.
void ToBytes(uint8_t* s, const Fe64& f) {
  uint64_t v[4];
  Canonical(v, f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) s[8 * i + j] = uint8_t(v[i] >> (8 * j));
}

constexpr uint64_t kP25519[4] = {0xFFFFFFFFFFFFFFEDull, ~0ull, ~0ull, 0x7FFFFFFFFFFFFFFFull};

// out := z^-1 by division steps on the canonical z: a fraction of the
// time of the 254 squarings of the power chain.
void Field64::Invert(Fe64& out, const Fe64& z) {
  uint64_t v[4];
  Canonical(v, z);
  DivstepsInverse(out.v, v, kP25519);
  SecureZero(v, sizeof v);
}

}  // namespace

namespace {
Fe64 Load(const uint64_t f[4]) { return Fe64{{f[0], f[1], f[2], f[3]}}; }
void Store(uint64_t h[4], const Fe64& f) {
  for (int i = 0; i < 4; ++i) h[i] = f.v[i];
}
}  // namespace

void Fe64Mul(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]) {
  Fe64 r;
  Mul(r, Load(f), Load(g));
  Store(h, r);
}
void Fe64Add(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]) {
  Fe64 r;
  Add(r, Load(f), Load(g));
  Store(h, r);
}
void Fe64Sub(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]) {
  Fe64 r;
  Sub(r, Load(f), Load(g));
  Store(h, r);
}
void Fe64Sqr(uint64_t h[4], const uint64_t f[4]) {
  Fe64 r;
  Sqr(r, Load(f));
  Store(h, r);
}
void Fe64Mul121666(uint64_t h[4], const uint64_t f[4]) {
  Fe64 r;
  Mul121666(r, Load(f));
  Store(h, r);
}
void Fe64Mul121666Add(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]) {
  Fe64 r;
  Mul121666Add(r, Load(f), Load(g));
  Store(h, r);
}
void Fe64ToBytes(uint8_t s[32], const uint64_t f[4]) { ToBytes(s, Load(f)); }

bool X25519LadderAdxAvailable() noexcept { return CpuHas(cfBMI2) && CpuHas(cfADX); }

void X25519LadderAdx(const uint8_t* k, const uint8_t* u, uint8_t* out) {
  uint8_t e[32];
  std::memcpy(e, k, 32);
  e[0] &= 0xF8;
  e[31] &= 0x7F;
  e[31] |= 0x40;
  Fe64 x1, x2;
  FromBytes(x1, u);
  const Fe64 one{{1, 0, 0, 0}}, zero{{0, 0, 0, 0}};
  if (CpuMaker() == cmAmd)
    x25519_ladder::Ladder<Field64, x25519_ladder::TStepOrder::Amd>(x2, x1, e, one, zero);
  else
    x25519_ladder::Ladder<Field64>(x2, x1, e, one, zero);
  ToBytes(out, x2);
  SecureZero(e, sizeof e);
}

#else

bool X25519LadderAdxAvailable() noexcept { return false; }
void X25519LadderAdx(const uint8_t*, const uint8_t*, uint8_t*) {}
void Fe64Mul(uint64_t*, const uint64_t*, const uint64_t*) {}
void Fe64Add(uint64_t*, const uint64_t*, const uint64_t*) {}
void Fe64Sub(uint64_t*, const uint64_t*, const uint64_t*) {}
void Fe64Sqr(uint64_t*, const uint64_t*) {}
void Fe64Mul121666(uint64_t*, const uint64_t*) {}
void Fe64Mul121666Add(uint64_t*, const uint64_t*, const uint64_t*) {}
void Fe64ToBytes(uint8_t*, const uint64_t*) {}

#endif

}  // namespace ovik
