#pragma once
// Storage of DOM nodes: each document hands out node memory from slabs of
// its own, so that loading a large document costs a pointer bump per node
// rather than a general allocation, and the nodes of one document lie close
// together.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovik {

class TElXMLDOMNode;
class TElXMLDOMNodeList;
class TElXMLDOMDocument;

// A name as nodes hold it, with its namespace: interned once per document,
// so that a million elements of the same name share one copy and hold one
// pointer for both. qname is the node name the parts make ("p:l", "l", or
// "xmlns:" for a default declaration); uri is interned by the same arena.
struct TElXMLName {
  std::string prefix, local, qname;
  const std::string* uri;
};

class TElXMLNodeArena {
public:
  // Slabs are aligned to their size: a node finds its arena from its address.
  static constexpr size_t kSlabSize = 64 * 1024;
  static constexpr size_t kGranule = 8;
  // Larger objects than this come from the general heap.
  static constexpr size_t kMaxClass = 64;

  static TElXMLNodeArena* Create();
  TElXMLNodeArena(const TElXMLNodeArena&) = delete;
  TElXMLNodeArena& operator=(const TElXMLNodeArena&) = delete;

  // Size class of an object of size bytes, 0 when the arena does not take it.
  static constexpr uint8_t ClassOf(size_t size) noexcept {
    size_t c = (size + kGranule - 1) / kGranule;
    return c <= kMaxClass ? uint8_t(c) : 0;
  }
  void* Allocate(uint8_t cls);
  // Gives a block back to the arena it came from.
  static void Free(void* p, uint8_t cls) noexcept;

  // The arena lives while its document or any of its nodes does.
  void AddRef() noexcept { FRefs++; }
  void Release() noexcept;

  // The arena of a block that Allocate handed out.
  static TElXMLNodeArena* Of(const void* p) noexcept;
  // The document whose nodes the arena holds, nullptr once it is gone.
  TElXMLDOMDocument* GetDocument() const noexcept { return FDocument; }
  void SetDocument(TElXMLDOMDocument* document) noexcept { FDocument = document; }

  // Interned names and namespace URIs; they live as long as the arena.
  // uri is nullptr for no namespace, else one that URI() of this arena gave.
  const TElXMLName* Name(std::string_view prefix, std::string_view local, const std::string* uri = nullptr);
  const std::string* URI(std::string_view uri);
  static const TElXMLName* EmptyName() noexcept;
  static const std::string* EmptyURI() noexcept;
  // Interning for nodes without a document: one table for the process.
  static const TElXMLName* SharedName(std::string_view prefix, std::string_view local,
                                      const std::string* uri = nullptr);
  static const std::string* SharedURI(std::string_view uri);

  // Taken by readers that make something the first time they ask for it
  // (an attribute's children, an element's empty map, a child list): it
  // keeps two readers of different nodes from taking blocks of the arena or
  // changing its table of child lists at once. One for each
  // arena, so that readers of different documents never wait on each other.
  std::mutex& ReadersLock() noexcept { return FReadersLock; }

  // The child list of a node of this arena, made on first use; dropped when
  // the node goes. The shared forms serve nodes outside any arena.
  TElXMLDOMNodeList* ChildList(TElXMLDOMNode* node);
  void DropChildList(const TElXMLDOMNode* node) noexcept;
  static TElXMLDOMNodeList* SharedChildList(TElXMLDOMNode* node);
  static void DropSharedChildList(const TElXMLDOMNode* node) noexcept;

  // Where character data of this arena was read, for reading it again once
  // unloaded: only documents that keep their parser after loading need it,
  // so it is kept aside rather than in every text.
  void SetSourcePosition(const TElXMLDOMNode* node, int64_t position);
  int64_t SourcePosition(const TElXMLDOMNode* node) const noexcept;
  void DropSourcePosition(const TElXMLDOMNode* node) noexcept { FSourcePositions.erase(node); }

private:
  struct FreeBlock {
    FreeBlock* next;
  };
  TElXMLNodeArena() = default;
  static TElXMLNodeArena& Shared();
  ~TElXMLNodeArena();
  void NewSlab();
  size_t FRefs = 1;
  TElXMLDOMDocument* FDocument = nullptr;
  std::mutex FReadersLock;
  // Slabs come from the heap in chunks that double up to kMaxChunkSlabs, so
  // that a small document stays small and a large one costs few calls.
  static constexpr size_t kMaxChunkSlabs = 32;
  std::vector<void*> FChunks;
  size_t FNextChunkSlabs = 1;
  size_t FSlabsLeft = 0;
  char* FNextSlab = nullptr;
  char* FCur = nullptr;
  char* FEnd = nullptr;
  FreeBlock* FFree[kMaxClass + 1] = {};

  // Open-addressed sets over stable storage; slots hold indexes + 1.
  template <class T>
  struct InternSet {
    struct Entry {
      T value;
      uint64_t hash;
    };
    std::deque<Entry> store;
    std::vector<uint32_t> slots;
  };
  template <class T, class Match, class Make>
  static const T* Intern(InternSet<T>& set, uint64_t hash, Match match, Make make);
  InternSet<TElXMLName> FNames;
  InternSet<std::string> FURIs;
  std::unordered_map<const TElXMLDOMNode*, std::unique_ptr<TElXMLDOMNodeList>> FChildLists;
  std::unordered_map<const TElXMLDOMNode*, int64_t> FSourcePositions;
};

}  // namespace ovik
