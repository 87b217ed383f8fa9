#pragma once
// Shared between the long-integer sources: checks and the bridge between
// 32-bit-digit records and 64-bit limbs.
#include "crypto/math/lint.h"
#include "crypto/math/mpn.h"

namespace ovik::lint_detail {

constexpr size_t kMaxLimbs = LIntMaxDigits / 2;

using mpn::SecureLimbs;
using mpn::WipeOnExit;

[[noreturn]] void TooLarge();
[[noreturn]] void DivisionByZero();
[[noreturn]] void Canceled();

// Raises "Number too large" when a record holds more than 768 digits.
inline void Check(const TLInt* a) {
  if (uint32_t(a->Length) > uint32_t(LIntMaxDigits)) TooLarge();
}

// Digits in use after dropping leading zero digits (0 for zero).
inline int32_t Significant(const TLInt* a) {
  int32_t n = a->Length < 0 ? 0 : a->Length;
  if (n > LIntMaxDigits) n = LIntMaxDigits;
  while (n > 0 && a->Digits[n - 1] == 0) n--;
  return n;
}

// The magnitude as limbs; returns the limb count without leading zeros.
size_t ToLimbs(const TLInt* a, mpn::limb* out);
// Limbs ToLimbs may write for a checked record.
inline size_t LimbsOf(const TLInt* a) { return (size_t(a->Length) + 1) / 2; }
// Stores limbs as digits: length = significant digits, at least MinDigits
// and at least one. Raises "Number too large" beyond 768 digits.
void FromLimbs(TLInt* a, const mpn::limb* l, size_t n, int32_t minDigits = 1);

}  // namespace ovik::lint_detail
