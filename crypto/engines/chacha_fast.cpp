#include "crypto/engines/chacha_fast.h"

#include <cstring>

#include "crypto/cipher/cipher_errors.h"
#include "crypto/engines/sym_engine.h"
#include "rtl/cpu.h"

#if defined(__x86_64__)
#include "rtl/intrinsics.h"
#define OVIK_AVX2 __attribute__((target("avx2")))
#endif

namespace ovik::chacha_fast {

namespace {
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Out := In XOR Key, eight bytes at a time; In and Out may be the same.
void XorBytes(const uint8_t* In, const uint8_t* Key, uint8_t* Out, size_t Count) noexcept {
  size_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    uint64_t a, b;
    memcpy(&a, In + i, 8);
    memcpy(&b, Key + i, 8);
    a ^= b;
    memcpy(Out + i, &a, 8);
  }
  for (; i < Count; ++i) Out[i] = In[i] ^ Key[i];
}
#define OVIK_QR(a, b, c, d)           \
  a += b; d ^= a; d = Rotl(d, 16);    \
  c += d; b ^= c; b = Rotl(b, 12);    \
  a += b; d ^= a; d = Rotl(d, 8);     \
  c += d; b ^= c; b = Rotl(b, 7);

void Setup(uint32_t s[16], const uint8_t* key, const uint8_t* nonce, uint32_t counter) {
  s[0] = 0x61707865; s[1] = 0x3320646e; s[2] = 0x79622d32; s[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) s[4 + i] = LoadLE32(key + 4 * i);
  s[12] = counter;
  for (int i = 0; i < 3; ++i) s[13 + i] = LoadLE32(nonce + 4 * i);
}

void Block(const uint32_t s[16], uint8_t out[64]) {
  uint32_t x[16];
  memcpy(x, s, sizeof x);
  for (int i = 0; i < 10; ++i) {
    OVIK_QR(x[0], x[4], x[8], x[12]) OVIK_QR(x[1], x[5], x[9], x[13])
    OVIK_QR(x[2], x[6], x[10], x[14]) OVIK_QR(x[3], x[7], x[11], x[15])
    OVIK_QR(x[0], x[5], x[10], x[15]) OVIK_QR(x[1], x[6], x[11], x[12])
    OVIK_QR(x[2], x[7], x[8], x[13]) OVIK_QR(x[3], x[4], x[9], x[14])
  }
  for (int i = 0; i < 16; ++i) StoreLE32(out + 4 * i, x[i] + s[i]);
  SecureZero(x, sizeof x);
}

// Sum with carry in and out; the products below are split into words so
// that the compiler keeps them in registers between the vector rounds.
__attribute__((always_inline)) inline uint64_t Adc(uint64_t a, uint64_t b, uint8_t& c) {
#if defined(__x86_64__)
  unsigned long long r;
  c = _addcarry_u64(c, a, b, &r);
  return r;
#else
  unsigned __int128 t = (unsigned __int128)a + b + c;
  c = uint8_t(t >> 64);
  return uint64_t(t);
#endif
}
__attribute__((always_inline)) inline uint64_t MulWide(uint64_t a, uint64_t b, uint64_t& hi) {
  unsigned __int128 t = (unsigned __int128)a * b;
  hi = uint64_t(t >> 64);
  return uint64_t(t);
}

// One Poly1305 block into h = h0 + h1 2^64 + h2 2^128 (h2 small); r = r0 +
// r1 2^64 with r1 a multiple of 4, so 2^128 r1 = 2^130 (r1 / 4) folds into
// s1 = r1 + r1 / 4. No sum below leaves its 128 bits.
__attribute__((always_inline)) inline void MacBlock(uint64_t& h0, uint64_t& h1, uint64_t& h2, const uint8_t* m,
                                                    uint64_t hibit, const uint64_t R[3]) {
  uint8_t c = 0;
  const uint64_t a = Adc(h0, LoadLE64(m), c), b = Adc(h1, LoadLE64(m + 8), c);
  h2 += c + hibit;
  uint64_t hi0, hi1, hi2, hi3;
  const uint64_t lo0 = MulWide(a, R[0], hi0), lo1 = MulWide(b, R[2], hi1);
  const uint64_t lo2 = MulWide(a, R[1], hi2), lo3 = MulWide(b, R[0], hi3);
  // d0 = a r0 + b s1; d1 = a r1 + b r0 + h2 s1 + (d0 >> 64); d2 = h2 r0 + (d1 >> 64).
  c = 0;
  const uint64_t d0 = Adc(lo0, lo1, c);
  const uint64_t d0h = Adc(hi0, hi1, c);
  c = 0;
  uint64_t d1 = Adc(lo2, lo3, c);
  uint64_t d2 = Adc(hi2, hi3, c);
  c = 0;
  d1 = Adc(d1, d0h, c);
  d2 = Adc(d2, h2 * R[0], c);
  c = 0;
  d1 = Adc(d1, h2 * R[2], c);
  d2 += c;
  // 2^130 = 5: fold d2 >> 2.
  c = 0;
  h0 = Adc(d0, (d2 & ~uint64_t(3)) + (d2 >> 2), c);
  h1 = Adc(d1, 0, c);
  h2 = (d2 & 3) + c;
}

// What the eight-block loop does with the MAC: nothing, take in the
// ciphertext it writes, or take in the ciphertext it reads.
enum TMacMode { kNoMac, kSeal, kOpen };

#if defined(__x86_64__)
OVIK_AVX2 inline __m256i Rot16(__m256i v) {
  const __m256i m = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8, 11,
                                    10, 5, 4, 7, 6, 1, 0, 3, 2);
  return _mm256_shuffle_epi8(v, m);
}
OVIK_AVX2 inline __m256i Rot8(__m256i v) {
  const __m256i m = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15, 10, 9, 8,
                                    11, 6, 5, 4, 7, 2, 1, 0, 3);
  return _mm256_shuffle_epi8(v, m);
}
template <int N>
OVIK_AVX2 inline __m256i Rot(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}
#define OVIK_VQR(a, b, c, d)                                               \
  a = _mm256_add_epi32(a, b); d = Rot16(_mm256_xor_si256(d, a));         \
  c = _mm256_add_epi32(c, d); b = Rot<12>(_mm256_xor_si256(b, c));       \
  a = _mm256_add_epi32(a, b); d = Rot8(_mm256_xor_si256(d, a));          \
  c = _mm256_add_epi32(c, d); b = Rot<7>(_mm256_xor_si256(b, c));

