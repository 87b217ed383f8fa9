#pragma once
// The PAdES signature handler: CAdES signatures over the signed byte ranges
// (ETSI.CAdES.detached, PBAD.PAdES, adbe.pkcs7.detached), document
// time-stamps (ETSI.RFC3161), the revocation data of the signing chain in the
// signature and in the document security store, and their validation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/revocation_info.h"
#include "pdf/security/public_key_handler.h"
#include "pki/x509/ocsp_common.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"
#include "rtl/object.h"
#include "rtl/datetime.h"

namespace ovik {

class TElClientTSPInfo;
class TElDCAsyncState;
class TElDCParameters;
class TElMemoryStream;
class TElRemoteSigningParams;
class TElCMSSignature;
class TElPDFSignature;
class TElPKCS7Issuer;
class TElSignedCMSMessage;
class TElX509CertificateValidator;

enum TZORArIVSignatureType : uint8_t { pastBasic, pastEnhanced, pastDocumentTimestamp };

enum TZORArIVOption : uint8_t {
  poUseSigningCertificateV2,
  poIncludeAllRevInfoToDSS,
  poCreateVRIDictionaries,
  poUseUndefBEREncoding,
  poTolerateMissingSigningCertificate,
  poCompressDSS,
  poCreatePBADCompatibleSignature,
  poEnforcePDFACompliance
};
using TZORArIVOptions = uint8_t;

enum TZORArIVSignatureSizeEstimationStrategy : uint8_t {
  psesBasic,
  psesSmart,
  psesSmartAndTrialTimestamp,
  psesPredefinedSize
};

enum TZORArIVExtensionIdentifierMode : uint8_t {
  peimNoExtensionIdentifier,
  peimESIC,
  peimADBE,
  peimADBEIfNotPresent,
  peimBoth
};

// ValidationStatus codes.
constexpr uint8_t PADES_STATUS_VALID = 0;
constexpr uint8_t PADES_STATUS_INVALID = 1;
constexpr uint8_t PADES_STATUS_SIGNER_NOT_FOUND = 2;
constexpr uint8_t PADES_STATUS_FAILURE = 12;
constexpr uint8_t PADES_STATUS_NOT_VALIDATED = 14;
constexpr uint8_t PADES_STATUS_CHAIN_FAILED = 15;

using TSBPDFCMSEvent = std::function<void(TObject* sender, TElSignedCMSMessage* cms)>;
// Hash is what the remote party signs; SignedHash receives its answer.
using TSBPDFRemoteSignEvent = std::function<void(TObject* sender, const ByteArray& hash, ByteArray& signedHash)>;
using TSBPDFCertValidatorPreparedEvent =
    std::function<void(TObject* sender, TElX509CertificateValidator*& validator, TElX509Certificate* cert)>;
using TSBPDFCertValidatorFinishedEvent =
    std::function<void(TObject* sender, TElX509CertificateValidator* validator, TElX509Certificate* cert,
                       TSBCertificateValidity validity, TSBCertificateValidityReason reason)>;

class TElPDFAdvancedPublicKeySecurityHandler : public TElPDFPublicKeySecurityHandler, public TObject {
public:
  OVIK_PDF_SECURITY_HANDLER_CLASS(TElPDFAdvancedPublicKeySecurityHandler)
  TElPDFAdvancedPublicKeySecurityHandler();
  ~TElPDFAdvancedPublicKeySecurityHandler() override;

  static std::string HandlerName() { return "RazoR.RozozuRazivuze.PAdES"; }
  static std::string HandlerDescription() { return "PAdES signature handler"; }
  static bool ClassIsSignatureSubFilterSupported(const std::string& s) {
    return s == "adbe.pkcs7.detached" || s == "ETSI.CAdES.detached" || s == "ETSI.RFC3161" ||
           s == "adbe.pkcs7.sha1" || s == "PBAD.PAdES";
  }

  // Security handler operations.
  void Reset() override;
  void LoadCustomSignatureProps(TElPDFDictionary* sigDict, int32_t referenceKind) override;
  void SaveCustomSignatureProps(TElPDFDictionary* sigDict) override;
  void BindSigningFile(TElPDFFile* file) override;
  void SignHash(ByteArray& contents, ByteSpan digest) override;
  bool ValidateSignature(ByteSpan digest) override;
  int32_t EstimateSignatureSize(bool twoStep) override;
  void UpdateSignature(ByteArray& contents, bool& contentsChanged, bool& documentChanged) override;
  bool GetSignerDescription(std::string& name, std::string& details, std::string& algorithm) override;
  void SignHashAsync(ByteArray& contents, ByteSpan digest, uint8_t method, const TElDCParameters* params,
                     ByteSpan extra, std::unique_ptr<TElDCAsyncState>& state) override;
  void CompleteAsyncSign(ByteArray& contents, ByteSpan preSignature, const TElDCAsyncState& state) override;
  ByteArray GetAsyncSignData(const TElDCAsyncState& state) override;
  // The signer's certificate among the CMS's certificates; nil without one.
  TElX509Certificate* GetSigningCertificate();

