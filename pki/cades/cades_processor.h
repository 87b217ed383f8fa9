/*
 * Validates CAdES signatures, tests which level they reach, signs at a chosen level and raises
 * signed signatures to higher ones. One processor works on the signature given by its constructor
 * or SetSignature, with the settings, trusted certificates and event handlers stored in it.
 * Validation walks from that signature into countersignatures and time-stamps, and keeps the
 * certificates, CRLs and OCSP responses involved in revocation records. Level tests leave their
 * findings in the level flags, while validation answers with a result code. Settings and handlers
 * therefore have to be in place before an operation starts, and its findings read before the next
 * one.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/object.h"

namespace ovik {

// Forward declarations are enough here because these types appear only behind pointers, references
// and smart pointers. A caller that destroys a returned std::unique_ptr of TElDCAsyncState needs
// the full definition of that type, since deleting through the pointer requires it.
class TElATSHashIndexProcessor;
class TElX509CertificateValidator;
class TElMessageTimestamper;
class TElAbstractCRL;
class TElCustomTSPClient;
class TElDCParameters;
class TElDCAsyncState;

// These codes are arguments for RaiseCAdESError and travel in exceptions. They are separate from
// the result codes 0, 1 and 2 that the processing operations return, so a caller has to handle
// both channels.
constexpr int32_t SB_CADES_ERROR_SIGNING_CERTIFICATE_NOT_FOUND = 0x2501;
constexpr int32_t SB_CADES_ERROR_NO_SIGNATURE = 0x2502;
// Too many certificates name the signer to try them all within the lookup's
// budget (GetSignerCandidateBudget): the signer is unknown, not missing.
constexpr int32_t SB_CADES_ERROR_SIGNER_LOOKUP_BUDGET_REACHED = 0x2503;
constexpr int32_t SB_CADES_ERROR_NO_TSP_CLIENT = 0x2504;
constexpr int32_t SB_CADES_ERROR_CANNOT_MODIFY = 0x2511;
constexpr int32_t SB_CADES_ERROR_TIMESTAMP_MISMATCH = 0x2512;
constexpr int32_t SB_CADES_ERROR_INCOMPLETE_VALIDATION_INFO = 0x2513;
constexpr int32_t SB_CADES_ERROR_NO_SIGNATURE_TIMESTAMP = 0x2514;
constexpr int32_t SB_CADES_ERROR_BAD_SIGNATURE_STATE = 0x2521;
constexpr int32_t SB_CADES_ERROR_CANNOT_UPGRADE = 0x2522;

// Inherits the base constructors, so it is built with the same arguments as its base. Catch it by
// reference: catching by value as the base type would slice it and ClassName would then give the
// base's answer.
class EElCAdESSignatureProcessorError : public ERozozuRazivuzeError {
public:
  using ERozozuRazivuzeError::ERozozuRazivuzeError;
  // The name is a string literal, so the pointer stays valid for the whole run and must not be
  // freed. Renaming the class does not change the text; both have to be edited together.
  const char* ClassName() const noexcept override { return "EElCAdESSignatureProcessorError"; }
};

// Raises the processor's error for Code with its message.
[[noreturn]] void RaiseCAdESError(int32_t Code);

// Certificates, CRLs and OCSP responses: either what was consulted for one
// certificate, or a bag of validation data.
class TElCAdESRevocationInfo : public TObject {
public:
  // Has to create both storages, because GetCertificates and GetCRLs dereference their pointers
  // without a test.
  TElCAdESRevocationInfo();
  ~TElCAdESRevocationInfo() override;
  // The unique_ptr members already rule out copying. Declaring the copy operations as deleted also
  // keeps the compiler from supplying moves, so instances are passed by reference or held through
  // a pointer, as FCertificateRevocationInfo does.
  TElCAdESRevocationInfo(const TElCAdESRevocationInfo&) = delete;
  TElCAdESRevocationInfo& operator=(const TElCAdESRevocationInfo&) = delete;

  // Must leave FCertificates and FCRLs pointing at live storages. Resetting either pointer to null
  // would make the next GetCertificates or GetCRLs call undefined behaviour.
  void Clear();
  int32_t AddOCSPResponse(const TElOCSPResponse* Response);
  // The pointer is borrowed from the list, which owns the response. It must not be deleted by the
  // caller and dies when its entry is removed or this object is destroyed.
  TElOCSPResponse* GetOCSPResponse(int32_t Index) const;
  // The cast matches the signed 32-bit indexes used by the other methods. Valid indexes run from 0
  // to the count minus one, so with a count of 3 the last one is 2, and an empty list has none.
  int32_t GetOCSPResponseCount() const noexcept { return int32_t(FOCSPResponses.size()); }
  int32_t IndexOfOCSPResponse(const TElOCSPResponse* Response) const;

  TElMemoryCertStorage& GetCertificates() noexcept { return *FCertificates; }
  TElMemoryCRLStorage& GetCRLs() noexcept { return *FCRLs; }

private:
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  std::unique_ptr<TElMemoryCRLStorage> FCRLs;
  // Holding each response through its own unique_ptr keeps its address fixed when the vector
  // grows, so a pointer obtained from GetOCSPResponse survives later additions.
  std::vector<std::unique_ptr<TElOCSPResponse>> FOCSPResponses;
};

// Bits of LevelFlags: what a level test found missing.
constexpr uint32_t SB_CADES_LEVEL_NO_MESSAGE_DIGEST = 0x2;
// Every level constant is a distinct single bit, so several findings fit in one value. A signature
// lacking both the signing certificate attribute (0x8) and a signature time-stamp (0x20) gives
// 0x28; test with a bitwise AND, since comparing 0x28 with either constant for equality fails.
constexpr uint32_t SB_CADES_LEVEL_NO_CONTENT_TYPE = 0x4;
constexpr uint32_t SB_CADES_LEVEL_NO_SIGNING_CERTIFICATE = 0x8;
constexpr uint32_t SB_CADES_LEVEL_NO_POLICY = 0x10;
constexpr uint32_t SB_CADES_LEVEL_NO_SIGNATURE_TIMESTAMP = 0x20;
constexpr uint32_t SB_CADES_LEVEL_NO_CERTIFICATE_REFS = 0x40;
constexpr uint32_t SB_CADES_LEVEL_NO_REVOCATION_REFS = 0x80;
constexpr uint32_t SB_CADES_LEVEL_NO_CERTIFICATE_VALUES = 0x100;
constexpr uint32_t SB_CADES_LEVEL_NO_REVOCATION_VALUES = 0x200;
constexpr uint32_t SB_CADES_LEVEL_NO_X_TIMESTAMP = 0x400;
constexpr uint32_t SB_CADES_LEVEL_NO_ARCHIVE_TIMESTAMP = 0x800;
constexpr uint32_t SB_CADES_LEVEL_NOT_BASELINE_LT = 0x1000;
constexpr uint32_t SB_CADES_LEVEL_INCOMPLETE = 0x2000;
constexpr uint32_t SB_CADES_LEVEL_NO_SIGNING_TIME = 0x8000;
// This bit and the one after it lie above the low 16 bits, so the flags have to be kept in a
// 32-bit variable. Stored in 16 bits, 0x10000 would turn into 0 and the finding would vanish.
constexpr uint32_t SB_CADES_LEVEL_POLICY_STORE_WITHOUT_POLICY = 0x10000;
// A time-stamp of a kind the level needs is there but did not load.
constexpr uint32_t SB_CADES_LEVEL_INVALID_TIMESTAMP = 0x20000;

// Result codes of the processing operations.
enum : int32_t { cadesValid = 0, cadesInvalid = 1, cadesUndetermined = 2 };

// Signature kinds passed to the events.
enum : int32_t { cskSignature = 1, cskCountersignature = 2, cskTimestampSigner = 3 };

// The worse of two results: 1 over 2 over 0.
int32_t CAdESCombineResults(int32_t A, int32_t B) noexcept;

// Findings such as the level flags, chain validity, log and revocation records live in members,
// not in return values. There is no lock among them, so one instance must not be used from two
// threads at once, and an event handler that starts another operation on the same instance can
// overwrite findings still in use.
class TElCAdESSignatureProcessor : public TComponent {
public:
  TElCAdESSignatureProcessor();
  // Explicit, so that a signature pointer is not silently turned into a temporary processor where
  // a processor is expected.
  explicit TElCAdESSignatureProcessor(TElCMSSignature* Signature);
  ~TElCAdESSignatureProcessor() override;
  TElCAdESSignatureProcessor(const TElCAdESSignatureProcessor&) = delete;
  TElCAdESSignatureProcessor& operator=(const TElCAdESSignatureProcessor&) = delete;

  // The signature is kept as a plain pointer, which does not keep it alive. It has to outlast its
  // use here or be replaced before it is destroyed.
  void SetSignature(TElCMSSignature* Signature);
  TElCMSSignature* GetSignature() const noexcept { return FSignature; }

  // Returns cadesValid, cadesInvalid or cadesUndetermined. The numbers do not rise with severity:
  // invalid is 1 and undetermined is 2, yet CAdESCombineResults(1, 2) gives 1. Taking the larger
  // number would hide a definite failure behind an unknown, so merge results with that function.
  int32_t Validate();
  // References and values are separate switches because the levels differ: CAdES-C needs only
  // references to the validation data, while the long forms also carry the certificates and
  // revocation data themselves. The four flags are all bool, so arguments in the wrong order
  // compile without a warning.
  int32_t ProcessValidationData(bool AddRefs, bool AddValues, bool IntoMessage, bool Completeness);
  TDateTime GetEarliestValidTimestampTime() const;

  // Level tests (cades_levels.cpp). Each records in LevelFlags what it found
  // missing; with Check the embedded validation data must also be complete.
  bool IsBES();
  // EPES is BES plus a signature policy identifier among the signed attributes, hence the separate
  // missing-policy bit in the level flags.
  bool IsEPES();
  bool IsT();
  bool IsC(bool Check = false);
  bool IsX(bool Check = false);
  // Type 1 and type 2 differ in what the extra time-stamp covers. Type 1 covers the signature
  // value, the signature time-stamp and the references; type 2 covers the references only.
  bool IsXType1(bool Check = false);
  bool IsXType2(bool Check = false);
  // X-Long and X-L are different tests. X-Long is the C level with the certificate and revocation
  // values added; X-L also needs a type 1 or type 2 time-stamp over the references.
  bool IsXLong(bool Check = false);
  bool IsXL(bool Check = false);
  bool IsXLType1(bool Check = false);
  bool IsXLType2(bool Check = false);
  bool IsA(bool Check = false);
  bool IsBaselineB();
  bool IsBaselineT();
  bool IsBaselineLT(bool Check = false);
  bool IsBaselineLTA(bool Check = false);
  // The extended names are plain forwards to the tests above, so they give the same answer and
  // write the same level flags. A change to IsBES or its siblings changes both sets of names.
  bool IsExtendedBES() { return IsBES(); }
  bool IsExtendedEPES() { return IsEPES(); }
  bool IsExtendedT() { return IsT(); }
  bool IsExtendedC(bool Check = false) { return IsC(Check); }
  bool IsExtendedX(bool Check = false) { return IsX(Check); }
  bool IsExtendedXType1(bool Check = false) { return IsXType1(Check); }
  bool IsExtendedXType2(bool Check = false) { return IsXType2(Check); }
  bool IsExtendedXLong(bool Check = false) { return IsXLong(Check); }
  bool IsExtendedXL(bool Check = false) { return IsXL(Check); }
  bool IsExtendedXLType1(bool Check = false) { return IsXLType1(Check); }
  bool IsExtendedXLType2(bool Check = false) { return IsXLType2(Check); }
  bool IsExtendedA(bool Check = false) { return IsA(Check); }
  bool CanUpgradeToT();
  bool CanUpgradeToC();
  bool CanUpgradeToX();
  bool CanUpgradeToXL();
  bool CanUpgradeToA();
  bool CanUpgradeToBaselineLT() { return true; }
  bool CanUpgradeToBaselineLTA() { return true; }

  // Creation at a level (cades_signing.cpp). ContentType holds OID content
  // octets; empty means id-data.
  void SignBES(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType = {});
  // ContentType, PolicyID and PolicyHash share one type, as do the URI, organization and explicit
  // text. The compiler cannot notice two of them swapped, so keep this order in step with
  // SetupPolicy and the forwarding methods. The policy is a signed attribute and cannot be added
  // once the signature exists.
  void SignEPES(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                ByteSpan PolicyID, int32_t PolicyHashAlgorithm, ByteSpan PolicyHash, const std::string& PolicyURI,
                const std::string& NoticeOrganization, const std::vector<int32_t>& NoticeNumbers,
                const std::string& ExplicitText);
  // Unlike SignBES, this has no default for ContentType because a required TSP client follows it.
  // Pass an empty span explicitly to get id-data.
  void SignT(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
             TElCustomTSPClient* TSPClient);
  void SignC(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
             TElCustomTSPClient* TSPClient, bool IncludeValues);
  // TSPClient serves the signature time-stamp and XTSPClient the one over the references, so the
  // two can come from different authorities. Both have the same type, so swapped arguments still
  // compile.
  void SignXType1(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                  TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void SignXType2(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                  TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void SignXLType1(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                   TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void SignXLType2(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                   TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void SignBaselineB(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType = {}) {
    SignBES(Certificate, Chain, ContentType);
  }
  void SignBaselineT(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                     TElCustomTSPClient* TSPClient) {
    SignT(Certificate, Chain, ContentType, TSPClient);
  }
  void SignBaselineLT(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                      TElCustomTSPClient* TSPClient);
  // Has no ContentType parameter, unlike SignBaselineLT. The second client is for the archive
  // time-stamp and may differ from the one that stamps the signature.
  void SignBaselineLTA(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                       TElCustomTSPClient* TSPClient, TElCustomTSPClient* ArchiveTSPClient);
  void SignExtendedBES(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType = {}) {
    SignBES(Certificate, Chain, ContentType);
  }
  void SignExtendedEPES(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                        ByteSpan PolicyID, int32_t PolicyHashAlgorithm, ByteSpan PolicyHash,
                        const std::string& PolicyURI, const std::string& NoticeOrganization,
                        const std::vector<int32_t>& NoticeNumbers, const std::string& ExplicitText) {
    SignEPES(Certificate, Chain, ContentType, PolicyID, PolicyHashAlgorithm, PolicyHash, PolicyURI,
             NoticeOrganization, NoticeNumbers, ExplicitText);
  }
  void SignExtendedT(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                     TElCustomTSPClient* TSPClient) {
    SignT(Certificate, Chain, ContentType, TSPClient);
  }
  void SignExtendedC(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                     TElCustomTSPClient* TSPClient, bool IncludeValues) {
    SignC(Certificate, Chain, ContentType, TSPClient, IncludeValues);
  }
  void SignExtendedXType1(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                          TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
    SignXType1(Certificate, Chain, ContentType, TSPClient, XTSPClient);
  }
  void SignExtendedXType2(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                          TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
    SignXType2(Certificate, Chain, ContentType, TSPClient, XTSPClient);
  }
  void SignExtendedXLType1(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                           TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
    SignXLType1(Certificate, Chain, ContentType, TSPClient, XTSPClient);
  }
  void SignExtendedXLType2(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
                           TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient) {
    SignXLType2(Certificate, Chain, ContentType, TSPClient, XTSPClient);
  }
  // The other extended creations forward to the plain method of the same level; this one goes
  // through SignBaselineLTA, so its output follows whatever that method does.
  void SignExtendedA(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain,
                     TElCustomTSPClient* TSPClient, TElCustomTSPClient* ArchiveTSPClient) {
    SignBaselineLTA(Certificate, Chain, TSPClient, ArchiveTSPClient);
  }

  // Two-step creation: the state is completed with
  // TElCMSSignature::CompleteAsyncSign.
  std::unique_ptr<TElDCAsyncState> SignBESAsyncBegin(const TElX509Certificate* Certificate,
                                                     TElCustomCertStorage* Chain, ByteSpan ContentType,
                                                     const TElDCParameters* Params, ByteSpan Data);
  // The result is owned by the caller through unique_ptr. The policy arguments are needed in this
  // first step, since they become signed attributes and so belong to what the signature covers.
  std::unique_ptr<TElDCAsyncState> SignEPESAsyncBegin(const TElX509Certificate* Certificate,
                                                      TElCustomCertStorage* Chain, ByteSpan ContentType,
                                                      ByteSpan PolicyID, int32_t PolicyHashAlgorithm,
                                                      ByteSpan PolicyHash, const std::string& PolicyURI,
                                                      const std::string& NoticeOrganization,
                                                      const std::vector<int32_t>& NoticeNumbers,
                                                      const std::string& ExplicitText, const TElDCParameters* Params,
                                                      ByteSpan Data);
  std::unique_ptr<TElDCAsyncState> SignBaselineBAsyncBegin(const TElX509Certificate* Certificate,
                                                           TElCustomCertStorage* Chain, ByteSpan ContentType,
                                                           const TElDCParameters* Params, ByteSpan Data) {
    return SignBESAsyncBegin(Certificate, Chain, ContentType, Params, Data);
  }
  std::unique_ptr<TElDCAsyncState> SignExtendedBESAsyncBegin(const TElX509Certificate* Certificate,
                                                             TElCustomCertStorage* Chain, ByteSpan ContentType,
                                                             const TElDCParameters* Params, ByteSpan Data) {
    return SignBESAsyncBegin(Certificate, Chain, ContentType, Params, Data);
  }
  std::unique_ptr<TElDCAsyncState> SignExtendedEPESAsyncBegin(
      const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType, ByteSpan PolicyID,
      int32_t PolicyHashAlgorithm, ByteSpan PolicyHash, const std::string& PolicyURI,
      const std::string& NoticeOrganization, const std::vector<int32_t>& NoticeNumbers,
      const std::string& ExplicitText, const TElDCParameters* Params, ByteSpan Data) {
    return SignEPESAsyncBegin(Certificate, Chain, ContentType, PolicyID, PolicyHashAlgorithm, PolicyHash, PolicyURI,
                              NoticeOrganization, NoticeNumbers, ExplicitText, Params, Data);
  }

  // Upgrades of a signed signature (cades_signing.cpp).
  void UpgradeToT(TElCustomTSPClient* TSPClient);
  // Works on unsigned attributes, which the signature value does not cover. That is why validation
  // data and time-stamps can be added after signing without the signer's private key.
  void AddValidationReferences(bool IncludeValues);
  // The signature time-stamp belongs below the references: CAdES-C is built on the T level.
  // IncludeValues chooses whether the data itself goes in along with its references.
  void UpgradeToC(TElCustomTSPClient* TSPClient, bool IncludeValues);
  void AddXType1Timestamp(TElCustomTSPClient* XTSPClient);
  void AddXType2Timestamp(TElCustomTSPClient* XTSPClient);
  void UpgradeToXType1(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void UpgradeToXType2(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void AddXLType1Timestamp(TElCustomTSPClient* XTSPClient);
  void AddXLType2Timestamp(TElCustomTSPClient* XTSPClient);
  void UpgradeToXLType1(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void UpgradeToXLType2(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient);
  void UpgradeToBaselineLT(TElCustomTSPClient* TSPClient);
  // An archive time-stamp protects what is in the signature when it is made, so the validation
  // data has to be embedded first. Data added afterwards would lie outside its protection.
  void UpgradeToBaselineLTA(TElCustomTSPClient* TSPClient, TElCustomTSPClient* ArchiveTSPClient);
  void UpgradeToExtendedA(TElCustomTSPClient* TSPClient, TElCustomTSPClient* ArchiveTSPClient);

  // Steps shared by the creations.
  void PrepareSigning(ByteSpan ContentType);
  // Takes ContentType as well as the policy, whereas DoSign takes neither. Content type and policy
  // are signed attributes, so they have to be set before DoSign or DoSignAsyncBegin computes the
  // signature.
  void SetupPolicy(ByteSpan ContentType, ByteSpan PolicyID, int32_t PolicyHashAlgorithm, ByteSpan PolicyHash,
                   const std::string& PolicyURI, const std::string& NoticeOrganization,
                   const std::vector<int32_t>& NoticeNumbers, const std::string& ExplicitText);
  void DoSign(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain);
  std::unique_ptr<TElDCAsyncState> DoSignAsyncBegin(const TElX509Certificate* Certificate,
                                                    TElCustomCertStorage* Chain, const TElDCParameters* Params,
                                                    ByteSpan Data);
  // Revocation data issued before a signature was made may not yet show a recent revocation.
  // Pausing between the signature time-stamp and the collection of that data gives the issuers
  // time to publish it.
  void WaitGracePeriod();
  // The grace-period pause in milliseconds; 64-bit, so that long periods do
  // not wrap. Negative periods give no pause.
  static int64_t GracePeriodMilliseconds(int32_t Seconds) noexcept;

  // Settings.
  uint32_t GetLevelFlags() const noexcept { return FLevelFlags; }
  bool GetUseSigningCertificateV2() const noexcept { return FUseSigningCertificateV2; }
  void SetUseSigningCertificateV2(bool V) noexcept { FUseSigningCertificateV2 = V; }
  TDateTime GetValidationMoment() const noexcept { return FValidationMoment; }
  void SetValidationMoment(TDateTime V) noexcept { FValidationMoment = V; }
  bool GetForceCompleteChainValidation() const noexcept { return FForceCompleteChainValidation; }
  void SetForceCompleteChainValidation(bool V) noexcept { FForceCompleteChainValidation = V; }
  bool GetIgnoreChainValidationErrors() const noexcept { return FIgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool V) noexcept { FIgnoreChainValidationErrors = V; }
  bool GetIgnoreSignatureValidationErrors() const noexcept { return FIgnoreSignatureValidationErrors; }
  void SetIgnoreSignatureValidationErrors(bool V) noexcept { FIgnoreSignatureValidationErrors = V; }
  TElSignedCMSMessage* GetMessage() const noexcept { return FMessage; }
  void SetMessage(TElSignedCMSMessage* V) noexcept { FMessage = V; }
  // Returns the object behind a unique_ptr without a test, so the pointer must be non-null for the
  // processor's whole life. The reference is live: what the caller adds through it is seen by the
  // processor at once.
  TElCAdESRevocationInfo& GetKnownRevocationInfo() noexcept { return *FKnownRevocationInfo; }
  TElCAdESRevocationInfo& GetCollectedRevocationInfo() noexcept { return *FCollectedRevocationInfo; }
  bool GetValidateTimestamps() const noexcept { return FValidateTimestamps; }
  void SetValidateTimestamps(bool V) noexcept { FValidateTimestamps = V; }
  bool GetValidateCountersignatures() const noexcept { return FValidateCountersignatures; }
  void SetValidateCountersignatures(bool V) noexcept { FValidateCountersignatures = V; }
  int32_t GetCertificateRevocationInfoCount() const noexcept { return int32_t(FCertificateRevocationInfo.size()); }
  // Lends a record that stays owned by the processor. Use indexes below
  // GetCertificateRevocationInfoCount, and do not keep the pointer beyond an operation that
  // rebuilds the records.
  TElCAdESRevocationInfo* GetCertificateRevocationInfo(int32_t Index) const;
  TElMemoryCertStorage* GetTrustedCertificates() const noexcept { return FTrustedCertificates; }
  // Only the pointer is stored, so the storage must stay alive while the processor may use it, and
  // later changes to its contents are visible here.
  void SetTrustedCertificates(TElMemoryCertStorage* V) noexcept { FTrustedCertificates = V; }
  bool GetCheckRevocation() const noexcept { return FCheckRevocation; }
  void SetCheckRevocation(bool V) noexcept { FCheckRevocation = V; }
  bool GetOfflineMode() const noexcept { return FOfflineMode; }
  void SetOfflineMode(bool V) noexcept { FOfflineMode = V; }
  bool GetIgnoreMissingRevocationInfo() const noexcept { return FIgnoreMissingRevocationInfo; }
  void SetIgnoreMissingRevocationInfo(bool V) noexcept { FIgnoreMissingRevocationInfo = V; }
  bool GetAllowValidationDataUpdate() const noexcept { return FAllowValidationDataUpdate; }
  void SetAllowValidationDataUpdate(bool V) noexcept { FAllowValidationDataUpdate = V; }
  int32_t GetGracePeriod() const noexcept { return FGracePeriod; }
  void SetGracePeriod(int32_t V) noexcept { FGracePeriod = V; }
  bool GetStrictTimestampCheck() const noexcept { return FStrictTimestampCheck; }
  void SetStrictTimestampCheck(bool V) noexcept { FStrictTimestampCheck = V; }
  bool GetIncludeSigningCertificate() const noexcept { return FIncludeSigningCertificate; }
  void SetIncludeSigningCertificate(bool V) noexcept { FIncludeSigningCertificate = V; }
  bool GetIncludeCertificatesWithoutRevocationInfo() const noexcept { return FIncludeCertificatesWithoutRevocationInfo; }
  void SetIncludeCertificatesWithoutRevocationInfo(bool V) noexcept { FIncludeCertificatesWithoutRevocationInfo = V; }
  bool GetUseCollectedCertificates() const noexcept { return FUseCollectedCertificates; }
  void SetUseCollectedCertificates(bool V) noexcept { FUseCollectedCertificates = V; }
  bool GetUseArchivalTimestampV3() const noexcept { return FUseArchivalTimestampV3; }
  void SetUseArchivalTimestampV3(bool V) noexcept { FUseArchivalTimestampV3 = V; }
  TElATSHashIndexProcessor* GetHashIndexFilter() const noexcept { return FHashIndexFilter; }
  void SetHashIndexFilter(TElATSHashIndexProcessor* V) noexcept { FHashIndexFilter = V; }
  bool GetRemoteSign() const noexcept { return FRemoteSign; }
  void SetRemoteSign(bool V) noexcept { FRemoteSign = V; }
  bool GetRemoteExternalHashCalculation() const noexcept { return FRemoteExternalHashCalculation; }
  void SetRemoteExternalHashCalculation(bool V) noexcept { FRemoteExternalHashCalculation = V; }
  TSBCertificateValidity GetChainValidity() const noexcept { return FChainValidity; }
  TSBCertificateValidityReason GetChainValidityReasons() const noexcept { return FChainValidityReasons; }
  const std::string& GetValidationLog() const noexcept { return FValidationLog; }

  // Events.
  std::function<void(TObject*, TElX509CertificateValidator*&, const TElX509Certificate*)> OnPrepareValidator;
  // Event members start empty, and calling an empty std::function throws std::bad_function_call,
  // so each call has to be preceded by a test. OnPrepareValidator receives the validator pointer
  // by reference and can put another one in its place; this event gets it by value and can only
  // use the object.
  std::function<void(TObject*, TElX509CertificateValidator*, const TElX509Certificate*, TSBCertificateValidity,
                     TSBCertificateValidityReason)>
      OnValidatorFinished;
  std::function<void(TObject*, TElCMSSignature*, const TElX509Certificate*, TElCustomCertStorage*)> OnBeforeSign;
  std::function<void(TObject*, TElCMSSignature*, TElMessageTimestamper*)> OnBeforeTimestamp;
  std::function<void(TObject*, TElCMSSignature*, TSBCMSTimestampType, TElMessageTimestamper*)>
      OnBeforeValidationTimestamp;
  // The handler reads its input from the ByteSpan and hands the result back through the ByteArray
  // reference. It returns nothing, so an exception is its only other way to report a failure.
  std::function<void(TObject*, ByteSpan, ByteArray&)> OnRemoteSign;
  // The int32_t is one of the csk constants, so a handler can tell the main signature (1) from a
  // countersignature (2) or a time-stamp's signer (3). The last bool is a reference and carries
  // the handler's decision back; the one before it is a copy.
  std::function<void(TObject*, TElCMSSignature*, int32_t, bool, bool&)> OnBeforeSignatureProcessing;
  std::function<void(TObject*, TElCMSSignature*, int32_t, bool, bool, TSBCertificateValidity,
                     TSBCertificateValidityReason)>
      OnAfterSignatureProcessing;
  std::function<void(TObject*, TElCMSTimestamp*, bool, bool&)> OnBeforeTimestampProcessing;
  std::function<void(TObject*, TElCMSTimestamp*, bool, bool, TSBCertificateValidity, TSBCertificateValidityReason)>
      OnAfterTimestampProcessing;
  // Only the two trailing bool references let the handler influence what follows. They need
  // defined values before the call, because a handler may leave them untouched.
  std::function<void(TObject*, TElCMSSignature*, int32_t, bool, bool, bool&, bool&)> OnSigningCertificateLookup;
  std::function<void(TObject*, TElCMSSignature*, int32_t, bool, TSBCMSSignatureValidity)> OnSignatureValueChecked;
  std::function<void(TObject*, TElCMSSignature*, int32_t, bool, const TElX509Certificate*)> OnBeforeChainValidation;
  std::function<void(TObject*, TElCMSSignature*, int32_t, bool, const TElX509Certificate*, TSBCertificateValidity,
                     TSBCertificateValidityReason)>
      OnAfterChainValidation;
  std::function<void(TObject*, TElCMSSignature*, TElCMSTimestamp*, bool, bool&, bool&)> OnBeforeTimestampCheck;
  std::function<void(TObject*, TElCMSSignature*, TElCMSTimestamp*, bool, bool)> OnTimestampImprintChecked;

  // Deepest nesting of countersignatures and time-stamp signers walked.
  static constexpr int32_t kMaxWalkDepth = 32;

private:
  // Carries the options of one processing run through the nested signature and time-stamp steps.
  // It is passed by reference, so those steps share a single instance and a change made deep in
  // the walk is visible to the steps above.
  struct Walk {
    bool AddRefs = false;
    bool AddValues = false;
    bool IntoMessage = false;
    bool Completeness = false;
    // Borrowed storage, null until set, so a step that uses it has to allow for null or run after
    // it is assigned.
    TElCustomCertStorage* Certificates = nullptr;
    // Counts nesting against kMaxWalkDepth. As the struct is shared by reference, a step that
    // raises the depth for a nested signer has to lower it again when it returns; otherwise
    // signers side by side would use up the limit of 32 as if they were nested.
    int32_t Depth = 0;
  };

  // Kind takes a csk constant. The return value is the result code for the signature, while
  // DataAdded and SignatureValid report separately whether validation data was added and whether
  // the signature value itself held, because a sound value can still have an undetermined chain.
  int32_t ProcessSignature(TElCMSSignature* Signature, int32_t Kind, Walk& W, bool ValidateChain, bool IsLast,
                           bool& DataAdded, bool& SignatureValid);
  int32_t ProcessTimestamp(TElCMSSignature* Signature, TElCMSTimestamp* Timestamp, Walk& W, bool IsLast);
  // What is consulted for the certificate goes into Info, passed by reference. Moment is an
  // argument, not read from the setting, so a chain can be judged at a time proved by a time-stamp
  // instead of the present.
  int32_t ValidateSigningChain(TElSignedCMSMessage* Message, const TElX509Certificate* Certificate,
                               TElCAdESRevocationInfo& Info, bool Completeness, TDateTime Moment);
  TElCertificateRef FindSigningCertificate(TElCMSSignature* Signature, TElCustomCertStorage* Certificates);
  // The OCSP list holds plain pointers, so dropping an entry from it does not free the response;
  // ownership stays elsewhere.
  void FilterByHashIndex(TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                         std::vector<TElOCSPResponse*>* OCSPResponses);
  // These two handlers connect the validator's use of a CRL or OCSP response to the certificate it
  // was used for, which is what allows a separate record per certificate.
  void HandleAfterCRLUse(const TElX509Certificate* Certificate, const TElAbstractCRL* CRL);
  void HandleAfterOCSPResponseUse(const TElX509Certificate* Certificate, const TElOCSPResponse* Response);
  TElCAdESRevocationInfo* RecordOf(const TElX509Certificate* Certificate) const;
  // Result is passed by reference, so trouble met while adding data can change the outcome already
  // reached for the signature. It has to hold a valid result code before the call.
  void AddValidationData(TElCMSSignature* Signature, Walk& W, const TElX509Certificate* SigningCertificate,
                         int32_t& Result);
  // The three guards return nothing, so an unmet condition can surface only as an exception. Call
  // them before FSignature is used or changed, so that a refused operation leaves the signature as
  // it was.
  void RequireSignature() const;
  void RequireNewSignature() const;
  void RequireSignedSignature() const;
  bool BasicChecks(bool Baseline);
  bool XLongConditions();
  // Being const, this can only answer; it cannot record a missing time-stamp in FLevelFlags. The
  // Need methods are non-const for that purpose. Kinds is a set of time-stamp kinds, not a single
  // one.
  bool HasValidationTimestamp(uint32_t Kinds) const;
  // Sets SB_CADES_LEVEL_INVALID_TIMESTAMP for a token of Kinds that did not load.
  void FlagUnloadedTimestamps(uint32_t Kinds);
  // Ok, unless the time-stamp is missing: then Missing is recorded.
  bool NeedValidationTimestamp(bool Ok, uint32_t Kinds, uint32_t Missing);
  // Takes the verdict so far and returns the updated one, which lets a level test chain its
  // conditions and still record each missing item instead of stopping at the first.
  bool NeedSignatureTimestamp(bool Ok);
  // Ok, and with Check the completeness check too.
  bool Completed(bool Ok, bool Check);
  bool CompletenessCheck();
  void WriteValidationData(bool AddRefs, bool AddValues, bool IntoMessage);
  void AddSignatureTimestamp(TElCustomTSPClient* TSPClient);
  void AddValidationTimestampOf(TSBCMSTimestampType Kind, TElCustomTSPClient* Client);
  // X (WithValues false) and X-L (true) upgrades.
  void UpgradeToX(TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient, TSBCMSTimestampType Kind,
                  bool WithValues);
  // Kind and WithValues together give four cases: type 1 or type 2, each with or without the
  // embedded values. The values flag decides between X and X-L.
  void AddXTimestamp(TElCustomTSPClient* XTSPClient, TSBCMSTimestampType Kind, bool WithValues);
  void SignX(const TElX509Certificate* Certificate, TElCustomCertStorage* Chain, ByteSpan ContentType,
             TElCustomTSPClient* TSPClient, TElCustomTSPClient* XTSPClient, bool IncludeValues,
             TSBCMSTimestampType Kind);

  TElCMSSignature* FSignature = nullptr;
  // Each level test writes here, so read the flags straight after the test they belong to. After
  // IsT followed by IsA, they describe the IsA call.
  uint32_t FLevelFlags = 0;
  bool FUseSigningCertificateV2 = true;
  TDateTime FValidationMoment = 0;
  bool FForceCompleteChainValidation = true;
  bool FIgnoreChainValidationErrors = false;
  bool FIgnoreSignatureValidationErrors = false;
  TElSignedCMSMessage* FMessage = nullptr;
  std::unique_ptr<TElCAdESRevocationInfo> FKnownRevocationInfo;
  std::unique_ptr<TElCAdESRevocationInfo> FCollectedRevocationInfo;
  bool FValidateTimestamps = true;
  bool FValidateCountersignatures = true;
  // Each record sits behind its own unique_ptr, so the address returned by RecordOf stays good
  // when further certificates are added and the vector moves its elements.
  std::vector<std::unique_ptr<TElCAdESRevocationInfo>> FCertificateRevocationInfo;
  TElMemoryCertStorage* FTrustedCertificates = nullptr;
  bool FCheckRevocation = true;
  bool FOfflineMode = false;
  bool FIgnoreMissingRevocationInfo = false;
  bool FAllowValidationDataUpdate = true;
  // In seconds; 0 means no pause. The milliseconds need 64 bits: 2147483 seconds gives 2147483000,
  // which still fits in a signed 32-bit value, but one second more gives 2147484000, above the
  // limit of 2147483647.
  int32_t FGracePeriod = 0;
  bool FStrictTimestampCheck = true;
  bool FIncludeSigningCertificate = false;
  bool FIncludeCertificatesWithoutRevocationInfo = false;
  bool FUseCollectedCertificates = false;
  bool FUseArchivalTimestampV3 = true;
  // Plain pointer, null by default. The setter stores it as it is, so the filter object must
  // outlive its use here.
  TElATSHashIndexProcessor* FHashIndexFilter = nullptr;
  bool FRemoteSign = false;
  bool FRemoteExternalHashCalculation = false;
  // Starts as unvalidated, not as valid, so that reading the chain validity before any validation
  // cannot be mistaken for a good result. The reasons start at 0 and mean something only together
  // with this value.
  TSBCertificateValidity FChainValidity = cvChainUnvalidated;
  TSBCertificateValidityReason FChainValidityReasons = 0;
  std::string FValidationLog;
};

}  // namespace ovik
