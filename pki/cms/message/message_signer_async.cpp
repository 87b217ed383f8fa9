// Two-step signing of the message signer: the first step writes what the
// second needs and a request for the remote service; the second merges
// the service's answer, once it proves to be a signature over the data
// prepared here.
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/random/random.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/message/message_signer_request.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

namespace {

const char* const kMainOperation = "MainOperation";
constexpr int32_t kHeaderSize = 10;
constexpr int64_t kCopyChunk = 32768;

ByteArray AttributesEncoding(TElPKCS7Attributes* Set) {
  if (Set->GetCount() == 0) return {};
  int64_t size = 0;
  Set->SaveToBuffer(nullptr, size);
  ByteArray out(size_t(size > 0 ? size : 0));
  if (out.empty() || !Set->SaveToBuffer(out.data(), size)) return {};
  out.resize(size_t(size));
  return out;
}

int64_t UnsignedAttributesSize(TElPKCS7Attributes* Set) {
  int64_t n = 0;
  for (int32_t i = 0; i < Set->GetCount(); ++i) {
    n += 32 + int64_t(Set->GetAttributeType(i).size());
    for (const ByteArray& v : *Set->GetValues(i)) n += int64_t(v.size()) + 8;
  }
  return n;
}

int64_t CertificatesSize(TElCustomCertStorage* Certs) {
  int64_t n = 0;
  for (int32_t i = 0; Certs && i < Certs->GetCount(); ++i) n += Certs->GetCertificate(i)->GetCertificateSize() + 20;
  return n;
}

void PutHeader(uint8_t* Out, uint64_t Length) {
  Out[0] = 0x01;
  Out[1] = 0x01;
  for (int i = 9; i >= 2; --i, Length >>= 8) Out[i] = uint8_t(Length);
}

// The two-step header of an input: false when there is none; Length is
// the content length it states and Present whether that many bytes follow.
// The comparison never adds to the stated length, so no value overflows.
bool ReadTwoStepHeader(const uint8_t* Header, uint64_t Available, uint64_t& Length, bool& Present) {
  if (Header[0] != 0x01 || Header[1] != 0x01) return false;
  Length = 0;
  for (int i = 2; i < kHeaderSize; ++i) Length = Length << 8 | Header[i];
  Present = Available >= uint64_t(kHeaderSize) && Length <= Available - uint64_t(kHeaderSize);
  return true;
}

}  // namespace

// --- first step -------------------------------------------------------------

int32_t TElMessageSigner::InitiateAsyncSign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                            bool Detached, std::unique_ptr<TElDCAsyncState>& State) {
  return InitiateAsyncSign(InBuffer, InSize, OutBuffer, OutSize, Detached, nullptr, false, {}, State);
}

int32_t TElMessageSigner::InitiateAsyncSign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                            bool Detached, const TElDCParameters* Params, bool Pkcs7Wanted,
                                            ByteSpan ExtraData, std::unique_ptr<TElDCAsyncState>& State) {
  if (FSignatureType != mstPublicKey) return SB_MESSAGE_ERROR_WRONG_SIGNATURE_TYPE;
  FAsyncMode = 1;
  FAsyncParams = Params;
  FAsyncExtra = ToByteArray(ExtraData);
  FAsyncMethod = Params ? Params->GetSigningMethod() : (Pkcs7Wanted ? 1 : 0);
  int32_t rc = SB_MESSAGE_ERROR_INTERNAL;
  try {
    rc = Sign(InBuffer, InSize, OutBuffer, OutSize, Detached);
  } catch (...) {
    FAsyncMode = 0;
    FAsyncParams = nullptr;
    FAsyncExtra.clear();
    FAsyncState.reset();
    throw;
  }
  if (rc == 0) State = std::move(FAsyncState);
  FAsyncMode = 0;
  FAsyncParams = nullptr;
  FAsyncExtra.clear();
  FAsyncState.reset();
  return rc;
}

