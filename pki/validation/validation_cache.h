#pragma once
// The process-wide cache of validation results: each cached certificate
// keeps the outcomes of earlier runs together with the validator settings
// they were made under, so that a result is reused only by a validator that
// would have reached it the same way.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pki/validation/validation_results.h"
#include "pki/x509/cert_storage.h"
#include "rtl/threads.h"

namespace ovik {

// The validator settings a cached result depends on.
struct TElValidationSettingsSnapshot {
  bool IgnoreSystemTrust = false;
  bool UseSystemStorages = true;
  int32_t SystemStoreFlags = 1;
  bool CheckCRL = true;
  bool CheckOCSP = true;
  bool CheckValidityPeriodForTrusted = true;
  bool IgnoreCAKeyUsage = false;
  bool IgnoreRevocationKeyUsage = false;
  bool IgnoreSSLKeyUsage = false;
  bool IgnoreBadOCSPChains = false;
  bool IgnoreCRLIssuerKeyID = false;
  bool IgnoreCertIssuerKeyID = false;
  bool IgnoreCABasicConstraints = false;
  bool IgnoreCANameConstraints = false;
  bool IgnoreOCSPNoCheckExtension = false;
  bool IgnoreChainLoops = false;
  bool DislikeOpenEndedOCSPs = false;
  bool MandatoryCRLCheck = true;
  bool MandatoryOCSPCheck = true;
  bool MandatoryRevocationCheck = true;
  bool ValidateInvalidCertificates = false;
  bool ForceCompleteChainValidationForTrusted = true;
  bool ForceRevocationCheckForRoot = true;
  bool OfflineMode = false;
  int32_t RevocationMomentGracePeriod = 60;
  bool ImplicitlyTrustSelfSignedCertificates = false;
  bool PromoteLongOCSPResponses = false;
  TSBX509RevocationCheckPreference RevocationCheckPreference = rcpCheckBoth;
  bool LookupCRLByNameIfDPNotPresent = false;
  bool SkipSubjectNameIfAltNameExists = true;

  bool SameGeneral(const TElValidationSettingsSnapshot& O) const noexcept;
  bool SameRevocation(const TElValidationSettingsSnapshot& O) const noexcept;
  bool ChecksRevocation() const noexcept { return CheckCRL || CheckOCSP || MandatoryRevocationCheck; }
};

class TElX509CertificateValidationResult {
public:
  TDateTime ValidationMoment = 0;
  TSBCertificateValidity Validity = cvOk;
  TSBCertificateValidityReason Reason = 0;
  TElValidationSettingsSnapshot Settings;

  bool SameSettings(const TElX509CertificateValidationResult& Other) const noexcept {
    return Settings.SameGeneral(Other.Settings) && Settings.SameRevocation(Other.Settings) &&
           Settings.IgnoreCRLIssuerKeyID == Other.Settings.IgnoreCRLIssuerKeyID &&
           Settings.IgnoreCertIssuerKeyID == Other.Settings.IgnoreCertIssuerKeyID &&
           Settings.PromoteLongOCSPResponses == Other.Settings.PromoteLongOCSPResponses;
  }
};

class TElX509CachedCertificate : public TElX509Certificate {
public:
  int32_t GetResultCount() const noexcept { return int32_t(FResults.size()); }
  // Null outside the range.
  const TElX509CertificateValidationResult* GetResult(int32_t Index) const;
  // A result with the same settings is overwritten (moment, validity,
  // reasons; -1 is returned); otherwise the result is appended.
  int32_t AddResult(const TElX509CertificateValidationResult& Result);
  void DeleteResult(int32_t Index);
  bool IsRevokedBefore(TDateTime M) const;
  bool IsPermanentlyInvalid() const;
  // The first result whose moment T is set and T <= M < T + Period ms.
  const TElX509CertificateValidationResult* FindResultInWindow(TDateTime M, int32_t Period) const;

private:
  std::vector<TElX509CertificateValidationResult> FResults;
};

using TElCachedCertificateRef = std::shared_ptr<TElX509CachedCertificate>;

// A storage of cached certificates, indexed by the SHA-1 of the encoding.
// Readers copy what they need under the read lock.
class TElCacheCertStorage {
public:
  TElCacheCertStorage() = default;
  TElCacheCertStorage(const TElCacheCertStorage&) = delete;
  TElCacheCertStorage& operator=(const TElCacheCertStorage&) = delete;

  int32_t GetCount();
  TElCachedCertificateRef GetCachedCertificate(int32_t Index);
  // Null when absent. Call under the read lock when the results are read.
  TElCachedCertificateRef Find(const TElX509Certificate& Certificate);
  // A cached copy holding one result, or one more result for a cached one.
  void AddCertificateWithResult(const TElX509Certificate& Certificate, const TElX509CertificateValidationResult& R);
  void Clear();
  // Drops results whose moment plus Period ms lies before Moment, and the
  // certificates left without results.
  void Purge(TDateTime Moment, int32_t Period);
  bool GetChanged() const noexcept { return FChanged; }
  void SetChanged(bool Value) noexcept { FChanged = Value; }

  TElSharedResource& GetLock() noexcept { return FLock; }

private:
  TElSharedResource FLock;
  std::vector<TElCachedCertificateRef> FItems;
  std::unordered_map<std::string, size_t> FByHash;
  bool FChanged = false;
};

// The cache shared by every validator of the process.
TElCacheCertStorage& GetMainValidationCache();

// Validity and reasons of a subpath made of two parts.
void CombineValidity(TSBCertificateValidity V1, TSBCertificateValidityReason R1, TSBCertificateValidity V2,
                     TSBCertificateValidityReason R2, TSBCertificateValidity& V, TSBCertificateValidityReason& R);

}  // namespace ovik
