// Opening a 5,000-page PDF file (made with qpdf --empty --pages) and
// listing its pages with their boxes, whole-process beside
// pdfinfo -f 1 -l 5000 -box. The program runs itself as the Ovik side so
// that both sides pay for process start, file reading and printing alike;
// each run's peak memory is reported as the counter "peak_kb".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_process.h"
#include "pdf/document/pdf_document.h"
#include "rtl/streams.h"

namespace {
using namespace ovik;

std::string gSelf;
const std::string kFile = "/tmp/ovik_pdf_doc_bench_5000.pdf";

bool MakeFile() {
  if (FileExists(kFile)) return true;
  std::string cmd = "qpdf --empty --pages";
  // base.pdf has two pages.
  for (int i = 0; i < 2500; ++i) cmd += " " OVIK_SOURCE_DIR "/tests/data/pdf/files/base.pdf";
  cmd += " -- " + kFile;
  return std::system(cmd.c_str()) == 0;
}

void BM_OvikPages(benchmark::State& s) { bench::RunProcess(s, MakeFile(), {gSelf, "--ovik-pages", kFile}); }
void BM_PdfinfoBox(benchmark::State& s) {
  bench::RunProcess(s, MakeFile(), {"pdfinfo", "-f", "1", "-l", "5000", "-box", kFile});
}

BENCHMARK(BM_OvikPages)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PdfinfoBox)->Unit(benchmark::kMillisecond)->Iterations(10);

// One line per page with its size, rotation and boxes, as pdfinfo prints.
int OvikSide(const std::string& path) {
  TElPDFDocument doc;
  TElFileStream in(path, fmOpenRead);
  doc.Open(in);
  for (int32_t i = 0; i < doc.GetPageCount(); ++i) {
    TElPDFPageInfo* p = doc.GetPageInfo(i);
    std::printf("Page %5d size: %d x %d rot: %d MediaBox: %8.2f %8.2f %8.2f %8.2f CropBox: %8.2f %8.2f %8.2f %8.2f\n",
                i + 1, p->FWidth, p->FHeight, p->FRotate, p->FMediaBox[0], p->FMediaBox[1], p->FMediaBox[2],
                p->FMediaBox[3], p->FCropBox[0], p->FCropBox[1], p->FCropBox[2], p->FCropBox[3]);
  }
  return doc.GetPageCount() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ovik-pages") return OvikSide(argv[2]);
  gSelf = bench::SelfPath(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
