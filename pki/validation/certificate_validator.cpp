/*
 * Judges an X.509 certificate by walking from it to its issuers, level by level, until a trusted
 * certificate, a dead end or the time limit ends the walk. The entry points check host or mail
 * identity where asked; then StartRun resets the run's state and LevelWalk takes over. LevelWalk
 * hands certificates to ProcessEntry, which checks them against each candidate issuer, and
 * ProcessCAResults folds those verdicts into one. Verdicts travel up the path inside the list
 * entries and can be cached with the settings they were made under. Run state sits in validator
 * members, so runs on one object must not overlap, except nested ones.
 */
#include "pki/validation/certificate_validator.h"

#include <algorithm>
#include <mutex>

#include "asn1/oid_tables.h"
#include "pki/x509/certificate_chain.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/random/random.h"
#include "names/punycode.h"
#include "pki/ocsp/ocsp_client.h"
#include "pki/validation/system_folder_storage.h"
#include "rtl/globals.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

// A public CA-certificate download point that is never used for chain building.
const char* const kDefaultIgnoredCALocation = "http://www.microsoft.com/pki/mscorp/msitwww2.crt";

std::string SubjectText(const TElX509Certificate* C) {
  if (!C) return std::string();
  TElRDNConverter names;
  return names.SaveToString(C->GetSubjectRDN());
}

// The item holds the certificate's whole encoding, so the loop checks compare content: two objects
// decoded from the same bytes count as one certificate.
TElValidationPathItem CertificatePathItem(const TElX509Certificate& C) {
  TElValidationPathItem item;
  item.ItemKind = TElValidationPathItem::pkCertificate;
  item.Encoding = ToByteArray(C.GetCertificateBytes());
  return item;
}

// Nulls and repeats are dropped, so one Remove call undoes any number of Add calls for the same
// storage. The lists hold plain pointers: the caller must keep a storage alive for as long as it
// is registered.
template <typename T>
void AddUniquePointer(std::vector<T*>& List, T* Item) {
  if (Item && std::find(List.begin(), List.end(), Item) == List.end()) List.push_back(Item);
}

}  // namespace

// What one LevelWalk shares with its ProcessEntry calls. It is a local of LevelWalk, so a nested
// walk gets its own and cannot disturb the levels of the outer one. Work holds the issuers
// supplied for this walk, Interim the verdicts made during it, and Next the issuers queued for the
// following level.
struct TElX509CertificateValidator::WalkState {
  TElMemoryCertStorage Work;
  TElCacheCertStorage Interim;
  TElX509ChainEntryValidationResultList Next;
  TElX509ChainEntryValidationResultList LevelResults;
  // When set, a certificate whose verdict is not cvOk still leads on to its issuers, and a trusted
  // certificate does not end the walk early.
  bool F = false;
  TDateTime M = 0;
  // Issuer steps from the walk's first certificate to the level in hand: 0 for the certificate
  // itself, 1 for its issuers.
  int32_t N = 0;
  bool Terminate = false;
  // Set when a trusted certificate, or an OK verdict from the main cache, was met without ending
  // the walk. LevelWalk consults it after the last level, and AnchorReason then replaces the
  // collected reasons.
  bool HasAnchor = false;
  TSBCertificateValidityReason AnchorReason = 0;
  // The place of the walk's first certificate below its first issuer.
  int32_t Base = 0;
  // When given, gets the trust anchors the walk's valid paths end at: those
  // of the nearest level that has one (AnchorLevel), and trusted issuers
  // above them.
  std::vector<TElCertificateRef>* Anchors = nullptr;
  // -1 until the first anchor is recorded, then the level it was found on.
  int32_t AnchorLevel = -1;
  // These point at LevelWalk's own output parameters, so that ProcessEntry can write the final
  // verdict when it ends the walk.
  TSBCertificateValidity* Validity = nullptr;
  TSBCertificateValidityReason* Reason = nullptr;
};

// A nested run (a download or a trust list checked while validating) leaves
// the moment and the time budget of the run it serves as they were.
struct TElX509CertificateValidator::NestedRunScope {
  NestedRunScope(TElX509CertificateValidator& V, bool Nested)
      : FV(V), FActive(Nested), FMoment(V.FMoment), FNow(V.FRunNow), FTick(V.FStartTick) {}
  ~NestedRunScope() {
    // Only a nested run puts the saved values back; an outer run leaves its moment and start tick
    // in the members.
    if (FActive) {
      FV.FMoment = FMoment;
      FV.FRunNow = FNow;
      FV.FStartTick = FTick;
    }
  }
  NestedRunScope(const NestedRunScope&) = delete;
  NestedRunScope& operator=(const NestedRunScope&) = delete;
  TElX509CertificateValidator& FV;
  bool FActive;
  TDateTime FMoment;
  TDateTime FNow;
  uint32_t FTick;
};

TElX509CertificateValidator::TElX509CertificateValidator(TComponent* Owner)
    : TComponent(Owner),
      FCTLTrustedCertificates(std::make_unique<TElMemoryCertStorage>()),
      FIdentified(std::make_unique<TElMemoryCertStorage>()),
      FCachedCACertificates(std::make_unique<TElMemoryCertStorage>()),
      FAcquiredTrusted(std::make_unique<TElMemoryCertStorage>()),
      FUsedCertificates(std::make_unique<TElMemoryCertStorage>()),
      FUsedCRLs(std::make_unique<TElUsedCRLStorage>()),
      FOwnLogger(std::make_unique<TElX509CertificateValidatorLogger>()),
      FCRLManager(GetCRLManager()),
      FRetrieverManager(GetCertificateRetrieverManager()) {
  FIgnoredCALocations.push_back(kDefaultIgnoredCALocation);
  if (TraceEnabled()) {
    GlobalTrace().Write(llTrace, "Base", "SBCertValidator", "TElX509CertificateValidator", "Create",
                        "UseSystemStorages: " + BoolToText(FUseSystemStorages));
    GlobalTrace().Write(llTrace, "Base", "SBCertValidator", "TElX509CertificateValidator", "Create",
                        "SystemStoreFlags: " + std::to_string(FSystemStoreFlags));
  }
}

TElX509CertificateValidator::~TElX509CertificateValidator() = default;

// AddToCache stores this copy beside a verdict, and FindInCache compares it with the settings then
// in force. Being a copy, it does not change when the validator's settings are altered later.
TElValidationSettingsSnapshot TElX509CertificateValidator::GetSettingsSnapshot() const {
  TElValidationSettingsSnapshot s;
  s.IgnoreSystemTrust = FIgnoreSystemTrust;
  s.UseSystemStorages = FUseSystemStorages;
  s.SystemStoreFlags = FSystemStoreFlags;
  s.CheckCRL = FCheckCRL;
  s.CheckOCSP = FCheckOCSP;
  s.CheckValidityPeriodForTrusted = FCheckValidityPeriodForTrusted;
  s.IgnoreCAKeyUsage = FIgnoreCAKeyUsage;
  s.IgnoreRevocationKeyUsage = FIgnoreRevocationKeyUsage;
  s.IgnoreSSLKeyUsage = FIgnoreSSLKeyUsage;
  s.IgnoreBadOCSPChains = FIgnoreBadOCSPChains;
  s.IgnoreCRLIssuerKeyID = FIgnoreCRLIssuerKeyID;
  s.IgnoreCertIssuerKeyID = FIgnoreCertIssuerKeyID;
  s.IgnoreCABasicConstraints = FIgnoreCABasicConstraints;
  s.IgnoreCANameConstraints = FIgnoreCANameConstraints;
  s.IgnoreOCSPNoCheckExtension = FIgnoreOCSPNoCheckExtension;
  s.IgnoreChainLoops = FIgnoreChainLoops;
  s.DislikeOpenEndedOCSPs = FDislikeOpenEndedOCSPs;
  s.MandatoryCRLCheck = FMandatoryCRLCheck;
  s.MandatoryOCSPCheck = FMandatoryOCSPCheck;
  s.MandatoryRevocationCheck = FMandatoryRevocationCheck;
  s.ValidateInvalidCertificates = FValidateInvalidCertificates;
  s.ForceCompleteChainValidationForTrusted = FForceCompleteChainValidationForTrusted;
  s.ForceRevocationCheckForRoot = FForceRevocationCheckForRoot;
  s.OfflineMode = FOfflineMode;
  s.RevocationMomentGracePeriod = FRevocationMomentGracePeriod;
  s.ImplicitlyTrustSelfSignedCertificates = FImplicitlyTrustSelfSignedCertificates;
  s.PromoteLongOCSPResponses = FPromoteLongOCSPResponses;
  s.RevocationCheckPreference = FRevocationCheckPreference;
  s.LookupCRLByNameIfDPNotPresent = FLookupCRLByNameIfDPNotPresent;
  s.SkipSubjectNameIfAltNameExists = FSkipSubjectNameIfAltNameExists;
  return s;
}

// --- inputs ------------------------------------------------------------------

void TElX509CertificateValidator::AddTrustedCertificates(TElCustomCertStorage* Storage) {
  AddUniquePointer(FTrusted, Storage);
}

void TElX509CertificateValidator::RemoveTrustedCertificates(TElCustomCertStorage* Storage) {
  FTrusted.erase(std::remove(FTrusted.begin(), FTrusted.end(), Storage), FTrusted.end());
}

