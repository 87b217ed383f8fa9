// Certificates: parsing, saving, key material, signature checks, chains and
// the name writers, on OpenSSL-made fixtures (tests/data/pki/x509/cert).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <map>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_chain.h"
#include "rtl/text.h"
#include "x509_test_support.h"

namespace {

using namespace ovik;
using x509_test::CertificateDer;
using x509_test::ReadFile;
using x509_test::RunTool;

const char* const kKinds[] = {"rsa", "rsapss", "dsa", "p256", "p384", "p521", "bp256", "ed25519", "ed448"};

std::string Fixture(const std::string& name) { return x509_test::DataPath("cert/" + name); }

ByteArray FixtureDer(const std::string& name) { return CertificateDer(Fixture(name)); }

void Load(TElX509Certificate& c, const std::string& name) { c.LoadFromBuffer(FixtureDer(name)); }

// The DER private key inside a PEM key file.
ByteArray KeyDer(const std::string& path) {
  ByteArray pem = ReadFile(path);
  SecureBytes der;
  std::string header;
  EXPECT_EQ(PEMDecodeBytes(pem, "", der, header), 0) << path;
  return ByteArray(der.begin(), der.end());
}

void ExpectEmpty(const TElX509Certificate& c) {
  EXPECT_EQ(c.GetCertificateSize(), 0);
  EXPECT_EQ(c.GetKeyMaterial(), nullptr);
  EXPECT_TRUE(c.GetSerialNumber().empty());
  EXPECT_EQ(c.GetSubjectRDN().GetCount(), 0);
  EXPECT_EQ(c.GetIssuerRDN().GetCount(), 0);
  EXPECT_EQ(c.GetSignatureAlgorithm(), 0x7FFF);
  EXPECT_EQ(c.GetPublicKeyAlgorithm(), 0x7FFF);
  EXPECT_TRUE(c.GetPublicKeyBytes().empty());
  EXPECT_EQ(c.GetExtensions().Included, 0u);
  EXPECT_EQ(c.GetValidFrom(), 0);
}

// The offset of the outer signatureAlgorithm element of a DER certificate.
size_t OuterAlgorithmOffset(const ByteArray& der) {
  auto skip = [&](size_t at) {  // offset after the header of the element at `at`
    return der[at + 1] < 0x80 ? at + 2 : at + 2 + (der[at + 1] & 0x7F);
  };
  auto length = [&](size_t at) {
    if (der[at + 1] < 0x80) return size_t(der[at + 1]);
    size_t n = 0;
    for (size_t i = 0; i < size_t(der[at + 1] & 0x7F); ++i) n = n << 8 | der[at + 2 + i];
    return n;
  };
  size_t tbs = skip(0);
  return skip(tbs) + length(tbs);
}

TEST(CertParse, FixturesOfEveryKeyKindLoadWithKeyMaterial) {
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    TElX509Certificate c;
    ByteArray der = FixtureDer(std::string("leaf_") + kind + ".pem");
    c.LoadFromBuffer(der);
    EXPECT_EQ(ByteArray(c.GetCertificateBinary(), c.GetCertificateBinary() + c.GetCertificateSize()), der);
    EXPECT_EQ(c.GetVersion(), 3);
    EXPECT_EQ(c.GetSerialNumber(), (ByteArray{0x00, 0x80, 0x01}));
    EXPECT_FALSE(c.GetSerialZeroPrefixed());  // the INTEGER carries its own zero
    EXPECT_EQ(GetCertificateSerialNumber(c), (ByteArray{0x00, 0x80, 0x01}));
    EXPECT_TRUE(SerialNumberCorresponds(c, ByteArray{0x00, 0x80, 0x01}));
    EXPECT_EQ(c.GetEncodedSerialNumber(), (ByteArray{0x02, 0x03, 0x00, 0x80, 0x01}));
    EXPECT_EQ(c.GetSubjectName().CommonName, std::string("Leaf ") + kind);
    EXPECT_EQ(c.GetIssuerName().CommonName, std::string("CA ") + kind);
    EXPECT_EQ(c.GetSubjectName().Organization, "Ovik Test");
    ASSERT_NE(c.GetKeyMaterial(), nullptr);
    EXPECT_GT(c.GetPublicKeySize(), 0);
    EXPECT_FALSE(c.GetUnprocessedCriticalExtensions());
    EXPECT_TRUE(c.GetExtensions().Included & (1u << xkBasicConstraints));
  }
}

TEST(CertParse, Base64TextLoadsLikeTheDer) {
  ByteArray der = FixtureDer("leaf_p256.pem");
  std::string b64 = Base64Encode(der);
  TElX509Certificate a, b;
  a.LoadFromBuffer(reinterpret_cast<const uint8_t*>(b64.data()), int32_t(b64.size()));
  ByteArray utf16 = Utf8ToUtf16LE(b64);
  b.LoadFromBuffer(utf16);
  EXPECT_EQ(a.GetCertificateSize(), int32_t(der.size()));
  EXPECT_TRUE(a.SameBinary(&b));
  EXPECT_TRUE(a.IsIdentical(&b));
}

