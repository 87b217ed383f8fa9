// Cached child lists, name-id indexes, result lists and the sorts that are
// mirrored into the tree.
#include "xmldoc/cdom/cdom_lists.h"

#include <algorithm>

#include "xmldoc/text/xml_messages.h"

namespace ovik::cdom {

namespace {
[[noreturn]] void IndexError(int32_t index) {
  throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(index)}));
}
}  // namespace

// ---- indexes ----

void TXMLNodeIndex::Add(int32_t key, PXMLNode node, bool& outNewEntry) {
  auto [it, inserted] = fMap.insert_or_assign(key, node);
  outNewEntry = inserted;
}

bool TXMLNodeIndex::TryGetValue(int32_t key, PXMLNode& outNode) const {
  auto it = fMap.find(key);
  outNode = it == fMap.end() ? nullptr : it->second;
  return it != fMap.end();
}

// ---- cached child lists ----

TXMLChildNodeList::TXMLChildNodeList(PXMLNode parent, TXMLChildType childType)
    : fParent(parent), fChildType(childType) {}

int32_t TXMLChildNodeList::GetCount() { return fParent->GetCChildCount(fChildType); }

void TXMLChildNodeList::ExtNodeInserted() noexcept {
  fLastGetNodeIndex = -1;
  fLastGetNode = nullptr;
}

void TXMLChildNodeList::ExtNodeRemoved() noexcept {
  fLastGetNodeIndex = -1;
  fLastGetNode = nullptr;
}

int32_t TXMLChildNodeList::Add(PXMLNode node) {
  fParent->AddNodeToList(node, fChildType);
  return GetCount() - 1;
}

PXMLNode TXMLChildNodeList::AddNode(PXMLNode node) {
  fParent->AddNodeToList(node, fChildType);
  return node;
}

void TXMLChildNodeList::Insert(int32_t index, PXMLNode node) { fParent->InsertNodeToList(node, Get(index), fChildType); }

PXMLNode TXMLChildNodeList::Get(int32_t index) {
  if (index < 0) IndexError(index);
  const int32_t count = GetCount();
  PXMLNode n;
  int32_t at;
  const int32_t cacheDistance = fLastGetNodeIndex >= 0 ? std::abs(index - fLastGetNodeIndex) : -1;
  if (cacheDistance >= 0 && cacheDistance <= index && cacheDistance <= count - index) {
    n = fLastGetNode;
    at = fLastGetNodeIndex;
  } else if (index < count / 2) {
    n = GetFirst();
    at = 0;
  } else {
    n = GetLast();
    at = count - 1;
  }
  while (n != nullptr && at < index) {
    n = n->GetNextSibling();
    ++at;
  }
  while (n != nullptr && at > index) {
    n = n->GetPreviousSibling();
    --at;
  }
  if (n == nullptr) IndexError(index);
  fLastGetNodeIndex = index;
  fLastGetNode = n;
  return n;
}

bool TXMLChildNodeList::GetNext(PXMLNode& ioNode) const noexcept {
  ioNode = ioNode == nullptr ? GetFirst() : ioNode->GetNextSibling();
  return ioNode != nullptr;
}

bool TXMLChildNodeList::GetPrevious(PXMLNode& ioNode) const noexcept {
  ioNode = ioNode == nullptr ? GetLast() : ioNode->GetPreviousSibling();
  return ioNode != nullptr;
}

int32_t TXMLChildNodeList::IndexOf(PXMLNode node) const {
  int32_t i = 0;
  for (PXMLNode c = GetFirst(); c != nullptr; c = c->GetNextSibling(), ++i)
    if (c == node) return i;
  return -1;
}

bool TXMLChildNodeList::FindNode(const std::string& name, PXMLNode& outNode) {
  return fChildType == ctChild ? fParent->FindChild(name, outNode) : fParent->FindAttribute(name, outNode);
}

PXMLNode TXMLChildNodeList::FindNode(const std::string& name) {
  PXMLNode n;
  return FindNode(name, n) ? n : nullptr;
}

void TXMLChildNodeList::Delete(int32_t index) { Get(index)->DeleteSelf(); }
void TXMLChildNodeList::Delete(PXMLNode node) { node->DeleteSelf(); }

void TXMLChildNodeList::Delete(const std::string& name) {
  PXMLNode n;
  if (FindNode(name, n)) n->DeleteSelf();
}

int32_t TXMLChildNodeList::Remove(PXMLNode node) {
  const int32_t i = IndexOf(node);
  if (i >= 0) node->DeleteSelf();
  return i;
}

