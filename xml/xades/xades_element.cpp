/*
 * Holds the rules that XAdES elements share: which namespace and prefix a version uses, how forms
 * rank, and how an element is loaded, saved and cloned. Loading goes through LoadBase, which
 * clears the object and checks name and namespace before a derived type reads its children. Saving
 * creates the element and lets SaveContent fill it, and cloning makes an empty instance for a
 * version and then assigns the source to it. The search helpers separate a part that may occur
 * once, where a repeat raises, from a plain lookup. Free content is kept as a DOM copy and
 * overrides the usual save.
 */
#include "xml/xades/xades_element.h"

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

TSBXAdESVersion GetXAdESVersionByNamespaceURI(const std::string& namespaceURI) {
  return GetXAdESVersionByNamespace(namespaceURI);
}

std::string GetXAdESNamespaceURI(TSBXAdESVersion version, bool useV141Namespace) {
  switch (version) {
    case XAdES_v1_2_2: return SXAdES122Namespace;
    case XAdES_v1_3_2: return SXAdES132Namespace;
    case XAdES_v1_4_1: return useV141Namespace ? SXAdES141Namespace : SXAdES132Namespace;
    default: return SXAdES111Namespace;
  }
}

std::string GetXAdESv141ElementNamespaceURI(TSBXAdESVersion version) { return GetXAdESNamespaceURI(version, true); }

// The comparison is exact, and a namespace outside the four gives the plain prefix. LoadBase uses
// the result in its error text too.
std::string GetXAdESPrefixByNamespaceURI(const std::string& ns) {
  if (ns == SXAdES111Namespace) return "xades_v111";
  if (ns == SXAdES122Namespace) return "xades_v122";
  if (ns == SXAdES132Namespace) return "xades_v132";
  if (ns == SXAdES141Namespace) return "xades_v141";
  return "xades";
}

// Forms are compared in their extended values, which the enum lists in rising order. A form that
// is already extended comes back unchanged.
TSBXAdESForm XAdESFormToExtended(TSBXAdESForm form) {
  switch (form) {
    case XAdES_BES: return XAdES_E_BES;
    case XAdES_T: return XAdES_E_T;
    case XAdES_C: return XAdES_E_C;
    case XAdES_X: return XAdES_E_X;
    case XAdES_X_L: return XAdES_E_X_L;
    case XAdES_A: return XAdES_E_A;
    // Plain XAdES ranks with EPES, so it counts as higher than XAdES_BES although its own enum
    // value is lower.
    case XAdES:
    case XAdES_EPES: return XAdES_E_EPES;
    default: return form;
  }
}

// This does not fully undo XAdESFormToExtended: XAdES_E_X_Long and XAdES_E_X_L both become
// XAdES_X_L, and plain XAdES comes back from the round trip as XAdES_EPES.
TSBXAdESForm XAdESFormFromExtended(TSBXAdESForm form) {
  switch (form) {
    case XAdES_E_BES: return XAdES_BES;
    case XAdES_E_EPES: return XAdES_EPES;
    case XAdES_E_T: return XAdES_T;
    case XAdES_E_C: return XAdES_C;
    case XAdES_E_X: return XAdES_X;
    case XAdES_E_X_Long:
    case XAdES_E_X_L: return XAdES_X_L;
    case XAdES_E_A: return XAdES_A;
    default: return form;
  }
}

// Relies on the enum order, in which the extended forms all follow the basic ones; a new basic
// form must be placed before XAdES_E_BES.
bool IsExtendedXAdESForm(TSBXAdESForm form) { return form >= XAdES_E_BES; }

// Strictly higher: XAdES_X_L and XAdES_E_X_L map to the same value, so neither is higher than the
// other.
bool IsXAdESFormHigher(TSBXAdESForm a, TSBXAdESForm b) { return XAdESFormToExtended(b) < XAdESFormToExtended(a); }

