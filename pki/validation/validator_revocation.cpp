// Revocation checks of the chain validator: CRLs (cached, known and from the
// distribution points) and OCSP (known responses and the responders named
// in the certificate), each with its signer's own chain validated.
#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>

#include "asn1/oid_tables.h"
#include "names/rdn.h"
#include "pki/ocsp/ocsp_client.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_scope.h"
#include "pki/x509/crl_storage.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

const ByteArray kOCSPAccessMethod = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01};
constexpr int32_t kOCSPNoResult = 79878;
// A responder whose clock is a little behind ours, or an answer made this
// very second (its times have no fractions), is current even with a grace
// period of 0.
constexpr int32_t kClockSkewSeconds = 60;

constexpr const char* kExpiredCRL =
    "CRL's next update is before the validation moment (CRL is effectively expired): CRL will be rejected";
constexpr const char* kFutureCRL =
    "CRL's this update is ahead of the current time (CRL is not yet valid): CRL will be rejected";
constexpr const char* kForeignCRL =
    "CRL's issuer, issuing distribution point or critical extensions do not let it speak for the certificate: CRL "
    "will be rejected";

// Whether a revocation dated Revoked, reported by data dated ThisUpdate,
// counts at the resolved moment At. A revocation dated after the data that
// reports it is no proof of "good" at any moment: it counts at every one.
bool RevokedAt(TDateTime Revoked, TDateTime ThisUpdate, TDateTime At) { return At >= Revoked || Revoked > ThisUpdate; }

bool OCSPRevokedAt(const TElOCSPSingleResponse& S, TDateTime At) {
  return S.GetCertStatus() == csRevoked && RevokedAt(S.GetRevocationTime(), S.GetThisUpdate(), At);
}

// Whether a revocation reported by data dated Reported still stands beside
// the newest report dated GoodSince (0: none) that the certificate is not
// on hold. A hold is temporary: newer good news releases it. Every other
// reason is final. OCSP answers and CRLs are read by this one rule.
bool RevocationStands(bool Hold, TDateTime Reported, TDateTime GoodSince) { return !Hold || GoodSince <= Reported; }

// A certificate's entry in a CRL, as far as its revocation goes.
struct TCRLEntryState {
  bool Listed = false;   // an entry that revokes (removeFromCRL does not)
  bool Removed = false;  // an entry that lifts a hold
  TSBCRLReasonFlag Reason = rfUnspecified;
  TDateTime Date = 0;
};

TCRLEntryState EntryOf(const TElAbstractCRL& CRL, const TElX509Certificate& X) {
  // The parsed list is read through its const index; other kinds are copied first.
  std::unique_ptr<TElAbstractCRL> copy;
  TElRevocationItem* item = nullptr;
  std::unique_ptr<TElRevocationItem> owned;
  if (auto* parsed = dynamic_cast<const TElCertificateRevocationList*>(&CRL)) {
    int32_t i = parsed->IndexOf(X);
    if (i >= 0) item = parsed->GetItem(i);
  } else {
    copy = CRL.Clone();
    owned = copy->GetRevocationItem(X);
    item = owned.get();
  }
  TCRLEntryState state;
  if (!item) return state;
  state.Listed = true;
  state.Date = item->GetRevocationDate();
  TElCRLEntryExtensions& e = item->GetExtensions();
  if (e.GetPresent() & crlReasonCode) {
    state.Reason = e.GetReasonCode().Reason;
    if (e.GetReasonCode().RemoveFromCRL || state.Reason == rfRemoveFromCRL) state.Listed = false, state.Removed = true;
  }
  return state;
}

// Orders two CRL numbers (INTEGER contents, never negative) by value.
int CompareCRLNumbers(const ByteArray& A, const ByteArray& B) {
  auto digits = [](const ByteArray& N) {
    size_t i = 0;
    while (i < N.size() && N[i] == 0) ++i;
    return ByteSpan(N).subspan(i);
  };
  const ByteSpan a = digits(A), b = digits(B);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Whether Delta may be read beside Base: a complete CRL of the same issuer
// and scope, numbered at least at the delta's base and below the delta.
bool DeltaAppliesTo(const TElAbstractCRL& Delta, const TElAbstractCRL& Base) {
  if (!IsDeltaCRL(Delta) || IsDeltaCRL(Base) || !CRLSameScope(Delta, Base)) return false;
  const TElCRLExtensions& d = Delta.GetExtensions();
  const TElCRLExtensions& b = Base.GetExtensions();
  if (!(d.GetPresent() & crlCRLNumber) || !(b.GetPresent() & crlCRLNumber)) return false;
  const ByteArray& number = b.GetCRLNumber().Number;
  const ByteArray& from = d.GetDeltaCRLIndicator().Number;
  if (number.empty() || from.empty() || d.GetCRLNumber().Number.empty()) return false;
  return CompareCRLNumbers(number, from) >= 0 && CompareCRLNumbers(number, d.GetCRLNumber().Number) < 0;
}

// What a set of CRLs says about X at the resolved moment At.
struct TCRLVerdict {
  // The CRLs cover every reason together.
  bool Complete = false;
  // The CRL whose entry revokes X, and the entry.
  const TElAbstractCRL* RevokedBy = nullptr;
  TCRLEntryState Entry;
};

// The one reading of CRLs for a certificate. Only a CRL that speaks for the
// certificate (CRLSpeaksFor) is read; an entry of any of those counts as a
// revocation (a hold until released). A delta CRL speaks for the
// certificate only beside a complete CRL it is based on (its own entry, else
// the base's), a CRL of partial scope only for the reasons it covers; the
// evidence is complete when every reason is covered. Without Entries only
// whether it is complete is read.
TCRLVerdict ReadCRLs(const std::vector<TElCRLRef>& CRLs, const TElX509Certificate& X, TDateTime At,
                     bool Entries = true) {
  std::vector<TCRLEntryState> entries(CRLs.size());
  for (size_t i = 0; i < CRLs.size() && Entries; ++i)
    if (CRLSpeaksFor(*CRLs[i], X)) entries[i] = EntryOf(*CRLs[i], X);
  TSBCRLReasonFlags covered = 0;
  TDateTime goodSince = 0;
  auto report = [&](TSBCRLReasonFlags Reasons, TDateTime Dated, bool Listed) {
    covered |= Reasons;
    if (!Listed && (Reasons & (1u << rfCertificateHold))) goodSince = std::max(goodSince, Dated);
  };
  for (size_t i = 0; i < CRLs.size(); ++i) {
    const TElAbstractCRL& crl = *CRLs[i];
    const TSBCRLReasonFlags reasons = CRLReasonsCovered(crl, X);
    if (!reasons) continue;
    if (!IsDeltaCRL(crl)) {
      report(reasons, crl.GetThisUpdate(), entries[i].Listed);
      continue;
    }
    for (size_t j = 0; j < CRLs.size(); ++j)
      if (DeltaAppliesTo(crl, *CRLs[j]))
        report(reasons, crl.GetThisUpdate(), entries[i].Listed || (!entries[i].Removed && entries[j].Listed));
  }
  TCRLVerdict verdict;
  verdict.Complete = (covered & AllRevocationReasons) == AllRevocationReasons;
  for (size_t i = 0; i < CRLs.size(); ++i) {
    const TCRLEntryState& e = entries[i];
    const TDateTime dated = CRLs[i]->GetThisUpdate();
    if (e.Listed && RevokedAt(e.Date, dated, At) && RevocationStands(e.Reason == rfCertificateHold, dated, goodSince)) {
      verdict.RevokedBy = CRLs[i].get();
      verdict.Entry = e;
      break;
    }
  }
  return verdict;
}

// Adds to Found (once each) every CRL, complete or delta, that Storage holds
// for X at Point, of those Usable takes. Nothing is ranked here: which of
// them is the newest is asked only of those that verify.
void FindSuitableCRLs(const TElX509Certificate& X, const TElDistributionPoint* Point, TElCustomCRLStorage& Storage,
                      const std::function<bool(const TElAbstractCRL&)>& Usable, std::vector<TElCRLRef>& Found) {
  std::vector<TElCRLRef> list;
  Storage.FindMatchingCRLs(&X, Point, list);
  for (const TElCRLRef& crl : list)
    if (crl && Usable(*crl) &&
        std::none_of(Found.begin(), Found.end(), [&](const TElCRLRef& f) { return f == crl || f->SameBinary(crl.get()); }))
      Found.push_back(crl);
}

// A CRL that verified, and the key of the certificate it verified with.
struct TVerifiedCRL {
  TElCRLRef CRL;
  ByteArray SignerKey;
};

// The CRLs to read of those that verified: of the CRLs of one scope signed
// with one key only the newest (a CRL dated as late as the newest stays
// too, so that the order they came in never decides). CRLs of one scope
// signed with other keys are each read: a look-alike signer's CRL, however
// new, never hides the entries of another. The CRLs are grouped by what
// any two of one scope and key share before SameCRL tells the scopes of a
// group apart, so that many CRLs are not each compared with all the others.
std::vector<TElCRLRef> NewestOfEachScope(const std::vector<TVerifiedCRL>& Verified) {
  auto counted = [](ByteSpan Bytes) {
    return std::to_string(Bytes.size()) + ":" + std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  };
  std::unordered_map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < Verified.size(); ++i) {
    const TElAbstractCRL& crl = *Verified[i].CRL;
    groups[counted(Verified[i].SignerKey) + counted(CRLSignerKeyIdentifier(crl)) + (IsDeltaCRL(crl) ? "d" : "c") +
           CRLIssuerKey(crl.GetIssuer())]
        .push_back(i);
  }
  std::vector<bool> kept(Verified.size(), false);
  for (const auto& group : groups) {
    // Each scope of the group: a CRL of it, and the latest date of its CRLs.
    std::vector<std::pair<const TElAbstractCRL*, TDateTime>> scopes;
    std::vector<size_t> scopeOf;
    for (size_t i : group.second) {
      const TElAbstractCRL& crl = *Verified[i].CRL;
      size_t s = 0;
      while (s < scopes.size() && !scopes[s].first->SameCRL(&crl, false)) ++s;
      if (s == scopes.size()) scopes.emplace_back(&crl, crl.GetThisUpdate());
      scopes[s].second = std::max(scopes[s].second, crl.GetThisUpdate());
      scopeOf.push_back(s);
    }
    for (size_t k = 0; k < group.second.size(); ++k) {
      const size_t i = group.second[k];
      kept[i] = Verified[i].CRL->GetThisUpdate() >= scopes[scopeOf[k]].second;
    }
  }
  std::vector<TElCRLRef> result;
  for (size_t i = 0; i < Verified.size(); ++i)
    if (kept[i]) result.push_back(Verified[i].CRL);
  return result;
}

