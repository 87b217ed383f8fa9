#pragma once
// The certificate validator processor: one certificate, the caller's
// trusted, blocked and known lists, the chain validator that checks it and
// the qualified-status step against the trusted lists; the validator's
// events reach the owner as text-form sink calls and what the owner's
// handlers do (lists added, verdict changed, stop) is fed back into the run.
#include <cstdint>
#include <memory>
#include <string>

#include "components/pki/cert_validator_tuner.h"
#include "components/pki/qualified_info.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "components/product/product_base.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"
#include "rtl/datetime.h"

namespace ovik {

class CProxySettings;
class CSocketSettings;
class CTLSSettings;
class TElHTTPSClient;
class TElStream;
class TElX509CertificateValidator;

// The owner's event sink. Certificates travel as subject name texts.
class ICertificatevalidatorEvents {
public:
  virtual ~ICertificatevalidatorEvents() = default;
  virtual void FireCRLNeeded(const std::string& Cert, const std::string& CACert) = 0;
  virtual void FireCACertificateNeeded(const std::string& Cert) = 0;
  virtual void FireBeforeCRLDownload(const std::string& Cert, const std::string& CACert,
                                     const std::string& Location) = 0;
  virtual void FireCRLDownloaded(const std::string& Cert, const std::string& CACert, const std::string& Location) = 0;
  virtual void FireBeforeCACertificateDownload(const std::string& Cert, const std::string& Location) = 0;
  virtual void FireCACertificateDownloaded(const std::string& Cert, const std::string& Location) = 0;
  virtual void FireBeforeOCSPDownload(const std::string& Cert, const std::string& CACert,
                                      const std::string& Location) = 0;
  virtual void FireOCSPDownloaded(const std::string& Cert, const std::string& CACert, const std::string& Location) = 0;
  virtual void FireBeforeCertificateProcessing(const std::string& Cert, int32_t Validity,
                                               int32_t ValidationDetails) = 0;
  virtual void FireAfterCertificateProcessing(const std::string& Cert, int32_t Validity,
                                              int32_t ValidationDetails) = 0;
  virtual void FireBeforeCertificateValidation(const std::string& Cert, const std::string& CACert) = 0;
  virtual void FireAfterCertificateValidation(const std::string& Cert, const std::string& CACert, int32_t Validity,
                                              int32_t ValidationDetails) = 0;
  virtual void FireError(int32_t ErrorCode, const std::string& Description) = 0;
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) = 0;
  virtual void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) = 0;
};

// Input lists, revocation mode and the results of the last run.
class CPKIValidationInfoContainer : public CDavComponentBase {
public:
  CPKIValidationInfoContainer();
  ~CPKIValidationInfoContainer() override;

  // The setters: the current list does nothing, none makes the property
  // none, another list is copied into the owned one.
  CCertificateCollection* GetBlockedCertificates() const noexcept { return FBlockedRef; }
  void SetBlockedCertificates(CCertificateCollection* Value) { Assign(FBlocked, FBlockedRef, Value); }
  CCertificateCollection* GetKnownCertificates() const noexcept { return FKnownRef; }
  void SetKnownCertificates(CCertificateCollection* Value) { Assign(FKnown, FKnownRef, Value); }
  CCertificateCollection* GetTrustedCertificates() const noexcept { return FTrustedRef; }
  void SetTrustedCertificates(CCertificateCollection* Value) { Assign(FTrusted, FTrustedRef, Value); }
  CCRLCollection* GetKnownCRLs() const noexcept { return FKnownCRLsRef; }
  void SetKnownCRLs(CCRLCollection* Value) { Assign(FKnownCRLs, FKnownCRLsRef, Value); }
  COCSPResponseCollection* GetKnownOCSPs() const noexcept { return FKnownOCSPsRef; }
  void SetKnownOCSPs(COCSPResponseCollection* Value) { Assign(FKnownOCSPs, FKnownOCSPsRef, Value); }

  int32_t ChainValidationDetails = 0;
  // Nothing is established before the first run.
  int32_t ChainValidationResult = 3;
  int32_t RevocationCheck = 1;
  CCertificateCollection& GetUsedCertificates() noexcept { return *FUsedCertificates; }
  CCRLCollection& GetUsedCRLs() noexcept { return *FUsedCRLs; }
  COCSPResponseCollection& GetUsedOCSPs() noexcept { return *FUsedOCSPs; }

private:
  template <class L>
  static void Assign(std::unique_ptr<L>& Owned, L*& Ref, L* Value) {
    if (Value == Ref) return;
    if (!Value) {
      Ref = nullptr;
      return;
    }
    if (Value != Owned.get()) Owned->Assign(Value);
    Ref = Owned.get();
  }

