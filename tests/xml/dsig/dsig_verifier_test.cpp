// The XML verifier against signatures made by xmlsec1
// (tests/data/xml/dsig/sig/make_signatures*.sh and ../make_fixtures.sh):
// valid ones verify with the key they carry, one changed byte in the
// content, in SignedInfo or in the value makes each invalid, and the
// documents built to fool a verifier (wrapping, no references, short MACs)
// are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "crypto/front/hash_function.h"
#include "crypto/pgp/pgp_public_key.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "rtl/trace.h"
#include "support/run_tool.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_test_util.h"
#include "xml/dsig/xml_sig_processor.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {
namespace {

using test::CodeOfError;

std::string SigText(const std::string& name) {
  ByteArray b = test::ReadDsigFile("sig/" + name);
  return std::string(b.begin(), b.end());
}

ByteArray PemBody(const std::string& name) {
  std::string t = SigText(name);
  size_t a = t.find("-----\n") + 6, b = t.find("-----END");
  return Base64TextToBytes(t.substr(a, b - a));
}

std::unique_ptr<TElX509Certificate> Cert(const std::string& name) {
  auto c = std::make_unique<TElX509Certificate>();
  c->LoadFromBuffer(PemBody(name));
  return c;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t p = text.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// Changes the first Base64 character after the tag.
std::string FlipAfter(std::string text, const std::string& tag) {
  size_t p = text.find(tag);
  EXPECT_NE(p, std::string::npos) << tag;
  if (p == std::string::npos) return text;
  char& c = text[p + tag.size()];
  c = c == 'A' ? 'B' : 'A';
  return text;
}

struct Checked {
  bool signature = false;
  bool references = false;
  uint32_t types = 0;
  bool keyNotFound = false;
  std::string certificate;  // DER of the selected certificate
  bool keyValue = false;
};

// The detached content is the file beside the document unless given.
Checked Verify(const std::string& text, const std::string& detached = SigText("detached.txt"),
               TElXMLKeyInfoHMACData* mac = nullptr) {
  auto doc = test::ParseDsigText(text);
  TElXMLVerifier v;
  v.Load(doc.get());
  v.SetMACKeyData(mac);
  ByteArray content(detached.begin(), detached.end());
  v.OnResolveReference = [&](TElXMLSigProcessor&, const std::string& uri, TElXMLReference& r) {
    if (uri == "detached.txt") r.SetData(content);
  };
  Checked c;
  c.types = v.GetSignatureTypes();
  c.signature = v.ValidateSignature();
  c.keyNotFound = v.GetKeyNotFound();
  if (TElX509Certificate* s = v.GetSelectedCertificate())
    c.certificate.assign(reinterpret_cast<const char*>(s->GetCertificateBinary()), size_t(s->GetCertificateSize()));
  c.keyValue = dynamic_cast<TElXMLKeyInfoRSAData*>(v.GetSelectedKeyData()) != nullptr;
  c.references = v.ValidateReference(nullptr);
  return c;
}

std::string CertDer(const std::string& name) {
  ByteArray b = PemBody(name);
  return std::string(b.begin(), b.end());
}

struct Case {
  const char* file;
  const char* cert;  // nullptr: a key value
  uint32_t types;
  const char* content;  // a text of the signed content to change
};

constexpr uint32_t kEnveloped = 1u << xstEnveloped, kEnveloping = 1u << xstEnveloping, kDetached = 1u << xstDetached;

const Case kCases[] = {
    {"rsa_sha256_enveloped.xml", "rsa.crt", kEnveloped, "signed &amp; sealed"},
    {"rsa_sha1_id.xml", nullptr, kEnveloped, "signed &amp; sealed"},
    {"rsa_sha512_two.xml", "rsa.crt", kEnveloped, "<other>x"},
    {"rsa_enveloping.xml", "rsa.crt", kEnveloping, "enveloped inside"},
    {"rsa_detached.xml", "rsa.crt", kDetached, nullptr},
    {"ecdsa_sha256.xml", "ec256.crt", kEnveloped, "<other>x"},
    {"ecdsa_sha384.xml", "ec384.crt", kEnveloped, "signed &amp; sealed"},
    {"dsa_sha256.xml", "dsa.crt", kEnveloped, "signed &amp; sealed"},
    {"dsa_sha1.xml", "dsa1024.crt", kEnveloped, "signed &amp; sealed"},
    {"xmldsigjs_ecdsa.xml", "ec256.crt", kEnveloped, "signed by xmldsigjs"},
    {"pss_params.xml", "rsa.crt", kEnveloped, "signed with PSS"},
    {"pss_sha256_mgf1.xml", "rsa.crt", kEnveloped, "signed with PSS"},
};

TEST(XMLVerifier, XmlsecSignaturesVerifyAndNameTheirKey) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.file);
    Checked c = Verify(SigText(k.file));
    EXPECT_TRUE(c.signature);
    EXPECT_TRUE(c.references);
    EXPECT_EQ(c.types, k.types);
    // The certificate the document carries is named; trusting it is the caller's part.
    if (k.cert) {
      EXPECT_EQ(c.certificate, CertDer(k.cert));
    } else {
      EXPECT_TRUE(c.keyValue);
    }
  }
}

