// The P-256 field kernels against long-integer arithmetic, and the P-256
// curve on each kernel build against an independent affine implementation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "../support/run_tool.h"
#include "crypto/math/mpn.h"
#include "crypto/pubkey/ec_curve_table.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ec_p256_field.h"
#include "crypto/pubkey/ecdsa.h"
#include "rtl/cpu.h"

namespace ovik {
namespace {

using Elem = std::array<uint64_t, 4>;

struct Kernels {
  const char* name;
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*) noexcept;
  void (*sqr)(uint64_t*, const uint64_t*) noexcept;
  void (*inv)(uint64_t*, const uint64_t*) noexcept;
  // Only the assembly build has its own addition and subtraction.
  void (*add)(uint64_t*, const uint64_t*, const uint64_t*) noexcept = nullptr;
  void (*sub)(uint64_t*, const uint64_t*, const uint64_t*) noexcept = nullptr;
};

std::vector<Kernels> AvailableKernels() {
  std::vector<Kernels> k{{"portable", P256MulPortable, P256SqrPortable, P256InvPortable}};
  const uint32_t need = (1u << cfBMI2) | (1u << cfADX);
  if ((CpuDetectedFeatures() & need) == need) k.push_back({"mulx", P256MulFast, P256SqrFast, P256InvFast, P256AddFast, P256SubFast});
  return k;
}

// v mod p for a value of n limbs.
Elem ModP(const uint64_t* v, size_t n) {
  Elem r{};
  mpn::DivRem(nullptr, r.data(), v, n, kP256Prime, 4);
  return r;
}

// The Montgomery product r of a and b is right when r < p and r 2^256 = a b (mod p).
Elem Reference(const Elem& a, const Elem& b) {
  uint64_t prod[8];
  mpn::Mul(prod, a.data(), 4, b.data(), 4);
  return ModP(prod, 8);
}
Elem TimesR(const Elem& r) {
  uint64_t v[8] = {0, 0, 0, 0, r[0], r[1], r[2], r[3]};
  return ModP(v, 8);
}

bool BelowP(const Elem& v) { return mpn::CmpN(v.data(), kP256Prime, 4) < 0; }

Elem SumModP(const Elem& a, const Elem& b) {
  uint64_t v[5];
  v[4] = mpn::AddN(v, a.data(), b.data(), 4);
  return ModP(v, 5);
}
// a - b as a + (p - b)
Elem DiffModP(const Elem& a, const Elem& b) {
  Elem nb;
  mpn::SubN(nb.data(), kP256Prime, b.data(), 4);
  return SumModP(a, nb);
}

// Edge values (0, 1, p - 1, p - 2, values with long runs of ones or zeros
// in the limbs the reduction touches) first, then random ones.
constexpr size_t kEdgeInputs = 17;
std::vector<Elem> Inputs() {
  const Elem p = {kP256Prime[0], kP256Prime[1], kP256Prime[2], kP256Prime[3]};
  std::vector<Elem> v = {
      {0, 0, 0, 0},
      {1, 0, 0, 0},
      {2, 0, 0, 0},
      {p[0] - 1, p[1], p[2], p[3]},
      {p[0] - 2, p[1], p[2], p[3]},
      {p[0], p[1] - 1, p[2], p[3]},
      {0, 0, 0, p[3] - 1},
      {~0ull, ~0ull, ~0ull, p[3] - 1},
      {0, 0, 0, 0x8000000000000000ull},
      {1, 0xFFFFFFFF00000000ull, ~0ull, 0xFFFFFFFEull},  // 2^256 mod p
      {~0ull, 0, 0, 0},
      {0, ~0ull, 0, 0},
      {0, 0, ~0ull, 0},
      {0xFFFFFFFF00000000ull, 0xFFFFFFFFull, ~0ull, 0xFFFFFFFEFFFFFFFFull},
      {~0ull, ~0ull, ~0ull, 0},
      {0, 0xFFFFFFFFull, 0, 0},
      {0, ~0ull, ~0ull, 0xFFFFFFFEFFFFFFFFull},
  };
  EXPECT_EQ(v.size(), kEdgeInputs);
  std::mt19937_64 rng(256);
  while (v.size() < 200) {
    Elem e = {rng(), rng(), rng(), rng()};
    if (v.size() % 3 == 0) e[rng() % 4] = rng() % 2 ? ~0ull : 0;  // runs of ones and zeros
    if (BelowP(e)) v.push_back(e);
  }
  return v;
}

TEST(P256Field, KernelsMatchLongIntegers) {
  const std::vector<Elem> in = Inputs();
  const Elem oneMont = {1, 0xFFFFFFFF00000000ull, ~0ull, 0xFFFFFFFEull};
  for (const Kernels& k : AvailableKernels()) {
    SCOPED_TRACE(k.name);
    for (size_t i = 0; i < in.size(); ++i) {
      const Elem& a = in[i];
      for (size_t j = 0; j < in.size(); j += (i < kEdgeInputs ? 1 : 7)) {
        const Elem& b = in[j];
        Elem r;
        k.mul(r.data(), a.data(), b.data());
        ASSERT_TRUE(BelowP(r)) << i << " " << j;
        ASSERT_EQ(TimesR(r), Reference(a, b)) << i << " " << j;
        if (!k.add) continue;
        Elem sum, diff, inA = a, inB = b;
        k.add(sum.data(), a.data(), b.data());
        ASSERT_EQ(sum, SumModP(a, b)) << i << " " << j;
        k.sub(diff.data(), a.data(), b.data());
        ASSERT_EQ(diff, DiffModP(a, b)) << i << " " << j;
        k.add(inA.data(), inA.data(), b.data());
        k.sub(inB.data(), a.data(), inB.data());
        ASSERT_EQ(inA, sum) << i << " " << j;
        ASSERT_EQ(inB, diff) << i << " " << j;
      }
      Elem s, m, alias = a;
      k.sqr(s.data(), a.data());
      k.mul(m.data(), a.data(), a.data());
      ASSERT_EQ(s, m) << i;
      k.sqr(alias.data(), alias.data());
      ASSERT_EQ(alias, m) << i;
      Elem inv, check;
      k.inv(inv.data(), a.data());
      ASSERT_TRUE(BelowP(inv)) << i;
      k.mul(check.data(), inv.data(), a.data());
      if (i == 0)
        EXPECT_EQ(inv, Elem{}) << "zero has no inverse and gives zero";
      else
        ASSERT_EQ(check, oneMont) << i;  // a a^-1 = 1, that is R in Montgomery form
    }
  }
}

// The inverse by division steps (plain values) against the exponentiation
// chain (Montgomery values: for an input y it gives y^-1 R^2, which two
// products by a plain 1 bring to y^-1), on the edge values and random ones.
TEST(P256Field, DivstepInverseMatchesChain) {
  const std::vector<Elem> in = Inputs();
  const Elem one = {1, 0, 0, 0};
  for (size_t i = 0; i < in.size(); ++i) {
    Elem got, want;
    P256InvPlain(got.data(), in[i].data());
    P256InvPortable(want.data(), in[i].data());
    P256MulPortable(want.data(), want.data(), one.data());
    P256MulPortable(want.data(), want.data(), one.data());
    ASSERT_EQ(got, want) << i;
  }
}

// Affine P-256 in Python integers. Input: q, then pairs k u. Output: Q = q G,
// then k G, k Q and k G + u Q for each pair.
const char* kPython = R"PY(
import sys
p = 2**256 - 2**224 + 2**192 + 2**96 - 1
G = (0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
     0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5)
def add(P, Q):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q: l = 3 * (P[0] * P[0] - 1) * pow(2 * P[1], -1, p) % p
    else: l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
def mul(k, P):
    R = None
    for b in bin(k)[2:]:
        R = add(R, R)
        if b == '1': R = add(R, P)
    return R
def show(P):
    print('inf' if P is None else '%064x %064x' % P)
v = [int(h, 16) for h in sys.stdin.read().split()]
Q = mul(v[0], G)
show(Q)
for k, u in zip(v[1::2], v[2::2]):
    show(mul(k, G)); show(mul(k, Q)); show(add(mul(k, G), mul(u, Q)))
)PY";