// The ten double rounds of the eight-block pass on AMD's cores with the MAC
// between them, in place on X (word i of the eight blocks in X[i], 32-byte
// aligned). Written out in registers: the compiler's own allocation of the
// sixteen rows spilled and reloaded rows inside the quarter rounds'
// dependent chains. Here fourteen
// rows stay in ymm0-13 (words 0-7 in ymm0-7, 12-15 in ymm10-13, two of words
// 8-11 in ymm8-9) and the other two of 8-11 wait in X, swapped in between
// the pairs of quarter rounds that need them; ymm14-15 are the rotations'
// scratch. Two independent quarter rounds go step by step side by side, so
// both chains are in the vector units at once. On the Zen 3, where the
// shifts and byte shuffles share two of the four vector pipes, this ran the
// rounds about a tenth faster than the intrinsics below (timed in one
// process, interleaved); Intel's cores keep the intrinsics.
#define OVIK_Y(n) "%%ymm" #n
#define OVIK_ASM3(op, s, d) op " " OVIK_Y(s) ", " OVIK_Y(d) ", " OVIK_Y(d) "\n\t"
#define OVIK_ASM_SHUF(m, d) "vpshufb %[" m "], " OVIK_Y(d) ", " OVIK_Y(d) "\n\t"
#define OVIK_ASM_ROT2(l, r, b, f)                                                             \
  "vpsrld $" #r ", " OVIK_Y(b) ", %%ymm14\n\t" "vpsrld $" #r ", " OVIK_Y(f) ", %%ymm15\n\t"    \
  "vpslld $" #l ", " OVIK_Y(b) ", " OVIK_Y(b) "\n\t" "vpslld $" #l ", " OVIK_Y(f) ", " OVIK_Y(f) "\n\t" \
  "vpor %%ymm14, " OVIK_Y(b) ", " OVIK_Y(b) "\n\t" "vpor %%ymm15, " OVIK_Y(f) ", " OVIK_Y(f) "\n\t"
#define OVIK_QR2_ASM(a, b, c, d, e, f, g, h)                                         \
  OVIK_ASM3("vpaddd", b, a) OVIK_ASM3("vpaddd", f, e)                                \
  OVIK_ASM3("vpxor", a, d) OVIK_ASM3("vpxor", e, h)                                  \
  OVIK_ASM_SHUF("r16", d) OVIK_ASM_SHUF("r16", h)                                    \
  OVIK_ASM3("vpaddd", d, c) OVIK_ASM3("vpaddd", h, g)                                \
  OVIK_ASM3("vpxor", c, b) OVIK_ASM3("vpxor", g, f)                                  \
  OVIK_ASM_ROT2(12, 20, b, f)                                                        \
  OVIK_ASM3("vpaddd", b, a) OVIK_ASM3("vpaddd", f, e)                                \
  OVIK_ASM3("vpxor", a, d) OVIK_ASM3("vpxor", e, h)                                  \
  OVIK_ASM_SHUF("r8", d) OVIK_ASM_SHUF("r8", h)                                      \
  OVIK_ASM3("vpaddd", d, c) OVIK_ASM3("vpaddd", h, g)                                \
  OVIK_ASM3("vpxor", c, b) OVIK_ASM3("vpxor", g, f)                                  \
  OVIK_ASM_ROT2(7, 25, b, f)
#define OVIK_ROWS_ASM(op, a, b, c, d) \
  op " " a "\n\t" op " " b "\n\t" op " " c "\n\t" op " " d "\n\t"
alignas(32) const uint8_t kRot16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                        2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(32) const uint8_t kRot8[32] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                       3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
// One Poly1305 block of MacBlock in the integer units, at offset o from m;
// r0, r1 and s1 wait at 512, 520 and 528 past x.
#define OVIK_MAC_ASM(o)                                                                         \
  "add " #o "(%[m]), %[h0]\n\t" "adc " #o "+8(%[m]), %[h1]\n\t" "adc $1, %[h2]\n\t"             \
  "mov %[h2], %[t1]\n\t" "imul 512(%[x]), %[t1]\n\t" "mov %[h2], %[t2]\n\t" "imul 528(%[x]), %[t2]\n\t" \
  "mov %[h0], %%rax\n\t" "mulq 512(%[x])\n\t" "mov %%rax, %[d0]\n\t" "mov %%rdx, %[d0h]\n\t"   \
  "mov %[h1], %%rax\n\t" "mulq 528(%[x])\n\t" "add %%rax, %[d0]\n\t" "adc %%rdx, %[d0h]\n\t"   \
  "mov %[h0], %%rax\n\t" "mulq 520(%[x])\n\t" "mov %%rax, %[d1]\n\t" "mov %%rdx, %[d2]\n\t"    \
  "mov %[h1], %%rax\n\t" "mulq 512(%[x])\n\t" "add %%rax, %[d1]\n\t" "adc %%rdx, %[d2]\n\t"    \
  "add %[d0h], %[d1]\n\t" "adc %[t1], %[d2]\n\t" "add %[t2], %[d1]\n\t" "adc $0, %[d2]\n\t"    \
  "mov %[d2], %[h2]\n\t" "and $3, %[h2]\n\t"                                                    \
  "mov %[d2], %[t1]\n\t" "and $-4, %[t1]\n\t" "shr $2, %[d2]\n\t" "add %[d2], %[t1]\n\t"       \
  "add %[t1], %[d0]\n\t" "adc $0, %[d1]\n\t" "adc $0, %[h2]\n\t"                                \
  "mov %[d0], %[h0]\n\t" "mov %[d1], %[h1]\n\t"
#define OVIK_ROUNDS_ASM(MAC, STEP)                                                                           \
  OVIK_ROWS_ASM("vmovdqa", "0(%[x]), %%ymm0", "32(%[x]), %%ymm1", "64(%[x]), %%ymm2", "96(%[x]), %%ymm3")    \
  OVIK_ROWS_ASM("vmovdqa", "128(%[x]), %%ymm4", "160(%[x]), %%ymm5", "192(%[x]), %%ymm6", "224(%[x]), %%ymm7") \
  OVIK_ROWS_ASM("vmovdqa", "384(%[x]), %%ymm10", "416(%[x]), %%ymm11", "448(%[x]), %%ymm12", "480(%[x]), %%ymm13") \
  "vmovdqa 256(%[x]), %%ymm8\n\t"                                                                           \
  "vmovdqa 288(%[x]), %%ymm9\n\t"                                                                           \
  "1:\n\t"                                                                                                   \
  OVIK_QR2_ASM(0, 4, 8, 10, 1, 5, 9, 11)                                                                     \
  MAC(0)                                                                                                     \
  OVIK_ROWS_ASM("vmovdqa", "%%ymm8, 256(%[x])", "%%ymm9, 288(%[x])", "320(%[x]), %%ymm8", "352(%[x]), %%ymm9") \
  OVIK_QR2_ASM(2, 6, 8, 12, 3, 7, 9, 13)                                                                     \
  MAC(16)                                                                                                    \
  OVIK_QR2_ASM(0, 5, 8, 13, 1, 6, 9, 10)                                                                     \
  MAC(32)                                                                                                    \
  OVIK_ROWS_ASM("vmovdqa", "%%ymm8, 320(%[x])", "%%ymm9, 352(%[x])", "256(%[x]), %%ymm8", "288(%[x]), %%ymm9") \
  OVIK_QR2_ASM(2, 7, 8, 11, 3, 4, 9, 12)                                                                     \
  STEP                                                                                                       \
  "decl 536(%[x])\n\t"                                                                                       \
  "jnz 1b\n\t"                                                                                               \
  OVIK_ROWS_ASM("vmovdqa", "%%ymm0, 0(%[x])", "%%ymm1, 32(%[x])", "%%ymm2, 64(%[x])", "%%ymm3, 96(%[x])")    \
  OVIK_ROWS_ASM("vmovdqa", "%%ymm4, 128(%[x])", "%%ymm5, 160(%[x])", "%%ymm6, 192(%[x])", "%%ymm7, 224(%[x])") \
  OVIK_ROWS_ASM("vmovdqa", "%%ymm10, 384(%[x])", "%%ymm11, 416(%[x])", "%%ymm12, 448(%[x])", "%%ymm13, 480(%[x])") \
  "vmovdqa %%ymm8, 256(%[x])\n\t"                                                                           \
  "vmovdqa %%ymm9, 288(%[x])\n\t"
