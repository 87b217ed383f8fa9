#pragma once
// One SignerInfo seen through the typed CAdES attributes, and the chain of
// owners (countersignature -> signature -> message) every signature walks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pki/cms/cades/cms_attribute_base.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/cades/cms_oids.h"
#include "pki/cms/cades/cms_revocation_refs.h"
#include "pki/cms/cades/cms_signature_policy.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/cms/pkcs7/pkcs7_signer.h"
#include "pki/dc/dc_async_state.h"
#include "pki/x509/cert_lookup.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"
#include "pki/x509/ocsp_common.h"
#include "rtl/datetime.h"

namespace ovik {

class IElPKCS7SignedDataCommon;
class TElCMSContent;
class TElDCParameters;
class TElCMSSignature;
class TElCMSTimestamp;
class TElHashFunction;
class TElMessageTimestamper;
class TElPublicKeyCrypto;
class TElSignedCMSMessage;
class TElX509Certificate;

constexpr int32_t SB_CMS_ERROR_INVALID_COUNTERSIGNATURE = 9226;     // 0x240A
constexpr int32_t SB_CMS_ERROR_COUNTERSIGNATURE_READ = 9227;        // 0x240B
constexpr int32_t SB_CMS_ERROR_UNKNOWN_CHAIN_ELEMENT = 9282;        // 0x2442
constexpr int32_t SB_CMS_ERROR_INVALID_HASH_ALGORITHM = 9223;       // 0x2407
constexpr int32_t SB_CMS_ERROR_UNSUPPORTED_ALGORITHM = 9248;        // 0x2420
constexpr int32_t SB_CMS_ERROR_PRIVATE_KEY_NOT_FOUND = 9249;        // 0x2421
constexpr int32_t SB_CMS_ERROR_PARENT_NOT_SIGNED = 9251;            // 0x2423
constexpr int32_t SB_CMS_ERROR_REMOTE_SIGNING_FAILED = 9266;        // 0x2432
constexpr int32_t SB_CMS_ERROR_UNEXPECTED_END_OF_DATA = 9281;       // 0x2441
constexpr int32_t SB_CMS_ERROR_UNSUPPORTED_SIGNING_MODE = 9291;     // 0x244B
constexpr int32_t SB_CMS_ERROR_INVALID_TIMESTAMP_TYPE = 9228;       // 0x240C
constexpr int32_t SB_CMS_ERROR_INVALID_TIMESTAMP = 9229;            // 0x240D
constexpr int32_t SB_CMS_ERROR_TIMESTAMP_FAILED = 9265;             // 0x2431
constexpr int32_t SB_CMS_ERROR_NO_SIGNING_CERTIFICATE = 9252;       // 0x2424
constexpr int32_t SB_CMS_ERROR_BAD_ASYNC_STATE = 0x20001;
constexpr int32_t SB_CMS_ERROR_BAD_ASYNC_DATA = 0x20002;
constexpr int32_t SB_CMS_ERROR_ASYNC_SERVICE_ERROR = 0x20003;

enum TSBCMSSigningOption : uint8_t {
  csoInsertMessageDigests,
  csoInsertSigningTime,
  csoInsertContentType,
  csoUseGeneralizedTimeFormat,
  csoIncludeCertToMessage,
  csoIncludeCertToAttributes,
  csoImzagerMIMCompatibility,
  csoForceSigningCertificateV2Usage,
  csoAnnexKArchiveTimestampV2Mode,
  csoDigitPADSSCompatibility,
  csoCompareRDNAsStrings,
  csoIgnoreDERReqInArchiveTimestamps,
  csoSkipEnvContentInfoOnSigArchival,
  csoUseGenericSigAlgorithmOIDs,
  csoUsePlainContentForTimestampHashes,
  csoUseATSHashIndexV1,
  csoCheckATSHashIndexElements,
  csoDEREncodeContentForATSv2,
  csoUseATSHashIndexV3
};
using TSBCMSSigningOptions = uint32_t;

// Asked for the signer certificate when no storage of the signature holds
// it; the lookup is set up for the signer identifier, Certificate starts null.
using TSBCMSCertificateNeededEvent =
    std::function<void(TElCMSSignature* Sender, TElCertificateLookup& Lookup, TElCertificateRef& Certificate)>;
using TSBCMSBeforeVerifyEvent = std::function<void(TElCMSSignature* Sender, TElPublicKeyCrypto* Crypto)>;

constexpr TSBCMSSigningOptions SB_CMS_NEW_SIGNATURE_OPTIONS = 0x105B7;
// Signatures read from data also check the elements an archive time-stamp
// v3 lists in its hash index.
constexpr TSBCMSSigningOptions SB_CMS_READ_SIGNATURE_OPTIONS = 0x10537;

enum TSBCMSNodeKind : uint8_t { cnkOther, cnkSignature, cnkTimestamp, cnkMessage };

// A link of the owner chain: signatures and time-stamps step up to their
// owner; a message ends the walk.
class TElCMSNode {
public:
  virtual ~TElCMSNode() = default;
  virtual TSBCMSNodeKind GetNodeKind() const { return cnkOther; }
  virtual TElCMSNode* GetNodeOwner() const { return nullptr; }
};

class TElCMSSignature;

// Produces the signature octets of an external signing: Data is the digest
// (mode 0) or the DER signed attributes (mode 1). False means failure.
using TSBCMSExternalSignEvent =
    std::function<bool(TElCMSSignature* Sender, void* CallerObject, ByteSpan Data, ByteArray& Signature)>;
using TSBCMSBeforeSignEvent = std::function<void(TElCMSSignature* Sender, TElPublicKeyCrypto* Crypto)>;
using TSBCMSProgressEvent = std::function<void(TElCMSSignature* Sender, int64_t Total, int64_t Done, bool& Cancel)>;

class TElCMSSignature : public TElCMSNode {
public:
  // A new, unsigned signature of Message (which may be nullptr).
  explicit TElCMSSignature(TElCMSNode* Message);
  // A copy of Signer read as a signature owned by Owner.
  static std::unique_ptr<TElCMSSignature> CreateFromSigner(TElCMSNode* Owner, const TElPKCS7Signer* Signer);
  // Data is one SignerInfo SEQUENCE; raises 9226/9227 "Invalid countersignature".
  static std::unique_ptr<TElCMSSignature> CreateCountersignature(TElCMSSignature* Parent, ByteSpan Data);
  ~TElCMSSignature() override;
  TElCMSSignature(const TElCMSSignature&) = delete;
  TElCMSSignature& operator=(const TElCMSSignature&) = delete;