// Variants of a good certificate that must be refused, each leaving the
// object empty even though it held a certificate before.
TEST(CertParse, RejectedInputLeavesTheObjectEmpty) {
  const ByteArray good = FixtureDer("leaf_rsa.pem");
  ByteArray sha1Outer = good;
  // sha256WithRSAEncryption (…1.1.11) becomes sha1WithRSAEncryption (…1.1.5)
  // in the outer algorithm only, the TBS copy keeps SHA-256.
  size_t alg = OuterAlgorithmOffset(good);
  ASSERT_EQ(sha1Outer[alg + 12], 0x0B);
  sha1Outer[alg + 12] = 0x05;
  ByteArray trailing = good;
  trailing.push_back(0x00);
  ByteArray truncated(good.begin(), good.end() - 1);
  ByteArray longForm = good;  // outer length in a non-minimal three-octet form
  ASSERT_EQ(longForm[1], 0x82);
  longForm[1] = 0x83;
  longForm.insert(longForm.begin() + 2, 0x00);
  const struct {
    const char* Name;
    ByteArray Data;
  } cases[] = {{"outer algorithm differs from the signed one", sha1Outer},
               {"bytes after the certificate", trailing},
               {"truncated", truncated},
               {"non-minimal length", longForm},
               {"empty", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TElX509Certificate cert;
    cert.LoadFromBuffer(good);
    ASSERT_GT(cert.GetCertificateSize(), 0);
    try {
      cert.LoadFromBuffer(c.Data);
      ADD_FAILURE() << "loaded";
    } catch (const EElCertificateError& e) {
      EXPECT_EQ(e.GetCode(), SB_X509_ERROR_INVALID_CERTIFICATE_DATA);
    }
    ExpectEmpty(cert);
  }
  // The unchanged certificate still loads.
  TElX509Certificate cert;
  EXPECT_NO_THROW(cert.LoadFromBuffer(good));
}

// Encodings that are not DER deep inside a certificate: algorithm
// parameters, OIDs of names and extensions, attribute values under a
// context tag. Each is one patch of a fixture at the first place it fits.
TEST(CertParse, MalformedInnerElementsAreRefused) {
  struct Case {
    const char* Name;
    const char* Fixture;
    ByteArray Find, Replace;
  } cases[] = {
      {"curve OID running past its parameters", "leaf_p256.pem",
       {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
       {0x06, 0x09, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
      {"curve OID cut short inside its parameters", "leaf_p256.pem",
       {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
       {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
      {"key algorithm OID with a 0x80 sub-identifier", "leaf_p256.pem",
       {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01},
       {0x06, 0x07, 0x2A, 0x80, 0x48, 0xCE, 0x3D, 0x02, 0x01}},
      {"name OID with a 0x80 sub-identifier", "leaf_rsa.pem", {0x06, 0x03, 0x55, 0x04, 0x03}, {0x06, 0x03, 0x55, 0x80, 0x03}},
      {"name OID unterminated", "leaf_rsa.pem", {0x06, 0x03, 0x55, 0x04, 0x03}, {0x06, 0x03, 0x55, 0x04, 0x83}},
      {"extension OID with a 0x80 sub-identifier", "leaf_rsa.pem", {0x06, 0x03, 0x55, 0x1D, 0x13}, {0x06, 0x03, 0x55, 0x80, 0x13}},
      {"extension OID unterminated", "leaf_rsa.pem", {0x06, 0x03, 0x55, 0x1D, 0x13}, {0x06, 0x03, 0x55, 0x1D, 0x93}},
      {"attribute value tagged [0]", "leaf_rsa.pem", {0x06, 0x03, 0x55, 0x04, 0x03, 0x0C}, {0x06, 0x03, 0x55, 0x04, 0x03, 0x80}},
      {"attribute value tagged [1]", "leaf_rsa.pem", {0x06, 0x03, 0x55, 0x04, 0x03, 0x0C}, {0x06, 0x03, 0x55, 0x04, 0x03, 0x81}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ByteArray der = FixtureDer(c.Fixture);
    auto at = std::search(der.begin(), der.end(), c.Find.begin(), c.Find.end());
    ASSERT_NE(at, der.end());
    std::copy(c.Replace.begin(), c.Replace.end(), at);
    TElX509Certificate cert;
    try {
      cert.LoadFromBuffer(der);
      ADD_FAILURE() << "loaded";
    } catch (const EElCertificateError& e) {
      EXPECT_EQ(e.GetCode(), SB_X509_ERROR_INVALID_CERTIFICATE_DATA);
    }
    ExpectEmpty(cert);
    // OpenSSL refuses the same bytes.
    const std::string path = x509_test::TempPath("malformed.der");
    x509_test::WriteFile(path, der);
    int status = 0;
    RunTool("openssl x509 -inform DER -in " + path + " -noout -text 2>&1", &status);
    EXPECT_NE(status, 0);
    unlink(path.c_str());
  }
}

// The DSA certificate with other forms of its subjectPublicKey: the four
// INTEGERs P, Q, G, Y load all four values; an OCTET STRING is refused
// with the subject named, and the object stays empty.
TEST(CertParse, DsaPublicKeyForms) {
  TElX509Certificate plain;
  Load(plain, "leaf_dsa.pem");
  auto* key = dynamic_cast<TElDSAKeyMaterial*>(plain.GetKeyMaterial());
  ASSERT_NE(key, nullptr);
  auto integer = [](ByteArray v) {
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return WritePrimitive(0x02, v);
  };
  // The certificate with its subjectPublicKey content replaced.
  auto withKey = [&](const ByteArray& bits) {
    TElASN1ConstrainedTag tree;
    EXPECT_TRUE(tree.LoadFromBuffer(FixtureDer("leaf_dsa.pem")));
    auto* cert = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
    auto* tbs = static_cast<TElASN1ConstrainedTag*>(cert->GetField(0));
    auto* spki = static_cast<TElASN1ConstrainedTag*>(tbs->GetField(6));
    auto* bitString = static_cast<TElASN1SimpleTag*>(spki->GetField(1));
    EXPECT_EQ(bitString->GetTagId(), 0x03);
    ByteArray content{0x00};
    content.insert(content.end(), bits.begin(), bits.end());
    bitString->SetContent(content);
    return cert->SaveToBytes();
  };
  TElX509Certificate four;
  four.LoadFromBuffer(withKey(WriteArraySequence(
      {integer(key->GetP()), integer(key->GetQ()), integer(key->GetG()), integer(key->GetY())})));
  auto* fourKey = dynamic_cast<TElDSAKeyMaterial*>(four.GetKeyMaterial());
  ASSERT_NE(fourKey, nullptr);
  EXPECT_EQ(fourKey->GetP(), key->GetP());
  EXPECT_EQ(fourKey->GetQ(), key->GetQ());
  EXPECT_EQ(fourKey->GetG(), key->GetG());
  EXPECT_EQ(fourKey->GetY(), key->GetY());
  TElX509Certificate octets;
  try {
    octets.LoadFromBuffer(withKey(WritePrimitive(0x04, key->GetY())));
    ADD_FAILURE() << "loaded";
  } catch (const EElX509Error& e) {
    EXPECT_EQ(e.GetCode(), SB_X509_ERROR_INVALID_PUBLIC_KEY);
    EXPECT_NE(std::string(e.what()).find("Leaf dsa"), std::string::npos) << e.what();
  }
  ExpectEmpty(octets);
}

TEST(CertParse, TooLongIsRefusedAndLeavesTheObjectEmpty) {
  TElX509Certificate cert;
  Load(cert, "leaf_rsa.pem");
  ByteArray big(0x8001, 0x82);
  try {
    cert.LoadFromBuffer(big);
    ADD_FAILURE();
  } catch (const EElX509Error& e) {
    EXPECT_EQ(e.GetCode(), SB_X509_ERROR_CERTIFICATE_TOO_LONG);
  }
  ExpectEmpty(cert);
}

// A critical extension that does not parse loads, but the certificate is
// flagged and never validates, though its signature is good.
TEST(CertVerify, MalformedCriticalExtensionFailsValidation) {
  TElX509Certificate ca, bad;
  Load(ca, "ca_rsa.pem");
  Load(bad, "leaf_badnc.pem");
  EXPECT_TRUE(bad.GetUnprocessedCriticalExtensions());
  EXPECT_FALSE(bad.ValidateWithCA(&ca));
  EXPECT_NE(RunTool("openssl verify -partial_chain -CAfile " + Fixture("ca_rsa.pem") + " " +
                    Fixture("leaf_badnc.pem") + " 2>&1").find("error"),
            std::string::npos);
}

TEST(CertVerify, EveryKindVerifiesWithItsIssuerOnly) {
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    TElX509Certificate ca, leaf, other;
    Load(ca, std::string("ca_") + kind + ".pem");
    Load(leaf, std::string("leaf_") + kind + ".pem");
    Load(other, std::string("ca_") + (std::string(kind) == "rsa" ? "rsapss" : "rsa") + ".pem");
    EXPECT_TRUE(ca.GetSelfSigned());
    EXPECT_TRUE(ca.Validate());
    EXPECT_TRUE(ca.ValidateWithCA(&ca));
    EXPECT_FALSE(leaf.GetSelfSigned());
    EXPECT_FALSE(leaf.Validate());
    EXPECT_TRUE(leaf.ValidateWithCA(&ca));
    EXPECT_FALSE(leaf.ValidateWithCA(&leaf));
    EXPECT_FALSE(leaf.ValidateWithCA(&other));
    EXPECT_FALSE(leaf.ValidateWithCA(nullptr));
  }
}

// Certificates signed under id-EdDSA-sig (1.3.101.101), which names no
// variant: the signature is checked in the variant of the verifying key.
// Made from a self-signed certificate of each leaf key, both algorithm
// elements rewritten and the TBS part signed again.
TEST(CertVerify, EdDSASignatureWithoutVariantTakesTheKeys) {
  for (const char* kind : {"ed25519", "ed448"}) {
    SCOPED_TRACE(kind);
    const std::string key = Fixture(std::string("leaf_") + kind + ".key"), pem = x509_test::TempPath("self.pem"),
                      tbsPath = x509_test::TempPath("tbs.der");
    RunTool("openssl req -new -x509 -key " + key + " -subj /CN=Self -days 1 -out " + pem + " 2>/dev/null");
    ByteArray der = CertificateDer(pem);
    ASSERT_GT(der.size(), 64u);
    // The signed and the outer signature algorithm, and the key's between
    // them, are all 30 05 06 03 2B 65 70|71; the key keeps its own.
    const uint8_t own = std::string(kind) == "ed448" ? 0x71 : 0x70;
    const ByteArray alg = {0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, own};
    std::vector<size_t> at;
    for (auto it = der.begin(); (it = std::search(it, der.end(), alg.begin(), alg.end())) != der.end(); ++it)
      at.push_back(size_t(it - der.begin()));
    ASSERT_EQ(at.size(), 3u);
    der[at.front() + 6] = der[at.back() + 6] = 0x65;
    // The TBS element follows the outer header; the signature is the last 64 or 114 octets.
    const size_t tbsAt = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
    size_t tbsLen = der[tbsAt + 1], header = 2;
    if (tbsLen >= 0x80) {
      header += tbsLen & 0x7F;
      tbsLen = 0;
      for (size_t i = tbsAt + 2; i < tbsAt + header; ++i) tbsLen = tbsLen << 8 | der[i];
    }
    tbsLen += header;
    x509_test::WriteFile(tbsPath, ByteSpan(der).subspan(tbsAt, tbsLen));
    std::string sig = RunTool("openssl pkeyutl -sign -rawin -inkey " + key + " -in " + tbsPath);
    ASSERT_EQ(sig.size(), own == 0x71 ? 114u : 64u);
    std::copy(sig.begin(), sig.end(), der.end() - long(sig.size()));
    TElX509Certificate c;
    c.LoadFromBuffer(der);
    EXPECT_EQ(c.GetSignatureAlgorithm(), SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE);
    EXPECT_TRUE(c.Validate());
    EXPECT_TRUE(c.ValidateWithCA(&c));
    unlink(pem.c_str());
    unlink(tbsPath.c_str());
  }
}

// Every single-bit change of a certificate either fails to load or fails to
// verify.
TEST(CertVerify, EveryBitFlipIsRejected) {
  for (const char* kind : {"rsa", "rsapss", "dsa", "p256", "bp256", "ed25519", "ed448"}) {
    SCOPED_TRACE(kind);
    TElX509Certificate ca;
    Load(ca, std::string("ca_") + kind + ".pem");
    const ByteArray der = FixtureDer(std::string("leaf_") + kind + ".pem");
    int32_t accepted = 0;
    for (size_t bit = 0; bit < der.size() * 8; ++bit) {
      ByteArray v = der;
      v[bit / 8] ^= uint8_t(1u << (bit % 8));
      TElX509Certificate leaf;
      try {
        leaf.LoadFromBuffer(v);
      } catch (const std::exception&) {
        continue;
      }
      if (leaf.ValidateWithCA(&ca)) {
        ++accepted;
        ADD_FAILURE() << "bit " << bit << " accepted";
      }
    }
    EXPECT_EQ(accepted, 0);
  }
}

TEST(CertSave, DerAndPemAreTheLoadedBytes) {
  TElX509Certificate c;
  Load(c, "leaf_p384.pem");
  const ByteArray der = FixtureDer("leaf_p384.pem");
  int32_t size = int32_t(der.size()) - 1;
  ByteArray buf(der.size());
  EXPECT_FALSE(c.SaveToBuffer(buf.data(), size));
  EXPECT_EQ(size, int32_t(der.size()));
  EXPECT_TRUE(c.SaveToBuffer(buf.data(), size));
  EXPECT_EQ(buf, der);
  ByteArray pem = c.SaveToBytes(cfPEM, "");
  std::string text(pem.begin(), pem.end());
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(x509_test::CertificateDer(Fixture("leaf_p384.pem")), der);
  TElX509Certificate back;
  back.LoadFromBuffer(ByteArray(pem.begin() + 28, pem.end() - 27));  // the Base64 body
  EXPECT_TRUE(back.SameBinary(&c));
  EXPECT_THROW(c.SaveToBytes(cfUnknown, ""), EElX509Error);
}

// A failing save never damages the file it would have replaced.
TEST(CertSave, SaveToFileReplacesOnlyWithACompleteFile) {
  TElX509Certificate c;
  Load(c, "leaf_ed25519.pem");
  const std::string path = x509_test::TempPath("save.pem");
  const ByteArray old = {'o', 'l', 'd'};
  for (TSBCertFileFormat f : {cfUnknown, cfPFX, cfSPC}) {
    x509_test::WriteFile(path, old);
    EXPECT_EQ(c.SaveToFile(path, "", f), -1);
    EXPECT_EQ(ReadFile(path), old);
  }
  EXPECT_EQ(c.SaveToFile(path, "", cfDER), 0);
  EXPECT_EQ(ReadFile(path), FixtureDer("leaf_ed25519.pem"));
  EXPECT_EQ(c.SaveToFile(path, "", cfPEM), 0);
  EXPECT_EQ(RunTool("openssl x509 -in " + path + " -outform DER | sha256sum"),
            RunTool("openssl x509 -in " + Fixture("leaf_ed25519.pem") + " -outform DER | sha256sum"));
  unlink(path.c_str());
}

// The match test derives the public key from the private one; another key
// of the same kind never matches.
TEST(CertKeys, KeyCorrespondsComparesTheKeys) {
  for (const char* kind : {"rsa", "rsapss", "dsa", "p256", "p521", "bp256", "ed25519", "ed448"}) {
    SCOPED_TRACE(kind);
    TElX509Certificate c;
    Load(c, std::string("leaf_") + kind + ".pem");
    ByteArray own = KeyDer(Fixture(std::string("leaf_") + kind + ".key"));
    EXPECT_TRUE(c.KeyCorresponds(own.data(), int32_t(own.size())));
    const std::string other = x509_test::TempPath(std::string("other_") + kind + ".key");
    const std::map<std::string, std::string> gen = {
        {"rsa", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024"},
        {"dsa", "openssl genpkey -paramfile <(openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024)"},
        {"rsapss", "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024"},
        {"p256", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"p521", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521"},
        {"bp256", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP256r1"},
        {"ed25519", "openssl genpkey -algorithm ED25519"},
        {"ed448", "openssl genpkey -algorithm ED448"}};
    RunTool("bash -c '" + gen.at(kind) + " -out " + other + "' 2>/dev/null");
    ByteArray foreign = KeyDer(other);
    EXPECT_FALSE(c.KeyCorresponds(foreign.data(), int32_t(foreign.size())));
    unlink(other.c_str());
  }
}

// An EC key file whose embedded public point is the certificate's, but whose
// private value belongs to another key, does not match.
TEST(CertKeys, KeyCorrespondsIgnoresAnEmbeddedPublicValue) {
  TElX509Certificate c;
  Load(c, "leaf_p256.pem");
  const std::string other = x509_test::TempPath("forged.der");
  RunTool("openssl ecparam -name prime256v1 -genkey -noout -outform DER -out " + other);
  ByteArray forged = ReadFile(other);
  ByteArray point = c.GetPublicKeyBytes();
  ASSERT_EQ(point.size(), 65u);
  ASSERT_GT(forged.size(), 65u);
  std::copy(point.begin(), point.end(), forged.end() - 65);
  EXPECT_FALSE(c.KeyCorresponds(forged.data(), int32_t(forged.size())));
  unlink(other.c_str());
}

// Key files whose public values are the certificate's but whose private
// values belong to another key: the DSA key with its X changed, the RSA key
// of another pair with the certificate's modulus written in. Both read as
// keys; neither matches.
TEST(CertKeys, KeyCorrespondsDerivesThePublicValues) {
  const std::string path = x509_test::TempPath("forged.der");
  // openssl dsa writes the traditional form by default, openssl rsa on request.
  auto traditional = [&](const std::string& tool, const std::string& in) {
    RunTool("openssl " + tool + " -in " + in + (tool == "rsa" ? " -traditional" : "") + " -outform DER -out " + path +
            " 2>/dev/null");
    return ReadFile(path);
  };
  // DSA: SEQUENCE { 0, p, q, g, y, x }; x is the last INTEGER.
  ByteArray dsa = traditional("dsa", Fixture("leaf_dsa.key"));
  ASSERT_GT(dsa.size(), 32u);
  ByteArray dsaForged = dsa;
  dsaForged.back() ^= 0x01;
  // RSA: SEQUENCE { 0, n, e, ... }; n of a 2048-bit key is 02 82 01 01 and
  // 257 octets at offset 7 of both files.
  ByteArray rsa = traditional("rsa", Fixture("leaf_rsa.key"));
  const std::string other = x509_test::TempPath("other_rsa.key");
  RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + other + " 2>/dev/null");
  ByteArray rsaForged = traditional("rsa", other);
  unlink(other.c_str());
  ASSERT_GT(rsaForged.size(), 268u);
  ASSERT_EQ(ByteArray(rsa.begin() + 7, rsa.begin() + 11), (ByteArray{0x02, 0x82, 0x01, 0x01}));
  ASSERT_EQ(ByteArray(rsaForged.begin() + 7, rsaForged.begin() + 11), (ByteArray{0x02, 0x82, 0x01, 0x01}));
  std::copy(rsa.begin() + 11, rsa.begin() + 268, rsaForged.begin() + 11);
  const struct {
    const char* Kind;
    ByteArray Own, Forged;
  } cases[] = {{"dsa", dsa, dsaForged}, {"rsa", rsa, rsaForged}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Kind);
    TElX509Certificate c;
    Load(c, std::string("leaf_") + k.Kind + ".pem");
    EXPECT_TRUE(c.KeyCorresponds(k.Own.data(), int32_t(k.Own.size())));
    EXPECT_FALSE(c.KeyCorresponds(k.Forged.data(), int32_t(k.Forged.size())));
  }
  unlink(path.c_str());
}

TEST(CertKeys, PrivateKeyLoadsAndClears) {
  TElX509Certificate c;
  Load(c, "leaf_rsa.pem");
  EXPECT_FALSE(c.GetPrivateKeyExists());
  ByteArray key = KeyDer(Fixture("leaf_rsa.key"));
  c.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  EXPECT_TRUE(c.GetPrivateKeyExists());
  TElX509Certificate copy, bare;
  c.Clone(&copy, true);
  c.Clone(&bare, false);
  EXPECT_TRUE(copy.GetPrivateKeyExists());
  EXPECT_FALSE(bare.GetPrivateKeyExists());
  c.LoadKeyFromBuffer(key.data(), 0);
  EXPECT_FALSE(c.GetPrivateKeyExists());
}

// The public key of a key file as OpenSSL reads it (DER SubjectPublicKeyInfo, hex).
std::string OpenSSLPublicKey(const std::string& KeyFile, const std::string& Options) {
  return RunTool("openssl pkey -in " + KeyFile + Options + " -pubout -outform DER 2>&1 | od -An -tx1 | tr -d ' \\n'");
}

// PKCS#8 both ways with OpenSSL, plain and encrypted, for every key kind;
// the "private-key" container around it; the other key writers' forms.
TEST(CertKeys, PKCS8CrossesWithOpenSSL) {
  const std::string plain = x509_test::TempPath("k.p8"), encrypted = x509_test::TempPath("k.p8e"),
                    ours = x509_test::TempPath("ours.p8");
  for (const char* kind : {"rsa", "rsapss", "dsa", "p256", "p521", "bp256", "ed25519", "ed448"}) {
    SCOPED_TRACE(kind);
    const std::string key = Fixture(std::string("leaf_") + kind + ".key");
    const std::string certKey = OpenSSLPublicKey(key, "");
    int status = 0;
    RunTool("openssl pkcs8 -topk8 -nocrypt -in " + key + " -outform DER -out " + plain, &status);
    ASSERT_EQ(status, 0);
    RunTool("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:pw -in " + key + " -outform DER -out " + encrypted,
            &status);
    ASSERT_EQ(status, 0);
    const ByteArray p8 = ReadFile(plain), p8e = ReadFile(encrypted);

    TElX509Certificate c;
    Load(c, std::string("leaf_") + kind + ".pem");
    EXPECT_EQ(c.LoadKeyFromBufferPKCS8(p8e.data(), int32_t(p8e.size()), "wrong"), SB_PKCS8_ERROR_INVALID_PASSWORD);
    EXPECT_FALSE(c.GetPrivateKeyExists());
    ASSERT_EQ(c.LoadKeyFromBufferPKCS8(p8e.data(), int32_t(p8e.size()), "pw"), 0);
    ASSERT_TRUE(c.GetPrivateKeyExists());
    ByteArray raw = c.SaveKeyToBytes(kffDER, "");
    EXPECT_TRUE(c.KeyCorresponds(raw.data(), int32_t(raw.size())));

    // Ours, plain and under a password, open in OpenSSL with the certificate's key.
    ByteArray written = c.SaveKeyToBytes(kffPKCS8, "");
    x509_test::WriteFile(ours, written);
    EXPECT_EQ(OpenSSLPublicKey(ours, " -inform DER"), certKey);
    EXPECT_EQ(written, p8) << "OpenSSL writes the same PrivateKeyInfo";
    int32_t size = 0;
    EXPECT_EQ(c.SaveKeyToBufferPKCS8(nullptr, size, "pw"), SB_PKCS8_ERROR_BUFFER_TOO_SMALL);
    ByteArray sealed(static_cast<size_t>(size));
    ASSERT_EQ(c.SaveKeyToBufferPKCS8(sealed.data(), size, "pw"), 0);
    x509_test::WriteFile(ours, sealed);
    EXPECT_EQ(OpenSSLPublicKey(ours, " -inform DER -passin pass:pw"), certKey);

    // The plain file, and the same inside the "private-key" container.
    TElX509Certificate d, n;
    Load(d, std::string("leaf_") + kind + ".pem");
    ASSERT_EQ(d.LoadKeyFromBufferPKCS8(p8.data(), int32_t(p8.size()), ""), 0);
    EXPECT_EQ(d.SaveKeyToBytes(kffDER, ""), raw);
    Load(n, std::string("leaf_") + kind + ".pem");
    const ByteArray net = WriteArraySequence({WriteOctetString(BytesOf("private-key")), p8});
    ASSERT_EQ(n.LoadKeyFromBufferNET(net.data(), int32_t(net.size()), ""), 0);
    EXPECT_EQ(n.SaveKeyToBytes(kffDER, ""), raw);
    const ByteArray notNet = WriteArraySequence({WriteOctetString(BytesOf("public-key")), p8});
    EXPECT_EQ(n.LoadKeyFromBufferNET(notNet.data(), int32_t(notNet.size()), ""), SB_PKCS8_ERROR_INVALID_FORMAT);
    EXPECT_EQ(n.SaveKeyToBufferNET(nullptr, size), -1);
    EXPECT_TRUE(n.SaveKeyToBytes(kffNET, "").empty());
    EXPECT_THROW(n.SaveKeyToBytes(kffPFX, ""), EElX509Error);
  }
  unlink(plain.c_str());
  unlink(encrypted.c_str());
  unlink(ours.c_str());
}

// PEM keys under a chosen cipher, with the EC parameters block on request.
TEST(CertKeys, PEMExWritesTheChosenCipher) {
  const std::string path = x509_test::TempPath("ex.pem");
  TElX509Certificate rsa;
  Load(rsa, "leaf_rsa.pem");
  ByteArray key = KeyDer(Fixture("leaf_rsa.key"));
  rsa.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  int32_t size = 0;
  EXPECT_FALSE(rsa.SaveKeyToBufferPEMEx(nullptr, size, 0x7007, cmCBC, "pw"));
  ByteArray pem(static_cast<size_t>(size));
  ASSERT_TRUE(rsa.SaveKeyToBufferPEMEx(pem.data(), size, 0x7007, cmCBC, "pw"));
  pem.resize(size_t(size));
  EXPECT_NE(StringOf(pem).find("DEK-Info: AES-256-CBC,"), std::string::npos);
  x509_test::WriteFile(path, pem);
  EXPECT_EQ(OpenSSLPublicKey(path, " -passin pass:pw"), OpenSSLPublicKey(Fixture("leaf_rsa.key"), ""));

  TElX509Certificate ec;
  Load(ec, "leaf_p256.pem");
  key = KeyDer(Fixture("leaf_p256.key"));
  ec.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  ec.SetWriteECParameters(true);
  size = 0;
  ec.SaveKeyToBufferPEMEx(nullptr, size, 0x7007, cmCBC, "pw");
  pem.assign(static_cast<size_t>(size), 0);
  ASSERT_TRUE(ec.SaveKeyToBufferPEMEx(pem.data(), size, 0x7007, cmCBC, "pw"));
  const std::string text(pem.begin(), pem.begin() + size);
  EXPECT_EQ(text.rfind("-----BEGIN EC PARAMETERS-----\r\nBggqhkjOPQMBBw==\r\n-----END EC PARAMETERS-----\r\n"
                       "-----BEGIN EC PRIVATE KEY-----",
                       0),
            0u)
      << text;
  ec.SetWriteECParameters(false);
  int32_t bare = 0;
  ec.SaveKeyToBufferPEMEx(nullptr, bare, 0x7007, cmCBC, "pw");
  EXPECT_EQ(bare, size - 78);
  unlink(path.c_str());
}

// A certificate of an X9.42 Diffie-Hellman key made by OpenSSL: its group
// and public value.
TEST(CertKeys, DHParamsOfADHCertificate) {
  const std::string dir = x509_test::TempPath("dh");
  int status = 0;
  RunTool("mkdir -p " + dir + " && cd " + dir +
              " && openssl genpkey -genparam -algorithm DHX -pkeyopt dh_paramgen_prime_len:1024"
              " -pkeyopt dh_paramgen_subprime_len:160 -out p.pem 2>/dev/null"
              " && openssl genpkey -paramfile p.pem -out k.pem && openssl pkey -in k.pem -pubout -out pub.pem"
              " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
              " -subj /CN=CA -out ca.pem 2>/dev/null"
              " && openssl x509 -new -subj /CN=DH -force_pubkey pub.pem -CA ca.pem -CAkey ca.key -days 1 -out dh.pem",
          &status);
  ASSERT_EQ(status, 0);
  // openssl's hex dump of one value: the lines after "Name:" up to the next label.
  const std::string dump = RunTool("openssl pkey -in " + dir + "/k.pem -noout -text");
  auto value = [&](const std::string& Name) {
    size_t at = dump.find("\n" + Name + ":");
    std::string hex;
    for (size_t i = dump.find('\n', at + 1) + 1; i < dump.size() && dump[i] == ' ';) {
      size_t end = dump.find('\n', i);
      for (char ch : dump.substr(i, end - i))
        if (std::isxdigit(uint8_t(ch))) hex.push_back(char(std::toupper(uint8_t(ch))));
      i = end + 1;
    }
    while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
    return hex;
  };
  TElX509Certificate c;
  c.LoadFromBuffer(CertificateDer(dir + "/dh.pem"));
  int32_t ps = 0, gs = 0, ys = 0;
  EXPECT_FALSE(c.GetDHParams(nullptr, ps, nullptr, gs, nullptr, ys));
  ASSERT_EQ(ps, 128);
  ByteArray p(static_cast<size_t>(ps)), g(static_cast<size_t>(gs)), y(static_cast<size_t>(ys));
  ASSERT_TRUE(c.GetDHParams(p.data(), ps, g.data(), gs, y.data(), ys));
  EXPECT_EQ(BinaryToHex(p), value("P"));
  EXPECT_EQ(BinaryToHex(g), value("G"));
  EXPECT_EQ(BinaryToHex(y), value("public-key"));
  TElX509Certificate rsa;
  Load(rsa, "leaf_rsa.pem");
  ps = 1000;
  EXPECT_FALSE(rsa.GetDHParams(p.data(), ps, g.data(), gs, y.data(), ys));
  EXPECT_EQ(ps, 1000);
  RunTool("rm -rf " + dir);
}

// PVK files both ways with OpenSSL's legacy provider, RSA and DSA, plain
// and with the strong and the weak key. The DSA blob holds only 160-bit Q
// values, so the DSA case runs on a 1024-bit key and a certificate made for
// it here.
TEST(CertKeys, PvkRoundTripsWithOpenSSL) {
  const std::string legacy = " -provider legacy -provider default";
  const std::string dsaKey = x509_test::TempPath("pvk_dsa.key"), dsaCert = x509_test::TempPath("pvk_dsa.pem");
  RunTool("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160"
          " 2>/dev/null | openssl genpkey -paramfile /dev/stdin -out " + dsaKey + " 2>/dev/null");
  RunTool("openssl req -new -x509 -key " + dsaKey + " -subj /CN=PVK -days 1 -out " + dsaCert + " 2>/dev/null");
  const struct {
    const char* Kind;
    std::string Key, Cert;
  } kinds[] = {{"rsa", Fixture("leaf_rsa.key"), Fixture("leaf_rsa.pem")}, {"dsa", dsaKey, dsaCert}};
  const struct {
    const char* Name;
    const char* Options;  // of openssl's writer
    const char* Password;
    bool Strong;
  } modes[] = {{"plain", " -pvk-none", "", true},
               {"strong", " -pvk-strong -passout pass:secret", "secret", true},
               {"weak", " -pvk-weak -passout pass:secret", "secret", false}};
  const std::string pvk = x509_test::TempPath("key.pvk");
  for (const auto& k : kinds) {
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(k.Kind) + " " + m.Name);
      const std::string tool = std::string("openssl ") + k.Kind;
      int status = 0;
      RunTool(tool + " -in " + k.Key + " -outform PVK" + m.Options + legacy + " -out " + pvk + " 2>&1", &status);
      ASSERT_EQ(status, 0) << "openssl cannot write PVK here";
      TElX509Certificate c;
      c.LoadFromBuffer(CertificateDer(k.Cert));
      ByteArray file = ReadFile(pvk);
      ASSERT_EQ(c.LoadKeyFromBufferPVK(file.data(), int32_t(file.size()), m.Password), 0);
      ASSERT_TRUE(c.GetPrivateKeyExists());
      if (*m.Password) {
        TElX509Certificate wrong;
        wrong.LoadFromBuffer(CertificateDer(k.Cert));
        EXPECT_EQ(wrong.LoadKeyFromBufferPVK(file.data(), int32_t(file.size()), "guess"),
                  SB_X509_ERROR_INVALID_PASSWORD);
      }
      int32_t size = 0;
      EXPECT_EQ(c.SaveKeyToBufferPVK(nullptr, size, m.Password, m.Strong), SB_X509_ERROR_BUFFER_TOO_SMALL);
      ByteArray out(size_t(size), 0);
      ASSERT_EQ(c.SaveKeyToBufferPVK(out.data(), size, m.Password, m.Strong), 0);
      x509_test::WriteFile(pvk, out);
      const std::string passin = *m.Password ? " -passin pass:secret" : "";
      std::string fromPvk = RunTool(tool + " -inform PVK -in " + pvk + passin + legacy + " -pubout 2>&1");
      std::string fromKey = RunTool(tool + " -in " + k.Key + " -pubout 2>&1");
      EXPECT_EQ(fromPvk, fromKey);
      // Our own file reads back too.
      TElX509Certificate back;
      back.LoadFromBuffer(CertificateDer(k.Cert));
      EXPECT_EQ(back.LoadKeyFromBufferPVK(out.data(), int32_t(out.size()), m.Password), 0);
      unlink(pvk.c_str());
    }
  }
  unlink(dsaKey.c_str());
  unlink(dsaCert.c_str());
}

TEST(CertChain, AddKeepsIssuerOrderAndOwnsCopies) {
  TElX509Certificate leaf, ca, other;
  Load(leaf, "leaf_p256.pem");
  Load(ca, "ca_p256.pem");
  Load(other, "ca_rsa.pem");
  ByteArray key = KeyDer(Fixture("leaf_p256.key"));
  leaf.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  TElX509CertificateChain chain;
  EXPECT_FALSE(chain.Add(nullptr));
  EXPECT_TRUE(chain.Add(&leaf));
  EXPECT_FALSE(chain.Add(&other));
  EXPECT_EQ(chain.GetCount(), 1);
  EXPECT_TRUE(chain.Add(&ca));
  EXPECT_TRUE(chain.AddEx(&other, true));
  ASSERT_EQ(chain.GetCount(), 3);
  EXPECT_NE(chain.GetCertificate(0), &leaf);
  EXPECT_TRUE(chain.GetCertificate(0)->SameBinary(&leaf));
  EXPECT_TRUE(chain.GetCertificate(0)->GetPrivateKeyExists());
  EXPECT_EQ(chain.GetCertificate(1)->GetChain(), &chain);
  EXPECT_THROW(chain.GetCertificate(3), EListError);
  leaf.Clear();
  EXPECT_GT(chain.GetCertificate(0)->GetCertificateSize(), 0);
}

TEST(CertContext, FriendlyNameLivesInTheBoundContext) {
  ByteArray der = FixtureDer("leaf_rsa.pem");
  TSBCertContextHandle h = CertCreateCertificateContext(der);
  {
    TElX509Certificate c;
    c.LoadFromContext(h);
    EXPECT_EQ(c.GetCertificateContext(), h);
    c.SetFriendlyName("Signing key");
    ByteArray value;
    ASSERT_TRUE(CertGetCertificateContextProperty(h, CERT_FRIENDLY_NAME_PROP_ID, value));
    EXPECT_EQ(value.size(), (11u + 1) * 2);
    TElX509Certificate copy;
    c.Clone(&copy, true);
    EXPECT_EQ(copy.GetFriendlyName(), "Signing key");
  }
  // Both certificates released their references; the creator's is left.
  EXPECT_TRUE(CertFreeCertificateContext(h));
  EXPECT_FALSE(CertFreeCertificateContext(h));
  TElX509Certificate plain;
  plain.SetFriendlyName("x");
  EXPECT_EQ(plain.GetFriendlyName(), "x");
}

TEST(CertGeneration, NameWritersFollowTagsAndTexts) {
  TElX509Certificate c;
  // Empty name object: the texts, PrintableString or UTF8String.
  c.GetNewSubjectName().CommonName = "Test";
  EXPECT_EQ(BinaryToHex(c.WriteSubjectName()), "300F310D300B0603550403130454657374");
  c.SetUseUTF8Names(true);
  EXPECT_EQ(BinaryToHex(c.WriteSubjectName()), "300F310D300B06035504030C0454657374");
  try {
    c.WriteIssuerName();
    ADD_FAILURE();
  } catch (const EElCertificateError& e) {
    EXPECT_EQ(e.GetCode(), SB_X509_ERROR_ISSUER_FIELDS_EMPTY);
  }
  // Name entries: their own tag, or for tag 0 IA5String for an e-mail and
  // the text type of the UTF-8 setting otherwise. Add stores tag 0 as OCTET
  // STRING, so tag 0 is set afterwards.
  TElRelativeDistinguishedName& rdn = c.GetSubjectRDN();
  rdn.Add(StrToOID("2.5.4.3"), BytesOf(std::string("Test")), 0x0C);
  rdn.SetTag(rdn.Add(StrToOID("1.2.840.113549.1.9.1"), BytesOf(std::string("a@b"))), 0);
  rdn.SetTag(rdn.Add(StrToOID("2.5.4.10"), BytesOf(std::string("O"))), 0);
  const struct {
    bool UTF8;
    const char* Hex;
  } cases[] = {
      {true, "302F310D300B06035504030C04546573743112301006092A864886F70D0109011603614062310A3008060355040A0C014F"},
      {false, "302F310D300B06035504030C04546573743112301006092A864886F70D0109011603614062310A3008060355040A13014F"}};
  for (const auto& k : cases) {
    c.SetUseUTF8Names(k.UTF8);
    EXPECT_EQ(BinaryToHex(c.WriteSubjectName()), k.Hex) << k.UTF8;
  }
  TElX509Certificate empty;
  try {
    empty.WriteSubjectName();
    ADD_FAILURE();
  } catch (const EElCertificateError& e) {
    EXPECT_EQ(e.GetCode(), SB_X509_ERROR_SUBJECT_FIELDS_EMPTY);
  }
}

TEST(CertGeneration, SetKeyMaterialCarriesTheCurve) {
  TElX509Certificate source, c;
  Load(source, "leaf_p384.pem");
  c.SetKeyMaterial(source.GetKeyMaterial());
  ASSERT_NE(c.GetPublicKeyAlgorithmIdentifier(), nullptr);
  auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(c.GetPublicKeyAlgorithmIdentifier());
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(OIDToStr(ec->CurveOID), "1.3.132.0.34");
}

}  // namespace
