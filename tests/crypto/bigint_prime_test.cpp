// Generated primes checked by `openssl prime`: RSA-size primes, and many
// small ones of every shape, each of exactly the asked size.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bigint_support.h"
#include "crypto/math/lint.h"

using namespace ovik;
using ovik::test::LInt;
using ovik::test::MinimalHex;

namespace {

// Number of the given values that `openssl prime -hex` calls prime.
size_t OpenSSLPrimes(const std::vector<std::string>& values) {
  size_t primes = 0;
  for (size_t start = 0; start < values.size(); start += 200) {
    std::string cmd = "openssl prime -hex";
    for (size_t i = start; i < values.size() && i < start + 200; i++) cmd += " " + values[i];
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return 0;
    char line[4096];
    while (fgets(line, sizeof line, pipe.get())) {
      std::string s(line);
      if (s.find(" is prime") != std::string::npos) primes++;
    }
  }
  return primes;
}

void CheckRsaPrimes(int32_t digits, int count) {
  std::vector<std::string> values;
  for (int i = 0; i < count; i++) {
    LInt p;
    LIntGeneratePrime(p, digits, true);
    ASSERT_EQ(LIntBitCount(p), 32 * digits);
    ASSERT_EQ(p.p->Digits[digits - 1] >> 30, 3u);  // top two bits set
    values.push_back(MinimalHex(p));
  }
  EXPECT_EQ(OpenSSLPrimes(values), values.size());
}

}  // namespace

TEST(BigintPrimes, Rsa1024BitPrimesPassOpenSSL) { CheckRsaPrimes(32, 20); }

TEST(BigintPrimes, Rsa1536BitPrimesPassOpenSSL) { CheckRsaPrimes(48, 20); }

// A thousand primes from both generators at random sizes: every one is
// prime for OpenSSL and has exactly the asked bit length.
TEST(BigintPrimes, ThousandPrimesOfTheAskedSize) {
  std::mt19937 rng(7);
  std::vector<std::string> values;
  for (int i = 0; i < 1000; i++) {
    LInt p;
    bool top2 = rng() & 1;
    int32_t bits;
    if (i % 2 == 0) {
      int32_t digits = 1 + int32_t(rng() % 6);
      LIntGeneratePrime(p, digits, top2);
      bits = 32 * digits;
      if (top2) { ASSERT_EQ(p.p->Digits[digits - 1] >> 30, 3u); }
    } else {
      bits = 8 + int32_t(rng() % 300);
      LIntGeneratePrimeBits(p, bits, top2);
      if (top2) { ASSERT_TRUE(LIntTestBit(p, bits - 2)); }
    }
    ASSERT_EQ(LIntBitCount(p), bits) << MinimalHex(p);
    values.push_back(MinimalHex(p));
  }
  EXPECT_EQ(OpenSSLPrimes(values), values.size());
}
