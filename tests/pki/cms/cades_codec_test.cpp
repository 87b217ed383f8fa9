// The CAdES attribute codecs on hand-made values: encodings of built
// content, tolerant list readers, strict DER, text that a restricted string
// type cannot carry, and damaged input.
#include <functional>

#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "cades_test_util.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/cades/cms_revocation_refs.h"
#include "pki/cms/cades/cms_signature_policy.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using cms_test::Cat;
using cms_test::E;
using cms_test::H;

const std::string kShaOid = "608648016503040201";  // sha256
ByteArray Sha256Alg() { return E(0x30, {cms_test::OID(kShaOid), H("0500")}); }
ByteArray Octets(const std::string& Hex) { return E(0x04, {H(Hex)}); }

// Turns an expected throw into a comparable number. Only EElCMSError is caught, so another
// exception type leaves the helper and fails the test, and -1 means that F returned normally; a
// thrown code of 0 therefore stays distinct from no error.
int32_t ErrorCode(const std::function<void()>& F) {
  try {
    F();
  } catch (const EElCMSError& e) {
    return e.GetCode();
  }
  return -1;
}

TEST(CadesCodec, BuiltContentEncodings) {
  TElCMSContentHints hints;
  hints.SetContentType(H("2A864886F70D010701"));
  EXPECT_EQ(BinaryToHex(hints.GetValue()), "300B06092A864886F70D010701");
  hints.SetContentDescription("abc");
  EXPECT_EQ(BinaryToHex(hints.GetValue()), "30100C0361626306092A864886F70D010701");

  TElCMSCommitmentTypeIndication ct;
  // Creation is set first, yet origin (ending 0601) is written before creation (ending 0606), and
  // the custom types come last. The attribute is multi-valued, so each commitment becomes a
  // SEQUENCE of its own.
  ct.SetProofOfCreation(true);
  ct.SetProofOfOrigin(true);
  ct.GetCustomCommitmentTypes().push_back(H("2A03"));
  std::vector<ByteArray> v;
  ct.GetValues(v);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(BinaryToHex(v[0]), "300D060B2A864886F70D0109100601");
  EXPECT_EQ(BinaryToHex(v[1]), "300D060B2A864886F70D0109100606");
  EXPECT_EQ(BinaryToHex(v[2]), "300406022A03");
  EXPECT_EQ(ErrorCode([&] { ct.GetValue(); }), 0);

  // ESSCertIDv2 leaves out SHA-256 and names any other hash.
  TElCMSSigningCertificate sc;
  sc.SetVersion(2);
  TElCMSSignerIdentifier* id = sc.GetCertID(sc.AddCertID());
  id->GetHash().SetAlgorithm(SB_ALGORITHM_DGST_SHA256);
  id->GetHash().SetHashValue(H("AABB"));
  EXPECT_EQ(BinaryToHex(sc.GetValue()), "30083006300404" "02AABB");
  id->GetHash().SetAlgorithm(SB_ALGORITHM_DGST_SHA512);
  // The hash was changed through the nested identifier, and an unmodified attribute hands back the
  // octets it stores; the mark makes GetValue encode the typed content again. The lengths then
  // follow from the algorithm: 15 octets plus 4 for the hash give 0x13, and each outer SEQUENCE
  // adds two.
  sc.SetModified(true);
  EXPECT_EQ(BinaryToHex(sc.GetValue()), "30173015301330" "0D06096086480165030402030500" "0402AABB");
  // ESSCertID is SHA-1 with 20 octets only.
  sc.SetVersion(0);
  sc.SetModified(true);
  EXPECT_EQ(ErrorCode([&] { sc.GetValue(); }), SB_CMS_ERROR_INVALID_HASH);
  TElCMSSignerIdentifier v1;
  // An identifier left at its initial kind takes SHA-1 only; for another hash,
  // SetKind(ckESSCertIDv2) has to come before SetFromCertificate, as the fixture tests do.
  EXPECT_EQ(ErrorCode([&] { v1.SetFromCertificate(*cades_test::Certificate("signer.der"), SB_ALGORITHM_DGST_SHA256); }),
            SB_CMS_ERROR_ESSCERTID_SHA1_ONLY);

  TElCMSSignaturePolicy implied;
  implied.SetValue(H("0500"));
  EXPECT_TRUE(implied.GetImplied());
  EXPECT_EQ(BinaryToHex(implied.GetValue()), "0500");

  // Six postal address lines at most are written; all are read.
  TElCMSSignerLocation loc;
  for (int i = 0; i < 7; ++i) loc.GetPostalAddressLine(loc.AddPostalAddressLine())->SetValue("L");
  ByteArray six = loc.GetValue();
  TElCMSSignerLocation back;
  back.SetValue(six);
  EXPECT_EQ(back.GetPostalAddressLineCount(), 6);
  ByteArray line = H("13014C");
  back.SetValue(E(0x30, {E(0xA2, {E(0x30, {line, line, line, line, line, line, line})})}));
  EXPECT_EQ(back.GetPostalAddressLineCount(), 7);

  TElCMSRevocationRefs refs;
  TElCMSRevocationRef* r = refs.GetRevocationRef(refs.AddRevocationRef());
  // An entry without references is still written, as an empty SEQUENCE, since entries of this
  // attribute correspond to certificates by position. With empty lists included, each side adds 6
  // octets, A00430023000 and A10430023000, which makes the entry 0x0C octets long and the value
  // 0x0E.
  EXPECT_EQ(BinaryToHex(refs.GetValue()), "30023000");
  refs.SetIncludeEmptyLists(true);
  refs.SetModified(true);
  EXPECT_EQ(BinaryToHex(refs.GetValue()), "300E300CA00430023000A10430023000");
  r->AddCRLRef();
  r->AddOCSPRef();
  r->GetCRLRef(0)->GetHash().SetAlgorithm(SB_ALGORITHM_DGST_SHA256);
  r->GetOCSPRef(0)->GetHash().SetAlgorithm(SB_ALGORITHM_DGST_SHA256);
  refs.SetIncludeEmptyLists(false);
  struct {
    uint8_t kind;
    int32_t crls, ocsps;
  } const kinds[] = {{0, 1, 1}, {1, 1, 0}, {2, 0, 1}};
  for (const auto& k : kinds) {
    // Kind 0 writes both lists, 1 prefers CRL references and 2 OCSP references. The preference
    // acts on output only: refs keeps both lists, so one object serves all three rounds.
    refs.SetPreferredRefKind(k.kind);
    refs.SetModified(true);
    TElCMSRevocationRefs read;
    read.SetValue(refs.GetValue());
    ASSERT_EQ(read.GetRevocationRefCount(), 1);
    EXPECT_EQ(read.GetRevocationRef(0)->GetCRLRefCount(), k.crls) << int(k.kind);
    EXPECT_EQ(read.GetRevocationRef(0)->GetOCSPRefCount(), k.ocsps) << int(k.kind);
  }
  // With only OCSP references, kind 1 still writes them.
  r->ClearCRLRefs();
  refs.SetPreferredRefKind(1);
  refs.SetModified(true);
  TElCMSRevocationRefs read;
  read.SetValue(refs.GetValue());
  EXPECT_EQ(read.GetRevocationRef(0)->GetOCSPRefCount(), 1);
}

