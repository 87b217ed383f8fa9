// Secret-independent control flow and memory access, checked by valgrind's
// memcheck with the secrets marked undefined (see memcheck_support.h): the
// GCM engine's key and text on each processor path, ChaCha20-Poly1305's on
// each of its paths, the inverse by division steps that ECDSA signing and
// X25519 take of secret values, the X25519 ladder on MULX/ADX, the fused
// Montgomery windows on MULX/ADX, and the private-key operations of RSA (CRT
// and full exponent), DSA and finite-field Diffie-Hellman with the key's
// secret integers marked; the way a user's RSA key goes from its file to a
// signature (the key check, the blinding factor's inverse), key generation
// from its primes on, Ed448 signing, the decoding of a PEM key file and
// SHA-512 of a secret message on AVX2.
#include <gtest/gtest.h>

#include <random>

#include "crypto/dsa/dsa.h"
#include "crypto/engines/chacha_fast.h"
#include "crypto/hash/sha2.h"
#include "crypto/keyfile/pem.h"
#include "crypto/math/fixed_width.h"
#include "crypto/pubkey/curve25519_x64.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/divsteps_inverse.h"
#include "crypto/pubkey/ec_p256_field.h"
#include "crypto/pubkey/eddsa.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "engine_test_support.h"
#include "memcheck_support.h"
#include "rsa_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace secret_memcheck_test {
namespace {

using enginetest::EngineRun;
using enginetest::RunEngine;

// The processor paths of GCM: the carry-less multiply (with AES-NI where
// the processor has it) in the VEX and the legacy encoding, AES-NI with the
// portable GHASH, and no features. valgrind runs no VAES, so the wider
// kernels stay out of reach here.
const test::CpuPath kGcmPaths[] = {
    {"pclmul", 1u << cfPCLMUL, 0},
    {"pclmul without avx", 1u << cfPCLMUL, 1u << cfAVX},
    {"aes-ni without pclmul", 1u << cfAESNI, (1u << cfPCLMUL) | (1u << cfVPCLMUL)},
    {"portable", 0, ~0u},
};

TEST(SecretMemcheck, GcmKeyAndTextStayOutOfBranchesAndAddresses) {
  OVIK_UNDER_MEMCHECK();
  test::ForEachCpuPath(kGcmPaths, [](const char* path) {
    // A 60-byte nonce goes through GHASH too; the text spans two runs of the
    // eight-block loops (the second hashes the first), and a partial block.
    for (size_t keyLen : {16, 32}) {
      EngineRun r{int32_t(0x7005 + (keyLen - 16) / 8), SYM_MODE_GCM, test::RandomBytes(keyLen, 1), {}};
      r.Nonce = test::RandomBytes(keyLen == 16 ? 12 : 60, 2);
      r.AAD = test::RandomBytes(37, 3);
      ByteArray text = test::RandomBytes(16 * 17 + 5, 4);
      const ByteArray want = RunEngine(r, true, text);
      const unsigned before = test::MemcheckErrors();
      test::MarkSecret(r.Key.data(), r.Key.size());
      test::MarkSecret(text.data(), text.size());
      ByteArray got = RunEngine(r, true, text);
      test::MarkPublic(got.data(), got.size());
      EXPECT_EQ(test::MemcheckErrors(), before) << path << ", key of " << keyLen << " bytes";
      EXPECT_EQ(got, want) << path;
    }
  });
}

// The paths of ChaCha20-Poly1305: AVX2 sealing in one pass (the MAC between
// the rounds) and the AVX2 keystream on its own, and no vector unit.
// valgrind runs no AVX-512, so that route stays out of reach here. The
// one-pass loop has a schedule for Intel's cores and one for AMD's.
const test::CpuPath kChaChaPaths[] = {
    {"avx2, Intel's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmIntel},
    {"avx2, AMD's schedule", 1u << cfAVX2, 1u << cfAVX512F, cmAmd},
    {"portable", 0, (1u << cfAVX512F) | (1u << cfAVX2)},
};

TEST(SecretMemcheck, ChaChaPolyKeyAndTextStayOutOfBranchesAndAddresses) {
  OVIK_UNDER_MEMCHECK();
  test::ForEachCpuPath(kChaChaPaths, [](const char* path) {
    // Three eight-block groups, then three blocks and a partial one: the
    // one-pass loop takes in a group's MAC both between rounds and after the
    // loop, and the rest is a tail long enough for one more keystream pass.
    ByteArray key = test::RandomBytes(32, 1), text = test::RandomBytes(64 * 27 + 21, 4);
    const ByteArray nonce = test::RandomBytes(12, 2), aad = test::RandomBytes(13, 3);
    ByteArray want(text.size()), got(text.size()), stream(text.size());
    TPoly1305Tag wantTag, tag;
    chacha_fast::AEADEncrypt(key, nonce, text.data(), want.data(), text.size(), aad, 0, wantTag);
    const unsigned before = test::MemcheckErrors();
    test::MarkSecret(key.data(), key.size());
    test::MarkSecret(text.data(), text.size());
    chacha_fast::AEADEncrypt(key, nonce, text.data(), got.data(), text.size(), aad, 0, tag);
    chacha_fast::Xor(key.data(), nonce.data(), 1, text.data(), stream.data(), text.size());
    test::MarkPublic(got.data(), got.size());
    test::MarkPublic(tag.data(), tag.size());
    test::MarkPublic(stream.data(), stream.size());
    EXPECT_EQ(test::MemcheckErrors(), before) << path;
    EXPECT_EQ(got, want) << path;
    EXPECT_EQ(tag, wantTag) << path;
    EXPECT_EQ(stream, want) << path;
    // Opening: the MAC beside the keystream kept aside, then the XOR; the
    // verdict alone is public.
    ByteArray back(text.size());
    test::MarkSecret(key.data(), key.size());
    const unsigned beforeOpen = test::MemcheckErrors();
    const bool opened = chacha_fast::AEADDecrypt(key, nonce, want.data(), back.data(), want.size(), aad, 0, wantTag);
    test::MarkPublic(back.data(), back.size());
    test::MarkPublic(text.data(), text.size());
    EXPECT_EQ(test::MemcheckErrors(), beforeOpen) << path;
    EXPECT_TRUE(opened) << path;
    EXPECT_EQ(back, text) << path;
  });
}

TEST(SecretMemcheck, InverseByDivisionStepsOfASecret) {
  OVIK_UNDER_MEMCHECK();
  struct Modulus {
    const char* Name;
    uint64_t M[4], Inv62;
  };
  const Modulus moduli[] = {
      {"p-256", {kP256Prime[0], kP256Prime[1], kP256Prime[2], kP256Prime[3]}, ~uint64_t(0) >> 2},
      {"2^255 - 19", {0xFFFFFFFFFFFFFFEDull, ~0ull, ~0ull, 0x7FFFFFFFFFFFFFFFull}, 0x39435E50D79435E5ull},
  };
  for (const Modulus& m : moduli) {
    ASSERT_EQ((m.M[0] * m.Inv62) & (~uint64_t(0) >> 2), 1u) << m.Name;
    // 1/2 is (m + 1) / 2.
    const uint64_t two[4] = {2, 0, 0, 0};
    uint64_t half[4];
    DivstepsInverse(half, two, m.M);
    uint64_t m1[5] = {};  // m + 1
    unsigned carry = 1;
    for (int i = 0; i < 4; ++i) {
      m1[i] = m.M[i] + carry;
      carry = carry && m1[i] == 0;
    }
    m1[4] = carry;
    uint64_t wantHalf[4];
    for (int i = 0; i < 4; ++i) wantHalf[i] = (m1[i] >> 1) | (m1[i + 1] << 63);
    EXPECT_TRUE(std::equal(half, half + 4, wantHalf)) << m.Name;
    for (uint32_t seed : {1u, 2u, 3u}) {
      uint64_t a[4], want[4], got[4];
      ByteArray bytes = test::RandomBytes(32, seed);
      for (int i = 0; i < 4; ++i) a[i] = LoadLE64(bytes.data() + 8 * i);
      a[3] &= m.M[3] >> 1;  // below the modulus
      DivstepsInverse(want, a, m.M);
      const unsigned before = test::MemcheckErrors();
      test::MarkSecret(a, sizeof a);
      DivstepsInverse(got, a, m.M);
      test::MarkPublic(got, sizeof got);
      EXPECT_EQ(test::MemcheckErrors(), before) << m.Name;
      EXPECT_TRUE(std::equal(want, want + 4, got)) << m.Name;
    }
  }
}

// valgrind's processor reports no ADX, though it runs ADCX and ADOX: the
// real one is asked before the test reruns itself under memcheck. The point
// is marked as well as the scalar; neither may steer the ladder, in either
// maker's order of the step.
TEST(SecretMemcheck, X25519AdxLadderOfASecretScalarAndPoint) {
  if (!RUNNING_ON_VALGRIND && !X25519LadderAdxAvailable()) GTEST_SKIP() << "no BMI2 and ADX";
  OVIK_UNDER_MEMCHECK();
  const TCpuMaker savedMaker = CpuMaker();
  for (TCpuMaker maker : {cmIntel, cmAmd}) {
    SetCpuMaker(maker);
    for (uint32_t seed : {1u, 2u}) {
      ByteArray k = test::RandomBytes(32, seed), u = test::RandomBytes(32, seed + 10);
      uint8_t want[32], got[32];
      X25519LadderAdx(k.data(), u.data(), want);
      const unsigned before = test::MemcheckErrors();
      test::MarkSecret(k.data(), k.size());
      test::MarkSecret(u.data(), u.size());
      X25519LadderAdx(k.data(), u.data(), got);
      test::MarkPublic(got, sizeof got);
      EXPECT_EQ(test::MemcheckErrors(), before) << "seed " << seed << ", maker " << int(maker);
      EXPECT_TRUE(std::equal(want, want + 32, got)) << "seed " << seed << ", maker " << int(maker);
    }
  }
  SetCpuMaker(savedMaker);
}

// The processor paths of the long-integer kernels: AVX-512 IFMA, MULX/ADX
// and portable. valgrind's processor hides ADX, which it runs, so under
// memcheck that path is switched on by hand; it has no AVX-512 at all, so
// the IFMA path is left out there.
const test::CpuPath kBigintPaths[] = {
    {"avx-512 ifma", (1u << cfAVX512IFMA) | (1u << cfAVX512VL) | (1u << cfAVX512F), 0},
    {"mulx/adx", (1u << cfBMI2) | (1u << cfADX), 1u << cfAVX512IFMA},
    {"portable", 0, ~0u},
};

// Marks the stored contents of the given components inside the blob (all
// found before any is marked).
void MarkInBlob(ByteArray& blob, std::initializer_list<const ByteArray*> parts) {
  std::vector<std::pair<uint8_t*, size_t>> at;
  for (const ByteArray* part : parts) {
    auto it = std::search(blob.begin(), blob.end(), part->begin(), part->end());
    ASSERT_NE(it, blob.end());
    at.emplace_back(&*it, part->size());
  }
  for (auto [p, n] : at) test::MarkSecret(p, n);
}

TEST(SecretMemcheck, RsaPrivateKeyIntegersStayOutOfBranchesAndAddresses) {
  OVIK_UNDER_MEMCHECK();
  if (CpuDetectedFeatures() & (1u << cfBMI2)) AssumeCpuFeatures(1u << cfADX);
  const ByteArray blob = test::Fixture("rsa_2048.der");
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, k));
  const size_t size = k.N.size() - (k.N[0] == 0);
  ByteArray block(size, 0x5A);
  block[0] = 0;  // below n
  test::ForEachCpuPath(kBigintPaths, [&](const char* path) {
    // A blinded CRT signature over the whole key blob.
    ByteArray info = test::RandomBytes(51, 7), want(size), got(size);
    int32_t n = int32_t(size);
    ASSERT_TRUE(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), blob.data(), int32_t(blob.size()),
                                          want.data(), n));
    ByteArray secret = blob;
    MarkInBlob(secret, {&k.D, &k.P, &k.Q, &k.DP, &k.DQ, &k.QInv});
    unsigned before = test::MemcheckErrors();
    n = int32_t(size);
    EXPECT_TRUE(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), secret.data(), int32_t(secret.size()),
                                          got.data(), n));
    test::MarkPublic(got.data(), got.size());
    EXPECT_EQ(test::MemcheckErrors(), before) << path << ": CRT signature";
    EXPECT_EQ(got, want) << path;
    // With the key's blinding object: the first signature makes the key's
    // set-up and keeps it, the next ones find it by the blob and take the
    // blinding pair in Montgomery form.
    TElRSAAntiTimingParams kept;
    kept.Init(k.N.data(), int32_t(k.N.size()), k.E.data(), int32_t(k.E.size()));
    for (int use = 0; use < 2; use++) {
      before = test::MemcheckErrors();
      n = int32_t(size);
      EXPECT_TRUE(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), secret.data(),
                                            int32_t(secret.size()), got.data(), n, &kept));
      test::MarkPublic(got.data(), got.size());
      EXPECT_EQ(test::MemcheckErrors(), before) << path << ": CRT signature with the kept set-up, use " << use;
      EXPECT_EQ(got, want) << path << ", use " << use;
    }
    // The full exponent d, blinded.
    TElRSAAntiTimingParams blinding;
    blinding.Init(k.N.data(), int32_t(k.N.size()), k.E.data(), int32_t(k.E.size()));
    ByteArray d = k.D;
    before = test::MemcheckErrors();
    test::MarkSecret(d.data(), d.size());
    n = int32_t(size);
    EXPECT_TRUE(RSAPrivateOperation(block.data(), int32_t(size), k.N.data(), int32_t(k.N.size()), k.E.data(),
                                    int32_t(k.E.size()), d.data(), int32_t(d.size()), got.data(), n, &blinding));
    test::MarkPublic(got.data(), got.size());
    EXPECT_EQ(test::MemcheckErrors(), before) << path << ": full exponent";
    int32_t m = int32_t(size);
    ByteArray back(size);
    ASSERT_TRUE(RSAPublicOperation(got.data(), int32_t(size), k.N.data(), int32_t(k.N.size()), k.E.data(),
                                   int32_t(k.E.size()), back.data(), m));
    EXPECT_EQ(back, block) << path;
  });
}