  // Signing.
  void InternalSignHash(ByteArray& contents, ByteSpan digest, bool twoStep);
  void AddRevocationInfoToCMS(TElPDFPublicKeyRevocationInfo& info, TElSignedCMSMessage* cms);
  void BuildRevocationInfoArchival(TElPDFPublicKeyRevocationInfo& a, TElPDFPublicKeyRevocationInfo& b);
  // The certificate of certificates that the signature's identifier names:
  // the only one, or the one whose key verifies the signature.
  static TElX509Certificate* FindSignerCertificate(TElCMSSignature* signature, TElCustomCertStorage* certificates);
  static ByteArray NormalizeOCSPResponse(ByteSpan data);

  // Revocation data, DSS and VRI.
  TElPDFPublicKeyRevocationInfo* GetDocumentDSSInfo();
  static std::string GetVRIKey(ByteSpan contents);
  void CollectChainRevocationInfo(TElSignedCMSMessage* message, TElX509Certificate* certificate,
                                  TElCustomCertStorage* extraCertificates, TElCustomCRLStorage* extraCRLs,
                                  const std::vector<ByteArray>* extraOCSPResponses,
                                  TElPDFPublicKeyRevocationInfo* target);
  void CollectSignatureRevocationInfo(TElX509Certificate* signingCertificate);
  void ComputeDSSAdditions(TElPDFPublicKeyRevocationInfo& target);
  bool AppendRevocationInfoToDSS(TElPDFPublicKeyRevocationInfo& additions, TElPDFPublicKeyRevocationInfo& signatureInfo);
  void ReadVRI();
  bool VRITimestampCoversSignature();

  // Loading and validating.
  void LoadSignatureCMS(ByteSpan digest);
  void LoadDocumentTimestamp();
  bool CheckSigningCertificateAttribute();

  TZORArIVSignatureType GetPAdESSignatureType() const noexcept { return FPAdESSignatureType; }
  void SetPAdESSignatureType(TZORArIVSignatureType v) noexcept { FPAdESSignatureType = v; }
  bool GetDeepValidation() const noexcept { return FDeepValidation; }
  void SetDeepValidation(bool v) noexcept { FDeepValidation = v; }
  bool GetAutoCollectRevocationInfo() const noexcept { return FAutoCollectRevocationInfo; }
  void SetAutoCollectRevocationInfo(bool v) noexcept { FAutoCollectRevocationInfo = v; }
  bool GetIgnoreChainValidationErrors() const noexcept { return FIgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool v) noexcept { FIgnoreChainValidationErrors = v; }
  bool GetForceCompleteChainValidation() const noexcept { return FForceCompleteChainValidation; }
  void SetForceCompleteChainValidation(bool v) noexcept { FForceCompleteChainValidation = v; }
  bool GetIncludeRevocationInfoToAdbeAttribute() const noexcept { return FIncludeRevocationInfoToAdbeAttribute; }
  void SetIncludeRevocationInfoToAdbeAttribute(bool v) noexcept { FIncludeRevocationInfoToAdbeAttribute = v; }
  TDateTime GetValidationMoment() const noexcept { return FValidationMoment; }
  void SetValidationMoment(TDateTime v) noexcept { FValidationMoment = v; }
  TZORArIVOptions GetPAdESOptions() const noexcept { return FPAdESOptions; }
  void SetPAdESOptions(TZORArIVOptions v) noexcept { FPAdESOptions = v; }
  bool HasOption(TZORArIVOption o) const noexcept { return (FPAdESOptions >> o) & 1u; }
  TZORArIVSignatureSizeEstimationStrategy GetSignatureSizeEstimationStrategy() const noexcept { return FStrategy; }
  void SetSignatureSizeEstimationStrategy(TZORArIVSignatureSizeEstimationStrategy v) noexcept { FStrategy = v; }
  int32_t GetPredefinedSignatureSize() const noexcept { return FPredefinedSignatureSize; }
  void SetPredefinedSignatureSize(int32_t v) noexcept { FPredefinedSignatureSize = v; }
  TZORArIVExtensionIdentifierMode GetExtensionIdentifierMode() const noexcept { return FExtensionIdentifierMode; }
  void SetExtensionIdentifierMode(TZORArIVExtensionIdentifierMode v) noexcept { FExtensionIdentifierMode = v; }
  bool GetReuseCollectedRevocationInfo() const noexcept { return FReuseCollectedRevocationInfo; }
  void SetReuseCollectedRevocationInfo(bool v) noexcept { FReuseCollectedRevocationInfo = v; }
  bool GetCollectRevInfoForTimestamps() const noexcept { return FCollectRevInfoForTimestamps; }
  void SetCollectRevInfoForTimestamps(bool v) noexcept { FCollectRevInfoForTimestamps = v; }
  bool GetOfflineMode() const noexcept { return FOfflineMode; }
  void SetOfflineMode(bool v) noexcept { FOfflineMode = v; }