bool IsXAdESFormAtLeast(TSBXAdESForm form, TSBXAdESForm required) {
  TSBXAdESForm r = required;
  // An explicit XAdES_E_X_L stays as it is. A required XAdES_X_L would map to the same value and
  // is lowered to XAdES_E_X_Long, so a form of XAdES_E_X_Long meets the second requirement but not
  // the first.
  if (r != XAdES_E_X_L) {
    r = XAdESFormToExtended(r);
    if (r == XAdES_E_X_L) r = XAdES_E_X_Long;
  }
  return XAdESFormToExtended(form) >= r;
}

void RaiseXAdESError(int32_t code, const std::string& message) { throw EElXMLAdESError(code, message); }

void RaiseXAdESIndexOutOfBounds(int64_t index) {
  RaiseXAdESError(SXAdESIndexOutOfBoundsCode, "Index out of bounds (" + std::to_string(index) + ").");
}

void RaiseXAdESNotImplemented() { RaiseXAdESError(0, "Not implemented"); }

void RaiseXAdESInvalidTypeCast() { RaiseXAdESError(SXAdESInvalidTypeCastCode, "Invalid type cast"); }

// The pointers are collected before the caller works on them and stay owned by the DOM; a null
// element gives an empty list.
std::vector<TElXMLDOMElement*> ChildElements(TElXMLDOMElement* element) {
  std::vector<TElXMLDOMElement*> out;
  if (!element) return out;
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE) out.push_back(static_cast<TElXMLDOMElement*>(c));
  return out;
}

TElXMLDOMElement* EnterWrapper(TElXMLDOMElement* parent, TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter,
                               const std::string& namespaceURI, const std::string& name) {
  TElXMLDOMElement* w = document->CreateElementNS(namespaceURI, name);
  TElXMLCustomFormatter::DoAppendChild(formatter, parent, w);
  TElXMLCustomFormatter::DoEnterElement(formatter, w);
  return w;
}

TElXMLDOMElement* TheOnlyOne(TElXMLDOMElement* parent, const std::string& localName, const std::string& namespaceURI,
                             const std::string& prefix) {
  TElXMLDOMElement* child = FindChildElementEx(parent, localName, namespaceURI, prefix);
  if (!child) return nullptr;
  // A second one is any the same search would have taken had the first
  // not been there: a name in another case or form of the namespace too.
  if (TElXMLDOMElement* again = FindNextChildElementEx(parent, child, localName, namespaceURI, prefix))
    RaiseXAdESError(SXAdESInvalidElementCode, "Element repeated: " + again->GetNodeName());
  return child;
}

// Only the element's name is lowered, so lowerName must be in lower case already: "Cert" would
// match nothing.
bool LocalNameIs(const TElXMLDOMElement* element, const char* lowerName) {
  return LowerCase(element->GetLocalName()) == lowerName;
}

void NameUnreadContent(std::vector<std::string>& unread, TElXMLDOMElement* parent,
                       const std::function<bool(const TElXMLDOMElement*)>& takes) {
  for (TElXMLDOMElement* c : ChildElements(parent))
    if (!takes(c)) unread.push_back("Element not read: " + c->GetNodeName());
  // The text of the parent is reported as one entry, and trimming keeps mere indentation between
  // the children from being reported.
  if (const std::string text = Trim(GetElementTextLenient(parent)); !text.empty())
    unread.push_back("Unexpected text: " + text);
}

void LeaveOutOtherEntries(TElXMLAnyTypeList& list, const std::string& name, std::vector<std::string>& ignored,
                          TElXMLAnyTypeList& kept) {
  // The names have to be made before MoveTo empties the list. Positions count from 1, so the item
  // at index 0 is named as entry 1.
  for (int32_t i = 0; i < list.GetCount(); ++i)
    ignored.push_back(name + " " + std::to_string(i + 1) + " does not decode: entries of other kinds are not read");
  list.MoveTo(kept);
}

