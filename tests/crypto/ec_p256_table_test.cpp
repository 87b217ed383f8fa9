// P-256 generator-table multiplication, the verification double
// multiplication and the inverse modulo n: against the generic ladder, the
// affine sum and long integers on each kernel build; ECDSA signing and
// verification against a known signature; and the fixed-base
// multiplication's time against its scalar.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/math/lint.h"
#include "crypto/pubkey/ec_curve_table.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ec_p256_field.h"
#include "crypto/pubkey/ec_p256_table.h"
#include "crypto/pubkey/ec_random.h"
#include "crypto/pubkey/ecdsa.h"
#include "rtl/cpu.h"
#include "timing_support.h"

namespace ovik {
namespace {

TElECDomainParameters P256() {
  TElECDomainParameters dom;
  dom.SetCurve(GetCurveByName("prime256v1"));
  return dom;
}

ByteArray Add32(ByteArray v, int delta) {  // big-endian v + delta, 32 bytes
  int carry = delta;
  for (size_t i = v.size(); i-- > 0 && carry;) {
    const int s = int(v[i]) + carry;
    v[i] = uint8_t(s & 0xFF);
    carry = s >> 8;  // arithmetic: -1 borrows
  }
  return v;
}

// 256-bit scalar whose 6-bit groups (from the low end) repeat the given
// patterns: 0x20 after a group with a clear top bit reads as the signed
// digit -32, 0x1F after a set one as +32.
ByteArray Grouped(std::initializer_list<uint8_t> pattern) {
  ByteArray k(32, 0);
  const std::vector<uint8_t> p(pattern);
  for (int bit = 0, g = 0; bit < 256; ++g)
    for (int j = 0; j < 6 && bit < 256; ++j, ++bit)
      if ((p[size_t(g) % p.size()] >> j) & 1) k[31 - size_t(bit / 8)] |= uint8_t(1 << (bit % 8));
  return k;
}

std::vector<ByteArray> Scalars(const ByteArray& n) {
  std::vector<ByteArray> ks = {
      ByteArray(32, 0),
      Add32(ByteArray(32, 0), 1),
      Add32(ByteArray(32, 0), 2),
      Add32(ByteArray(32, 0), 32),   // the first row's last entry
      Add32(ByteArray(32, 0), 33),   // a carry into the second row
      Add32(n, -1),
      Add32(n, -2),
      n,                             // infinity
      Add32(n, 1),                   // above n: G
      Add32(n, 32),
      ByteArray(32, 0xFF),           // 2^256 - 1, the top row's digit 16
      HexToBinary("8000000000000000000000000000000000000000000000000000000000000000"),
      HexToBinary("0800000000000000000000000000000000000000000000000000000000000000"),  // 2^251
      HexToBinary("0fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      Grouped({0x20, 0x1F}),  // -32, +32, -32, ...
      Grouped({0x1F, 0x20}),  // 31, -32, +32, ...
      Grouped({0x3F}),        // all ones in every group
      Grouped({0x1F}),        // +31 then +32 in every row
      Grouped({0x20}),        // -32 in every row
      Grouped({0x01, 0x3F}),  // +-1 digits
  };
  std::mt19937_64 rng(256);
  for (int i = 0; i < 12; ++i) {
    ByteArray k(32);
    for (auto& c : k) c = uint8_t(rng());
    ks.push_back(k);
  }
  return ks;
}

std::string Show(bool ok, const ByteArray& x, const ByteArray& y) {
  return ok ? BinaryToHexLower(x) + " " + BinaryToHexLower(y) : "inf";
}

// The CPU masks that reach both kernel builds.
const uint32_t kMasks[] = {0u, 0xFFFFFFFFu};

// k G from the table equals k G by the generic fixed-window ladder, for
// edge scalars, scalars whose signed digits sit at the extremes, and random
// ones, including scalars of n and above.
TEST(P256Table, BaseMultMatchesGenericLadder) {
  const TElECDomainParameters dom = P256();
  const std::vector<ByteArray> ks = Scalars(dom.GetN());
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    TElECCurveContext ctx(false, dom.GetP(), dom.GetA(), dom.GetB());
    for (const ByteArray& k : ks) {
      SCOPED_TRACE(BinaryToHexLower(k));
      ByteArray x, y, lx, ly;
      const bool ok = ctx.BaseMult(dom.GetX(), dom.GetY(), k, 256, x, y);
      const bool lok = ctx.ScalarMult(dom.GetX(), dom.GetY(), k, 256, lx, ly);
      EXPECT_EQ(Show(ok, x, y), Show(lok, lx, ly));
    }
  }
  SetCpuFeatureMask(saved);
}

// u1 G + u2 Q against the affine sum of the two products, at the
// exceptional sums: infinity, and a doubling met inside the interleaved
// loop (Q = G with u1 = u2, Q = -G).
TEST(P256Table, DoubleMultMatchesAffineSum) {
  const TElECDomainParameters dom = P256();
  const ByteArray n = dom.GetN();
  const TElECScalarField f(n);
  const std::vector<ByteArray> ks = Scalars(n);
  const ByteArray q = HexToBinary("5c1d2a6f3e");
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    TElECCurveContext ctx(false, dom.GetP(), dom.GetA(), dom.GetB());
    ByteArray qx, qy, ngy;
    ASSERT_TRUE(ctx.ScalarMult(dom.GetX(), dom.GetY(), q, 256, qx, qy));
    ByteArray ignored;
    ASSERT_TRUE(ctx.ScalarMult(dom.GetX(), dom.GetY(), Add32(n, -1), 256, ignored, ngy));  // -G
    struct Case {
      ByteArray u1, u2, x, y;
    };
    std::vector<Case> cases;
    for (size_t i = 0; i < ks.size(); ++i) {
      const ByteArray& u1 = ks[i];
      const ByteArray& u2 = ks[(i + 3) % ks.size()];
      if (f.Less(u1) && f.Less(u2)) cases.push_back({u1, u2, qx, qy});
    }
    const ByteArray u = HexToBinary("9e84f3b9cac2fc632551bce6faada717");
    cases.push_back({f.Mul(Add32(n, -1), f.Mul(q, u)), u, qx, qy});  // (n - q u) G + u Q = infinity
    cases.push_back({f.Mul(q, u), u, qx, qy});                       // u1 G = u2 Q: doubles
    cases.push_back({u, u, dom.GetX(), dom.GetY()});                 // Q = G
    cases.push_back({u, u, dom.GetX(), ngy});                        // Q = -G: infinity
    cases.push_back({u, f.Add(u, HexToBinary("01")), dom.GetX(), ngy});
    for (const Case& c : cases) {
      SCOPED_TRACE(BinaryToHexLower(c.u1) + " " + BinaryToHexLower(c.u2));
      ByteArray x1, y1, x2, y2, x, y, sx, sy;
      const bool ok1 = ctx.BaseMult(dom.GetX(), dom.GetY(), c.u1, 256, x1, y1);
      const bool ok2 = ctx.ScalarMult(c.x, c.y, c.u2, 256, x2, y2);
      const bool sum = ctx.AddAffine(ok1 ? x1 : ByteArray(), y1, ok2 ? x2 : ByteArray(), y2, sx, sy);
      const bool ok = ctx.DoubleMult(dom.GetX(), dom.GetY(), c.u1, c.x, c.y, c.u2, 256, x, y);
      EXPECT_EQ(Show(ok, x, y), Show(sum, sx, sy));
    }
  }
  SetCpuFeatureMask(saved);
}

// k P by the P-256 variable-base multiplication for P = a G against
// (k a mod n) G from the generator table, on each kernel build: edge and
// random scalars (reduced modulo n first, as the multiplication does), and
// n - 2 .. n - 32 whose last step meets P = T.
TEST(P256Table, ScalarMultMatchesBaseMultOfTheProduct) {
  const TElECDomainParameters dom = P256();
  const ByteArray n = dom.GetN();
  const TElECScalarField f(n);
  std::vector<ByteArray> ks = Scalars(n);
  for (int d = 2; d <= 32; d += 2) ks.push_back(Add32(n, -d));
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    TElECCurveContext ctx(false, dom.GetP(), dom.GetA(), dom.GetB());
    for (const ByteArray& a : {HexToBinary("01"), HexToBinary("03"), HexToBinary("5c1d2a6f3e9b7d")}) {
      ByteArray px, py;
      ASSERT_TRUE(ctx.BaseMult(dom.GetX(), dom.GetY(), a, 256, px, py));
      for (const ByteArray& k : ks) {
        SCOPED_TRACE(BinaryToHexLower(a) + " " + BinaryToHexLower(k));
        ByteArray x, y, ex, ey;
        const bool ok = ctx.ScalarMult(px, py, k, 256, x, y);
        const bool eok = ctx.BaseMult(dom.GetX(), dom.GetY(), f.Mul(f.Reduce(k), f.Reduce(a)), 256, ex, ey);
        EXPECT_EQ(Show(ok, x, y), Show(eok, ex, ey));
      }
    }
  }
  SetCpuFeatureMask(saved);
}

