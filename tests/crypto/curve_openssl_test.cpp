// X25519/X448 agreements against `openssl pkeyutl -derive`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/ed448.h"
#include "../support/run_tool.h"

namespace ovik {
namespace {

std::string Run(const std::string& cmd) {
  return ovik::test::RunTool(cmd);
}

// Collects the hex bytes printed under "label:" by `openssl pkey -text`.
ByteArray TextField(const std::string& text, const std::string& label) {
  // A missing label gives an empty array, which the caller sees as a wrong length.
  size_t p = text.find(label);
  if (p == std::string::npos) return {};
  std::istringstream in(text.substr(p + label.size()));
  std::string line, hex;
  // Drops the rest of the label's own line; the hex starts on the next one.
  std::getline(in, line);
  // Key bytes sit on indented lines, so the first line without a leading space, such as "pub:"
  // after "priv:", ends the field.
  while (std::getline(in, line) && !line.empty() && line[0] == ' ') {
    for (char c : line)
      if (HexDigitValue(c) >= 0) hex += c;
  }
  return HexToBinary(hex);
}

class TempDir {
public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/ovik-curve-XXXXXX";
    FPath = mkdtemp(tmpl);
  }
  ~TempDir() { Run("rm -rf '" + FPath + "'"); }
  std::string operator/(const std::string& n) const { return FPath + "/" + n; }

private:
  std::string FPath;
};

void CheckAgreement(const char* alg, size_t len, void (*fn)(const ByteArray&, const ByteArray&, ByteArray&)) {
  TempDir d;
  const std::string a = d / "a.pem", b = d / "b.pem", bpub = d / "bpub.pem", sec = d / "s.bin";
  // Each round makes fresh keys for A and B and overwrites the same files.
  for (int i = 0; i < 3; ++i) {
    Run(std::string("openssl genpkey -algorithm ") + alg + " -out " + a + " 2>/dev/null");
    Run(std::string("openssl genpkey -algorithm ") + alg + " -out " + b + " 2>/dev/null");
    Run("openssl pkey -in " + b + " -pubout -out " + bpub + " 2>/dev/null");
    Run("openssl pkeyutl -derive -inkey " + a + " -peerkey " + bpub + " -out " + sec + " 2>/dev/null");
    std::ifstream in(sec, std::ios::binary);
    ByteArray expect((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ByteArray priv = TextField(Run("openssl pkey -in " + a + " -text -noout"), "priv:");
    ByteArray pub = TextField(Run("openssl pkey -in " + b + " -text -noout"), "pub:");
    // The openssl calls discard stderr, so a failed step shows up here, as an empty or missing
    // secret file.
    ASSERT_EQ(expect.size(), len) << "openssl did not derive";
    ASSERT_EQ(priv.size(), len);
    ASSERT_EQ(pub.size(), len);
    ByteArray out(len);
    fn(priv, pub, out);
    EXPECT_EQ(out, expect) << alg;
    // The public key openssl printed for A is our base-point multiple.
    ByteArray base(len), apub(len);
    // The u-coordinate is little-endian: byte 0 holds 9 for X25519 or 5 for X448, and the
    // remaining bytes stay zero.
    base[0] = len == 32 ? 9 : 5;
    fn(priv, base, apub);
    EXPECT_EQ(apub, TextField(Run("openssl pkey -in " + a + " -text -noout"), "pub:"));
  }
}

TEST(CurveOpenSSL, X25519DeriveMatches) { CheckAgreement("X25519", 32, X25519); }
TEST(CurveOpenSSL, X448DeriveMatches) { CheckAgreement("X448", 56, X448); }

}  // namespace
}  // namespace ovik
