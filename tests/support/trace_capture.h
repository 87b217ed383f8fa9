#pragma once
// Sends the process's trace to a fresh file at one level while the object
// lives, then puts the earlier file, destinations and level back and
// removes the file. Log() flushes and returns what was written so far.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "rtl/trace.h"

namespace ovik::test {

class TraceCapture {
public:
  TraceCapture(std::string Path, TLogLevel Level) : FPath(std::move(Path)) {
    TElTrace& t = GlobalTrace();
    FFile = t.GetFileName();
    FLevel = t.GetLevel();
    FDestinations = t.GetDestinations();
    std::remove(FPath.c_str());
    t.SetFileName(FPath);
    t.SetDestinations(1u << ldFile);
    t.SetLevel(Level);
  }
  ~TraceCapture() {
    TElTrace& t = GlobalTrace();
    t.Flush();
    t.SetLevel(FLevel);
    t.SetDestinations(FDestinations);
    t.SetFileName(FFile);
    std::remove(FPath.c_str());
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::string Log() const {
    GlobalTrace().Flush();
    std::ifstream f(FPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

private:
  std::string FPath;
  std::string FFile;
  TLogLevel FLevel = llNone;
  uint32_t FDestinations = 0;
};

}  // namespace ovik::test
