#include "components/pki/qualified_info.h"

#include <functional>

#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "online/tsl/tsl_manager.h"
#include "rtl/text.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_nsmap.h"
#include "xml/core/xpath_eval.h"

namespace ovik {

namespace {

const char* const kStatusURIs[] = {
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/withdrawn",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/setbynationallaw",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/deprecatedbynationallaw",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/recognisedatnationallevel",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/deprecatedatnationallevel",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/undersupervision",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/supervisionincessation",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/supervisionceased",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/supervisionrevoked",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accreditationceased",
    "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accreditationrevoked",
    "http://uri.etsi.org/TrstSvc/Svcstatus/inaccord",
    "http://uri.etsi.org/TrstSvc/Svcstatus/expired",
    "http://uri.etsi.org/TrstSvc/Svcstatus/suspended",
    "http://uri.etsi.org/TrstSvc/Svcstatus/revoked",
    "http://uri.etsi.org/TrstSvc/Svcstatus/notinaccord",
};

const char* const kQualificationNamespace = "http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#";

std::string ElementXML(TElXMLDOMNode* element) {
  return element ? GetCanonicalXML(element, xcmNone) : std::string();
}

std::string NodeXML(const TElTSLNode& node) { return ElementXML(node.GetElement()); }

// The argument of a "[...]" name: trimmed, without the closing bracket and
// without one pair of quotes.
std::string CleanArgument(std::string_view arg) {
  std::string s = Trim(arg);
  if (!s.empty() && s.back() == ']') s = Trim(std::string_view(s).substr(0, s.size() - 1));
  if (!s.empty() && (s.back() == '\'' || s.back() == '"')) s = Trim(std::string_view(s).substr(0, s.size() - 1));
  if (!s.empty() && (s.front() == '\'' || s.front() == '"')) s = Trim(std::string_view(s).substr(1));
  return s;
}

int32_t IndexArgument(std::string_view arg) {
  int32_t v = -1;
  return TryStrToInt(CleanArgument(arg), v) ? v : -1;
}

template <class List, class Value>
std::string ByLanguage(const List& list, std::string_view arg, Value value) {
  const std::string lang = CleanArgument(arg);
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    auto* item = list.GetItem(i);
    if (SameText(item->GetLanguage(), lang)) return value(*item);
  }
  return std::string();
}

std::string NamesByLanguage(const TElTSLNodeList<TElTSLMultiLangString>& list, std::string_view arg) {
  return ByLanguage(list, arg, [](const TElTSLMultiLangString& s) { return s.GetValue(); });
}

std::string URIsByLanguage(const TElTSLNodeList<TElTSLMultiLangURI>& list, std::string_view arg) {
  return ByLanguage(list, arg, [](const TElTSLMultiLangURI& s) { return s.GetURI(); });
}

std::string ExtensionByIndex(const TElTSLExtensionList& list, std::string_view arg) {
  const int32_t i = IndexArgument(arg);
  if (i < 0 || i >= list.GetCount()) return std::string();
  return NodeXML(*list.GetItem(i));
}

std::string JoinSelected(TElXMLDOMElement* element, const std::string& path,
                         const std::function<std::string(TElXMLDOMNode*)>& value) {
  if (!element) return std::string();
  TElXMLNamespaceMap map;
  map.AddNamespace("tsl", STSLNamespaceV2);
  map.AddNamespace("ext", kQualificationNamespace);
  std::unique_ptr<TElXMLNodeSet> set = SelectNodesByXPath(element, path, &map);
  std::string out;
  for (int32_t i = 0; set && i < set->GetCount(); ++i) {
    std::string v = value(set->GetNode(i));
    if (v.empty()) continue;
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

std::string Qualifiers(const TElTSLExtensionList& extensions) {
  return JoinSelected(extensions.GetElement(),
                      "tsl:Extension/ext:Qualifications/ext:QualificationElement/ext:Qualifiers/ext:Qualifier",
                      [](TElXMLDOMNode* n) {
                        auto* e = dynamic_cast<TElXMLDOMElement*>(n);
                        return e ? e->GetAttribute("uri") : std::string();
                      });
}

std::string AdditionalInformation(const TElTSLExtensionList& extensions) {
  return JoinSelected(extensions.GetElement(), "tsl:Extension/tsl:AdditionalServiceInformation/tsl:URI",
                      [](TElXMLDOMNode* n) { return GetTextContent(n); });
}

std::string DateText(TDateTime d) { return CDavUtils::DateTimeToString(d); }

// One name of the table: the plain answer, and the "[" form's answer when
// the name has one.
struct PropRow {
  const char* name;
  std::function<std::string()> plain;
  std::function<std::string(std::string_view)> indexed;
};

}  // namespace

// --- CQualifiedInfo ------------------------------------------------------------

CQualifiedInfo::CQualifiedInfo() = default;

CQualifiedInfo::~CQualifiedInfo() { Clear(); }

void CQualifiedInfo::Clear() {
  FStatus = 0;
  FHistoryInstance.reset();
  FService.reset();
  FTSP.reset();
  FTSL.reset();
}

bool CQualifiedInfo::GetQualified() const noexcept {
  switch (FStatus) {
    case 2:   // granted
    case 4:   // set by national law
    case 6:   // recognised at national level
    case 8:   // under supervision
    case 9:   // supervision in cessation
    case 12:  // accredited
    case 15:  // in accordance
      return true;
    default:
      return false;
  }
}

std::string CQualifiedInfo::GetCustomTSLs() const { return CTSLUtils::EncodeCustomTSLsConfigProp(FCustomTSLs); }

void CQualifiedInfo::SetCustomTSLs(const std::string& Value) { CTSLUtils::DecodeCustomTSLsConfigProp(Value, &FCustomTSLs); }

std::string CQualifiedInfo::GetQualifiedInfoConfigProp(const std::string& PropName) {
  return CTSLUtils::GetQualifiedInfoConfigProp(PropName, FTSL.get(), FTSP.get(), FService.get(),
                                               FHistoryInstance.get());
}

void CQualifiedInfo::SetLookupResult(std::shared_ptr<TElTrustServiceStatusList> TSL,
                                     std::shared_ptr<TElTSLTSPType> TSP, std::shared_ptr<TElTSLTSPService> Service,
                                     std::shared_ptr<TElTSLServiceHistoryInstance> HistoryInstance) {
  FTSL = std::move(TSL);
  FTSP = std::move(TSP);
  FService = std::move(Service);
  FHistoryInstance = std::move(HistoryInstance);
}

// --- CTSLUtils -----------------------------------------------------------------------

int32_t CTSLUtils::QualifiedStatusFromString(const std::string& Value) {
  if (Value.empty()) return 1;
  for (size_t i = 0; i < std::size(kStatusURIs); ++i)
    if (Value == kStatusURIs[i]) return int32_t(i) + 2;
  return 0;
}

std::string CTSLUtils::EncodeCustomTSLsConfigProp(const std::vector<std::string>& List) {
  std::string out;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i) out += ',';
    out += List[i];
  }
  return out;
}