#define OVIK_YMM_CLOBBERS                                                                                     \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
      "xmm13", "xmm14", "xmm15"
// Without the MAC the whole pass is written out: the four quarter rounds of
// each half round side by side, and the blocks added up, put in order and
// XORed into the output from registers. The intrinsics' way out (rows to
// memory, the sums, Transpose8 reloading them) took a fifth of the pass; the
// pass as a whole ran the cipher alone 12-14 % faster (timed in one process,
// interleaved). Fifteen rows stay in registers
// (words 0-10 in ymm0-10, 12-15 in ymm11-14) and word 11 in X, read and
// written where its quarter round adds into it; ymm15 is the one scratch
// register (the rotations of the four chains share it by renaming).
#define OVIK_ASM4(op, s0, d0, s1, d1, s2, d2, s3, d3) \
  OVIK_ASM3(op, s0, d0) OVIK_ASM3(op, s1, d1) OVIK_ASM3(op, s2, d2) OVIK_ASM3(op, s3, d3)
#define OVIK_ASM_ROT1(l, r, b) \
  "vpsrld $" #r ", " OVIK_Y(b) ", %%ymm15\n\t" "vpslld $" #l ", " OVIK_Y(b) ", " OVIK_Y(b) "\n\t" \
  "vpor %%ymm15, " OVIK_Y(b) ", " OVIK_Y(b) "\n\t"
// Half of the four quarter rounds (a, b, c, d) and (e, f, 352(x), h): the
// sixteen-bit and twelve-bit rotations (M "r16", L 12, R 20) or the eight-
// and seven-bit ones.
#define OVIK_HALF4_ASM(M, L, R, a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, e, f, h)          \
  OVIK_ASM4("vpaddd", b0, a0, b1, a1, b2, a2, f, e)                                                 \
  OVIK_ASM4("vpxor", a0, d0, a1, d1, a2, d2, e, h)                                                  \
  OVIK_ASM_SHUF(M, d0) OVIK_ASM_SHUF(M, d1) OVIK_ASM_SHUF(M, d2) OVIK_ASM_SHUF(M, h)                \
  "vpaddd 352(%[x]), " OVIK_Y(h) ", %%ymm15\n\t" "vmovdqa %%ymm15, 352(%[x])\n\t"                  \
  OVIK_ASM3("vpaddd", d0, c0) OVIK_ASM3("vpaddd", d1, c1) OVIK_ASM3("vpaddd", d2, c2)               \
  "vpxor %%ymm15, " OVIK_Y(f) ", " OVIK_Y(f) "\n\t"                                                 \
  OVIK_ASM3("vpxor", c0, b0) OVIK_ASM3("vpxor", c1, b1) OVIK_ASM3("vpxor", c2, b2)                  \
  OVIK_ASM_ROT1(L, R, f) OVIK_ASM_ROT1(L, R, b0) OVIK_ASM_ROT1(L, R, b1) OVIK_ASM_ROT1(L, R, b2)
#define OVIK_QR4_ASM(...) OVIK_HALF4_ASM("r16", 12, 20, __VA_ARGS__) OVIK_HALF4_ASM("r8", 7, 25, __VA_ARGS__)
// Words 0-7 (or 8-15) of the eight blocks in ymm0-7 out in block order
// through ymm8-15: pairs of words, quads, then the 128-bit halves; each
// block's 32 bytes at offset O of its 64 XORed with In into Out, in the
// order the intrinsics' Transpose8 takes them.
#define OVIK_UNPACK_ASM(op, s, t, d) op " " OVIK_Y(t) ", " OVIK_Y(s) ", " OVIK_Y(d) "\n\t"
#define OVIK_HALVES_ASM(k, h, lo, hi)                                                         \
  "vinserti128 $1, %%xmm" #h ", " OVIK_Y(k) ", " OVIK_Y(lo) "\n\t"                              \
  "vperm2i128 $0x31, " OVIK_Y(h) ", " OVIK_Y(k) ", " OVIK_Y(hi) "\n\t"
#define OVIK_OUT_ASM(j, r, O)                                                                 \
  "vpxor " #O "+64*" #j "(%[in]), " OVIK_Y(r) ", " OVIK_Y(r) "\n\t"                             \
  "vmovdqu " OVIK_Y(r) ", " #O "+64*" #j "(%[out])\n\t"
#define OVIK_T8_ASM(O)                                                                                         \
  OVIK_UNPACK_ASM("vpunpckldq", 0, 1, 8) OVIK_UNPACK_ASM("vpunpckhdq", 0, 1, 9)                               \
  OVIK_UNPACK_ASM("vpunpckldq", 2, 3, 10) OVIK_UNPACK_ASM("vpunpckhdq", 2, 3, 11)                             \
  OVIK_UNPACK_ASM("vpunpckldq", 4, 5, 12) OVIK_UNPACK_ASM("vpunpckhdq", 4, 5, 13)                             \
  OVIK_UNPACK_ASM("vpunpckldq", 6, 7, 14) OVIK_UNPACK_ASM("vpunpckhdq", 6, 7, 15)                             \
  OVIK_UNPACK_ASM("vpunpcklqdq", 8, 10, 0) OVIK_UNPACK_ASM("vpunpckhqdq", 8, 10, 1)                           \
  OVIK_UNPACK_ASM("vpunpcklqdq", 9, 11, 2) OVIK_UNPACK_ASM("vpunpckhqdq", 9, 11, 3)                           \
  OVIK_UNPACK_ASM("vpunpcklqdq", 12, 14, 4) OVIK_UNPACK_ASM("vpunpckhqdq", 12, 14, 5)                         \
  OVIK_UNPACK_ASM("vpunpcklqdq", 13, 15, 6) OVIK_UNPACK_ASM("vpunpckhqdq", 13, 15, 7)                         \
  OVIK_HALVES_ASM(0, 4, 8, 12) OVIK_HALVES_ASM(1, 5, 9, 13)                                                   \
  OVIK_HALVES_ASM(2, 6, 10, 14) OVIK_HALVES_ASM(3, 7, 11, 15)                                                 \
  OVIK_OUT_ASM(0, 8, O) OVIK_OUT_ASM(1, 9, O) OVIK_OUT_ASM(2, 10, O) OVIK_OUT_ASM(3, 11, O)                   \
  OVIK_OUT_ASM(4, 12, O) OVIK_OUT_ASM(5, 13, O) OVIK_OUT_ASM(6, 14, O) OVIK_OUT_ASM(7, 15, O)