int32_t TElMessageSigner::InitiateAsyncStep(const Request& In) {
  if (FAsyncMethod != 0 && FAsyncMethod != 1) return SB_MESSAGE_ERROR_CANNOT_SERIALIZE;
  Request R = In;
  RandomSeed(nullptr, 0);
  if (R.InStream) R.Start = R.InStream->GetPosition();
  if (FAsyncMethod == 1) {
    const int64_t length = R.InStream ? R.StreamSize() : R.InSize;
    if (!R.Detached && !R.OutStream && int64_t(*R.OutSize) < length + kHeaderSize) {
      *R.OutSize = int32_t(length + kHeaderSize);
      return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
    }
    if (int32_t rc = ContentDigest(R)) return rc;
    using F = TElDCPKCS7SignParameters;
    F p;
    p.Set(F::pfInsertMessageDigests, Option(soInsertMessageDigests));
    p.Set(F::pfIgnoreTimestampFailure, Option(soIgnoreTimestampFailure));
    p.Set(F::pfInsertSigningTime, Option(soInsertSigningTime));
    p.Set(F::pfUseGeneralizedTime, Option(soUseGeneralizedTimeFormat));
    p.SigningTime = FSigningTime;
    p.ContentType = FContentType;
    p.Set(F::pfTimestamp, FTSPClient != nullptr);
    p.TimestampHashAlgorithm = FTSPClient ? FTSPClient->GetHashAlgorithm() : SB_ALGORITHM_UNKNOWN;
    p.Set(F::pfIncludeCertToMessage, FIncludeCertificates);
    p.Set(F::pfIncludeChain, FIncludeChain);
    p.Set(F::pfUseUndefSize, FUseUndefSize);
    p.Set(F::pfUsePSS, GetUsePSS());
    p.SignedAttributes = AttributesEncoding(FAuthenticatedAttributes.get());
    p.UnsignedAttributes = AttributesEncoding(FUnauthenticatedAttributes.get());
    p.Set(F::pfReserved1, true);
    p.Set(F::pfReserved2, true);
    p.Set(F::pfReserved3, true);
    FAsyncState =
        FRequestFactory.CreatePKCS7SignRequest(kMainOperation, FDigest, FHashAlgorithm, p, FAsyncExtra, FAsyncParams);
    if (R.Detached) return 0;
    uint8_t header[kHeaderSize];
    PutHeader(header, uint64_t(length));
    if (R.OutStream) {
      R.OutStream->WriteBuffer(header, kHeaderSize);
      R.InStream->SetPosition(R.Start);
      ByteArray chunk;
      for (int64_t left = length; left > 0; left -= int64_t(chunk.size())) {
        chunk = R.InStream->ReadBytes(std::min(left, kCopyChunk));
        if (chunk.empty()) return SB_MESSAGE_ERROR_INVALID_FORMAT;
        R.OutStream->WriteBytes(chunk);
      }
      return 0;
    }
    std::memcpy(R.OutBuffer, header, kHeaderSize);
    if (R.InSize) std::memcpy(static_cast<uint8_t*>(R.OutBuffer) + kHeaderSize, R.InBuffer, size_t(R.InSize));
    *R.OutSize = R.InSize + kHeaderSize;
    return 0;
  }

  // "pkcs1sig": the message without a value; the service signs ToSign. The
  // output's own size protocol sizes the buffer: the estimate counts only
  // certificates with a private key here.
  if (int32_t rc = ContentDigest(R)) return rc;
  TElPKCS7Message msg;
  ByteArray toSign;
  if (int32_t rc = PrepareSignedData(R, msg, toSign)) return rc;
  TElPKCS7SignedData* sd = msg.GetSignedData();
  TElPKCS7Signer* signer = sd->GetSigner(sd->AddSigner());
  signer->SetVersion(1);
  signer->SetDigestAlgorithm(GetOIDByHashAlgorithm(FHashAlgorithm));
  signer->SetDigestAlgorithmParams({});
  FAuthenticatedAttributes->AppendTo(signer->GetAuthenticatedAttributes());
  FUnauthenticatedAttributes->AppendTo(signer->GetUnauthenticatedAttributes());
  TElDCX509SignParameters x;
  x.UsePSS = GetUsePSS();
  if (FCertStorage && FCertStorage->GetCount() > 0)
    x.PKAlgorithm = GetPKAlgorithmBySigAlgorithm(FCertStorage->GetCertificate(0)->GetPublicKeyAlgorithm());
  FAsyncState = FRequestFactory.CreatePKCS1SignRequest(kMainOperation, toSign, FHashAlgorithm, x, FIncludeCertificates,
                                                       FAsyncExtra, FAsyncParams);
  return Output(msg, R, false);
}

