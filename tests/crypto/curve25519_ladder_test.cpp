// The X25519 ladder's two builds (51-bit limbs in C, 64-bit limbs with
// MULX/ADX, the latter with each maker's order of the step) give the same
// bytes, and the 64-bit build's time does not follow the scalar.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bigint_support.h"
#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/curve25519_x64.h"
#include "rtl/cpu.h"
#include "timing_support.h"

namespace ovik {
namespace curve25519_ladder_test {
namespace {

constexpr uint32_t kNoAdx = ~((1u << cfADX) | (1u << cfBMI2));

struct MaskGuard {
  uint32_t saved = GetCpuFeatureMask();
  TCpuMaker savedMaker = CpuMaker();
  ~MaskGuard() {
    SetCpuFeatureMask(saved);
    SetCpuMaker(savedMaker);
  }
};

// The 64-bit build's step orders, by the maker that takes each.
constexpr TCpuMaker kMakers[] = {cmIntel, cmAmd};

bool AdxPresent() {
  const uint32_t f = CpuDetectedFeatures();
  return (f >> cfADX & 1) && (f >> cfBMI2 & 1);
}

// out of the ladder on the given feature mask; "zero" when it refuses an
// all-zero result.
std::string Ladder(uint32_t mask, const ByteArray& k, const ByteArray& u) {
  SetCpuFeatureMask(mask);
  ByteArray out(32);
  try {
    X25519Ladder(k, u, out);
  } catch (const EElBasicCryptoError&) {
    return "zero";
  }
  return BinaryToHexLower(out);
}

std::string HexOf(const uint64_t v[4]) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%016llx%016llx%016llx%016llx", (unsigned long long)v[3], (unsigned long long)v[2],
                (unsigned long long)v[1], (unsigned long long)v[0]);
  return buf;
}

// Canonical value modulo p of an expression over long integers.
std::string ModP(const std::string& op, const std::string& a, const std::string& b) {
  const std::string p = "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED";
  std::string r = test::Evaluate(op, {a, b});
  if (r[0] == '-') r = test::Evaluate("add", {r, test::Evaluate("mul", {p, "100"})});
  return test::Evaluate("mod", {r, p});
}

std::string CanonicalHex(const uint64_t v[4]) {
  uint8_t s[32];
  Fe64ToBytes(s, v);
  std::string be;
  for (int i = 31; i >= 0; --i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", s[i]);
    be += b;
  }
  const size_t nz = be.find_first_not_of('0');
  return nz == std::string::npos ? "0" : be.substr(nz);
}

// Every operation on values next to the places where a carry or borrow
// folds back (2^255, p, 2^256 - 38, 2^256): the result equals the long-integer
// answer modulo p, and the written bytes are that answer exactly.
TEST(X25519Paths, FieldOperationsFoldEveryCarry) {
  if (!AdxPresent()) GTEST_SKIP() << "no MULX/ADX on this CPU";
  const uint64_t M = ~uint64_t(0), H = uint64_t(1) << 63;
  std::vector<std::array<uint64_t, 4>> vals = {
      {0, 0, 0, 0},         {1, 0, 0, 0},           {37, 0, 0, 0},          {38, 0, 0, 0},
      {M - 18, M, M, M >> 1}, {M - 17, M, M, M >> 1}, {M - 19, M, M, M >> 1}, {0, 0, 0, H},
      {M, M, M, M >> 1},    {M - 37, M, M, M},      {M - 38, M, M, M},      {M - 36, M, M, M},
      {M, M, M, M},         {0, M, 0, M},           {M, 0, M, 0},           {121665, 0, 0, 0}};
  std::mt19937_64 rng(19);
  for (int i = 0; i < 16; ++i) vals.push_back({rng(), rng(), rng(), rng()});
  for (const auto& f : vals) {
    uint64_t out[4];
    Fe64Mul121666(out, f.data());
    EXPECT_EQ(CanonicalHex(out), ModP("mul", HexOf(f.data()), "1DB42")) << HexOf(f.data());
    Fe64Sqr(out, f.data());
    EXPECT_EQ(CanonicalHex(out), ModP("mul", HexOf(f.data()), HexOf(f.data()))) << HexOf(f.data());
    for (const auto& g : vals) {
      SCOPED_TRACE(HexOf(f.data()) + " " + HexOf(g.data()));
      Fe64Mul(out, f.data(), g.data());
      EXPECT_EQ(CanonicalHex(out), ModP("mul", HexOf(f.data()), HexOf(g.data())));
      Fe64Add(out, f.data(), g.data());
      EXPECT_EQ(CanonicalHex(out), ModP("add", HexOf(f.data()), HexOf(g.data())));
      Fe64Sub(out, f.data(), g.data());
      EXPECT_EQ(CanonicalHex(out), ModP("sub", HexOf(f.data()), HexOf(g.data())));
      Fe64Mul121666Add(out, f.data(), g.data());
      EXPECT_EQ(CanonicalHex(out), ModP("add", test::Evaluate("mul", {HexOf(f.data()), "1DB42"}), HexOf(g.data())));
    }
  }
}

TEST(X25519Paths, BothBuildsGiveTheSameBytes) {
  if (!AdxPresent()) GTEST_SKIP() << "no MULX/ADX on this CPU";
  MaskGuard guard;
  std::mt19937_64 rng(25519);
  auto random32 = [&] {
    ByteArray b(32);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  auto le = [](std::initializer_list<std::pair<int, uint8_t>> bytes, uint8_t fill) {
    ByteArray b(32, fill);
    for (auto [i, v] : bytes) b[size_t(i)] = v;
    return b;
  };
  // u values that stress the reduction: p - 1, p, p + 1, 2^255 - 1 (above
  // p; bit 255 is ignored), all bits set, limbs at 2^64 - 1, small values
  // and points of small order (all-zero results).
  std::vector<ByteArray> us = {
      le({{0, 0xEC}, {31, 0x7F}}, 0xFF), le({{0, 0xED}, {31, 0x7F}}, 0xFF), le({{0, 0xEE}, {31, 0x7F}}, 0xFF),
      le({{31, 0x7F}}, 0xFF),            ByteArray(32, 0xFF),               le({{8, 0}, {16, 0}, {24, 0}}, 0xFF),
      le({{0, 9}}, 0),                   le({{0, 1}}, 0),                   le({}, 0),
      HexToBinary("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
      HexToBinary("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157")};
  for (int i = 0; i < 40; ++i) us.push_back(random32());
  std::vector<ByteArray> ks = {ByteArray(32, 0), ByteArray(32, 0xFF), random32(), random32()};
  for (TCpuMaker maker : kMakers) {
    SetCpuMaker(maker);
    for (const ByteArray& u : us) {
      for (const ByteArray& k : ks) {
        SCOPED_TRACE(BinaryToHexLower(u) + " x " + BinaryToHexLower(k) + " maker " + std::to_string(int(maker)));
        EXPECT_EQ(Ladder(0xFFFFFFFFu, k, u), Ladder(kNoAdx, k, u));
      }
    }
    // A chain of ladders, each output the next input, on both builds.
    ByteArray a = random32(), b = a, k = random32();
    for (int i = 0; i < 200; ++i) {
      SetCpuFeatureMask(0xFFFFFFFFu);
      ByteArray na(32), nb(32);
      X25519Ladder(k, a, na);
      SetCpuFeatureMask(kNoAdx);
      X25519Ladder(k, b, nb);
      ASSERT_EQ(BinaryToHexLower(na), BinaryToHexLower(nb)) << "step " << i << " maker " << int(maker);
      a = na;
      b = nb;
    }
  }
}

// The order of the step is chosen once a call: switching the maker while
// other threads run ladders changes no byte they get.
TEST(X25519Paths, MakerSwitchedWhileOthersCompute) {
  if (!AdxPresent()) GTEST_SKIP() << "no MULX/ADX on this CPU";
  MaskGuard guard;
  SetCpuFeatureMask(0xFFFFFFFFu);
  const ByteArray k = HexToBinary("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                  u = HexToBinary("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  const std::string want = "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552";
  constexpr int kThreads = 3;
  std::atomic<int> finished{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      ByteArray out(32);
      for (int i = 0; i < 200; ++i) {
        X25519Ladder(k, u, out);
        if (BinaryToHexLower(out) != want) wrong.fetch_add(1);
      }
      finished.fetch_add(1);
    });
  for (unsigned i = 0; finished.load() < kThreads; ++i) SetCpuMaker(i % 2 ? cmAmd : cmIntel);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Fixed against random scalars, one point, classes interleaved at random.
TEST(X25519Timing, LadderTimeDoesNotFollowTheScalar) {
  if (!AdxPresent()) GTEST_SKIP() << "no MULX/ADX on this CPU";
  MaskGuard guard;
  SetCpuFeatureMask(0xFFFFFFFFu);
  auto measure = [] {
    std::mt19937_64 rng(7);
    ByteArray u(32), fixed(32, 0), k(32), out(32);
    for (auto& x : u) x = uint8_t(rng());
    u[31] &= 0x7F;
    std::vector<double> tf, tr;
    for (int i = 0; i < 3000; ++i) {
      const bool pickFixed = rng() & 1;
      if (pickFixed) {
        k = fixed;
      } else {
        for (auto& x : k) x = uint8_t(rng());
      }
      auto t0 = std::chrono::steady_clock::now();
      X25519Ladder(k, u, out);
      auto t1 = std::chrono::steady_clock::now();
      (pickFixed ? tf : tr).push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return test::WelchT(tf, tr);
  };
  const double t = test::SettledT(measure);
  std::printf("X25519 ladder, MULX/ADX build: t = %.2f\n", t);
  EXPECT_LT(std::fabs(t), 10.0);
}

}  // namespace
}  // namespace curve25519_ladder_test
}  // namespace ovik
