#pragma once
// The EdDSA key of the public-key layer (Ed25519, Ed448 and their ph
// variants) as raw octets or RFC 8410 / RFC 5958 structures, optionally PEM,
// and the EdDSA operation class that signs and verifies through a provider.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/pk_context_steps.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "crypto/pubkey/public_key_material.h"
#include "rtl/bytes.h"

namespace ovik {

class TElEdDSAKeyMaterial : public TElPublicKeyMaterial {
public:
  explicit TElEdDSAKeyMaterial(TElCustomCryptoProvider* Provider = nullptr);
  TElEdDSAKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElEdDSAKeyMaterial> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                              TElCustomCryptoProvider* Provider);
  // Takes Key over without a copy; Provider nil means Key's own provider.
  static std::unique_ptr<TElEdDSAKeyMaterial> CreateFromKey(TElCustomCryptoKey* Key,
                                                            TElCustomCryptoProvider* Provider);

  bool GetValid() override;
  // The provider key's size: 256 (Ed25519) or 456 (Ed448).
  int32_t GetBits() override;
  void Assign(TElKeyMaterial* Source) override;
  bool Equals(TElKeyMaterial* Other, bool PublicOnly) override;
  std::unique_ptr<TElKeyMaterial> Clone() override;
  void GenerateKey(int32_t Bits) override;
  void LoadPublic(const void* Buffer, int32_t Size) override;
  // A PrivateKeyInfo of version 2 may carry the public key; it must belong
  // to the secret key.
  void LoadSecret(const void* Buffer, int32_t Size) override;
  void SavePublic(void* Buffer, int32_t& Size) override;
  void SaveSecret(void* Buffer, int32_t& Size) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  bool Matches(TElPublicKeyMaterial* Other) override;
  void ClearSecret() override;
  void ClearPublic() override;

  ByteArray GetPublicKey();
  SecureBytes GetSecretKey();
  void SetPublicKey(ByteSpan Value);
  void SetSecretKey(ByteSpan Value);
  // 0 Ed25519, 1 Ed448, 2 Ed25519ph, 3 Ed448ph.
  uint8_t GetVariant() const noexcept { return FVariant; }
  void SetVariant(uint8_t Value) noexcept { FVariant = Value; }
  void SetPassphrase(const std::string& Value);
  void SetPEMOutput(bool Value) noexcept { FPEMOutput = Value; }
  bool GetStructured() const noexcept { return FStructured; }

private:
  void CreateOwnKey();
  SecureBytes DecodePEMInput(ByteSpan Input);
  void Save(bool Secret, void* Buffer, int32_t& Size);

  uint8_t FVariant = 0;
  SecureBytes FPassphrase;
  bool FPEMOutput = false;
  bool FStructured = false;
};

class TElEdDSAPublicKeyCrypto : public TElContextSigningCrypto {
public:
  explicit TElEdDSAPublicKeyCrypto(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElEdDSAPublicKeyCrypto> CreateFromOID(ByteSpan OID, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElEdDSAPublicKeyCrypto> CreateFromAlgorithm(int32_t Algorithm,
                                                                      TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElEdDSAPublicKeyCrypto> CreateFromOIDInManager(ByteSpan OID,
                                                                         TElCustomCryptoProviderManager* Manager,
                                                                         TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElEdDSAPublicKeyCrypto> CreateFromAlgorithmInManager(
      int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElEdDSAPublicKeyCrypto> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                  TElCustomCryptoProvider* Provider);

  void FillContextParams(TElRelativeDistinguishedName& Params) override;
  void SignInit(bool Detached) override;
  void VerifyInit(bool Detached, const void* Signature, int32_t SignatureSize) override;
  int32_t EstimateOutputSize(const void* Buffer, int32_t Size, int32_t Operation) override;
  void SetKeyMaterial(TElPublicKeyMaterial* Material) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;

  static bool IsAlgorithmSupported(int32_t Algorithm);
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "EdDSA"; }
  static std::string GetDescription() { return "Implements EdDSA signing functionality"; }

  void ResetOptions();

private:
  TElEdDSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  void InitByOID(ByteSpan OID);
  void Open(bool Verifying, const void* Signature, int32_t SignatureSize, bool Detached);

  ByteArray FContextOctets;
  uint8_t FVariant = 0;
};

}  // namespace ovik
