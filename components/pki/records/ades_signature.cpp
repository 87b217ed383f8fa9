#include "components/pki/records/ades_signature.h"

#include "asn1/oid_tables.h"
#include "components/core/component_base.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "rtl/bytes.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

std::string CAdESUtils::SetAndValidateHashAlgorithm(const std::string& Value) {
  if (!Value.empty() && CPKIUtils::GetHashAlgorithm(Value) == SB_ALGORITHM_UNKNOWN)
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported hash algorithm");
  return Value;
}

ByteArray CAdESUtils::ParseBinaryValue(const std::string& Value) {
  if (Value.size() >= 7 && SameText(std::string_view(Value).substr(0, 7), "base64:")) {
    ByteArray out;
    if (!Base64DecodeStrict(std::string_view(Value).substr(7), out)) CDavUtils::RaiseException("Invalid Base64 value");
    return out;
  }
  if (Value.size() >= 4 && SameText(std::string_view(Value).substr(0, 4), "hex:"))
    return CDavUtils::StringToBinary(Trim(std::string_view(Value).substr(4)));
  return CDavUtils::StringToBinary(Value);
}

namespace {

enum TAdESKey : uint8_t {
  akUsePSS,
  akProductionPlace,
  akPolicyID,
  akPolicyDescription,
  akPolicyHash,
  akPolicyHashAlgorithm,
  akPolicyURI,
  akPolicyExplicitText,
  akPolicyNoticeNumbers,
  akPolicyNoticeOrganization,
  akNone
};

TAdESKey KeyOf(const std::string& Name) {
  static const struct {
    const char* Name;
    TAdESKey Key;
  } kKeys[] = {
      {"UsePSS", akUsePSS},
      {"PSSUsed", akUsePSS},
      {"ProductionPlace", akProductionPlace},
      {"SigPolicyID", akPolicyID},
      {"SigPolicyDescription", akPolicyDescription},
      {"PolicyDescription", akPolicyDescription},
      {"SigPolicyHash", akPolicyHash},
      {"SigPolicyHashAlgorithm", akPolicyHashAlgorithm},
      {"SigPolicyURI", akPolicyURI},
      {"SigPolicyExplicitText", akPolicyExplicitText},
      {"PolicyExplicitText", akPolicyExplicitText},
      {"SigPolicyNoticeNumbers", akPolicyNoticeNumbers},
      {"PolicyUNNumbers", akPolicyNoticeNumbers},
      {"SigPolicyNoticeOrganization", akPolicyNoticeOrganization},
      {"PolicyUNOrganization", akPolicyNoticeOrganization},
  };
  for (const auto& k : kKeys)
    if (SameText(Name, k.Name)) return k.Key;
  return akNone;
}

[[noreturn]] void UnknownKey(const std::string& Name) {
  CDavUtils::RaiseException("Unknown config property name: " + Name);
}

// Decimal numbers separated by ","; false when a part is not one.
bool ParseNumbers(const std::string& Text, std::vector<int32_t>& Out) {
  Out.clear();
  if (Trim(Text).empty()) return true;
  for (const std::string& part : SplitString(Text, ',')) {
    int32_t v = 0;
    if (!TryStrToInt(Trim(part), v)) return false;
    Out.push_back(v);
  }
  return true;
}

std::string TimeText(TDateTime T) { return CDavUtils::DateTimeToString(T); }

}  // namespace

void CAdESSignatureBase::Assign(CDavContainerComponentBase* Source) {
  auto* src = dynamic_cast<CAdESSignatureBase*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  static_cast<TAdESSignatureFields&>(*this) = static_cast<const TAdESSignatureFields&>(*src);
  CDavContainerComponentBase::Assign(Source);
}

std::unique_ptr<CDavContainerComponentBase> CAdESSignatureBase::CreateInstance() {
  return std::make_unique<CAdESSignatureBase>();
}

bool CAdESSignatureBase::IsSupportedConfigProp(const std::string& Name) { return KeyOf(Name) != akNone; }

std::string CAdESSignatureBase::GetConfigProp(const std::string& Name) {
  switch (KeyOf(Name)) {
    case akUsePSS: return FPSS ? "True" : "False";
    case akProductionPlace: return FProductionPlace;
    case akPolicyID: return FPolicyID;
    case akPolicyDescription: return FPolicyDescription;
    case akPolicyHash: return BinaryToHex(FPolicyHash);
    case akPolicyHashAlgorithm: return FPolicyHashAlgorithm;
    case akPolicyURI: return FPolicyURI;
    case akPolicyExplicitText: return FPolicyExplicitText;
    case akPolicyNoticeNumbers: {
      std::string out;
      for (size_t i = 0; i < FPolicyNoticeNumbers.size(); ++i)
        out += (i ? "," : "") + std::to_string(FPolicyNoticeNumbers[i]);
      return out;
    }
    case akPolicyNoticeOrganization: return FPolicyNoticeOrganization;
    default: UnknownKey(Name);
  }
}