void TElX509CertificateValidator::AddKnownCertificates(TElCustomCertStorage* Storage) {
  AddUniquePointer(FKnown, Storage);
}

void TElX509CertificateValidator::RemoveKnownCertificates(TElCustomCertStorage* Storage) {
  FKnown.erase(std::remove(FKnown.begin(), FKnown.end(), Storage), FKnown.end());
}

void TElX509CertificateValidator::AddBlockedCertificates(TElCustomCertStorage* Storage) {
  AddUniquePointer(FBlocked, Storage);
}

void TElX509CertificateValidator::AddKnownCRLs(TElCustomCRLStorage* Storage) { AddUniquePointer(FKnownCRLs, Storage); }

void TElX509CertificateValidator::RemoveKnownCRLs(TElCustomCRLStorage* Storage) {
  FKnownCRLs.erase(std::remove(FKnownCRLs.begin(), FKnownCRLs.end(), Storage), FKnownCRLs.end());
}

void TElX509CertificateValidator::AddKnownOCSPResponse(const TElOCSPResponse* Response) {
  if (!Response) return;
  // A copy is kept, so the caller may release or change its response afterwards. Unlike the
  // storages, responses are not compared with those already held: adding one twice stores it
  // twice.
  auto copy = std::make_unique<TElOCSPResponse>();
  copy->Assign(Response);
  FKnownOCSPResponses.push_back(std::move(copy));
}

TElOCSPResponse* TElX509CertificateValidator::GetUsedOCSPResponse(int32_t Index) const {
  // An index out of range gives null here, where the CA certificate list raises.
  if (Index < 0 || Index >= GetUsedOCSPResponseCount()) return nullptr;
  return FUsedOCSPResponses[size_t(Index)].get();
}

void TElX509CertificateValidator::AddUsedCertificate(const TElX509Certificate& Certificate) {
  // The list spans nested runs too, and a certificate can be met on several paths, so it is looked
  // up first to keep one entry for each.
  if (FUsedCertificates->IndexOf(&Certificate) < 0) FUsedCertificates->Add(&Certificate, false);
}

void TElUsedCRLStorage::AddShared(const TElCRLRef& CRL) {
  // The write lock has to be released on both ways out; without the handler, an exception from
  // Append would leave the storage locked.
  BeginWrite();
  try {
    Append(CRL);
  } catch (...) {
    EndWrite();
    throw;
  }
  EndWrite();
}

// Remembers the outcome of signature checks. The key is X's encoding followed by the signer's
// public key, not the signer's certificate, so two CA certificates issued for the same key share
// one check. The outcome does not depend on the validation moment, which is why StartRun leaves
// the table alone.
bool TElX509CertificateValidator::CertificateSignedBy(TElX509Certificate& X, const TElX509Certificate& Signer) {
  std::string key = "c";
  key.append(reinterpret_cast<const char*>(X.GetCertificateBinary()), size_t(X.GetCertificateSize()));
  const ByteArray& spki = Signer.GetTBSCertificate().SubjectPublicKeyInfo.GetEncoded();
  key.append(spki.begin(), spki.end());
  auto it = FSignatureChecks.find(key);
  if (it != FSignatureChecks.end()) return it->second;
  // The same object on both sides means a self-signed certificate, which is checked with its own
  // key.
  bool good = &X == &Signer ? X.Validate() : X.ValidateWithCA(&Signer);
  // Bounds the memory used: at 4096 entries the whole table is emptied and fills again. That costs
  // repeated signature checks but changes no verdict.
  if (FSignatureChecks.size() >= 4096) FSignatureChecks.clear();
  FSignatureChecks.emplace(std::move(key), good);
  return good;
}

// --- trust -------------------------------------------------------------------

bool TElX509CertificateValidator::IsExplicitlyTrusted(const TElX509Certificate& Certificate) {
  // Looks in the caller's storages first, then in the trusted certificates acquired by the
  // validator, and last in the system stores, which are not even opened when an earlier list
  // matches or system trust is ignored.
  for (TElCustomCertStorage* s : FTrusted)
    if (s->IndexOf(&Certificate) >= 0) return true;
  if (FAcquiredTrusted->IndexOf(&Certificate) >= 0) return true;
  if (!FIgnoreSystemTrust)
    if (TElCustomCertStorage* t = SystemTrusted(); t && t->IndexOf(&Certificate) >= 0) return true;
  return false;
}

bool TElX509CertificateValidator::IsBlocked(const TElX509Certificate& Certificate) {
  for (TElCustomCertStorage* s : FBlocked)
    if (s->IndexOf(&Certificate) >= 0) return true;
  // FIgnoreSystemTrust is not consulted here: ignoring the system's trusted certificates does not
  // lift the system's blocks.
  if (TElCustomCertStorage* b = SystemBlocked(); b && b->IndexOf(&Certificate) >= 0) return true;
  return false;
}

// Works as a list of accepted hashes: whatever is not in it counts as weak, so MD5, SHA-1, an
// unknown hash and a certificate without a signature algorithm identifier all do.
bool TElX509CertificateValidator::IsWeakSignature(const TElX509Certificate& X) const {
  static const int32_t kStrong[] = {
      SB_ALGORITHM_DGST_SHA224,       SB_ALGORITHM_DGST_SHA256,       SB_ALGORITHM_DGST_SHA384,
      SB_ALGORITHM_DGST_SHA512,       SB_ALGORITHM_DGST_SHA3_224,     SB_ALGORITHM_DGST_SHA3_256,
      SB_ALGORITHM_DGST_SHA3_384,     SB_ALGORITHM_DGST_SHA3_512,     SB_ALGORITHM_DGST_SHAKE128,
      SB_ALGORITHM_DGST_SHAKE256,     SB_ALGORITHM_DGST_SHAKE128_LEN, SB_ALGORITHM_DGST_SHAKE256_LEN,
      SB_ALGORITHM_DGST_BLAKE2S_128,  SB_ALGORITHM_DGST_BLAKE2S_160,  SB_ALGORITHM_DGST_BLAKE2S_224,
      SB_ALGORITHM_DGST_BLAKE2S_256,  SB_ALGORITHM_DGST_BLAKE2B_160,  SB_ALGORITHM_DGST_BLAKE2B_256,
      SB_ALGORITHM_DGST_BLAKE2B_384,  SB_ALGORITHM_DGST_BLAKE2B_512};
  const TElAlgorithmIdentifier* id = X.GetSignatureAlgorithmIdentifier();
  int32_t hash = id ? id->GetSignatureHashAlgorithm() : SB_ALGORITHM_UNKNOWN;
  return std::find(std::begin(kStrong), std::end(kStrong), hash) == std::end(kStrong);
}

// Only ever worsens the result: V and R are left as they came when the period is good, so an
// earlier failure is not wiped out. Both ends of the period are inclusive; a moment equal to
// GetValidTo is still valid.
void TElX509CertificateValidator::CheckValidityPeriod(const TElX509Certificate& X, TDateTime M,
                                                      TSBCertificateValidity& V, TSBCertificateValidityReason& R) {
  const TDateTime at = MomentAt(M);
  bool good = true;
  if (at < X.GetValidFrom()) {
    R |= ReasonBit(vrNotYetValid);
    V = cvInvalid;
    good = false;
  }
  if (at > X.GetValidTo()) {
    R |= ReasonBit(vrExpired);
    V = cvInvalid;
    good = false;
  }
  L().Log(good ? "  validity period is good" : "  validity period requirement is violated");
}

// Whether C may act as issuer of X. Level is the number of CA certificates between C and the end
// of the path: 0 when C issued the walk's first certificate at base 0, 1 when C issued that
// issuer.
bool TElX509CertificateValidator::CheckCAExtensions(const TElX509Certificate& X, const TElX509Certificate& C,
                                                    int32_t Level) {
  // Extensions exist only from version 3 on, so older certificates have nothing to check here.
  if (C.GetVersion() < 3) return true;
  const TElCertificateExtensions& e = C.GetExtensions();
  if (!FIgnoreCABasicConstraints) {
    // A negative PathLenConstraint stands for no limit. With a limit of 0, C passes at Level 0 but
    // fails at Level 1, where another CA certificate already lies below it.
    bool ok = HasCertificateExtension(C, xkBasicConstraints) && e.BasicConstraints.CA &&
              (e.BasicConstraints.PathLenConstraint < 0 || e.BasicConstraints.PathLenConstraint >= Level);
    if (!ok) {
      L().Log("Basic constraints are violated");
      return false;
    }
  }
  // The alternative names are passed only when X has that extension; alt is null otherwise, and
  // the subject name is then judged alone.
  if (!FIgnoreCANameConstraints && HasCertificateExtension(C, xkNameConstraints)) {
    const TElGeneralNames* alt =
        HasCertificateExtension(X, xkSubjectAlternativeName) ? X.GetExtensions().SubjectAlternativeName.Content.get() : nullptr;
    if (!e.NameConstraints.PermitsNames(X.GetSubjectRDN(), alt)) {
      L().Log("Name constraints are violated");
      return false;
    }
  }
  // A CA certificate without a key usage extension is not restricted by it; only a present
  // extension that lacks keyCertSign fails.
  if (!FIgnoreCAKeyUsage && HasCertificateExtension(C, xkKeyUsage) && !e.KeyUsage.KeyCertSign) {
    L().Log("Key usage is violated");
    return false;
  }
  return true;
}

