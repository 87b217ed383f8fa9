/*
 * Reads, holds and writes the signature policy of a XAdES signature as a tree. At the top, the
 * identifier carries either a mark that the policy is implied or a policy id, which in turn holds
 * an object identifier, transforms, a hash and a list of qualifiers. A qualifier is a URI, a user
 * notice or free content. Loading walks down the tree, with a parent finding a child element by
 * name and passing it to the child object's LoadFromXML; saving hands the child objects to the
 * formatter in the order they are to appear. Most child objects are built with their parent, but
 * the policy id is made on first use.
 */
#include "xml/xades/xades_policy.h"

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

TElXMLNoticeReference::TElXMLNoticeReference(TSBXAdESVersion version) : TElXMLAdESElement(version, "NoticeRef") {}

void TElXMLNoticeReference::Clear() {
  FOrganization.clear();
  FNoticeNumbers.clear();
  TElXMLAdESElement::Clear();
}

void TElXMLNoticeReference::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FOrganization = ChildText(element, "Organization");
  // Numbers are added in document order, and children with a name other than int are skipped.
  if (TElXMLDOMElement* n = FindChild(element, "NoticeNumbers"))
    for (TElXMLDOMElement* c : ChildElements(n))
      if (LocalNameIs(c, "int")) FNoticeNumbers.push_back(StrToInt(Trim(GetElementText(c))));
}

// Writes Organization and NoticeNumbers even when they are empty; TElXMLSPUserNotice leaves out an
// empty notice before it gets here. The numbers 1 and 3 give two int children with the texts "1"
// and "3".
void TElXMLNoticeReference::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  AppendText(e, d, f, "Organization", FOrganization);
  TElXMLDOMElement* n = d->CreateElementNS(FNamespaceURI, "NoticeNumbers");
  TElXMLCustomFormatter::DoAppendChild(f, e, n);
  TElXMLCustomFormatter::DoEnterElement(f, n);
  for (int32_t v : FNoticeNumbers) AppendText(n, d, f, "int", std::to_string(v));
  TElXMLCustomFormatter::DoLeaveElement(f);
}

std::unique_ptr<TElXMLAdESElement> TElXMLNoticeReference::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLNoticeReference>(version);
}

void TElXMLNoticeReference::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLNoticeReference*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  FOrganization = s->FOrganization;
  FNoticeNumbers = s->FNoticeNumbers;
}

// ---------------------------------------------------------------------------

TElXMLSPUserNotice::TElXMLSPUserNotice(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "SPUserNotice"), FNoticeRef(std::make_unique<TElXMLNoticeReference>(version)) {}

TElXMLSPUserNotice::~TElXMLSPUserNotice() = default;

void TElXMLSPUserNotice::Clear() {
  FExplicitText.clear();
  FNoticeRef->Clear();
  TElXMLAdESElement::Clear();
}

// FNoticeRef exists from construction on, so the notice is loaded into the object already held and
// pointers to it stay valid.
void TElXMLSPUserNotice::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  if (TElXMLDOMElement* n = FindChild(element, "NoticeRef")) FNoticeRef->LoadFromXML(n);
  FExplicitText = ChildText(element, "ExplicitText");
}

// Both parts are optional. The emptiness test on the reference matters because its own SaveContent
// would write its two children regardless.
void TElXMLSPUserNotice::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FNoticeRef->IsEmpty()) TElXMLCustomFormatter::DoAppendElement(f, e, FNoticeRef.get(), d);
  if (!FExplicitText.empty()) AppendText(e, d, f, "ExplicitText", FExplicitText);
}

std::unique_ptr<TElXMLAdESElement> TElXMLSPUserNotice::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSPUserNotice>(version);
}

void TElXMLSPUserNotice::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLSPUserNotice*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  FExplicitText = s->FExplicitText;
  // Copies into the notice this object already owns; the two objects share nothing afterwards.
  FNoticeRef->Assign(*s->FNoticeRef);
}

// ---------------------------------------------------------------------------

TElXMLSPURI::TElXMLSPURI(TSBXAdESVersion version) : TElXMLAdESElement(version, "SPURI") {}

void TElXMLSPURI::Clear() {
  FURI.clear();
  TElXMLAdESElement::Clear();
}