// Whether status A (of answer RA) counts before status B (of RB) at the
// resolved moment At. A revocation that counts at At wins over any other
// status, unless it is a hold the other, newer, status releases; otherwise
// the newer status (thisUpdate, then producedAt) wins.
// Equal dates go to the more cautious status and then to the lower bytes,
// so that the order in which answers are given never decides.
bool OCSPStatusPreferred(const TElOCSPSingleResponse& A, const TElOCSPResponse& RA, const TElOCSPSingleResponse& B,
                         const TElOCSPResponse& RB, TDateTime At) {
  auto stands = [At](const TElOCSPSingleResponse& R, const TElOCSPSingleResponse& Other) {
    const bool hold = R.GetRevocationReasons() == TSBCRLReasonFlags(1u << rfCertificateHold);
    return OCSPRevokedAt(R, At) &&
           RevocationStands(hold, R.GetThisUpdate(), Other.GetCertStatus() == csGood ? Other.GetThisUpdate() : 0);
  };
  const bool revokedA = stands(A, B), revokedB = stands(B, A);
  if (revokedA != revokedB) return revokedA;
  if (A.GetThisUpdate() != B.GetThisUpdate()) return A.GetThisUpdate() > B.GetThisUpdate();
  if (RA.GetProducedAt() != RB.GetProducedAt()) return RA.GetProducedAt() > RB.GetProducedAt();
  auto caution = [](TElOCSPCertificateStatus S) { return S == csRevoked ? 0 : S == csUnknown ? 1 : 2; };
  if (A.GetCertStatus() != B.GetCertStatus()) return caution(A.GetCertStatus()) < caution(B.GetCertStatus());
  return RA.GetData() < RB.GetData();
}

// At is a resolved moment (never 0).
bool InsidePeriod(const TElX509Certificate& C, TDateTime At) { return At >= C.GetValidFrom() && At <= C.GetValidTo(); }

// A reference to an object the caller keeps alive.
TElCertificateRef Unowned(const TElX509Certificate* C) {
  return TElCertificateRef(std::shared_ptr<void>(), const_cast<TElX509Certificate*>(C));
}

}  // namespace

// --- CRL ---------------------------------------------------------------------

void TElX509CertificateValidator::BuildImplicitDistributionPoint(const TElX509Certificate& X,
                                                                 TElDistributionPoint& Point) {
  ImplicitDistributionPoint(X, Point);
}

TDateTime TElX509CertificateValidator::GetRevocationTimeSlack() const noexcept {
  return TDateTime(std::max(FRevocationMomentGracePeriod, kClockSkewSeconds)) / 86400.0;
}

const char* TElX509CertificateValidator::CRLOutOfDate(const TElAbstractCRL& CRL, TDateTime At) const {
  if (CRL.GetNextUpdate() == 0 || CRL.GetNextUpdate() < At) return kExpiredCRL;
  if (CRL.GetThisUpdate() > MomentAt(0) + GetRevocationTimeSlack()) return kFutureCRL;
  return nullptr;
}

std::unique_ptr<TElCustomCRLRetriever> TElX509CertificateValidator::GetCRLRetriever(TSBGeneralName NameType,
                                                                                  const std::string& Location) {
  if (FOfflineMode) return nullptr;
  for (auto it = FCRLRetrieverPool.begin(); it != FCRLRetrieverPool.end(); ++it) {
    if ((*it)->Supports(NameType, Location)) {
      std::unique_ptr<TElCustomCRLRetriever> r = std::move(*it);
      FCRLRetrieverPool.erase(it);
      return r;
    }
  }
  return FCRLManager->FindCRLRetriever(NameType, Location, this);
}

