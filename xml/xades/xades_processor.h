#pragma once
// The base of the XAdES signer and verifier: the settings they share, the
// signature parts time-stamps cover, and writing new unsigned properties
// into the signature's DOM. The DOM is the state: after each write the
// unsigned signature properties are read again and form and version
// recomputed from them.
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "pki/ocsp/ocsp_response.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/x509/cert_lookup.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/crl_storage.h"
#include "rtl/datetime.h"
#include "rtl/object.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/xades/xades_qualifying.h"
#include "xml/xades/xades_validation_data.h"

namespace ovik {

class TElCustomCryptoProviderManager;
class TElX509CertificateValidator;
class TElXMLKeyInfo;
class TElXMLObjectList;
class TElXMLReferenceList;
class TElXMLSigProcessor;
class TElXMLSignaturePolicyId;
class TElXMLSignatureProductionPlace;
class TElXMLSignatureProductionPlaceV2;
class TElXMLSignerRole;
class TElXMLSignerRoleV2;
class TElXMLCertID;
class TElXMLCertIDV2;
class TElXMLCRLRef;
class TElXMLOCSPRef;
class TElDCAsyncState;
class TElDCParameters;

constexpr int32_t SXAdESInvalidSignerProcessorCode = 724996;
constexpr int32_t SXAdESNoXMLElementCode = 725006;
constexpr int32_t SXAdESSigningCertificateNotFoundCode = 726284;
constexpr int32_t SXAdESLowerFormCode = 726291;
constexpr int32_t SXAdESQualifyingPropertiesNotFoundCode = 726285;
constexpr int32_t SXAdESSignerProcessorExpectedCode = 726287;
constexpr int32_t SXAdESCertIDMismatchCode = 726288;
constexpr int32_t SXAdESCRLRefMismatchCode = 726289;
constexpr int32_t SXAdESOCSPRefMismatchCode = 726290;

enum TSBXAdESOption : uint8_t { xoUseHexSerialNumber };
using TSBXAdESOptions = uint32_t;  // bit n for TSBXAdESOption n

enum TElXAdESIncludedProperty : uint8_t { xipSignerRole, xipProductionPlace, xipSignerRoleV2, xipProductionPlaceV2 };
using TElXAdESIncludedProperties = uint32_t;  // bit n for TElXAdESIncludedProperty n

using TElOCSPResponseList = std::vector<std::unique_ptr<TElOCSPResponse>>;

// (Sender, Element): before a new unsigned property is written.
using TSBXAdESBeforeSaveUnsignedPropertyEvent = std::function<void(TObject* Sender, TElXMLAdESElement* Element)>;
using TSBXAdESBeforeCertificateValidateEvent =
    std::function<void(TObject* Sender, TElX509Certificate* Cert, TElX509CertificateValidator* CertValidator)>;
using TSBXAdESAfterCertificateValidateEvent =
    std::function<void(TObject* Sender, TElX509Certificate* Cert, TElX509CertificateValidator* CertValidator,
                       TSBCertificateValidity Validity, TSBCertificateValidityReason Reason)>;
// The handler keeps what it returns; the processor stores a copy.
using TSBXAdESCertificateNeededEvent =
    std::function<void(TObject* Sender, TElCertificateLookup* Lookup, TElX509Certificate*& Cert)>;
using TSBXAdESStoreCertificateEvent =
    std::function<void(TObject* Sender, TElX509Certificate* Cert, std::string& URI)>;
using TSBXAdESStoreCRLEvent = std::function<void(TObject* Sender, TElAbstractCRL* CRL, std::string& URI)>;
using TSBXAdESStoreOCSPResponseEvent =
    std::function<void(TObject* Sender, TElOCSPResponse* OCSPResponse, std::string& URI)>;
// ReleaseObj true: the processor frees the returned object once it has
// taken its copy.
using TSBXAdESRetrieveCertificateEvent = std::function<void(TObject* Sender, const std::string& URI, TElXMLCertID* CertID,
                                                            TElX509Certificate*& Cert, bool& ReleaseObj)>;
using TSBXAdESRetrieveCertificateV2Event = std::function<void(
    TObject* Sender, const std::string& URI, TElXMLCertIDV2* CertID, TElX509Certificate*& Cert, bool& ReleaseObj)>;
using TSBXAdESRetrieveCRLEvent = std::function<void(TObject* Sender, const std::string& URI, TElXMLCRLRef* CRLRef,
                                                    TElAbstractCRL*& CRL, bool& ReleaseObj)>;
using TSBXAdESRetrieveOCSPResponseEvent =
    std::function<void(TObject* Sender, const std::string& URI, TElXMLOCSPRef* OCSPRef,
                       TElOCSPResponse*& OCSPResponse, bool& ReleaseObj)>;

class TElXAdESProcessor : public TComponent {
public:
  explicit TElXAdESProcessor(TComponent* Owner = nullptr);
  ~TElXAdESProcessor() override;
  TElXAdESProcessor(const TElXAdESProcessor&) = delete;
  TElXAdESProcessor& operator=(const TElXAdESProcessor&) = delete;

