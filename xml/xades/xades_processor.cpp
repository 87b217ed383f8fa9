/*
 * Adds timestamps to the unsigned properties of an XAdES signature and keeps the model, the DOM
 * and the recorded form and version in step. The public timestamp methods pass a kind number to
 * InternalAddTimestamp, which checks the form, gathers the covered nodes, obtains the timestamp,
 * writes it into the DOM and then reads the model again. These steps share FQualifyingProperties,
 * FXAdESForm and FXAdESVersion, and the version must be settled before nodes are gathered because
 * it decides what is covered. TUpgradeScope records this state and puts it back when destroyed
 * uncommitted.
 */
#include "xml/xades/xades_processor.h"

#include <algorithm>

#include "rtl/text.h"
#include "crypto/random/random.h"
#include "xml/core/xpath_eval.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_transform_kinds.h"

namespace ovik {

namespace {

// Rank of a validity: the higher, the worse.
int ValidityRank(TSBCertificateValidity v) {
  switch (v) {
    case cvInvalid: return 4;
    case cvStorageError: return 3;
    case cvChainUnvalidated: return 2;
    case cvSelfSigned: return 1;
    // Values not listed share rank 0, so a listed one wins over them and two unlisted ones tie.
    default: return 0;
  }
}

// Finds the whitespace that ends container, so that a new child can go before it and the closing
// indentation stays last. Gives null when container is empty or its last child is an element or
// text with visible characters; earlier blanks are ignored.
TElXMLDOMNode* TrailingBlankText(TElXMLDOMElement* container) {
  TElXMLDOMNode* last = container->GetLastChild();
  if (last && last->GetNodeType() == TEXT_NODE && Trim(last->GetNodeValue()).empty()) return last;
  return nullptr;
}

// A null list counts as holding nothing, so optional lists can be passed without a test.
bool ListHolds(const TElXMLCustomTimestampList* list) { return list && list->GetCount() > 0; }

}  // namespace

TElXAdESProcessor::TElXAdESProcessor(TComponent* Owner) : TComponent(Owner) {}

TElXAdESProcessor::~TElXAdESProcessor() {
  // Runs before the deletes, while the certificates and properties still exist.
  ClearKnownValidationData();
  // Without the ownership flag the object belongs to the caller and is left alone.
  if (FOwnsSigningCertificates) delete FSigningCertificates;
  if (FOwnsQualifyingProperties) delete FQualifyingProperties;
}

void TElXAdESProcessor::Notification(const void* Component, bool Removing) noexcept {
  if (!Removing || !Component) return;
  // Separate tests rather than a chain, so each pointer that matches is cleared. Otherwise it
  // would dangle once the component is destroyed; the destructor deletes none of these three.
  if (Component == FCertificateValidator) FCertificateValidator = nullptr;
  if (Component == FCryptoProviderManager) FCryptoProviderManager = nullptr;
  if (Component == FTrustedCertificates) FTrustedCertificates = nullptr;
}

void TElXAdESProcessor::SetSigningCertificates(TElCustomCertStorage* v, bool Owns) {
  // Setting the pointer already held deletes nothing and only updates the flag, which lets a
  // caller hand over or take back ownership of the same storage.
  if (FOwnsSigningCertificates && FSigningCertificates != v) delete FSigningCertificates;
  FSigningCertificates = v;
  FOwnsSigningCertificates = Owns;
}

int32_t TElXAdESProcessor::AddSignatureTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  // The number is a sum of the coverage bits defined further down. The result is 0 on success,
  // otherwise the code the timestamping call gave.
  return InternalAddTimestamp(Client, 1, Formatter);
}

int32_t TElXAdESProcessor::AddRefsOnlyTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  return InternalAddTimestamp(Client, 2, Formatter);
}

int32_t TElXAdESProcessor::AddSigAndRefsTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  return InternalAddTimestamp(Client, 3, Formatter);
}

int32_t TElXAdESProcessor::AddArchiveTimestamp(TElCustomTSPClient* Client, TElXMLCustomFormatter* Formatter) {
  return InternalAddTimestamp(Client, 7, Formatter);
}

void TElXAdESProcessor::AddCounterSignature(TElXMLSigProcessor* Signer, TElXMLCustomFormatter* Formatter) {
  InternalAddCounterSignature(Signer, Formatter, false, nullptr);
}

void TElXAdESProcessor::DoBeforeCertificateValidate(TElX509Certificate* Certificate,
                                                    TElX509CertificateValidator* Validator) {
  if (OnBeforeCertificateValidate) OnBeforeCertificateValidate(this, Certificate, Validator);
}

void TElXAdESProcessor::DoAfterCertificateValidate(TElX509Certificate* Certificate,
                                                   TElX509CertificateValidator* Validator,
                                                   TSBCertificateValidity Validity,
                                                   TSBCertificateValidityReason Reason) {
  if (OnAfterCertificateValidate) OnAfterCertificateValidate(this, Certificate, Validator, Validity, Reason);
}

std::string TElXAdESProcessor::DoStoreCertificate(TElX509Certificate* Certificate) {
  // The handler supplies the address through this variable; with no handler it stays empty. The
  // CRL and OCSP variants follow the same pattern.
  std::string uri;
  if (OnStoreCertificate) OnStoreCertificate(this, Certificate, uri);
  return uri;
}

std::string TElXAdESProcessor::DoStoreCRL(TElAbstractCRL* CRL) {
  std::string uri;
  if (OnStoreCRL) OnStoreCRL(this, CRL, uri);
  return uri;
}

