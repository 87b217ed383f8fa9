// The XPath engine: a table of expressions checked against xmllint, known
// answers where libxml2 leaves XPath 1.0 (number texts), and the refusals.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rtl/text.h"
#include "xml/core/xpath_eval.h"
#include "xml_test_util.h"

namespace ovik {
namespace {

using xmltest::Load;

const std::string kSample = std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/core/xpath_sample.xml";

std::string Value(TElXMLDOMNode* ctx, const std::string& expr) {
  TElXPath xp;
  TElXMLNamespaceMap map;
  map.AddNamespace("p", "urn:price");
  TElXPathValue v = xp.Evaluate(expr, ctx, &map);
  switch (v.Kind) {
    case xvkBoolean: return v.Boolean ? "true" : "false";
    case xvkString: return v.String;
    case xvkNumber: return XPathNumberToString(v.Number.GetValue());
    default: return "node-set of " + std::to_string(v.Nodes.size());
  }
}

std::string Xmllint(const std::string& expr, bool* ok) {
  std::string cmd = "xmllint --xpath \"" + StringReplaceAll(expr, "\"", "\\\"") + "\" " + kSample + " 2>/dev/null";
  int st = 0;
  std::string out = xmltest::Shell(cmd, &st);
  *ok = st == 0;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// libxml2 writes numbers with 15 significant digits (and exponents), which
// XPath 1.0 does not: numbers are compared as values.
bool SameNumberText(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  char* end = nullptr;
  double a = std::strtod(ours.c_str(), &end), b = std::strtod(theirs.c_str(), nullptr);
  return *end == 0 && std::fabs(a - b) <= 1e-14 * std::fabs(b);
}

TEST(XPath, AgreesWithXmllint) {
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
  // Node-set expressions are compared through count(), name() and string()
  // of each member; the others through their value.
  const char* nodeSets[] = {
      "/shop/item", "//name", "//item[@kind='book']", "//item[2]", "(//item)[last()]", "//item[position() > 2]",
      "//@*", "//item/@n", "//text()", "//comment()", "//processing-instruction()",
      "//processing-instruction('note')", "//item[name = 'Heat']/following-sibling::*",
      "//item[3]/preceding-sibling::item", "//sub/ancestor::*", "//sub/ancestor-or-self::node()",
      "//item[1]/following::*", "//empty/preceding::name", "//name/..", "//*[local-name()='cost']",
      "//item[not(@n)]", "//item[@n > 2 or @kind = 'tool']", "//item[@n < 0]", "/shop/*[self::empty or self::item][3]",
      "//item[1]/descendant::node()", "//item[lang('en')]", "//item[lang('de')]",
      "//item[contains(name, 'a')]", "//item[starts-with(@id, 'a') and @n >= 2.5]", "//sub | //empty | //sub",
      "//item[count(*) = 3]", "//*[@*[. = 'disc']]", "/descendant-or-self::node()[self::text()][2]",
      "//item[name != 'Dune'][1]", "//item[(@n + 1) mod 2 = 0]", "/", "//item[1]/node()[3]",
      // "//" with and without predicates, from one node and from several.
      "//*[2]", "//name[1]", "//item//text()", "/shop//@n", "//item[2]//node()", "//item/following-sibling::*[1]",
      "/descendant-or-self::node()/child::name", "//item/descendant-or-self::node()/child::*[1]",
      // Attributes and selves of several nodes, kept in document order.
      "//*/@*", "//*/@*[2]", "//item/self::*/@n", "//@*/..", "(//item | //shop)/@*[last()]",
      "//node()/self::*/@*[. != 'book']",
  };
  const char* values[] = {
      "count(//item)", "sum(//@n)", "string(//item[1])", "normalize-space(//item[3]/name)", "string-length('Dune')",
      "concat('a', 1, true())", "substring('12345', 2, 3)", "substring('12345', 0, 3)", "substring('12345', 1.5, 2.6)",
      "substring('12345', 0 div 0, 3)", "substring-before('1999/04/01', '/')", "substring-after('1999/04/01', '/')",
      "translate('bar', 'abc', 'ABC')", "round(2.5)", "round(-2.5)", "floor(-0.5)", "ceiling(-0.5)", "5 mod 2",
      "5.5 mod 2", "-5 mod 2", "5 mod -2", "1 div 0", "-1 div 0", "0 div 0", "number('  -.5 ')", "number('+1')",
      "boolean('false')", "boolean(//nothing)", "not(0)", "1 = '1.0'", "//item = 'x'",
      "//item/@n = 2.5", "//item/@n != 2.5", "//nothing = ''", "//nothing != ''", "//*[local-name()='cost'] > 10", "//*[local-name()='cost'] < 8",
      "//item/@n >= //item/@n", "true() = //nothing", "1 < 2 < 3", "3 > 2 > 1", "count(//item[1]/@*)",
      "local-name(//*[local-name()='cost'])", "namespace-uri(//*[local-name()='cost'])", "name(//*[local-name()='cost'])",
      "name(//item/@*[1])", "string(//*[local-name()='cost'])", "count(//item/namespace::*)",
      "number((//*[local-name()='cost'])[3])", "-//item[1]/@n", "2 * 3 - 4 div 2", "sum(//*[local-name()='cost'][. > 7])", "string(0.5)", "string(-0)",
      "string(1 div 3 * 3)", "count(//item | //name)", "string(//processing-instruction())",
      "name(//processing-instruction())", "string(//item[4]/name)", "count(//@xml:lang)",
  };
  auto d = xmltest::Load(xmltest::ReadFile(kSample));
  std::vector<std::string> wrong;
  auto check = [&](const std::string& e) {
    bool ok;
    std::string theirs = Xmllint(e, &ok);
    std::string ours;
    try {
      ours = Value(d.get(), e);
    } catch (const Exception& x) {
      ours = std::string("error: ") + x.what();
    }
    if (!ok || !SameNumberText(ours, theirs)) wrong.push_back(e + ": ours [" + ours + "] xmllint [" + theirs + "]");
  };
  for (const char* e : values) check(std::string("string(") + e + ")");
  for (const char* s : nodeSets) {
    std::string set = std::string("(") + s + ")";
    check("count(" + set + ")");
    int n = std::atoi(Value(d.get(), "count(" + set + ")").c_str());
    for (int k = 1; k <= n; k++) {
      std::string member = set + "[" + std::to_string(k) + "]";
      check("name(" + member + ")");
      check("string(" + member + ")");
    }
  }
  std::string list;
  for (const auto& w : wrong) list += w + "\n";
  EXPECT_TRUE(wrong.empty()) << list;
}

// XPath 1.0 wants the shortest decimal that reads back, never an exponent
// and never the locale's separator; division and remainders are IEEE.
TEST(XPath, NumbersAreIEEEAndLocaleFree) {
  auto d = Load("<r/>");
  std::string old = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* loc : {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "C"}) {
    if (!std::setlocale(LC_NUMERIC, loc)) continue;
    const char* cases[][2] = {
        {"1 div 3", "0.3333333333333333"}, {"5 mod 0.5", "0"}, {"5.25 mod 0.5", "0.25"}, {"-7 mod 0.5", "0"},
        {"1 div 0", "Infinity"}, {"0 mod 0", "NaN"}, {"0.1 + 0.2", "0.30000000000000004"},
        {"1000000 * 1000000 * 1000000 * 1000", "1000000000000000000000"}, {"1 div 1000000", "0.000001"},
        {"-0.5 * 0", "0"}, {"2147483648 + 1", "2147483649"}, {"123456789012.5 * 2", "246913578025"},
        {"number('12345678901234567890')", "12345678901234567000"}, {"3 div 2", "1.5"},
        {"number('1e3')", "NaN"}, {"number('1.')", "1"}, {"1 div 3 * 3", "1"},
    };
    for (auto& c : cases) EXPECT_EQ(Value(d.get(), c[0]), c[1]) << c[0] << " in locale " << loc;
    // A number literal keeps the text it was written with.
    EXPECT_EQ(Value(d.get(), "string(1.50)"), "1.50");
    EXPECT_EQ(Value(d.get(), "string(007)"), "007");
    // Numerals beyond a double's range round to Infinity or to zero.
    const std::string huge(400, '9'), tiny = "0." + std::string(400, '0') + "1";
    EXPECT_EQ(Value(d.get(), "string(number('" + huge + "'))"), "Infinity") << loc;
    EXPECT_EQ(Value(d.get(), "string(" + huge + " > 1)"), "true") << loc;
    EXPECT_EQ(Value(d.get(), "string(-" + huge + ")"), "-Infinity") << loc;
    EXPECT_EQ(Value(d.get(), "string(number('" + tiny + "'))"), "0") << loc;
    EXPECT_EQ(Value(d.get(), "string(" + tiny + " > 0)"), "false") << loc;
  }
  std::setlocale(LC_NUMERIC, old.c_str());
}

// An expression that does not parse must raise: a transform that selected
// nothing would digest an empty selection and pass.
TEST(XPath, SyntaxErrorsRaise) {
  auto d = Load("<r><a/></r>");
  const char* bad[] = {"((", "", "//", "a[", "a[1", "1 +", "@", "foo::a", "'abc", "a b", "a/", "a | ", "f(1,)",
                       "--1", "$", "1e3", "1.2.3", "comment(1)", "a::", "*:a", "a:"};
  for (const char* e : bad) {
    TElXPath xp;
    TElXMLNodeSet set;
    EXPECT_THROW(xp.SelectNodes(e, set, d.get(), nullptr), EElXMLPathError) << "[" << e << "]";
    EXPECT_EQ(set.GetCount(), 0) << e;
  }
  // A value that is no node set cannot be a selection either.
  TElXPath xp;
  TElXMLNodeSet set;
  EXPECT_THROW(xp.SelectNodes("count(//a)", set, d.get(), nullptr), EElXMLPathError);
  EXPECT_THROW(xp.SelectNodes("nosuch()", set, d.get(), nullptr), EElXMLPathError);
  xp.SelectNodes("//a", set, d.get(), nullptr);
  EXPECT_EQ(set.GetCount(), 1);
}

TEST(XPath, SizeAndNestingAreLimited) {
  auto d = Load("<r/>");
  std::string mb = std::string(512 * 1024, '(') + "1" + std::string(512 * 1024, ')');
  EXPECT_THROW(Value(d.get(), mb), EElXMLPathError);
  std::string deep = std::string(XPathMaxNestingDepth + 8, '(') + "1" + std::string(XPathMaxNestingDepth + 8, ')');
  EXPECT_THROW(Value(d.get(), deep), EElXMLPathError);
  std::string minus = std::string(XPathMaxNestingDepth + 8, '-') + "1";
  EXPECT_THROW(Value(d.get(), minus), EElXMLPathError);
  std::string ok = std::string(100, '(') + "1" + std::string(100, ')');
  EXPECT_EQ(Value(d.get(), ok), "1");
}

// A predicate that looks only at the document has one value for all the
// nodes it filters: it runs once, so the XPath transform's form over many
// elements stays linear (per node it would pass the work bound), and a
// constant number still picks one position.
TEST(XPath, DocumentWidePredicatesRunOnce) {
  std::string xml = "<r>";
  for (int i = 0; i < 20000; ++i) xml += "<i n='" + std::to_string(i) + "'/>";
  xml += "</r>";
  auto d = Load(xml);
  const std::string all = Value(d.get(), "count(//. | //@* | //namespace::*)");
  EXPECT_EQ(Value(d.get(), "count((//. | //@* | //namespace::*)[count(//i) > 0])"), all);
  EXPECT_EQ(Value(d.get(), "count((//. | //@* | //namespace::*)[not(/r/i)])"), "0");
  EXPECT_EQ(Value(d.get(), "string((//i)[count(/r/i) - 19998]/@n)"), "1");
  EXPECT_EQ(Value(d.get(), "count(//i[string-length(/r/i[last()]/@n) = 5])"), "20000");
}

// The work bound is the evaluator's: with a small one, an expression that
// filters every element by its siblings (100 x 100 visits) stops with the
// error, while a single path over the same elements runs, and the same
// expression runs under the default bound.
TEST(XPath, WorkBoundStopsCostlyExpressions) {
  std::string xml = "<r>";
  for (int i = 0; i < 100; ++i) xml += "<i/>";
  xml += "</r>";
  auto d = Load(xml);
  const std::string costly = "count(//i[count(../i) > position()])";
  TElXPath bounded;
  EXPECT_EQ(bounded.GetMaxWork(), 0u);
  bounded.SetMaxWork(1000);
  EXPECT_EQ(XPathNumberToString(bounded.Evaluate("count(/r/i)", d.get(), nullptr).Number.GetValue()), "100");
  try {
    bounded.Evaluate(costly, d.get(), nullptr);
    ADD_FAILURE() << "no error past the bound";
  } catch (const EElXMLPathError& e) {
    EXPECT_NE(std::string(e.what()).find("XPath expression needs too much work (more than 1000 node visits)"),
              std::string::npos)
        << e.what();
  }
  // Each evaluation starts with the whole bound.
  EXPECT_EQ(XPathNumberToString(bounded.Evaluate("count(/r/i)", d.get(), nullptr).Number.GetValue()), "100");
  EXPECT_EQ(Value(d.get(), costly), "99");
}

// By default the bound follows the size of the tree: the least bound for a
// small one, kXPathWorkPerNode a node (attributes and namespace nodes
// counted) and kXPathWorkPerLevel an ancestor of each for a large one. The sibling filter over 3,000 elements (nine
// million visits) stops at the least bound, a fraction of a second in.
TEST(XPath, DefaultWorkBoundFollowsTheTree) {
  auto small = Load("<r xmlns:a='urn:a'><i n='1'/></r>");
  EXPECT_EQ(XPathWorkBoundOfTree(small.get()), kXPathMinWork);
  std::string xml = "<r xmlns:a='urn:a'>";
  for (int i = 0; i < 100000; ++i) xml += "<i n='1'/>";
  xml += "</r>";
  auto large = Load(xml);
  // The document, r with its declaration and two namespace nodes, and each
  // i with its attribute and the same two namespace nodes; r has one
  // ancestor and its three nodes two each, each i two and its three nodes
  // three each.
  const uint64_t nodes = 1 + 4 + 100000 * 4, levels = 1 + 3 * 2 + 100000 * (2 + 3 * 3);
  EXPECT_EQ(XPathWorkBoundOfTree(large->GetDocumentElement()->GetFirstChild()),
            nodes * kXPathWorkPerNode + levels * kXPathWorkPerLevel);

  xml = "<r>";
  for (int i = 0; i < 3000; ++i) xml += "<i/>";
  xml += "</r>";
  auto d = Load(xml);
  TElXPath xp;
  try {
    xp.Evaluate("count(//i[count(../i) > 0])", d.get(), nullptr);
    ADD_FAILURE() << "no error past the bound";
  } catch (const EElXMLPathError& e) {
    EXPECT_EQ(std::string(e.what()),
              "XPath expression needs too much work (more than " + std::to_string(kXPathMinWork) + " node visits)");
  }
  EXPECT_EQ(XPathNumberToString(xp.Evaluate("count(//i[not(ancestor::i)])", d.get(), nullptr).Number.GetValue()),
            "3000");
}

// String values count the nodes and characters they walk, and comparing two
// node sets counts its pairs: under a bound that a string of each of 200
// elements of 50 characters keeps well within, the string of the parent of
// each (a walk of the whole document each time) stops, and so does
// comparing every element with every other; by default the string of the
// parent of each of 2,000 such elements stops at the least bound.
TEST(XPath, StringValuesCountTheirWork) {
  auto elements = [](int n) {
    std::string xml = "<r>";
    for (int i = 0; i < n; ++i) xml += "<i>" + std::string(50, 'x') + "</i>";
    return Load(xml + "</r>");
  };
  auto fails = [](TElXPath& xp, TElXMLDOMNode* d, const std::string& expr, uint64_t bound) {
    SCOPED_TRACE(expr);
    try {
      xp.Evaluate(expr, d, nullptr);
      ADD_FAILURE() << "no error past the bound";
    } catch (const EElXMLPathError& e) {
      EXPECT_EQ(std::string(e.what()),
                "XPath expression needs too much work (more than " + std::to_string(bound) + " node visits)");
    }
  };
  auto d = elements(200);
  TElXPath bounded;
  bounded.SetMaxWork(20000);
  EXPECT_EQ(XPathNumberToString(bounded.Evaluate("count(//i[string(.) != 'q'])", d.get(), nullptr).Number.GetValue()),
            "200");
  fails(bounded, d.get(), "count(//i[string(..) != 'q'])", 20000);
  fails(bounded, d.get(), "//i != //i", 20000);
  auto large = elements(2000);
  TElXPath xp;
  fails(xp, large.get(), "count(//i[string(..) != 'q'])", kXPathMinWork);
}

// Comparing two node sets makes each member's string and number once and
// counts the characters it converts and compares. Two chains of 20 nested
// elements around 64,000 characters: under a bound their strings keep
// within, converting each string to a number (for <) or comparing strings
// of one length (for =) stops; two chains of 200 around 6,400 characters
// compare with < under a bound far below converting both strings of each
// of the 40,000 pairs.
TEST(XPath, NodeSetComparisonsCountWhatTheyRead) {
  auto chains = [](int depth, size_t chars) {
    std::string xml = "<r>";
    for (const char* name : {"i", "j"}) {
      for (int k = 0; k < depth; ++k) xml += std::string("<") + name + ">";
      xml += std::string(chars, *name == 'i' ? 'x' : 'y');
      for (int k = 0; k < depth; ++k) xml += std::string("</") + name + ">";
    }
    return Load(xml + "</r>");
  };
  auto deep = chains(20, 64000);
  for (const char* expr : {"//i < //j", "//i = //j"}) {
    SCOPED_TRACE(expr);
    TElXPath xp;
    xp.SetMaxWork(60000);
    try {
      xp.Evaluate(expr, deep.get(), nullptr);
      ADD_FAILURE() << "no error past the bound";
    } catch (const EElXMLPathError& e) {
      EXPECT_EQ(std::string(e.what()), "XPath expression needs too much work (more than 60000 node visits)");
    }
  }
  auto many = chains(200, 6400);
  TElXPath xp;
  xp.SetMaxWork(400000);
  EXPECT_FALSE(xp.Evaluate("//i < //j", many.get(), nullptr).Boolean);
}

// id() looks each identifier attribute up among the identifiers asked for
// and counts every attribute it looks at and the characters it reads: the
// 3,000 identifiers of 3,000 elements with 10 attributes each, asked for in
// one text, stop under a bound that the walk over the elements keeps within.
TEST(XPath, IdCountsTheAttributesItReads) {
  std::string list, elements;
  for (int i = 0; i < 3000; ++i) {
    list += " k" + std::to_string(i);
    elements += "<e Id=\"k" + std::to_string(i) + "\"";
    for (int a = 0; a < 9; ++a) elements += " a" + std::to_string(a) + "=\"v\"";
    elements += "/>";
  }
  auto d = Load("<r><list>" + list + "</list>" + elements + "</r>");
  const std::string all = "count(id(/r/list))";
  EXPECT_EQ(Value(d.get(), all), "3000");
  TElXPath xp;
  xp.SetMaxWork(20000);
  try {
    xp.Evaluate(all, d.get(), nullptr);
    ADD_FAILURE() << "no error past the bound";
  } catch (const EElXMLPathError& e) {
    EXPECT_EQ(std::string(e.what()), "XPath expression needs too much work (more than 20000 node visits)");
  }
}

// id() in a predicate, as the usual filter of a signature has it, reads the
// identifiers of the document once an evaluation and looks each call up:
// over half a megabyte with 20,000 identifiers, the filter run for each of
// its nodes keeps within the default bound (a walk of every attribute on
// each call is some 10^9 visits), and under a bound below one reading of
// the identifiers it stops naming its bound.
TEST(XPath, IdInAFilterReadsTheIdentifiersOnce) {
  std::string xml = "<r>";
  for (int i = 0; i < 20000; ++i) xml += "<e Id=\"k" + std::to_string(i) + "\">some text</e>";
  xml += "</r>";
  ASSERT_GT(xml.size(), 500000u);
  auto d = Load(xml);
  const std::string filter =
      "count(//node()[count(id('k19999')|ancestor-or-self::node()) = count(ancestor-or-self::node())])";
  EXPECT_EQ(Value(d.get(), filter), "2");  // the element and its text
  TElXPath bounded;
  bounded.SetMaxWork(30000);
  try {
    bounded.Evaluate("count(id('k1'))", d.get(), nullptr);
    ADD_FAILURE() << "no error past the bound";
  } catch (const EElXMLPathError& e) {
    EXPECT_EQ(std::string(e.what()), "XPath expression needs too much work (more than 30000 node visits)");
  }
}

// Comparing node sets keeps what it needs of each member's string, not the
// string: two chains of 200 nested elements around 3,000,000 equal
// characters (a 7.6 MB document, with empty elements that widen the default
// bound) make 1.2 GB of strings, which held all at once took the memory;
// the comparison stops at the default bound, its peak far below 400 MB.
// Run in a child process, whose peak the parent reads.
TEST(XPath, NodeSetComparisonsDoNotHoldTheStrings) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string xml = "<r>";
    for (const char* name : {"i", "j"}) {
      for (int k = 0; k < 200; ++k) xml += std::string("<") + name + ">";
      xml += std::string(3000000, 'x');
      for (int k = 0; k < 200; ++k) xml += std::string("</") + name + ">";
    }
    for (int k = 0; k < 400000; ++k) xml += "<p/>";
    xml += "</r>";
    int status = 3;
    if (xml.size() >= 7600000) {
      auto d = Load(xml);
      xml = std::string();
      xml.shrink_to_fit();
      try {
        TElXPath xp;
        xp.Evaluate("//i != //j", d.get(), nullptr);
        status = 1;
      } catch (const EElXMLPathError& e) {
        status = std::string(e.what()).find("XPath expression needs too much work") == 0 ? 0 : 2;
      }
    }
    _exit(status);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no refusal, 2: another error, 3: the document is too small";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Freed strings stay in the sanitizer's quarantine: the peak tells nothing.
#else
  EXPECT_LT(usage.ru_maxrss, 400L * 1024) << "peak resident set in KiB";
#endif
}

// Identifiers that two elements carry find neither of them.
TEST(XPath, DuplicateIdentifiersFindNothing) {
  auto d = Load("<r><a Id=\"x\"/><b Id=\"x\"/><c id=\"y\"/></r>");
  EXPECT_EQ(Value(d.get(), "count(id('x'))"), "0");
  EXPECT_EQ(Value(d.get(), "name(id('y x'))"), "c");
}

TEST(XPath, TextNodesAreDeliveredWithAllTheirParts) {
  auto d = Load("<r>a&amp;b<![CDATA[c]]><e/>d</r>");
  TElXPath xp;
  TElXMLNodeSet set;
  xp.SelectNodes("/r/text()", set, d.get(), nullptr);
  ASSERT_EQ(set.GetCount(), 5);
  EXPECT_EQ(Value(d.get(), "string(/r/text()[1])"), "a&bc");
  EXPECT_EQ(Value(d.get(), "count(/r/text())"), "2");
}

}  // namespace
}  // namespace ovik
