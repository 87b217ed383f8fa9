#pragma once
// The certificate chain validator: builds every chain from a certificate to
// a trust anchor level by level, checks each link (signature, CA
// extensions, validity period, blocking, algorithm strength) and the
// revocation of each certificate by CRL and OCSP, and combines alternative
// chains into one verdict. Network and data problems never raise out of a
// run: they become reason flags, log lines and error events.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "names/general_names.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/validation/certificate_retrievers.h"
#include "pki/validation/validation_cache.h"
#include "pki/validation/validation_results.h"
#include "pki/x509/cert_lookup.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_manager.h"
#include "pki/x509/crl_storage.h"
#include "rtl/exceptions.h"
#include "rtl/object.h"

namespace ovik {

class TElDistributionPoint;
class TElOCSPClient;

OVIK_DECLARE_EXCEPTION(EElValidationFailedInternalError, ERozozuRazivuzeError);

// OnCRLError codes.
constexpr int32_t SB_CRL_CHECK_VALIDATION_FAILED = 1001;
constexpr int32_t SB_CRL_CHECK_NO_RETRIEVER = 1002;
constexpr int32_t SB_CRL_CHECK_RETRIEVER_FAILED = 1003;
constexpr int32_t SB_CRL_CHECK_NOTHING_OBTAINED = 1004;
constexpr int32_t SB_CRL_CHECK_REVOKED = 1005;
// OnOCSPError codes.
constexpr int32_t SB_OCSP_CHECK_VALIDATION_FAILED = 2001;
constexpr int32_t SB_OCSP_CHECK_NO_CLIENT = 2002;
constexpr int32_t SB_OCSP_CHECK_REQUEST_FAILED = 2003;
constexpr int32_t SB_OCSP_CHECK_NO_STATUS = 2004;
constexpr int32_t SB_OCSP_CHECK_REVOKED = 2005;

inline bool HasCertificateExtension(const TElX509Certificate& C, TSBExtensionKind Kind) {
  return (C.GetExtensions().Included & (1u << Kind)) != 0;
}
// A download location as text: a directory name with "," between the
// relative names, a URI as it is; empty for other name types.
std::string GeneralNameLocationText(const TElGeneralName& Name);

// The CRLs a run used: shared with the caches they came from, not copied.
class TElUsedCRLStorage : public TElMemoryCRLStorage {
public:
  void AddShared(const TElCRLRef& CRL);
};

#define OVIK_VALIDATOR_SETTING(Type, Name, Default)           \
 public:                                                      \
  Type Get##Name() const noexcept { return F##Name; }         \
  void Set##Name(Type Value) noexcept { F##Name = Value; }    \
                                                              \
 private:                                                     \
  Type F##Name = Default;

class TElX509CertificateValidator : public TComponent {
  OVIK_VALIDATOR_SETTING(bool, UseSystemStorages, true)
  OVIK_VALIDATOR_SETTING(int32_t, SystemStoreFlags, 1)
  OVIK_VALIDATOR_SETTING(bool, IgnoreSystemTrust, false)
  OVIK_VALIDATOR_SETTING(bool, CheckCRL, true)
  OVIK_VALIDATOR_SETTING(bool, CheckOCSP, true)
  OVIK_VALIDATOR_SETTING(bool, MandatoryCRLCheck, true)
  OVIK_VALIDATOR_SETTING(bool, MandatoryOCSPCheck, true)
  OVIK_VALIDATOR_SETTING(bool, MandatoryRevocationCheck, true)
  OVIK_VALIDATOR_SETTING(TSBX509RevocationCheckPreference, RevocationCheckPreference, rcpCheckBoth)
  OVIK_VALIDATOR_SETTING(int32_t, RevocationMomentGracePeriod, 60)
  OVIK_VALIDATOR_SETTING(bool, ForceRevocationCheckForRoot, true)
  OVIK_VALIDATOR_SETTING(bool, ForceCompleteChainValidationForTrusted, true)
  OVIK_VALIDATOR_SETTING(bool, CheckValidityPeriodForTrusted, true)
  OVIK_VALIDATOR_SETTING(bool, CheckStrongAlgorithmForTrusted, false)
  OVIK_VALIDATOR_SETTING(TSBWeakAlgorithmHandlingMode, WeakAlgorithmHandlingMode, wahIgnore)
  OVIK_VALIDATOR_SETTING(bool, ValidateInvalidCertificates, false)
  OVIK_VALIDATOR_SETTING(bool, ImplicitlyTrustSelfSignedCertificates, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreCAKeyUsage, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreCABasicConstraints, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreCANameConstraints, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreRevocationKeyUsage, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreSSLKeyUsage, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreBadOCSPChains, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreCRLIssuerKeyID, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreCertIssuerKeyID, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreOCSPNoCheckExtension, false)
  OVIK_VALIDATOR_SETTING(bool, IgnoreChainLoops, false)
  OVIK_VALIDATOR_SETTING(bool, DislikeOpenEndedOCSPs, false)
  OVIK_VALIDATOR_SETTING(bool, PromoteLongOCSPResponses, false)
  OVIK_VALIDATOR_SETTING(bool, LookupCRLByNameIfDPNotPresent, false)
  OVIK_VALIDATOR_SETTING(bool, SkipSubjectNameIfAltNameExists, true)
  OVIK_VALIDATOR_SETTING(bool, OfflineMode, false)
  OVIK_VALIDATOR_SETTING(TSBX509CrossCertificationValidationStrategy, CrossCertificationValidationStrategy, csvsSmart)
  OVIK_VALIDATOR_SETTING(bool, CacheValidationResults, true)
  OVIK_VALIDATOR_SETTING(int32_t, CacheValidityTime, 300000)
  OVIK_VALIDATOR_SETTING(int32_t, MaxValidationTime, 0)
  OVIK_VALIDATOR_SETTING(int32_t, TLSSessionLifetime, 300)
  OVIK_VALIDATOR_SETTING(bool, UseTLSSessionResumption, false)
  OVIK_VALIDATOR_SETTING(bool, UseMicrosoftCTL, true)
  OVIK_VALIDATOR_SETTING(bool, RetryOCSPWithSHA1, true)

public:
  explicit TElX509CertificateValidator(TComponent* Owner = nullptr);
  ~TElX509CertificateValidator() override;

