// The XML signer: signatures it makes verify here and under xmlsec1 for
// each placement, canonicalisation and key family; the placement rules;
// generated Ids that never clash with the document; MAC lengths a verifier
// accepts; a failed save that leaves the caller's document as it was; the
// XAdES hooks; the formatter; and two-step signing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include <unistd.h>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/certificate.h"
#include "support/run_tool.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_test_util.h"
#include "xml/dsig/xml_keyinfo_data.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_xpath_transforms.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {
// Named: the unity build puts this file beside the verifier tests.
namespace signer_test {

using test::CodeOfError;

// Several tests lean on details of this text. The line break before the closing tag is the root's
// last child, which Placement expects to stay last. The escaped ampersand makes the value pass
// through parsing and writing, and item takes its default namespace from the root. Tests that
// search the saved text for the item element need it to be written back exactly as it stands here.
const char* const kDoc =
    "<doc xmlns=\"urn:ovik:test\" xmlns:a=\"urn:a\"><item Id=\"item\">signed &amp; sealed</item>"
    "<a:other>x</a:other>\n</doc>";

// Bytes go into the string unchanged, so the same helper serves the PEM texts and the raw HMAC
// key.
std::string SigFile(const std::string& name) {
  ByteArray b = test::ReadDsigFile("sig/" + name);
  return std::string(b.begin(), b.end());
}

// A certificate with its private key, and the KeyInfo item naming it.
struct SigningKey {
  // The certificate body is cut out by hand. The first "-----\n" ends the BEGIN line and is 6
  // characters long, so a lands on the first Base64 character, and b stops where the END line
  // starts. The .crt and .pem files must share one name, because the private key is loaded into
  // the same certificate object.
  explicit SigningKey(const std::string& name) {
    std::string t = SigFile(name + ".crt");
    size_t a = t.find("-----\n") + 6, b = t.find("-----END");
    cert.LoadFromBuffer(Base64TextToBytes(t.substr(a, b - a)));
    std::string k = SigFile(name + ".pem");
    // ASSERT macros return from the function and cannot be used in a constructor, so a key that
    // does not load is reported here and the test runs on to fail again when it signs.
    EXPECT_EQ(cert.LoadKeyFromBufferPEM(k.data(), int32_t(k.size()), ""), 0);
    data.SetCertificate(&cert);
  }
  // data is handed the address of this member, so cert is declared first: members are destroyed in
  // reverse order and the certificate goes last.
  TElX509Certificate cert;
  TElXMLKeyInfoX509Data data{false};
};

// The saved form has two uses: it is parsed again for verification, and it is compared before and
// after a refused call to show that the document did not change.
std::string Text(TElXMLDOMDocument& doc) {
  ByteArray b = doc.SaveToBytes();
  return std::string(b.begin(), b.end());
}

// The order of the transforms matters. The enveloped-signature transform works on nodes and
// canonicalisation turns nodes into bytes, so it has to come first. No digest is set here; the
// signer fills it in while saving, except where a test supplies one itself.
std::unique_ptr<TElXMLReference> Ref(const std::string& uri, TElXMLCanonicalizationMethod c14n, bool enveloped) {
  auto r = std::make_unique<TElXMLReference>();
  r->SetURI(uri);
  r->SetDigestMethod(xdmSHA256);
  if (enveloped) r->GetTransformChain()->AddEnvelopedSignatureTransform();
  r->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(c14n));
  return r;
}

// The two results are kept apart because they cover different things. The signature value covers
// SignedInfo, while the references tie the content to the digests inside it. Content changed after
// signing therefore gives signature true and references false, which is what the tampering tests
// expect.
struct Checked {
  bool signature = false;
  bool references = false;
};

// The text is parsed afresh, so nothing the signer holds in memory can help the check. Without mac
// the verifier receives no key from the caller and has to find the public key in the signature
// itself. Members of a braced list are evaluated left to right, so the signature is checked before
// the references.
Checked Verify(const std::string& text, TElXMLKeyInfoHMACData* mac = nullptr) {
  auto doc = test::ParseDsigText(text);
  TElXMLVerifier v;
  v.Load(doc.get());
  v.SetMACKeyData(mac);
  return {v.ValidateSignature(), v.ValidateReference(nullptr)};
}

// xmlsec1's verdict on text; empty when it is not installed.
std::string Xmlsec(const std::string& text, const std::string& keyArgs) {
  // An empty verdict lets the tests run on machines without the tool. Callers that expect success
  // accept empty or "OK", and those that expect failure compare with "OK" by inequality, which an
  // empty verdict also passes.
  int st = 0;
  test::RunTool("xmlsec1 --version >/dev/null 2>&1", &st);
  if (st != 0) return "";
  std::string path = testing::TempDir() + "ovik_signer_xmlsec_" + std::to_string(getpid()) + ".xml";
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before xmlsec1 opens it. The process id in its name keeps test programs that run at the
  // same time from overwriting each other's input.
  std::ofstream(path, std::ios::binary) << text;
  std::string out = test::RunTool("xmlsec1 --verify " + keyArgs + " " + path + " 2>&1", &st);
  std::remove(path.c_str());
  // On failure the tool's own output, standard error included, is returned so that the assertion
  // can print the reason.
  return st == 0 ? "OK" : out;
}

// Each row signs a fresh copy of the document, saves it to text and has that text checked twice,
// by the verifier here and by xmlsec1. The rows do not form a full product: together they touch
// each placement, each key family and several canonical forms.
TEST(XMLSigner, SignaturesVerifyHereAndUnderXmlsec) {
  struct Case {
    const char* key;  // sig/NAME.crt and .pem, or "" for HMAC
    TElXMLSignatureMethod method;
    TElXMLSignatureType type;
    TElXMLCanonicalizationMethod c14n;
    // Set only in a row with exclusive canonicalisation, since the signer refuses a prefix list
    // under the inclusive forms.
    const char* prefixes;
  };
  // In the HMAC row the signature method takes no part in signing, because the MAC branch sets its
  // own. It is still read further down to decide whether xmlsec1 can check the result, so it must
  // not be an RSA-PSS value.
  const Case cases[] = {
      {"rsa", xsmRSA_SHA256, xstEnveloped, xcmExclCanon, "a"},
      {"rsa", xsmRSA_SHA1, xstEnveloping, xcmCanon, ""},
      {"rsa", xsmRSA_PSS_SHA256_MGF1, xstEnveloped, xcmCanon_v1_1, ""},
      {"ec256", xsmECDSA_SHA256, xstEnveloping, xcmExclCanon, ""},
      {"ec384", xsmECDSA_SHA384, xstDetached, xcmCanon_v1_1, ""},
      {"dsa", xsmDSA_SHA256, xstEnveloped, xcmCanon, ""},
      {"", xsmRSA_SHA1, xstDetached, xcmExclCanon, ""},
  };
  TElXMLKeyInfoHMACData mac(true);
  std::string macKey = SigFile("hmac.key");
  mac.GetKeyMaterial()->SetKey(ByteArray(macKey.begin(), macKey.end()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " method " + std::to_string(c.method) + " type " + std::to_string(c.type));
    // Null stands for the HMAC row and steers the later choices of key data and tool arguments.
    // The key is declared before the signer, so it outlives the signer that is given a pointer to
    // its data.
    std::unique_ptr<SigningKey> key = *c.key ? std::make_unique<SigningKey>(c.key) : nullptr;
    auto doc = test::ParseDsigText(kDoc);
    TElXMLSigner s;
    if (key) {
      s.SetSignatureMethod(c.method);
      s.SetKeyData(&key->data);
    } else {
      s.SetSignatureMethodType(xmtMAC);
      s.SetMACMethod(xmmHMAC_SHA256);
      s.SetKeyData(&mac);
    }
    // The canonicalisation has to be set before the prefix list: the list is refused unless the
    // method in force is exclusive, and a change to an inclusive method empties it.
    s.SetCanonicalizationMethod(c.c14n);
    if (*c.prefixes) s.SetInclusiveNamespacesPrefixList(c.prefixes);
    s.SetSignatureType(c.type);
    TElXMLDOMNode* node = doc->GetDocumentElement();
    // The reference follows the placement. An enveloping signature names the Object it wraps round
    // the root. An enveloped one names the whole document and needs the transform that leaves the
    // signature out, or the digest would have to cover itself. The detached one names item, which
    // the signature lies outside of, so no such transform is needed.
    if (c.type == xstEnveloping) {
      s.SetEnvelopingObjectID("obj");
      s.GetReferences()->Add(Ref("#obj", c.c14n, false));
    } else if (c.type == xstEnveloped) {
      s.GetReferences()->Add(Ref("", c.c14n, true));
    } else {
      s.GetReferences()->Add(Ref("#item", c.c14n, false));
    }
    // Save takes the node by reference and may change it. In the enveloping case it comes back as
    // the signature that took the root's place, which is why the text is then read from the node's
    // owner document.
    s.Save(node);
    std::string text = Text(*node->GetOwnerDocument());
    Checked k = Verify(text, key ? nullptr : &mac);
    EXPECT_TRUE(k.signature);
    EXPECT_TRUE(k.references);
    std::string keyArgs = key ? "--pubkey-cert-pem " + test::DsigDataPath("sig/" + std::string(c.key) + ".crt")
                              : "--hmackey " + test::DsigDataPath("sig/hmac.key");
    // These documents declare no ID attributes, so xmlsec1 has to be told which element's Id
    // attribute a "#..." reference may resolve to.
    keyArgs += c.type == xstEnveloping ? " --id-attr:Id Object" : " --id-attr:Id item";
    // xmlsec1 knows no RSA-PSS.
    std::string verdict = IsRSAPSSSignatureMethod(c.method) ? "" : Xmlsec(text, keyArgs);
    EXPECT_TRUE(verdict.empty() || verdict == "OK") << verdict;
  }
}

