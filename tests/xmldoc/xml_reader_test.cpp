// The pull tokenizer: token sequences, errors with their positions, encodings
// and the limits of hostile input.
#include <gtest/gtest.h>

#include "rtl/text.h"
#include "support/cpu_time.h"
#include "xmldoc/readwrite/xml_reader.h"

namespace ovik {
namespace {

// The enum value is the index, so the names must stand in the order of TXMLReaderTokenType; the 15
// names cover the values 0 to 14.
const char* TypeName(TXMLReaderTokenType t) {
  static const char* names[] = {"start", "xml",   "xattr", "xclose", "open",  "attr",  "finish", "finishclose",
                                "close", "text",  "ref",   "cdata",  "comment", "pi", "doctype"};
  return names[t];
}

// Tokens as "type:name=value" joined by " | "; "!" and the reason on error.
std::string Tokens(TXMLReader& r) {
  // What was read before an error stays in front of its reason, so one string shows both how far
  // the reader came and why it stopped. If the first read fails the string begins with the mark,
  // as in " ! The document is empty.". Exceptions outside EOTextReaderException go through to the
  // test.
  std::string s;
  PXMLReaderToken t;
  try {
    while (r.ReadNextToken(t)) {
      if (!s.empty()) s += " | ";
      s += std::string(TypeName(t->TokenType)) + ":" + t->TokenName;
      // An empty value leaves no "=", so b='' would read "attr:b", the same as a token without a
      // value.
      if (!t->TokenValue.empty()) s += "=" + t->TokenValue;
    }
  } catch (const EOTextReaderException& e) {
    return s + " ! " + e.GetReason();
  }
  return s;
}

// The defaults are a strict reader that stops after the document element and expands entities. The
// settings are made before InitBuffer hands over the text.
std::string Tokens(const std::string& xml, TXMLReaderErrors ignore = 0, TXMLBreakReading br = brAfterDocumentElement,
                   bool expand = true) {
  TXMLReader r;
  r.GetReaderSettings().SetIgnoreErrors(ignore);
  r.GetReaderSettings().SetBreakReading(br);
  r.GetReaderSettings().SetExpandEntities(expand);
  r.InitBuffer(BytesOf(xml));
  return Tokens(r);
}

// The settings take a mask, so the error kind is turned into its bit; masks are joined with |, as
// in the lower-case doctype case.
constexpr TXMLReaderErrors kLenientStructure = XMLReaderErrorBit(reInvalidStructure);

TEST(XmlDocReader, TokenSequences) {
  // Some rows differ only in their settings. "</b>" against an open "a" is an error when strict,
  // and closes "a" when lenient. "trailing" is not reached with brAfterDocumentElement but is an
  // error with brNone. Line breaks also differ by place: in text a lone CR or LF comes out as CR
  // LF, while the attribute value keeps its tab and CR LF as written. When "]]>" turns up in text,
  // the "a" before it is not delivered as a token.
  struct Case {
    const char* xml;
    const char* tokens;
    TXMLReaderErrors ignore;
    TXMLBreakReading br;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a b='1' c=\"x&amp;y\">t<![CDATA[<c>]]><!--m--><?p d?><e/></a>",
       "xml:xml | xattr:version=1.0 | xclose:xml | open:a | attr:b=1 | attr:c=x&y | finish:a | text:=t | "
       "cdata:=<c> | comment:=m | pi:p=d | open:e | finishclose:e | close:a",
       0, brAfterDocumentElement},
      {"<a>x</b>", "open:a | finish:a | text:=x ! Trying to close wrong element. Close=\"b\", open element=\"a\".", 0,
       brAfterDocumentElement},
      {"<a>x</b>", "open:a | finish:a | text:=x | close:a", kLenientStructure, brAfterDocumentElement},
      {"<a><b><c></a>", "open:a | finish:a | open:b | finish:b | open:c | finish:c | close:c | close:b | close:a",
       kLenientStructure, brAfterDocumentElement},
      {"<a/>trailing", "open:a | finishclose:a", 0, brAfterDocumentElement},
      {"<a/>trailing", "open:a | finishclose:a ! Text found outside of the document element.", 0, brNone},
      {"", " ! The document is empty.", 0, brAfterDocumentElement},
      {"<a>", "open:a | finish:a ! There are unclosed elements in the document end.", 0, brAfterDocumentElement},
      {"<a>a]]>b</a>", "open:a | finish:a ! The character \">\" cannot occur in text.", 0, brAfterDocumentElement},
      {"<a>a]>b</a>", "open:a | finish:a | text:=a]>b | close:a", 0, brAfterDocumentElement},
      {"<a b='\tc\r\nd'/>", "open:a | attr:b=\tc\r\nd | finishclose:a", 0, brAfterDocumentElement},
      {"<a>x\ry\nz</a>", "open:a | finish:a | text:=x\r\ny\r\nz | close:a", 0, brAfterDocumentElement},
      {"<?XML version='1.0'?><a/>", "xml:XML | xattr:version=1.0 | xclose:XML | open:a | finishclose:a",
       kLenientStructure, brAfterDocumentElement},
      {"<!doctype a><a/>", "doctype:=a | open:a | finishclose:a", kLenientStructure | 2, brAfterDocumentElement},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.xml, c.ignore, c.br), c.tokens) << c.xml;
  // Without expansion the reference is a token of its own, with the name "#x41" and the character
  // it stands for, hex 41 or "A", as its value.
  EXPECT_EQ(Tokens("<a>&#x41;</a>", 0, brAfterDocumentElement, false), "open:a | finish:a | ref:#x41=A | close:a");
}

