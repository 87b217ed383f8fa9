// Writing unsigned properties into a signature's DOM, and form and version
// read back from it.
#include <gtest/gtest.h>

#include "tests/xml/xades/xades_test_util.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signature.h"
#include "xml/xades/xades_processor.h"

namespace ovik::test {
namespace {

// Exercises the processor that writes unsigned properties into a signature's DOM and works out
// form, version and time-stamp coverage from it. One fixture parses the small signature below; the
// other opens stored form files and attaches references and objects. Both hand the processor
// qualifying properties that are backed by DOM elements, since writing fails without them. After a
// property is appended, inserted or updated directly, UpdateFormAndVersion runs before form,
// version or the model's lists are read. Placement is checked on the DOM itself.
const char* const kProcessorSignature =
    "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"s\"><ds:SignedInfo/>"
    "<ds:SignatureValue Id=\"sv\">AAAA</ds:SignatureValue><ds:Object>\n"
    "  <xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#s\">\n"
    "    <xades:SignedProperties Id=\"sp\"><xades:SignedSignatureProperties>"
    "<xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime></xades:SignedSignatureProperties>"
    "</xades:SignedProperties>\n"
    "  </xades:QualifyingProperties></ds:Object></ds:Signature>";

// Builds a time-stamp holding one stored token. The list takes ownership of the token, while the
// time-stamp stays with the test, which passes the processor a raw pointer.
std::unique_ptr<TElXMLGenericTimestamp> StampWithToken(TSBXAdESVersion v, const char* name, bool v141 = false) {
  auto ts = std::make_unique<TElXMLGenericTimestamp>(v, name, v141);
  auto token = std::make_unique<TElXMLEncapsulatedPKIData>(v, "EncapsulatedTimeStamp");
  token->SetData(ReadXAdESFile("tsp/tok_obj_c14n.der"));
  ts->GetEncapsulatedTimeStamps().Add(std::move(token));
  return ts;
}

class XAdESProcessorDomTest : public ::testing::Test {
protected:
  void SetUp() override {
    doc = ParseXAdESText(kProcessorSignature);
    TElXMLDOMElement* sig = doc->GetDocumentElement();
    TElXMLDOMElement* object = FindChildElementByName(sig, "Object");
    qpElement = FindChildElementByName(object, "QualifyingProperties");
    qp.LoadFromXML(qpElement);
    processor.SetQualifyingProperties(&qp, false);
    processor.SetSignedInfoElement(FindChildElementByName(sig, "SignedInfo"));
    // Lets a test see that one append announces the property once, by name.
    processor.OnBeforeSaveUnsignedProperty = [this](TObject*, TElXMLAdESElement* e) {
      saved.push_back(e->GetElementName());
    };
  }
  TElXMLUnsignedSignatureProperties* Usp() {
    return qp.GetUnsignedProperties()->GetUnsignedSignatureProperties();
  }
  // Reads the names from the DOM children in document order, not from the model's lists, so they
  // show where a property was placed.
  std::vector<std::string> UspChildren() {
    std::vector<std::string> names;
    for (TElXMLDOMElement* e : ChildElements(Usp()->GetElement())) names.push_back(e->GetLocalName());
    return names;
  }

