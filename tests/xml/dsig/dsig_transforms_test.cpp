// Transforms and chains: loading, normalisation, XPath and Filter 2.0
// failures, Base64.
#include <gtest/gtest.h>

#include <algorithm>

#include "xml/dsig/dsig_test_util.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_xpath_transforms.h"

namespace ovik {
namespace {

const char* const kDS = "http://www.w3.org/2000/09/xmldsig#";

// A document whose ds:Signature (last child of the root) holds one
// reference with the given ds:Transform elements.
std::string SignedDoc(const std::string& transforms) {
  return std::string("<r xmlns:x=\"urn:x\"><x:a Id=\"a\">1<b>2</b></x:a><c>3</c>") +
         "<ds:Signature xmlns:ds=\"" + kDS + "\"><ds:SignedInfo><ds:Reference URI=\"\"><ds:Transforms>" + transforms +
         "</ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
         "<ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue>"
         "</ds:Signature></r>";
}

std::string Tr(const std::string& alg, const std::string& body = "") {
  return "<ds:Transform Algorithm=\"" + alg + "\">" + body + "</ds:Transform>";
}

const std::string kEnv = std::string(kDS) + "enveloped-signature";
const std::string kExc = "http://www.w3.org/2001/10/xml-exc-c14n#";
const std::string kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const std::string kXPath = "http://www.w3.org/TR/1999/REC-xpath-19991116";
const std::string kF2 = "http://www.w3.org/2002/06/xmldsig-filter2";

std::string F2(const std::string& filter, const std::string& expr) {
  return "<f:XPath xmlns:f=\"" + kF2 + "\" xmlns:dsig=\"" + kDS + "\" Filter=\"" + filter + "\">" + expr +
         "</f:XPath>";
}

// Loads the reference of SignedDoc and returns its octets for the document.
struct LoadedRef {
  std::unique_ptr<TElXMLDOMDocument> doc;
  TElXMLReference ref;
  explicit LoadedRef(const std::string& transforms) : doc(test::ParseDsigText(SignedDoc(transforms))) {
    TElXMLDOMElement* r = static_cast<TElXMLDOMElement*>(doc->GetDocumentElement()->GetLastChild()
                                                             ->GetFirstChild()->GetFirstChild());
    ref.LoadFromXML(r);
    ref.SetDataNode(doc.get());
  }
  std::string Octets() { return StringOf(ref.GetTransformedData()); }
};

TEST(DsigTransforms, ChainOutputs) {
  struct Case {
    std::string transforms, octets;
  } cases[] = {
      {Tr(kEnv) + Tr(kExc), "<r><x:a xmlns:x=\"urn:x\" Id=\"a\">1<b>2</b></x:a><c>3</c></r>"},
      {Tr(kEnv) + Tr(kC14N) + Tr(kC14N), "<r xmlns:x=\"urn:x\"><x:a Id=\"a\">1<b>2</b></x:a><c>3</c></r>"},
      {Tr(kXPath, "<ds:XPath>ancestor-or-self::b</ds:XPath>"), "<b xmlns:x=\"urn:x\">2</b>"},
      {Tr(kEnv) + Tr(kF2, F2("intersect", "//c | //b") + F2("subtract", "//c")), "<b xmlns:x=\"urn:x\">2</b>"},
      // Canonicalisation inside the chain stays in place: the filter works on
      // the exclusive form, whose x:a declares x.
      {Tr(kEnv) + Tr(kExc) + Tr(kF2, F2("intersect", "//b")), "<b xmlns:x=\"urn:x\">2</b>"},
      {Tr(kF2, F2("subtract", "here()/ancestor::dsig:Signature[1]") + F2("subtract", "//c")),
       "<r xmlns:x=\"urn:x\"><x:a Id=\"a\">1<b>2</b></x:a></r>"},
      {Tr(kEnv) + Tr(kF2, F2("subtract", "//b | here()/ancestor::dsig:Signature[1]")),
       "<r xmlns:x=\"urn:x\"><x:a Id=\"a\">1</x:a><c>3</c></r>"},
      {Tr(std::string(kDS) + "null") + Tr(kEnv), "<r xmlns:x=\"urn:x\"><x:a Id=\"a\">1<b>2</b></x:a><c>3</c></r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transforms);
    LoadedRef r(c.transforms);
    EXPECT_EQ(r.Octets(), c.octets);
  }
}

// What a chain's output holds whole, as a verifier asks of the element that
// carries a signature's properties (x:a here): the element with its
// attributes, text and children in the node set the chain ends with or
// canonicalises last. Part of it, a copy parsed from octets, or octets of
// another making hold nothing.
TEST(DsigTransforms, OutputHoldsElementWhole) {
  const std::string kB64 = std::string(kDS) + "base64";
  struct Case {
    std::string transforms;
    bool held;
  } cases[] = {
      {"", true},
      {Tr(kEnv) + Tr(kExc), true},
      {Tr(kF2, F2("intersect", "//*[@Id='a']")), true},
      {Tr(kF2, F2("intersect", "//*[@Id='a']")) + Tr(kC14N), true},
      {Tr(kXPath, "<ds:XPath>ancestor-or-self::*[@Id='a']</ds:XPath>"), true},
      {Tr(kF2, F2("intersect", "//b")), false},
      {Tr(kF2, F2("intersect", "//*[@Id='a']") + F2("subtract", "//b")), false},
      {Tr(kXPath, "<ds:XPath>self::*[@Id='a']</ds:XPath>"), false},
      {Tr(kXPath, "<ds:XPath>not(self::text())</ds:XPath>"), false},
      {Tr(kEnv) + Tr(kExc) + Tr(kF2, F2("intersect", "//*[@Id='a']")), false},
      {Tr(kB64), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transforms);
    LoadedRef r(c.transforms);
    const TElXMLDOMNode* a = r.doc->GetDocumentElement()->GetFirstChild();
    const TElXMLDOMNode* b = a->GetLastChild();
    std::vector<const TElXMLDOMNode*> held = r.ref.GetTransformChain()->HeldWhole(r.doc.get(), {a, b});
    EXPECT_EQ(std::find(held.begin(), held.end(), a) != held.end(), c.held);
  }
  // The signature's own subtree is out of an enveloped reference.
  LoadedRef env(Tr(kEnv));
  const TElXMLDOMNode* sig = env.doc->GetDocumentElement()->GetLastChild();
  EXPECT_TRUE(env.ref.GetTransformChain()->HeldWhole(env.doc.get(), {sig}).empty());
}

// Expressions that do not parse, name a prefix nobody bound, or call a
// function nobody defined fail instead of selecting nothing.
TEST(DsigTransforms, BadExpressionsRaise) {
  const std::string kCases[] = {
      Tr(kXPath, "<ds:XPath>((</ds:XPath>"),
      Tr(kXPath, "<ds:XPath>ancestor-or-self::nope:b</ds:XPath>"),
      Tr(kXPath, "<ds:XPath>frobnicate()</ds:XPath>"),
      Tr(kF2, F2("intersect", "((")),
      Tr(kF2, F2("intersect", "//nope:c")),
      Tr(kF2, F2("intersect", "there()")),
  };
  for (const std::string& t : kCases) {
    SCOPED_TRACE(t);
    LoadedRef r(t);
    EXPECT_THROW(r.Octets(), EElXMLPathError);
  }
}

// A selection that comes out empty gives empty output, whose digest a
// verifier compares; a chain that refuses empty selections (the signer's)
// raises 725506 naming the expressions. Namespace nodes alone are no empty
// selection.
TEST(DsigTransforms, EmptySelections) {
  struct Case {
    std::string transforms, message;
  } cases[] = {
      {Tr(kXPath, "<ds:XPath>self::nothing</ds:XPath>"), "XPath transform (expression \"self::nothing\")"},
      {Tr(kXPath, "<ds:XPath>self::nothing</ds:XPath>") + Tr(kExc),
       "XPath transform (expression \"self::nothing\")"},
      {Tr(kF2, F2("intersect", "//c") + F2("subtract", "//c")),
       "XPath Filter 2.0 transform (intersect \"//c\", subtract \"//c\")"},
      {Tr(kEnv) + Tr(kF2, F2("subtract", "/")), "XPath Filter 2.0 transform (subtract \"/\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transforms);
    LoadedRef r(c.transforms);
    EXPECT_EQ(r.Octets(), "");
    r.ref.GetTransformChain()->SetRefuseEmptySelection(true);
    try {
      r.Octets();
      ADD_FAILURE() << "an empty selection passed";
    } catch (const EElXMLTransformError& e) {
      EXPECT_EQ(e.GetCode(), SXMLTransformNoDataCode);
      EXPECT_EQ(std::string(e.what()), c.message + " selected no nodes");
    }
  }
}

// Namespace nodes alone, under each canonicalisation, as xmlsec1 writes
// them: the inclusive form writes each one where its element would stand,
// the exclusive form only those of the InclusiveNamespaces list.
TEST(DsigTransforms, NamespaceNodesAlone) {
  const std::string kOnlyNamespaces =
      "<ds:XPath>count(. | //x:a/namespace::* | //b/namespace::*) = count(//x:a/namespace::* | //b/namespace::*)"
      "</ds:XPath>";
  const std::string kXmlnsX = " xmlns:x=\"urn:x\"";
  struct Case {
    std::string c14n, octets;
  } cases[] = {
      {Tr(kC14N), kXmlnsX + kXmlnsX},
      {Tr(kExc), ""},
      {Tr(kExc, "<ec:InclusiveNamespaces xmlns:ec=\"" + kExc + "\" PrefixList=\"x\"/>"), kXmlnsX + kXmlnsX},
      {Tr(kExc, "<ec:InclusiveNamespaces xmlns:ec=\"" + kExc + "\" PrefixList=\"#default\"/>"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c14n);
    LoadedRef r(Tr(kXPath, kOnlyNamespaces) + c.c14n);
    r.ref.GetTransformChain()->SetRefuseEmptySelection(true);
    EXPECT_EQ(r.Octets(), c.octets);
  }
}

// The XPath transform's work bound follows the document: a filter of every
// node by its siblings over 3,000 elements stops at the least bound, a
// fraction of a second in, with the engine's message. The chain's setting
// reaches both XPath kinds.
TEST(DsigTransforms, XPathWorkIsBounded) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "<i/>";
  auto doc = test::ParseDsigText("<r>" + many + "<ds:Signature xmlns:ds=\"" + kDS +
                                 "\"><ds:Transforms>" + Tr(kXPath, "<ds:XPath>count(../i) &gt; 0</ds:XPath>") +
                                 "</ds:Transforms></ds:Signature></r>");
  TElXMLTransformChain costly;
  costly.LoadFromXML(static_cast<TElXMLDOMElement*>(doc->GetDocumentElement()->GetLastChild()->GetFirstChild()));
  try {
    costly.TransformElement(doc.get(), xcmCanon);
    ADD_FAILURE() << "no error past the bound";
  } catch (const EElXMLPathError& e) {
    EXPECT_EQ(std::string(e.what()),
              "XPath expression needs too much work (more than " + std::to_string(kXPathMinWork) + " node visits)");
  }

  for (const std::string& t : {Tr(kXPath, "<ds:XPath>ancestor-or-self::b</ds:XPath>"),
                               Tr(kF2, F2("intersect", "//b"))}) {
    SCOPED_TRACE(t);
    LoadedRef r(t);
    EXPECT_EQ(r.Octets(), "<b xmlns:x=\"urn:x\">2</b>");
    r.ref.GetTransformChain()->SetXPathMaxWork(5);
    try {
      r.Octets();
      ADD_FAILURE() << "no error past the bound";
    } catch (const EElXMLPathError& e) {
      EXPECT_EQ(std::string(e.what()), "XPath expression needs too much work (more than 5 node visits)");
    }
  }
}

// The usual id() filter over half a megabyte with 20,000 identifiers runs
// under the default bound: the identifiers are read once, not on each of
// the document's 60,000 nodes.
TEST(DsigTransforms, IdFilterOverManyIdentifiers) {
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "<e Id=\"k" + std::to_string(i) + "\">some text</e>";
  auto doc = test::ParseDsigText(
      "<r>" + many + "<ds:Signature xmlns:ds=\"" + kDS + "\"><ds:Transforms>" +
      Tr(kXPath,
         "<ds:XPath>count(id('k19999')|ancestor-or-self::node()) = count(ancestor-or-self::node())</ds:XPath>") +
      "</ds:Transforms></ds:Signature></r>");
  ASSERT_GT(many.size(), 500000u);
  TElXMLTransformChain chain;
  chain.LoadFromXML(static_cast<TElXMLDOMElement*>(doc->GetDocumentElement()->GetLastChild()->GetFirstChild()));
  const ByteArray out = chain.TransformElement(doc.get(), xcmCanon);
  EXPECT_EQ(std::string(out.begin(), out.end()), "<e Id=\"k19999\">some text</e>");
}

TEST(DsigTransforms, Filter2Faults) {
  // A filter value other than the three operations is refused at load.
  for (const char* bad : {"", "unite", "INTERSECTX"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { LoadedRef r(Tr(kF2, F2(bad, "//c"))); }), SXMLFilter2InputCode);
  }
  // here() in Filter 2.0 must come first: behind an XPath transform it fails.
  LoadedRef late(Tr(kXPath, "<ds:XPath>true()</ds:XPath>") + Tr(kF2, F2("subtract", "here()/ancestor::dsig:Signature[1]")));
  EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { late.Octets(); }), SXMLHereNotFirstCode);
  // A filter made in code was never placed: here() has no node.
  TElXMLXPathFilter2Transform f;
  auto item = std::make_unique<TElXMLXPathFilterItem>();
  item->SetExpression("here()");
  f.AddFilterItem(std::move(item));
  auto doc = test::ParseDsigText("<r/>");
  EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { f.TransformElement(doc.get(), nullptr); }), SXMLFilter2HereContextCode);
}