// --- time budget and cache ----------------------------------------------------

bool TElX509CertificateValidator::TimeExceeded() {
  // Zero or a negative limit means no limit.
  if (FMaxValidationTime <= 0) return false;
  // Unsigned 32-bit subtraction stays right when the tick counter wraps: with a start of
  // 0xFFFFFF00 and a tick of 0x00000100 the result is 0x200, that is 512 ms. Do not widen only one
  // of the operands.
  uint32_t elapsed = uint32_t(GetTickCount64()) - FStartTick;
  if (elapsed <= uint32_t(FMaxValidationTime)) return false;
  L().Log("Maximum validation time (" + std::to_string(FMaxValidationTime) + "ms) exceeded, exiting");
  return true;
}

// Returns true and fills V and R only when a stored verdict can stand in for a new validation; on
// false both are untouched, so callers must not read them. The read lock is held throughout, as
// the results are read through pointers into the cache.
bool TElX509CertificateValidator::FindInCache(TElCacheCertStorage& Cache, const TElX509Certificate& X, TDateTime M,
                                              TSBCertificateValidity& V, TSBCertificateValidityReason& R) {
  TReadLock lock(Cache.GetLock());
  TElCachedCertificateRef c = Cache.Find(X);
  if (!c || c->GetResultCount() == 0) return false;
  // A verdict is not reused for a moment outside the certificate's own validity period.
  if (M < c->GetValidFrom() || M > c->GetValidTo()) return false;
  // Permanent invalidity, or a revocation before M, cannot be undone by other settings or by the
  // passing of time, so neither the settings nor the age of the result are looked at.
  if (c->IsPermanentlyInvalid() || c->IsRevokedBefore(M)) {
    V = c->GetResult(0)->Validity;
    R = c->GetResult(0)->Reason;
    return true;
  }
  TElValidationSettingsSnapshot mine = GetSettingsSnapshot();
  for (int32_t i = 0; i < c->GetResultCount(); ++i) {
    const TElX509CertificateValidationResult* r = c->GetResult(i);
    // The first result made under the same general settings decides, for or against: the loop
    // returns after it and does not try later ones.
    if (!r->Settings.SameGeneral(mine)) continue;
    TDateTime t = r->ValidationMoment;
    // The stored verdict ages in milliseconds of validation time, not of clock time. With
    // FCacheValidityTime at 60000 and a result for 12:00:00, a moment of 12:00:30 can use it and
    // 12:01:00 cannot. A result stored with moment 0 is never reused.
    bool inTime = t != 0 && DateTimeToMSecs(M) < DateTimeToMSecs(t) + FCacheValidityTime;
    // When revocation is to be checked now, the stored verdict must come from a run that checked
    // it under the same revocation settings. Without revocation checks, age alone decides.
    bool found = mine.ChecksRevocation()
                     ? inTime && r->Settings.ChecksRevocation() && r->Settings.SameRevocation(mine)
                     : inTime;
    if (found) {
      V = r->Validity;
      R = r->Reason;
    }
    return found;
  }
  return false;
}

void TElX509CertificateValidator::AddToCache(TElCacheCertStorage& Cache, const TElX509Certificate& X, TDateTime M,
                                             TSBCertificateValidity V, TSBCertificateValidityReason R) {
  // These two verdicts say that validation could not be completed, not what the certificate is
  // worth. Storing them would keep a later run from trying again with more issuers at hand.
  if (V == cvStorageError || V == cvChainUnvalidated) return;
  TElX509CertificateValidationResult result;
  result.ValidationMoment = M;
  result.Validity = V;
  result.Reason = R;
  result.Settings = GetSettingsSnapshot();
  Cache.AddCertificateWithResult(X, result);
}

// Copies the first result of each interim entry into the main cache. The interim lock is taken
// before the main one; code that needs both has to keep that order to avoid a deadlock.
void TElX509CertificateValidator::MergeInterimCache(TElCacheCertStorage& Interim) {
  TReadLock lock(Interim.GetLock());
  TElCacheCertStorage& main = GetMainValidationCache();
  TWriteLock write(main.GetLock());
  for (int32_t i = 0; i < Interim.GetCount(); ++i) {
    TElCachedCertificateRef c = Interim.GetCachedCertificate(i);
    if (!c || c->GetResultCount() == 0) continue;
    const TElX509CertificateValidationResult* first = c->GetResult(0);
    TElX509CertificateValidationResult result = *first;
    result.Settings = GetSettingsSnapshot();
    main.AddCertificateWithResult(*c, result);
  }
}

void TElX509CertificateValidator::ClearCache() { GetMainValidationCache().Clear(); }

void TElX509CertificateValidator::PurgeCache(TDateTime Moment, int32_t Period) {
  GetMainValidationCache().Purge(Moment, Period);
}

// --- entry points ---------------------------------------------------------------

TDateTime TElX509CertificateValidator::ResolveMoment(TDateTime Moment, TDateTime Now) {
  // A moment of 0 means the present: Now when the caller has one, the clock otherwise.
  if (Moment != 0) return Moment;
  return Now != 0 ? Now : NowUTC();
}

// Prepares the members for one run. An outer run empties the lists of what was identified and
// used; a nested run keeps them, so that its certificates, CRLs and OCSP responses add to those of
// the run it serves.
void TElX509CertificateValidator::StartRun(TDateTime Moment, bool Nested) {
  FMoment = Moment;
  FRunNow = NowUTC();
  if (!Nested) {
    FIdentified->Clear();
    FUsedCertificates->Clear();
    FUsedCRLs->Clear();
    FUsedOCSPResponses.clear();
    FBoundsReached.clear();
  }
  RandomSeed(nullptr, 0);
  // Every run starts its own time budget, nested ones included. Once NestedRunScope restores the
  // outer tick, the time spent in the nested run counts against the outer budget too.
  FStartTick = uint32_t(GetTickCount64());
}

void TElX509CertificateValidator::Validate(const TElX509Certificate* Certificate,
                                           TElCustomCertStorage* AdditionalCertificates, bool CompleteChainValidation,
                                           TDateTime ValidationMoment, TSBCertificateValidity& Validity,
                                           TSBCertificateValidityReason& Reason) {
  InternalValidate(Certificate, AdditionalCertificates, CompleteChainValidation, ValidationMoment, false, Validity,
                   Reason);
}

void TElX509CertificateValidator::InternalValidate(const TElX509Certificate* Certificate,
                                                   TElCustomCertStorage* AdditionalCertificates,
                                                   bool CompleteChainValidation, TDateTime ValidationMoment,
                                                   bool Nested, TSBCertificateValidity& Validity,
                                                   TSBCertificateValidityReason& Reason) {
  // Must be built before StartRun, which overwrites the three members the scope saves.
  NestedRunScope scope(*this, Nested);
  Validity = cvOk;
  Reason = 0;
  StartRun(ValidationMoment, Nested);
  LevelWalk(Certificate, AdditionalCertificates, CompleteChainValidation, ValidationMoment, TElValidationPath(),
            Validity, Reason);
}

void TElX509CertificateValidator::ValidateForSSL(const TElX509Certificate* Certificate, const std::string& DomainName,
                                                 const std::string& IPAddress, int32_t HostRole,
                                                 TElCustomCertStorage* AdditionalCertificates,
                                                 bool CompleteChainValidation, TDateTime ValidationMoment,
                                                 TSBCertificateValidity& Validity,
                                                 TSBCertificateValidityReason& Reason) {
  InternalValidateForSSL(Certificate, DomainName, IPAddress, HostRole, AdditionalCertificates,
                         CompleteChainValidation, ValidationMoment, false, Validity, Reason);
}

// Reports a failed identity or key usage check. True means carry on in spite of it, which only a
// handler can ask for: without OnAfterCertificateValidation the answer is false, and the caller
// returns with cvInvalid and the element's bit set.
bool TElX509CertificateValidator::IdentityFailure(const TElX509Certificate* Certificate,
                                                  TSBCertificateValidityReasonElement Element,
                                                  TSBCertificateValidity& Validity, TSBCertificateValidityReason& R) {
  Validity = cvInvalid;
  R |= ReasonBit(Element);
  bool doContinue = false;
  if (OnAfterCertificateValidation) OnAfterCertificateValidation(this, Certificate, nullptr, Validity, R, doContinue);
  return doContinue;
}

// Tries the host as given and then its Punycode form, so a certificate naming
// xn--bcher-kva.example matches a request for bücher.example. The second comparison is skipped
// when both forms are the same.
bool TElX509CertificateValidator::MatchesHost(const std::string& Pattern, const std::string& Host,
                                              const std::string& AsciiHost) const {
  std::string p = LowerCase(Trim(Pattern));
  return DomainMatches(p, Host) || (AsciiHost != Host && DomainMatches(p, AsciiHost));
}

