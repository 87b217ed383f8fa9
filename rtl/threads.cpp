/*
 * Builds events, a reader/writer lock, threads and main-thread calls on the standard mutex and
 * condition variable. Each blocking wait on a condition variable tests its state again through a
 * predicate, so a stray wake-up does no harm. A worker that calls Synchronize with the queue on
 * puts a pointer to its call in one process-wide queue and blocks until the main thread, in
 * CheckSynchronize, marks it done. TThread sends OnTerminate down that same path, which is why
 * WaitFor on the main thread must keep emptying the queue before it joins.
 */
#include "rtl/threads.h"

#include <chrono>
#include <deque>

#include <unistd.h>

namespace ovik {

// --- events ----------------------------------------------------------------
void TEvent::SetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = true;
  if (FManualReset) FCond.notify_all(); else FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(FMutex);
  auto signaled = [this] { return FSignaled; };
  if (timeoutMs == INFINITE) {
    FCond.wait(l, signaled);
  } else if (!FCond.wait_for(l, std::chrono::milliseconds(timeoutMs), signaled)) {
    return wrTimeout;
  }
  // Cleared under the same lock that saw it set, so one set releases one waiter. Two sets with no
  // waiter in between also count as one.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

// --- reader/writer lock ----------------------------------------------------
void TElSharedResource::WaitToRead() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(FMutex);
  // References into a std::map survive inserts and erases of other keys, so st stays valid while
  // the wait below lets other threads change FThreads.
  ThreadState& st = FThreads[self];
  if (FWriterDepth > 0 && FWriter == self) {
    st.Takes.push_back('r');
    return;
  }
  if (st.Reads == 0) {
    // A new reader waits behind a writer that holds or waits for the lock;
    // a thread that already reads goes on, or it could wait for itself.
    FCond.wait(l, [this] { return FWriterDepth == 0 && FWaitingWriters == 0; });
    // Counts threads, not takes: a thread that reads three times has Reads at 3 but adds only 1
    // here.
    ++FReaders;
  }
  ++st.Reads;
  st.Takes.push_back('R');
}

void TElSharedResource::WaitToWrite() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(FMutex);
  ThreadState& st = FThreads[self];
  if (FWriterDepth > 0 && FWriter == self) {
    ++FWriterDepth;
    st.Takes.push_back('W');
    return;
  }
  if (st.Reads > 0) {
    if (st.Takes.empty()) FThreads.erase(self);
    throw ELockError("A read lock cannot be raised to a write lock");
  }
  // Raised before the wait so that new readers hold back. It drops in the same locked stretch that
  // sets FWriterDepth, which leaves readers no gap to slip through.
  ++FWaitingWriters;
  FCond.wait(l, [this] { return FWriterDepth == 0 && FReaders == 0; });
  --FWaitingWriters;
  FWriter = self;
  FWriterDepth = 1;
  FThreads[self].Takes.push_back('W');
}

void TElSharedResource::Done() {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> g(FMutex);
  auto it = FThreads.find(self);
  if (it == FThreads.end() || it->second.Takes.empty())
    throw ELockError("Lock released by a thread that does not hold it");
  ThreadState& st = it->second;
  // Takes works as a stack. After a write and a read inside it, the first Done pops 'r' and
  // changes no counter; the second pops 'W' and takes FWriterDepth from 1 to 0, which frees the
  // lock.
  char kind = st.Takes.back();
  st.Takes.pop_back();
  bool wake = false;
  if (kind == 'W') {
    if (--FWriterDepth == 0) {
      FWriter = std::thread::id();
      wake = true;
    }
  } else if (kind == 'R') {
    if (--st.Reads == 0 && --FReaders == 0) wake = true;  // a writer may go now
  }
  if (st.Takes.empty()) FThreads.erase(it);
  // Readers and writers wait on the same condition, so waking just one could pick a thread that
  // still has to wait.
  if (wake) FCond.notify_all();
}

int32_t TElSharedResource::GetWaitingWriterCount() {
  std::lock_guard<std::mutex> g(FMutex);
  return FWaitingWriters;
}

// --- main-thread calls -----------------------------------------------------
namespace {

// Set during static initialisation, so the main thread is whichever thread runs that.
const std::thread::id gMainThreadId = std::this_thread::get_id();

// Lives on the stack of the waiting Synchronize call. The queue only borrows the pointer, which
// holds because that caller cannot return before Done is set.
struct SyncCall {
  const std::function<void()>* Method = nullptr;
  bool Done = false;
  std::exception_ptr Error;
};

struct SyncQueue {
  std::mutex Mutex;
  std::condition_variable Cond;
  std::deque<SyncCall*> Calls;
  bool On = false;
  std::function<void()> WakeUp;  // run under Mutex, so it cannot go meanwhile
  std::recursive_mutex Serial;  // serialises calls when there is no queue
};

SyncQueue& Queue() {
  static SyncQueue* q = new SyncQueue;  // lives to the very end of the process
  return *q;
}

}  // namespace

