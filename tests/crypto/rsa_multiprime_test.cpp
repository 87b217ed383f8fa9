// Multi-prime RSA private keys (RSAPrivateKey version 1 with otherPrimeInfos)
// made by openssl: read, checked and used for every private operation, with
// openssl on the other side.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "crypto/rsa/builtin_rsa_key.h"
#include "crypto/rsa/builtin_rsa_ops.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "rsa_support.h"

namespace ovik {
namespace {

using namespace rsa_der;
using test::Fixture;
using test::ReadBytes;
using test::RsaTempDir;
using test::RunOk;
using test::WriteBytes;

// Takes RSA private keys with more than two primes through decoding, validity checks, signing and
// decryption. SetUp loads one fixture per parameter and derives the components, modulus length and
// public key that both parameterized tests share. Small DER builders turn decoded components back
// into a key, so a test can spoil one chosen part and leave the rest as it was. A separate table
// test uses the same builders to try wrong versions and wrongly shaped otherPrimeInfos.
ByteArray Joined(const std::vector<ByteArray>& Parts) {
  ByteArray body;
  for (const ByteArray& p : Parts) body.insert(body.end(), p.begin(), p.end());
  return body;
}

// The order prime, exponent, coefficient is fixed by the ASN.1 type. All three are plain INTEGERs,
// so a swap would still parse and only the arithmetic would show it.
ByteArray OtherPrimeInfo(const TRSAOtherPrime& o) { return Seq({UInt(o.R), UInt(o.D), UInt(o.T)}); }

// RSAPrivateKey with the given version INTEGER, the nine INTEGERs of c, then Tail.
ByteArray EncodeKey(const TRSAKeyComponents& c, uint8_t Version, const std::vector<ByteArray>& Tail) {
  // The version is written as one raw content byte, so a caller can also pass a value that no key
  // may have. Values from 128 up would read as negative.
  std::vector<ByteArray> parts = {Tlv(0x02, ByteSpan(&Version, 1)), UInt(c.N), UInt(c.E), UInt(c.D), UInt(c.P),
                                  UInt(c.Q), UInt(c.DP), UInt(c.DQ), UInt(c.QInv)};
  // Each Tail element is a complete TLV placed after qInv. An empty Tail gives the nine INTEGERs
  // alone.
  parts.insert(parts.end(), Tail.begin(), Tail.end());
  return Tlv(0x30, Joined(parts));
}

struct MultiPrimeCase {
  const char* Name;
  size_t Primes;
};

class RsaMultiPrime : public ::testing::TestWithParam<MultiPrimeCase> {
protected:
  void SetUp() override {
    Blob = Fixture(GetParam().Name);
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can rely on C
    // being decoded.
    ASSERT_TRUE(RSADecodePrivateKeyComponents(Blob, C));
    TLIntHolder n(C.N);
    // Rounds the bit length up to whole bytes: 1024 bits give 128, and 1025 would give 129.
    K = (size_t(LIntBitCount(n)) + 7) / 8;
    Spki = RSAEncodePublicKeyBytes(C.N, C.E, false);
  }
  ByteArray Blob, Spki;
  TRSAKeyComponents C;
  size_t K = 0;
};

TEST_P(RsaMultiPrime, DecodesAndChecks) {
  // Others holds the primes after p and q, so a three-prime key has one entry and a four-prime key
  // two.
  ASSERT_EQ(C.Others.size() + 2, GetParam().Primes);
  ASSERT_TRUE(C.HasCRT());
  ByteArray n(K + 1), e(8), d(K + 1);
  // The sizes go in as buffer capacities and come back as the lengths written, which is why the
  // comparisons below cut the buffers at ns and ds.
  int32_t ns = int32_t(n.size()), es = 8, ds = int32_t(d.size());
  ASSERT_TRUE(RSADecodePrivateKey(Blob.data(), int32_t(Blob.size()), n.data(), ns, e.data(), es, d.data(), ds));
  EXPECT_EQ(ByteArray(n.begin(), n.begin() + ns), C.N);
  EXPECT_EQ(ByteArray(d.begin(), d.begin() + ds), C.D);
  // p, q and qInv alone do not describe n: the eight-component form refuses.
  uint8_t buf[8][600];
  // 600 bytes exceed the 512 of a 4096-bit modulus, so lack of room cannot be the reason for the
  // refusal.
  int32_t s[8] = {600, 600, 600, 600, 600, 600, 600, 600};
  EXPECT_FALSE(RSADecodePrivateKeyEx(Blob.data(), int32_t(Blob.size()), buf[0], s[0], buf[1], s[1], buf[2], s[2],
                                     buf[3], s[3], buf[4], s[4], buf[5], s[5], buf[6], s[6], buf[7], s[7]));
  EXPECT_TRUE(RSAIsValidPrivateKeyBlob(Blob.data(), int32_t(Blob.size())));
  // The last prime replaced by another prime: the product is no longer n.
  TRSAKeyComponents wrong = C;
  TLIntHolder r(wrong.Others.back().R), t;
  // Adding 2 before the first test keeps r odd and ensures that the prime found differs from the
  // original.
  do {
    LIntAddWord(r, 2, t);
    LIntCopy(r, t);
  } while (!LIntIsPrime(r));
  // Only R changes. The exponent and coefficient of the old prime stay, and the encoding below
  // keeps its valid shape, so the refusal has to come from the numbers.
  wrong.Others.back().R = LIntBytes(r);
  std::vector<ByteArray> infos;
  for (const TRSAOtherPrime& o : wrong.Others) infos.push_back(OtherPrimeInfo(o));
  ByteArray bad = EncodeKey(wrong, 1, {Tlv(0x30, Joined(infos))});
  EXPECT_FALSE(RSAIsValidPrivateKeyBlob(bad.data(), int32_t(bad.size())));
}

TEST_P(RsaMultiPrime, PrivateOperationsAgreeWithOpenSSL) {
  RsaTempDir dir;
  const std::string key = dir / "k.der", pub = dir / "pub.der", msg = dir / "m", sig = dir / "s", out = dir / "o";
  WriteBytes(key, Blob);
  WriteBytes(pub, Spki);
  ByteArray m = BytesOf("three or four primes");
  WriteBytes(msg, m);
  ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {m});

