#pragma once
// A thin concrete XAdES processor for the tests and the probe: signs an XML
// document (enveloped, or detached over a file) through the component
// base, and loads one signature back into a record.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/ades/xades_component_base.h"
#include "components/pki/records/pki_utils.h"
#include "pki/tsp/tsp_info.h"
#include "rtl/bytes.h"
#include "xml/core/xml_dom.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"

namespace ovik::test {

class CXAdESTestSignatureCollection : public CXAdESSignatureCollectionBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override {
    return std::make_unique<CXAdESTestSignatureCollection>();
  }
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override {
    return std::make_unique<CXAdESSignatureBase>();
  }
};

inline TElXMLDOMElement* FindFirstSignature(TElXMLDOMNode* Node) {
  for (TElXMLDOMNode* c = Node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    if (e->GetLocalName() == "Signature" && e->GetNamespaceURI() == "http://www.w3.org/2000/09/xmldsig#") return e;
    if (TElXMLDOMElement* f = FindFirstSignature(e)) return f;
  }
  return nullptr;
}

class CXAdESTestProcessor : public CXAdESComponentBase {
public:
  CXAdESTestProcessor() : CXAdESComponentBase(nullptr, nullptr) { XAdESStartup(); }
  ~CXAdESTestProcessor() override {
    FVerifier.reset();
    FXMLVerifier.reset();
    XAdESShutdown();
  }

  std::unique_ptr<CAdESSignatureCollectionBase> CreateSignatureCollection() override {
    return std::make_unique<CXAdESTestSignatureCollection>();
  }
  void DoTimestampRequest(const std::string& TSA, const std::string& Request, std::string& Response,
                          bool& SuppressDefault) override {
    if (OnTimestampRequest) Response = OnTimestampRequest(Request);
  }
  void DoExternalSign(const std::string& OperationId, const std::string& HashAlgorithm, const std::string& Pars,
                      const std::string& Data, std::string& SignedData) override {
    if (OnExternalSign) SignedData = OnExternalSign(HashAlgorithm, Pars, Data);
  }

