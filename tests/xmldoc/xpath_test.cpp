// XPath over the record DOM. The table runs against xmllint, which is the
// oracle wherever XPath 1.0 fixes the answer; the other cases pin down what
// this engine defines itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../support/run_tool.h"
#include "xpath_cases.h"
#include "xml/core/xpath_eval.h"
#include "xmldoc/xpath/dom_adapter.h"
#include "xmldoc/xpath/pdom_xpath.h"

namespace ovik {
namespace {

using pdom::PXMLNode;

const std::string kSample = std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/xpath_sample.xml";

pdom::IXMLDocumentPtr Load(const std::string& xml) {
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  EXPECT_TRUE(doc->GetNode()->LoadFromXML(xml));
  return doc;
}

// A node-set as the string values of its nodes; any other value as one
// XPath string.
std::vector<std::string> Values(const IRPNResultPtr& r, const TXMLDOMAdapter& a) {
  std::vector<std::string> out;
  if (auto* nodes = dynamic_cast<IXMLDOMNodeList*>(r.get())) {
    for (int32_t i = 0; i < nodes->GetCount(); ++i) out.push_back(a.GetNodeValueOrText(nodes->Get(i)));
  } else if (!r->IsNull()) {
    out.push_back(XPathResultToString(r));
  }
  return out;
}

std::vector<std::string> Eval(const std::string& expr, PXMLNode context) {
  pdom::TXPath xpath;
  xpath.LoadFromString(expr);
  return Values(xpath.Execute(context)->RPNResult(), *xpath.GetAdapter());
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One xmllint shell session evaluating string(E) for every E in order.
std::vector<std::string> XmllintStrings(const std::vector<std::string>& exprs) {
  std::string script;
  for (const auto& e : exprs) script += "xpath string(" + e + ")\n";
  const std::string out = ovik::test::RunTool("printf '%s' " + ShellQuote(script) + " | xmllint --shell " + kSample);
  std::vector<std::string> values;
  const std::string marker = "Object is a string : ";
  for (size_t p = out.find(marker); p != std::string::npos; p = out.find(marker, p)) {
    p += marker.size();
    values.push_back(out.substr(p, out.find('\n', p) - p));
  }
  return values;
}

using namespace ovik::test;

TEST(XPathConformance, AgreesWithXmllint) {
  if (ovik::test::RunTool("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is missing";
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  ASSERT_TRUE(doc->GetNode()->LoadFromFile(kSample));
  // First pass: values, and the sizes of node-sets.
  std::vector<std::string> first;
  for (const Case& c : kCases) first.push_back(c.kind == kValue ? std::string(c.expr) : "count(" + std::string(c.expr) + ")");
  const std::vector<std::string> firstOut = XmllintStrings(first);
  ASSERT_EQ(firstOut.size(), first.size());
  // Second pass: the string value of every node, in document order.
  std::vector<std::string> second;
  for (size_t i = 0; i < std::size(kCases); ++i)
    if (kCases[i].kind != kValue)
      for (int n = 1; n <= std::stoi(firstOut[i]); ++n)
        second.push_back("(" + std::string(kCases[i].expr) + ")[" + std::to_string(n) + "]");
  const std::vector<std::string> secondOut = XmllintStrings(second);
  ASSERT_EQ(secondOut.size(), second.size());
  size_t next = 0;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.expr);
    std::vector<std::string> got;
    try {
      got = Eval(c.expr, doc->GetNode());
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    if (c.kind == kValue) {
      EXPECT_EQ(got, std::vector<std::string>{firstOut[i]});
      continue;
    }
    const size_t n = size_t(std::stoi(firstOut[i]));
    std::vector<std::string> want(secondOut.begin() + long(next), secondOut.begin() + long(next + n));
    next += n;
    EXPECT_EQ(got, want);
  }
}

// What the grammar makes of texts that read two ways, and what it refuses.
TEST(XPathGrammar, ReadsAndRefuses) {
  pdom::IXMLDocumentPtr doc =
      Load("<r><a>6</a><b>3</b><div>d</div><x><y>1</y></x><x><y>2</y></x><a2 v=\"it's\"/></r>");
  const PXMLNode r = doc->GetDocumentElement();
  struct Row {
    const char* expr;
    const char* want;  // values joined by "|", or "error" for a refused text
  } rows[] = {
      {"a div b", "2"}, {"a DIV b", "2"}, {"div", "d"}, {"2 * 3", "6"}, {"count(*)", "6"},
      {"count(x)/y", "error"}, {"x/y", "1|2"}, {"(x)/y", "1|2"}, {"(x|a)/y", "1|2"}, {"a/./.././b", "3"},
      {"a/", "error"}, {"x//", "error"}, {"'it''s' = a2/@v", "true"}, {"a mod b", "error"}, {".5", "error"},
      {"0.5", "0.5"}, {"a/ /b", "error"}, {"foo::bar", "error"}, {"x[2]/y", "2"}, {"x[y=2]/y", "2"},
      {"concat('x')/b", "error"}, {"count(x/y[1])", "2"}, {"a | /r/b", "6|3"},
      {"boolean((1)[/r])", "false"}, {"count(x//.)", "6"}, {"count(//@v)", "1"}, {"(x)[2]/y", "2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    std::string got;
    try {
      for (const std::string& v : Eval(row.expr, r)) got += (got.empty() ? "" : "|") + v;
    } catch (const Exception&) {
      got = "error";
    }
    EXPECT_EQ(got, row.want);
  }
}

// A path applied to a function's value and a union with one: in document
// order, as their plain twins are in xmllint, though each input's nodes
// come after the previous input's.
TEST(XPathOrder, PathsOverValuesComeInDocumentOrder) {
  pdom::IXMLDocumentPtr doc = Load(
      "<r><a n='1'><a n='2'><b n='3'/></a><b n='4'><a n='5'><b n='6'/></a></b></a><b n='7'/></r>");
  const struct {
    const char* expr;
    const char* want;
  } rows[] = {
      {"choose(true(), //a, /r)/b/@n", "3|4|6"},                  // //a/b/@n
      {"choose(true(), //a, /r)/*/@n", "2|3|4|6"},                // //a/*/@n
      {"choose(true(), //b/@n, /r) | //a/@n", "1|2|3|4|5|6|7"},  // //b/@n | //a/@n
      {"choose(true(), //a, /r)/b/@n | choose(true(), /r/b/@n, /r)", "3|4|6|7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expr);
    std::string got;
    for (const std::string& v : Eval(row.expr, doc->GetNode())) got += (got.empty() ? "" : "|") + v;
    EXPECT_EQ(got, row.want);
  }
  // Many nodes, reached deepest last but lying deepest first.
  std::string nested, want;
  for (int i = 0; i < 40; ++i) nested += "<a>";
  for (int i = 39; i >= 0; --i) {
    nested += "<b>" + std::to_string(i) + "</b></a>";
    want += (want.empty() ? "" : "|") + std::to_string(i);
  }
  pdom::IXMLDocumentPtr deep = Load(nested);
  for (const char* expr : {"//a/b", "choose(true(), //a, /)/b"}) {
    SCOPED_TRACE(expr);
    std::string got;
    for (const std::string& v : Eval(expr, deep->GetNode())) got += (got.empty() ? "" : "|") + v;
    EXPECT_EQ(got, want);
  }
}

// One compiled XPath used over two documents: an absolute path inside it
// must answer from the document of its context node every time.
TEST(XPathDocuments, AbsolutePathFollowsTheContextDocument) {
  pdom::IXMLDocumentPtr a = Load("<r><w>a</w><v>1</v></r>");
  pdom::IXMLDocumentPtr b = Load("<r><w>b</w><v>2</v><v>3</v></r>");
  pdom::TXPath xpath;
  xpath.LoadFromString("/r/v");
  EXPECT_EQ(Values(xpath.Execute(a->GetNode())->RPNResult(), *xpath.GetAdapter()), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Values(xpath.Execute(b->GetNode())->RPNResult(), *xpath.GetAdapter()), (std::vector<std::string>{"2", "3"}));
  a.reset();  // the first document's nodes must not come back
  EXPECT_EQ(Values(xpath.Execute(b->GetNode())->RPNResult(), *xpath.GetAdapter()), (std::vector<std::string>{"2", "3"}));

  // Within one execution: the same absolute path seen from nodes of two documents.
  pdom::IXMLDocumentPtr c = Load("<r><w>c</w><v>4</v></r>");
  pdom::TXPath mixed;
  mixed.SetOnGetVariable([&](const TXPathInNode&, const std::string&, IRPNResultPtr& ioResult) {
    auto list = mixed.GetAdapter()->CreateNodeList(true);
    list->Add(c->GetDocumentElement()->GetLastChild());
    list->Add(b->GetDocumentElement()->GetLastChild());
    ioResult = list;
  });
  mixed.LoadFromString("$nodes[/r/w = 'b']");
  EXPECT_EQ(Values(mixed.Execute(c->GetNode())->RPNResult(), *mixed.GetAdapter()), (std::vector<std::string>{"3"}));
  // The same through document(): the documents of both nodes, filtered.
  mixed.LoadFromString("(document($nodes))[/r/w = 'c']/r/v");
  EXPECT_EQ(Values(mixed.Execute(b->GetNode())->RPNResult(), *mixed.GetAdapter()), (std::vector<std::string>{"4"}));
  mixed.SetOnGetDocument([&](const IRPNTokenArray&, const IXMLDOMNodeListPtr& aResList, bool& ioHandled) {
    aResList->Add(b->GetNode());
    ioHandled = true;
  });
  mixed.LoadFromString("count(document('other.xml')/r/v) + count(/r/v)");
  EXPECT_EQ(Values(mixed.Execute(c->GetNode())->RPNResult(), *mixed.GetAdapter()), (std::vector<std::string>{"3"}));
}

// Deep nesting and long chains are refused with an error, never by
// exhausting the stack.
TEST(XPathSyntax, MalformedExpressionsAreRefusedAsByTheXmlCore) {
  pdom::IXMLDocumentPtr doc = Load("<a><b/></a>");
  auto core = std::make_unique<TElXMLDOMDocument>();
  core->LoadFromBytes(BytesOf(std::string("<a><b/></a>")));
  for (const char* bad : {"'unterminated", "\"open", "a[]", "[]", "a|", "a | ", "//", "a/", "a//", "$x", "count($x)"}) {
    EXPECT_ANY_THROW(Eval(bad, doc->GetNode())) << bad;
    TElXPath xp;
    EXPECT_ANY_THROW(xp.Evaluate(bad, core.get(), nullptr)) << bad;
  }
  // Their well-formed neighbours still work.
  EXPECT_EQ(Eval("count(/)", doc->GetNode()), std::vector<std::string>{"1"});
  EXPECT_EQ(Eval("count(a | a/b)", doc->GetNode()), std::vector<std::string>{"2"});
  EXPECT_EQ(Eval("count(//b)", doc->GetNode()), std::vector<std::string>{"1"});
  EXPECT_EQ(Eval("concat('x', \"y\")", doc->GetNode()), std::vector<std::string>{"xy"});
}

TEST(XPathLimits, NestingAndLengthAreBounded) {
  pdom::IXMLDocumentPtr doc = Load("<a><a/></a>");
  auto repeat = [](const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
  };
  const std::string texts[] = {
      repeat("a[", 100000) + "1" + repeat("]", 100000),
      repeat("(", 100000) + "a" + repeat(")", 100000),
      "a" + repeat("/a", 100000),
      "a" + repeat("[1]", 100000),
      repeat("a | ", 100000) + "a",
  };
  for (const std::string& t : texts) {
    pdom::TXPath xpath;
    EXPECT_THROW(xpath.LoadFromString(t), EExpressionEvaluationCustomError) << t.substr(0, 20);
  }
  // Within the limits the same shapes work.
  EXPECT_EQ(Eval(repeat("a[", 50) + "1" + repeat("]", 50), doc->GetNode()), std::vector<std::string>{});
  EXPECT_EQ(Eval("count(a[a[1]])", doc->GetNode()), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Eval("count(" + repeat("(", 50) + "//a" + repeat(")", 50) + ")", doc->GetNode()),
            (std::vector<std::string>{"2"}));
}

TEST(XPathNodes, SelectNodeAndResultNodes) {
  pdom::IXMLDocumentPtr doc = Load("<r id=\"7\"><b>x</b><b>y</b><!--c--></r>");
  const PXMLNode r = doc->GetDocumentElement();
  PXMLNode n = nullptr;
  ASSERT_TRUE(pdom::SelectNode(r, "b", n));
  EXPECT_EQ(n->GetText(), "x");
  PXMLNode viaXPath = nullptr;
  ASSERT_TRUE(pdom::SelectNode(r, "b[1]", viaXPath));
  EXPECT_EQ(viaXPath, n);
  ASSERT_TRUE(pdom::SelectNode(r, "@id", n));
  EXPECT_EQ(n->GetNodeValue(), "7");
  EXPECT_FALSE(pdom::SelectNode(r, "*", n));  // a plain text is a name, not a wildcard
  EXPECT_THROW(pdom::SelectNode(r, "", n), EXMLDOMException);
  pdom::IXMLNodeListPtr list;
  EXPECT_THROW(pdom::SelectNodes(r, "count(*)", list), EXPathError);
  EXPECT_FALSE(pdom::SelectNodes(r, "zz", list));
  EXPECT_EQ(list->GetCount(), 0);

  const TXMLDOMAdapter& a = *pdom::TOXmlPDOMXPathAdapter::Instance();
  // The document node's string value is its element's text, as in XPath.
  EXPECT_EQ(a.GetNodeValueOrText(doc->GetNode()), "xy");
  EXPECT_EQ(a.GetNodeValueOrText(r), "xy");
  EXPECT_EQ(a.GetNodeValueOrText(r->GetLastChild()), "c");
  EXPECT_EQ(a.GetNodeValueOrText(nullptr), "");
  TXMLDOMResNode one(r->GetFirstChild(), &a);
  EXPECT_EQ(one.GetCount(), 1);
  EXPECT_EQ(one.Get(5), r->GetFirstChild());
  EXPECT_THROW(one.Clear(), EInternalException);
  EXPECT_FALSE(one.AsNumberAllowed());
  EXPECT_THROW(one.AsNumber(), Exception);
  pdom::IXMLDocumentPtr num = Load("<r>  12.5 </r>");
  EXPECT_EQ(TXMLDOMResNode(num->GetDocumentElement(), &a).AsNumber(), 12.5);
  TXMLDOMResNull none;
  none.Sort([](TXMLDOMNode, TXMLDOMNode) -> int32_t { return 0; });
  EXPECT_THROW(none.Clear(), EInternalException);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// Name tests by namespace: a manager maps the prefixes of the XPath text to
// URIs, whatever prefixes the document uses; without one, names compare as
// written.
TEST(XPathNames, NamespaceHandling) {
  pdom::IXMLDocumentPtr doc = Load(
      "<r xmlns:d=\"urn:one\" xmlns:e=\"urn:two\"><d:x>1</d:x><x>2</x><e:x>3</e:x>"
      "<y xmlns=\"urn:one\"><x>4</x></y></r>");
  const PXMLNode r = doc->GetDocumentElement();
  auto manager = CreateNameSpaceManager();
  manager->AddNameSpace("p", "urn:one");
  struct Row {
    const char* expr;
    bool withManager;
    const char* want;
  } rows[] = {
      {"//p:x", true, "1|4"}, {"//x", true, "2|4"}, {"//p:*", true, "1|4|4"}, {"//d:x", false, "1"},
      {"//x", false, "2|4"}, {"//d:*", false, "1"}, {"count(//e:x)", false, "1"}, {"//q:x", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expr);
    pdom::TXPath xpath;
    if (row.withManager) xpath.SetNameSpaceManager(manager);
    xpath.LoadFromString(row.expr);
    std::string got;
    for (const std::string& v : Values(xpath.Execute(r)->RPNResult(), *xpath.GetAdapter())) got += (got.empty() ? "" : "|") + v;
    EXPECT_EQ(got, row.want);
  }
}

// Patterns are matched backwards from a node, as template rules use them.
TEST(XPathMatch, PatternsMatchNodes) {
  pdom::IXMLDocumentPtr doc = Load("<r><a><b>1</b><b>2</b></a><c><b>3</b></c></r>");
  const PXMLNode r = doc->GetDocumentElement();
  const PXMLNode a = r->GetFirstChild(), b1 = a->GetFirstChild(), b2 = a->GetLastChild();
  const PXMLNode b3 = r->GetLastChild()->GetFirstChild();
  struct Row {
    const char* pattern;
    PXMLNode node;
    bool want;
  } rows[] = {
      {"b", b1, true},        {"a/b", b1, true},       {"a/b", b3, false},   {"r//b", b3, true},
      {"/r/a/b", b2, true},   {"b[2]", b2, true},      {"b[2]", b1, false},  {"b[. = 3]", b3, true},
      {"a | c", r->GetLastChild(), true}, {"/", doc->GetNode(), true}, {"/", r, false}, {"*", r, true},
      {"c/b[1]", b3, true},   {"a/*", b2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    pdom::TXPath xpath;
    TRPNTokenXPathSelector pattern(&xpath);
    ASSERT_TRUE(pattern.LoadFromString(row.pattern));
    EXPECT_EQ(pattern.MatchNode(row.node), row.want);
  }
  pdom::TXPath xpath;
  TRPNTokenXPathSelector descendant(&xpath);
  ASSERT_TRUE(descendant.LoadFromString("descendant::b"));
  EXPECT_THROW(descendant.MatchNode(b1), EXPathError);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

TEST(XPathNodes, SelectNodeCreateFindsOrBuilds) {
  pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  const PXMLNode v = pdom::SelectNodeCreate(doc->GetNode(), "/a/b[@k='1/2']/@v");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetNodeType(), ntAttribute);
  const std::string xml = doc->GetNode()->XML();
  EXPECT_NE(xml.find("<a><b k=\"1/2\" v=\"\"/></a>"), std::string::npos) << xml;
  // A second call finds what the first built.
  EXPECT_EQ(pdom::SelectNodeCreate(doc->GetNode(), "/a/b[@k='1/2']/@v"), v);
  EXPECT_THROW(pdom::SelectNodeCreate(doc->GetNode(), "a//b"), EXMLDOMException);
  EXPECT_THROW(pdom::SelectNodeCreate(doc->GetNode(), ""), EXMLDOMException);
  EXPECT_THROW(pdom::SelectNodeCreate(doc->GetDocumentElement(), "x[1]"), EXMLDOMException);
}

TEST(XPathNodes, ResultFront) {
  pdom::IXMLDocumentPtr doc = Load("<r><n>1</n><n>2.5</n></r>");
  pdom::TXPath xpath;
  const struct {
    const char* expr;
    TXPathResultType type;
    int32_t count;
  } rows[] = {{"//n", xrtNodes, 2}, {"count(//n)", xrtNumbers, 1}, {"//zz", xrtNull, 0},
              {"'s'", xrtStrings, 1}, {"1 = 1", xrtBooleans, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expr);
    xpath.LoadFromString(row.expr);
    TXPathCustomResult r(xpath.Execute(doc->GetNode())->RPNResult());
    EXPECT_EQ(r.ResultType(), row.type);
    EXPECT_EQ(r.GetCount(), row.count);
  }
  xpath.LoadFromString("//n");
  TXPathCustomResult r(xpath.Execute(doc->GetNode())->RPNResult());
  EXPECT_EQ(r.AsNumberList(), (std::vector<double>{1, 2.5}));
  EXPECT_EQ(r.AsString(), "1");
  EXPECT_TRUE(r.AsBoolean());
  EXPECT_EQ(xpath.Execute(doc->GetNode())->AsNodeList()->GetCount(), 2);
  xpath.LoadFromString("count(//n)");
  EXPECT_THROW(xpath.Execute(doc->GetNode())->AsNodeList(), EXPathError);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

std::vector<std::string> AxisNames(const TXMLDOMAdapter& a, PXMLNode aNode, TXPathAxis aAxis) {
  std::vector<std::string> out;
  TXMLDOMNode n = nullptr;
  while (a.GetNextNode(aNode, aAxis, n)) out.push_back(a.GetNodeName(n));
  return out;
}

TEST(XPathAdapter, AxesAndBuilding) {
  const TXMLDOMAdapter& a = *pdom::TOXmlPDOMXPathAdapter::Instance();
  pdom::IXMLDocumentPtr doc =
      Load("<!--c--><r xmlns:p=\"urn:p\" xmlns=\"urn:d\" id=\"urn:q\"><x><i/></x><y/><z/></r>");
  const PXMLNode r = doc->GetDocumentElement();
  const PXMLNode x = r->GetFirstChild();
  using V = std::vector<std::string>;
  EXPECT_EQ(AxisNames(a, x, axFollowing), (V{"y", "z"}));
  EXPECT_EQ(AxisNames(a, x->GetFirstChild(), axFollowing), (V{"y", "z"}));
  EXPECT_EQ(AxisNames(a, x, axPreceding), V{});  // the comment before the document element stays out
  EXPECT_EQ(AxisNames(a, r->GetLastChild(), axPreceding), (V{"y", "i", "x"}));
  EXPECT_EQ(AxisNames(a, x->GetFirstChild(), axAncestorOrSelf).size(), 4u);
  EXPECT_EQ(AxisNames(a, r, axDescendant), (V{"x", "i", "y", "z"}));
  EXPECT_EQ(AxisNames(a, r->GetFirstAttribute(), axFollowingSibling), V{});

  EXPECT_EQ(a.GetFastNameSpacePrefix(r, "urn:p"), "p");
  EXPECT_EQ(a.GetFastNameSpacePrefix(r, "urn:d"), "");
  EXPECT_EQ(a.GetFastNameSpacePrefix(r, "urn:q"), "");  // a plain attribute value declares nothing
  std::shared_ptr<IXMLNameSpaceManager> m;
  a.GetDeclaredNameSpaces(x, m);
  EXPECT_EQ(m->GetURI("p"), "urn:p");

  TCustomXMLDocument* owned = nullptr;
  const TXMLDOMNode root = a.CreateDocument(owned);
  ASSERT_NE(owned, nullptr);
  const TXMLDOMNode copy = a.CloneNode(x, true, root);
  a.AppendChild(root, copy);
  EXPECT_EQ(a.GetXML(root, itNone), "<x><i/></x>");
  EXPECT_EQ(a.SelectNodes(root, "//i", nullptr)->GetCount(), 1);
  a.FreeDocument(root);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

TEST(XPathProbe, PrintsNodesAndValues) {
  auto probe = [](const std::string& expr) {
    return ovik::test::RunTool(std::string(OVIK_PROBE_PATH) + " xmldoc xpath " + kSample + " " + ShellQuote(expr));
  };
  EXPECT_EQ(probe("/r/c/a/b"), "/r/c/a/b\t2\n/r/c/a/b\t3\n");
  EXPECT_EQ(probe("//a[@n=3]/@k"), "/r/a/@k\tx\n");
  EXPECT_EQ(probe("count(//b) > 3"), "true\n");
  EXPECT_EQ(probe("name(//zz)"), "\n");
  EXPECT_EQ(probe("a b").rfind("error: ", 0), 0u);
}

// A unique node set holds each node once, at the place it was first added:
// enough nodes to grow its index many times, every one added twice, a null
// handle among them, and the set cleared and filled again.
TEST(XPathNodeSets, UniqueSetHoldsEachNodeOnceAtItsFirstPlace) {
  std::vector<char> storage(50000);
  TXMLDOMNodeList list(nullptr, true);
  for (int round = 0; round < 2; round++) {
    for (size_t i = 0; i < storage.size(); i++) ASSERT_EQ(list.Add(&storage[i]), int32_t(i));
    EXPECT_EQ(list.Add(nullptr), int32_t(storage.size()));
    for (size_t i = 0; i < storage.size(); i += 7) EXPECT_EQ(list.Add(&storage[i]), -1);
    EXPECT_EQ(list.Add(nullptr), -1);
    list.Insert(0, &storage[3]);
    EXPECT_EQ(list.GetCount(), int32_t(storage.size()) + 1);
    EXPECT_EQ(list.IndexOf(&storage[12345]), 12345);
    EXPECT_EQ(list.IndexOf(nullptr), int32_t(storage.size()));
    char outside = 0;
    EXPECT_EQ(list.IndexOf(&outside), -1);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.IndexOf(&storage[0]), -1);
  }
  // Without uniqueness every addition counts.
  TXMLDOMNodeList all(nullptr, false);
  EXPECT_EQ(all.Add(&storage[0]), 0);
  EXPECT_EQ(all.Add(&storage[0]), 1);
}

}  // namespace
}  // namespace ovik