  // The CRT result equals the full-exponent one, blinded or not.
  TElRSAAntiTimingParams blinding;
  blinding.Init(C.N.data(), int32_t(C.N.size()), C.E.data(), int32_t(C.E.size()));
  // A SHA-512 digest is 64 bytes, shorter than either modulus, so x is below n as the raw
  // operation needs.
  ByteArray x = RSAComputeDigest(SB_ALGORITHM_DGST_SHA512, {m}), full(K), crt(K);
  int32_t fs = int32_t(K);
  // No public exponent and no blinding object are passed here: this is the plain x^d mod n that
  // the CRT results are measured against.
  ASSERT_TRUE(RSAPrivateOperation(x.data(), int32_t(x.size()), C.N.data(), int32_t(C.N.size()), nullptr, 0,
                                  C.D.data(), int32_t(C.D.size()), full.data(), fs));
  for (TElRSAAntiTimingParams* b : {static_cast<TElRSAAntiTimingParams*>(nullptr), &blinding}) {
    // Set again in each pass, because the call takes the capacity in cs and may change it.
    int32_t cs = int32_t(K);
    ASSERT_TRUE(RSAPrivateCRT(Blob.data(), int32_t(Blob.size()), x.data(), int32_t(x.size()), crt.data(), cs, b));
    EXPECT_EQ(crt, full);
  }

  // PKCS#1 v1.5 and PSS signatures, checked by openssl.
  ByteArray s = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, Blob);
  ASSERT_EQ(s.size(), K);
  WriteBytes(sig, s);
  EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -keyform DER -signature " + sig + " " + msg));
  int32_t size = 0;
  // With a null output the call only reports the needed size, so its result is ignored. The second
  // call signs into a buffer of that size.
  RSASignPSSWithPrivateKeyBlob(digest.data(), 32, SB_ALGORITHM_DGST_SHA256, 32, Blob.data(), int32_t(Blob.size()),
                               nullptr, size);
  ByteArray pss(static_cast<size_t>(size));
  ASSERT_TRUE(RSASignPSSWithPrivateKeyBlob(digest.data(), 32, SB_ALGORITHM_DGST_SHA256, 32, Blob.data(),
                                           int32_t(Blob.size()), pss.data(), size));
  WriteBytes(sig, pss);
  // PSS draws a random salt, so there are no fixed bytes to compare and openssl's verdict is the
  // test. The salt length must match the 32 given when signing.
  EXPECT_TRUE(RunOk("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify " + pub +
                    " -keyform DER -signature " + sig + " " + msg));

