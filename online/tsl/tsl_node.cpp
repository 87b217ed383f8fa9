#include "online/tsl/tsl_node.h"

#include "xml/core/xml_helpers.h"

namespace ovik {

const char* const STSLNamespaceV1 = "http://uri.etsi.org/02231/v1.1.1#";
const char* const STSLNamespaceV2 = "http://uri.etsi.org/02231/v2#";
const char* const STSLAdditionalTypesNamespace = "http://uri.etsi.org/02231/v2/additionaltypes#";
const char* const STSLTagTS102231 = "http://uri.etsi.org/02231/TSLTag";
const char* const STSLTagTS119612 = "http://uri.etsi.org/19612/TSLTag";
const char* const SXMLLangNamespace = "http://www.w3.org/XML/1998/namespace";

std::string TSLNamespaceURI(TSBTSLFormatVersion version) {
  return version == tfvVersion1 ? STSLNamespaceV1 : STSLNamespaceV2;
}

std::string TSLVersionName(TSBTSLFormatVersion version) { return version == tfvVersion1 ? "tsl_v111" : "tsl_v2"; }

void RaiseTSLError(int32_t code, const std::string& message) { throw EElTSLError(code, message); }
void RaiseTSLXMLError(int32_t code, const std::string& message) { throw EElTSLXMLError(code, message); }

void TElTSLNode::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  Clear();
  if (!element) RaiseTSLXMLError(STSLNoXMLElementCode, "No XML element available.");
  if (element->GetLocalName() != FElementName || element->GetNamespaceURI() != TSLNamespaceURI(version))
    RaiseTSLXMLError(STSLInvalidXMLElementCode,
                     "Invalid XML element: expected " + TSLVersionName(version) + ":" + FElementName + " element");
  FElement = element;
  FVersion = version;
}

TElXMLDOMElement* TElTSLNode::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter*) {
  if (!document) RaiseTSLXMLError(STSLNoXMLDocumentCode, "No XML document available.");
  FElement = document->CreateElementNS(NS(), FElementName);
  return FElement;
}

TElXMLDOMElement* TElTSLNode::SaveToXMLWithVersion(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter,
                                                   TSBTSLFormatVersion version) {
  FVersion = version;
  return SaveToXMLEx(document, formatter);
}

void TElTSLNode::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLNode>(source);
  FElementName = s.FElementName;
  FVersion = s.FVersion;
}

TElXMLDOMElement* TElTSLNode::FindChild(const char* name) const { return FindChildElement(FElement, name, NS()); }

bool TElTSLNode::ReadChildText(const char* name, std::string& text) const {
  TElXMLDOMElement* c = FindChild(name);
  if (!c) return false;
  text = GetElementText(c);
  return true;
}

void TElTSLNode::LoadChild(const char* name, TElTSLNode& child) const {
  if (TElXMLDOMElement* c = FindChild(name)) child.LoadFromXMLEx(c, FVersion);
}

void TElTSLNode::AppendChild(TElTSLNode& child, TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  child.SetVersion(FVersion);
  TElXMLCustomFormatter::DoAppendElement(formatter, FElement, &child, document);
}

void TElTSLNode::AppendText(const char* name, const std::string& text, TElXMLDOMDocument* document,
                            TElXMLCustomFormatter* formatter, TElXMLTextType type) {
  TElXMLDOMElement* e = document->CreateElementNS(NS(), name);
  TElXMLCustomFormatter::DoAppendTextElement(formatter, FElement, e, text, type);
}

// ---------------------------------------------------------------------------

void TElTSLMultiLangString::Clear() {
  TElTSLNode::Clear();
  FValue.clear();
  FLanguage.clear();
}

void TElTSLMultiLangString::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  FValue = GetElementText(element);
  if (FNormalizeWhitespace)
    for (char& c : FValue)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  FLanguage = element->GetAttributeNS(SXMLLangNamespace, "lang");
}

TElXMLDOMElement* TElTSLMultiLangString::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  TElXMLCustomFormatter::DoSetText(formatter, FElement, FValue, ttNormal);
  FElement->SetAttributeNS(SXMLLangNamespace, "xml:lang", FLanguage);
  return FElement;
}

