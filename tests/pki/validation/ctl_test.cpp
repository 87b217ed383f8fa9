// Trust lists and system stores: the strict list reader, the signed list
// and its signer, the manager with a test downloader (a listed root found
// for a chain, fetched files bound to the listed fingerprint), and the
// store folders behind the validator's system storages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "asn1/oid_tables.h"
#include "crypto/hash/sha1.h"
#include "pki/validation/ctl.h"
#include "pki/validation/system_folder_storage.h"
#include "platform/cert_store_folders.h"
#include "validation_test_support.h"

namespace {

using namespace ovik;
using namespace validation_test;
namespace fs = std::filesystem;

// No test of this program reads the machine's own stores or CA bundle.
class HermeticStores : public ::testing::Environment {
public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ovik_vstores_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    SetSystemStoreRoot(root.string());
    SetSystemRootBundle("");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};
HermeticStores* const gStores = static_cast<HermeticStores*>(::testing::AddGlobalTestEnvironment(new HermeticStores));

ByteArray Ctl(const std::string& Name) { return ReadData("ctl/" + Name); }
std::shared_ptr<TElX509Certificate> CtlCert(const std::string& Name) { return Cert("ctl/" + Name); }

ByteArray Sha1(const ByteArray& Data) {
  TMessageDigest160 d = HashSHA1Bytes(Data);
  return ByteArray(d.begin(), d.end());
}

// Serves bytes by URL and counts the requests.
class MapDownloader : public TElCTLDownloader {
public:
  int32_t Download(const std::string& URL, TElX509CertificateValidator*, int64_t MaxSize, ByteArray& Body) override {
    ++Requests[URL];
    auto it = Files.find(URL);
    if (it == Files.end()) return 404;
    if (int64_t(it->second.size()) >= MaxSize) return 0;
    Body = it->second;
    return 200;
  }
  std::map<std::string, ByteArray> Files;
  std::map<std::string, int> Requests;
};

TEST(CTLTest, ContentReadsOnlyTheExactShape) {
  TElCTL ctl;
  ASSERT_TRUE(ctl.ParseContent(Ctl("content.der")));
  EXPECT_EQ(ctl.GetSequenceNumber(), (ByteArray{0x01, 0x2C}));
  EXPECT_EQ(ctl.GetThisUpdate(), EncodeDateTime(2026, 1, 15, 12, 0, 0, 0));
  EXPECT_EQ(ctl.GetSubjectAlgorithm(), SB_ALGORITHM_DGST_SHA1);
  ASSERT_EQ(ctl.GetCount(), 2);
  TElCTLItem* item = ctl.GetItem(0);
  auto listed = CtlCert("listed");
  EXPECT_EQ(item->GetIdentifier(), Sha1(Ctl("listed.der")));
  EXPECT_EQ(item->GetKeyIdentifier(), listed->GetExtensions().SubjectKeyIdentifier.KeyIdentifier);
  EXPECT_EQ(item->GetSubjectNameMD5Hash().size(), 16u);
  EXPECT_EQ(item->GetAttributeCount(), 3);
  EXPECT_EQ(ctl.GetItem(1)->GetIdentifier(), ByteArray(20, 0));
  EXPECT_EQ(ctl.GetItem(2), nullptr);

  // Extensions (six elements), BER lengths, other usages, trailing bytes:
  // nothing is read and the list stays as it was.
  ByteArray base = Ctl("content.der");
  ByteArray usage = base;
  usage[16] = 0x0A;  // last arc of the usage identifier
  ByteArray trailing = base;
  trailing.push_back(0x00);
  ByteArray indefinite = base;
  indefinite[1] = 0x80;
  indefinite.erase(indefinite.begin() + 2);
  indefinite.insert(indefinite.end(), {0x00, 0x00});
  ByteArray longLength = base;  // 0x30 0x81 0x0C for the 12-byte usage
  longLength.insert(longLength.begin() + 4, 0x0C);
  longLength[4] = 0x81;
  longLength[2] = uint8_t(longLength[2] + 1);
  for (const ByteArray& bad : {Ctl("content6.der"), usage, trailing, indefinite, longLength, ByteArray{}}) {
    EXPECT_FALSE(ctl.ParseContent(bad));
    EXPECT_EQ(ctl.GetCount(), 2);
  }
}

class SignedCTLTest : public ::testing::Test {
protected:
  void SetUp() override {
    TElX509CertificateValidator::ClearCache();
    v.SetOfflineMode(true);
    v.SetCheckCRL(false);
    v.SetCheckOCSP(false);
    v.SetUseSystemStorages(false);
    anchors.Add(CtlCert("anchor").get(), false);
  }
  void Load(TElCTL& Ctl, const ByteArray& Data, TElCustomCertStorage* Anchors) {
    Ctl.LoadFromBuffer(Data.data(), 0, int32_t(Data.size()), &v, Anchors);
  }
  TElX509CertificateValidator v;
  TElMemoryCertStorage anchors;
};

TEST_F(SignedCTLTest, ParsedOnlyWhenTheSignerValidates) {
  TElCTL good;
  Load(good, Ctl("ctl.p7s"), &anchors);
  EXPECT_EQ(good.GetCount(), 2);
  // The anchors were lent for the signer check only.
  TSBCertificateValidity validity;
  TSBCertificateValidityReason reason;
  v.Validate(CtlCert("signer").get(), nullptr, true, 0, validity, reason);
  EXPECT_NE(validity, cvOk);

  TElX509CertificateValidator::ClearCache();
  TElCTL untrusted;
  Load(untrusted, Ctl("ctl.p7s"), nullptr);
  EXPECT_EQ(untrusted.GetCount(), 0);

  TElCTL expired;
  Load(expired, Ctl("ctl_expired.p7s"), &anchors);
  EXPECT_EQ(expired.GetCount(), 0);
  TElCTL allowed;
  allowed.SetAllowExpiredSigner(true);
  Load(allowed, Ctl("ctl_expired.p7s"), &anchors);
  EXPECT_EQ(allowed.GetCount(), 2);

  ByteArray tampered = Ctl("ctl.p7s");
  const ByteArray serial = {0x02, 0x02, 0x01, 0x2C};
  auto at = std::search(tampered.begin(), tampered.end(), serial.begin(), serial.end());
  ASSERT_NE(at, tampered.end());
  at[3] = 0x2D;
  for (const ByteArray& bad : {tampered, ByteArray{0x30, 0x00}}) {
    TElCTL ctl;
    try {
      Load(ctl, bad, &anchors);
      ADD_FAILURE() << "loaded";
    } catch (const ERozozuRazivuzeError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_CTL_ERROR_LOAD_FAILED);
      EXPECT_STREQ(e.what(), "Failed to load CTL");
    }
  }
}

