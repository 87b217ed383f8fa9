#pragma once
// Base of generated data-binding classes: each wraps one record-DOM element
// and reads and writes its children and attributes through typed properties.
#include <cstdint>
#include <memory>
#include <string>

#include "xmldoc/dom/record_dom.h"

namespace ovik::pdom {

enum TDataBindingOption : uint8_t { dboAutoCreateNodes, dboUTCDateTime, dboWriteDateTimeWithTZ };
using TDataBindingOptions = uint8_t;  // bit n for TDataBindingOption n
constexpr TDataBindingOptions DataBindingOptionBit(TDataBindingOption o) { return TDataBindingOptions(1u << o); }

struct TXSGDay {
  int32_t Day = 0;
  bool HasTZ = false;
  int32_t TZOffset = 0;
};
struct TXSGMonth {
  int32_t Month = 0;
  bool HasTZ = false;
  int32_t TZOffset = 0;
};
struct TXSGYear {
  int32_t Year = 0;
  bool HasTZ = false;
  int32_t TZOffset = 0;
};

class TDataBindingNode;
using IDataBindingNode = std::shared_ptr<TDataBindingNode>;

class TDataBindingNode {
public:
  explicit TDataBindingNode(PXMLNode xmlNode) : fXMLNode(xmlNode) {}
  TDataBindingNode(PXMLNode xmlNode, const TDataBindingNode& clonePropertiesFromNode);
  virtual ~TDataBindingNode() = default;

  // Binds the document element of aXMLDoc (whatever its name); with
  // dboAutoCreateNodes a document without one gets it first. The binding
  // keeps the document alive.
  template <class T>
  static std::shared_ptr<T> CreateAsRoot(const IXMLDocumentPtr& xmlDoc, const std::string& rootElementNameSpacePrefix,
                                         const std::string& rootElementNameSpace, const std::string& rootElementName,
                                         TDataBindingOptions options) {
    auto node = std::make_shared<T>(nullptr);
    node->BindRoot(xmlDoc, rootElementNameSpacePrefix, rootElementNameSpace, rootElementName, options);
    return node;
  }
  // Nil for a nil node; else a binding of T that copies the other's
  // options and defaults.
  template <class T>
  static std::shared_ptr<T> TryCreate(PXMLNode xmlNode, const TDataBindingNode& clonePropertiesFromNode) {
    if (xmlNode == nullptr) return nullptr;
    return std::make_shared<T>(xmlNode, clonePropertiesFromNode);
  }

  PXMLNode FindNode(const std::string& nameSpaceURI, const std::string& name) const;
  PXMLNode FindNodeCreate(const std::string& nameSpaceURI, const std::string& name, const std::string& defaultText);
  std::string GetQualifiedName(const std::string& nameSpaceURI, const std::string& name) const;
  static void DeclareNameSpace(PXMLNode node, const std::string& nameSpacePrefix, const std::string& nameSpaceURI);
  std::string ISODateTimeToStr(TDateTime dateTime) const;
  TDateTime ISOStrToDateTime(const std::string& s) const;  // EConvertError

  PXMLNode GetXMLNode() const noexcept { return fXMLNode; }
  TXMLDocument* GetXMLDoc() const noexcept { return fXMLNode == nullptr ? nullptr : fXMLNode->GetOwnerDocument(); }
  TDataBindingOptions GetOptions() const noexcept { return fOptions; }
  void SetOptions(TDataBindingOptions v) noexcept { fOptions = v; }
  int64_t GetDefaultIntegerValue() const noexcept { return fDefaultIntegerValue; }
  void SetDefaultIntegerValue(int64_t v) noexcept { fDefaultIntegerValue = v; }
  double GetDefaultFloatValue() const noexcept { return fDefaultFloatValue; }
  void SetDefaultFloatValue(double v) noexcept { fDefaultFloatValue = v; }
  bool GetDefaultBooleanValue() const noexcept { return fDefaultBooleanValue; }
  void SetDefaultBooleanValue(bool v) noexcept { fDefaultBooleanValue = v; }
  const std::string& GetDefaultStringValue() const noexcept { return fDefaultStringValue; }
  void SetDefaultStringValue(std::string v) { fDefaultStringValue = std::move(v); }
  const TXSGDay& GetDefaultGDayValue() const noexcept { return fDefaultGDayValue; }
  void SetDefaultGDayValue(const TXSGDay& v) noexcept { fDefaultGDayValue = v; }
  const TXSGMonth& GetDefaultGMonthValue() const noexcept { return fDefaultGMonthValue; }
  void SetDefaultGMonthValue(const TXSGMonth& v) noexcept { fDefaultGMonthValue = v; }
  const TXSGYear& GetDefaultGYearValue() const noexcept { return fDefaultGYearValue; }
  void SetDefaultGYearValue(const TXSGYear& v) noexcept { fDefaultGYearValue = v; }

protected:
  // Declares the root's namespaces when CreateAsRoot made the root element.
  virtual void RegisterNameSpaces(PXMLNode documentElement) { (void)documentElement; }

private:
  void BindRoot(const IXMLDocumentPtr& xmlDoc, const std::string& prefix, const std::string& nameSpace,
                const std::string& name, TDataBindingOptions options);

  PXMLNode fXMLNode;
  TDataBindingOptions fOptions = 0;
  int64_t fDefaultIntegerValue = 0;
  double fDefaultFloatValue = 0;
  bool fDefaultBooleanValue = false;
  std::string fDefaultStringValue;
  TXSGDay fDefaultGDayValue;
  TXSGMonth fDefaultGMonthValue;
  TXSGYear fDefaultGYearValue;
  IXMLDocumentPtr fXMLDoc;
};

}  // namespace ovik::pdom
