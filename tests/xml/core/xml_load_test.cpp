// Loading: the table of accepted and refused documents, hostile input,
// encodings, lazy loading and fragments.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_dtd.h"
#include "support/cpu_time.h"

namespace ovik {
namespace {

// Turns the escapes of the case table into bytes, so that a one-line, tab-separated entry can hold
// tabs, line breaks and any byte value. An unknown escape gives the character itself, so a doubled
// backslash gives one; a backslash at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    if (c == 'n') r.push_back('\n');
    else if (c == 'r') r.push_back('\r');
    else if (c == 't') r.push_back('\t');
    else if (c == 'x') {
      // Exactly two characters are consumed after the x, so values below 16 need a leading zero.
      // The cast lets bytes above 7F through, which encoding cases need.
      r.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else r.push_back(c);
  }
  return r;
}

// Returns an empty string when the document loads, otherwise the message followed by the code in
// brackets, so that a caller can search for either, as with "[725042]" below.
std::string LoadError(const std::string& xml) {
  TElXMLDOMDocument doc;
  try {
    doc.LoadFromBytes(BytesOf(xml));
  } catch (const Exception& e) {
    return std::string(e.what()) + " [" + IntToStr(e.GetCode()) + "]";
  }
  return {};
}

TEST(XmlLoad, TableOfCases) {
  std::string text = StringOf(ReadFileBytes(std::string(OVIK_TEST_DATA_DIR) + "/xml/core/load_cases.txt"));
  int n = 0;
  for (const std::string& line : SplitString(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    // Fields are the outcome, the error text to look for, and the escaped document. A line without
    // the third field tests an empty document, and the second is ignored when the outcome is "ok".
    StringArray f = SplitString(line, '\t');
    ASSERT_GE(f.size(), 2u) << line;
    std::string xml = f.size() > 2 ? Unescape(f[2]) : std::string();
    std::string err = LoadError(xml);
    if (f[0] == "ok") {
      EXPECT_EQ(err, "") << line;
    } else {
      EXPECT_NE(err.find(f[1]), std::string::npos) << line << "\n got: " << err;
    }
    n++;
  }
  // Guards against a truncated or emptied table, which would otherwise pass without testing
  // anything.
  EXPECT_GT(n, 30);
}

TEST(XmlLoad, ParseErrorCarriesPosition) {
  TElXMLDOMDocument doc;
  try {
    doc.LoadFromBytes(BytesOf(std::string("<a></b>")));
    FAIL();
  } catch (const EXMLDOMSyntax& e) {
    // The position is counted after the whole closing tag has been read: "<a></b>" is 7 characters
    // long, and 7 is what both the message and the extra value report.
    EXPECT_EQ(e.GetCode(), 725042);
    EXPECT_EQ(std::string(e.what()),
              "XML parse error at position 7 (0x7): TElXMLDOMElement: closing tag name mismatch: [a] vs [b]");
    EXPECT_EQ(e.GetExtra(), 7);
  }
}

// Hostile input fails fast with the parser's error.
TEST(XmlLoad, BillionLaughsAndDeepNesting) {
  std::string bl = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  bl += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  // Each level repeats the one before ten times, so lol9 stands for 10^9 copies of "lol", about 3
  // GB of text from a document of a few hundred bytes.
  for (int i = 2; i <= 9; i++) {
    std::string prev = "&lol" + IntToStr(i - 1) + ";";
    std::string v;
    for (int k = 0; k < 10; k++) v += prev;
    bl += "<!ENTITY lol" + IntToStr(i) + " \"" + v + "\">";
  }
  bl += "]><lolz>&lol9;</lolz>";
  // Processor time of this thread is measured, so a busy machine does not fail the test. The limit
  // below covers both hostile documents together.
  const double t0 = ovik_test::ThreadCpuSeconds();
  std::string err = LoadError(bl);
  EXPECT_NE(err.find("entity expansion limit exceeded"), std::string::npos) << err;
  EXPECT_NE(err.find("[725042]"), std::string::npos);

  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<a>";
  for (int i = 0; i < 100000; i++) deep += "</a>";
  err = LoadError(deep);
  EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - t0, 5.0) << "processor seconds";

  // The deepest nesting accepted still loads, copies, saves and frees.
  std::string ok;
  for (int i = 0; i < XMLMaxNestingDepth; i++) ok += "<a>";
  for (int i = 0; i < XMLMaxNestingDepth; i++) ok += "</a>";
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(ok));
  std::unique_ptr<TElXMLDOMNode> copy(doc.GetDocumentElement()->CloneNode(true));
  std::string want = "\xEF\xBB\xBF";
  // The innermost element has no content and is written as "<a/>", which leaves one open and one
  // closing tag fewer than the depth.
  for (int i = 1; i < XMLMaxNestingDepth; i++) want += "<a>";
  want += "<a/>";
  for (int i = 1; i < XMLMaxNestingDepth; i++) want += "</a>";
  EXPECT_EQ(StringOf(doc.SaveToBytes()), want);
}

