#pragma once
// The component-level record of one XML signature with XAdES qualifying
// properties: what a new signature is made with and what was read back
// from one made or loaded, and its list.
#include <cstdint>
#include <memory>
#include <string>

#include "components/ades/xml_utils.h"
#include "components/pki/records/ades_signature.h"

namespace ovik {

class CXAdESSignatureBase : public CAdESSignatureBase {
public:
  CXAdESSignatureBase();
  ~CXAdESSignatureBase() override;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;
  bool IsSupportedConfigProp(const std::string& Name) override;
  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;
  void Clear() override;

  // Scratch document in which XML given through configuration is parsed;
  // made on first use and kept by Clear.
  TElXMLDOMDocument* GetTmpXMLDocument();

  int32_t GetCanonicalizationMethod() const noexcept {
    return CXMLUtils::GetCanonicalizationMethod(FCanonicalizationMethod);
  }
  void SetCanonicalizationMethod(int32_t Value) {
    FCanonicalizationMethod = CXMLUtils::GetCanonicalizationMethodNative(Value);
  }
  TElXMLCanonicalizationMethod GetCanonicalizationMethodNative() const noexcept { return FCanonicalizationMethod; }
  void SetCanonicalizationMethodNative(TElXMLCanonicalizationMethod Value) noexcept { FCanonicalizationMethod = Value; }
  bool GetXAdES() const noexcept { return FXAdES; }
  void SetXAdES(bool Value) noexcept { FXAdES = Value; }
  int32_t GetXAdESVersion() const noexcept { return CXMLUtils::GetXAdESVersion(FXAdESVersion); }
  // A change to 1.4.1 makes later additions move the signature there.
  void SetXAdESVersion(int32_t Value);
  TSBXAdESVersion GetXAdESVersionNative() const noexcept { return FXAdESVersion; }
  void SetXAdESVersionNative(TSBXAdESVersion Value) noexcept { FXAdESVersion = Value; }
  int32_t GetXAdESForm() const noexcept { return CXMLUtils::GetXAdESForm(FXAdESForm); }
  void SetXAdESForm(int32_t Value) { FXAdESForm = CXMLUtils::GetXAdESFormNative(Value); }
  TSBXAdESForm GetXAdESFormNative() const noexcept { return FXAdESForm; }
  void SetXAdESFormNative(TSBXAdESForm Value) noexcept { FXAdESForm = Value; }
  bool GetUpgradeXAdESTo141() const noexcept { return FUpgradeXAdESTo141; }
  const std::string& GetSignatureValueID() const noexcept { return FSignatureValueID; }
  void SetSignatureValueID(const std::string& Value) { FSignatureValueID = Value; }

  // Fields the component base reads and the read-back fills.
  const std::string& GetInclusiveNamespacesPrefixList() const noexcept { return FInclusiveNamespacesPrefixList; }
  void SetInclusiveNamespacesPrefixList(const std::string& Value) { FInclusiveNamespacesPrefixList = Value; }
  bool GetHMACSigning() const noexcept { return FHMACSigning; }
  void SetHMACSigning(bool Value) noexcept { FHMACSigning = Value; }
  const std::string& GetKeyName() const noexcept { return FKeyName; }
  void SetKeyName(const std::string& Value) { FKeyName = Value; }
  const std::string& GetSignatureID() const noexcept { return FSignatureID; }
  void SetSignatureID(const std::string& Value) { FSignatureID = Value; }
  const std::string& GetSignedInfoID() const noexcept { return FSignedInfoID; }
  void SetSignedInfoID(const std::string& Value) { FSignedInfoID = Value; }
  const std::string& GetKeyInfoID() const noexcept { return FKeyInfoID; }
  void SetKeyInfoID(const std::string& Value) { FKeyInfoID = Value; }
  const std::string& GetClaimedRoleText() const noexcept { return FClaimedRoleText; }
  void SetClaimedRoleText(const std::string& Value) { FClaimedRoleText = Value; }
  const std::string& GetClaimedRolesXML() const noexcept { return FClaimedRolesXML; }
  void SetClaimedRolesXML(const std::string& Value) { FClaimedRolesXML = Value; }
  const std::string& GetSignedPropertiesReferenceID() const noexcept { return FSignedPropertiesReferenceID; }
  const std::string& GetSignedPropertiesID() const noexcept { return FSignedPropertiesID; }
  void SetSignedPropertiesID(const std::string& Value) { FSignedPropertiesID = Value; }
  const std::string& GetSignedSignaturePropertiesID() const noexcept { return FSignedSignaturePropertiesID; }
  void SetSignedSignaturePropertiesID(const std::string& Value) { FSignedSignaturePropertiesID = Value; }
  const std::string& GetQualifyingPropertiesID() const noexcept { return FQualifyingPropertiesID; }
  void SetQualifyingPropertiesID(const std::string& Value) { FQualifyingPropertiesID = Value; }
  const std::string& GetQualifyingPropertiesObjectID() const noexcept { return FQualifyingPropertiesObjectID; }
  void SetQualifyingPropertiesObjectID(const std::string& Value) { FQualifyingPropertiesObjectID = Value; }
  TElXMLDataObjectFormatList& GetDataObjectFormats() noexcept { return *FDataObjectFormats; }
  TElXMLCommitmentTypeIndicationList& GetCommitmentTypeIndications() noexcept { return *FCommitmentTypeIndications; }
  TElXMLQualifyingPropertiesReferenceList& GetQualifyingPropertiesReferences() noexcept {
    return *FQualifyingPropertiesReferences;
  }