std::string TElXAdESProcessor::DoStoreOCSPResponse(TElOCSPResponse* Response) {
  std::string uri;
  if (OnStoreOCSPResponse) OnStoreOCSPResponse(this, Response, uri);
  return uri;
}

TElXMLDOMElement* TElXAdESProcessor::InsertionPoint(const std::vector<std::string>& Skip) {
  // Skips names wherever they occur until the first child not listed. With children
  // SignatureTimeStamp and CompleteCertificateRefs and the list for kind 1, the result is
  // CompleteCertificateRefs, so a new signature timestamp lands between the two. Null means that
  // no such child exists and the caller should append. Only local names are compared, not
  // namespaces.
  for (TElXMLDOMElement* e : ChildElements(UnsignedSignatureProperties()->GetElement()))
    if (std::find(Skip.begin(), Skip.end(), e->GetLocalName()) == Skip.end()) return e;
  return nullptr;
}

void TElXAdESProcessor::SetQualifyingProperties(xades::TElXMLQualifyingProperties* v, bool Owns) {
  // Same ownership rule as for the signing certificates. When the old object was owned, pointers
  // taken from it end here.
  if (FOwnsQualifyingProperties && FQualifyingProperties != v) delete FQualifyingProperties;
  FQualifyingProperties = v;
  FOwnsQualifyingProperties = Owns;
}

TSBCertificateValidity TElXAdESProcessor::CombineCertificateValidity(TSBCertificateValidity a,
                                                                     TSBCertificateValidity b) {
  // Keeps the worse of the two: cvSelfSigned (1) with cvStorageError (3) gives cvStorageError. On
  // equal ranks a stays, so pass the verdict reached so far as a.
  return ValidityRank(b) > ValidityRank(a) ? b : a;
}

void TElXAdESProcessor::CollectTSPInfos(std::vector<std::unique_ptr<TElClientTSPInfo>>& List,
                                        TElXMLCustomTimestampList& Timestamps) {
  // Appends to List without clearing it, so results from several timestamp lists can be gathered
  // by repeated calls.
  for (int32_t i = 0; i < Timestamps.GetCount(); ++i) {
    TElXMLCustomTimestamp* ts = Timestamps.GetItem(i);
    // A generic timestamp can hold several tokens, each with its own info; the other kinds give
    // one. Infos that come back null are left out, so List may end up shorter than the number of
    // tokens.
    if (auto* generic = dynamic_cast<TElXMLGenericTimestamp*>(ts)) {
      for (int32_t k = 0; k < generic->GetTimestampCount(); ++k)
        if (auto info = generic->GetTSPInfoByIndex(k)) List.push_back(std::move(info));
    } else if (auto info = ts->GetTSPInfo()) {
      List.push_back(std::move(info));
    }
  }
}

TElCertificateRef TElXAdESProcessor::TimestampSignerCertificate(TElClientTSPInfo* Info) {
  // Asks the info itself first, then the known certificates, then the trusted ones if set; the
  // first hit wins. The result is null when all fail. This only locates the certificate and
  // validates nothing.
  TElCertificateRef tsa = Info->GetSignerCertificate();
  if (!tsa) tsa = Info->GetSignerCertificateFrom(&GetKnownCertificates());
  if (!tsa && GetTrustedCertificates()) tsa = Info->GetSignerCertificateFrom(GetTrustedCertificates());
  return tsa;
}

TElXMLUnsignedSignatureProperties* TElXAdESProcessor::UnsignedSignatureProperties() {
  // Needs FQualifyingProperties to be set: the chain has no null test, so callers check first.
  return FQualifyingProperties->GetUnsignedProperties()->GetUnsignedSignatureProperties();
}

namespace {

std::vector<TElXMLDOMNode*> ChildNodes(TElXMLDOMElement* element) {
  std::vector<TElXMLDOMNode*> out;
  // A null element gives an empty list. The pointers identify the nodes present at this moment and
  // are not copies.
  for (TElXMLDOMNode* c = element ? element->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) out.push_back(c);
  return out;
}

// Removes the children of element that kept does not hold: what a write
// placed beside them.
void RemoveChildrenBeside(TElXMLDOMElement* element, const std::vector<TElXMLDOMNode*>& kept) {
  for (TElXMLDOMNode* c = element->GetFirstChild(); c;) {
    // Read before the removal, because a removed node no longer leads to its siblings.
    TElXMLDOMNode* next = c->GetNextSibling();
    if (std::find(kept.begin(), kept.end(), c) == kept.end()) element->RemoveChild(c);
    c = next;
  }
}

}  // namespace

// Records what an upgrade may change. Form and version are copied, and for the two outer elements
// a list of their children is enough, since undoing there only means removing additions. Without a
// qualifying element just the form and version are kept.
TElXAdESProcessor::TUpgradeScope::TUpgradeScope(TElXAdESProcessor& Processor)
    : FProcessor(Processor), FForm(Processor.FXAdESForm), FVersion(Processor.FXAdESVersion) {
  xades::TElXMLQualifyingProperties* qp = Processor.FQualifyingProperties;
  FQualifying = qp ? qp->GetElement() : nullptr;
  if (!FQualifying) return;
  TElXMLUnsignedProperties* up = qp->GetUnsignedProperties();
  FUnsigned = up->GetElement();
  // Asked for only when the outer element exists, so a null here together with a set FUnsigned
  // means that the outer element was present without the inner one.
  FUnsignedSignature = FUnsigned ? up->GetUnsignedSignatureProperties()->GetElement() : nullptr;
  FQualifyingChildren = ChildNodes(FQualifying);
  FUnsignedChildren = ChildNodes(FUnsigned);
  // A deep copy, because an upgrade can replace or edit nodes inside this element, which a list of
  // pointers could not bring back.
  if (FUnsignedSignature) FUnsignedSignatureCopy.reset(FUnsignedSignature->CloneNode(true));
}

