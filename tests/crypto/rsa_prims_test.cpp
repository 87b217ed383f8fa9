// RSA primitives against openssl: PKCS#1 v1.5 and PSS signatures both ways,
// OAEP with a label, v1.5 encryption, odd modulus lengths, exponent-3
// forgeries, the fault check of the CRT operation, strict DigestInfo,
// decryption padding and blinding.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "rsa_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace {

using test::Fixture;
using test::ReadBytes;
using test::RsaTempDir;
using test::RunOk;
using test::WriteBytes;

struct Key {
  ByteArray Blob;
  TRSAKeyComponents C;
  ByteArray Spki;
  size_t K = 0;
};

Key KeyFromBlob(const ByteArray& blob, const std::string& name) {
  Key k;
  k.Blob = blob;
  EXPECT_TRUE(RSADecodePrivateKeyComponents(k.Blob, k.C)) << name;
  k.Spki = RSAEncodePublicKeyBytes(k.C.N, k.C.E, false);
  TLIntHolder n(k.C.N);
  k.K = (size_t(LIntBitCount(n)) + 7) / 8;
  return k;
}

Key LoadKey(const std::string& name) { return KeyFromBlob(Fixture(name), name); }

ByteArray Sha256(ByteSpan m) { return RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {m}); }

ByteArray SignPSS(const Key& k, ByteSpan digest, int32_t salt, TElRSAAntiTimingParams* b = nullptr) {
  int32_t size = 0;
  EXPECT_FALSE(RSASignPSSWithPrivateKeyBlob(digest.data(), int32_t(digest.size()), SB_ALGORITHM_DGST_SHA256, salt,
                                            k.Blob.data(), int32_t(k.Blob.size()), nullptr, size, b));
  EXPECT_EQ(size_t(size), k.K);  // the size query reports k
  ByteArray sig(static_cast<size_t>(size));
  EXPECT_TRUE(RSASignPSSWithPrivateKeyBlob(digest.data(), int32_t(digest.size()), SB_ALGORITHM_DGST_SHA256, salt,
                                           k.Blob.data(), int32_t(k.Blob.size()), sig.data(), size, b));
  sig.resize(size_t(size));
  return sig;
}

bool VerifyPSS(const Key& k, ByteSpan digest, int32_t salt, ByteSpan sig) {
  return RSAVerifyPSS(digest.data(), int32_t(digest.size()), SB_ALGORITHM_DGST_SHA256, salt, k.C.N.data(),
                      int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()), sig.data(), int32_t(sig.size()));
}

class RsaOpenSSL : public ::testing::TestWithParam<const char*> {};

// 2048 bits, and 1025 bits where k is 129 and the PSS block is one byte shorter than k.
TEST_P(RsaOpenSSL, SignaturesVerifyBothWays) {
  Key k = LoadKey(GetParam());
  RsaTempDir d;
  const std::string key = d / "k.der", pub = d / "pub.der", msg = d / "m.bin", sig = d / "s.bin";
  WriteBytes(key, k.Blob);
  WriteBytes(pub, k.Spki);
  ByteArray m = ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("message for both sides"), 22));
  WriteBytes(msg, m);
  ByteArray digest = Sha256(m);
  TElRSAAntiTimingParams blinding;
  blinding.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));

  for (TElRSAAntiTimingParams* b : {static_cast<TElRSAAntiTimingParams*>(nullptr), &blinding}) {
    // PKCS#1 v1.5: ours to openssl.
    ByteArray s = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob, b);
    ASSERT_EQ(s.size(), k.K);
    WriteBytes(sig, s);
    EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -keyform DER -signature " + sig + " " + msg));
    // PSS, salt 32: ours to openssl.
    WriteBytes(sig, SignPSS(k, digest, 32, b));
    EXPECT_TRUE(RunOk("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify " + pub +
                      " -keyform DER -signature " + sig + " " + msg));
  }

  // openssl to ours.
  ASSERT_TRUE(RunOk("openssl dgst -sha256 -sign " + key + " -keyform DER -out " + sig + " " + msg));
  int32_t found = 0;
  bool weak = true;
  EXPECT_TRUE(RSAVerifyDigestPKCS1(SB_ALGORITHM_UNKNOWN, digest, k.C.N, k.C.E, ReadBytes(sig), &found, &weak));
  EXPECT_EQ(found, SB_ALGORITHM_DGST_SHA256);
  EXPECT_FALSE(weak);
  ByteArray other = digest;
  other[0] ^= 1;
  EXPECT_FALSE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, other, k.C.N, k.C.E, ReadBytes(sig)));

  ASSERT_TRUE(RunOk("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sign " + key +
                    " -keyform DER -out " + sig + " " + msg));
  ByteArray pss = ReadBytes(sig);
  EXPECT_TRUE(VerifyPSS(k, digest, 32, pss));
  EXPECT_FALSE(VerifyPSS(k, digest, 20, pss));  // the salt length is never guessed
  EXPECT_FALSE(VerifyPSS(k, other, 32, pss));
}