// The fused Montgomery windows of the MULX/ADX route (processors without
// AVX-512), the table entry gathered on AVX2 and on SSE2 registers: the
// halves of a key side by side and one exponentiation alone, at the widths
// of RSA-2048 and RSA-3072 halves, with the moduli, bases and exponents
// marked.
TEST(SecretMemcheck, FusedMontgomeryWindowsOfMarkedOperands) {
  OVIK_UNDER_MEMCHECK();
  if (CpuDetectedFeatures() & (1u << cfBMI2)) AssumeCpuFeatures(1u << cfADX);
  const test::CpuPath paths[] = {
      {"mulx/adx, avx2 gather", (1u << cfBMI2) | (1u << cfADX) | (1u << cfAVX2), 1u << cfAVX512IFMA},
      {"mulx/adx, sse2 gather", (1u << cfBMI2) | (1u << cfADX), (1u << cfAVX512IFMA) | (1u << cfAVX2)},
  };
  using Limbs = std::vector<mpn::limb>;
  std::mt19937_64 rng(11);
  auto random = [&](size_t n) {
    Limbs v(n);
    for (auto& x : v) x = rng();
    return v;
  };
  test::ForEachCpuPath(paths, [&](const char* path) {
    for (size_t n : {16, 24}) {
      Limbs p = random(n), q = random(n), xp = random(n), xq = random(n), ep = random(n), eq = random(n);
      p[0] |= 1, q[0] |= 1;
      p[n - 1] |= mpn::limb(1) << 63, q[n - 1] |= mpn::limb(1) << 63;
      xp[n - 1] >>= 1, xq[n - 1] >>= 1;  // below the moduli
      ep[1] = 0;  // windows of zeros
      Limbs wantP(n), wantQ(n), gotP(n), gotQ(n), want(n), got(n);
      {
        const mpn::Montgomery mp(p.data(), n), mq(q.data(), n);
        ASSERT_TRUE(mp.AlmostFast()) << path;
        mpn::SecretModExpPair(mp, wantP.data(), xp.data(), ep.data(), n, mq, wantQ.data(), xq.data(), eq.data(), n);
        mpn::SecretModExp(mp, want.data(), xq.data(), eq.data(), n);
      }
      const unsigned before = test::MemcheckErrors();
      for (Limbs* v : {&p, &q, &xp, &xq, &ep, &eq}) test::MarkSecret(v->data(), n * sizeof(mpn::limb));
      const mpn::Montgomery mp(p.data(), n), mq(q.data(), n);
      mpn::SecretModExpPair(mp, gotP.data(), xp.data(), ep.data(), n, mq, gotQ.data(), xq.data(), eq.data(), n);
      mpn::SecretModExp(mp, got.data(), xq.data(), eq.data(), n);
      for (Limbs* v : {&gotP, &gotQ, &got}) test::MarkPublic(v->data(), n * sizeof(mpn::limb));
      EXPECT_EQ(test::MemcheckErrors(), before) << path << ", " << n << " limbs";
      EXPECT_EQ(gotP, wantP) << path;
      EXPECT_EQ(gotQ, wantQ) << path;
      EXPECT_EQ(got, want) << path;
    }
  });
}

