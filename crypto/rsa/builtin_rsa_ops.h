#pragma once
// RSA sign, verify, encrypt and decrypt of the built-in provider under the
// PKCS#1 v1.5, OAEP, PSS and raw schemes, on a built-in RSA key.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/provider/builtin_key.h"
#include "rtl/bytes.h"

namespace ovik {

class TElBuiltInHashFunction;
class TElRSAAntiTimingParams;

class TElBuiltInRSAPublicKeyCrypto : public TElBuiltInPublicKeyCrypto {
public:
  TElBuiltInRSAPublicKeyCrypto();
  explicit TElBuiltInRSAPublicKeyCrypto(ByteSpan OID);
  explicit TElBuiltInRSAPublicKeyCrypto(int32_t Algorithm);
  ~TElBuiltInRSAPublicKeyCrypto() override;

  bool GetSupportsEncryption() override { return FEncryptionSupported; }
  bool GetSupportsSigning() override { return FSigningSupported; }
  void SetKeyMaterial(TElCustomCryptoKey* Key) override;
  void Reset() override;
  static bool IsAlgorithmSupported(int32_t Number);
  static bool IsAlgorithmSupportedByOID(ByteSpan OID);
  static std::string GetName() { return "RSA"; }
  static std::string GetDescription() { return "Implements base RSA encrypting and signing functionality"; }

  void SignInit(bool Detached) override;
  void SignUpdate(const void* Buffer, int32_t Size) override;
  void SignFinal(void* Buffer, int32_t& Size) override;
  void EncryptInit() override;
  void EncryptUpdate(const void* Buffer, int32_t Size) override;
  void EncryptFinal() override;
  void DecryptInit() override;
  void DecryptUpdate(const void* Buffer, int32_t Size) override;
  void DecryptFinal() override;
  void VerifyInit(bool Detached, const void* Signature, int32_t SigSize) override;
  void VerifyUpdate(const void* Buffer, int32_t Size) override;
  int32_t VerifyFinal() override;
  int32_t EstimateOutputSize(const void* InBuffer, int64_t InSize, int32_t Operation) override;
  using TElBuiltInPublicKeyCrypto::EstimateOutputSize;

  void SetScheme(uint8_t Scheme);
  uint8_t GetScheme() const noexcept { return FScheme; }
  void SetHashFuncOID(ByteSpan OID) { FHashFuncOID.assign(OID.begin(), OID.end()); }
  // Writing the context property hash-algorithm: the raw pseudo-identifier
  // selects the raw scheme, any digest identifier the PKCS#1 v1.5 one.
  void SetHashAlgorithmProperty(ByteSpan OID);

  bool UseAlgorithmPrefix = true;
  int32_t HashAlgorithm = 0x7FFF;
  int32_t MGFAlgorithm = 0;
  int32_t SaltSize = 0;
  int32_t TrailerField = 0;
  bool VerifyAfterSign = true;
  // After VerifyFinal: the digest the signature named is MD2, MD5 or SHA-1.
  bool GetWeakHashAlgorithm() const noexcept { return FWeakHash; }

private:
  void Init(ByteSpan OID);
  int32_t GetOperationHashAlgorithm();
  ByteArray GetHashOID();
  TElRSAAntiTimingParams* GetBlinding();
  ByteArray KeyProp(ByteSpan PropID);
  void CheckFormat(bool AllowOther, const ByteArray& Other);
  SecureBytes SecretBlob();
  int32_t PSSMaskAndTrailer(int32_t Digest, bool Verifying, int32_t& Salt);

  ByteArray FOID;
  bool FEncryptionSupported = true;
  bool FSigningSupported = true;
  uint8_t FScheme = 0;
  SecureBytes FInput;
  std::unique_ptr<TElBuiltInHashFunction> FHashFunction;
  ByteArray FExpectedData;
  ByteArray FSignature;
  ByteArray FHashFuncOID;
  int32_t FVerifyHash = 0x7FFF;
  bool FWeakHash = false;
};

// Registers the RSA key class and the RSA operation makers (0x7401 and the
// signature-algorithm numbers 0 to 3 and 7 to 12) with the built-in
// provider; the provider's start-up calls it.
void RegisterBuiltInRSA();

}  // namespace ovik
