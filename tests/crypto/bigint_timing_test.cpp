// Timing of modular exponentiation with secret-sized exponents, dudect
// style: exponents of one length but of very low and very high Hamming
// weight, measured interleaved in random order, compared by Welch's t-test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bigint_support.h"
#include "timing_support.h"
#include "crypto/math/lint.h"

using namespace ovik;
using ovik::test::LInt;
using ovik::test::WelchT;

namespace {

// t of exponentiations with a low-weight and a high-weight exponent of the
// given bit length (same length, top bit set in both).
double MeasureT(int bits, int samples) {
  std::mt19937_64 rng(11);
  LInt m, base, low, high, r;
  LIntSetBit(m, 1023, true);
  for (int i = 0; i < 1023; i += 1 + int(rng() % 3)) LIntSetBit(m, i, true);
  LIntSetBit(m, 0, true);
  for (int i = 0; i < 1000; i += 1 + int(rng() % 2)) LIntSetBit(base, i, true);
  LIntZero(low);
  LIntSetBit(low, bits - 1, true);
  LIntSetBit(low, 0, true);
  LIntZero(high);
  for (int i = 0; i < bits; i++) LIntSetBit(high, i, true);
  std::vector<double> tl, th;
  for (int i = 0; i < 2 * samples; i++) {
    bool pickHigh = rng() & 1;
    PLInt e = pickHigh ? high.p : low.p;
    auto t0 = std::chrono::steady_clock::now();
    LIntModPowerMontgomery(base, e, m, r);
    auto t1 = std::chrono::steady_clock::now();
    (pickHigh ? th : tl).push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return WelchT(tl, th);
}

}  // namespace

// Secret-sized exponents: no significant difference.
TEST(BigintTiming, ExponentWeightDoesNotShowInTime) {
  double t = MeasureT(1024, 400);
  std::printf("constant-time path: t = %.2f\n", t);
  EXPECT_LT(std::fabs(t), 10.0) << "t = " << t;
}

// The harness does see a leak: short public exponents take the plain
// square-and-multiply path, whose time follows the weight.
TEST(BigintTiming, HarnessDetectsWeightOnThePublicPath) {
  double t = MeasureT(64, 400);
  std::printf("public path: t = %.2f\n", t);
  EXPECT_GT(std::fabs(t), 10.0) << "t = " << t;
}
