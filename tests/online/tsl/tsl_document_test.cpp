// Trusted-list documents: version settlement, namespaces, writing and the
// enveloped signature (fixtures signed by xmlsec1, see make_fixtures.py).
#include <gtest/gtest.h>

#include "online/tsl/tsl_document.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"
#include "tests/online/tsl/tsl_test_data.h"

namespace ovik {
namespace {

using namespace tsltest;

// Checks how trusted lists are read, signed, written and validated. Small documents built as text
// by Root cover the version rules and the error messages, and signed fixtures cover validation,
// both intact and with one spot changed. A list is loaded from a DOM document, and its signature
// object, if there is one, gives a status from Validate. Signing tests write the result to bytes
// and read it into new objects before validating again, so the verdict rests on the written form.
void LoadText(TElXMLDOMDocument& doc, const std::string& xml) {
  doc.LoadFromBytes(ByteSpan(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
}

// An empty tag leaves out the TSLTag attribute altogether. Text in extra is placed directly before
// that attribute, so it has to end with a space, as in "Id=\"L\" ".
std::string Root(const std::string& ns, const std::string& tag, const std::string& version,
                 const std::string& extra = "") {
  return "<tsl:TrustServiceStatusList xmlns:tsl=\"" + ns + "\" " + extra + (tag.empty() ? "" : "TSLTag=\"" + tag + "\"") +
         "><tsl:SchemeInformation><tsl:TSLVersionIdentifier>" + version +
         "</tsl:TSLVersionIdentifier></tsl:SchemeInformation></tsl:TrustServiceStatusList>";
}

TEST(TSLDocument, VersionSettlement) {
  // The version follows from namespace, tag and identifier together. The older namespace allows
  // only "1". The TS 102 231 tag takes 2 to 5 and the TS 119 612 tag 4 to 6, so "3" is valid under
  // the first and refused under the second.
  const std::string v2 = STSLNamespaceV2, v1 = STSLNamespaceV1, t231 = STSLTagTS102231, t612 = STSLTagTS119612;
  struct Case {
    std::string ns, tag, id;
    int version;  // -1: "Invalid TSL version" naming it
  } cases[] = {
      {v2, t231, "4", tfvVersion4}, {v2, t612, "4", tfvVersion4}, {v2, t612, "5", tfvVersion5},
      {v2, t612, "3", -1},          {v2, t231, "2", tfvVersion2}, {v2, t231, "3", tfvVersion3},
      {v2, t231, "5", tfvVersion5}, {v1, "", "1", tfvVersion1},   {v1, "", "2", -1},
      {v2, t612, "five", -1},       {v2, t612, "6", tfvVersion6}, {v2, t612, "7", -1},
      {v2, t231, "6", -1},          {v2, t612, "0", -1},
  };
  for (const Case& c : cases) {
    TElXMLDOMDocument doc;
    LoadText(doc, Root(c.ns, c.tag, c.id, "Id=\"L\" "));
    TElTrustServiceStatusList list;
    // A negative version marks a row that must be refused. The message has to quote the identifier
    // exactly as written, including the non-numeric "five".
    if (c.version < 0) {
      try {
        list.LoadFromXML(&doc);
        FAIL() << c.id;
      } catch (const EElTSLError& e) {
        EXPECT_EQ(e.what(), "Invalid TSL version \"" + c.id + "\"");
        EXPECT_EQ(e.GetCode(), STSLInvalidVersionCode) << c.id;
      }
      continue;
    }
    list.LoadFromXML(&doc);
    EXPECT_EQ(int(list.GetVersion()), c.version) << c.tag << " " << c.id;
    // The Id attribute is present in both namespaces, but under the older one it is not taken over
    // and GetId stays empty.
    EXPECT_EQ(list.GetId(), c.ns == v1 ? "" : "L");
  }
  // One row for each structural error, with its message and code. The same code serves both
  // missing elements, so only the message says which one it was.
  struct Bad {
    std::string xml, message;
    int32_t code;
  } bad[] = {
      {Root("urn:other", t612, "5"), "Invalid TSL namespace URI", STSLInvalidNamespaceCode},
      {Root(v2, "urn:tag", "5"), "Invalid TSLTag value", STSLInvalidTagCode},
      {"<tsl:TrustServiceStatusList xmlns:tsl=\"" + v2 + "\" TSLTag=\"" + t612 + "\"/>",
       "XML element not found (tsl:SchemeInformation element)", STSLElementNotFoundCode},
      {"<tsl:TrustServiceStatusList xmlns:tsl=\"" + v2 + "\" TSLTag=\"" + t612 +
           "\"><tsl:SchemeInformation/></tsl:TrustServiceStatusList>",
       "XML element not found (tsl:TSLVersionIdentifier element)", STSLElementNotFoundCode},
      {"<tsl:Other xmlns:tsl=\"" + v2 + "\"/>", "Invalid XML element: expected tsl:TrustServiceStatusList element",
       STSLInvalidXMLElementCode},
  };
  for (const Bad& b : bad) {
    TElXMLDOMDocument doc;
    LoadText(doc, b.xml);
    TElTrustServiceStatusList list;
    try {
      list.LoadFromXML(&doc);
      FAIL() << b.message;
    } catch (const EElTSLError& e) {
      EXPECT_EQ(e.what(), b.message);
      EXPECT_EQ(e.GetCode(), b.code) << b.message;
    }
  }
}

TEST(TSLDocument, RootNamespaceDeclarations) {
  TElXMLDOMDocument doc;
  LoadText(doc, Root(STSLNamespaceV2, STSLTagTS119612, "5",
                     "xmlns:tsl2=\"" + std::string(STSLNamespaceV2) + "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "));
  TElTrustServiceStatusList list;
  list.LoadFromXML(&doc);
  // tsl2 is bound to the list's own namespace and joins the list's prefixes. The ds prefix belongs
  // to another namespace and is the only entry in the map.
  EXPECT_EQ(list.GetNamespacePrefixes(), "tsl tsl2");
  ASSERT_EQ(list.GetNamespaceMap().GetCount(), 1);
  EXPECT_EQ(list.GetNamespaceMap().GetPrefix(0), "ds");
  // A list without a signature loads normally, so callers have to check for null before they
  // validate.
  EXPECT_EQ(list.GetSignature(), nullptr);
  EXPECT_THROW(list.UpdateDocument(), EElTSLError);
  EXPECT_THROW(list.LoadFromXML(nullptr), EElTSLXMLError);
}

TEST(TSLDocument, FixtureSignaturesAndCoverage) {
  struct Case {
    const char* file;
    TSBTSLXMLSignatureValidationStatus status;
  } cases[] = {
      {"cz.xml", txvsValid},
      {"lotl.xml", txvsValid},
      // Digests match, but the reference leaves the services out.
      {"cz_xpath.xml", txvsInvalidReferenceDigest},
  };
  for (const Case& c : cases) {
    TElXMLDOMDocument doc;
    doc.LoadFromBytes(ReadData(c.file));
    TElTrustServiceStatusList list;
    list.LoadFromXML(&doc);
    // Guards the calls below, which use the signature without a further check.
    ASSERT_NE(list.GetSignature(), nullptr);
    EXPECT_TRUE(list.GetSignature()->HasQualifyingProperties());
    // The third file gets the status of a failed digest although its digests match. A valid status
    // therefore also says that the signature covers the list's content.
    EXPECT_EQ(list.GetSignature()->Validate(), c.status) << c.file;
    // The signer's certificate is available even where the verdict is negative, so its presence
    // alone says nothing about validity.
    EXPECT_NE(list.GetSignature()->GetSignerCertificate(), nullptr);
  }
}

TEST(TSLDocument, ChangedContentAndWrongListId) {
  std::string xml = ReadText("cz.xml");
  // One changed byte in a signed service status.
  std::string flipped = xml;
  size_t at = flipped.find("Svcstatus/granted");
  ASSERT_NE(at, std::string::npos);
  // "Svcstatus/" has 10 characters, so this replaces the "g" of "granted". The XML stays well
  // formed and still loads, and only the digest can show the change.
  flipped[at + 10] = 'X';
  TElXMLDOMDocument doc;
  LoadText(doc, flipped);
  TElTrustServiceStatusList list;
  list.LoadFromXML(&doc);
  EXPECT_EQ(list.GetSignature()->Validate(), txvsInvalidReferenceDigest);

  // The reference names another element than the list.
  std::string renamed = xml;
  size_t id = renamed.find("Id=\"TSL-CZ\"");
  ASSERT_NE(id, std::string::npos);
  // Adds one space after the attribute and leaves its value as it was. The mismatch under test
  // comes from SetId further down.
  renamed.replace(id, 11, "Id=\"TSL-CZ\" ");
  TElXMLDOMDocument doc2;
  LoadText(doc2, renamed);
  TElTrustServiceStatusList list2;
  list2.LoadFromXML(&doc2);
  // The signature in the document still refers to the original Id. The verdict must compare that
  // reference with the list's present one.
  list2.SetId("other");
  EXPECT_EQ(list2.GetSignature()->Validate(), txvsInvalidReferenceDigest);
}

// A signature whose parts do not read (a value or digest not Base64, a
// signature method nobody knows) leaves the list readable, and its
// validation says the signature is invalid instead of raising.
TEST(TSLDocument, DamagedSignatureGivesAVerdict) {
  const std::string xml = ReadText("cz.xml");
  // Works on a copy of the fixture, so each row has exactly one damaged spot. It replaces the
  // first occurrence of from after the element's name: with ">" that is the end of the start tag,
  // so "*!*" lands at the head of the element's text. If the name or the text is missing, the
  // expectation fails and the copy is returned unchanged.
  auto damaged = [&](const std::string& element, const std::string& from, const std::string& to) {
    std::string t = xml;
    const size_t at = t.find(from, t.find(element));
    EXPECT_NE(at, std::string::npos) << element;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string text;
  } rows[] = {
      {"signature value not Base64", damaged("SignatureValue", ">", ">*!*")},
      {"digest value not Base64", damaged("DigestValue", ">", ">*!*")},
      {"unknown signature method", damaged("SignatureMethod", "Algorithm=\"", "Algorithm=\"urn:no-such-method")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TElXMLDOMDocument doc;
    LoadText(doc, row.text);
    TElTrustServiceStatusList list;
    // Loading must not raise: the list's own data stays readable, as the version check shows, and
    // the damage is reported only by Validate.
    ASSERT_NO_THROW(list.LoadFromXML(&doc));
    EXPECT_EQ(list.GetVersion(), tfvVersion5);
    ASSERT_NE(list.GetSignature(), nullptr);
    EXPECT_EQ(list.GetSignature()->Validate(), txvsInvalidSignature);
    // Unlike the intact fixtures, a signature whose parts cannot be read gives no signer
    // certificate, so callers have to expect null here.
    EXPECT_EQ(list.GetSignature()->GetSignerCertificate(), nullptr);
  }
}

TEST(TSLDocument, SignWriteAndValidate) {
  UnsignedList source;
  TElTrustServiceStatusList& read = source.list;

  TElTrustServiceStatusList list;
  // The content is copied into a list that was never loaded from a document, so signing has to
  // build the XML itself.
  list.GetSchemeInformation().Assign(&read.GetSchemeInformation());
  list.GetTrustServiceProviderList().Assign(&read.GetTrustServiceProviderList());
  list.SetId("TSL-NEW");
  TElX509Certificate signer;
  LoadCertificate(signer, "cz_signer", true);
  TElTSLXMLSignature* sig = list.NewSignature();
  // Before Sign there is nothing to validate, and that raises an error where a signed list would
  // get a verdict.
  EXPECT_THROW(sig->Validate(), EElTSLSecurityError);
  sig->Sign(&signer);
  EXPECT_TRUE(sig->IsCalculated());
  // Signing works once for each signature object, and the digest method can no longer be changed
  // afterwards.
  EXPECT_THROW(sig->Sign(&signer), EElTSLSecurityError);
  EXPECT_THROW(sig->SetDigestMethod(xdmSHA512), EElTSLSecurityError);
  EXPECT_EQ(sig->Validate(), txvsValid);
  // A plain signature carries no XAdES properties. The signed fixtures above do have them.
  EXPECT_FALSE(sig->HasQualifyingProperties());

  // The written list reads back with the same content.
  ByteArray bytes = list.GetXMLDocument()->SaveToBytes();
  // New document and list objects are filled from the written bytes, so nothing held in memory by
  // the signer can help the validation.
  TElXMLDOMDocument again;
  again.LoadFromBytes(bytes);
  TElTrustServiceStatusList back;
  back.LoadFromXML(&again);
  EXPECT_EQ(back.GetId(), "TSL-NEW");
  EXPECT_EQ(back.GetSchemeInformation().SchemeTerritory, "CZ");
  EXPECT_EQ(back.GetTrustServiceProviderList().GetItem(0)->TSPServices.GetCount(), 2);
  // Asserted before use because a signature lost in writing would read back as null.
  ASSERT_NE(back.GetSignature(), nullptr);
  EXPECT_EQ(back.GetSignature()->Validate(), txvsValid);
}

// A XAdES signature of a list: SigningCertificate names the signer, the
// list is its one data object, text/xml, referenced by Id.
TEST(TSLDocument, XAdESSignature) {
  UnsignedList unsigned_;
  TElTrustServiceStatusList& list = unsigned_.list;
  TElX509Certificate signer;
  LoadCertificate(signer, "cz_signer", true);
  TElTSLXMLSignature* sig = list.NewSignature();
  // Set before signing, since SetDigestMethod raises once the signature has been calculated. The
  // choice must still be there when the list is read back.
  sig->SetDigestMethod(xdmSHA384);
  // Prepares the XAdES part for this signer and has to come before Sign, because its signed
  // properties are covered by the signature.
  sig->GenerateXAdES(XAdES_BES, &signer);
  // The processor is a signer here and a verifier on the list that is read back below, so the
  // concrete type has to be checked by a cast.
  ASSERT_NE(dynamic_cast<xades::TElXAdESSigner*>(sig->GetXAdESProcessor()), nullptr);
  EXPECT_TRUE(sig->GetOwnXAdESProcessor());
  sig->Sign(&signer);

  // This list came from a document of its own, and the signature is written into that document, so
  // the bytes are saved from there.
  ByteArray bytes = unsigned_.doc.SaveToBytes();
  TElXMLDOMDocument again;
  again.LoadFromBytes(bytes);
  TElTrustServiceStatusList back;
  back.LoadFromXML(&again);
  TElTSLXMLSignature* read = back.GetSignature();
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->HasQualifyingProperties());
  EXPECT_EQ(read->Validate(), txvsValid);
  EXPECT_EQ(read->GetDigestMethod(), xdmSHA384);
  // The first reference is the one to the list. Its empty URI means the whole document, and its
  // own Id is what the data object format points to.
  TElXMLReference* listRef = read->GetVerifier()->GetReferences()->GetReference(0);
  EXPECT_EQ(listRef->GetId(), "idReference");
  EXPECT_EQ(listRef->GetURI(), "");

  auto* xv = dynamic_cast<xades::TElXAdESVerifier*>(read->GetXAdESProcessor());
  ASSERT_NE(xv, nullptr);
  EXPECT_EQ(xv->GetXAdESVersion(), XAdES_v1_3_2);
  TElXMLDataObjectFormatList& formats = xv->GetQualifyingProperties()
                                            ->GetSignedProperties()
                                            ->GetSignedDataObjectProperties()
                                            ->GetDataObjectFormats();
  ASSERT_EQ(formats.GetCount(), 1);
  // The format names the reference by its Id, "#idReference", and not the list element. If the two
  // did not match, the format would describe no signed object.
  EXPECT_EQ(formats.GetItem(0)->GetObjectReference(), "#idReference");
  EXPECT_EQ(formats.GetItem(0)->GetMimeType(), "text/xml");
  uint32_t reasons = 0;
  EXPECT_EQ(xv->Validate(nullptr, false, false, reasons), 2) << XAdESValidationReasonsToString(reasons);
  ASSERT_NE(xv->GetSigningCertificate(), nullptr);
  // Compares the whole encoded certificate, so another certificate with the same names would not
  // pass.
  EXPECT_TRUE(xv->GetSigningCertificate()->SameBinary(&signer));
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("SigningTime"), std::string::npos);
}

}  // namespace
}  // namespace ovik
