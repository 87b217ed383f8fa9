#pragma once
// Memory of the objects read from one file. A file's parse makes thousands
// of small objects that all live until the file goes; taking them from large
// chunks in order costs a pointer bump each, keeps them close together, and
// gives the memory back at once with the file instead of one free each.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovik {

class TElPDFArena {
public:
  explicit TElPDFArena(const void* owner) noexcept : FOwner(owner) {}
  ~TElPDFArena() { Release(); }
  TElPDFArena(const TElPDFArena&) = delete;
  TElPDFArena& operator=(const TElPDFArena&) = delete;

  // `size` bytes aligned to 8, valid until Release.
  void* Allocate(size_t size) {
    size = (size + 7) & ~size_t(7);
    if (size_t(FEnd - FNext) < size) Grow(size);
    void* p = FNext;
    FNext += size;
    return p;
  }
  // Memory handed out last and given up at once (a token the parser drops)
  // is handed out again; anything else stays until Release.
  void GiveBack(void* p, size_t size) noexcept {
    size = (size + 7) & ~size_t(7);
    if (static_cast<uint8_t*>(p) + size == FNext) FNext = static_cast<uint8_t*>(p);
  }
  // Frees every chunk: nothing taken from the arena may be in use.
  void Release() noexcept;
  // The file whose objects the arena holds.
  const void* Owner() const noexcept { return FOwner; }
  size_t ChunkCount() const noexcept { return FChunks.size(); }

private:
  void Grow(size_t size);
  const void* FOwner;
  uint8_t* FNext = nullptr;
  uint8_t* FEnd = nullptr;
  std::vector<void*> FChunks;
  size_t FChunkSize = 0;
};

// While a scope lives, the PDF objects this thread makes (and their byte
// runs and element lists) take memory from its arena; a scope without an
// arena sends them to the heap, as when none is open. Scopes nest.
class TElPDFArenaScope {
public:
  explicit TElPDFArenaScope(TElPDFArena* arena) noexcept;
  ~TElPDFArenaScope();
  TElPDFArenaScope(const TElPDFArenaScope&) = delete;
  TElPDFArenaScope& operator=(const TElPDFArenaScope&) = delete;

private:
  TElPDFArena* FPrevious;
};

// The arena of the innermost scope on this thread, nil outside any.
TElPDFArena* PDFCurrentArena() noexcept;

// Memory from the current arena, else from the heap, with a word before it
// that tells which; PDFFree gives either back (`size` as allocated).
void* PDFAllocate(size_t size);
void PDFFree(void* p, size_t size) noexcept;
// The arena the memory of PDFAllocate came from, nil for the heap.
inline TElPDFArena* PDFArenaOf(const void* p) noexcept {
  return reinterpret_cast<TElPDFArena* const*>(p)[-1];
}

// For the element lists of containers.
template <class T>
struct TElPDFArenaAllocator {
  using value_type = T;
  TElPDFArenaAllocator() noexcept = default;
  template <class U>
  TElPDFArenaAllocator(const TElPDFArenaAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(PDFAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { PDFFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TElPDFArenaAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace ovik
