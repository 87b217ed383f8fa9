// CRL object factory, memory storage, cache and manager: copies and
// positions, the cache's one-CRL-per-scope rule and purge, the search for
// the CRLs whose scope covers a certificate, retriever registration, and
// CRLs held by readers while a writer replaces and purges them.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <thread>

#include "pki/x509/access_extensions.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_factory.h"
#include "pki/x509/crl_manager.h"
#include "pki/x509/crl_storage.h"
#include "x509_test_support.h"

namespace {

using namespace ovik;
using x509_test::ReadFile;

// Made by tests/data/pki/x509/crl_storage/make_fixtures.py.
ByteArray FixtureBytes(const std::string& name) { return ReadFile(x509_test::DataPath("crl_storage/" + name)); }

// A parse failure is reported with the fixture's name but does not stop the test, since EXPECT_EQ
// is not fatal. The caller owns the returned object.
std::unique_ptr<TElCertificateRevocationList> LoadCRL(const std::string& name) {
  auto crl = std::make_unique<TElCertificateRevocationList>();
  EXPECT_EQ(crl->LoadFromBuffer(FixtureBytes(name)), 0) << name;
  return crl;
}

std::unique_ptr<TElX509Certificate> LoadCert(const std::string& name) {
  auto cert = std::make_unique<TElX509Certificate>();
  ByteArray der = FixtureBytes(name);
  cert->LoadFromBuffer(der.data(), int32_t(der.size()));
  return cert;
}

// Fixture names of the CRLs in List, by their bytes.
std::vector<std::string> Names(const std::vector<TElCRLRef>& List) {
  // A fixture has to be listed here before a test can expect it by name; a CRL with other bytes,
  // or a null reference, comes out as "?".
  static const char* const all[] = {"full.crl",     "full_same_times.crl", "full_newer.crl", "full_current.crl",
                                    "full_no_next.crl", "attr_only.crl",   "ca_only.crl",    "user_only.crl",
                                    "dp_a.crl",     "dp_b.crl",            "dp_b_newer.crl", "other_ca.crl"};
  std::vector<std::string> out;
  for (const TElCRLRef& crl : List) {
    std::string found = "?";
    // Comparing whole encodings tells full.crl from full_same_times.crl, which IndexOf treats as
    // equal.
    for (const char* name : all)
      if (crl && crl->GetCRLBinary() == FixtureBytes(name)) found = name;
    out.push_back(found);
  }
  return out;
}

std::vector<std::string> Contents(TElCustomCRLStorage& Storage) {
  // The list follows storage positions, so comparing it with an expected list checks order as well
  // as content.
  std::vector<TElCRLRef> all;
  for (int32_t i = 0; i < Storage.GetCount(); ++i) all.push_back(Storage.GetCRL(i));
  return Names(all);
}

void AddAll(TElCustomCRLStorage& Storage, std::initializer_list<const char*> Fixtures) {
  // The loaded CRL dies at the end of this statement, so the storage has to keep something of its
  // own. The result of Add is dropped: a cache may end up with fewer CRLs than were passed.
  for (const char* name : Fixtures) Storage.Add(LoadCRL(name).get());
}

using Strings = std::vector<std::string>;

TEST(CRLObjectFactory, ModeSelectsTheClass) {
  TElCRLObjectFactory* factory = GetCRLObjectFactory();
  ASSERT_EQ(factory, GetCRLObjectFactory());
  EXPECT_EQ(factory->GetMode(), 0);
  // Mode changes go to a local factory, which leaves the shared one at mode 0 for other tests.
  TElCRLObjectFactory local;
  for (uint8_t mode : {0, 2}) {
    local.SetMode(mode);
    EXPECT_TRUE(dynamic_cast<TElCertificateRevocationList*>(local.CreateCRL().get())) << int(mode);
  }
  local.SetMode(1);
  EXPECT_TRUE(dynamic_cast<TElRawCRL*>(local.CreateCRL().get()));
  local.SetMode(3);
  // A plain try block rather than EXPECT_THROW, because the error's code and text are checked too;
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    local.CreateCRL();
    ADD_FAILURE() << "mode 3 made a CRL";
  } catch (const EElCRLError& e) {
    EXPECT_EQ(e.GetCode(), 8716);
    EXPECT_STREQ(e.what(), "Inconsistent CRL factory mode");
  }
}

