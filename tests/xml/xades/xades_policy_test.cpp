// Signature policy, data-object formats, commitments, counter signatures and
// the production place.
#include <gtest/gtest.h>

#include "names/names_errors.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/xades/xades_policy.h"
#include "xml/xades/xades_properties.h"

namespace ovik {
namespace {

using namespace test::xades_ns;

// Checks how policy, data-object, counter-signature and production-place objects convert to and
// from XML or text. The usual path loads an object from a body element of a small parsed document,
// reads it through getters, saves it into an output document and compares the text exactly, so
// child order and prefixes count. The version given to a constructor has to agree with the
// namespace given to the document helpers. Tests share no state, but several reload one object to
// show what a second or failed load leaves behind.
TEST(XAdESPolicy, ImpliedAndExplicit) {
  test::XAdESOut out111(kNS111);
  TElXMLSignaturePolicyIdentifier v111(XAdES_v1_1_1);
  EXPECT_FALSE(v111.IsEmpty());
  EXPECT_EQ(out111.Saved(v111.SaveToXML(out111.Doc())),
            "<x:SignaturePolicyIdentifier xmlns:x=\"" + kNS111 + "\"><x:SignaturePolicyImplied></x:SignaturePolicyImplied>"
            "</x:SignaturePolicyIdentifier>");
  TElXMLSignaturePolicyIdentifier v132(XAdES_v1_3_2);
  EXPECT_TRUE(v132.IsEmpty());
  EXPECT_FALSE(v132.HasSignaturePolicyId());
  // Setting the flag to false is not a no-op: it selects the explicit policy, so
  // HasSignaturePolicyId turns true before any identifier is filled in.
  v132.SetSignaturePolicyImplied(false);
  EXPECT_TRUE(v132.HasSignaturePolicyId());

  // The input holds both an explicit id and the implied marker. Loading keeps both readable,
  // saving writes the marker alone, and Assign still carries the id.
  auto doc = test::XAdESDoc(kNS132, "<x:SignaturePolicyIdentifier><x:SignaturePolicyId><x:SigPolicyId><x:Identifier>"
                                    "urn:p</x:Identifier></x:SigPolicyId></x:SignaturePolicyId><x:SignaturePolicyImplied/>"
                                    "</x:SignaturePolicyIdentifier>");
  v132.LoadFromXML(test::Body(*doc));
  EXPECT_TRUE(v132.GetSignaturePolicyImplied());
  EXPECT_EQ(v132.GetSignaturePolicyId()->GetSigPolicyId()->GetIdentifier(), "urn:p");
  test::XAdESOut out(kNS132);
  EXPECT_EQ(out.Saved(v132.SaveToXML(out.Doc())),
            "<x:SignaturePolicyIdentifier xmlns:x=\"" + kNS132 + "\"><x:SignaturePolicyImplied></x:SignaturePolicyImplied>"
            "</x:SignaturePolicyIdentifier>");
  TElXMLSignaturePolicyIdentifier copy(XAdES_v1_3_2);
  copy.Assign(v132);
  EXPECT_EQ(copy.GetSignaturePolicyId()->GetSigPolicyId()->GetIdentifier(), "urn:p");
}

TEST(XAdESPolicy, QualifierKinds) {
  // The two qualifiers stand without whitespace between them because the second is reached through
  // GetNextSibling and cast to an element; a text node there would break the cast.
  auto doc = test::XAdESDoc(kNS132, "<x:SigPolicyQualifier><x:SPURI> http://p </x:SPURI></x:SigPolicyQualifier>"
                                    "<x:SigPolicyQualifier><x:SPURI>http://p</x:SPURI><f:F xmlns:f=\"urn:f\"/>"
                                    "</x:SigPolicyQualifier>");
  TElXMLSigPolicyQualifier q(XAdES_v1_3_2);
  q.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(q.GetQualifierKind(), xpqSPURI);
  EXPECT_EQ(q.GetSPURI()->GetURI(), "http://p");
  test::XAdESOut out(kNS132);
  const std::string open = "<x:SigPolicyQualifier xmlns:x=\"" + kNS132 + "\">";
  EXPECT_EQ(out.Saved(q.SaveToXML(out.Doc())), open + "<x:SPURI>http://p</x:SPURI></x:SigPolicyQualifier>");

  // A foreign element now stands beside the SPURI, so the same object switches from xpqSPURI to
  // xpqAny, and saving has to reproduce both children.
  q.LoadFromXML(static_cast<TElXMLDOMElement*>(test::Body(*doc)->GetNextSibling()));
  EXPECT_EQ(q.GetQualifierKind(), xpqAny);
  EXPECT_EQ(out.Saved(q.SaveToXML(out.Doc())),
            open + "<x:SPURI>http://p</x:SPURI><f:F xmlns:f=\"urn:f\"></f:F></x:SigPolicyQualifier>");
}

TEST(XAdESPolicy, NoticeReference) {
  // The comment between the numbers is skipped and the blanks around -2 are trimmed. The sibling's
  // "x" is no number and must raise an error, not read as 0.
  auto doc = test::XAdESDoc(kNS132, "<x:NoticeRef><x:Organization> O </x:Organization><x:NoticeNumbers><x:int>1</x:int>"
                                    "<!-- c --><x:int> -2 </x:int><x:int>3</x:int></x:NoticeNumbers></x:NoticeRef>"
                                    "<x:NoticeRef><x:NoticeNumbers><x:int>x</x:int></x:NoticeNumbers></x:NoticeRef>");
  TElXMLNoticeReference n(XAdES_v1_3_2);
  n.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(n.GetOrganization(), "O");
  EXPECT_EQ(n.GetNoticeNumbers(), (std::vector<int32_t>{1, -2, 3}));
  auto* bad = static_cast<TElXMLDOMElement*>(test::Body(*doc)->GetNextSibling());
  EXPECT_THROW(n.LoadFromXML(bad), EConvertError);
  TElXMLNoticeReference empty(XAdES_v1_3_2);
  test::XAdESOut out(kNS132);
  // Both child elements are written even when nothing was set.
  EXPECT_EQ(out.Saved(empty.SaveToXML(out.Doc())),
            "<x:NoticeRef xmlns:x=\"" + kNS132 + "\"><x:Organization></x:Organization><x:NoticeNumbers>"
            "</x:NoticeNumbers></x:NoticeRef>");
}

TEST(XAdESPolicy, PolicyIdQualifiersAndTransforms) {
  TElXMLSignaturePolicyId id(XAdES_v1_3_2);
  id.GetSigPolicyId()->SetIdentifier("urn:p");
  for (const char* name : {"A", "B"}) {
    auto q = std::make_unique<TElXMLSigPolicyQualifier>(XAdES_v1_3_2);
    // This name does not reach the output: both entries are saved as SigPolicyQualifier, and A and
    // B appear just as URIs, in the order added.
    q->SetElementName(name);
    q->SetQualifierKind(xpqSPURI);
    q->GetSPURI()->SetURI(name);
    id.GetSigPolicyQualifiers().Add(std::move(q));
  }
  test::XAdESOut out(kNS132);
  std::string saved = out.Saved(id.SaveToXML(out.Doc()));
  EXPECT_NE(saved.find("<x:SigPolicyQualifiers><x:SigPolicyQualifier><x:SPURI>A</x:SPURI></x:SigPolicyQualifier>"
                       "<x:SigPolicyQualifier><x:SPURI>B</x:SPURI></x:SigPolicyQualifier></x:SigPolicyQualifiers>"),
            std::string::npos)
      << saved;

  // The policy transforms are ds:Transforms, as signatures of other
  // systems write them.
  auto doc = test::XAdESDoc(kNS132, "<x:SignaturePolicyId><x:SigPolicyId><x:Identifier>urn:p</x:Identifier></x:SigPolicyId>"
                                    "<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
                                    "</ds:Transforms><x:SigPolicyHash/></x:SignaturePolicyId>");
  id.LoadFromXML(test::Body(*doc));
  ASSERT_EQ(id.GetTransforms()->GetCount(), 1);
  saved = out.Saved(id.SaveToXML(out.Doc()));
  EXPECT_NE(saved.find("<ds:Transforms xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Transform"), std::string::npos)
      << saved;
  TElXMLSignaturePolicyId copy(XAdES_v1_3_2);
  copy.Assign(id);
  EXPECT_EQ(copy.GetTransforms()->GetCount(), 1);
  // The copy has to keep the xmldsig namespace as well as the entries, or saving it would put
  // Transforms under another one.
  EXPECT_EQ(copy.GetTransforms()->GetNamespaceURI(), "http://www.w3.org/2000/09/xmldsig#");
}

TEST(XAdESProperties, DataObjectFormatAndCommitment) {
  test::XAdESOut out(kNS132);
  TElXMLDataObjectFormat f(XAdES_v1_3_2);
  EXPECT_TRUE(f.IsEmpty());
  f.SetMimeType("text/plain");
  EXPECT_EQ(out.Saved(f.SaveToXML(out.Doc())), "<x:DataObjectFormat xmlns:x=\"" + kNS132 +
                                                   "\" ObjectReference=\"\"><x:MimeType>text/plain</x:MimeType>"
                                                   "</x:DataObjectFormat>");

  TElXMLCommitmentTypeIndication c(XAdES_v1_3_2);
  EXPECT_TRUE(c.IsEmpty());
  c.SetAllSignedDataObjects(true);
  EXPECT_FALSE(c.IsEmpty());
  // The flag for all signed objects wins over single references: both are dropped on save, so
  // reading back gives the flag and an empty list.
  c.GetObjectReferences() = {"#a", "#b"};
  TElXMLDOMElement* e = out.Keep(c.SaveToXML(out.Doc()));
  EXPECT_EQ(GetExclusiveCanonicalXML(e, xcmExclCanon, ""),
            "<x:CommitmentTypeIndication xmlns:x=\"" + kNS132 + "\"><x:CommitmentTypeId><x:Identifier></x:Identifier>"
            "</x:CommitmentTypeId><x:AllSignedDataObjects></x:AllSignedDataObjects></x:CommitmentTypeIndication>");
  TElXMLCommitmentTypeIndication back(XAdES_v1_3_2);
  back.LoadFromXML(e);
  EXPECT_TRUE(back.GetAllSignedDataObjects());
  EXPECT_TRUE(back.GetObjectReferences().empty());
}

TEST(XAdESProperties, CounterSignatureCopiesWithoutOwning) {
  auto doc = test::XAdESDoc(kNS132, "<x:CounterSignature><ds:Signature Id=\"s\"><ds:SignatureValue>AA==</ds:SignatureValue>"
                                    "</ds:Signature></x:CounterSignature>");
  TElXMLCounterSignature cs(XAdES_v1_3_2);
  cs.LoadFromXML(test::Body(*doc));
  TElXMLDOMElement* sig = cs.GetSignature();
  ASSERT_NE(sig, nullptr);
  // The signature is the node inside the loaded document, not a copy, so the document must outlive
  // its use. Saving makes a second element, since a node has one parent.
  EXPECT_EQ(sig->GetParentNode(), test::Body(*doc));
  test::XAdESOut out(kNS132);
  TElXMLDOMElement* saved = out.Keep(cs.SaveToXML(out.Doc()));
  TElXMLDOMElement* copy = test::FirstChildElement(saved);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, sig);
  EXPECT_EQ(copy->GetAttribute("Id"), "s");
  cs.Clear();
  EXPECT_TRUE(cs.IsEmpty());
  EXPECT_EQ(test::FirstChildElement(test::Body(*doc)), sig);  // still in its document
}

TEST(XAdESProperties, ProductionPlaceText) {
  TElXMLSignatureProductionPlace p(XAdES_v1_3_2);
  p.SetPostalCode("81101");
  EXPECT_EQ(p.GetAsText(), "POSTALCODE=81101");
  // Text is merged into the place: the parts it names are overwritten and the postal code set
  // earlier stays.
  p.SetFromText("CITY=Nitra, C=SK");
  EXPECT_EQ(p.GetCity(), "Nitra");
  EXPECT_EQ(p.GetCountryName(), "SK");
  EXPECT_EQ(p.GetPostalCode(), "81101");
  p.SetFromText("STATE=NR, STREET=Main 1");
  EXPECT_EQ(p.GetStateOrProvince(), "NR");
  TElXMLSignatureProductionPlace q(XAdES_v1_3_2);
  // By now p has gathered its parts over several calls; q starts blank, so its values can come
  // just from the text form.
  q.SetFromText(p.GetAsText());
  EXPECT_EQ(q.GetCity(), "Nitra");
  EXPECT_EQ(q.GetStateOrProvince(), "NR");
  EXPECT_EQ(q.GetPostalCode(), "81101");
  EXPECT_EQ(q.GetCountryName(), "SK");

  // A text that names nothing is refused, not taken as an empty place.
  for (const char* bad : {"Nitra", "TOWN=Nitra", "CITY="}) {
    // The three texts fail for different reasons: no equals sign, an unknown key, and a key
    // without a value. The city must survive each refusal.
    EXPECT_THROW(p.SetFromText(bad), EElRelativeDistinguishedNameError) << bad;
    EXPECT_EQ(p.GetCity(), "Nitra");
  }
  // Blank text is neither an error nor a request to clear.
  p.SetFromText("  ");
  EXPECT_EQ(p.GetCity(), "Nitra");
}

}  // namespace
}  // namespace ovik
