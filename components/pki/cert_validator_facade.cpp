#include "components/pki/cert_validator_facade.h"

#include "components/product/net_settings.h"

namespace ovik {

namespace {

template <class F>
auto ValidatorGuarded(F&& Call) -> decltype(Call()) {
  return sbx_facade::Guarded<EsbxCertificateValidator>(std::forward<F>(Call));
}

}  // namespace

TsbxCertificateValidator::TsbxCertificateValidator(TComponent* AOwner)
    : TsbxTypesCore(AOwner),
      FSyncObj(std::make_unique<TObject>()),
      FObj(std::make_unique<CCertificateValidator>(this, FSyncObj.get())),
      FEmptyClientChain(std::make_unique<CCertificateCollection>()),
      FEmptyServerChain(std::make_unique<CCertificateCollection>()) {}

TsbxCertificateValidator::~TsbxCertificateValidator() {
  FSyncObj.reset();
  FCertificate.reset();
  FCurrentCACertificate.reset();
  FCurrentCertificate.reset();
  FProxy.reset();
  FQualifiedInfo.reset();
  FSocketSettings.reset();
  FTLSSettings.reset();
  FBlockedCertificates.reset();
  FKnownCertificates.reset();
  FTLSClientChain.reset();
  FTLSServerChain.reset();
  FTrustedCertificates.reset();
  FUsedCertificates.reset();
  FKnownCRLs.reset();
  FUsedCRLs.reset();
  FKnownOCSPs.reset();
  FUsedOCSPs.reset();
  FObj.reset();
}

bool TsbxCertificateValidator::GetCacheValidationResults() {
  return ValidatorGuarded([&] { return FObj->GetCacheValidationResults(); });
}
void TsbxCertificateValidator::SetCacheValidationResults(bool v) {
  ValidatorGuarded([&] { FObj->SetCacheValidationResults(v); });
}
bool TsbxCertificateValidator::GetFIPSMode() { return ValidatorGuarded([&] { return FObj->GetFIPSMode(); }); }
void TsbxCertificateValidator::SetFIPSMode(bool v) { ValidatorGuarded([&] { FObj->SetFIPSMode(v); }); }
int32_t TsbxCertificateValidator::GetGracePeriod() { return ValidatorGuarded([&] { return FObj->GetGracePeriod(); }); }
void TsbxCertificateValidator::SetGracePeriod(int32_t v) { ValidatorGuarded([&] { FObj->SetGracePeriod(v); }); }
int32_t TsbxCertificateValidator::GetMaxValidationTime() {
  return ValidatorGuarded([&] { return FObj->GetMaxValidationTime(); });
}
void TsbxCertificateValidator::SetMaxValidationTime(int32_t v) {
  ValidatorGuarded([&] { FObj->SetMaxValidationTime(v); });
}
bool TsbxCertificateValidator::GetOfflineMode() { return ValidatorGuarded([&] { return FObj->GetOfflineMode(); }); }
void TsbxCertificateValidator::SetOfflineMode(bool v) { ValidatorGuarded([&] { FObj->SetOfflineMode(v); }); }
TsbxRevocationCheckKinds TsbxCertificateValidator::GetRevocationCheck() {
  return ValidatorGuarded([&] { return TsbxRevocationCheckKinds(FObj->GetRevocationCheck()); });
}
void TsbxCertificateValidator::SetRevocationCheck(TsbxRevocationCheckKinds v) {
  ValidatorGuarded([&] { FObj->SetRevocationCheck(v); });
}
bool TsbxCertificateValidator::GetUseDefaultTSLs() {
  return ValidatorGuarded([&] { return FObj->GetUseDefaultTSLs(); });
}
void TsbxCertificateValidator::SetUseDefaultTSLs(bool v) { ValidatorGuarded([&] { FObj->SetUseDefaultTSLs(v); }); }
bool TsbxCertificateValidator::GetUseSystemCertificates() {
  return ValidatorGuarded([&] { return FObj->GetUseSystemCertificates(); });
}
void TsbxCertificateValidator::SetUseSystemCertificates(bool v) {
  ValidatorGuarded([&] { FObj->SetUseSystemCertificates(v); });
}
std::string TsbxCertificateValidator::GetValidationMoment() {
  return ValidatorGuarded([&] { return FObj->GetValidationMoment(); });
}
void TsbxCertificateValidator::SetValidationMoment(const std::string& v) {
  ValidatorGuarded([&] { FObj->SetValidationMoment(v); });
}

TsbxCertificate* TsbxCertificateValidator::GetCertificate() {
  return ValidatorGuarded([&] { return sbx_facade::CachedWrapper(FCertificate, FObj->GetCertificate()); });
}
void TsbxCertificateValidator::SetCertificate(TsbxCertificate* v) {
  ValidatorGuarded([&] {
    FObj->SetCertificate(v ? v->Unwrap() : nullptr);
    FCertificate.reset();
  });
}

#define OVIK_VALIDATOR_LIST(Type, Name)                                                                   \
  Type* TsbxCertificateValidator::Get##Name() {                                                          \
    return ValidatorGuarded([&] { return sbx_facade::KeptList(F##Name, FObj->Get##Name(), false); });           \
  }                                                                                                      \
  void TsbxCertificateValidator::Set##Name(Type* v) {                                                    \
    ValidatorGuarded([&] { sbx_facade::AssignList(*sbx_facade::KeptList(F##Name, FObj->Get##Name(), false), v); });         \
  }
OVIK_VALIDATOR_LIST(TsbxCertificateList, BlockedCertificates)
OVIK_VALIDATOR_LIST(TsbxCertificateList, KnownCertificates)
OVIK_VALIDATOR_LIST(TsbxCertificateList, TrustedCertificates)
OVIK_VALIDATOR_LIST(TsbxCRLList, KnownCRLs)
OVIK_VALIDATOR_LIST(TsbxOCSPResponseList, KnownOCSPs)
#undef OVIK_VALIDATOR_LIST

TsbxChainValidities TsbxCertificateValidator::GetChainValidationResult() {
  return ValidatorGuarded([&] { return TsbxChainValidities(FObj->GetChainValidationResult()); });
}
int32_t TsbxCertificateValidator::GetChainValidationDetails() {
  return ValidatorGuarded([&] { return FObj->GetChainValidationDetails(); });
}
TsbxChainValidities TsbxCertificateValidator::GetInterimValidationResult() {
  return ValidatorGuarded([&] { return TsbxChainValidities(FObj->GetInterimValidationResult()); });
}
void TsbxCertificateValidator::SetInterimValidationResult(TsbxChainValidities v) {
  ValidatorGuarded([&] { FObj->SetInterimValidationResult(v); });
}
int32_t TsbxCertificateValidator::GetInterimValidationDetails() {
  return ValidatorGuarded([&] { return FObj->GetInterimValidationDetails(); });
}
void TsbxCertificateValidator::SetInterimValidationDetails(int32_t v) {
  ValidatorGuarded([&] { FObj->SetInterimValidationDetails(v); });
}
TsbxCertificate* TsbxCertificateValidator::GetCurrentCertificate() {
  return ValidatorGuarded(
      [&] { return sbx_facade::CachedWrapper(FCurrentCertificate, FObj->GetCurrentCertificate()); });
}
TsbxCertificate* TsbxCertificateValidator::GetCurrentCACertificate() {
  return ValidatorGuarded(
      [&] { return sbx_facade::CachedWrapper(FCurrentCACertificate, FObj->GetCurrentCACertificate()); });
}
TsbxCertificateList* TsbxCertificateValidator::GetUsedCertificates() {
  return ValidatorGuarded([&] { return sbx_facade::KeptList(FUsedCertificates, FObj->GetUsedCertificates(), true); });
}
TsbxCRLList* TsbxCertificateValidator::GetUsedCRLs() {
  return ValidatorGuarded([&] { return sbx_facade::KeptList(FUsedCRLs, FObj->GetUsedCRLs(), true); });
}
TsbxOCSPResponseList* TsbxCertificateValidator::GetUsedOCSPs() {
  return ValidatorGuarded([&] { return sbx_facade::KeptList(FUsedOCSPs, FObj->GetUsedOCSPs(), true); });
}
TsbxCertificateList* TsbxCertificateValidator::GetTLSClientChain() {
  return ValidatorGuarded([&] { return sbx_facade::KeptList(FTLSClientChain, FEmptyClientChain.get(), false); });
}
void TsbxCertificateValidator::SetTLSClientChain(TsbxCertificateList*) {
  // The validator presents no client chain; the list stays empty.
  ValidatorGuarded([&] { sbx_facade::KeptList(FTLSClientChain, FEmptyClientChain.get(), false); });
}
TsbxCertificateList* TsbxCertificateValidator::GetTLSServerChain() {
  return ValidatorGuarded([&] { return sbx_facade::KeptList(FTLSServerChain, FEmptyServerChain.get(), true); });
}
TsbxProxySettings* TsbxCertificateValidator::GetProxy() {
  return ValidatorGuarded([&] { return sbx_facade::CachedWrapper(FProxy, FObj->GetProxy()); });
}
TsbxSocketSettings* TsbxCertificateValidator::GetSocketSettings() {
  return ValidatorGuarded([&] { return sbx_facade::CachedWrapper(FSocketSettings, FObj->GetSocketSettings()); });
}
TsbxTLSSettings* TsbxCertificateValidator::GetTLSSettings() {
  return ValidatorGuarded([&] { return sbx_facade::CachedWrapper(FTLSSettings, FObj->GetTLSSettings()); });
}
TsbxQualifiedInfo* TsbxCertificateValidator::GetQualifiedInfo() {
  return ValidatorGuarded([&] { return sbx_facade::CachedWrapper(FQualifiedInfo, FObj->GetQualifiedInfo()); });
}
std::string TsbxCertificateValidator::GetValidationLog() {
  return ValidatorGuarded([&] { return FObj->GetValidationLog(); });
}

int32_t TsbxCertificateValidator::ReportEventException(const std::exception& E, const std::string& Event,
                                                       bool ReFire) {
  const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
  FObj->SetEventErrorAndCode(-1, text);
  if (ReFire && OnError) OnError(this, -1, text);
  return -1;
}

// --- sink -------------------------------------------------------------------------------

void TsbxCertificateValidator::FireCRLNeeded(const std::string& Cert, const std::string& CACert) {
  if (OnCRLNeeded) OnCRLNeeded(this, Cert, CACert);
}
void TsbxCertificateValidator::FireCACertificateNeeded(const std::string& Cert) {
  if (OnCACertificateNeeded) OnCACertificateNeeded(this, Cert);
}
void TsbxCertificateValidator::FireBeforeCRLDownload(const std::string& Cert, const std::string& CACert,
                                                     const std::string& Location) {
  if (OnBeforeCRLDownload) OnBeforeCRLDownload(this, Cert, CACert, Location);
}
void TsbxCertificateValidator::FireCRLDownloaded(const std::string& Cert, const std::string& CACert,
                                                 const std::string& Location) {
  if (OnCRLDownloaded) OnCRLDownloaded(this, Cert, CACert, Location);
}
void TsbxCertificateValidator::FireBeforeCACertificateDownload(const std::string& Cert, const std::string& Location) {
  if (OnBeforeCACertificateDownload) OnBeforeCACertificateDownload(this, Cert, Location);
}
void TsbxCertificateValidator::FireCACertificateDownloaded(const std::string& Cert, const std::string& Location) {
  if (OnCACertificateDownloaded) OnCACertificateDownloaded(this, Cert, Location);
}
void TsbxCertificateValidator::FireBeforeOCSPDownload(const std::string& Cert, const std::string& CACert,
                                                      const std::string& Location) {
  if (OnBeforeOCSPDownload) OnBeforeOCSPDownload(this, Cert, CACert, Location);
}
void TsbxCertificateValidator::FireOCSPDownloaded(const std::string& Cert, const std::string& CACert,
                                                  const std::string& Location) {
  if (OnOCSPDownloaded) OnOCSPDownloaded(this, Cert, CACert, Location);
}
void TsbxCertificateValidator::FireBeforeCertificateProcessing(const std::string& Cert, int32_t Validity,
                                                               int32_t ValidationDetails) {
  if (OnBeforeCertificateProcessing) OnBeforeCertificateProcessing(this, Cert, Validity, ValidationDetails);
}
void TsbxCertificateValidator::FireAfterCertificateProcessing(const std::string& Cert, int32_t Validity,
                                                              int32_t ValidationDetails) {
  if (OnAfterCertificateProcessing) OnAfterCertificateProcessing(this, Cert, Validity, ValidationDetails);
}
void TsbxCertificateValidator::FireBeforeCertificateValidation(const std::string& Cert, const std::string& CACert) {
  if (OnBeforeCertificateValidation) OnBeforeCertificateValidation(this, Cert, CACert);
}
void TsbxCertificateValidator::FireAfterCertificateValidation(const std::string& Cert, const std::string& CACert,
                                                              int32_t Validity, int32_t ValidationDetails) {
  if (OnAfterCertificateValidation) OnAfterCertificateValidation(this, Cert, CACert, Validity, ValidationDetails);
}
void TsbxCertificateValidator::FireError(int32_t ErrorCode, const std::string& Description) {
  if (OnError) OnError(this, ErrorCode, Description);
}
void TsbxCertificateValidator::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (OnNotification) OnNotification(this, EventID, EventParam);
}
void TsbxCertificateValidator::FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP,
                                                   bool& Accept) {
  if (OnTLSCertValidate) OnTLSCertValidate(this, ServerHost, ServerIP, Accept);
}

}  // namespace ovik
