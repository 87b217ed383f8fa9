// Which CAdES level a signature satisfies, judged by the attributes and
// time-stamps it carries, and, when asked, whether its embedded validation
// data is complete.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "pki/cades/cades_processor.h"
#include "pki/tsp/tsp_info.h"

namespace ovik {

namespace {

// Turns a time-stamp type into a one-bit mask, so a set of accepted types travels as one integer:
// Bit(cvtESC) | Bit(cvtCertsAndCRLs) accepts either. The type's value has to be below 32, the
// width of the shifted operand.
constexpr uint32_t Bit(TSBCMSTimestampType T) noexcept { return 1u << T; }

TDateTime GenerationTimeOf(const TElCMSTimestamp* T) {
  return T->GetTSPInfo() ? T->GetTSPInfo()->GetGenerationTime() : TDateTime(0);
}

}  // namespace

bool TElCAdESSignatureProcessor::BasicChecks(bool Baseline) {
  RequireSignature();
  // The result compares the flags before and after, so a problem whose flag was already set would
  // not show in it. That is why IsBES and IsBaselineB zero FLevelFlags just before calling.
  const uint32_t before = FLevelFlags;
  if (FSignature->GetContentType().empty()) FLevelFlags |= SB_CADES_LEVEL_NO_CONTENT_TYPE;
  if (FSignature->GetMessageDigest().empty()) FLevelFlags |= SB_CADES_LEVEL_NO_MESSAGE_DIGEST;
  TElCMSSigningCertificate& sc = FSignature->GetSigningCertificate();
  if (!sc.GetIncluded() || !sc.GetSigned()) FLevelFlags |= SB_CADES_LEVEL_NO_SIGNING_CERTIFICATE;
  if (FSignature->GetSignaturePolicyStore().GetIncluded() && !FSignature->GetSignaturePolicy().GetIncluded())
    FLevelFlags |= SB_CADES_LEVEL_POLICY_STORE_WITHOUT_POLICY;
  if (Baseline) {
    // Baseline levels also want the certificate itself at hand: one in the message has to match
    // the attribute. Without a message certs is null, the loop does not run and the flag is set.
    if (sc.GetIncluded()) {
      bool matched = false;
      TElMemoryCertStorage* certs = FMessage ? FMessage->GetCertificates() : nullptr;
      for (int32_t i = 0; certs && i < certs->GetCount() && !matched; ++i)
        matched = sc.MatchesCertificate(*certs->GetCertificate(i));
      if (!matched) FLevelFlags |= SB_CADES_LEVEL_NO_SIGNING_CERTIFICATE;
    }
    if (FSignature->GetSigningTime() == 0) FLevelFlags |= SB_CADES_LEVEL_NO_SIGNING_TIME;
  }
  return FLevelFlags == before;
}

// Only a token that loaded counts; one that did not is reported in the flags.
bool TElCAdESSignatureProcessor::HasValidationTimestamp(uint32_t Kinds) const {
  for (int32_t i = 0; i < FSignature->GetValidationTimestampCount(); ++i) {
    const TElCMSTimestamp* t = FSignature->GetValidationTimestamp(i);
    if ((Kinds & Bit(t->GetTimestampType())) && t->GetLoadError().empty()) return true;
  }
  return false;
}

// Covers both lists, because NeedSignatureTimestamp asks for cvtGeneric tokens and the other
// levels for validation types. The flag informs; it does not turn a level's result to false by
// itself.
void TElCAdESSignatureProcessor::FlagUnloadedTimestamps(uint32_t Kinds) {
  for (int32_t i = 0; i < FSignature->GetValidationTimestampCount(); ++i) {
    const TElCMSTimestamp* t = FSignature->GetValidationTimestamp(i);
    if ((Kinds & Bit(t->GetTimestampType())) && !t->GetLoadError().empty()) FLevelFlags |= SB_CADES_LEVEL_INVALID_TIMESTAMP;
  }
  for (int32_t i = 0; i < FSignature->GetTimestampCount(); ++i) {
    const TElCMSTimestamp* t = FSignature->GetTimestamp(i);
    if ((Kinds & Bit(t->GetTimestampType())) && !t->GetLoadError().empty()) FLevelFlags |= SB_CADES_LEVEL_INVALID_TIMESTAMP;
  }
}

bool TElCAdESSignatureProcessor::CompletenessCheck() {
  // Validated at the time the signature's own time-stamps vouch for.
  TDateTime moment = 0;
  for (int32_t i = 0; i < FSignature->GetValidationTimestampCount(); ++i)
    moment = std::max(moment, GenerationTimeOf(FSignature->GetValidationTimestamp(i)));
  // Consulted when the validation time-stamps gave no time. There the latest wins, so 100 and 120
  // give 120; here the loop stops at the first stamp with a time, so 0, 90 and 80 give 90.
  for (int32_t i = 0; moment == 0 && i < FSignature->GetTimestampCount(); ++i) {
    const TDateTime g = GenerationTimeOf(FSignature->GetTimestamp(i));
    if (g > moment) moment = g;
  }
  if (moment == 0) moment = FSignature->GetSigningTime();

  // Only what the signature and its message carry counts: the caller's
  // known data and what earlier walks collected are set aside meanwhile.
  struct SetAside {
    TElCAdESSignatureProcessor& P;
    bool Offline;
    TDateTime Moment;
    std::unique_ptr<TElCAdESRevocationInfo> Known, Collected;
    std::vector<std::unique_ptr<TElCAdESRevocationInfo>> Records;
    SetAside(TElCAdESSignatureProcessor& p, TDateTime At)
        : P(p), Offline(p.FOfflineMode), Moment(p.FValidationMoment), Known(std::move(p.FKnownRevocationInfo)),
          Collected(std::move(p.FCollectedRevocationInfo)), Records(std::move(p.FCertificateRevocationInfo)) {
      P.FKnownRevocationInfo = std::make_unique<TElCAdESRevocationInfo>();
      P.FCollectedRevocationInfo = std::make_unique<TElCAdESRevocationInfo>();
      P.FCertificateRevocationInfo.clear();
      P.FOfflineMode = true;
      P.FValidationMoment = At;
    }
    // Runs as the try block is left, also when the walk throws, so the caller's data is back
    // before the catch clause executes. What this walk collected is dropped. FChainValidity and
    // FValidationLog are not set aside and keep this walk's outcome.
    ~SetAside() {
      P.FKnownRevocationInfo = std::move(Known);
      P.FCollectedRevocationInfo = std::move(Collected);
      P.FCertificateRevocationInfo = std::move(Records);
      P.FOfflineMode = Offline;
      P.FValidationMoment = Moment;
    }
  };
  // Starts as undetermined, so a walk ended by a non-fatal exception is reported as incomplete,
  // just like one that returns anything other than cadesValid.
  int32_t result = cadesUndetermined;
  try {
    SetAside aside(*this, moment);
    result = ProcessValidationData(false, false, false, true);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  if (result == cadesValid) return true;
  FLevelFlags |= SB_CADES_LEVEL_INCOMPLETE;
  return false;
}

// Ok is the lower level's verdict. It has been computed, and FLevelFlags restarted, before this
// body runs, so the flags added here are not wiped. A loaded time-stamp passes Ok on unchanged and
// cannot turn false into true.
bool TElCAdESSignatureProcessor::NeedValidationTimestamp(bool Ok, uint32_t Kinds, uint32_t Missing) {
  FlagUnloadedTimestamps(Kinds);
  if (HasValidationTimestamp(Kinds)) return Ok;
  FLevelFlags |= Missing;
  return false;
}

bool TElCAdESSignatureProcessor::NeedSignatureTimestamp(bool Ok) {
  FlagUnloadedTimestamps(Bit(cvtGeneric));
  for (int32_t i = 0; i < FSignature->GetTimestampCount(); ++i) {
    const TElCMSTimestamp* t = FSignature->GetTimestamp(i);
    if (t->GetTimestampType() == cvtGeneric && t->GetLoadError().empty()) return Ok;
  }
  FLevelFlags |= SB_CADES_LEVEL_NO_SIGNATURE_TIMESTAMP;
  return false;
}

// The walk in CompletenessCheck starts only when the structural tests passed; a level that already
// failed returns without that cost.
bool TElCAdESSignatureProcessor::Completed(bool Ok, bool Check) { return Ok && Check ? CompletenessCheck() : Ok; }

bool TElCAdESSignatureProcessor::IsBES() {
  RequireSignature();
  FLevelFlags = 0;
  return BasicChecks(false);
}

bool TElCAdESSignatureProcessor::IsEPES() {
  bool ok = IsBES();
  const TElCMSSignaturePolicy& p = FSignature->GetSignaturePolicy();
  if (!p.GetIncluded() || !p.GetSigned()) {
    FLevelFlags |= SB_CADES_LEVEL_NO_POLICY;
    ok = false;
  }
  return ok;
}

bool TElCAdESSignatureProcessor::IsT() { return NeedSignatureTimestamp(IsBES()); }

bool TElCAdESSignatureProcessor::IsC(bool Check) {
  bool ok = IsT();
  if (!FSignature->GetCertificateRefs().GetIncluded()) {
    FLevelFlags |= SB_CADES_LEVEL_NO_CERTIFICATE_REFS;
    ok = false;
  }
  if (!FSignature->GetRevocationRefs().GetIncluded()) {
    FLevelFlags |= SB_CADES_LEVEL_NO_REVOCATION_REFS;
    ok = false;
  }
  return Completed(ok, Check);
}

// Completeness is judged inside IsC, before the time-stamp is looked for, whereas IsXL and IsA run
// it last and skip it when the stamp is missing.
bool TElCAdESSignatureProcessor::IsX(bool Check) {
  return NeedValidationTimestamp(IsC(Check), Bit(cvtESC) | Bit(cvtCertsAndCRLs), SB_CADES_LEVEL_NO_X_TIMESTAMP);
}

bool TElCAdESSignatureProcessor::IsXType1(bool Check) {
  return NeedValidationTimestamp(IsC(Check), Bit(cvtESC), SB_CADES_LEVEL_NO_X_TIMESTAMP);
}

bool TElCAdESSignatureProcessor::IsXType2(bool Check) {
  return NeedValidationTimestamp(IsC(Check), Bit(cvtCertsAndCRLs), SB_CADES_LEVEL_NO_X_TIMESTAMP);
}

// Repeats the reference tests of IsC instead of calling it, so the completeness walk is left to
// the caller, which runs it once at the end. The snapshot is taken after IsT: ok carries the
// earlier failures, the comparison the four tests here.
bool TElCAdESSignatureProcessor::XLongConditions() {
  bool ok = IsT();
  const uint32_t before = FLevelFlags;
  if (!FSignature->GetCertificateRefs().GetIncluded()) FLevelFlags |= SB_CADES_LEVEL_NO_CERTIFICATE_REFS;
  if (!FSignature->GetRevocationRefs().GetIncluded()) FLevelFlags |= SB_CADES_LEVEL_NO_REVOCATION_REFS;
  if (FSignature->GetCertificateValues().GetCount() == 0) FLevelFlags |= SB_CADES_LEVEL_NO_CERTIFICATE_VALUES;
  if (!FSignature->GetRevocationValues().GetIncluded()) FLevelFlags |= SB_CADES_LEVEL_NO_REVOCATION_VALUES;
  return ok && FLevelFlags == before;
}

bool TElCAdESSignatureProcessor::IsXLong(bool Check) { return Completed(XLongConditions(), Check); }

bool TElCAdESSignatureProcessor::IsXL(bool Check) {
  return Completed(NeedValidationTimestamp(XLongConditions(), Bit(cvtESC) | Bit(cvtCertsAndCRLs),
                                           SB_CADES_LEVEL_NO_X_TIMESTAMP),
                   Check);
}

bool TElCAdESSignatureProcessor::IsXLType1(bool Check) {
  return Completed(NeedValidationTimestamp(XLongConditions(), Bit(cvtESC), SB_CADES_LEVEL_NO_X_TIMESTAMP), Check);
}

bool TElCAdESSignatureProcessor::IsXLType2(bool Check) {
  return Completed(NeedValidationTimestamp(XLongConditions(), Bit(cvtCertsAndCRLs), SB_CADES_LEVEL_NO_X_TIMESTAMP),
                   Check);
}

bool TElCAdESSignatureProcessor::IsA(bool Check) {
  return Completed(NeedValidationTimestamp(XLongConditions(), Bit(cvtArchive) | Bit(cvtArchive2) | Bit(cvtArchive3),
                                           SB_CADES_LEVEL_NO_ARCHIVE_TIMESTAMP),
                   Check);
}

bool TElCAdESSignatureProcessor::IsBaselineB() {
  RequireSignature();
  FLevelFlags = 0;
  return BasicChecks(true);
}

bool TElCAdESSignatureProcessor::IsBaselineT() { return NeedSignatureTimestamp(IsBaselineB()); }

bool TElCAdESSignatureProcessor::IsBaselineLT(bool Check) {
  bool ok = IsBaselineT();
  // Baseline long-term data lives in the message's sets, never in
  // reference or value attributes, and only archive v3 stamps cover it.
  if (FSignature->GetCertificateRefs().GetIncluded() || FSignature->GetRevocationRefs().GetIncluded() ||
      FSignature->GetRevocationValues().GetIncluded() || FSignature->GetCertificateValues().GetCount() > 0 ||
      HasValidationTimestamp(~Bit(cvtArchive3))) {
    // The test above looks for what must be absent. Whether the long-term data is present and
    // sufficient is judged by the walk, when Check is set.
    FLevelFlags |= SB_CADES_LEVEL_NOT_BASELINE_LT;
    ok = false;
  }
  return Completed(ok, Check);
}

bool TElCAdESSignatureProcessor::IsBaselineLTA(bool Check) {
  return NeedValidationTimestamp(IsBaselineLT(Check), Bit(cvtArchive3), SB_CADES_LEVEL_NO_ARCHIVE_TIMESTAMP);
}

// Each test restarts FLevelFlags and evaluation stops at the first true one, so afterwards the
// flags describe the last level tried.
bool TElCAdESSignatureProcessor::CanUpgradeToT() { return !(IsT() || IsC() || IsX() || IsXL() || IsA()); }

bool TElCAdESSignatureProcessor::CanUpgradeToC() { return !(IsX() || IsXL() || IsA()); }

bool TElCAdESSignatureProcessor::CanUpgradeToX() { return CanUpgradeToC(); }

bool TElCAdESSignatureProcessor::CanUpgradeToXL() { return CanUpgradeToC(); }

// Refused just when IsX holds while IsXLong and IsA fail and FUseArchivalTimestampV3 is off. A
// signature that meets IsX but carries no certificate or revocation values is such a case.
bool TElCAdESSignatureProcessor::CanUpgradeToA() {
  return IsXLong() || IsA() || !IsX() || FUseArchivalTimestampV3;
}

}  // namespace ovik
