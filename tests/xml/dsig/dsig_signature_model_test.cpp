// The signature element model: the EBICS root, Object items, property
// lists, and the XAdES hooks with a small stand-in for the XAdES library.
#include <gtest/gtest.h>

#include "xml/core/xml_c14n.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_test_util.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_verifier.h"

namespace ovik {
namespace {

using test::CodeOfError;

// Has no space at either end; whoever uses it adds its own.
const std::string kDsNs = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";

// Puts the objects after SignatureValue and uses root for both the start and the end tag. rootNs
// follows the ds declaration directly, so it must begin with a space. The result has no Id and a
// single reference, to "#o", and the tests below count on both.
std::string SignatureWith(const std::string& objects, const std::string& root = "ds:Signature",
                          const std::string& rootNs = "") {
  return "<" + root + " " + kDsNs + rootNs +
         "><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
         "<ds:Reference URI=\"#o\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
         "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo>"
         "<ds:SignatureValue>AAAA</ds:SignatureValue>" +
         objects + "</" + root + ">";
}

TEST(XMLSignatureModel, EBICSRootGivesCompliance) {
  // A code of 0 stands for a load without an exception. H006 gives the general xscEBICS and not a
  // value of its own. The same URN in capitals is refused, so the comparison respects case.
  const struct {
    const char* ns;
    TElXMLSignatureCompliance compliance;
    int32_t code;
  } rows[] = {{"http://www.ebics.org/H003", xscEBICS_H3, 0},
              {"urn:org:ebics:H004", xscEBICS_H4, 0},
              {"urn:org:ebics:H005", xscEBICS_H5, 0},
              {"urn:org:ebics:H006", xscEBICS, 0},
              {"URN:ORG:EBICS:H006", xscDSIG, SXMLInvalidElementCode},
              {"urn:other", xscDSIG, SXMLInvalidElementCode}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ns);
    auto doc = test::ParseDsigText(SignatureWith("", "e:AuthSignature", std::string(" xmlns:e=\"") + row.ns + "\""));
    TElXMLSignature sig;
    int32_t code = CodeOfError<EElXMLSecurityError>([&] { sig.LoadFromXML(doc->GetDocumentElement()); });
    EXPECT_EQ(code, row.code);
    // In the refused rows the compliance column is only a filler; it is not compared.
    if (!code) {
      EXPECT_EQ(sig.GetSignatureCompliance(), row.compliance);
    }
  }
}

TEST(XMLSignatureModel, SignedInfoChildrenAreChecked) {
  // Ends while the element is still open, so that each case below can add its own children and the
  // end tag.
  const std::string cm = "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">";
  const std::string ok = cm + " <!-- c --><ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" "
                              "PrefixList=\"a b\"/></ds:CanonicalizationMethod>";
  // A SignedInfo with nothing but a CanonicalizationMethod loads: the missing signature method and
  // references are no error at this point. The space and the comment before InclusiveNamespaces
  // are skipped.
  auto doc = test::ParseDsigText("<ds:SignedInfo " + kDsNs + ">" + ok + "</ds:SignedInfo>");
  TElXMLSignedInfo si;
  si.LoadFromXML(doc->GetDocumentElement());
  EXPECT_EQ(si.GetInclusiveNamespacesPrefixList(), "a b");
  // Unlike white space and comments, a processing instruction or an unknown element inside the
  // method ends the load.
  for (const char* inner : {"<?pi x?>", "<foreign/>"}) {
    auto bad = test::ParseDsigText("<ds:SignedInfo " + kDsNs + ">" + cm + inner + "</ds:CanonicalizationMethod></ds:SignedInfo>");
    EXPECT_EQ(CodeOfError<EElXMLTransformError>([&] { si.LoadFromXML(bad->GetDocumentElement()); }),
              SXMLInvalidElementCode);
  }
  // GOST and RSA-PSS parameters exclude each other, so a signature method that carries both is
  // refused.
  auto both = test::ParseDsigText(
      "<ds:SignatureMethod " + kDsNs + " Algorithm=\"x\"><cpxmlsec:ParametersR3411 "
      "xmlns:cpxmlsec=\"urn:ietf:params:xml:ns:cpxmlsec\"/><pss:RSAPSSParams "
      "xmlns:pss=\"http://www.w3.org/2007/05/xmldsig-more#\"/></ds:SignatureMethod>");
  TElXMLSignatureMethodType sm;
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { sm.LoadFromXML(both->GetDocumentElement()); }), SXMLInvalidElementCode);
  // With neither the ds prefix nor the signature namespace, the right local name is not enough.
  auto noNs = test::ParseDsigText("<SignedInfo/>");
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { si.LoadFromXML(noNs->GetDocumentElement()); }),
            SXMLInvalidElementCode);
}

