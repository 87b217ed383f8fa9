#pragma once
// ECDSA signing and verification, and ECDH agreement, of the built-in
// provider on a built-in EC key.
#include <cstdint>
#include <string>

#include "crypto/front/builtin_context.h"
#include "crypto/pubkey/builtin_pk_sign.h"

namespace ovik {

class TElBuiltInECDSAPublicKeyCrypto : public TElBuiltInDigestSigningCrypto, public IBuiltInECDSAContextTarget {
public:
  TElBuiltInECDSAPublicKeyCrypto() : TElBuiltInECDSAPublicKeyCrypto(int32_t(0x7406)) {}
  explicit TElBuiltInECDSAPublicKeyCrypto(ByteSpan OID);
  explicit TElBuiltInECDSAPublicKeyCrypto(int32_t Algorithm);

  void SetKeyMaterial(TElCustomCryptoKey* Key) override;
  void Reset() override;
  static bool IsAlgorithmSupported(int32_t Algorithm) { return Algorithm == 0x7406; }
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "ECDSA"; }
  static std::string GetDescription() { return "Implements ECDSA signing functionality"; }

  void SignInit(bool Detached) override;
  void SignFinal(void* Buffer, int32_t& Size) override;
  void VerifyInit(bool Detached, const void* Signature, int32_t SigSize) override;
  int32_t VerifyFinal() override;
  int32_t EstimateOutputSize(const void* InBuffer, int64_t InSize, int32_t Operation) override;
  using TElBuiltInPublicKeyCrypto::EstimateOutputSize;

  int32_t GetEffectiveHashAlgorithm();
  int32_t GetHashAlgorithm() override { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) override { FHashAlgorithm = Value; }
  bool GetPlainSignature() override { return FPlainSignature; }
  void SetPlainSignature(bool Value) override { FPlainSignature = Value; }

private:
  ByteArray FAlgorithmOID;
  int32_t FHashAlgorithm = 0x7FFF;
  bool FPlainSignature = false;
};

class TElBuiltInECDHPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
public:
  bool GetSupportsEncryption() override { return true; }
  bool GetSupportsSigning() override { return false; }
  void SetKeyMaterial(TElCustomCryptoKey* Key) override;
  void Reset() override;
  static bool IsAlgorithmSupported(int32_t Algorithm) { return Algorithm == 0x7409; }
  static bool IsAlgorithmSupportedByOID(ByteSpan) { return false; }
  static std::string GetName() { return "ECDH"; }
  static std::string GetDescription() { return "Implements ECDH key exchange algorithm"; }

  void EncryptInit() override;
  void EncryptUpdate(const void* Buffer, int32_t Size) override;
  void EncryptFinal() override;
  void DecryptInit() override;
  void DecryptUpdate(const void* Buffer, int32_t Size) override;
  // The peer point must be a point of the key's group (on the curve, not
  // infinity, of the base point's order); anything else is refused.
  void DecryptFinal() override;
  int32_t EstimateOutputSize(const void* InBuffer, int64_t InSize, int32_t Operation) override;
  using TElBuiltInPublicKeyCrypto::EstimateOutputSize;

private:
  ByteArray FInput;
};

// The ECDSA (0x7406) and ECDH (0x7409) makers and the EC key class.
void RegisterBuiltInEC();

}  // namespace ovik
