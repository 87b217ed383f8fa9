#pragma once
// The finite-field Diffie-Hellman key of the built-in provider (group P and
// G, own X and Y, the peer's value) and the key agreement on it:
// "encryption" gives the own public value, "decryption" the shared secret.
#include <cstdint>
#include <string>

#include "crypto/provider/builtin_key.h"

namespace ovik {

class TElBuiltInDHCryptoKey : public TElBuiltInCryptoKey {
public:
  explicit TElBuiltInDHCryptoKey(TElCustomCryptoProvider* Provider);

  bool GetIsPublic() override { return FIsPublic; }
  bool GetIsSecret() override { return FIsSecret; }
  bool GetIsExportable() override { return true; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override { return true; }
  int32_t GetBits() override { return int32_t(8 * FP.size()); }
  int32_t GetAlgorithm() override;
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  void Reset() override;
  void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) override;
  // SEQUENCE { INTEGER 0, SEQUENCE { INTEGER p, INTEGER g }, INTEGER y };
  // a failed import changes nothing.
  void ImportPublic(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  // Raw X, or with uni-format the structure above with x in place of y.
  void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  // Size 0 asks for an estimate; a non-zero Size below the encoding raises 88080.
  void ExportPublic(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  TElCustomCryptoKey* Clone(TElParams Params = nullptr) override;
  TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) override;
  void ClearPublic() override { Reset(); }
  void ClearSecret() override;
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  // Same algorithm, P, G and Y; X is not compared.
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  // Same group.
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override;
  using TElCustomCryptoKey::GetKeyProp;

private:
  void ClearKeyPair();
  void UpdateFlags();
  bool SameProps(TElCustomCryptoKey* Key, bool WithY);
  void ExportStructure(ByteSpan Value, void* Buffer, int32_t& Size);

  ByteArray FP, FG;
  SecureBytes FX;
  ByteArray FY, FPeerY;
  bool FIsSecret = false;
  bool FIsPublic = false;
  bool FPreserveGroup = false;
};

class TElBuiltInDHPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
public:
  TElBuiltInDHPublicKeyCrypto() = default;
  explicit TElBuiltInDHPublicKeyCrypto(ByteSpan) {}
  explicit TElBuiltInDHPublicKeyCrypto(int32_t) {}

  bool GetSupportsEncryption() override { return true; }
  bool GetSupportsSigning() override { return false; }
  void SetKeyMaterial(TElCustomCryptoKey* Key) override;
  void Reset() override;
  static bool IsAlgorithmSupported(int32_t Number) { return Number == 0x7407; }
  static bool IsAlgorithmSupportedByOID(ByteSpan) { return false; }
  static std::string GetName() { return "DH"; }
  static std::string GetDescription() { return "Implements Diffie-Hellman key exchange algorithm"; }

  void EncryptInit() override;
  void EncryptUpdate(const void* Buffer, int32_t Size) override;
  // G^e mod P, e the input octets when there are any, X otherwise.
  void EncryptFinal() override;
  void DecryptInit() override;
  void DecryptUpdate(const void* Buffer, int32_t Size) override;
  // PeerY^e mod P. A peer value outside 1 < PeerY < P - 1, or a secret of 1,
  // is refused: it would confine the secret to a tiny subgroup.
  void DecryptFinal() override;
  int32_t EstimateOutputSize(const void* InBuffer, int64_t InSize, int32_t Operation) override;
  using TElBuiltInPublicKeyCrypto::EstimateOutputSize;

private:
  void Agree(ByteSpan Base, bool Peer);

  SecureBytes FInput;
};

// The DH key class and operation maker (0x7407).
void RegisterBuiltInDH();

}  // namespace ovik
