#pragma once
// Name-id indexes, positional views of a node's chains and result lists,
// written once for both document models. PNode is the model's node
// pointer; each model derives its own classes from these.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xmldoc/custom_xml_document.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

[[noreturn]] inline void XMLListIndexError(int32_t index) {
  throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(index)}));
}

// A hash index from name id to node; adding an existing key replaces it.
template <class PNode>
class TXMLNodeIndexOf {
public:
  void Add(int32_t key, PNode node) { fMap[key] = node; }
  void Add(int32_t key, PNode node, bool& outNewEntry) {
    auto [it, inserted] = fMap.insert_or_assign(key, node);
    outNewEntry = inserted;
  }
  bool TryGetValue(int32_t key, PNode& outNode) const {
    auto it = fMap.find(key);
    outNode = it == fMap.end() ? nullptr : it->second;
    return it != fMap.end();
  }
  void Clear() { fMap.clear(); }

private:
  std::unordered_map<int32_t, PNode> fMap;
};

template <class TList, class PNode>
struct TXMLChildNodeListEnumeratorOf {
  TList* fList;
  PNode fCurrent = nullptr;
  bool MoveNext() {
    fCurrent = fCurrent == nullptr ? fList->GetFirst() : fCurrent->GetNextSibling();
    return fCurrent != nullptr;
  }
  PNode GetCurrent() const noexcept { return fCurrent; }
};