TEST(XMLSignatureModel, ObjectsAndProperties) {
  auto doc = test::ParseDsigText(SignatureWith(
      "<ds:Object> \n </ds:Object><ds:Object Id=\"only\"/>"
      "<ds:Object Id=\"o\" MimeType=\"text/xml\"><ds:SignatureProperties Id=\"p\"><!-- c -->"
      "<ds:SignatureProperty Target=\"#s\">a<b/>c</ds:SignatureProperty><ds:SignatureProperty Id=\"q\"/>"
      "</ds:SignatureProperties><ds:Manifest Id=\"m\"><ds:Reference URI=\"x\"><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>"
      "</ds:Manifest><plain>t</plain></ds:Object>"));
  TElXMLSignature sig;
  sig.LoadFromXML(doc->GetDocumentElement());
  // The white-space-only Object is dropped; the one with an Id stays.
  ASSERT_EQ(sig.GetObjects()->GetCount(), 2);
  // An Object may be kept without any items, so code that reads the first one must check for this.
  EXPECT_TRUE(sig.GetObjects()->GetItem(0)->GetItems().empty());
  TElXMLObject* o = sig.GetObjects()->GetItem(1);
  // The items keep document order, and the kind decides the variant index: 0 for a property list,
  // 1 for a manifest, 3 for a plain DOM node. std::get throws if an item holds another kind.
  ASSERT_EQ(o->GetItems().size(), 3u);
  auto& props = std::get<0>(o->GetItems()[0]);
  // The comment inside SignatureProperties is not counted.
  ASSERT_EQ(props->GetCount(), 2);
  EXPECT_EQ(props->GetItem(0)->GetTarget(), "#s");
  EXPECT_EQ(props->GetItem(1)->GetId(), "q");
  // Both ends of the range are checked: -1 here, and below index 2 in a list of two Objects. The
  // exception classes differ, the code is the same.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { props->GetItem(-1); }), SXMLIndexOutOfBoundsCode);
  EXPECT_EQ(std::get<1>(o->GetItems()[1])->GetCount(), 1);
  EXPECT_EQ(std::get<3>(o->GetItems()[2])->GetNodeName(), "plain");
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { sig.GetObjects()->GetItem(2); }), SXMLIndexOutOfBoundsCode);

  // Written back: the property content is copied, Target always present.
  TElXMLDOMDocument out;
  // The element is never appended to out, so the unique_ptr frees it; being declared after out, it
  // goes first.
  std::unique_ptr<TElXMLDOMElement> saved(props->SaveToXML(&out));
  EXPECT_EQ(saved->GetNamespaceURI(), SXMLDSigNamespace);
  EXPECT_EQ(saved->GetAttribute("Id"), "p");
  auto* first = static_cast<TElXMLDOMElement*>(saved->GetFirstChild());
  auto* second = static_cast<TElXMLDOMElement*>(first->GetNextSibling());
  EXPECT_EQ(first->GetAttribute("Target"), "#s");
  // Mixed content keeps its order: the text a, the element b, the text c.
  EXPECT_EQ(first->GetFirstChild()->GetNodeValue(), "a");
  EXPECT_EQ(first->GetFirstChild()->GetNextSibling()->GetNodeName(), "b");
  EXPECT_EQ(first->GetLastChild()->GetNodeValue(), "c");
  // This property had no Target in the source. Looking at the attribute node shows that the
  // attribute is really written, with an empty value.
  EXPECT_NE(second->GetAttributeNode("Target"), nullptr);
  EXPECT_EQ(second->GetAttribute("Target"), "");
  // Nothing follows the second property, and nothing stood between the two, so the comment from
  // the source was not written back.
  EXPECT_EQ(second->GetNextSibling(), nullptr);
}