bool TXMLChildNodeList::Remove(const std::string& name, PXMLNode& outNode) {
  if (!FindNode(name, outNode)) return false;
  fParent->RemoveNodeFromList(outNode, fChildType);
  return true;
}

void TXMLChildNodeList::ExchangeNodes(int32_t index1, int32_t index2) {
  const int32_t count = GetCount();
  if (index1 == index2 || index1 < 0 || index2 < 0 || index1 >= count || index2 >= count) return;
  PXMLNode a = Get(index1), b = Get(index2);
  a->ExchangeWithNode(b);
}

void TXMLChildNodeList::ExchangeNodes(PXMLNode node1, PXMLNode node2) { node1->ExchangeWithNode(node2); }

void TXMLChildNodeList::Clear() {
  // Node by node, so that this view outlives the clearing.
  while (PXMLNode n = GetFirst()) n->DeleteSelf();
  fLastGetNodeIndex = -1;
  fLastGetNode = nullptr;
}

bool TXMLChildNodeListEnumerator::MoveNext() {
  fCurrent = fCurrent == nullptr ? fList->GetFirst() : fCurrent->GetNextSibling();
  return fCurrent != nullptr;
}

// ---- result lists ----

int32_t TXMLResNodeList::Add(PXMLNode node) {
  fList.push_back(node);
  return int32_t(fList.size()) - 1;
}

PXMLNode TXMLResNodeList::AddNode(PXMLNode node) {
  Add(node);
  return node;
}

void TXMLResNodeList::AddNodes(const IXMLNodeList& list) {
  for (int32_t i = 0; i < list.GetCount(); ++i) Add(list.Get(i));
}

void TXMLResNodeList::Clear() {
  fList.clear();
  fIteratorCurrent = -1;
}

void TXMLResNodeList::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  fList.erase(fList.begin() + index);
}

void TXMLResNodeList::Delete(PXMLNode node) {
  const int32_t i = IndexOf(node);
  if (i >= 0) Delete(i);
}

void TXMLResNodeList::Delete(const std::string& name) {
  const int32_t i = IndexOf(name);
  if (i >= 0) Delete(i);
}

PXMLNode TXMLResNodeList::Get(int32_t index) const {
  if (index < 0 || index >= GetCount()) IndexError(index);
  return (fList[size_t(index)]);
}

int32_t TXMLResNodeList::IndexOf(PXMLNode node) const {
  auto it = std::find(fList.begin(), fList.end(), node);
  return it == fList.end() ? -1 : int32_t(it - fList.begin());
}

int32_t TXMLResNodeList::IndexOf(const std::string& name, PXMLNode& outNode) const {
  outNode = nullptr;
  if (fList.empty()) return -1;
  const int32_t id = (fList[0])->GetOwnerDocument()->IndexOfString(name);
  if (id < 0) return -1;
  for (size_t i = 0; i < fList.size(); ++i)
    if ((fList[i])->GetNodeNameId() == id) {
      outNode = fList[i];
      return int32_t(i);
    }
  return -1;
}

int32_t TXMLResNodeList::IndexOf(const std::string& name) const {
  PXMLNode n;
  return IndexOf(name, n);
}

PXMLNode TXMLResNodeList::FindNode(const std::string& name) const {
  PXMLNode n;
  IndexOf(name, n);
  return n;
}

void TXMLResNodeList::Insert(int32_t index, PXMLNode node) {
  if (index < 0 || index > GetCount()) IndexError(index);
  fList.insert(fList.begin() + index, node);
}

int32_t TXMLResNodeList::Remove(PXMLNode node) {
  const int32_t i = IndexOf(node);
  if (i >= 0) fList.erase(fList.begin() + i);
  return i;
}

void TXMLResNodeList::Exchange(int32_t index1, int32_t index2) {
  if (index1 < 0 || index1 >= GetCount()) IndexError(index1);
  if (index2 < 0 || index2 >= GetCount()) IndexError(index2);
  std::swap(fList[size_t(index1)], fList[size_t(index2)]);
}

void TXMLResNodeList::Exchange(PXMLNode node1, PXMLNode node2) {
  const int32_t a = IndexOf(node1), b = IndexOf(node2);
  if (a >= 0 && b >= 0) Exchange(a, b);
}

void TXMLResNodeList::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  if (curIndex < 0 || curIndex >= GetCount()) IndexError(curIndex);
  if (newIndex < 0 || newIndex >= GetCount()) IndexError(newIndex);
  PXMLNode n = fList[size_t(curIndex)];
  fList.erase(fList.begin() + curIndex);
  fList.insert(fList.begin() + newIndex, n);
}

