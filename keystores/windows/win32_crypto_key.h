#pragma once
// The key object of the Windows provider: the private key behind a store
// certificate (opened through CryptoAPI or CNG when an operation needs it),
// public and software keys loaded into CryptoAPI key containers, keys
// generated there, and symmetric keys.
#include <cstdint>
#include <string>

#include "crypto/provider/crypto_key.h"
#include "crypto/pubkey/ec_domain.h"
#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik {

class TElWin32CryptoProviderOptions;
class TElWin32ProviderInfo;
class TElWin32AlgorithmInfo;

class TElWin32CryptoKey : public TElCustomCryptoKey {
public:
  explicit TElWin32CryptoKey(TElCustomCryptoProvider* Provider);
  ~TElWin32CryptoKey() override;

  bool GetIsPublic() override;
  bool GetIsSecret() override;
  bool GetIsExportable() override;
  bool GetIsPersistent() override { return true; }
  bool GetIsValid() override { return true; }
  int32_t GetBits() override;
  int32_t GetAlgorithm() override { return FAlgorithm; }
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  int32_t GetMode() override;
  void SetMode(int32_t Value) override;
  ByteArray GetIV() override { return FIV; }
  void SetIV(ByteSpan Value) override;
  SecureBytes GetValue() override { return FValue; }
  void SetValue(ByteSpan Value) override { FValue = ToSecureBytes(Value); }
  std::string GetKeyID() override { return {}; }
  void Reset() override;
  void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) override;
  void ImportPublic(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ExportPublic(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  TElCustomCryptoKey* Clone(TElParams Params = nullptr) override;
  TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) override { return Clone(Params); }
  void ClearPublic() override { Reset(); }
  void ClearSecret() override;
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  ByteArray GetKeyAttribute(const std::string&, bool& Found, ByteSpan) override {
    Found = false;
    return {};
  }
  void SetKeyAttribute(const std::string&, ByteSpan) override {}
  void ChangeAlgorithm(int32_t Algorithm) override;
  void PrepareForEncryption(bool MultiUse = false) override;
  void PrepareForSigning(bool MultiUse = false) override;
  void CancelPreparation() override {}
  bool GetAsyncOperationFinished() override { return false; }
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  void Persistentiate() override { FPersistent = true; }
  using TElCustomCryptoKey::GetKeyProp;

  // The certificate's private key. True with, exactly: a CryptoAPI context
  // (CNGKey 0); a CNG provider handle and an open key; or Context 0 and the
  // certificate's own CNG key handle (not the caller's to free).
  bool AcquireCertificateContext(uintptr_t& Context, sysapi::NCRYPT_KEY_HANDLE& CNGKey, bool CheckPresenceOnly);
  bool AcquireCertificateContextAES(sysapi::HCRYPTPROV& Context);
  // The certificate's key opened through the key storage provider even when
  // a CSP holds it (the RSA containers are shared): the road of PSS and
  // OAEP. True with a provider handle and a key the caller frees.
  bool AcquireCertificateContextCNG(uintptr_t& Context, sysapi::NCRYPT_KEY_HANDLE& CNGKey);
  bool AcquireKeyContextAES(sysapi::HCRYPTPROV& Context);
  bool AcquireCertificateContextPub(sysapi::HCRYPTPROV& Context);
  bool AcquireCachedCertificateContext(uintptr_t& Context, sysapi::DWORD& KeySpec, sysapi::NCRYPT_KEY_HANDLE& CNGKey,
                                       bool CheckPresenceOnly, bool UseCache);
  bool UseContextCache() const;
  bool HasCNGContext() const noexcept { return FContext != 0 && FCNGKey != 0; }
  bool HasCachedCNGContext() const noexcept { return FCachedContext != 0 && FCachedCNGKey != 0; }
  // The stored PINs on a context just opened; CNGKey, when given, is the
  // CNG key opened with it (else the key's own).
  void ApplyPins(uintptr_t Handle, sysapi::NCRYPT_KEY_HANDLE CNGKey = 0);
  void SetProviderPin(sysapi::HCRYPTPROV Context, sysapi::DWORD Param, ByteSpan Pin);
  void SetCNGKeyPin(uintptr_t Context, sysapi::NCRYPT_KEY_HANDLE CNGKey, ByteSpan Pin);
  bool LoadPrivateKeyFromCertificate(bool TestOnly);
  bool LoadPrivateKeyFromContext(bool TestOnly);
  bool ExportPrivateKeyBlob(sysapi::HCRYPTPROV Context, sysapi::HCRYPTKEY KeyHandle, bool TestOnly);

  void CreatePrivateKeyContainer(sysapi::DWORD ProviderType, const std::string& ProviderName,
                                 const std::string& ContainerName, bool Ephemeral);
  void DestroyPrivateKeyContainer();
  const TElWin32ProviderInfo* SelectProviderForKeySize(const TElWin32ProviderInfo* Entry, int32_t Bits);
  void ImportRSAPrivateKey(ByteSpan Data, bool ReuseContext, bool UserProtected, bool Exportable);
  void ImportDSAPrivateKey(ByteSpan Data);
  void ImportRSAPublicKey(ByteSpan Data);
  void UpdateDSAPublicKey();
  void GenerateRSAKey(int32_t Bits, TElParams Params);
  bool ExportPublicKeyBlob(sysapi::HCRYPTPROV Context, sysapi::HCRYPTKEY KeyHandle);
  void UpdatePublicKeyValues();
  void TrimKeyValues();
  void ImportSymmetricKeyToContext(const TElWin32AlgorithmInfo& AlgorithmEntry, int32_t Mode,
                                   sysapi::HCRYPTPROV Context);
  ByteArray GetECCPublicBlob();

  // The algorithm a new key is made for (the provider's key creation).
  void SetAlgorithmInternal(int32_t Algorithm) noexcept { FAlgorithm = Algorithm; }

  // What the provider reads of the key.
  sysapi::PCCERT_CONTEXT GetCertContext() const noexcept { return FCertContext; }
  sysapi::HCRYPTKEY GetKeyHandle() const noexcept { return FKeyHandle; }
  uintptr_t GetContext() const noexcept { return FContext; }
  sysapi::NCRYPT_KEY_HANDLE GetCNGKey() const noexcept { return FCNGKey; }
  bool GetOwnsContext() const noexcept { return FOwnsContext; }
  sysapi::DWORD GetKeySpec() const noexcept { return FKeySpec; }
  sysapi::DWORD GetPublicKeySpec() const noexcept { return FPublicKeySpec; }
  const std::string& GetCreatedContainerName() const noexcept { return FCreatedContainerName; }
  const std::string& GetCreatedProviderName() const noexcept { return FCreatedProviderName; }
  bool GetContainerCreated() const noexcept { return FContainerCreated; }
  uintptr_t GetCachedContext() const noexcept { return FCachedContext; }
  sysapi::HCRYPTPROV GetCachedAESContext() const noexcept { return FCachedAESContext; }
  sysapi::DWORD GetCachedKeySpec() const noexcept { return FCachedKeySpec; }
  sysapi::NCRYPT_KEY_HANDLE GetCachedCNGKey() const noexcept { return FCachedCNGKey; }
  // The provider fills the cache after it opened a context itself.
  void SetCachedContext(uintptr_t Context, sysapi::DWORD KeySpec, sysapi::NCRYPT_KEY_HANDLE CNGKey) noexcept {
    FCachedContext = Context;
    FCachedKeySpec = KeySpec;
    FCachedCNGKey = CNGKey;
  }
  void SetCachedAESContext(sysapi::HCRYPTPROV Context) noexcept { FCachedAESContext = Context; }
  // A session key unwrapped inside Context: the key owns both from now on.
  void AdoptSessionKey(sysapi::HCRYPTKEY KeyHandle, uintptr_t Context) noexcept {
    FCertContext = 0;
    FKeyHandle = KeyHandle;
    FContext = Context;
    FOwnsContext = true;
  }

private:
  const TElWin32CryptoProviderOptions& Options() const;
  const TElWin32ProviderInfo* ProviderEntryFor(int32_t Algorithm) const;
  void ReleaseOwnContext();
  void ReleaseCachedContexts();
  void DropKeyAndContainer();
  void SetPin(SecureBytes& Stored, ByteSpan Value, bool Signature);
  void SetECQ(ByteSpan Value);
  bool IsECFamily() const noexcept;
  ByteArray ComputeQ();
  static void CheckedCopyOut(ByteSpan Data, void* Buffer, int32_t& Size);

  sysapi::PCCERT_CONTEXT FCertContext = 0;
  SecureBytes FPrivateKey;
  ByteArray FPublicKey;
  bool FRawPublicKey = false;
  ByteArray FRSAModulus, FRSAPublicExponent;
  ByteArray FDSAP, FDSAQ, FDSAG, FDSAY;
  int32_t FAlgorithm = 0x7FFF;
  sysapi::HCRYPTKEY FKeyHandle = 0;
  uintptr_t FContext = 0;
  sysapi::NCRYPT_KEY_HANDLE FCNGKey = 0;
  uintptr_t FCachedContext = 0;
  sysapi::HCRYPTPROV FCachedAESContext = 0;
  sysapi::DWORD FCachedKeySpec = 0;
  sysapi::NCRYPT_KEY_HANDLE FCachedCNGKey = 0;
  SecureBytes FValue;
  ByteArray FIV;
  ByteArray FOAEPLabel;
  int32_t FPSSSaltSize = 20;
  bool FOwnsContext = true;
  sysapi::DWORD FCreatedProviderType = 0;
  std::string FCreatedProviderName, FCreatedContainerName;
  std::string FProviderName, FContainerName;
  // PINs live in zeroing buffers: wiped by Reset and by the destructor.
  SecureBytes FKeyExchangePin, FSignaturePin;
  bool FSecretImported = false;
  bool FGenerated = false;
  bool FContainerCreated = false;
  bool FPersistent = false;
  sysapi::DWORD FKeySpec = 0;
  sysapi::DWORD FPublicKeySpec = 0;
  TElECDomainParameters FECDomain;
  bool FECPublicPresent = false, FECPrivatePresent = false;
  ByteArray FECQX, FECQY, FECQ;
  SecureBytes FECD;
  bool FECCompressed = false, FECHybrid = false;
  int32_t FHashAlgorithm = 0x7FFF;
  ByteArray FGostParamSet, FGostDigestParamSet, FGostEncryptionParamSet;
};

// The bytes after the leading zero bytes; a single zero when none are left.
ByteArray StripLeadingZeros(ByteSpan Value);
// A second handle on the same CNG key; 0 when any step fails.
sysapi::NCRYPT_KEY_HANDLE CloneCNGKeyHandle(sysapi::NCRYPT_KEY_HANDLE CNGKey);
// KP_MODE value of a provider mode: CBC for 0 and 2, CFB for 3, ECB for 5, else 0.
sysapi::DWORD SymmetricModeToCryptMode(int32_t Mode);

}  // namespace ovik
