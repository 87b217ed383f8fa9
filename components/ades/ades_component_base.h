#pragma once
// The processor base of the components that make or check advanced
// electronic signatures: input and output, signing certificate and chain,
// external signing, the caller's and the met certificate lists, the
// chain-validation, network and time-stamp settings with their
// configuration keys, the signature and time-stamp records, and the event
// routines through which every outcome reaches the owner.
#include <cstdint>
#include <memory>
#include <string>

#include "components/ades/ades_component_events.h"
#include "components/pki/cert_validator_settings.h"
#include "components/pki/records/ades_signature.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/external_crypto.h"
#include "components/pki/records/revocation_records.h"
#include "components/pki/records/timestamp_info.h"
#include "components/product/product_base.h"
#include "pki/x509/cert_storage.h"
#include "rtl/datetime.h"
#include "rtl/streams.h"

namespace ovik {

class CConnectionInfo;
class CProxySettings;
class CSocketSettings;
class CTLSSettings;
class CCertValidatorTuner;
class CTimestampClientInt;
class TElClientTSPInfo;
class TElHTTPSClient;
class TElPKCS7Issuer;
class TElX509CertificateValidator;

class CAdESComponentBase : public CRozozuRazivuzePrimaryComponentBase {
public:
  CAdESComponentBase(TObject* Owner, TObject* SyncObj);
  ~CAdESComponentBase() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  static void StaticInit() { CRozozuRazivuzePrimaryComponentBase::StaticInit(); }
  static void StaticDestroy() { CRozozuRazivuzePrimaryComponentBase::StaticDestroy(); }