TElXAdESProcessor::TUpgradeScope::~TUpgradeScope() {
  if (FCommitted) return;
  // Only the end of memory stops the putting back; the caller learns of
  // the upgrade's failure all the same, by its exception or outcome.
  try {
    Restore();
  } catch (...) {
  }
}

void TElXAdESProcessor::TUpgradeScope::Restore() {
  // Put back first, so both are right again even if the DOM work below throws.
  FProcessor.FXAdESForm = FForm;
  FProcessor.FXAdESVersion = FVersion;
  if (!FQualifying) return;
  // Relies on the same qualifying properties still being set as when the scope began; do not
  // replace them while a scope is open.
  TElXMLUnsignedProperties* up = FProcessor.FQualifyingProperties->GetUnsignedProperties();
  // Three starting points are told apart: the inner element existed, so its content is restored;
  // only the outer one existed, so the inner model is cleared; neither existed, so the whole
  // unsigned model is cleared at the end. Elements added to the DOM in the last two cases go with
  // RemoveChildrenBeside.
  if (FUnsignedSignature) {
    // The element stays (the model points at it); its content is the one
    // found, read again.
    while (TElXMLDOMNode* c = FUnsignedSignature->GetFirstChild()) FUnsignedSignature->RemoveChild(c);
    while (TElXMLDOMNode* c = FUnsignedSignatureCopy->GetFirstChild()) FUnsignedSignature->AppendChild(c);
    // The model's lists still describe the abandoned attempt, so they are rebuilt from the
    // restored nodes.
    up->GetUnsignedSignatureProperties()->LoadFromXML(FUnsignedSignature);
  } else if (FUnsigned) {
    up->GetUnsignedSignatureProperties()->Clear();
  }
  if (FUnsigned) RemoveChildrenBeside(FUnsigned, FUnsignedChildren);
  RemoveChildrenBeside(FQualifying, FQualifyingChildren);
  // Follows the removal of the added element from the DOM, so that the model does not go on
  // describing it.
  if (!FUnsigned) up->Clear();
  FProcessor.FXAdESForm = FForm;
  FProcessor.FXAdESVersion = FVersion;
}

TElXMLTimeStampValidationDataList* TElXAdESProcessor::GetTimeStampValidationDataList() {
  return FQualifyingProperties ? UnsignedSignatureProperties()->GetTimeStampValidationDataList() : nullptr;
}

void TElXAdESProcessor::UpdateFormAndVersion() {
  if (!FQualifyingProperties) return;
  TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
  // Without unsigned properties in the DOM there is nothing to infer a
  // form from; the form the signed side gave stays.
  if (TElXMLDOMElement* e = usp->GetElement()) {
    // InternalAddTimestamp writes its new timestamp to the DOM without adding the object to the
    // model's lists. This reading is how the lists, and the form derived from them, come to
    // include it.
    usp->LoadFromXML(e);
    FXAdESForm = usp->GetXAdESForm();
  }

  // Applied to whichever form stands now, whether just inferred from the unsigned side or kept
  // from before.
  FXAdESForm = ExtendForSignedV2(FXAdESForm, *FQualifyingProperties);

  // After a change the version also follows the V2 reference lists added.
  FXAdESVersion = FQualifyingProperties->GetXAdESVersion();
  // Only 1.3.2 is raised, and one filled list is enough: a single 1.4.1 archive timestamp turns
  // the version into 1.4.1. Older versions keep what the qualifying properties report.
  if (FXAdESVersion == XAdES_v1_3_2) {
    const bool v141 = (usp->GetTimeStampValidationDataList() && usp->GetTimeStampValidationDataList()->GetCount() > 0) ||
                      ListHolds(usp->GetRefsOnlyTimeStampsV2()) || ListHolds(usp->GetSigAndRefsTimeStampsV2()) ||
                      ListHolds(usp->GetArchiveTimeStampsV141()) ||
                      (usp->HasCompleteCertificateRefsV2() && usp->GetCompleteCertificateRefsV2()->GetCount() > 0) ||
                      (usp->HasAttributeCertificateRefsV2() && usp->GetAttributeCertificateRefsV2()->GetCount() > 0);
    if (v141) FXAdESVersion = XAdES_v1_4_1;
  }
}

void TElXAdESProcessor::DoBeforeSaveUnsignedProperty(TElXMLAdESElement* Element) {
  if (OnBeforeSaveUnsignedProperty) OnBeforeSaveUnsignedProperty(this, Element);
}

// Brings the formatter to the depth at which Container sits, as if the document had been written
// down to that point. Without it the formatter would carry on from the depth of its last use. Call
// it before each write; a null formatter is accepted and ignored.
void TElXAdESProcessor::PrepareFormatter(TElXMLDOMElement* Container, TElXMLCustomFormatter* Formatter) {
  if (!Formatter) return;
  TElXMLCustomFormatter::DoReset(Formatter);
  TElXMLCustomFormatter::DoEnterElement(Formatter, nullptr);
  TElXMLDOMNode* parent = Container->GetParentNode();
  if (!parent) return;
  TElXMLDOMNode* signature = FSignedInfoElement ? FSignedInfoElement->GetParentNode() : nullptr;
  // From the container's parent up to the signature, or to the topmost
  // element when the path does not reach it; entered top down.
  std::vector<TElXMLDOMNode*> path;
  for (TElXMLDOMNode* n = parent; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    path.push_back(n);
    if (n == signature) break;
  }
  // The path was gathered from the inside out, hence the reverse walk. For a container under
  // Signature, Object and QualifyingProperties, these three are entered in that order; Container
  // itself is not entered here.
  for (auto it = path.rbegin(); it != path.rend(); ++it) TElXMLCustomFormatter::DoEnterElement(Formatter, *it);
}