// The whole pass: the rows from B (the key's words) with this pass's
// counters C for word 12, the rounds, B and C added back, and the eight
// blocks XORed with In into Out; X holds word 11 during the rounds and
// words 8-15 while the first halves go out.
#define OVIK_PASS4_ASM                                                                                       \
  OVIK_ROWS_ASM("vmovdqa", "0(%[b]), %%ymm0", "32(%[b]), %%ymm1", "64(%[b]), %%ymm2", "96(%[b]), %%ymm3")    \
  OVIK_ROWS_ASM("vmovdqa", "128(%[b]), %%ymm4", "160(%[b]), %%ymm5", "192(%[b]), %%ymm6", "224(%[b]), %%ymm7") \
  OVIK_ROWS_ASM("vmovdqa", "256(%[b]), %%ymm8", "288(%[b]), %%ymm9", "320(%[b]), %%ymm10", "%[c], %%ymm11") \
  OVIK_ROWS_ASM("vmovdqa", "416(%[b]), %%ymm12", "448(%[b]), %%ymm13", "480(%[b]), %%ymm14", "352(%[b]), %%ymm15") \
  "vmovdqa %%ymm15, 352(%[x])\n\t"                                                                           \
  "1:\n\t"                                                                                                   \
  OVIK_QR4_ASM(0, 4, 8, 11, 1, 5, 9, 12, 2, 6, 10, 13, 3, 7, 14)                                             \
  OVIK_QR4_ASM(0, 5, 10, 14, 2, 7, 8, 12, 3, 4, 9, 13, 1, 6, 11)                                             \
  "dec %[n]\n\t"                                                                                             \
  "jnz 1b\n\t"                                                                                               \
  OVIK_ROWS_ASM("vpaddd", "256(%[b]), %%ymm8, %%ymm8", "288(%[b]), %%ymm9, %%ymm9", "320(%[b]), %%ymm10, %%ymm10", \
                "%[c], %%ymm11, %%ymm11")                                                               \
  "vpaddd 416(%[b]), %%ymm12, %%ymm12\n\t" "vpaddd 448(%[b]), %%ymm13, %%ymm13\n\t"                          \
  "vpaddd 480(%[b]), %%ymm14, %%ymm14\n\t"                                                                   \
  OVIK_ROWS_ASM("vmovdqa", "%%ymm8, 256(%[x])", "%%ymm9, 288(%[x])", "%%ymm10, 320(%[x])", "%%ymm11, 384(%[x])") \
  "vmovdqa %%ymm12, 416(%[x])\n\t" "vmovdqa %%ymm13, 448(%[x])\n\t" "vmovdqa %%ymm14, 480(%[x])\n\t"      \
  "vmovdqa 352(%[x]), %%ymm15\n\t"                                                                           \
  "vpaddd 352(%[b]), %%ymm15, %%ymm15\n\t"                                                                   \
  "vmovdqa %%ymm15, 352(%[x])\n\t"                                                                           \
  OVIK_ROWS_ASM("vpaddd", "0(%[b]), %%ymm0, %%ymm0", "32(%[b]), %%ymm1, %%ymm1", "64(%[b]), %%ymm2, %%ymm2",  \
                "96(%[b]), %%ymm3, %%ymm3")                                                                  \
  OVIK_ROWS_ASM("vpaddd", "128(%[b]), %%ymm4, %%ymm4", "160(%[b]), %%ymm5, %%ymm5",                          \
                "192(%[b]), %%ymm6, %%ymm6", "224(%[b]), %%ymm7, %%ymm7")                                    \
  OVIK_T8_ASM(0)                                                                                             \
  OVIK_ROWS_ASM("vmovdqa", "256(%[x]), %%ymm0", "288(%[x]), %%ymm1", "320(%[x]), %%ymm2", "352(%[x]), %%ymm3") \
  OVIK_ROWS_ASM("vmovdqa", "384(%[x]), %%ymm4", "416(%[x]), %%ymm5", "448(%[x]), %%ymm6", "480(%[x]), %%ymm7") \
  OVIK_T8_ASM(32)
// The rows, then the MAC's r0, r1, s1 and the count of double rounds left.
struct alignas(32) TAmdPass {
  __m256i X[16];
  uint64_t R[3];
  uint32_t Rounds;
};
// One eight-block pass of the cipher alone: Out := In XOR the blocks of B
// with the counters C.
OVIK_AVX2 void PassAmd(const __m256i B[16], const __m256i& C, TAmdPass& P, const uint8_t* In,
                       uint8_t* Out) noexcept {
  uint32_t n = 10;
  asm volatile(OVIK_PASS4_ASM
               : [n] "+r"(n)
               : [b] "r"(B), [c] "m"(C), [x] "r"(&P), [in] "r"(In), [out] "r"(Out), [r16] "m"(kRot16),
                 [r8] "m"(kRot8)
               : "memory", "cc", OVIK_YMM_CLOBBERS);
}
// The rounds with three MAC blocks from M after the first three pairs of
// quarter rounds of every double round: 30 blocks; returns M past them. The
// MAC written out beside the rounds ran the one pass (16 KiB, timed in one
// process, interleaved) about an eighth faster than MacBlock between the
// intrinsics' rounds.
OVIK_AVX2 const uint8_t* RoundsAmdMac(TAmdPass& P, const uint8_t* M, uint64_t& H0, uint64_t& H1,
                                      uint64_t& H2) noexcept {
  P.Rounds = 10;
  uint64_t d0, d0h, d1, d2, t1, t2;
  asm volatile(OVIK_ROUNDS_ASM(OVIK_MAC_ASM, "add $48, %[m]\n\t")
               : [m] "+r"(M), [h0] "+r"(H0), [h1] "+r"(H1), [h2] "+r"(H2), [d0] "=&r"(d0), [d0h] "=&r"(d0h),
                 [d1] "=&r"(d1), [d2] "=&r"(d2), [t1] "=&r"(t1), [t2] "=&r"(t2)
               : [x] "r"(&P), [r16] "m"(kRot16), [r8] "m"(kRot8)
               : "memory", "cc", "rax", "rdx", OVIK_YMM_CLOBBERS);
  return M;
}
#undef OVIK_YMM_CLOBBERS
#undef OVIK_ROUNDS_ASM
#undef OVIK_PASS4_ASM
#undef OVIK_T8_ASM
#undef OVIK_OUT_ASM
#undef OVIK_HALVES_ASM
#undef OVIK_UNPACK_ASM
#undef OVIK_QR4_ASM
#undef OVIK_HALF4_ASM
#undef OVIK_ASM_ROT1
#undef OVIK_ASM4
#undef OVIK_MAC_ASM
#undef OVIK_ROWS_ASM
#undef OVIK_QR2_ASM
#undef OVIK_ASM_ROT2
#undef OVIK_ASM_SHUF
#undef OVIK_ASM3
#undef OVIK_Y

