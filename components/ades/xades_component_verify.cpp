// Existing signatures in the XAdES processor base: the verifier's events,
// the read-back into records, validation, and the additions that bring a
// signature to a higher form.
#include <memory>
#include <utility>

#include "components/ades/xades_component_base.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "rtl/datetime.h"
#include "rtl/text.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_sig_processor.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/xades/xades_certid.h"
#include "xml/xades/xades_policy.h"
#include "xml/xades/xades_refs.h"
#include "xml/xades/xades_roles.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

namespace {

// The verdict of a valid signature or chain.
constexpr int32_t kVerdictValid = 2;

// Gives null both for a null processor and for one that is not a verifier, such as a signer still
// building its signature. The callers below use that null to choose between verifier-only work and
// the processor's own methods.
xades::TElXAdESVerifier* AsVerifier(TElXAdESProcessor* Processor) {
  return dynamic_cast<xades::TElXAdESVerifier*>(Processor);
}

// A verifier answers for itself. For another processor the properties count as present when the
// element exists and is not empty. A null processor has none, so the read-back can call this
// before it touches the processor.
bool HasQualifyingProperties(TElXAdESProcessor* Processor) {
  if (!Processor) return false;
  if (auto* v = AsVerifier(Processor)) return v->HasQualifyingProperties();
  xades::TElXMLQualifyingProperties* qp = Processor->GetQualifyingProperties();
  return qp && !qp->IsEmpty();
}

// Operations that add to a signature move it to 1.4.1 first when asked;
// only a loaded signature can move.
void MoveTo141(TElXAdESProcessor* Processor) {
  // A signature already at 1.4.1 returns before the verifier test, so a processor that is not a
  // verifier passes here too. Callers that go on to use verifier methods must therefore test for
  // one again.
  if (Processor->GetXAdESVersion() == XAdES_v1_4_1) return;
  auto* v = AsVerifier(Processor);
  if (!v) CDavUtils::RaiseException("Invalid XAdES version");
  v->UpgradeToVersion141();
}

// The validator of one validation: the held one emptied, else a new one
// with the tuner attached for the span of the validation.
class TValidatorScope {
public:
  // Held is taken by reference because the constructor may write the new validator into it and the
  // destructor clears it again. With Store false the new validator stays private to the scope and
  // Held is left as it was.
  TValidatorScope(CXAdESComponentBase& Owner, TElX509CertificateValidator*& Held, bool Store)
      : FOwner(Owner), FHeld(Held) {
    // A held validator may carry certificates, CRLs and OCSP responses from an earlier use. They
    // are cleared so that this validation works from its own material. Its log is not cleared
    // here.
    if (Held) {
      FValidator = Held;
      FValidator->ClearTrustedCertificates();
      FValidator->ClearBlockedCertificates();
      FValidator->ClearKnownCertificates();
      FValidator->ClearKnownCRLs();
      FValidator->ClearKnownOCSPResponses();
    } else {
      FOwn = std::make_unique<TElX509CertificateValidator>();
      FValidator = FOwn.get();
      if (Owner.GetCertValidatorTuner()) Owner.GetCertValidatorTuner()->Attach(FValidator);
      // Publishing the validator in the held field lets handlers that run during the validation
      // reach it: HandleTimestampValidationResult reads its log there, and a nested scope reuses
      // it instead of making a second one.
      if (Store) {
        Held = FValidator;
        FStored = true;
      }
    }
    // The settings are applied on both paths, after the clearing, so a reused validator gets the
    // same setup as a new one. The CRL lookup by name is switched on last, whatever the
    // component's settings say.
    Owner.ApplyValidatorSettings(FValidator);
    FValidator->SetLookupCRLByNameIfDPNotPresent(true);
  }
  ~TValidatorScope() {
    // A scope that borrowed a held validator has nothing to undo; the scope that created it does
    // the cleanup. The tuner is detached and the held field reset while the object still exists,
    // because FOwn frees it only after this body ends.
    if (!FOwn) return;
    if (FOwner.GetCertValidatorTuner()) FOwner.GetCertValidatorTuner()->Detach(FValidator);
    if (FStored) FHeld = nullptr;
  }
  TElX509CertificateValidator* Get() const noexcept { return FValidator; }

private:
  CXAdESComponentBase& FOwner;
  TElX509CertificateValidator*& FHeld;
  std::unique_ptr<TElX509CertificateValidator> FOwn;
  TElX509CertificateValidator* FValidator = nullptr;
  bool FStored = false;
};

// A time-stamp token without certificates is verified, and its validation
// data collected, with the TSA certificate found among the component's
// trusted and known certificates: the processor holds them for the span of
// one operation.
class TLentCertificates {
public:
  // The previous trusted store is saved in the initializer list, before the body replaces it. The
  // processor is handed a pointer to Trusted, so that store must outlive this object. Known is
  // read once, here, which is why callers refresh the native storages before they create the
  // scope.
  TLentCertificates(TElXAdESProcessor* Processor, TElMemoryCertStorage& Trusted, TElMemoryCertStorage& Known)
      : FProcessor(Processor), FTrusted(Processor->GetTrustedCertificates()) {
    Processor->SetTrustedCertificates(&Trusted);
    Processor->PrepareKnownValidationData();
    for (int32_t i = 0; i < Known.GetCount(); ++i) {
      TElCertificateRef c = Known.GetCertificate(i);
      // The index test keeps a certificate that the processor already knows from being added
      // twice, for instance when the token or the signature brought it along.
      if (Processor->GetKnownCertificates().IndexOf(c.get()) < 0) Processor->GetKnownCertificates().Add(c.get());
    }
  }
  // Only the trusted store is put back; the known certificates added above are not taken out of
  // the processor's list. Copying is disabled because a second destructor would restore the
  // pointer again, possibly in the middle of a later operation.
  ~TLentCertificates() { FProcessor->SetTrustedCertificates(FTrusted); }
  TLentCertificates(const TLentCertificates&) = delete;
  TLentCertificates& operator=(const TLentCertificates&) = delete;

private:
  TElXAdESProcessor* FProcessor;
  TElCustomCertStorage* FTrusted;
};

// For its span the verifier checks the time-stamps' tokens without their
// authorities' chains and tells no one of them.
class TQuietTimestamps {
public:
  // Each std::exchange installs the quiet handler and returns the component's own in one step. The
  // start handler clears ValidateChain and leaves ValidateSignature as the verifier set it, so
  // tokens are still checked. The empty result handler keeps the outcome from being reported.
  explicit TQuietTimestamps(xades::TElXAdESVerifier& Verifier)
      : FVerifier(Verifier),
        FStart(std::exchange(Verifier.OnTimestampValidationStart,
                             [](TObject*, TElClientTSPInfo*, TSBXAdESTimestampType, bool&, bool& ValidateChain) {
                               ValidateChain = false;
                             })),
        FResult(std::exchange(Verifier.OnTimestampValidationResult, nullptr)) {}
  // The handlers are restored in the destructor, so they also come back when the validation
  // throws. Without this, later full validations with the same verifier would report no
  // time-stamps.
  ~TQuietTimestamps() {
    FVerifier.OnTimestampValidationStart = std::move(FStart);
    FVerifier.OnTimestampValidationResult = std::move(FResult);
  }
  TQuietTimestamps(const TQuietTimestamps&) = delete;
  TQuietTimestamps& operator=(const TQuietTimestamps&) = delete;

private:
  xades::TElXAdESVerifier& FVerifier;
  TSBXAdESTimestampValidationStartEvent FStart;
  TSBXAdESTimestampValidationResultEvent FResult;
};

}  // namespace