  TSBCMSNodeKind GetNodeKind() const override { return cnkSignature; }
  TElCMSNode* GetNodeOwner() const override { return FOwner; }

  void Reload(TElCMSNode* Message, const TElPKCS7Signer* Signer);

  TElSignedCMSMessage* GetMessage() const { return FindMessage(); }
  TElSignedCMSMessage* FindMessage() const;
  IElPKCS7SignedDataCommon* GetArchivalParts() const;
  TElCMSNode* GetOwner() const noexcept { return FOwner; }
  TElPKCS7Signer* GetSigner() const noexcept { return FSigner.get(); }

  TElCMSSignature* GetCountersignature(int32_t Index) const { return CMSListAt(FCountersignatures, Index); }
  int32_t GetCountersignatureCount() const noexcept { return int32_t(FCountersignatures.size()); }
  void ClearCountersignatures() { FCountersignatures.clear(); }

  TElCMSTimestamp* GetTimestamp(int32_t Index) const { return CMSListAt(FTimestamps, Index); }
  int32_t GetTimestampCount() const noexcept { return int32_t(FTimestamps.size()); }
  TElCMSTimestamp* GetContentTimestamp(int32_t Index) const { return CMSListAt(FContentTimestamps, Index); }
  int32_t GetContentTimestampCount() const noexcept { return int32_t(FContentTimestamps.size()); }
  TElCMSTimestamp* GetValidationTimestamp(int32_t Index) const { return CMSListAt(FValidationTimestamps, Index); }
  int32_t GetValidationTimestampCount() const noexcept { return int32_t(FValidationTimestamps.size()); }
  void ClearTimestamps();
  void ClearContentTimestamps();
  // Also forgets that archive time-stamps v2/v3 were read.
  void ClearValidationTimestamps();

  TElPKCS7Issuer* GetSignerIssuer() const noexcept { return FSigner->GetIssuer(); }
  ByteArray GetSignatureValue() const { return FSigner->GetEncryptedDigest(); }
  ByteArray GetEncodedSignerInfo() const { return FSigner->GetEncodedValue(); }
  int32_t GetDigestAlgorithm() const;
  void SetDigestAlgorithm(int32_t Algorithm);

