// The certificate validator component over the chain-validator fixtures
// (offline, CRLs handed in as known lists) and the trusted-list fixtures
// (handed in through the "DownloadTSL" notification).
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_facade.h"
#include "online/tsl/tsl_manager.h"
#include "xml/core/xml_dom.h"
#include "pki/validation/validation_test_support.h"
#include "rtl/bytes.h"
#include "rtl/text.h"
#include "tests/online/tsl/tsl_test_data.h"
#include "xml/core/xml_texts.h"

namespace {

using namespace ovik;

// These are compared as whole strings, since the QualifiedStatus property returns the status text
// of the list and not a number.
const char* const kGranted = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted";
const char* const kAccredited = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited";

// Callers often pass the pointer of a temporary straight to a list, and that wrapper dies at the
// end of the statement. This works only with receivers that take their own copy.
std::unique_ptr<TsbxCertificate> ChainCert(const std::string& Name) {
  auto c = std::make_unique<TsbxCertificate>();
  c->Unwrap()->AssignCert(validation_test::Cert(Name).get());
  return c;
}

// Same wrapper as ChainCert, but filled from the trusted-list fixtures, which have their own
// loader.
std::unique_ptr<TsbxCertificate> TSLCert(const std::string& Name) {
  TElX509Certificate x;
  tsltest::LoadCertificate(x, Name);
  auto c = std::make_unique<TsbxCertificate>();
  c->Unwrap()->AssignCert(&x);
  return c;
}

// The fixture is text, so its PEM body is decoded to DER before loading. The local crl is gone on
// return, so the list must hold its own copy.
void AddCRL(TsbxCRLList& List, const std::string& Name) {
  ByteArray der = validation_test::PemBody(validation_test::ReadData(Name + ".crl"));
  TsbxCRL crl;
  crl.Unwrap()->GetNativeCRL()->LoadFromBuffer(der);
  List.Add(&crl);
}

// An offline validator trusting the fixture root, with the intermediate
// and both CRLs known; the validation cache is off so that runs see their
// own inputs.
class CertValidatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The cache is shared by the whole process, so entries left by an earlier test are dropped
    // before this one starts.
    TElX509CertificateValidator::ClearCache();
    v.SetOfflineMode(true);
    v.SetUseSystemCertificates(false);
    v.SetCacheValidationResults(false);
    // Pinning the moment keeps the verdicts independent of the day the tests run, as certificates
    // and CRLs have limited validity.
    v.SetValidationMoment(CDavUtils::DateTimeToString(validation_test::Moment()));
    v.GetTrustedCertificates()->Add(ChainCert("root").get());
    v.GetKnownCertificates()->Add(ChainCert("int").get());
    AddCRL(*v.GetKnownCRLs(), "int");
    AddCRL(*v.GetKnownCRLs(), "root");
    // CRLs are the only revocation data supplied, and offline mode rules out fetching anything
    // else.
    v.SetRevocationCheck(crcAnyCRL);
  }

  // The wrapper stays alive until Validate has returned. Calling this repeatedly replaces the
  // certificate and keeps the lists and handlers, so a test can compare runs under changed
  // settings.
  int32_t Run(const std::string& Leaf) {
    auto c = ChainCert(Leaf);
    v.SetCertificate(c.get());
    return v.Validate();
  }

  TsbxCertificateValidator v;
};

// Uses a new object because the fixture's v has already been configured in SetUp.
TEST_F(CertValidatorTest, NothingIsEstablishedBeforeTheFirstRun) {
  TsbxCertificateValidator fresh;
  EXPECT_EQ(fresh.GetChainValidationResult(), cvtCantBeEstablished);
  EXPECT_EQ(fresh.GetChainValidationDetails(), 0);
}

