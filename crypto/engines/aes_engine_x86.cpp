// AES-NI loops of the processor-instruction AES engine. The engine runs them
// only after the factory's processor test.
#include <cstring>

#include "crypto/engines/aes_engine.h"

#if defined(__x86_64__)
#include "rtl/intrinsics.h"

#include "crypto/engines/aes_counter_x86.h"
#include "crypto/engines/ghash_clmul.h"
#include "crypto/hash/sha1_ni_group.h"
#include "rtl/cpu.h"
#define OVIK_AESNI __attribute__((target("aes,sse4.1,ssse3")))
#define OVIK_GCM __attribute__((target("aes,pclmul,sse4.1,ssse3")))
#define OVIK_GCM_AVX __attribute__((target("avx,aes,pclmul,sse4.1,ssse3")))
#define OVIK_AESNI_SHA __attribute__((target("aes,sha,sse4.1,ssse3")))
#endif

namespace ovik::hash_internal {
bool ShaNiUsable() noexcept;
void SHA1CompressShaNi(uint32_t state[5], const uint8_t* data, size_t count) noexcept;
}

namespace ovik::aesni_engine {

#if defined(__x86_64__)
namespace {
OVIK_AESNI inline __m128i Next(__m128i x, bool inc32) {
  if (inc32) return _mm_add_epi32(x, _mm_set_epi32(0, 0, 0, 1));
  return counter::Step128(x);
}

// The chain runs through the rounds only: the last round of block i is
// taken twice from the same state, once under its key for the ciphertext
// and once under that key XORed with the first round key and plaintext
// i + 1, which is block i + 1 after its first round.
template <int Nr>
OVIK_AESNI void CBCEnc(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
  const __m128i lastFirst = _mm_xor_si128(k[Nr], k[0]);
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  if (blocks == 0) return;
  __m128i v = _mm_xor_si128(_mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))), k[0]);
  for (size_t i = 0; i < blocks; ++i) {
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) v = _mm_aesenc_si128(v, k[r]);
    c = _mm_aesenclast_si128(v, k[Nr]);
    if (i + 1 < blocks)
      v = _mm_aesenclast_si128(
          v, _mm_xor_si128(lastFirst, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + 1)))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), c);
}

// Counters travel byte-reversed, as 128-bit integers whose lowest 32-bit lane
// is the counter's last word. A run of eight blocks adds 0..7 to that lane
// alone; only a run that would carry out of it goes block by block.
template <int Nr>
struct Keys {
  __m128i k[Nr + 1];
  OVIK_AESNI explicit Keys(const uint32_t* rk) {
    for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
  }
};

OVIK_AESNI inline __m128i Rev() { return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// Eight counter blocks from c, each XORed with the first round key; c moves on by eight.
template <int Nr>
OVIK_AESNI inline void Counters8(const Keys<Nr>& K, __m128i& c, bool inc32, __m128i v[8]) {
  const __m128i rev = Rev();
  if (inc32 || uint32_t(_mm_cvtsi128_si32(c)) <= 0xFFFFFFF7u) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      v[j] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi32(c, _mm_set_epi32(0, 0, 0, j)), rev), K.k[0]);
    c = _mm_add_epi32(c, _mm_set_epi32(0, 0, 0, 8));
    return;
  }
  for (int j = 0; j < 8; ++j) {
    v[j] = _mm_xor_si128(_mm_shuffle_epi8(c, rev), K.k[0]);
    c = Next(c, inc32);
  }
}

template <int Nr>
OVIK_AESNI inline void Rounds8(const Keys<Nr>& K, __m128i v[8]) {
#pragma GCC unroll 13
  for (int r = 1; r < Nr; ++r)
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) v[j] = _mm_aesenc_si128(v[j], K.k[r]);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) v[j] = _mm_aesenclast_si128(v[j], K.k[Nr]);
}

template <int Nr>
OVIK_AESNI inline __m128i Keystream1(const Keys<Nr>& K, __m128i& c, bool inc32) {
  __m128i v = _mm_xor_si128(_mm_shuffle_epi8(c, Rev()), K.k[0]);
  c = Next(c, inc32);
#pragma GCC unroll 13
  for (int r = 1; r < Nr; ++r) v = _mm_aesenc_si128(v, K.k[r]);
  return _mm_aesenclast_si128(v, K.k[Nr]);
}

OVIK_AESNI inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OVIK_AESNI inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <int Nr>
OVIK_AESNI void CTRImpl(const uint32_t* rk, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
                        size_t blocks) {
  const Keys<Nr> K(rk);
  __m128i c = _mm_shuffle_epi8(Load(counter), Rev());
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i v[8];
    Counters8(K, c, inc32, v);
    Rounds8(K, v);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) Store(out + 16 * j, _mm_xor_si128(Load(in + 16 * j), v[j]));
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) Store(out, _mm_xor_si128(Load(in), Keystream1(K, c, inc32)));
  Store(counter, _mm_shuffle_epi8(c, Rev()));
}

