/*
 * Checks how GeneralName values and lists of them are read from DER, searched, compared and
 * written back. A typical case starts as hex, goes through Parse into a tag tree, is loaded from a
 * tag of that tree, is checked field by field, and leaves through Save or SaveToTag as bytes to
 * compare. Reading accepts more forms than writing produces, so the expected output is spelled out
 * separately where the two differ. The last two tests run openssl, and the final one a Python
 * script too, in temporary folders; the others work in memory on their own data.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "asn1/tag_tree.h"
#include "names/general_names.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "../support/run_tool.h"

namespace general_names_test {

using namespace ovik;

namespace {

// x400Address, rfc822Name, [9] (not a GeneralName), directoryName, a bare
// Name, ediPartyName, URI, IPv4, IPv6, registeredID, otherName.
const char* kMixedList =
    "3077A300810B6140622E6578616D706C6589027A7AA410300E310C300A06035504031303646972300E310C300A060355040313"
    "03646972A50B80026173810570617274798609687474703A2F2F752F8704C0000201871020010DB8000000000000000000000001"
    "88032A0304A00B06032A0304A0040C026869";
// The same list as written back: x400Address, [9] and the bare Name dropped,
// the EDI party name in the RFC 5280 form.
const char* kWrittenList =
    "3065810B6140622E6578616D706C65A410300E310C300A06035504031303646972A50FA0040C026173A1070C05706172747986"
    "09687474703A2F2F752F8704C0000201871020010DB800000000000000000000000188032A0304A00B06032A0304A0040C026869";

// The caller must keep the returned tree alive while it uses tags taken from it with First or
// GetField, since those are plain pointers into it. A failed load is recorded but does not stop
// the test, because gtest's ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<TElASN1ConstrainedTag> Parse(const ByteArray& der) {
  auto tree = std::make_unique<TElASN1ConstrainedTag>();
  EXPECT_TRUE(tree->LoadFromBuffer(der));
  return tree;
}

// The loaded root is a container, and the outer SEQUENCE of the data is its field 0. The cast is
// unchecked, so the input has to begin with a constructed tag.
TElASN1ConstrainedTag* First(TElASN1ConstrainedTag& tree) {
  return static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
}

ByteArray Save(const TElGeneralNames& names) {
  TElASN1ConstrainedTag tag;
  names.SaveToTag(&tag);
  return tag.SaveToBytes();
}

TEST(GeneralNames, ReadsEveryKindAndDropsWhatItCannotRead) {
  auto tree = Parse(HexToBinary(kMixedList));
  TElGeneralNames names;
  EXPECT_FALSE(names.LoadFromTag(First(*tree), false));  // [9] and the bare Name are dropped
  ASSERT_EQ(names.GetCount(), 9);
  // Eleven elements go in and two are dropped. The x400Address still takes slot 0 as gnUnknown, so
  // the indexes below count it.
  const TSBGeneralName kinds[] = {gnUnknown, gnRFC822Name, gnDirectoryName, gnEdiPartyName,
                                  gnUniformResourceIdentifier, gnIPAddress, gnIPAddress, gnRegisteredID,
                                  gnOtherName};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(names.GetName(i)->NameType, kinds[i]) << i;
  EXPECT_EQ(names.GetName(1)->RFC822Name, "a@b.example");
  EXPECT_EQ(RDNToString(*names.GetName(2)->DirectoryName), "/CN=dir");
  EXPECT_EQ(names.GetName(3)->EdiPartyName->NameAssigner, "as");
  EXPECT_EQ(names.GetName(3)->EdiPartyName->PartyName, "party");
  EXPECT_EQ(names.GetName(5)->IpAddress, "192.0.2.1");
  EXPECT_EQ(names.GetName(6)->IpAddress, "2001:0db8:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(names.GetName(7)->RegisteredID, HexToBinary("2A0304"));
  EXPECT_EQ(names.GetName(8)->OtherName->OID, HexToBinary("2A0304"));
  EXPECT_EQ(names.GetName(8)->OtherName->Value, HexToBinary("0C026869"));
  // The content shrinks from 0x77 (119) to 0x65 (101) octets: 2 less for the x400Address, 4 for
  // [9], 16 for the bare Name, and 4 more for the explicit tags and strings of the EDI party name.
  EXPECT_EQ(BinaryToHex(Save(names)), kWrittenList);
  // The second argument is the index where the search starts, and that index is included. The
  // addresses sit at 5 and 6, so a start at 6 finds 6, and a start at 7 finds nothing and does not
  // wrap round.
  EXPECT_EQ(names.FindNameByType(gnIPAddress, 6), 6);
  EXPECT_EQ(names.FindNameByType(gnIPAddress, 7), -1);

  // With AllowRDN the bare Name becomes a directory name.
  TElGeneralNames withRdn;
  // Still false, because [9] is dropped in this mode too. The bare Name keeps its place in the
  // order, right after the directoryName at index 2.
  EXPECT_FALSE(withRdn.LoadFromTag(First(*tree), true));
  ASSERT_EQ(withRdn.GetCount(), 10);
  EXPECT_EQ(withRdn.GetName(3)->NameType, gnDirectoryName);
  EXPECT_EQ(RDNToString(*withRdn.GetName(3)->DirectoryName), "/CN=dir");

  // Reading the written list back gives an equal list.
  auto again = Parse(Save(names));
  TElGeneralNames reread;
  EXPECT_TRUE(reread.LoadFromTag(First(*again)));
  EXPECT_EQ(reread.GetCount(), 8);
  TElGeneralNames copy;
  copy.Assign(&names);
  copy.Remove(0);  // the x400Address
  // The EDI party name was read from the primitive form in one list and from the RFC form in the
  // other, yet the two compare equal: the decoded values count, not the encoding.
  EXPECT_TRUE(copy.IsEqual(reread));
  EXPECT_TRUE(reread.IsEqual(copy));
}

TEST(GeneralNames, PermanentIdentifierBecomesOtherNameWhenWritten) {
  ByteArray der = HexToBinary("A01C06082B06010505070803A010300E0C076162636465666706032A0304");
  auto tree = Parse(der);
  TElGeneralName n;
  ASSERT_TRUE(n.LoadFromTag(tree->GetField(0)));
  EXPECT_EQ(n.NameType, gnPermanentIdentifier);
  EXPECT_EQ(n.PermanentIdentifier->IdentifierValue, BytesOf("abcdefg"));
  EXPECT_EQ(n.PermanentIdentifier->Assigner, HexToBinary("2A0304"));
  TElASN1SimpleTag out;
  // Writing changes the name itself: its type turns from gnPermanentIdentifier to gnOtherName. The
  // checks on the identifier therefore have to come before this call.
  ASSERT_TRUE(n.SaveToTag(&out));
  EXPECT_EQ(out.SaveToBytes(), der);
  EXPECT_EQ(n.NameType, gnOtherName);
  // A name holding only an other name reads as empty.
  EXPECT_TRUE(n.IsEmpty());
  TElGeneralName m;
  m.Assign(&n);
  EXPECT_TRUE(m.IsEqual(n));
  // Changing the copy must leave the source alone. If Assign shared the OtherName object, both
  // would change together and still compare equal.
  m.OtherName->Value.push_back(0);
  EXPECT_FALSE(m.IsEqual(n));

  // A value that is no permanent identifier keeps its octets when written.
  ByteArray odd = HexToBinary("A01106082B06010505070803A0050C03616263");
  auto oddTree = Parse(odd);
  TElGeneralName o;
  // The OID alone decides the type. The value here is a UTF8String "abc" where a SEQUENCE is
  // expected, so loading succeeds with an empty identifier.
  ASSERT_TRUE(o.LoadFromTag(oddTree->GetField(0)));
  EXPECT_EQ(o.NameType, gnPermanentIdentifier);
  EXPECT_TRUE(o.PermanentIdentifier->IdentifierValue.empty());
  TElASN1SimpleTag oddOut;
  ASSERT_TRUE(o.SaveToTag(&oddOut));
  EXPECT_EQ(BinaryToHex(oddOut.SaveToBytes()), BinaryToHex(odd));
}

TEST(GeneralNames, WritingSingleNames) {
  TElGeneralNames names;
  names.Add();  // never filled: an empty RFC 822 name
  TElGeneralName* x400 = names.GetName(names.Add());
  x400->NameType = gnUnknown;
  TElGeneralName* ip = names.GetName(names.Add());
  ip->NameType = gnIPAddress;
  ip->IpAddress = "::1";
  TElGeneralName* edi = names.GetName(names.Add());
  edi->NameType = gnEdiPartyName;
  // Of the four names, the gnUnknown one writes nothing. The content is 2 octets for the empty
  // mail name, 18 for the address and 6 for the EDI name, 26 or 0x1A in all. An empty assigner is
  // left out, while an empty party name is still written as 0C00.
  EXPECT_EQ(BinaryToHex(Save(names)), "301A8100871000000000000000000000000000000001A504A1020C00");

  // Octets win over the text, and non-ASCII text is written as UTF-8.
  auto tree = Parse(HexToBinary("3017871020010DB80000000000000000000000FF8103E94061"));
  TElGeneralNames read;
  ASSERT_TRUE(read.LoadFromTag(First(*tree)));
  read.GetName(0)->IpAddress = "127.0.0.1";
  EXPECT_EQ(read.GetName(1)->RFC822Name, "\xC3\xA9@a");
  // The address keeps the octets it was read with, although its text now says 127.0.0.1. The
  // single octet E9 was read as U+00E9 and becomes C3A9, so the mail name grows from 3 to 4 octets
  // and the list from 0x17 to 0x18.
  EXPECT_EQ(BinaryToHex(Save(read)), "3018871020010DB80000000000000000000000FF8104C3A94061");

  EXPECT_TRUE(read.HasEmailAddress("\xC3\xA9@A"));
  TElGeneralName* mail = read.GetName(read.Add());
  mail->RFC822Name = "alice@example.com";
  EXPECT_TRUE(read.HasEmailAddress("Alice@Example.COM"));
  EXPECT_FALSE(read.HasEmailAddress("alice@example.org"));
  EXPECT_EQ(read.FindNameByType(gnDirectoryName, 0), -1);
  try {
    // The list holds two names read and one added, so 3 is the first index out of range.
    // ADD_FAILURE is reached when nothing is thrown; the try block is there so that the message
    // can be checked as well.
    read.Remove(3);
    ADD_FAILURE();
  } catch (const EElCertificateError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds");
  }
  EXPECT_THROW(read.Assign(nullptr), EElCertificateError);
}

TEST(GeneralNames, IPAddressTexts) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"::1", "00000000000000000000000000000001"},
      {"1::", "00010000000000000000000000000000"},
      {"::", "00000000000000000000000000000000"},
      {"2001:db8::ff:1", "20010DB80000000000000000"
                         "00FF0001"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1::2::3", ""},
      {"1:g::", ""},
      {"12345::", ""},
      {"1.2.3", ""},
      {"1..2.3.4", "01020304"},
      {"1.2.3.256", ""},
      {"1.2.3.4.5", ""},
      {"10.0.0.x", ""},
  };
  // An empty hex string means the text is refused. A "::" stands for as many zero groups as are
  // missing from eight: 2001:db8::ff:1 names four groups and gets four more. Without it all eight
  // must be given, so 1:2 fails.
  for (const auto& c : cases) EXPECT_EQ(BinaryToHex(StringToIPAddress(c.text)), c.hex) << c.text;
  // Eight octets are an address with its mask, which gives an empty text.
  EXPECT_EQ(IPAddressToString(HexToBinary("0A000000FF000000")), "");
  EXPECT_EQ(IPAddressToString(HexToBinary("7F000001")), "127.0.0.1");
}

// Constraint values (address and mask) have no text; they compare by octets.
TEST(GeneralNames, IPNamesCompareByOctets) {
  // Fills octets and text together. For the eight-octet values the text is empty, so a comparison
  // by text alone would take ten and lan for equal.
  auto make = [](const char* hex) {
    auto n = std::make_unique<TElGeneralName>();
    n->NameType = gnIPAddress;
    n->IpAddressBytes = HexToBinary(hex);
    n->IpAddress = IPAddressToString(n->IpAddressBytes);
    return n;
  };
  auto ten = make("0A000000FF000000"), lan = make("C0A80000FFFF0000"), ten2 = make("0A000000FF000000");
  EXPECT_FALSE(ten->IsEqual(*lan));
  EXPECT_FALSE(lan->IsEqual(*ten));
  EXPECT_TRUE(ten->IsEqual(*ten2));
  // A text-only address equals the same address read as octets.
  TElGeneralName text;
  text.NameType = gnIPAddress;
  text.IpAddress = "127.0.0.1";
  // This name has no octets, so its text has to be converted before the comparison. The temporary
  // from make lives until the end of the full expression.
  EXPECT_TRUE(text.IsEqual(*make("7F000001")));
  EXPECT_FALSE(text.IsEqual(*make("7F000002")));
}

TEST(GeneralNames, ListComparisons) {
  TElGeneralNames a, b, empty;
  auto add = [](TElGeneralNames& l, const char* dns) {
    TElGeneralName* n = l.GetName(l.Add());
    n->NameType = gnDNSName;
    n->DNSName = dns;
  };
  add(a, "x.example");
  add(a, "y.example");
  add(b, "y.example");
  EXPECT_TRUE(a.Contains(b));
  EXPECT_FALSE(b.Contains(a));
  EXPECT_TRUE(a.Contains(empty));
  // An empty list is contained in any list but has nothing in common with one.
  EXPECT_TRUE(a.HasCommon(b));
  EXPECT_FALSE(a.HasCommon(empty));
  EXPECT_FALSE(a.IsEqual(b));
  add(b, "x.example");
  // The lists now hold the same names in opposite order, so equality does not depend on order.
  EXPECT_TRUE(a.IsEqual(b));
  b.GetName(1)->DNSName = "X.example";  // case-sensitive
  EXPECT_FALSE(a.IsEqual(b));
}

TEST(GeneralNames, EdiPartyNamesInTheRfcFormAndTheOldOne) {
  struct Case {
    const char* Hex;  // one GeneralName
    const char* Assigner;
    const char* Party;
    const char* Written;  // "" when the same as Hex
  } cases[] = {
      // [0] and [1] EXPLICIT DirectoryString: UTF8String, PrintableString, BMPString.
      {"A50FA0040C026173A1070C057061727479", "as", "party", ""},
      {"A509A1070C057061727479", "", "party", ""},
      {"A50AA1080C06C3A97175697A", "", "\xC3\xA9quiz", ""},
      {"A50CA0041302415AA1041E0200E9", "AZ", "\xC3\xA9", "A50CA0040C02415AA1040C02C3A9"},
      // The primitive form older writers used is still read.
      {"A50B8002617381057061727479", "as", "party", "A50FA0040C026173A1070C057061727479"},
      {"A5038101E9", "", "\xC3\xA9", "A506A1040C02C3A9"},
  };
  for (const auto& c : cases) {
    ByteArray der = HexToBinary(c.Hex);
    auto tree = Parse(der);
    TElGeneralName n;
    ASSERT_TRUE(n.LoadFromTag(tree->GetField(0))) << c.Hex;
    EXPECT_EQ(n.NameType, gnEdiPartyName) << c.Hex;
    EXPECT_EQ(n.EdiPartyName->NameAssigner, c.Assigner) << c.Hex;
    EXPECT_EQ(n.EdiPartyName->PartyName, c.Party) << c.Hex;
    TElASN1SimpleTag out;
    ASSERT_TRUE(n.SaveToTag(&out));
    // Strings are written as UTF8String whatever type they were read from: 1302415A comes back as
    // 0C02415A, and the BMPString 1E0200E9 as 0C02C3A9.
    EXPECT_EQ(BinaryToHex(out.SaveToBytes()), *c.Written ? c.Written : c.Hex) << c.Hex;
  }
}

// openssl builds the RFC 5280 form from its own description of the types,
// and reads what we write as an EDI party name.
TEST(GeneralNames, EdiPartyNameAgreesWithOpenSSL) {
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char dir[] = "/tmp/ovik-gn-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  FILE* f = fopen((d + "/edi.cnf").c_str(), "w");
  ASSERT_TRUE(f);
  // The suffix C selects the context-specific class, so 5C on a SEQUENCE gives the octet A5, and
  // 0C and 1C give A0 and A1.
  fputs("asn1=SEQUENCE:gns\n[gns]\nedi=IMPLICIT:5C,SEQUENCE:edi\n[edi]\n"
        "a=EXPLICIT:0C,UTF8:assigner\np=EXPLICIT:1C,UTF8:party\n",
        f);
  fclose(f);
  int status = 0;
  ovik::test::RunTool("openssl asn1parse -genconf " + d + "/edi.cnf -noout -out " + d + "/edi.der", &status);
  ASSERT_EQ(status, 0);
  std::string theirs = BinaryToHexLower(ReadFileBytes(d + "/edi.der"));

  TElGeneralNames names;
  TElGeneralName* n = names.GetName(names.Add());
  n->NameType = gnEdiPartyName;
  n->EdiPartyName->NameAssigner = "assigner";
  n->EdiPartyName->PartyName = "party";
  std::string ours = BinaryToHexLower(Save(names));
  EXPECT_EQ(ours, theirs);

  // The DER: prefix makes openssl take our hex as the raw extension value, so the certificate
  // carries exactly the octets written above. The second command then has to recognise them.
  std::string san = ovik::test::RunTool(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
          "/k.pem -subj /CN=edi -days 1 -addext subjectAltName=DER:" + ours + " -out " + d +
          "/c.pem 2>/dev/null && openssl x509 -in " + d + "/c.pem -noout -ext subjectAltName",
      &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(san.find("EdiPartyName"), std::string::npos) << san;
  ovik::test::RunTool("rm -rf '" + d + "'");
}

// Subject alternative names of a certificate made by openssl, read as
// python3-cryptography reads them and written back byte for byte.
TEST(GeneralNames, OpenSSLCertificateMatchesPythonCryptography) {
  char dir[] = "/tmp/ovik-gn-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir, cert = d + "/san.der";
  int status = 0;
  // The single quotes keep the shell from ending the command at the semicolon inside otherName.
  ovik::test::RunTool(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
          "/k.pem -subj /CN=san -days 1 -outform DER -out " + cert +
          " -addext 'subjectAltName=IP:127.0.0.1,IP:2001:db8::1,DNS:a.example,email:x@y.example,"
          "URI:http://h:8080/p,RID:1.2.3.4,otherName:1.2.3.5;UTF8:hello' 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  std::string oracle = ovik::test::RunTool("/usr/bin/python3 " OVIK_TEST_DATA_DIR
                                           "/names/san_oracle.py " + cert, &status);
  ASSERT_EQ(status, 0) << oracle;
  // The script's first line is the extension value in hex, and the rest describes the names.
  size_t nl = oracle.find('\n');
  std::string sanHex = oracle.substr(0, nl), lines = oracle.substr(nl + 1);
  EXPECT_NE(lines.find("othername:1.2.3.5;0C0568656C6C6F"), std::string::npos) << lines;

  auto tree = Parse(HexToBinary(sanHex));
  TElGeneralNames names;
  ASSERT_TRUE(names.LoadFromTag(First(*tree)));
  // Save's hex is in upper case here, so the script has to print its hex in upper case too.
  EXPECT_EQ(BinaryToHex(Save(names)), sanHex);

  // The probe program is optional: without an executable at that path this comparison is skipped.
  // When it runs, its output must equal the script's description exactly.
  if (access(OVIK_PROBE_PATH, X_OK) == 0) {
    EXPECT_EQ(ovik::test::RunTool(std::string(OVIK_PROBE_PATH) + " gn " + cert), lines);
  }
  ovik::test::RunTool("rm -rf '" + d + "'");
}

}  // namespace
}  // namespace general_names_test