void TElX509CertificateValidator::RetrieveCRLs(std::string& Location, const TElX509Certificate& X,
                                               const TElX509Certificate* C, std::vector<TElCRLRef>& Result,
                                               TDateTime Moment, TSBCertificateValidityReason& Q,
                                               const std::function<bool(const TElCRLRef&, ByteArray&)>& Verifies) {
  TElX509CertificateValidatorLogger& log = L();
  // A CRL whose next update has passed is expired at "now" as at any moment.
  const TDateTime at = MomentAt(Moment);
  auto inDate = [&](const TElAbstractCRL& crl) {
    const char* why = CRLOutOfDate(crl, at);
    if (why) log.Log(why);
    return !why;
  };
  // A CRL fetched or handed over is held to the rule the storages' search
  // applies: another issuer's CRL, or one of another scope, is no evidence.
  auto speaks = [&](const TElAbstractCRL& crl, const TElDistributionPoint* point) {
    if (CRLSpeaksFor(crl, X, point)) return true;
    log.Log(kForeignCRL);
    return false;
  };
  Location.clear();
  bool obtained = false;
  std::vector<TElCRLRef> partial;
  std::vector<const TElDistributionPoint*> points;
  if (HasCertificateExtension(X, xkCRLDistributionPoints)) {
    const TElCRLDistributionPointsExtension& dp = X.GetExtensions().CRLDistributionPoints;
    for (int32_t i = 0; i < dp.GetCount(); ++i) points.push_back(dp.GetDistributionPoint(i));
  }
  const size_t explicitCount = points.size();
  TElDistributionPoint implicitPoint;
  if (FLookupCRLByNameIfDPNotPresent) {
    BuildImplicitDistributionPoint(X, implicitPoint);
    points.push_back(&implicitPoint);
  }
  for (size_t p = 0; p < points.size(); ++p) {
    if (p >= explicitCount && obtained) break;
    const TElDistributionPoint* point = points[p];
    log.Log("Processing distribution point #" + std::to_string(p + 1));
    const TElGeneralNames* names = nullptr;
    if (point->DistributionPoint && point->DistributionPoint->GetCount() > 0) names = point->DistributionPoint.get();
    else if (point->CRLIssuer && point->CRLIssuer->GetCount() > 0) names = point->CRLIssuer.get();
    if (!names) {
      log.Log("Unsupported/disabled CRL source");
      continue;
    }
    bool got = false, held = false;
    std::string lastAccess;
    for (int32_t n = 0; n < names->GetCount() && !got; ++n) {
      const TElGeneralName& name = *names->GetName(n);
      log.Log("Looking for the CRL in the cache");
      FCRLManager->PurgeExpiredCRLs();
      TElCRLCacheStorage& cache = FCRLManager->GetCache();
      // What the storages hold is read together: a delta CRL in one may
      // stand beside its base in another.
      std::vector<TElCRLRef> found;
      auto complete = [&](TElCustomCRLStorage& Storage) {
        FindSuitableCRLs(X, point, Storage, [&](const TElAbstractCRL& CRL) { return !CRLOutOfDate(CRL, at); }, found);
        // Only what verifies spares a download, and it is read as the
        // verdict reads it; the rest is reported below.
        std::vector<TVerifiedCRL> verified;
        for (const TElCRLRef& crl : found) {
          ByteArray signerKey;
          if (Verifies(crl, signerKey)) verified.push_back({crl, std::move(signerKey)});
        }
        return ReadCRLs(NewestOfEachScope(verified), X, at, false).Complete;
      };
      bool covered = complete(cache);
      if (!covered && !cache.GetEnabled()) covered = complete(*FUsedCRLs);
      // Every known storage is read: a delta in a later one may lift a hold
      // that a CRL in an earlier one lists.
      if (!covered)
        for (TElCustomCRLStorage* s : FKnownCRLs) covered = complete(*s);
      if (covered) {
        log.Log("CRL found in the cache");
        Result.insert(Result.end(), found.begin(), found.end());
        obtained = got = true;
        break;
      }
      // Not enough alone, but their entries still count and a CRL fetched
      // below may complete them.
      partial.insert(partial.end(), found.begin(), found.end());
      held = held || !found.empty();
      std::string access = GeneralNameLocationText(name);
      if (access.empty()) continue;
      log.Log("No suitable CRL found in the cache, using access point: " + access);
      Location = lastAccess = access;
      std::unique_ptr<TElCustomCRLRetriever> retriever = GetCRLRetriever(name.NameType, access);
      if (OnBeforeCRLRetrieverUse) OnBeforeCRLRetrieverUse(this, &X, C, name.NameType, access, retriever);
      std::unique_ptr<TElAbstractCRL> crl;
      if (retriever) {
        log.Log("Retrieving CRL from " + access);
        try {
          crl = retriever->GetCRL(&X, C, name.NameType, access);
          if (crl) {
            log.Log("CRL retrieved");
            if (!inDate(*crl) || !speaks(*crl, point)) crl.reset();
          } else if (!retriever->GetFailure().empty()) {
            log.Log("Failed to retrieve CRL: " + retriever->GetFailure());
          }
        } catch (const std::exception& e) {
          if (IsFatalException(e)) {
            FCRLRetrieverPool.push_back(std::move(retriever));
            throw;
          }
          log.Log(std::string("Failed to retrieve CRL: ") + e.what());
          if (OnCRLError) OnCRLError(this, &X, access, retriever.get(), SB_CRL_CHECK_RETRIEVER_FAILED);
          Q |= ReasonBit(vrCRLNotVerified);
        }
        FCRLRetrieverPool.push_back(std::move(retriever));
      } else {
        log.Log("Access point type not supported/disabled");
        if (OnCRLError) OnCRLError(this, &X, access, nullptr, SB_CRL_CHECK_NO_RETRIEVER);
        Q |= ReasonBit(vrCRLNotVerified);
      }
      if (crl) {
        log.Log("CRL obtained");
        if (OnCRLRetrieved) OnCRLRetrieved(this, &X, C, name.NameType, access, crl.get());
        cache.Add(crl.get());
        Result.push_back(TElCRLRef(std::move(crl)));
        obtained = got = true;
      } else {
        Location.clear();
      }
    }
    // CRLs held for the point that do not cover the certificate are read
    // with the rest, which reports them as not enough.
    if (p < explicitCount && !got && !held && FMandatoryCRLCheck) {
      Location.clear();
      if (OnCRLError) OnCRLError(this, &X, std::string(), nullptr, SB_CRL_CHECK_NOTHING_OBTAINED);
      throw EElValidationFailedInternalError(SB_CRL_CHECK_NOTHING_OBTAINED, "CRL Retrieval failed from " + lastAccess);
    }
  }
  if (Result.empty() && OnCRLNeeded) {
    TElMemoryCRLStorage supplied;
    OnCRLNeeded(this, &X, C, supplied);
    // What a handler supplies is held to the same dates as what was found.
    for (int32_t i = 0; i < supplied.GetCount(); ++i) {
      TElCRLRef crl = supplied.GetCRL(i);
      if (crl && inDate(*crl) && speaks(*crl, nullptr)) Result.push_back(crl);
    }
  }
  for (const TElCRLRef& crl : partial)
    if (std::find(Result.begin(), Result.end(), crl) == Result.end()) Result.push_back(crl);
}

