// The file-backed certificate stores: layout, permissions, dispositions,
// the read-only CA bundle in "Root", property sidecars.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "crypto/hash/sha1.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/private_files.h"
#include "keystores/windows/sysapi/win_types.h"
#include "pki/x509/cert_context.h"
#include "rtl/text.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using namespace sysapi;

// The SHA-1 of the encoding in 40 upper-case hex digits, which is the name the store gives a
// certificate's files.
std::string Hex1(const ByteArray& der) {
  const TMessageDigest160 d = HashSHA1(der.data(), uint32_t(der.size()));
  return BinaryToHex(ByteSpan(d.data(), d.size()), true);
}

HCERTSTORE OpenUser(const char16_t* name, DWORD extra = 0) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER | extra, name);
}

// Each call is handed the previous context and, as in CryptoAPI, frees it, so the loop frees
// nothing itself.
std::vector<ByteArray> List(HCERTSTORE s) {
  std::vector<ByteArray> r;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, 0); c != 0; c = CertEnumCertificatesInStore(s, c)) {
    ByteArray der;
    EXPECT_TRUE(ovik::CertGetEncodedCertificate(c, der));
    r.push_back(der);
  }
  // Enumeration returns 0 both at its end and on an error; only this code tells that the list is
  // complete.
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  return r;
}

// With out left null no context is returned, so there is nothing for the caller to free.
BOOL Add(HCERTSTORE s, const ByteArray& der, DWORD disposition, PCCERT_CONTEXT* out = nullptr) {
  return CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), DWORD(der.size()), disposition, out);
}

