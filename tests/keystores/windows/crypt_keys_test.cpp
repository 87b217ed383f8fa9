// CryptoAPI keys over the stand-in, checked against openssl: MSBLOB import
// and export, signatures, decryption, the encrypted key files and PINs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/private_files.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using sysapi::BOOL;
using sysapi::DWORD;
using sysapi::HCRYPTHASH;
using sysapi::HCRYPTKEY;
using sysapi::HCRYPTPROV;

constexpr char16_t kAES[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

HCRYPTPROV NewContainer(const char16_t* name) {
  HCRYPTPROV p = 0;
  EXPECT_TRUE(sysapi::CryptAcquireContextW(&p, name, kAES, sysapi::PROV_RSA_AES, sysapi::CRYPT_NEWKEYSET));
  return p;
}

// The private blob as a signature key.
ByteArray AsSignatureBlob(ByteArray blob) {
  blob[4] = 0x00;
  blob[5] = 0x24;
  return blob;
}

ByteArray SignAbc(HCRYPTPROV p, DWORD spec, DWORD* error = nullptr) {
  HCRYPTHASH h = 0;
  EXPECT_TRUE(sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h));
  EXPECT_TRUE(sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  DWORD n = 0;
  ByteArray sig;
  BOOL ok = sysapi::CryptSignHashW(h, spec, nullptr, 0, nullptr, &n);
  if (ok) {
    sig.resize(n);
    ok = sysapi::CryptSignHashW(h, spec, nullptr, 0, sig.data(), &n);
  }
  if (error != nullptr) *error = ok ? 0 : sysapi::GetLastError();
  sysapi::CryptDestroyHash(h);
  if (!ok) return {};
  sig.resize(n);
  std::reverse(sig.begin(), sig.end());
  return sig;
}

ByteArray Export(HCRYPTKEY k, DWORD type, DWORD* error = nullptr) {
  DWORD n = 0;
  if (!sysapi::CryptExportKey(k, 0, type, 0, nullptr, &n)) {
    if (error != nullptr) *error = sysapi::GetLastError();
    return {};
  }
  ByteArray b(n);
  if (!sysapi::CryptExportKey(k, 0, type, 0, b.data(), &n)) {
    if (error != nullptr) *error = sysapi::GetLastError();
    return {};
  }
  b.resize(n);
  return b;
}

std::string KeyFileOf(const std::string& base, DWORD spec) {
  const std::string keys = base + "/user/.keys/rsa";
  const std::vector<std::string> c = sysapi::ListFolder(keys, true);
  EXPECT_EQ(c.size(), 1u);
  return keys + "/" + (c.empty() ? std::string() : c[0]) + (spec == 2 ? "/signature.p8" : "/exchange.p8");
}

TEST(WinCryptKeys, MSBlobSignsAsOpenSSLAndExportsBack) {
  wintest::FreshRoots();
  const ByteArray blob = wintest::Fixture("rsa.msblob"), pub = wintest::Fixture("rsa_pub.msblob");
  HCRYPTPROV p = NewContainer(u"import");
  HCRYPTKEY k = 0;
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_EXPORTABLE, &k));
  EXPECT_EQ(SignAbc(p, sysapi::AT_KEYEXCHANGE), wintest::Fixture("abc_sha256.sig"));
  DWORD error = 0;
  EXPECT_TRUE(SignAbc(p, sysapi::AT_SIGNATURE, &error).empty());
  EXPECT_EQ(error, sysapi::NTE_NO_KEY);
  EXPECT_EQ(Export(k, sysapi::PRIVATEKEYBLOB), blob);
  EXPECT_EQ(Export(k, sysapi::PUBLICKEYBLOB), pub);
  sysapi::CryptDestroyKey(k);
  sysapi::CryptReleaseContext(p, 0);

  // A later context finds the key in its container.
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, u"IMPORT", nullptr, sysapi::PROV_RSA_FULL, 0));
  ASSERT_TRUE(sysapi::CryptGetUserKey(p, sysapi::AT_KEYEXCHANGE, &k));
  uint8_t bits[4];
  DWORD n = sizeof bits;
  ASSERT_TRUE(sysapi::CryptGetKeyParam(k, sysapi::KP_KEYLEN, bits, &n, 0));
  EXPECT_EQ(bits[0] | bits[1] << 8, 2048);
  EXPECT_FALSE(sysapi::CryptGetKeyParam(k, sysapi::KP_CERTIFICATE, nullptr, &n, 0));
  EXPECT_EQ(Export(k, sysapi::PUBLICKEYBLOB), pub);

  ByteArray data = wintest::Fixture("secret.enc");
  std::reverse(data.begin(), data.end());
  n = DWORD(data.size());
  ASSERT_TRUE(sysapi::CryptDecrypt(k, 0, sysapi::TRUE, 0, data.data(), &n));
  EXPECT_EQ(std::string(data.begin(), data.begin() + n), "secret text");
  sysapi::CryptDestroyKey(k);
  // SHA-256 is not offered by the base CSP.
  HCRYPTHASH h = 0;
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, u"import", u"Microsoft Base Cryptographic Provider v1.0",
                                           sysapi::PROV_RSA_FULL, 0));
  EXPECT_FALSE(sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_BAD_ALGID);
  sysapi::CryptReleaseContext(p, 0);
}