uint64_t TThread::CurrentThreadID() noexcept { return uint64_t(::gettid()); }

bool TThread::IsMainThread() noexcept { return std::this_thread::get_id() == gMainThreadId; }

void TThread::SetMainThreadQueue(bool on) {
  SyncQueue& q = Queue();
  std::lock_guard<std::mutex> g(q.Mutex);
  q.On = on;
}

// WakeUp runs with the queue's mutex held, and that mutex is not recursive, so it must not call
// back into Synchronize, CheckSynchronize or these setters.
void TThread::SetMainThreadWakeUp(std::function<void()> WakeUp) {
  SyncQueue& q = Queue();
  std::lock_guard<std::mutex> g(q.Mutex);
  q.WakeUp = std::move(WakeUp);
}

void TThread::Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  SyncQueue& q = Queue();
  std::unique_lock<std::mutex> l(q.Mutex);
  if (!q.On) {
    l.unlock();
    // Recursive, so a method run here may itself call Synchronize on the same thread.
    std::lock_guard<std::recursive_mutex> s(q.Serial);
    method();
    return;
  }
  SyncCall call;
  call.Method = &method;
  q.Calls.push_back(&call);
  q.Cond.notify_all();
  if (q.WakeUp) q.WakeUp();
  q.Cond.wait(l, [&] { return call.Done; });
  if (call.Error) std::rethrow_exception(call.Error);
}

bool TThread::CheckSynchronize(uint32_t timeoutMs) {
  if (!IsMainThread()) throw EThreadError("CheckSynchronize called from a thread other than the main thread");
  SyncQueue& q = Queue();
  std::unique_lock<std::mutex> l(q.Mutex);
  if (q.Calls.empty() && timeoutMs > 0) {
    auto ready = [&] { return !q.Calls.empty(); };
    if (timeoutMs == INFINITE) q.Cond.wait(l, ready);
    else q.Cond.wait_for(l, std::chrono::milliseconds(timeoutMs), ready);
  }
  bool ran = false;
  while (!q.Calls.empty()) {
    SyncCall* c = q.Calls.front();
    q.Calls.pop_front();
    // Released while the method runs, so other threads can queue more calls meanwhile; the loop
    // picks those up too.
    l.unlock();
    try {
      (*c->Method)();
    } catch (...) {
      c->Error = std::current_exception();
    }
    l.lock();
    // Set under the mutex and last of all: once the lock is released the caller may return, and c
    // then points to nothing.
    c->Done = true;
    ran = true;
  }
  if (ran) q.Cond.notify_all();
  return ran;
}

// --- threads ---------------------------------------------------------------
TThread::TThread() = default;

TThread::~TThread() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();
    } else {
      Terminate();
      FThread.join();
    }
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> g(FStartMutex);
  if (FStarted) throw EThreadError("Cannot call Start on a running or terminated thread");
  FStarted = true;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  // Wait until Start has stored the handle: a thread that frees itself
  // detaches it.
  { std::lock_guard<std::mutex> g(FStartMutex); }
  FThreadID.store(CurrentThreadID());
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  // Read once, so a change made inside OnTerminate no longer affects how this run ends.
  const bool freeSelf = FFreeOnTerminate;
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(this); });
    } catch (...) {
      if (!FFatalException) FFatalException = std::current_exception();
    }
  }
  // Set only after OnTerminate has returned, because the main thread stops running queued calls in
  // WaitFor as soon as it sees this.
  FFinished.store(true);
  if (freeSelf) {
    // Detached first, so the destructor finds nothing to join.
    FThread.detach();
    delete this;
  }
}

int32_t TThread::WaitFor() {
  if (FFreeOnTerminate) throw EThreadError("Cannot wait for a thread that frees itself");
  // Covers a thread never started, which gives the initial 0, and one already joined, so WaitFor
  // can be repeated.
  if (!FThread.joinable()) return FReturnValue;
  if (FThread.get_id() == std::this_thread::get_id()) throw EThreadError("A thread cannot wait for itself");
  // The main thread keeps running synchronised calls while it waits, so a
  // thread that synchronises on its way out cannot wait for it forever.
  if (IsMainThread())
    while (!FFinished.load()) CheckSynchronize(10);
  FThread.join();
  return FReturnValue;
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace ovik
