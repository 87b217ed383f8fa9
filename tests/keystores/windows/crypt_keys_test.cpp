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

// CRYPT_NEWKEYSET creates the container and fails if it already exists, so tests call FreshRoots
// before this. A failure is recorded but does not stop the test.
HCRYPTPROV NewContainer(const char16_t* name) {
  HCRYPTPROV p = 0;
  EXPECT_TRUE(sysapi::CryptAcquireContextW(&p, name, kAES, sysapi::PROV_RSA_AES, sysapi::CRYPT_NEWKEYSET));
  return p;
}

// The private blob as a signature key.
ByteArray AsSignatureBlob(ByteArray blob) {
  // Bytes 4 and 5 are the low half of the little-endian algorithm id in the blob header, here set
  // to 0x2400. Import picks the key slot from that id, so the same key lands under AT_SIGNATURE
  // instead of AT_KEYEXCHANGE. The blob is taken by value, so the caller's copy keeps its id.
  blob[4] = 0x00;
  blob[5] = 0x24;
  return blob;
}

// Signs the SHA-256 hash of "abc" with the container key in the given slot. The result is
// big-endian, as openssl writes it, and empty on failure; the error, if asked for, is set to 0 on
// success.
ByteArray SignAbc(HCRYPTPROV p, DWORD spec, DWORD* error = nullptr) {
  HCRYPTHASH h = 0;
  EXPECT_TRUE(sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h));
  EXPECT_TRUE(sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  DWORD n = 0;
  ByteArray sig;
  // The first call only gets the length and the second signs. A missing key may be reported by
  // either, so ok carries the outcome of both.
  BOOL ok = sysapi::CryptSignHashW(h, spec, nullptr, 0, nullptr, &n);
  if (ok) {
    sig.resize(n);
    ok = sysapi::CryptSignHashW(h, spec, nullptr, 0, sig.data(), &n);
  }
  // Read before the hash is destroyed, since a later API call may overwrite the last error.
  if (error != nullptr) *error = ok ? 0 : sysapi::GetLastError();
  sysapi::CryptDestroyHash(h);
  if (!ok) return {};
  // Cut to the length actually written before reversing; otherwise unused tail bytes would end up
  // at the front. CryptoAPI signatures are little-endian, hence the reversal.
  sig.resize(n);
  std::reverse(sig.begin(), sig.end());
  return sig;
}

// Asks for the size, then exports without a wrapping key. On failure it returns an empty array and
// stores the last error; on success the error variable is left as it was, unlike in SignAbc.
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

