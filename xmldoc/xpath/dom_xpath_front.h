/*
 * Puts a typed document model behind the untyped adapter interface of the XPath engine, and turns
 * the engine's results back into typed node lists. A node enters as a plain pointer, is cast back
 * to the model's node type, and the question is forwarded to the node or to its owner document.
 * TDomXPath hands the model's shared adapter to the engine; its Execute wraps the raw result,
 * whose AsNodeList casts the handles again. The casts are unchecked, so handles of one model must
 * never reach the adapter or result class of another.
 */
#pragma once
// The DOM adapter, the XPath result and the XPath object of a document
// model, written once for both models. TDom is the model's type list
// (TDomXPathTypesOf) with the one answer the models compute their own way:
// FastNameSpacePrefix(document, uri).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xmldoc/dom_node_lists.h"
#include "xmldoc/xpath/custom_xpath.h"
#include "xmldoc/xpath/node_selection.h"

namespace ovik {

// Holds nothing but aliases, and names the classes only through pointers, shared pointers and type
// names, so forward declarations are enough to instantiate it. That lets a model list its adapter,
// XPath and result classes before they are defined, although those classes are themselves built
// from the list.
template <class TNode, class TDocumentClass, class TAdapterClass, class TXPathClass, class TResultClass,
          class TResNodeListClass>
struct TDomXPathTypesOf {
  using PNode = TNode*;
  using TDocument = TDocumentClass;
  using TAdapter = TAdapterClass;
  using TXPathObject = TXPathClass;
  using TResult = TResultClass;
  using TResultPtr = std::shared_ptr<TResultClass>;
  using TResNodeList = TResNodeListClass;
  using TNodeListPtr = std::shared_ptr<IXMLNodeListOf<TNode*>>;
};

// Keeps no data members, so one const object can serve all documents of the model. Most methods
// dereference the node at once and need a non-null handle; those that go through fOwnerDocument
// also need a node that has an owner.
template <class TDom>
class TDomXPathAdapter : public TXMLDOMAdapter {
public:
  using PNode = typename TDom::PNode;
  using TDocument = typename TDom::TDocument;
  using TAdapter = typename TDom::TAdapter;

  // Creates the model's own adapter class, not this base, so overrides made there take effect. The
  // object is built on the first call and lives until the program ends, which lets node lists and
  // XPath objects keep the bare pointer without owning it.
  static TXMLDOMAdapterClass Instance() {
    static const TAdapter adapter;
    return &adapter;
  }
  IXMLDOMNodeListPtr CreateNodeList(bool aUnique) const override {
    return std::make_shared<TXMLDOMNodeList>(Instance(), aUnique);
  }
  TXMLNodeType NodeType(TXMLDOMNode aNode) const override { return N(aNode)->fNodeType; }
  // Asks the owner document instead of climbing the parents, so a node detached from the tree
  // still yields the document node. A walk down from that root then does not meet the node, a case
  // TXMLDOMNodeList::PutInDocumentOrder provides for.
  TXMLDOMNode RootNode(TXMLDOMNode aRefNode) const override { return N(aRefNode)->fOwnerDocument->GetNode(); }

