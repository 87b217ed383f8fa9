// ds:X509IssuerSerial read and written.
#include <gtest/gtest.h>

#include <memory>

#include "asn1/oid_tables.h"
#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_issuer_serial.h"

namespace ovik {
namespace {

// Loads issuer and serial number from small documents, compares the parsed parts, and writes them
// back as decimal or hexadecimal text. The helper puts blanks around the serial, so its loads also
// depend on trimming, and an escaped comma in the organisation, which must not split the name. An
// element returned by SaveToXML is the caller's until it is appended to a document.
std::string IssuerSerialXML(const std::string& serial) {
  return "<ds:X509IssuerSerial xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:X509IssuerName>CN=Root, "
         "O=Org\\, Inc., C=SK</ds:X509IssuerName><ds:X509SerialNumber> " +
         serial + " </ds:X509SerialNumber></ds:X509IssuerSerial>";
}

TEST(DsigIssuerSerial, SerialTexts) {
  struct Case {
    std::string text;
    ByteArray value;
  } cases[] = {
      {"0123", {0x7B}},  // digits only: decimal, the leading zero included
      {"123", {0x7B}},
      {"340282366920938463463374607431768211455", {}},
      {"0A", {0x0A}},    // not decimal: hexadecimal
  };
  // The number is 2^128 - 1, sixteen FF bytes. The 00 in front keeps the top bit from reading as a
  // minus sign, hence 17 bytes.
  cases[2].value = ByteArray(17, 0xFF);
  cases[2].value[0] = 0;
  for (const auto& c : cases) {
    auto doc = test::ParseDsigText(IssuerSerialXML(c.text));
    TElXMLIssuerSerial is;
    is.LoadFromXML(doc->GetDocumentElement());
    EXPECT_EQ(is.GetSerialNumber(), c.value) << c.text;
  }
}

TEST(DsigIssuerSerial, RoundTripAndHexSerial) {
  auto doc = test::ParseDsigText(IssuerSerialXML("0123"));
  TElXMLIssuerSerial is;
  is.LoadFromXML(doc->GetDocumentElement());
  ASSERT_EQ(is.GetIssuerName().GetCount(), 3);
  EXPECT_EQ(OIDToStr(is.GetIssuerName().GetOID(0)), "2.5.4.6");
  TElXMLDOMDocument out;
  TElXMLDOMElement* e = is.SaveToXML(&out);
  out.AppendChild(e);  // the document frees it
  EXPECT_EQ(GetElementText(FindDSigChildElement(e, "X509IssuerName")), "CN=Root, O=Org\\, Inc., C=SK");
  // The serial is held as bytes, here the single 7B, so the zero that "0123" began with is not
  // written again.
  EXPECT_EQ(GetElementText(FindDSigChildElement(e, "X509SerialNumber")), "123");
  is.SetHexSerialNumber(true);
  is.SetSerialNumber(ByteArray{0x00, 0xAB, 0x01});
  // Not appended to out, so the pointer here has to free it; declared after out, it goes first.
  std::unique_ptr<TElXMLDOMElement> hex(is.SaveToXML(&out));
  // Hexadecimal output keeps the leading zero byte, which decimal text would lose.
  EXPECT_EQ(GetElementText(FindDSigChildElement(hex.get(), "X509SerialNumber")), "00AB01");
}

TEST(DsigIssuerSerial, OtherElementNames) {
  auto doc = test::ParseDsigText(
      "<x:IssuerSerial xmlns:x=\"urn:x\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
      "<ds:X509IssuerName>CN=A</ds:X509IssuerName><ds:X509SerialNumber>5</ds:X509SerialNumber></x:IssuerSerial>");
  // The name, namespace and prefix given here apply to the outer element only; the two children
  // stay in the ds namespace.
  TElXMLIssuerSerial is("IssuerSerial", "urn:x", "x");
  is.LoadFromXML(doc->GetDocumentElement());
  EXPECT_EQ(is.GetSerialNumber(), ByteArray{5});
  TElXMLIssuerSerial plain;
  // The default object expects ds:X509IssuerSerial and refuses the element that the other one has
  // just read.
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([&] { plain.LoadFromXML(doc->GetDocumentElement()); }), 725009);
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([&] { plain.LoadFromXML(nullptr); }), 725003);
}

}  // namespace
}  // namespace ovik