TEST_F(CertValidatorTest, OfflineRunsWithKnownCRLs) {
  struct Case {
    const char* leaf;
    int32_t result;
    // Holds the expected value after masking, not the full set of reasons.
    int32_t details;
  } cases[] = {{"good", cvtValid, 0}, {"crlrevoked", cvtInvalid, 1 << vrRevoked}};
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.leaf), c.result) << c.leaf;
    // Only the bit 0x2 is compared, so other reasons may be present unnoticed. For the revoked
    // leaf the expected value is 1 << vrRevoked, which equals 2 when vrRevoked is 1; for the good
    // leaf it is 0.
    EXPECT_EQ(v.GetChainValidationDetails() & 0x2, c.details) << c.leaf;
    // What was fed is what was used: the three certificates, both CRLs.
    EXPECT_EQ(v.GetUsedCertificates()->GetCount(), 3) << c.leaf;
    EXPECT_EQ(v.GetUsedCRLs()->GetCount(), 2) << c.leaf;
    EXPECT_NE(v.GetValidationLog().find("\r\n"), std::string::npos);
    // A plain run asks the trusted lists; none is configured here.
    EXPECT_EQ(v.GetQualifiedInfo()->GetStatus(), sqsNone);
  }
  // The list of used certificates is a result, and adding to it from outside must throw.
  EXPECT_THROW(v.GetUsedCertificates()->Add(ChainCert("good").get()), std::exception);
}

TEST_F(CertValidatorTest, RemovedTrustAnchorIsNotKept) {
  EXPECT_EQ(Run("good"), cvtValid);
  // Assigning null empties the list, and the getter still returns a list object. The second run
  // must then fail, which shows that neither the old anchor nor the earlier verdict is reused.
  v.SetTrustedCertificates(nullptr);
  EXPECT_EQ(v.GetTrustedCertificates()->GetCount(), 0);
  EXPECT_NE(Run("good"), cvtValid);
}

TEST_F(CertValidatorTest, RevocationModesOutsideTheTableActAsAuto) {
  // Two numbers outside the table are compared with crcAuto itself: all three must lead to the
  // same chain validator settings.
  for (int32_t mode : {9, -1, int32_t(crcAuto)}) {
    v.GetProcessor()->SetRevocationCheck(mode);
    // The mode is translated during a run, so the run has to come before the checks. Its verdict
    // does not matter here.
    Run("good");
    EXPECT_TRUE(v.GetProcessor()->GetChainValidator()->GetCheckOCSP()) << mode;
    EXPECT_FALSE(v.GetProcessor()->GetChainValidator()->GetMandatoryCRLCheck()) << mode;
    EXPECT_EQ(v.GetProcessor()->GetChainValidator()->GetRevocationCheckPreference(), rcpPreferOCSP) << mode;
  }
}

TEST_F(CertValidatorTest, MissingCAIsAnsweredFromTheNeededEvent) {
  // Removes the intermediate that SetUp added, while the known CRLs stay. The chain can now be
  // completed only by the handler below.
  v.SetKnownCertificates(nullptr);
  int32_t asked = 0;
  std::string current;
  v.OnCACertificateNeeded = [&](TObject*, const std::string& Cert) {
    ++asked;
    // The certificate being processed is available only while the event runs, so its name is
    // copied out here. After the run the getter must return null again.
    current = v.GetCurrentCertificate() ? v.GetCurrentCertificate()->Unwrap()->GetSubjectRDN() : "";
    // Adding the issuer to the known list during the event is enough: the running validation picks
    // it up and reaches a valid result.
    v.GetKnownCertificates()->Add(ChainCert("int").get());
  };
  EXPECT_EQ(Run("good"), cvtValid);
  // The event may be raised more than once in a run, so only a lower bound is checked.
  EXPECT_GE(asked, 1);
  EXPECT_FALSE(current.empty());
  EXPECT_EQ(v.GetCurrentCertificate(), nullptr);
  // Without the handler the chain cannot be built.
  TsbxCertificateValidator bare;
  bare.SetOfflineMode(true);
  bare.SetUseSystemCertificates(false);
  bare.SetCacheValidationResults(false);
  bare.SetValidationMoment(CDavUtils::DateTimeToString(validation_test::Moment()));
  bare.GetTrustedCertificates()->Add(ChainCert("root").get());
  // Revocation checking is off so that the failure comes from the absent intermediate and not from
  // absent CRLs.
  bare.SetRevocationCheck(crcNone);
  auto leaf = ChainCert("good");
  bare.SetCertificate(leaf.get());
  EXPECT_NE(bare.Validate(), cvtValid);
}

