#pragma once
// TsbxCertificateValidator: the certificate validator component the
// application drives. It owns a CCertificateValidator, forwards properties
// and methods to it, wraps its objects in façades and turns its sink calls
// into the published events.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"
#include "components/pki/cert_validator.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/revocation_facade.h"

namespace ovik {

class TsbxProxySettings;
class TsbxSocketSettings;
class TsbxTLSSettings;

class TsbxQualifiedInfo : public TsbxRecord<TsbxQualifiedInfo, CQualifiedInfo> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxQualifiedInfo"; }
  std::string GetAddress() const { return FObj->GetAddress(); }
  std::string GetCustomTSLs() const { return FObj->GetCustomTSLs(); }
  void SetCustomTSLs(const std::string& v) { FObj->SetCustomTSLs(v); }
  std::string GetDownloadLog() const { return FObj->GetDownloadLog(); }
  std::string GetInformationURI() const { return FObj->GetInformationURI(); }
  std::string GetLanguages() const { return FObj->GetLanguages(); }
  void SetLanguages(const std::string& v) { FObj->SetLanguages(v); }
  std::string GetNextUpdate() const { return FObj->GetNextUpdate(); }
  std::string GetProvider() const { return FObj->GetProvider(); }
  bool GetQualified() const { return FObj->GetQualified(); }
  std::string GetQualifiers() const { return FObj->GetQualifiers(); }
  std::string GetServiceName() const { return FObj->GetServiceName(); }
  std::string GetServiceTypeId() const { return FObj->GetServiceTypeId(); }
  TsbxQualifiedInfoSources GetSource() const { return TsbxQualifiedInfoSources(FObj->GetSource()); }
  TsbxQualifiedStatuses GetStatus() const { return TsbxQualifiedStatuses(FObj->GetStatus()); }
  std::string GetTradeName() const { return FObj->GetTradeName(); }
  bool GetUseDefaultTSLs() const { return FObj->GetUseDefaultTSLs(); }
  void SetUseDefaultTSLs(bool v) { FObj->SetUseDefaultTSLs(v); }
  std::string GetValidationLog() const { return FObj->GetValidationLog(); }
  std::string GetXML() const { return FObj->GetXML(); }
};

// A failure under a property of the component; Reason is what failed below.
class EsbxCertificateValidator : public ERozozuRazivuze {
public:
  EsbxCertificateValidator(const std::string& Message, std::exception_ptr Reason)
      : ERozozuRazivuze(Message), FReason(std::move(Reason)) {}
  const std::exception_ptr& Reason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxCertificateValidator"; }

private:
  std::exception_ptr FReason;
};

class TsbxCertificateValidator : public TsbxTypesCore, public ICertificatevalidatorEvents {
public:
  explicit TsbxCertificateValidator(TComponent* AOwner = nullptr);
  ~TsbxCertificateValidator() override;

  // --- published properties ------------------------------------------------------
  bool GetCacheValidationResults();
  void SetCacheValidationResults(bool v);
  bool GetFIPSMode();
  void SetFIPSMode(bool v);
  int32_t GetGracePeriod();
  void SetGracePeriod(int32_t v);
  int32_t GetMaxValidationTime();
  void SetMaxValidationTime(int32_t v);
  bool GetOfflineMode();
  void SetOfflineMode(bool v);
  TsbxRevocationCheckKinds GetRevocationCheck();
  void SetRevocationCheck(TsbxRevocationCheckKinds v);
  bool GetUseDefaultTSLs();
  void SetUseDefaultTSLs(bool v);
  bool GetUseSystemCertificates();
  void SetUseSystemCertificates(bool v);
  std::string GetValidationMoment();
  void SetValidationMoment(const std::string& v);

  // --- public properties ------------------------------------------------------------
  TsbxCertificate* GetCertificate();
  void SetCertificate(TsbxCertificate* v);
  TsbxCertificateList* GetBlockedCertificates();
  void SetBlockedCertificates(TsbxCertificateList* v);
  TsbxCertificateList* GetKnownCertificates();
  void SetKnownCertificates(TsbxCertificateList* v);
  TsbxCertificateList* GetTrustedCertificates();
  void SetTrustedCertificates(TsbxCertificateList* v);
  TsbxCRLList* GetKnownCRLs();
  void SetKnownCRLs(TsbxCRLList* v);
  TsbxOCSPResponseList* GetKnownOCSPs();
  void SetKnownOCSPs(TsbxOCSPResponseList* v);
  TsbxChainValidities GetChainValidationResult();
  int32_t GetChainValidationDetails();
  TsbxChainValidities GetInterimValidationResult();
  void SetInterimValidationResult(TsbxChainValidities v);
  int32_t GetInterimValidationDetails();
  void SetInterimValidationDetails(int32_t v);
  TsbxCertificate* GetCurrentCertificate();
  TsbxCertificate* GetCurrentCACertificate();
  TsbxCertificateList* GetUsedCertificates();
  TsbxCRLList* GetUsedCRLs();
  TsbxOCSPResponseList* GetUsedOCSPs();
  TsbxCertificateList* GetTLSClientChain();
  void SetTLSClientChain(TsbxCertificateList* v);
  TsbxCertificateList* GetTLSServerChain();
  TsbxProxySettings* GetProxy();
  TsbxSocketSettings* GetSocketSettings();
  TsbxTLSSettings* GetTLSSettings();
  TsbxQualifiedInfo* GetQualifiedInfo();
  std::string GetValidationLog();

