#pragma once
// Positional views of a node's chains, name-id indexes and result lists
// of the class DOM.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xmldoc/cdom/class_dom.h"
#include "xmldoc/dom_node_lists.h"

namespace ovik::cdom {

class TXMLNodeIndex final : public TXMLNodeIndexOf<PXMLNode> {};

// The chain of children or attributes of one node; the count is the node's.
class TXMLChildNodeList : public TXMLChildNodeListOf<TXMLChildNodeList, PXMLNode> {
public:
  TXMLChildNodeList(PXMLNode parent, TXMLChildType childType) : TXMLChildNodeListOf(parent, childType) {}
  int32_t GetCount() const noexcept { return fParent->GetCChildCount(fChildType); }
  PXMLNode GetFirst() const noexcept { return fParent->FirstC(fChildType); }
  PXMLNode GetLast() const noexcept { return fParent->LastC(fChildType); }
  void Clear();

  // Notifications from the chain primitives.
  void ExtNodeInserted() noexcept { ForgetPosition(); }
  void ExtNodeRemoved() noexcept { ForgetPosition(); }
};
using TXMLChildNodeListEnumerator = TXMLChildNodeListEnumeratorOf<TXMLChildNodeList, PXMLNode>;

using IXMLNodeList = IXMLNodeListOf<PXMLNode>;
using IXMLNodeListPtr = std::shared_ptr<IXMLNodeList>;
using TXMLResNodeListEnumerator = TXMLResNodeListEnumeratorOf<PXMLNode>;

// Class-DOM result lists check nothing: their nodes stay valid while their
// documents are unchanged.
struct TXMLResNodeListNoGuard {
  void Watch(PXMLNode) const noexcept {}
  PXMLNode Checked(PXMLNode node) const noexcept { return node; }
};

class TXMLResNodeList : public TXMLResNodeListOf<PXMLNode, TXMLResNodeListNoGuard> {
public:
  void Sort(const TXMLNodeCompare& compare) override { SortList(compare, false); }
  // Sorts the list and makes each exchange in the tree as well.
  void SortInTree(const TXMLNodeCompare& compare) { SortList(compare, true); }
};

// A result list that holds each node once.
class TXMLResNodeListUnique final : public TXMLResNodeListUniqueOf<TXMLResNodeList, PXMLNode> {};

}  // namespace ovik::cdom
