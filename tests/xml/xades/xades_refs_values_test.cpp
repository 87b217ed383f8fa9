// Certificate and revocation references and values, signer roles and the
// production place with a street.
#include <gtest/gtest.h>

#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_extensions.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/xades/xades_refs.h"
#include "xml/xades/xades_roles.h"
#include "xml/xades/xades_values.h"

namespace ovik {
namespace {

using namespace test::xades_ns;
using test::ErrorOf;

// Builds references and values from real CRLs and OCSP responses, matches them against their
// sources and compares the saved XML with exact text. References carry an identifier and a digest,
// both of which take part in matching. Values keep their bytes on load and are decoded only when
// an object is asked for. The role and place tests cover element names, copying and the refusal to
// copy between the older class and its V2 counterpart. Forms reads a fixture from the forms
// folder, and each test builds its own models, so their order does not matter.
ByteArray Forms(const std::string& name) { return test::ReadXAdESFile("forms/" + name); }

// A failed load is recorded but does not stop the test, as the fatal assertions of gtest cannot be
// used in a function that returns a value. The caller therefore gets an object, never null, and
// owns it.
std::unique_ptr<TElCertificateRevocationList> LoadCRL(const std::string& name) {
  auto crl = std::make_unique<TElCertificateRevocationList>();
  ByteArray der = Forms(name);
  EXPECT_EQ(crl->LoadFromBuffer(der), 0) << name;
  return crl;
}

TEST(XAdESRefs, CRLRefFromCRLAndMatching) {
  auto crl = LoadCRL("crl.der");
  TElXMLCRLRefs refs;
  // A null CRL is answered with -1 and leaves no entry behind, so the next call fills item 0.
  EXPECT_EQ(refs.AddCRL(nullptr, xdmSHA256, XAdES_v1_3_2), -1);
  ASSERT_EQ(refs.AddCRL(crl.get(), xdmSHA256, XAdES_v1_3_2), 0);
  TElXMLCRLRef* ref = refs.GetItem(0);
  EXPECT_EQ(ref->GetCRLIdentifier()->GetIssuer(), "CN=Ovik XAdES Test CA, O=Ovik, C=SK");
  EXPECT_EQ(ref->GetCRLIdentifier()->GetNumber(), 42);
  EXPECT_TRUE(ref->Matches(crl.get()));
  EXPECT_FALSE(ref->Matches(nullptr));

  // One attribute of the issuer is enough; an empty issuer matches by digest.
  ref->GetCRLIdentifier()->SetIssuer("O=Ovik");
  EXPECT_TRUE(ref->Matches(crl.get()));
  ref->GetCRLIdentifier()->SetIssuer("");
  EXPECT_TRUE(ref->Matches(crl.get()));
  // The digest still fits here, so the false result shows that the issuer has to agree as well and
  // is not just a hint.
  ref->GetCRLIdentifier()->SetIssuer("O=Other");
  EXPECT_FALSE(ref->Matches(crl.get()));
  // Text that does not parse as a name makes the match fail quietly; it does not raise.
  ref->GetCRLIdentifier()->SetIssuer("not a name");
  EXPECT_FALSE(ref->Matches(crl.get()));
  auto other = LoadCRL("crl_big.der");
  // With the issuer emptied only the digest is left to decide, and that of another CRL differs.
  ref->GetCRLIdentifier()->SetIssuer("");
  EXPECT_FALSE(ref->Matches(other.get()));
  // An unknown digest method raises instead of giving false. The issuer must still be empty at
  // this point, so that the match gets as far as the digest.
  ref->GetDigestAlgAndValue()->SetDigestMethod("urn:unknown");
  EXPECT_THROW(ref->Matches(crl.get()), ERozozuRazivuzeError);
}

// CRL numbers run to twenty octets: the full number is kept and written.
TEST(XAdESRefs, LongCRLNumberKeptAsDecimal) {
  auto crl = LoadCRL("crl_big.der");
  TElXMLCRLRefs refs;
  ASSERT_EQ(refs.AddCRL(crl.get(), xdmSHA256, XAdES_v1_3_2), 0);
  TElXMLCRLIdentifier* id = refs.GetItem(0)->GetCRLIdentifier();
  // The value is larger than 2^64 - 1 = 18446744073709551615, so no built-in integer of 64 bits
  // can hold it. The text keeps the full number, while GetNumber falls back to -1.
  EXPECT_EQ(id->GetNumberText(), "18591708106338011391");
  EXPECT_EQ(id->GetNumber(), -1);
  test::XAdESOut out(kNS132);
  std::string saved = out.Saved(refs.GetItem(0)->SaveToXML(out.Doc()));
  // Saving has to go by the text: written from the integer, the number would come out as -1 or be
  // dropped.
  EXPECT_NE(saved.find("<x:Number>18591708106338011391</x:Number>"), std::string::npos) << saved;

  EXPECT_EQ(IntegerOctetsToDecimal(ByteArray{0x00}), "0");
  // The leading zero octet marks the number as positive: 00 FF is 255, whereas FF alone would be
  // negative in the signed encoding of DER.
  EXPECT_EQ(IntegerOctetsToDecimal(ByteArray{0x00, 0xFF}), "255");
  // Twenty octets of 7F make a number of 159 bits, about 7.3 * 10^47, which has 48 decimal digits.
  EXPECT_EQ(IntegerOctetsToDecimal(ByteArray(20, 0x7F)).size(), 48u);
  // The top bit is set, so the octets stand for a negative number, and the answer is an empty text
  // instead of a wrong positive one.
  EXPECT_EQ(IntegerOctetsToDecimal(ByteArray{0x80}), "");
}

TEST(XAdESRefs, CRLIdentifierNumberText) {
  struct Case {
    const char* text;
    int32_t number;
  };
  // Zero is a valid number and must not be mixed up with a missing one. Text that is not a number,
  // a negative number and empty text all read as -1.
  for (const Case& c : {Case{"42", 42}, Case{"0", 0}, Case{"x1", -1}, Case{"-5", -1}, Case{"", -1}}) {
    auto doc = test::XAdESDoc(kNS132, std::string("<x:CRLIdentifier><x:Issuer>CN=A</x:Issuer><x:IssueTime>t"
                                                  "</x:IssueTime><x:Number>") +
                                          c.text + "</x:Number></x:CRLIdentifier>");
    TElXMLCRLIdentifier id(XAdES_v1_3_2);
    id.LoadFromXML(test::Body(*doc));
    EXPECT_EQ(id.GetNumber(), c.number) << c.text;
    test::XAdESOut out(kNS132);
    std::string saved = out.Saved(id.SaveToXML(out.Doc()));
    // The element is written exactly for the rows with a number of 0 or more, so the rejected
    // texts are dropped on saving and not copied through.
    EXPECT_EQ(saved.find("Number") != std::string::npos, c.number >= 0) << saved;
  }
  // A CRL without a number gives 0.
  TElXMLCRLIdentifier id(XAdES_v1_3_2);
  EXPECT_TRUE(id.IsEmpty());
  // Setting 0 counts as content: the identifier stops being empty, although the value is what a
  // plain integer would start with.
  id.SetNumber(0);
  EXPECT_FALSE(id.IsEmpty());
}

TEST(XAdESRefs, OCSPRefByNameOrKey) {
  for (const char* file : {"ocsp.der", "ocsp_key.der"}) {
    TElOCSPResponse response;
    response.Load(Forms(file));
    bool byKey = std::string(file) == "ocsp_key.der";
    // The flag asks for the key form where the response offers a choice. Neither fixture does, so
    // both settings must give the same identifier.
    for (bool prefer : {false, true}) {
      TElXMLOCSPRefs refs;
      ASSERT_EQ(refs.AddOCSPResponse(&response, prefer, xdmSHA256, XAdES_v1_3_2), 0);
      TElXMLOCSPIdentifier* id = refs.GetItem(0)->GetOCSPIdentifier();
      // The name response carries no key hash, so the flag does not change it.
      EXPECT_EQ(id->GetResponderIDType(), byKey ? xritByKey : xritByName) << file;
      // The key form holds the key hash as base64 text, the name form the distinguished name as
      // readable text. The type set on the identifier tells a reader which of the two it is.
      EXPECT_EQ(id->GetResponderID(), byKey ? "f57t6P+yu6P7pFx6B5yjQSXEkts=" : "CN=Ovik XAdES Test CA, O=Ovik, C=SK");
      EXPECT_TRUE(refs.GetItem(0)->Matches(&response));
    }
    // Before 1.3.2 the text stands directly in ResponderID.
    TElXMLOCSPRefs old;
    // The flag is true here, and in the round with the key response the key text is written too,
    // but the older version has no child element to say that it is a key.
    old.AddOCSPResponse(&response, true, xdmSHA256, XAdES_v1_2_2);
    test::XAdESOut out(kNS122);
    std::string saved = out.Saved(old.GetItem(0)->SaveToXML(out.Doc()));
    // The search text starts at the opening tag and ends with the next bracket, so the whole
    // content of ResponderID must be this text, with no ByKey or ByName inside.
    EXPECT_NE(saved.find("<x:ResponderID>" + old.GetItem(0)->GetOCSPIdentifier()->GetResponderID() + "<"),
              std::string::npos);
    // The type cannot be set below 1.3.2, since there would be nowhere to write it.
    EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { old.GetItem(0)->GetOCSPIdentifier()->SetResponderIDType(xritByKey); })
                  .first,
              726279);
  }
  TElOCSPResponse a, b;
  a.Load(Forms("ocsp.der"));
  b.Load(Forms("ocsp_key.der"));
  TElXMLOCSPRefs refs;
  refs.AddOCSPResponse(&a, false, xdmSHA256, XAdES_v1_3_2);
  // The reference was made from the other response, so it must not match this one.
  EXPECT_FALSE(refs.GetItem(0)->Matches(&b));
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { refs.GetItem(1); }), std::make_pair(724995, std::string("Index out of bounds (1).")));
}