bool TElX509CertificateValidator::ValidateCRL(TElCustomCertStorage* Storage, const TElAbstractCRL& CRL,
                                              const TElX509Certificate* C, TDateTime Moment,
                                              const TElValidationPath& Stack, TSBCertificateValidityReason& Q,
                                              ByteArray& SignerKey, TCAAnchors& CAAnchors) {
  TElX509CertificateValidatorLogger& log = L();
  log.CRLValidationStarted(&CRL, Moment);
  TSBCertificateValidity v = cvInvalid;
  bool result = false;
  // A CRL is known on the path by its signature value, which names its
  // encoding without copying a list of many entries.
  ByteArray encoding = CRL.GetSignature();
  if (PathContains(Stack, TElValidationPathItem::pkCRL, encoding)) {
    log.Log("CRL found on stack: chain loop detected, exiting");
    if (FIgnoreChainLoops) log.Log("Chain loop ignored, skipping validation");
    Q |= ReasonBit(vrChainLoop);
    log.CRLValidationFinished(&CRL, false, Q);
    return false;
  }
  TElValidationPath stack = Stack;
  stack.push_back({TElValidationPathItem::pkCRL, std::move(encoding)});
  TElX509CACertificateList candidates;
  const ByteArray& keyId = CRLSignerKeyIdentifier(CRL);
  FindCRLSignerCandidates(Storage, CRL.GetIssuer(), keyId, candidates);
  if (!keyId.empty() && candidates.GetCount() == 0 && FIgnoreCRLIssuerKeyID)
    FindCRLSignerCandidates(Storage, CRL.GetIssuer(), ByteSpan(), candidates);
  // The certificate's CA, when the CRL issuer is its name, which the search
  // passes over when the CA has no key identifier of the one the CRL names,
  // or when the cross-certification strategy ends it at a place that holds
  // another certificate of the name.
  if (C && IsSameName(C->GetSubjectRDN(), CRL.GetIssuer())) {
    bool listed = false;
    for (int32_t i = 0; i < candidates.GetCount() && !listed; ++i)
      listed = candidates.GetItem(i)->Certificate && candidates.GetItem(i)->Certificate->SameBinary(C);
    if (!listed) candidates.Add(Unowned(C), IsExplicitlyTrusted(*C), true);
  }
  if (candidates.GetCount() == 0) {
    log.Log("CRL signing certificate was not found");
  } else {
    log.Log(std::to_string(candidates.GetCount()) + " candidate signing certificate(s) have been found:");
    for (int32_t i = 0; i < candidates.GetCount(); ++i)
      log.Log("  - " + CertificateToString(candidates.GetItem(i)->Certificate.get(), false) +
              (candidates.GetItem(i)->Trusted ? " (trusted)" : ""));
  }
  for (int32_t k = 0; k < candidates.GetCount(); ++k) {
    TElCertificateRef signer = candidates.GetItem(k)->Certificate;
    if (!signer) continue;
    log.Log("Processing CRL signer " + std::to_string(k + 1) + " of " + std::to_string(candidates.GetCount()) +
            " (" + CertificateToString(signer.get(), true) + ")");
    if (!CRLSignedBy(CRL, *signer)) {
      log.Log("Failed to validate CRL signature");
      continue;
    }
    // RFC 5280 6.3.3 (f): the CRL issuer's path ends at the trust anchor of
    // the certificate's own path. A CA of the same name under another
    // anchor speaks for none of the certificate's CA.
    if (!SharesTrustAnchor(*signer, CRL.GetThisUpdate(), C, Moment, Storage, stack, CAAnchors)) {
      log.Log("CRL signer does not chain to the trust anchor of the certificate: CRL will be rejected");
      continue;
    }
    if (C && signer->GetPublicKeyInfoBytes() != C->GetPublicKeyInfoBytes() && !RevocationSignerInDate(*signer, Moment)) {
      log.Log("CRL signing certificate is valid neither at the validation moment nor now: CRL will be rejected");
      continue;
    }
    if (candidates.GetItem(k)->Trusted) {
      log.Log("CRL signer is trusted, no further validation is needed");
      result = true;
      break;
    }
    if (PathContains(stack, TElValidationPathItem::pkCertificate, signer->GetCertificateBytes())) {
      log.Log("CRL signing certificate is already present in the validation stack, so performing no further "
              "validation");
      v = cvOk;
    } else {
      log.Log("Validating CRL signer chain");
      TSBCertificateValidityReason r = 0;
      LevelWalk(signer.get(), Storage, false, CRL.GetThisUpdate(), stack, v, r);
      Q |= r;
    }
    result = v == cvOk;
    if (result) {
      log.Log("CRL validated successfully, just performing a couple of further policy checks");
      if (!FIgnoreRevocationKeyUsage && HasCertificateExtension(*signer, xkKeyUsage) &&
          !signer->GetExtensions().KeyUsage.CRLSign) {
        Q |= ReasonBit(vrNoKeyUsage);
        result = false;
      }
      if (!result) log.Log("Policy checks failed");
    }
    if (result) {
      SignerKey = signer->GetPublicKeyInfoBytes();
      break;
    }
  }
  log.CRLValidationFinished(&CRL, result, Q);
  return result;
}

bool TElX509CertificateValidator::CollectTrustAnchors(const TElX509Certificate& Certificate,
                                                      TElCustomCertStorage* Storage, TDateTime M, int32_t Level,
                                                      const TElX509Certificate* Through,
                                                      std::vector<TElCertificateRef>& Anchors) {
  const TDateTime at = MomentAt(M);
  auto isAnchor = [&](const TElX509Certificate& X) {
    return IsExplicitlyTrusted(X) || (X.GetSelfSigned() && FImplicitlyTrustSelfSignedCertificates);
  };
  auto isThrough = [&](const TElX509Certificate& X) {
    return Through && X.GetPublicKeyInfoBytes() == Through->GetPublicKeyInfoBytes() &&
           IsSameName(X.GetSubjectRDN(), Through->GetSubjectRDN());
  };
  // Whether Issuer may stand above X on a path: X's issuer by name, a CA
  // allowed to sign certificates at X's place, whose key verifies X.
  auto issues = [&](const TElX509Certificate& X, const TElX509Certificate& Issuer, int32_t At) {
    return IsSameName(X.GetIssuerRDN(), Issuer.GetSubjectRDN()) && CheckCAExtensions(X, Issuer, At) &&
           CertificateSignedBy(const_cast<TElX509Certificate&>(X), Issuer);
  };
  struct Node {
    TElCertificateRef Certificate;
    int32_t Level;
  };
  std::vector<Node> level{{Unowned(&Certificate), Level}};
  std::vector<ByteArray> visited;
  while (!level.empty()) {
    std::vector<Node> next;
    for (const Node& n : level) {
      const TElX509Certificate& x = *n.Certificate;
      ByteArray bytes = ToByteArray(x.GetCertificateBytes());
      if (visited.size() >= 64 || std::find(visited.begin(), visited.end(), bytes) != visited.end()) continue;
      visited.push_back(std::move(bytes));
      if (isThrough(x)) return true;
      const bool trusted = isAnchor(x);
      if (IsBlocked(x) || x.GetUnprocessedCriticalExtensions()) continue;
      if ((!trusted || FCheckValidityPeriodForTrusted) && !InsidePeriod(x, at)) continue;
      if (trusted) {
        if (std::none_of(Anchors.begin(), Anchors.end(), [&](const TElCertificateRef& A) { return A->SameBinary(&x); }))
          Anchors.push_back(n.Certificate);
      }
      if (x.GetSelfSigned()) continue;
      if (Through && issues(x, *Through, n.Level)) return true;
      TElX509CACertificateList issuers;
      FindLocalCACertificates(Storage, x, issuers, nullptr);
      for (int32_t i = 0; i < issuers.GetCount(); ++i) {
        TElCertificateRef issuer = issuers.GetItem(i)->Certificate;
        if (issuer && !issuer->SameBinary(&x) && issues(x, *issuer, n.Level)) next.push_back({issuer, n.Level + 1});
      }
    }
    level = std::move(next);
  }
  return false;
}

bool TElX509CertificateValidator::RevocationSignerInDate(const TElX509Certificate& Signer, TDateTime Moment) const {
  return InsidePeriod(Signer, MomentAt(Moment)) || InsidePeriod(Signer, MomentAt(0));
}

void TElX509CertificateValidator::ValidPathAnchors(const TElX509Certificate& Certificate,
                                                   TElCustomCertStorage* Storage, TDateTime M, int32_t Level,
                                                   const TElValidationPath& Stack,
                                                   std::vector<TElCertificateRef>& Anchors) {
  TSBCertificateValidity v;
  TSBCertificateValidityReason r = 0;
  LevelWalk(&Certificate, Storage, false, M, Stack, v, r, Level, &Anchors);
}

bool TElX509CertificateValidator::SharesTrustAnchor(const TElX509Certificate& Signer, TDateTime SignerMoment,
                                                    const TElX509Certificate* C, TDateTime Moment,
                                                    TElCustomCertStorage* Storage, const TElValidationPath& Stack,
                                                    TCAAnchors& CAAnchors) {
  if (!C) return false;
  // The certificate's CA itself, by its key.
  if (Signer.GetPublicKeyInfoBytes() == C->GetPublicKeyInfoBytes()) return true;
  if (!CAAnchors.Collected) {
    // The CA stands one place above the certificate it issued.
    CAAnchors.Collected = true;
    ValidPathAnchors(*C, Storage, Moment, 1, Stack, CAAnchors.Anchors);
  }
  // Certificates found for the signer's path are kept by the search; the
  // signer itself by its caller.
  std::vector<TElCertificateRef> theirs;
  if (CollectTrustAnchors(Signer, Storage, SignerMoment, 0, C, theirs)) return true;
  theirs.clear();
  ValidPathAnchors(Signer, Storage, SignerMoment, 0, Stack, theirs);
  return std::any_of(theirs.begin(), theirs.end(), [&](const TElCertificateRef& A) {
    return std::any_of(CAAnchors.Anchors.begin(), CAAnchors.Anchors.end(), [&](const TElCertificateRef& Own) {
      return A->GetPublicKeyInfoBytes() == Own->GetPublicKeyInfoBytes() &&
             IsSameName(A->GetSubjectRDN(), Own->GetSubjectRDN());
    });
  });
}

