#pragma once
// Arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1 on
// four little-endian 64-bit limbs, in Montgomery form (R = 2^256). The
// reduction uses the shape of p: -p^-1 mod 2^64 is 1, so each step's
// multiplier is the low limb itself and only the top limb of p needs a
// multiplication. Inputs are below p; outputs are fully reduced. Everything
// runs in constant time.
//
// Two builds of each kernel: a portable one and one for CPUs with BMI2 and
// ADX (MULX); P256FastKernels() tells which one the CPU allows now.
#include <cstdint>

namespace ovik {

constexpr uint64_t kP256Prime[4] = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull};

// r = a b R^-1 mod p; r may alias a or b.
void P256MulPortable(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void P256SqrPortable(uint64_t* r, const uint64_t* a) noexcept;
// r = a^(p-2) (the inverse of a, 0 for 0), Montgomery in and out, by a fixed
// addition chain.
void P256InvPortable(uint64_t* r, const uint64_t* a) noexcept;

void P256MulFast(uint64_t* r, const uint64_t* a, const uint64_t* b) noexcept;
void P256SqrFast(uint64_t* r, const uint64_t* a) noexcept;
void P256InvFast(uint64_t* r, const uint64_t* a) noexcept;

// True when the CPU has BMI2 and ADX and they are not masked off.
bool P256FastKernels() noexcept;

}  // namespace ovik
