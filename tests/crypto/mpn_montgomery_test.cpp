// Montgomery products on 64-bit limbs, on every CPU path, against a product
// reduced by long division: r x R = a x b (mod m) with r < m.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/math/fixed_width.h"
#include "crypto/math/lint.h"
#include "crypto/math/mont_ifma.h"
#include "crypto/math/mpn.h"
#include "rtl/cpu.h"

namespace ovik {
namespace {

using mpn::limb;
using Limbs = std::vector<limb>;

// Runs body once with every feature the CPU has and once on the portable
// code, then restores the mask.
template <class F>
void OnEveryPath(F body) {
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : {0xFFFFFFFFu, ~((1u << cfADX) | (1u << cfBMI2))}) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask == 0xFFFFFFFFu ? "all features" : "portable");
    body();
  }
  SetCpuFeatureMask(saved);
}

// x mod m for any length of x.
Limbs Mod(const Limbs& x, const Limbs& m) {
  Limbs r(m.size()), xx = x;
  if (xx.size() < m.size()) xx.resize(m.size(), 0);
  mpn::DivRem(nullptr, r.data(), xx.data(), xx.size(), m.data(), m.size());
  return r;
}

Limbs Product(const Limbs& a, const Limbs& b) {
  Limbs p(a.size() + b.size());
  mpn::Mul(p.data(), a.data(), a.size(), b.data(), b.size());
  return p;
}

// Checks r = a x b / R mod m through r x R mod m = a x b mod m, and r < m.
void ExpectMontProduct(const Limbs& r, const Limbs& a, const Limbs& b, const Limbs& m) {
  const size_t n = m.size();
  ASSERT_LT(mpn::CmpN(r.data(), m.data(), n), 0);
  Limbs rR(2 * n, 0);
  std::copy(r.begin(), r.end(), rR.begin() + long(n));
  EXPECT_EQ(Mod(rR, m), Mod(Product(a, b), m));
}

Limbs Random(std::mt19937_64& rng, size_t n) {
  Limbs x(n);
  for (auto& v : x) v = rng();
  return x;
}

// Odd moduli of many shapes: full top limb, short top limb, all ones, 2^k + 1.
Limbs Modulus(std::mt19937_64& rng, size_t n, int shape) {
  Limbs m = Random(rng, n);
  switch (shape % 4) {
    case 0: m[n - 1] |= limb(1) << 63; break;
    case 1: m[n - 1] >>= 1 + rng() % 62; break;
    case 2: std::fill(m.begin(), m.end(), ~limb(0)); break;
    case 3: std::fill(m.begin(), m.end(), 0), m[n - 1] = limb(1) << 40; break;
  }
  m[0] |= 1;
  if (m[n - 1] == 0) m[n - 1] = 1;
  if (n == 1 && m[0] < 3) m[0] = 3;
  return m;
}

// A value below m: random, or one of the edges 0, 1, m - 1.
Limbs Below(std::mt19937_64& rng, const Limbs& m, int kind) {
  const size_t n = m.size();
  Limbs x(n, 0);
  switch (kind % 4) {
    case 0: return Mod(Random(rng, n + 1), m);
    case 1: return x;
    case 2: x[0] = 1; return x;
    default: x = m; x[0] -= 1; return x;
  }
}

// 512 to 4096 bits, and sizes that are not a multiple of four limbs.
const size_t kSizes[] = {1, 2, 3, 5, 8, 9, 15, 16, 17, 24, 31, 32, 48, 63, 64};

// Every size from 1 to 64 limbs.
std::vector<size_t> AllSizes() {
  std::vector<size_t> v;
  for (size_t n = 1; n <= 64; n++) v.push_back(n);
  return v;
}

TEST(MpnMontgomery, ProductsAgreeWithLongDivisionOnEveryPath) {
  OnEveryPath([] {
    std::mt19937_64 rng(44);
    for (size_t n : AllSizes()) {
      for (int shape = 0; shape < 4; shape++) {
        SCOPED_TRACE(testing::Message() << n << " limbs, modulus shape " << shape);
        const Limbs m = Modulus(rng, n, shape);
        mpn::Montgomery mont(m.data(), n);
        for (int ka = 0; ka < 4; ka++) {
          for (int kb = 0; kb < 4; kb++) {
            const Limbs a = Below(rng, m, ka), b = Below(rng, m, kb);
            Limbs r(n);
            mont.Mul(r.data(), a.data(), b.data());
            ExpectMontProduct(r, a, b, m);
            mont.Sqr(r.data(), a.data());
            ExpectMontProduct(r, a, a, m);
          }
        }
        // The first factor may be any value below R, m itself and all ones
        // included (the conversion into Montgomery form relies on it).
        for (Limbs a : {m, Limbs(n, ~limb(0)), Random(rng, n)}) {
          const Limbs b = Below(rng, m, 0);
          Limbs r(n);
          mont.Mul(r.data(), a.data(), b.data());
          ExpectMontProduct(r, a, b, m);
        }
      }
    }
  });
}

