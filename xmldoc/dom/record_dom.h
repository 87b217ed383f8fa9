#pragma once
// The record DOM: nodes are fixed-size packed records allocated by their
// document in pages of 1,024 and recycled; names and values are ids of
// strings interned in the document's string table, so name tests compare
// integers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/string_list.h"
#include "xmldoc/custom_xml_document.h"
#include "xmldoc/dom_document_common.h"
#include "xmldoc/dom_node_ops.h"

namespace ovik::pdom {

class TXMLDocument;
class IXMLDocument;
class TXMLChildNodeList;
class TXMLNodeIndex;
class TXMLResNodeList;
struct TXMLNode;
using PXMLNode = TXMLNode*;
using TXMLNodeCompare = std::function<int(PXMLNode, PXMLNode)>;
using TXMLNodeTypes = uint32_t;  // bit n for TXMLNodeType n
constexpr TXMLNodeTypes NodeTypeBit(TXMLNodeType t) { return TXMLNodeTypes(1) << t; }

// Elements deeper than this are refused while loading: every recursive
// walk of the tree stays far from the end of the stack.
constexpr int32_t kXMLMaxLoadDepth = 4096;
extern std::string OXmlLng_NestingTooDeep;  // %d: the limit
extern std::string OXmlLng_NodeFreed;

#pragma pack(push, 1)
struct TXMLNode : TXMLNodeOpsOf<TXMLNode, TXMLNodeIndex, IXMLDocument> {
  using TXMLNodeOpsOf::CloneNode;
  static constexpr int32_t kMaxLoadDepth = kXMLMaxLoadDepth;
  static constexpr bool kMarkUnderTag = false;
  static const std::string& NestingTooDeepText() noexcept { return OXmlLng_NestingTooDeep; }
  // Raised for a node put under itself or its own descendant.
  static const std::string& OwnSubtreeText() noexcept { return OXmlLng_InsertSameNode; }
  TXMLNodeType fNodeType;
  int32_t fNodeNameId;   // -1 on a freed record
  int32_t fNodeValueId;  // -1 on a freed record
  PXMLNode fParentNode;
  PXMLNode fFirstCChild[2];  // by TXMLChildType
  PXMLNode fLastCChild[2];
  PXMLNode fNextSibling;
  PXMLNode fPreviousSibling;
  TXMLPreserveWhiteSpace fPreserveWhiteSpace;
  TXMLDocument* fOwnerDocument;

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
  // Every record carries both chains, whatever its kind.
  bool HasChains() const noexcept { return true; }
  PXMLNode FirstC(TXMLChildType ct) const noexcept { return fFirstCChild[ct]; }
  PXMLNode LastC(TXMLChildType ct) const noexcept { return fLastCChild[ct]; }
  PXMLNode GetFirstChild() const noexcept { return fFirstCChild[ctChild]; }
  PXMLNode GetLastChild() const noexcept { return fLastCChild[ctChild]; }
  PXMLNode GetFirstAttribute() const noexcept { return fFirstCChild[ctAttribute]; }
  PXMLNode GetLastAttribute() const noexcept { return fLastCChild[ctAttribute]; }
  TXMLChildNodeList* GetChildNodes();
  TXMLChildNodeList* GetAttributeNodes();
  TXMLPreserveWhiteSpace GetPreserveWhiteSpace() const noexcept { return fPreserveWhiteSpace; }
  bool IsFreed() const noexcept { return fNodeNameId < 0; }

  // Adding children; each returns the new node.


  // Attributes.
  bool HasAttributes() const noexcept { return fFirstCChild[ctAttribute] != nullptr; }
  bool HasChildNodes() const noexcept { return fFirstCChild[ctChild] != nullptr; }
  bool FindAttributeById(int32_t nameId, PXMLNode& outAttr);
  void DeleteAttributes(bool destroyList = true);

  // Children and tree editing.
  // The caller owns the index handed out in ioIndex.
  bool FindChildByIdWithIndex(int32_t nameId, PXMLNode& outNode, std::unique_ptr<TXMLNodeIndex>& ioIndex);
  PXMLNode ReplaceChild(PXMLNode newChild, PXMLNode oldChild);
  void DeleteChildren(bool destroyList = true);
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
  void DeleteNodes(bool destroyList, TXMLChildType childType);

