// Loading a 2,000-page PDF file (made with qpdf --empty --pages) and reading
// every object, and a full rewrite, whole-process beside qpdf --check and
// qpdf IN OUT. The program runs itself as the Ovik side so that both sides
// pay for process start and file reading and writing alike; each run's peak
// memory is reported as the counter "peak_kb".
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_process.h"
#include "pdf/model/pdf_file.h"
#include "rtl/streams.h"

namespace {
using namespace ovik;

std::string gSelf;
const std::string kFile = "/tmp/ovik_pdf_bench_2000.pdf";
const std::string kOut = "/tmp/ovik_pdf_bench_out.pdf";

bool MakeFile() {
  if (FileExists(kFile)) return true;
  std::string cmd = "qpdf --empty --pages";
  for (int i = 0; i < 1000; ++i) cmd += " " OVIK_SOURCE_DIR "/tests/data/pdf/files/base.pdf";
  cmd += " -- " + kFile;
  return std::system(cmd.c_str()) == 0;
}

void BM_OvikLoadAll(benchmark::State& s) { bench::RunProcess(s, MakeFile(), {gSelf, "--ovik-load", kFile}); }
void BM_QpdfCheck(benchmark::State& s) { bench::RunProcess(s, MakeFile(), {"qpdf", "--check", kFile}); }
void BM_OvikRewrite(benchmark::State& s) { bench::RunProcess(s, MakeFile(), {gSelf, "--ovik-rewrite", kFile, kOut}); }
void BM_QpdfRewrite(benchmark::State& s) { bench::RunProcess(s, MakeFile(), {"qpdf", kFile, kOut}); }

BENCHMARK(BM_OvikLoadAll)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OvikRewrite)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QpdfRewrite)->Unit(benchmark::kMillisecond)->Iterations(10);

int OvikSide(const std::string& mode, const std::string& in, const std::string& out) {
  TElMemoryStream s(ReadFileBytes(in));
  TElPDFFile f(&s);
  f.Load();
  for (int32_t i = 0; i < f.GetObjects()->GetCount(); ++i)
    if (!static_cast<TElPDFRef*>(f.GetObjects()->GetItem(i))->GetIndirect()) return 1;
  if (mode == "--ovik-rewrite") {
    f.GetTrailer()->RemoveKey("Prev");
    f.SetSaveMode(PDF_SAVE_FULL);
    f.SaveToFile(out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && (std::string(argv[1]) == "--ovik-load" || std::string(argv[1]) == "--ovik-rewrite"))
    return OvikSide(argv[1], argv[2], argc > 3 ? argv[3] : "");
  gSelf = bench::SelfPath(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