TEST(XAdESRefs, OCSPIdentifierLoadsEveryResponderForm) {
  struct Case {
    const char* ns;
    TSBXAdESVersion v;
    const char* responder;
    const char* text;
    uint8_t type;
  };
  // The third row has plain text under 1.3.2, where a child element is usual: it is still read, as
  // a name, and its outer spaces are trimmed. The fourth row is the ordinary form of 1.2.2.
  for (const Case& c : {Case{kNS132.c_str(), XAdES_v1_3_2, "<x:ByKey>a2V5</x:ByKey>", "a2V5", xritByKey},
                        Case{kNS132.c_str(), XAdES_v1_3_2, "<x:ByName>CN=A</x:ByName>", "CN=A", xritByName},
                        Case{kNS132.c_str(), XAdES_v1_3_2, " CN=Plain ", "CN=Plain", xritByName},
                        Case{kNS122.c_str(), XAdES_v1_2_2, "CN=Old", "CN=Old", xritByName}}) {
    auto doc = test::XAdESDoc(c.ns, std::string("<x:OCSPIdentifier URI=\"u\"><x:ResponderID>") + c.responder +
                                        "</x:ResponderID><x:ProducedAt>p</x:ProducedAt></x:OCSPIdentifier>");
    TElXMLOCSPIdentifier id(c.v);
    id.LoadFromXML(test::Body(*doc));
    EXPECT_EQ(id.GetResponderID(), c.text);
    EXPECT_EQ(id.GetResponderIDType(), c.type);
    EXPECT_EQ(id.GetURI(), "u");
    EXPECT_EQ(id.GetProducedAt(), "p");
  }
}