std::string Hex(ByteSpan v) { return BinaryToHexLower(v); }

TEST(P256Field, CurveMatchesAffineArithmeticOnEveryKernel) {
  TElECDomainParameters dom;
  dom.SetCurve(GetCurveByName("prime256v1"));
  const ByteArray n = dom.GetN();
  const TElECScalarField f(n);
  ByteArray nMinus1 = n, nMinus2 = n;
  nMinus1.back() -= 1;  // the low byte of n is 0x51
  nMinus2.back() -= 2;
  const ByteArray q = HexToBinary("1d2a6f3e");
  std::vector<ByteArray> ks = {HexToBinary("01"),
                               HexToBinary("02"),
                               HexToBinary("03"),
                               nMinus1,
                               nMinus2,
                               ByteArray(32, 0xFF),  // above n: runs over all 256 bits
                               HexToBinary("8000000000000000000000000000000000000000000000000000000000000000")};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 6; ++i) {
    ByteArray k(32);
    for (auto& c : k) c = uint8_t(rng());
    ks.push_back(k);
  }
  std::vector<std::pair<ByteArray, ByteArray>> pairs;
  for (size_t i = 0; i < ks.size(); ++i) pairs.push_back({ks[i], ks[(i + 1) % ks.size()]});
  pairs.push_back({f.Mul(nMinus1, q), HexToBinary("01")});  // (n - q) G + Q is infinity
  pairs.push_back({q, HexToBinary("01")});                  // q G + Q doubles Q

  std::string input = Hex(q);
  for (const auto& [k, u] : pairs) input += " " + Hex(k) + " " + Hex(u);
  const std::string script = "/tmp/ovik-p256-oracle-" + std::to_string(getpid()) + ".py";
  std::ofstream(script) << kPython;
  std::istringstream expected(ovik::test::RunTool("echo '" + input + "' | /usr/bin/python3 " + script));
  std::remove(script.c_str());
  std::vector<std::string> want;
  for (std::string line; std::getline(expected, line);) want.push_back(line);
  ASSERT_EQ(want.size(), 1 + 3 * pairs.size());
  const ByteArray qx = HexToBinary(want[0].substr(0, 64)), qy = HexToBinary(want[0].substr(65));

  auto show = [](bool ok, const ByteArray& x, const ByteArray& y) { return ok ? Hex(x) + " " + Hex(y) : "inf"; };
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : {0u, 0xFFFFFFFFu}) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    TElECCurveContext ctx(false, dom.GetP(), dom.GetA(), dom.GetB());
    ByteArray x, y;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto& [k, u] = pairs[i];
      SCOPED_TRACE(Hex(k));
      EXPECT_EQ(show(ctx.BaseMult(dom.GetX(), dom.GetY(), k, 256, x, y), x, y), want[1 + 3 * i]);
      EXPECT_EQ(show(ctx.ScalarMult(qx, qy, k, 256, x, y), x, y), want[2 + 3 * i]);
      if (f.Less(k) && f.Less(u)) {
        EXPECT_EQ(show(ctx.DoubleMult(dom.GetX(), dom.GetY(), k, qx, qy, u, 256, x, y), x, y), want[3 + 3 * i]);
      }
    }
    // Signatures made on this kernel verify on it and against the key's
    // public point.
    ByteArray hash(32, 0x5A), r(32), s(32);
    size_t rs = 32, ss = 32;
    ASSERT_TRUE(SignECDSA(hash, q, dom.GetA(), dom.GetB(), dom.GetX(), dom.GetY(), n, dom.GetP(),
                          dom.GetFieldType(), dom.GetField(), 0, r.data(), rs, s.data(), ss));
    r.resize(rs);
    s.resize(ss);
    EXPECT_TRUE(VerifyECDSA(hash, qx, qy, r, s, dom.GetA(), dom.GetB(), dom.GetX(), dom.GetY(), n, dom.GetP(),
                            dom.GetFieldType(), dom.GetField(), 0));
  }
  SetCpuFeatureMask(saved);
}

}  // namespace
}  // namespace ovik
