// ds:X509Data read from xmlsec1 output, derived from certificates and written.
#include <gtest/gtest.h>

#include <memory>

#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_descriptor_map.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {
namespace {

// Round-trips the X509Data and PGPData key-info classes through the DOM. XML comes from signed
// fixture files or inline text, LoadFromXML fills the object, and SaveToXML builds a new element
// that the tests compare by child order and decoded content. For X509Data, a bit mask of kinds
// records what was loaded and selects what is saved. UpdateFromCertificates has to run between
// loading and saving when issuer, serial and key identifier are to be derived from the
// certificate. Inputs the classes refuse are checked by error code.
std::unique_ptr<TElXMLDOMDocument> SignedFixture(const std::string& kind) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(test::ReadDsigFile("keyinfo/" + kind + "_signed.xml"));
  return doc;
}

// The element returned belongs to doc, so the document must stay alive as long as the pointer is
// used.
TElXMLDOMElement* X509DataOf(TElXMLDOMDocument* doc) {
  return FindElementByNameNS(doc->GetDocumentElement(), "X509Data", SXMLDSigNamespace);
}

// Each name is followed by a space, so expected strings end with one. Local names are used, which
// keeps the comparison independent of prefixes while still fixing the order and the number of
// children.
std::string ChildNames(TElXMLDOMElement* e) {
  std::string names;
  for (TElXMLDOMNode* c = e->GetFirstChild(); c; c = c->GetNextSibling()) names += c->GetLocalName() + " ";
  return names;
}