void TElX509CertificateValidator::PerformCRLCheck(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                  const TElX509Certificate* C, TDateTime Moment,
                                                  const TElValidationPath& Stack, TSBCertificateValidity& S,
                                                  TSBCertificateValidityReason& Q, bool& CRLPresent, bool& CRLGood) {
  TElX509CertificateValidatorLogger& log = L();
  log.CRLCheckStarted(&X, Moment);
  CRLGood = false;
  CRLPresent = HasCertificateExtension(X, xkCRLDistributionPoints);
  log.Log(CRLPresent ? "There does exist a CRL for the current certificate"
                     : "No CRLs are provided for the current certificate");
  if (FLookupCRLByNameIfDPNotPresent)
    log.Log("We are configured to look for implicit DPs if no CRL distribution points are available");
  log.Log("Retrieving CRLs...");
  // Each CRL is verified once in this check, whichever route brought it.
  // The verdict is kept with a reference to the CRL, which it keeps alive:
  // no other CRL can come to the same address while the check runs.
  struct Verification {
    bool Good = false;
    ByteArray SignerKey;
    TSBCertificateValidityReason Reasons = 0;
  };
  std::deque<std::pair<TElCRLRef, Verification>> verifications;
  TCAAnchors anchors;
  auto verify = [&](const TElCRLRef& CRL) -> const Verification& {
    for (const auto& v : verifications)
      if (v.first == CRL) return v.second;
    Verification v;
    v.Good = ValidateCRL(Storage, *CRL, C, Moment, Stack, v.Reasons, v.SignerKey, anchors);
    verifications.emplace_back(CRL, std::move(v));
    return verifications.back().second;
  };
  std::vector<TElCRLRef> crls;
  std::string location;
  try {
    RetrieveCRLs(location, X, C, crls, Moment, Q, [&](const TElCRLRef& CRL, ByteArray& SignerKey) {
      const Verification& checked = verify(CRL);
      SignerKey = checked.SignerKey;
      return checked.Good;
    });
  } catch (const EElValidationFailedInternalError& e) {
    GlobalTrace().WriteException("Base", "SBCertValidator", "TElX509CertificateValidator", "PerformCRLCheck", e);
    log.Log(std::string("There was a problem with retrieving CRLs: ") + e.what());
    if (FMandatoryCRLCheck) S = cvInvalid;
    Q |= ReasonBit(vrCRLNotVerified);
    log.CRLCheckFinished(&X, S, Q, CRLPresent);
    return;
  }
  if (!CRLPresent && FLookupCRLByNameIfDPNotPresent && int32_t(crls.size()) > 0) CRLPresent = true;
  if (CRLPresent && int32_t(crls.size()) == 0) {
    log.Log("No CRLs have been successfully retrieved");
    if (OnCRLError) OnCRLError(this, &X, location, nullptr, SB_CRL_CHECK_NOTHING_OBTAINED);
    Q |= ReasonBit(vrCRLNotVerified);
    if (FMandatoryCRLCheck) {
      S = cvInvalid;
      log.CRLCheckFinished(&X, S, Q, CRLPresent);
      return;
    }
  }
  log.Log("Validating the CRLs we've downloaded (" + std::to_string(int32_t(crls.size())) + ")");
  // Every CRL is verified before any is ranked or read. One that fails is
  // set aside: beside CRLs that verify and cover the certificate it changes
  // nothing, whatever its date or place in the list; without them the
  // certificate is unproven.
  std::vector<TVerifiedCRL> verified;
  TSBCertificateValidityReason failed = 0;
  for (int32_t p = 0; p < int32_t(crls.size()); ++p) {
    TElCRLRef crl = crls[size_t(p)];
    if (FUsedCRLs->IndexOf(crl.get()) < 0) FUsedCRLs->AddShared(crl);
    log.Log("Validating CRL #" + std::to_string(p + 1));
    const Verification& checked = verify(crl);
    if (!checked.Good) {
      log.Log("CRL #" + std::to_string(p + 1) + " failed validation");
      if (OnCRLError) OnCRLError(this, &X, location, nullptr, SB_CRL_CHECK_VALIDATION_FAILED);
      failed |= checked.Reasons | ReasonBit(vrCRLNotVerified);
      continue;
    }
    Q |= checked.Reasons;
    log.Log("CRL #" + std::to_string(p + 1) + " validated successfully");
    verified.push_back({crl, checked.SignerKey});
  }
  const std::vector<TElCRLRef> validated = NewestOfEachScope(verified);
  // The CRLs are read together: a delta beside its base, partial scopes
  // side by side, a hold against the newer CRLs that release it.
  const TCRLVerdict verdict = ReadCRLs(validated, X, MomentAt(Moment));
  CRLGood = verdict.Complete || verdict.RevokedBy;
  if (verdict.RevokedBy) {
    log.Log("Certificate is marked as revoked");
    if (OnCRLError) OnCRLError(this, &X, location, nullptr, SB_CRL_CHECK_REVOKED);
    if (OnCertificateRevocationInfo)
      OnCertificateRevocationInfo(this, &X, risCRL, verdict.Entry.Reason, csUnknown, verdict.Entry.Date);
    S = cvInvalid;
    Q |= ReasonBit(vrRevoked);
  } else if (!verdict.Complete && (failed || !validated.empty())) {
    if (!validated.empty()) {
      log.Log("The CRLs obtained do not cover the certificate completely");
      if (OnCRLError) OnCRLError(this, &X, location, nullptr, SB_CRL_CHECK_NOTHING_OBTAINED);
    }
    Q |= failed | ReasonBit(vrCRLNotVerified);
    if (FMandatoryCRLCheck) S = cvInvalid;
  }
  if (OnAfterCRLUse)
    for (const TElCRLRef& crl : validated) OnAfterCRLUse(this, &X, C, crl.get());
  log.CRLCheckFinished(&X, S, Q, CRLPresent);
}

bool TElX509CertificateValidator::CRLSignedBy(const TElAbstractCRL& CRL, const TElX509Certificate& Signer) {
  // Keyed by the whole CRL, as a certificate is: a copy that keeps the
  // signature and the length but changes the signed body is another CRL.
  // The signed part (which names the signature algorithm the outer one must
  // repeat) stands by its digest, kept on the CRL and so made once however
  // many signatures meet the CRL; the signature beside it.
  std::string key = "l";
  const ByteArray digest = CRL.GetSignedPartDigest(SB_ALGORITHM_DGST_SHA256);
  key.append(digest.begin(), digest.end());
  const ByteArray& signature = CRL.GetSignature();
  key.append(std::to_string(signature.size())).push_back(':');
  key.append(signature.begin(), signature.end());
  const ByteArray& spki = Signer.GetTBSCertificate().SubjectPublicKeyInfo.GetEncoded();
  key.append(spki.begin(), spki.end());
  auto it = FSignatureChecks.find(key);
  if (it != FSignatureChecks.end()) return it->second;
  bool good = const_cast<TElAbstractCRL&>(CRL).Validate(&Signer) == 0;
  if (FSignatureChecks.size() >= 4096) FSignatureChecks.clear();
  FSignatureChecks.emplace(std::move(key), good);
  return good;
}

// --- OCSP --------------------------------------------------------------------