  // --- event routines: each forwards to the sink when one is set -------------
  virtual void DoTLSCertNeeded(const std::string& Host, const std::string& CANames);
  virtual void DoTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept);
  virtual void DoTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                                const ByteArray& ConnectionId, bool& Abort);
  virtual void DoTLSHandshake(const std::string& Host, bool& Abort);
  virtual void DoTLSShutdown(const std::string& Host);
  // The signer's own event; "Abstract error" here.
  virtual void DoTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                                  std::string& TimestampResponse, bool& SuppressDefault);
  virtual void DoChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN);
  virtual void DoChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                      const std::string& Location, int32_t& Action);
  virtual void DoChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                int32_t ValidationDetails);
  virtual void DoChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                         const std::string& CACertRDN, int32_t& Action);
  virtual void DoSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                                bool& ValidateChain);
  virtual void DoSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                    const ByteArray& SubjectKeyID, int32_t ValidationResult);
  virtual void DoTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                                bool& ValidateChain);
  virtual void DoTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                    const ByteArray& SubjectKeyID, const std::string& Time, int32_t ValidationResult,
                                    int32_t ChainValidationResult, int32_t ChainValidationDetails);
  // The signer's own event; "Abstract error" here.
  virtual void DoExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                              const std::string& Pars, const std::string& Data, std::string& SignedData);
  virtual void DoNotification(const std::string& EventID, const std::string& EventParam);
  virtual void DoError(int32_t ErrorCode, const std::string& Description);
  // Every concrete processor makes its own signature list; "Abstract error" here.
  virtual std::unique_ptr<CAdESSignatureCollectionBase> CreateSignatureCollection();

  // --- support operations of the derived processors ---------------------------
  void UpdateNativeStorages();
  void UpdateNativeKnownCertificates();
  void UpdateNativeKnownCRLs();
  void UpdateNativeKnownOCSPs();
  void ClearNativeStorages();
  void UpdateSigningCertificates();
  void ApplyValidatorSettings(TElX509CertificateValidator* Validator);
  void ApplyHTTPSettings(TElHTTPSClient* Client);
  // Binds the client's TLS events to this component; a new connection asks
  // the application once for its client certificates.
  void HookTLSClientEvents(TElHTTPSClient* Client);
  // 0x100002 for an empty address, 0x100008 for a scheme other than http,
  // https and virtual. The caller owns the client.
  std::unique_ptr<CTimestampClientInt> CreateTimestampClient(const std::string& Address);
  // The three handlers a time-stamp client of this component runs.
  void HandleBeforeTimestamp(TObject* Sender);
  void HandleTimestampNeeded(TObject* Sender, TElStream* RequestStream, TElStream* ReplyStream, bool& Succeeded);
  void HandleTimestampError(TObject* Sender, int32_t ResultCode, TSBPKIStatus ServerResult, int32_t FailureInfo,
                            const std::string& StatusString);
  // Records a token the time-stamp client accepted; 0x100003 when the info
  // holds no token.
  void AddTimestampInfo(int32_t SignatureIndex, const TElClientTSPInfo* TSPInfo, int32_t TypeCode);
  void ProcessTimestampFound(const TElClientTSPInfo* TSPInfo, int32_t TypeCode, bool& ValidateTimestamp,
                             bool& ValidateChain);
  void ProcessTimestampValidated(const TElClientTSPInfo* TSPInfo, int32_t ValidationResult,
                                 int32_t ChainValidationResult, int32_t ChainValidationDetails,
                                 const std::string& ValidationLog);
  // In the met certificates first, then in the known ones; null when absent.
  TElCertificateRef FindCertificateByIssuer(const TElPKCS7Issuer* Signer);
  // -1 for none; the index of an equal certificate already met; else a copy
  // without private key is appended.
  int32_t AddCertificate(const TElX509Certificate* Certificate);
  void AssignSignerCertificate(CAdESSignatureBase* Signature, const TElX509Certificate* Certificate);

  // --- properties ----------------------------------------------------------------
  IAdESComponentBaseEvents* GetSink() const noexcept { return FSink; }
  void SetSink(IAdESComponentBaseEvents* Value) noexcept { FSink = Value; }
  const std::string& GetControlName() const noexcept { return FControlName; }
  void SetControlName(const std::string& Value) { FControlName = Value; }
  const std::string& GetInputFile() const noexcept { return FInputFile; }
  void SetInputFile(const std::string& Value) { FInputFile = Value; }
  const std::string& GetOutputFile() const noexcept { return FOutputFile; }
  void SetOutputFile(const std::string& Value) { FOutputFile = Value; }
  TElStream* GetInputStream() const noexcept { return FInputStream; }
  void SetInputStream(TElStream* Value) noexcept { FInputStream = Value; }
  TElStream* GetOutputStream() const noexcept { return FOutputStream; }
  void SetOutputStream(TElStream* Value) noexcept { FOutputStream = Value; }
  const ByteArray& GetInputBytes() const noexcept { return FInputBytes; }
  void SetInputBytes(ByteSpan Value) { FInputBytes.assign(Value.begin(), Value.end()); }
  const ByteArray& GetOutputBytes() const noexcept { return FOutputBytes; }
  const std::string& GetTempPath() const noexcept { return FTempPath; }
  void SetTempPath(const std::string& Value) { FTempPath = Value; }

  CCertificate* GetSigningCertificate() const noexcept { return FSigningCertificate.get(); }
  // A copy of the given certificate (with its key); none empties it.
  void SetSigningCertificate(const CCertificate* Value);
  CCertificateCollection* GetSigningChain() const noexcept { return FSigningChainRef; }
  void SetSigningChain(CCertificateCollection* Value);
  CCertificateCollection* GetTrustedCertificates() const noexcept { return FSettings->GetTrustedCertificates(); }
  void SetTrustedCertificates(CCertificateCollection* Value) { FSettings->SetTrustedCertificates(Value); }
  CCertificateCollection* GetKnownCertificates() const noexcept { return FSettings->GetKnownCertificates(); }
  void SetKnownCertificates(CCertificateCollection* Value) { FSettings->SetKnownCertificates(Value); }
  CCertificateCollection* GetBlockedCertificates() const noexcept { return FSettings->GetBlockedCertificates(); }
  void SetBlockedCertificates(CCertificateCollection* Value) { FSettings->SetBlockedCertificates(Value); }
  CCRLCollection* GetKnownCRLs() const noexcept { return FSettings->GetKnownCRLs(); }
  void SetKnownCRLs(CCRLCollection* Value) { FSettings->SetKnownCRLs(Value); }
  COCSPResponseCollection* GetKnownOCSPs() const noexcept { return FSettings->GetKnownOCSPs(); }
  void SetKnownOCSPs(COCSPResponseCollection* Value) { FSettings->SetKnownOCSPs(Value); }
  CCertificateCollection* GetTLSClientChain() const noexcept { return FSettings->GetTLSClientChain(); }
  void SetTLSClientChain(CCertificateCollection* Value) { FSettings->SetTLSClientChain(Value); }
  CCertificateCollection* GetTLSServerChain() const noexcept { return &FSettings->GetTLSServerChain(); }
  CCertificateCollection* GetCertificates() const noexcept { return FCertificates.get(); }
  CCRLCollection* GetCRLs() const noexcept { return FCRLs.get(); }
  COCSPResponseCollection* GetOCSPs() const noexcept { return FOCSPs.get(); }
  CExternalCrypto* GetExternalCrypto() const noexcept { return FExternalCrypto.get(); }
  CProxySettings* GetProxy() const noexcept { return &FSettings->GetProxy(); }
  CSocketSettings* GetSocketSettings() const noexcept { return &FSettings->GetSocketSettings(); }
  CTLSSettings* GetTLSSettings() const noexcept { return &FSettings->GetTLSSettings(); }
  CConnectionInfo* GetConnectionInfo() const noexcept { return &FSettings->GetConnectionInfo(); }
  CCertValidatorTuner* GetCertValidatorTuner() const noexcept { return FSettings->GetCertValidatorTuner(); }
  CTimestampInfoCollection* GetTimestamps() const noexcept { return FTimestamps.get(); }

  TElMemoryCertStorage& GetNativeTrustedCertificates() noexcept { return FSettings->GetNativeTrustedCertificates(); }
  TElMemoryCertStorage& GetNativeBlockedCertificates() noexcept { return FSettings->GetNativeBlockedCertificates(); }
  TElMemoryCertStorage& GetNativeKnownCertificates() noexcept { return FSettings->GetNativeKnownCertificates(); }
  TElMemoryCRLStorage& GetNativeKnownCRLs() noexcept { return FSettings->GetNativeKnownCRLs(); }
  TElOCSPResponseStorage& GetNativeKnownOCSPs() noexcept { return FSettings->GetNativeKnownOCSPs(); }
  TElMemoryCertStorage& GetNativeSigningCertificates() noexcept { return *FNativeSigningCertificates; }

  const std::string& GetTimestampServer() const noexcept { return FTimestampServer; }
  void SetTimestampServer(const std::string& Value) { FTimestampServer = Value; }
  const std::string& GetProfile() const noexcept { return FProfile; }
  void SetProfile(const std::string& Value) { FProfile = Value; }
  bool GetOfflineMode() const noexcept { return FSettings->OfflineMode; }
  void SetOfflineMode(bool Value) noexcept { FSettings->OfflineMode = Value; }
  bool GetIgnoreChainValidationErrors() const noexcept { return FSettings->IgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool Value) noexcept { FSettings->IgnoreChainValidationErrors = Value; }
  bool GetForceCompleteChainValidation() const noexcept { return FSettings->ForceCompleteChainValidation; }
  bool GetAutoValidateSignatures() const noexcept { return FAutoValidateSignatures; }
  void SetAutoValidateSignatures(bool Value) noexcept { FAutoValidateSignatures = Value; }
  int32_t GetRevocationCheck() const noexcept { return FSettings->RevocationCheck; }
  void SetRevocationCheck(int32_t Value) noexcept { FSettings->RevocationCheck = Value; }
  std::string GetValidationMoment() const;
  void SetValidationMoment(const std::string& Value);
  TDateTime GetValidationMomentValue() const noexcept { return FValidationMoment; }
  bool GetAllSignaturesValid() const noexcept { return FAllSignaturesValid; }
  const std::string& GetSchemeParams() const noexcept { return FSchemeParams; }
  int32_t GetTspAttemptCount() const noexcept { return FTspAttemptCount; }
  const std::string& GetTspHashAlgorithm() const noexcept { return FTspHashAlgorithm; }
  int32_t GetGracePeriod() const noexcept { return FSettings->GracePeriod; }

  // The signature records. The list is made on first use: the factory is
  // the derived class's, which a base constructor cannot reach.
  CAdESSignatureCollectionBase* GetSignatures();
  CAdESSignatureBase* GetNewSignature();
  CAdESSignatureBase* GetCurrentSignature();
  void SetCurrentSignature(CAdESSignatureBase* Value);

