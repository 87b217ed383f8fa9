/*
 * Keeps prefix-to-URI bindings in two parallel lists and attaches the elements that models build
 * to a DOM tree. Lookups and replacing additions go through Find, which returns the first binding
 * that matches, so the order of entries decides which one counts. The formatter's virtual methods
 * hold the plain DOM behaviour that a subclass can change. Their static Do counterparts accept a
 * null formatter and then do the same DOM work themselves, so a model's save code needs no test of
 * its own.
 */
#include "xml/core/xml_nsmap.h"

#include "rtl/text.h"

namespace ovik {

TElXMLNamespaceMap::TElXMLNamespaceMap() { AddPredefined(); }

TElXMLNamespaceMap::TElXMLNamespaceMap(bool noPredefined, bool allowDefaultOverride)
    : FAllowDefaultOverride(allowDefaultOverride), FNoPredefined(noPredefined) {
  if (!noPredefined) AddPredefined();
}

void TElXMLNamespaceMap::AddPredefined() {
  // The empty prefix goes in at index 0 with an empty URI and xml at index 1, so the first new
  // prefix added to a fresh map lands at index 2.
  FPrefixes.push_back("");
  FURIs.push_back("");
  FPrefixes.push_back("xml");
  FURIs.push_back(XMLNamespaceURI);
}

int32_t TElXMLNamespaceMap::Find(const std::string& prefix) const {
  for (size_t i = 0; i < FPrefixes.size(); i++)
    if (SameText(FPrefixes[i], prefix)) return int32_t(i);
  return -1;
}

void TElXMLNamespaceMap::AddNamespace(const std::string& prefix, const std::string& uri) {
  AddNamespaceEx(prefix, uri, true);
}

void TElXMLNamespaceMap::AddNamespaceEx(const std::string& prefix, const std::string& uri, bool replace) {
  // Binding the empty prefix to an empty URI passes even without the override flag; a non-empty
  // URI for it raises before the map changes.
  if (prefix.empty() && !uri.empty() && !FAllowDefaultOverride)
    throw EElXMLError(SXMLDefaultPrefixCode, "Cannot override default prefix");
  // Without replace no search is made, and a prefix already present gets a second entry. Find
  // still returns the older one, so the new entry can be reached by index but not through
  // GetURIOfPrefix.
  int32_t i = replace ? Find(prefix) : -1;
  if (i >= 0) {
    FURIs[size_t(i)] = uri;
    return;
  }
  FPrefixes.push_back(prefix);
  FURIs.push_back(uri);
}

// Entries with an empty prefix are skipped, so the default namespace of other is not carried over
// and the override check cannot raise here. The xml entry is copied like the rest.
void TElXMLNamespaceMap::AddNamespaces(const TElXMLNamespaceMap& other, bool replace) {
  for (size_t i = 0; i < other.FPrefixes.size(); i++)
    if (!other.FPrefixes[i].empty()) AddNamespaceEx(other.FPrefixes[i], other.FURIs[i], replace);
}

// FAllowDefaultOverride stays as it was; the predefined pair returns unless the map was built
// without it.
void TElXMLNamespaceMap::Clear() {
  FPrefixes.clear();
  FURIs.clear();
  if (!FNoPredefined) AddPredefined();
}

// An unbound prefix and a prefix bound to an empty URI both give an empty string, so the result
// does not tell them apart.
std::string TElXMLNamespaceMap::GetURIOfPrefix(const std::string& prefix) const {
  int32_t i = Find(prefix);
  return i >= 0 ? FURIs[size_t(i)] : std::string();
}

std::string TElXMLNamespaceMap::GetPrefix(int32_t index) const {
  // The range check comes before the cast, which would turn -1 into a huge size_t.
  if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds(index);
  return FPrefixes[size_t(index)];
}

std::string TElXMLNamespaceMap::GetURI(int32_t index) const {
  if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds(index);
  return FURIs[size_t(index)];
}

// Only the pointer is dropped; the DOM element is not deleted here.
TElXMLCustomElement::~TElXMLCustomElement() { FElement = nullptr; }

void AppendEscapedText(TElXMLDOMElement* element, const std::string& text) {
  // A null element is ignored, while empty text still adds a text node. The text goes to
  // CreateTextNode unchanged.
  if (!element) return;
  element->AppendChild(element->GetOwnerDocument()->CreateTextNode(text));
}

TElXMLDOMNode* TElXMLCustomFormatter::AppendChild(TElXMLDOMNode* parent, TElXMLDOMNode* node) {
  return parent->AppendChild(node);
}

TElXMLDOMElement* TElXMLCustomFormatter::AppendElement(TElXMLDOMNode* parent, TElXMLCustomElement* model,
                                                       TElXMLDOMDocument* document) {
  // Passing this on lets models nested in this one use the same formatter. With a null parent the
  // built element is returned unattached.
  TElXMLDOMElement* e = model->SaveToXMLEx(document, this);
  if (parent && e) parent->AppendChild(e);
  return e;
}

void TElXMLCustomFormatter::AppendTextElement(TElXMLDOMNode* parent, TElXMLDOMElement* element,
                                              const std::string& text, TElXMLTextType) {
  AppendEscapedText(element, text);
  parent->AppendChild(element);
}

void TElXMLCustomFormatter::SetText(TElXMLDOMElement* element, const std::string& text, TElXMLTextType) {
  AppendEscapedText(element, text);
}

void TElXMLCustomFormatter::InsertBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode, TElXMLDOMNode* node) {
  // The DOM method takes the new node first and the reference node second, the reverse of this
  // signature.
  parent->InsertBefore(node, refNode);
}

