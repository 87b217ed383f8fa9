#include "online/tsl/tsl_services.h"

#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "xml/core/xml_helpers.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {

namespace {

// The Base64 content of an element, read in place from its one text node
// when it has just that: certificates are the bulk of a large list.
ByteArray ElementBase64(TElXMLDOMElement* e) {
  TElXMLDOMNode* c = e->GetFirstChild();
  if (c && !c->GetNextSibling() && c->GetNodeType() == TEXT_NODE && c->GetDataLoaded())
    return Base64TextToBytes(static_cast<TElXMLDOMCharacterData*>(c)->GetData());
  return Base64TextToBytes(GetElementText(e));
}

}  // namespace

TDateTime TSLReadDateTime(const std::string& text) { return text.empty() ? TDateTime(0) : XMLDateTimeToDateTime(text); }

std::string TSLFormatDateTime(TDateTime value) {
  return value == 0 ? std::string() : DateTimeToXMLStringEx(value, 4, 0);
}

// --- digital identity --------------------------------------------------------

TElTSLDigitalIdentity::TElTSLDigitalIdentity() : TElTSLNode("DigitalId") {}
TElTSLDigitalIdentity::~TElTSLDigitalIdentity() = default;

void TElTSLDigitalIdentity::Clear() {
  TElTSLNode::Clear();
  FCertificate.clear();
  FParsed.reset();
  FCertificateChanged = false;
  FSKI.clear();
  FSubjectName.clear();
  FKeyValue.reset();
  FOther.Clear();
}

bool TElTSLDigitalIdentity::IsEmpty() const {
  return FCertificate.empty() && FSKI.empty() && FSubjectName.empty() && !FKeyValue && FOther.IsEmpty();
}

void TElTSLDigitalIdentity::SetCertificateBytes(ByteSpan v) {
  FCertificate.assign(v.begin(), v.end());
  FCertificateChanged = true;
}

void TElTSLDigitalIdentity::SetKeyValue(std::unique_ptr<TElXMLKeyInfoData> v) { FKeyValue = std::move(v); }

void TElTSLDigitalIdentity::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  std::string text;
  if (TElXMLDOMElement* c = FindChild("X509Certificate")) {
    FCertificate = ElementBase64(c);
    FCertificateChanged = true;
  }
  ReadChildText("X509SubjectName", FSubjectName);
  if (TElXMLDOMElement* kv = FindChildElementEx(element, "KeyValue", SXMLDSigNamespace, "ds"))
    FKeyValue = CreateKeyValueData(kv);
  if (ReadChildText("X509SKI", text)) FSKI = Base64TextToBytes(text);
  LoadChild("Other", FOther);
}

TElXMLDOMElement* TElTSLDigitalIdentity::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  if (!FCertificate.empty()) AppendText("X509Certificate", BytesToBase64Text(FCertificate), document, formatter, ttBase64);
  if (!FSubjectName.empty()) AppendText("X509SubjectName", FSubjectName, document, formatter);
  if (FKeyValue) {
    TElXMLCustomFormatter::DoEnterElement(formatter, FElement);
    TElXMLDOMElement* kv = SaveKeyValueData(FKeyValue.get(), document, formatter);
    TElXMLCustomFormatter::DoLeaveElement(formatter);
    if (kv) TElXMLCustomFormatter::DoAppendChild(formatter, FElement, kv);
  }
  if (!FSKI.empty()) AppendText("X509SKI", BytesToBase64Text(FSKI), document, formatter, ttBase64);
  if (!FOther.IsEmpty()) AppendChild(FOther, document, formatter);
  return FElement;
}

void TElTSLDigitalIdentity::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLDigitalIdentity>(source);
  std::unique_ptr<TElXMLKeyInfoData> key;
  if (s.FKeyValue) {
    // Through its XML form: the key-data classes have no copy of their own.
    TElXMLDOMDocument scratch;
    if (TElXMLDOMElement* kv = SaveKeyValueData(s.FKeyValue.get(), &scratch, nullptr)) {
      scratch.AppendChild(kv);  // freed with the document
      key = CreateKeyValueData(kv);
    }
  }
  TElTSLNode::Assign(source);
  FCertificate = s.FCertificate;
  FCertificateChanged = true;
  FSubjectName = s.FSubjectName;
  FSKI = s.FSKI;
  FKeyValue = std::move(key);
  FOther.Assign(&s.FOther);
}

TElX509Certificate* TElTSLDigitalIdentity::GetCertificate() {
  if (FCertificate.empty()) return nullptr;
  if (!FParsed) FParsed = std::make_unique<TElX509Certificate>();
  if (FCertificateChanged) {
    FParsed->LoadFromBuffer(FCertificate);
    FCertificateChanged = false;
  }
  return FParsed.get();
}

