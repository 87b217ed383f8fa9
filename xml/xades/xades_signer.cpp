#include "xml/xades/xades_signer.h"

#include "rtl/datetime.h"
#include "rtl/text.h"
#include "xml/dsig/xml_reference.h"

namespace ovik {
namespace xades {

namespace {

[[noreturn]] void FormNotSupported() {
  RaiseXAdESError(SXAdESFormNotSupportedCode, "XAdES form not supported by this XAdES version.");
}

TElXMLDOMNode* LastTextChild(TElXMLDOMElement* e) {
  TElXMLDOMNode* last = e->GetLastChild();
  return last && last->GetNodeType() == TEXT_NODE ? last : nullptr;
}

}  // namespace

TElXAdESSigner::TElXAdESSigner(TComponent* Owner)
    : TElXAdESProcessor(Owner),
      FPolicyId(std::make_unique<TElXMLSignaturePolicyId>(XAdES_v1_1_1)),
      FProductionPlace(std::make_unique<TElXMLSignatureProductionPlace>(XAdES_v1_1_1)),
      FProductionPlaceV2(std::make_unique<TElXMLSignatureProductionPlaceV2>(XAdES_v1_3_2)),
      FSignerRole(std::make_unique<TElXMLSignerRole>(XAdES_v1_1_1)),
      FSignerRoleV2(std::make_unique<TElXMLSignerRoleV2>(XAdES_v1_3_2)),
      FQualifyingPropertiesReferences(std::make_unique<TElXMLQualifyingPropertiesReferenceList>()) {}

TElXAdESSigner::~TElXAdESSigner() = default;

void TElXAdESSigner::SetXAdESVersion(TSBXAdESVersion Version) {
  TElXAdESProcessor::SetXAdESVersion(Version);
  TSBXAdESForm form = GetXAdESForm();
  if (form == XAdES && Version != XAdES_v1_1_1) form = XAdES_EPES;
  if (Version == XAdES_v1_1_1 || Version == XAdES_v1_2_2) form = XAdESFormFromExtended(form);
  if (Version == XAdES_v1_1_1 && (form == XAdES_BES || form == XAdES_EPES)) form = XAdES;
  TElXAdESProcessor::SetXAdESForm(form);
}

void TElXAdESSigner::SetXAdESForm(TSBXAdESForm Form) {
  const TSBXAdESVersion v = GetXAdESVersion();
  if (Form == XAdES && v != XAdES_v1_1_1) FormNotSupported();
  if ((Form == XAdES_BES || Form == XAdES_EPES) && v == XAdES_v1_1_1) FormNotSupported();
  if (IsExtendedXAdESForm(Form) && (v == XAdES_v1_1_1 || v == XAdES_v1_2_2)) FormNotSupported();
  TElXAdESProcessor::SetXAdESForm(Form);
}

void TElXAdESSigner::SetTSPClient(TElCustomTSPClient* Client) {
  if (Client == FTSPClient) return;
  FTSPClient = Client;
  if (!Client) return;
  const TSBXAdESForm form = GetXAdESForm();
  if (form == XAdES || form == XAdES_BES || form == XAdES_EPES) TElXAdESProcessor::SetXAdESForm(XAdES_T);
  if (form == XAdES_E_BES || form == XAdES_E_EPES) TElXAdESProcessor::SetXAdESForm(XAdES_E_T);
}

bool TElXAdESSigner::HasTSPClient() const {
  return FTSPClient || !FSignatureTSPClients.empty() || !FRefsOnlyTSPClients.empty() ||
         !FSigAndRefsTSPClients.empty() || !FArchiveTSPClients.empty();
}

void TElXAdESSigner::SetQualifyingProperties(ovik::TElXMLQualifyingProperties* Properties) {
  auto* own = dynamic_cast<xades::TElXMLQualifyingProperties*>(Properties);
  if (Properties && !own) RaiseXAdESInvalidTypeCast();
  if (own == GetQualifyingProperties()) return;
  TElXAdESProcessor::SetQualifyingProperties(own, false);
}

void TElXAdESSigner::Generate(TSBXAdESForm Form) {
  TElXAdESProcessor::SetXAdESForm(Form);
  Generate();
}

void TElXAdESSigner::Generate() {
  const TSBXAdESVersion version = GetXAdESVersion();
  const TSBXAdESForm form = GetXAdESForm();
  FQualifyingPropertiesReferences->Clear();
  TElXAdESProcessor::SetQualifyingProperties(new xades::TElXMLQualifyingProperties(version), true);
  xades::TElXMLQualifyingProperties* qp = GetQualifyingProperties();
  qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->SetXAdESForm(form);

  TElXMLSignedSignatureProperties* ssp = qp->GetSignedProperties()->GetSignedSignatureProperties();
  if (FSigningTime != 0)
    ssp->SetSigningTime(FSigningTime);
  else if (version == XAdES_v1_1_1)
    ssp->SetSigningTime(NowUTC());

  if (FIncluded & (1u << xipProductionPlace))
    ssp->GetSignatureProductionPlace()->Assign(*FProductionPlace);
  else
    ssp->GetSignatureProductionPlace()->Clear();
  if (FIncluded & (1u << xipProductionPlaceV2))
    ssp->GetSignatureProductionPlaceV2()->Assign(*FProductionPlaceV2);
  else if (version >= XAdES_v1_3_2)
    ssp->GetSignatureProductionPlaceV2()->Clear();
  if (FIncluded & (1u << xipSignerRole))
    ssp->GetSignerRole()->Assign(*FSignerRole);
  else
    ssp->GetSignerRole()->Clear();
  if (FIncluded & (1u << xipSignerRoleV2))
    ssp->GetSignerRoleV2()->Assign(*FSignerRoleV2);
  else if (version >= XAdES_v1_3_2)
    ssp->GetSignerRoleV2()->Clear();

  TElXMLSignaturePolicyIdentifier* policy = ssp->GetSignaturePolicyIdentifier();
  if (FPolicyId->IsEmpty()) {
    if (version == XAdES_v1_1_1 || form == XAdES_EPES || form == XAdES_E_EPES) policy->SetSignaturePolicyImplied(true);
  } else {
    policy->SetSignaturePolicyImplied(false);
    policy->GetSignaturePolicyId()->Assign(*FPolicyId);
  }

  ssp->GetSigningCertificate().Clear();
  if (!FSigningCertificates) return;
  for (int32_t i = 0; i < FSigningCertificates->GetCount(); ++i) {
    TElCertificateRef c = FSigningCertificates->GetCertificate(i);
    if (IsExtendedXAdESForm(form))
      ssp->GetSigningCertificateV2()->AddCertificate(c.get(), FSigningCertificatesDigestMethod, version);
    else
      ssp->GetSigningCertificate().AddCertificate(c.get(), FSigningCertificatesDigestMethod, false, version);
  }
}

bool TElXAdESSigner::PropertiesWritten() {
  return GetQualifyingProperties() && GetQualifyingProperties()->GetElement();
}

void TElXAdESSigner::AddAllDataObjectsTimestamp(TElCustomTSPClient* Client) {
  if (PropertiesWritten())
    RaiseXAdESError(SXAdESAllDataObjectsTimestampCode, "Cannot add AllDataObjectsTimeStamp to the signed xml document");
  FAllDataObjectsTSPClients.push_back(Client);
}

int32_t TElXAdESSigner::AddOrQueue(std::vector<TElCustomTSPClient*>& Queue, TElCustomTSPClient* Client, int32_t Kind,
                                   TElXMLCustomFormatter* Formatter) {
  if (PropertiesWritten()) return InternalAddTimestamp(Client, Kind, Formatter);
  Queue.push_back(Client);
  return 0;
}

int32_t TElXAdESSigner::AddSignatureTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  return AddOrQueue(FSignatureTSPClients, Client, 1, Formatter);
}
int32_t TElXAdESSigner::AddRefsOnlyTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  return AddOrQueue(FRefsOnlyTSPClients, Client, 2, Formatter);
}
int32_t TElXAdESSigner::AddSigAndRefsTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  return AddOrQueue(FSigAndRefsTSPClients, Client, 3, Formatter);
}
int32_t TElXAdESSigner::AddArchiveTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  return AddOrQueue(FArchiveTSPClients, Client, 7, Formatter);
}

