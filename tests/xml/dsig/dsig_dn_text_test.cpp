// Distinguished names as XML-DSig name text.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/pem.h"
#include "pki/x509/certificate.h"
#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/dsig/xml_descriptor_map.h"

namespace ovik {
namespace {

// Builds names with Add, turns them into text with DNToText or a map's RDNToText, and reads text
// back through Parse. Parse flattens the result with Entries into plain OID, value and tag
// triples, so the checks need no name object. The stored order runs from country to common name
// while the text runs the other way, so index 0 of a parsed name is the last component of its
// text. Two tests set up a TElXMLDescriptorMap of their own to change the order.
ByteArray B(const std::string& s) { return ByteArray(s.begin(), s.end()); }

struct Entry {
  std::string oid;
  std::string value;
  uint8_t tag;
};

std::vector<Entry> Entries(const TElRelativeDistinguishedName& rdn) {
  std::vector<Entry> out;
  for (int32_t i = 0; i < rdn.GetCount(); ++i) {
    ByteArray v = rdn.GetValue(i);
    out.push_back({OIDToStr(rdn.GetOID(i)), std::string(v.begin(), v.end()), rdn.GetTag(i)});
  }
  return out;
}

// Text that cannot be read shows only in the entries that come back: none for a bad single
// component, fewer for a bad one among good ones.
std::vector<Entry> Parse(const std::string& text) {
  TElRelativeDistinguishedName rdn;
  TextToDN(rdn, text);
  return Entries(rdn);
}

TEST(DsigDNText, SharedMapWritesMostSpecificFirstAndReadsBack) {
  TElRelativeDistinguishedName rdn;
  rdn.Add(StrToOID("2.5.4.6"), B("SK"), 19);
  rdn.Add(StrToOID("2.5.4.10"), B("Org"), 12);
  rdn.Add(StrToOID("2.5.4.3"), B("Name"), 12);
  EXPECT_EQ(DNToText(rdn), "CN=Name, O=Org, C=SK");
  auto e = Parse("CN=Name, O=Org, C=SK");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].oid, "2.5.4.6");
  EXPECT_EQ(e[0].value, "SK");
  EXPECT_EQ(e[2].oid, "2.5.4.3");
  // The text carries no string type, so the country added with tag 19 (PrintableString) returns as
  // 12 (UTF8String).
  for (auto& x : e) EXPECT_EQ(x.tag, 12);
}

TEST(DsigDNText, EscapesRoundTrip) {
  for (std::string v : {std::string(" a,b "), std::string("#x"), std::string("a+b=c;\"<>\\"), std::string("\x01z")}) {
    TElRelativeDistinguishedName rdn;
    rdn.Add(StrToOID("2.5.4.3"), B(v), 12);
    std::string text = DNToText(rdn);
    auto e = Parse(text);
    ASSERT_EQ(e.size(), 1u) << text;
    EXPECT_EQ(e[0].value, v) << text;
  }
  TElRelativeDistinguishedName rdn;
  rdn.Add(StrToOID("2.5.4.3"), B(" a,b "), 12);
  // A space at either end becomes the hex pair \20, since a reader may trim bare blanks; the inner
  // comma needs just a backslash.
  EXPECT_EQ(DNToText(rdn), "CN=\\20a\\,b\\20");
  TElRelativeDistinguishedName hash;
  hash.Add(StrToOID("2.5.4.3"), B("#x"), 12);
  EXPECT_EQ(DNToText(hash), "CN=\\#x");
}

TEST(DsigDNText, UnknownTypeWrittenAsDottedOIDAndHexDER) {
  TElRelativeDistinguishedName rdn;
  rdn.Add(StrToOID("2.5.4.5"), B("12"), 19);
  // The hex is the whole DER value: tag 13 (19), length 02, then 31 32 for "12". That is why the
  // tag survives here and not in plain text.
  EXPECT_EQ(DNToText(rdn), "2.5.4.5=#13023132");
  auto e = Parse("2.5.4.5=#13023132");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].oid, "2.5.4.5");
  EXPECT_EQ(e[0].value, "12");
  EXPECT_EQ(e[0].tag, 19);
}

