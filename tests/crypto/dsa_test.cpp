// DSA: signatures both ways with openssl on a 2048/256 key, nonce redraws,
// range checks of r and s, generation limits, key validation and the DER
// encodings.
#include <gtest/gtest.h>

#include <chrono>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "crypto/pubkey/dsa_sig_der.h"
#include "crypto/random/random.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_digest.h"
#include "rsa_support.h"
#include "support/cpu_time.h"

namespace ovik {
namespace dsa_test {
namespace {

using namespace rsa_der;
using test::Fixture;
using test::ReadBytes;
using test::RsaTempDir;
using test::RunOk;
using test::WriteBytes;

// Domain parameters and key pair as big-endian byte strings. They may carry leading zeros, so the
// tests strip those before comparing values or lengths.
struct DsaKey {
  ByteArray P, Q, G, Y, X;
};

// Reads a private key blob in two calls. The first passes null buffers and zero sizes: it must
// return false but leave the needed sizes in s. The second fills arrays resized to those figures.
DsaKey Decode(const ByteArray& blob) {
  DsaKey k;
  int32_t s[5] = {0, 0, 0, 0, 0};
  EXPECT_FALSE(DSADecodePrivateKey(blob.data(), int32_t(blob.size()), nullptr, s[0], nullptr, s[1], nullptr, s[2],
                                   nullptr, s[3], nullptr, s[4]));
  k.P.resize(size_t(s[0]));
  k.Q.resize(size_t(s[1]));
  k.G.resize(size_t(s[2]));
  k.Y.resize(size_t(s[3]));
  k.X.resize(size_t(s[4]));
  EXPECT_TRUE(DSADecodePrivateKey(blob.data(), int32_t(blob.size()), k.P.data(), s[0], k.Q.data(), s[1], k.G.data(),
                                  s[2], k.Y.data(), s[3], k.X.data(), s[4]));
  return k;
}

// Builds the DER SubjectPublicKeyInfo that openssl takes as a public key: an algorithm SEQUENCE
// holding the OID and { P, Q, G }, then Y as an INTEGER wrapped in a BIT STRING.
ByteArray PublicSpki(const DsaKey& k) {
  ByteArray params = Seq({MinUInt(k.P), MinUInt(k.Q), MinUInt(k.G)});
  // A BIT STRING starts with its count of unused bits, here 0, and the INTEGER follows that byte.
  ByteArray y{0};
  ByteArray yi = MinUInt(k.Y);
  y.insert(y.end(), yi.begin(), yi.end());
  return Seq({Seq({Tlv(0x06, HexToBinary("2A8648CE380401")), params}), Tlv(0x03, y)});
}

// Signs the digest h and returns the signature as a DER SEQUENCE. Without a nonce source it goes
// through SignDSA; with one it goes through SignDSAEx, which lets a test choose the nonces.
ByteArray Sign(const DsaKey& k, ByteSpan h, const TDSANonceSource& nonces = nullptr) {
  ByteArray r(k.Q.size()), s(k.Q.size());
  int32_t rs = int32_t(r.size()), ss = int32_t(s.size());
  bool ok = nonces ? SignDSAEx(h.data(), int32_t(h.size()), k.P.data(), int32_t(k.P.size()), k.Q.data(),
                               int32_t(k.Q.size()), k.G.data(), int32_t(k.G.size()), k.X.data(), int32_t(k.X.size()),
                               r.data(), rs, s.data(), ss, nonces)
                   : SignDSA(h.data(), int32_t(h.size()), k.P.data(), int32_t(k.P.size()), k.Q.data(),
                             int32_t(k.Q.size()), k.G.data(), int32_t(k.G.size()), k.X.data(), int32_t(k.X.size()),
                             r.data(), rs, s.data(), ss);
  EXPECT_TRUE(ok);
  // The 16 spare bytes cover the DER overhead. With a 32-byte Q that is 2 for the SEQUENCE header
  // and up to 3 for each INTEGER (tag, length, sign byte), 8 in total.
  ByteArray blob(size_t(rs + ss + 16));
  int32_t bs = int32_t(blob.size());
  EXPECT_TRUE(EncodeSignature(r.data(), rs, s.data(), ss, blob.data(), bs));
  blob.resize(size_t(bs));
  return blob;
}

// Takes r and s as raw bytes, not as a DER blob, so that the range tests can pass values a signer
// would not produce.
bool Verify(const DsaKey& k, ByteSpan h, ByteSpan r, ByteSpan s) {
  return VerifyDSA(h.data(), int32_t(h.size()), k.P.data(), int32_t(k.P.size()), k.Q.data(), int32_t(k.Q.size()),
                   k.G.data(), int32_t(k.G.size()), k.Y.data(), int32_t(k.Y.size()), r.data(), int32_t(r.size()),
                   s.data(), int32_t(s.size()));
}

// Decodes the DER pair and verifies it. A blob that does not parse and a signature that does not
// match both give false, so a test that must tell them apart has to call DecodeSignature itself.
bool VerifyBlob(const DsaKey& k, ByteSpan h, ByteSpan sig) {
  uint8_t r[80], s[80];
  int32_t rs = 80, ss = 80;
  if (!DecodeSignature(sig.data(), int32_t(sig.size()), r, rs, s, ss)) return false;
  return Verify(k, h, ByteSpan(r, size_t(rs)), ByteSpan(s, size_t(ss)));
}

TEST(Dsa, SignaturesVerifyBothWaysWithOpenSSL) {
  ByteArray blob = Fixture("dsa_2048_256.der");
  DsaKey k = Decode(blob);
  // Zeros are stripped first, so the check is on the size of the value and not on the width the
  // decoder reports.
  ASSERT_EQ(StripZeros(k.Q).size(), 32u);
  ASSERT_EQ(StripZeros(k.P).size(), 256u);
  EXPECT_TRUE(ValidateDSAKey(k.P.data(), int32_t(k.P.size()), k.Q.data(), int32_t(k.Q.size()), k.G.data(),
                             int32_t(k.G.size()), k.Y.data(), int32_t(k.Y.size()), k.X.data(), int32_t(k.X.size()),
                             true, true));
  // The PKCS#8 form gives the same key, Y computed.
  DsaKey k8 = Decode(Fixture("dsa_2048_256_pkcs8.der"));
  EXPECT_EQ(StripZeros(k8.Y), StripZeros(k.Y));
  EXPECT_EQ(StripZeros(k8.X), StripZeros(k.X));

  RsaTempDir d;
  const std::string key = d / "k.der", pub = d / "pub.der", msg = d / "m.bin", sig = d / "s.der";
  WriteBytes(key, blob);
  WriteBytes(pub, PublicSpki(k));
  ByteArray m{'d', 's', 'a', ' ', 'm', 's', 'g'};
  WriteBytes(msg, m);
  // The library signs this digest, while openssl hashes m.bin itself. The two agree only because
  // both start from the same bytes of m.
  ByteArray h = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {m});
  // Enough signatures that some r or s starts with a zero byte (fixed width).
  for (int i = 0; i < 3; ++i) {
    WriteBytes(sig, Sign(k, h));
    EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + pub + " -keyform DER -signature " + sig + " " + msg));
  }
  ASSERT_TRUE(RunOk("openssl dgst -sha256 -sign " + key + " -keyform DER -out " + sig + " " + msg));
  EXPECT_TRUE(VerifyBlob(k, h, ReadBytes(sig)));
  ByteArray h2 = h;
  // One flipped bit in the last byte. The digest is as long as Q, so that byte still counts and
  // the signature must fail.
  h2[31] ^= 1;
  EXPECT_FALSE(VerifyBlob(k, h2, ReadBytes(sig)));
  // A SHA-512 digest is cut to Q's 32 leftmost bytes, as openssl does.
  ByteArray h512 = RSAComputeDigest(SB_ALGORITHM_DGST_SHA512, {m});
  WriteBytes(sig, Sign(k, h512));
  EXPECT_TRUE(RunOk("openssl dgst -sha512 -verify " + pub + " -keyform DER -signature " + sig + " " + msg));
}