// The chain of children or attributes of one node, with a cached position
// so that walking by increasing index costs one step. TSelf gives GetCount,
// GetFirst and GetLast.
template <class TSelf, class PNode>
class TXMLChildNodeListOf {
public:
  TXMLChildNodeListOf(PNode parent, TXMLChildType childType) : fParent(parent), fChildType(childType) {}
  int32_t Count() { return Self().GetCount(); }
  int32_t Add(PNode node) {
    fParent->AddNodeToList(node, fChildType);
    return Self().GetCount() - 1;
  }
  PNode AddNode(PNode node) {
    fParent->AddNodeToList(node, fChildType);
    return node;
  }
  void Insert(int32_t index, PNode node) { fParent->InsertNodeToList(node, Get(index), fChildType); }
  PNode Get(int32_t index) {  // EListError
    if (index < 0) XMLListIndexError(index);
    const int32_t count = Self().GetCount();
    PNode n;
    int32_t at;
    const int32_t cacheDistance = fLastGetNodeIndex >= 0 ? std::abs(index - fLastGetNodeIndex) : -1;
    if (cacheDistance >= 0 && cacheDistance <= index && cacheDistance <= count - index) {
      n = fLastGetNode;
      at = fLastGetNodeIndex;
    } else if (index < count / 2) {
      n = Self().GetFirst();
      at = 0;
    } else {
      n = Self().GetLast();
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
    if (n == nullptr) XMLListIndexError(index);
    fLastGetNodeIndex = index;
    fLastGetNode = n;
    return n;
  }
  PNode operator[](int32_t index) { return Get(index); }
  bool GetNext(PNode& ioNode) const noexcept {
    ioNode = ioNode == nullptr ? Self().GetFirst() : ioNode->GetNextSibling();
    return ioNode != nullptr;
  }
  bool GetPrevious(PNode& ioNode) const noexcept {
    ioNode = ioNode == nullptr ? Self().GetLast() : ioNode->GetPreviousSibling();
    return ioNode != nullptr;
  }
  int32_t IndexOf(PNode node) const {
    int32_t i = 0;
    for (PNode c = Self().GetFirst(); c != nullptr; c = c->GetNextSibling(), ++i)
      if (c == node) return i;
    return -1;
  }
  bool FindNode(const std::string& name, PNode& outNode) {
    return fChildType == ctChild ? fParent->FindChild(name, outNode) : fParent->FindAttribute(name, outNode);
  }
  PNode FindNode(const std::string& name) {
    PNode n;
    return FindNode(name, n) ? n : nullptr;
  }
  void Delete(int32_t index) { Get(index)->DeleteSelf(); }
  void Delete(PNode node) { node->DeleteSelf(); }
  void Delete(const std::string& name) {
    PNode n;
    if (FindNode(name, n)) n->DeleteSelf();
  }
  int32_t Remove(PNode node) {
    const int32_t i = IndexOf(node);
    if (i >= 0) node->DeleteSelf();
    return i;
  }
  bool Remove(const std::string& name, PNode& outNode) {
    if (!FindNode(name, outNode)) return false;
    fParent->RemoveNodeFromList(outNode, fChildType);
    return true;
  }
  void ExchangeNodes(int32_t index1, int32_t index2) {
    const int32_t count = Self().GetCount();
    if (index1 == index2 || index1 < 0 || index2 < 0 || index1 >= count || index2 >= count) return;
    PNode a = Get(index1), b = Get(index2);
    a->ExchangeWithNode(b);
  }
  void ExchangeNodes(PNode node1, PNode node2) { node1->ExchangeWithNode(node2); }
  TXMLChildNodeListEnumeratorOf<TSelf, PNode> begin() { return {&Self(), nullptr}; }

protected:
  void ForgetPosition() noexcept {
    fLastGetNodeIndex = -1;
    fLastGetNode = nullptr;
  }

  PNode fParent;
  TXMLChildType fChildType;
  int32_t fLastGetNodeIndex = -1;
  PNode fLastGetNode = nullptr;

private:
  TSelf& Self() noexcept { return static_cast<TSelf&>(*this); }
  const TSelf& Self() const noexcept { return static_cast<const TSelf&>(*this); }
};

template <class PNode>
class IXMLNodeListOf;

template <class PNode>
struct TXMLResNodeListEnumeratorOf {
  IXMLNodeListOf<PNode>* fList;
  int32_t fIndex = -1;
  bool MoveNext() {
    if (fIndex >= fList->GetCount() - 1) return false;
    ++fIndex;
    return true;
  }
  PNode GetCurrent() const { return fList->Get(fIndex); }
};

template <class PNode>
class IXMLNodeListOf {
public:
  using TCompare = std::function<int(PNode, PNode)>;
  virtual ~IXMLNodeListOf() = default;
  virtual int32_t GetCount() const = 0;
  virtual int32_t Add(PNode node) = 0;
  virtual PNode AddNode(PNode node) = 0;
  virtual void AddNodes(const IXMLNodeListOf& list) = 0;
  virtual void Clear() = 0;
  virtual void Delete(PNode node) = 0;
  virtual void Delete(const std::string& name) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual PNode Get(int32_t index) const = 0;
  virtual PNode FindNode(const std::string& name) const = 0;
  virtual int32_t IndexOf(PNode node) const = 0;
  virtual int32_t IndexOf(const std::string& name) const = 0;
  virtual int32_t IndexOf(const std::string& name, PNode& outNode) const = 0;
  virtual void Insert(int32_t index, PNode node) = 0;
  virtual int32_t Remove(PNode node) = 0;
  virtual void Exchange(int32_t index1, int32_t index2) = 0;
  virtual void Exchange(PNode node1, PNode node2) = 0;
  virtual void Move(int32_t curIndex, int32_t newIndex) = 0;
  virtual void Sort(const TCompare& compare) = 0;
  virtual PNode GetFirst() const = 0;
  virtual PNode GetLast() const = 0;
  virtual bool GetNext(PNode& ioNodeEnum) = 0;
  virtual bool GetPrevious(PNode& ioNodeEnum) = 0;
  TXMLResNodeListEnumeratorOf<PNode> begin() { return {this, -1}; }
};

// A result list: plain node pointers, never owning them. TGuard sees each
// node that goes in (Watch) and each that is read (Checked, which returns
// it or raises).
template <class PNode, class TGuard>
class TXMLResNodeListOf : public IXMLNodeListOf<PNode> {
public:
  using TList = IXMLNodeListOf<PNode>;
  using typename TList::TCompare;
  TXMLResNodeListOf() = default;
  TXMLResNodeListOf(const TXMLResNodeListOf&) = delete;
  TXMLResNodeListOf& operator=(const TXMLResNodeListOf&) = delete;

