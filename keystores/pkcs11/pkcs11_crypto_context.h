#pragma once
// An operation of the token crypto provider in progress, and the options
// that steer what the provider claims and how it signs.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/provider/crypto_provider.h"
#include "rtl/bytes.h"

namespace ovik {

class TElHashFunction;
class TElPKCS11CryptoKey;
class TElPKCS11CryptoProvider;
class TElPKCS11SessionInfo;

class TElPKCS11CryptoProviderOptions : public TElCustomCryptoProviderOptions {
public:
  TElPKCS11CryptoProviderOptions() { InitOwn(); }
  ~TElPKCS11CryptoProviderOptions() override = default;
  void Init() override;
  // Copies every setting but the per-operation PIN: a copy of the options
  // is no licence to sign with the original's card.
  void Assign(const TElCustomCryptoProviderOptions& Source) override;

  bool GetPublicKeyAlgorithmsEnabled() const noexcept { return FPublicKeyAlgorithmsEnabled; }
  void SetPublicKeyAlgorithmsEnabled(bool v) noexcept { FPublicKeyAlgorithmsEnabled = v; }
  bool GetSymmetricAlgorithmsEnabled() const noexcept { return FSymmetricAlgorithmsEnabled; }
  void SetSymmetricAlgorithmsEnabled(bool v) noexcept { FSymmetricAlgorithmsEnabled = v; }
  bool GetHashAlgorithmsEnabled() const noexcept { return FHashAlgorithmsEnabled; }
  void SetHashAlgorithmsEnabled(bool v) noexcept { FHashAlgorithmsEnabled = v; }
  bool GetPublicKeyOperationsEnabled() const noexcept { return FPublicKeyOperationsEnabled; }
  void SetPublicKeyOperationsEnabled(bool v) noexcept { FPublicKeyOperationsEnabled = v; }
  bool GetPreferHashAndSignMechanisms() const noexcept { return FPreferHashAndSignMechanisms; }
  void SetPreferHashAndSignMechanisms(bool v) noexcept { FPreferHashAndSignMechanisms = v; }
  bool GetKeepPublicKeysInMemory() const noexcept { return FKeepPublicKeysInMemory; }
  void SetKeepPublicKeysInMemory(bool v) noexcept { FKeepPublicKeysInMemory = v; }
  bool GetSerializeModuleCalls() const noexcept { return FSerializeModuleCalls; }
  void SetSerializeModuleCalls(bool v) noexcept { FSerializeModuleCalls = v; }
  bool GetAssumeAllSupported() const noexcept { return FAssumeAllSupported; }
  void SetAssumeAllSupported(bool v) noexcept { FAssumeAllSupported = v; }
  bool GetNormalizeCiphertextLength() const noexcept { return FNormalizeCiphertextLength; }
  void SetNormalizeCiphertextLength(bool v) noexcept { FNormalizeCiphertextLength = v; }
  // Held in memory that is wiped when it is replaced, reset or freed.
  const SecureBytes& GetPerOperationPIN() const noexcept { return FPerOperationPIN; }
  void SetPerOperationPIN(const std::string& v) {
    ClearPerOperationPIN();
    FPerOperationPIN.assign(v.begin(), v.end());
  }
  void ClearPerOperationPIN() {
    SecureZero(FPerOperationPIN.data(), FPerOperationPIN.size());
    FPerOperationPIN.clear();
    FPerOperationPIN.shrink_to_fit();
  }
  const ByteArray& GetDefaultPublicExponent() const noexcept { return FDefaultPublicExponent; }
  void SetDefaultPublicExponent(ByteSpan v) { FDefaultPublicExponent.assign(v.begin(), v.end()); }
  bool GetUseGetFunctionList() const noexcept { return FUseGetFunctionList; }
  void SetUseGetFunctionList(bool v) noexcept { FUseGetFunctionList = v; }
  bool GetCreatePublicKeyObjects() const noexcept { return FCreatePublicKeyObjects; }
  void SetCreatePublicKeyObjects(bool v) noexcept { FCreatePublicKeyObjects = v; }
  bool GetRetryObjectCreation() const noexcept { return FRetryObjectCreation; }
  void SetRetryObjectCreation(bool v) noexcept { FRetryObjectCreation = v; }

private:
  void InitOwn();
  bool FPublicKeyAlgorithmsEnabled = true;
  bool FSymmetricAlgorithmsEnabled = false;
  bool FHashAlgorithmsEnabled = false;
  bool FPublicKeyOperationsEnabled = false;
  bool FPreferHashAndSignMechanisms = false;
  bool FKeepPublicKeysInMemory = true;
  // On: threads may share a provider, and a session takes one operation at
  // a time whatever the module's own locking.
  bool FSerializeModuleCalls = true;
  bool FAssumeAllSupported = false;
  bool FNormalizeCiphertextLength = true;
  SecureBytes FPerOperationPIN;
  ByteArray FDefaultPublicExponent{1, 0, 1};
  bool FUseGetFunctionList = false;
  bool FCreatePublicKeyObjects = true;
  bool FRetryObjectCreation = true;
};

class TElPKCS11CryptoContext : public TElCustomCryptoContext {
public:
  // Takes one use of the provider's session for its whole life. A signature
  // algorithm stands for its public-key algorithm and digest.
  TElPKCS11CryptoContext(int32_t Algorithm, int32_t Mode, TElPKCS11CryptoKey* Key, int32_t Operation,
                         TElPKCS11CryptoProvider* Provider, TElParams Params);
  ~TElPKCS11CryptoContext() override;