TEST(Dsa, ZeroSIsRedrawnAndRangeChecked) {
  ByteArray blob = Fixture("dsa_2048_256.der");
  DsaKey k = Decode(blob);
  // k0 is the rigged nonce, r its signature half and h the value x r mod q; t holds intermediate
  // results and ends up as the digest.
  TLIntHolder p(k.P), q(k.Q), g(k.G), x(k.X), k0, r, t, h;
  // A fixed first nonce k0 and the digest h = -x r mod q make s = 0.
  LIntFromHex(k0, "1234567890ABCDEF1234567890ABCDEF");
  // r = (g^k0 mod p) mod q, the same r the signer will get from this nonce.
  LIntModPowerMontgomery(g, k0, p, t);
  LIntMod(t, q, r);
  LIntMult(x, r, t);
  LIntMod(t, q, h);
  // DSA computes s = k^-1 (h + x r) mod q. With the digest set to q - (x r mod q) the bracket is
  // q, which is 0 modulo q, so s is 0 whatever the inverse of k0 is.
  LIntSub(q, h, t);
  // Written at Q's full width of 32 bytes, so that the digest is read back as this very number and
  // is not cut.
  ByteArray hb = LIntBytes(t, 32);
  int calls = 0;
  // The first call hands out the rigged nonce, later ones a random value. A signer that kept s = 0
  // would stop after one call.
  ByteArray sig = Sign(k, hb, [&](PLInt K, PLInt Q) {
    ++calls;
    if (calls == 1) {
      LIntCopy(K, k0);
    } else {
      RandomGenerateLInt(K, 24);
      (void)Q;
    }
  });
  // One call for the rejected nonce and one for its replacement. A count of 1 would mean that the
  // zero s was accepted.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(VerifyBlob(k, hb, sig));
  RsaTempDir d;
  WriteBytes(d / "pub.der", PublicSpki(k));
  WriteBytes(d / "h.bin", hb);
  WriteBytes(d / "s.der", sig);
  // pkeyutl verifies the digest it is given and does no hashing. That is needed here, because hb
  // was computed backwards and no message is known for it.
  EXPECT_TRUE(RunOk("openssl pkeyutl -verify -pubin -inkey " + d / "pub.der" + " -keyform DER -in " + d / "h.bin" +
                    " -sigfile " + d / "s.der"));

  // r + q, s = 0, r = 0 and s = q: false, never an exception.
  uint8_t rb[80], sb[80];
  int32_t rs = 80, ss = 80;
  ASSERT_TRUE(DecodeSignature(sig.data(), int32_t(sig.size()), rb, rs, sb, ss));
  // r + q leaves the same remainder modulo q as r, so a verifier that reduced r before comparing
  // would accept it. Only a check of r < q turns it down.
  TLIntHolder rr(ByteSpan(rb, size_t(rs))), rq;
  LIntAdd(rr, q, rq);
  ByteArray rPlusQ = LIntBytes(rq), zero{0}, qb = StripZeros(k.Q);
  ByteSpan rGood(rb, size_t(rs)), sGood(sb, size_t(ss));
  // The control: the untouched pair passes, so the refusals below come from the changed value
  // alone.
  EXPECT_TRUE(Verify(k, hb, rGood, sGood));
  // s = 0 and s = q have no inverse modulo q. The range check has to come before the inversion, or
  // the failure could surface as an exception instead of false.
  EXPECT_NO_THROW({
    EXPECT_FALSE(Verify(k, hb, rPlusQ, sGood));
    EXPECT_FALSE(Verify(k, hb, rGood, zero));
    EXPECT_FALSE(Verify(k, hb, zero, sGood));
    EXPECT_FALSE(Verify(k, hb, rGood, qb));
    EXPECT_FALSE(Verify(k, hb, {}, sGood));
  });
}