// The URI is the text of the element itself, not of a child, and is stored without surrounding
// white space.
void TElXMLSPURI::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FURI = Trim(GetElementText(element));
}

void TElXMLSPURI::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument*, TElXMLCustomFormatter* f) {
  TElXMLCustomFormatter::DoSetText(f, e, FURI, ttNormal);
}

std::unique_ptr<TElXMLAdESElement> TElXMLSPURI::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSPURI>(version);
}

void TElXMLSPURI::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLSPURI*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  FURI = s->FURI;
}

// ---------------------------------------------------------------------------

TElXMLSigPolicyQualifier::TElXMLSigPolicyQualifier(TSBXAdESVersion version)
    : TElXMLAnyType(version, "SigPolicyQualifier"), FSPURI(std::make_unique<TElXMLSPURI>(version)),
      FSPUserNotice(std::make_unique<TElXMLSPUserNotice>(version)) {}

TElXMLSigPolicyQualifier::~TElXMLSigPolicyQualifier() = default;

// Going back to xpqAny makes IsEmpty and SaveToXMLEx use the free content of the base class again.
void TElXMLSigPolicyQualifier::Clear() {
  TElXMLAnyType::Clear();
  FQualifierKind = xpqAny;
  if (FSPURI) FSPURI->Clear();
  if (FSPUserNotice) FSPUserNotice->Clear();
}

// Reads the element twice: first as free content, then as one of the two known forms. A lone SPURI
// child gives xpqSPURI; SPURI and SPUserNotice together make two children, so the kind falls back
// to xpqAny.
void TElXMLSigPolicyQualifier::LoadFromXML(TElXMLDOMElement* element) {
  // Done whatever the children are, so that free content is there to save if the kind ends up as
  // xpqAny.
  LoadAnyContent(element);
  FQualifierKind = xpqAny;
  if (TElXMLDOMElement* c = FindChild(element, "SPURI")) {
    FSPURI->LoadFromXML(c);
    FQualifierKind = xpqSPURI;
  }
  if (TElXMLDOMElement* c = FindChild(element, "SPUserNotice")) {
    FSPUserNotice->LoadFromXML(c);
    FQualifierKind = xpqSPUserNotice;
  }
  // Anything beside the one known child keeps the qualifier as free content.
  if (FQualifierKind != xpqAny && ChildElements(element).size() != 1) FQualifierKind = xpqAny;
}

// FQualifierKind alone decides what is written. For a typed kind the output is built from FSPURI
// or FSPUserNotice, so changes made to those objects are saved; under xpqAny they are ignored. The
// caller receives a raw pointer and owns the element.
TElXMLDOMElement* TElXMLSigPolicyQualifier::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (FQualifierKind == xpqAny || FQualifierKind > xpqSPUserNotice) return SaveAnyContent(document, f);
  // Held by a smart pointer so that the element is freed if appending the child raises; release
  // passes it to the caller at the end.
  std::unique_ptr<TElXMLDOMElement> e(CreateBaseElement(document));
  // The casts give both branches one common type, which the conditional operator needs.
  TElXMLAdESElement* child = FQualifierKind == xpqSPURI ? static_cast<TElXMLAdESElement*>(FSPURI.get())
                                                        : static_cast<TElXMLAdESElement*>(FSPUserNotice.get());
  TElXMLCustomFormatter::DoAppendElement(f, e.get(), child, document);
  return e.release();
}

// Looks only at the part the kind selects: a filled FSPURI does not count while the kind is
// xpqSPUserNotice.
bool TElXMLSigPolicyQualifier::IsEmpty() const {
  switch (FQualifierKind) {
    case xpqSPURI: return FSPURI->IsEmpty();
    case xpqSPUserNotice: return FSPUserNotice->IsEmpty();
    default: return TElXMLAnyType::IsEmpty();
  }
}

std::unique_ptr<TElXMLAdESElement> TElXMLSigPolicyQualifier::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSigPolicyQualifier>(version);
}