TElXMLDOMElement* TElXMLCustomFormatter::InsertElementBefore(TElXMLDOMNode* parent, TElXMLDOMNode* refNode,
                                                             TElXMLCustomElement* model,
                                                             TElXMLDOMDocument* document) {
  TElXMLDOMElement* e = model->SaveToXMLEx(document, this);
  if (parent && e) parent->InsertBefore(e, refNode);
  return e;
}

void TElXMLCustomFormatter::DoAppendChild(TElXMLCustomFormatter* f, TElXMLDOMNode* parent, TElXMLDOMNode* node) {
  if (f) f->AppendChild(parent, node);
  else parent->AppendChild(node);
}

TElXMLDOMElement* TElXMLCustomFormatter::DoAppendElement(TElXMLCustomFormatter* f, TElXMLDOMNode* parent,
                                                         TElXMLCustomElement* model, TElXMLDOMDocument* document) {
  if (f) return f->AppendElement(parent, model, document);
  TElXMLDOMElement* e = model->SaveToXMLEx(document, nullptr);
  if (parent && e) parent->AppendChild(e);
  return e;
}

void TElXMLCustomFormatter::DoAppendTextElement(TElXMLCustomFormatter* f, TElXMLDOMNode* parent,
                                                TElXMLDOMElement* element, const std::string& text,
                                                TElXMLTextType textType) {
  if (f) {
    f->AppendTextElement(parent, element, text, textType);
    return;
  }
  AppendEscapedText(element, text);
  parent->AppendChild(element);
}

void TElXMLCustomFormatter::DoSetText(TElXMLCustomFormatter* f, TElXMLDOMElement* element, const std::string& text,
                                      TElXMLTextType textType) {
  if (f) f->SetText(element, text, textType);
  else AppendEscapedText(element, text);
}

void TElXMLCustomFormatter::DoInsertBefore(TElXMLCustomFormatter* f, TElXMLDOMNode* parent, TElXMLDOMNode* refNode,
                                           TElXMLDOMNode* node) {
  if (f) f->InsertBefore(parent, refNode, node);
  else parent->InsertBefore(node, refNode);
}

TElXMLDOMElement* TElXMLCustomFormatter::DoInsertElementBefore(TElXMLCustomFormatter* f, TElXMLDOMNode* parent,
                                                               TElXMLDOMNode* refNode, TElXMLCustomElement* model,
                                                               TElXMLDOMDocument* document) {
  if (f) return f->InsertElementBefore(parent, refNode, model, document);
  TElXMLDOMElement* e = model->SaveToXMLEx(document, nullptr);
  if (parent && e) parent->InsertBefore(e, refNode);
  return e;
}

void TElXMLCustomFormatter::DoReset(TElXMLCustomFormatter* f) {
  if (f) f->Reset();
}
void TElXMLCustomFormatter::DoEnterElement(TElXMLCustomFormatter* f, TElXMLDOMNode* node) {
  if (f) f->EnterElement(node);
}
void TElXMLCustomFormatter::DoLeaveElement(TElXMLCustomFormatter* f) {
  if (f) f->LeaveElement();
}

}  // namespace ovik
