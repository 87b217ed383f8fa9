#pragma once
// Everything a component needs to validate certificate chains: the caller's
// trusted, blocked and known certificates and known CRLs and OCSP
// responses, the revocation and trust options, the network settings of the
// retrieval clients, the event bridge and the outcome of the last
// validation. The TLS variant also validates the servers of the component's
// own HTTPS clients with these settings.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/core/component_base.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/connection_info.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"

namespace ovik {

class CCertValidatorTuner;
class CProxySettings;
class CSocketSettings;
class CTLSSettings;
class TElHTTPSClient;
class TElSimpleSSLClient;
class TElX509CertificateValidator;

class CCertValidatorSettings : public CDavComponentBase {
public:
  CCertValidatorSettings();
  ~CCertValidatorSettings() override;
  CCertValidatorSettings(const CCertValidatorSettings&) = delete;
  CCertValidatorSettings& operator=(const CCertValidatorSettings&) = delete;

  // Configuration keys, names compared without regard to case. An unknown
  // key, or a write to a read-only one, raises "Unknown config property
  // name: " + key.
  virtual bool IsSupportedConfigProp(const std::string& Name);
  virtual std::string GetConfigProp(const std::string& Name);
  virtual void SetConfigProp(const std::string& Name, const std::string& Value);
  virtual void ClearNativeStorages();

  void ApplyCertValidatorSettings(TElX509CertificateValidator* CertValidator);
  void ApplyHTTPClientSettings(TElHTTPSClient* Client);
  void ClearValidationResult();
  void UpdateNativeStorages();
  void UpdateNativeKnownCertificates();
  void UpdateNativeKnownCRLs();
  void UpdateNativeKnownOCSPs();

  // The property returns the owned list, or none after none was assigned.
  // Another list is copied into the owned one; the native storages change
  // only at UpdateNativeStorages.
  CCertificateCollection* GetTrustedCertificates() const noexcept { return FTrustedCertificatesRef; }
  void SetTrustedCertificates(CCertificateCollection* Value);
  CCertificateCollection* GetBlockedCertificates() const noexcept { return FBlockedCertificatesRef; }
  void SetBlockedCertificates(CCertificateCollection* Value);
  CCertificateCollection* GetKnownCertificates() const noexcept { return FKnownCertificatesRef; }
  void SetKnownCertificates(CCertificateCollection* Value);
  CCRLCollection* GetKnownCRLs() const noexcept { return FKnownCRLsRef; }
  void SetKnownCRLs(CCRLCollection* Value);
  COCSPResponseCollection* GetKnownOCSPs() const noexcept { return FKnownOCSPsRef; }
  void SetKnownOCSPs(COCSPResponseCollection* Value);

  TElMemoryCertStorage& GetNativeTrustedCertificates() noexcept { return *FNativeTrustedCertificates; }
  TElMemoryCertStorage& GetNativeBlockedCertificates() noexcept { return *FNativeBlockedCertificates; }
  TElMemoryCertStorage& GetNativeKnownCertificates() noexcept { return *FNativeKnownCertificates; }
  TElMemoryCRLStorage& GetNativeKnownCRLs() noexcept { return *FNativeKnownCRLs; }
  TElOCSPResponseStorage& GetNativeKnownOCSPs() noexcept { return *FNativeKnownOCSPs; }

  CProxySettings& GetProxy() noexcept { return *FProxy; }
  CSocketSettings& GetSocketSettings() noexcept { return *FSocketSettings; }
  CTLSSettings& GetTLSSettings() noexcept { return *FTLSSettings; }
  CCertValidatorTuner* GetCertValidatorTuner() const noexcept { return FCertValidatorTuner.get(); }