TEST(WinCryptKeys, KeyFilesAreEncryptedPKCS8UnderTheStoreKey) {
  const std::string base = wintest::FreshRoots();
  const ByteArray blob = AsSignatureBlob(wintest::Fixture("rsa.msblob"));
  HCRYPTPROV p = NewContainer(u"files");
  HCRYPTKEY k = 0;
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, 0, &k));
  DWORD error = 0;
  EXPECT_TRUE(Export(k, sysapi::PRIVATEKEYBLOB, &error).empty());
  EXPECT_EQ(error, sysapi::NTE_BAD_KEY_STATE);
  EXPECT_EQ(SignAbc(p, sysapi::AT_SIGNATURE), wintest::Fixture("abc_sha256.sig"));
  sysapi::CryptDestroyKey(k);
  sysapi::CryptReleaseContext(p, 0);

  const std::string file = KeyFileOf(base, 2);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((base + "/user/.keys/store.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((base + "/user/.keys/rsa").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string password;
  ASSERT_EQ(sysapi::GetStoreKeyPassword(base + "/user/.keys", false, password), sysapi::ERROR_SUCCESS);
  if (wintest::Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
  const std::string modulus = wintest::Shell("openssl rsa -in " + std::string(OVIK_TEST_DATA_DIR) +
                                    "/keystores/windows/rsa.pem -noout -modulus 2>/dev/null");
  EXPECT_EQ(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:" + password +
                  " 2>/dev/null | openssl rsa -noout -modulus 2>/dev/null"),
            modulus);
  EXPECT_EQ(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:wrong 2>/dev/null"), "");
}

TEST(WinCryptKeys, ProtectedKeysNeedTheirPin) {
  const std::string base = wintest::FreshRoots();
  const ByteArray blob = AsSignatureBlob(wintest::Fixture("rsa.msblob"));
  const ByteArray expected = wintest::Fixture("abc_sha256.sig");
  sysapi::SetPinPrompt(nullptr);
  HCRYPTPROV p = NewContainer(u"protected");
  HCRYPTKEY k = 0;
  EXPECT_FALSE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_USER_PROTECTED, &k));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::ERROR_CANCELLED);
  // An empty PIN would write the key in the clear.
  ASSERT_TRUE(sysapi::CryptSetProvParam(p, sysapi::PP_SIGNATURE_PIN, reinterpret_cast<const uint8_t*>(""), 0));
  EXPECT_FALSE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_USER_PROTECTED, &k));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::ERROR_INVALID_PARAMETER);
  sysapi::HCRYPTKEY none = 0;
  EXPECT_FALSE(sysapi::CryptGetUserKey(p, sysapi::AT_SIGNATURE, &none));
  ASSERT_TRUE(sysapi::CryptSetProvParam(p, sysapi::PP_SIGNATURE_PIN, reinterpret_cast<const uint8_t*>("1234"), 0));
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_USER_PROTECTED, &k));
  EXPECT_EQ(SignAbc(p, sysapi::AT_SIGNATURE), expected);
  sysapi::CryptDestroyKey(k);
  sysapi::CryptReleaseContext(p, 0);

  struct Case {
    const char* ContextPin;  // nullptr: none set
    const char* Prompted;    // nullptr: no prompt hook
    DWORD Error;             // 0: signs
  } cases[] = {
      {nullptr, nullptr, sysapi::ERROR_CANCELLED},
      {nullptr, "1234", 0},
      {"0000", "1234", sysapi::SCARD_W_WRONG_CHV},  // the context's PIN goes first
      {"1234", nullptr, 0},
  };
  for (const Case& c : cases) {
    if (c.Prompted != nullptr)
      sysapi::SetPinPrompt([&](const std::string& container, std::string& pin) {
        EXPECT_EQ(container, "protected");
        pin = c.Prompted;
        return true;
      });
    else
      sysapi::SetPinPrompt(nullptr);
    ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, u"protected", kAES, sysapi::PROV_RSA_AES, 0));
    if (c.ContextPin != nullptr)
      sysapi::CryptSetProvParam(p, sysapi::PP_SIGNATURE_PIN, reinterpret_cast<const uint8_t*>(c.ContextPin), 0);
    DWORD error = 0;
    const ByteArray sig = SignAbc(p, sysapi::AT_SIGNATURE, &error);
    EXPECT_EQ(error, c.Error);
    if (c.Error == 0) {
      EXPECT_EQ(sig, expected);
    }
    sysapi::CryptReleaseContext(p, 0);
  }
  sysapi::SetPinPrompt(nullptr);
  std::string storeKey;
  ASSERT_EQ(sysapi::GetStoreKeyPassword(base + "/user/.keys", true, storeKey), sysapi::ERROR_SUCCESS);
  if (wintest::Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
  const std::string file = KeyFileOf(base, 2);
  EXPECT_EQ(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:" + storeKey + " 2>/dev/null"), "");
  EXPECT_NE(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:1234 2>/dev/null"), "");
}

TEST(WinCryptKeys, VerificationContextKeysStayInMemory) {
  const std::string base = wintest::FreshRoots();
  const ByteArray blob = wintest::Fixture("rsa.msblob"), pub = wintest::Fixture("rsa_pub.msblob");
  HCRYPTPROV p = 0;
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, nullptr, kAES, sysapi::PROV_RSA_AES, sysapi::CRYPT_VERIFYCONTEXT));
  HCRYPTKEY priv = 0, pubKey = 0;
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_EXPORTABLE, &priv));
  ASSERT_TRUE(sysapi::CryptImportKey(p, pub.data(), DWORD(pub.size()), 0, 0, &pubKey));
  EXPECT_EQ(Export(priv, sysapi::PRIVATEKEYBLOB), blob);
  DWORD error = 0;
  EXPECT_TRUE(Export(pubKey, sysapi::PRIVATEKEYBLOB, &error).empty());
  EXPECT_EQ(error, sysapi::NTE_BAD_KEY);
  HCRYPTHASH h = 0;
  ASSERT_TRUE(sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h));
  ASSERT_TRUE(sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  ByteArray sig = wintest::Fixture("abc_sha256.sig");
  std::reverse(sig.begin(), sig.end());
  EXPECT_TRUE(sysapi::CryptVerifySignatureW(h, sig.data(), DWORD(sig.size()), pubKey, nullptr, 0));
  sig[5] ^= 1;
  EXPECT_FALSE(sysapi::CryptVerifySignatureW(h, sig.data(), DWORD(sig.size()), pubKey, nullptr, 0));
  sysapi::CryptDestroyHash(h);
  sysapi::CryptDestroyKey(priv);
  sysapi::CryptDestroyKey(pubKey);
  sysapi::CryptReleaseContext(p, 0);
  EXPECT_NE(::access((base + "/user/.keys").c_str(), F_OK), 0);

  // Malformed blobs.
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, nullptr, kAES, sysapi::PROV_RSA_AES, sysapi::CRYPT_VERIFYCONTEXT));
  for (size_t cut : {size_t(7), size_t(20), blob.size() - 1}) {
    EXPECT_FALSE(sysapi::CryptImportKey(p, blob.data(), DWORD(cut), 0, 0, &priv)) << cut;
  }
  ByteArray longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(sysapi::CryptImportKey(p, longer.data(), DWORD(longer.size()), 0, 0, &priv));
  sysapi::CryptReleaseContext(p, 0);
}

}  // namespace
}  // namespace ovik