TEST_P(RsaOpenSSL, EncryptionBothWays) {
  Key k = LoadKey(GetParam());
  RsaTempDir d;
  const std::string key = d / "k.der", pub = d / "pub.der", in = d / "in.bin", out = d / "out.bin";
  WriteBytes(key, k.Blob);
  WriteBytes(pub, k.Spki);
  ByteArray m = ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("secret"), 6));
  const uint8_t label[] = {'l', 'b', 'l'};

  // OAEP-SHA256 with a label, ours to openssl.
  ByteArray c(k.K);
  int32_t size = int32_t(c.size());
  ASSERT_TRUE(RSAEncryptOAEP(m.data(), 6, k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()),
                             label, 3, SB_ALGORITHM_DGST_SHA256, c.data(), size));
  EXPECT_EQ(size_t(size), k.K);
  WriteBytes(in, c);
  ASSERT_TRUE(RunOk("openssl pkeyutl -decrypt -inkey " + key + " -keyform DER -in " + in + " -out " + out +
                    " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"
                    " -pkeyopt rsa_oaep_label:6c626c"));
  EXPECT_EQ(ReadBytes(out), m);

  // PKCS#1 v1.5: ours to openssl, openssl to ours.
  size = int32_t(c.size());
  ASSERT_TRUE(RSAEncrypt(m.data(), 6, k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()),
                         c.data(), size));
  EXPECT_EQ(size_t(size), k.K);
  WriteBytes(in, c);
  ASSERT_TRUE(RunOk("openssl pkeyutl -decrypt -inkey " + key + " -keyform DER -in " + in + " -out " + out));
  EXPECT_EQ(ReadBytes(out), m);
  WriteBytes(in, m);
  ASSERT_TRUE(RunOk("openssl pkeyutl -encrypt -pubin -inkey " + pub + " -keyform DER -in " + in + " -out " + out));
  ByteArray ct = ReadBytes(out), pt(k.K);
  size = int32_t(pt.size());
  ASSERT_TRUE(RSADecryptWithPrivateKeyBlob(ct.data(), int32_t(ct.size()), k.Blob.data(), int32_t(k.Blob.size()),
                                           pt.data(), size));
  pt.resize(size_t(size));
  EXPECT_EQ(pt, m);
  // One blinding object for decryptions and signatures in turn: both take
  // the set-up it keeps and the next pair of one sequence.
  TElRSAAntiTimingParams b;
  b.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));
  const ByteArray digest = Sha256(m), want = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob, nullptr);
  for (int use = 0; use < 3; use++) {
    SCOPED_TRACE(use);
    ByteArray p(k.K);
    size = int32_t(p.size());
    ASSERT_TRUE(RSADecryptWithPrivateKeyBlob(ct.data(), int32_t(ct.size()), k.Blob.data(), int32_t(k.Blob.size()),
                                             p.data(), size, &b));
    p.resize(size_t(size));
    EXPECT_EQ(p, m);
    EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob, &b), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, RsaOpenSSL, ::testing::Values("rsa_2048.der", "rsa_1025.der"));

// PKCS#1 v1.5 signatures are deterministic: ours equal openssl's byte for
// byte on every CPU path (the AVX-512 IFMA kernel, the 64-bit ADX code, the
// portable code), through the CRT with and without a blinding object and
// through the full private exponent. One blinding object signs on every
// path in turn, so that the set-up it keeps from one path serves the next.
// Keys: the fixtures (three and four primes, e = 3, primes of 128 and 1,920
// bits), and 512-, 3072- and 4096-bit keys made by openssl.
TEST(RsaPrims, SignaturesEqualOpenSSLOnEveryCpuPath) {
  RsaTempDir d;
  std::vector<std::string> keys;
  for (const char* name : {"rsa_2048.der", "rsa_1025.der", "rsa_3prime_1024.der", "rsa_4prime_4096.der",
                           "rsa_e3_2048.der", "rsa_unbalanced_128_1920.der"}) {
    keys.push_back(d / name);
    WriteBytes(keys.back(), Fixture(name));
  }
  for (int bits : {512, 3072, 4096}) {
    const std::string pem = d / "gen.pem", der = d / ("k" + std::to_string(bits) + ".der");
    ASSERT_TRUE(RunOk("openssl genrsa -traditional -out " + pem + " " + std::to_string(bits)));
    ASSERT_TRUE(RunOk("openssl rsa -traditional -in " + pem + " -outform DER -out " + der));
    keys.push_back(der);
  }
  const std::string msg = d / "m.bin", sig = d / "s.bin";
  ByteArray m = ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("same bytes on every path"), 24));
  WriteBytes(msg, m);
  const ByteArray digest = Sha256(m), info = RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, digest);
  const uint32_t saved = GetCpuFeatureMask();
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const Key k = KeyFromBlob(ReadBytes(key), key);
    TElRSAAntiTimingParams kept;
    kept.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));
    ASSERT_TRUE(RunOk("openssl dgst -sha256 -sign " + key + " -keyform DER -out " + sig + " " + msg));
    const ByteArray want = ReadBytes(sig);
    ASSERT_EQ(want.size(), k.K);
    ByteArray em(k.K, 0xFF);
    em[0] = 0, em[1] = 1, em[k.K - info.size() - 1] = 0;
    std::copy(info.begin(), info.end(), em.end() - long(info.size()));
    for (uint32_t mask : {0xFFFFFFFFu, ~(1u << cfAVX512IFMA), 0u}) {
      SCOPED_TRACE(testing::Message() << "feature mask " << std::hex << mask);
      SetCpuFeatureMask(mask);
      TElRSAAntiTimingParams blinding;
      blinding.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));
      EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob), want);
      EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob, &blinding), want);
      for (int use = 0; use < 2; use++)
        EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob, &kept), want) << "kept, use " << use;
      ByteArray out(k.K);
      int32_t size = int32_t(k.K);
      EXPECT_TRUE(RSAPrivateOperation(em.data(), int32_t(em.size()), k.C.N.data(), int32_t(k.C.N.size()),
                                      k.C.E.data(), int32_t(k.C.E.size()), k.C.D.data(), int32_t(k.C.D.size()),
                                      out.data(), size));
      out.resize(size_t(size));
      EXPECT_EQ(out, want);
    }
  }
  SetCpuFeatureMask(saved);
}

