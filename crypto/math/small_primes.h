#pragma once
// The first 2048 primes, 2 to 17863, ascending: trial division and the
// sieves of the prime generators.
#include <cstdint>

namespace ovik {

constexpr int32_t kSmallPrimeCount = 2048;
extern const uint32_t* const kSmallPrimes;

}  // namespace ovik