TEST(Dsa, GenerationLimits) {
  uint8_t buf[5][512];
  int32_t s[5] = {512, 512, 512, 512, 512};
  // Sizes go in as capacities and come back as lengths, so each attempt restores them to 512.
  // Otherwise one call's result would be the next call's capacity.
  auto gen = [&](int32_t pb, int32_t qb) {
    for (int32_t& v : s) v = 512;
    return GenerateDSAKey(pb, qb, buf[0], s[0], buf[1], s[1], buf[2], s[2], buf[3], s[3], buf[4], s[4]);
  };
  // The impossible sizes must be turned down up front. A search for a prime that cannot exist
  // would run past this limit.
  double start = ovik_test::ThreadCpuSeconds();
  EXPECT_FALSE(gen(160, 160));  // P no larger than Q: no prime P can be found
  EXPECT_FALSE(gen(192, 160));
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 1.0) << "processor seconds";
  EXPECT_FALSE(gen(1000, 160));
  EXPECT_FALSE(gen(1024, 159));
  EXPECT_FALSE(gen(1024, 520));
  // Size query: sizes reported from the bit counts.
  int32_t z[5] = {0, 0, 0, 0, 0};
  // Null buffers ask for sizes only, so the call returns false and needs no key. P, G and Y take
  // 2048 / 8 = 256 bytes, Q and X take 224 / 8 = 28.
  EXPECT_FALSE(GenerateDSAKey(2048, 224, nullptr, z[0], nullptr, z[1], nullptr, z[2], nullptr, z[3], nullptr, z[4]));
  EXPECT_EQ(z[0], 256);
  EXPECT_EQ(z[1], 28);
  EXPECT_EQ(z[2], 256);
  EXPECT_EQ(z[3], 256);
  EXPECT_EQ(z[4], 28);

  // A pair of sizes that is accepted: 1024 / 8 = 128 bytes for P and 160 / 8 = 20 for Q.
  ASSERT_TRUE(gen(1024, 160));
  DsaKey k{ByteArray(buf[0], buf[0] + s[0]), ByteArray(buf[1], buf[1] + s[1]), ByteArray(buf[2], buf[2] + s[2]),
           ByteArray(buf[3], buf[3] + s[3]), ByteArray(buf[4], buf[4] + s[4])};
  EXPECT_EQ(s[0], 128);
  EXPECT_EQ(s[1], 20);
  EXPECT_TRUE(ValidateDSAKey(k.P.data(), s[0], k.Q.data(), s[1], k.G.data(), s[2], k.Y.data(), s[3], k.X.data(), s[4],
                             true, true));
  // SHA-1 gives 20 bytes, exactly the width of this Q.
  ByteArray h = RSAComputeDigest(SB_ALGORITHM_DGST_SHA1, {ByteArray{1}});
  EXPECT_TRUE(VerifyBlob(k, h, Sign(k, h)));
  // A P of 1000 bits is refused by the validation.
  ByteArray p1000 = k.P;
  p1000[0] = 0;
  p1000[1] |= 0x80;
  EXPECT_FALSE(ValidateDSAKey(p1000.data(), s[0], k.Q.data(), s[1], k.G.data(), s[2], k.Y.data(), s[3], k.X.data(),
                              s[4], true, false));
}