  // Members are destroyed in reverse order, so the processor goes before the properties and the
  // document it works on.
  std::unique_ptr<TElXMLDOMDocument> doc;
  TElXMLDOMElement* qpElement = nullptr;
  xades::TElXMLQualifyingProperties qp{XAdES_v1_3_2};
  TElXAdESProcessor processor;
  std::vector<std::string> saved;
};

TEST_F(XAdESProcessorDomTest, FirstUnsignedPropertyKeepsTheClosingIndentation) {
  auto ts = StampWithToken(XAdES_v1_3_2, "SignatureTimeStamp");
  // The signature has no UnsignedProperties yet, so this first append has to create the containers
  // as well as the time-stamp.
  processor.AppendUnsignedProperty(ts.get(), nullptr);
  processor.UpdateFormAndVersion();

  EXPECT_EQ(saved, std::vector<std::string>{"SignatureTimeStamp"});
  // The line break and two spaces before the closing tag must stay the last node, with the new
  // element directly in front of them.
  TElXMLDOMNode* last = qpElement->GetLastChild();
  ASSERT_EQ(last->GetNodeType(), TEXT_NODE);
  EXPECT_EQ(last->GetNodeValue(), "\n  ");
  ASSERT_EQ(last->GetPreviousSibling()->GetNodeType(), ELEMENT_NODE);
  EXPECT_EQ(static_cast<TElXMLDOMElement*>(last->GetPreviousSibling())->GetLocalName(), "UnsignedProperties");
  EXPECT_EQ(UspChildren(), std::vector<std::string>{"SignatureTimeStamp"});
  EXPECT_EQ(processor.GetXAdESForm(), XAdES_T);
  EXPECT_EQ(processor.GetXAdESVersion(), XAdES_v1_3_2);
  ASSERT_EQ(Usp()->GetSignatureTimeStamps().GetCount(), 1);
  std::vector<std::unique_ptr<TElClientTSPInfo>> infos;
  TElXAdESProcessor::CollectTSPInfos(infos, Usp()->GetSignatureTimeStamps());
  EXPECT_EQ(infos.size(), 1u);
}

TEST_F(XAdESProcessorDomTest, InsertAndUpdateKeepPlaces) {
  auto first = StampWithToken(XAdES_v1_3_2, "SignatureTimeStamp");
  processor.AppendUnsignedProperty(first.get(), nullptr);
  processor.UpdateFormAndVersion();
  auto refs = StampWithToken(XAdES_v1_3_2, "SigAndRefsTimeStamp");
  processor.AppendUnsignedProperty(refs.get(), nullptr);
  auto second = StampWithToken(XAdES_v1_3_2, "SignatureTimeStamp");
  second->SetId("second");
  // The last child at this moment is SigAndRefsTimeStamp, and the new element goes in front of it,
  // which puts it second of three.
  processor.InsertUnsignedProperty(second.get(), Usp()->GetElement()->GetLastChild(), nullptr);
  processor.UpdateFormAndVersion();
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"SignatureTimeStamp", "SignatureTimeStamp", "SigAndRefsTimeStamp"}));

  // The loaded first time-stamp gains a token and is written where it was.
  auto* loaded = dynamic_cast<TElXMLGenericTimestamp*>(Usp()->GetSignatureTimeStamps().GetItem(0));
  ASSERT_TRUE(loaded);
  auto token = std::make_unique<TElXMLEncapsulatedPKIData>(XAdES_v1_3_2, "EncapsulatedTimeStamp");
  token->SetData(ReadXAdESFile("tsp/tok_obj_exc.der"));
  loaded->GetEncapsulatedTimeStamps().Add(std::move(token));
  processor.UpdateUnsignedProperty(loaded, nullptr);
  processor.UpdateFormAndVersion();
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"SignatureTimeStamp", "SignatureTimeStamp", "SigAndRefsTimeStamp"}));
  std::vector<std::unique_ptr<TElClientTSPInfo>> infos;
  TElXAdESProcessor::CollectTSPInfos(infos, Usp()->GetSignatureTimeStamps());
  // Infos are counted per token, not per time-stamp: two tokens in the first plus one in the
  // second give 3 from 2 time-stamps.
  EXPECT_EQ(infos.size(), 3u);
  EXPECT_EQ(Usp()->GetSignatureTimeStamps().GetCount(), 2);
  EXPECT_EQ(dynamic_cast<TElXMLGenericTimestamp*>(Usp()->GetSignatureTimeStamps().GetItem(1))->GetId(), "second");
}

TEST_F(XAdESProcessorDomTest, VersionFollowsTheElementsOfTheNewerNamespace) {
  auto archive = StampWithToken(XAdES_v1_4_1, "ArchiveTimeStamp", true);
  processor.AppendUnsignedProperty(archive.get(), nullptr);
  processor.UpdateFormAndVersion();
  EXPECT_EQ(processor.GetXAdESVersion(), XAdES_v1_4_1);
  // The processor's version follows the added element, while the qualifying properties keep the
  // version of their own namespace.
  EXPECT_EQ(qp.GetXAdESVersion(), XAdES_v1_3_2);
}

TEST_F(XAdESProcessorDomTest, WritingNeedsDomElements) {
  xades::TElXMLQualifyingProperties fresh(XAdES_v1_3_2);
  TElXAdESProcessor other;
  auto ts = StampWithToken(XAdES_v1_3_2, "SignatureTimeStamp");
  // The extra parentheses keep the commas in the template arguments and braces from splitting the
  // macro's arguments.
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] { other.EnsureUnsignedSignatureProperties(nullptr); })),
            (std::pair<int32_t, std::string>{726285,
                                             "QualifyingProperties object not found (or signature is not calculated)."}));
  // Properties built in memory have no DOM element behind them, so they give the same error code
  // as having set none.
  other.SetQualifyingProperties(&fresh, false);
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { other.AppendUnsignedProperty(ts.get(), nullptr); }).first, 726285);
  // This processor does have a DOM, but the time-stamp was not written to it, so there is no
  // element to replace.
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] { processor.UpdateUnsignedProperty(ts.get(), nullptr); })),
            (std::pair<int32_t, std::string>{725006, "No XML element available."}));
}