TEST(RsaPrims, OaepCiphertextFromOpenSSLWithLabel) {
  Key k = LoadKey("rsa_2048.der");
  ByteArray c = Fixture("rsa_oaep_sha256_label.bin"), want = Fixture("rsa_oaep_plain.bin");
  std::string label = "ovik label";
  ByteArray out(k.K);
  int32_t size = int32_t(out.size());
  // Without a blinding object, then twice with one (the second through the
  // set-up it kept).
  TElRSAAntiTimingParams b;
  b.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));
  for (TElRSAAntiTimingParams* blinding : {static_cast<TElRSAAntiTimingParams*>(nullptr), &b, &b}) {
    out.assign(k.K, 0);
    size = int32_t(out.size());
    ASSERT_TRUE(RSADecryptOAEPWithPrivateKeyBlob(c.data(), int32_t(c.size()), k.Blob.data(), int32_t(k.Blob.size()),
                                                 label.data(), int32_t(label.size()), SB_ALGORITHM_DGST_SHA256,
                                                 out.data(), size, blinding));
    out.resize(size_t(size));
    EXPECT_EQ(out, want);
  }
  // A wrong label and a corrupted ciphertext fail alike.
  size = int32_t(k.K);
  EXPECT_FALSE(RSADecryptOAEPWithPrivateKeyBlob(c.data(), int32_t(c.size()), k.Blob.data(), int32_t(k.Blob.size()),
                                                "other", 5, SB_ALGORITHM_DGST_SHA256, out.data(), size));
  c[100] ^= 0x40;
  size = int32_t(k.K);
  EXPECT_FALSE(RSADecryptOAEPWithPrivateKeyBlob(c.data(), int32_t(c.size()), k.Blob.data(), int32_t(k.Blob.size()),
                                                label.data(), int32_t(label.size()), SB_ALGORITHM_DGST_SHA256,
                                                out.data(), size));
}

// Bleichenbacher's e = 3 forgeries: their cubes carry 00 01 FF 00 and the
// DigestInfo, with garbage after it or before it.
TEST(RsaPrims, ExponentThreeForgeriesFail) {
  Key k = LoadKey("rsa_e3_2048.der");
  ASSERT_EQ(k.C.E, ByteArray{3});
  ByteArray digest = Sha256(Fixture("rsa_forged_msg.bin"));
  for (const char* name : {"rsa_e3_forgery_tail.bin", "rsa_e3_forgery_middle.bin"}) {
    ByteArray forged = Fixture(name);
    ByteArray recovered;
    RSAExtractSignedData(recovered, k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()),
                         forged.data(), int32_t(forged.size()));
    EXPECT_TRUE(recovered.empty()) << name;  // one FF byte is not a valid padding
    EXPECT_FALSE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.C.N, k.C.E, forged)) << name;
    EXPECT_FALSE(RSAVerifyDigestPKCS1(SB_ALGORITHM_UNKNOWN, digest, k.C.N, k.C.E, forged)) << name;
  }
  // A real signature with the same key verifies.
  ByteArray real = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob);
  EXPECT_TRUE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.C.N, k.C.E, real));
}

// Raw private operation on a chosen block, as a forger with the key would.
ByteArray SignRawBlock(const Key& k, const ByteArray& em) {
  ByteArray sig(k.K);
  int32_t size = int32_t(sig.size());
  EXPECT_TRUE(RSAPrivateCRT(k.Blob.data(), int32_t(k.Blob.size()), em.data(), int32_t(em.size()), sig.data(), size));
  return sig;
}

ByteArray Type1Block(size_t k, ByteSpan t) {
  ByteArray em(k, 0xFF);
  em[0] = 0;
  em[1] = 1;
  em[k - t.size() - 1] = 0;
  std::copy(t.begin(), t.end(), em.end() - long(t.size()));
  return em;
}

// A key whose CRT parts do not fit its modulus stands for a fault in the
// private operation: the signature it would give fails the check against
// the public exponent and none is given out. Each exponent half, the
// recombination, a prime, and a modulus that is not p q.
TEST(RsaPrims, FaultyCrtPartsGiveNoSignature) {
  Key k = LoadKey("rsa_2048.der");
  const ByteArray em = Type1Block(k.K, Sha256(ByteArray{7}));
  auto sign = [&](const TRSAKeyComponents& c, ByteArray& sig) {
    int32_t size = 0;
    auto encode = [&](void* out) {
      return RSAEncodePrivateKey(c.N.data(), int32_t(c.N.size()), c.E.data(), int32_t(c.E.size()), c.D.data(),
                                 int32_t(c.D.size()), c.P.data(), int32_t(c.P.size()), c.Q.data(),
                                 int32_t(c.Q.size()), c.DP.data(), int32_t(c.DP.size()), c.DQ.data(),
                                 int32_t(c.DQ.size()), c.QInv.data(), int32_t(c.QInv.size()), out, size);
    };
    encode(nullptr);
    ByteArray blob(size_t(size), 0);
    EXPECT_TRUE(encode(blob.data()));
    sig.assign(k.K, 0);
    int32_t sigSize = int32_t(sig.size());
    return RSAPrivateCRT(blob.data(), int32_t(blob.size()), em.data(), int32_t(em.size()), sig.data(), sigSize);
  };
  ByteArray sig, back(k.K);
  ASSERT_TRUE(sign(k.C, sig));
  int32_t backSize = int32_t(back.size());
  ASSERT_TRUE(RSAPublicOperation(sig.data(), int32_t(sig.size()), k.C.N.data(), int32_t(k.C.N.size()),
                                 k.C.E.data(), int32_t(k.C.E.size()), back.data(), backSize));
  EXPECT_EQ(back, em);
  const std::pair<const char*, ByteArray TRSAKeyComponents::*> parts[] = {
      {"dP", &TRSAKeyComponents::DP}, {"dQ", &TRSAKeyComponents::DQ}, {"qInv", &TRSAKeyComponents::QInv},
      {"q", &TRSAKeyComponents::Q},   {"n", &TRSAKeyComponents::N},
  };
  for (const auto& [name, part] : parts) {
    TRSAKeyComponents c = k.C;
    (c.*part).back() ^= 0x02;  // keeps a prime or the modulus odd
    EXPECT_FALSE(sign(c, sig)) << name;
  }
}

