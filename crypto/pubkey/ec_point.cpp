// EC point arithmetic over long integers.
#include "crypto/pubkey/ec_point.h"

#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ec_field.h"

namespace ovik {

namespace {

// Owns one scratch long integer for the length of a scope. It converts to PLInt, so it can be
// passed straight to the field routines, and the destructor frees it on early returns and
// exceptions alike. Copying is deleted because two owners would destroy the same handle twice.
class Tmp {
public:
  Tmp() { LIntCreate(FP); }
  ~Tmp() { LIntDestroy(FP); }
  Tmp(const Tmp&) = delete;
  Tmp& operator=(const Tmp&) = delete;
  operator PLInt() const { return FP; }
  PLInt operator->() const { return FP; }

private:
  PLInt FP = nullptr;
};

// Counts the digits up to the highest nonzero one, never fewer than 1. Results are sized by this
// and not by m->Length, which may include leading zero digits.
int ModDigits(PLInt m) {
  int n = m->Length;
  while (n > 1 && m->Digits[n - 1] == 0) --n;
  return n;
}

// Infinity is marked by digit count, not by value: an x of 0 stored with one or more digits is an
// ordinary finite coordinate.
bool IsInf(PLInt x) { return x->Length == 0; }

// Gives y a full-width zero so that it stays a well-formed number; only the zero length of x
// carries the meaning.
void SetInf(PLInt x, PLInt y, PLInt M) {
  LIntZero(y);
  for (int i = 0; i < ModDigits(M); ++i) y->Digits[i] = 0;
  y->Length = ModDigits(M);
  y->Sign = 1;
  x->Length = 0;
}

void Copy(PLInt dst, PLInt src) {
  if (dst != src) LIntCopy(dst, src);
}

// Writes a as exactly len big-endian bytes, padding with zeros on the left and dropping anything
// above len bytes. For len = 8, byte 0 has bit = 56, so it comes from digit 1 shifted right by 24.
ByteArray Bytes(PLInt a, size_t len) {
  ByteArray out(len, 0);
  for (size_t i = 0; i < len; ++i) {
    const size_t bit = 8 * (len - 1 - i);
    const int d = int(bit / 32);
    out[i] = d < a->Length ? uint8_t(a->Digits[d] >> (bit % 32)) : 0;
  }
  return out;
}

// Inverse of Bytes, with n digits that must hold all of b (b.size() <= 4 n). The length is left at
// n even when the top digits are zero; trimming it could turn a coordinate of 0 into the mark for
// infinity.
void FromBytes(PLInt a, ByteSpan b, int n) {
  LIntZero(a);
  for (int i = 0; i < n; ++i) a->Digits[i] = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    const size_t bit = 8 * (b.size() - 1 - i);
    a->Digits[bit / 32] |= uint32_t(b[i]) << (bit % 32);
  }
  a->Length = n;
  a->Sign = 1;
}

size_t ByteLen(PLInt m) { return size_t(ModDigits(m)) * 4; }

// Scalars of any length: the multiplication runs over every digit.
int ScalarBits(PLInt k) { return 32 * k->Length; }

}  // namespace

bool ECParity(PLInt A) { return A->Length > 0 && (A->Digits[0] & 1); }

// ---------------- prime curves ----------------

