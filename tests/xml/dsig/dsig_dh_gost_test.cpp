// DH and GOST R 34.10-2001 key values: strict reading and the forms written.
#include <gtest/gtest.h>

#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_dh_gost_data.h"
#include "xml/dsig/xml_keyinfo.h"

namespace ovik {
namespace {

using test::CodeOfError;
using test::ParseDsigText;

// Wraps short XML bodies in a KeyValue, loads them into the DH or GOST item, and checks the
// fields, the text written back and the error code of each malformed body. One DH document comes
// from a fixture and is compared with a public value stored as hex. The refusal loops load into
// the same item again and again, so each load must judge its own document, whatever the item held
// before.
std::string DHKeyValue(const std::string& body) {
  return "<ds:KeyValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:xenc=\"http://www.w3.org/2001/04/xmlenc#\">"
         "<xenc:DHKeyValue>" + body + "</xenc:DHKeyValue></ds:KeyValue>";
}

// The prefix c differs from the cpxmlsec written on saving, so the tests show that reading goes by
// namespace and not by prefix.
std::string GOSTKeyValue(const std::string& body) {
  return "<ds:KeyValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:c=\"urn:ietf:params:xml:ns:cpxmlsec\">"
         "<c:GOSTKeyValue>" + body + "</c:GOSTKeyValue></ds:KeyValue>";
}

// Saves the item into a fresh document and returns its root as text. The string is returned by
// value, so it outlives the document.
std::string Saved(TElXMLKeyInfoData& data) {
  TElXMLDOMDocument out;
  out.AppendChild(data.SaveToXML(&out, nullptr));
  return out.GetDocumentElement()->GetOuterXML();
}

// Whitespace and comments between the children are skipped, and P with Generator is accepted
// without Q.
TEST(DsigDHKeyValue, ReadAndWritten) {
  auto doc = ParseDsigText(DHKeyValue("<xenc:P>AAAAFw==</xenc:P>\n<xenc:Generator>Ag==</xenc:Generator><!--c-->"
                                      "<xenc:Public>AAAF</xenc:Public>"));
  // The container makes the item by the child's name.
  auto item = NewKeyValueData(doc->GetDocumentElement(), nullptr);
  // Null if the factory chose another type for a DHKeyValue child.
  auto* dh = dynamic_cast<TElXMLKeyInfoDHData*>(item.get());
  ASSERT_TRUE(dh);
  dh->LoadFromXML(doc->GetDocumentElement());
  // Reading keeps all leading zeros; only writing trims them. P goes in as 00 00 00 17 and comes
  // out as 00 17 (ABc=), Public goes from 00 00 05 to 00 05 (AAU=), and Generator 02 gets no zero
  // added.
  EXPECT_EQ(dh->GetP(), ByteArray({0, 0, 0, 0x17}));
  EXPECT_EQ(dh->GetPublic(), ByteArray({0, 0, 5}));
  EXPECT_TRUE(dh->GetQ().empty());
  // One leading zero byte is kept; empty values write no element.
  EXPECT_EQ(Saved(*dh),
            "<KeyValue xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><DHKeyValue xmlns=\"http://www.w3.org/2001/04/xmlenc#\">"
            "<P>ABc=</P><Generator>Ag==</Generator><Public>AAU=</Public></DHKeyValue></KeyValue>");

  // Public missing and J after Public give 725009; a P in the ds namespace and a processing
  // instruction, nodes that do not belong there at all, give 725008.
  struct Case {
    const char* body;
    int32_t code;
  } cases[] = {{"<xenc:P>Aw==</xenc:P><xenc:Q>Aw==</xenc:Q><xenc:Generator>Ag==</xenc:Generator>", 725009},
               {"<xenc:Public>AQ==</xenc:Public><xenc:J>AQ==</xenc:J>", 725009},
               {"<xenc:Public>AQ==</xenc:Public><ds:P>AQ==</ds:P>", 725008},
               {"<xenc:Public>AQ==</xenc:Public><?pi x?>", 725008}};
  for (const Case& c : cases) {
    auto bad = ParseDsigText(DHKeyValue(c.body));
    EXPECT_EQ(CodeOfError<EElXMLError>([&] { dh->LoadFromXML(bad->GetDocumentElement()); }), c.code) << c.body;
  }
  // A KeyValue with no child element has its own code, apart from those for a bad DHKeyValue.
  auto none = ParseDsigText("<ds:KeyValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>");
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { dh->LoadFromXML(none->GetDocumentElement()); }), 725010);
}