// The signed element moved into another namespace under a new prefix,
// with its old default namespace still declared: the exclusive canonical
// form of the renamed element differs, so its reference fails (as under
// xmlsec1) and no second digest of it without the prefix is tried.
TEST(XMLSigner, NamespaceSwapUnderPrefixFails) {
  SigningKey key("rsa");
  auto doc = test::ParseDsigText("<doc><foo xmlns=\"urn:b\" Id=\"x\">signed</foo></doc>");
  TElXMLSigner s;
  s.SetSignatureMethod(xsmRSA_SHA256);
  s.SetKeyData(&key.data);
  s.SetSignatureType(xstEnveloped);
  s.GetReferences()->Add(Ref("#x", xcmExclCanon, false));
  TElXMLDOMNode* node = doc->GetDocumentElement();
  s.Save(node);
  const std::string text = Text(*doc);
  // A control: the text must verify before the swap, otherwise the failure expected below would
  // prove nothing.
  EXPECT_TRUE(Verify(text).references);
  std::string swapped = text;
  const std::string from = "<foo xmlns=\"urn:b\" Id=\"x\">signed</foo>";
  const size_t at = swapped.find(from);
  ASSERT_NE(at, std::string::npos) << swapped;
  // Exclusive canonicalisation writes the declarations an element visibly uses. The signed form
  // was <foo xmlns="urn:b" Id="x">; after the swap it is <p:foo xmlns:p="urn:evil" Id="x">, since
  // the default namespace is no longer used by the element's name. The bytes differ, so the digest
  // differs. SignedInfo is untouched, so the signature value itself still verifies.
  swapped.replace(at, from.size(), "<p:foo xmlns:p=\"urn:evil\" xmlns=\"urn:b\" Id=\"x\">signed</p:foo>");
  Checked k = Verify(swapped);
  EXPECT_TRUE(k.signature);
  EXPECT_FALSE(k.references);
  const std::string verdict =
      Xmlsec(swapped, "--pubkey-cert-pem " + test::DsigDataPath("sig/rsa.crt") + " --id-attr:Id foo");
  EXPECT_NE(verdict, "OK");
}

// An enveloped reference to an element, the element then moved into the
// signature and a forgery put in its place: the enveloped-signature
// transform takes the whole signature out of what the reference names, so
// nothing is left to match the digest, here as under xmlsec1.
TEST(XMLSigner, EnvelopedTargetMovedIntoTheSignatureFails) {
  SigningKey key("rsa");
  auto doc = test::ParseDsigText(kDoc);
  TElXMLSigner s;
  s.SetSignatureMethod(xsmRSA_SHA256);
  s.SetKeyData(&key.data);
  s.SetCanonicalizationMethod(xcmExclCanon);
  s.SetSignatureType(xstEnveloped);
  // The signature is placed in the root beside item, so at signing time this transform finds
  // nothing to remove and the digest covers the whole of item. It starts to matter when the target
  // lies inside the signature.
  s.GetReferences()->Add(Ref("#item", xcmExclCanon, true));
  TElXMLDOMNode* node = doc->GetDocumentElement();
  s.Save(node);
  const std::string text = Text(*doc);
  const std::string keyArgs = "--pubkey-cert-pem " + test::DsigDataPath("sig/rsa.crt") + " --id-attr:Id item";
  Checked k = Verify(text);
  EXPECT_TRUE(k.signature && k.references);
  std::string verdict = Xmlsec(text, keyArgs);
  EXPECT_TRUE(verdict.empty() || verdict == "OK") << verdict;

  std::string wrapped = text;
  const std::string item = "<item Id=\"item\">signed &amp; sealed</item>";
  const size_t at = wrapped.find(item);
  ASSERT_NE(at, std::string::npos) << wrapped;
  // The replacement carries another Id, so "#item" can resolve to nothing but the copy that is put
  // into the signature next.
  wrapped.replace(at, item.size(), "<item Id=\"forged\">forged</item>");
  const size_t end = wrapped.rfind("</ds:Signature>");
  ASSERT_NE(end, std::string::npos) << wrapped;
  // The copy declares the namespace the item had from the root, so its exclusive canonical form
  // equals the one that was signed. A verifier that took it as the target without applying the
  // transform to it would find the digest correct. The Object lies outside SignedInfo, so adding
  // it leaves the signature value valid.
  wrapped.insert(end, "<ds:Object><item xmlns=\"urn:ovik:test\" Id=\"item\">signed &amp; sealed</item></ds:Object>");
  k = Verify(wrapped);
  EXPECT_TRUE(k.signature);
  EXPECT_FALSE(k.references);
  verdict = Xmlsec(wrapped, keyArgs);
  EXPECT_NE(verdict, "OK");
}

// "#k1" names the element whose xml:id, or whose attribute the document
// type declares of type ID, is k1; xmlsec1 resolves both by itself.
TEST(XMLSigner, XmlIdAndDeclaredIdAttributesResolve) {
  SigningKey key("rsa");
  const char* const docs[] = {
      "<doc><item xml:id=\"k1\">signed</item><other>x</other></doc>",
      "<!DOCTYPE doc [<!ATTLIST item key ID #IMPLIED>]><doc><item key=\"k1\">signed</item><other>x</other></doc>",
  };
  for (const char* text : docs) {
    SCOPED_TRACE(text);
    auto doc = test::ParseDsigText(text);
    TElXMLSigner s;
    s.SetSignatureMethod(xsmRSA_SHA256);
    s.SetKeyData(&key.data);
    s.SetSignatureType(xstEnveloped);
    s.GetReferences()->Add(Ref("#k1", xcmCanon, false));
    TElXMLDOMNode* node = doc->GetDocumentElement();
    s.Save(node);
    const std::string signedText = Text(*doc);
    Checked k = Verify(signedText);
    EXPECT_TRUE(k.signature && k.references);
    // No --id-attr argument is passed here, unlike in the other tests, so a good verdict shows
    // that xmlsec1 found the target from the document alone.
    std::string verdict = Xmlsec(signedText, "--pubkey-cert-pem " + test::DsigDataPath("sig/rsa.crt"));
    EXPECT_TRUE(verdict.empty() || verdict == "OK") << verdict;
    std::string changed = signedText;
    // Both strings are 8 characters long, so the markup around them stays intact. The failing
    // reference shows that "#k1" resolved to the item element: had it named some other node, the
    // changed text would have gone unnoticed.
    changed.replace(changed.find(">signed<"), 8, ">forged<");
    EXPECT_FALSE(Verify(changed).references);
  }
}