  const std::string& GetTLSSessionGroup() const noexcept { return FTLSSessionGroup; }
  void SetTLSSessionGroup(const std::string& Value) { FTLSSessionGroup = Value; }
  std::vector<std::string>& GetCTLLocations() noexcept { return FCTLLocations; }
  std::vector<std::string>& GetIgnoredCALocations() noexcept { return FIgnoredCALocations; }
  std::vector<std::string>& GetWildcardDomains() noexcept { return FWildcardDomains; }
  TElMemoryCertStorage& GetCTLTrustedCertificates() noexcept { return *FCTLTrustedCertificates; }

  // Makes the system-store storages exist: copies of the template's with
  // shared system storages on, else read-only stores opened here. Null
  // until made.
  void InitializeSystemStorages();
  TElCustomCertStorage* GetWinTrustedStorage() const noexcept { return FWinTrusted.get(); }
  TElCustomCertStorage* GetWinCAStorage() const noexcept { return FWinCA.get(); }
  TElCustomCertStorage* GetWinBlockedStorage() const noexcept { return FWinBlocked.get(); }

  // --- validation -----------------------------------------------------------
  // ValidationMoment 0 is the current UTC time.
  void Validate(const TElX509Certificate* Certificate, TElCustomCertStorage* AdditionalCertificates,
                bool CompleteChainValidation, TDateTime ValidationMoment, TSBCertificateValidity& Validity,
                TSBCertificateValidityReason& Reason);
  // Nested keeps the per-run state of a run in progress (a trust list
  // whose signer is checked while this validator searches for a CA).
  void InternalValidate(const TElX509Certificate* Certificate, TElCustomCertStorage* AdditionalCertificates,
                        bool CompleteChainValidation, TDateTime ValidationMoment, bool Nested,
                        TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason);
  // HostRole: 1 server, 2 client, 3 both.
  void ValidateForSSL(const TElX509Certificate* Certificate, const std::string& DomainName,
                      const std::string& IPAddress, int32_t HostRole, TElCustomCertStorage* AdditionalCertificates,
                      bool CompleteChainValidation, TDateTime ValidationMoment, TSBCertificateValidity& Validity,
                      TSBCertificateValidityReason& Reason);
  // Nested keeps the identified chain certificates, the used-item
  // collections and the moment and budget of the run in progress.
  void InternalValidateForSSL(const TElX509Certificate* Certificate, const std::string& DomainName,
                              const std::string& IPAddress, int32_t HostRole,
                              TElCustomCertStorage* AdditionalCertificates, bool CompleteChainValidation,
                              TDateTime ValidationMoment, bool Nested, TSBCertificateValidity& Validity,
                              TSBCertificateValidityReason& Reason);
  void ValidateForSMIME(const TElX509Certificate* Certificate, const std::string& EMailAddress,
                        TElCustomCertStorage* AdditionalCertificates, bool CompleteChainValidation,
                        TDateTime ValidationMoment, TSBCertificateValidity& Validity,
                        TSBCertificateValidityReason& Reason);