int32_t TElXAdESSigner::AddPendingAllDataObjectsTimestamps(TElXMLReferenceList* References,
                                                           TElXMLCustomFormatter* Formatter) {
  SetReferences(References);
  for (TElCustomTSPClient* client : FAllDataObjectsTSPClients) {
    const int32_t result = AddAllDataObjectsTimestampNow(client, References, Formatter);
    if (result != 0 && !FIgnoreTimestampFailure) return result;
  }
  return 0;
}

int32_t TElXAdESSigner::AddAllDataObjectsTimestampNow(TElCustomTSPClient* Client, TElXMLReferenceList* References,
                                                      TElXMLCustomFormatter* Formatter) {
  if (!PropertiesWritten()) return 0;
  xades::TElXMLQualifyingProperties* qp = GetQualifyingProperties();
  TElXMLSignedProperties* sp = qp->GetSignedProperties();
  TElXMLSignedDataObjectProperties* sdop = sp->GetSignedDataObjectProperties();
  TElXMLDOMElement* spElement = sp->GetElement();
  TElXMLDOMDocument* document = spElement->GetOwnerDocument();
  if (!sdop->GetElement()) {
    TElXMLCustomFormatter::DoAppendElement(Formatter, spElement, sdop, document);
    TElXMLCustomFormatter::DoEnterElement(Formatter, spElement);
  }
  const TSBXAdESVersion version = GetXAdESVersion();
  const char* name = "AllDataObjectsTimeStamp";
  std::unique_ptr<TElXMLCustomTimestamp> element;
  int32_t result = 0;
  if (version == XAdES_v1_1_1) {
    auto ts = std::make_unique<TElXMLTimestamp>(version, name);
    for (int32_t i = 0; References && i < References->GetCount(); ++i) {
      TElXMLReference* ref = References->GetReference(i);
      auto hdi = std::make_unique<TElXMLHashDataInfo>(version);
      ref->GetTransformChain()->AssignTo(*hdi->GetTransforms(), hdi->GetNamespaceURI());
      hdi->SetURI(ref->GetURI());
      hdi->SetData(ref->GetData());
      hdi->SetTargetNode(ref->GetDataNode());
      ts->GetHashDataInfos().Add(std::move(hdi));
    }
    result = ts->CreateTimestamp(Client, GetCryptoProviderManager(), nullptr);
    element = std::move(ts);
  } else if (version == XAdES_v1_2_2) {
    auto ts = std::make_unique<TElXMLTimestamp_v1_2_2>(version, name);
    ts->SetCanonicalizationMethod(GetTimestampCanonicalizationMethod());
    for (int32_t i = 0; References && i < References->GetCount(); ++i) {
      TElXMLReference* ref = References->GetReference(i);
      auto inc = std::make_unique<TElXMLInclude>(version);
      inc->SetReferencedData(true);
      inc->SetURI("#" + ref->GetId());
      inc->SetReference(ref);
      ts->GetIncludes().Add(std::move(inc));
    }
    result = ts->CreateTimestamp(Client, GetCryptoProviderManager(), nullptr);
    element = std::move(ts);
  } else {
    auto ts = std::make_unique<TElXMLGenericTimestamp>(XAdES_v1_3_2, name);
    ts->SetCryptoProviderManager(GetCryptoProviderManager());
    ts->GetTSPClients().Add(Client);
    for (int32_t i = 0; References && i < References->GetCount(); ++i) ts->UpdateWithReference(References->GetReference(i));
    result = ts->TimestampWithClients();
    element = std::move(ts);
  }
  if (result != 0) return result;
  DoBeforeSaveUnsignedProperty(element.get());
  TElXMLDOMElement* container = sdop->GetElement();
  if (TElXMLDOMNode* text = LastTextChild(container))
    TElXMLCustomFormatter::DoInsertElementBefore(Formatter, container, text, element.get(), document);
  else
    TElXMLCustomFormatter::DoAppendElement(Formatter, container, element.get(), document);
  return 0;
}

