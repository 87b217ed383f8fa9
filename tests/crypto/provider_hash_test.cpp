// The built-in hash function: HMAC against openssl for every SHA family and
// the key lengths around the block sizes, the caller's key left untouched,
// CRC registers, pass-through, SHAKE lengths, cloning mid-stream and the
// processor and portable forms giving the same results.
#include <gtest/gtest.h>

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "engine_test_support.h"
#include "hash_test_support.h"
#include "rtl/cpu.h"
#include "rtl/streams.h"

namespace ovik {
namespace {

using enginetest::Shell;
using enginetest::TempFile;

ByteArray Mac(int32_t alg, TElBuiltInMACKey& key, ByteSpan data, size_t piece = 0, uint8_t mode = 0) {
  TElBuiltInHashFunction h(alg, mode, nullptr, &key);
  test::Feed(data, piece, [&](const uint8_t* p, uint32_t n) { h.Update(p, int32_t(n)); });
  return h.Finish();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(ProviderHash, HmacEqualsOpensslForKeysAroundTheBlockSize) {
  struct { int32_t Alg; const char* Digest; } algs[] = {
      {0x7301, "SHA1"},     {0x7302, "SHA224"},   {0x7303, "SHA256"},   {0x7304, "SHA384"},   {0x7305, "SHA512"},
      {0x7317, "SHA3-224"}, {0x7318, "SHA3-256"}, {0x7319, "SHA3-384"}, {0x731A, "SHA3-512"}};
  ByteArray data = test::RandomBytes(1000, 5);
  std::string path = TempFile(data, "hmac");
  uint32_t seed = 50;
  for (const auto& a : algs) {
    for (size_t keyLen : {0, 20, 64, 65, 129, 200}) {
      ByteArray key = test::RandomBytes(keyLen, ++seed);
      std::string want = Trim(test::RunCommand(std::string("openssl mac -digest ") + a.Digest + " -macopt hexkey:" +
                                               BinaryToHexLower(key) + " -in " + path + " HMAC 2>/dev/null"));
      TElBuiltInMACKey k(nullptr);
      k.SetValue(key);
      for (uint8_t mode : {0, 2}) {
        EXPECT_EQ(BinaryToHex(Mac(a.Alg, k, data, 0, mode)), want) << a.Digest << " key " << keyLen;
        EXPECT_EQ(BinaryToHex(Mac(a.Alg, k, data, 7, mode)), want) << a.Digest << " key " << keyLen;
      }
    }
  }
}

// A long key is shortened in a private copy: the caller's key object keeps
// its 200 bytes, so a second HMAC with another digest is still right.
TEST(ProviderHash, LongHmacKeyObjectIsNeverOverwritten) {
  ByteArray key = test::RandomBytes(200, 77), data = BytesOf("message of the key test");
  std::string path = TempFile(data, "hmac_keyobj");
  TElBuiltInMACKey k(nullptr);
  k.SetValue(key);
  auto dgst = [&](const char* d) {
    std::string out = test::RunCommand(std::string("openssl dgst -") + d + " -mac HMAC -macopt hexkey:" +
                                       BinaryToHexLower(key) + " -r " + path + " 2>/dev/null");
    return out.substr(0, out.find(' '));
  };
  EXPECT_EQ(BinaryToHexLower(Mac(0x7305, k, data)), dgst("sha512"));
  EXPECT_EQ(ToByteArray(k.GetValue()), key);
  EXPECT_EQ(BinaryToHexLower(Mac(0x7303, k, data)), dgst("sha256"));
  EXPECT_EQ(ToByteArray(k.GetValue()), key);
}

TEST(ProviderHash, ProbeHmacEqualsOpenssl) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  ByteArray data = test::RandomBytes(3000, 9);
  std::string path = TempFile(data, "probe_hmac");
  for (size_t keyLen : {0, 65, 129}) {
    std::string key = BinaryToHexLower(test::RandomBytes(keyLen, uint32_t(keyLen)));
    std::string want = Trim(test::RunCommand("openssl mac -digest SHA3-256 -macopt hexkey:" + key + " -in " + path +
                                             " HMAC 2>/dev/null"));
    std::string got = Trim(test::RunCommand(std::string(OVIK_PROBE_PATH) + " hmac sha3-256 '" + key + "' " + path));
    EXPECT_EQ(got, BinaryToHexLower(HexToBinary(want)));
  }
}

TEST(ProviderHash, HmacNeedsAMacKeyAndPoly1305A32ByteKey) {
  try {
    TElBuiltInHashFunction h(0x7303, 0, nullptr, nullptr);
    FAIL();
  } catch (const EElHashFunctionError& e) {
    EXPECT_EQ(e.GetCode(), 88070);
    EXPECT_STREQ(e.what(), "Invalid key material");
  }
  TElBuiltInMACKey k(nullptr);
  k.SetValue(test::RandomBytes(31, 1));
  TElBuiltInHashFunction p(0x7316, 0, nullptr, &k);
  p.Update(BytesOf("abc"));
  EXPECT_THROW(p.Finish(), Exception);
  // Poly1305 over several updates equals one update, and the cipher
  // library's one-shot form.
  k.SetValue(test::RandomBytes(32, 2));
  ByteArray msg = test::RandomBytes(100, 3);
  TPoly1305Tag tag;
  Poly1305MAC(tag, k.GetValue(), msg);
  EXPECT_EQ(Mac(0x7316, k, msg, 9), ByteArray(tag.begin(), tag.end()));
}

// UMAC takes the key's value as its key and the key's IV as its nonce.
TEST(ProviderHash, UmacIdsGiveTheRfc4418Tags) {
  TElBuiltInMACKey k(nullptr);
  k.SetValue(BytesOf("abcdefghijklmnop"));
  k.SetIV(BytesOf("bcdefghi"));
  const int32_t ids[] = {0x7310, 0x7311, 0x7312, 0x7313};
  for (const auto& c : test::UmacRfcCases()) {
    SCOPED_TRACE(std::to_string(c.Message.size()) + " bytes, tag " + std::to_string(c.TagLength));
    EXPECT_EQ(BinaryToHexLower(Mac(ids[c.TagLength / 4 - 1], k, c.Message, 1000)), c.Tag);
  }
  // The 16-byte tag, which the appendix does not list, against the
  // reference script; a clone taken mid-stream runs on by itself.
  ByteArray msg = test::RandomBytes(3000, 5);
  for (int32_t id : ids) {
    int32_t len = 4 * (id - 0x730F);
    SCOPED_TRACE(id);
    EXPECT_TRUE(TElBuiltInHashFunction::IsAlgorithmSupported(id));
    EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBits(id), 8 * len);
    std::string want = test::UmacReference(k.GetValue(), k.GetIV(), len, msg);
    TElBuiltInHashFunction h(id, 0, nullptr, &k);
    h.Update(msg.data(), 1200);
    auto c = h.Clone(), same = h.Clone();
    c->Update(test::RandomBytes(50, 6));
    h.Update(msg.data() + 1200, int32_t(msg.size() - 1200));
    same->Update(msg.data() + 1200, int32_t(msg.size() - 1200));
    EXPECT_EQ(BinaryToHexLower(h.Finish()) + "\n", want);
    EXPECT_EQ(BinaryToHexLower(same->Finish()) + "\n", want);
  }
  // A key that is not 16 bytes, no key, and no nonce at Finish.
  auto expectKeyError = [](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const EElHashFunctionError& e) {
      EXPECT_EQ(e.GetCode(), 88070);
    }
  };
  expectKeyError([] { TElBuiltInHashFunction h(0x7311, 0, nullptr, nullptr); });
  TElBuiltInMACKey shortKey(nullptr);
  shortKey.SetValue(ByteArray(15, 1));
  expectKeyError([&] { TElBuiltInHashFunction h(0x7311, 0, nullptr, &shortKey); });
  TElBuiltInMACKey noNonce(nullptr);
  noNonce.SetValue(ByteArray(16, 1));
  TElBuiltInHashFunction h(0x7311, 0, nullptr, &noNonce);
  h.Update(msg);
  expectKeyError([&] { h.Finish(); });
}

