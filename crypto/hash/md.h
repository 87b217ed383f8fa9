#pragma once
// MD5 (RFC 1321) and MD2 (RFC 1319).
#include <cstdint>

#include "crypto/hash/digest_types.h"
#include "rtl/bytes.h"

namespace ovik {

struct TMD5Context {     // plain record
  uint64_t Total;
  uint8_t Buffer[64];
  uint32_t Buffered;     // 0..63
  uint32_t State[4];     // A, B, C, D
};

struct TMD2Context {     // plain record
  uint64_t Total;        // kept, plays no part in the result
  uint8_t Checksum[16];
  uint8_t Buffer[16];
  uint32_t Buffered;     // 0..15
  uint8_t X[16];
};

void MD5Initialize(TMD5Context& ctx) noexcept;
void MD5Update(TMD5Context& ctx, const void* data, uint32_t length) noexcept;
// Does not reset the context: initialise it again before reuse.
TMessageDigest128 MD5Finalize(TMD5Context& ctx) noexcept;
// One-shot without a context; equals Initialize, Update, Finalize.
TMessageDigest128 HashMD5(const void* data, uint32_t length) noexcept;
TMessageDigest128 HashMD5Bytes(ByteSpan data) noexcept;

void MD2Initialize(TMD2Context& ctx) noexcept;
void MD2Update(TMD2Context& ctx, const void* data, uint32_t length) noexcept;
TMessageDigest128 MD2Finalize(TMD2Context& ctx) noexcept;

}  // namespace ovik
