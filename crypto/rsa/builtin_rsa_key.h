#pragma once
// The RSA key of the built-in software provider: modulus and exponents, the
// encoded keys as imported or generated, the scheme parameters the RSA
// operations read through key properties, and the key's blinding state.
#include <cstdint>
#include <memory>

#include "crypto/provider/builtin_key.h"
#include "crypto/provider/key_validity.h"
#include "crypto/rsa/rsa_prims.h"

namespace ovik {

class TElBuiltInRSACryptoKey : public TElBuiltInCryptoKey {
public:
  explicit TElBuiltInRSACryptoKey(TElCustomCryptoProvider* Provider);
  ~TElBuiltInRSACryptoKey() override;

  bool GetIsPublic() override { return FIsPublic; }
  bool GetIsSecret() override { return FIsSecret; }
  bool GetIsExportable() override { return true; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override;
  int32_t GetBits() override { return int32_t(8 * FModulus.size()); }
  int32_t GetAlgorithm() override;
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  void Reset() override;
  void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) override;
  void ImportPublic(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ExportPublic(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  TElCustomCryptoKey* Clone(TElParams Params = nullptr) override;
  TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) override;
  void ClearPublic() override { Reset(); }
  void ClearSecret() override;
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override;
  using TElCustomCryptoKey::GetKeyProp;

  // For the RSA operations of the built-in provider.
  const SecureBytes& GetSecretKeyBlob() const noexcept { return FSecretKeyBlob; }
  const ByteArray& GetModulus() const noexcept { return FModulus; }
  const ByteArray& GetPublicExponent() const noexcept { return FPublicExponent; }
  const SecureBytes& GetPrivateExponent() const noexcept { return FPrivateExponent; }
  TElRSAAntiTimingParams* GetAntiTimingParams() noexcept { return FAntiTimingParams.get(); }

private:
  void EncodePublicKey(bool Raw);
  void NormalizeComponents();
  void InitAntiTiming();
  void CopyInto(TElBuiltInRSACryptoKey* Target, bool WithSecret);

  SecureBytes FSecretKeyBlob;
  ByteArray FPublicKeyBlob;
  ByteArray FModulus;
  ByteArray FPublicExponent;
  SecureBytes FPrivateExponent;
  ByteArray FStrLabel;
  int32_t FSaltSize = 20;
  int32_t FHashAlgorithm = 0x7101;
  int32_t FMGFAlgorithm = 0x201;
  int32_t FTrailerField = 1;
  bool FIsSecret = false;
  bool FIsPublic = false;
  uint8_t FKeyFormat = 0;  // 0 PKCS#1 v1.5, 1 OAEP, 2 PSS
  bool FRawKey = false;
  TElKeyValidity FValidity;
  std::unique_ptr<TElRSAAntiTimingParams> FAntiTimingParams;
};

// A copy from the first non-zero byte on; a single 0x00 when nothing is left.
ByteArray TrimLeadingZeros(ByteSpan Buffer);
// The digest of MGF1 for an MGF id and the message digest Hash: 0x201 is
// MGF1 with Hash; 0x202..0x208 are MGF1 bound to SHA-1, SHA-224, SHA-256,
// SHA-384, SHA-512, RIPEMD-160 and Whirlpool. SB_ALGORITHM_UNKNOWN otherwise.
int32_t MGF1HashAlgorithm(int32_t MGF, int32_t Hash) noexcept;

// Registers the key class for RSA (0x7401) with the built-in provider's key
// factory; the provider calls it when it starts.
void RegisterBuiltInRSAKeyClass();

}  // namespace ovik