  int32_t GetCount() const override { return int32_t(fList.size()); }
  int32_t Add(PNode node) override {
    fGuard.Watch(node);
    fList.push_back(node);
    return int32_t(fList.size()) - 1;
  }
  PNode AddNode(PNode node) override {
    Add(node);
    return node;
  }
  void AddNodes(const TList& list) override {
    for (int32_t i = 0; i < list.GetCount(); ++i) Add(list.Get(i));
  }
  void Clear() override {
    fList.clear();
    fIteratorCurrent = -1;
  }
  void Delete(int32_t index) override {
    if (index < 0 || index >= GetCount()) return;
    fList.erase(fList.begin() + index);
  }
  void Delete(PNode node) override {
    const int32_t i = IndexOf(node);
    if (i >= 0) Delete(i);
  }
  void Delete(const std::string& name) override {
    const int32_t i = IndexOf(name);
    if (i >= 0) Delete(i);
  }
  PNode Get(int32_t index) const override {
    if (index < 0 || index >= GetCount()) XMLListIndexError(index);
    return fGuard.Checked(fList[size_t(index)]);
  }
  PNode FindNode(const std::string& name) const override {
    PNode n;
    IndexOf(name, n);
    return n;
  }
  int32_t IndexOf(PNode node) const override {
    auto it = std::find(fList.begin(), fList.end(), node);
    return it == fList.end() ? -1 : int32_t(it - fList.begin());
  }
  int32_t IndexOf(const std::string& name) const override {
    PNode n;
    return IndexOf(name, n);
  }
  int32_t IndexOf(const std::string& name, PNode& outNode) const override {
    outNode = nullptr;
    if (fList.empty()) return -1;
    const int32_t id = fGuard.Checked(fList[0])->GetOwnerDocument()->IndexOfString(name);
    if (id < 0) return -1;
    for (size_t i = 0; i < fList.size(); ++i)
      if (fGuard.Checked(fList[i])->GetNodeNameId() == id) {
        outNode = fList[i];
        return int32_t(i);
      }
    return -1;
  }
  void Insert(int32_t index, PNode node) override {
    if (index < 0 || index > GetCount()) XMLListIndexError(index);
    fGuard.Watch(node);
    fList.insert(fList.begin() + index, node);
  }
  int32_t Remove(PNode node) override {
    const int32_t i = IndexOf(node);
    if (i >= 0) fList.erase(fList.begin() + i);
    return i;
  }
  void Exchange(int32_t index1, int32_t index2) override {
    if (index1 < 0 || index1 >= GetCount()) XMLListIndexError(index1);
    if (index2 < 0 || index2 >= GetCount()) XMLListIndexError(index2);
    std::swap(fList[size_t(index1)], fList[size_t(index2)]);
  }
  void Exchange(PNode node1, PNode node2) override {
    const int32_t a = IndexOf(node1), b = IndexOf(node2);
    if (a >= 0 && b >= 0) Exchange(a, b);
  }
  void Move(int32_t curIndex, int32_t newIndex) override {
    if (curIndex == newIndex) return;
    if (curIndex < 0 || curIndex >= GetCount()) XMLListIndexError(curIndex);
    if (newIndex < 0 || newIndex >= GetCount()) XMLListIndexError(newIndex);
    PNode n = fList[size_t(curIndex)];
    fList.erase(fList.begin() + curIndex);
    fList.insert(fList.begin() + newIndex, n);
  }
  PNode GetFirst() const override { return fList.empty() ? nullptr : fGuard.Checked(fList.front()); }
  PNode GetLast() const override { return fList.empty() ? nullptr : fGuard.Checked(fList.back()); }
  bool GetNext(PNode& ioNodeEnum) override { return Step(ioNodeEnum, 1); }
  bool GetPrevious(PNode& ioNodeEnum) override { return Step(ioNodeEnum, -1); }

protected:
  // With aMirror every exchange of two entries is also made in the tree, so
  // sorting a list of siblings leaves them sorted in their parent.
  void SortList(const TCompare& compare, bool aMirror) {
    if (GetCount() < 2) return;
    QuickSort(0, GetCount() - 1, compare, aMirror);
  }

  std::vector<PNode> fList;
  int32_t fIteratorCurrent = -1;

private:
  void QuickSort(int32_t l, int32_t r, const TCompare& compare, bool aMirror) {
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

  // nil starts at one end; otherwise the cursor, re-found when it does not
  // point at the node, moves by one.
  bool Step(PNode& ioNodeEnum, int32_t delta) {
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

  [[no_unique_address]] TGuard fGuard;
};

// A result list that holds each node once; TBase is the model's result list.
template <class TBase, class PNode>
class TXMLResNodeListUniqueOf : public TBase {
public:
  int32_t Add(PNode node) override {  // -1 for a node already held
    if (!fIndex.insert(node).second) return -1;
    return TBase::Add(node);
  }
  void Clear() override {
    fIndex.clear();
    TBase::Clear();
  }
  void Delete(int32_t index) override {
    if (index < 0 || index >= this->GetCount()) return;
    if (fIndex.erase(this->fList[size_t(index)]) != 1) throw EXMLDOMException("Internal error 25163000000001.");
    TBase::Delete(index);
  }
  void Insert(int32_t index, PNode node) override {
    if (fIndex.count(node)) return;
    TBase::Insert(index, node);
    fIndex.insert(node);
  }
  int32_t Remove(PNode node) override {
    const int32_t i = TBase::Remove(node);
    if (i >= 0 && fIndex.erase(node) != 1) throw EXMLDOMException("Internal error 25163000000002.");
    return i;
  }

private:
  std::unordered_set<PNode> fIndex;
};

}  // namespace ovik
