// The archive time-stamp hash index reader: the shapes it loads, the ones it
// refuses, and the membership tests over certificates, CRLs and OCSP responses.
#include <gtest/gtest.h>

#include "cms_test_util.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/signature/cms_ats_hash_index.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"

namespace ats_index_test {

using namespace ovik;
using cms_test::E;
using cms_test::H;

// An identifier holding just the OID, with no parameters element. The case table also has a form
// with NULL parameters, and both are expected to give SB_ALGORITHM_DGST_SHA384.
const ByteArray kSha384Id = E(0x30, {cms_test::OID("608648016503040202")});
const ByteArray kEmpty = E(0x30, {});

ByteArray Oct(const std::string& Hex) { return E(0x04, {H(Hex)}); }

// Each call uses a fresh processor, so the result tells nothing about entries held by another one.
// 0 means the load succeeded; an exception other than EElCMSError escapes and fails the calling
// test.
int32_t LoadError(ByteSpan Data, int32_t Offset, int32_t Size) {
  TElATSHashIndexProcessor p;
  try {
    p.Load(Data, Offset, Size);
  } catch (const EElCMSError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(ATSHashIndex, LoadCases) {
  const ByteArray certs = E(0x30, {Oct("01"), Oct("0202")});
  // Four elements with four different tags, yet the rows that load expect a CRL count of 1:
  // elements of other kinds are passed over without refusing the list.
  const ByteArray crls = E(0x30, {Oct("03"), E(0x02, {H("07")}), E(0x30, {Oct("09")}), E(0x24, {Oct("0A")})});
  const ByteArray attrs = E(0x30, {Oct("0404")});
  struct Case {
    const char* name;
    ByteArray der;
    int32_t code;  // 0: loads
    int32_t algorithm;
    // Order is certificates, CRLs, unsigned attributes. Refused rows leave it empty, because the
    // loop moves on before reading it.
    size_t counts[3];
  };
  // The raw hex rows each break one length rule. 3009 claims nine content bytes where six follow;
  // in 30063005 the inner list claims five where its parent has four left; 308106 spends a long
  // form on a length that fits in one byte; 3080 leaves the length open until 0000. An unknown
  // digest OID is no load error: it loads as 0x7FFF and matters only once something must be
  // hashed.
  const Case cases[] = {
      {"four elements", E(0x30, {kSha384Id, certs, crls, attrs}), 0, SB_ALGORITHM_DGST_SHA384, {2, 1, 1}},
      {"three lists mean SHA-256", E(0x30, {certs, crls, attrs}), 0, SB_ALGORITHM_DGST_SHA256, {2, 1, 1}},
      {"unknown digest OID", E(0x30, {E(0x30, {cms_test::OID("2A0304")}), kEmpty, kEmpty, kEmpty}), 0, 0x7FFF, {0, 0, 0}},
      {"identifier with NULL parameters", E(0x30, {E(0x30, {cms_test::OID("608648016503040202"), H("0500")}), kEmpty,
                                                   kEmpty, kEmpty}),
       0, SB_ALGORITHM_DGST_SHA384, {0, 0, 0}},
      {"outer SET", E(0x31, {certs, crls, attrs}), 0x2419, 0, {}},
      {"outer OCTET STRING", Oct("3000"), 0x2419, 0, {}},
      {"two top-level elements", cms_test::Cat({E(0x30, {certs, crls, attrs}), kEmpty}), 0x2419, 0, {}},
      {"five elements", E(0x30, {kSha384Id, certs, crls, attrs, kEmpty}), 0x2419, 0, {}},
      {"two elements", E(0x30, {certs, crls}), 0x2419, 0, {}},
      {"a list that is a SET", E(0x30, {certs, E(0x31, {}), attrs}), 0x2419, 0, {}},
      {"identifier without OID", E(0x30, {E(0x30, {E(0x02, {H("01")})}), kEmpty, kEmpty, kEmpty}), 0x2419, 0, {}},
      {"indefinite length", H("3080300030003000" "0000"), 0x2419, 0, {}},
      {"long form for a short length", H("30810630003000" "3000"), 0x2419, 0, {}},
      {"length past the end", H("3009300030003000"), 0x2419, 0, {}},
      {"list length past its parent", H("3006300530003000"), 0x2419, 0, {}},
      {"huge length", H("3084FFFFFFF0"), 0x2419, 0, {}},
      {"empty input", {}, 0x2419, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElATSHashIndexProcessor p;
    int32_t code = 0;
    try {
      p.Load(c.der);
    } catch (const EElCMSError& e) {
      code = e.ErrorCode();
      EXPECT_STREQ(e.what(), "Invalid ATSHashIndex attribute");
    }
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      // Counts start at zero in a new processor, so a refused value must not leave behind lists
      // read before the fault was found.
      EXPECT_EQ(p.GetCertificateHashCount() + p.GetCRLHashCount() + p.GetUnsignedAttributeHashCount(), 0);
      continue;
    }
    EXPECT_EQ(p.GetHashAlgorithm(), c.algorithm);
    EXPECT_EQ(size_t(p.GetCertificateHashCount()), c.counts[0]);
    EXPECT_EQ(size_t(p.GetCRLHashCount()), c.counts[1]);
    EXPECT_EQ(size_t(p.GetUnsignedAttributeHashCount()), c.counts[2]);
  }
}

TEST(ATSHashIndex, LoadAppendsAndKeepsItsEntriesOnFailure) {
  TElATSHashIndexProcessor p;
  const ByteArray one = E(0x30, {E(0x30, {Oct("01"), Oct("02")}), E(0x30, {Oct("03")}), kEmpty});
  p.Load(one);
  const ByteArray two = E(0x30, {kSha384Id, E(0x30, {Oct("AA")}), kEmpty, E(0x30, {Oct("BB")})});
  // An offset and size pick the value out of a larger buffer.
  const ByteArray framed = cms_test::Cat({H("FFFF"), two, H("FF")});
  // Offset 2 skips the FFFF prefix and the size stops short of the trailing FF, so neither may be
  // taken as part of the value.
  p.Load(framed, 2, int32_t(two.size()));
  // Two entries from the first load plus one from the second. Later entries go to the end, which
  // puts AA at index 2.
  EXPECT_EQ(p.GetCertificateHashCount(), 3);
  EXPECT_EQ(p.GetCertificateHash(0), H("01"));
  EXPECT_EQ(p.GetCertificateHash(2), H("AA"));
  EXPECT_EQ(p.GetCRLHashCount(), 1);
  EXPECT_EQ(p.GetUnsignedAttributeHash(0), H("BB"));
  // The first value had no identifier and so meant SHA-256; the algorithm of the latest successful
  // load replaces it for the entries of both.
  EXPECT_EQ(p.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA384);
  EXPECT_THROW(p.GetCRLHash(1), EListError);

  // A failed load, or a window outside the buffer, changes nothing.
  EXPECT_EQ(LoadError(E(0x30, {E(0x30, {Oct("CC")}), kEmpty, E(0x02, {H("01")})}), 0, -1), 0x2419);
  // The CC list is well formed and comes before the bad INTEGER, so a count still at 3 below shows
  // that nothing is kept until the whole value has been accepted.
  EXPECT_THROW(p.Load(E(0x30, {E(0x30, {Oct("CC")}), kEmpty, E(0x02, {H("01")})})), EElCMSError);
  // Starting at 2 with the full buffer size runs two bytes past the end.
  EXPECT_THROW(p.Load(framed, 2, int32_t(framed.size())), EElCMSError);
  EXPECT_THROW(p.Load(framed, -1, 2), EElCMSError);
  EXPECT_EQ(p.GetCertificateHashCount(), 3);
  EXPECT_EQ(p.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA384);

  p.Clear();
  EXPECT_EQ(p.GetCertificateHashCount() + p.GetCRLHashCount() + p.GetUnsignedAttributeHashCount(), 0);
  // Clear empties the lists but leaves the algorithm as the last load set it.
  EXPECT_EQ(p.GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA384);
}

TEST(ATSHashIndex, MembershipOfCertificatesCRLsAndOCSPResponses) {
  const ByteArray pem = cms_test::Fixture("signer.pem");
  const std::string text(pem.begin(), pem.end());
  // Takes the text between the end of the first line and the footer, so the certificate must be
  // the first block in the fixture. Line breaks inside it are left to the tolerant decoder.
  const size_t from = text.find('\n'), to = text.find("-----END");
  const ByteArray certDer = Base64DecodeTolerant(text.substr(from, to - from));
  TElX509Certificate cert;
  cert.LoadFromBuffer(certDer);
  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(cms_test::Fixture("ca.crl")), 0);
  TElOCSPResponse ocsp;
  ocsp.Load(cms_test::Fixture("ocsp.der"));

  // Must agree with the algorithm the index reports. The indexes below that expect a match carry
  // no identifier, which means SHA-256.
  auto sha256 = [](ByteSpan D) { return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, D.data(), int32_t(D.size())); };
  // The other-revocation-info form of the response, built here by hand.
  const ByteArray ocspForm = E(0xA1, {cms_test::OID("2B0601050507100" "2"), cms_test::Fixture("ocsp.der")});
  const ByteArray certHash = sha256(certDer);
  const ByteArray crlHash = sha256(cms_test::Fixture("ca.crl"));
  // The digest covers the tagged wrapper with its OID, not the bare response bytes.
  const ByteArray ocspHash = sha256(ocspForm);

  {
    SCOPED_TRACE("each in its own list");
    TElATSHashIndexProcessor p;
    p.Load(E(0x30, {E(0x30, {WriteOctetString(certHash)}), E(0x30, {WriteOctetString(crlHash), WriteOctetString(ocspHash)}),
                    kEmpty}));
    EXPECT_TRUE(p.ContainsCertificate(cert));
    EXPECT_TRUE(p.ContainsCRL(crl));
    EXPECT_TRUE(p.ContainsOCSPResponse(ocsp));
  }
  {
    SCOPED_TRACE("OCSP responses are looked up among the CRL entries only");
    TElATSHashIndexProcessor p;
    // Both digests are present but sit in the certificate list, so a search that ignored which
    // list it was in would wrongly find them.
    p.Load(E(0x30, {E(0x30, {WriteOctetString(ocspHash), WriteOctetString(crlHash)}), kEmpty, kEmpty}));
    EXPECT_FALSE(p.ContainsOCSPResponse(ocsp));
    EXPECT_FALSE(p.ContainsCRL(crl));
    EXPECT_FALSE(p.ContainsCertificate(cert));
  }
  {
    SCOPED_TRACE("a whole octet string compares, not a prefix");
    TElATSHashIndexProcessor p;
    ByteArray longer = certHash;
    longer.push_back(0);
    // One entry is the right digest plus a zero byte (33 bytes), the other its first 31 bytes; the
    // full 32 must match neither.
    p.Load(E(0x30, {E(0x30, {WriteOctetString(longer), WriteOctetString(ByteSpan(certHash).first(31))}), kEmpty, kEmpty}));
    EXPECT_FALSE(p.ContainsCertificate(cert));
  }
  {
    SCOPED_TRACE("an unknown algorithm raises");
    TElATSHashIndexProcessor p;
    p.Load(E(0x30, {E(0x30, {cms_test::OID("2A0304")}), E(0x30, {WriteOctetString(certHash)}), kEmpty, kEmpty}));
    // The SHA-256 digest of this certificate is in the list, but with no usable algorithm the
    // lookup has to raise, not answer false.
    EXPECT_ANY_THROW(p.ContainsCertificate(cert));
  }
}

}  // namespace ats_index_test
