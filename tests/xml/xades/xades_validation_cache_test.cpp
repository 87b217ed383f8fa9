// The validation data a signature carries, retrieval of what it refers
// to, the signing certificate, and chain validation collecting the data used.
#include <gtest/gtest.h>

#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_refs.h"

namespace ovik::test {
namespace {

// Opens the collector's scope, as the code that embeds validation data does.
class CollectingProcessor : public TElXAdESProcessor {
public:
  // The scope lasts for this one call and closes on return or on an exception, after the result
  // has been computed. Calls to ValidateCertificateChain outside it behave as in ordinary
  // validation.
  int32_t ValidateWhileCollecting(TElX509Certificate* certificate) {
    TCollectingScope scope(*this);
    return ValidateCertificateChain(certificate);
  }
};

// A load failure is recorded but does not stop the test, because a function returning a value
// cannot use ASSERT. The object is returned either way.
std::unique_ptr<TElAbstractCRL> LoadCRL(const std::string& name) {
  auto crl = std::make_unique<TElCertificateRevocationList>();
  EXPECT_EQ(crl->LoadFromBuffer(ReadXAdESFile(name)), 0) << name;
  return crl;
}

// The caller owns the response; handlers either release() it to the processor or keep it and lend
// the pointer.
std::unique_ptr<TElOCSPResponse> LoadOCSP(const std::string& name) {
  auto response = std::make_unique<TElOCSPResponse>();
  response->Load(ReadXAdESFile(name));
  return response;
}

class XAdESValidationDataTest : public ::testing::Test {
protected:
  // A form fixture (1.3.2 containers) with its parts set on the processor.
  void Open(const std::string& fixture) {
    // A test may call Open several times on the same processor, each call replacing the document
    // and the properties. KeyInfo is not touched here; SetKeyInfoCertificate sets it.
    doc = std::make_unique<TElXMLDOMDocument>();
    doc->LoadFromBytes(ReadXAdESFile("forms/" + fixture));
    TElXMLDOMElement* sig = FindChildElementByName(doc->GetDocumentElement(), "Signature");
    TElXMLDOMElement* qpElement =
        FindChildElementByName(FindChildElementByName(sig, "Object"), "QualifyingProperties");
    qp = std::make_unique<xades::TElXMLQualifyingProperties>(XAdES_v1_3_2);
    qp->LoadFromXML(qpElement);
    // The fixture keeps ownership through qp; the processor gets a plain pointer.
    processor.SetQualifyingProperties(qp.get(), false);
    processor.SetSignedInfoElement(FindChildElementByName(sig, "SignedInfo"));
    processor.SetSignatureValueElement(FindChildElementByName(sig, "SignatureValue"));
    // Form and version are read from the parts, so this comes after they are set and undoes any
    // form forced earlier.
    processor.UpdateFormAndVersion();
    // Drops what an earlier Open collected; otherwise items of the previous fixture would answer
    // for this one.
    processor.ClearKnownValidationData();
  }
  // KeyInfo holding the certificate.
  void SetKeyInfoCertificate(TElX509Certificate* certificate) {
    auto x509 = std::make_unique<TElXMLKeyInfoX509Data>(false);
    x509->SetCertificate(certificate);
    // Entries accumulate in keyInfo, which takes ownership of the X509Data.
    keyInfo.Add(std::move(x509));
    processor.SetKeyInfo(&keyInfo);
  }
  // Subjects' CNs of a storage, in order.
  static std::vector<std::string> Names(TElCustomCertStorage& storage) {
    // Storage order is kept, so a test comparing the result directly also checks the order in
    // which certificates were added.
    std::vector<std::string> names;
    for (int32_t i = 0; i < storage.GetCount(); ++i)
      names.push_back(storage.GetCertificate(i)->GetSubjectRDN().GetStringByOID(ByteArray{0x55, 0x04, 0x03}));
    return names;
  }

