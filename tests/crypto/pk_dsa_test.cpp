// DSA key material and operations through the built-in provider: keys and
// signatures exchanged with openssl, generated parameters checked by it,
// imports that fail without touching the key, and the export size rule.
#include <gtest/gtest.h>

#include <fstream>

#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/rsa/rsa_der.h"
#include "rsa_support.h"

namespace ovik {
namespace pk_dsa_test {
namespace {

using test::ReadBytes;
using test::RsaTempDir;
using test::RunCmd;
using test::RunOk;

const std::string kProbe = OVIK_PROBE_PATH;

void WriteFile(const std::string& Path, ByteSpan Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

TEST(PkDSA, GeneratedKeysAndSignaturesMatchOpenssl) {
  RsaTempDir d;
  const std::string key = d / "k.der", params = d / "p.der", pub = d / "pub.pem", msg = d / "m", sig = d / "s";
  TElDSAKeyMaterial k;
  k.GenerateKey(2048, 256);
  ASSERT_TRUE(k.GetIsSecretKey());
  EXPECT_EQ(k.GetBits(), 2048);
  WriteFile(key, k.SaveSecretToBytes());
  WriteFile(params, rsa_der::Seq({rsa_der::MinUInt(k.GetP()), rsa_der::MinUInt(k.GetQ()), rsa_der::MinUInt(k.GetG())}));
  EXPECT_EQ(RunCmd("(echo '-----BEGIN DSA PARAMETERS-----'; openssl base64 -in " + params +
                   "; echo '-----END DSA PARAMETERS-----') > " + params + ".pem && openssl pkeyparam -in " + params +
                   ".pem -check -noout 2>&1"),
            "Parameters are valid\n");
  EXPECT_EQ(RunCmd("openssl pkey -inform DER -in " + key + " -check -noout 2>&1"), "Key is valid\n");
  ASSERT_TRUE(RunOk("openssl pkey -inform DER -in " + key + " -pubout -out " + pub));
  ASSERT_TRUE(RunOk("printf 'dsa pk probe' > " + msg));
  ASSERT_TRUE(RunOk(kProbe + " pk sign dsa " + key + " " + msg + " --hash sha256 > " + sig));
  EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -signature " + sig + " " + msg));
  ASSERT_TRUE(RunOk("openssl dgst -sha256 -sign " + key + " -keyform DER -out " + sig + " " + msg));
  EXPECT_EQ(RunCmd(kProbe + " pk verify dsa " + pub + " " + msg + " " + sig + " --hash sha256"), "valid\n");
  ASSERT_TRUE(RunOk("printf 'other' > " + msg));
  EXPECT_EQ(RunCmd(kProbe + " pk verify dsa " + pub + " " + msg + " " + sig + " --hash sha256"), "invalid\n");
}

// The digest the operation is given is the one signed, whatever Q's size:
// e is its leftmost min(N, outlen) bits. Both ways with openssl, on every
// usual (L, N) and a digest shorter and one as long as or longer than Q.
TEST(PkDSA, NamedDigestIsSignedOnEveryQSize) {
  RsaTempDir d;
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/crypto/", msg = d / "m", sig = d / "s", pub = d / "pub";
  const ByteArray text{'d', 's', 'a', ' ', 'd', 'i', 'g', 'e', 's', 't'};
  WriteFile(msg, text);
  for (const char* name : {"dsa_1024_160", "dsa_2048_224", "dsa_2048_256", "dsa_3072_256"}) {
    const std::string key = data + name + ".der";
    ASSERT_TRUE(RunOk("openssl pkey -inform DER -in " + key + " -pubout -out " + pub)) << name;
    const ByteArray der = ReadBytes(key);
    TElDSAKeyMaterial k;
    k.LoadSecret(der.data(), int32_t(der.size()));
    for (const auto& [hash, tool] : {std::pair{SB_ALGORITHM_DGST_SHA1, "sha1"}, {SB_ALGORITHM_DGST_SHA256, "sha256"}}) {
      SCOPED_TRACE(std::string(name) + " " + tool);
      TElDSAPublicKeyCrypto c;
      c.SetKeyMaterial(&k);
      c.SetHashAlgorithm(hash);
      c.SetInputIsHash(false);
      WriteFile(sig, c.SignDetachedBytes(text));
      EXPECT_TRUE(RunOk(std::string("openssl dgst -") + tool + " -verify " + pub + " -signature " + sig + " " + msg));
      ASSERT_TRUE(RunOk(std::string("openssl dgst -") + tool + " -sign " + key + " -keyform DER -out " + sig + " " + msg));
      const ByteArray theirs = ReadBytes(sig);
      EXPECT_EQ(c.VerifyDetached(text.data(), int32_t(text.size()), theirs.data(), int32_t(theirs.size())), 0);
    }
  }
}

TEST(PkDSA, FailedImportLeavesTheKeyAndShortBuffersRaise) {
  TElDSAKeyMaterial k;
  k.GenerateKey(1024, 160);
  const ByteArray p = k.GetP(), y = k.GetY();
  const SecureBytes x = k.GetX();
  // SEQUENCE { 0, p, q, g, y, x } with x cut short: every value but x reads.
  ByteArray half = rsa_der::Seq({rsa_der::UInt(ByteArray{0}), rsa_der::UInt(ByteArray(128, 0x11)),
                                 rsa_der::UInt(ByteArray(20, 0x22)), rsa_der::UInt(ByteArray(128, 0x33)),
                                 rsa_der::UInt(ByteArray(128, 0x44))});
  EXPECT_ANY_THROW(k.LoadSecret(half.data(), int32_t(half.size())));
  EXPECT_EQ(k.GetP(), p);
  EXPECT_EQ(k.GetY(), y);
  EXPECT_EQ(k.GetX(), x);
  TElCustomCryptoKey* key = k.GetCryptoKey();
  uint8_t small[3];
  int32_t size = 3;
  try {
    key->ExportPublic(small, size);
    FAIL() << "no error";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88080);
  }
}

TEST(PkDSA, OutOfRangeSignatureValuesAreInvalid) {
  TElDSAKeyMaterial k;
  k.GenerateKey(1024, 160);
  TElDSAPublicKeyCrypto c;
  c.SetKeyMaterial(&k);
  const ByteArray msg{'m'}, q = k.GetQ(), one{1};
  ByteArray zero{0};
  for (const ByteArray& sig : {rsa_der::Seq({rsa_der::UInt(q), rsa_der::UInt(one)}),
                               rsa_der::Seq({rsa_der::UInt(one), rsa_der::UInt(q)})})
    EXPECT_EQ(c.VerifyDetached(msg.data(), 1, sig.data(), int32_t(sig.size())), 1);
  ByteArray good = c.SignDetachedBytes(msg);
  EXPECT_EQ(c.VerifyDetached(msg.data(), 1, good.data(), int32_t(good.size())), 0);
}

TEST(PkDSA, XMLKeyValuesRoundTripAndRefusedTextsLeaveTheKey) {
  TElDSAKeyMaterial k;
  k.GenerateKey(1024, 160);
  const std::string full = k.SaveToXML(true), pub = k.SaveToXML(false);
  EXPECT_NE(full.find("<X>"), std::string::npos);
  EXPECT_EQ(pub.find("<X>"), std::string::npos);
  TElDSAKeyMaterial pair, pubOnly;
  pair.LoadFromXML(full);
  EXPECT_TRUE(pair.GetIsSecretKey());
  EXPECT_TRUE(pair.Equals(&k, false));
  pubOnly.LoadFromXML(pub);
  EXPECT_TRUE(pubOnly.GetIsPublicKey());
  EXPECT_FALSE(pubOnly.GetIsSecretKey());
  EXPECT_TRUE(pubOnly.Equals(&k, true));
  TElDSAPublicKeyCrypto c;
  c.SetKeyMaterial(&pair);
  const ByteArray msg{'x'};
  ByteArray sig = c.SignDetachedBytes(msg);
  c.SetKeyMaterial(&pubOnly);
  EXPECT_EQ(c.VerifyDetached(msg.data(), 1, sig.data(), int32_t(sig.size())), 0);
  for (const char* bad : {"<RSAKeyValue><Modulus>AQ==</Modulus></RSAKeyValue>", "<DSAKeyValue><P>AQ==</P></DSAKeyValue>"}) {
    EXPECT_THROW(pair.LoadFromXML(bad), EElPublicKeyCryptoError) << bad;
    EXPECT_TRUE(pair.Equals(&k, false));
  }
}

// A public key loaded over a key pair must not keep the old X.
TEST(PkDSA, LoadingAPublicKeyDropsTheOldSecret) {
  TElDSAKeyMaterial a, b;
  a.GenerateKey(1024, 160);
  b.GenerateKey(1024, 160);
  RsaTempDir d;
  WriteFile(d / "b.der", b.SaveSecretToBytes());
  ASSERT_TRUE(RunOk("openssl pkey -inform DER -in " + (d / "b.der") + " -pubout -out " + (d / "b.pem")));
  const ByteArray spki = ReadBytes(d / "b.pem");
  a.LoadPublic(spki.data(), int32_t(spki.size()));
  EXPECT_EQ(rsa_der::StripZeros(a.GetY()), rsa_der::StripZeros(b.GetY()));
  EXPECT_TRUE(a.GetX().empty());
  EXPECT_FALSE(a.GetIsSecretKey());
}

TEST(PkDSA, PEMSecretKeysAreReadByOpensslAndBack) {
  TElDSAKeyMaterial k;
  k.GenerateKey(1024, 160);
  k.SetPassphrase("pw");
  k.SetPEMEncode(true);
  SecureBytes pem = k.SaveSecretToBytes();
  const std::string text(pem.begin(), pem.end());
  EXPECT_EQ(text.rfind("-----BEGIN DSA PRIVATE KEY-----", 0), 0u) << text;
  EXPECT_NE(text.find("DES-EDE3-CBC"), std::string::npos);
  RsaTempDir d;
  WriteFile(d / "k.pem", pem);
  EXPECT_EQ(RunCmd("openssl pkey -in " + (d / "k.pem") + " -passin pass:pw -check -noout 2>&1"), "Key is valid\n");
  TElDSAKeyMaterial back;
  back.SetPassphrase("pw");
  back.LoadSecret(pem.data(), int32_t(pem.size()));
  EXPECT_TRUE(back.Equals(&k, false));
  EXPECT_FALSE(back.GetPEMEncode());
}

TEST(PkDSA, BackgroundGenerationTakesTheQSize) {
  TElDSAKeyMaterial k;
  k.BeginGenerate(2048, 224);
  k.EndGenerate();
  EXPECT_EQ(k.GetBits(), 2048);
  EXPECT_EQ(k.GetQ().size(), 28u);
  EXPECT_EQ(k.GetQBits(), 224);
}

}  // namespace
}  // namespace pk_dsa_test
}  // namespace ovik