// URI "" under a canonical form with comments signs the document without
// them, as xmlsec1 reads it.
TEST(XMLSigner, EmptyURISignsNoComments) {
  SigningKey key("rsa");
  auto doc = test::ParseDsigText("<!-- top --><doc xmlns=\"urn:ovik:test\"><item>a<!-- c -->b</item></doc>");
  TElXMLSigner s;
  s.SetSignatureMethod(xsmRSA_SHA256);
  s.SetKeyData(&key.data);
  s.SetSignatureType(xstEnveloped);
  // The transform asks for comments to be kept, yet a URI of "" selects a node set without them,
  // so there are none left for it to write.
  s.GetReferences()->Add(Ref("", xcmCanonComment, true));
  TElXMLDOMNode* node = doc->GetDocumentElement();
  s.Save(node);
  std::string text = Text(*doc);
  std::string verdict = Xmlsec(text, "--pubkey-cert-pem " + test::DsigDataPath("sig/rsa.crt"));
  EXPECT_TRUE(verdict.empty() || verdict == "OK") << verdict;
  size_t c = text.find("<!-- c -->");
  ASSERT_NE(c, std::string::npos);
  // The searched comment is 10 characters long. replace edits text in place and returns it, so the
  // verifier sees the changed comment. Both checks must still pass, because no comment took part
  // in the digest. The xmlsec1 verdict was taken before this edit.
  Checked k = Verify(text.replace(c, 10, "<!-- changed -->"));
  EXPECT_TRUE(k.signature && k.references);
}

// RSA-PSS, which xmlsec1 lacks, checked by xmldsigjs.
TEST(XMLSigner, RSAPSSVerifiesInXmldsigjs) {
  SigningKey key("rsa");
  std::string files;
  // Both files are written first and handed to the script in one call, so the tool is started once
  // for the two hash sizes.
  for (TElXMLSignatureMethod method : {xsmRSA_PSS_SHA256_MGF1, xsmRSA_PSS_SHA512_MGF1}) {
    auto doc = test::ParseDsigText(kDoc);
    TElXMLSigner s;
    s.SetSignatureMethod(method);
    s.SetKeyData(&key.data);
    s.GetReferences()->Add(Ref("", xcmExclCanon, true));
    TElXMLDOMNode* node = doc->GetDocumentElement();
    s.Save(node);
    std::string path = testing::TempDir() + "ovik_pss_" + std::to_string(getpid()) + "_" + std::to_string(method) + ".xml";
    std::ofstream(path, std::ios::binary) << Text(*doc);
    files += " " + path;
  }
  int st = 0;
  std::string out =
      test::RunTool(std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/dsig/xmldsigjs_verify.sh" + files + " 2>/dev/null", &st);
  if (st != 0 || out.empty()) GTEST_SKIP() << "xmldsigjs could not be installed (npm)";
  // "invalid" contains "valid", so the search for "valid" alone would also accept a failed check.
  // The first line rules out every failure and the second makes sure that at least one verdict was
  // printed.
  EXPECT_EQ(out.find("invalid"), std::string::npos) << out;
  EXPECT_NE(out.find("valid"), std::string::npos);
}

TEST(XMLSigner, ValueSizesAndMACLength) {
  {
    SigningKey key("ec256");
    auto doc = test::ParseDsigText(kDoc);
    TElXMLSigner s;
    s.SetSignatureMethod(xsmECDSA_SHA256);
    s.SetKeyData(&key.data);
    s.GetReferences()->Add(Ref("", xcmExclCanon, true));
    TElXMLDOMNode* node = doc->GetDocumentElement();
    s.Save(node);
    // XML signatures carry an ECDSA value as r and s side by side at fixed width. For P-256 that
    // is 32 + 32 = 64 bytes, where a DER value would vary in length.
    EXPECT_EQ(s.GetSignature()->GetSignatureValue()->GetValue().size(), 64u);
  }
  TElXMLKeyInfoHMACData mac(true);
  mac.GetKeyMaterial()->SetKey(ByteArray(32, 7));
  // Lengths a verifier refuses are refused when signing too.
  const struct {
    int32_t length;
    int32_t code;
    size_t bytes;
  } lengths[] = {{0, 0, 32}, {128, 0, 16}, {256, 0, 32}, {64, SXMLHMACNotSupportedCode, 0},
                 {120, SXMLHMACNotSupportedCode, 0}, {130, SXMLHMACNotSupportedCode, 0},
                 {264, SXMLHMACNotSupportedCode, 0}};
  for (const auto& l : lengths) {
    SCOPED_TRACE(l.length);
    auto doc = test::ParseDsigText(kDoc);
    std::string before = Text(*doc);
    TElXMLSigner s;
    s.SetSignatureMethodType(xmtMAC);
    s.SetMACMethod(xmmHMAC_SHA256);
    s.SetKeyData(&mac);
    s.GetReferences()->Add(Ref("", xcmExclCanon, true));
    // The signature is generated ahead of Save so that its SignedInfo exists and the output length
    // in it can be changed. Save then goes on with that signature: the 16-byte value in the
    // 128-bit case shows that it does not build a new one with the full length.
    s.GenerateSignature();
    EXPECT_EQ(s.GetSignature()->GetSignedInfo()->GetSignatureMethod()->GetHMACOutputLength(), 256);
    if (l.length) s.GetSignature()->GetSignedInfo()->GetSignatureMethod()->SetHMACOutputLength(l.length);
    TElXMLDOMNode* node = doc->GetDocumentElement();
    // A code of 0 in the table stands for a save that raises no error.
    EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.Save(node); }), l.code);
    if (l.code) {
      EXPECT_EQ(Text(*doc), before);
      continue;
    }
    EXPECT_EQ(s.GetSignature()->GetSignatureValue()->GetValue().size(), l.bytes);
    EXPECT_TRUE(Verify(Text(*doc), &mac).signature);
  }
}

