#include "xml/dsig/xml_properties.h"

#include "xml/core/xml_errors.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

TElXMLProperty::~TElXMLProperty() {
  if (FOwnsElement) delete FElement;
}

void TElXMLProperties::Clear() {
  FItems.clear();
  FId.clear();
}

int32_t TElXMLProperties::Add(std::unique_ptr<TElXMLProperty> property) {
  if (!property) return -1;
  FItems.push_back(std::move(property));
  return int32_t(FItems.size()) - 1;
}

TElXMLProperty* TElXMLProperties::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EElXMLError(SXMLIndexOutOfBoundsCode, "Index out of bounds (" + std::to_string(index) + ").");
  return FItems[size_t(index)].get();
}

void TElXMLProperties::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  const std::string container = FBaseName + "Properties", item = FBaseName + "Property";
  auto ours = [&](TElXMLDOMNode* n) { return n->GetNamespaceURI() == FNamespaceURI || n->GetPrefix() == FPrefix; };
  if (element->GetLocalName() != container || !ours(element))
    throw EElXMLError(SXMLInvalidElementCode, "Invalid XML element: expected " + FPrefix + ":" + container + " element");
  FElement = element;
  FId = element->GetAttribute("Id");
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    int32_t type = c->GetNodeType();
    if (type == ELEMENT_NODE && ours(c)) {
      if (c->GetLocalName() != item) throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
      auto* e = static_cast<TElXMLDOMElement*>(c);
      auto p = std::make_unique<TElXMLProperty>();
      p->SetId(e->GetAttribute("Id"));
      p->SetTarget(e->GetAttribute("Target"));
      p->SetElement(e);
      Add(std::move(p));
    } else if (type != TEXT_NODE && type != COMMENT_NODE) {
      throw EElXMLError(SXMLInvalidNodeCode, SXMLInvalidNode);
    }
  }
}

TElXMLDOMElement* TElXMLProperties::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* root = document->CreateElementNS(FNamespaceURI, FBaseName + "Properties");
  FElement = root;
  if (!FId.empty()) root->SetAttribute("Id", FId);
  for (const auto& p : FItems) {
    TElXMLDOMElement* e = document->CreateElementNS(FNamespaceURI, FBaseName + "Property");
    if (!p->GetId().empty()) e->SetAttribute("Id", p->GetId());
    e->SetAttribute("Target", p->GetTarget());
    if (TElXMLDOMElement* src = p->GetElement())
      for (TElXMLDOMNode* c = src->GetFirstChild(); c; c = c->GetNextSibling())
        e->AppendChild(c->CloneNodeTo(true, document));
    TElXMLCustomFormatter::DoAppendChild(formatter, root, e);
  }
  return root;
}

TElXMLSignatureProperties::TElXMLSignatureProperties() {
  FBaseName = "Signature";
  FNamespaceURI = SXMLDSigNamespace;
  FPrefix = "ds";
}

}  // namespace ovik