bool TElX509CertificateValidator::DomainMatches(const std::string& Pattern, const std::string& Host) const {
  std::string p = LowerCase(Trim(Pattern)), h = LowerCase(Trim(Host));
  // An empty name on either side never matches, and a host that itself contains a star is refused,
  // so it cannot equal a wildcard pattern literally.
  if (p.empty() || h.empty() || h.find('*') != std::string::npos) return false;
  if (p == h) return true;
  if (p.find('*') == std::string::npos) return false;
  size_t i = p.size(), j = h.size();
  while (i > 0 && j > 0) {
    char c = p[i - 1];
    if (c == '*') {
      // At this point everything right of the star has already matched the host. For a domain
      // listed in FWildcardDomains the star may span several labels: with example.com listed,
      // *.example.com also accepts a.b.example.com.
      if (!FWildcardDomains.empty() && i < p.size() && p[i] == '.') {
        std::string rest = p.substr(i + 1);
        if (std::find(FWildcardDomains.begin(), FWildcardDomains.end(), rest) != FWildcardDomains.end()) return true;
      }
      while (j > 0 && h[j - 1] != '.') --j;
      // The star has consumed the host back to the nearest dot, or to its start, and so covers no
      // more than one label.
      --i;
    } else {
      if (c != h[j - 1]) return false;
      --i;
      --j;
    }
  }
  // Both strings must be used up; leftovers on either side mean that labels or characters were not
  // matched.
  return i == 0 && j == 0;
}

// Checks that the certificate belongs to the host or address, then validates its chain. An
// explicitly trusted certificate skips the identity and key usage checks. With both DomainName and
// IPAddress empty nothing can match, so any other certificate gets vrIdentityMismatch.
void TElX509CertificateValidator::InternalValidateForSSL(
    const TElX509Certificate* Certificate, const std::string& DomainName, const std::string& IPAddress,
    int32_t HostRole, TElCustomCertStorage* AdditionalCertificates, bool CompleteChainValidation,
    TDateTime ValidationMoment, bool Nested, TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason) {
  NestedRunScope scope(*this, Nested);
  FMoment = ValidationMoment;
  Validity = cvOk;
  Reason = 0;
  if (Certificate && !IsExplicitlyTrusted(*Certificate)) {
    std::string host = LowerCase(Trim(DomainName));
    // If the conversion fails, ascii keeps the plain host and only that form is compared; the
    // failure does not end the validation.
    std::string ascii = host;
    try {
      ascii = LowerCase(HostNameToPunycode(host));
    } catch (const std::exception&) {
      DefaultExceptionHandler();
    }
    std::string ip = Trim(IPAddress);
    // Addresses are compared as bytes, so different spellings of one address are equal.
    ByteArray ipBytes = ip.empty() ? ByteArray() : StringToIPAddress(ip);
    const TElCertificateExtensions& ext = Certificate->GetExtensions();
    bool hasSANExtension = HasCertificateExtension(*Certificate, xkSubjectAlternativeName);
    const TElGeneralNames* san = hasSANExtension ? ext.SubjectAlternativeName.Content.get() : nullptr;
    bool matched = false;
    if (san && san->GetCount() > 0) {
      if (!host.empty())
        for (int32_t i = 0; i < san->GetCount() && !matched; ++i)
          if (san->GetName(i)->NameType == gnDNSName) matched = MatchesHost(san->GetName(i)->DNSName, host, ascii);
      if (!matched && !ipBytes.empty()) {
        for (int32_t i = 0; i < san->GetCount() && !matched; ++i) {
          const TElGeneralName* n = san->GetName(i);
          if (n->NameType != gnIPAddress) continue;
          ByteArray b = n->IpAddressBytes.empty() ? StringToIPAddress(n->IpAddress) : n->IpAddressBytes;
          matched = b == ipBytes;
        }
      }
    }
    // The common name is used when there is no alternative name extension, or as a second try when
    // nothing in it matched, unless FSkipSubjectNameIfAltNameExists forbids that.
    if (!hasSANExtension || (!matched && !FSkipSubjectNameIfAltNameExists)) {
      const std::string& cn = Certificate->GetSubjectName().CommonName;
      if (!host.empty()) matched = MatchesHost(cn, host, ascii);
      if (!matched && !ipBytes.empty()) {
        ByteArray b = StringToIPAddress(Trim(cn));
        matched = !b.empty() && b == ipBytes;
      }
    }
    // Key usage is judged only after a match; a certificate that does not match is reported for
    // its identity alone.
    if (matched && !FIgnoreSSLKeyUsage) {
      bool hasKU = HasCertificateExtension(*Certificate, xkKeyUsage), hasEKU = HasCertificateExtension(*Certificate, xkExtendedKeyUsage);
      bool ok = false;
      if (hasKU || hasEKU) {
        ok = (hasKU && ext.KeyUsage.DigitalSignature) ||
             (hasEKU && ext.ExtendedKeyUsage.ServerAuth && (HostRole == 1 || HostRole == 3)) ||
             ((HostRole == 2 || HostRole == 3) && hasEKU && ext.ExtendedKeyUsage.ClientAuth);
      }
      if (!ok && !IdentityFailure(Certificate, vrNoKeyUsage, Validity, Reason)) return;
    }
    if (!matched && !IdentityFailure(Certificate, vrIdentityMismatch, Validity, Reason)) return;
  }
  // Reached also when a handler chose to go on after a failed check. The failure is cleared here,
  // so the final verdict is that of the chain alone.
  Validity = cvOk;
  Reason = 0;
  StartRun(ValidationMoment, Nested);
  LevelWalk(Certificate, AdditionalCertificates, CompleteChainValidation, ValidationMoment, TElValidationPath(),
            Validity, Reason);
}

void TElX509CertificateValidator::ValidateForSMIME(const TElX509Certificate* Certificate,
                                                   const std::string& EMailAddress,
                                                   TElCustomCertStorage* AdditionalCertificates,
                                                   bool CompleteChainValidation, TDateTime ValidationMoment,
                                                   TSBCertificateValidity& Validity,
                                                   TSBCertificateValidityReason& Reason) {
  Validity = cvOk;
  Reason = 0;
  std::string address = LowerCase(Trim(EMailAddress));
  // An explicitly trusted certificate goes straight to chain validation.
  if (Certificate && !IsExplicitlyTrusted(*Certificate)) {
    const TElCertificateExtensions& ext = Certificate->GetExtensions();
    const TElGeneralNames* san =
        HasCertificateExtension(*Certificate, xkSubjectAlternativeName) ? ext.SubjectAlternativeName.Content.get() : nullptr;
    // The address is compared only when one was given and the certificate names at least one mail
    // address among its alternative names; otherwise this check passes.
    bool matched = address.empty() || !san || san->FindNameByType(gnRFC822Name) < 0;
    for (int32_t i = 0; san && !matched && i < san->GetCount(); ++i)
      if (san->GetName(i)->NameType == gnRFC822Name)
        matched = LowerCase(Trim(san->GetName(i)->RFC822Name)) == address;
    if (matched) {
      bool fail = false;
      // Each usage extension restricts only when present: key usage must then allow
      // digitalSignature or nonRepudiation, and extended key usage must name emailProtection.
      if (HasCertificateExtension(*Certificate, xkKeyUsage))
        fail = !ext.KeyUsage.DigitalSignature && !ext.KeyUsage.NonRepudiation;
      if (!fail && HasCertificateExtension(*Certificate, xkExtendedKeyUsage)) fail = !ext.ExtendedKeyUsage.EmailProtection;
      if (fail && !IdentityFailure(Certificate, vrNoKeyUsage, Validity, Reason)) return;
    } else if (!IdentityFailure(Certificate, vrIdentityMismatch, Validity, Reason)) {
      return;
    }
  }
  // Validate resets Validity and Reason, so a failure that a handler accepted leaves no trace in
  // the result.
  Validate(Certificate, AdditionalCertificates, CompleteChainValidation, ValidationMoment, Validity, Reason);
}

// --- result combination --------------------------------------------------------

