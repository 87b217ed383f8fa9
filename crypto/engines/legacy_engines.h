/*
 * Declares five engines that plug ciphers into the shared symmetric engine by overriding its hooks
 * for key expansion and for blocks or streams. Block hooks transform 32-bit words in place, two
 * for an 8-byte block and four for a 16-byte one, while RC4 overrides the stream hooks instead.
 * The expanded key lives in the object, so an expansion must come before any data. DES, triple DES
 * and Camellia keep one direction at a time in it.
 */
#pragma once
// RC2, RC4, DES, triple DES and Camellia behind the built-in engine.
#include "crypto/cipher/camellia.h"
#include "crypto/cipher/des.h"
#include "crypto/cipher/rc2.h"
#include "crypto/cipher/rc4.h"
#include "crypto/engines/chacha_engine.h"
#include "crypto/engines/sym_engine.h"

namespace ovik {

class TElBuiltInRC2SymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInRC2SymmetricCrypto";
  TElBuiltInRC2SymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;

protected:
  void EncryptBlock8(uint32_t& w0, uint32_t& w1) override { RC2EncryptBlock(w0, w1, FSchedule); }
  void DecryptBlock8(uint32_t& w0, uint32_t& w1) override { RC2DecryptBlock(w0, w1, FSchedule); }
  void ExpandKeyForEncryption() override { RC2ExpandKey(KeyValue(), FSchedule); }
  // RC2 uses the same schedule both ways; the direction lies in the block routine.
  void ExpandKeyForDecryption() override { RC2ExpandKey(KeyValue(), FSchedule); }
  TRC2KeySchedule FSchedule{};
};

class TElBuiltInRC4SymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInRC4SymmetricCrypto";
  TElBuiltInRC4SymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;
  bool IsContextPropSupported(ByteSpan PropID) override;
  ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default) override;
  void SetContextProp(ByteSpan PropID, ByteSpan Value) override;

protected:
  // The context moves on with the data, so a message split over several calls continues the same
  // keystream.
  void EncryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override { RC4Encrypt(FContext, In, Out, Count); }
  void DecryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override { RC4Decrypt(FContext, In, Out, Count); }
  // Both directions start the keystream from the key, then drop the skip.
  void ExpandKeyForEncryption() override;
  void ExpandKeyForDecryption() override { ExpandKeyForEncryption(); }
  // Bytes of keystream to drop after each key expansion; 0 or less drops none.
  int32_t FSkip = 0;
  TRC4Context FContext{};
};

class TElBuiltInDESSymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInDESSymmetricCrypto";
  TElBuiltInDESSymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;

protected:
  void EncryptBlock8(uint32_t& w0, uint32_t& w1) override { DESProcessBlock(w0, w1, FSchedule); }
  // The same call as for encryption: DES decryption differs just in the order of the subkeys,
  // which ExpandKeyForDecryption has put in FSchedule.
  void DecryptBlock8(uint32_t& w0, uint32_t& w1) override { DESProcessBlock(w0, w1, FSchedule); }
  void ExpandKeyForEncryption() override { DESExpandEncryptionKey(KeyValue().data(), FSchedule); }
  void ExpandKeyForDecryption() override { DESExpandDecryptionKey(KeyValue().data(), FSchedule); }
  TDESKeySchedule FSchedule{};
};

class TElBuiltIn3DESSymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltIn3DESSymmetricCrypto";
  TElBuiltIn3DESSymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;

protected:
  void EncryptBlock8(uint32_t& w0, uint32_t& w1) override { TripleDESProcessBlock(w0, w1, FKey1, FKey2, FKey3); }
  void DecryptBlock8(uint32_t& w0, uint32_t& w1) override { TripleDESProcessBlock(w0, w1, FKey1, FKey2, FKey3); }
  void ExpandKeyForEncryption() override;
  void ExpandKeyForDecryption() override;
  // Numbered by order of use, not by place in the key: FKey1 comes from the first 8 key bytes when
  // encrypting but from the last 8 when decrypting.
  TDESKeySchedule FKey1{}, FKey2{}, FKey3{};
};

class TElBuiltInCamelliaSymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInCamelliaSymmetricCrypto";
  TElBuiltInCamelliaSymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;

protected:
  void EncryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) override {
    // Camellia runs 18 rounds for a 16-byte key and 24 for longer ones; the last argument is false
    // for 16 and true for 24 or 32.
    CamelliaProcessBlock(w0, w1, w2, w3, FSchedule, FKeySize > 16);
  }
  void DecryptBlock16(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) override {
    CamelliaProcessBlock(w0, w1, w2, w3, FSchedule, FKeySize > 16);
  }
  void ExpandKeyForEncryption() override { CamelliaExpandEncryptionKey(KeyValue(), FSchedule); }
  void ExpandKeyForDecryption() override { CamelliaExpandDecryptionKey(KeyValue(), FSchedule); }
  TCamelliaKeySchedule FSchedule{};
};

}  // namespace ovik