// The expansion limit grows with the document: an ordinary document with
// many entities and references loads (as it does in xmllint), a short one
// that would expand a hundredfold does not.
TEST(XmlLoad, EntityExpansionInProportionToTheDocument) {
  std::string doc = "<!DOCTYPE r [";
  for (int i = 0; i < 40000; i++) doc += "<!ENTITY e" + IntToStr(i) + " \"entity value " + IntToStr(i) + "\">";
  doc += "]><r>";
  // Each entity is referenced five times. The values expand to about 3.5 million characters from a
  // document of about 3 million, so the total is large but the proportion is small.
  for (int i = 0; i < 200000; i++) doc += "&e" + IntToStr(i % 40000) + ";";
  doc += "</r>";
  ASSERT_GT(doc.size(), 2000000u);
  TElXMLDOMDocument d;
  EXPECT_NO_THROW(d.LoadFromBytes(BytesOf(doc)));
  EXPECT_EQ(d.GetEntityValue("e39999"), "entity value 39999");

  std::string blowup = "<!DOCTYPE r [<!ENTITY big \"" + std::string(20000, 'x') + "\">]><r>";
  // Here 100 references to 20,000 characters make 2,000,000 from a document of about 20,500 bytes.
  for (int i = 0; i < 100; i++) blowup += "&big;";
  std::string err = LoadError(blowup + "</r>");
  EXPECT_NE(err.find("entity expansion limit exceeded"), std::string::npos) << err;
}

// A tree built through the interface deeper than any reader accepts is
// refused by copying and writing, and freed without recursion.
TEST(XmlLoad, DeepTreeBuiltByHand) {
  TElXMLDOMDocument doc;
  TElXMLDOMNode* p = doc.AppendChild(doc.CreateElement("r"));
  // AppendChild returns the node just added, so p moves one level down each time. Building has no
  // depth limit of its own; the checks come when the tree is written or copied.
  for (int i = 0; i < 3 * XMLMaxNestingDepth; i++) p = p->AppendChild(doc.CreateElement("a"));
  EXPECT_THROW(doc.SaveToBytes(), EElXMLError);
  // CloneNode hands over a raw pointer, so the delete frees the copy should the call unexpectedly
  // succeed.
  EXPECT_THROW(delete doc.GetDocumentElement()->CloneNode(true), EElXMLError);
}

