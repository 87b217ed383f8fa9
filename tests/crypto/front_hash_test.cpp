// The hash front: digests and HMACs through TElHashFunction on the default
// manager against the digest primitives, ranges and streams checked.
#include <gtest/gtest.h>

#include <chrono>

#include "crypto/front/builtin_provider.h"
#include "crypto/front/hash_function.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/builtin_hash.h"
#include "front_support.h"
#include "hash_test_support.h"
#include "support/cpu_time.h"

namespace ovik::test {
namespace front_hash_test {
namespace {

struct IdName {
  int32_t Id;
  const char* Name;
  int32_t Block;  // HMAC block size
};
const IdName kDigests[] = {
    {0x7101, "sha1", 64},       {0x7102, "md5", 64},        {0x7103, "md2", 16},
    {0x7104, "sha256", 64},     {0x7105, "sha384", 128},    {0x7106, "sha512", 128},
    {0x7107, "sha224", 64},     {0x7109, "ripemd160", 64},  {0x710D, "whirlpool", 64},
    {0x710F, "sha3-224", 144},  {0x7110, "sha3-384", 104},  {0x7111, "sha3-512", 72},
    {0x7112, "sha3-256", 136},
};
const IdName kHmacs[] = {
    {0x7301, "sha1", 64},     {0x7302, "sha224", 64},   {0x7303, "sha256", 64},  {0x7304, "sha384", 128},
    {0x7305, "sha512", 128},  {0x7306, "md5", 64},      {0x7307, "ripemd160", 64}, {0x7317, "sha3-224", 144},
    {0x7318, "sha3-256", 136}, {0x7319, "sha3-384", 104}, {0x731A, "sha3-512", 72},
};

// RFC 2104 over the digest primitives.
ByteArray ReferenceHmac(const char* alg, int32_t block, ByteSpan key, ByteSpan msg) {
  ByteArray k(key.begin(), key.end());
  if (int32_t(k.size()) > block) k = DigestByName(alg, k);
  k.resize(size_t(block), 0);
  ByteArray inner(k), outer(k);
  for (auto& b : inner) b ^= 0x36;
  for (auto& b : outer) b ^= 0x5c;
  inner.insert(inner.end(), msg.begin(), msg.end());
  ByteArray ih = DigestByName(alg, inner);
  outer.insert(outer.end(), ih.begin(), ih.end());
  return DigestByName(alg, outer);
}

TEST(FrontHash, DigestsEqualThePrimitivesForEveryId) {
  ByteArray msg = RandomBytes(70000, 7);
  for (const auto& d : kDigests) {
    SCOPED_TRACE(d.Name);
    ByteArray want = DigestByName(d.Name, msg);
    EXPECT_EQ(TElHashFunction::Hash(d.Id, msg.data(), int32_t(msg.size())), want);
    // Fed in odd pieces and through a stream.
    TElHashFunction h(d.Id);
    h.UpdateRange(msg, 0, 1000);
    h.UpdateRange(msg, 1000, 1);
    TElMemoryStream s(ByteArray(msg.begin() + 1001, msg.end()));
    h.UpdateStream(s, 0);
    EXPECT_EQ(h.Finish(), want);
    EXPECT_EQ(TElHashFunction::GetDigestSize(d.Id), int32_t(want.size() * 8));
  }
  // Every digest id the built-in engine knows gives the engine's value.
  int checked = 0;
  for (int32_t id = 0x7100; id < 0x7200; ++id) {
    if (!TElBuiltInHashFunction::IsAlgorithmSupported(id)) continue;
    SCOPED_TRACE(id);
    TElBuiltInHashFunction direct(id);
    direct.Update(msg.data(), 5000);
    EXPECT_EQ(TElHashFunction::Hash(id, msg.data(), 5000), direct.Finish());
    ++checked;
  }
  EXPECT_GE(checked, 13);
}

TEST(FrontHash, HmacsEqualRfc2104ForEveryId) {
  ByteArray msg = RandomBytes(3000, 9);
  for (size_t keyLen : {0u, 20u, 64u, 65u, 200u}) {
    ByteArray key = RandomBytes(keyLen, uint32_t(keyLen) + 1);
    TElHMACKeyMaterial km;
    km.SetKey(key);
    for (const auto& m : kHmacs) {
      SCOPED_TRACE(std::string(m.Name) + " key " + std::to_string(keyLen));
      auto h = TElHashFunction::CreateHMAC(m.Id, &km);
      h->UpdateBytes(msg);
      EXPECT_EQ(h->Finish(), ReferenceHmac(m.Name, m.Block, key, msg));
    }
  }
}

// UMAC through an HMAC key material: its value is the key, its IV the nonce.
TEST(FrontHash, UmacGivesTheRfc4418Tags) {
  TElHMACKeyMaterial km;
  km.SetKey(BytesOf("abcdefghijklmnop"));
  km.GetKey()->SetIV(BytesOf("bcdefghi"));
  for (const auto& c : UmacRfcCases()) {
    SCOPED_TRACE(std::to_string(c.Message.size()) + " bytes, tag " + std::to_string(c.TagLength));
    int32_t id = 0x730F + c.TagLength / 4;
    auto h = TElHashFunction::CreateHMAC(id, &km);
    h->UpdateBytes(c.Message);
    EXPECT_EQ(BinaryToHexLower(h->Finish()), c.Tag);
    EXPECT_EQ(TElHashFunction::GetDigestSize(id), 8 * c.TagLength);
  }
  ByteArray msg = RandomBytes(2000, 4);
  auto h = TElHashFunction::CreateHMAC(0x7313, &km);
  h->UpdateBytes(msg);
  EXPECT_EQ(BinaryToHexLower(h->Finish()) + "\n",
            UmacReference(BytesOf("abcdefghijklmnop"), BytesOf("bcdefghi"), 16, msg));
}

TEST(FrontHash, CloneResetAndSizes) {
  EXPECT_EQ(TElHashFunction::GetDigestSize(0x7104), 256);
  EXPECT_EQ(TElHashFunction::GetDigestSize(0x7101), 160);
  EXPECT_EQ(TElHashFunction::Hash(0x7104, nullptr, 0), DigestByName("sha256", {}));
  TElHashFunction h(0x7101);
  h.UpdateBytes(ByteArray{'a', 'b', 'c'});
  auto c = h.Clone();
  c->UpdateBytes(ByteArray{'d', 'e', 'f'});
  EXPECT_EQ(c->Finish(), DigestByName("sha1", ByteArray{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(h.Finish(), DigestByName("sha1", ByteArray{'a', 'b', 'c'}));
  h.Reset();
  h.UpdateBytes(ByteArray{'a', 'b', 'c'});
  EXPECT_EQ(h.Finish(), DigestByName("sha1", ByteArray{'a', 'b', 'c'}));
  // HMAC clone shares the key and keeps the state.
  TElHMACKeyMaterial km;
  km.SetKey(ByteArray{1, 2, 3});
  auto mac = TElHashFunction::CreateHMAC(0x7303, &km);
  mac->UpdateBytes(ByteArray{'x'});
  auto mc = mac->Clone();
  EXPECT_EQ(mc->Finish(), mac->Finish());
  // An algorithm no provider offers fails in the manager.
  try {
    TElHashFunction bad(0x7108);
    FAIL();
  } catch (const EElCryptoProviderManagerError& e) {
    EXPECT_EQ(e.ErrorCode(), 88088);
  }
}

TEST(FrontHash, EmptyObjectClonesAndRefusesData) {
  auto e = TElHashFunction::CreateEmpty(nullptr, nullptr);
  ASSERT_NE(e->GetProvider(), nullptr);
  auto c = e->Clone();
  EXPECT_EQ(c->GetProvider(), e->GetProvider());
  EXPECT_EQ(c->GetAlgorithm(), 0x7FFF);
  c->Reset();
  EXPECT_THROW(c->UpdateBytes(ByteArray{1, 2, 3}), EElHashFrontError);
  EXPECT_THROW(c->Update("x", 1), EElHashFrontError);
  TElMemoryStream s(ByteArray(10, 1));
  EXPECT_THROW(c->UpdateStream(s, 0), EElHashFrontError);
  EXPECT_THROW(e->Finish(), EElHashFrontError);
}

// Byte ranges come from files (PDF ByteRange): outside the buffer raises.
TEST(FrontHash, RangesOutsideTheBufferRaise) {
  ByteArray buf(100, 1);
  TElHashFunction h(0x7104);
  const std::pair<int64_t, int64_t> bad[] = {{0, 101}, {100, 1}, {-1, 10}, {50, -1}, {INT64_MAX, 2}, {1, INT64_MAX}};
  for (auto [start, count] : bad) EXPECT_THROW(h.UpdateRange(buf, start, count), EElHashFrontError);
  h.UpdateRange(buf, 100, 0);
  h.UpdateRange(buf, 0, 100);
  EXPECT_EQ(h.Finish(), DigestByName("sha256", buf));
  EXPECT_THROW(h.Update(nullptr, 5), EElHashFrontError);
}

TEST(FrontHash, StreamsNeverHashLessThanAskedAndRefuseEarlyEnds) {
  ByteArray data = RandomBytes(70000, 3);
  {
    // More than is left raises and feeds nothing; exactly what is left works.
    TElMemoryStream s(data);
    s.SetPosition(5);
    TElHashFunction h(0x7104);
    for (int64_t count : {int64_t(1000000), int64_t(data.size() - 4), int64_t(-1)}) {
      SCOPED_TRACE(count);
      EXPECT_THROW(h.UpdateStream(s, count), EElHashFrontError);
      EXPECT_EQ(s.GetPosition(), 5);
    }
    h.UpdateStream(s, int64_t(data.size() - 5));
    EXPECT_EQ(h.Finish(), DigestByName("sha256", ByteSpan(data).subspan(5)));
  }
  {
    TElMemoryStream s(data);
    s.SetPosition(int64_t(data.size()));
    TElHashFunction h(0x7104);
    h.UpdateStream(s, 0);
    EXPECT_EQ(h.Finish(), DigestByName("sha256", {}));
  }
  // A stream that announces 1000 bytes but holds 10 fails at once.
  ShortStream s(ByteArray(10, 7), 1000);
  TElHashFunction h(0x7104);
  double t0 = ovik_test::ThreadCpuSeconds();
  EXPECT_THROW(h.UpdateStream(s, 1000), EElHashFrontError);
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - t0, 1.0) << "processor seconds";
}

}  // namespace
}  // namespace front_hash_test
}  // namespace ovik::test