ByteArray TElMessageSigner::ExtractAsyncData(const TElDCAsyncState& State) {
  return TElDCDefaultRequestFactory().GetAsyncData(State);
}

// --- second step ------------------------------------------------------------

int32_t TElMessageSigner::FindAsyncResponse(const TElDCAsyncState& State, int32_t Operation,
                                            const TElDCOperationResponseMessage*& Response) {
  Response = nullptr;
  for (int32_t i = 0; i < State.GetMessageCount(); ++i) {
    const TElDCMessage* m = State.GetMessage(i);
    if (m->GetKind() == dmkError) {
      const auto* e = static_cast<const TElDCErrorMessage*>(m);
      SetErrorInfo(e->GetErrorMessage());
      return e->GetCode() != 0 ? e->GetCode() : SB_MESSAGE_ERROR_ASYNC_SERVICE_ERROR;
    }
    if (m->GetKind() != dmkOperationResponse) continue;
    const auto* r = static_cast<const TElDCOperationResponseMessage*>(m);
    if (r->GetOperation() != Operation) continue;
    if (!State.GetOriginalRequest(*r)) return SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
    Response = r;
    return 0;
  }
  return SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
}

int32_t TElMessageSigner::CompleteAsyncSign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                                            TElStream* InStream, TElStream* OutStream, int64_t Count,
                                            const TElDCAsyncState& State) {
  ClearErrorInfo();
  if (!SameText(State.GetAsyncStateType(), SB_DC_STATE_STANDARD)) return SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
  if (!FRequestFactory.IsValidState(State)) return SB_MESSAGE_ERROR_INVALID_ASYNC_STATE;
  Request R;
  R.InBuffer = InBuffer;
  R.InSize = InBuffer && InSize > 0 ? InSize : 0;
  R.OutBuffer = OutBuffer;
  R.OutSize = &OutSize;
  R.InStream = InStream;
  R.OutStream = OutStream;
  R.Count = Count;

  TElDCPendingDocumentStore* store = nullptr;
  std::string documentID;
  std::unique_ptr<TElStream> document;
  ByteArray documentBytes;
  if (!InStream && R.InSize == 0) {
    store = FRequestFactory.GetPendingDocumentStore();
    if (!store) return SB_MESSAGE_ERROR_NO_DOCUMENT_STORE;
    for (int32_t i = 0; i < State.GetMessageCount() && documentID.empty(); ++i) {
      const TElDCMessage* m = State.GetMessage(i);
      if (m->GetKind() != dmkOperationResponse) continue;
      if (const TElDCOperationRequestMessage* q =
              State.GetOriginalRequest(*static_cast<const TElDCOperationResponseMessage*>(m)))
        documentID = q->GetDocumentID();
      break;
    }
    // The id is only ever looked up in the store.
    if (documentID.empty() || !(document = store->Find(documentID))) return SB_MESSAGE_ERROR_NO_PENDING_DOCUMENT;
    if (OutStream) {
      R.InStream = document.get();
      R.Count = 0;
    } else {
      documentBytes = document->ReadBytes();
      R.InBuffer = documentBytes.data();
      R.InSize = int32_t(documentBytes.size());
    }
  }
  int32_t rc = SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
  if (State.IsSubtype(SB_DC_SUBTYPE_PKCS1))
    rc = CompletePKCS1AsyncSign(R, State);
  else if (State.IsSubtype(SB_DC_SUBTYPE_PKCS7))
    rc = CompletePKCS7AsyncSign(R, State);
  if (store && rc == 0 && (OutStream || OutSize > 0)) store->Remove(documentID);
  return rc;
}

