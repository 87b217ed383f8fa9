// RSA-2048 and RSA-3072 PKCS#1 v1.5 signing and verification beside
// OpenSSL's libcrypto in the same run, on the same keys. Then the load of
// an XML private key of modulus, exponent and primes only (d and the CRT
// parts computed), genuine beside one of a 2,048-bit modulus of no key and
// a prime of 3,000 bytes, which is refused.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>

#include "bench/bench_cpu.h"
#include "asn1/oid_tables.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"

namespace {

using namespace ovik;

// One key in the forms both libraries need, with a digest and a signature over it, so that the two
// sides work on identical input. The digest is 32 bytes because the calls name SHA-256; its
// content does not matter.
struct TKey {
  ByteArray Blob;
  TRSAKeyComponents C;
  TElRSAAntiTimingParams Blinding;
  EVP_PKEY* Peer = nullptr;
  ByteArray Digest = ByteArray(32, 0x5A);
  ByteArray Sig;
};

// Makes the key of a given size on first request and keeps it for the rest of the run. Callers
// fetch it before their loop, which leaves key generation untimed. The reference stays valid when
// another size is added, as the map holds pointers.
TKey& Key(int bits) {
  static std::map<int, std::unique_ptr<TKey>> keys;
  // Indexing inserts a null pointer for a new size, which the next test takes as "not made yet".
  auto& k = keys[bits];
  if (!k) {
    k = std::make_unique<TKey>();
    k->Blob = RSAGenerateKeyBlob(bits);
    RSADecodePrivateKeyComponents(k->Blob, k->C);
    k->Blinding.Init(k->C.N.data(), int32_t(k->C.N.size()), k->C.E.data(), int32_t(k->C.E.size()));
    // d2i_AutoPrivateKey moves the pointer it is given past the parsed bytes, so it gets a copy.
    const unsigned char* p = k->Blob.data();
    k->Peer = d2i_AutoPrivateKey(nullptr, &p, long(k->Blob.size()));
    // Needs the blinding set up above. Both verify benchmarks check this one signature.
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
    // Capacity going in, signature length coming out (256 bytes for 2048 bits, 384 for 3072), so
    // it is reset each time.
    size_t len = sizeof sig;
    EVP_PKEY_sign(c, sig, &len, k.Digest.data(), k.Digest.size());
  }
  EVP_PKEY_CTX_free(c);
}

void OpenSSL_Verify(benchmark::State& st) {
  TKey& k = Key(int(st.range(0)));
  EVP_PKEY_CTX* c = PeerCtx(k, false);
  // Only 1 means a good signature; 0 is a mismatch and negative values are errors.
  for (auto _ : st)
    if (EVP_PKEY_verify(c, k.Sig.data(), k.Sig.size(), k.Digest.data(), k.Digest.size()) != 1)
      st.SkipWithError("verify");
  EVP_PKEY_CTX_free(c);
}

// <RSAKeyValue> with Modulus, Exponent, P and Q.
std::string XMLKey(ByteSpan N, ByteSpan E, ByteSpan P, ByteSpan Q) {
  return "<RSAKeyValue><Modulus>" + Base64Encode(N) + "</Modulus><Exponent>" + Base64Encode(E) + "</Exponent><P>" +
         Base64Encode(P) + "</P><Q>" + Base64Encode(Q) + "</Q></RSAKeyValue>";
}

void Ovik_LoadXMLKeyGenuine(benchmark::State& st) {
  TKey& k = Key(2048);
  const std::string xml = XMLKey(k.C.N, k.C.E, k.C.P, k.C.Q);
  for (auto _ : st) {
    // A new object each round, so nothing computed by an earlier load can be reused.
    TElRSAKeyMaterial m;
    m.LoadFromXML(xml);
    if (!m.GetValid()) st.SkipWithError("genuine key refused");
  }
}

void Ovik_LoadXMLKeyCrafted(benchmark::State& st) {
  TKey& k = Key(2048);
  // The modulus keeps the genuine length of 256 bytes, and its top byte 0xA5 has the high bit set,
  // so it really is 2,048 bits long. The prime is nearly twelve times as long as the modulus it
  // should divide.
  ByteArray n(k.C.N.size(), 0xA5), p(3000, 0x5B);
  n.back() |= 1;
  const std::string xml = XMLKey(n, k.C.E, p, k.C.Q);
  for (auto _ : st) {
    TElRSAKeyMaterial m;
    // The exception is the expected outcome and its cost is part of the time. A load that succeeds
    // fails the benchmark, and an exception of another type is not caught here.
    try {
      m.LoadFromXML(xml);
      st.SkipWithError("crafted key loaded");
    } catch (const EElPublicKeyCryptoError&) {
    }
  }
}

BENCHMARK(Ovik_Sign)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_Sign)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ovik_Verify)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_Verify)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ovik_LoadXMLKeyGenuine)->Unit(benchmark::kMillisecond);
BENCHMARK(Ovik_LoadXMLKeyCrafted)->Unit(benchmark::kMillisecond);

}  // namespace

OVIK_BENCH_MAIN()