TEST(MpnMontgomery, AliasedResultAndBothPathsGiveTheSameBytes) {
  std::mt19937_64 rng(4096);
  const uint32_t saved = GetCpuFeatureMask();
  for (size_t n : AllSizes()) {
    const Limbs m = Modulus(rng, n, 0);
    mpn::Montgomery mont(m.data(), n);
    const Limbs a0 = Below(rng, m, 0), b = Below(rng, m, 0);
    Limbs results[2];
    for (int path = 0; path < 2; path++) {
      SetCpuFeatureMask(path == 0 ? 0xFFFFFFFFu : 0u);
      // A chain of squarings and products written over the first operand.
      Limbs a = a0;
      for (int i = 0; i < 20; i++) {
        mont.Sqr(a.data(), a.data());
        mont.Mul(a.data(), a.data(), b.data());
        Limbs c = b;
        mont.Mul(c.data(), a.data(), c.data());
        a[0] ^= c[0] & 1;  // keeps the chain dependent on the aliased write
      }
      results[path] = a;
    }
    SetCpuFeatureMask(saved);
    EXPECT_EQ(results[0], results[1]) << n << " limbs";
  }
}

// Both ways to R^2 mod m: doublings and squares for a secret modulus, one
// division for a public one.
TEST(MpnMontgomery, ConversionRoundTripOnEveryPath) {
  OnEveryPath([] {
    std::mt19937_64 rng(7);
    for (size_t n : kSizes) {
      for (bool publicModulus : {false, true}) {
        SCOPED_TRACE(publicModulus ? "public modulus" : "secret modulus");
        const Limbs m = Modulus(rng, n, 0);
        mpn::Montgomery mont(m.data(), n, publicModulus);
        // A value longer than m: ToMont reduces it, FromMont gives x mod m back.
        const Limbs x = Random(rng, 2 * n + 1);
        Limbs xm(n), back(n), one(n);
        mont.ToMont(xm.data(), x.data(), x.size());
        mont.FromMont(back.data(), xm.data());
        EXPECT_EQ(back, Mod(x, m)) << n << " limbs";
        mont.One(one.data());
        mont.FromMont(back.data(), one.data());
        Limbs expectOne(n, 0);
        expectOne[0] = 1;
        EXPECT_EQ(back, expectOne) << n << " limbs";
      }
    }
  });
}

// The public-modulus setup is remembered for the last modulus: moduli that
// alternate, differ in one limb only or change length each get their own
// R^2 (the same Montgomery form as the secret-modulus setup gives).
TEST(MpnMontgomery, PublicSetupFollowsTheModulus) {
  std::mt19937_64 rng(21);
  const Limbs a = Modulus(rng, 16, 1), c = Modulus(rng, 8, 1);
  Limbs b = a;
  b[0] += 2;  // still odd
  const Limbs x = Random(rng, 33);
  for (const Limbs* m : std::initializer_list<const Limbs*>{&a, &b, &a, &a, &c, &b, &c}) {
    const size_t n = m->size();
    mpn::Montgomery pub(m->data(), n, true), sec(m->data(), n, false);
    Limbs xp(n), xs(n);
    pub.ToMont(xp.data(), x.data(), x.size());
    sec.ToMont(xs.data(), x.data(), x.size());
    EXPECT_EQ(xp, xs) << n << " limbs";
  }
}

// The temporaries are arrays of 400 limbs: a wider modulus, secret or
// public, is refused with an error in every build before any of them is
// written; 400 limbs still work.
TEST(MpnMontgomery, ModulusWiderThanTheArraysIsRefused) {
  std::mt19937_64 rng(22);
  OnEveryPath([&] {
    for (size_t n : {401, 402, 750}) {
      const Limbs m = Modulus(rng, n, 0);
      for (bool pub : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + (pub ? " limbs, public" : " limbs, secret"));
        try {
          mpn::Montgomery mont(m.data(), n, pub);
          ADD_FAILURE() << "no error";
        } catch (const EElMathException& e) {
          EXPECT_STREQ(e.what(), "Number too large");
        }
      }
    }
    EXPECT_THROW(mpn::Montgomery(nullptr, 0), EElMathException);
    const Limbs m = Modulus(rng, 400, 0), x = Random(rng, 400);
    mpn::Montgomery mont(m.data(), 400);
    Limbs y(400), back(400);
    mont.ToMont(y.data(), x.data(), x.size());
    mont.FromMont(back.data(), y.data());
    EXPECT_EQ(back, Mod(x, m));
  });
}

