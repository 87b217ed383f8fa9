// CNG keys over the stand-in: the CSPs' RSA containers opened through the
// key storage provider, PKCS#1, PSS and OAEP checked against openssl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "crypto/hash/sha2.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/sysapi/pfx_import.h"
#include "rtl/text.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using sysapi::DWORD;

// Runs RSA and EC keys through the NCrypt calls: property queries, signing, verification,
// decryption and PINs. RSA containers are created with the older CryptoAPI in ImportContainer and
// then opened by name with OpenKey, while the EC key comes from a PFX import. Results are compared
// with fixtures where the output is fixed, and otherwise verified by the provider and by an
// external tool. Each test calls FreshRoots before it creates a key. The external checks stand
// last, because a missing tool skips the rest of the test.
void ImportContainer(const char16_t* name, sysapi::DWORD flags, const char* pin = nullptr) {
  sysapi::HCRYPTPROV p = 0;
  // ASSERT leaves only this helper, not the calling test, so after a failed setup the test goes on
  // until OpenKey fails.
  ASSERT_TRUE(sysapi::CryptAcquireContextW(&p, name, nullptr, sysapi::PROV_RSA_AES, sysapi::CRYPT_NEWKEYSET));
  // The PIN is given to the provider before the import, so it is already known when the key is
  // created.
  if (pin != nullptr) {
    ASSERT_TRUE(sysapi::CryptSetProvParam(p, sysapi::PP_KEYEXCHANGE_PIN, reinterpret_cast<const uint8_t*>(pin), 0));
  }
  const ByteArray blob = wintest::Fixture("rsa.msblob");
  sysapi::HCRYPTKEY k = 0;
  ASSERT_TRUE(sysapi::CryptImportKey(p, blob.data(), DWORD(blob.size()), 0, flags, &k));
  // These calls close handles only. The container stays in the store, where OpenKey finds it by
  // name.
  sysapi::CryptDestroyKey(k);
  sysapi::CryptReleaseContext(p, 0);
}

// Failures are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. A caller that passes provOut takes over the provider handle and has to free it.
sysapi::NCRYPT_KEY_HANDLE OpenKey(const char16_t* name, sysapi::NCRYPT_PROV_HANDLE* provOut = nullptr) {
  sysapi::NCRYPT_PROV_HANDLE prov = 0;
  EXPECT_EQ(ovik::NCryptOpenStorageProvider(&prov, sysapi::MS_KEY_STORAGE_PROVIDER, 0), 0);
  sysapi::NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(ovik::NCryptOpenKey(prov, &key, name, 0, 0), 0);
  // The provider is freed while the key is still open, and the tests go on using the key, so a key
  // handle must not depend on the provider handle it came from.
  if (provOut != nullptr) *provOut = prov;
  else ovik::NCryptFreeObject(prov);
  return key;
}

// Gives the 32-byte SHA-256 digest of "abc". Callers pass the length 32 as a literal.
ByteArray AbcDigest() {
  const TMessageDigest256 d = HashSHA256("abc", 3);
  return ByteArray(d.begin(), d.end());
}