// After the inner pad the HMAC-SHA3 state stands in for the key: a
// destroyed object must leave none of it in its memory.
TEST(ProviderHash, DestroyedHmacSha3LeavesNoKeyedState) {
  const struct {
    int32_t Id, Size, Block;
  } cases[] = {{0x7317, 28, 144}, {0x7318, 32, 136}, {0x7319, 48, 104}, {0x731A, 64, 72}};
  TElBuiltInMACKey k(nullptr);
  k.SetValue(test::RandomBytes(20, 7));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    TSHA3Context keyed;
    SHA3Initialize(keyed, c.Size);
    SecureBytes ipad(size_t(c.Block), 0x36);
    for (size_t i = 0; i < k.GetValue().size(); ++i) ipad[i] ^= k.GetValue()[i];
    SHA3Update(keyed, ipad.data(), uint32_t(ipad.size()));
    ByteSpan state(reinterpret_cast<const uint8_t*>(keyed.A), sizeof keyed.A);
    alignas(64) static unsigned char arena[sizeof(TElBuiltInHashFunction)];
    auto* h = new (arena) TElBuiltInHashFunction(c.Id, 0, nullptr, &k);
    h->Update(BytesOf("abc"));  // buffered: the keyed state stays as it was
    ByteSpan memory(arena, sizeof arena);
    auto holds = [&] { return std::search(memory.begin(), memory.end(), state.begin(), state.end()) != memory.end(); };
    EXPECT_TRUE(holds());
    h->~TElBuiltInHashFunction();
    EXPECT_FALSE(holds());
  }
}