TElCertificateRef TElX509CertificateValidator::FindOCSPSigner(TElOCSPResponse& Response,
                                                             const TElX509Certificate* C) {
  TElCertificateLookup lookup;
  TSBLookupCriteria criteria = 0;
  const TElOCSPResponderID& id = Response.GetResponderID();
  if (!id.GetKeyHash().empty()) {
    criteria |= 1u << lcPublicKeyHash;
    lookup.SetPublicKeyHash(id.GetKeyHash());
    lookup.SetPublicKeyHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
  } else {
    criteria |= 1u << lcSubject;
    lookup.GetSubjectRDN().Assign(&id.GetName());
  }
  lookup.SetCriteria(criteria);
  lookup.SetOptions((1u << loMatchAll) | (1u << loExactMatch));
  // The certificates known here join the response's own as candidates,
  // trusted ones first, and C last; the response chooses among them by its
  // signature and by whether C authorised them.
  TElX509CACertificateList list;
  FindCertificatesByLookup(nullptr, lookup, list);
  std::vector<TElCertificateRef> known;
  for (const bool trusted : {true, false})
    for (int32_t i = 0; i < list.GetCount(); ++i)
      if (const TElX509CACertificateListEntry* e = list.GetItem(i); e->Certificate && e->Trusted == trusted)
        known.push_back(e->Certificate);
  std::vector<const TElX509Certificate*> cas;
  if (C) {
    known.push_back(Unowned(C));
    cas.push_back(C);
  }
  return Response.FindSignerCertificate(known, cas);
}

bool TElX509CertificateValidator::OCSPResponderPurposesAllowed(const TElX509Certificate& Signer) const {
  const TElExtendedKeyUsageExtension& usage = Signer.GetExtensions().ExtendedKeyUsage;
  return HasCertificateExtension(Signer, xkExtendedKeyUsage) && usage.OCSPSigning &&
         (usage.GetTotalUsageCount() == 1 || FIgnoreBadOCSPChains);
}

std::unique_ptr<TElOCSPClient> TElX509CertificateValidator::GetOCSPClient(const std::string& Location) {
  if (FOfflineMode) return nullptr;
  for (auto it = FOCSPClientPool.begin(); it != FOCSPClientPool.end(); ++it) {
    if ((*it)->SupportsLocation(Location)) {
      std::unique_ptr<TElOCSPClient> c = std::move(*it);
      FOCSPClientPool.erase(it);
      return c;
    }
  }
  std::unique_ptr<TElOCSPClient> client = GetOCSPClientManager()->FindOCSPClientByLocation(Location, this);
  if (client) {
    // The responder of the reply among the known certificates, chosen by the
    // reply as for an answer supplied: the CA asked about is the client's
    // issuer.
    TElOCSPClient* asking = client.get();
    client->OnCertificateNeededEx = [this, asking](TObject*, TElCertificateLookup&, TElCertificateRef& Cert) {
      std::shared_ptr<TElCustomCertStorage> issuers = asking->GetIssuerCertStorage();
      TElCertificateRef ca = issuers && issuers->GetCount() > 0 ? issuers->GetCertificate(0) : nullptr;
      Cert = FindOCSPSigner(asking->GetResponse(), ca.get());
    };
  }
  return client;
}

int32_t TElX509CertificateValidator::FindOCSPStatus(const TElOCSPResponse& Response, const TElX509Certificate& X,
                                                    const TElX509Certificate* C, TDateTime Moment, bool Fetched) {
  const TDateTime at = MomentAt(Moment), now = MomentAt(0), slack = GetRevocationTimeSlack();
  int32_t best = -1;
  for (int32_t i = 0; i < Response.GetResponseCount(); ++i) {
    const TElOCSPSingleResponse& single = *Response.GetResponse(i);
    if (!single.CertMatches(&X, C)) continue;
    const TDateTime t = single.GetThisUpdate(), n = single.GetNextUpdate();
    if (!OCSPStatusInTime(t, n, at, now, slack)) continue;
    // An answer fetched now tells the present status: it must be current
    // now as well, whatever the moment.
    if (Fetched && !OCSPStatusInTime(t, n, now, now, slack)) continue;
    if (best < 0 || OCSPStatusPreferred(single, Response, *Response.GetResponse(best), Response, at)) best = i;
  }
  return best;
}

namespace {

// Says, once a run, that an OCSP answer went unused because its responder
// lookup reached its budget.
void SayOCSPLookupBound(TElX509CertificateValidatorLogger& Log, std::vector<std::string>& Bounds,
                        const TElOCSPResponse& Response) {
  if (!Response.GetSignerLookup().Reached()) return;
  const std::string text =
      "OCSP not verified: the responder lookup's budget was spent before every certificate that names the "
      "responder was tried";
  Log.Log(text);
  if (std::find(Bounds.begin(), Bounds.end(), text) == Bounds.end()) Bounds.push_back(text);
}

}  // namespace

TElOCSPResponse* TElX509CertificateValidator::FindKnownOCSPResponse(TElCustomCertStorage* Storage,
                                                                   const TElX509Certificate& X,
                                                                   const TElX509Certificate* C, TDateTime Moment,
                                                                   const TElValidationPath& Stack, int32_t& Index,
                                                                   std::vector<const TElOCSPResponse*>& Refused,
                                                                   TSBCertificateValidityReason& Q) {
  const TDateTime at = MomentAt(Moment);
  struct Candidate {
    TElOCSPResponse* Response;
    int32_t Index;
  };
  std::vector<Candidate> candidates;
  for (const std::unique_ptr<TElOCSPResponse>& response : FKnownOCSPResponses) {
    if (std::find(Refused.begin(), Refused.end(), response.get()) != Refused.end()) continue;
    TElCertificateRef signer = FindOCSPSigner(*response, C);
    if (!signer) {
      SayOCSPLookupBound(L(), FBoundsReached, *response);
      continue;
    }
    const int32_t index = FindOCSPStatus(*response, X, C, Moment, false);
    if (index < 0) continue;
    // An answer from a signer that does not speak for the CA is refused as
    // one whose signature fails: it proves nothing, and the check it was
    // given for stays undone.
    if (!(C && IsOCSPSignerTheCA(*signer, *C)) &&
        (((!C || !IsAuthorizedOCSPResponder(*signer, *C)) && !FIgnoreBadOCSPChains) ||
         !OCSPResponderPurposesAllowed(*signer))) {
      RefuseKnownOCSPResponse(X, *response, Refused);
      continue;
    }
    candidates.push_back({response.get(), index});
  }
  // Only an answer whose signature and responder verify is ranked: the best
  // of the rest is checked in turn, and one that does not verify is set
  // aside, so that an altered copy beside a good answer changes nothing.
  Index = -1;
  while (!candidates.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < candidates.size(); ++i) {
      const Candidate &a = candidates[i], &b = candidates[best];
      if (OCSPStatusPreferred(*a.Response->GetResponse(a.Index), *a.Response, *b.Response->GetResponse(b.Index),
                              *b.Response, at))
        best = i;
    }
    const Candidate c = candidates[best];
    candidates.erase(candidates.begin() + std::ptrdiff_t(best));
    TSBCertificateValidityReason q = 0;
    if (ValidateOCSPResponse(Storage, X, C, *c.Response, Moment, Stack, q)) {
      Q |= q;
      Index = c.Index;
      return c.Response;
    }
    RefuseKnownOCSPResponse(X, *c.Response, Refused);
  }
  return nullptr;
}

void TElX509CertificateValidator::RefuseKnownOCSPResponse(const TElX509Certificate& X,
                                                          const TElOCSPResponse& Response,
                                                          std::vector<const TElOCSPResponse*>& Refused) {
  L().Log("A known OCSP response for the certificate does not verify: it is not used");
  SayOCSPLookupBound(L(), FBoundsReached, Response);
  if (OnOCSPError) OnOCSPError(this, &X, std::string(), nullptr, SB_OCSP_CHECK_VALIDATION_FAILED);
  Refused.push_back(&Response);
}

