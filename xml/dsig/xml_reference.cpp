#include "xml/dsig/xml_reference.h"

#include "crypto/front/hash_function.h"
#include "rtl/text.h"
#include "rtl/trace.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_transform_kinds.h"

namespace ovik {

namespace {

// "" and "#id" name their node without its comments; the XPointer forms
// keep them.
bool URIKeepsComments(const std::string& uri, bool present) {
  if (!present) return true;
  if (uri.empty()) return false;
  return uri[0] != '#' || uri.starts_with("#xpointer(");
}

}  // namespace

TElXMLReference::TElXMLReference() : FTransformChain(std::make_unique<TElXMLTransformChain>("")) {}
TElXMLReference::~TElXMLReference() = default;

std::unique_ptr<TElXMLReference> TElXMLReference::Clone() const {
  auto c = std::make_unique<TElXMLReference>();
  c->FId = FId;
  c->FType = FType;
  c->FURI = FURI;
  c->FURIPresent = FURIPresent;
  c->FEmptyData = FEmptyData;
  c->FDigestMethod = FDigestMethod;
  c->FDigestValue = FDigestValue;
  if (FDigestMethodParameters) c->FDigestMethodParameters = FDigestMethodParameters->Clone();
  c->FData = FData;
  c->FDataNode = FDataNode;
  c->FDataNodeSet = FDataNodeSet;
  c->FDataStream = FDataStream;
  c->FDataStreamOffset = FDataStreamOffset;
  c->FDataStreamCount = FDataStreamCount;
  c->OnContentNeeded = OnContentNeeded;
  c->FTransformChain = FTransformChain->Clone("");
  return c;
}

void TElXMLReference::Clear() {
  TElXMLCustomElement::Clear();
  FTransformChain->Clear();
  FDigestMethod = xdmSHA1;
  FDigestValue.clear();
  FDigestMethodParameters.reset();
  FId.clear();
  FType.clear();
  FURI.clear();
  FData.clear();
  FDataNode = nullptr;
  FDataNodeSet = nullptr;
  FDataStream = nullptr;
  FDataStreamOffset = 0;
  FDataStreamCount = 0;
  FURIPresent = true;
  FEmptyData = false;
}

void TElXMLReference::SetDigestMethod(TElXMLDigestMethod method) {
  if (method == FDigestMethod) return;
  FDigestMethod = method;
  FDigestMethodParameters.reset();
  if (method == xdmGOST) FDigestMethodParameters = std::make_unique<TElXMLGOSTR3411Parameters>();
}

bool TElXMLReference::HasContent() const noexcept {
  return FDataNode || !FData.empty() || FEmptyData || FDataNodeSet || FDataStream;
}

void TElXMLReference::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != "Reference")
    throw EElXMLError(SXMLInvalidElementCode, "Invalid XML element: expected ds:Reference element");
  FElement = element;
  FId = element->GetAttribute("Id");
  FType = element->GetAttribute("Type");
  FURI = element->GetAttribute("URI");
  if (FURI.empty()) FURIPresent = element->GetAttributeNode("URI") != nullptr;
  if (TElXMLDOMElement* t = FindDSigChildElement(element, "Transforms")) FTransformChain->LoadFromXML(t);
  TElXMLDOMElement* dm = FindDSigChildElement(element, "DigestMethod");
  if (!dm) throw EElXMLError(SXMLElementNotFoundCode, "XML element 'Reference\\DigestMethod' not found.");
  FDigestMethod = URIToDigestMethod(dm->GetAttribute("Algorithm"));
  if (FDigestMethod == xdmGOST) FDigestMethodParameters = std::make_unique<TElXMLGOSTR3411Parameters>();
  if (TElXMLDOMElement* p = FindChildElementEx(dm, "ParametersR3411", SXMLCPXMLSecNamespace, "cpxmlsec")) {
    if (!dynamic_cast<TElXMLGOSTR3411Parameters*>(FDigestMethodParameters.get()))
      throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
    FDigestMethodParameters->LoadFromXML(p);
  }
  TElXMLDOMElement* dv = FindDSigChildElement(element, "DigestValue");
  if (!dv) throw EElXMLError(SXMLElementNotFoundCode, "XML element 'Reference\\DigestValue' not found.");
  FDigestValue = Base64TextToBytes(GetElementTextLenient(dv));
}

