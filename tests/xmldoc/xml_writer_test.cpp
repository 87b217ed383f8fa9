// The push writer: escaping, line breaks, indentation, validation and
// references for characters the output encoding lacks.
#include <gtest/gtest.h>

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
