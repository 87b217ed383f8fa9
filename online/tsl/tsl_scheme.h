#pragma once
// The scheme information of a trusted list and its pointers to other lists.
#include "online/tsl/tsl_services.h"

namespace ovik {

class TElTSLSchemeTypeCommunityRules : public TElTSLMultiLangURIList {
public:
  TElTSLSchemeTypeCommunityRules() : TElTSLMultiLangURIList("SchemeTypeCommunityRules") {}
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
};

// The empty date-time stands for a closed list.
class TElTSLNextUpdate : public TElTSLNode {
public:
  TElTSLNextUpdate() : TElTSLNode("NextUpdate") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return DateTime == 0; }

  TDateTime DateTime = 0;
};

class TElTSLAdditionalInformation : public TElTSLNode {
public:
  TElTSLAdditionalInformation() : TElTSLNode("AdditionalInformation") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return TextualInformation.IsEmpty() && OtherInformation.IsEmpty(); }
  // The text of the first SchemeTerritory (list namespace) or MimeType
  // (additional-types namespace) among the direct children of the
  // OtherInformation entries; '' when none.
  std::string GetSchemeTerritory() const;
  std::string GetMimeType() const;

  TElTSLMultiLangStringList TextualInformation;
  TElTSLAnyTypeList OtherInformation;

private:
  std::string FindOther(const char* name, const std::string& namespaceURI) const;
};

class TElTSLOtherTSLPointer : public TElTSLNode {
public:
  TElTSLOtherTSLPointer() : TElTSLNode("OtherTSLPointer") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override {
    return ServiceDigitalIdentities.IsEmpty() && TSLLocation.empty() && AdditionalInformation.IsEmpty();
  }

  TElTSLServiceDigitalIdentityList ServiceDigitalIdentities;
  std::string TSLLocation;
  TElTSLAdditionalInformation AdditionalInformation;
};

class TElTSLOtherTSLPointers : public TElTSLNodeList<TElTSLOtherTSLPointer> {
public:
  TElTSLOtherTSLPointers() : TElTSLNodeList("PointersToOtherTSL", "OtherTSLPointer") {}
};

class TElTSLSchemeInformation : public TElTSLNode {
public:
  TElTSLSchemeInformation() : TElTSLNode("SchemeInformation") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override;

  int32_t TSLVersionIdentifier = 3;
  int32_t TSLSequenceNumber = 1;
  std::string TSLType;
  TElTSLInternationalNames SchemeOperatorName{"SchemeOperatorName"};
  TElTSLAddress SchemeOperatorAddress{"SchemeOperatorAddress"};
  TElTSLInternationalNames SchemeName{"SchemeName"};
  TElTSLMultiLangURIList SchemeInformationURI{"SchemeInformationURI"};
  std::string StatusDeterminationApproach;
  TElTSLSchemeTypeCommunityRules SchemeTypeCommunityRules;
  std::string SchemeTerritory;
  TElTSLPolicyOrLegalNotice PolicyOrLegalNotice;
  int32_t HistoricalInformationPeriod = 0;
  TElTSLOtherTSLPointers PointersToOtherTSL;
  TDateTime ListIssueDateTime = 0;
  TElTSLNextUpdate NextUpdate;
  TElTSLURIList DistributionPoints{"DistributionPoints"};
  TElTSLExtensionList SchemeExtensions{"SchemeExtensions"};
};

}  // namespace ovik
