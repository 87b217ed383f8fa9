/*
 * Serves random bytes from a replaceable source, falling back to the global generator when none is
 * set.
 */
#include "crypto/pubkey/ec_random.h"

#include <mutex>

#include "crypto/random/random.h"

namespace ovik {

namespace {
std::mutex gSourceLock;
std::function<void(void*, size_t)>& Source() {
  // Allocated once and never freed, so it stays usable during static destruction.
  static auto* s = new std::function<void(void*, size_t)>();
  return *s;
}
}  // namespace

void ECRandomBytes(void* buffer, size_t count) {
  {
    // Held while the replacement runs, so a replacement must not call ECRandomBytes itself.
    std::lock_guard<std::mutex> lock(gSourceLock);
    if (Source()) {
      Source()(buffer, count);
      return;
    }
  }
  RandomGenerate(buffer, count);  // the global generator
}

void ECSetRandomSourceForTesting(std::function<void(void*, size_t)> source) {
  std::lock_guard<std::mutex> lock(gSourceLock);
  Source() = std::move(source);
}

}  // namespace ovik