PXMLNode TXMLResNodeList::GetFirst() const { return fList.empty() ? nullptr : (fList.front()); }
PXMLNode TXMLResNodeList::GetLast() const { return fList.empty() ? nullptr : (fList.back()); }

// nil starts at one end; otherwise the cursor, re-found when it does not
// point at the node, moves by one.
bool TXMLResNodeList::Step(PXMLNode& ioNodeEnum, int32_t delta) {
  if (ioNodeEnum == nullptr) {
    fIteratorCurrent = delta > 0 ? 0 : GetCount() - 1;
  } else {
    if (fIteratorCurrent < 0 || fIteratorCurrent >= GetCount() || fList[size_t(fIteratorCurrent)] != ioNodeEnum)
      fIteratorCurrent = IndexOf(ioNodeEnum);
    if (fIteratorCurrent < 0) {
      ioNodeEnum = nullptr;
      return false;
    }
    fIteratorCurrent += delta;
  }
  if (fIteratorCurrent < 0 || fIteratorCurrent >= GetCount()) {
    ioNodeEnum = nullptr;
    return false;
  }
  ioNodeEnum = Get(fIteratorCurrent);
  return true;
}

bool TXMLResNodeList::GetNext(PXMLNode& ioNodeEnum) { return Step(ioNodeEnum, 1); }
bool TXMLResNodeList::GetPrevious(PXMLNode& ioNodeEnum) { return Step(ioNodeEnum, -1); }

// With aMirror every exchange of two entries is also made in the tree, so
// sorting a list of siblings leaves them sorted in their parent; a result
// list sorts only itself.
void TXMLResNodeList::QuickSort(int32_t l, int32_t r, const TXMLNodeCompare& compare, bool aMirror) {
  int32_t i;
  do {
    i = l;
    int32_t j = r;
    int32_t p = (l + r) / 2;
    do {
      while (compare(Get(i), Get(p)) < 0) ++i;
      while (compare(Get(j), Get(p)) > 0) --j;
      if (i <= j) {
        if (i != j) {
          if (aMirror) fList[size_t(i)]->ExchangeWithNode(fList[size_t(j)]);
          std::swap(fList[size_t(i)], fList[size_t(j)]);
        }
        if (p == i) p = j;
        else if (p == j) p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(l, j, compare, aMirror);
    l = i;
  } while (i < r);
}

void TXMLResNodeList::Sort(const TXMLNodeCompare& compare) {
  if (GetCount() < 2) return;
  QuickSort(0, GetCount() - 1, compare, false);
}

void TXMLResNodeList::SortInTree(const TXMLNodeCompare& compare) {
  if (GetCount() < 2) return;
  QuickSort(0, GetCount() - 1, compare, true);
}

bool TXMLResNodeListEnumerator::MoveNext() {
  if (fIndex >= fList->GetCount() - 1) return false;
  ++fIndex;
  return true;
}

PXMLNode TXMLResNodeListEnumerator::GetCurrent() const { return fList->Get(fIndex); }

int32_t TXMLResNodeListUnique::Add(PXMLNode node) {
  if (!fIndex.insert(node).second) return -1;
  return TXMLResNodeList::Add(node);
}

void TXMLResNodeListUnique::Clear() {
  fIndex.clear();
  TXMLResNodeList::Clear();
}

void TXMLResNodeListUnique::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  if (fIndex.erase(fList[size_t(index)]) != 1) throw EXMLDOMException("Internal error 25163000000001.");
  TXMLResNodeList::Delete(index);
}

void TXMLResNodeListUnique::Insert(int32_t index, PXMLNode node) {
  if (fIndex.count(node)) return;
  TXMLResNodeList::Insert(index, node);
  fIndex.insert(node);
}

int32_t TXMLResNodeListUnique::Remove(PXMLNode node) {
  const int32_t i = TXMLResNodeList::Remove(node);
  if (i >= 0 && fIndex.erase(node) != 1) throw EXMLDOMException("Internal error 25163000000002.");
  return i;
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

void TXMLNode::SortChildNodesByName(bool deep) {
  TXMLDocument* doc = fOwnerDocument;
  SortChildNodes([doc](PXMLNode a, PXMLNode b) { return doc->CompareNodeNames(a, b); }, deep);
}

void TXMLNode::SortAttributeNodesByName() {
  TXMLDocument* doc = fOwnerDocument;
  SortAttributeNodes([doc](PXMLNode a, PXMLNode b) { return doc->CompareNodeNames(a, b); });
}

}  // namespace ovik::cdom
