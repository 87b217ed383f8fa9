// The symmetric front against openssl and python3-cryptography, its
// progress events, sizes, streams, key blobs and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <type_traits>

#include "crypto/front/builtin_provider.h"
#include "crypto/front/idea_engine.h"
#include "crypto/front/provider_manager.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/provider/provider_errors.h"
#include "front_support.h"
#include "hash_test_support.h"
#include "support/cpu_time.h"

namespace ovik::test {
namespace {

ByteArray Shell(const std::string& cmd) {
  std::string s = RunCommand(cmd + " 2>/dev/null");
  return ByteArray(s.begin(), s.end());
}

std::unique_ptr<TElSymmetricCrypto> Make(int32_t alg, TSBSymmetricCryptoMode mode) {
  TElSymmetricCryptoFactory f;
  auto c = f.CreateInstance(alg, mode);
  EXPECT_NE(c, nullptr);
  return c;
}

// Cls(key).encrypt(nonce, msg, aad) of python3-cryptography: ciphertext
// followed by the 16-byte tag.
ByteArray PythonAeadEncrypt(const std::string& cls, ByteSpan key, ByteSpan nonce, ByteSpan msg, ByteSpan aad,
                            const std::string& tag) {
  std::string msgPath = WriteTempFile(msg, tag + "_msg"), aadPath = WriteTempFile(aad, tag + "_aad");
  std::string s = RunCommand(
      "/usr/bin/python3 -c \"import sys;from cryptography.hazmat.primitives.ciphers.aead import " + cls +
      ";a=open(sys.argv[4],'rb').read();"
      "print(" + cls + "(bytes.fromhex(sys.argv[1])).encrypt(bytes.fromhex(sys.argv[2]),"
      "open(sys.argv[3],'rb').read(),a if a else None).hex())\" " +
      BinaryToHex(key, false) + " " + BinaryToHex(nonce, false) + " " + msgPath + " " + aadPath);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return HexToBinary(s);
}

void ExpectAuthFailure(const std::function<void()>& f, const std::string& where) {
  try {
    f();
    ADD_FAILURE() << "no error: " << where;
  } catch (const EElSymmetricCryptoError& e) {
    EXPECT_STREQ(e.what(), "Data authentication failed. Encrypted data may have been corrupted or altered.")
        << where;
  }
}

TEST(FrontSymmetric, AesCbcAgainstOpensslWithProgress) {
  ByteArray key = RandomBytes(32, 1), iv = RandomBytes(16, 2), msg = RandomBytes(200000, 3);
  TElSymmetricKeyMaterial km;
  km.SetKey(key);
  km.SetIV(iv);
  auto c = Make(0x7007, cmCBC);
  c->SetKeyMaterial(&km);
  std::vector<std::pair<int64_t, int64_t>> events;
  c->OnProgress = [&](void*, int64_t t, int64_t cur, bool&) { events.emplace_back(t, cur); };
  ByteArray ct = c->Encrypt(msg);
  EXPECT_EQ(events, (std::vector<std::pair<int64_t, int64_t>>{
                        {200000, 65536}, {200000, 131072}, {200000, 196608}, {200000, 200000}}));
  std::string hk = BinaryToHex(key, false), hiv = BinaryToHex(iv, false);
  std::string ctPath = WriteTempFile(ct, "front_cbc_ct"), ptPath = WriteTempFile(msg, "front_cbc_pt");
  EXPECT_EQ(Shell("openssl enc -d -aes-256-cbc -K " + hk + " -iv " + hiv + " -in " + ctPath), msg);
  ByteArray theirs = Shell("openssl enc -aes-256-cbc -K " + hk + " -iv " + hiv + " -in " + ptPath);
  EXPECT_EQ(theirs, ct);
  SecureBytes back = c->Decrypt(theirs);
  EXPECT_EQ(ByteArray(back.begin(), back.end()), msg);
  // Cancel on the second event stops the operation.
  c->OnProgress = [&, n = 0](void*, int64_t, int64_t, bool& cancel) mutable { cancel = ++n == 2; };
  try {
    c->Encrypt(msg);
    FAIL();
  } catch (const EElSymmetricCryptoError& e) {
    EXPECT_STREQ(e.what(), "Operation interrupted by user");
  }
}

TEST(FrontSymmetric, SizesAndSettings) {
  auto c = Make(0x7005, cmCBC);
  EXPECT_EQ(c->EstimatedOutputSize(32, true), 48);
  EXPECT_EQ(c->EstimatedOutputSize(33, true), 48);
  EXPECT_EQ(c->EstimatedOutputSize(33, false), 33);
  c->SetPadding(0);
  EXPECT_EQ(c->EstimatedOutputSize(32, true), 32);
  EXPECT_EQ(Make(0x7005, cmCTR)->EstimatedOutputSize(33, true), 33);
  TElSymmetricKeyMaterial km;
  km.SetKey(ByteArray(16, 1));
  km.SetIV(ByteArray(16, 2));
  c->SetKeyMaterial(&km);
  c->SetPadding(1);
  int32_t n = 47;
  ByteArray in(33), out(48);
  EXPECT_THROW(c->Encrypt(in.data(), 33, out.data(), n), EElSymmetricCryptoError);
  EXPECT_EQ(c->GetContext(), nullptr);  // refused before any context exists
  // Padding changed on a running context changes that operation only.
  c->InitializeEncryption();
  c->SetPadding(0);
  EXPECT_EQ(c->GetPadding(), 0);
  c->InitializeEncryption();
  EXPECT_EQ(c->GetPadding(), 1);
  EXPECT_EQ(TElSymmetricCrypto::Create(0x7005, cmGCM)->GetTagSize(), 16);
  EXPECT_EQ(TElSymmetricCrypto::CreateWithManager(0x7005, cmGCM, nullptr, nullptr)->GetTagSize(), 0);
  auto aes = TElSymmetricCrypto::CreateByMode<TElAESSymmetricCrypto>(cmDefault);
  EXPECT_EQ(aes->GetAlgorithm(), 0x7005);
  EXPECT_EQ(aes->GetMode(), cmCBC);
  auto rc4 = TElSymmetricCrypto::CreateByMode<TElRC4SymmetricCrypto>(cmCBC);
  EXPECT_EQ(rc4->GetAlgorithm(), 0x7001);
  EXPECT_EQ(rc4->GetMode(), cmDefault);
  try {
    TElSymmetricCrypto::Create(0x7FFE, cmCBC);
    FAIL();
  } catch (const EElSymmetricCryptoError& e) {
    EXPECT_STREQ(e.what(), "Unsupported algorithm 32766");
  }
  // Factory classes and defaults.
  TElSymmetricCryptoFactory f;
  EXPECT_NE(dynamic_cast<TElRC4SymmetricCrypto*>(f.CreateInstance(0x7001, cmDefault).get()), nullptr);
  EXPECT_NE(dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(
                f.CreateInstanceWithMAC(0x7024, 0x7316, cmAEADChaCha20Poly1305).get()),
            nullptr);
  EXPECT_EQ(f.CreateInstanceWithMAC(0x7005, 0x7316, cmGCM)->GetMACAlgorithm(), 0x7FFF);
  int32_t k = 0, b = 0;
  EXPECT_TRUE(f.GetDefaultKeyAndBlockLength(0x7005, k, b));
  EXPECT_EQ(k, 16);
  EXPECT_EQ(b, 16);
  f.CryptoProvider = GetBuiltInCryptoProvider();
  EXPECT_EQ(f.CreateInstance(0x7014, cmCBC), nullptr);  // IDEA: extended provider only
}

TEST(FrontSymmetric, GcmAgainstPythonCryptography) {
  for (size_t adLen : {0u, 16u, 70000u}) {
    ByteArray key = RandomBytes(16, 11), nonce = RandomBytes(12, 12), ad = RandomBytes(adLen, 13),
              msg = RandomBytes(100, 14);
    TElSymmetricKeyMaterial km;
    km.SetKey(key);
    auto c = Make(0x7005, cmGCM);
    c->SetKeyMaterial(&km);
    c->SetNonce(nonce);
    int32_t n = 0;
    c->EncryptAEAD(ad.data(), int32_t(ad.size()), msg.data(), int32_t(msg.size()), nullptr, n);
    EXPECT_EQ(n, 116);
    ByteArray out(size_t(n) + 8);
    n = int32_t(out.size());
    c->EncryptAEAD(ad.data(), int32_t(ad.size()), msg.data(), int32_t(msg.size()), out.data(), n);
    out.resize(size_t(n));
    ByteArray want = PythonAeadEncrypt("AESGCM", key, nonce, msg, ad, "front_gcm");
    EXPECT_EQ(out, want) << "ad " << adLen;
    // Decryption back, and a changed tag refused.
    ByteArray plain(msg.size());
    int32_t m = int32_t(plain.size());
    c->DecryptAEAD(ad.data(), int32_t(ad.size()), out.data(), int32_t(out.size()), plain.data(), m);
    EXPECT_EQ(plain, msg);
    out.back() ^= 1;
    m = int32_t(plain.size());
    try {
      c->DecryptAEAD(ad.data(), int32_t(ad.size()), out.data(), int32_t(out.size()), plain.data(), m);
      FAIL();
    } catch (const EElSymmetricCryptoError& e) {
      EXPECT_STREQ(e.what(), "Data authentication failed. Encrypted data may have been corrupted or altered.");
    }
  }
  auto cc = TElSymmetricCrypto::Create(0x7024, cmAEADChaCha20Poly1305);
  int32_t n = 10;
  uint8_t buf[16];
  EXPECT_THROW(cc->EncryptAEAD(nullptr, 0, buf, 1, buf, n), EElSymmetricCryptoError);
}

// A tag size of 0 never means "check nothing".
TEST(FrontSymmetric, GcmTagSizeZeroRefused) {
  TElSymmetricKeyMaterial km;
  km.SetKey(ByteArray(16, 3));
  auto c = Make(0x7005, cmGCM);
  c->SetKeyMaterial(&km);
  c->SetNonce(ByteArray(12, 4));
  c->SetTagSize(0);
  ByteArray ct(32, 9), out(64);
  int32_t n = int32_t(out.size());
  try {
    c->DecryptAEAD(nullptr, 0, ct.data(), int32_t(ct.size()), out.data(), n);
    FAIL();
  } catch (const ERozozuRazivuzeError& e) {
    EXPECT_EQ(e.ErrorCode(), 88077);
  }
}

TEST(FrontSymmetric, GcmStreamWithChangedTagGivesNoOutput) {
  ByteArray key = RandomBytes(32, 5), nonce = RandomBytes(12, 6), msg = RandomBytes(50000, 7);
  TElSymmetricKeyMaterial km;
  km.SetKey(key);
  auto c = Make(0x7007, cmGCM);
  c->SetKeyMaterial(&km);
  c->SetNonce(nonce);
  TElMemoryStream src(msg), enc;
  c->EncryptStream(src, enc);
  ByteArray ct = enc.Bytes();
  ASSERT_EQ(ct.size(), msg.size() + 16);
  {
    TElMemoryStream in(ct), out;
    c->DecryptStream(in, out, 0);
    EXPECT_EQ(out.Bytes(), msg);
  }
  ct.back() ^= 0x80;
  TElMemoryStream in(ct), out;
  EXPECT_THROW(c->DecryptStream(in, out, 0), EElSymmetricCryptoError);
  EXPECT_TRUE(out.Bytes().empty());
}

TEST(FrontSymmetric, StreamThatEndsEarlyRaises) {
  TElSymmetricKeyMaterial km;
  km.SetKey(ByteArray(16, 1));
  km.SetIV(ByteArray(16, 2));
  auto c = Make(0x7005, cmCBC);
  c->SetKeyMaterial(&km);
  ShortStream src(ByteArray(10, 1), 100);
  TElMemoryStream dst;
  const double t0 = ovik_test::ThreadCpuSeconds();
  EXPECT_THROW(c->EncryptStream(src, dst), EElSymmetricCryptoError);
  ShortStream src2(ByteArray(10, 1), 100);
  EXPECT_THROW(c->DecryptStream(src2, dst, 100), EElSymmetricCryptoError);
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - t0, 1.0) << "processor seconds";
}

// ChaCha20 keeps its place between steps: the one-shot form (64 KiB steps)
// and the stream form (16 KiB steps) equal openssl.
TEST(FrontSymmetric, ChaCha20OneShotAndStreamEqualOpenssl) {
  ByteArray key = RandomBytes(32, 21), nonce = RandomBytes(12, 22), msg = RandomBytes(200 * 1024, 23);
  TElSymmetricKeyMaterial km;
  km.SetKey(key);
  auto c = Make(0x7024, cmDefault);
  c->SetKeyMaterial(&km);
  c->SetNonce(nonce);
  ByteArray one = c->Encrypt(msg);
  TElMemoryStream src(msg), dst;
  c->EncryptStream(src, dst);
  ByteArray iv(4, 0);
  iv.insert(iv.end(), nonce.begin(), nonce.end());
  ByteArray want = Shell("openssl enc -chacha20 -K " + BinaryToHex(key, false) + " -iv " + BinaryToHex(iv, false) +
                         " -in " + WriteTempFile(msg, "front_chacha"));
  EXPECT_EQ(one, want);
  EXPECT_EQ(dst.Bytes(), want);
}

// The one-shot forms in GCM and CCM encipher all their input (no
// associated data) and carry the tag after it.
TEST(FrontSymmetric, OneShotGcmAndCcmEncipherTheWholeInput) {
  for (auto mode : {cmGCM, cmCCM})
    for (size_t len : {size_t(0), size_t(40), size_t(70000)}) {
      std::string where = std::to_string(mode) + "/" + std::to_string(len);
      ByteArray key = RandomBytes(16, 81), nonce = RandomBytes(12, 82), msg = RandomBytes(len, 83);
      TElSymmetricKeyMaterial km;
      km.SetKey(key);
      auto c = Make(0x7005, mode);
      c->SetKeyMaterial(&km);
      c->SetNonce(nonce);
      int32_t n = 0;
      c->Encrypt(msg.data(), int32_t(len), nullptr, n);
      EXPECT_EQ(n, int32_t(len) + 16) << where;
      ByteArray ct = c->Encrypt(msg);
      EXPECT_EQ(ct, PythonAeadEncrypt(mode == cmGCM ? "AESGCM" : "AESCCM", key, nonce, msg, {}, "front_oneshot"))
          << where;
      SecureBytes back = c->Decrypt(ct);
      EXPECT_EQ(ByteArray(back.begin(), back.end()), msg) << where;
      ct[ct.size() / 2] ^= 0x20;
      ExpectAuthFailure([&] { c->Decrypt(ct); }, where);
    }
}

// ChaCha20-Poly1305 through the front: step-wise encryption with the
// associated data set after the start, one-shot decryption with it.
TEST(FrontSymmetric, ChaChaPoly1305BothDirectionsWithAssociatedData) {
  TElSymmetricCryptoFactory f;
  for (size_t adLen : {size_t(0), size_t(12), size_t(70000)})
    for (size_t len : {size_t(0), size_t(114)}) {
      std::string where = std::to_string(adLen) + "/" + std::to_string(len);
      ByteArray key = RandomBytes(32, 91), nonce = RandomBytes(12, 92), ad = RandomBytes(adLen, 93),
                msg = RandomBytes(len, 94);
      ByteArray want = PythonAeadEncrypt("ChaCha20Poly1305", key, nonce, msg, ad, "front_chachapoly");
      ASSERT_EQ(want.size(), len + 16) << where;
      TElSymmetricKeyMaterial km;
      km.SetKey(key);
      std::unique_ptr<TElSymmetricCrypto> made = f.CreateInstanceWithMAC(0x7024, 0x7316, cmAEADChaCha20Poly1305);
      auto* c = dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(made.get());
      ASSERT_NE(c, nullptr);
      c->SetKeyMaterial(&km);
      c->SetNonce(nonce);
      c->InitializeEncryption();
      c->SetAssociatedData(ad);
      ByteArray ct(len + 1);
      int32_t n = int32_t(ct.size());
      c->EncryptUpdate(msg.data(), int32_t(len), ct.data(), n);
      int32_t fin = int32_t(ct.size()) - n;
      c->FinalizeEncryption(ct.data() + n, fin);
      ct.resize(size_t(n + fin));
      uint8_t tag[16];
      c->GetTag(tag);
      ct.insert(ct.end(), tag, tag + 16);
      EXPECT_EQ(ct, want) << where;

      int32_t m = 0;
      c->DecryptAEAD(ad.data(), int32_t(adLen), want.data(), int32_t(want.size()), nullptr, m);
      EXPECT_EQ(m, int32_t(len)) << where;
      ByteArray back(len + 1, 0xEE);
      m = int32_t(back.size());
      c->DecryptAEAD(ad.data(), int32_t(adLen), want.data(), int32_t(want.size()), back.data(), m);
      EXPECT_EQ(ByteArray(back.begin(), back.begin() + m), msg) << where;
      ByteArray bad = want;
      bad.back() ^= 1;
      m = int32_t(back.size());
      ExpectAuthFailure(
          [&] { c->DecryptAEAD(ad.data(), int32_t(adLen), bad.data(), int32_t(bad.size()), back.data(), m); },
          where + " tag");
      ByteArray otherAd = ad;
      otherAd.push_back(0);
      m = int32_t(back.size());
      ExpectAuthFailure(
          [&] {
            c->DecryptAEAD(otherAd.data(), int32_t(otherAd.size()), want.data(), int32_t(want.size()), back.data(),
                           m);
          },
          where + " associated data");
    }
  // Shorter than a tag: nothing to check, so nothing passes.
  TElSymmetricKeyMaterial km;
  km.SetKey(RandomBytes(32, 95));
  auto c = TElSymmetricCrypto::CreateByModeWithManager<TElAEADChaCha20Poly1305SymmetricCrypto>(
      cmAEADChaCha20Poly1305, nullptr, nullptr);
  c->SetKeyMaterial(&km);
  c->SetNonce(RandomBytes(12, 96));
  ByteArray shortIn(15), out(16);
  int32_t m = int32_t(out.size());
  ExpectAuthFailure([&] { c->DecryptAEAD(nullptr, 0, shortIn.data(), 15, out.data(), m); }, "short");
  // The one-shot decryption uses the object's Poly1305 input layout.
  ByteArray msg = RandomBytes(50, 97), ad = RandomBytes(9, 98);
  c->SetAEADMode(2);
  c->InitializeEncryption();
  c->SetAEADMode(2);
  c->SetAssociatedData(ad);
  ByteArray ct(50);
  int32_t n = 50;
  c->EncryptUpdate(msg.data(), 50, ct.data(), n);
  uint8_t tag[16];
  c->GetTag(tag);
  ct.insert(ct.end(), tag, tag + 16);
  ByteArray back(50);
  m = 50;
  c->DecryptAEAD(ad.data(), 9, ct.data(), int32_t(ct.size()), back.data(), m);
  EXPECT_EQ(back, msg);
  c->SetAEADMode(0);
  m = 50;
  ExpectAuthFailure([&] { c->DecryptAEAD(ad.data(), 9, ct.data(), int32_t(ct.size()), back.data(), m); }, "layout");
  // Operations that would cut one message into pieces, each under the same
  // nonce, are refused.
  TElMemoryStream src(msg), dst;
  for (auto op : std::vector<std::function<void()>>{[&] { c->Encrypt(msg); }, [&] { c->Decrypt(ct); },
                                                     [&] { c->EncryptStream(src, dst); },
                                                     [&] { c->DecryptStream(src, dst, 0); }}) {
    try {
      op();
      ADD_FAILURE() << "accepted";
    } catch (const EElSymmetricCryptoError& e) {
      EXPECT_STREQ(e.what(), "Invalid cipher mode of operation");
    }
  }
  EXPECT_TRUE(dst.Bytes().empty());
}

static_assert(std::is_same_v<decltype(std::declval<TElSymmetricKeyMaterial&>().SaveBlob()), SecureBytes>,
              "a saved key blob holds the key and is wiped when dropped");

// After ReleaseKey or DetachKey the key material has no provider key: its
// operations refuse, never reach through a null key.
TEST(FrontSymmetric, KeyMaterialWithoutItsKeyRefuses) {
  TElSymmetricKeyMaterial source;
  source.SetKey(RandomBytes(16, 101));
  SecureBytes blob = source.SaveBlob();
  for (bool release : {true, false}) {
    TElSymmetricKeyMaterial km;
    km.SetKey(RandomBytes(16, 102));
    TElCustomCryptoKey* key = km.GetCryptoKey();
    if (release) km.ReleaseKey();
    else km.DetachKey();
    EXPECT_EQ(km.GetCryptoKey(), nullptr);
    EXPECT_TRUE(km.GetKey().empty());
    EXPECT_TRUE(km.GetIV().empty());
    TElMemoryStream in(ByteArray(blob.begin(), blob.end())), out;
    TElSymmetricKeyMaterial other;
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"SetKey", [&] { km.SetKey(ByteArray(16, 1)); }},
        {"SetIV", [&] { km.SetIV(ByteArray(16, 1)); }},
        {"GenerateIV", [&] { km.GenerateIV(128); }},
        {"Generate", [&] { km.Generate(128); }},
        {"Save", [&] {
           int32_t n = 0;
           km.Save(nullptr, n);
         }},
        {"SaveBlob", [&] { km.SaveBlob(); }},
        {"SaveToStream", [&] { km.SaveToStream(out); }},
        {"Load", [&] { km.Load(blob.data(), int32_t(blob.size())); }},
        {"LoadFromStream", [&] { km.LoadFromStream(in, 0); }},
        {"Clone", [&] { km.Clone(); }},
        {"Assign", [&] { other.Assign(&km); }},
    };
    for (const auto& [name, op] : ops) EXPECT_THROW(op(), EElSymmetricCryptoError) << name << " " << release;
    EXPECT_EQ(in.GetPosition(), 0);  // refused before reading
    EXPECT_EQ(out.GetSize(), 0);
    auto c = Make(0x7005, cmECB);
    c->SetKeyMaterial(&km);
    try {
      c->Encrypt(ByteArray(16));
      ADD_FAILURE() << "encrypted without a key";
    } catch (const EElSymmetricCryptoError& e) {
      EXPECT_STREQ(e.what(), "Key material is not set");
    }
    // A detached key is the caller's; a new key material can take it over.
    if (!release) {
      TElCustomCryptoProvider* provider = key->GetCryptoProvider();
      auto adopted = TElSymmetricKeyMaterial::CreateFromKeyWithManager(key, DefaultCryptoProviderManager(), nullptr);
      EXPECT_EQ(adopted->GetCryptoKey(), key);
      EXPECT_EQ(adopted->GetProvider(), provider);
      EXPECT_EQ(adopted->GetKey().size(), 16u);
    }
  }
  EXPECT_THROW(TElSymmetricKeyMaterial::CreateFromKeyWithManager(nullptr, nullptr, nullptr), EElSymmetricCryptoError);
}

