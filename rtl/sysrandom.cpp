/*
 * Fills a buffer from getrandom, looping until the full count has arrived or an exception ends it.
 */
#include "rtl/sysrandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "rtl/exceptions.h"

namespace ovik {

void SystemRandomBytes(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = ::getrandom(p, count, 0);
    if (n < 0) {
      // A signal interrupted the call, so the same request is repeated.
      if (errno == EINTR) continue;
      throw EOSError(std::string("The system random source failed: ") + std::strerror(errno), errno);
    }
    if (n == 0) throw EOSError("The system random source failed");
    // A call may deliver fewer bytes than asked.
    p += n;
    count -= size_t(n);
  }
}

ByteArray SystemRandomBytes(size_t count) {
  ByteArray r(count);
  SystemRandomBytes(r.data(), count);
  return r;
}

}  // namespace ovik
