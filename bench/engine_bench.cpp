// Built-in symmetric engines beside OpenSSL's EVP on 16 KiB messages:
// AES-CTR, AES-GCM, AES-256-CBC, ChaCha20 and ChaCha20-Poly1305, each a full message
// (initialise, update, final) per iteration.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "bench/bench_cpu.h"
#include "crypto/engines/chacha_engine.h"
#include "crypto/engines/sym_key.h"
#include "crypto/provider/provider_props.h"

namespace {

using namespace ovik;

// Measures encryption of one 16 KiB buffer by the built-in engines and by libcrypto's EVP.
// OvikAes, Ovik_AES256_CBC, OvikChaCha and OpenSSLCipher each prepare a Message, set the key once
// and then repeat initialise, update and whatever ends the message. Key setup by the caller
// therefore stays outside the timed loop. The small named functions only choose algorithm, key
// length and mode, and all rows report bytes per second from this size.
constexpr size_t kSize = 16384;

// Out has 64 bytes beyond the input, room for what finalising may add. Each benchmark builds its
// own Message, so no buffer is shared between rows.
struct Message {
  ByteArray In = ByteArray(kSize, 0x5A), Out = ByteArray(kSize + 64);
  ByteArray Key32 = ByteArray(32, 0x11), IV = ByteArray(16, 0x22), Nonce = ByteArray(12, 0x33);
};

void OvikAes(benchmark::State& state, int32_t algId, size_t keyLen, int32_t mode) {
  Message m;
  TElBuiltInSymmetricCryptoFactory f;
  auto e = f.CreateInstance(algId, mode);
  TElBuiltInSymmetricCryptoKey key(nullptr);
  // AES-128 takes the first 16 of the 32 key bytes; keyLen must fit the algorithm id and must not
  // exceed 32.
  key.SetValue(ByteSpan(m.Key32).first(keyLen));
  // The counter mode's IV travels with the key and so is set before SetKey, whereas the GCM nonce
  // is given to the engine afterwards.
  if (mode == SYM_MODE_CTR) key.SetIV(m.IV);
  e->SetKey(&key);
  if (mode == SYM_MODE_GCM) e->SetNonce(m.Nonce);
  for (auto _ : state) {
    e->InitializeEncryption();
    // The message has no associated data, so that phase is closed before the first update and the
    // 16 KiB are handled as plaintext.
    if (mode == SYM_MODE_GCM) e->SetAssociatedDataPhase(false);
    // Capacity on entry, bytes written on return. If the update writes 16384 of the 16448 bytes,
    // finalising gets t = 64 and writes from offset 16384.
    int32_t n = int32_t(m.Out.size());
    e->EncryptUpdate(m.In.data(), int32_t(kSize), m.Out.data(), n);
    int32_t t = int32_t(m.Out.size()) - n;
    e->FinalizeEncryption(m.Out.data() + n, t);
    benchmark::DoNotOptimize(m.Out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
void Ovik_AES128_GCM(benchmark::State& s) { OvikAes(s, 0x7005, 16, SYM_MODE_GCM); }
void Ovik_AES256_GCM(benchmark::State& s) { OvikAes(s, 0x7007, 32, SYM_MODE_GCM); }
void Ovik_AES128_CTR(benchmark::State& s) { OvikAes(s, 0x7005, 16, SYM_MODE_CTR); }
void Ovik_AES256_CTR(benchmark::State& s) { OvikAes(s, 0x7007, 32, SYM_MODE_CTR); }

// The CBC counterpart of OvikAes: the IV is set on the key, and no nonce or associated data step
// is needed. The input is exactly 1024 blocks of 16 bytes.
void Ovik_AES256_CBC(benchmark::State& state) {
  Message m;
  TElBuiltInSymmetricCryptoFactory f;
  auto e = f.CreateInstance(0x7007, SYM_MODE_CBC);
  TElBuiltInSymmetricCryptoKey key(nullptr);
  key.SetValue(m.Key32);
  key.SetIV(m.IV);
  e->SetKey(&key);
  for (auto _ : state) {
    e->InitializeEncryption();
    int32_t n = int32_t(m.Out.size());
    e->EncryptUpdate(m.In.data(), int32_t(kSize), m.Out.data(), n);
    int32_t t = int32_t(m.Out.size()) - n;
    e->FinalizeEncryption(m.Out.data() + n, t);
    benchmark::DoNotOptimize(m.Out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// ChaCha20 alone, or with its MAC (the tag read back each time).
template <class TEngine, bool kTag>
void OvikChaCha(benchmark::State& state, int32_t mode) {
  Message m;
  TEngine e(0x7024, mode);
  TElBuiltInSymmetricCryptoKey key(nullptr);
  key.SetValue(m.Key32);
  e.SetKey(&key);
  e.ApplyContextProperty(SB_CTXPROP_AEAD_NONCE(), m.Nonce);
  for (auto _ : state) {
    e.InitializeEncryption();
    int32_t n = int32_t(m.Out.size());
    e.EncryptUpdate(m.In.data(), int32_t(kSize), m.Out.data(), n);
    // The choice is made at compile time, so the plain ChaCha20 loop contains no tag read at all.
    if constexpr (kTag) benchmark::DoNotOptimize(e.GetContextProp(SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), {}));
    else benchmark::DoNotOptimize(m.Out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
void Ovik_ChaCha20_Poly1305(benchmark::State& s) {
  OvikChaCha<TElBuiltInAEADChaCha20Poly1305SymmetricCrypto, true>(s, 7);
}
void Ovik_ChaCha20(benchmark::State& s) { OvikChaCha<TElBuiltInChaCha20SymmetricCrypto, false>(s, 0); }

// The context is set up in stages: the cipher first, then the nonce length, then key and IV,
// because the length has to be known before an IV is taken. ivLen is used for AEAD ciphers only.
void OpenSSLCipher(benchmark::State& state, const EVP_CIPHER* cipher, bool aead, size_t ivLen) {
  Message m;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
  if (aead) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(ivLen), nullptr);
  // With padding on, CBC would append a whole 16-byte block to this block-aligned input; off, the
  // output stays at 16384 bytes.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The cipher reads as many key bytes as it needs, so AES-128 uses the first 16 of Key32.
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, m.Key32.data(), m.IV.data());
  unsigned char tag[16];
  for (auto _ : state) {
    // Passing null for the cipher and key keeps the expanded key and restarts the message with the
    // IV alone.
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, aead ? m.Nonce.data() : m.IV.data());
    int n = 0, t = 0;
    EVP_EncryptUpdate(ctx, m.Out.data(), &n, m.In.data(), int(kSize));
    EVP_EncryptFinal_ex(ctx, m.Out.data() + n, &t);
    // The tag exists only once EVP_EncryptFinal_ex has run, so this must stay after it.
    if (aead) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(m.Out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void OpenSSL_AES128_GCM(benchmark::State& s) { OpenSSLCipher(s, EVP_aes_128_gcm(), true, 12); }
void OpenSSL_AES256_GCM(benchmark::State& s) { OpenSSLCipher(s, EVP_aes_256_gcm(), true, 12); }
void OpenSSL_AES128_CTR(benchmark::State& s) { OpenSSLCipher(s, EVP_aes_128_ctr(), false, 16); }
void OpenSSL_AES256_CTR(benchmark::State& s) { OpenSSLCipher(s, EVP_aes_256_ctr(), false, 16); }
void OpenSSL_AES256_CBC(benchmark::State& s) { OpenSSLCipher(s, EVP_aes_256_cbc(), false, 16); }
void OpenSSL_ChaCha20(benchmark::State& s) { OpenSSLCipher(s, EVP_chacha20(), false, 16); }
void OpenSSL_ChaCha20_Poly1305(benchmark::State& s) { OpenSSLCipher(s, EVP_chacha20_poly1305(), true, 12); }

// Each built-in row is registered just before its libcrypto counterpart, which keeps the pairs
// adjacent in the output.
BENCHMARK(Ovik_AES128_GCM);
BENCHMARK(OpenSSL_AES128_GCM);
BENCHMARK(Ovik_AES256_GCM);
BENCHMARK(OpenSSL_AES256_GCM);
BENCHMARK(Ovik_AES128_CTR);
BENCHMARK(OpenSSL_AES128_CTR);
BENCHMARK(Ovik_AES256_CTR);
BENCHMARK(OpenSSL_AES256_CTR);
BENCHMARK(Ovik_AES256_CBC);
BENCHMARK(OpenSSL_AES256_CBC);
BENCHMARK(Ovik_ChaCha20);
BENCHMARK(OpenSSL_ChaCha20);
BENCHMARK(Ovik_ChaCha20_Poly1305);
BENCHMARK(OpenSSL_ChaCha20_Poly1305);

}  // namespace

OVIK_BENCH_MAIN()