TEST(XMLSigner, Placement) {
  SigningKey key("rsa");
  auto signer = [&](TElXMLSigner& s) {
    s.SetSignatureMethod(xsmRSA_SHA256);
    s.SetKeyData(&key.data);
    s.GetReferences()->Add(Ref("", xcmExclCanon, true));
  };
  // Before a closing line break; InsertBeforeNode only when set after the
  // generation.
  for (int insertBefore : {0, 1, 2}) {
    auto doc = test::ParseDsigText(kDoc);
    TElXMLDOMElement* root = doc->GetDocumentElement();
    TElXMLSigner s;
    signer(s);
    if (insertBefore == 1) s.SetInsertBeforeNode(root->GetFirstChild());
    s.GenerateSignature();
    if (insertBefore == 2) s.SetInsertBeforeNode(root->GetFirstChild());
    TElXMLDOMNode* node = root;
    s.Save(node);
    EXPECT_EQ(node, root);
    TElXMLDOMNode* sig = s.GetSignature()->GetElement();
    if (insertBefore == 2) {
      EXPECT_EQ(root->GetFirstChild(), sig);
    } else {
      // The signature goes in front of the trailing line break, so the root's closing tag stays on
      // its own line.
      EXPECT_EQ(sig->GetNextSibling(), root->GetLastChild());
      EXPECT_EQ(root->GetLastChild()->GetNodeValue(), "\n");
    }
    EXPECT_TRUE(Verify(Text(*doc)).signature);
  }
  // Enveloping replaces the element by the signature; the reference to
  // the element's own Id is digested over the copy in the Object.
  {
    // The payload is not the root here, so the test also shows that the signature takes its exact
    // place under top.
    auto doc = test::ParseDsigText("<top><payload Id=\"p\">data</payload></top>");
    TElXMLSigner s;
    s.SetSignatureMethod(xsmRSA_SHA256);
    s.SetKeyData(&key.data);
    s.SetSignatureType(xstEnveloping);
    s.SetEnvelopingObjectID("obj");
    s.SetEnvelopingObjectMimeType("text/xml");
    s.SetEnvelopingObjectEncoding("urn:enc");
    s.GetReferences()->Add(Ref("#p", xcmExclCanon, false));
    // node goes in as the payload and comes out as the signature, which the checks after Save rely
    // on.
    TElXMLDOMNode* node = FindElementByID(doc->GetDocumentElement(), "p");
    s.Save(node);
    TElXMLDOMElement* top = doc->GetDocumentElement();
    EXPECT_EQ(top->GetFirstChild(), node);
    EXPECT_EQ(node->GetLocalName(), "Signature");
    auto* object = static_cast<TElXMLDOMElement*>(node->GetLastChild());
    EXPECT_EQ(object->GetLocalName(), "Object");
    EXPECT_EQ(object->GetAttribute("Id"), "obj");
    EXPECT_EQ(object->GetAttribute("MimeType"), "text/xml");
    EXPECT_EQ(object->GetAttribute("Encoding"), "urn:enc");
    EXPECT_EQ(object->GetFirstChild()->GetLocalName(), "payload");
    Checked k = Verify(Text(*doc));
    EXPECT_TRUE(k.signature && k.references);
  }
  // Detached with no node: a new document holding only the signature; a
  // reference that already carries its digest is written as it was.
  {
    TElXMLSigner s;
    s.SetSignatureMethod(xsmRSA_SHA256);
    s.SetKeyData(&key.data);
    s.SetSignatureType(xstDetached);
    auto r = std::make_unique<TElXMLReference>();
    r->SetURI("data.bin");
    r->SetDigestMethod(xdmSHA256);
    // A digest of 32 bytes of 0xAB cannot come from real data by chance, so finding it again in
    // the reference and in the saved text shows that the signer neither recomputed it nor tried to
    // read data.bin.
    r->SetDigestValue(ByteArray(32, 0xAB));
    s.GetReferences()->Add(std::move(r));
    TElXMLDOMNode* node = nullptr;
    s.Save(node);
    ASSERT_NE(node, nullptr);
    // The test never takes ownership of this document, so the pointer is used only while the
    // signer that made it is still alive.
    TElXMLDOMDocument* doc = node->GetOwnerDocument();
    EXPECT_EQ(doc->GetDocumentElement(), node);
    // First and last child being the same node means that no line break or other node was put
    // beside the signature.
    EXPECT_EQ(doc->GetFirstChild(), doc->GetLastChild());
    EXPECT_EQ(s.GetReferences()->GetReference(0)->GetDigestValue(), ByteArray(32, 0xAB));
    EXPECT_NE(Text(*doc).find(BytesToBase64Text(ByteArray(32, 0xAB))), std::string::npos);
  }
}

// What the caller changed in memory before signing is what gets signed.
TEST(XMLSigner, SignsAttributesSetInMemory) {
  SigningKey key("rsa");
  auto doc = test::ParseDsigText(kDoc);
  // The changes are made on the parsed tree and never pass through text before signing. The
  // verifier then parses the saved text, so both sides agree only if the signer canonicalised the
  // attributes as they stand in the tree.
  auto* item = static_cast<TElXMLDOMElement*>(doc->GetDocumentElement()->GetFirstChild());
  item->SetAttribute("state", "approved");
  item->SetAttributeNS("urn:a", "a:by", "clerk");
  TElXMLSigner s;
  s.SetKeyData(&key.data);
  s.GetReferences()->Add(Ref("", xcmExclCanon, true));
  // The second reference uses the inclusive form on a part of the document, which also writes the
  // namespaces in scope from the root. The new a:by attribute is thus covered under both rules for
  // writing namespaces.
  s.GetReferences()->Add(Ref("#item", xcmCanon, false));
  TElXMLDOMNode* node = doc->GetDocumentElement();
  s.Save(node);
  Checked k = Verify(Text(*doc));
  EXPECT_TRUE(k.signature);
  EXPECT_TRUE(k.references);
}

// One signer goes through the whole list, so each refused call must leave it usable for the next.
// Each step changes just what is needed to reach the next error. The prefix list error is of
// another exception type than its neighbours, which is why the type is named in each check.
TEST(XMLSigner, SettingsAndErrors) {
  TElXMLSigner s;
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.SetCanonicalizationMethod(xcmNone); }),
            SXMLNoCanonicalizationCode);
  s.SetCanonicalizationMethod(xcmCanon);
  EXPECT_EQ(CodeOfError<EElXMLError>([&] { s.SetInclusiveNamespacesPrefixList("a"); }),
            SXMLPrefixListNotSupportedCode);
  // Switching from exclusive to inclusive canonicalisation drops the list instead of raising an
  // error, so a caller who switches back has to set it again.
  s.SetCanonicalizationMethod(xcmExclCanon);
  s.SetInclusiveNamespacesPrefixList("a b");
  s.SetCanonicalizationMethod(xcmCanon);
  EXPECT_EQ(s.GetInclusiveNamespacesPrefixList(), "");
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.GenerateSignature(); }), SXMLNoKeyDataCode);

  SigningKey rsa("rsa");
  auto doc = test::ParseDsigText(kDoc);
  s.SetKeyData(&rsa.data);
  s.SetSignatureMethod(xsmECDSA_SHA256);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.GenerateSignature(); }), SXMLECDSAKeyExpectedCode);
  // No GOST key kind exists: the GOST methods never sign.
  s.SetSignatureMethod(xsmGOST1994);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.GenerateSignature(); }), SXMLGOST94KeyExpectedCode);
  s.SetSignatureMethod(xsmGOST2001);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.GenerateSignature(); }), SXMLGOST2001KeyExpectedCode);
  s.SetSignatureMethod(xsmRSA_SHA256);
  // With the default placement a signature needs a node to go into. A null node is accepted for a
  // detached signature, which gets a document of its own.
  TElXMLDOMNode* none = nullptr;
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.Save(none); }), SXMLNoXMLElementCode);
  // An enveloping signature takes the place of the node it is given, so a document node is refused
  // where an element is required.
  s.SetSignatureType(xstEnveloping);
  TElXMLDOMNode* document = doc.get();
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.Save(document); }), SXMLInvalidElementCode);
}

// An XPath transform that selects nothing most often means a wrong
// expression: the signer refuses it and names the expression, where a
// verifier digests the empty output.
TEST(XMLSigner, EmptySelectionIsRefused) {
  SigningKey key("rsa");
  auto doc = test::ParseDsigText(kDoc);
  TElXMLSigner s;
  s.SetKeyData(&key.data);
  auto r = std::make_unique<TElXMLReference>();
  r->SetURI("");
  r->SetDigestMethod(xdmSHA256);
  auto xpath = std::make_unique<TElXMLXPathTransform>();
  // The expression is evaluated once for every node and keeps those for which it holds. No element
  // here is called nothing, so the selection is empty.
  xpath->SetXPathExpression("self::nothing");
  r->GetTransformChain()->Add(std::move(xpath));
  r->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(xcmExclCanon));
  s.GetReferences()->Add(std::move(r));
  TElXMLDOMNode* node = doc->GetDocumentElement();
  try {
    s.Save(node);
    // Reached when Save raises nothing. An exception of another type is not caught here and fails
    // the test as well.
    ADD_FAILURE() << "signed an empty selection";
  } catch (const EElXMLTransformError& e) {
    EXPECT_EQ(e.GetCode(), SXMLTransformNoDataCode);
    EXPECT_EQ(std::string(e.what()), "XPath transform (expression \"self::nothing\") selected no nodes");
  }
}

