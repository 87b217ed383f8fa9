// Validation of the signatures a decryption processor has listed: the value
// over the byte ranges, document time-stamp details, signature time-stamps
// with their authorities' chains, the moment of the signer's chain check,
// the check itself and the long-term level.
#include <algorithm>
#include <vector>

#include "components/core/dav_utils.h"
#include "components/pdf/pdf_decryption_processor.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_utils.h"
#include "names/rdn.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/revocation_info.h"
#include "pdf/document/signature_records.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/public_key_handler.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_storage.h"
#include "rtl/ades_settings.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/string_list.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Raised where the record lists no longer match the document: by the index and count test in
// ValidateSignature, and by the time-stamp walk when there are more records than tokens.
constexpr int32_t kErrorInconsistentState = 0x100003;

// Issuer text, serial and key identifier of a signer identifier.
struct SignerFacts {
  std::string Issuer;
  ByteArray Serial;
  ByteArray KeyId;
};

// A null identifier gives empty facts, so the events can still be fired with blank signer fields.
SignerFacts FactsOf(const TElPKCS7Issuer* id) {
  if (!id) return {};
  return {RDNToString(*id->GetIssuer()), id->GetSerialNumber(), id->GetSubjectKeyIdentifier()};
}

SignerFacts FactsOf(const TElX509Certificate* c) {
  if (!c) return {};
  SignerFacts f{RDNToString(c->GetIssuerRDN()), c->GetSerialNumber(), {}};
  const TElCertificateExtensions& ext = c->GetExtensions();
  // Included is a bit mask indexed by extension kind. A certificate without the extension leaves
  // KeyId empty instead of passing on whatever the field holds.
  if (ext.Included & (1u << xkSubjectKeyIdentifier)) f.KeyId = ext.SubjectKeyIdentifier.KeyIdentifier;
  return f;
}

