#pragma once
// Key-transport recipients, EncryptedContentInfo, and the EnvelopedData,
// EncryptedData and AuthEnvelopedData contents. Containers only: the
// encryptor and decryptor do the cryptography.
#include <cstdint>
#include <memory>
#include <vector>

#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"

namespace ovik {

class TElAlgorithmIdentifier;

// The RecipientInfo choices. Only key transport by issuer and serial number
// is built; a recipient of another kind is kept as read, so that a message
// holding one still loads, saves unchanged and opens through a recipient of
// the built kind.
enum TSBPKCS7RecipientKind : uint8_t {
  rkKeyTransport,
  rkKeyTransportByKeyIdentifier,
  rkKeyAgreement,
  rkKEK,
  rkPassword,
  rkOther
};

// "key transport", "key identifier", "key agreement", "KEK", "password", "other".
const char* PKCS7RecipientKindName(TSBPKCS7RecipientKind Kind);

class TElPKCS7Recipient {
public:
  TElPKCS7Recipient();
  ~TElPKCS7Recipient();
  TElPKCS7Recipient(const TElPKCS7Recipient&) = delete;
  TElPKCS7Recipient& operator=(const TElPKCS7Recipient&) = delete;

  TElPKCS7Issuer* GetIssuer() const noexcept { return FIssuer.get(); }
  const ByteArray& GetKeyEncryptionAlgorithm() const noexcept { return FKeyEncryptionAlgorithm; }
  void SetKeyEncryptionAlgorithm(ByteSpan Value) { FKeyEncryptionAlgorithm = ToByteArray(Value); }
  const ByteArray& GetKeyEncryptionAlgorithmParams() const noexcept { return FKeyEncryptionAlgorithmParams; }
  void SetKeyEncryptionAlgorithmParams(ByteSpan Value) { FKeyEncryptionAlgorithmParams = ToByteArray(Value); }
  // The parsed key-encryption identifier; nullptr until read, or when the
  // algorithm is not one the identifier classes know.
  TElAlgorithmIdentifier* GetKeyEncryptionAlgorithmIdentifier() const noexcept { return FKeyEncryptionAlgorithmIdentifier.get(); }
  const ByteArray& GetEncryptedKey() const noexcept { return FEncryptedKey; }
  void SetEncryptedKey(ByteSpan Value) { FEncryptedKey = ToByteArray(Value); }
  TSBPKCS7RecipientKind GetKind() const noexcept { return FKind; }
  // The whole RecipientInfo as read, for a kind other than rkKeyTransport.
  const ByteArray& GetEncoded() const noexcept { return FEncoded; }

private:
  friend int32_t ProcessRecipientInfo(const TElASN1CustomTag* Tag, TElPKCS7Recipient* Recipient);
  TSBPKCS7RecipientKind FKind = rkKeyTransport;
  ByteArray FEncoded;
  std::unique_ptr<TElPKCS7Issuer> FIssuer;
  ByteArray FKeyEncryptionAlgorithm;
  ByteArray FKeyEncryptionAlgorithmParams;
  std::unique_ptr<TElAlgorithmIdentifier> FKeyEncryptionAlgorithmIdentifier;
  ByteArray FEncryptedKey;
};

using TElPKCS7RecipientList = TElPKCS7OwnedList<TElPKCS7Recipient>;

class TElPKCS7EncryptedContent {
public:
  TElPKCS7EncryptedContent() = default;
  TElPKCS7EncryptedContent(const TElPKCS7EncryptedContent&) = delete;
  TElPKCS7EncryptedContent& operator=(const TElPKCS7EncryptedContent&) = delete;

  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan Value) { FContentType = ToByteArray(Value); }
  const ByteArray& GetContentEncryptionAlgorithm() const noexcept { return FContentEncryptionAlgorithm; }
  void SetContentEncryptionAlgorithm(ByteSpan Value) { FContentEncryptionAlgorithm = ToByteArray(Value); }
  const ByteArray& GetContentEncryptionAlgorithmParams() const noexcept { return FContentEncryptionAlgorithmParams; }
  void SetContentEncryptionAlgorithmParams(ByteSpan Value) { FContentEncryptionAlgorithmParams = ToByteArray(Value); }
  bool GetUseImplicitContentEncoding() const noexcept { return FUseImplicitContentEncoding; }
  void SetUseImplicitContentEncoding(bool Value) noexcept { FUseImplicitContentEncoding = Value; }

