#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/threads.h"

namespace ovik {
namespace {

class LambdaThread : public TThread {
public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body) : FBody(std::move(body)) {}
  using TThread::GetTerminated;
  using TThread::SetReturnValue;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(LambdaThread&)> FBody;
};

TEST(Threads, TerminateFlagWaitForAndErrors) {
  std::atomic<int> loops{0};
  LambdaThread t([&](LambdaThread& self) {
    while (!self.GetTerminated()) {
      ++loops;
      Sleep(1);
    }
    self.SetReturnValue(7);
  });
  bool terminated = false;
  t.OnTerminate = [&](TThread*) { terminated = true; };
  t.Start();
  EXPECT_THROW(t.Start(), EThreadError);
  Sleep(10);
  t.Terminate();
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_TRUE(t.GetFinished());
  EXPECT_TRUE(terminated);
  EXPECT_GT(loops.load(), 0);

  LambdaThread failing([](LambdaThread&) { throw EConvertError("bad"); });
  failing.Start();
  failing.WaitFor();
  ASSERT_TRUE(failing.GetFatalException());
  EXPECT_THROW(std::rethrow_exception(failing.GetFatalException()), EConvertError);
}

TEST(Threads, FreeOnTerminateAndMainThreadQueue) {
  TEvent done(true, false);
  std::atomic<bool> onMain{false};
  auto* t = new LambdaThread([](LambdaThread&) {});
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [&](TThread*) {
    onMain = TThread::IsMainThread();
    done.SetEvent();
  };
  TThread::SetMainThreadQueue(true);
  t->Start();  // frees itself after OnTerminate ran on this thread
  uint64_t until = GetTickCount64() + 5000;
  while (done.WaitFor(0) != wrSignaled && GetTickCount64() < until) TThread::CheckSynchronize(50);
  TThread::SetMainThreadQueue(false);
  EXPECT_EQ(done.WaitFor(0), wrSignaled);
  EXPECT_TRUE(onMain.load());

  // WaitFor on the main thread runs the thread's synchronised call.
  TThread::SetMainThreadQueue(true);
  int ranOn = 0;
  LambdaThread sync([&](LambdaThread&) { TThread::Synchronize([&] { ranOn = TThread::IsMainThread() ? 1 : 2; }); });
  sync.Start();
  sync.WaitFor();
  TThread::SetMainThreadQueue(false);
  EXPECT_EQ(ranOn, 1);
}

TEST(Events, ManualAndAutoResetWithTimeouts) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(20), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);  // stays set
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);

  TEvent autoEv(false, true);
  EXPECT_EQ(autoEv.WaitFor(0), wrSignaled);
  EXPECT_EQ(autoEv.WaitFor(10), wrTimeout);  // reset by the first waiter

  // One set of an auto-reset event releases exactly one of two waiters.
  std::atomic<int> woke{0};
  std::vector<std::thread> ws;
  for (int i = 0; i < 2; ++i)
    ws.emplace_back([&] {
      if (autoEv.WaitFor(300) == wrSignaled) ++woke;
    });
  Sleep(20);
  autoEv.SetEvent();
  for (auto& w : ws) w.join();
  EXPECT_EQ(woke.load(), 1);

  // A manual-reset event wakes every waiter.
  woke = 0;
  ws.clear();
  for (int i = 0; i < 3; ++i)
    ws.emplace_back([&] {
      if (manual.WaitFor(5000) == wrSignaled) ++woke;
    });
  Sleep(20);
  manual.SetEvent();
  for (auto& w : ws) w.join();
  EXPECT_EQ(woke.load(), 3);
}

TEST(CriticalSection, ReentrantAndExclusive) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();  // the owner may enter again
  cs.Leave();
  cs.Leave();
  int64_t counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        std::lock_guard<TCriticalSection> g(cs);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(SharedResource, ReentryRulesAndMisuse) {
  TElSharedResource r;
  r.WaitToWrite();
  r.WaitToWrite();  // write within write
  r.WaitToRead();   // read within write
  r.Done();
  r.Done();
  r.Done();
  r.WaitToRead();
  r.WaitToRead();  // read within read
  EXPECT_THROW(r.WaitToWrite(), ELockError);  // would wait for itself
  r.Done();
  r.Done();
  EXPECT_THROW(r.Done(), ELockError);
  // Free again: a writer of another thread gets in.
  std::thread w([&] {
    TWriteLock g(r);
  });
  w.join();
}

// A reader that reads again while a writer waits must not deadlock, and the
// writer must wait for it; new readers queue behind the waiting writer.
TEST(SharedResource, NestedReadWithWaitingWriter) {
  TElSharedResource r;
  std::atomic<int> phase{0};
  r.WaitToRead();
  std::thread writer([&] {
    phase = 1;
    r.WaitToWrite();
    phase = 2;
    r.Done();
  });
  while (r.GetWaitingWriterCount() != 1) Sleep(1);
  r.WaitToRead();  // nested read while the writer waits
  EXPECT_EQ(phase.load(), 1);
  std::atomic<bool> lateReaderIn{false};
  std::thread lateReader([&] {
    TReadLock g(r);
    lateReaderIn = true;
  });
  Sleep(30);
  EXPECT_FALSE(lateReaderIn.load());  // waits behind the writer
  r.Done();
  r.Done();
  writer.join();
  lateReader.join();
  EXPECT_EQ(phase.load(), 2);
  EXPECT_TRUE(lateReaderIn.load());
}

// Many threads read, write and re-enter at random; the plain (non-atomic)
// data is only touched under the lock, so ThreadSanitizer sees any race, and
// the counters check the many-readers-or-one-writer rule.
TEST(SharedResource, ConcurrentStress) {
  TElSharedResource r;
  std::atomic<int> readers{0}, writers{0}, violations{0};
  std::vector<int64_t> data(16, 0);
  int64_t writes = 0;
  const int kThreads = 8, kOps = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      std::mt19937 rng(uint32_t(t) * 7919u + 1);
      for (int i = 0; i < kOps; ++i) {
        int op = int(rng() % 10);
        if (op < 6) {
          TReadLock g(r);
          ++readers;
          if (writers.load() != 0) ++violations;
          int64_t sum = 0;
          for (int64_t v : data) sum += v;
          if (op == 0) {
            TReadLock again(r);
            for (int64_t v : data) sum -= v;
            if (sum != 0) ++violations;
          }
          --readers;
        } else {
          TWriteLock g(r);
          if (++writers != 1 || readers.load() != 0) ++violations;
          if (op == 9) {
            TWriteLock again(r);
            TReadLock inner(r);
            ++data[size_t(rng() % data.size())];
          }
          for (auto& v : data) ++v;
          ++writes;
          --writers;
        }
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(violations.load(), 0);
  int64_t minv = data[0];
  for (int64_t v : data) minv = std::min(minv, v);
  EXPECT_EQ(minv >= writes, true);
}

}  // namespace
}  // namespace ovik
