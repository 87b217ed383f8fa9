/*
 * Loads a CMS message from a stream, keeps its content as a list of pieces, and writes it back.
 * Open and CreateNew both begin with Reset; Open then lets AfterLoad turn the signer infos into
 * signature objects, and Save lets BeforeSave push those objects and the content back into the
 * PKCS#7 message before it is encoded. Between the two, the signature objects hold the current
 * state, and the signer list inside the message is rebuilt from them. The helpers at the top walk
 * a signature and everything nested in it to gather certificates and revocation data.
 */
#include "pki/cms/signature/cms_message.h"

#include <algorithm>
#include <string>

#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// Content type given to a new message, and the value BeforeSave compares with when it picks a
// version.
const uint8_t kOIDData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

void ExportCertificates(TElMemoryCertStorage& From, TElCustomCertStorage* To) {
  if (To) From.ExportTo(To);
}

// The time-stamps of a signature: signature, then validation, then (when
// asked) content time-stamps.
template <class F>
void ForEachTimestamp(TElCMSSignature& Signature, bool Content, F&& Visit) {
  for (int32_t i = 0; i < Signature.GetTimestampCount(); ++i) Visit(*Signature.GetTimestamp(i));
  for (int32_t i = 0; i < Signature.GetValidationTimestampCount(); ++i) Visit(*Signature.GetValidationTimestamp(i));
  if (Content)
    for (int32_t i = 0; i < Signature.GetContentTimestampCount(); ++i) Visit(*Signature.GetContentTimestamp(i));
}

// Recurses through countersignatures and through the signatures inside time-stamp tokens, so
// certificates at any nesting depth reach Storage. Nothing is filtered here: a certificate met in
// two places is exported twice, and what becomes of the duplicate is up to Storage.
void CollectSignatureCertificates(TElCMSSignature& Signature, TElCustomCertStorage* Storage) {
  ExportCertificates(Signature.GetCertificateValues(), Storage);
  for (int32_t i = 0; i < Signature.GetCountersignatureCount(); ++i)
    CollectSignatureCertificates(*Signature.GetCountersignature(i), Storage);
  ForEachTimestamp(Signature, true, [&](TElCMSTimestamp& Timestamp) {
    ExportCertificates(Timestamp.GetCertificates(), Storage);
    for (int32_t i = 0; i < Timestamp.GetSignatureCount(); ++i)
      CollectSignatureCertificates(*Timestamp.GetSignature(i), Storage);
  });
  TElCMSRevocationValues& values = Signature.GetRevocationValues();
  for (int32_t i = 0; i < values.GetOCSPResponseCount(); ++i)
    ExportCertificates(values.GetOCSPResponse(i)->GetCertificates(), Storage);
}

// Follows the same recursion as CollectSignatureCertificates but leaves out content time-stamps
// and the certificates inside OCSP responses. Each of the three targets may be null, which skips
// that kind of data. OCSPResponses receives plain pointers, so the list keeps no response alive by
// itself.
void CollectSignatureValidationData(TElCMSSignature& Signature, TElCustomCertStorage* Certificates,
                                    TElCustomCRLStorage* CRLs, std::vector<TElOCSPResponse*>* OCSPResponses) {
  ExportCertificates(Signature.GetCertificateValues(), Certificates);
  for (int32_t i = 0; i < Signature.GetCountersignatureCount(); ++i)
    CollectSignatureValidationData(*Signature.GetCountersignature(i), Certificates, CRLs, OCSPResponses);
  ForEachTimestamp(Signature, false, [&](TElCMSTimestamp& Timestamp) {
    ExportCertificates(Timestamp.GetCertificates(), Certificates);
    if (CRLs)
      for (int32_t i = 0; i < Timestamp.GetCRLs().GetCount(); ++i) CRLs->Add(Timestamp.GetCRLs().GetCRL(i).get());
    if (OCSPResponses)
      for (int32_t i = 0; i < Timestamp.GetOCSPs().GetCount(); ++i)
        OCSPResponses->push_back(Timestamp.GetOCSPs().GetResponse(i));
    for (int32_t i = 0; i < Timestamp.GetSignatureCount(); ++i)
      CollectSignatureValidationData(*Timestamp.GetSignature(i), Certificates, CRLs, OCSPResponses);
  });
  TElCMSRevocationValues& values = Signature.GetRevocationValues();
  // This return comes last on purpose: the certificate values, countersignatures and time-stamps
  // above are gathered even when the signature has no revocation values.
  if (!values.GetIncluded()) return;
  if (CRLs)
    for (int32_t i = 0; i < values.GetCRLCount(); ++i) CRLs->Add(values.GetCRL(i));
  if (OCSPResponses)
    for (int32_t i = 0; i < values.GetOCSPResponseCount(); ++i) OCSPResponses->push_back(values.GetOCSPResponse(i));
}

}  // namespace