// Scalars run over 64 bits or fewer arrive in three limbs: each P-256 path
// reads those and takes the fourth as zero. The same scalars over 256 bits
// (six limbs) give the reference; the generator paths and the double
// multiplication, on each kernel build.
TEST(P256Table, ShortScalarsReadOnlyTheLimbsTheyHold) {
  const TElECDomainParameters dom = P256();
  const uint32_t saved = GetCpuFeatureMask();
  struct Case {
    const char* k;
    int bits;
  };
  const Case cases[] = {{"05", 1}, {"05", 8}, {"a3", 8}, {"ffffffffffffffff", 64}, {"8000000000000001", 64},
                        {"5c1d2a6f3e9b7d", 60}};
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    TElECCurveContext ctx(false, dom.GetP(), dom.GetA(), dom.GetB());
    ByteArray qx, qy;
    ASSERT_TRUE(ctx.BaseMult(dom.GetX(), dom.GetY(), HexToBinary("5c1d2a6f3e"), 256, qx, qy));
    for (const Case& c : cases) {
      const ByteArray k = HexToBinary(c.k);
      SCOPED_TRACE(std::string(c.k) + " over " + std::to_string(c.bits) + " bits");
      ByteArray x, y, ex, ey;
      bool ok = ctx.BaseMult(dom.GetX(), dom.GetY(), k, c.bits, x, y);
      bool eok = ctx.BaseMult(dom.GetX(), dom.GetY(), k, 256, ex, ey);
      EXPECT_EQ(Show(ok, x, y), Show(eok, ex, ey)) << "generator";
      ok = ctx.ScalarMult(qx, qy, k, c.bits, x, y);
      eok = ctx.ScalarMult(qx, qy, k, 256, ex, ey);
      EXPECT_EQ(Show(ok, x, y), Show(eok, ex, ey)) << "variable point";
      ok = ctx.DoubleMult(dom.GetX(), dom.GetY(), k, qx, qy, k, c.bits, x, y);
      eok = ctx.DoubleMult(dom.GetX(), dom.GetY(), k, qx, qy, k, 256, ex, ey);
      EXPECT_EQ(Show(ok, x, y), Show(eok, ex, ey)) << "double multiplication";
    }
  }
  SetCpuFeatureMask(saved);
}

