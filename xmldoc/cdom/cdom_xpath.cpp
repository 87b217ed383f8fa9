/*
 * Offers XPath and tag-name queries on class-DOM nodes as free functions that hand their work to
 * one selection template, instantiated for this DOM. Queries come with or without a namespace
 * manager, or with a single namespace URI. The forms with an out parameter tell success by a bool;
 * the shorter forms call them and return the list or node directly, null when nothing was set. The
 * dummy forms build on the single-node forms and replace null with a node of the document. No
 * state is kept between calls.
 */
#include "xmldoc/cdom/cdom_xpath.h"

#include "rtl/text.h"

namespace ovik::cdom {

// --- selection --------------------------------------------------------------------------------

namespace {
using Sel = TNodeSelection<TClassDomXPathTypes>;
}  // namespace

IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath) {
  // True accompanies the null manager only in the forms that receive neither a manager nor a URI;
  // the others pass false.
  return Sel::RunXPath(aNode, aXPath, nullptr, true);
}

IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath,
                             const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager) {
  return Sel::RunXPath(aNode, aXPath, aReadNameSpaceManager, false);
}

bool SelectNodes(PXMLNode aNode, const std::string& aXPath, IXMLNodeListPtr& outNodeList) {
  return Sel::RunSelect(aNode, aXPath, nullptr, true, outNodeList);
}

bool SelectNodes(PXMLNode aNode, const std::string& aXPath,
                 const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, IXMLNodeListPtr& outNodeList) {
  return Sel::RunSelect(aNode, aXPath, aReadNameSpaceManager, false, outNodeList);
}

bool SelectNode(PXMLNode aNode, const std::string& aXPath, PXMLNode& outNode) {
  return Sel::SelectNode(aNode, aXPath, outNode);
}

bool SelectNodesNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath,
                   IXMLNodeListPtr& outNodeList) {
  // The URI travels as a pointer to the caller's string, which the other forms leave out.
  return Sel::RunSelect(aNode, aXPath, nullptr, false, outNodeList, &aNameSpaceURI);
}

IXMLNodeListPtr SelectNodes(PXMLNode aNode, const std::string& aXPath) {
  IXMLNodeListPtr list;
  // The bool is dropped here, so a caller of this form has to test the list itself before using
  // it.
  SelectNodes(aNode, aXPath, list);
  return list;
}

IXMLNodeListPtr SelectNodes(PXMLNode aNode, const std::string& aXPath,
                            const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager) {
  IXMLNodeListPtr list;
  SelectNodes(aNode, aXPath, aReadNameSpaceManager, list);
  return list;
}

IXMLNodeListPtr SelectNodesNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath) {
  IXMLNodeListPtr list;
  SelectNodesNS(aNode, aNameSpaceURI, aXPath, list);
  return list;
}

PXMLNode SelectNode(PXMLNode aNode, const std::string& aXPath) {
  PXMLNode node = nullptr;
  SelectNode(aNode, aXPath, node);
  return node;
}

bool SelectNode(PXMLNode aNode, const std::string& aXPath,
                const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, PXMLNode& outNode) {
  IXMLNodeListPtr list;
  // Get(0) runs only after SelectNodes has returned true, so this relies on true meaning a list
  // with at least one node. The whole list is built even though one node is wanted.
  outNode = SelectNodes(aNode, aXPath, aReadNameSpaceManager, list) ? list->Get(0) : nullptr;
  return outNode != nullptr;
}

PXMLNode SelectNode(PXMLNode aNode, const std::string& aXPath,
                    const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager) {
  PXMLNode node = nullptr;
  SelectNode(aNode, aXPath, aReadNameSpaceManager, node);
  return node;
}

PXMLNode SelectNodeDummy(PXMLNode aNode, const std::string& aXPath) {
  PXMLNode node = SelectNode(aNode, aXPath);
  // A miss yields the dummy node of aNode's document, so a result can be used without a null test
  // but does not prove a match. aNode itself must not be null, as it is dereferenced on a miss.
  return node ? node : aNode->fOwnerDocument->GetDummyNode();
}

PXMLNode SelectNodeDummy(PXMLNode aNode, const std::string& aXPath,
                         const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager) {
  PXMLNode node = SelectNode(aNode, aXPath, aReadNameSpaceManager);
  return node ? node : aNode->fOwnerDocument->GetDummyNode();
}

PXMLNode SelectNodeCreate(PXMLNode aNode, const std::string& aNodePath) {
  return Sel::SelectNodeCreate(aNode, aNodePath);
}

bool GetElementsByTagName(PXMLNode aNode, const std::string& aName, IXMLNodeListPtr& outNodeList,
                          bool aRecoursive) {
  return Sel::GetElementsByTagName(aNode, aName, outNodeList, aRecoursive);
}

bool GetElementsByTagNameNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aLocalName,
                            IXMLNodeListPtr& outNodeList, bool aRecoursive) {
  return Sel::GetElementsByTagNameNS(aNode, aNameSpaceURI, aLocalName, outNodeList, aRecoursive);
}

}  // namespace ovik::cdom