  std::unique_ptr<CCertificateCollection> FBlocked, FKnown, FTrusted;
  std::unique_ptr<CCRLCollection> FKnownCRLs;
  std::unique_ptr<COCSPResponseCollection> FKnownOCSPs;
  CCertificateCollection* FBlockedRef;
  CCertificateCollection* FKnownRef;
  CCertificateCollection* FTrustedRef;
  CCRLCollection* FKnownCRLsRef;
  COCSPResponseCollection* FKnownOCSPsRef;
  std::unique_ptr<CCertificateCollection> FUsedCertificates;
  std::unique_ptr<CCRLCollection> FUsedCRLs;
  std::unique_ptr<COCSPResponseCollection> FUsedOCSPs;
};

class CCertificateValidator : public CRozozuRazivuzePrimaryComponentBase {
public:
  CCertificateValidator(TObject* Owner, TObject* SyncObj);
  ~CCertificateValidator() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  std::string ExecuteAction(const std::string& ActionName, CStringNameValuePairCollection& Params) override;

  // --- properties ----------------------------------------------------------------
  CCertificate* GetCertificate() const noexcept { return FCertificate.get(); }
  // A private copy, private key included; none leaves no certificate.
  void SetCertificate(CCertificate* Value);
  CCertificateCollection* GetKnownCertificates() const noexcept { return FInfo->GetKnownCertificates(); }
  void SetKnownCertificates(CCertificateCollection* Value) { FInfo->SetKnownCertificates(Value); }
  CCertificateCollection* GetTrustedCertificates() const noexcept { return FInfo->GetTrustedCertificates(); }
  void SetTrustedCertificates(CCertificateCollection* Value) { FInfo->SetTrustedCertificates(Value); }
  CCertificateCollection* GetBlockedCertificates() const noexcept { return FInfo->GetBlockedCertificates(); }
  void SetBlockedCertificates(CCertificateCollection* Value) { FInfo->SetBlockedCertificates(Value); }
  CCRLCollection* GetKnownCRLs() const noexcept { return FInfo->GetKnownCRLs(); }
  void SetKnownCRLs(CCRLCollection* Value) { FInfo->SetKnownCRLs(Value); }
  COCSPResponseCollection* GetKnownOCSPs() const noexcept { return FInfo->GetKnownOCSPs(); }
  void SetKnownOCSPs(COCSPResponseCollection* Value) { FInfo->SetKnownOCSPs(Value); }
  bool GetUseSystemCertificates() const;
  void SetUseSystemCertificates(bool Value);
  std::string GetValidationMoment() const;
  void SetValidationMoment(const std::string& Value);
  TDateTime GetValidationMomentValue() const noexcept { return FValidationMoment; }
  int32_t GetRevocationCheck() const noexcept { return FInfo->RevocationCheck; }
  void SetRevocationCheck(int32_t Value) noexcept { FInfo->RevocationCheck = Value; }
  bool GetOfflineMode() const;
  void SetOfflineMode(bool Value);
  int32_t GetMaxValidationTime() const;
  void SetMaxValidationTime(int32_t Value);
  bool GetCacheValidationResults() const;
  void SetCacheValidationResults(bool Value);
  int32_t GetGracePeriod() const;
  void SetGracePeriod(int32_t Value);
  bool GetUseDefaultTSLs() const noexcept { return FQualifiedInfo->GetUseDefaultTSLs(); }
  void SetUseDefaultTSLs(bool Value) noexcept { FQualifiedInfo->SetUseDefaultTSLs(Value); }
  int32_t GetChainValidationResult() const noexcept { return FInfo->ChainValidationResult; }
  int32_t GetChainValidationDetails() const noexcept { return FInfo->ChainValidationDetails; }
  CCertificateCollection* GetUsedCertificates() const noexcept { return &FInfo->GetUsedCertificates(); }
  CCRLCollection* GetUsedCRLs() const noexcept { return &FInfo->GetUsedCRLs(); }
  COCSPResponseCollection* GetUsedOCSPs() const noexcept { return &FInfo->GetUsedOCSPs(); }
  CCertificate* GetCurrentCertificate() { return FCurrent[0].Get(); }
  CCertificate* GetCurrentCACertificate() { return FCurrent[1].Get(); }
  int32_t GetInterimValidationResult() const noexcept { return FInterimResult; }
  void SetInterimValidationResult(int32_t Value) noexcept { FInterimResult = Value; }
  int32_t GetInterimValidationDetails() const noexcept { return FInterimDetails; }
  void SetInterimValidationDetails(int32_t Value) noexcept { FInterimDetails = Value; }
  std::string GetValidationLog() const;
  CProxySettings* GetProxy() const noexcept { return FProxy.get(); }
  CSocketSettings* GetSocketSettings() const noexcept { return FSocketSettings.get(); }
  CTLSSettings* GetTLSSettings() const noexcept { return FTLSSettings.get(); }
  CCertificateCollection* GetTLSClientChain() const noexcept { return nullptr; }
  void SetTLSClientChain(CCertificateCollection*) noexcept {}
  CCertificateCollection* GetTLSServerChain() const noexcept { return nullptr; }
  CQualifiedInfo* GetQualifiedInfo() const noexcept { return FQualifiedInfo.get(); }
  TElX509CertificateValidator* GetChainValidator() const noexcept { return FChainValidator.get(); }