// Squares written over their operand or into another array, on every path
// and every size: the operand is read whole before the result is stored.
// The window reduction keeps carries of four rows in registers; operands
// made of all-ones limbs and moduli 2^k - 1 or 2^k + 1 push a carry
// through every one of them.
TEST(MpnMontgomery, SquaresAliasedOrNotAgreeWithLongDivision) {
  OnEveryPath([] {
    std::mt19937_64 rng(9);
    for (size_t n : AllSizes()) {
      for (int shape = 0; shape < 4; shape++) {
        SCOPED_TRACE(testing::Message() << n << " limbs, modulus shape " << shape);
        const Limbs m = Modulus(rng, n, shape);
        mpn::Montgomery mont(m.data(), n);
        Limbs top(n, 0);  // the largest power of two below m, then all ones below it
        top[n - 1] = limb(1) << (63 - __builtin_clzll(m[n - 1]));
        Limbs ones = Mod(Limbs(n, ~limb(0)), m);
        for (const Limbs& a : {Below(rng, m, 0), Below(rng, m, 3), top, ones}) {
          Limbs r(n), inPlace = a;
          mont.Sqr(r.data(), a.data());
          ExpectMontProduct(r, a, a, m);
          mont.Sqr(inPlace.data(), inPlace.data());
          EXPECT_EQ(inPlace, r);
        }
      }
    }
  });
}


// The MULX/ADX route with the IFMA kernel masked (what a processor without
// AVX-512 runs) and the portable code.
const uint32_t kAdxRoute = ~(1u << cfAVX512IFMA);
bool AdxPresent() { return CpuHas(cfADX) && CpuHas(cfBMI2); }

// Checks r x R = a x b (mod m) without asking r < m.
void ExpectCongruentProduct(const Limbs& r, const Limbs& a, const Limbs& b, const Limbs& m) {
  const size_t n = m.size();
  Limbs rR(2 * n, 0);
  std::copy(r.begin(), r.end(), rR.begin() + long(n));
  EXPECT_EQ(Mod(rR, m), Mod(Product(a, b), m));
}

// Almost-Montgomery products take any operands below R on the fused route
// (widths of four limbs): m - 1, m itself, values between m and R and R - 1
// bring the sum before the last subtraction up to R + m, which the masked
// subtraction must bring back below R. Elsewhere they are the exact products.
TEST(MpnMontgomery, AlmostProductsAgreeWithLongDivisionUpToR) {
  const uint32_t saved = GetCpuFeatureMask();
  std::mt19937_64 rng(2026);
  for (uint32_t mask : {kAdxRoute, 0u}) {
    SetCpuFeatureMask(mask);
    for (size_t n : AllSizes()) {
      for (int shape = 0; shape < 4; shape++) {
        SCOPED_TRACE(testing::Message() << n << " limbs, modulus shape " << shape << ", mask " << mask);
        const Limbs m = Modulus(rng, n, shape);
        mpn::Montgomery mont(m.data(), n);
        const bool fast = mont.AlmostFast();
        ASSERT_EQ(fast, mask == kAdxRoute && n % 4 == 0 && AdxPresent());
        std::vector<Limbs> ops;
        for (int kind = 0; kind < 4; kind++) ops.push_back(Below(rng, m, kind));
        if (fast) {
          Limbs above(n);  // just above m, where m leaves room below R
          const limb small = 1 + rng() % 1000;
          if (mpn::Add(above.data(), m.data(), n, &small, 1) != 0) above = m;
          Limbs nearR(n, ~limb(0));
          nearR[0] -= rng() % 16;
          ops.insert(ops.end(), {m, Limbs(n, ~limb(0)), nearR, above});
        }
        for (const Limbs& a : ops) {
          for (const Limbs& b : ops) {
            Limbs r(n), inPlace = a;
            mont.AlmostMul(r.data(), a.data(), b.data());
            ExpectCongruentProduct(r, a, b, m);
            if (!fast) {
              EXPECT_LT(mpn::CmpN(r.data(), m.data(), n), 0);
            }
            mont.AlmostMul(inPlace.data(), inPlace.data(), b.data());
            EXPECT_EQ(inPlace, r);
          }
          Limbs r(n), inPlace = a;
          mont.AlmostSqr(r.data(), a.data());
          ExpectCongruentProduct(r, a, a, m);
          mont.AlmostSqr(inPlace.data(), inPlace.data());
          EXPECT_EQ(inPlace, r);
          // Out of the almost form: fully reduced, 0 for a multiple of m.
          Limbs back(n), want(n);
          mont.FromMont(back.data(), a.data());
          ASSERT_LT(mpn::CmpN(back.data(), m.data(), n), 0);
          Limbs aR(2 * n, 0);
          std::copy(back.begin(), back.end(), aR.begin() + long(n));
          EXPECT_EQ(Mod(aR, m), Mod(a, m));
        }
      }
    }
  }
  SetCpuFeatureMask(saved);
}

