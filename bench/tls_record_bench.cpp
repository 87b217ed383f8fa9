// TLS records of 16 KiB protected and unprotected in place by the client's
// record ciphers (TLS 1.3 AES-128-GCM and ChaCha20-Poly1305, TLS 1.2
// AES-128-CBC with HMAC-SHA1), beside OpenSSL's EVP ciphers on the same
// sizes (what "openssl speed -evp aes-128-gcm|chacha20-poly1305|
// aes-128-cbc-hmac-sha1 -bytes 16384" times).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "bench/bench_cpu.h"
#include "net/tls/tls_record_cipher.h"

namespace {

using namespace ovik;

// 2^14 bytes, the largest plaintext a TLS record may carry.
constexpr size_t kRecord = 16384;

// Key material long enough for every suite used here; Setup cuts prefixes from it. AES-128 takes
// 16 of the 32 key bytes, ChaCha20 all of them, and HMAC-SHA1 the full 20 MAC bytes.
struct Keys {
  TSSLSuiteParams suite;
  ByteArray mac = ByteArray(20, 0x11), key = ByteArray(32, 0x22), iv = ByteArray(16, 0x33);
};

// Looks the suite up first, since the lengths of the prefixes come from it. Writer and reader must
// be set up from the same codes, version and Keys, differing only in enc.
void Setup(TElTLSRecordCipher& c, uint8_t b1, uint8_t b2, TSBVersion v, bool enc, Keys& k) {
  FindSuiteParamsByCode(b1, b2, k.suite);
  ByteSpan key = ByteSpan(k.key).first(k.suite.CipherKeyLength);
  // TLS 1.3 suites are AEAD, so there is no MAC key, and their IV is 12 bytes.
  if (v == sbTLS13) c.SetTLS13Keys(k.suite, key, ByteSpan(k.iv).first(12), enc);
  else c.SetTLS1Keys(v, k.suite, ByteSpan(k.mac).first(k.suite.MACKeyLength), key,
                     ByteSpan(k.iv).first(k.suite.IVLength), enc);
}

// A record with an application-data header of version 3.3, and 128 bytes beyond header and payload
// for what protection adds. CBC with HMAC-SHA1 adds 48 to 16,384 bytes: 16 of IV, 20 of MAC and 12
// of padding.
std::vector<uint8_t> Buffer() {
  std::vector<uint8_t> b(SB_TLS_RECORD_HEADER + 64 + kRecord + 64, 0x5A);
  b[0] = SB_CONTENT_APPLICATION_DATA;
  b[1] = 3;
  b[2] = 3;
  return b;
}

// Each round encrypts what the previous one left in the buffer. That does not affect the
// measurement, as the payload size stays the same.
void OvikProtect(benchmark::State& state, uint8_t b1, uint8_t b2, TSBVersion v) {
  Keys k;
  TElTLSRecordCipher w;
  Setup(w, b1, b2, v, true, k);
  auto rec = Buffer();
  for (auto _ : state) {
    rec[0] = SB_CONTENT_APPLICATION_DATA;
    benchmark::DoNotOptimize(w.Protect(rec.data(), kRecord));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}

// Protects a batch of records once, then times their unprotection: each
// iteration restores the batch's ciphertext and a reader at sequence 0
// (not timed) and unprotects the 64 records in place.
void OvikUnprotect(benchmark::State& state, uint8_t b1, uint8_t b2, TSBVersion v) {
  Keys k;
  TElTLSRecordCipher w, r;
  Setup(w, b1, b2, v, true, k);
  // Many records per iteration spread the cost of pausing and resuming the timer; 64 of them make
  // 1 MiB.
  constexpr size_t kBatch = 64;
  std::vector<std::vector<uint8_t>> recs(kBatch, Buffer()), work(kBatch, Buffer());
  std::vector<size_t> sizes(kBatch);
  // Record i is protected under sequence number i, so the reader has to take them in this same
  // order.
  for (size_t i = 0; i < kBatch; ++i) sizes[i] = w.Protect(recs[i].data(), kRecord);
  for (auto _ : state) {
    state.PauseTiming();
    // Without a fresh reader the second iteration would expect sequence number 64 for the first
    // record and authentication would fail.
    Setup(r, b1, b2, v, false, k);
    for (size_t i = 0; i < kBatch; ++i) std::copy(recs[i].begin(), recs[i].end(), work[i].begin());
    state.ResumeTiming();
    for (size_t i = 0; i < kBatch; ++i) {
      uint8_t type;
      size_t off, size;
      if (r.Unprotect(work[i].data(), sizes[i], type, off, size) != 0) state.SkipWithError("record failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBatch * kRecord));
}

// Seals the buffer once in place, which yields the ciphertext and tag the decrypting case needs,
// then times one direction. The encrypting case simply takes that ciphertext as its plaintext.
void OpenSSLAead(benchmark::State& state, const EVP_CIPHER* cipher, bool decrypt) {
  std::vector<uint8_t> in(kRecord + 64, 0x5A), out(kRecord + 64);
  // The additional data must be the same in the sealing pass and in the loop, or the tag would not
  // match on decryption.
  uint8_t key[32] = {0x22}, nonce[12] = {0x33}, aad[13] = {23, 3, 3}, tag[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key, nonce, 1);
  int n = 0;
  EVP_CipherUpdate(ctx, nullptr, &n, aad, sizeof aad);
  EVP_CipherUpdate(ctx, in.data(), &n, in.data(), int(kRecord));
  EVP_CipherFinal_ex(ctx, in.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
  // Sets key and direction once without a nonce, which keeps the key schedule out of the loop.
  EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, decrypt ? 0 : 1);
  for (auto _ : state) {
    // Null cipher and key with -1 keep what is already set; only the nonce is loaded, which starts
    // a new message.
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, -1);
    EVP_CipherUpdate(ctx, nullptr, &n, aad, sizeof aad);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(kRecord));
    // The expected tag has to be in place before the final call, which does the comparison.
    if (decrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
    int f = 0;
    if (EVP_CipherFinal_ex(ctx, out.data() + n, &f) <= 0 && decrypt) state.SkipWithError("tag");
    if (!decrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}

// The stitched AES-CBC + HMAC-SHA1 cipher as "openssl speed" runs it: a
// TLS record's AAD, then the payload, MAC and padding appended in place.
void OpenSSLCbcHmacSha1(benchmark::State& state) {
  // Null where the processor lacks the AES instructions this cipher is built on.
  const EVP_CIPHER* cipher = EVP_aes_128_cbc_hmac_sha1();
  if (!cipher) {
    state.SkipWithError("no aes-128-cbc-hmac-sha1");
    return;
  }
  std::vector<uint8_t> buf(kRecord + 64);
  uint8_t key[16] = {0x22}, iv[16] = {0x33}, mackey[20] = {0x11};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_MAC_KEY, sizeof mackey, mackey);
  for (auto _ : state) {
    // Sequence number, type, version and length, the last being 0x4000 split into 0x40 and 0x00.
    // It is rebuilt every round because the control call rewrites the length in place for versions
    // with an explicit IV.
    uint8_t aad[13] = {0, 0, 0, 0, 0, 0, 0, 0, 23, 3, 3, uint8_t(kRecord >> 8), uint8_t(kRecord)};
    // Returns how many bytes MAC and padding add. The 16,384 bytes count the 16-byte explicit IV,
    // leaving 16,368; with 20 of MAC and 12 of padding that is 16,400, so the result is 32.
    int pad = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_TLS1_AAD, 13, aad);
    EVP_Cipher(ctx, buf.data(), buf.data(), unsigned(kRecord + size_t(pad)));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}

// The two bytes are the suite's registered TLS code: 0x1301 is AES-128-GCM, 0x1303
// ChaCha20-Poly1305 and 0x002F RSA with AES-128-CBC and SHA-1. The version must suit the code, as
// Setup chooses the key layout by it.
void Ovik_TLS13_AES128GCM_Protect(benchmark::State& s) { OvikProtect(s, 0x13, 0x01, sbTLS13); }
void Ovik_TLS13_AES128GCM_Unprotect(benchmark::State& s) { OvikUnprotect(s, 0x13, 0x01, sbTLS13); }
void OpenSSL_AES128GCM_Encrypt(benchmark::State& s) { OpenSSLAead(s, EVP_aes_128_gcm(), false); }
void OpenSSL_AES128GCM_Decrypt(benchmark::State& s) { OpenSSLAead(s, EVP_aes_128_gcm(), true); }
void Ovik_TLS13_ChaCha20_Protect(benchmark::State& s) { OvikProtect(s, 0x13, 0x03, sbTLS13); }
void Ovik_TLS13_ChaCha20_Unprotect(benchmark::State& s) { OvikUnprotect(s, 0x13, 0x03, sbTLS13); }
void OpenSSL_ChaCha20Poly1305_Encrypt(benchmark::State& s) { OpenSSLAead(s, EVP_chacha20_poly1305(), false); }
void OpenSSL_ChaCha20Poly1305_Decrypt(benchmark::State& s) { OpenSSLAead(s, EVP_chacha20_poly1305(), true); }
void Ovik_TLS12_AES128CBC_SHA_Protect(benchmark::State& s) { OvikProtect(s, 0x00, 0x2F, sbTLS12); }
void Ovik_TLS12_AES128CBC_SHA_Unprotect(benchmark::State& s) { OvikUnprotect(s, 0x00, 0x2F, sbTLS12); }

BENCHMARK(Ovik_TLS13_AES128GCM_Protect);
BENCHMARK(Ovik_TLS13_AES128GCM_Unprotect);
BENCHMARK(OpenSSL_AES128GCM_Encrypt);
BENCHMARK(OpenSSL_AES128GCM_Decrypt);
BENCHMARK(Ovik_TLS13_ChaCha20_Protect);
BENCHMARK(Ovik_TLS13_ChaCha20_Unprotect);
BENCHMARK(OpenSSL_ChaCha20Poly1305_Encrypt);
BENCHMARK(OpenSSL_ChaCha20Poly1305_Decrypt);
BENCHMARK(Ovik_TLS12_AES128CBC_SHA_Protect);
BENCHMARK(Ovik_TLS12_AES128CBC_SHA_Unprotect);
BENCHMARK(OpenSSLCbcHmacSha1);

}  // namespace

OVIK_BENCH_MAIN()
