// The push writer: escaping, line breaks, indentation, validation and
// references for characters the output encoding lacks.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "rtl/text.h"
#include "xmldoc/readwrite/xml_writer.h"

namespace ovik {
namespace {

// A writer into memory without a byte-order mark.
struct TMemoryWriter {
  TMemoryWriter() {
    W.SetWriteBOM(false);
    W.InitStream(&S, false);
  }
  std::string Out() {
    W.EnsureTempStringWritten();
    return StringOf(S.Bytes());
  }
  TElMemoryStream S;
  TXMLWriter W;
};

TEST(XmlDocWriter, EscapingInTextAndAttributes) {
  TMemoryWriter m;
  m.W.OpenElement("a");
  m.W.Attribute("v", "<\"&\t>'");
  m.W.FinishOpenElement();
  m.W.Text("<\"&\t>'");
  m.W.CloseElement("a");
  EXPECT_EQ(m.Out(), "<a v=\"&lt;&quot;&amp;&#9;&gt;'\">&lt;\"&amp;\t&gt;'</a>");
}

TEST(XmlDocWriter, LineBreaks) {
  struct Case {
    TXMLLineBreak mode;
    bool entities;
    const char* text;
    const char* attr;
  } cases[] = {
      {lbCRLF, true, "x\r\ny\r\nz", "x&#xD;&#xA;y&#xD;&#xA;z"},
      {lbLF, true, "x\ny\nz", "x&#xA;y&#xA;z"},
      {lbLF, false, "x\ny\nz", "x\ny\nz"},
      {lbDoNotProcess, true, "x&#xD;\ny\nz", "x&#xD;&#xA;y&#xA;z"},
  };
  for (const Case& c : cases) {
    TMemoryWriter m;
    m.W.GetWriterSettings().SetLineBreak(c.mode);
    m.W.GetWriterSettings().SetUseTabCRLFEntitiesInAttributes(c.entities);
    m.W.OpenElement("a");
    m.W.Attribute("v", "x\r\ny\nz");
    m.W.FinishOpenElement();
    m.W.Text("x\r\ny\nz");
    m.W.CloseElement("a", false);
    EXPECT_EQ(m.Out(), std::string("<a v=\"") + c.attr + "\">" + c.text + "</a>") << int(c.mode);
  }
}

TEST(XmlDocWriter, CharactersTheEncodingLacks) {
  TMemoryWriter m;
  m.W.SetEncoding(EncodingOfCodePage(20127));
  m.W.OpenElement("a", stFinish);
  m.W.Text("caf\xC3\xA9 \xF0\x9F\x98\x80");
  m.W.CData("x\xC3\xA9y");
  m.W.CloseElement("a", false);
  EXPECT_EQ(m.Out(), "<a>caf&#233; &#128512;<![CDATA[x]]>&#233;<![CDATA[y]]></a>");
  // A single-byte encoding writes what it has as bytes.
  TMemoryWriter w1250;
  w1250.W.SetEncoding(EncodingOfCodePage(1250));
  w1250.W.XMLDeclaration();
  w1250.W.Text("\xC5\xA0\xC3\xA6");  // S with caron is in the code page, ae is not
  EXPECT_EQ(w1250.Out(), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\x8A&#230;");
}

// Markup has no escape: a name, comment, PI or document type that the
// encoding cannot hold is refused, and nothing of it is written.
TEST(XmlDocWriter, MarkupTheEncodingLacksIsRefused) {
  const std::string yeru = "\xD1\x8B";  // U+044B: in windows-1251, not in windows-1250
  struct Case {
    uint32_t codePage;
    std::function<void(TXMLWriter&)> write;
  };
  const std::string missing1250 = yeru, missingSjis = "\xC3\xA9";  // U+00E9 is not in Shift_JIS
  const Case cases[] = {
      {1250, [&](TXMLWriter& w) { w.OpenElement(missing1250, stFinishClose); }},
      {1250, [&](TXMLWriter& w) { w.Attribute("x" + missing1250, "v"); }},
      {1250, [&](TXMLWriter& w) { w.CloseElement(missing1250); }},
      {1250, [&](TXMLWriter& w) { w.Comment("c" + missing1250); }},
      {1250, [&](TXMLWriter& w) { w.ProcessingInstruction("p" + missing1250, "d"); }},
      {1250, [&](TXMLWriter& w) { w.ProcessingInstruction("p", "d" + missing1250); }},
      {1250, [&](TXMLWriter& w) { w.EntityReference("e" + missing1250); }},
      {1250, [&](TXMLWriter& w) { w.DocType("a [<!ENTITY e '" + missing1250 + "'>]"); }},
      {932, [&](TXMLWriter& w) { w.OpenElement(missingSjis, stFinishClose); }},
      {28592, [&](TXMLWriter& w) { w.Comment("\xE2\x82\xAC"); }},  // the euro sign is not in ISO-8859-2
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    TMemoryWriter m;
    m.W.SetEncoding(EncodingOfCodePage(c.codePage));
    m.W.OpenElement("r", stFinish);
    const std::string before = m.Out();
    EXPECT_THROW(c.write(m.W), EXmlWriterInvalidString);
    EXPECT_EQ(m.Out(), before);
  }
  // What the encoding holds is written as it is; text keeps its references.
  TMemoryWriter m;
  m.W.SetEncoding(EncodingOfCodePage(1251));
  m.W.OpenElement(yeru, stFinish);
  m.W.Comment(yeru);
  m.W.Text("\xC3\xA9");
  m.W.CloseElement(yeru, false);
  EXPECT_EQ(m.Out(), "<\xFB><!--\xFB-->&#233;</\xFB>");
  // Shift_JIS text: a character it lacks becomes a reference, not "?".
  TMemoryWriter sjis;
  sjis.W.SetEncoding(EncodingOfCodePage(932));
  sjis.W.Text("\xE3\x81\x82\xC3\xA9");  // U+3042 and U+00E9
  EXPECT_EQ(sjis.Out(), "\x82\xA0&#233;");
}

// The table of what an encoding holds is built once per code page and
// shared by every writer, from any thread.
TEST(XmlDocWriter, CharacterTableIsSharedPerEncoding) {
  std::vector<std::shared_ptr<const TOCharTable>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] { got[i] = TOCharTable::Of(*EncodingOfCodePage(1250)); });
  for (auto& t : threads) t.join();
  for (const auto& t : got) EXPECT_EQ(t.get(), got[0].get());
  EXPECT_NE(TOCharTable::Of(*EncodingOfCodePage(1251)).get(), got[0].get());
  EXPECT_TRUE(got[0]->IsSupported(0x0160));
  EXPECT_FALSE(got[0]->IsSupported(0x00E6));
  EXPECT_FALSE(got[0]->IsSupported(0x0153));  // oe ligature: written as "oe" by the charset, not itself
}

TEST(XmlDocWriter, ElementRecordsAndIndentation) {
  TMemoryWriter m;
  m.W.GetWriterSettings().SetIndentType(itIndent);
  TXMLWriterElement root = m.W.OpenElementR("root");
  root.Attribute("id", "1");
  TXMLWriterElement empty = root.OpenElementR("empty");
  empty.CloseElement();
  TXMLWriterElement child = root.OpenElementR("child");
  child.Text("t");
  EXPECT_THROW(child.Attribute("late", "v"), EXMLDOMException);
  child.CloseElement(false);
  root.CloseElement();
  EXPECT_EQ(m.Out(), "<root id=\"1\">\n  <empty/>\n  <child>t</child>\n</root>");
}

TEST(XmlDocWriter, ValidationAndIndentLevel) {
  TMemoryWriter m;
  EXPECT_THROW(m.W.OpenElement("1a"), EXmlWriterInvalidString);
  EXPECT_THROW(m.W.Comment("a--b"), EXmlWriterInvalidString);
  EXPECT_THROW(m.W.CData("]]>"), EXmlWriterInvalidString);
  EXPECT_THROW(m.W.ProcessingInstruction("p", "?>"), EXmlWriterInvalidString);
  EXPECT_THROW(m.W.Text("a\x01"), EXmlWriterInvalidString);
  EXPECT_EQ(m.Out(), "");  // nothing of a refused item is written
  m.W.SetDefaultIndentLevel(2);
  m.W.XMLDeclaration(false);
  EXPECT_THROW(m.W.SetDefaultIndentLevel(1), EXmlWriterException);
  m.W.GetWriterSettings().SetStrictXML(false);
  m.W.Comment("a--b");
  m.W.ProcessingInstruction("p", "");
  EXPECT_EQ(m.Out(), "<?xml version=\"1.0\"?><!--a--b--><?p?>");
}

TEST(XmlDocWriter, DirectWriterAndByteOrderMark) {
  TXMLWriter w;
  auto* direct = new TODirectTextWriter(1024);
  w.InitWriter(direct, true);
  w.OpenElement("a", stFinishClose);
  EXPECT_EQ(direct->GetDataString(), "<a/>");
  TElMemoryStream s;
  w.InitStream(&s, false);  // back to a stream writer
  EXPECT_TRUE(w.SupportsStreamOptions());
  w.SetEncoding(UTF8Encoding());
  w.Text("x");
  w.ReleaseDocument();
  EXPECT_EQ(s.Bytes(), (ByteArray{0xEF, 0xBB, 0xBF, 'x'}));
}

}  // namespace
}  // namespace ovik
