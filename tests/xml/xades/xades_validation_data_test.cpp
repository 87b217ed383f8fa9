// Adding references, values and time-stamp validation data to signatures.
#include <gtest/gtest.h>

#include "pki/x509/crl.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_refs.h"
#include "xml/xades/xades_values.h"

namespace ovik::test {
namespace {

class XAdESAddValidationDataTest : public ::testing::Test {
protected:
  // A fixture under tests/data/xml/xades with its signature's parts set.
  void Open(const std::string& fixture, TSBXAdESVersion version = XAdES_v1_3_2) {
    doc = std::make_unique<TElXMLDOMDocument>();
    doc->LoadFromBytes(ReadXAdESFile(fixture));
    TElXMLDOMElement* sig = FindChildElementByName(doc->GetDocumentElement(), "Signature");
    TElXMLDOMElement* qpElement =
        FindChildElementByName(FindChildElementByName(sig, "Object"), "QualifyingProperties");
    qp = std::make_unique<xades::TElXMLQualifyingProperties>(version);
    qp->LoadFromXML(qpElement);
    processor = std::make_unique<TElXAdESProcessor>();
    processor->SetQualifyingProperties(qp.get(), false);
    processor->SetSignedInfoElement(FindChildElementByName(sig, "SignedInfo"));
    processor->SetSignatureValueElement(FindChildElementByName(sig, "SignatureValue"));
    keyInfo = std::make_unique<TElXMLKeyInfo>();
    if (TElXMLDOMElement* k = FindChildElementByName(sig, "KeyInfo")) {
      keyInfo->LoadFromXML(k);
      processor->SetKeyInfo(keyInfo.get());
    }
    processor->SetTrustedCertificates(&trusted);
    processor->SetOfflineMode(true);
    processor->UpdateFormAndVersion();
  }
  // The chain fixture of one signer with the intermediate, both CRLs and
  // the signer's OCSP response at hand.
  void OpenChain(const std::string& who) {
    trusted.Add(LoadPem("chain/root.pem").get());
    Open("chain/signed_" + who + ".xml");
    processor->PrepareKnownValidationData();
    processor->GetKnownCertificates().Add(LoadPem("chain/int.pem").get());
    for (const char* name : {"chain/root.crl", "chain/int.crl"}) {
      TElCertificateRevocationList crl;
      ASSERT_EQ(crl.LoadFromBuffer(ReadXAdESFile(name)), 0);
      processor->GetKnownCRLs().Add(&crl);
    }
    auto ocsp = std::make_unique<TElOCSPResponse>();
    ocsp->Load(ReadXAdESFile("chain/ocsp_" + who + ".der"));
    processor->GetKnownOCSPResponses().push_back(std::move(ocsp));
  }
  TElXMLUnsignedSignatureProperties* Usp() { return qp->GetUnsignedProperties()->GetUnsignedSignatureProperties(); }
  std::vector<std::string> UspChildren() {
    std::vector<std::string> names;
    if (TElXMLDOMElement* usp = Usp()->GetElement())
      for (TElXMLDOMElement* e : ChildElements(usp)) names.push_back(e->GetLocalName());
    return names;
  }

