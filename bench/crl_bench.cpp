// Loading a large CRL and answering 10,000 lookups, half of them hits; and
// checking one loaded CRL's signature 100 times. The list comes from
// bench/crl_bench.sh (python3-cryptography), which also times the same work
// in python3-cryptography and prints the ratios.
// Usage: OVIK_CRL_BENCH_FILE=big.der OVIK_CRL_BENCH_ISSUER=root.der
//        OVIK_CRL_BENCH_SIGNER=root.der crl_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"

namespace {

using namespace ovik;

ByteArray ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// INTEGER content octets of a non-negative value given as 64-bit halves.
ByteArray Serial(uint64_t High, uint64_t Low) {
  ByteArray out;
  for (int i = 7; i >= 0; --i) out.push_back(uint8_t(High >> (8 * i)));
  for (int i = 7; i >= 0; --i) out.push_back(uint8_t(Low >> (8 * i)));
  size_t start = 0;
  while (start + 1 < out.size() && out[start] == 0 && !(out[start + 1] & 0x80)) ++start;
  out.erase(out.begin(), out.begin() + long(start));
  if (out[0] & 0x80) out.insert(out.begin(), 0);
  return out;
}

void BM_LoadAndLookup(benchmark::State& state) {
  const char* path = std::getenv("OVIK_CRL_BENCH_FILE");
  const char* issuer = std::getenv("OVIK_CRL_BENCH_ISSUER");
  if (!path || !issuer) {
    state.SkipWithError("OVIK_CRL_BENCH_FILE and OVIK_CRL_BENCH_ISSUER unset");
    return;
  }
  ByteArray der = ReadAll(path);
  // A certificate of the CRL's issuer; its serial is swapped per lookup.
  TElX509Certificate cert;
  cert.LoadFromBuffer(ReadAll(issuer));
  const int n = int(state.range(0));
  std::vector<ByteArray> serials;
  for (int i = 1; i <= n; ++i)
    serials.push_back(i % 2 ? Serial(uint64_t(i) * 7919 + 3, uint64_t(i)) : Serial(0, uint64_t(i)));
  int64_t hits = 0;
  for (auto _ : state) {
    TElCertificateRevocationList crl;
    if (crl.LoadFromBuffer(der) != 0) {
      state.SkipWithError("CRL does not load");
      return;
    }
    hits = 0;
    for (const auto& s : serials) {
      cert.SetSerialNumber(s);
      hits += crl.IsCertificateRevoked(cert);
    }
  }
  state.counters["hits"] = double(hits);
}
BENCHMARK(BM_LoadAndLookup)->Arg(10000)->Unit(benchmark::kMillisecond);

// One loaded CRL whose signature is checked for each of many signatures
// that meet it (OVIK_CRL_BENCH_SIGNER: the CRL issuer's certificate).
void BM_SignatureCheckedRepeatedly(benchmark::State& state) {
  const char* path = std::getenv("OVIK_CRL_BENCH_FILE");
  const char* signer = std::getenv("OVIK_CRL_BENCH_SIGNER");
  if (!path || !signer) {
    state.SkipWithError("OVIK_CRL_BENCH_FILE and OVIK_CRL_BENCH_SIGNER unset");
    return;
  }
  TElCertificateRevocationList crl;
  TElX509Certificate cert;
  cert.LoadFromBuffer(ReadAll(signer));
  if (crl.LoadFromBuffer(ReadAll(path)) != 0) {
    state.SkipWithError("CRL does not load");
    return;
  }
  const int n = int(state.range(0));
  int verified = 0;
  for (auto _ : state) {
    verified = 0;
    for (int i = 0; i < n; ++i) verified += crl.Validate(&cert) == 0;
  }
  state.counters["verified"] = verified;
}
BENCHMARK(BM_SignatureCheckedRepeatedly)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