TEST(FrontSymmetric, KeyBlobRoundTripAndTruncation) {
  TElSymmetricKeyMaterial km;
  km.SetKey(RandomBytes(32, 31));
  km.SetIV(RandomBytes(16, 32));
  TElMemoryStream s;
  km.SaveToStream(s);
  ByteArray blob = s.Bytes();
  {
    TElMemoryStream in(blob);
    TElSymmetricKeyMaterial back;
    back.LoadFromStream(in, 0);
    EXPECT_EQ(back.GetKey(), km.GetKey());
    EXPECT_EQ(back.GetIV(), km.GetIV());
  }
  for (size_t cut : {size_t(1), size_t(20), blob.size() - 37}) {
    ByteArray shorter(blob.begin(), blob.end() - ptrdiff_t(cut));
    TElMemoryStream in(shorter);
    TElSymmetricKeyMaterial back;
    try {
      back.LoadFromStream(in, 0);
      FAIL() << cut;
    } catch (const EElSymmetricCryptoError& e) {
      EXPECT_STREQ(e.what(), "Invalid key format");
    }
  }
  // A stream that claims the full size but delivers one byte less.
  ShortStream lying(ByteArray(blob.begin(), blob.end() - 1), int64_t(blob.size()));
  TElSymmetricKeyMaterial back;
  EXPECT_THROW(back.LoadFromStream(lying, 0), EElSymmetricCryptoError);
  EXPECT_THROW(km.GenerateIV(12), EElSymmetricCryptoError);
  km.GenerateIV(128);
  EXPECT_EQ(km.GetIV().size(), 16u);
  auto copy = km.Clone();
  EXPECT_EQ(dynamic_cast<TElSymmetricKeyMaterial*>(copy.get())->GetKey(), km.GetKey());
}

