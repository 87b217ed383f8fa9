#pragma once
// Turns an XML signature into a XAdES one of a chosen version and form.
// The XML signer takes the qualifying properties Generate builds, has the
// data-object time-stamps made while it digests the references, and has
// the unsigned properties completed once the signature value exists; time
// stamps asked for before that are queued until then.
#include <cstdint>
#include <memory>
#include <vector>

#include "xml/xades/xades_processor.h"

namespace ovik {

constexpr int32_t SXAdESAllDataObjectsTimestampCode = 726293;
constexpr int32_t SXAdESValidationDataIncompleteCode = 726286;

namespace xades {

class TElXAdESSigner : public TElXAdESProcessor, public ovik::TElXAdESSigner {
public:
  explicit TElXAdESSigner(TComponent* Owner = nullptr);
  ~TElXAdESSigner() override;

  // Version first, then form: a version moves the form to one it has; a
  // form the version lacks raises 726280.
  void SetXAdESVersion(TSBXAdESVersion Version) override;
  void SetXAdESForm(TSBXAdESForm Form);
  // Builds new qualifying properties for the version and form.
  void Generate();
  // Sets the form as given, without the setter's checks, and generates.
  void Generate(TSBXAdESForm Form);

  // Queued until the signature exists; 726293 once the properties are written.
  void AddAllDataObjectsTimestamp(TElCustomTSPClient* Client);
  // Made at once when the properties are in the DOM, else queued (0).
  using TElXAdESProcessor::AddArchiveTimestamp;
  using TElXAdESProcessor::AddRefsOnlyTimestamp;
  using TElXAdESProcessor::AddSigAndRefsTimestamp;
  using TElXAdESProcessor::AddSignatureTimestamp;
  int32_t AddSignatureTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) override;
  int32_t AddRefsOnlyTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) override;
  int32_t AddSigAndRefsTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) override;
  int32_t AddArchiveTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) override;
  // Signer must be an XML signer (726287); counter-signs at once when the
  // properties are in the DOM, else when the signature is completed.
  void AddCounterSignature(TElXMLSigProcessor* Signer, TElXMLCustomFormatter* Formatter) override;
  // A removed signing-certificate storage or TSA client is forgotten.
  void Notification(const void* Component, bool Removing) noexcept override;

  // What the XML signer calls.
  xades::TElXMLQualifyingProperties* GetQualifyingProperties() override {
    return TElXAdESProcessor::GetQualifyingProperties();
  }
  TElXMLQualifyingPropertiesReferenceList* GetQualifyingPropertiesReferences() override {
    return TElXAdESProcessor::GetQualifyingPropertiesReferences();
  }
  using TElXAdESProcessor::SetQualifyingProperties;
  void SetQualifyingProperties(ovik::TElXMLQualifyingProperties* Properties) override;
  TElXMLDigestMethod GetSignedPropertiesReferenceDigestMethod() const override {
    return FSignedPropertiesReferenceDigestMethod;
  }
  int32_t GetSignedPropertiesReferenceIndex() const override { return FSignedPropertiesReferenceIndex; }
  bool HasTSPClient() const override;
  int32_t AddPendingAllDataObjectsTimestamps(TElXMLReferenceList* References,
                                             TElXMLCustomFormatter* Formatter) override;
  int32_t CompleteUnsignedProperties(TElXMLDOMElement* SignedInfo, TElXMLDOMElement* SignatureValue,
                                     TElXMLKeyInfo* KeyInfo, TElXMLReferenceList* References,
                                     TElXMLObjectList* Objects, TElXMLCustomFormatter* Formatter) override;

  // The signing certificate and its chain; not owned.
  using TElXAdESProcessor::SetSigningCertificates;
  void SetSigningCertificates(TElCustomCertStorage* Storage);
  // SHA-1 by default, as stored signatures and older peers expect; new
  // signatures should ask for SHA-256.
  TElXMLDigestMethod GetSigningCertificatesDigestMethod() const noexcept { return FSigningCertificatesDigestMethod; }
  void SetSigningCertificatesDigestMethod(TElXMLDigestMethod v) noexcept { FSigningCertificatesDigestMethod = v; }
  void SetSignedPropertiesReferenceDigestMethod(TElXMLDigestMethod v) noexcept {
    FSignedPropertiesReferenceDigestMethod = v;
  }
  void SetSignedPropertiesReferenceIndex(int32_t v) noexcept { FSignedPropertiesReferenceIndex = v; }
  TElCustomTSPClient* GetTSPClient() const noexcept { return FTSPClient; }
  // A client raises a form below T to T.
  void SetTSPClient(TElCustomTSPClient* Client);
  bool GetIgnoreTimestampFailure() const noexcept { return FIgnoreTimestampFailure; }
  void SetIgnoreTimestampFailure(bool v) noexcept { FIgnoreTimestampFailure = v; }
  TSBXAdESReferenceTimestampType GetRefsTimestampType() const noexcept { return FRefsTimestampType; }
  void SetRefsTimestampType(TSBXAdESReferenceTimestampType v) noexcept { FRefsTimestampType = v; }
  // What the forms from C up write, and the digest of the references.
  TElXMLDigestMethod GetValidationDataRefsDigestMethod() const noexcept { return FValidationDataRefsDigestMethod; }
  void SetValidationDataRefsDigestMethod(TElXMLDigestMethod v) noexcept { FValidationDataRefsDigestMethod = v; }
  TSBXAdESValidationDataRefsDetails GetValidationDataRefsDetails() const noexcept { return FValidationDataRefsDetails; }
  void SetValidationDataRefsDetails(TSBXAdESValidationDataRefsDetails v) noexcept { FValidationDataRefsDetails = v; }
  TSBXAdESValidationDataValuesDetails GetValidationDataValuesDetails() const noexcept {
    return FValidationDataValuesDetails;
  }
  void SetValidationDataValuesDetails(TSBXAdESValidationDataValuesDetails v) noexcept {
    FValidationDataValuesDetails = v;
  }
  TSBXAdESTimestampValidationDataDetails GetTimestampValidationDataDetails() const noexcept {
    return FTimestampValidationDataDetails;
  }
  void SetTimestampValidationDataDetails(TSBXAdESTimestampValidationDataDetails v) noexcept {
    FTimestampValidationDataDetails = v;
  }

  // PolicyId, ProductionPlace(V2) and SignerRole(V2) are the signer's own,
  // filled by the application before Generate.

