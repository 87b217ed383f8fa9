#pragma once
// The certificate half of the public-key security handler: the file key is
// derived from a 20-byte seed that each recipient group receives in CMS
// enveloped data (SubFilters adbe.pkcs7.s3, s4 and s5).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/revocation_info.h"
#include "pdf/document/security_handler.h"
#include "pdf/model/pdf_permissions.h"
#include "pki/cms/message/message_timestamp.h"
#include "pki/dc/dc_async_state.h"

namespace ovik {

class TElCustomCertStorage;
class TElDCOperationRequestMessage;
class TElDCOperationResponseMessage;
class TElHashFunction;
class TElMemoryCertStorage;
class TElMessageSigner;
class TElMessageTimestamper;
class TElPKCS7Attributes;
class TElPKCS7Issuer;
class TElPKCS7Message;
class TElX509Certificate;
class TElPDFPublicKeySecurityHandler;

class TElPDFPublicKeyRecipientGroup {
public:
  TElPDFPublicKeyRecipientGroup();
  TElPDFPublicKeyRecipientGroup(std::unique_ptr<TElPKCS7Message> message, ByteArray encoded,
                                TElPDFPublicKeySecurityHandler* handler);
  ~TElPDFPublicKeyRecipientGroup();

  // A copy of the certificate (without its private key) to encrypt for.
  void AddCertificate(const TElX509Certificate* certificate);
  int32_t GetCertificateCount() const noexcept { return int32_t(FCertificates.size()); }
  TElX509Certificate* GetCertificate(int32_t index) const;
  TElPKCS7Message* GetMessage() const noexcept { return FMessage.get(); }
  int32_t GetRecipientCount() const;
  TElPDFPermissions& GetPermissions() noexcept { return FPermissions; }
  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(int32_t v) noexcept { FAlgorithm = v; }
  bool HasSeed() const noexcept { return !FSeed.empty(); }
  const ByteArray& GetData() const noexcept { return FData; }

private:
  friend class TElPDFPublicKeySecurityHandler;
  std::vector<std::unique_ptr<TElX509Certificate>> FCertificates;
  std::unique_ptr<TElPKCS7Message> FMessage;
  ByteArray FEncoded;
  ByteArray FSeed;
  TElPDFPermissions FPermissions;
  TElPDFPublicKeySecurityHandler* FHandler = nullptr;
  ByteArray FData;
  int32_t FAlgorithm = 0x7003;
};

class TElPDFPublicKeySecurityHandler : public TElPDFSecurityHandler {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TElPDFPublicKeySecurityHandler)
  TElPDFPublicKeySecurityHandler();
  ~TElPDFPublicKeySecurityHandler() override;

  static std::string HandlerName() { return "RazoR.RozozuRazivuze"; }
  static std::string HandlerDescription() { return "Adobe PKCS#7 encryption"; }
  static bool ClassSupportsEncryption() { return true; }
  static bool ClassSupportsSigning() { return true; }
  static bool ClassIsEncryptionSubFilterSupported(const std::string& s) {
    return s == "adbe.pkcs7.s3" || s == "adbe.pkcs7.s4" || s == "adbe.pkcs7.s5";
  }
  static bool ClassIsSignatureSubFilterSupported(const std::string& s) {
    return s == "adbe.x509.rsa_sha1" || s == "adbe.pkcs7.detached" || s == "adbe.pkcs7.sha1";
  }

  // Signatures (adbe.x509.rsa_sha1, adbe.pkcs7.detached, adbe.pkcs7.sha1).
  void LoadCustomSignatureProps(TElPDFDictionary* sigDict, int32_t referenceKind) override;
  void SaveCustomSignatureProps(TElPDFDictionary* sigDict) override;
  void BindSigningFile(TElPDFFile* file) override { FFile = file; }
  void PrepareSigning(TElPDFFile* file) override { FHashMode = true; }
  void PrepareValidation(TElPDFFile* file) override { FHashMode = true; }
  void InitSignatureHash() override;
  bool UpdateSignatureHash(ByteSpan data) override;
  void FinishSignatureHash(ByteArray& digest) override;
  void SignHash(ByteArray& contents, ByteSpan digest) override;
  bool ValidateSignature(ByteSpan digest) override;
  void SignHashAsync(ByteArray& contents, ByteSpan digest, uint8_t method, const TElDCParameters* params,
                     ByteSpan extra, std::unique_ptr<TElDCAsyncState>& state) override;
  void CompleteAsyncSign(ByteArray& contents, ByteSpan preSignature, const TElDCAsyncState& state) override;
  ByteArray GetAsyncSignData(const TElDCAsyncState& state) override;
  // The request of the last first step; nil before one.
  const TElDCAsyncState* GetAsyncState() const noexcept { return FAsyncState.get(); }
  int32_t EstimateSignatureSize(bool twoStep) override;
  // The stored signature with a signature time-stamp added.
  void TimestampSignature(ByteArray& contents) override;
  void UpdateSignature(ByteArray& contents, bool& contentsChanged, bool& documentChanged) override;
  bool GetSignerDescription(std::string& name, std::string& details, std::string& algorithm) override;
  // The certificate that made a loaded signature; nil when not found.
  TElX509Certificate* GetSigningCertificate();