// A tolerant list drops a malformed entry; a malformed frame fails the value.
TEST(CadesCodec, ListReadersDropBadEntries) {
  ByteArray good = E(0x30, {E(0x30, {Sha256Alg(), Octets("01")})});
  ByteArray bad = E(0x30, {H("0500")});
  TElCMSCertificateRefs certRefs;
  // The bad entry sits between two equal good ones: a count of 2 shows that reading goes on after
  // the drop and that duplicates are kept.
  certRefs.SetValue(E(0x30, {good, bad, good}));
  EXPECT_EQ(certRefs.GetCertificateRefCount(), 2);
  // A bare SHA-1 hash is read and, once re-encoded, written in the long form.
  certRefs.SetValue(E(0x30, {E(0x30, {Octets("0102")})}));
  EXPECT_EQ(certRefs.GetCertificateRef(0)->GetHash().GetAlgorithm(), SB_ALGORITHM_DGST_SHA1);
  certRefs.SetModified(true);
  EXPECT_EQ(BinaryToHex(certRefs.GetValue()), "30133011300F300906052B0E03021A050004020102");

  TElCMSSigningCertificate sc;
  sc.SetVersion(2);
  sc.SetValue(E(0x30, {E(0x30, {E(0x30, {Octets("AA")}), E(0x30, {H("0101FF")})})}));
  EXPECT_EQ(sc.GetCertIDCount(), 1);

  ByteArray crlId = E(0x30, {E(0x30, {}), E(0x17, {BytesOf("260101000000Z")})});
  ByteArray crlIdGen = E(0x30, {E(0x30, {}), E(0x18, {BytesOf("20260101000000Z")})});
  ByteArray hash = E(0x30, {Sha256Alg(), Octets("01")});
  auto crlRefs = [](std::initializer_list<ByteArray> Refs) {
    ByteArray items;
    for (const ByteArray& r : Refs) items = Cat({items, r});
    return E(0xA0, {E(0x30, {E(0x30, {items})})});
  };
  TElCMSRevocationRefs refs;
  // The empty first entry is kept, so positions hold. In CAdES syntax a CRL identifier's issue
  // time is a UTCTime (0x17) and the identifier itself is optional, which makes the entry with the
  // GeneralizedTime (0x18) the malformed one; two of the three references remain.
  refs.SetValue(E(0x30, {E(0x30, {}), E(0x30, {crlRefs({E(0x30, {hash, crlId}), E(0x30, {hash, crlIdGen}),
                                                        E(0x30, {hash})})})}));
  ASSERT_EQ(refs.GetRevocationRefCount(), 2);
  EXPECT_EQ(refs.GetRevocationRef(1)->GetCRLRefCount(), 2);
  EXPECT_EQ(ErrorCode([&] { refs.SetValue(E(0x30, {E(0x30, {H("0500"), H("0500"), H("0500"), H("0500")})})); }),
            SB_CMS_ERROR_INVALID_REVOCATION_REFS);

  TElCMSSignaturePolicy policy;
  EXPECT_EQ(ErrorCode([&] { policy.SetValue(E(0x30, {cms_test::OID("2A03"), Octets("0102")})); }),
            SB_CMS_ERROR_INVALID_SIGNATURE_POLICY);
  // The input stays stored after a failed read.
  EXPECT_EQ(BinaryToHex(policy.GetStoredValue()), "300806022A0304020102");
}