// A failure once the signature is in the document takes it out again and
// puts an enveloped element back.
TEST(XMLSigner, FailedSaveLeavesTheDocument) {
  SigningKey rsa("rsa");
  for (TElXMLSignatureType type : {xstEnveloped, xstEnveloping, xstDetached}) {
    SCOPED_TRACE(int(type));
    // The line break after the payload makes the text comparison sensitive to whitespace that is
    // lost or added when the payload is put back.
    auto doc = test::ParseDsigText("<top><payload Id=\"p\">data</payload>\n</top>");
    std::string before = Text(*doc);
    TElXMLSigner s;
    s.SetSignatureType(type);
    s.SetSignatureMethod(xsmRSA_SHA256);
    s.SetKeyData(&rsa.data);
    // The hook is called for the signature value, after the references have been digested and the
    // signature placed, so its exception arrives at the point where there is the most to undo.
    s.OnRemoteSign = [](TElXMLSigner&, const ByteArray&, ByteArray&) { throw Exception("token removed"); };
    s.GetReferences()->Add(Ref("#p", xcmExclCanon, false));
    TElXMLDOMNode* payload = FindElementByID(doc->GetDocumentElement(), "p");
    TElXMLDOMNode* node = type == xstEnveloping ? payload : doc->GetDocumentElement();
    TElXMLDOMNode* given = node;
    EXPECT_THROW(s.Save(node), Exception);
    // The caller's variable must still hold the node it passed in, not the signature that has been
    // taken out. The check on the root's first child goes further: the very same payload node is
    // back, not an equal copy, so pointers held by the caller stay good.
    EXPECT_EQ(node, given);
    EXPECT_EQ(Text(*doc), before);
    EXPECT_EQ(doc->GetDocumentElement()->GetFirstChild(), payload);
    // The run's digests went with it: a second try digests afresh.
    EXPECT_TRUE(s.GetReferences()->GetReference(0)->GetDigestValue().empty());
    // Without the hook the signer uses the private key in its own key data, so the same signer and
    // node can now finish.
    s.OnRemoteSign = nullptr;
    s.Save(node);
    EXPECT_TRUE(Verify(Text(*doc)).references);
  }
}

// ---- XAdES hooks, with stand-ins for the XAdES library's classes.

const char* const kXAdES111 = "http://uri.etsi.org/01903/v1.1.1#";

// A small but complete tree, enough for the signer to give it Ids, place it in the signature and
// digest its SignedProperties. The element pointers refer to nodes created by the document passed
// in. FSigned is null until SaveToXMLEx has run, so hooks that ask for the element have to come
// after it.
class TestQualifyingProperties : public TElXMLQualifyingProperties {
public:
  using TElXMLQualifyingProperties::TElXMLQualifyingProperties;
  void LoadFromXML(TElXMLDOMElement* element) override { FElement = element; }
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter*) override {
    FElement = document->CreateElementNS(kXAdES111, "xa:QualifyingProperties");
    // Canonicalisation sees declarations, not the names' namespaces: a
    // writer declares what it uses, as the signature model does.
    FElement->SetAttribute("xmlns:xa", kXAdES111);
    FElement->SetAttribute("Target", FTarget);
    FSigned = document->CreateElementNS(kXAdES111, "xa:SignedProperties");
    FSigned->SetAttribute("Id", FSignedId);
    auto* ssp = document->CreateElementNS(kXAdES111, "xa:SignedSignatureProperties");
    // The attribute is left out when no Id was assigned, so the v1.3.2 case writes none.
    if (!FSSPId.empty()) ssp->SetAttribute("Id", FSSPId);
    FSigned->AppendChild(ssp);
    FElement->AppendChild(FSigned);
    return FElement;
  }
  bool IsEmpty() const override { return false; }
  bool HasSignedProperties() const override { return true; }
  std::string GetSignedPropertiesId() override { return FSignedId; }
  void SetSignedPropertiesId(const std::string& v) override { FSignedId = v; }
  TElXMLDOMElement* GetSignedPropertiesElement() const override { return FSigned; }
  bool HasSignedSignatureProperties() const override { return true; }
  std::string GetSignedSignaturePropertiesId() const override { return FSSPId; }
  void SetSignedSignaturePropertiesId(const std::string& v) override { FSSPId = v; }

private:
  // Starts with an Id that the test document also uses, which forces the signer to replace it.
  std::string FSignedId = "SignedProperties-17", FSSPId;
  TElXMLDOMElement* FSigned = nullptr;
};

// Each hook records what the signer had ready when it called. The test can then check the order of
// the steps: data digests first, the time-stamp next, the signature value after that, and the
// unsigned properties at the end.
class TestXAdESSigner : public TElXAdESSigner {
public:
  TElXMLQualifyingProperties* GetQualifyingProperties() override { return &qp; }
  TElXMLQualifyingPropertiesReferenceList* GetQualifyingPropertiesReferences() override { return &refs; }
  void SetQualifyingProperties(TElXMLQualifyingProperties*) override {}
  void SetXAdESVersion(TSBXAdESVersion) override {}
  TElXMLDigestMethod GetSignedPropertiesReferenceDigestMethod() const override { return xdmSHA256; }
  int32_t GetSignedPropertiesReferenceIndex() const override { return -1; }
  bool HasTSPClient() const override { return true; }
  // Stands for the data-object time-stamp: it lands inside the signed
  // properties, so their digest must be made after it.
  int32_t AddPendingAllDataObjectsTimestamps(TElXMLReferenceList* references, TElXMLCustomFormatter*) override {
    // True only if the list holds exactly the one data reference and its digest is already filled
    // in. A signer that added the SignedProperties reference too early, or digested too late,
    // would leave it false.
    timestampedDigests = references->GetCount() == 1 && !references->GetReference(0)->GetDigestValue().empty();
    TElXMLDOMElement* sp = qp.GetSignedPropertiesElement();
    auto* ts = sp->GetOwnerDocument()->CreateElementNS(kXAdES111, "xa:AllDataObjectsTimeStamp");
    AppendEscapedText(ts, "token");
    sp->AppendChild(ts);
    // 0 lets the signer go on; another value makes Save fail with that number in the message.
    return timestampResult;
  }
  int32_t CompleteUnsignedProperties(TElXMLDOMElement*, TElXMLDOMElement* signatureValue, TElXMLKeyInfo*,
                                     TElXMLReferenceList* references, TElXMLObjectList*,
                                     TElXMLCustomFormatter*) override {
    // The text is read at the time of the call, so an empty string would mean that the hook ran
    // before the value was written.
    valueAtCompletion = GetElementTextLenient(signatureValue);
    referencesAtCompletion = references->GetCount();
    auto* u = qp.GetElement()->GetOwnerDocument()->CreateElementNS(kXAdES111, "xa:UnsignedProperties");
    // The unsigned properties are put beside SignedProperties, not inside it, so adding them after
    // the value was made does not disturb the digest over the signed part.
    qp.GetElement()->AppendChild(u);
    return 0;
  }
  explicit TestXAdESSigner(TSBXAdESVersion version = XAdES_v1_1_1) : qp(version) {}
  TestQualifyingProperties qp;
  TElXMLQualifyingPropertiesReferenceList refs;
  int32_t timestampResult = 0;
  bool timestampedDigests = false;
  std::string valueAtCompletion;
  int32_t referencesAtCompletion = 0;
};

// Draws 5, 5, 6, 7, ... so that clashes are certain.
class FixedDrawSigner : public TElXMLSigner {
protected:
  // The comma expression advances the counter and yields 5 for the first two draws. From then on
  // the result is 4 plus the counter: 4 + 2 = 6, then 4 + 3 = 7, and so on.
  uint32_t DrawIdNumber() override { return FNext < 2 ? (FNext++, 5) : 4 + FNext++; }

private:
  uint32_t FNext = 0;
};

