// Adding references, values and time-stamp validation data to signatures.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "pki/x509/crl.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_refs.h"
#include "xml/xades/xades_roles.h"
#include "xml/xades/xades_values.h"

namespace ovik::test {
namespace {

class XAdESAddValidationDataTest : public ::testing::Test {
protected:
  // A fixture under tests/data/xml/xades with its signature's parts set.
  void Open(const std::string& fixture, TSBXAdESVersion version = XAdES_v1_3_2) {
    processor = std::make_unique<TElXAdESProcessor>();
    sig.Open(fixture, version, *processor);
    processor->SetTrustedCertificates(&trusted);
    processor->SetOfflineMode(true);
  }
  // The chain fixture of one signer with the intermediate, both CRLs and
  // the signer's OCSP response at hand.
  // With unsignedProperties, when given, added to the signature's
  // qualifying properties, and inData, when given, after the signed data.
  void OpenChain(const std::string& who, const std::string& unsignedProperties = "", const std::string& inData = "") {
    trusted.Add(LoadPem("chain/root.pem").get());
    if (unsignedProperties.empty() && inData.empty()) {
      Open("chain/signed_" + who + ".xml");
    } else {
      std::string text = StringOf(ReadXAdESFile("chain/signed_" + who + ".xml"));
      text.insert(text.rfind("</xades:QualifyingProperties>"), unsignedProperties);
      text.insert(text.find("</Data>"), inData);
      processor = std::make_unique<TElXAdESProcessor>();
      sig.OpenBytes(ByteArray(text.begin(), text.end()), XAdES_v1_3_2, *processor);
      processor->SetTrustedCertificates(&trusted);
      processor->SetOfflineMode(true);
    }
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
  TElXMLUnsignedSignatureProperties* Usp() { return sig.Usp(); }
  std::vector<std::string> UspChildren() { return sig.UspChildren(); }

  TElMemoryCertStorage trusted;
  SignatureFixture sig;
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

// An upgrade that fails partway - a write refused after the ones before it
// were made, in one call or in a scope of several - leaves the signature as
// it was: the same bytes, form and version, the same unsigned properties
// read, and the next upgrade writes as on the signature never touched.
TEST_F(XAdESAddValidationDataTest, AnUpgradeThatFailsPartwayLeavesTheSignatureAsItWas) {
  auto unsignedOf = [](const std::string& property) {
    return "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + property +
           "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  };
  const std::string foreign = "<f:Foo xmlns:f=\"urn:f\"/>";
  const struct {
    const char* what;
    std::string unsignedProperties;
    // The upgrade; it raises, or gives false for a failure it reports.
    std::function<bool(TElXAdESProcessor&)> upgrade;
    const char* reason;  // what it raises with; empty: it reports the failure
  } rows[] = {
      // The certificate values are written, then the revocation values refused.
      {"values beside revocation values that do not read", unsignedOf("<xades:RevocationValues>" + foreign +
                                                                       "</xades:RevocationValues>"),
       [](TElXAdESProcessor& p) { return p.AddValidationDataValues(nullptr, kAllValues, nullptr) == 2; },
       "The signature holds a RevocationValues that does not read: nothing is added to it."},
      // References, then values refused: one upgrade.
      {"references and values beside certificate values that do not read",
       unsignedOf("<xades:CertificateValues>" + foreign + "</xades:CertificateValues>"),
       [](TElXAdESProcessor& p) {
         TElXAdESProcessor::TUpgradeScope scope(p);
         EXPECT_EQ(p.AddValidationDataRefs(nullptr, kAllRefs, xdmSHA256, nullptr), 2);
         const bool done = p.AddValidationDataValues(nullptr, kAllValues, nullptr) == 2;
         scope.Commit();
         return done;
       },
       "The signature holds a CertificateValues that does not read: nothing is added to it."},
      // References written into the signature properties the unsigned
      // properties did not hold (they held data object properties only),
      // then the caller's next step fails: all is taken back.
      {"references beside unsigned data object properties only, then a step that fails",
       "<xades:UnsignedProperties><xades:UnsignedDataObjectProperties/></xades:UnsignedProperties>",
       [](TElXAdESProcessor& p) {
         TElXAdESProcessor::TUpgradeScope scope(p);
         EXPECT_EQ(p.AddValidationDataRefs(nullptr, kAllRefs, xdmSHA256, nullptr), 2);
         return false;
       },
       ""},
      // References written into properties the signature did not have,
      // then values whose chain no longer holds: the caller takes all back.
      {"references, then values of a chain that does not hold", "",
       [](TElXAdESProcessor& p) {
         TElXAdESProcessor::TUpgradeScope scope(p);
         if (p.AddValidationDataRefs(nullptr, kAllRefs, xdmSHA256, nullptr) != 2) return false;
         p.GetKnownCertificates().Clear();
         p.GetKnownCRLs().Clear();
         if (p.AddValidationDataValues(nullptr, kAllValues, nullptr) != 2) return false;
         scope.Commit();
         return true;
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    OpenChain("good", row.unsignedProperties);
    const std::string before = StringOf(sig.doc->SaveToBytes());
    const std::vector<std::string> children = UspChildren();
    const TSBXAdESForm form = processor->GetXAdESForm();
    const TSBXAdESVersion version = processor->GetXAdESVersion();
    if (*row.reason) {
      EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { row.upgrade(*processor); }).second, row.reason);
    } else {
      EXPECT_FALSE(row.upgrade(*processor));
    }
    EXPECT_EQ(StringOf(sig.doc->SaveToBytes()), before);
    EXPECT_EQ(UspChildren(), children);
    EXPECT_EQ(processor->GetXAdESForm(), form);
    EXPECT_EQ(processor->GetXAdESVersion(), version);
    EXPECT_EQ(Usp()->GetCompleteCertificateRefs()->GetElement(), nullptr);
    EXPECT_EQ(Usp()->GetCompleteRevocationRefs()->GetElement(), nullptr);
    // What the upgrade would write, it writes once the obstacle is gone.
    if (row.unsignedProperties.empty()) {
      OpenChain("good");
      EXPECT_EQ(processor->AddValidationDataRefs(nullptr, kAllRefs, xdmSHA256, nullptr), 2);
      EXPECT_EQ(UspChildren(), (std::vector<std::string>{"CompleteCertificateRefs", "CompleteRevocationRefs"}));
    } else {
      EXPECT_EQ(processor->AddValidationDataRefs(nullptr, kAllRefs, xdmSHA256, nullptr), 2);
      std::vector<std::string> expected = children;
      expected.insert(expected.begin(), {"CompleteCertificateRefs", "CompleteRevocationRefs"});
      EXPECT_EQ(UspChildren(), expected);
    }
  }
}

// Another signature in the document, one with unsigned properties of its
// own, stays byte for byte as it was, whether the upgrade of this one is
// refused partway (then the whole document is as it was) or completes.
TEST_F(XAdESAddValidationDataTest, AnUpgradeTouchesOnlyTheSignatureItUpgrades) {
  const std::string foreignValues =
      "<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:CertificateValues><f:Foo "
      "xmlns:f=\"urn:f\"/></xades:CertificateValues></xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  std::string other = StringOf(ReadXAdESFile("chain/signed_good.xml"));
  other = other.substr(other.find("<ds:Signature"), other.rfind("</ds:Signature>") + 15 - other.find("<ds:Signature"));
  other = std::regex_replace(other, std::regex(" Id=\""), " Id=\"other-");
  other.insert(other.rfind("</xades:QualifyingProperties>"), foreignValues);
  auto otherIn = [](const std::string& text) {
    const size_t from = text.find("<ds:Signature");
    return text.substr(from, text.find("</ds:Signature>", from) - from);
  };
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused partway" : "completed");
    OpenChain("good", refused ? foreignValues : "", other);
    const std::string before = StringOf(sig.doc->SaveToBytes());
    ASSERT_NE(otherIn(before).find("other-sig"), std::string::npos);
    auto upgrade = [&] {
      TElXAdESProcessor::TUpgradeScope scope(*processor);
      EXPECT_EQ(processor->AddValidationDataRefs(nullptr, kAllRefs, xdmSHA256, nullptr), 2);
      EXPECT_EQ(processor->AddValidationDataValues(nullptr, kAllValues, nullptr), 2);
      scope.Commit();
    };
    const auto error = ErrorOf<EElXMLAdESError>(upgrade);
    const std::string after = StringOf(sig.doc->SaveToBytes());
    EXPECT_EQ(otherIn(after), otherIn(before));
    if (refused) {
      EXPECT_NE(error.first, -1);
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(error.first, -1) << error.second;
      EXPECT_EQ(UspChildren(), (std::vector<std::string>{"CompleteCertificateRefs", "CompleteRevocationRefs",
                                                          "CertificateValues", "RevocationValues"}));
    }
  }
}

TEST_F(XAdESAddValidationDataTest, AttributeCertificateChainsGoToTheirOwnContainers) {
  OpenChain("good");
  // A certified role whose certificate chains to the same root.
  TElXMLSignerRole role(XAdES_v1_3_2);
  role.GetCertifiedRoles().AddCertificate(LoadPem("chain/good.pem").get(), XAdES_v1_3_2);
  processor->SetSignerRole(&role);
  const uint32_t attributes = (1u << xvvdAttrCertificates) | (1u << xvvdAttrCRLs);
  EXPECT_EQ(processor->AddValidationDataValues(nullptr, kAllValues | attributes, nullptr), 2);
  EXPECT_EQ(UspChildren(), (std::vector<std::string>{"CertificateValues", "RevocationValues",
                                                     "AttrAuthoritiesCertValues", "AttributeRevocationValues"}));
  // The role's certificate itself is left out; its authorities go in.
  EXPECT_EQ(Usp()->GetAttrAuthoritiesCertValues()->GetCertificates().GetCount(), 2);
  EXPECT_EQ(Usp()->GetAttributeRevocationValues()->GetCRLValues().GetCount(), 2);
  EXPECT_EQ(Usp()->GetAttributeRevocationValues()->GetOCSPValues().GetCount(), 0);
  EXPECT_EQ(processor->GetLastChainValidity(), cvOk);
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
