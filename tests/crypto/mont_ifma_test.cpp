// Exponentiation on the AVX-512 IFMA kernel against the 64-bit Montgomery
// code on the ADX and portable paths (same operands, same bytes), the
// kernel's product against its definition, the CRT pair against two single
// exponentiations, the progress callback, and the kernel's timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bigint_support.h"
#include "crypto/math/lint.h"
#include "crypto/math/mont_ifma.h"
#include "rtl/cpu.h"
#include "timing_support.h"

namespace ovik {
namespace mont_ifma_test {
namespace {

using test::LInt;
using test::MinimalHex;

struct Path {
  const char* Name;
  uint32_t Mask;
};
const Path kPaths[] = {
    {"ifma", 0xFFFFFFFFu},
    {"adx", ~(1u << cfAVX512IFMA)},
    {"portable", 0u},
};

class MaskGuard {
public:
  MaskGuard() : FSaved(GetCpuFeatureMask()) {}
  ~MaskGuard() { SetCpuFeatureMask(FSaved); }

private:
  uint32_t FSaved;
};

bool HasIfma() { return CpuHas(cfAVX512IFMA) && CpuHas(cfAVX512VL); }

void RandomBits(std::mt19937_64& rng, PLInt x, int bits, bool top) {
  LIntZero(x);
  for (int i = 0; i < bits; i++)
    if (rng() & 1) LIntSetBit(x, i, true);
  if (top) LIntSetBit(x, bits - 1, true);
}

// Odd modulus of exactly bits bits: random, all ones, or 2^(bits-1) + 1.
void ModulusOfBits(std::mt19937_64& rng, PLInt m, int bits, int shape) {
  RandomBits(rng, m, bits, true);
  if (shape == 1)
    for (int i = 0; i < bits; i++) LIntSetBit(m, i, true);
  if (shape == 2) {
    LIntZero(m);
    LIntSetBit(m, bits - 1, true);
  }
  LIntSetBit(m, 0, true);
}

// The bases every size is tried with: 0, 1, m - 1, random below m, and
// longer than m.
void Bases(std::mt19937_64& rng, PLInt m, int bits, std::vector<std::string>& out) {
  LInt b, one;
  LIntZero(b);
  out.push_back(MinimalHex(b));
  LIntSetBit(one, 0, true);
  out.push_back(MinimalHex(one));
  LIntSub(m, one, b);
  out.push_back(MinimalHex(b));
  RandomBits(rng, b, bits - 1, false);
  out.push_back(MinimalHex(b));
  RandomBits(rng, b, 2 * bits + 7, true);
  out.push_back(MinimalHex(b));
}

std::string ModPow(const std::string& b, const std::string& e, const std::string& m) {
  LInt lb(b), le(e), lm(m), r;
  LIntModPowerMontgomery(lb, le, lm, r);
  return MinimalHex(r);
}

const int kSizes[] = {769, 1024, 1038, 1039, 1536, 1662, 1663, 2048, 2078};

// Sizes at both ends of each kernel width and beside the range, modulus
// shapes, edge bases, and exponents of 65 bits, of all ones and random.
TEST(MontIfma, ExponentiationGivesTheSameBytesOnEveryPath) {
  MaskGuard guard;
  std::mt19937_64 rng(2052);
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back(768);
  sizes.push_back(2079);
  for (int bits : sizes) {
    for (int shape = 0; shape < 3; shape++) {
      SCOPED_TRACE(testing::Message() << bits << " bits, modulus shape " << shape);
      LInt m, e;
      ModulusOfBits(rng, m, bits, shape);
      std::vector<std::string> bases, exps;
      Bases(rng, m, bits, bases);
      RandomBits(rng, e, 65, true);
      exps.push_back(MinimalHex(e));
      for (int i = 0; i < bits; i++) LIntSetBit(e, i, true);
      exps.push_back(MinimalHex(e));
      RandomBits(rng, e, bits, false);
      exps.push_back(MinimalHex(e));
      const std::string mh = MinimalHex(m);
      for (const std::string& b : bases) {
        for (const std::string& x : exps) {
          std::string results[3];
          for (int p = 0; p < 3; p++) {
            SetCpuFeatureMask(kPaths[p].Mask);
            results[p] = ModPow(b, x, mh);
          }
          EXPECT_EQ(results[0], results[2]) << kPaths[0].Name;
          EXPECT_EQ(results[1], results[2]) << kPaths[1].Name;
        }
      }
    }
  }
}

// The pair gives what two single calls give, for halves of one kernel width
// (paired), of different widths, with a short exponent or an even modulus
// (each run alone), with exponents of different digit counts, and with the
// results written over the bases.
TEST(MontIfma, PairAgreesWithTwoSingleExponentiations) {
  MaskGuard guard;
  std::mt19937_64 rng(77);
  struct Case {
    int BitsP, BitsQ, ExpP, ExpQ;
    bool EvenQ;
  };
  const Case cases[] = {
      {1024, 1024, 1024, 1024, false}, {1024, 1020, 1024, 900, false}, {1536, 1536, 1536, 1536, false},
      {2048, 2047, 2048, 2048, false}, {1024, 1100, 1024, 1100, false}, {1024, 1024, 1024, 64, false},
      {1024, 1024, 1024, 1024, true},  {512, 512, 512, 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.BitsP << "/" << c.BitsQ << " bits, exponents " << c.ExpP << "/" << c.ExpQ
                                    << (c.EvenQ ? ", even q" : ""));
    LInt p, q, ep, eq, xp, xq;
    ModulusOfBits(rng, p, c.BitsP, 0);
    ModulusOfBits(rng, q, c.BitsQ, 0);
    if (c.EvenQ) LIntSetBit(q, 0, false);
    RandomBits(rng, ep, c.ExpP, true);
    RandomBits(rng, eq, c.ExpQ, true);
    RandomBits(rng, xp, c.BitsP + 40, true);  // reduced inside
    RandomBits(rng, xq, c.BitsQ - 1, false);
    SetCpuFeatureMask(0);
    LInt wantP, wantQ;
    LIntModPowerMontgomery(xp, ep, p, wantP);
    LIntModPowerMontgomery(xq, eq, q, wantQ);
    for (const Path& path : kPaths) {
      SetCpuFeatureMask(path.Mask);
      LInt rp, rq, bp, bq;
      LIntModPowerPair(xp, ep, p, rp, xq, eq, q, rq);
      EXPECT_EQ(MinimalHex(rp), MinimalHex(wantP)) << path.Name;
      EXPECT_EQ(MinimalHex(rq), MinimalHex(wantQ)) << path.Name;
      LIntCopy(bp, xp);
      LIntCopy(bq, xq);
      LIntModPowerPair(bp, ep, p, bp, bq, eq, q, bq);
      EXPECT_EQ(MinimalHex(bp), MinimalHex(wantP)) << path.Name << ", aliased";
      EXPECT_EQ(MinimalHex(bq), MinimalHex(wantQ)) << path.Name << ", aliased";
    }
  }
}

// 52-bit words (13 hex digits each) to a number and back.
std::string WordsHex(const uint64_t* w, size_t words) {
  std::string hex;
  char buf[16];
  for (size_t j = words; j-- > 0;) {
    std::snprintf(buf, sizeof buf, "%013llx", static_cast<unsigned long long>(w[j]));
    hex += buf;
  }
  return hex;
}

void ToWords(PLInt x, uint64_t* w, size_t words) {
  std::string hex = MinimalHex(x);
  if (hex == "0") hex.clear();
  hex.insert(0, 13 * words - hex.size(), '0');
  for (size_t j = 0; j < words; j++) w[j] = std::stoull(hex.substr(13 * (words - 1 - j), 13), nullptr, 16);
}

// One kernel product against the definition: r < 2m, every word below
// 2^52, r x 2^(52 W) = a x b mod m, for operands up to 2m - 1 of each
// kernel width (the 1024-bit halves fill their last vector only in part)
// and modulus shape. The words past the W in use hold ones in every array,
// so a product that reads or writes beyond its operands shows.
TEST(MontIfma, KernelProductMeetsItsDefinition) {
  if (!HasIfma()) GTEST_SKIP() << "no AVX-512 IFMA";
  constexpr size_t kSpace = mpn::ifma::kMaxWords + 8;
  constexpr uint64_t kPoison = ~uint64_t(0);
  std::mt19937_64 rng(131);
  for (int bits : {769, 1024, 1038, 1536, 1662, 2048, 2078}) {
    const size_t K = mpn::ifma::VectorsFor(size_t(bits)), words = 4 * K;
    for (int shape = 0; shape < 3; shape++) {
      SCOPED_TRACE(testing::Message() << bits << " bits, modulus shape " << shape);
      LInt m, twoM, one, v;
      ModulusOfBits(rng, m, bits, shape);
      LIntAdd(m, m, twoM);
      LIntSetBit(one, 0, true);
      std::vector<std::string> ops;
      LIntZero(v);
      ops.push_back(MinimalHex(v));
      ops.push_back(MinimalHex(one));
      LIntSub(m, one, v);
      ops.push_back(MinimalHex(v));
      LIntSub(twoM, one, v);
      ops.push_back(MinimalHex(v));
      RandomBits(rng, v, bits, false);
      LIntAdd(v, m, v);  // between m and 2m
      ops.push_back(MinimalHex(v));
      uint64_t mw[kSpace], aw[kSpace], bw[kSpace], rw[kSpace];
      for (uint64_t* w : {mw, aw, bw, rw}) std::fill(w, w + kSpace, kPoison);
      ToWords(m, mw, words);
      const uint64_t k0 = mpn::NegInverse64(mw[0]) & mpn::ifma::kMask52;
      for (size_t ia = 0; ia < ops.size(); ia++) {
        for (size_t ib = 0; ib < ops.size(); ib++) {
          LInt a(ops[ia]), b(ops[ib]);
          ToWords(a, aw, words);
          ToWords(b, bw, words);
          for (bool aliased : {false, true}) {
            uint64_t* r = aliased ? aw : rw;
            mpn::ifma::AlmostMontMul(r, aw, bw, mw, k0, K);
            for (size_t j = 0; j < words; j++) ASSERT_LE(r[j], mpn::ifma::kMask52) << ia << "," << ib << " word " << j;
            for (size_t j = words; j < kSpace; j++) ASSERT_EQ(r[j], kPoison) << ia << "," << ib << " word " << j;
            LInt got(WordsHex(r, words)), lhs, rhs, prod;
            EXPECT_TRUE(LIntGreater(twoM, got)) << ia << "," << ib;
            LIntShlTo(got, lhs, int32_t(52 * words));
            LIntMod(lhs, m, lhs);
            LIntMult(a, b, prod);
            LIntMod(prod, m, rhs);
            EXPECT_EQ(MinimalHex(lhs), MinimalHex(rhs)) << ia << "," << ib << (aliased ? ", aliased" : "");
            ToWords(a, aw, words);
          }
        }
      }
    }
  }
}

// The progress callback is asked as often on the kernel as on the 64-bit
// code, and a cancel leaves the result untouched.
TEST(MontIfma, ProgressCallbackAskedAsOnTheOtherPaths) {
  MaskGuard guard;
  std::mt19937_64 rng(5);
  LInt m, e, x;
  ModulusOfBits(rng, m, 1024, 0);
  RandomBits(rng, e, 1000, true);
  RandomBits(rng, x, 1000, false);
  int counts[3] = {};
  for (int p = 0; p < 3; p++) {
    SetCpuFeatureMask(kPaths[p].Mask);
    int calls = 0;
    LInt r;
    LIntModPowerMontgomery(x, e, m, r, [&](void*) { return ++calls > 0; });
    counts[p] = calls;
    LInt untouched("1234");
    calls = 0;
    LIntModPowerMontgomery(x, e, m, untouched, [&](void*) { return ++calls < 300; });
    EXPECT_EQ(calls, 300) << kPaths[p].Name;
    EXPECT_EQ(MinimalHex(untouched), "1234") << kPaths[p].Name;
    EXPECT_THROW(LIntModPowerMontgomery(x, e, m, r, [&](void*) { return false; }, nullptr, true), std::exception)
        << kPaths[p].Name;
  }
  EXPECT_EQ(counts[0], 999);  // one per squaring below the top bit
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(counts[2], counts[0]);
}

// The feature bit is the one Linux reports as avx512ifma.
TEST(MontIfma, FeatureFlagAgreesWithTheKernelReport) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  const bool listed = (line + " ").find(" avx512ifma ") != std::string::npos;
  EXPECT_EQ((CpuDetectedFeatures() >> cfAVX512IFMA) & 1, listed ? 1u : 0u);
}

// t of kernel products of zero operands against random ones (fixed versus
// random), batches of 20 per sample, classes interleaved in random order;
// each kernel width.
double MeasureIfmaT(size_t bits, int samples) {
  std::mt19937_64 rng(bits);
  const size_t K = mpn::ifma::VectorsFor(bits), words = 4 * K;
  uint64_t m[mpn::ifma::kMaxWords] = {}, a[mpn::ifma::kMaxWords], b[mpn::ifma::kMaxWords],
           r[mpn::ifma::kMaxWords];
  for (size_t j = 0; j < words; j++) m[j] = rng() & mpn::ifma::kMask52;
  m[0] |= 1;
  m[words - 1] = (m[words - 1] >> 4) | (uint64_t(1) << 46);
  const uint64_t k0 = mpn::NegInverse64(m[0]) & mpn::ifma::kMask52;
  std::vector<double> tz, tr;
  for (int i = 0; i < 2 * samples; i++) {
    bool pickZero = rng() & 1;
    for (size_t j = 0; j < words; j++) {  // the same work for both classes
      const uint64_t x = rng() & mpn::ifma::kMask52, y = rng() & mpn::ifma::kMask52;
      a[j] = pickZero ? 0 : x;
      b[j] = pickZero ? 0 : y;
    }
    a[words - 1] >>= 6, b[words - 1] >>= 6;  // below m
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 20; k++) mpn::ifma::AlmostMontMul(r, a, b, m, k0, K);
    auto t1 = std::chrono::steady_clock::now();
    (pickZero ? tz : tr).push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return test::WelchT(tz, tr);
}

TEST(BigintTiming, IfmaProductTimeDoesNotFollowOperands) {
  if (!HasIfma()) GTEST_SKIP() << "no AVX-512 IFMA";
  for (size_t bits : {1024, 1536, 2048}) {
    double t = test::SettledT([&] { return MeasureIfmaT(bits, 2000); });
    std::printf("IFMA product, %zu bits: t = %.2f\n", bits, t);
    EXPECT_LT(std::fabs(t), 10.0) << bits << " bits, t = " << t;
  }
}

}  // namespace
}  // namespace mont_ifma_test
}  // namespace ovik
