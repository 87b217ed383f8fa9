#pragma once
// The password-based ciphers of PKCS#12: the scheme table with key and IV
// sizes, and one-call decryption and encryption under a derived key and IV.
// Keys and IVs come from PKCS12DeriveKey (IDs 1 and 2, SHA-1).
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// Key and IV bytes of a PBE algorithm identifier (0x7201...0x7205, 0x7242);
// false for a scheme without a cipher.
bool GetPBEKeyAndIVSizes(int32_t Algorithm, int32_t& KeyBytes, int32_t& IVBytes);
// False on any failure (a bad padding after a wrong password included);
// fatal exceptions pass.
bool PKCS12Decrypt(int32_t Algorithm, ByteSpan Input, ByteSpan Key, ByteSpan IV, SecureBytes& Output);
bool PKCS12Encrypt(int32_t Algorithm, ByteSpan Input, ByteSpan Key, ByteSpan IV, ByteArray& Output);

// Iteration count of a PKCS#12 structure: a minimal positive INTEGER
// content within 1..MaxPBEIterationCount; false otherwise.
bool ReadPKCS12IterationCount(ByteSpan Content, int32_t& Count) noexcept;
// Minimal two's-complement content of a count (1 and above).
ByteArray WritePKCS12IterationCount(int32_t Count);

}  // namespace ovik
