#pragma once
// GF(2^255 - 19) on four 64-bit limbs with MULX/ADX, as the X25519 ladder
// uses it. Values are any 256-bit numbers; results are below 2^256 and equal
// modulo p, except Fe64ToBytes, which writes the canonical value. Callable
// only where X25519LadderAdxAvailable() is true.
#include <cstdint>

namespace ovik {

bool X25519LadderAdxAvailable() noexcept;
// The ladder for a 32-byte scalar and u-coordinate (bit 255 ignored), its
// steps in the order that suits the processor's maker (CpuMaker).
void X25519LadderAdx(const uint8_t* k, const uint8_t* u, uint8_t* out);

void Fe64Mul(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]);
void Fe64Sqr(uint64_t h[4], const uint64_t f[4]);
void Fe64Add(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]);
void Fe64Sub(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]);
void Fe64Mul121666(uint64_t h[4], const uint64_t f[4]);
// h := f * 121666 + g.
void Fe64Mul121666Add(uint64_t h[4], const uint64_t f[4], const uint64_t g[4]);
void Fe64ToBytes(uint8_t s[32], const uint64_t f[4]);

}  // namespace ovik
