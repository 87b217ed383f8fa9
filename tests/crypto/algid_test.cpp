// Algorithm identifiers: factories, the parameter forms of each class,
// defaults written back, and the RSA-PSS parameters of openssl genpkey.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/rsa/rsa_der.h"
#include "rsa_support.h"

namespace ovik {
namespace algid_test {
namespace {

using namespace rsa_der;
using test::Fixture;

ByteArray Oid(const char* dotted) { return Tlv(0x06, StrToOID(dotted)); }
// The DER encoding of NULL: tag 5 and length 0.
const ByteArray kNull{0x05, 0x00};
// Takes the complete tag byte, so callers write 0xA0 for the constructed context tag [0] and 0xA1
// for [1].
ByteArray Ctx(uint8_t tag, ByteSpan inner) { return Tlv(tag, inner); }
// Writes a single content byte, so it suits values from 0 to 127; from 128 on, the top bit would
// make the INTEGER negative.
ByteArray IntV(int v) { return Tlv(0x02, ByteArray{uint8_t(v)}); }
// Many encoders put a NULL after a hash OID and some leave it out; the flag builds either form.
ByteArray HashAlg(const char* dotted, bool null = true) {
  return null ? Seq({Oid(dotted), kNull}) : Seq({Oid(dotted)});
}
const char* kSHA256 = "2.16.840.1.101.3.4.2.1";

std::unique_ptr<TElAlgorithmIdentifier> Load(const ByteArray& der) {
  return TElAlgorithmIdentifier::CreateFromBuffer(der.data(), int32_t(der.size()));
}

// Returns the message of the library's own exception, or an empty string when loading succeeds.
// Any other exception type passes through and fails the test.
std::string ErrorOf(const ByteArray& der) {
  try {
    Load(der);
  } catch (const EElAlgorithmIdentifierError& e) {
    return e.what();
  }
  return "";
}

TEST(AlgId, FactoryStructureAndSelection) {
  // Three faults of structure: an empty SEQUENCE, a third element after the parameters, and an
  // INTEGER in the place of the OID.
  EXPECT_EQ(ErrorOf(Tlv(0x30, {})), "Invalid algorithm identifier");
  EXPECT_EQ(ErrorOf(Seq({Oid("1.2.840.113549.1.1.1"), kNull, kNull})), "Invalid algorithm identifier");
  EXPECT_EQ(ErrorOf(Seq({IntV(1), kNull})), "Invalid algorithm identifier");
  // Well-formed, but the factory has no class for a bare hash OID, so the message differs from the
  // structural one.
  EXPECT_EQ(ErrorOf(Seq({Oid(kSHA256), kNull})), "Unknown algorithm identifier");
  EXPECT_EQ(ErrorOf(Seq({Oid("0.4.0.127.0.7.1.1.4.1.3")})), "Unknown algorithm identifier");
  // Two identifiers back to back: the object loader takes the first, the factory refuses.
  ByteArray two = Seq({Oid("1.2.840.113549.1.1.11"), kNull});
  ByteArray both = two;
  both.insert(both.end(), two.begin(), two.end());
  EXPECT_EQ(ErrorOf(both), "Invalid algorithm identifier");
  // Loading through the object itself stops after the first SEQUENCE and keeps its values,
  // although the buffer goes on.
  TElRSAAlgorithmIdentifier rsa;
  rsa.LoadFromBuffer(both.data(), int32_t(both.size()));
  EXPECT_EQ(rsa.GetSignatureHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);

  // The buffer and OID factories accept different sets. The MD5 OID loads from a buffer as an RSA
  // identifier but is refused by OID, while 0.4.0.127.0.7.1.1.4.1.3, refused from a buffer above,
  // is accepted by OID.
  auto md5 = Load(Seq({Oid("1.2.840.113549.2.5"), kNull}));
  ASSERT_TRUE(dynamic_cast<TElRSAAlgorithmIdentifier*>(md5.get()));
  EXPECT_EQ(md5->GetAlgorithm(), 0x7FFF);
  EXPECT_THROW(TElAlgorithmIdentifier::CreateByAlgorithmOID(StrToOID("1.2.840.113549.2.5")),
               EElAlgorithmIdentifierError);
  auto plain = TElAlgorithmIdentifier::CreateByAlgorithmOID(StrToOID("0.4.0.127.0.7.1.1.4.1.3"));
  ASSERT_TRUE(dynamic_cast<TElECDSAAlgorithmIdentifier*>(plain.get()));
  EXPECT_EQ(plain->GetAlgorithm(), 0x1D);
  EXPECT_EQ(plain->GetSignatureHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);

  auto sha256rsa = TElAlgorithmIdentifier::CreateByAlgorithm(0x08);
  EXPECT_EQ(OIDToStr(sha256rsa->GetAlgorithmOID()), "1.2.840.113549.1.1.11");
  EXPECT_EQ(sha256rsa->SaveToBytes(), Seq({Oid("1.2.840.113549.1.1.11"), kNull}));
  // The number selects the class and the OID but leaves the variant at 0, and GetAlgorithm reports
  // by variant: 0x5C here, and 0x59 for variant 1 in the EdDSA cases further down.
  auto ed = TElAlgorithmIdentifier::CreateByAlgorithm(0x59);
  auto* edp = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(ed.get());
  ASSERT_TRUE(edp);
  EXPECT_EQ(OIDToStr(ed->GetAlgorithmOID()), "1.3.101.100");
  EXPECT_EQ(edp->GetVariant(), 0);
  EXPECT_EQ(ed->GetAlgorithm(), 0x5C);
}

TEST(AlgId, RsaFamily) {
  // Absent and NULL parameters are both accepted for a signature OID.
  for (const ByteArray& der : {Seq({Oid("1.2.840.113549.1.1.11")}), Seq({Oid("1.2.840.113549.1.1.11"), kNull})}) {
    auto id = Load(der);
    EXPECT_EQ(id->GetSignatureHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
    EXPECT_FALSE(id->GetIsPublicKeyAlgorithm());
    EXPECT_TRUE(id->GetIsSignatureAlgorithm());
  }
  // The X.509 RSA OID carries the key size as an INTEGER, here 0x0800 or 2048 bits, and maps to
  // the same algorithm as the PKCS #1 key OID.
  auto x509 = Load(Seq({Oid("2.5.8.1.1"), Tlv(0x02, ByteArray{0x08, 0x00})}));
  EXPECT_EQ(x509->GetAlgorithm(), 0x00);
  EXPECT_TRUE(x509->GetIsPublicKeyAlgorithm());
  // The key OID does not take arbitrary parameters: a BOOLEAN is refused.
  EXPECT_EQ(ErrorOf(Seq({Oid("1.2.840.113549.1.1.1"), Tlv(0x01, ByteArray{0xFF})})),
            "Invalid algorithm identifier parameters");

  TElRSAAlgorithmIdentifier rsa;
  // Setting the hash rewrites the OID, so the algorithm number follows it without a separate call.
  rsa.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA512);
  EXPECT_EQ(OIDToStr(rsa.GetAlgorithmOID()), "1.2.840.113549.1.1.13");
  EXPECT_EQ(rsa.GetAlgorithm(), 0x0A);
  // This hash has no RSA signature OID here, so the identifier falls back to the plain key
  // algorithm and reports no usable hash.
  rsa.SetHashAlgorithm(SB_ALGORITHM_DGST_GOST_R3411_1994);
  EXPECT_EQ(rsa.GetAlgorithm(), 0x00);
  EXPECT_EQ(rsa.GetHashAlgorithm(), 0x7FFF);
  rsa.SetAlgorithmOID(StrToOID("1.2.840.10040.4.1"));  // not an RSA OID: unchanged
  EXPECT_EQ(OIDToStr(rsa.GetAlgorithmOID()), "1.2.840.113549.1.1.1");

  // PSS: absent, NULL and an empty SEQUENCE are all the defaults, written as NULL.
  for (const ByteArray& der : {Seq({Oid("1.2.840.113549.1.1.10")}), Seq({Oid("1.2.840.113549.1.1.10"), kNull}),
                               Seq({Oid("1.2.840.113549.1.1.10"), Seq({})})}) {
    auto id = Load(der);
    auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id.get());
    ASSERT_TRUE(pss);
    EXPECT_EQ(pss->HashAlgorithm, SB_ALGORITHM_DGST_SHA1);
    EXPECT_EQ(pss->SaltSize, 20);
    EXPECT_EQ(pss->SaveToBytes(), Seq({Oid("1.2.840.113549.1.1.10"), kNull}));
  }
  TElRSAPSSAlgorithmIdentifier pss;
  // The message hash and the mask generation hash are separate fields, and setting one does not
  // set the other in the encoding.
  pss.HashAlgorithm = pss.MGFHashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  pss.SaltSize = 32;
  // Tag [0] is the hash, [1] the mask function with its own hash, and [2] the salt length. The
  // trailer field keeps its default of 1, so [3] is not written.
  ByteArray want = Seq({Oid("1.2.840.113549.1.1.10"),
                        Seq({Ctx(0xA0, HashAlg(kSHA256)),
                             Ctx(0xA1, Seq({Oid("1.2.840.113549.1.1.8"), HashAlg(kSHA256)})), Ctx(0xA2, IntV(32))})});
  EXPECT_EQ(pss.SaveToBytes(), want);
  TElRSAPSSAlgorithmIdentifier salt64;
  salt64.SaltSize = 64;
  // Only the value that differs from the defaults is written, as DER requires: the salt of 64,
  // with no hash fields.
  EXPECT_EQ(salt64.SaveToBytes(), Seq({Oid("1.2.840.113549.1.1.10"), Seq({Ctx(0xA2, IntV(64))})}));
  EXPECT_FALSE(salt64.IsEqual(&pss));
  TElRSAPSSAlgorithmIdentifier def;
  // These two differ in nothing but the salt, 20 against 64, so the comparison has to look at it.
  EXPECT_FALSE(def.IsEqual(&salt64));

