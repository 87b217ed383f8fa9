// Timing of the P-256 field kernels, dudect style: all-zero operands
// against random ones below p, measured interleaved in random order,
// compared by Welch's t. Both classes draw the same random numbers outside
// the timed span.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "crypto/pubkey/ec_p256_field.h"
#include "rtl/cpu.h"
#include "timing_support.h"

namespace ovik {
namespace {

constexpr int kSamples = 3000, kWarmUp = 300, kChain = 16;

using Op = void (*)(uint64_t*, const uint64_t*, const uint64_t*) noexcept;

// One sample is a dependent chain of kChain steps x = f(x, y), y = g(y, x);
// zero operands stay zero, random ones stay random. Every sample's operands
// are drawn and written before the measuring starts, so both classes enter
// the timed span the same way (no stores of one class just before it).
double MeasureT(Op f, Op g) {
  std::mt19937_64 rng(31);
  constexpr int kAll = kWarmUp + 2 * kSamples;
  std::vector<uint8_t> isRandom(kAll);
  std::vector<uint64_t> operands(size_t(kAll) * 8);
  for (int i = 0; i < kAll; ++i) {
    isRandom[size_t(i)] = rng() & 1;
    uint64_t* xy = &operands[size_t(i) * 8];
    for (int j = 0; j < 8; ++j) xy[j] = rng();
    xy[3] >>= 1;  // below p
    xy[7] >>= 1;
    if (!isRandom[size_t(i)]) std::fill(xy, xy + 8, 0);
  }
  std::vector<double> fixed, random;
  uint64_t sink = 0;
  for (int i = 0; i < kAll; ++i) {
    uint64_t* x = &operands[size_t(i) * 8];
    uint64_t* y = x + 4;
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kChain; ++k) {
      f(x, x, y);
      g(y, y, x);
    }
    auto t1 = std::chrono::steady_clock::now();
    sink ^= x[0] ^ y[3];
    if (i >= kWarmUp)
      (isRandom[size_t(i)] ? random : fixed).push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  volatile uint64_t keep = sink;
  (void)keep;
  return test::WelchT(fixed, random);
}

void SqrPortable(uint64_t* r, const uint64_t* a, const uint64_t*) noexcept { P256SqrPortable(r, a); }
void SqrFast(uint64_t* r, const uint64_t* a, const uint64_t*) noexcept { P256SqrFast(r, a); }

TEST(P256FieldTiming, KernelsDoNotFollowOperands) {
  struct Case {
    const char* name;
    Op f, g;
    bool fast;
  };
  const Case cases[] = {
      {"portable mul/sqr", P256MulPortable, SqrPortable, false},
      {"mulx mul/sqr", P256MulFast, SqrFast, true},
      {"add/sub", P256AddFast, P256SubFast, true},
  };
  const uint32_t need = (1u << cfBMI2) | (1u << cfADX);
  const bool haveFast = (CpuDetectedFeatures() & need) == need;
  for (const Case& c : cases) {
    if (c.fast && !haveFast) continue;
    const double t = test::SettledT([&] { return MeasureT(c.f, c.g); });
    std::printf("P-256 %s: t = %.2f\n", c.name, t);
    EXPECT_LT(std::fabs(t), 10.0) << c.name << " t = " << t;
  }
}

}  // namespace
}  // namespace ovik
