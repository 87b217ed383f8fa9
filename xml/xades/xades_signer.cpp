#include "xml/xades/xades_signer.h"

#include "pki/validation/certificate_validator.h"
#include "rtl/datetime.h"
#include "rtl/text.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"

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
      FOwnPolicyId(std::make_unique<TElXMLSignaturePolicyId>(XAdES_v1_1_1)),
      FOwnProductionPlace(std::make_unique<TElXMLSignatureProductionPlace>(XAdES_v1_1_1)),
      FOwnProductionPlaceV2(std::make_unique<TElXMLSignatureProductionPlaceV2>(XAdES_v1_3_2)),
      FOwnSignerRole(std::make_unique<TElXMLSignerRole>(XAdES_v1_1_1)),
      FOwnSignerRoleV2(std::make_unique<TElXMLSignerRoleV2>(XAdES_v1_3_2)),
      FOwnQualifyingPropertiesReferences(std::make_unique<TElXMLQualifyingPropertiesReferenceList>()) {
  SetPolicyId(FOwnPolicyId.get());
  SetProductionPlace(FOwnProductionPlace.get());
  SetProductionPlaceV2(FOwnProductionPlaceV2.get());
  SetSignerRole(FOwnSignerRole.get());
  SetSignerRoleV2(FOwnSignerRoleV2.get());
  SetQualifyingPropertiesReferences(FOwnQualifyingPropertiesReferences.get());
}

TElXAdESSigner::~TElXAdESSigner() = default;

void TElXAdESSigner::Notification(const void* Component, bool Removing) noexcept {
  TElXAdESProcessor::Notification(Component, Removing);
  if (!Removing || !Component) return;
  if (Component == GetSigningCertificates()) TElXAdESProcessor::SetSigningCertificates(nullptr, false);
  if (Component == FTSPClient) FTSPClient = nullptr;
}