// Finds the key file without knowing how the container's folder is named, by expecting exactly one
// folder under the rsa directory. Call it only when the test has created a single container. Spec
// 2 is AT_SIGNATURE; other values give the exchange key's path.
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
  // RSA signatures with PKCS#1 v1.5 padding are deterministic, so the bytes can be compared with a
  // stored openssl signature. The unmodified blob fills only the exchange slot, so the signature
  // slot reports NTE_NO_KEY below.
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
  // The container was created as "import" under another provider type and is opened here as
  // "IMPORT", so the lookup must ignore case and find the key through either RSA type.
  ASSERT_TRUE(sysapi::CryptGetUserKey(p, sysapi::AT_KEYEXCHANGE, &k));
  uint8_t bits[4];
  DWORD n = sizeof bits;
  ASSERT_TRUE(sysapi::CryptGetKeyParam(k, sysapi::KP_KEYLEN, bits, &n, 0));
  // The parameter is a little-endian DWORD, of which the low two bytes suffice: 0x00 | 0x08 << 8
  // is 2048.
  EXPECT_EQ(bits[0] | bits[1] << 8, 2048);
  EXPECT_FALSE(sysapi::CryptGetKeyParam(k, sysapi::KP_CERTIFICATE, nullptr, &n, 0));
  EXPECT_EQ(Export(k, sysapi::PUBLICKEYBLOB), pub);

  ByteArray data = wintest::Fixture("secret.enc");
  // The ciphertext fixture is in openssl's big-endian order, while CryptDecrypt expects
  // little-endian input.
  std::reverse(data.begin(), data.end());
  n = DWORD(data.size());
  // Decrypts in place: n goes in as the ciphertext length and comes out as the plaintext length,
  // so only the first n bytes are text afterwards.
  ASSERT_TRUE(sysapi::CryptDecrypt(k, 0, sysapi::TRUE, 0, data.data(), &n));
  EXPECT_EQ(std::string(data.begin(), data.begin() + n), "secret text");
  sysapi::CryptDestroyKey(k);
  // SHA-256 is not offered by the base CSP.
  HCRYPTHASH h = 0;
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, u"import", u"Microsoft Base Cryptographic Provider v1.0",
                                           sysapi::PROV_RSA_FULL, 0));
  EXPECT_FALSE(sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_BAD_ALGID);
  // Every digest the CSP enumerates hashes.
  for (sysapi::ALG_ID alg : {0x8001u, 0x8003u, 0x8004u}) {
    ASSERT_TRUE(sysapi::CryptCreateHash(p, alg, 0, 0, &h)) << std::hex << alg;
    uint8_t size[4];
    n = sizeof size;
    ASSERT_TRUE(sysapi::CryptGetHashParam(h, sysapi::HP_HASHSIZE, size, &n, 0));
    n = 0;
    ASSERT_TRUE(sysapi::CryptGetHashParam(h, sysapi::HP_HASHVAL, nullptr, &n, 0));
    // The length reported for the value must agree with the separate size parameter. Comparing its
    // low byte is enough because these digests are far shorter than 256 bytes.
    EXPECT_EQ(n, size[0]);
    sysapi::CryptDestroyHash(h);
  }
  sysapi::CryptReleaseContext(p, 0);
}

