// The KeyInfo container: loading every child kind, writing back, building
// around key data, and the certificate queries.
#include <gtest/gtest.h>

#include "crypto/front/provider_manager.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "tests/xml/dsig/dsig_test_util.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_derived_key.h"
#include "xml/dsig/xml_ec_data.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {
namespace {

using test::CodeOfError;
using test::ParseDsigText;

// The name is a bare file name, so "rsa_signed.xml" reads keyinfo/rsa_signed.xml from the dsig
// test data. The document goes to the caller, who must hold it in a local for as long as elements
// found in it are in use.
std::unique_ptr<TElXMLDOMDocument> KeyInfoFixture(const std::string& name) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(test::ReadDsigFile("keyinfo/" + name));
  return doc;
}

// The search starts at the root and goes by namespace, since in the signed fixtures KeyInfo sits
// inside other elements. The pointer leads into doc, so doc has to outlive it.
TElXMLDOMElement* KeyInfoOf(TElXMLDOMDocument* doc) {
  return FindElementByNameNS(doc->GetDocumentElement(), "KeyInfo", SXMLDSigNamespace);
}

// The certificate an xmlsec1 document carries, copied out.
std::unique_ptr<TElX509Certificate> FixtureCertificate(const std::string& kind) {
  // The kind is the first part of a fixture name: "ec" reads ec_signed.xml.
  auto doc = KeyInfoFixture(kind + "_signed.xml");
  TElXMLKeyInfoX509Data data(true);
  data.LoadFromXML(FindElementByNameNS(doc->GetDocumentElement(), "X509Data", SXMLDSigNamespace));
  auto cert = std::make_unique<TElX509Certificate>();
  // Both data and doc end with this function, so the certificate is cloned into an object of its
  // own; the pointer from GetCertificate could not be handed out.
  data.GetCertificate()->Clone(cert.get(), false);
  return cert;
}

// Tries the item classes one after the other and returns on the first cast that succeeds. A null
// item passes no cast and gives "?".
std::string KindOf(TElXMLKeyInfoItem* item) {
  if (dynamic_cast<TElXMLKeyInfoRSAData*>(item)) return "RSA";
  if (dynamic_cast<TElXMLKeyInfoDSAData*>(item)) return "DSA";
  if (dynamic_cast<TElXMLKeyInfoECData*>(item)) return "EC";
  if (dynamic_cast<TElXMLKeyInfoX509Data*>(item)) return "X509";
  if (dynamic_cast<TElXMLKeyInfoPGPData*>(item)) return "PGP";
  if (dynamic_cast<TElXMLKeyInfoRetrievalMethod*>(item)) return "Retrieval";
  if (dynamic_cast<TElXMLKeyInfoAgreementMethod*>(item)) return "Agreement";
  if (dynamic_cast<TElXMLKeyInfoDerivedKeyData*>(item)) return "Derived";
  // Items that merely wrap a DOM node are named after that node: text gives "text", an element its
  // local name without prefix, as in "node:MgmtData".
  if (auto* n = dynamic_cast<TElXMLKeyInfoNode*>(item))
    return n->GetNode()->GetNodeType() == TEXT_NODE ? "text" : "node:" + n->GetNode()->GetLocalName();
  return "?";
}

// One word for each item in list order, joined by single spaces, so a single string comparison
// checks both the kinds and their indexes. An empty container gives "".
std::string Kinds(const TElXMLKeyInfo& ki) {
  std::string out;
  for (int32_t i = 0; i < ki.GetCount(); ++i) out += (i ? " " : "") + KindOf(ki.GetItem(i));
  return out;
}

// Walks the direct children only and leaves out prefixes. KeyInfo children are listed by element
// name here, so an RSA item shows up as the KeyValue that wraps it.
std::string KeyInfoChildNames(TElXMLDOMNode* e) {
  std::string names;
  for (TElXMLDOMNode* c = e->GetFirstChild(); c; c = c->GetNextSibling())
    names += (names.empty() ? "" : " ") + (c->GetNodeType() == TEXT_NODE ? std::string("#text") : c->GetLocalName());
  return names;
}

// The RSAKeyValue xmlsec1 wrote, as markup to place in other documents.
std::string RSAKeyValueMarkup() {
  // The markup is returned as a string and therefore stays valid after doc is gone.
  auto doc = KeyInfoFixture("rsa_signed.xml");
  return FindElementByNameNS(doc->GetDocumentElement(), "RSAKeyValue", SXMLDSigNamespace)->GetOuterXML();
}

// Begins with a space so that it can follow an element name directly.
const char* kNamespaces =
    " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:xenc=\"http://www.w3.org/2001/04/xmlenc#\""
    " xmlns:xenc11=\"http://www.w3.org/2009/xmlenc11#\"";

