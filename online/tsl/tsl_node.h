#pragma once
// Trusted lists as trees of node objects: the base every node kind shares
// (format version, element name, load / save / copy / clear), the list
// pattern and the small multilingual value nodes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_nsmap.h"

namespace ovik {

// tfvVersion6: TSLVersionIdentifier 6 of ETSI TS 119 612 v2.3, written as version 5.
enum TSBTSLFormatVersion : uint8_t { tfvVersion1, tfvVersion2, tfvVersion3, tfvVersion4, tfvVersion5, tfvVersion6 };
constexpr TSBTSLFormatVersion DefaultTSLFormatVersion = tfvVersion5;

extern const char* const STSLNamespaceV1;               // TS 102 231 v1.1.1
extern const char* const STSLNamespaceV2;               // TS 102 231 v2, TS 119 612
extern const char* const STSLAdditionalTypesNamespace;  // v2 additional types
extern const char* const STSLTagTS102231;
extern const char* const STSLTagTS119612;
extern const char* const SXMLLangNamespace;

std::string TSLNamespaceURI(TSBTSLFormatVersion version);
std::string TSLVersionName(TSBTSLFormatVersion version);

constexpr int32_t STSLNotImplementedCode = 741378;
constexpr int32_t STSLIndexOutOfBoundsCode = 741379;
constexpr int32_t STSLInvalidTypeCastCode = 741381;
constexpr int32_t STSLNoXMLElementCode = 741643;
constexpr int32_t STSLNoXMLDocumentCode = 741644;
constexpr int32_t STSLInvalidXMLElementCode = 741645;
constexpr int32_t STSLNoKeyDataCode = 741646;
constexpr int32_t STSLNoCertificateCode = 741647;
constexpr int32_t STSLSignatureCalculatedCode = 741654;
constexpr int32_t STSLSignatureNotCalculatedCode = 741655;
constexpr int32_t STSLNoListCode = 741660;
constexpr int32_t STSLInvalidNamespaceCode = 741661;
constexpr int32_t STSLInvalidTagCode = 741662;
constexpr int32_t STSLElementNotFoundCode = 741663;
constexpr int32_t STSLInvalidVersionCode = 741664;
constexpr int32_t STSLSignaturePresentCode = 741665;

OVIK_DECLARE_EXCEPTION(EElTSLError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElTSLXMLError, EElTSLError);
OVIK_DECLARE_EXCEPTION(EElTSLSecurityError, EElTSLError);

[[noreturn]] void RaiseTSLError(int32_t code, const std::string& message);
[[noreturn]] void RaiseTSLXMLError(int32_t code, const std::string& message);

class TElTSLNode : public TElXMLCustomElement {
public:
  explicit TElTSLNode(std::string elementName = "") : FElementName(std::move(elementName)) {}
  void Clear() override { FElement = nullptr; }
  void LoadFromXML(TElXMLDOMElement* element) override { LoadFromXMLEx(element, DefaultTSLFormatVersion); }
  // Checks name and namespace and takes the element; overrides read their
  // children after it.
  virtual void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version);
  // Creates the node's element (not appended anywhere); overrides append
  // their children after it.
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  TElXMLDOMElement* SaveToXMLWithVersion(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter,
                                         TSBTSLFormatVersion version);
  // A source of another class raises 741381 and changes nothing.
  virtual void Assign(const TElTSLNode* source);
  virtual bool IsEmpty() const = 0;

  const std::string& GetElementName() const noexcept { return FElementName; }
  void SetElementName(const std::string& v) { FElementName = v; }
  TSBTSLFormatVersion GetVersion() const noexcept { return FVersion; }
  void SetVersion(TSBTSLFormatVersion v) noexcept { FVersion = v; }

protected:
  std::string NS() const { return TSLNamespaceURI(FVersion); }
  // The first child of the node's element with the name (letter case not
  // compared) in the version's namespace.
  TElXMLDOMElement* FindChild(const char* name) const;
  // Text of a child; false when there is none.
  bool ReadChildText(const char* name, std::string& text) const;
  // Loads child from the child element of that name when there is one.
  void LoadChild(const char* name, TElTSLNode& child) const;
  void AppendChild(TElTSLNode& child, TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter);
  void AppendText(const char* name, const std::string& text, TElXMLDOMDocument* document,
                  TElXMLCustomFormatter* formatter, TElXMLTextType type = ttNormal);

  std::string FElementName;
  TSBTSLFormatVersion FVersion = DefaultTSLFormatVersion;
};

// The source as the class T, or 741381.
template <class T>
const T& TSLCastSource(const TElTSLNode* source) {
  const T* s = dynamic_cast<const T*>(source);
  if (!s) RaiseTSLError(STSLInvalidTypeCastCode, "Invalid type cast");
  return *s;
}

