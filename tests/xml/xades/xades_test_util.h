#pragma once
// Shared by the XAdES tests: fixtures, documents and error codes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "crypto/keyfile/pem.h"
#include "pki/x509/certificate.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/xades/xades_processor.h"

namespace ovik::test {

namespace xades_ns {
inline const std::string kNS111 = "http://uri.etsi.org/01903/v1.1.1#";
inline const std::string kNS122 = "http://uri.etsi.org/01903/v1.2.2#";
inline const std::string kNS132 = "http://uri.etsi.org/01903/v1.3.2#";
inline const std::string kNS141 = "http://uri.etsi.org/01903/v1.4.1#";
}  // namespace xades_ns

inline std::string XAdESDataPath(const std::string& name) {
  return std::string(OVIK_TEST_DATA_DIR) + "/xml/xades/" + name;
}

inline ByteArray ReadXAdESFile(const std::string& name) {
  std::ifstream f(XAdESDataPath(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return ByteArray(s.begin(), s.end());
}

inline std::unique_ptr<TElXMLDOMDocument> ParseXAdESText(const std::string& text) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(ByteArray(text.begin(), text.end()));
  return doc;
}

// A certificate of the fixtures, from its PEM file.
inline std::unique_ptr<TElX509Certificate> LoadPem(const std::string& name) {
  ByteArray pem = ReadXAdESFile(name);
  SecureBytes der;
  std::string header;
  EXPECT_EQ(PEMDecodeBytes(pem, "", der, header), 0) << name;
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromBuffer(ByteArray(der.begin(), der.end()));
  return cert;
}

// A fixture's first signature with its parts set on a processor:
// SignedInfo, SignatureValue, KeyInfo when there is one, and the loaded
// QualifyingProperties; form and version read from them.
struct SignatureFixture {
  void Open(const std::string& fixture, TSBXAdESVersion version, TElXAdESProcessor& processor) {
    OpenBytes(ReadXAdESFile(fixture), version, processor);
  }
  void OpenBytes(const ByteArray& bytes, TSBXAdESVersion version, TElXAdESProcessor& processor) {
    doc = std::make_unique<TElXMLDOMDocument>();
    doc->LoadFromBytes(bytes);
    TElXMLDOMElement* sig = FindChildElementByName(doc->GetDocumentElement(), "Signature");
    TElXMLDOMElement* qpElement =
        FindChildElementByName(FindChildElementByName(sig, "Object"), "QualifyingProperties");
    qp = std::make_unique<xades::TElXMLQualifyingProperties>(version);
    qp->LoadFromXML(qpElement);
    processor.SetQualifyingProperties(qp.get(), false);
    processor.SetSignedInfoElement(FindChildElementByName(sig, "SignedInfo"));
    processor.SetSignatureValueElement(FindChildElementByName(sig, "SignatureValue"));
    keyInfo = std::make_unique<TElXMLKeyInfo>();
    if (TElXMLDOMElement* k = FindChildElementByName(sig, "KeyInfo")) {
      keyInfo->LoadFromXML(k);
      processor.SetKeyInfo(keyInfo.get());
    }
    processor.UpdateFormAndVersion();
    processor.ClearKnownValidationData();
  }
  TElXMLUnsignedSignatureProperties* Usp() { return qp->GetUnsignedProperties()->GetUnsignedSignatureProperties(); }
  // Local names of the UnsignedSignatureProperties children.
  std::vector<std::string> UspChildren() {
    std::vector<std::string> names;
    if (TElXMLDOMElement* usp = Usp()->GetElement())
      for (TElXMLDOMElement* e : ChildElements(usp)) names.push_back(e->GetLocalName());
    return names;
  }

  std::unique_ptr<TElXMLDOMDocument> doc;
  std::unique_ptr<xades::TElXMLQualifyingProperties> qp;
  std::unique_ptr<TElXMLKeyInfo> keyInfo;
};

// A document whose root declares the usual prefixes and holds body.
inline std::unique_ptr<TElXMLDOMDocument> XAdESDoc(const std::string& ns, const std::string& body) {
  return ParseXAdESText("<R xmlns:x=\"" + ns + "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" + body + "</R>");
}

inline TElXMLDOMElement* FirstChildElement(TElXMLDOMNode* n) {
  for (TElXMLDOMNode* c = n->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE) return static_cast<TElXMLDOMElement*>(c);
  return nullptr;
}

// The first element of the document's root.
inline TElXMLDOMElement* Body(TElXMLDOMDocument& doc) { return FirstChildElement(doc.GetDocumentElement()); }

// An output document with a root declaring x and ds; Saved appends what a
// save returned there and gives its exclusive canonical form.
class XAdESOut {
public:
  explicit XAdESOut(const std::string& ns) {
    FRoot = FDoc.CreateElement("R");
    FDoc.AppendChild(FRoot);
    FRoot->SetAttribute("xmlns:x", ns);
    FRoot->SetAttribute("xmlns:ds", "http://www.w3.org/2000/09/xmldsig#");
  }
  TElXMLDOMDocument* Doc() { return &FDoc; }
  TElXMLDOMElement* Keep(TElXMLDOMElement* e) {
    FRoot->AppendChild(e);
    return e;
  }
  std::string Saved(TElXMLDOMElement* e) { return GetExclusiveCanonicalXML(Keep(e), xcmExclCanon, ""); }

private:
  TElXMLDOMDocument FDoc;
  TElXMLDOMElement* FRoot;
};

// Code and message of the E that f raises; code -1 when it raises nothing.
template <class E>
std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return {e.GetCode(), e.what()};
  }
  return {-1, ""};
}

}  // namespace ovik::test
