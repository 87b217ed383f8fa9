/*
 * Checks X448, its field, and the Ed448 point and scalar functions against stored vectors and edge
 * inputs. Multiplications of the base point draw on one shared table object, fetched through
 * Instance(), whose tables are built on first use. Signatures are assembled by hand from scalar
 * words and 57-byte point encodings, then verified on the twisted curve, first with digests from
 * the vectors and later with SHAKE256 run here. The last test compares the running time of base
 * multiplication for a light and a heavy scalar.
 */
#include <gtest/gtest.h>

#include <thread>

#include "crypto/curve_vectors.h"
#include "crypto/pubkey/ed448.h"

namespace ovik {
namespace curve448_test {
namespace {

ByteArray H(const std::string& s) { return HexToBinary(s); }
std::string Hex(const ByteArray& b) { return BinaryToHexLower(b); }

TEST(Curve448, X448KnownAnswers) {
  auto recs = test::LoadVectors("curve_x_vectors.txt", "X448");
  ASSERT_GE(recs.size(), 5u);
  for (auto& r : recs) {
    ByteArray k = H(r["Scalar"]), u = H(r["U"]), out(56), ladder(56);
    const ByteArray kCopy = k;
    X448(k, u, out);
    EXPECT_EQ(Hex(out), r["Out"]);
    // X448 can answer u = 5 from the base-point tables, so the plain ladder is run on the same
    // input and must give the same bytes.
    X448Ladder(k, u, ladder);
    EXPECT_EQ(Hex(ladder), r["Out"]);
    EXPECT_EQ(k, kCopy);
  }
}

TEST(Curve448, X448Iterated) {
  ByteArray k(56), u(56), out(56);
  k[0] = 5;
  u[0] = 5;
  for (int i = 1; i <= 1000; ++i) {
    X448(k, u, out);
    // The scalar just used becomes the next point, so this copy must come before k is overwritten.
    // Step 1 uses the base point 5; the later steps run on the points the chain produces.
    u = k;
    k = out;
    if (i == 1) {
      EXPECT_EQ(Hex(k),
                "3f482c8a9f19b01e6c46ee9711d9dc14fd4bf67af30765c2ae2b846a4d23a8cd0db897086239492caf350b51f833868b9bc2"
                "b3bca9cf4113");
    }
  }
  EXPECT_EQ(Hex(k),
            "aa3b4749d55b9daf1e5b00288826c467274ce3ebbdd5c17b975e09d4af6c67cf10d087202db88286e2b79fceea3ec353ef54faa2"
            "6e219f38");
}

TEST(Curve448, X448EdgeInputs) {
  ByteArray k(56, 0x42);
  // 0, 1, p - 1 and the non-canonical p + 1 all give the zero result.
  ByteArray pm1(56, 0xFF), pp1(56, 0xFF);
  // p = 2^448 - 2^224 - 1 is 0xFF in every byte except byte 28, which is 0xFE. Lowering byte 0 to
  // 0xFE as well gives p - 1.
  pm1[28] = 0xFE;
  pm1[0] = 0xFE;
  pp1[28] = 0xFE;
  pp1[0] = 0x00;
  pp1[28] = 0xFF;  // p + 1 = 2^448 - 2^224: low 28 bytes 0, high 28 bytes ff except byte 28 = 0xff
  for (int i = 0; i < 28; ++i) pp1[i] = 0;
  pp1[28] = 0xFF;
  ByteArray zero(56), one(56);
  one[0] = 1;
  for (const ByteArray& u : {zero, one, pm1, pp1}) {
    ByteArray out(56, 0xAA);
    try {
      X448(k, u, out);
      FAIL() << Hex(u);
    } catch (const ERozozuRazivuzeError& e) {
      EXPECT_STREQ(e.what(), "All-zero result should be aborted");
    }
    // The 0xAA filling is gone, so the zero result was written to out before the exception was
    // thrown.
    EXPECT_EQ(out, ByteArray(56, 0));
  }
  // 57 bytes is the length of an Ed448 encoding; an X448 output has to be 56.
  ByteArray out57(57), u5(56);
  u5[0] = 5;
  EXPECT_THROW(X448(k, u5, out57), EElBasicCryptoError);
}

TEST(Curve448, FieldEncoding) {
  TSBFieldElement448 f;
  ByteArray p(56, 0xFF);
  p[28] = 0xFE;
  EXPECT_FALSE(Fe448Deserialize(f, p));
  EXPECT_FALSE(Fe448Deserialize(f, ByteArray(56, 0xFF)));
  ByteArray s(56);
  // A refused input still leaves its value in f. Here 2^448 - 1 less p is 2^224, and bit 224 is
  // bit 0 of byte 28, hence the single 1 expected there.
  Fe448Serialize(s, f);  // 2^448 - 1 = p + 2^224
  ByteArray expect(56);
  expect[28] = 1;
  EXPECT_EQ(s, expect);
  // Lowering byte 0 turns p into p - 1, the largest value that is accepted.
  p[0] = 0xFE;
  EXPECT_TRUE(Fe448Deserialize(f, p));
  ByteArray hi(56, 0);
  hi[55] = 0xFF;
  EXPECT_TRUE(Fe448Deserialize(f, hi));  // limb 4 below its maximum
  // a * a^-1 = 1, a^-1 of 0 is 0.
  ByteArray v(56);
  // A fixed pattern that fills every limb. The top byte is 55 * 37 + 11 = 2046, or 0xFE modulo
  // 256, so the value is below p and the result of Fe448Deserialize needs no check.
  for (int i = 0; i < 56; ++i) v[i] = uint8_t(i * 37 + 11);
  TSBFieldElement448 a, inv, t;
  Fe448Deserialize(a, v);
  Fe448Invert(inv, a);
  Fe448Mul(t, a, inv);
  Fe448Serialize(s, t);
  ByteArray one(56);
  one[0] = 1;
  EXPECT_EQ(s, one);
  Fe448Zero(a);
  Fe448Invert(inv, a);
  // Fe448IsZero returns a word that is nonzero when the element is zero, so the comparison is with
  // 0u and not with true.
  EXPECT_NE(Fe448IsZero(inv), 0u);
}

TEST(Curve448, PointEncoding) {
  TElFixedBaseTable448& tb = TElFixedBaseTable448::Instance();
  ByteArray enc(57), enc2(57);
  Ed448EncodePoint(enc, tb.BaseExtensible());
  TSBGroupElement448_Extensible p;
  ASSERT_TRUE(Ed448DecodePoint(p, enc));
  // The round trip is judged on the encodings, since the same point can be held in different
  // projective coordinates.
  Ed448EncodePoint(enc2, p);
  EXPECT_EQ(enc, enc2);
  // Any of bits 0..6 of the last byte makes the encoding non-canonical, with
  // the sign bit clear or set.
  for (uint8_t low : {0x01, 0x02, 0x15, 0x40, 0x7F}) {
    for (uint8_t sign : {0x00, 0x80}) {
      ByteArray junk = enc;
      junk[56] = uint8_t(low | sign);
      EXPECT_FALSE(Ed448DecodePoint(p, junk)) << int(junk[56]);
    }
  }
  ByteArray bad(57, 0xFF);
  bad[28] = 0xFE;
  bad[56] = 0;
  EXPECT_FALSE(Ed448DecodePoint(p, bad));  // y = p
  ByteArray id(57);
  id[0] = 1;
  EXPECT_TRUE(Ed448DecodePoint(p, id));
  id[56] = 0x80;
  // Zero has no negative, so a set sign bit on the identity would be a second encoding of the same
  // point.
  EXPECT_FALSE(Ed448DecodePoint(p, id));  // x = 0 with the sign bit
  ByteArray y3(57);
  y3[0] = 3;
  TSBGroupElement448_Extensible q;
  bool ok3 = Ed448DecodePoint(q, y3);
  y3[0] = 2;
  bool ok2 = Ed448DecodePoint(q, y3);
  EXPECT_FALSE(ok2 && ok3);  // not every y lies on the curve
  TSBGroupElement448_Extensible idp, tw;
  Ed448IdentityExtensible(idp);
  Ed448MapToTwisted(tw, idp);
  ByteArray sy(56), sx(56);
  Fe448Serialize(sy, tw.y);
  Fe448Serialize(sx, tw.x);
  EXPECT_EQ(sy, [] { ByteArray o(56); o[0] = 1; return o; }());
  EXPECT_EQ(sx, ByteArray(56));
}

// The signing and verification sequences with digests computed outside.
TEST(Curve448, Ed448KnownAnswersWithoutDigest) {
  TElFixedBaseTable448& tb = TElFixedBaseTable448::Instance();
  for (auto& r : test::LoadVectors("curve_ed_vectors.txt", "Ed448")) {
    TSBEd448Words a, rr, k, S;
    Ed448ScalarDeserialize(a, H(r["A"]));
    TSBGroupElement448_Extensible A, R;
    Ed448ScalarMultBase(A, a, tb);
    ByteArray pub(57);
    Ed448EncodePoint(pub, A);
    EXPECT_EQ(Hex(pub), r["Pub"]);
    Ed448ScalarDeserializeReduce(rr, H(r["RDigest"]));
    Ed448ScalarMultBase(R, rr, tb);
    ByteArray sig(114);
    ByteArray renc(57);
    Ed448EncodePoint(renc, R);
    std::copy(renc.begin(), renc.end(), sig.begin());
    Ed448ScalarDeserializeReduce(k, H(r["KDigest"]));
    // Ed448ScalarMulOrMac with true adds the product to what its first argument already holds, so
    // acc must start as r to end as k * a + r.
    TSBEd448Words acc = rr;
    Ed448ScalarMulOrMac(acc, k, a, true);
    // 56 bytes go to offset 57. The last byte of the signature, index 113, keeps the zero it was
    // created with.
    Ed448ScalarSerialize(sig.data() + 57, acc, 56);
    EXPECT_EQ(Hex(sig), r["Sig"]);

    // Verification.
    ByteArray sbytes(sig.begin() + 57, sig.begin() + 113);
    ASSERT_NE(Ed448ScalarDeserialize(S, sbytes), 0u);
    TSBGroupElement448_Extensible Ad, Rd, P, Q, Rt;
    ASSERT_TRUE(Ed448DecodePoint(Ad, H(r["Pub"])));
    ASSERT_TRUE(Ed448DecodePoint(Rd, renc));
    // P carries the S side of the equation. Q is built in steps: the key is mapped to the twisted
    // curve, multiplied by k, and then R is added, which needs R in projective Niels form.
    Ed448TwistedScalarMultBaseComb(P, S, 448, tb);
    Ed448MapToTwisted(Q, Ad);
    Ed448TwistedScalarMult(Q, k);
    Ed448MapToTwisted(Rt, Rd);
    TSBGroupElement448_TwistedProjectiveNiels pn;
    Ed448TwistedToProjectiveNiels(pn, Rt);
    Ed448TwistedAddProjectiveNiels(Q, pn);
    // Both sides must go through the same doubling before they are compared.
    Ed448TwistedDouble(P);
    Ed448TwistedDouble(Q);
    EXPECT_TRUE(Ed448TwistedEqual(Q, P));
    // A different S fails.
    S[2] ^= 4;
    Ed448TwistedScalarMultBaseComb(P, S, 448, tb);
    Ed448TwistedDouble(P);
    EXPECT_FALSE(Ed448TwistedEqual(Q, P));
  }
}

TEST(Curve448, ScalarArithmetic) {
  for (auto& r : test::LoadVectors("curve_ed_vectors.txt", "Scalar448")) {
    TSBEd448Words w, a, b, c;
    Ed448ScalarDeserializeReduce(w, H(r["In"]));
    ByteArray out(56);
    Ed448ScalarSerialize(out.data(), w, 56);
    EXPECT_EQ(Hex(out), r["Reduced"]);
    Ed448ScalarDeserialize(a, H(r["MA"]));
    Ed448ScalarDeserialize(b, H(r["MB"]));
    Ed448ScalarDeserialize(c, H(r["MC"]));
    // c enters as MC and leaves as MA * MB + MC, so it is input and output at once.
    Ed448ScalarMulOrMac(c, a, b, true);
    Ed448ScalarSerialize(out.data(), c, 56);
    EXPECT_EQ(Hex(out), r["MulAdd"]);
  }
  // q - 1 is below q; q and 2^448 - 1 are not.
  ByteArray q = H("f34458ab92c27823558fc58d72c26c219036d6ae49db4ec4e923ca7cffffffffffffffffffffffffffffffffffffffffffffffffffffff3f");
  TSBEd448Words w;
  EXPECT_EQ(Ed448ScalarDeserialize(w, q), 0u);
  EXPECT_EQ(Ed448ScalarDeserialize(w, ByteArray(56, 0xFF)), 0u);
  EXPECT_EQ(w[13], 0xFFFFFFFFu);  // kept unreduced
  // The low byte goes from 0xF3 to 0xF2 without a borrow. For q - 1 the result is a word of all
  // one bits, where a value out of range gives 0.
  q[0]--;
  EXPECT_EQ(Ed448ScalarDeserialize(w, q), 0xFFFFFFFFu);
  Ed448ScalarDeserializeReduce(w, ByteArray(56));
  EXPECT_EQ(w, TSBEd448Words(14, 0));
}

TEST(Curve448, BaseMultiplicationEdges) {
  TElFixedBaseTable448& tb = TElFixedBaseTable448::Instance();
  TSBGroupElement448_Extensible p;
  // A scalar is 14 words of 32 bits, 448 bits in all; 13 words must be refused, not padded.
  EXPECT_THROW(Ed448ScalarMultBase(p, TSBEd448Words(13), tb), EElBasicCryptoError);
  Ed448ScalarMultBase(p, TSBEd448Words(14, 0), tb);
  ByteArray e(57), id(57);
  id[0] = 1;
  Ed448EncodePoint(e, p);
  // Zero times the base is the identity, whose encoding is y = 1 with the sign bit clear.
  EXPECT_EQ(e, id);
  TSBEd448Words one(14, 0);
  one[0] = 1;
  Ed448ScalarMultBase(p, one, tb);
  ByteArray b(57);
  Ed448EncodePoint(e, p);
  Ed448EncodePoint(b, tb.BaseExtensible());
  EXPECT_EQ(e, b);
}

TEST(Curve448, ConcurrentFirstUse) {
  // Two threads racing on the lazily built tables both get correct results.
  ByteArray k(56, 0x77), u(56), o1(56), o2(56), ref(56);
  u[0] = 5;
  // k and u are shared but just read, and each thread has its own output. The reference comes from
  // the ladder after both joins.
  std::thread t1([&] { X448(k, u, o1); });
  std::thread t2([&] { X448(k, u, o2); });
  t1.join();
  t2.join();
  X448Ladder(k, u, ref);
  EXPECT_EQ(o1, ref);
  EXPECT_EQ(o2, ref);
}

}  // namespace
}  // namespace curve448_test
}  // namespace ovik

