// ovik-probe pk sign/verify ec and pk derive ecdh against openssl, on a
// prime, a Brainpool and a binary curve.
#include <gtest/gtest.h>

#include "rsa_support.h"

namespace ovik {
namespace pk_ec_probe_test {
namespace {

using test::RsaTempDir;
using test::RunCmd;
using test::RunOk;

const std::string kProbe = OVIK_PROBE_PATH;

TEST(PkECProbe, SignaturesAndSecretsMatchOpenssl) {
  for (const char* curve : {"prime256v1", "secp521r1", "brainpoolP256r1", "sect283k1"}) {
    SCOPED_TRACE(curve);
    RsaTempDir d;
    const std::string key = d / "k.pem", pub = d / "k.pub", peer = d / "p.pem", peerPub = d / "p.pub",
                      msg = d / "m", sig = d / "s";
    for (const std::string& k : {key, peer}) {
      ASSERT_TRUE(RunOk(std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") + curve +
                        " -out " + k + " 2>/dev/null"));
      ASSERT_TRUE(RunOk("openssl pkey -in " + k + " -pubout -out " + k.substr(0, k.size() - 4) + ".pub"));
    }
    ASSERT_TRUE(RunOk("printf 'ec probe' > " + msg));
    ASSERT_TRUE(RunOk(kProbe + " pk sign ec " + key + " " + msg + " > " + sig));
    EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -signature " + sig + " " + msg));
    ASSERT_TRUE(RunOk("openssl dgst -sha256 -sign " + key + " -out " + sig + " " + msg));
    EXPECT_EQ(RunCmd(kProbe + " pk verify ec " + pub + " " + msg + " " + sig), "valid\n");
    ASSERT_TRUE(RunOk("printf 'other' > " + msg));
    EXPECT_EQ(RunCmd(kProbe + " pk verify ec " + pub + " " + msg + " " + sig), "invalid\n");
    EXPECT_EQ(RunCmd(kProbe + " pk derive ecdh " + key + " " + peerPub),
              RunCmd("openssl pkeyutl -derive -inkey " + key + " -peerkey " + peerPub + " | xxd -p | tr -d '\\n'") +
                  "\n");
  }
}

// The encrypted PKCS#8 key openssl genpkey writes with a cipher, in PEM and
// DER, signs and derives under its passphrase and is refused under another.
TEST(PkECProbe, EncryptedPKCS8KeysSignAndDerive) {
  RsaTempDir d;
  const std::string key = d / "k.pem", pub = d / "k.pub", msg = d / "m", sig = d / "s";
  ASSERT_TRUE(RunOk("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:secret -out " +
                    key));
  ASSERT_TRUE(RunOk("openssl pkey -in " + key + " -passin pass:secret -pubout -out " + pub));
  ASSERT_TRUE(RunOk("openssl pkcs8 -topk8 -v2 aes-128-cbc -passin pass:secret -passout pass:secret -outform DER -in " +
                    key + " -out " + key + ".der"));
  ASSERT_TRUE(RunOk("printf 'encrypted ec key' > " + msg));
  for (const std::string& file : {key, key + ".der"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(RunOk(kProbe + " pk sign ec " + file + " " + msg + " --pass secret > " + sig));
    EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -signature " + sig + " " + msg));
    EXPECT_FALSE(RunOk(kProbe + " pk sign ec " + file + " " + msg + " --pass wrong 2>/dev/null"));
    EXPECT_EQ(RunCmd(kProbe + " pk derive ecdh " + file + " " + pub + " --pass secret"),
              RunCmd("openssl pkeyutl -derive -inkey " + key + " -passin pass:secret -peerkey " + pub +
                     " | xxd -p | tr -d '\\n'") +
                  "\n");
  }
}

}  // namespace
}  // namespace pk_ec_probe_test
}  // namespace ovik