TEST(RsaPrims, DigestInfoIsReadStrictly) {
  Key k = LoadKey("rsa_2048.der");
  ByteArray digest = Sha256(ByteArray{1, 2, 3});
  ByteArray good = RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, digest);
  ASSERT_EQ(good.size(), 51u);
  int32_t alg = 0;
  ByteArray got;
  EXPECT_TRUE(RSAParseDigestInfo(good, alg, got));
  EXPECT_EQ(alg, SB_ALGORITHM_DGST_SHA256);

  std::vector<ByteArray> bad;
  // Garbage parameters in place of NULL.
  ByteArray garbage = HexToBinary("302f300f060960864801650304020104020000" "0420");
  garbage.insert(garbage.end(), digest.begin(), digest.end());
  garbage[1] = uint8_t(garbage.size() - 2);
  bad.push_back(garbage);
  // A long-form length where DER wants the short one.
  ByteArray ber = good;
  ber.insert(ber.begin() + 1, 0x81);
  bad.push_back(ber);
  // Trailing data, and an unknown digest OID.
  ByteArray trailing = good;
  trailing.push_back(0);
  trailing[1] += 1;
  bad.push_back(trailing);
  ByteArray unknown = good;
  unknown[14] ^= 0x70;  // last OID byte
  bad.push_back(unknown);
  for (const ByteArray& info : bad) {
    EXPECT_FALSE(RSAParseDigestInfo(info, alg, got)) << BinaryToHex(info);
    ByteArray sig = SignRawBlock(k, Type1Block(k.K, info));
    EXPECT_FALSE(RSAVerifyDigestPKCS1(SB_ALGORITHM_UNKNOWN, digest, k.C.N, k.C.E, sig)) << BinaryToHex(info);
    EXPECT_FALSE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.C.N, k.C.E, sig));
  }
  // The block itself: padding bytes other than FF, or too few of them, fail.
  ByteArray em = Type1Block(k.K, good);
  em[5] = 0x05;
  EXPECT_FALSE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.C.N, k.C.E, SignRawBlock(k, em)));
  ByteArray type2 = Type1Block(k.K, good);
  type2[1] = 2;
  EXPECT_FALSE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.C.N, k.C.E, SignRawBlock(k, type2)));
}

TEST(RsaPrims, WeakDigestsAreFlaggedAndRefusedForSigning) {
  Key k = LoadKey("rsa_2048.der");
  ByteArray md5 = RSAComputeDigest(SB_ALGORITHM_DGST_MD5, {Fixture("rsa_oaep_plain.bin")});
  int32_t found = 0;
  bool weak = false;
  EXPECT_TRUE(RSAVerifyDigestPKCS1(SB_ALGORITHM_UNKNOWN, md5, k.C.N, k.C.E, Fixture("rsa_md5_sig.bin"), &found, &weak));
  EXPECT_EQ(found, SB_ALGORITHM_DGST_MD5);
  EXPECT_TRUE(weak);
  EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_MD5, md5, k.Blob).empty());
  EXPECT_TRUE(IsWeakSignatureDigest(SB_ALGORITHM_DGST_SHA1));
  EXPECT_FALSE(IsRefusedSignatureDigest(SB_ALGORITHM_DGST_SHA1));
}

// Public-exponent encryption of a chosen block, to probe the decryptor.
ByteArray EncryptRawBlock(const Key& k, const ByteArray& em) {
  ByteArray c(k.K);
  int32_t size = int32_t(c.size());
  EXPECT_TRUE(RSAPublicOperation(em.data(), int32_t(em.size()), k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(),
                                 int32_t(k.C.E.size()), c.data(), size));
  return c;
}

TEST(RsaPrims, DecryptionAcceptsOnlyType2WithEightPaddingBytes) {
  Key k = LoadKey("rsa_2048.der");
  const ByteArray msg{'a', 'b', 'c'};
  auto block = [&](uint8_t type, size_t padding) {
    ByteArray em(k.K, 0x5A);
    em[0] = 0;
    em[1] = type;
    em[2 + padding] = 0;
    std::copy(msg.begin(), msg.end(), em.end() - 3);
    std::fill(em.begin() + 3 + long(padding), em.end() - 3, 0x11);  // message filler
    return em;
  };
  int32_t size = 0;
  ByteArray out;
  auto decrypt = [&](const ByteArray& c) {
    out.assign(k.K, 0);
    size = int32_t(out.size());
    bool ok = RSADecryptWithPrivateKeyBlob(c.data(), int32_t(c.size()), k.Blob.data(), int32_t(k.Blob.size()),
                                           out.data(), size);
    if (ok) out.resize(size_t(size));
    return ok;
  };
  ByteArray em = block(2, 8);
  ASSERT_TRUE(decrypt(EncryptRawBlock(k, em)));
  EXPECT_EQ(ByteArray(out.end() - 3, out.end()), msg);
  EXPECT_FALSE(decrypt(EncryptRawBlock(k, block(2, 7))));  // short padding
  EXPECT_FALSE(decrypt(EncryptRawBlock(k, block(1, 8))));  // a signature block
  ByteArray first = block(2, 8);
  first[0] = 1;
  EXPECT_FALSE(decrypt(EncryptRawBlock(k, first)));
  ByteArray noSep(k.K, 0x33);
  noSep[0] = 0;
  noSep[1] = 2;
  EXPECT_FALSE(decrypt(EncryptRawBlock(k, noSep)));
  // The size query reports k; the recovery primitive still opens a signature.
  size = 0;
  EXPECT_FALSE(RSADecryptWithPrivateKeyBlob(em.data(), 1, k.Blob.data(), int32_t(k.Blob.size()), nullptr, size));
  EXPECT_EQ(size_t(size), k.K);
  ByteArray info = RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, Sha256(msg));
  ByteArray sig = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, Sha256(msg), k.Blob);
  out.assign(k.K, 0);
  size = int32_t(out.size());
  ASSERT_TRUE(RSADecrypt(sig.data(), int32_t(sig.size()), k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(),
                         int32_t(k.C.E.size()), out.data(), size));
  out.resize(size_t(size));
  EXPECT_EQ(out, info);
  // The 0x60 ... 0xBC form opens through the recovery primitive only.
  ByteArray formA(k.K, 0);
  formA[0] = 0x60;
  formA[k.K - 1] = 0xBC;
  std::fill(formA.end() - 13, formA.end() - 4, 0x77);
  std::copy(msg.begin(), msg.end(), formA.end() - 4);
  ByteArray ca = EncryptRawBlock(k, formA);
  out.assign(k.K, 0);
  size = int32_t(out.size());
  ASSERT_TRUE(RSADecrypt(ca.data(), int32_t(ca.size()), k.C.N.data(), int32_t(k.C.N.size()), k.C.D.data(),
                         int32_t(k.C.D.size()), out.data(), size));
  out.resize(size_t(size));
  EXPECT_EQ(out, msg);
  EXPECT_FALSE(decrypt(ca));
}