  // --- methods --------------------------------------------------------------------------
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  int32_t Validate() { return FObj->Do_Validate(); }
  int32_t ValidateForSMIME(const std::string& EmailAddress) { return FObj->Do_ValidateForSMIME(EmailAddress); }
  int32_t ValidateForSSL(const std::string& URL, const std::string& IPAddress) {
    return FObj->Do_ValidateForSSL(URL, IPAddress);
  }
  void GetQualifiedStatus() { FObj->Do_GetQualifiedStatus(); }
  std::string GetTSLProperty(const std::string& PropName, const std::string& Language) {
    return FObj->Do_GetTSLProperty(PropName, Language);
  }
  void RefreshCache() { FObj->Do_RefreshCache(); }
  void ResetCache() { FObj->Do_ResetCache(); }
  void Terminate() { FObj->Do_Terminate(); }
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire);

  CCertificateValidator* GetProcessor() const noexcept { return FObj.get(); }

  // --- events ---------------------------------------------------------------------------
  using TCertCAEvent = std::function<void(TObject*, const std::string&, const std::string&)>;
  using TCertCALocationEvent =
      std::function<void(TObject*, const std::string&, const std::string&, const std::string&)>;
  using TCertLocationEvent = std::function<void(TObject*, const std::string&, const std::string&)>;
  TCertCAEvent OnCRLNeeded;
  std::function<void(TObject*, const std::string&)> OnCACertificateNeeded;
  TCertCALocationEvent OnBeforeCRLDownload;
  TCertCALocationEvent OnCRLDownloaded;
  TCertLocationEvent OnBeforeCACertificateDownload;
  TCertLocationEvent OnCACertificateDownloaded;
  TCertCALocationEvent OnBeforeOCSPDownload;
  TCertCALocationEvent OnOCSPDownloaded;
  std::function<void(TObject*, const std::string&, int32_t, int32_t)> OnBeforeCertificateProcessing;
  std::function<void(TObject*, const std::string&, int32_t, int32_t)> OnAfterCertificateProcessing;
  TCertCAEvent OnBeforeCertificateValidation;
  std::function<void(TObject*, const std::string&, const std::string&, int32_t, int32_t)>
      OnAfterCertificateValidation;
  std::function<void(TObject*, int32_t, const std::string&)> OnError;
  std::function<void(TObject*, const std::string&, const std::string&)> OnNotification;
  std::function<void(TObject*, const std::string&, const std::string&, bool&)> OnTLSCertValidate;
  std::function<void(TObject*, const std::string&, const std::string&)> OnTLSCertNeeded;
  std::function<void(TObject*, const std::string&, const std::string&, const std::string&, const std::string&, bool&)>
      OnTLSEstablished;
  std::function<void(TObject*, const std::string&, bool&)> OnTLSHandshake;
  std::function<void(TObject*, const std::string&)> OnTLSShutdown;

  // --- the processor's sink ---------------------------------------------------------------
  void FireCRLNeeded(const std::string& Cert, const std::string& CACert) override;
  void FireCACertificateNeeded(const std::string& Cert) override;
  void FireBeforeCRLDownload(const std::string& Cert, const std::string& CACert, const std::string& Location) override;
  void FireCRLDownloaded(const std::string& Cert, const std::string& CACert, const std::string& Location) override;
  void FireBeforeCACertificateDownload(const std::string& Cert, const std::string& Location) override;
  void FireCACertificateDownloaded(const std::string& Cert, const std::string& Location) override;
  void FireBeforeOCSPDownload(const std::string& Cert, const std::string& CACert, const std::string& Location) override;
  void FireOCSPDownloaded(const std::string& Cert, const std::string& CACert, const std::string& Location) override;
  void FireBeforeCertificateProcessing(const std::string& Cert, int32_t Validity, int32_t ValidationDetails) override;
  void FireAfterCertificateProcessing(const std::string& Cert, int32_t Validity, int32_t ValidationDetails) override;
  void FireBeforeCertificateValidation(const std::string& Cert, const std::string& CACert) override;
  void FireAfterCertificateValidation(const std::string& Cert, const std::string& CACert, int32_t Validity,
                                      int32_t ValidationDetails) override;
  void FireError(int32_t ErrorCode, const std::string& Description) override;
  void FireNotification(const std::string& EventID, const std::string& EventParam) override;
  void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) override;

private:
  std::unique_ptr<TObject> FSyncObj;
  std::unique_ptr<CCertificateValidator> FObj;
  std::unique_ptr<TsbxCertificate> FCertificate, FCurrentCACertificate, FCurrentCertificate;
  std::unique_ptr<TsbxProxySettings> FProxy;
  std::unique_ptr<TsbxQualifiedInfo> FQualifiedInfo;
  std::unique_ptr<TsbxSocketSettings> FSocketSettings;
  std::unique_ptr<TsbxTLSSettings> FTLSSettings;
  std::unique_ptr<TsbxCertificateList> FBlockedCertificates, FKnownCertificates, FTLSClientChain, FTLSServerChain,
      FTrustedCertificates, FUsedCertificates;
  std::unique_ptr<TsbxCRLList> FKnownCRLs, FUsedCRLs;
  std::unique_ptr<TsbxOCSPResponseList> FKnownOCSPs, FUsedOCSPs;
  // The lists the chain properties show; the processor keeps none.
  std::unique_ptr<CCertificateCollection> FEmptyClientChain, FEmptyServerChain;
};

}  // namespace ovik