void ECFpDoubleJacobianA3(PLInt X1, PLInt Y1, PLInt Z1, PLInt P, uint32_t Field, PLInt X3, PLInt Y3, PLInt Z3) {
  // Only the length of X3 is set for infinity; Y3 and Z3 keep whatever they held, so callers must
  // test X before using them.
  if (IsInf(X1)) {
    X3->Length = 0;
    return;
  }
  Tmp T, M, U, S, W, t, y2;
  FpSqr(Z1, P, Field, T);
  FpSub(X1, T, P, M);
  FpAdd(X1, T, P, t);
  FpMul(M, t, P, Field, M);
  FpAdd(M, M, P, t);
  FpAdd(M, t, P, M);  // 3 (X1 - T)(X1 + T)
  // With y2 = 2 Y1 the rest follows: Z3 = 2 Y1 Z1, U = 4 Y1^2, S = 4 X1 Y1^2, and W = 16 Y1^4
  // halved to 8 Y1^4. Each output is written after the last read of the input of the same name, so
  // a point can be doubled in place. Y1 = 0 gives Z3 = 0, which ECFpToAffine reads as infinity.
  FpAdd(Y1, Y1, P, y2);
  FpMul(y2, Z1, P, Field, Z3);
  FpSqr(y2, P, Field, U);
  FpMul(U, X1, P, Field, S);
  FpSqr(U, P, Field, W);
  FpHalve(W, P, W);
  FpSqr(M, P, Field, t);
  FpSub(t, S, P, t);
  FpSub(t, S, P, X3);
  FpSub(S, X3, P, t);
  FpMul(M, t, P, Field, t);
  FpSub(t, W, P, Y3);
}

// Doubling for any a: the slope term is M = 3 X1^2 + a Z1^4, and the remaining steps match the a =
// -3 version. There, a = -3 lets M factor into (X1 - Z1^2)(X1 + Z1^2), which saves squarings.
void ECFpDoubleJacobian(PLInt X1, PLInt Y1, PLInt Z1, PLInt A, PLInt P, uint32_t Field, PLInt X3, PLInt Y3,
                        PLInt Z3) {
  if (IsInf(X1)) {
    X3->Length = 0;
    return;
  }
  Tmp M, U, S, W, t, y2, z4;
  FpSqr(X1, P, Field, t);
  FpAdd(t, t, P, M);
  FpAdd(M, t, P, M);  // 3 X1^2
  if (!FpIsZero(A, P)) {
    FpSqr(Z1, P, Field, z4);
    FpSqr(z4, P, Field, z4);
    FpMul(z4, A, P, Field, z4);
    FpAdd(M, z4, P, M);
  }
  FpAdd(Y1, Y1, P, y2);
  FpMul(y2, Z1, P, Field, Z3);
  FpSqr(y2, P, Field, U);
  FpMul(U, X1, P, Field, S);
  FpSqr(U, P, Field, W);
  FpHalve(W, P, W);
  FpSqr(M, P, Field, t);
  FpSub(t, S, P, t);
  FpSub(t, S, P, X3);
  FpSub(S, X3, P, t);
  FpMul(M, t, P, Field, t);
  FpSub(t, W, P, Y3);
}

// Adds the affine point (x2, y2) to a Jacobian one, where x = X/Z^2 and y = Y/Z^3. Scaling x2 by
// Z1^2 and y2 by Z1^3 puts both points over the same denominator, so no inversion is needed. X3,
// Y3, Z3 may be X1, Y1, Z1.
void ECFpAddMixed(PLInt X1, PLInt Y1, PLInt Z1, PLInt x2, PLInt y2, PLInt A, PLInt P, uint32_t Field, PLInt X3,
                  PLInt Y3, PLInt Z3) {
  if (IsInf(x2)) {
    Copy(X3, X1);
    Copy(Y3, Y1);
    Copy(Z3, Z1);
    return;
  }
  if (IsInf(X1)) {
    Copy(X3, x2);
    Copy(Y3, y2);
    FpOne(Z3, P);
    return;
  }
  Tmp T1, T2, U2, S2, H, R, H2, H3, V, t;
  FpSqr(Z1, P, Field, T1);
  FpMul(T1, Z1, P, Field, T2);
  FpMul(x2, T1, P, Field, U2);
  FpMul(y2, T2, P, Field, S2);
  FpSub(U2, X1, P, H);
  FpSub(S2, Y1, P, R);
  // H = 0 means equal x. The general formula would then give Z3 = 0 even for equal points, so that
  // case must go to a doubling; if the y values differ, the points are negatives and the sum is
  // infinity.
  if (FpIsZero(H, P)) {
    if (FpIsZero(R, P)) {
      Tmp one, a3;
      FpOne(one, P);
      FpSmall(a3, P, 3);
      // a + 3 = 0 mod P is the test for a = -3, which allows the shorter doubling.
      FpAdd(A, a3, P, a3);
      if (FpIsZero(a3, P))
        ECFpDoubleJacobianA3(x2, y2, one, P, Field, X3, Y3, Z3);
      else
        ECFpDoubleJacobian(x2, y2, one, A, P, Field, X3, Y3, Z3);
    } else {
      X3->Length = 0;
    }
    return;
  }
  FpMul(Z1, H, P, Field, Z3);
  FpSqr(H, P, Field, H2);
  FpMul(H2, H, P, Field, H3);
  FpMul(X1, H2, P, Field, V);
  FpSqr(R, P, Field, t);
  FpSub(t, V, P, t);
  FpSub(t, V, P, t);
  Tmp y1h3;
  FpMul(Y1, H3, P, Field, y1h3);
  FpSub(t, H3, P, X3);
  FpSub(V, X3, P, t);
  FpMul(R, t, P, Field, t);
  FpSub(t, y1h3, P, Y3);
}

