#pragma once
// A list of assertions about a signature (SignatureProperties and its
// SignatureProperty items) for any element base name. The content of a
// property is kept as the loaded element and copied when written.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "xml/core/xml_nsmap.h"

namespace ovik {

class TElXMLProperty {
public:
  TElXMLProperty() = default;
  ~TElXMLProperty();
  TElXMLProperty(const TElXMLProperty&) = delete;
  TElXMLProperty& operator=(const TElXMLProperty&) = delete;
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetTarget() const noexcept { return FTarget; }
  void SetTarget(const std::string& v) { FTarget = v; }
  TElXMLDOMElement* GetElement() const noexcept { return FElement; }
  void SetElement(TElXMLDOMElement* v) noexcept { FElement = v; }
  bool GetOwnsElement() const noexcept { return FOwnsElement; }
  void SetOwnsElement(bool v) noexcept { FOwnsElement = v; }

private:
  std::string FId;
  std::string FTarget;
  TElXMLDOMElement* FElement = nullptr;
  bool FOwnsElement = false;
};

class TElXMLProperties : public TElXMLCustomElement {
public:
  TElXMLProperties() = default;
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void ClearItems() { FItems.clear(); }
  int32_t Add(std::unique_ptr<TElXMLProperty> property);
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  TElXMLProperty* GetItem(int32_t index) const;
  bool IsEmpty() const noexcept { return FId.empty() && FItems.empty(); }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetBaseName() const noexcept { return FBaseName; }
  const std::string& GetNamespaceURI() const noexcept { return FNamespaceURI; }
  const std::string& GetPrefix() const noexcept { return FPrefix; }

protected:
  std::string FBaseName;
  std::string FNamespaceURI;
  std::string FPrefix;

private:
  std::string FId;
  std::vector<std::unique_ptr<TElXMLProperty>> FItems;
};

class TElXMLSignatureProperties : public TElXMLProperties {
public:
  TElXMLSignatureProperties();
};

}  // namespace ovik