// The GHASH of eight byte-reversed blocks, acc' = (acc + X1)H^8 + ... + X8 H,
// spread over the AES rounds of the next run: step j takes block j. The
// Karatsuba products (three multiplies a block, hk holding the XOR of each
// power's halves) gather unreduced; Ghash8Finish folds them and reduces once.
struct Ghash8State {
  __m128i lo, mid, hi;
};

OVIK_GCM inline void Ghash8Step(Ghash8State& g, const __m128i hp[8], const __m128i hk[8], const uint8_t* data, int j,
                                __m128i acc) {
  __m128i x = _mm_shuffle_epi8(Load(data + 16 * j), Rev());
  if (j == 0) x = _mm_xor_si128(x, acc);
  const __m128i xk = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4E));
  const __m128i lo = _mm_clmulepi64_si128(x, hp[7 - j], 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, hp[7 - j], 0x11);
  const __m128i mid = _mm_clmulepi64_si128(xk, hk[7 - j], 0x00);
  if (j == 0) {
    g.lo = lo;
    g.hi = hi;
    g.mid = mid;
  } else {
    g.lo = _mm_xor_si128(g.lo, lo);
    g.hi = _mm_xor_si128(g.hi, hi);
    g.mid = _mm_xor_si128(g.mid, mid);
  }
}

OVIK_GCM inline __m128i Ghash8Finish(const Ghash8State& g) {
  const __m128i mid = _mm_xor_si128(g.mid, _mm_xor_si128(g.lo, g.hi));
  return ghash::clmul::Reduce(_mm_xor_si128(g.lo, _mm_slli_si128(mid, 8)), _mm_xor_si128(g.hi, _mm_srli_si128(mid, 8)));
}

// Counter mode and GHASH in one pass over runs of eight blocks, the hash
// products between the AES rounds. Encryption hashes the previous run's
// ciphertext while the current run is in the AES unit; decryption hashes
// its input, which is ready at once.
template <int Nr, bool Encrypting>
OVIK_GCM __attribute__((always_inline)) inline void GCMLoop(const uint32_t* rk, uint8_t* counter, uint64_t Acc[2],
                                                            const uint8_t Powers[8][16], const uint8_t* in,
                                                            uint8_t* out, size_t blocks) {
  const Keys<Nr> K(rk);
  __m128i hp[8], hk[8];
  for (int i = 0; i < 8; ++i) {
    hp[i] = Load(Powers[i]);
    hk[i] = _mm_xor_si128(hp[i], _mm_shuffle_epi32(hp[i], 0x4E));
  }
  __m128i acc = _mm_set_epi64x(int64_t(Acc[0]), int64_t(Acc[1]));
  __m128i c = _mm_shuffle_epi8(Load(counter), Rev());
  const uint8_t* pending = nullptr;
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i v[8];
    Counters8(K, c, true, v);
    const uint8_t* h = Encrypting ? pending : in;
    if (h) {
      Ghash8State g;
      // AES-128 has nine middle rounds: room for the eight steps.
#pragma GCC unroll 13
      for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) v[j] = _mm_aesenc_si128(v[j], K.k[r]);
        if (r <= 8) Ghash8Step(g, hp, hk, h, r - 1, acc);
      }
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) v[j] = _mm_aesenclast_si128(v[j], K.k[Nr]);
      acc = Ghash8Finish(g);
    } else {
      Rounds8(K, v);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) Store(out + 16 * j, _mm_xor_si128(Load(in + 16 * j), v[j]));
    pending = out;
  }
  if (Encrypting && pending) {
    Ghash8State g;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) Ghash8Step(g, hp, hk, pending, j, acc);
    acc = Ghash8Finish(g);
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    __m128i x = Load(in);
    if (!Encrypting) acc = ghash::clmul::Mul(_mm_xor_si128(acc, _mm_shuffle_epi8(x, Rev())), hp[0]);
    __m128i y = _mm_xor_si128(x, Keystream1(K, c, true));
    Store(out, y);
    if (Encrypting) acc = ghash::clmul::Mul(_mm_xor_si128(acc, _mm_shuffle_epi8(y, Rev())), hp[0]);
  }
  Store(counter, _mm_shuffle_epi8(c, Rev()));
  Acc[0] = uint64_t(_mm_extract_epi64(acc, 1));
  Acc[1] = uint64_t(_mm_cvtsi128_si64(acc));
}