TEST(XAdESRefs, RevocationRefsLoadInOrderAndSaveWrappersWhenUsed) {
  // The unknown child inside CRLRefs is skipped and does not fail the load; it is also missing
  // from the saved text. OtherRefs holds foreign content, which has to come back with its own
  // namespace.
  auto doc = test::XAdESDoc(
      kNS132,
      "<x:CompleteRevocationRefs Id=\"r\"><x:CRLRefs><x:CRLRef><x:DigestAlgAndValue><ds:DigestMethod Algorithm=\"m\"/>"
      "<ds:DigestValue>AAAA</ds:DigestValue></x:DigestAlgAndValue></x:CRLRef><x:foo/></x:CRLRefs><x:OtherRefs>"
      "<x:OtherRef><q xmlns=\"urn:q\">z</q></x:OtherRef></x:OtherRefs></x:CompleteRevocationRefs>");
  TElXMLCompleteRevocationRefs refs(XAdES_v1_3_2);
  refs.LoadFromXML(test::Body(*doc));
  EXPECT_EQ(refs.GetCRLRefs().GetCount(), 1);
  EXPECT_EQ(refs.GetOCSPRefs().GetCount(), 0);
  EXPECT_EQ(refs.GetOtherRefs().GetCount(), 1);
  test::XAdESOut out(kNS132);
  // There is no OCSPRefs element, because that list is empty. The ds namespace is declared again
  // on each element that uses it, as exclusive canonical XML does when no output parent already
  // declares it.
  EXPECT_EQ(out.Saved(refs.SaveToXML(out.Doc())),
            "<x:CompleteRevocationRefs xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\" Id=\"r\"><x:CRLRefs><x:CRLRef>"
            "<x:DigestAlgAndValue><ds:DigestMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Algorithm=\"m\">"
            "</ds:DigestMethod><ds:DigestValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">AAAA</ds:DigestValue>"
            "</x:DigestAlgAndValue></x:CRLRef></x:CRLRefs><x:OtherRefs><x:OtherRef><q xmlns=\"urn:q\">z</q>"
            "</x:OtherRef></x:OtherRefs></x:CompleteRevocationRefs>");
  // An empty CompleteCertificateRefs still has its CertRefs.
  TElXMLCompleteCertificateRefs certs(XAdES_v1_3_2);
  test::XAdESOut out2(kNS132);
  EXPECT_EQ(out2.Saved(certs.SaveToXML(out2.Doc())),
            "<x:CompleteCertificateRefs xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:CertRefs></x:CertRefs>"
            "</x:CompleteCertificateRefs>");
}

