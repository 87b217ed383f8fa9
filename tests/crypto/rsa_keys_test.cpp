// RSA key encodings, generation (checked by openssl rsa -check) and the
// private-key consistency check.
#include <gtest/gtest.h>

#include <functional>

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
using test::RsaTempDir;
using test::RunCmd;
using test::WriteBytes;

ByteArray Int(std::initializer_list<uint8_t> c) { return Tlv(0x02, ByteArray(c)); }

ByteArray SeqOf(const std::vector<ByteArray>& items) {
  ByteArray body;
  for (auto& i : items) body.insert(body.end(), i.begin(), i.end());
  return Tlv(0x30, body);
}

TEST(RsaKeys, PrivateKeyShapes) {
  // The smallest shapes of a usable public part: an odd n, an odd e below it.
  ByteArray n = Int({0x00, 0xC1, 0x03}), e = Int({0x00, 0x80, 0x01}), d = Int({0x33});
  ByteArray v0 = Int({0x00});
  struct Case {
    ByteArray Blob;
    bool Short, Full;
  };
  std::vector<Case> cases = {
      {SeqOf({v0, n, e, d}), true, false},
      {SeqOf({v0, n, e, d, d, d, d, d, d}), true, true},
      {SeqOf({Int({0x01}), n, e, d, d, d, d, d, d}), false, false},
      {SeqOf({Int({0x00, 0x00}), n, e, d}), false, false},
      {SeqOf({v0, n, e, d, d, d, d, d, d, d}), false, false},           // ten INTEGERs
      {SeqOf({v0, n, e, d, d, d, d, d, SeqOf({d})}), false, false},     // last one a SEQUENCE
      {SeqOf({v0, n, e}), false, false},
      {Tlv(0x31, SeqOf({v0, n, e, d})), false, false},
  };
  for (auto& c : cases) {
    uint8_t buf[8][8];
    int32_t s[8] = {8, 8, 8, 8, 8, 8, 8, 8};
    EXPECT_EQ(RSADecodePrivateKey(c.Blob.data(), int32_t(c.Blob.size()), buf[0], s[0], buf[1], s[1], buf[2], s[2]),
              c.Short)
        << BinaryToHex(c.Blob);
    int32_t t[8] = {8, 8, 8, 8, 8, 8, 8, 8};
    EXPECT_EQ(RSADecodePrivateKeyEx(c.Blob.data(), int32_t(c.Blob.size()), buf[0], t[0], buf[1], t[1], buf[2], t[2],
                                    buf[3], t[3], buf[4], t[4], buf[5], t[5], buf[6], t[6], buf[7], t[7]),
              c.Full)
        << BinaryToHex(c.Blob);
  }
  // Too small a buffer: every size stored (n with its sign byte), nothing copied.
  ByteArray blob = SeqOf({v0, n, e, d});
  uint8_t bn[2] = {0xEE, 0xEE}, be[3], bd[1];
  int32_t sn = 2, se = 3, sd = 1;
  EXPECT_FALSE(RSADecodePrivateKey(blob.data(), int32_t(blob.size()), bn, sn, be, se, bd, sd));
  EXPECT_EQ(sn, 3);
  EXPECT_EQ(se, 3);
  EXPECT_EQ(sd, 1);
  EXPECT_EQ(bn[0], 0xEE);
}

TEST(RsaKeys, PublicKeyForms) {
  ByteArray n = HexToBinary("C10203"), e = HexToBinary("010001");
  ByteArray plain = RSAEncodePublicKeyBytes(n, e, true);
  EXPECT_EQ(BinaryToHex(plain), "300B020400C102030203010001");
  ByteArray spki = RSAEncodePublicKeyBytes(n, e, false);
  ByteArray gotN, gotE;
  ASSERT_TRUE(RSADecodePublicKeyComponents(spki, gotN, gotE, false));
  EXPECT_EQ(gotN, HexToBinary("00C10203"));
  // SEQUENCE { INTEGER, OCTET STRING } is not an RSAPublicKey.
  ByteArray bad = SeqOf({Int({1}), Tlv(0x04, ByteArray{1})});
  EXPECT_FALSE(RSADecodePublicKeyComponents(bad, gotN, gotE, true));
  // The PSS identifier is not accepted; rsaEncryption is, whatever its parameters.
  ByteArray bits{0};
  bits.insert(bits.end(), plain.begin(), plain.end());
  ByteArray pss = SeqOf({SeqOf({Tlv(0x06, HexToBinary("2A864886F70D01010A"))}), Tlv(0x03, bits)});
  EXPECT_FALSE(RSADecodePublicKeyComponents(pss, gotN, gotE, false));
  ByteArray odd = SeqOf({SeqOf({Tlv(0x06, HexToBinary("2A864886F70D010101")), Int({5})}), Tlv(0x03, bits)});
  EXPECT_TRUE(RSADecodePublicKeyComponents(odd, gotN, gotE, false));
  // An empty exponent is written as INTEGER 0.
  ByteArray zeroE = RSAEncodePublicKeyBytes(n, {}, true);
  EXPECT_EQ(BinaryToHex(zeroE).substr(BinaryToHex(zeroE).size() - 6), "020100");
}