  // Remote signing: the value (or, with the parameters' SigningMethod 1,
  // the whole contents) comes from OnRemoteSign; an empty answer or one
  // that does not verify under the signing certificate fails.
  bool GetRemoteSigningMode() const noexcept { return FRemoteSigningMode; }
  void SetRemoteSigningMode(bool v) noexcept { FRemoteSigningMode = v; }
  TElRemoteSigningParams* GetRemoteSigningParams();
  int32_t GetRemoteSigningCertIndex();
  void SetRemoteSigningCertIndex(int32_t v);
  uint8_t GetAsyncMethod() const noexcept { return FAsyncMethod; }
  const TElDCAsyncState* GetAsyncSignState() const noexcept { return FAsyncSignState.get(); }

  TElSignedCMSMessage* GetCMSMessage() const noexcept { return FCMSMessage.get(); }
  TElPDFPublicKeyRevocationInfo& GetKnownRevocationInfo() noexcept { return *FKnownRevocationInfo; }
  TElPDFPublicKeyRevocationInfo& GetCollectedRevocationInfo() noexcept { return *FCollectedRevocationInfo; }
  bool GetSignatureLoaded() const noexcept { return FSignatureLoaded; }
  uint8_t GetValidationStatus() const noexcept { return FValidationStatus; }
  const std::string& GetValidationErrorText() const noexcept { return FValidationErrorText; }
  bool GetEncapsulatedDigest() const noexcept { return FEncapsulatedDigest; }
  // The token of a loaded document time-stamp; its time counts only when
  // GetDocumentTimestampVerified says so.
  TElClientTSPInfo* GetDocumentTimestampInfo() const noexcept { return FDocumentTimestampInfo.get(); }
  bool GetDocumentTimestampVerified() const noexcept { return FDocumentTimestampVerified; }
  TDateTime GetVRITime() const noexcept { return FVRITime; }
  TElClientTSPInfo* GetVRITimestampInfo() const noexcept { return FVRITimestampInfo.get(); }
  TElPDFPublicKeyRevocationInfo* GetVRIRevocationInfo() const noexcept { return FVRIRevocationInfo.get(); }
  // The VRI time-stamp's time once its token verified under a time-stamping
  // certificate and its imprint covers the signature value; 0 otherwise.
  TDateTime GetValidatedVRITime();
  int32_t GetSignerIdentifierCount() const noexcept { return int32_t(FSignerIdentifiers.size()); }
  TElPKCS7Issuer* GetSignerIdentifier(int32_t index) const { return FSignerIdentifiers.at(size_t(index)).get(); }
  int32_t GetTimestampCount() const noexcept { return int32_t(FTimestamps.size()); }
  TElClientTSPInfo* GetTimestamp(int32_t index) const { return FTimestamps.at(size_t(index)).get(); }
  // The signature time-stamp's token verified under a time-stamping
  // certificate and its imprint is the digest of the signature value.
  bool GetTimestampVerified(int32_t index) const { return FTimestampVerified.at(size_t(index)); }
  // A signature time-stamp asked for while signing that could not be had:
  // with IgnoreTimestampFailure the signature goes out without it, and says so.
  bool GetTimestamped() const noexcept { return FTimestamped; }
  const std::string& GetTimestampError() const noexcept { return FTimestampError; }