TEST(MemoryCRLStorage, StoresIndependentCopiesInOrder) {
  TElMemoryCRLStorage storage;
  // For null this storage returns 0, which is also the position of a first CRL, so the count below
  // is what shows that nothing was stored. The cache answers -1 instead.
  EXPECT_EQ(storage.Add(nullptr), 0);
  EXPECT_EQ(storage.GetCount(), 0);

  auto mine = LoadCRL("full.crl");
  EXPECT_EQ(storage.Add(mine.get()), 0);
  auto raw = std::make_unique<TElRawCRL>();
  ASSERT_EQ(raw->LoadFromBuffer(FixtureBytes("dp_a.crl")), 0);
  EXPECT_EQ(storage.Add(raw.get()), 1);
  // The copy keeps the class of its source: a raw CRL stays raw and is not turned into a parsed
  // one.
  EXPECT_TRUE(dynamic_cast<const TElRawCRL*>(storage.GetCRL(1).get()));

  // The caller's object changed and then freed: the stored copy stays whole.
  mine->Clear();
  mine.reset();
  raw.reset();
  auto stored = std::dynamic_pointer_cast<const TElCertificateRevocationList>(storage.GetCRL(0));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetCount(), 3);
  // Reading the reason code of the last entry shows that the copy reaches down to the extensions
  // of the entries, not just to their number.
  EXPECT_EQ(stored->GetItem(2)->GetExtensions().GetReasonCode().Reason, rfKeyCompromise);
  EXPECT_EQ(Contents(storage), (Strings{"full.crl", "dp_a.crl"}));

  // With two CRLs stored the valid positions are 0 and 1; positions on either side throw rather
  // than being clamped.
  EXPECT_THROW(storage.GetCRL(2), EListError);
  EXPECT_THROW(storage.GetCRL(-1), EListError);
  EXPECT_THROW(storage.Remove(2), EListError);
  // Removal closes the gap, so dp_a moves from position 1 to 0.
  storage.Remove(0);
  EXPECT_EQ(Contents(storage), (Strings{"dp_a.crl"}));
  storage.Clear();
  EXPECT_EQ(storage.GetCount(), 0);
}

TEST(MemoryCRLStorage, IndexOfComparesIssuerScopeAndTimes) {
  TElMemoryCRLStorage storage;
  // The order here fixes the expected positions below: other_ca 0, dp_a 1, full 2.
  AddAll(storage, {"other_ca.crl", "dp_a.crl", "full.crl"});
  struct Case {
    const char* CRL;
    int32_t Index;
  } cases[] = {
      {"full.crl", 2},
      {"full_same_times.crl", 2},  // other bytes, same issuer, scope and times
      {"full_newer.crl", -1},      // another thisUpdate
      {"dp_b.crl", -1},            // another scope
      {"dp_a.crl", 1},
  };
  // Each lookup passes a newly loaded object, so a hit has to come from the CRL's contents and not
  // from its address.
  for (const Case& c : cases) EXPECT_EQ(storage.IndexOf(LoadCRL(c.CRL).get()), c.Index) << c.CRL;
  EXPECT_EQ(storage.IndexOf(nullptr), -1);

  // Positions after a removal come from the rebuilt issuer index.
  storage.Remove(0);
  EXPECT_EQ(storage.IndexOf(LoadCRL("full.crl").get()), 1);
  EXPECT_EQ(storage.IndexOf(LoadCRL("other_ca.crl").get()), -1);
}

TEST(MemoryCRLStorage, RemoveDuplicatesKeepsTheFirstOfEachGroup) {
  TElMemoryCRLStorage storage;
  AddAll(storage, {"full.crl", "full_same_times.crl", "full.crl", "dp_a.crl", "full.crl", "full_same_times.crl"});
  // Here a duplicate means more than a match by IndexOf: full_same_times.crl survives beside
  // full.crl. Of positions 0 to 5, the repeats at 2, 4 and 5 go, and dp_a moves from 3 to 2.
  storage.RemoveDuplicates();
  EXPECT_EQ(Contents(storage), (Strings{"full.crl", "full_same_times.crl", "dp_a.crl"}));
  EXPECT_EQ(storage.IndexOf(LoadCRL("dp_a.crl").get()), 2);
}

