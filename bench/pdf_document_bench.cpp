// Opening a 5,000-page PDF file (made with qpdf --empty --pages) and
// listing its pages with their boxes, whole-process beside
// pdfinfo -f 1 -l 5000 -box. The program runs itself as the Ovik side so
// that both sides pay for process start, file reading and printing alike;
// each run's peak memory is reported as the counter "peak_kb".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pdf/document/pdf_document.h"
#include "rtl/streams.h"

extern char** environ;

namespace {
using namespace ovik;

std::string gSelf;
const std::string kFile = "/tmp/ovik_pdf_doc_bench_5000.pdf";

bool MakeFile() {
  if (FileExists(kFile)) return true;
  std::string cmd = "qpdf --empty --pages";
  for (int i = 0; i < 5000; ++i) cmd += " " OVIK_SOURCE_DIR "/tests/data/pdf/files/base.pdf";
  cmd += " -- " + kFile;
  return std::system(cmd.c_str()) == 0;
}

// Runs the command with its output thrown away; its peak resident size in
// KB, -1 on failure.
long RunChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

void Run(benchmark::State& state, const std::vector<std::string>& argv) {
  if (!MakeFile()) {
    state.SkipWithError("qpdf is needed to make the file");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    long kb = RunChild(argv);
    if (kb < 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
    peak = std::max(peak, kb);
  }
  state.counters["peak_kb"] = double(peak);
}

void BM_OvikPages(benchmark::State& s) { Run(s, {gSelf, "--ovik-pages", kFile}); }
void BM_PdfinfoBox(benchmark::State& s) { Run(s, {"pdfinfo", "-f", "1", "-l", "5000", "-box", kFile}); }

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
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  gSelf = n > 0 ? std::string(buf, size_t(n)) : std::string(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
