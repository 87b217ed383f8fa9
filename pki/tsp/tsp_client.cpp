// Reply decoding of the time-stamp client: TimeStampResp (RFC 3161 2.4.2)
// or a bare token, read strictly as DER.
#include "pki/tsp/tsp_client.h"

#include <vector>

#include "asn1/der_writers.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/random/random.h"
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

}  // namespace

TElCustomTSPClient::TElCustomTSPClient(TComponent* Owner)
    : TElTSPClass(Owner), FTSPInfo(std::make_unique<TElClientTSPInfo>(this)) {}

TElCustomTSPClient::~TElCustomTSPClient() = default;

void TElCustomTSPClient::DoCertificateValidate(TElX509Certificate* Certificate,
                                               TElCustomCertStorage* AdditionalCertificates,
                                               TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason,
                                               bool& DoContinue) {
  DoContinue = true;
  if (OnCertificateValidate) OnCertificateValidate(this, Certificate, AdditionalCertificates, Validity, Reason, DoContinue);
}

int32_t TElCustomTSPClient::ParseToken(ByteSpan Token) {
  const bool ignoreBad = FOptions & (1u << tsoIgnoreBadSignature);
  FTSPInfo->SetIgnoreBadSignature(ignoreBad);
  int32_t result = FTSPInfo->ParseCMS(Token);
  if (result == 0 && FIncludeCertificates && !ignoreBad) {
    TSBCertificateValidity validity = cvInvalid;
    TSBCertificateValidityReason reason = 0;
    bool doContinue = true;
    TElCertificateRef signer = FTSPInfo->GetSignerCertificate();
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
      return result;
    }
    // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken TimeStampToken OPTIONAL }
    if (outer.Tag != 0x30 || c.size() > 2 || !ReadStatusInfo(c[0], Status, FailureInfo, StatusText))
      return TSP_BAD_REPLY;
    if (c.size() == 2) {
      if (c[1].Tag != 0x30) return TSP_BAD_REPLY;
      Token = ToByteArray(c[1].Encoding);
      return ParseToken(Token);
    }
    return Status == psGranted || Status == psGrantedWithMods ? 0 : TSP_NOT_GRANTED;
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    Status = psRejection;
    FailureInfo = kSystemFailure;
    return TSP_NOT_GRANTED;
  }
}

}  // namespace ovik
