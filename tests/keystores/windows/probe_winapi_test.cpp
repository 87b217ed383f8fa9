// The winapi and winkey probe commands end to end, on a store root of this
// test, with openssl as the oracle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "win_test_support.h"

namespace ovik {
namespace {

// Runs the probe program as a user would and compares its printed text and exit code with fixtures
// and openssl. Probe builds the command line with the data folder set below the test's own root,
// and ProbeKey does the same for the key commands. SetUp has to run first, as it creates that
// folder and skips the test if the program was not built. Containers looks at the disk to see
// whether a command left a key behind.
class WinProbe : public ::testing::Test {
protected:
  void SetUp() override {
    if (::access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
    FBase = wintest::FreshRoots();
    ::mkdir((FBase + "/xdg").c_str(), 0700);
  }
  // Runs the probe with the user stores under this test's folder.
  std::string Probe(const std::string& args, const char* command = "winapi") {
    // Error output is merged into the text and the exit code is added as a last "rc=" line, so a
    // single string comparison covers all three.
    return wintest::Shell("XDG_DATA_HOME=" + FBase + "/xdg " OVIK_PROBE_PATH " " + command + " " + args +
                          " 2>&1; echo rc=$?");
  }
  std::string ProbeKey(const std::string& args) { return Probe(args, "winkey"); }
  size_t Containers() {
    const std::string rsa = FBase + "/xdg/ovik/certstore/.keys/rsa";
    // The folder may not exist before the first key is saved, which counts as no containers.
    if (!std::filesystem::exists(rsa)) return 0;
    return size_t(std::distance(std::filesystem::directory_iterator(rsa), std::filesystem::directory_iterator()));
  }
  std::string FBase;
};

TEST_F(WinProbe, ImportSignDecryptAndSwitches) {
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/";
  const std::string imported = Probe("import-pfx MY " + data + "rsa.p12 'pfx pass'");
  ASSERT_NE(imported.find("rc=0"), std::string::npos) << imported;
  // The sed call drops the text up to the equals sign and the colons between bytes. The first 40
  // characters are the 20 bytes of the hash without the line break, and the trip through binary
  // gives the same hex form as BinaryToHex.
  const std::string leaf = BinaryToHex(HexToBinary(wintest::Shell(
                                           "openssl x509 -inform DER -in " + data +
                                           "rsa_cert.der -noout -fingerprint -sha1 2>/dev/null | sed 's/.*=//; s/://g'")
                                           .substr(0, 40)),
                                       true);
  // Container names begin with a brace, so this matches only if the leaf certificate was given a
  // key.
  ASSERT_NE(imported.find(leaf + " {"), std::string::npos) << imported;
  std::FILE* f = std::fopen((FBase + "/abc.txt").c_str(), "wb");
  std::fwrite("abc", 1, 3, f);
  std::fclose(f);
  const std::string expected = BinaryToHexLower(wintest::Fixture("abc_sha256.sig"));
  EXPECT_EQ(Probe("sign MY " + leaf + " sha256 " + FBase + "/abc.txt"), expected + "\nrc=0\n");
  // Signing through CNG must print the same bytes as signing through the CSP, including their
  // order.
  EXPECT_EQ(Probe("sign MY " + leaf + " sha256 " + FBase + "/abc.txt --cng"), expected + "\nrc=0\n");
  // The label 616263 is "abc" in hex. The plaintext has no line break, so "rc=0" follows it
  // directly.
  EXPECT_EQ(Probe("decrypt MY " + leaf + " " + data + "oaep_sha256_abc.enc --cng --oaep sha256 --label 616263"),
            "oaep textrc=0\n");
  // The same command worked above, so the missing library must lead to an error and not to a
  // silent change to the CSP.
  EXPECT_EQ(Probe("--without ncrypt sign MY " + leaf + " sha256 " + FBase + "/abc.txt --cng"),
            "error: 0xFFFFFFFF\nrc=1\n");
  // Fails before any store is read.
  EXPECT_EQ(Probe("--without crypt32 stores"), "error: 0x0000007E\nrc=1\n");
}

TEST_F(WinProbe, KeyImportExportAndGenerate) {
  const std::string key = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/rsa2048.der";
  // xxd breaks its output into lines, and tr joins them again to match the single line of the
  // probe.
  const std::string pub = wintest::Shell("openssl rsa -inform DER -in " + key + " -RSAPublicKey_out -outform DER 2>/dev/null | xxd -p | tr -d '\\n'");
  const std::string out = ProbeKey("import " + key + " export secret export public");
  // The two exports must appear in the order they were asked for, the secret key before the public
  // one.
  EXPECT_NE(out.find("\nprovider Microsoft Enhanced Cryptographic Provider v1.0\n" +
                     BinaryToHexLower(wintest::Fixture("rsa2048.der")) + "\n" + pub + "\nrc=0\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Containers(), 0u);  // the key's container went with it

  const std::string gen = ProbeKey("gen 1024 export secret --option ExportableGeneratedKeys=1");
  // The key is the line after the one with "provider ". If that word is missing, both searches end
  // in npos and the assertion prints the output.
  const size_t at = gen.find("\n", gen.find("provider "));
  ASSERT_NE(at, std::string::npos) << gen;
  const std::string hex = gen.substr(at + 1, gen.find('\n', at + 1) - at - 1);
  // The hex is turned back into DER so that openssl can check that the numbers form a valid RSA
  // key.
  EXPECT_EQ(wintest::Shell("echo " + hex + " | xxd -r -p | openssl rsa -inform DER -check -noout 2>&1"), "RSA key ok\n");
  EXPECT_EQ(Containers(), 0u);
  // With persist the container outlives the process, so the count goes from 0 to 1.
  EXPECT_NE(ProbeKey("gen 512 persist").find("container ZOD"), std::string::npos);
  EXPECT_EQ(Containers(), 1u);
  // Without the exportable option the secret cannot be read out. The probe prints a dash in its
  // place and still ends with 0.
  EXPECT_EQ(ProbeKey("gen 512 export secret").substr(ProbeKey("gen 512 export secret").find("\n-\n")), "\n-\nrc=0\n");

  // The first 12 characters are exactly the line "operation 0" with its line break, so later lines
  // are not compared.
  EXPECT_EQ(ProbeKey("support 4 0x7401 --key builtin").substr(0, 12), "operation 0\n");
  EXPECT_EQ(ProbeKey("support 1 0x7005 --mode 2 --option UseForSymmetricOperations=1").substr(0, 32),
            "operation 1\nalgorithm 1\nclass 1\n");
}

}  // namespace
}  // namespace ovik