// A form fixture with its signature parts set on a processor.
class XAdESCoveredNodesTest : public ::testing::Test {
protected:
  // May be called twice in one test, so the raw pointers are taken anew from the signature each
  // time. The reference and object lists are not emptied in between.
  void Open(const std::string& fixture, TSBXAdESVersion version) {
    signature.Open("forms/" + fixture, version, processor);
    doc = signature.doc.get();
    qp = signature.qp.get();
    sig = FindChildElementByName(doc->GetDocumentElement(), "Signature");
    processor.SetReferences(&references);
    processor.SetObjects(&objects);
    processor.UpdateFormAndVersion();
  }
  // A ds:Object appended to the signature and to the model's list.
  void AddObject(const std::string& id) {
    // The object is needed twice: as a node in the signature's tree, and as a model entry loaded
    // from that node. The list owns the entry.
    TElXMLDOMElement* e = doc->CreateElementNS("http://www.w3.org/2000/09/xmldsig#", "ds:Object");
    e->SetAttribute("Id", id);
    sig->AppendChild(e);
    auto object = std::make_unique<TElXMLObject>();
    object->LoadFromXML(e);
    objects.Add(std::move(object));
  }
  // Lists the covered nodes in the order of the set, adding "#" and the Id where there is one, as
  // in "SignatureValue#sv". A null limit stands for a time-stamp still to be made.
  std::vector<std::string> Covered(TElXMLCustomTimestamp* limit, int32_t kind) {
    TElXMLUnsignedSignatureProperties* usp = qp->GetUnsignedProperties()->GetUnsignedSignatureProperties();
    auto set = processor.GetTimestampedNodes(usp, limit, kind);
    std::vector<std::string> names;
    for (int32_t i = 0; i < set->GetCount(); ++i) {
      auto* e = static_cast<TElXMLDOMElement*>(set->GetNode(i));
      names.push_back(e->GetLocalName() + (e->GetAttribute("Id").empty() ? "" : "#" + e->GetAttribute("Id")));
    }
    return names;
  }

  SignatureFixture signature;
  TElXMLDOMDocument* doc = nullptr;
  TElXMLDOMElement* sig = nullptr;
  xades::TElXMLQualifyingProperties* qp = nullptr;
  TElXMLReferenceList references;
  TElXMLObjectList objects;
  TElXAdESProcessor processor;
};

using Names = std::vector<std::string>;

TEST_F(XAdESCoveredNodesTest, KindsOfA132Signature) {
  Open("form_A_v132.xml", XAdES_v1_3_2);
  AddObject("covered");
  AddObject("free");
  // A reference to "#covered" means that object is already signed through SignedInfo, so just
  // "free" is expected at the end of the archive list.
  auto ref = std::make_unique<TElXMLReference>();
  ref->SetURI("#covered");
  references.Add(std::move(ref));

  EXPECT_EQ(Covered(nullptr, 1), (Names{"SignatureValue#sv"}));
  EXPECT_EQ(Covered(nullptr, 3), (Names{"SignatureValue#sv", "SignatureTimeStamp", "CompleteCertificateRefs",
                                        "CompleteRevocationRefs"}));
  // Kind 2 covers the references alone; kind 3 above puts the signature value and its time-stamp
  // in front of the same two.
  EXPECT_EQ(Covered(nullptr, 2), (Names{"CompleteCertificateRefs", "CompleteRevocationRefs"}));
  const Names archive{"SignedInfo", "SignatureValue#sv", "SignatureTimeStamp", "CompleteCertificateRefs",
                      "CompleteRevocationRefs", "SigAndRefsTimeStamp", "CertificateValues", "RevocationValues",
                      "ArchiveTimeStamp"};
  Names withFree = archive;
  withFree.push_back("Object#free");
  EXPECT_EQ(Covered(nullptr, 7), withFree);

  // Checking the archive time-stamp itself: only what precedes it.
  TElXMLCustomTimestamp* ats = qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetArchiveTimeStamps().GetItem(0);
  // Drops the final ArchiveTimeStamp, which is the limit itself. The free object still follows, as
  // it does not depend on the limit.
  Names before(archive.begin(), archive.end() - 1);
  before.push_back("Object#free");
  EXPECT_EQ(Covered(ats, 7), before);
}

TEST_F(XAdESCoveredNodesTest, ArchiveOfA111SignatureStartsWithTheSignedParts) {
  Open("form_A_v111.xml", XAdES_v1_1_1);
  // Unlike the 1.3.2 list, SignedSignatureProperties comes second, between SignedInfo and the
  // signature value.
  EXPECT_EQ(Covered(nullptr, 7), (Names{"SignedInfo", "SignedSignatureProperties", "SignatureValue#sv",
                                        "SignatureTimeStamp", "CompleteCertificateRefs", "CompleteRevocationRefs",
                                        "SigAndRefsTimeStamp", "CertificateValues", "RevocationValues", "ArchiveTimeStamp"}));
}

