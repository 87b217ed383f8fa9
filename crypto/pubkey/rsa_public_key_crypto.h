#pragma once
// RSA sign, verify, encrypt, decrypt and key unwrapping on an RSA key
// material through a provider context: this class chooses the scheme
// (PKCS#1 v1.5, OAEP, PSS or raw) and passes it with its parameters.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/public_key_crypto.h"
#include "rtl/bytes.h"

namespace ovik {

class TElRSAPublicKeyCrypto : public TElPublicKeyCrypto {
public:
  // rsaEncryption: signing and encryption, no digest until one is set.
  explicit TElRSAPublicKeyCrypto(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElRSAPublicKeyCrypto> CreateFromOID(ByteSpan OID, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElRSAPublicKeyCrypto> CreateFromAlgorithm(int32_t Algorithm,
                                                                    TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElRSAPublicKeyCrypto> CreateFromOIDInManager(ByteSpan OID,
                                                                       TElCustomCryptoProviderManager* Manager,
                                                                       TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElRSAPublicKeyCrypto> CreateFromAlgorithmInManager(
      int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElRSAPublicKeyCrypto> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                TElCustomCryptoProvider* Provider);

  void FillContextParams(TElRelativeDistinguishedName& Params) override;
  void SignInit(bool Detached) override;
  void SignUpdate(const void* Buffer, int32_t Size) override;
  void SignFinal() override;
  void EncryptInit() override;
  void EncryptUpdate(const void* Buffer, int32_t Size) override;
  void EncryptFinal() override;
  void DecryptInit() override;
  void DecryptUpdate(const void* Buffer, int32_t Size) override;
  void DecryptFinal() override;
  void VerifyInit(bool Detached, const void* Signature, int32_t SignatureSize) override;
  void VerifyUpdate(const void* Buffer, int32_t Size) override;
  int32_t VerifyFinal() override;
  int32_t EstimateOutputSize(const void* Buffer, int32_t Size, int32_t Operation) override;
  bool GetSupportsEncryption() override { return FSupportsEncryption; }
  bool GetSupportsSigning() override { return FSupportsSigning; }
  void SetKeyMaterial(TElPublicKeyMaterial* Material) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  std::unique_ptr<TElSymmetricKeyMaterial> DecryptKey(const void* EncryptedKey, int32_t Size, ByteSpan AlgorithmOID,
                                                      ByteSpan AlgorithmParams) override;
  // On an open context the scheme is sent again after the digest, so that
  // a PSS or OAEP context never falls back to PKCS#1 v1.5.
  void SetHashAlgorithm(int32_t Algorithm) override;

  static bool IsAlgorithmSupported(int32_t Algorithm);
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "RSA"; }
  static std::string GetDescription() { return "Implements base RSA encrypting and signing functionality"; }

  // 0 PKCS#1 v1.5, 1 OAEP, 2 PSS, 3 raw PKCS#1 v1.5 (no DigestInfo).
  uint8_t GetCryptoType() const noexcept { return FCryptoType; }
  void SetCryptoType(uint8_t Type);
  bool GetUseAlgorithmPrefix() const noexcept { return FUseAlgorithmPrefix; }
  void SetUseAlgorithmPrefix(bool Value);
  const ByteArray& GetHashFuncOID() const noexcept { return FHashFuncOID; }
  void SetHashFuncOID(ByteSpan OID);
  int32_t GetSaltSize();
  void SetSaltSize(int32_t Value);
  int32_t GetTrailerField();
  void SetTrailerField(int32_t Value);
  int32_t GetMGFAlgorithm();
  void SetMGFAlgorithm(int32_t Value);
  std::string GetStrLabel();
  void SetStrLabel(const std::string& Value);

private:
  TElRSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  void InitByOID(ByteSpan OID);
  void InitByAlgorithm(int32_t Algorithm);
  void SendScheme();
  void SetContextProp(ByteSpan PropID, ByteSpan Value);
  // Opens FContext with the scheme's properties on the chosen provider.
  template <class Open>
  void OpenContext(int32_t Operation, Open&& Call);
  void Collect(bool Final, int Kind, const void* Buffer, int32_t Size);
  // Final step: the result goes out and the context back, also on failure.
  void FinishStep(int Kind);

  bool FSupportsEncryption = false;
  bool FSupportsSigning = false;
  uint8_t FCryptoType = 0;
  bool FUseAlgorithmPrefix = true;
  SecureBytes FResult;
  ByteArray FHashFuncOID;
  int32_t FSaltSize = 0;
  int32_t FTrailerField = 0;
  int32_t FMGFAlgorithm = 0;
  std::string FStrLabel;
};

}  // namespace ovik