// A PKCS#1 key file with its secret integers marked, loaded and signed
// through the key material and the signing object: the key check before the
// first use, the blinded CRT operation and its blinding pair.
TEST(SecretMemcheck, RsaKeyFromAFileIsCheckedAndSignsWithItsSecretsMarked) {
  OVIK_UNDER_MEMCHECK();
  if (CpuDetectedFeatures() & (1u << cfBMI2)) AssumeCpuFeatures(1u << cfADX);
  const ByteArray file = test::Fixture("rsa_2048.der");
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(file, k));
  const ByteArray msg = test::RandomBytes(100, 14);
  auto sign = [&](ByteSpan keyFile) {
    TElRSAKeyMaterial key;
    key.LoadSecret(keyFile.data(), int32_t(keyFile.size()));
    TElPublicKeyCryptoFactory f;
    std::unique_ptr<TElPublicKeyCrypto> op = f.CreateInstanceByAlgorithm(SB_ALGORITHM_PK_RSA);
    auto* rsa = dynamic_cast<TElRSAPublicKeyCrypto*>(op.get());
    EXPECT_NE(rsa, nullptr);
    rsa->SetKeyMaterial(&key);
    rsa->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    ByteArray sig = rsa->SignDetachedBytes(msg);
    test::MarkPublic(sig.data(), sig.size());
    return sig;
  };
  test::ForEachCpuPath(kBigintPaths, [&](const char* path) {
    const ByteArray want = sign(file);
    ASSERT_EQ(want.size(), 256u) << path;
    ByteArray secret = file;
    MarkInBlob(secret, {&k.D, &k.P, &k.Q, &k.DP, &k.DQ, &k.QInv});
    const unsigned before = test::MemcheckErrors();
    const ByteArray got = sign(secret);
    EXPECT_EQ(test::MemcheckErrors(), before) << path;
    EXPECT_EQ(got, want) << path;
    // A key whose parts disagree is still refused by the check.
    TRSAKeyComponents bad = k;
    bad.DP.back() ^= 2;
    const ByteArray badFile = rsa_der::Seq({rsa_der::Tlv(0x02, ByteArray{0}), rsa_der::UInt(bad.N),
                                            rsa_der::UInt(bad.E), rsa_der::UInt(bad.D), rsa_der::UInt(bad.P),
                                            rsa_der::UInt(bad.Q), rsa_der::UInt(bad.DP), rsa_der::UInt(bad.DQ),
                                            rsa_der::UInt(bad.QInv)});
    EXPECT_FALSE(RSAIsValidPrivateKeyBlob(badFile.data(), int32_t(badFile.size()))) << path;
  });
}