protected:
  void SetOutputBytes(ByteArray Value) { FOutputBytes = std::move(Value); }
  void SetAllSignaturesValid(bool Value) noexcept { FAllSignaturesValid = Value; }

private:
  bool IsOwnKey(const std::string& Name) const;
  std::string GetOwnKey(const std::string& Name);
  void SetOwnKey(const std::string& Name, const std::string& Value);
  void EnsureSignatures();
  // The record a key addresses ("NewSignature.", "Signatures[i]." or the
  // current record) and the record's key; null for the component's keys.
  CAdESSignatureBase* RecordOfKey(const std::string& Name, std::string& Key);
  // The certificate for a token's signer: the one it carries, else a known one.
  TElCertificateRef TokenSignerCertificate(const TElClientTSPInfo* TSPInfo, TElCustomCertStorage* Known);

  IAdESComponentBaseEvents* FSink = nullptr;
  std::string FControlName;
  std::string FInputFile, FOutputFile;
  TElStream* FInputStream = nullptr;
  TElStream* FOutputStream = nullptr;
  ByteArray FInputBytes, FOutputBytes;
  std::string FTempPath;
  // Caller lists, their native copies, network settings, tuner, TLS chains
  // and connection record: the chain-validation settings own them all.
  std::unique_ptr<CCertValidatorSettingsWithTLS> FSettings;
  std::unique_ptr<CCertificateCollection> FCertificates;
  std::unique_ptr<CCRLCollection> FCRLs;
  std::unique_ptr<COCSPResponseCollection> FOCSPs;
  TDateTime FValidationMoment = 0;
  std::string FTimestampServer;
  std::string FTspHashAlgorithm;
  std::string FTspReqPolicy;
  std::string FTimestampResponse;
  int32_t FTspAttemptCount = 1;
  // The server of the last connection asked for a client certificate; TLS
  // 1.2 asks after the server certificate was checked, when the connection
  // record has taken its flag already.
  bool FTLSClientAuthRequested = false;
  std::string FProfile;
  bool FAllSignaturesValid = false;
  bool FAutoValidateSignatures = false;
  std::unique_ptr<CCertificate> FSigningCertificate;
  std::unique_ptr<CCertificateCollection> FSigningChain;
  CCertificateCollection* FSigningChainRef;
  std::unique_ptr<TElMemoryCertStorage> FNativeSigningCertificates;
  std::unique_ptr<CExternalCrypto> FExternalCrypto;
  std::string FSchemeParams;
  std::unique_ptr<CAdESSignatureCollectionBase> FSignatures;
  std::unique_ptr<CAdESSignatureBase> FNewSignature;
  CAdESSignatureBase* FCurrentSignature = nullptr;
  bool FSignaturesMade = false;
  std::unique_ptr<CTimestampInfoCollection> FTimestamps;
};

}  // namespace ovik
