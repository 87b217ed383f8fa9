// Finite-field Diffie-Hellman: agreement with openssl on ffdhe2048 keys,
// refusal of peer values that pin the secret, the built-in key's encodings,
// flags and size rules, and the key material's XML, parameter and factory
// behaviour.
#include <gtest/gtest.h>

#include <fstream>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/rsa/rsa_der.h"
#include "rsa_support.h"

namespace ovik {
namespace pk_dh_test {
namespace {

using test::RsaTempDir;
using test::RunCmd;
using test::RunOk;

// Path of the command-line program whose "pk derive" output is compared with openssl's.
const std::string kProbe = OVIK_PROBE_PATH;

// RFC 7919 ffdhe2048.
const ByteArray& Ffdhe2048() {
  // Built on first use and shared by reference, so tests copy it before changing it. It is 256
  // octets long and ends in 0xFF, so subtracting 1 from the last octet gives P - 1 without a
  // borrow.
  static const ByteArray p = HexToBinary(
      "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8"
      "F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935984F0C70E0E68B77E2A689DAF3EFE87"
      "21DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB1"
      "90B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F619172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC2200"
      "5C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF");
  return p;
}

// A key pair drawn on ffdhe2048.
std::unique_ptr<TElDHKeyMaterial> GroupKey() {
  auto k = std::make_unique<TElDHKeyMaterial>();
  k->SetP(Ffdhe2048());
  k->SetG(ByteArray{2});
  // Set before GenerateKey so that the key is drawn on the P and G given above and not on a new
  // group.
  k->SetPreserveGroup(true);
  k->GenerateKey(2048);
  return k;
}

// Brings padded and unpadded numbers to one form: {0, 0, 0, 8} becomes {8}. The last octet is kept
// even when it is zero, so {0, 0} becomes {0}, and an empty input stays empty.
ByteArray StripZeros(ByteSpan v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  return ByteArray(v.begin() + long(i), v.end());
}

// Returns the code of the E that F throws, or -1 when F returns normally. An exception of another
// type passes through and fails the test.
template <class E>
int32_t CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const E& e) {
    return e.GetCode();
  }
  return -1;
}

TEST(PkDH, Ffdhe2048SecretsEqualOpensslDerive) {
  RsaTempDir d;
  for (const char* n : {"a", "b"}) {
    ASSERT_TRUE(RunOk("openssl genpkey -algorithm DH -pkeyopt group:ffdhe2048 -out " + (d / n) + ".pem"));
    ASSERT_TRUE(RunOk("openssl pkey -in " + (d / n) + ".pem -pubout -out " + (d / n) + "pub.pem"));
  }
  // xxd breaks its output into lines, so tr joins them into one string. The limit of 512 hex
  // digits is the 256 octets of the prime.
  const std::string expected =
      RunCmd("openssl pkeyutl -derive -inkey " + (d / "a") + ".pem -peerkey " + (d / "b") + "pub.pem | xxd -p | tr -d '\\n'");
  // Both sides write the secret without leading zero octets (one secret in
  // 256 is shorter than the prime).
  ASSERT_TRUE(!expected.empty() && expected.size() <= 512u) << expected;
  EXPECT_EQ(RunCmd(kProbe + " pk derive dh " + (d / "a") + ".pem " + (d / "b") + "pub.pem"), expected + "\n");
  // Deriving from the other side as well shows that both private keys lead to the same secret.
  EXPECT_EQ(RunCmd(kProbe + " pk derive dh " + (d / "b") + ".pem " + (d / "a") + "pub.pem"), expected + "\n");
}

TEST(PkDH, ProbeX25519AndX448SecretsEqualOpensslDerive) {
  RsaTempDir d;
  for (const char* alg : {"x25519", "x448"}) {
    const std::string a = d / (std::string(alg) + "a"), b = d / (std::string(alg) + "b");
    for (const std::string& f : {a, b}) {
      ASSERT_TRUE(RunOk("openssl genpkey -algorithm " + std::string(alg) + " -out " + f + ".pem"));
      ASSERT_TRUE(RunOk("openssl pkey -in " + f + ".pem -pubout -outform DER -out " + f + "pub.der"));
    }
    const std::string expected =
        RunCmd("openssl pkeyutl -derive -inkey " + a + ".pem -peerkey " + b + "pub.der -peerform DER | xxd -p | tr -d '\\n'");
    // These secrets have a fixed length, unlike the finite-field ones: 32 octets for X25519 and 56
    // for X448, so 64 and 112 hex digits.
    ASSERT_EQ(expected.size(), std::string(alg) == "x448" ? 112u : 64u) << expected;
    EXPECT_EQ(RunCmd(kProbe + " pk derive " + alg + " " + a + ".pem " + b + "pub.der"), expected + "\n");
    EXPECT_EQ(RunCmd(kProbe + " pk derive " + alg + " " + b + ".pem " + a + "pub.der"), expected + "\n");
  }
}

TEST(PkDH, TwoGeneratedKeysAgreeAndEncryptGivesTheOwnValue) {
  auto a = GroupKey(), b = GroupKey();
  EXPECT_EQ(a->GetBits(), 2048);
  EXPECT_EQ(a->GetP(), Ffdhe2048());
  // G was set as the single octet 2 but reads back as four octets after generation, so comparisons
  // with it must allow for leading zeros.
  EXPECT_EQ(a->GetG(), (ByteArray{0, 0, 0, 2}));
  // The private value is half as long as P: 2048 / 2 / 8 = 128 octets.
  EXPECT_EQ(a->GetX().size(), 128u);
  EXPECT_EQ(a->GetX().back(), 0);
  a->SetPeerY(b->GetY());
  b->SetPeerY(a->GetY());
  TElPublicKeyCryptoFactory factory;
  auto ca = factory.CreateInstanceByAlgorithm(SB_ALGORITHM_PK_DH);
  auto cb = factory.CreateInstanceByAlgorithm(SB_ALGORITHM_PK_DH);
  ASSERT_TRUE(ca && cb);
  ca->SetKeyMaterial(a.get());
  cb->SetKeyMaterial(b.get());
  // With empty input the exponent is the key's own X, so encryption gives G^X mod P, which is Y.
  EXPECT_EQ(ca->EncryptBytes({}), a->GetY());
  const SecureBytes sa = ca->DecryptBytes({}), sb = cb->DecryptBytes({});
  EXPECT_EQ(sa, sb);
  // Leading zero octets are dropped, so the length varies. Going below 252 would take five of
  // them, a chance of about 1 in 2^40.
  EXPECT_GE(sa.size(), 252u);
  // An input replaces X as the exponent: G^x for x = 3 is 8.
  EXPECT_EQ(StripZeros(ca->EncryptBytes(ByteArray{3})), ByteArray{8});
}

// Peer values 0, 1, P - 1 and values from P up, and a secret of 1, would
// give a secret the peer knows without the private value.
TEST(PkDH, PeerValuesThatPinTheSecretAreRefused) {
  auto k = GroupKey();
  TElDHPublicKeyCrypto c;
  c.SetKeyMaterial(k.get());
  ByteArray pm1 = Ffdhe2048(), above = Ffdhe2048();
  pm1.back() -= 1;
  above.insert(above.begin(), 0x01);
  // {0, 0, 0, 1} shows that the value is judged and not its length, and above, with 0x01 put
  // before P, is one octet longer than the prime.
  const ByteArray cases[] = {ByteArray{0}, ByteArray{1}, ByteArray{0, 0, 0, 1}, pm1, Ffdhe2048(), above};
  for (const ByteArray& y : cases) {
    k->SetPeerY(y);
    EXPECT_THROW(c.DecryptBytes({}), EElCryptoProviderError) << BinaryToHexLower(y);
  }
  // A peer value of 2 lies within the range, so the refusals above come from the values and not
  // from the setup.
  k->SetPeerY(ByteArray{2});
  EXPECT_FALSE(c.DecryptBytes({}).empty());
  // 2^(P-1) mod P is 1 for the prime P.
  ByteArray e = Ffdhe2048();
  // The input replaces X, so this exponent turns an acceptable peer value into the secret 1. The
  // refusal must therefore look at the result too, not just at the peer value.
  e.back() -= 1;
  EXPECT_THROW(c.DecryptBytes(e), EElCryptoProviderError);
}

TEST(PkDH, BuiltInKeyEncodingsFlagsAndSizes) {
  TElDHKeyMaterial m;
  TElCustomCryptoKey* key = m.GetCryptoKey();
  ASSERT_NE(key, nullptr);
  // P, G and the peer's value alone count as a secret part, but agreeing
  // needs an X: its absence is reported, not taken as zero.
  key->SetKeyProp(SB_KEYPROP_DH_P(), ByteArray{0x17});
  key->SetKeyProp(SB_KEYPROP_DH_G(), ByteArray{0x05});
  key->SetKeyProp(SB_KEYPROP_DH_PEER_Y(), ByteArray{0x04});
  EXPECT_TRUE(key->GetIsPublic());
  EXPECT_TRUE(key->GetIsSecret());
  TElDHPublicKeyCrypto c;
  c.SetKeyMaterial(&m);
  try {
    c.DecryptBytes({});
    FAIL() << "no error";
  } catch (const ERozozuRazivuzeError& e) {
    EXPECT_STREQ(e.what(), "Buffer cannot be empty");
  }

  auto k = GroupKey();
  TElCustomCryptoKey* gk = k->GetCryptoKey();
  int32_t size = 0;
  gk->ExportPublic(nullptr, size);
  // The size query gives an upper estimate: 256 octets for P, 4 for G, the length of Y and 48 for
  // the DER headers. The real call then stores the length written in size, and the buffer is cut
  // to it.
  EXPECT_EQ(size, int32_t(256 + 4 + k->GetY().size() + 48));
  ByteArray out(static_cast<size_t>(size));
  gk->ExportPublic(out.data(), size);
  out.resize(size_t(size));
  EXPECT_EQ(out, rsa_der::Seq({rsa_der::Tlv(0x02, ByteArray{0}),
                               rsa_der::Seq({rsa_der::Tlv(0x02, Ffdhe2048()), rsa_der::Tlv(0x02, k->GetG())}),
                               rsa_der::Tlv(0x02, k->GetY())}));
  uint8_t small[3];
  int32_t three = 3;
  // Three octets cannot hold the encoding; the refusal is told by its code, which differs from the
  // one for a bad import below.
  EXPECT_EQ(CodeOf<EElCryptoProviderError>([&] { gk->ExportPublic(small, three); }), 88080);

  // An import of what was exported gives the same values; a refused one
  // (version 1, or an empty P) changes nothing.
  TElDHKeyMaterial other;
  TElCustomCryptoKey* ok = other.GetCryptoKey();
  ok->ImportPublic(out.data(), int32_t(out.size()));
  // The comparison is limited to the public values, as an imported public key has no X to match
  // the one in gk.
  EXPECT_TRUE(ok->Equals(gk, true));
  // ClonePublic hands over a raw pointer that the caller has to free.
  std::unique_ptr<TElCustomCryptoKey> pubCopy(gk->ClonePublic());
  EXPECT_TRUE(ok->Equals(pubCopy.get(), true));
  ByteArray v1 = out;
  // The outer sequence header takes 4 octets (0x30, 0x82 and two for the length) and the version's
  // tag and length take 2 more, so its value is at offset 6.
  v1[6] = 1;
  ByteArray emptyP = rsa_der::Seq({rsa_der::Tlv(0x02, ByteArray{0}),
                                     rsa_der::Seq({rsa_der::Tlv(0x02, ByteArray{}), rsa_der::Tlv(0x02, ByteArray{2})}),
                                     rsa_der::Tlv(0x02, ByteArray{3})});
  for (const ByteArray& bad : {v1, emptyP, ByteArray{0x30, 0x00}}) {
    EXPECT_EQ(CodeOf<EElCryptoProviderError>([&] { ok->ImportPublic(bad.data(), int32_t(bad.size())); }), 88070);
    // Checked after every refusal, so an import that stored some values before failing would be
    // noticed.
    EXPECT_EQ(other.GetP(), Ffdhe2048());
    EXPECT_EQ(other.GetY(), k->GetY());
  }
}

TEST(PkDH, KeyMaterialXMLParametersAndEstimates) {
  TElDHKeyMaterial m;
  // Loading accepts the element names Generator and Public, while saving writes G and Y. In
  // base64, Fw== is 0x17, BQ== is 0x05 and BA== is 0x04.
  m.LoadFromXML("<DHKeyValue><P>Fw==</P><Generator>BQ==</Generator><Public>BA==</Public></DHKeyValue>");
  EXPECT_EQ(m.GetP(), ByteArray{0x17});
  EXPECT_EQ(m.GetG(), ByteArray{0x05});
  EXPECT_EQ(m.GetCryptoKey()->GetKeyProp(SB_KEYPROP_DH_PEER_Y(), {}), ByteArray{0x04});
  // The loaded value is the peer's: the own Y stays empty.
  EXPECT_EQ(m.SaveToXML(false), "<DHKeyValue><P>Fw==</P><G>BQ==</G><Y></Y></DHKeyValue>");
  // The first document lacks P and the second has the wrong root element.
  for (const char* bad : {"<DHKeyValue><G>BQ==</G><Y>BA==</Y></DHKeyValue>", "<RSAKeyValue><P>Fw==</P></RSAKeyValue>"})
    EXPECT_THROW(m.LoadFromXML(bad), EElPublicKeyCryptoError) << bad;
  try {
    // A private value in the XML is refused outright and not skipped.
    m.LoadFromXML("<DHKeyValue><P>Fw==</P><G>BQ==</G><Y>BA==</Y><X>Aw==</X></DHKeyValue>");
    FAIL() << "no error";
  } catch (const EElPublicKeyCryptoError& e) {
    EXPECT_STREQ(e.what(), "Unsupported operation");
  }
  EXPECT_EQ(m.GetP(), ByteArray{0x17});

  auto k = GroupKey();
  int32_t size = 0;
  k->SavePublic(nullptr, size);
  ByteArray pub(static_cast<size_t>(size));
  k->SavePublic(pub.data(), size);
  // The public form is the bare integer Y, so the group has to travel separately, through
  // SaveParameters. The size asked for is exact here: pub is compared without being cut, unlike
  // the ExportPublic buffer.
  EXPECT_EQ(pub, rsa_der::Tlv(0x02, k->GetY()));
  TElDHAlgorithmIdentifier id;
  k->SaveParameters(&id);
  EXPECT_EQ(id.GetP(), Ffdhe2048());
  // The identifier gives the generator through GetQ, and without the leading zeros that GetG shows
  // after generation.
  EXPECT_EQ(id.GetQ(), ByteArray{2});

  TElDHPublicKeyCrypto c;
  c.SetKeyMaterial(k.get());
  // The estimate is the length of P and needs no input, so null and 0 will do.
  EXPECT_EQ(c.EstimateOutputSize(nullptr, 0, TElPublicKeyCrypto::pkoDecrypt), 256);
  // 257 octets is one more than P has, so the input is too long to serve as an exponent.
  EXPECT_THROW(c.EncryptBytes(ByteArray(257, 1)), EElPublicKeyCryptoError);

  // Public-only equality holds whichever side has X.
  auto pubOnly = std::make_unique<TElDHKeyMaterial>();
  pubOnly->SetP(k->GetP());
  pubOnly->SetG(k->GetG());
  pubOnly->SetY(k->GetY());
  EXPECT_TRUE(pubOnly->Equals(k.get(), true));
  EXPECT_TRUE(k->Matches(pubOnly.get()));
}

TEST(PkDH, FactoryMakesDHObjectsButNeverLoadsBytesAsDH) {
  TElPublicKeyCryptoFactory factory;
  EXPECT_NE(dynamic_cast<TElDHPublicKeyCrypto*>(factory.CreateInstanceByAlgorithm(SB_ALGORITHM_PK_DH).get()), nullptr);
  EXPECT_EQ(factory.CreateInstanceByAlgorithm(0x7409), nullptr);
  EXPECT_NE(dynamic_cast<TElDHKeyMaterial*>(factory.CreateKeyMaterial(SB_ALGORITHM_PK_DH).get()), nullptr);
  const ByteArray junk{1, 2, 3, 4, 5};
  EXPECT_EQ(factory.LoadKeyMaterial(junk.data(), int32_t(junk.size()), ""), nullptr);
  // Naming the algorithm makes no difference: DH has no loader for raw bytes here, and the answer
  // is null, not an exception.
  EXPECT_EQ(factory.LoadKeyMaterialByAlgorithm(SB_ALGORITHM_PK_DH, 0, junk.data(), int32_t(junk.size()), ""), nullptr);
}

}  // namespace
}  // namespace pk_dh_test
}  // namespace ovik