// The blinding factor's inverse with the factor marked.
TEST(SecretMemcheck, RsaBlindingFactorIsInvertedWithoutBranchingOnIt) {
  OVIK_UNDER_MEMCHECK();
  if (CpuDetectedFeatures() & (1u << cfBMI2)) AssumeCpuFeatures(1u << cfADX);
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(test::Fixture("rsa_2048.der"), k));
  TLIntHolder n(k.N), e(k.E);
  test::ForEachCpuPath(kBigintPaths, [&](const char* path) {
    for (uint32_t seed : {15u, 16u}) {
      const ByteArray bytes = test::RandomBytes(255, seed);
      TLIntHolder vf(bytes), want, got;
      ASSERT_TRUE(RSABlindingInverse(n, e, vf, want));
      const unsigned before = test::MemcheckErrors();
      test::MarkSecret(vf->Digits, 4 * size_t(vf->Length));
      EXPECT_TRUE(RSABlindingInverse(n, e, vf, got));
      test::MarkPublic(got->Digits, 4 * size_t(got->Length));
      EXPECT_EQ(test::MemcheckErrors(), before) << path;
      EXPECT_TRUE(LIntEqual(got, want)) << path;
      // Vi x Vf^e = 1 mod n.
      test::MarkPublic(vf->Digits, 4 * size_t(vf->Length));
      TLIntHolder fe, prod, one;
      LIntModPowerPublic(vf, e, n, fe);
      LIntMult(fe, got, prod);
      LIntMod(prod, n, one);
      EXPECT_TRUE(LIntIsOne(one)) << path;
    }
  });
}

