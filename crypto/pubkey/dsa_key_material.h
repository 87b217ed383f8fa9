/*
 * Declares a DSA key whose numbers travel as big byte strings, and a signing class that is handed
 * such a key through SetKeyMaterial. The key overrides the load, save, generate and compare calls
 * of its base, so code holding a base pointer can use it unchanged. Generation takes either P's
 * size alone or separate sizes for P and Q, and the background form hands the Q size to its worker
 * through a field. Both classes are created for a provider directly or through static factories
 * that also take a provider manager.
 */
#pragma once
// The DSA key of the public-key layer (bare INTEGER Y, SubjectPublicKeyInfo,
// DER or PKCS#8 private keys, PEM) and the DSA signing and verification
// class working through a provider context.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/pk_context_steps.h"
#include "crypto/pubkey/public_key_material.h"
#include "rtl/bytes.h"

namespace ovik {

class TElDSAKeyMaterial : public TElPublicKeyMaterial {
public:
  explicit TElDSAKeyMaterial(TElCustomCryptoProvider* Provider = nullptr);
  TElDSAKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDSAKeyMaterial> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                            TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDSAKeyMaterial> CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                                TElCustomCryptoProvider* Provider);

  bool GetValid() override;
  int32_t GetBits() override;
  void Assign(TElKeyMaterial* Source) override;
  bool Equals(TElKeyMaterial* Other, bool PublicOnly) override;
  std::unique_ptr<TElKeyMaterial> Clone() override;
  // On the material's own worker, the Q size BeginGenerate was given.
  void GenerateKey(int32_t Bits) override;
  // QBits 0 lets the key choose Q's size.
  virtual void GenerateKey(int32_t PBits, int32_t QBits);
  using TElPublicKeyMaterial::Generate;
  // The using-declaration above is required: without it this two-size overload would hide the base
  // class's Generate overloads.
  void Generate(int32_t PBits, int32_t QBits);
  using TElPublicKeyMaterial::BeginGenerate;
  // GenerateKey(int32_t), which the worker runs, has no parameter for Q's size, so FAsyncQBits has
  // to carry it across.
  void BeginGenerate(int32_t PBits, int32_t QBits);
  void LoadPublic(const void* Buffer, int32_t Size) override;
  void LoadSecret(const void* Buffer, int32_t Size) override;
  void SavePublic(void* Buffer, int32_t& Size) override;
  void SaveSecret(void* Buffer, int32_t& Size) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  // DSAKeyValue with P, Q, G, Y and an optional X.
  void LoadFromXML(const std::string& Text) override;
  std::string SaveToXML(bool IncludePrivate) override;
  bool Matches(TElPublicKeyMaterial* Other) override;
  void ClearSecret() override;
  void ClearPublic() override;

  void SetPassphrase(const std::string& Value);
  // SaveSecret writes PEM ("DSA PRIVATE KEY"); cleared by every LoadSecret.
  void SetPEMEncode(bool Value) { FPEMEncode = Value; }
  bool GetPEMEncode() const noexcept { return FPEMEncode; }
  // Not const, and neither are the component getters below, so a const key reference can only ask
  // for GetPEMEncode.
  int32_t GetQBits();
  ByteArray GetP();
  ByteArray GetQ();
  ByteArray GetG();
  ByteArray GetY();
  // X comes back as SecureBytes while the public numbers are plain ByteArray; copying it into a
  // ByteArray gives up that type's handling.
  SecureBytes GetX();
  void SetP(ByteSpan Value);
  void SetQ(ByteSpan Value);
  void SetG(ByteSpan Value);
  void SetY(ByteSpan Value);
  void SetX(ByteSpan Value);
  int32_t GetHashAlgorithm();
  void SetHashAlgorithm(int32_t Value);
  void SetStrictKeyValidation(bool Value);
  void ImportPublicKey(ByteSpan P, ByteSpan Q, ByteSpan G, ByteSpan Y);

private:
  void CreateOwnKey();
  ByteArray GetProp(ByteSpan PropID);
  void SetProp(ByteSpan PropID, ByteSpan Value);

  SecureBytes FPassphrase;
  // Because LoadSecret clears the flag, a caller wanting PEM output sets it after loading and
  // before SaveSecret.
  bool FPEMEncode = false;
  // Q size for the running background generation; read and reset by it.
  int32_t FAsyncQBits = 0;
};

class TElDSAPublicKeyCrypto : public TElContextSigningCrypto {
public:
  explicit TElDSAPublicKeyCrypto(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElDSAPublicKeyCrypto> CreateFromOIDInManager(ByteSpan OID,
                                                                       TElCustomCryptoProviderManager* Manager,
                                                                       TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDSAPublicKeyCrypto> CreateFromAlgorithmInManager(
      int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);

  void FillContextParams(TElRelativeDistinguishedName& Params) override;
  void SignInit(bool Detached) override;
  // The signature is supplied here, before the data is processed, so it must be complete when
  // verification starts.
  void VerifyInit(bool Detached, const void* Signature, int32_t SignatureSize) override;
  int32_t EstimateOutputSize(const void* Buffer, int32_t Size, int32_t Operation) override;
  void SetKeyMaterial(TElPublicKeyMaterial* Material) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;

  static bool IsAlgorithmSupported(int32_t Algorithm);
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "DSA"; }
  static std::string GetDescription() { return "Implements DSA signing functionality"; }

private:
  // Private, so outside code gets a manager-bound object from the CreateFrom factories;
  // std::make_unique cannot reach it either.
  TElDSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  void Open(bool Verifying, const void* Signature, int32_t SignatureSize);
};

}  // namespace ovik