TEST(XMLSigner, XAdESHooksAndGeneratedIds) {
  SigningKey rsa("rsa");
  // The document already uses the first numbers the signer draws, and the
  // SignedProperties Id the XAdES side made.
  auto doc = test::ParseDsigText(
      "<doc><a Id=\"SignedInfo-5\"/><b Id=\"SignedProperties-17\"/><c Id=\"Ref-6\"/><item Id=\"item\">x</item></doc>");
  TestXAdESSigner xades;
  FixedDrawSigner s;
  s.SetSignatureMethod(xsmRSA_SHA256);
  s.SetKeyData(&rsa.data);
  // With a v1.1.1 processor attached the signer gives Ids to SignedInfo, the references, the
  // signature value and the signed properties, and each of them has to avoid both the document's
  // Ids and those handed out before it.
  s.SetXAdESProcessor(&xades);
  s.GetReferences()->Add(Ref("#item", xcmExclCanon, false));
  TElXMLDOMNode* node = doc->GetDocumentElement();
  s.Save(node);
  TElXMLSignedInfo* si = s.GetSignature()->GetSignedInfo();
  std::set<std::string> ids;
  for (const std::string& id : {si->GetId(), s.GetReferences()->GetReference(0)->GetId(),
                                si->GetSignedPropertiesReference()->GetId(), xades.qp.GetSignedSignaturePropertiesId(),
                                s.GetSignature()->GetSignatureValue()->GetId(), xades.qp.GetSignedPropertiesId()}) {
    EXPECT_FALSE(id.empty());
    // insert reports false for a value that is already in the set, so two parts sharing an Id are
    // caught here, with the Id printed.
    EXPECT_TRUE(ids.insert(id).second) << id;
  }
  EXPECT_TRUE(si->GetId().starts_with("SignedInfo-"));
  EXPECT_NE(si->GetId(), "SignedInfo-5");
  EXPECT_NE(xades.qp.GetSignedPropertiesId(), "SignedProperties-17");
  EXPECT_EQ(si->GetSignedPropertiesReference()->GetURI(), "#" + xades.qp.GetSignedPropertiesId());
  // An Id kept in the objects but never written would pass the checks above. This one looks each
  // of them up in the document itself.
  for (const std::string& id : ids) EXPECT_NE(FindElementByID(doc->GetDocumentElement(), id), nullptr) << id;
  EXPECT_TRUE(xades.timestampedDigests);
  EXPECT_FALSE(xades.valueAtCompletion.empty());
  // The SignedProperties reference is handed over with the data ones.
  EXPECT_EQ(xades.referencesAtCompletion, 2);
  // The SignedProperties reference is kept in SignedInfo and does not stay in the caller's list,
  // so the list can be read after signing without finding an entry the caller never added.
  EXPECT_EQ(s.GetReferences()->GetCount(), 1);
  std::string text = Text(*doc);
  EXPECT_NE(text.find("AllDataObjectsTimeStamp"), std::string::npos);
  EXPECT_NE(text.find("UnsignedProperties"), std::string::npos);
  auto parsed = test::ParseDsigText(text);
  TElXMLVerifier v;
  v.Load(parsed.get());
  EXPECT_TRUE(v.ValidateSignature());
  // The references are checked one at a time so that a failure names the URI it belongs to.
  for (int32_t i = 0; i < v.GetReferences()->GetCount(); i++)
    EXPECT_TRUE(v.ValidateReference(v.GetReferences()->GetReference(i))) << v.GetReferences()->GetReference(i)->GetURI();
  std::string verdict = Xmlsec(text, "--pubkey-cert-pem " + test::DsigDataPath("sig/rsa.crt") +
                                         " --id-attr:Id item --id-attr:Id SignedProperties");
  EXPECT_TRUE(verdict.empty() || verdict == "OK") << verdict;

  // v1.3.2 needs no generated Ids.
  {
    auto doc3 = test::ParseDsigText(kDoc);
    TestXAdESSigner v132(XAdES_v1_3_2);
    TElXMLSigner s3;
    s3.SetKeyData(&rsa.data);
    s3.SetXAdESProcessor(&v132);
    s3.GetReferences()->Add(Ref("#item", xcmExclCanon, false));
    TElXMLDOMNode* node3 = doc3->GetDocumentElement();
    s3.Save(node3);
    EXPECT_EQ(s3.GetSignature()->GetSignedInfo()->GetId(), "");
    EXPECT_EQ(s3.GetReferences()->GetReference(0)->GetId(), "");
    EXPECT_EQ(v132.qp.GetSignedSignaturePropertiesId(), "");
  }

  // A failing time-stamp is reported and leaves the document as it was.
  auto doc2 = test::ParseDsigText(kDoc);
  std::string before = Text(*doc2);
  TestXAdESSigner failing;
  // The time-stamp hook runs when the properties have already been built and extended, so the
  // comparison at the end covers their removal as well.
  failing.timestampResult = 42;
  TElXMLSigner s2;
  s2.SetKeyData(&rsa.data);
  s2.SetXAdESProcessor(&failing);
  s2.GetReferences()->Add(Ref("#item", xcmExclCanon, false));
  TElXMLDOMNode* node2 = doc2->GetDocumentElement();
  try {
    s2.Save(node2);
    ADD_FAILURE() << "no error";
  } catch (const EElXMLSecurityError& e) {
    EXPECT_EQ(e.GetCode(), SXMLTimestampFailedCode);
    EXPECT_STREQ(e.what(), "Timestamp failed (42).");
  }
  EXPECT_EQ(Text(*doc2), before);
}

// ---- formatter

TEST(XMLFormatter, PathsLevelsAndPlainOutput) {
  SigningKey rsa("rsa");
  // The worked example: KeyInfo / X509Data / X509Certificate.
  TElXMLKeyInfoX509Data x(false);
  x.SetCertificate(&rsa.cert);
  // The parameters are a bit set indexed by item kind. With just the certificate bit set and the
  // key value left out, there is a single path down the tree and the list of events stays short.
  x.SetX509DataParams(1 << xkidX509Certificate);
  x.SetIncludeKeyValue(false);
  TElXMLKeyInfo ki;
  ki.SetKeyData(&x);
  std::vector<std::string> events;
  TElXMLFormatter f;
  // The two handlers append to one list, so the list shows the order of events across both kinds.
  f.OnFormatElement = [&](TElXMLFormatter&, TElXMLDOMElement* e, int32_t level, const std::string& path, std::string&,
                          std::string&) { events.push_back(e->GetLocalName() + " " + std::to_string(level) + " " + path); };
  f.OnFormatText = [&](TElXMLFormatter&, std::string&, TElXMLTextType type, int32_t level, const std::string& path) {
    events.push_back("text " + std::to_string(type) + " " + std::to_string(level) + " " + path);
  };
  TElXMLDOMDocument doc;
  test::SavedNodes saved;
  saved(ki.SaveToXMLEx(&doc, &f));
  // Events come from the inside out, the text first and then its parents. A text event's path
  // includes the element that holds it, which gives level 3. An element event's path stops at its
  // parent, so X509Certificate has level 2 and X509Data level 1.
  std::vector<std::string> expected = {"text 1 3 /ds:KeyInfo/ds:X509Data/ds:X509Certificate",
                                       "X509Certificate 2 /ds:KeyInfo/ds:X509Data", "X509Data 1 /ds:KeyInfo"};
  EXPECT_EQ(events, expected);
  // Every level entered has been left again, so the formatter can be used for another tree; the
  // end of this test relies on that.
  EXPECT_EQ(f.GetLevel(), 0);
  EXPECT_EQ(f.GetPath(), "");

  // No events, or events that add nothing: the plain DOM output.
  TElXMLFormatter plain, silent;
  silent.OnFormatElement = [](TElXMLFormatter&, TElXMLDOMElement*, int32_t, const std::string&, std::string&,
                              std::string&) {};
  // The output without any formatter is the yardstick for the other two.
  std::string none = saved(ki.SaveToXMLEx(&doc, nullptr))->GetOuterXML();
  EXPECT_EQ(saved(ki.SaveToXMLEx(&doc, &plain))->GetOuterXML(), none);
  EXPECT_EQ(saved(ki.SaveToXMLEx(&doc, &silent))->GetOuterXML(), none);

  // Path names follow the namespace, not the prefix.
  auto other = test::ParseDsigText(
      "<r xmlns:x=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:q=\"urn:q\"><x:Signature/><q:e/></r>");
  TElXMLDOMNode* sig = other->GetDocumentElement()->GetFirstChild();
  // The document binds the signature namespace to x, yet the path says ds. The urn:q element keeps
  // the prefix it was written with.
  EXPECT_EQ(FormatterPathName(sig), "ds:Signature");
  EXPECT_EQ(FormatterPathName(sig->GetNextSibling()), "q:e");
  // The two nodes are siblings in the tree but nest in the path, because the path follows the
  // calls of EnterElement and LeaveElement and not the document. Each Enter therefore needs its
  // Leave, or later paths and levels are off.
  f.EnterElement(sig);
  f.EnterElement(sig->GetNextSibling());
  EXPECT_EQ(f.GetPath(), "/ds:Signature/q:e");
  f.LeaveElement();
  EXPECT_EQ(f.GetPath(), "/ds:Signature");
  f.LeaveElement();
  EXPECT_EQ(f.GetPath(), "");
  EXPECT_EQ(f.GetLevel(), 0);
}