// a^-1 mod n against the extended Euclidean algorithm on long integers;
// zero gives zero.
TEST(P256Table, ScalarInverseMatchesLongIntegers) {
  const TElECDomainParameters dom = P256();
  const ByteArray n = dom.GetN();
  std::vector<ByteArray> as = Scalars(n);
  as.push_back(HexToBinary("ffffffff00000000ffffffffffffffff00000000000000000000000000000000"));
  PLInt N = nullptr, A = nullptr, G = nullptr, X = nullptr;
  LIntCreate(N);
  LIntCreate(A);
  LIntCreate(G);
  LIntCreate(X);
  LIntFromBytes(N, n.data(), n.size());
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    const TElECScalarField f(n);
    for (const ByteArray& raw : as) {
      const ByteArray a = f.Reduce(raw);
      SCOPED_TRACE(BinaryToHexLower(a));
      const ByteArray inv = f.Inverse(a);
      if (f.IsZero(a)) {
        EXPECT_TRUE(f.IsZero(inv));
        continue;
      }
      LIntFromBytes(A, a.data(), a.size());
      LIntExtendedGCD(A, N, G, X);
      ByteArray want(32);
      size_t size = want.size();
      LIntToPointer(X, want.data(), size);
      want.resize(size);
      want.insert(want.begin(), 32 - size, 0);
      EXPECT_EQ(BinaryToHexLower(inv), BinaryToHexLower(want));
    }
  }
  SetCpuFeatureMask(saved);
  LIntDestroy(N);
  LIntDestroy(A);
  LIntDestroy(G);
  LIntDestroy(X);
}

