// Raising a signature to the forms that carry validation data: references
// to the chain's certificates and revocation data (C), the values
// themselves (X-L), and the validation data of time-stamp authorities.
#include "xml/xades/xades_validation_data.h"

#include <algorithm>

#include "pki/x509/crl.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_refs.h"
#include "xml/xades/xades_roles.h"
#include "xml/xades/xades_values.h"

namespace ovik {

namespace {

// Shared by the two guards that run before a write and by ValidateForCollecting, so a refusal
// reads the same wherever it is raised.
const char* const kLowerForm =
    "Failed to add unsigned signature property from a lower XAdES form to existent signature with a higher XAdES "
    "form.";

// The bit argument is a position, not a mask, and must be below 32. With set 5 (binary 101), bit 2
// gives 5 >> 2 = 1 and so true, while bit 1 gives 2, whose lowest bit is 0, and so false.
bool HasBit(uint32_t set, uint8_t bit) { return (set >> bit) & 1u; }

// A null list counts as holding nothing, so the V2 getters, which return pointers, can be passed
// in without a check first.
bool Holds(const TElXMLCustomTimestampList* list) { return list && list->GetCount() > 0; }

// Null and empty mean the same here: nothing to write. The writers test this before their guards,
// so a call with no data neither raises nor creates an element.
bool IsEmptyStorage(TElCustomCertStorage* s) { return !s || s->GetCount() == 0; }
bool IsEmptyStorage(TElCustomCRLStorage* s) { return !s || s->GetCount() == 0; }
bool IsEmptyList(const TElOCSPResponseList* l) { return !l || l->empty(); }

// Takes out the first match only, and does nothing when the certificate is absent.
void RemoveCertificate(TElCustomCertStorage& storage, const TElX509Certificate* certificate) {
  const int32_t i = storage.IndexOf(certificate);
  if (i >= 0) storage.Remove(i);
}

// Copies of a storage's responses, for the writers that take a list.
TElOCSPResponseList ListOf(TElOCSPResponseStorage* storage) {
  // A null storage gives an empty list. The list owns its copies, so the storage keeps its own
  // responses whatever happens to the list.
  TElOCSPResponseList list;
  for (int32_t i = 0; storage && i < storage->GetCount(); ++i) {
    auto copy = std::make_unique<TElOCSPResponse>();
    copy->Assign(storage->GetResponse(i));
    list.push_back(std::move(copy));
  }
  return list;
}

// Names handed to InsertionPoint when a kind of reference is placed. Each later list is the one
// before it plus the kind just dealt with, which gives the order certificate, revocation,
// attribute certificate, attribute revocation references.
const std::vector<std::string> kCertRefsSkip{"CounterSignature", "SignaturePolicyStore", "TimeStampValidationData",
                                             "SignatureTimeStamp"};
// Built by copying the list above, so the definitions must stay in this order: objects in one
// source file are initialized from top to bottom, and a list moved above its source would copy a
// vector not yet constructed. The sizes grow 4, 6, 7, 9.
const std::vector<std::string> kRevocationRefsSkip = [] {
  std::vector<std::string> v = kCertRefsSkip;
  v.insert(v.end(), {"CompleteCertificateRefs", "CompleteCertificateRefsV2"});
  return v;
}();
const std::vector<std::string> kAttrCertRefsSkip = [] {
  std::vector<std::string> v = kRevocationRefsSkip;
  v.push_back("CompleteRevocationRefs");
  return v;
}();
const std::vector<std::string> kAttrRevocationRefsSkip = [] {
  std::vector<std::string> v = kAttrCertRefsSkip;
  v.insert(v.end(), {"AttributeCertificateRefs", "AttributeCertificateRefsV2"});
  return v;
}();

}  // namespace

// --- placement and guards ---------------------------------------------------------

void TElXAdESProcessor::CheckReferencesWritable(TElXMLCustomFormatter* Formatter) {
  // Tested first because the form checks below already read the unsigned properties.
  if (!FQualifyingProperties || !FQualifyingProperties->GetElement())
    RaiseXAdESError(SXAdESQualifyingPropertiesNotFoundCode,
                    "QualifyingProperties object not found (or signature is not calculated).");
  TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
  // These time-stamps are computed over the references, so a reference added after them would
  // change the data they cover.
  const bool referencesStamped = Holds(&usp->GetSigAndRefsTimeStamps()) || Holds(usp->GetSigAndRefsTimeStampsV2()) ||
                                 Holds(&usp->GetRefsOnlyTimeStamps()) || Holds(usp->GetRefsOnlyTimeStampsV2());
  // The archive forms are refused outright. Another form above C is refused only when a time-stamp
  // over the references is present, so a signature that has values but no such time-stamp can
  // still take more references.
  if (FXAdESForm == XAdES_A || FXAdESForm == XAdES_E_A ||
      (IsXAdESFormHigher(FXAdESForm, XAdES_C) && referencesStamped))
    RaiseXAdESError(SXAdESLowerFormCode, kLowerForm);
  // Done last, so a call refused above raises before the unsigned properties are touched.
  EnsureUnsignedSignatureProperties(Formatter);
}

// Values may be added up to and including X-L. Higher forms are refused because an archive
// time-stamp also covers the values, and an added one would no longer match it.
void TElXAdESProcessor::CheckValuesWritable(TElXMLCustomFormatter* Formatter) {
  if (IsXAdESFormHigher(FXAdESForm, XAdES_X_L)) RaiseXAdESError(SXAdESLowerFormCode, kLowerForm);
  EnsureUnsignedSignatureProperties(Formatter);
}

// Picks one of three ways to write: a container that already has an element is updated in place,
// one without is inserted in front of Before, and a null Before puts it at the end.
void TElXAdESProcessor::SaveContainer(TElXMLAdESElement* Container, TElXMLDOMElement* Before,
                                      TElXMLCustomFormatter* Formatter) {
  if (Container->GetElement())
    UpdateUnsignedProperty(Container, Formatter);
  else if (Before)
    InsertUnsignedProperty(Container, Before, Formatter);
  else
    AppendUnsignedProperty(Container, Formatter);
}

namespace {

// The order matters: an entry's index is the rank that FirstWrapperAfter compares, so it fixes
// where a missing wrapper is put. The same holds for the list of reference wrappers.
const std::vector<std::string> kRevocationWrappers{"CRLValues", "OCSPValues", "OtherValues"};
const std::vector<std::string> kRevocationRefsWrappers{"CRLRefs", "OCSPRefs", "OtherRefs"};

// The child element of parent with the local name and namespace of like.
TElXMLDOMElement* ChildLike(TElXMLDOMElement* parent, const TElXMLDOMElement* like) {
  // Compares local name and namespace, not the prefix, so an element written with another prefix
  // still matches.
  for (TElXMLDOMElement* c : ChildElements(parent))
    if (c->GetLocalName() == like->GetLocalName() && c->GetNamespaceURI() == like->GetNamespaceURI()) return c;
  return nullptr;
}

// Where a node added at the end of parent goes: before its trailing blank
// text, else at the end (nil).
TElXMLDOMNode* EndOf(TElXMLDOMElement* parent) {
  // Inserting before the blank text keeps the line break and indent that stand in front of the
  // parent's closing tag. A null result makes InsertBefore append.
  TElXMLDOMNode* last = parent->GetLastChild();
  return last && last->GetNodeType() == TEXT_NODE && Trim(last->GetNodeValue()).empty() ? last : nullptr;
}

// The first child element of parent of a wrapper kind after rank in order.
TElXMLDOMElement* FirstWrapperAfter(TElXMLDOMElement* parent, const std::vector<std::string>& order, size_t rank) {
  // Returns the first match in document order; children whose names are not in the list are passed
  // over. For CRLValues (rank 0) and a parent holding only OCSPValues (rank 1) the result is
  // OCSPValues. For OtherValues (rank 2) nothing ranks later and the result is null.
  for (TElXMLDOMElement* c : ChildElements(parent)) {
    auto it = std::find(order.begin(), order.end(), c->GetLocalName());
    if (it != order.end() && size_t(it - order.begin()) > rank) return c;
  }
  return nullptr;
}

// Moves the child elements of from into into, after what into holds: a
// wrapper's values join into's wrapper of that name, and a wrapper into
// lacks takes its place in the order of wrappers.
void MoveValuesInto(TElXMLDOMElement* from, TElXMLDOMElement* into, const std::vector<std::string>& wrappers) {
  // InsertBefore takes a node out of its old parent, so the loop runs over the list of children
  // gathered beforehand rather than following sibling links. Text between the elements is not
  // moved and stays in from.
  for (TElXMLDOMElement* c : ChildElements(from)) {
    auto it = std::find(wrappers.begin(), wrappers.end(), c->GetLocalName());
    if (it == wrappers.end()) {
      // Not a wrapper, which with an empty wrapper list is the case for each child: it simply
      // joins the end.
      into->InsertBefore(c, EndOf(into));
    } else if (TElXMLDOMElement* same = ChildLike(into, c)) {
      // Only the values move. The emptied wrapper stays behind in from, so into does not end up
      // with two wrappers of one name.
      for (TElXMLDOMElement* value : ChildElements(c)) same->InsertBefore(value, EndOf(same));
    } else {
      // Example: from brings CRLValues and into holds only OCSPValues. No CRLValues exists to
      // join, OCSPValues ranks later, so the whole wrapper goes in front of it.
      TElXMLDOMElement* later = FirstWrapperAfter(into, wrappers, size_t(it - wrappers.begin()));
      into->InsertBefore(c, later ? later : EndOf(into));
    }
  }
}

// Where the entries made now are written: Model itself when held is nil,
// else a new element of Model's kind kept in fresh, holding only them.
template <class T>
T* AddedPart(T* model, const TElXMLDOMElement* held, std::unique_ptr<T>& fresh) {
  // With an element already in the document, only the new entries are rendered and the existing
  // ones stay as they were written. The caller owns the new object through fresh and must keep it
  // alive until SaveValues has returned, since the pointer given back does not own it.
  if (!held) return model;
  fresh.reset(static_cast<T*>(model->CreateInstance(model->GetXAdESVersion()).release()));
  return fresh.get();
}

}  // namespace

// Finds the element in the document that new entries must join: the one Model is bound to, or else
// one of the same name that the unsigned properties list as having values not read. Null means
// there is none, and both AddedPart and SaveValues branch on that.
TElXMLDOMElement* TElXAdESProcessor::HeldElement(const TElXMLAdESElement* Model) {
  if (TElXMLDOMElement* e = Model->GetElement()) return e;
  return UnsignedSignatureProperties()->GetValuesNotRead(Model->GetElementName());
}

// Writes what the caller put into Added. Added must come from AddedPart for the same Model: it is
// then Model itself when nothing is held, and a separate object with only the new entries when
// something is. Before matters only in the first case, because an element already held keeps its
// place.
void TElXAdESProcessor::SaveValues(const TElXMLAdESElement* Model, TElXMLAdESElement* Added, TElXMLDOMElement* Before,
                                   const std::vector<std::string>& Wrappers, TElXMLCustomFormatter* Formatter,
                                   const char* Holder) {
  TElXMLDOMElement* held = HeldElement(Model);
  if (!held) {
    // One of its kind that does not read at all would still be the one
    // read: a second copy beside it would count for nothing.
    for (TElXMLDOMElement* c : ChildElements(UnsignedSignatureProperties()->GetElement()))
      if (c->GetLocalName() == Model->GetElementName() && c->GetNamespaceURI() == Model->GetNamespaceURI())
        RaiseXAdESError(SXAdESInvalidElementCode, "The signature holds a " + Model->GetElementName() +
                                                      " that does not read: nothing is added to it.");
    // Nothing to merge with, so the container is written whole at the place the caller chose.
    SaveContainer(Added, Before, Formatter);
    return;
  }
  // Entries go straight under the held element unless Holder names a child that exists there. A
  // held element without that child takes them directly.
  TElXMLDOMElement* into = held;
  if (Holder)
    for (TElXMLDOMElement* c : ChildElements(held))
      if (c->GetLocalName() == Holder && c->GetNamespaceURI() == held->GetNamespaceURI()) {
        into = c;
        break;
      }
  // Written as a new element just before the one held, so that the
  // formatter sees it where its entries go, then moved into that one; the
  // new element and any text the formatter put beside it go.
  TElXMLDOMElement* container = UnsignedSignatureProperties()->GetElement();
  // Remembered before the insertion, because the formatter may put text on either side of the new
  // element. The clean-up below then knows where the added nodes begin.
  TElXMLDOMNode* was = held->GetPreviousSibling();
  InsertUnsignedProperty(Added, held, Formatter);
  // The entries have to be moved out before the clean-up, which removes the new element along with
  // whatever is still inside it.
  if (TElXMLDOMElement* fresh = Added->GetElement()) MoveValuesInto(fresh, into, Wrappers);
  // Removes what now stands between the remembered sibling and the held element. If the children
  // were A, held and are now A, text, new, text, held, the loop drops the three in the middle.
  // With no earlier sibling it starts from the container's first child.
  for (TElXMLDOMNode* n = was ? was->GetNextSibling() : container->GetFirstChild(); n && n != held;) {
    // Read before the removal, since a removed node no longer leads to its former sibling.
    TElXMLDOMNode* next = n->GetNextSibling();
    container->RemoveChild(n);
    n = next;
  }
}

// The order of Names decides, not the order in the document: the second name is tried only when no
// child has the first. Callers therefore list the nearest following sibling first. Only the local
// name is compared. The container element must exist, which the guards see to before this is
// called.
TElXMLDOMElement* TElXAdESProcessor::FirstChildNamed(const std::vector<std::string>& Names) {
  std::vector<TElXMLDOMElement*> children = ChildElements(UnsignedSignatureProperties()->GetElement());
  for (const std::string& name : Names)
    for (TElXMLDOMElement* e : children)
      if (e->GetLocalName() == name) return e;
  return nullptr;
}

// --- writers ------------------------------------------------------------------------

void TElXAdESProcessor::AddCertificateRefs(TElCustomCertStorage* Certificates, TElXMLDigestMethod DigestMethod,
                                           bool Attribute, TElXMLCustomFormatter* Formatter) {
  // Serves both the signer's chain and attribute certificates; Attribute selects the model and the
  // placement list. New references join an element the signature already has.
  if (IsEmptyStorage(Certificates)) return;
  CheckReferencesWritable(Formatter);
  TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
  TElXMLDOMElement* before = InsertionPoint(Attribute ? kAttrCertRefsSkip : kCertRefsSkip);
  // The extended forms use the V2 elements, whose identifiers are direct children of the list. The
  // older elements wrap theirs in CertRefs, which is why the two branches call SaveValues
  // differently.
  if (IsExtendedXAdESForm(FXAdESForm)) {
    TElXMLCertIDListV2* model = Attribute ? usp->GetAttributeCertificateRefsV2() : usp->GetCompleteCertificateRefsV2();
    std::unique_ptr<TElXMLCertIDListV2> fresh;
    TElXMLCertIDListV2* list = AddedPart(model, HeldElement(model), fresh);
    for (int32_t i = 0; i < Certificates->GetCount(); ++i) {
      TElCertificateRef c = Certificates->GetCertificate(i);
      // The store event runs for each certificate before its reference is made, because the URI it
      // returns goes into that reference. A negative index from AddCertificate means there is no
      // entry to give a URI to.
      const std::string uri = DoStoreCertificate(c.get());
      const int32_t k = list->AddCertificate(c.get(), DigestMethod, FXAdESVersion);
      if (k >= 0) list->GetItem(k)->SetURI(uri);
    }
    // Signers hold the identifiers in a CertRefs: new ones join it.
    SaveValues(model, list, before, {}, Formatter, "CertRefs");
  } else {
    TElXMLCompleteCertificateRefs* model =
        Attribute ? usp->GetAttributeCertificateRefs() : usp->GetCompleteCertificateRefs();
    std::unique_ptr<TElXMLCompleteCertificateRefs> fresh;
    TElXMLCompleteCertificateRefs* refs = AddedPart(model, HeldElement(model), fresh);
    // The option constant is a bit position, so it is shifted into a mask before the test.
    const bool hex = FXAdESOptions & (1u << xoUseHexSerialNumber);
    for (int32_t i = 0; i < Certificates->GetCount(); ++i) {
      TElCertificateRef c = Certificates->GetCertificate(i);
      const std::string uri = DoStoreCertificate(c.get());
      const int32_t k = refs->GetCertRefs().AddCertificate(c.get(), DigestMethod, hex, FXAdESVersion);
      // 1.1.1 identifiers have no URI.
      if (k >= 0 && FXAdESVersion >= XAdES_v1_2_2) refs->GetCertRefs().GetItem(k)->SetURI(uri);
    }
    // CertRefs is named as a wrapper here, so new identifiers join the CertRefs already present
    // instead of adding a second one beside it.
    SaveValues(model, refs, before, {"CertRefs"}, Formatter);
  }
  // Each writer ends this way, so the guards of the next writer judge the signature by the form it
  // has just reached.
  UpdateFormAndVersion();
}

void TElXAdESProcessor::AddCompleteCertificateRefs(TElCustomCertStorage* Certificates,
                                                   TElXMLDigestMethod DigestMethod,
                                                   TElXMLCustomFormatter* Formatter) {
  AddCertificateRefs(Certificates, DigestMethod, false, Formatter);
}

void TElXAdESProcessor::AddAttributeCertificateRefs(TElCustomCertStorage* Certificates,
                                                    TElXMLDigestMethod DigestMethod,
                                                    TElXMLCustomFormatter* Formatter) {
  AddCertificateRefs(Certificates, DigestMethod, true, Formatter);
}

namespace {

// CRL and OCSP references with the URIs the store events give.
template <class StoreCRL, class StoreOCSP>
void FillRevocationRefs(TElXMLCompleteRevocationRefs* refs, TElCustomCRLStorage* crls,
                        TElOCSPResponseList* ocsps, TElXMLDigestMethod digest, bool byKey,
                        TSBXAdESVersion version, StoreCRL storeCRL, StoreOCSP storeOCSP) {
  // The store functions come in as parameters because this free function cannot call the
  // processor's own event methods. Either source may be null and is then skipped. The URI has to
  // be fetched first and is set on the entry only if one was added.
  for (int32_t i = 0; crls && i < crls->GetCount(); ++i) {
    TElCRLRef crl = crls->GetCRL(i);
    const std::string uri = storeCRL(const_cast<TElAbstractCRL*>(crl.get()));
    const int32_t k = refs->GetCRLRefs().AddCRL(crl.get(), digest, version);
    if (k >= 0) refs->GetCRLRefs().GetItem(k)->GetCRLIdentifier()->SetURI(uri);
  }
  for (size_t i = 0; ocsps && i < ocsps->size(); ++i) {
    TElOCSPResponse* response = (*ocsps)[i].get();
    const std::string uri = storeOCSP(response);
    const int32_t k = refs->GetOCSPRefs().AddOCSPResponse(response, byKey, digest, version);
    if (k >= 0) refs->GetOCSPRefs().GetItem(k)->GetOCSPIdentifier()->SetURI(uri);
  }
}

}  // namespace

// Writes CRL and OCSP references into one element. If the signature already has it, new entries
// join the wrapper of their kind, and a wrapper it lacks is put in its ranked place: OCSPRefs
// added beside existing CRLRefs go after them.
void TElXAdESProcessor::AddCompleteRevocationRefs(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                                                  TElXMLDigestMethod DigestMethod, bool ResponderByKey,
                                                  TElXMLCustomFormatter* Formatter) {
  if (IsEmptyStorage(CRLs) && IsEmptyList(OCSPResponses)) return;
  CheckReferencesWritable(Formatter);
  TElXMLCompleteRevocationRefs* model = UnsignedSignatureProperties()->GetCompleteRevocationRefs();
  std::unique_ptr<TElXMLCompleteRevocationRefs> fresh;
  TElXMLCompleteRevocationRefs* refs = AddedPart(model, HeldElement(model), fresh);
  FillRevocationRefs(
      refs, CRLs, OCSPResponses, DigestMethod, ResponderByKey, FXAdESVersion,
      [this](TElAbstractCRL* c) { return DoStoreCRL(c); }, [this](TElOCSPResponse* r) { return DoStoreOCSPResponse(r); });
  SaveValues(model, refs, InsertionPoint(kRevocationRefsSkip), kRevocationRefsWrappers, Formatter);
  UpdateFormAndVersion();
}

void TElXAdESProcessor::AddCompleteRevocationRefs(TElCustomCRLStorage* CRLs, TElOCSPResponseStorage* OCSPResponses,
                                                  TElXMLDigestMethod DigestMethod, bool ResponderByKey,
                                                  TElXMLCustomFormatter* Formatter) {
  // The copies are destroyed when this call returns, so the responses passed to the store event
  // are not valid after it.
  TElOCSPResponseList list = ListOf(OCSPResponses);
  AddCompleteRevocationRefs(CRLs, &list, DigestMethod, ResponderByKey, Formatter);
}

// Works as the method for the signer's chain does, but on the attribute model and with a placement
// list that also names the attribute certificate references.
void TElXAdESProcessor::AddAttributeRevocationRefs(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                                                   TElXMLDigestMethod DigestMethod, bool ResponderByKey,
                                                   TElXMLCustomFormatter* Formatter) {
  if (IsEmptyStorage(CRLs) && IsEmptyList(OCSPResponses)) return;
  CheckReferencesWritable(Formatter);
  TElXMLCompleteRevocationRefs* model = UnsignedSignatureProperties()->GetAttributeRevocationRefs();
  std::unique_ptr<TElXMLCompleteRevocationRefs> fresh;
  TElXMLCompleteRevocationRefs* refs = AddedPart(model, HeldElement(model), fresh);
  FillRevocationRefs(
      refs, CRLs, OCSPResponses, DigestMethod, ResponderByKey, FXAdESVersion,
      [this](TElAbstractCRL* c) { return DoStoreCRL(c); }, [this](TElOCSPResponse* r) { return DoStoreOCSPResponse(r); });
  SaveValues(model, refs, InsertionPoint(kAttrRevocationRefsSkip), kRevocationRefsWrappers, Formatter);
  UpdateFormAndVersion();
}

// Adds encapsulated certificates, joining an existing element or creating one in front of the
// first later sibling present. The values are direct children, so no wrapper names are passed and
// new ones land after those already held.
void TElXAdESProcessor::AddCertificateValues(TElCustomCertStorage* Certificates, TElXMLCustomFormatter* Formatter) {
  if (IsEmptyStorage(Certificates)) return;
  CheckValuesWritable(Formatter);
  TElXMLCertificateValues* model = UnsignedSignatureProperties()->GetCertificateValues();
  std::unique_ptr<TElXMLCertificateValues> fresh;
  TElXMLCertificateValues* values = AddedPart(model, HeldElement(model), fresh);
  for (int32_t i = 0; i < Certificates->GetCount(); ++i)
    values->GetCertificates().AddCertificate(Certificates->GetCertificate(i).get(), FXAdESVersion);
  // The names run in the order the elements follow this one. AttrAuthoritiesCertValues is looked
  // for only from 1.3.2 on; for 1.2.2 the list is RevocationValues, then
  // AttributeRevocationValues.
  std::vector<std::string> before{"RevocationValues"};
  if (FXAdESVersion >= XAdES_v1_3_2) before.push_back("AttrAuthoritiesCertValues");
  before.push_back("AttributeRevocationValues");
  SaveValues(model, values, FirstChildNamed(before), {}, Formatter);
  UpdateFormAndVersion();
}

void TElXAdESProcessor::AddAttrAuthoritiesCertValues(TElCustomCertStorage* Certificates,
                                                     TElXMLCustomFormatter* Formatter) {
  if (IsEmptyStorage(Certificates)) return;
  CheckValuesWritable(Formatter);
  TElXMLCertificateValues* model = UnsignedSignatureProperties()->GetAttrAuthoritiesCertValues();
  std::unique_ptr<TElXMLCertificateValues> fresh;
  TElXMLCertificateValues* values = AddedPart(model, HeldElement(model), fresh);
  for (int32_t i = 0; i < Certificates->GetCount(); ++i)
    values->GetCertificates().AddCertificate(Certificates->GetCertificate(i).get(), FXAdESVersion);
  // Attribute revocation values are the one sibling that has to come after this element; without
  // them it goes to the end.
  SaveValues(model, values, FirstChildNamed({"AttributeRevocationValues"}), {}, Formatter);
  UpdateFormAndVersion();
}

namespace {

// Either source may be null. CRLs and responses go into separate wrappers, which is what later
// lets SaveValues merge them kind by kind.
void FillRevocationValues(TElXMLRevocationValues* values, TElCustomCRLStorage* crls, TElOCSPResponseList* ocsps,
                          TSBXAdESVersion version) {
  for (int32_t i = 0; crls && i < crls->GetCount(); ++i) values->GetCRLValues().AddCRL(crls->GetCRL(i).get(), version);
  for (size_t i = 0; ocsps && i < ocsps->size(); ++i)
    values->GetOCSPValues().AddOCSPResponse((*ocsps)[i].get(), version);
}

}  // namespace

// Certificate values are not among the names searched below, since they come before this element.
// The wrapper list lets new CRLs and responses join the CRLValues and OCSPValues already in the
// signature.
void TElXAdESProcessor::AddRevocationValues(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                                            TElXMLCustomFormatter* Formatter) {
  if (IsEmptyStorage(CRLs) && IsEmptyList(OCSPResponses)) return;
  CheckValuesWritable(Formatter);
  TElXMLRevocationValues* model = UnsignedSignatureProperties()->GetRevocationValues();
  std::unique_ptr<TElXMLRevocationValues> fresh;
  TElXMLRevocationValues* values = AddedPart(model, HeldElement(model), fresh);
  FillRevocationValues(values, CRLs, OCSPResponses, FXAdESVersion);
  std::vector<std::string> before;
  if (FXAdESVersion >= XAdES_v1_3_2) before.push_back("AttrAuthoritiesCertValues");
  before.push_back("AttributeRevocationValues");
  SaveValues(model, values, FirstChildNamed(before), kRevocationWrappers, Formatter);
  UpdateFormAndVersion();
}

void TElXAdESProcessor::AddRevocationValues(TElCustomCRLStorage* CRLs, TElOCSPResponseStorage* OCSPResponses,
                                            TElXMLCustomFormatter* Formatter) {
  TElOCSPResponseList list = ListOf(OCSPResponses);
  AddRevocationValues(CRLs, &list, Formatter);
}

void TElXAdESProcessor::AddAttributeRevocationValues(TElCustomCRLStorage* CRLs, TElOCSPResponseList* OCSPResponses,
                                                     TElXMLCustomFormatter* Formatter) {
  if (IsEmptyStorage(CRLs) && IsEmptyList(OCSPResponses)) return;
  CheckValuesWritable(Formatter);
  TElXMLRevocationValues* model = UnsignedSignatureProperties()->GetAttributeRevocationValues();
  std::unique_ptr<TElXMLRevocationValues> fresh;
  TElXMLRevocationValues* values = AddedPart(model, HeldElement(model), fresh);
  FillRevocationValues(values, CRLs, OCSPResponses, FXAdESVersion);
  // No sibling is named because this element comes last of the value elements, so a new one is
  // appended.
  SaveValues(model, values, nullptr, kRevocationWrappers, Formatter);
  UpdateFormAndVersion();
}

// Unlike the other writers, this one does not merge: each call with data appends a new element of
// its own, so data for different time-stamps stays apart. No form limit is tested in this method.
void TElXAdESProcessor::AddTimeStampValidationDataElement(TElCustomCertStorage* Certificates,
                                                          TElCustomCRLStorage* CRLs,
                                                          TElOCSPResponseList* OCSPResponses, const std::string& URI,
                                                          TElXMLCustomFormatter* Formatter) {
  if (IsEmptyStorage(Certificates) && IsEmptyStorage(CRLs) && IsEmptyList(OCSPResponses)) return;
  if (FXAdESVersion == XAdES_v1_1_1 || FXAdESVersion == XAdES_v1_2_2)
    RaiseXAdESError(SXAdESInvalidVersionCode, "Invalid XAdES version");
  // The element belongs to the 1.4.1 schema, so a 1.3.2 signature is raised to that version. This
  // comes after the test for empty input, so a call with nothing to add leaves the version alone,
  // and before the object is made, so the object gets the raised version.
  if (FXAdESVersion == XAdES_v1_3_2) FXAdESVersion = XAdES_v1_4_1;
  EnsureUnsignedSignatureProperties(Formatter);
  TElXMLTimeStampValidationDataList* list = UnsignedSignatureProperties()->GetTimeStampValidationDataList();
  auto data = std::make_unique<TElXMLTimeStampValidationData>(FXAdESVersion);
  if (!URI.empty()) data->SetURI(URI);
  for (int32_t i = 0; Certificates && i < Certificates->GetCount(); ++i)
    data->GetCertificateValues()->GetCertificates().AddCertificate(Certificates->GetCertificate(i).get(),
                                                                   FXAdESVersion);
  // The revocation part is asked for only when there is something to put into it.
  if (!IsEmptyStorage(CRLs) || !IsEmptyList(OCSPResponses))
    FillRevocationValues(data->GetRevocationValues(), CRLs, OCSPResponses, FXAdESVersion);
  // Taken before the move below, which leaves data empty; the list then owns the object and this
  // pointer is only borrowed.
  TElXMLTimeStampValidationData* added = data.get();
  if (list) list->Add(std::move(data));
  AppendUnsignedProperty(added, Formatter);
  UpdateFormAndVersion();
}

void TElXAdESProcessor::AddTimeStampValidationDataElement(TElCustomCertStorage* Certificates,
                                                          TElCustomCRLStorage* CRLs,
                                                          TElOCSPResponseStorage* OCSPResponses,
                                                          const std::string& URI, TElXMLCustomFormatter* Formatter) {
  TElOCSPResponseList list = ListOf(OCSPResponses);
  AddTimeStampValidationDataElement(Certificates, CRLs, &list, URI, Formatter);
}

// --- collectors ----------------------------------------------------------------------

std::vector<std::unique_ptr<TElX509Certificate>> TElXAdESProcessor::AttributeCertificates() {
  // Gives copies owned by the caller, one for each certified role, in the order of the roles.
  // Without a signer role, or with an empty one, the result is empty and CollectAttributeChains
  // stops there.
  std::vector<std::unique_ptr<TElX509Certificate>> out;
  if (!FSignerRole || FSignerRole->IsEmpty()) return out;
  TElXMLCertifiedRolesList& roles = FSignerRole->GetCertifiedRoles();
  for (int32_t i = 0; i < roles.GetCount(); ++i) {
    auto copy = std::make_unique<TElX509Certificate>();
    roles.GetCertificate(i)->Clone(copy.get(), false);
    out.push_back(std::move(copy));
  }
  return out;
}

// Validates one chain and folds its result into Outcome, which callers start at 2. The lowest
// result wins: 2 then 1 gives 1, a following 0 gives 0, and a later 2 leaves it at 0. Returns
// false, telling the caller to stop, when the folded result is not 2 and chain errors are not
// ignored.
bool TElXAdESProcessor::ValidateAndFold(TElX509Certificate* Certificate, int32_t& Outcome,
                                        TElMemoryCertStorage& Certificates, TElCustomCRLStorage* CRLs,
                                        TElOCSPResponseList* OCSPResponses) {
  // The verdict on earlier chains is set aside here, so that it can be combined with this chain's
  // once validation has run.
  const TSBCertificateValidity rememberedValidity = FLastChainValidity;
  const TSBCertificateValidityReason rememberedReason = FLastChainValidityReason;
  int32_t o = 0;
  {
    // The braces end the collecting scope as soon as this chain is done, before its result is
    // folded in.
    TCollectingScope scope(*this);
    o = ValidateCertificateChain(Certificate, &Certificates, CRLs, OCSPResponses);
  }
  if (o == 1 && Outcome == 2) Outcome = 1;
  if (o == 0) Outcome = 0;
  // Returning here skips the combining below, so after a stop the last validity and reason are
  // those of the failing chain alone.
  if (Outcome != 2 && !FIgnoreChainValidationErrors) return false;
  FLastChainValidity = CombineCertificateValidity(FLastChainValidity, rememberedValidity);
  FLastChainValidityReason |= rememberedReason;
  // What was gathered should hold the rest of the chain, not the certificate it was built for. The
  // pointer can be null, since a time-stamp's signer certificate may not have been found.
  if (Certificate) RemoveCertificate(Certificates, Certificate);
  return true;
}

// The first half of both refs and values collection. Certificate is passed by reference: when the
// caller gave null it is replaced by the signing certificate, so the caller can go on to use it.
// Highest is the last form still accepted, C for references and X-L for values. The checks raise
// before validation starts, so a refused call does not validate a chain for nothing.
int32_t TElXAdESProcessor::ValidateForCollecting(TElX509Certificate*& Certificate, TSBXAdESForm Highest,
                                                 TElMemoryCertStorage& Certificates, TElCustomCRLStorage* CRLs,
                                                 TElOCSPResponseList* OCSPResponses) {
  if (IsXAdESFormHigher(FXAdESForm, Highest)) RaiseXAdESError(SXAdESLowerFormCode, kLowerForm);
  if (!FQualifyingProperties || !FQualifyingProperties->GetElement())
    RaiseXAdESError(SXAdESQualifyingPropertiesNotFoundCode,
                    "QualifyingProperties object not found (or signature is not calculated).");
  PrepareKnownValidationData();
  if (!Certificate) Certificate = GetSigningCertificate();
  if (!Certificate) RaiseXAdESError(SXAdESSigningCertificateNotFoundCode, "Signing certificate not found");
  TCollectingScope scope(*this);
  return ValidateCertificateChain(Certificate, &Certificates, CRLs, OCSPResponses);
}

// Reuses the caller's storages, so the signer's data must already be written when this is called.
// False means there is nothing to write: no attribute certificates, no kind asked for, or a chain
// that failed. In the last case Outcome has been lowered, and CommitCollected then leaves the
// scope uncommitted.
bool TElXAdESProcessor::CollectAttributeChains(bool Certificates, bool CRLs, bool OCSPResponses, int32_t& Outcome,
                                               TElMemoryCertStorage& Storage, std::unique_ptr<TElMemoryCRLStorage>& CRLStorage,
                                               std::unique_ptr<TElOCSPResponseList>& OCSPList) {
  std::vector<std::unique_ptr<TElX509Certificate>> attributes = AttributeCertificates();
  if (attributes.empty() || (!Certificates && !CRLs && !OCSPResponses)) return false;
  // Emptied so that certificates of the signer's chain are not written a second time as attribute
  // data. The other two are replaced for the same reason, and a kind not asked for becomes null.
  Storage.Clear();
  CRLStorage = CRLs ? std::make_unique<TElMemoryCRLStorage>() : nullptr;
  OCSPList = OCSPResponses ? std::make_unique<TElOCSPResponseList>() : nullptr;
  for (auto& attribute : attributes)
    if (!ValidateAndFold(attribute.get(), Outcome, Storage, CRLStorage.get(), OCSPList.get())) return false;
  return true;
}

// The scope stays uncommitted when the signer's chain gave 2 but an attribute chain then lowered
// the outcome and errors are not ignored. The outcome is returned unchanged either way.
int32_t TElXAdESProcessor::CommitCollected(TUpgradeScope& Scope, int32_t Outcome) const {
  if (Outcome == 2 || FIgnoreChainValidationErrors) Scope.Commit();
  return Outcome;
}

int32_t TElXAdESProcessor::AddValidationDataRefs(TElX509Certificate* Certificate,
                                                 TSBXAdESValidationDataRefsDetails Details,
                                                 TElXMLDigestMethod DigestMethod, TElXMLCustomFormatter* Formatter) {
  FLastChainValidity = cvChainUnvalidated;
  FLastChainValidityReason = 0;
  // The attribute bits do not count here: with only those set, the method returns 1 without
  // validating or writing anything.
  if (!HasBit(Details, xvrdCertificates) && !HasBit(Details, xvrdCRLs) && !HasBit(Details, xvrdOCSPResponses))
    return 1;
  TElMemoryCertStorage certs;
  // A null storage stands for a kind that was not asked for. It is passed on as null to the
  // validation and the writers, and the writers skip it. The certificate storage is always there,
  // hence the separate bit test before its write.
  auto crls = HasBit(Details, xvrdCRLs) ? std::make_unique<TElMemoryCRLStorage>() : nullptr;
  auto ocsps = HasBit(Details, xvrdOCSPResponses) ? std::make_unique<TElOCSPResponseList>() : nullptr;
  int32_t outcome = ValidateForCollecting(Certificate, XAdES_C, certs, crls.get(), ocsps.get());
  if (outcome != 2 && !FIgnoreChainValidationErrors) return outcome;
  // The signing certificate is left out because these references are to the rest of its chain; the
  // signature identifies that certificate elsewhere.
  RemoveCertificate(certs, Certificate);
  const bool byKey = !HasBit(Details, xvrdResponderIDByName);
  // Opened only after validation has passed, just ahead of the first write, so the early returns
  // above have nothing to undo.
  TUpgradeScope scope(*this);
  if (HasBit(Details, xvrdCertificates)) AddCompleteCertificateRefs(&certs, DigestMethod, Formatter);
  AddCompleteRevocationRefs(crls.get(), ocsps.get(), DigestMethod, byKey, Formatter);

  // Attribute references exist only from 1.2.2 on. This must follow the signer's writes, because
  // CollectAttributeChains clears the storages they read from.
  if (FXAdESVersion >= XAdES_v1_2_2 &&
      CollectAttributeChains(HasBit(Details, xvrdAttrCertificates), HasBit(Details, xvrdAttrCRLs),
                             HasBit(Details, xvrdAttrOCSPResponses), outcome, certs, crls, ocsps)) {
    if (HasBit(Details, xvrdAttrCertificates)) AddAttributeCertificateRefs(&certs, DigestMethod, Formatter);
    AddAttributeRevocationRefs(crls.get(), ocsps.get(), DigestMethod, byKey, Formatter);
  }
  return CommitCollected(scope, outcome);
}

// Follows the same path as the references, with X-L as the highest form accepted. The signing
// certificate is not taken out here; unless duplicates are allowed, whatever KeyInfo already
// contains is dropped instead.
int32_t TElXAdESProcessor::AddValidationDataValues(TElX509Certificate* Certificate,
                                                   TSBXAdESValidationDataValuesDetails Details,
                                                   TElXMLCustomFormatter* Formatter) {
  FLastChainValidity = cvChainUnvalidated;
  FLastChainValidityReason = 0;
  if (!HasBit(Details, xvvdCertificates) && !HasBit(Details, xvvdCRLs) && !HasBit(Details, xvvdOCSPResponses))
    return 1;
  TElMemoryCertStorage certs;
  auto crls = HasBit(Details, xvvdCRLs) ? std::make_unique<TElMemoryCRLStorage>() : nullptr;
  auto ocsps = HasBit(Details, xvvdOCSPResponses) ? std::make_unique<TElOCSPResponseList>() : nullptr;
  int32_t outcome = ValidateForCollecting(Certificate, XAdES_X_L, certs, crls.get(), ocsps.get());
  if (outcome != 2 && !FIgnoreChainValidationErrors) return outcome;
  TUpgradeScope scope(*this);
  if (HasBit(Details, xvvdCertificates)) {
    // Runs from the end because Remove shifts later items down. With three certificates, removing
    // index 1 moves the third to index 1, but it was tested already at index 2, so none is
    // skipped.
    if (!HasBit(Details, xvvdAllowCertsDuplication) && FKeyInfo)
      for (int32_t i = certs.GetCount() - 1; i >= 0; --i)
        if (FKeyInfo->ContainsCertificate(certs.GetCertificate(i).get())) certs.Remove(i);
    AddCertificateValues(&certs, Formatter);
  }
  AddRevocationValues(crls.get(), ocsps.get(), Formatter);

  // Attribute values need 1.3.2 or later, while attribute references are written from 1.2.2 on.
  if (FXAdESVersion >= XAdES_v1_3_2 &&
      CollectAttributeChains(HasBit(Details, xvvdAttrCertificates), HasBit(Details, xvvdAttrCRLs),
                             HasBit(Details, xvvdAttrOCSPResponses), outcome, certs, crls, ocsps)) {
    if (HasBit(Details, xvvdAttrCertificates)) AddAttrAuthoritiesCertValues(&certs, Formatter);
    AddAttributeRevocationValues(crls.get(), ocsps.get(), Formatter);
  }
  return CommitCollected(scope, outcome);
}

int32_t TElXAdESProcessor::AddTimestampValidationData(TSBXAdESTimestampValidationDataDetails Details,
                                                      TElXMLCustomFormatter* Formatter) {
  return AddTimestampValidationData(HasBit(Details, xtvdCertificates), HasBit(Details, xtvdCRLs),
                                    HasBit(Details, xtvdOCSPResponses), HasBit(Details, xtvdAllowCertsDuplication),
                                    HasBit(Details, xtvdAllowCRLsDuplication),
                                    HasBit(Details, xtvdAllowOCSPResponsesDuplication), Formatter);
}

// True only for version 1.4.1 exactly, with some detail asked for and at least one signature
// time-stamp present. The null test comes before the unsigned properties are read.
bool TElXAdESProcessor::NeedsTimestampValidationData(TSBXAdESTimestampValidationDataDetails Details) {
  return Details != 0 && FXAdESVersion == XAdES_v1_4_1 && FQualifyingProperties &&
         UnsignedSignatureProperties()->GetSignatureTimeStamps().GetCount() > 0;
}

int32_t TElXAdESProcessor::AddTimestampValidationData(bool Certificates, bool CRLs, bool OCSPResponses,
                                                      bool AllowCertificateDuplicates, bool AllowCRLDuplicates,
                                                      bool AllowOCSPDuplicates, TElXMLCustomFormatter* Formatter) {
  FLastChainValidity = cvChainUnvalidated;
  FLastChainValidityReason = 0;
  if (!Certificates && !CRLs && !OCSPResponses) return 1;
  // Gathers the tokens of the time-stamps over data objects, the signature, the references and the
  // archive. If there are no qualifying properties the list stays empty, and the call at the end
  // raises the error.
  std::vector<std::unique_ptr<TElClientTSPInfo>> infos;
  if (FQualifyingProperties) {
    TElXMLSignedDataObjectProperties* sdop =
        FQualifyingProperties->GetSignedProperties()->GetSignedDataObjectProperties();
    CollectTSPInfos(infos, sdop->GetIndividualDataObjectsTimeStamps());
    CollectTSPInfos(infos, sdop->GetAllDataObjectsTimeStamps());
    TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
    CollectTSPInfos(infos, usp->GetSignatureTimeStamps());
    CollectTSPInfos(infos, usp->GetRefsOnlyTimeStamps());
    // The later variants come as pointers that may be null, while the older lists are references
    // and need no test.
    if (usp->GetRefsOnlyTimeStampsV2()) CollectTSPInfos(infos, *usp->GetRefsOnlyTimeStampsV2());
    CollectTSPInfos(infos, usp->GetSigAndRefsTimeStamps());
    if (usp->GetSigAndRefsTimeStampsV2()) CollectTSPInfos(infos, *usp->GetSigAndRefsTimeStampsV2());
    CollectTSPInfos(infos, usp->GetArchiveTimeStamps());
    if (usp->GetArchiveTimeStampsV141()) CollectTSPInfos(infos, *usp->GetArchiveTimeStampsV141());
  }
  return AddTimestampValidationDataFor(&infos, "", Certificates, CRLs, OCSPResponses, AllowCertificateDuplicates,
                                       AllowCRLDuplicates, AllowOCSPDuplicates, Formatter);
}

int32_t TElXAdESProcessor::AddTimestampValidationDataFor(std::vector<std::unique_ptr<TElClientTSPInfo>>* Infos,
                                                         const std::string& URI, bool Certificates, bool CRLs,
                                                         bool OCSPResponses, bool AllowCertificateDuplicates,
                                                         bool AllowCRLDuplicates, bool AllowOCSPDuplicates,
                                                         TElXMLCustomFormatter* Formatter) {
  // No list at all gives 0, but an empty list gives 2: no chain lowers the outcome, nothing is
  // gathered, and the element writer returns without adding anything.
  if (!Infos) return 0;
  if (!FQualifyingProperties || !FQualifyingProperties->GetElement())
    RaiseXAdESError(SXAdESQualifyingPropertiesNotFoundCode,
                    "QualifyingProperties object not found (or signature is not calculated).");
  int32_t outcome = 2;
  PrepareKnownValidationData();
  TElMemoryCertStorage certs;
  auto crls = CRLs ? std::make_unique<TElMemoryCRLStorage>() : nullptr;
  auto ocsps = OCSPResponses ? std::make_unique<TElOCSPResponseList>() : nullptr;
  // Goes token by token and writes only after the last one, so a chain that stops the loop leaves
  // the signature without any of the data gathered so far.
  for (const auto& info : *Infos) {
    // Certificates the token carries are taken in before its chain is validated, each at most
    // once.
    if (TElMemoryCertStorage* carried = info->GetCertificates())
      for (int32_t i = 0; i < carried->GetCount(); ++i)
        if (certs.IndexOf(carried->GetCertificate(i).get()) < 0) certs.Add(carried->GetCertificate(i).get());
    // A token without certificates needs its TSA certificate in the
    // validation data; one that carries it does not.
    TElCertificateRef tsa = TimestampSignerCertificate(info.get());
    const bool carried = tsa && info->GetCertificates() && info->GetCertificates()->IndexOf(tsa.get()) >= 0;
    if (!ValidateAndFold(tsa.get(), outcome, certs, crls.get(), ocsps.get())) return outcome;
    // ValidateAndFold has just removed the TSA certificate. A token carrying TSA and CA thus
    // leaves only the CA, while for a token carrying neither the TSA certificate is put back here.
    if (tsa && !carried && certs.IndexOf(tsa.get()) < 0) certs.Add(tsa.get());
  }

  // Drops what CollectCertificates reports as carried already. It goes backwards so that a removal
  // does not shift items still to be tested; the CRLs below are handled the same way.
  if (!AllowCertificateDuplicates && certs.GetCount() > 0) {
    TElMemoryCertStorage carried;
    CollectCertificates(&carried);
    for (int32_t i = certs.GetCount() - 1; i >= 0; --i)
      if (carried.IndexOf(certs.GetCertificate(i).get()) >= 0) certs.Remove(i);
  }
  if (!AllowCRLDuplicates && crls && crls->GetCount() > 0) {
    TElMemoryCRLStorage carried;
    CollectCRLs(&carried);
    for (int32_t i = crls->GetCount() - 1; i >= 0; --i)
      if (carried.IndexOf(crls->GetCRL(i).get()) >= 0) crls->Remove(i);
  }
  if (!AllowOCSPDuplicates && ocsps && !ocsps->empty()) {
    TElOCSPResponseStorage carried;
    CollectOCSPResponsesToStorage(&carried);
    // The list owns its responses, so erasing an entry also destroys it.
    ocsps->erase(std::remove_if(ocsps->begin(), ocsps->end(),
                                [&](const std::unique_ptr<TElOCSPResponse>& r) { return carried.IndexOf(r.get()) >= 0; }),
                 ocsps->end());
  }
  // Certificates are gathered even when not asked for, since chain validation uses them, and are
  // held back here by passing null. If duplicates were the only data found, no element is added
  // and the outcome is still returned.
  AddTimeStampValidationDataElement(Certificates ? &certs : nullptr, crls.get(), ocsps.get(), URI, Formatter);
  return outcome;
}

}  // namespace ovik
