#pragma once
// RFC 8032 EdDSA on raw octet strings: Ed25519, Ed25519ctx, Ed25519ph,
// Ed448 and Ed448ph. Secret keys are the 32- or 57-octet seeds; messages are
// a range of a byte array. Wrong lengths raise EElBasicCryptoError before
// any output is written.
//
// Signing recomputes the public key from the seed and refuses a supplied
// one that differs, so that no signature is ever made with a foreign key.
// Verification is strict (RFC 8032 5.1.7 / 5.2.7): S must be below L and
// the public key and R must be canonical encodings.
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

void Ed25519Sign(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& PublicKey,
                 const ByteArray& SecretKey, ByteArray& Signature);
void Ed25519CtxSign(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
                    const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature);
void Ed25519PhSign(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                   const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature);
bool Ed25519Verify(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& PublicKey,
                   const ByteArray& Signature);
bool Ed25519CtxVerify(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
                      const ByteArray& PublicKey, const ByteArray& Signature);
bool Ed25519PhVerify(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                     const ByteArray& PublicKey, const ByteArray& Signature);
void Ed25519DerivePublicKey(const ByteArray& SecretKey, ByteArray& PublicKey);
void Ed25519Generate(ByteArray& PublicKey, ByteArray& SecretKey);

void Ed448Sign(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
               const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature);
void Ed448PhSign(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                 const ByteArray& PublicKey, const ByteArray& SecretKey, ByteArray& Signature);
bool Ed448Verify(const ByteArray& Message, size_t Start, size_t Count, const ByteArray& Context,
                 const ByteArray& PublicKey, const ByteArray& Signature);
bool Ed448PhVerify(const ByteArray& Message, size_t Start, size_t Count, bool IsPrehash, const ByteArray& Context,
                   const ByteArray& PublicKey, const ByteArray& Signature);
void Ed448DerivePublicKey(const ByteArray& SecretKey, ByteArray& PublicKey);
void Ed448Generate(ByteArray& PublicKey, ByteArray& SecretKey);

}  // namespace ovik