bool TElX509CertificateValidator::ValidateOCSPResponse(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                       const TElX509Certificate* C, TElOCSPResponse& Response,
                                                       TDateTime Moment, const TElValidationPath& Stack,
                                                       TSBCertificateValidityReason& Q) {
  TElX509CertificateValidatorLogger& log = L();
  TSBCertificateValidity v = cvInvalid;
  if (PathContains(Stack, TElValidationPathItem::pkOCSPResponse, Response.GetData())) {
    log.Log("OCSP response found on stack: chain loop detected, exiting");
    if (FIgnoreChainLoops) log.Log("Chain loop ignored, skipping validation");
    Q |= ReasonBit(vrChainLoop);
    return false;
  }
  TElValidationPath stack = Stack;
  stack.push_back({TElValidationPathItem::pkOCSPResponse, Response.GetData()});
  TElCertificateRef signer;
  bool dedicated = false;
  // The signer is the certificate whose key verifies the answer, under the
  // CA's name or not: only the CA's own key makes it the CA.
  TElCertificateRef found = FindOCSPSigner(Response, C);
  // Only a responder the CA authorised may vouch for itself with
  // id-pkix-ocsp-nocheck; any other one has its own chain walked.
  bool authorized = false;
  if (C && found && IsOCSPSignerTheCA(*found, *C)) {
    log.Log("OCSP response is signed with the CA certificate");
    signer = Unowned(C);
    authorized = true;
  } else {
    log.Log("OCSP response is signed with a dedicated certificate");
    signer = std::move(found);
    dedicated = true;
    if (signer) {
      authorized = C && IsAuthorizedOCSPResponder(*signer, *C) && OCSPResponderPurposesAllowed(*signer);
      // IgnoreBadOCSPChains also takes a responder tied to the CA by name,
      // by the key of the CA found for it or by key identifier, whatever its
      // purposes.
      bool tied = authorized;
      if (!tied && C && FIgnoreBadOCSPChains) {
        tied = TElCustomCertStorage::IssuerMatchesSubject(signer.get(), C, false) ||
               IsSameName(signer->GetIssuerRDN(), C->GetIssuerRDN());
        if (!tied) {
          TElCertificateRef ca = FindCACertificate(Storage, *signer);
          if (!ca && Response.GetCertificates().GetCount() > 1) ca = FindCACertificate(&Response.GetCertificates(), *signer);
          tied = ca && ca->GetPublicKeyBytes() == C->GetPublicKeyBytes();
        }
        if (!tied && HasCertificateExtension(*signer, xkAuthorityKeyIdentifier) && HasCertificateExtension(*C, xkSubjectKeyIdentifier))
          tied = signer->GetExtensions().AuthorityKeyIdentifier.KeyIdentifier ==
                 C->GetExtensions().SubjectKeyIdentifier.KeyIdentifier;
      }
      if (!tied) {
        log.Log("The credentials of the OCSP signing certificate are wrong and require explicit confirmation from "
                "user");
        bool signerValid = false;
        if (OnOCSPResponseSignerValid) OnOCSPResponseSignerValid(this, &X, C, &Response, signer.get(), signerValid);
        if (!signerValid) signer.reset();
      }
    }
  }
  if (!signer) return false;
  log.Log("Checking OCSP response signature");
  if (Response.Validate(signer.get()) != csvValid) return false;
  log.Log("OCSP signature is OK");
  AddUsedCertificate(*signer);
  if (IsExplicitlyTrusted(*signer)) {
    log.Log("OCSP response signed by a trusted certificate, skipping further validation");
    return true;
  }
  TElMemoryCertStorage additional;
  if (Storage)
    for (int32_t i = 0; i < Storage->GetCount(); ++i) additional.Add(Storage->GetCertificate(i).get(), false);
  for (int32_t i = 0; i < Response.GetCertificates().GetCount(); ++i)
    additional.Add(Response.GetCertificates().GetCertificate(i).get(), false);
  if (dedicated) {
    // The key of a responder whose certificate has expired is a key nobody
    // keeps any more: the producedAt it signs proves nothing. Its answer
    // counts only where it is shown to exist while the certificate was
    // valid: at the validation moment (the time a time-stamp or a signed
    // revision proves, for data it covers) or now, as it is in hand.
    if (!RevocationSignerInDate(*signer, Moment)) {
      log.Log("OCSP signing certificate is valid neither at the validation moment nor now: the response is rejected");
      return false;
    }
    TCAAnchors anchors;
    if (!SharesTrustAnchor(*signer, Response.GetProducedAt(), C, Moment, &additional, stack, anchors)) {
      log.Log("OCSP signer does not chain to the trust anchor of the certificate: the response is rejected");
      return false;
    }
  }
  const bool noCheck = authorized && HasCertificateExtension(*signer, xkOCSPNoCheck) &&
                       InsidePeriod(*signer, MomentAt(Moment));
  if (PathContains(stack, TElValidationPathItem::pkCertificate, signer->GetCertificateBytes()) ||
      (!FIgnoreOCSPNoCheckExtension && noCheck)) {
    v = cvOk;
    log.Log("OCSP signing certificate is already present in the validation stack or has ocsp-no-check extension, "
            "skipping further processing");
  } else {
    log.Log("Validating OCSP signer chain");
    try {
      TSBCertificateValidityReason r = 0;
      LevelWalk(signer.get(), &additional, false, Response.GetProducedAt(), stack, v, r);
      Q |= r;
    } catch (const std::exception& e) {
      if (IsFatalException(e) || !noCheck) throw;
      v = cvInvalid;
    }
    if (FIgnoreOCSPNoCheckExtension && noCheck && v != cvOk) {
      v = cvOk;
      log.Log("OCSP signing certificate has ocsp-no-check extension, skipped an invalid validity");
    }
  }
  bool result = v == cvOk;
  if (result) {
    log.Log("OCSP response validated successfully, just performing a couple of further policy checks");
    if (dedicated && !FIgnoreRevocationKeyUsage) {
      const TElCertificateExtensions& e = signer->GetExtensions();
      if (HasCertificateExtension(*signer, xkKeyUsage) && !e.KeyUsage.DigitalSignature && !e.KeyUsage.NonRepudiation) {
        Q |= ReasonBit(vrNoKeyUsage);
        result = false;
      }
      if (HasCertificateExtension(*signer, xkExtendedKeyUsage) && !e.ExtendedKeyUsage.OCSPSigning) {
        Q |= ReasonBit(vrNoKeyUsage);
        result = false;
      }
    }
    if (!result) log.Log("Policy checks failed");
  }
  return result;
}

void TElX509CertificateValidator::ProcessOCSPResponse(TElOCSPResponse& Response, int32_t Index,
                                                      TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                      const TElX509Certificate* C, TDateTime Moment,
                                                      const TElValidationPath& Stack, bool& Found, bool& OpenEnded,
                                                      TSBCertificateValidity& S, TSBCertificateValidityReason& Q,
                                                      bool Verified) {
  TElX509CertificateValidatorLogger& log = L();
  log.OCSPValidationStarted(&Response, Moment);
  Found = Index >= 0;
  OpenEnded = false;
  if (Found) {
    log.Log("OCSP response contains a status for the certificate being checked");
    bool present = std::any_of(FUsedOCSPResponses.begin(), FUsedOCSPResponses.end(),
                               [&](const std::unique_ptr<TElOCSPResponse>& r) { return OCSPResponsesEqual(r.get(), &Response); });
    if (!present) {
      auto copy = std::make_unique<TElOCSPResponse>();
      copy->Assign(&Response);
      FUsedOCSPResponses.push_back(std::move(copy));
    }
    if (Verified || ValidateOCSPResponse(Storage, X, C, Response, Moment, Stack, Q)) {
      log.Log("OCSP response validated");
    } else {
      log.Log("OCSP response validation failed");
      SayOCSPLookupBound(L(), FBoundsReached, Response);
      if (OnOCSPError) OnOCSPError(this, &X, std::string(), nullptr, SB_OCSP_CHECK_VALIDATION_FAILED);
      S = cvInvalid;
      Q |= ReasonBit(vrOCSPNotVerified);
    }
    const TElOCSPSingleResponse* single = Response.GetResponse(Index);
    if (OCSPRevokedAt(*single, MomentAt(Moment))) {
      log.Log("As per the OCSP response, the certificate is revoked");
      if (OnOCSPError) OnOCSPError(this, &X, std::string(), nullptr, SB_OCSP_CHECK_REVOKED);
      if (OnCertificateRevocationInfo)
        OnCertificateRevocationInfo(this, &X, risOCSP, rfUnspecified, csRevoked, single->GetRevocationTime());
      S = cvInvalid;
      Q |= ReasonBit(vrRevoked);
    } else if (single->GetCertStatus() == csUnknown) {
      log.Log("As per the OCSP response, the status of the certificate is unknown");
      Found = false;
    }
    OpenEnded = single->GetNextUpdate() == 0;
  } else {
    log.Log("OCSP entry not found for the certificate being checked");
  }
  log.OCSPValidationFinished(&Response, Found, S, Q);
}

