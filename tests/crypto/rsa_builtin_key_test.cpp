// The built-in provider's RSA key: imports and exports, key properties,
// clones and comparisons, and signing through its blinding state.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/rsa/builtin_rsa_key.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "rsa_support.h"

namespace ovik {
namespace {

using test::Fixture;

// Turns a provider error into its numeric code. A call that throws nothing gives 0, so an expected
// non-zero code also fails when the error never came; other exception types pass through.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERozozuRazivuzeError& e) {
    return e.GetCode();
  }
  return 0;
}

// Two calls: the null buffer makes the key report the size it needs, the second fills the buffer.
// The result isn't cut to the second size, so byte-for-byte comparisons rely on the first size
// being exact.
ByteArray ExportPublic(TElBuiltInRSACryptoKey& k) {
  int32_t size = 0;
  k.ExportPublic(nullptr, size);
  ByteArray out(static_cast<size_t>(size));
  k.ExportPublic(out.data(), size);
  return out;
}

TEST(RsaBuiltInKey, ImportsPropertiesAndExports) {
  ByteArray blob = Fixture("rsa_2048.der");
  TElBuiltInRSACryptoKey key(nullptr);
  key.ImportSecret(blob.data(), int32_t(blob.size()));
  EXPECT_EQ(key.GetBits(), 2048);
  EXPECT_TRUE(key.GetIsSecret());
  EXPECT_TRUE(key.GetIsValid());
  EXPECT_EQ(key.GetAlgorithm(), SB_ALGORITHM_PK_RSA);
  EXPECT_EQ(key.GetKeyProp(SB_KEYPROP_KEYFORMAT()), BytesOf("pkcs#1"));
  // Nothing has set this property, so this is the default: four big-endian bytes, 0x14 = 20.
  EXPECT_EQ(key.GetKeyProp(SB_KEYPROP_SALT_SIZE()), HexToBinary("00000014"));
  // This OID is SHA-1, again the default of a key that was given no hash.
  EXPECT_EQ(OIDToStr(key.GetKeyProp(SB_KEYPROP_HASH_ALGORITHM())), "1.3.14.3.2.26");
  EXPECT_NE(key.GetKeyProp(SB_KEYPROP_RSA_M())[0], 0);  // the DER sign byte is dropped
  // The upper-case spelling is not taken, and the format reads back unchanged.
  key.SetKeyProp(SB_KEYPROP_KEYFORMAT(), BytesOf("PSS"));
  EXPECT_EQ(key.GetKeyProp(SB_KEYPROP_KEYFORMAT()), BytesOf("pkcs#1"));

  int32_t size = 0;
  key.ExportSecret(nullptr, size);
  EXPECT_EQ(size_t(size), blob.size());
  // The size handed in matches the buffer. It is far below the encoded key's length, so the export
  // must throw instead of writing a shortened key.
  int32_t small = 10;
  uint8_t buf[10];
  EXPECT_EQ(CodeOf([&] { key.ExportSecret(buf, small); }), 88080);

  ByteArray spki = ExportPublic(key);
  TElBuiltInRSACryptoKey pub(nullptr);
  pub.ImportPublic(spki.data(), int32_t(spki.size()));
  EXPECT_TRUE(pub.GetIsPublic());
  EXPECT_FALSE(pub.GetIsSecret());
  EXPECT_TRUE(pub.Matches(&key));
  ByteArray plain = RSAEncodePublicKeyBytes(key.GetModulus(), key.GetPublicExponent(), true);
  EXPECT_EQ(CodeOf([&] { pub.ImportPublic(plain.data(), int32_t(plain.size())); }), 88070);
  // The property switches the accepted form instead of adding one. Before it, the bare key is
  // refused with 88070; after it, the bare key imports and exports, and the form accepted earlier
  // gets the same 88070.
  pub.SetKeyProp(SB_KEYPROP_RSA_RAWKEY(), ByteArray{1});
  pub.ImportPublic(plain.data(), int32_t(plain.size()));
  EXPECT_EQ(ExportPublic(pub), plain);
  EXPECT_EQ(CodeOf([&] { pub.ImportPublic(spki.data(), int32_t(spki.size())); }), 88070);

  // d set on a public key: secret, but no encoded private key to check or export.
  TElBuiltInRSACryptoKey partial(nullptr);
  partial.ImportPublic(spki.data(), int32_t(spki.size()));
  partial.SetKeyProp(SB_KEYPROP_RSA_D(), key.GetKeyProp(SB_KEYPROP_RSA_D()));
  EXPECT_TRUE(partial.GetIsSecret());
  size = 0;
  partial.ExportSecret(nullptr, size);
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(partial.GetIsValid());
}