TElXMLDOMElement* TElXMLReference::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* r = document->CreateElementNS(SXMLDSigNamespace, "Reference");
  FElement = r;
  if (!FId.empty()) r->SetAttribute("Id", FId);
  if (!FType.empty()) r->SetAttribute("Type", FType);
  if (FURIPresent) r->SetAttribute("URI", FURI);
  if (FTransformChain->GetCount() > 0) TElXMLCustomFormatter::DoAppendElement(f, r, FTransformChain.get(), document);
  TElXMLDOMElement* dm = document->CreateElementNS(SXMLDSigNamespace, "DigestMethod");
  dm->SetAttribute("Algorithm", DigestMethodToURI(FDigestMethod));
  TElXMLCustomFormatter::DoAppendChild(f, r, dm);
  if (FDigestMethodParameters) TElXMLCustomFormatter::DoAppendElement(f, dm, FDigestMethodParameters.get(), document);
  TElXMLCustomFormatter::DoAppendTextElement(f, r, document->CreateElementNS(SXMLDSigNamespace, "DigestValue"),
                                             BytesToBase64Text(FDigestValue), ttBase64);
  return r;
}

bool TElXMLReference::Produce(TElHashFunction* hash, TElXMLCanonicalizationMethod method,
                              const std::function<void(ByteSpan)>& sink) {
  if (OnContentNeeded && hash && !HasContent()) {
    bool handled = false;
    OnContentNeeded(*this, *hash, method, handled);
    if (handled) return false;
  }
  ByteArray r;
  if (!FData.empty()) {
    r = FTransformChain->TransformData(FData, method);
  } else if (FDataNode) {
    if (!TraceEnabled()) {
      // Piece by piece: a large document is digested without a copy of its
      // canonical form.
      FTransformChain->TransformElementTo(FDataNode, method, sink, URIKeepsComments(FURI, FURIPresent));
      return true;
    }
    r = FTransformChain->TransformElement(FDataNode, method, URIKeepsComments(FURI, FURIPresent));
  } else if (FDataNodeSet) {
    for (int32_t i = 0; i < FDataNodeSet->GetCount(); i++)
      sink(FTransformChain->TransformElement(FDataNodeSet->GetNode(i), method));
    return true;
  } else if (FDataStream) {
    FDataStream->SetPosition(FDataStreamOffset);
    int64_t n = FDataStream->GetSize() - FDataStream->GetPosition();
    if (n < 0) n = 0;
    if (FDataStreamCount > 0 && FDataStreamCount < n) n = FDataStreamCount;
    if (FTransformChain->GetCount() == 0) {
      // The count limits an untransformed stream as it limits a transformed one.
      if (hash) {
        if (n > 0) hash->UpdateStream(*FDataStream, n);
      } else {
        sink(FDataStream->ReadBytes(n));
      }
      return true;
    }
    r = FTransformChain->TransformData(FDataStream->ReadBytes(n), method);
  } else if (FEmptyData) {
    r = FTransformChain->TransformData(ByteArray(), method);
  } else {
    throw EElXMLSecurityError(SXMLReferenceNoContextCode, "Reference requires a context");
  }
  if (r.empty() && !FEmptyData && !FDataNode && !FDataStream)
    throw EElXMLSecurityError(SXMLTransformNoDataCode, "Transform chain returned no data");
  if (TraceEnabled()) {
    GlobalTrace().Write(llTrace, "XML", "SBXMLSec", "TElXMLReference", "ProcessData",
                        "Transformed Reference's Data (" + IntToStr(int64_t(r.size())) + " bytes, URI=\"" + FURI +
                            "\")");
#ifndef NDEBUG
    // Document bytes go to the trace in debug builds only.
    GlobalTrace().WriteDump("XML", "SBXMLSec", "TElXMLReference", "ProcessData", r);
#endif
  }
  sink(r);
  return true;
}

void TElXMLReference::ProcessData(TElHashFunction& hash, TElXMLCanonicalizationMethod method) {
  Produce(&hash, method, [&](ByteSpan b) { hash.UpdateBytes(b); });
}