TEST(XMLVerifier, OneChangedByteMakesEachInvalid) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.file);
    std::string text = SigText(k.file);
    Checked content = k.content ? Verify(Replace(text, k.content, std::string(k.content) + "!"))
                                : Verify(text, "detached content\nsecond linE\n");
    EXPECT_TRUE(content.signature);
    EXPECT_FALSE(content.references);
    Checked signedInfo = Verify(FlipAfter(text, "<ds:DigestValue>"));
    EXPECT_FALSE(signedInfo.signature);
    EXPECT_FALSE(signedInfo.keyNotFound);
    EXPECT_FALSE(signedInfo.references);
    Checked value = Verify(FlipAfter(text, "<ds:SignatureValue>"));
    EXPECT_FALSE(value.signature);
    EXPECT_TRUE(value.references);
  }
}

// Canonical forms with comments (make_signatures_comments.sh): "" sees the
// document without its comments, "#xpointer(...)" with them, as in xmlsec1.
TEST(XMLVerifier, CommentsBySameDocumentURI) {
  const std::pair<const char*, bool> kFiles[] = {
      {"comments_empty.xml", false}, {"comments_xpath.xml", false}, {"comments_xpointer.xml", true}};
  for (auto [file, signsComments] : kFiles) {
    SCOPED_TRACE(file);
    std::string text = SigText(file);
    Checked c = Verify(text);
    EXPECT_TRUE(c.signature);
    EXPECT_TRUE(c.references);
    EXPECT_EQ(Verify(Replace(text, "<!-- in item -->", "<!-- in item! -->")).references, !signsComments);
    EXPECT_FALSE(Verify(Replace(text, "-->b<", "-->c<")).references);
  }
}

TEST(XMLVerifier, EarlierXmlsecFixturesWithTheirPublicKey) {
  TElXMLKeyInfoRSAData key(true);
  ByteArray spki = Base64TextToBytes(Replace(Replace(SigText("../pub.pem"), "-----BEGIN PUBLIC KEY-----", ""),
                                             "-----END PUBLIC KEY-----", ""));
  key.GetKeyMaterial()->LoadPublic(spki.data(), int32_t(spki.size()));
  for (const char* name : {"enveloped_exc.xml", "exc_prefixlist.xml", "xpath.xml", "filter2.xml", "base64.xml"}) {
    SCOPED_TRACE(name);
    auto doc = test::ParseDsigText(SigText(std::string("../") + name));
    // Same-document references stand for their nodes without comments.
    std::vector<TElXMLDOMNode*> work{doc.get()};
    while (!work.empty()) {
      TElXMLDOMNode* n = work.back();
      work.pop_back();
      for (TElXMLDOMNode* c = n->GetFirstChild(); c;) {
        TElXMLDOMNode* next = c->GetNextSibling();
        if (c->GetNodeType() == COMMENT_NODE) n->RemoveChild(c);
        else if (c->GetNodeType() == ELEMENT_NODE) work.push_back(c);
        c = next;
      }
    }
    TElXMLVerifier v;
    v.Load(doc.get());
    v.SetKeyData(&key);
    EXPECT_TRUE(v.ValidateSignature());
    EXPECT_TRUE(v.ValidateReference(nullptr));
  }
}