  void AddEncryptedContentPart(const TElASN1DataSource* Source) { FParts.Add(Source); }
  void AddEncryptedContentBytes(ByteSpan Bytes) { FParts.AddBytes(Bytes); }
  int32_t AddEmptyEncryptedContentPart() { return FParts.AddEmpty(); }
  void ClearEncryptedContentParts() { FParts.Clear(); }
  int32_t GetEncryptedContentPartCount() const { return FParts.GetCount(); }
  TElASN1DataSource* GetEncryptedContentPart(int32_t Index) const { return FParts.Get(Index); }
  ByteArray GetEncryptedContent() const { return FParts.Joined(); }
  void SetEncryptedContent(ByteSpan Bytes) { FParts.Set(Bytes); }
  TElASN1DataSource* GetDataSource() { return FParts.First(); }
  TElPKCS7ContentParts& Parts() noexcept { return FParts; }

private:
  ByteArray FContentType;
  ByteArray FContentEncryptionAlgorithm;
  ByteArray FContentEncryptionAlgorithmParams;
  bool FUseImplicitContentEncoding = false;
  TElPKCS7ContentParts FParts;
};

// Recipient list operations shared by the enveloping content kinds.
class TElPKCS7RecipientHolder {
public:
  // nullptr when Index is outside the list.
  TElPKCS7Recipient* GetRecipient(int32_t Index) const { return FRecipients.Find(Index); }
  int32_t GetRecipientCount() const { return FRecipients.GetCount(); }
  int32_t AddRecipient() { return FRecipients.Add(); }
  bool RemoveRecipient(int32_t Index) { return FRecipients.Remove(Index); }
  TElPKCS7RecipientList& Recipients() noexcept { return FRecipients; }

protected:
  TElPKCS7RecipientList FRecipients;
};

// Originator certificates and CRLs with the recipients: the front of
// EnvelopedData, AuthEnvelopedData and AuthenticatedData.
class TElPKCS7OriginatorAndRecipients : public TElPKCS7RecipientHolder {
public:
  TElPKCS7OriginatorAndRecipients();
  ~TElPKCS7OriginatorAndRecipients();

  TElMemoryCertStorage* GetOriginatorCertificates() const noexcept { return FOriginatorCertificates.get(); }
  TElPKCS7CRLList* GetOriginatorCRLs() noexcept { return &FOriginatorCRLs; }

protected:
  // Reads the optional OriginatorInfo at element 1 and the recipient SET
  // after it; P becomes the index of that SET. Bad when it is missing.
  int32_t ReadFront(const TElASN1CustomTag* Seq, int32_t& P, int32_t Bad);
  void WriteFront(TElASN1ConstrainedTag* Seq);

  std::unique_ptr<TElMemoryCertStorage> FOriginatorCertificates;
  TElPKCS7CRLList FOriginatorCRLs;
};

class TElPKCS7EnvelopedData : public TElPKCS7OriginatorAndRecipients {
public:
  explicit TElPKCS7EnvelopedData(TElPKCS7Message* Owner = nullptr);
  ~TElPKCS7EnvelopedData();

  uint8_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(uint8_t Value) noexcept { FVersion = Value; }
  TElPKCS7EncryptedContent* GetEncryptedContent() const noexcept { return FEncryptedContent.get(); }
  TElPKCS7Attributes* GetUnprotectedAttributes() const noexcept { return FUnprotectedAttributes.get(); }
  TElPKCS7Message* GetMessage() const noexcept { return FMessage; }
  void Clear();
  // The bare EnvelopedData SEQUENCE.
  bool SaveToBuffer(void* Buffer, int64_t& Size);

private:
  friend class TElPKCS7Message;
  TElPKCS7Message* FMessage;
  uint8_t FVersion = 0;
  std::unique_ptr<TElPKCS7EncryptedContent> FEncryptedContent;
  std::unique_ptr<TElPKCS7Attributes> FUnprotectedAttributes;
};

