#include "app/glob_mng_list.h"

#include <mutex>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/wipe.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr size_t kNone = size_t(-1);

// Splits "op|state|rest"; false when the text has fewer than two bars.
bool SplitEntry(const std::string& text, std::string& op, std::string& state, std::string& rest) {
  size_t a = text.find('|');
  if (a == std::string::npos) return false;
  size_t b = text.find('|', a + 1);
  if (b == std::string::npos) return false;
  op = text.substr(0, a);
  state = text.substr(a + 1, b - a - 1);
  rest = text.substr(b + 1);
  return true;
}

// The code of a job's state as GetAplStatus gives it: 0 waiting, 1 being
// signed, 2 finished, 3 incomplete; -1 for any other text.
int32_t StateCode(const std::string& state) {
  if (state == "Wait") return 0;
  if (state == "Doing") return 1;
  if (state == "Finished") return 2;
  if (state == "Incomplete") return 3;
  return -1;
}

}  // namespace

size_t TGlobMngList::FindJob(TDocMng* DocMng, std::string& Op, std::string& State, std::string& Rest) const {
  for (size_t i = 0; i < FStateDocMng.size(); ++i) {
    if (FStateDocMng[i].Object != DocMng) continue;
    if (!SplitEntry(FStateDocMng[i].Text, Op, State, Rest))
      throw Exception("Error - TGlobMngList.SetToFinished msg format");
    return i;
  }
  return kNone;
}

void TGlobMngList::AddDocMng(TDocMng* DocMng) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  FStateDocMng.push_back({"Do|Wait|" + IntToStr(int64_t(FStateDocMng.size())), DocMng, nullptr});
}

int32_t TGlobMngList::GetCountOfWait() {
  std::lock_guard<TCriticalSection> g(FLockCS);
  int32_t n = 0;
  std::string op, state, rest;
  for (const Entry& e : FStateDocMng)
    if (SplitEntry(e.Text, op, state, rest) && state == "Wait") ++n;
  return n;
}

int32_t TGlobMngList::GetAplStatus(TDocMng* DocMng) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  std::string op, state, rest;
  for (size_t i = 0; i < FStateDocMng.size(); ++i) {
    if (FStateDocMng[i].Object != DocMng || !SplitEntry(FStateDocMng[i].Text, op, state, rest)) continue;
    const int32_t code = StateCode(state);
    if (code < 0) throw Exception("Error - TGlobMngList.GetAplStatus msg format appl");
    if (code >= 2) FStateDocMng.erase(FStateDocMng.begin() + std::ptrdiff_t(i));
    return code;
  }
  return -1;
}

bool TGlobMngList::GetIfWait(TDocMng*& DocMng) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  std::string op, state, rest;
  for (Entry& e : FStateDocMng) {
    if (!SplitEntry(e.Text, op, state, rest) || state != "Wait") continue;
    e.Text = op + "|Doing|" + rest;
    DocMng = e.Object;
    return true;
  }
  return false;
}

void TGlobMngList::SetMessage(const std::string& Text) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  FStateDocMng.push_back({"|||" + Text, nullptr, nullptr});
}

std::string TGlobMngList::GetMessage(const std::string& Prefix) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  for (size_t i = 0; i < FStateDocMng.size(); ++i) {
    const Entry& e = FStateDocMng[i];
    if (e.Object) continue;
    size_t a = e.Text.find('|');
    size_t b = a == std::string::npos ? a : e.Text.find('|', a + 1);
    size_t c = b == std::string::npos ? b : e.Text.find('|', b + 1);
    if (c == std::string::npos) continue;
    std::string msg = e.Text.substr(c + 1);
    if (!Prefix.empty() && msg.compare(0, Prefix.size(), Prefix) != 0) continue;
    FStateDocMng.erase(FStateDocMng.begin() + std::ptrdiff_t(i));
    return msg;
  }
  return {};
}

bool TGlobMngList::SetMissed(TDocMng* DocMng, std::unique_ptr<TElFileStream>* BundleFile, int32_t* Final) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  if (Final) *Final = -1;
  std::string op, state, rest;
  size_t i = FindJob(DocMng, op, state, rest);
  if (i == kNone) return false;
  const int32_t code = StateCode(state);
  if (Final && code >= 2) *Final = code;
  if (state == "Doing") {
    FStateDocMng[i].Text = "Missed|Doing|" + rest;
    // Under the lock: the window cannot end the job before the entry owns
    // its file.
    if (BundleFile && *BundleFile) FStateDocMng[i].File = std::move(*BundleFile);
    return false;
  }
  FStateDocMng.erase(FStateDocMng.begin() + std::ptrdiff_t(i));
  return true;
}

bool TGlobMngList::IsMissed(TDocMng* DocMng) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  std::string op, state, rest;
  return FindJob(DocMng, op, state, rest) != kNone && op == "Missed";
}

bool TGlobMngList::SetToFinal(TDocMng*& DocMng, const char* State, bool* Missed) {
  std::lock_guard<TCriticalSection> g(FLockCS);
  if (Missed) *Missed = false;
  std::string op, state, rest;
  size_t i = FindJob(DocMng, op, state, rest);
  if (i == kNone) return false;
  if (op == "Missed" && state == "Doing") {
    if (Missed) *Missed = true;
    std::unique_ptr<TElFileStream> zip = std::move(FStateDocMng[i].File);
    if (!zip) zip = std::move(DocMng->ZIPStream);
    FStateDocMng.erase(FStateDocMng.begin() + std::ptrdiff_t(i));
    delete DocMng;
    DocMng = nullptr;
    WipeFreeAndDelete(zip, true);
    return true;
  }
  FStateDocMng[i].Text = op + "|" + State + "|" + rest;
  DocMng = nullptr;
  FnetEvent.SetEvent();
  return true;
}

bool TGlobMngList::SetToFinished(TDocMng*& DocMng, bool* Missed) { return SetToFinal(DocMng, "Finished", Missed); }
bool TGlobMngList::SetToIncomplete(TDocMng*& DocMng, bool* Missed) {
  return SetToFinal(DocMng, "Incomplete", Missed);
}

std::vector<std::string> TGlobMngList::GetEntryTexts() {
  std::lock_guard<TCriticalSection> g(FLockCS);
  std::vector<std::string> out;
  for (const Entry& e : FStateDocMng) out.push_back(e.Text);
  return out;
}

void TDoInThread::Execute() {
  GThreadCount.fetch_add(1);
  try {
    try {
      DoExecute();
    } catch (...) {
      if (OnSessionTerminate) OnSessionTerminate(this);
      throw;
    }
    if (OnSessionTerminate) OnSessionTerminate(this);
  } catch (...) {
    DoneExecute();
    throw;
  }
  DoneExecute();
}

void TDoInThread::DoExecute() {
  try {
    if (OnExecute) OnExecute(this);
  } catch (const Exception& e) {
    FMsg = e.what();
  }
}

void TDoInThread::DoneExecute() { GThreadCount.fetch_sub(1); }

}  // namespace ovik