void TElX509CertificateValidator::ProcessCAResults(TElX509ChainEntryValidationResultList& List,
                                                   const TElX509Certificate* Certificate,
                                                   bool CompleteChainValidation, TSBCertificateValidity& Validity,
                                                   TSBCertificateValidityReason& Reason, bool& Trusted,
                                                   bool& Continue) {
  // Folds a list of verdicts into one and trims the list to the entries worth following.
  // ProcessEntry calls it with the verdicts of one certificate under its candidate issuers,
  // LevelWalk with those of a whole level. On return Continue tells whether any entry is left,
  // except under csvsNoCrossCertification, where the first entry's own flag is taken over.
  TElX509CertificateValidatorLogger& log = L();
  TSBX509CrossCertificationValidationStrategy strategy = FCrossCertificationValidationStrategy;
  log.Log("Processing CA validation results" +
          (Certificate ? " for certificate (" + CertificateToString(Certificate, false) + ")" : std::string()) +
          " and getting cumulative validity figures");
  log.Log("Total results to process: " + std::to_string(List.GetCount()));
  if (List.GetCount() > 1) {
    log.Log("This is a cross-certification scenario: several different CAs were found");
    log.Log(StrategyToString(strategy) +
            " strategy will be applied to construct the final validation result if conflicting intermediary "
            "results are encountered");
    if (strategy == csvsNoCrossCertification)
      log.Log("As cross certification validation strategy is set to 'no cross certification', only the first CA "
              "validation result will be considered, and the rest will be discarded");
  } else if (List.GetCount() == 0) {
    log.Log("The provided list is empty, meaning no CAs were found");
  }
  auto cumulative = [&](const char* Prefix) {
    log.Log(std::string(Prefix) + log.ValidityToString(Validity) + ", reason: " + log.ReasonsToString(Reason) +
            ", trusted: " + BoolToText(Trusted) + ", continuing: " + BoolToText(Continue));
  };
  if (strategy == csvsNoCrossCertification && List.GetCount() > 0) {
    const TElX509ChainEntryValidationResult& first = *List.GetItem(0);
    Validity = first.Validity;
    Reason = first.Reason;
    Trusted = first.Trusted;
    Continue = first.Continue;
    while (List.GetCount() > 1) List.Delete(1);
    cumulative("Cumulative validity for this set of results is ");
    return;
  }
  if (List.GetCount() == 0) {
    // No verdict at all counts as an unknown issuer, not as success.
    Validity = cvChainUnvalidated;
    Reason = ReasonBit(vrUnknownCA);
    Trusted = false;
    Continue = false;
  } else {
    // Verdicts are counted and their reasons united by validity value, so the final reason names
    // only the causes behind the chosen verdict and not those of the other entries.
    int32_t counts[5] = {0, 0, 0, 0, 0};
    TSBCertificateValidityReason unions[5] = {0, 0, 0, 0, 0};
    const TElX509ChainEntryValidationResult* trustedOk = nullptr;
    for (int32_t i = 0; i < List.GetCount(); ++i) {
      const TElX509ChainEntryValidationResult& e = *List.GetItem(i);
      if (e.Validity <= cvChainUnvalidated) {
        ++counts[e.Validity];
        unions[e.Validity] |= e.Reason;
      }
      if (!trustedOk && e.Validity == cvOk && e.Trusted) trustedOk = &e;
    }
    // Takes the first verdict in Order that occurs in the list, or cvStorageError when none does;
    // that default is why the second order below need not name it.
    auto pick = [&](std::initializer_list<TSBCertificateValidity> Order) {
      Validity = cvStorageError;
      for (TSBCertificateValidity v : Order)
        if (counts[v] > 0) {
          Validity = v;
          break;
        }
      Reason = unions[Validity];
    };
    // The order makes the strategy. For one cvOk and one cvInvalid issuer, the pessimistic order
    // gives cvInvalid and the other cvOk. Under the first a single bad path spoils the result,
    // under the second a single good one saves it.
    if (strategy == csvsPessimistic) {
      pick({cvInvalid, cvSelfSigned, cvChainUnvalidated, cvStorageError, cvOk});
    } else {
      pick({cvOk, cvInvalid, cvSelfSigned, cvChainUnvalidated});
    }
    Trusted = false;
    // A trusted path takes precedence among the good ones: its reason replaces the union, so
    // remarks from untrusted paths do not cling to the result.
    if (Validity == cvOk && trustedOk) {
      Trusted = true;
      Reason = trustedOk->Reason;
    }
    // Without complete validation, failed entries are not followed: the pessimistic strategy drops
    // the whole list once the combined verdict is bad, the others only the failing entries.
    // Running backwards keeps the remaining indexes right while entries are deleted.
    for (int32_t i = List.GetCount() - 1; i >= 0; --i) {
      const TElX509ChainEntryValidationResult& e = *List.GetItem(i);
      bool drop = strategy == csvsPessimistic ? (Validity != cvOk && !CompleteChainValidation)
                                              : (!CompleteChainValidation && e.Validity != cvOk);
      if (drop) List.Delete(i);
    }
  }
  Continue = false;
  // Second filter: an entry may be valid and still be a dead end, because a handler or the cache
  // has settled it.
  for (int32_t i = List.GetCount() - 1; i >= 0; --i)
    if (!List.GetItem(i)->Continue) List.Delete(i);
  Continue = List.GetCount() > 0;
  log.Log("Validation results processing finished, leaving " + std::to_string(List.GetCount()) +
          " next-level CA entries");
  cumulative("Cumulative validity for this batch ");
}

// --- the level walk ---------------------------------------------------------------

void TElX509CertificateValidator::LevelWalk(const TElX509Certificate* C0, TElCustomCertStorage* A, bool F,
                                            TDateTime M, const TElValidationPath& S,
                                            TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason,
                                            int32_t Level, std::vector<TElCertificateRef>* Anchors) {
  // Validates C0 breadth-first: level 0 is C0, and each later level holds the issuers found for
  // the one before. S is the path that leads to C0, empty for an outer run. Level shifts the path
  // length count when C0 itself already sits above other certificates.
  TElX509CertificateValidatorLogger& log = L();
  Validity = cvOk;
  Reason = 0;
  if (!C0) {
    Validity = cvStorageError;
    return;
  }
  // C0 is already being validated further down the path in S, so walking on would recurse without
  // end. The loop is reported through vrChainLoop even when it is ignored and the verdict is cvOk.
  if (PathContains(S, TElValidationPathItem::pkCertificate, C0->GetCertificateBytes())) {
    log.Log("Certificate entry found on stack: chain loop detected, exiting");
    if (FIgnoreChainLoops) {
      log.Log("Chain loop ignored, skipping validation");
      Validity = cvOk;
    } else {
      Validity = cvChainUnvalidated;
    }
    Reason |= ReasonBit(vrChainLoop);
    return;
  }
  TSBCertificateValidity cv;
  TSBCertificateValidityReason cr;
  // A cached verdict names no anchor: a walk that gathers anchors reads
  // the main cache for none of its certificates.
  if (FCacheValidationResults && !Anchors && FindInCache(GetMainValidationCache(), *C0, M, cv, cr)) {
    bool ignore = false;
    if (OnCertificateFoundInCache) OnCertificateFoundInCache(this, C0, cv, cr, ignore);
    if (!ignore) {
      log.Log("Certificate " + SubjectText(C0) + " found in the cache (validity: " + log.ValidityToString(cv) +
              ", reason: " + log.ReasonsToString(cr) + "), skipping the validation routine");
      Validity = cv;
      Reason = cr;
      return;
    }
  }
  // This return and the one inside the loop bypass the caching at the end, so a verdict caused by
  // lack of time is not kept.
  if (TimeExceeded()) {
    Validity = cvInvalid;
    Reason = ReasonBit(vrFailure);
    return;
  }
  WalkState w;
  w.F = F;
  w.M = M;
  w.Base = Level;
  w.Anchors = Anchors;
  w.Validity = &Validity;
  w.Reason = &Reason;
  // The walk uses its own decoded copy: list entries share ownership of their certificates, and
  // the signature check needs one that is not const, while C0 stays the caller's.
  auto x0 = std::make_shared<TElX509Certificate>();
  x0->LoadFromBuffer(C0->GetCertificateBytes());
  if (A) {
    for (int32_t i = 0; i < A->GetCount(); ++i)
      if (TElCertificateRef c = A->GetCertificate(i)) w.Work.Add(c.get(), false);
  }
  if (TElX509CertificateChain* chain = C0->GetChain()) {
    for (int32_t i = 0; i < chain->GetCount(); ++i) {
      const TElX509Certificate* c = chain->GetCertificate(i);
      // The chain usually contains the certificate itself; it is left out, as it is no issuer
      // candidate for itself.
      if (!c || c->SameBinary(C0)) continue;
      w.Work.Add(c, false);
      if (FIdentified->IndexOf(c) < 0) FIdentified->Add(c, false);
    }
  }
  TElX509ChainEntryValidationResultList current;
  // The first entry starts as valid without reasons; later entries start with the verdict of the
  // path below them.
  current.GetItem(current.Add(x0, cvOk, 0, false, true, false))->Path = S;
  while (current.GetCount() > 0) {
    if (TimeExceeded()) {
      Validity = cvInvalid;
      Reason = ReasonBit(vrFailure);
      return;
    }
    log.Log("Starting validation of certificate tree level #" + std::to_string(w.N) +
            " (total entries: " + std::to_string(current.GetCount()) + ")");
    w.LevelResults.Clear();
    w.Next.Clear();
    for (int32_t j = 0; j < current.GetCount(); ++j) {
      TElX509ChainEntryValidationResult& e = *current.GetItem(j);
      const TElX509Certificate& x = *e.Certificate;
      log.Log("Processing tree level #" + std::to_string(w.N) + " entry #" + std::to_string(j + 1));
      // An issuer that already occurs on its own path closes a circle, as when A is certified by B
      // and B by A. The check is made per path, so one certificate may still appear on two
      // separate branches.
      if (PathContains(e.Path, TElValidationPathItem::pkCertificate, x.GetCertificateBytes())) {
        log.Log("Certificate entry found in the validation stack, indicating a cycle in the certificate chain "
                "(graph). Proceeding with this subchain will result in an infinite loop. Exiting with Storage "
                "Error/Failure sub-result.");
        TSBCertificateValidity v = cvChainUnvalidated;
        if (FIgnoreChainLoops) {
          log.Log("Chain loop ignored, skipping validation");
          v = cvOk;
        }
        w.LevelResults.Add(e.Certificate, v, ReasonBit(vrChainLoop), false, false, false);
        continue;
      }
      bool hit = false, fromMain = false;
      if (FCacheValidationResults) {
        // The interim cache is read even while anchors are gathered. It holds only certificates
        // handled in this same walk, whose anchors were recorded at that time.
        fromMain = !Anchors && FindInCache(GetMainValidationCache(), x, M, cv, cr);
        hit = fromMain || FindInCache(w.Interim, x, M, cv, cr);
        if (hit && OnCertificateFoundInCache) {
          bool ignore = false;
          OnCertificateFoundInCache(this, &x, cv, cr, ignore);
          hit = !ignore;
        }
      }
      if (hit) {
        log.Log("Certificate " + SubjectText(&x) + " found in the " + (fromMain ? "main" : "interim") +
                " cache with validity " + log.ValidityToString(cv) + " and reason " + log.ReasonsToString(cr));
        log.Log("Using the cached validation result for the current subpath and jumping over to the next subpath");
        TSBCertificateValidity v;
        TSBCertificateValidityReason r;
        // The cached verdict is about x alone; combining it with e's verdict carries along what
        // was found on the path below.
        CombineValidity(e.Validity, e.Reason, cv, cr, v, r);
        log.Log("Cumulative validity (current + cached) is " + log.ValidityToString(v) + ", reason is " +
                log.ReasonsToString(r));
        // An OK in the main cache stands for a chain validated to its end, so it serves as an
        // anchor. An interim OK does not: it covers x and its direct issuers, whose own chains
        // this walk is still following.
        if (fromMain && v == cvOk) {
          w.HasAnchor = true;
          w.AnchorReason = r;
        }
        // Continue is false, so the issuers of a cached certificate are not walked again.
        w.LevelResults.Add(e.Certificate, v, r, false, true, false);
        AddUsedCertificate(x);
        continue;
      }
      ProcessEntry(w, e);
      if (w.Terminate) {
        log.Log("Terminating CA validation loop");
        break;
      }
    }
    log.Log("Finished processing tree level #" + std::to_string(w.N));
    log.Log("Generating cumulative 'per-level' results out of " + std::to_string(w.LevelResults.GetCount()) +
            " individual results");
    TSBCertificateValidity lv;
    TSBCertificateValidityReason lr;
    bool lt, lc;
    ProcessCAResults(w.LevelResults, nullptr, F, lv, lr, lt, lc);
    log.Log("Level validity is " + log.ValidityToString(lv) + ", reason is " + log.ReasonsToString(lr) +
            "; flagging that as interim final validity.");
    if (w.N == 0) {
      Validity = lv;
      Reason = lr;
    } else {
      // From level 1 on the failing certificate is an issuer, not C0. C0 therefore becomes
      // cvChainUnvalidated, while the reasons of all levels add up.
      if (Validity == cvOk && lv != cvOk) Validity = cvChainUnvalidated;
      Reason |= lr;
    }
    if (w.Terminate) {
      log.Log("Terminating main validation loop");
      break;
    }
    // The queued issuers become the current level; Next gets a fresh list because its contents
    // were moved away.
    current = std::move(w.Next);
    w.Next = TElX509ChainEntryValidationResultList();
    ++w.N;
    log.Log("Proceeding to tree level #" + std::to_string(w.N) + " with " + std::to_string(current.GetCount()) +
            " certificates");
  }
  if (w.HasAnchor) {
    log.Log("One of intermediary CA certificates is trusted, checking if we can pass that as the final validation "
            "result");
    // One good path to an anchor outweighs failures on other paths, unless the strategy is
    // pessimistic. Then the anchor only lifts a verdict of cvChainUnvalidated, and cvInvalid or
    // cvSelfSigned stands.
    if (FCrossCertificationValidationStrategy != csvsPessimistic) {
      Validity = cvOk;
      Reason = w.AnchorReason;
      log.Log("Yes, the chosen strategy allows us to do that");
    } else if (Validity == cvOk || Validity == cvChainUnvalidated) {
      Validity = cvOk;
      Reason = w.AnchorReason;
      log.Log("Yes, the chosen strategy and final validity allow us to do that");
    }
  }
  if (FCacheValidationResults) {
    log.Log("Adding checked certificate to the main cache with validity " + log.ValidityToString(Validity) +
            " and reason " + log.ReasonsToString(Reason));
    AddToCache(GetMainValidationCache(), *C0, M, Validity, Reason);
    // The interim verdicts cover single steps of the chain. They may enter the main cache, where
    // an OK counts as an anchor, only once the whole walk has come out valid.
    if (Validity == cvOk) {
      log.Log("As the validation was successful, adding the contents of the interim cache to the main cache");
      MergeInterimCache(w.Interim);
    }
  }
}

