// LDAP framing and search-filter encoding, against hand-checked DER.
#include "online/retrieval/ldap_core.h"

#include <gtest/gtest.h>

#include "rtl/text.h"

namespace {

using namespace ovik;

// Checks how search filters become DER, and how the size and operation of an LDAP message are read
// from its first octets. FilterHex parses a text into a fresh container and returns the
// container's encoding as upper-case hex, which is compared with fixed strings. The framing
// functions get raw octets directly. Refusals are checked by exception type, and for message sizes
// by code too.
std::string FilterHex(const std::string& Text) {
  TElASN1ConstrainedTag container;
  // ParseFilter adds its result inside the container it is given. The tag 0xA0, a filter's "and",
  // is therefore the first octet of each expected string.
  container.SetTagId(0xA0);
  ParseFilter(container, Text);
  int64_t size = 0;
  // With a null buffer and size 0 this call only reports the size needed. The second call writes
  // the octets and may correct the size, hence the resize after it.
  container.SaveToBuffer(nullptr, size);
  ByteArray der(size_t(size), 0);
  EXPECT_TRUE(container.SaveToBuffer(der.data(), size));
  der.resize(size_t(size));
  return UpperCase(BinaryToHex(der));
}

TEST(LDAPFilter, Encodings) {
  // Traced for (cn=ab*cd): 0402636E is "cn", 80026162 the initial part "ab" and 82026364 the final
  // part "cd". The two parts make 3008, with "cn" they fill 14 octets (A40E), and the container
  // holds 16 (A010). A middle part has tag 81. Doubled asterisks add no empty middle part, so a**b
  // has only 80 and 82.
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {"(objectclass=*)", "A00D870B6F626A656374636C617373"},
      {"(cn=x)", "A009A3070402636E040178"},
      {"(age>=5)", "A00AA50804036167650401" "35"},
      {"(age<=5)", "A00AA60804036167650401" "35"},
      {"(cn~=x)", "A009A8070402636E040178"},
      // Escapes name octets: ")" inside a value, a backslash, a literal "*".
      {"(cn=a\\29b)", "A00BA3090402636E0403612962"},
      {"(cn=a\\5cb)", "A00BA3090402636E0403615C62"},
      {"(cn=a\\2a)", "A00AA3080402636E0402612A"},
      {"(cn=ab*cd)", "A010A40E0402636E30088002616282026364"},
      {"(cn=*ab*)", "A00CA40A0402636E300481026162"},
      {"(cn=a**b)", "A00EA40C0402636E3006800161820162"},
      {"(&(a=1)(|(b=2)(!(c=3))))",
       "A01EA01CA306040161040131A112A306040162040132A208A306040163040133"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilterHex(c.text), c.hex) << c.text;
  }
}

TEST(LDAPFilter, Refusals) {
  // Covers empty names and values, missing or doubled parentheses, text after the closing one, and
  // escapes without two hex digits. (cn=**) is refused as well, although a doubled asterisk
  // between two texts is accepted.
  for (const char* text : {"(cn=)", "(=x)", "((cn=x))", "()", "(cn=x", "cn=x", "(cn=x) (sn=y)", "(cn=a\\2)",
                           "(cn=a\\zz)", "(#x=1)", "(&cn=x)", "(cn=**)"}) {
    // A new container for each text, so what one refused parse may leave behind cannot affect the
    // next.
    TElASN1ConstrainedTag container;
    EXPECT_THROW(ParseFilter(container, text), EElLDAPSFilterError) << text;
  }
  TElASN1ConstrainedTag container;
  try {
    // An extensible match raises the same exception type as a malformed filter, so only the
    // message tells the two apart.
    ParseFilter(container, "(cn:dn:=x)");
    ADD_FAILURE();
  } catch (const EElLDAPSFilterError& e) {
    EXPECT_STREQ(e.what(), "Not implemented");
  }
  // Deep nesting ends in a refusal, not a crash.
  std::string deep;
  // The parentheses balance and the innermost item is valid, so the depth of 100000 is the only
  // ground for refusal. Parsing that recursed without a limit would exhaust the stack here.
  for (int i = 0; i < 100000; ++i) deep += "(!";
  deep += "(a=1)";
  for (int i = 0; i < 100000; ++i) deep += ")";
  EXPECT_THROW(ParseFilter(container, deep), EElLDAPSFilterError);
}

TEST(LDAPFraming, SizesAndCap) {
  // The length octet 0x0C announces 12 octets, and with the 2 header octets the message has 14.
  // The size comes from the header alone, as only 6 octets are present. The operation tag 0x61 is
  // found by stepping over the message ID, 02 01 01.
  const uint8_t shortForm[] = {0x30, 0x0C, 0x02, 0x01, 0x01, 0x61};
  EXPECT_EQ(GetLengthOctetCount(shortForm, 6), 1);
  EXPECT_EQ(GetMessageSize(shortForm, 6), 14);
  EXPECT_EQ(GetProtocolOpTag(shortForm, 6), 0x61);
  // 0x81 says that one length octet follows. 0xC8 is 200, plus 3 header octets makes 203.
  const uint8_t long1[] = {0x30, 0x81, 0xC8};
  EXPECT_EQ(GetMessageSize(long1, 3), 203);
  const uint8_t at16MiB[] = {0x30, 0x83, 0xFF, 0xFF, 0xFB};  // 16 MiB less the 5 header octets
  // The limit counts the whole message, header included: 0xFFFFFB is 16777211, and 5 more gives
  // exactly 16777216, which is still accepted.
  EXPECT_EQ(GetMessageSize(at16MiB, 5), 16 * 1024 * 1024);
  // The first four rows are an indefinite length, a length in five octets, a tag other than
  // SEQUENCE, and a length field cut after its first octet. The last announces 16777212 octets, so
  // with its header it is one too many.
  const struct {
    std::vector<uint8_t> bytes;
  } refused[] = {
      {{0x30, 0x80}},
      {{0x30, 0x85, 0, 0, 0, 0}},
      {{0x31, 0x05}},
      {{0x30, 0x82, 0x01}},
      {{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xF0}},  // about 4 GiB announced
      {{0x30, 0x83, 0xFF, 0xFF, 0xFC}},        // one octet over 16 MiB
  };
  for (const auto& r : refused) {
    try {
      GetMessageSize(r.bytes.data(), int32_t(r.bytes.size()));
      ADD_FAILURE() << BinaryToHex(r.bytes);
    } catch (const EElLDAPSClientError& e) {
      EXPECT_EQ(e.ErrorCode(), 82) << BinaryToHex(r.bytes);
    }
  }
  // The data ends after the message ID's length octet, so the operation tag is out of reach and
  // must be refused, not read past the end.
  const uint8_t cut[] = {0x30, 0x0C, 0x02, 0x01};
  EXPECT_THROW(GetProtocolOpTag(cut, 4), EElLDAPSClientError);
}

}  // namespace