// TValidatorScope needs the held pointer by reference.
static TElX509CertificateValidator*& HeldValidator(TElX509CertificateValidator*& Field) { return Field; }

// Hands the component's present settings to the processor. Changing a setting on the component
// afterwards does not reach the processor until this is called again, so call it before validating
// or adding to a signature.
void CXAdESComponentBase::ApplyXAdESProcessorSettings(TElXAdESProcessor* Processor) {
  Processor->SetValidationMoment(GetValidationMomentValue());
  Processor->SetOfflineMode(GetOfflineMode());
  Processor->SetGracePeriod(GetGracePeriod());
  Processor->SetForceCompleteChainValidation(GetForceCompleteChainValidation());
  Processor->SetIgnoreChainValidationErrors(GetIgnoreChainValidationErrors());
}

// The lambdas capture this, so the component must outlive the verifier or at least its last event.
// They only forward: the reference parameters go straight through, and what a handler writes into
// them is what the verifier reads back.
void CXAdESComponentBase::SetupXAdESVerifierEvents(xades::TElXAdESVerifier* V) {
  V->OnBeforeCertificateValidate = [this](TObject* S, TElX509Certificate* C, TElX509CertificateValidator* Va) {
    HandleBeforeCertificateValidate(S, C, Va);
  };
  V->OnAfterCertificateValidate = [this](TObject* S, TElX509Certificate* C, TElX509CertificateValidator* Va,
                                         TSBCertificateValidity Vy, TSBCertificateValidityReason R) {
    HandleAfterCertificateValidate(S, C, Va, Vy, R);
  };
  V->OnTimestampValidationStart = [this](TObject* S, TElClientTSPInfo* I, TSBXAdESTimestampType T, bool& VS,
                                         bool& VC) { HandleTimestampValidationStart(S, I, T, VS, VC); };
  V->OnTimestampValidationResult = [this](TObject* S, TElClientTSPInfo* I, TSBXAdESTimestampType T, bool Ok,
                                          TSBCertificateValidity Vy, TSBCertificateValidityReason R) {
    HandleTimestampValidationResult(S, I, T, Ok, Vy, R);
  };
  V->OnStoreCertificate = [this](TObject* S, TElX509Certificate* C, std::string& U) { HandleStoreCertificate(S, C, U); };
  V->OnStoreCRL = [this](TObject* S, TElAbstractCRL* C, std::string& U) { HandleStoreCRL(S, C, U); };
  V->OnStoreOCSPResponse = [this](TObject* S, TElOCSPResponse* R, std::string& U) { HandleStoreOCSPResponse(S, R, U); };
  V->OnRetrieveCertificate = [this](TObject* S, const std::string& U, TElXMLCertID* Id, TElX509Certificate*& C,
                                    bool& Rel) { HandleRetrieveCertificate(S, U, Id, C, Rel); };
  V->OnRetrieveCertificateV2 = [this](TObject* S, const std::string& U, TElXMLCertIDV2* Id, TElX509Certificate*& C,
                                      bool& Rel) { HandleRetrieveCertificateV2(S, U, Id, C, Rel); };
  V->OnRetrieveCRL = [this](TObject* S, const std::string& U, TElXMLCRLRef* R, TElAbstractCRL*& C, bool& Rel) {
    HandleRetrieveCRL(S, U, R, C, Rel);
  };
  V->OnRetrieveOCSPResponse = [this](TObject* S, const std::string& U, TElXMLOCSPRef* R, TElOCSPResponse*& O,
                                     bool& Rel) { HandleRetrieveOCSPResponse(S, U, R, O, Rel); };
  V->OnRetrieveQualifyingProperties = [this](TObject* S, const std::string& U, TElXMLDOMDocument*& D,
                                             TElXMLDOMElement*& E, bool& Rel) {
    HandleRetrieveQualifyingProperties(S, U, D, E, Rel);
  };
}

