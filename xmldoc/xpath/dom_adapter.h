#pragma once
// XPath works on any document model through an adapter: a node is an
// untyped pointer and every question about it goes through the adapter.
// This file also holds the node-carrying values of the expression engine.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "rtl/streams.h"
#include "xmldoc/expr/rpn_results.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {

enum TXPathAxis : uint8_t {
  axAncestor, axAncestorOrSelf, axAttribute, axChild, axDescendant, axDescendantOrSelf, axFollowing,
  axFollowingSibling, axParent, axPreceding, axPrecedingSibling, axSelf
};

using TXMLDOMNode = void*;
class TXMLWriter;
class TCustomXMLDocument;
class IXMLNameSpaceManager;
class IXMLDOMNodeList;
using IXMLDOMNodeListPtr = std::shared_ptr<IXMLDOMNodeList>;
using TXMLDOMNodeCompare = std::function<int32_t(TXMLDOMNode, TXMLDOMNode)>;

// Stateless: one shared object per document model.
class TXMLDOMAdapter {
public:
  virtual ~TXMLDOMAdapter() = default;
  virtual IXMLDOMNodeListPtr CreateNodeList(bool aUnique) const = 0;
  virtual TXMLNodeType NodeType(TXMLDOMNode aNode) const = 0;
  virtual TXMLDOMNode RootNode(TXMLDOMNode aRefNode) const = 0;
  // Called with ioNode none for the first node of the axis; false at the end.
  virtual bool GetNextNode(TXMLDOMNode aNode, TXPathAxis aAxis, TXMLDOMNode& ioNode) const = 0;
  virtual TXMLDOMNode GetFirstChild(TXMLDOMNode aNode) const = 0;
  virtual TXMLDOMNode GetFirstAttribute(TXMLDOMNode aNode) const = 0;
  virtual TXMLDOMNode GetNextSibling(TXMLDOMNode aNode) const = 0;
  virtual TXMLDOMNode GetParentNode(TXMLDOMNode aNode) const = 0;
  virtual std::string GetNodeName(TXMLDOMNode aNode) const = 0;
  virtual int32_t GetNodeNameId(TXMLDOMNode aNode) const = 0;
  virtual std::string GetNodeValue(TXMLDOMNode aNode) const = 0;
  virtual int32_t GetNodeValueId(TXMLDOMNode aNode) const = 0;
  virtual void GetNodeNameNSURI(TXMLDOMNode aNode, std::string& outNameSpaceURI, std::string& outLocalName) const = 0;
  virtual void GetNodeNameNSPrefix(TXMLDOMNode aNode, std::string& outNameSpacePrefix,
                                   std::string& outLocalName) const = 0;
  // aWalked, when given, grows by the nodes the text of an element or
  // document walked.
  virtual std::string GetNodeText(TXMLDOMNode aNode, uint64_t* aWalked = nullptr) const = 0;
  virtual std::string GetNodePath(TXMLDOMNode aNode) const = 0;
  virtual int32_t GetStringId(TXMLDOMNode aRefNode, const std::string& aString) const = 0;
  virtual std::string GetString(TXMLDOMNode aRefNode, int32_t aStringId) const = 0;
  virtual bool FindAttribute(TXMLDOMNode aNode, const std::string& aAttributeName, std::string& outValue) const = 0;
  virtual std::string GetNodeNameSpaceURI(TXMLDOMNode aNode) const = 0;
  virtual bool GetNodeDoPreserveWhiteSpace(TXMLDOMNode aNode) const = 0;
  virtual TXMLDOMNode SelectNode(TXMLDOMNode aNode, const std::string& aXPath,
                                 const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const = 0;
  virtual IXMLDOMNodeListPtr SelectNodes(TXMLDOMNode aNode, const std::string& aXPath,
                                         const std::shared_ptr<IXMLNameSpaceManager>& aNamespaceManager) const = 0;
  // The prefix under which the document declares the URI; empty when none.
  virtual std::string GetFastNameSpacePrefix(TXMLDOMNode aNodeOfDocument, const std::string& aNameSpaceURI) const = 0;
  virtual void GetDeclaredNameSpaces(TXMLDOMNode aNode,
                                     std::shared_ptr<IXMLNameSpaceManager>& outNamespaceManager) const = 0;

  // Building and serialising nodes of either model through one interface.
  virtual void RemoveNodeFromParent(TXMLDOMNode aNode) const = 0;
  virtual void SetNodeValue(TXMLDOMNode aNode, const std::string& aNodeValue) const = 0;
  virtual void SetAttribute(TXMLDOMNode aNode, const std::string& aAttributeName,
                            const std::string& aAttributeValue) const = 0;
  virtual void AddText(TXMLDOMNode aNode, const std::string& aText) const = 0;
  // A copy owned by the document of aToDocumentOfNode (the source's when none).
  virtual TXMLDOMNode CloneNode(TXMLDOMNode aNode, bool aDeep, TXMLDOMNode aToDocumentOfNode) const = 0;
  virtual TXMLDOMNode CreateNode(TXMLDOMNode aToDocumentOfNode, TXMLNodeType aNodeType, const std::string& aNodeName,
                                 const std::string& aNodeValue) const = 0;
  virtual void DeleteNode(TXMLDOMNode aNode) const = 0;
  virtual TXMLDOMNode AppendChild(TXMLDOMNode aNode, TXMLDOMNode aChild) const = 0;
  virtual TXMLDOMNode InsertBefore(TXMLDOMNode aNode, TXMLDOMNode aNewChild, TXMLDOMNode aRefChild) const = 0;
  // A new empty document the caller owns and releases with FreeDocument;
  // returns its document node.
  virtual TXMLDOMNode CreateDocument(TCustomXMLDocument*& outDocument) const = 0;
  virtual TXMLDOMNode LoadDocument(TXMLDOMNode aNode, TElStream& aStream) const = 0;
  // Only for documents made by CreateDocument.
  virtual void FreeDocument(TXMLDOMNode aNode) const = 0;
  virtual TCustomXMLDocument* GetDocument(TXMLDOMNode aNode) const = 0;
  virtual std::string GetXML(TXMLDOMNode aNode, TXMLIndentType aIndentType) const = 0;
  virtual void SaveToWriter(TXMLDOMNode aNode, TXMLWriter& aWriter) const = 0;

  std::string GetAttribute(TXMLDOMNode aNode, const std::string& aAttributeName, const std::string& aDefValue) const;
  bool GetNextAttribute(TXMLDOMNode aNode, TXMLDOMNode& ioNode) const {
    return GetNextNode(aNode, axAttribute, ioNode);
  }
  std::string GetNodeLocalName(TXMLDOMNode aNode) const;
  // The XPath string value: text of an element or of the document node,
  // value of a leaf node. The XPath execution running on this thread pays
  // for the nodes and characters it walks (SpendOnStringValue).
  std::string GetNodeValueOrText(TXMLDOMNode aNode) const;
};

// Charges the XPath execution running on this thread, if any,
// with the work of a string value that walked aNodes nodes and aChars
// characters (XPathStringValueWork); past its bound it raises EXPathError.
void SpendOnStringValue(uint64_t aNodes, uint64_t aChars);
using TXMLDOMAdapterClass = const TXMLDOMAdapter*;

class IXMLDOMNode {
public:
  virtual ~IXMLDOMNode() = default;
  virtual TXMLDOMNode AsDOMNode() = 0;
};

class IXMLDOMNodeList : public virtual IRPNResultAdd {
public:
  using IRPNResultAdd::Add;
  using IRPNResultAdd::AddFrom;
  IXMLDOMNodeList* AsNodeList() noexcept final { return this; }
  virtual int32_t Add(TXMLDOMNode aNode) = 0;  // the position; -1 when a unique list held it
  virtual void AddFrom(const IXMLDOMNodeList& aNodeList) = 0;
  virtual void Insert(int32_t aPosition, TXMLDOMNode aNode) = 0;
  virtual TXMLDOMNode Get(int32_t aIndex) = 0;
  virtual void Clear() = 0;
  virtual int32_t IndexOf(TXMLDOMNode aNode) = 0;
  virtual void Sort(const TXMLDOMNodeCompare& aCompare) = 0;
};

// The node-list view of a result (sharing its ownership), or null.
template <class T>
IXMLDOMNodeListPtr NodeListOf(const std::shared_ptr<T>& aResult) noexcept {
  IXMLDOMNodeList* list = aResult ? aResult->AsNodeList() : nullptr;
  return list ? IXMLDOMNodeListPtr(aResult, list) : nullptr;
}


// One node as a value, and as a list of one.
class TXMLDOMResNode final : public TRPNTokenSingleResult, public IXMLDOMNode, public IXMLDOMNodeList {
public:
  TXMLDOMResNode(TXMLDOMNode aNode, TXMLDOMAdapterClass aAdapter) : fAdapter(aAdapter), fNode(aNode) {}
  std::string Description() override;
  double AsNumber() override;
  bool AsNumberAllowed() override;
  std::string AsString() override;
  bool AsStringAllowed() override { return true; }
  bool AsBoolean() override { return true; }
  bool AsBooleanAllowed() override { return true; }
  TRPNResultType ResultType() override { return rtOther; }
  TXMLDOMNode AsDOMNode() override { return fNode; }

