// ovik-probe bigint OP A B [M] | prime BITS | random N
#include <cstdlib>
#include <string>

#include "crypto/math/lint.h"
#include "crypto/random/random.h"
#include "probe.h"
#include "tests/crypto/bigint_support.h"

namespace {

using namespace ovik;
using namespace ovik::probe;

constexpr const char* kBigintUsage =
    "bigint OP A B [M]   (OP: add sub mul div mod modexp gcd inv shl shr; hex operands, "
    "\"-\" for negative)";

int RunBigint(const Args& args) {
  if (args.size() < 3) return Usage(kBigintUsage);
  std::string result =
      ovik::test::Evaluate(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  PrintLine(result);
  return 0;
}

bool ParseCount(const std::string& s, long long max, long long& out) {
  if (s.empty() || s.size() > 12) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stoll(s);
  return out <= max;
}

int RunPrime(const Args& args) {
  long long bits;
  if (args.size() != 1 || !ParseCount(args[0], 32 * 767, bits) || bits < 2)
    return Usage("prime BITS   (2 .. 24544)");
  test::LInt p;
  LIntGeneratePrimeBits(p, int32_t(bits), false);
  PrintLine(test::MinimalHex(p));
  return 0;
}

int RunRandom(const Args& args) {
  long long n;
  if (args.size() != 1 || !ParseCount(args[0], 1LL << 40, n)) return Usage("random N");
  ByteArray buf;
  while (n > 0) {
    size_t chunk = size_t(std::min<long long>(n, 1 << 20));
    buf.resize(chunk);
    RandomGenerate(buf.data(), chunk);
    WriteStdout(buf);
    n -= (long long)chunk;
  }
  return 0;
}

ProbeCommand bigintCmd("bigint", kBigintUsage, RunBigint);
ProbeCommand primeCmd("prime", "prime BITS", RunPrime);
ProbeCommand randomCmd("random", "random N", RunRandom);

}  // namespace