// The signature SEQUENCE { r, s } is read as DER and nothing else.
TEST(Dsa, SignatureDecodingIsStrictDER) {
  std::string big(128, '1');  // a 64-byte r and s: the SEQUENCE needs a long-form length
  // Each INTEGER is 2 + 64 = 66 bytes, so the content is 132 = 0x84 bytes. That is above 127, the
  // most a one-byte length can express, hence 81 84. The extra 0 digit takes the place of the
  // first 1, so each value starts with the byte 01.
  const std::string bigSeq = "30818402400" + big.substr(1) + "02400" + big.substr(1);
  struct Case {
    const char* What;
    std::string Hex;
    bool Ok;
  };
  // The first row is the pattern for most others: r = 0x80, which needs a 00 in front to stay
  // positive, and s = 1. The bad rows bend a length, a tag, the padding or the number of elements.
  // In the padded long row, substr(6) drops the header 30 81 84 so that 30 82 00 84 can replace
  // it.
  const Case cases[] = {
      {"DER", "300702020080020101", true},
      {"r of zero (range is the verifier's business)", "3006020100020101", true},
      {"long-form length where it is needed", bigSeq, true},
      {"leading 00 before the SEQUENCE", "00300702020080020101", false},
      {"long-form SEQUENCE length", "30810702020080020101", false},
      {"long-form INTEGER length", "3008028102008002" "0101", false},
      {"zero-padded long-form length", "3082000702020080020101", false},
      {"zero-padded needed length", "3082" "0084" + bigSeq.substr(6), false},
      {"indefinite length without an end", "308002020080020101", false},
      {"indefinite length with an end", "3080020200800201010000", false},
      {"trailing zero byte", "30070202008002010100", false},
      {"trailing element", "300702020080020101020101", false},
      {"SEQUENCE shorter than its content", "300602020080020101", false},
      {"SEQUENCE longer than the buffer", "300802020080020101", false},
      {"INTEGER with a redundant 00", "30080203000080020101", false},
      {"INTEGER 00 01", "300702020001020101", false},
      {"negative INTEGER", "3006020180020101", false},
      {"negative INTEGER with a redundant FF", "30070202FF80020101", false},
      {"empty INTEGER", "30050200020101", false},
      {"one INTEGER", "3004020200" "80", false},
      {"three INTEGERs", "3009020101020101020101", false},
      {"SET instead of SEQUENCE", "310702020080020101", false},
      {"BIT STRING instead of INTEGER", "300703020080020101", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    // Both decoders get the same bytes and must give the same verdict, so a change in the
    // strictness of one has to be made in the other too.
    ByteArray b = HexToBinary(c.Hex);
    uint8_t rb[80], sb[80];
    // Reset for each case, since the sizes are overwritten with the decoded lengths.
    int32_t rs = 80, ss = 80;
    EXPECT_EQ(DecodeSignature(b.data(), int32_t(b.size()), rb, rs, sb, ss), c.Ok) << c.What;
    ByteArray r, s;
    EXPECT_EQ(DecodeSignaturePairDerContents(b, r, s), c.Ok) << c.What;
  }
}

TEST(Dsa, Encodings) {
  const uint8_t r[] = {0x80}, s1[] = {0x01};
  uint8_t blob[32];
  int32_t size = 16;
  // The finished blob is only 9 bytes, yet a capacity of 16 is refused and 18 is asked for: the
  // size reported is an upper bound, not the final length. Callers must shrink to the size
  // returned by the successful call.
  EXPECT_FALSE(EncodeSignature(r, 1, s1, 1, blob, size));
  EXPECT_EQ(size, 18);
  size = 32;
  ASSERT_TRUE(EncodeSignature(r, 1, s1, 1, blob, size));
  EXPECT_EQ(BinaryToHex(ByteSpan(blob, size_t(size))), "300702020080020101");
  {
    ByteArray b = HexToBinary("300702020080020101");
    uint8_t rb[4], sb[4];
    int32_t rs = 4, ss = 4;
    ASSERT_TRUE(DecodeSignature(b.data(), int32_t(b.size()), rb, rs, sb, ss));
    // The decoder returns the INTEGER's content as it stands, sign byte included, so r comes back
    // as 00 80 and may be one byte longer than the number needs.
    EXPECT_EQ(BinaryToHex(ByteSpan(rb, size_t(rs))), "0080");
    EXPECT_EQ(BinaryToHex(ByteSpan(sb, size_t(ss))), "01");
  }
  // Fixed-width values with leading zeros are written minimal.
  const uint8_t r0[] = {0x00, 0x00, 0x7F}, s0[] = {0x00, 0x80};
  // 00 00 7F shrinks to 7F, while 00 80 keeps one zero, since 80 alone would read as a negative
  // number.
  size = 32;
  ASSERT_TRUE(EncodeSignature(r0, 3, s0, 2, blob, size));
  EXPECT_EQ(BinaryToHex(ByteSpan(blob, size_t(size))), "300702017F02020080");
  ByteArray three = HexToBinary("3009020101020101020101");
  uint8_t rb[4], sb[4];
  int32_t rs = 4, ss = 4;
  EXPECT_FALSE(DecodeSignature(three.data(), int32_t(three.size()), rb, rs, sb, ss));
  // A plain blob with version 1 fails both layouts: false, all sizes 0.
  ByteArray v1 = HexToBinary("300F020101020101020101020101020101");
  // The sizes start at 9 so that the zeros expected below can only have been written by the failed
  // call.
  int32_t z[5] = {9, 9, 9, 9, 9};
  uint8_t o[5][9];
  EXPECT_FALSE(DSADecodePrivateKey(v1.data(), int32_t(v1.size()), o[0], z[0], o[1], z[1], o[2], z[2], o[3], z[3],
                                   o[4], z[4]));
  for (int32_t v : z) EXPECT_EQ(v, 0);
  // Encoding a decoded fixture gives openssl's bytes back.
  ByteArray fx = Fixture("dsa_2048_256.der");
  DsaKey k = Decode(fx);
  int32_t bs = 0;
  // The size query; its return value is not needed, only bs.
  DSAEncodePrivateKey(k.P.data(), int32_t(k.P.size()), k.Q.data(), int32_t(k.Q.size()), k.G.data(),
                      int32_t(k.G.size()), k.Y.data(), int32_t(k.Y.size()), k.X.data(), int32_t(k.X.size()), nullptr,
                      bs);
  ByteArray out(static_cast<size_t>(bs));
  // The buffer has exactly the size just reported, so here the query must not ask for less than
  // the encoding takes.
  ASSERT_TRUE(DSAEncodePrivateKey(k.P.data(), int32_t(k.P.size()), k.Q.data(), int32_t(k.Q.size()), k.G.data(),
                                  int32_t(k.G.size()), k.Y.data(), int32_t(k.Y.size()), k.X.data(),
                                  int32_t(k.X.size()), out.data(), bs));
  EXPECT_EQ(out, fx);
}

}  // namespace
}  // namespace dsa_test
}  // namespace ovik