  void LoadAttributes();
  // Rebuilds the signer's signed attributes; used by signing only.
  void SaveSignedAttributes();
  void SaveUnsignedAttributes();
  void BuildUnsignedAttributes(TElPKCS7Attributes& Target);
  ByteArray EncodeSignerInfo();
  ByteArray EncodeCertificateValues();

  // Signing (cms_signature_sign.cpp). Chain certificates missing from the
  // message's certificate set are added to it.
  void Sign(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain = nullptr);
  void SignExternal(const TElX509Certificate* Certificate, const TSBCMSExternalSignEvent& Handler, void* CallerObject,
                    TElCustomCertStorage* Chain = nullptr);
  void SignExternal(const TElX509Certificate* Certificate, const TSBCMSExternalSignEvent& Handler, int32_t Mode,
                    void* CallerObject, TElCustomCertStorage* Chain = nullptr);
  void SignCore(const TElX509Certificate* Certificate, bool External, const TSBCMSExternalSignEvent* Handler,
                int32_t Mode, void* CallerObject);
  ByteArray CalculateContentDigest(const TElCMSContent& Content);
  // Digest of Data under the algorithm a digest or signature OID names.
  ByteArray HashData(ByteSpan OID, ByteSpan Data);
  // The digest algorithm a digest or signature algorithm OID names.
  static int32_t DigestAlgorithmOf(ByteSpan OID);
  void SetSignerIdentifier(const TElX509Certificate& Certificate);
  // Two-step signing (cms_signature_async.cpp). Method 0: the service signs
  // a digest; 1: it returns the whole signature. DCParameters' method wins.
  std::unique_ptr<TElDCAsyncState> InitiateAsyncSign(const TElX509Certificate* Certificate,
                                                     TElCustomCertStorage* Chain, const TElDCParameters* DCParameters,
                                                     int32_t Method, ByteSpan UserData);
  std::unique_ptr<TElDCAsyncState> InitiateAsyncSign(const TElDCParameters* DCParameters, int32_t Method,
                                                     ByteSpan UserData) {
    return InitiateAsyncSign(nullptr, nullptr, DCParameters, Method, UserData);
  }
  // The answer must be a value (or a signature) over what was prepared
  // here; nothing changes when it is not.
  void CompleteAsyncSign(const TElDCAsyncState& State);
  static ByteArray ExtractAsyncData(const TElDCAsyncState& State);
  // Whether a signer info a two-step service returned verifies under
  // Certificate (nullptr: the one of Certificates it names): over its signed
  // attributes, whose message digest must be MessageDigest when given, or
  // over DataDigest when it has none.
  static bool AnswerVerifies(const TElPKCS7Signer& Signer, TElCustomCertStorage* Certificates,
                             const TElX509Certificate* Certificate, ByteSpan MessageDigest, ByteSpan DataDigest);
  // The value under Certificate's key over SignedDigest (or, liberally,
  // AsReadDigest), with the signer's algorithm fields.
  TSBCMSSignatureValidity VerifyValue(const TElX509Certificate& Certificate, const ByteArray& SignedDigest,
                                      const ByteArray& AsReadDigest, const ByteArray& Value);
  void FillSigningCertificate(const TElX509Certificate& Certificate);
  // False when the progress handler cancels.
  bool DoProgress(int64_t Total, int64_t Done);
  TSBCMSBeforeSignEvent OnBeforeSign;
  TSBCMSProgressEvent OnProgress;

  bool GetUnsigned() const noexcept { return FUnsigned; }
  int32_t GetSignatureAlgorithm() const noexcept { return FSignatureAlgorithm; }
  void SetSignatureAlgorithm(int32_t Value) noexcept { FSignatureAlgorithm = Value; }
  TSBCMSSigningOptions GetSigningOptions() const noexcept { return FSigningOptions; }
  void SetSigningOptions(TSBCMSSigningOptions Value) noexcept { FSigningOptions = Value; }
  bool HasOption(TSBCMSSigningOption Option) const noexcept { return (FSigningOptions >> Option) & 1u; }

  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan OID) { FContentType = ToByteArray(OID); }
  const std::string& GetMIMEType() const noexcept { return FMIMEType; }
  void SetMIMEType(const std::string& Value) { FMIMEType = Value; }
  TDateTime GetSigningTime() const noexcept { return FSigningTime; }
  void SetSigningTime(TDateTime Value) noexcept { FSigningTime = Value; }
  const ByteArray& GetContentIdentifier() const noexcept { return FContentIdentifier; }
  void SetContentIdentifier(ByteSpan Value) { FContentIdentifier = ToByteArray(Value); }
  const ByteArray& GetMessageDigest() const noexcept { return FMessageDigest; }

