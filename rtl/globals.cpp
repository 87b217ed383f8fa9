#include "rtl/globals.h"

#include <cstdlib>
#include <vector>

namespace ovik {

namespace {

struct GlobalEntry {
  std::function<void()> Release;
  int32_t Order;
};

struct GlobalList {
  TCriticalSection Lock;
  std::vector<GlobalEntry> Entries;
  bool ExitHookSet = false;
};

// Never destroyed: objects may be released by the exit hook after static
// destructors of other units have run.
GlobalList& List() {
  static GlobalList* l = new GlobalList;
  return *l;
}

void AtExit() { FinalizeGlobalObjects(); }

}  // namespace

TCriticalSection& LibraryLock() {
  static TCriticalSection* lock = new TCriticalSection;
  return *lock;
}

void RegisterGlobalObject(std::function<void()> release, int32_t order) {
  GlobalList& l = List();
  std::lock_guard<TCriticalSection> g(l.Lock);
  if (!l.ExitHookSet) {
    l.ExitHookSet = true;
    std::atexit(AtExit);
  }
  auto it = l.Entries.begin();
  while (it != l.Entries.end() && it->Order <= order) ++it;
  l.Entries.insert(it, GlobalEntry{std::move(release), order});
}

void RegisterGlobalObject(TObject* obj, int32_t order) {
  RegisterGlobalObject([obj] { delete obj; }, order);
}

void FinalizeGlobalObjects() {
  GlobalList& l = List();
  for (;;) {
    GlobalEntry e;
    {
      std::lock_guard<TCriticalSection> g(l.Lock);
      if (l.Entries.empty()) return;
      e = std::move(l.Entries.back());
      l.Entries.pop_back();
    }
    // Released outside the list lock: a destructor may register or release.
    try {
      e.Release();
    } catch (...) {
    }
  }
}

}  // namespace ovik
