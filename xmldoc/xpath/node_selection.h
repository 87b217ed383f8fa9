#pragma once
// The selection operations of a node, written once for both document
// models: TDom names the model's node pointer, document, XPath object,
// result list and list pointer.
#include <memory>
#include <string>
#include <vector>

#include "xmldoc/xpath/custom_xpath.h"

namespace ovik {

template <class TDom>
struct TNodeSelection {
  using PNode = typename TDom::PNode;
  using TXPathObject = typename TDom::TXPathObject;
  using TDocument = typename TDom::TDocument;
  using TResNodeList = typename TDom::TResNodeList;
  using TNodeListPtr = typename TDom::TNodeListPtr;
  using TResultPtr = typename TDom::TResultPtr;
  using TManagerPtr = std::shared_ptr<IXMLNameSpaceManager>;

  // Unprefixed names take aNameSpaceURI when given, else the document's read
  // namespace with aUseReadNameSpace; a manager replaces both.
  static TResultPtr RunXPath(PNode aNode, const std::string& aXPath, const TManagerPtr& aManager,
                             bool aUseReadNameSpace, const std::string* aNameSpaceURI = nullptr) {
    TXPathObject xpath;
    if (aNameSpaceURI) {
      xpath.SetNameSpaceURI(*aNameSpaceURI);
    } else if (aManager) {
      xpath.SetNameSpaceManager(aManager);
    } else if (aUseReadNameSpace) {
      TDocument* doc = aNode->fOwnerDocument;
      switch (doc->GetUseReadNameSpaceURI()) {
        case nsURI: xpath.SetNameSpaceURI(doc->GetReadNameSpaceURI()); break;
        case nsPrefix: xpath.SetNameSpacePrefix(doc->GetReadNameSpacePrefix()); break;
        case nsNo: break;
      }
    }
    xpath.LoadFromString(aXPath);
    return xpath.Execute(aNode);
  }

  static bool RunSelect(PNode aNode, const std::string& aXPath, const TManagerPtr& aManager, bool aUseReadNameSpace,
                        TNodeListPtr& outNodeList, const std::string* aNameSpaceURI = nullptr) {
    outNodeList = RunXPath(aNode, aXPath, aManager, aUseReadNameSpace, aNameSpaceURI)->AsNodeList();
    return outNodeList->GetCount() > 0;
  }

  // Visits the children of aNode in order, with aRecoursive each child's
  // subtree right after it, without recursion.
  template <class F>
  static void VisitChildren(PNode aNode, bool aRecoursive, F&& aVisit) {
    for (PNode n = aNode->GetFirstChild(); n;) {
      aVisit(n);
      if (aRecoursive && n->GetFirstChild()) {
        n = n->GetFirstChild();
        continue;
      }
      while (n != aNode && !n->GetNextSibling()) n = n->GetParentNode();
      n = n == aNode ? nullptr : n->GetNextSibling();
    }
  }

  static bool SelectNode(PNode aNode, const std::string& aXPath, PNode& outNode) {
    outNode = nullptr;
    if (aXPath.empty()) throw EXMLDOMException("XPath cannot be empty.");
    std::string name;
    TXMLChildType childType = ctChild;
    if (ParseSimpleXPath(aXPath, name, childType)) {
      if (childType == ctAttribute) return aNode->FindAttribute(name, outNode);
      return aNode->FindChild(name, outNode);
    }
    TNodeListPtr list;
    if (!RunSelect(aNode, aXPath, nullptr, true, list)) return false;
    outNode = list->Get(0);
    return true;
  }

