/*
 * Hands out DOM node memory by bumping a pointer through aligned slabs and reusing freed blocks
 * from one list per size class. Allocate takes a reference for each block and Free drops it, so
 * the arena deletes itself once its creator's reference and the last block are gone. Free gets
 * only an address; Of masks it down to the slab header that NewSlab wrote. Intern backs the name
 * and URI tables, and one process-wide arena behind gSharedLock serves the Shared forms.
 */
#include "xml/core/xml_arena.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include "xml/core/xml_dom.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define OVIK_POISON(p, n) __asan_poison_memory_region((p), (n))
#define OVIK_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define OVIK_POISON(p, n) ((void)(p), (void)(n))
#define OVIK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace ovik {

namespace {
// The first granule of each slab names its arena.
constexpr size_t kHugePage = 2 * 1024 * 1024;
static_assert(TElXMLNodeArena::kSlabSize * 32 == kHugePage);

struct SlabHeader {
  TElXMLNodeArena* arena;
};
// NewSlab starts handing out blocks one granule into the slab, so a larger header would be
// overwritten by the first block.
static_assert(sizeof(SlabHeader) <= TElXMLNodeArena::kGranule);
}  // namespace

TElXMLNodeArena* TElXMLNodeArena::Create() { return new TElXMLNodeArena(); }

TElXMLNodeArena::~TElXMLNodeArena() {
  // Chunk sizes are not stored: this replays the growth in NewSlab (1, 2, 4, 8, 16, 32, 32...
  // slabs), so both must change together.
  size_t slabs = 1;
  for (void* c : FChunks) {
    OVIK_UNPOISON(c, slabs * kSlabSize);
    std::free(c);
    slabs = std::min(slabs * 2, kMaxChunkSlabs);
  }
}

void TElXMLNodeArena::NewSlab() {
  if (!FSlabsLeft) {
    const size_t n = FNextChunkSlabs;
    const size_t bytes = n * kSlabSize;
    // Full-size chunks sit on huge-page boundaries and ask for huge pages:
    // a large document then takes one page fault per 2 MB instead of 512.
    const bool huge = bytes == kHugePage;
    void* c = std::aligned_alloc(huge ? kHugePage : kSlabSize, bytes);
    if (!c) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge) ::madvise(c, bytes, MADV_HUGEPAGE);
#endif
    FChunks.push_back(c);
    // The chunk starts out poisoned; the header granule is opened below and each block when
    // Allocate hands it out.
    OVIK_POISON(c, n * kSlabSize);
    FNextSlab = static_cast<char*>(c);
    FSlabsLeft = n;
    FNextChunkSlabs = std::min(n * 2, kMaxChunkSlabs);
  }
  char* s = FNextSlab;
  FNextSlab += kSlabSize;
  FSlabsLeft--;
  OVIK_UNPOISON(s, kGranule);
  reinterpret_cast<SlabHeader*>(s)->arena = this;
  FCur = s + kGranule;
  FEnd = s + kSlabSize;
}

void TElXMLNodeArena::Release() noexcept {
  if (--FRefs == 0) delete this;
}

// cls must be a nonzero result of ClassOf. A 100-byte object has class 13 and takes 104 bytes, so
// a slab's 65528 usable bytes hold 630 of them; the 8 left over are dropped when the next slab
// starts.
void* TElXMLNodeArena::Allocate(uint8_t cls) {
  if (FreeBlock* b = FFree[cls]) {
    // A free block keeps its list link in its own first bytes, so it must be unpoisoned before
    // next is read.
    OVIK_UNPOISON(b, size_t(cls) * kGranule);
    FFree[cls] = b->next;
    FRefs++;
    return b;
  }
  const size_t n = size_t(cls) * kGranule;
  if (size_t(FEnd - FCur) < n) NewSlab();
  void* p = FCur;
  FCur += n;
  OVIK_UNPOISON(p, n);
  FRefs++;
  return p;
}

TElXMLNodeArena* TElXMLNodeArena::Of(const void* p) noexcept {
  return reinterpret_cast<const SlabHeader*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSlabSize - 1))->arena;
}

void TElXMLNodeArena::Free(void* p, uint8_t cls) noexcept {
  TElXMLNodeArena* a = Of(p);
  auto* b = static_cast<FreeBlock*>(p);
  b->next = a->FFree[cls];
  a->FFree[cls] = b;
  OVIK_POISON(p, size_t(cls) * kGranule);
  // Comes last because it may delete the arena, and with it the slab that holds p. cls must be the
  // one given to Allocate, or the block would be reused at the wrong size.
  a->Release();
}

// ---------------------------------------------------------------------------
// Interned names

namespace {
inline uint64_t HashBytes(uint64_t h, std::string_view s) noexcept {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}
constexpr uint64_t kHashSeed = 0xCBF29CE484222325ull;
}  // namespace

