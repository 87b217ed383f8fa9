// PFX writing, cross-checked with `openssl pkcs12 -info` and python3's
// cryptography package, and read back with the project's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "../../support/run_tool.h"
#include "pki/pfx/pfx_scratch.h"
#include "pki/pfx/pfx_save.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_format_writer.h"
#include "pki/x509/crl.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
namespace fs = std::filesystem;

using pfx_test::ReadFile;

void WriteFile(const fs::path& p, ByteSpan data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

ByteArray PEMBody(const fs::path& p) {
  SecureBytes der;
  std::string header;
  EXPECT_EQ(PEMDecodeBytes(ReadFile(p), "", der, header), 0) << p;
  return ByteArray(der.begin(), der.end());
}

// The private key's own encoding, whatever envelope the certificate keeps
// it in: PKCS#8 taken off, an EdDSA seed out of its OCTET STRING, the DSA
// private value alone.
ByteArray SavedKey(TElX509Certificate& c) {
  if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(c.GetKeyMaterial())) {
    SecureBytes x = dsa->GetX();
    return ByteArray(x.begin(), x.end());
  }
  int32_t size = 0;
  c.SaveKeyToBuffer(nullptr, size);
  ByteArray key(size_t(std::max(size, 0)));
  if (!c.SaveKeyToBuffer(key.data(), size)) return {};
  key.resize(size_t(size));
  TElPKCS8PrivateKeyInfo info;
  if (info.LoadFromBytes(key) == 0) key.assign(info.GetPrivateKey().begin(), info.GetPrivateKey().end());
  keyfile::DERElement seed;
  if (keyfile::DERReadSingle(key, 0x04, seed)) key = ToByteArray(seed.Content);
  return key;
}

