// Certificate lookup: criteria combinations over a storage of the CRL
// fixtures, the search position, and the digest criteria against openssl.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "pki/x509/cert_lookup.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/key_extensions.h"
#include "x509_test_support.h"

namespace lookup_test {
namespace {

using namespace ovik;
using x509_test::ReadFile;

std::string Fixture(const std::string& name) { return x509_test::DataPath("crl/" + name + ".der"); }

// root, int, leaf, other, stranger at positions 0 to 4.
struct Stored {
  TElMemoryCertStorage storage;
  Stored() {
    for (const char* name : {"root", "int", "leaf", "other", "stranger"}) {
      TElX509Certificate c;
      c.LoadFromBuffer(ReadFile(Fixture(name)));
      storage.Add(&c, false);
    }
  }
  std::vector<int32_t> FindAll(TElCertificateLookup& lookup) {
    std::vector<int32_t> found;
    for (int32_t i = lookup.FindFirst(storage); i >= 0; i = lookup.FindNext(storage)) found.push_back(i);
    return found;
  }
};

using Found = std::vector<int32_t>;

void SetName(TElRelativeDistinguishedName& name, const std::string& text) {
  name.Clear();
  TElRDNConverter().LoadFromString(name, text, false);
}

// Entries From.. of a fixture's subject, tags included.
void CopySubject(TElRelativeDistinguishedName& name, const std::string& fixture, int32_t From) {
  TElX509Certificate c;
  c.LoadFromBuffer(ReadFile(Fixture(fixture)));
  const TElRelativeDistinguishedName& subject = c.GetSubjectRDN();
  name.Clear();
  for (int32_t i = From; i < subject.GetCount(); ++i) name.Add(subject.GetOID(i), subject.GetValue(i), subject.GetTag(i));
}

TEST(CertLookup, NameSerialAndUsageCriteria) {
  Stored s;
  TElCertificateLookup lookup;
  EXPECT_EQ(s.FindAll(lookup), Found{});  // no criterion, no match

  lookup.SetCriteria(1u << lcIssuer);
  CopySubject(lookup.GetIssuerRDN(), "int", 1);
  EXPECT_EQ(s.FindAll(lookup), (Found{2, 3}));  // a subset of the issuer name suffices
  lookup.SetOptions(1u << loExactMatch);
  EXPECT_EQ(s.FindAll(lookup), Found{});
  CopySubject(lookup.GetIssuerRDN(), "int", 0);
  EXPECT_EQ(s.FindAll(lookup), (Found{2, 3}));
  // An exact match is the same name (IsSameName): the string type of the
  // values does not count, the order of the RDNs does.
  SetName(lookup.GetIssuerRDN(), "/O=Ovik Test/CN=Ovik Test Intermediate");
  EXPECT_EQ(s.FindAll(lookup), (Found{2, 3}));
  SetName(lookup.GetIssuerRDN(), "/CN=Ovik Test Intermediate/O=Ovik Test");
  EXPECT_EQ(s.FindAll(lookup), Found{});
  // As text neither counts.
  lookup.SetOptions((1u << loExactMatch) | (1u << loCompareRDNAsStrings));
  EXPECT_EQ(s.FindAll(lookup), (Found{2, 3}));

  // Issuer or serial without loMatchAll, both with it.
  TElX509Certificate leaf;
  leaf.LoadFromBuffer(ReadFile(Fixture("leaf")));
  lookup.SetCriteria((1u << lcIssuer) | (1u << lcSerialNumber));
  lookup.SetSerialNumber(leaf.GetSerialNumber());
  CopySubject(lookup.GetIssuerRDN(), "root", 0);
  lookup.SetOptions(0);
  EXPECT_EQ(s.FindAll(lookup), (Found{0, 1, 2, 4}));
  // The stranger reuses the leaf's serial under the root.
  lookup.SetOptions((1u << loExactMatch) | (1u << loMatchAll));
  EXPECT_EQ(s.FindAll(lookup), Found{4});
  CopySubject(lookup.GetIssuerRDN(), "int", 0);
  EXPECT_EQ(s.FindAll(lookup), Found{2});
  EXPECT_EQ(lookup.FindNext(s.storage), -1);  // stays at the end
  lookup.SetCriteria(lookup.GetCriteria());   // restarts
  EXPECT_EQ(lookup.FindNext(s.storage), 2);

  // Key usage: any requested usage, or with kuloMatchAll every requested one.
  struct Case {
    uint32_t usage;
    bool matchAll;
    Found found;
  } cases[] = {
      {1u << kuDigitalSignature, false, {2, 3, 4}},
      {1u << kuDigitalSignature, true, {2, 3, 4}},
      {(1u << kuKeyCertSign) | (1u << kuDigitalSignature), false, {0, 1, 2, 3, 4}},
      {(1u << kuKeyCertSign) | (1u << kuCRLSign), true, {0, 1}},
      {(1u << kuKeyCertSign) | (1u << kuDigitalSignature), true, {}},
      {1u << kuKeyAgreement, true, {}},
  };
  lookup.SetCriteria(1u << lcKeyUsage);
  for (const Case& c : cases) {
    lookup.SetKeyUsage(c.usage);
    lookup.SetKeyUsageLookupOptions(c.matchAll ? 1u << kuloMatchAll : 0);
    EXPECT_EQ(s.FindAll(lookup), c.found) << c.usage << " all=" << c.matchAll;
  }
}

TEST(CertLookup, DigestCriteriaAgreeWithOpensslAndFailClosed) {
  Stored s;
  // openssl's fingerprint of the leaf, and of its subjectPublicKey bits.
  std::string fp = x509_test::RunTool("openssl x509 -inform DER -in " + Fixture("leaf") +
                                      " -noout -fingerprint -sha256");
  fp = fp.substr(fp.find('=') + 1);
  ByteArray certHash;
  for (size_t i = 0; i + 1 < fp.size(); i += 3) certHash.push_back(uint8_t(std::stoi(fp.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(certHash.size(), 32u);

  TElCertificateLookup lookup;
  lookup.SetCriteria(1u << lcCertificateHash);
  lookup.SetCertificateHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  lookup.SetCertificateHash(certHash);
  EXPECT_EQ(s.FindAll(lookup), Found{2});

  // The key hash as an OCSP responder id carries it: SHA-1 of the key bits.
  std::string keyHash = x509_test::RunTool(
      "/usr/bin/python3 -c \"import sys, hashlib; from cryptography import x509; "
      "from cryptography.hazmat.primitives import serialization as s; "
      "c = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read()); "
      "print(hashlib.sha1(c.public_key().public_bytes(s.Encoding.X962, "
      "s.PublicFormat.UncompressedPoint)).hexdigest())\" " + Fixture("leaf"));
  ASSERT_GE(keyHash.size(), 40u);
  ByteArray keyDigest;
  for (size_t i = 0; i < 40; i += 2) keyDigest.push_back(uint8_t(std::stoi(keyHash.substr(i, 2), nullptr, 16)));
  lookup.SetCriteria(1u << lcPublicKeyHash);
  lookup.SetPublicKeyHash(keyDigest);
  EXPECT_EQ(s.FindAll(lookup), Found{2});

  // A digest that cannot be computed matches nothing, whatever the value.
  for (int32_t algorithm : {0, 0x7FFE}) {
    for (uint32_t criterion : {1u << lcCertificateHash, 1u << lcPublicKeyHash}) {
      lookup.SetCriteria(criterion);
      lookup.SetCertificateHashAlgorithm(algorithm);
      lookup.SetPublicKeyHashAlgorithm(algorithm);
      lookup.SetCertificateHash({});
      lookup.SetPublicKeyHash({});
      EXPECT_EQ(s.FindAll(lookup), Found{}) << algorithm << " " << criterion;
    }
  }
}

TEST(CertLookup, ValidityWindows) {
  Stored s;  // every fixture runs from 2024-01-01 to 2033-12-29
  TElCertificateLookup lookup;
  lookup.SetCriteria(1u << lcValidity);
  struct Case {
    uint32_t options;
    TDateTime from, to;
    bool found;
  } cases[] = {
      {0, 0, 0, true},
      {1u << dloBetween, EncodeDate(2023, 6, 1), EncodeDate(2034, 1, 1), true},
      {1u << dloBetween, EncodeDate(2023, 6, 1), EncodeDate(2033, 6, 1), false},
      {1u << dloBefore, EncodeDate(2034, 1, 1), 0, true},
      {1u << dloAfter, 0, EncodeDate(2023, 1, 1), true},
      {1u << dloAfter, 0, EncodeDate(2025, 1, 1), false},
      {(1u << dloBefore) | (1u << dloAfter) | (1u << dloBetween), EncodeDate(2025, 1, 1), EncodeDate(2030, 1, 1),
       true},
  };
  for (const Case& c : cases) {
    lookup.SetDateLookupOptions(c.options);
    lookup.SetValidFrom(c.from);
    lookup.SetValidTo(c.to);
    EXPECT_EQ(s.FindAll(lookup).size(), c.found ? 5u : 0u) << c.options;
  }
}

}  // namespace
}  // namespace lookup_test