// An owned, ordered list of item nodes of one class, read from the
// children named ItemName.
template <class T>
class TElTSLNodeList : public TElTSLNode {
public:
  TElTSLNodeList(std::string elementName, std::string itemName)
      : TElTSLNode(std::move(elementName)), FItemName(std::move(itemName)) {}
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  T* GetItem(int32_t index) const {
    if (index < 0 || index >= GetCount())
      RaiseTSLError(STSLIndexOutOfBoundsCode, "Index out of bounds (" + std::to_string(index) + ").");
    return FItems[size_t(index)].get();
  }
  void ClearItems() { FItems.clear(); }
  void Clear() override {
    TElTSLNode::Clear();
    ClearItems();
  }
  bool IsEmpty() const override { return FItems.empty(); }
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override {
    TElTSLNode::LoadFromXMLEx(element, version);
    for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (c->GetNodeType() != ELEMENT_NODE || c->GetLocalName() != FItemName) continue;
      std::unique_ptr<T> item = NewItem();
      item->LoadFromXMLEx(static_cast<TElXMLDOMElement*>(c), version);
      FItems.push_back(std::move(item));
    }
  }
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override {
    TElTSLNode::SaveToXMLEx(document, formatter);
    for (auto& item : FItems) AppendChild(*item, document, formatter);
    return FElement;
  }
  void Assign(const TElTSLNode* source) override {
    const auto& s = TSLCastSource<TElTSLNodeList<T>>(source);
    TElTSLNode::Assign(source);
    std::vector<std::unique_ptr<T>> items;
    for (auto& from : s.FItems) {
      auto item = std::make_unique<T>();
      item->Assign(from.get());
      items.push_back(std::move(item));
    }
    FItems = std::move(items);
  }

protected:
  virtual std::unique_ptr<T> NewItem() const { return std::make_unique<T>(); }
  int32_t Append(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return GetCount() - 1;
  }

  std::string FItemName;
  std::vector<std::unique_ptr<T>> FItems;
};

class TElTSLMultiLangString : public TElTSLNode {
public:
  TElTSLMultiLangString() = default;
  explicit TElTSLMultiLangString(std::string elementName) : TElTSLNode(std::move(elementName)) {}
  TElTSLMultiLangString(std::string elementName, bool normalizeWhitespace)
      : TElTSLNode(std::move(elementName)), FNormalizeWhitespace(normalizeWhitespace) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return FValue.empty() && FLanguage.empty(); }

  const std::string& GetValue() const noexcept { return FValue; }
  void SetValue(const std::string& v) { FValue = v; }
  const std::string& GetLanguage() const noexcept { return FLanguage; }
  void SetLanguage(const std::string& v) { FLanguage = v; }
  bool GetNormalizeWhitespace() const noexcept { return FNormalizeWhitespace; }

private:
  std::string FValue, FLanguage;
  bool FNormalizeWhitespace = false;
};

class TElTSLMultiLangURI : public TElTSLNode {
public:
  TElTSLMultiLangURI() : TElTSLNode("URI") {}
  explicit TElTSLMultiLangURI(std::string elementName) : TElTSLNode(std::move(elementName)) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return FURI.empty() && FLanguage.empty(); }

  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }
  const std::string& GetLanguage() const noexcept { return FLanguage; }
  void SetLanguage(const std::string& v) { FLanguage = v; }

private:
  std::string FURI, FLanguage;
};

class TElTSLAttributedURI : public TElTSLNode {
public:
  explicit TElTSLAttributedURI(std::string elementName = "ServiceSupplyPoint") : TElTSLNode(std::move(elementName)) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return FURI.empty() && FURIType.empty(); }

  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }
  const std::string& GetURIType() const noexcept { return FURIType; }
  void SetURIType(const std::string& v) { FURIType = v; }

private:
  std::string FURI, FURIType;
};

// Names in several languages; whitespace controls in a name read as blanks.
class TElTSLInternationalNames : public TElTSLNodeList<TElTSLMultiLangString> {
public:
  explicit TElTSLInternationalNames(std::string elementName) : TElTSLNodeList(std::move(elementName), "Name") {}

protected:
  std::unique_ptr<TElTSLMultiLangString> NewItem() const override {
    return std::make_unique<TElTSLMultiLangString>("Name", true);
  }
};

// A container whose owner reads and writes the items under its own names.
class TElTSLMultiLangStringList : public TElTSLNodeList<TElTSLMultiLangString> {
public:
  TElTSLMultiLangStringList() : TElTSLNodeList("", "String") {}
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // Takes the item; nil gives -1.
  int32_t Add(std::unique_ptr<TElTSLMultiLangString> item);
};

class TElTSLMultiLangURIList : public TElTSLNodeList<TElTSLMultiLangURI> {
public:
  explicit TElTSLMultiLangURIList(std::string elementName = "") : TElTSLNodeList(std::move(elementName), "URI") {}
  int32_t Add(std::unique_ptr<TElTSLMultiLangURI> item);

protected:
  // Writes the URIs without languages, as the lists before version 4 have them.
  TElXMLDOMElement* SaveAsPlainURIs(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter);
};

class TElTSLURIList : public TElTSLNode {
public:
  explicit TElTSLURIList(std::string elementName) : TElTSLNode(std::move(elementName)) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return FURIs.empty(); }
  int32_t GetCount() const noexcept { return int32_t(FURIs.size()); }
  const std::string& GetItem(int32_t index) const;
  int32_t Add(const std::string& uri);
  void ClearItems() { FURIs.clear(); }

private:
  std::vector<std::string> FURIs;
};

}  // namespace ovik