  int32_t GracePeriod = 0;
  // A TsbxRevocationCheckKinds value, 0 (none) to 8 (any OCSP or CRL).
  int32_t RevocationCheck = 1;
  bool OfflineMode = false;
  // The component's own flag; not applied to validators here.
  bool ForceCompleteChainValidation = true;
  bool TolerateMinorChainIssues = false;
  // Read by the component for its own decisions. It does not relax the
  // validator: tolerating minor chain issues stays TolerateMinorChainIssues.
  bool IgnoreChainValidationErrors = false;
  bool UseSystemCertificates = true;
  bool IgnoreSystemTrust = false;
  bool UseMsCtl = false;
  bool ImplicitlyTrustSelfSignedCertificates = false;
  bool IgnoreOCSPNoCheckExtension = false;
  bool PromoteLongOCSPResponses = false;
  bool CheckValidityPeriodForTrusted = true;
  bool ForceCompleteChainValidationForTrusted = true;
  bool UseValidationCache = true;
  bool IgnoreChainLoops = false;
  bool DislikeOpenEndedOCSPs = false;
  // Written by the component after each validation.
  int32_t ChainValidationResult = 3;
  int32_t ChainValidationDetails = 0;
  std::string ValidationLog;

protected:
  // List assignment: the property's own list does nothing; none empties the
  // owned list and the property returns none; any other list is copied in.
  template <class L>
  static void AssignList(std::unique_ptr<L>& Owned, L*& Ref, L* Value) {
    if (Value == Ref) return;
    if (!Value) {
      Owned->Clear();
      Ref = nullptr;
      return;
    }
    if (Value != Owned.get()) Owned->Assign(Value);
    Ref = Owned.get();
  }

private:
  std::unique_ptr<CCertificateCollection> FTrustedCertificates, FBlockedCertificates, FKnownCertificates;
  std::unique_ptr<CCRLCollection> FKnownCRLs;
  std::unique_ptr<COCSPResponseCollection> FKnownOCSPs;
  CCertificateCollection* FTrustedCertificatesRef;
  CCertificateCollection* FBlockedCertificatesRef;
  CCertificateCollection* FKnownCertificatesRef;
  CCRLCollection* FKnownCRLsRef;
  COCSPResponseCollection* FKnownOCSPsRef;
  std::unique_ptr<TElMemoryCertStorage> FNativeTrustedCertificates, FNativeBlockedCertificates,
      FNativeKnownCertificates;
  std::unique_ptr<TElMemoryCRLStorage> FNativeKnownCRLs;
  std::unique_ptr<TElOCSPResponseStorage> FNativeKnownOCSPs;
  std::unique_ptr<CProxySettings> FProxy;
  std::unique_ptr<CSocketSettings> FSocketSettings;
  std::unique_ptr<CTLSSettings> FTLSSettings;
  std::unique_ptr<CCertValidatorTuner> FCertValidatorTuner;
};

class CCertValidatorSettingsWithTLS : public CCertValidatorSettings {
public:
  CCertValidatorSettingsWithTLS();
  ~CCertValidatorSettingsWithTLS() override;

  bool IsSupportedConfigProp(const std::string& Name) override;
  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  void ClearNativeStorages() override;

  // Binds the client's certificate, validator and session events to this
  // object and restarts the hand-out of the client chain.
  void SetupHTTPClientEvents(TElHTTPSClient* HTTPClient);

  CCertificateCollection* GetTLSClientChain() const noexcept { return FTLSClientChainRef; }
  void SetTLSClientChain(CCertificateCollection* Value);
  CCertificateCollection& GetTLSServerChain() noexcept { return *FTLSServerChain; }
  CConnectionInfo& GetConnectionInfo() noexcept { return *FConnectionInfo; }

  bool TLSCertificateValidByDefault = false;
  bool UseValidatorSettingsForTLSValidation = false;

  // (ServerHostname, ServerIP, Accept)
  std::function<void(const std::string&, const std::string&, bool&)> OnTLSCertValidate;
  // (Host, Abort)
  std::function<void(const std::string&, bool&)> OnTLSHandshake;
  // (Host, Version, Ciphersuite, ConnID, Abort)
  TTLSEstablishedHandler OnTLSEstablished;
  // (Host)
  std::function<void(const std::string&)> OnTLSShutdown;
  // (Host, CANames)
  std::function<void(const std::string&, const std::string&)> OnTLSCertNeeded;

private:
  void RecordServerChain(TElSimpleSSLClient& Client, const TElX509Certificate* Certificate);
  // Accept or reject, and on acceptance hand the client chain to the client.
  void Decide(TElSimpleSSLClient& Client, TSBCertificateValidity& Validity);

  std::unique_ptr<CCertificateCollection> FTLSClientChain;
  CCertificateCollection* FTLSClientChainRef;
  std::unique_ptr<CCertificateCollection> FTLSServerChain;
  std::unique_ptr<TElMemoryCertStorage> FNativeTLSClientChain;
  std::unique_ptr<CConnectionInfo> FConnectionInfo;
  int32_t FChainCertIndex = -1;
  bool FServerAccepted = false;
};

}  // namespace ovik
