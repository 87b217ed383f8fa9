// Certificate identifiers: made from certificates, saved, loaded and matched.
#include <gtest/gtest.h>

#include "pki/x509/certificate.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/xades/xades_certid.h"

namespace ovik {
namespace {

using namespace test::xades_ns;

using test::LoadPem;

// Builds certificate identifiers from certificates, passes them through XML and looks certificates
// up in the resulting lists. A lookup returns an index, or -1 when no entry fits, and an entry
// fits when its digest and its serial number both agree with the certificate. The tests change one
// of these at a time in an entry that otherwise matches, so that each condition is seen to decide
// alone. They also cover what depends on the XAdES version: the URI attribute and the V2 list.
TEST(XAdESCertID, MadeSavedLoadedAndFound) {
  auto leaf = LoadPem("leaf.pem");
  auto other = LoadPem("other.pem");  // same key, another serial
  TElXMLCertIDList made;
  // A null certificate is refused with -1 and adds no entry, so the next call gets index 0.
  EXPECT_EQ(made.AddCertificate(nullptr, xdmSHA256, false, XAdES_v1_3_2), -1);
  ASSERT_EQ(made.AddCertificate(leaf.get(), xdmSHA256, false, XAdES_v1_3_2), 0);
  test::XAdESOut out(kNS132);
  TElXMLDOMElement* saved = out.Keep(made.GetItem(0)->SaveToXML(out.Doc()));

  TElXMLCertIDList loaded;
  auto id = std::make_unique<TElXMLCertID>(XAdES_v1_3_2);
  id->LoadFromXML(saved);
  // The list takes over the identifier, and id is null from here on.
  loaded.Add(std::move(id));
  EXPECT_EQ(loaded.GetItem(0)->GetCertDigest()->GetDigestMethod(), "http://www.w3.org/2001/04/xmlenc#sha256");
  EXPECT_EQ(loaded.FindCertificate(leaf.get()), 0);
  EXPECT_EQ(loaded.FindCertificate(other.get()), -1);
  EXPECT_EQ(loaded.FindCertificate(nullptr), -1);
  EXPECT_FALSE(loaded.GetItem(0)->HasWeakDigest());

  // The digest alone does not do: the serial must be the certificate's.
  loaded.GetItem(0)->GetIssuerSerial()->SetSerialNumber(other->GetSerialNumber());
  EXPECT_EQ(loaded.FindCertificate(leaf.get()), -1);
  loaded.GetItem(0)->GetIssuerSerial()->SetSerialNumber(ByteArray());
  // An empty serial is no wildcard in the plain lookup; only the flag of FindCertificateEx lets
  // such an entry match.
  EXPECT_EQ(loaded.FindCertificate(leaf.get()), -1);
  EXPECT_EQ(loaded.FindCertificateEx(leaf.get(), true), 0);
}

// A run of leading zeros is reduced to one zero, not removed. 00 00 80 AB 12 becomes 00 80 AB 12
// and equals the leaf's serial, while 00 00 07 becomes 00 07 and still differs from 07.
TEST(XAdESCertID, SerialNumbersCompareWithLeadingZerosNormalised) {
  auto tsa = LoadPem("tsa.pem");  // serial 07
  auto leaf = LoadPem("leaf.pem");
  // The rows rely on the leaf's serial having its own leading zero, so this is checked first.
  ASSERT_EQ(leaf->GetSerialNumber(), (ByteArray{0x00, 0x80, 0xAB, 0x12}));
  struct Case {
    TElX509Certificate* cert;
    ByteArray stored;
    bool match;
  } cases[] = {{leaf.get(), {0x00, 0x00, 0x80, 0xAB, 0x12}, true},
               {leaf.get(), {0x00, 0x80, 0xAB, 0x12}, true},
               {tsa.get(), {0x00, 0x00, 0x07}, false},  // one zero left
               {tsa.get(), {0x00, 0x07}, false},
               {tsa.get(), {0x07}, true}};
  for (const Case& c : cases) {
    TElXMLCertIDList list;
    list.AddCertificate(c.cert, xdmSHA1, false, XAdES_v1_2_2);
    // The digest stays correct, so the serial alone decides the result.
    list.GetItem(0)->GetIssuerSerial()->SetSerialNumber(c.stored);
    // The stored lengths run 5, 4, 3, 2, 1, so the printed size tells which row failed.
    EXPECT_EQ(list.FindCertificate(c.cert) == 0, c.match) << c.stored.size();
  }
}

TEST(XAdESCertID, DigestMethods) {
  auto leaf = LoadPem("leaf.pem");
  TElXMLCertIDList list;
  list.AddCertificate(leaf.get(), xdmMD5, true, XAdES_v1_3_2);
  list.AddCertificate(leaf.get(), xdmSHA512, true, XAdES_v1_3_2);
  list.AddCertificate(leaf.get(), xdmSHA256, true, XAdES_v1_3_2);
  // MD5 still names the certificate, and says that it is weak.
  EXPECT_TRUE(list.GetItem(0)->MatchesCertificate(leaf.get()));
  EXPECT_TRUE(list.GetItem(0)->HasWeakDigest());
  EXPECT_FALSE(list.GetItem(1)->HasWeakDigest());
  EXPECT_EQ(list.GetItem(1)->GetCertDigest()->GetDigestValue().size(), 64u);
  EXPECT_TRUE(list.GetItem(1)->MatchesCertificate(leaf.get()));
  // The stored digest value is still the right SHA-256 one. A method that is not known gives no
  // match instead of an error.
  list.GetItem(2)->GetCertDigest()->SetDigestMethod("urn:no-such-digest");
  EXPECT_FALSE(list.GetItem(2)->MatchesCertificate(leaf.get()));

  TElXMLCertIDListV2 v2(XAdES_v1_3_2);
  v2.AddCertificate(leaf.get(), xdmMD5, XAdES_v1_3_2);
  EXPECT_EQ(v2.FindCertificate(leaf.get()), 0);
  EXPECT_TRUE(v2.GetItem(0)->HasWeakDigest());
}

TEST(XAdESCertID, UriOnlyFrom122) {
  auto doc = test::XAdESDoc(kNS111, "<x:Cert URI=\"#c\"><x:CertDigest/></x:Cert>");
  TElXMLCertID v111(XAdES_v1_1_1);
  v111.LoadFromXML(test::Body(*doc));
  // Under 1.1.1 the attribute is ignored on reading, refused by the setter and absent when saved.
  EXPECT_EQ(v111.GetURI(), "");
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { v111.SetURI("#c"); }).first, 726278);
  test::XAdESOut out(kNS111);
  EXPECT_FALSE(out.Keep(v111.SaveToXML(out.Doc()))->HasAttribute("URI"));
  TElXMLCertID v122(XAdES_v1_2_2);
  v122.SetURI("#c");
  test::XAdESOut out122(kNS122);
  EXPECT_EQ(out122.Keep(v122.SaveToXML(out122.Doc()))->GetAttribute("URI"), "#c");
}

TEST(XAdESCertID, SigningCertificateV2) {
  auto leaf = LoadPem("leaf.pem");
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(test::ReadXAdESFile("xades_v141.xml"));
  TElXMLCertIDListV2 list(XAdES_v1_4_1);
  list.LoadFromXML(test::FirstChildElement(doc->GetDocumentElement()));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetItem(0)->GetURI(), "#cert-1");
  // The V2 issuer and serial are kept as DER bytes and compared here with the whole file.
  EXPECT_EQ(list.GetItem(0)->GetIssuerSerialV2(), test::ReadXAdESFile("leaf_issuer_serial.der"));
  EXPECT_EQ(list.FindCertificate(leaf.get()), 0);
  EXPECT_EQ(test::ErrorOf<EElXMLAdESError>([&] { list.GetItem(1); }).first, 724995);

  auto lower = test::XAdESDoc(kNS132, "<x:SigningCertificateV2><x:cert/></x:SigningCertificateV2>");
  // Loading into the same list again replaces its entry: the lower-case cert is not counted, so
  // one entry becomes none.
  list.LoadFromXML(test::Body(*lower));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
}  // namespace ovik
