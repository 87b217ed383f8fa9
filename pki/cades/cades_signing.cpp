// Creation of a CAdES signature at a level, and upgrades of a signed one:
// signature value, signature time-stamp, grace pause, validation data,
// validation time-stamp, always in that order.
#include <chrono>
#include <thread>

#include "asn1/oid_tables.h"
#include "pki/cades/cades_processor.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/tsp/tsp_client.h"

namespace ovik {

namespace {

// Signing options every creation starts from: digests, signing time and
// content type, generalized time, the certificate in the message and in
// the attributes, archive v2 in annex K form.
constexpr TSBCMSSigningOptions kLevelSigningOptions = 0x13F;

}  // namespace

void TElCAdESSignatureProcessor::RequireNewSignature() const {
  RequireSignature();
  if (!FSignature->GetUnsigned()) RaiseCAdESError(SB_CADES_ERROR_BAD_SIGNATURE_STATE);
}

void TElCAdESSignatureProcessor::RequireSignedSignature() const {
  RequireSignature();
  if (FSignature->GetUnsigned()) RaiseCAdESError(SB_CADES_ERROR_BAD_SIGNATURE_STATE);
}

int64_t TElCAdESSignatureProcessor::GracePeriodMilliseconds(int32_t Seconds) noexcept {
  return Seconds > 0 ? int64_t(Seconds) * 1000 : 0;
}

void TElCAdESSignatureProcessor::WaitGracePeriod() {
  const int64_t ms = GracePeriodMilliseconds(FGracePeriod);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TElCAdESSignatureProcessor::PrepareSigning(ByteSpan ContentType) {
  RequireSignature();
  TSBCMSSigningOptions options =
      kLevelSigningOptions | (FSignature->GetSigningOptions() & (1u << csoImzagerMIMCompatibility));
  if (FUseSigningCertificateV2) {
    options |= 1u << csoForceSigningCertificateV2Usage;
    FSignature->SetSigningCertificatesHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  }
  FSignature->SetSigningOptions(options);
  FSignature->SetContentType(ContentType);
  FSignature->SetSigningTime(NowUTC());
  FSignature->GetSigningCertificate().SetSigned(true);
}

void TElCAdESSignatureProcessor::SetupPolicy(ByteSpan ContentType, ByteSpan PolicyID, int32_t PolicyHashAlgorithm,
                                             ByteSpan PolicyHash, const std::string& PolicyURI,
                                             const std::string& NoticeOrganization,
                                             const std::vector<int32_t>& NoticeNumbers,
                                             const std::string& ExplicitText) {
  PrepareSigning(ContentType);
  TElCMSSignaturePolicy& policy = FSignature->GetSignaturePolicy();
  policy.SetIncluded(true);
  policy.SetSigned(true);
  policy.SetPolicyIdentifier(PolicyID);
  policy.GetPolicyHash().SetAlgorithm(PolicyHashAlgorithm == SB_ALGORITHM_UNKNOWN ? SB_ALGORITHM_DGST_SHA1
                                                                                  : PolicyHashAlgorithm);
  policy.GetPolicyHash().SetHashValue(PolicyHash);
  if (!PolicyURI.empty()) {
    TElCMSSigPolicyQualifier* q = policy.GetPolicyQualifier(policy.AddPolicyQualifier());
    q->SetKind(spqkSPURI);
    q->SetSPURI(PolicyURI);
  }
  if (!ExplicitText.empty() || !NoticeOrganization.empty() || !NoticeNumbers.empty()) {
    TElCMSSigPolicyQualifier* q = policy.GetPolicyQualifier(policy.AddPolicyQualifier());
    q->SetKind(spqkUserNotice);
    q->SetExplicitText(ExplicitText);
    q->SetOrganization(NoticeOrganization);
    for (int32_t n : NoticeNumbers) q->SetNoticeNumber(q->AddNoticeNumber(), n);
  }
  policy.SetModified(true);
}

void TElCAdESSignatureProcessor::DoSign(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain) {
  RequireNewSignature();
  if (OnBeforeSign) OnBeforeSign(this, FSignature, Certificate, Chain);
  if (!FRemoteSign) {
    FSignature->Sign(Certificate, Chain);
    return;
  }
  // With external hash calculation the remote side gets the attributes to
  // hash; otherwise the digest.
  const TSBCMSExternalSignEvent handler = [this](TElCMSSignature*, void*, ByteSpan Data, ByteArray& Value) {
    if (!OnRemoteSign) return false;
    OnRemoteSign(this, Data, Value);
    return true;
  };
  FSignature->SignExternal(Certificate, handler, FRemoteExternalHashCalculation ? 1 : 0, this, Chain);
}

std::unique_ptr<TElDCAsyncState> TElCAdESSignatureProcessor::DoSignAsyncBegin(const TElX509Certificate* Certificate,
                                                                              TElCustomCertStorage* Chain,
                                                                              const TElDCParameters* Params,
                                                                              ByteSpan Data) {
  RequireNewSignature();
  if (OnBeforeSign) OnBeforeSign(this, FSignature, Certificate, Chain);
  return FSignature->InitiateAsyncSign(Certificate, Chain, Params, Params ? Params->GetSigningMethod() : 0, Data);
}

void TElCAdESSignatureProcessor::AddSignatureTimestamp(TElCustomTSPClient* TSPClient) {
  if (OnBeforeTimestamp) OnBeforeTimestamp(this, FSignature, TSPClient);
  FSignature->Timestamp(TSPClient);
}

void TElCAdESSignatureProcessor::AddValidationTimestampOf(TSBCMSTimestampType Kind, TElCustomTSPClient* Client) {
  if (OnBeforeValidationTimestamp) OnBeforeValidationTimestamp(this, FSignature, Kind, Client);
  FSignature->AddValidationTimestamp(Client, Kind);
}

void TElCAdESSignatureProcessor::WriteValidationData(bool AddRefs, bool AddValues, bool IntoMessage) {
  // The content digest signing left in the message's cache serves the
  // check of the signature value: the content is read once per level.
  struct CacheOn {
    TElCMSSignature& S;
    bool Was;
    explicit CacheOn(TElCMSSignature& s) : S(s), Was(s.GetUseMessageDigestCache()) { S.SetUseMessageDigestCache(true); }
    ~CacheOn() { S.SetUseMessageDigestCache(Was); }
  } cache(*FSignature);
  const int32_t r = ProcessValidationData(AddRefs, AddValues, IntoMessage, false);
  if (r != cadesValid && !FIgnoreChainValidationErrors) RaiseCAdESError(SB_CADES_ERROR_INCOMPLETE_VALIDATION_INFO);
}

// --- creation ----------------------------------------------------------------------------------

void TElCAdESSignatureProcessor::SignBES(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                         ByteSpan ContentType) {
  RequireNewSignature();
  PrepareSigning(ContentType);
  DoSign(Certificate, Chain);
}

void TElCAdESSignatureProcessor::SignEPES(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                          ByteSpan ContentType, ByteSpan PolicyID, int32_t PolicyHashAlgorithm,
                                          ByteSpan PolicyHash, const std::string& PolicyURI,
                                          const std::string& NoticeOrganization,
                                          const std::vector<int32_t>& NoticeNumbers,
                                          const std::string& ExplicitText) {
  RequireNewSignature();
  SetupPolicy(ContentType, PolicyID, PolicyHashAlgorithm, PolicyHash, PolicyURI, NoticeOrganization, NoticeNumbers,
              ExplicitText);
  DoSign(Certificate, Chain);
}

void TElCAdESSignatureProcessor::SignT(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                       ByteSpan ContentType, TElCustomTSPClient* TSPClient) {
  RequireNewSignature();
  if (!TSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  PrepareSigning(ContentType);
  DoSign(Certificate, Chain);
  AddSignatureTimestamp(TSPClient);
}

void TElCAdESSignatureProcessor::SignC(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                       ByteSpan ContentType, TElCustomTSPClient* TSPClient, bool IncludeValues) {
  SignT(Certificate, Chain, ContentType, TSPClient);
  WaitGracePeriod();
  WriteValidationData(true, IncludeValues, false);
}

void TElCAdESSignatureProcessor::SignX(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                       ByteSpan ContentType, TElCustomTSPClient* TSPClient,
                                       TElCustomTSPClient* XTSPClient, bool IncludeValues, TSBCMSTimestampType Kind) {
  if (!XTSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  SignC(Certificate, Chain, ContentType, TSPClient, IncludeValues);
  AddValidationTimestampOf(Kind, XTSPClient);
}

void TElCAdESSignatureProcessor::SignXType1(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                            ByteSpan ContentType, TElCustomTSPClient* TSPClient,
                                            TElCustomTSPClient* XTSPClient) {
  SignX(Certificate, Chain, ContentType, TSPClient, XTSPClient, false, cvtESC);
}

void TElCAdESSignatureProcessor::SignXType2(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                            ByteSpan ContentType, TElCustomTSPClient* TSPClient,
                                            TElCustomTSPClient* XTSPClient) {
  SignX(Certificate, Chain, ContentType, TSPClient, XTSPClient, false, cvtCertsAndCRLs);
}

void TElCAdESSignatureProcessor::SignXLType1(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                             ByteSpan ContentType, TElCustomTSPClient* TSPClient,
                                             TElCustomTSPClient* XTSPClient) {
  SignX(Certificate, Chain, ContentType, TSPClient, XTSPClient, true, cvtESC);
}

void TElCAdESSignatureProcessor::SignXLType2(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                             ByteSpan ContentType, TElCustomTSPClient* TSPClient,
                                             TElCustomTSPClient* XTSPClient) {
  SignX(Certificate, Chain, ContentType, TSPClient, XTSPClient, true, cvtCertsAndCRLs);
}

void TElCAdESSignatureProcessor::SignBaselineLT(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                                ByteSpan ContentType, TElCustomTSPClient* TSPClient) {
  SignT(Certificate, Chain, ContentType, TSPClient);
  WaitGracePeriod();
  WriteValidationData(true, true, true);
}

void TElCAdESSignatureProcessor::SignBaselineLTA(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                                                 TElCustomTSPClient* TSPClient, TElCustomTSPClient* ArchiveTSPClient) {
  if (!ArchiveTSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  SignT(Certificate, Chain, {}, TSPClient);
  WaitGracePeriod();
  WriteValidationData(true, true, true);
  AddValidationTimestampOf(cvtArchive3, ArchiveTSPClient);
}

std::unique_ptr<TElDCAsyncState> TElCAdESSignatureProcessor::SignBESAsyncBegin(const TElX509Certificate* Certificate,
                                                                               TElCustomCertStorage* Chain,
                                                                               ByteSpan ContentType,
                                                                               const TElDCParameters* Params,
                                                                               ByteSpan Data) {
  RequireNewSignature();
  PrepareSigning(ContentType);
  return DoSignAsyncBegin(Certificate, Chain, Params, Data);
}

std::unique_ptr<TElDCAsyncState> TElCAdESSignatureProcessor::SignEPESAsyncBegin(
    const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType, ByteSpan PolicyID,
    int32_t PolicyHashAlgorithm, ByteSpan PolicyHash, const std::string& PolicyURI,
    const std::string& NoticeOrganization, const std::vector<int32_t>& NoticeNumbers, const std::string& ExplicitText,
    const TElDCParameters* Params, ByteSpan Data) {
  RequireNewSignature();
  SetupPolicy(ContentType, PolicyID, PolicyHashAlgorithm, PolicyHash, PolicyURI, NoticeOrganization, NoticeNumbers,
              ExplicitText);
  return DoSignAsyncBegin(Certificate, Chain, Params, Data);
}

// --- upgrades ----------------------------------------------------------------------------------

void TElCAdESSignatureProcessor::UpgradeToT(TElCustomTSPClient* TSPClient) {
  RequireSignedSignature();
  if (!CanUpgradeToT()) RaiseCAdESError(SB_CADES_ERROR_CANNOT_UPGRADE);
  if (!TSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  AddSignatureTimestamp(TSPClient);
}

void TElCAdESSignatureProcessor::AddValidationReferences(bool IncludeValues) {
  if (!CanUpgradeToC()) RaiseCAdESError(SB_CADES_ERROR_CANNOT_UPGRADE);
  RequireSignedSignature();
  if (!IsT()) RaiseCAdESError(SB_CADES_ERROR_NO_SIGNATURE_TIMESTAMP);
  WriteValidationData(true, IncludeValues, false);
}

void TElCAdESSignatureProcessor::UpgradeToC(TElCustomTSPClient* TSPClient, bool IncludeValues) {
  if (!CanUpgradeToC()) RaiseCAdESError(SB_CADES_ERROR_CANNOT_UPGRADE);
  RequireSignedSignature();
  if (!IsT()) {
    UpgradeToT(TSPClient);
    WaitGracePeriod();
  }
  AddValidationReferences(IncludeValues);
}

void TElCAdESSignatureProcessor::AddXTimestamp(TElCustomTSPClient* XTSPClient, TSBCMSTimestampType Kind,
                                               bool WithValues) {
  if (!(WithValues ? CanUpgradeToXL() : CanUpgradeToX())) RaiseCAdESError(SB_CADES_ERROR_CANNOT_UPGRADE);
  RequireSignedSignature();
  if (!XTSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  if (!IsC() || (WithValues && (FSignature->GetCertificateValues().GetCount() == 0 ||
                                !FSignature->GetRevocationValues().GetIncluded())))
    AddValidationReferences(WithValues);
  AddValidationTimestampOf(Kind, XTSPClient);
}

void TElCAdESSignatureProcessor::AddXType1Timestamp(TElCustomTSPClient* XTSPClient) {
  AddXTimestamp(XTSPClient, cvtESC, false);
}

void TElCAdESSignatureProcessor::AddXType2Timestamp(TElCustomTSPClient* XTSPClient) {
  AddXTimestamp(XTSPClient, cvtCertsAndCRLs, false);
}

void TElCAdESSignatureProcessor::AddXLType1Timestamp(TElCustomTSPClient* XTSPClient) {
  AddXTimestamp(XTSPClient, cvtESC, true);
}

void TElCAdESSignatureProcessor::AddXLType2Timestamp(TElCustomTSPClient* XTSPClient) {
  AddXTimestamp(XTSPClient, cvtCertsAndCRLs, true);
}

// References (and values) are always rebuilt before the time-stamp.
void TElCAdESSignatureProcessor::UpgradeToX(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient,
                                            TSBCMSTimestampType Kind, bool WithValues) {
  if (!(WithValues ? CanUpgradeToXL() : CanUpgradeToX())) RaiseCAdESError(SB_CADES_ERROR_CANNOT_UPGRADE);
  RequireSignedSignature();
  // Refused before the signature changes, not after its references.
  if (!XTSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  if (!IsT()) {
    UpgradeToT(TSPClient);
    WaitGracePeriod();
  }
  AddValidationReferences(WithValues);
  AddXTimestamp(XTSPClient, Kind, WithValues);
}

void TElCAdESSignatureProcessor::UpgradeToXType1(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
  UpgradeToX(TSPClient, XTSPClient, cvtESC, false);
}

void TElCAdESSignatureProcessor::UpgradeToXType2(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
  UpgradeToX(TSPClient, XTSPClient, cvtCertsAndCRLs, false);
}

void TElCAdESSignatureProcessor::UpgradeToXLType1(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
  UpgradeToX(TSPClient, XTSPClient, cvtESC, true);
}

void TElCAdESSignatureProcessor::UpgradeToXLType2(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
  UpgradeToX(TSPClient, XTSPClient, cvtCertsAndCRLs, true);
}

void TElCAdESSignatureProcessor::UpgradeToBaselineLT(TElCustomTSPClient* TSPClient) {
  RequireSignedSignature();
  if (TSPClient) AddSignatureTimestamp(TSPClient);
  if (!IsBaselineLT(true)) WriteValidationData(true, true, true);
}

void TElCAdESSignatureProcessor::UpgradeToBaselineLTA(TElCustomTSPClient* TSPClient,
                                                      TElCustomTSPClient* ArchiveTSPClient) {
  RequireSignedSignature();
  if (!ArchiveTSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  UpgradeToBaselineLT(TSPClient);
  AddValidationTimestampOf(cvtArchive3, ArchiveTSPClient);
}

void TElCAdESSignatureProcessor::UpgradeToExtendedA(TElCustomTSPClient* TSPClient,
                                                    TElCustomTSPClient* ArchiveTSPClient) {
  if (!CanUpgradeToA()) RaiseCAdESError(SB_CADES_ERROR_CANNOT_UPGRADE);
  RequireSignedSignature();
  if (!ArchiveTSPClient) RaiseCAdESError(SB_CADES_ERROR_NO_TSP_CLIENT);
  if (TSPClient) AddSignatureTimestamp(TSPClient);
  if (!IsXL(true)) WriteValidationData(true, true, true);
  AddValidationTimestampOf(cvtArchive3, ArchiveTSPClient);
}

}  // namespace ovik
