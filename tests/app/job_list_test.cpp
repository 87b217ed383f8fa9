#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "rtl/streams.h"
#include "tests/support/app_fake_ports.h"

namespace ovik {
namespace {

using Texts = std::vector<std::string>;

TEST(JobList, EntriesMoveThroughTheirStates) {
  TGlobMngList l;
  TDocMng a, b, c;
  l.AddDocMng(&a);
  l.AddDocMng(&b);
  l.AddDocMng(&c);
  EXPECT_EQ(l.GetEntryTexts(), (Texts{"Do|Wait|0", "Do|Wait|1", "Do|Wait|2"}));
  EXPECT_EQ(l.GetCountOfWait(), 3);
  TDocMng* taken = nullptr;
  ASSERT_TRUE(l.GetIfWait(taken));
  EXPECT_EQ(taken, &a);
  EXPECT_EQ(l.GetCountOfWait(), 2);
  EXPECT_EQ(l.GetEntryTexts()[0], "Do|Doing|0");

  for (bool incomplete : {false, true}) {
    SCOPED_TRACE(incomplete ? "incomplete" : "finished");
    TDocMng* ref = &a;
    EXPECT_TRUE(incomplete ? l.SetToIncomplete(ref) : l.SetToFinished(ref));
    EXPECT_EQ(ref, nullptr);  // the request handler owns the job now
    EXPECT_EQ(l.netEvent().WaitFor(0), wrSignaled);
    l.netEvent().ResetEvent();
    EXPECT_EQ(l.GetAplStatus(&a), incomplete ? 3 : 2);
    EXPECT_EQ(l.GetAplStatus(&a), -1);  // reported once
    l.AddDocMng(&a);
  }

  TDocMng none;
  TDocMng* ref = &none;
  EXPECT_FALSE(l.SetToFinished(ref));
  EXPECT_EQ(ref, &none);
  EXPECT_FALSE(l.SetMissed(&none));
  EXPECT_EQ(l.GetAplStatus(&none), -1);
}

TEST(JobList, MessagesAreQueuedBesideJobs) {
  TGlobMngList l;
  TDocMng a;
  l.SetMessage("Show");
  l.AddDocMng(&a);
  EXPECT_EQ(l.GetCountOfWait(), 1);
  TDocMng* taken = nullptr;
  ASSERT_TRUE(l.GetIfWait(taken));
  EXPECT_FALSE(l.GetIfWait(taken));  // the message is no job
  EXPECT_EQ(l.GetMessage(), "Show");
  EXPECT_EQ(l.GetMessage(), "");

  l.SetMessage("Msg first");
  l.SetMessage("Hide");
  l.SetMessage("Close");
  EXPECT_EQ(l.GetMessage("Cl"), "Close");
  EXPECT_EQ(l.GetMessage(), "Msg first");
  EXPECT_EQ(l.GetMessage(), "Hide");
}

TEST(JobList, MissedJobIsReleasedByTheWindow) {
  DocMngSetDefaults();
  std::string path = ::testing::TempDir() + "missed_bundle.qcfg";
  WriteFileBytes(path, ByteArray(70000, 0x41));

  TGlobMngList l;
  TDocMng waiting;
  l.AddDocMng(&waiting);
  EXPECT_TRUE(l.SetMissed(&waiting));  // waiting: the handler keeps and frees it
  EXPECT_TRUE(l.GetEntryTexts().empty());

  auto* job = new TDocMng;
  job->ZIPStream = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  l.AddDocMng(job);
  TDocMng* taken = nullptr;
  ASSERT_TRUE(l.GetIfWait(taken));
  EXPECT_FALSE(l.SetMissed(job));
  EXPECT_EQ(l.GetEntryTexts(), (Texts{"Missed|Doing|0"}));
  TDocMng* ref = job;
  EXPECT_TRUE(l.SetToFinished(ref));  // frees the job and wipes its bundle
  EXPECT_EQ(ref, nullptr);
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(l.GetEntryTexts().empty());
}

// A request that gives up on a job the window is signing leaves its bundle
// file to the list, not to the job: the signing worker and the window read
// the job's file while the request's thread marks it missed (a reader runs
// beside it here, for the thread checker). The window's end of the job
// wipes the file.
TEST(JobList, BundleOfAMissedJobStaysWithTheList) {
  DocMngSetDefaults();
  const std::string path = ::testing::TempDir() + "missed_handed_bundle.qcfg";
  WriteFileBytes(path, ByteArray(5000, 0x42));
  TGlobMngList l;
  auto* job = new TDocMng;
  l.AddDocMng(job);
  TDocMng* taken = nullptr;
  ASSERT_TRUE(l.GetIfWait(taken));
  auto file = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread worker([&] {
    while (!stop.load()) {
      if (job->GetZIPStream() == nullptr) reads.fetch_add(1);
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  int32_t final = 7;
  EXPECT_FALSE(l.SetMissed(job, &file, &final));
  stop = true;
  worker.join();
  EXPECT_EQ(final, -1);
  EXPECT_EQ(file, nullptr);             // taken over
  EXPECT_EQ(job->ZIPStream, nullptr);   // the job itself is not written
  EXPECT_TRUE(FileExists(path));
  TDocMng* ref = job;
  bool missed = false;
  EXPECT_TRUE(l.SetToIncomplete(ref, &missed));
  EXPECT_TRUE(missed);
  EXPECT_EQ(ref, nullptr);
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(l.GetEntryTexts().empty());
}

// The request's handler read "Doing", then the window finished the job,
// then the handler gave up: the job still goes to its request, as the
// window has told the user it did.
TEST(JobList, JobFinishedAsItsRequestGivesUpStillReachesIt) {
  for (const int32_t want : {2, 3}) {
    TGlobMngList l;
    TDocMng job;
    l.AddDocMng(&job);
    TDocMng* taken = nullptr;
    ASSERT_TRUE(l.GetIfWait(taken));
    ASSERT_EQ(l.GetAplStatus(&job), 1);
    TDocMng* ref = &job;
    bool missed = true;
    ASSERT_TRUE(want == 2 ? l.SetToFinished(ref, &missed) : l.SetToIncomplete(ref, &missed));
    EXPECT_FALSE(missed);
    int32_t final = -1;
    EXPECT_TRUE(l.SetMissed(&job, nullptr, &final));  // the handler keeps the job
    EXPECT_EQ(final, want);
    EXPECT_TRUE(l.GetEntryTexts().empty());
  }
  // Still running when the handler gives up: missed, no final state.
  TGlobMngList l;
  TDocMng job;
  l.AddDocMng(&job);
  TDocMng* taken = nullptr;
  ASSERT_TRUE(l.GetIfWait(taken));
  int32_t final = 7;
  EXPECT_FALSE(l.SetMissed(&job, nullptr, &final));
  EXPECT_EQ(final, -1);
  EXPECT_TRUE(l.IsMissed(&job));
}

class TestWorker {
public:
  static int32_t Run(std::function<void(TDoInThread*)> body, std::string& msg) {
    int32_t before = GThreadCount.load();
    TDoInThread t;
    t.OnExecute = std::move(body);
    t.Start();
    t.WaitFor();
    msg = t.Msg();
    return GThreadCount.load() - before;
  }
};

TEST(Worker, ApplicationErrorEndsTheWorkerWithItsMessage) {
  std::string msg;
  EXPECT_EQ(TestWorker::Run([](TDoInThread*) { throw Exception("X"); }, msg), 0);
  EXPECT_EQ(msg, "X");
  EXPECT_EQ(TestWorker::Run([](TDoInThread*) {}, msg), 0);
  EXPECT_EQ(msg, "");
  int32_t seen = -1;
  TestWorker::Run([&](TDoInThread*) { seen = GThreadCount.load(); }, msg);
  EXPECT_GE(seen, 1);
}

// Eight threads add, poll and end jobs while one takes them; every job ends
// exactly once and the list is empty afterwards.
TEST(JobList, ConcurrentUse) {
  TGlobMngList l;
  constexpr int kThreads = 8, kJobs = 200;
  std::vector<std::unique_ptr<TDocMng>> jobs(kThreads * kJobs);
  for (auto& j : jobs) j = std::make_unique<TDocMng>();
  std::atomic<int> done{0};
  std::thread taker([&] {
    while (done.load() < kThreads * kJobs) {
      TDocMng* j = nullptr;
      if (l.GetIfWait(j)) {
        TDocMng* ref = j;
        l.SetToFinished(ref);
      }
      l.GetMessage("Close");
    }
  });
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i) {
        TDocMng* j = jobs[size_t(t * kJobs + i)].get();
        l.AddDocMng(j);
        l.SetMessage("Msg " + std::to_string(i));
        l.GetCountOfWait();
        int32_t s;
        while ((s = l.GetAplStatus(j)) != 2) ASSERT_GE(s, 0);
        l.GetMessage("Msg");
        done.fetch_add(1);
      }
    });
  }
  for (auto& a : adders) a.join();
  taker.join();
  for (const std::string& e : l.GetEntryTexts()) EXPECT_EQ(e.rfind("|||", 0), 0u) << e;
}

}  // namespace
}  // namespace ovik
