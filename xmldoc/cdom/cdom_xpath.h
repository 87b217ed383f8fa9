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
struct TClassDomXPathTypes {
  using PNode = PXMLNode;
  using TDocument = TXMLDocument;
  using TAdapter = TOXmlCDOMXPathAdapter;
  using TXPathObject = TXPath;
  using TResult = TXPathResult;
  using TResultPtr = std::shared_ptr<TXPathResult>;
  using TResNodeList = TXMLResNodeList;
  using TNodeListPtr = IXMLNodeListPtr;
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

// Runs aXPath on aNode with the document's read namespace as the namespace
// of unprefixed names, or with a namespace manager.
IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath);
IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath,
                             const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);

// Runs aXPath on aNode with the document's read namespace; true when the
// result holds a node. A result that is not a node-set raises.
bool SelectNodes(PXMLNode aNode, const std::string& aXPath, IXMLNodeListPtr& outNodeList);
bool SelectNodes(PXMLNode aNode, const std::string& aXPath,
                 const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, IXMLNodeListPtr& outNodeList);
// With aNameSpaceURI as the namespace of unprefixed names.
bool SelectNodesNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath,
                   IXMLNodeListPtr& outNodeList);
// The list only.
IXMLNodeListPtr SelectNodes(PXMLNode aNode, const std::string& aXPath);
IXMLNodeListPtr SelectNodes(PXMLNode aNode, const std::string& aXPath,
                            const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);
IXMLNodeListPtr SelectNodesNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath);
// The first node, or nil; a plain child or attribute name is looked up
// directly.
bool SelectNode(PXMLNode aNode, const std::string& aXPath, PXMLNode& outNode);
PXMLNode SelectNode(PXMLNode aNode, const std::string& aXPath);
// Through the XPath engine always.
bool SelectNode(PXMLNode aNode, const std::string& aXPath,
                const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, PXMLNode& outNode);
PXMLNode SelectNode(PXMLNode aNode, const std::string& aXPath,
                    const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);
// The first node, else the document's dummy node.
PXMLNode SelectNodeDummy(PXMLNode aNode, const std::string& aXPath);
PXMLNode SelectNodeDummy(PXMLNode aNode, const std::string& aXPath,
                         const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager);

// Finds the path, creating what is missing of it: each "/"-separated step
// is selected, else created when it is a name, @attr, name[@attr] or
// name[@attr=value]. Returns the last node.
PXMLNode SelectNodeCreate(PXMLNode aNode, const std::string& aNodePath);

// The elements of that name among the children (with aRecoursive, the whole
// subtree in document order). The list is always assigned; true when it
// holds one.
bool GetElementsByTagName(PXMLNode aNode, const std::string& aName, IXMLNodeListPtr& outNodeList,
                          bool aRecoursive = true);
// The same by namespace URI and local name, each element's namespace taken
// from the declarations in scope where it stands.
bool GetElementsByTagNameNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aLocalName,
                            IXMLNodeListPtr& outNodeList, bool aRecoursive = true);

}  // namespace ovik::cdom
