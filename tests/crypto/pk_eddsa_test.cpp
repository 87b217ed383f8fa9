// RFC 8032 routines: the section 7 vectors (from tests/data/crypto/pk), the
// strict verification of S and of the public-key encoding, and signing that
// refuses a public key of another seed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/eddsa.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

struct TVector {
  std::string Variant;
  std::map<std::string, ByteArray> V;
};

std::vector<TVector> LoadVectors() {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/crypto/pk/eddsa_rfc8032.vec");
  std::vector<TVector> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      out.push_back({line.substr(1, line.find(']') - 1), {}});
      continue;
    }
    const size_t eq = line.find(" =");
    std::string value = line.size() > eq + 3 ? line.substr(eq + 3) : "";
    out.back().V[line.substr(0, eq)] = HexToBinary(value);
  }
  return out;
}

ByteArray Sign(const TVector& t, const ByteArray& Public) {
  const ByteArray& m = t.V.at("Message");
  const ByteArray& c = t.V.at("Context");
  const ByteArray& s = t.V.at("Secret");
  ByteArray sig(t.Variant.rfind("ed448", 0) == 0 ? 114 : 64);
  if (t.Variant == "ed25519") Ed25519Sign(m, 0, m.size(), Public, s, sig);
  if (t.Variant == "ed25519ctx") Ed25519CtxSign(m, 0, m.size(), c, Public, s, sig);
  if (t.Variant == "ed25519ph") Ed25519PhSign(m, 0, m.size(), false, c, Public, s, sig);
  if (t.Variant == "ed448") Ed448Sign(m, 0, m.size(), c, Public, s, sig);
  if (t.Variant == "ed448ph") Ed448PhSign(m, 0, m.size(), false, c, Public, s, sig);
  return sig;
}

bool Verify(const TVector& t, const ByteArray& Public, const ByteArray& Sig) {
  const ByteArray& m = t.V.at("Message");
  const ByteArray& c = t.V.at("Context");
  if (t.Variant == "ed25519") return Ed25519Verify(m, 0, m.size(), Public, Sig);
  if (t.Variant == "ed25519ctx") return Ed25519CtxVerify(m, 0, m.size(), c, Public, Sig);
  if (t.Variant == "ed25519ph") return Ed25519PhVerify(m, 0, m.size(), false, c, Public, Sig);
  if (t.Variant == "ed448") return Ed448Verify(m, 0, m.size(), c, Public, Sig);
  return Ed448PhVerify(m, 0, m.size(), false, c, Public, Sig);
}

TEST(EdDSA, Rfc8032Vectors) {
  const auto vectors = LoadVectors();
  ASSERT_EQ(vectors.size(), 6u);
  for (const TVector& t : vectors) {
    SCOPED_TRACE(t.Variant);
    const ByteArray& pub = t.V.at("Public");
    ByteArray derived(pub.size());
    if (pub.size() == 32) Ed25519DerivePublicKey(t.V.at("Secret"), derived);
    else Ed448DerivePublicKey(t.V.at("Secret"), derived);
    EXPECT_EQ(derived, pub);
    EXPECT_EQ(Sign(t, pub), t.V.at("Signature"));
    EXPECT_TRUE(Verify(t, pub, t.V.at("Signature")));
    ByteArray bad = t.V.at("Signature");
    bad[3] ^= 1;
    EXPECT_FALSE(Verify(t, pub, bad));
  }
}

// A public key of another seed is refused, never hashed into a signature.
TEST(EdDSA, SigningRefusesAForeignPublicKey) {
  for (const TVector& t : LoadVectors()) {
    ByteArray pub = t.V.at("Public");
    pub[0] ^= 1;
    EXPECT_ANY_THROW(Sign(t, pub)) << t.Variant;
  }
}

// RFC 8032 5.1.7: S + L (same group equation) and a public key whose y is
// p + y' (same point modulo p) are both invalid.
TEST(EdDSA, Ed25519NonCanonicalValuesAreInvalid) {
  const TVector t = LoadVectors()[0];
  const ByteArray L = HexToBinary("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  ByteArray sig = t.V.at("Signature");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    unsigned v = sig[32 + i] + L[i] + carry;
    sig[32 + i] = uint8_t(v);
    carry = v >> 8;
  }
  ASSERT_LT(sig[63], 0x20);  // below 2^253: only the comparison with L stops it
  EXPECT_FALSE(Verify(t, t.V.at("Public"), sig));
  // y = 1 is the neutral point; its non-canonical twin is y = p + 1. Under
  // the neutral key (R, S) = ([S]B, S) holds the group equation for any message.
  ByteArray neutral(32, 0), twin = HexToBinary("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  neutral[0] = 1;
  ByteArray S(32, 0), R(32);
  S[0] = 5;
  TSBGroupElement25519_Extended P;
  Ed25519ScalarMultBase(P, S);
  Ed25519EncodeExtended(R, P);
  ByteArray forged = R;
  forged.insert(forged.end(), S.begin(), S.end());
  const ByteArray m{'x'};
  EXPECT_TRUE(Ed25519Verify(m, 0, 1, neutral, forged));
  EXPECT_FALSE(Ed25519Verify(m, 0, 1, twin, forged));
}

}  // namespace
}  // namespace ovik
