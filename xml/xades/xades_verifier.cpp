/*
 * Takes over the parts of an XML signature from its XML verifier and judges the signature by its
 * signing certificate, its time-stamps and its certificate chain. Load comes first: it stores the
 * parts and has LoadProperties derive the version, the certificate entries and one list of entries
 * for each type of time-stamp. Validate works on that state and gives 2 for valid, 1 for an
 * incomplete chain and 0 for not valid, with reason bits and log lines beside it. Time-stamps that
 * hold can move the validation moment back before the signer's own chain is judged. The last
 * methods add new time-stamps to a loaded signature.
 */
#include "xml/xades/xades_verifier.h"

#include <algorithm>
#include <new>

#include "crypto/front/key_material.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_storage.h"
#include "rtl/ades_settings.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_verifier.h"

namespace ovik {

// The names come in the order of the table, joined by one space. Bits the table does not list add
// nothing, and 0 gives an empty string. SignatureInvalid together with ChainInvalid gives
// "SignatureInvalid ChainInvalid".
std::string XAdESValidationReasonsToString(uint32_t Reasons) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {
      {XAdESValidationReasons::ExceptionRaised, "ExceptionRaised"},
      {XAdESValidationReasons::NoQualifyingProperties, "NoQualifyingProperties"},
      {XAdESValidationReasons::SigningCertificateNotFound, "SigningCertificateNotFound"},
      {XAdESValidationReasons::SignatureInvalid, "SignatureInvalid"},
      {XAdESValidationReasons::ChainIncomplete, "ChainIncomplete"},
      {XAdESValidationReasons::ChainInvalid, "ChainInvalid"},
      {XAdESValidationReasons::SigningCertificateMismatch, "SigningCertificateMismatch"},
      {XAdESValidationReasons::UnsignedQualifyingProperties, "UnsignedQualifyingProperties"},
      {XAdESValidationReasons::SignedPropertiesDamaged, "SignedPropertiesDamaged"},
      {XAdESValidationReasons::IndividualDataObjectsTimestampInvalid, "IndividualDataObjectsTimestampInvalid"},
      {XAdESValidationReasons::IndividualDataObjectsTimestampChainIncomplete,
       "IndividualDataObjectsTimestampChainIncomplete"},
      {XAdESValidationReasons::AllDataObjectsTimestampInvalid, "AllDataObjectsTimestampInvalid"},
      {XAdESValidationReasons::AllDataObjectsTimestampChainIncomplete, "AllDataObjectsTimestampChainIncomplete"},
      {XAdESValidationReasons::SignatureTimestampInvalid, "SignatureTimestampInvalid"},
      {XAdESValidationReasons::SignatureTimestampChainIncomplete, "SignatureTimestampChainIncomplete"},
      {XAdESValidationReasons::RefsOnlyTimestampInvalid, "RefsOnlyTimestampInvalid"},
      {XAdESValidationReasons::RefsOnlyTimestampChainIncomplete, "RefsOnlyTimestampChainIncomplete"},
      {XAdESValidationReasons::SigAndRefsTimestampInvalid, "SigAndRefsTimestampInvalid"},
      {XAdESValidationReasons::SigAndRefsTimestampChainIncomplete, "SigAndRefsTimestampChainIncomplete"},
      {XAdESValidationReasons::ArchiveTimestampInvalid, "ArchiveTimestampInvalid"},
      {XAdESValidationReasons::ArchiveTimestampChainIncomplete, "ArchiveTimestampChainIncomplete"},
  };
  std::string text;
  for (const auto& n : kNames)
    if (Reasons & n.bit) text += (text.empty() ? "" : " ") + std::string(n.name);
  return text;
}

std::string LeftOutLogLine(const TElXMLLeftOutPart& Part) {
  switch (Part.Kind) {
    case TElXMLLeftOutPart::lokQualifyingProperties: return "Ignored qualifying properties: " + Part.Reason;
    case TElXMLLeftOutPart::lokSignedProperty: return "Ignored signed property: " + Part.Reason;
    // Leaves the switch instead of returning, so the line below it serves this kind and the
    // function has a result for every value of Kind.
    case TElXMLLeftOutPart::lokUnsignedProperty: break;
  }
  return "Ignored unsigned property: " + Part.Reason;
}