// Signatures by the npm packages xml-crypto (an "#item" reference) and
// xmldsigjs (no URI: the caller names the document).
TEST(XMLVerifier, NpmSignatures) {
  auto cert = std::make_unique<TElX509Certificate>();
  std::string pem = SigText("../keyinfo/rsa_cert.pem");
  size_t a = pem.find("-----\n") + 6, b = pem.find("-----END");
  cert->LoadFromBuffer(Base64TextToBytes(pem.substr(a, b - a)));
  for (const char* name : {"xmlcrypto_signed.xml", "xmldsigjs_signed.xml"}) {
    SCOPED_TRACE(name);
    auto doc = test::ParseDsigText(SigText(std::string("../keyinfo/") + name));
    TElXMLVerifier v;
    v.Load(doc.get());
    TElXMLReference* r = v.GetReferences()->GetReference(0);
    if (!r->GetURIPresent()) r->SetDataNode(doc.get());
    EXPECT_TRUE(v.ValidateSignature());
    ASSERT_NE(v.GetSelectedCertificate(), nullptr);
    EXPECT_TRUE(v.GetSelectedCertificate()->SameBinary(cert.get()));
    EXPECT_TRUE(v.ValidateReference(nullptr));
  }
}

TEST(XMLVerifier, HMACWithTheKeyOnly) {
  TElXMLKeyInfoHMACData key(true);
  key.GetKeyMaterial()->SetKey(test::ReadDsigFile("sig/hmac.key"));
  std::string text = SigText("hmac_sha256.xml");
  Checked ok = Verify(text, "", &key);
  EXPECT_TRUE(ok.signature);
  EXPECT_TRUE(ok.references);
  Checked noKey = Verify(text);
  EXPECT_FALSE(noKey.signature);
  EXPECT_TRUE(noKey.keyNotFound);
  EXPECT_FALSE(Verify(FlipAfter(text, "<ds:SignatureValue>"), "", &key).signature);
  TElXMLKeyInfoHMACData wrong(true);
  wrong.GetKeyMaterial()->SetKey(BytesOf("another key"));
  EXPECT_FALSE(Verify(text, "", &wrong).signature);
}

// A truncated MAC must keep at least max(80, L/2) bits in whole bytes and
// no more than L; each row gives the value the first length/8 bytes of the
// true MAC, so only the length rule can refuse it.
TEST(XMLVerifier, HMACOutputLengthBounds) {
  TElXMLKeyInfoHMACData key(true);
  key.GetKeyMaterial()->SetKey(test::ReadDsigFile("sig/hmac.key"));
  const struct {
    int32_t bits;
    bool valid;
  } rows[] = {{1, false}, {8, false}, {80, false}, {120, false}, {124, false}, {128, true}, {136, true},
              {256, true}, {264, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bits);
    std::string text = Replace(SigText("hmac_sha256.xml"), "hmac-sha256\"/>",
                               "hmac-sha256\"><ds:HMACOutputLength>" + std::to_string(row.bits) +
                                   "</ds:HMACOutputLength></ds:SignatureMethod>");
    auto doc = test::ParseDsigText(text);
    TElXMLVerifier v;
    v.Load(doc.get());
    v.SetMACKeyData(&key);
    auto hmac = TElHashFunction::CreateHMAC(MACMethodToHMACAlgorithm(xmmHMAC_SHA256), key.GetKeyMaterial());
    hmac->UpdateBytes(v.GetCanonicalSignedInfo());
    ByteArray mac = hmac->Finish();
    mac.resize(std::min<size_t>(mac.size(), size_t(std::max(row.bits / 8, 1))));
    v.GetSignature()->GetSignatureValue()->SetValue(mac);
    EXPECT_EQ(v.ValidateSignature(), row.valid);
  }
}

