#include "rtl/free_notification.h"

#include <algorithm>

namespace ovik {

TElFreeNotifier::~TElFreeNotifier() {
  std::lock_guard<std::mutex> g(FLock);
  for (TElFreeNotifiable* h : FHolders) h->FreeNotification(this);
  FHolders.clear();
}

void TElFreeNotifier::AddFreeNotification(TElFreeNotifiable* Holder) {
  if (!Holder) return;
  std::lock_guard<std::mutex> g(FLock);
  FHolders.push_back(Holder);
}

void TElFreeNotifier::RemoveFreeNotification(TElFreeNotifiable* Holder) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = std::find(FHolders.begin(), FHolders.end(), Holder);
  if (it != FHolders.end()) FHolders.erase(it);
}

}  // namespace ovik
