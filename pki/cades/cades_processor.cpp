/*
 * Validates a CMS signature with its time-stamps, countersignatures and certificate chains, and
 * can write the certificates and revocation data used back into the signature or its message.
 * ProcessValidationData gathers candidate certificates into a Walk and starts ProcessSignature,
 * which recurses through ProcessTimestamp and countersignatures and has ValidateSigningChain judge
 * the chains. The validator's callbacks fill per-certificate records while the data used gathers
 * in FCollectedRevocationInfo; AddValidationData reads both, so it has to follow chain validation.
 * FChainValidity, its reasons and FValidationLog are shared by the whole recursion and get
 * overwritten, so they are copied onto signatures and time-stamps along the way.
 */
#include "pki/cades/cades_processor.h"

#include <chrono>
#include <new>
#include <thread>
#include <unordered_set>

#include "pki/cms/cades/cms_attribute_base.h"
#include "pki/cms/cades/cms_revocation_refs.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/cms/signature/cms_ats_hash_index.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/ades_settings.h"

namespace ovik {

namespace {

// An unknown CA leaves the chain undecided rather than wrong. The revocation
// data of such a chain cannot be verified either (its issuer is just as
// unknown), so those two reasons beside it change nothing.
bool OnlyTrustIsMissing(TSBCertificateValidityReason Reasons) {
  const TSBCertificateValidityReason unknownCA = 1u << vrUnknownCA;
  const TSBCertificateValidityReason consequences = (1u << vrCRLNotVerified) | (1u << vrOCSPNotVerified);
  // Unknown CA has to be present and nothing beyond the two consequences may stand beside it.
  // vrUnknownCA with vrCRLNotVerified gives true; adding vrNoKeyUsage gives false, and so does
  // vrCRLNotVerified alone.
  return (Reasons & unknownCA) != 0 && (Reasons & ~(unknownCA | consequences)) == 0;
}

// Detail, when given, follows the code's text.
[[noreturn]] void CAdESError(int32_t Code, const std::string& Detail = std::string()) {
  // A code without a case keeps the empty text, so the exception then carries the code and
  // whatever Detail holds.
  const char* text = "";
  switch (Code) {
    case SB_CADES_ERROR_SIGNING_CERTIFICATE_NOT_FOUND: text = "Signing certificate not found"; break;
    case SB_CADES_ERROR_SIGNER_LOOKUP_BUDGET_REACHED:
      text = "Signing certificate not found: the signer lookup's budget was spent before every certificate that "
             "names the signer was tried";
      break;
    case SB_CADES_ERROR_NO_SIGNATURE: text = "No signature object found"; break;
    case SB_CADES_ERROR_NO_TSP_CLIENT:
      text = "No timestamping service details were provided, cannot add a timestamp";
      break;
    case SB_CADES_ERROR_CANNOT_MODIFY: text = "Cannot modify a signature that contains validation timestamps"; break;
    case SB_CADES_ERROR_TIMESTAMP_MISMATCH: text = "Timestamp does not match the timestamped source"; break;
    case SB_CADES_ERROR_INCOMPLETE_VALIDATION_INFO: text = "Collected validation information is not complete"; break;
    case SB_CADES_ERROR_NO_SIGNATURE_TIMESTAMP:
      text = "CAdES-C signature MUST contain a signature timestamp attribute";
      break;
    case SB_CADES_ERROR_BAD_SIGNATURE_STATE: text = "Bad signature state"; break;
    case SB_CADES_ERROR_CANNOT_UPGRADE: text = "Signature cannot be upgraded to the specified level"; break;
  }
  throw EElCAdESSignatureProcessorError(Code, text + Detail);
}

// What the message left unread of its certificate set: the signer may be
// among it.
std::string UnreadCertificates(const TElCMSSignature& Signature) {
  // Builds a suffix for the error text. Two matching entries a and b give "; not read: a, b";
  // entries of other kinds are skipped, and without a match or a message the result is empty,
  // which leaves the error text as it is.
  const TElSignedCMSMessage* message = Signature.GetMessage();
  std::string out;
  if (message)
    for (const std::string& entry : message->GetUnreadEntries())
      if (entry.rfind("certificates ", 0) == 0) out += (out.empty() ? "; not read: " : ", ") + entry;
  return out;
}

bool IsArchiveTimestamp(TSBCMSTimestampType T) noexcept {
  return T == cvtArchive || T == cvtArchive2 || T == cvtArchive3;
}

// Zero means that the token has no TSP info. Callers test for it before comparing, because zero
// would otherwise win as the earliest time.
TDateTime GenerationTime(const TElCMSTimestamp* T) {
  return T->GetTSPInfo() ? T->GetTSPInfo()->GetGenerationTime() : TDateTime(0);
}

// The pointers are borrowed from R, so the list must not be used after R is cleared or destroyed.
std::vector<const TElOCSPResponse*> ResponsesOf(const TElCAdESRevocationInfo& R) {
  std::vector<const TElOCSPResponse*> out;
  for (int32_t i = 0; i < R.GetOCSPResponseCount(); ++i) out.push_back(R.GetOCSPResponse(i));
  return out;
}

}  // namespace

void RaiseCAdESError(int32_t Code) { CAdESError(Code); }

// The worst verdict wins: invalid over undetermined over valid. cadesValid is therefore the
// neutral start for a series: valid, undetermined, valid ends undetermined, and a later invalid
// makes it invalid whatever came before.
int32_t CAdESCombineResults(int32_t A, int32_t B) noexcept {
  if (A == cadesInvalid || B == cadesInvalid) return cadesInvalid;
  if (A == cadesUndetermined || B == cadesUndetermined) return cadesUndetermined;
  return cadesValid;
}

// --- TElCAdESRevocationInfo ----------------------------------------------------

TElCAdESRevocationInfo::TElCAdESRevocationInfo()
    : FCertificates(std::make_unique<TElMemoryCertStorage>()), FCRLs(std::make_unique<TElMemoryCRLStorage>()) {}

TElCAdESRevocationInfo::~TElCAdESRevocationInfo() = default;

void TElCAdESRevocationInfo::Clear() {
  FCertificates->Clear();
  FCRLs->Clear();
  FOCSPResponses.clear();
}

// Stores a copy of its own, so the caller keeps ownership of Response. Duplicates are not looked
// for here; callers adding to a set that may already hold the response ask IndexOfOCSPResponse
// first.
int32_t TElCAdESRevocationInfo::AddOCSPResponse(const TElOCSPResponse* Response) {
  auto copy = std::make_unique<TElOCSPResponse>();
  copy->Assign(Response);
  FOCSPResponses.push_back(std::move(copy));
  return int32_t(FOCSPResponses.size()) - 1;
}

TElOCSPResponse* TElCAdESRevocationInfo::GetOCSPResponse(int32_t Index) const {
  if (Index < 0 || Index >= int32_t(FOCSPResponses.size())) throw EListError("List index out of bounds");
  return FOCSPResponses[size_t(Index)].get();
}

// Compares through OCSPResponsesEqual rather than by address, because the list holds copies and
// the address of the caller's object would not match.
int32_t TElCAdESRevocationInfo::IndexOfOCSPResponse(const TElOCSPResponse* Response) const {
  for (size_t i = 0; i < FOCSPResponses.size(); ++i)
    if (OCSPResponsesEqual(FOCSPResponses[i].get(), Response)) return int32_t(i);
  return -1;
}

// --- TElCAdESSignatureProcessor ------------------------------------------------

TElCAdESSignatureProcessor::TElCAdESSignatureProcessor()
    : FKnownRevocationInfo(std::make_unique<TElCAdESRevocationInfo>()),
      FCollectedRevocationInfo(std::make_unique<TElCAdESRevocationInfo>()) {}

// Signature is borrowed and has to outlive its use here. Null is accepted; RequireSignature then
// throws once an operation needs it.
TElCAdESSignatureProcessor::TElCAdESSignatureProcessor(TElCMSSignature* Signature) : TElCAdESSignatureProcessor() {
  FSignature = Signature;
  FMessage = Signature ? Signature->GetMessage() : nullptr;
}

TElCAdESSignatureProcessor::~TElCAdESSignatureProcessor() = default;

// Drops the flags, collected data and records that belonged to the previous signature; otherwise
// its revocation data could be written into the new one. Settings and the caller's known
// revocation data stay.
void TElCAdESSignatureProcessor::SetSignature(TElCMSSignature* Signature) {
  FSignature = Signature;
  FMessage = Signature ? Signature->GetMessage() : nullptr;
  FLevelFlags = 0;
  FCollectedRevocationInfo->Clear();
  FCertificateRevocationInfo.clear();
}

TElCAdESRevocationInfo* TElCAdESSignatureProcessor::GetCertificateRevocationInfo(int32_t Index) const {
  if (Index < 0 || Index >= int32_t(FCertificateRevocationInfo.size()))
    throw EListError("List index out of bounds");
  return FCertificateRevocationInfo[size_t(Index)].get();
}

void TElCAdESSignatureProcessor::RequireSignature() const {
  if (!FSignature) CAdESError(SB_CADES_ERROR_NO_SIGNATURE);
}

// Checks without adding anything. Failures reported by exception, such as a missing signature
// object or signing certificate, come back as cadesUndetermined, so a caller who needs the cause
// has to look elsewhere. bad_alloc is caught first because it too derives from std::exception.
int32_t TElCAdESSignatureProcessor::Validate() {
  try {
    return ProcessValidationData(false, false, false, false);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return cadesUndetermined;
  }
}

int32_t TElCAdESSignatureProcessor::ProcessValidationData(bool AddRefs, bool AddValues, bool IntoMessage,
                                                          bool Completeness) {
  RequireSignature();
  TElMemoryCertStorage known;
  if (FMessage) FMessage->CollectCertificates(&known);
  TElMemoryCertStorage& extra = FKnownRevocationInfo->GetCertificates();
  for (int32_t i = 0; i < extra.GetCount(); ++i) {
    TElCertificateRef c = extra.GetCertificate(i);
    if (known.IndexOf(c.get()) < 0) known.Add(c.get(), false);
  }
  // Filtering comes after the merge, so the caller's known certificates have to be in the hash
  // index as well to serve as signer candidates.
  FilterByHashIndex(&known, nullptr, nullptr);
  Walk w;
  w.AddRefs = AddRefs;
  w.AddValues = AddValues;
  w.IntoMessage = IntoMessage;
  w.Completeness = Completeness;
  // The walk points at a local storage, so it must not outlive this call.
  w.Certificates = &known;
  bool added = false, valid = false;
  return ProcessSignature(FSignature, cskSignature, w, true, true, added, valid);
}

// Relies on the verdicts that ProcessTimestamp leaves on the tokens, so it is meaningful once they
// have been processed. Tokens with a bad value or chain, or without a time, are passed over: valid
// stamps at 120, 0 and 100 give 100. Zero means that none qualified.
TDateTime TElCAdESSignatureProcessor::GetEarliestValidTimestampTime() const {
  if (!FSignature) return 0;
  TDateTime earliest = 0;
  for (int32_t i = 0; i < FSignature->GetTimestampCount(); ++i) {
    const TElCMSTimestamp* t = FSignature->GetTimestamp(i);
    if (t->GetValidity() != 0 || t->GetChainValidity() != cvOk) continue;
    const TDateTime g = GenerationTime(t);
    if (g != 0 && (earliest == 0 || g < earliest)) earliest = g;
  }
  return earliest;
}

void TElCAdESSignatureProcessor::FilterByHashIndex(TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                                                   std::vector<TElOCSPResponse*>* OCSPResponses) {
  // Without a filter everything is kept. The loops below run from the end, so a removal does not
  // shift the entries still to be looked at.
  if (!FHashIndexFilter) return;
  if (Certificates)
    for (int32_t i = Certificates->GetCount() - 1; i >= 0; --i)
      if (!FHashIndexFilter->ContainsCertificate(*Certificates->GetCertificate(i))) Certificates->Remove(i);
  if (CRLs)
    for (int32_t i = CRLs->GetCount() - 1; i >= 0; --i) {
      const auto* crl = dynamic_cast<const TElCertificateRevocationList*>(CRLs->GetCRL(i).get());
      // A CRL of another class cannot be looked up in the index and is dropped like one that is
      // not listed.
      if (!crl || !FHashIndexFilter->ContainsCRL(*crl)) CRLs->Remove(i);
    }
  if (OCSPResponses)
    for (size_t i = OCSPResponses->size(); i-- > 0;)
      if (!FHashIndexFilter->ContainsOCSPResponse(*(*OCSPResponses)[i]))
        OCSPResponses->erase(OCSPResponses->begin() + std::ptrdiff_t(i));
}

TElCertificateRef TElCAdESSignatureProcessor::FindSigningCertificate(TElCMSSignature* Signature,
                                                                     TElCustomCertStorage* Certificates) {
  // Only the given certificates are searched, not the signature's owners.
  if (!Certificates) return nullptr;
  return Signature->ChooseSignerCertificate(CertificatesIdentifiedBy(Certificates, *Signature->GetSignerIssuer()));
}

// Null means that no CRL or OCSP response was reported as used for this certificate, since a
// record is created together with its first item. The returned pointer survives growth of the
// vector, because the records are held through unique_ptr, but not SetSignature.
TElCAdESRevocationInfo* TElCAdESSignatureProcessor::RecordOf(const TElX509Certificate* Certificate) const {
  for (const auto& r : FCertificateRevocationInfo)
    if (r->GetCertificates().IndexOf(Certificate) >= 0) return r.get();
  return nullptr;
}

// Called by the validator during chain validation. It keeps one record per certificate, so a CRL
// and an OCSP response for the same certificate end up together, and an item used again in another
// chain is not stored twice.
void TElCAdESSignatureProcessor::HandleAfterCRLUse(const TElX509Certificate* Certificate, const TElAbstractCRL* CRL) {
  if (!Certificate || !CRL) return;
  if (TElCAdESRevocationInfo* r = RecordOf(Certificate)) {
    if (r->GetCRLs().IndexOf(CRL) < 0) r->GetCRLs().Add(CRL);
    return;
  }
  auto r = std::make_unique<TElCAdESRevocationInfo>();
  r->GetCertificates().Add(Certificate, false);
  r->GetCRLs().Add(CRL);
  FCertificateRevocationInfo.push_back(std::move(r));
}

void TElCAdESSignatureProcessor::HandleAfterOCSPResponseUse(const TElX509Certificate* Certificate,
                                                            const TElOCSPResponse* Response) {
  if (!Certificate || !Response) return;
  if (TElCAdESRevocationInfo* r = RecordOf(Certificate)) {
    if (r->IndexOfOCSPResponse(Response) < 0) r->AddOCSPResponse(Response);
    return;
  }
  auto r = std::make_unique<TElCAdESRevocationInfo>();
  r->GetCertificates().Add(Certificate, false);
  r->AddOCSPResponse(Response);
  FCertificateRevocationInfo.push_back(std::move(r));
}

int32_t TElCAdESSignatureProcessor::ValidateSigningChain(TElSignedCMSMessage* Message,
                                                         const TElX509Certificate* Certificate,
                                                         TElCAdESRevocationInfo& Info, bool Completeness,
                                                         TDateTime Moment) {
  // Cleared before anything can throw, so a failed call does not leave the previous chain's
  // verdict behind.
  FChainValidity = cvChainUnvalidated;
  FChainValidityReasons = 0;
  FValidationLog.clear();
  RequireSignature();
  int32_t result = cadesUndetermined;
  TSBCertificateValidity validity = cvChainUnvalidated;
  TSBCertificateValidityReason reasons = 0;

  auto own = std::make_unique<TElX509CertificateValidator>();
  TElX509CertificateValidator* validator = own.get();
  TElMemoryCertStorage certs;
  TElMemoryCRLStorage crls;
  std::vector<TElOCSPResponse*> responses;

  validator->SetUseSystemStorages(true);
  validator->SetIgnoreSystemTrust(true);
  validator->SetCheckCRL(FCheckRevocation);
  validator->SetCheckOCSP(FCheckRevocation);
  validator->SetOfflineMode(FOfflineMode);
  // A completeness check turns revocation checking on even when FCheckRevocation is off. Neither
  // CRL nor OCSP is mandatory by itself, but revocation checking as a whole is, so one kind of
  // evidence can do.
  if (Completeness) {
    validator->SetMandatoryCRLCheck(false);
    validator->SetMandatoryOCSPCheck(false);
    validator->SetMandatoryRevocationCheck(true);
    validator->SetCheckCRL(true);
    validator->SetCheckOCSP(true);
    validator->SetCheckValidityPeriodForTrusted(false);
    validator->SetIgnoreCAKeyUsage(true);
    validator->SetIgnoreRevocationKeyUsage(true);
    validator->SetIgnoreSSLKeyUsage(true);
    validator->SetIgnoreCABasicConstraints(true);
    validator->SetIgnoreCANameConstraints(true);
    validator->SetValidateInvalidCertificates(true);
    validator->SetForceCompleteChainValidationForTrusted(true);
    validator->SetForceRevocationCheckForRoot(true);
    validator->SetImplicitlyTrustSelfSignedCertificates(true);
    validator->SetLookupCRLByNameIfDPNotPresent(true);
  }
  // Placed after the completeness settings so that it wins where both apply: mandatory revocation
  // checking, set to true above, ends up false here, and so does the forced complete validation of
  // trusted chains.
  if (FIgnoreChainValidationErrors) {
    validator->SetMandatoryCRLCheck(false);
    validator->SetMandatoryOCSPCheck(false);
    validator->SetMandatoryRevocationCheck(false);
    validator->SetCheckValidityPeriodForTrusted(false);
    validator->SetIgnoreCAKeyUsage(true);
    validator->SetValidateInvalidCertificates(true);
    validator->SetForceCompleteChainValidationForTrusted(false);
    validator->SetImplicitlyTrustSelfSignedCertificates(true);
  }
  if (Message) {
    Message->CollectValidationData(&certs, &crls, &responses);
    FilterByHashIndex(&certs, &crls, &responses);
    validator->AddKnownCertificates(&certs);
    validator->AddKnownCRLs(&crls);
    for (TElOCSPResponse* r : responses) validator->AddKnownOCSPResponse(r);
  }
  // Data that earlier chains of the same walk have used is offered again, so a certificate or CRL
  // met while checking a time-stamp can serve the signature's chain too.
  validator->AddKnownCertificates(&Info.GetCertificates());
  validator->AddKnownCRLs(&Info.GetCRLs());
  for (int32_t i = 0; i < Info.GetOCSPResponseCount(); ++i) validator->AddKnownOCSPResponse(Info.GetOCSPResponse(i));
  validator->AddKnownCertificates(&FKnownRevocationInfo->GetCertificates());
  validator->AddKnownCRLs(&FKnownRevocationInfo->GetCRLs());
  for (int32_t i = 0; i < FKnownRevocationInfo->GetOCSPResponseCount(); ++i)
    validator->AddKnownOCSPResponse(FKnownRevocationInfo->GetOCSPResponse(i));
  if (FTrustedCertificates) validator->AddTrustedCertificates(FTrustedCertificates);

  // Runs after the settings and known data are in place, so a handler can adjust them. A validator
  // that the handler substitutes has received none of them and has to be configured by the
  // handler.
  if (OnPrepareValidator) {
    TElX509CertificateValidator* given = validator;
    OnPrepareValidator(this, given, Certificate);
    // A replacement stays the handler's; ours goes at once.
    if (given && given != validator) {
      validator = given;
      own.reset();
    }
  }
  // Set after the handler has run, so that caching is off and usage is reported for a substituted
  // validator as well. Without the two callbacks no per-certificate records would arise, and
  // AddValidationData would find no revocation data.
  validator->SetCacheValidationResults(false);
  validator->OnAfterCRLUse = [this](TObject*, const TElX509Certificate* X, const TElX509Certificate*,
                                    const TElAbstractCRL* CRL) { HandleAfterCRLUse(X, CRL); };
  validator->OnAfterOCSPResponseUse = [this](TObject*, const TElX509Certificate* X, const TElX509Certificate*,
                                             const TElOCSPResponse* R) { HandleAfterOCSPResponseUse(X, R); };
  Moment = TElX509CertificateValidator::ResolveMoment(Moment);

  auto finish = [&] {
    // The handlers point at this processor; a handler-owned validator may outlive the call.
    validator->OnAfterCRLUse = nullptr;
    validator->OnAfterOCSPResponseUse = nullptr;
    if (OnValidatorFinished) OnValidatorFinished(this, validator, Certificate, validity, reasons);
  };
  try {
    validator->Validate(Certificate, nullptr, FForceCompleteChainValidation, Moment, validity, reasons);
  } catch (const std::bad_alloc&) {
    finish();
    throw;
  } catch (...) {
    // With FIgnoreChainValidationErrors a failing validator counts as an unvalidated chain and the
    // call goes on, ending undetermined. Otherwise the callbacks are detached and the exception
    // travels on. Memory exhaustion is rethrown in both modes.
    validity = cvChainUnvalidated;
    reasons = 0;
    if (!FIgnoreChainValidationErrors) {
      finish();
      throw;
    }
  }
  FChainValidity = validity;
  FChainValidityReasons = reasons;
  FValidationLog = validator->GetLogger()->GetText();
  // Other outcomes keep cadesUndetermined. A cvInvalid chain whose sole reason is vrUnknownCA is
  // one of them, because a missing trust anchor does not prove the signature wrong.
  if (validity == cvOk)
    result = cadesValid;
  else if (validity == cvInvalid && !OnlyTrustIsMissing(reasons))
    result = cadesInvalid;

  // Merges what the validator used into Info without duplicates. During a walk Info is the
  // collected set, which later chains draw on and AddValidationData writes out.
  TElMemoryCertStorage& used = validator->GetUsedCertificates();
  for (int32_t i = 0; i < used.GetCount(); ++i) {
    TElCertificateRef c = used.GetCertificate(i);
    if (Info.GetCertificates().IndexOf(c.get()) < 0) Info.GetCertificates().Add(c.get(), false);
  }
  TElMemoryCRLStorage& usedCRLs = validator->GetUsedCRLs();
  for (int32_t i = 0; i < usedCRLs.GetCount(); ++i) {
    TElCRLRef crl = usedCRLs.GetCRL(i);
    bool held = false;
    for (int32_t j = 0; j < Info.GetCRLs().GetCount() && !held; ++j)
      held = Info.GetCRLs().GetCRL(j)->SameCRL(crl.get(), true);
    if (!held) Info.GetCRLs().Add(crl.get());
  }
  for (int32_t i = 0; i < validator->GetUsedOCSPResponseCount(); ++i) {
    const TElOCSPResponse* r = validator->GetUsedOCSPResponse(i);
    if (Info.IndexOfOCSPResponse(r) < 0) Info.AddOCSPResponse(r);
  }
  // Comes after the last read from the validator, since a handler that supplied it may release it
  // once told that validation has finished.
  finish();
  return result;
}

int32_t TElCAdESSignatureProcessor::ProcessTimestamp(TElCMSSignature* Signature, TElCMSTimestamp* Timestamp, Walk& W,
                                                     bool IsLast) {
  // Old verdicts are wiped first, so a token that a handler skips does not keep the result of an
  // earlier run. Only 0 is accepted as valid by the code that derives a validation time, so the
  // initial 14 cannot count as evidence.
  Timestamp->SetValidity(14);
  Timestamp->SetChainValidity(cvChainUnvalidated);
  Timestamp->SetChainValidityReasons(0);
  Timestamp->SetChainValidationDetails("");
  auto after = [&](bool Valid, TSBCertificateValidity V, TSBCertificateValidityReason R) {
    if (OnAfterTimestampProcessing) OnAfterTimestampProcessing(this, Timestamp, IsLast, Valid, V, R);
  };
  bool proceed = true;
  if (OnBeforeTimestampProcessing) OnBeforeTimestampProcessing(this, Timestamp, IsLast, proceed);
  if (!proceed) {
    after(false, cvChainUnvalidated, 0);
    // A skipped token returns cadesValid, the neutral value for CAdESCombineResults, so it neither
    // helps nor harms the signature's result.
    return cadesValid;
  }
  bool validateChain = true;
  if (OnBeforeTimestampCheck) OnBeforeTimestampCheck(this, Signature, Timestamp, IsLast, proceed, validateChain);
  if (!proceed) {
    after(false, cvChainUnvalidated, 0);
    return cadesValid;
  }
  const bool imprint = Timestamp->Validate();
  if (OnTimestampImprintChecked) OnTimestampImprintChecked(this, Signature, Timestamp, IsLast, imprint);
  // A token that covers other data is marked bad but still returns cadesValid: it is ignored as
  // evidence and does not condemn the signature. In strict mode the mismatch raises an error
  // instead, after the handler has been told.
  if (!imprint) {
    Timestamp->SetValidity(1);
    after(false, cvChainUnvalidated, 0);
    if (FStrictTimestampCheck) CAdESError(SB_CADES_ERROR_TIMESTAMP_MISMATCH);
    return cadesValid;
  }
  int32_t result = cadesValid;
  bool allValid = true;
  const int32_t n = Timestamp->GetSignatureCount();
  for (int32_t i = 0; i < n; ++i) {
    // A token signed by anything but a time-stamping authority is no
    // evidence of time: the signature is judged as if it were not there.
    if (const TElCertificateRef tsa = FindSigningCertificate(Timestamp->GetSignature(i), W.Certificates);
        tsa && !IsTimeStampingCertificate(*tsa)) {
      // The shared chain fields are filled by hand because the code after the loop copies them
      // onto the token. A signer whose certificate is not found does not come here;
      // ProcessSignature deals with it.
      allValid = false;
      FChainValidity = cvInvalid;
      FChainValidityReasons = ReasonBit(vrNoKeyUsage);
      FValidationLog = "The time-stamp's signer is not a time-stamping authority (its certificate's extended key "
                       "usage must be critical and name id-kp-timeStamping alone): the token is no evidence of time\n";
      break;
    }
    bool added = false, valid = false;
    const int32_t r =
        ProcessSignature(Timestamp->GetSignature(i), cskTimestampSigner, W, validateChain, i == n - 1, added, valid);
    result = CAdESCombineResults(result, r);
    allValid = allValid && valid;
    if (added) Timestamp->Update();
    if (r != cadesValid && !FIgnoreChainValidationErrors) break;
  }
  // A token without signer infos vouches for nothing.
  if (n == 0) allValid = false;
  // Validity speaks of the signers' signature values, while chain trust is stored separately;
  // users of the token's time therefore test both. With several signers the chain fields are those
  // of the last one handled.
  Timestamp->SetValidity(allValid ? 0 : 1);
  Timestamp->SetChainValidity(FChainValidity);
  Timestamp->SetChainValidityReasons(FChainValidityReasons);
  Timestamp->SetChainValidationDetails(FValidationLog);
  after(allValid, FChainValidity, FChainValidityReasons);
  return result;
}

int32_t TElCAdESSignatureProcessor::ProcessSignature(TElCMSSignature* Signature, int32_t Kind, Walk& W,
                                                     bool ValidateChain, bool IsLast, bool& DataAdded,
                                                     bool& SignatureValid) {
  // Shared fields and output parameters are set before the first return, so a caller can read them
  // on the early exits too.
  FChainValidity = cvChainUnvalidated;
  FChainValidityReasons = 0;
  FValidationLog.clear();
  DataAdded = false;
  SignatureValid = false;
  auto after = [&](bool Valid) {
    if (OnAfterSignatureProcessing)
      OnAfterSignatureProcessing(this, Signature, Kind, IsLast, Valid, FChainValidity, FChainValidityReasons);
  };
  // Countersignatures and tokens nest without bound in a crafted file.
  if (W.Depth >= kMaxWalkDepth) {
    after(false);
    return cadesUndetermined;
  }
  // Depth measures nesting, not the number of signatures: three countersignatures of a signature
  // running at depth 1 each run at depth 2. The destructor lowers it again also when an exception
  // leaves the function.
  struct DepthGuard {
    int32_t& D;
    explicit DepthGuard(int32_t& d) : D(d) { ++D; }
    ~DepthGuard() { --D; }
  } guard(W.Depth);

  // Remembers that validation data is already there, which later keeps a run that adds values
  // alone from replacing it. Revocation values count only when validation time-stamps are present
  // as well. Without FAllowValidationDataUpdate such a signature ends the walk with an exception.
  bool hasData = false;
  if (Signature->GetCertificateRefs().GetIncluded() || Signature->GetRevocationRefs().GetIncluded() ||
      Signature->GetCertificateValues().GetCount() > 0 ||
      (Signature->GetRevocationValues().GetIncluded() && Signature->GetValidationTimestampCount() > 0)) {
    if (!FAllowValidationDataUpdate) CAdESError(SB_CADES_ERROR_CANNOT_MODIFY);
    hasData = true;
  }
  bool proceed = true;
  if (OnBeforeSignatureProcessing) OnBeforeSignatureProcessing(this, Signature, Kind, IsLast, proceed);
  if (!proceed) {
    // Skipped by the caller: neither valid nor invalid.
    after(false);
    return cadesUndetermined;
  }
  TElCertificateRef certificate = FindSigningCertificate(Signature, W.Certificates);
  bool validateChain = ValidateChain;
  // The handler learns whether a certificate was found. By clearing proceed it turns a missing
  // certificate into an undetermined result instead of the exception below, and it can also switch
  // chain validation off for this signature.
  if (OnSigningCertificateLookup)
    OnSigningCertificateLookup(this, Signature, Kind, IsLast, certificate != nullptr, proceed, validateChain);
  if (!proceed) {
    after(false);
    return cadesUndetermined;
  }
  if (!certificate) {
    after(false);
    CAdESError(Signature->GetSignerLookup().Reached() ? SB_CADES_ERROR_SIGNER_LOOKUP_BUDGET_REACHED
                                                      : SB_CADES_ERROR_SIGNING_CERTIFICATE_NOT_FOUND,
               UnreadCertificates(*Signature));
  }
  int32_t result = cadesUndetermined;
  TSBCMSSignatureValidity value = Signature->Validate();
  // A signing-certificate attribute names the certificate the signer meant;
  // a signature that verifies under another one is not that signer's.
  if (value == csvValid && Signature->GetSigningCertificate().GetIncluded() &&
      !Signature->GetSigningCertificate().MatchesCertificate(*certificate))
    value = csvInvalid;
  if (value == csvValid) {
    result = cadesValid;
    SignatureValid = true;
  } else if (value == csvInvalid) {
    result = cadesInvalid;
  }
  if (OnSignatureValueChecked) OnSignatureValueChecked(this, Signature, Kind, IsLast, value);

  // The chain of a signature whose value did not verify is not examined unless one of the ignore
  // options asks for it.
  if (validateChain && (result == cadesValid || FIgnoreChainValidationErrors || FIgnoreSignatureValidationErrors)) {
    TDateTime moment = TElX509CertificateValidator::ResolveMoment(FValidationMoment);
    if (FStrictTimestampCheck || FValidateTimestamps) {
      std::vector<TElCMSTimestamp*> order;
      // Read once, so that the order of the time-stamps and the rules for the moment follow the
      // same setting even if it changes meanwhile.
      const bool legacy = UseLegacyAdESValidation.load();
      // With validation stamps V0 and V1, signature stamp S0 and content stamp C0 the order is V1,
      // V0, S0, C0; in legacy mode it is S0, C0, V0, V1.
      if (!legacy)
        for (int32_t i = Signature->GetValidationTimestampCount() - 1; i >= 0; --i)
          order.push_back(Signature->GetValidationTimestamp(i));
      for (int32_t i = 0; i < Signature->GetTimestampCount(); ++i) order.push_back(Signature->GetTimestamp(i));
      for (int32_t i = 0; i < Signature->GetContentTimestampCount(); ++i)
        order.push_back(Signature->GetContentTimestamp(i));
      if (legacy)
        for (int32_t i = 0; i < Signature->GetValidationTimestampCount(); ++i)
          order.push_back(Signature->GetValidationTimestamp(i));
      for (size_t i = 0; i < order.size(); ++i) {
        TElCMSTimestamp* t = order[i];
        result = CAdESCombineResults(result, ProcessTimestamp(Signature, t, W, i + 1 == order.size()));
        // An archive stamp with a good value and chain proves that the signature existed at its
        // time, so the chain is judged as of then. The moment only moves back: from 200, stamps at
        // 150 and 120 lead to 120, and one at 250 changes nothing.
        if (!legacy && IsArchiveTimestamp(t->GetTimestampType()) && t->GetValidity() == 0 &&
            t->GetChainValidity() == cvOk) {
          const TDateTime g = GenerationTime(t);
          if (g != 0 && moment > g) moment = g;
        }
      }
      // Restricted to the main signature, because GetEarliestValidTimestampTime reads the stamps
      // of FSignature; a countersignature or token signer must not borrow their time. With the
      // moment at 120 and an earliest stamp at 100, the chain is validated at 100.
      if (!legacy && Signature == FSignature) {
        const TDateTime e = GetEarliestValidTimestampTime();
        if (e != 0 && moment > e) moment = e;
      }
    }
    if (OnBeforeChainValidation) OnBeforeChainValidation(this, Signature, Kind, IsLast, certificate.get());
    const int32_t r =
        ValidateSigningChain(FMessage, certificate.get(), *FCollectedRevocationInfo, W.Completeness, moment);
    // Copied at once, because processing the countersignatures below resets the shared fields.
    Signature->SetChainValidity(FChainValidity);
    Signature->SetChainValidityReasons(FChainValidityReasons);
    Signature->SetChainValidationDetails(FValidationLog);
    if (OnAfterChainValidation)
      OnAfterChainValidation(this, Signature, Kind, IsLast, certificate.get(), FChainValidity, FChainValidityReasons);
    result = CAdESCombineResults(result, r);
  }
  const bool proceedAfter = result == cadesValid || FIgnoreChainValidationErrors;
  // References are added whatever the verdict. Values alone are added only where no validation
  // data was present and the result is valid or chain errors are ignored. The call may lower
  // result to undetermined, but proceedAfter is already fixed, so countersignatures are still
  // visited.
  if (W.AddRefs || (W.AddValues && !hasData && proceedAfter)) {
    DataAdded = true;
    AddValidationData(Signature, W, certificate.get(), result);
  }
  if (FValidateCountersignatures && proceedAfter) {
    const int32_t n = Signature->GetCountersignatureCount();
    for (int32_t i = 0; i < n; ++i) {
      bool added = false, valid = false;
      const int32_t r =
          ProcessSignature(Signature->GetCountersignature(i), cskCountersignature, W, true, i == n - 1, added, valid);
      result = CAdESCombineResults(result, r);
      if (r != cadesValid && !FIgnoreChainValidationErrors) break;
    }
  }
  after(SignatureValid);
  return result;
}

void TElCAdESSignatureProcessor::AddValidationData(TElCMSSignature* Signature, Walk& W,
                                                   const TElX509Certificate* SigningCertificate, int32_t& Result) {
  TElCAdESRevocationInfo& collected = *FCollectedRevocationInfo;
  TElMemoryCertStorage& all = collected.GetCertificates();
  // This route fills the message's own sets and leaves the signature's attributes alone. Items
  // already present are not added again, and a set the message does not provide is skipped.
  if (W.IntoMessage) {
    if (!W.AddValues || !FMessage) return;
    TElMemoryCertStorage* certs = FMessage->GetCertificates();
    TElPKCS7CRLList* crls = FMessage->GetCRLs();
    TElOCSPResponseStorage* ocsps = FMessage->GetOCSPs();
    for (int32_t i = 0; i < all.GetCount(); ++i) {
      TElCertificateRef c = all.GetCertificate(i);
      if (certs && certs->IndexOf(c.get()) < 0) certs->Add(c.get(), false);
      TElCAdESRevocationInfo* r = RecordOf(c.get());
      if (!r) continue;
      if (crls)
        for (int32_t j = 0; j < r->GetCRLs().GetCount(); ++j) {
          TElCRLRef crl = r->GetCRLs().GetCRL(j);
          bool held = false;
          for (const auto& m : *crls) held = held || (m && m->SameCRL(crl.get(), true));
          if (held) continue;
          // The list gets a copy of its own, so clearing the collected data later does not affect
          // the message.
          auto copy = std::make_shared<TElCertificateRevocationList>();
          copy->Assign(crl.get());
          crls->push_back(std::move(copy));
        }
      if (ocsps)
        for (int32_t j = 0; j < r->GetOCSPResponseCount(); ++j)
          if (ocsps->IndexOf(r->GetOCSPResponse(j)) < 0) ocsps->Add(r->GetOCSPResponse(j));
    }
    return;
  }
  TElCMSCertificateRefs& certRefs = Signature->GetCertificateRefs();
  TElCMSRevocationRefs& revRefs = Signature->GetRevocationRefs();
  TElCMSRevocationValues& revValues = Signature->GetRevocationValues();
  TElMemoryCertStorage& certValues = Signature->GetCertificateValues();
  const int32_t hashAlgorithm = Signature->GetSigningCertificatesHashAlgorithm();
  if (W.AddRefs) {
    // Earlier references are cleared before the new ones are written, so a repeated run replaces
    // them instead of piling up duplicates.
    certRefs.ClearCertificateRefs();
    revRefs.ClearRevocationRefs();
    certRefs.SetIncluded(true);
    revRefs.SetIncluded(true);
  } else {
    certRefs.SetIncluded(false);
    revRefs.SetIncluded(false);
  }
  if (W.AddValues) {
    certValues.Clear();
    revValues.Clear();
    revValues.SetIncluded(true);
  } else {
    revValues.SetIncluded(false);
  }
  auto addEntry = [&](const TElX509Certificate* C, TElCAdESRevocationInfo* R, bool WithCertificate) {
    if (W.AddRefs) {
      if (WithCertificate) {
        TElCMSSignerIdentifier* ref = certRefs.GetCertificateRef(certRefs.AddCertificateRef());
        ref->SetKind(hashAlgorithm == 0x7101 ? ckESSCertID : ckESSCertIDv2);
        ref->SetFromCertificate(*C, hashAlgorithm);
      }
      // Added even when R is null, so there is one revocation reference per entry, also for a
      // signing certificate whose own reference is left out.
      TElCMSRevocationRef* rev = revRefs.GetRevocationRef(revRefs.AddRevocationRef());
      if (R) rev->AddRevocationData(&R->GetCRLs(), ResponsesOf(*R), hashAlgorithm);
    }
    if (W.AddValues) {
      if (WithCertificate) certValues.Add(C, false);
      if (R) {
        for (int32_t j = 0; j < R->GetCRLs().GetCount(); ++j)
          revValues.GetCRL(revValues.AddCRL())->Assign(R->GetCRLs().GetCRL(j).get());
        for (int32_t j = 0; j < R->GetOCSPResponseCount(); ++j)
          revValues.GetOCSPResponse(revValues.AddOCSPResponse())->Assign(R->GetOCSPResponse(j));
      }
    }
  };
  // Writes the whole collected set, which includes certificates from time-stamp and countersigner
  // chains. The signing certificate is written too without consulting FIncludeSigningCertificate,
  // and missing revocation data does not change Result here.
  if (FUseCollectedCertificates) {
    for (int32_t i = 0; i < all.GetCount(); ++i) {
      TElCertificateRef c = all.GetCertificate(i);
      addEntry(c.get(), RecordOf(c.get()), true);
    }
    return;
  }
  // Issuers are followed among the collected certificates; a certificate met
  // twice (CAs certifying each other) ends the walk.
  std::vector<const TElX509Certificate*> visited;
  TElCertificateRef holder;
  const TElX509Certificate* c = SigningCertificate;
  while (c) {
    // SameBinary is needed besides the address, because the signing certificate may come from
    // another storage than its collected twin. If A and B certify each other, the walk takes A,
    // then B, and ends on meeting A again.
    for (const TElX509Certificate* v : visited)
      if (v == c || v->SameBinary(c)) return;
    visited.push_back(c);
    TElCAdESRevocationInfo* r = RecordOf(c);
    // A certificate that names a source of revocation data but has no record makes the result
    // undetermined and stops the walk; entries already written stay. One with neither extension,
    // or one that is explicitly trusted, may lack a record.
    if (!r && !FIgnoreMissingRevocationInfo &&
        (HasCertificateExtension(*c, xkCRLDistributionPoints) ||
         HasCertificateExtension(*c, xkAuthorityInformationAccess)) &&
        !(FTrustedCertificates && FTrustedCertificates->IndexOf(c) >= 0)) {
      Result = CAdESCombineResults(Result, cadesUndetermined);
      return;
    }
    // The signing certificate's revocation data is written even when FIncludeSigningCertificate
    // keeps the certificate itself out.
    if (r || FIncludeCertificatesWithoutRevocationInfo)
      addEntry(c, r, !(c == SigningCertificate && !FIncludeSigningCertificate));
    const int32_t i = all.GetIssuerCertificate(c);
    if (i < 0) break;
    holder = all.GetCertificate(i);
    c = holder.get();
  }
}

}  // namespace ovik
