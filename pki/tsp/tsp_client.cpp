// The time-stamp client: TimeStampReq writing, reply decoding (a
// TimeStampResp, RFC 3161 2.4.2, or a bare token, read strictly as DER), the
// checks of the token against the request, and the handler transport.
#include "pki/tsp/tsp_client.h"

#include <algorithm>
#include <vector>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/random/random.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/message/message_verifier.h"
#include "rtl/exceptions.h"

namespace ovik {

using keyfile::DERElement;

namespace {

// failInfo bit systemFailure, reported when reading the reply failed.
constexpr int32_t kSystemFailure = 25;

// Base64 text (8-bit, or UTF-16LE) decoded; other bytes as they are.
ByteArray DecodeReply(ByteSpan Reply) {
  if (Reply.empty() || Reply.size() > size_t(INT32_MAX)) return ToByteArray(Reply);
  const auto size = int32_t(Reply.size());
  if (IsBase64Unicode(Reply.data(), size)) {
    std::string text;
    for (size_t i = 0; i + 1 < Reply.size(); i += 2) text.push_back(char(Reply[i]));
    return Base64DecodeTolerant(text);
  }
  if (IsBase64(Reply.data(), size))
    return Base64DecodeTolerant(std::string_view(reinterpret_cast<const char*>(Reply.data()), Reply.size()));
  return ToByteArray(Reply);
}

// PKIStatusInfo ::= SEQUENCE { status PKIStatus, statusString PKIFreeText
// OPTIONAL, failInfo PKIFailureInfo OPTIONAL }
bool ReadStatusInfo(const DERElement& Info, TSBPKIStatus& Status, int32_t& FailureInfo, std::string& Text) {
  std::vector<DERElement> c;
  int32_t status;
  if (Info.Tag != 0x30 || !keyfile::DERReadChildren(Info.Content, c) || c.empty() || c.size() > 3) return false;
  if (c[0].Tag != 0x02 || !keyfile::DERReadSmallInteger(c[0].Content, status) || status > 0xFF) return false;
  Status = TSBPKIStatus(status);
  size_t i = 1;
  if (i < c.size() && c[i].Tag == 0x30) {
    // PKIFreeText ::= SEQUENCE SIZE (1..MAX) OF UTF8String
    std::vector<DERElement> texts;
    if (!keyfile::DERReadChildren(c[i].Content, texts) || texts.empty()) return false;
    for (const DERElement& t : texts)
      if (t.Tag != 0x0C) return false;
    Text = ASN1ReadString(texts[0].Content, 0x0C);
    ++i;
  }
  if (i < c.size()) {
    const ByteSpan bits = c[i].Content;
    if (c[i].Tag != 0x03 || bits.empty() || bits[0] > 7 || (bits.size() == 1 && bits[0] != 0)) return false;
    // The value is the contents read as one number, unused-bits octet included.
    uint32_t v = 0;
    for (size_t k = bits.size() > 4 ? bits.size() - 4 : 0; k < bits.size(); ++k) v = (v << 8) | bits[k];
    FailureInfo = int32_t(v);
    ++i;
  }
  return i == c.size();
}

constexpr size_t kMaxNonceSize = 8;
// Longest issuer chain followed from a TSA certificate to the trust.
constexpr int kMaxChainDepth = 16;

ByteSpan WithoutLeadingZeros(ByteSpan Value) {
  size_t i = 0;
  while (i < Value.size() && Value[i] == 0) ++i;
  return Value.subspan(i);
}

// Certificate chains, by issuer signatures, to a certificate of Trust;
// intermediate certificates may come from Extra.
bool ChainsTo(TElCertificateRef Certificate, TElCustomCertStorage* Extra, TElCustomCertStorage* Trust) {
  for (int depth = 0; Certificate && depth < kMaxChainDepth; ++depth) {
    if (Trust->IsPresent(Certificate.get())) return true;
    std::vector<TElCertificateRef> issuers;
    Trust->GetIssuerCertificates(Certificate.get(), &issuers, false);
    for (const TElCertificateRef& issuer : issuers)
      if (Certificate->ValidateWithCA(issuer.get())) return true;
    issuers.clear();
    if (Extra) Extra->GetIssuerCertificates(Certificate.get(), &issuers, false);
    TElCertificateRef next;
    for (const TElCertificateRef& issuer : issuers)
      if (Certificate->ValidateWithCA(issuer.get())) {
        next = issuer;
        break;
      }
    Certificate = next;
  }
  return false;
}

}  // namespace

TElCustomTSPClient::TElCustomTSPClient(TComponent* Owner)
    : TElTSPClass(Owner),
      FTSPInfo(std::make_unique<TElClientTSPInfo>(this)),
      FHashAlgorithm(SB_ALGORITHM_DGST_SHA256),
      FCMSSignHashAlgorithm(SB_ALGORITHM_DGST_SHA256),
      FDrawnNonce(FTSPInfo->GetNonce()) {}

TElCustomTSPClient::~TElCustomTSPClient() = default;

void TElCustomTSPClient::DoCertificateValidate(TElX509Certificate* Certificate,
                                               TElCustomCertStorage* AdditionalCertificates,
                                               TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason,
                                               bool& DoContinue) {
  DoContinue = true;
  if (OnCertificateValidate) OnCertificateValidate(this, Certificate, AdditionalCertificates, Validity, Reason, DoContinue);
}

void TElCustomTSPClient::DoTSPError(int32_t ResultCode, TSBPKIStatus Status, int32_t FailureInfo,
                                    const std::string& StatusText) {
  if (OnTSPError) OnTSPError(this, ResultCode, Status, FailureInfo, StatusText);
}

int32_t TElCustomTSPClient::CreateRequest(ByteSpan Hash, ByteArray& Request) {
  RandomSeedTime();
  // A replayed reply must not match a later request: every request gets its
  // own nonce unless the caller chose one.
  if (FTSPInfo->GetNonce() == FDrawnNonce) {
    const TElTSPInfo fresh;
    FTSPInfo->SetNonce(fresh.GetNonce());
    FDrawnNonce = fresh.GetNonce();
  }
  if (FTSPInfo->GetNonce().size() > kMaxNonceSize) {
    const ByteArray cut(FTSPInfo->GetNonce().begin(), FTSPInfo->GetNonce().begin() + kMaxNonceSize);
    FTSPInfo->SetNonce(cut);
  }
  const ByteArray& nonce = FTSPInfo->GetNonce();

  ByteArrayList fields;
  fields.push_back(WriteIntegerValue(1));
  const ByteArray algorithm = WriteArraySequence({WritePrimitive(0x06, GetOIDByHashAlgorithm(FHashAlgorithm))});
  fields.push_back(WriteArraySequence({algorithm, WriteOctetString(Hash)}));
  if (!FReqPolicy.empty() || (FOptions & (1u << tsoIncludeReqPolicy)))
    fields.push_back(WritePrimitive(0x06, FReqPolicy));
  if (!nonce.empty()) fields.push_back(WritePrimitive(0x02, nonce));
  fields.push_back(WriteBoolean(FIncludeCertificates));
  Request = WriteArraySequence(fields);
  if (FRequestFormat != tsfCMS) return 0;

  TElMessageSigner signer;
  signer.SetHashAlgorithm(FCMSSignHashAlgorithm);
  signer.SetCertStorage(FCertStorage);
  signer.SetIncludeCertificates(true);
  signer.SetUseUndefSize(false);
  if (OnBeforeSign) OnBeforeSign(this, &signer);
  ByteArray signedRequest;
  const int32_t result = signer.Sign(Request, signedRequest, false);
  Request = result == 0 ? std::move(signedRequest) : ByteArray();
  return result;
}

int32_t TElCustomTSPClient::ParseToken(ByteSpan Token) {
  const bool ignoreBad = FOptions & (1u << tsoIgnoreBadSignature);
  FTSPInfo->SetIgnoreBadSignature(ignoreBad);
  // A TSA that was not asked for its certificate is checked with the trust.
  FTSPInfo->GetVerifier()->SetCertStorage(FTrustedCertificates);
  int32_t result = FTSPInfo->ParseCMS(Token);
  if (result != 0 || ignoreBad) return result;
  // The reader keeps a token whose signature it could not check (no TSA
  // certificate sent, none trusted); such a token proves nothing.
  if (FTSPInfo->GetParseResult() != 0) return TSA_CERTIFICATE_REJECTED;
  if (OnCertificateValidate) {
    TSBCertificateValidity validity = cvInvalid;
    TSBCertificateValidityReason reason = 0;
    bool doContinue = true;
    TElCertificateRef signer = FTSPInfo->GetSignerCertificate();
    if (!signer && FTrustedCertificates) signer = FTSPInfo->GetSignerCertificateFrom(FTrustedCertificates);
    DoCertificateValidate(signer.get(), FTSPInfo->GetCertificates(), validity, reason, doContinue);
    if (validity != cvOk && !doContinue) result = TSA_CERTIFICATE_REJECTED;
  }
  return result;
}

int32_t TElCustomTSPClient::ProcessReply(ByteSpan Reply, TSBPKIStatus& Status, int32_t& FailureInfo,
                                         ByteArray& Token, std::string& StatusText) {
  RandomSeedTime();
  StatusText.clear();
  const ByteArray decoded = DecodeReply(Reply);
  Token.clear();
  Status = psGranted;
  FailureInfo = 0;
  FLastReply = decoded;
  // Nothing of an earlier token may be taken for this reply's; the nonce is
  // the request's and stays.
  FTokenRead = false;
  const ByteArray nonce = FTSPInfo->GetNonce();
  FTSPInfo->Reset();
  FTSPInfo->SetNonce(nonce);

  DERElement outer;
  std::vector<DERElement> c;
  if (!keyfile::DERReadSingle(decoded, decoded.empty() ? 0 : decoded[0], outer) || !(outer.Tag & 0x20) ||
      !keyfile::DERReadChildren(outer.Content, c) || c.empty())
    return TSP_BAD_REPLY;
  try {
    // A ContentInfo starts with its content type: the reply is a bare token.
    if (!(c[0].Tag & 0x20)) {
      const int32_t result = ParseToken(decoded);
      if (result != 0 && result != TSA_CERTIFICATE_REJECTED) return TSP_BAD_REPLY;
      Token = decoded;
      FTokenRead = result == 0;
      return result;
    }
    // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken TimeStampToken OPTIONAL }
    if (outer.Tag != 0x30 || c.size() > 2 || !ReadStatusInfo(c[0], Status, FailureInfo, StatusText))
      return TSP_BAD_REPLY;
    const bool granted = Status == psGranted || Status == psGrantedWithMods;
    if (c.size() == 2) {
      if (c[1].Tag != 0x30) return TSP_BAD_REPLY;
      Token = ToByteArray(c[1].Encoding);
      const int32_t result = ParseToken(Token);
      if (result != 0) return result;
      // A token beside a refusal is no time-stamp for this request.
      if (!granted) return TSP_NOT_GRANTED;
      FTokenRead = true;
      return 0;
    }
    return granted ? TSP_BAD_REPLY : TSP_NOT_GRANTED;
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    Status = psRejection;
    FailureInfo = kSystemFailure;
    return TSP_NOT_GRANTED;
  }
}

int32_t TElCustomTSPClient::ValidateReply(ByteSpan Hash) { return ValidateReplyEx(Hash, true); }

int32_t TElCustomTSPClient::ValidateReplyEx(ByteSpan Hash, bool NonceSent) {
  if (!FTokenRead) return TSP_BAD_REPLY;
  if (NonceSent && !(FOptions & (1u << tsoIgnoreBadNonce)) &&
      !std::ranges::equal(WithoutLeadingZeros(FTSPInfo->GetNonce()), WithoutLeadingZeros(FTSPInfo->GetReplyNonce())))
    return TSP_NONCE_MISMATCH;
  if (!CheckMessageImprint(FHashAlgorithm, Hash, FTSPInfo->GetMessageImprint())) return TSP_IMPRINT_MISMATCH;
  if (!FIncludeCertificates && FTSPInfo->GetCertificates()->GetCount() > 0) return TSP_UNREQUESTED_CERTIFICATES;
  // With a handler the TSA certificate was its decision; without one the
  // client decides. Either way the token's signature must have verified.
  if (!(FOptions & (1u << tsoIgnoreBadSignature)) &&
      (FTSPInfo->GetParseResult() != 0 || (!OnCertificateValidate && !TSACertificateTrusted())))
    return TSA_CERTIFICATE_REJECTED;
  return 0;
}

// A verified signature by a time-stamping certificate that chains to the
// trusted certificates.
bool TElCustomTSPClient::TSACertificateTrusted() {
  if (!FTrustedCertificates || FTSPInfo->GetParseResult() != 0) return false;
  TElCertificateRef signer = FTSPInfo->GetSignerCertificate();
  if (!signer) signer = FTSPInfo->GetSignerCertificateFrom(FTrustedCertificates);
  if (!signer || !IsTimeStampingCertificate(*signer)) return false;
  return ChainsTo(signer, FTSPInfo->GetCertificates(), FTrustedCertificates);
}

int32_t TElCustomTSPClient::Timestamp(ByteSpan Hash, ByteArray& Token) {
  TSBPKIStatus status{};
  int32_t failureInfo = 0;
  return Timestamp(Hash, status, failureInfo, Token);
}

int32_t TElFileTSPClient::Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) {
  std::string statusText;
  if (!OnTimestampNeeded || GetHashAlgorithm() == 0) {
    DoTSPError(TSP_NOT_CONFIGURED, Status, FailureInfo, statusText);
    return TSP_NOT_CONFIGURED;
  }
  TElMemoryStream request, reply;
  // The bare hash carries no nonce, so there is none to compare for this
  // exchange; later requests are checked as usual.
  const bool nonceSent = !FHashOnlyNeeded;
  if (FHashOnlyNeeded) {
    request.Write(Hash.data(), int64_t(Hash.size()));
  } else {
    ByteArray req;
    const int32_t result = CreateRequest(Hash, req);
    if (result != 0) {
      DoTSPError(result, Status, FailureInfo, statusText);
      return result;
    }
    request.Write(req.data(), int64_t(req.size()));
  }
  request.Seek(0, soBeginning);
  bool succeeded = true;
  OnTimestampNeeded(this, &request, &reply, succeeded);
  if (!succeeded) {
    DoTSPError(TSP_NO_REPLY, Status, FailureInfo, statusText);
    return TSP_NO_REPLY;
  }
  const ByteArray& replyBytes = reply.Bytes();
  if (replyBytes.empty()) {
    DoTSPError(TSP_BAD_REPLY, Status, FailureInfo, statusText);
    return TSP_BAD_REPLY;
  }
  Token.clear();
  int32_t result = ProcessReply(replyBytes, Status, FailureInfo, Token, statusText);
  if (result == 0) result = ValidateReplyEx(Hash, nonceSent);
  if (result != 0) DoTSPError(result, Status, FailureInfo, statusText);
  return result;
}

}  // namespace ovik
