#pragma once
// The class DOM: every node is a heap object of its own; the nodes that
// hold chains carry their counts, list views and attribute index, and each
// element and attribute caches its namespace URI. Names and values are ids
// of strings interned in the document's string table.
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/string_list.h"
#include "xmldoc/custom_xml_document.h"
#include "xmldoc/dom_document_common.h"
#include "xmldoc/dom_node_ops.h"

namespace ovik::cdom {

class TXMLDocument;
class IXMLDocument;
class TXMLChildNodeList;
class TXMLNodeIndex;
class TXMLResNodeList;
class TXMLNode;
class TXMLNodeWithChildren;
using PXMLNode = TXMLNode*;
using TXMLNodeCompare = std::function<int(PXMLNode, PXMLNode)>;
using TXMLNodeTypes = uint32_t;  // bit n for TXMLNodeType n
constexpr TXMLNodeTypes NodeTypeBit(TXMLNodeType t) { return TXMLNodeTypes(1) << t; }

extern std::string OXmlLng_NodeIntoOwnSubtree;

// Walks the children or the attributes of one node; usable in a range-for.
// It stands after the last node it gave out. Taking that node out of the
// chain (removing, freeing or moving it) moves the enumerator back to the
// node before it, so the walk goes on with what followed; nodes added after
// its place are met, nodes added before it are not. Emptying the chain sends
// it back to the start; freeing the parent or the document ends it. For
// this the document keeps a list of its live enumerators.
class TXMLChildEnumerator {
public:
  TXMLChildEnumerator(PXMLNode parent, TXMLChildType childType) noexcept;
  TXMLChildEnumerator(const TXMLChildEnumerator& other) noexcept;
  TXMLChildEnumerator& operator=(const TXMLChildEnumerator& other) noexcept;
  ~TXMLChildEnumerator();

  bool MoveNext() noexcept;
  PXMLNode GetCurrent() const noexcept { return fCurrent; }
  TXMLChildEnumerator GetEnumerator() const noexcept { return *this; }

  struct iterator {
    using value_type = PXMLNode;
    using difference_type = std::ptrdiff_t;
    TXMLChildEnumerator* fEnum;
    PXMLNode operator*() const noexcept { return fEnum->fCurrent; }
    iterator& operator++() noexcept {
      fEnum->MoveNext();
      return *this;
    }
    void operator++(int) noexcept { fEnum->MoveNext(); }
    bool operator==(std::default_sentinel_t) const noexcept { return fEnum->fEnded; }
  };
  // Steps to the first node; one pass per enumerator.
  iterator begin() noexcept {
    MoveNext();
    return {this};
  }
  std::default_sentinel_t end() const noexcept { return {}; }

private:
  friend class TXMLNode;
  friend class TXMLDocument;
  void Link() noexcept;
  void Unlink() noexcept;

  TXMLDocument* fDocument;
  PXMLNode fParent;
  PXMLNode fCurrent = nullptr;
  PXMLNode fAfter = nullptr;  // the next step starts after it; none: at the first
  TXMLChildType fChildType;
  bool fEnded = false;
  TXMLChildEnumerator* fPrevLive = nullptr;
  TXMLChildEnumerator* fNextLive = nullptr;
};

// The class of every leaf node; TXMLNodeWithChildren adds the chains.
class TXMLNode : public TXMLNodeOpsOf<TXMLNode, TXMLNodeIndex, IXMLDocument> {
public:
  using TXMLNodeOpsOf::CloneNode;
  static constexpr int32_t kMaxLoadDepth = 0;  // every walk is a loop
  static constexpr bool kMarkUnderTag = true;
  // Raised for a node put under itself or its own descendant.
  static const std::string& OwnSubtreeText() noexcept { return OXmlLng_NodeIntoOwnSubtree; }
  TXMLNode(TXMLDocument* owner, TXMLNodeType type, int32_t nameId, int32_t valueId) noexcept
      : fNodeType(type), fNodeNameId(nameId), fNodeValueId(valueId), fOwnerDocument(owner) {}
  virtual ~TXMLNode() = default;
  TXMLNode(const TXMLNode&) = delete;
  TXMLNode& operator=(const TXMLNode&) = delete;

  TXMLNodeType fNodeType;
  TXMLPreserveWhiteSpace fPreserveWhiteSpace = pwInherit;
  PXMLNode fParentNode = nullptr;
  PXMLNode fNextSibling = nullptr;
  PXMLNode fPreviousSibling = nullptr;
  int32_t fNodeNameId;
  int32_t fNodeValueId;
  // -1 unresolved, -2 no namespace, else the id of the URI.
  int32_t fNameSpaceURIId = -1;
  TXMLDocument* fOwnerDocument;

