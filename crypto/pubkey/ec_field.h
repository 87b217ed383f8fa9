#pragma once
// EC field arithmetic over long integers: prime fields GF(p) and binary
// fields GF(2^m) in polynomial basis, with the fast reductions of the NIST
// fields, and the conversions between a reduction polynomial and its
// exponents.
//
// A field element has exactly the modulus' digit count (leading zero digits
// kept). Inversion and division of zero raise EElECError, and so does an
// inversion that cannot finish (a modulus that is not prime, or a reducible
// polynomial); square roots give up after a bounded number of tries.
#include <cstdint>

#include "crypto/math/lint.h"
#include "crypto/pubkey/ed_errors.h"
#include "rtl/bytes.h"

namespace ovik {

// --- polynomial exponents -------------------------------------------------------
void PolynomialToExponents(PLInt F, int32_t& M, int32_t& K1, int32_t& K2, int32_t& K3, int32_t& K4);
void ExponentsToPolynomial(int32_t M, int32_t K1, int32_t K2, int32_t K3, int32_t K4, PLInt F);
// The same on big-endian bytes (no leading zero bytes).
void PolynomialToExponentsBytes(ByteSpan F, int32_t& M, int32_t& K1, int32_t& K2, int32_t& K3, int32_t& K4);
ByteArray ExponentsToPolynomialBytes(int32_t M, int32_t K1, int32_t K2, int32_t K3, int32_t K4);
// The modulus of a named field (0x6101..0x610A), big-endian; empty otherwise.
ByteArray NamedFieldModulus(uint32_t Field);

// --- prime fields -----------------------------------------------------------------------
void FpZero(PLInt A, PLInt P);
void FpOne(PLInt A, PLInt P);
void FpSmall(PLInt A, PLInt P, uint32_t V);
bool FpIsZero(PLInt A, PLInt P);
bool FpIsOne(PLInt A, PLInt P);
int32_t FpCompare(PLInt A, PLInt B, PLInt P);
void FpAdd(PLInt A, PLInt B, PLInt P, PLInt C);
void FpSub(PLInt A, PLInt B, PLInt P, PLInt C);
void FpReduce(PLInt X, PLInt P, uint32_t Field, PLInt C);
void FpMul(PLInt A, PLInt B, PLInt P, uint32_t Field, PLInt C);
void FpSqr(PLInt A, PLInt P, uint32_t Field, PLInt C);
void FpHalve(PLInt A, PLInt P, PLInt C);
void FpInv(PLInt A, PLInt P, PLInt C);
void FpDiv(PLInt A, PLInt B, PLInt P, PLInt C);  // A / B
void FpExp(PLInt A, PLInt E, PLInt P, PLInt C);
bool FpLucas(PLInt K, PLInt PP, PLInt Q, PLInt P, uint32_t Field, PLInt U, PLInt V);
bool FpSqrt(PLInt A, PLInt P, uint32_t Field, PLInt C);

// --- binary fields ----------------------------------------------------------------------
void F2mZero(PLInt A, PLInt F);
void F2mOne(PLInt A, PLInt F);
bool F2mIsZero(PLInt A, PLInt F);
bool F2mIsOne(PLInt A, PLInt F);
int32_t F2mCompare(PLInt A, PLInt B, PLInt F);
void F2mAdd(PLInt A, PLInt B, PLInt F, PLInt C);
void F2mReduce(PLInt X, PLInt F, uint32_t Field, PLInt C);
void F2mMul(PLInt A, PLInt B, PLInt F, uint32_t Field, PLInt C);
void F2mSqr(PLInt A, PLInt F, uint32_t Field, PLInt C);
void F2mDivX(PLInt A, PLInt F, PLInt C);
void F2mInv(PLInt A, PLInt F, PLInt C);
void F2mDiv(PLInt A, PLInt B, PLInt F, PLInt C);  // A / B
void F2mExp(PLInt A, PLInt E, PLInt F, uint32_t Field, PLInt C);
void F2mHalfTrace(PLInt A, PLInt F, uint32_t Field, PLInt C);
bool F2mSolveQuadratic(PLInt Beta, PLInt F, uint32_t Field, PLInt Z);

}  // namespace ovik
