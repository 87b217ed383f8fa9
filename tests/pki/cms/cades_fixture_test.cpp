// CAdES attribute values made by openssl and by a Python script: each reads
// to the script's values, re-encodes from its typed content byte for byte,
// and reference hashes equal `openssl dgst` of the referenced DER.
#include <gtest/gtest.h>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "cades_test_util.h"
#include "pki/cms/cades/cms_revocation_refs.h"
#include "pki/cms/cades/cms_signature_policy.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_storage.h"

namespace {

using namespace ovik;
using cades_test::Certificate;
using cades_test::Expected;
using cades_test::Fixture;
using cades_test::OpenSSLSha256;

// Reads Value, then encodes the typed content again (not the stored bytes).
void ExpectReencodes(TElCMSProperty& Attribute, const ByteArray& Value) {
  // SetValue leaves the attribute unmodified, so the first GetValue is the stored copy; the
  // encoder runs only after SetModified. Both must give Value. The attribute keeps its content
  // afterwards, so callers go on to check the typed fields.
  Attribute.SetValue(Value);
  EXPECT_FALSE(Attribute.GetModified());
  EXPECT_EQ(Attribute.GetValue(), Value);
  Attribute.SetModified(true);
  EXPECT_EQ(BinaryToHex(Attribute.GetValue()), BinaryToHex(Value));
}

TEST(CadesFixtures, OpenSSLSigningCertificateV2) {
  ByteArray value = cades_test::AttributeValue("openssl_cades.der", SB_OID_CMS_SIGNING_CERTIFICATE_V2, true);
  ASSERT_FALSE(value.empty());
  TElCMSSigningCertificate sc;
  // The version decides which OID GetOID reports and which identifier syntax is read, so it comes
  // before both.
  sc.SetVersion(2);
  EXPECT_EQ(BinaryToHex(sc.GetOID()), BinaryToHex(ToByteArray(SB_OID_CMS_SIGNING_CERTIFICATE_V2)));
  ExpectReencodes(sc, value);
  ASSERT_EQ(sc.GetCertIDCount(), 1);
  TElCMSSignerIdentifier* id = sc.GetCertID(0);
  EXPECT_EQ(id->GetHash().GetAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(BinaryToHexLower(id->GetHash().GetHashValue()), OpenSSLSha256("signer.der"));
  // The serial is kept as the INTEGER's content octets, leading zero included: C0 has its top bit
  // set and would read as negative without it.
  EXPECT_EQ(BinaryToHex(id->GetSerialNumber()), "00C0DE01");

  auto signer = Certificate("signer.der");
  auto other = Certificate("other.der");
  auto ca = Certificate("ca.der");
  EXPECT_TRUE(sc.MatchesCertificate(*signer));
  EXPECT_FALSE(sc.MatchesCertificate(*other));
  EXPECT_FALSE(sc.MatchesCertificate(*ca));

  // The same identifier built from the certificate gives the script's value.
  TElCMSSigningCertificate built;
  built.SetVersion(2);
  TElCMSSignerIdentifier* builtId = built.GetCertID(built.AddCertID());
  // The kind comes before SetFromCertificate because an identifier at its initial kind refuses a
  // hash other than SHA-1. The result is compared with the script's value and with OpenSSL's, so
  // three encoders have to agree.
  builtId->SetKind(ckESSCertIDv2);
  builtId->SetFromCertificate(*signer, SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(BinaryToHex(built.GetValue()), BinaryToHex(Fixture("signing_certificate_v2.der")));
  EXPECT_EQ(built.GetValue(), value);
}

TEST(CadesFixtures, ScriptSignedAttributes) {
  auto expected = Expected();

  TElCMSContentHints hints;
  ExpectReencodes(hints, Fixture("content_hints.der"));
  EXPECT_EQ(hints.GetContentDescription(), expected["hints.description"]);
  EXPECT_EQ(OIDToStr(hints.GetContentType()), expected["hints.type"]);

  TElCMSSignerLocation location;
  ExpectReencodes(location, Fixture("signer_location.der"));
  EXPECT_EQ(location.GetCountryName().GetValue(), expected["location.country"]);
  // The string kind is read from the tag and kept with the text; without it the two fields could
  // not be written back as PrintableString and UTF8String, and the byte comparison above would
  // fail.
  EXPECT_EQ(location.GetCountryName().GetKind(), dskPrintable);
  EXPECT_EQ(location.GetLocalityName().GetValue(), expected["location.locality"]);
  EXPECT_EQ(location.GetLocalityName().GetKind(), dskUTF8);
  ASSERT_EQ(location.GetPostalAddressLineCount(), 2);
  EXPECT_EQ(location.GetPostalAddressLine(0)->GetValue() + "|" + location.GetPostalAddressLine(1)->GetValue(),
            expected["location.lines"]);

  TElCMSSignaturePolicy policy;
  ExpectReencodes(policy, Fixture("signature_policy.der"));
  EXPECT_EQ(OIDToStr(policy.GetPolicyIdentifier()), expected["policy.oid"]);
  EXPECT_EQ(policy.GetPolicyHash().GetAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(BinaryToHexLower(policy.GetPolicyHash().GetHashValue()), expected["policy.hash"]);
  ASSERT_EQ(policy.GetPolicyQualifierCount(), 2);
  EXPECT_EQ(policy.GetPolicyQualifier(0)->GetKind(), spqkSPURI);
  EXPECT_EQ(policy.GetPolicyQualifier(0)->GetSPURI(), expected["policy.spuri"]);
  TElCMSSigPolicyQualifier* notice = policy.GetPolicyQualifier(1);
  EXPECT_EQ(notice->GetKind(), spqkUserNotice);
  EXPECT_EQ(notice->GetOrganization(), expected["policy.organization"]);
  EXPECT_EQ(notice->GetExplicitText(), expected["policy.notice"]);
  ASSERT_EQ(notice->GetNoticeNumberCount(), 2);
  EXPECT_EQ(std::to_string(notice->GetNoticeNumber(0)) + "," + std::to_string(notice->GetNoticeNumber(1)),
            expected["policy.numbers"]);

  // One value per commitment; qualifiers are not kept.
  TElCMSCommitmentTypeIndication commitments;
  // This attribute has one value per commitment, so it goes through SetValues and GetValues
  // instead of ExpectReencodes. The origin value returns byte for byte; the custom one loses its
  // qualifier and comes back as its OID alone, 2A030405 for 1.2.3.4.5 inside a SEQUENCE of 6
  // octets.
  commitments.SetValues({Fixture("commitment_origin.der"), Fixture("commitment_custom.der")});
  EXPECT_TRUE(commitments.GetProofOfOrigin());
  EXPECT_FALSE(commitments.GetProofOfCreation());
  ASSERT_EQ(commitments.GetCustomCommitmentTypes().size(), 1u);
  EXPECT_EQ(OIDToStr(commitments.GetCustomCommitmentTypes()[0]), "1.2.3.4.5");
  std::vector<ByteArray> values;
  commitments.GetValues(values);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], Fixture("commitment_origin.der"));
  EXPECT_EQ(BinaryToHex(values[1]), "300606042A030405");
}

TEST(CadesFixtures, ScriptRevocationReferences) {
  auto expected = Expected();
  TElCMSRevocationRefs refs;
  ByteArray value = Fixture("revocation_refs.der");
  ExpectReencodes(refs, value);
  ASSERT_EQ(refs.GetRevocationRefCount(), 1);
  TElCMSRevocationRef* ref = refs.GetRevocationRef(0);
  ASSERT_EQ(ref->GetCRLRefCount(), 1);
  ASSERT_EQ(ref->GetOCSPRefCount(), 2);

  TElCertificateRevocationList crl;
  ASSERT_EQ(crl.LoadFromBuffer(Fixture("ca.crl")), 0);
  TElCMSCRLValidatedID* crlRef = ref->GetCRLRef(0);
  EXPECT_EQ(crlRef->GetHash().GetAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(BinaryToHexLower(crlRef->GetHash().GetHashValue()), OpenSSLSha256("ca.crl"));
  EXPECT_TRUE(crlRef->GetIdentifier().GetIssuer().IsEqual(crl.GetIssuer()));
  // The two formats follow the syntax: a CRL's issue time is a UTCTime, while producedAt below is
  // a GeneralizedTime.
  EXPECT_EQ(DateTimeToUTCTime(crlRef->GetIdentifier().GetIssuedTime()), expected["crl.issued"]);
  EXPECT_EQ(std::to_string(crlRef->GetIdentifier().GetCRLNumber()), expected["crl.number"]);

  TElCMSOCSPResponsesID* byName = ref->GetOCSPRef(0);
  TElCMSOCSPResponsesID* byKey = ref->GetOCSPRef(1);
  EXPECT_EQ(BinaryToHexLower(byName->GetHash().GetHashValue()), OpenSSLSha256("ocsp_name.der"));
  EXPECT_EQ(BinaryToHexLower(byKey->GetHash().GetHashValue()), OpenSSLSha256("ocsp_key.der"));
  // A responder is identified by name or by key hash, one of the two. The key hash stays empty for
  // a responder given by name, which tells the two forms apart.
  EXPECT_GT(byName->GetIdentifier().GetResponderID().GetName().GetCount(), 0);
  EXPECT_TRUE(byName->GetIdentifier().GetResponderID().GetKeyHash().empty());
  EXPECT_EQ(BinaryToHexLower(byKey->GetIdentifier().GetResponderID().GetKeyHash()), expected["ocsp.keyhash"]);
  EXPECT_EQ(DateTimeToGeneralizedTime(byName->GetIdentifier().GetProducedAt()), expected["ocsp_name.produced"]);
  EXPECT_EQ(DateTimeToGeneralizedTime(byKey->GetIdentifier().GetProducedAt()), expected["ocsp_key.produced"]);

  // Built from the CRL and the responses themselves: the same value.
  TElMemoryCRLStorage crls;
  crls.Add(&crl);
  TElOCSPResponse name, key;
  name.Load(Fixture("ocsp_name.der"));
  key.Load(Fixture("ocsp_key.der"));
  TElCMSRevocationRefs built;
  // The comparison is byte for byte, so the responses go in the fixture's order, by name first,
  // then by key. They are passed as pointers, so name and key have to outlive the call.
  built.GetRevocationRef(built.AddRevocationRef())->AddRevocationData(&crls, {&name, &key}, SB_ALGORITHM_DGST_SHA256);
  EXPECT_EQ(BinaryToHex(built.GetValue()), BinaryToHex(value));
}

// The issuer of an ESS identifier's issuerSerial is any directory name among
// its general names, compared as the same name for trust; a general name of
// another type names no issuer. The PAdES handler asks the same routine.
TEST(CadesFixtures, SigningCertificateIssuerIsAnyOfItsDirectoryNames) {
  auto signer = Certificate("signer.der");
  auto other = Certificate("other.der");
  TElCMSSigningCertificate genuine;
  genuine.SetVersion(2);
  TElCMSSignerIdentifier* made = genuine.GetCertID(genuine.AddCertID());
  made->SetKind(ckESSCertIDv2);
  made->SetFromCertificate(*signer, SB_ALGORITHM_DGST_SHA256);
  // The genuine hash goes into each row below. Since it matches the signer throughout, the outcome
  // of a row depends on the issuer names and the serial number alone.
  const ByteArray hash = made->GetHash().GetHashValue();

  // 0xA4 is the directoryName choice of GeneralName. Name is itself a choice, so the tag is
  // explicit and wraps the whole encoded name, whereas the DNS name (0x82) and the URI (0x86)
  // below replace the string's own tag.
  const ByteArray issuer = WriteConstructedFromArray(0xA4, {signer->GetIssuerNameEncoded()});
  // A well-formed directory name with the single attribute commonName (55 04 03), so it fails to
  // match by content and not by syntax.
  const ByteArray elsewhere = WriteConstructedFromArray(
      0xA4, {WriteArraySequence({WriteArraySet({WriteArraySequence(
                {WriteOID(BytesOf("\x55\x04\x03")), WritePrimitive(0x0C, BytesOf("Elsewhere"))})})})});
  const ByteArray dns = WritePrimitive(0x82, BytesOf("ca.example")),
                  uri = WritePrimitive(0x86, BytesOf("http://ca.example/"));
  struct Row {
    const char* name;
    ByteArrayList names;
    // The certificate whose serial number goes into the row. With other here, the issuer agrees
    // and the serial does not, and a match needs both.
    const TElX509Certificate* serialOf;
    bool matches;
  };
  const Row rows[] = {
      {"the issuer", {issuer}, signer.get(), true},
      {"a DNS name, then the issuer", {dns, issuer}, signer.get(), true},
      {"a URI, another directory name, then the issuer", {uri, elsewhere, issuer}, signer.get(), true},
      {"a DNS name only", {dns}, signer.get(), false},
      {"another directory name only", {elsewhere}, signer.get(), false},
      {"the issuer, another serial", {issuer}, other.get(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ByteArray serial = WriteInteger(GetCertificateSerialNumber(*row.serialOf));
    // An ESSCertIDv2 made of hash and issuerSerial. The algorithm is left out because SHA-256,
    // which made the hash, is the default.
    const ByteArray id = WriteArraySequence(
        {WritePrimitive(0x04, hash), WriteArraySequence({WriteArraySequence(row.names), serial})});
    TElCMSSigningCertificate sc;
    sc.SetVersion(2);
    sc.SetValue(WriteArraySequence({WriteArraySequence({id})}));
    // The reader drops identifiers it cannot parse, and an attribute left without one could not
    // match. This check keeps the rows that expect false from passing for that reason.
    ASSERT_EQ(sc.GetCertIDCount(), 1);
    EXPECT_EQ(sc.MatchesCertificate(*signer), row.matches);
  }
}

TEST(CadesFixtures, ScriptRevocationValuesAndCertificateRefs) {
  TElCMSRevocationValues values;
  ExpectReencodes(values, Fixture("revocation_values.der"));
  ASSERT_EQ(values.GetCRLCount(), 1);
  ASSERT_EQ(values.GetOCSPResponseCount(), 2);
  // CRLs and responses are kept with their own DER, so the octets equal the files they came from,
  // and the encoder can repeat them unchanged.
  EXPECT_EQ(values.GetCRL(0)->GetCRLBinary(), Fixture("ca.crl"));
  EXPECT_EQ(values.GetOCSPResponse(0)->GetData(), Fixture("ocsp_name.der"));
  EXPECT_EQ(values.GetOCSPResponse(1)->GetData(), Fixture("ocsp_key.der"));

  TElCMSCertificateRefs certRefs;
  ExpectReencodes(certRefs, Fixture("certificate_refs.der"));
  ASSERT_EQ(certRefs.GetCertificateRefCount(), 1);
  EXPECT_EQ(BinaryToHexLower(certRefs.GetCertificateRef(0)->GetHash().GetHashValue()), OpenSSLSha256("ca.der"));
  // The reference names the CA's certificate, not the signer's. The temporary certificate lives
  // until the end of the full expression, long enough for the call.
  EXPECT_TRUE(certRefs.GetCertificateRef(0)->MatchesCertificate(*Certificate("ca.der")));
  EXPECT_FALSE(certRefs.GetCertificateRef(0)->MatchesCertificate(*Certificate("signer.der")));
}

}  // namespace

namespace {

// `ovik-probe cms attrs` prints the typed attributes of each signer and
// whether each encodes back to the bytes read.
TEST(CadesFixtures, ProbeAttrs) {
  auto expected = Expected();
  int status = 0;
  std::string out = cms_test::RunTool(std::string(OVIK_PROBE_PATH) + " cms attrs " + cades_test::Path("signed_attrs.der"),
                                      &status);
  ASSERT_EQ(status, 0) << out;
  // Ends at issuer= because the issuer text is not pinned here; the serial number is looked for as
  // a separate piece.
  std::string signer = "signingCertificateV2: sha256 " + OpenSSLSha256("signer.der") + " issuer=";
  // Each piece is searched for on its own, so the order among pieces is not checked. A trailing
  // newline pins the end of a line, and the two commitment lines share one piece so that they must
  // follow each other directly.
  const std::string lines[] = {
      signer,
      "serial=00c0de01\n",
      "signaturePolicy: " + expected["policy.oid"] + " sha256 " + expected["policy.hash"] +
          " spuri=" + expected["policy.spuri"] + " notice=" + expected["policy.organization"] + ":" +
          expected["policy.numbers"] + "/" + expected["policy.notice"] + "\n",
      "commitmentType: 1.2.840.113549.1.9.16.6.1\ncommitmentType: 1.2.3.4.5\n",
      "signerLocation: country=AM locality=" + expected["location.locality"] + " address=Rustaveli 1|3101\n",
      "contentHints: description=" + expected["hints.description"] + " type=1.2.840.113549.1.7.1\n",
      "completeCertificateRefs: sha256 " + cades_test::OpenSSLSha256("ca.der") + " issuer=",
      "completeRevocationRefs: entries=1 crl=sha256 " + OpenSSLSha256("ca.crl") + " number=" + expected["crl.number"] +
          " ocsp=sha256 " + OpenSSLSha256("ocsp_name.der") + " byName ocsp=sha256 " + OpenSSLSha256("ocsp_key.der") +
          " byKey\n",
      "revocationValues: crls=1 ocsp=2\n",
      "reencodes: signingCertificateV2 yes\n",
      "reencodes: signaturePolicy yes\n",
      // The custom commitment was read with a qualifier, which is not kept.
      "reencodes: commitmentType no\n",
      "reencodes: signerLocation yes\n",
      "reencodes: contentHints yes\n",
      "reencodes: completeCertificateRefs yes\n",
      "reencodes: completeRevocationRefs yes\n",
      "reencodes: revocationValues yes\n",
  };
  for (const std::string& line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  // The OpenSSL message refers to the same signer certificate, so the signer text built above
  // applies to this output too.
  out = cms_test::RunTool(std::string(OVIK_PROBE_PATH) + " cms attrs " + cades_test::Path("openssl_cades.der"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(signer), std::string::npos) << out;
  EXPECT_NE(out.find("reencodes: signingCertificateV2 yes\n"), std::string::npos) << out;
}

}  // namespace
