// AES on the x86-64 AES instructions. Round keys are the portable form's
// records, loaded unaligned; decryption uses the stored InvMixColumns form as
// it is (AESDEC expects exactly that).
#include <cstddef>
#include <cstdint>

#include "crypto/cipher/aes.h"
#include "rtl/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include "rtl/intrinsics.h"
#define OVIK_X86 1
#endif

namespace ovik {

// The processor forms and the engine are built for SSSE3 and SSE4.1 as
// well (byte shuffles, lane extracts).
bool AESNISupported() noexcept { return CpuHas(cfAESNI) && CpuHas(cfSSSE3) && CpuHas(cfSSE41); }

namespace aes_internal {

bool AesNiUsable() noexcept { return CpuHas(cfSSE2) && AESNISupported(); }

#ifdef OVIK_X86
namespace {

#define OVIK_AESNI __attribute__((target("aes,sse4.1")))

OVIK_AESNI inline __m128i Pack(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  return _mm_set_epi32(int(w3), int(w2), int(w1), int(w0));
}
OVIK_AESNI inline void Unpack(__m128i v, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
  w0 = uint32_t(_mm_cvtsi128_si32(v));
  w1 = uint32_t(_mm_extract_epi32(v, 1));
  w2 = uint32_t(_mm_extract_epi32(v, 2));
  w3 = uint32_t(_mm_extract_epi32(v, 3));
}
OVIK_AESNI inline __m128i Key(const uint32_t* rk, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
}

template <int Nr>
OVIK_AESNI inline void Enc(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const uint32_t* rk) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = Key(rk, r);
  __m128i v = _mm_xor_si128(Pack(w0, w1, w2, w3), k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < Nr; ++r) v = _mm_aesenc_si128(v, k[r]);
  v = _mm_aesenclast_si128(v, k[Nr]);
  Unpack(v, w0, w1, w2, w3);
}

template <int Nr>
OVIK_AESNI inline void Dec(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const uint32_t* rk) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = Key(rk, r);
  __m128i v = _mm_xor_si128(Pack(w0, w1, w2, w3), k[Nr]);
#pragma GCC unroll 14
  for (int r = Nr - 1; r >= 1; --r) v = _mm_aesdec_si128(v, k[r]);
  v = _mm_aesdeclast_si128(v, k[0]);
  Unpack(v, w0, w1, w2, w3);
}

template <bool D>
OVIK_AESNI inline __m128i Round(__m128i v, __m128i k) {
  return D ? _mm_aesdec_si128(v, k) : _mm_aesenc_si128(v, k);
}
template <bool D>
OVIK_AESNI inline __m128i Last(__m128i v, __m128i k) {
  return D ? _mm_aesdeclast_si128(v, k) : _mm_aesenclast_si128(v, k);
}

// Eight blocks in flight hide the latency of the AES unit.
template <int Nr, bool Decrypting>
OVIK_AESNI void Blocks(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t count) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = Key(rk, Decrypting ? Nr - r : r);
  for (; count >= 8; count -= 8, in += 128, out += 128) {
    __m128i v[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      v[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j)), k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) v[j] = Round<Decrypting>(v[j], k[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), Last<Decrypting>(v[j], k[Nr]));
  }
  for (; count; --count, in += 16, out += 16) {
    __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) v = Round<Decrypting>(v, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Last<Decrypting>(v, k[Nr]));
  }
}

}  // namespace

void AesNiEncryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  if (rounds == 10) Blocks<10, false>(rk, in, out, count);
  else if (rounds == 12) Blocks<12, false>(rk, in, out, count);
  else Blocks<14, false>(rk, in, out, count);
}
void AesNiDecryptBlocks(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  if (rounds == 10) Blocks<10, true>(rk, in, out, count);
  else if (rounds == 12) Blocks<12, true>(rk, in, out, count);
  else Blocks<14, true>(rk, in, out, count);
}

}  // namespace aes_internal

#define OVIK_AESNI_PAIR(Bits, Nr)                                                                 \
  void AESNIEncrypt##Bits(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,                     \
                          const TAESKeySchedule##Bits& ks) noexcept {                             \
    aes_internal::Enc<Nr>(a, b, c, d, ks.W);                                                      \
  }                                                                                               \
  void AESNIDecrypt##Bits(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,                     \
                          const TAESKeySchedule##Bits& ks) noexcept {                             \
    aes_internal::Dec<Nr>(a, b, c, d, ks.W);                                                      \
  }
OVIK_AESNI_PAIR(128, 10)
OVIK_AESNI_PAIR(192, 12)
OVIK_AESNI_PAIR(256, 14)
#undef OVIK_AESNI_PAIR

#else  // not x86

}  // namespace aes_internal
// Without the instructions the processor form falls back to the portable form; it
// is never selected there because AESNISupported() is false.
void AESNIEncrypt128(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule128& ks) noexcept { AESEncrypt128(a, b, c, d, ks); }
void AESNIEncrypt192(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule192& ks) noexcept { AESEncrypt192(a, b, c, d, ks); }
void AESNIEncrypt256(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule256& ks) noexcept { AESEncrypt256(a, b, c, d, ks); }
void AESNIDecrypt128(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule128& ks) noexcept { AESDecrypt128(a, b, c, d, ks); }
void AESNIDecrypt192(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule192& ks) noexcept { AESDecrypt192(a, b, c, d, ks); }
void AESNIDecrypt256(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const TAESKeySchedule256& ks) noexcept { AESDecrypt256(a, b, c, d, ks); }
namespace aes_internal {
void AesNiEncryptBlocks(const uint32_t*, int, const uint8_t*, uint8_t*, size_t) noexcept {}
void AesNiDecryptBlocks(const uint32_t*, int, const uint8_t*, uint8_t*, size_t) noexcept {}
}  // namespace aes_internal

#endif

}  // namespace ovik
