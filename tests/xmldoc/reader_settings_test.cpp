// Reader settings, the entity table and DTD entity declarations, and the
// reference and line-break routines of the reader.
#include <gtest/gtest.h>

#include "rtl/text.h"
#include "support/cpu_time.h"
#include "xmldoc/readwrite/reader_settings.h"

namespace ovik {
namespace {

// Checks the settings object by itself, then the two routines that take it as an argument,
// ReadReference and NormalizeLineBreak. The routines are called directly on a small text reader,
// and one more character is read afterwards to show how much input they used up. The DTD tests
// load declarations and then look into the entity list. The first test changes the process-wide
// defaults for a moment, so it has to put them back.
TEST(XmlDocReaderSettings, DefaultsAndStrictSwitch) {
  TXMLReaderSettings s;
  EXPECT_EQ(s.GetBreakReading(), brAfterDocumentElement);
  EXPECT_EQ(s.GetLineBreak(), lbCRLF);
  EXPECT_EQ(s.GetIgnoreErrors(), 0u);
  EXPECT_EQ(s.GetErrorHandling(), ehRaise);
  // The five entities that XML predefines are in the table before a DTD has been read.
  EXPECT_EQ(s.GetEntityList().Count(), 5);
  s.SetStrictXML(false);
  // Turning strictness off sets the four lowest bits of the error mask; turning it on clears them
  // again.
  EXPECT_EQ(s.GetIgnoreErrors(), 0xFu);
  s.SetStrictXML(true);
  EXPECT_EQ(s.GetIgnoreErrors(), 0u);
  // A changed default reaches only settings made afterwards.
  XMLDefaultReaderSettings().LineBreak = lbLF;
  TXMLReaderSettings later;
  // Put back at once, because the defaults are shared by settings made later in the process. The
  // object made in between took its line break on construction and keeps it.
  XMLDefaultReaderSettings().LineBreak = lbCRLF;
  EXPECT_EQ(later.GetLineBreak(), lbLF);
  EXPECT_EQ(s.GetLineBreak(), lbCRLF);
}

TEST(XmlDocReaderSettings, DTDEntityDeclarations) {
  TXMLReaderSettings s;
  // In silent mode a bad declaration makes the load return false; under the default, ehRaise, it
  // throws.
  s.SetErrorHandling(ehSilent);
  ASSERT_TRUE(s.LoadDTDFromString_UTF8(
      "<!-- \"quoted\" <!ENTITY no 'x'> -->\n<!ENTITY a \"x &amp; y\">\n<!ENTITY % p 'param'>\n"
      "<!ENTITY b 'first'><!ENTITY b '&a;-&#x41;'>"));
  std::string v;
  ASSERT_TRUE(s.GetEntityList().Find("a", v));
  EXPECT_EQ(v, "x & y");
  ASSERT_TRUE(s.GetEntityList().Find("b", v));
  // The second declaration of b wins: &a; gives "x & y", the dash stays, and &#x41; gives A.
  EXPECT_EQ(v, "x & y-A");  // replaced, references resolved against earlier ones
  // A parameter entity isn't entered among the general ones, and a declaration inside a comment is
  // skipped.
  EXPECT_FALSE(s.GetEntityList().Find("p", v));
  EXPECT_FALSE(s.GetEntityList().Find("no", v));
  // The five predefined ones plus a and b; declaring b twice adds one entry.
  EXPECT_EQ(s.GetEntityList().Count(), 7);
  EXPECT_EQ(s.GetEntityList().GetEntityName(0), "quot");

  EXPECT_FALSE(s.LoadDTDFromString_UTF8("<!ENTITY ext SYSTEM \"ext.ent\">"));
  EXPECT_EQ(s.GetEntityList().Count(), 5);  // every DTD read starts from the five
}

TEST(XmlDocReaderSettings, SystemIdentifierIsTheQuotesError) {
  TXMLReaderSettings s;
  try {
    s.LoadDTDFromString_UTF8("<!ENTITY ext SYSTEM \"ext.ent\">");
    FAIL();
  } catch (const EXMLReaderInvalidCharacter& e) {
    // After the name the reader wants a quoted value, so the keyword SYSTEM is reported as a
    // missing quote.
    EXPECT_EQ(e.GetReason(), "\"ext\" entity value must be enclosed in quotes.");
    EXPECT_EQ(e.GetCode(), 5);
  }
}

// Nested entities that would grow without bound are refused quickly, as
// is one entity referenced over and over.
TEST(XmlDocReaderSettings, EntityExpansionIsCapped) {
  // Each level holds ten references to the one below, so lol4 stands for 10,000 copies of lol0 and
  // lol5 for 100,000. The limit is crossed at lol5, and the later levels aren't reached.
  std::string laughs = "<!ENTITY lol0 \"lollollollollollollollollollol\">";
  for (int i = 1; i < 10; ++i)
    laughs += Format("<!ENTITY lol%d \"", i) + [&] {
      std::string r;
      for (int k = 0; k < 10; ++k) r += Format("&lol%d;", i - 1);
      return r;
    }() + "\">";
  // Processor time of this thread is measured rather than elapsed time, so a busy machine doesn't
  // fail the test.
  double start = ovik_test::ThreadCpuSeconds();
  TXMLReaderSettings s;
  try {
    s.LoadDTDFromString_UTF8(laughs);
    FAIL() << "the expansion was not refused";
  } catch (const EXMLReaderInvalidStructure& e) {
    EXPECT_EQ(e.GetReason(), "The entity \"lol5\" expands to too much text.");
    EXPECT_EQ(e.GetCode(), 3);
  }
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 2.0) << "processor seconds";
  // Tolerating every error does not lift the limit.
  s.SetStrictXML(false);
  s.SetErrorHandling(ehSilent);
  EXPECT_FALSE(s.LoadDTDFromString_UTF8(laughs));
}

// One call of ReadReference with the outputs it must leave. The name and the raw text are compared
// on failure too, while the error kind is compared just when the call fails.
struct RefCase {
  const char* input;  // after '&'
  bool ok;
  const char16_t* value;
  const char16_t* name;
  const char16_t* raw;
  TXMLReaderError kind;
  char16_t next;  // the character read after the call (0 at the end)
  TXMLReaderErrors ignore;
};

TEST(XmlDocReaderSettings, ReadReference) {
  // A name can't begin with a digit, so "1a;" uses up nothing and the 1 is read next. "#x41 "
  // lacks its semicolon and stops before the blank. "#0;" is refused as an invalid character
  // unless that error is ignored, and then yields one zero character.
  const RefCase cases[] = {
      {"#x41;z", true, u"A", u"#x41", u"&#x41;", reUnescapedCharacter, u'z', 0},
      {"#65;", true, u"A", u"#65", u"&#65;", reUnescapedCharacter, 0, 0},
      {"#x41 ", false, u"", u"#x41", u"&#x41", reUnescapedCharacter, u' ', 0},
      {"undeclared;", false, u"", u"undeclared", u"&undeclared;", reUnknownEntity, 0, 0},
      {"1a;", false, u"", u"", u"&", reUnescapedCharacter, u'1', 0},
      {"#0;", false, u"", u"#0", u"&#0;", reInvalidCharacter, 0, 0},
      {"#0;", true, u"\0", u"#0", u"&#0;", reUnescapedCharacter, 0, XMLReaderErrorBit(reInvalidCharacter)},
      {"#xD800;", false, u"", u"#xD800", u"&#xD800;", reInvalidCharacter, 0, 0},
      {"#x1F600;", true, u"\U0001F600", u"#x1F600", u"&#x1F600;", reUnescapedCharacter, 0, 0},
      {"#99999999999;", false, u"", u"#99999999999", u"&#99999999999;", reUnescapedCharacter, 0, 0},
      {"amp;", true, u"&", u"amp", u"&amp;", reUnescapedCharacter, 0, 0},
      {"a.b c", false, u"", u"a.b", u"&a.b", reUnknownEntity, u' ', 0},
  };
  for (const RefCase& c : cases) {
    TXMLReaderSettings s;
    s.SetIgnoreErrors(c.ignore);
    TOTextReader r;
    r.InitString_UTF8(c.input);
    std::u16string raw, name, value;
    TXMLReaderError kind;
    bool ok = ReadReference(s, r, raw, name, value, kind);
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ok, c.ok);
    // Measured up to its terminator, the expected zero character would have length 0. A successful
    // case that begins with zero is therefore taken as one character long.
    EXPECT_EQ(value, std::u16string(c.value, c.value[0] == 0 && c.ok ? 1 : std::char_traits<char16_t>::length(c.value)));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(raw, c.raw);
    if (!ok) {
      EXPECT_EQ(kind, c.kind);
    }
    // At the end of the input nothing is stored, so this starting 0 is what the table expects
    // there.
    char16_t next = 0;
    r.ReadNextChar(next);
    EXPECT_EQ(next, c.next);
  }
}

