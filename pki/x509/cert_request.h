#pragma once
// PKCS#10 certification requests: reading (DER, Base64, PEM), the
// self-signature check, and making new requests with a generated or given
// key, signed locally or by an outside signer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/front/symmetric_crypto.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "names/pkcs7_attributes.h"
#include "names/rdn.h"
#include "pki/x509/certificate.h"
#include "pki/x509/extensions.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

class TElAlgorithmIdentifier;
class TElPublicKeyMaterial;
class TElStream;

OVIK_DECLARE_EXCEPTION(EElCertificateRequestError, ERozozuRazivuzeError);

// Bits of TElCertificateRequest::GetOptions.
constexpr uint8_t croAutoKeyIdentifier = 1;
constexpr uint8_t croLegacyExtensionRequestOID = 2;
constexpr uint8_t croForceStringTypes = 4;

// The outside signer: Data is the digest (or the data itself with
// ExternalHashCalculation); Signature receives the signature.
using TSBRemoteSignEvent = std::function<void(void* Sender, const ByteArray& Data, ByteArray& Signature)>;

class TElCertificateRequest {
public:
  TElCertificateRequest();
  ~TElCertificateRequest();
  TElCertificateRequest(const TElCertificateRequest&) = delete;
  TElCertificateRequest& operator=(const TElCertificateRequest&) = delete;

  void Assign(const TElCertificateRequest* Source);
  void Clear();

  // --- reading --------------------------------------------------------------
  // DER, or Base64 of DER in 8-bit or UTF-16 text. Raises
  // EElCertificateRequestError "Invalid PKCS10 data" on bad data.
  void LoadFromBuffer(const void* Buffer, int32_t Size);
  void LoadFromBuffer(ByteSpan Data) { LoadFromBuffer(Data.data(), int32_t(Data.size())); }
  // The first PEM block, whatever its label.
  void LoadFromBufferPEM(const void* Buffer, int32_t Size);
  void LoadFromStream(TElStream& Stream, int32_t Count = 0);
  void LoadFromStreamPEM(TElStream& Stream, int32_t Count = 0);
  static TSBCertFileFormat DetectRequestFormat(TElStream& Stream);
  static TSBCertFileFormat DetectRequestFileFormat(const std::string& FileName);

  // --- checking and fields --------------------------------------------------
  bool ValidateSignature();
  int32_t GetKeyBits() const;
  int32_t GetPublicKeyAlgorithm() const;  // 0xFFFF without an identifier
  int32_t GetSignatureAlgorithm() const;  // 0xFFFF without an identifier

  TElRelativeDistinguishedName& GetSubject() noexcept { return FSubject; }
  TElPKCS7Attributes& GetAttributes() noexcept { return FAttributes; }
  TElCertificateExtensions& GetExtensions() noexcept { return FExtensions; }
  int32_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(int32_t Value) noexcept { FVersion = Value; }
  const ByteArray& GetPublicKey() const noexcept { return FPublicKey; }
  const ByteArray& GetSignature() const noexcept { return FSignature; }
  const ByteArray& GetEncodedRequestInfo() const noexcept { return FEncodedRequestInfo; }
  TElAlgorithmIdentifier* GetSignatureAlgorithmIdentifier() const noexcept { return FSignatureAlgorithmIdentifier.get(); }
  TElAlgorithmIdentifier* GetPublicKeyAlgorithmIdentifier() const noexcept {
    return FPublicKeyAlgorithmIdentifier.get();
  }
  TElPublicKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial.get(); }
  // A copy; an RSA copy exports its public key as the bare RSAPublicKey.
  void SetKeyMaterial(TElPublicKeyMaterial* Material);
  uint8_t GetOptions() const noexcept { return FOptions; }
  void SetOptions(uint8_t Value) noexcept { FOptions = Value; }
  bool GetUseExistingKey() const noexcept { return FUseExistingKey; }
  void SetUseExistingKey(bool Value) noexcept { FUseExistingKey = Value; }
  TElRemoteSigningParams& GetRemoteSigningParams() noexcept { return FRemoteSigningParams; }
  TSBRemoteSignEvent OnRemoteSign;

  // --- making a request -----------------------------------------------------
  void Generate(const TElAlgorithmIdentifier* KeyAlgorithm, int32_t KeyBits,
                const TElAlgorithmIdentifier* SignatureAlgorithm);

  // --- saving the request ---------------------------------------------------
  bool SaveToBuffer(void* Buffer, int32_t& Size) const;
  ByteArray SaveToBytes() const { return FEncodedRequest; }
  void SaveToStream(TElStream& Stream) const;
  bool SaveToBufferPEM(void* Buffer, int32_t& Size) const;
  ByteArray SaveToBytesPEM() const;
  void SaveToStreamPEM(TElStream& Stream) const;

  // --- saving the private key -----------------------------------------------
  bool SaveKeyToBuffer(void* Buffer, int32_t& Size);
  ByteArray SaveKeyToBytes();
  bool SaveKeyToBufferPEMEx(void* Buffer, int32_t& Size, int32_t Algorithm, TSBSymmetricCryptoMode Mode,
                            const std::string& Password);
  // Triple DES in CBC mode; an empty password writes an unencrypted block,
  // since encrypting under an empty password protects nothing.
  bool SaveKeyToBufferPEM(void* Buffer, int32_t& Size, const std::string& Password);
  ByteArray SaveKeyToBytesPEM(const std::string& Password);
  // 0 or a PVK result code of the certificate layer (20483 to 20487).
  int32_t SaveKeyToBufferPVK(void* Buffer, int32_t& Size, const std::string& Password, bool StrongKey);
  ByteArray SaveKeyToBytesPVK(const std::string& Password);

private:
  void ParseRequest(ByteSpan Data);
  void ReadExtensionRequests();
  void CreateKeyMaterialFromPublicKey(ByteSpan Key);
  void PrepareKey(const TElAlgorithmIdentifier* KeyAlgorithm, int32_t KeyBits);
  void AddSubjectKeyIdentifier();
  ByteArray BuildSignedRequest();
  ByteArray WriteRequestInfo();
  ByteArray WriteSubject();
  ByteArray WriteSubjectPublicKeyInfo();
  ByteArray WriteAttributes();
  ByteArray SignRequestInfo(ByteSpan Info);
  ByteArray ExportSecret();

  ByteArray FEncodedRequest;
  TElRelativeDistinguishedName FSubject;
  TElPKCS7Attributes FAttributes;
  int32_t FVersion = 0;
  ByteArray FPublicKey;
  std::unique_ptr<TElAlgorithmIdentifier> FSignatureAlgorithmIdentifier;
  std::unique_ptr<TElAlgorithmIdentifier> FPublicKeyAlgorithmIdentifier;
  ByteArray FSignature;
  TElCertificateExtensions FExtensions;
  std::unique_ptr<TElPublicKeyMaterial> FKeyMaterial;
  ByteArray FEncodedRequestInfo;
  uint8_t FOptions = croForceStringTypes;
  bool FUseExistingKey = false;
  TElRemoteSigningParams FRemoteSigningParams;
};

}  // namespace ovik
