// Time-stamp clients of the AdES processors and the records of the tokens
// they meet.
#include "asn1/oid_tables.h"
#include "components/ades/ades_component_base.h"
#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/connection_info.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "net/http/client/https_client.h"
#include "pki/tsp/tsp_info.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Who signed the token, as the events report it: from its record, else
// from the token, else nothing.
struct TTokenSigner {
  std::string IssuerRDN;
  ByteArray SerialNumber, SubjectKeyID;
  std::string Time;

  TTokenSigner(const CTimestampInfo* Record, const TElClientTSPInfo* TSPInfo) {
    if (Record) {
      IssuerRDN = Record->GetSignerIssuerRDN();
      SerialNumber = Record->GetSignerSerialNumber();
      SubjectKeyID = Record->GetSignerSubjectKeyIdentifier();
      Time = Record->GetTime();
    } else if (TSPInfo) {
      IssuerRDN = TSPInfo->GetSignerIssuerRDN();
      SerialNumber = TSPInfo->GetSignerSerialNumber();
      SubjectKeyID = TSPInfo->GetSignerSubjectKeyIdentifier();
      Time = CDavUtils::DateTimeToString(TSPInfo->GetTime());
    }
  }
};

bool HasSchemePrefix(const std::string& Address, std::string_view Scheme) {
  return Address.size() >= Scheme.size() && SameText(std::string_view(Address).substr(0, Scheme.size()), Scheme);
}

}  // namespace

std::unique_ptr<CTimestampClientInt> CAdESComponentBase::CreateTimestampClient(const std::string& Address) {
  if (Address.empty()) throw CoreException(SB_ERROR_INVALID_SETUP, "No timestamp server specified");
  if (!HasSchemePrefix(Address, "http://") && !HasSchemePrefix(Address, "https://") &&
      !HasSchemePrefix(Address, "virtual://"))
    throw CoreException(SB_ERROR_UNSUPPORTED_FEATURE, "Unsupported timestamp type");
  auto client = std::make_unique<CTimestampClientInt>();
  client->Setup(Address, FTspHashAlgorithm, std::string(), 0x7104);
  // The authority's certificate must chain to the caller's trusted list.
  client->SetTrustedCertificates(&GetNativeTrustedCertificates());
  client->OnBeforeTimestamp = [this](TObject* Sender) { HandleBeforeTimestamp(Sender); };
  client->OnTimestampNeeded = [this](TObject* Sender, TElStream* Request, TElStream* Reply, bool& Succeeded) {
    HandleTimestampNeeded(Sender, Request, Reply, Succeeded);
  };
  client->OnTSPError = [this](TObject* Sender, int32_t Code, TSBPKIStatus Status, int32_t Info,
                              const std::string& Text) { HandleTimestampError(Sender, Code, Status, Info, Text); };
  return client;
}

void CAdESComponentBase::HandleBeforeTimestamp(TObject* Sender) {
  auto* client = dynamic_cast<CTimestampClientInt*>(Sender);
  if (!client) return;
  DoNotification("BeforeTimestamp", std::string());
  client->SetAttemptCount(FTspAttemptCount);
  if (!FTimestampServer.empty()) client->SetURL(FTimestampServer);
  if (FTspReqPolicy.empty()) {
    client->SetReqPolicy(ByteArray());
  } else {
    ByteArray oid;
    if (!TryStrToOID(FTspReqPolicy, oid) || oid.empty())
      throw CoreException(SB_ERROR_INVALID_VALUE, "Invalid request policy (" + FTspReqPolicy + ")");
    client->SetReqPolicy(oid);
  }
  if (client->IsNetworkAddress()) {
    GetConnectionInfo()->Reset();
    TElHTTPSClient* http = client->GetHTTPClient();
    HookTLSClientEvents(http);
    ApplyHTTPSettings(http);
    ApplyCookieCaching(http);
  }
}

