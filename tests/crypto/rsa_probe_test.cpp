// The rsa, dsa and algid commands of ovik-probe against openssl.
#include <gtest/gtest.h>

#include "rsa_support.h"

namespace ovik {
namespace {

using test::RsaTempDir;
using test::RunCmd;
using test::RunOk;

// Both paths come from macros that the build must define. They are joined unquoted into shell
// command lines below, so a path with a space would split into two arguments.
const std::string kProbe = OVIK_PROBE_PATH;
const std::string kData = std::string(OVIK_TEST_DATA_DIR) + "/crypto/";

// Each direction is checked across the two programs: what the probe signs openssl must verify, and
// the reverse, so an error the probe makes in both signing and verifying still shows. ASSERT
// guards the steps whose output files later steps read; EXPECT is for the comparisons.
TEST(RsaProbe, GenSignVerifyDecrypt) {
  RsaTempDir d;
  const std::string key = d / "k.der", pub = d / "pub.der", msg = d / "m.txt", sig = d / "s.bin";
  ASSERT_TRUE(RunOk(kProbe + " rsa gen 3072 " + key));
  EXPECT_EQ(RunCmd("openssl rsa -inform DER -in " + key + " -check -noout 2>&1"), "RSA key ok\n");
  // The public key is derived by openssl, so the checks below also need the probe's private key
  // file to be readable elsewhere.
  ASSERT_TRUE(RunOk("openssl rsa -inform DER -in " + key + " -pubout -outform DER -out " + pub));
  ASSERT_TRUE(RunOk("printf 'probe message' > " + msg));
  ASSERT_TRUE(RunOk(kProbe + " rsa sign pkcs1 sha256 " + key + " " + msg + " > " + sig));
  EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -keyform DER -signature " + sig + " " + msg));
  // At this point sig still holds the PKCS#1 signature. Key, message and hash all match, so only
  // the padding scheme can make this invalid. The check has to run before the next step overwrites
  // sig.
  EXPECT_EQ(RunCmd(kProbe + " rsa verify pss sha256 " + pub + " " + msg + " " + sig), "invalid\n");
  // The salt length of 32 equals the SHA-256 digest length in bytes.
  ASSERT_TRUE(RunOk("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sign " + key +
                    " -keyform DER -out " + sig + " " + msg));
  EXPECT_EQ(RunCmd(kProbe + " rsa verify pss sha256 " + pub + " " + msg + " " + sig), "valid\n");
  // The label is passed in hex. OAEP binds its hash into the padding, so the same ciphertext must
  // fail below when no label is given.
  EXPECT_EQ(RunCmd(kProbe + " rsa decrypt oaep sha256 " + kData + "rsa_2048.der --label 6f76696b206c6162656c < " +
                   kData + "rsa_oaep_sha256_label.bin"),
            "OAEP message from openssl");
  EXPECT_FALSE(RunOk(kProbe + " rsa decrypt oaep sha256 " + kData + "rsa_2048.der < " + kData +
                     "rsa_oaep_sha256_label.bin"));
}

// pk verify gives a verdict for every signature, as openssl does: also for
// one of another key, which does not even open under this one.
TEST(RsaProbe, KeyMaterialVerifyAlwaysGivesAVerdict) {
  RsaTempDir d;
  const std::string key = kData + "rsa_2048.der", other = d / "other.pem", pub = d / "pub.pem", msg = d / "m",
                    sig = d / "s";
  ASSERT_TRUE(RunOk("openssl pkey -inform DER -in " + key + " -pubout -out " + pub));
  // The other key has the same size, so its signatures are also 2048 / 8 = 256 bytes long and
  // cannot be told apart by length.
  ASSERT_TRUE(RunOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + other));
  ASSERT_TRUE(RunOk("printf 'verdict' > " + msg));
  const std::string pss = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256";
  // The first pair is spelled out because the element type of the braced list is deduced from it.
  // Empty options leave openssl at its default, PKCS#1 padding.
  for (const auto& [scheme, opts] : {std::pair<std::string, std::string>{"pkcs1", ""}, {"pss", pss}}) {
    SCOPED_TRACE(scheme);
    // Standard error is dropped so that only the verdict is compared; a provider message may come
    // with it. The string is built once and run twice, as sig changes underneath it.
    const std::string verify = kProbe + " pk verify rsa " + pub + " " + msg + " " + sig + " --hash sha256 --scheme " +
                               scheme + " 2>/dev/null";
    const std::string oracle = "openssl dgst -sha256" + opts + " -verify " + pub + " -signature " + sig + " " + msg;
    ASSERT_TRUE(RunOk("openssl dgst -sha256" + opts + " -keyform DER -sign " + key + " -out " + sig + " " + msg));
    EXPECT_EQ(RunCmd(verify), "valid\n");
    // This key was written as PEM, hence no -keyform DER here, unlike the signing step above.
    ASSERT_TRUE(RunOk("openssl dgst -sha256" + opts + " -sign " + other + " -out " + sig + " " + msg));
    EXPECT_FALSE(RunOk(oracle));
    EXPECT_EQ(RunCmd(verify), "invalid\n");
  }
}

// A signature or ciphertext of zero bytes only (the number 0) is an invalid
// signature and a failed decryption on every route, as openssl has it: a
// verdict, not an error.
TEST(RsaProbe, AllZeroValuesAreInvalid) {
  RsaTempDir d;
  const std::string key = kData + "rsa_2048.der", pub = d / "pub.der", msg = d / "m";
  ASSERT_TRUE(RunOk("openssl pkey -inform DER -in " + key + " -pubout -outform DER -out " + pub));
  ASSERT_TRUE(RunOk("printf 'all zero' > " + msg));
  const std::string pss = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32";
  // 256 bytes is the full modulus length of a 2048-bit key, and 1 byte is the same number in a
  // short encoding, so both the right and a wrong length are covered.
  for (size_t bytes : {256u, 1u}) {
    SCOPED_TRACE(bytes);
    const std::string zero = d / "zero";
    test::WriteBytes(zero, ByteArray(bytes, 0));
    for (const auto& [scheme, opts] : {std::pair<std::string, std::string>{"pkcs1", ""}, {"pss", pss}}) {
      SCOPED_TRACE(scheme);
      EXPECT_FALSE(RunOk("openssl dgst -sha256" + opts + " -keyform DER -verify " + pub + " -signature " + zero + " " +
                         msg));
      int status = 0;
      // Standard error is merged in, so an extra error message would break the exact match. The
      // exit status must be nonzero as well, for callers that look only at that.
      EXPECT_EQ(RunCmd(kProbe + " rsa verify " + scheme + " sha256 " + pub + " " + msg + " " + zero + " 2>&1", &status),
                "invalid\n");
      EXPECT_NE(status, 0);
      // The provider reports a PKCS#1 block that does not open as it does
      // for any other signature that does not.
      EXPECT_EQ(RunCmd(kProbe + " pk verify rsa " + pub + " " + msg + " " + zero + " --scheme " + scheme + " 2>&1",
                       &status),
                scheme == "pkcs1" ? "ovik-probe: Invalid signature\ninvalid\n" : "invalid\n");
      EXPECT_NE(status, 0);
    }
    // Decryption takes the private key file instead of pub. The probe command line names a hash
    // for pkcs1 too, while openssl gets one only for OAEP.
    for (const auto& [scheme, opts] : {std::pair<std::string, std::string>{"pkcs1", ""},
                                       {"oaep", " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"}}) {
      SCOPED_TRACE(scheme);
      EXPECT_FALSE(RunOk("openssl pkeyutl -decrypt -keyform DER -inkey " + key + opts + " -in " + zero));
      EXPECT_EQ(RunCmd(kProbe + " rsa decrypt " + scheme + " sha256 " + key + " < " + zero + " 2>&1"),
                "decryption failed\n");
    }
  }
}

// The signatures are checked by verifying them, not by comparing bytes, since DSA normally uses a
// fresh random value for each one. The sig file is used twice, first for the probe's signature and
// then for openssl's.
TEST(RsaProbe, DsaBothWaysAndAlgId) {
  RsaTempDir d;
  const std::string key = kData + "dsa_2048_256.der", pub = d / "pub.der", msg = d / "m.txt", sig = d / "s.der";
  ASSERT_TRUE(RunOk("openssl pkey -inform DER -in " + key + " -pubout -outform DER -out " + pub));
  ASSERT_TRUE(RunOk("printf 'dsa probe' > " + msg));
  ASSERT_TRUE(RunOk(kProbe + " dsa sign sha256 " + key + " " + msg + " > " + sig));
  EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -keyform DER -signature " + sig + " " + msg));
  ASSERT_TRUE(RunOk("openssl dgst -sha256 -sign " + key + " -keyform DER -out " + sig + " " + msg));
  EXPECT_EQ(RunCmd(kProbe + " dsa verify sha256 " + pub + " " + msg + " " + sig), "valid\n");
  // The whole output is compared, so the labels, their order and the line breaks are fixed by this
  // test too.
  EXPECT_EQ(RunCmd(kProbe + " algid " + kData + "algid_rsa_pss_sha256_mgf256.der"),
            "algorithm: 1.2.840.113549.1.1.10 (0x0B)\nhash: sha256\nmgf: mgf1\nmgf-hash: sha256\nsalt: 32\n"
            "trailer: 1\n");
}

}  // namespace
}  // namespace ovik