  // Host name H against pattern P (trimmed, lower-cased; "*" stands for one label).
  bool DomainMatches(const std::string& Pattern, const std::string& Host) const;

  // --- inputs kept between calls (storages are not owned) -------------------
  void AddTrustedCertificates(TElCustomCertStorage* Storage);
  void RemoveTrustedCertificates(TElCustomCertStorage* Storage);
  void ClearTrustedCertificates() { FTrusted.clear(); }
  void AddKnownCertificates(TElCustomCertStorage* Storage);
  void RemoveKnownCertificates(TElCustomCertStorage* Storage);
  void ClearKnownCertificates() { FKnown.clear(); }
  void AddBlockedCertificates(TElCustomCertStorage* Storage);
  void ClearBlockedCertificates() { FBlocked.clear(); }
  void AddKnownCRLs(TElCustomCRLStorage* Storage);
  void RemoveKnownCRLs(TElCustomCRLStorage* Storage);
  void ClearKnownCRLs() { FKnownCRLs.clear(); }
  void AddKnownOCSPResponse(const TElOCSPResponse* Response);
  void ClearKnownOCSPResponses() { FKnownOCSPResponses.clear(); }

  // --- outputs of the last run ----------------------------------------------
  TElMemoryCertStorage& GetUsedCertificates() noexcept { return *FUsedCertificates; }
  TElMemoryCRLStorage& GetUsedCRLs() noexcept { return *FUsedCRLs; }
  int32_t GetUsedOCSPResponseCount() const noexcept { return int32_t(FUsedOCSPResponses.size()); }
  TElOCSPResponse* GetUsedOCSPResponse(int32_t Index) const;
  // Each bound the last run reached, said in words (a verdict it left
  // undetermined, not a refusal of what it could not finish).
  const std::vector<std::string>& GetBoundsReached() const noexcept { return FBoundsReached; }
  TElMemoryCertStorage& GetCachedCACertificates() noexcept { return *FCachedCACertificates; }
  TElMemoryCertStorage& GetAcquiredTrustedCertificates() noexcept { return *FAcquiredTrusted; }

  // The caller's logger when one is set (not owned), else the own one.
  TElX509CertificateValidatorLogger* GetLogger() const noexcept { return FLogger ? FLogger : FOwnLogger.get(); }
  void SetLogger(TElX509CertificateValidatorLogger* Value) noexcept { FLogger = Value; }