TEST(DsigKeyInfo, EveryChildKindLoadsAndWritesBackInOrder) {
  std::string rsa = RSAKeyValueMarkup();
  // White space stands only before and after X509Data, which gives the two text items. The first
  // KeyValue holds an unknown child, then the RSA key, then an empty DSAKeyValue; the second holds
  // nothing known. Adding or moving a child here shifts the indexes 3, 7 and 8 used below.
  auto doc = ParseDsigText(
      std::string("<ds:KeyInfo") + kNamespaces + " Id=\"ki\">\n <ds:X509Data><ds:X509SKI>AQID</ds:X509SKI></ds:X509Data>\n"
      "<ds:KeyValue><Other/>" + rsa + "<ds:DSAKeyValue/></ds:KeyValue>"
      "<ds:KeyValue><Unknown/></ds:KeyValue><ds:KeyName>  signer  </ds:KeyName><ds:RetrievalMethod URI=\"#x\"/>"
      "<ds:MgmtData>m</ds:MgmtData><xenc:EncryptedKey/>"
      "<xenc:AgreementMethod Algorithm=\"urn:a\"><xenc:KA-Nonce>AQI=</xenc:KA-Nonce>"
      "<xenc:OriginatorKeyInfo><ds:KeyName>alice</ds:KeyName></xenc:OriginatorKeyInfo></xenc:AgreementMethod>"
      "<xenc11:DerivedKey><xenc11:KeyDerivationMethod Algorithm=\"http://www.w3.org/2009/xmlenc11#ConcatKDF\">"
      "<xenc11:ConcatKDFParams AlgorithmID=\"00\" PartyUInfo=\"0001\" PartyVInfo=\"0002\"><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/></xenc11:ConcatKDFParams></xenc11:KeyDerivationMethod>"
      "<xenc11:MasterKeyName>m</xenc11:MasterKeyName></xenc11:DerivedKey>"
      "<xenc11:Other/><!--c--></ds:KeyInfo>");
  TElXMLKeyInfo ki;
  ki.LoadFromXML(doc->GetDocumentElement());
  // The first recognised KeyValue child decides; one naming no key kind leaves no item.
  EXPECT_EQ(Kinds(ki), "text X509 text RSA Retrieval node:MgmtData node:EncryptedKey Agreement Derived node:Other "
                       "node:#comment");
  // The key name is kept beside the items, not among them, which is why no entry for it appears in
  // the list above. The spaces around "signer" are trimmed.
  EXPECT_EQ(ki.GetKeyName(), "signer");
  EXPECT_EQ(ki.GetId(), "ki");
  // Counting from zero in the expected list, the agreement method is item 7 and the derived key
  // item 8. The casts are static, so they rely on that order.
  auto* am = static_cast<TElXMLKeyInfoAgreementMethod*>(ki.GetItem(7));
  EXPECT_EQ(am->GetAlgorithm(), "urn:a");
  // AQI= is Base64 for the two bytes 1 and 2.
  EXPECT_EQ(am->GetKANonce(), ByteArray({1, 2}));
  EXPECT_EQ(am->GetOriginatorKeyInfo()->GetKeyName(), "alice");
  EXPECT_EQ(static_cast<TElXMLKeyInfoDerivedKeyData*>(ki.GetItem(8))->GetMasterKeyName(), "m");

  TElXMLDOMDocument out;
  TElXMLDOMElement* saved = ki.SaveToXML(&out);
  // SaveToXML returns an element that is not yet in the tree; appending it makes it part of out.
  out.AppendChild(saved);
  // KeyName is written first although it came after both KeyValue elements in the source. The
  // other children keep their order, and the KeyValue that gave no item is not written.
  EXPECT_EQ(KeyInfoChildNames(saved), "KeyName #text X509Data #text KeyValue RetrievalMethod MgmtData EncryptedKey "
                               "AgreementMethod DerivedKey Other #comment");
  TElXMLKeyInfo again;
  again.LoadFromXML(saved);
  // Since the key name is no item, moving it to the front changes no index, and the RSA key is
  // still item 3 after the second load.
  EXPECT_EQ(Kinds(again), Kinds(ki));
  EXPECT_EQ(again.GetKeyName(), "signer");
  auto* key1 = static_cast<TElXMLKeyInfoRSAData*>(ki.GetItem(3));
  auto* key2 = static_cast<TElXMLKeyInfoRSAData*>(again.GetItem(3));
  EXPECT_EQ(key2->GetModulus(), key1->GetModulus());
}