// A ciphertext or signature longer than the modulus is refused, also when
// the extra bytes are leading zeros; the same input at k bytes is taken.
TEST(RsaPrims, InputsLongerThanModulusAreRefused) {
  Key k = LoadKey("rsa_2048.der");
  const ByteArray m = BytesOf("exactly k bytes"), digest = Sha256(m);
  const ByteSpan n(k.C.N), e(k.C.E), d(k.C.D), blob(k.Blob);
  ByteArray v15(k.K), oaep(k.K), out(k.K);
  int32_t size = int32_t(k.K);
  ASSERT_TRUE(RSAEncrypt(m.data(), int32_t(m.size()), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
                         v15.data(), size));
  size = int32_t(k.K);
  ASSERT_TRUE(RSAEncryptOAEP(m.data(), int32_t(m.size()), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
                             nullptr, 0, SB_ALGORITHM_DGST_SHA256, oaep.data(), size));
  ByteArray sig = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob);
  ByteArray pss = SignPSS(k, digest, 32);
  ByteArray info = RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, digest);
  struct Case {
    const char* What;
    const ByteArray& Input;
    std::function<bool(ByteSpan)> Accepts;
  };
  const Case cases[] = {
      {"RSADecryptWithPrivateKeyBlob", v15,
       [&](ByteSpan c) {
         size = int32_t(k.K);
         return RSADecryptWithPrivateKeyBlob(c.data(), int32_t(c.size()), blob.data(), int32_t(blob.size()),
                                             out.data(), size);
       }},
      {"RSADecrypt", v15,
       [&](ByteSpan c) {
         size = int32_t(k.K);
         return RSADecrypt(c.data(), int32_t(c.size()), n.data(), int32_t(n.size()), d.data(), int32_t(d.size()),
                           out.data(), size);
       }},
      {"RSADecryptOAEPWithPrivateKeyBlob", oaep,
       [&](ByteSpan c) {
         size = int32_t(k.K);
         return RSADecryptOAEPWithPrivateKeyBlob(c.data(), int32_t(c.size()), blob.data(), int32_t(blob.size()),
                                                 nullptr, 0, SB_ALGORITHM_DGST_SHA256, out.data(), size);
       }},
      {"RSAVerifyPSS", pss, [&](ByteSpan s) { return VerifyPSS(k, digest, 32, s); }},
      {"RSAVerify", sig,
       [&](ByteSpan s) {
         return RSAVerify(info.data(), int32_t(info.size()), n.data(), int32_t(n.size()), e.data(),
                          int32_t(e.size()), s.data(), int32_t(s.size()));
       }},
      {"RSAExtractSignedData", sig,
       [&](ByteSpan s) {
         ByteArray r;
         RSAExtractSignedData(r, n.data(), int32_t(n.size()), e.data(), int32_t(e.size()), s.data(),
                              int32_t(s.size()));
         return r == info;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.Input.size(), k.K) << c.What;
    EXPECT_TRUE(c.Accepts(c.Input)) << c.What;
    for (size_t zeros : {1, 4}) {
      ByteArray longer(zeros, 0);
      longer.insert(longer.end(), c.Input.begin(), c.Input.end());
      EXPECT_FALSE(c.Accepts(longer)) << c.What << " with " << zeros << " zero bytes in front";
    }
  }
}