TEST(MemoryCRLStorage, ExportToSharesTheStoredCRLs) {
  TElMemoryCRLStorage source, target;
  AddAll(source, {"full.crl", "dp_a.crl"});
  AddAll(target, {"other_ca.crl"});
  // Export appends after what the target already holds, so the CRL at source position 0 lands at
  // target position 1.
  source.ExportTo(&target);
  source.ExportTo(nullptr);
  EXPECT_EQ(Contents(target), (Strings{"other_ca.crl", "full.crl", "dp_a.crl"}));
  // A stored CRL never changes: the target shares it, and keeps it when the
  // source lets go.
  EXPECT_EQ(target.GetCRL(1).get(), source.GetCRL(0).get());
  {
    TElMemoryCRLStorage gone;
    AddAll(gone, {"dp_a.crl"});
    // A memory storage accepts repeats, so dp_a now stands at both 2 and 3. The second one must
    // survive the destruction of its source at the end of this block.
    gone.ExportTo(&target);
  }
  EXPECT_EQ(Contents(target), (Strings{"other_ca.crl", "full.crl", "dp_a.crl", "dp_a.crl"}));
  // A CRL the caller still holds is copied: the caller may change it.
  std::unique_ptr<TElAbstractCRL> own = LoadCRL("full.crl");
  target.Add(own.get());
  EXPECT_NE(target.GetCRL(4).get(), own.get());

  // A cache target applies its own rule: one CRL of the scope, the freshest.
  TElCRLCacheStorage cache;
  AddAll(source, {"full_newer.crl"});
  // The source holds full, dp_a and full_newer in that order. In the cache full takes position 0,
  // dp_a takes 1, and full_newer then replaces full at 0.
  source.ExportTo(&cache);
  EXPECT_EQ(Contents(cache), (Strings{"full_newer.crl", "dp_a.crl"}));
}

TEST(CRLCacheStorage, KeepsTheLatestCRLOfEachScope) {
  TElCRLCacheStorage cache;
  struct Step {
    const char* CRL;
    int32_t Index;
    Strings After;
  } steps[] = {
      {"full.crl", 0, {"full.crl"}},
      {"full_same_times.crl", 0, {"full.crl"}},  // equal nextUpdate: the stored one stays
      {"dp_a.crl", 1, {"full.crl", "dp_a.crl"}},
      {"dp_b.crl", 2, {"full.crl", "dp_a.crl", "dp_b.crl"}},  // another point, another scope
      {"full_newer.crl", 0, {"full_newer.crl", "dp_a.crl", "dp_b.crl"}},
      {"full.crl", 0, {"full_newer.crl", "dp_a.crl", "dp_b.crl"}},  // earlier nextUpdate
      {"full_no_next.crl", 0, {"full_newer.crl", "dp_a.crl", "dp_b.crl"}},
      {"dp_b_newer.crl", 2, {"full_newer.crl", "dp_a.crl", "dp_b_newer.crl"}},
      {"other_ca.crl", 3, {"full_newer.crl", "dp_a.crl", "dp_b_newer.crl", "other_ca.crl"}},
  };
  // The steps build on one another, so their order matters: full.crl is accepted in the first step
  // and turned away once full_newer.crl is in.
  for (const Step& s : steps) {
    // Add returns the position of the CRL kept for that scope, whether the new one was appended,
    // replaced it or was dropped. Adding full.crl after full_newer.crl still gives 0.
    EXPECT_EQ(cache.Add(LoadCRL(s.CRL).get()), s.Index) << s.CRL;
    EXPECT_EQ(Contents(cache), s.After) << s.CRL;
  }
  EXPECT_EQ(cache.Add(nullptr), -1);
  cache.SetEnabled(false);
  // ca_only.crl has a scope the cache does not hold yet, so an enabled cache would have grown to
  // five.
  EXPECT_EQ(cache.Add(LoadCRL("ca_only.crl").get()), -1);
  EXPECT_EQ(cache.GetCount(), 4);
}

