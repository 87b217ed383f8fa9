// Parse and serialise of a 50 MB XML document, whole-process, beside
// libxml2's xmllint (--noout for parsing, plain re-serialisation to
// /dev/null). The program runs itself as the Ovik side so that both sides
// pay for process start, file reading and writing alike; both write to
// standard output as they go. The work happens in child processes, so the
// times are wall-clock times; peak_MB is the largest resident set a child
// reached.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_dom.h"

namespace {
using namespace ovik;

std::string gSelf;
const std::string kFile = "/tmp/ovik_xml_bench_50mb.xml";

// A trusted-list-like document: namespaces, attributes, text, references,
// comments and base64 blocks.
void MakeFile() {
  if (FileExists(kFile)) return;
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<tsl:List xmlns:tsl=\"http://uri.etsi.org/02231/v2#\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n";
  std::string b64(400, 'A');
  for (int i = 0; s.size() < 50u * 1000 * 1000; i++) {
    s += " <tsl:Provider Id=\"p" + IntToStr(i) + "\" xml:lang=\"en\" status=\"granted\">\n";
    s += "  <tsl:Name>Trust &amp; Service Provider " + IntToStr(i) + " \xC5\xA0pecial</tsl:Name>\n";
    s += "  <!-- provider " + IntToStr(i) + " -->\n";
    s += "  <ds:X509Certificate>" + b64 + "</ds:X509Certificate>\n";
    s += "  <tsl:URI type=\"http\">http://example.org/tsp/" + IntToStr(i) + "?a=1&amp;b=2</tsl:URI>\n";
    s += " </tsl:Provider>\n";
  }
  s += "</tsl:List>\n";
  WriteFileBytes(kFile, BytesOf(s));
}

// Standard output as a stream: writes go straight out, and the position is
// counted, since a pipe or /dev/null cannot tell it.
class TStdoutStream : public TElStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      ssize_t n = ::write(1, p + done, size_t(count - done));
      if (n <= 0) return done;
      done += n;
    }
    FPos += done;
    FSize = std::max(FSize, FPos);
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t to = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : FSize + offset;
    if (to != FPos) throw std::runtime_error("standard output cannot seek");
    return FPos;
  }
  void SetSize(int64_t) override {}

private:
  int64_t FPos = 0, FSize = 0;
};

extern "C" char** environ;

// Runs argv with standard output to /dev/null; the child's peak resident
// set in KB, or -1 when it failed.
long RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

void Run(benchmark::State& state, const std::vector<std::string>& args) {
  MakeFile();
  long peak = 0;
  for (auto _ : state) {
    long kb = RunChild(args);
    if (kb < 0) {
      state.SkipWithError(("failed: " + args[0]).c_str());
      return;
    }
    peak = std::max(peak, kb);
  }
  state.counters["peak_MB"] = double(peak) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ReadFileBytes(kFile).size()));
}

void BM_OvikParse(benchmark::State& s) { Run(s, {gSelf, "--ovik-parse", kFile}); }
void BM_XmllintParse(benchmark::State& s) { Run(s, {"xmllint", "--noout", kFile}); }
void BM_OvikParseAndSave(benchmark::State& s) { Run(s, {gSelf, "--ovik-roundtrip", kFile}); }
void BM_XmllintParseAndSave(benchmark::State& s) { Run(s, {"xmllint", kFile}); }

BENCHMARK(BM_OvikParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XmllintParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OvikParseAndSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XmllintParseAndSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::string(argv[1]) == "--ovik-parse" || std::string(argv[1]) == "--ovik-roundtrip")) {
    TElXMLDOMDocument doc;
    TElFileStream in(argv[2], fmOpenRead);
    doc.LoadFromStream(in);
    if (std::string(argv[1]) == "--ovik-roundtrip") {
      TStdoutStream out;
      doc.SaveToStream(out);
    }
    return 0;
  }
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  gSelf = n > 0 ? std::string(buf, size_t(n)) : std::string(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