TEST(RsaKeys, GenerateSizeQuery) {
  int32_t n = 0, e = 0, d = 0, b = 0;
  EXPECT_FALSE(RSAGenerate(2048, nullptr, n, nullptr, e, nullptr, d, nullptr, b));
  EXPECT_EQ(n, 256);
  EXPECT_EQ(e, 256);
  EXPECT_EQ(d, 256);
  EXPECT_EQ(b, 1222);
}

bool OpenSSLAccepts(const ByteArray& blob, int bits) {
  RsaTempDir dir;
  WriteBytes(dir / "k.der", blob);
  std::string out = RunCmd("openssl rsa -inform DER -in " + dir / "k.der" + " -check -noout -text 2>&1");
  return out.find("RSA key ok") != std::string::npos &&
         out.find("Private-Key: (" + std::to_string(bits) + " bit") != std::string::npos;
}

TEST(RsaKeys, GeneratedKeysPassOpenSSLCheck) {
  for (int bits : {2048, 3072}) {
    ByteArray blob = RSAGenerateKeyBlob(bits);
    ASSERT_FALSE(blob.empty());
    EXPECT_TRUE(OpenSSLAccepts(blob, bits)) << bits;
    EXPECT_TRUE(RSAIsValidPrivateKeyBlob(blob.data(), int32_t(blob.size())));
    TRSAKeyComponents k;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, k));
    EXPECT_EQ(k.E, HexToBinary("010001"));
    // Every INTEGER minimal: no 00 before a byte below 0x80.
    for (const ByteArray* c : {&k.N, &k.D, &k.P, &k.Q, &k.DP, &k.DQ, &k.QInv})
      EXPECT_FALSE(c->size() > 1 && (*c)[0] == 0 && (*c)[1] < 0x80);
  }
}

// A 512-bit prime p with two top bits set and p = 1 mod 65537.
void PrimeOneModE(PLInt P) {
  TLIntHolder step, t;
  LIntFromHex(step, "00020002");  // 2 x 65537
  ByteArray top(64, 0);
  top[0] = 0xC0;
  LIntFromPointer(P, top.data(), top.size());
  uint32_t rem = 0;
  LIntModWord(P, 2 * 65537, rem);
  LIntSubWord(P, rem, P);
  LIntAddWord(P, 1, P);  // P = 1 mod 2 x 65537, still with both top bits
  for (;;) {
    LIntAdd(P, step, t);
    LIntCopy(P, t);
    if (LIntIsPrime(P)) return;
  }
}

TEST(RsaKeys, GeneratorRedrawsUnusablePrimes) {
  TLIntHolder bad;
  PrimeOneModE(bad);
  uint32_t rem = 1;
  LIntModWord(bad, 65537, rem);
  ASSERT_EQ(rem, 1u);
  int calls = 0;
  TRSAPrimeSource source = [&](PLInt P, int32_t Digits) {
    ++calls;
    if (calls == 1 || calls == 2 || calls == 4)
      LIntCopy(P, bad);  // unusable twice, then equal to the first good prime
    else
      LIntGeneratePrime(P, Digits, true);
  };
  ByteArray n(128), e(4), d(128), blob(700);
  int32_t ns = 128, es = 4, ds = 128, bs = 700;
  ASSERT_TRUE(RSAGenerateEx(1024, n.data(), ns, e.data(), es, d.data(), ds, blob.data(), bs, source));
  blob.resize(size_t(bs));
  EXPECT_GE(calls, 5);
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, k));
  EXPECT_NE(k.P, k.Q);
  EXPECT_NE(StripZeros(k.P), LIntBytes(bad));
  EXPECT_NE(StripZeros(k.Q), LIntBytes(bad));
  EXPECT_TRUE(OpenSSLAccepts(blob, 1024));
}

}  // namespace
}  // namespace ovik

// Calls of LIntExtendedGCD from other objects reach this wrapper (the test
// program is linked with --wrap for it), so a test can tell whether a code
// path still runs the variable-time inversion.
namespace {
int gExtendedGCDCalls = 0;
}
extern "C" void __real__ZN4ovik15LIntExtendedGCDEPNS_5TLIntES1_S1_S1_(ovik::PLInt, ovik::PLInt, ovik::PLInt,
                                                                    ovik::PLInt);