// Either the ds prefix or the signature namespace is enough: the first text has the prefix with a
// foreign namespace, the second the namespace with another prefix. The local name must match in
// full, so KeyInformation is refused although both its prefix and its namespace fit.
TEST(DsigKeyInfo, ElementMatchByNamespaceOrPrefix) {
  TElXMLKeyInfo ki;
  for (const char* text : {"<ds:KeyInfo xmlns:ds=\"urn:other\"/>",
                           "<k:KeyInfo xmlns:k=\"http://www.w3.org/2000/09/xmldsig#\"/>"}) {
    auto doc = ParseDsigText(text);
    EXPECT_NO_THROW(ki.LoadFromXML(doc->GetDocumentElement())) << text;
  }
  auto doc = ParseDsigText("<ds:KeyInformation xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>");
  // Written as try and catch because the message is checked along with the code. FAIL ends the
  // test if nothing was thrown.
  try {
    ki.LoadFromXML(doc->GetDocumentElement());
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_EQ(e.GetCode(), 725009);
    EXPECT_STREQ(e.what(), "Invalid XML element: expected ds:KeyInfo element");
  }
  // A null element has a code of its own, apart from the 725009 for a wrong element.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { ki.LoadFromXML(nullptr); }), 725003);
  // The elements loaded above had no children, so even index 0 is out of range.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { ki.GetItem(0); }), 724995);
  try {
    // The message repeats the index that was passed, here -1.
    ki.Remove(-1);
    FAIL();
  } catch (const EElXMLError& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds (-1).");
  }
}

// Key data with a certificate makes two items: the public key taken from the certificate at index
// 0, then the key data itself at index 1. A reader that looks only at KeyValue can thus still find
// the key.
TEST(DsigKeyInfo, SetKeyDataPutsTheCertificateKeyFirst) {
  for (std::string kind : {"rsa", "ec"}) {
    auto cert = FixtureCertificate(kind);
    TElXMLKeyInfoX509Data x509(false);
    x509.SetCertificate(cert.get());
    {
      // The container gets a scope of its own so that it is destroyed while x509 and cert still
      // exist. The check after the scope then shows that x509 was left intact.
      TElXMLKeyInfo ki;
      ki.SetKeyData(&x509);
      // Set last, yet KeyName comes out first in the saved element.
      ki.SetKeyName("k");
      ASSERT_EQ(Kinds(ki), (kind == "rsa" ? "RSA X509" : "EC X509")) << kind;
      // The key item is reached both through the key data and through the list, and it is the same
      // object.
      EXPECT_EQ(x509.GetKeyValueData(), ki.GetItem(0));
      EXPECT_EQ(ki.GetKeyData(), &x509);
      // Both arms of the conditional need one common pointer type, hence the inner cast to
      // TElKeyMaterial; the outer cast then goes down to the public key class. The item class is
      // chosen by kind, which the ASSERT above has confirmed.
      auto* pub = static_cast<TElPublicKeyMaterial*>(
          kind == "rsa" ? static_cast<TElKeyMaterial*>(static_cast<TElXMLKeyInfoRSAData*>(ki.GetItem(0))->GetKeyMaterial())
                        : static_cast<TElXMLKeyInfoECData*>(ki.GetItem(0))->GetKeyMaterial());
      EXPECT_EQ(pub->SavePublicToBytes(), cert->GetKeyMaterial()->SavePublicToBytes()) << kind;
      TElXMLDOMDocument out;
      TElXMLDOMElement* saved = ki.SaveToXML(&out);
      out.AppendChild(saved);
      EXPECT_EQ(KeyInfoChildNames(saved), "KeyName KeyValue X509Data") << kind;
      EXPECT_EQ(x509.GetIssuerSerialCount(), 1);
      ki.Remove(1);  // the key data is listed, never freed
      EXPECT_EQ(ki.GetCount(), 1);
    }
    EXPECT_EQ(x509.GetCertificate(), cert.get());
  }
  TElXMLKeyInfo empty;
  // Null key data is accepted and adds nothing.
  empty.SetKeyData(nullptr);
  EXPECT_TRUE(empty.IsEmpty());
  // An HMAC key adds no item either, so the container still counts as empty. A key name alone is
  // enough to change that.
  TElXMLKeyInfoHMACData hmac(true);
  empty.SetKeyData(&hmac);
  EXPECT_TRUE(empty.IsEmpty());
  empty.SetKeyName("n");
  EXPECT_FALSE(empty.IsEmpty());
}