  static PNode SelectNodeCreate(PNode aNode, const std::string& aNodePath) {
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
    PNode current = aNode;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string& step = items[i];
      if (step.empty()) {
        if (i != 0) throw EXMLDOMException("Node name cannot be empty.");
        current = current->fOwnerDocument->GetNode();
        continue;
      }
      PNode found = nullptr;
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
        PNode attr = current->AddAttribute(attrName, attrValue);
        if (attr || current->FindAttribute(attrName, attr)) current = attr;
      }
    }
    return current;
  }

  static bool GetElementsByTagName(PNode aNode, const std::string& aName, TNodeListPtr& outNodeList,
                            bool aRecoursive) {
    outNodeList = std::make_shared<TResNodeList>();
    const int32_t nameId = aNode->fOwnerDocument->IndexOfString(aName);
    if (nameId < 0) return false;
    VisitChildren(aNode, aRecoursive, [&](PNode n) {
      if (n->fNodeType == ntElement && n->fNodeNameId == nameId) outNodeList->Add(n);
    });
    return outNodeList->GetCount() > 0;
  }

  static bool GetElementsByTagNameNS(PNode aNode, const std::string& aNameSpaceURI, const std::string& aLocalName,
                              TNodeListPtr& outNodeList, bool aRecoursive) {
    outNodeList = std::make_shared<TResNodeList>();
    // A prefix may be declared, or bound to another URI, anywhere in the
    // subtree, so each element with the local name resolves its own prefix.
    VisitChildren(aNode, aRecoursive, [&](PNode n) {
      if (n->fNodeType == ntElement && n->GetLocalName() == aLocalName && n->GetNameSpaceURI() == aNameSpaceURI)
        outNodeList->Add(n);
    });
    return outNodeList->GetCount() > 0;
  }
};

// Maps a model's node pointer to the type list of TNodeSelection; each
// model specialises it, so that the functions below serve its nodes.
template <class PNode>
struct TDomOfNode;