bool TElTSLDigitalIdentity::MatchesCertificate(const TElX509Certificate* certificate) {
  if (FCertificate.empty() || !certificate) return false;
  try {
    return GetCertificate()->IsIdentical(certificate);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

bool TElTSLDigitalIdentity::IsIssuerOf(TElX509Certificate* certificate) {
  if (FCertificate.empty() || !certificate) return false;
  try {
    TElX509Certificate* own = GetCertificate();
    return TElCustomCertStorage::IssuerMatchesSubject(certificate, own, true) && certificate->ValidateWithCA(own);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

bool TElTSLDigitalIdentityList::ContainsCertificate(const TElX509Certificate* certificate) const {
  for (auto& item : FItems)
    if (item->MatchesCertificate(certificate)) return true;
  return false;
}

bool TElTSLDigitalIdentityList::ContainsIssuerOf(TElX509Certificate* certificate) const {
  for (auto& item : FItems)
    if (item->IsIssuerOf(certificate)) return true;
  return false;
}

// --- supply points -------------------------------------------------------------

TElXMLDOMElement* TElTSLServiceSupplyPoints::SaveToXMLEx(TElXMLDOMDocument* document,
                                                         TElXMLCustomFormatter* formatter) {
  if (FVersion >= tfvVersion5) return TElTSLNodeList::SaveToXMLEx(document, formatter);
  TElTSLNode::SaveToXMLEx(document, formatter);
  for (auto& item : FItems) AppendText("ServiceSupplyPoint", item->GetURI(), document, formatter);
  return FElement;
}

void TElTSLServiceSupplyPoints::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLServiceSupplyPoints>(source);
  if (&s == this) return;
  TElTSLNode::Assign(source);
  ClearItems();
  for (int32_t i = 0; i < s.GetCount(); i++) Add(s.GetItem(i)->GetURI(), s.GetItem(i)->GetURIType());
}

int32_t TElTSLServiceSupplyPoints::Add(const std::string& uri, const std::string& uriType) {
  auto item = std::make_unique<TElTSLAttributedURI>("ServiceSupplyPoint");
  item->SetURI(uri);
  item->SetURIType(uriType);
  return Append(std::move(item));
}

// --- services and their history ---------------------------------------------

void TElTSLServiceHistoryInstance::Clear() {
  TElTSLNode::Clear();
  ServiceTypeIdentifier.clear();
  ServiceName.Clear();
  ServiceDigitalIdentity.Clear();
  ServiceStatus.clear();
  StatusStartingTime = 0;
  ServiceInformationExtensions.Clear();
}

bool TElTSLServiceHistoryInstance::IsEmpty() const {
  return ServiceTypeIdentifier.empty() && ServiceName.IsEmpty() && ServiceDigitalIdentity.IsEmpty() &&
         ServiceStatus.empty() && ServiceInformationExtensions.IsEmpty();
}

void TElTSLServiceHistoryInstance::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  ReadChildText("ServiceTypeIdentifier", ServiceTypeIdentifier);
  LoadChild("ServiceName", ServiceName);
  LoadChild("ServiceDigitalIdentity", ServiceDigitalIdentity);
  ReadChildText("ServiceStatus", ServiceStatus);
  std::string text;
  if (ReadChildText("StatusStartingTime", text)) StatusStartingTime = TSLReadDateTime(text);
  // The current information reads its own children between these; the
  // extensions come last in both.
  LoadMore();
  LoadChild("ServiceInformationExtensions", ServiceInformationExtensions);
}

TElXMLDOMElement* TElTSLServiceHistoryInstance::SaveToXMLEx(TElXMLDOMDocument* document,
                                                            TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  AppendText("ServiceTypeIdentifier", ServiceTypeIdentifier, document, formatter);
  AppendChild(ServiceName, document, formatter);
  AppendChild(ServiceDigitalIdentity, document, formatter);
  AppendText("ServiceStatus", ServiceStatus, document, formatter);
  AppendText("StatusStartingTime", TSLFormatDateTime(StatusStartingTime), document, formatter);
  SaveMore(document, formatter);
  if (!ServiceInformationExtensions.IsEmpty()) AppendChild(ServiceInformationExtensions, document, formatter);
  return FElement;
}

void TElTSLServiceHistoryInstance::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLServiceHistoryInstance>(source);
  // The current information shares the fields but is a class of its own.
  if (dynamic_cast<const TElTSLTSPServiceInformation*>(source) && !dynamic_cast<TElTSLTSPServiceInformation*>(this))
    RaiseTSLError(STSLInvalidTypeCastCode, "Invalid type cast");
  TElTSLNode::Assign(source);
  ServiceTypeIdentifier = s.ServiceTypeIdentifier;
  ServiceName.Assign(&s.ServiceName);
  ServiceDigitalIdentity.Assign(&s.ServiceDigitalIdentity);
  ServiceStatus = s.ServiceStatus;
  StatusStartingTime = s.StatusStartingTime;
  ServiceInformationExtensions.Assign(&s.ServiceInformationExtensions);
}

void TElTSLTSPServiceInformation::Clear() {
  TElTSLServiceHistoryInstance::Clear();
  SchemeServiceDefinitionURI.Clear();
  ServiceSupplyPoints.Clear();
  TSPServiceDefinitionURI.Clear();
}

bool TElTSLTSPServiceInformation::IsEmpty() const {
  return TElTSLServiceHistoryInstance::IsEmpty() && SchemeServiceDefinitionURI.IsEmpty() &&
         ServiceSupplyPoints.IsEmpty() && TSPServiceDefinitionURI.IsEmpty();
}

void TElTSLTSPServiceInformation::LoadMore() {
  LoadChild("SchemeServiceDefinitionURI", SchemeServiceDefinitionURI);
  LoadChild("ServiceSupplyPoints", ServiceSupplyPoints);
  LoadChild("TSPServiceDefinitionURI", TSPServiceDefinitionURI);
}

void TElTSLTSPServiceInformation::SaveMore(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  if (!SchemeServiceDefinitionURI.IsEmpty()) AppendChild(SchemeServiceDefinitionURI, document, formatter);
  if (!ServiceSupplyPoints.IsEmpty()) AppendChild(ServiceSupplyPoints, document, formatter);
  if (!TSPServiceDefinitionURI.IsEmpty()) AppendChild(TSPServiceDefinitionURI, document, formatter);
}

void TElTSLTSPServiceInformation::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLTSPServiceInformation>(source);
  TElTSLServiceHistoryInstance::Assign(source);
  SchemeServiceDefinitionURI.Assign(&s.SchemeServiceDefinitionURI);
  ServiceSupplyPoints.Assign(&s.ServiceSupplyPoints);
  TSPServiceDefinitionURI.Assign(&s.TSPServiceDefinitionURI);
}