// --- TElCMSContent -----------------------------------------------------------------------

TElCMSContent::TElCMSContent(const TElPKCS7SignedData& SignedData) {
  for (int32_t i = 0; i < SignedData.GetContentPartCount(); ++i) {
    auto piece = std::make_unique<TElASN1DataSource>();
    // Cloned rather than pointed to, because BeforeSave clears the content parts of the SignedData
    // before it adds these pieces back.
    SignedData.GetContentPart(i)->Clone(*piece);
    FPieces.push_back(std::move(piece));
  }
  FRawContent = SignedData.GetRawContent();
}

void TElCMSContent::Clear() {
  FPieces.clear();
  FRawContent.clear();
  // The hashes describe the content being dropped, so they must not outlive it.
  ClearContentHashes();
}

void TElCMSContent::SetContentStream(TElStream* Stream, int64_t Offset, int64_t Count) {
  Clear();
  auto piece = std::make_unique<TElASN1DataSource>();
  piece->InitStream(Stream, Offset, Count);
  FPieces.push_back(std::move(piece));
}

void TElCMSContent::SetContentBuffer(const void* Buffer, int64_t Size) {
  Clear();
  auto piece = std::make_unique<TElASN1DataSource>();
  piece->InitBuffer(Buffer, Size);
  FPieces.push_back(std::move(piece));
}

int64_t TElCMSContent::GetSize() const {
  int64_t size = 0;
  for (const auto& p : FPieces) size += p->GetSize();
  return size;
}

int32_t TElCMSContent::Read(void* Buffer, int32_t Size, int64_t Offset) const {
  // Maps Offset onto the pieces laid end to end and carries on into the next piece while Size
  // lasts. With pieces of 10 and 20 bytes, Read(buf, 8, 6) takes 4 bytes from the first at 6, then
  // 4 from the second at 0. A result below Size means the end was reached or a piece gave less
  // than asked; an Offset past the end returns 0.
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t total = 0;
  int64_t start = 0;
  for (const auto& p : FPieces) {
    if (Size <= 0) break;
    int64_t end = start + p->GetSize();
    if (Offset >= start && Offset < end) {
      int32_t got = p->Read(out + total, Size, Offset - start);
      if (got <= 0) break;
      total += got;
      Offset += got;
      Size -= got;
    }
    // After a partial read Offset still lies before this new start, so the later pieces are passed
    // over and no gap appears in the output.
    start = end;
  }
  return total;
}

void TElCMSContent::ReadChunks(const std::function<void(int64_t Offset, ByteSpan Chunk)>& Take) const {
  constexpr int64_t kChunk = 65536;
  const int64_t size = GetSize();
  // The buffer is no larger than the content, and a negative size is treated as 0. For 150000
  // bytes the chunks are 65536, 65536 and 18928 when every read is full; a short read merely leads
  // to more chunks.
  ByteArray chunk(size_t(std::min<int64_t>(std::max<int64_t>(size, 0), kChunk)));
  for (int64_t done = 0; done < size;) {
    const int32_t got = Read(chunk.data(), int32_t(std::min<int64_t>(size - done, kChunk)), done);
    if (got <= 0) RaiseCMSError(SB_CMS_ERROR_UNEXPECTED_END_OF_DATA, "Unexpected end of data");
    // The span points into the buffer reused by the next pass, so Take has to copy what it wants
    // to keep.
    Take(done, ByteSpan(chunk.data(), size_t(got)));
    done += got;
  }
}

int32_t TElCMSContent::AddContentHash(int32_t HashAlgorithm, ByteSpan Parameters, ByteSpan Hash) {
  int32_t i = CMSListAdd(FContentHashes);
  FContentHashes.back()->SetAlgorithm(HashAlgorithm);
  FContentHashes.back()->SetAlgorithmParams(Parameters);
  FContentHashes.back()->SetHashValue(Hash);
  return i;
}

ByteArray TElCMSContent::FindContentHash(int32_t HashAlgorithm) const {
  // The first entry for the algorithm wins if it was added twice; an empty array means there is
  // none.
  for (const auto& h : FContentHashes)
    if (h->GetAlgorithm() == HashAlgorithm) return h->GetHashValue();
  return {};
}

// --- TElCMSMessage -----------------------------------------------------------------------

TElCMSMessage::TElCMSMessage() { TElCMSMessage::Reset(); }

TElCMSMessage::~TElCMSMessage() = default;

void TElCMSMessage::Reset() {
  // Puts the object back to a new, empty message. The settings FDetached, FUseUndefSize and
  // FReadOnlyLoad are left alone, which is why a read-only choice made before Open is still there
  // when it loads.
  FIsNew = true;
  FMessage = std::make_unique<TElPKCS7Message>();
  FContent.reset();
  FSourceStream = nullptr;
}