  // Joins the elements exactly as given, without sorting or checking them, so that wrong order and
  // duplicates can be built.
  auto pssParams = [](std::vector<ByteArray> elems) {
    ByteArray body;
    for (auto& e : elems) body.insert(body.end(), e.begin(), e.end());
    return Seq({Oid("1.2.840.113549.1.1.10"), Tlv(0x30, body)});
  };
  ByteArray a0 = Ctx(0xA0, HashAlg(kSHA256)), a1 = Ctx(0xA1, Seq({Oid("1.2.840.113549.1.1.8"), HashAlg(kSHA256)})),
            a2 = Ctx(0xA2, IntV(32)), a3 = Ctx(0xA3, IntV(1));
  // Fields must come in rising tag order and at most once: first [2] before [0], then [1] twice,
  // then a second [3] after a complete set.
  EXPECT_EQ(ErrorOf(pssParams({a2, a0})), "Invalid algorithm identifier parameters");
  EXPECT_EQ(ErrorOf(pssParams({a1, a1})), "Invalid algorithm identifier parameters");
  EXPECT_EQ(ErrorOf(pssParams({a0, a1, a2, a3, a3})), "Invalid algorithm identifier parameters");
  // A trailer of 2 is encoded correctly but not supported, so this gives the other message.
  EXPECT_EQ(ErrorOf(pssParams({Ctx(0xA3, IntV(2))})), "Unsupported algorithm parameters");
  // Hash parameters may be NULL or absent, as the next case shows, but not a BOOLEAN.
  EXPECT_EQ(ErrorOf(pssParams({Ctx(0xA0, Seq({Oid(kSHA256), Tlv(0x01, ByteArray{0})}))})),
            "Invalid algorithm identifier parameters");
  auto noNull = Load(pssParams({Ctx(0xA0, HashAlg(kSHA256, false))}));
  EXPECT_EQ(noNull->GetSignatureHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);

