#include "components/pki/cert_validator_settings.h"

#include "components/core/core_exception.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/product/net_apply.h"
#include "components/product/net_settings.h"
#include "net/http/client/https_client.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/text.h"

namespace ovik {

namespace {

using Cfg = CDavPrimaryComponentBase;

[[noreturn]] void UnknownKey(const std::string& Name) {
  throw CoreException("Unknown config property name: " + Name);
}

// The Boolean settings keys and their fields.
struct TBoolKey {
  const char* Name;
  bool CCertValidatorSettings::*Field;
};
const TBoolKey kBoolKeys[] = {
    {"ForceCompleteChainValidation", &CCertValidatorSettings::ForceCompleteChainValidation},
    {"TolerateMinorChainIssues", &CCertValidatorSettings::TolerateMinorChainIssues},
    {"UseSystemCertificates", &CCertValidatorSettings::UseSystemCertificates},
    {"IgnoreSystemTrust", &CCertValidatorSettings::IgnoreSystemTrust},
    {"UseMicrosoftCTL", &CCertValidatorSettings::UseMsCtl},
    {"ImplicitlyTrustSelfSignedCertificates", &CCertValidatorSettings::ImplicitlyTrustSelfSignedCertificates},
    {"IgnoreOCSPNoCheckExtension", &CCertValidatorSettings::IgnoreOCSPNoCheckExtension},
    {"PromoteLongOCSPResponses", &CCertValidatorSettings::PromoteLongOCSPResponses},
    {"CheckValidityPeriodForTrusted", &CCertValidatorSettings::CheckValidityPeriodForTrusted},
    {"ForceCompleteChainValidationForTrusted", &CCertValidatorSettings::ForceCompleteChainValidationForTrusted},
    {"UseValidationCache", &CCertValidatorSettings::UseValidationCache},
    {"IgnoreChainLoops", &CCertValidatorSettings::IgnoreChainLoops},
    {"DislikeOpenEndedOCSPs", &CCertValidatorSettings::DislikeOpenEndedOCSPs},
};

const TBoolKey* FindBoolKey(const std::string& Name) {
  for (const TBoolKey& k : kBoolKeys)
    if (SameText(Name, k.Name)) return &k;
  return nullptr;
}

const char* const kTunerKeys[] = {"ChainInterimResult", "ChainInterimDetails", "ChainCurrentCert",
                                  "ChainCurrentCACert", "ChainCurrentCRLSize", "ChainCurrentCRL",
                                  "ChainCurrentOCSP",   "ChainCurrentOCSPSigner"};

template <size_t N>
bool InList(const char* const (&List)[N], const std::string& Name) {
  for (const char* k : List)
    if (SameText(Name, k)) return true;
  return false;
}

ByteArray CRLBytes(const TElAbstractCRL* CRL) {
  if (!CRL) return {};
  int32_t size = 0;
  CRL->SaveToBuffer(nullptr, size);
  ByteArray out(size_t(size > 0 ? size : 0));
  if (size > 0 && CRL->SaveToBuffer(out.data(), size) == 0) out.resize(size_t(size));
  else out.clear();
  return out;
}

}  // namespace

CCertValidatorSettings::CCertValidatorSettings()
    : FTrustedCertificates(std::make_unique<CCertificateCollection>()),
      FBlockedCertificates(std::make_unique<CCertificateCollection>()),
      FKnownCertificates(std::make_unique<CCertificateCollection>()),
      FKnownCRLs(std::make_unique<CCRLCollection>()),
      FKnownOCSPs(std::make_unique<COCSPResponseCollection>()),
      FTrustedCertificatesRef(FTrustedCertificates.get()),
      FBlockedCertificatesRef(FBlockedCertificates.get()),
      FKnownCertificatesRef(FKnownCertificates.get()),
      FKnownCRLsRef(FKnownCRLs.get()),
      FKnownOCSPsRef(FKnownOCSPs.get()),
      FNativeTrustedCertificates(std::make_unique<TElMemoryCertStorage>()),
      FNativeBlockedCertificates(std::make_unique<TElMemoryCertStorage>()),
      FNativeKnownCertificates(std::make_unique<TElMemoryCertStorage>()),
      FNativeKnownCRLs(std::make_unique<TElMemoryCRLStorage>()),
      FNativeKnownOCSPs(std::make_unique<TElOCSPResponseStorage>()),
      FProxy(std::make_unique<CProxySettings>()),
      FSocketSettings(std::make_unique<CSocketSettings>()),
      FTLSSettings(std::make_unique<CTLSSettings>()) {
  FCertValidatorTuner =
      std::make_unique<CCertValidatorTuner>(FSocketSettings.get(), FProxy.get(), FTLSSettings.get(), this);
}

CCertValidatorSettings::~CCertValidatorSettings() {
  // The tuner first: it refers to the lists and settings below.
  FCertValidatorTuner.reset();
}

bool CCertValidatorSettings::IsSupportedConfigProp(const std::string& Name) {
  if (SameText(Name, "GracePeriod") || FindBoolKey(Name)) return true;
  return FCertValidatorTuner && InList(kTunerKeys, Name);
}

std::string CCertValidatorSettings::GetConfigProp(const std::string& Name) {
  if (SameText(Name, "GracePeriod")) return Cfg::EncodeConfigProp(GracePeriod);
  if (const TBoolKey* k = FindBoolKey(Name)) return Cfg::EncodeConfigProp(this->*(k->Field));
  CCertValidatorTuner* t = FCertValidatorTuner.get();
  if (t) {
    if (SameText(Name, "ChainInterimResult")) return Cfg::EncodeConfigProp(t->GetInterimValidationResult());
    if (SameText(Name, "ChainInterimDetails")) return Cfg::EncodeConfigProp(t->GetInterimValidationDetails());
    if (SameText(Name, "ChainCurrentCert")) return CPKIUtils::EncodeConfigCert(t->GetChainCurrentCert());
    if (SameText(Name, "ChainCurrentCACert")) return CPKIUtils::EncodeConfigCert(t->GetChainCurrentCACert());
    if (SameText(Name, "ChainCurrentCRLSize"))
      return Cfg::EncodeConfigProp(int32_t(CRLBytes(t->GetChainCurrentCRL()).size()));
    if (SameText(Name, "ChainCurrentCRL"))
      return CPKIUtils::EncodeConfigCRL(dynamic_cast<const TElCertificateRevocationList*>(t->GetChainCurrentCRL()));
    if (SameText(Name, "ChainCurrentOCSP")) return CPKIUtils::EncodeConfigOCSP(t->GetChainCurrentOCSP());
    if (SameText(Name, "ChainCurrentOCSPSigner"))
      return CPKIUtils::EncodeConfigCert(t->GetChainCurrentOCSPSigner());
  }
  UnknownKey(Name);
}

void CCertValidatorSettings::SetConfigProp(const std::string& Name, const std::string& Value) {
  if (SameText(Name, "GracePeriod")) {
    GracePeriod = Cfg::DecodeIntConfigProp(Value);
    return;
  }
  if (const TBoolKey* k = FindBoolKey(Name)) {
    this->*(k->Field) = Cfg::DecodeBoolConfigProp(Value);
    return;
  }
  if (CCertValidatorTuner* t = FCertValidatorTuner.get()) {
    if (SameText(Name, "ChainInterimResult")) return t->SetInterimValidationResult(Cfg::DecodeIntConfigProp(Value));
    if (SameText(Name, "ChainInterimDetails"))
      return t->SetInterimValidationDetails(Cfg::DecodeIntConfigProp(Value));
  }
  UnknownKey(Name);
}

void CCertValidatorSettings::ClearNativeStorages() {
  FNativeTrustedCertificates->Clear();
  FNativeBlockedCertificates->Clear();
  FNativeKnownCertificates->Clear();
  FNativeKnownCRLs->Clear();
  FNativeKnownOCSPs->Clear();
}

void CCertValidatorSettings::ApplyCertValidatorSettings(TElX509CertificateValidator* CertValidator) {
  if (!CertValidator) return;
  // Ignoring chain errors is the component's decision about the result; it
  // does not relax the checks the validator makes.
  CPKIUtils::ApplySettings(CertValidator, RevocationCheck, OfflineMode, TolerateMinorChainIssues, GracePeriod,
                           UseSystemCertificates, IgnoreSystemTrust, UseMsCtl, FNativeTrustedCertificates.get(),
                           FNativeKnownCertificates.get(), FNativeKnownCRLs.get(), FNativeKnownOCSPs.get(),
                           FNativeBlockedCertificates.get(), FTLSSettings->UseSessionResumption,
                           FTLSSettings->SessionGroup, FTLSSettings->GetSessionLifetime());
  CertValidator->SetImplicitlyTrustSelfSignedCertificates(ImplicitlyTrustSelfSignedCertificates);
  CertValidator->SetIgnoreOCSPNoCheckExtension(IgnoreOCSPNoCheckExtension);
  CertValidator->SetPromoteLongOCSPResponses(PromoteLongOCSPResponses);
  CertValidator->SetCheckValidityPeriodForTrusted(CheckValidityPeriodForTrusted);
  CertValidator->SetForceCompleteChainValidationForTrusted(ForceCompleteChainValidationForTrusted);
  CertValidator->SetIgnoreChainLoops(IgnoreChainLoops);
  CertValidator->SetDislikeOpenEndedOCSPs(DislikeOpenEndedOCSPs);
  CertValidator->SetCacheValidationResults(UseValidationCache);
}

void CCertValidatorSettings::ApplyHTTPClientSettings(TElHTTPSClient* Client) {
  if (Client) CHTTPUtils::ApplySettings(*Client, FSocketSettings.get(), FProxy.get(), FTLSSettings.get());
}

void CCertValidatorSettings::ClearValidationResult() {
  ValidationLog.clear();
  ChainValidationResult = 3;
  ChainValidationDetails = 0;
}

void CCertValidatorSettings::UpdateNativeStorages() {
  CPKICertificateUtils::CopyCertificates(FTrustedCertificatesRef, FNativeTrustedCertificates.get(), true, true, false);
  CPKICertificateUtils::CopyCertificates(FBlockedCertificatesRef, FNativeBlockedCertificates.get(), true, true, false);
  UpdateNativeKnownCertificates();
  UpdateNativeKnownCRLs();
  UpdateNativeKnownOCSPs();
}

void CCertValidatorSettings::UpdateNativeKnownCertificates() {
  CPKICertificateUtils::CopyCertificates(FKnownCertificatesRef, FNativeKnownCertificates.get(), true, true, false);
}

void CCertValidatorSettings::UpdateNativeKnownCRLs() {
  CPKICertificateUtils::CopyCRLs(FKnownCRLsRef, FNativeKnownCRLs.get(), true);
}

void CCertValidatorSettings::UpdateNativeKnownOCSPs() {
  CPKICertificateUtils::CopyOCSPs(FKnownOCSPsRef, FNativeKnownOCSPs.get(), true);
}

void CCertValidatorSettings::SetTrustedCertificates(CCertificateCollection* Value) {
  AssignList(FTrustedCertificates, FTrustedCertificatesRef, Value);
}
void CCertValidatorSettings::SetBlockedCertificates(CCertificateCollection* Value) {
  AssignList(FBlockedCertificates, FBlockedCertificatesRef, Value);
}
void CCertValidatorSettings::SetKnownCertificates(CCertificateCollection* Value) {
  AssignList(FKnownCertificates, FKnownCertificatesRef, Value);
}
void CCertValidatorSettings::SetKnownCRLs(CCRLCollection* Value) { AssignList(FKnownCRLs, FKnownCRLsRef, Value); }
void CCertValidatorSettings::SetKnownOCSPs(COCSPResponseCollection* Value) {
  AssignList(FKnownOCSPs, FKnownOCSPsRef, Value);
}

}  // namespace ovik
