#include "online/tsl/tsl_scheme.h"

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"

namespace ovik {

TElXMLDOMElement* TElTSLSchemeTypeCommunityRules::SaveToXMLEx(TElXMLDOMDocument* document,
                                                              TElXMLCustomFormatter* formatter) {
  if (FVersion >= tfvVersion4) return TElTSLMultiLangURIList::SaveToXMLEx(document, formatter);
  return SaveAsPlainURIs(document, formatter);
}

// --- next update ------------------------------------------------------------------

void TElTSLNextUpdate::Clear() {
  TElTSLNode::Clear();
  DateTime = 0;
}

void TElTSLNextUpdate::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  if (version == tfvVersion1) {
    DateTime = TSLReadDateTime(GetElementText(element));
    return;
  }
  std::string text;
  if (ReadChildText("dateTime", text)) DateTime = TSLReadDateTime(text);
}

TElXMLDOMElement* TElTSLNextUpdate::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  if (DateTime == 0) return FElement;
  if (FVersion == tfvVersion1) TElXMLCustomFormatter::DoSetText(formatter, FElement, TSLFormatDateTime(DateTime), ttNormal);
  else AppendText("dateTime", TSLFormatDateTime(DateTime), document, formatter);
  return FElement;
}

void TElTSLNextUpdate::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLNextUpdate>(source);
  TElTSLNode::Assign(source);
  DateTime = s.DateTime;
}

// --- additional information -----------------------------------------------------------

void TElTSLAdditionalInformation::Clear() {
  TElTSLNode::Clear();
  TextualInformation.Clear();
  OtherInformation.Clear();
}

void TElTSLAdditionalInformation::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    if (c->GetLocalName() == "TextualInformation") {
      auto t = std::make_unique<TElTSLMultiLangString>("TextualInformation");
      t->LoadFromXMLEx(e, version);
      TextualInformation.Add(std::move(t));
    } else if (c->GetLocalName() == "OtherInformation") {
      auto o = std::make_unique<TElTSLAnyType>("OtherInformation");
      o->LoadFromXMLEx(e, version);
      OtherInformation.Add(std::move(o));
    }
  }
}

TElXMLDOMElement* TElTSLAdditionalInformation::SaveToXMLEx(TElXMLDOMDocument* document,
                                                           TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  for (int32_t i = 0; i < TextualInformation.GetCount(); i++) {
    TextualInformation.GetItem(i)->SetElementName("TextualInformation");
    AppendChild(*TextualInformation.GetItem(i), document, formatter);
  }
  for (int32_t i = 0; i < OtherInformation.GetCount(); i++) {
    OtherInformation.GetItem(i)->SetElementName("OtherInformation");
    AppendChild(*OtherInformation.GetItem(i), document, formatter);
  }
  return FElement;
}

void TElTSLAdditionalInformation::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLAdditionalInformation>(source);
  TElTSLNode::Assign(source);
  TextualInformation.Assign(&s.TextualInformation);
  OtherInformation.Assign(&s.OtherInformation);
}

std::string TElTSLAdditionalInformation::FindOther(const char* name, const std::string& namespaceURI) const {
  for (int32_t i = 0; i < OtherInformation.GetCount(); i++)
    for (TElXMLDOMNode* c = OtherInformation.GetItem(i)->GetFirstContentNode(); c; c = c->GetNextSibling())
      if (c->GetNodeType() == ELEMENT_NODE && c->GetLocalName() == name && c->GetNamespaceURI() == namespaceURI)
        return GetTextContent(c);
  return {};
}

std::string TElTSLAdditionalInformation::GetSchemeTerritory() const { return FindOther("SchemeTerritory", NS()); }

std::string TElTSLAdditionalInformation::GetMimeType() const {
  return FindOther("MimeType", STSLAdditionalTypesNamespace);
}

// --- pointers -------------------------------------------------------------------------------

void TElTSLOtherTSLPointer::Clear() {
  TElTSLNode::Clear();
  ServiceDigitalIdentities.Clear();
  TSLLocation.clear();
  AdditionalInformation.Clear();
}

void TElTSLOtherTSLPointer::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  LoadChild("ServiceDigitalIdentities", ServiceDigitalIdentities);
  ReadChildText("TSLLocation", TSLLocation);
  LoadChild("AdditionalInformation", AdditionalInformation);
}

TElXMLDOMElement* TElTSLOtherTSLPointer::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  if (!ServiceDigitalIdentities.IsEmpty()) AppendChild(ServiceDigitalIdentities, document, formatter);
  AppendText("TSLLocation", TSLLocation, document, formatter);
  if (!AdditionalInformation.IsEmpty()) AppendChild(AdditionalInformation, document, formatter);
  return FElement;
}

void TElTSLOtherTSLPointer::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLOtherTSLPointer>(source);
  TElTSLNode::Assign(source);
  ServiceDigitalIdentities.Assign(&s.ServiceDigitalIdentities);
  TSLLocation = s.TSLLocation;
  AdditionalInformation.Assign(&s.AdditionalInformation);
}

// --- scheme information ------------------------------------------------------------------

void TElTSLSchemeInformation::Clear() {
  TElTSLNode::Clear();
  TSLVersionIdentifier = 3;
  TSLSequenceNumber = 1;
  TSLType.clear();
  SchemeOperatorName.Clear();
  SchemeOperatorAddress.Clear();
  SchemeName.Clear();
  SchemeInformationURI.Clear();
  StatusDeterminationApproach.clear();
  SchemeTypeCommunityRules.Clear();
  SchemeTerritory.clear();
  PolicyOrLegalNotice.Clear();
  HistoricalInformationPeriod = 0;
  PointersToOtherTSL.Clear();
  ListIssueDateTime = 0;
  NextUpdate.Clear();
  DistributionPoints.Clear();
  SchemeExtensions.Clear();
}