// Key generation from the primes on, the primes marked as the source hands
// them over, and a Miller-Rabin round on a marked prime.
TEST(SecretMemcheck, RsaKeyGenerationFromItsPrimesAndPrimalityRounds) {
  OVIK_UNDER_MEMCHECK();
  if (CpuDetectedFeatures() & (1u << cfBMI2)) AssumeCpuFeatures(1u << cfADX);
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(test::Fixture("rsa_2048.der"), k));
  bool mark = false;
  int drawn = 0;
  auto primes = [&](PLInt P, int32_t Digits) {
    const ByteArray& v = drawn++ % 2 ? k.Q : k.P;
    LIntFromBytes(P, v.data(), v.size());
    ASSERT_EQ(P->Length, Digits);
    if (mark) test::MarkSecret(P->Digits, 4 * size_t(P->Length));
  };
  auto generate = [&]() {
    ByteArray n(300), e(8), d(300), blob(2000);
    int32_t ns = 300, es = 8, ds = 300, bs = 2000;
    EXPECT_TRUE(RSAGenerateEx(2048, n.data(), ns, e.data(), es, d.data(), ds, blob.data(), bs, primes));
    blob.resize(size_t(std::max(bs, 0)));
    test::MarkPublic(blob.data(), blob.size());
    return blob;
  };
  test::ForEachCpuPath(kBigintPaths, [&](const char* path) {
    mark = false;
    const ByteArray want = generate();
    mark = true;
    const unsigned before = test::MemcheckErrors();
    const ByteArray got = generate();
    EXPECT_EQ(test::MemcheckErrors(), before) << path << ": generation";
    EXPECT_EQ(got, want) << path;
    EXPECT_TRUE(RSAIsValidPrivateKeyBlob(got.data(), int32_t(got.size()))) << path;
    TLIntHolder p(k.P);
    const unsigned beforeRound = test::MemcheckErrors();
    test::MarkSecret(p->Digits, 4 * size_t(p->Length));
    EXPECT_TRUE(LIntMillerRabinRound(p, nullptr, nullptr, false)) << path;
    EXPECT_EQ(test::MemcheckErrors(), beforeRound) << path << ": Miller-Rabin round";
  });
}

