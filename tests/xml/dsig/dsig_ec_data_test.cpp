// EC key values: both XML forms read from python3-cryptography output give
// openssl's points, and what is written reads back the same.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/public_key_material.h"
#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_ec_data.h"

namespace ovik {
namespace {

using test::CodeOfError;
using test::ParseDsigText;

// The public point at the end of openssl's SubjectPublicKeyInfo.
ByteArray OpenSSLPoint(int bits) {
  ByteArray der = test::ReadDsigFile("keyinfo/ec_p" + std::to_string(bits) + "_spki.der");
  // An uncompressed point is one prefix byte and two coordinates of full width: 1 + 2 * 32 = 65
  // bytes for 256 bits, 1 + 2 * 66 = 133 for 521, where the bits round up to 66 bytes. The key's
  // bit string closes the structure, so the point is its last n bytes.
  size_t n = size_t((bits + 7) / 8) * 2 + 1;
  return ByteArray(der.end() - ptrdiff_t(n), der.end());
}

// keyValue points into doc and is valid only while doc lives. Returning the struct moves the
// pointer to the document, not the document, so keyValue stays good.
struct Loaded {
  std::unique_ptr<TElXMLDOMDocument> doc;
  TElXMLDOMElement* keyValue;
};

Loaded FixtureKeyValue(const std::string& id) {
  Loaded l{std::make_unique<TElXMLDOMDocument>(), nullptr};
  l.doc->LoadFromBytes(test::ReadDsigFile("keyinfo/ec_keyvalues.xml"));
  // Only direct children of the root are looked at. An id that is not there leaves keyValue null,
  // and of two equal ids the later one wins.
  for (TElXMLDOMNode* c = l.doc->GetDocumentElement()->GetFirstChild(); c; c = c->GetNextSibling())
    if (auto* e = dynamic_cast<TElXMLDOMElement*>(c); e && e->GetAttribute("Id") == id) l.keyValue = e;
  return l;
}

// Written into a fresh document and read again (without the point when the
// key has none: the older form writes PublicKey always).
std::unique_ptr<TElXMLKeyInfoECData> Reread(TElXMLKeyInfoECData& data, std::string* markup = nullptr) {
  TElXMLDOMDocument out;
  out.AppendChild(data.SaveToXML(&out, nullptr));
  // Taken before the removal below, so the caller sees what was really written. It is a string
  // copy, since out is gone on return.
  if (markup) *markup = out.GetDocumentElement()->GetOuterXML();
  // The search is in the older form's namespace, so a PublicKey of the dsig11 form is not found
  // here and stays.
  TElXMLDOMElement* pub = FindElementByNameNS(out.GetDocumentElement(), "PublicKey", SXMLDSigMoreNamespace);
  if (pub && data.GetKeyMaterial()->SavePublicToBytes().empty()) pub->GetParentNode()->RemoveChild(pub);
  auto again = std::make_unique<TElXMLKeyInfoECData>(true);
  again->LoadFromXML(out.GetDocumentElement());
  return again;
}

TEST(DsigECKeyValue, BothFormsGiveOpenSSLPoints) {
  // The two flags are what loading should find out from the markup alone: which of the two forms
  // it is, and whether the curve is spelled out instead of named.
  struct Case {
    const char* id;
    int bits;
    bool ecKeyValue, explicitDomain;
  } cases[] = {{"p256", 256, true, false}, {"p384", 384, true, false}, {"p521", 521, true, false},
               {"rfc4050", 384, false, false}, {"explicit", 256, true, true}};
  for (const Case& c : cases) {
    Loaded l = FixtureKeyValue(c.id);
    TElXMLKeyInfoECData data(true);
    data.LoadFromXML(l.keyValue);
    EXPECT_EQ(data.GetUseECKeyValue(), c.ecKeyValue) << c.id;
    EXPECT_EQ(data.GetExplicitDomain(), c.explicitDomain) << c.id;
    EXPECT_TRUE(data.GetKeyMaterial()->GetValid()) << c.id;
    EXPECT_EQ(data.GetKeyMaterial()->GetBits(), c.bits) << c.id;
    EXPECT_EQ(data.GetKeyMaterial()->SavePublicToBytes(), OpenSSLPoint(c.bits)) << c.id;
    // The factory has to pick the EC class from the markup by itself and reach the same point as
    // the direct load.
    auto made = CreateKeyValueData(l.keyValue);
    auto* ec = dynamic_cast<TElXMLKeyInfoECData*>(made.get());
    ASSERT_TRUE(ec) << c.id;
    EXPECT_EQ(ec->GetKeyMaterial()->SavePublicToBytes(), OpenSSLPoint(c.bits)) << c.id;
    std::string markup;
    // Writing must keep the form that was read, so the flag is checked again on the reread object
    // along with the point.
    auto again = Reread(data, &markup);
    EXPECT_EQ(again->GetKeyMaterial()->SavePublicToBytes(), OpenSSLPoint(c.bits)) << c.id;
    EXPECT_EQ(again->GetUseECKeyValue(), c.ecKeyValue) << c.id;
    if (c.ecKeyValue && !c.explicitDomain) {
      // The written PublicKey is the point openssl gives.
      auto doc = ParseDsigText(markup);
      TElXMLDOMElement* pub = FindElementByNameNS(doc->GetDocumentElement(), "PublicKey", SXMLDSig11Namespace);
      // The element is found and decoded here without the EC class, so a mistake shared by its
      // reader and writer would still show.
      EXPECT_EQ(Base64TextToBytes(GetElementText(pub)), OpenSSLPoint(c.bits)) << c.id;
      EXPECT_NE(markup.find("xmlns:dsig11=\"http://www.w3.org/2009/xmldsig11#\""), std::string::npos);
      EXPECT_NE(markup.find("NamedCurve URI=\"urn:oid:"), std::string::npos) << markup;
    }
    if (c.explicitDomain) {
      // With no curve name in the markup, the prime has to come through the written parameters.
      // The cofactor of P-256 is 1.
      EXPECT_EQ(again->GetKeyMaterial()->GetP(), data.GetKeyMaterial()->GetP());
      EXPECT_NE(markup.find("<dsig11:CoFactor>1</dsig11:CoFactor>"), std::string::npos) << markup;
    }
  }
}

TEST(DsigECKeyValue, ExplicitDomainOfANamedCurveInBothForms) {
  Loaded l = FixtureKeyValue("p256");
  for (bool ecKeyValue : {true, false}) {
    TElXMLKeyInfoECData data(true);
    data.LoadFromXML(l.keyValue);
    // The setters must follow LoadFromXML, which sets the form flags from the markup; set earlier,
    // they would be overwritten by those of the named-curve fixture. Each pass loads a new object
    // for the same reason.
    data.SetUseECKeyValue(ecKeyValue);
    data.SetIncludeDomainParameters(true);
    data.SetExplicitDomain(true);
    std::string markup;
    auto again = Reread(data, &markup);
    // Without a curve name the reader has only the written parameters to go by, so a valid key
    // below proves them complete.
    EXPECT_EQ(markup.find("NamedCurve"), std::string::npos) << markup;
    EXPECT_TRUE(again->GetExplicitDomain());
    EXPECT_TRUE(again->GetKeyMaterial()->GetValid()) << markup;
    EXPECT_EQ(again->GetKeyMaterial()->SavePublicToBytes(), OpenSSLPoint(256)) << markup;
  }
}

// A binary-field domain is written as its basis with M first, and every
// basis reads back with its degree.
TEST(DsigECKeyValue, BinaryFieldBases) {
  // The K values pick the basis: all zero gives GnB, K1 alone gives TnB, all three give PnB. For
  // TnB, M = 233 and K1 = 74 mean the polynomial x^233 + x^74 + 1.
  struct Case {
    int32_t k1, k2, k3;
    const char* basis11;
    const char* type4050;
  } cases[] = {{0, 0, 0, "GnB", "ecdsa:CharTwoFieldParamsType"},
               {74, 0, 0, "TnB", "ecdsa:TnBFieldParamsType"},
               {7, 6, 3, "PnB", "ecdsa:PnBFieldParamsType"}};
  for (const Case& c : cases) {
    for (bool ecKeyValue : {true, false}) {
      TElXMLKeyInfoECData data(true);
      // The key belongs to data. It gets no base point and no public point, so the checks below
      // compare domain fields and do not ask for a valid key; Reread drops the empty PublicKey of
      // the older form.
      TElECKeyMaterial* key = data.GetKeyMaterial();
      key->SetFieldType(int32_t(SB_EC_FLD_TYPE_F2MP));
      key->SetM(233);
      key->SetK1(c.k1);
      key->SetK2(c.k2);
      key->SetK3(c.k3);
      key->SetA(ByteArray{1});
      key->SetB(ByteArray{0x66, 0x47});
      key->SetN(ByteArray{0x01, 0x00, 0x13});
      key->SetH(4);
      data.SetExplicitDomain(true);
      data.SetUseECKeyValue(ecKeyValue);
      data.SetFieldElementType(1);
      std::string markup;
      auto again = Reread(data, &markup);
      // The newer form names the basis by the element itself, the older one by an xsi:type
      // attribute. Matching the opening tag together with M proves that M is the first child.
      std::string expect = ecKeyValue ? std::string("<dsig11:") + c.basis11 + "><dsig11:M>233</dsig11:M>"
                                      : std::string("xsi:type=\"") + c.type4050 + "\"><ecdsa:M>233</ecdsa:M>";
      EXPECT_NE(markup.find(expect), std::string::npos) << markup;
      TElECKeyMaterial* back = again->GetKeyMaterial();
      EXPECT_EQ(uint32_t(back->GetFieldType()), SB_EC_FLD_TYPE_F2MP);
      EXPECT_EQ(back->GetM(), 233) << markup;
      EXPECT_EQ(back->GetK1(), c.k1) << markup;
      EXPECT_EQ(back->GetK2(), c.k2);
      EXPECT_EQ(back->GetK3(), c.k3);
      EXPECT_EQ(back->GetH(), 4);
    }
  }
  TElXMLKeyInfoECData bad(true);
  bad.GetKeyMaterial()->SetFieldType(int32_t(SB_EC_FLD_TYPE_F2MP));
  bad.GetKeyMaterial()->SetM(233);
  bad.GetKeyMaterial()->SetK2(5);  // K2 without K1 fits no basis
  bad.SetExplicitDomain(true);
  TElXMLDOMDocument out;
  // The setters take the odd combination without complaint; it is SaveToXML that has to choose a
  // basis and fails.
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { bad.SaveToXML(&out, nullptr); }), 725764);
}