TEST_F(CertValidatorTest, AfterEventsExchangeTheVerdict) {
  int32_t before = 0;
  v.OnBeforeCertificateProcessing = [&](TObject*, const std::string&, int32_t, int32_t) {
    ++before;
    // The request must neither stop this run nor linger: the chain is still expected to come out
    // valid.
    v.Terminate();  // does not count outside the after-events
  };
  EXPECT_EQ(Run("good"), cvtValid);
  EXPECT_GT(before, 0);

  v.OnAfterCertificateProcessing = [&](TObject*, const std::string&, int32_t, int32_t) {
    // Writing the interim result inside an after-event overrides a chain that was valid on its
    // own, so the final result becomes invalid.
    v.SetInterimValidationResult(cvtInvalid);
  };
  EXPECT_EQ(Run("good"), cvtInvalid);

  // A stop asked for in an after-event ends the run early.
  int32_t levels[2] = {0, 0};
  for (bool stop : {false, true}) {
    v.OnAfterCertificateProcessing = [&](TObject*, const std::string&, int32_t, int32_t) {
      // The bool serves as index: levels[0] counts events of the run left alone, levels[1] those
      // of the run that was stopped. This handler also replaces the one above that forced an
      // invalid result.
      ++levels[stop];
      if (stop) v.Terminate();
    };
    Run("good");
  }
  // Strictly fewer events are required, so the stop has to take effect before the top of the chain
  // is reached.
  EXPECT_LT(levels[1], levels[0]);
}

TEST_F(CertValidatorTest, HandlerExceptionLeavesTheResultsFilled) {
  v.OnAfterCertificateValidation = [&](TObject*, const std::string&, const std::string&, int32_t, int32_t) {
    // A std::runtime_error is thrown so the test can check that it leaves Validate with its own
    // type, not wrapped in a component exception.
    throw std::runtime_error("handler failed");
  };
  auto c = ChainCert("good");
  v.SetCertificate(c.get());
  EXPECT_THROW(v.Validate(), std::runtime_error);
  EXPECT_GT(v.GetUsedCertificates()->GetCount(), 0);
  // The result is invalid although the chain itself is good: a run that was interrupted must not
  // report success. The current certificate is released on this path too.
  EXPECT_EQ(v.GetChainValidationResult(), cvtInvalid);
  EXPECT_EQ(v.GetCurrentCertificate(), nullptr);
}

TEST_F(CertValidatorTest, ComponentSurface) {
  TsbxCertificateValidator fresh;
  // The processor's own exception, not the property wrapper.
  EXPECT_THROW(fresh.Validate(), CoreException);
  try {
    fresh.GetQualifiedStatus();
  } catch (const CoreException& e) {
    EXPECT_EQ(e.GetCode(), 0x100002);
  }
  auto c = ChainCert("good");
  fresh.SetCertificate(c.get());
  TsbxCertificate* first = fresh.GetCertificate();
  // Repeated reads return the same wrapper, so a caller may hold the pointer. The certificate
  // inside it is a different object from the one passed in.
  EXPECT_EQ(fresh.GetCertificate(), first);
  EXPECT_NE(first->Unwrap(), c->Unwrap());
  TsbxCertificateList* known = fresh.GetKnownCertificates();
  TsbxCertificateList two;
  two.Add(ChainCert("int").get());
  two.Add(ChainCert("root").get());
  fresh.SetKnownCertificates(&two);
  // Assignment refills the existing list instead of replacing it, so the pointer taken earlier
  // stays valid and shows two entries, then none after null.
  EXPECT_EQ(fresh.GetKnownCertificates(), known);
  EXPECT_EQ(known->GetCount(), 2);
  fresh.SetKnownCertificates(nullptr);
  EXPECT_EQ(known->GetCount(), 0);
  fresh.SetTLSClientChain(&two);
  // Assigning a client chain of two certificates has no effect that can be read back through the
  // getter.
  EXPECT_EQ(fresh.GetTLSClientChain()->GetCount(), 0);
  // The list content exists only while a list notification runs.
  EXPECT_EQ(fresh.Config("TSLContent"), "");
  // A string with an equals sign sets a value and returns an empty string. Outside a notification
  // the content is dropped, so reading it back is empty as well.
  EXPECT_EQ(fresh.Config("TSLContentHex=414243"), "");
  EXPECT_EQ(fresh.Config("TSLContentHex"), "");
  // An unknown action is ignored and gives an empty string, unlike an unknown property name, which
  // can throw.
  EXPECT_EQ(fresh.DoAction("nosuchaction", ""), "");
  // The value 7 is not kept: the setting reads back as 3.
  EXPECT_EQ(fresh.Config("CrossCertificationValidationStrategy=7"), "");
  EXPECT_EQ(fresh.Config("CrossCertificationValidationStrategy"), "3");
  // The text setting and the typed getter must refer to the same flag.
  EXPECT_EQ(fresh.Config("UseValidationCache=False"), "");
  EXPECT_FALSE(fresh.GetCacheValidationResults());
}

