// PKCS#8 keys and PKCS#5 encryption: openssl-made keys through the probe,
// keys written here opened by openssl, defaults, PRFs, counts and codes.
#include <gtest/gtest.h>

#include <chrono>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/pkcs5.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/rsa/rsa_der.h"
#include "hash_test_support.h"
#include "keyfile_support.h"
#include "rtl/text.h"
#include "support/cpu_time.h"

namespace ovik::test {
namespace keyfile_pkcs8_test {
namespace {

const std::string kProbe = OVIK_PROBE_PATH;

std::string Probe(const std::string& args) { return RunCommand(kProbe + " " + args + " 2>&1"); }

std::string PubHex(const std::string& kind) { return BinaryToHexLower(KeyfileFixture(kind + "_pub.der")); }

TEST(KeyfilePkcs8, OpensslKeysDecodeToTheirPublicKey) {
  const char* files[] = {"rsa_plain.pem",        "rsa_pkcs8.der",        "rsa_des3_sha1.pem",
                         "rsa_aes256_sha256.pem", "rsa_aes256_sha512.pem", "rsa_aes128_sha256.der",
                         "rsa_pbe_sha1_rc2.pem", "rsa_pbe_md5_des.pem",  "rsa_trad_plain.pem",
                         "rsa_trad_des3.pem",    "rsa_trad_aes256.pem",  "rsa_blob.bin",
                         "dsa_plain.pem",        "dsa_trad_des3.pem",    "dsa_aes256.pem",
                         "dsa_blob.bin",         "ec_plain.pem",         "ec_trad_aes256.pem",
                         "ec_aes192.pem"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    std::string kind = std::string(f).substr(0, std::string(f).find('_'));
    EXPECT_EQ(Probe("key decode " + KeyfileFixturePath(f) + " --pass pw"), kind + "\n" + PubHex(kind) + "\n");
  }
  EXPECT_EQ(Probe("key decode " + KeyfileFixturePath("rsa_trad_sifra.pem") + " --pass '\xC5\xA0ifra'"),
            "rsa\n" + PubHex("rsa") + "\n");
}

TEST(KeyfilePkcs8, WrongPasswordCodes) {
  struct Case {
    const char* File;
    int32_t Code;
  } cases[] = {{"rsa_des3_sha1.pem", 8964},    {"rsa_aes256_sha256.pem", 8964}, {"rsa_pbe_sha1_rc2.pem", 8964},
               {"rsa_pbe_md5_des.pem", 8964}, {"rsa_aes128_sha256.der", 8964}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    TElPKCS8PrivateKey k;
    EXPECT_EQ(k.LoadFromBytes(KeyfileFixture(c.File), "wrong"), c.Code);
  }
  EXPECT_EQ(Probe("key decode " + KeyfileFixturePath("rsa_trad_des3.pem") + " --pass wrong"), "error 7426\n");
}

TEST(KeyfilePkcs8, KeysWrittenHereOpenWithOpenssl) {
  for (const char* kind : {"rsa", "dsa", "ec"}) {
    for (const char* form : {"pkcs8", "pkcs8-enc", "pkcs8-enc --cipher des3 --prf sha1", "pem-dek",
                             "pem-dek --cipher des3"}) {
      SCOPED_TRACE(std::string(kind) + " " + form);
      std::string out = RunCommand(kProbe + " key encode " + KeyfileFixturePath(std::string(kind) + "_plain.pem") +
                                   " --to " + form + " --pass '\xC5\xA0ifra'");
      std::string path = WriteTempFile(BytesOf(out), std::string("enc_") + kind);
      EXPECT_EQ(RunCommand("openssl pkey -in " + path +
                           " -passin 'pass:\xC5\xA0ifra' -pubout -outform DER 2>/dev/null | xxd -p | tr -d '\\n'"),
                PubHex(kind));
    }
  }
}

TEST(KeyfilePkcs8, NewEncryptedKeysUseAes256Sha256AndManyIterations) {
  TElPKCS8PrivateKey k;
  ASSERT_EQ(k.LoadFromBytes(KeyfileFixture("rsa_pkcs8.der"), ""), 0);
  EXPECT_EQ(k.GetSymmetricAlgorithm(), 0x700A);
  TElPKCS8PrivateKey fresh;
  fresh.SetKeyAlgorithm(k.GetKeyAlgorithm());
  fresh.SetKeyMaterial(k.GetKeyMaterial());
  ByteArray der;
  ASSERT_EQ(fresh.SaveToBytes("pw", false, der), 0);
  TElPKCS8EncryptedPrivateKeyInfo info;
  ASSERT_EQ(info.LoadFromBytes(der), 0);
  TElPKCS5PBE pbe(info.GetEncryptionAlgorithm(), info.GetEncryptionAlgorithmParams());
  EXPECT_TRUE(pbe.GetIsPBES2());
  EXPECT_EQ(pbe.GetAlgorithm(), 0x7007);
  EXPECT_EQ(pbe.GetPseudoRandomFunction(), 0x7303);
  EXPECT_GE(pbe.GetIterationCount(), 100000);
  EXPECT_EQ(pbe.GetSalt().size(), 8u);
  TElPKCS8PrivateKey back;
  ASSERT_EQ(back.LoadFromBytes(der, "pw"), 0);
  EXPECT_EQ(back.GetKeyMaterial(), k.GetKeyMaterial());
  EXPECT_EQ(back.GetSymmetricAlgorithm(), 0x7007);
  EXPECT_TRUE(back.GetUseNewVersion());
}

// The reader takes every PRF the writer can emit.
TEST(KeyfilePkcs8, EveryWrittenPrfReadsBack) {
  TElPKCS8PrivateKey k;
  ASSERT_EQ(k.LoadFromBytes(KeyfileFixture("rsa_pkcs8.der"), ""), 0);
  for (int32_t prf : {0x7301, 0x7302, 0x7303, 0x7304, 0x7305, 0x7317, 0x7318, 0x7319, 0x731A, 0x731B, 0x731C,
                      0x731D, 0x731E, 0x731F, 0x7320, 0x7321, 0x7322}) {
    SCOPED_TRACE(prf);
    EXPECT_TRUE(TElPKCS5PBE::IsPRFSupported(prf));
    k.SetHashAlgorithm(prf);
    ByteArray der;
    ASSERT_EQ(k.SaveToBytes("pw", false, der), 0);
    TElPKCS8EncryptedPrivateKeyInfo info;
    ASSERT_EQ(info.LoadFromBytes(der), 0);
    EXPECT_EQ(TElPKCS5PBE(info.GetEncryptionAlgorithm(), info.GetEncryptionAlgorithmParams()).GetPseudoRandomFunction(),
              prf);
    TElPKCS8PrivateKey back;
    ASSERT_EQ(back.LoadFromBytes(der, "pw"), 0);
    EXPECT_EQ(back.GetKeyMaterial(), k.GetKeyMaterial());
  }
}

// An EncryptedPrivateKeyInfo under PBES2/PBKDF2 with the given count.
ByteArray WithCount(ByteSpan CountContent) {
  using rsa_der::Seq;
  using rsa_der::Tlv;
  ByteArray kdf = Seq({Tlv(0x06, StrToOID("1.2.840.113549.1.5.12")),
                       Seq({Tlv(0x04, ByteArray(8, 1)), Tlv(0x02, CountContent)})});
  ByteArray enc = Seq({Tlv(0x06, StrToOID("2.16.840.1.101.3.4.1.42")), Tlv(0x04, ByteArray(16, 2))});
  ByteArray alg = Seq({Tlv(0x06, StrToOID("1.2.840.113549.1.5.13")), Seq({kdf, enc})});
  return Seq({alg, Tlv(0x04, ByteArray(32, 3))});
}

TEST(KeyfilePkcs8, HostileIterationCountsAreRefusedQuickly) {
  const double start = ovik_test::ThreadCpuSeconds();
  for (const char* count : {"00", "7fffffff", "ff", "00989681", "0100000000"}) {
    SCOPED_TRACE(count);
    TElPKCS8PrivateKey k;
    EXPECT_EQ(k.LoadFromBytes(WithCount(HexToBinary(count)), "pw"), SB_PKCS8_ERROR_INVALID_PARAMETER);
  }
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 1.0) << "processor seconds";
  TElPKCS8PrivateKey k;
  EXPECT_EQ(k.LoadFromBytes(WithCount(HexToBinary("01")), "pw"), SB_PKCS8_ERROR_INVALID_PASSWORD);
}

TEST(KeyfilePkcs8, StructureCodes) {
  ByteArray plain = KeyfileFixture("rsa_pkcs8.der");
  ByteArray v1 = plain;
  ASSERT_EQ(v1[4], 0x02);
  v1[6] = 1;  // version INTEGER content
  TElPKCS8PrivateKeyInfo info;
  EXPECT_EQ(info.LoadFromBytes(v1), SB_PKCS8_ERROR_INVALID_VERSION);
  TElPKCS8PrivateKey k;
  EXPECT_EQ(k.LoadFromBytes(v1, ""), SB_PKCS8_ERROR_INVALID_FORMAT);
  ByteArray trailing = plain;
  trailing.push_back(0);
  EXPECT_EQ(info.LoadFromBytes(trailing), SB_PKCS8_ERROR_INVALID_ASN_DATA);
  // A long-form length where the short form was due is not DER.
  ByteArray ber = HexToBinary("3081030201000400");
  EXPECT_EQ(info.LoadFromBytes(ber), SB_PKCS8_ERROR_INVALID_ASN_DATA);
  EXPECT_EQ(info.LoadFromBytes(HexToBinary("3003020100")), SB_PKCS8_ERROR_INVALID_FORMAT);

  ASSERT_EQ(k.LoadFromBytes(plain, ""), 0);
  int32_t size = 0;
  EXPECT_EQ(k.SaveToBuffer(nullptr, size, "", true), SB_PKCS8_ERROR_BUFFER_TOO_SMALL);
  ByteArray buf(static_cast<size_t>(size));
  EXPECT_EQ(k.SaveToBuffer(buf.data(), size, "", true), 0);
  EXPECT_EQ(StringOf(buf).substr(0, 27), "-----BEGIN PRIVATE KEY-----");
  TElPKCS8PrivateKey empty;
  ByteArray out;
  EXPECT_EQ(empty.SaveToBytes("pw", false, out), SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM);
}

TEST(KeyfilePkcs8, Pkcs5Parameters) {
  TElPKCS5PBE w(0x7003, 0x7101, true);
  EXPECT_EQ(w.GetKeyLength(), 24);
  EXPECT_EQ(w.GetIV().size(), 8u);
  TElPKCS5PBE r(w.GetAlgorithmOID(), w.GetAlgorithmParams());
  EXPECT_EQ(r.GetSalt(), w.GetSalt());
  EXPECT_EQ(r.GetIV(), w.GetIV());
  EXPECT_EQ(r.GetIterationCount(), w.GetIterationCount());
  EXPECT_EQ(r.GetPseudoRandomFunction(), 0x7301);
  EXPECT_EQ(r.GetKeyLength(), 24);
  EXPECT_EQ(w.DeriveKey(BytesOf("pw"), 129).size(), 17u);
  int32_t size = 0;
  w.Encrypt("abc", 3, nullptr, size, "pw");
  EXPECT_EQ(size, 35);
  // PBES1: an 8-byte salt only.
  using rsa_der::Seq;
  using rsa_der::Tlv;
  ByteArray oid = StrToOID("1.2.840.113549.1.5.10");
  EXPECT_THROW(TElPKCS5PBE(oid, Seq({Tlv(0x04, ByteArray(16, 1)), Tlv(0x02, ByteArray{8})})),
               EElPKCS5InvalidParameterError);
  EXPECT_NO_THROW(TElPKCS5PBE(oid, Seq({Tlv(0x04, ByteArray(8, 1)), Tlv(0x02, ByteArray{8})})));
  try {
    TElPKCS5PBE(StrToOID("1.2.840.113549.1.12.1.4"), {});
    FAIL();
  } catch (const EElPKCS5UnsupportedError& e) {
    EXPECT_EQ(e.GetCode(), 7169);
  }
  EXPECT_THROW(w.SetPseudoRandomFunction(0x7306), EElPKCS5UnsupportedError);
}

}  // namespace
}  // namespace keyfile_pkcs8_test
}  // namespace ovik::test