  TElCMSSignaturePolicy& GetSignaturePolicy() noexcept { return *FSignaturePolicy; }
  TElCMSSigningCertificate& GetSigningCertificate() noexcept { return *FSigningCertificate; }
  TElCMSContentHints& GetContentHints() noexcept { return *FContentHints; }
  TElCMSContentReference& GetContentReference() noexcept { return *FContentReference; }
  TElCMSCommitmentTypeIndication& GetCommitmentTypeIndication() noexcept { return *FCommitmentTypeIndication; }
  TElCMSSignerLocation& GetSignerLocation() noexcept { return *FSignerLocation; }
  TElCMSSignerAttributes& GetSignerAttributes() noexcept { return *FSignerAttributes; }
  TElCMSCertificateRefs& GetCertificateRefs() noexcept { return *FCertificateRefs; }
  TElCMSRevocationRefs& GetRevocationRefs() noexcept { return *FRevocationRefs; }
  TElCMSRevocationValues& GetRevocationValues() noexcept { return *FRevocationValues; }
  TElMemoryCertStorage& GetCertificateValues() noexcept { return *FCertificateValues; }
  TElCMSSignaturePolicyStore& GetSignaturePolicyStore() noexcept { return *FSignaturePolicyStore; }
  TElPKCS7Attributes& GetOtherSignedAttributes() noexcept { return *FOtherSignedAttributes; }
  TElPKCS7Attributes& GetOtherUnsignedAttributes() noexcept { return *FOtherUnsignedAttributes; }
  bool GetHasArchiveTimestampsV2V3() const noexcept { return FHasArchiveTimestampsV2V3; }

  bool GetUsePSS() const noexcept { return FUsePSS; }
  void SetUsePSS(bool Value) noexcept { FUsePSS = Value; }
  bool GetUseMessageDigestCache() const noexcept { return FUseMessageDigestCache; }
  void SetUseMessageDigestCache(bool Value) noexcept { FUseMessageDigestCache = Value; }
  TElCustomCertStorage* GetExtraCertificates() const noexcept { return FExtraCertificates; }
  void SetExtraCertificates(TElCustomCertStorage* Value) noexcept { FExtraCertificates = Value; }
  bool GetLegacyContentMode() const noexcept { return FLegacyContentMode; }
  void SetLegacyContentMode(bool Value) noexcept { FLegacyContentMode = Value; }
  bool GetLiberalVerification() const noexcept { return FLiberalVerification; }
  void SetLiberalVerification(bool Value) noexcept { FLiberalVerification = Value; }
  uint8_t GetValidationStatus() const noexcept { return FValidationStatus; }
  // The verdict on the signer's chain, written by the CAdES processor.
  uint8_t GetChainValidity() const noexcept { return FChainValidity; }
  void SetChainValidity(uint8_t Value) noexcept { FChainValidity = Value; }
  uint32_t GetChainValidityReasons() const noexcept { return FChainValidityReasons; }
  void SetChainValidityReasons(uint32_t Value) noexcept { FChainValidityReasons = Value; }
  const std::string& GetChainValidationDetails() const noexcept { return FChainValidationDetails; }
  void SetChainValidationDetails(const std::string& Value) { FChainValidationDetails = Value; }
  int32_t GetSigningCertificatesHashAlgorithm() const noexcept { return FSigningCertificatesHashAlgorithm; }
  void SetSigningCertificatesHashAlgorithm(int32_t Value) noexcept { FSigningCertificatesHashAlgorithm = Value; }
  TElMemoryCertStorage& GetValidationCertificates() noexcept { return *FValidationCertificates; }
  TElMemoryCRLStorage& GetValidationCRLs() noexcept { return *FValidationCRLs; }

