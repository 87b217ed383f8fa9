// The trusted-list manager over fixture lists handed in through the
// download hook (offline: nothing is fetched over the network).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "online/tsl/tsl_manager.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "tests/online/tsl/tsl_test_data.h"
#include "xml/core/xml_texts.h"

namespace ovik {
namespace {

using namespace tsltest;

const char* const kGranted = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted";
const char* const kAccredited = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited";

// Gathers the result of one lookup. The pointers are plain and nothing in this fixture frees what
// they point to.
struct Lookup {
  std::string status;
  TElTrustServiceStatusList* tsl = nullptr;
  TElTSLTSPType* tsp = nullptr;
  TElTSLTSPService* service = nullptr;
  TElTSLServiceHistoryInstance* history = nullptr;
};

// Each test gets a fresh manager in offline mode, whose only source of lists is the served map. A
// test changes what the manager sees by serving other bytes under the same name before it loads or
// looks up.
class TSLManager : public ::testing::Test {
protected:
  void SetUp() override {
    manager.SetLOTLLocation(Url("lotl.xml"));
    TElX509Certificate old;
    LoadCertificate(old, "lotl_old");
    // The one signer accepted for the list of lists at the start is lotl_old; a list of lists
    // signed with another key needs a pivot.
    manager.GetConfiguredLOTLSigners().Add(&old, false);
    manager.SetOfflineMode(true);
    // The URL is noted before the search, so requested also holds the URLs that had no copy.
    // Writing nothing to the stream tells the manager that there is no local copy, and in offline
    // mode the item then ends as tmsDownloadFailed.
    manager.OnDownloadTSL = [this](const std::string& url, TElStream& stream) {
      requested.push_back(url);
      auto it = served.find(url);
      if (it == served.end()) return;
      stream.Write(it->second.data(), int64_t(it->second.size()));
    };
    manager.OnError = [this](int32_t, const std::string& message) { errors.push_back(message); };
    Serve("lotl.xml", ReadData("lotl.xml"));
    Serve("cz.xml", ReadData("cz.xml"));
    Serve("pivot.xml", ReadData("pivot.xml"));
    Serve("cz.pdf", ReadData("cz.pdf"));
  }

  static std::string Url(const std::string& name) { return std::string(kBase) + name; }
  // Replaces the earlier bytes for the name, which is how the tests swap a list between two
  // lookups.
  void Serve(const std::string& name, ByteArray bytes) { served[Url(name)] = std::move(bytes); }

  // Runs one lookup with the named fixture certificate. Without a validator it falls back to
  // noTrust, so a test that needs a trusted signer has to pass its own. A moment of 0 gives the
  // present status, any other value the status at that time.
  Lookup Find(const std::string& certName, TDateTime moment = 0, const std::vector<std::string>* custom = nullptr,
              bool useDefault = true, TElX509CertificateValidator* validator = nullptr) {
    TElX509Certificate cert;
    LoadCertificate(cert, certName);
    Lookup r;
    r.status = manager.LookupQualifiedStatus(&cert, useDefault, custom, nullptr, validator ? validator : &noTrust,
                                             moment, r.tsl, r.tsp, r.service, r.history);
    return r;
  }

  // Searches the manager's items again on each call and returns null when no load has created one
  // for the URL, so results should not be kept across a Reset.
  TElTSLManagerItem* Item(const std::string& name) {
    for (auto& item : manager.GetItems())
      if (item->GetURL() == Url(name)) return item.get();
    return nullptr;
  }

