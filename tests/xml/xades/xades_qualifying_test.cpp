// Qualifying properties: the form a loaded signature reads as, what saving
// writes for each form, the version checks of the getters, loaded
// properties written back with their bytes, and the model inside an XML
// signature.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_signature.h"
#include "xml/xades/xades_qualifying.h"

namespace ovik {
namespace {

using namespace test::xades_ns;
using test::ErrorOf;

// Loads XAdES fixtures into the qualifying property models and checks the form they report, the
// XML they save and the errors their version checks raise. LoadForm finds the properties element,
// picks the version from its namespace and keeps document, element and model together. FindNamed
// walks depth first, compares local names only and returns the first match in document order, or
// null. Comparisons of loaded and saved XML use exclusive canonical text, so a subtree can be
// compared under another parent. ErrorOf gives a pair of code and message, where code -1 stands
// for no error. The registration test changes process-wide state and must leave it cleared.
TElXMLDOMElement* FindNamed(TElXMLDOMElement* e, const std::string& name) {
  if (e->GetLocalName() == name) return e;
  for (TElXMLDOMElement* c : ChildElements(e))
    if (TElXMLDOMElement* f = FindNamed(c, name)) return f;
  return nullptr;
}

// Members are destroyed in reverse order, so the model goes before the document it was loaded
// from. The element pointer owns nothing: it points into the document and is valid only as long as
// this struct holds it. Moving the struct keeps that pointer good, because the document itself
// stays on the heap.
struct Loaded {
  std::unique_ptr<TElXMLDOMDocument> doc = std::make_unique<TElXMLDOMDocument>();
  std::unique_ptr<xades::TElXMLQualifyingProperties> qp;
  TElXMLDOMElement* element = nullptr;
};

// The file must hold a QualifyingProperties element, since the search result is used at once for
// its namespace. The version has to be known before the model is built, as it is a constructor
// argument and not something the load finds out.
Loaded LoadForm(const std::string& file) {
  Loaded l;
  l.doc->LoadFromBytes(test::ReadXAdESFile("forms/" + file));
  l.element = FindNamed(l.doc->GetDocumentElement(), "QualifyingProperties");
  l.qp = std::make_unique<xades::TElXMLQualifyingProperties>(GetXAdESVersionByNamespace(l.element->GetNamespaceURI()));
  l.qp->LoadFromXML(l.element);
  return l;
}

TSBXAdESForm FormOf(xades::TElXMLQualifyingProperties& qp) {
  return qp.GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetXAdESForm();
}

TEST(XAdESQualifying, FormOfEveryFixture) {
  struct Case {
    const char* file;
    TSBXAdESForm form;
  };
  // The expected form is spelled out per file, not derived from the file name: form_E_BES.xml
  // reads as XAdES_E_EPES and interleaved.xml as XAdES_A.
  const Case kCases[] = {
      {"form_T_v111.xml", XAdES_T},     {"form_C_v111.xml", XAdES_C},       {"form_X_v111.xml", XAdES_X},
      {"form_XL_v111.xml", XAdES_X_L},  {"form_A_v111.xml", XAdES_A},       {"form_T_v122.xml", XAdES_T},
      {"form_C_v122.xml", XAdES_C},     {"form_X_v122.xml", XAdES_X},       {"form_XL_v122.xml", XAdES_X_L},
      {"form_A_v122.xml", XAdES_A},     {"form_T_v132.xml", XAdES_T},       {"form_C_v132.xml", XAdES_C},
      {"form_X_v132.xml", XAdES_X},     {"form_XL_v132.xml", XAdES_X_L},    {"form_A_v132.xml", XAdES_A},
      {"form_E_BES.xml", XAdES_E_EPES}, {"form_E_T.xml", XAdES_E_T},        {"form_E_C.xml", XAdES_E_C},
      {"form_E_X.xml", XAdES_E_X},      {"form_E_X_L.xml", XAdES_E_X_L},    {"form_E_X_Long.xml", XAdES_E_X_Long},
      {"form_E_A.xml", XAdES_E_A},      {"interleaved.xml", XAdES_A},
  };
  // Each file gets a fresh document and model, so no form carries over from the case before. The
  // file name in the message tells which row failed.
  for (const Case& c : kCases) {
    Loaded l = LoadForm(c.file);
    EXPECT_EQ(FormOf(*l.qp), c.form) << c.file;
  }
  // With no unsigned property present the version alone decides the form: the same empty container
  // reads as XAdES_EPES under 1.3.2 and as plain XAdES under 1.1.1.
  auto doc = test::XAdESDoc(kNS132, "<x:UnsignedSignatureProperties/>");
  TElXMLUnsignedSignatureProperties usp(XAdES_v1_3_2);
  usp.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(usp.GetXAdESForm(), XAdES_EPES);
  auto doc111 = test::XAdESDoc(kNS111, "<x:UnsignedSignatureProperties/>");
  TElXMLUnsignedSignatureProperties usp111(XAdES_v1_1_1);
  usp111.LoadFromXML(test::Body(*doc111));
  EXPECT_EQ(usp111.GetXAdESForm(), XAdES);
}

// Adding an archive time-stamp to a loaded signature keeps every byte of
// what was there, in its order, with the elements the model does not know.
TEST(XAdESQualifying, LoadedPropertiesKeepTheirBytesAndOrder) {
  Loaded l = LoadForm("interleaved.xml");
  TElXMLDOMElement* usp0 = FindNamed(l.element, "UnsignedSignatureProperties");
  std::string before;
  // Only element children are joined, so white space between them is left out of the comparison.
  // The text has to be taken before the model is changed and saved, as it is the baseline for the
  // check on order and bytes further down.
  for (TElXMLDOMNode* c = usp0->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE)
      before += GetExclusiveCanonicalXML(static_cast<TElXMLDOMElement*>(c), xcmExclCanon, "");
  std::string qp0 = GetExclusiveCanonicalXML(l.element, xcmExclCanon, "");

  // Saved untouched, the properties are what was loaded.
  test::XAdESOut same(kNS132);
  EXPECT_EQ(same.Saved(l.qp->SaveToXML(same.Doc())), qp0);

  TElXMLUnsignedSignatureProperties* usp = l.qp->GetUnsignedProperties()->GetUnsignedSignatureProperties();
  // The list is taken by reference, so adding to it changes the loaded container itself and the
  // next save has to merge the new item with what was read.
  TElXMLCustomTimestampList& ats = usp->GetArchiveTimeStamps();
  auto ts = std::make_unique<TElXMLGenericTimestamp>(XAdES_v1_3_2, "ArchiveTimeStamp");
  ts->GetEncapsulatedTimeStamps().Add(std::make_unique<TElXMLEncapsulatedPKIData>(XAdES_v1_3_2, "EncapsulatedTimeStamp"));
  // Item 0 is the token added on the line before. The time-stamp is filled completely before it is
  // moved into the list, because the move leaves the local pointer null.
  ts->GetEncapsulatedTimeStamps().GetItem(0)->SetData(test::ReadXAdESFile("forms/ts3.tst"));
  ats.Add(std::move(ts));

  test::XAdESOut out(kNS132);
  TElXMLDOMElement* saved = out.Keep(l.qp->SaveToXML(out.Doc()));
  TElXMLDOMElement* usp1 = FindNamed(saved, "UnsignedSignatureProperties");
  std::vector<TElXMLDOMElement*> children = ChildElements(usp1);
  // The checks below call back() on this vector, which is undefined on an empty one, so the test
  // has to stop here if nothing was written.
  ASSERT_FALSE(children.empty());
  std::string after;
  // Joins all children but the last, which should be the new time-stamp: with five children it
  // takes indexes 0 to 3. Writing the bound as i + 1 avoids the wrap that size() - 1 would give
  // for an empty vector.
  for (size_t i = 0; i + 1 < children.size(); ++i) after += GetExclusiveCanonicalXML(children[i], xcmExclCanon, "");
  EXPECT_EQ(after, before);
  EXPECT_EQ(children.back()->GetLocalName(), "ArchiveTimeStamp");
  EXPECT_EQ(children.back()->GetNamespaceURI(), kNS132);
  // Makes sure the fixture really holds this element. Without it the equality above could pass on
  // a file that never exercised the keeping of such content.
  EXPECT_NE(after.find("SignaturePolicyStore"), std::string::npos);
  // The signed properties are the loaded ones.
  EXPECT_EQ(GetExclusiveCanonicalXML(FindNamed(saved, "SignedProperties"), xcmExclCanon, ""),
            GetExclusiveCanonicalXML(FindNamed(l.element, "SignedProperties"), xcmExclCanon, ""));

  // A second save adds nothing twice.
  test::XAdESOut again(kNS132);
  // Saves the same model again into another document. The count must equal that of the first save,
  // which already includes the added time-stamp, so saving may not append to the model's own
  // state.
  TElXMLDOMElement* saved2 = again.Keep(l.qp->SaveToXML(again.Doc()));
  EXPECT_EQ(ChildElements(FindNamed(saved2, "UnsignedSignatureProperties")).size(), children.size());
}

TEST(XAdESQualifying, SavingFollowsTheForm) {
  // The time-stamp holds a genuine token, the counter signatures a signed
  // info: one that is no token, or no signature, counts for nothing.
  const std::string token = BytesToBase64Text(test::ReadXAdESFile("token1.tst"));
  const std::string counter = "<x:CounterSignature><ds:Signature><ds:SignedInfo/></ds:Signature></x:CounterSignature>";
  // The order is counter signature, time-stamp, counter signature, so the children sit at indexes
  // 0, 1 and 2. The code below picks them out by these positions.
  auto doc = test::XAdESDoc(kNS132, "<x:UnsignedSignatureProperties>" + counter +
                                        "<x:SignatureTimeStamp><x:EncapsulatedTimeStamp>" + token +
                                        "</x:EncapsulatedTimeStamp></x:SignatureTimeStamp>" + counter +
                                        "</x:UnsignedSignatureProperties>");
  TElXMLUnsignedSignatureProperties loaded(XAdES_v1_3_2);
  loaded.LoadFromXML(test::Body(*doc));
  // The two counter signatures do not raise the form; the time-stamp alone makes it T.
  EXPECT_EQ(loaded.GetXAdESForm(), XAdES_T);
  EXPECT_EQ(loaded.GetCounterSignatures().GetCount(), 2);

  // A fresh container writes counter signatures first, then what the form holds.
  TElXMLUnsignedSignatureProperties usp(XAdES_v1_3_2);
  for (int i = 0; i < 2; ++i) {
    auto cs = std::make_unique<TElXMLCounterSignature>(XAdES_v1_3_2);
    // The index i * 2 gives 0 and 2, the two counter signatures, and steps over the time-stamp at
    // 1.
    cs->LoadFromXML(ChildElements(test::Body(*doc))[size_t(i) * 2]);
    usp.GetCounterSignatures().Add(std::move(cs));
  }
  usp.GetSignatureTimeStamps().AddFromElement(ChildElements(test::Body(*doc))[1], XAdES_v1_3_2, "SignatureTimeStamp");
  // Setting an Id is enough to make this element count as something to write, although it holds no
  // certificate reference. It shows up in the XAdES_A case below.
  usp.GetCompleteCertificateRefs()->SetId("refs");
  // Each name is followed by a space, so a parent without child elements gives the empty string
  // and the expected texts end in a space.
  auto names = [](TElXMLDOMElement* e) {
    std::string s;
    for (TElXMLDOMElement* c : ChildElements(e)) s += c->GetLocalName() + " ";
    return s;
  };
  struct Case {
    TSBXAdESForm form;
    const char* names;
  };
  // The same container is saved three times with only the form changed. EPES holds back the
  // time-stamp and T the certificate references, yet both are written later under A, so choosing a
  // lower form hides content without dropping it.
  for (const Case& c : {Case{XAdES_EPES, "CounterSignature CounterSignature "},
                        Case{XAdES_T, "CounterSignature CounterSignature SignatureTimeStamp "},
                        Case{XAdES_A, "CounterSignature CounterSignature SignatureTimeStamp CompleteCertificateRefs "}}) {
    usp.SetXAdESForm(c.form);
    test::XAdESOut out(kNS132);
    EXPECT_EQ(names(out.Keep(usp.SaveToXML(out.Doc()))), c.names);
  }

  // An empty container is written under T when its parent is, not under BES.
  TElXMLUnsignedProperties up(XAdES_v1_3_2);
  up.SetId("up");
  up.GetUnsignedSignatureProperties()->SetXAdESForm(XAdES_T);
  test::XAdESOut t(kNS132);
  EXPECT_EQ(names(t.Keep(up.SaveToXML(t.Doc()))), "UnsignedSignatureProperties ");
  up.GetUnsignedSignatureProperties()->SetXAdESForm(XAdES_BES);
  test::XAdESOut bes(kNS132);
  EXPECT_EQ(names(bes.Keep(up.SaveToXML(bes.Doc()))), "");

  // 1.1.1 writes its mandatory signed properties even when empty; an empty
  // Target is still written.
  xades::TElXMLQualifyingProperties qp(XAdES_v1_1_1);
  // The time is a count of days with the time of day as fraction: 46023 is 2026-01-01 and .5 is
  // noon, which gives the 12:00:00.000Z expected below.
  qp.GetSignedProperties()->GetSignedSignatureProperties()->SetSigningTime(46023.5);
  test::XAdESOut o(kNS111);
  std::string s = o.Saved(qp.SaveToXML(o.Doc()));
  EXPECT_NE(s.find("Target=\"\""), std::string::npos) << s;
  // One search string spans three neighbouring elements, so it checks their order and that nothing
  // stands between them, as well as the empty SigningCertificate.
  EXPECT_NE(s.find("<xades:SigningTime>2026-01-01T12:00:00.000Z</xades:SigningTime><xades:SigningCertificate>"
                   "</xades:SigningCertificate><xades:SignaturePolicyIdentifier>"),
            std::string::npos)
      << s;
}

TEST(XAdESQualifying, VersionChecks) {
  // The two codes are those expected from the attribute reference getters and from the getters of
  // the later V2 properties; -1 means that the getter must not raise.
  struct Case {
    TSBXAdESVersion v;
    int32_t attribute, v2;
  };
  // The rows step up by version: 1.1.1 refuses both groups, each with its own code, 1.2.2 refuses
  // only the V2 group, and 1.3.2 refuses neither.
  for (const Case& c : {Case{XAdES_v1_1_1, 726278, 726279}, Case{XAdES_v1_2_2, -1, 726279}, Case{XAdES_v1_3_2, -1, -1}}) {
    TElXMLUnsignedSignatureProperties usp(c.v);
    EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { usp.GetAttributeCertificateRefs(); }).first, c.attribute);
    EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { usp.GetAttributeRevocationRefs(); }).first, c.attribute);
    EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { usp.GetCompleteCertificateRefsV2(); }).first, c.v2);
    EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { usp.GetAttrAuthoritiesCertValues(); }).first, c.v2);
    // Unlike the getters above, this one reports a version that is too low by returning null, so a
    // caller has to test the pointer instead of catching an error.
    EXPECT_EQ(usp.GetRefsOnlyTimeStampsV2() != nullptr, c.v == XAdES_v1_3_2);
  }
  TElXMLUnsignedSignatureProperties usp(XAdES_v1_3_2);
  // The container is of version 1.3.2, but this child belongs to the 1.4.1 namespace and must
  // carry it when created.
  EXPECT_EQ(usp.GetCompleteCertificateRefsV2()->GetNamespaceURI(), kNS141);
  // Builds a new container for each call, so a form accepted in one check cannot influence the
  // next.
  auto formError = [](TSBXAdESVersion v, TSBXAdESForm f) {
    TElXMLUnsignedSignatureProperties u(v);
    return ErrorOf<EElXMLAdESError>([&] { u.SetXAdESForm(f); }).first;
  };
  // Plain XAdES is a form of 1.1.1 only among the versions tried here, and BES is refused there.
  // The same error code covers a form that is too old and one that is too new for the version.
  EXPECT_EQ(formError(XAdES_v1_3_2, XAdES), 726280);
  EXPECT_EQ(formError(XAdES_v1_1_1, XAdES_BES), 726280);
  EXPECT_EQ(formError(XAdES_v1_2_2, XAdES_E_T), 726280);
  EXPECT_EQ(formError(XAdES_v1_1_1, XAdES), -1);
  EXPECT_EQ(formError(XAdES_v1_4_1, XAdES_E_A), -1);

  // Taken by local name, a time-stamp of another namespace fails its own
  // check, which leaves it out with its reason (each unsigned property is
  // read on its own); a V2 time-stamp outside the 1.4.1 namespace and
  // unknown elements are not read, and named.
  auto mixed = test::ParseXAdESText(
      "<x:UnsignedSignatureProperties xmlns:x=\"" + kNS132 + "\" xmlns:o=\"" + kNS122 +
      "\"><x:SigAndRefsTimeStampV2/><x:foo/><o:SignatureTimeStamp/></x:UnsignedSignatureProperties>");
  TElXMLUnsignedSignatureProperties strict(XAdES_v1_3_2);
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { strict.LoadFromXML(mixed->GetDocumentElement()); }).first, -1);
  // The entries are read by index below, so the test stops if there are not exactly three. They
  // follow document order, whether the element was unknown or failed its own check.
  ASSERT_EQ(strict.GetIgnored().size(), 3u);
  EXPECT_EQ(strict.GetIgnored()[0], "Element not read: x:SigAndRefsTimeStampV2");
  EXPECT_EQ(strict.GetIgnored()[1], "Element not read: x:foo");
  // rfind with start position 0 tests only for the prefix. The reason after it comes from the
  // failed check and is left open here, but is printed if the test fails.
  EXPECT_EQ(strict.GetIgnored()[2].rfind("SignatureTimeStamp does not read: ", 0), 0u) << strict.GetIgnored()[2];
  EXPECT_EQ(strict.GetSignatureTimeStamps().GetCount(), 0);
  auto skipped = test::ParseXAdESText("<x:UnsignedSignatureProperties xmlns:x=\"" + kNS132 +
                                      "\"><x:SigAndRefsTimeStampV2/><x:foo/></x:UnsignedSignatureProperties>");
  // Loads into the same object a second time, now without the time-stamp of the other namespace.
  // What was skipped adds nothing to the form, which stays at EPES.
  strict.LoadFromXML(skipped->GetDocumentElement());
  EXPECT_EQ(strict.GetSigAndRefsTimeStampsV2()->GetCount(), 0);
  EXPECT_EQ(strict.GetXAdESForm(), XAdES_EPES);

  // A SignedDataObjectProperties child it does not know is damage, named.
  auto doc = test::XAdESDoc(kNS132, "<x:SignedDataObjectProperties><x:foo/></x:SignedDataObjectProperties>");
  TElXMLSignedDataObjectProperties sdop(XAdES_v1_3_2);
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { sdop.LoadFromXML(test::Body(*doc)); }).first, -1);
  // The load does not raise; the reason is kept for the caller to ask for. It starts with the
  // local name of the child and then quotes the inner error, which gives the prefixed name.
  EXPECT_EQ(sdop.GetDamage(), "foo does not read: Unexpected XML element: x:foo");
}