// RFC 6979 A.2.5, P-256 with SHA-256, message "sample": with its nonce the
// signature is the published one on every kernel.
TEST(P256Table, KnownNonceGivesPublishedSignature) {
  const TElECDomainParameters dom = P256();
  const ByteArray d = HexToBinary("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const ByteArray k = HexToBinary("a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60");
  const ByteArray hash = HexToBinary("af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf");
  ECSetRandomSourceForTesting([&](void* buf, size_t size) {
    // nLen + 8 bytes reduced mod n: eight zero bytes, then k
    ASSERT_EQ(size, 40u);
    std::memset(buf, 0, 8);
    std::memcpy(static_cast<uint8_t*>(buf) + 8, k.data(), 32);
  });
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    uint8_t r[32], s[32];
    size_t rs = 32, ss = 32;
    ASSERT_TRUE(SignECDSA(hash, d, dom.GetA(), dom.GetB(), dom.GetX(), dom.GetY(), dom.GetN(), dom.GetP(),
                          dom.GetFieldType(), dom.GetField(), 0, r, rs, s, ss));
    EXPECT_EQ(BinaryToHexLower(ByteArray(r, r + rs)),
              "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
    EXPECT_EQ(BinaryToHexLower(ByteArray(s, s + ss)),
              "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  }
  SetCpuFeatureMask(saved);
  ECSetRandomSourceForTesting(nullptr);
}

// The nonce is the random draw of nLen + 8 bytes reduced modulo n: a draw
// whose top bytes are set signs as its residue (from the long-integer
// reduction) does, on each kernel build.
TEST(P256Table, NonceIsTheDrawModuloN) {
  const TElECDomainParameters dom = P256();
  const TElECScalarField f(dom.GetN());
  const ByteArray d = HexToBinary("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const ByteArray hash(32, 0x42);
  std::mt19937_64 rng(40);
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    for (int i = 0; i < 4; ++i) {
      ByteArray draw(40);
      for (auto& c : draw) c = uint8_t(rng());
      draw[0] |= 0x80;
      ByteArray residue(8, 0);
      const ByteArray k = f.Reduce(draw);
      residue.insert(residue.end(), k.begin(), k.end());
      std::string sigs[2];
      for (int j = 0; j < 2; ++j) {
        const ByteArray& source = j == 0 ? draw : residue;
        ECSetRandomSourceForTesting([&](void* buf, size_t size) {
          ASSERT_EQ(size, source.size());
          std::memcpy(buf, source.data(), size);
        });
        uint8_t r[32], s[32];
        size_t rs = 32, ss = 32;
        ASSERT_TRUE(SignECDSA(hash, d, dom.GetA(), dom.GetB(), dom.GetX(), dom.GetY(), dom.GetN(), dom.GetP(),
                              dom.GetFieldType(), dom.GetField(), 0, r, rs, s, ss));
        sigs[j] = BinaryToHexLower(ByteArray(r, r + rs)) + " " + BinaryToHexLower(ByteArray(s, s + ss));
      }
      EXPECT_EQ(sigs[0], sigs[1]) << BinaryToHexLower(draw);
    }
  }
  SetCpuFeatureMask(saved);
  ECSetRandomSourceForTesting(nullptr);
}

bool VerifyP256(const TElECDomainParameters& dom, const ByteArray& hash, const ByteArray& qx, const ByteArray& qy,
                const ByteArray& r, const ByteArray& s) {
  return VerifyECDSA(hash, qx, qy, r, s, dom.GetA(), dom.GetB(), dom.GetX(), dom.GetY(), dom.GetN(), dom.GetP(),
                     dom.GetFieldType(), dom.GetField(), 0);
}

// Verification on each kernel build: the RFC 6979 signature above holds, also
// for a longer hash whose leftmost 256 bits are that hash; any change to the
// hash, r, s or Q, r or s of 0 or n and more, and a Q off the curve fail.
TEST(P256Table, VerificationOfKnownSignature) {
  const TElECDomainParameters dom = P256();
  const ByteArray n = dom.GetN();
  const ByteArray d = HexToBinary("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  const ByteArray hash = HexToBinary("af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf");
  const ByteArray r = HexToBinary("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
  const ByteArray s = HexToBinary("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  const TElECScalarField f(n);
  ByteArray longer = hash;
  longer.insert(longer.end(), 16, 0x5A);
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    TElECCurveContext ctx(false, dom.GetP(), dom.GetA(), dom.GetB());
    ByteArray qx, qy, nqx, nqy;
    ASSERT_TRUE(ctx.BaseMult(dom.GetX(), dom.GetY(), d, 256, qx, qy));
    ASSERT_TRUE(ctx.BaseMult(dom.GetX(), dom.GetY(), f.Mul(Add32(n, -1), d), 256, nqx, nqy));  // -Q
    EXPECT_TRUE(VerifyP256(dom, hash, qx, qy, r, s));
    EXPECT_TRUE(VerifyP256(dom, longer, qx, qy, r, s));
    ByteArray offCurve = qy;
    offCurve[31] ^= 1;
    const struct {
      const char* what;
      ByteArray hash, qx, qy, r, s;
    } bad[] = {
        {"hash", Add32(hash, 1), qx, qy, r, s},
        {"r", hash, qx, qy, Add32(r, 1), s},
        {"s", hash, qx, qy, r, Add32(s, -1)},
        {"r and s swapped", hash, qx, qy, s, r},
        {"r = 0", hash, qx, qy, ByteArray(32, 0), s},
        {"s = 0", hash, qx, qy, r, ByteArray(32, 0)},
        {"r = n", hash, qx, qy, n, s},
        {"s above n", hash, qx, qy, r, Add32(n, 0x1F)},
        {"Q off the curve", hash, qx, offCurve, r, s},
        {"-Q", hash, nqx, nqy, r, s},
    };
    for (const auto& c : bad) EXPECT_FALSE(VerifyP256(dom, c.hash, c.qx, c.qy, c.r, c.s)) << c.what;
  }
  SetCpuFeatureMask(saved);
}

// A point R with x at or above n: taking it as the key with e = 0 and
// r = s = x - n gives u1 = 0, u2 = 1 and so R itself, whose x matches r
// only as r + n. Verification accepts it, and refuses r + 1.
TEST(P256Table, VerificationMatchesRPlusOrder) {
  const TElECDomainParameters dom = P256();
  const ByteArray n = dom.GetN();
  const ByteArray zeroHash(32, 0);
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : kMasks) {
    SetCpuFeatureMask(mask);
    SCOPED_TRACE(mask ? "all CPU features" : "portable");
    TElECCurveContext ctx(false, dom.GetP(), dom.GetA(), dom.GetB());
    int found = 0;
    for (int j = 0; j < 64 && found < 3; ++j) {
      const ByteArray x = Add32(n, j);
      ByteArray y;
      if (!ctx.Decompress(x, 0, y)) continue;
      ++found;
      ByteArray r(32, 0);
      r[31] = uint8_t(j);
      SCOPED_TRACE(j);
      if (j == 0) {
        EXPECT_FALSE(VerifyP256(dom, zeroHash, x, y, r, r));  // r = 0
        continue;
      }
      EXPECT_TRUE(VerifyP256(dom, zeroHash, x, y, r, r));
      EXPECT_FALSE(VerifyP256(dom, zeroHash, x, y, Add32(r, 1), r));
    }
    EXPECT_GE(found, 2);
  }
  SetCpuFeatureMask(saved);
}

// Time of calls of run(k, x, y) with the scalar 1 against random scalars,
// interleaved in random order: Welch's t.
template <class Run>
double ScalarTimeT(Run run) {
  constexpr int kSamples = 3000, kWarmUp = 200;
  std::mt19937_64 rng(17);
  std::vector<double> fixed, random;
  uint64_t k[4], x[4], y[4];
  for (int i = 0; i < kWarmUp + 2 * kSamples; ++i) {
    const bool isRandom = rng() & 1;
    for (auto& v : k) v = isRandom ? rng() : 0;
    if (!isRandom) k[0] = 1;
    const auto t0 = std::chrono::steady_clock::now();
    run(k, x, y);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= kWarmUp) (isRandom ? random : fixed).push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return test::WelchT(fixed, random);
}

// Fixed-base multiplication: a scalar of zero digits but one takes as long
// as random ones, on each kernel build.
TEST(P256TableTiming, BaseMultTimeDoesNotFollowScalar) {
  std::vector<bool> fastBuilds = {false};
  if (P256FastKernels()) fastBuilds.push_back(true);
  for (bool fast : fastBuilds) {
    const double t = test::SettledT([&] {
      return ScalarTimeT([&](const uint64_t* k, uint64_t* x, uint64_t* y) { P256BaseMult(fast, k, x, y); });
    });
    std::printf("P-256 fixed-base %s: t = %.2f\n", fast ? "mulx" : "portable", t);
    EXPECT_LT(std::fabs(t), 10.0) << (fast ? "mulx" : "portable") << " t = " << t;
  }
}

// Signing: a nonce of 1 takes as long as random ones (the generator
// multiplication and both inverses run side by side), on each kernel build.
TEST(P256TableTiming, SigningTimeDoesNotFollowNonce) {
  const uint64_t e[4] = {0x42, 0x4242, 0x424242, 0x42424242}, d[4] = {0x5c1d2a6f3e, 7, 9, 0x1234};
  std::vector<bool> fastBuilds = {false};
  if (P256FastKernels()) fastBuilds.push_back(true);
  for (bool fast : fastBuilds) {
    const double t = test::SettledT([&] {
      return ScalarTimeT([&](const uint64_t* k, uint64_t* r, uint64_t* s) { P256SignDigest(fast, e, d, k, r, s); });
    });
    std::printf("P-256 signing %s: t = %.2f\n", fast ? "mulx" : "portable", t);
    EXPECT_LT(std::fabs(t), 10.0) << (fast ? "mulx" : "portable") << " t = " << t;
  }
}

// The harness does see a leak: the public double multiplication's time
// follows the scalar.
TEST(P256TableTiming, HarnessDetectsScalarOnThePublicPath) {
  uint64_t qx[4], qy[4];
  const uint64_t q[4] = {0x5c1d2a6f3e};
  ASSERT_TRUE(P256BaseMult(false, q, qx, qy));
  const double t = ScalarTimeT(
      [&](const uint64_t* k, uint64_t* x, uint64_t* y) { P256DoubleMult(false, k, qx, qy, k, x, y); });
  std::printf("P-256 double multiplication: t = %.2f\n", t);
  EXPECT_GT(std::fabs(t), 10.0) << "t = " << t;
}

}  // namespace
}  // namespace ovik
