// The Windows certificate storage over the stand-in's stores: opening by
// kind, lazy certificates, adding with key containers, removing, listing
// and selecting; every store lives in a temporary folder of the process.
#include <gtest/gtest.h>

#include <algorithm>

#include "pki/x509/system_store.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include "crypto/hash/sha1.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/pfx_import.h"
#include "keystores/windows/win_cert_storage.h"
#include "keystores/windows/win_system_storages.h"
#include "net/socket/loopback_peers.h"
#include "pki/io/cert_formats.h"
#include "pki/io/cert_storage_io.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_context.h"
#include "rtl/text.h"
#include "support/run_tool.h"
#include "win_test_support.h"

namespace {

using namespace ovik;
namespace fs = std::filesystem;
namespace sa = ovik::sysapi;

// Fills certificate stores through raw CryptoAPI calls or TElWinCertStorage, then checks both what
// the storage reports and what lies on disk under the folder returned by FreshRoots. Certificates
// are compared by the upper-case SHA-1 hex of their DER, which is also how store files are named.
// Key tests read the stored key-provider properties and open the named container again, so the
// property and the container are checked together. Later tests reach the same stores through
// registered factories, the validator and an LDAP server. Factories, the selector and the library
// switch outlive a single object, so tests or TearDown set them back.
std::string HexSha1(ByteSpan Der) {
  const TMessageDigest160 d = HashSHA1(Der.data(), uint32_t(Der.size()));
  return BinaryToHex(ByteSpan(d.data(), d.size()), true);
}

// The .cer files of a store folder.
size_t CertFiles(const std::string& Folder) {
  // A folder that does not exist counts as 0, so a store that was never created and one that was
  // emptied look alike. Other files in the folder are not counted.
  size_t n = 0;
  if (fs::exists(Folder))
    for (const auto& e : fs::directory_iterator(Folder)) n += e.path().extension() == ".cer";
  return n;
}

std::unique_ptr<TElX509Certificate> CertOf(const ByteArray& Der) {
  auto c = std::make_unique<TElX509Certificate>();
  c->LoadFromBuffer(Der);
  return c;
}

// The certificates of a PFX fixture, keys included.
std::unique_ptr<TElMemoryCertStorage> Pfx(const char* Name) {
  auto s = std::make_unique<TElMemoryCertStorage>();
  const ByteArray b = wintest::Fixture(Name);
  EXPECT_EQ(LoadFromBufferPFX(*s, b.data(), int32_t(b.size()), "pfx pass"), 0);
  return s;
}

// Gives the first certificate that has a private key, or an empty reference if none has; callers
// assert on it before use.
TElCertificateRef WithKey(TElCustomCertStorage& S) {
  for (int32_t i = 0; i < S.GetCount(); ++i)
    if (S.GetCertificate(i)->GetPrivateKeyExists()) return S.GetCertificate(i);
  return nullptr;
}

// Holds copies of the strings, so it stays valid after the property buffer it was read from is
// gone.
struct TProvInfo {
  std::string Container, Provider;
  uint32_t Type = 0, Flags = 0, KeySpec = 0;
};

// Asks for the size first and then for the data. A certificate without the property ends at the
// first call with false and leaves Info as it was.
bool ProvInfoOf(sa::PCCERT_CONTEXT C, TProvInfo& Info) {
  sa::DWORD size = 0;
  if (!sa::CertGetCertificateContextProperty(C, sa::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
  ByteArray buf(size);
  if (!sa::CertGetCertificateContextProperty(C, sa::CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size)) return false;
  // The property is a structure whose string pointers lead into the same buffer, so the names have
  // to be converted and copied before buf goes out of scope. A null pointer becomes an empty
  // string.
  const auto* k = reinterpret_cast<const sa::CRYPT_KEY_PROV_INFO*>(buf.data());
  Info.Container = k->pwszContainerName ? Utf16ToUtf8(k->pwszContainerName) : "";
  Info.Provider = k->pwszProvName ? Utf16ToUtf8(k->pwszProvName) : "";
  Info.Type = k->dwProvType;
  Info.Flags = k->dwFlags;
  Info.KeySpec = k->dwKeySpec;
  return true;
}

// The key-provider information of the store's certificate with that SHA-1.
bool StoredProvInfo(TElWinCertStorage& S, const std::string& Sha1, TProvInfo& Info) {
  // A slot whose certificate cannot be parsed gives an empty reference, hence the test of c before
  // its bytes are hashed. The context belongs to c, which is held for the whole call.
  for (int32_t i = 0; i < S.GetCount(); ++i) {
    TElCertificateRef c = S.GetCertificate(i);
    if (c && HexSha1(c->GetCertificateBytes()) == Sha1) return ProvInfoOf(c->GetCertificateContext(), Info);
  }
  return false;
}

// Only exceptions of type E are caught, so any other type leaves the helper and fails the test:
// the class is checked along with the message. Code is written only when E was thrown, and a call
// that succeeds gives "no error", which matches no expected message.
template <class E>
std::string MessageOf(const std::function<void()>& F, int32_t* Code = nullptr) {
  try {
    F();
  } catch (const E& e) {
    if (Code != nullptr) *Code = e.GetCode();
    return e.what();
  }
  return "no error";
}

// Fixture with new store folders for each test. TearDown undoes the selector and the library
// switch even when a test stops at a failed assertion, as those settings would reach the next
// test.
class WinCertStorageTest : public ::testing::Test {
protected:
  void SetUp() override { Base = wintest::FreshRoots(); }
  void TearDown() override {
    sa::SetCertSelector(nullptr);
    sa::SetLibraryAvailable("crypt32", true);
  }
  std::string My() const { return Base + "/user/MY"; }
  // Adds the certificate through the raw interface, without a key, so the class under test plays
  // no part in the preparation.
  void PutInMy(const char* Der) {
    const sa::HCERTSTORE s = sa::CertOpenSystemStoreW(0, u"MY");
    const ByteArray b = wintest::Fixture(Der);
    ASSERT_TRUE(sa::CertAddEncodedCertificateToStore(s, sa::X509_ASN_ENCODING, b.data(), sa::DWORD(b.size()),
                                                     sa::CERT_STORE_ADD_ALWAYS, nullptr));
    sa::CertCloseStore(s, 0);
  }
  std::string Base;
};

TEST_F(WinCertStorageTest, OpensNamedStoresAndLeavesMissingOnesEmpty) {
  std::vector<sa::TPfxImported> imported;
  // The PFX holds two certificates, and one of them comes with a key. The import reports the SHA-1
  // and the container of each, the container being empty where there is no key.
  ASSERT_EQ(sa::ImportPfxToSystemStore("MY", wintest::Fixture("rsa.p12"), "pfx pass", false, nullptr, imported), 0u);
  ASSERT_EQ(imported.size(), 2u);

  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  ASSERT_EQ(s.GetCount(), 2);
  int keys = 0;
  for (int32_t i = 0; i < 2; ++i) {
    TElCertificateRef c = s.GetCertificate(i);
    ASSERT_TRUE(c);
    // Certificates are parsed when first asked for and then kept in their slot, so a second
    // request has to give the same object, not an equal one.
    EXPECT_EQ(s.GetCertificate(i), c) << "a parsed slot is kept";
    EXPECT_EQ(c->GetStorageName(), "MY");
    EXPECT_EQ(c->GetOrigin(), 1u);
    EXPECT_EQ(c->GetCertStorage(), &s);
    const bool key = c->GetPrivateKeyExists();
    keys += key;
    // Matched by digest and not by index, since the order in the store need not be the order of
    // import.
    for (const sa::TPfxImported& p : imported)
      if (p.Sha1 == HexSha1(c->GetCertificateBytes())) { EXPECT_EQ(key, !p.Container.empty()); }
  }
  EXPECT_EQ(keys, 1);
  // Out-of-range indices give an empty reference when reading, whereas Remove throws.
  EXPECT_FALSE(s.GetCertificate(-1));
  EXPECT_FALSE(s.GetCertificate(2));
  EXPECT_EQ(MessageOf<EElCertStorageError>([&] { s.Remove(2); }), "Index out of bounds");

  // A store that does not open keeps its place in the list with handle 0, so positions still match
  // the names given. Its certificates are simply missing from the count.
  s.SetSystemStores({"MY", "NoSuchStore"});
  EXPECT_EQ(s.GetCount(), 2);
  ASSERT_EQ(s.GetStoreCount(), 2);
  EXPECT_NE(s.GetStore(0), 0u);
  EXPECT_EQ(s.GetStore(1), 0u);

  // When none of the names opens, the call throws, and the two certificates listed before are gone
  // as well.
  EXPECT_EQ(MessageOf<EElCertStorageError>([&] { s.SetSystemStores({"NoSuchStore"}); }), "Failed to open storage");
  EXPECT_EQ(s.GetCount(), 0);
}

TEST_F(WinCertStorageTest, PhysicalStoresOpenAsPairsInOrder) {
  PutInMy("a.der");
  // The backslash joins system and physical store in one name. b.der goes only into .GroupPolicy,
  // while a.der went into the plain MY store.
  const sa::HCERTSTORE gp =
      sa::CertOpenStore(sa::CERT_STORE_PROV_PHYSICAL_W, sa::X509_ASN_ENCODING, 0, sa::CERT_SYSTEM_STORE_CURRENT_USER,
                        u"MY\\.GroupPolicy");
  ASSERT_NE(gp, 0u);
  const ByteArray b = wintest::Fixture("b.der");
  ASSERT_TRUE(sa::CertAddEncodedCertificateToStore(gp, sa::X509_ASN_ENCODING, b.data(), sa::DWORD(b.size()),
                                                   sa::CERT_STORE_ADD_NEW, nullptr));
  sa::CertCloseStore(gp, 0);

  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  // Each system store is paired with each physical one in the order given, here MY with .Default
  // and then MY with .GroupPolicy. That order decides the certificate indices, so a.der comes
  // first and b.der second.
  s.SetPhysicalStores({".Default", ".GroupPolicy"});
  ASSERT_EQ(s.GetStoreCount(), 2);
  ASSERT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.GetCertificate(0)->GetStorageName(), "MY\\.Default");
  EXPECT_EQ(s.GetCertificate(1)->GetStorageName(), "MY\\.GroupPolicy");
  EXPECT_EQ(s.GetCertificate(1)->GetCertificateBytes().size(), b.size());
}

TEST_F(WinCertStorageTest, MemoryStorageAndDuplicates) {
  TElWinCertStorage m;
  // A memory storage needs no store name: choosing the type is enough to open its one store, empty
  // at first.
  m.SetStorageType(stMemory);
  ASSERT_EQ(m.GetStoreCount(), 1);
  EXPECT_EQ(m.GetCount(), 0);
  for (const char* f : {"a.der", "b.der"}) m.Add(CertOf(wintest::Fixture(f)).get());
  EXPECT_EQ(m.GetCount(), 2);
  EXPECT_NE(HexSha1(m.GetCertificate(0)->GetCertificateBytes()), HexSha1(m.GetCertificate(1)->GetCertificateBytes()));

  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  auto a = CertOf(wintest::Fixture("a.der"));
  // With duplicates allowed the second Add raises no error, yet the system store still holds a
  // single copy.
  s.Add(a.get());
  s.Add(a.get());
  EXPECT_EQ(s.GetCount(), 1);
  s.SetAllowDuplicates(false);
  int32_t code = 0;
  EXPECT_EQ(MessageOf<EElDuplicateCertError>([&] { s.Add(a.get()); }, &code), "Certificate already exists");
  // The error code is an HRESULT seen as a signed 32-bit number: 0x80092005 less 2^32 is
  // -2146885627.
  EXPECT_EQ(code, -2146885627);
}

// Nothing is added unless a store is named: never a trust anchor by default.
TEST_F(WinCertStorageTest, AddWithoutStoreNameFailsAndRootStaysAsItWas) {
  TElWinCertStorage s;
  auto a = CertOf(wintest::Fixture("a.der"));
  EXPECT_EQ(MessageOf<ERozozuRazivuzeError>([&] { s.Add(a.get()); }), "Failed to open storage");
  // Both spellings are looked at, because on a case-sensitive file system they are different
  // folders.
  EXPECT_EQ(CertFiles(Base + "/user/Root"), 0u);
  EXPECT_EQ(CertFiles(Base + "/user/ROOT"), 0u);
}

TEST_F(WinCertStorageTest, ClearRefusesOnReadOnlyStorage) {
  PutInMy("a.der");
  PutInMy("b.der");
  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  // Read-only set after opening: the stores are writable, the storage is not.
  s.SetReadOnly(true);
  // The refusal has to come before anything is removed: both files and both list entries must
  // still be there, not just one of them.
  EXPECT_EQ(MessageOf<EElCertStorageError>([&] { s.Clear(); }), "Unable to delete certificate");
  EXPECT_EQ(CertFiles(My()), 2u);
  EXPECT_EQ(s.GetCount(), 2);
  // The flag is read at each call, so the same object can clear its stores once it is off, without
  // opening them again.
  s.SetReadOnly(false);
  s.Clear();
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_EQ(CertFiles(My()), 0u);
}

TEST_F(WinCertStorageTest, CorruptCertificateIsNeverHandedOut) {
  PutInMy("a.der");
  // A file named by its digest, so the store lists it, that is no certificate.
  const ByteArray junk = {0x30, 0x03, 0x02, 0x01, 0x05};
  std::ofstream(My() + "/" + HexSha1(junk) + ".cer", std::ios::binary)
      .write(reinterpret_cast<const char*>(junk.data()), std::streamsize(junk.size()));
  fs::permissions(My() + "/" + HexSha1(junk) + ".cer", fs::perms::owner_read | fs::perms::owner_write);
  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  ASSERT_EQ(s.GetCount(), 2);
  int handed = 0;
  // The bad entry still takes up an index, so the count is 2 while only one of the two slots gives
  // a certificate.
  for (int32_t i = 0; i < 2; ++i) handed += bool(s.GetCertificate(i));
  EXPECT_EQ(handed, 1);
  // Preloading parses each slot and drops the ones that fail, so the count falls to 1 and the
  // remaining certificate moves to index 0.
  s.PreloadCertificates();
  ASSERT_EQ(s.GetCount(), 1);
  EXPECT_EQ(s.GetCertificate(0)->GetCertificateBytes().size(), wintest::Fixture("a.der").size());
}

TEST_F(WinCertStorageTest, ImportedKeyLandsInNewContainer) {
  // Braces around 8-4-4-4-12 upper-case hex digits: 32 digits, 4 hyphens and 2 braces make the 38
  // characters checked below.
  const std::regex guid("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$");
  // The machine case expects flag 0x20 in the property. The same value is passed when the
  // container is opened again, because user and machine containers are looked up in different
  // places.
  struct {
    TSBStorageAccessType Access;
    uint32_t Flags;
    const char* Root;
  } const cases[] = {{atCurrentUser, 0, "user"}, {atLocalMachine, 0x20, "machine"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Root);
    // Each case starts with empty folders. Base has to be set again, or the path checks below
    // would look at the previous ones.
    Base = wintest::FreshRoots();
    auto pfx = Pfx("rsa.p12");
    TElCertificateRef cert = WithKey(*pfx);
    ASSERT_TRUE(cert);
    TElWinCertStorage s;
    s.SetAccessType(c.Access);
    s.SetSystemStores({"MY"});
    s.AddToStore(cert.get(), "MY", true, true, false);
    TProvInfo info;
    // Read back from the store and not from cert, so it shows what AddToStore attached to the
    // stored copy.
    ASSERT_TRUE(StoredProvInfo(s, HexSha1(cert->GetCertificateBytes()), info));
    EXPECT_TRUE(std::regex_match(info.Container, guid)) << info.Container;
    EXPECT_EQ(info.Container.size(), 38u);
    EXPECT_EQ(info.Type, 1u);
    EXPECT_EQ(info.Flags, c.Flags);
    EXPECT_EQ(info.KeySpec, 1u);
    EXPECT_FALSE(info.Provider.empty());
    EXPECT_TRUE(fs::exists(Base + "/" + c.Root + "/MY"));
    // The container holds the key: the certificate from the store has it.
    int32_t keys = 0;
    // The PFX certificate had its key in memory; these objects come from the store, so a key here
    // has to be reached through the container.
    for (int32_t i = 0; i < s.GetCount(); ++i) keys += s.GetCertificate(i)->GetPrivateKeyExists();
    EXPECT_EQ(keys, 1);
    sa::HCRYPTPROV p = 0;
    const std::u16string w = Utf8ToUtf16(info.Container);
    // Without CRYPT_NEWKEYSET the call succeeds only if the container exists already, so this
    // proves that the name in the property is a real one.
    ASSERT_TRUE(sa::CryptAcquireContextW(&p, w.c_str(), nullptr, 1, c.Flags));
    sa::CryptReleaseContext(p, 0);
  }
}

// A DSS key is a signature key in its container: the certificate names it so.
TEST_F(WinCertStorageTest, ImportedDsaKeyIsASignatureKey) {
  auto pfx = Pfx("dsa.p12");
  TElCertificateRef cert = WithKey(*pfx);
  ASSERT_TRUE(cert);
  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  s.AddToStore(cert.get(), "MY", true, false, false);
  TProvInfo info;
  ASSERT_TRUE(StoredProvInfo(s, HexSha1(cert->GetCertificateBytes()), info));
  // Provider type 3 and key spec 2 are what the calls below use to open the container and fetch
  // its signature key; the RSA case above has 1 and 1. A wrong spec would make the key lookup fail
  // though the container is there.
  EXPECT_EQ(info.Type, 3u);
  EXPECT_EQ(info.KeySpec, 2u);
  const std::u16string w = Utf8ToUtf16(info.Container);
  sa::HCRYPTPROV p = 0;
  ASSERT_TRUE(sa::CryptAcquireContextW(&p, w.c_str(), nullptr, 3, 0));
  sa::HCRYPTKEY k = 0;
  EXPECT_TRUE(sa::CryptGetUserKey(p, sa::AT_SIGNATURE, &k));
  if (k != 0) sa::CryptDestroyKey(k);
  sa::CryptReleaseContext(p, 0);
}

// A key step that fails takes the certificate (and any new container) away
// again; a key of another certificate is never imported.
TEST_F(WinCertStorageTest, FailedKeyStepLeavesNothingBehind) {
  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  auto ec = Pfx("ec.p12");
  TElCertificateRef ecCert = WithKey(*ec);
  ASSERT_TRUE(ecCert);
  // The certificate is written before its key, so when the key cannot be brought over the entry
  // has to be taken out again; the file count shows that it was.
  EXPECT_EQ(MessageOf<EElCertStorageError>([&] { s.AddToStore(ecCert.get(), "MY", true, true, false); }),
            "Failed to retrieve certificate private key");
  EXPECT_EQ(CertFiles(My()), 0u);

  auto wrong = CertOf(wintest::Fixture("rsa_cert.der"));
  const ByteArray other = wintest::Fixture("rsa1024.der");
  wrong->LoadKeyFromBuffer(other.data(), int32_t(other.size()));
  // Loading a key that does not belong to the certificate may be refused at once, leaving no
  // private key. Only if it was taken is AddToStore expected to notice the mismatch.
  if (wrong->GetPrivateKeyExists()) {
    EXPECT_EQ(MessageOf<EElCertStorageError>([&] { s.AddToStore(wrong.get(), "MY", true, true, false); }),
              "Invalid private key");
    EXPECT_EQ(CertFiles(My()), 0u);
  }
  // Passes if the container folder was never made or is empty, so a container created before the
  // failure has to be deleted too.
  EXPECT_FALSE(fs::exists(Base + "/user/.keys/rsa") && !fs::is_empty(Base + "/user/.keys/rsa"));
  EXPECT_EQ(s.GetCount(), 0);
}

// Adds a way to plant containers that the storage did not make, so that its search works on keys
// it knows nothing about.
class WinKeyBindTest : public WinCertStorageTest {
protected:
  // A container holding a CryptoAPI private blob, as another program left it.
  void MakeContainer(const std::string& Name, const char* Blob) {
    const std::u16string w = Utf8ToUtf16(Name);
    sa::HCRYPTPROV p = 0;
    // CRYPT_NEWKEYSET fails for a name that exists, so each container in a test needs its own. The
    // imported key stays in the container after both handles are closed.
    ASSERT_TRUE(sa::CryptAcquireContextW(&p, w.c_str(), nullptr, 1, sa::CRYPT_NEWKEYSET));
    const ByteArray b = wintest::Fixture(Blob);
    sa::HCRYPTKEY k = 0;
    ASSERT_TRUE(sa::CryptImportKey(p, b.data(), sa::DWORD(b.size()), 0, 0, &k));
    sa::CryptDestroyKey(k);
    sa::CryptReleaseContext(p, 0);
  }
};

TEST_F(WinKeyBindTest, BindsTheContainerThatHoldsTheWholeKey) {
  // A container with a different key is there as well, so the search without a name has to compare
  // keys and cannot just take whichever container it meets.
  MakeContainer("other", "rsa1024.msblob");
  MakeContainer("C", "rsa.msblob");
  auto cert = CertOf(wintest::Fixture("rsa_cert.der"));
  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  // An empty name searches the containers; "C" asks for that one. Both have to end at the same
  // container, and the second pass adds a certificate that the store holds already.
  for (const char* name : {"", "C"}) {
    SCOPED_TRACE(name);
    TElKeyContainerMatch m;
    ASSERT_TRUE(s.FindMatchingKeyContainer(cert.get(), name, m));
    EXPECT_EQ(m.Container, "C");
    EXPECT_EQ(m.KeySpec, 1u);
    s.AddToStoreWithKeyContainer(cert.get(), true, "MY", name);
    TProvInfo info;
    ASSERT_TRUE(StoredProvInfo(s, HexSha1(cert->GetCertificateBytes()), info));
    EXPECT_EQ(info.Container, "C");
    EXPECT_EQ(info.KeySpec, 1u);
    EXPECT_FALSE(info.Provider.empty());
  }
  TElCertificateRef stored = s.GetCertificate(0);
  EXPECT_TRUE(stored->GetPrivateKeyExists());

  // The whole modulus and exponent are compared, never a prefix of them.
  int32_t mSize = 0, eSize = 0;
  // With null buffers the call only fills in the two sizes; the second call then writes modulus
  // and exponent into buffers of just that size.
  cert->GetRSAParams(nullptr, mSize, nullptr, eSize);
  ByteArray n(size_t(mSize), 0), e(size_t(eSize), 0);
  ASSERT_TRUE(cert->GetRSAParams(n.data(), mSize, e.data(), eSize));
  sa::HCRYPTPROV p = 0;
  ASSERT_TRUE(sa::CryptAcquireContextW(&p, u"C", nullptr, 1, 0));
  sa::HCRYPTKEY k = 0;
  ASSERT_TRUE(sa::CryptGetUserKey(p, sa::AT_KEYEXCHANGE, &k));
  EXPECT_TRUE(TElWinCertStorage::KeyMatchesPublicKey(k, n, e));
  // One byte short, half the length and one byte too long must all fail: a comparison over the
  // shorter of the two lengths would accept each of them.
  EXPECT_FALSE(TElWinCertStorage::KeyMatchesPublicKey(k, ByteSpan(n).first(n.size() - 1), e));
  EXPECT_FALSE(TElWinCertStorage::KeyMatchesPublicKey(k, ByteSpan(n).first(n.size() / 2), e));
  ByteArray longer = n;
  longer.push_back(0x01);
  EXPECT_FALSE(TElWinCertStorage::KeyMatchesPublicKey(k, longer, e));
  sa::CryptDestroyKey(k);
  sa::CryptReleaseContext(p, 0);

  // Another key, and a name that does not exist: no match, nothing added.
  MakeContainer("D", "rsa1024.msblob");
  auto again = CertOf(wintest::Fixture("rsa_cert.der"));
  // A different store is used because MY holds the certificate from the steps above; Trust starts
  // empty, so one file in it would show that a failed call had added something.
  TElWinCertStorage t;
  t.SetSystemStores({"Trust"});
  // "D" exists but holds another RSA key, while "missing" does not exist; both give the same
  // error, so a caller cannot tell the two apart by the message.
  for (const char* name : {"D", "missing"})
    EXPECT_EQ(MessageOf<ERozozuRazivuzeError>([&] { t.AddToStoreWithKeyContainer(again.get(), true, "Trust", name); }),
              "Matching private key not found");
  EXPECT_EQ(CertFiles(Base + "/user/Trust"), 0u);
  // The search compares RSA or similar public values held by a CSP key, and an EC certificate is
  // turned down as unsupported rather than reported as having no match.
  auto ec = CertOf(wintest::Fixture("ec_cert.der"));
  TElKeyContainerMatch m;
  EXPECT_EQ(MessageOf<ERozozuRazivuzeError>([&] { t.FindMatchingKeyContainer(ec.get(), "", m); }),
            "Unsupported algorithm");
}

TEST_F(WinCertStorageTest, ProviderTables) {
  EXPECT_EQ(TElWinCertStorage::GetProviderName(ptDefault), "");
  EXPECT_EQ(TElWinCertStorage::GetProviderName(ptEnhancedRSAAES), "Microsoft Enhanced RSA and AES Cryptographic Provider");
  // With ptDefault the algorithm decides the type: 0 gives 1, 4 gives 3, 23 gives 71. A named
  // provider has its own type whatever the algorithm: ptEnhancedRSAAES with algorithm 4 gives 24
  // and not 3.
  struct {
    TSBStorageProviderType P;
    int32_t Alg;
    uint32_t Type;
  } const rows[] = {{ptDefault, 0, 1},      {ptDefault, 4, 3},        {ptDefault, 23, 71},  {ptDefault, 24, 75},
                    {ptDefault, 13, 13},    {ptBase, 0, 1},           {ptBaseDSSDH, 0, 13}, {ptBaseDSS, 0, 3},
                    {ptRSASchannel, 0, 12}, {ptRSASignature, 0, 2},   {ptEnhancedRSAAES, 4, 24},
                    {ptCryptoProGOST94, 0, 71}, {ptCryptoProGOST2001, 0, 75}};
  for (const auto& r : rows) EXPECT_EQ(TElWinCertStorage::GetProviderType(r.P, r.Alg), r.Type) << int(r.P);
}

TEST_F(WinCertStorageTest, AvailableStoresAndSelection) {
  TStringList names;
  names.Add("left over");
  // Without the library there is nothing to enumerate, and a fixed list of four names is given.
  // The entry put in beforehand has to vanish in both cases, so the list is replaced and not added
  // to.
  sa::SetLibraryAvailable("crypt32", false);
  TElWinCertStorage::GetAvailableStores(names, atCurrentUser);
  EXPECT_EQ(names.GetText(), "ROOT\r\nCA\r\nMY\r\nSPC\r\n");
  sa::SetLibraryAvailable("crypt32", true);
  TElWinCertStorage::GetAvailableStores(names, atCurrentUser);
  EXPECT_GE(names.IndexOf("MY"), 0);
  EXPECT_LT(names.IndexOf("left over"), 0);

  // A storage with no store open has nothing to offer, so Select answers false without needing a
  // selector.
  TElWinCertStorage none;
  TElMemoryCertStorage target;
  EXPECT_FALSE(none.Select(0, &target));

  PutInMy("a.der");
  PutInMy("b.der");
  TElWinCertStorage s;
  s.SetSystemStores({"MY"});
  // An empty choice stands for a cancelled dialog: the result is false and the target stays as it
  // was.
  sa::SetCertSelector([](const std::vector<std::string>&, bool) { return std::vector<size_t>{}; });
  EXPECT_FALSE(s.SelectEx(0, "Title", "", 0, false, &target));
  EXPECT_EQ(target.GetCount(), 0);
  // The selector answers with indices into the list it was shown: both entries when several may be
  // chosen, otherwise the second.
  sa::SetCertSelector([](const std::vector<std::string>& c, bool Multi) {
    return Multi ? std::vector<size_t>{0, 1} : std::vector<size_t>{1};
  });
  EXPECT_TRUE(s.SelectEx(0, "", "", 0, true, &target));
  EXPECT_EQ(target.GetCount(), 2);
  EXPECT_EQ(s.GetCount(), 2);
  EXPECT_TRUE(s.SelectEx(0, "", "", 0, false, &target));
  // The single choice is a certificate that the target got in the step before; it is added again,
  // 2 + 1 = 3, so the memory storage does not weed out duplicates here.
  EXPECT_EQ(target.GetCount(), 3);
  // A context of 0 gives null. A real one gives a certificate of its own that belongs to no
  // storage, hence the empty storage name, while its origin still reads 1.
  EXPECT_EQ(s.CreateCertificateFromContext(0), nullptr);
  auto own = s.CreateCertificateFromContext(s.GetCertificate(0)->GetCertificateContext());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->GetStorageName(), "");
  EXPECT_EQ(own->GetOrigin(), 1u);
}

// A "system" location of the certificate storage opens the user's store
// through the interface the lower layers know.
TEST_F(WinCertStorageTest, SystemLocationsOpenTheUsersStores) {
  // The factory is cleared first so that the null result can be shown; after registration the same
  // call gives a storage.
  SetSystemStoreFactory(nullptr);
  EXPECT_EQ(CreateSystemStoreStorage(), nullptr);
  RegisterWinSystemStorages();
  PutInMy("a.der");
  PutInMy("b.der");
  std::unique_ptr<TElSystemStoreStorage> s = CreateSystemStoreStorage();
  ASSERT_TRUE(s);
  s->SetAccessType(atCurrentUser);
  // Set before the stores are named, so they are opened under it. Reading works as usual, while
  // Clear throws and both certificates stay.
  s->SetReadOnly(true);
  s->SetSystemStores({"MY"});
  EXPECT_EQ(s->GetSystemStores(), std::vector<std::string>{"MY"});
  ASSERT_EQ(s->GetCount(), 2);
  EXPECT_TRUE(s->GetCertificate(0));
  EXPECT_THROW(s->Clear(), EElCertStorageError);
  EXPECT_EQ(s->GetCount(), 2);
  std::vector<std::string> stores;
  s->GetAvailableStores(stores, atCurrentUser);
  EXPECT_NE(std::find(stores.begin(), stores.end(), "MY"), stores.end());
  // The factories are global, so both are cleared for the tests that follow.
  SetSystemStoreFactory(nullptr);
  SetSystemStorageFactory(nullptr);
}

TEST_F(WinCertStorageTest, ValidatorTrustsWhatRootHolds) {
  RegisterWinSystemStorages();
  SetUseSharedSystemStorages(false);
  const std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/pki/validation/";
  // Fixture paths start in this test's own data folder, so the name climbs out of it to reach the
  // validation data.
  auto pem = [&](const char* f) {
    auto c = std::make_unique<TElX509Certificate>();
    const ByteArray b = wintest::Fixture("../../pki/validation/" + std::string(f));
    EXPECT_EQ(LoadFromBufferAuto(*c, b.data(), int32_t(b.size()), ""), 0);
    return c;
  };
  auto root = pem("root.pem"), inter = pem("int.pem"), leaf = pem("good.pem");
  TElMemoryCertStorage extra;
  // The intermediate is handed over as an extra certificate, which leaves the root as the only
  // link not yet trusted.
  extra.Add(inter.get(), false);
  auto validate = [&] {
    // Cleared before each run, so that a result from before the store was changed cannot answer
    // for the state after it.
    TElX509CertificateValidator::ClearCache();
    TElX509CertificateValidator v;
    // Offline and with both revocation checks off, the verdict depends on the chain and the stores
    // alone.
    v.SetOfflineMode(true);
    v.SetCheckCRL(false);
    v.SetCheckOCSP(false);
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
    v.Validate(leaf.get(), &extra, false, 0, validity, reason);
    return validity;
  };
  // The same leaf is validated three times: with the root absent, added and removed again. Only
  // the middle run may give cvOk, which ties the verdict to the content of the Root store.
  EXPECT_NE(validate(), cvOk);
  TElWinCertStorage rootStore;
  rootStore.SetSystemStores({"Root"});
  rootStore.AddToStore(root.get(), "Root", false, false, false);
  EXPECT_EQ(validate(), cvOk);
  // The root is found by comparing whole encodings, as its index in the store is not known.
  for (int32_t i = 0; i < rootStore.GetCount(); ++i)
    if (rootStore.GetCertificate(i)->SameBinary(root.get())) rootStore.Remove(i);
  EXPECT_NE(validate(), cvOk);
  SetSystemStorageFactory(nullptr);
  SetUseSharedSystemStorages(true);
}

// slapd serves an entry with a userCertificate;binary value.
TEST_F(WinCertStorageTest, LdapStoreListsTheDirectoryCertificate) {
  // Without an executable slapd the test is skipped, not failed.
  if (::access("/usr/sbin/slapd", X_OK) != 0) GTEST_SKIP() << "slapd is not installed (scripts/packages.txt)";
  const std::string dir = Base + "/slapd";
  fs::create_directories(dir);
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/";
  // The double colon marks the value as base64 in LDIF, so the DER bytes can stand in a text file.
  std::ofstream(dir + "/bob.ldif") << "dn: cn=bob,o=t\nobjectClass: person\nobjectClass: pkiUser\ncn: bob\nsn: bob\n"
                                      "userCertificate;binary:: "
                                   << Base64Encode(wintest::Fixture("rsa_cert.der")) << "\n";
  // The peer script takes a CRL file as well as the entry, and the PEM fixture is turned into DER
  // for it.
  wintest::Shell("openssl crl -in " + data + "pki/validation/int.crl -outform DER -out " + dir + "/ca.crl");
  const int port = net_test::FreePort();
  net_test::ChildProcess server({"/bin/bash", std::string(OVIK_SOURCE_DIR) + "/tests/online/retrieval/slapd_peer.sh",
                                 dir + "/run", std::to_string(port), dir + "/ca.crl", dir + "/bob.ldif"});
  // The server starts in its own process, so the test waits until the port answers; a lookup
  // before that would find no directory.
  ASSERT_TRUE(net_test::WaitListening(port));
  TElWinCertStorage s;
  s.SetStorageType(stLDAP);
  s.SetReadOnly(true);
  // For this storage type the store name is an LDAP URL: host and port, the entry's name, and
  // after the question mark the attribute to read, with the same ;binary option as in the LDIF.
  s.SetSystemStores({"ldap://127.0.0.1:" + std::to_string(port) + "/cn=bob,o=t?userCertificate;binary"});
  ASSERT_EQ(s.GetCount(), 1);
  EXPECT_EQ(HexSha1(s.GetCertificate(0)->GetCertificateBytes()), HexSha1(wintest::Fixture("rsa_cert.der")));
  // The storage was made read-only, so Remove throws and the certificate stays in the list.
  EXPECT_THROW(s.Remove(0), EElCertStorageError);
  EXPECT_EQ(s.GetCount(), 1);
}

}  // namespace