// The reference list: Assign copies every item (the source can go), Delete
// takes one out, an index out of range is 724995.
TEST(XAdESQualifying, ReferenceListAssignAndDelete) {
  // Declared outside the inner block on purpose: the source list is destroyed at its end, so the
  // checks after it would touch freed items if Assign had shared them.
  TElXMLQualifyingPropertiesReferenceList copy;
  {
    TElXMLQualifyingPropertiesReferenceList source;
    for (const char* uri : {"#qp1", "#qp2", "#qp3"}) {
      auto r = std::make_unique<xades::TElXMLQualifyingPropertiesReference>(XAdES_v1_3_2);
      r->SetURI(uri);
      source.Add(std::move(r));
    }
    // An item that is already there before Assign. The count of 3 instead of 4 shows that Assign
    // replaces the old content, and the version check below that the copied items bring their own
    // version.
    copy.Add(std::make_unique<xades::TElXMLQualifyingPropertiesReference>(XAdES_v1_1_1));
    copy.Assign(source);
    ASSERT_EQ(copy.GetCount(), 3);
    EXPECT_NE(copy.GetItem(0), source.GetItem(0));
  }
  // Captures the list by reference, so it sees the state after Delete as well. The cast is needed
  // because GetItem returns a base type without GetURI, and it holds because only this class is
  // added here.
  auto uri = [&](int32_t i) { return static_cast<xades::TElXMLQualifyingPropertiesReference*>(copy.GetItem(i))->GetURI(); };
  EXPECT_EQ(uri(2), "#qp3");
  EXPECT_EQ(copy.GetItem(2)->GetXAdESVersion(), XAdES_v1_3_2);
  copy.Delete(1);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(uri(0), "#qp1");
  EXPECT_EQ(uri(1), "#qp3");
  // Both edges are tried: -1 lies before the first item, and 2 is the first index past the end of
  // a list of two. The count below shows that a refused Delete removes nothing.
  for (int32_t bad : {-1, 2})
    EXPECT_EQ(ErrorOf<EElXMLSecurityError>([&] { copy.Delete(bad); }),
              std::make_pair(724995, "Index out of bounds (" + std::to_string(bad) + ")."));
  EXPECT_EQ(copy.GetCount(), 2);
}

