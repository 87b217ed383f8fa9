// Counter-signing a signature in place.
#include <gtest/gtest.h>

#include "crypto/front/hash_function.h"
#include "asn1/oid_tables.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_x509_data.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/xades/xades_processor.h"

namespace ovik::test {
namespace {

// Adds a counter-signature to an existing XAdES signature and checks the changed document. Open
// loads a signature and connects the processor to its elements, PrepareSigner sets up a signer
// over the SignatureValue, and AddCounterSignature then changes the loaded DOM itself. Open must
// come before AddCounterSignature, and PrepareSigner is called once per test because each call
// appends another reference. The results are read back from the live elements, not from a saved
// copy.
class XAdESCounterSignatureTest : public ::testing::Test {
protected:
  void Open(const std::string& fixture) {
    doc = std::make_unique<TElXMLDOMDocument>();
    doc->LoadFromBytes(ReadXAdESFile("forms/" + fixture));
    TElXMLDOMElement* sig = FindChildElementByName(doc->GetDocumentElement(), "Signature");
    TElXMLDOMElement* qpElement =
        FindChildElementByName(FindChildElementByName(sig, "Object"), "QualifyingProperties");
    qp = std::make_unique<xades::TElXMLQualifyingProperties>(XAdES_v1_3_2);
    qp->LoadFromXML(qpElement);
    processor.SetQualifyingProperties(qp.get(), false);
    processor.SetSignedInfoElement(FindChildElementByName(sig, "SignedInfo"));
    processor.SetSignatureValueElement(FindChildElementByName(sig, "SignatureValue"));
    // Runs last, when the properties and both signature elements are in place.
    processor.UpdateFormAndVersion();
  }
  // A signer over "#sv" (the countersigned SignatureValue) with the
  // signer's key, or without one.
  void PrepareSigner(bool withKey) {
    if (withKey) {
      ByteArray key = ReadXAdESFile("leaf.key");
      // The private key is loaded into the certificate object that the key data points to.
      // Skipping this step is what makes signing fail in the refusal test.
      ASSERT_EQ(leaf->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
    }
    signer.SetSignatureMethodType(xmtSig);
    signer.SetSignatureMethod(xsmECDSA_SHA256);
    signer.SetCanonicalizationMethod(xcmExclCanon);
    keyData = std::make_unique<TElXMLKeyInfoX509Data>(false);
    keyData->SetCertificate(leaf.get());
    signer.SetKeyData(keyData.get());
    auto ref = std::make_unique<TElXMLReference>();
    ref->SetURI("#sv");
    ref->SetDigestMethod(xdmSHA256);
    ref->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(xcmExclCanon));
    // The list owns the reference from here on; the test reads the computed digest back through
    // the list.
    references.Add(std::move(ref));
    signer.SetReferences(&references);
  }
  std::vector<std::string> UspChildren() {
    std::vector<std::string> names;
    // Taken from the model's own element on each call, so it shows the children as they are after
    // the latest change.
    TElXMLDOMElement* usp = qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetElement();
    for (TElXMLDOMElement* e : ChildElements(usp)) names.push_back(e->GetLocalName());
    return names;
  }

  // Members are destroyed in reverse order, so the signer and the processor go before the objects
  // they hold pointers to.
  std::unique_ptr<TElXMLDOMDocument> doc;
  std::unique_ptr<xades::TElXMLQualifyingProperties> qp;
  TElXAdESProcessor processor;
  std::unique_ptr<TElX509Certificate> leaf = LoadPem("leaf.pem");
  std::unique_ptr<TElXMLKeyInfoX509Data> keyData;
  TElXMLReferenceList references;
  TElXMLSigner signer;
};

TEST_F(XAdESCounterSignatureTest, SignsTheSignatureValueInPlace) {
  Open("form_T_v132.xml");
  PrepareSigner(true);
  processor.AddCounterSignature(&signer, nullptr);
  // The new element goes in front of the time-stamp that was already there.
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"CounterSignature", "SignatureTimeStamp"}));
  ASSERT_EQ(qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetCounterSignatures().GetCount(), 1);
  // The reference digests the countersigned value, found in this signature.
  TElXMLDOMElement* sv = processor.GetSignatureValueElement();
  // Repeats by hand what the reference asks for, exclusive canonicalization and then SHA-256, so
  // both choices must stay the same as in PrepareSigner.
  std::string c14n = GetExclusiveCanonicalXML(sv, xcmExclCanon, "");
  EXPECT_EQ(references.GetReference(0)->GetDigestValue(),
            TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, c14n.data(), int32_t(c14n.size())));
  // Index 0 is the CounterSignature, as the order checked above shows.
  TElXMLDOMElement* counter = ChildElements(qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetElement())[0];
  TElXMLDOMElement* nested = FindChildElementByName(counter, "Signature");
  ASSERT_NE(nested, nullptr);
  EXPECT_FALSE(GetTextContent(FindChildElementByName(nested, "SignatureValue")).empty());
  // A counter-signature does not raise or lower the form.
  EXPECT_EQ(processor.GetXAdESForm(), XAdES_T);
}

TEST_F(XAdESCounterSignatureTest, RefusalsLeaveTheSignatureAsItWas) {
  Open("form_T_v132.xml");
  PrepareSigner(false);
  // Not an XML signer.
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] { processor.AddCounterSignature(nullptr, nullptr); })),
            (std::pair<int32_t, std::string>{726287, "Signer processor expected"}));
  // The signer fails (no key): the CounterSignature goes again.
  EXPECT_ANY_THROW(processor.AddCounterSignature(&signer, nullptr));
  // Only the original time-stamp is left, so a failed signing leaves no half-made element behind.
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"SignatureTimeStamp"}));
  // Above X-L.
  Open("form_A_v132.xml");
  // The signer still has no key, so getting this code shows that the form is checked before any
  // signing is tried.
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { processor.AddCounterSignature(&signer, nullptr); }).first, 726291);
}

}  // namespace
}  // namespace ovik::test