  TSBPDFCMSEvent OnBeforeSign;
  TSBPDFCMSEvent OnAfterSign;
  TSBPDFRemoteSignEvent OnRemoteSign;
  TSBPDFCertValidatorPreparedEvent OnCertValidatorPrepared;
  TSBPDFCertValidatorFinishedEvent OnCertValidatorFinished;

private:
  void ApplyCMSTemplate();
  void RestoreDefaults();
  TElX509Certificate* SigningCertificateForSigning(bool required);
  // The certificate at the remote-signing index of CertStorage; null when
  // there is none.
  TElX509Certificate* RemoteSigningCertificate();
  // Signs the prepared signer info: two-step first step, remote or local.
  void SignPreparedCMS(TElX509Certificate* cert, ByteSpan digest, bool twoStep);
  void SignRemotely(TElX509Certificate* cert, ByteSpan digest);
  // The whole contents from OnRemoteSign, accepted only when they verify.
  void SignWholeContentsRemotely(ByteArray& contents, ByteSpan digest);
  void SignDocumentTimestamp(ByteArray& contents, ByteSpan digest);
  void TimestampSignerInfo();
  void CopyCMSRevocationData();
  void ReadRevocationInfoAttribute();
  void CollectSignerIdentifiersAndTimestamps();
  bool FinishValidation(TSBCMSSignatureValidity validity);
  int64_t RevocationSize(TElPDFPublicKeyRevocationInfo& info, bool inCMS, bool inAttribute);

  std::unique_ptr<TElSignedCMSMessage> FCMSMessage;
  ByteArray FCMSBytes;
  std::unique_ptr<TElMemoryStream> FCMSStream;
  std::unique_ptr<TElMemoryStream> FDetachedStream;
  ByteArray FDetachedContent;
  TZORArIVSignatureType FPAdESSignatureType = pastEnhanced;
  std::unique_ptr<TElPDFPublicKeyRevocationInfo> FKnownRevocationInfo;
  std::unique_ptr<TElPDFPublicKeyRevocationInfo> FCollectedRevocationInfo;
  bool FDeepValidation = true;
  bool FAutoCollectRevocationInfo = true;
  bool FIgnoreChainValidationErrors = false;
  bool FForceCompleteChainValidation = false;
  bool FIncludeRevocationInfoToAdbeAttribute = true;
  TDateTime FValidationMoment = 0;
  bool FSignatureLoaded = false;
  uint8_t FValidationStatus = PADES_STATUS_NOT_VALIDATED;
  std::string FValidationErrorText;
  bool FEncapsulatedDigest = false;
  TZORArIVSignatureSizeEstimationStrategy FStrategy = psesSmart;
  std::unique_ptr<TElClientTSPInfo> FDocumentTimestampInfo;
  bool FDocumentTimestampVerified = false;
  TZORArIVOptions FPAdESOptions = 1u << poCompressDSS;
  int32_t FPredefinedSignatureSize = 0;
  TDateTime FVRITime = 0;
  std::unique_ptr<TElClientTSPInfo> FVRITimestampInfo;
  std::unique_ptr<TElPDFPublicKeyRevocationInfo> FVRIRevocationInfo;
  TZORArIVExtensionIdentifierMode FExtensionIdentifierMode = peimNoExtensionIdentifier;
  bool FReuseCollectedRevocationInfo = false;
  bool FOfflineMode = false;
  bool FCollectRevInfoForTimestamps = false;
  std::vector<std::unique_ptr<TElPKCS7Issuer>> FSignerIdentifiers;
  std::vector<std::unique_ptr<TElClientTSPInfo>> FTimestamps;
  std::vector<bool> FTimestampVerified;
  bool FTimestamped = false;
  std::string FTimestampError;
  bool FRemoteSigningMode = false;
  std::unique_ptr<TElRemoteSigningParams> FRemoteSigningParams;
  uint8_t FAsyncMethod = 0;
  const TElDCParameters* FAsyncParameters = nullptr;
  ByteArray FAsyncExtraData;
  std::unique_ptr<TElDCAsyncState> FAsyncSignState;
};

// A time-stamp token's time counts only when its SignedData verifies under a
// certificate whose extended key usage is time-stamping alone, marked
// critical, and its imprint is the digest of `covered`.
bool PAdESTokenVerifies(TElClientTSPInfo& info, ByteSpan token, ByteSpan covered);

// Registers the PAdES handler ahead of the others; a second call is harmless.
void RegisterPAdESSecurityHandler();

// How a signature's verdict is reached, the one rule every front end
// prints: by the PAdES handler's check; by an older public-key handler's
// check, only where older signatures are enabled; none, not valid, for a
// value that names no handler while the revisions that could tell what it
// signed were left unread; otherwise (ranges that do not read, too) it
// cannot be checked (NotCheckableReason says why).
enum class TPDFSignatureCheck { PAdES, Older, Unreadable, NotCheckable };
TPDFSignatureCheck SignatureCheckOf(TElPDFSignature& signature, bool olderEnabled);
// Why a signature that SignatureCheckOf cannot check is not checked.
std::string NotCheckableReason(TElPDFSignature& signature);

}  // namespace ovik
