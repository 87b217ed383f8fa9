// 200 validations of one leaf by one certificate validator component
// (offline, CRLs known, validation cache on) beside the same 200 runs of one
// bare chain validator with the same inputs: what the component adds is
// the copies of its lists into the validator's stores and of the used
// items back, and the event bridge.
// Fixtures: tests/data/pki/validation (root, int, good and their CRLs).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_facade.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace {

using namespace ovik;

// Each benchmark iteration is this many validations, so a reported 10 ms means 50 microseconds for
// one. Both benchmarks load the same fixtures, empty the validation cache, set the validator up
// once and time only the Validate calls. They check the same leaf at the same fixed moment, and a
// result other than valid marks the benchmark as failed.
constexpr int kRuns = 200;

// Takes the text between the end of the BEGIN line and the next END marker and decodes it. A file
// without a BEGIN marker is returned byte for byte, so binary fixtures load through the same call.
ByteArray PemFile(const std::string& Name) {
  std::ifstream f(std::string(OVIK_SOURCE_DIR) + "/tests/data/pki/validation/" + Name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t begin = text.find("-----BEGIN");
  if (begin == std::string::npos) return ByteArray(text.begin(), text.end());
  begin = text.find('\n', begin);
  // The substring still holds the line breaks of the PEM body, which is why the tolerant decoder
  // is used.
  return Base64DecodeTolerant(text.substr(begin, text.find("-----END", begin) - begin));
}

// A fixed moment keeps the outcome independent of the day the benchmark runs.
TDateTime Moment() { return EncodeDateTime(2026, 6, 1, 0, 0, 0, 0); }

void BM_BareChainValidator(benchmark::State& state) {
  TElX509Certificate root, inter, leaf;
  root.LoadFromBuffer(PemFile("root.pem"));
  inter.LoadFromBuffer(PemFile("int.pem"));
  leaf.LoadFromBuffer(PemFile("good.pem"));
  TElCertificateRevocationList crlInt, crlRoot;
  crlInt.LoadFromBuffer(PemFile("int.crl"));
  crlRoot.LoadFromBuffer(PemFile("root.crl"));
  // The cache is reached through a static call, not through one validator, so entries from an
  // earlier benchmark in this process could otherwise speed up this one.
  TElX509CertificateValidator::ClearCache();
  TElX509CertificateValidator v;
  TElMemoryCertStorage trusted, known;
  TElMemoryCRLStorage crls;
  trusted.Add(&root, true);
  known.Add(&inter, true);
  crls.Add(&crlInt);
  crls.Add(&crlRoot);
  v.SetOfflineMode(true);
  // Without the system stores the chain is built from the fixtures alone, whatever is installed on
  // the machine.
  v.SetUseSystemStorages(false);
  v.SetCheckOCSP(false);
  v.SetMandatoryCRLCheck(false);
  v.AddTrustedCertificates(&trusted);
  v.AddKnownCertificates(&known);
  v.AddKnownCRLs(&crls);
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      // Starting from cvInvalid means that a run which sets nothing counts as a failure.
      TSBCertificateValidity validity = cvInvalid;
      TSBCertificateValidityReason reason = 0;
      v.Validate(&leaf, nullptr, true, Moment(), validity, reason);
      if (validity != cvOk) state.SkipWithError("the bare chain did not validate");
    }
  }
}
BENCHMARK(BM_BareChainValidator)->Unit(benchmark::kMillisecond);

void BM_ComponentValidate(benchmark::State& state) {
  auto load = [](const char* Name) {
    auto c = std::make_unique<TsbxCertificate>();
    TElX509Certificate x;
    x.LoadFromBuffer(PemFile(Name));
    c->Unwrap()->AssignCert(&x);
    return c;
  };
  auto root = load("root.pem"), inter = load("int.pem"), leaf = load("good.pem");
  TsbxCRL crlInt, crlRoot;
  crlInt.Unwrap()->GetNativeCRL()->LoadFromBuffer(PemFile("int.crl"));
  crlRoot.Unwrap()->GetNativeCRL()->LoadFromBuffer(PemFile("root.crl"));
  TElX509CertificateValidator::ClearCache();
  // Declared after the certificates and CRLs whose addresses it is given, so it is destroyed
  // before them.
  TsbxCertificateValidator v;
  v.SetOfflineMode(true);
  v.SetUseSystemCertificates(false);
  v.SetRevocationCheck(crcAnyCRL);
  // The component takes the moment as text, so the same Moment is formatted for it.
  v.SetValidationMoment(CDavUtils::DateTimeToString(Moment()));
  v.GetTrustedCertificates()->Add(root.get());
  v.GetKnownCertificates()->Add(inter.get());
  v.GetKnownCRLs()->Add(&crlInt);
  v.GetKnownCRLs()->Add(&crlRoot);
  v.SetCertificate(leaf.get());
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i)
      if (v.Validate() != cvtValid) state.SkipWithError("the component run did not validate");
  }
}
BENCHMARK(BM_ComponentValidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
