#include "components/ades/xades_signature_base.h"

#include "components/core/component_base.h"
#include "components/core/dav_utils.h"
#include "rtl/text.h"

namespace ovik {

namespace {

enum TXAdESRecordKey : uint8_t {
  xkHMACSigning,
  xkKeyName,
  xkInclusiveNamespacesPrefixList,
  xkSignatureID,
  xkSignedInfoID,
  xkSignatureValueID,
  xkKeyInfoID,
  xkSignedPropertiesReferenceID,
  xkSignedPropertiesID,
  xkSignedSignaturePropertiesID,
  xkQualifyingPropertiesID,
  xkQualifyingPropertiesObjectID,
  xkClaimedRoleText,
  xkClaimedRolesXML,
  xkNone
};

TXAdESRecordKey XAdESRecordKeyOf(const std::string& Name) {
  static const struct {
    const char* Name;
    TXAdESRecordKey Key;
  } kKeys[] = {
      {"UseHMACSigning", xkHMACSigning},
      {"HMACSigningUsed", xkHMACSigning},
      {"KeyName", xkKeyName},
      {"InclusiveNamespacesPrefixList", xkInclusiveNamespacesPrefixList},
      {"SignatureID", xkSignatureID},
      {"SignedInfoID", xkSignedInfoID},
      {"SignatureValueID", xkSignatureValueID},
      {"KeyInfoID", xkKeyInfoID},
      {"SignedPropertiesReferenceID", xkSignedPropertiesReferenceID},
      {"SignedPropertiesID", xkSignedPropertiesID},
      {"SignedSignaturePropertiesID", xkSignedSignaturePropertiesID},
      {"QualifyingPropertiesID", xkQualifyingPropertiesID},
      {"QualifyingPropertiesObjectID", xkQualifyingPropertiesObjectID},
      {"ClaimedRoleText", xkClaimedRoleText},
      {"ClaimedRolesXML", xkClaimedRolesXML},
  };
  for (const auto& k : kKeys)
    if (SameText(Name, k.Name)) return k.Key;
  return xkNone;
}

}  // namespace

CXAdESSignatureBase::CXAdESSignatureBase()
    : FDataObjectFormats(std::make_unique<TElXMLDataObjectFormatList>()),
      FCommitmentTypeIndications(std::make_unique<TElXMLCommitmentTypeIndicationList>()),
      FQualifyingPropertiesReferences(std::make_unique<TElXMLQualifyingPropertiesReferenceList>()) {}

CXAdESSignatureBase::~CXAdESSignatureBase() = default;

std::unique_ptr<CDavContainerComponentBase> CXAdESSignatureBase::CreateInstance() {
  return std::make_unique<CXAdESSignatureBase>();
}

TElXMLDOMDocument* CXAdESSignatureBase::GetTmpXMLDocument() {
  if (!FTmpXMLDocument) FTmpXMLDocument = std::make_unique<TElXMLDOMDocument>();
  return FTmpXMLDocument.get();
}

void CXAdESSignatureBase::SetXAdESVersion(int32_t Value) {
  TSBXAdESVersion v = CXMLUtils::GetXAdESVersionNative(Value);
  if (v == FXAdESVersion) return;
  FXAdESVersion = v;
  FUpgradeXAdESTo141 = v == XAdES_v1_4_1;
}

void CXAdESSignatureBase::ResetXAdESFields() {
  FCanonicalizationMethod = xcmCanon;
  FInclusiveNamespacesPrefixList.clear();
  FHMACSigning = false;
  FKeyName.clear();
  FSignatureID.clear();
  FSignedInfoID.clear();
  FSignatureValueID.clear();
  FKeyInfoID.clear();
  FXAdES = true;
  FXAdESVersion = XAdES_v1_3_2;
  FXAdESForm = XAdES_BES;
  FUpgradeXAdESTo141 = false;
  FClaimedRoleText.clear();
  FClaimedRolesXML.clear();
  FDataObjectFormats->Clear();
  FCommitmentTypeIndications->Clear();
  FSignedPropertiesReferenceID.clear();
  FSignedPropertiesID.clear();
  FSignedSignaturePropertiesID.clear();
  FQualifyingPropertiesID.clear();
  FQualifyingPropertiesObjectID.clear();
  FQualifyingPropertiesReferences->Clear();
}

void CXAdESSignatureBase::Clear() {
  CAdESSignatureBase::Clear();
  ResetXAdESFields();
}

void CXAdESSignatureBase::Assign(CDavContainerComponentBase* Source) {
  auto* src = dynamic_cast<CXAdESSignatureBase*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  if (src == this) return;
  FCanonicalizationMethod = src->FCanonicalizationMethod;
  FInclusiveNamespacesPrefixList = src->FInclusiveNamespacesPrefixList;
  FHMACSigning = src->FHMACSigning;
  FKeyName = src->FKeyName;
  FSignatureID = src->FSignatureID;
  FSignedInfoID = src->FSignedInfoID;
  FSignatureValueID = src->FSignatureValueID;
  FKeyInfoID = src->FKeyInfoID;
  FXAdES = src->FXAdES;
  FXAdESVersion = src->FXAdESVersion;
  FXAdESForm = src->FXAdESForm;
  FUpgradeXAdESTo141 = src->FUpgradeXAdESTo141;
  FSignedPropertiesReferenceID = src->FSignedPropertiesReferenceID;
  FSignedPropertiesID = src->FSignedPropertiesID;
  FSignedSignaturePropertiesID = src->FSignedSignaturePropertiesID;
  FQualifyingPropertiesID = src->FQualifyingPropertiesID;
  FQualifyingPropertiesObjectID = src->FQualifyingPropertiesObjectID;
  FClaimedRoleText = src->FClaimedRoleText;
  FClaimedRolesXML = src->FClaimedRolesXML;
  FDataObjectFormats->Assign(*src->FDataObjectFormats);
  FCommitmentTypeIndications->Assign(*src->FCommitmentTypeIndications);
  FQualifyingPropertiesReferences->Assign(*src->FQualifyingPropertiesReferences);
  CAdESSignatureBase::Assign(Source);
}

bool CXAdESSignatureBase::IsSupportedConfigProp(const std::string& Name) {
  return CAdESSignatureBase::IsSupportedConfigProp(Name) || XAdESRecordKeyOf(Name) != xkNone ||
         CXMLUtils::IsDataObjectFormatConfigProp(Name) || CXMLUtils::IsCommitmentTypeIndicationConfigProp(Name) ||
         CXMLUtils::IsQualifyingPropertiesReferenceConfigProp(Name);
}

std::string CXAdESSignatureBase::GetConfigProp(const std::string& Name) {
  switch (XAdESRecordKeyOf(Name)) {
    case xkHMACSigning: return FHMACSigning ? "True" : "False";
    case xkKeyName: return FKeyName;
    case xkInclusiveNamespacesPrefixList: return FInclusiveNamespacesPrefixList;
    case xkSignatureID: return FSignatureID;
    case xkSignedInfoID: return FSignedInfoID;
    case xkSignatureValueID: return FSignatureValueID;
    case xkKeyInfoID: return FKeyInfoID;
    case xkSignedPropertiesReferenceID: return FSignedPropertiesReferenceID;
    case xkSignedPropertiesID: return FSignedPropertiesID;
    case xkSignedSignaturePropertiesID: return FSignedSignaturePropertiesID;
    case xkQualifyingPropertiesID: return FQualifyingPropertiesID;
    case xkQualifyingPropertiesObjectID: return FQualifyingPropertiesObjectID;
    case xkClaimedRoleText: return FClaimedRoleText;
    case xkClaimedRolesXML: return FClaimedRolesXML;
    case xkNone: break;
  }
  if (CXMLUtils::IsDataObjectFormatConfigProp(Name))
    return CXMLUtils::GetDataObjectFormatConfigProp(*FDataObjectFormats, Name);
  if (CXMLUtils::IsCommitmentTypeIndicationConfigProp(Name))
    return CXMLUtils::GetCommitmentTypeIndicationConfigProp(*FCommitmentTypeIndications, Name);
  if (CXMLUtils::IsQualifyingPropertiesReferenceConfigProp(Name))
    return CXMLUtils::GetQualifyingPropertiesReferenceConfigProp(*FQualifyingPropertiesReferences, Name);
  return CAdESSignatureBase::GetConfigProp(Name);
}

void CXAdESSignatureBase::SetConfigProp(const std::string& Name, const std::string& Value) {
  switch (XAdESRecordKeyOf(Name)) {
    case xkHMACSigning: FHMACSigning = CDavPrimaryComponentBase::DecodeBoolConfigProp(Value); return;
    case xkKeyName: FKeyName = Value; return;
    case xkInclusiveNamespacesPrefixList: FInclusiveNamespacesPrefixList = Value; return;
    case xkSignatureID: FSignatureID = Value; return;
    case xkSignedInfoID: FSignedInfoID = Value; return;
    case xkSignatureValueID: FSignatureValueID = Value; return;
    case xkKeyInfoID: FKeyInfoID = Value; return;
    case xkSignedPropertiesReferenceID: FSignedPropertiesReferenceID = Value; return;
    case xkSignedPropertiesID: FSignedPropertiesID = Value; return;
    case xkSignedSignaturePropertiesID: FSignedSignaturePropertiesID = Value; return;
    case xkQualifyingPropertiesID: FQualifyingPropertiesID = Value; return;
    case xkQualifyingPropertiesObjectID: FQualifyingPropertiesObjectID = Value; return;
    case xkClaimedRoleText: FClaimedRoleText = Value; return;
    case xkClaimedRolesXML:
      // Parsed when a signature is made; refused here already when it could
      // never be parsed within the limits.
      if (Value.size() > kMaxConfigXMLSize) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "XML value too large");
      FClaimedRolesXML = Value;
      return;
    case xkNone: break;
  }
  if (CXMLUtils::IsDataObjectFormatConfigProp(Name))
    return CXMLUtils::SetDataObjectFormatConfigProp(*FDataObjectFormats, Name, Value);
  if (CXMLUtils::IsCommitmentTypeIndicationConfigProp(Name))
    return CXMLUtils::SetCommitmentTypeIndicationConfigProp(*FCommitmentTypeIndications, GetTmpXMLDocument(), Name,
                                                            Value);
  if (CXMLUtils::IsQualifyingPropertiesReferenceConfigProp(Name))
    return CXMLUtils::SetQualifyingPropertiesReferenceConfigProp(*FQualifyingPropertiesReferences, Name, Value);
  CAdESSignatureBase::SetConfigProp(Name, Value);
}

void CXAdESSignatureCollectionBase::Assign(CDavCollectionComponentBase* Source) {
  if (!dynamic_cast<CXAdESSignatureCollectionBase*>(Source)) CDavUtils::RaiseInvalidObjectTypeException();
  CAdESSignatureCollectionBase::Assign(Source);
}

CXAdESSignatureBase* CXAdESSignatureCollectionBase::GetXAdESSignature(int32_t Index) {
  CDavContainerComponentBase* item = GetItem(Index);
  auto* typed = dynamic_cast<CXAdESSignatureBase*>(item);
  if (item && !typed) throw EInvalidCast("Invalid class typecast");
  return typed;
}

}  // namespace ovik