  friend class TXMLNodeOpsOf<TXMLNode, TXMLNodeIndex, IXMLDocument>;

  friend class TXMLNodeOpsOf<TXMLNode, TXMLNodeIndex, IXMLDocument>;

private:
  bool ApplyXMLSpace(const std::string& attrName, const std::string& attrValue);
};
#pragma pack(pop)

// The document interface of the record DOM, on the shared document base.
class IXMLDocument : public TCustomXMLDocument {
public:
  virtual PXMLNode GetNode() const = 0;
  virtual PXMLNode GetDocumentElement() const = 0;
  virtual PXMLNode GetDummyNode() = 0;
  virtual void SetDocumentElement(PXMLNode node) = 0;
  virtual uint64_t GetNodeId(PXMLNode node) const = 0;
  virtual PXMLNode GetNodeById(uint64_t id) const = 0;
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

protected:
  IXMLDocument() = default;
};
using IXMLDocumentPtr = std::shared_ptr<IXMLDocument>;

// Tells result lists whether their document still lives, and keeps freed
// records out of reuse while a list that may hold them exists.
struct TXMLNodeGuard {
  int64_t LiveLists = 0;
  bool DocumentAlive = true;
};

class TXMLDocument final : public TXMLDocumentCommonOf<TXMLDocument, IXMLDocument, PXMLNode> {
public:
  explicit TXMLDocument(const std::string& rootNodeName = "", bool addXMLDeclaration = false);
  ~TXMLDocument() override;

  uint64_t GetNodeId(PXMLNode node) const override;
  PXMLNode GetNodeById(uint64_t id) const override;
  PXMLNode CreateAttributeNS(const std::string& nameSpaceURI, const std::string& qualifiedName,
                             const std::string& value) override;
  PXMLNode CreateElementNS(const std::string& nameSpaceURI, const std::string& qualifiedName) override;

  uint64_t GetAbsoluteNodeCount() override;
  void Clear(bool fullClear = true) override;

  PXMLNode CreateNode(TXMLNodeType type, std::string_view name, std::string_view value);
  PXMLNode AllocNode(TXMLNodeType type, int32_t nameId, int32_t valueId);
  void FreeNode(PXMLNode node);
  void ClearNodes(bool fullClear);
  uint64_t GetFreeNodeCount() const noexcept { return fFreeNodes.size(); }
  uint64_t GetNodesLength() const noexcept { return fNodesLength; }

  // Cached lists and indexes (the nodes' bookkeeping).
  TXMLChildNodeList* GetChildList(PXMLNode node, TXMLChildType childType);
  TXMLChildNodeList* FindChildList(PXMLNode node, TXMLChildType childType) const;
  void DestroyChildList(PXMLNode node, TXMLChildType childType);
  class TXMLAttributeIndex& GetAttributeIndex() noexcept { return *fTempAttributeIndex; }
  std::unordered_map<PXMLNode, int32_t>& PendingNameSpaceURIs() noexcept { return fTempNameSpaceURIsForCreateNodeNS; }
  const std::shared_ptr<TXMLNodeGuard>& GetNodeGuard() const noexcept { return fNodeGuard; }

  friend struct TXMLNode;
  friend class TXMLNodeIOOf<TXMLNode>;

private:
  struct TXMLNodeArray {
    TXMLNode Nodes[1024];
  };
  void SetLoadingFlag(bool v) { SetLoading(v); }
  void SetLoadParseError(IOTextParseError e) { SetParseError(std::move(e)); }

  std::vector<std::unique_ptr<TXMLNodeArray>> fNodes;
  std::vector<PXMLNode> fFreeNodes;
  std::unordered_map<PXMLNode, std::unique_ptr<TXMLChildNodeList>> fTempChildNodes[2];
  std::unordered_map<PXMLNode, int32_t> fTempNameSpaceURIsForCreateNodeNS;
  std::unique_ptr<class TXMLAttributeIndex> fTempAttributeIndex;
  uint64_t fNextNodeId = 0;
  uint64_t fNodesLength = 0;
  std::shared_ptr<TXMLNodeGuard> fNodeGuard;
};

IXMLDocumentPtr NewXMLDocument();

}  // namespace ovik::pdom
