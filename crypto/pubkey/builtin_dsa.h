/*
 * Declares a DSA key and the operation that signs and verifies with it. The key stores its numbers
 * as octet strings next to two flags and a cached validity result, which its changing methods must
 * keep in step. The operation refers to a key given through SetKeyMaterial, checks the flag it
 * needs when Init is called, and reads the numbers through properties.
 */
#pragma once
// The DSA key of the built-in provider (P, Q, G, Y and X with the encoded
// private key) and the DSA signing and verification operation on it.
#include <cstdint>
#include <string>

#include "crypto/front/builtin_context.h"
#include "crypto/provider/builtin_key.h"
#include "crypto/provider/key_validity.h"
#include "crypto/pubkey/builtin_pk_sign.h"

namespace ovik {

// Values may arrive by generation, by import or one at a time through SetKeyProp, so the flags and
// not the mere presence of a field say which half can be used.
class TElBuiltInDSACryptoKey : public TElBuiltInCryptoKey {
public:
  explicit TElBuiltInDSACryptoKey(TElCustomCryptoProvider* Provider);

  bool GetIsPublic() override { return FIsPublic; }
  bool GetIsSecret() override { return FIsSecret; }
  bool GetIsExportable() override { return true; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override;
  // The length of P in whole octets times eight: 128 octets give 1024, and an empty key gives 0.
  int32_t GetBits() override { return int32_t(8 * FP.size()); }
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
  // Clears the entire key, X included, because a DSA secret half is not usable without the domain
  // values.
  void ClearPublic() override { Reset(); }
  void ClearSecret() override;
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override;
  using TElCustomCryptoKey::GetKeyProp;

private:
  bool CheckValidity() const;
  void InternalGenerate(int32_t Bits, int32_t QBits);
  void UpdateFlags();
  void CheckSize(int32_t Bits);
  bool Compare(TElCustomCryptoKey* Key, bool Full);

  bool FIsPublic = false;
  bool FIsSecret = false;
  // The encoded private key that ExportSecret hands out, written by generation and by
  // ImportSecret.
  SecureBytes FSecretKeyBlob;
  ByteArray FP, FQ, FG, FY;
  SecureBytes FX;
  bool FStrict = false;
  // Zero means no digest is chosen yet: GetKeyProp then derives one from Q, and Generate picks Q's
  // length from the length of P.
  int32_t FHashAlgorithm = 0;
  // Caches the result of CheckValidity until Forget is called. Code that changes a key value must
  // call Forget.
  TElKeyValidity FValidity;
};

class TElBuiltInDSAPublicKeyCrypto : public TElBuiltInDigestSigningCrypto, public IBuiltInDSAContextTarget {
public:
  TElBuiltInDSAPublicKeyCrypto();
  explicit TElBuiltInDSAPublicKeyCrypto(ByteSpan OID);
  explicit TElBuiltInDSAPublicKeyCrypto(int32_t Algorithm);

  void SetKeyMaterial(TElCustomCryptoKey* Key) override;
  void Reset() override;
  static bool IsAlgorithmSupported(int32_t Number) { return Number == 4 || Number == 5; }
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "DSA"; }
  static std::string GetDescription() { return "Implements DSA signing functionality"; }

  void SignInit(bool Detached) override;
  void SignFinal(void* Buffer, int32_t& Size) override;
  void VerifyInit(bool Detached, const void* Signature, int32_t SigSize) override;
  int32_t VerifyFinal() override;
  int32_t EstimateOutputSize(const void* InBuffer, int64_t InSize, int32_t Operation) override;
  using TElBuiltInPublicKeyCrypto::EstimateOutputSize;
  // Reports only what the caller set or the initial value. The digest really used is resolved by
  // GetKeyHashAlgorithm at Init.
  int32_t GetHashAlgorithm() override { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) override { FHashAlgorithm = Value; }

private:
  int32_t GetKeyHashAlgorithm();
  ByteArray FAlgorithmOID;
  int32_t FHashAlgorithm = 0x7FFF;
};

// The DSA key class and operation makers (0x7402 and numbers 4 and 5).
void RegisterBuiltInDSA();

}  // namespace ovik