// A signature is exactly k bytes (RFC 8017 8.2.2 and 8.1.2, step 1): one
// whose leading zero byte was dropped is refused on every route, the raw
// primitives and the crypto object that CMS, XML and PDF signatures reach
// (ovik-probe pk verify). openssl pkeyutl -verify beside: it refuses the
// short PKCS#1 v1.5 signature ("wrong signature length") but takes the
// short PSS one, which RFC 8017 refuses and no signer writes.
TEST(RsaPrims, SignaturesOfAnotherLengthThanTheModulusAreRefused) {
  Key k = LoadKey("rsa_1025.der");
  ASSERT_EQ(k.K, 129u);
  RsaTempDir d;
  const std::string key = d / "k.der", pub = d / "pub.der", msg = d / "m.bin", sig = d / "s.bin", dig = d / "h.bin";
  WriteBytes(key, k.Blob);
  WriteBytes(pub, k.Spki);
  const std::string kProbe = OVIK_PROBE_PATH;
  struct Scheme {
    const char* Name;
    std::string Options;
    std::function<bool(ByteSpan Digest, ByteSpan Sig)> Accepts;
    bool OpenSSLShort;
  };
  const Scheme schemes[] = {
      {"pkcs1", "",
       [&](ByteSpan digest, ByteSpan s) {
         ByteArray info = RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, digest), opened;
         RSAExtractSignedData(opened, k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()),
                              s.data(), int32_t(s.size()));
         const bool raw = RSAVerify(info.data(), int32_t(info.size()), k.C.N.data(), int32_t(k.C.N.size()),
                                    k.C.E.data(), int32_t(k.C.E.size()), s.data(), int32_t(s.size()));
         const bool digestInfo = RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.C.N, k.C.E, s);
         EXPECT_EQ(raw, digestInfo);
         EXPECT_EQ(raw, opened == info);
         return raw;
       },
       false},
      {"pss", " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32",
       [&](ByteSpan digest, ByteSpan s) { return VerifyPSS(k, digest, 32, s); }, true},
  };
  for (const Scheme& scheme : schemes) {
    SCOPED_TRACE(scheme.Name);
    // openssl's signature of a message whose signature value has a leading
    // zero byte (about every other one, n being 1025 bits).
    ByteArray full, digest;
    for (int i = 0; i < 64 && (full.empty() || full[0] != 0); ++i) {
      const ByteArray m = BytesOf("message " + std::to_string(i));
      WriteBytes(msg, m);
      digest = Sha256(m);
      WriteBytes(dig, digest);
      ASSERT_TRUE(RunOk("openssl pkeyutl -sign -keyform DER -inkey " + key + " -pkeyopt digest:sha256" +
                        scheme.Options + " -in " + dig + " -out " + sig));
      full = ReadBytes(sig);
    }
    ASSERT_EQ(full.size(), 129u);
    ASSERT_EQ(full[0], 0);
    const ByteArray shorter(full.begin() + 1, full.end());
    ByteArray longer{0};
    longer.insert(longer.end(), full.begin(), full.end());
    struct Form {
      const char* Name;
      const ByteArray& Value;
      bool OpenSSL;
    };
    for (const Form& f : {Form{"k bytes", full, true}, Form{"k - 1 bytes", shorter, scheme.OpenSSLShort},
                          Form{"k + 1 bytes", longer, false}}) {
      SCOPED_TRACE(f.Name);
      const bool ours = f.Value.size() == k.K;
      EXPECT_EQ(scheme.Accepts(digest, f.Value), ours);
      WriteBytes(sig, f.Value);
      EXPECT_EQ(RunOk(kProbe + " pk verify rsa " + pub + " " + msg + " " + sig + " --hash sha256 --scheme " +
                      scheme.Name),
                ours);
      EXPECT_EQ(RunOk("openssl pkeyutl -verify -keyform DER -inkey " + key + " -pkeyopt digest:sha256" +
                      scheme.Options + " -in " + dig + " -sigfile " + sig),
                f.OpenSSL);
    }
  }
}

TEST(RsaPrims, OutputsAreModulusLength) {
  Key k = LoadKey("rsa_1025.der");
  ASSERT_EQ(k.K, 129u);
  // Signatures whose value is small still take k bytes.
  int small = 0;
  for (int i = 0; i < 40 && small == 0; ++i) {
    ByteArray d = Sha256(ByteArray{uint8_t(i)});
    ByteArray s = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, d, k.Blob);
    ASSERT_EQ(s.size(), 129u);
    if (s[0] == 0) ++small;
    EXPECT_TRUE(RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, d, k.C.N, k.C.E, s));
  }
  int32_t size = 0;
  const uint8_t one = 1;
  EXPECT_FALSE(RSAPublicOperation(&one, 1, k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()),
                                  nullptr, size));
  EXPECT_EQ(size, 129);
  ByteArray out(129);
  size = 129;
  ASSERT_TRUE(RSAPublicOperation(&one, 1, k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()),
                                 out.data(), size));
  EXPECT_EQ(size, 129);
  EXPECT_EQ(out[128], 1);
}

TEST(RsaPrims, PssEncodingClearsTopBits) {
  ByteArray h = Sha256(ByteArray{});
  for (int32_t bits : {2047, 2048, 1024}) {
    ByteArray em(256);
    int32_t size = 256;
    ASSERT_TRUE(EMSAPSSEncode(h.data(), 32, SB_ALGORITHM_DGST_SHA256, 32, bits, em.data(), size));
    EXPECT_EQ(size, (bits + 7) / 8);
    EXPECT_EQ(em[size_t(size) - 1], 0xBC);
    int32_t unused = 8 * size - bits;
    if (unused > 0) {
      EXPECT_EQ(em[0] >> (8 - unused), 0);
    }
  }
}

TEST(RsaPrims, BlindingPairs) {
  Key k = LoadKey("rsa_2048.der");
  TElRSAAntiTimingParams b;
  TLIntHolder vi1, vf1, vi2, vf2, n(k.C.N), e(k.C.E), t, u;
  try {
    b.GetNextBlindingPair(vi1, vf1);
    FAIL() << "no exception before Init";
  } catch (const ERozozuRazivuzeError& ex) {
    EXPECT_EQ(ex.GetCode(), 514);
  }
  b.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));
  b.GetNextBlindingPair(vi1, vf1);
  b.GetNextBlindingPair(vi2, vf2);
  // Vi x Vf^e = 1 mod n, and the second pair is the square of the first.
  LIntModPowerMontgomery(vf1, e, n, t);
  LIntMult(t, vi1, u);
  LIntMod(u, n, t);
  EXPECT_TRUE(LIntIsOne(t));
  LIntMult(vi1, vi1, u);
  LIntMod(u, n, t);
  EXPECT_TRUE(LIntEqual(t, vi2));
  LIntMult(vf1, vf1, u);
  LIntMod(u, n, t);
  EXPECT_TRUE(LIntEqual(t, vf2));
}