void TElX509CertificateValidator::PerformOCSPCheck(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                   const TElX509Certificate* C, TDateTime Moment,
                                                   const TElValidationPath& Stack, TSBCertificateValidity& S,
                                                   TSBCertificateValidityReason& Q, bool& OCSPPresent,
                                                   bool& OpenEnded, bool& OCSPGood) {
  TElX509CertificateValidatorLogger& log = L();
  log.OCSPCheckStarted(&X, Moment);
  OCSPGood = OCSPPresent = OpenEnded = false;
  bool obtained = false, responderFound = false;
  // Known answers that did not verify: no evidence either way, but the
  // check they were given for stays undone unless another answer does it.
  std::vector<const TElOCSPResponse*> refused;
  auto finish = [&] { log.OCSPCheckFinished(&X, S, Q, OCSPPresent); };
  auto local = [&](const char* Found) {
    int32_t index = -1;
    TElOCSPResponse* known = FindKnownOCSPResponse(Storage, X, C, Moment, Stack, index, refused, Q);
    if (!known) return false;
    log.Log(Found);
    bool found = false;
    ProcessOCSPResponse(*known, index, Storage, X, C, Moment, Stack, found, OpenEnded, S, Q, true);
    OCSPPresent = true;
    if (OnAfterOCSPResponseUse) OnAfterOCSPResponseUse(this, &X, C, known);
    if (found) {
      OCSPGood = true;
      return true;
    }
    log.Log("...but it is not suitable for current validation");
    return false;
  };
  if (local("Matching OCSP response found in local storage")) return finish();
  log.Log("Getting OCSP status from online source(s), if they are specified in the certificate");
  std::string location;
  if (HasCertificateExtension(X, xkAuthorityInformationAccess)) {
    const TElAuthorityInformationAccessExtension& aia = X.GetExtensions().AuthorityInformationAccess;
    for (int32_t i = 0; i < aia.GetCount(); ++i) {
      const TElAccessDescription* d = aia.GetAccessDescription(i);
      if (!d || d->AccessMethod != kOCSPAccessMethod || !d->AccessLocation) continue;
      OCSPPresent = responderFound = true;
      location = d->AccessLocation->UniformResourceIdentifier;
      log.Log("OCSP responder found: " + location);
      std::unique_ptr<TElOCSPClient> client = GetOCSPClient(location);
      if (OnBeforeOCSPClientUse) OnBeforeOCSPClientUse(this, &X, C, location, client);
      if (local("Matching OCSP response found in local storage on the second round of search")) {
        if (client) FOCSPClientPool.push_back(std::move(client));
        return finish();
      }
      if (!client) {
        log.Log("OCSP responder type disabled or not supported");
        if (OnOCSPError) OnOCSPError(this, &X, location, nullptr, SB_OCSP_CHECK_NO_CLIENT);
        continue;
      }
      log.Log("Retrieving OCSP response from " + location);
      client->SetURL(location);
      auto certs = std::make_shared<TElMemoryCertStorage>();
      auto issuers = std::make_shared<TElMemoryCertStorage>();
      certs->Add(&X, false);
      if (C) issuers->Add(C, false);
      client->SetCertStorage(certs);
      client->SetIssuerCertStorage(issuers);
      int32_t result = kOCSPNoResult;
      uint8_t status = 0;
      ByteArray reply;
      bool ended = false;
      try {
        result = client->PerformRequest(status, reply);
        bool unknownFirst = status == 0 && client->GetResponse().GetResponseCount() > 0 &&
                            client->GetResponse().GetResponse(0)->GetCertStatus() == csUnknown;
        if (FRetryOCSPWithSHA1 && result == 0 && client->GetHashAlgorithm() != SB_ALGORITHM_DGST_SHA1 &&
            (status == 6 || status == 2 || status == 1 || unknownFirst)) {
          log.Log("Failed to retrieve OCSP response, got unauthorized server result, trying to retrieve again using "
                  "SHA1 algorithm");
          int32_t saved = client->GetHashAlgorithm();
          client->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
          try {
            result = client->PerformRequest(status, reply);
          } catch (...) {
            client->SetHashAlgorithm(saved);
            throw;
          }
          client->SetHashAlgorithm(saved);
        }
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
        log.Log(std::string("Failed to retrieve OCSP response: ") + e.what());
        if (OnOCSPError) OnOCSPError(this, &X, location, client.get(), SB_OCSP_CHECK_REQUEST_FAILED);
      }
      if (result != 0 || status != 0) {
        log.Log("Failed to retrieve OCSP response (operation result: " + std::to_string(result) +
                ", response code: " + GetOCSPResponseStatusText(status) + ")");
        if (OnOCSPError) OnOCSPError(this, &X, location, client.get(), SB_OCSP_CHECK_REQUEST_FAILED);
      } else {
        log.Log("OCSP response received, checking the certificate against it");
        auto response = std::make_unique<TElOCSPResponse>();
        bool loaded = true;
        try {
          if (FPromoteLongOCSPResponses) response->Load(reply);
          else response->Assign(&client->GetResponse());
        } catch (const std::exception& e) {
          if (IsFatalException(e)) throw;
          log.Log(std::string("Failed to retrieve OCSP response: ") + e.what());
          if (OnOCSPError) OnOCSPError(this, &X, location, client.get(), SB_OCSP_CHECK_REQUEST_FAILED);
          loaded = false;
        }
        if (loaded) {
          // Judged by the same rules as an answer supplied beforehand.
          const int32_t index = FindOCSPStatus(*response, X, C, Moment, true);
          if (index < 0 && response->FindResponse(&X, C) >= 0)
            log.Log("The OCSP response is not current at the validation moment or now: it is rejected");
          bool found = false;
          ProcessOCSPResponse(*response, index, Storage, X, C, Moment, Stack, found, OpenEnded, S, Q);
          if (found) {
            OCSPGood = true;
          } else {
            if (OnOCSPError) OnOCSPError(this, &X, location, client.get(), SB_OCSP_CHECK_NO_STATUS);
            Q |= ReasonBit(vrOCSPNotVerified);
            if (FMandatoryOCSPCheck) S = cvInvalid;
          }
          if (OnAfterOCSPResponseUse) OnAfterOCSPResponseUse(this, &X, C, response.get());
          if (S == cvInvalid) ended = true;
          else obtained = true;
        }
      }
      client->SetCertStorage(nullptr);
      client->SetIssuerCertStorage(nullptr);
      FOCSPClientPool.push_back(std::move(client));
      if (ended) return finish();
    }
  }
  if ((responderFound || !refused.empty()) && !obtained) {
    OCSPPresent = true;
    log.Log("Failed to obtain an appropriate OCSP response from any of the sources");
    if (OnOCSPError) OnOCSPError(this, &X, location, nullptr, SB_OCSP_CHECK_NO_STATUS);
    Q |= ReasonBit(vrOCSPNotVerified);
    if (FMandatoryOCSPCheck) S = cvInvalid;
  }
  finish();
}

}  // namespace ovik
