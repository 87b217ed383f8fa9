#pragma once
// Fills the process-wide retriever managers with the HTTP and LDAP
// factories once, before the first component that may validate a chain
// does any work.
#include <atomic>
#include <cstdint>

#include "rtl/object.h"

namespace ovik {

class CPKIEnvironment : public TObject {
public:
  // The instance, made on first use and freed at program end.
  static CPKIEnvironment& PKIEnvironment();

  // Registers once; later calls return at once. Never raises.
  void InitIfNeeded();
  // Registers again whatever was done before (the managers keep one entry
  // per factory, so nothing changes twice). Never raises.
  void Init();
  // Back to not initialised; the factories stay registered.
  void Cleanup();

  bool GetInitialized() const noexcept { return FInitialized.load(std::memory_order_acquire); }
  // How many times the registration step ran with the option on.
  int32_t GetRegistrationRuns() const noexcept { return FRegistrationRuns.load(std::memory_order_relaxed); }

private:
  void RegisterFactories();

  std::atomic<bool> FInitialized{false};
  std::atomic<int32_t> FRegistrationRuns{0};
};

}  // namespace ovik