// Trailing newlines are dropped because the file's text is compared whole with DNToText results
// and element text.
std::string Subject(const std::string& kind) {
  ByteArray b = test::ReadDsigFile("keyinfo/" + kind + "_subject.txt");
  std::string s(b.begin(), b.end());
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(DsigX509Data, XmlsecCertificateDerivedAndWritten) {
  auto doc = SignedFixture("rsa");
  TElXMLKeyInfoX509Data data(false);
  data.LoadFromXML(X509DataOf(doc.get()));
  ASSERT_TRUE(data.GetCertificate());
  // A single certificate is held directly. The storage comes into use when a second one is read,
  // as the next test shows.
  EXPECT_FALSE(data.GetCertStorage());
  // The mask has one bit per kind, at the position the kind's enumerator gives.
  EXPECT_EQ(data.GetX509DataParams(), 1 << xkidX509Certificate);
  EXPECT_EQ(DNToText(data.GetCertificate()->GetSubjectRDN()), Subject("rsa"));

  // Derives the issuer serial and the key identifier from the loaded certificate, which the
  // getters below and the save then use.
  data.UpdateFromCertificates();
  ASSERT_EQ(data.GetIssuerSerialCount(), 1);
  EXPECT_EQ(data.GetSerialNumber(0), ByteArray({0x01, 0x23, 0xAB, 0xCD}));
  ASSERT_EQ(data.GetSKICount(), 1);
  EXPECT_EQ(data.GetSKI(0).size(), 20u);
  // With one entry, index 1 is the first one out of range, and it raises instead of returning an
  // empty value.
  EXPECT_EQ(test::CodeOfError<EElXMLError>([&] { data.GetSKI(1); }), 724995);

  // Loading left only the certificate's bit set. 0x1F sets the five lowest bits, so the derived
  // elements are written too.
  data.SetX509DataParams(0x1F);
  TElXMLDOMDocument out;
  TElXMLDOMElement* x = data.SaveToXML(&out, nullptr);
  out.AppendChild(x);  // the document frees it
  // The writer uses its own order, with the certificate last, although the certificate was the
  // source of the others.
  EXPECT_EQ(ChildNames(x), "X509IssuerSerial X509SKI X509SubjectName X509Certificate ");
  TElXMLDOMElement* is = FindDSigChildElement(x, "X509IssuerSerial");
  // The serial is written in decimal: bytes 01 23 AB CD are 0x0123ABCD, which is 19114957.
  EXPECT_EQ(GetElementText(FindDSigChildElement(is, "X509SerialNumber")), "19114957");
  EXPECT_EQ(GetElementText(FindDSigChildElement(is, "X509IssuerName")), Subject("rsa"));
  EXPECT_EQ(GetElementText(FindDSigChildElement(x, "X509SubjectName")), Subject("rsa"));
  // Both sides are decoded first, so line breaks in the Base64 text make no difference.
  EXPECT_EQ(Base64TextToBytes(GetElementText(FindDSigChildElement(x, "X509Certificate"))),
            Base64TextToBytes(GetElementText(FindDSigChildElement(X509DataOf(doc.get()), "X509Certificate"))));
  data.SetHexSerialNumbers(true);
  // This element is not appended to the document, so the unique_ptr has to free it.
  std::unique_ptr<TElXMLDOMElement> hex(data.SaveToXML(&out, nullptr));
  EXPECT_EQ(GetElementText(FindDSigChildElement(FindDSigChildElement(hex.get(), "X509IssuerSerial"), "X509SerialNumber")),
            "0123ABCD");
}

TEST(DsigX509Data, TwoCertificatesGoToTheStorageInOrder) {
  auto rsa = SignedFixture("rsa");
  auto dsa = SignedFixture("dsa");
  std::string rsaCert = GetElementText(FindDSigChildElement(X509DataOf(rsa.get()), "X509Certificate"));
  std::string dsaCert = GetElementText(FindDSigChildElement(X509DataOf(dsa.get()), "X509Certificate"));
  // The empty X509Certificate in front must add nothing, and the DSA certificate precedes the RSA
  // one so that document order can be told from any other.
  auto doc = test::ParseDsigText("<ds:X509Data xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:X509Certificate/>"
                                 "<ds:X509Certificate>" + dsaCert + "</ds:X509Certificate><ds:X509Certificate>" +
                                 rsaCert + "</ds:X509Certificate><ds:X509CRL/></ds:X509Data>");
  TElXMLKeyInfoX509Data data(false);
  data.LoadFromXML(doc->GetDocumentElement());
  EXPECT_FALSE(data.GetCertificate());
  ASSERT_TRUE(data.GetCertStorage());
  EXPECT_EQ(data.GetCertStorage()->GetCount(), 2);
  // The empty X509CRL still sets its bit, yet the save below writes no CRL element for it.
  EXPECT_EQ(data.GetX509DataParams(), (1 << xkidX509Certificate) | (1 << xkidX509CRL));
  TElXMLDOMDocument out;
  TElXMLDOMElement* x = data.SaveToXML(&out, nullptr);
  out.AppendChild(x);  // the document frees it
  EXPECT_EQ(ChildNames(x), "X509Certificate X509Certificate ");
  TElXMLDOMElement* first = FindDSigChildElement(x, "X509Certificate");
  EXPECT_EQ(Base64TextToBytes(GetElementText(first)), Base64TextToBytes(dsaCert));
  EXPECT_EQ(Base64TextToBytes(GetElementText(static_cast<TElXMLDOMElement*>(first->GetNextSibling()))),
            Base64TextToBytes(rsaCert));

  // The signing certificate must be one of the storage's.
  TElX509Certificate other;
  other.LoadFromBuffer(Base64TextToBytes(rsaCert));
  TElMemoryCertStorage storage;
  TElX509Certificate dsaOnly;
  dsaOnly.LoadFromBuffer(Base64TextToBytes(dsaCert));
  storage.Add(&dsaOnly);
  TElXMLKeyInfoX509Data mixed(false);
  mixed.SetCertStorage(&storage);
  mixed.SetCertificate(&other);
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([&] { mixed.UpdateFromCertificates(); }), 725762);

  // A certificate of the caller's moves into a new storage when a second one
  // is read; the caller's object stays alive and untouched.
  auto one = test::ParseDsigText("<ds:X509Data xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:X509Certificate>" +
                                 dsaCert + "</ds:X509Certificate></ds:X509Data>");
  {
    // The inner scope destroys this object before the caller's certificate is checked again, so
    // freeing it by mistake would show there.
    TElXMLKeyInfoX509Data adding(false);
    adding.SetCertificate(&other);
    adding.LoadFromXML(one->GetDocumentElement());
    EXPECT_FALSE(adding.GetCertificate());
    ASSERT_TRUE(adding.GetCertStorage());
    // The two are the caller's RSA certificate and the DSA one just read.
    EXPECT_EQ(adding.GetCertStorage()->GetCount(), 2);
  }
  EXPECT_EQ(DNToText(other.GetSubjectRDN()), Subject("rsa"));
}