// References that identify nothing are left out of their element one by
// one, in one pass: with hundreds of thousands of them (a quadratic pass
// runs for minutes) the ones that identify something stay, in their
// order, and each left out is named by its position as read. The load runs
// in a child process, bounded by a minute.
TEST(XAdESQualifying, ManyReferencesThatIdentifyNothingAreLeftOutInOnePass) {
  constexpr int kDamaged = 400000;
  // Builds a reference with a digest of 32 equal octets. The fill value acts as its identity, so
  // the child can tell which references were kept and in what order.
  auto cert = [](int fill) {
    const std::string value = BytesToBase64Text(ByteArray(32, uint8_t(fill)));
    return "<x:Cert><x:CertDigest><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "<ds:DigestValue>" + value + "</ds:DigestValue></x:CertDigest></x:Cert>";
  };
  const std::string crlRef =
      "<x:CRLRef><x:DigestAlgAndValue><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue>" + BytesToBase64Text(ByteArray(32, 7)) + "</ds:DigestValue></x:DigestAlgAndValue></x:CRLRef>";
  std::string certs = cert(1), crls = "<x:CRLRefs>";
  for (int i = 0; i < kDamaged; ++i) {
    certs += "<x:Cert/>";
    crls += "<x:CRLRef/>";
    // The middle reference follows the damaged one with i = 200000. Certificates start with a good
    // one, so that damaged one is number 200002 counting from 1, the good one is 200003 and the
    // next damaged one 200004. The CRL list starts with a damaged one, so its numbers are one
    // lower.
    if (i == kDamaged / 2) {
      certs += cert(2);
      crls += crlRef;
    }
  }
  certs += cert(3);
  crls += "</x:CRLRefs>";
  auto doc = test::XAdESDoc(kNS132, "<x:UnsignedSignatureProperties><x:CompleteCertificateRefs><x:CertRefs>" + certs +
                                        "</x:CertRefs></x:CompleteCertificateRefs><x:CompleteRevocationRefs>" + crls +
                                        "</x:CompleteRevocationRefs></x:UnsignedSignatureProperties>");
  // Indexed by the exit code of the child, so the order here has to match the _exit calls below.
  // Entry 0 is success.
  const char* kFailures[] = {"", "the form is not C", "the certificate references kept are not the three, in order",
                             "the CRL reference kept is not the one", "not every reference left out is named",
                             "a reference left out is named by another position"};
  // The document is built before the fork, so the child inherits it and the time limit covers the
  // load and not the building of the text.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child is a copy of the whole test process, so a failed expectation here would not reach
  // the parent's results. It answers through its exit code only and leaves by _exit, which skips
  // exit handlers and does not flush buffers inherited from the parent.
  if (child == 0) {
    TElXMLUnsignedSignatureProperties usp(XAdES_v1_3_2);
    usp.LoadFromXML(test::Body(*doc));
    if (usp.GetXAdESForm() != XAdES_C) _exit(1);
    TElXMLCertIDList& kept = usp.GetCompleteCertificateRefs()->GetCertRefs();
    if (kept.GetCount() != 3) _exit(2);
    for (int32_t i = 0; i < 3; ++i)
      if (kept.GetItem(i)->GetCertDigest()->GetDigestValue() != ByteArray(32, uint8_t(i + 1))) _exit(2);
    TElXMLCRLRefs& crlsKept = usp.GetCompleteRevocationRefs()->GetCRLRefs();
    // The count is checked first, so item 0 is not asked for when the list is empty.
    if (crlsKept.GetCount() != 1 || crlsKept.GetItem(0)->GetDigestAlgAndValue()->GetDigestValue() != ByteArray(32, 7))
      _exit(3);
    const std::vector<std::string>& ignored = usp.GetIgnored();
    if (ignored.size() != size_t(2 * kDamaged)) _exit(4);
    auto cert = [](int at) {
      return "CompleteCertificateRefs: Cert " + std::to_string(at) + " CertDigest holds no digest";
    };
    auto crl = [](int at) { return "CompleteRevocationRefs: CRLRef " + std::to_string(at) + " holds no digest"; };
    // Notes for certificates fill indexes 0 to 399999, those for CRLs the rest. In each list the
    // first and last note are checked, and the one just after the good reference in the middle,
    // where counting only damaged items would give a wrong number: note 200001 must name
    // certificate 200004.
    const bool named = ignored.front() == cert(2) && ignored[size_t(kDamaged / 2)] == cert(kDamaged / 2 + 2) &&
                       ignored[size_t(kDamaged / 2 + 1)] == cert(kDamaged / 2 + 4) &&
                       ignored[size_t(kDamaged - 1)] == cert(kDamaged + 2) && ignored[size_t(kDamaged)] == crl(1) &&
                       ignored[size_t(kDamaged + kDamaged / 2 + 1)] == crl(kDamaged / 2 + 3) &&
                       ignored.back() == crl(kDamaged + 1);
    _exit(named ? 0 : 5);
  }
  int status = 0;
  pid_t done = 0;
  // Polls at most 600 times with a pause of a tenth of a second, which makes the minute. With
  // WNOHANG, waitpid returns 0 while the child runs; an error gives -1, which ends the loop and
  // fails the comparison with the child's id below.
  for (int tenths = 0; tenths < 600 && done == 0; ++tenths) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(100000);
  }
  if (done == 0) {
    // The blocking wait after the kill collects the child, so that no zombie process stays behind
    // while the other tests run.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the references were not read within a minute";
  }
  ASSERT_EQ(done, child);
  // The exit code has a meaning only if the child ended by itself. A crash ends it by a signal and
  // has to be caught here first.
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  // The table has six entries, so the bound keeps any other exit code from reading past its end.
  EXPECT_EQ(code, 0) << (code < 6 ? kFailures[code] : "the load ended otherwise");
}