// Values decode to the bytes of their sources, once; a value that is not a
// CRL raises and is never taken for one.
TEST(XAdESValues, DecodedObjectsAndTheirSources) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(Forms("form_XL_v132.xml"));
  TElXMLDOMElement* rv = nullptr;
  TElXMLDOMElement* cv = nullptr;
  // The function refers to itself by reference, which is what lets a lambda recurse. It does not
  // stop at a match, so the last element of each name in document order wins.
  std::function<void(TElXMLDOMElement*)> find = [&](TElXMLDOMElement* e) {
    if (e->GetLocalName() == "RevocationValues") rv = e;
    if (e->GetLocalName() == "CertificateValues") cv = e;
    for (TElXMLDOMElement* c : ChildElements(e)) find(c);
  };
  find(doc->GetDocumentElement());
  ASSERT_TRUE(rv && cv);
  TElXMLRevocationValues values(XAdES_v1_3_2);
  values.LoadFromXML(rv);
  // Decoding happens at this call, not during the load. The second call below must return the same
  // pointer, which shows that the decoded object is kept and owned by the value.
  TElAbstractCRL* crl = values.GetCRLValues().GetCRL(0);
  EXPECT_EQ(crl->GetCRLBinary(), Forms("crl.der"));
  EXPECT_EQ(values.GetCRLValues().GetCRL(0), crl);
  EXPECT_EQ(values.GetOCSPValues().GetOCSPResponse(0)->GetData(), Forms("ocsp.der"));
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { values.GetCRLValues().GetCRL(1); }).first, 724995);
  TElXMLCertificateValues certs(XAdES_v1_3_2);
  certs.LoadFromXML(cv);
  ASSERT_EQ(certs.GetCertificates().GetCount(), 2);
  // The same rule as for CRLs: asking twice gives the same certificate object, so callers may hold
  // the pointer while the list stays unchanged.
  TElX509Certificate* c0 = certs.GetCertificates().GetCertificate(0);
  EXPECT_EQ(certs.GetCertificates().GetCertificate(0), c0);

  auto bad = std::make_unique<TElXMLDOMDocument>();
  bad->LoadFromBytes(Forms("bad_crl_value.xml"));
  // Reset before the second search. Otherwise the pointer into the first document would remain if
  // nothing were found, and the assertion would pass on the wrong element.
  rv = nullptr;
  find(bad->GetDocumentElement());
  ASSERT_TRUE(rv);
  TElXMLRevocationValues garbage(XAdES_v1_3_2);
  garbage.LoadFromXML(rv);
  // The load accepts the value as it stands, since it does not decode it. The count proves that
  // the errors below come from decoding and not from an empty list.
  ASSERT_EQ(garbage.GetCRLValues().GetCount(), 1);
  EXPECT_THROW(garbage.GetCRLValues().GetCRL(0), ERozozuRazivuzeError);
  // Asked again, it must raise again. If the first failure left a half-built object behind, this
  // call would hand it out as a CRL.
  EXPECT_THROW(garbage.GetCRLValues().GetCRL(0), ERozozuRazivuzeError);
}