// One key asked whether it is valid by many threads at once, before any
// of them knew (as a server's handshakes sign with its one key): each gets
// the one answer, and the answer is published whole.
TEST(RsaBuiltInKey, ValidityAskedByManyThreadsAtOnce) {
  ByteArray blob = Fixture("rsa_2048.der");
  // Only the first question to a key can race, so each round imports a fresh one.
  for (int round = 0; round < 4; ++round) {
    TElBuiltInRSACryptoKey key(nullptr);
    key.ImportSecret(blob.data(), int32_t(blob.size()));
    std::atomic<int> ready{0}, valid{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // A start gate: a thread counts itself and yields until all eight have arrived, which
        // brings the first calls to GetIsValid as close together as possible.
        ++ready;
        while (ready < 8) std::this_thread::yield();
        if (key.GetIsValid()) ++valid;
      });
    // The threads hold references to key and both counters, so they must end before the round's
    // scope does.
    for (auto& t : threads) t.join();
    EXPECT_EQ(valid.load(), 8) << round;
  }
}

TEST(RsaBuiltInKey, ClonesComparisonsAndSigning) {
  ByteArray blob = Fixture("rsa_1025.der");
  TElBuiltInRSACryptoKey key(nullptr);
  key.ImportSecret(blob.data(), int32_t(blob.size()));
  // A 1025-bit modulus takes 129 bytes, and 129 x 8 = 1032.
  EXPECT_EQ(key.GetBits(), 1032);  // 8 x the modulus bytes
  std::unique_ptr<TElCustomCryptoKey> pub(key.ClonePublic());
  std::unique_ptr<TElCustomCryptoKey> full(key.Clone());
  // The public clone lacks the secret part: Equals says no, while Matches accepts it.
  EXPECT_FALSE(key.Equals(pub.get(), false));
  EXPECT_TRUE(key.Matches(pub.get()));
  EXPECT_TRUE(key.Equals(full.get(), false));
  key.SetKeyProp(SB_KEYPROP_KEYFORMAT(), BytesOf("pss"));
  // Taken after the format change, yet this clone compares unequal, unlike the pkcs#1 one above.
  std::unique_ptr<TElCustomCryptoKey> pssClone(key.Clone());
  EXPECT_FALSE(key.Equals(pssClone.get(), false));

  ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {ByteArray{1, 2}});
  // The rounds share the key's one blinding object, so later signatures run on state the earlier
  // ones left behind.
  for (int i = 0; i < 3; ++i) {
    ByteArray sig = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest,
                                       ByteSpan(key.GetSecretKeyBlob().data(), key.GetSecretKeyBlob().size()),
                                       key.GetAntiTimingParams());
    EXPECT_TRUE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, key.GetModulus(), key.GetPublicExponent(), sig));
  }
}

TEST(RsaBuiltInKey, GenerateAndHelpers) {
  TElBuiltInRSACryptoKey key(nullptr);
  key.Generate(1024);
  EXPECT_EQ(key.GetBits(), 1024);
  EXPECT_TRUE(key.GetIsValid());
  EXPECT_EQ(key.GetPublicExponent(), HexToBinary("010001"));
  // The result is never empty here: 000001 gives 01, while all zeros and no bytes at all both give
  // a single 00.
  EXPECT_EQ(TrimLeadingZeros(HexToBinary("000001")), ByteArray{1});
  EXPECT_EQ(TrimLeadingZeros(HexToBinary("0000")), ByteArray{0});
  EXPECT_EQ(TrimLeadingZeros({}), ByteArray{0});
  EXPECT_EQ(MGF1HashAlgorithm(0x204, SB_ALGORITHM_DGST_SHA256), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(MGF1HashAlgorithm(0x201, SB_ALGORITHM_DGST_MD5), SB_ALGORITHM_DGST_MD5);
  // The first argument can override the digest passed: 0x205 gives SHA-384 although SHA-256 came
  // in. An id it doesn't know, 0x209, gives unknown and does not fall back on the second argument.
  EXPECT_EQ(MGF1HashAlgorithm(0x205, SB_ALGORITHM_DGST_SHA256), SB_ALGORITHM_DGST_SHA384);
  EXPECT_EQ(MGF1HashAlgorithm(0x209, SB_ALGORITHM_DGST_SHA256), SB_ALGORITHM_UNKNOWN);
}

}  // namespace
}  // namespace ovik
