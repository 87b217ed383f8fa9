#pragma once
// CRC-32 (the ZIP and gzip polynomial) and CRC-32C (Castagnoli), reflected.
#include <cstdint>

namespace ovik {

// Table update without pre- or post-inversion: the standard CRC-32 of data
// is CRC32Update(data, n, 0xFFFFFFFF) ^ 0xFFFFFFFF; carry the value between
// calls in that non-inverted form. A length of 0 or below changes nothing.
uint32_t CRC32Update(const void* data, int32_t length, uint32_t crc) noexcept;
// Inverts on entry and exit, so calls chain on the finished value: the
// CRC-32C of a message is CRC32CUpdate over its pieces, starting from 0.
uint32_t CRC32CUpdate(const void* data, int32_t length, uint32_t crc) noexcept;
// The same CRC-32C with the processor's CRC32 instruction (SSE4.2); falls
// back to the table when the processor lacks it.
uint32_t CRC32CUpdateFast(const void* data, int32_t length, uint32_t crc) noexcept;

}  // namespace ovik