TEST(XAdESValues, LoadingAndSavingNames) {
  // The short names CRLValue and OCSPValue are accepted on reading. The contents need not be real
  // CRLs or responses, as nothing here asks for a decoded object.
  auto doc = test::XAdESDoc(
      kNS132,
      "<x:RevocationValues><x:CRLValues><x:CRLValue>AQID</x:CRLValue><x:foo/></x:CRLValues><x:OCSPValues>"
      "<x:OCSPValue>BAU=</x:OCSPValue></x:OCSPValues></x:RevocationValues>");
  TElXMLRevocationValues values(XAdES_v1_3_2);
  values.LoadFromXML(test::Body(*doc));
  test::XAdESOut out(kNS132);
  // On saving, the values get their full Encapsulated names and an Encoding attribute that the
  // input did not have. The encoding URI belongs to the 1.2.2 namespace even in a 1.3.2 document.
  EXPECT_EQ(out.Saved(values.SaveToXML(out.Doc())),
            "<x:RevocationValues xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:CRLValues><x:EncapsulatedCRLValue "
            "Encoding=\"http://uri.etsi.org/01903/v1.2.2#DER\">AQID</x:EncapsulatedCRLValue></x:CRLValues><x:OCSPValues>"
            "<x:EncapsulatedOCSPValue Encoding=\"http://uri.etsi.org/01903/v1.2.2#DER\">BAU=</x:EncapsulatedOCSPValue>"
            "</x:OCSPValues></x:RevocationValues>");

  // Certificates come before other certificates; an unknown child fails.
  auto doc2 = test::XAdESDoc(kNS111, "<x:CertificateValues><x:OtherCertificate>o</x:OtherCertificate>"
                                     "<x:EncapsulatedX509Certificate>AQ==</x:EncapsulatedX509Certificate>"
                                     "</x:CertificateValues>");
  TElXMLCertificateValues certs(XAdES_v1_1_1);
  certs.LoadFromXML(test::Body(*doc2));
  test::XAdESOut out2(kNS111);
  // The input has the other certificate first, the output has it last, so saving goes by kind and
  // not by the order read. Under 1.1.1 no Encoding is added.
  EXPECT_EQ(out2.Saved(certs.SaveToXML(out2.Doc())),
            "<x:CertificateValues xmlns:x=\"http://uri.etsi.org/01903/v1.1.1#\"><x:EncapsulatedX509Certificate>AQ=="
            "</x:EncapsulatedX509Certificate><x:OtherCertificate>o</x:OtherCertificate></x:CertificateValues>");
  auto doc3 = test::XAdESDoc(kNS132, "<x:CertificateValues><x:foo/></x:CertificateValues>");
  TElXMLCertificateValues strict(XAdES_v1_3_2);
  // Stricter than CRLValues above, which skips an unknown child: here the load raises and names
  // the element with its prefix.
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { strict.LoadFromXML(test::Body(*doc3)); }),
            std::make_pair(725012, std::string("Unexpected XML element: x:foo")));

  // Added values carry the encoding from 1.2.2 on.
  auto crl = LoadCRL("crl.der");
  // The same CRL is added under two versions, so the version passed to AddCRL is the only cause of
  // the difference in the saved attribute.
  TElXMLCRLValues v111, v122;
  v111.AddCRL(crl.get(), XAdES_v1_1_1);
  v122.AddCRL(crl.get(), XAdES_v1_2_2);
  test::XAdESOut o1(kNS111), o2(kNS122);
  EXPECT_EQ(o1.Saved(v111.GetItem(0)->SaveToXML(o1.Doc())).find("Encoding"), std::string::npos);
  EXPECT_NE(o2.Saved(v122.GetItem(0)->SaveToXML(o2.Doc())).find("Encoding"), std::string::npos);
}

