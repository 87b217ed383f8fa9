// Load and save of a large CRL (about 30 MB, made by scripts/make_large_crl.py)
// beside OpenSSL. The whole-process pair compares this program's own
// "--roundtrip IN OUT" mode with `openssl crl -inform DER -outform DER`;
// the in-process pairs compare the tag tree with d2i_X509_CRL / i2d_X509_CRL,
// loading and saving apart and together. The tree load also reports the heap
// its nodes take, per node.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "asn1/tag_tree.h"
#include "rtl/streams.h"

extern char** environ;

namespace {

std::string GSelf;

const std::string& CrlPath() {
  static std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "ovik_bench_large_crl.der").string();
    if (!std::filesystem::exists(p)) {
      std::string cmd = std::string("/usr/bin/python3 ") + OVIK_SOURCE_DIR + "/scripts/make_large_crl.py " + p;
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "could not make the CRL: %s\n", cmd.c_str());
        std::exit(1);
      }
    }
    return p;
  }();
  return path;
}

int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string OutPath(const char* who) {
  return (std::filesystem::temp_directory_path() / (std::string("ovik_bench_crl_out_") + who)).string();
}

// Whole process: this program loads the file into a tag tree and saves it.
void BM_ProcessOvikRoundTrip(benchmark::State& state) {
  const std::string& in = CrlPath();
  std::string out = OutPath("ovik");
  for (auto _ : state)
    if (Spawn({GSelf, "--roundtrip", in, out}) != 0) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(in)));
}

void BM_ProcessOpensslCrl(benchmark::State& state) {
  const std::string& in = CrlPath();
  std::string out = OutPath("openssl");
  for (auto _ : state)
    if (Spawn({"openssl", "crl", "-inform", "DER", "-in", in, "-outform", "DER", "-out", out}) != 0)
      state.SkipWithError("openssl crl failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(in)));
}

int64_t HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return int64_t(mi.uordblks + mi.hblkhd);
}

int64_t CountNodes(const ovik::TElASN1ConstrainedTag* t) {
  int64_t n = t->GetCount();
  for (int32_t i = 0; i < t->GetCount(); ++i)
    if (t->GetField(i)->GetIsConstrained())
      n += CountNodes(static_cast<const ovik::TElASN1ConstrainedTag*>(t->GetField(i)));
  return n;
}

bool TreeLoad(benchmark::State& state, ovik::TElASN1ConstrainedTag& tree, const ovik::ByteArray& data) {
  if (tree.LoadFromBuffer(data)) return true;
  state.SkipWithError("load failed");
  return false;
}

void TreeSave(ovik::TElASN1ConstrainedTag& tree) {
  tree.SetWriteHeader(false);
  ovik::ByteArray out = tree.SaveToBytes();
  benchmark::DoNotOptimize(out.data());
}

X509_CRL* OpensslDecode(benchmark::State& state, const ovik::ByteArray& data) {
  const unsigned char* p = data.data();
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, long(data.size()));
  if (!crl) state.SkipWithError("d2i failed");
  return crl;
}

void OpensslEncode(X509_CRL* crl) {
  unsigned char* out = nullptr;
  int n = i2d_X509_CRL(crl, &out);
  benchmark::DoNotOptimize(n);
  OPENSSL_free(out);
}

void BM_TreeLoad(benchmark::State& state) {
  ovik::ByteArray data = ovik::ReadFileBytes(CrlPath());
  int64_t nodes = 0, heap = 0;
  for (auto _ : state) {
    int64_t before = HeapInUse();
    ovik::TElASN1ConstrainedTag tree;
    if (!TreeLoad(state, tree, data)) break;
    state.PauseTiming();
    // What the load took besides its own copy of the input.
    heap = HeapInUse() - before - int64_t(data.size());
    nodes = CountNodes(&tree);
    state.ResumeTiming();
  }
  state.counters["nodes"] = double(nodes);
  state.counters["heap_per_node"] = nodes ? double(heap) / double(nodes) : 0.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_OpensslD2i(benchmark::State& state) {
  ovik::ByteArray data = ovik::ReadFileBytes(CrlPath());
  for (auto _ : state) X509_CRL_free(OpensslDecode(state, data));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_TreeSave(benchmark::State& state) {
  ovik::ByteArray data = ovik::ReadFileBytes(CrlPath());
  ovik::TElASN1ConstrainedTag tree;
  if (TreeLoad(state, tree, data))
    for (auto _ : state) TreeSave(tree);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_OpensslI2d(benchmark::State& state) {
  ovik::ByteArray data = ovik::ReadFileBytes(CrlPath());
  X509_CRL* crl = OpensslDecode(state, data);
  if (crl)
    for (auto _ : state) OpensslEncode(crl);
  X509_CRL_free(crl);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_TreeLoadSave(benchmark::State& state) {
  ovik::ByteArray data = ovik::ReadFileBytes(CrlPath());
  for (auto _ : state) {
    ovik::TElASN1ConstrainedTag tree;
    if (!TreeLoad(state, tree, data)) break;
    TreeSave(tree);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_OpensslD2iI2d(benchmark::State& state) {
  ovik::ByteArray data = ovik::ReadFileBytes(CrlPath());
  for (auto _ : state) {
    X509_CRL* crl = OpensslDecode(state, data);
    if (!crl) break;
    OpensslEncode(crl);
    X509_CRL_free(crl);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK(BM_ProcessOvikRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ProcessOpensslCrl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_TreeLoad)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OpensslD2i)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_TreeSave)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OpensslI2d)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_TreeLoadSave)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_OpensslD2iI2d)->Unit(benchmark::kMillisecond)->MinTime(3);

int RoundTrip(const char* in, const char* out) {
  try {
    ovik::TElASN1ConstrainedTag tree;
    if (!tree.LoadFromBuffer(ovik::ReadFileBytes(in))) return 1;
    tree.SetWriteHeader(false);
    // Straight to the file, without an encoding of the whole tree in memory.
    ovik::TElFileStream file(out, ovik::fmCreate);
    tree.SaveToStream(&file);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--roundtrip") return RoundTrip(argv[2], argv[3]);
  GSelf = std::filesystem::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