int32_t TElMessageSigner::CompletePKCS1AsyncSign(const Request& R, const TElDCAsyncState& State) {
  const TElDCOperationResponseMessage* response = nullptr;
  if (int32_t rc = FindAsyncResponse(State, SB_DC_OPERATION_PKCS1_SIGN, response)) return rc;
  const TElDCOperationRequestMessage& request = *State.GetOriginalRequest(*response);
  const TElDCParameterList& params = response->GetParameters();
  if (!R.OutStream) {
    int64_t need = R.InSize;
    if (FIncludeCertificates) {
      for (int32_t i = 0; i < params.GetCount(); ++i) need += int64_t(params.GetValue(i).size()) + 32;
      need += CertificatesSize(FCertStorage);
    }
    need += 1024 + int64_t(response->GetResult().size()) + 16 + (FTSPClient ? 8192 : 2048);
    need += UnsignedAttributesSize(FUnauthenticatedAttributes.get());
    if (int64_t(*R.OutSize) < need) {
      *R.OutSize = int32_t(need);
      return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
    }
  }
  struct ModeReset {
    int32_t& Mode;
    ~ModeReset() { Mode = 0; }
  } reset{FAsyncMode};
  FAsyncMode = 2;
  TElPKCS7Message msg;
  const int32_t loaded = R.InStream ? msg.LoadFromStream(R.InStream, R.Count) : msg.LoadFromBuffer(R.InBuffer, R.InSize);
  if (loaded != 0) return loaded;
  if (msg.GetContentType() != pckSignedData || msg.GetSignedData()->GetSignerCount() == 0)
    return SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT;
  TElPKCS7SignedData* sd = msg.GetSignedData();
  // The certificates the first step wrote name who was to sign.
  TElMemoryCertStorage stepOne;
  sd->GetCertificates()->ExportTo(&stepOne);
  AddCertificates(sd, FIncludeCertificates);

  std::vector<std::unique_ptr<TElX509Certificate>> loadedCerts;
  const TElX509Certificate* signing = nullptr;
  for (int32_t i = 0; i < params.GetCount(); ++i) {
    const bool isSigning = !signing && params.GetKey(i) == SB_DC_KEY_SIGNING_CERTIFICATE;
    if (!isSigning && !(FIncludeCertificates && params.GetKey(i) == SB_DC_KEY_CERTIFICATE)) continue;
    auto cert = std::make_unique<TElX509Certificate>();
    try {
      cert->LoadFromBuffer(params.GetValue(i));
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      SetErrorInfo(ExceptionMessage(e));
      return SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
    }
    if (isSigning) signing = cert.get();
    if (FIncludeCertificates) sd->GetCertificates()->Add(cert.get(), false);
    loadedCerts.push_back(std::move(cert));
    if (isSigning && !FIncludeCertificates) break;
  }
  if (!signing) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  if (stepOne.GetCount() > 0 && stepOne.IndexOf(signing) < 0) {
    SetErrorInfo("The signing certificate is not the one the signature was prepared for");
    return SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
  }
  sd->GetCertificates()->RemoveDuplicates();

  // The completed signer info must verify under the returned certificate
  // over the signed attributes written by the first step.
  TElPKCS7Signer* last = sd->GetSigner(sd->GetSignerCount() - 1);
  TElPKCS7Signer candidate;
  candidate.Assign(last);
  FAsyncValue = response->GetResult();
  if (int32_t rc = FillSignerInfo(&candidate, signing, request.GetHashAlgorithm(), request.GetSource())) return rc;
  if (!TElCMSSignature::AnswerVerifies(candidate, nullptr, signing, {}, request.GetSource())) {
    SetErrorInfo("The signature value does not verify over the data to sign");
    return SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
  }
  const int32_t at = sd->GetSignerCount() - 1;
  sd->RemoveSigner(at);
  sd->GetSigner(sd->AddSigner())->Assign(&candidate);
  if (FTSPClient) {
    const int32_t rc = TimestampSignatures(msg);
    if (rc != 0 && !Option(soIgnoreTimestampFailure)) return rc;
  }
  return Output(msg, R, false);
}