// Runs all checks on one certificate and queues its issuers. The checks of x itself come first and
// set v, r and stop; then each candidate issuer gets a verdict of its own, starting from these;
// last, the combined verdict decides whether the walk ends here. stop means that no further check
// is needed or wanted, not that x failed.
void TElX509CertificateValidator::ProcessEntry(WalkState& W, TElX509ChainEntryValidationResult& E) {
  TElX509CertificateValidatorLogger& log = L();
  TElCertificateRef xref = E.Certificate;
  TElX509Certificate& x = *xref;
  const TSBX509CrossCertificationValidationStrategy strategy = FCrossCertificationValidationStrategy;
  log.Log("Certificate " + SubjectText(&x) +
          " not present in the cache, or validation result caching is turned off. Running the full validation "
          "procedure.");
  // x joins its own path before the issuers are looked up, so that their copies of the path
  // contain it and a loop back to x is noticed.
  E.Path.push_back(CertificatePathItem(x));
  TElX509ChainEntryValidationResultList perCA;
  if (OnBeforeCertificateProcessing) OnBeforeCertificateProcessing(this, &x, E.Validity, E.Reason);
  log.CertificateProcessingStarted(&x);
  AddUsedCertificate(x);
  // Starts from the verdict of the certificates below x, so a failure there is carried upwards.
  TSBCertificateValidity v = E.Validity;
  TSBCertificateValidityReason r = E.Reason;
  bool trusted = false, stop = false;
  if (IsBlocked(x)) {
    log.Log("Certificate is blocked");
    v = cvInvalid;
    r |= ReasonBit(vrBlocked);
    stop = !FValidateInvalidCertificates;
  }
  // A critical extension that was not understood or did not parse makes the
  // certificate unusable (RFC 5280, 4.2).
  if (x.GetUnprocessedCriticalExtensions()) {
    log.Log("Certificate contains an unsupported or malformed critical extension");
    v = cvInvalid;
    r |= ReasonBit(vrBadData);
    stop = stop || !FValidateInvalidCertificates;
  }
  if (!stop) {
    // Trust is looked up only when no earlier finding stopped the checks, so a blocked certificate
    // does not pass as trusted unless FValidateInvalidCertificates keeps the checks going.
    trusted = IsExplicitlyTrusted(x);
    if (trusted) log.Log("Certificate is explicitly trusted");
  }
  // In a mode other than wahError a weak hash is only noted in the reason; with wahError it makes
  // the certificate invalid.
  if (!stop && (!trusted || FCheckStrongAlgorithmForTrusted) && FWeakAlgorithmHandlingMode != wahIgnore &&
      IsWeakSignature(x)) {
    r |= ReasonBit(vrWeakAlgorithm);
    if (FWeakAlgorithmHandlingMode == wahError) {
      v = cvInvalid;
      stop = !FValidateInvalidCertificates;
    }
  }
  // A trusted certificate whose period need not be checked is finished here, unless complete
  // validation is forced for trusted ones. A stop set earlier stays in force.
  if (stop || (trusted && !FCheckValidityPeriodForTrusted)) {
    stop = stop || !FForceCompleteChainValidationForTrusted;
  } else {
    log.Log("Checking validity period (should be valid on " + LogDateTimeText(W.M) + ")");
    CheckValidityPeriod(x, W.M, v, r);
    // A trusted certificate within its period needs no issuer; stop skips the signature, extension
    // and revocation checks below.
    if (trusted && v == cvOk && !FForceCompleteChainValidationForTrusted) stop = true;
  }
  if (v == cvInvalid && !FValidateInvalidCertificates) stop = true;

  const bool selfSigned = x.GetSelfSigned();
  TElX509CACertificateList candidates;
  if (selfSigned || (trusted && !FForceCompleteChainValidationForTrusted)) {
    // The single null entry makes the candidate loop run once, so that a verdict is recorded
    // although no issuer is looked for.
    candidates.Add(nullptr, false, false);
    log.Log("Certificate is self-signed or trusted, no chain validation will be performed");
  } else {
    log.Log("Certificate is not self-signed, so looking for its CA(s)");
    FindCACertificates(&W.Work, x, candidates);
    // Goes backwards, because a handler may refuse a candidate and deleting it shifts those behind
    // it.
    for (int32_t i = candidates.GetCount() - 1; i >= 0; --i) {
      bool proceed = true;
      TElX509CACertificateListEntry* c = candidates.GetItem(i);
      if (OnCACertificateFound) OnCACertificateFound(this, &x, c->Certificate.get(), c->Trusted, proceed);
      if (!proceed) candidates.Delete(i);
    }
    if (candidates.GetCount() > 0) {
      log.Log(std::to_string(candidates.GetCount()) + " CA certificate(s) have been found:");
      for (int32_t i = 0; i < candidates.GetCount(); ++i) {
        TElX509CACertificateListEntry* c = candidates.GetItem(i);
        log.Log("  - " + CertificateToString(c->Certificate.get(), false) + (c->Trusted ? " (trusted)" : ""));
      }
    } else {
      log.Log("No CA certificates have been found");
      TElCertificateRef supplied;
      if (OnCACertificateNeeded) OnCACertificateNeeded(this, &x, supplied);
      if (supplied && FCachedCACertificates->IndexOf(supplied.get()) < 0)
        FCachedCACertificates->Add(supplied.get(), false);
      // Added even when it is null: the loop below must run once to report the unknown issuer.
      candidates.Add(supplied, false, false);
    }
  }
  if (candidates.GetCount() == 0) log.Log("WARNING: Inconsistent state reached. CA list is empty while it shouldn't.");

  for (int32_t k = 0; k < candidates.GetCount(); ++k) {
    TElCertificateRef cref = candidates.GetItem(k)->Certificate;
    const bool candidateTrusted = candidates.GetItem(k)->Trusted;
    log.Log("Processing CA certificate " + std::to_string(k + 1) + " of " + std::to_string(candidates.GetCount()) +
            " (" + CertificateToString(cref.get(), true) + ")");
    // Each candidate starts from the same v and r, so the failure of one issuer does not affect
    // the next.
    TSBCertificateValidity s = v;
    TSBCertificateValidityReason q = r;
    if (OnBeforeCertificateValidation) OnBeforeCertificateValidation(this, &x, cref.get());
    log.CertificateValidationStarted(&x, cref.get(), s, q);
    bool caTrusted = false;
    if (cref) {
      caTrusted = candidateTrusted;
      log.Log(caTrusted ? "The processed CA certificate is explicitly trusted"
                        : "The processed CA certificate is not explicitly trusted");
    } else {
      log.Log("CA entry is NULL, meaning this certificate is either self-signed (OK), or we were unable to retrieve "
              "a CA certificate for it (not that good)");
      if (selfSigned) {
        log.Log("This certificate is self-signed");
        // A self-signed certificate is its own issuer, so its own trust is what counts for the
        // issuer.
        caTrusted = trusted;
      }
    }
    const TElX509Certificate* c = cref.get();
    if (!stop) {
      if (selfSigned) {
        log.Log("Certificate is self-signed and is a CA for itself");
        // Points at x itself, so that the revocation check below has an issuer to work with.
        c = &x;
        trusted = caTrusted;
        if (CertificateSignedBy(x, x)) {
          log.Log("Certificate signature is OK");
          // An earlier failure (a validity period, say) stands.
          if (s != cvInvalid) s = trusted ? cvOk : cvSelfSigned;
        } else {
          log.Log("Certificate signature is invalid");
          q |= ReasonBit(vrInvalidSignature);
          s = cvInvalid;
        }
        if (FImplicitlyTrustSelfSignedCertificates && s == cvSelfSigned) s = cvOk;
      } else if (c) {
        // An issuer is at hand now, so an unknown issuer bit carried in with the verdict no longer
        // holds.
        q &= ~ReasonBit(vrUnknownCA);
        log.Log("Checking CA certificate extensions");
        // The base is added so that path length limits count the certificates below this walk too:
        // at level 1 with a base of 1, the issuer needs a limit of at least 2, or none.
        if (CheckCAExtensions(x, *c, W.N + W.Base)) {
          if (!CertificateSignedBy(x, *c)) {
            log.Log("Certificate signature is invalid");
            q |= ReasonBit(vrInvalidSignature);
            s = cvInvalid;
          }
        } else {
          s = cvInvalid;
          q |= ReasonBit(vrCAUnauthorized);
        }
      } else {
        log.Log("CA certificate not found for this certificate, can't proceed with chain validation");
        TElRDNConverter names;
        log.Log("(certificate expected: " + names.SaveToString(x.GetIssuerRDN()) + ")");
        s = cvInvalid;
        q |= ReasonBit(vrUnknownCA);
      }
      // Revocation of a self-signed certificate is checked only on demand. This runs after the
      // signature check, so a certificate already found invalid can be passed over.
      if (!selfSigned || FForceRevocationCheckForRoot) RevocationCheck(&W.Work, x, c, W.M, E.Path, s, q);
    }
    // Without complete validation only a valid step leads on to the issuer; the handler below may
    // change that for one issuer.
    bool cont = s == cvOk || W.F;
    // Handlers and the result list get null for a self-signed certificate, which has no separate
    // issuer to follow.
    if (c == &x) c = nullptr;
    log.CertificateValidationFinished(&x, c, s, q);
    if (OnAfterCertificateValidation) OnAfterCertificateValidation(this, &x, c, s, q, cont);
    // The entry names the issuer but carries the verdict on x under that issuer. When it becomes
    // an entry of the next level, this verdict is what the issuer's own checks start from.
    int32_t idx = perCA.Add(c ? cref : nullptr, s, q, caTrusted, cont, true);
    TElValidationPath& path = perCA.GetItem(idx)->Path;
    path.insert(path.end(), E.Path.begin(), E.Path.end());
  }

  bool levelTrusted = false, cont = false;
  ProcessCAResults(perCA, &x, W.F, v, r, levelTrusted, cont);
  // The index is kept because the handler below may still change this verdict.
  const int32_t levelIndex = W.LevelResults.Add(xref, v, r, levelTrusted, cont, false);
  // Tells an anchor set in this call from one found earlier: only the former is withdrawn when a
  // handler turns the verdict down.
  const bool hadAnchor = W.HasAnchor;
  bool terminating = false;
  // Under these two strategies a single failure settles the walk, unless the complete chain was
  // asked for. The issuers already queued are discarded with it.
  if (v != cvOk && (strategy == csvsPessimistic || strategy == csvsNoCrossCertification) && !W.F) {
    log.Log("Current level CA validity is not OK. Current processing strategy instructs us to terminate the "
            "validation process.");
    *W.Validity = v;
    *W.Reason = r;
    W.Next.Clear();
    terminating = true;
  } else if (trusted && v == cvOk) {
    log.Log("At least one CA certificate is trusted");
    // A trusted, valid certificate ends the walk with its own verdict. Otherwise the anchor is
    // only noted, and LevelWalk weighs it after the remaining levels are done.
    if (!FForceCompleteChainValidationForTrusted && !W.F && strategy != csvsPessimistic) {
      log.Log("We are instructed not to perform chain validation for it");
      *W.Validity = v;
      *W.Reason = r;
      W.Next.Clear();
      terminating = true;
    } else {
      log.Log("But we are instructed to continue the validation until the whole chain is processed");
      W.HasAnchor = true;
      W.AnchorReason = r;
    }
  }
  log.CertificateProcessingFinished(&x, v, r);
  // The handler sees the walk's decision in doContinue and may overturn it either way.
  bool doContinue = !terminating;
  if (OnAfterCertificateProcessing) {
    const TSBCertificateValidity before = v;
    const TSBCertificateValidityReason beforeReason = r;
    OnAfterCertificateProcessing(this, &x, v, r, doContinue);
    // A handler's verdict is the level's result from here on.
    if (v != before || r != beforeReason) {
      if (TElX509ChainEntryValidationResult* e = W.LevelResults.GetItem(levelIndex)) {
        e->Validity = v;
        e->Reason = r;
      }
      // The final verdict was written above, before the handler ran, and has to be brought in line
      // with the handler's.
      if (terminating) {
        *W.Validity = v;
        *W.Reason = r;
      }
      // An anchor found through this certificate stands only while it is valid.
      if (!hadAnchor && W.HasAnchor && v != cvOk) W.HasAnchor = false;
    }
  }
  terminating = !doContinue;
  // A trust anchor reached on a path valid up to it. Where the walk meets
  // the first anchors it ends (or goes on through trusted issuers alone):
  // an anchor further on another path validates nothing a nearer one did
  // not.
  if (W.Anchors && v == cvOk && (trusted || (selfSigned && FImplicitlyTrustSelfSignedCertificates))) {
    auto recorded = [&](ByteSpan Encoding) {
      return std::any_of(W.Anchors->begin(), W.Anchors->end(),
                         [&](const TElCertificateRef& A) { return SameBytes(A->GetCertificateBytes(), Encoding); });
    };
    // Anchors on the nearest level are all recorded. Deeper ones count only if the certificate
    // directly below was recorded itself.
    const bool nearest = W.AnchorLevel < 0 || W.AnchorLevel == W.N;
    // The last path item is x, so the one before it is the certificate x issued: for leaf, A, B
    // the size is 3 and item 1 is A. The size test covers a path holding x alone.
    const bool above = E.Path.size() >= 2 && recorded(E.Path[E.Path.size() - 2].Encoding);
    if ((nearest || above) && !recorded(x.GetCertificateBytes())) {
      if (W.AnchorLevel < 0) W.AnchorLevel = W.N;
      W.Anchors->push_back(xref);
    }
  }
  // Done after the handler, so its verdict is the one cached, and before the return below, so the
  // certificate that ends the walk is cached too.
  if (FCacheValidationResults) {
    log.Log("Adding certificate " + SubjectText(&x) + " to the interim cache");
    AddToCache(W.Interim, x, W.M, v, r);
  }
  if (terminating) {
    W.Terminate = true;
    return;
  }
  // What ProcessCAResults left in perCA becomes part of the next level. Next already holds the
  // issuers of this level's earlier entries.
  perCA.MergeInto(W.Next);
}