template <class T, class Match, class Make>
const T* TElXMLNodeArena::Intern(InternSet<T>& set, uint64_t hash, Match match, Make make) {
  // Keeps the table at most three quarters full, so each probe loop meets an empty slot and ends.
  // With 64 slots, a call that finds 48 entries stored doubles it to 128, even if the name is
  // already there. Sizes stay powers of two, as the mask requires.
  if ((set.store.size() + 1) * 4 > set.slots.size() * 3) {
    // Grow and re-seat every entry; the entries themselves do not move.
    set.slots.assign(set.slots.empty() ? 64 : set.slots.size() * 2, 0);
    const size_t mask = set.slots.size() - 1;
    for (size_t k = 0; k < set.store.size(); k++) {
      size_t i = size_t(set.store[k].hash) & mask;
      while (set.slots[i]) i = (i + 1) & mask;
      set.slots[i] = uint32_t(k + 1);
    }
  }
  const size_t mask = set.slots.size() - 1;
  size_t i = size_t(hash) & mask;
  for (; set.slots[i]; i = (i + 1) & mask) {
    const auto& e = set.store[set.slots[i] - 1];
    if (e.hash == hash && match(e.value)) return &e.value;
  }
  // Appending to a deque leaves earlier entries where they are, so pointers returned before stay
  // valid. The new size is the entry's index + 1, which leaves 0 to mean an empty slot.
  set.store.push_back({make(), hash});
  set.slots[i] = uint32_t(set.store.size());
  return &set.store.back().value;
}

const TElXMLName* TElXMLNodeArena::Name(std::string_view prefix, std::string_view local, const std::string* uri) {
  if (!uri || uri->empty()) uri = EmptyURI();
  if (prefix.empty() && local.empty() && uri == EmptyURI()) return EmptyName();
  // The separator keeps ("a:", "b") and ("a", ":b") apart in most cases;
  // the full compare settles the rest. URIs are interned: their addresses
  // tell them apart.
  uint64_t h = HashBytes(HashBytes(kHashSeed, prefix) ^ 0xFF, local);
  h = (h ^ uint64_t(reinterpret_cast<uintptr_t>(uri))) * 0x100000001B3ull;
  return Intern(
      FNames, h, [&](const TElXMLName& n) { return n.uri == uri && n.prefix == prefix && n.local == local; },
      [&] {
        TElXMLName n{std::string(prefix), std::string(local), {}, uri};
        n.qname = prefix.empty() ? n.local : n.prefix + ":" + n.local;
        return n;
      });
}

const std::string* TElXMLNodeArena::URI(std::string_view uri) {
  if (uri.empty()) return EmptyURI();
  return Intern(
      FURIs, HashBytes(kHashSeed, uri), [&](const std::string& u) { return u == uri; },
      [&] { return std::string(uri); });
}

const TElXMLName* TElXMLNodeArena::EmptyName() noexcept {
  // EmptyURI() runs while this object is being built, so its string is complete first and is
  // destroyed later.
  static const TElXMLName empty{{}, {}, {}, EmptyURI()};
  return &empty;
}

const std::string* TElXMLNodeArena::EmptyURI() noexcept {
  static const std::string empty;
  return &empty;
}

namespace {
std::mutex gSharedLock;
}  // namespace

TElXMLNodeArena& TElXMLNodeArena::Shared() {
  // Never deleted, so shared names remain valid even while static objects are destroyed at exit.
  static TElXMLNodeArena* shared = new TElXMLNodeArena();
  return *shared;
}

// Names of nodes made without a document stay for the life of the process;
// such nodes are rare and their names few.
const TElXMLName* TElXMLNodeArena::SharedName(std::string_view prefix, std::string_view local,
                                              const std::string* uri) {
  std::lock_guard<std::mutex> lock(gSharedLock);
  return Shared().Name(prefix, local, uri);
}

const std::string* TElXMLNodeArena::SharedURI(std::string_view uri) {
  std::lock_guard<std::mutex> lock(gSharedLock);
  return Shared().URI(uri);
}

// ---------------------------------------------------------------------------
// Child lists

TElXMLDOMNodeList* TElXMLNodeArena::ChildList(TElXMLDOMNode* node) {
  std::unique_ptr<TElXMLDOMNodeList>& list = FChildLists[node];
  if (!list) list = std::make_unique<TElXMLDOMNodeList>(node, false);
  return list.get();
}

// The map is keyed by address: a stale entry would hand the old list to a new node placed in the
// same block. Erasing a node that has no list does nothing.
void TElXMLNodeArena::DropChildList(const TElXMLDOMNode* node) noexcept { FChildLists.erase(node); }

TElXMLDOMNodeList* TElXMLNodeArena::SharedChildList(TElXMLDOMNode* node) {
  // The lock covers only the lookup. The list is held by unique_ptr, so the returned pointer
  // survives a rehash and stays good until the node's entry is dropped.
  std::lock_guard<std::mutex> lock(gSharedLock);
  return Shared().ChildList(node);
}

void TElXMLNodeArena::DropSharedChildList(const TElXMLDOMNode* node) noexcept {
  std::lock_guard<std::mutex> lock(gSharedLock);
  Shared().DropChildList(node);
}

// ---------------------------------------------------------------------------
// Source positions

void TElXMLNodeArena::SetSourcePosition(const TElXMLDOMNode* node, int64_t position) {
  FSourcePositions[node] = position;
}

int64_t TElXMLNodeArena::SourcePosition(const TElXMLDOMNode* node) const noexcept {
  auto it = FSourcePositions.find(node);
  // A node with no recorded position gives 0, the same as one recorded at 0.
  return it == FSourcePositions.end() ? 0 : it->second;
}

}  // namespace ovik
