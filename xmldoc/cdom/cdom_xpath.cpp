#include "xmldoc/cdom/cdom_xpath.h"

#include "rtl/text.h"
#include "xmldoc/xpath/node_selection.h"

namespace ovik::cdom {

namespace {

bool IsAncestorOf(PXMLNode aAncestor, PXMLNode aNode) {
  for (PXMLNode n = aNode->GetParentNode(); n; n = n->GetParentNode())
    if (n == aAncestor) return true;
  return false;
}

}  // namespace

TXMLDOMAdapterClass TOXmlCDOMXPathAdapter::Instance() {
  static const TOXmlCDOMXPathAdapter adapter;
  return &adapter;
}

IXMLDOMNodeListPtr TOXmlCDOMXPathAdapter::CreateNodeList(bool aUnique) const {
  return std::make_shared<TXMLDOMNodeList>(Instance(), aUnique);
}

TXMLDOMNode TOXmlCDOMXPathAdapter::RootNode(TXMLDOMNode aRefNode) const {
  return N(aRefNode)->fOwnerDocument->GetNode();
}

bool TOXmlCDOMXPathAdapter::GetNextNode(TXMLDOMNode aNode, TXPathAxis aAxis, TXMLDOMNode& ioNode) const {
  const PXMLNode node = N(aNode);
  PXMLNode cur = N(ioNode);
  const bool first = cur == nullptr;
  if (first) cur = node;
  PXMLNode next = nullptr;
  switch (aAxis) {
    case axAncestorOrSelf:
      next = first ? node : cur->GetParentNode();
      break;
    case axAncestor: next = cur->GetParentNode(); break;
    case axAttribute: next = first ? node->GetFirstAttribute() : cur->GetNextSibling(); break;
    case axChild: next = first ? node->GetFirstChild() : cur->GetNextSibling(); break;
    case axDescendantOrSelf:
    case axDescendant:
      if (first && aAxis == axDescendantOrSelf) {
        next = node;
      } else {
        next = cur->NextNodeInTree();
        if (next && next->GetNodeLevel() <= node->GetNodeLevel()) next = nullptr;
      }
      break;
    case axFollowing:
      if (node->fNodeType == ntAttribute) break;
      if (first) {
        for (PXMLNode n = node; n && !next; n = n->GetParentNode()) next = n->GetNextSibling();
      } else {
        next = cur->NextNodeInTree();
      }
      break;
    case axFollowingSibling:
      if (node->fNodeType != ntAttribute) next = cur->GetNextSibling();
      break;
    case axParent: next = first ? node->GetParentNode() : nullptr; break;
    case axPreceding:
      if (node->fNodeType == ntAttribute) break;
      // Reverse document order; ancestors of the context are skipped.
      for (PXMLNode c = cur;;) {
        const PXMLNode parent = c->GetParentNode();
        if (!parent || parent->fNodeType == ntDocument) break;
        if (c->GetPreviousSibling()) {
          next = c->GetPreviousSibling();
          while (next->GetLastChild()) next = next->GetLastChild();
          break;
        }
        if (!IsAncestorOf(parent, node)) {
          next = parent;
          break;
        }
        c = parent;
      }
      break;
    case axPrecedingSibling:
      if (node->fNodeType != ntAttribute) next = cur->GetPreviousSibling();
      break;
    case axSelf: next = first ? node : nullptr; break;
  }
  ioNode = next;
  return next != nullptr;
}

void TOXmlCDOMXPathAdapter::GetNodeNameNSURI(TXMLDOMNode aNode, std::string& outNameSpaceURI,
                                             std::string& outLocalName) const {
  outNameSpaceURI = N(aNode)->GetNameSpaceURI();
  outLocalName = N(aNode)->GetLocalName();
}

void TOXmlCDOMXPathAdapter::GetNodeNameNSPrefix(TXMLDOMNode aNode, std::string& outNameSpacePrefix,
                                                std::string& outLocalName) const {
  const std::string name = N(aNode)->GetNodeName();
  const size_t colon = name.find(':');
  if (colon == std::string::npos) {
    outNameSpacePrefix.clear();
    outLocalName = name;
  } else {
    outNameSpacePrefix = name.substr(0, colon);
    outLocalName = name.substr(colon + 1);
  }
}

int32_t TOXmlCDOMXPathAdapter::GetStringId(TXMLDOMNode aRefNode, const std::string& aString) const {
  return N(aRefNode)->fOwnerDocument->IndexOfString(aString);
}

std::string TOXmlCDOMXPathAdapter::GetString(TXMLDOMNode aRefNode, int32_t aStringId) const {
  return N(aRefNode)->fOwnerDocument->GetString(aStringId);
}

bool TOXmlCDOMXPathAdapter::FindAttribute(TXMLDOMNode aNode, const std::string& aAttributeName,
                                          std::string& outValue) const {
  if (N(aNode)->FindAttribute(aAttributeName, outValue)) return true;
  outValue.clear();
  return false;
}

TXMLDOMNode TOXmlCDOMXPathAdapter::SelectNode(TXMLDOMNode aNode, const std::string& aXPath,
                                              const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const {
  return cdom::SelectNode(N(aNode), aXPath, aNamespaceManager);
}

IXMLDOMNodeListPtr TOXmlCDOMXPathAdapter::SelectNodes(
    TXMLDOMNode aNode, const std::string& aXPath, const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const {
  IXMLNodeListPtr list;
  cdom::SelectNodes(N(aNode), aXPath, aNamespaceManager, list);
  IXMLDOMNodeListPtr out = CreateNodeList(false);
  for (int32_t i = 0; i < list->GetCount(); ++i) out->Add(list->Get(i));
  return out;
}

std::string TOXmlCDOMXPathAdapter::GetFastNameSpacePrefix(TXMLDOMNode aNodeOfDocument,
                                                         const std::string& aNameSpaceURI) const {
  return N(aNodeOfDocument)->fOwnerDocument->FindDeclaredPrefix(aNameSpaceURI);
}

void TOXmlCDOMXPathAdapter::GetDeclaredNameSpaces(TXMLDOMNode aNode,
                                                  std::shared_ptr<IXMLNameSpaceManager>& outNamespaceManager) const {
  outNamespaceManager = CreateNameSpaceManager();
  std::vector<std::pair<std::string, std::string>> declared;
  N(aNode)->GetDeclaredNameSpaces(declared);
  for (const auto& [prefix, uri] : declared) outNamespaceManager->AddNameSpace(prefix, uri);
}

TXMLDOMNode TOXmlCDOMXPathAdapter::CloneNode(TXMLDOMNode aNode, bool aDeep, TXMLDOMNode aToDocumentOfNode) const {
  return N(aNode)->CloneNode(aDeep, aToDocumentOfNode ? N(aToDocumentOfNode)->fOwnerDocument : nullptr);
}

TXMLDOMNode TOXmlCDOMXPathAdapter::CreateNode(TXMLDOMNode aToDocumentOfNode, TXMLNodeType aNodeType,
                                              const std::string& aNodeName, const std::string& aNodeValue) const {
  return N(aToDocumentOfNode)->fOwnerDocument->CreateNode(aNodeType, aNodeName, aNodeValue);
}

TXMLDOMNode TOXmlCDOMXPathAdapter::CreateDocument(TCustomXMLDocument*& outDocument) const {
  auto* doc = new TXMLDocument();
  outDocument = doc;
  return doc->GetNode();
}

TXMLDOMNode TOXmlCDOMXPathAdapter::LoadDocument(TXMLDOMNode aNode, TElStream& aStream) const {
  TXMLDocument* doc = N(aNode)->fOwnerDocument;
  doc->LoadFromStream(aStream);
  return doc->GetNode();
}

IXMLNodeListPtr TXPathResult::AsNodeList() {
  auto list = std::make_shared<TXMLResNodeList>();
  const IRPNResultPtr& r = RPNResult();
  if (!r || r->IsNull()) return list;
  auto* nodes = dynamic_cast<IXMLDOMNodeList*>(r.get());
  if (!nodes) throw EXPathError("The XPath result is not a node list.");
  for (int32_t i = 0; i < nodes->GetCount(); ++i) list->Add(static_cast<PXMLNode>(nodes->Get(i)));
  return list;
}

// --- selection --------------------------------------------------------------------------------

namespace {

struct TThisDom {
  using PNode = PXMLNode;
  using TXPathObject = TXPath;
  using TDocument = TXMLDocument;
  using TResNodeList = TXMLResNodeList;
  using TNodeListPtr = IXMLNodeListPtr;
  using TResultPtr = IXPathResultPtr;
};
using Sel = TNodeSelection<TThisDom>;

}  // namespace

IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath) {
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
  return Sel::RunSelect(aNode, aXPath, nullptr, false, outNodeList, &aNameSpaceURI);
}

IXMLNodeListPtr SelectNodes(PXMLNode aNode, const std::string& aXPath) {
  IXMLNodeListPtr list;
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
