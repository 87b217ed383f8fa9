#pragma once
// DES (FIPS 46-3) and triple DES (SP 800-67). Blocks are two little-endian
// words from the 8 block bytes; bytes 0..3 are the left half.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// Round key r as two words: S-box groups 1, 3, 5, 7 in bits 24..29, 16..21,
// 8..13, 0..5 of the first, groups 2, 4, 6, 8 likewise in the second.
// Encryption schedules hold rounds 1..16, decryption schedules 16..1.
struct TDESKeySchedule {
  uint32_t W[32];
  ~TDESKeySchedule() { SecureZero(W, sizeof W); }
};

// Read the first 8 key bytes; parity bits are ignored.
void DESExpandEncryptionKey(const uint8_t* key, TDESKeySchedule& ks) noexcept;
void DESExpandDecryptionKey(const uint8_t* key, TDESKeySchedule& ks) noexcept;
void DESProcessBlock(uint32_t& w0, uint32_t& w1, const TDESKeySchedule& ks) noexcept;
// One DES pass with each schedule in turn (IP and FP once): EDE encryption
// with (enc K1, dec K2, enc K3), decryption with (dec K3, enc K2, dec K1).
void TripleDESProcessBlock(uint32_t& w0, uint32_t& w1, const TDESKeySchedule& ks1,
                           const TDESKeySchedule& ks2, const TDESKeySchedule& ks3) noexcept;

}  // namespace ovik
