#pragma once
// The common base of the PDF signer and verifier once a document is open:
// decryption credentials (password or certificate) with the Encrypted event,
// the document's encryption facts, and the signatures with the
// certificates, CRLs, OCSP responses and time-stamps they carry.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/pdf/pdf_base_processor.h"
#include "components/pki/cert_validator_settings.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "components/pki/records/timestamp_info.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"
#include "rtl/bytes.h"

namespace ovik {

// The code of the error raised when a document needs a password the
// processor was not given, or not the right one.
constexpr int32_t kPDFProcessorErrorInvalidPassword = 0x1900005;

class TElClientTSPInfo;
class TElCustomCertStorage;
class TElMemoryCertStorage;
class TElMemoryCRLStorage;
class TElPDFAdvancedPublicKeySecurityHandler;
class TElPDFPublicKeyRevocationInfo;
class TElPDFPublicKeySecurityHandler;
class TElPDFSignature;
class TElPKCS7Attributes;
class TElSignedCMSMessage;
class TElX509Certificate;
class TElX509CertificateValidator;

class CPDFCustomDecryptionProcessor : public CPDFBaseProcessor {
public:
  CPDFCustomDecryptionProcessor(TObject* Owner, TObject* SyncObj);
  ~CPDFCustomDecryptionProcessor() override;

  std::string GetConfigProp(const std::string& Name) override;

  // The event operations the concrete processor forwards to its sink.
  virtual void FireEncrypted(bool CertUsed, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                             const ByteArray& SubjectKeyID, bool NeedCredential, bool& SkipThis) = 0;
  virtual void FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) = 0;
  virtual void FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) = 0;
  virtual void FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                        const std::string& Location, int32_t& Action) = 0;
  virtual void FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                           const std::string& CACertRDN, int32_t& Action) = 0;
  virtual void FireTLSHandshake(const std::string& Host, bool& Abort) = 0;
  virtual void FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                                  const ByteArray& ConnectionId, bool& Abort) = 0;
  virtual void FireTLSShutdown(const std::string& Host) = 0;
  virtual void FireTLSCertNeeded(const std::string& Host, const std::string& CANames) = 0;
  virtual void FireError(int32_t ErrorCode, const std::string& Description) = 0;
  virtual void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                                  bool& ValidateChain) = 0;
  virtual void FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, int32_t ValidationResult) = 0;
  virtual void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                  const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                                  bool& ValidateChain) = 0;
  virtual void FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                      const ByteArray& SubjectKeyID, const std::string& Time,
                                      int32_t ValidationResult, int32_t ChainValidationResult,
                                      int32_t ChainValidationDetails) = 0;
  virtual void FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                  int32_t ValidationDetails) = 0;

  // The password is kept in memory that is wiped when it is replaced and
  // when the processor goes; it never reaches a log.
  std::string GetPassword() const { return std::string(FPassword.begin(), FPassword.end()); }
  void SetPassword(const std::string& Value);
  CCertificate* GetDecryptionCertificate() const noexcept { return FDecryptionCertificate.get(); }
  // A private copy with its private key; null frees the current one.
  void SetDecryptionCertificate(const CCertificate* Value);
  CCertificateCollection* GetCertificates() const noexcept { return FCertificates.get(); }
  CCRLCollection* GetCRLs() const noexcept { return FCRLs.get(); }
  COCSPResponseCollection* GetOCSPs() const noexcept { return FOCSPs.get(); }
  CPDFSignatureCollection* GetSignatures() const noexcept { return FSignatures.get(); }
  CTimestampInfoCollection* GetTimestamps() const noexcept { return FTimestamps.get(); }
  std::string GetValidationMoment() const;
  void SetValidationMoment(const std::string& Value);
  CCertValidatorSettingsWithTLS* GetValidatorSettings() const noexcept { return FValidatorSettings.get(); }
  bool GetAllSignaturesValid() const noexcept { return FAllSignaturesValid; }
  // The entries of the document security store that were skipped because
  // they could not be read, as the signatures were listed.
  const std::vector<std::string>& GetSkippedDSSEntries() const noexcept { return FSkippedDSSEntries; }

  // The document's OnDecryptionInfoNeeded handler.
  void HandleDecryptionInfoNeeded(TObject* Sender);
  void UpdateEncryptionInfo();
  void ProvideDecryptionCredentials();
  void UpdatePermissions();
  void DecryptIfNeeded();
  void BuildSignatureList();

  // Validation of the listed signatures; results land in the records.
  void ValidateAllSignatures();
  void ValidateSignature(int32_t Index, TElX509CertificateValidator* Validator);
  // One listed signature of the open document again, with a fresh validator.
  void RevalidateSignature(int32_t Index);
  // Signed or unsigned attributes as "OID=HEX" lines joined by CR LF.
  static std::string AttributesToText(const TElPKCS7Attributes* Attributes);