namespace xades {

namespace {

// Kind numbers tag each entry with the list it came from. These two cover data objects, so the
// imprint check keeps them away from GetTimestampedNodes, which the other kinds go through.
constexpr int32_t kIndividualKind = 16;
constexpr int32_t kAllDataKind = 8;

// CollectTimestampInfos gives 7 to the entries of the older archive list and 103 to those of the
// 1.4.1 list.
bool IsArchive(int32_t kind) { return kind == 7 || kind == 103; }

// A time of 0 means that none is set, here as for the earliest and latest time-stamp times, so it
// is logged as a word and not as a date.
std::string TimeText(TDateTime t) { return t == 0 ? std::string("none") : DateTimeToText(t); }

const char* TypeName(TSBXAdESTimestampType t) {
  switch (t) {
    case xttIndividualDataObjects: return "IndividualDataObjectsTimeStamp";
    case xttAllDataObjects: return "AllDataObjectsTimeStamp";
    case xttSignature: return "SignatureTimeStamp";
    case xttRefsOnly: return "RefsOnlyTimeStamp";
    case xttSigAndRefs: return "SigAndRefsTimeStamp";
    case xttArchive: return "ArchiveTimeStamp";
    default: return "TimeStamp";
  }
}

// Null is passed over, so a lookup's result can be handed in directly, and a certificate whose
// hash is already present is not added twice.
void KeepCertificate(TElMemoryCertStorage& storage, const TElX509Certificate* c) {
  if (c && !storage.IsPresentByHash(c)) storage.Add(c, false);
}

// Resolves the Includes of a loaded 1.2.2+ time-stamp to what they name;
// why the first that names nothing in the document covers nothing, or
// empty when each names something.
std::string ResolveIncludes(TElXMLIncludeList& includes, TElXMLReferenceList* references, TElXMLDOMElement* root,
                            bool referencesAllowed) {
  // Keeps the text for the first failure only, while the loop goes on to resolve the rest.
  // Positions count from 1 in the text: a failure at i = 1 reads "its Include 2".
  std::string unresolved;
  for (int32_t i = 0; i < includes.GetCount(); ++i) {
    TElXMLInclude* inc = includes.GetItem(i);
    std::string id;
    // An empty URI stands for the whole document, so the root element is the target and no Id is
    // looked up.
    if (inc->GetURI().empty()) {
      inc->SetTargetNode(root);
      continue;
    }
    TElXMLReference* match = nullptr;
    TElXMLDOMElement* target = nullptr;
    if (ParseIDReferenceURI(inc->GetURI(), id) && !id.empty()) {
      // References are searched only if the caller allows it and the Include asks for referenced
      // data. The loop does not stop at a match, so of several references with the same Id the
      // last is taken.
      for (int32_t r = 0; referencesAllowed && inc->GetReferencedData() && references && r < references->GetCount();
           ++r)
        if (references->GetReference(r)->GetId() == id) match = references->GetReference(r);
      // The element is the fallback: a matching reference has precedence over an element that
      // carries the same Id.
      if (!match) target = FindElementByID(root, id);
    }
    if (match)
      inc->SetReference(match);
    else if (target)
      inc->SetTargetNode(target);
    else if (unresolved.empty())
      unresolved = "its Include " + std::to_string(i + 1) + " (" + inc->GetURI() + ") names nothing in the document.";
  }
  return unresolved;
}

}  // namespace

TElXAdESVerifier::TElXAdESVerifier(TComponent* Owner) : TElXAdESProcessor(Owner) {}

TElXAdESVerifier::~TElXAdESVerifier() {
  ClearReferencedObjects();
  ClearTimestampInfos();
  // The properties belong to the XML verifier's signature.
  SetQualifyingProperties(nullptr, false);
}

// Counts the entries whose token was read, not the entries themselves. For a list of token A, no
// token, token B it gives 2, and Item with index 1 gives B.
int32_t TElXAdESVerifier::Count(const EntryList& List) {
  return int32_t(std::count_if(List.begin(), List.end(), [](const TimestampEntry& e) { return bool(e.Info); }));
}

// Walks the same entries that Count counts, because the position advances only on an entry with a
// token. A negative index skips the walk and raises just as one past the end does.
TElClientTSPInfo* TElXAdESVerifier::Item(const EntryList& List, int32_t Index) {
  int32_t at = 0;
  if (Index >= 0)
    for (const TimestampEntry& e : List)
      if (e.Info && at++ == Index) return e.Info.get();
  RaiseXAdESIndexOutOfBounds(Index);
}

// Needs qualifying properties to be set, as the getters are chained without a test.
// CollectTimestampInfos and Validate both make sure of that before this is reached.
TElXMLUnsignedSignatureProperties* TElXAdESVerifier::Usp() {
  return GetQualifyingProperties()->GetUnsignedProperties()->GetUnsignedSignatureProperties();
}

// Without an XML verifier there is nothing to ask and the answer is yes. Nested verifiers depend
// on this: they get no XML verifier, and LoadProperties would otherwise return before reading
// their properties.
bool TElXAdESVerifier::QualifyingPropertiesSigned() const {
  return !FXMLVerifier || FXMLVerifier->GetQualifyingPropertiesSigned();
}

// Also true when the XML verifier found signed properties that no reference covers, even if no
// qualifying properties are held here.
bool TElXAdESVerifier::ClaimsQualifyingProperties() const {
  return HasQualifyingProperties() || (FXMLVerifier && FXMLVerifier->GetSignedPropertiesUncovered());
}

bool TElXAdESVerifier::HasQualifyingProperties() const {
  return GetQualifyingProperties() && !GetQualifyingProperties()->IsEmpty();
}

void TElXAdESVerifier::AttachToVerifier(TElXMLVerifier* Verifier) { Load(Verifier); }

// The verifier and the parts of its signature are used by pointer in later calls, so both must
// stay alive while this object works on them. It can be called again for another signature, as
// what was derived from the former one is dropped.
void TElXAdESVerifier::Load(TElXMLProcessor* Processor) {
  auto* verifier = dynamic_cast<TElXMLVerifier*>(Processor);
  // Raised before any member changes, so a processor of the wrong class leaves the earlier state
  // in place.
  if (!verifier) RaiseXAdESError(SXAdESVerifierExpectedCode, "Verifier processor expected");
  FXMLVerifier = verifier;
  TElXMLSignature* sig = verifier->GetSignature();
  ClearReferencedObjects();
  ClearTimestampInfos();
  ClearKnownValidationData();
  // Qualifying properties of another class give null in the cast and then count as none. The false
  // leaves ownership with the signature.
  SetQualifyingProperties(sig->HasQualifyingProperties()
                              ? dynamic_cast<xades::TElXMLQualifyingProperties*>(sig->GetQualifyingProperties())
                              : nullptr,
                          false);
  SetKeyInfo(sig->HasKeyInfo() ? sig->GetKeyInfo() : nullptr);
  SetObjects(sig->GetObjects());
  SetSignedInfoElement(sig->GetSignedInfo()->GetElement());
  SetSignatureValueElement(sig->GetSignatureValue()->GetElement());
  SetReferences(verifier->GetReferences());
  SetQualifyingPropertiesReferences(sig->GetQualifyingPropertiesReferences());
  // Has to come last, since it uses the members set above: the signature value element to find the
  // matching time-stamp, and the references to set up nested verifiers.
  LoadProperties();
}

// Resets the derived members first and fills them afterwards, so that either early return leaves
// them empty instead of showing values from an earlier load.
void TElXAdESVerifier::LoadProperties() {
  // Ownership passes to the base class with the true below. The plain pointer is kept only to fill
  // the storage further down.
  auto* signing = new TElMemoryCertStorage();
  SetSigningCertificates(signing, true);
  signing->SetCryptoProviderManager(GetCryptoProviderManager());
  FSigningCertificateRefs = nullptr;
  FSigningCertificateRefsV2 = nullptr;
  SetPolicyId(nullptr);
  SetProductionPlace(nullptr);
  SetProductionPlaceV2(nullptr);
  SetSignerRole(nullptr);
  SetSignerRoleV2(nullptr);
  SetIncluded(0);
  SetSigningTime(0);
  if (!HasQualifyingProperties()) return;
  // Properties that no reference covers are neither shown nor used.
  if (!QualifyingPropertiesSigned()) return;
  xades::TElXMLQualifyingProperties* qp = GetQualifyingProperties();
  const TSBXAdESVersion version = ReadXAdESVersion(*qp);
  // The version is set before the rest because later steps read it: it selects how covered data is
  // named when the signature time-stamp is picked, and nested properties are created with it.
  TElXAdESProcessor::SetXAdESVersion(version);

  TElXMLSignedSignatureProperties* ssp = qp->GetSignedProperties()->GetSignedSignatureProperties();
  TElXMLSignaturePolicyIdentifier* policy = ssp->GetSignaturePolicyIdentifier();
  const TSBXAdESForm form = ReadXAdESForm(*qp);
  TElXAdESProcessor::SetXAdESForm(form);

  uint32_t included = 0;
  // Hands the element over even when it is empty, but sets its bit only when it has content. An
  // empty signer role is thus reachable through its member and still absent from the included
  // mask. The enum values are bit positions, not masks.
  auto take = [&](auto* element, auto set, TElXAdESIncludedProperty bit) {
    (this->*set)(element);
    if (!element->IsEmpty()) included |= 1u << bit;
  };
  take(ssp->GetSignerRole(), &TElXAdESVerifier::SetSignerRole, xipSignerRole);
  take(ssp->GetSignatureProductionPlace(), &TElXAdESVerifier::SetProductionPlace, xipProductionPlace);
  // For older versions the V2 members keep the null they were given in the reset above.
  if (version >= XAdES_v1_3_2) {
    take(ssp->GetSignerRoleV2(), &TElXAdESVerifier::SetSignerRoleV2, xipSignerRoleV2);
    take(ssp->GetSignatureProductionPlaceV2(), &TElXAdESVerifier::SetProductionPlaceV2, xipProductionPlaceV2);
  }
  SetIncluded(included);
  // An implied policy has no identifier to show, so the policy member stays null for it.
  if (policy && !policy->GetSignaturePolicyImplied() && policy->HasSignaturePolicyId())
    SetPolicyId(policy->GetSignaturePolicyId());
  // A signing time that does not read leaves the 0 set above and does not stop the loading. Only
  // fatal exceptions pass on.
  try {
    SetSigningTime(ssp->GetSigningTime());
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  // Must run before the certificates are collected below, because CollectCertificates also asks
  // the nested verifiers made here.
  LoadReferencedQualifyingProperties();
  FSigningCertificateRefs = &ssp->GetSigningCertificate();
  FSigningCertificateRefsV2 = ssp->GetSigningCertificateV2();

  // The certificates the entries name, from the caller's storage first,
  // then from what the signature carries or refers to.
  auto named = [this](const TElX509Certificate* c) {
    return (FSigningCertificateRefs && FSigningCertificateRefs->FindCertificate(c) >= 0) ||
           (FSigningCertificateRefsV2 && FSigningCertificateRefsV2->FindCertificate(c) >= 0);
  };
  for (int32_t i = 0; FCertStorage && i < FCertStorage->GetCount(); ++i) {
    TElCertificateRef c = FCertStorage->GetCertificate(i);
    if (named(c.get())) KeepCertificate(*signing, c.get());
  }
  const int32_t v2Count = FSigningCertificateRefsV2 ? FSigningCertificateRefsV2->GetCount() : 0;
  // Each list is compared on its own, since both can name the same certificates: two entries in
  // each need two certificates, not four. With two entries and one certificate from the caller's
  // storage, 1 < 2 and the carried certificates are searched too; with both found, that search is
  // skipped.
  if (signing->GetCount() < FSigningCertificateRefs->GetCount() || signing->GetCount() < v2Count) {
    TElMemoryCertStorage carried;
    CollectCertificates(&carried);
    for (int32_t i = 0; i < carried.GetCount(); ++i) {
      TElCertificateRef c = carried.GetCertificate(i);
      if (named(c.get())) KeepCertificate(*signing, c.get());
    }
  }
  CollectTimestampInfos();
  // Data gathered earlier knows nothing of the time-stamps just collected, so it is dropped and
  // gathered anew by the next PrepareKnownValidationData.
  if (GetKnownDataLoaded()) ClearKnownValidationData();
}

void TElXAdESVerifier::ClearReferencedObjects() {
  // Users go before what they use: nested verifiers hold plain pointers to the properties, and the
  // properties were read from elements of the documents. Another order would leave pointers to
  // freed objects for a while.
  FNestedVerifiers.clear();
  FReferencedProperties.clear();
  FReferencedDocuments.clear();
}

// Fetches qualifying properties stored outside the signature through the event, one nested
// verifier for each set. A reference that is not answered or does not load is skipped without an
// error, and without a handler nothing is fetched.
void TElXAdESVerifier::LoadReferencedQualifyingProperties() {
  ClearReferencedObjects();
  TElXMLQualifyingPropertiesReferenceList* refs = GetQualifyingPropertiesReferences();
  if (!refs || !OnRetrieveQualifyingProperties) return;
  for (int32_t i = 0; i < refs->GetCount(); ++i) {
    auto* ref = dynamic_cast<xades::TElXMLQualifyingPropertiesReference*>(refs->GetItem(i));
    if (!ref) continue;
    TElXMLDOMDocument* document = nullptr;
    TElXMLDOMElement* element = nullptr;
    bool release = false;
    OnRetrieveQualifyingProperties(this, ref->GetURI(), document, element, release);
    if (!document) continue;
    // With release set, the document is kept here until ClearReferencedObjects. This comes before
    // the test of the element, so a document handed over without an element is still freed.
    if (release) FReferencedDocuments.emplace_back(document);
    if (!element) continue;
    auto properties = std::make_unique<xades::TElXMLQualifyingProperties>(GetXAdESVersion());
    try {
      properties->LoadFromXML(element);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      continue;
    }
    // The nested verifier shares the retrieval events and signature parts of this one, but gets
    // neither the event for qualifying properties nor a reference list. Its own
    // LoadReferencedQualifyingProperties therefore returns at once, and nesting stops at one
    // level.
    auto nested = std::make_unique<TElXAdESVerifier>();
    nested->OnRetrieveCertificate = OnRetrieveCertificate;
    nested->OnRetrieveCertificateV2 = OnRetrieveCertificateV2;
    nested->OnRetrieveCRL = OnRetrieveCRL;
    nested->OnRetrieveOCSPResponse = OnRetrieveOCSPResponse;
    nested->SetQualifyingProperties(properties.get(), false);
    nested->SetSignedInfoElement(GetSignedInfoElement());
    nested->SetSignatureValueElement(GetSignatureValueElement());
    nested->SetReferences(GetReferences());
    // Moving the pointer into the list does not move the object, so the address given to the
    // nested verifier stays good. If its loading fails below, the nested verifier is dropped while
    // the properties remain until the next clear.
    FReferencedProperties.push_back(std::move(properties));
    try {
      nested->LoadProperties();
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      continue;
    }
    FNestedVerifiers.push_back(std::move(nested));
  }
}

void TElXAdESVerifier::ClearTimestampInfos() {
  // Points into an entry of FSignature, so it is reset before that list is emptied.
  FSignatureTimestampInfo = nullptr;
  for (EntryList* l : {&FIndividual, &FAllData, &FSignature, &FRefsOnly, &FSigAndRefs, &FArchive}) l->clear();
  FEarliestTimestampTime = 0;
  FLatestArchiveTimestampTime = 0;
}

// Makes one entry for each token, not for each element: a generic time-stamp with three tokens
// gives three entries that share its element. A null list adds nothing, so an absent V2 list can
// be passed as it is.
void TElXAdESVerifier::CollectEntries(EntryList& List, TElXMLCustomTimestampList* Timestamps, int32_t Kind) {
  for (int32_t i = 0; Timestamps && i < Timestamps->GetCount(); ++i) {
    TElXMLCustomTimestamp* ts = Timestamps->GetItem(i);
    if (auto* generic = dynamic_cast<TElXMLGenericTimestamp*>(ts)) {
      // An element without any token still counts: it proves nothing.
      if (generic->GetTimestampCount() == 0) List.push_back({nullptr, ts, Kind});
      for (int32_t k = 0; k < generic->GetTimestampCount(); ++k)
        List.push_back({generic->GetTSPInfoByIndex(k), ts, Kind});
    } else {
      List.push_back({ts->GetTSPInfo(), ts, Kind});
    }
  }
}

void TElXAdESVerifier::CollectTimestampInfos() {
  ClearTimestampInfos();
  if (!HasQualifyingProperties()) return;
  xades::TElXMLQualifyingProperties* qp = GetQualifyingProperties();
  TElXMLSignedProperties* sp = qp->GetSignedProperties();
  if (sp->HasSignedDataObjectProperties()) {
    TElXMLSignedDataObjectProperties* sdop = sp->GetSignedDataObjectProperties();
    CollectEntries(FIndividual, &sdop->GetIndividualDataObjectsTimeStamps(), kIndividualKind);
    CollectEntries(FAllData, &sdop->GetAllDataObjectsTimeStamps(), kAllDataKind);
  }
  TElXMLUnsignedSignatureProperties* usp = Usp();
  // Both generations of a time-stamp go into one list and so share their reason bits, while the
  // kind still tells them apart when the covered nodes are gathered. The order within FArchive
  // matters, as ValidateTimestamps walks it from the end.
  CollectEntries(FSignature, &usp->GetSignatureTimeStamps(), 1);
  CollectEntries(FRefsOnly, &usp->GetRefsOnlyTimeStamps(), 2);
  CollectEntries(FRefsOnly, usp->GetRefsOnlyTimeStampsV2(), 64);
  CollectEntries(FSigAndRefs, &usp->GetSigAndRefsTimeStamps(), 3);
  CollectEntries(FSigAndRefs, usp->GetSigAndRefsTimeStampsV2(), 65);
  CollectEntries(FArchive, &usp->GetArchiveTimeStamps(), 7);
  CollectEntries(FArchive, usp->GetArchiveTimeStampsV141(), 103);

  // The signature time-stamp over this SignatureValue.
  TElXMLDOMElement* sv = GetSignatureValueElement();
  // Without a signature value element or an Id on it, svId is empty and covers refuses every URI.
  // In versions 1.1.1 and 1.2.2 no time-stamp is then picked.
  const std::string svId = sv ? sv->GetAttribute("Id") : std::string();
  TElXMLCustomTimestampList& list = usp->GetSignatureTimeStamps();
  auto covers = [&svId](const std::string& uri) {
    std::string id;
    return !svId.empty() && ParseIDReferenceURI(uri, id) && id == svId;
  };
  for (TimestampEntry& e : FSignature) {
    if (!e.Info) continue;
    bool found = false;
    // The 1.1.1 form names its covered data in HashDataInfos and the 1.2.2 form in Includes, so in
    // both their URIs are compared with the Id of the signature value.
    if (GetXAdESVersion() == XAdES_v1_1_1) {
      auto* ts = dynamic_cast<TElXMLTimestamp*>(e.Element);
      for (int32_t i = 0; ts && i < ts->GetHashDataInfos().GetCount() && !found; ++i)
        found = covers(ts->GetHashDataInfos().GetItem(i)->GetURI());
    } else if (GetXAdESVersion() == XAdES_v1_2_2) {
      auto* ts = dynamic_cast<TElXMLTimestamp_v1_2_2*>(e.Element);
      for (int32_t i = 0; ts && i < ts->GetIncludes().GetCount() && !found; ++i)
        found = covers(ts->GetIncludes().GetItem(i)->GetURI());
    } else {
      for (int32_t i = 0; i < list.GetCount() && !found; ++i)
        if (auto* g = dynamic_cast<TElXMLGenericTimestamp*>(list.GetItem(i)); g && g->GetIncludes().GetCount() == 0)
          found = true;
    }
    if (found) {
      // The first match is taken. The pointer is borrowed from the entry and lasts only as long as
      // that entry.
      FSignatureTimestampInfo = e.Info.get();
      break;
    }
  }
}

// The base class has to settle the version first, because the collecting below depends on it.
// Known data goes too, as it was gathered under the former state.
void TElXAdESVerifier::UpdateFormAndVersion() {
  TElXAdESProcessor::UpdateFormAndVersion();
  ClearKnownValidationData();
  CollectTimestampInfos();
}

TElX509Certificate* TElXAdESVerifier::GetVerifyingCertificate() const {
  return FXMLVerifier ? FXMLVerifier->GetSelectedCertificate() : nullptr;
}

// Does nothing while the data is loaded. The certificate that verified the XML signature is added
// as well, so it counts as known even if the signature does not carry it.
void TElXAdESVerifier::PrepareKnownValidationData() {
  if (GetKnownDataLoaded()) return;
  TElXAdESProcessor::PrepareKnownValidationData();
  if (TElX509Certificate* used = GetVerifyingCertificate()) KeepCertificate(GetKnownCertificates(), used);
}

// Adds the certificates inside the time-stamp tokens to what the base class finds, then lets
// nested verifiers do the same. IndexOf keeps a certificate found in several places from being
// added again.
void TElXAdESVerifier::CollectCertificates(TElCustomCertStorage* Storage) {
  TElXAdESProcessor::CollectCertificates(Storage);
  if (!Storage) return;
  for (EntryList* l : {&FIndividual, &FAllData, &FSignature, &FRefsOnly, &FSigAndRefs, &FArchive})
    for (TimestampEntry& e : *l)
      if (e.Info && e.Info->GetCertificates()) {
        TElMemoryCertStorage* carried = e.Info->GetCertificates();
        for (int32_t i = 0; i < carried->GetCount(); ++i) {
          TElCertificateRef c = carried->GetCertificate(i);
          if (Storage->IndexOf(c.get()) < 0) Storage->Add(c.get(), false);
        }
      }
  for (const auto& nested : FNestedVerifiers) nested->CollectCertificates(Storage);
}

// The nested verifiers run this same method after the base class's part, so their CRLs end up in
// the one storage given. The OCSP methods below follow the same pattern.
void TElXAdESVerifier::CollectCRLs(TElCustomCRLStorage* Storage) {
  TElXAdESProcessor::CollectCRLs(Storage);
  for (const auto& nested : FNestedVerifiers) nested->CollectCRLs(Storage);
}

void TElXAdESVerifier::CollectOCSPResponses(TElOCSPResponseList& List) {
  TElXAdESProcessor::CollectOCSPResponses(List);
  for (const auto& nested : FNestedVerifiers) nested->CollectOCSPResponses(List);
}

void TElXAdESVerifier::CollectOCSPResponsesToStorage(TElOCSPResponseStorage* Storage) {
  TElXAdESProcessor::CollectOCSPResponsesToStorage(Storage);
  for (const auto& nested : FNestedVerifiers) nested->CollectOCSPResponsesToStorage(Storage);
}

// ---- signing certificate

bool TElXAdESVerifier::SigningCertificateMatches(TElX509Certificate* Certificate) {
  // The key that verified the XML signature, whether it came from a
  // certificate or from a bare KeyValue.
  TElPublicKeyMaterial* key = FXMLVerifier ? FXMLVerifier->GetKeyMaterial() : nullptr;
  // Without a public key from the verification there is nothing to tie a certificate to, so no
  // certificate can match.
  if (!key) {
    FValidationLog.push_back("The XML signature was not verified with a public key.");
    return false;
  }
  TElPublicKeyMaterial* own = Certificate->GetKeyMaterial();
  // Compares keys and not certificates, so another certificate issued for the same key passes
  // here. The SigningCertificate entries are what tells such certificates apart.
  if (!own || !own->Equals(key, true)) {
    FValidationLog.push_back("The signing certificate does not hold the key that verified the signature.");
    return false;
  }
  const bool listed = (FSigningCertificateRefs && FSigningCertificateRefs->GetCount() > 0) ||
                      (FSigningCertificateRefsV2 && FSigningCertificateRefsV2->GetCount() > 0);
  // With no entry in either list, the matching key alone decides.
  if (!listed) return true;
  const int32_t v1 = FSigningCertificateRefs ? FSigningCertificateRefs->FindCertificate(Certificate) : -1;
  const int32_t v2 = FSigningCertificateRefsV2 ? FSigningCertificateRefsV2->FindCertificate(Certificate) : -1;
  // One list is enough: v1 = -1 with v2 = 0 passes, and only a certificate missing from both is
  // refused.
  if (v1 < 0 && v2 < 0) {
    FValidationLog.push_back("No SigningCertificate entry names the signing certificate.");
    return false;
  }
  // An MD5 entry adds a log line and leaves the result true. The tests against 0 keep a -1 from
  // being used as an index.
  if ((v1 >= 0 && FSigningCertificateRefs->GetItem(v1)->HasWeakDigest()) ||
      (v2 >= 0 && FSigningCertificateRefsV2->GetItem(v2)->HasWeakDigest()))
    FValidationLog.push_back("The signing certificate is named by a weak (MD5) CertDigest.");
  return true;
}

// ---- validation

int32_t TElXAdESVerifier::Validate(TElX509Certificate* Certificate, bool ValidateChain, bool ValidateTimestamps,
                                   uint32_t& Reasons) {
  // A time left from an earlier call would pass for the earliest so far and move the moment.
  // Reasons is assigned on each way out, so the caller need not clear it.
  FEarliestTimestampTime = 0;
  FLatestArchiveTimestampTime = 0;
  FValidationLog.clear();
  // Whatever the verdict, the log names every part the model left out.
  auto logLeftOut = [this] {
    if (FXMLVerifier)
      for (const TElXMLLeftOutPart& part : FXMLVerifier->GetLeftOut()) FValidationLog.push_back(LeftOutLogLine(part));
  };
  // Must precede the next test, which would report such a signature as having no qualifying
  // properties instead of unsigned ones.
  if (FXMLVerifier && FXMLVerifier->GetSignedPropertiesUncovered()) {
    FValidationLog.push_back("The SignedProperties are not signed: no reference covers them.");
    logLeftOut();
    Reasons = XAdESValidationReasons::UnsignedQualifyingProperties;
    return 0;
  }
  // The element is required because the imprint check reaches the document through it. Properties
  // without one cannot be validated here.
  if (!HasQualifyingProperties() || !GetQualifyingProperties()->GetElement() || !FXMLVerifier) {
    logLeftOut();
    Reasons = XAdESValidationReasons::NoQualifyingProperties;
    return 0;
  }
  if (!QualifyingPropertiesSigned()) {
    FValidationLog.push_back("The qualifying properties in use are not the SignedProperties a reference covers.");
    logLeftOut();
    Reasons = XAdESValidationReasons::UnsignedQualifyingProperties;
    return 0;
  }
  // MoveMomentBack changes the validation moment during the run, and this destructor puts the
  // caller's value back on each way out, exceptions included. Otherwise a second call would start
  // from the time of the earliest time-stamp.
  struct Restore {
    TElXAdESProcessor& p;
    TDateTime value;
    ~Restore() { p.SetValidationMoment(value); }
  } restore{*this, GetValidationMoment()};
  try {
    // Nothing about the chain or the time-stamps makes a signature valid
    // whose value or references do not hold; a value nobody checked yet is
    // checked here.
    if (FXMLVerifier->GetSignatureVerdict() < 0) FXMLVerifier->ValidateSignature();
    // A signed property that does not read leaves the signature not valid;
    // an entry of the signing certificate that does not read binds no
    // certificate to it. Unsigned ones that do not read were left out.
    TElXMLSignedProperties* sp = GetQualifyingProperties()->GetSignedProperties();
    const std::string damage = sp->GetDamage();
    if (!damage.empty()) FValidationLog.push_back(damage);
    logLeftOut();
    // Tested before the damage, so when both apply the reason is SignatureInvalid and the damage
    // shows only in the log.
    if (FXMLVerifier->GetSignatureVerdict() == 0 || FXMLVerifier->GetReferenceFailed()) {
      Reasons = XAdESValidationReasons::SignatureInvalid;
      return 0;
    }
    if (!damage.empty()) {
      Reasons = sp->GetSignedSignatureProperties()->GetSigningCertificateDamage().empty()
                    ? XAdESValidationReasons::SignedPropertiesDamaged
                    : XAdESValidationReasons::SigningCertificateMismatch;
      return 0;
    }
    // Comes before the time-stamps, because a TSA certificate missing from its token is looked up
    // among the known ones.
    PrepareKnownValidationData();
    // A certificate given by the caller replaces the lookup only; it has to pass the same checks
    // of key and entries below.
    TElX509Certificate* signing = Certificate ? Certificate : GetSigningCertificate();
    if (!signing) {
      Reasons = XAdESValidationReasons::SigningCertificateNotFound;
      return 0;
    }
    if (!SigningCertificateMatches(signing)) {
      Reasons = XAdESValidationReasons::SigningCertificateMismatch;
      return 0;
    }
    // From here on the bits are added with OR, so they need a cleared start.
    Reasons = 0;
    int32_t outcome = ValidateTimestamps ? this->ValidateTimestamps(Reasons) : 2;
    if (!ValidateChain) return outcome;
    // The signer's chain is judged at the earliest proven time, so a certificate that expired
    // afterwards can still hold. Without such a time the moment stays as set, and in legacy mode
    // it is not moved.
    if (!UseLegacyAdESValidation.load()) MoveMomentBack();
    const int32_t o = ValidateCertificateChain(signing);
    // The outcome can only go down: an incomplete chain turns 2 into 1 but leaves 1 and 0 alone,
    // and an invalid chain gives 0. Time-stamps at 0 with a chain at 1 end at 0, with the bits of
    // both.
    if (o == 1) {
      Reasons |= XAdESValidationReasons::ChainIncomplete;
      if (outcome == 2) outcome = 1;
    } else if (o == 0) {
      Reasons |= XAdESValidationReasons::ChainInvalid;
      outcome = 0;
    }
    return outcome;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    FValidationLog.push_back(std::string("Validation stopped: ") + e.what());
    // Assigned and not added, so bits gathered before the exception do not reach the caller, while
    // the log lines written until then remain.
    Reasons = XAdESValidationReasons::ExceptionRaised;
    return 0;
  }
}

// Moves the moment backwards only. An earliest time of 0 means nothing is proven and changes
// nothing; a moment of 0 means none is set and gives way to any proven time. With the moment at
// day 100 and a proof of day 80 it becomes 80; with the moment at day 70 it stays.
void TElXAdESVerifier::MoveMomentBack() {
  if (FEarliestTimestampTime != 0 && (GetValidationMoment() == 0 || GetValidationMoment() > FEarliestTimestampTime))
    SetValidationMoment(FEarliestTimestampTime);
}

int32_t TElXAdESVerifier::ValidateTimestamps(uint32_t& Reasons) {
  namespace R = XAdESValidationReasons;
  // Taken once before any time-stamp is judged, since the loop over the archives moves the moment.
  // Whether a token is too late is thus measured against the caller's moment throughout.
  const TDateTime skip = TElX509CertificateValidator::ResolveMoment(GetValidationMoment());
  int32_t outcome = 2;
  auto run = [&](EntryList& list, TSBXAdESTimestampType type, TDateTime* earliest, TDateTime* latest,
                 uint32_t invalid, uint32_t incomplete) {
    for (TimestampEntry& e : list)
      ValidateTimestamp(e, type, outcome, Reasons, skip, earliest, latest, invalid, incomplete);
  };
  // Only signature and SigAndRefs time-stamps pass a place for the earliest time here. The others
  // cover data objects or references and not the signature value, so they do not prove when the
  // signature existed.
  auto rest = [&] {
    run(FIndividual, xttIndividualDataObjects, nullptr, nullptr, R::IndividualDataObjectsTimestampInvalid,
        R::IndividualDataObjectsTimestampChainIncomplete);
    run(FAllData, xttAllDataObjects, nullptr, nullptr, R::AllDataObjectsTimestampInvalid,
        R::AllDataObjectsTimestampChainIncomplete);
    run(FSignature, xttSignature, &FEarliestTimestampTime, nullptr, R::SignatureTimestampInvalid,
        R::SignatureTimestampChainIncomplete);
    run(FRefsOnly, xttRefsOnly, nullptr, nullptr, R::RefsOnlyTimestampInvalid, R::RefsOnlyTimestampChainIncomplete);
    run(FSigAndRefs, xttSigAndRefs, &FEarliestTimestampTime, nullptr, R::SigAndRefsTimestampInvalid,
        R::SigAndRefsTimestampChainIncomplete);
  };
  if (!UseLegacyAdESValidation.load()) {
    // Newest archive first: each one moves the moment the older data is
    // judged at back to its own time.
    for (auto it = FArchive.rbegin(); it != FArchive.rend(); ++it) {
      // The last entry is taken as the newest. If the list holds A of day 50 and B of day 90 and
      // both hold, B is judged at the caller's moment, A at day 90 and the remaining time-stamps
      // at day 50.
      ValidateTimestamp(*it, xttArchive, outcome, Reasons, skip, &FEarliestTimestampTime,
                        &FLatestArchiveTimestampTime, R::ArchiveTimestampInvalid, R::ArchiveTimestampChainIncomplete);
      MoveMomentBack();
    }
    rest();
  } else {
    rest();
    // In legacy mode the moment is never moved between time-stamps, so each is judged at the
    // caller's. The earliest and latest times are still recorded.
    run(FArchive, xttArchive, &FEarliestTimestampTime, &FLatestArchiveTimestampTime, R::ArchiveTimestampInvalid,
        R::ArchiveTimestampChainIncomplete);
  }
  return outcome;
}

// Judges one token by its date, its imprint, its signature, its signer's role and its chain, in
// that order. A broken token sets the invalid bit and an Outcome of 0. One that is too late, or
// whose signer is no time-stamping authority, is logged and set aside with Outcome and Reasons
// untouched.
void TElXAdESVerifier::ValidateTimestamp(TimestampEntry& Entry, TSBXAdESTimestampType Type, int32_t& Outcome,
                                         uint32_t& Reasons, TDateTime SkipMoment, TDateTime* Earliest,
                                         TDateTime* Latest, uint32_t InvalidBit, uint32_t IncompleteBit) {
  TElClientTSPInfo* info = Entry.Info.get();
  // The handler can clear either flag. It has to expect a null info, which stands for an element
  // without a readable token.
  bool validateSignature = true, validateChain = true;
  if (OnTimestampValidationStart) OnTimestampValidationStart(this, info, Type, validateSignature, validateChain);
  auto result = [&](bool valid, TSBCertificateValidity v, TSBCertificateValidityReason r) {
    if (OnTimestampValidationResult) OnTimestampValidationResult(this, info, Type, valid, v, r);
  };
  // A time-stamp the handler declines sets no bits and leaves the outcome alone, but its result is
  // reported as not valid.
  if (!validateSignature) {
    result(false, cvChainUnvalidated, 0);
    return;
  }
  if (!info) {
    FValidationLog.push_back(std::string(TypeName(Type)) + ": the token does not read or its signature is broken.");
    Reasons |= InvalidBit;
    Outcome = 0;
    result(false, cvChainUnvalidated, 0);
    return;
  }
  // Only a strictly later token is set aside; one dated exactly at the moment is used.
  if (info->GetTime() > SkipMoment) {
    // Not evidence at this moment, but the caller hears of it.
    FValidationLog.push_back(std::string(TypeName(Type)) + " dated " + TimeText(info->GetTime()) +
                             " is later than the validation moment " + TimeText(SkipMoment) + "; not used.");
    return;
  }
  std::string uncovered;
  bool imprinted = false;
  try {
    // An exception here counts as a failed imprint of this one time-stamp, so the remaining ones
    // are still judged. Text in uncovered says why the data could not be taken; if it stays empty,
    // the log speaks of a mismatch.
    imprinted = ValidateTimestampImprint(Entry, uncovered);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    uncovered = std::string("its covered data does not read: ") + e.what();
  }
  if (!imprinted) {
    FValidationLog.push_back(std::string(TypeName(Type)) + " dated " + TimeText(info->GetTime()) + ": " +
                             (uncovered.empty() ? "the message imprint does not match the covered data." : uncovered));
    Reasons |= InvalidBit;
    Outcome = 0;
    result(false, cvChainUnvalidated, 0);
    return;
  }
  // A token requested without certificates names its TSA only by issuer
  // and serial: the certificate is looked up among the known and trusted
  // ones, and the token's signature, unchecked so far, is checked with it.
  TElCertificateRef tsa = TimestampSignerCertificate(info);
  if (info->GetParseResult() != 0) {
    bool verified = false;
    if (tsa) {
      TElMemoryCertStorage signer;
      signer.Add(tsa.get(), false);
      info->GetVerifier()->SetCertStorage(&signer);
      // A copy of the bytes is parsed, because ParseCMS works on the same info object they were
      // taken from.
      const ByteArray token = info->GetCMS();
      // Both the returned code and the stored parse result must be 0 before the token counts as
      // verified.
      verified = info->ParseCMS(token) == 0 && info->GetParseResult() == 0;
      // The storage is local to this block, so the token's verifier must not keep a pointer to it.
      info->GetVerifier()->SetCertStorage(nullptr);
    }
    if (!verified) {
      FValidationLog.push_back(std::string(TypeName(Type)) + " dated " + TimeText(info->GetTime()) +
                               (tsa ? ": the token's signature does not verify with its TSA certificate."
                                    : ": the TSA certificate is neither in the token nor known."));
      Reasons |= InvalidBit;
      Outcome = 0;
      result(false, cvChainUnvalidated, 0);
      return;
    }
  }
  // Only a time-stamping authority's token proves a time; any other is no
  // evidence, and the signature is judged as if it were not there.
  if (tsa && !IsTimeStampingCertificate(*tsa)) {
    FValidationLog.push_back(std::string(TypeName(Type)) + " dated " + TimeText(info->GetTime()) +
                             ": its signer is not a time-stamping authority (the certificate's extended key usage "
                             "must be critical and name id-kp-timeStamping alone); not used.");
    result(false, cvInvalid, ReasonBit(vrNoKeyUsage));
    return;
  }
  // Stays 2 when the handler turned the chain check off, and the token then counts as proof of its
  // time like one with a valid chain.
  int32_t o = 2;
  if (validateChain) o = ValidateCertificateChain(tsa.get());
  // The first value speaks of the token alone; the state of its chain is in the other two. They
  // are read now because they describe the last chain validated, which the next time-stamp
  // replaces.
  result(true, validateChain ? GetLastChainValidity() : cvChainUnvalidated,
         validateChain ? GetLastChainValidityReason() : 0);
  if (o == 1) {
    Reasons |= IncompleteBit;
    if (Outcome == 2) Outcome = 1;
  } else if (o == 0) {
    Reasons |= InvalidBit;
    Outcome = 0;
  } else {
    const TDateTime t = info->GetTime();
    // A stored 0 means no time yet, so the first time is taken as it is. Times of day 90 and then
    // day 50 leave the earliest at 50 and the latest at 90. Tokens with an incomplete or invalid
    // chain do not get here.
    if (Earliest && (*Earliest == 0 || *Earliest > t)) *Earliest = t;
    if (Latest && (*Latest == 0 || *Latest < t)) *Latest = t;
  }
}

// Rebuilds the covered data by the rules of the loaded version and compares it with the token's
// imprint. A false with an empty Uncovered means that the imprint differs or that the element or
// its document does not fit.
bool TElXAdESVerifier::ValidateTimestampImprint(TimestampEntry& Entry, std::string& Uncovered) {
  TElXMLCustomTimestamp* element = Entry.Element;
  TElXMLDOMElement* qpe = GetQualifyingProperties()->GetElement();
  TElXMLDOMDocument* doc = qpe ? qpe->GetOwnerDocument() : nullptr;
  TElXMLDOMElement* root = doc ? doc->GetDocumentElement() : nullptr;
  if (!element || !root) return false;
  const int32_t kind = Entry.Kind;
  TElXMLReferenceList* references = GetReferences();
  if (GetXAdESVersion() >= XAdES_v1_3_2) {
    auto* ts = dynamic_cast<TElXMLGenericTimestamp*>(element);
    if (!ts) return false;
    // Includes, where present, decide alone what is covered. The rules below apply only to a
    // time-stamp without any.
    if (ts->GetIncludes().GetCount() > 0) {
      Uncovered = ResolveIncludes(ts->GetIncludes(), references, root, true);
      return Uncovered.empty() && ts->CheckMessageImprint(Entry.Info.get(), GetCryptoProviderManager(), nullptr);
    }
    ts->SetCryptoProviderManager(GetCryptoProviderManager());
    // The order is fixed: the expected imprint first, then the references, then the nodes, and the
    // check at the end. A hash depends on the order of its input, so feeding an archive time-stamp
    // the nodes before the references would give another value.
    ts->SetExpectedImprint(Entry.Info.get());
    if (IsArchive(kind) || kind == kAllDataKind) {
      TElXMLDOMElement* spe = GetQualifyingProperties()->GetSignedPropertiesElement();
      for (int32_t i = 0; references && i < references->GetCount(); ++i) {
        TElXMLReference* r = references->GetReference(i);
        // An AllDataObjectsTimeStamp is itself part of the SignedProperties and cannot cover them,
        // so the reference to them is left out.
        if (kind == kAllDataKind) {
          std::string id;
          // A resolved reference is compared by node. Only one without a node is judged by whether
          // its URI names the Id of the SignedProperties.
          const bool toSignedProperties =
              (r->GetDataNode() && r->GetDataNode() == spe) ||
              (!r->GetDataNode() && spe && ParseIDReferenceURI(r->GetURI(), id) && id == spe->GetAttribute("Id"));
          if (toSignedProperties) continue;
        }
        ts->UpdateWithReference(r);
      }
    }
    // Kinds that cover the signature take their nodes from the unsigned properties here. A data
    // object time-stamp gets none.
    if (kind != kAllDataKind && kind != kIndividualKind) {
      std::unique_ptr<TElXMLNodeSet> nodes = GetTimestampedNodes(Usp(), ts, kind);
      for (int32_t i = 0; i < nodes->GetCount(); ++i) ts->UpdateWithNode(nodes->GetNode(i));
    }
    return ts->CheckExpectedHash();
  }
  if (GetXAdESVersion() == XAdES_v1_2_2) {
    auto* ts = dynamic_cast<TElXMLTimestamp_v1_2_2*>(element);
    if (!ts) return false;
    // The false limits 1.2.2 Includes to elements; they are not matched with references.
    Uncovered = ResolveIncludes(ts->GetIncludes(), references, root, false);
    return Uncovered.empty() && ts->CheckMessageImprint(Entry.Info.get(), GetCryptoProviderManager(), nullptr);
  }
  auto* ts = dynamic_cast<TElXMLTimestamp*>(element);
  if (!ts) return false;
  // The 1.1.1 form follows the same rule as Includes: an empty URI covers the root element and any
  // other is looked up by Id.
  for (int32_t i = 0; i < ts->GetHashDataInfos().GetCount(); ++i) {
    TElXMLHashDataInfo* hdi = ts->GetHashDataInfos().GetItem(i);
    std::string id;
    if (hdi->GetURI().empty())
      hdi->SetTargetNode(root);
    else if (ParseIDReferenceURI(hdi->GetURI(), id) && !id.empty())
      hdi->SetTargetNode(FindElementByID(root, id));
  }
  return ts->CheckMessageImprint(Entry.Info.get(), GetCryptoProviderManager(), nullptr);
}

// ---- raising a loaded signature

void TElXAdESVerifier::UpgradeToVersion141() {
  // Version 1.4.1 is accepted as well, so several time-stamps can be added one after another. Any
  // other version but 1.3.2 raises before something is changed.
  if (GetXAdESVersion() != XAdES_v1_3_2 && GetXAdESVersion() != XAdES_v1_4_1)
    RaiseXAdESError(SXAdESInvalidVersionCode, "Invalid XAdES version");
  TElXAdESProcessor::SetXAdESVersion(XAdES_v1_4_1);
}

// The upgrade comes first, so an unsuitable version raises before the client is used. The kind
// passed on is the one CollectTimestampInfos gives to this type of time-stamp when it is loaded.
int32_t TElXAdESVerifier::AddRefsOnlyTimestampV2(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  UpgradeToVersion141();
  return InternalAddTimestamp(Client, 64, Formatter);
}
int32_t TElXAdESVerifier::AddSigAndRefsTimestampV2(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  UpgradeToVersion141();
  return InternalAddTimestamp(Client, 65, Formatter);
}
int32_t TElXAdESVerifier::AddArchiveTimestampV141(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  UpgradeToVersion141();
  return InternalAddTimestamp(Client, 7, Formatter);
}

}  // namespace xades
}  // namespace ovik
