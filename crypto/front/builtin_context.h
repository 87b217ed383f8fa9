#pragma once
// The operation context of the built-in provider: one symmetric, public-key
// or digest/MAC operation, translating the provider interface to its engine.
#include <cstdint>
#include <memory>

#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"

namespace ovik {

class TElBuiltInCryptoProvider;
class TElBuiltInSymmetricCrypto;
class TElBuiltInHashFunction;
class TElBuiltInPublicKeyCrypto;

// Views of the public-key operation objects whose settings the context
// exposes as properties; the RSA, ECDSA and EdDSA units implement them.
class IBuiltInRSAContextTarget {
public:
  virtual ~IBuiltInRSAContextTarget() = default;
  virtual bool GetUseAlgorithmPrefix() = 0;
  virtual void SetUseAlgorithmPrefix(bool Value) = 0;
  // 0 PKCS#1 v1.5, 1 OAEP, 2 PSS, 3 raw PKCS#1 v1.5 (the ssl-hash form).
  virtual int32_t GetScheme() = 0;
  virtual void SetScheme(int32_t Value) = 0;
  virtual int32_t GetHashAlgorithm() = 0;
  virtual void SetHashAlgorithm(int32_t Value) = 0;
  virtual ByteArray GetHashFuncOID() = 0;
  virtual void SetHashFuncOID(ByteSpan Value) = 0;
  virtual int32_t GetSaltSize() = 0;
  virtual void SetSaltSize(int32_t Value) = 0;
  virtual int32_t GetTrailerField() = 0;
  virtual void SetTrailerField(int32_t Value) = 0;
  virtual int32_t GetMGFAlgorithm() = 0;
  virtual void SetMGFAlgorithm(int32_t Value) = 0;
  // From the provider options when the context is made.
  virtual void SetVerifyAfterSign(bool Value) = 0;
};

class IBuiltInECDSAContextTarget {
public:
  virtual ~IBuiltInECDSAContextTarget() = default;
  virtual int32_t GetHashAlgorithm() = 0;
  virtual void SetHashAlgorithm(int32_t Value) = 0;
  virtual bool GetPlainSignature() = 0;
  virtual void SetPlainSignature(bool Value) = 0;
};

class IBuiltInDSAContextTarget {
public:
  virtual ~IBuiltInDSAContextTarget() = default;
  virtual int32_t GetHashAlgorithm() = 0;
  virtual void SetHashAlgorithm(int32_t Value) = 0;
};

class IBuiltInEdDSAContextTarget {
public:
  virtual ~IBuiltInEdDSAContextTarget() = default;
  virtual void SetPrehash(bool Value) = 0;
  virtual void SetContextOctets(ByteSpan Value) = 0;
};

// The ssl-hash identifier (MD5 and SHA-1 together, TLS 1.0 signatures).
const ByteArray& SslHashIdentifier();

class TElBuiltInCryptoContext : public TElCustomCryptoContext {
public:
  enum : uint8_t { kNone = 0, kSymmetric = 1, kPublicKey = 2, kHash = 3 };
  enum : uint8_t {
    stNone = 0, stEncrypt = 1, stDecrypt = 2, stSign = 3, stVerify = 4, stSignDetached = 5,
    stVerifyDetached = 6, stHash = 7
  };

  TElBuiltInCryptoContext(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                          TElCustomCryptoProvider* Provider, TElParams Params);
  static std::unique_ptr<TElBuiltInCryptoContext> CreateByOID(ByteSpan AlgOID, ByteSpan AlgParams, int32_t Mode,
                                                              TElCustomCryptoKey* Key,
                                                              TElCustomCryptoProvider* Provider, TElParams Params);
  ~TElBuiltInCryptoContext() override;

  int32_t GetAlgorithm() override { return FAlgorithm; }
  int32_t GetAlgorithmClass() override;
  int32_t GetKeySize() override;
  void SetKeySize(int32_t Value) override;
  int32_t GetBlockSize() override;
  void SetBlockSize(int32_t Value) override;
  int32_t GetDigestSize() override;
  void SetDigestSize(int32_t Value) override;
  int32_t GetMode() override;
  void SetMode(int32_t Value) override;
  int32_t GetPadding() override;
  void SetPadding(int32_t Value) override;
  ByteArray GetContextProp(ByteSpan PropID, ByteSpan Default) override;
  void SetContextProp(ByteSpan PropID, ByteSpan Value) override;
  TElCustomCryptoContext* Clone(TElParams Params = nullptr) override;
  int32_t EstimateOutputSize(int64_t InSize) override;
  using TElCustomCryptoContext::GetContextProp;

  // Reached by the provider's steps.
  uint8_t GetKind() const noexcept { return FKind; }
  uint8_t GetState() const noexcept { return FState; }
  void SetState(uint8_t v) noexcept { FState = v; }
  TElBuiltInSymmetricCrypto* GetSymmetricCrypto() const noexcept { return FSymmetricCrypto.get(); }
  TElBuiltInHashFunction* GetHashFunction() const noexcept { return FHashFunction.get(); }
  TElBuiltInPublicKeyCrypto* GetPublicKeyCrypto() const noexcept { return FPublicKeyCrypto.get(); }
  // Input of public-key encryption and decryption; may hold plaintext.
  SecureBytes& Input() noexcept { return FInput; }

private:
  explicit TElBuiltInCryptoContext(TElCustomCryptoProvider* Provider);
  void Init(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key, TElParams Params);
  void CheckPublicKeySize(TElCustomCryptoKey* Key);
  TElBuiltInCryptoProvider* BuiltInProvider() const;

  uint8_t FKind = kNone;
  std::unique_ptr<TElBuiltInHashFunction> FHashFunction;
  std::unique_ptr<TElBuiltInSymmetricCrypto> FSymmetricCrypto;
  std::unique_ptr<TElBuiltInPublicKeyCrypto> FPublicKeyCrypto;
  SecureBytes FInput;
  int32_t FAlgorithm = 0x7FFF;
  uint8_t FState = stNone;
  // The RSA scheme last chosen through alg-scheme: a later hash-algorithm
  // resets the object to PKCS#1 v1.5, and the context sends it again.
  int32_t FExplicitScheme = -1;
  // Settings the engine keeps without a reader.
  ByteArray FNonce;
  int64_t FCCMADSize = 0;
  int64_t FCCMPayloadSize = 0;
  TElCustomCryptoKey* FKey = nullptr;
};

}  // namespace ovik