// Vi x Vf^e = 1 mod n.
bool PairHolds(PLInt vi, PLInt vf, PLInt e, PLInt n) {
  TLIntHolder t, u;
  LIntModPowerMontgomery(vf, e, n, t);
  LIntMult(t, vi, u);
  LIntMod(u, n, t);
  return LIntIsOne(t);
}

TEST(RsaPrims, BlindingPairsAdvanceBySquaringAndAreRedrawnPeriodically) {
  Key k = LoadKey("rsa_2048.der");
  TElRSAAntiTimingParams b;
  b.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));
  TLIntHolder n(k.C.N), e(k.C.E), vi, vf, pvi, pvf, sq, u;
  const uint32_t period = TElRSAAntiTimingParams::BlindingRefreshUses;
  for (uint32_t use = 0; use < 2 * period + 3; use++) {
    SCOPED_TRACE(use);
    b.GetNextBlindingPair(vi, vf);
    EXPECT_TRUE(PairHolds(vi, vf, e, n));
    if (use > 0) {
      LIntMult(pvf, pvf, u);
      LIntMod(u, n, sq);
      // Within a period each pair is the square of the one before; at the
      // period's end a new r is drawn instead.
      EXPECT_EQ(LIntEqual(sq, vf), use % period != 0);
    }
    LIntCopy(pvi, vi);
    LIntCopy(pvf, vf);
  }
}

// The blob of a key with its CRT exponent of p changed (n and e kept).
ByteArray FaultyTwin(const TRSAKeyComponents& c) {
  ByteArray dp = c.DP;
  dp.back() ^= 2;
  int32_t size = 0;
  RSAEncodePrivateKey(c.N.data(), int32_t(c.N.size()), c.E.data(), int32_t(c.E.size()), c.D.data(),
                      int32_t(c.D.size()), c.P.data(), int32_t(c.P.size()), c.Q.data(), int32_t(c.Q.size()),
                      dp.data(), int32_t(dp.size()), c.DQ.data(), int32_t(c.DQ.size()), c.QInv.data(),
                      int32_t(c.QInv.size()), nullptr, size);
  ByteArray out(size_t(std::max(size, 0)));
  EXPECT_TRUE(RSAEncodePrivateKey(c.N.data(), int32_t(c.N.size()), c.E.data(), int32_t(c.E.size()), c.D.data(),
                                  int32_t(c.D.size()), c.P.data(), int32_t(c.P.size()), c.Q.data(),
                                  int32_t(c.Q.size()), dp.data(), int32_t(dp.size()), c.DQ.data(),
                                  int32_t(c.DQ.size()), c.QInv.data(), int32_t(c.QInv.size()), out.data(), size));
  out.resize(size_t(std::max(size, 0)));
  return out;
}

// A blinding object keeps the set-up of the key it signs with. Threads that
// start together on a fresh object share the one set-up they race to make;
// the set-up serves only the blob it was made from (a blob of the same n and
// e with one part changed is still refused by the fault check, and the
// genuine blob after it signs again), and a new Init drops it.
TEST(RsaPrims, KeptSetUpServesItsOwnBlobAcrossThreads) {
  Key a = LoadKey("rsa_2048.der"), other = LoadKey("rsa_e3_2048.der");
  const ByteArray digest = Sha256(ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("kept set-up"), 11)));
  const ByteArray wantA = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, nullptr);
  const ByteArray wantOther = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, other.Blob, nullptr);
  ASSERT_FALSE(wantA.empty());
  ASSERT_FALSE(wantOther.empty());
  TElRSAAntiTimingParams b;
  b.Init(a.C.N.data(), int32_t(a.C.N.size()), a.C.E.data(), int32_t(a.C.E.size()));
  constexpr int kThreads = 4, kRounds = 6;
  std::atomic<int> ready{0};
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // every first use at once
      for (int i = 0; i < kRounds; i++)
        if (RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b) != wantA) bad[t]++;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(bad[t], 0) << "thread " << t;

  const ByteArray twin = FaultyTwin(a.C);
  EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, twin, nullptr).empty());
  for (int use = 0; use < 2; use++)  // the second through the set-up the first kept
    EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, twin, &b).empty()) << "use " << use;
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b), wantA);

  b.Init(other.C.N.data(), int32_t(other.C.N.size()), other.C.E.data(), int32_t(other.C.E.size()));
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, other.Blob, &b), wantOther);
  b.Reset();
  b.Init(a.C.N.data(), int32_t(a.C.N.size()), a.C.E.data(), int32_t(a.C.E.size()));
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b), wantA);
}

// A blinding object keeps the set-up of its own key only: after a call with
// the blob of another key, or on an object that was never initialised or
// was reset (the call raises 514), it holds no copy of that blob's secrets.
TEST(RsaPrims, KeptSetUpIsOnlyThatOfTheObjectsOwnKey) {
  Key a = LoadKey("rsa_2048.der"), other = LoadKey("rsa_e3_2048.der");
  const ByteArray digest = Sha256(ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("own key only"), 12)));
  const ByteArray wantA = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, nullptr);
  ASSERT_FALSE(wantA.empty());
  // Whether b holds a set-up for the blob: a kept one is served without
  // asking Make.
  auto kept = [](TElRSAAntiTimingParams& b, const ByteArray& blob) {
    bool made = false;
    const TElRSAAntiTimingParams::TSetupPtr s = b.PrivateSetup(blob, [&] {
      made = true;
      return TElRSAAntiTimingParams::TSetupPtr();
    });
    return !made && s != nullptr;
  };
  TElRSAAntiTimingParams b;
  b.Init(a.C.N.data(), int32_t(a.C.N.size()), a.C.E.data(), int32_t(a.C.E.size()));
  EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, other.Blob, &b).empty());
  EXPECT_FALSE(kept(b, other.Blob)) << "another key's set-up";
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b), wantA);
  EXPECT_TRUE(kept(b, a.Blob));
  // The modulus given to Init with a leading zero byte is the same key.
  ByteArray padded = a.C.N;
  padded.insert(padded.begin(), 0);
  b.Init(padded.data(), int32_t(padded.size()), a.C.E.data(), int32_t(a.C.E.size()));
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b), wantA);
  EXPECT_TRUE(kept(b, a.Blob));
  b.Reset();
  EXPECT_FALSE(kept(b, a.Blob));
  EXPECT_ANY_THROW(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b));
  EXPECT_FALSE(kept(b, a.Blob)) << "after Reset";
  TElRSAAntiTimingParams fresh;
  EXPECT_ANY_THROW(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &fresh));
  EXPECT_FALSE(kept(fresh, a.Blob)) << "never initialised";
}

