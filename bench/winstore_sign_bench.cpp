// 1,000 RSA-2048 PKCS#1 v1.5 signatures of SHA-256 digests through a store
// certificate's key (key contexts cached and not), beside the built-in
// provider and OpenSSL's EVP_PKEY_sign with the same key, each after one
// first signature timed apart. The ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/pfx_import.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "names/rdn.h"
#include "pki/x509/cert_context.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;

// Also the count main prints beside the totals, so the iterations registered below have to stay
// equal to it.
constexpr int kCount = 1000;
const std::string kData = std::string(OVIK_SOURCE_DIR) + "/tests/data/keystores/windows/";

// Total loop time of each side under its name, written by the benchmarks and read by main once
// they are done.
std::map<std::string, double> gSeconds;

ByteArray ReadFileBytes(const std::string& Path) {
  TElFileStream f(Path, fmOpenRead);
  ByteArray b(size_t(f.GetSize()));
  if (!b.empty()) f.Read(b.data(), int64_t(b.size()));
  return b;
}

// The stores live in a temporary folder holding the committed PFX (the
// 2048-bit key of rsa.pem with its certificate).
struct TStore {
  // The store roots are set before the import, so that the import writes below the temporary
  // folder.
  TStore() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ovik-winsign-bench-XXXXXX";
    Dir = mkdtemp(tmpl);
    sysapi::SetUserStoreRoot(Dir + "/user");
    sysapi::SetMachineStoreRoot(Dir + "/machine");
    sysapi::SetRootBundleFile(kData + "bundle.pem");
    std::vector<sysapi::TPfxImported> imported;
    Ok = sysapi::ImportPfxToSystemStore("MY", ReadFileBytes(kData + "rsa.p12"), "pfx pass", false, nullptr,
                                        imported) == 0;
    // The other two sides sign with this PEM copy of the key. If it cannot be opened or parsed,
    // Peer stays null and Ok turns false even after a good import.
    FILE* f = fopen((kData + "rsa.pem").c_str(), "r");
    if (f != nullptr) {
      Peer = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
      fclose(f);
    }
    if (Peer == nullptr) Ok = false;
  }
  // Store() holds a static object, so this runs at program exit, after main has printed its
  // results.
  ~TStore() {
    EVP_PKEY_free(Peer);
    std::filesystem::remove_all(Dir);
  }
  std::string Dir;
  EVP_PKEY* Peer = nullptr;
  bool Ok = false;
};

TStore& Store() {
  static TStore s;
  return s;
}

// 32 bytes is the length of a SHA-256 digest. The input is signed as a finished hash, so a
// constant filler does as well as a real one.
const ByteArray& Digest() {
  static const ByteArray d(32, 0x5A);
  return d;
}

// Makes the providers do the work OpenSSL does below: take the input as a digest, and put the
// SHA-256 algorithm prefix before it prior to padding.
std::unique_ptr<TElRelativeDistinguishedName> SignParams() {
  auto p = std::make_unique<TElRelativeDistinguishedName>();
  p->Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(true));
  p->Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(SB_ALGORITHM_DGST_SHA256));
  p->Add(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(true));
  return p;
}

// The first signature (which opens the key: a store key's PKCS#8 file, a
// built-in key's parsing and blinding set-up) is timed apart, outside the
// loop, as the key import of the built-in provider is.
std::map<std::string, double> gFirst;

