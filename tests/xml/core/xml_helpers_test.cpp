// XML helper routines and value texts: identifier lookups, same-document
// references, canonicalisation URIs, dates, big integers and URIs.
#include <gtest/gtest.h>

#include <vector>

#include "rtl/bytes.h"
#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/core/xml_texts.h"
#include "xml_test_util.h"

namespace ovik {
namespace {

using xmltest::Load;

// Signature wrapping: a second element with the signed identifier must not
// let a lookup pick either of them.
TEST(XmlHelpers, DuplicateIdentifiersResolveToNothing) {
  // Each identifier value sets up one case: x stands on two elements, y is spelled ID, z sits in a
  // namespaced attribute, and u stands twice on one element under two spellings.
  auto d = Load("<r xmlns:w=\"urn:w\"><a Id=\"x\">signed</a><w:wrap><b Id=\"x\">forged</b></w:wrap>"
                "<c ID=\"y\"/><e w:Id=\"z\"/><f Id=\"u\" id=\"u\"/></r>");
  TElXMLDOMElement* root = d->GetDocumentElement();
  EXPECT_EQ(FindElementByID(root, "x"), nullptr);
  EXPECT_EQ(FindElementByIDNS(root, "x", ""), nullptr);
  EXPECT_EQ(FindElementByAttribute(root, "x", "Id", ""), nullptr);
  ASSERT_NE(FindElementByID(root, "y"), nullptr);
  EXPECT_EQ(FindElementByID(root, "y")->GetNodeName(), "c");
  // One element carrying the value twice is still one element.
  ASSERT_NE(FindElementByID(root, "u"), nullptr);
  // The plain lookup does not match w:Id, because that attribute is in a namespace; passing "*" as
  // the namespace does match it.
  EXPECT_EQ(FindElementByID(root, "z"), nullptr);
  ASSERT_NE(FindElementByIDNS(root, "z", "*"), nullptr);
  EXPECT_EQ(FindElementByIDNS(root, "z", "*")->GetNodeName(), "e");
}

TEST(XmlHelpers, ParseIDReferenceURI) {
  // A true result does not promise a usable identifier: "#" succeeds with an empty one, and
  // "#xpointer(/)" succeeds with the literal text "xpointer(/)". A caller has to look at the
  // identifier as well as the result.
  struct Case {
    const char* uri;
    bool ok;
    const char* id;
  } cases[] = {
      {"#abc", true, "abc"}, {"#xpointer(id('abc'))", true, "abc"}, {"#xpointer(id(\"abc\"))", true, "abc"},
      {"#xpointer(id())", false, ""}, {"abc", false, ""}, {"#", true, ""}, {"#xpointer(/)", true, "xpointer(/)"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Starting from junk proves that a refused URI clears the output: the failing cases expect an
    // empty string, not the caller's old value.
    std::string id = "junk";
    EXPECT_EQ(ParseIDReferenceURI(c.uri, id), c.ok) << c.uri;
    EXPECT_EQ(id, c.id) << c.uri;
  }
}

TEST(XmlHelpers, CanonicalizationURIsRoundTrip) {
  for (TElXMLCanonicalizationMethod m : {xcmCanon, xcmCanonComment, xcmExclCanon, xcmExclCanonComment, xcmMinCanon,
                                         xcmCanon_v1_1, xcmCanonComment_v1_1})
    EXPECT_EQ(URIToCanonicalizationMethod(CanonicalizationMethodToURI(m)), m) << int(m);
  // An empty URI selects plain xcmCanon, whereas an unknown one throws. In the other direction
  // xcmNone has no URI to give, so it throws too.
  EXPECT_EQ(URIToCanonicalizationMethod(""), xcmCanon);
  EXPECT_EQ(CanonicalizationMethodToURI(xcmExclCanonComment), "http://www.w3.org/2001/10/xml-exc-c14n#WithComments");
  EXPECT_THROW(CanonicalizationMethodToURI(xcmNone), EElXMLSecurityError);
  EXPECT_THROW(URIToCanonicalizationMethod("urn:other"), EElXMLSecurityError);
}

TEST(XmlHelpers, ElementText) {
  auto d = Load("<r><a>x<!--c-->y<![CDATA[<z>]]>&#65;&amp;</a><b>t<i/></b></r>");
  TElXMLDOMElement* r = d->GetDocumentElement();
  EXPECT_EQ(GetElementText(FindChildElementByName(r, "a")), "xy<z>A&");
  // A child element makes the strict reader throw even when it is empty, like <i/>. The lenient
  // reader returns the "t" before it; as i holds nothing, this case does not settle what happens
  // to text inside a child.
  EXPECT_THROW(GetElementText(FindChildElementByName(r, "b")), EElXMLError);
  EXPECT_EQ(GetElementTextLenient(FindChildElementByName(r, "b")), "t");
  EXPECT_EQ(Base64TextToBytes(" AQID\r\nBA== "), (ByteArray{1, 2, 3, 4}));
  EXPECT_EQ(BytesToBase64Text(ByteArray{1, 2, 3, 4}), "AQIDBA==");
}

// Base64 text in elements: white space anywhere, otherwise as strict as
// the run-time library's strict decoder.
TEST(XmlHelpers, Base64TextIsStrict) {
  const char* cases[] = {"",       " \n ",   "AA==",     "AAA=",    "AAAA",   "A B\tC D", "AQ==\n", "AR==",
                         "AAB=",   "A===",    "====",     "==",      "AAAA====", "AA=A",   "AA==AA==", "AAA",
                         "AAAAA",  "AA*A",    "-_AA",     "+/+/",    "AAA= ",  " =AAA",   "QUJD\r\nREVG"};
  // The expected result is computed rather than listed: strip the blanks, then ask the strict
  // decoder. "A B\tC D" becomes "ABCD", which is the bytes 00 10 83, while "AA=A" stays refused
  // because stripping does not change it.
  for (const char* c : cases) {
    std::string stripped;
    // The cast matters where char is signed: bytes above 127 would otherwise compare as negative
    // and be dropped as white space.
    for (const char* p = c; *p; p++)
      if (uint8_t(*p) > 32) stripped += *p;
    ByteArray expected;
    // Blank text counts as valid and leaves expected empty, without asking the decoder.
    bool ok = stripped.empty() || Base64DecodeStrict(stripped, expected);
    if (ok) {
      EXPECT_EQ(Base64TextToBytes(c), expected) << c;
    } else {
      EXPECT_THROW(Base64TextToBytes(c), EElXMLError) << c;
    }
  }
}

// A serial number of digits is decimal, leading zero or not; only text
// that is not all digits falls back to hexadecimal.
TEST(XmlTexts, DecimalTextToBigInt) {
  // The result is big-endian with a zero byte in front when the top bit would be set: 127 gives
  // 7F, but 128 gives 0080 and 255 gives 00FF. The long number is 2^128 - 1, too big for any
  // built-in integer type. Empty text reads as zero.
  struct Case {
    const char* text;
    bool lenient;
    const char* hex;
  } cases[] = {
      {"0123", true, "7B"}, {"0123", false, "7B"}, {"255", false, "00FF"}, {"127", true, "7F"}, {"", false, "00"},
      {"0", true, "00"}, {"128", false, "0080"}, {"0A1", true, "00A1"}, {"ff", true, "00FF"},
      {"340282366920938463463374607431768211455", false, "00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(BinaryToHex(DecimalTextToBigInt(c.text, c.lenient)), c.hex) << c.text;
  EXPECT_ANY_THROW(DecimalTextToBigInt("12a", false));
  EXPECT_EQ(BigIntToDecimalText(HexToBinary("00000100")), "256");
  EXPECT_EQ(BigIntToDecimalText({}), "0");
  // Bytes are read as an unsigned magnitude, so a set top bit does not make the number negative;
  // leading zero bytes and an empty array are accepted as well.
  EXPECT_EQ(BigIntToDecimalText(HexToBinary("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), "340282366920938463463374607431768211455");
  EXPECT_EQ(BigIntToDecimalText(HexToBinary("3B9ACA00")), "1000000000");
  EXPECT_EQ(BinaryToHex(HexTextToBigInt("1")), "00000001");
}

TEST(XmlTexts, DateTimes) {
  TDateTime t = EncodeDateTime(2021, 3, 4, 5, 6, 7, 89);
  EXPECT_EQ(DateTimeToXMLDateTime(t), "2021-03-04T05:06:07.089Z");
  EXPECT_EQ(DateTimeToXMLString(t, 4), "2021-03-04T05:06:07Z");
  // The last argument is an offset in minutes that is written but not applied: the clock still
  // shows 05:06:07. With -1000 in the next check no zone is written at all, and the 89
  // milliseconds are cut to one digit, ".0".
  EXPECT_EQ(DateTimeToXMLStringEx(t, 4, -90), "2021-03-04T05:06:07-01:30");
  EXPECT_EQ(DateTimeToXMLStringEx(t, 5, -1000), "2021-03-04T05:06:07.0");
  EXPECT_EQ(DateTimeToXMLString(EncodeDate(33, 1, 2), 2), "0033-01-02");
  EXPECT_EQ(DateTimeToXMLDateTime(0), "");
  // Offsets are taken off to reach UTC, so 00:30 at +01:00 lands on the previous day. Fractions
  // are cut, not rounded (.1239 gives 123 ms), missing parts default to the start of the period,
  // and 24:00:00 means midnight of the next day, here in the next year.
  struct Case {
    const char* text;
    TDateTime want;
  } cases[] = {
      {"2021-03-04T05:06:07+02:00", EncodeDateTime(2021, 3, 4, 3, 6, 7, 0)},
      {"2021-03-04T05:06:07-02:00", EncodeDateTime(2021, 3, 4, 7, 6, 7, 0)},
      {"2021-03-04T05:06:07.5Z", EncodeDateTime(2021, 3, 4, 5, 6, 7, 500)},
      {"2021-03-04T05:06:07.1239", EncodeDateTime(2021, 3, 4, 5, 6, 7, 123)},
      {"2021-03-04T00:30:00+01:00", EncodeDateTime(2021, 3, 3, 23, 30, 0, 0)},
      {"2021-12-31T24:00:00.000Z", EncodeDate(2022, 1, 1)},
      {"2021-03-04", EncodeDate(2021, 3, 4)},
      {"2021", EncodeDate(2021, 1, 1)},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(XMLDateTimeToDateTime(c.text), c.want, 1e-9) << c.text;
  // An xs:dateTime in full reads the same.
  EXPECT_NEAR(XSDateTimeToDateTime("2021-03-04T05:06:07.5+02:00"), EncodeDateTime(2021, 3, 4, 3, 6, 7, 500), 1e-9);
  EXPECT_NEAR(XSDateTimeToDateTime("2021-12-31T24:00:00Z"), EncodeDate(2022, 1, 1), 1e-9);
  // Both refuse the first; the xs:dateTime reader, wanting a date and a
  // time of day to the second, refuses the others too.
  const std::vector<std::string> bad = {"2021-13-01", "2021-02-30T00:00:00", "20x1-01-01", "2021-01-01T25:00:00",
                                        "2021-01-01T10", "2021-01-01T10:00:00+0100", "2021-01-01T24:00:01",
                                        "2021-01-01T24:00:00.5"};
  const std::vector<std::string> notFull = {"2021-03-04", "2021", "2021-03-04T05:06Z", "2021-03-04T05:06:07Z "};
  // Both readers share one signature, so a plain function pointer lets the same check run on
  // either. An exception of another type is not caught here and fails the test.
  auto refuses = [](TDateTime (*read)(const std::string&), const std::string& text) {
    try {
      read(text);
      ADD_FAILURE() << text;
    } catch (const EElXMLError& e) {
      EXPECT_EQ(e.GetCode(), SXMLDateTimeParseFailedCode);
      // rfind with position 0 matches only at the start, so the message must begin with this text
      // and may go on with details.
      EXPECT_EQ(std::string(e.what()).rfind("Failed to parse XML date time: " + text, 0), 0u) << e.what();
    }
  };
  for (const std::string& text : bad) {
    refuses(XMLDateTimeToDateTime, text);
    refuses(XSDateTimeToDateTime, text);
  }
  for (const std::string& text : notFull) refuses(XSDateTimeToDateTime, text);
}

TEST(XmlTexts, URIs) {
  EXPECT_EQ(PercentEncodeNonASCII("caf\xC3\xA9 x"), "caf%C3%A9 x");
  // Only escapes that can be decoded without changing the URI's structure are: %2F stays, since a
  // decoded slash would split the path. Bytes that do not form complete UTF-8, such as %FF or
  // %E2%82, stay too, and a lone "%" becomes %25.
  const char* iri[][2] = {{"%C3%A9", "\xC3\xA9"}, {"%41", "A"}, {"%2F", "%2F"}, {"%20", " "}, {"%", "%25"},
                          {"%FF", "%FF"}, {"a%2fb", "a%2fb"}, {"%E2%82", "%E2%82"}};
  for (auto& c : iri) EXPECT_EQ(URIToIRI(c[0]), c[1]) << c[0];
  // Backslashes, also when escaped as %5C, become slashes, and a run of them becomes one. Existing
  // escapes are not encoded twice, but the bare "%" in "50%" is.
  const char* path[][2] = {{"a\\b\\\\c", "a/b/c"}, {"%41", "A"}, {"%3A", "%3A"}, {":", ":"}, {" ", "%20"},
                           {"a%5Cb", "a/b"}, {"50%", "50%25"}, {"x y#z", "x%20y#z"}};
  for (auto& c : path) EXPECT_EQ(EncodeURIPath(c[0]), c[1]) << c[0];
  EXPECT_EQ(EncodeURIPathEx("a#b!c", false, true, true), "a%23b%21c");
}

}  // namespace
}  // namespace ovik
