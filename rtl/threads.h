#pragma once
// Threads and the locks between them: critical sections, manual- and
// auto-reset events with timed waits, the re-entrant reader/writer lock, and
// the thread class with its terminate flag.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/object.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EThreadError, Exception);
OVIK_DECLARE_EXCEPTION(ELockError, Exception);

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// A re-entrant mutual-exclusion lock (the owning thread may enter again).
class TCriticalSection : public TObject {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex FMutex;
};

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// An event: set wakes the waiters. A manual-reset event stays set until
// ResetEvent; an auto-reset event lets exactly one waiter through and resets.
class TEvent : public TObject {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}
  void SetEvent();
  void ResetEvent();
  // Waits at most timeoutMs milliseconds (INFINITE: no limit).
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);
  bool IsManualReset() const noexcept { return FManualReset; }

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  const bool FManualReset;
  bool FSignaled;
};

// Reader/writer lock: many readers or one writer. The thread holding it may
// take it again: read within read, write within write, read within write;
// every take is matched by one Done, which releases the latest take of the
// calling thread. New readers of other threads wait while a writer holds or
// waits for the lock. A thread holding only read locks cannot take the write
// lock (that would wait for itself): WaitToWrite raises ELockError instead.
class TElSharedResource : public TObject {
public:
  TElSharedResource() = default;
  ~TElSharedResource() override = default;
  TElSharedResource(const TElSharedResource&) = delete;
  TElSharedResource& operator=(const TElSharedResource&) = delete;
  void WaitToRead();
  void WaitToWrite();
  void Done();  // ELockError when the calling thread holds nothing
  // Threads waiting for the write lock (for diagnostics).
  int32_t GetWaitingWriterCount();

private:
  struct ThreadState {
    int32_t Reads = 0;        // reads counted as a reader thread
    std::vector<char> Takes;  // 'R' read, 'r' read inside own write, 'W' write
  };
  std::mutex FMutex;
  std::condition_variable FCond;
  std::map<std::thread::id, ThreadState> FThreads;
  std::thread::id FWriter;
  int32_t FWriterDepth = 0;
  int32_t FReaders = 0;  // threads holding read locks
  int32_t FWaitingWriters = 0;
};

// Scoped read and write locks.
class TReadLock {
public:
  explicit TReadLock(TElSharedResource& r) : FRes(r) { FRes.WaitToRead(); }
  ~TReadLock() { FRes.Done(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

private:
  TElSharedResource& FRes;
};
class TWriteLock {
public:
  explicit TWriteLock(TElSharedResource& r) : FRes(r) { FRes.WaitToWrite(); }
  ~TWriteLock() { FRes.Done(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

private:
  TElSharedResource& FRes;
};

// A thread. Made suspended; Start runs Execute on a new thread. Terminate
// only sets the flag that Execute is expected to poll. After Execute, the
// thread runs OnTerminate through Synchronize and, with FreeOnTerminate,
// frees itself (then nobody may touch the object after Start).
class TThread : public TObject {
public:
  TThread();
  // Sets the terminate flag and waits for a running thread.
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();  // EThreadError when started twice
  void Terminate() noexcept { FTerminated.store(true); }
  bool GetTerminated() const noexcept { return FTerminated.load(); }
  bool GetFinished() const noexcept { return FFinished.load(); }
  bool GetStarted() const noexcept { return FStarted; }
  // Waits for the end of Execute; returns ReturnValue. On the main thread it
  // runs queued synchronised calls meanwhile. EThreadError for a thread that
  // frees itself or waits for itself.
  int32_t WaitFor();
  bool GetFreeOnTerminate() const noexcept { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool v) noexcept { FFreeOnTerminate = v; }
  int32_t GetReturnValue() const noexcept { return FReturnValue; }
  uint64_t GetThreadID() const noexcept { return FThreadID.load(); }
  // The exception that escaped Execute, if any.
  std::exception_ptr GetFatalException() const noexcept { return FFatalException; }

  std::function<void(TThread* sender)> OnTerminate;

  // Runs method on the main thread and waits for it (see SetMainThreadQueue).
  static void Synchronize(const std::function<void()>& method);
  static uint64_t CurrentThreadID() noexcept;
  static bool IsMainThread() noexcept;
  // With the queue on, Synchronize from other threads waits until the main
  // thread runs the call in CheckSynchronize; with it off (the default, for
  // programs without an event loop) the call runs on the calling thread,
  // serialised with every other synchronised call.
  static void SetMainThreadQueue(bool on);
  // Called, on the queuing thread and under the queue's lock, each time a
  // call is queued for the main thread, so that an event loop runs it at once
  // instead of polling for it. Empty to remove.
  static void SetMainThreadWakeUp(std::function<void()> WakeUp);
  // Main thread: runs the queued calls, waiting up to timeoutMs for one.
  // Returns true when a call ran.
  static bool CheckSynchronize(uint32_t timeoutMs = 0);

protected:
  virtual void Execute() = 0;
  void SetReturnValue(int32_t v) noexcept { FReturnValue = v; }

private:
  void Run();
  std::thread FThread;
  std::mutex FStartMutex;
  bool FStarted = false;
  bool FFreeOnTerminate = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<uint64_t> FThreadID{0};
  int32_t FReturnValue = 0;
  std::exception_ptr FFatalException;
};

// Sleeps the calling thread.
void Sleep(uint32_t ms);

}  // namespace ovik