class CTLManagerTest : public SignedCTLTest {
protected:
  void SetUp() override {
    SignedCTLTest::SetUp();
    GetCTLManager()->Clear();
    SetCTLDownloader(&downloader);
    v.SetOfflineMode(false);
    v.GetCTLLocations().push_back(kLocation);
    v.GetCTLTrustedCertificates().Add(CtlCert("anchor").get(), false);
    downloader.Files[kLocation + "authroot.stl"] = Ctl("ctl.p7s");
    listedUrl = kLocation + BinaryToHex(Sha1(Ctl("listed.der")), true) + ".crt";
  }
  void TearDown() override {
    SetCTLDownloader(nullptr);
    GetCTLManager()->Clear();
  }
  void ValidateLeaf() { v.Validate(CtlCert("leaf").get(), nullptr, false, Moment(), validity, reason); }

  const std::string kLocation = "http://ctl.ovik.test/roots/";
  MapDownloader downloader;
  std::string listedUrl;
  TSBCertificateValidity validity = cvStorageError;
  TSBCertificateValidityReason reason = 0;
};

TEST_F(CTLManagerTest, ListedRootCompletesTheChain) {
  downloader.Files[listedUrl] = Ctl("listed.der");
  ValidateLeaf();
  EXPECT_EQ(validity, cvOk) << reason;
  EXPECT_GE(v.GetAcquiredTrustedCertificates().IndexOf(CtlCert("listed").get()), 0);
  // Once per process and location; the file on first match only.
  TElX509CertificateValidator::ClearCache();
  ValidateLeaf();
  EXPECT_EQ(validity, cvOk);
  EXPECT_EQ(downloader.Requests[kLocation + "authroot.stl"], 1);
  EXPECT_EQ(downloader.Requests[listedUrl], 1);
  EXPECT_EQ(downloader.Requests.size(), 2u);
}

