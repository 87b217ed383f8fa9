#pragma once
// Natural-number kernels on 64-bit limbs (least significant first), the
// engine under the 32-bit-digit long integers. Internal to crypto/math.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtl/bytes.h"

namespace ovik::mpn {

using limb = uint64_t;
using dlimb = unsigned __int128;

// Operands may be private keys, nonces or secret primes: temporaries that
// hold them or values made from them are wiped before their memory is given
// back, on the heap by the allocator and on the stack by WipeOnExit.
using SecureLimbs = std::vector<limb, ZeroingAllocator<limb>>;

// Clears the first n elements of a local array when the scope ends, a throw
// included.
class WipeOnExit {
public:
  template <class T, size_t N>
  WipeOnExit(T (&a)[N], size_t n) noexcept : FP(a), FBytes(sizeof(T) * std::min(n, N)) {}
  ~WipeOnExit() { SecureZero(FP, FBytes); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
  void* FP;
  size_t FBytes;
};

// r := a + b (n limbs each); returns the carry. r may alias a or b.
limb AddN(limb* r, const limb* a, const limb* b, size_t n);
// r := a - b (n limbs each); returns the borrow. r may alias a or b.
limb SubN(limb* r, const limb* a, const limb* b, size_t n);
// r[0..an) := a + b with bn <= an; returns the carry.
limb Add(limb* r, const limb* a, size_t an, const limb* b, size_t bn);
// r[0..an) := a - b with bn <= an; returns the borrow.
limb Sub(limb* r, const limb* a, size_t an, const limb* b, size_t bn);
// r[0..n) += a[0..n) x b; returns the carry limb.
limb AddMul1(limb* r, const limb* a, size_t n, limb b);
// r[0..n) := a[0..n) x b; returns the carry limb. r may alias a.
limb Mul1(limb* r, const limb* a, size_t n, limb b);
// r[0..an+bn) := a x b; r must not alias a or b; an, bn > 0.
void Mul(limb* r, const limb* a, size_t an, const limb* b, size_t bn);
// r[0..2n) := a^2; r must not alias a.
void Sqr(limb* r, const limb* a, size_t n);

// r[0..n) := a >> k for a public k below 64 n; r may be a.
void ShiftRight(limb* r, const limb* a, size_t n, size_t k);

// Size without leading zero limbs (0 for zero).
size_t Normalized(const limb* a, size_t n);
// Compare of equal-length values: -1, 0, 1.
int CmpN(const limb* a, const limb* b, size_t n);
// Compare of values of any sizes (leading zeros allowed).
int Cmp(const limb* a, size_t an, const limb* b, size_t bn);
size_t BitLength(const limb* a, size_t n);

// Quotient and remainder: q[0..an-bn+1) (q may be null), r[0..bn).
// b[bn-1] must be non-zero; an >= bn.
void DivRem(limb* q, limb* r, const limb* a, size_t an, const limb* b, size_t bn);
// a mod d for a single-limb divisor d != 0.
limb Mod1(const limb* a, size_t n, limb d);

// Montgomery arithmetic modulo an odd m of n limbs, the top one not zero
// (R = 2^(64n)). Every operation here, the set-up of a secret modulus
// included, runs in time that depends on n only. n is at most 400 limbs
// (the temporaries are arrays of that width): a wider or an empty modulus
// raises EElMathException.
class Montgomery {
public:
  // A public modulus may take R^2 mod m by division, whose time depends on m.
  Montgomery(const limb* m, size_t n, bool publicModulus = false);
  size_t Size() const { return FN; }
  const limb* Modulus() const { return FM.data(); }
  // r := a x b / R mod m for a < R and b < m; r may alias a or b.
  void Mul(limb* r, const limb* a, const limb* b) const;
  // r := a x a / R mod m for a < m; r may alias a.
  void Sqr(limb* r, const limb* a) const;
  // r := a x R mod m for any a of an limbs (Montgomery form).
  void ToMont(limb* r, const limb* a, size_t an) const;
  // r := a / R mod m (leaves the Montgomery form).
  void FromMont(limb* r, const limb* a) const;
  // Montgomery form of one (R mod m).
  void One(limb* r) const;
  // r := a mod m for any a of an limbs.
  void Mod(limb* r, const limb* a, size_t an) const;
  // r := a x b mod m for a < R and b < m; r may alias a or b.
  void MulMod(limb* r, const limb* a, const limb* b) const;

  // Almost-Montgomery products for the exponentiations: r := a x b / R mod
  // m up to one multiple of m, r < R, for any a, b < R, with no subtraction
  // after each product (FromMont reduces fully). Where AlmostFast is false
  // these are the exact products and need a < R, b < m as Mul does.
  bool AlmostFast() const;
  void AlmostMul(limb* r, const limb* a, const limb* b) const;
  void AlmostSqr(limb* r, const limb* a) const;
  // One window of an exponentiation in one call, in almost form: squarings
  // squares of acc, then the product with table entry idx (entries of n
  // limbs), read by masks over the whole table. Scratch holds
  // WindowScratchLimbs limbs of temporaries, kept from one window to the
  // next; the caller wipes it when the exponentiation ends.
  static constexpr size_t WindowScratchLimbs(size_t n) { return 6 * n; }
  void AlmostWindow(limb* acc, int squarings, const limb* table, size_t entries, limb idx, limb* scratch) const;
  // The windows of two exponentiations at once, this modulus's and other's:
  // side by side when both are AlmostFast at one width (the halves of an
  // RSA key), so that the processor overlaps the two; else one after the
  // other. Scratch as above, for the wider of the two.
  void AlmostWindowPair(limb* acc, const limb* table, limb idx, const Montgomery& other, limb* accO,
                        const limb* tableO, limb idxO, int squarings, size_t entries, limb* scratch) const;

private:
  void Reduce(limb* r, limb* t) const;
  void ExactMulAdx(limb* r, const limb* a, const limb* b) const;

  SecureLimbs FM, FRR;  // a modulus may be a secret prime
  limb FMInv;  // -m^-1 mod 2^64
  size_t FN;
};

// -a^-1 mod 2^64 for odd a.
limb NegInverse64(limb a);
// r := a^-1 mod m for an odd m of n limbs and a below m; false when a is
// zero or shares a factor with m. Its time depends on the values: for
// public ones only.
bool InverseOddPublic(limb* r, const limb* a, const limb* m, size_t n);

// Constant-time helpers over limb arrays.
void CondCopy(limb mask, limb* dst, const limb* src, size_t n);
// dst[0..n) := entry idx of a table of entries n-limb entries, reading every
// entry and keeping the wanted one by masks.
void Gather(limb* dst, const limb* table, size_t entries, size_t n, limb idx);

}  // namespace ovik::mpn
