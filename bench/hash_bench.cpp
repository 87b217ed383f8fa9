// Digest throughput at 16 KiB, each beside libcrypto doing the same work.
// Counters report bytes per second; compare the ovik and openssl rows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "bench/bench_cpu.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "crypto/hash/sha3.h"
#include "rtl/bytes.h"
#include "rtl/cpu.h"

namespace {

// Measures SHA-1, SHA-256, SHA-512 and SHA3-256 over one shared 16 KiB buffer, with ovik's
// functions and with libcrypto. Every row hashes the same bytes from Data, so rows of one
// algorithm can be compared directly. Some rows change the processor feature mask or the maker to
// reach other code paths; those settings outlast the function, so they are saved before the loop
// and restored after it.
constexpr size_t kSize = 16 * 1024;

// Built once, on the first call, and returned by reference, so later rows pay nothing for it. The
// bytes run 7, 138, 13 (2 * 131 + 7 = 269, less 256); as 131 is odd, every byte value occurs once
// in each 256 bytes.
const ovik::ByteArray& Data() {
  static const ovik::ByteArray d = [] {
    ovik::ByteArray b(kSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + 7);
    return b;
  }();
  return d;
}

void Ovik_SHA1(benchmark::State& st) {
  const auto& d = Data();
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA1(d.data(), uint32_t(d.size())));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
void Ovik_SHA256(benchmark::State& st) {
  const auto& d = Data();
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA256Fast(d.data(), uint32_t(d.size())));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
// Calls HashSHA256 where Ovik_SHA256 calls HashSHA256Fast; the gap between the two rows is the
// gain of the fast entry point.
void Ovik_SHA256_Portable(benchmark::State& st) {
  const auto& d = Data();
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA256(d.data(), uint32_t(d.size())));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
// SHA-256 with the processor features in off masked.
void SHA256Without(benchmark::State& st, uint32_t off) {
  const auto& d = Data();
  uint32_t saved = ovik::GetCpuFeatureMask();
  // Bits are only cleared, never set: a mask of 1011 with off = 0010 becomes 1001, and a feature
  // that was already masked stays masked.
  ovik::SetCpuFeatureMask(saved & ~off);
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA256Fast(d.data(), uint32_t(d.size())));
  // Restored before the function returns, or every later row would run with the reduced features.
  ovik::SetCpuFeatureMask(saved);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
// The forms that processors without the SHA extensions get: with AVX2 and
// BMI2, and with SSSE3 only.
void Ovik_SHA256_Avx2(benchmark::State& st) { SHA256Without(st, 1u << ovik::cfSHANI); }
void Ovik_SHA256_Ssse3(benchmark::State& st) {
  // The cf constants are bit positions, hence the shifts. Clearing cfSHANI alone would still leave
  // the AVX2 form available, so its two features are cleared as well.
  SHA256Without(st, (1u << ovik::cfSHANI) | (1u << ovik::cfAVX2) | (1u << ovik::cfBMI2));
}
void Ovik_SHA512(benchmark::State& st) {
  const auto& d = Data();
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA512Fast(d.data(), uint32_t(d.size())));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
// The other maker's SHA-512 round on this processor (Intel's on an AMD one
// and the other way round), beside the one it takes.
void Ovik_SHA512_OtherMaker(benchmark::State& st) {
  const auto& d = Data();
  const ovik::TCpuMaker saved = ovik::CpuMaker();
  // A maker that is neither of the two is switched to cmAmd.
  ovik::SetCpuMaker(saved == ovik::cmAmd ? ovik::cmIntel : ovik::cmAmd);
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA512Fast(d.data(), uint32_t(d.size())));
  ovik::SetCpuMaker(saved);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
void Ovik_SHA512_Portable(benchmark::State& st) {
  const auto& d = Data();
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA512(d.data(), uint32_t(d.size())));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
void Ovik_SHA3_256(benchmark::State& st) {
  const auto& d = Data();
  // The last argument is the digest length in bytes: 32 for SHA3-256.
  for (auto _ : st) benchmark::DoNotOptimize(ovik::HashSHA3(d.data(), uint32_t(d.size()), 32));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}

// Shared by the libcrypto rows. The context is allocated once outside the loop, and
// EVP_DigestInit_ex starts a new digest in it each time, so allocating the context is not timed.
void OpenSSL_Digest(benchmark::State& st, const EVP_MD* md) {
  const auto& d = Data();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : st) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, d.data(), d.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSize));
}
void OpenSSL_SHA1(benchmark::State& st) { OpenSSL_Digest(st, EVP_sha1()); }
void OpenSSL_SHA256(benchmark::State& st) { OpenSSL_Digest(st, EVP_sha256()); }
void OpenSSL_SHA512(benchmark::State& st) { OpenSSL_Digest(st, EVP_sha512()); }
void OpenSSL_SHA3_256(benchmark::State& st) { OpenSSL_Digest(st, EVP_sha3_256()); }

}  // namespace

BENCHMARK(Ovik_SHA1);
BENCHMARK(OpenSSL_SHA1);
BENCHMARK(Ovik_SHA256);
BENCHMARK(Ovik_SHA256_Avx2);
BENCHMARK(Ovik_SHA256_Ssse3);
BENCHMARK(Ovik_SHA256_Portable);
BENCHMARK(OpenSSL_SHA256);
BENCHMARK(Ovik_SHA512);
BENCHMARK(Ovik_SHA512_OtherMaker);
BENCHMARK(Ovik_SHA512_Portable);
BENCHMARK(OpenSSL_SHA512);
BENCHMARK(Ovik_SHA3_256);
BENCHMARK(OpenSSL_SHA3_256);

OVIK_BENCH_MAIN()