TEST_F(CTLManagerTest, FileWithAnotherFingerprintIsNotUsed) {
  downloader.Files[listedUrl] = Ctl("other.der");
  ValidateLeaf();
  EXPECT_NE(validity, cvOk);
  TElCTLManagerEntry* entry = GetCTLManager()->FindEntry(kLocation, false);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->GetCTL(), nullptr);
  ASSERT_EQ(entry->GetCTL()->GetCount(), 2);
  EXPECT_EQ(entry->GetCTL()->GetItem(0)->GetCertificate(), nullptr);
  EXPECT_EQ(v.GetAcquiredTrustedCertificates().GetCount(), 0);
}

TEST_F(CTLManagerTest, OfflineOrUnlistedLocationsDownloadNothing) {
  downloader.Files[listedUrl] = Ctl("listed.der");
  v.SetOfflineMode(true);
  ValidateLeaf();
  EXPECT_NE(validity, cvOk);
  v.SetOfflineMode(false);
  v.GetCTLLocations().clear();
  ValidateLeaf();
  EXPECT_NE(validity, cvOk);
  EXPECT_TRUE(downloader.Requests.empty());
}

class SystemStoresTest : public ::testing::Test {
protected:
  void SetUp() override {
    TElX509CertificateValidator::ClearCache();
    for (const char* s : {"Root", "CA", "Disallowed"}) fs::remove_all(gStores->root / s);
  }
  void TearDown() override {
    SetUseSharedSystemStorages(true);
    for (const char* s : {"Root", "CA", "Disallowed"}) fs::remove_all(gStores->root / s);
  }
  void Put(const std::string& Store, const std::string& File, const ByteArray& Data) {
    fs::create_directories(gStores->root / Store);
    std::ofstream(gStores->root / Store / File, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()),
                                                                       std::streamsize(Data.size()));
  }
  TSBCertificateValidity ValidateLeaf(TElX509CertificateValidator& V) {
    TElX509CertificateValidator::ClearCache();
    return ValidateUncached(V);
  }
  // Without the shared cache of verdicts, so that every call builds and
  // checks the chain itself: what several threads may do at once.
  static TSBCertificateValidity ValidateUncached(TElX509CertificateValidator& V) {
    V.SetCacheValidationResults(false);
    V.SetOfflineMode(true);
    V.SetCheckCRL(false);
    V.SetCheckOCSP(false);
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    V.Validate(CtlCert("leaf").get(), nullptr, false, Moment(), validity, reason);
    return validity;
  }
  // The template's stores, opened again from the folders as they are now,
  // whatever an earlier test of this process left in them; its trusted one.
  static TElSystemFolderCertStorage* ReopenTemplateTrusted() {
    TElX509CertificateValidator* tpl = GetCertificateValidatorTpl();
    tpl->InitializeSystemStorages();
    for (TElCustomCertStorage* s : {tpl->GetWinCAStorage(), tpl->GetWinBlockedStorage()})
      if (auto* folder = dynamic_cast<TElSystemFolderCertStorage*>(s)) folder->Open();
    auto* s = dynamic_cast<TElSystemFolderCertStorage*>(tpl->GetWinTrustedStorage());
    if (s) s->Open();
    return s;
  }
  void PutRoots() {
    ByteArray bundle = ReadData("ctl/anchor.pem");
    ByteArray pem = ReadData("ctl/listed.pem");
    bundle.insert(bundle.end(), pem.begin(), pem.end());
    Put("Root", "bundle.pem", bundle);
  }
};

TEST_F(SystemStoresTest, OwnStoresTrustRootAndBlockDisallowed) {
  SetUseSharedSystemStorages(false);
  ByteArray pem = ReadData("ctl/listed.pem");
  ByteArray bundle = ReadData("ctl/anchor.pem");
  bundle.insert(bundle.end(), pem.begin(), pem.end());
  Put("Root", "bundle.pem", bundle);
  Put("Root", "junk.crt", BytesOf("not a certificate"));
  // The same root again in a file of its own is held once.
  Put("Root", "listed.der", Ctl("listed.der"));
  TElX509CertificateValidator trusting;
  EXPECT_EQ(ValidateLeaf(trusting), cvOk);
  ASSERT_NE(trusting.GetWinTrustedStorage(), nullptr);
  EXPECT_EQ(trusting.GetWinTrustedStorage()->GetCount(), 2);
  // Each certificate held is the one its file gives, byte for byte.
  const int32_t listed = trusting.GetWinTrustedStorage()->IndexOf(CtlCert("listed").get());
  ASSERT_GE(listed, 0);
  const ByteArray held = ToByteArray(trusting.GetWinTrustedStorage()->GetCertificate(listed)->GetCertificateBytes());
  EXPECT_EQ(held, Ctl("listed.der"));
  EXPECT_THROW(trusting.GetWinTrustedStorage()->Add(CtlCert("leaf").get()), EElCertificateError);

  Put("Disallowed", "listed.der", Ctl("listed.der"));
  TElX509CertificateValidator blocking;
  EXPECT_NE(ValidateLeaf(blocking), cvOk);

  TElX509CertificateValidator off;
  off.SetUseSystemStorages(false);
  EXPECT_NE(ValidateLeaf(off), cvOk);
  EXPECT_EQ(off.GetWinTrustedStorage(), nullptr);
}

