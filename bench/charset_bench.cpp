// Character-set conversion beside iconv on the same 50 MB text: UTF-8 to
// UTF-16LE and CP1250 to UTF-8, each as a whole process (this program
// re-runs itself as a stdin-to-stdout converter) and in-process through
// TPlConverter::Convert.
//
//   charset_bench                        run the benchmarks
//   charset_bench --convert FROM TO      convert stdin to stdout
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_convert.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "charsets/charset.h"

namespace {

// 50 * 2^20 = 52,428,800 bytes. bench_convert::Main either converts standard input and returns, or
// fills gSelf, calls MakeFiles, runs the benchmarks and then removes the two files. The process
// benchmarks hand a file to a shell command, while the in-process ones read it into memory before
// timing, so file access counts only in the former.
constexpr size_t kTextSize = 50u << 20;

std::string gSelf;
std::string gUtf8File;
std::string gCp1250File;

// A Slovak text with some Greek, Cyrillic, CJK and emoji for UTF-8; the
// Slovak part alone for CP1250.
void MakeFiles() {
  // Letters such as b, e, d and a are written as escapes where they follow a byte escape, because
  // a hex escape swallows every hex digit after it.
  const std::string sk =
      "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBE\xC4\xBE\xC5\xA5u\xC4\x8Dk\xC3\xBD k\xC3\xB4\xC5\x88 \xC3\xBApel "
      "\xC4\x8F\xC3\xA1\x62\x65lsk\xC3\xA9 \xC3\xB3\x64y, a \xC5\xA5\x61\xC5\xBEk\xC3\xA9 \xC4\x8D\x61sy.\n";
  const std::string mixed = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC \xD0\xA0\xD1\x83\xD1\x81\xD1\x81"
                            "\xD0\xBA\xD0\xB8\xD0\xB9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\n";
  std::string utf8;
  while (utf8.size() < kTextSize) utf8 += (utf8.size() / sk.size()) % 10 == 9 ? mixed : sk;
  ovik::TPlConverter toCp1250("utf-8", "windows-1250");
  std::string slovak;
  while (slovak.size() < kTextSize / 2) slovak += sk;
  // Converting half the size is enough, since the loop below repeats the result until the file is
  // full.
  ovik::ByteArray cp = toCp1250.Convert(ovik::BytesOf(slovak));
  ovik::ByteArray cp1250;
  while (cp1250.size() < kTextSize) cp1250.insert(cp1250.end(), cp.begin(), cp.end());
  // CP1250 has one byte per character, so cutting at any byte leaves whole characters.
  cp1250.resize(kTextSize);
  // mkstemp writes the final name over the X's, so these must be writable arrays, not string
  // constants.
  char a[] = "/tmp/ovik_bench_utf8_XXXXXX";
  char b[] = "/tmp/ovik_bench_cp1250_XXXXXX";
  close(mkstemp(a));
  close(mkstemp(b));
  gUtf8File = a;
  gCp1250File = b;
  ovik::WriteFileBytes(gUtf8File, ovik::BytesOf(utf8));
  ovik::WriteFileBytes(gCp1250File, cp1250);
}

void RunCommand(benchmark::State& state, const std::string& cmd, const std::string& file) {
  // The CP1250 file has exactly this size; the UTF-8 one ends on a whole line, fewer than 71 bytes
  // beyond it.
  bench_convert::RunCommand(state, cmd, file, kTextSize);
}

void BM_Process_Utf8ToUtf16LE_Ovik(benchmark::State& s) { RunCommand(s, gSelf + " --convert utf-8 utf-16LE", gUtf8File); }
void BM_Process_Utf8ToUtf16LE_Iconv(benchmark::State& s) { RunCommand(s, "iconv -f UTF-8 -t UTF-16LE", gUtf8File); }
void BM_Process_Cp1250ToUtf8_Ovik(benchmark::State& s) { RunCommand(s, gSelf + " --convert windows-1250 utf-8", gCp1250File); }
void BM_Process_Cp1250ToUtf8_Iconv(benchmark::State& s) { RunCommand(s, "iconv -f CP1250 -t UTF-8", gCp1250File); }

void InProcess(benchmark::State& state, const char* from, const char* to, const std::string& file) {
  ovik::ByteArray in = ovik::ReadFileBytes(file);
  ovik::TPlConverter conv(from, to);
  for (auto _ : state) {
    // The result is created and freed inside the loop, so its memory is part of the time, while
    // building the converter is not.
    ovik::ByteArray out = conv.Convert(in, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_InProcess_Utf8ToUtf16LE(benchmark::State& s) { InProcess(s, "utf-8", "utf-16LE", gUtf8File); }
void BM_InProcess_Cp1250ToUtf8(benchmark::State& s) { InProcess(s, "windows-1250", "utf-8", gCp1250File); }

}  // namespace

// Wall-clock time is needed because the work happens in child processes, whose processor time is
// not charged to this one.
BENCHMARK(BM_Process_Utf8ToUtf16LE_Ovik)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Process_Utf8ToUtf16LE_Iconv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Process_Cp1250ToUtf8_Ovik)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Process_Cp1250ToUtf8_Iconv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InProcess_Utf8ToUtf16LE)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InProcess_Cp1250ToUtf8)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  return bench_convert::Main(argc, argv, gSelf, MakeFiles, [] {
    unlink(gUtf8File.c_str());
    unlink(gCp1250File.c_str());
  });
}
