#pragma once
// Counts, positions and indexes of the record DOM: records carry none, so
// the cached child lists, the hash indexes by name id and the result lists
// add them.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xmldoc/dom/record_dom.h"
#include "xmldoc/dom_node_lists.h"

namespace ovik::pdom {

class TXMLNodeIndex final : public TXMLNodeIndexOf<PXMLNode> {};

// The attributes of one element at a time, by name id.
class TXMLAttributeIndex {
public:
  explicit TXMLAttributeIndex(TXMLDocument* ownerDocument) : fOwnerDocument(ownerDocument) {}
  PXMLNode GetParentElement() const noexcept { return fParentElement; }
  void SetParentElement(PXMLNode parentElement);
  void ExtAttributeAdded(PXMLNode attributeNode);
  void ExtAttributeInserted(PXMLNode) { Clear(); }
  void ExtAttributeRemoved(PXMLNode) { Clear(); }
  bool FindAttribute(int32_t nameId, PXMLNode& outAttr) const { return fIndex.TryGetValue(nameId, outAttr); }
  void Clear();

private:
  TXMLDocument* fOwnerDocument;
  PXMLNode fParentElement = nullptr;
  TXMLNodeIndex fIndex;
};

// The chain of children or attributes of one node, with a count counted
// on first use and kept up to date by the chain primitives.
class TXMLChildNodeList : public TXMLChildNodeListOf<TXMLChildNodeList, PXMLNode> {
public:
  TXMLChildNodeList(PXMLNode parent, TXMLChildType childType);
  int32_t GetCount();
  PXMLNode GetFirst() const noexcept { return fParent->fFirstCChild[fChildType]; }
  PXMLNode GetLast() const noexcept { return fParent->fLastCChild[fChildType]; }
  void Clear();

  // Notifications from the chain primitives.
  void ExtNodeAppended() noexcept;
  void ExtNodeInserted() noexcept;
  void ExtNodeRemoved() noexcept;

private:
  int32_t fTempCount = -1;
};
using TXMLChildNodeListEnumerator = TXMLChildNodeListEnumeratorOf<TXMLChildNodeList, PXMLNode>;

using IXMLNodeList = IXMLNodeListOf<PXMLNode>;
using IXMLNodeListPtr = std::shared_ptr<IXMLNodeList>;
using TXMLResNodeListEnumerator = TXMLResNodeListEnumeratorOf<PXMLNode>;

// While a result list lives, freed records of its documents are not handed
// out again, and reading a node that was freed meanwhile raises instead of
// returning a stale record.
class TXMLResNodeListGuards {
public:
  TXMLResNodeListGuards() = default;
  TXMLResNodeListGuards(const TXMLResNodeListGuards&) = delete;
  TXMLResNodeListGuards& operator=(const TXMLResNodeListGuards&) = delete;
  ~TXMLResNodeListGuards();
  void Watch(PXMLNode node);
  PXMLNode Checked(PXMLNode node) const;

private:
  std::vector<std::shared_ptr<TXMLNodeGuard>> fGuards;
};

// A result list: plain node pointers, never owning them. Sorting it sorts
// the tree as well.
class TXMLResNodeList : public TXMLResNodeListOf<PXMLNode, TXMLResNodeListGuards> {
public:
  void Sort(const TXMLNodeCompare& compare) override { SortList(compare, true); }
};

// A result list that holds each node once.
class TXMLResNodeListUnique final : public TXMLResNodeListUniqueOf<TXMLResNodeList, PXMLNode> {};

}  // namespace ovik::pdom