  TElMemoryCertStorage trusted;
  std::unique_ptr<TElXMLDOMDocument> doc;
  std::unique_ptr<xades::TElXMLQualifyingProperties> qp;
  std::unique_ptr<TElXMLKeyInfo> keyInfo;
  std::unique_ptr<TElXAdESProcessor> processor;
};

constexpr TSBXAdESValidationDataRefsDetails kAllRefs =
    (1u << xvrdCertificates) | (1u << xvrdCRLs) | (1u << xvrdOCSPResponses);
constexpr TSBXAdESValidationDataValuesDetails kAllValues =
    (1u << xvvdCertificates) | (1u << xvvdCRLs) | (1u << xvvdOCSPResponses);

TEST_F(XAdESAddValidationDataTest, ReferencesOfAValidChainLeaveTheSignerOut) {
  OpenChain("good");
  std::vector<std::string> stored;
  processor->OnStoreCRL = [&](TObject*, TElAbstractCRL*, std::string& uri) {
    uri = "crl" + std::to_string(stored.size());
    stored.push_back(uri);
  };
  // Attribute details alone ask for nothing.
  EXPECT_EQ(processor->AddValidationDataRefs(nullptr, 1u << xvrdAttrCertificates, xdmSHA256, nullptr), 1);
  EXPECT_TRUE(UspChildren().empty());

  EXPECT_EQ(processor->AddValidationDataRefs(nullptr, kAllRefs, xdmSHA256, nullptr), 2);
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"CompleteCertificateRefs", "CompleteRevocationRefs"}));
  EXPECT_EQ(Usp()->GetCompleteCertificateRefs()->GetCertRefs().GetCount(), 2);
  auto leaf = LoadPem("chain/good.pem");
  EXPECT_LT(Usp()->GetCompleteCertificateRefs()->GetCertRefs().FindCertificate(leaf.get()), 0);
  TElXMLCompleteRevocationRefs* revocation = Usp()->GetCompleteRevocationRefs();
  ASSERT_EQ(revocation->GetCRLRefs().GetCount(), 2);
  EXPECT_EQ(revocation->GetCRLRefs().GetItem(1)->GetCRLIdentifier()->GetURI(), "crl1");
  ASSERT_EQ(revocation->GetOCSPRefs().GetCount(), 1);
  // By key unless asked by name.
  EXPECT_EQ(revocation->GetOCSPRefs().GetItem(0)->GetOCSPIdentifier()->GetResponderIDType(), xritByKey);
}

TEST_F(XAdESAddValidationDataTest, AChainThatIsNotValidWritesNothingUnlessErrorsAreIgnored) {
  // The signer under a CA nobody trusts.
  Open("forms/form_T_v132.xml");
  auto leaf = LoadPem("leaf.pem");
  processor->GetKnownCertificates();
  processor->PrepareKnownValidationData();
  processor->GetKnownCertificates().Add(LoadPem("ca.pem").get());
  EXPECT_EQ(processor->AddValidationDataRefs(leaf.get(), kAllRefs, xdmSHA256, nullptr), 1);
  EXPECT_EQ(UspChildren(), std::vector<std::string>{"SignatureTimeStamp"});
  EXPECT_NE(processor->GetLastChainValidity(), cvOk);
  // Gathering data to embed takes the self-signed CA as it is; the CA's
  // reference goes after the signature time-stamp.
  processor->SetIgnoreChainValidationErrors(true);
  EXPECT_EQ(processor->AddValidationDataRefs(leaf.get(), kAllRefs, xdmSHA256, nullptr), 2);
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"SignatureTimeStamp", "CompleteCertificateRefs"}));
  EXPECT_EQ(Usp()->GetCompleteCertificateRefs()->GetCertRefs().GetCount(), 1);
}

TEST_F(XAdESAddValidationDataTest, ValuesSkipWhatKeyInfoCarries) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates);
    OpenChain("good");
    const uint32_t details = kAllValues | (duplicates ? 1u << xvvdAllowCertsDuplication : 0u);
    EXPECT_EQ(processor->AddValidationDataValues(nullptr, details, nullptr), 2);
    EXPECT_EQ(UspChildren(), (std::vector<std::string>{"CertificateValues", "RevocationValues"}));
    EXPECT_EQ(Usp()->GetCertificateValues()->GetCertificates().GetCount(), duplicates ? 3 : 2);
    EXPECT_EQ(Usp()->GetRevocationValues()->GetCRLValues().GetCount(), 2);
    EXPECT_EQ(Usp()->GetRevocationValues()->GetOCSPValues().GetCount(), 1);
  }
}

