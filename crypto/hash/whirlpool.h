#pragma once
// Whirlpool (ISO/IEC 10118-3, the final 2003 version).
#include <cstdint>

#include "crypto/hash/digest_types.h"

namespace ovik {

struct TWhirlpoolContext {  // plain record
  uint64_t H[8];            // rows of the chaining state, big-endian bytes
  uint8_t Buffer[64];
  uint32_t Buffered;        // 0..63
  uint64_t Total;           // bytes; the 256-bit length field's top stays zero
};

void WhirlpoolInitialize(TWhirlpoolContext& ctx) noexcept;
void WhirlpoolUpdate(TWhirlpoolContext& ctx, const void* data, uint32_t length) noexcept;
// Does not reset the context: initialise it again before reuse.
TMessageDigest512 WhirlpoolFinalize(TWhirlpoolContext& ctx) noexcept;

}  // namespace ovik