  // Time-stamps (cms_signature_timestamps.cpp). Each asks Client for a token
  // over the imprint of its kind and returns the new entry's index in its
  // list, or -1 when the reply is empty.
  int32_t Timestamp(TElMessageTimestamper* Client);
  int32_t TimestampContent(TElMessageTimestamper* Client);
  int32_t AddContentTimestamp(ByteSpan Token);
  int32_t AddValidationTimestamp(TElMessageTimestamper* Client, TSBCMSTimestampType Kind);
  // The imprint of a validation time-stamp: Index is its position among the
  // validation time-stamps (-1 for a new one), TimeLimit its generation time
  // (0 for a new one); an empty HashIndex is built and returned. T1 and T2
  // are the legacy imprints, computed only WithAlternatives.
  ByteArray CalculateValidationTimestampHash(TSBCMSTimestampType Kind, int32_t HashAlgorithm, int32_t Index,
                                             bool WithAlternatives, ByteArray& T1, ByteArray& T2, TDateTime TimeLimit,
                                             ByteArray& HashIndex, bool HashIndexV3);
  // A new index over the owning message and the unsigned attributes U.
  ByteArray BuildATSHashIndex(int32_t HashAlgorithm, TElPKCS7Attributes& U);
  // Whether every element a stored index lists is still there. Never raises.
  bool CheckATSHashIndex(ByteSpan HashIndex, bool HashIndexV3);
  // Feeds Content to Hash: its stored encoding unless Plain, else its data.
  static void HashContent(TElHashFunction& Hash, const TElCMSContent& Content, bool Plain);

  // Checks the message digest and the signature value (not the chain) and
  // records ValidationStatus; OnCertificateNeeded supplies a signer
  // certificate no storage holds.
  TSBCMSSignatureValidity Validate();
  TSBCMSSignatureValidity VerifySignerInfo(const TSBCMSCertificateNeededEvent& Handler);
  // The signer certificate: of the certificates the identifier names in this
  // signature, its owners and their storages, the only one, or the one whose
  // key verifies the value; otherwise what Handler supplies.
  TElCertificateRef FindSignerCertificate(const TSBCMSCertificateNeededEvent& Handler);
  TElCertificateRef GetSignerCertificate() { return FindSignerCertificate(nullptr); }
  // Of Candidates (certificates the identifier names), the only one, or the
  // one whose key verifies the value; nullptr when several and none does.
  TElCertificateRef ChooseSignerCertificate(const std::vector<TElCertificateRef>& Candidates);
  // Criteria that find the certificate the signer identifier names.
  void SetSignerLookupCriteria(TElCertificateLookup& Lookup, TSBLookupOptions Options) const;
  // Set by Validate when the signer digests with MD2 or MD5.
  bool GetWeakDigestAlgorithm() const noexcept { return FWeakDigestAlgorithm; }
  // What the last choice among several candidates spent verifying the value
  // under them, and whether the budget stopped it before all were tried
  // (the signer is then unknown, not missing).
  const TElSignerCandidateBudget& GetSignerLookup() const noexcept { return FSignerLookup; }
  TSBCMSCertificateNeededEvent OnCertificateNeeded;
  TSBCMSBeforeVerifyEvent OnBeforeVerify;

private:
  TElCMSSignature(TElCMSNode* Owner, const TElPKCS7Signer* Signer);
  std::vector<TElCertificateRef> FindSignerCandidates();
  TElCertificateRef SuppliedSignerCertificate(const TSBCMSCertificateNeededEvent& Handler);
  // The digest the value signs (and the one over the attributes as read);
  // anything but csvValid is the verdict already.
  TSBCMSSignatureValidity SignerDigests(ByteArray& SignedDigest, ByteArray& AsReadDigest);
  TSBCMSSignatureValidity VerifyWithCandidates(const std::vector<TElCertificateRef>& Candidates,
                                               const ByteArray& SignedDigest, const ByteArray& AsReadDigest,
                                               TElCertificateRef* Chosen = nullptr);
  void ClearTypedState();
  void LoadUnsignedAttributes();
  void LoadSignedAttributes();
  bool LoadUnsignedAttribute(ByteSpan Type, const TElByteArrayList& Values);
  bool LoadSignedAttribute(ByteSpan Type, const TElByteArrayList& Values);
  bool LoadTimestamps(const TElByteArrayList& Values, TSBCMSTimestampType Kind);
  void UpdateArchiveTimestamps(TElPKCS7Attributes& Attributes);
  void PrepareSigning(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain);
  ByteArray SigningDigest();
  int32_t RequestTimestamp(TElMessageTimestamper* Client, ByteSpan Digest, ByteArray& Reply);
  void UnsignedForTimestamps(TElPKCS7Attributes& U);
  void PrepareArchival();
  ByteArray ArchiveV1Hash(TElHashFunction& M, TElHashFunction* A, int32_t Index);
  ByteArray ArchiveV2Hash(TElHashFunction& M, TElHashFunction* A, ByteArray& T2, int32_t Index);
  ByteArray ArchiveV3Hash(TElHashFunction& M, int32_t HashAlgorithm, ByteArray& HashIndex, bool HashIndexV3);
  ByteArray DigestToSign(bool External, int32_t Mode);
  void SetSignatureFields(int32_t PKAlgorithm, bool PSS, int32_t Salt, int32_t MGF, int32_t Trailer);
  void TwoStepPSSSettings(const TElX509Certificate* Certificate, int32_t& Salt, int32_t& MGF, int32_t& Trailer);
  void CompleteAsyncPKCS1(const TElDCOperationResponseMessage& Response, ByteSpan OperationID);
  void CompleteAsyncPKCS7(const TElDCOperationResponseMessage& Response, ByteSpan LocalDigest);

