/*
 * Checks the certificate record against what the openssl tool prints for the same file, then its
 * writes, copies and searches. Most tests start from LoadedRecord, a record filled from the RSA
 * fixture, or from a new record that has no encoding yet. Writes go through text properties, with
 * lists separated by bars, and several tests look into the native certificate to see what really
 * changed there. Failed writes are followed by a read, because the earlier value has to survive
 * them.
 */
#include "components/pki/records/certificate_record.h"

#include <gtest/gtest.h>


#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "rtl/datetime.h"
#include "support/run_tool.h"
#include "record_test_util.h"

namespace ovik {
namespace {
using test::Chomp;
using test::RunTool;

using records_test::CodeOf;

ByteArray ReadFixture(const std::string& name) { return records_test::ReadPath(records_test::kDir + name); }

// Each byte gives two upper-case digits, high half first: 0xA8 becomes "A8". This matches the case
// openssl prints in.
std::string Hex(const ByteArray& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The native certificate is local and gone on return, so the record must be able to live without
// it.
std::unique_ptr<CCertificate> LoadedRecord() {
  TElX509Certificate c;
  ByteArray der = ReadFixture("rsa.der");
  c.LoadFromBuffer(der);
  auto r = std::make_unique<CCertificate>();
  r->AssignCert(&c);
  return r;
}

TEST(CertificateRecord, ReadsAsOpenSSLShowsThem) {
  auto r = LoadedRecord();
  std::string path = records_test::kDir + "rsa.der";
  std::string fp = Chomp(RunTool("openssl x509 -inform DER -in " + path + " -noout -fingerprint -sha1"));
  std::string hex;
  // openssl prints a label, "=" and byte pairs parted by colons; the record returns plain bytes,
  // so label and colons are removed first.
  for (char ch : fp.substr(fp.find('=') + 1))
    if (ch != ':') hex += ch;
  EXPECT_EQ(Hex(r->GetFingerprint()), hex);
  std::string mod = Chomp(RunTool("openssl x509 -inform DER -in " + path + " -noout -modulus"));
  EXPECT_EQ(Hex(r->GetRSAModulus()), mod.substr(mod.find('=') + 1));
  EXPECT_EQ(Hex(r->GetRSAExponent()), "010001");
  EXPECT_EQ(Hex(r->GetSerialNumber()), "1234567890");
  EXPECT_EQ(r->GetKeyBits(), 2048);
  EXPECT_TRUE(r->GetCA());
  EXPECT_TRUE(r->GetSelfSigned());
  EXPECT_EQ(Hex(r->GetSubjectKeyID()), "A8E8EAB9BA82575D3EF45411BBE5C159100EEE76");
  EXPECT_TRUE(r->GetCAKeyID().empty());
  EXPECT_EQ(r->GetCRLDistributionPoints(), "http://crl.example.test/a.crl|http://crl2.example.test/b.crl");
  EXPECT_EQ(r->GetOCSPLocations(), "http://ocsp.example.test");  // caIssuers not shown
  EXPECT_EQ(r->GetPolicyIDs(), "1.2.3.4|2.5.29.32.0");
  EXPECT_EQ(r->GetSubjectAlternativeName(), "example.test|192.0.2.7|a@example.test|https://example.test/x");
  EXPECT_EQ(r->GetSubject(), "Record Test");
  EXPECT_EQ(r->GetQualifiedStatements(), 0);
  EXPECT_EQ(r->GetOrigin(), 0);
  EXPECT_FALSE(r->GetOCSPNoCheck());
  EXPECT_FALSE(r->GetPrivateKeyExists());
  EXPECT_FALSE(r->GetKeyValid());
  EXPECT_EQ(r->GetBytes(), ReadFixture("rsa.der"));
  // Validity as stored, second precision as openssl prints it.
  std::string nb = Chomp(RunTool("openssl x509 -inform DER -in " + path + " -noout -startdate -dateopt iso_8601"));
  // The tool's date ends in a zone letter; 19 characters keep just "YYYY-MM-DD hh:mm:ss".
  EXPECT_EQ(r->GetValidFrom(), nb.substr(nb.find('=') + 1, 19));
}

TEST(CertificateRecord, ListWrites) {
  auto r = LoadedRecord();
  r->SetCRLDistributionPoints("a||b|");
  EXPECT_EQ(r->GetCRLDistributionPoints(), "a|b");
  // The joined text alone could hide how entries are stored. Two distribution points are expected
  // here, with "b" as the first name of the second, so each piece gets a point of its own.
  auto& cdp = r->GetNativeCertificate()->GetExtensions().CRLDistributionPoints;
  ASSERT_EQ(cdp.GetCount(), 2);
  EXPECT_EQ(cdp.GetDistributionPoint(1)->DistributionPoint->GetName(0)->UniformResourceIdentifier, "b");
  // Separators with nothing between them count as an empty list and remove the existing points.
  r->SetCRLDistributionPoints("||");
  EXPECT_EQ(r->GetCRLDistributionPoints(), "");

  // Rewriting the OCSP locations drops the CA-issuers entry.
  r->SetOCSPLocations("http://o|http://p");
  EXPECT_EQ(r->GetOCSPLocations(), "http://o|http://p");
  EXPECT_EQ(r->GetNativeCertificate()->GetExtensions().AuthorityInformationAccess.GetCount(), 2);
  r->SetOCSPLocations("");
  EXPECT_EQ(r->GetOCSPLocations(), "");

  r->SetPolicyIDs("1.2.3|1.3.6.1.4.1.5");
  EXPECT_EQ(r->GetPolicyIDs(), "1.2.3|1.3.6.1.4.1.5");
  r->SetPolicyIDs("|");
  EXPECT_EQ(r->GetPolicyIDs(), "");
}

TEST(CertificateRecord, BadPolicyLeavesPoliciesUnchanged) {
  auto r = LoadedRecord();
  // Each text fails differently: a bad piece after a good one, a comma that is no separator, and a
  // first arc of 5 where 2 is the highest allowed. The old list stays whole, so nothing may be
  // replaced before every piece has been checked.
  for (const char* bad : {"1.2.3|x", "1.2.3,x", "5.1"}) {
    EXPECT_EQ(CodeOf([&] { r->SetPolicyIDs(bad); }), SB_ERROR_INVALID_PARAMETER) << bad;
    EXPECT_EQ(r->GetPolicyIDs(), "1.2.3.4|2.5.29.32.0") << bad;
  }
}

TEST(CertificateRecord, QualifiedStatements) {
  CCertificate r;
  EXPECT_EQ(r.GetQualifiedStatements(), 0);
  // Level 1 is compliance alone and 2 adds the SSCD statement. 3 is out of range, and its refusal
  // leaves 2 standing.
  r.SetQualifiedStatements(1);
  EXPECT_EQ(r.GetQualifiedStatements(), 1);
  r.SetQualifiedStatements(2);
  EXPECT_EQ(r.GetQualifiedStatements(), 2);
  EXPECT_EQ(CodeOf([&] { r.SetQualifiedStatements(3); }), SB_ERROR_INVALID_VALUE);
  EXPECT_EQ(r.GetQualifiedStatements(), 2);
  // QcSSCD without QcCompliance reads 0.
  auto& q = r.GetNativeCertificate()->GetExtensions().QualifiedStatements;
  q.Compliance = false;
  q.SSCD = true;
  EXPECT_EQ(r.GetQualifiedStatements(), 0);
  // Level 0 also takes the extension's bit out of Included, so the extension is absent and not
  // merely empty.
  r.SetQualifiedStatements(0);
  EXPECT_EQ(r.GetNativeCertificate()->GetExtensions().Included & (1u << xkQualifiedStatements), 0u);
}

TEST(CertificateRecord, NewRecordValidForOneYear) {
  CCertificate r;
  EXPECT_TRUE(r.GetBytes().empty());
  TDateTime from = r.GetNativeCertificate()->GetValidFrom();
  // TDateTime counts in days, so 1.0 / 24 allows one hour between creation and this check.
  EXPECT_LT(std::abs(from - NowUTC()), 1.0 / 24);
  int y1, m1, d1, y2, m2, d2;
  DecodeDate(from, y1, m1, d1);
  DecodeDate(r.GetNativeCertificate()->GetValidTo(), y2, m2, d2);
  // Year and month are compared but not the day: a record made on 29 February ends on the 28th.
  EXPECT_EQ(y2, y1 + 1);
  EXPECT_EQ(m2, m1);
  // Skipping 11 characters drops the date and its blank, leaving the time of day, which must be
  // the same at both ends.
  EXPECT_EQ(r.GetValidFrom().substr(11), r.GetValidTo().substr(11));
}

TEST(CertificateRecord, OneYearLater) {
  // One calendar year, not a fixed number of days: 29 February 2024 has no match in 2025 and falls
  // back to the 28th, while 28 February 2023 stays on the 28th in the leap year 2024. The time is
  // kept down to the millisecond.
  struct Case {
    TDateTime from;
    const char* to;
  } cases[] = {
      {EncodeDateTime(2024, 2, 29, 13, 5, 9, 7), "2025-02-28 13:05:09.007"},
      {EncodeDateTime(2023, 2, 28, 0, 0, 0, 0), "2024-02-28 00:00:00"},
      {EncodeDateTime(2024, 12, 31, 23, 59, 59, 0), "2025-12-31 23:59:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(CDavUtils::DateTimeToString(OneYearLater(c.from)), c.to);
}

TEST(CertificateRecord, CachedKeyTextsSurviveAssignCertNotAssign) {
  auto a = LoadedRecord();
  // These texts are stored beside the certificate and read back through GetECCurve and GetKeyAlg.
  // Assign takes them over to b together with the encoding.
  a->SetCurve("SECP256R1");
  a->SetKeyAlgorithm("ec");
  CCertificate b;
  b.Assign(a.get());
  EXPECT_EQ(b.GetECCurve(), "SECP256R1");
  EXPECT_EQ(b.GetKeyAlg(), "ec");
  EXPECT_EQ(b.GetBytes(), a->GetBytes());
  // AssignCert replaces just the native certificate; the curve text set earlier on this record
  // remains.
  a->AssignCert(b.GetNativeCertificate());
  EXPECT_EQ(a->GetECCurve(), "SECP256R1");
  CCertificateCollection list;
  EXPECT_NE(CodeOf([&] { b.Assign(nullptr); }), -1);
}

// A record that was never signed has no encoded bytes to copy, so Assign has to carry the fields
// themselves, or a later generation from the copy would lose them.
TEST(CertificateRecord, UnsignedCopyKeepsGenerationFields) {
  CCertificate a;
  a.SetSerialNumber(ByteArray{1, 2, 3});
  a.SetCA(true);
  a.SetSubjectKeyID(ByteArray{9, 9});
  a.GetNativeCertificate()->SetHashAlgorithm(0x7FFF - 1);
  CCertificate b;
  b.Assign(&a);
  EXPECT_EQ(b.GetSerialNumber(), (ByteArray{1, 2, 3}));
  EXPECT_TRUE(b.GetCA());
  EXPECT_EQ(b.GetSubjectKeyID(), (ByteArray{9, 9}));
  EXPECT_EQ(b.GetNativeCertificate()->GetHashAlgorithm(), 0x7FFF - 1);
  EXPECT_EQ(b.GetValidTo(), a.GetValidTo());
  // An empty identifier removes the earlier one.
  b.SetSubjectKeyID(ByteArray{});
  EXPECT_TRUE(b.GetSubjectKeyID().empty());
}

TEST(CertificateCollection, FindIndexFirstMatch) {
  auto loaded = LoadedRecord();
  CCertificateCollection list;
  CCertificate empty;
  // Two empty records come first, so a match at 2 shows that records without an encoding are
  // passed over, and that the first of the two equal certificates wins.
  list.Add(&empty);
  list.Add(&empty);
  list.Add(loaded.get());
  list.Add(loaded.get());
  // The casts select the overload. Null finds nothing, even with empty records in the list.
  EXPECT_EQ(list.FindIndex(static_cast<const CCertificate*>(nullptr)), -1);
  EXPECT_EQ(list.FindIndex(static_cast<const TElX509Certificate*>(nullptr)), -1);
  EXPECT_EQ(list.FindIndex(loaded.get()), 2);
  EXPECT_EQ(list.FindIndex(loaded->GetNativeCertificate()), 2);
  EXPECT_EQ(list.GetCertificate(3)->GetBytes(), loaded->GetBytes());
  CCertificateCollection copy;
  copy.Assign(&list);
  EXPECT_EQ(copy.GetCount(), 4);
  EXPECT_EQ(copy.FindIndex(loaded.get()), 2);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

TEST(CertificateRecord, NameAndDateWrites) {
  CCertificate r;
  r.SetSubjectRDN("/CN=Alice/O=Ovik");
  r.SetIssuerRDN("/CN=Issuer");
  EXPECT_EQ(r.GetSubjectRDN(), "/CN=Alice/O=Ovik");
  EXPECT_EQ(r.GetIssuerRDN(), "/CN=Issuer");
  // Friendly names: CN, else E, else N, else the whole name.
  struct Case {
    const char* rdn;
    const char* friendly;
  } names[] = {{"/O=Ovik/E=a@b/CN=Al", "Al"}, {"/O=Ovik/N=Nm/E=a@b", "a@b"}, {"/O=Ovik/N=Nm", "Nm"}, {"/O=Ovik/C=DE", "/O=Ovik/C=DE"}};
  // The order inside the name does not matter: in the first case CN comes last and still wins over
  // E.
  for (const Case& c : names) {
    r.SetSubjectRDN(c.rdn);
    EXPECT_EQ(r.GetSubject(), c.friendly) << c.rdn;
  }
  r.SetValidFrom("2024-02-29 13:05:09");
  EXPECT_EQ(r.GetValidFrom(), "2024-02-29 13:05:09");
  std::string before = r.GetValidTo();
  // The bad date must throw before anything is stored, so the end of validity is unchanged
  // afterwards.
  EXPECT_ANY_THROW(r.SetValidTo("not a date"));
  EXPECT_EQ(r.GetValidTo(), before);
  auto loaded = LoadedRecord();
  EXPECT_EQ(loaded->GetSubjectRDN(), "/CN=Record Test/O=Ovik");
  EXPECT_FALSE(loaded->GetPrivateKeyExtractable());
}

}  // namespace
}  // namespace ovik
