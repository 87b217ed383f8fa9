#pragma once
// The main thread's queue of synchronised calls (TThread::Synchronize) wakes
// an event loop through this hook, so that the loop runs a queued call at
// once instead of polling for it.
#include <functional>

namespace ovik {

// Called, on the queuing thread and under the queue's lock, each time a call
// is queued for the main thread. Empty to remove.
void SetMainThreadWakeUp(std::function<void()> WakeUp);

}  // namespace ovik