TEST(CRLCacheStorage, PurgeRemovesExpiredCRLsAndThoseWithoutNextUpdate) {
  TElCRLManager manager;
  // This is a reference to the manager's own cache, the one that PurgeExpiredCRLs works on.
  TElCRLCacheStorage& cache = manager.GetCache();
  AddAll(cache, {"full_no_next.crl", "attr_only.crl", "dp_a.crl", "other_ca.crl"});
  manager.PurgeExpiredCRLs();
  EXPECT_EQ(Contents(cache), (Strings{"attr_only.crl", "dp_a.crl", "other_ca.crl"}));
  // The earlier purge emptied the slot of the full scope, so full_newer is appended at 3 and dp_b
  // at 4. The next purge drops full_newer and dp_b moves to 3.
  AddAll(cache, {"full_newer.crl", "dp_b.crl"});
  manager.PurgeExpiredCRLs();
  EXPECT_EQ(Contents(cache), (Strings{"attr_only.crl", "dp_a.crl", "other_ca.crl", "dp_b.crl"}));
  // The index follows the compacted list.
  EXPECT_EQ(cache.IndexOf(LoadCRL("dp_b.crl").get()), 3);
  // The newer CRL must replace dp_b in place. A position remembered from before the purge would be
  // 4, past the end of the list.
  EXPECT_EQ(cache.Add(LoadCRL("dp_b_newer.crl").get()), 3);
}

TEST(CRLStorageSearch, ScopeOfTheCRLMustIncludeTheCertificate) {
  TElMemoryCRLStorage storage;
  // Matches are returned in storage order, so this list also sets the order inside each expected
  // result. attr_only and other_ca match none of the cases.
  AddAll(storage, {"full.crl", "attr_only.crl", "ca_only.crl", "user_only.crl", "dp_a.crl", "dp_b.crl",
                   "other_ca.crl", "full_newer.crl"});
  auto leaf = LoadCert("leaf.der"), subca = LoadCert("subca.der"), plain = LoadCert("leaf_nodp.der");
  auto otherCA = LoadCert("other_ca.der");
  // Fatal on purpose: the next line takes the point at position 0. The points are borrowed from
  // the certificates, which have to outlive the cases.
  ASSERT_EQ(leaf->GetExtensions().CRLDistributionPoints.GetCount(), 1);
  const TElDistributionPoint* leafPoint = leaf->GetExtensions().CRLDistributionPoints.GetDistributionPoint(0);
  const TElDistributionPoint* subPoint = subca->GetExtensions().CRLDistributionPoints.GetDistributionPoint(0);

  TElDistributionPoint pointB;
  // Add returns the position of the new name, and GetName turns that into a pointer to fill in;
  // the point keeps the name.
  TElGeneralName* uri = pointB.DistributionPoint->GetName(pointB.DistributionPoint->Add());
  uri->NameType = gnUniformResourceIdentifier;
  uri->UniformResourceIdentifier = "http://crl.ovik.dev/b.crl";

  TElDistributionPoint byOtherCA;  // names only its CRL issuer
  TElGeneralName* dn = byOtherCA.CRLIssuer->GetName(byOtherCA.CRLIssuer->Add());
  dn->NameType = gnDirectoryName;
  dn->DirectoryName->Assign(&otherCA->GetSubjectRDN());

  // The only CRL issuer name is a mail address, which gives no directory name to look up. The
  // search must then find nothing rather than fall back to the certificate's own issuer.
  TElDistributionPoint issuerWithoutDN;
  TElGeneralName* mail = issuerWithoutDN.CRLIssuer->GetName(issuerWithoutDN.CRLIssuer->Add());
  mail->NameType = gnRFC822Name;
  mail->RFC822Name = "crl@ovik.dev";

  struct Case {
    const char* What;
    const TElX509Certificate* Cert;
    // A null point makes the search use the certificate's own distribution points. If it has none,
    // as in leaf_nodp.der, CRLs limited to a point do not match.
    const TElDistributionPoint* Point;
    Strings Found;
  } cases[] = {
      {"end entity at its point", leaf.get(), leafPoint,
       {"full.crl", "user_only.crl", "dp_a.crl", "full_newer.crl"}},
      {"end entity, its own points", leaf.get(), nullptr,
       {"full.crl", "user_only.crl", "dp_a.crl", "full_newer.crl"}},
      {"end entity at another point", leaf.get(), &pointB,
       {"full.crl", "user_only.crl", "dp_b.crl", "full_newer.crl"}},
      {"CA at its point", subca.get(), subPoint, {"full.crl", "ca_only.crl", "dp_a.crl", "full_newer.crl"}},
      {"no distribution points", plain.get(), nullptr, {"full.crl", "user_only.crl", "full_newer.crl"}},
      // A CRL issuer other than the certificate's speaks for it only in an
      // indirect CRL: its own CRL lists its own certificates.
      {"named CRL issuer, not an indirect CRL", leaf.get(), &byOtherCA, {}},
      {"CRL issuer without a directory name", leaf.get(), &issuerWithoutDN, {}},
  };
  for (const Case& c : cases) {
    // A new vector for each case, because the search appends to what it is given.
    std::vector<TElCRLRef> found;
    storage.FindMatchingCRLs(c.Cert, c.Point, found);
    EXPECT_EQ(Names(found), c.Found) << c.What;
  }

  std::vector<TElCRLRef> found{storage.GetCRL(0)};
  storage.FindMatchingCRLs(nullptr, leafPoint, found);
  EXPECT_EQ(found.size(), 1u);  // appended to, never cleared
  // The same certificate and point found four CRLs in the first case, so the unchanged size is due
  // to the disabled storage.
  storage.SetEnabled(false);
  storage.FindMatchingCRLs(leaf.get(), leafPoint, found);
  EXPECT_EQ(found.size(), 1u);
}

