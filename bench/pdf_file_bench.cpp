// Loading a 2,000-page PDF file (made with qpdf --empty --pages) and reading
// every object, and a full rewrite, whole-process beside qpdf --check and
// qpdf IN OUT. The program runs itself as the Ovik side so that both sides
// pay for process start and file reading and writing alike; each run's peak
// memory is reported as the counter "peak_kb".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pdf/model/pdf_file.h"
#include "rtl/streams.h"

extern char** environ;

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

// Runs the command and returns its peak resident size in KB, -1 on failure.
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

void BM_OvikLoadAll(benchmark::State& s) { Run(s, {gSelf, "--ovik-load", kFile}); }
void BM_QpdfCheck(benchmark::State& s) { Run(s, {"qpdf", "--check", kFile}); }
void BM_OvikRewrite(benchmark::State& s) { Run(s, {gSelf, "--ovik-rewrite", kFile, kOut}); }
void BM_QpdfRewrite(benchmark::State& s) { Run(s, {"qpdf", kFile, kOut}); }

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
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  gSelf = n > 0 ? std::string(buf, size_t(n)) : std::string(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