TEST(DsigECKeyValue, FieldElementSpellings) {
  const char* text =
      "<ecdsa:P xmlns:ecdsa=\"http://www.w3.org/2001/04/xmldsig-more#\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<ecdsa:A Value=\"0A\" xsi:type=\"ecdsa:CharTwoFieldElemType\"/><ecdsa:B Value=\"0A\"/>"
      "<ecdsa:C Value=\" 10 \"/><ecdsa:D Value=\"10\" xsi:type=\"ecdsa:PrimeFieldElemType\"/></ecdsa:P>";
  auto doc = ParseDsigText(text);
  TElXMLKeyInfoECData data(true);
  TElXMLDOMElement* p = doc->GetDocumentElement();
  // "0A" holds a letter, so it is read as hexadecimal with or without a type attribute. "10" is
  // digits only and is read as decimal ten, not 16, once the blanks around it are trimmed.
  EXPECT_EQ(data.ReadFieldElement(p, "A"), ByteArray{0x0A});
  EXPECT_EQ(data.ReadFieldElement(p, "B"), ByteArray{0x0A});
  EXPECT_EQ(data.ReadFieldElement(p, "C"), ByteArray{10});
  EXPECT_EQ(data.ReadFieldElement(p, "D"), ByteArray{10});
  // A missing element gives an empty array, not an error, so a caller has to check for it.
  EXPECT_TRUE(data.ReadFieldElement(p, "E").empty());
  // Text that is no number in either base is the document's fault.
  auto words = ParseDsigText("<ecdsa:P xmlns:ecdsa=\"http://www.w3.org/2001/04/xmldsig-more#\"><ecdsa:A Value=\"0x1G\"/>"
                             "<ecdsa:B Value=\"-5\"/></ecdsa:P>");
  // "x", "G" and the minus sign are digits in neither base.
  for (const char* name : {"A", "B"})
    EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.ReadFieldElement(words->GetDocumentElement(), name); }), 725009);

  Loaded l = FixtureKeyValue("rfc4050");
  data.LoadFromXML(l.keyValue);
  data.SetFieldElementType(2);
  TElXMLDOMDocument out;
  // The key itself loaded well; the field element type set afterwards is refused when the older
  // form is written.
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { data.SaveToXML(&out, nullptr); }), 725766);
}