TEST(WinCryptKeys, KeyFilesAreEncryptedPKCS8UnderTheStoreKey) {
  const std::string base = wintest::FreshRoots();
  const ByteArray blob = AsSignatureBlob(wintest::Fixture("rsa.msblob"));
  HCRYPTPROV p = NewContainer(u"files");
  HCRYPTKEY k = 0;
  // Imported without CRYPT_EXPORTABLE: the private key can sign, but exporting it is refused with
  // NTE_BAD_KEY_STATE.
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
  // The mask drops the file type bits from st_mode. Key files and the store key are readable and
  // writable by the owner alone, and the folder is 0700 because a directory also needs the execute
  // bit to be entered.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((base + "/user/.keys/store.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((base + "/user/.keys/rsa").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string password;
  ASSERT_EQ(sysapi::GetStoreKeyPassword(base + "/user/.keys", false, password), sysapi::ERROR_SUCCESS);
  // Placed after the checks that need no external tool, so those still run where openssl is
  // absent.
  if (wintest::Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
  const std::string modulus = wintest::Shell("openssl rsa -in " + std::string(OVIK_TEST_DATA_DIR) +
                                    "/keystores/windows/rsa.pem -noout -modulus 2>/dev/null");
  // Reading the file with openssl and the store key's password shows that it is ordinary encrypted
  // PKCS#8, and the equal modulus shows that it holds the imported key. Error output is discarded
  // so that a failed command yields an empty string, which the wrong-password check relies on.
  EXPECT_EQ(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:" + password +
                  " 2>/dev/null | openssl rsa -noout -modulus 2>/dev/null"),
            modulus);
  EXPECT_EQ(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:wrong 2>/dev/null"), "");
}

TEST(WinCryptKeys, ProtectedKeysNeedTheirPin) {
  const std::string base = wintest::FreshRoots();
  const ByteArray blob = AsSignatureBlob(wintest::Fixture("rsa.msblob"));
  const ByteArray expected = wintest::Fixture("abc_sha256.sig");
  // With neither a prompt hook nor a PIN in the context there is no source for a PIN, so the
  // protected import below ends as cancelled.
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
  // Neither refused import may leave a key behind in the container.
  EXPECT_FALSE(sysapi::CryptGetUserKey(p, sysapi::AT_SIGNATURE, &none));
  // The PIN now held by the context encrypts the key on import and also serves the signature
  // below, which needs no prompt.
  ASSERT_TRUE(sysapi::CryptSetProvParam(p, sysapi::PP_SIGNATURE_PIN, reinterpret_cast<const uint8_t*>("1234"), 0));
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_USER_PROTECTED, &k));
  EXPECT_EQ(SignAbc(p, sysapi::AT_SIGNATURE), expected);
  sysapi::CryptDestroyKey(k);
  sysapi::CryptReleaseContext(p, 0);

  // Each row opens the stored key again with another combination of PIN sources. In the third row
  // the prompt would supply the right PIN, yet signing fails: a wrong context PIN is final and is
  // not followed by a prompt.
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
    // The hook captures the current case by reference, so it is replaced or cleared in each round
    // before the key is used.
    if (c.Prompted != nullptr)
      sysapi::SetPinPrompt([&](const std::string& container, std::string& pin) {
        EXPECT_EQ(container, "protected");
        pin = c.Prompted;
        return true;
      });
    else
      sysapi::SetPinPrompt(nullptr);
    // A new context for each case keeps a PIN set in one round from helping the next.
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
  // The hook is not tied to a context and would outlive this test, so it is removed before the
  // captured case goes out of scope.
  sysapi::SetPinPrompt(nullptr);
  std::string storeKey;
  ASSERT_EQ(sysapi::GetStoreKeyPassword(base + "/user/.keys", true, storeKey), sysapi::ERROR_SUCCESS);
  if (wintest::Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
  const std::string file = KeyFileOf(base, 2);
  // A protected key is encrypted under its PIN instead of the store key: the store password must
  // give no output and the PIN must give the key.
  EXPECT_EQ(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:" + storeKey + " 2>/dev/null"), "");
  EXPECT_NE(wintest::Shell("openssl pkey -inform DER -in " + file + " -passin pass:1234 2>/dev/null"), "");
}

TEST(WinCryptKeys, VerificationContextKeysStayInMemory) {
  const std::string base = wintest::FreshRoots();
  const ByteArray blob = wintest::Fixture("rsa.msblob"), pub = wintest::Fixture("rsa_pub.msblob");
  HCRYPTPROV p = 0;
  // CRYPT_VERIFYCONTEXT opens a context without a named container, so imported keys live only as
  // long as their handles. The check for the .keys folder further down confirms that nothing was
  // written.
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, nullptr, kAES, sysapi::PROV_RSA_AES, sysapi::CRYPT_VERIFYCONTEXT));
  HCRYPTKEY priv = 0, pubKey = 0;
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_EXPORTABLE, &priv));
  ASSERT_TRUE(sysapi::CryptImportKey(p, pub.data(), DWORD(pub.size()), 0, 0, &pubKey));
  EXPECT_EQ(Export(priv, sysapi::PRIVATEKEYBLOB), blob);
  DWORD error = 0;
  // A public key has no private half to export, which is reported as NTE_BAD_KEY, distinct from
  // the NTE_BAD_KEY_STATE of a private key that is not exportable.
  EXPECT_TRUE(Export(pubKey, sysapi::PRIVATEKEYBLOB, &error).empty());
  EXPECT_EQ(error, sysapi::NTE_BAD_KEY);
  HCRYPTHASH h = 0;
  ASSERT_TRUE(sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h));
  ASSERT_TRUE(sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  ByteArray sig = wintest::Fixture("abc_sha256.sig");
  // The fixture is big-endian and verification takes little-endian signatures, the reverse of the
  // step in SignAbc.
  std::reverse(sig.begin(), sig.end());
  EXPECT_TRUE(sysapi::CryptVerifySignatureW(h, sig.data(), DWORD(sig.size()), pubKey, nullptr, 0));
  // One flipped bit must be enough for rejection. The same hash object serves both verifications.
  sig[5] ^= 1;
  EXPECT_FALSE(sysapi::CryptVerifySignatureW(h, sig.data(), DWORD(sig.size()), pubKey, nullptr, 0));
  sysapi::CryptDestroyHash(h);
  sysapi::CryptDestroyKey(priv);
  sysapi::CryptDestroyKey(pubKey);
  sysapi::CryptReleaseContext(p, 0);
  EXPECT_NE(::access((base + "/user/.keys").c_str(), F_OK), 0);

  // Malformed blobs.
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, nullptr, kAES, sysapi::PROV_RSA_AES, sysapi::CRYPT_VERIFYCONTEXT));
  // The cuts hit different parts: 7 bytes is one short of the 8-byte blob header, 20 bytes ends
  // after that header and the 12-byte RSA header with no key numbers, and the last lacks just the
  // final byte.
  for (size_t cut : {size_t(7), size_t(20), blob.size() - 1}) {
    EXPECT_FALSE(sysapi::CryptImportKey(p, blob.data(), DWORD(cut), 0, 0, &priv)) << cut;
  }
  // Extra bytes are refused too, so the length must match the key size exactly.
  ByteArray longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(sysapi::CryptImportKey(p, longer.data(), DWORD(longer.size()), 0, 0, &priv));
  sysapi::CryptReleaseContext(p, 0);
}