TEST(CRLStorageSearch, LooksOnlyAtTheCRLsOfTheIssuer) {
  // Many CRLs of another issuer beside one of the certificate's: a search
  // that compared every stored CRL would take seconds here.
  TElMemoryCRLStorage storage;
  auto other = LoadCRL("other_ca.crl");
  // A memory storage does not merge equal CRLs, so this gives 10000 entries under one issuer, and
  // full.crl lands at position 10000.
  for (int i = 0; i < 10000; ++i) storage.Add(other.get());
  AddAll(storage, {"full.crl"});
  auto leaf = LoadCert("leaf.der");
  // std::clock counts processor time, which makes the limit less dependent on other load than
  // elapsed time would be.
  const std::clock_t start = std::clock();
  size_t found = 0;
  for (int i = 0; i < 2000; ++i) {
    std::vector<TElCRLRef> list;
    storage.FindMatchingCRLs(leaf.get(), nullptr, list);
    found += list.size();
  }
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  // One match in each of 2000 searches. Comparing every stored CRL would take about 20 million
  // comparisons.
  EXPECT_EQ(found, 2000u);
  EXPECT_LT(seconds, 0.5);
  EXPECT_EQ(storage.IndexOf(LoadCRL("full.crl").get()), 10000);
}

// The newest CRL that covers the certificate decides, as a validator does.
bool NewestCRLListsCertificate(TElCustomCRLStorage& Storage, const TElX509Certificate& Cert) {
  std::vector<TElCRLRef> found;
  Storage.FindMatchingCRLs(&Cert, nullptr, found);
  // Needed before the search for the maximum, which would return end() for an empty list, and that
  // must not be dereferenced. False therefore means either "not listed" or "no CRL found".
  if (found.empty()) return false;
  auto newest = std::max_element(found.begin(), found.end(), [](const TElCRLRef& a, const TElCRLRef& b) {
    return a->GetThisUpdate() < b->GetThisUpdate();
  });
  auto crl = std::dynamic_pointer_cast<const TElCertificateRevocationList>(*newest);
  return crl && crl->IndexOf(Cert) >= 0;
}

TEST(CRLStorageSearch, RevokedLeafStaysRevokedBesideANewerAttributeCertificateCRL) {
  auto leaf = LoadCert("leaf.der"), subca = LoadCert("subca.der");
  TElCRLManager manager;
  TElCRLCacheStorage& cache = manager.GetCache();
  // The scoped CRLs are newer than the full one and list nothing.
  AddAll(cache, {"full.crl", "attr_only.crl"});
  // If attr_only.crl were wrongly matched it would be the newest, and as it lists nothing the
  // revoked leaf would look good.
  EXPECT_TRUE(NewestCRLListsCertificate(cache, *leaf));
  AddAll(cache, {"ca_only.crl"});
  EXPECT_TRUE(NewestCRLListsCertificate(cache, *leaf));
  // A separate storage for the opposite case: a CA certificate, where user_only.crl is the newer
  // CRL that must be passed over.
  TElMemoryCRLStorage storage;
  AddAll(storage, {"full.crl", "user_only.crl", "attr_only.crl"});
  EXPECT_TRUE(NewestCRLListsCertificate(storage, *subca));
}

