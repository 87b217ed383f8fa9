#include "xml/core/xml_arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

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
static_assert(sizeof(SlabHeader) <= TElXMLNodeArena::kGranule);
}  // namespace

TElXMLNodeArena* TElXMLNodeArena::Create() { return new TElXMLNodeArena(); }

TElXMLNodeArena::~TElXMLNodeArena() {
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

void* TElXMLNodeArena::Allocate(uint8_t cls) {
  if (FreeBlock* b = FFree[cls]) {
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

void TElXMLNodeArena::Free(void* p, uint8_t cls) noexcept {
  auto* h = reinterpret_cast<SlabHeader*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSlabSize - 1));
  TElXMLNodeArena* a = h->arena;
  auto* b = static_cast<FreeBlock*>(p);
  b->next = a->FFree[cls];
  a->FFree[cls] = b;
  OVIK_POISON(p, size_t(cls) * kGranule);
  a->Release();
}

}  // namespace ovik