TEST(DsigTransforms, ChainLoadingAndNormalisation) {
  auto doc = test::ParseDsigText("<ds:Transforms xmlns:ds=\"" + std::string(kDS) + "\"><!-- c -->" + Tr(kC14N) + " " +
                                 Tr("urn:unknown") + "</ds:Transforms>");
  TElXMLTransformChain chain;
  chain.LoadFromXML(doc->GetDocumentElement());
  ASSERT_EQ(chain.GetCount(), 2);
  EXPECT_NE(dynamic_cast<TElXMLUnsupportedTransform*>(chain.GetTransform(1)), nullptr);
  EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { chain.TransformData(BytesOf("<a/>"), xcmCanon); }),
            SXMLTransformUnsupportedCode);
  EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { chain.GetTransform(2); }), SXMLIndexOutOfBoundsCode);

  auto bad = test::ParseDsigText("<ds:Transforms xmlns:ds=\"" + std::string(kDS) +
                                 "\"><ds:DigestMethod/></ds:Transforms>");
  TElXMLTransformChain other;
  EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { other.LoadFromXML(bad->GetDocumentElement()); }),
            SXMLInvalidElementCode);

  // A transform that cannot be written back (no Algorithm) makes the save
  // raise and leaves nothing behind (LeakSanitizer sees the element).
  auto noAlg = test::ParseDsigText("<ds:Transforms xmlns:ds=\"" + std::string(kDS) + "\">" + Tr(kC14N) +
                                   "<ds:Transform/></ds:Transforms>");
  TElXMLTransformChain partial;
  partial.LoadFromXML(noAlg->GetDocumentElement());
  auto target = test::ParseDsigText("<t/>");
  EXPECT_THROW(partial.SaveToXML(target.get()), Exception);

  // Folding: canonicalisations merge, keeping comments only when all kept
  // them; nulls vanish; enveloped-signature beside a here() filter becomes
  // its first filter.
  TElXMLTransformChain c;
  c.Add(std::make_unique<TElXMLC14NTransform>(xcmCanonComment));
  c.Add(std::make_unique<TElXMLNullTransform>());
  c.Add(std::make_unique<TElXMLC14NTransform>(xcmCanon));
  auto n = c.Normalize();
  ASSERT_EQ(n->GetCount(), 1);
  EXPECT_EQ(static_cast<TElXMLC14NTransform*>(n->GetTransform(0))->GetCanonicalizationMethod(), xcmCanon);
  EXPECT_EQ(StringOf(c.TransformData(BytesOf("<a><!--x--></a>"), xcmCanon)), "<a></a>");

  LoadedRef folded(Tr(kEnv) + Tr(kF2, F2("intersect", "here()/ancestor::*[last()]")));
  auto nf = folded.ref.GetTransformChain()->Normalize();
  ASSERT_EQ(nf->GetCount(), 1);
  auto* f2 = dynamic_cast<TElXMLXPathFilter2Transform*>(nf->GetTransform(0));
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(f2->GetFilterItem(0)->GetFilter(), TElXMLXPathFilterItem::xfSubtract);
  EXPECT_EQ(folded.Octets(), "<r xmlns:x=\"urn:x\"><x:a Id=\"a\">1<b>2</b></x:a><c>3</c></r>");
}

