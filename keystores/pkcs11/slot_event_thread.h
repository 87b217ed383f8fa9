#pragma once
// A thread that watches a module for token insertion and removal.
#include <cstdint>
#include <functional>

#include "rtl/threads.h"

namespace ovik {

class TElPKCS11Module;

class TElSlotEventMonitoringThread : public TThread {
public:
  using TSlotEventHandler = std::function<void(TElSlotEventMonitoringThread* sender, uint64_t slotID)>;

  // Made suspended; Start runs it.
  TElSlotEventMonitoringThread(TElPKCS11Module* Module, bool SynchronizeGUI, bool PollingMode,
                               int32_t Delay);
  ~TElSlotEventMonitoringThread() override;

  TSlotEventHandler OnSlotEvent;

protected:
  void Execute() override;
  void DoSlotEvent();

private:
  void Deliver(uint64_t slotID);

  TElPKCS11Module* FModule;
  bool FPollingMode;
  int32_t FDelay;
  uint64_t FSlotID = 0;
  bool FSynchronizeGUI;
};

}  // namespace ovik