TEST(XmlLoad, EncodingsFromMarksAndDeclarations) {
  // The UTF-16 cases give their length because they contain zero bytes, at which a plain literal
  // would end: eight characters of two bytes, plus two for the mark, make 18. The third has no
  // mark and must be recognised from its first bytes.
  struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18), "\xC3\xA9"},
      {std::string("\xFE\xFF\0<\0a\0>\0\xE9\0<\0/\0a\0>", 18), "\xC3\xA9"},
      {std::string("<\0a\0>\0\xE9\0<\0/\0a\0>\0", 16), "\xC3\xA9"},
      {"<?xml version='1.0' encoding='ISO-8859-2'?><a>\xA9</a>", "\xC5\xA0"},
      {"<?xml version='1.0' encoding='windows-1250'?><a>\x8A</a>", "\xC5\xA0"},
      {"<?xml version='1.0' encoding='KOI8-R'?><a>\xC1</a>", "\xD0\xB0"},
  };
  for (auto& c : cases) {
    TElXMLDOMDocument doc;
    EXPECT_EQ(LoadError(c.bytes), "") << BinaryToHex(BytesOf(c.bytes));
    doc.LoadFromBytes(BytesOf(c.bytes));
    EXPECT_EQ(GetTextContent(doc.GetDocumentElement()), c.text);
  }
}

TEST(XmlLoad, LineBreaksAndAttributeNormalisation) {
  TElXMLDOMDocument doc;
  // A literal tab becomes a space, and CR LF counts as one line break and so gives one space, not
  // two. Characters written as references escape this and stay a tab and a line feed.
  doc.LoadFromBytes(BytesOf(std::string("<a x=\"1\t2\r\n3\" y=\"&#9;&#10;\">l1\r\nl2\rl3</a>")));
  TElXMLDOMElement* a = doc.GetDocumentElement();
  EXPECT_EQ(a->GetAttribute("x"), "1 2 3");
  EXPECT_EQ(a->GetAttribute("y"), "\t\n");
  EXPECT_EQ(GetTextContent(a), "l1\nl2\nl3");
  TElXMLDOMDocument raw;
  TElMemoryStream ms(BytesOf(std::string("<a>l1\r\nl2</a>")));
  raw.LoadFromStreamEx(ms, "", false);
  EXPECT_EQ(GetTextContent(raw.GetDocumentElement()), "l1\r\nl2");
}

TEST(XmlLoad, ReadsNodesAsWritten) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string(
      "<?xml version='1.0' standalone='no'?>\n<!DOCTYPE r PUBLIC \"-//P//EN\" \"r.dtd\" [<!-- c --> <!ENTITY e 'v'>]>"
      "<r a='&apos;&#x41;&#66;&e;&u;'><?t  d?><e/><e></e></r>")));
  EXPECT_EQ(doc.GetStandalone(), 0);
  TElXMLDOMDocumentType* dt = doc.GetDocType();
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->GetPublicId(), "-//P//EN");
  EXPECT_EQ(dt->GetSystemId(), "r.dtd");
  EXPECT_EQ(dt->GetInternalSubset(), "<!-- c --> <!ENTITY e 'v'>");
  TElXMLDOMElement* r = doc.GetDocumentElement();
  auto* a = static_cast<TElXMLDOMAttr*>(r->GetAttributeNode("a"));
  EXPECT_EQ(a->GetQuoteChar(), '\'');
  // The declared entity e is replaced by its value, while the undeclared u stays as a reference.
  // That is no error here, since the external subset r.dtd could declare it.
  EXPECT_EQ(a->GetNodeValue(), "'AB" "v&u;");
  // References stay separate child nodes of the attribute; the second one is &#x41;, whose node
  // value keeps the hexadecimal form with a "$" prefix.
  EXPECT_EQ(a->GetFirstChild()->GetNextSibling()->GetNodeValue(), "$41");
  auto* pi = static_cast<TElXMLDOMProcessingInstruction*>(r->GetFirstChild());
  EXPECT_EQ(pi->GetTarget(), "t");
  EXPECT_EQ(pi->GetTargetSpacing(), "  ");
  EXPECT_FALSE(pi->GetNextSibling()->HasChildNodes());
  EXPECT_FALSE(pi->GetNextSibling()->GetNextSibling()->HasChildNodes());
}