void CAdESSignatureBase::SetConfigProp(const std::string& Name, const std::string& Value) {
  switch (KeyOf(Name)) {
    case akUsePSS: FPSS = CDavPrimaryComponentBase::DecodeBoolConfigProp(Value); return;
    case akProductionPlace: FProductionPlace = Value; return;
    case akPolicyID: FPolicyID = Value; return;
    case akPolicyDescription: FPolicyDescription = Value; return;
    case akPolicyHash: FPolicyHash = CDavPrimaryComponentBase::DecodeByteArrayConfigProp(Value); return;
    case akPolicyHashAlgorithm: FPolicyHashAlgorithm = CAdESUtils::SetAndValidateHashAlgorithm(Value); return;
    case akPolicyURI: FPolicyURI = Value; return;
    case akPolicyExplicitText: FPolicyExplicitText = Value; return;
    case akPolicyNoticeNumbers:
      if (!ParseNumbers(Value, FPolicyNoticeNumbers)) {
        FPolicyNoticeNumbers.clear();
        // Kept lenient for callers that rely on it, but never silent.
        GlobalTrace().Write(llWarning, "Components", "AdES", "CAdESSignatureBase", "SetConfigProp",
                            "The value of " + Name + " is not a list of numbers (" + Value +
                                "); the list is left empty");
      }
      return;
    case akPolicyNoticeOrganization: FPolicyNoticeOrganization = Value; return;
    default: UnknownKey(Name);
  }
}

void CAdESSignatureBase::Clear() { static_cast<TAdESSignatureFields&>(*this) = TAdESSignatureFields(); }

void CAdESSignatureBase::ClearValidationResult() {
  FValidationLog.clear();
  FChainValidationResult = 3;
  FChainValidationDetails = 0;
  FSignatureValidationResult = 1;
}

void CAdESSignatureBase::UpdateValidationResult(const std::string& AValidationLog, TSBCertificateValidity AValidity,
                                                TSBCertificateValidityReason AReason) {
  FValidationLog += AValidationLog;
  FChainValidationResult = CPKIUtils::ConvertCertificateValidity(AValidity);
  FChainValidationDetails = CPKIUtils::ConvertCertificateValidityReason(AReason);
}

std::string CAdESSignatureBase::GetClaimedSigningTime() const { return TimeText(FClaimedSigningTime); }

void CAdESSignatureBase::SetClaimedSigningTime(const std::string& Value) {
  FClaimedSigningTime = Value.empty() ? 0 : CDavUtils::StringToDateTime(Value);
}

std::string CAdESSignatureBase::GetValidatedSigningTime() const { return TimeText(FValidatedSigningTime); }
std::string CAdESSignatureBase::GetLastArchivalTime() const { return TimeText(FLastArchivalTime); }

void CAdESSignatureBase::SetHashAlgorithm(const std::string& Value) {
  FHashAlgorithm = Value.empty() ? std::string("SHA256") : CAdESUtils::SetAndValidateHashAlgorithm(Value);
}

std::string CAdESSignatureBase::GetPolicyHash() const { return BinaryToHex(FPolicyHash); }
void CAdESSignatureBase::SetPolicyHash(const std::string& Value) { FPolicyHash = CAdESUtils::ParseBinaryValue(Value); }

void CAdESSignatureBase::SetPolicyHashAlgorithm(const std::string& Value) {
  FPolicyHashAlgorithm = CAdESUtils::SetAndValidateHashAlgorithm(Value);
}

void CAdESSignatureCollectionBase::Assign(CDavCollectionComponentBase* Source) {
  if (!dynamic_cast<CAdESSignatureCollectionBase*>(Source)) CDavUtils::RaiseInvalidObjectTypeException();
  CDavCollectionComponentBase::Assign(Source);
}

CAdESSignatureBase* CAdESSignatureCollectionBase::GetAdESSignature(int32_t Index) {
  CDavContainerComponentBase* item = GetItem(Index);
  auto* typed = dynamic_cast<CAdESSignatureBase*>(item);
  if (item && !typed) throw EInvalidCast("Invalid class typecast");
  return typed;
}

}  // namespace ovik