// A fake retriever source: counts the questions, answers as configured.
class FakeFactory : public TElCustomCRLRetrieverFactory {
public:
  FakeFactory(std::string Prefix, int Tag) : FPrefix(std::move(Prefix)), FTag(Tag) {}
  bool Supports(TSBGeneralName NameType, const std::string& Location) override {
    ++Asked;
    // rfind with position 0 tests for a prefix without searching further. An empty prefix accepts
    // every location, but the name type must still be a URI.
    return NameType == gnUniformResourceIdentifier && Location.rfind(FPrefix, 0) == 0;
  }
  // Defined after FakeRetriever, because creating one needs the complete class.
  std::unique_ptr<TElCustomCRLRetriever> GetRetrieverInstance(TElX509CertificateValidator*) override;
  int Asked = 0;

private:
  std::string FPrefix;
  int FTag;
};

class FakeRetriever : public TElCustomCRLRetriever {
public:
  explicit FakeRetriever(int Tag) : Tag(Tag) {}
  bool Supports(TSBGeneralName, const std::string&) override { return true; }
  std::unique_ptr<TElAbstractCRL> GetCRL(const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                                         const std::string&) override {
    // The same CRL whatever is asked, so the test can pass null certificates.
    return LoadCRL("full.crl");
  }
  int Tag;
};

std::unique_ptr<TElCustomCRLRetriever> FakeFactory::GetRetrieverInstance(TElX509CertificateValidator*) {
  return std::make_unique<FakeRetriever>(FTag);
}

TEST(CRLManager, FirstRegisteredFactoryThatSupportsTheLocationWins) {
  ASSERT_EQ(GetCRLManager(), GetCRLManager());
  // Asking again after a release must give a working manager with an enabled cache. No pointer
  // from before the release is kept.
  ReleaseCRLManager();
  EXPECT_TRUE(GetCRLManager()->GetCache().GetEnabled());

  TElCRLManager manager;
  // The factories are local variables, so the manager may only borrow the pointers registered with
  // it and must not delete them.
  FakeFactory ldap("ldap://", 1), http("http://", 2), any("", 3);
  EXPECT_EQ(manager.FindCRLRetriever(gnUniformResourceIdentifier, "http://x", nullptr), nullptr);
  manager.RegisterCRLRetrieverFactory(&ldap);
  manager.RegisterCRLRetrieverFactory(&ldap);
  manager.RegisterCRLRetrieverFactory(&http);
  manager.RegisterCRLRetrieverFactory(&any);
  manager.RegisterCRLRetrieverFactory(nullptr);

  // Traced: ldap is asked and declines, http accepts with tag 2, and the search stops before any,
  // which would also have accepted.
  auto r = manager.FindCRLRetriever(gnUniformResourceIdentifier, "http://crl.ovik.dev/a.crl", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<FakeRetriever*>(r.get())->Tag, 2);
  EXPECT_EQ(ldap.Asked, 1);  // registered twice, asked once
  EXPECT_EQ(any.Asked, 0);
  EXPECT_TRUE(r->GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, "http://crl.ovik.dev/a.crl"));
  // All three factories refuse a DNS name, so this search runs through the whole list and would
  // also meet a null entry if one had been registered.
  EXPECT_EQ(manager.FindCRLRetriever(gnDNSName, "http://x", nullptr), nullptr);
}

// Reads every entry of a held CRL, as a revocation check does.
size_t ReadEntries(const TElCRLRef& CRL) {
  auto crl = std::dynamic_pointer_cast<const TElCertificateRevocationList>(CRL);
  // A null reference or a raw CRL has no parsed entries to read and counts as 0.
  if (!crl) return 0;
  size_t octets = crl->GetIssuer().GetCount();
  for (int32_t i = 0; i < crl->GetCount(); ++i) {
    TElRevocationItem* item = crl->GetItem(i);
    octets += item->GetSerialNumber().size() + (item->GetRevocationDate() > 0);
    octets += item->GetExtensions().GetPresent() + item->GetExtensions().GetReasonCode().Reason;
  }
  return octets;
}

