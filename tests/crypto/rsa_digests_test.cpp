// PSS, OAEP and MGF1 over every fixed-length digest of the hash engine, not
// only those a DigestInfo names: SHA-3, BLAKE2 and Whirlpool, checked with
// openssl where it offers the digest and with a hashlib PSS verifier where
// it does not.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/rsa/builtin_rsa_key.h"
#include "crypto/rsa/builtin_rsa_ops.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "rsa_support.h"

namespace ovik {
namespace {

using test::Fixture;
using test::ReadBytes;
using test::RsaTempDir;
using test::RunOk;
using test::WriteBytes;

// One row per digest. PssBothWays asks openssl when PssByOpenSSL is set, else the hashlib verifier
// when a name is given, else relies on the library's own verification.
struct DigestCase {
  int32_t Id;
  size_t Size;
  const char* OpenSSL;    // name for openssl's OAEP (and PSS) options
  bool PssByOpenSSL;      // openssl offers PSS with it
  const char* Hashlib;    // else the hashlib PSS verifier's name; empty: no outside PSS check
  const char* Providers;  // extra openssl options
};

// Whirlpool's PSS has no outside check; its MGF1 is checked through OAEP.
const DigestCase kDigests[] = {
    {SB_ALGORITHM_DGST_SHA3_256, 32, "sha3-256", true, "", ""},
    {SB_ALGORITHM_DGST_SHA3_512, 64, "sha3-512", true, "", ""},
    {SB_ALGORITHM_DGST_BLAKE2B_512, 64, "blake2b512", false, "blake2b", ""},
    {SB_ALGORITHM_DGST_BLAKE2S_256, 32, "blake2s256", false, "blake2s", ""},
    {SB_ALGORITHM_DGST_WHIRLPOOL, 64, "whirlpool", false, "", " -provider legacy -provider default"},
};

// Each test gets its own directory holding the same 2048-bit key in private and public form, so
// signatures and ciphertexts are 256 bytes throughout.
class RsaDigests : public ::testing::TestWithParam<DigestCase> {
protected:
  void SetUp() override {
    Blob = Fixture("rsa_2048.der");
    // A fatal failure here makes gtest skip the test body, which would otherwise work with empty
    // key parts.
    ASSERT_TRUE(RSADecodePrivateKeyComponents(Blob, C));
    WriteBytes(Dir / "k.der", Blob);
    WriteBytes(Dir / "pub.der", RSAEncodePublicKeyBytes(C.N, C.E, false));
  }
  ByteArray Digest(ByteSpan m) const { return RSAComputeDigest(GetParam().Id, {m}); }
  // The result starts with a space so that it can be appended straight to a command. The mask
  // digest is set to the same digest because the library calls here take one id for both; PSS and
  // OAEP differ in the option that names the main digest.
  std::string OpenSSLOptions(const char* padding) const {
    std::string md = GetParam().OpenSSL;
    std::string o = std::string(GetParam().Providers) + " -pkeyopt rsa_padding_mode:" + padding;
    if (std::string(padding) == "pss") return o + " -pkeyopt digest:" + md + " -pkeyopt rsa_mgf1_md:" + md;
    return o + " -pkeyopt rsa_oaep_md:" + md + " -pkeyopt rsa_mgf1_md:" + md;
  }
  ByteArray Blob;
  TRSAKeyComponents C;
  RsaTempDir Dir;
};

TEST_P(RsaDigests, SizeComesFromTheHashEngine) {
  const DigestCase& d = GetParam();
  EXPECT_EQ(RSADigestSize(d.Id), int32_t(d.Size));
  EXPECT_EQ(RSADigestSize(d.Id), TElBuiltInHashFunction::GetDigestSizeBits(d.Id) / 8);
  ByteArray mask;
  const uint8_t seed[] = {1, 2, 3};
  // Two full blocks and five bytes of a third, so both the counter and the cut of the last block
  // are exercised: a 32-byte digest gives 32 + 32 + 5 = 69.
  MGF1Generate(mask, seed, 3, int32_t(2 * d.Size + 5), d.Id);
  ASSERT_EQ(mask.size(), 2 * d.Size + 5);
  // MGF1's first block is the digest of the seed and a zero counter.
  const uint8_t block0[] = {1, 2, 3, 0, 0, 0, 0};
  EXPECT_EQ(ByteArray(mask.begin(), mask.begin() + long(d.Size)), RSAComputeDigest(d.Id, {ByteSpan(block0, 7)}));
}

TEST_P(RsaDigests, PssBothWays) {
  const DigestCase& d = GetParam();
  const ByteArray m = BytesOf("PSS over a digest without a DigestInfo limit");
  ByteArray h = Digest(m);
  ASSERT_EQ(h.size(), d.Size);
  // A salt as long as the digest still fits at the largest size: 64 + 64 + 2 = 130 bytes of a
  // 256-byte block.
  const int32_t salt = int32_t(d.Size);
  int32_t size = 0;
  // The null buffer only asks for the size, which then serves as the capacity of the real call.
  RSASignPSSWithPrivateKeyBlob(h.data(), int32_t(h.size()), d.Id, salt, Blob.data(), int32_t(Blob.size()), nullptr,
                               size);
  ASSERT_EQ(size, 256);
  ByteArray sig(256);
  ASSERT_TRUE(RSASignPSSWithPrivateKeyBlob(h.data(), int32_t(h.size()), d.Id, salt, Blob.data(), int32_t(Blob.size()),
                                           sig.data(), size));
  // Works from the public parts alone and checks signatures from all three sources: the library,
  // openssl and the provider.
  auto verify = [&](ByteSpan s, ByteSpan digest) {
    return RSAVerifyPSS(digest.data(), int32_t(digest.size()), d.Id, salt, C.N.data(), int32_t(C.N.size()),
                        C.E.data(), int32_t(C.E.size()), s.data(), int32_t(s.size()));
  };
  EXPECT_TRUE(verify(sig, h));
  // One bit changed in a copy, so h stays intact for the checks below.
  ByteArray other = h;
  other[0] ^= 1;
  EXPECT_FALSE(verify(sig, other));

  // The digest is written, not the message, because pkeyutl does not hash its input here.
  WriteBytes(Dir / "d", h);
  WriteBytes(Dir / "s", sig);
  if (d.PssByOpenSSL) {
    const std::string pss = OpenSSLOptions("pss") + " -pkeyopt rsa_pss_saltlen:" + std::to_string(salt);
    EXPECT_TRUE(RunOk("openssl pkeyutl -verify -pubin -keyform DER -inkey " + Dir / "pub.der" + " -in " + Dir / "d" +
                      " -sigfile " + Dir / "s" + pss));
    // The other direction. PSS draws a random salt, so this signature can't be compared with the
    // first byte for byte and is verified instead.
    ASSERT_TRUE(RunOk("openssl pkeyutl -sign -keyform DER -inkey " + Dir / "k.der" + " -in " + Dir / "d" +
                      " -out " + Dir / "s2" + pss));
    EXPECT_TRUE(verify(ReadBytes(Dir / "s2"), h));
  } else if (*d.Hashlib) {
    EXPECT_TRUE(RunOk("/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) + "/crypto/rsa_pss_verify.py " +
                      Dir / "pub.der" + " " + d.Hashlib + " " + std::to_string(salt) + " " + Dir / "d" + " " +
                      Dir / "s"));
  }

  // Through the built-in provider, hashing the message itself.
  TElBuiltInRSACryptoKey key(nullptr);
  key.ImportSecret(Blob.data(), int32_t(Blob.size()));
  TElBuiltInRSAPublicKeyCrypto op(int32_t(11));
  op.SetKeyMaterial(&key);
  // Set on the operation itself; otherwise the key's defaults, SHA-1 and a salt of 20, would
  // apply. The result is checked against the digest computed above, so the provider must have
  // hashed the message with d.Id.
  op.HashAlgorithm = d.Id;
  op.SaltSize = salt;
  EXPECT_TRUE(verify(test::ProviderSign(op, m), h));
}

TEST_P(RsaDigests, OaepBothWays) {
  const DigestCase& d = GetParam();
  const ByteArray m = BytesOf("OAEP message");
  const std::string label = "a label";
  ByteArray c(256);
  int32_t size = 256;
  // The message must leave room for two digests and two bytes: at 64 bytes per digest the limit is
  // 256 - 128 - 2 = 126, and this one has 12.
  ASSERT_TRUE(RSAEncryptOAEP(m.data(), int32_t(m.size()), C.N.data(), int32_t(C.N.size()), C.E.data(),
                             int32_t(C.E.size()), label.data(), int32_t(label.size()), d.Id, c.data(), size));
  WriteBytes(Dir / "c", c);
  // The label in hex.
  const std::string oaepLabel = OpenSSLOptions("oaep") + " -pkeyopt rsa_oaep_label:61206c6162656c";
  ASSERT_TRUE(RunOk("openssl pkeyutl -decrypt -keyform DER -inkey " + Dir / "k.der" + " -in " + Dir / "c" +
                    " -out " + Dir / "p" + oaepLabel));
  EXPECT_EQ(ReadBytes(Dir / "p"), m);

  WriteBytes(Dir / "m", m);
  ASSERT_TRUE(RunOk("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + Dir / "pub.der" + " -in " + Dir / "m" +
                    " -out " + Dir / "c2" + oaepLabel));
  ByteArray c2 = ReadBytes(Dir / "c2"), plain(256);
  // The encryption used this variable for its output length, so it is set back to the capacity of
  // plain.
  size = 256;
  ASSERT_TRUE(RSADecryptOAEPWithPrivateKeyBlob(c2.data(), int32_t(c2.size()), Blob.data(), int32_t(Blob.size()),
                                               label.data(), int32_t(label.size()), d.Id, plain.data(), size));
  // The buffer keeps its 256 bytes, and only the first size of them are plaintext.
  EXPECT_EQ(ByteArray(plain.begin(), plain.begin() + size), m);
}

// gtest allows only letters, digits and underscores in a test name, so "sha3-256" becomes
// "sha3_256". The names must also differ from row to row.
INSTANTIATE_TEST_SUITE_P(Digests, RsaDigests, ::testing::ValuesIn(kDigests), [](const auto& info) {
  std::string n = info.param.OpenSSL;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

// Ids that are no fixed-length digest stay refused.
TEST(RsaDigestSizes, NonDigestsAreRefused) {
  // SHAKE gives output of whatever length is asked for, so it has no one size to report. The
  // answer for a refused id is -1, not 0.
  for (int32_t id : {SB_ALGORITHM_DGST_CRC32, SB_ALGORITHM_DGST_SSL3, SB_ALGORITHM_DGST_SHAKE128,
                     SB_ALGORITHM_DGST_SHAKE256, int32_t(0x71FE), int32_t(0x7303), SB_ALGORITHM_UNKNOWN, 0})
    EXPECT_EQ(RSADigestSize(id), -1) << id;
}

}  // namespace
}  // namespace ovik
