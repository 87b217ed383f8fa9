#pragma once
// The XAdES element model: versions and their namespaces, forms and how
// they compare, the element base with its load and save conventions, free
// content, and the owning lists every property uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xml/core/xml_dom.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_nsmap.h"
#include "xml/dsig/xml_xades_hooks.h"

namespace ovik {

constexpr int32_t SXAdESIndexOutOfBoundsCode = 724995;
constexpr int32_t SXAdESNoDocumentCode = 725002;
constexpr int32_t SXAdESNoElementCode = 725003;
constexpr int32_t SXAdESInvalidElementCode = 725009;
constexpr int32_t SXAdESUnexpectedElementCode = 725012;
constexpr int32_t SXAdESVersionNotSupportedCode = 726274;
constexpr int32_t SXAdESInvalidTypeCastCode = 726275;
constexpr int32_t SXAdESQualifierNotSupportedCode = 726276;
constexpr int32_t SXAdESEncodingNotSupportedCode = 726277;
constexpr int32_t SXAdESPropertyNotSupportedCode = 726278;
constexpr int32_t SXAdESPropertyNotSupportedV132Code = 726279;
constexpr int32_t SXAdESFormNotSupportedCode = 726280;

enum TSBXAdESForm : uint8_t {
  XAdES, XAdES_BES, XAdES_EPES, XAdES_T, XAdES_C, XAdES_X, XAdES_X_L, XAdES_A,
  XAdES_E_BES, XAdES_E_EPES, XAdES_E_T, XAdES_E_C, XAdES_E_X, XAdES_E_X_Long, XAdES_E_X_L, XAdES_E_A
};

enum TSBXAdESQualifierType : uint8_t { xqtNone, xqtOIDAsURN, xqtOIDAsURI };

enum TSBXAdESReferenceTimestampType : uint8_t { xrttNone, xrttRefsOnly, xrttSigAndRefs, xrttBoth };

TSBXAdESVersion GetXAdESVersionByNamespaceURI(const std::string& namespaceURI);
// The 1.4.1 namespace only for a v1.4.1 element created with the flag; a
// version outside the table gives the 1.1.1 namespace.
std::string GetXAdESNamespaceURI(TSBXAdESVersion version, bool useV141Namespace);
std::string GetXAdESv141ElementNamespaceURI(TSBXAdESVersion version);
std::string GetXAdESPrefixByNamespaceURI(const std::string& namespaceURI);

TSBXAdESForm XAdESFormToExtended(TSBXAdESForm form);
TSBXAdESForm XAdESFormFromExtended(TSBXAdESForm form);
bool IsExtendedXAdESForm(TSBXAdESForm form);
bool IsXAdESFormHigher(TSBXAdESForm a, TSBXAdESForm b);
// A requirement of XAdES_X_L is met by XAdES_E_X_Long; one of XAdES_E_X_L is not.
bool IsXAdESFormAtLeast(TSBXAdESForm form, TSBXAdESForm required);

[[noreturn]] void RaiseXAdESError(int32_t code, const std::string& message);
[[noreturn]] void RaiseXAdESIndexOutOfBounds(int64_t index);
[[noreturn]] void RaiseXAdESNotImplemented();
[[noreturn]] void RaiseXAdESInvalidTypeCast();

class TElXMLAdESElement : public TElXMLCustomElement {
public:
  explicit TElXMLAdESElement(TSBXAdESVersion version, const std::string& elementName = "",
                             bool useV141Namespace = false);
  ~TElXMLAdESElement() override;

  // LoadFromXML of an override starts with LoadBase; SaveToXMLEx creates the
  // element and has SaveContent fill it (the element is freed when that raises).
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  virtual std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const;
  virtual void Assign(const TElXMLAdESElement& source);
  virtual bool IsEmpty() const = 0;

  std::unique_ptr<TElXMLAdESElement> Clone() const;
  std::unique_ptr<TElXMLAdESElement> CloneForVersion(TSBXAdESVersion version) const;

  const std::string& GetElementName() const noexcept { return FElementName; }
  void SetElementName(const std::string& v) { FElementName = v; }
  const std::string& GetNamespaceURI() const noexcept { return FNamespaceURI; }
  TSBXAdESVersion GetXAdESVersion() const noexcept { return FXAdESVersion; }

protected:
  // Clear, the nil test and the name and namespace check.
  void LoadBase(TElXMLDOMElement* element);
  TElXMLDOMElement* CreateBaseElement(TElXMLDOMDocument* document);
  virtual void SaveContent(TElXMLDOMElement* element, TElXMLDOMDocument* document,
                           TElXMLCustomFormatter* formatter) {}
  // A child of this element's namespace with the text.
  void AppendText(TElXMLDOMElement* parent, TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter,
                  const std::string& name, const std::string& text, TElXMLTextType type = ttNormal) const;
  TElXMLDOMElement* FindChild(TElXMLDOMElement* element, const std::string& name) const;
  // FindChild of a part the element holds once (TheOnlyOne).
  TElXMLDOMElement* FindSingleChild(TElXMLDOMElement* element, const std::string& name) const;
  // Trimmed text of the child, '' when there is none.
  std::string ChildText(TElXMLDOMElement* element, const std::string& name) const;
  // ChildText of a part the element holds once.
  std::string SingleChildText(TElXMLDOMElement* element, const std::string& name) const;

