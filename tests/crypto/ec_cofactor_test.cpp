// Points outside the prime-order subgroup on prime curves with a cofactor:
// the scalar multiplication must give their true multiples, and the key
// check must refuse them.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../support/run_tool.h"
#include "crypto/ec_der.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ecdsa.h"
#include "crypto/pubkey/ec_field.h"
#include "crypto/pubkey/ec_point.h"
#include "curve_vectors.h"

namespace ovik {
namespace ec_cofactor_test {
namespace {

class L {
public:
  L() { LIntCreate(FP); }
  explicit L(const std::string& hex) {
    LIntCreate(FP);
    LIntFromHex(FP, hex);
  }
  ~L() { LIntDestroy(FP); }
  L(const L&) = delete;
  operator PLInt() const { return FP; }
  PLInt operator->() const { return FP; }

private:
  PLInt FP = nullptr;
};

std::string Norm(PLInt v) {
  L t;
  LIntCopy(t, v);
  LIntNormalize(t);
  return LIntToHex(t);
}

ByteArray Fixed(const std::string& hex, size_t len) {
  ByteArray v = HexToBinary(std::string(hex.size() % 2, '0') + hex);
  v.insert(v.begin(), len - v.size(), 0);
  return v;
}

struct CofactorCurve {
  const char* name;
  uint32_t id;
};

constexpr CofactorCurve kCurves[] = {{"secp112r2", 0x6202}, {"secp128r2", 0x6204}, {"Wei25519", 0x624F}};

// The key check refuses T; k T for k = 1 .. 2 o + 1 (17 for the large-order
// point) by the scalar multiplications agrees with repeated affine additions.
void CheckPoint(const TElECDomainParameters& d, PLInt p, PLInt a, PLInt b, const test::VectorRecord& rec) {
  const std::string& ord = rec.at("Order");
  const size_t len = d.GetFieldBytes();
  const ByteArray qx = Fixed(rec.at("X"), len), qy = Fixed(rec.at("Y"), len);
  EXPECT_FALSE(ValidateECKey(d, nullptr, 0, qx.data(), qx.size(), qy.data(), qy.size()));
  L x(rec.at("X")), y(rec.at("Y"));
  for (PLInt v : {PLInt(x), PLInt(y)}) FpReduce(v, p, 0x6100, v);
  ASSERT_TRUE(ECFpIsOnCurve(x, y, a, b, p, d.GetField()));
  const int o = ord == "large" ? 8 : std::stoi(ord);
  L ex, ey;
  ex->Length = 0;
  for (int k = 1; k <= 2 * o + 1; ++k) {
    ECFpAddAffine(ex, ey, x, y, a, p, d.GetField(), ex, ey);
    L kk(std::to_string(k / 16) + "0123456789abcdef"[k % 16]), rx, ry, cx, cy;
    ECFpScalarMult(x, y, a, kk, p, d.GetField(), rx, ry);
    ECFpScalarMultChecked(x, y, a, b, kk, p, d.GetField(), cx, cy);
    ASSERT_EQ(rx->Length == 0, ex->Length == 0) << "k = " << k;
    ASSERT_EQ(cx->Length == 0, ex->Length == 0) << "k = " << k;
    if (ex->Length == 0) {
      EXPECT_EQ(k % o, 0) << "k = " << k;
      EXPECT_NE(ord, "large");
      continue;
    }
    EXPECT_EQ(Norm(rx), Norm(ex)) << "k = " << k;
    EXPECT_EQ(Norm(ry), Norm(ey)) << "k = " << k;
    EXPECT_EQ(Norm(cx), Norm(ex)) << "k = " << k;
    EXPECT_EQ(Norm(cy), Norm(ey)) << "k = " << k;
  }
  // A scalar wider than the field that is 1 modulo the point's order: 2^604 + 1
  // for the small orders, 8 N 2^400 + 1 for the large-order point. Reducing
  // it by N would be wrong here.
  std::string khex = "1" + std::string(150, '0') + "1";
  if (ord == "large") {
    L n(BinaryToHexLower(d.GetN())), eight("8"), n8;
    LIntMult(n, eight, n8);
    khex = LIntToHex(n8) + std::string(99, '0') + "1";
  }
  L kk(khex), rx, ry;
  ECFpScalarMult(x, y, a, kk, p, d.GetField(), rx, ry);
  ASSERT_NE(rx->Length, 0);
  EXPECT_EQ(Norm(rx), Norm(x));
  EXPECT_EQ(Norm(ry), Norm(y));
}

TEST(ECCofactor, SmallOrderPointsMultiplyAndAreRefused) {
  for (const CofactorCurve& cc : kCurves) {
    TElECDomainParameters d;
    d.SetCurve(cc.id);
    L p(BinaryToHexLower(d.GetP())), a(BinaryToHexLower(d.GetA())), b(BinaryToHexLower(d.GetB()));
    for (PLInt v : {PLInt(a), PLInt(b)}) FpReduce(v, p, 0x6100, v);
    const auto points = test::LoadVectors("ec_small_order.txt", cc.name);
    ASSERT_GE(points.size(), 3u) << cc.name;
    for (const auto& rec : points) {
      SCOPED_TRACE(std::string(cc.name) + " order " + rec.at("Order") + " x " + rec.at("X"));
      CheckPoint(d, p, a, b, rec);
    }
    // The base point itself still passes.
    EXPECT_TRUE(ValidateECKey(d, nullptr, 0, d.GetX().data(), d.GetX().size(), d.GetY().data(), d.GetY().size()))
        << cc.name;
  }
}

// A public point T of small order with a signature made for it: r = x(k G)
// mod n and s = e / k, with k chosen so that u2 = r / s is a multiple of
// T's order. Then u1 G + u2 T = k G, and only the order check of the key
// refuses it, in the routine and through the probe.
TEST(ECCofactor, SmallOrderKeysDoNotVerify) {
  const bool probe = access(OVIK_PROBE_PATH, X_OK) == 0;
  const ByteArray hash = HexToBinary("9f86d081884c7d659a2feaa0c55ad015");
  for (const CofactorCurve& cc : kCurves) {
    TElECDomainParameters d;
    d.SetCurve(cc.id);
    TElECCurveContext ctx(false, d.GetP(), d.GetA(), d.GetB());
    TElECScalarField n(d.GetN());
    const ByteArray e = n.Reduce(hash);
    const size_t len = d.GetFieldBytes();
    for (const auto& rec : test::LoadVectors("ec_small_order.txt", cc.name)) {
      if (rec.at("Order") == "large") continue;
      const int o = std::stoi(rec.at("Order"));
      SCOPED_TRACE(std::string(cc.name) + " order " + rec.at("Order") + " x " + rec.at("X"));
      const ByteArray qx = Fixed(rec.at("X"), len), qy = Fixed(rec.at("Y"), len);
      ByteArray r, s;
      for (uint8_t k = 1;; ++k) {
        ASSERT_LT(k, 200);
        const ByteArray kk{k};
        ByteArray rx, ry;
        ASSERT_TRUE(ctx.BaseMult(d.GetX(), d.GetY(), kk, 8, rx, ry));
        r = n.Reduce(rx);
        s = n.Mul(e, n.Inverse(n.Reduce(kk)));
        const ByteArray u2 = n.Mul(r, n.Inverse(s));
        if (!n.IsZero(r) && u2.back() % o == 0) break;
      }
      // The forged pair does satisfy the equation with T.
      ByteArray vx, vy;
      ASSERT_TRUE(ctx.DoubleMult(d.GetX(), d.GetY(), n.Mul(e, n.Inverse(s)), qx, qy, n.Mul(r, n.Inverse(s)),
                                 n.Bits(), vx, vy));
      ASSERT_EQ(n.Reduce(vx), r);
      EXPECT_FALSE(VerifyECDSA(hash, qx, qy, r, s, d.GetA(), d.GetB(), d.GetX(), d.GetY(), d.GetN(), d.GetP(),
                               d.GetFieldType(), d.GetField(), 0));
      if (!probe) continue;
      const std::string q = "04" + BinaryToHexLower(qx) + BinaryToHexLower(qy);
      EXPECT_EQ(test::RunTool(std::string(OVIK_PROBE_PATH) + " ec verify " + cc.name + " " + q + " " +
                              BinaryToHexLower(hash) + " " + BinaryToHexLower(test::EncodeSignatureDer(r, s))),
                "invalid\n");
    }
  }
}

TEST(ECCofactor, FullTwoTorsion) {
  // y^2 = x^3 - x over the P-256 prime: (0, 0), (1, 0) and (-1, 0) have
  // order 2; their sums are each other.
  TElECDomainParameters d;
  d.SetCurve(0x620D);
  L p(BinaryToHexLower(d.GetP())), one("1"), zero("0"), a, b, x, y, rx, ry;
  FpZero(b, p);
  FpZero(y, p);
  FpOne(x, p);
  FpSub(b, x, p, a);  // a = -1
  for (const char* hx : {"0", "1", "-1"}) {
    SCOPED_TRACE(hx);
    if (hx[0] == '-')
      FpSub(b, one, p, x);
    else
      LIntFromHex(x, hx), FpReduce(x, p, 0x6100, x);
    for (const char* k : {"1", "3", "101"}) {
      L kk(k);
      ECFpScalarMultChecked(x, y, a, b, kk, p, 0x6100, rx, ry);
      ASSERT_NE(rx->Length, 0) << k;
      EXPECT_EQ(Norm(rx), Norm(x)) << k;
      EXPECT_TRUE(FpIsZero(ry, p)) << k;
    }
    L two("2");
    ECFpScalarMultChecked(x, y, a, b, two, p, 0x6100, rx, ry);
    EXPECT_EQ(rx->Length, 0);
  }
}

}  // namespace
}  // namespace ec_cofactor_test
}  // namespace ovik