// Copies both typed parts as well as the free content, not just the selected one, so changing the
// kind on the copy finds the same values as on the source.
void TElXMLSigPolicyQualifier::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLSigPolicyQualifier*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAnyType::Assign(source);
  FQualifierKind = s->FQualifierKind;
  FSPURI->Assign(*s->FSPURI);
  FSPUserNotice->Assign(*s->FSPUserNotice);
}

// ---------------------------------------------------------------------------

TElXMLSignaturePolicyId::TElXMLSignaturePolicyId(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "SignaturePolicyId"),
      FSigPolicyId(std::make_unique<TElXMLObjectIdentifier>(version, "SigPolicyId")),
      FSigPolicyHash(std::make_unique<TElXMLDigestAlgAndValue>(version, "SigPolicyHash")),
      FTransforms(std::make_unique<TElXMLTransformChain>(SXMLDSigNamespace)) {}

TElXMLSignaturePolicyId::~TElXMLSignaturePolicyId() = default;

void TElXMLSignaturePolicyId::Clear() {
  FSigPolicyId->Clear();
  FSigPolicyHash->Clear();
  FTransforms->Clear();
  FSigPolicyQualifiers.Clear();
  TElXMLAdESElement::Clear();
}

void TElXMLSignaturePolicyId::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  if (TElXMLDOMElement* c = FindChild(element, "SigPolicyId")) FSigPolicyId->LoadFromXML(c);
  if (TElXMLDOMElement* c = FindChild(element, "SigPolicyHash")) FSigPolicyHash->LoadFromXML(c);
  // ds:Transforms as the schema has it; a Transforms child in the XAdES
  // namespace is read as well.
  TElXMLDOMElement* t = FindDSigChildElement(element, "Transforms");
  // Tried only when there is no XML-DSig child, so with both present the XML-DSig one is used.
  if (!t) t = FindChild(element, "Transforms");
  if (t) FTransforms->LoadFromXML(t);
  if (TElXMLDOMElement* qs = FindChild(element, "SigPolicyQualifiers"))
    for (TElXMLDOMElement* c : ChildElements(qs)) {
      if (!LocalNameIs(c, "sigpolicyqualifier")) continue;
      // The qualifier takes this object's version and joins the list only after it has loaded, so
      // one that raises is not added. The list then owns it.
      auto q = std::make_unique<TElXMLSigPolicyQualifier>(FXAdESVersion);
      q->LoadFromXML(c);
      FSigPolicyQualifiers.Add(std::move(q));
    }
}

// The order is that of the XAdES schema: SigPolicyId, Transforms, SigPolicyHash,
// SigPolicyQualifiers. The identifier and the hash are written even when empty, while the other
// two need at least one entry.
void TElXMLSignaturePolicyId::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  TElXMLCustomFormatter::DoAppendElement(f, e, FSigPolicyId.get(), d);
  if (FTransforms->GetCount() > 0) TElXMLCustomFormatter::DoAppendElement(f, e, FTransforms.get(), d);
  TElXMLCustomFormatter::DoAppendElement(f, e, FSigPolicyHash.get(), d);
  if (FSigPolicyQualifiers.GetCount() == 0) return;
  TElXMLDOMElement* qs = d->CreateElementNS(FNamespaceURI, "SigPolicyQualifiers");
  TElXMLCustomFormatter::DoAppendChild(f, e, qs);
  TElXMLCustomFormatter::DoEnterElement(f, qs);
  for (int32_t i = 0; i < FSigPolicyQualifiers.GetCount(); ++i) {
    TElXMLAnyType* q = FSigPolicyQualifiers.GetItem(i);
    // The list holds items of the general TElXMLAnyType, which may carry another element name. The
    // name is set on the stored item itself, so it stays changed after saving.
    q->SetElementName("SigPolicyQualifier");
    TElXMLCustomFormatter::DoAppendElement(f, qs, q, d);
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
}

// Transforms or qualifiers alone are enough to make the policy id count as filled. The number of
// qualifiers is what matters, not whether they have content.
bool TElXMLSignaturePolicyId::IsEmpty() const {
  return FSigPolicyId->IsEmpty() && FSigPolicyHash->IsEmpty() && FSigPolicyQualifiers.GetCount() == 0 &&
         FTransforms->GetCount() == 0;
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignaturePolicyId::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignaturePolicyId>(version);
}

