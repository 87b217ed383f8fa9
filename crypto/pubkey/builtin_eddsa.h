/*
 * Declares a key class that stores octets and an operation class that consumes them. The operation
 * reaches the key through the generic key interface and its properties, not through the key's
 * fields. Mode settings (prehash flag, context, OID) live in the operation and are validated
 * together when signing or verification starts, so the setters accept values without judging them.
 */
#pragma once
// The EdDSA key and operations of the built-in provider: Ed25519 and Ed448
// key pairs as raw RFC 8032 octets (the curve follows from the length), and
// signing and verification in the pure, ctx and ph variants.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/front/builtin_context.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/builtin_key.h"
#include "crypto/provider/key_validity.h"
#include "crypto/pubkey/builtin_pk_sign.h"

namespace ovik {

// Either half may be absent, and the two are set, cleared and exported separately. Code that
// changes a half or FStrict must also call FValidity.Forget, or GetIsValid could answer for the
// earlier content.
class TElBuiltInEdDSACryptoKey : public TElBuiltInCryptoKey {
public:
  explicit TElBuiltInEdDSACryptoKey(TElCustomCryptoProvider* Provider);

  bool GetIsPublic() override { return FPublicKey.size() == 32 || FPublicKey.size() == 57; }
  bool GetIsSecret() override { return FSecretKey.size() == 32 || FSecretKey.size() == 57; }
  bool GetIsExportable() override { return true; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override;
  // Counts encoded octets of the public half: 256 for Ed25519, 456 for Ed448, and 0 when that half
  // is missing, even if a secret is present.
  int32_t GetBits() override { return int32_t(8 * FPublicKey.size()); }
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
  void ClearPublic() override;
  void ClearSecret() override;
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override;
  using TElCustomCryptoKey::GetKeyProp;

private:
  bool CheckValidity() const;
  ByteArray FPublicKey;
  SecureBytes FSecretKey;
  // When set, validity also requires the public half to be the one derived from the secret half.
  bool FStrict = false;
  TElKeyValidity FValidity;
};

// Derives from the digest-signing base for its key access, stored signature and output delivery,
// but replaces the base's Update handling, because the pure variants need the message itself
// rather than its digest.
class TElBuiltInEdDSAPublicKeyCrypto : public TElBuiltInDigestSigningCrypto, public IBuiltInEdDSAContextTarget {
public:
  TElBuiltInEdDSAPublicKeyCrypto() : TElBuiltInEdDSAPublicKeyCrypto(int32_t(0x740B)) {}
  explicit TElBuiltInEdDSAPublicKeyCrypto(ByteSpan OID);
  explicit TElBuiltInEdDSAPublicKeyCrypto(int32_t Algorithm);
  ~TElBuiltInEdDSAPublicKeyCrypto() override;

  void SetKeyMaterial(TElCustomCryptoKey* Key) override;
  void Reset() override;
  static bool IsAlgorithmSupported(int32_t Algorithm) { return Algorithm == 0x740B; }
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "EdDSA"; }
  static std::string GetDescription() { return "Implements EdDSA signing functionality"; }

  void SignInit(bool Detached) override;
  void SignUpdate(const void* Buffer, int32_t Size) override;
  void SignFinal(void* Buffer, int32_t& Size) override;
  void VerifyInit(bool Detached, const void* Signature, int32_t SigSize) override;
  void VerifyUpdate(const void* Buffer, int32_t Size) override;
  int32_t VerifyFinal() override;
  int32_t EstimateOutputSize(const void* InBuffer, int64_t InSize, int32_t Operation) override;
  using TElBuiltInPublicKeyCrypto::EstimateOutputSize;

  // Set this before Init. The flag is read at Init to create the digest and again at Final to pick
  // the primitive, so a change in between would make the two disagree.
  void SetPrehash(bool Value) override { FPrehash = Value; }
  // The limit of 255 octets is enforced at Init, not here.
  void SetContextOctets(ByteSpan Value) override { FContext.assign(Value.begin(), Value.end()); }
  int32_t GetPrehashAlgorithm();

private:
  void CheckParameters();
  void StartPrehash();
  // PH(M) in ph mode, else the message.
  ByteArray TakeInput();

  // Empty when the object was made from an algorithm number; the key length and FPrehash then
  // choose the variant.
  ByteArray FOID;
  // Holds the full message in the pure and ctx variants, or the caller's ready hash in ph mode.
  ByteArray FMessage;
  ByteArray FContext;
  // Non-null between Init and Final when the data is to be hashed here; its presence is what
  // routes Update.
  std::unique_ptr<TElBuiltInHashFunction> FPrehashFunction;
  bool FPrehash = false;
};

// The EdDSA key class and operation maker (0x740B).
void RegisterBuiltInEdDSA();

}  // namespace ovik