void TElCMSMessage::Open(TElStream* Stream, TElStream* DataStream, int64_t Count, int64_t DataCount) {
  Reset();
  int32_t rc = FMessage->LoadFromStreamEx(Stream, FReadOnlyLoad, Count);
  if (rc != 0) {
    Reset();
    throw EElCMSError(SB_CMS_ERROR_LOAD_FAILED, "Failed to load CMS message, error " + std::to_string(rc));
  }
  FIsNew = false;
  // Kept so that Save can recognise the stream it was loaded from; the message does not own it.
  FSourceStream = Stream;
  if (DataStream) {
    FContent = std::make_unique<TElCMSContent>();
    FContent->SetContentStream(DataStream, 0, DataCount);
  }
  FUseUndefSize = FMessage->GetUseUndefSize();
  try {
    AfterLoad();
  } catch (...) {
    // A message that loaded but was refused by AfterLoad is dropped whole, so a failed Open leaves
    // an empty new message and not a half-filled one.
    Reset();
    throw;
  }
}

void TElCMSMessage::Save(TElStream* Stream) {
  // A null stream makes Save do nothing at all, BeforeSave included.
  if (!Stream) return;
  if (Stream == FSourceStream) RaiseCMSError(SB_CMS_ERROR_SAVE_TO_SOURCE, "Cannot save message to source stream");
  FMessage->SetUseUndefSize(FUseUndefSize);
  // Has to come before SaveToStream, since edits to signatures, version or content reach FMessage
  // only here.
  BeforeSave();
  FMessage->SaveToStream(Stream);
}

void TElCMSMessage::CreateNew(TElStream* Stream, int64_t Offset, int64_t Count) {
  Reset();
  FContent = std::make_unique<TElCMSContent>();
  FContent->SetContentStream(Stream, Offset, Count);
}

void TElCMSMessage::CreateNew(const void* Buffer, int64_t Size) {
  Reset();
  FContent = std::make_unique<TElCMSContent>();
  FContent->SetContentBuffer(Buffer, Size);
}

// --- TElSignedCMSMessage -------------------------------------------------------------------

TElSignedCMSMessage::TElSignedCMSMessage() : FContentType(std::begin(kOIDData), std::end(kOIDData)) {
  // The base constructor has run its own Reset by now, and a virtual call from there could not
  // reach this class, so the signed-data setup is done here by a qualified call.
  TElSignedCMSMessage::Reset();
}

TElSignedCMSMessage::~TElSignedCMSMessage() { ClearSignatures(); }

TElPKCS7SignedData* TElSignedCMSMessage::SignedData() const { return FMessage ? FMessage->GetSignedData() : nullptr; }

std::vector<std::string> TElSignedCMSMessage::GetUnreadEntries() const {
  const TElPKCS7SignedData* sd = SignedData();
  return sd ? sd->GetUnreadEntries() : std::vector<std::string>();
}

std::vector<ByteArray> TElSignedCMSMessage::GetUnreadEncodings(bool Revocations) const {
  std::vector<ByteArray> out;
  if (const TElPKCS7SignedData* sd = SignedData())
    for (const TElPKCS7KeptEntry& e : Revocations ? sd->GetKeptRevocations() : sd->GetKeptCertificates())
      out.push_back(e.Encoding);
  return out;
}

void TElSignedCMSMessage::Reset() {
  // Signatures go first because they hold a pointer to this message as their owner. The content
  // type is then set on the fresh FMessage before SignedData() is used without a null check.
  ClearSignatures();
  TElCMSMessage::Reset();
  FMessage->SetContentType(pckSignedData);
  SignedData()->SetVersion(0);
  SignedData()->SetContentType(kOIDData);
}

int32_t TElSignedCMSMessage::AddSignature() {
  FSignatures.push_back(std::make_unique<TElCMSSignature>(this));
  return int32_t(FSignatures.size()) - 1;
}

IElPKCS7SignedDataCommon* TElSignedCMSMessage::SignedParts() const { return SignedData(); }

void TElSignedCMSMessage::LoadSignatures() {
  // Uses SignedParts() rather than SignedData(), so a derived class can supply signer infos from
  // another structure. The pointer is not checked here; AfterLoad has already refused a message
  // without signed data.
  IElPKCS7SignedDataCommon* data = SignedParts();
  for (int32_t i = 0; i < data->GetSignerCount(); ++i)
    FSignatures.push_back(TElCMSSignature::CreateFromSigner(this, data->GetSigner(i)));
}

TElMemoryCertStorage* TElSignedCMSMessage::GetCertificates() const {
  return SignedParts() ? SignedParts()->GetCertificates() : nullptr;
}

