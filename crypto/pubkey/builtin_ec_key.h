#pragma once
// The elliptic-curve key of the built-in software provider: the curve (named
// or explicit, prime or binary field), the public point and the private
// value, shared by the ECDSA and ECDH operations through the EC key
// properties.
#include <cstdint>
#include <memory>

#include "crypto/provider/builtin_key.h"
#include "crypto/provider/key_validity.h"
#include "crypto/pubkey/ec_domain.h"

namespace ovik {

class TElECAlgorithmIdentifier;

class TElBuiltInECCryptoKey : public TElBuiltInCryptoKey {
public:
  explicit TElBuiltInECCryptoKey(TElCustomCryptoProvider* Provider);
  ~TElBuiltInECCryptoKey() override;

  bool GetIsPublic() override { return FIsPublic && CheckDomainParameters(); }
  bool GetIsSecret() override { return FIsSecret && CheckDomainParameters(); }
  bool GetIsExportable() override { return true; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override;
  int32_t GetBits() override { return FDomain->GetSubgroupBits(); }
  int32_t GetAlgorithm() override;
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  void Reset() override;
  void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) override;
  // Failed imports leave the key as it was.
  void ImportPublic(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ExportPublic(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  TElCustomCryptoKey* Clone(TElParams Params = nullptr) override;
  TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) override;
  void ClearPublic() override;
  void ClearSecret() override;
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override;
  using TElCustomCryptoKey::GetKeyProp;

  bool CheckDomainParameters() const { return FDomain->IsValid(); }
  std::unique_ptr<TElECAlgorithmIdentifier> BuildAlgorithmIdentifier();
  void LoadAlgorithmIdentifier(const TElECAlgorithmIdentifier& Identifier);
  int32_t GetAlgorithmIdentifierSize();
  ByteArray SaveAlgorithmIdentifier();
  const TElECDomainParameters& GetDomain() const noexcept { return *FDomain; }

private:
  bool CheckValidity();
  void ApplyParams(TElParams Params);
  void DoImportPublic(ByteSpan In, bool Uni);
  void DoImportSecret(ByteSpan In, bool Uni);
  // Replaces every value of this key by those of Source.
  void TakeState(TElBuiltInECCryptoKey& Source);
  // Decodes an encoded point of the current curve; false when it does not
  // decode or, for the public point, is not a valid point of the group.
  void DecodeInto(ByteSpan Value, ByteSpan PropID, ByteArray& X, ByteArray& Y, bool Validate);
  void SetQ(ByteSpan Value);
  ByteArray EncodeQ();
  ByteArray EncodeBase();
  bool CompareWith(TElCustomCryptoKey* Key, bool WithSecret);

  bool FIsPublic = false;
  bool FIsSecret = false;
  ByteArray FQX;
  ByteArray FQY;
  ByteArray FQ;
  SecureBytes FD;
  std::unique_ptr<TElECDomainParameters> FDomain;
  bool FCompressed = false;
  bool FHybrid = false;
  bool FImplicitCurve = false;
  bool FSpecifiedCurve = false;
  bool FRawPointFormat = false;
  int32_t FHashAlgorithm = 0;
  TElKeyValidity FValidity;
};

// The identifier a custom field is named by in the ec-field property.
const ByteArray& SB_EC_CUSTOM_FIELD_ID();

// Registers the key class for EC (0x7405) with the built-in provider.
void RegisterBuiltInECKeyClass();

}  // namespace ovik
