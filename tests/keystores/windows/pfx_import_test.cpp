// A PFX placed in a system store as Windows places it: the certificates in
// the store, the RSA key in a new GUID container bound by the key-provider
// property.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/hash/sha1.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/pfx_import.h"
#include "pki/x509/cert_context.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using sysapi::DWORD;

// Imports PFX files into the current user's MY store and follows each key from the certificate to
// a signature. KeyProvInfo finds a certificate by its SHA-1 and reads which container, provider
// and key type it names, and SignAbc signs with exactly those values. This way the tests check
// that the stored property really leads to a usable key. The RSA tests compare with a fixed
// signature, while the DSA test verifies its own.
std::string Sha1Hex(const ByteArray& der) {
  const TMessageDigest160 d = HashSHA1(der.data(), uint32_t(der.size()));
  return BinaryToHex(ByteSpan(d.data(), d.size()), true);
}

// The key-provider property of the store's certificate with that SHA-1.
bool KeyProvInfo(const std::string& sha1, std::u16string& container, std::u16string& prov, DWORD& type, DWORD& spec) {
  // The store is opened anew, so the property is read as it was saved and not taken from the
  // import's result.
  const sysapi::HCERTSTORE s = sysapi::CertOpenStore(sysapi::CERT_STORE_PROV_SYSTEM_W, sysapi::X509_ASN_ENCODING, 0,
                                                     sysapi::CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  bool found = false;
  // The loop goes on after a match because passing c back in releases it. Leaving early would keep
  // that context open.
  for (auto c = sysapi::CertEnumCertificatesInStore(s, 0); c != 0; c = sysapi::CertEnumCertificatesInStore(s, c)) {
    ByteArray der;
    ovik::CertGetEncodedCertificate(c, der);
    DWORD n = 0;
    // A null buffer asks for the size only. The call fails for a certificate without the property,
    // which is then passed over.
    if (Sha1Hex(der) != sha1 || !sysapi::CertGetCertificateContextProperty(c, sysapi::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n))
      continue;
    // The buffer is made of 64-bit words so that the structure and its pointers are aligned. The
    // size is rounded up: 100 bytes give 100 / 8 + 1 = 13 words, or 104 bytes.
    std::vector<uint64_t> buf(n / 8 + 1);
    sysapi::CertGetCertificateContextProperty(c, sysapi::CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n);
    const auto* info = reinterpret_cast<const sysapi::CRYPT_KEY_PROV_INFO*>(buf.data());
    // The string pointers lead into buf, so the text has to be copied before buf goes away.
    container = info->pwszContainerName;
    prov = info->pwszProvName;
    type = info->dwProvType;
    spec = info->dwKeySpec;
    found = true;
  }
  sysapi::CertCloseStore(s, 0);
  return found;
}

// Returns the signature of "abc" in big-endian order, or an empty array with the reason in error.
// A null pin leaves the provider without one.
ByteArray SignAbc(const std::u16string& container, const std::u16string& prov, DWORD type, DWORD spec,
                  const char* pin, DWORD& error) {
  sysapi::HCRYPTPROV p = 0;
  ByteArray sig;
  if (!sysapi::CryptAcquireContextW(&p, container.c_str(), prov.c_str(), type, 0)) {
    error = sysapi::GetLastError();
    return sig;
  }
  if (pin != nullptr) sysapi::CryptSetProvParam(p, sysapi::PP_KEYEXCHANGE_PIN, reinterpret_cast<const uint8_t*>(pin), 0);
  sysapi::HCRYPTHASH h = 0;
  DWORD n = 512;
  sig.resize(n);
  // The chain stops at the first failing call, so the last error belongs to that call.
  const bool ok = sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h) &&
                  sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0) &&
                  sysapi::CryptSignHashW(h, spec, nullptr, 0, sig.data(), &n);
  // The error is read before the handles are closed, since those calls may replace it.
  error = ok ? 0 : sysapi::GetLastError();
  sysapi::CryptDestroyHash(h);
  sysapi::CryptReleaseContext(p, 0);
  sig.resize(ok ? n : 0);
  // CryptoAPI returns RSA signatures with the lowest byte first, while the fixture has the highest
  // byte first.
  std::reverse(sig.begin(), sig.end());
  return sig;
}