TEST(ProviderHash, UnsupportedIdsAndOids) {
  for (int32_t id : {0x7108, 0x710E, 0x7308, 0x7315, 0x7FFF}) {
    EXPECT_FALSE(TElBuiltInHashFunction::IsAlgorithmSupported(id));
    try {
      TElBuiltInHashFunction h(id);
      FAIL() << id;
    } catch (const EElHashFunctionUnsupportedError& e) {
      EXPECT_EQ(e.GetCode(), 88081);
      EXPECT_EQ(std::string(e.what()), "Unsupported algorithm (" + std::to_string(id) + ")");
    }
  }
  try {
    TElBuiltInHashFunction::CreateByOID(StrToOID("1.2.3.4"));
    FAIL();
  } catch (const EElHashFunctionUnsupportedError& e) {
    EXPECT_STREQ(e.what(), "Unsupported algorithm (32767)");
  }
  EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBits(0x71FE), 81920);
  EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBits(0x7305), 512);
  EXPECT_EQ(TElBuiltInHashFunction::GetDigestSizeBitsByOID(StrToOID("2.16.840.1.101.3.4.2.1")), 256);
}

TEST(ProviderHash, CrcPassThroughShakeAndMd5Sha1) {
  ByteArray digits = BytesOf("123456789");
  auto run = [&](int32_t id, ByteSpan d, uint8_t mode = 0) {
    TElBuiltInHashFunction h(id, mode);
    h.Update(d);
    return h.Finish();
  };
  for (uint8_t mode : {0, 2}) {
    EXPECT_EQ(BinaryToHex(run(0x711F, digits, mode)), "839206E3");
    EXPECT_EQ(BinaryToHex(run(0x710A, digits, mode)), "882DFD2D");
  }
  EXPECT_EQ(run(0x71FE, digits), digits);
  EXPECT_TRUE(run(0x71FE, {}).empty());
  ByteArray both = run(0x710B, digits);
  ASSERT_EQ(both.size(), 36u);
  EXPECT_EQ(ByteArray(both.begin(), both.begin() + 16), test::DigestByName("md5", digits));
  EXPECT_EQ(run(0x711D, digits).size(), 32u);
  EXPECT_EQ(run(0x711E, digits).size(), 64u);
  TElBuiltInHashFunction s(0x711D);
  s.SetParameter(SB_CTXPROP_SHAKE_OUTPUT_LENGTH(), GetBufferFromInteger(100));
  EXPECT_EQ(s.GetParameter(SB_CTXPROP_SHAKE_OUTPUT_LENGTH()), GetBufferFromInteger(100));
  s.Update(digits);
  EXPECT_EQ(s.Finish().size(), 100u);
  TElBuiltInHashFunction z(0x711E);
  z.SetParameter(SB_CTXPROP_SHAKE_OUTPUT_LENGTH(), ByteArray{0, 0, 1});
  EXPECT_TRUE(z.Finish().empty());
}