  // OAEP.
  TElRSAOAEPAlgorithmIdentifier oaep;
  // Only the label is set. The SHA-1 defaults stay out of the encoding until WriteDefaults is
  // switched on below.
  oaep.StrLabel = "abc";
  ByteArray labelOnly = Seq({Oid("1.2.840.113549.1.1.7"),
                             Seq({Ctx(0xA2, Seq({Oid("1.2.840.113549.1.1.9"), Tlv(0x04, ByteArray{'a', 'b', 'c'})}))})});
  EXPECT_EQ(oaep.SaveToBytes(), labelOnly);
  // Now the default hash and mask function are written in full, although a decoder would assume
  // the same values.
  oaep.WriteDefaults = true;
  EXPECT_EQ(oaep.SaveToBytes(),
            Seq({Oid("1.2.840.113549.1.1.7"),
                 Seq({Ctx(0xA0, HashAlg("1.3.14.3.2.26")),
                      Ctx(0xA1, Seq({Oid("1.2.840.113549.1.1.8"), HashAlg("1.3.14.3.2.26")})),
                      Ctx(0xA2, Seq({Oid("1.2.840.113549.1.1.9"), Tlv(0x04, ByteArray{'a', 'b', 'c'})}))})}));
  auto back = Load(labelOnly);
  EXPECT_EQ(dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(back.get())->StrLabel, "abc");
  ByteArray o0 = Ctx(0xA0, HashAlg(kSHA256)), o1 = Ctx(0xA1, Seq({Oid("1.2.840.113549.1.1.8"), HashAlg(kSHA256)}));
  auto oaepParams = [](std::vector<ByteArray> elems) {
    ByteArray body;
    for (auto& e : elems) body.insert(body.end(), e.begin(), e.end());
    return Seq({Oid("1.2.840.113549.1.1.7"), Tlv(0x30, body)});
  };
  // The same order and duplicate rules as for PSS, checked again because OAEP has its own
  // parameter fields.
  EXPECT_EQ(ErrorOf(oaepParams({o1, o0})), "Invalid algorithm identifier parameters");
  EXPECT_EQ(ErrorOf(oaepParams({o0, o1, o1})), "Invalid algorithm identifier parameters");

