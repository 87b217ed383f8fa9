#pragma once
// The finite-field Diffie-Hellman key of the public-key layer (group, own
// key pair, the peer's value) and the key agreement through a provider
// context: Encrypt gives the own public value, Decrypt the agreed secret.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/public_key_crypto.h"
#include "crypto/pubkey/public_key_material.h"
#include "rtl/bytes.h"

namespace ovik {

class TElDHKeyMaterial : public TElPublicKeyMaterial {
public:
  explicit TElDHKeyMaterial(TElCustomCryptoProvider* Provider = nullptr);
  TElDHKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDHKeyMaterial> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                           TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDHKeyMaterial> CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                               TElCustomCryptoProvider* Provider);

  bool GetValid() override { return true; }
  int32_t GetBits() override;
  void Assign(TElKeyMaterial* Source) override;
  bool Equals(TElKeyMaterial* Other, bool PublicOnly) override;
  std::unique_ptr<TElKeyMaterial> Clone() override;
  void GenerateKey(int32_t Bits) override;
  // The raw private value X.
  void LoadSecret(const void* Buffer, int32_t Size) override;
  // DER INTEGER of the own Y as stored.
  void SavePublic(void* Buffer, int32_t& Size) override;
  void SaveSecret(void* Buffer, int32_t& Size) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  // P and G; Q is written as 2, the key knowing no subgroup order.
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  // P, G and Y (or Generator and Public) of a DHKeyValue; Y becomes the
  // peer's value. A private X is not taken.
  void LoadFromXML(const std::string& Text) override;
  std::string SaveToXML(bool IncludePrivate) override;
  bool Matches(TElPublicKeyMaterial* Other) override;
  void ClearSecret() override;
  void ClearPublic() override;

  ByteArray GetP();
  ByteArray GetG();
  SecureBytes GetX();
  ByteArray GetY();
  void SetP(ByteSpan Value);
  void SetG(ByteSpan Value);
  void SetY(ByteSpan Value);
  void SetPeerY(ByteSpan Value);
  void ImportPeerY(const void* Buffer, int32_t Size);
  void SetPreserveGroup(bool Value);
  void LoadPeerKey(ByteSpan P, ByteSpan G, ByteSpan PeerY);

private:
  void CreateOwnKey();
  ByteArray GetProp(ByteSpan PropID);
  void SetProp(ByteSpan PropID, ByteSpan Value);
};

class TElDHPublicKeyCrypto : public TElPublicKeyCrypto {
public:
  explicit TElDHPublicKeyCrypto(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElDHPublicKeyCrypto> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                               TElCustomCryptoProvider* Provider);
  // The OID or algorithm is not looked at: there is one DH operation.
  static std::unique_ptr<TElDHPublicKeyCrypto> CreateFromOID(ByteSpan OID, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDHPublicKeyCrypto> CreateFromAlgorithm(int32_t Algorithm,
                                                                   TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDHPublicKeyCrypto> CreateFromOIDInManager(ByteSpan OID,
                                                                      TElCustomCryptoProviderManager* Manager,
                                                                      TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElDHPublicKeyCrypto> CreateFromAlgorithmInManager(int32_t Algorithm,
                                                                            TElCustomCryptoProviderManager* Manager,
                                                                            TElCustomCryptoProvider* Provider);

  void EncryptInit() override;
  void EncryptUpdate(const void* Buffer, int32_t Size) override;
  void EncryptFinal() override;
  void DecryptInit() override;
  void DecryptUpdate(const void* Buffer, int32_t Size) override;
  void DecryptFinal() override;
  int32_t EstimateOutputSize(const void* Buffer, int32_t Size, int32_t Operation) override;
  bool GetSupportsEncryption() override { return true; }
  bool GetSupportsSigning() override { return false; }
  void SetKeyMaterial(TElPublicKeyMaterial* Material) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;

  static bool IsAlgorithmSupported(int32_t Algorithm) { return Algorithm == 0x7407; }
  static bool IsAlgorithmSupportedByOID(ByteSpan) { return false; }
  static std::string GetName() { return "DH"; }
  static std::string GetDescription() { return "Implements base DH key exchange functionality"; }

private:
  TElDHPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider, bool);
  void Open(bool Decrypting);
  void Finish(bool Decrypting);

  SecureBytes FResult;
};

}  // namespace ovik
