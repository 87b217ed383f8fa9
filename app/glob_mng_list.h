#pragma once
// The job list shared by the local server's connection threads and the UI
// thread, with the queue of window commands and messages; the state of one
// server connection; the worker thread class and its running counter.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/threads.h"

namespace ovik {

class TDocMng;
class TElFileStream;

// A queued message with this tag is a notice: shown in the window without a
// box, it waits for no one.
inline constexpr const char* kNoticeTag = "Note ";

// Entries read "operation|state|index" (a job, with the job as object) or
// "|||message" (no object). Every operation runs under one lock.
class TGlobMngList : public TObject {
public:
  TGlobMngList() = default;
  ~TGlobMngList() override = default;
  TGlobMngList(const TGlobMngList&) = delete;
  TGlobMngList& operator=(const TGlobMngList&) = delete;

  // Manual-reset: set when a job ends and at shut-down.
  TEvent& netEvent() noexcept { return FnetEvent; }

  void AddDocMng(TDocMng* DocMng);
  int32_t GetCountOfWait();
  // -1 no entry, 0 Wait, 1 Doing, 2 Finished, 3 Incomplete; a final state
  // is reported once (the entry goes).
  int32_t GetAplStatus(TDocMng* DocMng);
  bool GetIfWait(TDocMng*& DocMng);
  void SetMessage(const std::string& Text);
  std::string GetMessage(const std::string& Prefix = std::string());
  // True when the job was still waiting: its entry is gone and the caller
  // keeps the job. False when the window has it (the entry turns "Missed";
  // the bundle file, when given, passes to the entry, and the window's end
  // of the job wipes it) or when no entry is left. Final, when given,
  // takes a job the window brought to its final state since its status was
  // last read: its entry goes, the caller keeps the job, and the state's
  // code (2 or 3, as GetAplStatus) comes back in it, else -1.
  bool SetMissed(TDocMng* DocMng, std::unique_ptr<TElFileStream>* BundleFile = nullptr,
                 int32_t* Final = nullptr);
  // The job's request has ended while the window has it: it can no longer
  // be answered.
  bool IsMissed(TDocMng* DocMng);
  // Missed, when given, tells whether the job went with its ended request
  // (freed and its bundle wiped) rather than reaching a waiting one.
  bool SetToFinished(TDocMng*& DocMng, bool* Missed = nullptr);
  bool SetToIncomplete(TDocMng*& DocMng, bool* Missed = nullptr);

  // The entries' texts, first to last (for diagnostics and tests).
  std::vector<std::string> GetEntryTexts();

private:
  struct Entry {
    std::string Text;
    TDocMng* Object = nullptr;
    // The bundle file a request that gave up on its job left to the window
    // (a "Missed" entry): kept here, under the list's lock, not in the job,
    // which the window's threads read.
    std::unique_ptr<TElFileStream> File;
  };
  bool SetToFinal(TDocMng*& DocMng, const char* State, bool* Missed);
  // The first entry of the job (npos when none), split into its fields;
  // an entry without two bars raises.
  size_t FindJob(TDocMng* DocMng, std::string& Op, std::string& State, std::string& Rest) const;

  TCriticalSection FLockCS;
  std::vector<Entry> FStateDocMng;
  TEvent FnetEvent{true, false};
};

// One connection of the local server: 2 open, 5 closed.
class TxNetStat : public TObject {
public:
  TxNetStat(int64_t AConnectionID, int32_t AState) : ConnectionID(AConnectionID), state(AState) {}
  int64_t ConnectionID;
  int32_t state;
};

// A worker: runs OnExecute off the UI thread, counted in GThreadCount.
// An application error of the body ends the worker normally with its
// message in Msg; OnTerminate then runs on the UI thread.
class TDoInThread : public TThread {
public:
  TDoInThread() = default;
  std::function<void(TDoInThread*)> OnExecute;
  std::function<void(TDoInThread*)> OnSessionTerminate;
  const std::string& Msg() const noexcept { return FMsg; }

protected:
  void Execute() override;
  virtual void DoExecute();
  virtual void DoneExecute();

private:
  std::string FMsg;
};

}  // namespace ovik