// The loop in the legacy encoding, and in the VEX one where the processor
// has AVX: three-operand forms spare the copies of the products' inputs.
template <int Nr, bool Encrypting>
OVIK_GCM void GCMImpl(const uint32_t* rk, uint8_t* counter, uint64_t Acc[2], const uint8_t Powers[8][16],
                      const uint8_t* in, uint8_t* out, size_t blocks) {
  GCMLoop<Nr, Encrypting>(rk, counter, Acc, Powers, in, out, blocks);
}
template <int Nr, bool Encrypting>
OVIK_GCM_AVX void GCMImplAvx(const uint32_t* rk, uint8_t* counter, uint64_t Acc[2], const uint8_t Powers[8][16],
                             const uint8_t* in, uint8_t* out, size_t blocks) {
  GCMLoop<Nr, Encrypting>(rk, counter, Acc, Powers, in, out, blocks);
}

template <int Nr>
void GCMDispatch(const uint32_t* rk, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16], bool encrypting,
                 const uint8_t* in, uint8_t* out, size_t blocks) {
  const bool avx = CpuHas(cfAVX);
  if (encrypting && avx) GCMImplAvx<Nr, true>(rk, counter, acc, powers, in, out, blocks);
  else if (encrypting) GCMImpl<Nr, true>(rk, counter, acc, powers, in, out, blocks);
  else if (avx) GCMImplAvx<Nr, false>(rk, counter, acc, powers, in, out, blocks);
  else GCMImpl<Nr, false>(rk, counter, acc, powers, in, out, blocks);
}

// One round of the CBC chain in CBCEncSHA1: block blk of the run at round
// r; the last round stores the block and starts the next. y holds the run's
// plaintext blocks and the next run's first one, each XORed with the first
// round key: the next block's input comes straight out of the last round
// (its key XORed with that block), so no XOR waits on the chain. After the
// last block of the last run, v takes the chaining value.
template <int Nr>
OVIK_AESNI inline void CipherStep(const __m128i* k, const __m128i* y, bool last, uint8_t* data, __m128i& a,
                                  __m128i& v, int& blk, int& r) {
  if (r < Nr) {
    a = _mm_aesenc_si128(a, k[r]);
    ++r;
    return;
  }
  if (blk < 3 || !last) {
    a = _mm_aesenclast_si128(a, _mm_xor_si128(k[Nr], y[blk + 1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16 * blk), _mm_xor_si128(a, y[blk + 1]));
  } else {
    a = _mm_aesenclast_si128(a, k[Nr]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16 * blk), a);
    v = a;
  }
  ++blk;
  r = 1;
}

// CBC encryption of 64-octet runs with one SHA-1 compression per run woven
// into it: the cipher chain waits several cycles on every round, and the
// hash rounds, which do not depend on it, run in those waits. The run's
// hash input and plaintext are both read before its ciphertext is written.
template <int Nr>
OVIK_AESNI_SHA void CBCEncSHA1(const uint32_t* rk, uint8_t* iv, uint8_t* data, size_t runs, uint32_t state[5],
                               const uint8_t* sha) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  constexpr int kSteps = 4 * Nr;  // cipher rounds per run
  __m128i a = _mm_setzero_si128();
  if (runs) a = _mm_xor_si128(v, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), k[0]));
  for (; runs; --runs, data += 64, sha += 64) {
    __m128i m[4], x[5];
    for (int j = 0; j < 4; ++j) {
      m[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sha + 16 * j)), mask);
      x[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), k[0]);
    }
    const bool last = runs == 1;
    x[4] = last ? k[0] : _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 64)), k[0]);
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i e1 = e0;
    int blk = 0, r = 1;
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      for (int s = g * kSteps / 20; s < (g + 1) * kSteps / 20; ++s) CipherStep<Nr>(k, x, last, data, a, v, blk, r);
      hash_internal::SHA1NiGroup(g, abcd, e0, e1, m);
    }
    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// CBC decryption in place of 64-octet units with SHA-1 compressions of the
// plaintext woven in. Decryption has no chain, so a unit's four blocks go
// through the AES unit side by side; the hash, bound by its own chain, takes
// run j while unit j + 1 is deciphered (the units before have made it
// plaintext), and the runs left over after the last unit.
template <int Nr>
OVIK_AESNI_SHA void CBCDecSHA1(const uint32_t* rk, uint8_t* iv, uint8_t* data, size_t units, uint32_t state[5],
                               const uint8_t* sha, size_t runs) {
  __m128i k[Nr + 1];
  for (int r = 0; r <= Nr; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * (Nr - r)));
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  size_t hashed = 0;
  for (size_t u = 0; u < units; ++u, data += 64) {
    __m128i c[4], v[4];
    for (int j = 0; j < 4; ++j) {
      c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j));
      v[j] = _mm_xor_si128(c[j], k[0]);
    }
    if (u >= 1 && hashed < runs) {
      __m128i m[4];
      for (int j = 0; j < 4; ++j)
        m[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sha + 16 * j)), mask);
      const __m128i abcdSave = abcd, eSave = e0;
      __m128i e1 = e0;