// Entries that hold line breaks become one entry per line, as a copy of the
// list's text would give.
std::vector<std::string> CopyStringListLines(const std::vector<std::string>& source) {
  std::vector<std::string> out;
  for (const std::string& s : source) {
    size_t start = 0;
    // The loop runs one past the last character so that the end of the string closes the last
    // line. Thus "a\n" gives "a" and an empty entry, and an empty string gives one empty entry.
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i < s.size() && s[i] != '\r' && s[i] != '\n') continue;
      out.push_back(s.substr(start, i - start));
      // A carriage return followed by a line feed is one break: in "a\r\nb" the break at 1 gives
      // "a", the line feed at 2 is skipped, and "b" starts at 3.
      if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------

TElXMLAdESElement::TElXMLAdESElement(TSBXAdESVersion version, const std::string& elementName, bool useV141Namespace)
    : FElementName(elementName), FNamespaceURI(GetXAdESNamespaceURI(version, useV141Namespace)),
      FXAdESVersion(version) {}

TElXMLAdESElement::~TElXMLAdESElement() = default;

void TElXMLAdESElement::LoadBase(TElXMLDOMElement* element) {
  // Clear is virtual, so this empties the derived type's fields as well. It runs before the
  // checks, so a refused element leaves the object empty and not with its earlier content.
  Clear();
  if (!element) RaiseXAdESError(SXAdESNoElementCode, "No XML element available.");
  // The name is compared without regard to case, the namespace exactly.
  if (LowerCase(element->GetLocalName()) != LowerCase(FElementName) || element->GetNamespaceURI() != FNamespaceURI)
    RaiseXAdESError(SXAdESInvalidElementCode, "Invalid XML element: expected " +
                                                  GetXAdESPrefixByNamespaceURI(FNamespaceURI) + ":" + FElementName +
                                                  " element");
  FElement = element;
}

void TElXMLAdESElement::LoadFromXML(TElXMLDOMElement* element) { LoadBase(element); }

TElXMLDOMElement* TElXMLAdESElement::CreateBaseElement(TElXMLDOMDocument* document) {
  if (!document) RaiseXAdESError(SXAdESNoDocumentCode, "No XML document available.");
  TElXMLDOMElement* e = document->CreateElementNS(FNamespaceURI, FElementName);
  // FElement refers to the new element, but ownership goes to the caller through the returned
  // pointer.
  FElement = e;
  return e;
}

TElXMLDOMElement* TElXMLAdESElement::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  std::unique_ptr<TElXMLDOMElement> e(CreateBaseElement(document));
  try {
    SaveContent(e.get(), document, formatter);
  } catch (...) {
    // The unique_ptr frees the element as the exception leaves, so FElement would otherwise point
    // at freed memory.
    FElement = nullptr;
    throw;
  }
  return e.release();
}

// The base has no instance to make, since IsEmpty is pure virtual; a type that is to be cloned has
// to override this.
std::unique_ptr<TElXMLAdESElement> TElXMLAdESElement::CreateInstance(TSBXAdESVersion) const {
  RaiseXAdESNotImplemented();
}

// Only the name is taken over. Namespace and version stay those of the target, which is what lets
// CloneForVersion carry content into another version.
void TElXMLAdESElement::Assign(const TElXMLAdESElement& source) { FElementName = source.FElementName; }

std::unique_ptr<TElXMLAdESElement> TElXMLAdESElement::Clone() const { return CloneForVersion(FXAdESVersion); }

// Needs a CreateInstance and an Assign that do not raise in the concrete type. Assign receives the
// source as the base type and has to check or cast it.
std::unique_ptr<TElXMLAdESElement> TElXMLAdESElement::CloneForVersion(TSBXAdESVersion version) const {
  std::unique_ptr<TElXMLAdESElement> copy = CreateInstance(version);
  copy->Assign(*this);
  return copy;
}

void TElXMLAdESElement::AppendText(TElXMLDOMElement* parent, TElXMLDOMDocument* document,
                                   TElXMLCustomFormatter* formatter, const std::string& name, const std::string& text,
                                   TElXMLTextType type) const {
  TElXMLCustomFormatter::DoAppendTextElement(formatter, parent, document->CreateElementNS(FNamespaceURI, name), text,
                                             type);
}

