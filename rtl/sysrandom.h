#pragma once
// Random bytes from the operating system. Fails closed: when the system
// source cannot deliver, EOSError is raised; there is no weaker fallback.
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

void SystemRandomBytes(void* buffer, size_t count);
ByteArray SystemRandomBytes(size_t count);

}  // namespace ovik
