// Cached child lists, name-id indexes, result lists and the sorts that are
// mirrored into the tree.
#include "xmldoc/dom/node_lists.h"

#include <algorithm>

#include "xmldoc/text/xml_messages.h"

namespace ovik::pdom {

// ---- indexes ----

void TXMLAttributeIndex::SetParentElement(PXMLNode parentElement) {
  if (parentElement == fParentElement) return;
  Clear();
  fParentElement = parentElement;
  if (parentElement == nullptr) return;
  for (PXMLNode a = parentElement->GetFirstAttribute(); a != nullptr; a = a->GetNextSibling())
    fIndex.Add(a->GetNodeNameId(), a);
}

void TXMLAttributeIndex::ExtAttributeAdded(PXMLNode attributeNode) {
  fIndex.Add(attributeNode->GetNodeNameId(), attributeNode);
}

void TXMLAttributeIndex::Clear() {
  fIndex.Clear();
  fParentElement = nullptr;
}

// ---- cached child lists ----

TXMLChildNodeList::TXMLChildNodeList(PXMLNode parent, TXMLChildType childType)
    : TXMLChildNodeListOf(parent, childType) {
  GetCount();
}

int32_t TXMLChildNodeList::GetCount() {
  if (fTempCount < 0) {
    int32_t n = 0;
    for (PXMLNode c = GetFirst(); c != nullptr; c = c->GetNextSibling()) ++n;
    fTempCount = n;
  }
  return fTempCount;
}

void TXMLChildNodeList::ExtNodeAppended() noexcept {
  if (fTempCount >= 0) ++fTempCount;
}

void TXMLChildNodeList::ExtNodeInserted() noexcept {
  if (fTempCount >= 0) ++fTempCount;
  ForgetPosition();
}

void TXMLChildNodeList::ExtNodeRemoved() noexcept {
  if (fTempCount > 0) --fTempCount;
  ForgetPosition();
}

void TXMLChildNodeList::Clear() {
  PXMLNode n = GetFirst();
  if (n == nullptr) {
    fTempCount = 0;
    ForgetPosition();
    return;
  }
  fParent->DeleteNodes(false, fChildType);
}

// ---- result lists ----

TXMLResNodeListGuards::~TXMLResNodeListGuards() {
  for (auto& g : fGuards) --g->LiveLists;
}

void TXMLResNodeListGuards::Watch(PXMLNode node) {
  const auto& guard = node->GetOwnerDocument()->GetNodeGuard();
  for (auto& g : fGuards)
    if (g == guard) return;
  fGuards.push_back(guard);
  ++guard->LiveLists;
}

PXMLNode TXMLResNodeListGuards::Checked(PXMLNode node) const {
  for (auto& g : fGuards)
    if (!g->DocumentAlive) throw EXMLDOMException(OXmlLng_NodeFreed);
  if (node->IsFreed()) throw EXMLDOMException(OXmlLng_NodeFreed);
  return node;
}

// ---- sorting nodes ----

void TXMLNode::SortChildNodes(const TXMLNodeCompare& compare, bool deep) {
  if (!HasChildNodes()) return;
  TXMLResNodeList list;
  for (PXMLNode c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) list.Add(c);
  list.Sort(compare);
  if (deep)
    for (PXMLNode c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) c->SortChildNodes(compare, deep);
}

void TXMLNode::SortAttributeNodes(const TXMLNodeCompare& compare) {
  if (!HasAttributes()) return;
  fOwnerDocument->GetAttributeIndex().Clear();
  TXMLResNodeList list;
  for (PXMLNode a = GetFirstAttribute(); a != nullptr; a = a->GetNextSibling()) list.Add(a);
  list.Sort(compare);
}

}  // namespace ovik::pdom
