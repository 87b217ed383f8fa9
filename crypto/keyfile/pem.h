#pragma once
// PEM blocks: binary data to "-----BEGIN label-----" text and back, with the
// older protection of a block by "Proc-Type: 4,ENCRYPTED" and "DEK-Info:"
// header lines (key from the password by OpenSSL's EVP_BytesToKey with MD5
// and one round), and the tests that tell Base64 or PEM text.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/front/symmetric_crypto.h"
#include "crypto/keyfile/keyfile_errors.h"
#include "rtl/bytes.h"

namespace ovik {

inline constexpr std::string_view PEMBeginCertificate = "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view PEMEndCertificate = "-----END CERTIFICATE-----";
inline constexpr std::string_view PEMDEKInfo = "DEK-Info:";

// Algorithm: 0x7002 DES, 0x7003 triple DES, 0x7005..0x7007 AES, or 0x700A
// for a plain block. Mode cmDefault or cmCBC, or cmCFB (whole-block
// feedback, "DES-EDE3-CFB") for triple DES. Size protocol: OutSize below the
// block's length gets that length and false; unsupported choices give false
// with OutSize 0. Passwords become key bytes as UTF-8.
bool PEMEncode(const void* Buffer, int32_t Size, void* OutBuffer, int32_t& OutSize, const std::string& Header,
               int32_t Algorithm, TSBSymmetricCryptoMode Mode, const std::string& Password);
bool PEMEncode(const void* Buffer, int32_t Size, void* OutBuffer, int32_t& OutSize, const std::string& Header,
               int32_t Algorithm, const std::string& Password);
// Encrypt true: "DES-EDE3-CBC"; false: a plain block.
bool PEMEncode(const void* Buffer, int32_t Size, void* OutBuffer, int32_t& OutSize, const std::string& Header,
               bool Encrypt, const std::string& Password);
// The first PEM block of the buffer. Header receives the label as soon as
// it is read. Returns 0 or 7425..7428; with 7427 OutSize is the size needed.
int32_t PEMDecode(const void* Buffer, int32_t Size, void* OutBuffer, const std::string& Password, int32_t& OutSize,
                  std::string& Header);

// C++ forms. PEMEncodeBytes gives an empty result where PEMEncode fails.
ByteArray PEMEncodeBytes(ByteSpan Data, const std::string& Header, int32_t Algorithm, TSBSymmetricCryptoMode Mode,
                         const std::string& Password);
int32_t PEMDecodeBytes(ByteSpan Buffer, const std::string& Password, SecureBytes& Out, std::string& Header);

// Raises EElPEMError for 7425..7428; nothing for any other code.
void RaisePEMError(int32_t Code);

bool IsBase64(const void* Buffer, int32_t Size);
// UTF-16LE text; Size counts bytes.
bool IsBase64Unicode(const void* Buffer, int32_t Size);
bool HasPEMHeader(const void* Buffer, int32_t Size);

// D1 = MD5(P || S), Di = MD5(Di-1 || P || S), S the first 8 IV bytes.
SecureBytes PEMDeriveKey(ByteSpan Password, ByteSpan IV, int32_t KeyLength);

}  // namespace ovik