TEST(WinCryptKeys, DsaKeyInTheDssCsp) {
  const std::string base = wintest::FreshRoots();
  const ByteArray blob = wintest::Fixture("dsa.msblob"), pub = wintest::Fixture("dsa_pub.msblob");
  HCRYPTPROV p = 0;
  // RSA CSPs do not take DSS keys.
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, nullptr, kAES, sysapi::PROV_RSA_AES, sysapi::CRYPT_VERIFYCONTEXT));
  HCRYPTKEY k = 0;
  EXPECT_FALSE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, 0, &k));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_BAD_ALGID);
  sysapi::CryptReleaseContext(p, 0);

  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, u"dss", nullptr, sysapi::PROV_DSS, sysapi::CRYPT_NEWKEYSET));
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, sysapi::CRYPT_EXPORTABLE, &k));
  // The 20-byte seed that ends a DSS blob is unused when its counter is
  // 0xFFFFFFFF; writers fill it as they like.
  auto withoutSeed = [](ByteArray b) {
    // The size check keeps the subtraction from wrapping when a failed export has returned an
    // empty array.
    b.resize(b.size() >= 20 ? b.size() - 20 : 0);
    return b;
  };
  EXPECT_EQ(withoutSeed(Export(k, sysapi::PUBLICKEYBLOB)), withoutSeed(pub));
  EXPECT_EQ(withoutSeed(Export(k, sysapi::PRIVATEKEYBLOB)), withoutSeed(blob));
  uint8_t bits[4];
  DWORD n = sizeof bits;
  ASSERT_TRUE(sysapi::CryptGetKeyParam(k, sysapi::KP_KEYLEN, bits, &n, 0));
  // 0x00 | 0x04 << 8 is 1024.
  EXPECT_EQ(bits[0] | bits[1] << 8, 1024);
  HCRYPTHASH h = 0;
  ASSERT_TRUE(sysapi::CryptCreateHash(p, 0x8004, 0, 0, &h));
  ASSERT_TRUE(sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  n = 0;
  ASSERT_TRUE(sysapi::CryptSignHashW(h, sysapi::AT_SIGNATURE, nullptr, 0, nullptr, &n));
  // A DSS signature here is r and s at 20 bytes each, so 40 bytes in all, whatever the 1024-bit
  // size of the key.
  ASSERT_EQ(n, 40u);
  ByteArray sig(n);
  ASSERT_TRUE(sysapi::CryptSignHashW(h, sysapi::AT_SIGNATURE, nullptr, 0, sig.data(), &n));
  // DSA normally mixes a fresh random number into each signature, so there is no fixed value to
  // compare with; it is verified instead, here and later by openssl.
  EXPECT_TRUE(sysapi::CryptVerifySignatureW(h, sig.data(), n, k, nullptr, 0));
  sig[3] ^= 1;
  EXPECT_FALSE(sysapi::CryptVerifySignatureW(h, sig.data(), n, k, nullptr, 0));
  // Undoes the flip, because the signature is converted for openssl further down.
  sig[3] ^= 1;
  sysapi::CryptDestroyHash(h);
  sysapi::CryptDestroyKey(k);
  sysapi::CryptReleaseContext(p, 0);
  if (wintest::Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
  // r and s little-endian, 20 bytes each: DER for openssl.
  auto integer = [](ByteArray le) {
    // DER integers are big-endian and as short as possible, so after the reversal leading zeros
    // go, except one that keeps the top bit clear.
    std::reverse(le.begin(), le.end());
    while (le.size() > 1 && le[0] == 0 && (le[1] & 0x80) == 0) le.erase(le.begin());
    // A set top bit would make the number negative, so a zero byte goes in front. A 20-byte value
    // starting with 0x9A becomes 21 bytes and is encoded as 02 15 00 9A and so on.
    if (le[0] & 0x80) le.insert(le.begin(), 0);
    ByteArray out{0x02, uint8_t(le.size())};
    out.insert(out.end(), le.begin(), le.end());
    return out;
  };
  ByteArray body = integer(ByteArray(sig.begin(), sig.begin() + 20));
  const ByteArray s = integer(ByteArray(sig.begin() + 20, sig.end()));
  body.insert(body.end(), s.begin(), s.end());
  // The one-byte length form holds up to 127. Two integers of at most 2 + 21 bytes make 46, so it
  // always fits.
  ByteArray der{0x30, uint8_t(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  const std::string sigFile = base + "/dsa.sig", dataFile = base + "/abc.txt";
  FILE* f = std::fopen(sigFile.c_str(), "wb");
  std::fwrite(der.data(), 1, der.size(), f);
  std::fclose(f);
  f = std::fopen(dataFile.c_str(), "wb");
  std::fwrite("abc", 1, 3, f);
  std::fclose(f);
  // Standard error is merged in so that the message is found on whichever stream openssl prints
  // it.
  EXPECT_NE(wintest::Shell("openssl dgst -sha1 -prverify " + std::string(OVIK_TEST_DATA_DIR) +
                           "/keystores/windows/dsa.pem -signature " + sigFile + " " + dataFile + " 2>&1")
                .find("Verified OK"),
            std::string::npos);
}

void WriteFile(const std::string& path, ByteSpan data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// A context that signed with its container key and then replaced that key
// signs with the new one.
TEST(WinCryptKeys, ReplacedKeySignsInTheSameContext) {
  wintest::FreshRoots();
  HCRYPTPROV p = NewContainer(u"replaced");
  // The second round generates a key over the first in the same slot. Its signature is checked
  // with the new key's handle, so a context that kept using the earlier key would fail here.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HCRYPTKEY k = 0;
    // The upper 16 bits of the flags carry the key length, here 1024 bits.
    ASSERT_TRUE(sysapi::CryptGenKey(p, sysapi::AT_SIGNATURE, 1024u << 16, &k));
    HCRYPTHASH h = 0;
    ASSERT_TRUE(sysapi::CryptCreateHash(p, 0x800C, 0, 0, &h));
    ASSERT_TRUE(sysapi::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
    // A 1024-bit RSA signature is 128 bytes, so the buffer is sized directly without a call that
    // asks for the length.
    ByteArray sig(128);
    DWORD n = DWORD(sig.size());
    ASSERT_TRUE(sysapi::CryptSignHashW(h, sysapi::AT_SIGNATURE, nullptr, 0, sig.data(), &n));
    EXPECT_TRUE(sysapi::CryptVerifySignatureW(h, sig.data(), n, k, nullptr, 0));
    sysapi::CryptDestroyHash(h);
    sysapi::CryptDestroyKey(k);
  }
  sysapi::CryptReleaseContext(p, 0);
}

TEST(WinCryptKeys, GeneratedKeyAndPublicEncryptionAgreeWithOpenSSL) {
  const std::string base = wintest::FreshRoots();
  HCRYPTPROV p = NewContainer(u"generated");
  HCRYPTKEY k = 0;
  // A length of 100 bits is refused as a bad flag, since the length travels in the flags argument.
  EXPECT_FALSE(sysapi::CryptGenKey(p, sysapi::AT_SIGNATURE, 100u << 16, &k));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_BAD_FLAGS);
  EXPECT_FALSE(sysapi::CryptGenKey(p, 0x2200, 0, &k));  // DSS in an RSA CSP
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_BAD_ALGID);
  ASSERT_TRUE(sysapi::CryptGenKey(p, sysapi::AT_KEYEXCHANGE, (1024u << 16) | sysapi::CRYPT_EXPORTABLE, &k));
  HCRYPTKEY dup = 0;
  ASSERT_TRUE(sysapi::CryptDuplicateKey(k, nullptr, 0, &dup));
  // The original handle goes first, so everything below also shows that a duplicate stays usable
  // by itself.
  sysapi::CryptDestroyKey(k);
  const ByteArray priv = Export(dup, sysapi::PRIVATEKEYBLOB), pub = Export(dup, sysapi::PUBLICKEYBLOB);
  ASSERT_FALSE(priv.empty());
  ASSERT_FALSE(pub.empty());

  // Encrypt under the public key, both paddings; decrypt with the key and with openssl.
  const std::string text = "public text";
  for (DWORD flags : {DWORD(0), sysapi::CRYPT_OAEP}) {
    // Encryption works in place and its result is as long as the modulus, so the buffer needs 128
    // bytes although the text has 11; n goes in as 11 and comes out as 128.
    ByteArray buf(128);
    std::copy(text.begin(), text.end(), buf.begin());
    DWORD n = DWORD(text.size());
    ASSERT_TRUE(sysapi::CryptEncrypt(dup, 0, sysapi::TRUE, flags, buf.data(), &n, DWORD(buf.size())));
    ASSERT_EQ(n, 128u);
    // Decryption overwrites its input, so it gets a copy and the ciphertext stays intact for
    // openssl.
    ByteArray copy = buf;
    ASSERT_TRUE(sysapi::CryptDecrypt(dup, 0, sysapi::TRUE, flags, copy.data(), &n));
    EXPECT_EQ(std::string(copy.begin(), copy.begin() + n), text);
    if (wintest::Shell("command -v openssl").empty()) continue;
    std::reverse(buf.begin(), buf.end());
    // The private blob written here is read again after the loop for the modulus comparison.
    // Without openssl it is never written, but then the test skips before that point.
    WriteFile(base + "/priv.blob", priv);
    WriteFile(base + "/enc.bin", buf);
    EXPECT_EQ(wintest::Shell("openssl rsa -inform MSBLOB -in " + base + "/priv.blob 2>/dev/null | openssl pkeyutl -decrypt " +
                             "-inkey /dev/stdin -in " + base + "/enc.bin" +
                             (flags != 0 ? " -pkeyopt rsa_padding_mode:oaep" : "") + " 2>/dev/null"),
              text);
  }
  // PKCS#1 v1.5 padding takes at least 11 bytes, leaving 128 - 11 = 117, so 118 is the first
  // length refused. The buffer itself is large enough, so the error concerns the data length
  // alone.
  DWORD n = 118;  // over the PKCS#1 room of a 1024-bit key
  ByteArray big(128);
  EXPECT_FALSE(sysapi::CryptEncrypt(dup, 0, sysapi::TRUE, 0, big.data(), &n, 128));
  EXPECT_EQ(sysapi::GetLastError(), sysapi::NTE_BAD_LEN);
  sysapi::CryptDestroyKey(dup);
  sysapi::CryptReleaseContext(p, 0);
  if (wintest::Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
  WriteFile(base + "/pub.blob", pub);
  const std::string modulus =
      wintest::Shell("openssl rsa -inform MSBLOB -in " + base + "/priv.blob -noout -modulus 2>/dev/null");
  // Without this check two failed commands with empty output would count as equal moduli in the
  // comparison below.
  EXPECT_EQ(modulus.rfind("Modulus=", 0), 0u);
  EXPECT_EQ(modulus,
            wintest::Shell("openssl rsa -pubin -inform MSBLOB -in " + base + "/pub.blob -noout -modulus 2>/dev/null"));
}

}  // namespace
}  // namespace ovik