  // Assign across the family.
  TElRSAPSSAlgorithmIdentifier target;
  // A value far from the default, so that the check after Assign shows it was reset and not merely
  // left alone.
  target.SaltSize = 99;
  TElRSAAlgorithmIdentifier src;
  target.Assign(&src);
  EXPECT_EQ(target.SaltSize, 20);
  // The target keeps its class but takes over the OID of the source, here the plain RSA key OID.
  EXPECT_EQ(OIDToStr(target.GetAlgorithmOID()), "1.2.840.113549.1.1.1");
  TElDSAAlgorithmIdentifier dsa;
  // Assignment works within the RSA family only; a DSA source is refused with an exception.
  EXPECT_THROW(src.Assign(&dsa), EElAlgorithmIdentifierError);
}

TEST(AlgId, RsaPssFromOpenSSLGenpkey) {
  for (const char* name : {"algid_rsa_pss_sha256.der", "algid_rsa_pss_sha256_mgf256.der"}) {
    ByteArray der = Fixture(name);
    auto id = Load(der);
    auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id.get());
    ASSERT_TRUE(pss) << name;
    EXPECT_EQ(pss->HashAlgorithm, SB_ALGORITHM_DGST_SHA256);
    EXPECT_EQ(pss->SaltSize, 32);
    EXPECT_EQ(pss->TrailerField, 1);
    EXPECT_EQ(pss->SaveToBytes(), der) << name;  // and it writes back byte for byte
    // The copy must also encode to the same bytes, so Clone has to carry every parameter field.
    EXPECT_EQ(id->Clone()->SaveToBytes(), der);
  }
  // The mask generation hash is checked only for the file that sets it to SHA-256.
  auto two = Load(Fixture("algid_rsa_pss_sha256_mgf256.der"));
  EXPECT_EQ(dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(two.get())->MGFHashAlgorithm, SB_ALGORITHM_DGST_SHA256);
}

TEST(AlgId, DsaDhEcdsaEdDsaGost) {
  // 0x9F has its top bit set, so as a positive INTEGER the 128-byte value needs a leading zero,
  // 129 bytes in all. GetP returns it without that zero, and saving has to put it back.
  ByteArray p(129, 0x9F);
  p[0] = 0;
  auto dsa = Load(Seq({Oid("1.2.840.10040.4.1"), Seq({Tlv(0x02, p), IntV(5), IntV(2)})}));
  auto* d = dynamic_cast<TElDSAAlgorithmIdentifier*>(dsa.get());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetP().size(), 128u);
  EXPECT_EQ(dsa->SaveToBytes(), Seq({Oid("1.2.840.10040.4.1"), Seq({Tlv(0x02, p), IntV(5), IntV(2)})}));
  // For DSA signature OIDs both absent and NULL parameters load, and both are written as absent.
  for (const ByteArray& der : {Seq({Oid("1.2.840.10040.4.3")}), Seq({Oid("1.2.840.10040.4.3"), kNull})})
    EXPECT_EQ(Load(der)->SaveToBytes(), Seq({Oid("1.2.840.10040.4.3")}));
  // Domain parameters belong to the key OID and are refused on a signature OID.
  EXPECT_EQ(ErrorOf(Seq({Oid("1.2.840.10040.4.3"), Seq({IntV(1)})})), "Invalid algorithm identifier parameters");
  // A DSA key identifier may also come without domain parameters, and it is then written back
  // without them.
  EXPECT_EQ(Load(Seq({Oid("1.2.840.10040.4.1")}))->SaveToBytes(), Seq({Oid("1.2.840.10040.4.1")}));
  auto sha3 = Load(Seq({Oid("2.16.840.1.101.3.4.3.7")}));
  EXPECT_TRUE(sha3->GetIsSignatureAlgorithm());
  EXPECT_EQ(sha3->GetSignatureHashAlgorithm(), SB_ALGORITHM_DGST_SHA3_384);