void CTSLUtils::DecodeCustomTSLsConfigProp(const std::string& Value, std::vector<std::string>* List) {
  if (!List) return;
  List->clear();
  size_t start = 0;
  while (start <= Value.size()) {
    size_t comma = Value.find(',', start);
    if (comma == std::string::npos) comma = Value.size();
    std::string piece = Trim(std::string_view(Value).substr(start, comma - start));
    if (!piece.empty()) List->push_back(std::move(piece));
    start = comma + 1;
  }
}

bool CTSLUtils::IsQualifiedInfoConfigProp(const std::string& Name) {
  return StartsText("Qualified", Name) || StartsText("TSL", Name);
}

bool CTSLUtils::IsQualifiedCAServiceType(const std::string& ServiceTypeIdentifier) {
  return ServiceTypeIdentifier == "http://uri.etsi.org/TrstSvc/Svctype/CA/QC";
}

std::string CTSLUtils::GetQualifiedInfoConfigProp(const std::string& Name, TElTrustServiceStatusList* TSL,
                                                  TElTSLTSPType* TSP, TElTSLTSPService* Service,
                                                  TElTSLServiceHistoryInstance* HistoryInstance) {
  auto lines = [](const std::vector<std::string>& log) {
    std::string out;
    for (const auto& l : log) out += l + "\r\n";
    return out;
  };
  if (SameText(Name, "TSLsRetrieveLog")) {
    TElTrustedListManager& m = GetTrustedListManager();
    m.Lock();
    struct Unlock { TElTrustedListManager& m; ~Unlock() { m.Unlock(); } } unlock{m};
    return lines(m.GetRetrieveLog());
  }
  if (SameText(Name, "TSLsValidationLog")) {
    TElTrustedListManager& m = GetTrustedListManager();
    m.Lock();
    struct Unlock { TElTrustedListManager& m; ~Unlock() { m.Unlock(); } } unlock{m};
    return lines(m.GetValidationLog());
  }
  if (!TSL || !TSP || !Service) return std::string();

  TElTSLSchemeInformation& si = TSL->GetSchemeInformation();
  TElTSLTSPInformation& tsp = TSP->TSPInformation;
  TElTSLTSPServiceInformation& svc = Service->ServiceInformation;
  TElTSLServiceHistoryInstance* hi = HistoryInstance;
  auto hist = [hi](const std::function<std::string(TElTSLServiceHistoryInstance&)>& f) {
    return hi ? f(*hi) : std::string();
  };
  auto policyXML = [&si] {
    std::string out;
    for (int32_t i = 0; i < si.PolicyOrLegalNotice.Policies.GetCount(); ++i)
      out += NodeXML(*si.PolicyOrLegalNotice.Policies.GetItem(i));
    return out;
  };
  auto noticeXML = [&si] {
    std::string out;
    for (int32_t i = 0; i < si.PolicyOrLegalNotice.LegalNotices.GetCount(); ++i)
      out += NodeXML(*si.PolicyOrLegalNotice.LegalNotices.GetItem(i));
    return out;
  };

  const PropRow rows[] = {
      {"QualifiedStatus", [&] { return hi ? hi->ServiceStatus : svc.ServiceStatus; }, nullptr},
      {"TSLXML", [&] {
         TElXMLDOMDocument* doc = TSL->GetXMLDocument();
         return doc ? ElementXML(doc->GetDocumentElement()) : std::string();
       }, nullptr},
      {"TSLVersionIdentifier", [&] { return IntToStr(si.TSLVersionIdentifier); }, nullptr},
      {"TSLSequenceNumber", [&] { return IntToStr(si.TSLSequenceNumber); }, nullptr},
      {"TSLType", [&] { return si.TSLType; }, nullptr},
      {"TSLSchemeName", [&] { return NodeXML(si.SchemeName); },
       [&](std::string_view a) { return NamesByLanguage(si.SchemeName, a); }},
      {"TSLSchemeOperatorName", [&] { return NodeXML(si.SchemeOperatorName); },
       [&](std::string_view a) { return NamesByLanguage(si.SchemeOperatorName, a); }},
      {"TSLSchemeOperatorAddress", [&] { return NodeXML(si.SchemeOperatorAddress); }, nullptr},
      {"TSLSchemeInformationURI", [&] { return NodeXML(si.SchemeInformationURI); },
       [&](std::string_view a) { return URIsByLanguage(si.SchemeInformationURI, a); }},
      {"TSLStatusDeterminationApproach", [&] { return si.StatusDeterminationApproach; }, nullptr},
      {"TSLSchemeTypeCommunityRules", [&] { return NodeXML(si.SchemeTypeCommunityRules); },
       [&](std::string_view a) { return URIsByLanguage(si.SchemeTypeCommunityRules, a); }},
      {"TSLSchemeTerritory", [&] { return si.SchemeTerritory; }, nullptr},
      {"TSLPolicies", policyXML, [&](std::string_view a) { return URIsByLanguage(si.PolicyOrLegalNotice.Policies, a); }},
      {"TSLLegalNotices", noticeXML,
       [&](std::string_view a) { return NamesByLanguage(si.PolicyOrLegalNotice.LegalNotices, a); }},
      {"TSLHistoricalInformationPeriod", [&] { return IntToStr(si.HistoricalInformationPeriod); }, nullptr},
      {"TSLListIssueDateTime", [&] { return DateText(si.ListIssueDateTime); }, nullptr},
      {"TSLNextUpdate", [&] { return DateText(si.NextUpdate.DateTime); }, nullptr},
      {"TSLDistributionPoints", [&] { return NodeXML(si.DistributionPoints); },
       [&](std::string_view a) {
         const int32_t i = IndexArgument(a);
         return i >= 0 && i < si.DistributionPoints.GetCount() ? si.DistributionPoints.GetItem(i) : std::string();
       }},
      {"TSLSchemeExtensions", [&] { return NodeXML(si.SchemeExtensions); },
       [&](std::string_view a) { return ExtensionByIndex(si.SchemeExtensions, a); }},
      {"TSLTSPXML", [&] { return NodeXML(*TSP); }, nullptr},
      {"TSLTSPName", [&] { return NodeXML(tsp.TSPName); },
       [&](std::string_view a) { return NamesByLanguage(tsp.TSPName, a); }},
      {"TSLTSPTradeName", [&] { return NodeXML(tsp.TSPTradeName); },
       [&](std::string_view a) { return NamesByLanguage(tsp.TSPTradeName, a); }},
      {"TSLTSPInformationURI", [&] { return NodeXML(tsp.TSPInformationURI); },
       [&](std::string_view a) { return URIsByLanguage(tsp.TSPInformationURI, a); }},
      {"TSLTSPAddress", [&] { return NodeXML(tsp.TSPAddress); }, nullptr},
      {"TSLTSPInformationExtensions", [&] { return NodeXML(tsp.TSPInformationExtensions); },
       [&](std::string_view a) { return ExtensionByIndex(tsp.TSPInformationExtensions, a); }},
      {"TSLTSPServiceXML", [&] { return NodeXML(*Service); }, nullptr},
      {"TSLTSPServiceTypeIdentifier", [&] { return svc.ServiceTypeIdentifier; }, nullptr},
      {"TSLTSPServiceName", [&] { return NodeXML(svc.ServiceName); },
       [&](std::string_view a) { return NamesByLanguage(svc.ServiceName, a); }},
      {"TSLTSPServiceStatus", [&] { return svc.ServiceStatus; }, nullptr},
      {"TSLTSPServiceStatusStartingTime", [&] { return DateText(svc.StatusStartingTime); }, nullptr},
      {"TSLTSPSchemeServiceDefinitionURI", [&] { return NodeXML(svc.SchemeServiceDefinitionURI); },
       [&](std::string_view a) { return URIsByLanguage(svc.SchemeServiceDefinitionURI, a); }},
      {"TSLTSPServiceDefinitionURI", [&] { return NodeXML(svc.TSPServiceDefinitionURI); },
       [&](std::string_view a) { return URIsByLanguage(svc.TSPServiceDefinitionURI, a); }},
      {"TSLTSPServiceSupplyPoints", [&] { return NodeXML(svc.ServiceSupplyPoints); }, nullptr},
      {"TSLTSPServiceInformationExtensions", [&] { return NodeXML(svc.ServiceInformationExtensions); },
       [&](std::string_view a) { return ExtensionByIndex(svc.ServiceInformationExtensions, a); }},
      {"TSLTSPServiceQualifiers", [&] { return Qualifiers(svc.ServiceInformationExtensions); }, nullptr},
      {"TSLTSPAdditionalServiceInformation", [&] { return AdditionalInformation(svc.ServiceInformationExtensions); },
       nullptr},
      {"TSLTSPHistoryInstance", [&] { return std::string(hi ? "True" : "False"); }, nullptr},
      {"TSLTSPHistoryInstanceXML", [&] { return hist([](auto& h) { return NodeXML(h); }); }, nullptr},
      {"TSLTSPHistoryInstanceServiceTypeIdentifier", [&] { return hist([](auto& h) { return h.ServiceTypeIdentifier; }); },
       nullptr},
      {"TSLTSPHistoryInstanceServiceName", [&] { return hist([](auto& h) { return NodeXML(h.ServiceName); }); },
       [&](std::string_view a) { return hist([a](auto& h) { return NamesByLanguage(h.ServiceName, a); }); }},
      {"TSLTSPHistoryInstanceServiceStatus", [&] { return hist([](auto& h) { return h.ServiceStatus; }); }, nullptr},
      {"TSLTSPHistoryInstanceServiceStatusStartingTime",
       [&] { return hist([](auto& h) { return DateText(h.StatusStartingTime); }); }, nullptr},
      {"TSLTSPHistoryInstanceServiceInformationExtensions",
       [&] { return hist([](auto& h) { return NodeXML(h.ServiceInformationExtensions); }); },
       [&](std::string_view a) {
         return hist([a](auto& h) { return ExtensionByIndex(h.ServiceInformationExtensions, a); });
       }},
      {"TSLTSPHistoryInstanceQualifiers",
       [&] { return hist([](auto& h) { return Qualifiers(h.ServiceInformationExtensions); }); }, nullptr},
      {"TSLTSPHistoryInstanceAdditionalServiceInformation",
       [&] { return hist([](auto& h) { return AdditionalInformation(h.ServiceInformationExtensions); }); }, nullptr},
  };
  for (const PropRow& row : rows) {
    if (SameText(Name, row.name)) return row.plain();
    const std::string prefix = std::string(row.name) + "[";
    if (row.indexed && StartsText(prefix, Name)) return row.indexed(std::string_view(Name).substr(prefix.size()));
  }
  throw CoreException("Unknown config property name: " + Name);
}