// Tangent rule with slope (3x^2 + a) / 2y; y = 0 has a vertical tangent, hence infinity, and would
// also make the divisor zero. With P = 23, a = 1 and the point (3, 10): slope 28/20 = 6, x3 = 36 -
// 6 = 7, y3 = 6 (3 - 7) - 10 = 12.
void ECFpDoubleAffine(PLInt x, PLInt y, PLInt A, PLInt P, uint32_t Field, PLInt x3, PLInt y3) {
  if (IsInf(x) || FpIsZero(y, P)) {
    SetInf(x3, y3, P);
    return;
  }
  Tmp num, den, lam, t, xo;
  FpSqr(x, P, Field, t);
  FpAdd(t, t, P, num);
  FpAdd(num, t, P, num);
  FpAdd(num, A, P, num);
  FpAdd(y, y, P, den);
  FpDiv(num, den, P, lam);
  Copy(xo, x);
  FpSqr(lam, P, Field, t);
  FpSub(t, x, P, t);
  FpSub(t, x, P, t);
  FpSub(xo, t, P, num);
  Copy(x3, t);
  FpMul(lam, num, P, Field, num);
  FpSub(num, y, P, y3);
}

void ECFpAddAffine(PLInt x1, PLInt y1, PLInt x2, PLInt y2, PLInt A, PLInt P, uint32_t Field, PLInt x3, PLInt y3) {
  if (IsInf(x1)) {
    Copy(x3, x2);
    Copy(y3, y2);
    return;
  }
  if (IsInf(x2)) {
    Copy(x3, x1);
    Copy(y3, y1);
    return;
  }
  // Equal x leaves no chord slope, as x2 - x1 would be zero. Two curve points with the same x are
  // either equal, so doubled, or negatives, whose sum is infinity.
  if (FpCompare(x1, x2, P) == 0) {
    if (FpCompare(y1, y2, P) == 0)
      ECFpDoubleAffine(x1, y1, A, P, Field, x3, y3);
    else
      SetInf(x3, y3, P);
    return;
  }
  Tmp num, den, lam, t, xa, ya;
  // x1 is still needed after x3 is written, so the copy allows the result to go back into the
  // first operand.
  Copy(xa, x1);
  Copy(ya, y1);
  FpSub(y2, y1, P, num);
  FpSub(x2, x1, P, den);
  FpDiv(num, den, P, lam);
  FpSqr(lam, P, Field, t);
  FpSub(t, x1, P, t);
  FpSub(t, x2, P, t);
  Copy(x3, t);
  FpSub(xa, t, P, num);
  FpMul(lam, num, P, Field, num);
  FpSub(num, ya, P, y3);
}

