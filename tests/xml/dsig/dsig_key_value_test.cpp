// Key values of KeyInfo: RSA and DSA read from xmlsec1 output and written back.
#include <gtest/gtest.h>

#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {
namespace {

using test::CodeOfError;
using test::ParseDsigText;
using test::ReadDsigFile;

// Reads RSA and DSA key values from KeyValue elements, compares them with separately stored keys,
// and writes them out again. CreateKeyValueData chooses the class from the markup, and
// SaveKeyValueData goes the other way; RoundTrip joins the two. Keys are compared through
// PublicDER, which brings both sides to one form. The later tests use short hand-made documents
// for padding, error codes, child order and the choice among several children.
TElXMLDOMElement* FirstKeyValue(TElXMLDOMDocument* doc) {
  return FindElementByNameNS(doc->GetDocumentElement(), "KeyValue", SXMLDSigNamespace);
}

// The key as a SubjectPublicKeyInfo (a DSA key saves only Y by itself).
ByteArray PublicDER(TElPublicKeyMaterial* key) {
  auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(key);
  // Only DSA needs the longer way below; another key is compared by its saved bytes.
  if (!dsa) return key->SavePublicToBytes();
  ByteArray out;
  // For DSA the result is not DER but P, Q, G and Y joined, each cut to its shortest form and
  // closed by a bar: 00 05 and 03 give 05 7C 03 7C. Zero padding then makes no difference. Each
  // part is a copy, so trimming leaves the key alone.
  for (ByteArray part : {dsa->GetP(), dsa->GetQ(), dsa->GetG(), dsa->GetY()}) {
    while (part.size() > 1 && part[0] == 0) part.erase(part.begin());
    out.insert(out.end(), part.begin(), part.end());
    out.push_back('|');
  }
  return out;
}

ByteArray FixtureKey(const std::string& kind) {
  ByteArray der = ReadDsigFile("keyinfo/" + kind + "_spki.der");
  if (kind == "rsa") return der;
  // The DSA file passes through the same joining as the key under test, since its raw bytes would
  // never equal that form.
  TElDSAKeyMaterial dsa;
  dsa.LoadPublic(der.data(), int32_t(der.size()));
  return PublicDER(&dsa);
}

std::unique_ptr<TElXMLDOMDocument> LoadFixture(const std::string& name) {
  ByteArray bytes = ReadDsigFile("keyinfo/" + name);
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(bytes);
  return doc;
}

// Saving into a fresh document and loading that again gives the same key.
template <class T>
std::unique_ptr<TElXMLKeyInfoData> RoundTrip(T* item) {
  TElXMLDOMDocument out;
  TElXMLDOMElement* kv = SaveKeyValueData(item, &out, nullptr);
  // Appending makes the saved element the root of out, which then frees it; the next line reads it
  // from there.
  out.AppendChild(kv);
  return CreateKeyValueData(out.GetDocumentElement());
}

TEST(DsigKeyValue, XmlsecKeysGiveTheCertificateKey) {
  for (std::string kind : {"rsa", "dsa"}) {
    auto doc = LoadFixture(kind + "_signed.xml");
    auto data = CreateKeyValueData(FirstKeyValue(doc.get()));
    ASSERT_TRUE(data) << kind;
    TElPublicKeyMaterial* key = nullptr;
    // At most one of the two casts succeeds; if neither does, key stays null and the assertion
    // below stops the test. The pointer belongs to data.
    if (auto* r = dynamic_cast<TElXMLKeyInfoRSAData*>(data.get())) key = r->GetKeyMaterial();
    if (auto* d = dynamic_cast<TElXMLKeyInfoDSAData*>(data.get())) key = d->GetKeyMaterial();
    ASSERT_TRUE(key) << kind;
    EXPECT_EQ(PublicDER(key), FixtureKey(kind)) << kind;
    auto again = RoundTrip(data.get());
    ASSERT_TRUE(again);
    TElPublicKeyMaterial* key2 = nullptr;
    if (auto* r = dynamic_cast<TElXMLKeyInfoRSAData*>(again.get())) key2 = r->GetKeyMaterial();
    if (auto* d = dynamic_cast<TElXMLKeyInfoDSAData*>(again.get())) key2 = d->GetKeyMaterial();
    ASSERT_TRUE(key2);
    EXPECT_EQ(PublicDER(key2), PublicDER(key)) << kind;
  }
}

TEST(DsigKeyValue, UpdateFromKeyMaterialWritesTheKey) {
  auto doc = LoadFixture("rsa_signed.xml");
  auto loaded = CreateKeyValueData(FirstKeyValue(doc.get()));
  auto* rsa = static_cast<TElXMLKeyInfoRSAData*>(loaded.get());
  TElXMLKeyInfoRSAData fresh(true);
  // Assign fills the key material only. The Modulus and Exponent fields change when
  // UpdateFromKeyMaterial copies them over, so without that call the old or empty values would be
  // written.
  fresh.GetKeyMaterial()->Assign(rsa->GetKeyMaterial());
  fresh.UpdateFromKeyMaterial();
  // The two sides may differ in zero padding, so both are trimmed. The exponent 01 00 01 is 65537.
  EXPECT_EQ(TrimLeadingZeros(fresh.GetModulus(), true), TrimLeadingZeros(rsa->GetModulus(), true));
  EXPECT_EQ(fresh.GetExponent(), ByteArray({1, 0, 1}));

  auto ddoc = LoadFixture("dsa_signed.xml");
  auto dloaded = CreateKeyValueData(FirstKeyValue(ddoc.get()));
  TElXMLKeyInfoDSAData dfresh(true);
  dfresh.GetKeyMaterial()->Assign(static_cast<TElXMLKeyInfoDSAData*>(dloaded.get())->GetKeyMaterial());
  // Set by hand to show that the update clears it; a J left from other numbers would otherwise go
  // out with the new key.
  dfresh.SetJ(ByteArray{1});
  dfresh.UpdateFromKeyMaterial();
  EXPECT_TRUE(dfresh.GetJ().empty());
  auto back = RoundTrip(&dfresh);
  EXPECT_EQ(PublicDER(static_cast<TElXMLKeyInfoDSAData*>(back.get())->GetKeyMaterial()),
            FixtureKey("dsa"));
}

const char* kDSigDecl = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";

std::string KV(const std::string& inner) { return std::string("<ds:KeyValue ") + kDSigDecl + ">" + inner + "</ds:KeyValue>"; }

TEST(DsigKeyValue, LeadingZerosOfIntegers) {
  // 00 C3 ... keeps its zero; two zeros are written back as one.
  auto doc = ParseDsigText(KV("<ds:RSAKeyValue><ds:Modulus>AMOqqqqqqqqqqqqqqqqqqqqqqqqr</ds:Modulus>"
                              "<ds:Exponent>AAABAAE=</ds:Exponent></ds:RSAKeyValue>"));
  TElXMLKeyInfoRSAData rsa(true);
  rsa.LoadFromXML(doc->GetDocumentElement());
  // "AMOq" decodes to 00 C3 AA. The top bit of C3 is set, so the zero marks the number as positive
  // and has to stay.
  EXPECT_EQ(rsa.GetModulus()[0], 0);
  EXPECT_EQ(rsa.GetModulus()[1], 0xC3);
  TElXMLDOMDocument out;
  // The saved element is not appended to out, so it goes through keep, which hands the pointer
  // back. Being declared after out, keep is destroyed before it.
  test::SavedNodes keep;
  TElXMLDOMElement* kv = keep(rsa.SaveToXML(&out, nullptr));
  TElXMLDOMElement* r = FindDSigChildElement(kv, "RSAKeyValue");
  EXPECT_EQ(GetElementText(FindDSigChildElement(r, "Modulus")), "AMOqqqqqqqqqqqqqqqqqqqqqqqqr");
  // The exponent came in as 00 00 01 00 01 and goes out as 00 01 00 01.
  EXPECT_EQ(GetElementText(FindDSigChildElement(r, "Exponent")), "AAEAAQ==");
}

TEST(DsigKeyValue, MalformedKeyValues) {
  struct Case {
    std::string xml;
    bool dsa;
    int32_t code;
  } cases[] = {
      {KV("<ds:RSAKeyValue><ds:Modulus>AQ==</ds:Modulus><x:Foo xmlns:x=\"urn:x\"/></ds:RSAKeyValue>"), false, 725008},
      {KV("<ds:RSAKeyValue><ds:Modulus>AQ==</ds:Modulus><ds:Foo/></ds:RSAKeyValue>"), false, 725009},
      {KV("<ds:RSAKeyValue><ds:Modulus>AQ==</ds:Modulus></ds:RSAKeyValue>"), false, 725009},
      {KV("<ds:DSAKeyValue/>"), false, 725010},
      {"<KeyValue xmlns=\"urn:x\"><RSAKeyValue/></KeyValue>", false, 725009},
      {KV("<ds:DSAKeyValue><ds:P>AQ==</ds:P></ds:DSAKeyValue>"), true, 725009},
      {KV("<ds:DSAKeyValue><dsig:X xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">AQ==</dsig:X></ds:DSAKeyValue>"),
       true, 725012},
  };
  // Expected codes: 725008 for a child from a foreign namespace, 725009 for an unknown or missing
  // child and for a KeyValue in the wrong namespace, 725010 when the wanted kind of key is absent,
  // 725012 for X, the private number of a DSA key.
  for (const auto& c : cases) {
    auto doc = ParseDsigText(c.xml);
    int32_t code = c.dsa ? CodeOfError<EElXMLError>([&] { TElXMLKeyInfoDSAData(true).LoadFromXML(doc->GetDocumentElement()); })
                         : CodeOfError<EElXMLError>([&] { TElXMLKeyInfoRSAData(true).LoadFromXML(doc->GetDocumentElement()); });
    EXPECT_EQ(code, c.code) << c.xml;
  }
  try {
    auto doc = ParseDsigText(KV("<ds:DSAKeyValue><dsig:X xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\"/></ds:DSAKeyValue>"));
    TElXMLKeyInfoDSAData(true).LoadFromXML(doc->GetDocumentElement());
    FAIL();
  } catch (const EElXMLError& e) {
    // The message gives the name with the prefix the document used, dsig, although the elements
    // around it use ds.
    EXPECT_STREQ(e.what(), "Unexpected XML element: dsig:X");
  }
  EXPECT_EQ(CodeOfError<EElXMLError>([] { SaveKeyValueData(nullptr, nullptr, nullptr); }), 724996);
}

TEST(DsigKeyValue, DSAWithOnlyYAndWrittenOrder) {
  auto doc = ParseDsigText(KV("<ds:DSAKeyValue><ds:Y>AQI=</ds:Y><!-- c --></ds:DSAKeyValue>"));
  TElXMLKeyInfoDSAData dsa(true);
  dsa.LoadFromXML(doc->GetDocumentElement());
  EXPECT_EQ(dsa.GetY(), ByteArray({1, 2}));
  // Y alone loads without an error, and the comment node after it is passed over, but the key is
  // not valid without P, Q and G. Callers have to ask GetValid and not rely on a load that
  // succeeded.
  EXPECT_FALSE(dsa.GetKeyMaterial()->GetValid());
  dsa.SetP(ByteArray{5});
  dsa.SetQ(ByteArray{3});
  dsa.SetG(ByteArray{2});
  TElXMLDOMDocument out;
  test::SavedNodes keep;
  TElXMLDOMElement* d = FindDSigChildElement(keep(dsa.SaveToXML(&out, nullptr)), "DSAKeyValue");
  std::string names;
  for (TElXMLDOMNode* c = d->GetFirstChild(); c; c = c->GetNextSibling()) names += c->GetLocalName() + " ";
  // P, Q and G were set after Y was read, yet they come before it: the writer has a fixed order. J
  // is empty and left out.
  EXPECT_EQ(names, "P Q G Y ");
}

TEST(DsigKeyValue, FirstRecognisedChildDecides) {
  auto rsaSecond = ParseDsigText(KV("<ds:Other/><ds:RSAKeyValue><ds:Modulus>Bw==</ds:Modulus>"
                                    "<ds:Exponent>Aw==</ds:Exponent></ds:RSAKeyValue>"));
  // The unknown element in front is skipped. The object lives only to the end of this statement,
  // so the cast result is tested and not kept.
  EXPECT_TRUE(dynamic_cast<TElXMLKeyInfoRSAData*>(CreateKeyValueData(rsaSecond->GetDocumentElement()).get()));
  auto unknownOnly = ParseDsigText(KV("<ds:Other/>"));
  // Nothing recognised gives a null pointer, not an exception, so callers must check the result.
  EXPECT_FALSE(CreateKeyValueData(unknownOnly->GetDocumentElement()));
  // A DSA key value ahead of an RSA one is the one read.
  auto both = ParseDsigText(KV("<ds:DSAKeyValue><ds:Y>AQI=</ds:Y></ds:DSAKeyValue><ds:RSAKeyValue>"
                               "<ds:Modulus>Bw==</ds:Modulus><ds:Exponent>Aw==</ds:Exponent></ds:RSAKeyValue>"));
  EXPECT_TRUE(dynamic_cast<TElXMLKeyInfoDSAData*>(CreateKeyValueData(both->GetDocumentElement()).get()));
  auto prefixOnly = ParseDsigText("<ds:KeyValue xmlns:ds=\"urn:x\"><ds:RSAKeyValue/></ds:KeyValue>");
  // The prefix ds is bound to another namespace here. The namespace decides, not the prefix, and a
  // wrong one throws where an unknown child did not.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { CreateKeyValueData(prefixOnly->GetDocumentElement()); }), 725009);
}

}  // namespace
}  // namespace ovik