  // --- operations ----------------------------------------------------------------
  int32_t Do_Validate();
  int32_t Do_ValidateForSMIME(const std::string& EmailAddress);
  int32_t Do_ValidateForSSL(const std::string& URL, const std::string& IPAddress);
  void Do_Terminate() noexcept { FTerminate = true; }
  void Do_ResetCache();
  void Do_RefreshCache();
  void Do_GetQualifiedStatus();
  std::string Do_GetTSLProperty(const std::string& PropName, const std::string& Lang);

private:
  enum class RunKind { Plain, SMIME, SSL };
  int32_t RunValidation(RunKind Kind, const std::string& Address, const std::string& IPAddress);
  void PrepareValidation();
  int32_t FinishValidation(TSBCertificateValidity Validity, TSBCertificateValidityReason Reason);
  void UpdateQualifiedInfo(TElX509Certificate* Certificate);
  void RequireCertificate() const;
  void BindChainValidatorEvents();
  void SetCurrentCertificates(const TElX509Certificate* Cert, const TElX509Certificate* CACert);
  void Intercept(const char* Event, const char* Role, const void* Obj);
  void InterceptValidator(const char* Event);
  void VerdictExchange(bool Validation, const TElX509Certificate* Cert, const TElX509Certificate* CACert,
                       TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason, bool& DoContinue);
  void TSLNotification(const char* EventID, const std::string& URL, TElStream& Content);
  void ApplyClientSettings(TElHTTPSClient* Client);

  ICertificatevalidatorEvents* FSink = nullptr;
  std::unique_ptr<CPKIValidationInfoContainer> FInfo;
  std::unique_ptr<TElX509CertificateValidator> FChainValidator;
  std::unique_ptr<TElMemoryCertStorage> FTrustedStore, FBlockedStore, FKnownStore;
  std::unique_ptr<TElMemoryCRLStorage> FKnownCRLStore;
  std::unique_ptr<CCertificate> FCertificate;
  // The certificates of the latest event. Most events are never asked
  // for them, so the copy into the holder is made on first read; the
  // event's certificate lives for the whole run.
  struct CurrentSlot {
    std::unique_ptr<CCertificate> Holder = std::make_unique<CCertificate>();
    const TElX509Certificate* Native = nullptr;
    bool Copied = false;
    void Set(const TElX509Certificate* Cert);
    CCertificate* Get();
  };
  CurrentSlot FCurrent[2];
  int32_t FInterimResult = 0;
  int32_t FInterimDetails = 0;
  TDateTime FValidationMoment = 0;
  bool FTerminate = false;
  std::unique_ptr<CProxySettings> FProxy;
  std::unique_ptr<CSocketSettings> FSocketSettings;
  std::unique_ptr<CTLSSettings> FTLSSettings;
  std::unique_ptr<CQualifiedInfo> FQualifiedInfo;
  TElStream* FTSLContent = nullptr;
};

}  // namespace ovik