  // A stateless cursor: ioNode is both the position and the result, and each step is worked out
  // from it and the context aNode. At the end ioNode becomes null, which is also the start signal,
  // so a further call after false begins the axis again. Changing the tree between calls changes
  // what the next step finds.
  bool GetNextNode(TXMLDOMNode aNode, TXPathAxis aAxis, TXMLDOMNode& ioNode) const override {
    const PNode node = N(aNode);
    PNode cur = N(ioNode);
    const bool first = cur == nullptr;
    if (first) cur = node;
    PNode next = nullptr;
    switch (aAxis) {
      case axAncestorOrSelf:
        // The context itself is the first answer; after that each step climbs one parent, nearest
        // first.
        next = first ? node : cur->GetParentNode();
        break;
      case axAncestor: next = cur->GetParentNode(); break;
      // Attributes form a sibling chain of their own, so only the first step differs from the
      // child axis.
      case axAttribute: next = first ? node->GetFirstAttribute() : cur->GetNextSibling(); break;
      case axChild: next = first ? node->GetFirstChild() : cur->GetNextSibling(); break;
      case axDescendantOrSelf:
      case axDescendant:
        if (first && aAxis == axDescendantOrSelf) {
          next = node;
        } else {
          next = NextInTree(cur);
          // The tree step knows nothing of the context and runs on past its subtree, so the level
          // ends the axis. With a context at level 2, nodes at level 3 or deeper are its
          // descendants; the first one met at level 2 or 1 lies outside. Without the test the axis
          // would go on to the end of the document.
          if (next && next->GetNodeLevel() <= node->GetNodeLevel()) next = nullptr;
        }
        break;
      case axFollowing:
        // Leaves next null, so an attribute has an empty following axis.
        if (node->fNodeType == ntAttribute) break;
        if (first) {
          // The first step must skip the context's own descendants, so it takes the next sibling
          // of the context or of its nearest ancestor that has one. Later steps may enter
          // children, since everything from there on follows the context.
          for (PNode n = node; n && !next; n = n->GetParentNode()) next = n->GetNextSibling();
        } else {
          next = NextInTree(cur);
        }
        break;
      case axFollowingSibling:
        // The guard is needed because the next sibling of an attribute is another attribute, which
        // would otherwise be returned here.
        if (node->fNodeType != ntAttribute) next = cur->GetNextSibling();
        break;
      // Without the test for the first call the axis would answer the same parent for ever.
      case axParent: next = first ? node->GetParentNode() : nullptr; break;
      case axPreceding:
        if (node->fNodeType == ntAttribute) break;
        // Reverse document order; ancestors of the context are skipped.
        for (PNode c = cur;;) {
          // Take r holding a and d, a holding b and c, d holding e, and the context e. From e
          // there is no previous sibling and d is an ancestor, so the loop climbs to d, whose
          // previous sibling a leads down to c. The next calls give b, then a; from a the loop
          // climbs to r, whose parent is the document, and ends.
          const PNode parent = c->GetParentNode();
          if (!parent || parent->fNodeType == ntDocument) break;
          if (c->GetPreviousSibling()) {
            next = c->GetPreviousSibling();
            while (next->GetLastChild()) next = next->GetLastChild();
            break;
          }
          // Reached from a first child: the parent is the next node backwards, unless it contains
          // the context, in which case the loop climbs past it without returning it.
          if (!IsAncestorOf(parent, node)) {
            next = parent;
            break;
          }
          c = parent;
        }
        break;
      case axPrecedingSibling:
        // Runs backwards from the context, so the nearest sibling comes first.
        if (node->fNodeType != ntAttribute) next = cur->GetPreviousSibling();
        break;
      case axSelf: next = first ? node : nullptr; break;
    }
    ioNode = next;
    return next != nullptr;
  }

