#pragma once
// Montgomery exponentiation in radix 2^52 on AVX-512 IFMA (VPMADD52LUQ and
// VPMADD52HUQ on 512-bit vectors), for moduli of 769 to 2078 bits: the
// halves of RSA-2048/3072/4096 keys and 2048-bit moduli themselves.
//
// The kernel itself is in mont_ifma_kernel.cpp.
#include <cstddef>
#include <cstdint>

#include "crypto/math/mont_ifma_kernel.h"
#include "crypto/math/mpn.h"

namespace ovik::mpn {

namespace ifma {
// n limbs of radix 2^64 to words of 52 bits (words of them; limbs past n read
// as zero, bits past the words dropped).
void To52(uint64_t* w, size_t words, const limb* a, size_t n);
// Words of 52 bits back to n limbs; bits above n limbs are dropped.
void From52(limb* a, size_t n, const uint64_t* w, size_t words);
}  // namespace ifma

// Bits of the modulus the kernel takes; outside this range the 64-bit code
// is as fast or the kernel does not fit.
constexpr size_t kIfmaMinBits = 769;
constexpr size_t kIfmaMaxBits = 2078;

// True when the CPU has the kernel's instructions (asked on each call, so a
// feature mask set later takes effect) and an odd modulus of bits bits fits.
// For the exponentiations below, bits is 64 x the modulus's limbs: the
// kernel's size follows the width, never the value of a secret modulus.
bool IfmaModExpFits(size_t bits);

// out := x^e mod m, x < m, with the exponent given as e32 digits of 32
// bits (eLen of them) scanned over all 32 x eLen bits in fixed windows with
// masked table reads: the time depends on the modulus size and eLen only.
// mont is the 64-bit context of m; ebits is the exponent's bit length, used
// only to decide when to ask proceed (as the 64-bit path does). Returns false
// when proceed cancelled. IfmaModExpFits must hold.
bool IfmaModExp(const Montgomery& mont, limb* out, const limb* x, const uint32_t* e32, int32_t eLen, int32_t ebits,
                IfmaProceed proceed, void* ctx);

// Both CRT halves in one interleaved pass: outP := xp^ep mod p and
// outQ := xq^eq mod q. The two moduli must take the same kernel size
// (IfmaSameSize).
bool IfmaSameSize(size_t bitsP, size_t bitsQ);
void IfmaModExpPair(const Montgomery& montP, limb* outP, const limb* xp, const uint32_t* ep, int32_t epLen,
                    const Montgomery& montQ, limb* outQ, const limb* xq, const uint32_t* eq, int32_t eqLen);

}  // namespace ovik::mpn
