// The chain validator on 1,000 leaves of one root-intermediate-leaf chain
// (cache off), the same with a 200,000-entry CRL of the intermediate, and a
// cached repeat of one leaf. bench/validation_bench.sh makes the chain and
// times openssl verify on the same files beside it.
// OVIK_VALIDATION_BENCH_DIR names the folder of make_validation_bench.py.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"

namespace {

using namespace ovik;

// An unset variable and an empty one give the same empty string, which the benchmarks test for
// before they load anything.
std::string Dir() {
  const char* d = std::getenv("OVIK_VALIDATION_BENCH_DIR");
  return d ? d : "";
}

// Takes the first PEM block of the file: the text from the newline that ends the BEGIN line up to
// the next END marker. The label is not looked at, so certificates and the CRL go through the same
// code, and line breaks inside the body are left to the tolerant decoder.
ByteArray Der(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t b = text.find('\n', text.find("-----BEGIN")), e = text.find("-----END", b);
  return Base64DecodeTolerant(text.substr(b, e - b));
}

std::shared_ptr<TElX509Certificate> Load(const std::string& Name) {
  auto c = std::make_shared<TElX509Certificate>();
  c->LoadFromBuffer(Der(Dir() + "/" + Name));
  return c;
}

struct Chain {
  TElMemoryCertStorage trusted, additional;
  std::vector<std::shared_ptr<TElX509Certificate>> leaves;
  TElMemoryCRLStorage crls;
  Chain() {
    trusted.Add(Load("root.pem").get(), false);
    additional.Add(Load("int.pem").get(), false);
    char name[32];
    for (int i = 0; i < 1000; ++i) {
      std::snprintf(name, sizeof name, "leaf%04d.pem", i);
      leaves.push_back(Load(name));
    }
    TElCertificateRevocationList crl;
    crl.LoadFromBuffer(Der(Dir() + "/int.crl"));
    crls.Add(&crl);
  }
};

// Built on the first call, so the files are read once, before a timed loop starts, and the
// benchmarks share the result.
Chain& Shared() {
  static Chain chain;
  return chain;
}

// The intermediate is not set here: callers pass it to each Validate call as an additional
// certificate.
void Setup(TElX509CertificateValidator& V, bool CRL) {
  Chain& c = Shared();
  V.AddTrustedCertificates(&c.trusted);
  V.SetCacheValidationResults(false);
  V.SetOfflineMode(true);
  V.SetCheckOCSP(false);
  V.SetCheckCRL(CRL);
  if (CRL) V.AddKnownCRLs(&c.crls);
}

void RunAll(benchmark::State& State, bool CRL) {
  // Must come before Shared(), which with an empty folder name would look for /root.pem.
  if (Dir().empty()) return State.SkipWithError("OVIK_VALIDATION_BENCH_DIR is not set");
  Chain& c = Shared();
  TElX509CertificateValidator v;
  Setup(v, CRL);
  // One iteration is a pass over all the leaves, so the reported time is for 1,000 validations,
  // log clearing included.
  for (auto _ : State) {
    int ok = 0;
    for (const auto& leaf : c.leaves) {
      v.GetLogger()->Clear();
      TSBCertificateValidity validity;
      TSBCertificateValidityReason reason;
      v.Validate(leaf.get(), &c.additional, false, 0, validity, reason);
      ok += validity == cvOk;
    }
    // Without this count, quick rejections would pass for fast validations; 999 good leaves
    // already make the run an error.
    if (ok != 1000) State.SkipWithError("a leaf did not validate");
  }
}

void BM_Validate1000(benchmark::State& State) { RunAll(State, false); }
void BM_Validate1000WithCRL(benchmark::State& State) { RunAll(State, true); }

void BM_CachedRepeat(benchmark::State& State) {
  if (Dir().empty()) return State.SkipWithError("OVIK_VALIDATION_BENCH_DIR is not set");
  Chain& c = Shared();
  TElX509CertificateValidator v;
  Setup(v, false);
  // Has to follow Setup, which turns the cache off.
  v.SetCacheValidationResults(true);
  // A fixed moment, so that each repeat asks exactly what the first call asked.
  TDateTime moment = EncodeDateTime(2026, 6, 1, 0, 0, 0, 0);
  TSBCertificateValidity validity;
  TSBCertificateValidityReason reason;
  // Untimed first validation, so the loop measures repeats only.
  v.Validate(c.leaves[0].get(), &c.additional, false, moment, validity, reason);
  for (auto _ : State) {
    v.GetLogger()->Clear();
    v.Validate(c.leaves[0].get(), &c.additional, false, moment, validity, reason);
    benchmark::DoNotOptimize(validity);
  }
}

BENCHMARK(BM_Validate1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Validate1000WithCRL)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CachedRepeat)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