  bool HasChains() const noexcept {
    return fNodeType == ntDocument || fNodeType == ntElement || fNodeType == ntXMLDeclaration;
  }
  TXMLNodeWithChildren* WC() noexcept;  // only on a node with chains
  const TXMLNodeWithChildren* WC() const noexcept;
  PXMLNode FirstC(TXMLChildType ct) const noexcept;
  PXMLNode LastC(TXMLChildType ct) const noexcept;
  int32_t GetChildCount() const noexcept;
  int32_t GetAttributeCount() const noexcept;
  int32_t GetCChildCount(TXMLChildType ct) const noexcept;
  PXMLNode GetCChildFromBegin(int32_t index, TXMLChildType ct) const;
  PXMLNode GetCChildFromEnd(int32_t index, TXMLChildType ct) const;
  std::string GetAbsolutePath() const;
  PXMLNode NextNodeInTree() const noexcept;
  PXMLNode PreviousNodeInTree() const noexcept;
  // Fills the namespace cache of this element's subtree.
  void PreloadNamespaces(const std::unordered_map<std::string, int32_t>* parentNameSpaces);

  // Properties.
  TXMLNodeType GetNodeType() const noexcept { return fNodeType; }
  int32_t GetNodeNameId() const noexcept { return fNodeNameId; }
  int32_t GetNodeValueId() const noexcept { return fNodeValueId; }
  void SetNodeValue(const std::string& value);
  std::string GetNameSpaceURI() const;
  PXMLNode GetParentNode() const noexcept { return fParentNode; }
  TXMLDocument* GetOwnerDocument() const noexcept { return fOwnerDocument; }
  PXMLNode GetNextSibling() const noexcept { return fNextSibling; }
  PXMLNode GetPreviousSibling() const noexcept { return fPreviousSibling; }
  PXMLNode GetFirstChild() const noexcept { return FirstC(ctChild); }
  PXMLNode GetLastChild() const noexcept { return LastC(ctChild); }
  PXMLNode GetFirstAttribute() const noexcept { return FirstC(ctAttribute); }
  PXMLNode GetLastAttribute() const noexcept { return LastC(ctAttribute); }
  TXMLChildEnumerator GetChildEnumerator() noexcept { return {this, ctChild}; }
  TXMLChildEnumerator GetAttributeEnumerator() noexcept { return {this, ctAttribute}; }
  TXMLChildNodeList* GetChildNodes();
  TXMLChildNodeList* GetAttributeNodes();
  TXMLPreserveWhiteSpace GetPreserveWhiteSpace() const noexcept { return fPreserveWhiteSpace; }

  // Adding children; each returns the new node.


  // Attributes.
  bool HasAttributes() const noexcept { return FirstC(ctAttribute) != nullptr; }
  bool HasChildNodes() const noexcept { return FirstC(ctChild) != nullptr; }
  bool FindAttributeById(int32_t nameId, PXMLNode& outAttr);
  void DeleteAttributes();

  // Children and tree editing.
  // The caller owns the index handed out in ioIndex.
  bool FindChildByIdWithIndex(int32_t nameId, PXMLNode& outNode, std::unique_ptr<TXMLNodeIndex>& ioIndex);
  PXMLNode ReplaceChild(PXMLNode newChild, PXMLNode oldChild);
  void DeleteChildren();
  PXMLNode CloneNode(bool deep, TXMLDocument* toDocument);
  void CloneNodeContents(PXMLNode toNode, bool clearTargetNode);
  void SortChildNodes(const TXMLNodeCompare& compare, bool deep);
  void SortAttributeNodes(const TXMLNodeCompare& compare);

  // Namespaces.
  bool FindNameSpaceURIByPrefix(const std::string& nameSpacePrefix, std::string& outNameSpaceURI);
  // Prefix to URI in insertion order, nearest declaration first; the
  // default namespace under the empty prefix.

  // Chain primitives, used by the lists and the loader.
  void AddNodeToList(PXMLNode node, TXMLChildType childType);
  void InsertNodeToList(PXMLNode node, PXMLNode beforeNode, TXMLChildType childType);
  void RemoveNodeFromList(PXMLNode node, TXMLChildType childType);
  void DeleteNodes(TXMLChildType childType);

  friend class TXMLNodeOpsOf<TXMLNode, TXMLNodeIndex, IXMLDocument>;

private:
  bool ApplyXMLSpace(const std::string& attrName, const std::string& attrValue);
};

class TXMLChildNodeList;
class TXMLNodeIndex;

// Documents, XML declarations and elements.
class TXMLNodeWithChildren final : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  ~TXMLNodeWithChildren() override;
  PXMLNode fFirstCChild[2] = {nullptr, nullptr};  // by TXMLChildType
  PXMLNode fLastCChild[2] = {nullptr, nullptr};
  int32_t fCount[2] = {0, 0};
  std::unique_ptr<TXMLChildNodeList> fChildNodes[2];
  std::unique_ptr<TXMLNodeIndex> fTempAttributeIndex;
};

