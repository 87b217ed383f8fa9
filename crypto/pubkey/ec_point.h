#pragma once
// EC point arithmetic over long integers: short-Weierstrass curves over
// prime fields (Jacobian coordinates) and over binary fields (Lopez-Dahab
// coordinates). An affine point with x of digit count 0 is the point at
// infinity. The scalar multiplications run in constant time in the scalar
// (complete formulas, or the Montgomery ladder, over the scalar's digit
// count) and give the same points as double-and-add.
#include <cstdint>

#include "crypto/math/lint.h"

namespace ovik {

bool ECParity(PLInt A);

// --- prime curves --------------------------------------------------------------------
void ECFpDoubleJacobianA3(PLInt X1, PLInt Y1, PLInt Z1, PLInt P, uint32_t Field, PLInt X3, PLInt Y3, PLInt Z3);
void ECFpDoubleJacobian(PLInt X1, PLInt Y1, PLInt Z1, PLInt A, PLInt P, uint32_t Field, PLInt X3, PLInt Y3,
                        PLInt Z3);
void ECFpAddMixed(PLInt X1, PLInt Y1, PLInt Z1, PLInt x2, PLInt y2, PLInt A, PLInt P, uint32_t Field, PLInt X3,
                  PLInt Y3, PLInt Z3);
void ECFpDoubleAffine(PLInt x, PLInt y, PLInt A, PLInt P, uint32_t Field, PLInt x3, PLInt y3);
void ECFpAddAffine(PLInt x1, PLInt y1, PLInt x2, PLInt y2, PLInt A, PLInt P, uint32_t Field, PLInt x3, PLInt y3);
void ECFpToAffine(PLInt X, PLInt Y, PLInt Z, PLInt P, uint32_t Field, PLInt x, PLInt y);
// K of any length. Without the curve's b this cannot tell which curve the
// point lies on and computes on that one: only for points known to be good.
void ECFpScalarMult(PLInt x, PLInt y, PLInt A, PLInt K, PLInt P, uint32_t Field, PLInt x3, PLInt y3);
// The same with the curve's b: the point must lie on the curve (EElECError
// "Invalid point" otherwise). Every point from outside (a peer's key, an
// imported key, a key to verify with) goes through this form.
void ECFpScalarMultChecked(PLInt x, PLInt y, PLInt A, PLInt B, PLInt K, PLInt P, uint32_t Field, PLInt x3, PLInt y3);
bool ECFpIsOnCurve(PLInt x, PLInt y, PLInt A, PLInt B, PLInt P, uint32_t Field);
bool ECFpDecompress(int32_t YBit, PLInt x, PLInt A, PLInt B, PLInt P, uint32_t Field, PLInt y);

// --- binary curves -------------------------------------------------------------------
void ECF2mDoubleLD(PLInt X1, PLInt Y1, PLInt Z1, PLInt A, PLInt B, PLInt F, uint32_t Field, PLInt X3, PLInt Y3,
                   PLInt Z3);
void ECF2mAddMixedLD(PLInt X1, PLInt Y1, PLInt Z1, PLInt x2, PLInt y2, PLInt A, PLInt B, PLInt F, uint32_t Field,
                     PLInt X3, PLInt Y3, PLInt Z3);
void ECF2mDoubleAffine(PLInt x, PLInt y, PLInt A, PLInt F, uint32_t Field, PLInt x3, PLInt y3);
void ECF2mAddAffine(PLInt x1, PLInt y1, PLInt x2, PLInt y2, PLInt A, PLInt F, uint32_t Field, PLInt x3, PLInt y3);
void ECF2mToAffine(PLInt X, PLInt Y, PLInt Z, PLInt F, uint32_t Field, PLInt x, PLInt y);
// Refuses a point off the curve with EElECError "Invalid point".
void ECF2mScalarMult(PLInt x, PLInt y, PLInt A, PLInt B, PLInt K, PLInt F, uint32_t Field, PLInt x3, PLInt y3);
bool ECF2mIsOnCurve(PLInt x, PLInt y, PLInt A, PLInt B, PLInt F, uint32_t Field);
int32_t ECF2mCompressBit(PLInt x, PLInt y, PLInt F, uint32_t Field);
bool ECF2mDecompress(int32_t YBit, PLInt x, PLInt A, PLInt B, PLInt F, uint32_t Field, PLInt y);

}  // namespace ovik