  bool Logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  TElTrustedListManager manager;
  TElX509CertificateValidator noTrust;
  std::map<std::string, ByteArray> served;
  std::vector<std::string> requested, errors;
};

// One certificate is looked up at three moments: now it is granted from the service itself, in
// 2021 it is accredited from a history entry, and in 2019 no status applied yet.
TEST_F(TSLManager, GrantedServiceAndHistoryByMoment) {
  Lookup now = Find("leaf");
  EXPECT_EQ(now.status, kGranted);
  ASSERT_NE(now.tsl, nullptr);
  EXPECT_EQ(now.tsl->GetSchemeInformation().SchemeTerritory, "CZ");
  EXPECT_EQ(now.tsp->TSPInformation.TSPName.GetItem(0)->GetValue(), "Ovik QTSP");
  EXPECT_EQ(now.service->ServiceInformation.ServiceTypeIdentifier, "http://uri.etsi.org/TrstSvc/Svctype/CA/QC");
  // A null history tells the caller that the status came from the current service information and
  // not from an older entry.
  EXPECT_EQ(now.history, nullptr);
  // No list was loaded by hand: the lookup alone brought in the list of lists and then the
  // national list, and checked both.
  EXPECT_EQ(Item("lotl.xml")->GetState(), tmsValid);
  EXPECT_EQ(Item("cz.xml")->GetState(), tmsValid);
  EXPECT_TRUE(Logged(Item("lotl.xml")->GetValidationLog(), "Signing certificate is EU LOTL certificate"));
  EXPECT_TRUE(Logged(Item("cz.xml")->GetValidationLog(), "Signing certificate found in the EU LOTL"));
  // The human-readable copy is never fetched.
  EXPECT_EQ(std::count(requested.begin(), requested.end(), Url("cz.pdf")), 0);

  Lookup older = Find("leaf", XMLDateTimeToDateTime("2021-01-01T00:00:00Z"));
  EXPECT_EQ(older.status, kAccredited);
  EXPECT_NE(older.history, nullptr);
  EXPECT_EQ(Find("leaf", XMLDateTimeToDateTime("2019-01-01T00:00:00Z")).status, "");

  // The manager keeps logs of its own besides those of each item, and both are filled by the same
  // work.
  EXPECT_TRUE(Logged(manager.GetRetrieveLog(), "Provided local TSL from " + Url("cz.xml")));
  EXPECT_TRUE(Logged(manager.GetRetrieveLog(), "TSL parsed successfully"));
  EXPECT_TRUE(Logged(manager.GetValidationLog(), "TSL signature validated successfully"));
}

// The first matching service is taken whatever its type: a certificate of
// the time-stamping service comes back with that service, and the caller
// must check the type before it reports a qualified certificate.
TEST_F(TSLManager, FirstMatchingServiceOfAnyType) {
  Lookup tsa = Find("tsa");
  EXPECT_EQ(tsa.status, kGranted);
  ASSERT_NE(tsa.service, nullptr);
  EXPECT_EQ(tsa.service->ServiceInformation.ServiceTypeIdentifier, "http://uri.etsi.org/TrstSvc/Svctype/TSA/QTST");
}

TEST_F(TSLManager, RejectedNationalLists) {
  // The names "flipped" and "plain" select lists built in the loop, while the other two are
  // fixture files served as they are.
  struct Case {
    const char* name;
    TSBTSLManagerItemState state;
    const char* line;
  } cases[] = {
      {"flipped", tmsInvalidSignature, "TSL contain an invalid signature"},
      {"cz_foreign.xml", tmsInvalidSigningCertificate, "Signing certificate not found in the EU LOTL"},
      {"cz_unsigned.xml", tmsInvalidSignature, "TSL does not contain a signature"},
      {"plain", tmsInvalidSignature, "TSL does not contain a XAdES signature"},
  };
  for (const Case& c : cases) {
    // Without the reset the items judged in the case before would still be there, and the new
    // bytes under the same URL would not get a first check of their own.
    manager.Reset();
    if (std::string(c.name) == "plain") {
      // Signed by the right key, without qualifying properties.
      UnsignedList source;
      TElX509Certificate signer;
      LoadCertificate(signer, "cz_signer", true);
      // Signing without a GenerateXAdES call first leaves a bare XML signature, which is refused
      // although the key is the right one.
      source.list.NewSignature()->Sign(&signer);
      Serve("cz.xml", source.doc.SaveToBytes());
    } else if (std::string(c.name) == "flipped") {
      ByteArray bytes = ReadData("cz.xml");
      std::string text(bytes.begin(), bytes.end());
      size_t at = text.find("Ovik QTSP");
      // Flipping the lowest bit turns the "v" of "Ovik" into "w". The document stays well-formed
      // XML and parses, so it is the signature check that has to catch the change.
      bytes[at + 1] ^= 0x01;
      Serve("cz.xml", bytes);
    } else {
      Serve("cz.xml", ReadData(c.name));
    }
    EXPECT_EQ(Find("leaf").status, "") << c.name;
    ASSERT_NE(Item("cz.xml"), nullptr);
    EXPECT_EQ(Item("cz.xml")->GetState(), c.state) << c.name;
    EXPECT_TRUE(Logged(Item("cz.xml")->GetValidationLog(), c.line)) << c.name;
  }
}

// The new list of lists is signed with a key that is not configured. It is accepted because the
// pivot, checked against the configured signer, introduces that key.
TEST_F(TSLManager, NewListOfListsKeyThroughPivot) {
  Serve("lotl.xml", ReadData("lotl_new.xml"));
  EXPECT_EQ(Find("leaf").status, kGranted);
  EXPECT_EQ(Item("lotl.xml")->GetState(), tmsValid);
  ASSERT_EQ(manager.GetPivotItems().size(), 1u);
  EXPECT_EQ(manager.GetPivotItems()[0]->GetState(), tmsValid);
  // Only the entries before the first one that is not a list are pivots.
  EXPECT_EQ(std::count(requested.begin(), requested.end(), Url("never.xml")), 0);

  // Without the pivot the new key is nobody's.
  manager.Reset();
  // From here on the hook writes nothing for the pivot, so the chain from the old key to the new
  // one is broken.
  served.erase(Url("pivot.xml"));
  EXPECT_EQ(Find("leaf").status, "");
  EXPECT_EQ(Item("lotl.xml")->GetState(), tmsInvalidSigningCertificate);
}

// A custom list that calls itself a list of lists, even one whose signer
// the chain validator trusts, vouches for no national list.
// A validator that trusts the one fixture certificate and checks no revocation.
void TrustOnly(TElX509CertificateValidator& validator, TElMemoryCertStorage& trusted, const std::string& name) {
  // With the system stores off, the fixture certificate added below is the only anchor, so results
  // do not depend on the machine.
  validator.SetUseSystemStorages(false);
  // All revocation checks are off because the tests run offline and have no CRL or OCSP answers to
  // give; a mandatory check could not be met.
  validator.SetCheckCRL(false);
  validator.SetCheckOCSP(false);
  validator.SetMandatoryCRLCheck(false);
  validator.SetMandatoryOCSPCheck(false);
  validator.SetMandatoryRevocationCheck(false);
  validator.SetForceRevocationCheckForRoot(false);
  TElX509Certificate cert;
  LoadCertificate(cert, name);
  trusted.Add(&cert, false);
  validator.AddTrustedCertificates(&trusted);
}

TEST_F(TSLManager, CustomListClaimingListOfListsAuthorisesNobody) {
  TElX509CertificateValidator trusting;
  TElMemoryCertStorage trusted;
  TrustOnly(trusting, trusted, "evil_signer");

  Serve("evil.xml", ReadData("evil.xml"));
  // The same foreign list is refused in RejectedNationalLists, where no custom list is loaded.
  // Here the custom list is the only thing that could change that.
  Serve("cz.xml", ReadData("cz_foreign.xml"));
  manager.LoadTSL(Url("evil.xml"), nullptr, &trusting, true, false, true);
  ASSERT_NE(Item("evil.xml"), nullptr);
  // The custom list has to be valid by itself, or the refusal of the national list below would
  // prove nothing about its authority.
  EXPECT_EQ(Item("evil.xml")->GetState(), tmsValid);

  // The lookup gets the trusting validator as well, so the refusal cannot be put down to a
  // validator without trust.
  EXPECT_EQ(Find("leaf", 0, nullptr, true, &trusting).status, "");
  ASSERT_NE(Item("cz.xml"), nullptr);
  EXPECT_EQ(Item("cz.xml")->GetState(), tmsInvalidSigningCertificate);
  EXPECT_TRUE(Logged(Item("cz.xml")->GetValidationLog(), "Signing certificate not found in the EU LOTL"));
}

// A custom list's signer is accepted only when the XAdES properties name
// the certificate that made the signature, however trusted that one is.
TEST_F(TSLManager, CustomListSignerMustBeTheNamedSigningCertificate) {
  TElX509CertificateValidator trusting;
  TElMemoryCertStorage trusted;
  TrustOnly(trusting, trusted, "evil_signer");
  struct Case {
    const char* named;
    TSBTSLManagerItemState state;
    const char* line;
  } cases[] = {
      {"evil_signer", tmsValid, "Signing certificate is valid"},
      {"cz_signer", tmsInvalidSigningCertificate, "Signing certificate is invalid"},
  };
  for (const Case& c : cases) {
    UnsignedList source;
    TElTrustServiceStatusList& list = source.list;
    TElX509Certificate named, signer;
    LoadCertificate(named, c.named);
    // The certificate that signs is loaded with true as the third argument, here and in the
    // "plain" case; one that is only named or looked up is loaded without it.
    LoadCertificate(signer, "evil_signer", true);
    TElTSLXMLSignature* sig = list.NewSignature();
    // The properties naming a certificate must be in place before Sign, because the signature
    // covers them. The signer is evil_signer in both cases, and only the named certificate
    // changes.
    sig->GenerateXAdES(XAdES_BES, &named);
    sig->Sign(&signer);
    manager.Reset();
    Serve("custom.xml", list.GetXMLDocument()->SaveToBytes());
    manager.LoadTSL(Url("custom.xml"), nullptr, &trusting, true, false, true);
    ASSERT_NE(Item("custom.xml"), nullptr);
    EXPECT_EQ(Item("custom.xml")->GetState(), c.state) << c.named;
    // The signature itself verifies in both cases, so the differing state comes from the signing
    // certificate check alone.
    EXPECT_TRUE(Logged(Item("custom.xml")->GetValidationLog(), "TSL signature validated successfully")) << c.named;
    EXPECT_TRUE(Logged(Item("custom.xml")->GetValidationLog(), c.line)) << c.named;
  }
}

TEST_F(TSLManager, OfflineWithoutCopies) {
  served.clear();
  EXPECT_EQ(Find("leaf").status, "");
  ASSERT_NE(Item("lotl.xml"), nullptr);
  EXPECT_EQ(Item("lotl.xml")->GetState(), tmsDownloadFailed);
  ASSERT_FALSE(errors.empty());
  // The first error is about the list of lists, where every lookup begins; without it no national
  // list can be found.
  EXPECT_EQ(errors[0], "Failed to retrieve TSL from: " + Url("lotl.xml") + " (TSL manager is in offline mode)");
  EXPECT_TRUE(Logged(manager.GetRetrieveLog(), "Failed to retrieve TSL, TSL manager is in offline mode"));
}

TEST_F(TSLManager, ExpiredListIsReplacedFromItsDistributionPoint) {
  Serve("cz.xml", ReadData("cz_expired.xml"));
  // The first lookup still succeeds, and the expired version is remembered in GetExpiredItems.
  // That memory is what makes the second lookup fail on the same bytes.
  EXPECT_EQ(Find("leaf").status, kGranted);
  // The same bytes again are a known expired version: refused.
  EXPECT_EQ(Find("leaf").status, "");
  ASSERT_EQ(manager.GetExpiredItems().size(), 1u);
  EXPECT_EQ(Item("cz.xml")->GetState(), tmsDownloadFailed);

  // A retried download is read but checked only when its URL is loaded again.
  Serve("cz.xml", ReadData("cz.xml"));
  EXPECT_EQ(Find("leaf").status, "");
  // This state means here that no check has passed yet, not that the signature is bad: the same
  // bytes become valid once LoadTSL runs below.
  EXPECT_EQ(Item("cz.xml")->GetState(), tmsInvalidSignature);
  manager.LoadTSL(Url("cz.xml"), nullptr, &noTrust, false, false, false);
  EXPECT_EQ(Item("cz.xml")->GetState(), tmsValid);
  EXPECT_EQ(Find("leaf").status, kGranted);
}

TEST(TSLManagerHelpers, RelatedTerritoriesAndMessages) {
  std::vector<std::string> none;
  // An empty territory adds the whole set of related ones, in this order.
  AddRelatedTerritories(none, "");
  EXPECT_EQ(none, (std::vector<std::string>{"BE", "BG", "EE", "ES", "IT", "UK"}));
  std::vector<std::string> gb;
  // The lower-case input is recognised, and the entry added for it is UK, not GB.
  AddRelatedTerritories(gb, "gb");
  EXPECT_EQ(gb, (std::vector<std::string>{"PT", "UK"}));
  std::vector<std::string> other;
  // A territory without relations adds nothing, not even itself.
  AddRelatedTerritories(other, "FR");
  EXPECT_TRUE(other.empty());
  // A TSL error carries a code, which goes into the text; any other exception gives only its
  // message, under a different wording.
  EXPECT_EQ(TSLFormatExceptionMessage("Failed to parse TSL", EElTSLError(5, "bad")),
            "Failed to parse TSL, error code: 5, message: bad");
  EXPECT_EQ(TSLFormatExceptionMessage("Failed to parse TSL", EConvertError("x")),
            "Failed to parse TSL, error message: x");
}

}  // namespace
}  // namespace ovik