inline TXMLNodeWithChildren* TXMLNode::WC() noexcept { return static_cast<TXMLNodeWithChildren*>(this); }
inline const TXMLNodeWithChildren* TXMLNode::WC() const noexcept {
  return static_cast<const TXMLNodeWithChildren*>(this);
}
inline PXMLNode TXMLNode::FirstC(TXMLChildType ct) const noexcept { return HasChains() ? WC()->fFirstCChild[ct] : nullptr; }
inline PXMLNode TXMLNode::LastC(TXMLChildType ct) const noexcept { return HasChains() ? WC()->fLastCChild[ct] : nullptr; }
inline int32_t TXMLNode::GetCChildCount(TXMLChildType ct) const noexcept { return HasChains() ? WC()->fCount[ct] : 0; }
inline int32_t TXMLNode::GetChildCount() const noexcept { return GetCChildCount(ctChild); }
inline int32_t TXMLNode::GetAttributeCount() const noexcept { return GetCChildCount(ctAttribute); }

// The document interface of the class DOM, on the shared document base.
class IXMLDocument : public TCustomXMLDocument {
public:
  virtual PXMLNode GetNode() const = 0;
  virtual PXMLNode GetDocumentElement() const = 0;
  virtual PXMLNode GetDummyNode() = 0;
  virtual void SetDocumentElement(PXMLNode node) = 0;
  virtual PXMLNode CreateAttribute(const std::string& name, const std::string& value) = 0;
  virtual PXMLNode CreateAttributeNS(const std::string& nameSpaceURI, const std::string& qualifiedName,
                                     const std::string& value) = 0;
  virtual PXMLNode CreateElement(const std::string& nodeName) = 0;
  virtual PXMLNode CreateElementNS(const std::string& nameSpaceURI, const std::string& qualifiedName) = 0;
  virtual PXMLNode CreateXMLDeclaration() = 0;
  virtual PXMLNode CreateTextNode(const std::string& text) = 0;
  virtual PXMLNode CreateCDATASection(const std::string& data) = 0;
  virtual PXMLNode CreateEntityReference(const std::string& name) = 0;
  virtual PXMLNode CreateComment(const std::string& text) = 0;
  virtual PXMLNode CreateDocType(const std::string& docTypeRawText) = 0;
  virtual PXMLNode CreateProcessingInstruction(const std::string& target, const std::string& content) = 0;
  virtual PXMLNode AddChild(const std::string& elementName) = 0;
  virtual void PreloadNamespaces() = 0;

protected:
  IXMLDocument() = default;
};
using IXMLDocumentPtr = std::shared_ptr<IXMLDocument>;

class TXMLDocument final : public TXMLDocumentCommonOf<TXMLDocument, IXMLDocument, PXMLNode> {
public:
  explicit TXMLDocument(const std::string& rootNodeName = "", bool addXMLDeclaration = false);
  ~TXMLDocument() override;

  PXMLNode CreateAttributeNS(const std::string& nameSpaceURI, const std::string& qualifiedName,
                             const std::string& value) override;
  PXMLNode CreateElementNS(const std::string& nameSpaceURI, const std::string& qualifiedName) override;
  void PreloadNamespaces() override;

  uint64_t GetAbsoluteNodeCount() override;
  void Clear(bool fullClear = true) override;

  PXMLNode CreateNode(TXMLNodeType type, std::string_view name, std::string_view value);
  PXMLNode AllocNode(TXMLNodeType type, int32_t nameId, int32_t valueId);
  void FreeNode(PXMLNode node);
  void ClearNodes(bool fullClear);
  std::string FindDeclaredPrefix(const std::string& nameSpaceURI) const;

  friend class TXMLNode;
  friend class TXMLNodeIOOf<TXMLNode>;
  friend class TXMLChildEnumerator;

private:
  // Enumerators over the chains of this document, told of removals.
  void EnumeratorsNodeRemoved(PXMLNode parent, PXMLNode node, TXMLChildType childType) noexcept;
  void EnumeratorsChainEmptied(PXMLNode parent, TXMLChildType childType) noexcept;
  void EnumeratorsParentFreed(PXMLNode parent) noexcept;

  void SetLoadingFlag(bool v) { SetLoading(v); }
  void SetLoadParseError(IOTextParseError e) { SetParseError(std::move(e)); }

  // Records of one size, taken from chunks the document owns; a freed record
  // is handed out again. One allocation per node cost more than the node.
  class TNodeRecords {
  public:
    explicit TNodeRecords(size_t size) noexcept : fSize((size + 15) & ~size_t(15)) {}
    ~TNodeRecords();
    void* Take();
    void Give(void* record) noexcept;

  private:
    size_t fSize;
    void* fFree = nullptr;
    unsigned char* fNext = nullptr;
    size_t fLeft = 0;
    std::vector<std::unique_ptr<unsigned char[]>> fChunks;
  };

  // Declared ahead of the other members, so destroyed after them.
  TNodeRecords fLeafRecords{sizeof(TXMLNode)};
  TNodeRecords fParentRecords{sizeof(TXMLNodeWithChildren)};
  uint64_t fAbsoluteNodeCount = 0;
  TXMLChildEnumerator* fEnumerators = nullptr;
};

IXMLDocumentPtr NewXMLDocument();

}  // namespace ovik::cdom