// Translates the verifier's time-stamp type into the component's numeric code and passes both
// flags on by reference, so that ProcessTimestampFound can change whether the token's signature
// and its chain are checked.
void CXAdESComponentBase::HandleTimestampValidationStart(TObject*, TElClientTSPInfo* TSPInfo,
                                                         TSBXAdESTimestampType TimestampType, bool& ValidateSignature,
                                                         bool& ValidateChain) {
  ProcessTimestampFound(TSPInfo, CXMLUtils::GetXAdESTimestampType(TimestampType), ValidateSignature, ValidateChain);
}

void CXAdESComponentBase::HandleTimestampValidationResult(TObject*, TElClientTSPInfo* TSPInfo, TSBXAdESTimestampType,
                                                          bool SignatureValid, TSBCertificateValidity ChainValidity,
                                                          TSBCertificateValidityReason ChainReason) {
  // A valid token signature gives 0. A failed one gives 2 when there is token information to
  // report and 4 when TSPInfo is null. The chain does not enter this number: a good token with a
  // bad chain is still 0, and its chain result is passed on separately.
  const int32_t result = SignatureValid ? 0 : TSPInfo ? 2 : 4;
  std::string log;
  // The log is taken and then cleared so that each time-stamp gets only the lines written since
  // the previous one. What is left at the end belongs to the signer's validation, and
  // ValidateXAdESSignature appends it to the record.
  if (FCertificateValidator) {
    log = FCertificateValidator->GetLogger()->GetText();
    FCertificateValidator->GetLogger()->Clear();
  }
  ProcessTimestampValidated(TSPInfo, result, CPKIUtils::ConvertCertificateValidity(ChainValidity),
                            CPKIUtils::ConvertCertificateValidityReason(ChainReason), log);
}

// --- retrieval ------------------------------------------------------------------------

template <class Find, class Count, class Refresh>
auto CXAdESComponentBase::RetrieveKnown(int32_t Kind, const std::string& URI, Find find, Count knownCount,
                                        Refresh refresh) {
  // Searches before the download event fires, so an element that is already known costs the
  // application no event. The return type is deduced, so this template has to stay defined above
  // the handlers that use it.
  auto found = find();
  if (found) return found;
  // The event runs synchronously, and the application answers by adding the element to the
  // component's known list. The native list lags behind until refresh, so differing counts show
  // the change: 3 native against 4 known leads to a second search, while 3 against 3 returns null.
  DoReferencedElementDownload(Kind, URI);
  // Only a list the download event grew is searched again.
  if (knownCount()) {
    refresh();
    found = find();
  }
  return found;
}

// The first known certificate the identifier matches, after the download
// event when none does.
template <class CertID>
TElX509Certificate* CXAdESComponentBase::RetrieveKnownCertificate(const std::string& URI, CertID* Id) {
  // Without an identifier nothing could match, so the download event is not fired either.
  if (!Id) return nullptr;
  // The lambdas capture this reference, so the second search sees the refreshed content only
  // because the update works on the same storage object.
  TElMemoryCertStorage& native = GetNativeKnownCertificates();
  return RetrieveKnown(
      xekCertificate, URI,
      [&]() -> TElX509Certificate* {
        for (int32_t i = 0; i < native.GetCount(); ++i) {
          TElCertificateRef c = native.GetCertificate(i);
          if (Id->MatchesCertificate(c.get())) return c.get();
        }
        return nullptr;
      },
      [&] { return GetKnownCertificates() && GetKnownCertificates()->GetCount() != native.GetCount(); },
      [&] { UpdateNativeKnownCertificates(); });
}

void CXAdESComponentBase::HandleRetrieveCertificate(TObject*, const std::string& URI, TElXMLCertID* CertID,
                                                    TElX509Certificate*& Cert, bool& ReleaseObj) {
  // The certificate still belongs to the component's known storage, so the verifier is told not to
  // release it. Cert is assigned in either case and is null when nothing matched.
  ReleaseObj = false;
  Cert = RetrieveKnownCertificate(URI, CertID);
}

void CXAdESComponentBase::HandleRetrieveCertificateV2(TObject*, const std::string& URI, TElXMLCertIDV2* CertID,
                                                      TElX509Certificate*& Cert, bool& ReleaseObj) {
  ReleaseObj = false;
  Cert = RetrieveKnownCertificate(URI, CertID);
}

void CXAdESComponentBase::HandleRetrieveCRL(TObject*, const std::string& URI, TElXMLCRLRef* CRLRef,
                                            TElAbstractCRL*& CRL, bool& ReleaseObj) {
  // The outputs are set before the null test, so the early return also leaves them defined: no
  // CRL, and nothing to release.
  CRL = nullptr;
  ReleaseObj = false;
  if (!CRLRef) return;
  TElMemoryCRLStorage& native = GetNativeKnownCRLs();
  CRL = RetrieveKnown(
      xekCRL, URI,
      [&]() -> TElAbstractCRL* {
        for (int32_t i = 0; i < native.GetCount(); ++i) {
          TElCRLRef c = native.GetCRL(i);
          // The verifier copies what it is given and never changes it.
          if (CRLRef->Matches(c.get())) return const_cast<TElAbstractCRL*>(c.get());
        }
        return nullptr;
      },
      [&] { return GetKnownCRLs() && GetKnownCRLs()->GetCount() != native.GetCount(); },
      [&] { UpdateNativeKnownCRLs(); });
}