  // Signs Doc enveloped; with DetachedName and DetachedData given, a new
  // document holds a signature over that data instead.
  ByteArray Sign(const ByteArray& Doc, const std::string& DetachedName = "", const ByteArray& DetachedData = {}) {
    UpdateNativeStorages();
    UpdateSigningCertificates();
    CXAdESSignatureBase* rec = GetNewXAdESSignature();
    SetCurrentSignature(rec);
    TElCertificateRef cert = GetNativeSigningCertificates().GetCertificate(0);
    TElXMLDOMDocument doc;
    const bool detached = !DetachedName.empty();
    if (!detached) doc.LoadFromBytes(Doc);
    TElXMLSigner signer;
    signer.SetSignatureMethodType(xmtSig);
    signer.SetSignatureMethod(CXMLUtils::GetSignatureMethodBasedOnCertificate(
        cert.get(), CPKIUtils::GetHashAlgorithm(rec->GetHashAlgorithm()), rec->GetPSS()));
    signer.SetCanonicalizationMethod(rec->GetCanonicalizationMethodNative() == xcmNone
                                         ? xcmCanon
                                         : rec->GetCanonicalizationMethodNative());
    if (!rec->GetInclusiveNamespacesPrefixList().empty())
      signer.SetInclusiveNamespacesPrefixList(rec->GetInclusiveNamespacesPrefixList());
    TElXMLKeyInfoX509Data keyData(false);
    keyData.SetCertificate(cert.get());
    keyData.SetIncludeKeyValue(false);
    signer.SetKeyData(&keyData);
    const TElXMLDigestMethod digest =
        HashAlgorithmToDigestMethod(CPKIUtils::GetHashAlgorithm(rec->GetHashAlgorithm()));
    auto ref = std::make_unique<TElXMLReference>();
    ref->SetDigestMethod(digest);
    if (detached) {
      ref->SetURI(DetachedName);
      signer.SetSignatureType(xstDetached);
      signer.OnResolveReference = [&DetachedData](TElXMLSigProcessor&, const std::string&, TElXMLReference& r) {
        r.SetData(DetachedData);
      };
    } else {
      ref->SetURI("");
      ref->GetTransformChain()->AddEnvelopedSignatureTransform();
      ref->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(xcmCanon));
    }
    signer.GetReferences()->Add(std::move(ref));
    xades::TElXAdESSigner xs;
    if (rec->GetXAdES()) {
      SetupXAdESSigner(&xs, rec->GetHashAlgorithm());
      signer.SetXAdESProcessor(&xs);
    }
    signer.GenerateSignature();
    // What the signer's before-signing hook does in the real components.
    SetupXMLSignatureIds(&signer);
    if (rec->GetXAdES()) SetupSignedPropertiesReference(&signer);
    TElXMLDOMNode* node = detached ? nullptr : doc.GetDocumentElement();
    signer.Save(node);
    if (detached) return node->GetOwnerDocument()->SaveToBytes();
    return doc.SaveToBytes();
  }

  // Loads the first signature of Doc into a new record and returns it;
  // the document and verifier stay for the operations that follow.
  CXAdESSignatureBase* Load(const ByteArray& Doc, const ByteArray& DetachedData = {}) {
    FDoc = std::make_unique<TElXMLDOMDocument>();
    FDoc->LoadFromBytes(Doc);
    FDetached = DetachedData;
    TElXMLDOMElement* sig = FindFirstSignature(FDoc.get());
    if (!sig) throw Exception("no signature");
    FVerifier = std::make_unique<xades::TElXAdESVerifier>();
    FXMLVerifier = std::make_unique<TElXMLVerifier>();
    FXMLVerifier->SetXAdESProcessor(FVerifier.get());
    FXMLVerifier->OnResolveReference = [this](TElXMLSigProcessor&, const std::string& uri, TElXMLReference& r) {
      if (!uri.empty() && uri[0] != '#') r.SetData(FDetached);
    };
    GetSignatures()->Clear();
    auto* rec = static_cast<CXAdESSignatureBase*>(
        GetSignatures()->GetItem(GetSignatures()->AddOwnedElement(std::make_unique<CXAdESSignatureBase>())));
    SetupXAdESVerifierEvents(FVerifier.get());
    FXMLVerifier->Load(sig);
    SignatureValueValid = FXMLVerifier->ValidateSignature() && FXMLVerifier->ValidateReference(nullptr);
    ReadXMLSignatureProperties(FXMLVerifier.get(), rec);
    ReadXAdESProperties(FVerifier.get(), rec);
    CollectXAdESTimestamps(0, FVerifier.get());
    return rec;
  }

  bool Validate(CXAdESSignatureBase* Record, bool ValidateSignature = true, bool ValidateChain = true) {
    SetCurrentSignature(Record);
    Record->ClearValidationResult();
    ApplyXAdESProcessorSettings(FVerifier.get());
    UpdateNativeStorages();
    NameLeftOutParts(FVerifier.get(), Record);
    return ValidateXAdESSignature(FVerifier.get(), 0, Record, ValidateSignature, ValidateChain);
  }

  xades::TElXAdESVerifier* Verifier() const { return FVerifier.get(); }
  TElXMLVerifier* XMLVerifier() const { return FXMLVerifier.get(); }
  ByteArray Saved() const { return FDoc->SaveToBytes(); }

  std::function<std::string(const std::string&)> OnTimestampRequest;
  std::function<std::string(const std::string&, const std::string&, const std::string&)> OnExternalSign;
  bool SignatureValueValid = false;

private:
  std::unique_ptr<TElXMLDOMDocument> FDoc;
  ByteArray FDetached;
  std::unique_ptr<TElXMLVerifier> FXMLVerifier;
  std::unique_ptr<xades::TElXAdESVerifier> FVerifier;
};

}  // namespace ovik::test
