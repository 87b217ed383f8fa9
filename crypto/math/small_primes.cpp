#include "crypto/math/small_primes.h"

#include <array>

namespace ovik {

namespace {

// Computed by the compiler rather than typed in.
constexpr std::array<uint32_t, kSmallPrimeCount> MakeSmallPrimes() {
  std::array<uint32_t, kSmallPrimeCount> t{};
  int32_t count = 0;
  for (uint32_t n = 2; count < kSmallPrimeCount; n++) {
    bool prime = true;
    for (int32_t i = 0; i < count && t[i] * t[i] <= n; i++) {
      if (n % t[i] == 0) {
        prime = false;
        break;
      }
    }
    if (prime) t[count++] = n;
  }
  return t;
}

constexpr auto kTable = MakeSmallPrimes();
static_assert(kTable[0] == 2 && kTable[299] == 1987 && kTable[300] == 1993 && kTable[511] == 3671 &&
              kTable[kSmallPrimeCount - 1] == 17863);

}  // namespace

const uint32_t* const kSmallPrimes = kTable.data();

}  // namespace ovik
