#pragma once
// XPath over the class DOM: its adapter, the XPath front and the
// selection operations of a node.
#include <string>

#include "xmldoc/cdom/cdom_lists.h"
#include "xmldoc/cdom/class_dom.h"
#include "xmldoc/xpath/dom_xpath_front.h"

namespace ovik::cdom {

class TOXmlCDOMXPathAdapter;
class TXPath;
class TXPathResult;

// The class DOM's types for the shared XPath front and selection.
struct TClassDomXPathTypes
    : TDomXPathTypesOf<TXMLNode, TXMLDocument, TOXmlCDOMXPathAdapter, TXPath, TXPathResult, TXMLResNodeList> {
  static std::string FastNameSpacePrefix(const TXMLDocument& aDocument, const std::string& aNameSpaceURI) {
    return aDocument.FindDeclaredPrefix(aNameSpaceURI);
  }
};

class TOXmlCDOMXPathAdapter final : public TDomXPathAdapter<TClassDomXPathTypes> {};

// An execution's result, with its nodes as a class-DOM list.
class TXPathResult final : public TDomXPathResult<TClassDomXPathTypes> {
public:
  using TDomXPathResult::TDomXPathResult;
};
using IXPathResultPtr = std::shared_ptr<TXPathResult>;
using IXPath = IDomXPath<TClassDomXPathTypes>;
using IXPathPtr = std::shared_ptr<IXPath>;

// The XPath object of the class DOM.
class TXPath final : public TDomXPath<TClassDomXPathTypes> {};

using dom_selection::ExecuteXPath, dom_selection::SelectNodes, dom_selection::SelectNodesNS,
    dom_selection::SelectNode, dom_selection::SelectNodeDummy, dom_selection::SelectNodeCreate,
    dom_selection::GetElementsByTagName, dom_selection::GetElementsByTagNameNS;

}  // namespace ovik::cdom

template <>
struct ovik::TDomOfNode<ovik::cdom::PXMLNode> {
  using type = ovik::cdom::TClassDomXPathTypes;
};