TEST(XmlLoad, LazyLoadingReadsDataBack) {
  // The stream is declared before the document so that it outlives it: data left unloaded is
  // fetched from it later.
  TElMemoryStream ms(BytesOf(std::string("<a>text<!--c--><![CDATA[d]]><b>more</b></a>")));
  TElXMLDOMDocument doc;
  ASSERT_TRUE(doc.LoadFromStreamLazy(ms, 3, "", true));
  TElXMLDOMElement* a = doc.GetDocumentElement();
  // Check this before asking for the text, which needs the data. With the mask given, the text
  // node is deferred while the comment is loaded at once.
  EXPECT_FALSE(a->GetFirstChild()->GetDataLoaded());
  EXPECT_TRUE(a->GetFirstChild()->GetNextSibling()->GetDataLoaded());
  EXPECT_EQ(GetTextContent(a), "textdmore");
  // Data copied or written is read back and dropped again.
  a->UnloadData(7);
  std::unique_ptr<TElXMLDOMNode> c(a->CloneNode(true));
  EXPECT_EQ(GetTextContent(c.get()), "textdmore");
  EXPECT_FALSE(a->GetFirstChild()->GetDataLoaded());

  // A document loaded in the ordinary way has no stream to go back to, so data dropped from it
  // cannot be recovered and reading it throws.
  TElXMLDOMDocument full;
  full.LoadFromBytes(BytesOf(std::string("<a>t</a>")));
  full.GetDocumentElement()->UnloadData(7);
  EXPECT_THROW(GetTextContent(full.GetDocumentElement()), EElXMLError);
}

TEST(XmlLoad, SetInnerXMLIsLenientAboutTheEnd) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string("<r xmlns:p='urn:p'><old/></r>")));
  TElXMLDOMElement* r = doc.GetDocumentElement();
  // The fragment is read in the context of r, so the prefix p resolves although the fragment does
  // not declare it. The unclosed y is accepted, but a closing tag that does not match its element
  // still throws.
  r->SetInnerXML("<p:x a='1'>t</p:x><y>open");
  ASSERT_NE(r->GetFirstChild(), nullptr);
  EXPECT_EQ(r->GetFirstChild()->GetNamespaceURI(), "urn:p");
  EXPECT_EQ(r->GetFirstChild()->GetNextSibling()->GetNodeName(), "y");
  EXPECT_THROW(r->SetInnerXML("<x></z>"), EXMLDOMSyntax);
  // A closing tag with nothing open in the fragment ends the reading, and what came before it is
  // kept.
  r->SetInnerXML("a</r>");
  EXPECT_EQ(GetTextContent(r), "a");
}

// A pipe or socket: written in order, never repositioned.
class TSequentialSink : public TElStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    Bytes.insert(Bytes.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    return count;
  }
  // Asking for the current position is allowed, since a writer may need it without moving. Any
  // real repositioning throws and so fails the save.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (offset != 0 || origin != soCurrent) throw EStreamError("cannot seek");
    return int64_t(Bytes.size());
  }
  int64_t GetSize() override { return int64_t(Bytes.size()); }
  void SetSize(int64_t) override { throw EStreamError("cannot resize"); }
  ByteArray Bytes;
};

TEST(XmlSave, WritesToStreamsThatCannotSeek) {
  // Larger than the codec's buffers, so that it flushes several times.
  std::string text = "<r>";
  for (int i = 0; i < 40000; i++) text += "<e a=\"" + IntToStr(i) + "\">\xC5\xA0</e>\n";
  text += "</r>";
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(text));
  TSequentialSink sink;
  doc.SaveToStream(sink);
  EXPECT_EQ(sink.Bytes, doc.SaveToBytes());
  // Makes sure the document stays big enough for the test to mean something: 40,000 lines of about
  // 20 bytes give close to 790,000.
  EXPECT_GT(sink.Bytes.size(), 700000u);
}

}  // namespace
}  // namespace ovik