TEST(XAdESRoles, SignerRolesAndTheirListNames) {
  // A DER attribute certificate: holder and issuer names, validity, a role.
  const std::string attributeCertificate =
      "MIGwMIGWAgEBMB+hHaQbMBkxFzAVBgNVBAMMDlJvbGUgQXV0aG9yaXR5oB2kGzAZMRcwFQYDVQQDDA5Sb2xlIEF1dGhvcml0eTAKBggqhkjOPQQDAgIBBzAiGA8yMDI2MDEwMTAwMDAwMFoYDzIwMjcwMTAxMDAwMDAwWjAeMBwGA1UESDEVMBOhERYPdXJuOnJvbGU6c2lnbmVyMAoGCCqGSM49BAMCAwkAASNFZ4mrze8=";
  // Two elements stand side by side under the document's root with no white space between them.
  // The second is reached below as the next sibling and cast to an element without a check, so a
  // line break added here would break the test.
  auto doc = test::XAdESDoc(kNS132,
                            "<x:SignerRole><x:ClaimedRoles><x:claimedRole>Boss</x:claimedRole></x:ClaimedRoles>"
                            "</x:SignerRole><x:SignerRoleV2><x:ClaimedRoles><x:claimedRole>Boss</x:claimedRole>"
                            "<x:ClaimedRole>Clerk</x:ClaimedRole></x:ClaimedRoles><x:CertifiedRolesV2><x:CertifiedRole>"
                            "<x:X509AttributeCertificate>" + attributeCertificate + "</x:X509AttributeCertificate>"
                            "</x:CertifiedRole></x:CertifiedRolesV2></x:SignerRoleV2>");
  TElXMLSignerRole role(XAdES_v1_3_2);
  role.LoadFromXML(test::Body(*doc));
  // The older role list takes the spelling with a small first letter.
  EXPECT_EQ(role.GetClaimedRoles().GetCount(), 1);
  TElXMLSignerRoleV2 v2(XAdES_v1_3_2);
  v2.LoadFromXML(static_cast<TElXMLDOMElement*>(test::Body(*doc)->GetNextSibling()));
  // The V2 list is given both spellings and must end up with one role, not two.
  ASSERT_EQ(v2.GetClaimedRoles().GetCount(), 1);
  ASSERT_EQ(v2.GetCertifiedRolesV2().GetCount(), 1);
  EXPECT_EQ(v2.GetCertifiedRolesV2().GetItem(0)->GetX509AttributeCertificate()->GetData(),
            Base64TextToBytes(attributeCertificate));

  TElXMLSignerRoleV2 made(XAdES_v1_3_2);
  test::XAdESOut out(kNS132);
  // Takes the document in which the role's content is created, here the same one that the whole
  // element is saved into.
  made.GetClaimedRoles().AddClaimedRole(XAdES_v1_3_2, out.Doc(), "Director");
  auto cert = std::make_unique<TElXMLCertifiedRoleV2>(XAdES_v1_3_2);
  cert->GetX509AttributeCertificate()->SetData(ByteArray{4, 5});
  made.GetCertifiedRolesV2().Add(std::move(cert));
  // The V2 suffix is on the outer element and on the list but not on its items, which stay
  // CertifiedRole. The new claimed role is written with a capital letter.
  EXPECT_EQ(out.Saved(made.SaveToXML(out.Doc())),
            "<x:SignerRoleV2 xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:ClaimedRoles><x:ClaimedRole>Director"
            "</x:ClaimedRole></x:ClaimedRoles><x:CertifiedRolesV2><x:CertifiedRole><x:X509AttributeCertificate "
            "Encoding=\"http://uri.etsi.org/01903/v1.2.2#DER\">BAU=</x:X509AttributeCertificate></x:CertifiedRole>"
            "</x:CertifiedRolesV2></x:SignerRoleV2>");
  TElXMLSignerRoleV2 copy(XAdES_v1_3_2);
  copy.Assign(made);
  // The copy must reach down to the octets inside the nested certificate, not only to the lists.
  EXPECT_EQ(copy.GetCertifiedRolesV2().GetItem(0)->GetX509AttributeCertificate()->GetData(), (ByteArray{4, 5}));
  // An object of the older class is refused with an error, even though both classes hold claimed
  // roles.
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { copy.Assign(role); }).first, 726275);
}