void TElXAdESProcessor::PlaceInContainer(TElXMLDOMElement* Container, TElXMLAdESElement* Model,
                                         TElXMLCustomFormatter* Formatter) {
  PrepareFormatter(Container, Formatter);
  TElXMLDOMDocument* document = Container->GetOwnerDocument();
  if (TElXMLDOMNode* blank = TrailingBlankText(Container))
    TElXMLCustomFormatter::DoInsertElementBefore(Formatter, Container, blank, Model, document);
  else
    TElXMLCustomFormatter::DoAppendElement(Formatter, Container, Model, document);
}

void TElXAdESProcessor::EnsureUnsignedSignatureProperties(TElXMLCustomFormatter* Formatter) {
  // Checked before anything is placed, so a signature not yet calculated raises an error with the
  // DOM untouched.
  if (!FQualifyingProperties || !FQualifyingProperties->GetElement())
    RaiseXAdESError(SXAdESQualifyingPropertiesNotFoundCode,
                    "QualifyingProperties object not found (or signature is not calculated).");
  TElXMLUnsignedProperties* up = FQualifyingProperties->GetUnsignedProperties();
  TElXMLUnsignedSignatureProperties* usp = up->GetUnsignedSignatureProperties();
  // Makes repeated calls harmless: once the inner element exists nothing is written.
  if (usp->GetElement()) return;
  // The outer element comes first, because the inner one is placed inside it.
  if (!up->GetElement()) PlaceInContainer(FQualifyingProperties->GetElement(), up, Formatter);
  // Tested again because saving the outer model may already have written the inner element;
  // placing it regardless would give two.
  if (!usp->GetElement()) PlaceInContainer(up->GetElement(), usp, Formatter);
}

void TElXAdESProcessor::AppendUnsignedProperty(TElXMLAdESElement* Element, TElXMLCustomFormatter* Formatter) {
  // The handler runs before the containers are made and the element is written, so if it throws
  // the DOM has not been changed by this call.
  DoBeforeSaveUnsignedProperty(Element);
  EnsureUnsignedSignatureProperties(Formatter);
  PlaceInContainer(UnsignedSignatureProperties()->GetElement(), Element, Formatter);
}

void TElXAdESProcessor::InsertUnsignedProperty(TElXMLAdESElement* Element, TElXMLDOMNode* RefNode,
                                               TElXMLCustomFormatter* Formatter) {
  // RefNode must be a child of the UnsignedSignatureProperties element; the new element goes
  // directly before it. Trailing blank text plays no part here, unlike in AppendUnsignedProperty.
  DoBeforeSaveUnsignedProperty(Element);
  EnsureUnsignedSignatureProperties(Formatter);
  TElXMLDOMElement* container = UnsignedSignatureProperties()->GetElement();
  PrepareFormatter(container, Formatter);
  TElXMLCustomFormatter::DoInsertElementBefore(Formatter, container, RefNode, Element, container->GetOwnerDocument());
}

void TElXAdESProcessor::UpdateUnsignedProperty(TElXMLAdESElement* Element, TElXMLCustomFormatter* Formatter) {
  TElXMLDOMElement* old = Element->GetElement();
  TElXMLDOMElement* container = FQualifyingProperties ? UnsignedSignatureProperties()->GetElement() : nullptr;
  // Raised before the event and before any change: there must be an old element to replace and a
  // container to replace it in.
  if (!old || !container) RaiseXAdESError(SXAdESNoXMLElementCode, "No XML element available.");
  DoBeforeSaveUnsignedProperty(Element);
  PrepareFormatter(container, Formatter);
  // Remembers the old element's place before it is removed, as its sibling links end with the
  // removal. Null means it was last, so the new one is appended; otherwise the order of the
  // properties, on which timestamp coverage depends, would change.
  TElXMLDOMNode* next = old->GetNextSibling();
  container->RemoveChild(old);
  TElXMLDOMDocument* document = container->GetOwnerDocument();
  if (next)
    TElXMLCustomFormatter::DoInsertElementBefore(Formatter, container, next, Element, document);
  else
    TElXMLCustomFormatter::DoAppendElement(Formatter, container, Element, document);
}

}  // namespace ovik

