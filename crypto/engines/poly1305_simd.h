#pragma once
// Poly1305 over many blocks with the accumulator split into four (AVX2) or
// eight (AVX-512) interleaved streams of 26-bit limbs, each stream stepped by
// r^4 or r^8 (r^8 or r^16 where two accumulators take turns over long runs)
// and the streams joined with the powers down to r^1 at the end. The
// accumulator comes in and goes out in the three-word form of the scalar
// code (h0 + h1 2^64 + h2 2^128, h2 small), so the two forms mix freely.
#include <cstddef>
#include <cstdint>

namespace ovik::poly1305_simd {

// r^1..r^16 in 26-bit limbs (Limb[k - 1] is r^k), made once per key.
struct TPowers {
  uint32_t Limb[16][5];
};

// R holds the clamped r as two little-endian words.
void Prepare(const uint64_t R[2], TPowers& P) noexcept;

// Continues H over whole 16-byte blocks (each with the 2^128 bit) when the
// processor has a vector unit for it; returns the number of blocks taken, a
// multiple of the stream count (0 when there is no such unit or too little data).
size_t Blocks(uint64_t H[3], const TPowers& P, const uint8_t* Data, size_t Count) noexcept;

}  // namespace ovik::poly1305_simd
