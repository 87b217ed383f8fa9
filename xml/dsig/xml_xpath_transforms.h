/*
 * Declares two transforms that narrow an XML node set by XPath, one through a single predicate and
 * one through an ordered list of set operations on subtrees. Each is set up by loading it from a
 * transform element or through its setters, and is then run by one of the three Transform calls,
 * which share one evaluation step per class. The DOM elements they point to are not owned and must
 * stay alive while here() may be evaluated.
 */
#pragma once
// The XPath transform (with here()) and the XPath Filter 2.0 transform.
#include <memory>
#include <string>
#include <vector>

#include "xml/dsig/xml_transform.h"

namespace ovik {

class TElXMLXPathTransform : public TElXMLTransform {
public:
  TElXMLXPathTransform();
  static const TElXMLTransformClass& ClassInfo();

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLTransform> Clone() const override;
  std::string GetDefaultAlgorithmURI() const override;
  bool IsAlgorithmSupported(const std::string& uri) const override;
  int32_t TransformData(const ByteArray& data) override;
  int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) override;
  int32_t TransformNodeSet(const TElXMLNodeSelection* selection) override;

  const std::string& GetXPathExpression() const noexcept { return FExpression; }
  void SetXPathExpression(const std::string& v) { FExpression = v; }
  // Gives the live map: prefixes added here are used by the next evaluation and written out on
  // save.
  TElXMLNamespaceMap& GetNamespaces() noexcept { return FDeclaredNamespaces; }
  TElXMLDOMElement* GetXPathElement() const noexcept { return FXPathElement; }

private:
  // Has to run before each evaluation, as it fills FEvalNamespaces.
  void PrepareNamespaces();
  // The nodes of the input's tree the expression keeps, within the input.
  int32_t Select(const TElXMLNodeSelection& input);

  // Declarations of the XPath element itself; these are what a save writes.
  TElXMLNamespaceMap FDeclaredNamespaces;
  // Working map of the current evaluation: the declared pairs plus prefixes in scope at the
  // transform element.
  TElXMLNamespaceMap FEvalNamespaces;
  // The node here() returns; null until a load that finds the element, or a save.
  TElXMLDOMElement* FXPathElement = nullptr;
  std::string FExpression;
};

// One filter of a Filter 2.0 transform.
class TElXMLXPathFilterItem {
public:
  // The values index the table of Filter names used for saving and messages, so the order of both
  // must match.
  enum : uint8_t { xfIntersect, xfSubtract, xfUnion };
  std::unique_ptr<TElXMLXPathFilterItem> Clone() const;

  TElXMLNamespaceMap& GetNamespaces() noexcept { return FNamespaces; }
  const TElXMLNamespaceMap& GetNamespaces() const noexcept { return FNamespaces; }
  const std::string& GetExpression() const noexcept { return FExpression; }
  void SetExpression(const std::string& v) { FExpression = v; }
  uint8_t GetFilter() const noexcept { return FFilter; }
  void SetFilter(uint8_t v) noexcept { FFilter = v; }
  TElXMLDOMElement* GetXPathElement() const noexcept { return FXPathElement; }
  void SetXPathElement(TElXMLDOMElement* e) noexcept { FXPathElement = e; }

private:
  TElXMLNamespaceMap FNamespaces;
  std::string FExpression;
  uint8_t FFilter = xfIntersect;
  TElXMLDOMElement* FXPathElement = nullptr;
};

// Starts from the whole input and applies its items in turn, so with no items the input passes
// through unchanged.
class TElXMLXPathFilter2Transform : public TElXMLTransform {
public:
  TElXMLXPathFilter2Transform();
  static const TElXMLTransformClass& ClassInfo();

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLTransform> Clone() const override;
  bool Merge(TElXMLTransform* other, bool atFront) override;
  std::string GetDefaultAlgorithmURI() const override;
  bool IsAlgorithmSupported(const std::string& uri) const override;
  int32_t TransformData(const ByteArray& data) override;
  int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) override;
  int32_t TransformNodeSet(const TElXMLNodeSelection* selection) override;

  int32_t AddFilterItem(std::unique_ptr<TElXMLXPathFilterItem> item);
  int32_t GetFilterItemCount() const noexcept { return int32_t(FItems.size()); }
  TElXMLXPathFilterItem* GetFilterItem(int32_t index) const;
  bool UsesHereFunction() const;

private:
  // Changes the selection it is given, so callers pass their own copy and not the input.
  void ApplyFilters(TElXMLNodeSelection& selection);
  // Raises when the output is empty and empty selections are refused.
  void RefuseEmptySelection() const;

  // The order is significant: subtract then union may give a different result from union then
  // subtract.
  std::vector<std::unique_ptr<TElXMLXPathFilterItem>> FItems;
  // Set only while an item's expression is being evaluated, null otherwise; points into FItems.
  TElXMLXPathFilterItem* FCurrentItem = nullptr;
  // Prefixed declarations in scope at the loaded transform element, the fallback for all items.
  TElXMLNamespaceMap FTransformNamespaces;
};

}  // namespace ovik