// Init and Reset of a blinding object while other threads sign with it:
// each signature is the key's or none (a call after Reset raises 514), the
// object ends holding no set-up after a Reset, and signs again after Init.
// A blinding object serves the key it was initialised with: handed to an
// operation with another key's modulus (of the same width), the full
// exponent's route as the CRT's gives no result, never a wrong one, and the
// object still serves its own key after.
TEST(RsaPrims, BlindingObjectOfAnotherKeyGivesNoResultOnEveryRoute) {
  Key a = LoadKey("rsa_2048.der"), other = LoadKey("rsa_e3_2048.der");
  ASSERT_EQ(a.K, other.K);
  const ByteArray digest = Sha256(ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("whose blinding"), 14)));
  const ByteArray want = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, nullptr);
  ASSERT_FALSE(want.empty());
  const ByteArray info = RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, digest);
  ByteArray em(a.K, 0xFF);
  em[0] = 0, em[1] = 1, em[a.K - info.size() - 1] = 0;
  std::copy(info.begin(), info.end(), em.end() - long(info.size()));
  auto full = [&](TElRSAAntiTimingParams* b) {
    ByteArray out(a.K);
    int32_t size = int32_t(out.size());
    if (!RSAPrivateOperation(em.data(), int32_t(em.size()), a.C.N.data(), int32_t(a.C.N.size()), a.C.E.data(),
                             int32_t(a.C.E.size()), a.C.D.data(), int32_t(a.C.D.size()), out.data(), size, b))
      return ByteArray();
    out.resize(size_t(size));
    return out;
  };
  TElRSAAntiTimingParams mine, theirs;
  mine.Init(a.C.N.data(), int32_t(a.C.N.size()), a.C.E.data(), int32_t(a.C.E.size()));
  theirs.Init(other.C.N.data(), int32_t(other.C.N.size()), other.C.E.data(), int32_t(other.C.E.size()));
  EXPECT_EQ(full(nullptr), want);
  EXPECT_EQ(full(&mine), want);
  EXPECT_EQ(full(&theirs), ByteArray()) << "full exponent";
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &theirs), ByteArray()) << "CRT";
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, other.Blob, &theirs),
            RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, other.Blob, nullptr));
}

TEST(RsaPrims, KeptSetUpUnderInitAndResetRacingSignatures) {
  Key a = LoadKey("rsa_2048.der");
  const ByteArray digest = Sha256(ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("racing Init"), 11)));
  const ByteArray want = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, nullptr);
  ASSERT_FALSE(want.empty());
  TElRSAAntiTimingParams b;
  auto init = [&] { b.Init(a.C.N.data(), int32_t(a.C.N.size()), a.C.E.data(), int32_t(a.C.E.size())); };
  init();
  constexpr int kSigners = 3, kRounds = 8;
  std::atomic<int> done{0};
  std::vector<int> wrong(kSigners, 0), refused(kSigners, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSigners; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        try {
          const ByteArray s = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b);
          if (s.empty()) refused[t]++;
          else if (s != want) wrong[t]++;
        } catch (const ERozozuRazivuzeError&) {
          refused[t]++;
        }
      }
      done.fetch_add(1);
    });
  }
  // Init and Reset in turn for as long as the signers run.
  for (int i = 0; done.load() < kSigners && i < 1000000; i++) {
    if (i % 2) b.Reset();
    init();
    std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kSigners; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  b.Reset();
  bool made = false;
  b.PrivateSetup(a.Blob, [&] {
    made = true;
    return TElRSAAntiTimingParams::TSetupPtr();
  });
  EXPECT_TRUE(made) << "a set-up kept after Reset";
  init();
  EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, a.Blob, &b), want);
}

TEST(RsaPrims, SharedBlindingAcrossThreadsKeepsSignaturesAndPairs) {
  Key k = LoadKey("rsa_2048.der");
  ByteArray digest = Sha256(ToByteArray(ByteSpan(reinterpret_cast<const uint8_t*>("shared key"), 10)));
  const ByteArray expected = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob, nullptr);
  TElRSAAntiTimingParams b;
  b.Init(k.C.N.data(), int32_t(k.C.N.size()), k.C.E.data(), int32_t(k.C.E.size()));
  constexpr int kThreads = 4, kRounds = 24;  // together past several refreshes
  std::vector<int> badSignatures(kThreads, 0), badPairs(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      TLIntHolder n(k.C.N), e(k.C.E), vi, vf;
      for (int i = 0; i < kRounds; i++) {
        if (RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, k.Blob, &b) != expected) badSignatures[t]++;
        b.GetNextBlindingPair(vi, vf);
        if (!PairHolds(vi, vf, e, n)) badPairs[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(badSignatures[t], 0) << "thread " << t;
    EXPECT_EQ(badPairs[t], 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace ovik