// Ed448 signing with the secret key marked.
TEST(SecretMemcheck, Ed448SigningOfAMarkedSecretKey) {
  OVIK_UNDER_MEMCHECK();
  for (uint32_t seed : {17u, 18u}) {
    ByteArray secret = test::RandomBytes(57, seed), pub(57), want(114), got(114);
    const ByteArray msg = test::RandomBytes(70, seed + 1);
    Ed448DerivePublicKey(secret, pub);
    Ed448Sign(msg, 0, msg.size(), {}, pub, secret, want);
    const unsigned before = test::MemcheckErrors();
    test::MarkSecret(secret.data(), secret.size());
    Ed448Sign(msg, 0, msg.size(), {}, pub, secret, got);
    test::MarkPublic(got.data(), got.size());
    EXPECT_EQ(test::MemcheckErrors(), before) << "seed " << seed;
    EXPECT_EQ(got, want);
    EXPECT_TRUE(Ed448Verify(msg, 0, msg.size(), {}, pub, got));
  }
}

// The fast form of a digest (TLS record MACs, the hash provider) of a
// marked message on each path, fed first 3 bytes then the rest through the
// context: the vector kernels must not branch on or index by the message.
template <size_t N, class F>
int MarkedMessageDigests(const test::CpuPath (&paths)[N], std::initializer_list<size_t> lengths, F digest) {
  int reached = 0;
  test::ForEachCpuPath(paths, [&](const char* path) {
    ++reached;
    for (size_t n : lengths) {
      ByteArray msg = test::RandomBytes(n, uint32_t(n));
      const ByteArray want = digest(msg);
      const unsigned before = test::MemcheckErrors();
      test::MarkSecret(msg.data(), msg.size());
      ByteArray got = digest(msg);
      test::MarkPublic(got.data(), got.size());
      EXPECT_EQ(test::MemcheckErrors(), before) << path << ", " << n << " bytes";
      EXPECT_EQ(got, want) << path << ", " << n << " bytes";
    }
  });
  return reached;
}

