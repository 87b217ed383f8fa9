// Verification of 1,000 CMS signatures in one process beside libcrypto's
// CMS_verify on the same files: each message (signed attributes, the
// signer's certificate inside, enveloped content) is read from its file,
// parsed and its signature and message digest checked; the signer's chain
// is not walked (openssl's CMS_NO_SIGNER_CERT_VERIFY). bench/cms_verify_bench.sh
// makes the files with openssl cms -sign and runs each side in a process of
// its own, so that peak memory is compared too.
// OVIK_CMS_VERIFY_DIR names the folder of sig0000.der ... sig0999.der.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "pki/cms/message/message_verifier.h"

namespace {

using namespace ovik;

constexpr int kCount = 1000;

std::string Path(int I) {
  const char* d = std::getenv("OVIK_CMS_VERIFY_DIR");
  char name[32];
  std::snprintf(name, sizeof name, "/sig%04d.der", I);
  return std::string(d ? d : ".") + name;
}

ByteArray ReadAll(const std::string& P) {
  std::ifstream f(P, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Ovik_CMSVerify1000(benchmark::State& St) {
  int good = 0;
  for (auto _ : St) {
    good = 0;
    TElMessageVerifier verifier;
    for (int i = 0; i < kCount; ++i) {
      ByteArray out;
      good += verifier.Verify(ReadAll(Path(i)), out) == 0;
    }
  }
  if (good != kCount) St.SkipWithError("a signature did not verify");
}
BENCHMARK(Ovik_CMSVerify1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void OpenSSL_CMSVerify1000(benchmark::State& St) {
  int good = 0;
  for (auto _ : St) {
    good = 0;
    X509_STORE* store = X509_STORE_new();
    for (int i = 0; i < kCount; ++i) {
      const ByteArray der = ReadAll(Path(i));
      BIO* in = BIO_new_mem_buf(der.data(), int(der.size()));
      BIO* out = BIO_new(BIO_s_null());
      CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
      good += cms && CMS_verify(cms, nullptr, store, nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
      CMS_ContentInfo_free(cms);
      BIO_free(out);
      BIO_free(in);
    }
    X509_STORE_free(store);
  }
  if (good != kCount) St.SkipWithError("a signature did not verify");
}
BENCHMARK(OpenSSL_CMSVerify1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
