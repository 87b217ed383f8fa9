#pragma once
// Checks the XAdES part of a signature an XML verifier has loaded: the
// signing certificate against the key that verified the signature, every
// time-stamp (imprint and TSA chain) and the signing chain, at a moment the
// time-stamps may move into the past. The verdict is an outcome (0 invalid,
// 1 incomplete, 2 valid) with reason bits; an invalid signature never
// raises.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/cert_storage.h"
#include "xml/xades/xades_processor.h"

namespace ovik {

class TElXMLProcessor;
class TElXMLVerifier;
struct TElXMLLeftOutPart;

constexpr int32_t SXAdESVerifierExpectedCode = 726295;

enum TSBXAdESTimestampType : uint8_t {
  xttUnknown,
  xttIndividualDataObjects,
  xttAllDataObjects,
  xttSignature,
  xttRefsOnly,
  xttSigAndRefs,
  xttArchive
};

// Bits of the reasons Validate gives.
namespace XAdESValidationReasons {
constexpr uint32_t ExceptionRaised = 1u << 0;
constexpr uint32_t NoQualifyingProperties = 1u << 1;
constexpr uint32_t SigningCertificateNotFound = 1u << 2;
// The XML verifier found the signature value or a reference false (set alone).
constexpr uint32_t SignatureInvalid = 1u << 3;
constexpr uint32_t ChainIncomplete = 1u << 4;
constexpr uint32_t ChainInvalid = 1u << 5;
constexpr uint32_t SigningCertificateMismatch = 1u << 6;
// The qualifying properties in use are not the SignedProperties a reference
// of the signature covers (set alone).
constexpr uint32_t UnsignedQualifyingProperties = 1u << 7;
// A signed qualifying property does not read (set alone).
constexpr uint32_t SignedPropertiesDamaged = 1u << 8;
constexpr uint32_t IndividualDataObjectsTimestampInvalid = 1u << 16;
constexpr uint32_t IndividualDataObjectsTimestampChainIncomplete = 1u << 17;
constexpr uint32_t AllDataObjectsTimestampInvalid = 1u << 18;
constexpr uint32_t AllDataObjectsTimestampChainIncomplete = 1u << 19;
constexpr uint32_t SignatureTimestampInvalid = 1u << 20;
constexpr uint32_t SignatureTimestampChainIncomplete = 1u << 21;
constexpr uint32_t RefsOnlyTimestampInvalid = 1u << 22;
constexpr uint32_t RefsOnlyTimestampChainIncomplete = 1u << 23;
constexpr uint32_t SigAndRefsTimestampInvalid = 1u << 24;
constexpr uint32_t SigAndRefsTimestampChainIncomplete = 1u << 25;
constexpr uint32_t ArchiveTimestampInvalid = 1u << 26;
constexpr uint32_t ArchiveTimestampChainIncomplete = 1u << 27;
}  // namespace XAdESValidationReasons

// The names of the bits set in Reasons, separated by single spaces.
std::string XAdESValidationReasonsToString(uint32_t Reasons);

// The line of a validation log that names a part the signature's model left
// out: "Ignored qualifying properties: WHY", "Ignored signed property: WHY" or
// "Ignored unsigned property: WHY".
std::string LeftOutLogLine(const TElXMLLeftOutPart& Part);

// Supplies the document and QualifyingProperties element a
// QualifyingPropertiesReference names; with ReleaseObj the verifier keeps
// and later frees the document.
using TSBXAdESRetrieveQualifyingPropertiesEvent =
    std::function<void(TObject* Sender, const std::string& URI, TElXMLDOMDocument*& Document,
                       TElXMLDOMElement*& PropElement, bool& ReleaseObj)>;
using TSBXAdESTimestampValidationStartEvent = std::function<void(
    TObject* Sender, TElClientTSPInfo* TSPInfo, TSBXAdESTimestampType TimestampType, bool& ValidateSignature,
    bool& ValidateChain)>;
using TSBXAdESTimestampValidationResultEvent = std::function<void(
    TObject* Sender, TElClientTSPInfo* TSPInfo, TSBXAdESTimestampType TimestampType, bool SignatureValid,
    TSBCertificateValidity ChainValidity, TSBCertificateValidityReason ChainReason)>;

namespace xades {

class TElXAdESVerifier : public TElXAdESProcessor, public ovik::TElXAdESVerifier {
public:
  explicit TElXAdESVerifier(TComponent* Owner = nullptr);
  ~TElXAdESVerifier() override;