// The signed item moved into an Object of the signature and a forged one
// put in its place: the Id is no longer unique, so the reference fails.
TEST(XMLVerifier, WrappedIdFails) {
  std::string text = SigText("rsa_sha1_id.xml");
  {
    auto doc = test::ParseDsigText(text);
    TElXMLVerifier v;
    v.Load(doc.get());
    TElXMLDOMNode* node = v.GetReferences()->GetReference(0)->GetDataNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(static_cast<TElXMLDOMElement*>(node)->GetAttribute("Id"), "item");
    EXPECT_EQ(node->GetParentNode(), doc->GetDocumentElement());
  }
  std::string wrapped = Replace(text, "signed &amp; sealed</item>", "forged</item>");
  wrapped = Replace(wrapped, "</ds:Signature>",
                    "<ds:Object><item xmlns=\"urn:ovik:test\" Id=\"item\">signed &amp; sealed</item></ds:Object>"
                    "</ds:Signature>");
  auto doc = test::ParseDsigText(wrapped);
  TElXMLVerifier v;
  v.Load(doc.get());
  EXPECT_TRUE(v.ValidateSignature());
  EXPECT_EQ(v.GetReferences()->GetReference(0)->GetDataNode(), nullptr);
  EXPECT_FALSE(v.ValidateReference(nullptr));
  EXPECT_EQ(v.GetSignatureTypes(), 0u);
}

TEST(XMLVerifier, NoReferencesIsNotValid) {
  std::string text = SigText("rsa_sha256_enveloped.xml");
  size_t a = text.find("<ds:Reference"), b = text.find("</ds:Reference>") + 15;
  text.erase(a, b - a);
  auto doc = test::ParseDsigText(text);
  TElXMLVerifier v;
  v.Load(doc.get());
  EXPECT_EQ(v.GetReferences()->GetCount(), 0);
  EXPECT_FALSE(v.ValidateReference(nullptr));
}

// A KeyInfo whose first certificate did not sign: the search goes on to
// the second, and the verifier names the one that fitted.
TEST(XMLVerifier, NamesTheCertificateThatFitted) {
  std::string text = SigText("rsa_sha256_enveloped.xml");
  std::string other = "<ds:X509Data><ds:X509Certificate>" + BytesToBase64Text(PemBody("ec256.crt")) +
                      "</ds:X509Certificate></ds:X509Data>";
  text = Replace(text, "<ds:KeyInfo>", "<ds:KeyInfo>" + other);
  auto doc = test::ParseDsigText(text);
  TElXMLVerifier v;
  v.Load(doc.get());
  ASSERT_TRUE(v.ValidateSignature());
  ASSERT_NE(v.GetSelectedCertificate(), nullptr);
  TElX509Certificate* used = v.GetSelectedCertificate();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(used->GetCertificateBinary()), size_t(used->GetCertificateSize())),
            CertDer("rsa.crt"));
  auto* item = dynamic_cast<TElXMLKeyInfoX509Data*>(v.GetSelectedKeyData());
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->GetCertificate()->SameBinary(used));

  // A caller that pins its certificate gets false for a document signed by another.
  auto pinned = Cert("ec256.crt");
  TElXMLKeyInfoX509Data pin(false);
  pin.SetCertificate(pinned.get());
  TElXMLVerifier p;
  p.Load(doc.get());
  p.SetKeyData(&pin);
  EXPECT_FALSE(p.ValidateSignature());
  auto right = Cert("rsa.crt");
  pin.SetCertificate(right.get());
  EXPECT_TRUE(p.ValidateSignature());
}

