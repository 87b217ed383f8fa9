#pragma once
// The converter mode of the charset benchmarks: each benchmark program re-runs
// itself as a stdin-to-stdout converter, so that a conversion is timed as a
// whole process beside iconv(1) on the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtl/streams.h"
#include "charsets/charset.h"

namespace bench_convert {

// Buffered standard input and output for the converter mode.
class TFdIn : public ovik::TElStream {
public:
  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      if (FPos == FLen) {
        ssize_t n = ::read(0, FBuf, sizeof FBuf);
        if (n <= 0) break;
        FPos = 0;
        FLen = n;
      }
      int64_t n = std::min<int64_t>(count - done, FLen - FPos);
      std::memcpy(out + done, FBuf + FPos, size_t(n));
      FPos += n;
      done += n;
    }
    FConsumed += done;
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, ovik::TSeekOrigin) override { return FConsumed; }
  int64_t GetSize() override { return INT64_MAX; }
  void SetSize(int64_t) override {}

private:
  uint8_t FBuf[1 << 16];
  int64_t FPos = 0, FLen = 0, FConsumed = 0;
};

class TFdOut : public ovik::TElStream {
public:
  ~TFdOut() override { FlushOut(); }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int64_t done = 0; done < count;) {
      if (FLen == int64_t(sizeof FBuf)) FlushOut();
      int64_t n = std::min<int64_t>(count - done, int64_t(sizeof FBuf) - FLen);
      std::memcpy(FBuf + FLen, in + done, size_t(n));
      FLen += n;
      done += n;
    }
    FWritten += count;
    return count;
  }
  int64_t Seek(int64_t, ovik::TSeekOrigin) override { return FWritten; }
  void SetSize(int64_t) override {}
  void FlushOut() {
    for (int64_t done = 0; done < FLen;) {
      ssize_t n = ::write(1, FBuf + done, size_t(FLen - done));
      if (n <= 0) std::exit(3);
      done += n;
    }
    FLen = 0;
  }

private:
  uint8_t FBuf[1 << 16];
  int64_t FLen = 0, FWritten = 0;
};

inline int ConvertMode(const char* from, const char* to) {
  ovik::TPlConverter conv(from, to);
  TFdIn in;
  TFdOut out;
  conv.ConvertStream(&in, &out, 0);
  return 0;
}

// The path of the running program, to re-run it as a converter.
inline std::string SelfPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  return self;
}

// Times a shell command that reads the file on its standard input; size is
// the file's length, for the throughput.
inline void RunCommand(benchmark::State& state, const std::string& cmd, const std::string& file, size_t size) {
  std::string full = cmd + " < " + file + " > /dev/null";
  for (auto _ : state) {
    if (std::system(full.c_str()) != 0) {
      state.SkipWithError(("command failed: " + cmd).c_str());
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The main program of a charset benchmark: the converter mode when asked for
// it, else the benchmarks on the files that makeFiles writes and dropFiles
// removes, with self set to this program's path.
inline int Main(int argc, char** argv, std::string& self, void (*makeFiles)(), void (*dropFiles)()) {
  if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) return ConvertMode(argv[2], argv[3]);
  self = SelfPath();
  if (self.empty()) return 1;
  makeFiles();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dropFiles();
  return 0;
}

}  // namespace bench_convert