// PKCS#1 signatures are deterministic and can be compared byte for byte with a fixture. PSS uses a
// random salt, so those signatures can only be verified.
TEST(WinNCryptKeys, PKCS1AndPSSSignatures) {
  const std::string base = wintest::FreshRoots();
  ImportContainer(u"cng", 0);
  // The container was created as "cng", so this also shows that names are matched without regard
  // to case.
  const sysapi::NCRYPT_KEY_HANDLE key = OpenKey(u"CNG");
  ASSERT_NE(key, 0u);
  DWORD bits = 0, n = 0;
  ASSERT_EQ(ovik::NCryptGetProperty(key, sysapi::NCRYPT_LENGTH_PROPERTY, reinterpret_cast<uint8_t*>(&bits), 4, &n, 0), 0);
  EXPECT_EQ(bits, 2048u);
  const ByteArray digest = AbcDigest();
  sysapi::BCRYPT_PKCS1_PADDING_INFO pkcs1{u"SHA256"};
  // A null output buffer asks for the size only: a 2048-bit key gives 2048 / 8 = 256 bytes.
  ASSERT_EQ(ovik::NCryptSignHash(key, &pkcs1, digest.data(), 32, nullptr, 0, &n, sysapi::BCRYPT_PAD_PKCS1), 0);
  ASSERT_EQ(n, 256u);
  ByteArray sig(n);
  // 255 is one byte short. The status is signed and the constant unsigned, hence the cast.
  EXPECT_EQ(uint32_t(ovik::NCryptSignHash(key, &pkcs1, digest.data(), 32, sig.data(), 255, &n, sysapi::BCRYPT_PAD_PKCS1)),
            sysapi::NTE_BUFFER_TOO_SMALL);
  ASSERT_EQ(ovik::NCryptSignHash(key, &pkcs1, digest.data(), 32, sig.data(), 256, &n, sysapi::BCRYPT_PAD_PKCS1), 0);
  EXPECT_EQ(sig, wintest::Fixture("abc_sha256.sig"));  // big-endian, unlike CryptoAPI
  pkcs1.pszAlgId = u"SHA384";  // the digest does not fit the name
  // SHA-384 digests have 48 bytes, so a 32-byte input must be refused.
  EXPECT_NE(ovik::NCryptSignHash(key, &pkcs1, digest.data(), 32, sig.data(), 256, &n, sysapi::BCRYPT_PAD_PKCS1), 0);

  pkcs1.pszAlgId = u"SHA256";
  // The buffer still has to hold the signature made before the refused call, so this also shows
  // that the failure left it unchanged.
  EXPECT_EQ(ovik::NCryptVerifySignature(key, &pkcs1, digest.data(), 32, sig.data(), 256, sysapi::BCRYPT_PAD_PKCS1), 0);

  sysapi::BCRYPT_PSS_PADDING_INFO pss{u"SHA256", 32};
  ASSERT_EQ(ovik::NCryptSignHash(key, &pss, digest.data(), 32, sig.data(), 256, &n, sysapi::BCRYPT_PAD_PSS), 0);
  EXPECT_EQ(ovik::NCryptVerifySignature(key, &pss, digest.data(), 32, sig.data(), 256, sysapi::BCRYPT_PAD_PSS), 0);
  // The salt length is part of what is verified: a signature made with 32 bytes of salt does not
  // pass as one with 20.
  sysapi::BCRYPT_PSS_PADDING_INFO otherSalt{u"SHA256", 20};
  EXPECT_EQ(uint32_t(ovik::NCryptVerifySignature(key, &otherSalt, digest.data(), 32, sig.data(), 256,
                                                 sysapi::BCRYPT_PAD_PSS)),
            0x80090006u);  // NTE_BAD_SIGNATURE
  // The key is freed here because GTEST_SKIP returns from the test at once.
  ovik::NCryptFreeObject(key);
  if (wintest::Shell("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
  const std::string sigFile = base + "/pss.sig", dataFile = base + "/abc.bin";
  // The temporary streams close at the end of their statements, so both files are complete before
  // openssl reads them.
  std::ofstream(sigFile, std::ios::binary).write(reinterpret_cast<const char*>(sig.data()), 256);
  std::ofstream(dataFile, std::ios::binary).write(reinterpret_cast<const char*>(digest.data()), 32);
  const std::string verify = "openssl pkeyutl -verify -inkey " + std::string(OVIK_TEST_DATA_DIR) +
                             "/keystores/windows/rsa.pem -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss "
                             "-pkeyopt rsa_pss_saltlen:";
  // pkeyutl takes the digest, not the message. The second run, with salt length 20, shows that
  // this check is able to fail.
  EXPECT_NE(wintest::Shell(verify + "32 -in " + dataFile + " -sigfile " + sigFile + " 2>&1").find("Verified Successfully"),
            std::string::npos);
  EXPECT_EQ(wintest::Shell(verify + "20 -in " + dataFile + " -sigfile " + sigFile + " 2>&1").find("Verified Successfully"),
            std::string::npos);
}

// The same ciphertext is decrypted with no PIN, a wrong PIN, the right PIN and then a changed
// label, so each outcome depends on the one thing that was changed.
TEST(WinNCryptKeys, OAEPWithLabelAndPins) {
  wintest::FreshRoots();
  ImportContainer(u"oaep", sysapi::CRYPT_USER_PROTECTED, "4321");
  // With no prompt to ask, a protected key without a PIN answers ERROR_CANCELLED.
  sysapi::SetPinPrompt(nullptr);
  const sysapi::NCRYPT_KEY_HANDLE key = OpenKey(u"oaep");
  const ByteArray enc = wintest::Fixture("oaep_sha256_abc.enc");
  uint8_t label[] = {'a', 'b', 'c'};
  // The structure keeps a pointer to label, so the later change to label[2] takes effect without
  // filling the structure again.
  sysapi::BCRYPT_OAEP_PADDING_INFO oaep{u"SHA256", label, 3};
  ByteArray out(256);
  DWORD n = 0;
  EXPECT_EQ(uint32_t(ovik::NCryptDecrypt(key, enc.data(), DWORD(enc.size()), &oaep, out.data(), 256, &n,
                                         sysapi::BCRYPT_PAD_OAEP)),
            sysapi::ERROR_CANCELLED);
  const std::u16string wrong = u"0000", right = u"4321";
  // The length is in bytes and includes the terminator: 5 UTF-16 units of 2 bytes make 10. Setting
  // a wrong PIN succeeds, and it is refused only when the key is used.
  ASSERT_EQ(ovik::NCryptSetProperty(key, sysapi::NCRYPT_PIN_PROPERTY, reinterpret_cast<const uint8_t*>(wrong.c_str()),
                                    10, 0),
            0);
  EXPECT_EQ(uint32_t(ovik::NCryptDecrypt(key, enc.data(), DWORD(enc.size()), &oaep, out.data(), 256, &n,
                                         sysapi::BCRYPT_PAD_OAEP)),
            sysapi::SCARD_W_WRONG_CHV);
  ASSERT_EQ(ovik::NCryptSetProperty(key, sysapi::NCRYPT_PIN_PROPERTY, reinterpret_cast<const uint8_t*>(right.c_str()),
                                    10, 0),
            0);
  ASSERT_EQ(ovik::NCryptDecrypt(key, enc.data(), DWORD(enc.size()), &oaep, out.data(), 256, &n, sysapi::BCRYPT_PAD_OAEP),
            0);
  // The buffer has room for 256 bytes, but only the first n belong to the plaintext, here 9.
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), "oaep text");
  label[2] = 'd';
  // OAEP binds the label to the ciphertext, so "abd" fails where "abc" worked, although the PIN is
  // still the right one.
  EXPECT_NE(ovik::NCryptDecrypt(key, enc.data(), DWORD(enc.size()), &oaep, out.data(), 256, &n, sysapi::BCRYPT_PAD_OAEP),
            0);
  ovik::NCryptFreeObject(key);
  // A handle that was already freed must be recognised and answered with an error.
  EXPECT_EQ(uint32_t(ovik::NCryptFreeObject(key)), sysapi::NTE_INVALID_HANDLE);

  sysapi::NCRYPT_PROV_HANDLE prov = 0;
  ASSERT_EQ(ovik::NCryptOpenStorageProvider(&prov, nullptr, 0), 0);
  sysapi::NCRYPT_KEY_HANDLE none = 0;
  EXPECT_EQ(uint32_t(ovik::NCryptOpenKey(prov, &none, u"missing", 0, 0)), sysapi::NTE_BAD_KEYSET);
  EXPECT_EQ(none, 0u);
  ovik::NCryptFreeObject(prov);
}

