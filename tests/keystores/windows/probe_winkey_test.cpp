// The winkey probe commands end to end against openssl, on a store root of
// this test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "win_test_support.h"

namespace ovik {
namespace {

// Checks the key commands of the probe program by importing, generating and exporting RSA keys and
// comparing the text with openssl. Probe runs one command with its data folder below the test's
// root and adds the exit code to the output. Containers then counts what is left on disk, which
// tells temporary keys from persistent ones. SetUp prepares a new root, so the count starts at
// zero.
class WinKeyProbe : public ::testing::Test {
protected:
  void SetUp() override {
    if (::access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
    FBase = wintest::FreshRoots();
    ::mkdir((FBase + "/xdg").c_str(), 0700);
  }
  std::string Probe(const std::string& args) {
    // The variable is set for the probe alone. The echo runs after a failure too, so the exit code
    // is always the last line.
    return wintest::Shell("XDG_DATA_HOME=" + FBase + "/xdg " OVIK_PROBE_PATH " winkey " + args + " 2>&1; echo rc=$?");
  }
  size_t Containers() {
    const std::string rsa = FBase + "/xdg/ovik/certstore/.keys/rsa";
    // Iterating over a missing folder would throw, and no folder means that no key was saved.
    if (!std::filesystem::exists(rsa)) return 0;
    return size_t(std::distance(std::filesystem::directory_iterator(rsa), std::filesystem::directory_iterator()));
  }
  std::string FBase;
};

TEST_F(WinKeyProbe, ImportExportAndGenerate) {
  const std::string key = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/rsa2048.der";
  // The expected public key comes from openssl and is joined into one line of hex.
  const std::string pub = wintest::Shell("openssl rsa -inform DER -in " + key + " -RSAPublicKey_out -outform DER 2>/dev/null | xxd -p | tr -d '\\n'");
  const std::string out = Probe("import " + key + " export secret export public");
  EXPECT_NE(out.find("\nprovider Microsoft Enhanced Cryptographic Provider v1.0\n" +
                     BinaryToHexLower(wintest::Fixture("rsa2048.der")) + "\n" + pub + "\nrc=0\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Containers(), 0u);  // the key's container went with it

  const std::string gen = Probe("gen 1024 export secret --option ExportableGeneratedKeys=1");
  // Marks the end of the provider line. The generated key is the text from there to the next line
  // break.
  const size_t at = gen.find("\n", gen.find("provider "));
  ASSERT_NE(at, std::string::npos) << gen;
  const std::string hex = gen.substr(at + 1, gen.find('\n', at + 1) - at - 1);
  EXPECT_EQ(wintest::Shell("echo " + hex + " | xxd -r -p | openssl rsa -inform DER -check -noout 2>&1"), "RSA key ok\n");
  EXPECT_EQ(Containers(), 0u);
  // Only a key generated with persist may leave a container, which the count of 1 confirms.
  EXPECT_NE(Probe("gen 512 persist").find("container ZOD"), std::string::npos);
  EXPECT_EQ(Containers(), 1u);
  EXPECT_EQ(Probe("gen 512 export secret").substr(Probe("gen 512 export secret").find("\n-\n")), "\n-\nrc=0\n");

  EXPECT_EQ(Probe("support 4 0x7401 --key builtin").substr(0, 12), "operation 0\n");
  // The three compared lines have 12, 12 and 8 characters, 32 in all.
  EXPECT_EQ(Probe("support 1 0x7005 --mode 2 --option UseForSymmetricOperations=1").substr(0, 32),
            "operation 1\nalgorithm 1\nclass 1\n");
}

}  // namespace
}  // namespace ovik
