#pragma once
// Password-based key derivation: how a password text becomes octets, PBKDF1
// and PBKDF2 (RFC 8018) and the PKCS#12 derivation (RFC 7292 Appendix B.2).
#include <cstdint>
#include <string_view>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

// Counts outside 1..MaxPBEIterationCount are refused by every derivation, so
// that a hostile file can neither yield a key of zeros nor hang the reader.
constexpr int32_t MaxPBEIterationCount = 10000000;
// The count written for new encrypted keys unless the process says otherwise.
constexpr int32_t DefaultPBEIterationCount = 100000;
// Process-wide: the count new password-encrypted keys are written with.
// Counts outside 1..MaxPBEIterationCount raise EElPKCS5InvalidParameterError.
int32_t GetDefDeriveKeyIterations() noexcept;
void SetDefDeriveKeyIterations(int32_t Count);

// pweUTF8 is what OpenSSL and other peers use; pweLowBytes (the low 8 bits of
// each UTF-16 unit) is how older files of this system were written.
enum TSBPasswordEncoding : uint8_t { pweUTF8, pweLowBytes };
SecureBytes PasswordToBytes(std::string_view Password, TSBPasswordEncoding Encoding);
// The forms a reader tries in turn: UTF-8, then the low-byte form when it
// gives other octets.
std::vector<SecureBytes> PasswordCandidates(std::string_view Password);

// BMPString of the password (UTF-16BE, surrogate pairs for characters past
// the BMP) with its two-octet terminator; empty for an empty password.
SecureBytes PKCS12PasswordBytes(std::string_view Password);

enum TSBPKCS12EmptyPasswordForm : uint8_t { epfNoBytes, epfTerminator };

// Raise EElPKCS5InvalidParameterError for counts outside 1..MaxPBEIterationCount.
void CheckPBEIterationCount(int32_t Count);

// ID 1 key, 2 IV, 3 MAC key. The block length v is the digest's own input
// block (as OpenSSL takes it); an unknown digest gives an empty result.
SecureBytes PKCS12DeriveKey(uint8_t ID, int32_t HashAlgorithm, ByteSpan Password, ByteSpan Salt,
                            int32_t Iterations, int32_t Length,
                            TSBPKCS12EmptyPasswordForm EmptyForm = epfNoBytes);
// T = Hash^c(P || S), cut to Length; Length may not exceed the digest.
SecureBytes PBKDF1(int32_t HashAlgorithm, ByteSpan Password, ByteSpan Salt, int32_t Iterations,
                   int32_t Length);
// PRF is an HMAC identifier (0x7301 HMAC-SHA-1, ...).
SecureBytes PBKDF2(int32_t PRF, ByteSpan Password, ByteSpan Salt, int32_t Iterations, int32_t Length);

// Digest input block in bytes, 0 when unknown.
int32_t DigestBlockSize(int32_t HashAlgorithm) noexcept;

}  // namespace ovik
