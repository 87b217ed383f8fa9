// CRLs: loading the fixtures made by python3-cryptography, lookups in the
// raw and parsed classes, malformed lists, the extension kinds, and the
// probe's listing against `openssl crl -text`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "x509_test_support.h"

namespace {

using namespace ovik;
using x509_test::ReadFile;

std::string Fixture(const std::string& name) { return x509_test::DataPath("crl/" + name); }

std::unique_ptr<TElX509Certificate> LoadCert(const std::string& name) {
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromBuffer(ReadFile(Fixture(name)));
  return cert;
}

ByteArray Tlv(uint8_t Tag, const ByteArray& Content) {
  ByteArray out{Tag};
  if (Content.size() < 0x80) {
    out.push_back(uint8_t(Content.size()));
  } else if (Content.size() < 0x100) {
    out.push_back(0x81);
    out.push_back(uint8_t(Content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(uint8_t(Content.size() >> 8));
    out.push_back(uint8_t(Content.size()));
  }
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

ByteArray Cat(std::initializer_list<ByteArray> Parts) {
  ByteArray out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CRL, LoadsHeaderEntriesAndExtensions) {
  TElCertificateRevocationList crl;
  ByteArray der = ReadFile(Fixture("int.crl"));
  ASSERT_EQ(crl.LoadFromBuffer(der), 0);
  EXPECT_EQ(crl.GetVersion(), 2);
  EXPECT_EQ(crl.GetIssuer().GetStringByOID(StrToOID("2.5.4.3")), "Ovik Test Intermediate");
  EXPECT_EQ(DateTimeToUnix(crl.GetThisUpdate()), 1704067200);
  EXPECT_EQ(DateTimeToUnix(crl.GetNextUpdate()), 1704067200 + 30 * 86400);
  EXPECT_EQ(crl.GetCRLBinary(), der);
  ASSERT_EQ(crl.GetCount(), 3);
  EXPECT_EQ(crl.GetItem(1)->GetSerialNumber(), (ByteArray{0x00, 0x81}));
  EXPECT_EQ(crl.GetItem(1)->GetExtensions().GetReasonCode().Reason, rfKeyCompromise);
  EXPECT_EQ(crl.GetItem(2)->GetExtensions().GetReasonCode().Reason, rfCACompromise);
  EXPECT_EQ(crl.GetItem(0)->GetExtensions().GetPresent(), crlInvalidityDate);
  EXPECT_EQ(DateTimeToUnix(crl.GetItem(0)->GetExtensions().GetInvalidityDate().InvalidityDate),
            1704067200 - 86400);

  // A 20-octet CRL number is kept whole and written back unchanged.
  const TElCRLNumberCRLExtension& number = crl.GetExtensions().GetCRLNumber();
  ASSERT_TRUE(crl.GetExtensions().GetPresent() & crlCRLNumber);
  ByteArray expected = HexToBinary("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFCFC7");
  EXPECT_EQ(number.Number, expected);
  EXPECT_EQ(number.GetValue(), Cat({{0x02, 20}, expected}));
  EXPECT_THROW(number.GetNumberAsInteger(), EElCRLError);

  TElCertificateRevocationList pem;
  ByteArray text = ReadFile(Fixture("int.crl.pem"));
  EXPECT_EQ(pem.LoadFromBufferPEM(text.data(), int32_t(text.size()), ""), 0);
  EXPECT_TRUE(pem.SameBinary(&crl));
  EXPECT_EQ(TElCertificateRevocationList::DetectCRLFileFormat(der.data(), int32_t(der.size())), 1);
  EXPECT_EQ(TElCertificateRevocationList::DetectCRLFileFormat(text.data(), int32_t(text.size())), 2);
}

TEST(CRL, NumberAsIntegerFailsOnlyWhenTooWide) {
  struct Case {
    const char* Hex;
    int64_t Value;  // INT64_MIN: does not fit
  } cases[] = {{"", 0},
               {"05", 5},
               {"00FFFFFF", 16777215},
               {"7FFFFFFF", 2147483647},
               {"80000000", INT32_MIN},
               {"0080000000", INT64_MIN},
               {"010000000000", INT64_MIN},
               {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFCFC7", INT64_MIN}};
  for (const auto& c : cases) {
    TElCRLNumberCRLExtension n;
    n.Number = HexToBinary(c.Hex);
    if (c.Value == INT64_MIN)
      EXPECT_THROW(n.GetNumberAsInteger(), EElCRLError) << c.Hex;
    else
      EXPECT_EQ(n.GetNumberAsInteger(), c.Value) << c.Hex;
  }
}

// The parsed class checks the issuer, then the serial; the raw class rereads
// its entries and does the same.
TEST(CRL, LookupMatchesIssuerAndSerial) {
  auto leaf = LoadCert("leaf.der");
  auto other = LoadCert("other.der");
  auto stranger = LoadCert("stranger.der");  // serial of the leaf, another issuer
  ByteArray der = ReadFile(Fixture("int.crl"));
  TElCertificateRevocationList parsed;
  TElRawCRL raw;
  ASSERT_EQ(parsed.LoadFromBuffer(der), 0);
  ASSERT_EQ(raw.LoadFromBuffer(der), 0);
  EXPECT_EQ(parsed.IndexOf(*leaf), 1);
  EXPECT_EQ(parsed.IndexOf(*other), -1);
  EXPECT_EQ(parsed.IndexOf(*stranger), -1);
  for (TElAbstractCRL* crl : {static_cast<TElAbstractCRL*>(&parsed), static_cast<TElAbstractCRL*>(&raw)}) {
    EXPECT_TRUE(crl->IsCertificateRevoked(*leaf));
    EXPECT_FALSE(crl->IsCertificateRevoked(*other));
    EXPECT_FALSE(crl->IsCertificateRevoked(*stranger));
    auto item = crl->GetRevocationItem(*leaf);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetSerialNumber(), (ByteArray{0x00, 0x81}));
    EXPECT_EQ(item->GetExtensions().GetReasonCode().Reason, rfKeyCompromise);
  }
}

// CRLs built element by element around the fixture's algorithm and issuer.
class MalformedCRL : public testing::Test {
protected:
  void SetUp() override {
    ByteArray der = ReadFile(Fixture("int.crl"));
    keyfile::DERElement list, tbs, e;
    ASSERT_TRUE(keyfile::DERReadSingle(der, 0x30, list));
    keyfile::DERReader r(list.Content);
    ASSERT_TRUE(r.Expect(0x30, tbs));
    keyfile::DERReader t(tbs.Content);
    ASSERT_TRUE(t.Expect(0x02, e));
    ASSERT_TRUE(t.Expect(0x30, e));
    Alg = ToByteArray(e.Encoding);
    ASSERT_TRUE(t.Expect(0x30, e));
    Issuer = ToByteArray(e.Encoding);
  }
  ByteArray Build(const ByteArray& TbsTail, const ByteArray& Version = {0x02, 0x01, 0x01},
                  const ByteArray& Trailer = {}) {
    ByteArray tbs = Tlv(0x30, Cat({Version, Alg, Issuer, Time("240101000000Z"), TbsTail}));
    return Cat({Tlv(0x30, Cat({tbs, OuterAlg.empty() ? Alg : OuterAlg, Tlv(0x03, {0x00, 0x01, 0x02})})), Trailer});
  }
  static ByteArray Time(const std::string& t) { return Tlv(0x17, ByteArray(t.begin(), t.end())); }
  static ByteArray Entry(const ByteArray& Serial, const ByteArray& Rest) {
    return Tlv(0x30, Cat({Tlv(0x02, Serial), Rest}));
  }
  ByteArray Alg, Issuer, OuterAlg;
};

TEST_F(MalformedCRL, StructureErrorsFailTheLoad) {
  const ByteArray next = Time("240201000000Z");
  const ByteArray good = Tlv(0x30, Entry({0x05}, Time("240101000000Z")));
  const ByteArray number = Tlv(0xA0, Tlv(0x30, Tlv(0x30, Cat({{0x06, 0x03, 0x55, 0x1D, 0x14}, Tlv(0x04, {0x02, 0x01, 0x07})}))));
  struct Case {
    const char* What;
    ByteArray Der;
    int32_t Code;
  } cases[] = {
      {"baseline", Build(Cat({next, good, number})), 0},
      {"no nextUpdate", Build(Cat({good})), 0},
      {"version 1 with entries", Build(good, {}), 0},
      {"INTEGER where nextUpdate stands", Build(Cat({{0x02, 0x01, 0x05}, good})), 8705},
      {"entry without a date", Build(Cat({next, Tlv(0x30, Entry({0x05}, {}))})), 8705},
      {"entry with a non-minimal serial", Build(Cat({next, Tlv(0x30, Entry({0x00, 0x05}, Time("240101000000Z")))})), 8705},
      {"entry with a fourth element", Build(Cat({next, Tlv(0x30, Entry({0x05}, Cat({Time("240101000000Z"), Tlv(0x30, {}), {0x05, 0x00}})))})), 8705},
      {"a second entry list", Build(Cat({next, good, good})), 8705},
      {"version 3", Build(good, {0x02, 0x01, 0x03}), 8705},
      {"two-octet version", Build(good, {0x02, 0x02, 0x00, 0x01}), 8705},
      {"CRL extensions in version 1", Build(Cat({next, good, number}), {}), 8709},
      {"octet after the list", Build(good, {0x02, 0x01, 0x01}, {0x00}), 8705},
  };
  for (const auto& c : cases) {
    TElCertificateRevocationList crl;
    EXPECT_EQ(crl.LoadFromBuffer(c.Der), c.Code) << c.What;
    if (c.Code) {
      EXPECT_EQ(crl.GetCRLSize(), 0) << c.What;
    } else {
      EXPECT_EQ(crl.GetCount(), 1) << c.What;
    }
  }
  TElCertificateRevocationList v1;
  ASSERT_EQ(v1.LoadFromBuffer(Build(good, {})), 0);
  EXPECT_EQ(v1.GetVersion(), 0);
  EXPECT_EQ(v1.GetNextUpdate(), 0);
  TElCertificateRevocationList numbered;
  ASSERT_EQ(numbered.LoadFromBuffer(Build(Cat({next, good, number}))), 0);
  EXPECT_EQ(numbered.GetExtensions().GetCRLNumber().GetNumberAsInteger(), 7);

  OuterAlg = Tlv(0x30, {0x06, 0x03, 0x2B, 0x65, 0x70});
  TElCertificateRevocationList swapped;
  EXPECT_EQ(swapped.LoadFromBuffer(Build(good)), 8708);
}

TEST(CRLExtensions, ReasonCodes) {
  struct Case {
    uint8_t Code;
    TSBCRLReasonFlag Reason;
    bool Remove;
    uint8_t Written;
  } cases[] = {{0, rfUnspecified, false, 0}, {1, rfKeyCompromise, false, 1}, {7, rfObsolete1, false, 0},
               {8, rfRemoveFromCRL, true, 8}, {10, rfAACompromise, false, 10}, {11, rfUnspecified, false, 0}};
  for (const auto& c : cases) {
    TElReasonCodeCRLExtension r;
    r.SetValue(ByteArray{0x0A, 0x01, c.Code});
    EXPECT_EQ(r.Reason, c.Reason) << int(c.Code);
    EXPECT_EQ(r.RemoveFromCRL, c.Remove) << int(c.Code);
    EXPECT_EQ(r.GetValue(), (ByteArray{0x0A, 0x01, c.Written})) << int(c.Code);
  }
}

TEST(CRLExtensions, IssuingDistributionPointScope) {
  TElIssuingDistributionPointCRLExtension idp;
  ByteArray value = {0x30, 0x08, 0x83, 0x03, 0x00, 0x40, 0x80, 0x85, 0x01, 0xFF};
  idp.SetValue(value);
  // Written in DER: the trailing zero bits of the named bit list removed.
  value[4] = 0x07;
  EXPECT_TRUE(idp.ReasonsIncluded);
  EXPECT_EQ(idp.OnlySomeReasons, TSBCRLReasonFlags((1u << rfKeyCompromise) | (1u << rfAACompromise)));
  EXPECT_TRUE(idp.OnlyContainsAttributeCerts);
  EXPECT_FALSE(idp.OnlyContainsUserCerts);
  EXPECT_EQ(idp.GetValue(), value);

  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(ReadFile(Fixture("int_attr_only.crl"))), 0);
  ASSERT_TRUE(crl.GetExtensions().GetPresent() & crlIssuingDistributionPoint);
  EXPECT_TRUE(crl.GetExtensions().GetIssuingDistributionPoint().OnlyContainsAttributeCerts);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// `openssl crl -text` entries as "SERIAL REASON" lines, "-" for no reason.
std::vector<std::string> OpenSSLEntries(const std::string& path) {
  std::vector<std::string> out;
  std::vector<std::string> lines = Lines(x509_test::RunTool("openssl crl -inform DER -noout -text -in " + path));
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t at = lines[i].find("Serial Number: ");
    if (at == std::string::npos) continue;
    std::string serial = lines[i].substr(at + 15), reason = "-";
    for (size_t j = i + 1; j < lines.size() && lines[j].find("Serial Number: ") == std::string::npos; ++j)
      if (lines[j].find("CRL Reason Code") != std::string::npos && j + 1 < lines.size()) {
        reason = lines[j + 1].substr(lines[j + 1].find_first_not_of(' '));
        break;
      }
    out.push_back(serial + " " + reason);
  }
  return out;
}

TEST(CRLProbe, ListsWhatOpenSSLLists) {
  std::string dir = x509_test::TempPath("crl");
  std::string mk = "mkdir -p " + dir + " && /usr/bin/python3 " + Fixture("make_crl.py") + " " + dir + " --big 3000";
  int status = 0;
  x509_test::RunTool(mk, &status);
  ASSERT_EQ(status, 0);
  std::string big = dir + "/big.der";
  std::vector<std::string> probe = Lines(x509_test::RunTool(std::string(OVIK_PROBE_PATH) + " crl " + big));
  ASSERT_GE(probe.size(), 5u);
  EXPECT_EQ(probe[3], "crlNumber=010000003039");
  EXPECT_EQ(probe[4], "entries=3000");
  std::vector<std::string> expected = OpenSSLEntries(big);
  ASSERT_EQ(expected.size(), 3000u);
  EXPECT_EQ(std::vector<std::string>(probe.begin() + 5, probe.end()), expected);

  std::string d = Fixture("");
  EXPECT_EQ(x509_test::RunTool(std::string(OVIK_PROBE_PATH) + " crl check " + d + "int.crl " + d + "leaf.der"),
            "revoked Key Compromise\n");
  EXPECT_EQ(x509_test::RunTool(std::string(OVIK_PROBE_PATH) + " crl check " + d + "int.crl " + d + "stranger.der"),
            "not revoked\n");
  x509_test::RunTool("rm -rf " + dir);
}

}  // namespace
