#pragma once
// EC key generation, ECDSA signing and verification (X9.62, SEC 1,
// FIPS 186-4) over prime and binary curves, and the ECPrivateKey encoding.
// The curve comes as big-endian byte arrays; outputs follow the size
// convention: Size holds the capacity, a small one gives false with the
// needed sizes stored.
#include <cstddef>
#include <cstdint>

#include "crypto/pubkey/ec_domain.h"

namespace ovik {

// Flags bit 0: the whole hash is the integer e (otherwise its leftmost
// bits, as many as N has).
constexpr uint32_t ECDSA_FLAG_WHOLE_HASH = 1;

bool GenerateECKey(ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t FieldType,
                   uint32_t Field, uint8_t* D, size_t& DSize, uint8_t* QX, size_t& QXSize, uint8_t* QY,
                   size_t& QYSize);

// The nonce is drawn from nLen + 8 random bytes reduced mod N; the scalar
// multiplication and the modular arithmetic run in constant time.
bool SignECDSA(ByteSpan Hash, ByteSpan D, ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P,
               uint32_t FieldType, uint32_t Field, uint32_t Flags, uint8_t* R, size_t& RSize, uint8_t* S,
               size_t& SSize);

bool VerifyECDSA(ByteSpan Hash, ByteSpan QX, ByteSpan QY, ByteSpan R, ByteSpan S, ByteSpan A, ByteSpan B, ByteSpan X,
                 ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t FieldType, uint32_t Field, uint32_t Flags);

// RFC 5915 ECPrivateKey (DER).
bool EncodeECPrivateKey(ByteSpan D, ByteSpan QX, ByteSpan QY, uint32_t Curve, uint8_t* Buffer, size_t& Size);

bool IsExternalGenerationAvailable();
bool ExternalGenerateECKey(ByteSpan A, ByteSpan B, ByteSpan X, ByteSpan Y, ByteSpan N, ByteSpan P, uint32_t Curve,
                           ByteSpan CurveOID, uint32_t FieldType, uint32_t Field, uint8_t* D, size_t& DSize,
                           uint8_t* QX, size_t& QXSize, uint8_t* QY, size_t& QYSize);

}  // namespace ovik