TEST(XmlDocReaderSettings, NormalizeLineBreak) {
  // A CR LF pair counts as one break, so its LF must be swallowed, whereas the letter after a lone
  // CR must not be. With lbDoNotProcess the CR passes through alone and the LF stays to be read.
  struct Case {
    TXMLLineBreak mode;
    const char* input;  // the first character is the break just read
    const char16_t* out;
    char16_t next;
  } cases[] = {
      {lbCRLF, "\r\na", u"\r\n", u'a'}, {lbCRLF, "\ra", u"\r\n", u'a'}, {lbCRLF, "\na", u"\r\n", u'a'},
      {lbLF, "\r\na", u"\n", u'a'},     {lbCR, "\na", u"\r", u'a'},     {lbDoNotProcess, "\r\na", u"\r", u'\n'},
  };
  for (const Case& c : cases) {
    TXMLReaderSettings s;
    s.SetLineBreak(c.mode);
    TOTextReader r;
    r.InitString_UTF8(c.input);
    char16_t first, next;
    // The routine expects the caller to have read the first break character already.
    ASSERT_TRUE(r.ReadNextChar(first));
    std::u16string out;
    NormalizeLineBreak(first, s, r, out);
    EXPECT_EQ(out, c.out);
    ASSERT_TRUE(r.ReadNextChar(next));
    EXPECT_EQ(next, c.next);
  }
}

}  // namespace
}  // namespace ovik