TEST(FrontSymmetric, Base64InputAndOutput) {
  TElSymmetricKeyMaterial km;
  km.SetKey(ByteArray(16, 7));
  km.SetIV(ByteArray(16, 8));
  ByteArray msg = RandomBytes(1000, 41);
  auto c = Make(0x7005, cmCBC);
  c->SetKeyMaterial(&km);
  ByteArray plainCt = c->Encrypt(msg);
  c->SetOutputIsBase64(true);
  ByteArray b64 = c->Encrypt(msg);
  EXPECT_EQ(std::string(b64.begin(), b64.end()), Base64Encode(plainCt));
  c->SetOutputIsBase64(false);
  c->SetInputIsBase64(true);
  SecureBytes back = c->Decrypt(b64);
  EXPECT_EQ(ByteArray(back.begin(), back.end()), msg);
}

TEST(FrontSymmetric, IdeaKnownAnswerAndModes) {
  const uint8_t key[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
  const uint8_t pt[8] = {0, 0, 0, 1, 0, 2, 0, 3};
  const uint8_t ct[8] = {0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5};
  uint16_t ek[52], dk[52];
  IDEAExpandKey(key, ek);
  IDEAInvertKey(ek, dk);
  uint8_t out[8], back[8];
  IDEACrypt(ek, pt, out);
  EXPECT_EQ(ByteArray(out, out + 8), ByteArray(ct, ct + 8));
  IDEACrypt(dk, out, back);
  EXPECT_EQ(ByteArray(back, back + 8), ByteArray(pt, pt + 8));
  ByteArray msg = RandomBytes(1000, 51);
  for (auto mode : {cmCBC, cmCTR}) {
    TElSymmetricKeyMaterial km;
    km.SetKey(ByteArray(key, key + 16));
    km.SetIV(ByteArray(8, 3));
    auto c = Make(0x7014, mode);
    c->SetKeyMaterial(&km);
    SecureBytes r = c->Decrypt(c->Encrypt(msg));
    EXPECT_EQ(ByteArray(r.begin(), r.end()), msg);
  }
  TElSymmetricKeyMaterial bad;
  bad.SetKey(ByteArray(15, 1));
  auto c = Make(0x7014, cmCBC);
  c->SetKeyMaterial(&bad);
  EXPECT_THROW(c->Encrypt(msg), ERozozuRazivuzeError);
}

}  // namespace
}  // namespace ovik::test

