// Both halves of the SRP computation against an exchange worked out with
// Python's integers (make_srp_vector.py), and the values they refuse.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "net/tls/tls_srp.h"
#include "rtl/text.h"

namespace ovik {
namespace {

std::map<std::string, ByteArray> ReadSRPVector() {
  std::ifstream f(std::string(OVIK_TEST_DATA_DIR) + "/net/tls/srp.vec");
  std::map<std::string, ByteArray> out;
  for (std::string line; std::getline(f, line);) {
    const size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    EXPECT_TRUE(TryHexToBinary(line.substr(eq + 3), out[line.substr(0, eq)])) << line;
  }
  return out;
}

TEST(TlsSRP, ClientPremasterMatchesAnIndependentComputation) {
  auto v = ReadSRPVector();
  ASSERT_EQ(v.size(), 11u);
  const std::string user(v["User"].begin(), v["User"].end()), password(v["Password"].begin(), v["Password"].end());
  ByteArray a;
  SecureBytes premaster;
  ASSERT_TRUE(SRPClientPremaster(v["N"], v["g"], v["Salt"], v["B"], user, password, v["a"], a, premaster));
  EXPECT_EQ(a, v["A"]);
  EXPECT_EQ(ByteArray(premaster.begin(), premaster.end()), v["Premaster"]);
  // Another password gives another secret.
  ASSERT_TRUE(SRPClientPremaster(v["N"], v["g"], v["Salt"], v["B"], user, password + "!", v["a"], a, premaster));
  EXPECT_NE(ByteArray(premaster.begin(), premaster.end()), v["Premaster"]);
  // RFC 5054 2.5.3: B = 0 or B = N (B mod N = 0) is refused.
  for (const ByteArray& b : {ByteArray{0}, v["N"]})
    EXPECT_FALSE(SRPClientPremaster(v["N"], v["g"], v["Salt"], b, user, password, v["a"], a, premaster));
}

TEST(TlsSRP, ServerSideMatchesAnIndependentComputation) {
  auto v = ReadSRPVector();
  const std::string user(v["User"].begin(), v["User"].end()), password(v["Password"].begin(), v["Password"].end());
  EXPECT_EQ(SRPVerifier(v["N"], v["g"], v["Salt"], user, password), v["Verifier"]);
  EXPECT_EQ(SRPServerValue(v["N"], v["g"], v["Verifier"], v["b"]), v["B"]);
  SecureBytes premaster;
  ASSERT_TRUE(SRPServerPremaster(v["N"], v["Verifier"], v["A"], v["B"], v["b"], premaster));
  EXPECT_EQ(ByteArray(premaster.begin(), premaster.end()), v["Premaster"]);
  // RFC 5054 2.5.4: A mod N = 0 is refused.
  for (const ByteArray& a : {ByteArray{0}, v["N"]})
    EXPECT_FALSE(SRPServerPremaster(v["N"], v["Verifier"], a, v["B"], v["b"], premaster));
}

}  // namespace
}  // namespace ovik