// SignerAttributeV2 keeps claimed attributes and an attribute certificate of
// either kind; SignerAttribute carries one of the two.
TEST(CadesCodec, SignerAttributes) {
  ByteArray claimed = E(0x30, {E(0x30, {cms_test::OID("55040C"), E(0x31, {E(0x0C, {BytesOf("Signer")})})})});
  // The certificate is kept as raw DER: a SEQUENCE with the INTEGER 1 is no attribute certificate,
  // yet it reads and writes back unchanged.
  ByteArray certificate = E(0x30, {cms_test::Int(1)});
  ByteArray v2 = E(0x30, {E(0xA0, {claimed}), E(0xA1, {E(0x30, {E(0xA0, {certificate})})})});
  TElCMSSignerAttributes a;
  // The version selects both the OID and the syntax, so it has to be set before SetValue. In
  // version 1 the certified part is a list whose items are tagged [0] for an attribute certificate
  // and [1] for another kind, given as type and value.
  a.SetVersion(1);
  EXPECT_EQ(OIDToStr(a.GetOID()), "0.4.0.19122.1.1");
  a.SetValue(v2);
  ASSERT_EQ(a.GetClaimedAttributes().GetCount(), 1);
  EXPECT_EQ(OIDToStr(a.GetClaimedAttributes().GetAttributeType(0)), "2.5.4.12");
  EXPECT_EQ(a.GetCertifiedAttributes(), certificate);
  a.SetModified(true);
  EXPECT_EQ(BinaryToHex(a.GetValue()), BinaryToHex(v2));

  ByteArray other = E(0x30, {E(0xA1, {E(0x30, {E(0xA1, {E(0x30, {cms_test::OID("2A03"), certificate})})})})});
  a.SetValue(other);
  EXPECT_EQ(BinaryToHex(a.GetOtherAttrCertType()), "2A03");
  EXPECT_EQ(a.GetCertifiedAttributes(), certificate);
  a.SetModified(true);
  EXPECT_EQ(BinaryToHex(a.GetValue()), BinaryToHex(other));

  // Version 0 writes the certificate alone when there is one.
  a.SetVersion(0);
  // The older syntax is a choice, so once a certificate is added, the claimed attributes read here
  // no longer reach the output. That output has only [1], holding the certificate directly with no
  // list around it. A tag outside [0] and [1] fails the whole value.
  a.SetValue(E(0x30, {E(0xA0, {claimed})}));
  EXPECT_EQ(a.GetClaimedAttributes().GetCount(), 1);
  a.SetCertifiedAttributes(certificate);
  a.SetModified(true);
  EXPECT_EQ(BinaryToHex(a.GetValue()), BinaryToHex(E(0x30, {E(0xA1, {certificate})})));
  EXPECT_EQ(ErrorCode([&] { a.SetValue(E(0x30, {E(0xA2, {certificate})})); }), SB_CMS_ERROR_INVALID_SIGNER_ATTRIBUTES);
}