class TElPKCS7EncryptedData {
public:
  explicit TElPKCS7EncryptedData(TElPKCS7Message* Owner = nullptr);
  ~TElPKCS7EncryptedData();

  uint8_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(uint8_t Value) noexcept { FVersion = Value; }
  TElPKCS7EncryptedContent* GetEncryptedContent() const noexcept { return FEncryptedContent.get(); }
  TElPKCS7Message* GetMessage() const noexcept { return FMessage; }

private:
  TElPKCS7Message* FMessage;
  uint8_t FVersion = 0;
  std::unique_ptr<TElPKCS7EncryptedContent> FEncryptedContent;
};

class TElPKCS7AuthEnvelopedData : public TElPKCS7OriginatorAndRecipients {
public:
  explicit TElPKCS7AuthEnvelopedData(TElPKCS7Message* Owner = nullptr);
  ~TElPKCS7AuthEnvelopedData();

  uint8_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(uint8_t Value) noexcept { FVersion = Value; }
  TElPKCS7EncryptedContent* GetEncryptedContent() const noexcept { return FEncryptedContent.get(); }
  TElPKCS7Attributes* GetAuthenticatedAttributes() const noexcept { return FAuthenticatedAttributes.get(); }
  TElPKCS7Attributes* GetUnauthenticatedAttributes() const noexcept { return FUnauthenticatedAttributes.get(); }
  const ByteArray& GetMac() const noexcept { return FMac; }
  void SetMac(ByteSpan Value) { FMac = ToByteArray(Value); }
  // Created empty on first use; written instead of Mac when present.
  TElASN1DataSource* GetMacDataSource();
  bool HasMacDataSource() const noexcept { return FMacDataSource != nullptr; }
  // DER SET OF the authenticated attributes as they are now: the AEAD
  // associated data. Built on every call, so that it always matches what the
  // writer emits even when the attributes changed after an earlier call.
  ByteArray GetEncodedAuthenticatedAttributes() const;
  TElPKCS7Message* GetMessage() const noexcept { return FMessage; }
  bool SaveToBuffer(void* Buffer, int64_t& Size);

private:
  friend class TElPKCS7Message;
  TElPKCS7Message* FMessage;
  uint8_t FVersion = 0;
  std::unique_ptr<TElPKCS7EncryptedContent> FEncryptedContent;
  std::unique_ptr<TElPKCS7Attributes> FAuthenticatedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FUnauthenticatedAttributes;
  ByteArray FMac;
  std::unique_ptr<TElASN1DataSource> FMacDataSource;
};

int32_t ProcessRecipientInfos(const TElASN1CustomTag* Tag, TElPKCS7RecipientList* List);
int32_t ProcessRecipientInfo(const TElASN1CustomTag* Tag, TElPKCS7Recipient* Recipient);
int32_t ProcessOriginatorInfo(const TElASN1CustomTag* Tag, TElMemoryCertStorage* Certificates,
                              TElPKCS7CRLList* CRLs);
int32_t ProcessEncryptedContentInfo(const TElASN1CustomTag* Tag, TElPKCS7EncryptedContent* Content);
void SaveRecipientInfos(TElASN1ConstrainedTag* Tag, const TElPKCS7RecipientList& List);
void SaveRecipientInfo(TElASN1ConstrainedTag* Tag, const TElPKCS7Recipient* Recipient);
void SaveOriginatorInfo(TElASN1ConstrainedTag* Tag, TElMemoryCertStorage* Certificates, const TElPKCS7CRLList* CRLs);
void SaveEncryptedContentInfo(TElASN1ConstrainedTag* Tag, TElPKCS7EncryptedContent* Content, bool UndefSize);

}  // namespace ovik