private:
  int32_t AddOrQueue(std::vector<TElCustomTSPClient*>& Queue, TElCustomTSPClient* Client, int32_t Kind,
                     TElXMLCustomFormatter* Formatter);
  int32_t AddAllDataObjectsTimestampNow(TElCustomTSPClient* Client, TElXMLReferenceList* References,
                                        TElXMLCustomFormatter* Formatter);
  bool PropertiesWritten();

  TElXMLDigestMethod FSigningCertificatesDigestMethod = xdmSHA1;
  TElXMLDigestMethod FSignedPropertiesReferenceDigestMethod = xdmSHA1;
  int32_t FSignedPropertiesReferenceIndex = -1;
  TElCustomTSPClient* FTSPClient = nullptr;
  bool FIgnoreTimestampFailure = false;
  TSBXAdESReferenceTimestampType FRefsTimestampType = xrttBoth;
  TElXMLDigestMethod FValidationDataRefsDigestMethod = xdmSHA1;
  TSBXAdESValidationDataRefsDetails FValidationDataRefsDetails =
      (1u << xvrdCertificates) | (1u << xvrdCRLs) | (1u << xvrdOCSPResponses) | (1u << xvrdAttrCertificates) |
      (1u << xvrdAttrCRLs) | (1u << xvrdAttrOCSPResponses);
  TSBXAdESValidationDataValuesDetails FValidationDataValuesDetails =
      (1u << xvvdCertificates) | (1u << xvvdCRLs) | (1u << xvvdOCSPResponses) | (1u << xvvdAttrCertificates) |
      (1u << xvvdAttrCRLs) | (1u << xvvdAttrOCSPResponses);
  TSBXAdESTimestampValidationDataDetails FTimestampValidationDataDetails =
      (1u << xtvdCertificates) | (1u << xtvdCRLs) | (1u << xtvdOCSPResponses);

  std::unique_ptr<TElXMLSignaturePolicyId> FOwnPolicyId;
  std::unique_ptr<TElXMLSignatureProductionPlace> FOwnProductionPlace;
  std::unique_ptr<TElXMLSignatureProductionPlaceV2> FOwnProductionPlaceV2;
  std::unique_ptr<TElXMLSignerRole> FOwnSignerRole;
  std::unique_ptr<TElXMLSignerRoleV2> FOwnSignerRoleV2;
  std::unique_ptr<TElXMLQualifyingPropertiesReferenceList> FOwnQualifyingPropertiesReferences;

  std::vector<TElXMLSigProcessor*> FPendingCounterSigners;
  std::vector<TElCustomTSPClient*> FAllDataObjectsTSPClients, FSignatureTSPClients, FRefsOnlyTSPClients,
      FSigAndRefsTSPClients, FArchiveTSPClients;
};

}  // namespace xades
}  // namespace ovik