TEST(WinPfxImport, RsaKeyLandsInAGuidContainerOfTheAesCsp) {
  wintest::FreshRoots();
  const ByteArray pfx = wintest::Fixture("rsa.p12");
  const std::string leaf = Sha1Hex(wintest::Fixture("rsa_cert.der"));
  std::vector<sysapi::TPfxImported> imported;
  // A wrong password must be reported and must add nothing to the list.
  EXPECT_EQ(sysapi::ImportPfxToSystemStore("MY", pfx, "wrong", false, nullptr, imported), 86u);
  EXPECT_TRUE(imported.empty());
  ASSERT_EQ(sysapi::ImportPfxToSystemStore("MY", pfx, "pfx pass", false, nullptr, imported), 0u);
  ASSERT_EQ(imported.size(), 2u);
  int withKey = 0;
  // The file holds two certificates, but only the one that owns the key gets a container name.
  for (const auto& i : imported) withKey += !i.Container.empty();
  EXPECT_EQ(withKey, 1);

  std::u16string container, prov;
  DWORD type = 0, spec = 0;
  ASSERT_TRUE(KeyProvInfo(leaf, container, prov, type, spec));
  // A GUID has 36 characters and the braces add 2. The version digit opens the third group, at
  // index 1 + 8 + 1 + 4 + 1 = 15.
  ASSERT_EQ(container.size(), 38u);
  EXPECT_EQ(container[0], u'{');
  EXPECT_EQ(container[37], u'}');
  EXPECT_EQ(container[15], u'4');  // a version 4 GUID
  EXPECT_EQ(prov, u"Microsoft Enhanced RSA and AES Cryptographic Provider");
  EXPECT_EQ(type, sysapi::PROV_RSA_AES);
  EXPECT_EQ(spec, sysapi::AT_KEYEXCHANGE);
  DWORD error = 0;
  EXPECT_EQ(SignAbc(container, prov, type, spec, nullptr, error), wintest::Fixture("abc_sha256.sig"));
  EXPECT_EQ(error, 0u);
}

// The three attempts use the same container, but each acquires its own context, so a PIN given in
// one attempt is not passed on by the test to the next.
TEST(WinPfxImport, ProtectedImportSignsOnlyWithThePin) {
  wintest::FreshRoots();
  sysapi::SetPinPrompt(nullptr);
  std::vector<sysapi::TPfxImported> imported;
  const std::string pin = "2468";
  // A pointer to a PIN makes the import protected. The other tests pass null here.
  ASSERT_EQ(sysapi::ImportPfxToSystemStore("MY", wintest::Fixture("rsa.p12"), "pfx pass", false, &pin, imported), 0u);
  std::u16string container, prov;
  DWORD type = 0, spec = 0;
  ASSERT_TRUE(KeyProvInfo(Sha1Hex(wintest::Fixture("rsa_cert.der")), container, prov, type, spec));
  DWORD error = 0;
  EXPECT_TRUE(SignAbc(container, prov, type, spec, nullptr, error).empty());
  EXPECT_EQ(error, sysapi::ERROR_CANCELLED);
  EXPECT_TRUE(SignAbc(container, prov, type, spec, "1357", error).empty());
  EXPECT_EQ(error, sysapi::SCARD_W_WRONG_CHV);
  EXPECT_EQ(SignAbc(container, prov, type, spec, "2468", error), wintest::Fixture("abc_sha256.sig"));
}

// DSA signatures differ from run to run, so the result is verified with the container's own key
// instead of a fixture.
TEST(WinPfxImport, DsaKeyLandsInTheDssCsp) {
  wintest::FreshRoots();
  std::vector<sysapi::TPfxImported> imported;
  ASSERT_EQ(sysapi::ImportPfxToSystemStore("MY", wintest::Fixture("dsa.p12"), "pfx pass", false, nullptr, imported), 0u);
  ASSERT_EQ(imported.size(), 1u);
  std::u16string container, prov;
  DWORD type = 0, spec = 0;
  ASSERT_TRUE(KeyProvInfo(imported[0].Sha1, container, prov, type, spec));
  EXPECT_EQ(prov, u"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider");
  EXPECT_EQ(type, sysapi::PROV_DSS_DH);
  EXPECT_EQ(spec, sysapi::AT_SIGNATURE);
  sysapi::HCRYPTPROV p = 0;
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, container.c_str(), prov.c_str(), type, 0));
  sysapi::HCRYPTHASH h = 0;
  sysapi::HCRYPTKEY k = 0;
  ASSERT_TRUE(sysapi::CryptCreateHash(p, 0x8004, 0, 0, &h));
  ASSERT_TRUE(sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  // A DSS signature here is two numbers of 20 bytes each.
  uint8_t sig[40];
  DWORD n = sizeof sig;
  ASSERT_TRUE(sysapi::CryptSignHashW(h, spec, nullptr, 0, sig, &n));
  ASSERT_TRUE(sysapi::CryptGetUserKey(p, spec, &k));
  EXPECT_TRUE(sysapi::CryptVerifySignatureW(h, sig, n, k, nullptr, 0));
  sysapi::CryptDestroyKey(k);
  sysapi::CryptDestroyHash(h);
  sysapi::CryptReleaseContext(p, 0);
}

}  // namespace
}  // namespace ovik
