#pragma once
// The process-wide trace object the core subsystems write their diagnostic
// events to (area, unit, class, method, text). It is off unless a level above
// llNone and at least one destination are set.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik {

enum TLogLevel : uint8_t { llNone, llFatal, llError, llWarning, llInfo, llDebug, llTrace };
// Destinations and details are bit masks, bit n for value n.
enum TLogDestination : uint8_t { ldFile, ldConsole, ldSystemLog, ldDebugger };
enum TLogDetail : uint8_t {
  ldtTime, ldtLevel, ldtPackage, ldtModule, ldtClass, ldtMethod,
  ldtThreadID, ldtObjectID, ldtContentType, ldtContent
};
enum TLogRotationMode : uint8_t { lrmNone, lrmDeleteOlder, lrmKeepOlder };
enum TLogFlushMode : uint8_t { lfmImmediate, lfmMaxCount, lfmNone };

constexpr uint32_t kAllLogDetails = (1u << (ldtContent + 1)) - 1;

class TElTrace {
public:
  TElTrace() = default;
  ~TElTrace();  // flushes
  TElTrace(const TElTrace&) = delete;
  TElTrace& operator=(const TElTrace&) = delete;

  // True when entries of that level are written.
  bool IsEnabled(TLogLevel level = llTrace) const noexcept {
    uint8_t l = FLevel.load(std::memory_order_relaxed);
    return level != llNone && level <= l && FDestinations.load(std::memory_order_relaxed) != 0;
  }

  void Write(TLogLevel level, std::string_view area, std::string_view unit, std::string_view cls,
             std::string_view method, std::string_view text, std::string_view contentType = "text");
  void WriteException(std::string_view area, std::string_view unit, std::string_view cls,
                      std::string_view method, const std::exception& e);
  void WriteDump(std::string_view area, std::string_view unit, std::string_view cls,
                 std::string_view method, ByteSpan data);
  void Flush();

  // Settings (the global configuration keys read and write them).
  std::string GetFileName() const;
  void SetFileName(std::string name);
  uint32_t GetDestinations() const noexcept { return FDestinations.load(); }
  void SetDestinations(uint32_t mask) noexcept { FDestinations.store(mask & 0xF); }
  uint32_t GetDetails() const noexcept { return FDetails.load(); }
  void SetDetails(uint32_t mask) noexcept { FDetails.store(mask & kAllLogDetails); }
  TLogLevel GetLevel() const noexcept { return TLogLevel(FLevel.load()); }
  void SetLevel(TLogLevel l) noexcept { FLevel.store(l); }
  TLogRotationMode GetRotationMode() const noexcept { return TLogRotationMode(FRotation.load()); }
  void SetRotationMode(TLogRotationMode m) noexcept { FRotation.store(m); }
  TLogFlushMode GetFlushMode() const noexcept { return TLogFlushMode(FFlushMode.load()); }
  void SetFlushMode(TLogFlushMode m);
  int32_t GetMaxEventCount() const noexcept { return FMaxEventCount.load(); }
  void SetMaxEventCount(int32_t n) noexcept { FMaxEventCount.store(n); }
  // Filter words (lower case). When there are any, only entries whose area,
  // unit or class holds one of them (ignoring case) are written.
  StringArray GetFilters() const;
  void SetFilters(const StringArray& words);

private:
  bool Passes(std::string_view area, std::string_view unit, std::string_view cls) const;
  void FlushLocked();
  void WriteFileLocked(const std::string& lines);

  mutable std::mutex FMutex;
  std::string FFileName;
  StringArray FFilters;
  std::vector<std::string> FPending;
  bool FFileStarted = false;
  std::atomic<uint32_t> FDestinations{1u << ldFile};
  std::atomic<uint32_t> FDetails{kAllLogDetails};
  std::atomic<uint8_t> FLevel{llNone};
  std::atomic<uint8_t> FRotation{lrmNone};
  std::atomic<uint8_t> FFlushMode{lfmMaxCount};
  std::atomic<int32_t> FMaxEventCount{100};
};

// The process's trace object, alive from the first use to process end.
TElTrace& GlobalTrace();
inline bool TraceEnabled(TLogLevel level = llTrace) { return GlobalTrace().IsEnabled(level); }

}  // namespace ovik