// SHA-512 on the AVX2 kernels (each maker's round) and the portable one
// (valgrind runs no AVX-512): single blocks, pairs and a pair with one over,
// through the context's buffer and straight from the message, and the
// padding.
constexpr uint32_t kAvx2Bmi = (1u << cfAVX2) | (1u << cfBMI1) | (1u << cfBMI2);
const test::CpuPath kSha512Paths[] = {
    {"avx2, intel's round", kAvx2Bmi, (1u << cfAVX512F) | (1u << cfAVX512VL), cmIntel},
    {"avx2, amd's round", kAvx2Bmi, (1u << cfAVX512F) | (1u << cfAVX512VL), cmAmd},
    {"portable", 0, ~0u},
};

TEST(SecretMemcheck, Sha512OfAMarkedMessage) {
  const uint32_t avx2 = kSha512Paths[0].Needs;
  if (!RUNNING_ON_VALGRIND && (CpuDetectedFeatures() & avx2) != avx2) GTEST_SKIP() << "no AVX2, BMI and BMI2";
  OVIK_UNDER_MEMCHECK();
  const int paths = MarkedMessageDigests(kSha512Paths, {100, 112, 255, 128 * 5 + 17}, [](const ByteArray& msg) {
    TSHA512Context c;
    SHA512Initialize(c);
    SHA512UpdateFast(c, msg.data(), 3);
    SHA512UpdateFast(c, msg.data() + 3, uint32_t(msg.size() - 3));
    const TMessageDigest512 d = SHA512FinalizeFast(c);
    return ByteArray(d.begin(), d.end());
  });
  EXPECT_EQ(paths, 3) << "the AVX2 kernels were not reached under valgrind";
}

// SHA-256 without the SHA extensions (valgrind runs none): on AVX2 and BMI2,
// and on SSSE3 alone.
const test::CpuPath kSha256Paths[] = {
    {"avx2", kAvx2Bmi | (1u << cfSSSE3), 1u << cfSHANI},
    {"ssse3", 1u << cfSSSE3, (1u << cfSHANI) | (1u << cfAVX2) | (1u << cfBMI2)},
};

TEST(SecretMemcheck, Sha256OfAMarkedMessage) {
  const uint32_t avx2 = kSha256Paths[0].Needs;
  if (!RUNNING_ON_VALGRIND && (CpuDetectedFeatures() & avx2) != avx2) GTEST_SKIP() << "no AVX2, BMI, BMI2 and SSSE3";
  OVIK_UNDER_MEMCHECK();
  const int paths = MarkedMessageDigests(kSha256Paths, {50, 56, 127, 64 * 5 + 9}, [](const ByteArray& msg) {
    TSHA256Context c;
    SHA256Initialize(c);
    SHA256UpdateFast(c, msg.data(), 3);
    SHA256UpdateFast(c, msg.data() + 3, uint32_t(msg.size() - 3));
    const auto d = SHA256FinalizeFast(c);
    return ByteArray(d.begin(), d.end());
  });
  EXPECT_EQ(paths, 2) << "a vector kernel was not reached under valgrind";
}

// A PEM key file's body marked (its lines' layout public), decoded.
TEST(SecretMemcheck, PemKeyFileIsDecodedWithoutATableOfItsCharacters) {
  OVIK_UNDER_MEMCHECK();
  const ByteArray der = test::Fixture("rsa_2048.der");
  const std::string b64 = Base64Encode(der);
  std::string text = "-----BEGIN RSA PRIVATE KEY-----\n";
  const size_t bodyStart = text.size();
  for (size_t i = 0; i < b64.size(); i += 64) text += b64.substr(i, 64) + "\n";
  const size_t bodyEnd = text.size();
  text += "-----END RSA PRIVATE KEY-----\n";
  ByteArray file = BytesOf(text);
  SecureBytes out;
  std::string header;
  test::MarkSecret(file.data() + bodyStart, bodyEnd - bodyStart);
  const unsigned before = test::MemcheckErrors();
  EXPECT_EQ(PEMDecodeBytes(file, "", out, header), 0);
  test::MarkPublic(out.data(), out.size());
  EXPECT_EQ(test::MemcheckErrors(), before);
  EXPECT_EQ(header, "RSA PRIVATE KEY");
  EXPECT_EQ(ByteArray(out.begin(), out.end()), der);
}