TEST(ProviderHash, CloneMidStreamRunsIndependently) {
  ByteArray a = test::RandomBytes(300, 1), b = test::RandomBytes(200, 2);
  TElBuiltInMACKey k(nullptr);
  k.SetValue(test::RandomBytes(32, 3));  // keyed BLAKE2s takes at most 32
  for (int32_t id : {0x7101, 0x7104, 0x7106, 0x7112, 0x711D, 0x710C, 0x7303, 0x7318, 0x731E, 0x7316, 0x71FE}) {
    TElBuiltInHashFunction h(id, 0, nullptr, &k);
    h.Update(a);
    auto c = h.Clone();
    c->Update(test::RandomBytes(50, 9));  // must not disturb the source
    h.Update(b);
    ByteArray whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    TElBuiltInHashFunction ref(id, 0, nullptr, &k);
    ref.Update(whole);
    EXPECT_EQ(h.Finish(), ref.Finish()) << std::hex << id;
    auto c2 = ref.Clone();  // a finished object clones too
    (void)c2;
  }
}

TEST(ProviderHash, RequiredVectorFormFailsWithoutSse42) {
  uint32_t saved = GetCpuFeatureMask();
  SetCpuFeatureMask(saved & ~(1u << cfSSE42));
  if (SSE42Supported()) {
    SetCpuFeatureMask(saved);
    GTEST_SKIP() << "the processor test does not follow the feature mask";
  }
  TElBuiltInMACKey k(nullptr);
  k.SetValue(BytesOf("key"));
  EXPECT_THROW(TElBuiltInHashFunction(0x7303, 1, nullptr, &k), ERozozuRazivuzeError);
  TElBuiltInHashFunction plain(0x7104, 1);
  EXPECT_THROW(plain.Update(BytesOf("x")), ERozozuRazivuzeError);
  TElBuiltInHashFunction portable(0x7104, 2);
  portable.Update(BytesOf("abc"));
  EXPECT_EQ(portable.Finish(), test::DigestByName("sha256", BytesOf("abc")));
  SetCpuFeatureMask(saved);
}

TEST(ProviderHash, UpdateStreamReadsToTheEndOrTheCount) {
  ByteArray data = test::RandomBytes(100000, 4);
  TElMemoryStream s;
  s.Write(data.data(), int64_t(data.size()));
  s.Seek(1000, soBeginning);
  TElBuiltInHashFunction h(0x7104);
  h.UpdateStream(s, 0);
  EXPECT_EQ(h.Finish(), test::DigestByName("sha256", ByteSpan(data).subspan(1000)));
  s.Seek(99000, soBeginning);
  TElBuiltInHashFunction g(0x7104);
  g.UpdateStream(s, 5000000);
  EXPECT_EQ(g.Finish(), test::DigestByName("sha256", ByteSpan(data).subspan(99000)));
}

TEST(ProviderHash, MacKeyExportCloneAndEquals) {
  TElBuiltInMACKey k(nullptr);
  k.SetValue(BytesOf("0123456789"));
  int32_t size = 0;
  k.ExportSecret(nullptr, size);
  EXPECT_EQ(size, 10);
  uint8_t small[4];
  size = 4;
  try {
    k.ExportSecret(small, size);
    FAIL();
  } catch (const EElBuiltInCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88080);
  }
  // A key without a built-in provider cannot be cloned.
  try {
    delete k.Clone();
    FAIL();
  } catch (const EElBuiltInCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88084);
  }
  TElBuiltInMACKey other(nullptr);
  other.SetValue(BytesOf("0123456789"));
  EXPECT_TRUE(k.Equals(&other, false));
  other.SetIV(BytesOf("iv"));
  EXPECT_FALSE(k.Equals(&other, false));
  k.Generate(100);
  EXPECT_EQ(k.GetValue().size(), 13u);
  EXPECT_EQ(k.GetBits(), 104);
}

}  // namespace
}  // namespace ovik
