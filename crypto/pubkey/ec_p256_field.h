#pragma once
// Arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1 on
// four little-endian 64-bit limbs, in Montgomery form (R = 2^256). The
// reduction uses the shape of p: -p^-1 mod 2^64 is 1, so each step's
// multiplier is the low limb itself and only the top limb of p needs a
// multiplication (the assembly build does that one by shifts). Inputs are below p; outputs are fully reduced. Everything
// runs in constant time.
//
// Two builds of each kernel: a portable one and one in assembly for CPUs
// with BMI2 and ADX (MULX, ADCX, ADOX); P256FastKernels() tells which one
// the CPU allows now. Addition and subtraction of the fast build are inline
// so that the point formulas keep their operands in registers.
#include <cstdint>

namespace ovik {

constexpr uint64_t kP256Prime[4] = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull};

// r = a b R^-1 mod p; r may alias a or b.
void P256MulPortable(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void P256SqrPortable(uint64_t* r, const uint64_t* a) noexcept;
// r = a^(p-2) (the inverse of a, 0 for 0), Montgomery in and out, by a fixed
// addition chain.
void P256InvPortable(uint64_t* r, const uint64_t* a) noexcept;

void P256MulFast(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void P256SqrFast(uint64_t* r, const uint64_t* a) noexcept;
void P256InvFast(uint64_t* r, const uint64_t* a) noexcept;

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

// True when the CPU has BMI2 and ADX and they are not masked off.
bool P256FastKernels() noexcept;

}  // namespace ovik
