// EC key material, ECDSA and ECDH through the built-in provider: RFC 5903
// agreement, refusal of points outside the group, imports that fail without
// touching the key, the export size rule and out-of-range signatures.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "rtl/bytes.h"

namespace ovik {
namespace pk_ec_test {
namespace {

constexpr int32_t kP256 = 0x620D;  // prime256v1 in the curve table
constexpr int32_t kK283 = 0x621C;  // sect283k1, cofactor 4

ByteArray H(const char* hex) { return HexToBinary(hex); }

// RFC 5903 8.1 (256-bit random ECP group).
const char* kI = "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433";
const char* kGIX = "DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180";
const char* kGIY = "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3";
const char* kR = "C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53";
const char* kGRX = "D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63";
const char* kGRY = "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB";
const char* kGIRX = "D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE";

ByteArray Point(const char* X, const char* Y) {
  ByteArray p{0x04};
  ByteArray x = H(X), y = H(Y);
  p.insert(p.end(), x.begin(), x.end());
  p.insert(p.end(), y.begin(), y.end());
  return p;
}

std::unique_ptr<TElECKeyMaterial> Key(int32_t Curve, const char* D, const char* X, const char* Y) {
  auto k = std::make_unique<TElECKeyMaterial>();
  k->SetCurve(Curve);
  k->SetD(H(D));
  k->SetQ(Point(X, Y));
  return k;
}

SecureBytes Agree(TElECKeyMaterial& Own, ByteSpan PeerPoint) {
  TElECDHPublicKeyCrypto ecdh;
  ecdh.SetKeyMaterial(&Own);
  return ecdh.DecryptBytes(PeerPoint);
}

TEST(PkEC, Rfc5903AgreementBothWays) {
  auto i = Key(kP256, kI, kGIX, kGIY);
  auto r = Key(kP256, kR, kGRX, kGRY);
  SecureBytes a = Agree(*i, r->GetQ()), b = Agree(*r, i->GetQ());
  EXPECT_EQ(ByteArray(a.begin(), a.end()), H(kGIRX));
  EXPECT_EQ(ByteArray(b.begin(), b.end()), H(kGIRX));
  // The own point, as the peer receives it.
  TElECDHPublicKeyCrypto ecdh;
  ecdh.SetKeyMaterial(i.get());
  EXPECT_EQ(ecdh.EncryptBytes({}), Point(kGIX, kGIY));
}

// Peer points that are no member of the group: off the curve, the infinity
// encoding, and the point (0, 1) of order 2 on a curve of cofactor 4.
TEST(PkEC, AgreementRefusesPointsOutsideTheGroup) {
  auto i = Key(kP256, kI, kGIX, kGIY);
  ByteArray offCurve = Point(kGRX, kGRY);
  offCurve.back() ^= 1;
  for (const ByteArray& peer : {offCurve, ByteArray{0x00}}) EXPECT_ANY_THROW(Agree(*i, peer)) << peer.size();

  // An odd d keeps (0, 1) as it is, so only the group check stops it.
  TElECKeyMaterial odd;
  odd.SetCurve(kK283);
  odd.SetD(H("03"));
  ByteArray order2(1 + 2 * 36, 0);
  order2[0] = 0x04;
  order2.back() = 0x01;
  EXPECT_ANY_THROW(Agree(odd, order2));
  // A generated peer on the same curve is accepted.
  TElECKeyMaterial k283, peer;
  k283.SetCurve(kK283);
  k283.Generate(0);
  peer.SetCurve(kK283);
  peer.Generate(0);
  EXPECT_EQ(Agree(k283, peer.GetQ()).size(), 36u);
}

TEST(PkEC, PublicPointOutsideTheGroupIsNoPublicKey) {
  TElECKeyMaterial k;
  k.SetCurve(kP256);
  ByteArray bad = Point(kGIX, kGIY);
  bad[40] ^= 0x10;
  k.LoadPublic(bad.data(), int32_t(bad.size()));
  EXPECT_FALSE(k.GetIsPublicKey());
  // Coordinates set one by one are caught by the validity test.
  k.SetQX(H(kGIX));
  k.SetQY(H(kGRY));
  EXPECT_TRUE(k.GetIsPublicKey());
  EXPECT_FALSE(k.GetValid());
  k.SetQY(H(kGIY));
  EXPECT_TRUE(k.GetValid());
}

TEST(PkEC, FailedSecretImportLeavesTheKey) {
  auto k = Key(kP256, kI, kGIX, kGIY);
  // ECPrivateKey { 1, d, [1] BIT STRING with 3 unused bits }: d reads, [1] does not.
  ByteArray blob = H("3029020101042011111111111111111111111111111111111111111111111111111111111111"
                     "11A1040302030F");
  blob[1] = uint8_t(blob.size() - 2);
  EXPECT_ANY_THROW(k->LoadSecret(blob.data(), int32_t(blob.size())));
  SecureBytes d = k->GetD();
  EXPECT_EQ(ByteArray(d.begin(), d.end()), H(kI));
  EXPECT_EQ(k->GetQ(), Point(kGIX, kGIY));
  EXPECT_TRUE(k->GetIsSecretKey());
}

TEST(PkEC, ShortExportBufferRaises) {
  auto k = Key(kP256, kI, kGIX, kGIY);
  int32_t size = 0;
  k->SavePublic(nullptr, size);
  EXPECT_EQ(size, 65);
  uint8_t small[3];
  size = 3;
  try {
    k->SavePublic(small, size);
    FAIL() << "no error";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88080);
  }
}

// DER SEQUENCE { INTEGER r, INTEGER s } of 32-byte values.
ByteArray Sig(const ByteArray& R, const ByteArray& S) {
  auto integer = [](const ByteArray& v) {
    ByteArray out{0x02};
    const bool pad = v[0] & 0x80;
    out.push_back(uint8_t(v.size() + pad));
    if (pad) out.push_back(0);
    out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  ByteArray body = integer(R), s = integer(S);
  body.insert(body.end(), s.begin(), s.end());
  ByteArray out{0x30, uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(PkEC, SignaturesVerifyAndOutOfRangeValuesAreInvalid) {
  auto k = Key(kP256, kI, kGIX, kGIY);
  const ByteArray msg{'a', 'b', 'c'};
  for (const char* oid : {"1.2.840.10045.4.3.2", "0.4.0.127.0.7.1.1.4.1.3"}) {
    auto c = TElECDSAPublicKeyCrypto::CreateFromOID(StrToOID(oid), nullptr);
    c->SetKeyMaterial(k.get());
    ByteArray sig = c->SignDetachedBytes(msg);
    if (std::string(oid).rfind("0.4", 0) == 0) { EXPECT_EQ(sig.size(), 64u); }
    EXPECT_EQ(c->VerifyDetached(msg.data(), 3, sig.data(), int32_t(sig.size())), 0) << oid;
    sig.back() ^= 1;
    EXPECT_EQ(c->VerifyDetached(msg.data(), 3, sig.data(), int32_t(sig.size())), 1) << oid;
  }
  const ByteArray n = k->GetN(), one(32, 0);
  ByteArray oneV = one;
  oneV.back() = 1;
  auto c = TElECDSAPublicKeyCrypto::CreateFromOID(StrToOID("1.2.840.10045.4.3.2"), nullptr);
  c->SetKeyMaterial(k.get());
  for (const ByteArray& sig : {Sig(n, oneV), Sig(oneV, n)})
    EXPECT_EQ(c->VerifyDetached(msg.data(), 3, sig.data(), int32_t(sig.size())), 1);
}

}  // namespace
}  // namespace pk_ec_test
}  // namespace ovik