TEST(DsigTransforms, RegistryRefusesTakenURIs) {
  EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([] { TElXMLTransform::RegisterTransform(TElXMLC14NTransform::ClassInfo()); }),
            SXMLTransformRegisteredCode);
  const TElXMLTransformClass* c = FindTransformClass("http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(dynamic_cast<TElXMLC14NTransform*>(c->Create().get()), nullptr);
}

TEST(DsigTransforms, Base64) {
  TElXMLBase64Transform t;
  t.TransformData(BytesOf("SGVs\r\n  bG8=\n"));
  EXPECT_EQ(StringOf(t.GetOutputData()), "Hello");
  for (const char* bad : {"SGVsbG8", "SGV*bG8=", "=AAA"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { t.TransformData(BytesOf(bad)); }), SXMLBase64TransformFailedCode);
  }
  t.SetEncode(true);
  auto doc = test::ParseDsigText("<a  b='1'/>");
  t.TransformElement(doc->GetDocumentElement(), nullptr);
  EXPECT_EQ(StringOf(t.GetOutputData()), "PGEgYj0iMSI+PC9hPg==");
}

TEST(DsigTransforms, ExclusivePrefixListRoundTrip) {
  auto doc = test::ParseDsigText("<ds:Transforms xmlns:ds=\"" + std::string(kDS) + "\">" +
                                 Tr(kExc, "<ec:InclusiveNamespaces xmlns:ec=\"" + kExc + "\" PrefixList=\"a b\"/>") +
                                 "</ds:Transforms>");
  TElXMLTransformChain chain;
  chain.LoadFromXML(doc->GetDocumentElement());
  auto* t = static_cast<TElXMLC14NTransform*>(chain.GetTransform(0));
  EXPECT_EQ(t->GetInclusiveNamespacesPrefixList(), "a b");
  TElXMLDOMDocument out;
  TElXMLDOMElement* e = chain.SaveToXML(&out);
  out.AppendChild(e);
  EXPECT_EQ(StringOf(out.SaveToBytes()).find("<ec:InclusiveNamespaces xmlns:ec=\"" + kExc + "\" PrefixList=\"a b\"/>") !=
                std::string::npos,
            true)
      << StringOf(out.SaveToBytes());
  TElXMLC14NTransform inclusive;
  EXPECT_EQ(test::CodeOfError<EElXMLTransformError>([&] { inclusive.SetInclusiveNamespacesPrefixList("a"); }),
            SXMLPrefixListNotSupportedCode);
}

}  // namespace
}  // namespace ovik
