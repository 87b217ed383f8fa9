// The class DOM: counts and list views, the document's node count, the
// namespace cache, the attribute index, editing that keeps documents whole
// (checked with xmllint), deep trees, sorting that leaves results apart
// from the tree, and XPath and XSLT agreeing with the record DOM.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../support/run_tool.h"
#include "../xpath_cases.h"
#include "rtl/streams.h"
#include "xmldoc/cdom/cdom_lists.h"
#include "xmldoc/cdom/cdom_xpath.h"
#include "xmldoc/cdom/cdom_xslt.h"
#include "xmldoc/text/xml_messages.h"
#include "xmldoc/xpath/pdom_xpath.h"
#include "xmldoc/xslt/pdom_xslt.h"
#include "xmldoc/xslt/xslt_engine.h"

namespace ovik::cdom {
namespace {

IXMLDocumentPtr Load(const std::string& xml, TXMLWhiteSpaceHandling ws = wshPreserve) {
  IXMLDocumentPtr doc = NewXMLDocument();
  doc->SetWhiteSpaceHandling(ws);
  EXPECT_TRUE(doc->LoadFromXML(xml)) << xml;
  return doc;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no error";
}

std::string Names(const IXMLNodeList& list) {
  std::string s;
  for (int32_t i = 0; i < list.GetCount(); ++i) s += list.Get(i)->GetNodeName() + list.Get(i)->GetText() + ";";
  return s;
}

TEST(ClassDom, CountsAndPositionalViews) {
  TXMLDocument doc("r");
  PXMLNode r = doc.GetDocumentElement();
  EXPECT_EQ(r->GetChildCount(), 0);
  for (const char* n : {"a", "b", "c", "d", "e"}) r->AddChild(n);
  EXPECT_EQ(r->GetChildCount(), 5);
  TXMLChildNodeList* kids = r->GetChildNodes();
  EXPECT_EQ(kids->Get(2)->GetNodeName(), "c");
  EXPECT_EQ(kids->Get(3)->GetNodeName(), "d");
  EXPECT_EQ(ErrorOf([&] { kids->Get(5); }), "List index 5 out of range.");
  EXPECT_EQ(ErrorOf([&] { kids->Get(-1); }), "List index -1 out of range.");
  EXPECT_EQ(r->GetCChildFromEnd(0, ctChild)->GetNodeName(), "e");
  kids->Get(1)->DeleteSelf();
  EXPECT_EQ(kids->Count(), 4);
  EXPECT_EQ(kids->Get(1)->GetNodeName(), "c");
  r->DeleteChildren();
  EXPECT_EQ(r->GetChildCount(), 0);
  EXPECT_EQ(r->GetFirstChild(), nullptr);
  r->AddChild("z");
  EXPECT_EQ(r->GetChildCount(), 1);
  EXPECT_EQ(r->GetFirstChild()->GetAbsolutePath(), "/r/z");
  EXPECT_EQ(r->GetFirstChild()->GetNodeLevel(), 2);
  PXMLNode text = r->AddText("t");
  EXPECT_EQ(ErrorOf([&] { text->AddChild("x"); }), OXmlLng_NodeMustBeDOMDocumentOrElement);
}

TEST(ClassDom, DocumentCountsItsNodes) {
  IXMLDocumentPtr empty = NewXMLDocument();
  EXPECT_EQ(empty->GetAbsoluteNodeCount(), 0u);
  EXPECT_EQ(empty->GetDocumentElement(), nullptr);
  EXPECT_EQ(empty->GetNode()->GetNodeType(), ntDocument);
  TXMLDocument doc("root", true);
  EXPECT_EQ(doc.GetAbsoluteNodeCount(), 5u);
  PXMLNode decl = doc.GetNode()->GetFirstChild();
  EXPECT_EQ(decl->GetNodeType(), ntXMLDeclaration);
  EXPECT_EQ(decl->GetNodeValue(), "version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"");
  PXMLNode dummy = doc.GetDummyNode();
  EXPECT_EQ(doc.GetDummyNode(), dummy);
  EXPECT_EQ(doc.GetAbsoluteNodeCount(), 5u);
  doc.Clear();
  EXPECT_EQ(doc.GetNode()->GetChildCount(), 0);
  EXPECT_EQ(doc.GetAbsoluteNodeCount(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Nodes live in records the document hands out again; under
// AddressSanitizer a freed one is still reported when touched.
TEST(ClassDomDeathTest, FreedNodeIsReportedUnderAddressSanitizer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TXMLDocument doc("r");
        PXMLNode r = doc.GetDocumentElement();
        PXMLNode a = r->AddChild("a");
        r->AddChild("b");
        a->DeleteSelf();
        volatile auto type = a->GetNodeType();
        (void)type;
      },
      "use-after-poison");
}
#endif

TEST(ClassDom, NameSpaceCache) {
  IXMLDocumentPtr doc = Load("<r xmlns='urn:d' xmlns:p='urn:p'><a k='1'><p:e p:x='2'/></a></r>");
  PXMLNode a = doc->GetDocumentElement()->GetFirstChild();
  PXMLNode e = a->GetFirstChild();
  EXPECT_EQ(e->GetNameSpaceURI(), "urn:p");
  doc->PreloadNamespaces();
  EXPECT_EQ(a->GetNameSpaceURI(), "urn:d");
  EXPECT_EQ(a->GetFirstAttribute()->GetNameSpaceURI(), "");
  EXPECT_EQ(e->GetFirstAttribute()->GetNameSpaceURI(), "urn:p");
  // Resolved once, kept when the declaration goes.
  doc->GetDocumentElement()->DeleteAttribute("xmlns:p");
  EXPECT_EQ(e->GetNameSpaceURI(), "urn:p");
  std::string uri;
  EXPECT_TRUE(a->FindNameSpaceURIByPrefix("xml", uri));
  EXPECT_EQ(uri, "http://www.w3.org/XML/1998/namespace");
  // A node made with a namespace declares it where it lands, once.
  TXMLDocument doc2("r");
  PXMLNode r = doc2.GetDocumentElement();
  PXMLNode q = r->AppendChild(doc2.CreateElementNS("urn:q", "q:e"));
  EXPECT_EQ(q->GetAttribute("xmlns:q"), "urn:q");
  PXMLNode q2 = q->AppendChild(doc2.CreateElementNS("urn:q", "q:f"));
  EXPECT_FALSE(q2->HasAttributes());
  EXPECT_FALSE(r->AppendChild(doc2.CreateElement("q:g"))->HasAttributes());
  PXMLNode h = doc2.CreateElementNS("", "h");
  EXPECT_EQ(h->GetNameSpaceURI(), "");
  h->DeleteSelf();  // a node never linked is its creator's to free
}

TEST(ClassDom, XmlSpaceIsAMarkUnderTag) {
  IXMLDocumentPtr doc = Load("<r/>", wshTag);
  PXMLNode r = doc->GetDocumentElement();
  EXPECT_EQ(r->AddAttribute("XML:SPACE", "Preserve"), nullptr);
  EXPECT_FALSE(r->HasAttributes());
  EXPECT_EQ(r->GetPreserveWhiteSpace(), pwPreserve);
  EXPECT_EQ(doc->XML(), "<r xml:space=\"preserve\"/>");
  IXMLDocumentPtr plain = Load("<r/>", wshRemove);
  EXPECT_NE(plain->GetDocumentElement()->AddAttribute("xml:space", "preserve"), nullptr);
}

TEST(ClassDom, IndexesOfManyAttributesAndChildren) {
  TXMLDocument doc("r");
  PXMLNode r = doc.GetDocumentElement();
  for (int i = 0; i < 300; ++i) r->AddAttribute("a" + std::to_string(i), std::to_string(i));
  EXPECT_EQ(r->GetAttribute("a299"), "299");
  r->InsertAttribute("b", "x", r->GetFirstAttribute());
  EXPECT_EQ(r->GetAttribute("b"), "x");
  EXPECT_EQ(r->GetAttribute("a150"), "150");
  for (int i = 0; i < 299; ++i) r->AddChild("y");
  r->AddChild("x")->SetAttribute("n", "1");
  r->AddChild("x")->SetAttribute("n", "2");
  std::unique_ptr<TXMLNodeIndex> index;
  PXMLNode x;
  ASSERT_TRUE(r->FindChildWithIndex("x", x, index));
  EXPECT_TRUE(index);
  EXPECT_EQ(x->GetAttribute("n"), "2");
}

std::string Visit(TXMLChildEnumerator e) {
  std::string s;
  for (PXMLNode n : e) s += (n->GetNodeType() == ntText ? n->GetNodeValue() : n->GetNodeName()) + ";";
  return s;
}

TEST(ClassDom, ChildAndAttributeEnumerators) {
  IXMLDocumentPtr doc = Load("<r x='1' y='2'><a/>t<b/></r>");
  PXMLNode r = doc->GetDocumentElement();
  EXPECT_EQ(Visit(r->GetChildEnumerator()), "a;t;b;");
  EXPECT_EQ(Visit(r->GetAttributeEnumerator()), "x;y;");
  EXPECT_EQ(Visit(r->GetFirstChild()->GetChildEnumerator()), "");
  EXPECT_EQ(Visit(r->GetAttributeNode("x")->GetChildEnumerator()), "");
  // A copy goes on from where the original stood; the original keeps its place.
  TXMLChildEnumerator e = r->GetChildEnumerator();
  ASSERT_TRUE(e.MoveNext());
  TXMLChildEnumerator copy = e.GetEnumerator();
  ASSERT_TRUE(copy.MoveNext());
  EXPECT_EQ(copy.GetCurrent()->GetNodeValue(), "t");
  EXPECT_EQ(e.GetCurrent()->GetNodeName(), "a");
  ASSERT_TRUE(e.MoveNext() && e.MoveNext());
  EXPECT_EQ(e.GetCurrent()->GetNodeName(), "b");
  EXPECT_FALSE(e.MoveNext());
  EXPECT_FALSE(e.MoveNext());
}

// Editing the chain while walking it: the walk goes on after the node it
// stood on even when that node leaves, and never touches a freed node.
TEST(ClassDom, EnumeratorsSurviveChanges) {
  struct Case {
    const char* what;
    std::function<void(PXMLNode r, PXMLNode n, PXMLNode other)> edit;
    const char* visited;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"free each", [](PXMLNode, PXMLNode n, PXMLNode) { n->DeleteSelf(); }, "a;b;c;d;", "<r/>"},
      {"move each away", [](PXMLNode, PXMLNode n, PXMLNode o) { o->AppendChild(n); }, "a;b;c;d;", "<r/>"},
      {"free the next",
       [](PXMLNode, PXMLNode n, PXMLNode) {
         if (n->GetNextSibling()) n->GetNextSibling()->DeleteSelf();
       },
       "a;c;", "<r><a/><c/></r>"},
      {"free the previous",
       [](PXMLNode, PXMLNode n, PXMLNode) {
         if (n->GetPreviousSibling()) n->GetPreviousSibling()->DeleteSelf();
       },
       "a;b;c;d;", "<r><d/></r>"},
      {"append while walking",
       [](PXMLNode r, PXMLNode n, PXMLNode) {
         if (n->GetNodeName() == "d") r->AddChild("e");
       },
       "a;b;c;d;e;", "<r><a/><b/><c/><d/><e/></r>"},
      {"insert before the current",
       [](PXMLNode r, PXMLNode n, PXMLNode) {
         if (n->GetNodeName() == "b") r->InsertChild("x", n);
       },
       "a;b;c;d;", "<r><a/><x/><b/><c/><d/></r>"},
      {"exchange with the last",
       [](PXMLNode r, PXMLNode n, PXMLNode) {
         if (n->GetNodeName() == "a") n->ExchangeWithNode(r->GetLastChild());
       },
       "a;d;b;c;a;", "<r><d/><b/><c/><a/></r>"},
      {"empty and refill",
       [](PXMLNode r, PXMLNode n, PXMLNode) {
         if (n->GetNodeName() == "b") {
           r->DeleteChildren();
           r->AddChild("z");
         }
       },
       "a;b;z;", "<r><z/></r>"},
      {"free the parent",
       [](PXMLNode r, PXMLNode n, PXMLNode) {
         if (n->GetNodeName() == "b") r->DeleteSelf();
       },
       "a;b;", ""},
  };
  for (const Case& c : cases) {
    IXMLDocumentPtr doc = Load("<w><r><a/><b/><c/><d/></r><o/></w>");
    PXMLNode w = doc->GetDocumentElement();
    PXMLNode r = w->GetFirstChild();
    PXMLNode o = w->GetLastChild();
    std::string visited;
    for (PXMLNode n : r->GetChildEnumerator()) {
      visited += n->GetNodeName() + ";";
      c.edit(r, n, o);
    }
    EXPECT_EQ(visited, c.visited) << c.what;
    PXMLNode left = w->GetFirstChild();
    EXPECT_EQ(left->GetNodeName() == "r" ? left->XML() : "", c.after) << c.what;
  }
  // Attributes: dropping each one while walking them.
  IXMLDocumentPtr doc = Load("<r p='1' q='2' s='3'/>");
  PXMLNode r = doc->GetDocumentElement();
  std::string visited;
  for (PXMLNode a : r->GetAttributeEnumerator()) {
    visited += a->GetNodeName() + ";";
    r->DeleteAttribute(a);
  }
  EXPECT_EQ(visited, "p;q;s;");
  EXPECT_EQ(r->GetAttributeCount(), 0);
  // An enumerator that outlives its document ends.
  TXMLChildEnumerator e = r->GetChildEnumerator();
  doc.reset();
  EXPECT_FALSE(e.MoveNext());
}

// Replacing an attribute in front of itself keeps its place and the new value.
TEST(ClassDom, InsertAttributeBeforeItsOwnName) {
  IXMLDocumentPtr doc = Load("<r a='1' b='2' c='3'/>");
  PXMLNode r = doc->GetDocumentElement();
  PXMLNode b = r->GetAttributeNode("b");
  PXMLNode nb = r->InsertAttribute("b", "new", b);
  ASSERT_NE(nb, nullptr);
  EXPECT_EQ(r->GetAttributeCount(), 3);
  EXPECT_EQ(doc->XML(), "<r a=\"1\" b=\"new\" c=\"3\"/>");
}

// An ancestor can't go under its descendant; the tree stays as it was.
TEST(ClassDom, NoNodeIntoItsOwnSubtree) {
  IXMLDocumentPtr doc = Load("<r><a><b><c/></b></a></r>");
  const std::string before = doc->XML();
  PXMLNode a = doc->GetDocumentElement()->GetFirstChild();
  PXMLNode c = a->GetFirstChild()->GetFirstChild();
  EXPECT_EQ(ErrorOf([&] { c->AppendChild(a); }), OXmlLng_NodeIntoOwnSubtree);
  EXPECT_EQ(ErrorOf([&] { c->InsertBefore(a, nullptr); }), OXmlLng_NodeIntoOwnSubtree);
  EXPECT_EQ(ErrorOf([&] { a->AppendChild(a); }), OXmlLng_NodeIntoOwnSubtree);
  EXPECT_EQ(ErrorOf([&] { c->ReplaceChild(a, c->AppendChild(doc->CreateElement("d"))); }), OXmlLng_NodeIntoOwnSubtree);
  c->DeleteChildren();
  EXPECT_EQ(doc->XML(), before);
}

// Sorting a result list orders the list only; the tree sorts itself only
// when asked to.
TEST(ClassDom, SortingResultsLeavesTheTree) {
  IXMLDocumentPtr doc = Load("<r><i>c</i><i>a</i><i>b</i></r>");
  const std::string before = doc->XML();
  IXMLNodeListPtr list = SelectNodes(doc->GetDocumentElement(), "i");
  ASSERT_EQ(list->GetCount(), 3);
  auto byText = [](PXMLNode x, PXMLNode y) { return x->GetText().compare(y->GetText()); };
  list->Sort(byText);
  EXPECT_EQ(Names(*list), "ia;ib;ic;");
  EXPECT_EQ(doc->XML(), before);
  TXMLResNodeList empty;
  EXPECT_EQ(ErrorOf([&] { empty.Sort(byText); }), "no error");
  doc->GetDocumentElement()->SortChildNodes(byText, false);
  EXPECT_EQ(doc->XML(), "<r><i>a</i><i>b</i><i>c</i></r>");
}

TEST(ClassDom, XslSortLeavesTheSourceAsItWas) {
  const TXMLDOMXSLTEngineClass saved = RegisteredXSLTEngineClass.load();
  RegisterXSLTEngine();
  IXMLDocumentPtr source = Load("<r><i>c</i><i>a</i><i>b</i><j><i>2</i><i>1</i></j></r>");
  const std::string before = source->XML();
  IXMLDocumentPtr style = Load(
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output method='text'/><xsl:template match='/'><xsl:for-each select='//i'><xsl:sort select='.'/>"
      "<xsl:value-of select='.'/></xsl:for-each></xsl:template></xsl:stylesheet>",
      wshTag);
  style->PreloadNamespaces();
  source->PreloadNamespaces();
  TXSLTEngine engine;
  EXPECT_EQ(engine.Transform(source->GetNode(), style->GetDocumentElement()), "12abc");
  EXPECT_EQ(source->XML(), before);
  RegisteredXSLTEngineClass.store(saved);
}

// Runs f on a thread with a small stack, so that a walk that recurses per
// level fails at any depth worth testing.
void OnSmallStack(void (*f)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, [](void* p) -> void* { reinterpret_cast<void (*)()>(p)(); return nullptr; },
                           reinterpret_cast<void*>(f)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Loading, saving, cloning, namespace loading, sorting and freeing walk the
// links, so depth costs no stack.
TEST(ClassDom, DeepDocuments) {
  OnSmallStack([] {
    constexpr int kDepth = 100000;
    std::string xml;
    xml.reserve(kDepth * 8);
    for (int i = 0; i < kDepth; ++i) xml += "<a>";
    xml += "x";
    for (int i = 0; i < kDepth; ++i) xml += "</a>";
    auto doc = std::make_shared<TXMLDocument>();
    ASSERT_TRUE(doc->LoadFromXML(xml));
    EXPECT_EQ(doc->GetAbsoluteNodeCount(), uint64_t(kDepth) + 1);
    doc->PreloadNamespaces();
    // "//" walks the levels without a call per level, with positions too.
    EXPECT_EQ(SelectNodes(doc->GetNode(), "//a")->GetCount(), kDepth);
    EXPECT_EQ(SelectNodes(doc->GetNode(), "//a[1]")->GetCount(), kDepth);
    doc->GetNode()->SortChildNodesByName(true);
    EXPECT_EQ(doc->XML(), xml);
    TXMLDocument other;
    PXMLNode copy = doc->GetDocumentElement()->CloneNode(true, &other);
    other.GetNode()->AppendChild(copy);
    EXPECT_EQ(other.GetAbsoluteNodeCount(), uint64_t(kDepth) + 1);
    doc->GetDocumentElement()->DeleteSelf();
    EXPECT_EQ(doc->GetAbsoluteNodeCount(), 0u);
    other.Clear();
    EXPECT_EQ(other.GetAbsoluteNodeCount(), 0u);
  });
}

// Insert, remove, move, exchange, clone across documents, sort, the
// same-name attribute and an ancestor refused under its descendant: the
// results hold the expected text and pass xmllint.
TEST(ClassDom, EditedDocumentsStayWellFormed) {
  if (test::RunTool("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is missing";
  auto src = std::make_shared<TXMLDocument>();
  ASSERT_TRUE(src->LoadFromXML_UTF8(
      "<?xml version='1.0'?><lib xmlns:m='urn:m'><book id='1'><m:t>A &amp; B</m:t></book><book id='2'/></lib>"));
  PXMLNode lib = src->GetDocumentElement();
  PXMLNode b1 = lib->GetFirstChild(), b2 = b1->GetNextSibling();
  PXMLNode b0 = lib->InsertChild("book", b1);
  b0->SetAttribute("id", "0");
  b0->InsertAttribute("id", "zero", b0->GetAttributeNode("id"));
  b0->AddCDATASection("x]]y");
  b0->AddText("<&>\"'");
  b2->AppendChild(b1->GetFirstChild());
  EXPECT_ANY_THROW(b2->GetFirstChild()->AppendChild(lib));
  b1->DeleteSelf();
  lib->AddComment("end");
  b0->ExchangeWithNode(b2);
  lib->SortChildNodesByName(false);
  TXMLDocument dst("shelf", true);
  dst.GetDocumentElement()->AppendChild(lib->CloneNode(true, &dst));
  dst.GetDocumentElement()->GetFirstChild()->AppendChild(b2->CloneNode(true, &dst))->SetAttributeNS("urn:n", "n:k", "v");
  const std::string file = testing::TempDir() + "ovik_cdom_" + std::to_string(getpid()) + ".xml";
  for (TXMLDocument* doc : {src.get(), &dst}) {
    doc->SaveToFile(file);
    int status = 0;
    test::RunTool("xmllint --noout " + file + " 2>&1", &status);
    EXPECT_EQ(status, 0) << doc->XML();
  }
  std::remove(file.c_str());
  EXPECT_EQ(src->XML(),
            "<?xml version=\"1.0\"?><lib xmlns:m=\"urn:m\"><!--end--><book id=\"zero\"><![CDATA[x]]y]]>"
            "&lt;&amp;&gt;\"'</book><book id=\"2\"><m:t>A &amp; B</m:t></book></lib>");
  PXMLNode copied = dst.GetDocumentElement()->GetFirstChild()->GetLastChild();
  EXPECT_EQ(copied->GetFirstChild()->GetNameSpaceURI(), "urn:m");
  EXPECT_EQ(copied->GetAttributeNS("urn:n", "k"), "v");
}

// The XPath table answers with the class DOM as with the record DOM (which
// is checked against xmllint).
TEST(ClassDomXPath, AgreesWithTheRecordDom) {
  const std::string sample = std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/xpath_sample.xml";
  IXMLDocumentPtr doc = NewXMLDocument();
  ASSERT_TRUE(doc->GetNode()->LoadFromFile(sample));
  pdom::IXMLDocumentPtr rec = pdom::NewXMLDocument();
  ASSERT_TRUE(rec->GetNode()->LoadFromFile(sample));
  auto run = [](auto& xpath, TXMLDOMNode context) {
    std::vector<std::string> out;
    const IRPNResultPtr r = xpath.TCustomXPath::Execute(context);
    const TXMLDOMAdapter& a = *xpath.GetAdapter();
    if (auto* nodes = dynamic_cast<IXMLDOMNodeList*>(r.get())) {
      for (int32_t i = 0; i < nodes->GetCount(); ++i)
        out.push_back(a.GetNodePath(nodes->Get(i)) + "=" + a.GetNodeValueOrText(nodes->Get(i)));
    } else if (!r->IsNull()) {
      out.push_back(XPathResultToString(r));
    }
    return out;
  };
  for (const test::Case& c : test::kCases) {
    SCOPED_TRACE(c.expr);
    TXPath byClass;
    pdom::TXPath byRecord;
    byClass.LoadFromString(c.expr);
    byRecord.LoadFromString(c.expr);
    EXPECT_EQ(run(byClass, doc->GetNode()), run(byRecord, rec->GetNode()));
  }
}

// Each execution of an XPath object is bounded in work, in both DOMs. By
// default the bound is the least one for a small document (a filter of
// 3,000 siblings by their count, nine million visits, and "//" below each
// of 4,000 nested elements, eight million, stop at it a fraction of a
// second in), and a share per node for a large one; with a bound set, an
// expression past it stops while a cheap one runs, each execution with
// the whole bound. (Inside a function call the error comes wrapped as an
// evaluation error with the same message.)
TEST(ClassDomXPath, WorkIsBounded) {
  std::string siblings = "<r>", nested = "<doc>";
  for (int i = 0; i < 3000; ++i) siblings += "<i/>";
  siblings += "</r>";
  for (int i = 0; i < 4000; ++i) nested += "<a>";
  for (int i = 0; i < 4000; ++i) nested += "</a>";
  nested += "</doc>";
  const std::string past = "XPath expression needs too much work (more than " + std::to_string(kXPathMinWork) +
                           " node visits)";
  auto check = [&](auto& doc, auto& xpath, auto& bounded) {
    const struct {
      const std::string& xml;
      const char *costly, *cheap, *count;
    } cases[] = {{siblings, "count(//i[count(../i) > position()])", "count(//i[not(ancestor::i)])", "3000"},
                 {nested, "count(/doc//a//a)", "count(/doc//a)", "4000"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.costly);
      ASSERT_TRUE(doc->GetNode()->LoadFromXML(c.xml));
      EXPECT_EQ(xpath.GetMaxWork(), 0u);
      xpath.LoadFromString(c.costly);
      try {
        xpath.TCustomXPath::Execute(doc->GetNode());
        ADD_FAILURE() << "no error past the bound";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), past);
      }
      xpath.LoadFromString(c.cheap);
      EXPECT_EQ(XPathResultToString(xpath.TCustomXPath::Execute(doc->GetNode())), c.count);
    }
    // 150,000 siblings: the bound is their share.
    std::string many = "<r>";
    for (int i = 0; i < 150000; ++i) many += "<i/>";
    ASSERT_TRUE(doc->GetNode()->LoadFromXML(many + "</r>"));
    const uint64_t limit = doc->GetAbsoluteNodeCount() * kXPathWorkPerNode;
    EXPECT_GT(limit, kXPathMinWork);
    xpath.LoadFromString("count(//i[count(../i) > position()])");
    try {
      xpath.TCustomXPath::Execute(doc->GetNode());
      ADD_FAILURE() << "no error past the bound";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "XPath expression needs too much work (more than " + std::to_string(limit) + " node visits)");
    }
    ASSERT_TRUE(doc->GetNode()->LoadFromXML("<r><i/><i/><i/><i/><i/><i/><i/><i/><i/><i/></r>"));
    bounded.SetMaxWork(60);
    bounded.LoadFromString("count(//i[count(../i) > position()])");
    try {
      bounded.TCustomXPath::Execute(doc->GetNode());
      ADD_FAILURE() << "no error past the bound";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "XPath expression needs too much work (more than 60 node visits)");
    }
    bounded.LoadFromString("count(/r/i)");
    for (int run = 0; run < 2; ++run)
      EXPECT_EQ(XPathResultToString(bounded.TCustomXPath::Execute(doc->GetNode())), "10");
  };
  {
    SCOPED_TRACE("class DOM");
    IXMLDocumentPtr doc = NewXMLDocument();
    TXPath xpath, bounded;
    check(doc, xpath, bounded);
  }
  {
    SCOPED_TRACE("record DOM");
    pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
    pdom::TXPath xpath, bounded;
    check(doc, xpath, bounded);
  }
}

// String values count the nodes and characters they walk, in both DOMs:
// under a bound that a string of each of 200 elements of 50 characters
// keeps well within, the string of the parent of each (a walk of the whole
// document each time) stops; by default the same over 2,000 elements stops
// at the least bound.
TEST(ClassDomXPath, StringValuesCountTheirWork) {
  auto elements = [](int n) {
    std::string xml = "<r>";
    for (int i = 0; i < n; ++i) xml += "<i>" + std::string(50, 'x') + "</i>";
    return xml + "</r>";
  };
  const std::string costly = "count(//i[string(..) != 'q'])";
  auto fails = [&](auto& xpath, auto node, uint64_t bound) {
    xpath.LoadFromString(costly);
    try {
      xpath.TCustomXPath::Execute(node);
      ADD_FAILURE() << "no error past the bound";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("XPath expression needs too much work (more than " +
                                           std::to_string(bound) + " node visits)"),
                std::string::npos)
          << e.what();
    }
  };
  auto check = [&](auto& doc, auto& xpath, auto& bounded) {
    ASSERT_TRUE(doc->GetNode()->LoadFromXML(elements(200)));
    bounded.SetMaxWork(20000);
    bounded.LoadFromString("count(//i[string(.) != 'q'])");
    EXPECT_EQ(XPathResultToString(bounded.TCustomXPath::Execute(doc->GetNode())), "200");
    fails(bounded, doc->GetNode(), 20000);
    ASSERT_TRUE(doc->GetNode()->LoadFromXML(elements(2000)));
    fails(xpath, doc->GetNode(), kXPathMinWork);
  };
  {
    SCOPED_TRACE("class DOM");
    IXMLDocumentPtr doc = NewXMLDocument();
    TXPath xpath, bounded;
    check(doc, xpath, bounded);
  }
  {
    SCOPED_TRACE("record DOM");
    pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
    pdom::TXPath xpath, bounded;
    check(doc, xpath, bounded);
  }
}

}  // namespace
}  // namespace ovik::cdom
