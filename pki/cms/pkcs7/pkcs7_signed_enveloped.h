#pragma once
// SignedAndEnvelopedData (PKCS#7 v1.5) and AuthenticatedData contents.
#include <cstdint>
#include <memory>

#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"

namespace ovik {

class TElPKCS7SignedAndEnvelopedData : public IElPKCS7SignedDataCommon, public TElPKCS7RecipientHolder {
public:
  explicit TElPKCS7SignedAndEnvelopedData(TElPKCS7Message* Owner = nullptr);
  ~TElPKCS7SignedAndEnvelopedData() override;

  uint8_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(uint8_t Value) noexcept { FVersion = Value; }
  TElPKCS7EncryptedContent* GetEncryptedContent() const noexcept { return FEncryptedContent.get(); }
  TElPKCS7Message* GetMessage() const noexcept { return FMessage; }
  int32_t AddSigner() { return FSigners.Add(); }
  bool RemoveSigner(int32_t Index) { return FSigners.Remove(Index); }
  TElPKCS7SignerList& Signers() noexcept { return FSigners; }
  void RecalculateEncodedSets() { FSets.RecalculateEncodedSets(); }

  ByteArray GetContentType() const override { return FEncryptedContent->GetContentType(); }
  void SetContentType(ByteSpan Value) override { FEncryptedContent->SetContentType(Value); }
  // nullptr outside the list.
  TElPKCS7Signer* GetSigner(int32_t Index) const override { return FSigners.Find(Index); }
  int32_t GetSignerCount() const override { return FSigners.GetCount(); }
  TElMemoryCertStorage* GetCertificates() const override { return FSets.Certificates(); }
  TElPKCS7CRLList* GetCRLs() override { return &FSets.CRLs(); }
  TElOCSPResponseStorage* GetOCSPs() override { return FSets.OCSPs(); }
  const ByteArray& GetEncodedCertificates() const override { return FSets.FEncodedCertificates; }
  const ByteArray& GetEncodedCRLs() const override { return FSets.FEncodedCRLs; }
  ByteArray GetContentPrefix() const override { return {}; }
  ByteArray GetContentSuffix() const override { return {}; }
  ByteArray GetDERContentPrefix() const override { return {}; }
  void RecalculateCachedData(bool Content, bool Sets) override {
    if (Sets) RecalculateEncodedSets();
  }

private:
  friend class TElPKCS7Message;
  TElPKCS7Message* FMessage;
  uint8_t FVersion = 0;
  std::unique_ptr<TElPKCS7EncryptedContent> FEncryptedContent;
  TElPKCS7SignerList FSigners;
  TElPKCS7CertificateSets FSets;
};

class TElPKCS7AuthenticatedData : public TElPKCS7OriginatorAndRecipients {
public:
  TElPKCS7AuthenticatedData();
  ~TElPKCS7AuthenticatedData();

  uint8_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(uint8_t Value) noexcept { FVersion = Value; }
  const ByteArray& GetMacAlgorithm() const noexcept { return FMacAlgorithm; }
  void SetMacAlgorithm(ByteSpan Value) { FMacAlgorithm = ToByteArray(Value); }
  const ByteArray& GetMacAlgorithmParams() const noexcept { return FMacAlgorithmParams; }
  const ByteArray& GetDigestAlgorithm() const noexcept { return FDigestAlgorithm; }
  void SetDigestAlgorithm(ByteSpan Value) { FDigestAlgorithm = ToByteArray(Value); }
  const ByteArray& GetDigestAlgorithmParams() const noexcept { return FDigestAlgorithmParams; }
  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan Value) { FContentType = ToByteArray(Value); }
  TElPKCS7Attributes* GetAuthenticatedAttributes() const noexcept { return FAuthenticatedAttributes.get(); }
  TElPKCS7Attributes* GetUnauthenticatedAttributes() const noexcept { return FUnauthenticatedAttributes.get(); }
  const ByteArray& GetMac() const noexcept { return FMac; }
  void SetMac(ByteSpan Value) { FMac = ToByteArray(Value); }

  void AddContentPart(const TElASN1DataSource* Source) { FParts.Add(Source); }
  void AddContentBytes(ByteSpan Bytes) { FParts.AddBytes(Bytes); }
  void AddContentBuffer(const void* Buffer, int64_t Size) {
    FParts.AddBytes(ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)));
  }
  void ClearContentParts() { FParts.Clear(); }
  int32_t GetContentPartCount() const { return FParts.GetCount(); }
  TElASN1DataSource* GetContentPart(int32_t Index) const { return FParts.Get(Index); }
  void SetContent(ByteSpan Bytes) { FParts.Set(Bytes); }
  TElASN1DataSource* GetDataSource() { return FParts.First(); }
  TElPKCS7ContentParts& Parts() noexcept { return FParts; }

  // The MAC input when authenticated attributes are present; computed when
  // the cache is empty.
  ByteArray GetEncodedAuthenticatedAttributes();
  void RecalculateAuthenticatedAttributes();

private:
  friend class TElPKCS7Message;
  uint8_t FVersion = 0;
  ByteArray FMacAlgorithm;
  ByteArray FMacAlgorithmParams;
  ByteArray FDigestAlgorithm;
  ByteArray FDigestAlgorithmParams;
  ByteArray FContentType;
  TElPKCS7ContentParts FParts;
  std::unique_ptr<TElPKCS7Attributes> FAuthenticatedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FUnauthenticatedAttributes;
  ByteArray FMac;
  ByteArray FEncodedAuthenticatedAttributes;
};

// EncapsulatedContentInfo into the content parts of an authenticated data.
bool ProcessEncapsulatedContentInfo(const TElASN1CustomTag* Tag, TElPKCS7AuthenticatedData* Target, bool ReadOnly,
                                    ByteArray& ContentType);

}  // namespace ovik
