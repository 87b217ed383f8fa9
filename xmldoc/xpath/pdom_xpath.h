#pragma once
// XPath over the record DOM: its adapter, the XPath front and the
// selection operations of a node.
#include <string>

#include "xmldoc/dom/node_lists.h"
#include "xmldoc/dom/record_dom.h"
#include "xmldoc/xpath/dom_xpath_front.h"

namespace ovik::pdom {

class TOXmlPDOMXPathAdapter;
class TXPath;
class TXPathResult;

// The record DOM's types for the shared XPath front and selection.
struct TRecordDomXPathTypes
    : TDomXPathTypesOf<TXMLNode, TXMLDocument, TOXmlPDOMXPathAdapter, TXPath, TXPathResult, TXMLResNodeList> {
  static std::string FastNameSpacePrefix(const TXMLDocument& aDocument, const std::string& aNameSpaceURI);
};

class TOXmlPDOMXPathAdapter final : public TDomXPathAdapter<TRecordDomXPathTypes> {};

// An execution's result, with its nodes as a record-DOM list.
class TXPathResult final : public TDomXPathResult<TRecordDomXPathTypes> {
public:
  using TDomXPathResult::TDomXPathResult;
};
using IXPathResultPtr = std::shared_ptr<TXPathResult>;
using IXPath = IDomXPath<TRecordDomXPathTypes>;
using IXPathPtr = std::shared_ptr<IXPath>;

// The XPath object of the record DOM.
class TXPath final : public TDomXPath<TRecordDomXPathTypes> {};

using dom_selection::ExecuteXPath, dom_selection::SelectNodes, dom_selection::SelectNodesNS,
    dom_selection::SelectNode, dom_selection::SelectNodeDummy, dom_selection::SelectNodeCreate,
    dom_selection::GetElementsByTagName, dom_selection::GetElementsByTagNameNS;

}  // namespace ovik::pdom

template <>
struct ovik::TDomOfNode<ovik::pdom::PXMLNode> {
  using type = ovik::pdom::TRecordDomXPathTypes;
};