int32_t TElXAdESSigner::CompleteUnsignedProperties(TElXMLDOMElement* SignedInfo, TElXMLDOMElement* SignatureValue,
                                                   TElXMLKeyInfo* KeyInfo, TElXMLReferenceList* References,
                                                   TElXMLObjectList* Objects, TElXMLCustomFormatter* Formatter) {
  SetSignedInfoElement(SignedInfo);
  SetSignatureValueElement(SignatureValue);
  SetKeyInfo(KeyInfo);
  SetReferences(References);
  SetObjects(Objects);
  const TSBXAdESForm target = GetXAdESForm();
  const TSBXAdESVersion version = GetXAdESVersion();
  const bool extended = IsExtendedXAdESForm(target);
  SetXAdESForm(version == XAdES_v1_1_1 ? XAdES : extended ? XAdES_E_EPES : XAdES_EPES);
  if (!PropertiesWritten())
    RaiseXAdESError(SXAdESQualifyingPropertiesNotFoundCode,
                    "QualifyingProperties object not found (or signature is not calculated).");

  TElXMLUnsignedSignatureProperties* usp = GetQualifyingProperties()->GetUnsignedProperties()->GetUnsignedSignatureProperties();
  const bool hasData = (usp->HasCompleteCertificateRefs() && !usp->GetCompleteCertificateRefs()->IsEmpty()) ||
                       (usp->HasCompleteRevocationRefs() && !usp->GetCompleteRevocationRefs()->IsEmpty()) ||
                       (usp->HasCertificateValues() && !usp->GetCertificateValues()->IsEmpty()) ||
                       (usp->HasRevocationValues() && !usp->GetRevocationValues()->IsEmpty());

  auto run = [this](TElCustomTSPClient* client, int32_t kind, TElXMLCustomFormatter* f) -> int32_t {
    const int32_t r = InternalAddTimestamp(client, kind, f);
    return FIgnoreTimestampFailure ? 0 : r;
  };
  int32_t result = 0;
  if (FTSPClient && (result = run(FTSPClient, 1, Formatter)) != 0) return result;
  for (TElCustomTSPClient* c : FSignatureTSPClients)
    if ((result = run(c, 1, Formatter)) != 0) return result;

  // References and values of validation data are collected by the
  // processor's validation-data operations; without them a form from C
  // up cannot be completed honestly.
  if (!hasData && IsXAdESFormAtLeast(target, XAdES_C))
    RaiseXAdESError(SXAdESValidationDataIncompleteCode, "Collected validation information is not complete");

  const bool refsWritten = usp->GetCompleteCertificateRefs()->GetElement() ||
                           usp->GetCompleteRevocationRefs()->GetElement() ||
                           (version >= XAdES_v1_3_2 && usp->HasCompleteCertificateRefsV2() &&
                            usp->GetCompleteCertificateRefsV2()->GetElement());
  if ((FRefsTimestampType == xrttSigAndRefs || FRefsTimestampType == xrttBoth) &&
      IsXAdESFormAtLeast(target, XAdES_X) && FTSPClient && !hasData)
    if ((result = run(FTSPClient, 3, Formatter)) != 0) return result;
  for (TElCustomTSPClient* c : FSigAndRefsTSPClients)
    if ((result = run(c, 3, Formatter)) != 0) return result;
  if ((FRefsTimestampType == xrttRefsOnly || FRefsTimestampType == xrttBoth) &&
      IsXAdESFormAtLeast(target, XAdES_X) && FTSPClient && !hasData && refsWritten)
    if ((result = run(FTSPClient, 2, Formatter)) != 0) return result;
  for (TElCustomTSPClient* c : FRefsOnlyTSPClients)
    if ((result = run(c, 2, Formatter)) != 0) return result;
  if ((target == XAdES_A || target == XAdES_E_A) && FTSPClient && !hasData)
    if ((result = run(FTSPClient, 7, Formatter)) != 0) return result;
  for (TElCustomTSPClient* c : FArchiveTSPClients)
    if ((result = run(c, 7, Formatter)) != 0) return result;
  return 0;
}

}  // namespace xades
}  // namespace ovik
