// The layer in front of the XSLT engine: output settings and the XML
// declaration and document type they write, the engine registration, the
// record DOM's XSLT front and TransformNode (through a recording engine),
// and the record DOM's element lookups by name, checked against xmllint.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_tool.h"
#include "xmldoc/readwrite/xml_writer.h"
#include "xmldoc/text/text_writer.h"
#include "xmldoc/xpath/pdom_xpath.h"
#include "xmldoc/xslt/pdom_xslt.h"

namespace ovik {
namespace {

using pdom::PXMLNode;

// A parse failure is only recorded as a test failure; the caller still gets the document and the
// test runs on.
pdom::IXMLDocumentPtr Load(const std::string& xml) {
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  EXPECT_TRUE(doc->GetNode()->LoadFromXML(xml));
  return doc;
}

std::string Bytes(const TElMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

// --- output settings ---------------------------------------------------------------------------

TEST(XSLTOutput, LoadFromNodeReadsAndRejects) {
  // The adapter tells LoadFromNode how to read nodes of this DOM, so the settings reader itself
  // does not depend on the record DOM.
  const TXMLDOMAdapterClass a = pdom::TOXmlPDOMXPathAdapter::Instance();
  pdom::IXMLDocumentPtr doc =
      Load("<o method='xhtml' indent='yes' omit-xml-declaration='yes' standalone='no' encoding='windows-1250'"
           " doctype-public='P' doctype-system='S' version='1.1'/>");
  TXSLTOutput out;
  // Checked before the load, so that the "1.1" below can only have come from the attribute.
  EXPECT_EQ(out.GetVersion(), "1.0");
  out.LoadFromNode(doc->GetDocumentElement(), a);
  EXPECT_EQ(out.GetMethod(), xmXHTML);
  EXPECT_TRUE(out.GetExplicitMethod());
  EXPECT_TRUE(out.GetIndent());
  EXPECT_TRUE(out.GetOmitXmlDeclaration());
  EXPECT_EQ(out.GetStandalone(), xsNo);
  EXPECT_EQ(out.GetEncoding(), "windows-1250");
  EXPECT_EQ(out.GetDoctypePublic(), "P");
  EXPECT_EQ(out.GetDoctypeSystem(), "S");
  EXPECT_EQ(out.GetVersion(), "1.1");
  // Absent attributes leave the settings alone.
  out.LoadFromNode(Load("<o/>")->GetDocumentElement(), a);
  // The method is left over from the first load. A load that reset the settings to defaults first
  // would fail here.
  EXPECT_EQ(out.GetMethod(), xmXHTML);

  // Values are compared exactly: "HTML" and "Yes" fail for their case alone, and "true" is no
  // substitute for "yes". Each message quotes the value as it was written.
  const struct {
    const char* xml;
    const char* message;
  } bad[] = {
      {"<o method='HTML'/>", "Invalid XSLT method string \"HTML\""},
      {"<o indent='true'/>", "Invalid XSLT yes/no value \"true\""},
      {"<o omit-xml-declaration='Yes'/>", "Invalid XSLT yes/no value \"Yes\""},
      {"<o standalone='maybe'/>", "Invalid XSLT standalone string \"maybe\""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.xml);
    pdom::IXMLDocumentPtr d = Load(c.xml);
    // Fresh settings for each case, so that nothing read by an earlier case carries over.
    TXSLTOutput o;
    try {
      o.LoadFromNode(d->GetDocumentElement(), a);
      // Reached only when the load returned normally. The try block is used instead of
      // EXPECT_THROW because the message is compared too.
      ADD_FAILURE() << "no error";
    } catch (const EXSLTException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The header as written on a string (aStream false) or a stream output.
std::string Header(const TXSLTOutput& aOutput, bool aStream, const std::string& aRoot = "html") {
  if (aStream) {
    TElMemoryStream s;
    {
      TXMLWriter w(&s, false);
      // Without this, a byte-order mark could precede the header, and the comparison is byte for
      // byte.
      w.SetWriteBOM(false);
      aOutput.WriteHeader(w, aRoot);
      w.ReleaseDocument();
    }
    return Bytes(s);
  }
  auto* text = new TODirectTextWriter();
  TXMLWriter w;
  w.InitWriter(text, true);
  aOutput.WriteHeader(w, aRoot);
  // The text is fetched while the writer is still in scope.
  return text->GetDataString();
}

TEST(XSLTOutput, WriteHeader) {
  // The setup is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct TCase {
    const char* name;
    void (*setup)(TXSLTOutput&);
    bool stream;
    const char* want;
  };
  // The wanted strings also fix the line ends: a document type ends with a newline, an XML
  // declaration does not. The name after DOCTYPE is the root name passed to Header, "html" by
  // default. The case with a public identifier alone keeps the default method, so it has to switch
  // the declaration off to get only the document type.
  const TCase cases[] = {
      {"xml defaults", [](TXSLTOutput&) {}, false, "<?xml version=\"1.0\"?>"},
      {"html writes no declaration", [](TXSLTOutput& o) { o.SetMethod(xmHTML); }, false, ""},
      {"text writes nothing",
       [](TXSLTOutput& o) { o.SetMethod(xmText); o.SetDoctypeSystem("s.dtd"); }, false, ""},
      {"default version by method",
       [](TXSLTOutput& o) { o.SetMethod(xmXHTML); o.SetVersion(""); o.SetStandalone(xsYes); }, false,
       "<?xml version=\"1.0\" standalone=\"yes\"?>"},
      {"system identifier alone",
       [](TXSLTOutput& o) { o.SetMethod(xmHTML); o.SetDoctypeSystem("about:legacy-compat"); }, false,
       "<!DOCTYPE html SYSTEM \"about:legacy-compat\">\n"},
      {"public identifier alone",
       [](TXSLTOutput& o) { o.SetOmitXmlDeclaration(true); o.SetDoctypePublic("-//W3C//DTD HTML 4.01//EN"); },
       false, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n"},
      {"both identifiers",
       [](TXSLTOutput& o) { o.SetMethod(xmHTML); o.SetDoctypePublic("P"); o.SetDoctypeSystem("S"); }, false,
       "<!DOCTYPE html PUBLIC \"P\" \"S\">\n"},
      {"unknown encoding is not checked on a string",
       [](TXSLTOutput& o) { o.SetEncoding("x-nowhere"); }, false, "<?xml version=\"1.0\" encoding=\"x-nowhere\"?>"},
      {"encoding switches a stream",
       [](TXSLTOutput& o) { o.SetEncoding("windows-1250"); o.SetVersion("1.0"); }, true,
       "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TXSLTOutput o;
    c.setup(o);
    EXPECT_EQ(Header(o, c.stream), c.want);
  }

  // The chosen encoding is the one the rest of the output is written in.
  TXSLTOutput o;
  o.SetEncoding("windows-1250");
  // These streams are written without Header, because the test needs the same writer after the
  // header, first for more text and then for the exception.
  TElMemoryStream s;
  {
    TXMLWriter w(&s, false);
    o.WriteHeader(w, "r");
    // The two UTF-8 bytes C5 99 must come out as the single byte F8. That shows the header changed
    // the writer's encoding and did not merely name it.
    w.Text("\xC5\x99");  // r with caron: 0xF8 in Windows-1250
    w.ReleaseDocument();
  }
  EXPECT_EQ(Bytes(s), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\xF8");

  // An unknown name on a stream raises before anything is written.
  o.SetEncoding("x-nowhere");
  TElMemoryStream empty;
  {
    TXMLWriter w(&empty, false);
    try {
      o.WriteHeader(w, "r");
      ADD_FAILURE() << "no error";
    } catch (const EXSLTException& e) {
      EXPECT_EQ(std::string(e.what()), "Encoding \"x-nowhere\" not supported.");
    }
    // Releasing after the exception gives any text still held by the writer its chance to reach
    // the stream, so the size of 0 covers that text as well.
    w.ReleaseDocument();
  }
  EXPECT_EQ(empty.GetSize(), 0);
}

// The three settings differ only in their method at first, so each different answer for the same
// name comes from the method.
TEST(XSLTOutput, HTMLElementTables) {
  TXSLTOutput html, xhtml, xml;
  html.SetMethod(xmHTML);
  xhtml.SetMethod(xmXHTML);
  html.SetIndent(true);
  xhtml.SetIndent(true);
  xml.SetIndent(true);
  // Element names ignore case under the html method but not under xhtml: "BR" is void for the
  // first and unknown to the second, which knows only "br".
  EXPECT_TRUE(html.IsHTMLVoidElement("BR"));
  EXPECT_FALSE(xhtml.IsHTMLVoidElement("BR"));
  EXPECT_TRUE(xhtml.IsHTMLVoidElement("br"));
  // First, last and absent names of both tables.
  for (const char* n : {"area", "wbr", "hr", "source"}) EXPECT_TRUE(html.IsHTMLVoidElement(n)) << n;
  for (const char* n : {"a", "var", "textarea", "strong"}) EXPECT_TRUE(html.IsHTMLInlineElement(n)) << n;
  // None of these is in either table: a real block element, the empty string, and made-up names
  // that sort near the two ends of the alphabet.
  for (const char* n : {"div", "", "aa", "zz"}) {
    EXPECT_FALSE(html.IsHTMLVoidElement(n)) << n;
    EXPECT_FALSE(html.IsHTMLInlineElement(n)) << n;
  }
  EXPECT_TRUE(html.IndentElement("div"));
  // Inline elements are not indented. "SPAN" counts as inline for html, but xhtml does not
  // recognise the capitals, so there it is indented like an unknown element.
  EXPECT_FALSE(html.IndentElement("SPAN"));
  EXPECT_TRUE(xhtml.IndentElement("SPAN"));
  // With the xml method this answer is false even though indenting is switched on.
  EXPECT_FALSE(xml.IndentElement("div"));
  html.SetIndent(false);
  EXPECT_FALSE(html.IndentElement("div"));
}

// --- engine registration and the record-DOM front ----------------------------------------------

// Records what it was called with and writes a fixed text.
struct TCalls {
  TXMLDOMAdapterClass adapter = nullptr;
  TXMLDOMNode node = nullptr;
  TXMLDOMNode stylesheet = nullptr;
  int transforms = 0;
  int engines = 0;
};
// Global because the fronts build their engines themselves, and the tests get no pointer to them.
// It is not synchronised, so only single-threaded tests may use the recording engine.
TCalls gCalls;

class TRecordingEngine final : public TXMLDOMXSLTEngine {
public:
  // Counting constructions lets a test tell one lasting engine from a new engine for each call.
  explicit TRecordingEngine(TXMLDOMAdapterClass aAdapter) : TXMLDOMXSLTEngine(aAdapter) {
    gCalls.adapter = aAdapter;
    ++gCalls.engines;
  }
  using TXMLDOMXSLTEngine::DoGetFile;
  using TXMLDOMXSLTEngine::Transform;
  // Overriding one overload hides the inherited ones of the same name, which is why the using
  // declaration for Transform stands above.
  void Transform(TXMLDOMNode aNode, TXMLDOMNode aStylesheet, TOCustomTextWriter& aWriter) override {
    gCalls.node = aNode;
    gCalls.stylesheet = aStylesheet;
    ++gCalls.transforms;
    // The bytes C3 A9 are one character in UTF-8. Dropping, doubling or converting them on the way
    // to the result would change the comparison in the tests.
    aWriter.WriteString("<p>\xC3\xA9</p>");
  }
};

// Registers the recording engine for one test.
struct TRegistered {
  // The record is reset before the class is registered, so counts start at 0 whatever ran earlier.
  TRegistered() {
    gCalls = {};
    RegisteredXSLTEngineClass = &XSLTEngineClassOf<TRecordingEngine>;
  }
  // Runs on a failed ASSERT too, so the next test finds no engine registered.
  ~TRegistered() { RegisteredXSLTEngineClass = nullptr; }
};

TEST(XSLTFront, WithoutARegisteredEngine) {
  // The whole test rests on this, so a registration left behind by another test stops it here
  // instead of causing odd failures below.
  ASSERT_EQ(RegisteredXSLTEngineClass.load(), nullptr);
  pdom::IXMLDocumentPtr doc = Load("<r/>");
  pdom::IXMLDocumentPtr style = Load("<s/>");
  const std::string message = "The XSLT engine is not available. Add the XSLT engine module to the program.";
  try {
    // The constructor itself must throw; no Transform call is needed to learn that the engine is
    // missing.
    pdom::TXSLTEngine engine;
    ADD_FAILURE() << "no error";
  } catch (const EXSLTException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  TElMemoryStream s;
  // Both forms, the one returning a string and the one writing to a stream, report the missing
  // engine in the same way.
  EXPECT_THROW(pdom::TransformNode(doc->GetNode(), style->GetDocumentElement()), EXSLTException);
  EXPECT_THROW(pdom::TransformNode(doc->GetNode(), style->GetDocumentElement(), s), EXSLTException);
  // No style sheet: nothing to do, so no engine is needed.
  EXPECT_EQ(pdom::TransformNode(doc->GetNode(), nullptr), "");
  pdom::TransformNode(doc->GetNode(), nullptr, s);
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(XSLTFront, ForwardsToTheRegisteredEngine) {
  TRegistered registered;
  pdom::IXMLDocumentPtr doc = Load("<r/>");
  pdom::IXMLDocumentPtr style = Load("<s/>");
  const PXMLNode node = doc->GetNode(), sheet = style->GetDocumentElement();

  auto front = std::make_shared<pdom::TXSLTEngine>();
  const pdom::IXSLTEnginePtr engine = front;
  // The engine is made together with the front, before the first transformation.
  EXPECT_EQ(gCalls.engines, 1);
  EXPECT_EQ(gCalls.adapter, pdom::TOXmlPDOMXPathAdapter::Instance());
  EXPECT_EQ(engine->Transform(node, sheet), "<p>\xC3\xA9</p>");
  EXPECT_EQ(gCalls.node, node);
  EXPECT_EQ(gCalls.stylesheet, sheet);
  TElMemoryStream s;
  engine->Transform(node, sheet, s);
  EXPECT_EQ(Bytes(s), "<p>\xC3\xA9</p>");  // UTF-8 without a byte-order mark, as xsltproc writes it
  // One transformation for the string and one for the stream.
  EXPECT_EQ(gCalls.transforms, 2);
  // One engine serves all transformations of the front, with its settings.
  EXPECT_EQ(gCalls.engines, 1);
  // The setting is read back through a second GetOutput call, so it must have been stored in the
  // front's lasting settings.
  engine->GetOutput().SetMethod(xmHTML);
  EXPECT_EQ(engine->GetOutput().GetMethod(), xmHTML);

  // TransformNode makes an engine for the call.
  gCalls = {};
  EXPECT_EQ(pdom::TransformNode(doc->GetDocumentElement(), sheet), "<p>\xC3\xA9</p>");
  EXPECT_EQ(gCalls.node, doc->GetDocumentElement());
  EXPECT_EQ(gCalls.stylesheet, sheet);
  TElMemoryStream t;
  pdom::TransformNode(node, sheet, t);
  EXPECT_EQ(Bytes(t), "<p>\xC3\xA9</p>");
  // Two calls with a style sheet, two engines. The call without one, next, leaves the transform
  // count at 2.
  EXPECT_EQ(gCalls.engines, 2);
  EXPECT_EQ(pdom::TransformNode(node, nullptr), "");
  EXPECT_EQ(gCalls.transforms, 2);
}

// Registration is read by every front, on any thread, while a module may
// store its class.
class TFixedEngine final : public TXMLDOMXSLTEngine {
public:
  using TXMLDOMXSLTEngine::TXMLDOMXSLTEngine;
  using TXMLDOMXSLTEngine::Transform;
  // Keeps no state and does not touch gCalls, so many threads can run it at once without a data
  // race.
  void Transform(TXMLDOMNode, TXMLDOMNode, TOCustomTextWriter& aWriter) override { aWriter.WriteString("fixed"); }
};

TEST(XSLTFront, RegistrationAcrossThreads) {
  pdom::IXMLDocumentPtr doc = Load("<r/>");
  const PXMLNode sheet = doc->GetDocumentElement();
  // Stored before the threads start, so that even their first transformation finds an engine.
  RegisteredXSLTEngineClass = &XSLTEngineClassOf<TFixedEngine>;
  // Atomic because four threads may add to it. Mismatches are counted there and checked once,
  // after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each thread works on its own document.
      pdom::IXMLDocumentPtr own = Load("<d/>");
      for (int i = 0; i < 200; ++i)
        if (pdom::TransformNode(own->GetNode(), own->GetDocumentElement()) != "fixed") ++wrong;
    });
  // Stores the same class over and over: whichever store a reader sees, the result must be
  // "fixed", while loads and stores still meet.
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) RegisteredXSLTEngineClass.store(&XSLTEngineClassOf<TFixedEngine>);
  });
  // All threads must have ended before the count is read and the registration is taken away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(pdom::TransformNode(doc->GetNode(), sheet), "fixed");
  // Leaves the state that WithoutARegisteredEngine asserts at its start.
  RegisteredXSLTEngineClass = nullptr;
}

// Files named by a stylesheet come only from the caller's callback, even
// when a local file of that name exists.
TEST(XSLTFront, FilesComeOnlyFromTheCallback) {
  // A real, readable file is put in place, so an engine that fell back to the disk would find it
  // and be noticed.
  const std::string dir = ovik::test::Chomp(ovik::test::RunTool("mktemp -d"));
  const std::string local = dir + "/secret.xml";
  FILE* f = std::fopen(local.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("<secret/>", f);
  std::fclose(f);
  // Built directly with the adapter, so this test needs no registration.
  TRecordingEngine engine(pdom::TOXmlPDOMXPathAdapter::Instance());
  EXPECT_EQ(engine.DoGetFile(local), nullptr);
  std::vector<std::string> asked;
  // Answers for one name only. For any other name outStream stays null, which DoGetFile passes on
  // as "no file".
  engine.SetOnGetFile([&](const std::string& aURI, std::unique_ptr<TElStream>& outStream) {
    asked.push_back(aURI);
    if (aURI == local) outStream = std::make_unique<TElMemoryStream>(ByteArray{'<', 'x', '/', '>'});
  });
  std::unique_ptr<TElStream> got = engine.DoGetFile(local);
  ASSERT_NE(got, nullptr);
  // The callback supplies the 4 bytes "<x/>", while the file on disk holds the 9 bytes
  // "<secret/>", so the size tells the two apart.
  EXPECT_EQ(got->GetSize(), 4);  // the callback's stream, not the file
  EXPECT_EQ(engine.DoGetFile("other.xml"), nullptr);
  // Names reach the callback unchanged and in order, including the one it did not answer.
  EXPECT_EQ(asked, (std::vector<std::string>{local, "other.xml"}));
  ovik::test::RunTool("rm -rf " + dir);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

using pdom::PXMLNode;

// --- element lookups by name -------------------------------------------------------------------

const std::string kTagSample = std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/tagname_sample.xml";

// Builds the list in the form XmllintIds returns, with a space before each entry: two elements
// give ' id="1" id="2"', an empty list gives "".
std::string Ids(const pdom::IXMLNodeListPtr& aList) {
  std::string ids;
  for (int32_t i = 0; i < aList->GetCount(); ++i) ids += " id=\"" + aList->Get(i)->GetAttribute("id") + "\"";
  return ids;
}

// The ids of the elements an XPath selects, as xmllint prints them.
std::string XmllintIds(const std::string& aXPath) {
  // The expression stands in single quotes for the shell, so callers must write its string
  // literals with double quotes. Error output is dropped; an expression that selects nothing
  // leaves an empty string.
  std::string out = ovik::test::RunTool("xmllint --xpath '" + aXPath + "/@id' " + kTagSample + " 2>/dev/null");
  // The separators are evened out so the layout of the tool's output does not matter. Line ends
  // become spaces, trailing spaces go, one leading space is ensured and double spaces shrink to
  // one. For example, 'id="1"' and 'id="2"' on two lines become ' id="1" id="2"'.
  for (char& c : out)
    if (c == '\n') c = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (!out.empty() && out[0] != ' ') out = " " + out;
  for (size_t p; (p = out.find("  ")) != std::string::npos;) out.erase(p, 1);
  return out;
}

TEST(RecordDOMLookup, ElementsByTagNameAgreeWithXmllint) {
  // The expected ids come from xmllint, so without it there is nothing to compare with.
  if (ovik::test::RunTool("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is missing";
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  ASSERT_TRUE(doc->GetNode()->LoadFromFile(kTagSample));
  const PXMLNode r = doc->GetDocumentElement();
  PXMLNode y = nullptr;
  ASSERT_TRUE(r->FindChild("y", y));
  struct TCase {
    PXMLNode from;
    const char* fromPath;  // the same node for xmllint
    // Null and "" differ: null selects the lookup by qualified name, "" asks for elements in no
    // namespace.
    const char* uri;       // nullptr: by qualified name
    const char* name;
    bool recursive;
  };
  const TCase cases[] = {
      {r, "/*", nullptr, "x", true},       {r, "/*", nullptr, "p:x", true},    {r, "/*", nullptr, "x", false},
      {y, "/*/*[3]", nullptr, "x", true},  {r, "/*", nullptr, "nothing", true},
      {r, "/*", "urn:u", "x", true},       {r, "/*", "urn:v", "x", true},      {r, "/*", "", "x", true},
      {r, "/*", "urn:u", "y", true},       {r, "/*", "urn:v", "y", true},      {r, "/*", "urn:u", "x", false},
      {y, "/*/*[3]", "urn:u", "x", true},  {y, "/*/*[3]", "urn:v", "x", false}, {r, "/*", "urn:w", "x", true},
  };
  for (const TCase& c : cases) {
    // Both axes leave out the starting element, so the lookups must not return it either, even if
    // its own name matches.
    std::string step = std::string(c.recursive ? "/descendant::" : "/child::");
    std::string xpath = c.fromPath + step + "*[";
    xpath += c.uri ? std::string("local-name()=\"") + c.name + "\" and namespace-uri()=\"" + c.uri + "\"]"
                   : std::string("name()=\"") + c.name + "\"]";
    SCOPED_TRACE(xpath);
    pdom::IXMLNodeListPtr list;
    const bool found = c.uri ? pdom::GetElementsByTagNameNS(c.from, c.uri, c.name, list, c.recursive)
                             : pdom::GetElementsByTagName(c.from, c.name, list, c.recursive);
    // A list is set even when nothing matches; it is then empty.
    ASSERT_NE(list, nullptr);
    const std::string want = XmllintIds(xpath);
    EXPECT_EQ(Ids(list), want);
    // The return value must say the same as the list: true exactly when it has entries.
    EXPECT_EQ(found, !want.empty());
  }
}

// --- the XPath front ---------------------------------------------------------------------------

TEST(RecordDOMXPath, FrontsReturnResults) {
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  ASSERT_TRUE(doc->GetNode()->LoadFromXML("<r xmlns='urn:u'><n>1</n><n>2</n></r>"));
  const pdom::IXPathPtr xpath = std::make_shared<pdom::TXPath>();
  xpath->LoadFromString("count(//*)");
  // The root and its two n children make 3.
  EXPECT_EQ(xpath->Execute(doc->GetNode())->AsNumber(), 3);
  // Matching on local-name() is needed because the elements are in urn:u, and an unprefixed XPath
  // name means no namespace until the read namespace is set further down.
  xpath->LoadFromString("//*[local-name() = 'n']");
  const pdom::IXPathResultPtr nodes = xpath->Execute(doc->GetNode());
  EXPECT_EQ(nodes->ResultType(), xrtNodes);
  EXPECT_EQ(nodes->AsNodeList()->GetCount(), 2);
  EXPECT_EQ(nodes->AsStringList(), (std::vector<std::string>{"1", "2"}));

  // The document's read namespace serves unprefixed names; a manager replaces it.
  doc->SetReadNameSpaceURI("urn:u");
  EXPECT_EQ(pdom::ExecuteXPath(doc->GetNode(), "//n")->GetCount(), 2);
  // 1 + 2, taken from the text of the two elements.
  EXPECT_EQ(pdom::ExecuteXPath(doc->GetNode(), "sum(//n)")->AsNumber(), 3);
  auto manager = CreateNameSpaceManager();
  manager->AddNameSpace("u", "urn:u");
  EXPECT_EQ(pdom::ExecuteXPath(doc->GetNode(), "//u:n", manager)->AsNodeList()->GetCount(), 2);
}

TEST(RecordDOMXPath, SelectionForms) {
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  // Two children share the local name "a" in different namespaces, so a lookup that ignored the
  // namespace would find both.
  ASSERT_TRUE(doc->GetNode()->LoadFromXML("<r xmlns='urn:u' xmlns:p='urn:v'><a>1</a><p:a>2</p:a></r>"));
  const PXMLNode r = doc->GetDocumentElement();
  // Turns a null node into "nil", so a failed lookup shows as a mismatch and not as a crash.
  auto text = [](PXMLNode n) { return n ? n->GetText() : std::string("nil"); };
  pdom::IXMLNodeListPtr list;
  ASSERT_TRUE(pdom::SelectNodesNS(r, "urn:u", "a", list));
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(text(list->Get(0)), "1");
  list = pdom::SelectNodesNS(r, "urn:v", "a");
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(text(list->Get(0)), "2");
  // The list still holds the previous match here; the count of 0 below shows it is replaced and
  // not kept.
  EXPECT_FALSE(pdom::SelectNodesNS(r, "urn:w", "a", list));
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(pdom::SelectNodes(r, "*")->GetCount(), 2);

  // The manager forms always ask the XPath engine: q:a is no child name.
  auto manager = CreateNameSpaceManager();
  manager->AddNameSpace("q", "urn:v");
  // The document declares p, not q, so without the manager the prefix leads to no node, and the
  // result is null with no exception.
  EXPECT_EQ(pdom::SelectNode(r, "q:a"), nullptr);
  EXPECT_EQ(text(pdom::SelectNode(r, "q:a", manager)), "2");
  PXMLNode n = nullptr;
  EXPECT_TRUE(pdom::SelectNode(r, "q:a", manager, n));
  EXPECT_EQ(text(n), "2");
  // q:* takes every child in urn:v, which is p:a alone.
  EXPECT_EQ(pdom::SelectNodes(r, "q:*", manager)->GetCount(), 1);
  EXPECT_EQ(pdom::SelectNode(r, "q:b", manager), nullptr);

  // The dummy forms replace null with the document's own dummy node, so the result can be used
  // without a null check.
  EXPECT_EQ(pdom::SelectNodeDummy(r, "nothing"), doc->GetDummyNode());
  EXPECT_EQ(pdom::SelectNodeDummy(r, "q:b", manager), doc->GetDummyNode());
  EXPECT_EQ(text(pdom::SelectNodeDummy(r, "p:a")), "2");
  EXPECT_EQ(text(pdom::SelectNodeDummy(r, "q:a", manager)), "2");
}

// A path applied to a value is relative to each of its nodes, and "|"
// joins values that are not plain paths.
TEST(RecordDOMXPath, PathsAndUnionsOverValues) {
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  ASSERT_TRUE(doc->GetNode()->LoadFromXML("<r><ref>b</ref><v>main</v></r>"));
  // Some counts show more than a path being followed. The two text nodes and r make 3. The union
  // of v with itself is 1, because a node is counted once. The minus applies to the finished
  // count, giving -2. The last case has a string on the left, which "|" refuses.
  const struct {
    const char* expr;
    const char* want;  // or a part of the message
  } cases[] = {
      {"count(choose(true(), /r/ref, /r/v)/text())", "1"},
      {"string(choose(false(), /r/ref, /r/v)/text())", "main"},
      {"count(choose(true(), /r, /r)/v | /r/ref)", "2"},
      {"count(choose(true(), /r, /r)//text() | /r)", "3"},
      {"count(choose(true(), /r/ref, /r/v) | /r/v)", "2"},
      {"count(/r/v | choose(true(), /r/ref, /r))", "2"},
      {"count(choose(true(), /r/v, /r) | choose(1, /r/v, /r))", "1"},
      {"count(/r/*) = count(choose(true(), /r/ref, /r) | /r/v)", "true"},
      {"-count(choose(true(), /r/ref, /r) | /r/v)", "-2"},
      {"count(/r/v | /r/nothing)", "1"},
      {"'a' | /r", "node lists on both sides"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string got;
    try {
      got = XPathResultToString(pdom::ExecuteXPath(doc->GetNode(), c.expr)->RPNResult());
    } catch (const Exception& e) {
      got = e.what();
    }
    // Only a part has to match, because the error text around the wanted words is not fixed here.
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace ovik