namespace ovik {

namespace {

// Bits that make up a kind. Kind 3 is 1 + 2, kind 7 is 1 + 2 + 4, kind 65 is 64 + 1, and 103 is 64
// + 32 + 4 + 2 + 1, which sets all five.
constexpr int32_t kSignatureBit = 1;
constexpr int32_t kReferencesBit = 2;
constexpr int32_t kArchiveBit = 4;
constexpr int32_t kV141Bit = 32;
constexpr int32_t kReferencesV2Bit = 64;

// Collects the DOM elements of unsigned properties that precede the limit.
class CoveredProperties {
public:
  // A null limit lets all properties through, as when a new timestamp is being made.
  explicit CoveredProperties(TElXMLDOMElement* limit) : FLimit(limit) {}
  void Take(const TElXMLCustomElement* property) {
    if (!property || !property->GetElement()) return;
    TElXMLDOMElement* e = property->GetElement();
    // Leaves out the limit itself and whatever follows it, so an existing timestamp is matched
    // with what stood before it in the document.
    if (FLimit && CompareDocumentOrder(e, FLimit) >= 0) return;
    FNodes.push_back(e);
  }
  template <class L>
  void TakeEach(L* list) {
    if (!list) return;
    // Lists are taken type by type, so the nodes are not yet in document order. Duplicates are not
    // filtered: a property taken twice would be covered twice.
    for (int32_t i = 0; i < list->GetCount(); ++i) Take(list->GetItem(i));
  }
  std::vector<TElXMLDOMNode*> Sorted() {
    std::stable_sort(FNodes.begin(), FNodes.end(),
                     [](TElXMLDOMNode* a, TElXMLDOMNode* b) { return CompareDocumentOrder(a, b) < 0; });
    return FNodes;
  }

private:
  TElXMLDOMElement* FLimit;
  std::vector<TElXMLDOMNode*> FNodes;
};

bool ReferenceCovers(TElXMLReference* reference, TElXMLObject* object) {
  // The first test keeps two null nodes from counting as a match.
  if (reference->GetDataNode() && reference->GetDataNode() == object->GetElement()) return true;
  // An object with Id "obj1" matches the URI "#obj1". Without the test for an empty Id, an object
  // lacking one would match a bare "#".
  return !object->GetId().empty() && reference->GetURI() == "#" + object->GetId();
}

}  // namespace

// Gathers, in order, the nodes that a timestamp of this kind covers. Unsigned properties are
// collected and sorted first, then the signature's own parts are placed in front and, for archive
// kinds, data objects may follow at the end. Properties missing from the DOM are skipped.
// FXAdESVersion steers many of the choices, so it must already have its final value.
std::unique_ptr<TElXMLNodeSet> TElXAdESProcessor::GetTimestampedNodes(TElXMLUnsignedSignatureProperties* Properties,
                                                                      TElXMLCustomTimestamp* Limit, int32_t Kind) {
  TElXMLUnsignedSignatureProperties* p = Properties;
  CoveredProperties covered(Limit ? Limit->GetElement() : nullptr);
  // Kind 1 alone covers the signature value and not earlier signature timestamps; kinds such as 3,
  // 7 and 65 cover both.
  if ((Kind & kSignatureBit) && Kind > 1) covered.TakeEach(&p->GetSignatureTimeStamps());
  // Kind 103 has both reference bits, and the two blocks below share the revocation references.
  // These flags keep them from being taken twice, while kind 64, which lacks the first bit, still
  // gets them from the second block.
  bool revocationRefsTaken = false, attributeRevocationRefsTaken = false;
  if (Kind & kReferencesBit) {
    covered.Take(p->GetCompleteCertificateRefs());
    covered.Take(p->GetCompleteRevocationRefs());
    revocationRefsTaken = true;
    if (FXAdESVersion >= XAdES_v1_2_2) {
      covered.Take(p->GetAttributeCertificateRefs());
      covered.Take(p->GetAttributeRevocationRefs());
      attributeRevocationRefsTaken = true;
    }
  }
  if (Kind & kReferencesV2Bit) {
    covered.Take(p->GetCompleteCertificateRefsV2());
    if (!revocationRefsTaken) covered.Take(p->GetCompleteRevocationRefs());
    covered.Take(p->GetAttributeCertificateRefsV2());
    if (!attributeRevocationRefsTaken) covered.Take(p->GetAttributeRevocationRefs());
  }
  if (Kind & kArchiveBit) {
    covered.TakeEach(&p->GetCounterSignatures());
    covered.TakeEach(&p->GetSigAndRefsTimeStamps());
    covered.TakeEach(&p->GetRefsOnlyTimeStamps());
    if (FXAdESVersion == XAdES_v1_4_1) {
      covered.TakeEach(p->GetSigAndRefsTimeStampsV2());
      covered.TakeEach(p->GetRefsOnlyTimeStampsV2());
    }
    covered.Take(p->GetCertificateValues());
    covered.Take(p->GetRevocationValues());
    if (FXAdESVersion >= XAdES_v1_3_2) {
      covered.Take(p->GetAttrAuthoritiesCertValues());
      covered.Take(p->GetAttributeRevocationValues());
    }
    covered.TakeEach(&p->GetArchiveTimeStamps());
    // Kind 7 lacks the extra bit, so validation data and 1.4.1 archive timestamps enter only with
    // kind 103.
    if (FXAdESVersion == XAdES_v1_4_1 && (Kind & kV141Bit)) {
      covered.TakeEach(p->GetTimeStampValidationDataList());
      covered.TakeEach(p->GetArchiveTimeStampsV141());
    }
  }

  auto set = std::make_unique<TElXMLNodeSet>(false);
  for (TElXMLDOMNode* n : covered.Sorted()) set->Add(n);
  // Signature parts the model may lack are left out rather than named as nil.
  auto insert = [&](int32_t index, TElXMLDOMNode* node) {
    // The index is capped at the current count, so a missing earlier part does no harm: with an
    // empty set, a node meant for place 1 goes to place 0.
    if (node) set->Insert(std::min(index, set->GetCount()), node);
  };
  const int32_t archive = kSignatureBit | kReferencesBit | kArchiveBit;
  // All three bits are required, so this holds for 7 and 103 but not for 3 or 65, which go to the
  // last branch.
  if ((Kind & archive) == archive) {
    if (FXAdESVersion >= XAdES_v1_2_2) {
      // Moves on only past parts that exist, which keeps SignedInfo, SignatureValue and KeyInfo
      // together in this order ahead of the unsigned properties.
      int32_t at = 0;
      if (FSignedInfoElement) set->Insert(at++, FSignedInfoElement);
      if (FSignatureValueElement) set->Insert(at++, FSignatureValueElement);
      if (FKeyInfo && FKeyInfo->GetElement()) set->Insert(at++, FKeyInfo->GetElement());
      TElXMLDOMNode* qpParent =
          FQualifyingProperties && FQualifyingProperties->GetElement() ? FQualifyingProperties->GetElement()->GetParentNode()
                                                                       : nullptr;
      for (int32_t i = 0; FObjects && i < FObjects->GetCount(); ++i) {
        TElXMLObject* object = FObjects->GetItem(i);
        TElXMLDOMElement* e = object->GetElement();
        // The object that holds the qualifying properties is skipped. Its unsigned content is
        // already covered piece by piece, and taking it whole would include the timestamp being
        // made.
        if (!e || e == qpParent) continue;
        // Kind 103 under 1.4.1 takes each remaining object. Otherwise an object is taken only if
        // no reference covers it, since archive timestamps also receive the references and would
        // cover it a second time.
        bool take = FXAdESVersion == XAdES_v1_4_1 && (Kind & kV141Bit);
        if (!take) {
          take = true;
          for (int32_t r = 0; FReferences && r < FReferences->GetCount() && take; ++r)
            if (ReferenceCovers(FReferences->GetReference(r), object)) take = false;
        }
        if (take) set->Add(e);
      }
    } else {
      insert(0, FSignedInfoElement);
      insert(1, FSignatureValueElement);
      if (FQualifyingProperties) {
        TElXMLSignedProperties* sp = FQualifyingProperties->GetSignedProperties();
        // Both inserts use place 1, so the later one ends up in front. The list goes from
        // SignedInfo, SignatureValue to SignedInfo, signature properties, data object properties,
        // SignatureValue; swapping the two lines would change the order.
        insert(1, sp->GetSignedDataObjectProperties()->GetElement());
        insert(1, sp->GetSignedSignatureProperties()->GetElement());
      }
    }
  } else if (Kind & kSignatureBit) {
    // Reached by kinds 1, 3 and 65: the signature value precedes any properties collected above.
    insert(0, FSignatureValueElement);
  }
  return set;
}

}  // namespace ovik

