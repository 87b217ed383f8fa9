#pragma once
// Base of every key the built-in provider makes, and base of its public-key
// operation objects (the operation protocol and the one-shot encryption).
#include <cstdint>
#include <functional>
#include <string>

#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"

namespace ovik {

class TElStream;

class TElBuiltInCryptoKey : public TElCustomCryptoKey {
public:
  explicit TElBuiltInCryptoKey(TElCustomCryptoProvider* Provider) : TElCustomCryptoKey(Provider) {}
  // Value and IV live in wiping buffers; nothing else holds a copy.
  ~TElBuiltInCryptoKey() override = default;

  int32_t GetMode() override { return FMode; }
  void SetMode(int32_t Value) override { FMode = Value; }
  ByteArray GetIV() override { return FIV; }
  void SetIV(ByteSpan Value) override { FIV.assign(Value.begin(), Value.end()); }
  SecureBytes GetValue() override { return FValue; }
  void SetValue(ByteSpan Value) override { FValue.assign(Value.begin(), Value.end()); }
  std::string GetKeyID() override;
  void Reset() override { FHandle = 0; }
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  ByteArray GetKeyAttribute(const std::string& Name, bool& Found, ByteSpan Default) override;
  void SetKeyAttribute(const std::string& Name, ByteSpan Value) override;
  void ChangeAlgorithm(int32_t Algorithm) override;
  void PrepareForEncryption(bool MultiUse = false) override;
  void PrepareForSigning(bool MultiUse = false) override;
  void CancelPreparation() override {}
  bool GetAsyncOperationFinished() override { return false; }
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override;
  void Persistentiate() override {}

  // Read-only view for engines, so that the key value is not copied.
  const SecureBytes& ValueRef() const noexcept { return FValue; }
  const ByteArray& IVRef() const noexcept { return FIV; }
  int64_t GetHandle() const noexcept { return FHandle; }
  using TElCustomCryptoKey::GetKeyProp;

protected:
  int32_t FMode = 0;
  ByteArray FIV;
  SecureBytes FValue;
  // The built-in key-container store is not part of this system: keys are
  // always free keys and these stay empty.
  void* FKeyContainer = nullptr;
  void* FContainerEntry = nullptr;
  int64_t FHandle = 0;
};

// Key class for a public-key algorithm id, registered by the key units.
using TElBuiltInKeyFactory = std::function<TElBuiltInCryptoKey*(TElCustomCryptoProvider* Provider)>;
void RegisterBuiltInKeyClass(int32_t Algorithm, TElBuiltInKeyFactory Factory);
// nil when no key class serves the algorithm.
TElBuiltInCryptoKey* CreateKeyForAlgorithm(TElCustomCryptoProvider* Provider, int32_t Algorithm, int32_t Mode);

// Values of the RSA key's key-format property.
const ByteArray& SB_BUILTIN_KEYFORMAT_PKCS1();
const ByteArray& SB_BUILTIN_KEYFORMAT_OAEP();
const ByteArray& SB_BUILTIN_KEYFORMAT_PSS();

class TElBuiltInPublicKeyCrypto {
public:
  TElBuiltInPublicKeyCrypto() { ResetOutput(); }
  explicit TElBuiltInPublicKeyCrypto(ByteSpan /*OID*/) : TElBuiltInPublicKeyCrypto() {}
  explicit TElBuiltInPublicKeyCrypto(int32_t /*Algorithm*/) : TElBuiltInPublicKeyCrypto() {}
  virtual ~TElBuiltInPublicKeyCrypto() = default;
  TElBuiltInPublicKeyCrypto(const TElBuiltInPublicKeyCrypto&) = delete;
  TElBuiltInPublicKeyCrypto& operator=(const TElBuiltInPublicKeyCrypto&) = delete;

  virtual bool GetSupportsEncryption();
  virtual bool GetSupportsSigning();
  virtual void SetKeyMaterial(TElCustomCryptoKey* Key) { FKeyMaterial = Key; }
  virtual void WriteToOutput(const void* Buffer, int32_t Size);
  virtual void Reset() { ResetOutput(); }
  static bool IsAlgorithmSupported(int32_t) { return false; }
  static bool IsAlgorithmSupportedByOID(ByteSpan) { return false; }
  static std::string GetName() { return "Empty"; }
  static std::string GetDescription() { return "Base class for public key encryption. Do not instantiate."; }

  virtual void SignInit(bool Detached);
  virtual void SignUpdate(const void* Buffer, int32_t Size);
  virtual void SignFinal(void* Buffer, int32_t& Size);
  virtual void EncryptInit();
  virtual void EncryptUpdate(const void* Buffer, int32_t Size);
  virtual void EncryptFinal();
  virtual void DecryptInit();
  virtual void DecryptUpdate(const void* Buffer, int32_t Size);
  virtual void DecryptFinal();
  virtual void VerifyInit(bool Detached, const void* Signature, int32_t SigSize);
  virtual void VerifyUpdate(const void* Buffer, int32_t Size);
  virtual int32_t VerifyFinal();
  virtual int32_t EstimateOutputSize(const void* InBuffer, int64_t InSize, int32_t Operation);
  int32_t EstimateOutputSize(int64_t InSize, int32_t Operation) { return EstimateOutputSize(nullptr, InSize, Operation); }

  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void ResetOutput();

  TElCustomCryptoKey* GetKeyMaterial() const noexcept { return FKeyMaterial; }
  const SecureBytes& GetOutput() const noexcept { return FOutput; }
  bool GetInputIsHash() const noexcept { return FInputIsHash; }
  void SetInputIsHash(bool v) noexcept { FInputIsHash = v; }
  uint8_t GetAccelerationMode() const noexcept { return FAccelerationMode; }
  void SetAccelerationMode(uint8_t v) noexcept { FAccelerationMode = v; }

protected:
  TElCustomCryptoKey* FKeyMaterial = nullptr;
  // Decrypted data and shared secrets land here: wiped when dropped.
  SecureBytes FOutput;
  TElStream* FOutputStream = nullptr;
  bool FOutputIsStream = false;
  bool FFinished = false;
  bool FInputIsHash = false;
  uint8_t FAccelerationMode = 0;

private:
  template <bool Encrypting>
  void OneShot(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
};

}  // namespace ovik
