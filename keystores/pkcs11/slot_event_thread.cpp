/*
 * Watches a module's slots on a separate thread and reports the ID of a slot with news to
 * OnSlotEvent. Execute either asks the module for events or compares token presence pass by pass.
 * Deliver puts the ID in FSlotID, and DoSlotEvent takes it from there, through Synchronize if that
 * was chosen.
 */
#include "keystores/pkcs11/slot_event_thread.h"

#include <vector>

#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/slot_info.h"

namespace ovik {

using namespace p11;

TElSlotEventMonitoringThread::TElSlotEventMonitoringThread(TElPKCS11Module* Module,
                                                           bool SynchronizeGUI, bool PollingMode,
                                                           int32_t Delay)
    : FModule(Module), FPollingMode(PollingMode), FDelay(Delay), FSynchronizeGUI(SynchronizeGUI) {}

TElSlotEventMonitoringThread::~TElSlotEventMonitoringThread() {
  Terminate();
  // The wait belongs here because Execute uses members of this class, which are gone once this
  // destructor ends.
  if (GetStarted() && !GetFreeOnTerminate() && !GetFinished()) WaitFor();
}

void TElSlotEventMonitoringThread::DoSlotEvent() {
  if (OnSlotEvent) OnSlotEvent(this, FSlotID);
}

void TElSlotEventMonitoringThread::Deliver(uint64_t slotID) {
  FSlotID = slotID;
  if (FSynchronizeGUI)
    TThread::Synchronize([this] { DoSlotEvent(); });
  else
    DoSlotEvent();
}

void TElSlotEventMonitoringThread::Execute() {
  while (!GetTerminated()) {
    if (!FPollingMode) {
      TPKCS11ULongVar slot(FModule->GetLongIntSize());
      // CKF_DONT_BLOCK makes the call return at once, so the loop gets back to its termination
      // check.
      uint64_t rv = FModule->Call(fnC_WaitForSlotEvent, uint64_t(CKF_DONT_BLOCK), slot.Ptr(), nullptr);
      if (rv == CKR_OK)
        Deliver(slot.Get());
      else
        Sleep(500);
      continue;
    }
    try {
      for (int32_t i = 0; i < FModule->GetSlotCount(); ++i) {
        TElPKCS11SlotInfo* s = FModule->GetSlot(i);
        // The flag starts as false, so a token already inserted is reported on the first pass
        // unless a refresh has recorded it before.
        bool before = s->GetTokenPresent();
        s->RefreshTokenPresence();
        if (s->GetTokenPresent() != before) Deliver(s->GetSlotID());
      }
    } catch (...) {
      // An exception ends this pass only; the slots after the failing one are looked at again in
      // the next.
      DefaultExceptionHandler();
    }
    if (FDelay > 0) Sleep(static_cast<uint32_t>(FDelay));
  }
}

}  // namespace ovik