// The masked read of a table entry, for widths that fill the vector
// registers, leave a rest, or are below them.
// gcd(a, m) by Euclid's divisions, for the cases the inverse refuses.
Limbs Gcd(Limbs a, Limbs b) {
  while (mpn::Normalized(b.data(), b.size()) != 0) {
    const size_t bn = mpn::Normalized(b.data(), b.size());
    Limbs r(bn), x = a;
    if (x.size() < bn) x.resize(bn, 0);
    mpn::DivRem(nullptr, r.data(), x.data(), x.size(), b.data(), bn);
    a = b;
    b = r;
  }
  a.resize(std::max<size_t>(mpn::Normalized(a.data(), a.size()), 1));
  return a;
}

TEST(MpnMontgomery, InverseOfAPublicValueModuloAnOddModulus) {
  std::mt19937_64 rng(31);
  for (size_t n : kSizes)
    for (int shape = 0; shape < 5; shape++) {
      Limbs m = Modulus(rng, n, shape);
      if (shape == 4) {  // a multiple of 3, so that 3 and 6 have no inverse
        Limbs three(n, 0), r(n);
        three[0] = 3;
        mpn::DivRem(nullptr, r.data(), m.data(), n, three.data(), 1);
        m[0] -= r[0];
        if (mpn::Normalized(m.data(), n) == 0 || m == three) m[0] = 9;
        if (!(m[0] & 1)) mpn::AddN(m.data(), m.data(), three.data(), n);
      }
      for (int kind = 0; kind < 8; kind++) {
        Limbs a = Below(rng, m, kind);
        if (kind == 4 || kind == 5) {  // long runs of trailing zeros: 2^k mod m
          Limbs p(n + 2, 0);
          const size_t k = kind == 4 ? 64 * n - 3 : 64 * (n / 2) + 1;
          p[k / 64] = limb(1) << (k % 64);
          a = Mod(p, m);
        }
        if (kind >= 6) {  // 3 and 6, which share a factor with a multiple of 3
          a = Limbs(n, 0);
          a[0] = kind == 6 ? 3 : 6;
          if (n == 1 && a[0] >= m[0]) a[0] = m[0] - 1;
        }
        SCOPED_TRACE(testing::Message() << n << " limbs, shape " << shape << ", value " << kind);
        Limbs r(n, 0xAA);
        const bool ok = mpn::InverseOddPublic(r.data(), a.data(), m.data(), n);
        const Limbs g = Gcd(a, m);
        const bool coprime = mpn::Normalized(a.data(), n) != 0 && g.size() == 1 && g[0] == 1;
        ASSERT_EQ(ok, coprime);
        if (!ok) continue;
        ASSERT_LT(mpn::CmpN(r.data(), m.data(), n), 0);
        Limbs one(n, 0);
        one[0] = 1;
        EXPECT_EQ(Mod(Product(a, r), m), one);
      }
    }
}

TEST(MpnMontgomery, GatherReadsTheWantedEntryOnly) {
  std::mt19937_64 rng(5);
  for (size_t n : {1, 3, 16, 17, 23, 24, 33, 48}) {
    for (size_t entries : {1, 16, 32, 64}) {
      const Limbs table = Random(rng, n * entries);
      for (size_t idx = 0; idx < entries; idx++) {
        Limbs got(n, 0x5A);
        mpn::Gather(got.data(), table.data(), entries, n, idx);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), table.begin() + long(idx * n))) << n << "/" << idx;
      }
    }
  }
}

