#pragma once
// ChaCha20, Poly1305 and their AEAD combination (RFC 8439). One-shot
// functions over whole byte arrays; nothing is kept between calls.
#include <array>
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

using TPoly1305Tag = std::array<uint8_t, 16>;

// Raises EElBasicCryptoError "Wrong Poly1305 key size" unless the one-time
// key is 32 bytes.
void Poly1305MAC(TPoly1305Tag& tag, ByteSpan key, ByteSpan message);

// One 64-byte keystream block; no size checks (callers check).
void ChaCha20Block(ByteArray& block, ByteSpan key, ByteSpan nonce, uint32_t counter);
// result := data[0..count-1] XOR keystream from the initial counter. The key
// must be 32 bytes and the nonce 12 ("Wrong ChaCha20 key size" / "Wrong
// ChaCha20 nonce size", key checked first). The counter wraps modulo 2^32
// and never carries into the nonce.
void ChaCha20Encrypt(ByteArray& result, ByteSpan key, ByteSpan nonce, uint32_t counter, ByteSpan data, size_t count);
void ChaCha20Decrypt(ByteArray& result, ByteSpan key, ByteSpan nonce, uint32_t counter, ByteSpan data, size_t count);
// The first 32 bytes of the keystream block with counter 0.
void ChaCha20Poly1305KeyGen(ByteArray& otk, ByteSpan key, ByteSpan nonce);

// MAC-input layouts: 0 RFC 8439 (padding to 16 and the two lengths), 1 the
// associated data and ciphertext only, 2 each followed by its 64-bit length.
// Other values act as 0.
void AEADChaCha20Poly1305Encrypt(ByteArray& ciphertext, ByteSpan key, ByteSpan nonce, ByteSpan plaintext,
                                 size_t count, ByteSpan aad, uint8_t layout, TPoly1305Tag& tag);
// True and the plaintext when the tag matches (compared in constant time);
// false and an empty plaintext otherwise, with nothing deciphered.
bool AEADChaCha20Poly1305Decrypt(ByteSpan key, ByteSpan nonce, ByteSpan ciphertext, size_t count, ByteSpan aad,
                                 const TPoly1305Tag& tag, uint8_t layout, ByteArray& plaintext);

}  // namespace ovik