TEST(XMLSigner, FormattedSignatureVerifies) {
  SigningKey rsa("ec256");
  std::string outputs[2];
  // The loop variable is also the index into outputs, so the plain and the formatted text can be
  // compared after the loop.
  for (int formatted : {0, 1}) {
    auto doc = test::ParseDsigText(kDoc);
    TElXMLSigner s;
    s.SetSignatureMethod(xsmECDSA_SHA256);
    s.SetKeyData(&rsa.data);
    s.GetReferences()->Add(Ref("", xcmExclCanon, true));
    if (formatted) {
      s.OnFormatElement = [](TElXMLFormatter&, TElXMLDOMElement* e, int32_t level, const std::string&,
                             std::string& start, std::string& end) {
        // start goes before the opening tag and end before the closing one. At level 1 the indent
        // is a line break and two spaces. Elements that hold text alone get no end string, which
        // would otherwise add whitespace to their value.
        start = "\n" + std::string(size_t(2 * level), ' ');
        bool elementChildren = false;
        for (TElXMLDOMNode* c = e->GetFirstChild(); c; c = c->GetNextSibling())
          elementChildren = elementChildren || c->GetNodeType() == ELEMENT_NODE;
        if (elementChildren) end = start;
      };
      s.OnFormatText = [](TElXMLFormatter&, std::string& text, TElXMLTextType type, int32_t, const std::string&) {
        // One break after 64 characters is enough to test wrapped Base64: the 64-byte ECDSA value
        // takes 88 characters and becomes lines of 64 and 24.
        if (type == ttBase64 && text.size() > 64) text = text.substr(0, 64) + "\n" + text.substr(64);
      };
    }
    TElXMLDOMNode* node = doc->GetDocumentElement();
    s.Save(node);
    outputs[formatted] = Text(*doc);
    // White space inside SignedInfo is part of what is signed, so this passes only if the
    // formatting was in place before the value was computed.
    Checked k = Verify(outputs[formatted]);
    EXPECT_TRUE(k.signature && k.references) << outputs[formatted];
    std::string verdict = Xmlsec(outputs[formatted], "--pubkey-cert-pem " + test::DsigDataPath("sig/ec256.crt"));
    EXPECT_TRUE(verdict.empty() || verdict == "OK") << verdict << outputs[formatted];
  }
  EXPECT_NE(outputs[1].find("\n  <ds:SignedInfo>"), std::string::npos) << outputs[1];
  EXPECT_EQ(outputs[0].find("\n  <"), std::string::npos);
}

// ---- two-step signing

