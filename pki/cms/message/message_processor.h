#pragma once
// The base of the plain CMS message components (verifier, signer,
// encryptor, decryptor): shared settings, signer/recipient matching, the
// signature primitives over a digest, chunked digests and HMACs with
// progress and cancel, and key transport to and from one recipient.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/pubkey/public_key_material.h"
#include "names/pkcs7_attributes.h"
#include "pki/x509/certificate.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

class TElASN1DataSource;
class TElCustomCryptoProviderManager;
class TElHashFunction;
class TElPKCS7AuthenticatedData;
class TElPKCS7Recipient;
class TElPKCS7SignedData;
class TElPKCS7Signer;
class TElStream;
class TElSymmetricKeyMaterial;
class TElX509Certificate;

OVIK_DECLARE_EXCEPTION(EElMessageError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElMessageUserCancelledError, EElMessageError);

constexpr int32_t SB_MESSAGE_ERROR_CANCELLED_BY_USER = 0x2015;

// The identifier class in which the verifier hands out signer identifiers.
class TElPKCS7FakedIssuer : public TElPKCS7Issuer {};

// True when Certificate is one that Identifier names (CertificateIdentifiedBy:
// issuer and serial, or subject key identifier).
bool CertCorresponds(const TElX509Certificate* Certificate, const TElPKCS7Issuer* Identifier);

// What a digest or MAC runs over: the first of a buffer, a data source, or
// an ordered list of content parts. HeaderSkip (parts only) leaves out the
// identifier and long-form length octets of a first chunk that starts with
// a SEQUENCE header of 0x30 0x81..0x85.
struct TElMessageInput {
  ByteSpan Buffer;
  bool HasBuffer = false;
  const TElASN1DataSource* Source = nullptr;
  std::vector<const TElASN1DataSource*> Parts;
  bool HeaderSkip = false;

  static TElMessageInput FromBuffer(ByteSpan Bytes);
  static TElMessageInput FromSource(const TElASN1DataSource* Source);
  static TElMessageInput FromSignedData(const TElPKCS7SignedData* Data, bool HeaderSkip);
  static TElMessageInput FromAuthenticatedData(const TElPKCS7AuthenticatedData* Data);
};

using TSBProgressEvent = std::function<void(void* Sender, int64_t Total, int64_t Current, bool& Cancel)>;
using TSBMessageDecryptorRemoteDecryptEvent = std::function<void(
    void* Sender, TElPKCS7Recipient* Recipient, TElX509Certificate* Certificate, ByteArray& DecryptedKey)>;

class TElMessageProcessor {
public:
  TElMessageProcessor() = default;
  virtual ~TElMessageProcessor() = default;
  TElMessageProcessor(const TElMessageProcessor&) = delete;
  TElMessageProcessor& operator=(const TElMessageProcessor&) = delete;

  // Settings and results shared by the components.
  bool GetRemoteDecryption() const noexcept { return FRemoteDecryption; }
  void SetRemoteDecryption(bool Value) noexcept { FRemoteDecryption = Value; }
  TSBMessageDecryptorRemoteDecryptEvent OnRemoteDecrypt;
  TSBProgressEvent OnProgress;
  const std::string& GetErrorInfo() const noexcept { return FErrorInfo; }
  int32_t GetErrorCode() const noexcept { return FErrorCode; }
  int32_t GetErrorSubCode() const noexcept { return FErrorSubCode; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* Value) noexcept { FCryptoProviderManager = Value; }
  bool GetAlignEncryptedKey() const noexcept { return FAlignEncryptedKey; }
  void SetAlignEncryptedKey(bool Value) noexcept { FAlignEncryptedKey = Value; }
  int32_t GetOAEPHashAlgorithm() const noexcept { return FOAEPHashAlgorithm; }
  void SetOAEPHashAlgorithm(int32_t Value) noexcept { FOAEPHashAlgorithm = Value; }
  const ByteArray& GetGOSTParamSet() const noexcept { return FGOSTParamSet; }
  void SetGOSTParamSet(ByteSpan Value) { FGOSTParamSet = ToByteArray(Value); }
  bool GetUseOAEP() const noexcept { return FUseOAEP; }
  void SetUseOAEP(bool Value) noexcept { FUseOAEP = Value; }
  bool GetUsePSS() const noexcept { return FUsePSS; }
  void SetUsePSS(bool Value) noexcept { FUsePSS = Value; }

