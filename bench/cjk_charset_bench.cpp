// East Asian conversions beside iconv on 50 MB of text: Shift_JIS (as
// Windows-932, iconv's CP932) and GB 18030 to UTF-8 and back, each as a whole
// process and in-process (TPlConverter::Convert beside iconv(3)).
//
//   cjk_charset_bench                        run the benchmarks
//   cjk_charset_bench --convert FROM TO      convert stdin to stdout
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_convert.h"
#include "rtl/streams.h"
#include "charsets/charset.h"

namespace {

// Builds one Japanese and one Chinese text, stores each in UTF-8 and in its East Asian encoding,
// and times the conversion both ways between the files of a pair. A TBenchFile describes an
// encoding for both converters, so a benchmark is just a choice of source, target and side.
// bench_convert::Main sets gSelf and calls MakeFiles before any benchmark runs, as they all depend
// on the paths stored there.
constexpr size_t kTextSize = 50u << 20;

std::string gSelf;

// One text file in each encoding the benchmarks read.
struct TBenchFile {
  // The two names of one encoding: the first for TPlConverter and for this program's --convert
  // mode, the second for iconv.
  const char* Ours;
  const char* Iconv;
  std::string Path;
  // The real length in bytes, which differs between encodings of the same text and is the base of
  // the process throughput.
  size_t Size = 0;
};

TBenchFile gJaUtf8{"utf-8", "UTF-8", {}, 0};
// The sample has circled digits, which Windows-932 adds to plain Shift_JIS, so iconv must be asked
// for CP932 to accept the same bytes.
TBenchFile gSjis{"shift_jis", "CP932", {}, 0};
TBenchFile gZhUtf8{"utf-8", "UTF-8", {}, 0};
TBenchFile gGb18030{"gb18030", "GB18030", {}, 0};

// Adds whole lines only, so no multi-byte character is cut. The result can pass size by less than
// one line, and the reserve covers that, so the text never moves while it grows.
std::string Repeat(const std::string& line, size_t size) {
  std::string out;
  out.reserve(size + line.size());
  while (out.size() < size) out += line;
  return out;
}

// mkstemp creates the file and puts its name into the array. The descriptor is closed at once
// because the bytes are written by path.
void Store(TBenchFile& f, const ovik::ByteArray& bytes) {
  char name[] = "/tmp/ovik_cjk_bench_XXXXXX";
  close(mkstemp(name));
  f.Path = name;
  f.Size = bytes.size();
  ovik::WriteFileBytes(f.Path, bytes);
}

// Japanese prose with half-width katakana and ASCII; Chinese prose in both
// scripts with characters of the two-byte and the four-byte forms.
void MakeFiles() {
  const std::string ja =
      "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
      "ｶﾀｶﾅ混じりの文 (ASCII 123) も、①②③と全角ＡＢＣも含む。\n";
  const std::string zh =
      "简体中文的样本文字，繁體中文的範例文字。GB 18030 四字节：À€ሴ𠀀😀。"
      "汉字编码转换速度测试 (ASCII 456)。\n";
  std::string jaText = Repeat(ja, kTextSize);
  std::string zhText = Repeat(zh, kTextSize);
  Store(gJaUtf8, ovik::BytesOf(jaText));
  Store(gZhUtf8, ovik::BytesOf(zhText));
  // Made from the same text as the UTF-8 file, so both directions of a pair carry the same
  // content. Unlike the timed conversions, which pass 0, this one passes pcoRaiseErrors.
  Store(gSjis, ovik::TPlConverter("utf-8", gSjis.Ours).Convert(ovik::BytesOf(jaText), ovik::pcoRaiseErrors));
  Store(gGb18030, ovik::TPlConverter("utf-8", gGb18030.Ours).Convert(ovik::BytesOf(zhText), ovik::pcoRaiseErrors));
}

// Only the source file is read; the target supplies nothing but its encoding name, as the output
// is thrown away.
void Process(benchmark::State& s, const TBenchFile& from, const TBenchFile& to, bool ovik) {
  std::string cmd = ovik ? gSelf + " --convert " + from.Ours + " " + to.Ours
                         : std::string("iconv -f ") + from.Iconv + " -t " + to.Iconv;
  // Throughput counts source bytes. Most characters of the Japanese text take three bytes in UTF-8
  // and two in Shift_JIS, so MB/s figures compare the two sides of one direction, not the two
  // directions.
  bench_convert::RunCommand(s, cmd, from.Path, from.Size);
}

void InProcessOvik(benchmark::State& s, const TBenchFile& from, const TBenchFile& to) {
  ovik::ByteArray in = ovik::ReadFileBytes(from.Path);
  ovik::TPlConverter conv(from.Ours, to.Ours);
  for (auto _ : s) {
    ovik::ByteArray out = conv.Convert(in, 0);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(in.size()));
}

void InProcessIconv(benchmark::State& s, const TBenchFile& from, const TBenchFile& to) {
  ovik::ByteArray in = ovik::ReadFileBytes(from.Path);
  iconv_t cd = iconv_open(to.Iconv, from.Iconv);
  if (cd == iconv_t(-1)) {
    s.SkipWithError("iconv_open failed");
    return;
  }
  // Room for this text in either direction: a two-byte kanji becomes three bytes of UTF-8.
  // Half-width katakana grow from one byte to three, so a text made mainly of them would need a
  // larger factor. The buffer is allocated once, outside the timing.
  std::vector<char> out(in.size() * 2 + 16);
  for (auto _ : s) {
    // A call without buffers puts the descriptor back into its initial state, so every iteration
    // starts alike.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv moves the pointers and lowers the counts as it works, so all four are set anew for
    // each pass.
    char* ip = reinterpret_cast<char*>(in.data());
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    // Leftover input counts as a failure too, so a partial conversion is never reported as a fast
    // one.
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) {
      s.SkipWithError("iconv failed");
      // Leaves the loop instead of the function, so that the descriptor is still closed below.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(in.size()));
}

void BM_Process_SjisToUtf8_Ovik(benchmark::State& s) { Process(s, gSjis, gJaUtf8, true); }
void BM_Process_SjisToUtf8_Iconv(benchmark::State& s) { Process(s, gSjis, gJaUtf8, false); }
void BM_Process_Utf8ToSjis_Ovik(benchmark::State& s) { Process(s, gJaUtf8, gSjis, true); }
void BM_Process_Utf8ToSjis_Iconv(benchmark::State& s) { Process(s, gJaUtf8, gSjis, false); }
void BM_Process_Gb18030ToUtf8_Ovik(benchmark::State& s) { Process(s, gGb18030, gZhUtf8, true); }
void BM_Process_Gb18030ToUtf8_Iconv(benchmark::State& s) { Process(s, gGb18030, gZhUtf8, false); }
void BM_Process_Utf8ToGb18030_Ovik(benchmark::State& s) { Process(s, gZhUtf8, gGb18030, true); }
void BM_Process_Utf8ToGb18030_Iconv(benchmark::State& s) { Process(s, gZhUtf8, gGb18030, false); }

void BM_InProcess_SjisToUtf8_Ovik(benchmark::State& s) { InProcessOvik(s, gSjis, gJaUtf8); }
void BM_InProcess_SjisToUtf8_Iconv(benchmark::State& s) { InProcessIconv(s, gSjis, gJaUtf8); }
void BM_InProcess_Utf8ToSjis_Ovik(benchmark::State& s) { InProcessOvik(s, gJaUtf8, gSjis); }
void BM_InProcess_Utf8ToSjis_Iconv(benchmark::State& s) { InProcessIconv(s, gJaUtf8, gSjis); }
void BM_InProcess_Gb18030ToUtf8_Ovik(benchmark::State& s) { InProcessOvik(s, gGb18030, gZhUtf8); }
void BM_InProcess_Gb18030ToUtf8_Iconv(benchmark::State& s) { InProcessIconv(s, gGb18030, gZhUtf8); }
void BM_InProcess_Utf8ToGb18030_Ovik(benchmark::State& s) { InProcessOvik(s, gZhUtf8, gGb18030); }
void BM_InProcess_Utf8ToGb18030_Iconv(benchmark::State& s) { InProcessIconv(s, gZhUtf8, gGb18030); }

}  // namespace

// Real time, because the conversion runs in a child process. The iteration count is fixed, as one
// pass over the whole text is already long enough to measure.
#define OVIK_PROCESS_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()
#define OVIK_INPROCESS_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(2)

OVIK_PROCESS_BENCH(BM_Process_SjisToUtf8_Ovik);
OVIK_PROCESS_BENCH(BM_Process_SjisToUtf8_Iconv);
OVIK_PROCESS_BENCH(BM_Process_Utf8ToSjis_Ovik);
OVIK_PROCESS_BENCH(BM_Process_Utf8ToSjis_Iconv);
OVIK_PROCESS_BENCH(BM_Process_Gb18030ToUtf8_Ovik);
OVIK_PROCESS_BENCH(BM_Process_Gb18030ToUtf8_Iconv);
OVIK_PROCESS_BENCH(BM_Process_Utf8ToGb18030_Ovik);
OVIK_PROCESS_BENCH(BM_Process_Utf8ToGb18030_Iconv);
OVIK_INPROCESS_BENCH(BM_InProcess_SjisToUtf8_Ovik);
OVIK_INPROCESS_BENCH(BM_InProcess_SjisToUtf8_Iconv);
OVIK_INPROCESS_BENCH(BM_InProcess_Utf8ToSjis_Ovik);
OVIK_INPROCESS_BENCH(BM_InProcess_Utf8ToSjis_Iconv);
OVIK_INPROCESS_BENCH(BM_InProcess_Gb18030ToUtf8_Ovik);
OVIK_INPROCESS_BENCH(BM_InProcess_Gb18030ToUtf8_Iconv);
OVIK_INPROCESS_BENCH(BM_InProcess_Utf8ToGb18030_Ovik);
OVIK_INPROCESS_BENCH(BM_InProcess_Utf8ToGb18030_Iconv);

int main(int argc, char** argv) {
  return bench_convert::Main(argc, argv, gSelf, MakeFiles, [] {
    // The list holds pointers, so the descriptions with their path strings are not copied just to
    // remove the files.
    for (const TBenchFile* f : {&gJaUtf8, &gSjis, &gZhUtf8, &gGb18030}) unlink(f->Path.c_str());
  });
}