// Out := In XOR the blocks, or the blocks alone without In.
OVIK_AVX2 void Transpose8(__m256i* x, uint8_t* out, const uint8_t* in, int half) {
  __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
  __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
  __m256i t4 = _mm256_unpacklo_epi32(x[4], x[5]), t5 = _mm256_unpackhi_epi32(x[4], x[5]);
  __m256i t6 = _mm256_unpacklo_epi32(x[6], x[7]), t7 = _mm256_unpackhi_epi32(x[6], x[7]);
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  __m256i b[8];
  b[0] = _mm256_permute2x128_si256(u0, u4, 0x20); b[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  b[1] = _mm256_permute2x128_si256(u1, u5, 0x20); b[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  b[2] = _mm256_permute2x128_si256(u2, u6, 0x20); b[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  b[3] = _mm256_permute2x128_si256(u3, u7, 0x20); b[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
  // Unrolled, the blocks stay in registers: a copy on the stack would be
  // keystream where there is no In.
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    size_t off = size_t(64 * k + 32 * half);
    if (in) b[k] = _mm256_xor_si256(b[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + off)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + off), b[k]);
  }
}

// Eight blocks at a time, word i of every block in register i; returns the
// blocks done. With kSeal the scalar Poly1305 takes in the output as well
// (H the accumulator, R = r0, r1, r1 + r1 / 4): each group's while the next
// group's rounds keep the vector units busy, the last group's after the loop.
// With kOpen it takes in each group's input during that group's rounds and
// the keystream alone goes to out. kAmd is the schedule for AMD's cores: the
// cipher alone in PassAmd, and the MAC's rounds in RoundsAmdMac, three MAC
// blocks in each of the ten double rounds
// and the last two after them (timed on an AVX2 EPYC, the MAC packed into
// eight double rounds held each group up; Intel's keep the eight).
template <TMacMode kMode, bool kAmd = false>
OVIK_AVX2 size_t XorAVX2(const uint32_t s[16], const uint8_t* in, uint8_t* out, size_t blocks,
                         uint64_t H[3] = nullptr, const uint64_t R[3] = nullptr) {
  constexpr bool kMac = kMode != kNoMac;
  size_t done = 0;
  __m256i base[16];
  for (int i = 0; i < 16; ++i) base[i] = _mm256_set1_epi32(int(s[i]));
  const __m256i inc = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  uint64_t h0 = 0, h1 = 0, h2 = 0;
  if constexpr (kMac) h0 = H[0], h1 = H[1], h2 = H[2];
  TAmdPass pass;
  if constexpr (kAmd && kMac) pass.R[0] = R[0], pass.R[1] = R[1], pass.R[2] = R[2];
  for (; blocks - done >= 8; done += 8) {
    // The cipher alone, or the first group of a seal (no MAC blocks yet).
    if (kAmd && kMode != kOpen && (kMode == kNoMac || !done)) {
      const __m256i ctr = _mm256_add_epi32(base[12], _mm256_add_epi32(inc, _mm256_set1_epi32(int(done))));
      PassAmd(base, ctr, pass, in + 64 * done, out + 64 * done);
      continue;
    }
    __m256i rows[16];
    __m256i* x = kAmd ? pass.X : rows;
    for (int i = 0; i < 16; ++i) x[i] = base[i];
    x[12] = _mm256_add_epi32(x[12], _mm256_add_epi32(inc, _mm256_set1_epi32(int(done))));
    const __m256i ctr = x[12];
    int r = 0;
    // The previous group's 32 MAC blocks (opening: this group's) go one
    // after every second quarter round: spread that thin, the MAC's
    // dependent chain does not fill the scheduler ahead of the rounds. Four
    // in each of the first eight double rounds, or (kAmd) three in each
    // of the ten and the last two after them.
    if constexpr (kAmd) {
      if (kMode == kOpen || (kMode == kSeal && done)) {
        const uint8_t* m = kMode == kOpen ? in + 64 * done : out + 64 * done - 512;
        m = RoundsAmdMac(pass, m, h0, h1, h2);
        MacBlock(h0, h1, h2, m, 1, R);
        MacBlock(h0, h1, h2, m + 16, 1, R);
        r = 10;
      }
    } else if (kMode == kOpen || (kMode == kSeal && done)) {
      constexpr int kMacRounds = 8;
      const uint8_t* m = kMode == kOpen ? in + 64 * done : out + 64 * done - 512;
      for (; r < kMacRounds; ++r) {
        OVIK_VQR(x[0], x[4], x[8], x[12]) OVIK_VQR(x[1], x[5], x[9], x[13])
        MacBlock(h0, h1, h2, m, 1, R);
        OVIK_VQR(x[2], x[6], x[10], x[14]) OVIK_VQR(x[3], x[7], x[11], x[15])
        MacBlock(h0, h1, h2, m + 16, 1, R);
        OVIK_VQR(x[0], x[5], x[10], x[15]) OVIK_VQR(x[1], x[6], x[11], x[12])
        MacBlock(h0, h1, h2, m + 32, 1, R);
        m += 48;
        OVIK_VQR(x[2], x[7], x[8], x[13]) OVIK_VQR(x[3], x[4], x[9], x[14])
        MacBlock(h0, h1, h2, m, 1, R);
        m += 16;
      }
    }
    for (; r < 10; ++r) {
      OVIK_VQR(x[0], x[4], x[8], x[12]) OVIK_VQR(x[1], x[5], x[9], x[13])
      OVIK_VQR(x[2], x[6], x[10], x[14]) OVIK_VQR(x[3], x[7], x[11], x[15])
      OVIK_VQR(x[0], x[5], x[10], x[15]) OVIK_VQR(x[1], x[6], x[11], x[12])
      OVIK_VQR(x[2], x[7], x[8], x[13]) OVIK_VQR(x[3], x[4], x[9], x[14])
    }
    for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], i == 12 ? ctr : base[i]);
    const uint8_t* src = kMode == kOpen ? nullptr : in + 64 * done;
    Transpose8(x, out + 64 * done, src, 0);
    Transpose8(x + 8, out + 64 * done, src, 1);
    // The last group's keystream (AMD's rows are wiped with the pass).
    if (!kAmd && blocks - done < 16) SecureZero(rows, sizeof rows);
  }
  if constexpr (kMac) {
    if (kMode == kSeal && done)
      for (const uint8_t* m = out + 64 * done - 512; m < out + 64 * done; m += 16) MacBlock(h0, h1, h2, m, 1, R);
    H[0] = h0, H[1] = h1, H[2] = h2;
  }
  // The key's words, and the rows and the MAC key the written-out rounds
  // left in memory.
  SecureZero(base, sizeof base);
  if constexpr (kAmd) SecureZero(&pass, sizeof pass);
  return done;
}

