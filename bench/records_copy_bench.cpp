// A CA bundle read into a memory storage, copied to a certificate record list
// and back, both ways with duplicates excluded: the copies keep a set of
// encodings, so the time should grow with the bundle, not with its square.
// bench/records_copy_bench.sh runs it beside "openssl storeutl -noout -certs".
// Usage: [OVIK_BUNDLE=FILE] records_copy_bench (default: the Debian bundle)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "components/pki/records/pki_certificate_utils.h"
#include "crypto/keyfile/pem.h"

namespace {

using namespace ovik;

std::string ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every CERTIFICATE block of a PEM bundle into Storage.
void LoadBundle(const std::string& text, TElMemoryCertStorage& Storage) {
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
    size_t stop = text.find(end, at);
    if (stop == std::string::npos) break;
    std::string block = text.substr(at, stop + end.size() - at);
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(ByteSpan(reinterpret_cast<const uint8_t*>(block.data()), block.size()), "", der, header) != 0)
      continue;
    TElX509Certificate c;
    c.LoadFromBuffer(der.data(), int32_t(der.size()));
    Storage.Add(&c, false);
  }
}

void BM_BundleRoundTrip(benchmark::State& state) {
  const char* path = std::getenv("OVIK_BUNDLE");
  std::string text = ReadAll(path ? path : "/etc/ssl/certs/ca-certificates.crt");
  int64_t count = 0;
  for (auto _ : state) {
    TElMemoryCertStorage storage, back;
    LoadBundle(text, storage);
    CCertificateCollection list;
    CPKICertificateUtils::CopyCertificates(&storage, &list, true, false, true);
    CPKICertificateUtils::CopyCertificates(&list, &back, true, false, true);
    count = back.GetCount();
    benchmark::DoNotOptimize(count);
  }
  state.counters["certificates"] = double(count);
}
BENCHMARK(BM_BundleRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
