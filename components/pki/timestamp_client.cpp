#include "components/pki/timestamp_client.h"

#include <vector>

#include "asn1/oid_tables.h"
#include "components/core/core_exception.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/uri_reader.h"
#include "net/http/client/https_client.h"
#include "pki/cms/message/message_verifier.h"
#include "online/tsp/http_tsp_client.h"
#include "rtl/text.h"
#include "rtl/url.h"

namespace ovik {

namespace {

constexpr int32_t kSHA256 = 0x7104;
constexpr int32_t kUnknownAlgorithm = 0x7FFF;
const char kVirtualPrefix[] = "virtual://";

bool IsVirtual(const std::string& URL) {
  // sizeof counts the terminating zero, so one is taken off to compare 10 characters. Case is
  // ignored.
  return URL.size() >= sizeof(kVirtualPrefix) - 1 && SameText(URL.substr(0, sizeof(kVirtualPrefix) - 1), kVirtualPrefix);
}

// At least five upper-case hexadecimal digits.
std::string Hex5(int32_t Value) { return IntToHex(uint64_t(uint32_t(Value)), 5); }

std::string ServerResultText(TSBPKIStatus Status) {
  static const char* const kTexts[] = {"Granted",           "Granted With Modifications", "Rejection",
                                       "Waiting",           "Revocation Warning",         "Revocation Notification",
                                       "Key Update Warning"};
  // The texts are indexed by the numeric status, so their order must follow the enumeration. The
  // range check covers a status outside the table.
  const int32_t i = int32_t(Status);
  return i >= 0 && i < 7 ? kTexts[i] : "Unknown";
}

std::string FailureInfoText(int32_t Info) {
  switch (Info) {
    case 0: return "Bad Algorithm";
    case 2: return "Bad Request";
    case 5: return "Bad Data Format";
    case 14: return "Time Not Available";
    case 15: return "Unaccepted Policy";
    case 16: return "Unaccepted Extension";
    case 17: return "Additional Info Not Available";
    case 25: return "System Failure";
    // A number without a text is shown in hexadecimal: 7 gives "0x00007".
    default: return "0x" + Hex5(Info);
  }
}

}  // namespace

CTimestampClientInt::CTimestampClientInt(TComponent* Owner) : TElFileTSPClient(Owner) {
  SetHashAlgorithm(kSHA256);
  SetIncludeCertificates(true);
}

CTimestampClientInt::~CTimestampClientInt() {
  // The time-stamp client was handed a plain pointer to the HTTP client, so it goes first. The
  // destructor lives in this file because the header only forward-declares both types.
  FHTTPTSPClient.reset();
  FHTTPClient.reset();
}

void CTimestampClientInt::Setup(const std::string& URL, const std::string& HashAlgorithmName,
                                const std::string& AltHashAlgorithmName, int32_t DefaultHashAlgorithm) {
  FURL = URL;
  if (!HashAlgorithmName.empty()) SetHashAlgorithm(CPKIUtils::GetHashAlgorithm(HashAlgorithmName));
  else if (!AltHashAlgorithmName.empty()) SetHashAlgorithm(CPKIUtils::GetHashAlgorithm(AltHashAlgorithmName));
  else if (DefaultHashAlgorithm != 0 && DefaultHashAlgorithm != kUnknownAlgorithm) SetHashAlgorithm(DefaultHashAlgorithm);
  else SetHashAlgorithm(kSHA256);
  // This comes after the choice above so that a "halg" in the address wins over it. Bad settings
  // throw from here, with the address already stored.
  if (IsVirtual(URL)) ParseVirtualSettings(URL, true);
}

TElHTTPSClient* CTimestampClientInt::GetHTTPClient() {
  if (!FHTTPClient) FHTTPClient = std::make_unique<TElHTTPSClient>();
  return FHTTPClient.get();
}

bool CTimestampClientInt::IsNetworkAddress() const { return !IsVirtual(FURL); }

void CTimestampClientInt::ParseVirtualSettings(const std::string& URL, bool AllowHashOverride) {
  if (!IsVirtual(URL)) throw CoreException(kUnsupportedTimestampType, "Unsupported timestamp type");
  CURIReader reader;
  reader.Parse(URL);
  // When "reqpolicy" is absent or empty, the policy set earlier stays in force.
  const std::string policy = reader.GetParByName("reqpolicy", "");
  if (!policy.empty()) {
    ByteArray oid;
    if (!TryStrToOID(policy, oid) || oid.empty())
      throw CoreException(kUnsupportedTimestampType, "Invalid virtual timestamp settings (bad request policy)");
    SetReqPolicy(oid);
  }
  const std::string halg = reader.GetParByName("halg", "");
  if (!halg.empty()) {
    const int32_t id = CPKIUtils::GetHashAlgorithm(halg);
    // Only a different hash counts as an override. Setup has normally adopted "halg" already, so
    // the second parse during an attempt finds the same value and passes; it throws if the hash or
    // the address was changed to disagree since then.
    if (id != GetHashAlgorithm()) {
      if (!AllowHashOverride)
        throw CoreException(kUnsupportedTimestampType,
                            "Invalid virtual timestamp settings (failed to override hash algorithm)");
      SetHashAlgorithm(id);
    }
  }
  // Both flags are written even when their parameter is missing, so a virtual address without
  // "includecerts=true" switches off what the constructor switched on.
  SetIncludeCertificates(SameText(reader.GetParByName("includecerts", ""), "true"));
  SetHashOnlyNeeded(SameText(reader.GetParByName("hashonly", ""), "true"));
}

int32_t CTimestampClientInt::NetworkAttempt(ByteSpan Hash, TSBPKIStatus& ServerResult, int32_t& FailureInfo,
                                            ByteArray& ReplyCMS) {
  TElHTTPSClient* http = GetHTTPClient();
  if (!FHTTPTSPClient) {
    FHTTPTSPClient = std::make_unique<TElHTTPTSPClient>();
    // The TSA certificate is this client's owner's decision, as for a virtual reply.
    FHTTPTSPClient->OnCertificateValidate = [this](TObject*, TElX509Certificate* Certificate,
                                                   TElCustomCertStorage* Additional, TSBCertificateValidity& Validity,
                                                   TSBCertificateValidityReason& Reason, bool& DoContinue) {
      DoCertificateValidate(Certificate, Additional, Validity, Reason, DoContinue);
    };
  }
  TElHTTPTSPClient& tsp = *FHTTPTSPClient;
  bool answered = false;
  struct TError {
    int32_t Code;
    TSBPKIStatus Status;
    int32_t Info;
    std::string Text;
  };
  std::vector<TError> errors;
  // Errors are collected instead of being passed on at once, because a failed transport is thrown
  // as one exception below, while any other outcome replays them through DoTSPError.
  tsp.OnHTTPError = [&answered](TObject*, int32_t) { answered = true; };
  tsp.OnTSPError = [&errors](TObject*, int32_t Code, TSBPKIStatus Status, int32_t Info, const std::string& Text) {
    errors.push_back({Code, Status, Info, Text});
  };
  // The settings are copied again on every attempt, since the client is reused and
  // OnBeforeTimestamp may have changed them.
  tsp.SetHTTPClient(http);
  tsp.SetHashAlgorithm(GetHashAlgorithm());
  tsp.SetReqPolicy(GetReqPolicy());
  tsp.SetURL(FURL);
  tsp.SetTrustedCertificates(GetTrustedCertificates());
  const int32_t result = tsp.Timestamp(Hash, ServerResult, FailureInfo, ReplyCMS);
  tsp.OnHTTPError = nullptr;
  tsp.OnTSPError = nullptr;
  // No HTTP answer at all is a failed transport, reported as such, with
  // what the transport said.
  if (result == TSP_NO_REPLY && !answered) {
    std::string why;
    for (const TError& e : errors)
      if (e.Code == TSP_NO_REPLY && !e.Text.empty()) why = ": " + e.Text;
    // Timestamp catches this and raises a single error event with the text. If several collected
    // errors match, the last one supplies the reason.
    throw EElHTTPSConnectionShutdownError(SB_HTTP_ERROR_CONNECTION_FAILED,
                                          "No answer from the time-stamping service at " + URLWithoutCredentials(FURL) + why);
  }
  for (const TError& e : errors) DoTSPError(e.Code, e.Status, e.Info, e.Text);
  if (result == 0) {
    // The exchange ran in the HTTP client; callers read the token here, as
    // after a virtual reply. The verifier's certificates come from a parse.
    TElClientTSPInfo* info = GetTSPInfo();
    info->Assign(tsp.GetTSPInfo());
    info->GetVerifier()->SetCertStorage(GetTrustedCertificates());
    info->ParseCMS(ReplyCMS);
  }
  return result;
}

int32_t CTimestampClientInt::Timestamp(ByteSpan Hash, TSBPKIStatus& ServerResult, int32_t& FailureInfo,
                                       ByteArray& ReplyCMS) {
  int32_t result = 0;
  for (int32_t attempt = 1;; ++attempt) {
    // The handler runs before the address and hash are checked, so it can still change them for
    // this attempt. It is outside the try block, so an exception it throws reaches the caller.
    if (OnBeforeTimestamp) OnBeforeTimestamp(this);
    // The outputs are reset each time so that nothing from an earlier attempt survives. If the
    // attempt throws before filling them, the caller sees a rejection with failure info 25,
    // "System Failure".
    result = kTimestampAttemptFailed;
    ServerResult = psRejection;
    FailureInfo = 25;
    ReplyCMS.clear();
    // A missing address or hash ends the call at once, however many attempts are left.
    if (FURL.empty() || GetHashAlgorithm() == 0) {
      DoTSPError(TSP_NOT_CONFIGURED, ServerResult, FailureInfo, std::string());
      return TSP_NOT_CONFIGURED;
    }
    try {
      if (IsNetworkAddress()) {
        result = NetworkAttempt(Hash, ServerResult, FailureInfo, ReplyCMS);
      } else {
        // The address can no longer change the hash the data was digested with.
        ParseVirtualSettings(FURL, false);
        result = TElFileTSPClient::Timestamp(Hash, ServerResult, FailureInfo, ReplyCMS);
      }
    } catch (const std::exception& e) {
      // Fatal exceptions leave the loop; the others count as a failed attempt and may be retried.
      if (IsFatalException(e)) throw;
      result = kTimestampAttemptFailed;
      DoTSPError(kTimestampAttemptFailed, ServerResult, FailureInfo, e.what());
    }
    // A reply that failed the client's checks is no token.
    if (result != 0) ReplyCMS.clear();
    // The count is tested after the attempt, so 0 or a negative count still gives one. With 3, two
    // failures are retried and the third result is returned.
    if (result == 0 || attempt >= FAttemptCount) return result;
  }
}

std::string CTimestampClientInt::GetErrorText(int32_t ResultCode, TSBPKIStatus ServerResult, int32_t FailureInfo,
                                              const std::string& StatusString) {
  // Code 0x14004 with status 2 and failure info 25 reads "Result Code: 0x14004, Server Result:
  // Rejection, Failure Info: System Failure".
  std::string text = "Result Code: 0x" + Hex5(ResultCode) + ", Server Result: " + ServerResultText(ServerResult) +
                     ", Failure Info: " + FailureInfoText(FailureInfo);
  if (!StatusString.empty()) text += ", Status: " + StatusString;
  return text;
}

}  // namespace ovik