void TElTSLMultiLangString::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLMultiLangString>(source);
  TElTSLNode::Assign(source);
  FValue = s.FValue;
  FLanguage = s.FLanguage;
  FNormalizeWhitespace = s.FNormalizeWhitespace;
}

void TElTSLMultiLangURI::Clear() {
  TElTSLNode::Clear();
  FURI.clear();
  FLanguage.clear();
}

void TElTSLMultiLangURI::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  FLanguage = element->GetAttributeNS(SXMLLangNamespace, "lang");
  FURI = GetElementText(element);
}

TElXMLDOMElement* TElTSLMultiLangURI::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  FElement->SetAttributeNS(SXMLLangNamespace, "xml:lang", FLanguage);
  TElXMLCustomFormatter::DoSetText(formatter, FElement, FURI, ttNormal);
  return FElement;
}

void TElTSLMultiLangURI::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLMultiLangURI>(source);
  TElTSLNode::Assign(source);
  FURI = s.FURI;
  FLanguage = s.FLanguage;
}

void TElTSLAttributedURI::Clear() {
  TElTSLNode::Clear();
  FURI.clear();
  FURIType.clear();
}

void TElTSLAttributedURI::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  FURI = GetElementText(element);
  FURIType = element->GetAttribute("type");
}

TElXMLDOMElement* TElTSLAttributedURI::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  if (!FURIType.empty()) FElement->SetAttribute("type", FURIType);
  TElXMLCustomFormatter::DoSetText(formatter, FElement, FURI, ttNormal);
  return FElement;
}

void TElTSLAttributedURI::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLAttributedURI>(source);
  TElTSLNode::Assign(source);
  FURI = s.FURI;
  FURIType = s.FURIType;
}

void TElTSLMultiLangStringList::LoadFromXMLEx(TElXMLDOMElement*, TSBTSLFormatVersion) {
  RaiseTSLError(STSLNotImplementedCode, "Not implemented");
}

TElXMLDOMElement* TElTSLMultiLangStringList::SaveToXMLEx(TElXMLDOMDocument*, TElXMLCustomFormatter*) {
  RaiseTSLError(STSLNotImplementedCode, "Not implemented");
}

int32_t TElTSLMultiLangStringList::Add(std::unique_ptr<TElTSLMultiLangString> item) {
  if (!item) return -1;
  item->SetElementName("String");
  return Append(std::move(item));
}

int32_t TElTSLMultiLangURIList::Add(std::unique_ptr<TElTSLMultiLangURI> item) {
  if (!item) return -1;
  item->SetElementName("URI");
  return Append(std::move(item));
}

TElXMLDOMElement* TElTSLMultiLangURIList::SaveAsPlainURIs(TElXMLDOMDocument* document,
                                                          TElXMLCustomFormatter* formatter) {
  TElTSLURIList plain(FElementName);
  plain.SetVersion(FVersion);
  for (auto& item : FItems) plain.Add(item->GetURI());
  FElement = plain.SaveToXMLEx(document, formatter);
  return FElement;
}

void TElTSLURIList::Clear() {
  TElTSLNode::Clear();
  FURIs.clear();
}

void TElTSLURIList::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE && c->GetLocalName() == "URI") FURIs.push_back(GetElementText(c));
}

TElXMLDOMElement* TElTSLURIList::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  for (const auto& uri : FURIs) AppendText("URI", uri, document, formatter);
  return FElement;
}

void TElTSLURIList::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLURIList>(source);
  TElTSLNode::Assign(source);
  FURIs = s.FURIs;
}

const std::string& TElTSLURIList::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount())
    RaiseTSLError(STSLIndexOutOfBoundsCode, "Index out of bounds (" + std::to_string(index) + ").");
  return FURIs[size_t(index)];
}

int32_t TElTSLURIList::Add(const std::string& uri) {
  FURIs.push_back(uri);
  return GetCount() - 1;
}

}  // namespace ovik