// Signs a request's digest with the key outside the signer, as a token
// would: ECDSA values come back in DER.
ByteArray TokenSign(const SigningKey& key, const TElDCOperationRequestMessage& request) {
  // Tests of this program run side by side: the process id keeps their files apart.
  std::string dir = testing::TempDir() + "ovik_async_" + std::to_string(getpid());
  std::string in = dir + "_digest.bin", out = dir + "_value.bin";
  // The temporary stream closes at the end of the statement, so openssl finds the whole digest in
  // the file.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(request.GetSource().data()), std::streamsize(request.GetSource().size()));
  // Whatever is not RSA is signed with the ec256 key, so these two are the keys a caller may pass.
  bool rsa = key.cert.GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION;
  std::string keyFile = test::DsigDataPath(std::string("sig/") + (rsa ? "rsa.pem" : "ec256.pem"));
  int st = 0;
  // pkeyutl signs its input as a ready digest and does not hash it again. For RSA the digest
  // option is needed so that the hash identifier is put round the digest before padding; ECDSA
  // signs the digest itself.
  test::RunTool("openssl pkeyutl -sign -inkey " + keyFile + (rsa ? " -pkeyopt digest:sha256" : "") + " -in " + in +
                    " -out " + out + " 2>&1",
                &st);
  std::ifstream f(out, std::ios::binary);
  ByteArray value((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(in.c_str());
  std::remove(out.c_str());
  return value;
}

// What is left between the two steps: the document with its pending signature and the state that
// belongs to it. The signer that made them no longer exists.
struct Pending {
  std::unique_ptr<TElXMLDOMDocument> doc;
  std::unique_ptr<TElDCAsyncState> state;
};

// The signer, the public certificate and the key data are locals and end with this function.
// Whatever completes the signature later has to work from the document and the state alone.
Pending Initiate(SigningKey& key, TElXMLSignatureMethod method, const std::string& docText = kDoc,
                 bool includeKey = true) {
  Pending p;
  p.doc = test::ParseDsigText(docText);
  TElXMLSigner s;
  s.SetSignatureMethod(method);
  // The certificate only: the key stays with the token.
  TElX509Certificate publicOnly;
  key.cert.Clone(&publicOnly, false);
  TElXMLKeyInfoX509Data data(false);
  data.SetCertificate(&publicOnly);
  s.SetKeyData(&data);
  s.SetIncludeKey(includeKey);
  s.GetReferences()->Add(Ref("", xcmExclCanon, true));
  TElXMLDOMNode* node = p.doc->GetDocumentElement();
  p.state = s.InitiateAsyncSign(nullptr, node);
  return p;
}

TEST(XMLSigner, AsyncSignCompletesWithTokenValues) {
  int st = 0;
  test::RunTool("openssl version >/dev/null 2>&1", &st);
  if (st != 0) GTEST_SKIP() << "openssl not installed";
  for (const char* name : {"rsa", "ec256"}) {
    SCOPED_TRACE(name);
    SigningKey key(name);
    bool ec = std::string(name) == "ec256";
    Pending p = Initiate(key, ec ? xsmECDSA_SHA256 : xsmRSA_SHA256);
    // The pending signature is already in the document with an empty value, and completion finds
    // it there.
    EXPECT_NE(Text(*p.doc).find("<ds:SignatureValue/>"), std::string::npos);
    // Through its saved form, as it would travel.
    TElDCAsyncState state;
    state.LoadFromBytes(p.state->SaveToBytes());
    AnswerAsyncRequest(state, [&](const TElDCOperationRequestMessage& q) { return TokenSign(key, q); });
    // A fresh signer with no method and no key set: both come from the pending signature and the
    // state.
    TElXMLSigner s;
    s.CompleteAsyncSign(p.doc.get(), state);
    std::string text = Text(*p.doc);
    EXPECT_TRUE(Verify(text).signature) << text;
    std::string verdict = Xmlsec(text, "--pubkey-cert-pem " + test::DsigDataPath(std::string("sig/") + name + ".crt"));
    EXPECT_TRUE(verdict.empty() || verdict == "OK") << verdict << text;
    // The token returned a DER value of varying length; completion must have turned it into the
    // fixed form of 32 + 32 bytes.
    if (ec) { EXPECT_EQ(s.GetSignature()->GetSignatureValue()->GetValue().size(), 64u); }
  }
}

// A state may complete just the pending signature it was made for. Every refusal must use the same
// error code and leave the document untouched, and the matching pairs must still complete
// afterwards.
TEST(XMLSigner, AsyncStateOnlyForItsOwnSignature) {
  SigningKey key("rsa");
  Pending a = Initiate(key, xsmRSA_SHA256);
  Pending b = Initiate(key, xsmRSA_SHA256, "<doc xmlns=\"urn:ovik:test\"><item>other</item></doc>");
  // No key in the signature: only the digest tells the states apart.
  Pending d = Initiate(key, xsmRSA_SHA256, "<doc><item>keyless</item></doc>", false);
  int st = 0;
  test::RunTool("openssl version >/dev/null 2>&1", &st);
  if (st != 0) GTEST_SKIP() << "openssl not installed";
  auto sign = [&](const TElDCOperationRequestMessage& q) { return TokenSign(key, q); };
  AnswerAsyncRequest(*a.state, sign);
  AnswerAsyncRequest(*b.state, sign);
  TElXMLSigner s;
  // The first two rows swap the states of two documents and the third gives a state to a signature
  // without a key. In the last row document and state belong together, but the content was edited
  // after the first step.
  const struct {
    TElXMLDOMDocument* doc;
    const TElDCAsyncState* state;
    const char* edit;
  } refused[] = {{b.doc.get(), a.state.get(), nullptr}, {a.doc.get(), b.state.get(), nullptr},
                 {d.doc.get(), a.state.get(), nullptr}, {a.doc.get(), a.state.get(), "edited"}};
  for (const auto& r : refused) {
    // Declared outside the branch so that the edited document lives as long as the pointer to it
    // is used.
    std::unique_ptr<TElXMLDOMDocument> edited;
    TElXMLDOMDocument* doc = r.doc;
    if (r.edit) {
      std::string text = Text(*r.doc);
      // Replaces the ">" before the text with an attribute and a new ">", giving <item Id="item"
      // x="edited">signed. SignedInfo stays the same, so the refusal shows that the references are
      // checked against the content too.
      text.replace(text.find(">signed"), 1, std::string(" x=\"") + r.edit + "\">");
      doc = (edited = test::ParseDsigText(text)).get();
    }
    std::string before = Text(*doc);
    EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.CompleteAsyncSign(doc, *r.state); }), SXMLBadAsyncStateCode);
    EXPECT_EQ(Text(*doc), before);
  }
  // No answer yet, then a value that the signature's certificate does not verify.
  TElDCAsyncState unanswered;
  Pending c = Initiate(key, xsmRSA_SHA256, "<doc><item>third</item></doc>");
  // The state is copied through its saved form before it is answered, so this copy stays
  // unanswered while the other one gets a value below.
  unanswered.LoadFromBytes(c.state->SaveToBytes());
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.CompleteAsyncSign(c.doc.get(), unanswered); }),
            SXMLBadAsyncStateCode);
  AnswerAsyncRequest(*c.state, [&](const TElDCOperationRequestMessage& q) {
    ByteArray v = TokenSign(key, q);
    // One flipped bit keeps the length right, so the value can be refused only by verifying it.
    v[10] ^= 1;
    return v;
  });
  std::string before = Text(*c.doc);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.CompleteAsyncSign(c.doc.get(), *c.state); }),
            SXMLBadAsyncStateCode);
  EXPECT_EQ(Text(*c.doc), before);
  // Its own document completes.
  s.CompleteAsyncSign(b.doc.get(), *b.state);
  EXPECT_TRUE(Verify(Text(*b.doc)).signature);
  // A keyless pending signature gets the signer's key right after its value.
  TElXMLSigner withKey;
  // The first step left the key out, so this signer supplies it. The value must verify with that
  // key, and the added KeyInfo lets the verifier find it.
  withKey.SetKeyData(&key.data);
  AnswerAsyncRequest(*d.state, sign);
  withKey.CompleteAsyncSign(d.doc.get(), *d.state);
  TElXMLDOMElement* value = FindElementByNameNS(d.doc->GetDocumentElement(), "SignatureValue", SXMLDSigNamespace);
  ASSERT_NE(value, nullptr);
  ASSERT_NE(value->GetNextSibling(), nullptr);
  EXPECT_EQ(value->GetNextSibling()->GetLocalName(), "KeyInfo");
  EXPECT_TRUE(Verify(Text(*d.doc)).signature);
  // A signed signature before the pending one stays as it is.
  std::string signedText = Text(*b.doc);
  // The search starts at index 1, so the text is cut at its second "<" and the markup before it is
  // dropped. The new document already holds one finished signature and now gains a pending one, so
  // completion has to choose between two.
  Pending e = Initiate(key, xsmRSA_SHA256, signedText.substr(signedText.find('<', 1)));
  TElXMLDOMElement* first = FindElementByNameNS(e.doc->GetDocumentElement(), "SignatureValue", SXMLDSigNamespace);
  std::string firstValue = GetElementTextLenient(first);
  AnswerAsyncRequest(*e.state, sign);
  s.CompleteAsyncSign(e.doc.get(), *e.state);
  // The pointer was taken before completion and is read again after it, so this compares the same
  // element. The check on the whole text then shows that the pending signature was the one filled
  // in.
  EXPECT_EQ(GetElementTextLenient(first), firstValue);
  EXPECT_EQ(Text(*e.doc).find("<ds:SignatureValue/>"), std::string::npos);
  // Nothing is pending in this document any more, so the error differs from that for a state that
  // does not match.
  auto signedDoc = test::ParseDsigText(Text(*b.doc));
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.CompleteAsyncSign(signedDoc.get(), *b.state); }),
            SXMLPreSignedNotFoundCode);
}

// A detached signature in a document of the signer's own, completed by
// the same signer.
TEST(XMLSigner, AsyncDetachedInItsOwnDocument) {
  int st = 0;
  test::RunTool("openssl version >/dev/null 2>&1", &st);
  if (st != 0) GTEST_SKIP() << "openssl not installed";
  SigningKey key("rsa");
  TElX509Certificate publicOnly;
  key.cert.Clone(&publicOnly, false);
  TElXMLKeyInfoX509Data data(false);
  data.SetCertificate(&publicOnly);
  TElXMLSigner s;
  s.SetSignatureMethod(xsmRSA_SHA256);
  s.SetKeyData(&data);
  s.SetSignatureType(xstDetached);
  auto r = std::make_unique<TElXMLReference>();
  r->SetURI("data.bin");
  r->SetDigestMethod(xdmSHA256);
  // The bytes are handed over directly, so the reference can be digested although data.bin is
  // never opened.
  r->SetData(ByteArray{'d', 'a', 't', 'a'});
  s.GetReferences()->Add(std::move(r));
  TElXMLDOMNode* node = nullptr;
  std::unique_ptr<TElDCAsyncState> state = s.InitiateAsyncSign(nullptr, node);
  ASSERT_NE(node, nullptr);
  AnswerAsyncRequest(*state, [&](const TElDCOperationRequestMessage& q) { return TokenSign(key, q); });
  TElXMLDOMDocument* doc = node->GetOwnerDocument();
  // The document belongs to the signer, so the signer has to stay alive through both steps and is
  // also the one that completes.
  s.CompleteAsyncSign(doc, *state);
  std::string text = Text(*doc);
  EXPECT_NE(text.find("<ds:SignatureValue>"), std::string::npos);
  auto parsed = test::ParseDsigText(text);
  TElXMLVerifier v;
  v.Load(parsed.get());
  // Just the signature value is checked: the verifier works from the text alone, and the data
  // behind data.bin is not in it.
  EXPECT_TRUE(v.ValidateSignature());
}

// Both refusals come from GenerateSignatureAsync, before any document is involved. In the second
// the key data is still a certificate, which does not suit a MAC, yet the error is about the
// method and not about the key.
TEST(XMLSigner, AsyncRefusesMethodsItCannotRequest) {
  SigningKey key("dsa");
  TElXMLSigner s;
  s.SetSignatureMethod(xsmDSA_SHA256);
  s.SetKeyData(&key.data);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.GenerateSignatureAsync(); }), SXMLAsyncNotSupportedCode);
  s.SetSignatureMethodType(xmtMAC);
  EXPECT_EQ(CodeOfError<EElXMLSecurityError>([&] { s.GenerateSignatureAsync(); }), SXMLAsyncNotSupportedCode);
}

}  // namespace signer_test
}  // namespace ovik