TEST(XMLSignatureModel, PropertyListRefusesForeignNodes) {
  // The second case has the right local name in a foreign namespace. A comment, by contrast, is
  // let through, as the test above shows.
  for (const char* inner : {"<?pi x?>", "<x:SignatureProperty xmlns:x=\"urn:x\"/>"}) {
    auto doc = test::ParseDsigText(std::string("<ds:SignatureProperties ") + kDsNs + ">" + inner +
                                   "</ds:SignatureProperties>");
    TElXMLSignatureProperties p;
    EXPECT_EQ(CodeOfError<EElXMLError>([&] { p.LoadFromXML(doc->GetDocumentElement()); }), SXMLInvalidNodeCode);
  }
}

// A stand-in for the XAdES library's models.
class TestQualifyingProperties : public TElXMLQualifyingProperties {
public:
  using TElXMLQualifyingProperties::TElXMLQualifyingProperties;
  // Only pointers into the document are kept, so the document has to outlive this object. FElement
  // and FTarget come from the base class, and GetTarget is read from there in the tests.
  void LoadFromXML(TElXMLDOMElement* element) override {
    FElement = element;
    FTarget = element->GetAttribute("Target");
    // Gives null when there is no such child; HasSignedProperties is then false and the Id empty.
    FSigned = FindChildElementByName(element, "SignedProperties");
  }
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument*, TElXMLCustomFormatter*) override { return nullptr; }
  bool IsEmpty() const override { return !FElement; }
  bool HasSignedProperties() const override { return FSigned; }
  std::string GetSignedPropertiesId() override { return FSigned ? FSigned->GetAttribute("Id") : ""; }
  // Ignores the new Id, so the one from the document stays in force.
  void SetSignedPropertiesId(const std::string&) override {}
  TElXMLDOMElement* GetSignedPropertiesElement() const override { return FSigned; }

private:
  // Points into the loaded document and is not owned.
  TElXMLDOMElement* FSigned = nullptr;
};

class TestQualifyingPropertiesReference : public TElXMLQualifyingPropertiesReference {
public:
  using TElXMLQualifyingPropertiesReference::TElXMLQualifyingPropertiesReference;
  void LoadFromXML(TElXMLDOMElement* element) override { FElement = element; }
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument*, TElXMLCustomFormatter*) override { return nullptr; }
  TElXMLDOMElement* GetQualifyingPropertiesElement() const override { return nullptr; }
  // Passes on the version only; the element of the original is not carried over.
  std::unique_ptr<TElXMLQualifyingPropertiesReference> Clone() const override {
    return std::make_unique<TestQualifyingPropertiesReference>(FXAdESVersion);
  }
};

// Registration is global, so it is tied to a scope: the destructor also runs when an ASSERT leaves
// the test early, and later tests start without a factory. The end of a scope registers an empty
// factory and not the previous one, so scopes must not be nested.
class FactoryScope {
public:
  FactoryScope() {
    // The order matters: first the function for the properties, then the one for the reference to
    // them.
    RegisterXAdESModelFactory(
        {[](TSBXAdESVersion v) { return std::make_unique<TestQualifyingProperties>(v); },
         [](TSBXAdESVersion v) { return std::make_unique<TestQualifyingPropertiesReference>(v); }});
  }
  ~FactoryScope() { RegisterXAdESModelFactory({}); }
};

class TestXAdESVerifier : public TElXAdESVerifier {
public:
  void AttachToVerifier(TElXMLVerifier* v) override {
    attached = v;
    // Notes what the signature holds at the moment of attaching. HasQualifyingProperties is asked
    // first, so a signature without them leaves qp null.
    qp = v->GetSignature()->HasQualifyingProperties() ? v->GetSignature()->GetQualifyingProperties() : nullptr;
  }
  TElXMLVerifier* attached = nullptr;
  TElXMLQualifyingProperties* qp = nullptr;
};

// Gives two Objects: "xo" with nothing but the properties, whose signed part has the Id "sp", and
// "o", which the reference from SignatureWith points to.
std::string XAdESObject(const char* ns) {
  return std::string("<ds:Object Id=\"xo\"><xa:QualifyingProperties xmlns:xa=\"") + ns +
         "\" Target=\"#sig\"><xa:SignedProperties Id=\"sp\"/></xa:QualifyingProperties></ds:Object>"
         "<ds:Object Id=\"o\">data</ds:Object>";
}