  // The moment of the run in progress (0: now).
  TDateTime GetValidationMoment() const noexcept { return FMoment; }
  // The slack of every time rule of revocation data, in days: the grace
  // period, and never less than the clocks of issuers and relying parties
  // (and times kept to the second) differ by.
  TDateTime GetRevocationTimeSlack() const noexcept;
  // The moment every time rule of a validation judges at: Moment itself, or
  // for 0 the current UTC time (Now when given, else read from the clock).
  static TDateTime ResolveMoment(TDateTime Moment, TDateTime Now = 0);
  TElValidationSettingsSnapshot GetSettingsSnapshot() const;

  // Combines CA results (of one certificate, or of a tree level when
  // Certificate is null) under the strategy and prunes List.
  void ProcessCAResults(TElX509ChainEntryValidationResultList& List, const TElX509Certificate* Certificate,
                        bool CompleteChainValidation, TSBCertificateValidity& Validity,
                        TSBCertificateValidityReason& Reason, bool& Trusted, bool& Continue);

  // --- CA search --------------------------------------------------------------
  void FindCACertificates(TElCustomCertStorage* Storage, const TElX509Certificate& X, TElX509CACertificateList& List);
  // The part of FindCACertificates that reads the local places, in its
  // order and with its idea of which place is trusted: adds their
  // candidates for X's issuer to List, logging each place to Log when
  // given. False when the cross-certification strategy ends the search.
  bool FindLocalCACertificates(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                               TElX509CACertificateList& List, TElX509CertificateValidatorLogger* Log);
  TElCertificateRef FindCACertificate(TElCustomCertStorage* Storage, const TElX509Certificate& X);
  void FindCertificatesByLookup(TElCustomCertStorage* Storage, TElCertificateLookup& Lookup,
                                TElX509CACertificateList& List);
  TElCertificateRef FindCertificateByLookup(TElCustomCertStorage* Storage, TElCertificateLookup& Lookup,
                                            bool& Trusted);
  bool IsExplicitlyTrusted(const TElX509Certificate& Certificate);
  bool IsBlocked(const TElX509Certificate& Certificate);

  // --- the shared cache -------------------------------------------------------
  static void ClearCache();
  static void PurgeCache(TDateTime Moment, int32_t Period);

  // --- events -----------------------------------------------------------------
  std::function<void(TObject*, const TElX509Certificate*, TSBGeneralName, const std::string&,
                     std::unique_ptr<TElCustomCertificateRetriever>&)>
      OnBeforeCertificateRetrieverUse;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                     const std::string&, std::unique_ptr<TElCustomCRLRetriever>&)>
      OnBeforeCRLRetrieverUse;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, const std::string&,
                     std::unique_ptr<TElOCSPClient>&)>
      OnBeforeOCSPClientUse;
  std::function<void(TObject*, const TElX509Certificate*, TSBCertificateValidity, TSBCertificateValidityReason)>
      OnBeforeCertificateProcessing;
  std::function<void(TObject*, const TElX509Certificate*, TSBCertificateValidity&, TSBCertificateValidityReason&,
                     bool&)>
      OnAfterCertificateProcessing;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*)> OnBeforeCertificateValidation;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, TSBCertificateValidity&,
                     TSBCertificateValidityReason&, bool&)>
      OnAfterCertificateValidation;
  std::function<void(TObject*, const TElX509Certificate*, TElCertificateRef&)> OnCACertificateNeeded;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, bool, bool&)>
      OnCACertificateFound;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, TElMemoryCRLStorage&)>
      OnCRLNeeded;
  std::function<void(TObject*, const TElX509Certificate*, TSBGeneralName, const std::string&,
                     const TElX509Certificate*)>
      OnCACertificateRetrieved;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, TSBGeneralName,
                     const std::string&, const TElAbstractCRL*)>
      OnCRLRetrieved;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, const TElAbstractCRL*)>
      OnAfterCRLUse;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, const TElOCSPResponse*)>
      OnAfterOCSPResponseUse;
  std::function<void(TObject*, const TElX509Certificate*, const std::string&, TElCustomCRLRetriever*, int32_t)>
      OnCRLError;
  std::function<void(TObject*, const TElX509Certificate*, const std::string&, TElOCSPClient*, int32_t)> OnOCSPError;
  std::function<void(TObject*, const TElX509Certificate*, const TElX509Certificate*, const TElOCSPResponse*,
                     const TElX509Certificate*, bool&)>
      OnOCSPResponseSignerValid;
  std::function<void(TObject*, const TElX509Certificate*, TSBCertificateValidity, TSBCertificateValidityReason,
                     bool&)>
      OnCertificateFoundInCache;
  std::function<void(TObject*, const TElX509Certificate*, TSBRevocationInfoSource, TSBCRLReasonFlag,
                     TElOCSPCertificateStatus, TDateTime)>
      OnCertificateRevocationInfo;