// Answers every request with one fixed token.
class FixedTokenClient : public TElCustomTSPClient {
public:
  explicit FixedTokenClient(int32_t result = 0) : FResult(result) { SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256); }
  using TElCustomTSPClient::Timestamp;
  // Fills in a granted status and a token even when the result is an error code, so a caller has
  // to go by the return value. Digests are kept for later comparison.
  int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) override {
    Digests.push_back(ToByteArray(Hash));
    Status = psGranted;
    FailureInfo = 0;
    Token = ReadXAdESFile("tsp/tok_obj_c14n.der");
    return FResult;
  }
  std::vector<ByteArray> Digests;

private:
  int32_t FResult;
};

Names UspChildNames(xades::TElXMLQualifyingProperties& qp) {
  Names names;
  for (TElXMLDOMElement* e : ChildElements(qp.GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetElement()))
    names.push_back(e->GetLocalName());
  return names;
}

TEST_F(XAdESCoveredNodesTest, SignatureTimeStampGoesAfterTheEarlierOnes) {
  Open("form_C_v132.xml", XAdES_v1_3_2);
  const Names before = UspChildNames(*qp);
  FixedTokenClient refused(0x2222);
  // The client's error code comes back unchanged, and the DOM must not hold a half-added
  // time-stamp.
  EXPECT_EQ(processor.InternalAddTimestamp(&refused, 1, nullptr), 0x2222);
  EXPECT_EQ(UspChildNames(*qp), before);

  FixedTokenClient client;
  ASSERT_EQ(processor.InternalAddTimestamp(&client, 1, nullptr), 0);
  EXPECT_EQ(UspChildNames(*qp), (Names{"SignatureTimeStamp", "SignatureTimeStamp", "CompleteCertificateRefs",
                                       "CompleteRevocationRefs"}));
  const std::string c14n = GetCanonicalXML(processor.GetSignatureValueElement(), xcmCanon);
  // What is time-stamped is the canonical XML of the whole SignatureValue element, tags included,
  // not the decoded signature bytes.
  EXPECT_EQ(client.Digests.at(0), TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, c14n.data(), int32_t(c14n.size())));
  // A further signature time-stamp does not lower the form: the complete references still make it
  // XAdES_C.
  EXPECT_EQ(processor.GetXAdESForm(), XAdES_C);
  EXPECT_EQ(qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetSignatureTimeStamps().GetCount(), 2);
}

TEST_F(XAdESCoveredNodesTest, UnsignedNodesGetIdsSignedOnesRaise) {
  Open("form_C_v111.xml", XAdES_v1_1_1);
  // Without an Id the processor has to generate one, because the 1.1.1 time-stamp names what it
  // covers through a HashDataInfo uri.
  processor.GetSignatureValueElement()->RemoveAttribute("Id");
  FixedTokenClient client;
  ASSERT_EQ(processor.InternalAddTimestamp(&client, 1, nullptr), 0);
  const std::string id = processor.GetSignatureValueElement()->GetAttribute("Id");
  // Checked first because an empty string would also pass the digits test below.
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  TElXMLDOMElement* added = ChildElements(
      qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetElement())[1];
  EXPECT_EQ(added->GetLocalName(), "SignatureTimeStamp");
  EXPECT_EQ(FindChildElementByName(added, "HashDataInfo")->GetAttribute("uri"), "#" + id);

  // An archive time-stamp would have to name SignedInfo: nothing changes.
  Open("form_A_v111.xml", XAdES_v1_1_1);
  const std::string whole = GetCanonicalXML(doc->GetDocumentElement(), xcmCanon);
  // SignedInfo has no Id in this file, and adding one would change the very bytes the signature
  // value was computed over. The processor therefore raises 725009 instead of generating an Id as
  // it did above.
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { processor.InternalAddTimestamp(&client, 7, nullptr); }).first, 725009);
  EXPECT_EQ(GetCanonicalXML(doc->GetDocumentElement(), xcmCanon), whole);
  // The one digest is from the first call, so the error came before the client was asked.
  EXPECT_EQ(client.Digests.size(), 1u);
}

TEST(XAdESProcessor, CombinedValidityIsTheWorse) {
  // Listed from best to worst. The loops try all 25 pairs in both argument orders: cvSelfSigned
  // (1) with cvStorageError (3) must give cvStorageError, whichever comes first.
  const TSBCertificateValidity order[] = {cvOk, cvSelfSigned, cvChainUnvalidated, cvStorageError, cvInvalid};
  for (size_t i = 0; i < 5; ++i)
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(TElXAdESProcessor::CombineCertificateValidity(order[i], order[k]), order[std::max(i, k)]) << i << k;
    }
}

}  // namespace
}  // namespace ovik::test
