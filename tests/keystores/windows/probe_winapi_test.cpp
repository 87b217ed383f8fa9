// The winapi probe commands end to end, on a store root of this test.
#include <gtest/gtest.h>
#include <unistd.h>

#include "win_test_support.h"

namespace ovik {
namespace {

class WinProbe : public ::testing::Test {
protected:
  void SetUp() override {
    if (::access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
    FBase = wintest::FreshRoots();
    ::mkdir((FBase + "/xdg").c_str(), 0700);
  }
  // Runs the probe with the user stores under this test's folder.
  std::string Probe(const std::string& args) {
    return wintest::Shell("XDG_DATA_HOME=" + FBase + "/xdg " OVIK_PROBE_PATH " winapi " + args + " 2>&1; echo rc=$?");
  }
  std::string FBase;
};

TEST_F(WinProbe, ImportSignDecryptAndSwitches) {
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/";
  const std::string imported = Probe("import-pfx MY " + data + "rsa.p12 'pfx pass'");
  ASSERT_NE(imported.find("rc=0"), std::string::npos) << imported;
  const std::string leaf = BinaryToHex(HexToBinary(wintest::Shell(
                                           "openssl x509 -inform DER -in " + data +
                                           "rsa_cert.der -noout -fingerprint -sha1 2>/dev/null | sed 's/.*=//; s/://g'")
                                           .substr(0, 40)),
                                       true);
  ASSERT_NE(imported.find(leaf + " {"), std::string::npos) << imported;
  std::FILE* f = std::fopen((FBase + "/abc.txt").c_str(), "wb");
  std::fwrite("abc", 1, 3, f);
  std::fclose(f);
  const std::string expected = BinaryToHexLower(wintest::Fixture("abc_sha256.sig"));
  EXPECT_EQ(Probe("sign MY " + leaf + " sha256 " + FBase + "/abc.txt"), expected + "\nrc=0\n");
  EXPECT_EQ(Probe("sign MY " + leaf + " sha256 " + FBase + "/abc.txt --cng"), expected + "\nrc=0\n");
  EXPECT_EQ(Probe("decrypt MY " + leaf + " " + data + "oaep_sha256_abc.enc --cng --oaep sha256 --label 616263"),
            "oaep textrc=0\n");
  EXPECT_EQ(Probe("--without ncrypt sign MY " + leaf + " sha256 " + FBase + "/abc.txt --cng"),
            "error: 0xFFFFFFFF\nrc=1\n");
  // Fails before any store is read.
  EXPECT_EQ(Probe("--without crypt32 stores"), "error: 0x0000007E\nrc=1\n");
}

}  // namespace
}  // namespace ovik