TEST_F(CertValidatorTest, InterceptsAndRetrievalErrors) {
  std::vector<std::string> ids;
  v.OnSupercoreIntercept = [&](TObject*, int32_t, const std::string& Id, TObject*) { ids.push_back(Id); };
  std::vector<std::string> errors;
  // The code is printed in hexadecimal without padding, which is why the expected texts start with
  // seven digits.
  v.OnError = [&](TObject*, int32_t Code, const std::string& Text) { errors.push_back(IntToHex(uint32_t(Code), 1) + " " + Text); };
  EXPECT_EQ(Run("good"), cvtValid);
  // These ids are part of what a handler can match on, so renaming one breaks users of the
  // intercept event. Only presence is checked, not order or number.
  for (const char* id : {"CertificateValidator.BeforeValidate.Validator", "CertificateValidator.AfterValidate.Validator",
                         "CertificateValidator.CRLNeeded.CACertificate",
                         "CertificateValidator.AfterCertificateValidation.Validator"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  TElX509CertificateValidator& chain = *v.GetProcessor()->GetChainValidator();
  // Anything reported by the run itself is dropped, so the list holds just the two errors raised
  // by hand below.
  errors.clear();
  // The handlers are called directly because an offline run fetches nothing. Each must put the
  // retrieval error number and the location into the text, under a separate code for OCSP and CRL.
  chain.OnOCSPError(&chain, validation_test::Cert("good").get(), "http://ocsp.ovik.test/", nullptr, 5);
  chain.OnCRLError(&chain, validation_test::Cert("good").get(), "http://crl.ovik.test/x.crl", nullptr, 1003);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "1B00005 OCSP error 5 (location: http://ocsp.ovik.test/)");
  EXPECT_EQ(errors[1], "1B00004 CRL error 1003 (location: http://crl.ovik.test/x.crl)");
  // Without an owner's sink the chain validator still gets its answers.
  CCertificateValidator bare(nullptr, nullptr);
  // Both start at the opposite of the expected answer, so a handler that is unbound or leaves its
  // argument alone is noticed.
  bool proceed = false, signerValid = true;
  bare.GetChainValidator()->OnCACertificateFound(nullptr, nullptr, nullptr, false, proceed);
  bare.GetChainValidator()->OnOCSPResponseSignerValid(nullptr, nullptr, nullptr, nullptr, nullptr, signerValid);
  EXPECT_TRUE(proceed);
  EXPECT_FALSE(signerValid);
  EXPECT_EQ(bare.GetCurrentCertificate(), nullptr);
}

TEST(QualifiedInfo, QualifiedOnlyForGrantingStatuses) {
  CQualifiedInfo q;
  // The whole range is swept so that a status wrongly counted as granting is caught as surely as
  // one left out.
  for (int32_t status = 0; status <= 19; ++status) {
    q.SetStatus(status);
    const bool granting = status == 2 || status == 4 || status == 6 || status == 8 || status == 9 || status == 12 ||
                          status == 15;
    EXPECT_EQ(q.GetQualified(), granting) << status;
  }
}

TEST(QualifiedInfo, StatusTextsAndCustomListText) {
  // Empty text has its own number, 1, distinct from the 0 given to text that is not recognised.
  EXPECT_EQ(CTSLUtils::QualifiedStatusFromString(""), 1);
  EXPECT_EQ(CTSLUtils::QualifiedStatusFromString(kGranted), 2);
  EXPECT_EQ(CTSLUtils::QualifiedStatusFromString(
                "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/recognisedatnationallevel"),
            6);
  // The shorter address without the TrustedList part is recognised too.
  EXPECT_EQ(CTSLUtils::QualifiedStatusFromString("http://uri.etsi.org/TrstSvc/Svcstatus/notinaccord"), 19);
  // Matching respects case: with a capital G the granted status is no longer recognised and gives
  // 0.
  EXPECT_EQ(CTSLUtils::QualifiedStatusFromString("http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/Granted"), 0);
  CQualifiedInfo q;
  // Names are trimmed and blank ones dropped, so six pieces between commas shrink to three.
  q.SetCustomTSLs(" a , ,b,, c ");
  EXPECT_EQ(q.GetCustomTSLs(), "a,b,c");
  EXPECT_TRUE(q.CertificateValidatorRequired());
  // Without a lookup result every name but the logs reads empty.
  EXPECT_EQ(q.GetQualifiedInfoConfigProp("NoSuchName"), "");
}

// Property names read straight from a list: the CA service of the fixture
// list with qualifier and additional-information extensions added.
TEST(QualifiedInfo, PropertiesOfAListEntry) {
  // The fixture is edited as text before parsing, so the added extensions pass through the same
  // loader as a real list.
  std::string xml = tsltest::ReadText("cz_unsigned.xml");
  const std::string ext =
      "<tsl:ServiceInformationExtensions><tsl:Extension Critical=\"true\">"
      "<ext:Qualifications xmlns:ext=\"http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#\">"
      "<ext:QualificationElement><ext:Qualifiers><ext:Qualifier uri=\"A\"/><ext:Qualifier/>"
      "<ext:Qualifier uri=\"B\"/></ext:Qualifiers></ext:QualificationElement></ext:Qualifications></tsl:Extension>"
      "<tsl:Extension Critical=\"false\"><tsl:AdditionalServiceInformation><tsl:URI xml:lang=\"en\">"
      "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/ForeSignatures</tsl:URI></tsl:AdditionalServiceInformation>"
      "</tsl:Extension></tsl:ServiceInformationExtensions>";
  // Searching from the end places the extensions in the last service of the list, which has to be
  // the one fetched as item 1 below. A service appended to the fixture would break that match.
  const size_t at = xml.rfind("</tsl:ServiceInformation>");
  ASSERT_NE(at, std::string::npos);
  xml.insert(at, ext);
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(ByteSpan(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
  TElTrustServiceStatusList tsl;
  tsl.LoadFromXML(&doc);
  TElTSLTSPType* tsp = tsl.GetTrustServiceProviderList().GetItem(0);
  TElTSLTSPService* service = tsp->TSPServices.GetItem(1);
  // Without a history instance the lookup describes the service's present entry; with one, the
  // status names are answered from that instance.
  auto prop = [&](const std::string& Name, TElTSLServiceHistoryInstance* History = nullptr) {
    return CTSLUtils::GetQualifiedInfoConfigProp(Name, &tsl, tsp, service, History);
  };
  // The bracket holds a language or an index. Languages match regardless of case, quotes and
  // spaces, so ['EN' ] finds the English text. An absent language, a non-numeric index, -1 and an
  // index past the end all read empty. The qualifier without a uri is skipped, which leaves "A,B".
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"TSLTSPServiceQualifiers", "A,B"},
      {"TSLTSPAdditionalServiceInformation", "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/ForeSignatures"},
      {"TSLSchemeName['EN' ]", "CZ: trusted list"},
      {"tslschemename[de]", ""},
      {"TSLSchemeInformationURI[en]", "https://lists.ovik.dev/cz"},
      {"TSLTSPInformationURI[ \"en\" ]", "https://qtsp.ovik.dev/policy"},
      {"TSLDistributionPoints[x]", ""},
      {"TSLDistributionPoints[-1]", ""},
      {"TSLTSPServiceInformationExtensions[5]", ""},
      {"TSLLegalNotices[en]", "Test list only."},
      {"TSLSequenceNumber", "3"},
      {"TSLTSPHistoryInstance", "False"},
      {"TSLTSPHistoryInstanceServiceStatus", ""},
      {"QualifiedStatus", kGranted},
  };
  for (const Case& c : cases) EXPECT_EQ(prop(c.name), c.value) << c.name;
  EXPECT_NE(prop("TSLTSPServiceInformationExtensions[0]").find("Qualifier uri=\"A\""), std::string::npos);
  EXPECT_EQ(prop("TSLTSPHistoryInstanceServiceStatus", service->ServiceHistory.GetItem(0)), kAccredited);
  EXPECT_EQ(prop("QualifiedStatus", service->ServiceHistory.GetItem(0)), kAccredited);
  // A known name with a bad index reads empty, but an unknown name throws as soon as there is a
  // list to read from.
  EXPECT_THROW(prop("TSLNoSuchName"), CoreException);
  // Without a lookup result only the logs answer.
  EXPECT_EQ(CTSLUtils::GetQualifiedInfoConfigProp("TSLNoSuchName", nullptr, nullptr, nullptr, nullptr), "");
}

// The process-wide list manager answers from the fixture lists, which the
// component's owner hands in when "DownloadTSL" asks for them.
class QualifiedStatusTest : public ::testing::Test {
protected:
  void SetUp() override {
    TElTrustedListManager& m = GetTrustedListManager();
    // The manager outlives each test, so lists loaded earlier are dropped before the new location
    // and signer are set.
    m.Reset();
    m.SetLOTLLocation(std::string(tsltest::kBase) + "lotl.xml");
    TElX509Certificate signer;
    tsltest::LoadCertificate(signer, "lotl_old");
    // Cleared first so that the fixture signer is the only one configured.
    m.GetConfiguredLOTLSigners().Clear();
    m.GetConfiguredLOTLSigners().Add(&signer, false);
    v.SetUseDefaultTSLs(true);
    v.SetUseSystemCertificates(false);
    v.OnNotification = [this](TObject*, const std::string& Id, const std::string& URL) {
      // Every notification is noted before the filter below, so tests can also look for ids that
      // are not answered here.
      notes.push_back(Id + " " + URL);
      const std::string base = tsltest::kBase;
      // Requests outside the fixture address are left unanswered. For the rest, the base is cut
      // off and the remainder is the file name: the base followed by cz.xml reads cz.xml.
      if (Id != "DownloadTSL" || URL.compare(0, base.size(), base) != 0) return;
      ByteArray data = tsltest::ReadData(URL.substr(base.size()));
      // The content has to be set inside the notification, as it is discarded outside one. A
      // fixture without data hands over nothing.
      if (!data.empty()) v.Config("TSLContentHex=" + BinaryToHex(data));
    };
  }
  void TearDown() override {
    // The location and signers are reset as well, so later tests in the same process do not
    // inherit this setup.
    GetTrustedListManager().Reset();
    GetTrustedListManager().SetLOTLLocation("");
    GetTrustedListManager().GetConfiguredLOTLSigners().Clear();
  }
  // The status returned is ignored, and tests read the outcome from v. An empty Moment leaves the
  // validation moment as it was.
  void Lookup(const std::string& Name, const std::string& Moment = "") {
    auto c = TSLCert(Name);
    v.SetCertificate(c.get());
    if (!Moment.empty()) v.SetValidationMoment(Moment);
    v.GetQualifiedStatus();
  }

  TsbxCertificateValidator v;
  std::vector<std::string> notes;
};

TEST_F(QualifiedStatusTest, GrantedLeafAndItsProperties) {
  Lookup("leaf");
  TsbxQualifiedInfo* q = v.GetQualifiedInfo();
  EXPECT_EQ(q->GetStatus(), sqsGranted);
  EXPECT_TRUE(q->GetQualified());
  // The typed call takes the name without its TSL prefix and the language separately, while Config
  // takes both in one string. The two must give the same answer.
  EXPECT_EQ(v.GetTSLProperty("TSPName", "en"), "Ovik QTSP");
  EXPECT_EQ(v.Config("TSLTSPName[ 'EN' ]"), "Ovik QTSP");
  EXPECT_EQ(v.GetTSLProperty("NextUpdate", "en"), v.Config("TSLNextUpdate"));
  // An unknown name reads empty through this call, whereas Config throws for one, as checked
  // further down.
  EXPECT_EQ(v.GetTSLProperty("NoSuchProperty", ""), "");
  EXPECT_EQ(v.Config("TSLTSPHistoryInstance"), "False");
  EXPECT_EQ(v.Config("QualifiedStatus"), kGranted);
  // A name that is valid but has no entry in the list gives an empty string and no exception.
  EXPECT_EQ(v.Config("TSLTSPTradeName[en]"), "");
  EXPECT_NE(q->GetProvider().find("Ovik QTSP"), std::string::npos);
  EXPECT_EQ(v.Config("TSLSchemeTerritory"), "CZ");
  EXPECT_THROW(v.Config("TSLNoSuchName"), CoreException);
  // Besides asking for lists, the component announces each one it wants stored. The handler does
  // not answer this id, but the note must be there.
  EXPECT_NE(std::find(notes.begin(), notes.end(), std::string("StoreTSL ") + tsltest::kBase + "cz.xml"),
            notes.end());

  // The record keeps its list alive when the manager drops its lists.
  EXPECT_EQ(v.DoAction("RESETTRUSTEDLISTCACHE", ""), "");
  EXPECT_TRUE(GetTrustedListManager().GetItems().empty());
  EXPECT_EQ(v.GetTSLProperty("TSPName", "en"), "Ovik QTSP");
  EXPECT_NE(q->GetXML().find("TrustServiceStatusList"), std::string::npos);
}

TEST_F(QualifiedStatusTest, OlderMomentReadsTheHistory) {
  // The moment lies before the present status took effect. QualifiedStatus therefore comes from
  // the history entry, while TSLTSPServiceStatus still gives the present one.
  Lookup("leaf", "2021-01-01 00:00:00");
  EXPECT_EQ(v.Config("QualifiedStatus"), kAccredited);
  EXPECT_EQ(v.Config("TSLTSPServiceStatus"), kGranted);
  EXPECT_EQ(v.Config("TSLTSPHistoryInstance"), "True");
  EXPECT_EQ(v.GetQualifiedInfo()->GetStatus(), sqsAccredited);
}

TEST_F(QualifiedStatusTest, ServiceOfAnotherTypeIsNotQualified) {
  Lookup("tsa");
  // The lookup ran but found no qualifying service, which gives sqsNone. The next test expects
  // sqsUnknown, for a record that holds no lookup at all.
  EXPECT_EQ(v.GetQualifiedInfo()->GetStatus(), sqsNone);
  EXPECT_FALSE(v.GetQualifiedInfo()->GetQualified());
  EXPECT_EQ(v.Config("QualifiedStatus"), "");
}

TEST_F(QualifiedStatusTest, OtherRunsLeaveTheRecordCleared) {
  Lookup("leaf");
  // Without a filled record to begin with, the cleared state checked below would prove nothing.
  ASSERT_EQ(v.GetQualifiedInfo()->GetStatus(), sqsGranted);
  v.SetOfflineMode(true);
  // Only the side effect matters, so the result is ignored. This kind of run does no list lookup
  // and must not leave the previous certificate's status behind.
  v.ValidateForSSL("host.ovik.dev", "");
  EXPECT_EQ(v.GetQualifiedInfo()->GetStatus(), sqsUnknown);
  EXPECT_EQ(v.Config("QualifiedStatus"), "");
}

}  // namespace