TEST(DsigX509Data, NamesOnlyWritesNothing) {
  auto doc = test::ParseDsigText("<ds:X509Data xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:X509IssuerSerial>"
                                 "<ds:X509IssuerName>CN=A</ds:X509IssuerName><ds:X509SerialNumber>1</ds:X509SerialNumber>"
                                 "</ds:X509IssuerSerial><ds:X509SubjectName>CN=A</ds:X509SubjectName></ds:X509Data>");
  TElXMLKeyInfoX509Data data(false);
  data.LoadFromXML(doc->GetDocumentElement());
  // Issuer, serial and subject names are accepted on reading but set no bit, so the save has
  // nothing selected and returns null, not an empty X509Data.
  EXPECT_EQ(data.GetX509DataParams(), 0);
  TElXMLDOMDocument out;
  EXPECT_EQ(data.SaveToXML(&out, nullptr), nullptr);
  auto wrong = test::ParseDsigText("<X509Data xmlns=\"urn:x\"/>");
  // The local name is right and only the namespace differs, which is enough for the element to be
  // refused.
  EXPECT_EQ(test::CodeOfError<EElXMLError>([&] { data.LoadFromXML(wrong->GetDocumentElement()); }), 725009);
}

TEST(DsigPGPData, ReadAndWritten) {
  // The foreign element between the key ID and the packets must be passed over without ending the
  // read.
  auto doc = test::ParseDsigText("<ds:PGPData xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:PGPKeyID>AQIDBAUGBwg="
                                 "</ds:PGPKeyID><x xmlns=\"urn:x\"/><ds:PGPKeyPacket>mQ==</ds:PGPKeyPacket>"
                                 "<ds:PGPKeyPacket>mQE=</ds:PGPKeyPacket></ds:PGPData>");
  TElXMLKeyInfoPGPData pgp(false);
  pgp.LoadFromXML(doc->GetDocumentElement());
  EXPECT_EQ(pgp.GetKeyID(), ByteArray({1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_EQ(pgp.GetKeyPacketCount(), 2);
  EXPECT_EQ(pgp.GetKeyPacket(1), ByteArray({0x99, 0x01}));
  EXPECT_EQ(test::CodeOfError<EElXMLError>([&] { pgp.GetKeyPacket(2); }), 724995);
  TElXMLDOMDocument out;
  EXPECT_EQ(ChildNames(pgp.SaveToXML(&out, nullptr)), "PGPKeyID PGPKeyPacket PGPKeyPacket ");
  // Omitting the key ID affects writing only; the packets are still saved in order.
  pgp.SetOmitKeyID(true);
  EXPECT_EQ(ChildNames(pgp.SaveToXML(&out, nullptr)), "PGPKeyPacket PGPKeyPacket ");
  TElXMLKeyInfoPGPData empty(false);
  // Without that option, the PGPKeyID element is written even when there is no key ID to put in
  // it.
  EXPECT_EQ(ChildNames(empty.SaveToXML(&out, nullptr)), "PGPKeyID ");
}

}  // namespace
}  // namespace ovik
