#pragma once
// Fixed-width curve arithmetic behind the EC routines: prime fields in
// Montgomery form with the complete addition formulas of Renes, Costello and
// Batina (on curves of even order their exceptional pairs are patched by mask,
// so secret scalars never steer a branch), and binary fields with the
// Lopez-Dahab Montgomery ladder. Secret scalars are processed over a public
// bit length with masked table reads.
//
// Coordinates travel as big-endian byte arrays of the field length L.
#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

constexpr int kECMaxLimbs = 9;  // 576 bits: P-521, sect571

struct TElECLimbs {
  uint64_t w[kECMaxLimbs];
};

// One curve, prepared for arithmetic. Prime: y^2 = x^3 + a x + b over GF(p).
// Binary: y^2 + x y = x^3 + a x^2 + b over GF(2)[x]/f.
class TElECCurveContext {
public:
  // Prepares a curve; P is the prime or the polynomial (big-endian). Raises
  // EElECError "Invalid domain parameters" when the values cannot form a
  // field (even or tiny prime, polynomial without x^0, too wide).
  TElECCurveContext(bool binary, ByteSpan P, ByteSpan A, ByteSpan B);

  bool Binary() const { return FBinary; }
  int Limbs() const { return FN; }
  int FieldBits() const { return FBits; }    // bit length of p, or m
  size_t FieldBytes() const { return FLen; } // L

  // Big-endian value (any length) into a field element; false when it is
  // not below p (below 2^m for binary fields).
  bool Load(ByteSpan v, TElECLimbs& out) const;
  ByteArray Store(const TElECLimbs& v) const;  // L bytes

  bool IsOnCurve(ByteSpan x, ByteSpan y) const;
  // k * (x, y) in constant time over kBits bits of k (big-endian bytes of any
  // length; a value of 2^kBits or more runs over its byte length). Returns
  // false for the point at infinity. Every multiplication refuses a point
  // that is not on this curve with EElECError "Invalid point".
  bool ScalarMult(ByteSpan x, ByteSpan y, ByteSpan k, int kBits, ByteArray& rx, ByteArray& ry) const;
  // k * G with a cached table of G (prime curves) or the ladder (binary).
  bool BaseMult(ByteSpan gx, ByteSpan gy, ByteSpan k, int kBits, ByteArray& rx, ByteArray& ry) const;
  // u1 * G + u2 * Q (public values). false for infinity.
  bool DoubleMult(ByteSpan gx, ByteSpan gy, ByteSpan u1, ByteSpan qx, ByteSpan qy, ByteSpan u2, int kBits,
                  ByteArray& rx, ByteArray& ry) const;
  // Affine sum (public values); false for infinity. Empty inputs are infinity.
  bool AddAffine(ByteSpan x1, ByteSpan y1, ByteSpan x2, ByteSpan y2, ByteArray& rx, ByteArray& ry) const;
  // Square root (prime) or solution of z^2 + z = beta (binary): used by
  // decompression. Returns false when there is none.
  bool Decompress(ByteSpan x, int yBit, ByteArray& y) const;
  int CompressBit(ByteSpan x, ByteSpan y) const;  // binary fields

  struct Impl;

private:
  bool FBinary;
  int FN = 0, FBits = 0;
  size_t FLen = 0;
  std::shared_ptr<const Impl> FImpl;
};

// Arithmetic modulo an odd prime n (the group order): values big-endian.
class TElECScalarField {
public:
  explicit TElECScalarField(ByteSpan n);
  size_t Bytes() const { return FLen; }
  int Bits() const { return FBits; }
  // v mod n for a big-endian value of any length (constant time in v).
  ByteArray Reduce(ByteSpan v) const;
  ByteArray Mul(ByteSpan a, ByteSpan b) const;  // reduced inputs
  ByteArray Add(ByteSpan a, ByteSpan b) const;
  ByteArray Inverse(ByteSpan a) const;  // a^(n-2), constant time
  bool IsZero(ByteSpan a) const;
  bool Less(ByteSpan a) const;  // a < n (big-endian, any length)

  struct Impl;

private:
  int FN = 0, FBits = 0;
  size_t FLen = 0;
  std::shared_ptr<const Impl> FImpl;
};

// Big-endian helpers.
ByteArray ECTrimLeadingZeros(ByteSpan v);
// v into n little-endian limbs (zeros above); false when it does not fit.
bool ECBytesToLimbs(ByteSpan v, uint64_t* out, int n);
int ECBitLength(ByteSpan v);

}  // namespace ovik