// What a strict reader refuses beyond the tokenizer's own checks.
TEST(XmlDocReader, StrictRefusals) {
  // Both entity refusals concern the replacement text: '</b><b>' does not balance by itself,
  // though it would fit where it is used, and "&#60;" puts a "<" into an attribute value.
  struct Case {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<a x='1' x='2'/>", "The attribute \"x\" occurs twice in the element header."},
      {"<a x='1'y='2'/>", "The character \"y\" cannot occur in element header."},
      {"<a><!-- a -- b --></a>", "The string \"--\" cannot occur in text."},
      {" <?xml version='1.0'?><a/>", "The string \"<?xml\" cannot occur in text."},
      {"<?xml encoding='UTF-8' version='1.0'?><a/>", "The XML declaration is not valid: the version comes first."},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)+>]><a/>",
       "The document type declaration is not well-formed: '>' is expected."},
      {"<a/><!DOCTYPE a>", "The document type declaration is not well-formed: it must come once, before the "
                           "document element."},
      {"<!DOCTYPE a [<!ENTITY e '</b><b>'>]><a><b>&e;</b></a>", "\"&e;\" is not a valid entity."},
      {"<!DOCTYPE a [<!ENTITY e '&#60;'>]><a b='&e;'/>", "\"&e;\" is not a valid entity."},
      {"<a/><a/>", "Text found outside of the document element."},
      {"<a/><!-- open", "The markup \"<!--\" is not closed."},
  };
  // brNone keeps the reader going past the document element. With the default it would stop after
  // "<a/>", and the second element, the late DOCTYPE and the unclosed comment would not be seen.
  for (const Case& c : cases) {
    std::string tokens = Tokens(c.xml, 0, brNone);
    size_t bang = tokens.find(" ! ");
    // This must come before the substr below: npos + 3 wraps round to 2 and would compare an
    // arbitrary piece of the tokens. A failed ASSERT also leaves the test, so the remaining rows
    // are not run.
    ASSERT_NE(bang, std::string::npos) << c.xml << " was accepted: " << tokens;
    EXPECT_EQ(tokens.substr(bang + 3), c.reason) << c.xml;
  }
  // Markup in an entity is accepted when it is well-formed.
  EXPECT_EQ(Tokens("<!DOCTYPE a [<!ENTITY e '<b>x</b>'>]><a>&e;</a>"),
            "doctype:=a [<!ENTITY e '<b>x</b>'>] | open:a | finish:a | text:=<b>x</b> | close:a");
}

