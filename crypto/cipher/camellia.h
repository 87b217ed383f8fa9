#pragma once
// Camellia (RFC 3713). Blocks are four little-endian words; bytes 0..7 and
// 8..15 are the 64-bit halves D1 and D2, most significant byte first.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// 64-bit subkeys as two words, lower half first: words 0..47 k1..k24,
// 48..59 kl1..kl6, 60..63 kw1 and kw2, 64..67 kw3 and kw4.
struct TCamelliaKeySchedule {
  uint32_t W[68];
  ~TCamelliaKeySchedule() { SecureZero(W, sizeof W); }
};

// False (record untouched) unless the key is 16, 24 or 32 bytes long.
bool CamelliaExpandEncryptionKey(ByteSpan key, TCamelliaKeySchedule& ks) noexcept;
bool CamelliaExpandDecryptionKey(ByteSpan key, TCamelliaKeySchedule& ks) noexcept;
// 18 rounds for 128-bit keys (longKey false), 24 for 192 and 256-bit keys.
void CamelliaProcessBlock(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3,
                          const TCamelliaKeySchedule& ks, bool longKey) noexcept;

}  // namespace ovik