extern "C" void __wrap__ZN4ovik15LIntExtendedGCDEPNS_5TLIntES1_S1_S1_(ovik::PLInt A, ovik::PLInt B, ovik::PLInt G,
                                                                    ovik::PLInt X) {
  ++gExtendedGCDCalls;
  __real__ZN4ovik15LIntExtendedGCDEPNS_5TLIntES1_S1_S1_(A, B, G, X);
}

namespace ovik {
namespace {

// The secret inversions of key generation (d and qInv) run without the
// extended GCD, and still give d = e^-1 mod phi and qInv = q^-1 mod p.
TEST(RsaKeys, GenerationInvertsWithoutExtendedGCD) {
  TLIntHolder probeG, probeX, a, b;
  LIntFromHex(a, "0000000F");
  LIntFromHex(b, "00000011");
  int before = gExtendedGCDCalls;
  LIntExtendedGCD(a, b, probeG, probeX);
  ASSERT_EQ(gExtendedGCDCalls, before + 1) << "the counting wrapper is not linked in";

  for (int round = 0; round < 3; ++round) {
    std::vector<ByteArray> primes;
    for (int i = 0; i < 2; ++i) {
      TLIntHolder p;
      do LIntGeneratePrime(p, 16, true);
      while ([&] {
        uint32_t rem = 0;
        LIntModWord(p, 65537, rem);
        return rem == 1;
      }());
      primes.push_back(LIntBytes(p));
    }
    size_t next = 0;
    TRSAPrimeSource source = [&](PLInt P, int32_t) {
      LIntFromPointer(P, primes[next].data(), primes[next].size());
      next = (next + 1) % primes.size();
    };
    ByteArray n(128), e(4), d(128), blob(700);
    int32_t ns = 128, es = 4, ds = 128, bs = 700;
    gExtendedGCDCalls = 0;
    ASSERT_TRUE(RSAGenerateEx(1024, n.data(), ns, e.data(), es, d.data(), ds, blob.data(), bs, source));
    EXPECT_EQ(gExtendedGCDCalls, 0);
    blob.resize(size_t(bs));

    TRSAKeyComponents k;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, k));
    TLIntHolder p(k.P), q(k.Q), ke(k.E), kd(k.D), qinv(k.QInv), dp(k.DP), dq(k.DQ), pm1, qm1, phi, t, r, want, g;
    LIntCopy(pm1, p);
    LIntDecrement(pm1);
    LIntCopy(qm1, q);
    LIntDecrement(qm1);
    LIntMult(pm1, qm1, phi);
    LIntMult(kd, ke, t);
    LIntMod(t, phi, r);
    EXPECT_TRUE(LIntIsOne(r)) << "e x d != 1 mod phi";
    EXPECT_TRUE(LIntGreater(phi, kd));
    LIntExtendedGCD(ke, phi, g, want);  // the reference inverse, computed here
    EXPECT_TRUE(LIntEqual(kd, want));
    LIntMult(qinv, q, t);
    LIntMod(t, p, r);
    EXPECT_TRUE(LIntIsOne(r)) << "qInv x q != 1 mod p";
    EXPECT_TRUE(LIntGreater(p, qinv));
    LIntMod(kd, pm1, t);
    EXPECT_TRUE(LIntEqual(t, dp));
    LIntMod(kd, qm1, t);
    EXPECT_TRUE(LIntEqual(t, dq));
    EXPECT_TRUE(OpenSSLAccepts(blob, 1024));
  }
}

TEST(RsaKeys, ConsistencyCheck) {
  ByteArray blob = Fixture("rsa_2048.der");
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, k));
  auto encode = [](const TRSAKeyComponents& c) {
    int32_t size = 0;
    RSAEncodePrivateKey(c.N.data(), int32_t(c.N.size()), c.E.data(), int32_t(c.E.size()), c.D.data(),
                        int32_t(c.D.size()), c.P.data(), int32_t(c.P.size()), c.Q.data(), int32_t(c.Q.size()),
                        c.DP.data(), int32_t(c.DP.size()), c.DQ.data(), int32_t(c.DQ.size()), c.QInv.data(),
                        int32_t(c.QInv.size()), nullptr, size);
    ByteArray out(static_cast<size_t>(size));
    EXPECT_TRUE(RSAEncodePrivateKey(c.N.data(), int32_t(c.N.size()), c.E.data(), int32_t(c.E.size()), c.D.data(),
                                    int32_t(c.D.size()), c.P.data(), int32_t(c.P.size()), c.Q.data(),
                                    int32_t(c.Q.size()), c.DP.data(), int32_t(c.DP.size()), c.DQ.data(),
                                    int32_t(c.DQ.size()), c.QInv.data(), int32_t(c.QInv.size()), out.data(), size));
    return out;
  };
  EXPECT_EQ(encode(k), blob);  // openssl's DER comes back byte for byte
  EXPECT_TRUE(RSAIsValidPrivateKeyBlob(blob.data(), int32_t(blob.size())));
  // d taken modulo phi (instead of lambda) is accepted too.
  TLIntHolder p(k.P), q(k.Q), e(k.E), pm1, qm1, phi, g, d;
  LIntCopy(pm1, p);
  LIntDecrement(pm1);
  LIntCopy(qm1, q);
  LIntDecrement(qm1);
  LIntMult(pm1, qm1, phi);
  LIntExtendedGCD(e, phi, g, d);
  TRSAKeyComponents phiKey = k;
  phiKey.D = LIntBytes(d);
  ByteArray b2 = encode(phiKey);
  EXPECT_TRUE(RSAIsValidPrivateKeyBlob(b2.data(), int32_t(b2.size())));
  TRSAKeyComponents wrong = k;
  wrong.N.back() ^= 2;
  ByteArray b3 = encode(wrong);
  EXPECT_FALSE(RSAIsValidPrivateKeyBlob(b3.data(), int32_t(b3.size())));
}