// With ehSilent a failed read ends the loop like the end of the document, and the error is fetched
// from GetParseError. The reported column is that of the last character read: in "  </c>" the ">"
// stands at 6.
TEST(XmlDocReader, ErrorPosition) {
  TXMLReader r;
  r.GetReaderSettings().SetErrorHandling(ehSilent);
  r.InitXML_UTF8("<a>\n  <b>\n  </c>\n</a>");
  PXMLReaderToken t;
  while (r.ReadNextToken(t)) {
  }
  ASSERT_NE(r.GetParseError(), nullptr);
  EXPECT_EQ(r.GetParseError()->GetLine(), 3);
  EXPECT_EQ(r.GetParseError()->GetLinePos(), 6);
  EXPECT_EQ(r.GetParseError()->GetErrorCode(), 3);
  // Text read in runs counts its characters as it goes.
  const struct {
    // Columns count characters, not bytes. In the second case 40000 "y" and the two-byte C3 A1
    // make 40001 columns, and "</c>" takes the next four, so its ">" is at 40005. A tab counts as
    // one column: in the third case tab, "a", "b" and a blank put the control character at 5.
    std::string xml;
    int64_t line, column;
  } cases[] = {
      {"<a>\nhello world</c></a>", 2, 15},
      {"<a>x\n" + std::string(40000, 'y') + "\xC3\xA1</c></a>", 2, 40005},
      {"<a>\n\tab \x01</a>", 2, 5},
      {"<a k='" + std::string(40000, 'v') + "\xC3\xA1'>\n<long-name></c></long-name></a>", 2, 15},
  };
  // The messages show the size of the document rather than its text, which can be over 40000
  // characters long.
  for (const auto& c : cases) {
    TXMLReader e;
    e.GetReaderSettings().SetErrorHandling(ehSilent);
    e.InitXML_UTF8(c.xml);
    while (e.ReadNextToken(t)) {
    }
    ASSERT_NE(e.GetParseError(), nullptr) << c.xml.size();
    EXPECT_EQ(e.GetParseError()->GetLine(), c.line) << c.xml.size();
    EXPECT_EQ(e.GetParseError()->GetLinePos(), c.column) << c.xml.size();
  }
}

// An invalid UTF-8 byte is reported at its own line and column, in a small
// file read in one block as in a large one.
TEST(XmlDocReader, InvalidUtf8PositionIsTheByte) {
  // A filler line has 5 bytes, so the two documents have about 500 bytes and about 100 kB.
  for (int lines : {100, 20000}) {
    std::string xml = "<a>\n";
    for (int i = 2; i < lines; ++i) xml += "<l/>\n";
    xml += "abc\xFFz</a>";
    TXMLReader r;
    r.GetReaderSettings().SetErrorHandling(ehSilent);
    r.InitBuffer(BytesOf(xml));
    PXMLReaderToken t;
    while (r.ReadNextToken(t)) {
    }
    ASSERT_NE(r.GetParseError(), nullptr) << lines;
    EXPECT_EQ(r.GetParseError()->GetLine(), lines) << lines;
    EXPECT_EQ(r.GetParseError()->GetLinePos(), 4) << lines;
  }
}

TEST(XmlDocReader, DeclaredEncoding) {
  // windows-1250 without a byte-order mark, decoded from its first character.
  ByteArray doc = BytesOf("<?xml version=\"1.0\" encoding=\"windows-1250\"?><a t='\x8A'>\x8A\x9A</a>");
  TXMLReader r;
  r.InitBuffer(doc);
  // Tokens are UTF-8 whatever the input was: byte 8A is U+0160, written C5 A0, and 9A is U+0161,
  // written C5 A1.
  EXPECT_EQ(Tokens(r), "xml:xml | xattr:version=1.0 | xattr:encoding=windows-1250 | xclose:xml | open:a | "
                       "attr:t=\xC5\xA0 | finish:a | text:=\xC5\xA0\xC5\xA1 | close:a");
  EXPECT_EQ(r.GetEncoding()->GetCodePage(), 1250u);
}

// A Latin-1 file without a declaration cannot be read as UTF-8; the
// fall-back that reads it as ASCII must not pass for a successful load.
TEST(XmlDocReader, AsciiFallbackWithoutDeclarationFails) {
  ByteArray doc = BytesOf("<a>caf\xE9</a>");
  TXMLReader r;
  r.InitBuffer(doc);
  PXMLReaderToken t;
  // The loop is written out here because Tokens would catch the exception and lose its type, which
  // is part of what is tested.
  try {
    while (r.ReadNextToken(t)) {
    }
    FAIL() << "the altered text was accepted";
  } catch (const EXMLReaderInvalidCharacter& e) {
    // E9 is the lead byte of a three-byte UTF-8 sequence, so the message lists it with the two
    // bytes that should have continued it: 3C and 2F, the "</" of the end tag.
    EXPECT_EQ(e.GetReason(), "The character \"$E9$3C$2F\" is not a valid UTF8 character. The file cannot be read.");
  }
  // With the encoding declared the same bytes read fine.
  TXMLReader ok;
  ok.InitBuffer(BytesOf("<?xml version='1.0' encoding='iso-8859-1'?><a>caf\xE9</a>"));
  EXPECT_EQ(Tokens(ok), "xml:xml | xattr:version=1.0 | xattr:encoding=iso-8859-1 | xclose:xml | open:a | "
                        "finish:a | text:=caf\xC3\xA9 | close:a");
}

