// Canonical XML: known answers of the three recommendations, the limits, and
// cross-checks against libxml2 (xmllint for whole documents, xmlsec1 for the
// document subsets that XPath transforms select).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/text.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_nsmap.h"
#include "xml/core/xpath_eval.h"
#include "xml_test_util.h"
#include "../../support/xml_batch.h"

namespace ovik {
namespace {

using xmltest::Load;
using xmltest::Quote;
using xmltest::ReadFile;
using xmltest::Shell;
using xmltest::TempName;

TElXMLDOMElement* ByName(TElXMLDOMNode* n, const std::string& name) {
  for (TElXMLDOMNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    if (c->GetNodeName() == name) return static_cast<TElXMLDOMElement*>(c);
    if (TElXMLDOMElement* e = ByName(c, name)) return e;
  }
  return nullptr;
}

struct DocCase {
  const char* name;
  TElXMLCanonicalizationMethod mode;
  const char* xml;
  const char* expected;
};

TEST(XmlC14N, WholeDocumentKnownAnswers) {
  const DocCase cases[] = {
      // Literal TAB, LF and CR in an attribute value read as spaces; the
      // character references keep theirs.
      {"attribute normalisation", xcmCanon, "<a x=\"1\t2\n3\" y=\"&#9;&#10;&#13;\"/>",
       "<a x=\"1 2 3\" y=\"&#x9;&#xA;&#xD;\"></a>"},
      {"attribute order", xcmCanon,
       "<a xmlns:b=\"urn:b\" xmlns:a=\"urn:a\" z=\"1\" b:q=\"2\" a:p=\"3\" xmlns=\"urn:d\"/>",
       "<a xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" z=\"1\" a:p=\"3\" b:q=\"2\"></a>"},
      {"superfluous declarations", xcmCanon, "<a xmlns:p=\"urn:p\"><b xmlns:p=\"urn:p\" xmlns=\"\"/></a>",
       "<a xmlns:p=\"urn:p\"><b></b></a>"},
      {"text escapes", xcmCanon, "<a>&lt;&gt;&amp;\"'<![CDATA[<x>]]>&#13;</a>",
       "<a>&lt;&gt;&amp;\"'&lt;x&gt;&#xD;</a>"},
      {"comments around the root", xcmCanonComment, "<!--a--><?p?><r/><!--b-->",
       "<!--a-->\n<?p?>\n<r></r>\n<!--b-->"},
      {"comments dropped", xcmCanon, "<!--a--><r><!--x--></r><!--b-->", "<r></r>"},
      {"document type defaults", xcmCanon, "<!DOCTYPE r [<!ATTLIST r b CDATA \"d\" a CDATA #IMPLIED>]><r c=\"1\"/>",
       "<r b=\"d\" c=\"1\"></r>"},
      // Entity replacement text is content: its markup is read and its
      // characters are escaped like any other text.
      {"entity replacement", xcmCanon, "<!DOCTYPE r [<!ENTITY e \"x&#38;#60;y<i>&#38;amp;</i>\">]><r>&e;</r>",
       "<r>x&lt;y<i>&amp;</i></r>"},
      {"exclusive drops unused", xcmExclCanon, "<r xmlns:u=\"urn:u\" xmlns:v=\"urn:v\"><v:x/></r>",
       "<r><v:x xmlns:v=\"urn:v\"></v:x></r>"},
  };
  for (const DocCase& c : cases) {
    auto d = Load(c.xml);
    EXPECT_EQ(GetCanonicalXML(d.get(), c.mode), c.expected) << c.name;
  }
}

// An element canonicalised on its own takes what it inherits from the
// omitted ancestors: declarations in every inclusive mode; xml:lang,
// xml:space, xml:id and others in 1.0; lang and space and a joined xml:base
// but no xml:id in 1.1; nothing of the sort in the exclusive modes.
TEST(XmlC14N, SubtreeInheritsFromOmittedAncestors) {
  auto d = Load(
      "<g xml:lang=\"en\" xml:base=\"http://h/a/b/\" xml:id=\"g1\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">"
      "<m xml:lang=\"de\" xml:base=\"../c/\" xml:space=\"preserve\"><p:e xml:base=\"d/e\">t</p:e></m></g>");
  TElXMLDOMElement* e = ByName(d.get(), "p:e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GetCanonicalXML(e, xcmCanon),
            "<p:e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xml:base=\"d/e\" xml:id=\"g1\" xml:lang=\"de\" "
            "xml:space=\"preserve\">t</p:e>");
  EXPECT_EQ(GetCanonicalXML(e, xcmCanon_v1_1),
            "<p:e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xml:base=\"http://h/a/c/d/e\" xml:lang=\"de\" "
            "xml:space=\"preserve\">t</p:e>");
  EXPECT_EQ(GetExclusiveCanonicalXML(e, xcmExclCanon, ""), "<p:e xmlns:p=\"urn:p\" xml:base=\"d/e\">t</p:e>");
  EXPECT_EQ(GetExclusiveCanonicalXML(e, xcmExclCanon, "q #default"),
            "<p:e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xml:base=\"d/e\">t</p:e>");
  // The context stands in for the parent.
  TElXMLDOMElement* g = ByName(d.get(), "g");
  EXPECT_EQ(GetCanonicalXMLWithContext(e, xcmCanon_v1_1, g),
            "<p:e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xml:base=\"http://h/a/b/d/e\" xml:lang=\"en\">t</p:e>");
}

// Leaves out the elements named "skip" (and what is under them).
class TSkipFilter : public TElXMLC14NNodeFilter {
public:
  bool IncludesNode(const TElXMLDOMNode* n) const override {
    for (const TElXMLDOMNode* p = n; p; p = p->GetParentNode())
      if (p->GetNodeType() == ELEMENT_NODE && p->GetNodeName() == "skip") return false;
    return true;
  }
  bool IncludesNamespace(const TElXMLDOMElement*, const std::string&) const override { return true; }
};

// Written in pieces, a large document joins to the text the whole form
// gives, comments around the root and hidden elements included.
TEST(XmlC14N, PiecesJoinToTheWholeForm) {
  std::string xml = "<?pi x?><!--before--><r xmlns=\"urn:d\" xmlns:p=\"urn:p\">";
  for (int i = 0; i < 4000; i++)
    xml += "<p:e a=\"" + std::to_string(i) + "\">t&amp;" + std::to_string(i) + (i % 7 ? "</p:e>" : "</p:e><skip/>");
  xml += "</r><!--after-->";
  auto d = Load(xml);
  TElXMLDOMElement* r = d->GetDocumentElement();
  TSkipFilter skip;
  struct Case {
    const char* name;
    std::function<std::string()> whole;
    std::function<void(const TElXMLCanonicalSink&)> pieces;
  } cases[] = {
      {"document", [&] { return GetCanonicalXML(d.get(), xcmCanonComment); },
       [&](auto& sink) { WriteCanonicalXML(d.get(), xcmCanonComment, "", nullptr, sink); }},
      {"exclusive subtree", [&] { return GetExclusiveCanonicalXML(r, xcmExclCanon, "p"); },
       [&](auto& sink) { WriteCanonicalXML(r, xcmExclCanon, "p", nullptr, sink); }},
      {"node set", [&] { return GetCanonicalXMLOfNodeSet(d.get(), skip, xcmCanonComment); },
       [&](auto& sink) { WriteCanonicalXMLOfNodeSet(d.get(), skip, xcmCanonComment, "", sink); }},
      {"subtree set", [&] { return GetCanonicalXMLOfSubtreeSet(r, nullptr, skip, xcmCanon); },
       [&](auto& sink) { WriteCanonicalXMLOfSubtreeSet(r, nullptr, skip, xcmCanon, "", sink); }},
  };
  for (const Case& c : cases) {
    std::string joined;
    int pieces = 0;
    c.pieces([&](const std::string& piece) {
      EXPECT_FALSE(piece.empty()) << c.name;
      joined += piece;
      pieces++;
    });
    std::string whole = c.whole();
    EXPECT_GT(whole.size(), size_t(100000)) << c.name;
    EXPECT_GT(pieces, 1) << c.name;
    EXPECT_EQ(joined, whole) << c.name;
  }
}

// Elements made in memory with a namespace no attribute declares read the
// same before and after a save: the canonical form declares what the
// serializer declares.
TEST(XmlC14N, UndeclaredNamespacesOfBuiltNodes) {
  auto d = Load("<a xmlns:p=\"urn:p\"/>");
  TElXMLDOMElement* b = d->CreateElementNS("urn:q", "B");
  d->GetDocumentElement()->AppendChild(b);
  b->AppendChild(d->CreateElementNS("urn:p", "p:C"));
  b->AppendChild(d->CreateElementNS("urn:r", "r:D"));
  const std::string built = GetCanonicalXML(b, xcmCanon);
  EXPECT_EQ(built, "<B xmlns=\"urn:q\" xmlns:p=\"urn:p\"><p:C></p:C><r:D xmlns:r=\"urn:r\"></r:D></B>");
  const ByteArray saved = d->SaveToBytes();
  TElXMLDOMDocument reread;
  reread.LoadFromBytes(saved);
  EXPECT_EQ(GetCanonicalXML(ByName(&reread, "B"), xcmCanon), built);
  EXPECT_EQ(GetExclusiveCanonicalXML(b, xcmExclCanon, ""),
            GetExclusiveCanonicalXML(ByName(&reread, "B"), xcmExclCanon, ""));
}

TEST(XmlC14N, JoinURIReferences) {
  const char* cases[][3] = {
      {"http://h/a/b/", "../c/", "http://h/a/c/"},
      {"http://h/a/b", "c", "http://h/a/c"},
      {"../x/", "../y", "../y"},
      {"a/b/", "../../../c", "../c"},
      {"http://h/a/", "/abs", "http://h/abs"},
      {"http://h/a/", "other:z", "other:z"},
      {"", "rel/", "rel/"},
  };
  for (auto& c : cases) EXPECT_EQ(JoinURIReferences(c[0], c[1]), c[2]) << c[0] << " + " << c[1];
}

TEST(XmlC14N, DeepTreesRaiseInsteadOfOverflowing) {
  TElXMLDOMDocument doc;
  TElXMLDOMElement* root = doc.CreateElement("r");
  doc.AppendChild(root);
  TElXMLDOMElement* cur = root;
  for (int i = 0; i < 2 * XMLMaxNestingDepth; i++) {
    TElXMLDOMElement* e = doc.CreateElement("e");
    cur->AppendChild(e);
    cur = e;
  }
  for (TElXMLCanonicalizationMethod m : {xcmCanon, xcmExclCanon, xcmCanon_v1_1})
    EXPECT_THROW(GetCanonicalXML(&doc, m), EElXMLError);
  // The reader refuses 100,000 nested elements the same way.
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<e>";
  EXPECT_THROW(Load(deep), EElXMLError);
}

// ---------------------------------------------------------------------------
// Cross-checks

struct Tool {
  const char* option;
  TElXMLCanonicalizationMethod mode;
};
// xmllint writes comments in all three forms.
const Tool kTools[] = {{"--c14n", xcmCanonComment}, {"--c14n11", xcmCanonComment_v1_1}, {"--exc-c14n", xcmExclCanonComment}};

// Compares every form of each file with xmllint, one xmllint call per form
// for all files; files that either side refuses, and files that need an
// external DTD, are passed over.
void CompareWithXmllint(const std::vector<std::string>& files, int& compared, std::vector<std::string>& wrong) {
  std::vector<std::string> read;
  std::vector<std::unique_ptr<TElXMLDOMDocument>> docs;
  for (const std::string& f : files) {
    // A character reference to CR in an entity value stays a CR (line ends
    // are normalised in the input, not in replacement text), as the suite's
    // own output file has it; libxml2 turns it into a line feed.
    if (f.size() >= 17 && f.compare(f.size() - 17, 17, "/valid/sa/068.xml") == 0) continue;
    std::string text = ReadFile(f);
    if (text.find("<!DOCTYPE") != std::string::npos &&
        (text.find("SYSTEM") != std::string::npos || text.find("PUBLIC") != std::string::npos || text.find('%') != std::string::npos))
      continue;
    try {
      docs.push_back(Load(text));
      read.push_back(f);
    } catch (const Exception&) {
    }
  }
  for (const Tool& t : kTools) {
    const std::vector<std::string> want = test::XmllintC14N(read, t.option);
    for (size_t i = 0; i < read.size(); i++) {
      if (want[i].empty()) continue;
      std::string got;
      try {
        got = GetCanonicalXML(docs[i].get(), t.mode);
      } catch (const Exception& e) {
        got = std::string("error: ") + e.what();
      }
      compared++;
      if (got != want[i]) wrong.push_back(read[i] + " " + t.option);
    }
  }
}

bool HaveTool(const char* cmd) { return std::system((std::string(cmd) + " >/dev/null 2>&1").c_str()) == 0; }

// Every document of the corpus, in every form.
TEST(XmlC14N, CorpusEqualsXmllint) {
  if (!HaveTool("xmllint --version")) GTEST_SKIP() << "xmllint missing (package libxml2-utils)";
  const std::vector<std::string> files = test::XmlCorpus();
  int compared = 0;
  std::vector<std::string> wrong;
  CompareWithXmllint(files, compared, wrong);
  std::string list;
  for (const auto& w : wrong) list += w + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << compared << " differ:\n" << list;
  EXPECT_EQ(compared, 3 * int(files.size()));
}

TEST(XmlC14N, ConformanceSuiteEqualsXmllint) {
  if (!HaveTool("xmllint --version")) GTEST_SKIP() << "xmllint missing (package libxml2-utils)";
  int st = 0;
  std::string dir = Shell(std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/core/fetch-xmlconf.sh 2>/dev/null", &st);
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  if (st != 0 || dir.empty()) GTEST_SKIP() << "the conformance suite could not be installed (npm)";
  // The well-formed standalone cases of the suite's main collections.
  std::vector<std::string> files;
  namespace fs = std::filesystem;
  for (const char* sub : {"xmlconf/xmltest/valid/sa", "xmlconf/sun/valid", "xmlconf/oasis", "xmlconf/ibm/valid"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir + "/" + sub, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".xml" &&
          it->path().string().find("/out/") == std::string::npos && it->path().string().find("fail") == std::string::npos)
        files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  int compared = 0;
  std::vector<std::string> wrong;
  CompareWithXmllint(files, compared, wrong);
  std::string list;
  for (const auto& w : wrong) list += w + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << compared << " differ:\n" << list;
  EXPECT_GT(compared, 300);
}

// Both canonical forms of each node set the expressions select in the
// document (also stored in file) equal libxml2's c14nMemory of them.
template <size_t N>
void ExpectNodeSetsAsLibxml2(TElXMLDOMDocument* d, const std::string& file, TElXMLNamespaceMap& map,
                             const char* const (&sets)[N]) {
  std::string script = std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/core/libxml2_node_set.py";
  for (const char* e : sets) {
    for (auto [tool, mode] : {std::pair{"c14n10", xcmCanon}, std::pair{"exc", xcmExclCanon}}) {
      int st = 0;
      std::string want = Shell("/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " " + tool + " " + Quote(e), &st);
      ASSERT_EQ(st, 0) << e;
      TElXPath xp;
      TElXPathValue v = xp.Evaluate(e, d, &map);
      EXPECT_EQ(GetCanonicalXMLOfNodeSet(d, TElXPathSelection(v), mode), want) << e << " / " << tool;
    }
  }
}

// Attribute defaults of the document type are attribute nodes: XPath sees
// them and a node set holds them or not, as in libxml2 reading with its
// defaults completed; the writer leaves them to the declaration.
TEST(XmlC14N, DefaultedAttributesAreNodesAsInLibxml2) {
  const std::string xml =
      "<!DOCTYPE doc [<!ATTLIST item kind CDATA \"default\" p:flag CDATA \"on\" xml:lang CDATA \"fr\">"
      "<!ATTLIST doc level NMTOKEN \" 1 \">]>"
      "<doc xmlns:p=\"urn:p\"><item id=\"1\">a</item><item id=\"2\" kind=\"x\" xml:lang=\"de\"/></doc>";
  auto d = Load(xml);
  std::string bytes = StringOf(d->SaveToBytes());
  EXPECT_EQ(bytes.find("\"default\"", bytes.find("<doc")), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("level="), std::string::npos) << bytes;

  std::string script = std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/core/libxml2_node_set.py";
  if (!HaveTool("/usr/bin/python3 -c 'import libxml2'")) GTEST_SKIP() << "python3-libxml2 missing";
  std::string file = TempName("c14n_defaults.xml");
  std::ofstream(file) << xml;
  TElXMLNamespaceMap map;
  map.AddNamespace("p", "urn:p");
  const char* strings[] = {"//item/@kind", "count(//@*)", "//item[2]/@*[local-name()='flag']", "//doc/@level",
                           "count(//item[1]/@*)"};
  for (const char* e : strings) {
    int st = 0;
    std::string want = Shell("/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " string " + Quote(e), &st);
    ASSERT_EQ(st, 0) << e;
    TElXPath xp;
    EXPECT_EQ(xp.Evaluate(std::string("string(") + e + ")", d.get(), &map).String, want) << e;
  }
  const char* sets[] = {
      "(//. | //@* | //namespace::*)[ancestor-or-self::item]",
      "(//. | //@* | //namespace::*)[ancestor-or-self::item and not(name()='kind')]",
      "(//. | //namespace::*)[ancestor-or-self::item]",
      "//item | //item/@kind",
      "(//. | //@* | //namespace::*)[not(self::text())]",
  };
  ExpectNodeSetsAsLibxml2(d.get(), file, map, sets);
  std::remove(file.c_str());
}

// Namespace nodes of a document subset, against libxml2's c14nMemory: a
// declaration is left out only where the nearest output ancestor has the
// same namespace node in the set, namespace nodes of elements outside the
// set are written where the element would stand, and a set of namespace
// nodes alone gives them.
TEST(XmlC14N, NodeSetNamespacesEqualLibxml2) {
  if (!HaveTool("/usr/bin/python3 -c 'import libxml2'")) GTEST_SKIP() << "python3-libxml2 missing";
  const std::string xml =
      "<a xmlns=\"urn:a\" xmlns:p=\"urn:p\"><b xmlns:q=\"urn:q\"><c p:x=\"1\"><d xmlns=\"\">t</d>"
      "<e xmlns:p=\"urn:p2\"><f p:y=\"2\"/></e></c></b><g xmlns=\"urn:g\"><h xmlns=\"\"/></g></a>";
  auto d = Load(xml);
  std::string file = TempName("c14n_namespaces.xml");
  std::ofstream(file) << xml;
  const char* sets[] = {
      "//namespace::*",
      "//* | //namespace::*[name()!='p'] | //*[local-name()='d']/namespace::*",
      "//*[local-name()!='b'] | //*[local-name()='a' or local-name()='d']/namespace::*",
      "(//. | //@* | //namespace::*)[not(self::*[local-name()='c'])]",
      "//* | //*[local-name()='a' or local-name()='f']/namespace::* | //@*",
      "//*[local-name()='a' or local-name()='e' or local-name()='f'] | //namespace::*[name()='p']",
      "//*[local-name()='f'] | //*[local-name()='b']/namespace::* | //@*",
      "//*[local-name()='g' or local-name()='h'] | //*[local-name()='g']/namespace::*",
  };
  TElXMLNamespaceMap map;
  ExpectNodeSetsAsLibxml2(d.get(), file, map, sets);
  std::remove(file.c_str());
}

const std::pair<const char*, TElXMLCanonicalizationMethod> kTransforms[] = {
    {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", xcmCanon},
    {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", xcmCanonComment},
    {"http://www.w3.org/2006/12/xml-c14n11", xcmCanon_v1_1},
    {"http://www.w3.org/2001/10/xml-exc-c14n#", xcmExclCanon},
    {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", xcmExclCanonComment},
};

// Signs with xmlsec1 a document whose content ends with a signature of one
// reference per transform, each behind an XPath filter, and checks that the
// bytes xmlsec1 digests equal the canonical form of the same selection.
// content is the document up to its closing tag, which closes it.
class Xmlsec1References {
public:
  Xmlsec1References() {
    FOk = HaveTool("xmlsec1 --version") && HaveTool("openssl version");
    if (!FOk) return;
    EXPECT_EQ(std::system(("openssl genrsa -out " + FKey + " 2048 2>/dev/null && openssl rsa -in " + FKey +
                           " -pubout -out " + FPub + " 2>/dev/null").c_str()),
              0);
  }
  ~Xmlsec1References() {
    std::remove(FKey.c_str());
    std::remove(FPub.c_str());
  }
  bool Available() const { return FOk; }

  // Returns the number of references compared.
  int Compare(const std::string& content, const std::string& closing, const std::string& filter) {
    std::string xml = content + "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>";
    for (const auto& t : kTransforms)
      xml += std::string("<Reference URI=\"\"><Transforms><Transform Algorithm=\"http://www.w3.org/TR/1999/"
                         "REC-xpath-19991116\"><XPath xmlns:b=\"urn:b\">") +
             StringReplaceAll(filter, "'", "&apos;") + "</XPath></Transform><Transform Algorithm=\"" + t.first +
             "\"/></Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
             "<DigestValue/></Reference>";
    xml += "</SignedInfo><SignatureValue/></Signature>" + closing;
    std::string tmpl = TempName("c14n_tmpl.xml"), signed_ = TempName("c14n_signed.xml");
    std::ofstream(tmpl) << xml;
    EXPECT_EQ(std::system(("xmlsec1 --sign --privkey-pem " + FKey + " --output " + signed_ + " " + tmpl +
                           " >/dev/null 2>&1").c_str()),
              0);
    std::string dump = Shell("xmlsec1 --verify --pubkey-pem " + FPub + " --store-references --print-debug " + signed_ +
                             " 2>/dev/null");
    std::vector<std::string> refs;
    const std::string start = "== PreDigest data - start buffer:\n", end = "\n== PreDigest data - end buffer";
    for (size_t p = dump.find(start); p != std::string::npos; p = dump.find(start, p + 1)) {
      size_t b = p + start.size(), e = dump.find(end, b);
      refs.push_back(dump.substr(b, e - b));
    }
    EXPECT_EQ(refs.size(), std::size(kTransforms)) << filter;
    int compared = 0;
    if (refs.size() == std::size(kTransforms)) {
      auto d = Load(ReadFile(signed_));
      TElXMLNamespaceMap map;
      map.AddNamespace("b", "urn:b");
      for (size_t i = 0; i < refs.size(); i++) {
        TElXPath xp;
        // A same-document reference leaves the comments out.
        TElXPathValue v = xp.Evaluate(
            std::string("(//. | //@* | //namespace::*)[not(self::comment()) and (") + filter + ")]", d.get(), &map);
        EXPECT_EQ(GetCanonicalXMLOfNodeSet(d.get(), TElXPathSelection(v), kTransforms[i].second), refs[i])
            << filter << " / " << kTransforms[i].first;
        compared++;
      }
    }
    std::remove(tmpl.c_str());
    std::remove(signed_.c_str());
    return compared;
  }

private:
  bool FOk = false;
  std::string FKey = TempName("c14n_key.pem"), FPub = TempName("c14n_pub.pem");
};

// Documents signed by xmlsec1 with XPath transforms: the bytes it digests
// for each reference equal the canonical form of the same selection.
TEST(XmlC14N, NodeSetsEqualXmlsec1References) {
  Xmlsec1References x;
  if (!x.Available()) GTEST_SKIP() << "xmlsec1 or openssl missing (package xmlsec1)";
  const char* doc =
      "<doc xmlns=\"urn:a\" xmlns:b=\"urn:b\" xml:lang=\"en\"><b:item Id=\"i1\" xml:base=\"http://x/y/\" "
      "b:attr=\"v\">text<sub xml:lang=\"de\" xml:base=\"z/\"> more &amp; <x:deep xmlns:x=\"urn:x\" xml:id=\"d1\"/>"
      "<!-- note --></sub></b:item><!-- c -->";
  const char* filters[] = {
      "ancestor-or-self::b:item",
      "ancestor-or-self::b:item and not(local-name()='sub')",
      "ancestor-or-self::b:item and not(self::text())",
      "not(ancestor-or-self::*[local-name()='Signature'])",
      "ancestor-or-self::*[local-name()='deep'] or self::b:item or (parent::b:item and count(. | ../@*) = count(../@*))",
      "ancestor-or-self::b:item and not(self::node()[name()='xmlns:x'])",
  };
  int compared = 0;
  for (const char* filter : filters) compared += x.Compare(doc, "</doc>", filter);
  EXPECT_EQ(compared, int(std::size(filters) * std::size(kTransforms)));
}

// A subtree taken without its attributes, under ancestors that carry xml
// attributes and declarations: the node set (//. | //namespace::*)[...]
// written as a filter (an attribute is one of ../@*).
TEST(XmlC14N, NodeSetWithoutAttributesEqualsXmlsec1) {
  Xmlsec1References x;
  if (!x.Available()) GTEST_SKIP() << "xmlsec1 or openssl missing (package xmlsec1)";
  const char* doc =
      "<doc xmlns=\"urn:d\" xmlns:p=\"urn:p\" xml:lang=\"en\" xml:space=\"preserve\" xml:base=\"http://x/y/\" "
      "xml:id=\"top\"><head xml:base=\"z/\" a=\"1\"><p:x b=\"2\"/><empty xmlns:p=\"urn:p\"/><q xmlns=\"\">t</q>"
      "</head><tail/>";
  const char* filters[] = {
      "ancestor-or-self::*[local-name()='head'] and count(. | ../@*) != count(../@*)",
      "ancestor-or-self::*[local-name()='x'] and count(. | ../@*) != count(../@*)",
      "ancestor-or-self::*[local-name()='head']",
  };
  int compared = 0;
  for (const char* filter : filters) compared += x.Compare(doc, "</doc>", filter);
  EXPECT_EQ(compared, int(std::size(filters) * std::size(kTransforms)));
}

}  // namespace
}  // namespace ovik
