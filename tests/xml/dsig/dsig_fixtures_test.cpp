// References of documents signed by xmlsec1 (tests/data/xml/dsig, made by
// make_fixtures.sh): the transformed octets equal xmlsec1's PreDigest data
// and the digests equal the signed ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/front/hash_function.h"
#include "support/run_tool.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_xpath_transforms.h"
#include "xml/dsig/dsig_test_util.h"

namespace ovik {
namespace {

struct SignedFixture {
  const char* name;
  int refs;
};

const SignedFixture kSigned[] = {{"enveloped_exc", 1}, {"exc_prefixlist", 2}, {"c14n10_comments", 2},
                                 {"c14n11_comments", 2}, {"xpath", 1},        {"filter2", 2},
                                 {"filter2_after", 2},   {"base64", 2}};

std::vector<TElXMLDOMElement*> ReferencesOf(TElXMLDOMDocument& doc) {
  TElXMLDOMElement* sig = FindElementByNameNS(doc.GetDocumentElement(), "Signature", SXMLDSigNamespace);
  TElXMLDOMElement* si = FindDSigChildElement(sig, "SignedInfo");
  std::vector<TElXMLDOMElement*> out;
  for (TElXMLDOMNode* c = si ? si->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE && c->GetLocalName() == "Reference")
      out.push_back(static_cast<TElXMLDOMElement*>(c));
  return out;
}

void PointAt(TElXMLReference& ref, TElXMLDOMDocument& doc) {
  std::string id;
  if (ref.GetURI().empty()) ref.SetDataNode(&doc);
  else if (ParseIDReferenceURI(ref.GetURI(), id)) ref.SetDataNode(FindElementByID(doc.GetDocumentElement(), id));
}

TEST(DsigSignedFixtures, PreDigestAndDigestMatchXmlsec) {
  for (const SignedFixture& f : kSigned) {
    SCOPED_TRACE(f.name);
    TElXMLDOMDocument doc;
    doc.LoadFromBytes(test::ReadDsigFile(std::string(f.name) + ".xml"));
    std::vector<TElXMLDOMElement*> refs = ReferencesOf(doc);
    ASSERT_EQ(int(refs.size()), f.refs);
    for (int k = 0; k < f.refs; k++) {
      SCOPED_TRACE(k + 1);
      TElXMLReference ref;
      ref.LoadFromXML(refs[size_t(k)]);
      PointAt(ref, doc);
      ASSERT_NE(ref.GetDataNode(), nullptr);
      ByteArray expected = test::ReadDsigFile(std::string(f.name) + ".ref" + std::to_string(k + 1) + ".bin");
      EXPECT_EQ(ref.GetTransformedData(), expected);
      ByteArray stored = ref.GetDigestValue();
      ref.CalculateDigestValue();
      EXPECT_EQ(ref.GetDigestValue(), stored);
    }
  }
}

// Every digest the hash front has agrees with openssl dgst over PreDigest
// octets.
TEST(DsigSignedFixtures, DigestMethodsAgreeWithOpenssl) {
  const std::pair<TElXMLDigestMethod, const char*> kDigests[] = {
      {xdmMD5, "md5"},         {xdmSHA1, "sha1"},         {xdmSHA224, "sha224"},     {xdmSHA256, "sha256"},
      {xdmSHA384, "sha384"},   {xdmSHA512, "sha512"},     {xdmRIPEMD160, "ripemd160"}, {xdmSHA3_224, "sha3-224"},
      {xdmSHA3_256, "sha3-256"}, {xdmSHA3_384, "sha3-384"}, {xdmSHA3_512, "sha3-512"}, {xdmWhirlpool, "whirlpool"}};
  std::string file = test::DsigDataPath("filter2.ref2.bin");
  ByteArray data = test::ReadDsigFile("filter2.ref2.bin");
  int compared = 0;
  for (auto [method, name] : kDigests) {
    SCOPED_TRACE(name);
    if (!TElHashFunction::IsAlgorithmSupported(DigestMethodToHashAlgorithm(method))) continue;
    int status = 0;
    std::string hex = test::Chomp(test::RunTool(std::string("openssl dgst -") + name + " -r '" + file +
                                                "' 2>/dev/null | cut -d' ' -f1", &status));
    if (hex.empty()) continue;  // the installed openssl lacks it (whirlpool lives in the legacy provider)
    EXPECT_EQ(BinaryToHexLower(CalculateDigest(data.data(), int64_t(data.size()), method)), hex);
    compared++;
  }
  EXPECT_GE(compared, 11);
}

// The W3C merlin-c14n-three signature: 27 references that select parts of
// the namespace axis (some of them nothing but namespace nodes) under the
// three canonicalisations. Each reference's octets are the expected
// canonical output, and the signature verifies with every reference.
TEST(DsigSignedFixtures, MerlinC14NThreeVerifies) {
  const std::string dir = "merlin-c14n-three/";
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(test::ReadDsigFile(dir + "signature.xml"));
  std::vector<TElXMLDOMElement*> refs = ReferencesOf(doc);
  ASSERT_EQ(refs.size(), 27u);
  for (size_t k = 0; k < refs.size(); k++) {
    SCOPED_TRACE(k + 1);
    TElXMLReference ref;
    ref.LoadFromXML(refs[k]);
    PointAt(ref, doc);
    EXPECT_EQ(StringOf(ref.GetTransformedData()),
              StringOf(test::ReadDsigFile(dir + "c14n-" + std::to_string(k) + ".txt")));
  }
  TElXMLVerifier v;
  v.Load(&doc);
  EXPECT_TRUE(v.ValidateSignature());
  TElXMLReferenceList* list = v.GetReferences();
  ASSERT_EQ(list->GetCount(), 27);
  int held = 0;
  for (int32_t k = 0; k < list->GetCount(); k++) {
    bool ok = v.ValidateReference(list->GetReference(k));
    EXPECT_TRUE(ok) << "reference " << k + 1;
    held += ok;
  }
  EXPECT_EQ(held, 27);
}

// References whose XPath Filter 2.0 and XPath selections come out empty,
// signed by xmlsec1 over empty input: the signature verifies.
TEST(DsigSignedFixtures, EmptySelectionsVerify) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(test::ReadDsigFile("empty_selection.xml"));
  std::vector<TElXMLDOMElement*> refs = ReferencesOf(doc);
  ASSERT_EQ(refs.size(), 2u);
  const ByteArray emptyDigest = CalculateDigest(nullptr, 0, xdmSHA256);
  for (TElXMLDOMElement* e : refs) {
    TElXMLReference ref;
    ref.LoadFromXML(e);
    EXPECT_EQ(ref.GetDigestValue(), emptyDigest);
  }
  TElXMLVerifier v;
  v.Load(&doc);
  EXPECT_TRUE(v.ValidateSignature());
  EXPECT_TRUE(v.ValidateReference(nullptr));
}

// The XPath work of one verification is one budget for all its references:
// with the setting at what the costliest reference of merlin-c14n-three
// needs, each reference verifies alone, but the 27 together do not; at
// their sum they do.
TEST(DsigSignedFixtures, XPathWorkIsOneBudgetPerVerification) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(test::ReadDsigFile("merlin-c14n-three/signature.xml"));
  std::vector<TElXMLDOMElement*> refs = ReferencesOf(doc);
  ASSERT_EQ(refs.size(), 27u);
  uint64_t most = 0, sum = 0;
  for (TElXMLDOMElement* e : refs) {
    TElXMLReference ref;
    ref.LoadFromXML(e);
    PointAt(ref, doc);
    TXPathWork work;
    work.Begin(UINT64_MAX);
    ref.GetTransformChain()->SetXPathWork(&work);
    ref.GetTransformedData();
    most = std::max(most, work.GetDone());
    sum += work.GetDone();
  }
  ASSERT_GT(most, 0u);
  ASSERT_GT(sum, most);
  for (int32_t k = 0; k < 27; k++) {
    TElXMLVerifier alone;
    alone.SetXPathMaxWork(most);
    alone.Load(&doc);
    EXPECT_TRUE(alone.ValidateReference(alone.GetReferences()->GetReference(k))) << "reference " << k + 1;
  }
  TElXMLVerifier all;
  all.SetXPathMaxWork(most);
  all.Load(&doc);
  EXPECT_FALSE(all.ValidateReference(nullptr));
  // The refusal names its bound.
  EXPECT_EQ(all.GetReferenceFailure(),
            "XPath expression needs too much work (more than " + std::to_string(most) + " node visits)");
  all.SetXPathMaxWork(sum);
  all.Load(&doc);
  EXPECT_TRUE(all.ValidateReference(nullptr));
}

