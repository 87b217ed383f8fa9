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
#include "crypto/math/mpn.h"
#include "rtl/cpu.h"

namespace bigint_timing_test {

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

// t of Montgomery products (and squares) of zero operands against random
// ones, 2048-bit modulus, batches of 20 per sample, classes interleaved.
double MeasureMontgomeryT(int samples) {
  constexpr size_t n = 32;
  std::mt19937_64 rng(12);
  mpn::limb m[n], a[n], b[n], r[n];
  for (auto& x : m) x = rng();
  m[0] |= 1;
  m[n - 1] |= mpn::limb(1) << 63;
  mpn::Montgomery mont(m, n);
  std::vector<double> tz, tr;
  for (int i = 0; i < 2 * samples; i++) {
    bool pickZero = rng() & 1;
    for (size_t j = 0; j < n; j++) {
      a[j] = pickZero ? 0 : rng();
      b[j] = pickZero ? 0 : rng();
    }
    a[n - 1] >>= 1, b[n - 1] >>= 1;  // below m
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 10; k++) {
      mont.Mul(r, a, b);
      mont.Sqr(r, b);
    }
    auto t1 = std::chrono::steady_clock::now();
    (pickZero ? tz : tr).push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return WelchT(tz, tr);
}

// t of Montgomery squares of one fixed operand against random ones, 2048-
// and 3072-bit moduli (the sizes the register-tiled reduction runs on),
// batches of 20 per sample, classes interleaved.
double MeasureSquareT(size_t n, int samples, bool fixedIsZero) {
  std::mt19937_64 rng(13);
  std::vector<mpn::limb> m(n), fixed(n, 0), a(n), r(n);
  for (auto& x : m) x = rng();
  m[0] |= 1;
  m[n - 1] |= mpn::limb(1) << 63;
  if (!fixedIsZero) fixed = m, fixed[0] -= 1;  // m - 1: carries through every row
  mpn::Montgomery mont(m.data(), n);
  std::vector<double> tf, tr;
  for (int i = 0; i < 2 * samples; i++) {
    bool pickFixed = rng() & 1;
    for (size_t j = 0; j < n; j++) a[j] = pickFixed ? fixed[j] : rng();
    if (!pickFixed) a[n - 1] >>= 1;  // below m
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 20; k++) mont.Sqr(r.data(), a.data());
    auto t1 = std::chrono::steady_clock::now();
    (pickFixed ? tf : tr).push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return WelchT(tf, tr);
}

}  // namespace

// The square kernels on every CPU path: a fixed operand (zero, or m - 1)
// takes as long as random ones.
TEST(BigintTiming, MontgomerySquareTimeDoesNotFollowOperand) {
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : {0xFFFFFFFFu, 0u}) {
    SetCpuFeatureMask(mask);
    for (size_t n : {32, 48}) {
      for (bool zero : {true, false}) {
        double t = ovik::test::SettledT([&] { return MeasureSquareT(n, 2000, zero); });
        std::printf("Montgomery square, mask %08x, %zu limbs, fixed %s: t = %.2f\n", mask, n, zero ? "0" : "m-1", t);
        EXPECT_LT(std::fabs(t), 10.0) << "mask " << mask << ", " << n << " limbs, t = " << t;
      }
    }
  }
  SetCpuFeatureMask(saved);
}

// The product kernels on every CPU path: zero operands take as long as
// random ones.
TEST(BigintTiming, MontgomeryProductTimeDoesNotFollowOperands) {
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : {0xFFFFFFFFu, 0u}) {
    SetCpuFeatureMask(mask);
    double t = ovik::test::SettledT([] { return MeasureMontgomeryT(2000); });
    std::printf("Montgomery kernels, feature mask %08x: t = %.2f\n", mask, t);
    EXPECT_LT(std::fabs(t), 10.0) << "mask " << mask << ", t = " << t;
  }
  SetCpuFeatureMask(saved);
}

// Secret-sized exponents: no significant difference.
TEST(BigintTiming, ExponentWeightDoesNotShowInTime) {
  double t = ovik::test::SettledT([] { return MeasureT(1024, 400); });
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

}  // namespace bigint_timing_test