void CXAdESComponentBase::HandleRetrieveOCSPResponse(TObject*, const std::string& URI, TElXMLOCSPRef* OCSPRef,
                                                     TElOCSPResponse*& OCSPResponse, bool& ReleaseObj) {
  // As with CRLs, the outputs get their defaults first. A response that is found stays the
  // property of the known storage, hence ReleaseObj is false.
  OCSPResponse = nullptr;
  ReleaseObj = false;
  if (!OCSPRef) return;
  TElOCSPResponseStorage& native = GetNativeKnownOCSPs();
  OCSPResponse = RetrieveKnown(
      xekOCSPResponse, URI,
      [&]() -> TElOCSPResponse* {
        for (int32_t i = 0; i < native.GetCount(); ++i)
          if (OCSPRef->Matches(native.GetResponse(i))) return native.GetResponse(i);
        return nullptr;
      },
      [&] { return GetKnownOCSPs() && GetKnownOCSPs()->GetCount() != native.GetCount(); },
      [&] { UpdateNativeKnownOCSPs(); });
}

void CXAdESComponentBase::HandleRetrieveQualifyingProperties(TObject*, const std::string& URI, TElXMLDOMDocument*&,
                                                             TElXMLDOMElement*&, bool&) {
  // Nothing supplies the properties' XML yet: the application only hears of it.
  FQualifyingPropertiesContent.clear();
  DoNotification("RetrieveQualifyingProperties", URI);
}

// --- read-back ----------------------------------------------------------------------

void CXAdESComponentBase::ReadXMLSignatureProperties(TElXMLSigProcessor* P, CXAdESSignatureBase* Record) {
  // Reads the plain XML signature part, which does not depend on XAdES properties being present.
  // ReadXAdESProperties fills in the rest of the record.
  if (!P || !Record) return;
  Record->SetCanonicalizationMethodNative(P->GetCanonicalizationMethod());
  Record->SetInclusiveNamespacesPrefixList(P->GetInclusiveNamespacesPrefixList());
  const bool mac = P->GetSignatureMethodType() == xmtMAC;
  Record->SetHMACSigning(mac);
  // The record shows one hash algorithm whichever way the signature was made. It is derived from
  // the MAC method for an HMAC signature and from the signature method otherwise, and then turned
  // from a digest method into the component's algorithm name.
  const TElXMLDigestMethod d = mac ? MACMethodToDigestMethod(P->GetMACMethod())
                                   : SignatureMethodToDigestMethod(P->GetSignatureMethod());
  Record->SetHashAlgorithmRaw(CPKIUtils::GetHashAlgorithmStr(DigestMethodToHashAlgorithm(d)));
  const TElXMLSignatureMethod m = P->GetSignatureMethod();
  // This is a range test on enum order: the RSA-PSS methods must stay contiguous between these two
  // constants. A new PSS method placed outside them would be reported as not PSS. A MAC signature
  // is excluded first, since its signature method says nothing about padding.
  Record->SetPSS(!mac && m >= xsmRSA_PSS && m <= xsmRSA_PSS_Whirlpool_MGF1);
  TElXMLSignature* sig = P->GetSignature();
  // The signature value element can be absent. The bytes in the record are then left untouched,
  // while the ID further down is set to an empty string.
  if (sig->GetSignatureValue()) Record->SetSignatureBytes(sig->GetSignatureValue()->GetValue());
  Record->SetKeyName(P->GetKeyName());
  Record->SetSignatureID(sig->GetId());
  Record->SetSignedInfoID(sig->GetSignedInfo() ? sig->GetSignedInfo()->GetId() : std::string());
  Record->SetSignatureValueID(sig->GetSignatureValue() ? sig->GetSignatureValue()->GetId() : std::string());
  Record->SetKeyInfoID(sig->GetKeyInfo()->GetId());
  Record->SetQualifyingPropertiesObjectID(sig->GetQualifyingPropertiesObjectId());
}