// A CRL that does not load is dropped; the other values stay as read.
TEST(CadesCodec, RevocationValuesDropBadCRL) {
  ByteArray crl = cades_test::Fixture("ca.crl");
  ByteArray ocsp = cades_test::Fixture("ocsp_key.der");
  TElCMSRevocationValues values;
  values.SetValue(E(0x30, {E(0xA0, {E(0x30, {E(0x30, {cms_test::Int(1)}), crl})})}));
  ASSERT_EQ(values.GetCRLCount(), 1);
  EXPECT_EQ(values.GetCRL(0)->GetCRLBinary(), crl);
  ByteArray onlyOCSP = E(0x30, {E(0xA1, {E(0x30, {ocsp})})});
  values.SetValue(onlyOCSP);
  EXPECT_EQ(values.GetCRLCount(), 0);
  EXPECT_EQ(values.GetOCSPResponseCount(), 1);
  values.SetModified(true);
  EXPECT_EQ(values.GetValue(), onlyOCSP);
  values.Clear();
  EXPECT_EQ(BinaryToHex(values.GetValue()), "3000");
  // Other values belong to the value they were read with.
  values.SetValue(E(0x30, {E(0xA2, {E(0x30, {cms_test::OID("2A03"), H("0500")})})}));
  EXPECT_EQ(BinaryToHex(values.GetOtherRevValType()), "2A03");
  // This read must clear the other-values type and content; left over, they would come out again
  // as an extra [2] field in the encoding compared below.
  values.SetValue(onlyOCSP);
  EXPECT_TRUE(values.GetOtherRevValType().empty());
  values.SetModified(true);
  EXPECT_EQ(values.GetValue(), onlyOCSP);
}

// DER means DER: indefinite or long-form lengths and trailing octets are
// refused wherever the value is read.
TEST(CadesCodec, StrictDer) {
  ByteArray value = cades_test::Fixture("signing_certificate_v2.der");
  ASSERT_GE(value.size(), 4u);
  size_t header = value[1] < 0x80 ? 2 : 2 + (value[1] & 0x7F);
  ByteArray content(value.begin() + ptrdiff_t(header), value.end());
  // The same length with one more length octet than needed.
  ByteArray longForm = Cat({H("3082"), H(IntToHex(content.size(), 4)), content});
  ByteArray indefinite = Cat({H("3080"), content, H("0000")});
  ByteArray trailing = Cat({value, H("00")});
  for (const ByteArray& v : {longForm, indefinite, trailing}) {
    TElCMSSigningCertificate sc;
    sc.SetVersion(2);
    EXPECT_EQ(ErrorCode([&] { sc.SetValue(v); }), SB_CMS_ERROR_INVALID_SIGNING_CERTIFICATE) << BinaryToHex(v);
    EXPECT_EQ(sc.GetCertIDCount(), 0);
  }
  // A serial number with a redundant leading octet drops the identifier.
  TElCMSSigningCertificate sc;
  sc.SetVersion(2);
  // The INTEGER 02020001 has a zero before an octet whose top bit is clear, so DER forbids the
  // zero. In a serial such as 00C0DE01 it is needed, as C0 would otherwise read as negative. The
  // fault costs the one identifier, not the value, so SetValue does not throw.
  sc.SetValue(E(0x30, {E(0x30, {E(0x30, {Octets("AA"), E(0x30, {E(0x30, {}), H("02020001")})})})}));
  EXPECT_EQ(sc.GetCertIDCount(), 0);
}

