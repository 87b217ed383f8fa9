#pragma once
// SHA-1 (FIPS 180-4) as a streaming context and a one-shot function.
#include <cstdint>

#include "crypto/hash/digest_types.h"
#include "rtl/bytes.h"

namespace ovik {

// Plain record: may be copied byte for byte to fork a computation.
struct TSHA1Context {
  uint64_t Total;        // bytes given to Update since Initialize
  uint8_t Buffer[64];    // unfinished block
  uint32_t Work[80];     // message schedule scratch
  uint32_t Buffered;     // valid bytes in Buffer, 0..63
  uint32_t State[5];     // H0..H4
};

void SHA1Initialize(TSHA1Context& ctx) noexcept;
void SHA1Update(TSHA1Context& ctx, const void* data, uint32_t length) noexcept;
// Does not reset the context: initialise it again before reuse.
TMessageDigest160 SHA1Finalize(TSHA1Context& ctx) noexcept;
TMessageDigest160 HashSHA1(const void* data, uint32_t length) noexcept;
TMessageDigest160 HashSHA1Bytes(ByteSpan data) noexcept;

// Compresses count consecutive 64-byte blocks into state, with the SHA
// extensions when the processor has them (and they are not masked off).
void SHA1CompressBlocks(uint32_t state[5], const uint8_t* blocks, size_t count) noexcept;

}  // namespace ovik
