// RSA-2048 and RSA-3072 PKCS#1 v1.5 signing and verification beside
// OpenSSL's libcrypto in the same run, on the same keys.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>

#include "bench/bench_cpu.h"
#include "asn1/oid_tables.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"

namespace {

using namespace ovik;

struct TKey {
  ByteArray Blob;
  TRSAKeyComponents C;
  TElRSAAntiTimingParams Blinding;
  EVP_PKEY* Peer = nullptr;
  ByteArray Digest = ByteArray(32, 0x5A);
  ByteArray Sig;
};

TKey& Key(int bits) {
  static std::map<int, std::unique_ptr<TKey>> keys;
  auto& k = keys[bits];
  if (!k) {
    k = std::make_unique<TKey>();
    k->Blob = RSAGenerateKeyBlob(bits);
    RSADecodePrivateKeyComponents(k->Blob, k->C);
    k->Blinding.Init(k->C.N.data(), int32_t(k->C.N.size()), k->C.E.data(), int32_t(k->C.E.size()));
    const unsigned char* p = k->Blob.data();
    k->Peer = d2i_AutoPrivateKey(nullptr, &p, long(k->Blob.size()));
    k->Sig = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, k->Digest, k->Blob, &k->Blinding);
  }
  return *k;
}

void Ovik_Sign(benchmark::State& st) {
  TKey& k = Key(int(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, k.Digest, k.Blob, &k.Blinding));
}

void Ovik_Verify(benchmark::State& st) {
  TKey& k = Key(int(st.range(0)));
  for (auto _ : st)
    if (!RSAVerifyDigestPKCS1(SB_ALGORITHM_DGST_SHA256, k.Digest, k.C.N, k.C.E, k.Sig)) st.SkipWithError("verify");
}

EVP_PKEY_CTX* PeerCtx(TKey& k, bool sign) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(k.Peer, nullptr);
  if (sign)
    EVP_PKEY_sign_init(c);
  else
    EVP_PKEY_verify_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(c, EVP_sha256());
  return c;
}

void OpenSSL_Sign(benchmark::State& st) {
  TKey& k = Key(int(st.range(0)));
  EVP_PKEY_CTX* c = PeerCtx(k, true);
  uint8_t sig[512];
  for (auto _ : st) {
    size_t len = sizeof sig;
    EVP_PKEY_sign(c, sig, &len, k.Digest.data(), k.Digest.size());
  }
  EVP_PKEY_CTX_free(c);
}

void OpenSSL_Verify(benchmark::State& st) {
  TKey& k = Key(int(st.range(0)));
  EVP_PKEY_CTX* c = PeerCtx(k, false);
  for (auto _ : st)
    if (EVP_PKEY_verify(c, k.Sig.data(), k.Sig.size(), k.Digest.data(), k.Digest.size()) != 1)
      st.SkipWithError("verify");
  EVP_PKEY_CTX_free(c);
}

BENCHMARK(Ovik_Sign)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_Sign)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ovik_Verify)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_Verify)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);

}  // namespace

OVIK_BENCH_MAIN()