TEST_F(SystemStoresTest, SharedStoresAreCopiesOfTheTemplates) {
  TElX509CertificateValidator* tpl = GetCertificateValidatorTpl();
  TElX509CertificateValidator first;
  first.InitializeSystemStorages();
  ASSERT_NE(tpl->GetWinTrustedStorage(), nullptr);
  int32_t opened = tpl->GetWinTrustedStorage()->GetCount();
  EXPECT_EQ(first.GetWinTrustedStorage()->GetCount(), opened);
  // The template opened its stores once; later files are not seen.
  Put("Root", "listed.der", Ctl("listed.der"));
  TElX509CertificateValidator second;
  second.InitializeSystemStorages();
  EXPECT_EQ(second.GetWinTrustedStorage()->GetCount(), opened);
  EXPECT_LT(second.GetWinTrustedStorage()->IndexOf(CtlCert("listed").get()), 0);
  // A copy is the validator's own.
  second.GetWinTrustedStorage()->Add(CtlCert("listed").get(), false);
  EXPECT_EQ(tpl->GetWinTrustedStorage()->GetCount(), opened);
}

// Through the template's stores as through a validator's own: a root held
// twice trusts once, and a root in the disallowed store is refused there too.
TEST_F(SystemStoresTest, SharedStoresTrustRootAndBlockDisallowed) {
  const struct {
    const char* name;
    bool twice, disallowed;
    bool trusted;
  } rows[] = {{"root", false, false, true}, {"root twice", true, false, true},
              {"root also disallowed", false, true, false}, {"twice and disallowed", true, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* s : {"Root", "Disallowed"}) fs::remove_all(gStores->root / s);
    PutRoots();
    if (row.twice) Put("Root", "listed.der", Ctl("listed.der"));
    if (row.disallowed) Put("Disallowed", "listed.pem", ReadData("ctl/listed.pem"));
    ASSERT_NE(ReopenTemplateTrusted(), nullptr);
    TElX509CertificateValidator v;
    EXPECT_EQ(ValidateLeaf(v) == cvOk, row.trusted);
    EXPECT_EQ(v.GetWinTrustedStorage()->GetCount(), 2);
  }
  for (const char* s : {"Root", "Disallowed"}) fs::remove_all(gStores->root / s);
  ReopenTemplateTrusted();
}

// Validators made from one template validate on several threads at once,
// each through its own lists of the template's stores; what one removes from
// its list changes no other's verdict, and a validator keeps what it holds
// when the template's store is opened again without it.
TEST_F(SystemStoresTest, ValidatorsOfOneTemplateValidateOnThreadsAtOnce) {
  PutRoots();
  TElSystemFolderCertStorage* tpl = ReopenTemplateTrusted();
  ASSERT_NE(tpl, nullptr);
  ASSERT_EQ(tpl->GetCount(), 2);
  TElX509CertificateValidator held;
  held.InitializeSystemStorages();

  constexpr int kThreads = 6, kRounds = 8;
  std::atomic<int> trusted{0}, refused{0}, ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each validator takes its lists before the threads start together,
      // so that they meet in the validations themselves.
      TElX509CertificateValidator v;
      v.InitializeSystemStorages();
      // Every other thread takes the leaf's root out of its own list.
      const bool drop = t % 2 == 1;
      if (drop) {
        TElCustomCertStorage* own = v.GetWinTrustedStorage();
        for (int32_t i = own->GetCount() - 1; i >= 0; --i) own->Remove(i);
      }
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        const TSBCertificateValidity got = ValidateUncached(v);
        if (drop ? got != cvOk : got == cvOk) ++(drop ? refused : trusted);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(trusted.load(), kThreads / 2 * kRounds);
  EXPECT_EQ(refused.load(), kThreads / 2 * kRounds);
  EXPECT_EQ(tpl->GetCount(), 2);

  fs::remove_all(gStores->root / "Root");
  tpl->Open();
  EXPECT_EQ(tpl->GetCount(), 0);
  ASSERT_EQ(held.GetWinTrustedStorage()->GetCount(), 2);
  EXPECT_EQ(ToByteArray(held.GetWinTrustedStorage()->GetCertificate(held.GetWinTrustedStorage()->IndexOf(
                            CtlCert("listed").get()))->GetCertificateBytes()),
            Ctl("listed.der"));
  EXPECT_EQ(ValidateUncached(held), cvOk);
}

