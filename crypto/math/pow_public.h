#pragma once
// Powers modulo a public odd modulus on the AVX-512 IFMA kernel by plain
// square-and-multiply, for the public-key operations (verifying and
// encrypting with RSA), where base, exponent and modulus are all public.
#include <cstddef>
#include <cstdint>

#include "crypto/math/mont_ifma.h"

namespace ovik::mpn {

// True when PublicModExpIfma takes an odd modulus of bits bits on this CPU.
bool PublicModExpIfmaFits(size_t bits);

// out := x^e mod m for an odd m of n limbs (the top one non-zero), x < m of
// xn limbs and e given as 32-bit digits with ebits >= 1 significant bits.
// The radix-2^52 form of the last modulus is kept per thread. Returns false
// when proceed (may be null) cancelled.
bool PublicModExpIfma(limb* out, const limb* x, size_t xn, const limb* m, size_t n, const uint32_t* e32,
                      int32_t ebits, IfmaProceed proceed, void* ctx);

}  // namespace ovik::mpn