  std::string FElementName;
  std::string FNamespaceURI;
  TSBXAdESVersion FXAdESVersion;
};

// The child elements of an element in document order.
std::vector<TElXMLDOMElement*> ChildElements(TElXMLDOMElement* element);
// A string list copied through its text: an entry holding line breaks
// becomes one entry per line.
std::vector<std::string> CopyStringListLines(const std::vector<std::string>& source);
// The child of parent FindChildElementEx finds, when it finds no second
// one; a second one raises, naming it: which of the two the signer meant
// cannot be told, so the part that holds them does not read. Nil when
// there is none.
TElXMLDOMElement* TheOnlyOne(TElXMLDOMElement* parent, const std::string& localName, const std::string& namespaceURI,
                             const std::string& prefix);
// Lower-case comparison of a local name with a lower-case name.
bool LocalNameIs(const TElXMLDOMElement* element, const char* lowerName);
// What parent holds beside the children its loader takes: each other
// element, and its text (character and entity references included), named
// in unread.
void NameUnreadContent(std::vector<std::string>& unread, TElXMLDOMElement* parent,
                       const std::function<bool(const TElXMLDOMElement*)>& takes);

class TElXMLAnyType : public TElXMLAdESElement {
public:
  explicit TElXMLAnyType(TSBXAdESVersion version, const std::string& elementName = "",
                         bool useV141Namespace = false);
  ~TElXMLAnyType() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override { return !FContent; }

  TElXMLDOMElement* GetContent() const noexcept { return FContent.get(); }
  // Takes the element over without copying it.
  void SetContent(TElXMLDOMElement* content);

protected:
  // The any-type save: a copy of the content, or the named element with
  // copies of the content's children.
  TElXMLDOMElement* SaveAnyContent(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter);
  void LoadAnyContent(TElXMLDOMElement* element);

private:
  std::unique_ptr<TElXMLDOMElement> FContent;
};

// An element with an Id attribute, whose Assign is not implemented.
class TElXMLAdESIdElement : public TElXMLAdESElement {
public:
  using TElXMLAdESElement::TElXMLAdESElement;
  void Clear() override {
    FId.clear();
    TElXMLAdESElement::Clear();
  }
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }

protected:
  std::string FId;
};

// Owning list of elements (or of other items): Add of nil gives -1,
// GetItem and Delete out of range raise 724995.
template <class T>
class TElXMLAdESList {
public:
  virtual ~TElXMLAdESList() = default;
  int32_t Add(std::unique_ptr<T> item) {
    if (!item) return -1;
    FItems.push_back(std::move(item));
    return int32_t(FItems.size()) - 1;
  }
  virtual void Clear() { FItems.clear(); }
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  T* GetItem(int32_t index) const {
    if (index < 0 || index >= GetCount()) RaiseXAdESIndexOutOfBounds(index);
    return FItems[size_t(index)].get();
  }
  void Delete(int32_t index) {
    if (index < 0 || index >= GetCount()) RaiseXAdESIndexOutOfBounds(index);
    FItems.erase(FItems.begin() + index);
  }
  // Deletes, in one pass, each item drop gives true for; drop sees every
  // item once, in order, and the others keep their order.
  template <class F>
  void DeleteWhere(F drop) {
    size_t kept = 0;
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (drop(*FItems[i])) continue;
      if (kept != i) FItems[kept] = std::move(FItems[i]);
      ++kept;
    }
    FItems.resize(kept);
  }
  void Insert(int32_t index, std::unique_ptr<T> item) {
    if (index < 0 || index > GetCount()) RaiseXAdESIndexOutOfBounds(index);
    if (item) FItems.insert(FItems.begin() + index, std::move(item));
  }
  // Every item moved to the end of other, in order; this list is left empty.
  void MoveTo(TElXMLAdESList& other) {
    for (auto& item : FItems) other.FItems.push_back(std::move(item));
    FItems.clear();
  }
  // Clones of every source item, in order.
  void Assign(const TElXMLAdESList& source) {
    if (&source == this) return;
    Clear();
    for (const auto& item : source.FItems) {
      std::unique_ptr<TElXMLAdESElement> c = item->Clone();
      FItems.emplace_back(static_cast<T*>(c.release()));
    }
  }

protected:
  std::vector<std::unique_ptr<T>> FItems;
};

using TElXMLAnyTypeList = TElXMLAdESList<TElXMLAnyType>;

// Entries of a kind the model does not read (other certificates, other
// revocation values, other references), whatever they hold, identify
// nothing: each is removed from list and named, as name and position with
// the reason, in ignored. They move to kept, which counts for nothing but
// is written back as it was read, so that a signature saved again loses
// none of them.
void LeaveOutOtherEntries(TElXMLAnyTypeList& list, const std::string& name, std::vector<std::string>& ignored,
                          TElXMLAnyTypeList& kept);

// Every child element whose lower-case local name is lowerName becomes an
// item made by make(), loaded and appended; other children are skipped.
template <class List, class Make>
void LoadNamedChildren(List& list, TElXMLDOMElement* parent, const char* lowerName, Make make) {
  for (TElXMLDOMElement* c : ChildElements(parent)) {
    if (!LocalNameIs(c, lowerName)) continue;
    auto item = make();
    item->LoadFromXML(c);
    list.Add(std::move(item));
  }
}

// A wrapper element of the namespace appended to parent and entered; the
// caller appends its children and then calls DoLeaveElement.
TElXMLDOMElement* EnterWrapper(TElXMLDOMElement* parent, TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter,
                               const std::string& namespaceURI, const std::string& name);

}  // namespace ovik