TEST(DsigKeyInfo, ExportAndContainCertificates) {
  auto doc = KeyInfoFixture("rsa_signed.xml");
  // Declared before ki and so destroyed after it, because the container and its items refer to the
  // manager.
  TElBuiltInCryptoProviderManager manager;
  TElXMLKeyInfo ki;
  ki.SetCryptoProviderManager(&manager);
  ki.LoadFromXML(KeyInfoOf(doc.get()));
  ASSERT_EQ(Kinds(ki), "RSA X509");
  // The items and the certificates they load work in the container's manager.
  auto* loaded = static_cast<TElXMLKeyInfoX509Data*>(ki.GetItem(1));
  EXPECT_EQ(loaded->GetCryptoProviderManager(), &manager);
  EXPECT_EQ(loaded->GetCertificate()->GetCryptoProviderManager(), &manager);
  auto rsa = FixtureCertificate("rsa");
  auto ec = FixtureCertificate("ec");
  // This certificate comes from a separate read of the fixture, so the match goes by content and
  // not by pointer. A null certificate gives false and throws nothing.
  EXPECT_TRUE(ki.ContainsCertificate(rsa.get()));
  EXPECT_FALSE(ki.ContainsCertificate(ec.get()));
  EXPECT_FALSE(ki.ContainsCertificate(nullptr));
  TElMemoryCertStorage storage;
  // The storage already holds the certificate, so the export has to notice the duplicate and leave
  // the count at 1. The empty storage below shows that the export does add it when it is missing.
  storage.Add(rsa.get(), false);
  ki.ExportCertificates(&storage);
  EXPECT_EQ(storage.GetCount(), 1);
  TElMemoryCertStorage fresh;
  ki.ExportCertificates(&fresh);
  ASSERT_EQ(fresh.GetCount(), 1);
  EXPECT_TRUE(fresh.GetCertificate(0)->IsIdentical(rsa.get()));
}

// KeyInfo written by xml-crypto (X509Data) and xmldsigjs (RSAKeyValue and
// X509Data) gives openssl's key and the certificate signed with.
TEST(DsigKeyInfo, NpmWritersGiveTheCertificateKey) {
  auto cert = FixtureCertificate("rsa");
  ByteArray spki = test::ReadDsigFile("keyinfo/rsa_spki.der");
  for (std::string name : {"xmlcrypto", "xmldsigjs"}) {
    auto doc = KeyInfoFixture(name + "_signed.xml");
    TElXMLKeyInfo ki;
    ki.LoadFromXML(KeyInfoOf(doc.get()));
    EXPECT_EQ(Kinds(ki), name == "xmlcrypto" ? "X509" : "RSA X509") << name;
    EXPECT_TRUE(ki.ContainsCertificate(cert.get())) << name;
    // For xmlcrypto item 0 is the X509 data, so the cast gives null and only the xmldsigjs
    // document has its key compared.
    if (auto* rsa = dynamic_cast<TElXMLKeyInfoRSAData*>(ki.GetItem(0))) {
      EXPECT_EQ(rsa->GetKeyMaterial()->SavePublicToBytes(), spki);
    }
  }
}

// The HMAC item in the originator key info has nothing that can be written, so OriginatorKeyInfo
// is left out, and so is the unset nonce. A recipient with only a key name is still written.
TEST(DsigKeyInfo, AgreementAndRetrievalWriteOnlyWhatTheyHold) {
  TElXMLKeyInfoAgreementMethod am;
  auto* hmac = new TElXMLKeyInfoHMACData(true);
  am.GetOriginatorKeyInfo()->Add(hmac);
  am.GetRecipientKeyInfo()->SetKeyName("bob");
  am.SetDigestMethod(std::string(SXMLEncNamespace) + "sha256");
  TElXMLDOMDocument out;
  TElXMLDOMElement* e = am.SaveToXML(&out, nullptr);
  out.AppendChild(e);
  EXPECT_EQ(KeyInfoChildNames(e), "DigestMethod RecipientKeyInfo");
  EXPECT_EQ(e->GetNamespaceURI(), SXMLEncNamespace);
  // Saving without a document is refused with 725002, whereas loading a null KeyInfo gives 725003.
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { am.SaveToXML(nullptr, nullptr); }), 725002);
  // The local name is right, but AgreementMethod belongs to the encryption namespace, so neither
  // the ds prefix nor the signature namespace will do.
  auto bad = ParseDsigText("<ds:AgreementMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>");
  EXPECT_EQ(CodeOfError<EElXMLEncryptedDataStructureError>([&] { am.LoadFromXML(bad->GetDocumentElement()); }),
            725009);

  TElXMLKeyInfoRetrievalMethod rm;
  TElXMLDOMElement* r = rm.SaveToXML(&out, nullptr);
  // With no URI or type set there is no attribute at all, not even an empty URI.
  EXPECT_FALSE(r->HasAttributes());
  // This element was never appended to out, so it has to be freed by hand.
  delete r;
}

}  // namespace
}  // namespace ovik