// Signatures whose KeyInfo holds gpg's public key packet
// (make_signatures_pgp.sh) verify with it and name it; the item's key
// identifier must be the packet's.
TEST(XMLVerifier, PGPKeysVerify) {
  for (const char* name : {"pgp_rsa", "pgp_dsa"}) {
    SCOPED_TRACE(name);
    std::string text = SigText(std::string(name) + ".xml");
    std::string fpr = SigText(std::string(name) + ".fpr").substr(0, 40);
    auto doc = test::ParseDsigText(text);
    TElXMLVerifier v;
    v.Load(doc.get());
    ASSERT_TRUE(v.ValidateSignature());
    EXPECT_TRUE(v.ValidateReference(nullptr));
    auto* item = dynamic_cast<TElXMLKeyInfoPGPData*>(v.GetSelectedKeyData());
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->GetPublicKey(), nullptr);
    EXPECT_EQ(BinaryToHex(item->GetPublicKey()->GetFingerprint()), fpr);
    EXPECT_EQ(v.GetSelectedCertificate(), nullptr);

    EXPECT_FALSE(Verify(Replace(text, "signed with a PGP key", "signed with a PGP key!")).references);
    Checked value = Verify(FlipAfter(text, "<ds:SignatureValue>"));
    EXPECT_FALSE(value.signature);
    EXPECT_FALSE(value.keyNotFound);
    // A key identifier of another key leaves the packet unused.
    Checked other = Verify(FlipAfter(text, "<ds:PGPKeyID>"));
    EXPECT_FALSE(other.signature);
    EXPECT_TRUE(other.keyNotFound);

    // The caller's own PGP key, with the document's keys refused.
    TElXMLKeyInfoPGPData own(false);
    own.SetPublicKey(item->GetPublicKey());
    TElXMLVerifier pinned;
    pinned.SetAcceptEmbeddedKeys(false);
    pinned.Load(doc.get());
    pinned.SetKeyData(&own);
    EXPECT_TRUE(pinned.ValidateSignature());

    // As key data of a KeyInfo, the item names its key and adds its key value.
    TElXMLKeyInfo keyInfo;
    own.SetKeyID(ByteArray());
    keyInfo.SetKeyData(&own);
    EXPECT_EQ(BinaryToHex(own.GetKeyID()), fpr.substr(24));
    ASSERT_EQ(keyInfo.GetCount(), 2);
    EXPECT_NE(dynamic_cast<TElXMLKeyInfoData*>(keyInfo.GetItem(0)), nullptr);
    EXPECT_EQ(std::string(name) == "pgp_rsa", dynamic_cast<TElXMLKeyInfoRSAData*>(keyInfo.GetItem(0)) != nullptr);
    EXPECT_EQ(std::string(name) == "pgp_dsa", dynamic_cast<TElXMLKeyInfoDSAData*>(keyInfo.GetItem(0)) != nullptr);
    keyInfo.SetKeyData(nullptr);
  }
}

// With embedded keys refused, a document's own certificate or key value
// verifies nothing; the caller's storage still does.
TEST(XMLVerifier, EmbeddedKeysRefused) {
  for (const char* file : {"rsa_sha256_enveloped.xml", "rsa_sha1_id.xml"}) {
    SCOPED_TRACE(file);
    auto doc = test::ParseDsigText(SigText(file));
    TElXMLVerifier v;
    v.SetAcceptEmbeddedKeys(false);
    v.Load(doc.get());
    EXPECT_FALSE(v.ValidateSignature());
    EXPECT_TRUE(v.GetKeyNotFound());
    EXPECT_EQ(v.GetSelectedCertificate(), nullptr);
    EXPECT_EQ(v.GetSelectedKeyData(), nullptr);
    auto cert = Cert("rsa.crt");
    TElMemoryCertStorage trusted;
    trusted.Add(cert.get(), false);
    EXPECT_TRUE(v.ValidateSignature(&trusted));
    ASSERT_NE(v.GetSelectedCertificate(), nullptr);
    EXPECT_TRUE(v.GetSelectedCertificate()->SameBinary(cert.get()));
  }
}