protected:
  int32_t AddCertificateRecord(const TElX509Certificate* Certificate);
  void AddStorageCertificates(TElCustomCertStorage* Storage);
  void LoadPAdESSignatureDetails(CPDFSignature& Record, TElPDFAdvancedPublicKeySecurityHandler& Handler,
                                 int32_t Index);
  void LoadLegacySignatureDetails(CPDFSignature& Record, TElPDFPublicKeySecurityHandler& Handler, int32_t Index);
  void AddRevocationRecords(TElPDFPublicKeyRevocationInfo* Info);
  void AddMessageRevocationRecords(TElSignedCMSMessage* Message);
  void AddTimestampRecord(const TElClientTSPInfo* Info, int32_t SignatureIndex);
  void ReleaseDecryptionCertStorage() noexcept;
  void PrepareValidator(TElPDFAdvancedPublicKeySecurityHandler& Handler, TElX509CertificateValidator& Validator);
  void CollectSignatureRevocationData(TElPDFAdvancedPublicKeySecurityHandler& Handler,
                                      TElX509CertificateValidator& Validator);
  // One chain check of a validation run: its result and what the validator
  // used for it, kept for the long-term check.
  struct TChainCheck {
    TSBCertificateValidity Validity = cvChainUnvalidated;
    TSBCertificateValidityReason Reason = 0;
    std::string Log;
    std::vector<TElCertificateRef> UsedCertificates;
    std::vector<TElCRLRef> UsedCRLs;
    std::vector<ByteArray> UsedOCSPResponses;
  };
  // Whether everything the chain check used is in the signature's own
  // revocation data or the document's DSS.
  static bool IsRevocationDataComplete(const TChainCheck& Check, TElPDFAdvancedPublicKeySecurityHandler& Handler);
  // The settings' trust, blocked and known data on the validator, replacing
  // what it held, and the certificates a signature carries as known ones.
  void ApplySettingsTo(TElX509CertificateValidator& Validator, TElCustomCertStorage* Carried);
  // A validator with the settings' event bridge attached, for one run.
  std::unique_ptr<TElX509CertificateValidator> NewAttachedValidator();
  void ReleaseValidator() noexcept;
  // A run's validator and chain cache; ending it releases both.
  void BeginValidationRun();
  void EndValidationRun() noexcept;
  TDateTime RunNow() const;

  bool FAllSignaturesValid = false;
  std::vector<std::string> FSkippedDSSEntries;
  std::unique_ptr<CCertificateCollection> FCertificates;
  std::unique_ptr<CCRLCollection> FCRLs;
  std::unique_ptr<COCSPResponseCollection> FOCSPs;
  std::unique_ptr<TElMemoryCertStorage> FExtractedCerts;
  std::unique_ptr<TElMemoryCRLStorage> FExtractedCrls;
  std::unique_ptr<CPDFSignatureCollection> FSignatures;
  std::unique_ptr<CTimestampInfoCollection> FTimestamps;
  TDateTime FValidationMoment = 0;
  std::unique_ptr<CCertValidatorSettingsWithTLS> FValidatorSettings;
  std::unique_ptr<TElX509CertificateValidator> FValidator;
  // Within one validation run: its "now", and the chain checks made so far
  // by signing certificate and moment, so that several signatures by one
  // signer check the chain once. Empty outside a run.
  TDateTime FRunNow = 0;
  std::map<std::pair<ByteArray, TDateTime>, TChainCheck> FRunChains;
  SecureBytes FPassword;
  std::unique_ptr<CCertificate> FDecryptionCertificate;
  std::unique_ptr<TElMemoryCertStorage> FDecryptionCertStorage;
  std::string FCustomSignedAttributes;
  std::string FCustomUnsignedAttributes;

private:
  void ValidatePAdESSignature(int32_t Index, TElPDFSignature& Signature, CPDFSignature& Record,
                              TElPDFAdvancedPublicKeySecurityHandler& Handler, TElX509CertificateValidator& Validator);
  void ValidateLegacySignature(int32_t Index, TElPDFSignature& Signature, CPDFSignature& Record,
                               TElPDFPublicKeySecurityHandler& Handler, TElX509CertificateValidator& Validator);
  // The signer's chain at Moment into the record and the settings; the
  // check made (or reused within the run), or null when there is no
  // certificate to check.
  const TChainCheck* CheckSignerChain(CPDFSignature& Record, const TElX509Certificate* Signer, TObject* HandlerObject,
                                      TElX509CertificateValidator& Validator, TDateTime Moment);
  bool PasswordAccepted(class TElPDFPasswordSecurityHandler& Handler);
  bool CertificateMatches(TElPDFPublicKeySecurityHandler& Handler);
};

}  // namespace ovik