int32_t TElMessageSigner::CompletePKCS7AsyncSign(const Request& R, const TElDCAsyncState& State) {
  const TElDCOperationResponseMessage* response = nullptr;
  if (int32_t rc = FindAsyncResponse(State, SB_DC_OPERATION_PKCS7_SIGN, response)) return rc;
  const TElDCOperationRequestMessage& request = *State.GetOriginalRequest(*response);
  TElPKCS7Message msg;
  if (int32_t rc = msg.LoadFromBuffer(response->GetResult())) return rc;
  if (msg.GetContentType() != pckSignedData) return SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT;
  TElPKCS7SignedData* sd = msg.GetSignedData();
  // One signer over the digest computed in the first step, verifying
  // under its own certificate.
  if (sd->GetSignerCount() != 1 || request.GetSource().empty() ||
      GetHashAlgorithmByOID(sd->GetSigner(0)->GetDigestAlgorithm()) != GetHashAlgorithmByOID(request.GetHashAlgorithm()) ||
      !TElCMSSignature::AnswerVerifies(*sd->GetSigner(0), sd->GetCertificates(), nullptr, request.GetSource(), {})) {
    SetErrorInfo("The signature does not cover the local message digest");
    return SB_MESSAGE_ERROR_BAD_ASYNC_STATE;
  }

  uint64_t length = 0;
  bool present = false, header = false;
  int64_t start = 0;
  if (R.InStream) {
    start = R.InStream->GetPosition();
    const int64_t rest = std::max<int64_t>(0, R.InStream->GetSize() - start);
    const int64_t available = R.Count > 0 ? std::min(R.Count, rest) : rest;
    uint8_t h[kHeaderSize];
    if (available >= kHeaderSize && R.InStream->Read(h, kHeaderSize) == kHeaderSize)
      header = ReadTwoStepHeader(h, uint64_t(available), length, present);
    R.InStream->SetPosition(start);
  } else if (R.InSize > kHeaderSize - 1) {
    header = ReadTwoStepHeader(static_cast<const uint8_t*>(R.InBuffer), uint64_t(R.InSize), length, present);
  }
  // A header that promises more than the input holds is refused.
  if (header && !present) return SB_MESSAGE_ERROR_INVALID_FORMAT;

  if (!R.OutStream) {
    int64_t need = int64_t(response->GetResult().size()) + (present ? int64_t(length) + 16 : 0);
    if (FTSPClient) need += FExtraSpace + 6144;
    if (FIncludeCertificates) need += CertificatesSize(FCertStorage);
    need += UnsignedAttributesSize(FUnauthenticatedAttributes.get());
    if (int64_t(*R.OutSize) < need) {
      *R.OutSize = int32_t(std::min<int64_t>(need, INT32_MAX));
      return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
    }
  }
  bool changed = false;
  if (present) {
    sd->ClearContentParts();
    if (R.InStream) {
      TElASN1DataSource region;
      region.InitStream(R.InStream, start + kHeaderSize, int64_t(length));
      sd->AddContentPart(&region);
    } else {
      sd->AddContentBytes(ByteSpan(static_cast<const uint8_t*>(R.InBuffer) + kHeaderSize, size_t(length)));
    }
    changed = true;
  }
  if (FCertStorage && FCertStorage->GetCount() > 0) {
    FCertStorage->ExportTo(sd->GetCertificates());
    changed = true;
  }
  if (FUnauthenticatedAttributes->GetCount() > 0) {
    FUnauthenticatedAttributes->AppendTo(sd->GetSigner(0)->GetUnauthenticatedAttributes());
    changed = true;
  }
  if (FTSPClient) {
    const int32_t rc = TimestampSignatures(msg);
    if (rc != 0 && !Option(soIgnoreTimestampFailure)) return rc;
    changed = true;
  }
  if (changed) return Output(msg, R, false);
  const ByteArray& bytes = response->GetResult();
  if (R.OutStream) {
    R.OutStream->WriteBytes(bytes);
    return 0;
  }
  if (*R.OutSize < int32_t(bytes.size())) {
    *R.OutSize = int32_t(bytes.size());
    return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  }
  if (!bytes.empty()) std::memcpy(R.OutBuffer, bytes.data(), bytes.size());
  *R.OutSize = int32_t(bytes.size());
  return 0;
}

}  // namespace ovik