  // Called by the XML verifier once it has read a signature; 726295 for a
  // processor that is not an XML verifier.
  void Load(TElXMLProcessor* Processor);
  void AttachToVerifier(TElXMLVerifier* Verifier) override;

  // Certificate: the signing certificate to check, or nil to find it.
  int32_t Validate(TElX509Certificate* Certificate, bool ValidateChain, bool ValidateTimestamps, uint32_t& Reasons);
  bool HasQualifyingProperties() const;
  // Whether the properties loaded are the ones a reference of the signature
  // covers (TElXMLVerifier::GetQualifyingPropertiesSigned); without them
  // nothing of them is loaded and Validate gives UnsignedQualifyingProperties.
  bool QualifyingPropertiesSigned() const;
  // Whether the signature is to be judged as a XAdES signature: it holds
  // qualifying properties, or SignedProperties that no reference covers.
  // A container or front end that takes only XAdES signatures validates
  // such a signature here, and the second kind is never valid
  // (UnsignedQualifyingProperties), while as an XML signature it stands.
  bool ClaimsQualifyingProperties() const;

  // Infos of the tokens that read, per kind, in document order (the V2 and
  // 1.4.1 lists after the first ones); 724995 outside the range.
  int32_t GetIndividualDataObjectsTimestampCount() const { return Count(FIndividual); }
  TElClientTSPInfo* GetIndividualDataObjectsTimestamp(int32_t Index) const { return Item(FIndividual, Index); }
  int32_t GetAllDataObjectsTimestampCount() const { return Count(FAllData); }
  TElClientTSPInfo* GetAllDataObjectsTimestamp(int32_t Index) const { return Item(FAllData, Index); }
  int32_t GetSignatureTimestampCount() const { return Count(FSignature); }
  TElClientTSPInfo* GetSignatureTimestamp(int32_t Index) const { return Item(FSignature, Index); }
  int32_t GetRefsOnlyTimestampCount() const { return Count(FRefsOnly); }
  TElClientTSPInfo* GetRefsOnlyTimestamp(int32_t Index) const { return Item(FRefsOnly, Index); }
  int32_t GetSigAndRefsTimestampCount() const { return Count(FSigAndRefs); }
  TElClientTSPInfo* GetSigAndRefsTimestamp(int32_t Index) const { return Item(FSigAndRefs, Index); }
  int32_t GetArchiveTimestampCount() const { return Count(FArchive); }
  TElClientTSPInfo* GetArchiveTimestamp(int32_t Index) const { return Item(FArchive, Index); }
  // The info of the signature time-stamp over this SignatureValue, or nil.
  TElClientTSPInfo* GetSignatureTimestampInfo() const noexcept { return FSignatureTimestampInfo; }

  // 726273 unless the signature is 1.3.2 or 1.4.1.
  void UpgradeToVersion141();
  int32_t AddRefsOnlyTimestampV2(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter = nullptr);
  int32_t AddSigAndRefsTimestampV2(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter = nullptr);
  int32_t AddArchiveTimestampV141(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter = nullptr);
  void UpdateFormAndVersion() override;
  // The processor's, then the certificate the XML verifier used.
  void PrepareKnownValidationData() override;
  // The processor's, then the certificates the readable tokens carry and
  // what the referenced qualifying properties hold.
  void CollectCertificates(TElCustomCertStorage* Storage) override;
  void CollectCRLs(TElCustomCRLStorage* Storage) override;
  void CollectOCSPResponses(TElOCSPResponseList& List) override;
  void CollectOCSPResponsesToStorage(TElOCSPResponseStorage* Storage) override;