class PfxWriting : public pfx_test::Scratch {
protected:
  static void SetUpTestSuite() {
    MakeChain("ovik_pfxw_", "rsa");
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem "
        "-subj /CN=Ec -days 2");
    Run("openssl req -x509 -newkey ed25519 -nodes -keyout ed.key -out ed.pem -subj /CN=Ed -days 2");
    Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param");
    Run("openssl req -x509 -newkey dsa:dsa.param -nodes -keyout dsa.key -out dsa.pem -subj /CN=Dsa -days 2");
  }

  // The certificate NAME.pem with its key NAME.key.
  static std::unique_ptr<TElX509Certificate> WithKey(const std::string& name) {
    auto c = std::make_unique<TElX509Certificate>();
    c->LoadFromBuffer(PEMBody(dir / (name + ".pem")));
    ByteArray key = PEMBody(dir / (name + ".key"));
    c->LoadKeyFromBuffer(key.data(), int32_t(key.size()));
    EXPECT_TRUE(c->GetPrivateKeyExists()) << name;
    return c;
  }

  static std::unique_ptr<TElX509Certificate> Plain(const std::string& name) {
    auto c = std::make_unique<TElX509Certificate>();
    c->LoadFromBuffer(PEMBody(dir / (name + ".pem")));
    return c;
  }

  // python3-cryptography's reading: key class, subject, count of further
  // certificates and whether the key is the certificate's.
  static std::string PythonReads(const std::string& file, const std::string& password) {
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.serialization import pkcs12, Encoding, PublicFormat\n"
        "pw = sys.argv[2].encode() if sys.argv[2] else None\n"
        "k, c, extra = pkcs12.load_key_and_certificates(open(sys.argv[1], 'rb').read(), pw)\n"
        "spki = lambda p: p.public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)\n"
        "print(type(k).__name__.lstrip('_'), c.subject.rfc4514_string(), len(extra),\n"
        "      'match' if spki(k.public_key()) == spki(c.public_key()) else 'mismatch')\n";
    WriteFile(dir / "read.py", ByteSpan(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
    return ovik::test::Chomp(Run("/usr/bin/python3 read.py " + file + " '" + password + "'"));
  }
};

// Every key kind, both algorithm sets, a password and the empty one, and a
// chain: openssl and python open the file, and the reader gives back the
// same certificates with the key on the first.
TEST_F(PfxWriting, WrittenFilesOpenElsewhereAndReadBack) {
  struct Case {
    const char* name;
    const char* kind;
    const char* password;
    TSBPFXAlgorithms algorithms;
    bool chain;
    const char* python;
  };
  const Case cases[] = {
      {"rsa", "rsa", "secret", pfxaDefault, false, "RSAPrivateKey CN=Rsa 0 match"},
      {"rsa_chain", "rsa", "secret", pfxaDefault, true, "RSAPrivateKey CN=Rsa 2 match"},
      {"rsa_legacy_chain", "rsa", "secret", pfxaLegacy, true, "RSAPrivateKey CN=Rsa 2 match"},
      {"ec", "ec", "p\xC3\xA4ss", pfxaDefault, false, "EllipticCurvePrivateKey CN=Ec 0 match"},
      {"ec_legacy", "ec", "secret", pfxaLegacy, false, "EllipticCurvePrivateKey CN=Ec 0 match"},
      {"ed", "ed", "secret", pfxaDefault, false, "Ed25519PrivateKey CN=Ed 0 match"},
      {"ed_legacy_empty", "ed", "", pfxaLegacy, false, "Ed25519PrivateKey CN=Ed 0 match"},
      {"rsa_empty", "rsa", "", pfxaDefault, false, "RSAPrivateKey CN=Rsa 0 match"},
      {"dsa", "dsa", "secret", pfxaDefault, false, "DSAPrivateKey CN=Dsa 0 match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TElX509Certificate> leaf = WithKey(c.kind), mid = Plain("mid"), root = Plain("ca");
    std::vector<const TElX509Certificate*> certs{leaf.get()};
    if (c.chain) certs.insert(certs.end(), {mid.get(), root.get()});
    const ByteArray pfx = SavePFX(certs, c.password, c.algorithms);
    const std::string file = std::string(c.name) + ".pfx";
    WriteFile(dir / file, pfx);

    const bool legacy = c.algorithms == pfxaLegacy;
    const std::string info = Run(std::string("openssl pkcs12 -info -noout -in ") + file + " -passin 'pass:" +
                                 c.password + "'" + (legacy ? " -legacy" : ""));
    if (legacy) {
      EXPECT_NE(info.find("MAC: sha1, Iteration 2048"), std::string::npos) << info;
      EXPECT_NE(info.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"), std::string::npos)
          << info;
      EXPECT_NE(info.find("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), std::string::npos)
          << info;
    } else {
      EXPECT_NE(info.find("MAC: sha256, Iteration 2048"), std::string::npos) << info;
      EXPECT_NE(info.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 100000, PRF hmacWithSHA256"),
                std::string::npos)
          << info;
      EXPECT_NE(info.find("PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC, Iteration 100000, PRF hmacWithSHA256"),
                std::string::npos)
          << info;
      // Nothing weaker anywhere in the file.
      EXPECT_EQ(info.find("pbeWithSHA1"), std::string::npos) << info;
    }
    EXPECT_EQ(PythonReads(file, c.password), c.python);

    TElPKCS12Message back;
    back.SetPassword(c.password);
    back.SetTryBothEmptyPasswordForms(false);
    ASSERT_EQ(back.LoadFromBuffer(pfx), 0);
    EXPECT_TRUE(back.GetIntegrityChecked());
    EXPECT_EQ(OIDToStr(back.GetMACAlgorithm()), legacy ? "1.3.14.3.2.26" : "2.16.840.1.101.3.4.2.1");
    ASSERT_EQ(back.GetCertificates()->GetCount(), int32_t(certs.size()));
    for (size_t i = 0; i < certs.size(); ++i) {
      TElCertificateRef read = back.GetCertificates()->GetCertificate(int32_t(i));
      EXPECT_TRUE(read->SameBinary(certs[i])) << i;
      EXPECT_EQ(read->GetPrivateKeyExists(), i == 0) << i;
    }
    EXPECT_EQ(SavedKey(*back.GetCertificates()->GetCertificate(0)), SavedKey(*leaf));
  }
}

// The Part-fixed layout: a key bag then the certificate bag for each
// certificate, sharing a localKeyId counted from 01 00 00 01.
TEST_F(PfxWriting, BagsComeInOrderWithLocalKeyIds) {
  std::unique_ptr<TElX509Certificate> leaf = WithKey("ec"), other = Plain("ca");
  const std::vector<const TElX509Certificate*> certs{leaf.get(), other.get()};
  WriteFile(dir / "order.pfx", SavePFX(certs, "pw"));
  std::string out = Run("openssl pkcs12 -info -nodes -in order.pfx -passin pass:pw | grep -E 'localKeyID|subject|BEGIN'");
  // The key's localKeyID shows twice: in its bag and inside the key.
  EXPECT_EQ(out,
            "    localKeyID: 01 00 00 01 \n"
            "    localKeyID: 01 00 00 01 \n"
            "-----BEGIN PRIVATE KEY-----\n"
            "    localKeyID: 01 00 00 01 \n"
            "subject=CN = Ec\n"
            "-----BEGIN CERTIFICATE-----\n"
            "    localKeyID: 01 00 00 02 \n"
            "subject=CN = Root\n"
            "-----BEGIN CERTIFICATE-----\n");
}

TEST_F(PfxWriting, ResultCodes) {
  std::unique_ptr<TElX509Certificate> leaf = WithKey("ed"), plain = Plain("ed");
  struct {
    const char* name;
    const TElX509Certificate* cert;
    int32_t keyAlgorithm, certAlgorithm, iterations;
    int32_t result;
  } cases[] = {
      {"defaults", leaf.get(), SB_ALGORITHM_P5_PBES2, SB_ALGORITHM_P5_PBES2, 2048, 0},
      {"unknown key cipher", leaf.get(), 0x7FFF, SB_ALGORITHM_P5_PBES2, 2048, SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM},
      // Looked up only when a key is written.
      {"unknown key cipher, no key", plain.get(), 0x7FFF, SB_ALGORITHM_P5_PBES2, 2048, 0},
      {"unknown certificate cipher", leaf.get(), SB_ALGORITHM_P5_PBES2, 0x7FFF, 2048,
       SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM},
      // A PKCS#5 v1 scheme has an identifier but no PKCS#12 cipher.
      {"PBES1 scheme", leaf.get(), SB_ALGORITHM_P5_PBE_SHA1_DES, SB_ALGORITHM_P5_PBES2, 2048,
       SB_PKCS12_ERROR_INTERNAL_ERROR},
      // A count no reader takes is not written.
      {"count 0", leaf.get(), SB_ALGORITHM_PBE_SHA1_3DES, SB_ALGORITHM_PBE_SHA1_RC2_40, 0,
       SB_PKCS12_ERROR_INTERNAL_ERROR},
      {"count 1", leaf.get(), SB_ALGORITHM_PBE_SHA1_3DES, SB_ALGORITHM_PBE_SHA1_RC2_40, 1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TElPKCS12Message msg;
    msg.SetPassword("pw");
    msg.SetIterations(c.iterations);
    msg.SetKeyEncryptionAlgorithm(c.keyAlgorithm);
    msg.SetCertEncryptionAlgorithm(c.certAlgorithm);
    msg.GetCertificates()->Add(c.cert, true);
    ByteArray out;
    EXPECT_EQ(msg.SaveToBytes(out), c.result);
    if (c.result) continue;
    TElPKCS12Message back;
    back.SetPassword("pw");
    ASSERT_EQ(back.LoadFromBuffer(out), 0);
    EXPECT_EQ(back.GetIterations(), c.iterations);
    EXPECT_EQ(back.GetCertificates()->GetCertificate(0)->GetPrivateKeyExists(), c.cert == leaf.get());
  }

  // The size protocol: each call builds anew with fresh salts.
  TElPKCS12Message msg;
  msg.SetPassword("pw");
  msg.SetIterations(2048);
  msg.GetCertificates()->Add(leaf.get(), true);
  int32_t size = 0;
  EXPECT_EQ(msg.SaveToBuffer(nullptr, size), SB_PKCS12_ERROR_BUFFER_TOO_SMALL);
  ByteArray first(static_cast<size_t>(size) - 1), second(static_cast<size_t>(size));
  int32_t shortSize = size - 1;
  EXPECT_EQ(msg.SaveToBuffer(first.data(), shortSize), SB_PKCS12_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(msg.SaveToBuffer(second.data(), size), 0);
  EXPECT_EQ(second.size(), size_t(size));
  ByteArray third(second.size());
  EXPECT_EQ(msg.SaveToBuffer(third.data(), size), 0);
  EXPECT_NE(second, third);
}

// CRLs travel after the certificates, each in its own encrypted bag; a
// message with nothing in it still carries a MAC.
TEST_F(PfxWriting, CRLsAndEmptyMessagesRoundTrip) {
  const ByteArray crlDer = ReadFile(fs::path(OVIK_TEST_DATA_DIR) / "pki/x509/crl/int.crl");
  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(crlDer), 0);
  std::unique_ptr<TElX509Certificate> root = Plain("ca");
  for (bool withContent : {true, false}) {
    SCOPED_TRACE(withContent);
    TElPKCS12Message msg;
    SetPFXAlgorithms(msg, pfxaDefault);
    msg.SetPassword("pw");
    msg.SetIterations(PFXSaveIterations);
    if (withContent) {
      msg.GetCRLs()->Add(&crl);
      msg.GetCertificates()->Add(root.get(), true);
    }
    ByteArray pfx;
    ASSERT_EQ(msg.SaveToBytes(pfx), 0);
    WriteFile(dir / "crl.pfx", pfx);
    const std::string info = Run("openssl pkcs12 -info -noout -in crl.pfx -passin pass:pw");
    EXPECT_NE(info.find("MAC: sha256"), std::string::npos) << info;
    TElPKCS12Message back;
    back.SetPassword("pw");
    ASSERT_EQ(back.LoadFromBuffer(pfx), 0);
    EXPECT_TRUE(back.GetIntegrityChecked());
    ASSERT_EQ(back.GetCRLs()->GetCount(), withContent ? 1 : 0);
    ASSERT_EQ(back.GetCertificates()->GetCount(), withContent ? 1 : 0);
    if (withContent) { EXPECT_EQ(back.GetCRLs()->GetCRL(0)->GetCRLBinary(), crlDer); }
  }
}

// The certificate's own PFX and SPC forms, reached through its format
// dispatch once the writer is installed.
TEST_F(PfxWriting, CertificateSavesPfxAndSpc) {
  // Making a PKCS#12 message is enough to install the writer.
  SetCertificateFormatWriter(nullptr);
  std::unique_ptr<TElX509Certificate> leaf = WithKey("rsa");
  EXPECT_THROW(leaf->SaveToBytes(cfPFX, "pw"), EElX509Error);
  { TElPKCS12Message installs; }

  // The message's defaults are the strong set.
  const ByteArray pfx = leaf->SaveToBytes(cfPFX, "pw");
  WriteFile(dir / "cert.pfx", pfx);
  const std::string info = Run("openssl pkcs12 -info -noout -in cert.pfx -passin pass:pw");
  EXPECT_NE(info.find("MAC: sha256"), std::string::npos) << info;
  EXPECT_NE(info.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info;
  EXPECT_NE(info.find("PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info;

  // Without ExportKeyInPFX the key stays behind.
  leaf->SetExportKeyInPFX(false);
  TElPKCS12Message back;
  back.SetPassword("pw");
  ASSERT_EQ(back.LoadFromBuffer(leaf->SaveToBytes(cfPFX, "pw")), 0);
  ASSERT_EQ(back.GetCertificates()->GetCount(), 1);
  EXPECT_FALSE(back.GetCertificates()->GetCertificate(0)->GetPrivateKeyExists());
  leaf->SetExportKeyInPFX(true);

  // Chosen PBE schemes.
  int32_t size = 0;
  EXPECT_EQ(SaveToBufferPFX(*leaf, nullptr, size, "pw", SB_ALGORITHM_PBE_SHA1_3DES, SB_ALGORITHM_PBE_SHA1_RC2_40),
            SB_PKCS12_ERROR_BUFFER_TOO_SMALL);
  ByteArray legacy(size_t(size), 0);
  ASSERT_EQ(SaveToBufferPFX(*leaf, legacy.data(), size, "pw", SB_ALGORITHM_PBE_SHA1_3DES, SB_ALGORITHM_PBE_SHA1_RC2_40),
            0);
  WriteFile(dir / "chosen.pfx", legacy);
  const std::string chosen = Run("openssl pkcs12 -info -noout -legacy -in chosen.pfx -passin pass:pw");
  EXPECT_NE(chosen.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << chosen;

  // SPC: only the certificate, in a SignedData openssl lists.
  const std::string spc = (dir / "cert.spc").string();
  ASSERT_EQ(leaf->SaveToFile(spc, "", cfSPC), 0);
  EXPECT_EQ(Run("openssl pkcs7 -inform DER -in cert.spc -print_certs | grep subject"), "subject=CN = Rsa\n");
  size = 10;
  ByteArray small(10);
  EXPECT_EQ(SaveToBufferSPC(*leaf, small.data(), size), SB_X509_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, int32_t(ReadFile(spc).size()));
  TElMemoryStream stream;
  EXPECT_EQ(SaveToStreamSPC(*leaf, stream), 0);
  EXPECT_EQ(stream.GetSize(), int64_t(size));

  // An unknown format leaves what was there; a PFX replaces it whole.
  const std::string target = (dir / "target.pfx").string();
  const ByteArray old = {'o', 'l', 'd'};
  WriteFile(target, old);
  EXPECT_EQ(leaf->SaveToFile(target, "pw", cfUnknown), -1);
  EXPECT_EQ(ReadFile(target), old);
  ASSERT_EQ(leaf->SaveToFile(target, "pw", cfPFX), 0);
  Run("openssl pkcs12 -info -noout -in target.pfx -passin pass:pw");
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(PfxWriting, ProbeMakesFilesOpenSSLReads) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const std::string probe = OVIK_PROBE_PATH;
  Run(probe + " pfx make ed.pem ed.key probe.pfx --pass pw");
  Run("openssl pkcs12 -info -noout -in probe.pfx -passin pass:pw");
  Run(probe + " pfx make rsa.pem rsa.key probe_legacy.pfx --pass pw --legacy --chain chain.pem");
  std::string info = Run("openssl pkcs12 -info -noout -legacy -in probe_legacy.pfx -passin pass:pw");
  EXPECT_NE(info.find("MAC: sha1"), std::string::npos) << info;
  EXPECT_EQ(Run(probe + " pfx probe_legacy.pfx --pass pw"),
            "subject: CN=Rsa key: yes\n"
            "subject: CN=Mid key: no\n"
            "subject: CN=Root key: no\n"
            "mac: sha1 iterations: 2048\n");
  // A key that is not the certificate's is refused.
  EXPECT_NE(Run(probe + " pfx make ed.pem ec.key bad.pfx --pass pw", false).find("error"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "bad.pfx"));
}

}  // namespace