// Runs the CRL and OCSP checks in the order the preference sets. S and Q are shared by both
// checks, so the second sees what the first found; the four flags tell whether information was
// present and whether it was good.
void TElX509CertificateValidator::RevocationCheck(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                  const TElX509Certificate* C, TDateTime M,
                                                  const TElValidationPath& Stack, TSBCertificateValidity& S,
                                                  TSBCertificateValidityReason& Q) {
  TElX509CertificateValidatorLogger& log = L();
  bool crlPresent = false, ocspPresent = false, crlGood = false, ocspGood = false, openEnded = false;
  // Evaluated again before each check: when the CRL check has made S invalid, the OCSP check is
  // skipped unless invalid certificates are to be validated fully.
  auto allowed = [&] { return S != cvInvalid || FValidateInvalidCertificates; };
  auto crl = [&] {
    if (FCheckCRL && allowed()) PerformCRLCheck(Storage, X, C, M, Stack, S, Q, crlPresent, crlGood);
  };
  auto ocsp = [&] {
    if (FCheckOCSP && allowed()) PerformOCSPCheck(Storage, X, C, M, Stack, S, Q, ocspPresent, openEnded, ocspGood);
  };
  log.Log("Running revocation check");
  switch (FRevocationCheckPreference) {
    case rcpCheckBoth:
      log.Log("Revocation check preference: CRL and OCSP");
      crl();
      ocsp();
      break;
    case rcpPreferOCSP: {
      log.Log("Revocation check preference: OCSP then CRL");
      ocsp();
      bool notVerified = (Q & ReasonBit(vrOCSPNotVerified)) != 0;
      // A verified OCSP response that is open-ended while such responses are disliked. CRLs are
      // then consulted in addition, not because OCSP failed.
      bool openCase = ocspPresent && !notVerified && FDislikeOpenEndedOCSPs && openEnded;
      if (!ocspPresent || (FDislikeOpenEndedOCSPs && openEnded) || notVerified) {
        log.Log(openCase ? "OCSP response is open ended, proceeding with CRL check"
                         : "OCSP check was not possible or unsuccessful, proceeding with CRL check");
        crl();
        // The verified OCSP response still counts, so an unverifiable CRL is not held against the
        // certificate in this case.
        if (openCase) Q &= ~ReasonBit(vrCRLNotVerified);
      }
      break;
    }
    case rcpPreferCRL:
      log.Log("Revocation check preference: CRL then OCSP");
      crl();
      // OCSP is the fallback here: it is asked only when no CRL was present or the one found could
      // not be verified.
      if (!crlPresent || (Q & ReasonBit(vrCRLNotVerified))) {
        log.Log("CRL check was not possible or unsuccessful, proceeding with OCSP check");
        ocsp();
      }
      break;
  }
  if (!FMandatoryCRLCheck && !FMandatoryOCSPCheck && FMandatoryRevocationCheck && (crlPresent || ocspPresent) &&
      !crlGood && !ocspGood) {
    S = cvInvalid;
    log.Log("Failed to retrieve adequate revocation information");
  }
  log.Log("Revocation check completed");
}