  // Read-back of the AdES fields the XAdES component fills.
  void SetTimestamped(bool Value) noexcept { FTimestamped = Value; }
  void SetSignatureBytes(ByteSpan Value) { FSignatureBytes.assign(Value.begin(), Value.end()); }
  void SetPSS(bool Value) noexcept { FPSS = Value; }
  void SetHashAlgorithmRaw(const std::string& Value) { FHashAlgorithm = Value; }
  void SetClaimedSigningTimeValue(TDateTime Value) noexcept { FClaimedSigningTime = Value; }
  TDateTime GetClaimedSigningTimeValue() const noexcept { return FClaimedSigningTime; }
  void SetValidatedSigningTimeValue(TDateTime Value) noexcept { FValidatedSigningTime = Value; }
  void SetLastArchivalTimeValue(TDateTime Value) noexcept { FLastArchivalTime = Value; }
  void SetChainResults(int32_t Result, int32_t Details) noexcept {
    FChainValidationResult = Result;
    FChainValidationDetails = Details;
  }
  void SetValidationLog(const std::string& Value) { FValidationLog = Value; }
  const std::string& GetPolicyDescription() const noexcept { return FPolicyDescription; }
  void SetPolicyDescription(const std::string& Value) { FPolicyDescription = Value; }
  const ByteArray& GetPolicyHashBytes() const noexcept { return FPolicyHash; }
  void SetPolicyHashBytes(ByteSpan Value) { FPolicyHash.assign(Value.begin(), Value.end()); }
  void SetPolicyHashAlgorithmRaw(const std::string& Value) { FPolicyHashAlgorithm = Value; }
  const std::string& GetPolicyExplicitText() const noexcept { return FPolicyExplicitText; }
  void SetPolicyExplicitText(const std::string& Value) { FPolicyExplicitText = Value; }
  const std::string& GetPolicyNoticeOrganization() const noexcept { return FPolicyNoticeOrganization; }
  void SetPolicyNoticeOrganization(const std::string& Value) { FPolicyNoticeOrganization = Value; }
  const std::vector<int32_t>& GetPolicyNoticeNumbers() const noexcept { return FPolicyNoticeNumbers; }
  void SetPolicyNoticeNumbers(std::vector<int32_t> Value) { FPolicyNoticeNumbers = std::move(Value); }
  bool GetPSS() const noexcept { return FPSS; }

private:
  void ResetXAdESFields();

  std::unique_ptr<TElXMLDOMDocument> FTmpXMLDocument;
  TElXMLCanonicalizationMethod FCanonicalizationMethod = xcmCanon;
  std::string FInclusiveNamespacesPrefixList;
  bool FHMACSigning = false;
  std::string FKeyName;
  std::string FSignatureID, FSignedInfoID, FSignatureValueID, FKeyInfoID;
  bool FXAdES = true;
  TSBXAdESVersion FXAdESVersion = XAdES_v1_3_2;
  TSBXAdESForm FXAdESForm = XAdES_BES;
  bool FUpgradeXAdESTo141 = false;
  std::string FClaimedRoleText;
  std::string FClaimedRolesXML;
  std::unique_ptr<TElXMLDataObjectFormatList> FDataObjectFormats;
  std::unique_ptr<TElXMLCommitmentTypeIndicationList> FCommitmentTypeIndications;
  std::string FSignedPropertiesReferenceID;
  std::string FSignedPropertiesID, FSignedSignaturePropertiesID, FQualifyingPropertiesID;
  std::string FQualifyingPropertiesObjectID;
  std::unique_ptr<TElXMLQualifyingPropertiesReferenceList> FQualifyingPropertiesReferences;
};

class CXAdESSignatureCollectionBase : public CAdESSignatureCollectionBase {
public:
  void Assign(CDavCollectionComponentBase* Source) override;
  CXAdESSignatureBase* GetXAdESSignature(int32_t Index);
};

}  // namespace ovik