#include "crypto/hash/sha3.h"

namespace ovik {
namespace curve448_test {
namespace {

ByteArray Shake256(std::initializer_list<ByteSpan> parts) {
  TSHA3Context ctx;
  SHA3Initialize(ctx, 32);
  for (ByteSpan p : parts) SHA3Update(ctx, p.data(), uint32_t(p.size()));
  // 114 bytes serve both uses: the seed hash splits into 57 bytes for the scalar and 57 for the
  // prefix, and the other digests are reduced to scalars.
  return SHAKEFinalize(ctx, 114);
}

// RFC 8032 Ed448 (with and without context) end to end with our SHAKE256.
TEST(Curve448, Ed448EndToEnd) {
  TElFixedBaseTable448& tb = TElFixedBaseTable448::Instance();
  for (auto& r : test::LoadVectors("curve_ed_vectors.txt", "Ed448")) {
    const ByteArray seed = H(r["Seed"]), msg = H(r["Msg"]), ctxBytes = H(r["Ctx"]);
    // The domain prefix of RFC 8032: the text, a zero flag for the variant without prehashing, the
    // context length and the context. The length is a single byte, so a context can have at most
    // 255 bytes.
    ByteArray dom = BytesOf("SigEd448");
    dom.push_back(0);
    dom.push_back(uint8_t(ctxBytes.size()));
    dom.insert(dom.end(), ctxBytes.begin(), ctxBytes.end());
    ByteArray h = Shake256({seed});
    // Clamping clears the low two bits, making the scalar a multiple of the cofactor 4, and sets
    // bit 447.
    h[0] &= 0xFC;
    h[55] |= 0x80;
    TSBEd448Words a, rr, k, S;
    // With bit 447 set the scalar is above q, which is below 2^446, so the range result would be 0
    // and is not looked at. The words are kept unreduced, and the multiplications below accept
    // them.
    Ed448ScalarDeserialize(a, h);
    TSBGroupElement448_Extensible A, R;
    ByteArray pub(57), sig(114);
    Ed448ScalarMultBase(A, a, tb);
    Ed448EncodePoint(pub, A);
    ASSERT_EQ(Hex(pub), r["Pub"]);
    Ed448ScalarDeserializeReduce(rr, Shake256({dom, ByteSpan(h.data() + 57, 57), msg}));
    Ed448ScalarMultBase(R, rr, tb);
    ByteArray renc(57);
    Ed448EncodePoint(renc, R);
    std::copy(renc.begin(), renc.end(), sig.begin());
    Ed448ScalarDeserializeReduce(k, Shake256({dom, renc, pub, msg}));
    // rr turns from r into S = r + k * a in place, so R has to be computed from it before this
    // line.
    Ed448ScalarMulOrMac(rr, k, a, true);
    Ed448ScalarSerialize(sig.data() + 57, rr, 56);
    sig[113] = 0;
    EXPECT_EQ(Hex(sig), r["Sig"]);

    // The lambda captures by reference and overwrites the outer k and S, so neither keeps its
    // signing value after a call.
    auto verify = [&](const ByteArray& s) {
      if (s[113] != 0) return false;
      TSBGroupElement448_Extensible Ad, Rd, P, Q, Rt;
      ByteArray rpart(s.begin(), s.begin() + 57);
      if (!Ed448DecodePoint(Ad, pub) || !Ed448DecodePoint(Rd, rpart)) return false;
      // An S of q or more gives 0 and is refused; otherwise S + q would pass as a second signature
      // for the same message.
      if (!Ed448ScalarDeserialize(S, s.data() + 57)) return false;
      Ed448ScalarDeserializeReduce(k, Shake256({dom, rpart, pub, msg}));
      Ed448TwistedScalarMultBaseComb(P, S, 448, tb);
      Ed448MapToTwisted(Q, Ad);
      Ed448TwistedScalarMult(Q, k);
      Ed448MapToTwisted(Rt, Rd);
      TSBGroupElement448_TwistedProjectiveNiels pn;
      Ed448TwistedToProjectiveNiels(pn, Rt);
      Ed448TwistedAddProjectiveNiels(Q, pn);
      Ed448TwistedDouble(P);
      Ed448TwistedDouble(Q);
      return Ed448TwistedEqual(Q, P);
    };
    EXPECT_TRUE(verify(sig));
    ByteArray bad = sig;
    // Byte 70 is byte 13 of S. R and k stay the same, so the mismatch has to come from the S side.
    bad[70] ^= 1;
    EXPECT_FALSE(verify(bad));
  }
}

}  // namespace
}  // namespace curve448_test
}  // namespace ovik