// Secret and public exponents on the fused route against the portable code,
// for the halves of RSA-2048/3072 keys, 2048- and 3072-bit moduli, and odd
// widths; bases 0, 1, m - 1 and random; exponents of all ones, random, and
// with runs of zero windows (zero bytes and a zero top) that take entry 0.
TEST(MpnMontgomery, ExponentiationsOnTheFusedRouteMatchThePortableCode) {
  const uint32_t saved = GetCpuFeatureMask();
  std::mt19937_64 rng(3072);
  for (size_t n : {16, 24, 32, 48, 5, 13, 17}) {
    for (int shape : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << n << " limbs, modulus shape " << shape);
      const Limbs m = Modulus(rng, n, shape);
      mpn::Montgomery mont(m.data(), n);
      std::vector<Limbs> exps = {Limbs(n, ~limb(0)), Random(rng, n), Random(rng, n)};
      for (size_t i = 0; i < n; i += 3) exps[2][i] = 0;
      exps[2][n - 1] = 0;
      exps[2][0] &= ~limb(0xFFFFF);
      for (int kind = 0; kind < 4; kind++) {
        const Limbs x = Below(rng, m, kind);
        for (const Limbs& e : exps) {
          Limbs got(n), want(n), gotPub(n), wantPub(n);
          SetCpuFeatureMask(kAdxRoute);
          mpn::SecretModExp(mont, got.data(), x.data(), e.data(), n);
          mpn::PublicExponentModExp(mont, gotPub.data(), x.data(), e.data(), n);
          SetCpuFeatureMask(0);
          mpn::SecretModExp(mont, want.data(), x.data(), e.data(), n);
          mpn::PublicExponentModExp(mont, wantPub.data(), x.data(), e.data(), n);
          EXPECT_EQ(got, want) << "base kind " << kind;
          EXPECT_EQ(gotPub, wantPub) << "base kind " << kind;
          EXPECT_EQ(got, wantPub) << "base kind " << kind;
        }
      }
    }
  }
  SetCpuFeatureMask(saved);
}

// The halves of a private key side by side on the fused route against two
// portable exponentiations: widths of RSA-2048/3072/4096 halves, bases
// m - 1 and random, exponents with zero windows; halves of different widths
// or exponent lengths, and odd widths, which run one after the other.
TEST(MpnMontgomery, PairSideBySideMatchesTwoPortableExponentiations) {
  const uint32_t saved = GetCpuFeatureMask();
  std::mt19937_64 rng(1536);
  struct Case {
    size_t P, Q, EP, EQ;
  };
  for (const Case& c : {Case{16, 16, 16, 16}, Case{24, 24, 24, 24}, Case{32, 32, 32, 32}, Case{16, 16, 16, 15},
                        Case{16, 20, 16, 20}, Case{17, 17, 17, 17}}) {
    SCOPED_TRACE(testing::Message() << c.P << "/" << c.Q << " limbs, exponents " << c.EP << "/" << c.EQ);
    const Limbs p = Modulus(rng, c.P, 0), q = Modulus(rng, c.Q, 1);
    mpn::Montgomery mp(p.data(), c.P), mq(q.data(), c.Q);
    Limbs ep = Random(rng, c.EP), eq = Random(rng, c.EQ);
    for (size_t i = 0; i < c.EQ; i += 2) eq[i] = 0;
    const Limbs xp = Below(rng, p, 3), xq = Below(rng, q, 0);
    Limbs gotP(c.P), gotQ(c.Q), wantP(c.P), wantQ(c.Q);
    SetCpuFeatureMask(kAdxRoute);
    mpn::SecretModExpPair(mp, gotP.data(), xp.data(), ep.data(), c.EP, mq, gotQ.data(), xq.data(), eq.data(), c.EQ);
    SetCpuFeatureMask(0);
    mpn::SecretModExp(mp, wantP.data(), xp.data(), ep.data(), c.EP);
    mpn::SecretModExp(mq, wantQ.data(), xq.data(), eq.data(), c.EQ);
    EXPECT_EQ(gotP, wantP);
    EXPECT_EQ(gotQ, wantQ);
  }
  SetCpuFeatureMask(saved);
}

// --- the radix-2^52 product of the AVX-512 IFMA kernel -----------------------------

// Limbs to words of 52 bits and back, bit by bit.
Limbs ToWords(const Limbs& x, size_t words) {
  Limbs w(words, 0);
  for (size_t b = 0; b < 64 * x.size() && b < 52 * words; b++)
    w[b / 52] |= ((x[b / 64] >> (b % 64)) & 1) << (b % 52);
  return w;
}

