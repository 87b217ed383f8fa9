#pragma once
// r = a^-1 mod m (0 for 0) for an odd modulus m below 2^256 and a below m,
// plain values on four little-endian 64-bit limbs.
// A fixed number of branch-free division steps: nothing depends on a.
#include <cstdint>

namespace ovik {

void DivstepsInverse(uint64_t* r, const uint64_t* a, const uint64_t* m) noexcept;

}  // namespace ovik