TEST(XAdESRoles, ProductionPlaceV2Text) {
  TElXMLSignatureProductionPlaceV2 place(XAdES_v1_3_2);
  place.SetPostalCode("81101");
  // The text has no postal code, and the one set before must survive: only the parts named in the
  // text are replaced.
  place.SetFromText("CITY=Bratislava, C=SK, STREET=Main 1");
  EXPECT_EQ(place.GetCity(), "Bratislava");
  EXPECT_EQ(place.GetCountryName(), "SK");
  EXPECT_EQ(place.GetStreetAddress(), "Main 1");
  EXPECT_EQ(place.GetPostalCode(), "81101");
  EXPECT_THROW(place.SetFromText("nonsense"), ERozozuRazivuzeError);
  // Text that cannot be parsed must leave the place as it was, so a caller may catch the error and
  // go on with the old values.
  EXPECT_EQ(place.GetCity(), "Bratislava");
  TElXMLSignatureProductionPlaceV2 back(XAdES_v1_3_2);
  // Takes the text form through a full round trip. Comparing text with text would not notice a
  // part that both sides lose, so the street is checked by itself as well.
  back.SetFromText(place.GetAsText());
  EXPECT_EQ(back.GetAsText(), place.GetAsText());
  EXPECT_EQ(back.GetStreetAddress(), "Main 1");
  // The two places are classes of their own.
  TElXMLSignatureProductionPlace v1(XAdES_v1_3_2);
  // Refused in both directions: a V2 place has a street that the older class cannot hold, and the
  // older one is not accepted as a V2 place either.
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { v1.Assign(place); }).first, 726275);
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { back.Assign(v1); }).first, 726275);
  TElXMLSignatureProductionPlaceV2 copy(XAdES_v1_3_2);
  copy.Assign(place);
  EXPECT_EQ(copy.GetAsText(), place.GetAsText());
  test::XAdESOut out(kNS132);
  // The elements follow a fixed order with the country last, although the text gave the country
  // before the street.
  EXPECT_EQ(out.Saved(place.SaveToXML(out.Doc())),
            "<x:SignatureProductionPlaceV2 xmlns:x=\"http://uri.etsi.org/01903/v1.3.2#\"><x:City>Bratislava</x:City>"
            "<x:StreetAddress>Main 1</x:StreetAddress><x:PostalCode>81101</x:PostalCode><x:CountryName>SK"
            "</x:CountryName></x:SignatureProductionPlaceV2>");
}

}  // namespace
}  // namespace ovik
