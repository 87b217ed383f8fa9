/*
 * Holds one process-wide factory behind a mutex: SetSystemStoreFactory replaces it, and
 * CreateSystemStoreStorage copies it under the lock and calls the copy.
 */
#include "pki/x509/system_store.h"

#include <mutex>

namespace ovik {

namespace {
std::mutex& SystemStoreFactoryLock() {
  static std::mutex m;
  return m;
}
TElSystemStoreFactory& SystemStoreFactorySlot() {
  static TElSystemStoreFactory f;
  return f;
}
}  // namespace

void SetSystemStoreFactory(TElSystemStoreFactory Value) {
  std::lock_guard<std::mutex> g(SystemStoreFactoryLock());
  SystemStoreFactorySlot() = std::move(Value);
}

std::unique_ptr<TElSystemStoreStorage> CreateSystemStoreStorage() {
  TElSystemStoreFactory f;
  {
    std::lock_guard<std::mutex> g(SystemStoreFactoryLock());
    f = SystemStoreFactorySlot();
  }
  // The lock is already released here, so a factory may itself call SetSystemStoreFactory without
  // deadlocking.
  return f ? f() : nullptr;
}

}  // namespace ovik