  // Signature primitives over a digest.
  bool SignRSA(const TElX509Certificate* Certificate, ByteSpan Digest, ByteSpan DigestOID, ByteArray& Signature);
  // The digest an RSA PKCS#1 v1.5 signature carries: the block must be type
  // 1 and hold a DigestInfo naming DigestAlgorithm. Only with Liberal is a
  // bare digest of DigestAlgorithm's length taken instead.
  bool ExtractRSADigest(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer, int32_t DigestAlgorithm,
                        bool Liberal, ByteArray& Digest);
  // MGFHashAlgorithm: the digest of MGF1 the signature's parameters name.
  bool VerifyRSAPSS(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer, ByteSpan Digest,
                    int32_t HashAlgorithm, int32_t SaltSize, int32_t MGFHashAlgorithm);
  bool VerifyDSA(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer, ByteSpan Digest);
  bool VerifyECDSA(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer, ByteSpan Digest);
  // GOST signatures are not supported: always false.
  bool VerifyGOST2001(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer, ByteSpan Digest);

  // Feeds Input into every hash function and returns their digests in list
  // order. Raises what the hash functions and data sources raise, and
  // EElMessageUserCancelledError when a progress call cancels.
  void CalculateDigests(const TElMessageInput& Input, const std::vector<TElHashFunction*>& Hashes,
                        std::vector<ByteArray>& Digests, bool Progress);
  // One digest; empty on failure, with the error fields set. Cancellation
  // passes through.
  ByteArray CalculateDigest(const TElMessageInput& Input, int32_t HashAlgorithm, bool Progress);
  // HMAC of Input with Key; false when the MAC objects cannot be made or
  // there is no input.
  bool CalculateMAC(const TElMessageInput& Input, ByteSpan Key, int32_t MacAlgorithm, ByteArray& MAC, bool Progress);
  // False means cancel.
  bool DoProgress(int64_t Total, int64_t Current);

  // Key transport.
  bool EncryptKey(ByteSpan Key, const TElX509Certificate* Certificate, int32_t HashAlgorithm, ByteArray& EncryptedKey);
  ByteArray PadEncryptedKey(ByteSpan EncryptedKey, const TElX509Certificate* Certificate);
  bool FillRecipient(TElPKCS7Recipient* Recipient, const TElX509Certificate* Certificate, ByteSpan Key);
  bool DecryptKey(TElX509Certificate* Certificate, TElPKCS7Recipient* Recipient, SecureBytes& Key);
  bool DecryptKeyMaterial(const TElX509Certificate* Certificate, const TElPKCS7Recipient* Recipient,
                          ByteSpan ContentAlgorithm, ByteSpan ContentAlgorithmParams,
                          std::unique_ptr<TElSymmetricKeyMaterial>& KeyMaterial);

protected:
  // A copy of the certificate's key material, of the class the caller
  // needs; nullptr when there is none or it is of another class.
  template <class T>
  static std::unique_ptr<T> KeyCopy(const TElX509Certificate* Certificate);

  void ClearErrorInfo() { FErrorInfo.clear(); }
  void SetErrorInfo(std::string Value) { FErrorInfo = std::move(Value); }
  // Delivers Input in chunks of ChunkSize with progress around each.
  void ReadInput(const TElMessageInput& Input, int32_t ChunkSize, bool Progress,
                 const std::function<void(const uint8_t*, int32_t)>& Sink);
  void CheckProgress(bool Progress, int64_t Total, int64_t Current);
  // Writes Input out in chunks of 64 KiB.
  void CopyContent(const TElMessageInput& Input, TElStream* Output);

  std::string FErrorInfo;
  int32_t FErrorCode = 0;
  int32_t FErrorSubCode = 0;

private:
  bool FRemoteDecryption = false;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  bool FAlignEncryptedKey = false;
  int32_t FOAEPHashAlgorithm = 0x7FFF;
  ByteArray FGOSTParamSet;
  bool FUseOAEP = false;
  bool FUsePSS = false;
};

template <class T>
std::unique_ptr<T> TElMessageProcessor::KeyCopy(const TElX509Certificate* Certificate) {
  TElPublicKeyMaterial* key = Certificate ? Certificate->GetKeyMaterial() : nullptr;
  if (!key) return nullptr;
  std::unique_ptr<TElKeyMaterial> copy = key->Clone();
  T* typed = dynamic_cast<T*>(copy.get());
  if (!typed) return nullptr;
  copy.release();
  return std::unique_ptr<T>(typed);
}

}  // namespace ovik