// Shared by the store and built-in sides, so both are timed by the same code. The caller keeps
// ownership of the provider and the key.
void SignLoop(benchmark::State& state, TElCustomCryptoProvider* P, TElCustomCryptoKey* Key, const char* Name) {
  const auto params = SignParams();
  ByteArray sig(16384);
  const ByteArray& d = Digest();
  const auto first = std::chrono::steady_clock::now();
  int32_t firstSize = int32_t(sig.size());
  P->Sign(SB_ALGORITHM_PK_RSA, Key, true, d.data(), int32_t(d.size()), sig.data(), firstSize, params.get());
  // Ends the first signature's time and begins the loop's, so neither includes the other.
  const auto start = std::chrono::steady_clock::now();
  gFirst[Name] = std::chrono::duration<double>(start - first).count();
  for (auto _ : state) {
    // The size is the buffer's capacity going in and the signature's length coming out, so it is
    // set anew for each call: 16384 in, 256 back.
    int32_t size = int32_t(sig.size());
    P->Sign(SB_ALGORITHM_PK_RSA, Key, true, d.data(), int32_t(d.size()), sig.data(), size, params.get());
    // A 2048-bit RSA signature is 2048 / 8 = 256 bytes; another size means the call did not sign.
    if (size != 256) state.SkipWithError("no signature");
    benchmark::DoNotOptimize(sig.data());
  }
  gSeconds[Name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void StoreSign(benchmark::State& state, bool Cache, const char* Name) {
  if (!Store().Ok) {
    state.SkipWithError("store set-up failed");
    return;
  }
  // Each run has its own provider, and the cache option is set before its key is created.
  auto p = TElCustomCryptoProvider::Create<TElWin32CryptoProvider>();
  p->GetWin32Options().SetCacheKeyContexts(Cache);
  const sysapi::HCERTSTORE s = sysapi::CertOpenSystemStoreW(0, u"MY");
  // The first certificate is the right one, as the new store holds just the imported PFX.
  const sysapi::PCCERT_CONTEXT c = sysapi::CertEnumCertificatesInStore(s, 0);
  TElCustomCryptoKey* key = p->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  // The property carries the context pointer as a 64-bit integer. The duplicate adds a reference
  // for the key, so the context outlives the free and the store closing that follow.
  key->SetKeyProp(SB_KEYPROP_WIN32_CERTCONTEXT(), GetBufferFromInt64(int64_t(ovik::CertDuplicateCertificateContext(c))));
  ovik::CertFreeCertificateContext(c);
  sysapi::CertCloseStore(s, 0);
  SignLoop(state, p.get(), key, Name);
  // The key goes back while its provider still exists; p is destroyed on return.
  p->ReleaseKey(key);
}

void BM_StoreSignUncached(benchmark::State& state) { StoreSign(state, false, "store_uncached"); }
void BM_StoreSignCached(benchmark::State& state) { StoreSign(state, true, "store_cached"); }

void BM_BuiltInSign(benchmark::State& state) {
  if (!Store().Ok) {
    state.SkipWithError("store set-up failed");
    return;
  }
  // The same key as PKCS#1 DER.
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, hence OPENSSL_free. A
  // negative result on failure becomes an empty array through std::max.
  const int n = i2d_PrivateKey(Store().Peer, &der);
  const ByteArray secret(der, der + std::max(n, 0));
  OPENSSL_free(der);
  // This provider is not owned here, so only the key is released at the end.
  TElCustomCryptoProvider* p = GetBuiltInCryptoProvider();
  TElCustomCryptoKey* key = p->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  key->ImportSecret(secret.data(), int32_t(secret.size()));
  SignLoop(state, p, key, "builtin");
  p->ReleaseKey(key);
}

void BM_OpenSSLSign(benchmark::State& state) {
  if (!Store().Ok) {
    state.SkipWithError("store set-up failed");
    return;
  }
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(Store().Peer, nullptr);
  // The padding and digest calls need a context already initialised for signing. Naming the digest
  // makes EVP_PKEY_sign add the algorithm prefix itself.
  EVP_PKEY_sign_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(c, EVP_sha256());
  uint8_t sig[512];
  const ByteArray& d = Digest();
  // The first signature counts in the loop on this side, so gFirst gets no entry for it.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Capacity on entry and signature length on return, so it is reset for each call.
    size_t len = sizeof sig;
    if (EVP_PKEY_sign(c, sig, &len, d.data(), d.size()) != 1) state.SkipWithError("EVP_PKEY_sign");
    benchmark::DoNotOptimize(sig);
  }
  gSeconds["openssl"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EVP_PKEY_CTX_free(c);
}

BENCHMARK(BM_StoreSignUncached)->Iterations(kCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSignCached)->Iterations(kCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltInSign)->Iterations(kCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSLSign)->Iterations(kCount)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A side that a filter left out reads as 0 here, and the tests below then drop the lines that
  // would divide by it.
  const double builtin = gSeconds["builtin"], openssl = gSeconds["openssl"];
  for (const char* side : {"store_uncached", "store_cached"}) {
    const double s = gSeconds[side];
    if (s <= 0 || builtin <= 0 || openssl <= 0) continue;
    // The ratios are time over time, so above 1 means slower: 3 s against 1.5 s for the built-in
    // provider prints 2.00x.
    std::printf("%s: %.3f s for %d; %.2fx the built-in provider, %.2fx OpenSSL\n", side, s, kCount, s / builtin,
                s / openssl);
  }
  if (builtin > 0 && openssl > 0)
    std::printf("builtin: %.3f s; %.2fx OpenSSL\n", builtin, builtin / openssl);
  // Lists only the sides that went through SignLoop, in name order, with seconds turned into
  // milliseconds.
  for (const auto& [side, s] : gFirst) std::printf("%s: first signature %.1f ms\n", side.c_str(), s * 1000);
  return 0;
}