  std::unique_ptr<TElXMLDOMDocument> doc;
  std::unique_ptr<xades::TElXMLQualifyingProperties> qp;
  TElXMLKeyInfo keyInfo;
  // Members are destroyed in reverse order, so the processor goes before the document, properties
  // and KeyInfo it points to. Keep it declared after them.
  CollectingProcessor processor;
  std::unique_ptr<TElX509Certificate> ca = LoadPem("ca.pem");
  std::unique_ptr<TElX509Certificate> leaf = LoadPem("leaf.pem");
};

TEST_F(XAdESValidationDataTest, CollectionFollowsTheForm) {
  struct Case {
    const char* fixture;
    TSBXAdESForm form;  // forced after the load when not XAdES
    std::vector<std::string> certificates;
    // Retrievals counts the calls of all three handlers together: in the C case one certificate,
    // one CRL and one OCSP response make 3.
    int32_t crls, ocsps, retrievals;
  };
  const Case cases[] = {
      // T: references and values in the DOM are not looked at.
      {"form_XL_v132.xml", XAdES_T, {}, 0, 0, 0},
      // C: referenced items are retrieved, values are not read.
      {"form_XL_v132.xml", XAdES_C, {"Ovik XAdES Test CA"}, 1, 1, 3},
      // X-L: values first; the references then find them in the cache.
      {"form_XL_v132.xml", XAdES, {"Signer", "Ovik XAdES Test CA"}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.form)));
    Open(c.fixture);
    // Must follow Open, which works out the form from the document and would overwrite a forced
    // one.
    if (c.form != XAdES) processor.SetXAdESForm(c.form);
    int32_t retrievals = 0;
    // The handlers are set anew in each round because they capture that round's counter by
    // reference.
    processor.OnRetrieveCertificate = [&](TObject*, const std::string&, TElXMLCertID*, TElX509Certificate*& cert,
                                          bool& release) {
      ++retrievals;
      // release() gives up the test's ownership and the flag set next passes it to the processor.
      // One without the other would leak the certificate or free it twice.
      cert = LoadPem("ca.pem").release();
      release = true;
    };
    processor.OnRetrieveCRL = [&](TObject*, const std::string&, TElXMLCRLRef*, TElAbstractCRL*& crl, bool& release) {
      ++retrievals;
      crl = LoadCRL("forms/crl.der").release();
      release = true;
    };
    processor.OnRetrieveOCSPResponse = [&](TObject*, const std::string&, TElXMLOCSPRef*, TElOCSPResponse*& r,
                                           bool& release) {
      ++retrievals;
      r = LoadOCSP("forms/ocsp.der").release();
      release = true;
    };
    // Starts again from empty caches now that the form and handlers are in place, so the
    // preparation below works under the forced form.
    processor.ClearKnownValidationData();
    processor.PrepareKnownValidationData();
    EXPECT_EQ(Names(processor.GetKnownCertificates()), c.certificates);
    EXPECT_EQ(processor.GetKnownCRLs().GetCount(), c.crls);
    EXPECT_EQ(int32_t(processor.GetKnownOCSPResponses().size()), c.ocsps);
    EXPECT_EQ(retrievals, c.retrievals);
    // A second preparation keeps the caches as they are.
    processor.PrepareKnownValidationData();
    EXPECT_EQ(int32_t(Names(processor.GetKnownCertificates()).size()), int32_t(c.certificates.size()));
  }
}