// Verifying with the trace on at its finest level writes no document bytes
// into it in release builds.
TEST(XMLVerifier, TraceHoldsNoDocumentBytes) {
#ifdef NDEBUG
  std::string path = testing::TempDir() + "xml_verifier_trace.log";
  std::remove(path.c_str());
  TElTrace& t = GlobalTrace();
  uint32_t destinations = t.GetDestinations();
  TLogLevel level = t.GetLevel();
  std::string file = t.GetFileName();
  t.SetFileName(path);
  t.SetDestinations(1u << ldFile);
  t.SetLevel(llTrace);
  Checked c = Verify(SigText("rsa_sha1_id.xml"));
  t.Flush();
  t.SetDestinations(destinations);
  t.SetLevel(level);
  t.SetFileName(file);
  EXPECT_TRUE(c.signature && c.references);
  std::ifstream in(path);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Canonicalized SignedInfo"), std::string::npos);
  // "sealed" (the signed item) and "<ds:SignedInfo" in hexadecimal, either case.
  std::string upper = UpperCase(log);
  EXPECT_EQ(upper.find("7365616C6564"), std::string::npos);
  EXPECT_EQ(upper.find("3C64733A5369676E6564496E666F"), std::string::npos);
  std::remove(path.c_str());
#else
  GTEST_SKIP() << "debug builds trace document bytes";
#endif
}

TEST(XMLVerifier, LoadErrors) {
  TElXMLVerifier v;
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { v.Load(nullptr); }), SXMLNoElementCode);
  auto plain = test::ParseDsigText("<doc><x/></doc>");
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { v.Load(plain.get()); }), SXMLInvalidElementCode);
  auto unknown = test::ParseDsigText(
      Replace(SigText("rsa_sha256_enveloped.xml"), "xmldsig-more#rsa-sha256", "xmldsig-more#rsa-sha3"));
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { v.Load(unknown.get()); }), SXMLUnsupportedSignatureAlgorithmCode);
}

// GOST signatures load, and with no GOST key kind they verify with no key:
// false with KeyNotFound, whatever key value or certificate is beside.
TEST(XMLVerifier, GOSTFindsNoKey) {
  std::string text = Replace(SigText("rsa_sha1_id.xml"), "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
                             GOSTR34102001VersionURI.URI());
  std::string gostKey =
      "<ds:KeyValue><c:GOSTKeyValue xmlns:c=\"urn:ietf:params:xml:ns:cpxmlsec\"><c:PublicKey>AQIDBA==</c:PublicKey>"
      "</c:GOSTKeyValue></ds:KeyValue>";
  std::string certificate =
      "<ds:X509Data><ds:X509Certificate>" + BytesToBase64Text(PemBody("rsa.crt")) + "</ds:X509Certificate></ds:X509Data>";
  for (const std::string& extra : {gostKey, certificate}) {
    auto doc = test::ParseDsigText(Replace(text, "<ds:KeyInfo>", "<ds:KeyInfo>" + extra));
    TElXMLVerifier v;
    v.Load(doc.get());
    EXPECT_EQ(v.GetSignatureMethod(), xsmGOST2001);
    EXPECT_FALSE(v.ValidateSignature());
    EXPECT_TRUE(v.GetKeyNotFound());
    EXPECT_EQ(v.GetSelectedKeyData(), nullptr);
    EXPECT_TRUE(v.ValidateReference(nullptr));
  }
}

TEST(XMLSigProcessor, SelectKey) {
  // A certificate goes before a key value that comes first.
  std::string text = Replace(SigText("rsa_sha1_id.xml"), "</ds:KeyValue>",
                             "</ds:KeyValue><ds:X509Data><ds:X509Certificate>" +
                                 BytesToBase64Text(PemBody("rsa.crt")) + "</ds:X509Certificate></ds:X509Data>");
  auto doc = test::ParseDsigText(text);
  TElXMLVerifier v;
  v.Load(doc.get());
  v.SelectKey(false, nullptr);
  ASSERT_NE(v.GetSelectedCertificate(), nullptr);
  EXPECT_NE(dynamic_cast<TElXMLKeyInfoX509Data*>(v.GetSelectedKeyData()), nullptr);

  // The MGF1 methods put their digest and salt onto the key and drop parameters.
  TElXMLKeyInfoRSAData key(true);
  ByteArray spki = Base64TextToBytes(Replace(Replace(SigText("../pub.pem"), "-----BEGIN PUBLIC KEY-----", ""),
                                             "-----END PUBLIC KEY-----", ""));
  key.GetKeyMaterial()->LoadPublic(spki.data(), int32_t(spki.size()));
  TElXMLGOSTR3411Parameters gost;
  TElXMLSigProcessor p;
  p.SetKeyData(&key);
  p.SetSignatureMethod(xsmRSA_PSS_SHA384_MGF1);
  p.SetSignatureMethodParameters(&gost);
  p.SelectKey(false, nullptr);
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(p.GetKeyMaterial());
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->GetHashAlgorithm(), DigestMethodToHashAlgorithm(xdmSHA384));
  EXPECT_EQ(rsa->GetSaltSize(), 48);
  EXPECT_EQ(rsa->GetTrailerField(), 1);
  EXPECT_EQ(p.GetSignatureMethodParameters(), nullptr);
  // rsa-pss with parameters of another kind is refused.
  p.SetSignatureMethod(xsmRSA_PSS);
  p.SetSignatureMethodParameters(&gost);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { p.SelectKey(false, nullptr); }), SXMLRSAPSSParametersExpectedCode);
  p.SetSignatureMethodParameters(nullptr);
}

