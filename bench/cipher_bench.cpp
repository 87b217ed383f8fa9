// AES block throughput at 16 KiB (ECB, every block independent), beside
// libcrypto's AES-ECB doing the same work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/cipher/aes.h"
#include "rtl/bytes.h"

namespace {

// Encrypts the same 16 KiB buffer by four routes: all blocks in one call, one block per call with
// AES-NI where present, one block per call without it, and libcrypto. Keys are expanded before the
// loops, so only encryption is timed. The size must stay a multiple of 16, because the loops step
// by whole blocks.
constexpr size_t kSize = 16 * 1024;

struct Buffers {
  ovik::ByteArray In = ovik::ByteArray(kSize, 0x5A), Out = ovik::ByteArray(kSize);
};

template <int Bits>
void Ovik_AES_ECB(benchmark::State& st) {
  Buffers b;
  uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  // Holds either schedule, so that one call serves both key sizes: AES needs four words for each
  // round plus four, which is 44 words for 10 rounds and 60 for 14.
  uint32_t w[64];
  int rounds;
  if (Bits == 128) {
    ovik::TAESKeySchedule128 k;
    ovik::AESExpandKey128(key, k);
    std::copy(std::begin(k.W), std::end(k.W), w);
    rounds = 10;
  } else {
    ovik::TAESKeySchedule256 k;
    ovik::AESExpandKey256(key, k);
    std::copy(std::begin(k.W), std::end(k.W), w);
    rounds = 14;
  }
  for (auto _ : st) {
    // The last argument counts blocks, not bytes: 16384 / 16 = 1024.
    ovik::AESEncryptBlocks(w, rounds, b.In.data(), b.Out.data(), kSize / 16);
    benchmark::DoNotOptimize(b.Out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

// One block per call through the single-block processor routine, as an
// engine that does not batch would drive it.
template <int Bits>
void Ovik_AES_SingleBlockCalls(benchmark::State& st) {
  Buffers b;
  uint8_t key[32] = {1, 2, 3};
  ovik::TAESKeySchedule128 k128;
  ovik::TAESKeySchedule256 k256;
  // Both schedules are expanded whatever Bits is, since both branches in the loop are compiled for
  // either size. This costs nothing in the timing.
  ovik::AESExpandKey128(key, k128);
  ovik::AESExpandKey256(key, k256);
  // Asked once, outside the timed loop. Without AES-NI this benchmark takes the same path as
  // Ovik_AES_Table.
  bool ni = ovik::AESNISupported();
  for (auto _ : st) {
    for (size_t off = 0; off < kSize; off += 16) {
      uint32_t a, c, d, e;
      ovik::AESBlockToWords(b.In.data() + off, a, c, d, e);
      if (Bits == 128) ni ? ovik::AESNIEncrypt128(a, c, d, e, k128) : ovik::AESEncrypt128(a, c, d, e, k128);
      else ni ? ovik::AESNIEncrypt256(a, c, d, e, k256) : ovik::AESEncrypt256(a, c, d, e, k256);
      ovik::AESWordsToBlock(a, c, d, e, b.Out.data() + off);
    }
    benchmark::DoNotOptimize(b.Out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

// The same loop as the single-block benchmark but never with AES-NI, so on a processor that has it
// the difference between the two is what those instructions gain.
template <int Bits>
void Ovik_AES_Table(benchmark::State& st) {
  Buffers b;
  uint8_t key[32] = {1, 2, 3};
  ovik::TAESKeySchedule128 k128;
  ovik::TAESKeySchedule256 k256;
  ovik::AESExpandKey128(key, k128);
  ovik::AESExpandKey256(key, k256);
  for (auto _ : st) {
    for (size_t off = 0; off < kSize; off += 16) {
      uint32_t a, c, d, e;
      ovik::AESBlockToWords(b.In.data() + off, a, c, d, e);
      if (Bits == 128) ovik::AESEncrypt128(a, c, d, e, k128);
      else ovik::AESEncrypt256(a, c, d, e, k256);
      ovik::AESWordsToBlock(a, c, d, e, b.Out.data() + off);
    }
    benchmark::DoNotOptimize(b.Out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

template <int Bits>
void OpenSSL_AES_ECB(benchmark::State& st) {
  Buffers b;
  uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, Bits == 128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, key, nullptr);
  // The input is whole blocks and padding is off, so each update writes all 16384 bytes and no
  // final call is needed. ECB carries nothing from block to block, so the context serves every
  // iteration unchanged.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  for (auto _ : st) {
    EVP_EncryptUpdate(ctx, b.Out.data(), &len, b.In.data(), int(kSize));
    benchmark::DoNotOptimize(b.Out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(Ovik_AES_ECB<128>);
BENCHMARK(Ovik_AES_SingleBlockCalls<128>);
BENCHMARK(Ovik_AES_Table<128>);
BENCHMARK(OpenSSL_AES_ECB<128>);
BENCHMARK(Ovik_AES_ECB<256>);
BENCHMARK(Ovik_AES_SingleBlockCalls<256>);
BENCHMARK(Ovik_AES_Table<256>);
BENCHMARK(OpenSSL_AES_ECB<256>);

BENCHMARK_MAIN();