#pragma GCC unroll 20
      for (int g = 0; g < 20; ++g) {
        for (int r = 1 + g * (Nr - 1) / 20; r < 1 + (g + 1) * (Nr - 1) / 20; ++r)
          for (int j = 0; j < 4; ++j) v[j] = _mm_aesdec_si128(v[j], k[r]);
        hash_internal::SHA1NiGroup(g, abcd, e0, e1, m);
      }
      e0 = _mm_sha1nexte_epu32(e0, eSave);
      abcd = _mm_add_epi32(abcd, abcdSave);
      sha += 64;
      ++hashed;
    } else {
#pragma GCC unroll 13
      for (int r = 1; r < Nr; ++r)
        for (int j = 0; j < 4; ++j) v[j] = _mm_aesdec_si128(v[j], k[r]);
    }
    for (int j = 0; j < 4; ++j) {
      v[j] = _mm_xor_si128(_mm_aesdeclast_si128(v[j], k[Nr]), j == 0 ? prev : c[j - 1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16 * j), v[j]);
    }
    prev = c[3];
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), prev);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
  if (hashed < runs) hash_internal::SHA1CompressShaNi(state, sha, runs - hashed);
}
}  // namespace

// The SHA extensions exist only in the legacy SSE encoding, which runs far
// slower while the upper halves of the vector registers still hold what
// some earlier AVX routine left there without clearing them.
namespace {
__attribute__((target("avx"))) void ClearUpperVectors() noexcept { _mm256_zeroupper(); }
inline void CleanVectorState() noexcept {
  if (CpuHas(cfAVX)) ClearUpperVectors();
}
}  // namespace

bool CBCEncryptSHA1Usable() noexcept { return hash_internal::ShaNiUsable(); }

void CBCEncryptSHA1(const uint32_t* rk, int rounds, uint8_t* iv, uint8_t* data, size_t runs, uint32_t state[5],
                    const uint8_t* sha) noexcept {
  CleanVectorState();
  if (rounds == 10) CBCEncSHA1<10>(rk, iv, data, runs, state, sha);
  else if (rounds == 12) CBCEncSHA1<12>(rk, iv, data, runs, state, sha);
  else CBCEncSHA1<14>(rk, iv, data, runs, state, sha);
}

void CBCDecryptSHA1(const uint32_t* rk, int rounds, uint8_t* iv, uint8_t* data, size_t units, uint32_t state[5],
                    const uint8_t* sha, size_t runs) noexcept {
  CleanVectorState();
  if (rounds == 10) CBCDecSHA1<10>(rk, iv, data, units, state, sha, runs);
  else if (rounds == 12) CBCDecSHA1<12>(rk, iv, data, units, state, sha, runs);
  else CBCDecSHA1<14>(rk, iv, data, units, state, sha, runs);
}

void CBCEncrypt(const uint32_t* rk, int rounds, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  if (rounds == 10) CBCEnc<10>(rk, iv, in, out, blocks);
  else if (rounds == 12) CBCEnc<12>(rk, iv, in, out, blocks);
  else CBCEnc<14>(rk, iv, in, out, blocks);
}

void CTR(const uint32_t* rk, int rounds, uint8_t* counter, bool inc32, const uint8_t* in, uint8_t* out,
         size_t blocks) noexcept {
  if (blocks >= 16) {
    size_t done = VaesUsable()      ? VaesCTR(rk, rounds, counter, inc32, in, out, blocks)
                  : Vaes256Usable() ? Vaes256CTR(rk, rounds, counter, inc32, in, out, blocks)
                                    : 0;
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  if (rounds == 10) CTRImpl<10>(rk, counter, inc32, in, out, blocks);
  else if (rounds == 12) CTRImpl<12>(rk, counter, inc32, in, out, blocks);
  else CTRImpl<14>(rk, counter, inc32, in, out, blocks);
}

void GCM(const uint32_t* rk, int rounds, uint8_t* counter, uint64_t acc[2], const uint8_t powers[8][16],
         bool encrypting, const uint8_t* in, uint8_t* out, size_t blocks) noexcept {
  if (blocks >= 16) {
    size_t done = VaesUsable()      ? VaesGCM(rk, rounds, counter, acc, powers, encrypting, in, out, blocks)
                  : Vaes256Usable() ? Vaes256GCM(rk, rounds, counter, acc, powers, encrypting, in, out, blocks)
                                    : 0;
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  if (rounds == 10) GCMDispatch<10>(rk, counter, acc, powers, encrypting, in, out, blocks);
  else if (rounds == 12) GCMDispatch<12>(rk, counter, acc, powers, encrypting, in, out, blocks);
  else GCMDispatch<14>(rk, counter, acc, powers, encrypting, in, out, blocks);
}
#endif

}  // namespace ovik::aesni_engine
