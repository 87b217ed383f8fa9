// HTTP client throughput, run by bench/http_client_bench.sh beside curl:
//   Download: GET of OVIK_BENCH_BIG_URL (gzip, chunked), body counted, not kept
//   KeepAlivePosts: 1,000 POSTs of 1 KiB to OVIK_BENCH_POST_URL on one client
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "net/http/client/https_client.h"

namespace {

using namespace ovik;

// Measures a large download and a run of small POSTs through TElHTTPSClient. CountingStream takes
// the downloaded body and keeps only its length, so storing it costs neither memory nor disk time.
class CountingStream : public TElStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t n) override {
    // Reporting all n bytes as written tells the caller that nothing is left to resend.
    FSize += n;
    return n;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override {}
  int64_t FSize = 0;
};

void Download(benchmark::State& state) {
  const char* url = std::getenv("OVIK_BENCH_BIG_URL");
  if (!url) {
    state.SkipWithError("OVIK_BENCH_BIG_URL not set");
    return;
  }
  for (auto _ : state) {
    TElHTTPSClient c;
    CountingStream out;
    c.SetOutputStream(&out);
    if (c.Get(url) != 200) state.SkipWithError("status not 200");
    // SetBytesProcessed replaces the total, so the earlier sum is added: three bodies of 100 MB
    // report 300 MB.
    state.SetBytesProcessed(state.bytes_processed() + out.FSize);
  }
}

void KeepAlivePosts(benchmark::State& state) {
  const char* url = std::getenv("OVIK_BENCH_POST_URL");
  if (!url) {
    state.SkipWithError("OVIK_BENCH_POST_URL not set");
    return;
  }
  const ByteArray body(1024, 'p');
  for (auto _ : state) {
    // One client serves all 1,000 requests of an iteration, so its connection can be reused.
    TElHTTPSClient c;
    for (int i = 0; i < 1000; ++i)
      if (c.Post(url, body) != 200) state.SkipWithError("status not 200");
  }
}

// Wall-clock time is used because much of the work is waiting for the server, which CPU time would
// miss.
BENCHMARK(Download)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KeepAlivePosts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
