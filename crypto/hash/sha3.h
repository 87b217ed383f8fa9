#pragma once
// Keccak-f[1600] with SHA-3 and the SHAKE extendable-output functions
// (FIPS 202).
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// Owns its block buffer; copying the context copies the buffer's content.
struct TSHA3Context {
  uint64_t Total = 0;
  int32_t Size = 0;        // SHA-3: digest bytes (28, 32, 48, 64); SHAKE: 16 or 32
  int32_t Rate = 0;        // 200 - 2 * Size
  ByteArray Buffer;        // Rate bytes
  uint32_t Buffered = 0;   // 0..Rate-1
  uint64_t A[25] = {};     // lane (x, y) at x + 5y
};

// Size 28/32/48/64 for SHA3-224/256/384/512, 16 for SHAKE128, 32 for SHAKE256.
void SHA3Initialize(TSHA3Context& ctx, int32_t size);
void SHA3Update(TSHA3Context& ctx, const void* data, uint32_t length) noexcept;
// Both finalisations clear the state and the buffered count afterwards, so
// the context takes a new message of the same size without a new Initialize.
ByteArray SHA3Finalize(TSHA3Context& ctx);
ByteArray SHAKEFinalize(TSHA3Context& ctx, uint32_t length);
ByteArray HashSHA3(const void* data, uint32_t length, int32_t size);

// The bare permutation (24 rounds) on 25 lanes.
void KeccakF1600(uint64_t a[25]) noexcept;

}  // namespace ovik
