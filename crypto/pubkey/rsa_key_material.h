#pragma once
// The RSA key of the public-key layer: PKCS#1, SubjectPublicKeyInfo,
// PKCS#8 (plain and encrypted), PEM and XML RSAKeyValue forms, and the PSS
// and OAEP parameters carried as key properties.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/public_key_material.h"
#include "rtl/bytes.h"

namespace ovik {

class TElRSAKeyMaterial : public TElPublicKeyMaterial {
public:
  explicit TElRSAKeyMaterial(TElCustomCryptoProvider* Provider = nullptr);
  TElRSAKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElRSAKeyMaterial> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                            TElCustomCryptoProvider* Provider);
  // Takes Key over without a copy; Provider nil means Key's own provider.
  static std::unique_ptr<TElRSAKeyMaterial> CreateFromCryptoKey(TElCustomCryptoKey* Key,
                                                                TElCustomCryptoProvider* Provider);

  bool GetValid() override;
  int32_t GetBits() override;
  void Assign(TElKeyMaterial* Source) override;
  bool Equals(TElKeyMaterial* Other, bool PublicOnly) override;
  std::unique_ptr<TElKeyMaterial> Clone() override;
  void GenerateKey(int32_t Bits) override;
  // Loads keep the previous key when they fail.
  void LoadPublic(const void* Buffer, int32_t Size) override;
  void LoadSecret(const void* Buffer, int32_t Size) override;
  void SavePublic(void* Buffer, int32_t& Size) override;
  void SaveSecret(void* Buffer, int32_t& Size) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void LoadFromXML(const std::string& Text) override;
  std::string SaveToXML(bool IncludePrivate) override;
  bool Matches(TElPublicKeyMaterial* Other) override;
  void ClearSecret() override;
  void ClearPublic() override;

  void SetPassphrase(const std::string& Value);
  void SetPEMEncode(bool Value);
  bool GetPEMEncode() const noexcept { return FPEMEncode; }
  // 0 PKCS#1 v1.5, 1 RSAES-OAEP, 2 RSASSA-PSS.
  uint8_t GetKeyScheme() const noexcept { return FKeyScheme; }
  // 0 the key's own encoding, 1 PKCS#8.
  uint8_t GetStoreFormat() const noexcept { return FStoreFormat; }
  // The label octets, one character per octet.
  std::string GetStrLabel();
  void SetStrLabel(const std::string& Value);
  int32_t GetSaltSize();
  void SetSaltSize(int32_t Value);
  int32_t GetHashAlgorithm();
  void SetHashAlgorithm(int32_t Value);
  int32_t GetMGFAlgorithm();
  void SetMGFAlgorithm(int32_t Value);
  int32_t GetTrailerField();
  void SetTrailerField(int32_t Value);
  void SetRawKey(bool Value);
  ByteArray GetPublicModulus();
  ByteArray GetPublicExponent();
  SecureBytes GetPrivateExponent();

  void LoadPublicComponents(const void* Modulus, int32_t ModulusSize, const void* Exponent, int32_t ExponentSize);
  static bool EncodePrivateKey(const void* N, int32_t NSize, const void* E, int32_t ESize, const void* D,
                               int32_t DSize, void* Out, int32_t& OutSize);
  static bool DecodePrivateKey(const void* Blob, int32_t BlobSize, void* N, int32_t& NSize, void* E, int32_t& ESize,
                               void* D, int32_t& DSize, void* P, int32_t& PSize, void* Q, int32_t& QSize, void* DP,
                               int32_t& DPSize, void* DQ, int32_t& DQSize, void* QInv, int32_t& QInvSize);

  // DER RSASSA-PSS-params; values equal to their defaults are left out, so
  // SHA-1 with salt 20 gives an empty SEQUENCE. Empty for an MGF other than MGF1.
  static ByteArray WritePSSParams(int32_t Hash, int32_t SaltSize, int32_t MGF, int32_t TrailerField);
  static bool ReadPSSParams(ByteSpan Data, int32_t& Hash, int32_t& SaltSize, int32_t& MGF, int32_t& MGFHash,
                            int32_t& TrailerField);
  // Whether an RSASSA-PSS signature with these values may rest on the key of
  // a SubjectPublicKeyInfo. An id-RSASSA-PSS key with parameters restricts
  // its signatures to its digest and MGF1 digest and a salt at least as long
  // as its own (RFC 4055); any other key, or unreadable parameters, allow none.
  static bool PSSKeyAllows(ByteSpan SubjectPublicKeyInfo, int32_t Hash, int32_t MGFHash, int32_t SaltSize);
  // DER RSAES-OAEP-params; NULL when every value is its default.
  static ByteArray WriteOAEPParams(int32_t Hash, const std::string& Label);
  static bool ReadOAEPParams(ByteSpan Data, int32_t& Hash, int32_t& MGFHash, std::string& Label);

private:
  void CreateOwnKey();
  // A new, empty provider key that reads public keys the way the current one does.
  TElCustomCryptoKey* NewKeyLikeCurrent();
  // Imports into a new key and puts it in place only when every step passed.
  template <class F>
  void ImportInto(F&& Step);
  SecureBytes DecodePEMInput(ByteSpan Input, bool Secret);
  ByteArray GetProp(ByteSpan PropID);
  void SetProp(ByteSpan PropID, ByteSpan Value);

  uint8_t FKeyScheme = 0;
  SecureBytes FPassphrase;
  bool FPEMEncode = false;
};

}  // namespace ovik
