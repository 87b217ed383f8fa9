#pragma once
// OVIK_BENCH_CPU_OFF lists processor features (comma-separated, e.g.
// "avx512f,avx512vl,avx512bw,avx512ifma") the library's side of a benchmark
// runs without, to time the routes of processors that lack them on one that
// has them. The peer is masked its own way (OPENSSL_ia32cap).
// OVIK_BENCH_MAKER ("intel" or "amd") picks the schedules of kernels that
// have one per processor maker, to time one maker's route on the other's
// processor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtl/cpu.h"

namespace ovik_bench {

// Applied from main: the library sets its own mask up during static initialisation.
inline void ApplyCpuMaker() {
  const char* e = std::getenv("OVIK_BENCH_MAKER");
  if (!e) return;
  if (std::strcmp(e, "intel") == 0) ovik::SetCpuMaker(ovik::cmIntel);
  else if (std::strcmp(e, "amd") == 0) ovik::SetCpuMaker(ovik::cmAmd);
  else {
    std::fprintf(stderr, "OVIK_BENCH_MAKER: unknown maker %s (intel or amd)\n", e);
    std::exit(2);
  }
}

inline void ApplyCpuMask() {
  ApplyCpuMaker();
  const char* e = std::getenv("OVIK_BENCH_CPU_OFF");
  if (!e) return;
  static const struct {
    const char* Name;
    ovik::TCpuFeature F;
  } names[] = {{"avx512f", ovik::cfAVX512F},    {"avx512vl", ovik::cfAVX512VL}, {"avx512bw", ovik::cfAVX512BW},
               {"avx512ifma", ovik::cfAVX512IFMA}, {"vaes", ovik::cfVAES},        {"vpclmul", ovik::cfVPCLMUL},
               {"avx2", ovik::cfAVX2},          {"bmi2", ovik::cfBMI2},         {"adx", ovik::cfADX},
               {"shani", ovik::cfSHANI}};
  uint32_t mask = ovik::GetCpuFeatureMask();
  std::string list(e);
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(pos, end - pos);
    bool known = false;
    for (const auto& n : names)
      if (name == n.Name) {
        mask &= ~(1u << n.F);
        known = true;
      }
    if (!known && !name.empty()) {
      std::fprintf(stderr, "OVIK_BENCH_CPU_OFF: unknown feature %s\n", name.c_str());
      std::exit(2);
    }
    pos = end + 1;
  }
  ovik::SetCpuFeatureMask(mask);
}

}  // namespace ovik_bench

// BENCHMARK_MAIN with the processor features of OVIK_BENCH_CPU_OFF masked.
#define OVIK_BENCH_MAIN()                                             \
  int main(int argc, char** argv) {                                  \
    ovik_bench::ApplyCpuMask();                                      \
    benchmark::Initialize(&argc, argv);                              \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                             \
    benchmark::Shutdown();                                           \
    return 0;                                                        \
  }