// lstat does not follow links, so a link in place of the file would show its own mode. The mask
// keeps the permission bits and the set-ID and sticky bits.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(WinCertStore, FixedStoresOpenOthersOnlyWhenCreated) {
  wintest::FreshRoots();
  // These nine open on empty roots without having been created, and in any case of letters, as
  // root shows.
  for (const char16_t* n : {u"MY", u"root", u"Trust", u"CA", u"UserDS", u"TrustedPublisher", u"Disallowed",
                            u"AuthRoot", u"TrustedPeople"}) {
    const HCERTSTORE s = OpenUser(n);
    ASSERT_NE(s, 0u) << Utf16ToUtf8(n);
    CertCloseStore(s, 0);
  }
  EXPECT_EQ(OpenUser(u"Mine"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // This call creates a store that is missing, while CertOpenStore as used in OpenUser only finds
  // existing ones.
  const HCERTSTORE created = CertOpenSystemStoreW(0, u"Mine");
  ASSERT_NE(created, 0u);
  CertCloseStore(created, 0);
  const HCERTSTORE again = OpenUser(u"MINE");  // names without case
  ASSERT_NE(again, 0u);
  CertCloseStore(again, 0);
  // Store names become folder names, so separators, a leading dot and the empty name are refused.
  // The error differs from that of a store that merely does not exist.
  for (const char16_t* bad : {u"../MY", u"a/b", u".keys", u""}) {
    EXPECT_EQ(CertOpenSystemStoreW(0, bad), 0u) << Utf16ToUtf8(bad);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(WinCertStore, AddedCertificateIsAPrivateFileSeenByLaterOpens) {
  const std::string base = wintest::FreshRoots();
  const ByteArray a = wintest::Fixture("a.der"), b = wintest::Fixture("b.der");
  const HCERTSTORE s = OpenUser(u"My");
  ASSERT_NE(s, 0u);
  PCCERT_CONTEXT c = 0;
  ASSERT_TRUE(Add(s, a, CERT_STORE_ADD_NEW, &c));
  ASSERT_NE(c, 0u);
  ovik::CertFreeCertificateContext(c);
  ASSERT_TRUE(Add(s, b, CERT_STORE_ADD_NEW));
  EXPECT_FALSE(Add(s, a, CERT_STORE_ADD_NEW));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  EXPECT_TRUE(Add(s, a, CERT_STORE_ADD_ALWAYS));  // one file per digest
  // The file name is the digest, so adding a again lands on the same file and the count stays at
  // two.
  EXPECT_EQ(List(s).size(), 2u);
  CertCloseStore(s, 0);

  const std::string file = base + "/user/MY/" + Hex1(a) + ".cer";
  // Folders and files are open to their owner only; NonPrivateRootsAreRefused shows that a store
  // folder with wider rights no longer opens.
  EXPECT_EQ(Mode(base + "/user"), 0700u);
  EXPECT_EQ(Mode(base + "/user/MY"), 0700u);
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_TRUE(wintest::ProcessFolder().size() > 0);

  const HCERTSTORE r = OpenUser(u"my", CERT_STORE_READONLY_FLAG);
  ASSERT_NE(r, 0u);
  const std::vector<ByteArray> listed = List(r);
  ASSERT_EQ(listed.size(), 2u);
  // The listing order is not fixed by the order of adding, so both orders are accepted.
  EXPECT_TRUE((listed[0] == a && listed[1] == b) || (listed[0] == b && listed[1] == a));
  // The certificate is already there, yet the answer is access denied, not a matter of
  // disposition.
  EXPECT_FALSE(Add(r, wintest::Fixture("b.der"), CERT_STORE_ADD_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), E_ACCESSDENIED);
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(r, 0);
  // As in CryptoAPI, deleting frees the context even when it fails, so first must not be freed or
  // used again.
  EXPECT_FALSE(CertDeleteCertificateFromStore(first));
  EXPECT_EQ(GetLastError(), E_ACCESSDENIED);
  CertCloseStore(r, 0);

  const HCERTSTORE w = OpenUser(u"MY");
  // The delete consumes x, so it cannot serve as the previous context, and each round starts the
  // enumeration again from 0. The loop ends because the store shrinks by one each time.
  for (PCCERT_CONTEXT x = CertEnumCertificatesInStore(w, 0); x != 0; x = CertEnumCertificatesInStore(w, 0))
    ASSERT_TRUE(CertDeleteCertificateFromStore(x));
  EXPECT_TRUE(List(w).empty());
  CertCloseStore(w, 0);
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

TEST(WinCertStore, RootListsTheBundleReadOnly) {
  const std::string base = wintest::FreshRoots();
  const HCERTSTORE s = OpenUser(u"Root");
  ASSERT_NE(s, 0u);
  const std::vector<ByteArray> bundle = List(s);
  ASSERT_EQ(bundle.size(), 2u);
  // A certificate from the bundle counts as present in the store, so adding it reports a duplicate
  // although no file for it exists.
  EXPECT_FALSE(Add(s, bundle[0], CERT_STORE_ADD_NEW));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, 0);
  EXPECT_FALSE(CertDeleteCertificateFromStore(c));
  EXPECT_EQ(GetLastError(), E_ACCESSDENIED);
  // The size of 2 takes in the terminating zero. The cast is needed because the blob's pointer is
  // not const.
  CRYPT_DATA_BLOB name{2, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("x"))};
  c = CertEnumCertificatesInStore(s, 0);
  EXPECT_FALSE(CertSetCertificateContextProperty(c, 11, 0, &name));
  // Setting a property leaves the context with the caller, unlike the delete above, so it is freed
  // here.
  ovik::CertFreeCertificateContext(c);
  ASSERT_TRUE(Add(s, wintest::Fixture("a.der"), CERT_STORE_ADD_NEW));
  // Two from the bundle and one stored file.
  EXPECT_EQ(List(s).size(), 3u);
  CertCloseStore(s, 0);
  // A distribution's bundle may be a link to the real file.
  const std::string link = base + "/bundle-link.pem";
  ASSERT_EQ(::symlink((std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/bundle.pem").c_str(), link.c_str()), 0);
  SetRootBundleFile(link);
  const HCERTSTORE linked = OpenUser(u"Root", CERT_STORE_READONLY_FLAG);
  // The link is followed for the bundle, unlike for a store root, so the count is again two plus
  // the stored certificate.
  EXPECT_EQ(List(linked).size(), 3u);
  CertCloseStore(linked, 0);
  // Only the stored file is written; other stores do not list the bundle.
  EXPECT_EQ(ListFolder(base + "/user/Root", false).size(), 1u);
  const HCERTSTORE ca = OpenUser(u"CA");
  EXPECT_TRUE(List(ca).empty());
  CertCloseStore(ca, 0);
}

TEST(WinCertStore, NonPrivateRootsAreRefused) {
  const std::string base = wintest::FreshRoots();
  const std::string root = base + "/user";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  struct Case {
    mode_t Mode;
    bool Opens;
  } cases[] = {{0777, false}, {0750, false}, {0705, false}, {0700, true}};
  // A single right for group or others is enough to refuse the root: 0750 fails on the group's
  // digit and 0705 on the others'. chmod sets the mode exactly, whatever the umask.
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(root.c_str(), c.Mode), 0);
    const HCERTSTORE s = OpenUser(u"MY");
    EXPECT_EQ(s != 0, c.Opens) << std::oct << c.Mode;
    if (s != 0) CertCloseStore(s, 0);
    else EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // A link to a private folder is not the folder.
  const std::string link = base + "/link";
  ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
  // The target is at 0700 after the last case and would open under its own path, so the refusal
  // comes from the link.
  SetUserStoreRoot(link);
  EXPECT_EQ(OpenUser(u"MY"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetUserStoreRoot(root);
  // Only root may give a folder away, so this part runs only then. It shows that mode 0700 is not
  // enough: the owner must match too, even for root.
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(root.c_str(), 12345, 12345), 0);
    EXPECT_EQ(OpenUser(u"MY"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The folder is given back, or the opens below would be refused for the wrong reason.
    ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
  }
  // A store folder opened up later is refused as well.
  const HCERTSTORE s = OpenUser(u"CA");
  ASSERT_TRUE(Add(s, wintest::Fixture("a.der"), CERT_STORE_ADD_NEW));
  CertCloseStore(s, 0);
  // The root above keeps 0700, so this shows that the store's own folder is checked as well.
  ASSERT_EQ(::chmod((root + "/CA").c_str(), 0755), 0);
  EXPECT_EQ(OpenUser(u"CA"), 0u);
}

TEST(WinCertStore, KeyProviderInfoPersistsInTheSidecar) {
  const std::string base = wintest::FreshRoots();
  const ByteArray a = wintest::Fixture("a.der");
  HCERTSTORE s = OpenUser(u"MY");
  PCCERT_CONTEXT c = 0;
  ASSERT_TRUE(Add(s, a, CERT_STORE_ADD_NEW, &c));
  // Plain arrays instead of literals, because the structure's string pointers are not const.
  char16_t container[] = u"{0B1D2C3E-0000-4000-8000-000000000001}";
  char16_t prov[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
  CRYPT_KEY_PROV_INFO info;
  info.pwszContainerName = container;
  info.pwszProvName = prov;
  info.dwProvType = 24;
  info.dwFlags = 0x20;
  info.dwKeySpec = 1;
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  ovik::CertFreeCertificateContext(c);
  CertCloseStore(s, 0);
  // The properties lie beside the .cer file under the same digest name.
  EXPECT_EQ(Mode(base + "/user/MY/" + Hex1(a) + ".prop"), 0600u);

  // The store is opened anew, so the values read below come from the file and not from the context
  // they were set on.
  s = OpenUser(u"MY");
  c = CertEnumCertificatesInStore(s, 0);
  ASSERT_NE(c, 0u);
  DWORD size = 0;
  // A null buffer asks for the size only.
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  // 64-bit elements align the buffer for the pointers in the structure. The division plus one
  // rounds up: 100 bytes need 13 elements, or 104 bytes.
  std::vector<uint64_t> buf(size / 8 + 1);
  // One byte too few must fail and put the needed size back into small.
  DWORD small = size - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &small));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(small, size);
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
  // The string pointers lead into the same buffer, so buf must stay alive and unmoved while got is
  // used.
  const auto* got = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  EXPECT_EQ(std::u16string(got->pwszContainerName), container);
  EXPECT_EQ(std::u16string(got->pwszProvName), prov);
  EXPECT_EQ(got->dwProvType, 24u);
  EXPECT_EQ(got->dwFlags, 0x20u);
  EXPECT_EQ(got->dwKeySpec, 1u);
  uint8_t sha1[20];
  DWORD n = sizeof sha1;
  // This property was never set; the store works it out from the certificate.
  ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1, &n));
  EXPECT_EQ(BinaryToHex(ByteSpan(sha1, n), true), Hex1(a));
  EXPECT_FALSE(CertGetCertificateContextProperty(c, 11, nullptr, &n));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  // Removing the last property removes the sidecar.
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  EXPECT_NE(::access((base + "/user/MY/" + Hex1(a) + ".prop").c_str(), F_OK), 0);
  ovik::CertFreeCertificateContext(c);
  CertCloseStore(s, 0);
}

TEST(WinCertStore, FilesNotWrittenByTheStoreAreSkipped) {
  const std::string base = wintest::FreshRoots();
  const ByteArray a = wintest::Fixture("a.der"), b = wintest::Fixture("b.der");
  HCERTSTORE s = OpenUser(u"MY");
  ASSERT_TRUE(Add(s, a, CERT_STORE_ADD_NEW));
  CertCloseStore(s, 0);
  const std::string dir = base + "/user/MY/";
  auto write = [](const std::string& p, ByteSpan d) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  };
  write(dir + Hex1(a) + ".tmp", b);                      // not a .cer
  // Forty letters A make a well-formed digest name, so this file can be told apart only by hashing
  // its content.
  write(dir + std::string(40, 'A') + ".cer", b);         // name is not its digest
  write(dir + LowerCase(Hex1(b)) + ".cer", b);           // lower-case name
  // Sidecars that do not parse give the certificate no properties.
  const std::vector<std::vector<uint8_t>> badProps = {
      {11, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0, 1},               // length past the end
      {11, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'x'},                // encoding not 1
      {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x'},                 // property 0
      {11, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // twice
      {1, 0, 0xFF, 0x7F, 1, 0, 0, 0, 1, 0, 0, 0, 'x'},           // the store's own link
      {11, 0, 0, 0, 1, 0, 0, 0, 1, 0},                           // short header
  };
  // A record is three little-endian 32-bit numbers, property, encoding and length, followed by the
  // data. The first sample announces 255 bytes and holds one. Each bad sidecar replaces the one
  // before.
  for (const auto& bad : badProps) {
    write(dir + Hex1(a) + ".prop", ByteSpan(bad.data(), bad.size()));
    s = OpenUser(u"MY");
    const std::vector<ByteArray> listed = List(s);
    // A bad sidecar costs the certificate its properties but not its place in the listing, and
    // none of the stray files is listed.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], a);
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, 0);
    DWORD n = 0;
    EXPECT_FALSE(CertGetCertificateContextProperty(c, 11, nullptr, &n));
    ovik::CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
  }
  s = OpenUser(u"MY");
  // Not a certificate.
  const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  // The bytes are well-formed DER, a SEQUENCE holding the INTEGER 1, so it is the structure of a
  // certificate that is missing and not the encoding.
  EXPECT_FALSE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, junk, sizeof junk, CERT_STORE_ADD_NEW, nullptr));
  CertCloseStore(s, 0);
}

TEST(WinCertStore, PhysicalStoresAndLocations) {
  const std::string base = wintest::FreshRoots();
  const ByteArray a = wintest::Fixture("a.der"), b = wintest::Fixture("b.der");
  const DWORD user = CERT_SYSTEM_STORE_CURRENT_USER;
  // The part after the backslash picks a physical store. What is added to .GroupPolicy stays apart
  // from the user's MY.
  HCERTSTORE gp = CertOpenStore(CERT_STORE_PROV_PHYSICAL_W, X509_ASN_ENCODING, 0, user, u"MY\\.GroupPolicy");
  ASSERT_NE(gp, 0u);
  ASSERT_TRUE(Add(gp, a, CERT_STORE_ADD_NEW));
  CertCloseStore(gp, 0);
  HCERTSTORE def = CertOpenStore(CERT_STORE_PROV_PHYSICAL_W, X509_ASN_ENCODING, 0, user, u"my\\.default");
  ASSERT_TRUE(Add(def, b, CERT_STORE_ADD_NEW));
  CertCloseStore(def, 0);
  HCERTSTORE my = OpenUser(u"MY");
  const std::vector<ByteArray> l = List(my);
  // Only b shows up, so .default is the same store as MY, again without regard to case, and a is
  // not mixed in.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], b);
  CertCloseStore(my, 0);

  const std::string machine = base + "/machine";
  // The machine root is made here with the private mode before the store is opened.
  ASSERT_EQ(::mkdir(machine.c_str(), 0700), 0);
  HCERTSTORE m = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"MY");
  ASSERT_NE(m, 0u);
  EXPECT_TRUE(List(m).empty());
  ASSERT_TRUE(Add(m, a, CERT_STORE_ADD_NEW));
  CertCloseStore(m, 0);
  // The certificate lands under the machine root, in the same layout as under the user root.
  EXPECT_EQ(::access((machine + "/MY/" + Hex1(a) + ".cer").c_str(), F_OK), 0);

  // A location value the stores do not know and the registry provider are both refused with a zero
  // handle.
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, 0x00AB0000, u"MY"), 0u);
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_REG, X509_ASN_ENCODING, 0, user, nullptr), 0u);
  HKEY key = 0;
  // The registry path that holds this store on Windows does not exist here, so callers get the
  // ordinary not-found answer.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\SystemCertificates\\MY", 0, KEY_READ, &key),
            int32_t(ERROR_FILE_NOT_FOUND));
}

