// Cached child lists, name-id indexes, result lists and the sorts that are
// mirrored into the tree.
#include "xmldoc/cdom/cdom_lists.h"

#include <algorithm>

#include "xmldoc/text/xml_messages.h"

namespace ovik::cdom {

void TXMLChildNodeList::Clear() {
  // Node by node, so that this view outlives the clearing.
  while (PXMLNode n = GetFirst()) n->DeleteSelf();
  ForgetPosition();
}

// ---- sorting nodes ----

void TXMLNode::SortChildNodes(const TXMLNodeCompare& compare, bool deep) {
  // A work list instead of recursion: depth costs no stack.
  std::vector<PXMLNode> pending{this};
  while (!pending.empty()) {
    PXMLNode n = pending.back();
    pending.pop_back();
    if (!n->HasChildNodes()) continue;
    TXMLResNodeList list;
    for (PXMLNode c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) list.Add(c);
    list.SortInTree(compare);
    if (deep)
      for (PXMLNode c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) pending.push_back(c);
  }
}

void TXMLNode::SortAttributeNodes(const TXMLNodeCompare& compare) {
  if (!HasAttributes()) return;
  WC()->fTempAttributeIndex.reset();
  TXMLResNodeList list;
  for (PXMLNode a = GetFirstAttribute(); a != nullptr; a = a->GetNextSibling()) list.Add(a);
  list.SortInTree(compare);
}

}  // namespace ovik::cdom