bool TElTSLSchemeInformation::IsEmpty() const {
  return TSLType.empty() && StatusDeterminationApproach.empty() && SchemeTerritory.empty() &&
         SchemeOperatorName.IsEmpty() && SchemeOperatorAddress.IsEmpty() && SchemeName.IsEmpty() &&
         SchemeInformationURI.IsEmpty() && SchemeTypeCommunityRules.IsEmpty() && PolicyOrLegalNotice.IsEmpty() &&
         PointersToOtherTSL.IsEmpty() && NextUpdate.IsEmpty() && DistributionPoints.IsEmpty() &&
         SchemeExtensions.IsEmpty();
}

void TElTSLSchemeInformation::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  std::string text;
  if (ReadChildText("TSLVersionIdentifier", text)) TSLVersionIdentifier = StrToInt(text);
  if (ReadChildText("TSLSequenceNumber", text)) TSLSequenceNumber = StrToInt(text);
  ReadChildText("TSLType", TSLType);
  LoadChild("SchemeOperatorName", SchemeOperatorName);
  LoadChild("SchemeOperatorAddress", SchemeOperatorAddress);
  LoadChild("SchemeName", SchemeName);
  LoadChild("SchemeInformationURI", SchemeInformationURI);
  ReadChildText("StatusDeterminationApproach", StatusDeterminationApproach);
  LoadChild("SchemeTypeCommunityRules", SchemeTypeCommunityRules);
  ReadChildText("SchemeTerritory", SchemeTerritory);
  LoadChild("PolicyOrLegalNotice", PolicyOrLegalNotice);
  if (ReadChildText("HistoricalInformationPeriod", text)) HistoricalInformationPeriod = StrToInt(text);
  LoadChild("PointersToOtherTSL", PointersToOtherTSL);
  if (ReadChildText("ListIssueDateTime", text)) ListIssueDateTime = TSLReadDateTime(text);
  LoadChild("NextUpdate", NextUpdate);
  LoadChild("DistributionPoints", DistributionPoints);
  LoadChild("SchemeExtensions", SchemeExtensions);
}

TElXMLDOMElement* TElTSLSchemeInformation::SaveToXMLEx(TElXMLDOMDocument* document,
                                                       TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  AppendText("TSLVersionIdentifier", std::to_string(TSLVersionIdentifier), document, formatter);
  AppendText("TSLSequenceNumber", std::to_string(TSLSequenceNumber), document, formatter);
  AppendText("TSLType", TSLType, document, formatter);
  AppendChild(SchemeOperatorName, document, formatter);
  AppendChild(SchemeOperatorAddress, document, formatter);
  AppendChild(SchemeName, document, formatter);
  AppendChild(SchemeInformationURI, document, formatter);
  AppendText("StatusDeterminationApproach", StatusDeterminationApproach, document, formatter);
  if (!SchemeTypeCommunityRules.IsEmpty()) AppendChild(SchemeTypeCommunityRules, document, formatter);
  if (!SchemeTerritory.empty()) AppendText("SchemeTerritory", SchemeTerritory, document, formatter);
  if (!PolicyOrLegalNotice.IsEmpty()) AppendChild(PolicyOrLegalNotice, document, formatter);
  AppendText("HistoricalInformationPeriod", std::to_string(HistoricalInformationPeriod), document, formatter);
  if (!PointersToOtherTSL.IsEmpty()) AppendChild(PointersToOtherTSL, document, formatter);
  AppendText("ListIssueDateTime", TSLFormatDateTime(ListIssueDateTime), document, formatter);
  AppendChild(NextUpdate, document, formatter);
  if (!DistributionPoints.IsEmpty()) AppendChild(DistributionPoints, document, formatter);
  if (!SchemeExtensions.IsEmpty()) AppendChild(SchemeExtensions, document, formatter);
  return FElement;
}

void TElTSLSchemeInformation::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLSchemeInformation>(source);
  TElTSLNode::Assign(source);
  TSLVersionIdentifier = s.TSLVersionIdentifier;
  TSLSequenceNumber = s.TSLSequenceNumber;
  TSLType = s.TSLType;
  SchemeOperatorName.Assign(&s.SchemeOperatorName);
  SchemeOperatorAddress.Assign(&s.SchemeOperatorAddress);
  SchemeName.Assign(&s.SchemeName);
  SchemeInformationURI.Assign(&s.SchemeInformationURI);
  StatusDeterminationApproach = s.StatusDeterminationApproach;
  SchemeTypeCommunityRules.Assign(&s.SchemeTypeCommunityRules);
  SchemeTerritory = s.SchemeTerritory;
  PolicyOrLegalNotice.Assign(&s.PolicyOrLegalNotice);
  HistoricalInformationPeriod = s.HistoricalInformationPeriod;
  PointersToOtherTSL.Assign(&s.PointersToOtherTSL);
  ListIssueDateTime = s.ListIssueDateTime;
  NextUpdate.Assign(&s.NextUpdate);
  DistributionPoints.Assign(&s.DistributionPoints);
  SchemeExtensions.Assign(&s.SchemeExtensions);
}

}  // namespace ovik
