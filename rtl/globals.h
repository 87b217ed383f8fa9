#pragma once
// The library-wide lock under which process-wide objects are made, and the
// ordered list of those objects, released at process end.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "rtl/threads.h"

namespace ovik {

// The one lock under which every process-wide object of the library is made.
TCriticalSection& LibraryLock();

// Registers a release action (normally: free one process-wide object). The
// list is kept sorted by order; a new entry goes before the first entry with
// a greater order. At process end the entries run from the last to the first.
void RegisterGlobalObject(std::function<void()> release, int32_t order);
// Frees obj at process end (as above).
void RegisterGlobalObject(TObject* obj, int32_t order);
// Runs the release actions now (once; later registrations run at the next
// call or at process end). Called automatically at exit.
void FinalizeGlobalObjects();

// The lazily made process-wide object in slot: tested, then made under the
// library lock after a second test, registered with the given order, and
// published. The slot is cleared when the object is released.
template <class T, class Make>
T& GetGlobalObject(std::atomic<T*>& slot, int32_t order, Make make) {
  T* p = slot.load(std::memory_order_acquire);
  if (p) return *p;
  std::lock_guard<TCriticalSection> g(LibraryLock());
  p = slot.load(std::memory_order_relaxed);
  if (!p) {
    p = make();
    RegisterGlobalObject(
        [&slot, p] {
          slot.store(nullptr, std::memory_order_release);
          delete p;
        },
        order);
    slot.store(p, std::memory_order_release);
  }
  return *p;
}

}  // namespace ovik