// Computes x = X/Z^2 and y = Y/Z^3 from a single inversion. Both forms of infinity are accepted, a
// zero-length X and a Z that is 0 mod P, which also keeps zero away from FpInv.
void ECFpToAffine(PLInt X, PLInt Y, PLInt Z, PLInt P, uint32_t Field, PLInt x, PLInt y) {
  if (IsInf(X) || FpIsZero(Z, P)) {
    SetInf(x, y, P);
    return;
  }
  Tmp i, i2, t;
  FpInv(Z, P, i);
  FpSqr(i, P, Field, i2);
  FpMul(Y, i2, P, Field, t);
  FpMul(t, i, P, Field, y);
  FpMul(X, i2, P, Field, x);
}

namespace {
// Shared back end of both prime-curve multiplications: it turns the numbers into byte strings,
// lets TElECCurveContext multiply, and turns the result back. It does no curve check of its own.
void PrimeMult(PLInt x, PLInt y, PLInt A, PLInt B, PLInt K, PLInt P, PLInt x3, PLInt y3) {
  if (IsInf(x)) {
    SetInf(x3, y3, P);
    return;
  }
  const size_t L = ByteLen(P);
  TElECCurveContext ctx(false, Bytes(P, L), Bytes(A, L), Bytes(B, L));
  ByteArray rx, ry;
  // The bit count comes from the scalar's digit count, leading zero digits included, so it does
  // not reveal how large the value is. Eight digits give 256 bits and 32 bytes.
  const int bits = ScalarBits(K);
  ByteArray k = Bytes(K, size_t(bits / 8));
  const bool ok = ctx.ScalarMult(Bytes(x, L), Bytes(y, L), k, bits, rx, ry);
  // The byte copy of the scalar is wiped before ok is tested, so that the infinity path does not
  // skip it.
  SecureZero(k.data(), k.size());
  if (!ok) {
    SetInf(x3, y3, P);
    return;
  }
  FromBytes(x3, rx, ModDigits(P));
  FromBytes(y3, ry, ModDigits(P));
}
}  // namespace

void ECFpScalarMult(PLInt x, PLInt y, PLInt A, PLInt K, PLInt P, uint32_t Field, PLInt x3, PLInt y3) {
  if (IsInf(x)) {
    SetInf(x3, y3, P);
    return;
  }
  // b of the curve the point lies on: y^2 - x^3 - a x.
  Tmp b, t;
  FpSqr(y, P, Field, b);
  FpSqr(x, P, Field, t);
  // x^3 + a x is formed as (x^2 + a) x.
  FpAdd(t, A, P, t);
  FpMul(t, x, P, Field, t);
  FpSub(b, t, P, b);
  PrimeMult(x, y, A, b, K, P, x3, y3);
}

void ECFpScalarMultChecked(PLInt x, PLInt y, PLInt A, PLInt B, PLInt K, PLInt P, uint32_t Field, PLInt x3,
                           PLInt y3) {
  // Infinity has no coordinates to test against the equation; it passes through, and PrimeMult
  // returns infinity.
  if (!IsInf(x) && !ECFpIsOnCurve(x, y, A, B, P, Field)) throw EElECError("Invalid point");
  PrimeMult(x, y, A, B, K, P, x3, y3);
}

bool ECFpIsOnCurve(PLInt x, PLInt y, PLInt A, PLInt B, PLInt P, uint32_t Field) {
  Tmp l, r;
  FpSqr(y, P, Field, l);
  FpSqr(x, P, Field, r);
  FpAdd(r, A, P, r);
  FpMul(r, x, P, Field, r);
  FpAdd(r, B, P, r);
  return FpCompare(l, r, P) == 0;
}

// Solves y^2 = x^3 + a x + b and picks the root whose low bit equals bit 0 of YBit, so prefix
// bytes 2 and 3 work as well as 0 and 1. P is odd, so a nonzero root and its negative differ in
// parity: for P = 23, root 10 and wanted bit 1 give 13. Returns false, leaving y alone, if there
// is no root.
bool ECFpDecompress(int32_t YBit, PLInt x, PLInt A, PLInt B, PLInt P, uint32_t Field, PLInt y) {
  Tmp alpha, beta;
  FpSqr(x, P, Field, alpha);
  FpAdd(alpha, A, P, alpha);
  FpMul(alpha, x, P, Field, alpha);
  FpAdd(alpha, B, P, alpha);
  if (!FpSqrt(alpha, P, Field, beta)) return false;
  if (int32_t(ECParity(beta)) == (YBit & 1)) {
    Copy(y, beta);
  } else {
    Tmp zero;
    FpZero(zero, P);
    FpSub(zero, beta, P, y);
  }
  return true;
}

