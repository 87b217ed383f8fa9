#pragma once
// Fixed-size digest records, bytes in the order the standards print them.
#include <array>
#include <cstdint>

namespace ovik {

using TMessageDigest128 = std::array<uint8_t, 16>;
using TMessageDigest160 = std::array<uint8_t, 20>;
using TMessageDigest224 = std::array<uint8_t, 28>;
using TMessageDigest256 = std::array<uint8_t, 32>;
using TMessageDigest384 = std::array<uint8_t, 48>;
using TMessageDigest512 = std::array<uint8_t, 64>;

}  // namespace ovik