void TElTSLTSPService::Clear() {
  TElTSLNode::Clear();
  ServiceInformation.Clear();
  ServiceHistory.Clear();
}

void TElTSLTSPService::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  LoadChild("ServiceInformation", ServiceInformation);
  LoadChild("ServiceHistory", ServiceHistory);
}

TElXMLDOMElement* TElTSLTSPService::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  AppendChild(ServiceInformation, document, formatter);
  if (!ServiceHistory.IsEmpty()) AppendChild(ServiceHistory, document, formatter);
  return FElement;
}

void TElTSLTSPService::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLTSPService>(source);
  TElTSLNode::Assign(source);
  ServiceInformation.Assign(&s.ServiceInformation);
  ServiceHistory.Assign(&s.ServiceHistory);
}

// --- providers -------------------------------------------------------------------

void TElTSLTSPInformation::Clear() {
  TElTSLNode::Clear();
  TSPName.Clear();
  TSPTradeName.Clear();
  TSPAddress.Clear();
  TSPInformationURI.Clear();
  TSPInformationExtensions.Clear();
}

bool TElTSLTSPInformation::IsEmpty() const {
  return TSPName.IsEmpty() && TSPTradeName.IsEmpty() && TSPAddress.IsEmpty() && TSPInformationURI.IsEmpty() &&
         TSPInformationExtensions.IsEmpty();
}

void TElTSLTSPInformation::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  LoadChild("TSPName", TSPName);
  LoadChild("TSPTradeName", TSPTradeName);
  LoadChild("TSPAddress", TSPAddress);
  LoadChild("TSPInformationURI", TSPInformationURI);
  LoadChild("TSPInformationExtensions", TSPInformationExtensions);
}

TElXMLDOMElement* TElTSLTSPInformation::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  AppendChild(TSPName, document, formatter);
  if (!TSPTradeName.IsEmpty()) AppendChild(TSPTradeName, document, formatter);
  AppendChild(TSPAddress, document, formatter);
  AppendChild(TSPInformationURI, document, formatter);
  if (!TSPInformationExtensions.IsEmpty()) AppendChild(TSPInformationExtensions, document, formatter);
  return FElement;
}

void TElTSLTSPInformation::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLTSPInformation>(source);
  TElTSLNode::Assign(source);
  TSPName.Assign(&s.TSPName);
  TSPTradeName.Assign(&s.TSPTradeName);
  TSPAddress.Assign(&s.TSPAddress);
  TSPInformationURI.Assign(&s.TSPInformationURI);
  TSPInformationExtensions.Assign(&s.TSPInformationExtensions);
}

void TElTSLTSPType::Clear() {
  TElTSLNode::Clear();
  TSPInformation.Clear();
  TSPServices.Clear();
}

void TElTSLTSPType::LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) {
  TElTSLNode::LoadFromXMLEx(element, version);
  LoadChild("TSPInformation", TSPInformation);
  LoadChild("TSPServices", TSPServices);
}

TElXMLDOMElement* TElTSLTSPType::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  TElTSLNode::SaveToXMLEx(document, formatter);
  AppendChild(TSPInformation, document, formatter);
  AppendChild(TSPServices, document, formatter);
  return FElement;
}

void TElTSLTSPType::Assign(const TElTSLNode* source) {
  const auto& s = TSLCastSource<TElTSLTSPType>(source);
  TElTSLNode::Assign(source);
  TSPInformation.Assign(&s.TSPInformation);
  TSPServices.Assign(&s.TSPServices);
}

}  // namespace ovik
