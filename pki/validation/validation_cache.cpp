#include "pki/validation/validation_cache.h"

#include <atomic>

#include "rtl/exceptions.h"
#include "rtl/globals.h"

namespace ovik {
namespace {

std::string CacheKey(const TElX509Certificate& Certificate) {
  ByteArray h = Certificate.GetHashSHA1();
  return std::string(h.begin(), h.end());
}

}  // namespace

bool TElValidationSettingsSnapshot::SameGeneral(const TElValidationSettingsSnapshot& O) const noexcept {
  return IgnoreSystemTrust == O.IgnoreSystemTrust && UseSystemStorages == O.UseSystemStorages &&
         SystemStoreFlags == O.SystemStoreFlags && CheckValidityPeriodForTrusted == O.CheckValidityPeriodForTrusted &&
         IgnoreCAKeyUsage == O.IgnoreCAKeyUsage && IgnoreRevocationKeyUsage == O.IgnoreRevocationKeyUsage &&
         IgnoreSSLKeyUsage == O.IgnoreSSLKeyUsage && IgnoreCABasicConstraints == O.IgnoreCABasicConstraints &&
         IgnoreCANameConstraints == O.IgnoreCANameConstraints && IgnoreChainLoops == O.IgnoreChainLoops &&
         ValidateInvalidCertificates == O.ValidateInvalidCertificates &&
         ForceCompleteChainValidationForTrusted == O.ForceCompleteChainValidationForTrusted &&
         RevocationMomentGracePeriod == O.RevocationMomentGracePeriod &&
         ImplicitlyTrustSelfSignedCertificates == O.ImplicitlyTrustSelfSignedCertificates &&
         LookupCRLByNameIfDPNotPresent == O.LookupCRLByNameIfDPNotPresent &&
         SkipSubjectNameIfAltNameExists == O.SkipSubjectNameIfAltNameExists;
}

bool TElValidationSettingsSnapshot::SameRevocation(const TElValidationSettingsSnapshot& O) const noexcept {
  return CheckCRL == O.CheckCRL && CheckOCSP == O.CheckOCSP && IgnoreBadOCSPChains == O.IgnoreBadOCSPChains &&
         MandatoryCRLCheck == O.MandatoryCRLCheck && MandatoryOCSPCheck == O.MandatoryOCSPCheck &&
         MandatoryRevocationCheck == O.MandatoryRevocationCheck &&
         ForceRevocationCheckForRoot == O.ForceRevocationCheckForRoot && OfflineMode == O.OfflineMode &&
         RevocationCheckPreference == O.RevocationCheckPreference &&
         IgnoreOCSPNoCheckExtension == O.IgnoreOCSPNoCheckExtension &&
         DislikeOpenEndedOCSPs == O.DislikeOpenEndedOCSPs;
}

const TElX509CertificateValidationResult* TElX509CachedCertificate::GetResult(int32_t Index) const {
  if (Index < 0 || Index >= GetResultCount()) return nullptr;
  return &FResults[size_t(Index)];
}

int32_t TElX509CachedCertificate::AddResult(const TElX509CertificateValidationResult& Result) {
  for (TElX509CertificateValidationResult& r : FResults) {
    if (r.SameSettings(Result)) {
      r.ValidationMoment = Result.ValidationMoment;
      r.Validity = Result.Validity;
      r.Reason = Result.Reason;
      return -1;
    }
  }
  FResults.push_back(Result);
  return int32_t(FResults.size() - 1);
}

void TElX509CachedCertificate::DeleteResult(int32_t Index) {
  if (Index < 0 || Index >= GetResultCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  FResults.erase(FResults.begin() + Index);
}

bool TElX509CachedCertificate::IsRevokedBefore(TDateTime M) const {
  if (FResults.empty()) return false;
  const TElX509CertificateValidationResult& r = FResults.front();
  return r.Validity == cvInvalid && (r.Reason & ReasonBit(vrRevoked)) && r.ValidationMoment < M;
}

bool TElX509CachedCertificate::IsPermanentlyInvalid() const {
  return FResults.size() == 1 && FResults.front().Validity == cvInvalid &&
         (FResults.front().Reason & (ReasonBit(vrBadData) | ReasonBit(vrInvalidSignature)));
}

const TElX509CertificateValidationResult* TElX509CachedCertificate::FindResultInWindow(TDateTime M,
                                                                                      int32_t Period) const {
  int64_t m = DateTimeToMSecs(M);
  for (const TElX509CertificateValidationResult& r : FResults) {
    if (r.ValidationMoment == 0) continue;
    int64_t t = DateTimeToMSecs(r.ValidationMoment);
    if (t <= m && m < t + Period) return &r;
  }
  return nullptr;
}

int32_t TElCacheCertStorage::GetCount() {
  TReadLock lock(FLock);
  return int32_t(FItems.size());
}

TElCachedCertificateRef TElCacheCertStorage::GetCachedCertificate(int32_t Index) {
  TReadLock lock(FLock);
  if (Index < 0 || size_t(Index) >= FItems.size()) return nullptr;
  return FItems[size_t(Index)];
}

TElCachedCertificateRef TElCacheCertStorage::Find(const TElX509Certificate& Certificate) {
  TReadLock lock(FLock);
  auto it = FByHash.find(CacheKey(Certificate));
  if (it == FByHash.end()) return nullptr;
  const TElCachedCertificateRef& c = FItems[it->second];
  return c->SameBinary(&Certificate) ? c : nullptr;
}

void TElCacheCertStorage::AddCertificateWithResult(const TElX509Certificate& Certificate,
                                                   const TElX509CertificateValidationResult& R) {
  TWriteLock lock(FLock);
  std::string key = CacheKey(Certificate);
  auto it = FByHash.find(key);
  if (it != FByHash.end() && FItems[it->second]->SameBinary(&Certificate)) {
    FItems[it->second]->AddResult(R);
  } else {
    auto copy = std::make_shared<TElX509CachedCertificate>();
    copy->LoadFromBuffer(Certificate.GetCertificateBytes());
    copy->AddResult(R);
    FByHash[key] = FItems.size();
    FItems.push_back(std::move(copy));
  }
  FChanged = true;
}

void TElCacheCertStorage::Clear() {
  TWriteLock lock(FLock);
  FItems.clear();
  FByHash.clear();
}

void TElCacheCertStorage::Purge(TDateTime Moment, int32_t Period) {
  TWriteLock lock(FLock);
  int64_t m = DateTimeToMSecs(Moment);
  std::vector<TElCachedCertificateRef> kept;
  for (TElCachedCertificateRef& c : FItems) {
    for (int32_t i = c->GetResultCount() - 1; i >= 0; --i)
      if (DateTimeToMSecs(c->GetResult(i)->ValidationMoment) + Period < m) c->DeleteResult(i);
    if (c->GetResultCount() > 0) kept.push_back(std::move(c));
  }
  FItems = std::move(kept);
  FByHash.clear();
  for (size_t i = 0; i < FItems.size(); ++i) FByHash[CacheKey(*FItems[i])] = i;
}

// Released before the crypto providers (order 100 and 110) that the key
// material of the cached certificates refers to.
constexpr int32_t kValidationGlobalsOrder = 200;

TElCacheCertStorage& GetMainValidationCache() {
  static std::atomic<TElCacheCertStorage*> slot{nullptr};
  return GetGlobalObject(slot, kValidationGlobalsOrder, [] { return new TElCacheCertStorage(); });
}

void CombineValidity(TSBCertificateValidity V1, TSBCertificateValidityReason R1, TSBCertificateValidity V2,
                     TSBCertificateValidityReason R2, TSBCertificateValidity& V, TSBCertificateValidityReason& R) {
  R = R1 | R2;
  if (V1 == cvInvalid || V2 == cvInvalid) V = cvInvalid;
  else if (V1 == V2) V = V1;
  else if (V1 == cvStorageError) V = V2;
  else if (V2 == cvStorageError) V = V1;
  else if (V1 == cvOk) V = V2;
  else if (V2 == cvOk) V = V1;
  else V = cvChainUnvalidated;  // self-signed with chain unvalidated
}

}  // namespace ovik