namespace ovik::test {
namespace {

// The probe command against openssl in both directions, with its count of
// progress events.
TEST(FrontSymmetric, ProbeAgainstOpenssl) {
  ByteArray msg = RandomBytes(200000, 61);
  std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
              iv = "0f0e0d0c0b0a09080706050403020100";
  std::string pt = WriteTempFile(msg, "front_probe_pt");
  std::string ct = testing::TempDir() + "ovik_front_probe_ct.bin", err = testing::TempDir() + "ovik_front_probe.err";
  RunCommand(std::string(OVIK_PROBE_PATH) + " symfront 0x7007 cbc " + key + " " + iv + " enc < " + pt + " > " + ct +
             " 2> " + err);
  EXPECT_EQ(Shell("openssl enc -d -aes-256-cbc -K " + key + " -iv " + iv + " -in " + ct), msg);
  EXPECT_NE(RunCommand("cat " + err).find("progress events: 4 (last 200000/200000)"), std::string::npos);
  EXPECT_EQ(Shell("openssl enc -aes-256-cbc -K " + key + " -iv " + iv + " -in " + pt + " | " + OVIK_PROBE_PATH +
                  " symfront 0x7007 cbc " + key + " " + iv + " dec"),
            msg);
}


// The probe's AEAD modes with associated data against python3-cryptography,
// in both directions.
TEST(FrontSymmetric, ProbeAeadWithAssociatedData) {
  struct Case {
    const char* Mode;
    const char* Alg;
    size_t KeyLen;
    const char* PyClass;
  };
  for (const Case& c : {Case{"gcm", "0x7005", 16, "AESGCM"}, Case{"ccm", "0x7007", 32, "AESCCM"},
                        Case{"chacha20poly1305", "0x7024", 32, "ChaCha20Poly1305"}}) {
    ByteArray key = RandomBytes(c.KeyLen, 111), nonce = RandomBytes(12, 112), ad = RandomBytes(21, 113),
              msg = RandomBytes(1000, 114);
    ByteArray want = PythonAeadEncrypt(c.PyClass, key, nonce, msg, ad, "front_probe_aead");
    std::string args = std::string(" symfront ") + c.Alg + " " + c.Mode + " " + BinaryToHex(key, false) + " " +
                       BinaryToHex(nonce, false);
    std::string aad = " --aad " + BinaryToHex(ad, false);
    std::string pt = WriteTempFile(msg, "front_probe_aead_pt"), ct = WriteTempFile(want, "front_probe_aead_ct");
    EXPECT_EQ(Shell(std::string(OVIK_PROBE_PATH) + args + " enc" + aad + " < " + pt), want) << c.Mode;
    EXPECT_EQ(Shell(std::string(OVIK_PROBE_PATH) + args + " dec" + aad + " < " + ct), msg) << c.Mode;
    // Without the associated data the tag does not match.
    EXPECT_TRUE(Shell(std::string(OVIK_PROBE_PATH) + args + " dec < " + ct).empty()) << c.Mode;
  }
}

}  // namespace
}  // namespace ovik::test