TEST(XMLSignatureModel, XAdESPropertiesThroughTheHooks) {
  for (const char* ns : {SXAdES132Namespace, SXAdES141Namespace}) {
    SCOPED_TRACE(ns);
    // A reference covers the SignedProperties: without one the properties
    // make no XAdES signature and are left out.
    std::string text = SignatureWith(XAdESObject(ns));
    // Adds a second reference just before the end of SignedInfo, behind the one to "#o".
    text.insert(text.find("</ds:SignedInfo>"),
                "<ds:Reference URI=\"#sp\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
                "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>");
    auto doc = test::ParseDsigText(text);
    {
      // Without the XAdES library the Object stays plain DOM.
      TElXMLSignature sig;
      sig.LoadFromXML(doc->GetDocumentElement());
      EXPECT_FALSE(sig.HasQualifyingProperties());
      ASSERT_EQ(sig.GetObjects()->GetCount(), 2);
      EXPECT_EQ(std::get<3>(sig.GetObjects()->GetItem(0)->GetItems()[0])->GetLocalName(), "QualifyingProperties");
    }
    // Starts only after the block above, which needs an empty registry, and ends with the loop
    // body, so that the next namespace again begins without a factory.
    FactoryScope scope;
    TElXMLVerifier v;
    TestXAdESVerifier xades;
    // Has to come before Load, because the processor is attached in the course of loading.
    v.SetXAdESProcessor(&xades);
    v.Load(doc.get());
    TElXMLSignature* sig = v.GetSignature();
    ASSERT_TRUE(sig->HasQualifyingProperties());
    // The version given to the factory follows from the namespace of the element, so the two
    // rounds give two different versions.
    EXPECT_EQ(sig->GetQualifyingProperties()->GetXAdESVersion(), GetXAdESVersionByNamespace(ns));
    EXPECT_EQ(sig->GetQualifyingProperties()->GetTarget(), "#sig");
    EXPECT_EQ(sig->GetQualifyingPropertiesObjectId(), "xo");
    // The XAdES Object held nothing else and is gone from the list.
    ASSERT_EQ(sig->GetObjects()->GetCount(), 1);
    EXPECT_EQ(sig->GetObjects()->GetItem(0)->GetId(), "o");
    EXPECT_EQ(xades.attached, &v);
    // Equal pointers show that the processor was attached after the properties had been loaded
    // into the signature.
    EXPECT_EQ(xades.qp, sig->GetQualifyingProperties());
  }
}

// A second QualifyingProperties in the Object (which anyone may add) ends
// no load: the model takes the first, and the second stays an item of the
// Object, for a reference that covers its SignedProperties to move to.
TEST(XMLSignatureModel, SecondQualifyingPropertiesInOneObjectStaysAnItem) {
  FactoryScope scope;
  const std::string ns = std::string(" xmlns:xa=\"") + SXAdES132Namespace + "\"";
  // Neither element has SignedProperties; the Target values are there to tell the first from the
  // second.
  auto doc = test::ParseDsigText(SignatureWith("<ds:Object><xa:QualifyingProperties" + ns +
                                               " Target=\"#first\"/><xa:QualifyingProperties" + ns +
                                               " Target=\"#second\"/></ds:Object>"));
  TElXMLSignature sig;
  sig.LoadFromXML(doc->GetDocumentElement());
  ASSERT_TRUE(sig.HasQualifyingProperties());
  EXPECT_EQ(sig.GetQualifyingProperties()->GetTarget(), "#first");
  // The Object still holds the second element and so stays in the list. In the test above, the
  // Object that held only the properties was removed.
  ASSERT_EQ(sig.GetObjects()->GetCount(), 1);
}

TEST(XMLSignatureModel, SignedPropertiesReferenceSetUp) {
  FactoryScope scope;
  // The only reference in this text is the one to "#o", so the reference to the signed properties
  // has to come from the call below.
  auto doc = test::ParseDsigText(SignatureWith(XAdESObject(SXAdES132Namespace)));
  TElXMLSignature sig;
  sig.LoadFromXML(doc->GetDocumentElement());
  sig.SetUpSignedPropertiesReference();
  TElXMLReference* r = sig.GetSignedInfo()->GetSignedPropertiesReference();
  ASSERT_NE(r, nullptr);
  // The URI is "#" followed by the Id of the SignedProperties element, here "sp".
  EXPECT_EQ(r->GetURI(), "#sp");
  EXPECT_EQ(r->GetType(), "http://uri.etsi.org/01903#SignedProperties");
  // rfind with position 0 tests for a prefix. The source signature has no Id, so this one was
  // generated.
  EXPECT_EQ(sig.GetId().rfind("Signature-", 0), 0u);
}

}  // namespace
}  // namespace ovik
