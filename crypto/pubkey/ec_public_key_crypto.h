/*
 * Declares two public-key classes that differ in how they plug into the surrounding framework. The
 * ECDSA class derives from TElContextSigningCrypto and overrides the signing and verifying starts,
 * while the ECDH class derives from TElPublicKeyCrypto directly and overrides the whole init,
 * update and final sequence for both directions. Objects come either from the public constructor,
 * which takes just a provider, or from static Create functions that hand ownership to the caller.
 * The static support queries need no instance, so a caller can test an algorithm before building
 * anything.
 */
#pragma once
// ECDSA signatures and ECDH agreement on an EC key material, through a
// provider context of the key's provider (or one the manager picks).
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/pk_context_steps.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "rtl/bytes.h"

namespace ovik {

// Update and final steps are not overridden here, so they come from the base class; this class
// supplies the two init steps, the size estimate and the key and parameter handling.
class TElECDSAPublicKeyCrypto : public TElContextSigningCrypto {
public:
  // ecdsa-with-SHA1.
  explicit TElECDSAPublicKeyCrypto(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElECDSAPublicKeyCrypto> CreateFromOID(ByteSpan OID, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElECDSAPublicKeyCrypto> CreateFromAlgorithm(int32_t Algorithm,
                                                                      TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElECDSAPublicKeyCrypto> CreateFromOIDInManager(ByteSpan OID,
                                                                         TElCustomCryptoProviderManager* Manager,
                                                                         TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElECDSAPublicKeyCrypto> CreateFromAlgorithmInManager(
      int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElECDSAPublicKeyCrypto> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                  TElCustomCryptoProvider* Provider);

  void FillContextParams(TElRelativeDistinguishedName& Params) override;
  void SignInit(bool Detached) override;
  // The signature is supplied as pointer and length at the start, before the hashed data has been
  // passed in.
  void VerifyInit(bool Detached, const void* Signature, int32_t SignatureSize) override;
  int32_t EstimateOutputSize(const void* Buffer, int32_t Size, int32_t Operation) override;
  void SetKeyMaterial(TElPublicKeyMaterial* Material) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;

  static bool IsAlgorithmSupported(int32_t Algorithm);
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "ECDSA"; }
  static std::string GetDescription() { return "Implements ECDSA signing functionality"; }

private:
  // Private, so code outside the class gets a manager-based object through the static Create
  // functions.
  TElECDSAPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  void InitByOID(ByteSpan OID);

};

class TElECDHPublicKeyCrypto : public TElPublicKeyCrypto {
public:
  explicit TElECDHPublicKeyCrypto(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElECDHPublicKeyCrypto> CreateInManager(TElCustomCryptoProviderManager* Manager,
                                                                 TElCustomCryptoProvider* Provider);

  void EncryptInit() override;
  void EncryptUpdate(const void* Buffer, int32_t Size) override;
  void EncryptFinal() override;
  void DecryptInit() override;
  void DecryptUpdate(const void* Buffer, int32_t Size) override;
  void DecryptFinal() override;
  int32_t EstimateOutputSize(const void* Buffer, int32_t Size, int32_t Operation) override;
  // Agreement is exposed through the encrypt and decrypt calls, hence true here and false for
  // signing.
  bool GetSupportsEncryption() override { return true; }
  bool GetSupportsSigning() override { return false; }
  void SetKeyMaterial(TElPublicKeyMaterial* Material) override;
  void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;
  void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier) override;

  static bool IsAlgorithmSupported(int32_t Algorithm) { return Algorithm == 0x7409; }
  // The OID is ignored and the answer is false for every input, so this class can be matched by
  // its algorithm number but not by OID.
  static bool IsAlgorithmSupportedByOID(ByteSpan) { return false; }
  static std::string GetName() { return "ECDH"; }
  static std::string GetDescription() { return "Implements base ECDH key exchange functionality"; }

private:
  TElECDHPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider, bool);
  void Open(bool Decrypting);
  void Finish(bool Decrypting);

  // Held in the object, so it outlives a single call of the init, update and final sequence.
  SecureBytes FResult;
};

}  // namespace ovik