// Deep documents signed by xmlsec1 (deep/make_deep.sh keeps only the
// signatures; the documents are built here again) with the usual
// enveloped-signature XPath: chains of nested elements side by side (depth
// x width), and one chain that declares a namespace on every level, so that
// each element has as many namespace nodes as ancestors. The evaluation
// looks at the ancestors of every node, which the default work bound allows
// for: each signature verifies whole.
TEST(DsigSignedFixtures, EnvelopedXPathVerifiesOnDeepDocuments) {
  const struct {
    int depth, width;
    bool namespaces;
  } cases[] = {{60, 1700, false}, {100, 1000, false}, {250, 400, false}, {300, 1, true}};
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.depth) + "x" + std::to_string(c.width) + (c.namespaces ? "_ns" : "");
    SCOPED_TRACE(name);
    std::string chain;
    for (int i = 0; i < c.depth; ++i) {
      const std::string n = std::to_string(i);
      chain += c.namespaces ? "<n" + n + ":c xmlns:n" + n + "=\"urn:n" + n + "\">" : std::string("<c>");
    }
    for (int i = c.depth - 1; i >= 0; --i) chain += c.namespaces ? "</n" + std::to_string(i) + ":c>" : std::string("</c>");
    std::string xml = "<r>";
    for (int i = 0; i < c.width; ++i) xml += chain;
    ByteArray signature = test::ReadDsigFile("deep/" + name + ".sig.xml");
    ASSERT_FALSE(signature.empty());
    xml += StringOf(signature) + "</r>";
    auto doc = test::ParseDsigText(xml);
    TElXMLVerifier v;
    v.Load(doc.get());
    EXPECT_TRUE(v.ValidateSignature());
    EXPECT_TRUE(v.ValidateReference(nullptr));
  }
}

}  // namespace
}  // namespace ovik