// Follows an EC key from the PFX into the key storage provider, signs with it, and checks the
// signature in the provider and with Python.
TEST(WinNCryptKeys, EcKeyOfAPfxSignsInTheProvider) {
  const std::string base = wintest::FreshRoots();
  std::vector<sysapi::TPfxImported> imported;
  // The import reports the container name in UTF-8, while the key calls take UTF-16.
  ASSERT_EQ(sysapi::ImportPfxToSystemStore("MY", wintest::Fixture("ec.p12"), "pfx pass", false, nullptr, imported), 0u);
  ASSERT_EQ(imported.size(), 1u);
  const std::u16string name = Utf8ToUtf16(imported[0].Container);
  // Not an RSA container: the CSPs do not see it.
  sysapi::HCRYPTPROV csp = 0;
  EXPECT_FALSE(sysapi::CryptAcquireContextW(&csp, name.c_str(), nullptr, sysapi::PROV_RSA_AES, 0));
  const sysapi::NCRYPT_KEY_HANDLE key = OpenKey(name.c_str());
  ASSERT_NE(key, 0u);
  char16_t group[16] = {};
  DWORD n = 0, bits = 0;
  ASSERT_EQ(ovik::NCryptGetProperty(key, sysapi::NCRYPT_ALGORITHM_GROUP_PROPERTY, reinterpret_cast<uint8_t*>(group),
                                    sizeof group, &n, 0),
            0);
  EXPECT_EQ(std::u16string(group), u"ECDSA");
  ASSERT_EQ(ovik::NCryptGetProperty(key, sysapi::NCRYPT_LENGTH_PROPERTY, reinterpret_cast<uint8_t*>(&bits), 4, &n, 0), 0);
  EXPECT_EQ(bits, 256u);
  const ByteArray digest = AbcDigest();
  // EC signatures take neither padding info nor a padding flag. The size is 64 because r and s
  // have 32 bytes each on a 256-bit curve.
  ASSERT_EQ(ovik::NCryptSignHash(key, nullptr, digest.data(), 32, nullptr, 0, &n, 0), 0);
  ASSERT_EQ(n, 64u);
  ByteArray rs(n);
  ASSERT_EQ(ovik::NCryptSignHash(key, nullptr, digest.data(), 32, rs.data(), n, &n, 0), 0);
  sysapi::BCRYPT_PKCS1_PADDING_INFO pkcs1{u"SHA256"};
  // An RSA padding must be refused for an EC key. The verification that follows needs rs to be
  // unchanged by this call.
  EXPECT_NE(ovik::NCryptSignHash(key, &pkcs1, digest.data(), 32, rs.data(), 64, &n, sysapi::BCRYPT_PAD_PKCS1), 0);
  EXPECT_EQ(ovik::NCryptVerifySignature(key, nullptr, digest.data(), 32, rs.data(), 64, 0), 0);
  ByteArray bad = rs;
  // The last byte belongs to s, so a single flipped bit there must break the signature.
  bad[63] ^= 1;
  EXPECT_NE(ovik::NCryptVerifySignature(key, nullptr, digest.data(), 32, bad.data(), 64, 0), 0);
  ovik::NCryptFreeObject(key);
  // A key folder someone else can reach is not opened.
  const std::string ksp = base + "/user/.keys/ksp";
  // Mode 0755 lets other users list and enter the folder. The same key opened under the earlier
  // mode, so the refusal comes from the permissions alone.
  ASSERT_EQ(::chmod(ksp.c_str(), 0755), 0);
  sysapi::NCRYPT_PROV_HANDLE prov = 0;
  ASSERT_EQ(ovik::NCryptOpenStorageProvider(&prov, nullptr, 0), 0);
  sysapi::NCRYPT_KEY_HANDLE refused = 0;
  EXPECT_EQ(uint32_t(ovik::NCryptOpenKey(prov, &refused, name.c_str(), 0, 0)), sysapi::NTE_BAD_KEYSET);
  ovik::NCryptFreeObject(prov);
  ASSERT_EQ(::chmod(ksp.c_str(), 0700), 0);
  if (wintest::Shell("/usr/bin/python3 -c 'import cryptography' 2>/dev/null && echo yes") != "yes\n")
    GTEST_SKIP() << "python3-cryptography not installed";
  // The provider returns r and s side by side, but the Python library expects them DER encoded, so
  // the script splits the 64 bytes in half and encodes them. It hashes "abc" itself, which checks
  // the digest as well. The script stands in single quotes for the shell and therefore uses only
  // double quotes inside.
  const std::string check = "/usr/bin/python3 -c '"
                            "import sys\n"
                            "from cryptography.hazmat.primitives import hashes, serialization\n"
                            "from cryptography.hazmat.primitives.asymmetric import ec\n"
                            "from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature\n"
                            "rs = bytes.fromhex(sys.argv[1])\n"
                            "k = serialization.load_pem_private_key(open(sys.argv[2], \"rb\").read(), None)\n"
                            "k.public_key().verify(encode_dss_signature(int.from_bytes(rs[:32], \"big\"), "
                            "int.from_bytes(rs[32:], \"big\")), b\"abc\", ec.ECDSA(hashes.SHA256()))\n"
                            "print(\"ok\")' ";
  const std::string pem = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/ec.pem";
  EXPECT_EQ(wintest::Shell(check + BinaryToHexLower(rs) + " " + pem + " 2>/dev/null"), "ok\n");
  // Byte 40 lies in s, which covers bytes 32 to 63. The failed verification raises an exception
  // before "ok" is printed, and its message is discarded, so the output is empty.
  rs[40] ^= 1;
  EXPECT_EQ(wintest::Shell(check + BinaryToHexLower(rs) + " " + pem + " 2>/dev/null"), "");
}

}  // namespace
}  // namespace ovik
