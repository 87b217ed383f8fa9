/*
 * Reads, writes and copies the address, notice and open-content nodes of a trusted list. Each type
 * follows one pattern: the base class step runs first, then the type's own fields or child nodes
 * are handled, and the save methods return FElement, which the base save has prepared. Composite
 * nodes pass the work down to their children, so the order of the append calls is the order of the
 * elements in the XML. Open content differs: its nodes are cloned into a private document on load
 * and cloned out again on save.
 */
#include "online/tsl/tsl_address.h"

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"

namespace ovik {

void TElTSLPostalAddress::Clear() {
  TElTSLNode::Clear();
  Language.clear(), StreetAddress.clear(), Locality.clear();
  StateOrProvince.clear(), PostalCode.clear(), CountryName.clear();
}

// A language alone is enough to make the address count as filled.
bool TElTSLPostalAddress::IsEmpty() const {
  return Language.empty() && StreetAddress.empty() && Locality.empty() && StateOrProvince.empty() &&
         PostalCode.empty() && CountryName.empty();
}

void TElTSLPostalAddress::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  Language = element->GetAttributeNS(SXMLLangNamespace, "lang");
  ReadChildText("StreetAddress", StreetAddress);
  ReadChildText("Locality", Locality);
  ReadChildText("StateOrProvince", StateOrProvince);
  ReadChildText("PostalCode", PostalCode);
  ReadChildText("CountryName", CountryName);
}

TElXMLDOMElement* TElTSLPostalAddress::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  // The language attribute is written even when it is empty.
  FElement->SetAttributeNS(SXMLLangNamespace, "xml:lang", Language);
  AppendText("StreetAddress", StreetAddress, document, formatter);
  AppendText("Locality", Locality, document, formatter);
  // State and postal code are left out when empty, while street, locality and country are written
  // in any case. The order of these calls fixes the element order.
  if (!StateOrProvince.empty()) AppendText("StateOrProvince", StateOrProvince, document, formatter);
  if (!PostalCode.empty()) AppendText("PostalCode", PostalCode, document, formatter);
  AppendText("CountryName", CountryName, document, formatter);
  return FElement;
}

void TElTSLPostalAddress::Assign(const TElTSLNode* source) {
  // The source is cast to this type before any field changes.
  const auto& s = TSLCastSource<TElTSLPostalAddress>(source);
  TElTSLNode::Assign(source);
  Language = s.Language, StreetAddress = s.StreetAddress, Locality = s.Locality;
  StateOrProvince = s.StateOrProvince, PostalCode = s.PostalCode, CountryName = s.CountryName;
}

TElXMLDOMElement* TElTSLElectronicAddress::SaveToXMLEx(TElXMLDOMDocument* document,
                                                       TElXMLCustomFormatter* formatter) {
  // FVersion must be set before saving, since it picks the output form; the list does this by
  // calling SetVersion on the nodes it writes.
  if (FVersion >= tfvVersion4) return TElTSLMultiLangURIList::SaveToXMLEx(document, formatter);
  return SaveAsPlainURIs(document, formatter);
}

void TElTSLAddress::Clear() {
  TElTSLNode::Clear();
  PostalAddresses.Clear();
  ElectronicAddress.Clear();
}

void TElTSLAddress::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  LoadChild("PostalAddresses", PostalAddresses);
  LoadChild("ElectronicAddress", ElectronicAddress);
}

TElXMLDOMElement* TElTSLAddress::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  AppendChild(PostalAddresses, document, formatter);
  AppendChild(ElectronicAddress, document, formatter);
  return FElement;
}

void TElTSLAddress::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLAddress>(source);
  TElTSLNode::Assign(source);
  PostalAddresses.Assign(&s.PostalAddresses);
  ElectronicAddress.Assign(&s.ElectronicAddress);
}

void TElTSLPolicyOrLegalNotice::Clear() {
  TElTSLNode::Clear();
  Policies.Clear();
  LegalNotices.Clear();
}

void TElTSLPolicyOrLegalNotice::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  // Children are matched by local name alone, and elements with other names are skipped. The two
  // kinds may be mixed in the input, but they land in separate lists, so a later save writes the
  // policies first and then the notices.
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    if (c->GetLocalName() == "TSLPolicy") {
      auto p = std::make_unique<TElTSLMultiLangURI>("TSLPolicy");
      p->LoadFromXMLEx(e, version);
      Policies.Add(std::move(p));
    } else if (c->GetLocalName() == "TSLLegalNotice") {
      auto n = std::make_unique<TElTSLMultiLangString>("TSLLegalNotice");
      n->LoadFromXMLEx(e, version);
      LegalNotices.Add(std::move(n));
    }
  }
}

