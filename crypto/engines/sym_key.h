#pragma once
// The provider key of every symmetric algorithm, and the factory that makes
// engines by algorithm id, id with MAC id, or object identifier.
#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/engines/sym_engine.h"
#include "crypto/provider/builtin_key.h"

namespace ovik {

class TElBuiltInSymmetricCryptoKey : public TElBuiltInCryptoKey {
public:
  explicit TElBuiltInSymmetricCryptoKey(TElCustomCryptoProvider* Provider) : TElBuiltInCryptoKey(Provider) {}
  static std::unique_ptr<TElBuiltInSymmetricCryptoKey> CreateForAlgorithm(TElCustomCryptoProvider* Provider,
                                                                         int32_t AlgID);
  static std::unique_ptr<TElBuiltInSymmetricCryptoKey> CreateByOID(TElCustomCryptoProvider* Provider,
                                                                  ByteSpan AlgOID, ByteSpan AlgParams);

  bool GetIsPublic() override { return true; }
  bool GetIsSecret() override { return true; }
  bool GetIsExportable() override { return true; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override { return true; }
  int32_t GetBits() override { return int32_t(8 * FValue.size()); }
  int32_t GetAlgorithm() override { return FAlgorithm; }
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  void Reset() override;
  void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) override;
  void ImportPublic(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) override {
    ImportPublic(Buffer, Size, Params);
  }
  void ExportPublic(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) override {
    ExportPublic(Buffer, Size, Params);
  }
  TElCustomCryptoKey* Clone(TElParams Params = nullptr) override;
  TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) override { return Clone(Params); }
  void ClearPublic() override {}
  void ClearSecret() override {}
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  void ChangeAlgorithm(int32_t Algorithm) override { FAlgorithm = Algorithm; }
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override { return Equals(Key, false, Params); }
  void GenerateIV(int32_t Bits);
  using TElBuiltInCryptoKey::GetKeyProp;

private:
  int32_t FAlgorithm = 0;
  bool FNoLengthChecks = false;
};

class TElBuiltInSymmetricCryptoFactory {
public:
  // AESChoice: 0 the processor form when available, 1 require it, 2 the
  // portable form, other values no AES.
  explicit TElBuiltInSymmetricCryptoFactory(uint8_t AESChoice = 0);
  virtual ~TElBuiltInSymmetricCryptoFactory() = default;
  virtual void RegisterDefaultClasses();
  void RegisterClass(const TElBuiltInSymmetricCryptoClass& Class) { FClasses.push_back(&Class); }
  std::unique_ptr<TElBuiltInSymmetricCrypto> CreateInstance(int32_t AlgID, int32_t Mode);
  std::unique_ptr<TElBuiltInSymmetricCrypto> CreateInstanceWithMAC(int32_t AlgID, int32_t MACAlgID, int32_t Mode);
  std::unique_ptr<TElBuiltInSymmetricCrypto> CreateInstanceByOID(ByteSpan AlgOID, int32_t Mode);
  bool IsAlgorithmSupported(int32_t AlgID) const;
  bool GetDefaultKeyAndBlockSize(int32_t AlgID, int32_t& KeySize, int32_t& BlockSize) const;
  const std::vector<const TElBuiltInSymmetricCryptoClass*>& GetClasses() const noexcept { return FClasses; }

private:
  std::vector<const TElBuiltInSymmetricCryptoClass*> FClasses;
  uint8_t FAESChoice;
};

// An AES context of the default factory (the processor form where there is
// one) under a raw key of 16, 24 or 32 bytes, loaded for one direction with
// no padding, for whole blocks in place (ECBCryptInPlace, CBCCryptInPlace;
// Mode SYM_MODE_ECB or SYM_MODE_CBC). The context refers to the key, which
// it owns alongside; Engine is null for another key length.
struct TElKeyedAESEngine {
  std::unique_ptr<TElBuiltInSymmetricCryptoKey> Key;
  std::unique_ptr<TElBuiltInSymmetricCrypto> Engine;
};
TElKeyedAESEngine MakeKeyedAESEngine(ByteSpan Key, uint8_t Mode, bool Encrypting);

}  // namespace ovik