// An internal subset longer than a block of the text reader is kept whole.
TEST(XmlDocReader, InternalSubsetAcrossBlocks) {
  std::string subset;
  // The loop runs to e1455. The entity e1000, used below, is declared about 26,800 characters into
  // the subset, so its value is found only if the later part was kept too.
  for (int i = 0; subset.size() < 40000; ++i) subset += Format("<!ENTITY e%d \"value %d\">\n", i, i);
  std::string doc = "<!DOCTYPE a [\n" + subset + "]>\n<a>&e1000;</a>";
  TXMLReader r;
  r.InitBuffer(BytesOf(doc));
  PXMLReaderToken t;
  ASSERT_TRUE(r.ReadNextToken(t));
  ASSERT_EQ(t->TokenType, rtDocType);
  // The subset keeps its plain LF breaks here, unlike text tokens.
  EXPECT_EQ(t->TokenValue, "a [\n" + subset + "]");
  std::string text;
  while (r.ReadNextToken(t))
    if (t->TokenType == rtText) text += t->TokenValue;
  // The leading CR LF is the line break between "]>" and "<a>", which is delivered as a text token
  // before the element opens.
  EXPECT_EQ(text, "\r\nvalue 1000");
}

// Names, attribute values and end tags are read whole wherever a block of
// the text reader ends inside them.
TEST(XmlDocReader, MarkupAcrossBlocks) {
  const std::string markup = "<element-name.x k:attribute-name='value \xC3\xA9 &amp; \t more'>t</element-name.x>";
  const std::string want = "open:element-name.x | attr:k:attribute-name=value \xC3\xA9 & \t more | "
                           "finish:element-name.x | text:=t | close:element-name.x";
  // The markup starts at offset 3 + fill. At the first fill it ends 5 bytes before offset 16384,
  // and at the last it starts 3 bytes after it; as fill grows by one, the boundary falls on each
  // byte of the markup in turn, also between the two bytes of C3 A9.
  for (size_t fill = 16384 - markup.size() - 8; fill <= 16384; ++fill) {
    TXMLReader r;
    r.InitBuffer(BytesOf("<r>" + std::string(fill, 'f') + markup + "</r>"));
    const std::string tokens = Tokens(r);
    const std::string middle = "text:=" + std::string(fill, 'f') + " | ";
    ASSERT_NE(tokens.find(middle), std::string::npos) << fill;
    // "middle" ends with the separator, so the comparison begins at the open token. Cutting to the
    // length of "want" leaves out the closing of "r".
    EXPECT_EQ(tokens.substr(tokens.find(middle) + middle.size(), want.size()), want) << fill;
  }
}

TEST(XmlDocReader, BillionLaughsIsRefusedQuickly) {
  std::string dtd = "<!ENTITY lol \"lol\">";
  std::string prev = "lol";
  // Each level refers ten times to the one below, so lol9 would expand to 10^9 copies of "lol",
  // three billion characters.
  for (int i = 1; i <= 9; ++i) {
    std::string name = Format("lol%d", i), value;
    for (int k = 0; k < 10; ++k) value += "&" + prev + ";";
    dtd += "<!ENTITY " + name + " \"" + value + "\">";
    prev = name;
  }
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE lolz [" + dtd + "]><lolz>&lol9;</lolz>";
  // The limit must hold with all errors ignored as well, or a lenient reader would go on
  // expanding.
  for (TXMLReaderErrors ignore : {TXMLReaderErrors(0), kAllXMLReaderErrors}) {
    double start = ovik_test::ThreadCpuSeconds();
    std::string tokens = Tokens(doc, ignore);
    // The entity's name is left out of the search, since the limit may be hit at some inner level
    // rather than at lol9.
    EXPECT_NE(tokens.find("expands to too much text."), std::string::npos) << tokens.substr(0, 200);
    EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 2.0) << "processor seconds";
  }
  // One large entity referenced many times is refused as well.
  std::string big = "<!DOCTYPE a [<!ENTITY big \"" + std::string(500000, 'x') + "\">]><a>";
  // 40 references to 500,000 characters make 20 million. Nothing is nested here, so a limit on
  // depth alone would not catch it.
  for (int i = 0; i < 40; ++i) big += "&big;";
  EXPECT_NE(Tokens(big + "</a>").find("The entity \"big\" expands to too much text."), std::string::npos);
}