  TXMLDOMNode GetFirstChild(TXMLDOMNode aNode) const override { return N(aNode)->GetFirstChild(); }
  TXMLDOMNode GetFirstAttribute(TXMLDOMNode aNode) const override { return N(aNode)->GetFirstAttribute(); }
  TXMLDOMNode GetNextSibling(TXMLDOMNode aNode) const override { return N(aNode)->GetNextSibling(); }
  TXMLDOMNode GetParentNode(TXMLDOMNode aNode) const override { return N(aNode)->GetParentNode(); }
  std::string GetNodeName(TXMLDOMNode aNode) const override { return N(aNode)->GetNodeName(); }
  int32_t GetNodeNameId(TXMLDOMNode aNode) const override { return N(aNode)->fNodeNameId; }
  std::string GetNodeValue(TXMLDOMNode aNode) const override { return N(aNode)->GetNodeValue(); }
  int32_t GetNodeValueId(TXMLDOMNode aNode) const override { return N(aNode)->fNodeValueId; }
  void GetNodeNameNSURI(TXMLDOMNode aNode, std::string& outNameSpaceURI, std::string& outLocalName) const override {
    outNameSpaceURI = N(aNode)->GetNameSpaceURI();
    outLocalName = N(aNode)->GetLocalName();
  }
  void GetNodeNameNSPrefix(TXMLDOMNode aNode, std::string& outNameSpacePrefix,
                           std::string& outLocalName) const override {
    const std::string name = N(aNode)->GetNodeName();
    const size_t colon = name.find(':');
    // The split is at the first colon: "a:b" gives "a" and "b", "a:b:c" gives "a" and "b:c", and a
    // name without a colon gets an empty prefix.
    if (colon == std::string::npos) {
      outNameSpacePrefix.clear();
      outLocalName = name;
    } else {
      outNameSpacePrefix = name.substr(0, colon);
      outLocalName = name.substr(colon + 1);
    }
  }
  std::string GetNodeText(TXMLDOMNode aNode, uint64_t* aWalked = nullptr) const override {
    return N(aNode)->GetText(aWalked);
  }
  std::string GetNodePath(TXMLDOMNode aNode) const override { return N(aNode)->GetNodePath(); }
  int32_t GetStringId(TXMLDOMNode aRefNode, const std::string& aString) const override {
    return N(aRefNode)->fOwnerDocument->IndexOfString(aString);
  }
  std::string GetString(TXMLDOMNode aRefNode, int32_t aStringId) const override {
    return N(aRefNode)->fOwnerDocument->GetString(aStringId);
  }
  bool FindAttribute(TXMLDOMNode aNode, const std::string& aAttributeName, std::string& outValue) const override {
    if (N(aNode)->FindAttribute(aAttributeName, outValue)) return true;
    // Clears what the caller's string held before, so a miss never leaves an old value in it.
    outValue.clear();
    return false;
  }
  std::string GetNodeNameSpaceURI(TXMLDOMNode aNode) const override { return N(aNode)->GetNameSpaceURI(); }
  bool GetNodeDoPreserveWhiteSpace(TXMLDOMNode aNode) const override { return N(aNode)->DoPreserveWhiteSpace(); }
  TXMLDOMNode SelectNode(TXMLDOMNode aNode, const std::string& aXPath,
                         const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const override {
    typename TDom::TNodeListPtr list;
    return Select(aNode, aXPath, aNamespaceManager, list) ? list->Get(0) : nullptr;
  }
  IXMLDOMNodeListPtr SelectNodes(TXMLDOMNode aNode, const std::string& aXPath,
                                 const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const override {
    typename TDom::TNodeListPtr list;
    // The outcome is ignored, but the list is read right after, so RunSelect has to set it even
    // when it returns false.
    Select(aNode, aXPath, aNamespaceManager, list);
    // The copy is a non-unique list: it takes the nodes in the order selected and tests none for
    // duplicates.
    IXMLDOMNodeListPtr out = CreateNodeList(false);
    for (int32_t i = 0; i < list->GetCount(); ++i) out->Add(list->Get(i));
    return out;
  }
  std::string GetFastNameSpacePrefix(TXMLDOMNode aNodeOfDocument, const std::string& aNameSpaceURI) const override {
    return TDom::FastNameSpacePrefix(*N(aNodeOfDocument)->fOwnerDocument, aNameSpaceURI);
  }
  void GetDeclaredNameSpaces(TXMLDOMNode aNode,
                             std::shared_ptr<IXMLNameSpaceManager>& outNamespaceManager) const override {
    // Replaces whatever manager the caller passed in; nothing is merged into it.
    outNamespaceManager = CreateNameSpaceManager();
    std::vector<std::pair<std::string, std::string>> declared;
    N(aNode)->GetDeclaredNameSpaces(declared);
    for (const auto& [prefix, uri] : declared) outNamespaceManager->AddNameSpace(prefix, uri);
  }
  void RemoveNodeFromParent(TXMLDOMNode aNode) const override { N(aNode)->RemoveSelfFromParent(); }
  void SetNodeValue(TXMLDOMNode aNode, const std::string& aNodeValue) const override {
    N(aNode)->SetNodeValue(aNodeValue);
  }
  void SetAttribute(TXMLDOMNode aNode, const std::string& aAttributeName,
                    const std::string& aAttributeValue) const override {
    N(aNode)->SetAttribute(aAttributeName, aAttributeValue);
  }
  void AddText(TXMLDOMNode aNode, const std::string& aText) const override { N(aNode)->AddText(aText); }
  TXMLDOMNode CloneNode(TXMLDOMNode aNode, bool aDeep, TXMLDOMNode aToDocumentOfNode) const override {
    // The target is tested first because its document is read through it; a null target is passed
    // on as a null document.
    return N(aNode)->CloneNode(aDeep, aToDocumentOfNode ? N(aToDocumentOfNode)->fOwnerDocument : nullptr);
  }
  TXMLDOMNode CreateNode(TXMLDOMNode aToDocumentOfNode, TXMLNodeType aNodeType, const std::string& aNodeName,
                         const std::string& aNodeValue) const override {
    return N(aToDocumentOfNode)->fOwnerDocument->CreateNode(aNodeType, aNodeName, aNodeValue);
  }
  void DeleteNode(TXMLDOMNode aNode) const override { N(aNode)->DeleteSelf(); }
  TXMLDOMNode AppendChild(TXMLDOMNode aNode, TXMLDOMNode aChild) const override {
    return N(aNode)->AppendChild(N(aChild));
  }
  TXMLDOMNode InsertBefore(TXMLDOMNode aNode, TXMLDOMNode aNewChild, TXMLDOMNode aRefChild) const override {
    return N(aNode)->InsertBefore(N(aNewChild), N(aRefChild));
  }
  TXMLDOMNode CreateDocument(TCustomXMLDocument*& outDocument) const override {
    auto* doc = new TDocument();
    outDocument = doc;
    return doc->GetNode();
  }
  TXMLDOMNode LoadDocument(TXMLDOMNode aNode, TElStream& aStream) const override {
    TDocument* doc = N(aNode)->fOwnerDocument;
    doc->LoadFromStream(aStream);
    // Any node of the document may be passed in; what comes back is the document node, asked for
    // after loading.
    return doc->GetNode();
  }
  // Deletes the whole document object, whichever of its nodes is given.
  void FreeDocument(TXMLDOMNode aNode) const override { delete N(aNode)->fOwnerDocument; }
  TCustomXMLDocument* GetDocument(TXMLDOMNode aNode) const override { return N(aNode)->fOwnerDocument; }
  std::string GetXML(TXMLDOMNode aNode, TXMLIndentType aIndentType) const override {
    return N(aNode)->XML(aIndentType);
  }
  void SaveToWriter(TXMLDOMNode aNode, TXMLWriter& aWriter) const override {
    // Starts at zero for each call and is not reported back to the caller.
    uint64_t counter = 0;
    N(aNode)->SaveToWriter(aWriter, counter);
  }

private:
  // Null stays null, which GetNextNode relies on to recognise the first call.
  static PNode N(TXMLDOMNode aNode) { return static_cast<PNode>(aNode); }
  static bool Select(TXMLDOMNode aNode, const std::string& aXPath,
                     const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager,
                     typename TDom::TNodeListPtr& outList) {
    return TNodeSelection<TDom>::RunSelect(N(aNode), aXPath, aNamespaceManager, false, outList);
  }
  // The next node in document order over the child chains.
  static PNode NextInTree(PNode n) {
    // Pre-order: with r holding a and c, and a holding b, the steps from r are a, b, c, then null.
    // There is no bound but the top of the tree, so a caller that wants one subtree must stop by
    // itself.
    if (n->GetFirstChild()) return n->GetFirstChild();
    for (; n; n = n->GetParentNode())
      if (n->GetNextSibling()) return n->GetNextSibling();
    return nullptr;
  }
  static bool IsAncestorOf(PNode aAncestor, PNode aNode) {
    // Starts at the parent, so a node does not count as its own ancestor.
    for (PNode n = aNode->GetParentNode(); n; n = n->GetParentNode())
      if (n == aAncestor) return true;
    return false;
  }
};

// An execution's result, with its nodes as the model's result list.
template <class TDom>
class TDomXPathResult : public TXPathCustomResult {
public:
  explicit TDomXPathResult(IRPNResultPtr aRPNResult) : TXPathCustomResult(std::move(aRPNResult)) {}
  // Empty for a null result; raises for values that are not nodes.
  typename TDom::TNodeListPtr AsNodeList() {
    auto list = std::make_shared<typename TDom::TResNodeList>();
    const IRPNResultPtr& r = RPNResult();
    if (!r || r->IsNull()) return list;
    // A single node also presents itself as a list of one, so it passes here; numbers or strings
    // do not.
    auto* nodes = r->AsNodeList();
    if (!nodes) throw EXPathError("The XPath result is not a node list.");
    for (int32_t i = 0; i < nodes->GetCount(); ++i) list->Add(static_cast<typename TDom::PNode>(nodes->Get(i)));
    return list;
  }
};

// The typed face of an XPath object: callers can hold it without seeing the engine class, and
// Execute takes and returns the model's own types.
template <class TDom>
class IDomXPath {
public:
  virtual ~IDomXPath() = default;
  virtual const std::shared_ptr<IXMLNameSpaceManager>& GetNameSpaceManager() const = 0;
  virtual const TXPathOnGetVariable& GetOnGetVariable() const = 0;
  virtual void SetNameSpaceManager(std::shared_ptr<IXMLNameSpaceManager> aValue) = 0;
  virtual void SetOnGetVariable(TXPathOnGetVariable aValue) = 0;
  virtual void LoadFromString(const std::string& aString) = 0;
  virtual typename TDom::TResultPtr Execute(typename TDom::PNode aNode) = 0;
};

// The XPath object of a model.
template <class TDom>
class TDomXPath : public TCustomXPath, public IDomXPath<TDom> {
public:
  TDomXPath() : TCustomXPath(TDom::TAdapter::Instance()) {}
  const std::shared_ptr<IXMLNameSpaceManager>& GetNameSpaceManager() const override {
    // The qualified name is essential: an unqualified call would find this override and recurse
    // without end. The same holds for the forwarding methods below.
    return TCustomXPath::GetNameSpaceManager();
  }
  const TXPathOnGetVariable& GetOnGetVariable() const override { return TCustomXPath::GetOnGetVariable(); }
  void SetNameSpaceManager(std::shared_ptr<IXMLNameSpaceManager> aValue) override {
    TCustomXPath::SetNameSpaceManager(std::move(aValue));
  }
  void SetOnGetVariable(TXPathOnGetVariable aValue) override { TCustomXPath::SetOnGetVariable(std::move(aValue)); }
  void LoadFromString(const std::string& aString) override { TCustomXPath::LoadFromString(aString); }
  // The raw value stays reachable through the positional forms.
  using TCustomXPath::Execute;
  typename TDom::TResultPtr Execute(typename TDom::PNode aNode) override {
    // The node is turned into an untyped handle for the engine's Execute, and the raw result is
    // wrapped at once; the typed list is built later, on each call of AsNodeList.
    return std::make_shared<typename TDom::TResult>(TCustomXPath::Execute(TXMLDOMNode(aNode)));
  }
};

}  // namespace ovik
