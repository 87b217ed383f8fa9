// The X.509 and raw-public-key certificate-type handlers, on the P-256 and
// RSA leaf fixtures of the certificate tests.
#include "net/tls/tls_extension_handlers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/public_key_material.h"
#include "pki/x509/certificate.h"

namespace ovik {
namespace {

// The DER inside a PEM file of the certificate fixtures.
ByteArray PemBody(const std::string& name) {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/pki/x509/cert/" + name);
  std::string line, text;
  // Boundary lines start with five dashes and are left out, so the rest joins into one Base64
  // string. A file that does not open gives no lines, and the decoder then gets an empty string.
  while (std::getline(in, line))
    if (line.rfind("-----", 0) != 0) text += line;
  return Base64DecodeTolerant(text);
}

// The certificate loads first because the key goes into the same object. Load results are dropped
// here, so a test that relies on the key asks GetPrivateKeyExists().
struct Leaf {
  TElX509Certificate Cert;
  explicit Leaf(const std::string& kind) {
    Cert.LoadFromBuffer(PemBody("leaf_" + kind + ".pem"));
    ByteArray key = PemBody("leaf_" + kind + ".key");
    Cert.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  }
};

TEST(TLSCertificateTypeHandlers, X509EntriesByKeyKindAndPeerCertificates) {
  Leaf ec("p256"), rsa("rsa");
  ASSERT_TRUE(ec.Cert.GetPrivateKeyExists());
  TElSSLX509CertificateTypeHandler h;
  EXPECT_EQ(h.GetCertificateType(), 0);
  EXPECT_EQ(h.FindEntry(kaECDHE_ECDSA, saECDSA), -1);
  h.AddCertificate(ec.Cert);
  h.AddCertificate(rsa.Cert);
  struct Case {
    TSBKeyExchangeAlgorithm KeyExchange;
    TSBSignatureAlgorithm Signature;
    int32_t Entry;
  };
  // Entry 0 is the P-256 leaf and entry 1 the RSA leaf, in the order added. kaRSA finds the RSA
  // leaf even with an anonymous signature, kaNULL takes the first entry, kaECDH_RSA wants the EC
  // key despite saRSA, and nothing serves DSA.
  const Case cases[] = {{kaECDHE_ECDSA, saECDSA, 0}, {kaECDHE_RSA, saRSA, 1}, {kaRSA, saAnonymous, 1},
                        {kaDHE, saDSA, -1},          {kaNULL, saNull, 0},     {kaECDH_RSA, saRSA, 0}};
  for (const Case& c : cases) EXPECT_EQ(h.FindEntry(c.KeyExchange, c.Signature), c.Entry) << int(c.KeyExchange);
  EXPECT_EQ(h.GetEntryKeyAlgorithm(1), SB_ALGORITHM_PK_RSA);
  ASSERT_NE(h.GetEntryKey(0), nullptr);
  EXPECT_TRUE(h.GetEntryKey(0)->GetIsSecretKey());
  ByteArray der = h.GetCertificateData(0);
  EXPECT_EQ(BinaryToHex(der), BinaryToHex(ec.Cert.GetCertificateBytes()));
  // Index 2 is one past the last entry and yields empty data, not an exception.
  EXPECT_TRUE(h.GetCertificateData(2).empty());

  ASSERT_TRUE(h.LoadPeerData(der));
  ASSERT_NE(h.GetPeerKey(), nullptr);
  EXPECT_FALSE(h.GetPeerKey()->GetIsSecretKey());
  ByteArray trailing = der;
  trailing.push_back(0);
  // In order: one byte too many, one byte too few, Base64 text in place of DER, and nothing at
  // all.
  const ByteArray bad[] = {trailing, ByteArray(der.begin(), der.end() - 1), BytesOf(Base64Encode(der)), {}};
  for (const ByteArray& b : bad) {
    EXPECT_FALSE(h.LoadPeerData(b)) << b.size();
    // A failed load also drops the key of the earlier good load, so no stale peer key remains.
    EXPECT_EQ(h.GetPeerKey(), nullptr);
  }
}

TEST(TLSCertificateTypeHandlers, RawKeysSendAndTakeOnlyCanonicalPublicKeyInfo) {
  Leaf ec("p256");
  TElSSLRawKeyCertificateTypeHandler h;
  EXPECT_EQ(h.GetCertificateType(), 2);
  h.AddKey(ec.Cert.GetKeyMaterial());
  EXPECT_EQ(h.FindEntry(kaECDHE_ECDSA, saECDSA), 0);
  EXPECT_EQ(h.FindEntry(kaECDHE_RSA, saRSA), -1);
  // What goes out is the certificate's own SubjectPublicKeyInfo.
  ByteArray spki = h.GetCertificateData(0);
  EXPECT_EQ(BinaryToHex(spki), BinaryToHex(ec.Cert.GetPublicKeyInfoBytes()));

  ASSERT_TRUE(h.LoadPeerData(spki));
  ASSERT_NE(h.GetPeerKey(), nullptr);
  EXPECT_EQ(h.GetPeerKey()->GetAlgorithm(), h.GetEntryKeyAlgorithm(0));
  ByteArray trailing = spki;
  trailing.push_back(0);
  // Well-formed DER of another kind is refused too: the private key file and the whole
  // certificate.
  const ByteArray bad[] = {trailing, PemBody("leaf_p256.key"), ToByteArray(ec.Cert.GetCertificateBytes()), {}};
  for (const ByteArray& b : bad) {
    EXPECT_FALSE(h.LoadPeerData(b)) << b.size();
    EXPECT_EQ(h.GetPeerKey(), nullptr);
  }
}

}  // namespace
}  // namespace ovik