private:
  struct WalkState;
  struct NestedRunScope;

  // CRL checks.
  void PerformCRLCheck(TElCustomCertStorage* Storage, const TElX509Certificate& X, const TElX509Certificate* C,
                       TDateTime Moment, const TElValidationPath& Stack, TSBCertificateValidity& S,
                       TSBCertificateValidityReason& Q, bool& CRLPresent, bool& CRLGood);
  // Verifies tells whether a CRL the storages hold verifies, and with which
  // signer's key: only CRLs that verify count towards the evidence that
  // makes a download unneeded.
  void RetrieveCRLs(std::string& Location, const TElX509Certificate& X, const TElX509Certificate* C,
                    std::vector<TElCRLRef>& Result, TDateTime Moment, TSBCertificateValidityReason& Q,
                    const std::function<bool(const TElCRLRef&, ByteArray&)>& Verifies);
  // Signature checks are pure functions of the signed object and the key;
  // a validator walking many chains under one CA checks each pair once.
  bool CertificateSignedBy(TElX509Certificate& X, const TElX509Certificate& Signer);
  bool CRLSignedBy(const TElAbstractCRL& CRL, const TElX509Certificate& Signer);
  // The trust anchors of a revocation check's CA, on the paths the chain
  // walk validates it on at the check's moment: collected on the first
  // signer that needs them, and kept for the rest of the check.
  struct TCAAnchors {
    bool Collected = false;
    std::vector<TElCertificateRef> Anchors;
  };
  // Whether the CRL verifies as evidence on certificates C issued: its
  // signature, its signer's path and that path's trust anchor
  // (SharesTrustAnchor). SignerKey: the key it verified with.
  bool ValidateCRL(TElCustomCertStorage* Storage, const TElAbstractCRL& CRL, const TElX509Certificate* C,
                   TDateTime Moment, const TElValidationPath& Stack, TSBCertificateValidityReason& Q,
                   ByteArray& SignerKey, TCAAnchors& CAAnchors);
  // The trust anchors that Certificate's paths reach at moment M, each step
  // built as the chain walk builds it: an issuer of the certificate's issuer
  // name (IsSameName) found in the local places (FindLocalCACertificates),
  // a CA allowed to sign certificates (CheckCAExtensions, Level being the
  // certificate's place below its first issuer), whose key verifies the
  // certificate, and every certificate on the way valid at M, not blocked
  // and with no critical extension it cannot read. An anchor is a
  // certificate this validator trusts (or a self-signed one with
  // ImplicitlyTrustSelfSignedCertificates); another certificate under its
  // name with its key is none. Through: when given, reaching a certificate
  // of its name and key ends the search (true): the path goes on as
  // Through's own.
  bool CollectTrustAnchors(const TElX509Certificate& Certificate, TElCustomCertStorage* Storage, TDateTime M,
                           int32_t Level, const TElX509Certificate* Through, std::vector<TElCertificateRef>& Anchors);
  // Whether a revocation signer other than the CA's key is valid at Moment
  // or now. The key of one whose certificate has expired is a key nobody
  // keeps any more: the date it signs proves nothing, and what it signed
  // counts only where it is shown to exist while the certificate was valid
  // (the validation moment a time-stamp or a signed revision proves).
  bool RevocationSignerInDate(const TElX509Certificate& Signer, TDateTime Moment) const;
  // The trust anchors at which the chain walk finds Certificate's paths
  // valid at M (LevelWalk, Level being its place below its first issuer),
  // read from no verdict of the main cache.
  void ValidPathAnchors(const TElX509Certificate& Certificate, TElCustomCertStorage* Storage, TDateTime M,
                        int32_t Level, const TElValidationPath& Stack, std::vector<TElCertificateRef>& Anchors);
  // Whether the path of Signer (of a CRL or an OCSP answer), valid at
  // SignerMoment, ends at a trust anchor of the paths the chain walk
  // validates C on at Moment (RFC 5280 6.3.3 (f)), or goes through C itself;
  // false without C. Stack: the validation stack of the check. CAAnchors
  // holds C's anchors, which refer to C and to certificates of the places
  // searched: it lives no longer than C.
  bool SharesTrustAnchor(const TElX509Certificate& Signer, TDateTime SignerMoment, const TElX509Certificate* C,
                         TDateTime Moment, TElCustomCertStorage* Storage, const TElValidationPath& Stack,
                         TCAAnchors& CAAnchors);
  // Why a CRL speaks for no resolved moment At (never 0): its next update
  // passed (or it has none), or it is dated beyond the clock by more than
  // the slack; nullptr when it is in date.
  const char* CRLOutOfDate(const TElAbstractCRL& CRL, TDateTime At) const;
  void BuildImplicitDistributionPoint(const TElX509Certificate& X, TElDistributionPoint& Point);
  void FindCRLSignerCandidates(TElCustomCertStorage* Storage, const TElRelativeDistinguishedName& IssuerName,
                               ByteSpan KeyIdentifier, TElX509CACertificateList& List);
  std::unique_ptr<TElCustomCRLRetriever> GetCRLRetriever(TSBGeneralName NameType, const std::string& Location);
  // OCSP checks.
  void PerformOCSPCheck(TElCustomCertStorage* Storage, const TElX509Certificate& X, const TElX509Certificate* C,
                        TDateTime Moment, const TElValidationPath& Stack, TSBCertificateValidity& S,
                        TSBCertificateValidityReason& Q, bool& OCSPPresent, bool& OpenEnded, bool& OCSPGood);
  // The status of X in Response that counts at Moment among those in time
  // (for a Fetched answer, in time now as well), by one order whatever the
  // order of the entries; -1 when none is in time.
  int32_t FindOCSPStatus(const TElOCSPResponse& Response, const TElX509Certificate& X, const TElX509Certificate* C,
                         TDateTime Moment, bool Fetched);
  // The known answer from an acceptable responder whose status of X counts
  // at Moment, by the same order across the answers that verify (Index:
  // that status; Q gets the reasons of its verification). Answers that do
  // not verify, or whose signer does not speak for C, are added to Refused
  // and skipped from then on.
  TElOCSPResponse* FindKnownOCSPResponse(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                         const TElX509Certificate* C, TDateTime Moment, const TElValidationPath& Stack,
                                         int32_t& Index, std::vector<const TElOCSPResponse*>& Refused,
                                         TSBCertificateValidityReason& Q);
  void RefuseKnownOCSPResponse(const TElX509Certificate& X, const TElOCSPResponse& Response,
                               std::vector<const TElOCSPResponse*>& Refused);
  // Index: the status of X in Response to apply; -1 when it holds none.
  // Verified: Response was verified already.
  void ProcessOCSPResponse(TElOCSPResponse& Response, int32_t Index, TElCustomCertStorage* Storage,
                           const TElX509Certificate& X, const TElX509Certificate* C, TDateTime Moment,
                           const TElValidationPath& Stack, bool& Found, bool& OpenEnded, TSBCertificateValidity& S,
                           TSBCertificateValidityReason& Q, bool Verified = false);
  bool ValidateOCSPResponse(TElCustomCertStorage* Storage, const TElX509Certificate& X, const TElX509Certificate* C,
                            TElOCSPResponse& Response, TDateTime Moment, const TElValidationPath& Stack,
                            TSBCertificateValidityReason& Q);
  // The responder of Response among its own certificates and the known
  // ones, one that C authorised first.
  TElCertificateRef FindOCSPSigner(TElOCSPResponse& Response, const TElX509Certificate* C);
  // Whether a delegated responder is made for OCSP signing and, unless
  // IgnoreBadOCSPChains, for nothing else: asked of every answer, supplied,
  // known or fetched.
  bool OCSPResponderPurposesAllowed(const TElX509Certificate& Signer) const;
  std::unique_ptr<TElOCSPClient> GetOCSPClient(const std::string& Location);
  std::unique_ptr<TElCustomCertificateRetriever> GetCertificateRetriever(TSBGeneralName NameType,
                                                                       const std::string& Location);
  TElX509CertificateValidatorLogger& L() const noexcept { return *GetLogger(); }

  void StartRun(TDateTime Moment, bool Nested);
  // A moment of this run resolved, moment 0 being the time the run started.
  TDateTime MomentAt(TDateTime M) const { return ResolveMoment(M, FRunNow); }
  bool TimeExceeded();
  // Level: C0's place below its first issuer (0 for the certificate
  // validated). Anchors, when given, gets the trust anchors at which the
  // walk's paths end valid.
  void LevelWalk(const TElX509Certificate* C0, TElCustomCertStorage* A, bool F, TDateTime M,
                 const TElValidationPath& S, TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason,
                 int32_t Level = 0, std::vector<TElCertificateRef>* Anchors = nullptr);
  void ProcessEntry(WalkState& W, TElX509ChainEntryValidationResult& Entry);
  bool FindInCache(TElCacheCertStorage& Cache, const TElX509Certificate& X, TDateTime M,
                   TSBCertificateValidity& V, TSBCertificateValidityReason& R);
  void AddToCache(TElCacheCertStorage& Cache, const TElX509Certificate& X, TDateTime M, TSBCertificateValidity V,
                  TSBCertificateValidityReason R);
  void MergeInterimCache(TElCacheCertStorage& Interim);
  bool CheckCAExtensions(const TElX509Certificate& X, const TElX509Certificate& C, int32_t Level);
  bool IsWeakSignature(const TElX509Certificate& X) const;
  void CheckValidityPeriod(const TElX509Certificate& X, TDateTime M, TSBCertificateValidity& V,
                           TSBCertificateValidityReason& R);
  void RevocationCheck(TElCustomCertStorage* Storage, const TElX509Certificate& X, const TElX509Certificate* C,
                       TDateTime M, const TElValidationPath& Stack, TSBCertificateValidity& S,
                       TSBCertificateValidityReason& Q);
  void AddUsedCertificate(const TElX509Certificate& Certificate);
  bool IdentityFailure(const TElX509Certificate* Certificate, TSBCertificateValidityReasonElement Reason,
                       TSBCertificateValidity& Validity, TSBCertificateValidityReason& R);
  bool MatchesHost(const std::string& Pattern, const std::string& Host, const std::string& AsciiHost) const;
  bool NoCrossGoOn(const TElX509CACertificateList& List) const {
    return FCrossCertificationValidationStrategy != csvsNoCrossCertification || List.GetCount() == 0;
  }
  void AddCandidates(TElCustomCertStorage* Storage, const TElX509Certificate& X, bool Trusted,
                     TElX509CACertificateList& List);
  bool UseSystemStores() const noexcept { return FUseSystemStorages && (FSystemStoreFlags & 1); }
  // The system storages of this validator once made; null when unused.
  TElCustomCertStorage* SystemTrusted();
  TElCustomCertStorage* SystemCA();
  TElCustomCertStorage* SystemBlocked();

  std::string FTLSSessionGroup;
  std::vector<std::string> FCTLLocations;
  std::vector<std::string> FIgnoredCALocations;
  std::vector<std::string> FWildcardDomains;
  std::unique_ptr<TElMemoryCertStorage> FCTLTrustedCertificates;
  std::unique_ptr<TElCustomCertStorage> FWinTrusted;
  std::unique_ptr<TElCustomCertStorage> FWinCA;
  std::unique_ptr<TElCustomCertStorage> FWinBlocked;

  std::vector<TElCustomCertStorage*> FTrusted;
  std::vector<TElCustomCertStorage*> FKnown;
  std::vector<TElCustomCertStorage*> FBlocked;
  std::vector<TElCustomCRLStorage*> FKnownCRLs;
  std::vector<std::unique_ptr<TElOCSPResponse>> FKnownOCSPResponses;

  std::unique_ptr<TElMemoryCertStorage> FIdentified;
  std::unique_ptr<TElMemoryCertStorage> FCachedCACertificates;
  std::unique_ptr<TElMemoryCertStorage> FAcquiredTrusted;
  std::unique_ptr<TElMemoryCertStorage> FUsedCertificates;
  std::unique_ptr<TElUsedCRLStorage> FUsedCRLs;
  std::unordered_map<std::string, bool> FSignatureChecks;
  std::vector<std::unique_ptr<TElOCSPResponse>> FUsedOCSPResponses;
  std::vector<std::string> FBoundsReached;

  std::vector<std::unique_ptr<TElCustomCRLRetriever>> FCRLRetrieverPool;
  std::vector<std::unique_ptr<TElOCSPClient>> FOCSPClientPool;
  std::vector<std::unique_ptr<TElCustomCertificateRetriever>> FRetrieverPool;

  TElX509CertificateValidatorLogger* FLogger = nullptr;
  std::unique_ptr<TElX509CertificateValidatorLogger> FOwnLogger;
  TDateTime FMoment = 0;
  // The current time as the run started: what moment 0 means in it.
  TDateTime FRunNow = 0;
  uint32_t FStartTick = 0;

  TElCRLManager* FCRLManager;
  TElCertificateRetrieverManager* FRetrieverManager;
};

#undef OVIK_VALIDATOR_SETTING

// The process-wide template validator.
TElX509CertificateValidator* GetCertificateValidatorTpl();

// Library switches (process-wide). On (the default): validators other
// than the template use copies of the template's system storages, opened
// once per process.
bool GetUseSharedSystemStorages() noexcept;
void SetUseSharedSystemStorages(bool Value) noexcept;
// Off (the default): a trust list whose signer has expired is ignored.
bool GetIgnoreExpiredMSCTLSigningCert() noexcept;
void SetIgnoreExpiredMSCTLSigningCert(bool Value) noexcept;

// Opens the system stores of the named list (trusted, intermediate or
// blocked) as one read-only storage with its certificates loaded. The
// library that owns the platform's stores sets it at start-up; until then
// the stores are read from their folders (platform/cert_store_folders.h).
// An empty function returns to the folders.
using TSBSystemStorageFactory =
    std::function<std::unique_ptr<TElCustomCertStorage>(const std::vector<std::string>& StoreNames)>;
void SetSystemStorageFactory(TSBSystemStorageFactory Factory);

}  // namespace ovik
