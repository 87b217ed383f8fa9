#include "xmldoc/cdom/cdom_xpath.h"

#include "rtl/text.h"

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

// Unprefixed names take aNameSpaceURI when given, else the document's read
// namespace with aUseReadNameSpace; a manager replaces both.
IXPathResultPtr RunXPath(PXMLNode aNode, const std::string& aXPath,
                         const std::shared_ptr<IXMLNameSpaceManager>& aManager, bool aUseReadNameSpace,
                         const std::string* aNameSpaceURI = nullptr) {
  TXPath xpath;
  if (aNameSpaceURI) {
    xpath.SetNameSpaceURI(*aNameSpaceURI);
  } else if (aManager) {
    xpath.SetNameSpaceManager(aManager);
  } else if (aUseReadNameSpace) {
    TXMLDocument* doc = aNode->fOwnerDocument;
    switch (doc->GetUseReadNameSpaceURI()) {
      case nsURI: xpath.SetNameSpaceURI(doc->GetReadNameSpaceURI()); break;
      case nsPrefix: xpath.SetNameSpacePrefix(doc->GetReadNameSpacePrefix()); break;
      case nsNo: break;
    }
  }
  xpath.LoadFromString(aXPath);
  return xpath.Execute(aNode);
}

bool RunSelect(PXMLNode aNode, const std::string& aXPath, const std::shared_ptr<IXMLNameSpaceManager>& aManager,
               bool aUseReadNameSpace, IXMLNodeListPtr& outNodeList, const std::string* aNameSpaceURI = nullptr) {
  outNodeList = RunXPath(aNode, aXPath, aManager, aUseReadNameSpace, aNameSpaceURI)->AsNodeList();
  return outNodeList->GetCount() > 0;
}

// Visits the children of aNode in order, with aRecoursive each child's
// subtree right after it, without recursion.
template <class F>
void VisitChildren(PXMLNode aNode, bool aRecoursive, F&& aVisit) {
  for (PXMLNode n = aNode->GetFirstChild(); n;) {
    aVisit(n);
    if (aRecoursive && n->GetFirstChild()) {
      n = n->GetFirstChild();
      continue;
    }
    while (n != aNode && !n->GetNextSibling()) n = n->GetParentNode();
    n = n == aNode ? nullptr : n->GetNextSibling();
  }
}

}  // namespace

IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath) {
  return RunXPath(aNode, aXPath, nullptr, true);
}

IXPathResultPtr ExecuteXPath(PXMLNode aNode, const std::string& aXPath,
                             const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager) {
  return RunXPath(aNode, aXPath, aReadNameSpaceManager, false);
}

bool SelectNodes(PXMLNode aNode, const std::string& aXPath, IXMLNodeListPtr& outNodeList) {
  return RunSelect(aNode, aXPath, nullptr, true, outNodeList);
}

bool SelectNodes(PXMLNode aNode, const std::string& aXPath,
                 const std::shared_ptr<IXMLNameSpaceManager>& aReadNameSpaceManager, IXMLNodeListPtr& outNodeList) {
  return RunSelect(aNode, aXPath, aReadNameSpaceManager, false, outNodeList);
}

bool SelectNode(PXMLNode aNode, const std::string& aXPath, PXMLNode& outNode) {
  outNode = nullptr;
  if (aXPath.empty()) throw EXMLDOMException("XPath cannot be empty.");
  std::string name;
  TXMLChildType childType = ctChild;
  if (ParseSimpleXPath(aXPath, name, childType)) {
    if (childType == ctAttribute) return aNode->FindAttribute(name, outNode);
    return aNode->FindChild(name, outNode);
  }
  IXMLNodeListPtr list;
  if (!SelectNodes(aNode, aXPath, list)) return false;
  outNode = list->Get(0);
  return true;
}

bool SelectNodesNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath,
                   IXMLNodeListPtr& outNodeList) {
  return RunSelect(aNode, aXPath, nullptr, false, outNodeList, &aNameSpaceURI);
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
  // Split at "/" outside quotes.
  std::vector<std::string> items;
  std::string item;
  char quote = 0;
  for (char c : aNodePath) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '/') {
      items.push_back(std::move(item));
      item.clear();
      continue;
    }
    item += c;
  }
  items.push_back(std::move(item));
  if (aNodePath.empty()) throw EXMLDOMException("Path cannot be empty.");
  PXMLNode current = aNode;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& step = items[i];
    if (step.empty()) {
      if (i != 0) throw EXMLDOMException("Node name cannot be empty.");
      current = current->fOwnerDocument->GetNode();
      continue;
    }
    PXMLNode found = nullptr;
    if (SelectNode(current, step, found) && found) {
      current = found;
      continue;
    }
    std::string nodeName, attrName, attrValue;
    if (!ParseSimpleXPathCreate(step, nodeName, attrName, attrValue))
      throw EXMLDOMException("Unsupported node XPath \"" + step + "\" for SelectNodeCreate");
    if (!nodeName.empty()) {
      current = current->AddChild(nodeName);
      if (!attrName.empty()) current->SetAttribute(attrName, attrValue);
    } else {
      PXMLNode attr = current->AddAttribute(attrName, attrValue);
      if (attr || current->FindAttribute(attrName, attr)) current = attr;
    }
  }
  return current;
}

bool GetElementsByTagName(PXMLNode aNode, const std::string& aName, IXMLNodeListPtr& outNodeList,
                          bool aRecoursive) {
  outNodeList = std::make_shared<TXMLResNodeList>();
  const int32_t nameId = aNode->fOwnerDocument->IndexOfString(aName);
  if (nameId < 0) return false;
  VisitChildren(aNode, aRecoursive, [&](PXMLNode n) {
    if (n->fNodeType == ntElement && n->fNodeNameId == nameId) outNodeList->Add(n);
  });
  return outNodeList->GetCount() > 0;
}

bool GetElementsByTagNameNS(PXMLNode aNode, const std::string& aNameSpaceURI, const std::string& aLocalName,
                            IXMLNodeListPtr& outNodeList, bool aRecoursive) {
  outNodeList = std::make_shared<TXMLResNodeList>();
  // A prefix may be declared, or bound to another URI, anywhere in the
  // subtree, so each element with the local name resolves its own prefix.
  VisitChildren(aNode, aRecoursive, [&](PXMLNode n) {
    if (n->fNodeType == ntElement && n->GetLocalName() == aLocalName && n->GetNameSpaceURI() == aNameSpaceURI)
      outNodeList->Add(n);
  });
  return outNodeList->GetCount() > 0;
}

}  // namespace ovik::cdom