TEST(WinCertStore, MemoryStoreTakesDuplicatesOnlyWhenAlways) {
  wintest::FreshRoots();
  const ByteArray a = wintest::Fixture("a.der");
  const HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(Add(s, a, CERT_STORE_ADD_NEW));
  EXPECT_FALSE(Add(s, a, CERT_STORE_ADD_NEW));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  ASSERT_TRUE(Add(s, a, CERT_STORE_ADD_ALWAYS));
  ASSERT_TRUE(Add(s, a, CERT_STORE_ADD_REPLACE_EXISTING));
  // A memory store has no digest file names to merge duplicates: ADD_NEW gives one, ALWAYS a
  // second, and REPLACE_EXISTING leaves the count as it is.
  EXPECT_EQ(List(s).size(), 2u);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, 0);
  ASSERT_TRUE(CertDeleteCertificateFromStore(c));
  // Deleting through one context removes that entry alone, although both hold the same bytes.
  EXPECT_EQ(List(s).size(), 1u);
  EXPECT_TRUE(CertCloseStore(s, 0));
  // A closed handle is recognised as invalid, so a second close fails with an error code.
  EXPECT_FALSE(CertCloseStore(s, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Callback for CertEnumSystemStore: arg is the caller's vector, and TRUE asks for the next name.
// Names are appended, so a caller that uses a vector twice has to clear it.
BOOL CollectName(const void* name, DWORD, void*, void*, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(Utf16ToUtf8(static_cast<LPCWSTR>(name)));
  return TRUE;
}

TEST(WinCertStore, SystemStoreListingNamesFixedThenCreated) {
  wintest::FreshRoots();
  std::vector<std::string> names;
  ASSERT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, nullptr, &names, CollectName));
  // The nine fixed stores are listed although no folder exists for them yet.
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[0], "MY");
  // Opening by this call creates Extra, which then follows the fixed names as the tenth.
  CertCloseStore(CertOpenSystemStoreW(0, u"Extra"), 0);
  CertCloseStore(CertOpenSystemStoreW(0, u"my"), 0);  // a fixed store is listed once
  names.clear();
  ASSERT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, nullptr, &names, CollectName));
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names[9], "Extra");
}

TEST(WinCertStore, LastErrorIsPerThread) {
  SetLastError(ERROR_CANCELLED);
  // Starts at 1 so that reading ERROR_SUCCESS, which is 0, proves that the thread stored its own
  // value.
  DWORD other = 1;
  // join comes before other is read. The error set inside the thread must not reach the calling
  // thread, which still holds ERROR_CANCELLED.
  std::thread([&] { other = GetLastError(); SetLastError(ERROR_ACCESS_DENIED); }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
}

TEST(WinCertStore, VersionAndGuid) {
  OSVERSIONINFOW v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  GUID g1, g2;
  ASSERT_EQ(CoCreateGuid(&g1), 0);
  ASSERT_EQ(CoCreateGuid(&g2), 0);
  // The top four bits of Data3 are the version, 4 for random GUIDs, and the top two bits of
  // Data4[0] are the variant, binary 10. A byte of 0x9A gives 0x9A >> 6 = 2.
  EXPECT_EQ(g1.Data3 >> 12, 4);
  EXPECT_EQ(g1.Data4[0] >> 6, 2);
  EXPECT_NE(std::memcmp(&g1, &g2, sizeof g1), 0);
}

}  // namespace
}  // namespace ovik