namespace ovik {

namespace {

// Local names a new element is written after, by the new element.
const std::vector<std::string>& SkipSet(int32_t kind) {
  static const std::vector<std::string> signature{"CounterSignature", "SignaturePolicyStore", "SignatureTimeStamp",
                                                  "TimeStampValidationData"};
  static const std::vector<std::string> refs{"CounterSignature",        "SignaturePolicyStore",
                                             "TimeStampValidationData", "SignatureTimeStamp",
                                             "RefsOnlyTimeStamp",       "SigAndRefsTimeStamp",
                                             "CompleteCertificateRefs", "CompleteRevocationRefs",
                                             "AttributeCertificateRefs", "AttributeRevocationRefs"};
  // Extends the plain reference list, so it must stay below refs, and a name added there applies
  // here too.
  static const std::vector<std::string> refsV2 = [] {
    std::vector<std::string> v = refs;
    for (const char* n : {"RefsOnlyTimeStampV2", "SigAndRefsTimeStampV2", "CompleteCertificateRefsV2",
                          "AttributeCertificateRefsV2"})
      v.push_back(n);
    return v;
  }();
  static const std::vector<std::string> none;
  switch (kind) {
    case 1: return signature;
    case 2: case 3: return refs;
    case 64: case 65: return refsV2;
    // Archive kinds end here but are appended without asking. An empty list would make
    // InsertionPoint return the first child.
    default: return none;
  }
}

const char* TimestampElementName(int32_t kind) {
  switch (kind) {
    case 1: return "SignatureTimeStamp";
    case 2: return "RefsOnlyTimeStamp";
    case 3: return "SigAndRefsTimeStamp";
    case 64: return "RefsOnlyTimeStampV2";
    case 65: return "SigAndRefsTimeStampV2";
    // Kinds 7 and 103 share this name; CreateTimestampElement tells them apart by its
    // V141Namespace argument.
    default: return "ArchiveTimeStamp";
  }
}

bool IsArchiveKind(int32_t kind) { return kind == 7 || kind == 103; }

// Looks at root and all elements below it, with three spellings of the attribute, so that a new id
// differs from values stored under any of them.
bool HasIdValue(TElXMLDOMElement* root, const std::string& id) {
  for (const char* n : {"Id", "id", "ID"})
    if (TElXMLDOMAttr* a = root->GetAttributeNode(n); a && a->GetNodeValue() == id) return true;
  for (TElXMLDOMNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE && HasIdValue(static_cast<TElXMLDOMElement*>(c), id)) return true;
  return false;
}

bool IsWithin(TElXMLDOMNode* node, TElXMLDOMNode* ancestor) {
  // Optional elements can thus be passed unchecked. A node counts as within itself.
  if (!ancestor) return false;
  for (TElXMLDOMNode* n = node; n; n = n->GetParentNode())
    if (n == ancestor) return true;
  return false;
}

bool HasEnvelopedSignatureTransform(TElXMLReference* Ref) {
  TElXMLTransformChain* chain = Ref->GetTransformChain();
  for (int32_t i = 0; chain && i < chain->GetCount(); ++i)
    if (dynamic_cast<TElXMLEnvelopedSignatureTransform*>(chain->GetTransform(i))) return true;
  return false;
}

}  // namespace

// A node is signed if it lies inside SignedInfo, inside the signed properties, or inside the data
// node of a reference. A reference whose data node is null contributes nothing here.
bool TElXAdESProcessor::IsSignedNode(TElXMLDOMNode* Node) const {
  if (IsWithin(Node, FSignedInfoElement)) return true;
  if (FQualifyingProperties && IsWithin(Node, FQualifyingProperties->GetSignedPropertiesElement())) return true;
  // A reference with an enveloped-signature transform leaves this signature
  // out of what it covers.
  TElXMLDOMNode* signature = FSignedInfoElement ? FSignedInfoElement->GetParentNode() : nullptr;
  const bool inSignature = signature && IsWithin(Node, signature);
  for (int32_t i = 0; FReferences && i < FReferences->GetCount(); ++i) {
    TElXMLReference* ref = FReferences->GetReference(i);
    if (!IsWithin(Node, ref->GetDataNode())) continue;
    // Goes on to the next reference instead of answering false, because another one without this
    // transform may still cover the node.
    if (inSignature && HasEnvelopedSignatureTransform(ref)) continue;
    return true;
  }
  return false;
}

std::string TElXAdESProcessor::NodeId(TElXMLDOMNode* Node) {
  // The cast is unchecked, so Node must be an element.
  auto* e = static_cast<TElXMLDOMElement*>(Node);
  std::string id = e->GetAttribute("Id");
  if (!id.empty()) return id;
  // The search for clashes starts at the document's root element, or at the element itself when it
  // has no document.
  TElXMLDOMElement* root = e->GetOwnerDocument() ? e->GetOwnerDocument()->GetDocumentElement() : e;
  do {
    uint32_t r = 0;
    RandomGenerate(&r, sizeof r);
    // Gives a decimal number from 0 to 2147483646; for instance 2147483650 becomes "3". The loop
    // draws again while the value is in use.
    id = std::to_string(r % 2147483647u);
  } while (HasIdValue(root, id));
  // This changes the DOM, so it must not be reached for a signed element without an Id.
  // CheckNodesNameable has to run first.
  e->SetAttribute("Id", id);
  return id;
}

void TElXAdESProcessor::CheckNodesNameable(TElXMLNodeSet* Nodes) const {
  // Only 1.1.1 and 1.2.2 name what they cover; naming a signed node would
  // change signed bytes.
  if (FXAdESVersion >= XAdES_v1_3_2 || !Nodes) return;
  for (int32_t i = 0; i < Nodes->GetCount(); ++i) {
    auto* e = static_cast<TElXMLDOMElement*>(Nodes->GetNode(i));
    // An element that already has an Id passes even if signed, as naming it writes nothing. An
    // unsigned one without an Id passes too and receives one later from NodeId.
    if (e->GetAttribute("Id").empty() && IsSignedNode(e))
      RaiseXAdESError(SXAdESInvalidElementCode, "A signed " + e->GetLocalName() + " element has no Id to name it by.");
  }
}

// Builds the timestamp in the shape the version calls for and has the client issue it. The object
// is returned even when Result is not 0, so the caller must test Result before writing it.
// References come before nodes in all three shapes.
std::unique_ptr<TElXMLCustomTimestamp> TElXAdESProcessor::CreateTimestampElement(TElCustomTSPClient* Client,
                                                                                const std::string& Name,
                                                                                TElXMLReferenceList* References,
                                                                                TElXMLNodeSet* Nodes,
                                                                                bool V141Namespace, int32_t& Result) {
  const int32_t refCount = References ? References->GetCount() : 0;
  const int32_t nodeCount = Nodes ? Nodes->GetCount() : 0;
  // Comes before the branches because two of them call NodeId, which may write to the document.
  CheckNodesNameable(Nodes);
  if (FXAdESVersion == XAdES_v1_1_1) {
    auto ts = std::make_unique<TElXMLTimestamp>(FXAdESVersion, Name);
    for (int32_t i = 0; i < refCount; ++i) {
      TElXMLReference* ref = References->GetReference(i);
      auto hdi = std::make_unique<TElXMLHashDataInfo>(FXAdESVersion);
      // The entry repeats the reference's own transforms, URI and data, so it describes the same
      // content the reference does.
      ref->GetTransformChain()->AssignTo(*hdi->GetTransforms(), hdi->GetNamespaceURI());
      hdi->SetURI(ref->GetURI());
      hdi->SetData(ref->GetData());
      hdi->SetTargetNode(ref->GetDataNode());
      ts->GetHashDataInfos().Add(std::move(hdi));
    }
    for (int32_t i = 0; i < nodeCount; ++i) {
      auto hdi = std::make_unique<TElXMLHashDataInfo>(FXAdESVersion);
      // Nodes, unlike references, bring no URI of their own; one is made from the Id, which NodeId
      // adds if it is absent.
      hdi->SetURI("#" + NodeId(Nodes->GetNode(i)));
      hdi->SetTargetNode(Nodes->GetNode(i));
      ts->GetHashDataInfos().Add(std::move(hdi));
    }
    Result = ts->CreateTimestamp(Client, FCryptoProviderManager, nullptr);
    return ts;
  }
  if (FXAdESVersion == XAdES_v1_2_2) {
    auto ts = std::make_unique<TElXMLTimestamp_v1_2_2>(FXAdESVersion, Name);
    ts->SetCanonicalizationMethod(FTimestampCanonicalizationMethod);
    for (int32_t i = 0; i < refCount; ++i) {
      TElXMLReference* ref = References->GetReference(i);
      auto inc = std::make_unique<TElXMLInclude>(FXAdESVersion);
      inc->SetReferencedData(true);
      // Points at the Reference element by its Id, not at the data, and the flag set above marks
      // that the referenced data is meant: Id "r1" gives "#r1".
      inc->SetURI("#" + ref->GetId());
      inc->SetReference(ref);
      ts->GetIncludes().Add(std::move(inc));
    }
    for (int32_t i = 0; i < nodeCount; ++i) {
      auto inc = std::make_unique<TElXMLInclude>(FXAdESVersion);
      inc->SetURI("#" + NodeId(Nodes->GetNode(i)));
      inc->SetTargetNode(Nodes->GetNode(i));
      ts->GetIncludes().Add(std::move(inc));
    }
    Result = ts->CreateTimestamp(Client, FCryptoProviderManager, nullptr);
    return ts;
  }
  // This shape names nothing in the XML and needs no Ids. What is covered follows from document
  // position instead, which is why GetTimestampedNodes sorts.
  auto ts = V141Namespace ? std::make_unique<TElXMLGenericTimestamp>(XAdES_v1_4_1, Name, true)
                          : std::make_unique<TElXMLGenericTimestamp>(FXAdESVersion, Name);
  ts->SetCryptoProviderManager(FCryptoProviderManager);
  ts->GetTSPClients().Add(Client);
  ts->SetCanonicalizationMethod(FTimestampCanonicalizationMethod);
  // The input depends on this order: references first, then nodes as GetTimestampedNodes arranged
  // them. Changing it would change what the timestamp attests.
  for (int32_t i = 0; i < refCount; ++i) ts->UpdateWithReference(References->GetReference(i));
  for (int32_t i = 0; i < nodeCount; ++i) ts->UpdateWithNode(Nodes->GetNode(i));
  Result = ts->TimestampWithClients();
  return ts;
}

int32_t TElXAdESProcessor::InternalAddTimestamp(TElCustomTSPClient* Client, int32_t Kind,
                                                TElXMLCustomFormatter* Formatter) {
  // Kind 103 is not accepted from callers; it only arises below from 7.
  if (Kind != 1 && Kind != 2 && Kind != 3 && Kind != 7 && Kind != 64 && Kind != 65)
    RaiseXAdESError(SXAdESInternalErrorCode, "Internal error: Unsupported time-stamp kind.");
  const char* lowerForm =
      "Failed to add unsigned signature property from a lower XAdES form to existent signature with a higher XAdES "
      "form.";
  const bool archived = FXAdESForm == XAdES_A || FXAdESForm == XAdES_E_A;
  if (Kind == 1 && FQualifyingProperties) {
    TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
    // Timestamps over signature and references cover the signature timestamps present when they
    // were made. With one in place and a form above C, or with any archive form, another signature
    // timestamp is refused.
    const bool sigAndRefs = usp->GetSigAndRefsTimeStamps().GetCount() > 0 ||
                            (usp->GetSigAndRefsTimeStampsV2() && usp->GetSigAndRefsTimeStampsV2()->GetCount() > 0);
    if (archived || (IsXAdESFormHigher(FXAdESForm, XAdES_C) && sigAndRefs))
      RaiseXAdESError(SXAdESLowerFormCode, lowerForm);
  }
  // Archive timestamps are exempt, so they can be stacked on an archived signature.
  if (Kind != 1 && Kind != 7 && archived) RaiseXAdESError(SXAdESLowerFormCode, lowerForm);
  if (!FQualifyingProperties || !FQualifyingProperties->GetElement())
    RaiseXAdESError(SXAdESQualifyingPropertiesNotFoundCode,
                    "QualifyingProperties object not found (or signature is not calculated).");

  // The version or the form chooses the newer variant: 7 becomes 103 under 1.4.1 or an extended
  // form, while 2 and 3 become 64 and 65 only under an extended form.
  if (Kind == 7 && (FXAdESVersion == XAdES_v1_4_1 || IsExtendedXAdESForm(FXAdESForm))) Kind = 103;
  if (IsExtendedXAdESForm(FXAdESForm)) {
    if (Kind == 2) Kind = 64;
    if (Kind == 3) Kind = 65;
  }
  // Must come before the nodes are gathered, since GetTimestampedNodes reads the version to decide
  // what to include.
  if (Kind == 64 || Kind == 65 || Kind == 103) FXAdESVersion = XAdES_v1_4_1;

  TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
  std::unique_ptr<TElXMLNodeSet> nodes = GetTimestampedNodes(usp, nullptr, Kind);
  // Checked before anything is written.
  CheckNodesNameable(nodes.get());

  // The first write to the DOM. InsertionPoint below needs the container to exist.
  EnsureUnsignedSignatureProperties(Formatter);
  const std::string name = TimestampElementName(Kind);
  // Archive timestamps go to the end, because they cover the properties before them. Other kinds
  // join their group, and a null result means the end as well.
  TElXMLDOMNode* insertBefore = IsArchiveKind(Kind) ? nullptr : InsertionPoint(SkipSet(Kind));

  const bool v141 = FXAdESVersion == XAdES_v1_4_1 && (Kind == 103 || Kind == 64 || Kind == 65);
  int32_t result = 0;
  std::unique_ptr<TElXMLCustomTimestamp> element =
      CreateTimestampElement(Client, name, IsArchiveKind(Kind) ? FReferences : nullptr, nodes.get(), v141, result);
  // On failure the timestamp is not written and the form is not worked out again. Containers made
  // above remain unless a TUpgradeScope held by the caller undoes them.
  if (result != 0) return result;
  if (insertBefore)
    InsertUnsignedProperty(element.get(), insertBefore, Formatter);
  else
    AppendUnsignedProperty(element.get(), Formatter);
  UpdateFormAndVersion();
  return 0;
}

}  // namespace ovik
