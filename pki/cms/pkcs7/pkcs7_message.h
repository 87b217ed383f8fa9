#pragma once
// One PKCS#7/CMS ContentInfo: the content type and the content it names.
// Loads DER, BER or Base64 text (8-bit or UTF-16LE) from memory or a
// stream, hands the content to the reader of its kind, and writes the model
// back. Readers return 0 or a result code; they never raise on bad input.
#include <cstdint>
#include <memory>

#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/cms/pkcs7/pkcs7_other_data.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"
#include "pki/cms/pkcs7/pkcs7_signed_enveloped.h"

namespace ovik {

class TElStream;

class TElPKCS7Message {
public:
  TElPKCS7Message();
  virtual ~TElPKCS7Message();
  TElPKCS7Message(const TElPKCS7Message&) = delete;
  TElPKCS7Message& operator=(const TElPKCS7Message&) = delete;

  int32_t LoadFromBuffer(const void* Buffer, int64_t Size);
  int32_t LoadFromBuffer(ByteSpan Data) { return LoadFromBuffer(Data.data(), int64_t(Data.size())); }
  // Count 0: up to the end of the stream.
  int32_t LoadFromStream(TElStream* Stream, int64_t Count = 0);
  // ReadOnly: no content is copied; the stream must outlive the contents.
  int32_t LoadFromStreamEx(TElStream* Stream, bool ReadOnly, int64_t Count = 0);
  // Size protocol: too small a buffer (or none) gives false and the size needed.
  bool SaveToBuffer(void* Buffer, int64_t& Size);
  ByteArray SaveToBytes();
  void SaveToStream(TElStream* Stream);
  void Clear();

  TSBPKCS7ContentKind GetContentType() const noexcept { return FContentType; }
  void SetContentType(TSBPKCS7ContentKind Value) noexcept { FContentType = Value; }
  const ByteArray& GetData() const noexcept { return FData; }
  void SetData(ByteSpan Value) { FData = ToByteArray(Value); }
  bool GetUseImplicitContent() const noexcept { return FUseImplicitContent; }
  void SetUseImplicitContent(bool Value) noexcept { FUseImplicitContent = Value; }
  bool GetUseUndefSize() const noexcept { return FUseUndefSize; }
  void SetUseUndefSize(bool Value) noexcept { FUseUndefSize = Value; }
  bool GetNoOuterContentInfo() const noexcept { return FNoOuterContentInfo; }
  void SetNoOuterContentInfo(bool Value) noexcept { FNoOuterContentInfo = Value; }
  bool GetAllowUnknownContentTypes() const noexcept { return FAllowUnknownContentTypes; }
  void SetAllowUnknownContentTypes(bool Value) noexcept { FAllowUnknownContentTypes = Value; }
  const ByteArray& GetCustomContentType() const noexcept { return FCustomContentType; }
  void SetCustomContentType(ByteSpan Value) { FCustomContentType = ToByteArray(Value); }

  TElPKCS7SignedData* GetSignedData() const noexcept { return FSignedData.get(); }
  TElPKCS7EnvelopedData* GetEnvelopedData() const noexcept { return FEnvelopedData.get(); }
  TElPKCS7EncryptedData* GetEncryptedData() const noexcept { return FEncryptedData.get(); }
  TElPKCS7AuthEnvelopedData* GetAuthEnvelopedData() const noexcept { return FAuthEnvelopedData.get(); }
  TElPKCS7DigestedData* GetDigestedData() const noexcept { return FDigestedData.get(); }
  TElPKCS7CompressedData* GetCompressedData() const noexcept { return FCompressedData.get(); }
  TElPKCS7TimestampedData* GetTimestampedData() const noexcept { return FTimestampedData.get(); }
  TElPKCS7SignedAndEnvelopedData* GetSignedAndEnvelopedData() const noexcept { return FSignedAndEnvelopedData.get(); }
  TElPKCS7AuthenticatedData* GetAuthenticatedData() const noexcept { return FAuthenticatedData.get(); }

  // Content readers, called with the content element (nullptr when the
  // ContentInfo has none).
  virtual int32_t ProcessData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessUnknownData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessSignedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessEnvelopedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessCompressedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessSignedAndEnvelopedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessDigestedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessEncryptedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessAuthenticatedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessTimestampedData(const TElASN1CustomTag* Content);
  virtual int32_t ProcessAuthEnvelopedData(const TElASN1CustomTag* Content);

  // Content writers: each appends the content SEQUENCE to Tag.
  void SaveSignedData(TElASN1ConstrainedTag* Tag);
  void SaveEnvelopedData(TElASN1ConstrainedTag* Tag);
  void SaveEncryptedData(TElASN1ConstrainedTag* Tag);
  void SaveAuthEnvelopedData(TElASN1ConstrainedTag* Tag);
  void SaveDigestedData(TElASN1ConstrainedTag* Tag);
  void SaveCompressedData(TElASN1ConstrainedTag* Tag);
  void SaveTimestampedData(TElASN1ConstrainedTag* Tag);
  void SaveSignedAndEnvelopedData(TElASN1ConstrainedTag* Tag);
  void SaveAuthenticatedData(TElASN1ConstrainedTag* Tag);

private:
  int32_t ProcessContentInfo();
  int32_t ReadContentInfo();
  int32_t Dispatch(TSBPKCS7ContentKind Kind, const TElASN1CustomTag* Content);
  void SaveContentInfo(TElASN1ConstrainedTag* Tag);
  void BuildTree();
  bool TreeReadOnly() const;

  std::unique_ptr<TElASN1ConstrainedTag> FTag;
  TSBPKCS7ContentKind FContentType = pckData;
  ByteArray FData;
  bool FUseImplicitContent = false;
  bool FUseUndefSize = false;
  bool FNoOuterContentInfo = false;
  bool FAllowUnknownContentTypes = true;
  bool FReadOnly = false;
  ByteArray FCustomContentType;
  std::unique_ptr<TElPKCS7EnvelopedData> FEnvelopedData;
  std::unique_ptr<TElPKCS7CompressedData> FCompressedData;
  std::unique_ptr<TElPKCS7SignedData> FSignedData;
  std::unique_ptr<TElPKCS7DigestedData> FDigestedData;
  std::unique_ptr<TElPKCS7EncryptedData> FEncryptedData;
  std::unique_ptr<TElPKCS7SignedAndEnvelopedData> FSignedAndEnvelopedData;
  std::unique_ptr<TElPKCS7AuthenticatedData> FAuthenticatedData;
  std::unique_ptr<TElPKCS7TimestampedData> FTimestampedData;
  std::unique_ptr<TElPKCS7AuthEnvelopedData> FAuthEnvelopedData;
};

}  // namespace ovik
