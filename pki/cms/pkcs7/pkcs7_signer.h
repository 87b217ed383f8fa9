#pragma once
// One SignerInfo with the encodings kept as read, so that digests and
// archive hashes can be taken over the input bytes.
#include <cstdint>
#include <memory>

#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "names/pkcs7_attributes.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS7Signer {
public:
  TElPKCS7Signer();
  ~TElPKCS7Signer();
  TElPKCS7Signer(const TElPKCS7Signer&) = delete;
  TElPKCS7Signer& operator=(const TElPKCS7Signer&) = delete;

  void Reset();
  void Assign(const TElPKCS7Signer* Source);

  int32_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(int32_t Value) noexcept { FVersion = Value; }
  TElPKCS7Issuer* GetIssuer() const noexcept { return FIssuer.get(); }
  const ByteArray& GetDigestAlgorithm() const noexcept { return FDigestAlgorithm; }
  void SetDigestAlgorithm(ByteSpan Value) { FDigestAlgorithm = ToByteArray(Value); }
  const ByteArray& GetDigestAlgorithmParams() const noexcept { return FDigestAlgorithmParams; }
  void SetDigestAlgorithmParams(ByteSpan Value) { FDigestAlgorithmParams = ToByteArray(Value); }
  TElPKCS7Attributes* GetAuthenticatedAttributes() const noexcept { return FAuthenticatedAttributes.get(); }
  TElPKCS7Attributes* GetUnauthenticatedAttributes() const noexcept { return FUnauthenticatedAttributes.get(); }
  const ByteArray& GetDigestEncryptionAlgorithm() const noexcept { return FDigestEncryptionAlgorithm; }
  void SetDigestEncryptionAlgorithm(ByteSpan Value) { FDigestEncryptionAlgorithm = ToByteArray(Value); }
  const ByteArray& GetDigestEncryptionAlgorithmParams() const noexcept { return FDigestEncryptionAlgorithmParams; }
  void SetDigestEncryptionAlgorithmParams(ByteSpan Value) { FDigestEncryptionAlgorithmParams = ToByteArray(Value); }
  const ByteArray& GetEncryptedDigest() const noexcept { return FEncryptedDigest; }
  void SetEncryptedDigest(ByteSpan Value) { FEncryptedDigest = ToByteArray(Value); }
  bool GetWriteNullSignatureAlgorithmParams() const noexcept { return FWriteNullSignatureAlgorithmParams; }
  void SetWriteNullSignatureAlgorithmParams(bool Value) noexcept { FWriteNullSignatureAlgorithmParams = Value; }
  bool GetWriteNullDigestAlgorithmParams() const noexcept { return FWriteNullDigestAlgorithmParams; }
  void SetWriteNullDigestAlgorithmParams(bool Value) noexcept { FWriteNullDigestAlgorithmParams = Value; }

  // The signed attributes as read (first octet 0x31), or computed in list order.
  ByteArray GetEncodedAuthenticatedAttributes();
  // The signed attributes as a DER SET OF in sorted order.
  ByteArray GetSortedAuthenticatedAttributes();
  void RecalculateAuthenticatedAttributes(bool Sort);
  // Makes every encoded field describe what would be written.
  void RecalculateEncodedValue();

  const ByteArray& GetEncodedValue() const noexcept { return FEncodedValue; }
  const ByteArray& GetEncodedSignerInfo() const noexcept { return FEncodedSignerInfo; }
  const ByteArray& GetArchivalEncodedValue() const noexcept { return FArchivalEncodedValue; }

private:
  friend int32_t ProcessSignerInfo(const TElASN1CustomTag* Tag, TElPKCS7Signer* Signer);
  friend void SaveSignerInfo(TElASN1ConstrainedTag* Tag, TElPKCS7Signer* Signer);
  void ClearEncodings();

  int32_t FVersion = 0;
  std::unique_ptr<TElPKCS7Issuer> FIssuer;
  ByteArray FDigestAlgorithm;
  ByteArray FDigestAlgorithmParams;
  std::unique_ptr<TElPKCS7Attributes> FAuthenticatedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FUnauthenticatedAttributes;
  ByteArray FDigestEncryptionAlgorithm;
  ByteArray FDigestEncryptionAlgorithmParams;
  ByteArray FEncryptedDigest;
  ByteArray FEncodedAuthenticatedAttributes;
  ByteArray FSortedAuthenticatedAttributes;
  ByteArray FEncodedValue;
  ByteArray FEncodedSignerInfo;
  ByteArray FArchivalEncodedValue;
  bool FWriteNullSignatureAlgorithmParams = true;
  bool FWriteNullDigestAlgorithmParams = true;
};

using TElPKCS7SignerList = TElPKCS7OwnedList<TElPKCS7Signer>;

int32_t ProcessSignerInfo(const TElASN1CustomTag* Tag, TElPKCS7Signer* Signer);
// RFC 5652 5.3: a signer with signed attributes has exactly one
// content-type attribute, whose one value is ContentType. False otherwise:
// the signature may then be bound to content of another type than the
// message carries. True for a signer without signed attributes.
bool SignerContentTypeMatches(const TElPKCS7Signer& Signer, ByteSpan ContentType);
// RFC 5652 11.2: exactly one message-digest attribute with exactly one value.
bool SignerHasOneMessageDigest(const TElPKCS7Signer& Signer);
void SaveSignerInfo(TElASN1ConstrainedTag* Tag, TElPKCS7Signer* Signer);
// The signer-info SET: signers are appended; the first failure stops the read.
int32_t ProcessSigners(const TElASN1CustomTag* Tag, TElPKCS7SignerList* List);
void SaveSigners(TElASN1ConstrainedTag* Tag, const TElPKCS7SignerList& List);
int32_t ProcessIssuerAndSerialNumber(const TElASN1CustomTag* Tag, TElPKCS7Issuer* Issuer);
void SaveIssuerAndSerialNumber(TElASN1ConstrainedTag* Tag, const TElPKCS7Issuer* Issuer);

}  // namespace ovik
