// Session keys, HMACs and derived keys in the stand-in's CSPs, and the
// provider's ciphers, digests and HMACs through them; openssl (and
// python3's hashlib for the key derivation rule) checks the results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_props.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "names/rdn.h"
#include "win_test_support.h"

namespace ovik {
namespace {

namespace sa = sysapi;
using wintest::ErrorCodeOf;

// Runs symmetric ciphers, HMACs, key derivation and DSA signing through raw CryptoAPI calls, then
// ciphers and hashes through TElWin32CryptoProvider, and compares the bytes with command-line
// tools or fixed vectors. The raw cipher tests wrap a key in a plain blob, import it, set IV and
// mode, and encrypt in place. The fixture tests make a key with Key and pass it to Run, which
// drives init, update and final in either direction and can record how many bytes each step gave.
// Raw handles are released by hand, keys and hashes before the context they came from.
constexpr char16_t kSymAES[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

std::string SymHex(ByteSpan b) { return BinaryToHexLower(b); }

// openssl's answer for data given as hex.
std::string SymOpenSSL(const std::string& Command, ByteSpan Input) {
  // Each input byte goes to printf as a three-digit octal escape, so quotes, percent signs, NULs
  // and newlines reach the command unchanged: 0x41 becomes \101. The binary answer comes back
  // through od as bare lower-case hex, the form SymHex gives, so the two strings compare directly.
  return wintest::Shell("printf '" + [&] {
    std::string s;
    for (uint8_t c : Input) {
      char e[8];
      // A backslash, three digits and the terminator take five of the eight bytes; the largest
      // byte, 255, prints as \377.
      std::snprintf(e, sizeof e, "\\%03o", c);
      s += e;
    }
    return s;
  }() + "' | " + Command + " | od -An -v -tx1 | tr -d ' \\n'");
}

sa::HCRYPTPROV SymContext() {
  sa::HCRYPTPROV p = 0;
  // With CRYPT_VERIFYCONTEXT and no container name the context is temporary and keeps no key on
  // disk. The caller owns it and has to release it.
  EXPECT_TRUE(sa::CryptAcquireContextW(&p, nullptr, kSymAES, sa::PROV_RSA_AES, sa::CRYPT_VERIFYCONTEXT));
  return p;
}

// Builds the blob CryptImportKey takes for a key in the clear: type 8, version 2, two reserved
// zero bytes, then the algorithm and the key length as little-endian 32-bit values, then the key.
// A 16-byte key so gives 4 + 4 + 4 + 16 = 28 bytes, with the length stored as 10 00 00 00.
ByteArray PlainBlob(sa::ALG_ID Alg, ByteSpan Key) {
  ByteArray b = {8, 2, 0, 0};
  for (uint32_t v : {uint32_t(Alg), uint32_t(Key.size())})
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  b.insert(b.end(), Key.begin(), Key.end());
  return b;
}

// Imports the key and sets only what was asked for: an empty IV or a Mode of 0 leaves the CSP's
// own setting in place, which is how the RC4 test uses it. Failures are recorded but do not stop
// the function, so it may return 0. The caller destroys the key.
sa::HCRYPTKEY SessionKey(sa::HCRYPTPROV p, sa::ALG_ID Alg, ByteSpan Key, sa::DWORD Mode, ByteSpan IV) {
  const ByteArray blob = PlainBlob(Alg, Key);
  sa::HCRYPTKEY k = 0;
  EXPECT_TRUE(sa::CryptImportKey(p, blob.data(), sa::DWORD(blob.size()), 0, 0, &k));
  // KP_MODE is read as a little-endian 32-bit value; only the low byte is filled, enough for the
  // small mode numbers used here.
  const uint8_t m[4] = {uint8_t(Mode), 0, 0, 0};
  if (!IV.empty()) { EXPECT_TRUE(sa::CryptSetKeyParam(k, sa::KP_IV, IV.data(), 0)); }
  if (Mode != 0) { EXPECT_TRUE(sa::CryptSetKeyParam(k, sa::KP_MODE, m, 0)); }
  return k;
}

// Whole blocks first, the rest in the final call (which pads).
ByteArray EncryptInTwo(sa::HCRYPTKEY k, ByteSpan Plain, size_t First) {
  // CryptEncrypt works in place, so the buffer starts as a copy of the plaintext with 32 spare
  // bytes for the padding the final call adds. First has to be a multiple of the block size, since
  // a non-final call refuses a part block.
  ByteArray out(Plain.begin(), Plain.end());
  out.resize(Plain.size() + 32);
  sa::DWORD n = sa::DWORD(First);
  EXPECT_TRUE(sa::CryptEncrypt(k, 0, 0, 0, out.data(), &n, sa::DWORD(First)));
  sa::DWORD rest = sa::DWORD(Plain.size() - First);
  // The length goes in as the plaintext left and comes out as the ciphertext written. For 41 bytes
  // and First = 32 the call gets 9 bytes, pads them to 16 and the result is 32 + 16 = 48 bytes.
  EXPECT_TRUE(sa::CryptEncrypt(k, 0, 1, 0, out.data() + First, &rest, sa::DWORD(out.size() - First)));
  out.resize(First + rest);
  return out;
}

// The stand-in's session keys give openssl's ciphertexts when the data
// comes in pieces, start afresh after the final call, and decrypt back.
TEST(WinSessionKeys, CiphersAgreeWithOpenSSL) {
  wintest::FreshRoots();
  const sa::HCRYPTPROV p = SymContext();
  // One 32-byte key and one 16-byte IV serve every case, which takes as long a prefix of each as
  // its cipher needs. The plaintext has 41 bytes, a multiple of neither 8 nor 16, so the final
  // call is left with a part block in each case.
  const ByteArray key = wintest::Bytes("0123456789abcdef0123456789ABCDEF"), iv = wintest::Bytes("IV IV IV IV IV !");
  const ByteArray plain = wintest::Bytes("forty-one bytes of plaintext in the CSP!!");
  struct {
    sa::ALG_ID Alg;
    size_t KeySize;
    sa::DWORD Mode;
    const char* Cipher;
    // Bytes given to the non-final call, a multiple of the cipher's block in each row. The last
    // row gives 40 of the 41 bytes, so its final call pads a single byte to a block of 8.
    size_t First;
  } const cases[] = {
      {sa::CALG_AES_128, 16, sa::CRYPT_MODE_CBC, "aes-128-cbc", 32},
      {sa::CALG_AES_192, 24, sa::CRYPT_MODE_CFB, "aes-192-cfb8", 16},
      {sa::CALG_AES_256, 32, sa::CRYPT_MODE_ECB, "aes-256-ecb", 16},
      {sa::CALG_3DES, 24, sa::CRYPT_MODE_CBC, "des-ede3-cbc", 8},
      {sa::CALG_3DES_112, 16, sa::CRYPT_MODE_CBC, "des-ede-cbc", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cipher);
    const ByteSpan k(key.data(), c.KeySize);
    const size_t block = c.Alg == sa::CALG_3DES || c.Alg == sa::CALG_3DES_112 ? 8 : 16;
    const ByteSpan v(iv.data(), block);
    const sa::HCRYPTKEY h = SessionKey(p, c.Alg, k, c.Mode, v);
    // CryptoAPI pads in CFB too; openssl's CFB does not.
    ByteArray padded = plain;
    // PKCS#5 padding done by hand, used as openssl's input for CFB: 41 % 16 = 9, so seven bytes of
    // value 7 bring the text to 48.
    padded.insert(padded.end(), block - plain.size() % block, uint8_t(block - plain.size() % block));
    const bool cfb = c.Mode == sa::CRYPT_MODE_CFB;
    // openssl pads CBC and ECB itself and gets the bare text. In CFB it gets the padded text with
    // -nopad, and in ECB no -iv, although SessionKey still sets one on the CSP key.
    const std::string expected =
        SymOpenSSL("openssl enc -" + std::string(c.Cipher) + " -K " + SymHex(k) +
                       (c.Mode == sa::CRYPT_MODE_ECB ? "" : " -iv " + SymHex(v)) + (cfb ? " -nopad" : ""),
                   cfb ? padded : plain);
    const ByteArray enc = EncryptInTwo(h, plain, c.First);
    EXPECT_EQ(SymHex(enc), expected);
    // The same handle is used again without setting the IV. Equal output shows that the final call
    // put the chaining state back to the IV; if it did not, the second ciphertext would differ in
    // CBC and CFB.
    EXPECT_EQ(SymHex(EncryptInTwo(h, plain, c.First)), expected);
    ByteArray dec = enc;
    // Decryption runs in place and is cut at the same point. The first call has to yield all of
    // its blocks, because the second writes at offset First and the total is taken as First + n:
    // with First = 32, the last 16 bytes shrink to 9 and give 41.
    sa::DWORD n = sa::DWORD(c.First);
    ASSERT_TRUE(sa::CryptDecrypt(h, 0, 0, 0, dec.data(), &n));
    n = sa::DWORD(dec.size() - c.First);
    ASSERT_TRUE(sa::CryptDecrypt(h, 0, 1, 0, dec.data() + c.First, &n));
    dec.resize(c.First + n);
    EXPECT_EQ(dec, plain);
    // A part block before the final call is refused.
    n = 5;
    // The buffer holds 41 bytes, so room is not what is lacking: the length of 5 is refused, in
    // CFB as well as in the block modes.
    EXPECT_FALSE(sa::CryptEncrypt(h, 0, 0, 0, dec.data(), &n, sa::DWORD(dec.size())));
    EXPECT_EQ(sa::GetLastError(), sa::NTE_BAD_DATA);
    sa::CryptDestroyKey(h);
  }
  // RC4 (its keystream continues over calls): "Key" / "Plaintext".
  const sa::HCRYPTKEY rc4 = SessionKey(p, sa::CALG_RC4, wintest::Bytes("Key"), 0, {});
  ByteArray text = wintest::Bytes("Plaintext");
  // The nine bytes are split 4 and 5, and neither call is final. If the keystream began again at
  // the second call, the last five bytes would not match the vector.
  sa::DWORD n = 4;
  ASSERT_TRUE(sa::CryptEncrypt(rc4, 0, 0, 0, text.data(), &n, 9));
  n = 5;
  ASSERT_TRUE(sa::CryptEncrypt(rc4, 0, 0, 0, text.data() + 4, &n, 5));
  EXPECT_EQ(SymHex(text), "bbf316e8d940af0ad3");
  sa::CryptDestroyKey(rc4);
  sa::CryptReleaseContext(p, 0);
}

// A final block whose padding is not PKCS#5 fails; a short output buffer
// gets the size.
TEST(WinSessionKeys, FinalDecryptionChecksThePadding) {
  wintest::FreshRoots();
  const sa::HCRYPTPROV p = SymContext();
  const ByteArray key(16, 0x2B);
  const sa::HCRYPTKEY h = SessionKey(p, sa::CALG_AES_128, key, sa::CRYPT_MODE_ECB, {});
  // Three endings that are no valid padding: a count of 0, a count of 17 that exceeds the block,
  // and a count of 3 whose preceding bytes are 14 and 2 instead of 3 and 3. The last one fails
  // only if the padding bytes are compared and not just the count.
  for (const ByteArray& last : {ByteArray(16, 0x00), ByteArray(16, 0x11), ByteArray{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 2, 3}}) {
    ByteArray block = last;
    sa::DWORD n = 16;
    // A whole block in a non-final call gets no padding, so the later final decryption sees
    // exactly the bytes chosen above. ECB carries nothing from block to block, which lets one key
    // serve the loop.
    ASSERT_TRUE(sa::CryptEncrypt(h, 0, 0, 0, block.data(), &n, 16));
    EXPECT_FALSE(sa::CryptDecrypt(h, 0, 1, 0, block.data(), &n));
    EXPECT_EQ(sa::GetLastError(), sa::NTE_BAD_DATA);
  }
  // Four bytes pad to 16, but the buffer is said to hold 4. The call has to report 16 in n and
  // leave the data alone, so that a caller can enlarge the buffer and try again.
  ByteArray small(4, 0x41);
  sa::DWORD n = 4;
  EXPECT_FALSE(sa::CryptEncrypt(h, 0, 1, 0, small.data(), &n, 4));
  EXPECT_EQ(sa::GetLastError(), sa::DWORD(sysapi::ERROR_MORE_DATA));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(small, ByteArray(4, 0x41));
  sa::CryptDestroyKey(h);
  sa::CryptReleaseContext(p, 0);
}

// HMACs over a key of any length and keys derived from a hash value.
TEST(WinSessionKeys, HMACAndDerivedKeys) {
  wintest::FreshRoots();
  const sa::HCRYPTPROV p = SymContext();
  const ByteArray data = wintest::Bytes("what do ya want for nothing?");
  // HMAC hashes a secret longer than the digest's block first. 32 bytes is short for all three
  // digests; 100 exceeds the 64-byte block of SHA-1 and SHA-256 but not the 128-byte block of
  // SHA-512, so both paths are taken.
  for (size_t keySize : {size_t(32), size_t(100)}) {
    SCOPED_TRACE(keySize);
    ByteArray secret(keySize);
    for (size_t i = 0; i < keySize; ++i) secret[i] = uint8_t(i * 7 + 1);
    const ByteArray blob = PlainBlob(sa::CALG_RC2, secret);
    sa::HCRYPTKEY k = 0;
    // Longer than any RC2 key: only as an HMAC secret.
    EXPECT_EQ(bool(sa::CryptImportKey(p, blob.data(), sa::DWORD(blob.size()), 0, 0, &k)), keySize <= 16);
    // The same blob that was refused just above is accepted with this flag, which lifts the length
    // limit for a key meant as an HMAC secret.
    ASSERT_TRUE(sa::CryptImportKey(p, blob.data(), sa::DWORD(blob.size()), 0, sa::CRYPT_IPSEC_HMAC_KEY, &k));
    for (auto [alg, name] : {std::pair<sa::ALG_ID, const char*>{0x800C, "sha256"}, {0x8004, "sha1"}, {0x800E, "sha512"}}) {
      sa::HCRYPTHASH h = 0;
      ASSERT_TRUE(sa::CryptCreateHash(p, sa::CALG_HMAC, k, 0, &h));
      EXPECT_FALSE(sa::CryptHashData(h, data.data(), sa::DWORD(data.size()), 0));  // no digest named yet
      sa::HMAC_INFO info;
      info.HashAlgid = alg;
      // The digest has to be named before any data is hashed; the call above shows that data given
      // too early is refused, and the hash object stays usable afterwards.
      ASSERT_TRUE(sa::CryptSetHashParam(h, sa::HP_HMAC_INFO, reinterpret_cast<const uint8_t*>(&info), 0));
      ASSERT_TRUE(sa::CryptHashData(h, data.data(), sa::DWORD(data.size()), 0));
      // 64 bytes hold the longest result, SHA-512's; n comes back as 32, 20 or 64 and the buffer
      // is cut to it.
      ByteArray mac(64);
      sa::DWORD n = sa::DWORD(mac.size());
      ASSERT_TRUE(sa::CryptGetHashParam(h, sa::HP_HASHVAL, mac.data(), &n, 0));
      mac.resize(n);
      EXPECT_EQ(SymHex(mac), SymOpenSSL(std::string("openssl dgst -") + name + " -mac HMAC -macopt hexkey:" +
                                            SymHex(secret) + " -binary",
                                        data));
      sa::CryptDestroyHash(h);
    }
    sa::CryptDestroyKey(k);
  }

  // SHA-1 spreads over two blocks for AES and triple DES; SHA-256 is cut.
  struct {
    sa::ALG_ID Hash, Cipher;
    const char *HashName, *OpenSSLCipher;
    size_t KeySize;
  } const derived[] = {
      {0x8004, sa::CALG_AES_128, "sha1", "aes-128-ecb", 16},
      {0x8004, sa::CALG_3DES, "sha1", "des-ede3-ecb", 24},
      {0x800C, sa::CALG_AES_256, "sha256", "aes-256-ecb", 32},
  };
  for (const auto& d : derived) {
    SCOPED_TRACE(d.OpenSSLCipher);
    // Recomputes the key in Python. A SHA-256 digest is used as it is. Otherwise the digest is
    // padded with zeros to 64 bytes, XORed once with 0x36 and once with 0x5c, and the hashes of
    // the two blocks are joined. SHA-1 so yields 40 bytes, cut to 16 or 24; even the 16-byte AES
    // key comes from the second hashing, not from the digest itself.
    const std::string py = std::string("/usr/bin/python3 -c \"import hashlib as l; h=l.") + d.HashName +
                           "(b'abc').digest(); x=lambda c: bytes(a ^ b for a, b in zip(h + bytes(64), bytes([c]) * 64)); "
                           "k=h if '" + d.HashName + "'=='sha256' else l." + d.HashName + "(x(0x36)).digest() + l." +
                           d.HashName + "(x(0x5c)).digest(); print(k[:" + std::to_string(d.KeySize) + "].hex())\"";
    std::string expectedKey = wintest::Shell(py);
    while (!expectedKey.empty() && expectedKey.back() == '\n') expectedKey.pop_back();
    // Two hex digits per key byte. This stops the test here if Python gave nothing, before a bad
    // key reaches openssl.
    ASSERT_EQ(expectedKey.size(), d.KeySize * 2);
    sa::HCRYPTHASH h = 0;
    ASSERT_TRUE(sa::CryptCreateHash(p, d.Hash, 0, 0, &h));
    ASSERT_TRUE(sa::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
    sa::HCRYPTKEY k = 0;
    ASSERT_TRUE(sa::CryptDeriveKey(p, d.Cipher, h, 0, &k));
    // ECB needs no IV, so the ciphertext depends on the derived key alone and can be compared with
    // openssl's ECB output.
    const uint8_t ecb[4] = {uint8_t(sa::CRYPT_MODE_ECB), 0, 0, 0};
    ASSERT_TRUE(sa::CryptSetKeyParam(k, sa::KP_MODE, ecb, 0));
    // 16 bytes make one AES block or two triple DES blocks. The non-final call adds no padding,
    // matching -nopad.
    ByteArray block(16, 0x5A);
    sa::DWORD n = 16;
    ASSERT_TRUE(sa::CryptEncrypt(k, 0, 0, 0, block.data(), &n, 16));
    EXPECT_EQ(SymHex(block),
              SymOpenSSL("openssl enc -" + std::string(d.OpenSSLCipher) + " -nopad -K " + expectedKey, ByteArray(16, 0x5A)));
    sa::CryptDestroyKey(k);
    sa::CryptDestroyHash(h);
  }
  sa::CryptReleaseContext(p, 0);
}

// A DSS CSP makes DSA signature keys; the key lives on in its container.
TEST(WinSessionKeys, DSAKeyGeneration) {
  wintest::FreshRoots();
  sa::HCRYPTPROV p = 0;
  // No provider is named, so the type alone picks the CSP. CRYPT_NEWKEYSET makes the container
  // that is opened again further down.
  ASSERT_TRUE(sa::CryptAcquireContextW(&p, u"made", nullptr, sa::PROV_DSS, sa::CRYPT_NEWKEYSET));
  sa::HCRYPTKEY k = 0;
  EXPECT_FALSE(sa::CryptGenKey(p, sa::AT_KEYEXCHANGE, 0, &k));
  EXPECT_EQ(sa::GetLastError(), sa::NTE_BAD_ALGID);
  // The upper 16 bits of the flags carry the key length in bits. 2048 is refused and 512 accepted;
  // CRYPT_EXPORTABLE shares the same value in the lower half.
  EXPECT_FALSE(sa::CryptGenKey(p, sa::AT_SIGNATURE, 2048u << 16, &k));
  ASSERT_TRUE(sa::CryptGenKey(p, sa::AT_SIGNATURE, (512u << 16) | sa::CRYPT_EXPORTABLE, &k));
  uint8_t v[4];
  sa::DWORD n = 4;
  ASSERT_TRUE(sa::CryptGetKeyParam(k, sa::KP_KEYLEN, v, &n, 0));
  // The length is a little-endian value and the shift binds tighter than the OR: bytes 00 02 give
  // 0 | 2 << 8 = 512.
  EXPECT_EQ(v[0] | v[1] << 8, 512);
  // The public half is copied out before key and context are closed, because the check below uses
  // it in another context. n goes in as the room and comes out as the blob's size.
  ByteArray pub(1024);
  n = sa::DWORD(pub.size());
  ASSERT_TRUE(sa::CryptExportKey(k, 0, sa::PUBLICKEYBLOB, 0, pub.data(), &n));
  pub.resize(n);
  sa::CryptDestroyKey(k);
  sa::CryptReleaseContext(p, 0);

  // Signed by the reopened container, checked with the exported public key.
  ASSERT_TRUE(sa::CryptAcquireContextW(&p, u"made", nullptr, sa::PROV_DSS, 0));
  sa::HCRYPTHASH h = 0;
  ASSERT_TRUE(sa::CryptCreateHash(p, 0x8004, 0, 0, &h));
  ASSERT_TRUE(sa::CryptHashData(h, reinterpret_cast<const uint8_t*>("abc"), 3, 0));
  // A CryptoAPI DSA signature is two 20-byte integers, 40 bytes in all.
  ByteArray sig(40);
  n = 40;
  ASSERT_TRUE(sa::CryptSignHashW(h, sa::AT_SIGNATURE, nullptr, 0, sig.data(), &n));
  // Verification gets its key from the exported blob in a temporary context, not from the
  // container, so it also shows that the blob matches the stored private key.
  sa::HCRYPTPROV verify = 0;
  ASSERT_TRUE(sa::CryptAcquireContextW(&verify, nullptr, nullptr, sa::PROV_DSS, sa::CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(sa::CryptImportKey(verify, pub.data(), sa::DWORD(pub.size()), 0, 0, &k));
  EXPECT_TRUE(sa::CryptVerifySignatureW(h, sig.data(), n, k, nullptr, 0));
  // One flipped bit with the same hash and key has to fail, which shows that the success above was
  // not unconditional.
  sig[0] ^= 1;
  EXPECT_FALSE(sa::CryptVerifySignatureW(h, sig.data(), n, k, nullptr, 0));
  sa::CryptDestroyKey(k);
  sa::CryptDestroyHash(h);
  sa::CryptReleaseContext(verify, 0);
  sa::CryptReleaseContext(p, 0);
}

// Fixture that gives each test a new provider with its options untouched. Keys made by Key are
// locals of the test body, so they are gone before Provider is.
class Win32SymmetricTest : public ::testing::Test {
protected:
  void SetUp() override {
    wintest::FreshRoots();
    Provider = TElCustomCryptoProvider::Create<TElWin32CryptoProvider>();
  }
  // Turns the symmetric option on as a side effect, so a test that wants it off has to switch it
  // off after making its key. An empty IV is passed on as such, as for RC4.
  std::unique_ptr<TElCustomCryptoKey> Key(int32_t Algorithm, ByteSpan Value, ByteSpan IV) {
    Provider->GetWin32Options().SetUseForSymmetricOperations(true);
    std::unique_ptr<TElCustomCryptoKey> k(Provider->CreateKey(Algorithm, 0, nullptr));
    k->SetValue(Value);
    k->SetIV(IV);
    return k;
  }
  // Updates with the pieces given (their outputs in Outputs), then the final.
  ByteArray Run(bool Encrypt, TElCustomCryptoKey* K, ByteSpan Data, const std::vector<size_t>& Pieces,
                std::vector<int32_t>* Outputs = nullptr, TElParams Params = nullptr) {
    TElCustomCryptoContext* c = Encrypt ? Provider->EncryptInit(K->GetAlgorithm(), 0, K, Params)
                                        : Provider->DecryptInit(K->GetAlgorithm(), 0, K, Params);
    // Releases the context on every way out. Tests call Run expecting an exception from a later
    // step, and the context would leak without this.
    struct Guard {
      TElCustomCryptoProvider* P;
      TElCustomCryptoContext* C;
      ~Guard() { P->ReleaseCryptoContext(C); }
    } guard{Provider.get(), c};
    ByteArray out;
    size_t at = 0;
    // The pieces should add up to the size of Data; Run does not check it. The 32 spare bytes
    // matter because an update can put out data held from earlier pieces: 10 bytes and then 6 may
    // complete a block.
    for (size_t piece : Pieces) {
      ByteArray buf(piece + 32);
      int32_t n = int32_t(buf.size());
      Encrypt ? Provider->EncryptUpdate(c, Data.data() + at, int32_t(piece), buf.data(), n)
              : Provider->DecryptUpdate(c, Data.data() + at, int32_t(piece), buf.data(), n);
      at += piece;
      if (Outputs != nullptr) Outputs->push_back(n);
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    // Final is called twice: with a null buffer it only reports the size needed and must leave the
    // context unfinished, then it writes.
    int32_t n = 0;
    Encrypt ? Provider->EncryptFinal(c, nullptr, n) : Provider->DecryptFinal(c, nullptr, n);
    // The extra byte keeps the pointer non-null when nothing is left, as with RC4; an empty vector
    // could give null, which would ask for the size again.
    ByteArray buf(size_t(n) + 1);
    n = int32_t(buf.size());
    Encrypt ? Provider->EncryptFinal(c, buf.data(), n) : Provider->DecryptFinal(c, buf.data(), n);
    if (Outputs != nullptr) Outputs->push_back(n);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
  }
  std::unique_ptr<TElWin32CryptoProvider> Provider;
};

// AES-128-CBC through the CSP equals openssl; decryption in the pieces
// given holds back the last block until the final call.
TEST_F(Win32SymmetricTest, BlockCipherPiecesAgreeWithOpenSSL) {
  const ByteArray key(16, 0x01), iv(16, 0x02);
  auto k = Key(SB_ALGORITHM_CNT_AES128, key, iv);
  // The key exists already, so the refusal comes from the option being read at EncryptInit, not
  // from key creation.
  Provider->GetWin32Options().SetUseForSymmetricOperations(false);
  EXPECT_EQ(ErrorCodeOf([&] { Provider->EncryptInit(SB_ALGORITHM_CNT_AES128, 0, k.get(), nullptr); }), 88067);
  Provider->GetWin32Options().SetUseForSymmetricOperations(true);
  const ByteArray plain = wintest::Bytes("twenty bytes of text");
  std::vector<int32_t> outs;
  const ByteArray enc = Run(true, k.get(), plain, {20}, &outs);
  // 20 bytes: the update puts out one block of 16 and keeps 4; the final call pads those to
  // another 16.
  EXPECT_EQ(outs, (std::vector<int32_t>{16, 16}));
  EXPECT_EQ(SymHex(enc), SymOpenSSL("openssl enc -aes-128-cbc -K " + SymHex(key) + " -iv " + SymHex(iv), plain));
  // The decryptor cannot know whether a block is the last, padded one, so it keeps back one whole
  // block. For {16, 16} the first piece gives 0, the second frees 16 bytes, and the final call
  // gives the 4 left after 12 bytes of padding go. For {5, 5, 5, 17} nothing comes out until the
  // fourth piece completes 32.
  struct {
    std::vector<size_t> Pieces;
    std::vector<int32_t> Outputs;
  } const splits[] = {{{32}, {16, 4}}, {{10, 22}, {0, 16, 4}}, {{16, 16}, {0, 16, 4}}, {{5, 5, 5, 17}, {0, 0, 0, 16, 4}}};
  for (const auto& s : splits) {
    outs.clear();
    EXPECT_EQ(Run(false, k.get(), enc, s.Pieces, &outs), plain);
    EXPECT_EQ(outs, s.Outputs);
  }
  // 16 bytes as 10 and 6: the whole batch is held, decrypted.
  const ByteArray four = wintest::Bytes("four");
  const ByteArray one = Run(true, k.get(), four, {4});
  ASSERT_EQ(one.size(), 16u);
  outs.clear();
  EXPECT_EQ(Run(false, k.get(), one, {10, 6}, &outs), four);
  EXPECT_EQ(outs, (std::vector<int32_t>{0, 0, 4}));
}

// The padding is checked whole and honoured both ways; no output is
// written past what the caller gave.
TEST_F(Win32SymmetricTest, PaddingAndOutputSizes) {
  auto k = Key(SB_ALGORITHM_CNT_AES128, ByteArray(16, 0x07), ByteArray(16, 0x08));
  // Passing this parameter set to Run switches padding off: 16 bytes encrypt to 16, and a block
  // with any ending can be produced.
  TElRelativeDistinguishedName none;
  none.Add(SB_CTXPROP_PADDING_TYPE(), {});
  // Endings that fail as padding: 0, 17, and 3 preceded by 0x40 bytes. Decrypted without padding
  // they come back unchanged; with it, the final call throws 88078.
  for (uint8_t last : {uint8_t(0x00), uint8_t(0x11), uint8_t(0x03)}) {
    SCOPED_TRACE(int(last));
    ByteArray block(16, 0x40);
    block[15] = last;
    const ByteArray enc = Run(true, k.get(), block, {16}, nullptr, &none);
    ASSERT_EQ(enc.size(), 16u);
    EXPECT_EQ(Run(false, k.get(), enc, {16}, nullptr, &none), block);
    EXPECT_EQ(ErrorCodeOf([&] { Run(false, k.get(), enc, {16}); }), 88078);
  }
  // Without padding, five bytes never fill a block, so the final call has to fail.
  EXPECT_EQ(ErrorCodeOf([&] { Run(true, k.get(), ByteArray(5, 1), {5}, nullptr, &none); }), 88100);

  TElCustomCryptoContext* c = Provider->EncryptInit(SB_ALGORITHM_CNT_AES128, 0, k.get(), nullptr);
  ByteArray out(32, 0xEE);
  int32_t n = 32;
  const ByteArray four(4, 0x33);
  Provider->EncryptUpdate(c, four.data(), 4, out.data() + 16, n);
  // The held four bytes pad to 16, and room for 1 is offered. The 0xEE fill shows that neither the
  // update nor the failed final call wrote anything.
  int32_t one = 1;
  EXPECT_EQ(ErrorCodeOf([&] { Provider->EncryptFinal(c, out.data(), one); }), 88080);
  EXPECT_EQ(out, ByteArray(32, 0xEE));
  Provider->ReleaseCryptoContext(c);

  const ByteArray enc = Run(true, k.get(), ByteArray(20, 0x33), {20});
  c = Provider->DecryptInit(SB_ALGORITHM_CNT_AES128, 0, k.get(), nullptr);
  // One byte less than the block that is due. The same input is then given again with enough room
  // and yields 16, so the refused update must not have taken in any data.
  n = 15;
  EXPECT_EQ(ErrorCodeOf([&] { Provider->DecryptUpdate(c, enc.data(), 32, out.data(), n); }), 88080);
  n = 32;
  Provider->DecryptUpdate(c, enc.data(), 32, out.data(), n);
  EXPECT_EQ(n, 16);
  // Four bytes of text remain after the padding goes, one more than offered; byte 16 still being
  // 0xEE shows that the size is checked before the copy.
  int32_t three = 3;
  EXPECT_EQ(ErrorCodeOf([&] { Provider->DecryptFinal(c, out.data() + 16, three); }), 88080);
  EXPECT_EQ(out[16], 0xEE);
  Provider->ReleaseCryptoContext(c);

  auto rc4 = Key(SB_ALGORITHM_CNT_RC4, wintest::Bytes("Key"), {});
  const ByteArray text = wintest::Bytes("Plaintext");
  EXPECT_EQ(SymHex(Run(true, rc4.get(), text, {4, 5})), "bbf316e8d940af0ad3");
  c = Provider->EncryptInit(SB_ALGORITHM_CNT_RC4, 0, rc4.get(), nullptr);
  out.assign(32, 0xEE);
  // A stream cipher gives one byte for each byte taken, so nine bytes into room for eight are
  // refused whole, not cut.
  n = 8;
  EXPECT_EQ(ErrorCodeOf([&] { Provider->EncryptUpdate(c, text.data(), 9, out.data(), n); }), 88080);
  EXPECT_EQ(out[0], 0xEE);
  Provider->ReleaseCryptoContext(c);
}

// Digests and HMACs as CryptoAPI hash objects, only with the option on.
TEST_F(Win32SymmetricTest, DigestsAndHMACs) {
  EXPECT_EQ(ErrorCodeOf([&] { Provider->HashInit(SB_ALGORITHM_DGST_SHA256, nullptr, nullptr); }), 88067);
  Provider->GetWin32Options().SetUseForHashingOperations(true);
  // K is null for a plain digest and carries the secret for an HMAC. HashFinal hands back the
  // result but the context still needs its own release.
  const auto digest = [&](int32_t Algorithm, ByteSpan Data, TElCustomCryptoKey* K = nullptr) {
    TElCustomCryptoContext* c = Provider->HashInit(Algorithm, K, nullptr);
    Provider->HashUpdate(c, Data.data(), int32_t(Data.size()));
    const ByteArray d = Provider->HashFinal(c);
    Provider->ReleaseCryptoContext(c);
    return SymHex(d);
  };
  EXPECT_EQ(digest(SB_ALGORITHM_DGST_SHA256, wintest::Bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This algorithm gives an MD5 digest followed by a SHA-1 digest of the same data, 16 + 20 = 36
  // bytes; the literals are split at that point.
  EXPECT_EQ(digest(SB_ALGORITHM_DGST_SSL3, {}),
            "d41d8cd98f00b204e9800998ecf8427e" "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const ByteArray secret(32, 0x0B);
  // The secret sits in a key of the built-in provider, so the Win32 provider has to accept a key
  // it did not make. The key is released by the provider that created it.
  TElCustomCryptoKey* k = GetBuiltInCryptoProvider()->CreateKey(SB_ALGORITHM_MAC_HMACSHA256, 0, nullptr);
  k->SetValue(secret);
  const ByteArray data = wintest::Bytes("Hi There");
  EXPECT_EQ(digest(SB_ALGORITHM_MAC_HMACSHA256, data, k),
            SymOpenSSL("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + SymHex(secret) + " -binary", data));
  GetBuiltInCryptoProvider()->ReleaseKey(k);
  // These bytes are a bare OID prefix that names no hash, so the lookup fails with its own code
  // rather than the 88067 of a switched-off option.
  EXPECT_EQ(ErrorCodeOf([&] { Provider->HashInitByOID(wintest::Bytes("\x2b\x06\x01"), {}, nullptr, nullptr); }),
            88081);
}

}  // namespace
}  // namespace ovik