TEST_F(XAdESValidationDataTest, RetrievedItemsMustMatchTheirReferences) {
  // This form names its items by reference without carrying their values, so the handlers have to
  // be asked.
  Open("form_C_v132.xml");
  TElXMLUnsignedSignatureProperties* usp = qp->GetUnsignedProperties()->GetUnsignedSignatureProperties();
  TElXMLCertID* certId = usp->GetCompleteCertificateRefs()->GetCertRefs().GetItem(0);
  TElXMLCRLRef* crlRef = usp->GetCompleteRevocationRefs()->GetCRLRefs().GetItem(0);
  TElXMLOCSPRef* ocspRef = usp->GetCompleteRevocationRefs()->GetOCSPRefs().GetItem(0);
  // The flag is left alone because leaf stays owned by the fixture; the CRL and OCSP handlers
  // below lend their objects in the same way.
  processor.OnRetrieveCertificate = [&](TObject*, const std::string&, TElXMLCertID*, TElX509Certificate*& cert,
                                        bool&) { cert = leaf.get(); };
  auto otherCRL = LoadCRL("forms/crl_big.der");
  processor.OnRetrieveCRL = [&](TObject*, const std::string&, TElXMLCRLRef*, TElAbstractCRL*& crl, bool&) {
    crl = otherCRL.get();
  };
  auto otherOCSP = LoadOCSP("forms/ocsp_key.der");
  processor.OnRetrieveOCSPResponse = [&](TObject*, const std::string&, TElXMLOCSPRef*, TElOCSPResponse*& r, bool&) {
    r = otherOCSP.get();
  };
  // The first use fills the caches and meets the first mismatch.
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { processor.PrepareKnownValidationData(); }).first, 726288);
  TElX509Certificate* cert = nullptr;
  // Each direct call now reports its own mismatch. The CRL and OCSP calls below would otherwise
  // stop at the certificate's error again, so the failed preparation is not repeated.
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] { processor.RetrieveCertificate("", certId, cert); })),
            (std::pair<int32_t, std::string>{726288, "Retrieved certificate does not match specified CertID."}));
  const TElAbstractCRL* crl = nullptr;
  EXPECT_EQ((ErrorOf<EElXMLAdESError>([&] { processor.RetrieveCRL("", crlRef, crl); })),
            (std::pair<int32_t, std::string>{726289, "Retrieved CRL does not match specified CRLRef."}));
  TElOCSPResponse* response = nullptr;
  EXPECT_EQ(
      (ErrorOf<EElXMLAdESError>([&] { processor.RetrieveOCSPResponse("", ocspRef, response); })),
      (std::pair<int32_t, std::string>{726290, "Retrieved OCSP response does not match specified OCSPRef."}));
  // A refused item must not stay in a cache, where a later lookup could take it for the one
  // referred to.
  EXPECT_EQ(processor.GetKnownCertificates().GetCount(), 0);
  EXPECT_EQ(processor.GetKnownCRLs().GetCount(), 0);
  EXPECT_TRUE(processor.GetKnownOCSPResponses().empty());

  // The right CRL, handed out twice, is stored once.
  auto rightCRL = LoadCRL("forms/crl.der");
  processor.OnRetrieveCRL = [&](TObject*, const std::string&, TElXMLCRLRef*, TElAbstractCRL*& c, bool&) {
    c = rightCRL.get();
  };
  processor.GetKnownCRLs().Clear();
  const TElAbstractCRL* first = nullptr;
  processor.RetrieveCRL("", crlRef, first);
  // The CRL is added once more between the two retrievals, so a storage that kept duplicates could
  // hand out a different object the second time.
  processor.GetKnownCRLs().Add(rightCRL.get());  // as a second handler would
  const TElAbstractCRL* second = nullptr;
  processor.RetrieveCRL("", crlRef, second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // What comes back is the cache's own copy, not the handler's object, so it does not depend on
  // how long rightCRL lives.
  EXPECT_NE(first, rightCRL.get());
}

TEST_F(XAdESValidationDataTest, SigningCertificateComesFromTheSignedReferences) {
  // Named by SigningCertificate and carried in CertificateValues.
  Open("form_XL_v132.xml");
  // No KeyInfo was set in this test, so the certificate has to come from the signature's own
  // values.
  TElX509Certificate* found = processor.GetSigningCertificate();
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->IsIdentical(leaf.get()));
  EXPECT_EQ(processor.GetKnownCertificates().IndexOf(found), processor.GetKnownCertificates().IndexOf(leaf.get()));

  // KeyInfo holds a certificate of the same key that SigningCertificate
  // does not name: nothing is found rather than that one.
  auto otherCert = LoadPem("other.pem");
  // Opening another fixture also empties the caches, so the signer found above cannot satisfy this
  // lookup.
  Open("form_T_v132.xml");
  SetKeyInfoCertificate(otherCert.get());
  EXPECT_EQ(processor.GetSigningCertificate(), nullptr);
}

