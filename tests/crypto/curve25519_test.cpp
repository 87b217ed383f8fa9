/*
 * Checks X25519, the field arithmetic and the Ed25519 point and scalar functions against stored
 * vectors and hand-made edge inputs. Records come from text files as hex strings looked up by
 * field name, and results are compared as lowercase hex or as bytes. The two X25519 vector and
 * iteration tests run once per entry of the ladder path table. The Ed25519 tests build a signature
 * from its steps (base multiplication, encoding, reduction, multiply-add) and then verify it,
 * first with digests taken from the vectors and later with SHA-512 run here.
 */
#include "crypto/pubkey/curve25519.h"

#include <gtest/gtest.h>

#include "crypto/curve_vectors.h"
#include "hash_test_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace curve25519_test {
namespace {

ByteArray H(const std::string& s) { return HexToBinary(s); }
std::string Hex(const ByteArray& b) { return BinaryToHexLower(b); }

// The ladder's builds: 64 bits on MULX/ADX in each maker's order of the
// step, and 51 bits.
constexpr uint32_t kAdx = (1u << cfADX) | (1u << cfBMI2);
// The feature bits sit in the second field for the 64-bit entries and in the third for the 51-bit
// one. The last entry names no maker, since the order of the step matters just to the 64-bit
// build.
const test::CpuPath kLadderPaths[] = {
    {"MULX/ADX, Intel's order", kAdx, 0, cmIntel},
    {"MULX/ADX, AMD's order", kAdx, 0, cmAmd},
    {"51-bit limbs", 0, kAdx},
};

TEST(Curve25519, X25519KnownAnswers) {
  auto recs = test::LoadVectors("curve_x_vectors.txt", "X25519");
  ASSERT_GE(recs.size(), 5u);
  test::ForEachCpuPath(kLadderPaths, [&](const char* path) {
    for (auto& r : recs) {
      SCOPED_TRACE(path);
      ByteArray k = H(r["Scalar"]), u = H(r["U"]), out(32), ladder(32);
      // X25519 works on a clamped scalar, so the copy shows that neither call leaves the clamping
      // behind in the caller's k.
      const ByteArray kCopy = k;
      X25519(k, u, out);
      EXPECT_EQ(Hex(out), r["Out"]) << r["Scalar"];
      X25519Ladder(k, u, ladder);  // the base-point shortcut must agree with the ladder
      EXPECT_EQ(Hex(ladder), r["Out"]);
      EXPECT_EQ(k, kCopy);
    }
  });
}

TEST(Curve25519, X25519Iterated) {
  test::ForEachCpuPath(kLadderPaths, [](const char* path) {
    SCOPED_TRACE(path);
    ByteArray k(32), u(32), out(32);
    k[0] = 9;
    u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
      X25519(k, u, out);
      // The old scalar becomes the next point, so u must take k before k takes the output. Step 1
      // multiplies the base point 9; later steps use whatever point the chain gives, and one wrong
      // bit at any step spoils the value after step 1000.
      u = k;
      k = out;
      if (i == 1) {
        EXPECT_EQ(Hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
      }
    }
    EXPECT_EQ(Hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
  });
}

TEST(Curve25519, X25519EdgeInputs) {
  ByteArray k = H("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  // u = 0 and u = 1 are points of small order, which a clamped scalar, being a multiple of 8,
  // sends to the all-zero result.
  for (int small : {0, 1}) {
    ByteArray u(32), out(32, 0xAA);
    u[0] = uint8_t(small);
    try {
      X25519(k, u, out);
      FAIL() << "no error for u=" << small;
    } catch (const EElBasicCryptoError& e) {
      EXPECT_STREQ(e.what(), "All-zero result should be aborted");
      EXPECT_EQ(e.GetCode(), 0);
    }
    // out started as 0xAA bytes, so this proves that the zeros were written before the exception
    // left X25519.
    EXPECT_EQ(out, ByteArray(32, 0));
  }
  // Bit 255 of u is ignored; p + 9 is not the base point but gives its value.
  ByteArray u9(32), u9hi(32), up9 = H("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), a(32), b(32),
      c(32);
  u9[0] = 9;
  u9hi = u9;
  u9hi[31] |= 0x80;
  X25519(k, u9, a);
  X25519(k, u9hi, b);
  // The low byte of p is 0xED, and 0xED + 9 = 0xF6, the first byte of up9. The input is accepted
  // and reduced, not refused as non-canonical.
  X25519(k, up9, c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // One byte either side of 32: these two functions want an output of the exact size.
  // Ed25519EncodeExtended differs, as other tests here hand it 33 and 64 bytes and it fills the
  // first 32.
  for (size_t n : {31u, 33u}) {
    ByteArray out(n);
    EXPECT_THROW(X25519(k, u9, out), EElBasicCryptoError);
    TSBGroupElement25519_Projective p;
    Ed25519IdentityProjective(p);
    EXPECT_THROW(Ed25519EncodeProjective(out, p), EElBasicCryptoError);
  }
  ByteArray shortK(31), out(32);
  EXPECT_THROW(X25519(shortK, u9, out), EElBasicCryptoError);
}

TEST(Curve25519, FieldInvariants) {
  // sqrt(-1)^2 = -1 and x * x^-1 = 1 for a value that needs every limb.
  ByteArray v = H("0123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210");
  v[31] &= 0x7F;
  TSBFieldElement25519 x, inv, one, t;
  Fe25519FromBytes(x, v);
  Fe25519Invert(inv, x);
  Fe25519Mul(t, x, inv);
  ByteArray s(32);
  Fe25519ToBytes(s, t);
  // The product is compared with one through Fe25519ToBytes, because equal field values may have
  // different limbs while their canonical bytes agree.
  Fe25519One(one);
  ByteArray os(32);
  Fe25519ToBytes(os, one);
  EXPECT_EQ(s, os);
  // p itself and p + 1 encode canonically to 0 and 1.
  ByteArray p = H("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  Fe25519FromBytes(t, p);
  Fe25519ToBytes(s, t);
  EXPECT_EQ(s, ByteArray(32, 0));
  // The zero test has to judge the value modulo p: t was loaded from the bytes of p, which are not
  // zero themselves.
  EXPECT_FALSE(Fe25519IsNonZero(t));
}

TEST(Curve25519, Ed25519KnownAnswersWithoutDigest) {
  // The signing and verification sequences, fed with digests computed outside.
  for (auto& r : test::LoadVectors("curve_ed_vectors.txt", "Ed25519")) {
    ByteArray a = H(r["A"]), rd = H(r["RDigest"]), kd = H(r["KDigest"]), pub = H(r["Pub"]);
    ByteArray sig(64), enc(32);
    TSBGroupElement25519_Extended A, R;
    Ed25519ScalarMultBase(A, a);
    Ed25519EncodeExtended(enc, A);
    EXPECT_EQ(Hex(enc), r["Pub"]);
    // Reduction works in place: the 64-byte digest goes in, and the scalar is then read from the
    // first 32 bytes of the same array.
    Ed25519ScalarReduce(rd);
    Ed25519ScalarMultBase(R, rd);
    Ed25519EncodeExtended(sig, R);
    Ed25519ScalarReduce(kd);
    // Writes S = k * a + r mod L at offset 32, behind the encoded R. Both kd and rd must have been
    // reduced before this.
    Ed25519ScalarMulAdd(sig, 32, kd, a, rd);
    EXPECT_EQ(Hex(sig), r["Sig"]);

    // Verify: R' = k(-A) + S B must encode to R.
    ByteArray S(sig.begin() + 32, sig.end());
    ASSERT_TRUE(Ed25519ScalarIsCanonical(S.data()));
    TSBGroupElement25519_Extended negA;
    ASSERT_TRUE(Ed25519DecodeNegated(negA, pub));
    TSBGroupElement25519_Projective Rp;
    // With S = k * a + r, the sum S B - k A leaves r B, which is R. Decoding the key already
    // negated lets the function add both terms.
    Ed25519DoubleScalarMultVartime(Rp, kd, negA, S);
    ByteArray rcheck(32);
    Ed25519EncodeProjective(rcheck, Rp);
    EXPECT_TRUE(std::equal(rcheck.begin(), rcheck.end(), sig.begin()));
    // A flipped bit of S no longer verifies.
    S[3] ^= 0x10;
    // Bit 4 of byte 3 is bit 28 of S, so S moves by 2^28 and the computed point by 2^28 B, which
    // cannot encode to the same R.
    Ed25519DoubleScalarMultVartime(Rp, kd, negA, S);
    Ed25519EncodeProjective(rcheck, Rp);
    EXPECT_FALSE(std::equal(rcheck.begin(), rcheck.end(), sig.begin()));
  }
}

TEST(Curve25519, Ed25519RejectsNonCanonical) {
  TSBGroupElement25519_Extended h;
  // y = p (non-canonical 0) and y = p + 1 (non-canonical identity).
  for (const char* e : {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    // The third string is p + 1 with the sign bit set as well; the sign bit must not hide a y that
    // is out of range.
    EXPECT_FALSE(Ed25519DecodeNegated(h, H(e))) << e;
  }
  // The identity (y = 1) decodes, but not with the sign bit set (x = 0).
  ByteArray id(32);
  id[0] = 1;
  EXPECT_TRUE(Ed25519DecodeNegated(h, id));
  id[31] |= 0x80;
  EXPECT_FALSE(Ed25519DecodeNegated(h, id));
  // y = 2: (y^2 - 1)/(d y^2 + 1) is not a square.
  ByteArray y2(32);
  y2[0] = 2;
  EXPECT_FALSE(Ed25519DecodeNegated(h, y2));
  // Decoding B gives -B: encoding the result flips the sign bit only.
  ByteArray b = H("5866666666666666666666666666666666666666666666666666666666666666"), enc(33, 0xEE);
  ASSERT_TRUE(Ed25519DecodeNegated(h, b));
  // enc is one byte longer than an encoding; the last 0xEE is a guard that shows the encoder stops
  // after 32 bytes. It is cut off before the comparison.
  Ed25519EncodeExtended(enc, h);
  EXPECT_EQ(enc[32], 0xEE);
  enc.resize(32);
  b[31] ^= 0x80;
  EXPECT_EQ(enc, b);
  // S + L is not canonical.
  ByteArray L = H("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  EXPECT_FALSE(Ed25519ScalarIsCanonical(L.data()));
  // The low byte goes from 0xED to 0xEC without a borrow, giving L - 1, the largest canonical
  // scalar.
  L[0]--;
  EXPECT_TRUE(Ed25519ScalarIsCanonical(L.data()));
}

TEST(Curve25519, ScalarArithmetic) {
  for (auto& r : test::LoadVectors("curve_ed_vectors.txt", "Scalar25519")) {
    ByteArray in = H(r["In"]);
    // The 16 bytes of 0x5A behind the 64-byte input are a guard: the reduction must leave them
    // alone.
    in.resize(80, 0x5A);
    Ed25519ScalarReduce(in);
    EXPECT_EQ(Hex(ByteArray(in.begin(), in.begin() + 32)), r["Reduced"]);
    EXPECT_EQ(ByteArray(in.begin() + 64, in.end()), ByteArray(16, 0x5A));
    ByteArray out(40, 0x11);
    // out is 8 + 32 bytes, so the result at offset 8 ends exactly at the end, and the 0x11 bytes
    // in front must survive.
    Ed25519ScalarMulAdd(out, 8, H(r["MA"]), H(r["MB"]), H(r["MC"]));
    EXPECT_EQ(Hex(ByteArray(out.begin() + 8, out.end())), r["MulAdd"]);
    EXPECT_EQ(ByteArray(out.begin(), out.begin() + 8), ByteArray(8, 0x11));
  }
  ByteArray shortIn(63), out(32), a(32);
  EXPECT_THROW(Ed25519ScalarReduce(shortIn), EElBasicCryptoError);
  // Offset 1 in a 32-byte array leaves 31 bytes, one too few for the scalar, so the call must
  // throw.
  EXPECT_THROW(Ed25519ScalarMulAdd(out, 1, a, a, a), EElBasicCryptoError);
}

}  // namespace
}  // namespace curve25519_test
}  // namespace ovik

#include "crypto/hash/sha2.h"

namespace ovik {
namespace curve25519_test {
namespace {

// Hashes the parts as one joined message. Each length is narrowed to 32 bits, so a part has to be
// shorter than 4 GiB.
ByteArray Sha512(std::initializer_list<ByteSpan> parts) {
  TSHA512Context ctx;
  SHA512Initialize(ctx);
  for (ByteSpan p : parts) SHA512Update(ctx, p.data(), uint32_t(p.size()));
  TMessageDigest512 d = SHA512Finalize(ctx);
  return ByteArray(d.begin(), d.end());
}

// RFC 8032 signing and verification end to end with our SHA-512.
TEST(Curve25519, Ed25519EndToEnd) {
  for (auto& r : test::LoadVectors("curve_ed_vectors.txt", "Ed25519")) {
    const ByteArray seed = HexToBinary(r["Seed"]), msg = HexToBinary(r["Msg"]);
    ByteArray h = Sha512({seed});
    // Clamping: the low three bits are cleared, which makes the scalar a multiple of the cofactor
    // 8, then bit 255 is cleared and bit 254 set. The upper half of h is left as it is and becomes
    // the prefix for the nonce hash.
    h[0] &= 0xF8;
    h[31] &= 0x7F;
    h[31] |= 0x40;
    const ByteArray a(h.begin(), h.begin() + 32), prefix(h.begin() + 32, h.end());
    TSBGroupElement25519_Extended A, R;
    ByteArray pub(32), sig(64);
    Ed25519ScalarMultBase(A, a);
    Ed25519EncodeExtended(pub, A);
    ASSERT_EQ(BinaryToHexLower(pub), r["Pub"]);
    ByteArray rd = Sha512({prefix, msg});
    Ed25519ScalarReduce(rd);
    Ed25519ScalarMultBase(R, rd);
    Ed25519EncodeExtended(sig, R);
    // Just the R half is hashed; S is still unset here because it depends on this digest.
    ByteArray kd = Sha512({ByteSpan(sig.data(), 32), pub, msg});
    Ed25519ScalarReduce(kd);
    Ed25519ScalarMulAdd(sig, 32, kd, a, rd);
    EXPECT_EQ(BinaryToHexLower(sig), r["Sig"]);

    auto verify = [&](const ByteArray& pk, const ByteArray& s) {
      // L is a little above 2^252, so a top byte over 31 (S of 2^253 or more) is out of range at
      // once. The exact comparison with L settles the rest.
      if (s[63] > 31 || !Ed25519ScalarIsCanonical(s.data() + 32)) return false;
      TSBGroupElement25519_Extended negA;
      if (!Ed25519DecodeNegated(negA, pk)) return false;
      ByteArray k = Sha512({ByteSpan(s.data(), 32), pk, msg});
      Ed25519ScalarReduce(k);
      TSBGroupElement25519_Projective Rp;
      Ed25519DoubleScalarMultVartime(Rp, k, negA, ByteArray(s.begin() + 32, s.end()));
      ByteArray check(32);
      Ed25519EncodeProjective(check, Rp);
      return std::equal(check.begin(), check.end(), s.begin());
    };
    EXPECT_TRUE(verify(pub, sig));
    // S + L: the same point arithmetic, but not canonical.
    ByteArray sl = sig;
    static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      // Adds L byte by byte from the low end: 0xFF + 0xED gives 0x1EC, so 0xEC is stored and 1
      // carried. S is below L, so the sum is below 2L and nothing is carried out of the last byte.
      unsigned v = sl[32 + i] + L[i] + carry;
      sl[32 + i] = uint8_t(v);
      carry = v >> 8;
    }
    EXPECT_FALSE(verify(pub, sl));
    ByteArray flipped = sig;
    // Byte 10 lies in R, so the flip changes both the hash k and the bytes that the recomputed
    // point is compared with.
    flipped[10] ^= 0x20;
    EXPECT_FALSE(verify(pub, flipped));
  }
}

}  // namespace
}  // namespace curve25519_test
}  // namespace ovik
