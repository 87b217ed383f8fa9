/*
 * Turns trace events into tab-separated lines and sends them to stderr, the system log or a file.
 * Write checks the level without locking, builds the line, then takes the mutex to filter and
 * deliver it. File lines collect in FPending until the flush mode, a change of file name, an
 * explicit Flush or destruction writes them out. Methods ending in Locked expect the caller to
 * hold FMutex, which is not recursive, so code under the lock must use FlushLocked rather than
 * Flush.
 */
#include "rtl/trace.h"

#include <cstdio>
#include <cstdlib>

#include <syslog.h>

#include "rtl/datetime.h"
#include "rtl/threads.h"

namespace ovik {

// Indexed by TLogLevel, so the order must match that enum.
static const char* const kLevelNames[] = {"NONE", "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};

TElTrace::~TElTrace() {
  std::lock_guard<std::mutex> g(FMutex);
  FlushLocked();
}

std::string TElTrace::GetFileName() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FFileName;
}

void TElTrace::SetFileName(std::string name) {
  std::lock_guard<std::mutex> g(FMutex);
  // Pending lines belong to the old file, so they go out before the name changes. Clearing
  // FFileStarted then makes rotation apply afresh to the new name.
  FlushLocked();
  FFileName = std::move(name);
  FFileStarted = false;
}

void TElTrace::SetFlushMode(TLogFlushMode m) {
  // Stored before flushing: an entry added meanwhile is either caught by this flush or sees the
  // new mode and flushes itself.
  FFlushMode.store(m);
  if (m == lfmImmediate) Flush();
}

StringArray TElTrace::GetFilters() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FFilters;
}

void TElTrace::SetFilters(const StringArray& words) {
  std::lock_guard<std::mutex> g(FMutex);
  FFilters.clear();
  for (auto& w : words) FFilters.push_back(LowerCase(w));
}

// Reads FFilters, so the caller holds FMutex. An empty filter word is found in any text and lets
// every entry pass.
bool TElTrace::Passes(std::string_view area, std::string_view unit, std::string_view cls) const {
  if (FFilters.empty()) return true;
  std::string a = LowerCase(area), u = LowerCase(unit), c = LowerCase(cls);
  for (auto& f : FFilters)
    if (a.find(f) != std::string::npos || u.find(f) != std::string::npos || c.find(f) != std::string::npos)
      return true;
  return false;
}

void TElTrace::Write(TLogLevel level, std::string_view area, std::string_view unit,
                     std::string_view cls, std::string_view method, std::string_view text,
                     std::string_view contentType) {
  if (!IsEnabled(level)) return;
  const uint32_t d = FDetails.load();
  std::string line;
  auto field = [&](uint32_t bit, std::string_view v) {
    // A detail that is switched off leaves no empty column, so column positions depend on the
    // mask.
    if (!(d & (1u << bit))) return;
    if (!line.empty()) line += '\t';
    line.append(v);
  };
  field(ldtTime, DateTimeToText(NowUTC()));
  field(ldtLevel, kLevelNames[level <= llTrace ? level : llTrace]);
  field(ldtPackage, area);
  field(ldtModule, unit);
  field(ldtClass, cls);
  field(ldtMethod, method);
  field(ldtThreadID, UIntToStr(TThread::CurrentThreadID()));
  field(ldtContentType, contentType);
  field(ldtContent, text);
  const uint32_t dest = FDestinations.load();
  std::lock_guard<std::mutex> g(FMutex);
  if (!Passes(area, unit, cls)) return;
  if (dest & (1u << ldConsole)) std::fprintf(stderr, "%s\n", line.c_str());
  if (dest & (1u << ldSystemLog)) ::syslog(LOG_DEBUG, "%s", line.c_str());
  if ((dest & (1u << ldFile)) && !FFileName.empty()) {
    FPending.push_back(std::move(line));
    TLogFlushMode fm = GetFlushMode();
    // With a maximum of 100, the hundredth pending line triggers the write. Under lfmNone lines
    // stay in memory until something else flushes them.
    if (fm == lfmImmediate || (fm == lfmMaxCount && int32_t(FPending.size()) >= FMaxEventCount.load()))
      FlushLocked();
  }
}

void TElTrace::WriteException(std::string_view area, std::string_view unit, std::string_view cls,
                              std::string_view method, const std::exception& e) {
  // Tested here as well as in Write, to save building the text when it would be thrown away.
  if (!IsEnabled(llError)) return;
  Write(llError, area, unit, cls, method, ExceptionClassName(e) + ": " + e.what(), "exception");
}

void TElTrace::WriteDump(std::string_view area, std::string_view unit, std::string_view cls,
                         std::string_view method, ByteSpan data) {
  if (!IsEnabled(llTrace)) return;
  Write(llTrace, area, unit, cls, method, BinaryToHex(data), "binary");
}

void TElTrace::Flush() {
  std::lock_guard<std::mutex> g(FMutex);
  FlushLocked();
}

void TElTrace::WriteFileLocked(const std::string& lines) {
  const char* mode = "ab";
  if (!FFileStarted) {
    // Set before the file is opened, so rotation is tried once per SetFileName and later flushes
    // append, even if this open fails.
    FFileStarted = true;
    TLogRotationMode r = GetRotationMode();
    if (r == lrmDeleteOlder) mode = "wb";
    if (r == lrmKeepOlder) std::rename(FFileName.c_str(), (FFileName + ".old").c_str());
  }
  if (FILE* f = std::fopen(FFileName.c_str(), mode)) {
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
  }
}

void TElTrace::FlushLocked() {
  if (FPending.empty() || FFileName.empty()) return;
  std::string all;
  for (auto& l : FPending) {
    all += l;
    all += '\n';
  }
  FPending.clear();
  WriteFileLocked(all);  // a log that cannot be written is dropped quietly
}

TElTrace& GlobalTrace() {
  // Never destroyed, so that traces from exit-time releases still work;
  // pending entries are flushed by an exit hook.
  static TElTrace* t = [] {
    auto* p = new TElTrace;
    // Only registered here; by the time it runs t is set, so calling GlobalTrace again is no
    // recursion.
    std::atexit([] { GlobalTrace().Flush(); });
    return p;
  }();
  return *t;
}

}  // namespace ovik