namespace {

// Process-wide switches, atomic so that threads can read and set them without a lock.
std::atomic<bool> gUseSharedSystemStorages{true};
std::atomic<bool> gIgnoreExpiredMSCTLSigningCert{false};
// Serialises the template's one-time opening of its stores for the
// validators that copy them.
std::mutex gTemplateStoresLock;

const char* const kTrustedStores[] = {"Root", "Trust", "TrustedPublisher", "AuthRoot", "TrustedPeople"};
const char* const kCAStores[] = {"CA", "UserDS", "ADDRESSBOOK"};
const char* const kBlockedStores[] = {"Disallowed"};

std::mutex gSystemStorageFactoryLock;
TSBSystemStorageFactory gSystemStorageFactory;

// Opens the named stores through the installed factory, or as system folder stores when none is
// set. It always returns a storage, so callers see a non-null pointer and do not try to open
// again.
template <size_t N>
std::unique_ptr<TElCustomCertStorage> OpenSystemStorage(const char* const (&Names)[N]) {
  // The factory is copied under the lock and called outside it: opening stores may take long, and
  // a factory that called SetSystemStorageFactory would otherwise deadlock.
  TSBSystemStorageFactory factory;
  {
    std::lock_guard<std::mutex> g(gSystemStorageFactoryLock);
    factory = gSystemStorageFactory;
  }
  if (factory) {
    std::unique_ptr<TElCustomCertStorage> opened;
    try {
      opened = factory(std::vector<std::string>(std::begin(Names), std::end(Names)));
    } catch (const std::exception& e) {
      // Ordinary errors are absorbed, so an unreadable store does not fail the validation; fatal
      // ones must get through.
      if (IsFatalException(e)) throw;
    }
    // A store that cannot be read holds no trust.
    return opened ? std::move(opened) : std::make_unique<TElMemoryCertStorage>();
  }
  auto s = std::make_unique<TElSystemFolderCertStorage>();
  for (const char* n : Names) s->GetSystemStores().push_back(n);
  try {
    s->Open();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  return s;
}

// The validator's own list of the template's certificates. A certificate
// with neither a key nor an origin is only ever read, so the list holds the
// template's object itself: a copy would decode each certificate of the
// system stores again for every validator. One that carries more is copied
// without its key.
class TSharedCertList : public TElMemoryCertStorage {
public:
  void Share(TElCertificateRef Certificate) { AddOwned(std::move(Certificate)); }
};

std::unique_ptr<TElCustomCertStorage> CopyStorage(TElCustomCertStorage* Source) {
  auto s = std::make_unique<TSharedCertList>();
  // A null source gives an empty list, not null, so the accessors do not try to initialize on
  // every call.
  if (!Source) return s;
  Source->BeginRead();
  try {
    for (int32_t i = 0; i < Source->GetCount(); ++i) {
      // The inner handler skips a single certificate that cannot be taken over and goes on with
      // the rest. The outer one only makes sure that the read lock is released.
      try {
        TElCertificateRef c = Source->GetCertificate(i);
        if (!c) continue;
        if (!c->GetPrivateKeyExists() && c->GetOrigin() == 0) s->Share(std::move(c));
        else s->Add(c.get(), false);
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
    }
  } catch (...) {
    Source->EndRead();
    throw;
  }
  Source->EndRead();
  return s;
}

}  // namespace

void SetSystemStorageFactory(TSBSystemStorageFactory Factory) {
  std::lock_guard<std::mutex> g(gSystemStorageFactoryLock);
  gSystemStorageFactory = std::move(Factory);
}

bool GetUseSharedSystemStorages() noexcept { return gUseSharedSystemStorages.load(); }
void SetUseSharedSystemStorages(bool Value) noexcept { gUseSharedSystemStorages.store(Value); }
bool GetIgnoreExpiredMSCTLSigningCert() noexcept { return gIgnoreExpiredMSCTLSigningCert.load(); }
void SetIgnoreExpiredMSCTLSigningCert(bool Value) noexcept { gIgnoreExpiredMSCTLSigningCert.store(Value); }

// Fills whichever of the three lists are still null. With sharing on, a validator copies the
// template's lists; the template itself, or any validator with sharing off, opens the stores
// directly.
void TElX509CertificateValidator::InitializeSystemStorages() {
  TElX509CertificateValidator* tpl = GetCertificateValidatorTpl();
  // The test against this matters: the template runs this same method under gTemplateStoresLock,
  // and without it would take the non-recursive lock a second time.
  if (GetUseSharedSystemStorages() && tpl != this) {
    {
      std::lock_guard<std::mutex> g(gTemplateStoresLock);
      tpl->InitializeSystemStorages();
    }
    if (!FWinTrusted) FWinTrusted = CopyStorage(tpl->FWinTrusted.get());
    if (!FWinCA) FWinCA = CopyStorage(tpl->FWinCA.get());
    if (!FWinBlocked) FWinBlocked = CopyStorage(tpl->FWinBlocked.get());
    return;
  }
  if (!FWinTrusted) FWinTrusted = OpenSystemStorage(kTrustedStores);
  if (!FWinCA) FWinCA = OpenSystemStorage(kCAStores);
  if (!FWinBlocked) FWinBlocked = OpenSystemStorage(kBlockedStores);
}

TElCustomCertStorage* TElX509CertificateValidator::SystemTrusted() {
  // Null means that system stores are not in use, and callers test for it. The first access fills
  // all three lists together, so the other two accessors find theirs ready.
  if (!UseSystemStores()) return nullptr;
  if (!FWinTrusted) InitializeSystemStorages();
  return FWinTrusted.get();
}

TElCustomCertStorage* TElX509CertificateValidator::SystemCA() {
  if (!UseSystemStores()) return nullptr;
  if (!FWinCA) InitializeSystemStorages();
  return FWinCA.get();
}

TElCustomCertStorage* TElX509CertificateValidator::SystemBlocked() {
  if (!UseSystemStores()) return nullptr;
  if (!FWinBlocked) InitializeSystemStorages();
  return FWinBlocked.get();
}

// The one validator whose opened system stores the others copy. It is created on first use, and
// callers do not own it.
TElX509CertificateValidator* GetCertificateValidatorTpl() {
  static std::atomic<TElX509CertificateValidator*> slot{nullptr};
  // Released with the main cache, before the crypto providers.
  return &GetGlobalObject(slot, 200, [] { return new TElX509CertificateValidator(); });
}

}  // namespace ovik