TElXMLDOMElement* TElXMLAdESElement::FindChild(TElXMLDOMElement* element, const std::string& name) const {
  return FindChildElementNS(element, name, FNamespaceURI);
}

// The empty prefix goes to the same search that TheOnlyOne repeats for a second child; FindChild
// uses another search and does not report repeats.
TElXMLDOMElement* TElXMLAdESElement::FindSingleChild(TElXMLDOMElement* element, const std::string& name) const {
  return TheOnlyOne(element, name, FNamespaceURI, "");
}

std::string TElXMLAdESElement::ChildText(TElXMLDOMElement* element, const std::string& name) const {
  TElXMLDOMElement* c = FindChild(element, name);
  return c ? Trim(GetElementText(c)) : std::string();
}

// A missing child and one with only blanks both give an empty string, so a caller that must tell
// them apart has to use FindSingleChild.
std::string TElXMLAdESElement::SingleChildText(TElXMLDOMElement* element, const std::string& name) const {
  TElXMLDOMElement* c = FindSingleChild(element, name);
  return c ? Trim(GetElementText(c)) : std::string();
}

// ---------------------------------------------------------------------------

TElXMLAnyType::TElXMLAnyType(TSBXAdESVersion version, const std::string& elementName, bool useV141Namespace)
    : TElXMLAdESElement(version, elementName, useV141Namespace) {}

TElXMLAnyType::~TElXMLAnyType() = default;

void TElXMLAnyType::Clear() {
  FContent.reset();
  TElXMLAdESElement::Clear();
}

// The element is owned from here on and the content held before is freed, so it must have no other
// owner and must not be the one already held.
void TElXMLAnyType::SetContent(TElXMLDOMElement* content) { FContent.reset(content); }

// LoadBase compares the name, so the element name has to be set before loading. The deep copy
// includes the loaded element itself, which is why the named save below takes only its children.
void TElXMLAnyType::LoadAnyContent(TElXMLDOMElement* element) {
  LoadBase(element);
  FContent.reset(static_cast<TElXMLDOMElement*>(element->CloneNode(true)));
}

void TElXMLAnyType::LoadFromXML(TElXMLDOMElement* element) { LoadAnyContent(element); }

TElXMLDOMElement* TElXMLAnyType::SaveAnyContent(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  if (!document) RaiseXAdESError(SXAdESNoDocumentCode, "No XML document available.");
  // Without an element name the content stands for itself: the whole copy is returned, or null
  // when there is no content, which the caller has to allow for.
  if (FElementName.empty()) {
    if (!FContent) return nullptr;
    auto* copy = static_cast<TElXMLDOMElement*>(FContent->CloneNodeTo(true, document));
    FElement = copy;
    return copy;
  }
  std::unique_ptr<TElXMLDOMElement> e(CreateBaseElement(document));
  // The children are cloned into the target document, so FContent stays intact and can be saved
  // again. Without content the named element is written empty.
  if (FContent)
    for (TElXMLDOMNode* c = FContent->GetFirstChild(); c; c = c->GetNextSibling())
      TElXMLCustomFormatter::DoAppendChild(formatter, e.get(), c->CloneNodeTo(true, document));
  return e.release();
}

TElXMLDOMElement* TElXMLAnyType::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  // SaveContent is not called on this path, so a derived type that overrides only SaveContent
  // would have no effect on what is saved.
  return SaveAnyContent(document, formatter);
}

std::unique_ptr<TElXMLAdESElement> TElXMLAnyType::CreateInstance(TSBXAdESVersion version) const {
  // The new instance has no element name yet; Assign supplies it when cloning.
  return std::make_unique<TElXMLAnyType>(version);
}

void TElXMLAnyType::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLAnyType*>(&source);
  // The type is checked before anything changes, so a wrong source leaves this object as it was.
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  if (s == this) return;
  // The content is cloned because each object frees its own; sharing the pointer would free it
  // twice.
  FContent.reset(s->FContent ? static_cast<TElXMLDOMElement*>(s->FContent->CloneNode(true)) : nullptr);
}

}  // namespace ovik
