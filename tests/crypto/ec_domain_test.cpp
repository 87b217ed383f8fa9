/*
 * Checks the elliptic-curve layer from the parameter table up to signatures. Most tests load a
 * curve by its id into a domain object and feed its byte strings to the routines for point
 * encoding, key checks, key generation, signing and verification. Results are compared with fixed
 * values, by a round trip, or with the multiplication engine used directly. Sizes passed by
 * reference are capacities on entry and lengths on return, so they are set again before a buffer
 * is reused. Two tests replace the global random source and must put it back before an assertion
 * can leave the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "crypto/pubkey/ec_curve_table.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ec_random.h"
#include "crypto/pubkey/ecdsa.h"
#include "support/cpu_time.h"

namespace ovik {
namespace {

ByteArray H(const std::string& s) { return HexToBinary(s); }

TElECDomainParameters Curve(uint32_t id) {
  TElECDomainParameters p;
  p.SetCurve(id);
  return p;
}

// Loads each row of the curve table and sends its base point through the public key check.
TEST(ECDomain, EveryTableCurveHasItsBasePointOfOrderN) {
  int loaded = 0;
  for (size_t i = 0; i < kECCurveRowCount; ++i) {
    const TElECCurveRow& row = kECCurveRows[i];
    TElECDomainParameters p;
    // A row without a field type is listed but cannot be used: selecting it must throw.
    if (!row.FieldType) {
      EXPECT_THROW(p.SetCurve(row.Id), EElECError) << row.Name;
      continue;
    }
    p.SetCurve(row.Id);
    EXPECT_TRUE(p.IsValid()) << row.Name;
    // Id to OID and back must end at the same row, so an OID shared by two rows would show up
    // here.
    EXPECT_EQ(GetCurveByOID(p.GetCurveOID()), row.Id);
    if (row.Id == 0x6250) continue;  // Montgomery-form values
    // A null D of length 0 asks for the check of the public point alone.
    EXPECT_TRUE(ValidateECKey(p, nullptr, 0, p.GetX().data(), p.GetX().size(), p.GetY().data(), p.GetY().size()))
        << row.Name;
    ++loaded;
  }
  // Guards against rows dropping out unnoticed through the two skips above. Adding a usable curve
  // to the table means raising this number.
  EXPECT_EQ(loaded, 75);
}

TEST(ECDomain, SettersAndTable) {
  TElECDomainParameters p;
  p.SetCurve(0x6214);
  // The reduction polynomial is x^163 + x^7 + x^6 + x^3 + 1, with its middle exponents reported in
  // rising order.
  EXPECT_EQ(p.GetM(), 163);
  EXPECT_EQ(p.GetK1(), 3);
  EXPECT_EQ(p.GetK2(), 6);
  EXPECT_EQ(p.GetK3(), 7);
  EXPECT_EQ(p.GetField(), 0x6106u);
  p.SetCurve(0x6210);
  // For a binary field P is the reduction polynomial as a bit mask. The top byte 02 is bit 113 and
  // the ending 0201 gives bits 9 and 0, so this is x^113 + x^9 + 1.
  EXPECT_EQ(BinaryToHexLower(p.GetP()), "020000000000000000000000000201");
  // A negative exponent is stored as 0, and P stays the same three-term polynomial.
  p.SetK2(-1);
  EXPECT_EQ(p.GetK2(), 0);
  EXPECT_EQ(BinaryToHexLower(p.GetP()), "020000000000000000000000000201");

  // The second Wei25519 OID selects the row; the row answers with the first.
  p.SetCurveOID(H("2b060104019755010501"));
  EXPECT_EQ(p.GetCurve(), 0x624Fu);
  EXPECT_EQ(BinaryToHexLower(GetOIDByCurve(0x624F)), "2b06010401da470f01");

  TElECDomainParameters q;
  // Written as try and catch because the message is checked as well, which EXPECT_THROW cannot do.
  try {
    q.SetCurve(0x622E);
    FAIL();
  } catch (const EElECError& e) {
    EXPECT_STREQ(e.what(), "Unknown curve");
  }
  // The failed SetCurve leaves its mark: id and OID are already those of the refused curve. Code
  // that catches the exception must not take the object for unchanged.
  EXPECT_EQ(q.GetCurve(), 0x622Eu);
  EXPECT_FALSE(q.GetCurveOID().empty());
  EXPECT_THROW(q.SetField(0x610B), EElECError);

  // Unknown OID: no curve, no P, the OID kept.
  q.SetCurveOID(H("2a0304"));
  EXPECT_EQ(q.GetCurve(), SB_EC_CUSTOM);
  EXPECT_TRUE(q.GetP().empty());
  EXPECT_EQ(q.GetFieldType(), SB_EC_FLD_TYPE_UNKNOWN);
  EXPECT_EQ(GetCurveByName("secp256r1"), 0x620Du);
}

TEST(ECDomain, PointOctetStrings) {
  TElECDomainParameters p = Curve(0x620D);
  const ByteArray& X = p.GetX();
  const ByteArray& Y = p.GetY();
  uint8_t buf[80];
  // What each pair of flags must produce. With 32-byte coordinates a full point takes 1 + 32 + 32
  // = 65 bytes and a compressed one 1 + 32 = 33. The last case shows that hybrid has no effect
  // without compress.
  struct Case {
    bool compress, hybrid;
    size_t len;
    uint8_t first;
  } cases[] = {{false, false, 65, 0x04}, {true, false, 33, 0x02}, {true, true, 65, 0x06}, {false, true, 65, 0x04}};
  for (const Case& c : cases) {
    size_t size = sizeof buf;
    ASSERT_TRUE(EncodePoint(X.data(), X.size(), Y.data(), Y.size(), &p, buf, size, c.compress, c.hybrid));
    EXPECT_EQ(size, c.len);
    // The lowest bit of the first byte carries the parity of y in the compressed and hybrid forms
    // (02 or 03, 06 or 07), so it is masked out before the comparison.
    EXPECT_EQ(buf[0] & 0xFE, c.first);
    uint8_t x[40], y[40];
    size_t xs = sizeof x, ys = sizeof y;
    ASSERT_TRUE(DecodePoint(buf, size, p, x, xs, y, ys));
    EXPECT_EQ(ByteArray(x, x + xs), X);
    // Y is compared by value, with leading zeros removed on both sides, so a difference in width
    // does not matter.
    EXPECT_EQ(ECTrimLeadingZeros(ByteArray(y, y + ys)), ECTrimLeadingZeros(Y));
  }
  // Too small a buffer gives false and the needed size, not an exception.
  size_t small = 10;
  EXPECT_FALSE(EncodePoint(X.data(), X.size(), Y.data(), Y.size(), &p, buf, small, false, false));
  EXPECT_EQ(small, 65u);
  ByteArray x33 = X;
  // One extra leading zero does not change the value, so 33 bytes are still accepted. The 34 bytes
  // of 01 below are too wide for the field and throw.
  x33.insert(x33.begin(), 0);
  size_t size = sizeof buf;
  EXPECT_TRUE(EncodePoint(x33.data(), x33.size(), Y.data(), Y.size(), &p, buf, size, false, false));
  ByteArray x34(34, 1);
  EXPECT_THROW(EncodePoint(x34.data(), x34.size(), Y.data(), Y.size(), &p, buf, size, false, false), EElECError);
  EXPECT_THROW(EncodePoint(X.data(), X.size(), Y.data(), Y.size(), nullptr, buf, size, false, false), EElECError);

  uint8_t x[40], y[40];
  size_t xs = sizeof x, ys = sizeof y;
  // A single 00 byte encodes the point at infinity. Decoding succeeds with an empty x, so a caller
  // must look at the size as well as the result.
  const uint8_t inf = 0;
  EXPECT_TRUE(DecodePoint(&inf, 1, p, x, xs, y, ys));
  EXPECT_EQ(xs, 0u);
  // x is one byte short while y has room. The call fails and reports the needed 32 for both.
  xs = 31;
  ys = 40;
  EXPECT_FALSE(DecodePoint(buf, 65, p, x, xs, y, ys));
  EXPECT_EQ(xs, 32u);
  EXPECT_EQ(ys, 32u);
  // A compressed x with no point on the curve, and a wrong length.
  ByteArray c(33, 0);
  c[0] = 0x02;
  c[32] = 1;  // x = 1: 1 - 3 + b is not a square on P-256
  xs = ys = 40;
  EXPECT_FALSE(DecodePoint(c.data(), c.size(), p, x, xs, y, ys));
  c[32] = 5;  // x = 5 is
  xs = ys = 40;
  EXPECT_TRUE(DecodePoint(c.data(), c.size(), p, x, xs, y, ys));
  xs = ys = 40;
  // 02 announces 33 bytes but only 32 are passed. This malformed input sets the size to 0, unlike
  // the short buffer above, which reports the size needed.
  EXPECT_FALSE(DecodePoint(c.data(), 32, p, x, xs, y, ys));
  EXPECT_EQ(xs, 0u);
}

// Compression drops y, so decoding has to solve the curve equation for it and pick one of two
// roots by the parity bit. The way to solve it depends on the field, hence one curve for each
// kind.
TEST(ECDomain, CompressedPointsOnEveryKindOfField) {
  // p = 3 mod 4 (P-256), 5 mod 8 (GOST test set: no, 0x431 = 1 mod 8... use Wei25519), 1 mod 8 (P-224),
  // odd m (sect283k1), even m (c2pnb176w1).
  for (uint32_t id : {0x620Du, 0x624Fu, 0x620Bu, 0x621Cu, 0x622Au, 0x6243u}) {
    TElECDomainParameters p = Curve(id);
    const size_t L = p.GetFieldBytes();
    // Several multiples of G, so both parities of y come up.
    TElECCurveContext ctx(p.GetFieldType() == SB_EC_FLD_TYPE_F2MP, p.GetP(), p.GetA(), p.GetB());
    for (uint8_t k = 1; k <= 6; ++k) {
      ByteArray gx, gy;
      // The scalar is one big-endian byte, which is why the multiplication is told 8 bits.
      const uint8_t kb = k;
      ASSERT_TRUE(ctx.ScalarMult(p.GetX(), p.GetY(), ByteSpan(&kb, 1), 8, gx, gy));
      uint8_t buf[100], x[100], y[100];
      size_t size = sizeof buf, xs = sizeof x, ys = sizeof y;
      ASSERT_TRUE(EncodePoint(gx.data(), gx.size(), gy.data(), gy.size(), &p, buf, size, true, false));
      ASSERT_EQ(size, L + 1);
      ASSERT_TRUE(DecodePoint(buf, size, p, x, xs, y, ys)) << std::hex << id << " k=" << int(k);
      // Taking the wrong root would still give a point on the curve, so the decoded y itself must
      // be compared.
      EXPECT_EQ(ECTrimLeadingZeros(ByteArray(y, y + ys)), ECTrimLeadingZeros(gy)) << std::hex << id;
    }
  }
}

// D must lie in 1 .. N - 1, Q must be a point of the right order, and when both are given Q must
// equal D G.
TEST(ECDomain, ValidateECKey) {
  TElECDomainParameters p = Curve(0x620D);
  const ByteArray& N = p.GetN();
  const ByteArray zero{0}, one{1};
  EXPECT_FALSE(ValidateECKey(p, zero.data(), 1, nullptr, 0, nullptr, 0));  // D = 0
  EXPECT_FALSE(ValidateECKey(p, N.data(), N.size(), nullptr, 0, nullptr, 0));  // D = N
  EXPECT_TRUE(ValidateECKey(p, one.data(), 1, nullptr, 0, nullptr, 0));
  // With D = 1 the matching public point is G itself; with D = 2 the same point must be refused.
  EXPECT_TRUE(ValidateECKey(p, one.data(), 1, p.GetX().data(), 32, p.GetY().data(), 32));
  const ByteArray two{2};
  EXPECT_FALSE(ValidateECKey(p, two.data(), 1, p.GetX().data(), 32, p.GetY().data(), 32));
  // With neither half of the key there is nothing to confirm, and the answer is false.
  EXPECT_FALSE(ValidateECKey(p, nullptr, 0, nullptr, 0, nullptr, 0));
  ByteArray badY = p.GetY();
  badY[31] ^= 1;
  EXPECT_FALSE(ValidateECKey(p, nullptr, 0, p.GetX().data(), 32, badY.data(), 32));  // off the curve
  // x = p is congruent to 0 but is not a reduced field element, so it is out of range.
  ByteArray bigX = p.GetP();
  EXPECT_FALSE(ValidateECKey(p, nullptr, 0, bigX.data(), 32, p.GetY().data(), 32));

  // sect163k1 (cofactor 2): (0, 1) lies on the curve but has order 2.
  TElECDomainParameters k = Curve(0x6214);
  // 163 bits take 21 bytes. On a binary curve the negative of (x, y) is (x, x + y), so a point
  // with x = 0 is its own negative and doubling it gives infinity.
  ByteArray zx(21, 0), oy(21, 0);
  oy[20] = 1;
  EXPECT_FALSE(ValidateECKey(k, nullptr, 0, zx.data(), 21, oy.data(), 21));
  // with D and a matching Q on a binary curve
  ByteArray d{0x35, 0x17};
  TElECCurveContext ctx(true, k.GetP(), k.GetA(), k.GetB());
  ByteArray rx, ry;
  // Computes the matching Q with the engine directly, so the key check is not tested against
  // GenerateECKey.
  ASSERT_TRUE(ctx.BaseMult(k.GetX(), k.GetY(), d, 163, rx, ry));
  EXPECT_TRUE(ValidateECKey(k, d.data(), d.size(), rx.data(), rx.size(), ry.data(), ry.size()));
}

// An explicit curve over a composite modulus is refused quickly: nothing loops.
TEST(ECDomain, CompositeModulusFailsFast) {
  // p = 1 mod 8, composite (the product of two primes), as a certificate could carry.
  const ByteArray p = H("c8c34a57b94d50c2f9ffee5452e68a647937dcdbceab7fd5fde9f31420d49b51");
  // The curve is put together from explicit values, without a table id, so nothing has vouched for
  // the modulus.
  TElECDomainParameters d;
  d.SetFieldType(SB_EC_FLD_TYPE_FP);
  d.SetP(p);
  d.SetA(ByteArray{3});
  d.SetB(ByteArray{7});
  d.SetN(p);
  ByteArray c(p.size() + 1, 0x11);
  // The prefix 02 marks a compressed point, which forces a square root modulo p. For p = 1 mod 8
  // the usual method searches and loops on the assumption that p is prime, so it needs a bound
  // when p is not.
  c[0] = 0x02;
  uint8_t x[40], y[40];
  size_t xs = sizeof x, ys = sizeof y;
  const double start = ovik_test::ThreadCpuSeconds();
  // The result is ignored on purpose: only the time is checked, not whether a root turns up.
  DecodePoint(c.data(), c.size(), d, x, xs, y, ys);
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 5.0) << "processor seconds";
}

TEST(ECDSA, SizesFlagsAndRanges) {
  TElECDomainParameters p = Curve(0x620D);
  uint8_t D[40], QX[40], QY[40];
  // Only ds is too small, yet the failed call also reports the width of x.
  size_t ds = 10, xs = 40, ys = 40;
  EXPECT_FALSE(GenerateECKey(p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                             p.GetField(), D, ds, QX, xs, QY, ys));
  EXPECT_EQ(ds, 32u);
  EXPECT_EQ(xs, 32u);
  ds = xs = ys = 40;
  ASSERT_TRUE(GenerateECKey(p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                            p.GetField(), D, ds, QX, xs, QY, ys));
  EXPECT_TRUE(ValidateECKey(p, D, ds, QX, xs, QY, ys));
  EXPECT_THROW(GenerateECKey(p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), SB_EC_FLD_TYPE_UNKNOWN,
                             p.GetField(), D, ds, QX, xs, QY, ys),
               EElECError);

  // The hash is twice as long as N, so the two flag values tried below lead to different e.
  ByteArray hash(64);
  for (int i = 0; i < 64; ++i) hash[i] = uint8_t(0xA0 + i);
  ByteSpan d(D, ds), qx(QX, xs), qy(QY, ys);
  uint8_t R[40], S[40];
  // One byte short for r. The call gives false and reports both widths, whereas the 33-byte key
  // below throws.
  size_t rs = 31, ss = 40;
  EXPECT_FALSE(SignECDSA(hash, d, p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                         p.GetField(), 0, R, rs, S, ss));
  EXPECT_EQ(rs, 32u);
  EXPECT_EQ(ss, 32u);
  ByteArray longD(33, 1);
  EXPECT_THROW(SignECDSA(hash, longD, p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                         p.GetField(), 0, R, rs, S, ss),
               EElECError);
  auto verify = [&](ByteSpan r, ByteSpan s, uint32_t flags) {
    return VerifyECDSA(hash, qx, qy, r, s, p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(),
                       p.GetFieldType(), p.GetField(), flags);
  };
  for (uint32_t flags : {0u, 1u}) {
    rs = ss = 40;
    ASSERT_TRUE(SignECDSA(hash, d, p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                          p.GetField(), flags, R, rs, S, ss));
    EXPECT_TRUE(verify(ByteSpan(R, rs), ByteSpan(S, ss), flags));
    // The flag must be the same on both sides: a signature made with 0 fails under 1, and the
    // other way round.
    EXPECT_FALSE(verify(ByteSpan(R, rs), ByteSpan(S, ss), flags ^ 1));  // a different e
  }
  const ByteArray& N = p.GetN();
  const ByteArray z{0};
  // r and s must each lie in 1 .. N - 1, so N and 0 are tried in both places. R and S are left
  // from the last round of the loop, hence flag 1.
  EXPECT_FALSE(verify(N, ByteSpan(S, ss), 1));
  EXPECT_FALSE(verify(ByteSpan(R, rs), N, 1));
  EXPECT_FALSE(verify(z, ByteSpan(S, ss), 1));
  EXPECT_FALSE(verify(ByteSpan(R, rs), z, 1));
}

// A generated scalar whose top byte is zero keeps its width: the source gives
// nLen + 8 bytes whose first nine are zero, so d < 2^(8 (nLen - 1)).
TEST(ECDSA, GeneratedKeyKeepsItsWidth) {
  for (uint32_t id : {0x620Du, 0x620Eu, 0x620Fu}) {
    TElECDomainParameters p = Curve(id);
    const size_t nLen = p.GetN().size(), qLen = p.GetFieldBytes();
    // For P-256 the source is asked for 40 bytes. With the first nine zero, 31 bytes of value
    // remain, so the top byte of the 32-byte scalar is zero.
    ECSetRandomSourceForTesting([](void* buf, size_t n) {
      auto* b = static_cast<uint8_t*>(buf);
      for (size_t i = 0; i < n; ++i) b[i] = i < 9 ? 0 : uint8_t(0x5A + i);
    });
    uint8_t D[80], QX[80], QY[80];
    size_t ds = 80, xs = 80, ys = 80;
    const bool ok = GenerateECKey(p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                                  p.GetField(), D, ds, QX, xs, QY, ys);
    // Put back before the assertion: a failing ASSERT leaves the test at once and would otherwise
    // hand the fixed bytes to later tests.
    ECSetRandomSourceForTesting(nullptr);
    ASSERT_TRUE(ok) << std::hex << id;
    // The width must stay nLen although the top byte is 0; trimming it would make the key's length
    // depend on its value.
    EXPECT_EQ(ds, nLen) << std::hex << id;
    EXPECT_EQ(D[0], 0) << std::hex << id;
    EXPECT_EQ(xs, qLen);
    EXPECT_EQ(ys, qLen);
    EXPECT_TRUE(ValidateECKey(p, D, ds, QX, xs, QY, ys));
  }
}

TEST(ECDSA, SignVerifyOnEveryTableCurve) {
  for (size_t i = 0; i < kECCurveRowCount; ++i) {
    const TElECCurveRow& row = kECCurveRows[i];
    // Skips the rows that cannot be loaded and the one holding Montgomery-form values, as the
    // base-point test does.
    if (!row.FieldType || row.Id == 0x6250) continue;
    SCOPED_TRACE(row.Name);
    TElECDomainParameters p = Curve(row.Id);
    uint8_t D[80], QX[80], QY[80], R[80], S[80];
    size_t ds = 80, xs = 80, ys = 80, rs = 80, ss = 80;
    ASSERT_TRUE(GenerateECKey(p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                              p.GetField(), D, ds, QX, xs, QY, ys));
    ByteArray hash(32, uint8_t(i));
    ASSERT_TRUE(SignECDSA(hash, ByteSpan(D, ds), p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(),
                          p.GetFieldType(), p.GetField(), 0, R, rs, S, ss));
    EXPECT_TRUE(VerifyECDSA(hash, ByteSpan(QX, xs), ByteSpan(QY, ys), ByteSpan(R, rs), ByteSpan(S, ss), p.GetA(),
                            p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(), p.GetField(), 0));
    // Byte 5 is near the front, so the change still counts on curves whose N is shorter than the
    // hash, where ECDSA uses only the leftmost bits.
    hash[5] ^= 1;
    EXPECT_FALSE(VerifyECDSA(hash, ByteSpan(QX, xs), ByteSpan(QY, ys), ByteSpan(R, rs), ByteSpan(S, ss), p.GetA(),
                             p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(), p.GetField(), 0));
  }
}

// The nonce comes from nLen + 8 random bytes (40 for brainpoolP256r1), reduced mod N.
TEST(ECDSA, NonceFromFortyBytesOnBrainpool) {
  TElECDomainParameters p = Curve(0x6247);
  std::vector<size_t> requests;
  ByteArray fixed;
  // Records the length of each request and keeps a copy of the bytes handed out, so that the nonce
  // can be worked out again below.
  ECSetRandomSourceForTesting([&](void* buf, size_t n) {
    requests.push_back(n);
    fixed.assign(n, 0);
    for (size_t i = 0; i < n; ++i) fixed[i] = uint8_t(0xF0 ^ i);
    std::memcpy(buf, fixed.data(), n);
  });
  // A private key shorter than N is accepted and read as a number, unlike one that is too long.
  const ByteArray D{0x01, 0x23, 0x45};
  ByteArray hash(32, 0x5A);
  uint8_t R[40], S[40];
  size_t rs = 40, ss = 40;
  const bool ok = SignECDSA(hash, D, p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                            p.GetField(), 0, R, rs, S, ss);
  ECSetRandomSourceForTesting(nullptr);
  ASSERT_TRUE(ok);
  // Exactly one request, of 32 + 8 bytes: the nonce is reduced from a wider number, not drawn
  // again until it falls below N.
  ASSERT_EQ(requests, std::vector<size_t>{40});
  // r = x(k G) mod N with k = the 40 bytes mod N, computed on the other road.
  TElECScalarField n(p.GetN());
  ByteArray k = n.Reduce(fixed), x, y;
  TElECCurveContext ctx(false, p.GetP(), p.GetA(), p.GetB());
  ASSERT_TRUE(ctx.ScalarMult(p.GetX(), p.GetY(), k, 256, x, y));
  // Compares only r, which depends on the nonce and not on the hash or the key.
  EXPECT_EQ(ECTrimLeadingZeros(n.Reduce(x)), ByteArray(R, R + rs));
}

TEST(ECDSA, EncodePrivateKey) {
  const ByteArray D(32, 0x11), QX(32, 0x22), QY(32, 0x33);
  size_t size = 0;
  // A null buffer asks for the size.
  EXPECT_FALSE(EncodeECPrivateKey(D, QX, QY, 0x620D, nullptr, size));
  ByteArray buf(size);
  ASSERT_TRUE(EncodeECPrivateKey(D, QX, QY, 0x620D, buf.data(), size));
  const std::string hex = BinaryToHexLower(buf);
  // 0x77 = 119 bytes of content: 3 for the version, 34 for D as an OCTET STRING, 12 for the curve
  // OID and 70 for the public point.
  EXPECT_EQ(hex.substr(0, 8), "30770201");
  EXPECT_NE(hex.find("a00a06082a8648ce3d030107"), std::string::npos);
  // The tagged field of 0x44 = 68 bytes holds a BIT STRING of 0x42 = 66: the unused-bits byte 00
  // and the 65-byte point that starts with 04.
  EXPECT_NE(hex.find("a14403420004"), std::string::npos);
  // The capacity is set again within the call. A custom curve has no OID, so the parameters field
  // carries an empty one, 06 00, and the result is shorter than the buffer.
  ASSERT_TRUE(EncodeECPrivateKey(D, QX, QY, SB_EC_CUSTOM, buf.data(), size = buf.size()));
  EXPECT_NE(BinaryToHexLower(ByteArray(buf.begin(), buf.begin() + long(size))).find("a0020600"), std::string::npos);
  EXPECT_FALSE(IsExternalGenerationAvailable());
  TElECDomainParameters p = Curve(0x620D);
  uint8_t d[40], x[40], y[40];
  size_t ds = 40, xs = 40, ys = 40;
  // With no external generator at hand the call reports false and does not throw.
  EXPECT_FALSE(ExternalGenerateECKey(p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), 0x620D,
                                     p.GetCurveOID(), p.GetFieldType(), p.GetField(), d, ds, x, xs, y, ys));
}

// Every multiplication of the engine checks its points against the curve it
// was made for, so a point from outside (a peer key, an explicit base point)
// never steers the arithmetic onto another curve.
TEST(ECEngine, OffCurvePointsAreRefusedByEveryMultiplication) {
  for (uint32_t id : {0x620Du, 0x6247u, 0x624Fu, 0x621Cu}) {
    SCOPED_TRACE(id);
    TElECDomainParameters p = Curve(id);
    TElECCurveContext ctx(p.GetFieldType() == SB_EC_FLD_TYPE_F2MP, p.GetP(), p.GetA(), p.GetB());
    const ByteArray gx = p.GetX(), gy = p.GetY();
    ByteArray bad = gy;
    // Flipping the lowest bit of y moves the point off the curve. The assertion below confirms it,
    // since the refusals would prove nothing if the point were still valid.
    bad.back() ^= 1;
    ASSERT_FALSE(ctx.IsOnCurve(gx, bad));
    const ByteArray k{0x05};
    const int bits = p.GetSubgroupBits();
    ByteArray x, y;
    EXPECT_THROW(ctx.ScalarMult(gx, bad, k, bits, x, y), EElECError);
    EXPECT_THROW(ctx.BaseMult(gx, bad, k, bits, x, y), EElECError);
    // The bad point is tried in both positions, because each operand needs its own check.
    EXPECT_THROW(ctx.DoubleMult(gx, gy, k, gx, bad, k, bits, x, y), EElECError);
    EXPECT_THROW(ctx.DoubleMult(gx, bad, k, gx, gy, k, bits, x, y), EElECError);
    // The control: the same scalar with the true base point succeeds.
    EXPECT_TRUE(ctx.ScalarMult(gx, gy, k, bits, x, y));
    // The public roads: verification refuses the key, key checks say no.
    const ByteArray hash(32, 0x5A), one{1};
    // A bad public key is an ordinary refusal here, so the result is false, where the engine
    // itself throws.
    EXPECT_FALSE(VerifyECDSA(hash, gx, bad, one, one, p.GetA(), p.GetB(), gx, gy, p.GetN(), p.GetP(),
                             p.GetFieldType(), p.GetField(), 0));
    EXPECT_FALSE(ValidateECKey(p, nullptr, 0, gx.data(), gx.size(), bad.data(), bad.size()));
    // An explicit base point off the curve is refused before any secret
    // meets it.
    uint8_t D[80], QX[80], QY[80];
    size_t ds = 80, xs = 80, ys = 80;
    // A bad base point is a fault in the parameters and not in a key, so it throws and no key
    // comes out.
    EXPECT_THROW(GenerateECKey(p.GetA(), p.GetB(), gx, bad, p.GetN(), p.GetP(), p.GetFieldType(), p.GetField(), D,
                               ds, QX, xs, QY, ys),
                 EElECError);
  }
}

// Timing of the fixed-base and variable-base multiplications does not depend
// on the weight of the scalar (a coarse, dudect-style comparison of medians).
TEST(ECDSATiming, ScalarMultiplicationTimeIndependentOfScalarWeight) {
#if defined(OVIK_SANITIZED)
  GTEST_SKIP() << "timings of instrumented code say nothing about the real code";
#endif
  // One prime and one binary curve, since their field arithmetic differs.
  for (uint32_t id : {0x620Du, 0x621Cu}) {
    TElECDomainParameters p = Curve(id);
    TElECCurveContext ctx(p.GetFieldType() == SB_EC_FLD_TYPE_F2MP, p.GetP(), p.GetA(), p.GetB());
    const int bits = p.GetSubgroupBits();
    // The two scalars have equal length but opposite weight. On P-256 low has a single bit set,
    // while high has 4 + 30 * 8 = 244.
    ByteArray low(p.GetN().size(), 0), high(p.GetN().size(), 0xFF);
    low.back() = 1;
    high[0] = 0;  // below N
    high[1] = 0x0F;
    std::vector<double> tl, th;
    ByteArray x, y;
    for (int i = 0; i < 41; ++i) {
      // Both scalars are timed in each round, so a slow change in the machine's speed falls on the
      // two alike.
      for (int which = 0; which < 2; ++which) {
        const ByteArray& k = which ? high : low;
        auto t0 = std::chrono::steady_clock::now();
        // Both multiplications share one measurement, so a failure does not tell which of them
        // varies.
        ctx.BaseMult(p.GetX(), p.GetY(), k, bits, x, y);
        ctx.ScalarMult(p.GetX(), p.GetY(), k, bits, x, y);
        (which ? th : tl).push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    std::sort(tl.begin(), tl.end());
    std::sort(th.begin(), th.end());
    // Index 20 of 41 sorted values is the median, which a few interrupted runs do not move.
    const double ratio = th[20] / tl[20];
    // The bounds are reciprocal, 0.8 = 1 / 1.25, so neither scalar is favoured.
    EXPECT_GT(ratio, 0.8) << std::hex << id;
    EXPECT_LT(ratio, 1.25) << std::hex << id;
  }
}

}  // namespace
}  // namespace ovik