Limbs FromWords(const Limbs& w, size_t n) {
  Limbs x(n, 0);
  for (size_t b = 0; b < 52 * w.size(); b++) {
    limb bit = (w[b / 52] >> (b % 52)) & 1;
    if (bit) x.at(b / 64) |= limb(1) << (b % 64);
  }
  return x;
}

// Odd moduli of exactly bits bits: random, all ones (every word all ones,
// which makes carries ripple), and 2^(bits-1) + 1.
Limbs ModulusOfBits(std::mt19937_64& rng, size_t bits, int shape) {
  const size_t n = (bits + 63) / 64;
  Limbs m = Random(rng, n);
  if (shape == 1) std::fill(m.begin(), m.end(), ~limb(0));
  if (shape == 2) std::fill(m.begin(), m.end(), 0);
  if (bits % 64) m[n - 1] &= (limb(1) << (bits % 64)) - 1;
  m[n - 1] |= limb(1) << ((bits - 1) % 64);
  m[0] |= 1;
  return m;
}

// r x 2^(208 K) = a x b (mod m), every word below 2^52 and r < 2m, for
// operands below 2m (the kernel's almost-reduced values): 0, 1, m - 1,
// random, m, random in [m, 2m) and 2m - 1; sizes at both ends of each
// kernel width.
TEST(MpnMontgomery, IfmaAlmostProductsAgreeWithLongDivision) {
  if (!CpuHas(cfAVX512IFMA) || !CpuHas(cfAVX512VL)) GTEST_SKIP() << "no AVX-512 IFMA";
  std::mt19937_64 rng(52);
  for (size_t bits : {769, 1024, 1038, 1039, 1536, 1662, 1663, 2048, 2078}) {
    const size_t K = mpn::ifma::VectorsFor(bits), words = 4 * K;
    ASSERT_NE(K, 0u) << bits;
    for (int shape = 0; shape < 3; shape++) {
      SCOPED_TRACE(testing::Message() << bits << " bits, modulus shape " << shape);
      const Limbs m = ModulusOfBits(rng, bits, shape);
      const size_t n = m.size();
      Limbs m2(n + 1);
      m2[n] = mpn::Add(m2.data(), m.data(), n, m.data(), n);
      Limbs m2minus1 = m2;
      mpn::Sub(m2minus1.data(), m2.data(), n + 1, Limbs{1}.data(), 1);
      std::vector<Limbs> ops;
      for (int kind = 0; kind < 4; kind++) ops.push_back(Below(rng, m, kind));
      for (const Limbs& low : {Limbs(n, 0), Below(rng, m, 0)}) {
        Limbs v(n + 1);
        v[n] = mpn::Add(v.data(), m.data(), n, low.data(), n);
        ops.push_back(v);
      }
      ops.push_back(m2minus1);
      const Limbs mw = ToWords(m, words);
      const limb k0 = mpn::NegInverse64(m[0]) & mpn::ifma::kMask52;
      for (const Limbs& a : ops) {
        for (const Limbs& b : ops) {
          const Limbs aw = ToWords(a, words), bw = ToWords(b, words);
          Limbs rw(words), rw2 = aw;
          mpn::ifma::AlmostMontMul(rw.data(), aw.data(), bw.data(), mw.data(), k0, K);
          mpn::ifma::AlmostMontMul(rw2.data(), rw2.data(), bw.data(), mw.data(), k0, K);  // aliased
          EXPECT_EQ(rw, rw2);
          for (limb w : rw) ASSERT_LT(w, limb(1) << 52);
          const size_t rn = (52 * words + 63) / 64;
          const Limbs r = FromWords(rw, rn);
          ASSERT_LT(mpn::Cmp(r.data(), rn, m2.data(), n + 1), 0);
          // r x 2^(208 K) mod m against a x b mod m.
          Limbs shifted(rn + 52 * words / 64 + 1, 0);
          const size_t sh = 52 * words;
          for (size_t i = 0; i < rn; i++) {
            shifted[i + sh / 64] |= r[i] << (sh % 64);
            if (sh % 64) shifted[i + sh / 64 + 1] |= r[i] >> (64 - sh % 64);
          }
          EXPECT_EQ(Mod(shifted, m), Mod(Product(a, b), m));
        }
      }
    }
  }
}

}  // namespace
}  // namespace ovik