void TElXAdESSigner::SetSigningCertificates(TElCustomCertStorage* Storage) {
  if (Storage == GetSigningCertificates()) return;
  TElXAdESProcessor::SetSigningCertificates(Storage, false);
}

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
  FOwnQualifyingPropertiesReferences->Clear();
  TElXAdESProcessor::SetQualifyingProperties(new xades::TElXMLQualifyingProperties(version), true);
  xades::TElXMLQualifyingProperties* qp = GetQualifyingProperties();
  qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->SetXAdESForm(form);

  TElXMLSignedSignatureProperties* ssp = qp->GetSignedProperties()->GetSignedSignatureProperties();
  if (GetSigningTime() != 0)
    ssp->SetSigningTime(GetSigningTime());
  else if (version == XAdES_v1_1_1)
    ssp->SetSigningTime(NowUTC());

  if (GetIncluded() & (1u << xipProductionPlace))
    ssp->GetSignatureProductionPlace()->Assign(*FOwnProductionPlace);
  else
    ssp->GetSignatureProductionPlace()->Clear();
  if (GetIncluded() & (1u << xipProductionPlaceV2))
    ssp->GetSignatureProductionPlaceV2()->Assign(*FOwnProductionPlaceV2);
  else if (version >= XAdES_v1_3_2)
    ssp->GetSignatureProductionPlaceV2()->Clear();
  if (GetIncluded() & (1u << xipSignerRole))
    ssp->GetSignerRole()->Assign(*FOwnSignerRole);
  else
    ssp->GetSignerRole()->Clear();
  if (GetIncluded() & (1u << xipSignerRoleV2))
    ssp->GetSignerRoleV2()->Assign(*FOwnSignerRoleV2);
  else if (version >= XAdES_v1_3_2)
    ssp->GetSignerRoleV2()->Clear();

  TElXMLSignaturePolicyIdentifier* policy = ssp->GetSignaturePolicyIdentifier();
  if (FOwnPolicyId->IsEmpty()) {
    if (version == XAdES_v1_1_1 || form == XAdES_EPES || form == XAdES_E_EPES) policy->SetSignaturePolicyImplied(true);
  } else {
    policy->SetSignaturePolicyImplied(false);
    policy->GetSignaturePolicyId()->Assign(*FOwnPolicyId);
  }

  ssp->GetSigningCertificate().Clear();
  TElCustomCertStorage* certificates = GetSigningCertificates();
  if (!certificates) return;
  const bool hex = (GetXAdESOptions() & (1u << xoUseHexSerialNumber)) != 0;
  for (int32_t i = 0; i < certificates->GetCount(); ++i) {
    TElCertificateRef c = certificates->GetCertificate(i);
    if (IsExtendedXAdESForm(form))
      ssp->GetSigningCertificateV2()->AddCertificate(c.get(), FSigningCertificatesDigestMethod, version);
    else
      ssp->GetSigningCertificate().AddCertificate(c.get(), FSigningCertificatesDigestMethod, hex, version);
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

void TElXAdESSigner::AddCounterSignature(TElXMLSigProcessor* Signer, TElXMLCustomFormatter* Formatter) {
  if (!dynamic_cast<TElXMLSigner*>(Signer)) RaiseXAdESError(SXAdESSignerProcessorExpectedCode, "Signer processor expected");
  if (PropertiesWritten())
    TElXAdESProcessor::AddCounterSignature(Signer, Formatter);
  else
    FPendingCounterSigners.push_back(Signer);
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
  // The list holds the data references only: SignedProperties is not covered.
  int32_t result = 0;
  std::unique_ptr<TElXMLCustomTimestamp> element =
      CreateTimestampElement(Client, "AllDataObjectsTimeStamp", References, nullptr, false, result);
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

  // A step that raises or fails takes back what the steps before it wrote.
  TUpgradeScope scope(*this);
  TElXMLUnsignedSignatureProperties* usp =
      GetQualifyingProperties()->GetUnsignedProperties()->GetUnsignedSignatureProperties();
  auto present = [](TElXMLAdESElement* e) { return e && !e->IsEmpty(); };
  const bool v122 = version >= XAdES_v1_2_2, v132 = version >= XAdES_v1_3_2;
  const bool hasData =
      present(usp->GetCompleteCertificateRefs()) || present(usp->GetCompleteRevocationRefs()) ||
      (v122 && (present(usp->GetAttributeCertificateRefs()) || present(usp->GetAttributeRevocationRefs()))) ||
      present(usp->GetCertificateValues()) || present(usp->GetRevocationValues()) ||
      (v132 && (present(usp->GetAttrAuthoritiesCertValues()) || present(usp->GetAttributeRevocationValues())));

  for (TElXMLSigProcessor* counterSigner : FPendingCounterSigners)
    TElXAdESProcessor::AddCounterSignature(counterSigner, Formatter);

  auto run = [this](TElCustomTSPClient* client, int32_t kind, TElXMLCustomFormatter* f) -> int32_t {
    const int32_t r = InternalAddTimestamp(client, kind, f);
    return FIgnoreTimestampFailure ? 0 : r;
  };
  auto complete = [this](int32_t outcome) {
    if (outcome != 2 && !GetIgnoreChainValidationErrors())
      RaiseXAdESError(SXAdESValidationDataIncompleteCode, "Collected validation information is not complete");
  };
  // The validation data are gathered for one moment throughout.
  struct MomentScope {
    TElXAdESProcessor& processor;
    bool set = false;
    ~MomentScope() {
      if (set) processor.SetValidationMoment(0);
    }
  } moment{*this};
  bool waited = false;

  int32_t result = 0;
  if (FTSPClient && (result = run(FTSPClient, 1, Formatter)) != 0) return result;
  for (TElCustomTSPClient* c : FSignatureTSPClients)
    if ((result = run(c, 1, Formatter)) != 0) return result;

  if (!hasData && IsXAdESFormAtLeast(target, XAdES_C) && NeedsTimestampValidationData(FTimestampValidationDataDetails)) {
    WaitGracePeriod();
    waited = true;
    complete(TElXAdESProcessor::AddTimestampValidationData(FTimestampValidationDataDetails, Formatter));
  }
  if (IsXAdESFormAtLeast(target, XAdES_C) && !hasData && FValidationDataRefsDetails != 0) {
    if (!waited) WaitGracePeriod();
    waited = true;
    if (GetValidationMoment() == 0) {
      SetValidationMoment(TElX509CertificateValidator::ResolveMoment(0));
      moment.set = true;
    }
    TElXAdESProcessor::SetXAdESForm(extended ? XAdES_E_T : XAdES_T);
    complete(AddValidationDataRefs(nullptr, FValidationDataRefsDetails, FValidationDataRefsDigestMethod, Formatter));
  }

  const bool refsWritten =
      usp->GetCompleteCertificateRefs()->GetElement() || usp->GetCompleteRevocationRefs()->GetElement() ||
      (v122 && (usp->GetAttributeCertificateRefs()->GetElement() || usp->GetAttributeRevocationRefs()->GetElement())) ||
      (v132 && ((usp->HasCompleteCertificateRefsV2() && usp->GetCompleteCertificateRefsV2()->GetElement()) ||
                (usp->HasAttributeCertificateRefsV2() && usp->GetAttributeCertificateRefsV2()->GetElement())));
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

  if (IsXAdESFormAtLeast(target, XAdES_X_L) && !hasData && FValidationDataValuesDetails != 0) {
    if (!waited) WaitGracePeriod();
    TElXAdESProcessor::SetXAdESForm(extended ? XAdES_E_X : XAdES_X);
    complete(AddValidationDataValues(nullptr, FValidationDataValuesDetails, Formatter));
  }
  if ((target == XAdES_A || target == XAdES_E_A) && FTSPClient && !hasData)
    if ((result = run(FTSPClient, 7, Formatter)) != 0) return result;
  for (TElCustomTSPClient* c : FArchiveTSPClients)
    if ((result = run(c, 7, Formatter)) != 0) return result;
  scope.Commit();
  return 0;
}

}  // namespace xades
}  // namespace ovik
