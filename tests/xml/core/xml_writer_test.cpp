// The plain writer: declaration, byte-order mark, escaping, namespace
// repair, unencodable characters and markup that cannot be written.
#include <gtest/gtest.h>

#include <functional>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_dom.h"

namespace ovik {
namespace {

// Builds small documents, in memory or from markup, saves them and compares the exact bytes, so
// quote style, attribute order and reference spelling all count. Most tests go through this
// helper, which returns the saved bytes as a string; an empty encoding leaves the choice to the
// document. Tests that compare a whole saved document first turn the byte-order mark off, except
// the first, which expects it. Element-level output is checked through the outer, inner and
// canonical forms instead. Content that has no written form must make the save throw, not the
// calls that build the tree.
std::string Save(TElXMLDOMDocument& d, const std::string& enc = "") { return StringOf(d.SaveToBytes(enc)); }

TEST(XmlWriter, NewDocumentGetsDeclarationAndBOM) {
  TElXMLDOMDocument doc;
  doc.AppendChild(doc.CreateElementNS("urn:x", "p:e"));
  EXPECT_EQ(Save(doc), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><p:e xmlns:p=\"urn:x\"/>");
  // The declaration added by the first save is in scope the second time.
  EXPECT_EQ(Save(doc), Save(doc));
  doc.SetWriteBOM(false);
  // The length is given because the expected bytes hold NULs: '<' is 00 3C and '?' is 00 3F in
  // big-endian order. With the mark off, the declaration starts at byte 0.
  EXPECT_EQ(Save(doc, "UTF-16BE").substr(0, 4), std::string("\0<\0?", 4));
}

TEST(XmlWriter, DeclarationFollowsTheSource) {
  TElXMLDOMDocument doc;
  doc.SetWriteBOM(false);
  doc.LoadFromBytes(BytesOf(std::string("<a/>")));
  EXPECT_EQ(Save(doc), "<a/>");
  // Asking for an encoding adds a declaration the source never had; without one a reader would
  // take the bytes for UTF-8.
  EXPECT_EQ(Save(doc, "iso-8859-1"), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a/>");
}

TEST(XmlWriter, Escaping) {
  TElXMLDOMDocument doc;
  doc.SetWriteBOM(false);
  doc.LoadFromBytes(BytesOf(std::string(
      "<a q='x' d=\"y\" n=\"&#10;&#9;&#13;\">]]&gt;&amp;&#x41;&#66;<e></e></a>")));
  TElXMLDOMElement* a = doc.GetDocumentElement();
  // Each attribute keeps the quote it was read with. Inside q's single quotes the apostrophe has
  // to become &apos;, while inside d's double quotes it stays bare. The carriage return needs a
  // reference, since a raw one would be read back as a line feed.
  a->GetAttributeNode("q")->SetNodeValue("'\"\r");
  a->GetAttributeNode("d")->SetNodeValue("'\"");
  // References that were loaded keep their spelling, decimal or hexadecimal, whereas the newly set
  // carriage return comes out as hexadecimal &#xD;. The pair <e></e> does collapse to <e/>.
  EXPECT_EQ(Save(doc), "<a q='&apos;&quot;&#xD;' d=\"'&quot;\" n=\"&#10;&#9;&#13;\">]]&gt;&amp;&#x41;&#66;<e/></a>");
  a->AppendChild(doc.CreateTextNode("]]>\t\n"));
  a->AppendChild(doc.CreateTextNode(""));
  // Attribute-value normalisation turns a raw tab or line feed into a space, so here they become
  // references; in element text the same two characters are written raw.
  a->SetAttribute("t", "\t\n");
  EXPECT_NE(Save(doc).find("t=\"&#x9;&#xA;\""), std::string::npos);
  EXPECT_NE(Save(doc).find("]]&gt;\t\n</a>"), std::string::npos);
  // This element is never attached to the document, so the test owns it. Its empty text child is
  // enough to get a start and an end tag instead of <x/>.
  std::unique_ptr<TElXMLDOMNode> empty(doc.CreateElement("x"));
  empty->AppendChild(doc.CreateTextNode(""));
  EXPECT_EQ(empty->GetOuterXML(), "<x></x>");
}

TEST(XmlWriter, OuterXMLDeclaresWhatTheElementNeeds) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string("<p:r xmlns:p='urn:p' xmlns:q='urn:q'><p:c q:a='1'>t</p:c></p:r>")));
  TElXMLDOMNode* c = doc.GetDocumentElement()->GetFirstChild();
  // Both prefixes are declared on the parent, so the fragment has to declare them itself: p for
  // the element name, q for the attribute. The added declarations follow the existing attributes
  // and use double quotes.
  EXPECT_EQ(c->GetOuterXML(), "<p:c q:a='1' xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">t</p:c>");
  EXPECT_EQ(doc.GetDocumentElement()->GetInnerXML(), "<p:c q:a='1' xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">t</p:c>");
}

// A declaration whose value is an entity reference is written as it was
// read, by each writer of an element, and still counts as the declaration.
TEST(XmlWriter, DeclarationsMadeOfEntitiesAreKept) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(BytesOf(std::string(
      "<!DOCTYPE r [<!ENTITY u \"urn:e\">]><p:r xmlns:p=\"&u;\" p:y=\"2\"><p:c xmlns=\"&u;\"/></p:r>")));
  TElXMLDOMElement* r = doc.GetDocumentElement();
  const std::string whole = "<p:r xmlns:p=\"&u;\" p:y=\"2\"><p:c xmlns=\"&u;\"/></p:r>";
  EXPECT_EQ(r->GetOuterXML(), whole);
  EXPECT_EQ(GetCanonicalXML(r, xcmMinCanon), whole);
  // The child's own xmlns keeps its &u;, but the declaration of p is brought in from the parent
  // and carries the resolved value urn:e.
  EXPECT_EQ(r->GetInnerXML(), "<p:c xmlns=\"&u;\" xmlns:p=\"urn:e\"/>");
}

TEST(XmlWriter, UnencodableCharacters) {
  TElXMLDOMDocument doc;
  doc.SetWriteBOM(false);
  TElXMLDOMElement* a = static_cast<TElXMLDOMElement*>(doc.AppendChild(doc.CreateElement("a")));
  // These two bytes are U+0160, which ISO-8859-1 lacks, so it becomes &#x160;. The U+00E9 in the
  // text below does fit and is written as the single byte E9.
  a->SetAttribute("v", "\xC5\xA0");
  a->AppendChild(doc.CreateTextNode("\xC5\xA0\xC3\xA9"));
  // A CDATA section cannot hold a reference, so it is closed before the character and reopened
  // after it, giving two sections around &#x160;.
  a->AppendChild(doc.CreateCDATASection("x\xC5\xA0y"));
  EXPECT_EQ(Save(doc, "ISO-8859-1"),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a v=\"&#x160;\">&#x160;\xE9<![CDATA[x]]>&#x160;<![CDATA[y]]></a>");
  // The result reads back to the same text.
  TElXMLDOMDocument back;
  back.LoadFromBytes(BytesOf(Save(doc, "ISO-8859-1")));
  EXPECT_EQ(GetTextContent(back.GetDocumentElement()), "\xC5\xA0\xC3\xA9x\xC5\xA0y");
  // Names, comments and processing instructions cannot carry them.
  TElXMLDOMNode* c = a->AppendChild(doc.CreateComment("\xC5\xA0"));
  EXPECT_THROW(Save(doc, "ISO-8859-1"), EElXMLEncodingError);
  // The comment has to go first, or the next save could throw because of it and prove nothing
  // about the element name.
  a->RemoveChild(c);
  a->AppendChild(doc.CreateElement("\xC5\xA0"));
  EXPECT_THROW(Save(doc, "ISO-8859-1"), EElXMLEncodingError);
}

TEST(XmlWriter, MarkupThatCannotBeWritten) {
  TElXMLDOMDocument doc;
  TElXMLDOMNode* a = doc.AppendChild(doc.CreateElement("a"));
  TElXMLDOMNode* c = a->AppendChild(doc.CreateComment("a--b"));
  EXPECT_THROW(Save(doc), EElXMLError);
  a->RemoveChild(c);
  // A trailing hyphen would run into the closing mark and give "--->", which XML forbids.
  a->AppendChild(doc.CreateComment("ends-"));
  EXPECT_THROW(Save(doc), EElXMLError);
  a->RemoveChild(a->GetFirstChild());
  // The section is split inside its end mark: "x]]" closes the first one and ">y" opens the
  // second, so neither contains "]]>".
  a->AppendChild(doc.CreateCDATASection("x]]>y"));
  doc.SetWriteBOM(false);
  EXPECT_EQ(Save(doc), "<?xml version=\"1.0\" encoding=\"utf-8\"?><a><![CDATA[x]]]]><![CDATA[>y]]></a>");
}

// What the loader refuses is not written either: characters XML has no form
// for, entity references without a name to write, names that are no names
// or whose prefix is not declared, and the reserved PI target.
TEST(XmlWriter, ContentTheLoaderRefuses) {
  // The function may also change the element it is given; the node it returns is appended to that
  // element before the save.
  struct Case {
    const char* what;
    std::function<TElXMLDOMNode*(TElXMLDOMDocument&, TElXMLDOMElement*)> add;
  };
  auto text = [](const char* t) {
    return [t](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* { return d.CreateTextNode(t); };
  };
  auto ref = [](const char* v) {
    // What gets written comes from the node value, not from the name "n". A leading $ marks
    // hexadecimal digits, so $E9 gives &#xE9;, and plain digits are decimal, so 233 gives &#233;.
    return [v](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* {
      TElXMLDOMNode* r = d.CreateEntityReference("n");
      r->SetNodeValue(v);
      return r;
    };
  };
  auto elem = [](const char* n) {
    return [n](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* { return d.CreateElement(n); };
  };
  // The bad name goes on the element itself; the empty text only gives the caller something to
  // append.
  auto attr = [](const char* n) {
    return [n](TElXMLDOMDocument& d, TElXMLDOMElement* e) -> TElXMLDOMNode* {
      e->SetAttribute(n, "1");
      return d.CreateTextNode("");
    };
  };
  auto pi = [](const char* n) {
    return [n](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* {
      return d.CreateProcessingInstruction(n, "d");
    };
  };
  const Case kCases[] = {
      {"C0 control in text", text("a\x01")},
      {"C0 control after other text", text("\xC3\xA9\x1F")},
      {"U+FFFE in text", text("a\xEF\xBF\xBE")},
      {"U+FFFF in text", text("\xEF\xBF\xBF")},
      {"control in a comment", [](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* {
         return d.CreateComment("\x02");
       }},
      {"control in a PI", [](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* {
         return d.CreateProcessingInstruction("pi", "\x03");
       }},
      {"control in CDATA", [](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* {
         return d.CreateCDATASection("\x04");
       }},
      {"U+FFFE in CDATA", [](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* {
         return d.CreateCDATASection("\xEF\xBF\xBE");
       }},
      {"control in an attribute", [](TElXMLDOMDocument& d, TElXMLDOMElement* e) -> TElXMLDOMNode* {
         e->SetAttribute("v", "x\x05");
         return d.CreateTextNode("");
       }},
      {"reference without a name", [](TElXMLDOMDocument& d, TElXMLDOMElement*) -> TElXMLDOMNode* {
         // Only the name is set here and the value is not, so there is nothing to write between &
         // and the semicolon.
         return d.CreateEntityReference("amp");
       }},
      {"reference with a blank", ref("a b")},
      {"reference to a control", ref("$1")},
      {"reference to U+FFFE", ref("$FFFE")},
      {"reference to NUL", ref("0")},
      {"reference with bad digits", ref("$zz")},
      {"element name starting with a digit", elem("1a")},
      {"element name with a blank", elem("a b")},
      {"element name with two colons", elem("a:b:c")},
      {"element of an undeclared prefix", elem("p:x")},
      {"attribute name with a quote", attr("a\"b")},
      {"attribute name starting with a digit", attr("1x")},
      {"attribute of an undeclared prefix", attr("q:y")},
      {"PI target xml", pi("xml")},
      {"PI target XmL", pi("XmL")},
      {"PI target with a blank", pi("a b")},
  };
  // The refusal must not depend on the target. In a single-byte encoding U+FFFE must not slip
  // through as a character reference, as an ordinary unencodable character would.
  for (const char* enc : {"", "iso-8859-1", "utf-16"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + " / " + enc);
      // A fresh document for each case keeps one bad node from causing the next failure. The tree
      // is built outside the expectation, so an exception from building it fails the test.
      TElXMLDOMDocument doc;
      auto* e = static_cast<TElXMLDOMElement*>(doc.AppendChild(doc.CreateElement("a")));
      e->AppendChild(c.add(doc, e));
      EXPECT_THROW(Save(doc, enc), EElXMLError);
    }
  }
  // Well-formed references are written as they are.
  TElXMLDOMDocument doc;
  doc.SetWriteBOM(false);
  auto* e = static_cast<TElXMLDOMElement*>(doc.AppendChild(doc.CreateElement("a")));
  for (const char* v : {"amp", "$E9", "233", "$10FFFD"}) {
    TElXMLDOMNode* r = doc.CreateEntityReference("n");
    r->SetNodeValue(v);
    e->AppendChild(r);
  }
  EXPECT_EQ(Save(doc), "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>&amp;&#xE9;&#233;&#x10FFFD;</a>");
}

TEST(XmlWriter, StringCodec) {
  TElXMLStringCodec sc;
  sc.WriteString("ab");
  // Writing at position 1 replaces the "b"; an insertion would have given "aXb".
  sc.SetPosition(1);
  sc.WriteString("X");
  EXPECT_EQ(sc.GetText(), "aX");
}

}  // namespace
}  // namespace ovik
