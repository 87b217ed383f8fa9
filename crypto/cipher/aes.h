#pragma once
// AES (FIPS 197) for 128, 192 and 256-bit keys: a portable form for any
// processor and a form on the x86-64 AES instructions. Both work on the same
// key schedule records and on blocks held as four little-endian words
// (W0 = bytes 0..3 with byte 0 in the low 8 bits), transformed in place.
// Nothing here looks up a table by a key or data byte: the portable form
// computes the S-box as a bitsliced circuit, and the key expansion takes
// its S-box from AESKEYGENASSIST where the processor has it. Code outside
// the cipher engines uses AES through the engine factory, not these
// block routines.
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// Records wipe themselves when they go. Word i is FIPS 197's w[i] in little-endian column form. The 192 and 256-bit
// records hold the tail of the last expansion step beyond the round keys.
struct TAESKeySchedule128 {
  uint32_t W[44];
  ~TAESKeySchedule128() { SecureZero(W, sizeof W); }
};
struct TAESKeySchedule192 {
  uint32_t W[54];
  ~TAESKeySchedule192() { SecureZero(W, sizeof W); }
};
struct TAESKeySchedule256 {
  uint32_t W[64];
  ~TAESKeySchedule256() { SecureZero(W, sizeof W); }
};

// Encryption schedules from the first 16, 24 or 32 key bytes.
void AESExpandKey128(const uint8_t* key, TAESKeySchedule128& ks) noexcept;
void AESExpandKey192(const uint8_t* key, TAESKeySchedule192& ks) noexcept;
void AESExpandKey256(const uint8_t* key, TAESKeySchedule256& ks) noexcept;

// Turns an encryption schedule into the decryption schedule in place
// (InvMixColumns on round keys 1..Nr-1, the equivalent inverse cipher).
void AESInvertKey128(TAESKeySchedule128& ks) noexcept;
void AESInvertKey192(TAESKeySchedule192& ks) noexcept;
void AESInvertKey256(TAESKeySchedule256& ks) noexcept;

// Portable form, one block in place.
void AESEncrypt128(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule128& ks) noexcept;
void AESEncrypt192(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule192& ks) noexcept;
void AESEncrypt256(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule256& ks) noexcept;
void AESDecrypt128(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule128& ks) noexcept;
void AESDecrypt192(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule192& ks) noexcept;
void AESDecrypt256(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule256& ks) noexcept;

// Bytes to and from the four-word form.
void AESBlockToWords(const uint8_t* block, uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) noexcept;
void AESWordsToBlock(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t* block) noexcept;
// Enciphers one 16-byte block; input and output may be the same buffer.
void AESEncryptBlock128(const uint8_t* input, const TAESKeySchedule128& ks, uint8_t* output) noexcept;

// Processor form. Call only when AESNISupported() is true.
bool AESNISupported() noexcept;
void AESNIEncrypt128(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule128& ks) noexcept;
void AESNIEncrypt192(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule192& ks) noexcept;
void AESNIEncrypt256(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule256& ks) noexcept;
void AESNIDecrypt128(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule128& ks) noexcept;
void AESNIDecrypt192(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule192& ks) noexcept;
void AESNIDecrypt256(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const TAESKeySchedule256& ks) noexcept;

// Many independent blocks at once (ECB over count 16-byte blocks; in and out
// may be the same buffer). Interleaves eight blocks through the AES unit
// when the processor has one, otherwise runs the portable form four blocks
// at a time.
// rounds is 10, 12 or 14; schedule points at the record's words (the
// decryption schedule for the Decrypt form).
void AESEncryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept;
void AESDecryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* in, uint8_t* out, size_t count) noexcept;

}  // namespace ovik
