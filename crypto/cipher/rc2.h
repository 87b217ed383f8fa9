#pragma once
// RC2 (RFC 2268) with effective key bits equal to the key's bit length.
// Blocks are two little-endian words: R0 = low half of the first word, R1 its
// high half, R2 and R3 likewise from the second.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

struct TRC2KeySchedule {
  uint16_t K[64];
  ~TRC2KeySchedule() { SecureZero(K, sizeof K); }
};

// Raises EElEncryptionError "Invalid key size [N bits]" for an empty key or
// one longer than 128 bytes.
void RC2ExpandKey(ByteSpan key, TRC2KeySchedule& ks);
void RC2EncryptBlock(uint32_t& w0, uint32_t& w1, const TRC2KeySchedule& ks) noexcept;
void RC2DecryptBlock(uint32_t& w0, uint32_t& w1, const TRC2KeySchedule& ks) noexcept;

}  // namespace ovik
