#pragma once
// Secret integers (private exponents, secret primes, values made from them)
// held at a fixed, public width: as many limbs as the modulus or the prime
// they belong to. Loading, storing, reducing and exponentiating them runs
// loops over the width only, with no branch on the values and no memory
// address made from them. Internal to crypto.
#include <cstddef>
#include <cstdint>

#include "crypto/math/lint.h"
#include "crypto/math/mont_ifma_kernel.h"
#include "crypto/math/mpn.h"
#include "rtl/bytes.h"

namespace ovik::mpn {

// The limbs that hold the big-endian value be, and at least atLeast. The
// width of a secret is public (for a prime, its bit length rounded up to
// limbs; for a value below a modulus, the modulus's width): it is found
// without a branch on the bytes and declared public.
size_t SecretWidth(ByteSpan be, size_t atLeast = 0);
// The bytes of be without its leading zeros, found the same way: the length
// of a secret is public (its encoding shows it), its bytes are not.
size_t SecretByteLength(ByteSpan be);
// r[0..n) := the big-endian value be; bytes above n limbs are dropped.
void LoadBE(limb* r, size_t n, ByteSpan be);
// out[0..k) := a[0..n) big-endian; limbs above k bytes are dropped.
void StoreBE(uint8_t* out, size_t k, const limb* a, size_t n);
// A public number (a modulus, a public exponent) as limbs, as many as its
// significant bytes take.
SecureLimbs PublicLimbs(ByteSpan be);
// A secret integer at its public width (SecretWidth), loaded.
SecureLimbs SecretLimbs(ByteSpan be, size_t atLeast);
// The digits of a long integer's record, as many as its length says, as n
// limbs; digits above n limbs are dropped.
SecureLimbs LimbsOf(const TLInt* a, size_t n);
// All ones when a == b over n limbs, else 0.
limb EqualMask(const limb* a, const limb* b, size_t n);
// All ones when a < b over n limbs, else 0.
limb LessMask(const limb* a, const limb* b, size_t n);
// r[0..mn) := a mod m for any m > 0 of mn limbs, even ones included, one bit
// of a (an limbs) at a time with a masked subtraction.
void ReduceBits(limb* r, const limb* a, size_t an, const limb* m, size_t mn);

// out := x^e mod m for x < m and an exponent of eLen 32-bit digits, scanned
// over all 32 eLen bits in fixed windows with masked table reads: the time
// depends on the modulus's width and eLen only. proceed (may be null) is
// asked between squarings below bit ebits - 1 of the exponent; false when it
// cancelled.
bool WindowModExp(const Montgomery& mont, limb* out, const limb* x, const uint32_t* e32, int32_t eLen,
                  int32_t ebits, IfmaProceed proceed, void* ctx);
// The same for a secret exponent of en limbs, at its full width.
void SecretModExp(const Montgomery& mont, limb* out, const limb* x, const limb* e, size_t en);
// outP := xp^ep mod p and outQ := xq^eq mod q, as two SecretModExp calls;
// side by side where the CPU allows (the halves of an RSA private operation).
void SecretModExpPair(const Montgomery& p, limb* outP, const limb* xp, const limb* ep, size_t epn,
                      const Montgomery& q, limb* outQ, const limb* xq, const limb* eq, size_t eqn);
// One Miller-Rabin round on the odd modulus of mont (a secret prime
// candidate, at least 3) with the base a < m: pass := all ones when m passes
// the round, else 0. The exponent (m - 1) / 2^s is found and used with masks
// and the squarings run over the whole width whatever s is, so only the
// verdict, which the caller declassifies, tells about m. proceed as for
// WindowModExp; false when it cancelled.
bool MillerRabinRound(const Montgomery& mont, const limb* a, limb& pass, IfmaProceed proceed, void* ctx);

// out := x^e mod m for a secret x < m, a public modulus and a public exponent
// of en limbs: square and multiply over the exponent's bits, each product in
// time that depends on the width only.
void PublicExponentModExp(const Montgomery& mont, limb* out, const limb* x, const limb* e, size_t en);

}  // namespace ovik::mpn
