#pragma once
// What the PFX reader and writer share: the object identifiers of the bags
// and attributes, and the MAC over the AuthenticatedSafe.
#include <cstdint>

#include "crypto/keyfile/password_kdf.h"
#include "rtl/bytes.h"

namespace ovik::pkcs12 {

// 1.2.840.113549.1.12.10.1.n, n = 1 keyBag ... 6 safeContentsBag
inline constexpr uint8_t kBagPrefix[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01};
inline constexpr uint8_t kShroudedKeyBagNumber = 2, kCertBagNumber = 3, kCRLBagNumber = 4;
inline constexpr uint8_t kFriendlyName[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x14};
inline constexpr uint8_t kLocalKeyId[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x15};
inline constexpr uint8_t kX509Certificate[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x16, 0x01};
inline constexpr uint8_t kX509CRL[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x17, 0x01};
inline constexpr uint8_t kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline constexpr uint8_t kEncryptedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};

// HMAC of Data under the PKCS#12 MAC key (ID 3) derived with Digest; empty
// when the digest has no HMAC or no known size.
ByteArray ComputeMAC(int32_t Digest, ByteSpan Password, TSBPKCS12EmptyPasswordForm Form, ByteSpan Salt,
                     int32_t Iterations, ByteSpan Data);

}  // namespace ovik::pkcs12
