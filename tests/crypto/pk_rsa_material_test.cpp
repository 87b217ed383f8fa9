// RSA key material: the key forms against openssl, the PKCS#8 and PEM
// saves, the PSS and OAEP parameter encodings, XML, and loads that fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/pubkey/public_key_factory.h"
#include "pk_support.h"
#include "rtl/streams.h"

namespace ovik {
namespace {

using namespace ovik::test;

std::string Upper(ByteSpan b) { return BinaryToHex(b, true); }

TEST(PkRsaMaterial, OpenSSLEncryptedPKCS8LoadsWithItsModulus) {
  auto m = LoadFixtureKey();
  EXPECT_TRUE(m->GetIsSecretKey());
  EXPECT_TRUE(m->GetValid());
  EXPECT_EQ(m->GetBits(), 2048);
  EXPECT_EQ(m->GetStoreFormat(), 1);
  std::string modulus = StringOf(PkFixture("rsa_2048.modulus"));
  modulus.erase(std::remove(modulus.begin(), modulus.end(), '\n'), modulus.end());
  EXPECT_EQ(Upper(m->GetPublicModulus()), modulus);
}

TEST(PkRsaMaterial, FailedLoadsKeepThePreviousKey) {
  auto m = LoadFixtureKey();
  ByteArray modulus = m->GetPublicModulus();
  ByteArray p8 = PkFixture("rsa_2048_des3.p8.pem");
  ByteArray garbage = {0x30, 0x03, 0x02, 0x01, 0x05};
  struct Case {
    const char* Name;
    std::function<void()> Load;
    const char* Message;
  } cases[] = {
      {"wrong passphrase",
       [&] {
         m->SetPassphrase("wrong");
         m->LoadSecret(p8.data(), int32_t(p8.size()));
       },
       "Invalid passphrase"},
      {"secret garbage", [&] { m->LoadSecret(garbage.data(), int32_t(garbage.size())); }, "Invalid secret key"},
      {"public garbage", [&] { m->LoadPublic(garbage.data(), int32_t(garbage.size())); }, "Invalid public key"},
      {"xml without exponent",
       [&] { m->LoadFromXML("<RSAKeyValue><Modulus>AQAB</Modulus></RSAKeyValue>"); },
       "Invalid XML string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Load();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    EXPECT_TRUE(m->GetIsSecretKey());
    EXPECT_EQ(m->GetPublicModulus(), modulus);
    EXPECT_EQ(m->GetStoreFormat(), 1);
  }
}

TEST(PkRsaMaterial, SavedEncryptedPKCS8PassesOpenSSLCheck) {
  RsaTempDir dir;
  auto m = LoadFixtureKey();
  m->SetPassphrase("other pass");
  SecureBytes der = m->SaveSecretToBytes();
  WriteBytes(dir / "k.p8", ByteSpan(der.data(), der.size()));
  EXPECT_TRUE(RunOk("openssl pkcs8 -inform DER -in '" + (dir / "k.p8") +
                    "' -passin 'pass:other pass' | openssl rsa -check -noout"));
  std::string mod = RunCmd("openssl pkcs8 -inform DER -in '" + (dir / "k.p8") +
                           "' -passin 'pass:other pass' | openssl rsa -noout -modulus");
  EXPECT_EQ(mod, "Modulus=" + Upper(m->GetPublicModulus()) + "\n");
}

// PKCS#8 content keeps the PKCS#8 labels and is encrypted once; the
// traditional form keeps its label and DEK-Info encryption. Both read back.
TEST(PkRsaMaterial, PEMSavesUseTheLabelOfTheirContent) {
  RsaTempDir dir;
  auto pkcs8 = LoadFixtureKey();
  struct Case {
    const char* Name;
    TElRSAKeyMaterial* Key;
    const char* Pass;
    const char* Header;
  } cases[] = {
      {"pkcs8 encrypted", pkcs8.get(), "pem pass", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
      {"pkcs8 plain", pkcs8.get(), "", "-----BEGIN PRIVATE KEY-----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Key->SetPassphrase(c.Pass);
    c.Key->SetPEMEncode(true);
    SecureBytes pem = c.Key->SaveSecretToBytes();
    std::string text(pem.begin(), pem.end());
    EXPECT_EQ(text.rfind(c.Header, 0), 0u) << text.substr(0, 60);
    EXPECT_EQ(text.find("Proc-Type"), std::string::npos);
    WriteBytes(dir / "k.pem", ByteSpan(pem.data(), pem.size()));
    std::string mod = RunCmd("openssl pkey -in '" + (dir / "k.pem") + "' -passin 'pass:" + c.Pass +
                             "' | openssl rsa -noout -modulus");
    EXPECT_EQ(mod, "Modulus=" + Upper(c.Key->GetPublicModulus()) + "\n");
    TElRSAKeyMaterial back;
    back.SetPassphrase(c.Pass);
    back.LoadSecret(pem.data(), int32_t(pem.size()));
    EXPECT_TRUE(back.Equals(c.Key, false));
    EXPECT_EQ(back.GetStoreFormat(), 1);
  }
  // A key read in its own encoding is written under the traditional label.
  TElRSAKeyMaterial own;
  int32_t size = 0;
  int32_t n = 0;
  pkcs8->GetCryptoKey()->ExportSecret(nullptr, n, nullptr);
  SecureBytes blob(static_cast<size_t>(n));
  pkcs8->GetCryptoKey()->ExportSecret(blob.data(), n, nullptr);
  own.LoadSecret(blob.data(), n);
  EXPECT_EQ(own.GetStoreFormat(), 0);
  own.SetPassphrase("pem pass");
  own.SetPEMEncode(true);
  own.SaveSecret(nullptr, size);
  SecureBytes pem = own.SaveSecretToBytes();
  EXPECT_EQ(static_cast<size_t>(size), pem.size());
  std::string text(pem.begin(), pem.end());
  EXPECT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  EXPECT_NE(text.find("DEK-Info: DES-EDE3-CBC"), std::string::npos);
  WriteBytes(dir / "t.pem", ByteSpan(pem.data(), pem.size()));
  EXPECT_TRUE(RunOk("openssl rsa -in '" + (dir / "t.pem") + "' -passin 'pass:pem pass' -check -noout"));
}

TEST(PkRsaMaterial, SaveSizeRule) {
  auto m = LoadFixtureKey();
  int32_t size = 0;
  m->SavePublic(nullptr, size);
  ASSERT_GT(size, 0);
  ByteArray out(static_cast<size_t>(size));
  int32_t small = size - 1;
  EXPECT_THROW(m->SavePublic(out.data(), small), EElPublicKeyCryptoError);
  int32_t big = size + 10;
  ByteArray bigger(static_cast<size_t>(big));
  m->SavePublic(bigger.data(), big);
  EXPECT_EQ(big, size);
}

// The parameters of the openssl-made RSASSA-PSS key, as written in its file.
ByteArray OpenSSLPSSParams() {
  using namespace keyfile;
  ByteArray p8 = PkFixture("rsa_pss_sha256.p8.der");
  DERElement info, version, alg, oid, params;
  EXPECT_TRUE(DERReadSingle(p8, 0x30, info));
  DERReader r(info.Content);
  EXPECT_TRUE(r.Expect(0x02, version) && r.Expect(0x30, alg));
  DERReader a(alg.Content);
  EXPECT_TRUE(a.Expect(0x06, oid) && a.Next(params));
  return ToByteArray(params.Encoding);
}

TEST(PkRsaMaterial, PSSParamsAreWrittenInDER) {
  EXPECT_EQ(BinaryToHex(TElRSAKeyMaterial::WritePSSParams(SB_ALGORITHM_DGST_SHA1, 20, 0x201, 1)), "3000");
  EXPECT_EQ(TElRSAKeyMaterial::WritePSSParams(SB_ALGORITHM_DGST_SHA256, 32, 0x201, 1), OpenSSLPSSParams());
  EXPECT_EQ(BinaryToHex(TElRSAKeyMaterial::WritePSSParams(SB_ALGORITHM_DGST_SHA1, 32, 0x201, 1)), "3005A203020120");
  EXPECT_TRUE(TElRSAKeyMaterial::WritePSSParams(SB_ALGORITHM_DGST_SHA1, 20, 0x202, 1).empty());
  EXPECT_EQ(BinaryToHex(TElRSAKeyMaterial::WriteOAEPParams(SB_ALGORITHM_DGST_SHA1, "")), "0500");
}

TEST(PkRsaMaterial, PSSParamsReading) {
  struct Case {
    const char* Hex;
    bool Ok;
    int32_t Hash, Salt;
  } cases[] = {
      {"3000", true, SB_ALGORITHM_DGST_SHA1, 20},
      {"0500", true, SB_ALGORITHM_DGST_SHA1, 20},
      {"3005A203020120", true, SB_ALGORITHM_DGST_SHA1, 32},
      {"3005A203020114", true, SB_ALGORITHM_DGST_SHA1, 20},
      {"300AA203020120A303020101", true, SB_ALGORITHM_DGST_SHA1, 32},
      {"300AA303020101A203020120", false, 0, 0},         // [3] before [2]
      {"3005A303020102", false, 0, 0},                   // trailer 2
      {"300AA203020120A203020120", false, 0, 0},         // [2] twice
      {"3006A20402020020", false, 0, 0},                 // non-minimal INTEGER
      {"3005A20302012000", false, 0, 0},                 // trailing byte
      {"308105A203020120", false, 0, 0},                 // long length form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Hex);
    ByteArray data;
    ASSERT_TRUE(TryHexToBinary(c.Hex, data));
    int32_t hash, salt, mgf, mgfHash, trailer;
    bool ok = TElRSAKeyMaterial::ReadPSSParams(data, hash, salt, mgf, mgfHash, trailer);
    EXPECT_EQ(ok, c.Ok);
    if (c.Ok) {
      EXPECT_EQ(hash, c.Hash);
      EXPECT_EQ(salt, c.Salt);
    }
  }
  ByteArray openssl = OpenSSLPSSParams();
  int32_t hash, salt, mgf, mgfHash, trailer;
  EXPECT_TRUE(TElRSAKeyMaterial::ReadPSSParams(openssl, hash, salt, mgf, mgfHash, trailer));
  EXPECT_EQ(hash, SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(mgfHash, SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(salt, 32);
}

TEST(PkRsaMaterial, PSSKeyFromOpenSSLKeepsItsParameters) {
  ByteArray p8 = PkFixture("rsa_pss_sha256.p8.der");
  TElRSAKeyMaterial m;
  m.LoadSecret(p8.data(), int32_t(p8.size()));
  EXPECT_EQ(m.GetKeyScheme(), 2);
  EXPECT_EQ(m.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(m.GetSaltSize(), 32);
  SecureBytes saved = m.SaveSecretToBytes();
  EXPECT_EQ(ByteArray(saved.begin(), saved.end()), p8);
}

TEST(PkRsaMaterial, XMLRoundTripAndCompletion) {
  auto m = LoadFixtureKey();
  std::string xml = m->SaveToXML(true);
  TElRSAKeyMaterial back;
  back.LoadFromXML(xml);
  EXPECT_TRUE(back.Equals(m.get(), false));
  // Modulus, Exponent, P and Q alone: d and the CRT values are computed.
  auto cut = [](const std::string& x, const std::string& tag) {
    size_t a = x.find("<" + tag + ">"), b = x.find("</" + tag + ">");
    return x.substr(0, a) + x.substr(b + tag.size() + 3);
  };
  std::string pq = xml;
  for (const char* t : {"InverseQ", "DQ", "DP", "D"}) pq = cut(pq, t);
  ASSERT_EQ(pq.find("<D>"), std::string::npos);
  TElRSAKeyMaterial completed;
  completed.LoadFromXML(pq);
  EXPECT_TRUE(completed.GetValid());
  EXPECT_FALSE(completed.GetPrivateExponent().empty());
  EXPECT_EQ(completed.SaveToXML(false), m->SaveToXML(false));
  EXPECT_EQ(TElRSAKeyMaterial().SaveToXML(true), "");
}

TEST(PkRsaMaterial, StreamLoadFallsBackToThePublicForm) {
  ByteArray pub = PkFixture("rsa_2048_pub.pem");
  TElMemoryStream s(ByteArray(pub.begin(), pub.end()));
  TElRSAKeyMaterial m;
  m.LoadFromStream(s);
  EXPECT_TRUE(m.GetIsPublicKey());
  EXPECT_FALSE(m.GetIsSecretKey());
  EXPECT_EQ(m.GetPublicModulus(), LoadFixtureKey()->GetPublicModulus());
}

TEST(PkRsaMaterial, FactoryMakesRSAMaterials) {
  TElPublicKeyCryptoFactory f;
  EXPECT_NE(dynamic_cast<TElRSAKeyMaterial*>(f.CreateKeyMaterial(SB_ALGORITHM_PK_RSA).get()), nullptr);
  EXPECT_EQ(f.CreateKeyMaterial(0x7409), nullptr);
  ByteArray p8 = PkFixture("rsa_2048_des3.p8.pem");
  auto loaded = f.LoadKeyMaterial(p8.data(), int32_t(p8.size()), "secret");
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->GetIsSecretKey());
  ByteArray junk(100, 0x5A);
  EXPECT_EQ(f.LoadKeyMaterial(junk.data(), int32_t(junk.size()), ""), nullptr);
}

}  // namespace
}  // namespace ovik