// ---------------- binary curves ----------------

void ECF2mDoubleLD(PLInt X1, PLInt Y1, PLInt Z1, PLInt A, PLInt B, PLInt F, uint32_t Field, PLInt X3, PLInt Y3,
                   PLInt Z3) {
  if (IsInf(X1)) {
    X3->Length = 0;
    return;
  }
  // Here x = X/Z and y = Y/Z^2. With V = b Z1^4, the results are Z3 = X1^2 Z1^2, X3 = X1^4 + V and
  // Y3 = X3 (Y1^2 + a Z3 + V) + V Z3. They are copied out last, so outputs may be the inputs.
  Tmp T1, T2, V, W, t, z3, x3;
  F2mSqr(Z1, F, Field, T1);
  F2mSqr(X1, F, Field, T2);
  F2mMul(T1, T2, F, Field, z3);
  F2mSqr(T1, F, Field, V);
  F2mMul(V, B, F, Field, V);
  F2mSqr(T2, F, Field, x3);
  F2mAdd(x3, V, F, x3);
  F2mSqr(Y1, F, Field, W);
  if (F2mIsOne(A, F)) {
    F2mAdd(W, z3, F, W);
  } else if (!F2mIsZero(A, F)) {
    F2mMul(A, z3, F, Field, t);
    F2mAdd(W, t, F, W);
  }
  F2mAdd(W, V, F, W);
  F2mMul(x3, W, F, Field, t);
  F2mMul(V, z3, F, Field, W);
  F2mAdd(t, W, F, Y3);
  Copy(X3, x3);
  Copy(Z3, z3);
}

// Mixed addition in the same coordinates. Addition is also subtraction in characteristic 2, so Az
// and Bz are the scaled differences of the y and x values, and Z3 = (Z1 Bz)^2.
void ECF2mAddMixedLD(PLInt X1, PLInt Y1, PLInt Z1, PLInt x2, PLInt y2, PLInt A, PLInt B, PLInt F, uint32_t Field,
                     PLInt X3, PLInt Y3, PLInt Z3) {
  if (IsInf(x2)) {
    Copy(X3, X1);
    Copy(Y3, Y1);
    Copy(Z3, Z1);
    return;
  }
  if (IsInf(X1)) {
    Copy(X3, x2);
    Copy(Y3, y2);
    F2mOne(Z3, F);
    return;
  }
  Tmp Az, Bz, C, z12, t, E, D, x3, Fv, G, z3;
  F2mSqr(Z1, F, Field, z12);
  F2mMul(y2, z12, F, Field, Az);
  F2mAdd(Az, Y1, F, Az);
  F2mMul(x2, Z1, F, Field, Bz);
  F2mAdd(Bz, X1, F, Bz);
  F2mMul(Z1, Bz, F, Field, C);
  // Bz = 0 means equal x: the same point if Az is 0 too, and must be doubled; otherwise the
  // negative, giving infinity.
  if (F2mIsZero(Bz, F)) {
    if (F2mIsZero(Az, F)) {
      Tmp one;
      F2mOne(one, F);
      ECF2mDoubleLD(x2, y2, one, A, B, F, Field, X3, Y3, Z3);
    } else {
      X3->Length = 0;
    }
    return;
  }
  F2mSqr(C, F, Field, z3);
  F2mMul(Az, C, F, Field, E);
  if (F2mIsOne(A, F)) {
    F2mAdd(C, z12, F, t);
  } else if (F2mIsZero(A, F)) {
    Copy(t, C);
  } else {
    F2mMul(A, z12, F, Field, t);
    F2mAdd(C, t, F, t);
  }
  F2mSqr(Bz, F, Field, D);
  F2mMul(D, t, F, Field, D);
  F2mSqr(Az, F, Field, x3);
  F2mAdd(x3, D, F, x3);
  F2mAdd(x3, E, F, x3);
  F2mMul(x2, z3, F, Field, Fv);
  F2mAdd(Fv, x3, F, Fv);
  F2mAdd(x2, y2, F, G);
  F2mSqr(z3, F, Field, t);
  F2mMul(G, t, F, Field, G);
  F2mAdd(E, z3, F, t);
  F2mMul(t, Fv, F, Field, t);
  F2mAdd(t, G, F, Y3);
  Copy(X3, x3);
  Copy(Z3, z3);
}