// Text that IA5String, PrintableString, TeletexString or VisibleString cannot
// carry is never cut to single octets.
TEST(CadesCodec, TextOutsideRestrictedStringTypes) {
  // The choice of character matters: cut to its low octet, U+0161 becomes 0x61, the letter a. The
  // damaged text would look plausible, so the outcome has to be an error or a string type wide
  // enough to hold the character.
  const std::string s = "\xC5\xA1";  // U+0161
  TElCMSSignaturePolicy policy;
  policy.SetPolicyIdentifier(H("2A03"));
  policy.GetPolicyHash().SetAlgorithm(SB_ALGORITHM_DGST_SHA256);
  TElCMSSigPolicyQualifier* q = policy.GetPolicyQualifier(policy.AddPolicyQualifier());
  q->SetKind(spqkSPURI);
  q->SetSPURI("https://ovik.dev/" + s);
  EXPECT_EQ(ErrorCode([&] { policy.GetValue(); }), SB_CMS_ERROR_INVALID_POLICY_QUALIFIER);
  q->SetSPURI("https://ovik.dev/a");
  EXPECT_NE(BinaryToHex(policy.GetValue()).find(BinaryToHex(BytesOf("https://ovik.dev/a"))), std::string::npos);

  // A user notice falls back to UTF8String for both texts.
  q->SetKind(spqkUserNotice);
  q->SetOrganization("Org");
  q->SetExplicitText("Notice " + s);
  policy.SetModified(true);
  ByteArray written = policy.GetValue();
  TElCMSSignaturePolicy back;
  back.SetValue(written);
  ASSERT_EQ(back.GetPolicyQualifierCount(), 1);
  EXPECT_EQ(back.GetPolicyQualifier(0)->GetExplicitText(), "Notice " + s);
  EXPECT_EQ(back.GetPolicyQualifier(0)->GetOrganization(), "Org");
  EXPECT_TRUE(back.GetPolicyQualifier(0)->GetUseUTF8());

  // A DirectoryString of a restricted kind becomes a UTF8String.
  struct {
    TSBASN1DirectoryStringKind kind;
    std::string text;
    // Expected tag, length and text: 13 is PrintableString, 14 TeletexString, 0C UTF8String, 1E
    // BMPString and 1C UniversalString. The @ in a@b is ASCII but outside the PrintableString set,
    // so it falls back as well. BMP and Universal hold U+0161 in two and four octets and need no
    // fallback.
    std::string hex;
  } const cases[] = {
      {dskPrintable, "AM", "1302414D"},
      {dskPrintable, "Gyumri " + s, "0C094779756D726920C5A1"},
      {dskPrintable, "a@b", "0C03614062"},
      {dskTeletex, "x", "140178"},
      {dskTeletex, s, "0C02C5A1"},
      {dskBMP, s, "1E020161"},
      {dskUniversal, s, "1C0400000161"},
  };
  for (const auto& c : cases) {
    TElASN1DirectoryString ds;
    ds.SetKind(c.kind);
    ds.SetValue(c.text);
    EXPECT_EQ(BinaryToHex(ds.SaveToBuffer()), c.hex) << c.text;
    TElASN1DirectoryString read;
    ASSERT_TRUE(read.LoadFromBuffer(ds.SaveToBuffer()));
    EXPECT_EQ(read.GetValue(), c.text);
  }

  TElCMSSignaturePolicyStore store;
  store.SetSPDocSpecOID(H("2A03"));
  store.SetUseLocalURI(true);
  store.SetSPDocLocalURI("file:///" + s);
  EXPECT_EQ(ErrorCode([&] { store.GetValue(); }), SB_CMS_ERROR_INVALID_POLICY_STORE);
  store.SetSPDocLocalURI("file:///p");
  EXPECT_EQ(BinaryToHex(store.GetValue()), "300F06022A031609" + BinaryToHex(BytesOf("file:///p")));
}

