#pragma once
// GHASH with the processor's carry-less multiply; the same results as the
// engine's portable form (sym_aead.cpp).
#include <cstddef>
#include <cstdint>

namespace ovik::ghash {

bool ClmulAvailable() noexcept;
// Powers H^1..H^8 (index 0 is H) from H given as big-endian halves.
void ClmulInit(const uint64_t H[2], uint8_t Powers[8][16]) noexcept;
// Acc := GHASH of Blocks 16-byte blocks continued from Acc.
void ClmulBlocks(uint64_t Acc[2], const uint8_t Powers[8][16], const uint8_t* Data, size_t Blocks) noexcept;

}  // namespace ovik::ghash
