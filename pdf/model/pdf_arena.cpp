/*
 * Hands out memory from the thread's current arena or from the heap. A scope swaps the thread's
 * arena pointer and puts the former one back; PDFAllocate notes the arena in a word before the
 * block, and PDFFree goes by that word, so a block may be freed under another scope than it was
 * made in.
 */
#include "pdf/model/pdf_arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ovik {

namespace {
thread_local TElPDFArena* tArena = nullptr;
// The first chunk suits a small file; each next one doubles, up to the cap.
constexpr size_t kFirstChunk = size_t(32) << 10, kMaxChunk = size_t(1) << 20;
}  // namespace

void TElPDFArena::Grow(size_t size) {
  FChunkSize = FChunkSize ? std::min(FChunkSize * 2, kMaxChunk) : kFirstChunk;
  // A request above the chunk size gets a chunk of its own length; what was left of the previous
  // chunk is not used again.
  const size_t n = std::max(FChunkSize, size);
  void* chunk = std::malloc(n);
  if (!chunk) throw std::bad_alloc();
  FChunks.push_back(chunk);
  FNext = static_cast<uint8_t*>(chunk);
  FEnd = FNext + n;
}

void TElPDFArena::Release() noexcept {
  for (void* c : FChunks) std::free(c);
  FChunks.clear();
  FNext = FEnd = nullptr;
  FChunkSize = 0;
}

TElPDFArenaScope::TElPDFArenaScope(TElPDFArena* arena) noexcept : FPrevious(tArena) { tArena = arena; }

TElPDFArenaScope::~TElPDFArenaScope() { tArena = FPrevious; }

TElPDFArena* PDFCurrentArena() noexcept { return tArena; }

void* PDFAllocate(size_t size) {
  static_assert(sizeof(TElPDFArena*) == 8);
  auto** p = static_cast<TElPDFArena**>(tArena ? tArena->Allocate(size + 8) : ::operator new(size + 8));
  p[0] = tArena;
  return p + 1;
}

void PDFFree(void* p, size_t size) noexcept {
  if (!p) return;
  auto** h = static_cast<TElPDFArena**>(p) - 1;
  if (TElPDFArena* arena = h[0]) arena->GiveBack(h, size + 8);
  else ::operator delete(h);
}

}  // namespace ovik