// Uses slope x + y/x. The negative of (x, y) is (x, x + y), so a point with x = 0 is its own
// negative and doubles to infinity; this also avoids dividing by zero.
void ECF2mDoubleAffine(PLInt x, PLInt y, PLInt A, PLInt F, uint32_t Field, PLInt x3, PLInt y3) {
  if (IsInf(x) || F2mIsZero(x, F)) {
    SetInf(x3, y3, F);
    return;
  }
  Tmp lam, t, nx, xo;
  Copy(xo, x);
  F2mDiv(y, x, F, lam);
  F2mAdd(lam, x, F, lam);
  F2mSqr(lam, F, Field, nx);
  F2mAdd(nx, lam, F, nx);
  F2mAdd(nx, A, F, nx);
  F2mSqr(xo, F, Field, t);
  Tmp u;
  F2mMul(lam, nx, F, Field, u);
  F2mAdd(t, u, F, t);
  F2mAdd(t, nx, F, y3);
  Copy(x3, nx);
}

void ECF2mAddAffine(PLInt x1, PLInt y1, PLInt x2, PLInt y2, PLInt A, PLInt F, uint32_t Field, PLInt x3, PLInt y3) {
  if (IsInf(x1)) {
    Copy(x3, x2);
    Copy(y3, y2);
    return;
  }
  if (IsInf(x2)) {
    Copy(x3, x1);
    Copy(y3, y1);
    return;
  }
  if (F2mCompare(x1, x2, F) == 0) {
    if (F2mCompare(y1, y2, F) == 0)
      ECF2mDoubleAffine(x1, y1, A, F, Field, x3, y3);
    else
      SetInf(x3, y3, F);
    return;
  }
  Tmp num, den, lam, nx, t, xa, ya;
  Copy(xa, x1);
  Copy(ya, y1);
  F2mAdd(y1, y2, F, num);
  F2mAdd(x1, x2, F, den);
  F2mDiv(num, den, F, lam);
  F2mSqr(lam, F, Field, nx);
  F2mAdd(nx, lam, F, nx);
  F2mAdd(nx, den, F, nx);
  F2mAdd(nx, A, F, nx);
  F2mAdd(xa, nx, F, t);
  F2mMul(lam, t, F, Field, t);
  F2mAdd(t, nx, F, t);
  F2mAdd(t, ya, F, y3);
  Copy(x3, nx);
}

// Unlike the Jacobian case, x takes one factor of 1/Z and y takes two.
void ECF2mToAffine(PLInt X, PLInt Y, PLInt Z, PLInt F, uint32_t Field, PLInt x, PLInt y) {
  if (IsInf(X) || F2mIsZero(Z, F)) {
    SetInf(x, y, F);
    return;
  }
  Tmp i, i2;
  F2mInv(Z, F, i);
  F2mSqr(i, F, Field, i2);
  F2mMul(Y, i2, F, Field, y);
  F2mMul(X, i, F, Field, x);
}

