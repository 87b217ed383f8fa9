#pragma once
// Positional views of a node's chains, name-id indexes and result lists
// of the class DOM.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xmldoc/cdom/class_dom.h"

namespace ovik::cdom {

// A hash index from name id to node; adding an existing key replaces it.
class TXMLNodeIndex {
public:
  void Add(int32_t key, PXMLNode node) { fMap[key] = node; }
  void Add(int32_t key, PXMLNode node, bool& outNewEntry);
  bool TryGetValue(int32_t key, PXMLNode& outNode) const;
  void Clear() { fMap.clear(); }

private:
  std::unordered_map<int32_t, PXMLNode> fMap;
};

class TXMLChildNodeList;

struct TXMLChildNodeListEnumerator {
  TXMLChildNodeList* fList;
  PXMLNode fCurrent = nullptr;
  bool MoveNext();
  PXMLNode GetCurrent() const noexcept { return fCurrent; }
};

// The chain of children or attributes of one node, with a cached count and
// a cached position so that walking by increasing index costs one step.
class TXMLChildNodeList {
public:
  TXMLChildNodeList(PXMLNode parent, TXMLChildType childType);
  int32_t GetCount();
  int32_t Count() { return GetCount(); }
  int32_t Add(PXMLNode node);
  PXMLNode AddNode(PXMLNode node);
  void Insert(int32_t index, PXMLNode node);
  PXMLNode Get(int32_t index);  // EListError
  PXMLNode operator[](int32_t index) { return Get(index); }
  PXMLNode GetFirst() const noexcept { return fParent->FirstC(fChildType); }
  PXMLNode GetLast() const noexcept { return fParent->LastC(fChildType); }
  bool GetNext(PXMLNode& ioNode) const noexcept;
  bool GetPrevious(PXMLNode& ioNode) const noexcept;
  int32_t IndexOf(PXMLNode node) const;
  PXMLNode FindNode(const std::string& name);
  bool FindNode(const std::string& name, PXMLNode& outNode);
  void Delete(int32_t index);
  void Delete(PXMLNode node);
  void Delete(const std::string& name);
  int32_t Remove(PXMLNode node);
  bool Remove(const std::string& name, PXMLNode& outNode);
  void ExchangeNodes(int32_t index1, int32_t index2);
  void ExchangeNodes(PXMLNode node1, PXMLNode node2);
  void Clear();
  TXMLChildNodeListEnumerator begin() { return {this, nullptr}; }

  // Notifications from the chain primitives.
  void ExtNodeInserted() noexcept;
  void ExtNodeRemoved() noexcept;

private:
  PXMLNode fParent;
  TXMLChildType fChildType;
  int32_t fLastGetNodeIndex = -1;
  PXMLNode fLastGetNode = nullptr;
};

class IXMLNodeList;
using IXMLNodeListPtr = std::shared_ptr<IXMLNodeList>;

struct TXMLResNodeListEnumerator {
  IXMLNodeList* fList;
  int32_t fIndex = -1;
  bool MoveNext();
  PXMLNode GetCurrent() const;
};

class IXMLNodeList {
public:
  virtual ~IXMLNodeList() = default;
  virtual int32_t GetCount() const = 0;
  virtual int32_t Add(PXMLNode node) = 0;
  virtual PXMLNode AddNode(PXMLNode node) = 0;
  virtual void AddNodes(const IXMLNodeList& list) = 0;
  virtual void Clear() = 0;
  virtual void Delete(PXMLNode node) = 0;
  virtual void Delete(const std::string& name) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual PXMLNode Get(int32_t index) const = 0;
  virtual PXMLNode FindNode(const std::string& name) const = 0;
  virtual int32_t IndexOf(PXMLNode node) const = 0;
  virtual int32_t IndexOf(const std::string& name) const = 0;
  virtual int32_t IndexOf(const std::string& name, PXMLNode& outNode) const = 0;
  virtual void Insert(int32_t index, PXMLNode node) = 0;
  virtual int32_t Remove(PXMLNode node) = 0;
  virtual void Exchange(int32_t index1, int32_t index2) = 0;
  virtual void Exchange(PXMLNode node1, PXMLNode node2) = 0;
  virtual void Move(int32_t curIndex, int32_t newIndex) = 0;
  virtual void Sort(const TXMLNodeCompare& compare) = 0;
  virtual PXMLNode GetFirst() const = 0;
  virtual PXMLNode GetLast() const = 0;
  virtual bool GetNext(PXMLNode& ioNodeEnum) = 0;
  virtual bool GetPrevious(PXMLNode& ioNodeEnum) = 0;
  TXMLResNodeListEnumerator begin() { return {this, -1}; }
};

// A result list: plain node pointers, never owning them; they stay valid
// while their documents are unchanged.
class TXMLResNodeList : public IXMLNodeList {
public:
  TXMLResNodeList() = default;
  ~TXMLResNodeList() override = default;
  TXMLResNodeList(const TXMLResNodeList&) = delete;
  TXMLResNodeList& operator=(const TXMLResNodeList&) = delete;

  int32_t GetCount() const override { return int32_t(fList.size()); }
  int32_t Add(PXMLNode node) override;
  PXMLNode AddNode(PXMLNode node) override;
  void AddNodes(const IXMLNodeList& list) override;
  void Clear() override;
  void Delete(PXMLNode node) override;
  void Delete(const std::string& name) override;
  void Delete(int32_t index) override;
  PXMLNode Get(int32_t index) const override;
  PXMLNode FindNode(const std::string& name) const override;
  int32_t IndexOf(PXMLNode node) const override;
  int32_t IndexOf(const std::string& name) const override;
  int32_t IndexOf(const std::string& name, PXMLNode& outNode) const override;
  void Insert(int32_t index, PXMLNode node) override;
  int32_t Remove(PXMLNode node) override;
  void Exchange(int32_t index1, int32_t index2) override;
  void Exchange(PXMLNode node1, PXMLNode node2) override;
  void Move(int32_t curIndex, int32_t newIndex) override;
  void Sort(const TXMLNodeCompare& compare) override;
  // Sorts the list and makes each exchange in the tree as well.
  void SortInTree(const TXMLNodeCompare& compare);
  PXMLNode GetFirst() const override;
  PXMLNode GetLast() const override;
  bool GetNext(PXMLNode& ioNodeEnum) override;
  bool GetPrevious(PXMLNode& ioNodeEnum) override;

protected:
  void QuickSort(int32_t l, int32_t r, const TXMLNodeCompare& compare, bool aMirror);
  bool Step(PXMLNode& ioNodeEnum, int32_t delta);

  std::vector<PXMLNode> fList;
  int32_t fIteratorCurrent = -1;
};

// A result list that holds each node once.
class TXMLResNodeListUnique final : public TXMLResNodeList {
public:
  int32_t Add(PXMLNode node) override;  // -1 for a node already held
  void Clear() override;
  void Delete(int32_t index) override;
  void Insert(int32_t index, PXMLNode node) override;
  int32_t Remove(PXMLNode node) override;

private:
  std::unordered_set<PXMLNode> fIndex;
};

}  // namespace ovik::cdom