// "No XML element available." (725003) and an unknown digest (725763) are
// the security error wherever they come from.
TEST(XMLVerifier, SecurityErrorsThroughout) {
  TElXMLReference reference;
  TElXMLKeyInfo keyInfo;
  TElXMLRSAPSSParameters pss;
  TElXMLSignatureProperties props;
  TElXMLSignature signature;
  const std::function<void()> nilLoads[] = {[&] { reference.LoadFromXML(nullptr); },
                                            [&] { keyInfo.LoadFromXML(nullptr); },
                                            [&] { pss.LoadFromXML(nullptr); },
                                            [&] { props.LoadFromXML(nullptr); },
                                            [&] { signature.LoadFromXML(nullptr); }};
  for (const auto& f : nilLoads) EXPECT_EQ(CodeOfError<EElXMLSecurityError>(f), SXMLNoElementCode);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([] { URIToDigestMethod("urn:no-such-digest"); }),
            SXMLHashNotSupportedCode);
}

TEST(XMLVerifier, SignatureMethodURIsRoundTrip) {
  // Each method's URI maps back to it; the table is one for both directions.
  auto back = [](const std::string& uri, TElXMLSigMethodType& type, int& method) {
    TElXMLSignatureMethod sig = xsmDSS;
    TElXMLMACMethod mac = xmmHMAC_MD5;
    bool known = URIToSigningMethod(uri, type, sig, mac);
    method = type == xmtMAC ? int(mac) : int(sig);
    return known;
  };
  TElXMLSigMethodType type;
  int method = -1;
  for (int m = xsmDSS; m <= xsmRSA_PSS_Whirlpool_MGF1; m++) {
    ASSERT_TRUE(back(SignatureMethodToURI(TElXMLSignatureMethod(m)), type, method)) << m;
    EXPECT_EQ(type, xmtSig);
    EXPECT_EQ(method, m);
  }
  for (int m = xmmHMAC_MD5; m <= xmmHMAC_RIPEMD160; m++) {
    ASSERT_TRUE(back(MACMethodToURI(TElXMLMACMethod(m)), type, method)) << m;
    EXPECT_EQ(type, xmtMAC);
    EXPECT_EQ(method, m);
  }
  // RSA with SHA-224 is written under the 2001 namespace (RFC 6931) and read
  // under both.
  EXPECT_EQ(SignatureMethodToURI(xsmRSA_SHA224), "http://www.w3.org/2001/04/xmldsig-more#rsa-sha224");
  ASSERT_TRUE(back("http://www.w3.org/2007/05/xmldsig-more#rsa-sha224", type, method));
  EXPECT_EQ(method, int(xsmRSA_SHA224));
}

