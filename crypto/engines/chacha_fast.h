#pragma once
// ChaCha20 keystream with eight blocks in vector registers where the
// processor has AVX2, an incremental Poly1305, and the AEAD built on them
// without copying the message. Results equal the primitives of the cipher
// library.
#include <cstddef>
#include <cstdint>

#include "crypto/cipher/chacha20.h"
#include "crypto/engines/poly1305_simd.h"
#include "rtl/bytes.h"

namespace ovik::chacha_fast {

// Out := In XOR keystream from block Counter; Count may be any length.
void Xor(const uint8_t Key[32], const uint8_t Nonce[12], uint32_t Counter, const uint8_t* In, uint8_t* Out,
         size_t Count) noexcept;

class TPoly1305 {
public:
  explicit TPoly1305(const uint8_t Key[32]) noexcept;
  ~TPoly1305();
  void Update(const uint8_t* Data, size_t Count) noexcept;
  void Finish(uint8_t Tag[16]) noexcept;
  // Out := In XOR keystream from block Counter, then Update(Out), for a
  // prefix of whole eight-block groups, in one pass where the processor has
  // AVX2 but not AVX-512 (the MAC then runs on the integer units
  // while the cipher holds the vector units). Returns the bytes done: 0
  // elsewhere, or while a partial block is buffered.
  size_t XorUpdate(const uint8_t Key[32], const uint8_t Nonce[12], uint32_t Counter, const uint8_t* In, uint8_t* Out,
                   size_t Count) noexcept;
  // Update(In), and Stream := keystream from block Counter, for a prefix of
  // whole eight-block groups in one pass on the same processors as
  // XorUpdate; returns the bytes done (0 elsewhere).
  size_t UpdateKeystream(const uint8_t Key[32], const uint8_t Nonce[12], uint32_t Counter, const uint8_t* In,
                         uint8_t* Stream, size_t Count) noexcept;

private:
  void Blocks(const uint8_t* Data, size_t Blocks, uint64_t HiBit) noexcept;
  uint64_t FR[3], FH[3], FPad[2];
  uint8_t FBuffer[16];
  size_t FBuffered = 0;
  poly1305_simd::TPowers FPowers;
  bool FPowersReady = false;
};

// Layouts: 0 RFC 8439, 1 A || C, 2 A || len(A) || C || len(C).
void AEADEncrypt(ByteSpan Key, ByteSpan Nonce, const uint8_t* In, uint8_t* Out, size_t Count, ByteSpan AAD,
                 uint8_t Layout, TPoly1305Tag& Tag);
// Checks the tag before anything is written; false on a mismatch.
bool AEADDecrypt(ByteSpan Key, ByteSpan Nonce, const uint8_t* In, uint8_t* Out, size_t Count, ByteSpan AAD,
                 uint8_t Layout, const TPoly1305Tag& Tag);

}  // namespace ovik::chacha_fast