  int32_t GetAlgorithm() override { return FAlgorithm; }
  int32_t GetAlgorithmClass() override;
  int32_t GetKeySize() override;
  void SetKeySize(int32_t Value) override;
  int32_t GetBlockSize() override;
  void SetBlockSize(int32_t Value) override;
  int32_t GetDigestSize() override;
  void SetDigestSize(int32_t Value) override;
  int32_t GetMode() override { return 0; }
  void SetMode(int32_t Value) override;
  int32_t GetPadding() override { return 0; }
  void SetPadding(int32_t) override {}
  ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default) override;
  void SetContextProp(ByteSpan PropID, ByteSpan Value) override;
  TElCustomCryptoContext* Clone(TElParams Params = nullptr) override;
  int32_t EstimateOutputSize(int64_t InSize) override;

  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  ByteArray GetHashOID() const;
  int32_t GetOperation() const noexcept { return FOperation; }
  TElPKCS11CryptoKey* GetKey() const noexcept { return FKey; }
  uint64_t GetSessionHandle() const noexcept { return FSessionHandle; }
  TElPKCS11SessionInfo* GetSession();
  bool GetInputIsHash() const noexcept { return FInputIsHash; }
  bool GetUseAlgorithmPrefix() const noexcept { return FUseAlgorithmPrefix; }
  bool GetPSS() const noexcept { return FPSS; }
  bool GetOAEP() const noexcept { return FOAEP; }
  // 1 symmetric cipher, 2 public key, 3 digest, 4 MAC, 0 other.
  int32_t GetOperationClass() const noexcept;
  // The mechanism of an encryption, decryption, digest or HMAC; -1: none.
  int64_t GetMechanismType() const noexcept { return FMechanismType; }
  // The object the token's init call gets: the key's own or a session copy
  // of the cipher's key type.
  uint64_t GetOperationKeyHandle() const noexcept { return FOperationKeyHandle; }
  // The IV a chained cipher mode's mechanism points to; empty otherwise.
  ByteArray& MechanismIV() noexcept { return FIV; }
  // The salt length asked for; -1: the digest's length.
  int32_t GetSaltSize() const noexcept { return FSaltSize; }
  // The MGF1 digest; 0x7FFF: the signature's digest.
  int32_t GetMGFHashAlgorithm() const noexcept { return FMGFHashAlgorithm; }
  // The token mechanism that digests and signs; -1 when the digest is made here.
  int64_t GetChosenMechanism() const noexcept { return FChosenMechanism; }
  TElHashFunction* GetSoftwareDigest() const noexcept { return FDigest.get(); }
  void DropSoftwareDigest();
  ByteArray& Buffered() noexcept { return FBuffered; }
  ByteArray& DataToSign() noexcept { return FDataToSign; }
  ByteArray& Signature() noexcept { return FSignature; }
  void SetReleaseKey(bool v) noexcept { FReleaseKey = v; }
  // The init call of the token operation the context has started and not
  // seen end (-1: none); one left so is cancelled when the context goes,
  // or it would block its session for every later operation.
  int32_t GetActiveOperation() const noexcept { return FActiveOperation; }
  void SetActiveOperation(int32_t InitFunction, uint64_t SessionHandle) noexcept {
    FActiveOperation = InitFunction;
    FActiveSession = SessionHandle;
  }
  void EndActiveOperation() noexcept { FActiveOperation = -1; }
  bool GetVerificationDone() const noexcept { return FVerificationDone; }
  int32_t GetVerificationResult() const noexcept { return FVerificationResult; }
  void SetVerificationResult(int32_t r) noexcept {
    FVerificationDone = true;
    FVerificationResult = r;
  }

private:
  void ChooseMechanism();
  void ChooseCipherMechanism();
  void Release() noexcept;
  TElPKCS11CryptoProvider* FOwner;
  int32_t FAlgorithm;
  int32_t FCipherMode = 0;
  int64_t FMechanismType = -1;
  uint64_t FOperationKeyHandle = 0;
  bool FTemporaryKeyObject = false;
  ByteArray FIV;
  int32_t FOperation;
  TElPKCS11CryptoKey* FKey;
  uint64_t FSessionHandle = 0;
  bool FSessionAcquired = false;
  bool FUseAlgorithmPrefix = true;
  bool FInputIsHash = false;
  bool FPSS = false;
  bool FOAEP = false;
  int32_t FHashAlgorithm = 0x7104;  // SHA-256 unless a caller names another
  ByteArray FHashFuncOID;
  int32_t FSaltSize = -1;
  int32_t FMGFHashAlgorithm = 0x7FFF;
  int64_t FChosenMechanism = -1;
  std::unique_ptr<TElHashFunction> FDigest;
  ByteArray FBuffered, FDataToSign, FSignature;
  bool FReleaseKey = false;
  int32_t FActiveOperation = -1;
  uint64_t FActiveSession = 0;
  bool FVerificationDone = false;
  int32_t FVerificationResult = -1;
};

}  // namespace ovik
