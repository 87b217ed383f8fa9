#pragma once
// XPath over the record DOM: its adapter, the XPath front and the
// selection operations of a node.
#include <string>

#include "xmldoc/dom/node_lists.h"
#include "xmldoc/dom/record_dom.h"
#include "xmldoc/xpath/custom_xpath.h"

namespace ovik::pdom {

class TOXmlPDOMXPathAdapter final : public TXMLDOMAdapter {
public:
  static TXMLDOMAdapterClass Instance();
  IXMLDOMNodeListPtr CreateNodeList(bool aUnique) const override;
  TXMLNodeType NodeType(TXMLDOMNode aNode) const override { return N(aNode)->fNodeType; }
  TXMLDOMNode RootNode(TXMLDOMNode aRefNode) const override;
  bool GetNextNode(TXMLDOMNode aNode, TXPathAxis aAxis, TXMLDOMNode& ioNode) const override;
  TXMLDOMNode GetFirstChild(TXMLDOMNode aNode) const override { return N(aNode)->GetFirstChild(); }
  TXMLDOMNode GetFirstAttribute(TXMLDOMNode aNode) const override { return N(aNode)->GetFirstAttribute(); }
  TXMLDOMNode GetNextSibling(TXMLDOMNode aNode) const override { return N(aNode)->fNextSibling; }
  TXMLDOMNode GetParentNode(TXMLDOMNode aNode) const override { return N(aNode)->fParentNode; }
  std::string GetNodeName(TXMLDOMNode aNode) const override { return N(aNode)->GetNodeName(); }
  int32_t GetNodeNameId(TXMLDOMNode aNode) const override { return N(aNode)->fNodeNameId; }
  std::string GetNodeValue(TXMLDOMNode aNode) const override { return N(aNode)->GetNodeValue(); }
  int32_t GetNodeValueId(TXMLDOMNode aNode) const override { return N(aNode)->fNodeValueId; }
  void GetNodeNameNSURI(TXMLDOMNode aNode, std::string& outNameSpaceURI, std::string& outLocalName) const override;
  void GetNodeNameNSPrefix(TXMLDOMNode aNode, std::string& outNameSpacePrefix,
                           std::string& outLocalName) const override;
  std::string GetNodeText(TXMLDOMNode aNode) const override { return N(aNode)->GetText(); }
  std::string GetNodePath(TXMLDOMNode aNode) const override { return N(aNode)->GetNodePath(); }
  int32_t GetStringId(TXMLDOMNode aRefNode, const std::string& aString) const override;
  std::string GetString(TXMLDOMNode aRefNode, int32_t aStringId) const override;
  bool FindAttribute(TXMLDOMNode aNode, const std::string& aAttributeName, std::string& outValue) const override;
  std::string GetNodeNameSpaceURI(TXMLDOMNode aNode) const override { return N(aNode)->GetNameSpaceURI(); }

private:
  static PXMLNode N(TXMLDOMNode aNode) { return static_cast<PXMLNode>(aNode); }
};

// The XPath object of the record DOM.
class TXPath final : public TCustomXPath {
public:
  TXPath() : TCustomXPath(TOXmlPDOMXPathAdapter::Instance()) {}
};

// Runs aXPath on aNode with the document's read namespace; true when the
// result holds a node. A result that is not a node-set raises.
bool SelectNodes(PXMLNode aNode, const std::string& aXPath, IXMLNodeListPtr& outNodeList);
bool SelectNodes(PXMLNode aNode, const std::string& aXPath,
                 const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, IXMLNodeListPtr& outNodeList);
// The first node, or nil; a plain child or attribute name is looked up
// directly.
bool SelectNode(PXMLNode aNode, const std::string& aXPath, PXMLNode& outNode);

// Finds the path, creating what is missing of it: each "/"-separated step
// is selected, else created when it is a name, @attr, name[@attr] or
// name[@attr=value]. Returns the last node.
PXMLNode SelectNodeCreate(PXMLNode aNode, const std::string& aNodePath);

}  // namespace ovik::pdom