  std::unique_ptr<TElPKCS7Signer> FSigner;
  std::vector<std::unique_ptr<TElCMSSignature>> FCountersignatures;
  std::vector<std::unique_ptr<TElCMSTimestamp>> FTimestamps;
  std::vector<std::unique_ptr<TElCMSTimestamp>> FContentTimestamps;
  std::vector<std::unique_ptr<TElCMSTimestamp>> FValidationTimestamps;
  std::unique_ptr<TElPKCS7Attributes> FOtherSignedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FOtherUnsignedAttributes;
  TElCMSNode* FOwner = nullptr;
  bool FUnsigned = true;
  int32_t FSignatureAlgorithm = 0x7FFF;
  TSBCMSSigningOptions FSigningOptions = SB_CMS_NEW_SIGNATURE_OPTIONS;
  ByteArray FContentType;
  std::string FMIMEType;
  TDateTime FSigningTime = 0;
  std::unique_ptr<TElCMSSignaturePolicy> FSignaturePolicy;
  std::unique_ptr<TElCMSSigningCertificate> FSigningCertificate;
  std::unique_ptr<TElCMSContentHints> FContentHints;
  ByteArray FContentIdentifier;
  std::unique_ptr<TElCMSContentReference> FContentReference;
  std::unique_ptr<TElCMSCommitmentTypeIndication> FCommitmentTypeIndication;
  std::unique_ptr<TElCMSSignerLocation> FSignerLocation;
  std::unique_ptr<TElCMSCertificateRefs> FCertificateRefs;
  std::unique_ptr<TElMemoryCertStorage> FCertificateValues;
  std::unique_ptr<TElCMSRevocationRefs> FRevocationRefs;
  std::unique_ptr<TElCMSRevocationValues> FRevocationValues;
  ByteArray FMessageDigest;
  bool FWeakDigestAlgorithm = false;
  TElSignerCandidateBudget FSignerLookup;
  std::unique_ptr<TElCMSSignerAttributes> FSignerAttributes;
  std::unique_ptr<TElCMSSignaturePolicyStore> FSignaturePolicyStore;
  bool FUsePSS = false;
  bool FUseMessageDigestCache = false;
  uint8_t FValidationStatus = 14;
  uint8_t FChainValidity = 4;  // cvChainUnvalidated
  uint32_t FChainValidityReasons = 0;
  std::string FChainValidationDetails;
  TElCustomCertStorage* FExtraCertificates = nullptr;
  bool FLegacyContentMode = false;
  bool FLiberalVerification = true;
  bool FHasArchiveTimestampsV2V3 = false;
  int32_t FSigningCertificatesHashAlgorithm = 0x7104;
  std::unique_ptr<TElMemoryCertStorage> FValidationCertificates;
  std::unique_ptr<TElMemoryCRLStorage> FValidationCRLs;
};

}  // namespace ovik
