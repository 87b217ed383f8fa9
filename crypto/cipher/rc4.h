#pragma once
// RC4 keystream. The context carries the indices between calls, so that
// consecutive calls continue one keystream.
#include <cstddef>
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

struct TRC4Context {
  uint8_t J;
  uint8_t I;
  uint8_t S[256];
  ~TRC4Context() { SecureZero(S, sizeof S); }
};

// Raise EElEncryptionError "Invalid key size [N bits]" for an empty key or
// one longer than 32 bytes; the context is then left as it was.
void RC4ExpandKey(ByteSpan key, uint8_t permutation[256]);
void RC4Initialize(TRC4Context& ctx, ByteSpan key);
// XOR count keystream bytes into output; input and output may coincide.
bool RC4Encrypt(TRC4Context& ctx, const uint8_t* input, uint8_t* output, size_t count) noexcept;
bool RC4Decrypt(TRC4Context& ctx, const uint8_t* input, uint8_t* output, size_t count) noexcept;

}  // namespace ovik