// A response that does not parse is dropped, so one malformed entry does not stop the validation;
// fatal exceptions still pass. The parsed object is a local, so the pointer handed to the
// validator is good just for the call.
void AddOCSPTo(TElX509CertificateValidator& validator, const ByteArray& encoded) {
  try {
    TElOCSPResponse response;
    response.Load(encoded);
    validator.AddKnownOCSPResponse(&response);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

// The certificate whose key verified the value: never another chain that
// happens to come first in the dictionary or the CMS.
const TElX509Certificate* SignerOf(TElPDFAdvancedPublicKeySecurityHandler& H) { return H.GetSigningCertificate(); }
const TElX509Certificate* SignerOf(TElPDFPublicKeySecurityHandler& H) { return H.GetSigningCertificate(); }

// The result can be null, and the callers here test for that before each use.
TElPDFPublicKeyRevocationInfo* DSSOf(TElPDFAdvancedPublicKeySecurityHandler& h) { return h.GetDocumentDSSInfo(); }

}  // namespace

// The tuner, where there is one, is attached here and detached in ReleaseValidator; the two have
// to stay paired.
std::unique_ptr<TElX509CertificateValidator> CPDFCustomDecryptionProcessor::NewAttachedValidator() {
  auto validator = std::make_unique<TElX509CertificateValidator>();
  if (CCertValidatorTuner* t = FValidatorSettings->GetCertValidatorTuner()) t->Attach(validator.get());
  return validator;
}

// The tuner lets go before the validator is destroyed, otherwise it would be left attached to a
// dead object. A second call finds no validator and returns, and noexcept matters because the
// guards of the callers run this from their destructors.
void CPDFCustomDecryptionProcessor::ReleaseValidator() noexcept {
  if (!FValidator) return;
  if (CCertValidatorTuner* t = FValidatorSettings->GetCertValidatorTuner()) t->Detach(FValidator.get());
  FValidator.reset();
}

// An earlier run is ended first, so its cached chains and its moment cannot leak into this one. A
// non-zero FRunNow also marks a run as active, which CheckSignerChain relies on for its cache.
void CPDFCustomDecryptionProcessor::BeginValidationRun() {
  EndValidationRun();
  FValidator = NewAttachedValidator();
  FRunNow = NowUTC();
}

void CPDFCustomDecryptionProcessor::EndValidationRun() noexcept {
  ReleaseValidator();
  FRunChains.clear();
  FRunNow = 0;
}

// One "now" per run, so that signatures checked as of now share a moment.
TDateTime CPDFCustomDecryptionProcessor::RunNow() const { return TElX509CertificateValidator::ResolveMoment(0, FRunNow); }

// Checks one signature as of the configured moment, without the narrowing that
// ValidateAllSignatures does from later signatures. FAllSignaturesValid can be lowered here but is
// not raised again when the signature turns out valid.
void CPDFCustomDecryptionProcessor::RevalidateSignature(int32_t Index) {
  if (!FPDFDocument) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The document is not opened");
  if (Index < 0 || Index >= FSignatures->GetCount())
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Index out of bounds");
  // The guard is declared before the run begins, so the validator and the cached chains are
  // released also when starting the run or checking the signature throws.
  struct Release {
    CPDFCustomDecryptionProcessor& P;
    ~Release() { P.EndValidationRun(); }
  } release{*this};
  BeginValidationRun();
  ValidateSignature(Index, FValidator.get());
  if (FSignatures->GetSignature(Index)->GetSignatureValidationResult() != svtValid) FAllSignaturesValid = false;
}

// The flag starts as true and ValidateSignature clears it for a result other than valid, so a
// document without signatures ends with true.
void CPDFCustomDecryptionProcessor::ValidateAllSignatures() {
  FAllSignaturesValid = true;
  // The backward walk overwrites FValidationMoment, which the methods below read directly. The
  // configured value is kept here and put back by the guard on each way out, exceptions included.
  const TDateTime configured = FValidationMoment;
  struct Restore {
    CPDFCustomDecryptionProcessor& P;
    TDateTime M;
    ~Restore() {
      P.EndValidationRun();
      P.FValidationMoment = M;
    }
  } restore{*this, configured};
  BeginValidationRun();
  const int32_t n = FPDFDocument ? FPDFDocument->GetSignatureCount() : 0;
  // In legacy mode the signatures are taken in document order and each is checked at the
  // configured moment; later signatures do not narrow it.
  if (UseLegacyAdESValidation.load()) {
    for (int32_t i = 0; i < n; ++i) ValidateSignature(i, FValidator.get());
    return;
  }
  // Each signature is checked as of the proven time of the nearest later
  // signature that validated completely, unless the configured moment is
  // earlier. Walking backwards, that signature is the last one so far that
  // validated completely: one pass, however many signatures there are.
  TDateTime nearest = 0;
  // Example with three signatures and no configured moment: number 2 is checked as of now and
  // proves time 300, so number 1 is checked at 300. If that proves 200, number 0 is checked at
  // 200; if number 1 fails, number 0 is still checked at 300.
  for (int32_t i = n - 1; i >= 0; --i) {
    FValidationMoment = configured;
    // The earlier of the two moments wins, with 0 meaning none is set: configured 0 and nearest
    // 300 give 300, configured 250 and nearest 300 stay at 250.
    if (nearest != 0 && (FValidationMoment == 0 || FValidationMoment > nearest)) FValidationMoment = nearest;
    ValidateSignature(i, FValidator.get());
    CPDFSignature* done = FSignatures->GetSignature(i);
    // All three are needed: an intact value, a chain that held and a proven time. A signature
    // lacking one of them leaves the nearest moment as it was.
    if (done->GetSignatureValidationResult() == svtValid && done->GetNativeChainValidationResult() == cvOk &&
        done->GetValidatedSigningDateTime() != 0)
      nearest = done->GetValidatedSigningDateTime();
  }
}

// One index addresses both the document's signature and its record, so the two lists must have
// equal counts; after a signature is added to the document, the list has to be rebuilt before this
// can run.
void CPDFCustomDecryptionProcessor::ValidateSignature(int32_t Index, TElX509CertificateValidator* Validator) {
  if (!FPDFDocument || !Validator || FPDFDocument->GetSignatureCount() != FSignatures->GetCount() || Index < 0 ||
      Index >= FSignatures->GetCount())
    CDavUtils::RaiseException(kErrorInconsistentState, "Signature index is out of bounds");
  TElPDFSignature* signature = FPDFDocument->GetSignature(Index);
  CPDFSignature& record = *FSignatures->GetSignature(Index);
  // Reset first, so that an early return, such as the application declining the check, leaves
  // "unknown" and not the verdict of an earlier pass.
  record.SetSignatureValidationResult(svtUnknown);
  FValidatorSettings->ClearValidationResult();
  if (auto* logger = Validator->GetLogger()) logger->Clear();
  TElPDFSecurityHandler* handler = signature->GetHandler();
  switch (SignatureCheckOf(*signature, FEnableOldSignatures)) {
    case TPDFSignatureCheck::PAdES:
      // The cast is dereferenced without a test: SignatureCheckOf must answer PAdES just for
      // handlers of this class, and the same holds for the older kind below.
      ValidatePAdESSignature(Index, *signature, record, *dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(handler),
                             *Validator);
      break;
    case TPDFSignatureCheck::Older:
      ValidateLegacySignature(Index, *signature, record, *dynamic_cast<TElPDFPublicKeySecurityHandler*>(handler),
                              *Validator);
      break;
    case TPDFSignatureCheck::Unreadable:
      // Not valid, and the other signatures are still checked.
      record.SetSignatureValidationResult(svtCorrupted);
      break;
    case TPDFSignatureCheck::NotCheckable:
      // This signature cannot be checked, and the others keep their verdicts.
      record.SetSignatureValidationResult(svtUnknown);
      record.SetValidationLog(NotCheckableReason(*signature));
      break;
  }
  // Unknown counts as not valid too, so a signature that was declined or cannot be checked also
  // clears the flag.
  if (record.GetSignatureValidationResult() != svtValid) FAllSignaturesValid = false;
}


// Runs in a fixed order: announce the signature, load the validator, check the value, record
// document time-stamp details, verify the signature time-stamps, and then check the signer's chain
// at a moment that depends on the times just proven. The chain check cannot move up, since the
// time-stamps decide its moment.
void CPDFCustomDecryptionProcessor::ValidatePAdESSignature(int32_t Index, TElPDFSignature& S, CPDFSignature& R,
                                                           TElPDFAdvancedPublicKeySecurityHandler& H,
                                                           TElX509CertificateValidator& V) {
  bool validateSig = true, validateChain = true;
  // Gives null when the handler holds no message or the message has no signature; the uses below
  // allow for that.
  auto firstOf = [&H]() -> TElCMSSignature* {
    TElSignedCMSMessage* cms = H.GetCMSMessage();
    return cms && cms->GetSignatureCount() > 0 ? cms->GetSignature(0) : nullptr;
  };
  TElCMSSignature* first = firstOf();
  const bool certFound = R.GetCertificateIndex() >= 0;
  if (first) {
    TElPKCS7Attributes* signedAttrs = first->GetSigner()->GetAuthenticatedAttributes();
    TElPKCS7Attributes* unsignedAttrs = first->GetSigner()->GetUnauthenticatedAttributes();
    if ((signedAttrs && signedAttrs->GetCount() > 0) || (unsignedAttrs && unsignedAttrs->GetCount() > 0)) {
      try {
        // These texts belong to the processor and not to the record. Each signature that has
        // attributes replaces the texts of the one checked before it, and one without attributes
        // leaves them alone.
        FCustomSignedAttributes = AttributesToText(signedAttrs);
        FCustomUnsignedAttributes = AttributesToText(unsignedAttrs);
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
    }
    // The facts come from the signer identifier in the message and not from a certificate, so the
    // event can name the signer even when no certificate was found.
    const SignerFacts f = FactsOf(first->GetSignerIssuer());
    FireSignatureFound(Index, f.Issuer, f.Serial, f.KeyId, certFound, validateSig, validateChain);
  } else {
    FireSignatureFound(Index, std::string(), ByteArray(), ByteArray(), certFound, validateSig, validateChain);
  }
  if (!validateSig) return;

  // Has to precede the check of the value, because it also sets the handler's moment, offline mode
  // and error policy.
  PrepareValidator(H, V);
  try {
    FireSupercoreIntercept(0, "PDFProcessor.BeforeValidateSignature.PdfSignature", nullptr);
    FireSupercoreIntercept(0, "PDFProcessor.BeforeValidateSignature.SecurityHandler", &H);
    const bool valid = S.ValidateSignedRevision(false);
    R.SetPSSUsed(H.GetUsePSS());
    CollectSignatureRevocationData(H, V);
    // Stored after the revocation data was collected: if collecting throws, the result is
    // svtFailure even though the value itself had verified.
    R.SetSignatureValidationResult(valid ? svtValid : svtCorrupted);
    // The signer was not determined (its lookup stopped at its bound): the
    // signature is not checked rather than broken, and the reason is said.
    if (!valid && H.GetValidationStatus() == PADES_STATUS_SIGNER_NOT_FOUND && !H.GetValidationErrorText().empty()) {
      R.SetSignatureValidationResult(svtUnknown);
      R.SetValidationLog(H.GetValidationErrorText());
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // A check that broke off is kept apart from a value that did not match (svtCorrupted). The
    // exception stops here, so the events and time-stamps below are still handled.
    R.SetSignatureValidationResult(svtFailure);
  }

  // A document time-stamp's time counts once the ranges and its token
  // verified under a time-stamping authority.
  if (H.GetPAdESSignatureType() == pastDocumentTimestamp && H.GetDocumentTimestampInfo()) {
    const TElClientTSPInfo& t = *H.GetDocumentTimestampInfo();
    if (R.GetSignatureValidationResult() == svtValid && H.GetDocumentTimestampVerified())
      R.SetValidatedSigningDateTime(t.GetTime());
    // The claimed time and the details after it are recorded whatever the verdict; just the
    // validated signing time above depends on it.
    R.SetDTSTime(CDavUtils::DateTimeToString(t.GetTime()));
    const TElGeneralName* name = t.GetTSAName();
    R.SetDTSTSAName(t.GetTSANameSet() && name && !name->IsEmpty() && name->NameType == gnUniformResourceIdentifier
                        ? name->UniformResourceIdentifier
                        : std::string());
    // Accuracy is kept in microseconds: 1 s, 500 ms and 20 µs give 1000000 + 500000 + 20 =
    // 1500020. The widening to 64 bits comes before the multiplication, since 3000 s would already
    // exceed 32 bits. An absent accuracy gives 0.
    R.SetDTSAccuracy(t.GetAccuracySet() ? int64_t(t.GetAccuracySec()) * 1000000 + int64_t(t.GetAccuracyMilli()) * 1000 +
                                              t.GetAccuracyMicro()
                                        : 0);
    R.SetDTSSerial(BinaryToHex(t.GetSerialNumber()));
  }
  {
    const SignerFacts f = H.GetSignerIdentifierCount() > 0 ? FactsOf(H.GetSignerIdentifier(0)) : SignerFacts{};
    FireSignatureValidated(Index, f.Issuer, f.Serial, f.KeyId, R.GetSignatureValidationResult());
  }

  // Validation loads the signature's message anew: the first signature is
  // taken again from the message now held.
  first = firstOf();
  // Signature time-stamps: a time counts only after the token verified under
  // a time-stamping certificate, its imprint matched and its chain held.
  TDateTime best = 0;
  // These outlive the loop because the long-term test at the end reads them: they then hold the
  // outcome of the last token handled. With no tokens they keep these failing defaults.
  bool tsValid = false;
  TSBCertificateValidity tsChain = cvStorageError;
  TSBCertificateValidityReason tsReason = 0;
  // The records list the tokens that loaded, in order.
  std::vector<TElCMSTimestamp*> loaded;
  for (int32_t i = 0; first && i < first->GetTimestampCount(); ++i)
    if (first->GetTimestamp(i)->GetLoadError().empty()) loaded.push_back(first->GetTimestamp(i));
  const int32_t cmsCount = int32_t(loaded.size());
  const ByteArray signatureValue = first ? first->GetSignatureValue() : ByteArray();
  int32_t k = 0;
  // j runs over the time-stamps of all signatures, k over those of this one. With records of
  // signatures 0, 1, 1 and Index 1, j = 1 is k = 0 and j = 2 is k = 1.
  for (int32_t j = 0; j < FTimestamps->GetCount(); ++j) {
    CTimestampInfo& rec = *FTimestamps->GetTimestampInfo(j);
    if (rec.GetSignatureIndex() != Index) continue;
    TElCMSTimestamp* cmsTs = nullptr;
    const TElClientTSPInfo* info = nullptr;
    // One record beyond the message's own tokens stands for the time-stamp in the VRI data: with
    // one loaded token, k = 0 is that token and k = 1 the VRI one. A further record raises an
    // error.
    const bool vri = k == cmsCount && H.GetVRITimestampInfo();
    if (vri) {
      info = H.GetVRITimestampInfo();
    } else if (k >= cmsCount) {
      CDavUtils::RaiseException(kErrorInconsistentState, "Inconsistent state");
    } else {
      cmsTs = loaded[size_t(k)];
      info = dynamic_cast<const TElClientTSPInfo*>(cmsTs->GetTSPInfo());
    }
    bool validateTs = true, validateTsChain = true;
    FireTimestampFound(j, rec.GetSignerIssuerRDN(), rec.GetSignerSerialNumber(), rec.GetSignerSubjectKeyIdentifier(),
                       rec.GetCertificateIndex() >= 0, validateTs, validateTsChain);
    // Done after the event, so that known certificates the application supplied in its handler are
    // seen by the lookup below.
    CCertificateCollection* known = FValidatorSettings->GetKnownCertificates();
    if (known && FValidatorSettings->GetNativeKnownCertificates().GetCount() != known->GetCount())
      FValidatorSettings->UpdateNativeKnownCertificates();
    const TElX509Certificate* tsa = nullptr;
    if (rec.GetCertificateIndex() < 0) {
      if (TElCertificateRef found = rec.FindNativeSignerCertificate(&FValidatorSettings->GetNativeKnownCertificates())) {
        rec.SetCertificateIndex(AddCertificateRecord(found.get()));
      }
    }
    if (rec.GetCertificateIndex() >= 0 && rec.GetCertificateIndex() < FCertificates->GetCount())
      tsa = FCertificates->GetCertificate(rec.GetCertificateIndex())->GetNativeCertificate();
    // Cleared for each token, so one that is not checked does not inherit the verdict of the token
    // before it.
    tsValid = false;
    if (validateTs && tsa) {
      try {
        if (vri) {
          // The handler has dealt with this token during its own validation; a non-zero time is
          // its verdict.
          tsValid = H.GetValidatedVRITime() != 0;
        } else {
          TElClientTSPInfo check;
          tsValid = cmsTs->Validate() && PAdESTokenVerifies(check, cmsTs->GetEncoded(), signatureValue);
        }
        // Results as set here: 0 verified, 2 did not verify, 3 no authority certificate found, 4
        // the check threw. If the application declines the check of a token whose certificate is
        // known, the record keeps what it had.
        rec.SetValidationResult(tsValid ? 0 : 2);
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
        tsValid = false;
        rec.SetValidationResult(4);
      }
    } else if (!tsa) {
      rec.SetValidationResult(3);
    }
    if (validateTsChain && tsa) {
      FireSupercoreIntercept(0, "PDFProcessor.BeforeValidateTSACertificate.Validator", &V);
      // Outside legacy mode the token's own time is not used for its authority's chain, since that
      // time rests on the very authority being checked.
      const TDateTime moment = UseLegacyAdESValidation.load() && info ? info->GetTime() : FValidationMoment;
      V.Validate(tsa, cmsTs ? &cmsTs->GetCertificates() : nullptr, false, moment, tsChain, tsReason);
      rec.SetChainValidationResult(CPKIUtils::ConvertCertificateValidity(tsChain));
      rec.SetChainValidationDetails(CPKIUtils::ConvertCertificateValidityReason(tsReason));
      if (auto* logger = V.GetLogger()) {
        rec.SetValidationLog(logger->GetText());
        // Emptied after copying, so the next record and the signer's chain log do not repeat this
        // text.
        logger->Clear();
      }
    } else {
      // No chain checked for this token: its time proves nothing.
      tsChain = cvStorageError;
    }
    // The earliest proven time is kept, with 0 meaning none yet: tokens of 300 and then 200 give
    // 200. A token counts when both its value and its chain held.
    if (tsValid && tsChain == cvOk && info && (best == 0 || best > info->GetTime())) best = info->GetTime();
    FireTimestampValidated(j, rec.GetSignerIssuerRDN(), rec.GetSignerSerialNumber(),
                           rec.GetSignerSubjectKeyIdentifier(), rec.GetTime(), rec.GetValidationResult(),
                           rec.GetChainValidationResult(), rec.GetChainValidationDetails());
    ++k;
  }
  // Without a proven token the time stays as it was, so the time of a verified document time-stamp
  // set above is not wiped.
  if (best != 0) R.SetValidatedSigningDateTime(best);
  if (!validateChain) return;

  TDateTime moment;
  // Examples: configured 500 and proven 300 give 300; configured 200 and proven 300 give 200;
  // proven 300 alone gives 300; neither gives the run's "now". In legacy mode a configured moment
  // wins outright, and with neither the claimed signing time is used if there is one.
  if (FValidationMoment != 0)
    moment = UseLegacyAdESValidation.load() || best == 0 ? FValidationMoment : std::min(best, FValidationMoment);
  else if (best != 0)
    moment = best;
  else
    moment = UseLegacyAdESValidation.load() && S.FSigningTime != 0 ? S.FSigningTime : RunNow();

  const TElX509Certificate* signer = SignerOf(H);
  const TChainCheck* chain = CheckSignerChain(R, signer, &H, V, moment);
  if (!chain) return;
  // Long-term: a proven time and everything the check used in the document.
  if (chain->Validity == cvOk && (R.GetLevel() == pslBES || R.GetLevel() == pslEPES) && H.GetTimestampCount() > 0 &&
      tsValid && tsChain == cvOk && IsRevocationDataComplete(*chain, H))
    R.SetLevel(pslLTV);
  // Reads the results CheckSignerChain has just put into the settings. It is fired after the level
  // was set, so a handler sees the final level.
  FireChainValidated(Index, CPKIUtils::GetCertSubjectDNString(signer), FValidatorSettings->ChainValidationResult,
                     FValidatorSettings->ChainValidationDetails);
}

// Validates the signer's chain, or takes the result from the run's cache, and copies it to the
// record and the settings either way, so callers see no difference. Returns null without a signer
// certificate. The result points into FRunChains and is good until that entry is removed.
const CPDFCustomDecryptionProcessor::TChainCheck* CPDFCustomDecryptionProcessor::CheckSignerChain(
    CPDFSignature& R, const TElX509Certificate* signer, TObject* HandlerObject, TElX509CertificateValidator& V,
    TDateTime Moment) {
  if (!signer) return nullptr;
  FireSupercoreIntercept(0, "PDFProcessor.BeforeValidateChain.SecurityHandler", HandlerObject);
  FireSupercoreIntercept(0, "PDFProcessor.BeforeValidateChain.Validator", &V);
  // Within a run the same certificate at the same moment is checked once;
  // the validator's process-wide cache stays off.
  if (FRunNow == 0) FRunChains.clear();
  const ByteSpan der = signer->GetCertificateBytes();
  const std::pair<ByteArray, TDateTime> key{ByteArray(der.begin(), der.end()), Moment};
  auto [at, added] = FRunChains.try_emplace(key);
  TChainCheck* check = &at->second;
  if (added) {
    try {
      V.Validate(signer, nullptr, false, Moment, check->Validity, check->Reason);
    } catch (...) {
      // The entry was inserted before the check. Left in place after an exception, it would later
      // be taken for a finished result.
      FRunChains.erase(key);
      throw;
    }
    // The validator is shared by the whole run, so the log and everything the check used are
    // copied out now; IsRevocationDataComplete and later cache hits work from these copies.
    check->Log = V.GetLogger() ? V.GetLogger()->GetText() : std::string();
    TElMemoryCertStorage& certs = V.GetUsedCertificates();
    for (int32_t i = 0; i < certs.GetCount(); ++i) check->UsedCertificates.push_back(certs.GetCertificate(i));
    TElMemoryCRLStorage& crls = V.GetUsedCRLs();
    for (int32_t i = 0; i < crls.GetCount(); ++i) check->UsedCRLs.push_back(crls.GetCRL(i));
    for (int32_t i = 0; i < V.GetUsedOCSPResponseCount(); ++i)
      check->UsedOCSPResponses.push_back(V.GetUsedOCSPResponse(i)->SaveFullResponse());
  }
  R.SetNativeChainValidationResult(check->Validity);
  R.SetNativeChainValidationDetails(int32_t(check->Reason));
  CCertValidatorSettings& s = *FValidatorSettings;
  s.ChainValidationResult = CPKIUtils::ConvertCertificateValidity(check->Validity);
  s.ChainValidationDetails = CPKIUtils::ConvertCertificateValidityReason(check->Reason);
  s.ValidationLog = check->Log;
  R.SetValidationLog(s.ValidationLog);
  return check;
}

// The older signatures have no time-stamp or long-term step: the value is checked, then the chain,
// each with its own event.
void CPDFCustomDecryptionProcessor::ValidateLegacySignature(int32_t Index, TElPDFSignature& S, CPDFSignature& R,
                                                            TElPDFPublicKeySecurityHandler& H,
                                                            TElX509CertificateValidator& V) {
  SignerFacts f;
  if (H.GetSignatureFormat() == 0) {
    f = FactsOf(H.GetSigningCertificate());
  }
  // Signer identifiers are only known to the loaded PKCS#7 of the handler.
  if (f.Issuer.empty() && H.GetSignatureFormat() != 0) f = FactsOf(H.GetSigningCertificate());
  bool validateSig = true, validateChain = true;
  FireSignatureFound(Index, f.Issuer, f.Serial, f.KeyId, R.GetCertificateIndex() >= 0, validateSig, validateChain);
  if (!validateSig) return;
  try {
    FireSupercoreIntercept(0, "PDFProcessor.BeforeValidateSignature.PdfSignature", nullptr);
    FireSupercoreIntercept(0, "PDFProcessor.BeforeValidateSignature.SecurityHandler", nullptr);
    const bool valid = S.ValidateSignedRevision(false);
    R.SetPSSUsed(false);
    AddStorageCertificates(H.GetSignatureCertificates());
    R.SetSignatureValidationResult(valid ? svtValid : svtCorrupted);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // As in the PAdES path, a throw here, also one from adding the certificates, ends in
    // svtFailure, and the chain is still checked.
    R.SetSignatureValidationResult(svtFailure);
  }
  FireSignatureValidated(Index, f.Issuer, f.Serial, f.KeyId, R.GetSignatureValidationResult());
  if (!validateChain) return;
  // The caller's trust and revocation data count for these signatures too,
  // and with nothing proving a time the chain is checked now: the claimed
  // time is the signer's word.
  ApplySettingsTo(V, H.GetSignatureCertificates());
  // Must follow ApplySettingsTo, which empties the validator's known certificates and CRLs.
  V.AddKnownCertificates(FExtractedCerts.get());
  V.AddKnownCRLs(FExtractedCrls.get());
  const TDateTime moment = TElX509CertificateValidator::ResolveMoment(FValidationMoment, FRunNow);
  const TElX509Certificate* signer = SignerOf(H);
  if (CheckSignerChain(R, signer, nullptr, V, moment))
    FireChainValidated(Index, CPKIUtils::GetCertSubjectDNString(signer), FValidatorSettings->ChainValidationResult,
                       FValidatorSettings->ChainValidationDetails);
}

// Gives handler and validator the same settings, then loads the validator with the evidence
// carried by the signature and the document. ApplySettingsTo comes before the loading because it
// clears what the validator knew.
void CPDFCustomDecryptionProcessor::PrepareValidator(TElPDFAdvancedPublicKeySecurityHandler& H,
                                                     TElX509CertificateValidator& V) {
  CCertValidatorSettings& s = *FValidatorSettings;
  H.SetForceCompleteChainValidation(s.ForceCompleteChainValidation);
  H.SetIgnoreChainValidationErrors(s.IgnoreChainValidationErrors);
  H.SetOfflineMode(s.OfflineMode);
  H.SetDeepValidation(false);
  H.SetValidationMoment(TElX509CertificateValidator::ResolveMoment(FValidationMoment, FRunNow));
  ApplySettingsTo(V, H.GetSignatureCertificates());
  TElPDFPublicKeyRevocationInfo* dss = DSSOf(H);
  for (TElPDFPublicKeyRevocationInfo* info : {&H.GetRevocationInfo(), dss}) {
    if (!info) continue;
    for (int32_t i = 0; i < info->GetCRLCount(); ++i) s.GetNativeKnownCRLs().Add(info->GetCRL(i));
  }
  V.AddKnownCRLs(&s.GetNativeKnownCRLs());
  for (TElPDFPublicKeyRevocationInfo* info : {&H.GetRevocationInfo(), dss}) {
    if (!info) continue;
    for (int32_t i = 0; i < info->GetOCSPResponseCount(); ++i) AddOCSPTo(V, info->GetOCSPResponse(i));
  }
  // These storages are filled by CollectSignatureRevocationData, so evidence found with signatures
  // checked earlier also helps this one.
  V.AddKnownCertificates(FExtractedCerts.get());
  V.AddKnownCRLs(FExtractedCrls.get());
}

// Empties the validator before filling it, so that nothing carried by the previous signature takes
// part in this check. Carried certificates are added as known and not as trusted: they can
// complete a chain but not vouch for it.
void CPDFCustomDecryptionProcessor::ApplySettingsTo(TElX509CertificateValidator& V, TElCustomCertStorage* Carried) {
  CCertValidatorSettings& s = *FValidatorSettings;
  s.UpdateNativeStorages();
  V.ClearTrustedCertificates();
  V.ClearBlockedCertificates();
  V.ClearKnownCertificates();
  V.ClearKnownCRLs();
  V.ClearKnownOCSPResponses();
  s.ApplyCertValidatorSettings(&V);
  V.AddKnownCertificates(Carried);
}

// Certificates and CRLs go into the processor's storages and stay available for further
// signatures. OCSP responses go straight to the validator and last until ApplySettingsTo next
// clears it.
void CPDFCustomDecryptionProcessor::CollectSignatureRevocationData(TElPDFAdvancedPublicKeySecurityHandler& H,
                                                                   TElX509CertificateValidator& V) {
  TElPDFPublicKeyRevocationInfo& own = H.GetRevocationInfo();
  AddStorageCertificates(&own.GetCertificates());
  TElPDFPublicKeyRevocationInfo* dss = DSSOf(H);
  for (TElPDFPublicKeyRevocationInfo* info : {&own, dss}) {
    if (!info) continue;
    TElMemoryCertStorage& certs = info->GetCertificates();
    for (int32_t i = 0; i < certs.GetCount(); ++i)
      if (TElCertificateRef c = certs.GetCertificate(i)) FExtractedCerts->Add(c.get(), true);
  }
  for (TElPDFPublicKeyRevocationInfo* info : {&own, dss}) {
    if (!info) continue;
    for (int32_t i = 0; i < info->GetCRLCount(); ++i) FExtractedCrls->Add(info->GetCRL(i));
  }
  for (TElPDFPublicKeyRevocationInfo* info : {&own, dss}) {
    if (!info) continue;
    for (int32_t i = 0; i < info->GetOCSPResponseCount(); ++i) AddOCSPTo(V, info->GetOCSPResponse(i));
  }
}

// Gives lines of name=hex, with the first value of each attribute. A repeated name keeps its place
// but takes the later value: 1.2.3 with 01, 1.2.4 with 02 and 1.2.3 with 03 give 1.2.3=03, then
// 1.2.4=02. A null list gives an empty text.
std::string CPDFCustomDecryptionProcessor::AttributesToText(const TElPKCS7Attributes* A) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int32_t i = 0; A && i < A->GetCount(); ++i) {
    // Caught per attribute, so one that cannot be read is left out and the others are still
    // listed.
    try {
      const TElByteArrayList* values = A->GetValues(i);
      const std::string value = values && !values->empty() ? BinaryToHex(values->front()) : std::string();
      const std::string name = OIDToStr(A->GetAttributeType(i));
      auto at = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return SameText(p.first, name); });
      if (at != pairs.end()) at->second = value;
      else pairs.emplace_back(name, value);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += "\r\n";
    out += name + "=" + value;
  }
  return out;
}

// True when each certificate, CRL and OCSP response the chain check used is also in the
// signature's own data or in the document's DSS. The items may be spread over both: a certificate
// in one and its CRL in the other still pass. An empty list passes as well.
bool CPDFCustomDecryptionProcessor::IsRevocationDataComplete(const TChainCheck& Check,
                                                             TElPDFAdvancedPublicKeySecurityHandler& H) {
  TElPDFPublicKeyRevocationInfo* sources[] = {&H.GetRevocationInfo(), DSSOf(H)};
  for (const TElCertificateRef& c : Check.UsedCertificates) {
    bool found = false;
    for (auto* s : sources) found = found || (s && s->GetCertificates().IndexOf(c.get()) >= 0);
    if (!found) return false;
  }
  for (const TElCRLRef& crl : Check.UsedCRLs) {
    bool found = false;
    for (auto* s : sources) found = found || (s && s->ContainsCRL(crl.get()));
    if (!found) return false;
  }
  for (const ByteArray& encoded : Check.UsedOCSPResponses) {
    bool found = false;
    for (auto* s : sources) found = found || (s && s->ContainsOCSPResponse(encoded));
    if (!found) return false;
  }
  return true;
}

}  // namespace ovik