// DSA signing with the private value and the nonce marked.
TEST(SecretMemcheck, DsaPrivateValueAndNonceStayOutOfBranchesAndAddresses) {
  OVIK_UNDER_MEMCHECK();
  if (CpuDetectedFeatures() & (1u << cfBMI2)) AssumeCpuFeatures(1u << cfADX);
  const ByteArray blob = test::Fixture("dsa_2048_256.der");
  uint8_t p[256], q[32], g[256], y[256], x[32];
  int32_t ps = 256, qs = 32, gs = 256, ys = 256, xs = 32;
  ASSERT_TRUE(DSADecodePrivateKey(blob.data(), int32_t(blob.size()), p, ps, q, qs, g, gs, y, ys, x, xs));
  const ByteArray hash = test::RandomBytes(32, 9), nonce = test::RandomBytes(31, 10);
  // A nonce below q, at q's digit count, marked when asked.
  bool mark = false;
  auto nonces = [&](PLInt K, PLInt) {
    LIntFromBytes(K, nonce.data(), nonce.size());
    K->Digits[K->Length] = 0;
    K->Length = 8;
    if (mark) test::MarkSecret(K->Digits, 4 * size_t(K->Length));
  };
  test::ForEachCpuPath(kBigintPaths, [&](const char* path) {
    uint8_t r1[32], s1[32], r2[32], s2[32];
    int32_t rs = 32, ss = 32;
    ASSERT_TRUE(SignDSAEx(hash.data(), 32, p, ps, q, qs, g, gs, x, xs, r1, rs, s1, ss, nonces));
    uint8_t secret[32];
    std::copy(x, x + xs, secret);
    mark = true;
    test::MarkSecret(secret, size_t(xs));
    unsigned before = test::MemcheckErrors();
    rs = ss = 32;
    EXPECT_TRUE(SignDSAEx(hash.data(), 32, p, ps, q, qs, g, gs, secret, xs, r2, rs, s2, ss, nonces));
    test::MarkPublic(r2, sizeof r2);
    test::MarkPublic(s2, sizeof s2);
    EXPECT_EQ(test::MemcheckErrors(), before) << path << ": signature";
    mark = false;
    EXPECT_TRUE(std::equal(r1, r1 + 32, r2) && std::equal(s1, s1 + 32, s2)) << path;
    EXPECT_TRUE(VerifyDSA(hash.data(), 32, p, ps, q, qs, g, gs, y, ys, r2, rs, s2, ss)) << path;
  });
}

// Diffie-Hellman on ffdhe2048 with the private value marked: the public
// value and the agreed secret.
TEST(SecretMemcheck, DhPrivateValueStaysOutOfBranchesAndAddresses) {
  OVIK_UNDER_MEMCHECK();
  if (CpuDetectedFeatures() & (1u << cfBMI2)) AssumeCpuFeatures(1u << cfADX);
  const ByteArray prime = HexToBinary(
      "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8"
      "F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935984F0C70E0E68B77E2A689DAF3EFE87"
      "21DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB1"
      "90B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F619172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC2200"
      "5C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF");
  TElDHKeyMaterial key;
  key.SetP(prime);
  key.SetG(ByteArray{2});
  key.SetPeerY(test::RandomBytes(255, 11));
  TElDHPublicKeyCrypto c;
  c.SetKeyMaterial(&key);
  const ByteArray x = test::RandomBytes(64, 12);
  test::ForEachCpuPath(kBigintPaths, [&](const char* path) {
    const ByteArray wantY = c.EncryptBytes(x);
    const SecureBytes wantZ = c.DecryptBytes(x);
    ByteArray secret = x;
    test::MarkSecret(secret.data(), secret.size());
    const unsigned before = test::MemcheckErrors();
    ByteArray y = c.EncryptBytes(secret);
    SecureBytes z = c.DecryptBytes(secret);
    test::MarkPublic(y.data(), y.size());
    test::MarkPublic(z.data(), z.size());
    EXPECT_EQ(test::MemcheckErrors(), before) << path;
    EXPECT_EQ(y, wantY) << path;
    EXPECT_TRUE(z == wantZ) << path;
  });
}

}  // namespace
}  // namespace secret_memcheck_test
}  // namespace ovik