std::string CTSLUtils::TSLPropertyConfigName(const std::string& PropName, const std::string& Lang) {
  static const struct {
    const char* name;
    bool byLanguage;
  } kShort[] = {
      {"VersionIdentifier", false}, {"SequenceNumber", false}, {"Type", false}, {"SchemeName", true},
      {"SchemeOperatorName", true}, {"SchemeOperatorAddress", false}, {"SchemeInformationURI", true},
      {"StatusDeterminationApproach", false}, {"SchemeTypeCommunityRules", true}, {"SchemeTerritory", false},
      {"Policies", true}, {"LegalNotices", true}, {"HistoricalInformationPeriod", false},
      {"ListIssueDateTime", false}, {"NextUpdate", false}, {"DistributionPoints", false},
      {"SchemeExtensions", false}, {"TSPXML", false}, {"TSPName", true}, {"TSPTradeName", true},
      {"TSPInformationURI", true}, {"TSPAddress", false}, {"TSPInformationExtensions", false},
      {"TSPServiceXML", false}, {"TSPServiceTypeIdentifier", false}, {"TSPServiceName", true},
      {"TSPServiceStatus", false}, {"TSPServiceStatusStartingTime", false},
      {"TSPSchemeServiceDefinitionURI", true}, {"TSPServiceDefinitionURI", true},
      {"TSPServiceSupplyPoints", false}, {"TSPServiceInformationExtensions", false},
      {"TSPServiceQualifiers", false}, {"TSPAdditionalServiceInformation", false},
      {"TSPHistoryInstance", false}, {"TSPHistoryInstanceXML", false},
      {"TSPHistoryInstanceServiceTypeIdentifier", false}, {"TSPHistoryInstanceServiceName", true},
      {"TSPHistoryInstanceServiceStatus", false}, {"TSPHistoryInstanceServiceStatusStartingTime", false},
      {"TSPHistoryInstanceServiceInformationExtensions", false}, {"TSPHistoryInstanceQualifiers", false},
      {"TSPHistoryInstanceAdditionalServiceInformation", false},
  };
  for (const auto& row : kShort) {
    if (!SameText(PropName, row.name)) continue;
    std::string name = std::string("TSL") + row.name;
    if (row.byLanguage && !Lang.empty()) name += "[" + Lang + "]";
    return name;
  }
  return std::string();
}

}  // namespace ovik
