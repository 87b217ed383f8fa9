#include "crypto/cipher/rc4.h"

#include <cstring>

#include "crypto/cipher/cipher_errors.h"

namespace ovik {

void RC4ExpandKey(ByteSpan key, uint8_t s[256]) {
  size_t t = key.size();
  if (t == 0 || t > 32) throw EElEncryptionError("Invalid key size [" + std::to_string(t * 8) + " bits]");
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; i += 8) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      j = uint8_t(j + s[i + k] + key[(i + k) % t]);
      uint8_t tmp = s[i + k];
      s[i + k] = s[j];
      s[j] = tmp;
    }
  }
}

void RC4Initialize(TRC4Context& ctx, ByteSpan key) {
  uint8_t s[256];
  RC4ExpandKey(key, s);
  ctx.J = 0;
  ctx.I = 0;
  std::memcpy(ctx.S, s, 256);
  SecureZero(s, sizeof s);
}

bool RC4Encrypt(TRC4Context& ctx, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  uint8_t i = ctx.I, j = ctx.J;
  uint8_t* s = ctx.S;
  for (size_t n = 0; n < count; ++n) {
    i = uint8_t(i + 1);
    uint8_t si = s[i];
    j = uint8_t(j + si);
    uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    out[n] = in[n] ^ s[uint8_t(si + sj)];
  }
  ctx.I = i;
  ctx.J = j;
  return true;
}

bool RC4Decrypt(TRC4Context& ctx, const uint8_t* in, uint8_t* out, size_t count) noexcept {
  return RC4Encrypt(ctx, in, out, count);
}

}  // namespace ovik