TElXMLDOMElement* TElTSLPolicyOrLegalNotice::SaveToXMLEx(TElXMLDOMDocument* document,
                                                         TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  for (int32_t i = 0; i < Policies.GetCount(); i++) {
    // The name is set just before writing, so an item that was added under another element name
    // still comes out as TSLPolicy.
    Policies.GetItem(i)->SetElementName("TSLPolicy");
    AppendChild(*Policies.GetItem(i), document, formatter);
  }
  for (int32_t i = 0; i < LegalNotices.GetCount(); i++) {
    LegalNotices.GetItem(i)->SetElementName("TSLLegalNotice");
    AppendChild(*LegalNotices.GetItem(i), document, formatter);
  }
  return FElement;
}

void TElTSLPolicyOrLegalNotice::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLPolicyOrLegalNotice>(source);
  TElTSLNode::Assign(source);
  Policies.Assign(&s.Policies);
  LegalNotices.Assign(&s.LegalNotices);
}

TElTSLAnyType::TElTSLAnyType(std::string elementName) : TElTSLNode(std::move(elementName)) {}

TElTSLAnyType::~TElTSLAnyType() = default;

// Creates the private document and its root element on first use. FContent belongs to the tree of
// FDocument, so the two are set together.
TElXMLDOMElement* TElTSLAnyType::Holder() {
  if (!FContent) {
    FDocument = std::make_unique<TElXMLDOMDocument>();
    FContent = FDocument->CreateElement("dummy");
    FDocument->AppendChild(FContent);
  }
  return FContent;
}

// Removes the children but keeps the holder and its document for reuse.
void TElTSLAnyType::ClearContent() {
  if (!FContent) return;
  while (TElXMLDOMNode* c = FContent->GetFirstChild()) FContent->RemoveChild(c);
}

void TElTSLAnyType::Clear() {
  TElTSLNode::Clear();
  ClearContent();
}

void TElTSLAnyType::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    // Holder() has to run before the clone, because it creates the FDocument that the clone is
    // made for. Text and comment nodes are copied along with elements.
    TElXMLDOMElement* holder = Holder();
    TElXMLDOMNode* copy = c->CloneNodeTo(true, FDocument.get());
    holder->AppendChild(copy);
    // The copy must read the same without the ancestors it came from.
    if (copy->GetNodeType() == ELEMENT_NODE) static_cast<TElXMLDOMElement*>(copy)->DeclareMissingNamespaces(true);
  }
}

TElXMLDOMElement* TElTSLAnyType::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  // Clones are appended, not the nodes themselves, so the content stays here for another save and
  // the sibling walk is not disturbed.
  for (TElXMLDOMNode* c = GetFirstContentNode(); c; c = c->GetNextSibling())
    FElement->AppendChild(c->CloneNodeTo(true, document));
  return FElement;
}

void TElTSLAnyType::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLAnyType>(source);
  // Without this check, assigning a node to itself would clear the content before it could be
  // copied.
  if (&s == this) return;
  TElTSLNode::Assign(source);
  ClearContent();
  // Holder() is evaluated before the call's argument (a C++17 rule), so FDocument exists by the
  // time the clone needs it.
  for (TElXMLDOMNode* c = s.GetFirstContentNode(); c; c = c->GetNextSibling())
    Holder()->AppendChild(c->CloneNodeTo(true, FDocument.get()));
}

// Loading and saving this list as a whole raise an error; its items can still be loaded and saved
// one by one.
void TElTSLAnyTypeList::LoadFromXMLEx(TElXMLDOMElement*, TSBTSLFormatVersion) {
  RaiseTSLError(STSLNotImplementedCode, "Not implemented");
}

TElXMLDOMElement* TElTSLAnyTypeList::SaveToXMLEx(TElXMLDOMDocument*, TElXMLCustomFormatter*) {
  RaiseTSLError(STSLNotImplementedCode, "Not implemented");
}

int32_t TElTSLAnyTypeList::Add(std::unique_ptr<TElTSLAnyType> item) {
  // A null item is refused with -1 and the list stays as it was.
  if (!item) return -1;
  return Append(std::move(item));
}

void TElTSLExtension::Clear() {
  TElTSLAnyType::Clear();
  FCritical = false;
}

void TElTSLExtension::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLAnyType::LoadFromXMLEx(element, version);
  // "true" in any letter case and "1" mean critical; a missing attribute or any other text means
  // not critical.
  std::string v = LowerCase(element->GetAttribute("Critical"));
  FCritical = v == "true" || v == "1";
}

TElXMLDOMElement* TElTSLExtension::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLAnyType::SaveToXMLEx(document, formatter);
  // Written in both cases, so a saved extension states its criticality explicitly.
  FElement->SetAttribute("Critical", FCritical ? "true" : "false");
  return FElement;
}

void TElTSLExtension::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLExtension>(source);
  // The base returns early on self-assignment, and copying the flag onto itself changes nothing.
  TElTSLAnyType::Assign(source);
  FCritical = s.FCritical;
}

}  // namespace ovik