ByteArray TElXMLReference::GetTransformedData(TElXMLCanonicalizationMethod method) {
  ByteArray out;
  Produce(nullptr, method, [&](ByteSpan b) { out.insert(out.end(), b.begin(), b.end()); });
  return out;
}

void TElXMLReference::CalculateDigestValue(TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider) {
  std::unique_ptr<TElRelativeDistinguishedName> params =
      FDigestMethodParameters ? FDigestMethodParameters->GetHashParameters() : nullptr;
  std::unique_ptr<TElHashFunction> h =
      TElHashFunction::CreateInManager(DigestMethodToHashAlgorithm(FDigestMethod), params.get(), manager, provider);
  ProcessData(*h, xcmCanon);
  FDigestValue = h->Finish();
}

void TElXMLReference::RecalculateDigestValue(int32_t mode, TElCustomCryptoProviderManager* manager,
                                             TElCustomCryptoProvider* provider) {
  if (mode == 1) {
    if (!FData.empty() || !FDataNode || FDataNode->GetNodeType() != ELEMENT_NODE) return;
    auto* e = static_cast<TElXMLDOMElement*>(FDataNode);
    if (e->GetPrefix().empty()) return;
    std::string defaultNS = e->LookupNamespaceURI("");
    if (defaultNS.empty()) return;
    if (FURI.empty() && e->GetParentNode() && e->GetParentNode()->GetNodeType() == DOCUMENT_NODE) return;
    TElXMLDOMDocument* doc = e->GetOwnerDocument();
    std::unique_ptr<TElXMLDOMElement> copy(doc->CreateElementNS(defaultNS, e->GetLocalName()));
    if (e->HasAttributes()) {
      TElXMLDOMNamedNodeMap* m = e->GetAttributes();
      for (int32_t i = 0; i < m->GetLength(); i++) copy->GetAttributes()->SetNamedItemNS(m->GetItem(i)->CloneNode(true));
    }
    for (TElXMLDOMNode* c = e->GetFirstChild(); c; c = c->GetNextSibling()) copy->AppendChildEx(c->CloneNode(true), true);
    ByteArray r = FTransformChain->TransformElementEx(copy.get(), e->GetParentNode(), xcmCanon,
                                                      URIKeepsComments(FURI, FURIPresent));
    if (r.empty()) throw EElXMLSecurityError(SXMLTransformNoDataCode, "Transform chain returned no data");
    FDigestValue = CalculateDigestEx(r.data(), int64_t(r.size()), FDigestMethod, manager, provider);
    return;
  }
  if (mode == 2) {
    std::vector<TElXMLBase64Transform*> b64;
    for (int32_t i = 0; i < FTransformChain->GetCount(); i++)
      if (auto* t = dynamic_cast<TElXMLBase64Transform*>(FTransformChain->GetTransform(i))) b64.push_back(t);
    if (b64.empty()) return;
    for (auto* t : b64) t->SetEncode(true);
    try {
      CalculateDigestValue(manager, provider);
    } catch (...) {
      for (auto* t : b64) t->SetEncode(false);
      throw;
    }
    for (auto* t : b64) t->SetEncode(false);
  }
}

TElXMLReferenceList::~TElXMLReferenceList() = default;

void TElXMLReferenceList::Clear() { FList.clear(); }

int32_t TElXMLReferenceList::Add(std::unique_ptr<TElXMLReference> reference) {
  if (!reference) return -1;
  FList.push_back(std::move(reference));
  return int32_t(FList.size()) - 1;
}

void TElXMLReferenceList::Insert(int32_t index, std::unique_ptr<TElXMLReference> reference) {
  if (!reference) return;
  if (index < 0 || index > GetCount()) RaiseIndexOutOfBounds(index);
  FList.insert(FList.begin() + index, std::move(reference));
}

void TElXMLReferenceList::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds(index);
  FList.erase(FList.begin() + index);
}

TElXMLReference* TElXMLReferenceList::GetReference(int32_t index) const {
  if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds(index);
  return FList[size_t(index)].get();
}

}  // namespace ovik
