#pragma once
// RIPEMD-160.
#include <cstdint>

#include "crypto/hash/digest_types.h"

namespace ovik {

struct TRIPEMD160Context {  // plain record
  uint8_t Buffer[64];       // also read as sixteen little-endian words
  uint32_t Buffered;        // 0..63
  uint32_t State[5];
  uint32_t CountLo;         // byte count, low word
  uint32_t CountHi;         // carries from the low word
};

void RIPEMD160Initialize(TRIPEMD160Context& ctx) noexcept;
void RIPEMD160Update(TRIPEMD160Context& ctx, const void* data, uint32_t length) noexcept;
// Does not reset the context: initialise it again before reuse.
TMessageDigest160 RIPEMD160Finalize(TRIPEMD160Context& ctx) noexcept;
TMessageDigest160 HashRIPEMD160(const void* data, uint32_t length) noexcept;

}  // namespace ovik