void TElXMLSignaturePolicyId::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLSignaturePolicyId*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  // Assigning an object to itself stops here, before its list and transforms would be replaced
  // from themselves.
  if (s == this) return;
  FSigPolicyId->Assign(*s->FSigPolicyId);
  FSigPolicyHash->Assign(*s->FSigPolicyHash);
  FSigPolicyQualifiers.Assign(s->FSigPolicyQualifiers);
  // The clone replaces the chain held so far, which is destroyed, so pointers to the old chain
  // must not be used afterwards. The other parts are copied into existing objects.
  FTransforms = s->FTransforms->Clone(SXMLDSigNamespace);
}

// ---------------------------------------------------------------------------

TElXMLSignaturePolicyIdentifier::TElXMLSignaturePolicyIdentifier(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "SignaturePolicyIdentifier"), FSignaturePolicyImplied(version == XAdES_v1_1_1) {}

TElXMLSignaturePolicyIdentifier::~TElXMLSignaturePolicyIdentifier() = default;

// Destroys the policy id, so a pointer from GetSignaturePolicyId is no longer valid after this
// call.
void TElXMLSignaturePolicyIdentifier::Clear() {
  FSignaturePolicyId.reset();
  // The same default as in the constructor: implied under 1.1.1, not implied in other versions.
  FSignaturePolicyImplied = FXAdESVersion == XAdES_v1_1_1;
  TElXMLAdESElement::Clear();
}

// Creates the policy id on first call and does not return null. This object keeps ownership. A
// mere call changes what is saved: if the policy is not implied, SaveContent then writes the new
// id, though IsEmpty still reports true.
TElXMLSignaturePolicyId* TElXMLSignaturePolicyIdentifier::GetSignaturePolicyId() {
  if (!FSignaturePolicyId) FSignaturePolicyId = std::make_unique<TElXMLSignaturePolicyId>(FXAdESVersion);
  return FSignaturePolicyId.get();
}

// Setting false makes sure there is a policy id to fill in. Setting true keeps an existing one,
// which SaveContent then passes over.
void TElXMLSignaturePolicyIdentifier::SetSignaturePolicyImplied(bool v) {
  FSignaturePolicyImplied = v;
  if (!v) GetSignaturePolicyId();
}

void TElXMLSignaturePolicyIdentifier::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  if (TElXMLDOMElement* c = FindChild(element, "SignaturePolicyId")) GetSignaturePolicyId()->LoadFromXML(c);
  // The document replaces the version default, so a 1.1.1 element without this child loads as not
  // implied.
  FSignaturePolicyImplied = FindChild(element, "SignaturePolicyImplied") != nullptr;
}

void TElXMLSignaturePolicyIdentifier::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                  TElXMLCustomFormatter* f) {
  // The implied mark wins: if it is set and a policy id also exists, only the mark is written.
  if (FSignaturePolicyImplied)
    TElXMLCustomFormatter::DoAppendChild(f, e, d->CreateElementNS(FNamespaceURI, "SignaturePolicyImplied"));
  else if (FSignaturePolicyId)
    TElXMLCustomFormatter::DoAppendElement(f, e, FSignaturePolicyId.get(), d);
  // Neither: an empty element; containers never save an empty identifier.
}

// An implied policy counts as content, so a new 1.1.1 identifier is not empty, while a new one of
// another version is.
bool TElXMLSignaturePolicyIdentifier::IsEmpty() const {
  return !FSignaturePolicyImplied && (!FSignaturePolicyId || FSignaturePolicyId->IsEmpty());
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignaturePolicyIdentifier::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignaturePolicyIdentifier>(version);
}

void TElXMLSignaturePolicyIdentifier::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLSignaturePolicyIdentifier*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  if (s == this) return;
  FSignaturePolicyImplied = s->FSignaturePolicyImplied;
  // A source without a policy id must drop the one held here, or the copy would keep its old
  // policy. GetSignaturePolicyId creates the target object if there is none yet.
  if (s->FSignaturePolicyId)
    GetSignaturePolicyId()->Assign(*s->FSignaturePolicyId);
  else
    FSignaturePolicyId.reset();
}

}  // namespace ovik