TEST_F(XAdESValidationDataTest, ChainValidationGivesTheDataItUsed) {
  Open("form_XL_v132.xml");
  // The CA is trusted through this storage; its presence among the signature's values does not
  // make it trusted.
  TElMemoryCertStorage trusted;
  trusted.Add(ca.get());
  processor.SetTrustedCertificates(&trusted);
  processor.SetOfflineMode(true);
  std::vector<TSBCertificateValidity> events;
  processor.OnAfterCertificateValidate = [&](TObject*, TElX509Certificate*, TElX509CertificateValidator*,
                                             TSBCertificateValidity v, TSBCertificateValidityReason) {
    events.push_back(v);
  };
  TElMemoryCertStorage certs;
  TElMemoryCRLStorage crls;
  TElOCSPResponseList ocsps;
  // The results used in these tests are 2 for a chain validated or taken as it is, 1 for one that
  // is not complete, and 0 for no certificate. The validity is read separately afterwards.
  EXPECT_EQ(processor.ValidateCertificateChain(processor.GetSigningCertificate(), &certs, &crls, &ocsps), 2);
  EXPECT_EQ(processor.GetLastChainValidity(), cvOk);
  // One event is raised for the whole chain, although it holds two certificates.
  EXPECT_EQ(events, std::vector<TSBCertificateValidity>{cvOk});
  std::vector<std::string> names = Names(certs);
  // Sorted because the order in which the chain's certificates are collected is not part of the
  // expectation.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ovik XAdES Test CA", "Signer"}));
  // Once each, also when validated again.
  processor.ValidateCertificateChain(processor.GetSigningCertificate(), &certs, &crls, &ocsps);
  EXPECT_EQ(certs.GetCount(), 2);
  // An upper bound, since the test does not fix whether a CRL or an OCSP response serves as proof.
  // After two runs a duplicate would show as 2.
  EXPECT_LE(crls.GetCount(), 1);
  EXPECT_LE(ocsps.size(), 1u);

  // A nil certificate is invalid and unvalidated.
  EXPECT_EQ(processor.ValidateCertificateChain(nullptr), 0);
  EXPECT_EQ(processor.GetLastChainValidity(), cvChainUnvalidated);
}

TEST_F(XAdESValidationDataTest, IgnoringChainErrorsNeverMakesASelfSignedSignerValid) {
  Open("form_T_v132.xml");
  processor.SetOfflineMode(true);
  // Set for all three calls below, so what changes between them is the collecting scope and not
  // this option.
  processor.SetIgnoreChainValidationErrors(true);
  // A signature's own validation: the self-signed chain stays incomplete.
  EXPECT_EQ(processor.ValidateCertificateChain(ca.get()), 1);
  // The verdict still says self-signed: ignoring errors does not turn it into cvOk.
  EXPECT_EQ(processor.GetLastChainValidity(), cvSelfSigned);
  // Gathering data to embed takes the chain as it is.
  EXPECT_EQ(processor.ValidateWhileCollecting(ca.get()), 2);
  // The same call as the first gives 1 again, so the leniency ends with the scope and does not
  // leak into later validation.
  EXPECT_EQ(processor.ValidateCertificateChain(ca.get()), 1);
}

TEST_F(XAdESValidationDataTest, ValidatorFailuresAndItsDisappearance) {
  Open("form_T_v132.xml");
  TElX509CertificateValidator validator;
  // The callback throws as soon as processing begins, so no real verdict about the leaf is
  // reached.
  validator.OnBeforeCertificateProcessing = [](TObject*, const TElX509Certificate*, TSBCertificateValidity,
                                               TSBCertificateValidityReason) {
    throw EArgumentError("validator failure");
  };
  processor.SetCertificateValidator(&validator);
  std::vector<std::pair<TSBCertificateValidity, TSBCertificateValidityReason>> events;
  processor.OnAfterCertificateValidate = [&](TObject*, TElX509Certificate*, TElX509CertificateValidator* v,
                                             TSBCertificateValidity validity, TSBCertificateValidityReason reason) {
    EXPECT_EQ(v, &validator);
    events.push_back({validity, reason});
  };
  // While errors are not ignored the validator's own exception reaches the caller unchanged. The
  // last validity and reason are set all the same, as the next checks show.
  EXPECT_THROW(processor.ValidateCertificateChain(leaf.get()), EArgumentError);
  EXPECT_EQ(processor.GetLastChainValidity(), cvInvalid);
  // Reasons form a bit set, so the enumerator is shifted into its bit before comparing.
  EXPECT_EQ(processor.GetLastChainValidityReason(), 1u << vrBadData);
  processor.SetIgnoreChainValidationErrors(true);
  // With errors ignored the same exception is swallowed and the result is 1. The validity becomes
  // cvChainUnvalidated instead of cvInvalid, since nothing was decided about the chain.
  EXPECT_EQ(processor.ValidateCertificateChain(leaf.get()), 1);
  EXPECT_EQ(processor.GetLastChainValidity(), cvChainUnvalidated);
  // One event for each of the two runs, including the one that ended in an exception.
  EXPECT_EQ(events.size(), 2u);

  // Tells the processor that the validator is going away, and it must drop its pointer. The
  // validator is local to this test and is destroyed before the fixture's processor.
  processor.Notification(&validator, true);
  EXPECT_EQ(processor.GetCertificateValidator(), nullptr);
}

}  // namespace
}  // namespace ovik::test