  TElXMLVerifier* GetXMLVerifier() const noexcept { return FXMLVerifier; }
  // Extra certificates the signing certificate is looked for among; not owned.
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* v) noexcept { FCertStorage = v; }
  TElXMLCertIDList* GetSigningCertificateRefs() const noexcept { return FSigningCertificateRefs; }
  TElXMLCertIDListV2* GetSigningCertificateRefsV2() const noexcept { return FSigningCertificateRefsV2; }
  TDateTime GetEarliestTimestampTime() const noexcept { return FEarliestTimestampTime; }
  TDateTime GetLatestArchiveTimestampTime() const noexcept { return FLatestArchiveTimestampTime; }
  // What the last Validate noticed beyond its bits: time-stamps it skipped
  // and why, weak certificate digests.
  const std::vector<std::string>& GetValidationLog() const noexcept { return FValidationLog; }

  TSBXAdESRetrieveQualifyingPropertiesEvent OnRetrieveQualifyingProperties;
  TSBXAdESTimestampValidationStartEvent OnTimestampValidationStart;
  TSBXAdESTimestampValidationResultEvent OnTimestampValidationResult;

protected:
  TElX509Certificate* GetVerifyingCertificate() const override;

private:
  // One token of a time-stamp element; Info is nil when the token does not
  // read or verify, and then counts as a failed time-stamp.
  struct TimestampEntry {
    std::unique_ptr<TElClientTSPInfo> Info;
    TElXMLCustomTimestamp* Element = nullptr;
    int32_t Kind = 0;
  };
  using EntryList = std::vector<TimestampEntry>;

  static int32_t Count(const EntryList& List);
  static TElClientTSPInfo* Item(const EntryList& List, int32_t Index);

  void LoadProperties();
  // Properties kept elsewhere, each read by a nested verifier that only
  // adds validation data.
  void LoadReferencedQualifyingProperties();
  void ClearReferencedObjects();
  void ClearTimestampInfos();
  void CollectTimestampInfos();
  void CollectEntries(EntryList& List, TElXMLCustomTimestampList* Timestamps, int32_t Kind);
  // The signing certificate holds the key the XML signature was verified
  // with, and an entry of SigningCertificate(V2) names it.
  bool SigningCertificateMatches(TElX509Certificate* Certificate);
  int32_t ValidateTimestamps(uint32_t& Reasons);
  // ValidationMoment := the earliest valid time-stamp time when earlier.
  void MoveMomentBack();
  void ValidateTimestamp(TimestampEntry& Entry, TSBXAdESTimestampType Type, int32_t& Outcome, uint32_t& Reasons,
                         TDateTime SkipMoment, TDateTime* Earliest, TDateTime* Latest, uint32_t InvalidBit,
                         uint32_t IncompleteBit);
  // Whether the token's imprint is of the data the time-stamp covers; when
  // it covers nothing, Uncovered says why.
  bool ValidateTimestampImprint(TimestampEntry& Entry, std::string& Uncovered);
  TElXMLUnsignedSignatureProperties* Usp();

  TElXMLVerifier* FXMLVerifier = nullptr;
  TElCustomCertStorage* FCertStorage = nullptr;
  TElXMLCertIDList* FSigningCertificateRefs = nullptr;
  TElXMLCertIDListV2* FSigningCertificateRefsV2 = nullptr;
  EntryList FIndividual, FAllData, FSignature, FRefsOnly, FSigAndRefs, FArchive;
  TElClientTSPInfo* FSignatureTimestampInfo = nullptr;
  TDateTime FEarliestTimestampTime = 0;
  TDateTime FLatestArchiveTimestampTime = 0;
  std::vector<std::string> FValidationLog;
  // Freed verifiers first, then the properties they read, then documents.
  std::vector<std::unique_ptr<TElXMLDOMDocument>> FReferencedDocuments;
  std::vector<std::unique_ptr<xades::TElXMLQualifyingProperties>> FReferencedProperties;
  std::vector<std::unique_ptr<TElXAdESVerifier>> FNestedVerifiers;
};

}  // namespace xades
}  // namespace ovik