  // Ciphertexts from openssl, PKCS#1 v1.5 and OAEP.
  ASSERT_TRUE(RunOk("openssl pkeyutl -encrypt -pubin -inkey " + pub + " -keyform DER -in " + msg + " -out " + out));
  ByteArray c = ReadBytes(out), plain(K);
  size = int32_t(K);
  // Uses the blinding object that already served the CRT signature above, so one object has to
  // work for both kinds of operation.
  ASSERT_TRUE(RSADecryptWithPrivateKeyBlob(c.data(), int32_t(c.size()), Blob.data(), int32_t(Blob.size()),
                                           plain.data(), size, &blinding));
  EXPECT_EQ(ByteArray(plain.begin(), plain.begin() + size), m);
  ASSERT_TRUE(RunOk("openssl pkeyutl -encrypt -pubin -inkey " + pub + " -keyform DER -in " + msg + " -out " + out +
                    " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"));
  c = ReadBytes(out);
  size = int32_t(K);
  // The null label matches openssl's default empty one. The single SHA-256 argument has to agree
  // with both the OAEP and the MGF1 digest set in the command.
  ASSERT_TRUE(RSADecryptOAEPWithPrivateKeyBlob(c.data(), int32_t(c.size()), Blob.data(), int32_t(Blob.size()),
                                               nullptr, 0, SB_ALGORITHM_DGST_SHA256, plain.data(), size));
  EXPECT_EQ(ByteArray(plain.begin(), plain.begin() + size), m);

  // Through the built-in provider's key and operation.
  TElBuiltInRSACryptoKey builtIn(nullptr);
  builtIn.ImportSecret(Blob.data(), int32_t(Blob.size()));
  EXPECT_TRUE(builtIn.GetIsValid());
  // This OID is sha256WithRSAEncryption, so the operation hashes m itself and its signature can be
  // compared with s, which was made from the digest.
  TElBuiltInRSAPublicKeyCrypto op(StrToOID("1.2.840.113549.1.1.11"));
  op.SetKeyMaterial(&builtIn);
  EXPECT_EQ(test::ProviderSign(op, m), s);  // PKCS#1 v1.5 is deterministic
}

// The suffix is built from the prime count because googletest allows only letters, digits and
// underscores in test names, which rules out the file name. Two entries with the same count would
// clash.
INSTANTIATE_TEST_SUITE_P(Fixtures, RsaMultiPrime,
                         ::testing::Values(MultiPrimeCase{"rsa_3prime_1024.der", 3},
                                           MultiPrimeCase{"rsa_4prime_4096.der", 4}),
                         [](const auto& info) { return std::to_string(info.param.Primes) + "primes"; });

// Version and otherPrimeInfos must agree, and every OtherPrimeInfo has
// exactly three INTEGERs.
TEST(RsaMultiPrimeShapes, VersionAndOtherPrimeInfos) {
  TRSAKeyComponents c;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(Fixture("rsa_3prime_1024.der"), c));
  ByteArray info = OtherPrimeInfo(c.Others[0]);
  ByteArray infos = Tlv(0x30, info), empty = Tlv(0x30, {});
  // Leaves out the coefficient, while the list around it and the lengths stay well formed.
  ByteArray shortInfo = Tlv(0x30, Seq({UInt(c.Others[0].R), UInt(c.Others[0].D)}));
  const uint8_t zero = 0;
  // A valid INTEGER 0, used as the surplus element after otherPrimeInfos, so the refusal is about
  // its position and not its encoding.
  ByteArray v0 = Tlv(0x02, ByteSpan(&zero, 1));
  struct Case {
    const char* What;
    ByteArray Blob;
    bool Ok;
  };
  // The first case is the control: it shows that EncodeKey rebuilds an acceptable key, so each
  // later refusal is due to the one change named.
  std::vector<Case> cases = {
      {"version 1 with otherPrimeInfos", EncodeKey(c, 1, {infos}), true},
      {"version 1 without otherPrimeInfos", EncodeKey(c, 1, {}), false},
      {"version 0 with otherPrimeInfos", EncodeKey(c, 0, {infos}), false},
      {"version 2", EncodeKey(c, 2, {infos}), false},
      {"empty otherPrimeInfos", EncodeKey(c, 1, {empty}), false},
      {"OtherPrimeInfo of two INTEGERs", EncodeKey(c, 1, {shortInfo}), false},
      {"otherPrimeInfos as a SET", EncodeKey(c, 1, {Tlv(0x31, info)}), false},
      {"an element after otherPrimeInfos", EncodeKey(c, 1, {infos, v0}), false},
  };
  for (const Case& t : cases) {
    TRSAKeyComponents k;
    EXPECT_EQ(RSADecodePrivateKeyComponents(t.Blob, k), t.Ok) << t.What;
    uint8_t buf[3][200];
    // 200 bytes are ample for the 128-byte modulus, so this decoder too must accept or refuse by
    // the key's shape, in agreement with the one above.
    int32_t s[3] = {200, 200, 200};
    EXPECT_EQ(RSADecodePrivateKey(t.Blob.data(), int32_t(t.Blob.size()), buf[0], s[0], buf[1], s[1], buf[2], s[2]),
              t.Ok)
        << t.What;
  }
}

}  // namespace
}  // namespace ovik