  // A component the processor points to is going away: the validator, the
  // crypto provider manager or the trusted storage is forgotten.
  virtual void Notification(const void* Component, bool Removing) noexcept;

  // The worse of two validities: invalid, storage error, unvalidated,
  // self-signed, then ok.
  static TSBCertificateValidity CombineCertificateValidity(TSBCertificateValidity a, TSBCertificateValidity b);
  // One TSP info per readable token of every time-stamp of the list, in order.
  static void CollectTSPInfos(std::vector<std::unique_ptr<TElClientTSPInfo>>& List,
                              TElXMLCustomTimestampList& Timestamps);
  // The TSA certificate of a token: the one it carries, else, for a token
  // requested without certificates, the known or trusted one that its
  // signer names; nil when there is none.
  TElCertificateRef TimestampSignerCertificate(TElClientTSPInfo* Info);

  // --- virtual operations, in their order --------------------------------------
  // Fills the three caches with what the signature carries, once.
  virtual void PrepareKnownValidationData();
  // Reads the unsigned signature properties again from their DOM element
  // and sets form and version from what they hold.
  virtual void UpdateFormAndVersion();
  virtual void AddCounterSignature(TElXMLSigProcessor* Signer, TElXMLCustomFormatter* Formatter);
  // The client's result code, 0 on success.
  virtual int32_t AddSignatureTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter);
  virtual int32_t AddRefsOnlyTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter);
  virtual int32_t AddSigAndRefsTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter);
  virtual int32_t AddArchiveTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter);
  // Writes into a new TimeStampValidationData what the time-stamp
  // authorities' chains used; a validation outcome.
  virtual int32_t AddTimestampValidationData(bool Certificates, bool CRLs, bool OCSPResponses,
                                             bool AllowCertificateDuplicates, bool AllowCRLDuplicates,
                                             bool AllowOCSPDuplicates, TElXMLCustomFormatter* Formatter);
  // Everything of the kind the signature carries or refers to.
  virtual void CollectCertificates(TElCustomCertStorage* Storage);
  virtual void CollectCRLs(TElCustomCRLStorage* Storage);
  virtual void CollectOCSPResponses(TElOCSPResponseList& List);
  virtual void CollectOCSPResponsesToStorage(TElOCSPResponseStorage* Storage);

  int32_t AddSignatureTimestamp(TElCustomTSPClient* Client) { return AddSignatureTimestamp(Client, nullptr); }
  int32_t AddRefsOnlyTimestamp(TElCustomTSPClient* Client) { return AddRefsOnlyTimestamp(Client, nullptr); }
  int32_t AddSigAndRefsTimestamp(TElCustomTSPClient* Client) { return AddSigAndRefsTimestamp(Client, nullptr); }
  int32_t AddArchiveTimestamp(TElCustomTSPClient* Client) { return AddArchiveTimestamp(Client, nullptr); }

  // Writes the empty containers the unsigned signature properties need into
  // the QualifyingProperties element (726285 without one).
  void EnsureUnsignedSignatureProperties(TElXMLCustomFormatter* Formatter);
  void AppendUnsignedProperty(TElXMLAdESElement* Element, TElXMLCustomFormatter* Formatter);
  void InsertUnsignedProperty(TElXMLAdESElement* Element, TElXMLDOMNode* RefNode, TElXMLCustomFormatter* Formatter);
  // Replaces the element's DOM element in place (725006 without one).
  void UpdateUnsignedProperty(TElXMLAdESElement* Element, TElXMLCustomFormatter* Formatter);
  // Nil without qualifying properties.
  TElXMLTimeStampValidationDataList* GetTimeStampValidationDataList();

  // The nodes a time-stamp of Kind covers, in the order they are hashed;
  // with Limit, only the unsigned properties that precede it in the
  // document. The set does not own its nodes.
  std::unique_ptr<TElXMLNodeSet> GetTimestampedNodes(TElXMLUnsignedSignatureProperties* Properties,
                                                     TElXMLCustomTimestamp* Limit, int32_t Kind);
  // Time-stamps the signature with a time-stamp of Kind (1, 2, 3, 7, 64 or
  // 65) and writes it into the unsigned signature properties; the client's
  // result code, 0 on success. Ids are given to unsigned nodes only: a
  // signed node without one raises rather than change signed bytes.
  int32_t InternalAddTimestamp(TElCustomTSPClient* Client, int32_t Kind, TElXMLCustomFormatter* Formatter);
  // A time-stamp element named Name over the processed data of References,
  // then the canonical forms of Nodes, in the shape of XAdESVersion (in the
  // 1.4.1 namespace with V141Namespace); Result is the client's result
  // code. Nodes named by Id get one when they have none. Nothing is
  // written into the signature.
  std::unique_ptr<TElXMLCustomTimestamp> CreateTimestampElement(TElCustomTSPClient* Client, const std::string& Name,
                                                                TElXMLReferenceList* References, TElXMLNodeSet* Nodes,
                                                                bool V141Namespace, int32_t& Result);
  // Signs the signature value with Signer (a TElXMLSigner) into a new
  // CounterSignature; with Async the signing is only initiated and its
  // state returned.
  std::unique_ptr<TElDCAsyncState> InternalAddCounterSignature(TElXMLSigProcessor* Signer,
                                                               TElXMLCustomFormatter* Formatter, bool Async,
                                                               const TElDCParameters* AsyncParams);

  // --- adding validation data -------------------------------------------------
  // Writers: each does nothing without anything to write, raises 726291
  // on a signature of a higher form, and ends with UpdateFormAndVersion.
  void AddCompleteCertificateRefs(TElCustomCertStorage* Certificates, TElXMLDigestMethod DigestMethod,
                                  TElXMLCustomFormatter* Formatter);
  void AddAttributeCertificateRefs(TElCustomCertStorage* Certificates, TElXMLDigestMethod DigestMethod,
                                   TElXMLCustomFormatter* Formatter);
  void AddCompleteRevocationRefs(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                                 TElXMLDigestMethod DigestMethod, bool ResponderByKey,
                                 TElXMLCustomFormatter* Formatter);
  void AddCompleteRevocationRefs(TElCustomCRLStorage* CRLs, TElOCSPResponseStorage* OCSPResponses,
                                 TElXMLDigestMethod DigestMethod, bool ResponderByKey,
                                 TElXMLCustomFormatter* Formatter);
  void AddAttributeRevocationRefs(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                                  TElXMLDigestMethod DigestMethod, bool ResponderByKey,
                                  TElXMLCustomFormatter* Formatter);
  void AddCertificateValues(TElCustomCertStorage* Certificates, TElXMLCustomFormatter* Formatter);
  void AddAttrAuthoritiesCertValues(TElCustomCertStorage* Certificates, TElXMLCustomFormatter* Formatter);
  void AddRevocationValues(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                           TElXMLCustomFormatter* Formatter);
  void AddRevocationValues(TElCustomCRLStorage* CRLs, TElOCSPResponseStorage* OCSPResponses,
                           TElXMLCustomFormatter* Formatter);
  void AddAttributeRevocationValues(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                                    TElXMLCustomFormatter* Formatter);
  // A new TimeStampValidationData (726273 before 1.3.2; a 1.3.2 signature
  // becomes 1.4.1).
  void AddTimeStampValidationDataElement(TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                                         TElOCSPResponseList* OCSPResponses, const std::string& URI,
                                         TElXMLCustomFormatter* Formatter);
  void AddTimeStampValidationDataElement(TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                                         TElOCSPResponseStorage* OCSPResponses, const std::string& URI,
                                         TElXMLCustomFormatter* Formatter);
  // Collectors: validate the chain (of Certificate, or of the signing
  // certificate) and write what the validation used; a validation outcome.
  // Unless IgnoreChainValidationErrors is on, nothing is written for a
  // chain that is not valid.
  int32_t AddValidationDataRefs(TElX509Certificate* Certificate, TSBXAdESValidationDataRefsDetails Details,
                                TElXMLDigestMethod DigestMethod, TElXMLCustomFormatter* Formatter);
  int32_t AddValidationDataValues(TElX509Certificate* Certificate, TSBXAdESValidationDataValuesDetails Details,
                                  TElXMLCustomFormatter* Formatter);
  int32_t AddTimestampValidationData(TSBXAdESTimestampValidationDataDetails Details,
                                     TElXMLCustomFormatter* Formatter);
  // Whether a signature raised to XAdES-C or higher gets time-stamp
  // validation data before its references: a 1.4.1 signature with a
  // signature time-stamp, and Details asking for something.
  bool NeedsTimestampValidationData(TSBXAdESTimestampValidationDataDetails Details);
  // Infos nil gives 0.
  int32_t AddTimestampValidationDataFor(std::vector<std::unique_ptr<TElClientTSPInfo>>* Infos, const std::string& URI,
                                        bool Certificates, bool CRLs, bool OCSPResponses,
                                        bool AllowCertificateDuplicates, bool AllowCRLDuplicates,
                                        bool AllowOCSPDuplicates, TElXMLCustomFormatter* Formatter);

  // --- validation data ------------------------------------------------------
  using TCRLSink = std::function<void(const TElAbstractCRL*)>;
  using TOCSPSink = std::function<void(const TElOCSPResponse*)>;
  // Forgets the caches; the next use fills them again.
  void ClearKnownValidationData();
  // The signing certificate (an instance in the cache), or nil.
  TElX509Certificate* GetSigningCertificate();
  // Validates the chain of Certificate with the processor's settings; the
  // outcome: 0 invalid, 1 incomplete, 2 valid. The containers, when given,
  // receive the certificates, CRLs and OCSP responses the validation used.
  int32_t ValidateCertificateChain(TElX509Certificate* Certificate, TElCustomCertStorage* Certificates,
                                   TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses);
  int32_t ValidateCertificateChain(TElX509Certificate* Certificate) {
    return ValidateCertificateChain(Certificate, nullptr, nullptr, nullptr);
  }
  // Blocks GracePeriod seconds.
  void WaitGracePeriod();
  // Each returns an instance owned by the caches, or nil.
  void DoCertificateNeeded(TElCertificateLookup* Lookup, TElX509Certificate*& Certificate);
  void RetrieveCertificate(const std::string& URI, TElXMLCertID* CertID, TElX509Certificate*& Certificate);
  void RetrieveCertificateV2(const std::string& URI, TElXMLCertIDV2* CertID, TElX509Certificate*& Certificate);
  void RetrieveCRL(const std::string& URI, TElXMLCRLRef* CRLRef, const TElAbstractCRL*& CRL);
  void RetrieveOCSPResponse(const std::string& URI, TElXMLOCSPRef* OCSPRef, TElOCSPResponse*& Response);
  // The OnCACertificateNeeded handler of a validator the processor makes.
  void HandleCACertificateNeeded(TObject* Sender, const TElX509Certificate* Certificate, TElCertificateRef& CACert);

  // --- settings ---------------------------------------------------------------
  int32_t GetGracePeriod() const noexcept { return FGracePeriod; }
  void SetGracePeriod(int32_t v) noexcept { FGracePeriod = v; }
  bool GetOfflineMode() const noexcept { return FOfflineMode; }
  void SetOfflineMode(bool v) noexcept { FOfflineMode = v; }
  TElXMLCanonicalizationMethod GetTimestampCanonicalizationMethod() const noexcept {
    return FTimestampCanonicalizationMethod;
  }
  void SetTimestampCanonicalizationMethod(TElXMLCanonicalizationMethod v) noexcept {
    FTimestampCanonicalizationMethod = v;
  }
  TSBXAdESOptions GetXAdESOptions() const noexcept { return FXAdESOptions; }
  void SetXAdESOptions(TSBXAdESOptions v) noexcept { FXAdESOptions = v; }
  TDateTime GetValidationMoment() const noexcept { return FValidationMoment; }
  void SetValidationMoment(TDateTime v) noexcept { FValidationMoment = v; }
  bool GetForceCompleteChainValidation() const noexcept { return FForceCompleteChainValidation; }
  void SetForceCompleteChainValidation(bool v) noexcept { FForceCompleteChainValidation = v; }
  bool GetIgnoreChainValidationErrors() const noexcept { return FIgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool v) noexcept { FIgnoreChainValidationErrors = v; }
  // Not owned.
  TElCustomCertStorage* GetTrustedCertificates() const noexcept { return FTrustedCertificates; }
  void SetTrustedCertificates(TElCustomCertStorage* v) noexcept { FTrustedCertificates = v; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }
  // Nil: a validator of the processor's own for each validation.
  TElX509CertificateValidator* GetCertificateValidator() const noexcept { return FCertificateValidator; }
  void SetCertificateValidator(TElX509CertificateValidator* v) noexcept { FCertificateValidator = v; }

  // --- state --------------------------------------------------------------------
  TSBXAdESVersion GetXAdESVersion() const noexcept { return FXAdESVersion; }
  void SetXAdESVersion(TSBXAdESVersion v) noexcept { FXAdESVersion = v; }
  TSBXAdESForm GetXAdESForm() const noexcept { return FXAdESForm; }
  void SetXAdESForm(TSBXAdESForm v) noexcept { FXAdESForm = v; }
  TElXAdESIncludedProperties GetIncluded() const noexcept { return FIncluded; }
  void SetIncluded(TElXAdESIncludedProperties v) noexcept { FIncluded = v; }
  // The signer's objects, never owned here.
  TElXMLSignaturePolicyId* GetPolicyId() const noexcept { return FPolicyId; }
  void SetPolicyId(TElXMLSignaturePolicyId* v) noexcept { FPolicyId = v; }
  TElXMLSignatureProductionPlace* GetProductionPlace() const noexcept { return FProductionPlace; }
  void SetProductionPlace(TElXMLSignatureProductionPlace* v) noexcept { FProductionPlace = v; }
  TElXMLSignatureProductionPlaceV2* GetProductionPlaceV2() const noexcept { return FProductionPlaceV2; }
  void SetProductionPlaceV2(TElXMLSignatureProductionPlaceV2* v) noexcept { FProductionPlaceV2 = v; }
  TElXMLSignerRole* GetSignerRole() const noexcept { return FSignerRole; }
  void SetSignerRole(TElXMLSignerRole* v) noexcept { FSignerRole = v; }
  TElXMLSignerRoleV2* GetSignerRoleV2() const noexcept { return FSignerRoleV2; }
  void SetSignerRoleV2(TElXMLSignerRoleV2* v) noexcept { FSignerRoleV2 = v; }
  TElXMLQualifyingPropertiesReferenceList* GetQualifyingPropertiesReferences() const noexcept {
    return FQualifyingPropertiesReferences;
  }
  void SetQualifyingPropertiesReferences(TElXMLQualifyingPropertiesReferenceList* v) noexcept {
    FQualifyingPropertiesReferences = v;
  }
  TDateTime GetSigningTime() const noexcept { return FSigningTime; }
  void SetSigningTime(TDateTime v) noexcept { FSigningTime = v; }
  TElCustomCertStorage* GetSigningCertificates() const noexcept { return FSigningCertificates; }
  void SetSigningCertificates(TElCustomCertStorage* v, bool Owns);
  xades::TElXMLQualifyingProperties* GetQualifyingProperties() const noexcept { return FQualifyingProperties; }
  void SetQualifyingProperties(xades::TElXMLQualifyingProperties* v, bool Owns);
  TElXMLDOMElement* GetSignedInfoElement() const noexcept { return FSignedInfoElement; }
  void SetSignedInfoElement(TElXMLDOMElement* v) noexcept { FSignedInfoElement = v; }
  TElXMLDOMElement* GetSignatureValueElement() const noexcept { return FSignatureValueElement; }
  void SetSignatureValueElement(TElXMLDOMElement* v) noexcept { FSignatureValueElement = v; }
  // Parts of the signature's model; not owned.
  TElXMLKeyInfo* GetKeyInfo() const noexcept { return FKeyInfo; }
  void SetKeyInfo(TElXMLKeyInfo* v) noexcept { FKeyInfo = v; }
  TElXMLReferenceList* GetReferences() const noexcept { return FReferences; }
  void SetReferences(TElXMLReferenceList* v) noexcept { FReferences = v; }
  TElXMLObjectList* GetObjects() const noexcept { return FObjects; }
  void SetObjects(TElXMLObjectList* v) noexcept { FObjects = v; }

  TElMemoryCertStorage& GetKnownCertificates() noexcept { return FKnownCertificates; }
  TElMemoryCRLStorage& GetKnownCRLs() noexcept { return FKnownCRLs; }
  TElOCSPResponseList& GetKnownOCSPResponses() noexcept { return FKnownOCSPResponses; }
  bool GetKnownDataLoaded() const noexcept { return FKnownDataLoaded; }
  TSBCertificateValidity GetLastChainValidity() const noexcept { return FLastChainValidity; }
  TSBCertificateValidityReason GetLastChainValidityReason() const noexcept { return FLastChainValidityReason; }

  TSBXAdESBeforeSaveUnsignedPropertyEvent OnBeforeSaveUnsignedProperty;
  TSBXAdESBeforeCertificateValidateEvent OnBeforeCertificateValidate;
  TSBXAdESAfterCertificateValidateEvent OnAfterCertificateValidate;
  TSBXAdESCertificateNeededEvent OnCertificateNeeded;
  TSBXAdESStoreCertificateEvent OnStoreCertificate;
  TSBXAdESStoreCRLEvent OnStoreCRL;
  TSBXAdESStoreOCSPResponseEvent OnStoreOCSPResponse;
  TSBXAdESRetrieveCertificateEvent OnRetrieveCertificate;
  TSBXAdESRetrieveCertificateV2Event OnRetrieveCertificateV2;
  TSBXAdESRetrieveCRLEvent OnRetrieveCRL;
  TSBXAdESRetrieveOCSPResponseEvent OnRetrieveOCSPResponse;

  // An upgrade of several writes either completes or leaves the signature
  // as it was: the scope keeps the unsigned properties (their DOM and what
  // sits beside them in the qualifying properties), form and version as
  // it finds them, and puts them back when it ends without Commit - the
  // upgrade raised, or failed partway. Scopes nest.
  class TUpgradeScope {
  public:
    explicit TUpgradeScope(TElXAdESProcessor& Processor);
    ~TUpgradeScope();
    void Commit() noexcept { FCommitted = true; }
    TUpgradeScope(const TUpgradeScope&) = delete;
    TUpgradeScope& operator=(const TUpgradeScope&) = delete;

  private:
    void Restore();
    TElXAdESProcessor& FProcessor;
    TElXMLDOMElement* FQualifying = nullptr;
    TElXMLDOMElement* FUnsigned = nullptr;
    TElXMLDOMElement* FUnsignedSignature = nullptr;
    std::vector<TElXMLDOMNode*> FQualifyingChildren, FUnsignedChildren;
    std::unique_ptr<TElXMLDOMNode> FUnsignedSignatureCopy;
    TSBXAdESForm FForm;
    TSBXAdESVersion FVersion;
    bool FCommitted = false;
  };