  // The time-stamp source of new signatures and of TimestampSignature; not owned.
  TElMessageTimestamper* GetTSPClient() const noexcept { return FTSPClient; }
  void SetTSPClient(TElMessageTimestamper* client) noexcept { FTSPClient = client; }
  bool GetIgnoreTimestampFailure() const noexcept { return FIgnoreTimestampFailure; }
  void SetIgnoreTimestampFailure(bool v) noexcept { FIgnoreTimestampFailure = v; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t v) noexcept { FHashAlgorithm = v; }
  uint8_t GetSignatureFormat() const noexcept { return FSignatureFormat; }
  void SetSignatureFormat(uint8_t v) noexcept { FSignatureFormat = v; }
  bool GetDetached() const noexcept { return FDetached; }
  void SetDetached(bool v) noexcept { FDetached = v; }
  bool GetUsePSS() const noexcept { return FUsePSS; }
  void SetUsePSS(bool v) noexcept { FUsePSS = v; }
  int32_t GetValidationResult() const noexcept { return FValidationResult; }
  const ByteArray& GetSignatureValue() const noexcept { return FSignatureValue; }
  TElMemoryCertStorage* GetSignatureCertificates() const noexcept { return FSignatureCertificates.get(); }
  // CRLs, OCSP responses and other entries of the adbe-revocationInfoArchival
  // attribute: written when signing, read when validating.
  TElPDFPublicKeyRevocationInfo& GetRevocationInfo() noexcept { return *FRevocationInfo; }
  int32_t GetSignerIdentifierCount() const noexcept { return int32_t(FSignerIdentifiers.size()); }
  // The signature time-stamps the last validation found, each as read by
  // the process-wide token reader (a TElClientTSPInfo once the TSP layer is
  // linked); kept whatever the verdict. std::out_of_range outside the list.
  int32_t GetTimestampCount() const noexcept { return int32_t(FTimestamps.size()); }
  TElMessageTimestampInfo* GetTimestamp(int32_t index) const { return FTimestamps.at(size_t(index)).get(); }

  void LoadCustomEncryptionProps(TElPDFDictionary* encryptDict) override;
  void LoadCryptFilterProps(TElPDFDictionary* cf, const std::string& stmF, const std::string& strF) override;
  void BindDecryptionFile(TElPDFFile* file) override { FFile = file; }
  void SaveCustomEncryptionProps(TElPDFDictionary* encryptDict) override;
  void SaveCryptFilterProps(TElPDFDictionary* filterDict, std::string& filterName) override;
  void PrepareEncryption(TElPDFFile* file) override;
  void GetEncryptionKey(ByteArray& key) override;
  void BeginCustomDecryption(TElPDFObject* object) override;
  void Reset() override;

  // Groups: read from the file, or added by whoever encrypts.
  TElPDFPublicKeyRecipientGroup* AddRecipientGroup();
  int32_t GetGroupCount() const noexcept { return int32_t(FGroups.size()); }
  TElPDFPublicKeyRecipientGroup* GetGroup(int32_t index) const;

  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* s) noexcept { FCertStorage = s; }
  const std::string& GetSubFilter() const noexcept { return FSubFilter; }
  int32_t GetEncryptionVersion() const noexcept { return FEncryptionVersion; }
  int32_t GetKeyLength() const noexcept { return FKeyLength; }
  int32_t GetSubFilterKind() const noexcept { return FSubFilterKind; }
  const ByteArray& GetRecipientsData() const noexcept { return FRecipientsData; }

private:
  bool AnswerSignsRequest(const TElDCOperationRequestMessage& Request, const TElDCOperationResponseMessage& Response);
  void LoadRecipients(TElPDFArray* recipients);
  void FindDecryptionGroup();
  bool DecryptSeed(TElPDFPublicKeyRecipientGroup* group);
  void ComputeFileKey();
  TElPDFArray* RecipientsArray();
  void Wipe();

  std::string FSubFilter;
  int32_t FEncryptionVersion = 0;
  int32_t FKeyLength = 0;
  int32_t FSubFilterKind = 0;
  std::vector<std::unique_ptr<TElPDFPublicKeyRecipientGroup>> FGroups;
  ByteArray FRecipientsData;
  TElCustomCertStorage* FCertStorage = nullptr;
  bool FRecipientFound = false;
  bool FKeyComputed = false;
  ByteArray FFileKey;
  bool FEncrypting = false;
  ByteArray FSeed;
  TElPDFFile* FFile = nullptr;

  // Signatures.
  TElX509Certificate* SigningCertificate(bool required) const;
  bool ValidateRSASHA1(ByteSpan digest);
  bool ValidatePKCS7(ByteSpan digest, bool detached);
  void ConfigureSigner(TElMessageSigner& signer) const;
  // A PKCS#7 signer with the handler's settings, options and revocation attribute.
  void SetUpPKCS7Signer(TElMessageSigner& signer, int32_t extraSpace);
  ByteArray EncodeRevocationAttribute();
  void ReadRevocationAttribute(TElPKCS7Attributes* attributes);
  int32_t RevocationAllowance();
  std::unique_ptr<TElPDFPublicKeyRevocationInfo> FRevocationInfo;
  std::unique_ptr<TElHashFunction> FHash;
  ByteArray FSignatureValue;
  std::unique_ptr<TElMemoryCertStorage> FSignatureCertificates;
  uint8_t FSignatureFormat = 0;
  bool FHashMode = false;
  ByteArray FCollectedData;
  int32_t FHashAlgorithm = 0x7101;
  std::vector<std::unique_ptr<TElPKCS7Issuer>> FSignerIdentifiers;
  // The encoding of the certificate whose key verified the first signer.
  ByteArray FVerifiedSigner;
  bool FDetached = true;
  bool FUsePSS = false;
  int32_t FValidationResult = 0;
  TElMessageTimestamper* FTSPClient = nullptr;
  bool FIgnoreTimestampFailure = false;
  std::unique_ptr<TElDCAsyncState> FAsyncState;
  std::vector<std::shared_ptr<TElMessageTimestampInfo>> FTimestamps;
};

}  // namespace ovik