TEST(CRLStorageSharing, HeldCRLsOutliveRemovalAndPurge) {
  TElCRLManager manager;
  TElCRLCacheStorage& cache = manager.GetCache();
  auto leaf = LoadCert("leaf.der");
  AddAll(cache, {"full.crl", "dp_b.crl"});
  std::vector<TElCRLRef> held;
  cache.FindMatchingCRLs(leaf.get(), nullptr, held);
  // The search does not return dp_b, since the leaf names another point, so it is taken by
  // position.
  held.push_back(cache.GetCRL(1));
  ASSERT_EQ(Names(held), (Strings{"full.crl", "dp_b.crl"}));
  const size_t before = ReadEntries(held[0]);

  cache.Add(LoadCRL("dp_b_newer.crl").get());  // replaces the held dp_b
  manager.PurgeExpiredCRLs();                  // frees the cache's full.crl
  cache.Clear();
  EXPECT_EQ(cache.GetCount(), 0);
  // The cache has let go of everything by now; the references in held are what keep these CRLs
  // alive.
  EXPECT_EQ(ReadEntries(held[0]), before);
  EXPECT_EQ(Names(held), (Strings{"full.crl", "dp_b.crl"}));
}

// Readers search, index and read entries of CRLs while a writer adds,
// replaces and purges them; each reader counts the CRLs that were purged
// while it still read them.
TEST(CRLStorageSharing, ReadersAndAPurgingWriter) {
  TElCRLManager manager;
  TElCRLCacheStorage& cache = manager.GetCache();
  auto leaf = LoadCert("leaf.der");
  // Everything is loaded before the threads start, so the writer's loop spends no time on files.
  // The three expired CRLs share one scope and compete for one slot, which each purge empties
  // again.
  std::vector<std::unique_ptr<TElCertificateRevocationList>> expired, current;
  for (const char* name : {"full.crl", "full_newer.crl", "full_no_next.crl"}) expired.push_back(LoadCRL(name));
  for (const char* name : {"dp_b.crl", "dp_b_newer.crl", "user_only.crl"}) current.push_back(LoadCRL(name));

  std::atomic<bool> done{false};
  std::atomic<int> heldAcrossPurge{0}, readErrors{0};
  auto reader = [&]() {
    // Relaxed order is enough because the flag only ends the loop and publishes no other data.
    while (!done.load(std::memory_order_relaxed)) {
      std::vector<TElCRLRef> held;
      cache.FindMatchingCRLs(leaf.get(), nullptr, held);
      int32_t n = cache.GetCount();
      try {
        // The count and the read are two separate calls, so the writer can shrink the cache
        // between them and make n - 1 invalid. That is an expected outcome here, not an error.
        if (n > 0) held.push_back(cache.GetCRL(n - 1));
      } catch (const EListError&) {
        // Purged between the count and the read.
      }
      // Read with no lock taken in between, as another reader may be
      // reading the same CRLs.
      std::vector<size_t> read;
      for (const TElCRLRef& crl : held) read.push_back(ReadEntries(crl));
      for (size_t i = 0; i < held.size(); ++i) {
        // IndexOf goes by issuer, scope and times, so an equal CRL added again after a purge
        // counts as still present, and the held one is then skipped.
        if (cache.IndexOf(held[i].get()) >= 0) continue;
        // No longer in the cache: the reader's copy must still read the same.
        if (ReadEntries(held[i]) == read[i])
          ++heldAcrossPurge;
        else
          ++readErrors;
      }
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
  // At least 1000 rounds, then more until 20 CRLs were seen held across a removal, with 20000 as
  // the limit. With 5 seen after round 999, for example, the loop goes on.
  for (int round = 0; round < 1000 || (round < 20000 && heldAcrossPurge.load() < 20); ++round) {
    for (const auto& crl : expired) cache.Add(crl.get());
    cache.Add(current[size_t(round) % current.size()].get());
    manager.PurgeExpiredCRLs();
    // Once dp_b_newer.crl is in, dp_b.crl can no longer enter. Clearing in rounds 49, 99 and so on
    // lets that replacement happen again.
    if (round % 50 == 49) cache.Clear();
  }
  // Must come before the joins, or the readers would loop forever. The joins in turn come before
  // the locals that the lambda captured by reference are destroyed.
  done = true;
  for (std::thread& t : readers) t.join();
  // Shows that readers really did overlap with removals; without that, zero read errors would
  // prove nothing.
  EXPECT_GT(heldAcrossPurge.load(), 0);
  EXPECT_EQ(readErrors.load(), 0);
}

}  // namespace
