// Name and text tests, numbers, ISO date-times, URL combining and the
// read-only memory stream.
#include <gtest/gtest.h>

#include <cstdlib>

#include "rtl/text.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {
namespace {

TEST(XmlDocUtils, ValidityTests) {
  // A row holds the function to call, so the tests share one loop. Empty text is judged
  // differently by each rule: it is no name, but it is valid PI content and counts as white space,
  // and it needs no preserving. Entity names include character references, where "#x" passes and
  // "#" does not. A comment may not end in "-", since that would run into its closing "-->".
  struct Case {
    bool (*test)(std::string_view);
    const char* text;
    bool expected;
  } cases[] = {
      {IsValidXMLName, "1a", false},          {IsValidXMLName, "a:b-c.d", true},
      {IsValidXMLName, "", false},            {IsValidXMLName, "\xC3\xA9t\xC3\xA9", true},
      {IsValidEntityName, "#x", true},        {IsValidEntityName, "#", false},
      {IsValidEntityName, "#x1g", false},     {IsValidEntityName, "#65", true},
      {IsValidEntityName, "a;", false},       {IsValidEntityName, "a", true},
      {IsValidCommentText, "a-", false},      {IsValidCommentText, "a- b", true},
      {IsValidCommentText, "a--b", false},    {IsValidCDataText, "a]]>b", false},
      {IsValidCDataText, "a]]b>", true},      {IsValidPIContent, "", true},
      {IsValidPIContent, "x?>", false},       {IsValidXMLText, "a\x01", false},
      {IsValidXMLText, "\t\r\n", true},       {IsWhiteSpaceText, "", true},
      {IsWhiteSpaceText, " \t x", false},     {NeedsWhiteSpacePreserve, "", false},
      {NeedsWhiteSpacePreserve, " a", true},  {NeedsWhiteSpacePreserve, "a\r\nb", false},
      {NeedsWhiteSpacePreserve, "a  b", true}, {NeedsWhiteSpacePreserve, "a b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.text;
  EXPECT_EQ(XMLCharClass(u'<'), xccLess);
  EXPECT_EQ(XMLCharClass(0xFFFE), xccInvalid);
  EXPECT_EQ(XMLCharClass(0xD800), xccOther);  // a surrogate half is a valid character
  // Being a valid character is not enough for a name: the surrogate half accepted above is refused
  // here.
  EXPECT_FALSE(IsNameChar(0xD800));
}

TEST(XmlDocUtils, QualifiedNamesAndText) {
  std::string prefix, local;
  // The split is at the first colon; later ones stay in the local part.
  SplitQualifiedName("a:b:c", prefix, local);
  EXPECT_EQ(prefix, "a");
  EXPECT_EQ(local, "b:c");
  EXPECT_TRUE(MatchPrefix("xs:int", "xs", local));
  EXPECT_EQ(local, "int");
  // A failed match also writes to "local": the "int" from the call before is cleared.
  EXPECT_FALSE(MatchPrefix("xs", "xs", local));
  EXPECT_EQ(local, "");
  EXPECT_EQ(BuildQualifiedName("", "b"), "b");
  EXPECT_EQ(BuildQualifiedName("a", ""), "a");
  // The control characters at both ends are dropped like blanks, and the inner run of blank, tab
  // and line feed shrinks to one blank.
  EXPECT_EQ(NormalizeSpace("\x01 a \t\n b\x02"), "a b");
  // A hyphen goes in where a small letter meets a capital: "XPathFunc" gets one before the "F" but
  // none between "X" and "P".
  for (auto [in, out] : {std::pair{"Concat", "concat"}, {"SubstringBefore", "substring-before"},
                         {"FormatNumber", "format-number"}, {"XPathFunc", "xpath-func"}})
    EXPECT_EQ(CamelCaseToHyphenated(in), out);
  EXPECT_EQ(ParseXMLSpace("Preserve"), pwPreserve);
  EXPECT_EQ(ParseXMLSpace("x"), pwDefault);
  EXPECT_EQ(LineBreakEntity(lbDoNotProcess), "&#xD;&#xA;");
  EXPECT_EQ(FloatToXMLText(1.5), "1.5");
  // A difference of 1e-13 is taken as rounding noise, while 0.1 is an error.
  EXPECT_EQ(FloatToIntegerStrict(3.0000000000001), 3);
  EXPECT_THROW(FloatToIntegerStrict(3.1), EConvertError);
  EXPECT_THROW(ISOTextToFloat("1,5"), EConvertError);
}

class XmlDocDates : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied before setenv runs, because setenv may change the storage getenv points
    // to. FHadTZ tells an unset TZ from an empty one, so that TearDown can restore either.
    FOldTZ = tz ? tz : "";
    FHadTZ = tz != nullptr;
    // POSIX notation counts westward, so CET-1 is one hour ahead of UTC. Summer time runs from the
    // last Sunday of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library takes over a changed TZ for certain only after tzset, here and in TearDown.
    tzset();
  }
  void TearDown() override {
    if (FHadTZ) setenv("TZ", FOldTZ.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string FOldTZ;
  bool FHadTZ = false;
};

TEST_F(XmlDocDates, ISODateTimes) {
  TDateTime v;
  // The last argument chooses UTC or local time for the result: 10:20:30.5 at +01:00 is 09:20:30.5
  // in UTC and stays 10:20:30.5 in the fixture's winter time.
  ASSERT_TRUE(TryISOTextToDateTime("2024-01-31T10:20:30.5+01:00", v, true));
  EXPECT_EQ(DateTimeToXMLTextMS(v, true), "2024-01-31T09:20:30.500");
  ASSERT_TRUE(TryISOTextToDateTime("2024-01-31T10:20:30.5+01:00", v, false));
  EXPECT_EQ(DateTimeToXMLTextMS(v, false), "2024-01-31 10:20:30.500");  // local time is UTC+1 in winter
  ASSERT_TRUE(TryISOTextToDateTime("20240131T102030Z", v, true));
  EXPECT_EQ(DateTimeToXMLText(v, true), "2024-01-31T10:20:30");
  // In turn: no time part, a day February lacks, an hour past the range and a letter among the
  // minutes.
  for (const char* bad : {"2024-01-31", "2024-02-30T10:00", "2024-01-31T25:00", "2024-01-31T10:2x"})
    EXPECT_FALSE(TryISOTextToDateTime(bad, v, true)) << bad;
  EXPECT_THROW(ISOTextToDateTime("x", false), EConvertError);
  // With false the value is local and gets the July offset of two hours; with true it is taken as
  // UTC already, so the hour stays 12 and only "Z" is added.
  EXPECT_EQ(DateTimeToISOText(EncodeDateTime(2024, 7, 1, 12, 0, 0, 0), false), "2024-07-01T12:00:00.000+02:00");
  EXPECT_EQ(DateTimeToISOText(EncodeDateTime(2024, 7, 1, 12, 0, 0, 0), true), "2024-07-01T12:00:00.000Z");
  // The bias is what must be added to local time to get UTC, hence negative east of Greenwich.
  EXPECT_EQ(LocalBiasMinutes(EncodeDateTime(2024, 1, 1, 12, 0, 0, 0)), -60);
}

TEST(XmlDocUtils, CombineURLStaysInsideTheBase) {
  // How far ".." may climb depends on the base. For a file path it must not leave the directory of
  // the base, though "sub/../b.xsl" is fine because it comes back to it. For http it may climb
  // within the host: from /a/b/ one step gives /a/x.xsl, but three steps from /a/ pass the root
  // and are refused. Relative texts with a root, drive or scheme of their own are refused, and so
  // is an ftp base.
  struct Case {
    const char* relative;
    const char* base;
    const char* expected;  // "" = refused
  } cases[] = {
      {"b.xsl", "/srv/style/a.xsl", "/srv/style/b.xsl"},
      {"sub/./b.xsl", "/srv/style/a.xsl", "/srv/style/sub/b.xsl"},
      {"sub/../b.xsl", "/srv/style/a.xsl", "/srv/style/b.xsl"},
      {"../../etc/passwd", "/srv/style/a.xsl", ""},
      {"..\\..\\etc\\passwd", "/srv/style/a.xsl", ""},
      {"/etc/passwd", "/srv/style/a.xsl", ""},
      {"\\etc\\passwd", "/srv/style/a.xsl", ""},
      {"file:///etc/passwd", "/srv/style/a.xsl", ""},
      {"C:\\secret.txt", "/srv/style/a.xsl", ""},
      {"http://evil/x.xsl", "http://host/a/b/c.xsl", ""},
      {"../x.xsl", "http://host/a/b/c.xsl", "http://host/a/x.xsl"},
      {"./x.xsl", "http://host/a/c.xsl", "http://host/a/x.xsl"},
      {"../../../x.xsl", "http://host/a/c.xsl", ""},
      {"b.xsl", "ftp://host/a/c.xsl", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CombineURL(c.relative, c.base), c.expected) << c.relative << " " << c.base;
  EXPECT_EQ(ExtractURLRoot("http://host/a/b"), "http://host/");
  // Both kinds of slash separate directories, and the result keeps them as written.
  EXPECT_EQ(ExtractURLDir("a\\b/c.xsl"), "a\\b/");
  EXPECT_EQ(ToWindowsPath("a/b"), "a\\b");
}

TEST(XmlDocUtils, ScanningAndVirtualStream) {
  // The calls share this pointer and move it on, so their order matters: the blanks go first, then
  // "ab", then "12". The stop character ";" is left unread.
  const char16_t* p = u"  ab12;x";
  SkipWhiteSpace(p);
  EXPECT_EQ(ReadWhile(p, [](char16_t c) { return c >= u'a' && c <= u'z'; }), "ab");
  EXPECT_EQ(ReadUntilCharIn(p, u";"), "12");
  EXPECT_EQ(*p, u';');
  TVirtualMemoryStream s;
  s.SetString("a\xC3\xA9z");
  // The text is held as UTF-16: three characters of two bytes each. Byte 2 is then the low byte of
  // U+00E9, so the order is little-endian.
  EXPECT_EQ(s.GetSize(), 6);
  uint8_t b[6];
  EXPECT_EQ(s.Read(b, 6), 6);
  EXPECT_EQ(b[2], 0xE9);
  EXPECT_THROW(s.Write(b, 1), EWriteError);
  s.SetString_UTF8("");
  EXPECT_EQ(s.GetSize(), 0);
}

}  // namespace
}  // namespace ovik