protected:
  void DoBeforeSaveUnsignedProperty(TElXMLAdESElement* Element);
  void DoBeforeCertificateValidate(TElX509Certificate* Certificate, TElX509CertificateValidator* Validator);
  void DoAfterCertificateValidate(TElX509Certificate* Certificate, TElX509CertificateValidator* Validator,
                                  TSBCertificateValidity Validity, TSBCertificateValidityReason Reason);
  // The URI the handler gives; empty without one.
  std::string DoStoreCertificate(TElX509Certificate* Certificate);
  std::string DoStoreCRL(TElAbstractCRL* CRL);
  std::string DoStoreOCSPResponse(TElOCSPResponse* Response);
  // Tells the formatter the path from the signature down to Container.
  void PrepareFormatter(TElXMLDOMElement* Container, TElXMLCustomFormatter* Formatter);
  // The validator a collector uses to gather data to embed. Only while one
  // is alive does IgnoreChainValidationErrors relax a processor-made
  // validator (self-signed and invalid certificates taken as they are):
  // a signature's own validation never runs relaxed.
  class TCollectingScope {
  public:
    explicit TCollectingScope(TElXAdESProcessor& Processor) : FProcessor(Processor), FWas(Processor.FCollecting) {
      FProcessor.FCollecting = true;
    }
    ~TCollectingScope() { FProcessor.FCollecting = FWas; }
    TCollectingScope(const TCollectingScope&) = delete;
    TCollectingScope& operator=(const TCollectingScope&) = delete;

  private:
    TElXAdESProcessor& FProcessor;
    bool FWas;
  };
  TElXMLUnsignedSignatureProperties* UnsignedSignatureProperties();
  // The certificate an attached XML verifier verified the signature value
  // with; a verifier overrides this.
  virtual TElX509Certificate* GetVerifyingCertificate() const { return nullptr; }
  // The first element child of UnsignedSignatureProperties whose local name
  // is not in Skip; nil when all are.
  TElXMLDOMElement* InsertionPoint(const std::vector<std::string>& Skip);

  // What an upgrade that collected Outcome keeps: everything it wrote when
  // the chains held (or their errors are ignored), else nothing.
  int32_t CommitCollected(TUpgradeScope& Scope, int32_t Outcome) const;