// Out := In XOR Stream, then Stream := 0, for Count a multiple of 64. Not
// inlined, so that the wipe cannot be dropped as a dead store.
__attribute__((noinline)) OVIK_AVX2 void XorWipeAVX2(const uint8_t* In, uint8_t* Stream, uint8_t* Out,
                                                     size_t Count) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  for (size_t i = 0; i < Count; i += 64) {
    __m256i* k = reinterpret_cast<__m256i*>(Stream + i);
    const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(In + i)), k[0]);
    const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(In + i + 32)), k[1]);
    k[0] = zero;
    k[1] = zero;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + i + 32), b);
  }
}

#define OVIK_AVX512F __attribute__((target("avx512f")))
#define OVIK_ZQR(a, b, c, d)                                                  \
  a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16); \
  c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12); \
  a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);  \
  c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7);

// Sixteen blocks at a time, word i of every block in register i (no shuffles
// in the rounds); a 16x16 transpose brings the blocks out. The compiler
// keeps copies of the state words and of the keystream in the frame where
// the registers run out; XorAVX512 wipes that frame after the pass.
__attribute__((noinline)) OVIK_AVX512F size_t PassAVX512(const uint32_t s[16], const uint8_t* in, uint8_t* out,
                                                          size_t blocks) {
  __m512i base[16];
  for (int i = 0; i < 16; ++i) base[i] = _mm512_set1_epi32(int(s[i]));
  const __m512i inc = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  size_t done = 0;
  for (; blocks - done >= 16; done += 16) {
    __m512i x[16];
    for (int i = 0; i < 16; ++i) x[i] = base[i];
    x[12] = _mm512_add_epi32(x[12], _mm512_add_epi32(inc, _mm512_set1_epi32(int(done))));
    const __m512i ctr = x[12];
    for (int r = 0; r < 10; ++r) {
      OVIK_ZQR(x[0], x[4], x[8], x[12]) OVIK_ZQR(x[1], x[5], x[9], x[13])
      OVIK_ZQR(x[2], x[6], x[10], x[14]) OVIK_ZQR(x[3], x[7], x[11], x[15])
      OVIK_ZQR(x[0], x[5], x[10], x[15]) OVIK_ZQR(x[1], x[6], x[11], x[12])
      OVIK_ZQR(x[2], x[7], x[8], x[13]) OVIK_ZQR(x[3], x[4], x[9], x[14])
    }
    for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], i == 12 ? ctr : base[i]);
    // Pairs of words, then quads: u[g][m] holds words 4g..4g+3 of block
    // 4L + m in 128-bit lane L.
    __m512i t[16], u[4][4];
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm512_unpacklo_epi32(x[2 * k], x[2 * k + 1]);
      t[2 * k + 1] = _mm512_unpackhi_epi32(x[2 * k], x[2 * k + 1]);
    }
    for (int g = 0; g < 4; ++g) {
      u[g][0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
      u[g][1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
      u[g][2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
      u[g][3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    const uint8_t* src = in + 64 * done;
    uint8_t* dst = out + 64 * done;
    for (int m = 0; m < 4; ++m) {
      __m512i v0 = _mm512_shuffle_i32x4(u[0][m], u[1][m], 0x44), v1 = _mm512_shuffle_i32x4(u[0][m], u[1][m], 0xEE);
      __m512i v2 = _mm512_shuffle_i32x4(u[2][m], u[3][m], 0x44), v3 = _mm512_shuffle_i32x4(u[2][m], u[3][m], 0xEE);
      const __m512i b[4] = {_mm512_shuffle_i32x4(v0, v2, 0x88), _mm512_shuffle_i32x4(v0, v2, 0xDD),
                            _mm512_shuffle_i32x4(v1, v3, 0x88), _mm512_shuffle_i32x4(v1, v3, 0xDD)};
      for (int l = 0; l < 4; ++l) {
        size_t off = size_t(64 * (4 * l + m));
        _mm512_storeu_si512(dst + off, _mm512_xor_si512(_mm512_loadu_si512(src + off), b[l]));
      }
    }
  }
  SecureZero(base, sizeof base);
  return done;
}

// Zeroes the stack below its caller's frame, where a function the caller
// called just before had its own (the pass's frame is about 5.5 KiB with
// GCC at -O2).
__attribute__((noinline)) void WipeCalleeFrames() noexcept {
  alignas(64) volatile uint8_t frame[8192];
  SecureZero(const_cast<uint8_t*>(frame), sizeof frame);
}

size_t XorAVX512(const uint32_t s[16], const uint8_t* in, uint8_t* out, size_t blocks) {
  const size_t done = PassAVX512(s, in, out, blocks);
  WipeCalleeFrames();
  return done;
}
#endif

// Sixteen keystream blocks from block Counter into Out (1024 bytes), where
// the processor has AVX-512: one vector pass costs about as much as two
// blocks on their own. False (and nothing written) elsewhere.
bool Keystream16(const uint32_t s[16], uint32_t Counter, uint8_t* Out) noexcept {
#if defined(__x86_64__)
  if (!CpuHas(cfAVX512F)) return false;
  uint32_t t[16];
  memcpy(t, s, sizeof t);
  t[12] = Counter;
  memset(Out, 0, 1024);
  XorAVX512(t, Out, Out, 16);
  SecureZero(t, sizeof t);
  return true;
#else
  (void)s;
  (void)Counter;
  (void)Out;
  return false;
#endif
}
}  // namespace

void Xor(const uint8_t Key[32], const uint8_t Nonce[12], uint32_t Counter, const uint8_t* In, uint8_t* Out,
         size_t Count) noexcept {
  uint32_t s[16];
  Setup(s, Key, Nonce, Counter);
  size_t blocks = Count / 64, done = 0;
#if defined(__x86_64__)
  if (blocks >= 16 && CpuHas(cfAVX512F)) done = XorAVX512(s, In, Out, blocks);
  // A tail of more than two blocks: one more vector pass (never more than
  // its buffer, whatever the route said when the passes were chosen).
  if (Count - 64 * done > 128 && Count - 64 * done <= 1024) {
    alignas(64) uint8_t tail[1024];
    if (Keystream16(s, Counter + uint32_t(done), tail)) {
      XorBytes(In + 64 * done, tail, Out + 64 * done, Count - 64 * done);
      SecureZero(tail, sizeof tail);
      SecureZero(s, sizeof s);
      return;
    }
  }
  // The eight-block route is read once: the tail's pass below may only run
  // after the passes have left it less than eight blocks.
  const bool avx2 = CpuHas(cfAVX2), amd = avx2 && CpuMaker() == cmAmd;
  if (blocks - done >= 8 && avx2) {
    s[12] = Counter + uint32_t(done);
    done += amd ? XorAVX2<kNoMac, true>(s, In + 64 * done, Out + 64 * done, blocks - done)
                : XorAVX2<kNoMac>(s, In + 64 * done, Out + 64 * done, blocks - done);
  }
  // On AMD's cores a tail of more than two blocks (less than eight here):
  // one more pass, through a buffer, costs less than the blocks one by one.
  if (Count - 64 * done > 128 && amd) {
    const size_t rest = Count - 64 * done;
    alignas(32) uint8_t tail[512];
    memcpy(tail, In + 64 * done, rest);
    memset(tail + rest, 0, sizeof tail - rest);
    s[12] = Counter + uint32_t(done);
    XorAVX2<kNoMac, true>(s, tail, tail, 8);
    memcpy(Out + 64 * done, tail, rest);
    SecureZero(tail, sizeof tail);
    SecureZero(s, sizeof s);
    return;
  }
#endif
  uint8_t ks[64];
  for (; done < blocks; ++done) {
    s[12] = Counter + uint32_t(done);
    Block(s, ks);
    for (int i = 0; i < 64; ++i) Out[64 * done + i] = In[64 * done + i] ^ ks[i];
  }
  size_t rest = Count % 64;
  if (rest) {
    s[12] = Counter + uint32_t(blocks);
    Block(s, ks);
    for (size_t i = 0; i < rest; ++i) Out[64 * blocks + i] = In[64 * blocks + i] ^ ks[i];
  }
  SecureZero(ks, sizeof ks);
  SecureZero(s, sizeof s);
}

// ---- Poly1305 on 64-bit limbs (MacBlock) ------------------------------------------------

TPoly1305::TPoly1305(const uint8_t Key[32]) noexcept {
  FR[0] = LoadLE64(Key) & 0x0ffffffc0fffffffull;
  FR[1] = LoadLE64(Key + 8) & 0x0ffffffc0ffffffcull;
  FR[2] = FR[1] + (FR[1] >> 2);
  FH[0] = FH[1] = FH[2] = 0;
  FPad[0] = LoadLE64(Key + 16);
  FPad[1] = LoadLE64(Key + 24);
}

TPoly1305::~TPoly1305() {
  SecureZero(FR, sizeof FR);
  SecureZero(FPad, sizeof FPad);
  SecureZero(FBuffer, sizeof FBuffer);
  SecureZero(&FPowers, sizeof FPowers);
}

void TPoly1305::Blocks(const uint8_t* m, size_t n, uint64_t hibit) noexcept {
  // Long runs go to the vector streams; the powers of r they need are made
  // on first use.
  if (hibit && n >= 16) {
    if (!FPowersReady) {
      const uint64_t r[2] = {FR[0], FR[1]};
      poly1305_simd::Prepare(r, FPowers);
      FPowersReady = true;
    }
    size_t done = poly1305_simd::Blocks(FH, FPowers, m, n);
    m += 16 * done;
    n -= done;
  }
  uint64_t h0 = FH[0], h1 = FH[1], h2 = FH[2];
  for (; n > 0; --n, m += 16) MacBlock(h0, h1, h2, m, hibit, FR);
  FH[0] = h0;
  FH[1] = h1;
  FH[2] = h2;
}

void TPoly1305::Update(const uint8_t* Data, size_t Count) noexcept {
  // Nothing to take in; an empty text may come with no buffer at all.
  if (!Count) return;
  if (FBuffered) {
    size_t n = 16 - FBuffered < Count ? 16 - FBuffered : Count;
    memcpy(FBuffer + FBuffered, Data, n);
    FBuffered += n;
    Data += n;
    Count -= n;
    if (FBuffered < 16) return;
    Blocks(FBuffer, 1, 1);
    FBuffered = 0;
  }
  size_t whole = Count / 16;
  if (whole) Blocks(Data, whole, 1);
  Data += whole * 16;
  Count -= whole * 16;
  if (Count) {
    memcpy(FBuffer, Data, Count);
    FBuffered = Count;
  }
}

namespace {
// The one-pass calls below: whole eight-block groups where the processor has
// AVX2 but not AVX-512, with no partial MAC block pending; 0 bytes elsewhere.
template <TMacMode kMode>
size_t OnePass(size_t Buffered, uint64_t H[3], const uint64_t R[3], const uint8_t Key[32], const uint8_t Nonce[12],
               uint32_t Counter, const uint8_t* In, uint8_t* Out, size_t Count) noexcept {
#if defined(__x86_64__)
  if (Buffered || Count < 512 || CpuHas(cfAVX512F) || !CpuHas(cfAVX2)) return 0;
  uint32_t s[16];
  Setup(s, Key, Nonce, Counter);
  const size_t done = CpuMaker() == cmAmd ? XorAVX2<kMode, true>(s, In, Out, Count / 64, H, R)
                                          : XorAVX2<kMode>(s, In, Out, Count / 64, H, R);
  SecureZero(s, sizeof s);
  return 64 * done;
#else
  (void)Buffered, (void)H, (void)R, (void)Key, (void)Nonce, (void)Counter, (void)In, (void)Out, (void)Count;
  return 0;
#endif
}
}  // namespace

size_t TPoly1305::XorUpdate(const uint8_t Key[32], const uint8_t Nonce[12], uint32_t Counter, const uint8_t* In,
                            uint8_t* Out, size_t Count) noexcept {
  return OnePass<kSeal>(FBuffered, FH, FR, Key, Nonce, Counter, In, Out, Count);
}

size_t TPoly1305::UpdateKeystream(const uint8_t Key[32], const uint8_t Nonce[12], uint32_t Counter,
                                  const uint8_t* In, uint8_t* Stream, size_t Count) noexcept {
  return OnePass<kOpen>(FBuffered, FH, FR, Key, Nonce, Counter, In, Stream, Count);
}

void TPoly1305::Finish(uint8_t Tag[16]) noexcept {
  if (FBuffered) {
    FBuffer[FBuffered] = 1;
    memset(FBuffer + FBuffered + 1, 0, 16 - FBuffered - 1);
    Blocks(FBuffer, 1, 0);
    FBuffered = 0;
  }
  using u128 = unsigned __int128;
  uint64_t h0 = FH[0], h1 = FH[1], h2 = FH[2];
  // h < 2p here: subtract p once when h + 5 reaches 2^130, without a branch.
  u128 t = u128(h0) + 5;
  uint64_t g0 = uint64_t(t);
  t = u128(h1) + uint64_t(t >> 64);
  uint64_t g1 = uint64_t(t);
  uint64_t g2 = h2 + uint64_t(t >> 64);
  uint64_t mask = 0 - (g2 >> 2);  // all ones when h >= p
  mask = CTMaskNonZero(mask);
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  t = u128(h0) + FPad[0];
  h0 = uint64_t(t);
  h1 = h1 + FPad[1] + uint64_t(t >> 64);
  StoreLE64(Tag, h0);
  StoreLE64(Tag + 8, h1);
  FH[0] = FH[1] = FH[2] = 0;
}

// ---- AEAD ---------------------------------------------------------------------------------

namespace {
void CheckKN(ByteSpan key, ByteSpan nonce) {
  if (key.size() != 32) throw EElBasicCryptoError("Wrong ChaCha20 key size");
  if (nonce.size() != 12) throw EElBasicCryptoError("Wrong ChaCha20 nonce size");
}

// The associated data and its padding or length ahead of the ciphertext.
void MacHead(TPoly1305& mac, ByteSpan aad, uint8_t layout) {
  static const uint8_t zeros[16] = {};
  uint8_t len[8];
  mac.Update(aad.data(), aad.size());
  if (layout == 2) {
    StoreLE64(len, aad.size());
    mac.Update(len, 8);
  } else if (layout != 1 && aad.size() % 16) {
    mac.Update(zeros, 16 - aad.size() % 16);
  }
}

// What follows the ciphertext: padding and lengths.
void MacTail(TPoly1305& mac, size_t aadSize, size_t count, uint8_t layout) {
  static const uint8_t zeros[16] = {};
  uint8_t len[8];
  if (layout == 2) {
    StoreLE64(len, count);
    mac.Update(len, 8);
  } else if (layout != 1) {
    if (count % 16) mac.Update(zeros, 16 - count % 16);
    StoreLE64(len, aadSize);
    mac.Update(len, 8);
    StoreLE64(len, count);
    mac.Update(len, 8);
  }
}

void OneTimeKey(ByteSpan key, ByteSpan nonce, uint8_t otk[32]) {
  uint8_t block[64] = {};
  Xor(key.data(), nonce.data(), 0, block, block, 64);
  memcpy(otk, block, 32);
  SecureZero(block, sizeof block);
}

// Keystream blocks 0 to 15 in one vector pass where there is one: block 0
// gives the one-time key, blocks 1 to 15 the first 960 bytes of the
// message. Returns the message bytes the lead covers (0 without it: the
// one-time key is then made alone).
constexpr size_t kLeadBytes = 960;
constexpr size_t kStreamAside = 16384;
size_t Lead(ByteSpan key, ByteSpan nonce, size_t count, uint8_t otk[32], uint8_t lead[1024]) {
  uint32_t s[16];
  Setup(s, key.data(), nonce.data(), 0);
  const bool vector = count > 0 && Keystream16(s, 0, lead);
  SecureZero(s, sizeof s);
  if (!vector) {
    OneTimeKey(key, nonce, otk);
    return 0;
  }
  memcpy(otk, lead, 32);
  return count < kLeadBytes ? count : kLeadBytes;
}
}  // namespace

void AEADEncrypt(ByteSpan Key, ByteSpan Nonce, const uint8_t* In, uint8_t* Out, size_t Count, ByteSpan AAD,
                 uint8_t Layout, TPoly1305Tag& Tag) {
  CheckKN(Key, Nonce);
  uint8_t otk[32];
  alignas(64) uint8_t lead[1024];
  const size_t led = Lead(Key, Nonce, Count, otk, lead);
  TPoly1305 mac(otk);
  SecureZero(otk, sizeof otk);
  MacHead(mac, AAD, Layout);
  if (led > 0) {
    XorBytes(In, lead + 64, Out, led);
    SecureZero(lead, sizeof lead);
  }
  // One pass: each piece is enciphered and then authenticated while it is
  // still in the first-level cache. Pieces are whole ChaCha blocks, as long
  // as a TLS record: each piece costs the MAC's streams a start and a join.
  // The lead's bytes go with the first piece.
  constexpr size_t kPiece = 16384;
  for (size_t off = 0; off < Count; off += kPiece) {
    size_t n = Count - off < kPiece ? Count - off : kPiece;
    if (off == 0 && led > 0) {
      if (n > led) Xor(Key.data(), Nonce.data(), uint32_t(1 + led / 64), In + led, Out + led, n - led);
      mac.Update(Out, n);
      continue;
    }
    const size_t sealed = mac.XorUpdate(Key.data(), Nonce.data(), uint32_t(1 + off / 64), In + off, Out + off, n);
    Xor(Key.data(), Nonce.data(), uint32_t(1 + (off + sealed) / 64), In + off + sealed, Out + off + sealed, n - sealed);
    mac.Update(Out + off + sealed, n - sealed);
  }
  MacTail(mac, AAD.size(), Count, Layout);
  mac.Finish(Tag.data());
}

bool AEADDecrypt(ByteSpan Key, ByteSpan Nonce, const uint8_t* In, uint8_t* Out, size_t Count, ByteSpan AAD,
                 uint8_t Layout, const TPoly1305Tag& Tag) {
  CheckKN(Key, Nonce);
  uint8_t otk[32];
  alignas(64) uint8_t lead[1024];
  const size_t led = Lead(Key, Nonce, Count, otk, lead);
  TPoly1305 mac(otk);
  SecureZero(otk, sizeof otk);
  MacHead(mac, AAD, Layout);
  // Where the MAC can run beside the cipher, the keystream of a record's
  // length is made in the same pass and kept aside until the tag is checked.
  alignas(64) uint8_t stream[kStreamAside];
  const size_t aside = Count < sizeof stream ? Count : sizeof stream;
  const size_t streamed = led ? 0 : mac.UpdateKeystream(Key.data(), Nonce.data(), 1, In, stream, aside);
  mac.Update(In + streamed, Count - streamed);
  MacTail(mac, AAD.size(), Count, Layout);
  uint8_t expected[16];
  mac.Finish(expected);
  // The verdict is public: it is returned.
  bool good = engine_internal::TagEqual(expected, Tag.data(), 16);
  CTDeclassify(&good, sizeof good);
  if (good) {
    XorBytes(In, lead + 64, Out, led);
#if defined(__x86_64__)
    // The keystream aside was made with AVX2; the XOR wipes it as it goes.
    if (streamed) XorWipeAVX2(In, stream, Out, streamed);
#endif
    const size_t from = led + streamed;
    if (Count > from) Xor(Key.data(), Nonce.data(), uint32_t(1 + from / 64), In + from, Out + from, Count - from);
  } else {
    SecureZero(stream, streamed);
  }
  SecureZero(lead, sizeof lead);
  return good;
}

}  // namespace ovik::chacha_fast