void CXAdESComponentBase::ReadXAdESProperties(TElXAdESProcessor* P, CXAdESSignatureBase* Record) {
  if (!Record) return;
  // Without qualifying properties the two flags are reset explicitly, so a reused record does not
  // keep claiming XAdES from an earlier signature. Its other XAdES fields are not touched.
  if (!HasQualifyingProperties(P)) {
    Record->SetXAdES(false);
    Record->SetTimestamped(false);
    return;
  }
  Record->SetXAdES(true);
  Record->SetXAdESVersionNative(P->GetXAdESVersion());
  Record->SetXAdESFormNative(P->GetXAdESForm());
  bool stamped = false;
  // Adds up the six kinds of time-stamp and tests for more than zero, so one signature time-stamp
  // alone makes this true. A processor that is not a verifier leaves it false. This counts
  // presence, not validity.
  if (auto* v = AsVerifier(P))
    stamped = v->GetIndividualDataObjectsTimestampCount() + v->GetAllDataObjectsTimestampCount() +
                  v->GetSignatureTimestampCount() + v->GetRefsOnlyTimestampCount() +
                  v->GetSigAndRefsTimestampCount() + v->GetArchiveTimestampCount() >
              0;
  Record->SetTimestamped(stamped);
  // Properties no reference covers are not shown; the verdict says why.
  if (auto* v = AsVerifier(P); v && !v->QualifyingPropertiesSigned()) return;
  // From here on the values are the signer's claims. The signing time is recorded as claimed; the
  // time backed by time-stamps is set separately by ReadXAdESTimes.
  Record->SetClaimedSigningTimeValue(P->GetSigningTime());
  const uint32_t inc = P->GetIncluded();
  // The included set is a bit mask indexed by property. Both the bit and the object are tested,
  // and the first-version element wins over the V2 one, so at most one place is written.
  if ((inc & (1u << xipProductionPlace)) && P->GetProductionPlace())
    Record->SetProductionPlace(P->GetProductionPlace()->GetAsText());
  else if ((inc & (1u << xipProductionPlaceV2)) && P->GetProductionPlaceV2())
    Record->SetProductionPlace(P->GetProductionPlaceV2()->GetAsText());
  if (TElXMLSignaturePolicyId* pol = P->GetPolicyId(); pol && !pol->IsEmpty()) {
    Record->SetPolicyID(pol->GetSigPolicyId()->GetIdentifier());
    Record->SetPolicyDescription(pol->GetSigPolicyId()->GetDescription());
    Record->SetPolicyHashBytes(pol->GetSigPolicyHash()->GetDigestValue());
    const std::string& uri = pol->GetSigPolicyHash()->GetDigestMethod();
    if (!uri.empty()) {
      // An algorithm nobody knows is shown as the signer wrote it.
      std::string name;
      // An unknown digest URI may make the conversion throw or return an empty name. Both end in
      // the raw URI being stored, so an unfamiliar policy hash does not stop the read-back. Fatal
      // exceptions still pass through.
      try {
        name = CPKIUtils::GetHashAlgorithmStr(DigestMethodToHashAlgorithm(URIToDigestMethod(uri)));
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
      Record->SetPolicyHashAlgorithmRaw(name.empty() ? uri : name);
    }
    TElXMLAnyTypeList& qs = pol->GetSigPolicyQualifiers();
    for (int32_t i = 0; i < qs.GetCount(); ++i) {
      // The qualifier list may hold elements of other types, which are skipped. Every URI
      // qualifier goes to the same setter, so when a policy carries two of them the record shows
      // the later one; the user notice behaves likewise.
      auto* q = dynamic_cast<TElXMLSigPolicyQualifier*>(qs.GetItem(i));
      if (!q) continue;
      if (q->GetQualifierKind() == xpqSPURI && q->GetSPURI()) {
        Record->SetPolicyURI(q->GetSPURI()->GetURI());
      } else if (q->GetQualifierKind() == xpqSPUserNotice && q->GetSPUserNotice()) {
        Record->SetPolicyExplicitText(q->GetSPUserNotice()->GetExplicitText());
        if (TElXMLNoticeReference* n = q->GetSPUserNotice()->GetNoticeRef()) {
          Record->SetPolicyNoticeOrganization(n->GetOrganization());
          Record->SetPolicyNoticeNumbers(n->GetNoticeNumbers());
        }
      }
    }
  }
  TElXMLClaimedRolesList* roles = nullptr;
  // Both signer role versions end in the same claimed roles list, again with the first version
  // preferred. Null means that no role property was found, and the record's role fields are then
  // left alone.
  if ((inc & (1u << xipSignerRole)) && P->GetSignerRole()) roles = &P->GetSignerRole()->GetClaimedRoles();
  else if ((inc & (1u << xipSignerRoleV2)) && P->GetSignerRoleV2()) roles = &P->GetSignerRoleV2()->GetClaimedRoles();
  if (roles) {
    // The text field holds the first role only and is emptied first, so an empty list or a role
    // without content does not leave old text behind. The XML field carries the complete list:
    // with two roles, the second is found only there.
    Record->SetClaimedRoleText(std::string());
    if (roles->GetCount() > 0 && roles->GetItem(0)->GetContent())
      Record->SetClaimedRoleText(GetTextContent(roles->GetItem(0)->GetContent()));
    Record->SetClaimedRolesXML(CXMLUtils::GetXAdESAnyTypeListAsXML(*roles));
  }
  xades::TElXMLQualifyingProperties* qp = P->GetQualifyingProperties();
  TElXMLSignedDataObjectProperties* sdop = qp->GetSignedProperties()->GetSignedDataObjectProperties();
  // Assign fills the record's own lists from the processor's.
  Record->GetDataObjectFormats().Assign(sdop->GetDataObjectFormats());
  Record->GetCommitmentTypeIndications().Assign(sdop->GetCommitmentTypeIndications());
  if (P->GetQualifyingPropertiesReferences())
    Record->GetQualifyingPropertiesReferences().Assign(*P->GetQualifyingPropertiesReferences());
  Record->SetQualifyingPropertiesID(qp->GetId());
  Record->SetSignedPropertiesID(qp->GetSignedProperties()->GetId());
  Record->SetSignedSignaturePropertiesID(qp->GetSignedProperties()->GetSignedSignatureProperties()->GetId());
}

void CXAdESComponentBase::ReadXAdESTimes(TElXAdESProcessor* P, CXAdESSignatureBase* Record) {
  auto* v = AsVerifier(P);
  // Needs a verifier, since these times come from the time-stamps it holds. ValidateXAdESSignature
  // calls this after Validate, so that the times reflect the finished validation.
  if (!v || !Record || !HasQualifyingProperties(P)) return;
  Record->SetValidatedSigningTimeValue(v->GetEarliestTimestampTime());
  Record->SetLastArchivalTimeValue(v->GetLatestArchiveTimestampTime());
}

void CXAdESComponentBase::CollectXAdESTimestamps(int32_t SignatureIndex, xades::TElXAdESVerifier* V) {
  if (!V) return;
  // The order of the loops is the order in which the component lists the time-stamps. The codes
  // are the component's type numbers; 7, 12, 13 and 14 are the same ones AddXAdESTimestamp
  // accepts. Every archive time-stamp is listed here as 7.
  for (int32_t i = 0; i < V->GetIndividualDataObjectsTimestampCount(); ++i)
    AddTimestampInfo(SignatureIndex, V->GetIndividualDataObjectsTimestamp(i), 10);
  for (int32_t i = 0; i < V->GetAllDataObjectsTimestampCount(); ++i)
    AddTimestampInfo(SignatureIndex, V->GetAllDataObjectsTimestamp(i), 11);
  for (int32_t i = 0; i < V->GetSignatureTimestampCount(); ++i)
    AddTimestampInfo(SignatureIndex, V->GetSignatureTimestamp(i), 12);
  for (int32_t i = 0; i < V->GetRefsOnlyTimestampCount(); ++i)
    AddTimestampInfo(SignatureIndex, V->GetRefsOnlyTimestamp(i), 13);
  for (int32_t i = 0; i < V->GetSigAndRefsTimestampCount(); ++i)
    AddTimestampInfo(SignatureIndex, V->GetSigAndRefsTimestamp(i), 14);
  for (int32_t i = 0; i < V->GetArchiveTimestampCount(); ++i)
    AddTimestampInfo(SignatureIndex, V->GetArchiveTimestamp(i), 7);
}

// --- validation -----------------------------------------------------------------------

bool CXAdESComponentBase::HasXAdESVerdict(TElXAdESProcessor* P) {
  // The verifier is asked what the signature claims, which is wider than what
  // HasQualifyingProperties accepts. ValidateXAdESSignature relies on that difference to report
  // uncovered properties as invalid instead of treating the signature as plain.
  if (auto* v = AsVerifier(P)) return v->ClaimsQualifyingProperties();
  return HasQualifyingProperties(P);
}

bool CXAdESComponentBase::ValidateXAdESSignature(TElXAdESProcessor* P, int32_t SignatureIndex,
                                                 CXAdESSignatureBase* Record, bool ValidateSignature,
                                                 bool ValidateChain, uint32_t* Reasons) {
  auto* v = AsVerifier(P);
  // The local variable stands in when the caller wants no reasons, so the code below can write
  // through one reference. It is zeroed before the first return, so a caller's old value does not
  // survive.
  uint32_t own = 0;
  uint32_t& reasons = Reasons ? *Reasons : own;
  reasons = 0;
  if (!v || !HasXAdESVerdict(P)) return false;
  // The result is false whatever Validate returns; it is called for the reasons and the log it
  // produces. Only the first log line is copied, and only when some validation was asked for, so a
  // request for the bare verdict leaves the record unchanged.
  if (!HasQualifyingProperties(P)) {
    // SignedProperties that no reference covers: no valid XAdES signature,
    // whatever its chain; a full validation's record says why.
    v->Validate(nullptr, false, false, reasons);
    const std::vector<std::string>& log = v->GetValidationLog();
    if (Record && (ValidateSignature || ValidateChain) && !log.empty())
      Record->SetValidationLog(Record->GetValidationLog() + log.front() + "\n");
    return false;
  }
  // The verifier's flags are the chain and the time-stamps; the signature
  // value itself was checked when the signature was loaded.
  if (!ValidateSignature && !ValidateChain) {
    // The verdict alone, a time-stamp whose token fails included: nothing
    // is reported and no chain, the signer's or an authority's, is built.
    TQuietTimestamps quiet(*v);
    // The storages must be refreshed before TLentCertificates copies the known certificates from
    // them, otherwise items the application added since the last refresh would be missing.
    UpdateNativeStorages();
    TLentCertificates lent(P, GetNativeTrustedCertificates(), GetNativeKnownCertificates());
    // The second argument asks for the chain and the third for the time-stamps, so this call
    // checks tokens only. Any verdict other than 2 counts as not valid, and the reasons say why.
    return v->Validate(nullptr, false, true, reasons) == kVerdictValid;
  }
  struct Release {
    TElXAdESProcessor* P;
    ~Release() { P->SetCertificateValidator(nullptr); }
  } release{P};
  // Store is true so that the validator is visible in FCertificateValidator while Validate runs,
  // which the time-stamp result handler needs in order to split the log.
  TValidatorScope scope(*this, HeldValidator(FCertificateValidator), true);
  P->SetCertificateValidator(scope.Get());
  UpdateNativeStorages();
  TLentCertificates lent(P, GetNativeTrustedCertificates(), GetNativeKnownCertificates());
  // The verifier takes the chain flag before the time-stamp flag, the reverse of this method's
  // parameters. ValidateSignature true with ValidateChain false therefore becomes false, true.
  // Record must not be null on this path.
  const bool ok = v->Validate(nullptr, ValidateChain, ValidateSignature, reasons) == kVerdictValid;
  Record->SetChainResults(CPKIUtils::ConvertCertificateValidity(P->GetLastChainValidity()),
                          CPKIUtils::ConvertCertificateValidityReason(P->GetLastChainValidityReason()));
  // After what this validation wrote already (the parts left out).
  Record->SetValidationLog(Record->GetValidationLog() + scope.Get()->GetLogger()->GetText());
  ReadXAdESTimes(P, Record);
  TElX509Certificate* signing = v->GetSigningCertificate();
  // Raised last, when the record already holds the results, the log and the times, so an
  // application that reads them in the event sees the final values. A signature without a known
  // signing certificate is reported with an empty subject.
  DoChainValidated(SignatureIndex, signing ? CPKIUtils::GetCertSubjectDNString(signing) : std::string(),
                   Record->GetChainValidationResult(), Record->GetChainValidationDetails());
  return ok;
}

void CXAdESComponentBase::ValidateSigningChain(int32_t SignatureIndex, CXAdESSignatureBase* Record,
                                               TElX509Certificate* Certificate,
                                               TElCustomCertStorage* AdditionalCertificates) {
  // With no certificate there is no chain to build. The event still fires, with an empty subject
  // and whatever chain results the record already holds, so the application hears of each
  // signature.
  if (!Certificate) {
    DoChainValidated(SignatureIndex, std::string(), Record->GetChainValidationResult(),
                     Record->GetChainValidationDetails());
    return;
  }
  // A local copy of the held pointer is passed, with Store false. A validator that is already held
  // is reused; otherwise a new one lives for this call only and FCertificateValidator stays null.
  TElX509CertificateValidator* none = FCertificateValidator;
  TValidatorScope scope(*this, none, false);
  TSBCertificateValidity validity = cvInvalid;
  TSBCertificateValidityReason reason = 0;
  scope.Get()->Validate(Certificate, AdditionalCertificates, GetForceCompleteChainValidation(),
                        GetValidationMomentValue(), validity, reason);
  Record->SetChainResults(CPKIUtils::ConvertCertificateValidity(validity),
                          CPKIUtils::ConvertCertificateValidityReason(reason));
  Record->SetValidationLog(Record->GetValidationLog() + scope.Get()->GetLogger()->GetText());
  DoChainValidated(SignatureIndex, CPKIUtils::GetCertSubjectDNString(Certificate), Record->GetChainValidationResult(),
                   Record->GetChainValidationDetails());
}

void CXAdESComponentBase::NameLeftOutParts(TElXAdESProcessor* P, CXAdESSignatureBase* Record) {
  auto* v = AsVerifier(P);
  const TElXMLVerifier* xml = v ? v->GetXMLVerifier() : nullptr;
  // A processor that is not a verifier, or has no XML verifier inside, knows of no left-out parts,
  // and the record's log stays as it is.
  if (!xml || !Record) return;
  std::string log = Record->GetValidationLog();
  for (const TElXMLLeftOutPart& part : xml->GetLeftOut()) log += LeftOutLogLine(part) + "\n";
  Record->SetValidationLog(log);
}

// --- additions ----------------------------------------------------------------------

void CXAdESComponentBase::AddXAdESTimestamp(TElXAdESProcessor* P, CXAdESSignatureBase* Record, int32_t TypeCode) {
  // The code is checked before the time-stamp client is created, so an unsupported type fails
  // without touching the signature or the server. Codes 10 and 11, which the listing uses for data
  // object time-stamps, cannot be added here.
  if (TypeCode != 7 && TypeCode != 12 && TypeCode != 13 && TypeCode != 14 && TypeCode != 16)
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Invalid timestamp type");
  std::unique_ptr<CTimestampClientInt> client = CreateTimestampClient(GetTimestampServer());
  P->SetTimestampCanonicalizationMethod(CXMLUtils::GetCanonicalizationMethodNative(FTimestampCanonicalizationMethod));
  // Type 16 is written with a 1.4.1 method, so it forces the move even when the record did not ask
  // for it. The form is read after the move, because it decides which variant is added.
  if (Record->GetUpgradeXAdESTo141() || TypeCode == 16) MoveTo141(P);
  const bool extended = IsExtendedXAdESForm(P->GetXAdESForm());
  auto* v = AsVerifier(P);
  int32_t result = 0;
  // An extended form with a verifier uses the newer variants. Type 13, for example, becomes
  // AddRefsOnlyTimestampV2 there and AddRefsOnlyTimestamp otherwise. Type 12 has a single variant.
  try {
    switch (TypeCode) {
      case 12: result = P->AddSignatureTimestamp(client.get()); break;
      case 13: result = extended && v ? v->AddRefsOnlyTimestampV2(client.get()) : P->AddRefsOnlyTimestamp(client.get()); break;
      case 14:
        result = extended && v ? v->AddSigAndRefsTimestampV2(client.get()) : P->AddSigAndRefsTimestamp(client.get());
        break;
      case 7:
        result = extended && v ? v->AddArchiveTimestampV141(client.get()) : P->AddArchiveTimestamp(client.get());
        break;
      default:
        // Reached by type 16 only. MoveTo141 lets a processor through that is already at 1.4.1
        // without being a verifier, so the pointer has to be tested before it is used.
        if (!v) CDavUtils::RaiseException("Invalid XAdES version");
        result = v->AddArchiveTimestampV141(client.get());
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    throw CoreException(e, "Timestamping failed: " + CoreException::GetExceptionMessage(e));
  }
  // A failure reported by return code, not by exception, ends here and is raised with the code in
  // hexadecimal.
  if (result != 0)
    CDavUtils::RaiseException(SB_ERROR_FACILITY_PKI + 3, "Timestamping failed: 0x" + CDavUtils::IntToHex(result, 5));
}

namespace {
enum : int32_t { kAddRefs, kAddValues, kAddTimestampData };
}

void CXAdESComponentBase::AddValidationData(TElXAdESProcessor* P, CXAdESSignatureBase* Record, int32_t What) {
  try {
    // The move comes before anything is added, so the new elements are written for the version the
    // signature ends up with.
    if (Record->GetUpgradeXAdESTo141()) MoveTo141(P);
    int32_t verdict = kVerdictValid;
    // In this mode the component's known certificates, CRLs and OCSP responses are written as they
    // are. No validation runs, so the verdict keeps its initial value of 2 and the check at the
    // end cannot fail the operation.
    if (FIncludeKnownRevocationInfoToSignature) {
      UpdateNativeStorages();
      TElMemoryCertStorage& certs = GetNativeKnownCertificates();
      TElMemoryCRLStorage& crls = GetNativeKnownCRLs();
      TElOCSPResponseStorage& ocsps = GetNativeKnownOCSPs();
      if (What == kAddRefs) {
        P->AddCompleteCertificateRefs(&certs, xdmSHA256, nullptr);
        // The detail mask selects how OCSP responders are identified. The argument has the
        // opposite sense, so a set bit passes false.
        const bool byName = FValidationDataRefsDetails & (1u << xvrdResponderIDByName);
        P->AddCompleteRevocationRefs(&crls, &ocsps, xdmSHA256, !byName, nullptr);
      } else if (What == kAddValues) {
        P->AddCertificateValues(&certs, nullptr);
        P->AddRevocationValues(&crls, &ocsps, nullptr);
      } else {
        P->AddTimeStampValidationDataElement(&certs, &crls, &ocsps, std::string(), nullptr);
      }
    } else if (What == kAddRefs) {
      verdict = P->AddValidationDataRefs(nullptr, FValidationDataRefsDetails, xdmSHA256, nullptr);
    } else if (What == kAddValues) {
      verdict = P->AddValidationDataValues(nullptr, FValidationDataValuesDetails, nullptr);
    } else {
      // Time-stamp tokens may lack their authority's certificate, so this stage alone lends the
      // processor the component's trusted and known certificates.
      UpdateNativeStorages();
      TLentCertificates lent(P, GetNativeTrustedCertificates(), GetNativeKnownCertificates());
      verdict = P->AddTimestampValidationData(FTimestampValidationDataDetails, nullptr);
    }
    // The chain results reach the record before the verdict is tested, so the caller can read why
    // the operation failed even though it throws. When chain errors are ignored, the data already
    // added simply stay.
    Record->SetChainResults(CPKIUtils::ConvertCertificateValidity(P->GetLastChainValidity()),
                            CPKIUtils::ConvertCertificateValidityReason(P->GetLastChainValidityReason()));
    if (verdict != kVerdictValid && !GetIgnoreChainValidationErrors()) throw CoreException("Operation failed");
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    throw CoreException(e, "Operation failed: " + CoreException::GetExceptionMessage(e));
  }
}

void CXAdESComponentBase::AddValidationDataRefs(TElXAdESProcessor* P, CXAdESSignatureBase* Record) {
  AddValidationData(P, Record, kAddRefs);
}
void CXAdESComponentBase::AddValidationDataValues(TElXAdESProcessor* P, CXAdESSignatureBase* Record) {
  AddValidationData(P, Record, kAddValues);
}
void CXAdESComponentBase::AddTimestampValidationData(TElXAdESProcessor* P, CXAdESSignatureBase* Record) {
  AddValidationData(P, Record, kAddTimestampData);
}

// Climbs the forms one step at a time, each stage building on the elements of the one before. With
// the default settings, BES to X-L adds a signature time-stamp, the references, time-stamps 14 and
// 13, and then the values. A failure part way throws and leaves the earlier stages in the
// signature.
void CXAdESComponentBase::UpgradeXAdESSignature(TElXAdESProcessor* P, CXAdESSignatureBase* Record, int32_t ToForm) {
  const TSBXAdESForm target = CXMLUtils::GetXAdESFormNative(ToForm);
  TSBXAdESForm current = XAdESPlainForm(P->GetXAdESForm());
  // Ranks are compared on the plain form, so an extended signature is placed by its basic level. A
  // target equal to or below the current form changes nothing, not even the version.
  if (XAdESFormRank(target) <= XAdESFormRank(current)) return;
  if (Record->GetUpgradeXAdESTo141()) MoveTo141(P);
  // The lambda reads current by reference, so it follows the stage assignments below. Those
  // assignments track the progress; the form is not read again from the processor.
  auto below = [&] { return XAdESFormRank(current) < XAdESFormRank(target); };
  if (below() && (current == XAdES || current == XAdES_BES || current == XAdES_EPES)) {
    AddXAdESTimestamp(P, Record, 12);
    current = XAdES_T;
  }
  if (below() && current == XAdES_T) {
    // The time-stamp authorities' validation data go first, as the signer
    // writes them.
    if (P->NeedsTimestampValidationData(FTimestampValidationDataDetails)) AddTimestampValidationData(P, Record);
    // The resolved moment is stored back into the processor, so the reference stage and a later
    // value stage of this call start from the same setting.
    P->SetValidationMoment(TElX509CertificateValidator::ResolveMoment(P->GetValidationMoment()));
    AddValidationDataRefs(P, Record);
    current = XAdES_C;
  }
  if (below() && current == XAdES_C) {
    // With xrttBoth, the default, both tests hold and the type 14 time-stamp is added before type
    // 13. The other settings add one of them.
    if (FRefsTimestampType == xrttSigAndRefs || FRefsTimestampType == xrttBoth) AddXAdESTimestamp(P, Record, 14);
    if (FRefsTimestampType == xrttRefsOnly || FRefsTimestampType == xrttBoth) AddXAdESTimestamp(P, Record, 13);
    current = XAdES_X;
  }
  if (below() && current == XAdES_X) {
    AddValidationDataValues(P, Record);
    current = XAdES_X_L;
  }
  // The last step: a target ranked above X-L gets an archive time-stamp. Nothing follows, so
  // current is not advanced.
  if (below() && current == XAdES_X_L) AddXAdESTimestamp(P, Record, 7);
}

}  // namespace ovik
