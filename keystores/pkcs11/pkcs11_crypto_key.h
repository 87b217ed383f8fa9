#pragma once
// A key of the token crypto provider: it names objects on a token by their
// handles in one session and keeps the public values read from them, so that
// callers can build public-key structures and size buffers without asking
// the token again. The private part never leaves the token.
#include <cstdint>
#include <string>

#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS11CryptoProvider;
class TElPKCS11Module;
class TElPKCS11SessionInfo;
class TElPKCS11AttributeList;

class TElPKCS11CryptoKey : public TElCustomCryptoKey {
public:
  explicit TElPKCS11CryptoKey(TElPKCS11CryptoProvider* Provider);
  ~TElPKCS11CryptoKey() override;

  bool GetIsPublic() override;
  bool GetIsSecret() override;
  bool GetIsExportable() override { return !FSecretValue.empty(); }
  bool GetIsPersistent() override { return true; }
  bool GetIsValid() override { return true; }
  int32_t GetBits() override;
  int32_t GetAlgorithm() override { return static_cast<int32_t>(FAlgorithm); }
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  int32_t GetMode() override;
  void SetMode(int32_t Value) override;
  ByteArray GetIV() override { return FIV; }
  void SetIV(ByteSpan Value) override { FIV.assign(Value.begin(), Value.end()); }
  SecureBytes GetValue() override;
  void SetValue(ByteSpan Value) override;
  // The key handle as 16 upper-case hex digits; empty without one.
  std::string GetKeyID() override;
  void Reset() override;
  void Generate(int32_t Bits, TElParams Params = nullptr, const TSBKeyGenerationCallback& Callback = nullptr) override;
  void ImportPublic(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ImportSecret(const void* Buffer, int32_t Size, TElParams Params = nullptr) override;
  void ExportPublic(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  void ExportSecret(void* Buffer, int32_t& Size, TElParams Params = nullptr) override;
  TElCustomCryptoKey* Clone(TElParams Params = nullptr) override;
  TElCustomCryptoKey* ClonePublic(TElParams Params = nullptr) override { return Clone(Params); }
  void ClearPublic() override { Reset(); }
  void ClearSecret() override { FSecretValue.clear(); }
  ByteArray GetKeyProp(ByteSpan PropID, ByteSpan Default) override;
  void SetKeyProp(ByteSpan PropID, ByteSpan Value) override;
  ByteArray GetKeyAttribute(const std::string&, bool& Found, ByteSpan Default) override {
    Found = false;
    return ByteArray(Default.begin(), Default.end());
  }
  void SetKeyAttribute(const std::string&, ByteSpan) override {}
  void ChangeAlgorithm(int32_t Algorithm) override;
  void PrepareForEncryption(bool MultiUse = false) override;
  void PrepareForSigning(bool MultiUse = false) override;
  void CancelPreparation() override {}
  bool GetAsyncOperationFinished() override { return false; }
  bool Equals(TElCustomCryptoKey* Key, bool PublicOnly, TElParams Params = nullptr) override;
  bool Matches(TElCustomCryptoKey* Key, TElParams Params = nullptr) override;
  void Persistentiate() override;
  using TElCustomCryptoKey::GetKeyProp;

  TElPKCS11Module* GetModule();
  TElPKCS11SessionInfo* GetSession();
  // Reads the public values from the token; failed reads leave them empty.
  void LoadAttributes();
  // Destroys the key object when this key created it; clears the handle.
  void ReleaseKeyObject();
  // A key whose key handle names the public-key object on the token: this
  // key, or a new one of the provider the caller releases; null when the
  // token holds no public object for it.
  TElPKCS11CryptoKey* GetPublicCounterpart();
  // The key handle names a secret-key object of type CKK_GENERIC_SECRET.
  bool IsGenericSecret();
  // A new session secret-key object of the key type the cipher needs,
  // holding this generic secret's value; the caller destroys it.
  uint64_t CreateTypedSecretKey(int32_t Algorithm, int32_t Mode);
  // CKA_EC_PARAMS of a curve: the curve as it is when it already is a DER
  // OBJECT IDENTIFIER, else its content octets wrapped in one.
  static ByteArray EncodeECParams(ByteSpan Curve);

  uint64_t GetKeyHandle() const noexcept { return FKeyHandle; }
  uint64_t GetPublicKeyHandle() const noexcept { return FPublicKeyHandle; }
  uint64_t GetSessionHandle() const noexcept { return FSessionHandle; }
  // The DSA group order read from the token; empty when unknown.
  const ByteArray& GetDSAQ() const noexcept { return FQ; }
  // Set by the provider right after creation.
  void SetAlgorithm(uint32_t Algorithm) noexcept { FAlgorithm = Algorithm; }
  void SetSessionHandle(uint64_t Handle) noexcept { FSessionHandle = Handle; }

private:
  TElPKCS11CryptoProvider* Provider() const;
  ByteArray ReadCachedAttribute(ByteArray& Cache, uint64_t Type);
  ByteArray BuildRSAPublicBlob() const;
  void SetHandleProp(uint64_t& Field, uint64_t Value, bool Load);
  bool HasPublicValuesEqualTo(TElCustomCryptoKey* Key);
  void ApplyKeyProps(TElParams Params);
  void GenerateRSA(int32_t Bits, uint64_t Session, TElParams Params);
  void GenerateDSA(int32_t Bits, uint64_t Session, TElParams Params);
  void GenerateEC(ByteSpan Curve, uint64_t Session, TElParams Params);
  void GenerateSecret(int32_t Bits, uint32_t Algorithm, uint64_t Session, TElParams Params);
  void GenerateKeyPair(uint64_t Mechanism, TElPKCS11AttributeList& Public, TElPKCS11AttributeList& Private,
                       uint32_t Algorithm, uint64_t Session, TElParams Params);

  uint64_t FKeyHandle = 0;
  uint64_t FPublicKeyHandle = 0;
  uint64_t FSessionHandle = 0;
  SecureBytes FSecretValue;
  ByteArray FPublicKeyBlob;
  bool FRawRSAKey = false;
  ByteArray FModulus, FExponent;
  ByteArray FP, FQ, FG, FY;
  uint32_t FAlgorithm = 0x7FFF;
  ByteArray FIV;
  bool FOwnsKeyObject = false;
  bool FPublicInMemory = false;
  ByteArray FID, FSubject;
  ByteArray FCurve, FECPoint, FECPrivate;
};

}  // namespace ovik