// The exponents and the coefficient of a key's primes are reduced (dP below
// p - 1, dQ below q - 1, qInv below p): openssl rsa -check refuses a key
// with one that is not ("dmp1 not congruent to d", "iqmp not inverse of q"),
// and so does the key check. Signing with such a key, as openssl does, gives
// the genuine key's signature byte for byte, or none; never another one. d
// plus (p - 1)(q - 1) is another d of the key for both.
TEST(RsaKeys, UnreducedPrimePartsAreRefusedByTheCheckAsByOpenSSL) {
  RsaTempDir dir;
  const std::string der = dir / "k.der", msg = dir / "m.bin", sig = dir / "s.bin";
  const ByteArray info = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {BytesOf("unreduced parts")});
  WriteBytes(msg, BytesOf("unreduced parts"));
  auto plus = [](const ByteArray& A, const ByteArray& B, int32_t LessB = 0) {
    TLIntHolder a(A), b(B), r;
    if (LessB) LIntSubWord(b, uint32_t(LessB), b);
    LIntAdd(a, b, r);
    return LIntBytes(r);
  };
  auto encode = [](const TRSAKeyComponents& c) {
    return Seq({Tlv(0x02, ByteArray{0}), UInt(c.N), UInt(c.E), UInt(c.D), UInt(c.P), UInt(c.Q), UInt(c.DP),
                UInt(c.DQ), UInt(c.QInv)});
  };
  struct Variant {
    const char* Name;
    std::function<void(TRSAKeyComponents&)> Apply;
    bool Valid;
  };
  const Variant variants[] = {
      {"qInv + p", [&](TRSAKeyComponents& k) { k.QInv = plus(k.QInv, k.P); }, false},
      {"dP + p - 1", [&](TRSAKeyComponents& k) { k.DP = plus(k.DP, k.P, 1); }, false},
      {"dQ + q - 1", [&](TRSAKeyComponents& k) { k.DQ = plus(k.DQ, k.Q, 1); }, false},
      {"d + (p - 1)(q - 1)",
       [&](TRSAKeyComponents& k) {
         TLIntHolder p(k.P), q(k.Q), phi;
         LIntSubWord(p, 1, p);
         LIntSubWord(q, 1, q);
         LIntMult(p, q, phi);
         k.D = plus(k.D, LIntBytes(phi));
       },
       true},
  };
  int tried = 0;
  for (const char* name : {"rsa_1025.der", "rsa_unbalanced_683_1365.der"}) {
    TRSAKeyComponents genuine;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(Fixture(name), genuine));
    const ByteArray want = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, info, Fixture(name));
    ASSERT_FALSE(want.empty());
    for (const Variant& v : variants) {
      SCOPED_TRACE(std::string(name) + ": " + v.Name);
      TRSAKeyComponents k = genuine;
      v.Apply(k);
      const ByteArray blob = encode(k);
      TRSAKeyComponents read;
      // A part wider than its prime is refused when the key is read.
      if (!RSADecodePrivateKeyComponents(blob, read)) continue;
      ++tried;
      WriteBytes(der, blob);
      EXPECT_EQ(RunCmd("openssl rsa -check -noout -inform DER -in " + der + " 2>&1 | head -1"),
                v.Valid ? "RSA key ok\n" : "RSA key not ok\n");
      EXPECT_EQ(RSAIsValidPrivateKeyBlob(blob.data(), int32_t(blob.size())), v.Valid);
      ASSERT_TRUE(test::RunOk("openssl dgst -sha256 -sign " + der + " -keyform DER -out " + sig + " " + msg));
      EXPECT_EQ(test::ReadBytes(sig), want);
      const ByteArray ours = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, info, blob);
      EXPECT_TRUE(ours.empty() || ours == want);
    }
  }
  EXPECT_EQ(tried, 7);  // dQ + q - 1 of the 1025-bit key is wider than q
}

}  // namespace
}  // namespace ovik