// A root signed under id-EdDSA-sig, which names no variant, is checked in
// its key's variant by every thread whose validator holds it, at once.
TEST_F(SystemStoresTest, RootWithoutSignatureVariantValidatesOnThreadsAtOnce) {
  Put("Root", "eddsa.pem", ReadData("ctl/eddsa_sig_root.pem"));
  TElSystemFolderCertStorage* tpl = ReopenTemplateTrusted();
  ASSERT_NE(tpl, nullptr);
  ASSERT_EQ(tpl->GetCount(), 1);
  ASSERT_EQ(tpl->GetCertificate(0)->GetSignatureAlgorithm(), SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE);
  constexpr int kThreads = 6, kRounds = 8;
  std::atomic<int> trusted{0}, ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      TElX509CertificateValidator v;
      v.InitializeSystemStorages();
      v.SetCacheValidationResults(false);
      v.SetOfflineMode(true);
      v.SetCheckCRL(false);
      v.SetCheckOCSP(false);
      auto leaf = Cert("ctl/eddsa_sig_leaf");
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        TSBCertificateValidity validity;
        TSBCertificateValidityReason reason;
        v.Validate(leaf.get(), nullptr, false, EncodeDateTime(2027, 6, 1, 0, 0, 0, 0), validity, reason);
        if (validity == cvOk) ++trusted;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(trusted.load(), kThreads * kRounds);
  fs::remove_all(gStores->root / "Root");
  tpl->Open();
}

// A certificate of the template's store that carries a private key, or that
// a store put there with an origin of its own, reaches a validator's list
// as a copy without the key and the origin; the template keeps both.
TEST_F(SystemStoresTest, SharedStoresHoldNoKeyOrOriginOfTheTemplates) {
  TElSystemFolderCertStorage* tpl = ReopenTemplateTrusted();
  ASSERT_NE(tpl, nullptr);
  auto keyed = Cert("../cms/signer");
  const ByteArray key = ReadData("../cms/signer.key");
  ASSERT_EQ(keyed->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
  ASSERT_TRUE(keyed->GetPrivateKeyExists());
  auto placed = CtlCert("listed");
  placed->SetOrigin(7);
  tpl->SetReadOnly(false);
  tpl->Add(keyed.get(), true);
  tpl->Add(placed.get(), true);
  tpl->Add(CtlCert("anchor").get(), true);
  tpl->SetReadOnly(true);
  ASSERT_EQ(tpl->GetCount(), 3);

  TElX509CertificateValidator v;
  v.InitializeSystemStorages();
  TElCustomCertStorage* own = v.GetWinTrustedStorage();
  ASSERT_EQ(own->GetCount(), 3);
  for (TElX509Certificate* c : {keyed.get(), placed.get()}) {
    SCOPED_TRACE(c == keyed.get() ? "keyed" : "with an origin");
    TElCertificateRef mine = own->GetCertificate(own->IndexOf(c));
    TElCertificateRef theirs = tpl->GetCertificate(tpl->IndexOf(c));
    ASSERT_TRUE(mine && theirs);
    EXPECT_NE(mine.get(), theirs.get());
    EXPECT_FALSE(mine->GetPrivateKeyExists());
    EXPECT_EQ(mine->GetOrigin(), 0u);
    EXPECT_EQ(theirs->GetOrigin(), c->GetOrigin());
    EXPECT_EQ(theirs->GetPrivateKeyExists(), c == keyed.get());
  }
  tpl->Open();
}

}  // namespace