// The selection operations as functions of the node; each model's
// namespace brings them in with a using-declaration.
namespace dom_selection {

template <class PNode>
using TDomOf = typename TDomOfNode<PNode>::type;
template <class PNode>
using TListOf = typename TDomOf<PNode>::TNodeListPtr;
using TManagerPtr = std::shared_ptr<IXMLNameSpaceManager>;

// Runs aXPath on aNode with the document's read namespace as the namespace
// of unprefixed names, or with a namespace manager.
template <class PNode, class TDom = TDomOf<PNode>>
typename TDom::TResultPtr ExecuteXPath(PNode aNode, const std::string& aXPath) {
  return TNodeSelection<TDom>::RunXPath(aNode, aXPath, nullptr, true);
}
template <class PNode, class TDom = TDomOf<PNode>>
typename TDom::TResultPtr ExecuteXPath(PNode aNode, const std::string& aXPath,
                                       const TManagerPtr& aReadNameSpaceManager) {
  return TNodeSelection<TDom>::RunXPath(aNode, aXPath, aReadNameSpaceManager, false);
}

// Runs aXPath on aNode with the document's read namespace; true when the
// result holds a node. A result that is not a node-set raises.
template <class PNode, class TDom = TDomOf<PNode>>
bool SelectNodes(PNode aNode, const std::string& aXPath, typename TDom::TNodeListPtr& outNodeList) {
  return TNodeSelection<TDom>::RunSelect(aNode, aXPath, nullptr, true, outNodeList);
}
template <class PNode, class TDom = TDomOf<PNode>>
bool SelectNodes(PNode aNode, const std::string& aXPath, const TManagerPtr& aReadNameSpaceManager,
                 typename TDom::TNodeListPtr& outNodeList) {
  return TNodeSelection<TDom>::RunSelect(aNode, aXPath, aReadNameSpaceManager, false, outNodeList);
}
// With aNameSpaceURI as the namespace of unprefixed names.
template <class PNode, class TDom = TDomOf<PNode>>
bool SelectNodesNS(PNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath,
                   typename TDom::TNodeListPtr& outNodeList) {
  return TNodeSelection<TDom>::RunSelect(aNode, aXPath, nullptr, false, outNodeList, &aNameSpaceURI);
}
// The list only.
template <class PNode>
TListOf<PNode> SelectNodes(PNode aNode, const std::string& aXPath) {
  TListOf<PNode> list;
  SelectNodes(aNode, aXPath, list);
  return list;
}
template <class PNode>
TListOf<PNode> SelectNodes(PNode aNode, const std::string& aXPath, const TManagerPtr& aReadNameSpaceManager) {
  TListOf<PNode> list;
  SelectNodes(aNode, aXPath, aReadNameSpaceManager, list);
  return list;
}
template <class PNode>
TListOf<PNode> SelectNodesNS(PNode aNode, const std::string& aNameSpaceURI, const std::string& aXPath) {
  TListOf<PNode> list;
  SelectNodesNS(aNode, aNameSpaceURI, aXPath, list);
  return list;
}

// The first node, or nil; a plain child or attribute name is looked up
// directly.
template <class PNode, class TDom = TDomOf<PNode>>
bool SelectNode(PNode aNode, const std::string& aXPath, PNode& outNode) {
  return TNodeSelection<TDom>::SelectNode(aNode, aXPath, outNode);
}
template <class PNode, class TDom = TDomOf<PNode>>
PNode SelectNode(PNode aNode, const std::string& aXPath) {
  PNode node = nullptr;
  SelectNode(aNode, aXPath, node);
  return node;
}
// Through the XPath engine always.
template <class PNode, class TDom = TDomOf<PNode>>
bool SelectNode(PNode aNode, const std::string& aXPath, const TManagerPtr& aReadNameSpaceManager, PNode& outNode) {
  typename TDom::TNodeListPtr list;
  outNode = SelectNodes(aNode, aXPath, aReadNameSpaceManager, list) ? list->Get(0) : nullptr;
  return outNode != nullptr;
}
template <class PNode, class TDom = TDomOf<PNode>>
PNode SelectNode(PNode aNode, const std::string& aXPath, const TManagerPtr& aReadNameSpaceManager) {
  PNode node = nullptr;
  SelectNode(aNode, aXPath, aReadNameSpaceManager, node);
  return node;
}
// The first node, else the document's dummy node.
template <class PNode, class TDom = TDomOf<PNode>>
PNode SelectNodeDummy(PNode aNode, const std::string& aXPath) {
  PNode node = SelectNode(aNode, aXPath);
  return node ? node : aNode->fOwnerDocument->GetDummyNode();
}
template <class PNode, class TDom = TDomOf<PNode>>
PNode SelectNodeDummy(PNode aNode, const std::string& aXPath, const TManagerPtr& aReadNameSpaceManager) {
  PNode node = SelectNode(aNode, aXPath, aReadNameSpaceManager);
  return node ? node : aNode->fOwnerDocument->GetDummyNode();
}

// Finds the path, creating what is missing of it: each "/"-separated step
// is selected, else created when it is a name, @attr, name[@attr] or
// name[@attr=value]. Returns the last node.
template <class PNode, class TDom = TDomOf<PNode>>
PNode SelectNodeCreate(PNode aNode, const std::string& aNodePath) {
  return TNodeSelection<TDom>::SelectNodeCreate(aNode, aNodePath);
}

// The elements of that name among the children (with aRecoursive, the whole
// subtree in document order). The list is always assigned; true when it
// holds one.
template <class PNode, class TDom = TDomOf<PNode>>
bool GetElementsByTagName(PNode aNode, const std::string& aName, typename TDom::TNodeListPtr& outNodeList,
                          bool aRecoursive = true) {
  return TNodeSelection<TDom>::GetElementsByTagName(aNode, aName, outNodeList, aRecoursive);
}
// The same by namespace URI and local name, each element's namespace taken
// from the declarations in scope where it stands.
template <class PNode, class TDom = TDomOf<PNode>>
bool GetElementsByTagNameNS(PNode aNode, const std::string& aNameSpaceURI, const std::string& aLocalName,
                            typename TDom::TNodeListPtr& outNodeList, bool aRecoursive = true) {
  return TNodeSelection<TDom>::GetElementsByTagNameNS(aNode, aNameSpaceURI, aLocalName, outNodeList, aRecoursive);
}

}  // namespace dom_selection

}  // namespace ovik