// Duplicate attributes are found by a set: many attributes on one element
// cost time in proportion to their number.
TEST(XmlDocReader, ManyAttributesReadInLinearTime) {
  std::string doc = "<a";
  // Comparing 200,000 names pair by pair would take about 20 billion comparisons, far beyond the
  // time allowed below.
  for (int i = 0; i < 200000; ++i) doc += " a" + std::to_string(i) + "='1'";
  double start = ovik_test::ThreadCpuSeconds();
  TXMLReader r;
  r.InitXML_UTF8(doc + "/>");
  PXMLReaderToken t;
  int attrs = 0;
  while (r.ReadNextToken(t)) attrs += t->TokenType == rtAttribute;
  EXPECT_EQ(attrs, 200000);
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 10.0) << "processor seconds";
}

// An unpaired surrogate in UTF-16 is no character: refused, as by the XML
// core, not read as U+FFFD.
TEST(XmlDocReader, Utf16UnpairedSurrogateIsRefused) {
  // A high half followed by an ordinary character in text, and a lone low half in an attribute
  // value, so that both ways of reading characters are covered.
  for (const char16_t* bad : {u"<a>x\xD800y</a>", u"<a b='\xDC00'/>"}) {
    std::u16string text = bad;
    // FF FE is the little-endian byte-order mark, so the low byte goes first below: D800 is
    // written as 00 D8.
    ByteArray doc{0xFF, 0xFE};
    for (char16_t c : text) {
      doc.push_back(uint8_t(c));
      doc.push_back(uint8_t(c >> 8));
    }
    TXMLReader r;
    r.InitBuffer(doc);
    std::string tokens = Tokens(r);
    EXPECT_NE(tokens.find(" ! "), std::string::npos) << tokens;
    // EF BF BD is U+FFFD in UTF-8. It must not appear even in tokens delivered before the error.
    EXPECT_EQ(tokens.find("\xEF\xBF\xBD"), std::string::npos) << tokens;
  }
}

TEST(XmlDocReader, AttributeTokensAndNodePath) {
  TXMLReader r;
  TXMLReaderTokenList attrs;
  // The reader fills this list as it goes; at the finish token of "b" it holds the two attributes
  // of that element, x and y.
  r.SetAttributeTokens(&attrs);
  r.InitXML_UTF8("<a><b x='1' y='2'><c/></b></a>");
  PXMLReaderToken t;
  std::string paths;
  while (r.ReadNextToken(t)) {
    if (t->TokenType == rtFinishOpenElement && t->TokenName == "b") {
      ASSERT_EQ(attrs.Count(), 2);
      EXPECT_EQ(attrs.GetToken(1)->TokenName, "y");
      EXPECT_TRUE(r.NodePathMatch("a/b"));
      EXPECT_TRUE(r.RefIsChildOfNodePath(std::vector<std::string>{"a"}));
      EXPECT_TRUE(r.RefIsParentOfNodePath(std::vector<std::string>{"a", "b", "c"}));
      // Paths are written from the document element without a leading slash, so "/a/b" does not
      // match where "a/b" does.
      EXPECT_FALSE(r.NodePathMatch("/a/b"));
    }
    // The path already includes an element when its open token is delivered, and the empty element
    // "c" gets its entry too.
    if (t->TokenType == rtOpenElement) paths += r.NodePathAsString() + ";";
  }
  EXPECT_EQ(paths, "a;a/b;a/b/c;");
}

TEST(XmlDocReader, Utf16WithByteOrderMark) {
  // The declaration says only "utf-16"; the byte order comes from the mark in front.
  ByteArray doc = Utf8ToUtf16BE("<?xml version=\"1.0\" encoding=\"utf-16\"?><a>\xC5\xA0</a>", true);
  TXMLReader r;
  r.InitBuffer(doc);
  EXPECT_EQ(Tokens(r), "xml:xml | xattr:version=1.0 | xattr:encoding=utf-16 | xclose:xml | open:a | finish:a | "
                       "text:=\xC5\xA0 | close:a");
}

}  // namespace
}  // namespace ovik