// A loaded point must lie on its curve at its full length; an explicit
// field wider than any curve is refused before the domain is looked at.
TEST(DsigECKeyValue, PointsOffTheCurveRefused) {
  ByteArray point = OpenSSLPoint(256);
  ByteArray off = point;
  // Flipping the lowest bit of Y leaves length and prefix right, so only the curve equation can
  // tell that the point is wrong.
  off.back() ^= 1;
  const std::string head =
      "<ds:KeyValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><dsig11:ECKeyValue "
      "xmlns:dsig11=\"http://www.w3.org/2009/xmldsig11#\">";
  const std::string named = "<dsig11:NamedCurve URI=\"urn:oid:1.2.840.10045.3.1.7\"/>";
  auto pub = [](ByteSpan p) { return "<dsig11:PublicKey>" + BytesToBase64Text(p) + "</dsig11:PublicKey>"; };
  const std::string tail = "</dsig11:ECKeyValue></ds:KeyValue>";
  TElXMLKeyInfoECData data(true);
  auto good = ParseDsigText(head + named + pub(point) + tail);
  // This is the control: the same builder with the true point loads, so the refusals below come
  // from the point alone.
  EXPECT_NO_THROW(data.LoadFromXML(good->GetDocumentElement()));
  // After the altered point come the prefix with X but no Y (33 of 65 bytes) and a prefix followed
  // by three bytes.
  for (const ByteArray& bad : {off, ByteArray(point.begin(), point.begin() + 33), ByteArray{4, 1, 2, 3}}) {
    auto doc = ParseDsigText(head + named + pub(bad) + tail);
    EXPECT_EQ(CodeOfError<EElPublicKeyCryptoError>([&] { data.LoadFromXML(doc->GetDocumentElement()); }), 725761);
  }
  auto wide = ParseDsigText(head + "<dsig11:ECParameters><dsig11:FieldID><dsig11:GnB><dsig11:M>2000000000</dsig11:M>"
                            "</dsig11:GnB></dsig11:FieldID></dsig11:ECParameters>" + pub(point) + tail);
  // The error type differs from the one above: an oversized number counts as a fault of the
  // document, not of the key.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.LoadFromXML(wide->GetDocumentElement()); }), 725009);
  // The prime decodes to four FF bytes, a field of just 32 bits, so the order of 4000 bytes (32000
  // bits) is the oversized part here.
  auto order = ParseDsigText(head + "<dsig11:ECParameters><dsig11:FieldID><dsig11:Prime><dsig11:P>/////w==</dsig11:P>"
                             "</dsig11:Prime></dsig11:FieldID><dsig11:Order>" + BytesToBase64Text(ByteArray(4000, 0xFF)) +
                             "</dsig11:Order></dsig11:ECParameters>" + pub(point) + tail);
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.LoadFromXML(order->GetDocumentElement()); }), 725009);
  // A coordinate of thousands of digits is refused before it is converted.
  auto digits = ParseDsigText(
      "<ds:KeyValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ECDSAKeyValue "
      "xmlns=\"http://www.w3.org/2001/04/xmldsig-more#\"><DomainParameters><NamedCurve "
      "URN=\"urn:oid:1.2.840.10045.3.1.7\"/></DomainParameters><PublicKey><X Value=\"" + std::string(5000, '7') +
      "\"/><Y Value=\"1\"/></PublicKey></ECDSAKeyValue></ds:KeyValue>");
  // 5000 decimal digits come to about 16600 bits, against 256 for a coordinate of this curve.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.LoadFromXML(digits->GetDocumentElement()); }), 725009);
}

TEST(DsigECKeyValue, LoadErrors) {
  TElXMLKeyInfoECData data(true);
  // The codes keep the cases apart: 725003 for a null element, 725009 for an element of the wrong
  // name, 725010 for a KeyValue without an EC child, and 725002 for a null document when saving.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.LoadFromXML(nullptr); }), 725003);
  auto other = ParseDsigText("<ds:KeyInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>");
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.LoadFromXML(other->GetDocumentElement()); }), 725009);
  auto none = ParseDsigText("<ds:KeyValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><RSAKeyValue/></ds:KeyValue>");
  // Caught by hand because the message is checked too; it names both forms, as either would have
  // been accepted. FAIL ends the test if nothing is thrown.
  try {
    data.LoadFromXML(none->GetDocumentElement());
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.GetCode(), 725010);
    EXPECT_STREQ(e.what(), "XML element 'ECKeyValue/ECDSAKeyValue' not found.");
  }
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { data.SaveToXML(nullptr, nullptr); }), 725002);
}

}  // namespace
}  // namespace ovik
