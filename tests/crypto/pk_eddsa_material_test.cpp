// EdDSA key material and operations through the built-in provider: RFC 8032
// signatures through the key material, RFC 5958 version 2 private keys,
// files and signatures exchanged with openssl, and encrypted PKCS#8 keys.
#include <gtest/gtest.h>

#include "crypto/pubkey/eddsa_key_material.h"
#include "rsa_support.h"

namespace ovik {
namespace pk_eddsa_material_test {
namespace {

using test::ReadBytes;
using test::RsaTempDir;
using test::RunCmd;
using test::RunOk;

const std::string kProbe = OVIK_PROBE_PATH;

struct TCase {
  const char* Secret;
  const char* Public;
  const char* Signature;  // of the empty message
};
const TCase kCases[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655"
     "141438e7a100b"},
    {"6c82a562cb808d10d632be89c8513ebf6c929f34ddfa8c9f63c9960ef6e348a3528c8a3fcc2f044e39a3fc5b94492f8f032e7549a20098f95b",
     "5fd7449b59b461fd2ce787ec616ad46a1da1342485a70e1f8a0ea75d80e96778edf124769b46c7061bd6783df1e50f6cd1fa1abeafe8256180",
     "533a37f6bbe457251f023c0d88f976ae2dfb504a843e34d2074fd823d41a591f2b233f034f628281f2fd7a22ddd47d7828c59bd0a21bfd3980f"
     "f0d2028d4b18a9df63e006c5d1c2d345b925d8dc00b4104852db99ac5c7cdda8530a113a0f4dbb61149f05a7363268c71d95808ff2e652600"},
};

// RFC 5958 OneAsymmetricKey of version 2 with the public key in [1].
ByteArray OneAsymmetricKeyV2(const ByteArray& Secret, const ByteArray& Public) {
  const uint8_t oid = Secret.size() == 32 ? 0x70 : 0x71;
  ByteArray body{0x02, 0x01, 0x01, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, oid, 0x04, uint8_t(Secret.size() + 2), 0x04,
                 uint8_t(Secret.size())};
  body.insert(body.end(), Secret.begin(), Secret.end());
  body.push_back(0x81);
  body.push_back(uint8_t(Public.size() + 1));
  body.push_back(0x00);
  body.insert(body.end(), Public.begin(), Public.end());
  ByteArray out{0x30, 0x81, uint8_t(body.size())};
  if (body.size() < 0x80) out = {0x30, uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(PkEdDSA, Rfc8032ThroughTheKeyMaterial) {
  for (const TCase& c : kCases) {
    TElEdDSAKeyMaterial k;
    ByteArray sk = HexToBinary(c.Secret);
    k.LoadSecret(sk.data(), int32_t(sk.size()));
    EXPECT_EQ(k.GetPublicKey(), HexToBinary(c.Public));
    TElEdDSAPublicKeyCrypto ed;
    ed.SetKeyMaterial(&k);
    const ByteArray sig = ed.SignDetachedBytes({});
    EXPECT_EQ(sig, HexToBinary(c.Signature));
    EXPECT_EQ(ed.VerifyDetached(nullptr, 0, sig.data(), int32_t(sig.size())), 0);
    const uint8_t one = 1;
    EXPECT_EQ(ed.VerifyDetached(&one, 1, sig.data(), int32_t(sig.size())), 1);
  }
}

TEST(PkEdDSA, VersionTwoPrivateKeyIsReadAndChecked) {
  for (const TCase& c : kCases) {
    const ByteArray sk = HexToBinary(c.Secret), pk = HexToBinary(c.Public);
    TElEdDSAKeyMaterial k;
    ByteArray v2 = OneAsymmetricKeyV2(sk, pk);
    k.LoadSecret(v2.data(), int32_t(v2.size()));
    EXPECT_TRUE(k.GetStructured());
    EXPECT_EQ(k.GetPublicKey(), pk);
    TElEdDSAPublicKeyCrypto ed;
    ed.SetKeyMaterial(&k);
    EXPECT_EQ(ed.SignDetachedBytes({}), HexToBinary(c.Signature));
    // A public key of another seed is refused and the key stays as it was.
    ByteArray other = pk;
    other[5] ^= 1;
    ByteArray bad = OneAsymmetricKeyV2(sk, other);
    TElEdDSAKeyMaterial k2;
    EXPECT_ANY_THROW(k2.LoadSecret(bad.data(), int32_t(bad.size())));
    EXPECT_FALSE(k2.GetIsSecretKey());
  }
}

TEST(PkEdDSA, FilesAndSignaturesMatchOpenssl) {
  for (const char* alg : {"ED25519", "ED448"}) {
    SCOPED_TRACE(alg);
    RsaTempDir d;
    const std::string key = d / "k.pem", pub = d / "pub.der", msg = d / "m", sig = d / "s";
    ASSERT_TRUE(RunOk(std::string("openssl genpkey -algorithm ") + alg + " -out " + key));
    ASSERT_TRUE(RunOk("openssl pkey -in " + key + " -pubout -outform DER -out " + pub));
    TElEdDSAKeyMaterial k;
    ByteArray pem = ReadBytes(key);
    k.LoadSecret(pem.data(), int32_t(pem.size()));
    EXPECT_EQ(k.SavePublicToBytes(), ReadBytes(pub));
    ASSERT_TRUE(RunOk("printf 'eddsa probe' > " + msg));
    ASSERT_TRUE(RunOk(kProbe + " pk sign eddsa " + key + " " + msg + " > " + sig));
    EXPECT_TRUE(RunOk("openssl pkeyutl -verify -pubin -inkey " + pub + " -keyform DER -rawin -in " + msg +
                      " -sigfile " + sig));
    ASSERT_TRUE(RunOk("openssl pkeyutl -sign -inkey " + key + " -rawin -in " + msg + " -out " + sig));
    EXPECT_EQ(RunCmd(kProbe + " pk verify eddsa " + pub + " " + msg + " " + sig), "valid\n");
  }
}

// Keys in PKCS#8 encrypted by openssl (PBES2, PEM and DER) sign as the plain
// key does; the X25519 and X448 keys of the same form agree with openssl.
TEST(PkEdDSA, EncryptedPKCS8KeysSignAndDerive) {
  RsaTempDir d;
  const std::string msg = d / "m", sig = d / "s";
  ASSERT_TRUE(RunOk("printf 'encrypted key' > " + msg));
  for (const char* alg : {"ed25519", "ed448", "x25519", "x448"}) {
    const std::string key = d / (std::string(alg) + ".pem"), pub = d / (std::string(alg) + ".pub");
    ASSERT_TRUE(RunOk("openssl genpkey -algorithm " + std::string(alg) + " -out " + key));
    ASSERT_TRUE(RunOk("openssl pkey -in " + key + " -pubout -out " + pub));
    for (const char* form : {"PEM", "DER"}) {
      SCOPED_TRACE(std::string(alg) + " " + form);
      const std::string enc = d / (std::string(alg) + "." + form);
      ASSERT_TRUE(RunOk("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -outform " + std::string(form) +
                        " -in " + key + " -out " + enc));
      if (alg[0] == 'x') {
        EXPECT_EQ(RunCmd(kProbe + " pk derive " + alg + " " + enc + " " + pub + " --pass secret"),
                  RunCmd("openssl pkeyutl -derive -inkey " + key + " -peerkey " + pub + " | xxd -p | tr -d '\\n'") +
                      "\n");
        continue;
      }
      ASSERT_TRUE(RunOk(kProbe + " pk sign eddsa " + enc + " " + msg + " --pass secret > " + sig));
      EXPECT_TRUE(RunOk("openssl pkeyutl -verify -pubin -inkey " + pub + " -rawin -in " + msg + " -sigfile " + sig));
      EXPECT_FALSE(RunOk(kProbe + " pk sign eddsa " + enc + " " + msg + " --pass wrong"));
    }
  }
}

}  // namespace
}  // namespace pk_eddsa_material_test
}  // namespace ovik