private:
  // Saves Model into Container, before a trailing white-space text node.
  void PlaceInContainer(TElXMLDOMElement* Container, TElXMLAdESElement* Model, TElXMLCustomFormatter* Formatter);
  bool IsSignedNode(TElXMLDOMNode* Node) const;
  // Raises when a node that would be named by Id is a signed one without it.
  void CheckNodesNameable(TElXMLNodeSet* Nodes) const;
  // The node's Id, after giving it a fresh one when it has none.
  std::string NodeId(TElXMLDOMNode* Node);
  // Adds a copy unless an equal certificate is there; the stored instance.
  static TElX509Certificate* AddCertificateOnce(TElCustomCertStorage* Storage, const TElX509Certificate* Certificate);
  static const TElAbstractCRL* AddCRLOnce(TElCustomCRLStorage* Storage, const TElAbstractCRL* CRL);
  static TElOCSPResponse* AddOCSPResponseOnce(TElOCSPResponseList& List, const TElOCSPResponse* Response);
  void CollectSignerRoleCertificates(TElCustomCertStorage* Storage);
  // The revocation data the signature carries or refers to, by its form
  // and version, to the sinks given; referenced items are retrieved only
  // for a kind whose sink is set.
  void VisitRevocationData(const TCRLSink& CRLSink, const TOCSPSink& OCSPSink);
  // 726291 unless references may still be added; 726285 without
  // qualifying properties in the DOM.
  void CheckReferencesWritable(TElXMLCustomFormatter* Formatter);
  void CheckValuesWritable(TElXMLCustomFormatter* Formatter);
  // Complete or attribute certificate references.
  void AddCertificateRefs(TElCustomCertStorage* Certificates, TElXMLDigestMethod DigestMethod, bool Attribute,
                          TElXMLCustomFormatter* Formatter);
  // Writes Container in place, or as a new child before Before (nil:
  // appended).
  void SaveContainer(TElXMLAdESElement* Container, TElXMLDOMElement* Before, TElXMLCustomFormatter* Formatter);
  // The element of Model's name the signature holds: the one Model stands
  // for, or one left out for holding no entry read; nil when there is none.
  TElXMLDOMElement* HeldElement(const TElXMLAdESElement* Model);
  // Writes a values or references element whose entries are added now.
  // Where the signature holds one of Model's name (HeldElement), Added
  // holds only the new entries and they go into that one, after what it
  // holds, which stays as it was read (in Holder, when given and it holds
  // a child of that name); else Added is Model, written as a new child
  // before Before (nil: appended). Wrappers lists, in their order, the
  // wrapper elements it groups its entries in (none: its entries are its
  // children).
  void SaveValues(const TElXMLAdESElement* Model, TElXMLAdESElement* Added, TElXMLDOMElement* Before,
                  const std::vector<std::string>& Wrappers, TElXMLCustomFormatter* Formatter,
                  const char* Holder = nullptr);
  // The first child of UnsignedSignatureProperties named by one of Names,
  // tried in order.
  TElXMLDOMElement* FirstChildNamed(const std::vector<std::string>& Names);
  // The attribute certificates of the certified roles (decoded copies);
  // empty when there are none.
  std::vector<std::unique_ptr<TElX509Certificate>> AttributeCertificates();
  // The collectors' common start: the form guard (726291 above Highest),
  // 726285, the caches, the signing certificate when none is given (726284
  // without one) and its chain validated for collecting.
  int32_t ValidateForCollecting(TElX509Certificate*& Certificate, TSBXAdESForm Highest,
                                TElMemoryCertStorage& Certificates, TElCustomCRLStorage* CRLs,
                                TElOCSPResponseList* OCSPResponses);
  // The chains of the attribute certificates into fresh containers of the
  // kinds asked for; false when there are none, nothing is asked, or a
  // chain stops the collector.
  bool CollectAttributeChains(bool Certificates, bool CRLs, bool OCSPResponses, int32_t& Outcome,
                              TElMemoryCertStorage& Storage, std::unique_ptr<TElMemoryCRLStorage>& CRLStorage,
                              std::unique_ptr<TElOCSPResponseList>& OCSPList);
  // Validates one more chain (relaxed as a collector may be) into the
  // containers and folds it into Outcome and LastChainValidity; Certificate
  // itself leaves the storage. False when the chain stops the collector.
  bool ValidateAndFold(TElX509Certificate* Certificate, int32_t& Outcome, TElMemoryCertStorage& Certificates,
                       TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses);
  void ConfigureOwnValidator(TElX509CertificateValidator& Validator, TElCustomCertStorage* Certificates,
                             TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses);

  int32_t FGracePeriod = 0;
  bool FOfflineMode = false;
  TElXMLCanonicalizationMethod FTimestampCanonicalizationMethod = xcmCanon;
  TSBXAdESOptions FXAdESOptions = 0;
  TDateTime FValidationMoment = 0;
  bool FForceCompleteChainValidation = true;
  bool FIgnoreChainValidationErrors = false;
  bool FCollecting = false;
  TElCustomCertStorage* FTrustedCertificates = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  TElX509CertificateValidator* FCertificateValidator = nullptr;

  TSBXAdESVersion FXAdESVersion = XAdES_v1_1_1;
  TSBXAdESForm FXAdESForm = XAdES;
  TElXAdESIncludedProperties FIncluded = 0;
  TElXMLSignaturePolicyId* FPolicyId = nullptr;
  TElXMLSignatureProductionPlace* FProductionPlace = nullptr;
  TElXMLSignatureProductionPlaceV2* FProductionPlaceV2 = nullptr;
  TElXMLSignerRole* FSignerRole = nullptr;
  TElXMLSignerRoleV2* FSignerRoleV2 = nullptr;
  TElXMLQualifyingPropertiesReferenceList* FQualifyingPropertiesReferences = nullptr;
  TDateTime FSigningTime = 0;
  TElCustomCertStorage* FSigningCertificates = nullptr;
  bool FOwnsSigningCertificates = false;
  xades::TElXMLQualifyingProperties* FQualifyingProperties = nullptr;
  bool FOwnsQualifyingProperties = false;
  TElXMLDOMElement* FSignedInfoElement = nullptr;
  TElXMLDOMElement* FSignatureValueElement = nullptr;
  TElXMLKeyInfo* FKeyInfo = nullptr;
  TElXMLReferenceList* FReferences = nullptr;
  TElXMLObjectList* FObjects = nullptr;

  TElMemoryCertStorage FKnownCertificates;
  TElMemoryCRLStorage FKnownCRLs;
  TElOCSPResponseList FKnownOCSPResponses;
  bool FKnownDataLoaded = false;
  TElCertificateRef FCachedSigningCertificate;
  TSBCertificateValidity FLastChainValidity = cvChainUnvalidated;
  TSBCertificateValidityReason FLastChainValidityReason = 0;
};

}  // namespace ovik
