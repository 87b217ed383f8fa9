// The winstore sign and verify probe commands on a store of this test;
// openssl checks the signatures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "win_test_support.h"

namespace ovik {
namespace {

// Signs, verifies, decrypts and hashes with the probe program and lets openssl do the opposite or
// the same operation. Sh runs command lines in the test's own folder, where the steps hand data to
// each other as files such as dg, sig, enc and pub.pem. Add has to come before the store commands,
// because it imports the certificate that they address as number 0 and writes the public key for
// openssl. Verified then checks whatever signature was last written to sig.
class WinSignProbe : public ::testing::Test {
protected:
  void SetUp() override {
    if (::access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
    Base = wintest::FreshRoots();
    Data = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/";
    // Comes after Base and Data are set, since Sh uses both. The file dg holds the 32-byte digest
    // of "abc" that the tests sign.
    Sh("printf abc | openssl dgst -sha256 -binary > dg");
  }
  // Standard output and the exit code of one command line in the test's folder.
  std::string Sh(const std::string& cmd) {
    // P and D are set before the command, so it can use $P and $D. The braces make the redirection
    // apply to the whole command line and not just to its last part.
    return wintest::Shell("cd " + Base + " && XDG_DATA_HOME=" + Base + "/xdg P=" OVIK_PROBE_PATH " D=" + Data +
                          " && { " + cmd + "; } 2>&1; echo rc=$?");
  }
  void Add(const std::string& Pfx) {
    ASSERT_NE(Sh("$P winstore add MY $D/" + Pfx + " 'pfx pass' --not-protected").find("rc=0"), std::string::npos);
    // The file may hold several certificates, and openssl x509 reads the first one. The password
    // argument is quoted because it contains a space.
    Sh("openssl pkcs12 -in $D/" + Pfx + " -nokeys -passin 'pass:pfx pass' | openssl x509 -pubkey -noout > pub.pem");
  }
  bool Verified(const std::string& Options) {
    return Sh("openssl pkeyutl -verify -pubin -inkey pub.pem -in dg -sigfile sig " + Options)
               .find("Signature Verified Successfully") != std::string::npos;
  }
  std::string Base, Data;
};

TEST_F(WinSignProbe, RSASignAndVerify) {
  Add("rsa.p12");
  EXPECT_NE(Sh("$P winstore sign MY 0 sha256 dg > sig").find("rc=0"), std::string::npos);
  EXPECT_TRUE(Verified("-pkeyopt digest:sha256"));
  // The CSP the storage chose has no SHA-256: verification still runs.
  EXPECT_EQ(Sh("$P winstore verify MY 0 sha256 dg sig"), "verified: 0\nrc=0\n");
  // Overwrites the byte at offset 7. Without conv=notrunc, dd would cut the file off after it and
  // the length would be wrong too.
  Sh("printf '\\001' | dd of=sig bs=1 seek=7 conv=notrunc");
  EXPECT_EQ(Sh("$P winstore verify MY 0 sha256 dg sig"), "verified: 1\nrc=1\n");
  // Replaces the altered file with a new signature. The salt length of 32 has to match the one
  // given to openssl below.
  EXPECT_NE(Sh("$P winstore sign MY 0 sha256 dg --pss 32 --cache > sig").find("rc=0"), std::string::npos);
  EXPECT_TRUE(Verified("-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"));
}

TEST_F(WinSignProbe, DecryptOpenSSLCiphertexts) {
  Add("rsa.p12");
  // Each pair describes the same padding, first for openssl and then for the probe. The empty pair
  // uses the default of both.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"-pkeyopt rsa_padding_mode:oaep", "--oaep sha1"},
      {"-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_oaep_label:616263",
       "--oaep sha256 --label 616263"},
  };
  for (const auto& [openssl, probe] : cases) {
    // Adds the probe's options to a failure message, so the failing case can be told apart.
    SCOPED_TRACE(probe);
    Sh(std::string("printf 'probe secret' | openssl pkeyutl -encrypt -pubin -inkey pub.pem -out enc ") + openssl);
    EXPECT_EQ(Sh(std::string("$P winstore decrypt MY 0 ") + probe + " < enc"), std::string("probe secretrc=0\n"));
  }
}

// CMS through the store key: the message signer's output passes openssl,
// and openssl's enveloped messages open with the message decryptor.
TEST_F(WinSignProbe, CmsWithTheStoreKey) {
  Add("rsa.p12");
  Sh("printf 'cms through the store key' > msg.txt");
  EXPECT_NE(Sh("$P winstore cms-sign MY 0 msg.txt > signed.p7m").find("rc=0"), std::string::npos);
  // The -noverify option leaves out the check of the signer's certificate, while the signature
  // over the content is still checked.
  EXPECT_NE(Sh("openssl cms -verify -binary -noverify -inform DER -in signed.p7m").find("Verification successful"),
            std::string::npos);
  Sh("openssl pkcs12 -in $D/rsa.p12 -nokeys -passin 'pass:pfx pass' | openssl x509 > cert.pem");
  for (const char* cipher : {"-aes256", "-aes128", "-des3", "-aes256 -keyopt rsa_padding_mode:oaep"}) {
    SCOPED_TRACE(cipher);
    Sh(std::string("openssl cms -encrypt ") + cipher + " -binary -in msg.txt -outform DER -out enc.p7m -recip cert.pem");
    // The message has no line break at its end, so the exit code follows it directly.
    EXPECT_EQ(Sh("$P winstore cms-decrypt MY 0 enc.p7m"), "cms through the store keyrc=0\n");
  }
}

// Ciphers, digests and HMACs through the CSPs, beside openssl.
TEST_F(WinSignProbe, WincryptAgreesWithOpenSSL) {
  const std::string k = "000102030405060708090a0b0c0d0e0f", iv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  // 20 bytes are one full block and 4 more, which padding extends to 32.
  Sh("printf '01234567890123456789' > in20");
  const std::string enc = Sh("openssl enc -aes-128-cbc -K " + k + " -iv " + iv + " < in20 | od -An -tx1");
  // Pieces of 7 bytes never line up with the 16-byte blocks, yet the result must equal that of a
  // single pass. The exit code belongs to od here, so the compared bytes are the real check.
  EXPECT_EQ(Sh("$P wincrypt enc aes-128-cbc " + k + " " + iv + " --split 7 < in20 | od -An -tx1"), enc);
  Sh("openssl enc -aes-128-cbc -K " + k + " -iv " + iv + " < in20 > c32");
  // Pieces of 10 and 22 bytes cover all 32 and cut through the first block.
  EXPECT_EQ(Sh("$P wincrypt dec aes-128-cbc " + k + " " + iv + " --split 10,22 < c32"), "01234567890123456789rc=0\n");
  // A last block ending in 00 is no padding.
  Sh("printf '0123456789abcde\\000' | openssl enc -aes-128-cbc -nopad -K " + k + " -iv " + iv + " > z");
  // The 15 characters and the zero byte fill one block of 16, so openssl can encrypt them without
  // padding.
  EXPECT_EQ(Sh("$P wincrypt dec aes-128-cbc " + k + " " + iv + " < z"),
            "error: 88078 Invalid symmetric cipher padding\nrc=1\n");
  EXPECT_EQ(Sh("printf 'Hi There' | $P wincrypt hmac sha256 0b0b0b | od -An -tx1"),
            Sh("printf 'Hi There' | openssl dgst -sha256 -mac HMAC -macopt hexkey:0b0b0b -binary | od -An -tx1"));
  // The expected text is the MD5 of empty input, 32 hex digits, followed directly by its SHA-1, 40
  // digits.
  EXPECT_EQ(Sh("$P wincrypt hash md5sha1 < /dev/null | od -An -v -tx1 | tr -d ' \\n'"),
            "d41d8cd98f00b204e9800998ecf8427eda39a3ee5e6b4b0d3255bfef95601890afd80709rc=0\n");
}

}  // namespace
}  // namespace ovik