// Setting content leaves the Included and Signed marks to the caller.
TEST(CadesCodec, SettersLeaveIncludedAlone) {
  TElCMSCommitmentTypeIndication ct;
  ct.SetProofOfOrigin(true);
  ct.SetProofOfCreation(true);
  TElCMSContentHints hints;
  hints.SetContentDescription("x");
  hints.SetContentType(H("2A03"));
  TElCMSSignaturePolicy policy;
  policy.SetPolicyIdentifier(H("2A03"));
  // The list type is spelled out because the three addresses have different pointer types, from
  // which a braced list cannot deduce one.
  for (TElCMSProperty* p : std::initializer_list<TElCMSProperty*>{&ct, &hints, &policy}) {
    EXPECT_FALSE(p->GetIncluded());
    EXPECT_FALSE(p->GetSigned());
    EXPECT_TRUE(p->GetModified());
  }
}

// Every prefix and every one-octet change of each fixture value reads to an
// error or a value; nothing crashes and nothing but the system's errors leaves.
TEST(CadesCodec, DamagedValuesNeverCrash) {
  using Factory = std::function<std::unique_ptr<TElCMSProperty>()>;
  struct Case {
    const char* file;
    Factory make;
  };
  auto signerAttributes = [] {
    auto p = std::make_unique<TElCMSSignerAttributes>();
    p->SetVersion(1);
    return p;
  };
  const Case cases[] = {
      {"content_hints.der", [] { return std::make_unique<TElCMSContentHints>(); }},
      {"signer_location.der", [] { return std::make_unique<TElCMSSignerLocation>(); }},
      {"signature_policy.der", [] { return std::make_unique<TElCMSSignaturePolicy>(); }},
      {"signing_certificate_v2.der",
       [] {
         auto p = std::make_unique<TElCMSSigningCertificate>();
         p->SetVersion(2);
         return p;
       }},
      {"certificate_refs.der", [] { return std::make_unique<TElCMSCertificateRefs>(); }},
      {"revocation_refs.der", [] { return std::make_unique<TElCMSRevocationRefs>(); }},
      {"revocation_values.der", [] { return std::make_unique<TElCMSRevocationValues>(); }},
      {"", signerAttributes},
      {"", [] { return std::make_unique<TElCMSSignaturePolicyStore>(); }},
      {"", [] { return std::make_unique<TElCMSContentReference>(); }},
  };
  // Values of the kinds that have no fixture file.
  std::vector<ByteArray> inlineValues = {
      E(0x30, {E(0xA0, {E(0x30, {E(0x30, {cms_test::OID("55040C"), E(0x31, {E(0x0C, {BytesOf("S")})})})})}),
               E(0xA1, {E(0x30, {E(0xA1, {E(0x30, {cms_test::OID("2A03"), E(0x30, {cms_test::Int(1)})})})})}),
               E(0xA2, {E(0x30, {})})}),
      E(0x30, {cms_test::OID("2A03"), E(0x16, {BytesOf("file:///p")})}),
      E(0x30, {cms_test::OID("2A03"), Octets("0102"), Octets("0304")})};
  // Cases without a fixture take the inline values in order: signer attributes, policy store,
  // content reference. Both lists must be kept in step; a value given to the wrong codec would
  // just raise an accepted error.
  size_t nextInline = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ByteArray value = *c.file ? cades_test::Fixture(c.file) : inlineValues[nextInline++];
    ASSERT_FALSE(value.empty());
    // Each attempt gets a fresh object, so no state carries over from a former failure. Input that
    // still reads is encoded again, with the mark set to run the encoder over the damaged content.
    // Exception and types derived from it are absorbed; others fail the test.
    auto attempt = [&](ByteSpan Input) {
      auto p = c.make();
      try {
        p->SetValue(Input);
        p->SetModified(true);
        p->GetValue();
      } catch (const Exception&) {
      }
    };
    for (size_t n = 0; n < value.size(); ++n) attempt(ByteSpan(value.data(), n));
    for (size_t i = 0; i < value.size(); ++i) {
      ByteArray damaged = value;
      // Odd offsets flip the top bit, even ones the lowest. In the first two octets 30 turns into
      // 31, a SET, and a short length such as 10 into 90, a long form announcing 16 length octets.
      // Each round starts from a new copy, so one octet differs.
      damaged[i] ^= (i % 2) ? 0x80 : 0x01;
      attempt(damaged);
    }
  }
}

}  // namespace
