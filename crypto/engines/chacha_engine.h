#pragma once
// Identity, ChaCha20 and ChaCha20-Poly1305 engines (stream engines: the base
// hands every update step to their stream operations).
#include <array>

#include "crypto/engines/sym_engine.h"

namespace ovik {

#define OVIK_ENGINE_CLASS_API                                                                        \
  static std::unique_ptr<TElBuiltInSymmetricCrypto> CreateByOID(ByteSpan AlgOID, int32_t Mode);     \
  static std::unique_ptr<TElBuiltInSymmetricCrypto> CreateByMode(int32_t Mode);                      \
  static bool IsAlgorithmSupported(int32_t AlgID);                                                   \
  static bool IsAlgorithmSupportedWithMAC(int32_t AlgID, int32_t MACAlgID);                          \
  static bool IsAlgorithmSupportedByOID(ByteSpan AlgOID);                                            \
  static void GetDefaultKeyAndBlockSize(int32_t AlgID, int32_t& KeySize, int32_t& BlockSize);        \
  static void GetDefaultKeyAndBlockSizeByOID(ByteSpan AlgOID, int32_t& KeySize, int32_t& BlockSize);

class TElBuiltInIdentitySymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInIdentitySymmetricCrypto";
  TElBuiltInIdentitySymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override { FKeyMaterial = Key; }

protected:
  void EncryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void DecryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override { EncryptStream(In, Out, Count); }
};

class TElBuiltInChaCha20SymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInChaCha20SymmetricCrypto";
  TElBuiltInChaCha20SymmetricCrypto(int32_t AlgID, int32_t Mode);
  ~TElBuiltInChaCha20SymmetricCrypto() override;
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;
  bool IsContextPropSupported(ByteSpan PropID) override;
  ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default) override;
  void SetContextProp(ByteSpan PropID, ByteSpan Value) override;

protected:
  // The block position and unused keystream carry over between update
  // steps, so a message may be split anywhere, as in CTR.
  void EncryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void DecryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override { EncryptStream(In, Out, Count); }
  void ExpandKeyForEncryption() override { Restart(); }
  void ExpandKeyForDecryption() override { Restart(); }
  void Restart();

  uint32_t FInitialCounter = 0;
  uint32_t FCounter = 0;
  uint8_t FKeystream[64] = {};
  uint32_t FKeystreamPos = 64;
};

class TElBuiltInAEADChaCha20Poly1305SymmetricCrypto : public TElBuiltInSymmetricCrypto {
public:
  static constexpr const char* ClassName = "TElBuiltInAEADChaCha20Poly1305SymmetricCrypto";
  TElBuiltInAEADChaCha20Poly1305SymmetricCrypto(int32_t AlgID, int32_t Mode);
  OVIK_ENGINE_CLASS_API
  void SetKey(TElCustomCryptoKey* Key) override;
  bool IsContextPropSupported(ByteSpan PropID) override;
  ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default) override;
  void SetContextProp(ByteSpan PropID, ByteSpan Value) override;
  // An empty message never reaches the stream operations (an update step
  // of 0 bytes does nothing), yet its tag still covers the associated
  // data: the final steps compute or check it then.
  void FinalizeEncryption(void* OutBuffer, int32_t& OutSize) override;
  void FinalizeDecryption(void* OutBuffer, int32_t& OutSize) override;

protected:
  void EncryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void DecryptStream(const uint8_t* In, uint8_t* Out, size_t Count) override;
  void FinalizeMessage(bool Encrypting, void* OutBuffer, int32_t& OutSize);
  void ExpandKeyForEncryption() override { FMessageDone = false; }
  void ExpandKeyForDecryption() override { FMessageDone = false; }

  ByteArray FAssociatedData;
  std::array<uint8_t, 16> FTag{};
  uint8_t FAEADMode = 0;
  // Whether an update step has run the AEAD since the initialisation.
  bool FMessageDone = false;
};

}  // namespace ovik