  // The fourth INTEGER is the optional cofactor of X9.42: 23 = 2 * 11 + 1. It is accepted on
  // reading and dropped on writing, so this form does not round-trip byte for byte.
  auto dh = Load(Seq({Oid("1.2.840.10046.2.1"), Seq({IntV(23), IntV(5), IntV(11), IntV(2)})}));
  EXPECT_EQ(dh->SaveToBytes(), Seq({Oid("1.2.840.10046.2.1"), Seq({IntV(23), IntV(5), IntV(11)})}));
  // Diffie-Hellman needs its domain parameters, so NULL is refused.
  EXPECT_EQ(ErrorOf(Seq({Oid("1.2.840.10046.2.1"), kNull})), "Invalid algorithm identifier parameters");

  auto e256 = Load(Seq({Oid("1.2.840.10045.4.3.2")}));
  EXPECT_EQ(e256->GetSignatureHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  // Loaded without parameters but written with NULL, unlike the DSA signature identifiers above. A
  // changed default here would change the bytes.
  EXPECT_EQ(e256->SaveToBytes(), Seq({Oid("1.2.840.10045.4.3.2"), kNull}));
  const char* sha384 = "2.16.840.1.101.3.4.2.2";
  // This OID leaves the hash to the parameters. The hash may be a bare OID or one inside a
  // SEQUENCE; both load, and the bare form is written.
  for (const ByteArray& der : {Seq({Oid("1.2.840.10045.4.3"), Oid(sha384)}),
                               Seq({Oid("1.2.840.10045.4.3"), Seq({Oid(sha384)})})}) {
    auto id = Load(der);
    EXPECT_EQ(id->GetSignatureHashAlgorithm(), SB_ALGORITHM_DGST_SHA384);
    EXPECT_EQ(id->SaveToBytes(), Seq({Oid("1.2.840.10045.4.3"), Oid(sha384)}));
  }
  // The wrapped form may hold nothing but the OID, and without any parameters the hash would be
  // unknown, so both cases are refused.
  EXPECT_EQ(ErrorOf(Seq({Oid("1.2.840.10045.4.3"), Seq({Oid(sha384), kNull})})),
            "Invalid algorithm identifier parameters");
  EXPECT_EQ(ErrorOf(Seq({Oid("1.2.840.10045.4.3")})), "Invalid algorithm identifier parameters");
  TElECDSAAlgorithmIdentifier ecdsa;
  ecdsa.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(OIDToStr(ecdsa.GetAlgorithmOID()), "1.2.840.10045.4.3.2");
  // There is no OID of its own for MD5 here, so the identifier falls back to 1.2.840.10045.4.1.
  ecdsa.SetHashAlgorithm(SB_ALGORITHM_DGST_MD5);
  EXPECT_EQ(OIDToStr(ecdsa.GetAlgorithmOID()), "1.2.840.10045.4.1");

  // The parameter is an ENUMERATED: 3 selects variant 1, which reports algorithm 0x59.
  auto ed448 = Load(Seq({Oid("1.3.101.100"), Tlv(0x0A, ByteArray{3})}));
  EXPECT_EQ(ed448->GetAlgorithm(), 0x59);
  EXPECT_EQ(dynamic_cast<TElEdDSAAlgorithmIdentifier*>(ed448.get())->GetVariant(), 1);
  // The right tag with a value outside the known ones, or with two content bytes, is unsupported;
  // the wrong tag, an INTEGER holding the valid 3, is invalid.
  EXPECT_EQ(ErrorOf(Seq({Oid("1.3.101.100"), Tlv(0x0A, ByteArray{5})})), "Unsupported algorithm parameters");
  EXPECT_EQ(ErrorOf(Seq({Oid("1.3.101.100"), Tlv(0x0A, ByteArray{0, 1})})), "Unsupported algorithm parameters");
  EXPECT_EQ(ErrorOf(Seq({Oid("1.3.101.100"), IntV(3)})), "Invalid algorithm identifier parameters");
  // This OID takes no parameters at all, and even NULL is refused.
  EXPECT_NO_THROW(Load(Seq({Oid("1.3.101.101")})));
  EXPECT_EQ(ErrorOf(Seq({Oid("1.3.101.101"), kNull})), "Invalid algorithm identifier parameters");

  // Only two parameter sets are given. The third, the cipher set, is filled with its default on
  // loading or saving and then written out, so the result is longer than the input.
  auto gost = Load(Seq({Oid("1.2.643.2.2.19"), Seq({Oid("1.2.643.2.2.35.1"), Oid("1.2.643.2.2.30.1")})}));
  EXPECT_EQ(gost->SaveToBytes(), Seq({Oid("1.2.643.2.2.19"), Seq({Oid("1.2.643.2.2.35.1"), Oid("1.2.643.2.2.30.1"),
                                                                  Oid("1.2.643.2.2.31.1")})}));
}

TEST(AlgId, EcParameters) {
  const char* ec = "1.2.840.10045.2.1";
  ByteArray named = Seq({Oid(ec), Oid("1.2.840.10045.3.1.7")});
  auto id = Load(named);
  auto* e = dynamic_cast<TElECAlgorithmIdentifier*>(id.get());
  ASSERT_TRUE(e);
  EXPECT_EQ(OIDToStr(e->CurveOID), "1.2.840.10045.3.1.7");
  EXPECT_FALSE(e->SpecifiedCurve);
  EXPECT_EQ(id->SaveToBytes(), named);
  EXPECT_EQ(e->GetEncodedSizeEstimate(), 106);
  // NULL means that the curve is inherited from elsewhere. That is a state of its own, unlike
  // absent parameters, which are refused below.
  auto implicit = Load(Seq({Oid(ec), kNull}));
  EXPECT_TRUE(dynamic_cast<TElECAlgorithmIdentifier*>(implicit.get())->ImplicitCurve);
  EXPECT_EQ(implicit->SaveToBytes(), Seq({Oid(ec), kNull}));
  EXPECT_EQ(ErrorOf(Seq({Oid(ec)})), "Invalid algorithm identifier parameters");

  // Explicit P-256 (version 1, no seed, cofactor 1, no hash).
  ByteArray p = HexToBinary("00FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
  // The order has its top bit set and starts with a zero byte because it goes into an INTEGER. The
  // curve coefficients below are OCTET STRINGs of the 32-byte field width and need none.
  ByteArray n = HexToBinary("00FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  ByteArray a = HexToBinary("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC");
  ByteArray b = HexToBinary("5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B");
  // The leading 04 marks an uncompressed point: 32 bytes of x and 32 bytes of y follow.
  ByteArray g = HexToBinary("046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C2964FE342E2FE1A7F9B8EE7EB4A7C0F9E"
                            "162BCE33576B315ECECBB6406837BF51F5");
  // Builds explicit curve parameters. curveExtra goes after the two coefficients, where the seed
  // belongs, and tail after the order, where the optional cofactor and hash belong.
  auto domain = [&](int version, std::vector<ByteArray> curveExtra, std::vector<ByteArray> tail) {
    std::vector<ByteArray> curve = {Tlv(0x04, a), Tlv(0x04, b)};
    curve.insert(curve.end(), curveExtra.begin(), curveExtra.end());
    ByteArray cb;
    for (auto& c : curve) cb.insert(cb.end(), c.begin(), c.end());
    std::vector<ByteArray> s = {IntV(version), Seq({Oid("1.2.840.10045.1.1"), Tlv(0x02, p)}), Tlv(0x30, cb),
                                Tlv(0x04, g), Tlv(0x02, n)};
    s.insert(s.end(), tail.begin(), tail.end());
    ByteArray sb;
    for (auto& x : s) sb.insert(sb.end(), x.begin(), x.end());
    return Seq({Oid(ec), Tlv(0x30, sb)});
  };
  auto spec = Load(domain(1, {}, {IntV(1)}));
  auto* s = dynamic_cast<TElECAlgorithmIdentifier*>(spec.get());
  EXPECT_TRUE(s->SpecifiedCurve);
  // The sign byte of the INTEGER is removed on loading, so the 33 encoded bytes become 32.
  EXPECT_EQ(s->P.size(), 32u);
  EXPECT_EQ(s->N.size(), 32u);
  // No hash was given, so SHA-1 is assumed, and saving writes it out: the output has one element
  // more than the input.
  EXPECT_EQ(s->HashAlgorithm, SB_ALGORITHM_DGST_SHA1);
  EXPECT_EQ(spec->SaveToBytes(), domain(1, {}, {IntV(1), HashAlg("1.3.14.3.2.26")}));
  // Version 2 without a seed is refused, as is version 4 and a BOOLEAN in the place of the
  // cofactor.
  EXPECT_EQ(ErrorOf(domain(2, {}, {})), "Invalid algorithm identifier parameters");
  EXPECT_EQ(ErrorOf(domain(4, {}, {})), "Invalid algorithm identifier parameters");
  EXPECT_EQ(ErrorOf(domain(1, {}, {Tlv(0x01, ByteArray{0})})), "Invalid algorithm identifier parameters");
  // The cofactor and the hash are optional independently of each other. When the cofactor is left
  // out, H stays 0.
  auto withHash = Load(domain(1, {}, {Seq({Oid(kSHA256)})}));
  EXPECT_EQ(dynamic_cast<TElECAlgorithmIdentifier*>(withHash.get())->HashAlgorithm, SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(dynamic_cast<TElECAlgorithmIdentifier*>(withHash.get())->H, 0);
  // A seed survives a round trip.
  ByteArray seedBits = HexToBinary("00C49D360886E704936A6678E1139D26B7819F7E90");
  // The seed is a BIT STRING, so its first byte, 00, is the count of unused bits; Seed keeps that
  // byte along with the 20 bytes of the value.
  ByteArray seeded = domain(2, {Tlv(0x03, seedBits)}, {IntV(1), HashAlg("1.3.14.3.2.26")});
  auto sd = Load(seeded);
  ByteArray written = sd->SaveToBytes();
  // Checks that the encoding is stable: what was written loads again and is written the same way.
  EXPECT_EQ(Load(written)->SaveToBytes(), written);
  EXPECT_EQ(dynamic_cast<TElECAlgorithmIdentifier*>(sd.get())->Seed, seedBits);
  // A fresh identifier with nothing set has no encoding.
  TElECAlgorithmIdentifier fresh;
  EXPECT_THROW(fresh.SaveToBytes(), EElAlgorithmIdentifierError);
}

}  // namespace
}  // namespace algid_test
}  // namespace ovik
