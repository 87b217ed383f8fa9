// Timing of the vector GCM and Poly1305 kernels, dudect style: an all-zero
// key and message against fresh random ones, measured interleaved in random
// order, compared by Welch's t. Both classes draw the same random bytes
// outside the timed span, so that only what the kernel sees differs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/cipher/aes.h"
#include "crypto/engines/aes_engine.h"
#include "crypto/engines/chacha_fast.h"
#include "crypto/engines/ghash.h"
#include "hash_test_support.h"
#include "rtl/cpu.h"
#include "timing_support.h"

namespace ovik {
namespace sym_kernel_timing_test {
namespace {

constexpr int kSamples = 2000, kWarmUp = 300;

// t between the fixed and the random class; prepare(isRandom) sets up the
// inputs, run() is the timed work. The first rounds only warm the caches
// and the vector units up.
template <class Prepare, class Run>
double MeasureT(Prepare prepare, Run run) {
  std::mt19937 rng(5);
  std::vector<double> fixed, random;
  for (int i = 0; i < kWarmUp + 2 * kSamples; ++i) {
    bool isRandom = rng() & 1;
    prepare(isRandom);
    auto t0 = std::chrono::steady_clock::now();
    run();
    auto t1 = std::chrono::steady_clock::now();
    if (i >= kWarmUp) (isRandom ? random : fixed).push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return test::WelchT(fixed, random);
}

const test::CpuPath kGcmPaths[] = {
    {"vaes", (1u << cfVAES) | (1u << cfVPCLMUL) | (1u << cfAVX512F) | (1u << cfAVX512BW), 0},
    {"aes-ni", (1u << cfAESNI) | (1u << cfPCLMUL), (1u << cfVAES) | (1u << cfVPCLMUL)},
};

TEST(SymKernelTiming, GcmKeyAndDataDoNotShowInTime) {
  test::ForEachCpuPath(kGcmPaths, [](const char* path) {
    constexpr size_t kBlocks = 256;
    TAESKeySchedule128 ks;
    alignas(16) uint8_t powers[8][16];
    uint8_t counter[16];
    uint64_t acc[2];
    std::vector<uint8_t> data(16 * kBlocks);
    std::mt19937 g(9);
    std::vector<uint8_t> fresh(16 + 16 + 16 + data.size());
    auto prepare = [&](bool isRandom) {
      for (auto& b : fresh) b = uint8_t(g());
      if (!isRandom) std::fill(fresh.begin(), fresh.end(), 0);
      AESExpandKey128(fresh.data(), ks);
      uint8_t h[16] = {};
      AESEncryptBlock128(h, ks, h);
      const uint64_t H[2] = {LoadBE64(h), LoadBE64(h + 8)};
      ghash::ClmulInit(H, powers);
      memcpy(counter, fresh.data() + 16, 16);
      acc[0] = LoadBE64(fresh.data() + 32);
      acc[1] = LoadBE64(fresh.data() + 40);
      memcpy(data.data(), fresh.data() + 48, data.size());
    };
    auto run = [&] { aesni_engine::GCM(ks.W, 10, counter, acc, powers, true, data.data(), data.data(), kBlocks); };
    double t = test::SettledT([&] { return MeasureT(prepare, run); });
    std::printf("GCM %s: t = %.2f\n", path, t);
    EXPECT_LT(std::fabs(t), 10.0) << path << " t = " << t;
  });
}

const test::CpuPath kMacPaths[] = {
    {"avx512", 1u << cfAVX512F, 0},
    {"avx2", 1u << cfAVX2, 1u << cfAVX512F},
};

TEST(SymKernelTiming, Poly1305KeyAndMessageDoNotShowInTime) {
  test::ForEachCpuPath(kMacPaths, [](const char* path) {
    uint8_t key[32];
    std::vector<uint8_t> msg(4096);
    std::mt19937 g(10);
    std::vector<uint8_t> fresh(32 + msg.size());
    auto prepare = [&](bool isRandom) {
      for (auto& b : fresh) b = uint8_t(g());
      if (!isRandom) std::fill(fresh.begin(), fresh.end(), 0);
      memcpy(key, fresh.data(), 32);
      memcpy(msg.data(), fresh.data() + 32, msg.size());
    };
    uint8_t tag[16];
    auto run = [&] {
      chacha_fast::TPoly1305 mac(key);
      mac.Update(msg.data(), msg.size());
      mac.Finish(tag);
    };
    double t = test::SettledT([&] { return MeasureT(prepare, run); });
    std::printf("Poly1305 %s: t = %.2f\n", path, t);
    EXPECT_LT(std::fabs(t), 10.0) << path << " t = " << t;
  });
}

}  // namespace
}  // namespace sym_kernel_timing_test
}  // namespace ovik