// A DHKeyValue written by python3-cryptography for an openssl key gives
// openssl's public value.
TEST(DsigDHKeyValue, OpenSSLKey) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(test::ReadDsigFile("keyinfo/dh_signed.xml"));
  TElXMLKeyInfo ki;
  ki.LoadFromXML(FindElementByNameNS(doc->GetDocumentElement(), "KeyInfo", SXMLDSigNamespace));
  // Checked before GetItem(0), so that the index is known to exist.
  ASSERT_EQ(ki.GetCount(), 1);
  auto* dh = dynamic_cast<TElXMLKeyInfoDHData*>(ki.GetItem(0));
  ASSERT_TRUE(dh);
  ByteArray hex = test::ReadDsigFile("keyinfo/dh_public.hex");
  EXPECT_EQ(dh->GetPublic(), HexToBinary(std::string(hex.begin(), hex.end())));
  // 256 bytes are 2048 bits; a leading zero byte kept in front of the prime would make 257.
  EXPECT_EQ(dh->GetP().size(), 256u);
  EXPECT_EQ(dh->GetGenerator(), ByteArray{2});
}

// Spaces around an identifier are trimmed, and the line break inside PublicKeyParameters is
// ignored. The encryption set is not given and reads as empty.
TEST(DsigGOSTKeyValue, ReadAndWritten) {
  auto doc = ParseDsigText(GOSTKeyValue(
      "<c:PublicKey>AQIDBA==</c:PublicKey><c:PublicKeyParameters>\n<c:publicKeyParamSet> urn:oid:1.2.643.2.2.35.2 "
      "</c:publicKeyParamSet><c:digestParamSet>urn:oid:1.2.643.2.2.30.1</c:digestParamSet></c:PublicKeyParameters>"));
  TElXMLKeyInfoGOST2001Data gost(true);
  gost.LoadFromXML(doc->GetDocumentElement());
  EXPECT_EQ(gost.GetPublicKey(), ByteArray({1, 2, 3, 4}));
  EXPECT_EQ(gost.GetPublicKeyParamSet(), "urn:oid:1.2.643.2.2.35.2");
  EXPECT_EQ(gost.GetDigestParamSet(), "urn:oid:1.2.643.2.2.30.1");
  EXPECT_TRUE(gost.GetEncryptionParamSet().empty());
  std::string saved = Saved(gost);
  // Only this inner part is compared, so the test does not fix how the outer elements declare
  // their namespaces.
  EXPECT_NE(saved.find("<cpxmlsec:PublicKey>AQIDBA==</cpxmlsec:PublicKey><cpxmlsec:PublicKeyParameters>"
                       "<cpxmlsec:publicKeyParamSet>urn:oid:1.2.643.2.2.35.2</cpxmlsec:publicKeyParamSet>"
                       "<cpxmlsec:digestParamSet>urn:oid:1.2.643.2.2.30.1</cpxmlsec:digestParamSet>"
                       "</cpxmlsec:PublicKeyParameters>"),
            std::string::npos)
      << saved;
  // The encryption set is already empty, so clearing these two leaves no parameter, and the whole
  // PublicKeyParameters element is dropped rather than written empty.
  gost.SetPublicKeyParamSet("");
  gost.SetDigestParamSet("");
  EXPECT_EQ(Saved(gost).find("PublicKeyParameters"), std::string::npos);

  // A missing PublicKey and a malformed identifier give 725009, and an unknown name gives 725012
  // at either level. In the fourth body c is bound again to another namespace, so a PublicKey with
  // the right name is refused with 725008.
  struct Case {
    const char* body;
    int32_t code;
  } cases[] = {{"<c:PublicKeyParameters/>", 725009},
               {"<c:PublicKey>AQ==</c:PublicKey><c:Other/>", 725012},
               {"<c:PublicKey>AQ==</c:PublicKey><c:PublicKeyParameters><c:other/></c:PublicKeyParameters>", 725012},
               {"<c:PublicKey xmlns:c=\"urn:other\">AQ==</c:PublicKey>", 725008},
               {"<c:PublicKey>AQ==</c:PublicKey><c:PublicKeyParameters><c:digestParamSet>not an oid"
                "</c:digestParamSet></c:PublicKeyParameters>", 725009}};
  for (const Case& c : cases) {
    auto bad = ParseDsigText(GOSTKeyValue(c.body));
    EXPECT_EQ(CodeOfError<EElXMLError>([&] { gost.LoadFromXML(bad->GetDocumentElement()); }), c.code) << c.body;
  }
}

}  // namespace
}  // namespace ovik