#include <algorithm>
#include <chrono>

namespace ovik {
namespace curve448_test {
namespace {

// Base-point multiplication time does not follow the scalar's weight (the
// sum is formed for every bit and kept by mask).
TEST(Curve448Timing, BaseMultiplicationTimeIndependentOfWeight) {
#if defined(OVIK_SANITIZED)
  GTEST_SKIP() << "timings of instrumented code say nothing about the real code";
#endif
  // The table object is fetched before the clock starts.
  TElFixedBaseTable448& tb = TElFixedBaseTable448::Instance();
  TSBEd448Words low(14, 0), high(14, 0xFFFFFFFFu);
  // The two extremes of weight: one bit set against all 448.
  low[0] = 1;
  std::vector<double> tl, th;
  TSBGroupElement448_Extensible p;
  for (int i = 0; i < 21; ++i) {
    // Light and heavy runs alternate within each round, so a slow drift in processor speed falls
    // on both lists alike.
    for (int which = 0; which < 2; ++which) {
      auto t0 = std::chrono::steady_clock::now();
      Ed448ScalarMultBase(p, which ? high : low, tb);
      (which ? th : tl).push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(tl.begin(), tl.end());
  std::sort(th.begin(), th.end());
  // Index 10 of 21 sorted samples is the median, which a few interrupted runs cannot move far. The
  // bounds are reciprocal, 1 / 1.25 = 0.8: medians of 100 and 130 microseconds would give 1.3 and
  // fail.
  EXPECT_GT(th[10] / tl[10], 0.8);
  EXPECT_LT(th[10] / tl[10], 1.25);
}

}  // namespace
}  // namespace curve448_test
}  // namespace ovik