  void Add(const IRPNSingleResultPtr&) override { RaiseInternalError(20220218195551ull); }
  int32_t Add(TXMLDOMNode) override { RaiseInternalError(20220218195551ull); }
  void AddFrom(const IRPNResultPtr&) override { RaiseInternalError(20220218195554ull); }
  void AddFrom(const IXMLDOMNodeList&) override { RaiseInternalError(20220218195554ull); }
  void Insert(int32_t, TXMLDOMNode) override { RaiseInternalError(20220218195557ull); }
  TXMLDOMNode Get(int32_t) override { return fNode; }
  void Clear() override { RaiseInternalError(20220218195612ull); }
  int32_t IndexOf(TXMLDOMNode aNode) override { return aNode == fNode ? 0 : -1; }
  void Sort(const TXMLDOMNodeCompare&) override { RaiseInternalError(20220218195629ull); }

private:
  // The node's text read as a number, once: an operator asks for it and for
  // whether it is allowed several times over.
  void ReadNumber();

  TXMLDOMAdapterClass fAdapter;
  TXMLDOMNode fNode;
  bool fNumberRead = false;
  bool fNumberAllowed = false;
  double fNumber = 0;
};

// The empty node set.
class TXMLDOMResNull final : public TRPNTokenNull, public IXMLDOMNodeList {
public:
  void Add(const IRPNSingleResultPtr&) override { RaiseInternalError(20230802194934ull); }
  int32_t Add(TXMLDOMNode) override { RaiseInternalError(20230802194821ull); }
  void AddFrom(const IRPNResultPtr&) override { RaiseInternalError(20230802194937ull); }
  void AddFrom(const IXMLDOMNodeList&) override { RaiseInternalError(20230802194825ull); }
  void Insert(int32_t, TXMLDOMNode) override { RaiseInternalError(20230802194844ull); }
  TXMLDOMNode Get(int32_t) override { RaiseInternalError(20230802194835ull); }
  void Clear() override { RaiseInternalError(20230802194828ull); }
  int32_t IndexOf(TXMLDOMNode) override { return -1; }
  void Sort(const TXMLDOMNodeCompare&) override {}
};

// The nodes a unique node set holds, for the membership test of each one
// added: open addressing over the node handles (a node set of a large
// document holds millions, each one tested as it comes).
class TXMLDOMNodeIndex {
public:
  // True when the node was not held yet.
  bool Insert(TXMLDOMNode aNode);
  bool Contains(TXMLDOMNode aNode) const noexcept;
  void Clear() noexcept;

private:
  static size_t Home(TXMLDOMNode aNode, size_t aMask) noexcept;
  void Grow();
  std::vector<TXMLDOMNode> fSlots;  // nullptr marks a free slot
  size_t fCount = 0;
  bool fHasNull = false;
};

// A node set of any document model; with aUnique a node is held once, at
// its first position.
class TXMLDOMNodeList final : public TRPNTokenAbstractResult, public IXMLDOMNodeList {
public:
  TXMLDOMNodeList(TXMLDOMAdapterClass aAdapter, bool aUnique) : fAdapter(aAdapter), fUnique(aUnique) {}
  int32_t GetCount() override { return int32_t(fNodes.size()); }
  IRPNSingleResultPtr GetValue(int32_t aIndex) override;
  void Add(const IRPNSingleResultPtr& aResult) override;
  int32_t Add(TXMLDOMNode aNode) override;
  void AddFrom(const IRPNResultPtr& aResult) override;
  void AddFrom(const IXMLDOMNodeList& aNodeList) override;
  void Insert(int32_t aPosition, TXMLDOMNode aNode) override;
  TXMLDOMNode Get(int32_t aIndex) override;
  void Clear() override;
  int32_t IndexOf(TXMLDOMNode aNode) override;
  void Sort(const TXMLDOMNodeCompare& aCompare) override;
  // Puts the nodes into document order, each once: attributes after their
  // element and before its children. Nodes of another document follow those
  // of the first node's, each document's in its order. aSpend is charged
  // with each node a walk of a document visits.
  void PutInDocumentOrder(const std::function<void(uint64_t)>& aSpend);
  void Reverse() { std::reverse(fNodes.begin(), fNodes.end()); }

private:
  TXMLDOMAdapterClass fAdapter;
  bool fUnique;
  std::vector<TXMLDOMNode> fNodes;
  TXMLDOMNodeIndex fIndex;
};

// The node of a single value, none for other values.
TXMLDOMNode ResultNode(const IRPNSingleResultPtr& aValue);

}  // namespace ovik