// Registered, the models are what the XML signature loads and saves.
TEST(XAdESQualifying, ThroughTheSignatureModel) {
  // Startup calls are counted: after two of them and one shutdown the models must still be
  // registered, or the load below would not give the XAdES class.
  XAdESStartup();
  XAdESStartup();
  XAdESShutdown();
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(test::ReadXAdESFile("xadesjs_signed.xml"));
  TElXMLDOMElement* sigElement = FindNamed(doc->GetDocumentElement(), "Signature");
  TElXMLSignature sig;
  sig.LoadFromXML(sigElement);
  // The signature returns a general type. The cast gives null if the factory did not supply the
  // XAdES model, hence the assertion before its first use.
  auto* qp = dynamic_cast<xades::TElXMLQualifyingProperties*>(sig.GetQualifyingProperties());
  ASSERT_NE(qp, nullptr);
  TElXMLSignedSignatureProperties* ssp = qp->GetSignedProperties()->GetSignedSignatureProperties();
  EXPECT_EQ(ssp->GetSigningTimeText(), "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(ssp->GetSignaturePolicyIdentifier()->GetSignaturePolicyId()->GetSigPolicyId()->GetIdentifier(),
            "urn:oid:1.2.3.4.5");
  TElXMLDOMDocument out;
  TElXMLDOMElement* saved = sig.SaveToXML(&out);
  // The saved element is attached to its document before it is searched and canonicalized.
  out.AppendChild(saved);
  EXPECT_EQ(GetExclusiveCanonicalXML(FindNamed(saved, "QualifyingProperties"), xcmExclCanon, ""),
            GetExclusiveCanonicalXML(FindNamed(sigElement, "QualifyingProperties"), xcmExclCanon, ""));
  // Balances the second startup. With the last user gone the creator in the factory must be empty
  // again, so tests that run later start without the registration.
  XAdESShutdown();
  EXPECT_FALSE(GetXAdESModelFactory().CreateQualifyingProperties);
}

}  // namespace
}  // namespace ovik