TEST_F(XAdESAddValidationDataTest, PlacesAndGuards) {
  Open("forms/form_T_v132.xml");
  TElMemoryCertStorage certs;
  certs.Add(LoadPem("ca.pem").get());
  TElMemoryCRLStorage crls;
  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(ReadXAdESFile("forms/crl.der")), 0);
  crls.Add(&crl);
  // Values: certificates right before the revocation values.
  processor->AddRevocationValues(&crls, static_cast<TElOCSPResponseList*>(nullptr), nullptr);
  processor->AddCertificateValues(&certs, nullptr);
  processor->AddCompleteCertificateRefs(&certs, xdmSHA256, nullptr);
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"SignatureTimeStamp", "CompleteCertificateRefs",
                                                     "CertificateValues", "RevocationValues"}));
  // A second write of a container rewrites it in place.
  processor->AddCompleteCertificateRefs(&certs, xdmSHA256, nullptr);
  EXPECT_EQ(UspChildren().size(), 4u);
  EXPECT_EQ(Usp()->GetCompleteCertificateRefs()->GetCertRefs().GetCount(), 2);

  // References once the references are time-stamped, values above X-L.
  Open("forms/form_X_v132.xml");
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { processor->AddCompleteCertificateRefs(&certs, xdmSHA256, nullptr); }).first,
            726291);
  Open("forms/form_A_v132.xml");
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { processor->AddCertificateValues(&certs, nullptr); }).first, 726291);
}

TEST_F(XAdESAddValidationDataTest, TimeStampValidationData) {
  // Not before 1.3.2; a 1.3.2 signature becomes 1.4.1.
  TElMemoryCertStorage certs;
  certs.Add(LoadPem("ca.pem").get());
  Open("forms/form_T_v122.xml", XAdES_v1_2_2);
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] {
              processor->AddTimeStampValidationDataElement(&certs, nullptr, static_cast<TElOCSPResponseList*>(nullptr),
                                                           "", nullptr);
            })),
            (std::pair<int32_t, std::string>{726273, "Invalid XAdES version"}));

  // The TSA's chain under a trusted CA; the TSA certificate itself is
  // carried by the token, the CA goes into the new element.
  trusted.Add(LoadPem("ca.pem").get());
  Open("forms/form_T_v132.xml");
  const uint32_t certsOnly = 1u << xtvdCertificates;
  EXPECT_EQ(processor->AddTimestampValidationData(certsOnly, nullptr), 2);
  EXPECT_EQ(processor->GetXAdESVersion(), XAdES_v1_4_1);
  ASSERT_EQ(UspChildren(), (std::vector<std::string>{"SignatureTimeStamp", "TimeStampValidationData"}));
  TElXMLDOMElement* tsvd = ChildElements(Usp()->GetElement())[1];
  EXPECT_EQ(tsvd->GetNamespaceURI(), xades_ns::kNS141);
  ASSERT_EQ(Usp()->GetTimeStampValidationDataList()->GetCount(), 1);
  EXPECT_EQ(Usp()->GetTimeStampValidationDataList()->GetItem(0)->GetCertificateValues()->GetCertificates().GetCount(),
            1);

  // The signature already carries the CA: nothing is left, nothing written,
  // unless duplicates are allowed.
  Open("forms/form_XL_v132.xml");
  EXPECT_EQ(processor->AddTimestampValidationData(certsOnly, nullptr), 2);
  EXPECT_EQ(processor->GetXAdESVersion(), XAdES_v1_3_2);
  const std::vector<std::string> children = UspChildren();
  EXPECT_EQ(std::count(children.begin(), children.end(), "TimeStampValidationData"), 0);
  EXPECT_EQ(processor->AddTimestampValidationData(certsOnly | (1u << xtvdAllowCertsDuplication), nullptr), 2);
  EXPECT_EQ(UspChildren().back(), "TimeStampValidationData");
}

}  // namespace
}  // namespace ovik::test