// The probe names the certificate by openssl's fingerprint, and a pinned
// certificate that did not sign turns the verdict.
TEST(XMLVerifier, ProbeVerify) {
  std::string dir = test::DsigDataPath("sig/");
  std::string probe = std::string(OVIK_PROBE_PATH) + " dsig verify ";
  int status = 0;
  std::string out = test::RunTool(probe + dir + "rsa_sha512_two.xml", &status);
  EXPECT_EQ(status, 0) << out;
  std::string fp = test::Chomp(test::RunTool("openssl x509 -noout -fingerprint -sha256 -in " + dir + "rsa.crt"));
  fp = fp.substr(fp.find('=') + 1);
  EXPECT_EQ(out, "types: enveloped\nkey: certificate subject=CN = Ovik XML RSA Test, O = ovik.dev sha256=" + fp +
                     "\nsignature valid\nreference 1 URI=\"\" node=/ ok\nreference 2 URI=\"#item\" node=/doc/item ok\n");
  out = test::RunTool(probe + dir + "rsa_detached.xml --cert " + dir + "ec256.crt", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("signature invalid KeyNotFound\nreference 1 URI=\"detached.txt\" node=external ok"),
            std::string::npos)
      << out;
  out = test::RunTool(probe + dir + "hmac_sha256.xml --hmackey " + dir + "hmac.key", &status);
  EXPECT_EQ(status, 0) << out;
  out = test::RunTool(probe + dir + "pgp_rsa.xml", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("key: PGP keyid=" + SigText("pgp_rsa.fpr").substr(24, 16) + "\n"), std::string::npos) << out;
}

// Output that cannot be written fails the command: a full disk or a closed
// standard output gives a failure exit with the reason, never exit 0 with
// the signed document short or missing; so does standard input that cannot
// be read (the small document fits the stdio
// buffer, so only the final flush meets the error; the large one meets it
// while being written).
TEST(XMLVerifier, ProbeStreamErrors) {
  std::string dir = test::DsigDataPath("sig/");
  const std::string small = testing::TempDir() + "probe_out_small.xml";
  const std::string large = testing::TempDir() + "probe_out_large.xml";
  std::ofstream(small) << "<doc><item Id=\"item\">x</item></doc>\n";
  {
    std::ofstream big(large);
    big << "<doc>";
    for (int i = 0; i < 20000; i++) big << "<a>some text of an item</a>";
    big << "</doc>\n";
  }
  const std::string probe = std::string(OVIK_PROBE_PATH);
  const std::string sign = " dsig sign %s " + dir + "rsa.crt " + dir + "rsa.pem --enveloped";
  struct Row {
    const char* name;
    std::string command;
  } rows[] = {
      {"sign small, full disk", sign + " 2>&1 >/dev/full"},
      {"sign large, full disk", sign + " 2>&1 >/dev/full"},
      {"sign small, stdout closed", sign + " 2>&1 >&-"},
      {"verify, full disk", " dsig verify " + dir + "rsa_sha512_two.xml 2>&1 >/dev/full"},
      {"xml roundtrip, full disk", " xml roundtrip %s 2>&1 >/dev/full"},
  };
  for (const Row& r : rows) {
    std::string cmd = probe + r.command;
    const size_t at = cmd.find("%s");
    if (at != std::string::npos) cmd.replace(at, 2, std::string(r.name).find("large") != std::string::npos ? large : small);
    int status = 0;
    const std::string out = test::RunTool(cmd, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << r.name << ": status " << status << "\n" << out;
    EXPECT_NE(out.find("cannot write the output"), std::string::npos) << r.name << ": " << out;
  }
  // Nor is input that could not be read taken for a shorter document, nor
  // a two-step signing state that could not be kept a pending signature.
  struct Other {
    std::string command, reason;
  } others[] = {
      {" dsig verify - 2>&1 < /", "cannot read the input"},
      {" dsig sign-init " + small + " " + dir + "rsa.crt --method rsa-sha256 " + testing::TempDir() +
           "probe_out_pending.xml /dev/full 2>&1",
       "cannot write /dev/full"},
  };
  for (const Other& o : others) {
    int status = 0;
    const std::string out = test::RunTool(probe + o.command, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << o.command << ": status " << status << "\n" << out;
    EXPECT_NE(out.find(o.reason), std::string::npos) << o.command << ": " << out;
  }
  std::remove((testing::TempDir() + "probe_out_pending.xml").c_str());
  std::remove(small.c_str());
  std::remove(large.c_str());
}

}  // namespace
}  // namespace ovik
