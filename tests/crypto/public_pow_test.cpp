// Powers modulo a public odd modulus on every route (the IFMA kernel, the
// 64-bit Montgomery code with and without MULX/ADX) against square and
// multiply with long division.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/math/mpn.h"
#include "crypto/math/pow_public.h"
#include "rtl/cpu.h"
#include "tests/crypto/bigint_support.h"

namespace ovik {
namespace {

using mpn::limb;
using Limbs = std::vector<limb>;
using Digits = std::vector<uint32_t>;

Limbs MulMod(const Limbs& a, const Limbs& b, const Limbs& m) {
  const size_t n = m.size();
  Limbs p(2 * n), r(n);
  mpn::Mul(p.data(), a.data(), n, b.data(), n);
  mpn::DivRem(nullptr, r.data(), p.data(), 2 * n, m.data(), n);
  return r;
}

// x^e mod m for x < m, bit by bit from the top.
Limbs Reference(const Limbs& x, const Digits& e, const Limbs& m) {
  Limbs acc(m.size(), 0);
  acc[0] = 1;
  for (size_t i = 32 * e.size(); i-- > 0;) {
    acc = MulMod(acc, acc, m);
    if ((e[i / 32] >> (i % 32)) & 1) acc = MulMod(acc, x, m);
  }
  return acc;
}

int32_t BitCount(const Digits& e) {
  for (size_t i = 32 * e.size(); i-- > 0;)
    if ((e[i / 32] >> (i % 32)) & 1) return int32_t(i + 1);
  return 0;
}

std::string Hex(const Limbs& x) {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  for (size_t i = x.size(); i-- > 0;)
    for (int sh = 60; sh >= 0; sh -= 4) s += kHex[(x[i] >> sh) & 15];
  return s;
}

std::string Hex(const Digits& e) {
  Limbs l((e.size() + 1) / 2, 0);
  for (size_t i = 0; i < e.size(); i++) l[i / 2] |= limb(e[i]) << (32 * (i % 2));
  return Hex(l);
}

// Odd moduli of exactly bits bits: random, all ones, 2^(bits-1) + 1.
Limbs Modulus(std::mt19937_64& rng, size_t bits, int shape) {
  const size_t n = (bits + 63) / 64;
  Limbs m(n);
  for (auto& v : m) v = shape == 1 ? ~limb(0) : shape == 2 ? 0 : rng();
  if (bits % 64) m[n - 1] &= (limb(1) << (bits % 64)) - 1;
  m[n - 1] |= limb(1) << ((bits - 1) % 64);
  m[0] |= 1;
  return m;
}

// Bases 0, 1, 2, m - 1 and a random value below m.
std::vector<Limbs> Bases(std::mt19937_64& rng, const Limbs& m) {
  const size_t n = m.size();
  Limbs zero(n, 0), one = zero, two = zero, top = m, r(n + 1), rm(n);
  one[0] = 1;
  two[0] = 2;
  top[0] -= 1;
  for (auto& v : r) v = rng();
  mpn::DivRem(nullptr, rm.data(), r.data(), n + 1, m.data(), n);
  return {zero, one, two, top, rm};
}

// Public exponents: 1, 2, 3, 65537, 65536 and a random 80-bit one (odd).
std::vector<Digits> Exponents(std::mt19937_64& rng) {
  return {{1}, {2}, {3}, {65537}, {65536}, {uint32_t(rng()) | 1, uint32_t(rng()), 0x8000u}};
}

// At both ends of each kernel width, and sizes beyond the kernel.
const size_t kIfmaBits[] = {769, 1024, 1038, 1039, 1536, 1662, 1663, 2047, 2048, 2078};

TEST(PublicPow, IfmaRouteAgreesWithLongDivision) {
  if (!mpn::PublicModExpIfmaFits(2048)) GTEST_SKIP() << "no AVX-512 IFMA";
  std::mt19937_64 rng(65537);
  for (size_t bits : kIfmaBits) {
    for (int shape = 0; shape < 3; shape++) {
      SCOPED_TRACE(testing::Message() << bits << " bits, modulus shape " << shape);
      const Limbs m = Modulus(rng, bits, shape);
      const size_t n = m.size();
      for (const Digits& e : Exponents(rng)) {
        for (const Limbs& x : Bases(rng, m)) {
          Limbs out(n);
          ASSERT_TRUE(mpn::PublicModExpIfma(out.data(), x.data(), n, m.data(), n, e.data(), BitCount(e), nullptr,
                                            nullptr));
          EXPECT_EQ(out, Reference(x, e, m)) << "e = " << Hex(e);
        }
      }
    }
  }
}

// The same through the long-integer call, on the IFMA kernel, the 64-bit
// code and the portable code (features masked off), moduli of one to
// fifty limbs of all three shapes; a base above the modulus takes the
// general route.
TEST(PublicPow, EveryRouteAgreesWithLongDivision) {
  const uint32_t saved = GetCpuFeatureMask();
  const uint32_t masks[] = {0xFFFFFFFFu, ~(1u << cfAVX512IFMA), ~((1u << cfAVX512IFMA) | (1u << cfADX) | (1u << cfBMI2))};
  std::mt19937_64 rng(3);
  for (size_t bits : {64, 130, 1039, 2048, 2078, 2100, 3072, 3200}) {
    for (int shape = 0; shape < 3; shape++) {
      const Limbs m = Modulus(rng, bits, shape);
      const size_t n = m.size();
      std::vector<Limbs> bases = Bases(rng, m);
      Limbs above = m;
      above.push_back(1);  // m + 2^(64 n)
      for (const Digits& e : Exponents(rng)) {
        for (size_t k = 0; k <= bases.size(); k++) {
          const Limbs& x = k < bases.size() ? bases[k] : above;
          Limbs xr(n);
          Limbs wide = x;
          wide.resize(std::max(x.size(), n), 0);
          mpn::DivRem(nullptr, xr.data(), wide.data(), wide.size(), m.data(), n);
          const std::string want = test::MinimalHex(test::LInt(Hex(Reference(xr, e, m))));
          for (uint32_t mask : masks) {
            SetCpuFeatureMask(mask);
            test::LInt b(Hex(x)), ee(Hex(e)), mm(Hex(m)), r;
            LIntModPowerPublic(b, ee, mm, r);
            EXPECT_EQ(test::MinimalHex(r), want)
                << bits << " bits, shape " << shape << ", e = " << Hex(e) << ", base " << k << ", mask " << mask;
          }
        }
      }
    }
  }
  SetCpuFeatureMask(saved);
}

}  // namespace
}  // namespace ovik