void ECF2mScalarMult(PLInt x, PLInt y, PLInt A, PLInt B, PLInt K, PLInt F, uint32_t Field, PLInt x3, PLInt y3) {
  if (IsInf(x)) {
    SetInf(x3, y3, F);
    return;
  }
  if (!ECF2mIsOnCurve(x, y, A, B, F, Field)) throw EElECError("Invalid point");
  const size_t FL = ByteLen(F);
  // m is the degree of F, the index of its highest set bit; zero digits are skipped because
  // __builtin_clz(0) is undefined. For degree 163 the top bit is bit 3 of digit 5: 32 * 5 + 31 -
  // 28 = 163. Field elements then take L = 21 bytes, while F itself is passed as 24.
  const int m = [&] {
    for (int i = F->Length - 1; i >= 0; --i)
      if (F->Digits[i]) return 32 * i + 31 - __builtin_clz(F->Digits[i]);
    return 0;
  }();
  const size_t L = size_t(m + 7) / 8;
  TElECCurveContext ctx(true, Bytes(F, FL), Bytes(A, L), Bytes(B, L));
  const int bits = ScalarBits(K);
  ByteArray k = Bytes(K, size_t(bits / 8)), rx, ry;
  const bool ok = ctx.ScalarMult(Bytes(x, L), Bytes(y, L), k, bits, rx, ry);
  SecureZero(k.data(), k.size());
  if (!ok) {
    SetInf(x3, y3, F);
    return;
  }
  FromBytes(x3, rx, ModDigits(F));
  FromBytes(y3, ry, ModDigits(F));
}

// Tests y^2 + x y = x^3 + a x^2 + b.
bool ECF2mIsOnCurve(PLInt x, PLInt y, PLInt A, PLInt B, PLInt F, uint32_t Field) {
  Tmp l, r, t;
  F2mSqr(y, F, Field, l);
  F2mMul(x, y, F, Field, t);
  F2mAdd(l, t, F, l);
  F2mSqr(x, F, Field, t);
  F2mMul(t, x, F, Field, r);
  F2mMul(t, A, F, Field, t);
  F2mAdd(r, t, F, r);
  F2mAdd(r, B, F, r);
  return F2mCompare(l, r, F) == 0;
}

// The compressed bit is the low bit of y/x, since y and x + y give quotients that differ by
// exactly 1. x = 0 has a single y, so its bit is fixed at 0.
int32_t ECF2mCompressBit(PLInt x, PLInt y, PLInt F, uint32_t Field) {
  if (F2mIsZero(x, F)) return 0;
  Tmp t;
  F2mDiv(y, x, F, t);
  return ECParity(t) ? 1 : 0;
}

bool ECF2mDecompress(int32_t YBit, PLInt x, PLInt A, PLInt B, PLInt F, uint32_t Field, PLInt y) {
  if (F2mIsZero(x, F)) {
    Tmp e;
    const int m = [&] {
      for (int i = F->Length - 1; i >= 0; --i)
        if (F->Digits[i]) return 32 * i + 31 - __builtin_clz(F->Digits[i]);
      return 0;
    }();
    // For x = 0 the equation is y^2 = b. Squaring m times changes nothing in this field, so the
    // root is b^(2^(m-1)); e is that power of two. For m = 163 it is bit 2 of digit 5, with length
    // 6. YBit plays no part here.
    LIntZero(e);
    e->Length = (m - 1) / 32 + 1;
    for (int i = 0; i < e->Length; ++i) e->Digits[i] = 0;
    e->Digits[(m - 1) / 32] = uint32_t(1) << ((m - 1) % 32);
    e->Sign = 1;
    F2mExp(B, e, F, Field, y);
    return true;
  }
  Tmp beta, t, z;
  // Substituting y = x z and dividing by x^2 gives z^2 + z = x + a + b/x^2. No solution means that
  // no point has this x.
  F2mSqr(x, F, Field, t);
  F2mDiv(B, t, F, beta);
  F2mAdd(beta, x, F, beta);
  F2mAdd(beta, A, F, beta);
  if (!F2mSolveQuadratic(beta, F, Field, z)) return false;
  // The two solutions are z and z + 1, so flipping bit 0 switches to the other; this matches the
  // bit from ECF2mCompressBit.
  if (int32_t(ECParity(z)) != (YBit & 1)) z->Digits[0] ^= 1;
  F2mMul(x, z, F, Field, y);
  return true;
}

}  // namespace ovik
