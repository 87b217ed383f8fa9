/*
 * Runs AES-CBC, AES-ECB and RC4 over a whole buffer and returns a new one of the same length. Both
 * AES functions check the block length first, then let TPDFAESKey pick the key schedule and round
 * count by key size. No state outlives a call.
 */
#include "pdf/document/pdf_cipher.h"

#include <cstring>

#include "crypto/cipher/aes.h"
#include "crypto/cipher/rc4.h"
#include "pdf/document/document_errors.h"

namespace ovik {
namespace {

// The schedule of a 16 or 32-byte key, inverted for decryption.
struct TPDFAESKey {
  TAESKeySchedule128 K128{};
  TAESKeySchedule256 K256{};
  // Points into K128 or K256 of this same object, so it must not outlive it.
  const uint32_t* Schedule = nullptr;
  int Rounds = 0;
  TPDFAESKey(ByteSpan key, bool encrypt) {
    if (key.size() == 16) {
      AESExpandKey128(key.data(), K128);
      if (!encrypt) AESInvertKey128(K128);
      Schedule = K128.W;
      Rounds = 10;
    } else if (key.size() == 32) {
      AESExpandKey256(key.data(), K256);
      if (!encrypt) AESInvertKey256(K256);
      Schedule = K256.W;
      Rounds = 14;
    } else {
      throw EElPDFSecurityHandlerError(0xB0001, "Internal error ElPDFSecurityHandler.AESKey.1");
    }
  }
};

// Empty data passes; 20 bytes raise 0xB0125, since 20 % 16 is 4.
void CheckBlocks(ByteSpan data) {
  if (data.size() % 16 != 0) throw EElPDFSecurityHandlerError(0xB0125, "Invalid block cipher padding");
}

}  // namespace

ByteArray PDFAESCBC(bool encrypt, ByteSpan key, const uint8_t* iv, ByteSpan data) {
  CheckBlocks(data);
  TPDFAESKey k(key, encrypt);
  ByteArray out(data.size());
  size_t blocks = data.size() / 16;
  // With no blocks iv is never read, and the decrypting branch would otherwise write out[0..15]
  // into an empty buffer.
  if (blocks == 0) return out;
  if (encrypt) {
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    // Each block is mixed with the ciphertext before it, so blocks must go one at a time.
    for (size_t b = 0; b < blocks; ++b) {
      for (int i = 0; i < 16; ++i) chain[i] ^= data[b * 16 + size_t(i)];
      AESEncryptBlocks(k.Schedule, k.Rounds, chain, chain, 1);
      std::memcpy(out.data() + b * 16, chain, 16);
    }
    SecureZero(chain, sizeof chain);
  } else {
    // Blocks decrypt independently; the chaining is a XOR afterwards.
    AESDecryptBlocks(k.Schedule, k.Rounds, data.data(), out.data(), blocks);
    for (int i = 0; i < 16; ++i) out[size_t(i)] ^= iv[i];
    // The XOR takes ciphertext from data, not out: byte 16 uses data[0].
    for (size_t i = 16; i < data.size(); ++i) out[i] ^= data[i - 16];
  }
  return out;
}

ByteArray PDFAESECB(bool encrypt, ByteSpan key, ByteSpan data) {
  CheckBlocks(data);
  TPDFAESKey k(key, encrypt);
  ByteArray out(data.size());
  if (encrypt) AESEncryptBlocks(k.Schedule, k.Rounds, data.data(), out.data(), data.size() / 16);
  else AESDecryptBlocks(k.Schedule, k.Rounds, data.data(), out.data(), data.size() / 16);
  return out;
}

ByteArray PDFRC4(ByteSpan key, ByteSpan data) {
  TRC4Context ctx;
  RC4Initialize(ctx, key);
  ByteArray out(data.size());
  // RC4 XORs a keystream, so this one call both encrypts and decrypts.
  if (!data.empty()) RC4Encrypt(ctx, data.data(), out.data(), data.size());
  return out;
}

}  // namespace ovik
