// Field and point routines over long integers.
#include <gtest/gtest.h>

#include <chrono>

#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_field.h"
#include "crypto/pubkey/ec_point.h"
#include "support/cpu_time.h"

namespace ovik {
namespace {

// Owns one long integer for a scope, so a test that stops at a failed ASSERT or a thrown error
// still frees it. The conversion to PLInt hands out the raw pointer, so one object can serve as
// input or output. Copying is deleted because two owners would destroy the same pointer.
class L {
public:
  L() { LIntCreate(FP); }
  explicit L(ByteSpan be) {
    LIntCreate(FP);
    LIntFromBytes(FP, be.data(), be.size());
    FP->Sign = 1;
  }
  ~L() { LIntDestroy(FP); }
  L(const L&) = delete;
  operator PLInt() const { return FP; }
  PLInt operator->() const { return FP; }
  // Zero words at the top are skipped, the first printed word is unpadded and the lower ones are
  // padded to eight digits. Digits {5, 1} gives 100000005; without the padding it would read 15.
  // With no non-zero word the result is 0.
  std::string Hex() const {
    int n = FP->Length;
    while (n > 0 && FP->Digits[n - 1] == 0) --n;
    std::string s;
    char buf[9];
    for (int i = n - 1; i >= 0; --i) {
      std::snprintf(buf, sizeof buf, i == n - 1 ? "%x" : "%08x", FP->Digits[i]);
      s += buf;
    }
    return s.empty() ? "0" : s;
  }

private:
  PLInt FP = nullptr;
};

// Loads a curve's parameters as long integers. d must stay declared before p to gy, because
// members are initialised in declaration order and those read from d.
struct CurveL {
  TElECDomainParameters d;
  L p, a, b, n, gx, gy;
  uint32_t fid;
  explicit CurveL(uint32_t id)
      : d([&] {
          TElECDomainParameters t;
          t.SetCurve(id);
          return t;
        }()),
        p(d.GetP()), a(d.GetA()), b(d.GetB()), n(d.GetN()), gx(d.GetX()), gy(d.GetY()), fid(d.GetField()) {
    for (PLInt v : {PLInt(a), PLInt(b), PLInt(gx), PLInt(gy)}) {
      if (d.GetFieldType() == SB_EC_FLD_TYPE_FP)
        FpReduce(v, p, 0x6100, v);
      else
        F2mReduce(v, p, 0x6100, v);
    }
  }
};

TEST(ECField, PrimeFieldBasics) {
  CurveL c(0x620D);
  L one, pm1, r, zero;
  FpOne(one, c.p);
  FpZero(zero, c.p);
  // 0 - 1 has to wrap to p - 1, still eight words long; adding 1 back must then give 0 and not p.
  FpSub(zero, one, c.p, pm1);
  EXPECT_EQ(pm1->Length, 8);
  FpAdd(pm1, one, c.p, r);
  EXPECT_TRUE(FpIsZero(r, c.p));
  // A product that is an exact multiple of p reduces to 0 through the named field.
  L prod;
  LIntMult(c.p, c.gx, prod);
  FpReduce(prod, c.p, 0x6103, r);
  EXPECT_TRUE(FpIsZero(r, c.p));
  // x * x^-1 = 1, a / a = 1, halving undoes doubling.
  L inv, t;
  FpInv(c.gx, c.p, inv);
  FpMul(inv, c.gx, c.p, c.fid, t);
  EXPECT_TRUE(FpIsOne(t, c.p));
  FpDiv(c.gy, c.gy, c.p, t);
  EXPECT_TRUE(FpIsOne(t, c.p));
  // Doubling can wrap past p and leave an odd value, which a plain shift could not halve. With p =
  // 7 and y = 5, 2y becomes 3, and (3 + 7) / 2 gives 5 again.
  FpAdd(c.gy, c.gy, c.p, t);
  FpHalve(t, c.p, t);
  EXPECT_EQ(FpCompare(t, c.gy, c.p), 0);
  FpExp(c.gx, c.p, c.p, t);  // Fermat: x^p = x
  EXPECT_EQ(FpCompare(t, c.gx, c.p), 0);
  EXPECT_THROW(FpInv(zero, c.p, t), EElECError);
  EXPECT_THROW(FpDiv(one, zero, c.p, t), EElECError);
}

TEST(ECField, SquareRootsOnEveryKindOfPrime) {
  // P-256: p = 3 mod 4; Wei25519: p = 5 mod 8; P-224: p = 1 mod 8.
  for (uint32_t id : {0x620Du, 0x624Fu, 0x620Bu}) {
    CurveL c(id);
    L y2, r, t, zero;
    // y2 is a square by construction, so a root must exist. It may be y or p - y, which is why the
    // root is squared and compared with y2 and not directly with y.
    FpSqr(c.gy, c.p, c.fid, y2);
    ASSERT_TRUE(FpSqrt(y2, c.p, c.fid, r)) << std::hex << id;
    FpSqr(r, c.p, c.fid, t);
    EXPECT_EQ(FpCompare(t, y2, c.p), 0);
    FpZero(zero, c.p);
    ASSERT_TRUE(FpSqrt(zero, c.p, c.fid, r));
    EXPECT_TRUE(FpIsZero(r, c.p));
    // -y^2 is a non-residue when -1 is one (p = 3 mod 4); otherwise use a
    // known non-residue search: some small value fails.
    bool someFalse = false;
    for (uint32_t v = 2; v < 40 && !someFalse; ++v) {
      L s;
      FpSmall(s, c.p, v);
      someFalse = !FpSqrt(s, c.p, c.fid, r);
      if (!someFalse) {
        FpSqr(r, c.p, c.fid, t);
        EXPECT_EQ(FpCompare(t, s, c.p), 0);
      }
    }
    EXPECT_TRUE(someFalse);
  }
}

TEST(ECField, CompositeModulusRaisesInsteadOfLooping) {
  // 15 = 3 * 5: 3 has no inverse; a root search over p = 1 mod 8 gives up.
  const uint8_t fifteen = 15;
  L p(ByteSpan(&fifteen, 1)), a, r;
  FpSmall(a, p, 3);
  EXPECT_THROW(FpInv(a, p, r), EElECError);
  const ByteArray comp = HexToBinary("c8c34a57b94d50c2f9ffee5452e68a647937dcdbceab7fd5fde9f31420d49b51");
  L q(comp), v;
  FpSmall(v, q, 7);
  // Processor time is measured so that a busy machine does not break the limit. The call may
  // return either answer or raise EElECError; what matters is that it ends.
  const double start = ovik_test::ThreadCpuSeconds();
  try {
    FpSqrt(v, q, 0x6100, r);
  } catch (const EElECError&) {
  }
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 10.0) << "processor seconds";
}

TEST(ECField, BinaryFieldBasics) {
  CurveL c(0x6214);
  int32_t M, K1, K2, K3, K4;
  PolynomialToExponents(c.p, M, K1, K2, K3, K4);
  // The middle exponents come back in ascending order, unused ones as 0, and the constant term is
  // implied: this is x^163 + x^7 + x^6 + x^3 + 1. The trinomial further down fills only K1.
  EXPECT_EQ(std::vector<int32_t>({M, K1, K2, K3, K4}), std::vector<int32_t>({163, 3, 6, 7, 0}));
  L f2;
  ExponentsToPolynomial(M, K1, K2, K3, K4, f2);
  EXPECT_EQ(f2.Hex(), c.p.Hex());
  ExponentsToPolynomial(233, 74, 0, 0, 0, f2);
  PolynomialToExponents(f2, M, K1, K2, K3, K4);
  EXPECT_EQ(std::vector<int32_t>({M, K1, K2, K3, K4}), std::vector<int32_t>({233, 74, 0, 0, 0}));

  L inv, t, one, e1, zero;
  F2mInv(c.gx, c.p, inv);
  F2mMul(inv, c.gx, c.p, c.fid, t);
  EXPECT_TRUE(F2mIsOne(t, c.p));
  F2mOne(one, c.p);
  LIntFromHex(e1, "1");
  F2mExp(c.gy, e1, c.p, c.fid, t);
  EXPECT_EQ(F2mCompare(t, c.gy, c.p), 0);
  // x^162 squared reduces through the polynomial: compare with x^324 mod f by multiplication.
  L x162, sq, mul;
  F2mZero(x162, c.p);
  // 162 / 32 = 5 and 162 % 32 = 2, so this sets bit 2 of word 5. It is the highest power below the
  // degree 163. F2mZero has to run first so that the other words are clear.
  x162->Digits[162 / 32] = 1u << (162 % 32);
  F2mSqr(x162, c.p, c.fid, sq);
  F2mMul(x162, x162, c.p, 0x6100, mul);
  EXPECT_EQ(F2mCompare(sq, mul, c.p), 0);
  F2mZero(zero, c.p);
  EXPECT_THROW(F2mInv(zero, c.p, t), EElECError);

  // z^2 + z = beta: beta = 0 gives 0; a beta with trace 1 has no solution.
  EXPECT_TRUE(F2mSolveQuadratic(zero, c.p, c.fid, t));
  EXPECT_TRUE(F2mIsZero(t, c.p));
  int noSolution = 0, solved = 0;
  for (uint32_t v = 1; v < 12; ++v) {
    L beta, z, chk;
    F2mZero(beta, c.p);
    beta->Digits[0] = v;
    // Roots come in pairs, z and z + 1, so the answer is checked by putting it back into z^2 + z.
    // Beta = 1 has no solution here, because the trace of 1 is the degree mod 2 and 163 is odd.
    if (F2mSolveQuadratic(beta, c.p, c.fid, z)) {
      F2mSqr(z, c.p, c.fid, chk);
      F2mAdd(chk, z, c.p, chk);
      EXPECT_EQ(F2mCompare(chk, beta, c.p), 0);
      ++solved;
    } else {
      ++noSolution;
    }
  }
  EXPECT_GT(noSolution, 0);
  EXPECT_GT(solved, 0);
  // An even degree (c2pnb176w1): the randomised method finds the solutions.
  CurveL e(0x622A);
  L beta, z, chk;
  F2mSqr(e.gx, e.p, e.fid, z);
  F2mAdd(z, e.gx, e.p, beta);  // beta = gx^2 + gx has a solution
  ASSERT_TRUE(F2mSolveQuadratic(beta, e.p, e.fid, z));
  F2mSqr(z, e.p, e.fid, chk);
  F2mAdd(chk, z, e.p, chk);
  EXPECT_EQ(F2mCompare(chk, beta, e.p), 0);
  F2mZero(beta, e.p);
  EXPECT_TRUE(F2mSolveQuadratic(beta, e.p, e.fid, z));
}

// Compares two affine points. An x of Length 0 stands for infinity, and y is then not looked at.
// Copies are normalized so that the callers' numbers keep their form. A failed ASSERT leaves only
// this helper; the calling test goes on.
void ExpectSame(PLInt x1, PLInt y1, PLInt x2, PLInt y2) {
  ASSERT_EQ(x1->Length == 0, x2->Length == 0);
  if (x1->Length == 0) return;
  auto hex = [](PLInt a) { return LIntToHex(a); };
  L a, b;
  LIntCopy(a, x1);
  LIntCopy(b, x2);
  LIntNormalize(a);
  LIntNormalize(b);
  EXPECT_EQ(hex(a), hex(b));
  LIntCopy(a, y1);
  LIntCopy(b, y2);
  LIntNormalize(a);
  LIntNormalize(b);
  EXPECT_EQ(hex(a), hex(b));
}

TEST(ECPoint, PrimeCurveMultiplesAgree) {
  for (uint32_t id : {0x620Du, 0x620Cu, 0x6247u}) {  // a = -3, a = 0, generic a
    SCOPED_TRACE(id);
    CurveL c(id);
    L k, x2, y2, x3, y3, dx, dy, ax, ay, X, Y, Z, one;
    LIntFromHex(k, "2");
    ECFpScalarMult(c.gx, c.gy, c.a, k, c.p, c.fid, x2, y2);
    ECFpDoubleAffine(c.gx, c.gy, c.a, c.p, c.fid, dx, dy);
    ExpectSame(x2, y2, dx, dy);
    LIntFromHex(k, "3");
    ECFpScalarMult(c.gx, c.gy, c.a, k, c.p, c.fid, x3, y3);
    ECFpAddAffine(c.gx, c.gy, dx, dy, c.a, c.p, c.fid, ax, ay);
    ExpectSame(x3, y3, ax, ay);
    // Jacobian: P + P by mixed addition equals the doubling; then + P = 3P.
    FpOne(one, c.p);
    // Both inputs are the same point, so the differences the addition formula divides by are zero;
    // the routine has to notice this and double. The next call also writes its result over its own
    // inputs X, Y and Z.
    ECFpAddMixed(c.gx, c.gy, one, c.gx, c.gy, c.a, c.p, c.fid, X, Y, Z);
    ECFpAddMixed(X, Y, Z, c.gx, c.gy, c.a, c.p, c.fid, X, Y, Z);
    ECFpToAffine(X, Y, Z, c.p, c.fid, ax, ay);
    ExpectSame(x3, y3, ax, ay);
    ECFpDoubleJacobian(c.gx, c.gy, one, c.a, c.p, c.fid, X, Y, Z);
    ECFpToAffine(X, Y, Z, c.p, c.fid, ax, ay);
    ExpectSame(x2, y2, ax, ay);
    // 0 and N give infinity; P + (-P) too.
    LIntFromHex(k, "0");
    ECFpScalarMult(c.gx, c.gy, c.a, k, c.p, c.fid, ax, ay);
    EXPECT_EQ(ax->Length, 0);
    ECFpScalarMult(c.gx, c.gy, c.a, c.n, c.p, c.fid, ax, ay);
    EXPECT_EQ(ax->Length, 0);
    L ny, zero;
    FpZero(zero, c.p);
    FpSub(zero, c.gy, c.p, ny);
    ECFpAddAffine(c.gx, c.gy, c.gx, ny, c.a, c.p, c.fid, ax, ay);
    EXPECT_EQ(ax->Length, 0);
    L inf, infy;
    inf->Length = 0;
    ECFpAddAffine(c.gx, c.gy, inf, infy, c.a, c.p, c.fid, ax, ay);
    ExpectSame(ax, ay, c.gx, c.gy);
    EXPECT_TRUE(ECFpIsOnCurve(x3, y3, c.a, c.b, c.p, c.fid));
    L y;
    // p is odd, so exactly one of y and p - y is odd, and the parity of gy selects the right root.
    ASSERT_TRUE(ECFpDecompress(ECParity(c.gy), c.gx, c.a, c.b, c.p, c.fid, y));
    EXPECT_EQ(FpCompare(y, c.gy, c.p), 0);
    // An off-curve point never meets a secret scalar through the checked form.
    L bad;
    FpAdd(c.gy, one, c.p, bad);
    // k still holds 0 from above, so the error has to come from the check of the point, even
    // though a zero multiple would be infinity for any valid point.
    EXPECT_THROW(ECFpScalarMultChecked(c.gx, bad, c.a, c.b, k, c.p, c.fid, ax, ay), EElECError);
  }
  CurveL c(0x620D);
  L x, y;
  FpSmall(x, c.p, 1);  // x = 1 has no point on P-256
  EXPECT_FALSE(ECFpDecompress(0, x, c.a, c.b, c.p, c.fid, y));
}

TEST(ECPoint, BinaryCurveMultiplesAgree) {
  for (uint32_t id : {0x621Cu, 0x6216u, 0x622Au}) {
    SCOPED_TRACE(id);
    CurveL c(id);
    L k, x2, y2, x3, y3, dx, dy, ax, ay, X, Y, Z, one;
    LIntFromHex(k, "2");
    ECF2mScalarMult(c.gx, c.gy, c.a, c.b, k, c.p, c.fid, x2, y2);
    ECF2mDoubleAffine(c.gx, c.gy, c.a, c.p, c.fid, dx, dy);
    ExpectSame(x2, y2, dx, dy);
    LIntFromHex(k, "3");
    ECF2mScalarMult(c.gx, c.gy, c.a, c.b, k, c.p, c.fid, x3, y3);
    ECF2mAddAffine(c.gx, c.gy, dx, dy, c.a, c.p, c.fid, ax, ay);
    ExpectSame(x3, y3, ax, ay);
    F2mOne(one, c.p);
    ECF2mDoubleLD(c.gx, c.gy, one, c.a, c.b, c.p, c.fid, X, Y, Z);
    ECF2mAddMixedLD(X, Y, Z, c.gx, c.gy, c.a, c.b, c.p, c.fid, X, Y, Z);
    ECF2mToAffine(X, Y, Z, c.p, c.fid, ax, ay);
    ExpectSame(x3, y3, ax, ay);
    ECF2mScalarMult(c.gx, c.gy, c.a, c.b, c.n, c.p, c.fid, ax, ay);
    EXPECT_EQ(ax->Length, 0);
    L y;
    // On a binary curve (x, y) and (x, x + y) share one x. The compress bit tells them apart, and
    // computing it takes x as well as y.
    ASSERT_TRUE(ECF2mDecompress(ECF2mCompressBit(c.gx, c.gy, c.p, c.fid), c.gx, c.a, c.b, c.p, c.fid, y));
    EXPECT_EQ(F2mCompare(y, c.gy, c.p), 0);
    // x = 0: doubling gives infinity; decompression gives sqrt(b).
    L zero, sb, chk;
    F2mZero(zero, c.p);
    // x = 0 alone must decide the result, since the slope x + y/x cannot be formed; the y passed
    // here is simply b.
    ECF2mDoubleAffine(zero, c.b, c.a, c.p, c.fid, ax, ay);
    EXPECT_EQ(ax->Length, 0);
    ASSERT_TRUE(ECF2mDecompress(0, zero, c.a, c.b, c.p, c.fid, sb));
    F2mSqr(sb, c.p, c.fid, chk);
    EXPECT_EQ(F2mCompare(chk, c.b, c.p), 0);
    L bad;
    F2mAdd(c.gy, one, c.p, bad);
    // k holds 3 here. The plain binary multiplication is itself expected to reject a point off the
    // curve, while the prime test calls the checked form for that.
    EXPECT_THROW(ECF2mScalarMult(c.gx, bad, c.a, c.b, k, c.p, c.fid, ax, ay), EElECError);
  }
}

TEST(ECPoint, ScalarsOfAnyLength) {
  // K = N 2^400 + 3, wider than any field: K G = 3 G on prime and binary
  // curves alike.
  for (uint32_t id : {0x620Du, 0x620Fu, 0x621Cu}) {
    SCOPED_TRACE(id);
    CurveL c(id);
    const bool binary = c.d.GetFieldType() == SB_EC_FLD_TYPE_F2MP;
    L big, three, bx, by, tx, ty;
    // Each hex digit is 4 bits, so appending 99 zeros and a 3 moves N up by 400 bits and adds 3. N
    // G is infinity, which leaves 3 G.
    LIntFromHex(big, LIntToHex(c.n) + std::string(99, '0') + "3");
    LIntFromHex(three, "3");
    ASSERT_GT(LIntBitCount(big), 576);
    if (binary) {
      ECF2mScalarMult(c.gx, c.gy, c.a, c.b, big, c.p, c.fid, bx, by);
      ECF2mScalarMult(c.gx, c.gy, c.a, c.b, three, c.p, c.fid, tx, ty);
    } else {
      ECFpScalarMult(c.gx, c.gy, c.a, big, c.p, c.fid, bx, by);
      ECFpScalarMultChecked(c.gx, c.gy, c.a, c.b, big, c.p, c.fid, tx, ty);
      ExpectSame(bx, by, tx, ty);
      ECFpScalarMult(c.gx, c.gy, c.a, three, c.p, c.fid, tx, ty);
    }
    ExpectSame(bx, by, tx, ty);
  }
}

}  // namespace
}  // namespace ovik
