/*
 * Runs a whole-buffer encryption or decryption on a cipher created for that call alone, and looks
 * up block lengths from the factory.
 */
#include "crypto/keyfile/cipher_call.h"

namespace ovik::keyfile {

SecureBytes RunCipher(int32_t Algorithm, TSBSymmetricCryptoMode Mode, ByteSpan Key, ByteSpan IV, int32_t Padding,
                      bool Encrypt, ByteSpan Data) {
  TElSymmetricCryptoFactory factory;
  std::unique_ptr<TElSymmetricCrypto> c = factory.CreateInstance(Algorithm, Mode);
  if (!c) throw EElSymmetricCryptoError("Unsupported algorithm");
  TElSymmetricKeyMaterial km;
  km.SetKey(Key);
  if (!IV.empty()) km.SetIV(IV);
  c->SetKeyMaterial(&km);
  c->SetPadding(Padding);
  // Encrypt yields a ByteArray, so its bytes are copied into the secure result type.
  if (Encrypt) {
    ByteArray out = c->Encrypt(Data);
    return SecureBytes(out.begin(), out.end());
  }
  return c->Decrypt(Data);
}

int32_t CipherBlockLength(int32_t Algorithm) {
  TElSymmetricCryptoFactory factory;
  // Starting at 0 gives an unknown algorithm its documented result.
  int32_t key = 0, block = 0;
  factory.GetDefaultKeyAndBlockLength(Algorithm, key, block);
  return block;
}

}  // namespace ovik::keyfile
