#include "pki/cms/pkcs7/pkcs7_message.h"

#include <climits>
#include <string_view>

#include "asn1/asn1_errors.h"
#include "crypto/keyfile/pem.h"
#include "pki/cms/pkcs7/pkcs7_tags.h"
#include "rtl/streams.h"

namespace ovik {

using namespace pkcs7;

TElPKCS7Message::TElPKCS7Message()
    : FTag(TElASN1ConstrainedTag::CreateInstance()),
      FEnvelopedData(std::make_unique<TElPKCS7EnvelopedData>(this)),
      FCompressedData(std::make_unique<TElPKCS7CompressedData>(this)),
      FSignedData(std::make_unique<TElPKCS7SignedData>(this)),
      FDigestedData(std::make_unique<TElPKCS7DigestedData>()),
      FEncryptedData(std::make_unique<TElPKCS7EncryptedData>(this)),
      FSignedAndEnvelopedData(std::make_unique<TElPKCS7SignedAndEnvelopedData>(this)),
      FAuthenticatedData(std::make_unique<TElPKCS7AuthenticatedData>()),
      FTimestampedData(std::make_unique<TElPKCS7TimestampedData>()),
      FAuthEnvelopedData(std::make_unique<TElPKCS7AuthEnvelopedData>(this)) {}

TElPKCS7Message::~TElPKCS7Message() = default;

void TElPKCS7Message::Clear() {
  FData.clear();
  FCustomContentType.clear();
}

namespace {

// Base64 text, 8-bit or UTF-16LE, decoded; the bytes as they are otherwise.
bool DecodeIfBase64(const void* Buffer, int64_t Size, ByteArray& Out) {
  if (Size <= 0 || Size > INT32_MAX) return false;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (IsBase64Unicode(Buffer, int32_t(Size))) {
    std::string text;
    text.reserve(size_t(Size / 2));
    for (int64_t i = 0; i + 1 < Size; i += 2) text.push_back(char(p[i]));
    Out = Base64DecodeTolerant(text);
    return true;
  }
  if (IsBase64(Buffer, int32_t(Size))) {
    Out = Base64DecodeTolerant(std::string_view(reinterpret_cast<const char*>(p), size_t(Size)));
    return true;
  }
  return false;
}

}  // namespace

int32_t TElPKCS7Message::LoadFromBuffer(const void* Buffer, int64_t Size) {
  FTag = TElASN1ConstrainedTag::CreateInstance();
  FReadOnly = false;
  Clear();
  if (!Buffer || Size <= 0) return SB_PKCS7_ERROR_INVALID_ASN_DATA;
  ByteArray decoded;
  if (DecodeIfBase64(Buffer, Size, decoded)) {
    Buffer = decoded.data();
    Size = int64_t(decoded.size());
  }
  int32_t rc = 0;
  try {
    if (FTag->LoadFromBufferSingle(Buffer, Size) < 0) rc = SB_PKCS7_ERROR_INVALID_ASN_DATA;
  } catch (const EElASN1RestrictionViolationError&) {
    rc = SB_PKCS7_ERROR_DATA_TOO_LARGE;
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    rc = SB_PKCS7_ERROR_INVALID_ASN_DATA;
  }
  if (rc != 0) {
    FTag->Clear();
    return rc;
  }
  return ProcessContentInfo();
}

int32_t TElPKCS7Message::LoadFromStream(TElStream* Stream, int64_t Count) {
  return LoadFromStreamEx(Stream, false, Count);
}

int32_t TElPKCS7Message::LoadFromStreamEx(TElStream* Stream, bool ReadOnly, int64_t Count) {
  FTag = TElASN1ConstrainedTag::CreateInstance();
  FReadOnly = ReadOnly;
  Clear();
  // Large contents stay regions of the stream instead of being copied.
  FTag->SetMaxSimpleContentSize(8192);
  bool ok = false;
  try {
    ok = Stream && FTag->LoadFromStreamSingleEx(Stream, ReadOnly, Count);
  } catch (const std::exception&) {
    DefaultExceptionHandler();
  }
  if (!ok) {
    FTag->Clear();
    return SB_PKCS7_ERROR_INVALID_ASN_DATA;
  }
  return ProcessContentInfo();
}

bool TElPKCS7Message::TreeReadOnly() const { return FReadOnly; }

int32_t TElPKCS7Message::ProcessContentInfo() {
  // The readers report bad input by their codes; what a nested loader
  // raises (a certificate, an algorithm identifier) must not leave a load.
  try {
    return ReadContentInfo();
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    return SB_PKCS7_ERROR_INVALID_ASN_DATA;
  }
}

int32_t TElPKCS7Message::ReadContentInfo() {
  const TElASN1CustomTag* first = FTag->GetField(0);
  if (!first) return SB_PKCS7_ERROR_NO_DATA;
  const TElASN1CustomTag* content = nullptr;
  bool haveOID = false;
  ByteArray oid;
  if (!FNoOuterContentInfo) {
    const TElASN1ConstrainedTag* seq = AsC(first, 0x30);
    const TElASN1SimpleTag* type = AsS(Child(seq, 0), 0x06);
    if (!type) return SB_PKCS7_ERROR_INVALID_CONTENT_INFO;
    if (seq->GetCount() >= 2) {
      const TElASN1ConstrainedTag* wrapper = AsC(Child(seq, 1));
      if (!wrapper || wrapper->GetCount() < 1) return SB_PKCS7_ERROR_INVALID_CONTENT_INFO;
      content = Child(wrapper, 0);
    }
    oid = type->GetContent();
    haveOID = true;
  } else {
    content = first;
  }
  for (uint8_t k = pckData; k < pckUnknown; ++k) {
    auto kind = TSBPKCS7ContentKind(k);
    if (haveOID ? oid == PKCS7ContentTypeOID(kind) : FContentType == kind) {
      FContentType = kind;
      return Dispatch(kind, content);
    }
  }
  if (!FAllowUnknownContentTypes) return SB_PKCS7_ERROR_UNKNOWN_DATA_TYPE;
  FContentType = pckUnknown;
  if (haveOID) FCustomContentType = oid;
  return ProcessUnknownData(content);
}

int32_t TElPKCS7Message::Dispatch(TSBPKCS7ContentKind Kind, const TElASN1CustomTag* Content) {
  switch (Kind) {
    case pckData: return ProcessData(Content);
    case pckSignedData: return ProcessSignedData(Content);
    case pckEnvelopedData: return ProcessEnvelopedData(Content);
    case pckSignedAndEnvelopedData: return ProcessSignedAndEnvelopedData(Content);
    case pckDigestedData: return ProcessDigestedData(Content);
    case pckEncryptedData: return ProcessEncryptedData(Content);
    case pckAuthenticatedData: return ProcessAuthenticatedData(Content);
    case pckCompressedData: return ProcessCompressedData(Content);
    case pckTimestampedData: return ProcessTimestampedData(Content);
    case pckAuthEnvelopedData: return ProcessAuthEnvelopedData(Content);
    default: return ProcessUnknownData(Content);
  }
}

int32_t TElPKCS7Message::ProcessData(const TElASN1CustomTag* Content) {
  FData.clear();
  if (!Content) return 0;
  if (Content->GetTagNumber() != 4) return SB_PKCS7_ERROR_INVALID_DATA;
  if (Content->GetIsConstrained()) {
    if (!JoinSegments(Content, FData)) return SB_PKCS7_ERROR_INVALID_DATA;
  } else {
    FData = static_cast<const TElASN1SimpleTag*>(Content)->GetContent();
  }
  return 0;
}

int32_t TElPKCS7Message::ProcessUnknownData(const TElASN1CustomTag* Content) {
  if (!Content)
    FData.clear();
  else if (Content->GetIsConstrained())
    FData = EncodingOf(Content);
  else
    FData = static_cast<const TElASN1SimpleTag*>(Content)->GetContent();
  return 0;
}

void TElPKCS7Message::SaveContentInfo(TElASN1ConstrainedTag* Tag) {
  TElASN1SimpleTag* oid = AddS(Tag, 0x06, {});
  TElASN1ConstrainedTag* wrapper = AddC(Tag, 0xA0, FUseUndefSize);
  if (FContentType == pckUnknown) {
    if (!FCustomContentType.empty()) {
      oid->SetContent(FCustomContentType);
      AddRaw(wrapper, FData);
    }
    return;
  }
  oid->SetContent(PKCS7ContentTypeOID(FContentType));
  switch (FContentType) {
    case pckData: AddS(wrapper, 0x04, FData); break;
    case pckSignedData: SaveSignedData(wrapper); break;
    case pckEnvelopedData: SaveEnvelopedData(wrapper); break;
    case pckSignedAndEnvelopedData: SaveSignedAndEnvelopedData(wrapper); break;
    case pckDigestedData: SaveDigestedData(wrapper); break;
    case pckEncryptedData: SaveEncryptedData(wrapper); break;
    case pckAuthenticatedData: SaveAuthenticatedData(wrapper); break;
    case pckCompressedData: SaveCompressedData(wrapper); break;
    case pckTimestampedData: SaveTimestampedData(wrapper); break;
    case pckAuthEnvelopedData: SaveAuthEnvelopedData(wrapper); break;
    default: break;
  }
}

void TElPKCS7Message::BuildTree() {
  FTag = TElASN1ConstrainedTag::CreateInstance();
  FReadOnly = false;
  FTag->SetTagId(0x30);
  FTag->SetIndefiniteLength(FUseUndefSize);
  SaveContentInfo(FTag.get());
}

bool TElPKCS7Message::SaveToBuffer(void* Buffer, int64_t& Size) {
  BuildTree();
  return FTag->SaveToBuffer(Buffer, Size);
}

ByteArray TElPKCS7Message::SaveToBytes() {
  BuildTree();
  return FTag->SaveToBytes();
}

void TElPKCS7Message::SaveToStream(TElStream* Stream) {
  BuildTree();
  FTag->SaveToStream(Stream);
}

}  // namespace ovik
