#pragma once
// BLAKE2s and BLAKE2b (RFC 7693), unkeyed or keyed, any output size from 1
// to 32 (BLAKE2s) or 64 (BLAKE2b) bytes.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

struct TBlake2SContext {  // plain record
  uint32_t H[8];
  uint32_t T[2];          // byte counter
  uint8_t Buffer[64];
  uint32_t Buffered;      // 0..64: the last block is kept until Finalize
  uint32_t OutLen;
};

struct TBlake2BContext {  // plain record
  uint64_t H[8];
  uint64_t T[2];
  uint8_t Buffer[128];
  uint32_t Buffered;      // 0..128
  uint32_t OutLen;
};

// Raise EArgumentError for an output size or key length out of range.
void Blake2SInitialize(TBlake2SContext& ctx, uint32_t outLen, ByteSpan key = {});
void Blake2SUpdate(TBlake2SContext& ctx, const void* data, uint32_t length) noexcept;
ByteArray Blake2SFinalize(TBlake2SContext& ctx);

void Blake2BInitialize(TBlake2BContext& ctx, uint32_t outLen, ByteSpan key = {});
void Blake2BUpdate(TBlake2BContext& ctx, const void* data, uint32_t length) noexcept;
ByteArray Blake2BFinalize(TBlake2BContext& ctx);

}  // namespace ovik
