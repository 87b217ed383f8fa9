// Either DOM loading and saving one file. Run with
//   xmldoc_dom_bench --load-save FILE OUT [--dom record|class]
// it loads FILE, saves it to OUT and prints the node count and the bytes the
// nodes and the string table take (bench/xmldoc_dom_bench.sh measures the
// whole process beside xmllint). Without that argument it is a Google
// Benchmark of the same over the file named by OVIK_XMLDOC_BENCH_FILE.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtl/streams.h"
#include "xmldoc/cdom/class_dom.h"
#include "xmldoc/dom/record_dom.h"

namespace {

using namespace ovik;

bool LoadSave(const std::string& in, const std::string& out, uint64_t& outNodes, uint64_t& outBytes) {
  pdom::TXMLDocument doc;
  doc.SetWhiteSpaceHandling(wshPreserve);
  doc.GetReaderSettings().SetBreakReading(brNone);
  doc.GetWriterSettings().SetWriteBOM(false);
  if (!doc.LoadFromFile(in)) return false;
  outNodes = doc.GetAbsoluteNodeCount();
  outBytes = doc.GetNodesLength() * sizeof(pdom::TXMLNode) + doc.GetDictionary().MemoryUsed();
  doc.SaveToFile(out);
  return true;
}

// The class DOM: one heap object per node, counted with the allocator's
// 16-byte header.
bool LoadSaveClass(const std::string& in, const std::string& out, uint64_t& outNodes, uint64_t& outBytes) {
  cdom::TXMLDocument doc;
  doc.SetWhiteSpaceHandling(wshPreserve);
  doc.GetReaderSettings().SetBreakReading(brNone);
  doc.GetWriterSettings().SetWriteBOM(false);
  if (!doc.LoadFromFile(in)) return false;
  outNodes = doc.GetAbsoluteNodeCount();
  uint64_t bytes = doc.GetDictionary().MemoryUsed();
  cdom::PXMLNode n = doc.GetNode();
  while (n != nullptr) {
    bytes += (n->HasChains() ? sizeof(cdom::TXMLNodeWithChildren) : sizeof(cdom::TXMLNode)) + 16;
    for (cdom::PXMLNode a = n->GetFirstAttribute(); a != nullptr; a = a->GetNextSibling())
      bytes += sizeof(cdom::TXMLNode) + 16;
    if (n->GetFirstChild() != nullptr) {
      n = n->GetFirstChild();
      continue;
    }
    while (n != nullptr && n->GetNextSibling() == nullptr) n = n->GetParentNode();
    if (n != nullptr) n = n->GetNextSibling();
  }
  outBytes = bytes;
  doc.SaveToFile(out);
  return true;
}

void BM_LoadSave(benchmark::State& state) {
  const char* file = std::getenv("OVIK_XMLDOC_BENCH_FILE");
  if (file == nullptr) {
    state.SkipWithError("set OVIK_XMLDOC_BENCH_FILE");
    return;
  }
  uint64_t nodes = 0, bytes = 0;
  for (auto _ : state)
    if (!LoadSave(file, "/dev/null", nodes, bytes)) state.SkipWithError("load failed");
  state.counters["nodes"] = double(nodes);
  state.counters["bytes_per_node"] = nodes ? double(bytes) / double(nodes) : 0;
}
BENCHMARK(BM_LoadSave)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const bool byClass = argc == 6 && std::strcmp(argv[4], "--dom") == 0 && std::strcmp(argv[5], "class") == 0;
  const bool byRecord = argc == 4 || (argc == 6 && std::strcmp(argv[4], "--dom") == 0 && std::strcmp(argv[5], "record") == 0);
  if ((byClass || byRecord) && std::strcmp(argv[1], "--load-save") == 0) {
    uint64_t nodes = 0, bytes = 0;
    if (!(byClass ? LoadSaveClass : LoadSave)(argv[2], argv[3], nodes, bytes)) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    std::printf("nodes %llu dom_bytes %llu\n", (unsigned long long)nodes, (unsigned long long)bytes);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