void CAdESComponentBase::HandleTimestampNeeded(TObject*, TElStream* RequestStream, TElStream* ReplyStream,
                                               bool& Succeeded) {
  Succeeded = false;
  const std::string request = BinaryToHex(CBaseUtils::GetBytesFromStream(RequestStream));
  FTimestampResponse.clear();
  DoNotification("TimestampRequest", request);
  if (FTimestampResponse.empty()) {
    std::string response;
    bool suppress = true;
    DoTimestampRequest(FTimestampServer, request, response, suppress);
    FTimestampResponse = response;
  }
  if (FTimestampResponse.empty() || !ReplyStream) return;
  // A reply that does not decode is no reply; the client reports it so.
  try {
    const ByteArray reply = CAdESUtils::ParseBinaryValue(FTimestampResponse);
    if (reply.empty()) return;
    ReplyStream->WriteBuffer(reply.data(), int64_t(reply.size()));
    Succeeded = true;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

void CAdESComponentBase::HandleTimestampError(TObject* Sender, int32_t ResultCode, TSBPKIStatus ServerResult,
                                              int32_t FailureInfo, const std::string& StatusString) {
  DoNotification("TimestampError",
                 CTimestampClientInt::GetErrorText(ResultCode, ServerResult, FailureInfo, StatusString));
  if (auto* client = dynamic_cast<CTimestampClientInt*>(Sender)) client->SetAttemptCount(FTspAttemptCount);
}

TElCertificateRef CAdESComponentBase::TokenSignerCertificate(const TElClientTSPInfo* TSPInfo,
                                                             TElCustomCertStorage* Known) {
  if (!TSPInfo) return nullptr;
  if (TElCertificateRef c = TSPInfo->GetSignerCertificate()) return c;
  return Known ? TSPInfo->GetSignerCertificateFrom(Known) : nullptr;
}

void CAdESComponentBase::AddTimestampInfo(int32_t SignatureIndex, const TElClientTSPInfo* TSPInfo, int32_t TypeCode) {
  // A record stands for a token; an empty one would pass for a time-stamp.
  if (!TSPInfo || TSPInfo->GetCMS().empty())
    throw CoreException(SB_ERROR_INVALID_STATE, "No time-stamp token to record");
  auto record = std::make_unique<CTimestampInfo>();
  record->AssignTSPInfo(TSPInfo);
  record->SetTimestampType(TypeCode);
  TElCertificateRef cert = TSPInfo->GetSignerCertificate();
  if (!cert) cert = FindCertificateByIssuer(TSPInfo->GetSignerID());
  if (cert) {
    record->SetCertificateIndex(AddCertificate(cert.get()));
    record->SetTSAName(CPKIUtils::GetCertSubjectDNString(cert.get()));
  }
  if (TElMemoryCertStorage* carried = TSPInfo->GetCertificates())
    for (int32_t i = 0; i < carried->GetCount(); ++i) AddCertificate(carried->GetCertificate(i).get());
  record->SetSignatureIndex(SignatureIndex);
  FTimestamps->AddOwnedElement(std::move(record));
}

void CAdESComponentBase::ProcessTimestampFound(const TElClientTSPInfo* TSPInfo, int32_t TypeCode,
                                               bool& ValidateTimestamp, bool& ValidateChain) {
  int32_t index = -1;
  CTimestampInfo* record = nullptr;
  TElCertificateRef cert;
  auto lookUp = [&] {
    cert = TokenSignerCertificate(TSPInfo, &GetNativeKnownCertificates());
    if (cert) record->SetCertificateIndex(AddCertificate(cert.get()));
  };
  if (TSPInfo) {
    index = FTimestamps->FindIndex(TSPInfo);
    if (index >= 0) record = FTimestamps->GetTimestampInfo(index);
    if (record) {
      record->SetTimestampType(TypeCode);
      lookUp();
    }
  }
  const TTokenSigner signer(record, TSPInfo);
  DoTimestampFound(index, signer.IssuerRDN, signer.SerialNumber, signer.SubjectKeyID, cert != nullptr,
                   ValidateTimestamp, ValidateChain);
  // The handler may have added the certificate to the known ones.
  if (!cert && TSPInfo && record) {
    CCertificateCollection* known = GetKnownCertificates();
    const int32_t knownCount = known ? known->GetCount() : 0;
    if (GetNativeKnownCertificates().GetCount() != knownCount) {
      UpdateNativeKnownCertificates();
      lookUp();
    }
  }
}

void CAdESComponentBase::ProcessTimestampValidated(const TElClientTSPInfo* TSPInfo, int32_t ValidationResult,
                                                   int32_t ChainValidationResult, int32_t ChainValidationDetails,
                                                   const std::string& ValidationLog) {
  const int32_t index = TSPInfo ? FTimestamps->FindIndex(TSPInfo) : -1;
  CTimestampInfo* record = index >= 0 ? FTimestamps->GetTimestampInfo(index) : nullptr;
  if (record) {
    record->SetValidationResult(ValidationResult);
    record->SetChainValidationResult(ChainValidationResult);
    record->SetChainValidationDetails(ChainValidationDetails);
    record->SetValidationLog(ValidationLog);
  }
  const TTokenSigner signer(record, TSPInfo);
  DoTimestampValidated(index, signer.IssuerRDN, signer.SerialNumber, signer.SubjectKeyID, signer.Time,
                       ValidationResult, ChainValidationResult, ChainValidationDetails);
}

}  // namespace ovik