TEST(DsigDNText, ReadingTable) {
  struct Case {
    std::string text, oid, value;
  } cases[] = {
      {"EmailAddress=a@b", "1.2.840.113549.1.9.1", "a@b"},
      {"email=a@b", "1.2.840.113549.1.9.1", "a@b"},
      {"e=a@b", "1.2.840.113549.1.9.1", "a@b"},
      {"OID.2.5.4.3=x", "2.5.4.3", "x"},
      {"2.5.4.3=x", "2.5.4.3", "x"},
      {"CN=\\41\\42", "2.5.4.3", "AB"},
      {"CN=a\\", "2.5.4.3", "a\\"},
      {"CN=\"a, b\"", "2.5.4.3", "a, b"},
      // Escaped UTF-8 bytes form one character.
      {"CN=\\C5\\A0imon", "2.5.4.3", "\xC5\xA0imon"},
      // Bytes that are not UTF-8 stay one character each.
      {"CN=\\E9t\\E9", "2.5.4.3", "\xC3\xA9t\xC3\xA9"},
      // "#" with a value that is not hexadecimal DER is text.
      {"CN=#zz", "2.5.4.3", "#zz"},
      {"CN=#3003020101", "2.5.4.3", "#3003020101"},
  };
  // The last row is well-formed DER, a SEQUENCE (30 03) around the integer 02 01 01, yet it is
  // expected to stay text with its "#".
  for (const auto& c : cases) {
    auto e = Parse(c.text);
    ASSERT_EQ(e.size(), 1u) << c.text;
    EXPECT_EQ(e[0].oid, c.oid) << c.text;
    EXPECT_EQ(e[0].value, c.value) << c.text;
  }
  // In turn: an unknown name, no equals sign, an empty type, a blank value, and a type that is no
  // OID.
  for (std::string bad : {"Foo=x", "CN", "=x", "CN= ", "9x=1"}) EXPECT_TRUE(Parse(bad).empty()) << bad;
  EXPECT_EQ(Parse("CN=a, stray, O=b").size(), 2u);
}

TEST(DsigDNText, OrderedStandardMap) {
  TElXMLDescriptorMap map;
  map.SetStandard(1);
  TElRelativeDistinguishedName rdn;
  for (auto [oid, v] : std::vector<std::pair<std::string, std::string>>{
           {"2.5.4.6", "C"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"2.5.4.3", "CN"},
           {"1.2.840.113549.1.9.1", "E"}, {"2.5.4.7", "L"}, {"2.5.4.5", "5"}, {"2.5.4.8", "ST"}})
    rdn.Add(StrToOID(oid), B(v), 12);
  EXPECT_EQ(map.RDNToText(rdn), "E=E, CN=CN, OU=OU, O=O, L=L, S=ST, C=C, 2.5.4.5=#0C0135");
}

TEST(DsigDNText, SetOrderKeepsOneEntryPerType) {
  TElXMLDescriptorMap map;
  ByteArray cn = StrToOID("2.5.4.3"), o = StrToOID("2.5.4.10");
  map.SetOrder(2, cn);
  EXPECT_EQ(map.IndexOfOrder(cn), 2);
  map.SetOrder(0, o);
  map.SetOrder(0, cn);
  // Placing cn at 0 drops its old entry and moves o from 0 to 1.
  EXPECT_EQ(map.IndexOfOrder(cn), 0);
  EXPECT_EQ(map.IndexOfOrder(o), 1);
  EXPECT_EQ(map.GetStandard(), 2);
}

// openssl's RFC 2253 text of certificates named with C, ST, L, O, OU and CN
// (a comma and a non-ASCII letter among the values).
TEST(DsigDNText, MatchesOpenSSLSubjectText) {
  for (std::string kind : {"rsa", "dsa"}) {
    ByteArray pem = test::ReadDsigFile("keyinfo/" + kind + "_cert.pem");
    SecureBytes der;
    std::string header;
    ASSERT_EQ(PEMDecodeBytes(pem, "", der, header), 0);
    TElX509Certificate cert;
    cert.LoadFromBuffer(ByteArray(der.begin(), der.end()));
    ByteArray expected = test::ReadDsigFile("keyinfo/" + kind + "_subject.txt");
    // Newlines at the end of the file are cut because DNToText writes none.
    std::string text(expected.begin(), expected.end());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(DNToText(cert.GetSubjectRDN()), text) << kind;
    auto back = Parse(text);
    const auto& subject = cert.GetSubjectRDN();
    // The counts must agree first, as the loop indexes both names with the same i.
    ASSERT_EQ(int32_t(back.size()), subject.GetCount());
    for (int32_t i = 0; i < subject.GetCount(); ++i) {
      EXPECT_EQ(back[size_t(i)].oid, OIDToStr(subject.GetOID(i)));
      ByteArray v = subject.GetValue(i);
      EXPECT_EQ(back[size_t(i)].value, std::string(v.begin(), v.end()));
    }
  }
}

}  // namespace
}  // namespace ovik