TElPKCS7CRLList* TElSignedCMSMessage::GetCRLs() const { return SignedParts() ? SignedParts()->GetCRLs() : nullptr; }

TElOCSPResponseStorage* TElSignedCMSMessage::GetOCSPs() const {
  return SignedParts() ? SignedParts()->GetOCSPs() : nullptr;
}

void TElSignedCMSMessage::AfterLoad() {
  if (FMessage->GetContentType() != pckSignedData || !SignedData())
    RaiseCMSError(SB_CMS_ERROR_NO_SIGNED_DATA, "No signed data found");
  LoadSignatures();
  // Content given to Open as a separate stream takes precedence; the encapsulated content is used
  // only when there was none.
  if (!FContent) FContent = std::make_unique<TElCMSContent>(*SignedData());
  FDetached = FContent->GetSize() == 0;
  FContentType = SignedData()->GetContentType();
  FVersion = SignedData()->GetVersion();
}

void TElSignedCMSMessage::BeforeSave() {
  FMessage->SetContentType(pckSignedData);
  TElPKCS7SignedData* data = SignedData();
  // The signers are written first because the version depends on them. If FVersion is 0, one
  // signer named by subject key identifier, or a content type other than kOIDData, gives version
  // 3; otherwise it is 1. A nonzero FVersion, such as the one AfterLoad read, is written
  // unchanged.
  const bool keyIdentifier = WriteSignerInfos(data->Signers());
  if (FVersion != 0)
    data->SetVersion(FVersion);
  else
    data->SetVersion(keyIdentifier || !std::ranges::equal(FContentType, kOIDData) ? 3 : 1);
  data->SetContentType(FContentType);
  data->SetPreserveRawContent(true);
  // A constructed eContent that was read is written back as it was.
  if (!FIsNew && data->GetContentConstructed()) return;
  // Clearing first keeps a second Save from adding the pieces twice. For a detached message the
  // list then stays empty.
  data->ClearContentParts();
  if (FDetached || !FContent) return;
  for (int32_t i = 0; i < FContent->GetPieceCount(); ++i) data->AddContentPart(FContent->GetPiece(i));
}

bool TElSignedCMSMessage::WriteSignerInfos(TElPKCS7SignerList& Signers) {
  Signers.Clear();
  bool keyIdentifier = false;
  for (auto& s : FSignatures) {
    // Must run before Assign, which takes the signer as it stands: attributes built afterwards
    // would be missing from the written signer info.
    s->SaveUnsignedAttributes();
    TElPKCS7Signer* signer = Signers.Append();
    signer->Assign(s->GetSigner());
    keyIdentifier |= signer->GetIssuer()->GetIdentifierKind() == sikSubjectKeyIdentifier;
  }
  return keyIdentifier;
}

void TElSignedCMSMessage::CollectCertificates(TElCustomCertStorage* Storage) {
  if (!Storage) return;
  if (TElMemoryCertStorage* certs = GetCertificates()) certs->ExportTo(Storage);
  for (auto& s : FSignatures) CollectSignatureCertificates(*s, Storage);
}

void TElSignedCMSMessage::CollectValidationData(TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                                                std::vector<TElOCSPResponse*>* OCSPResponses) {
  if (Certificates && GetCertificates()) GetCertificates()->ExportTo(Certificates);
  if (CRLs && GetCRLs())
    for (const auto& crl : *GetCRLs()) CRLs->Add(crl.get());
  if (OCSPResponses && GetOCSPs())
    for (int32_t i = 0; i < GetOCSPs()->GetCount(); ++i) OCSPResponses->push_back(GetOCSPs()->GetResponse(i));
  for (auto& s : FSignatures) CollectSignatureValidationData(*s, Certificates, CRLs, OCSPResponses);
}

// Replaces the underlying message while keeping the signature objects, so pointers callers hold to
// them stay valid. Both checks run before the first Reload, so a refused template changes nothing.
// Signatures are matched to signers by index, which is why the counts must agree.
void TElSignedCMSMessage::ApplyTemplate(std::unique_ptr<TElPKCS7Message> Message) {
  if (!Message || Message->GetContentType() != pckSignedData || !Message->GetSignedData())
    RaiseCMSError(SB_CMS_ERROR_TEMPLATE_NOT_SIGNED_DATA, "No signed data found");
  if (Message->GetSignedData()->GetSignerCount() != GetSignatureCount())
    RaiseCMSError(SB_CMS_ERROR_BAD_TEMPLATE, "Bad template");
  for (int32_t i = 0; i < GetSignatureCount(); ++i)
    FSignatures[size_t(i)]->Reload(this, Message->GetSignedData()->GetSigner(i));
  FContentType = SignedData()->GetContentType();
  FVersion = SignedData()->GetVersion();
  FMessage = std::move(Message);
}

}  // namespace ovik
