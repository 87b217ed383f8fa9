/*
 * Turns an XML signature into objects and back: loading walks the DOM and fills the models, saving
 * builds new elements from them. A Signature hands its SignedInfo, SignatureValue, KeyInfo and
 * Object children to their own models, then moves XAdES properties out of the Objects into a
 * separate model made by a factory. The models keep plain pointers to the elements they were
 * loaded from or last saved to, and later steps compare or update those elements, so the DOM must
 * outlive that use. Saving has a fixed order, because the reference to the signed properties can
 * be completed only after those properties have been written, and SignedInfo carries that
 * reference.
 */
#include "xml/dsig/xml_signature.h"

#include "crypto/random/random.h"
#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"

namespace ovik {

const char* const SXMLEBICSH3Namespace = "http://www.ebics.org/H003";

namespace {

const char* const kEBICSH4 = "urn:org:ebics:H004";
const char* const kEBICSH5 = "urn:org:ebics:H005";
// The H004 and H005 names begin with this prefix too, so a loader has to compare the exact names
// before it tries the prefix.
const char* const kEBICSPrefix = "urn:org:ebics:";

// Separates a null element from one of the wrong name by error code. Its callers clear themselves
// before calling it, so an object whose load is refused here is left empty and does not keep its
// old content.
void CheckModelElement(TElXMLDOMElement* element, const std::string& localName) {
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (!IsDSigElement(element, localName))
    throw EElXMLSecurityError(SXMLInvalidElementCode, "Invalid XML element: expected ds:" + localName + " element");
}

void NeedDocument(TElXMLDOMDocument* document) {
  if (!document) throw EElXMLSecurityError(SXMLNoDocumentCode, SXMLNoDocument);
}

// Adds the direct Reference children in document order and skips other nodes. The list takes
// ownership before the reference is loaded, so if a load throws, the list already holds that entry
// and the ones before it.
void LoadReferences(TElXMLDOMElement* element, TElXMLReferenceList& list) {
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE || !IsDSigElement(c, "Reference")) continue;
    auto r = std::make_unique<TElXMLReference>();
    TElXMLReference* raw = r.get();
    list.Add(std::move(r));
    raw->LoadFromXML(static_cast<TElXMLDOMElement*>(c));
  }
}

// The letters of the prefix matter: an XML ID may not start with a digit, so the number alone
// would not be a valid Id.
std::string RandomIdText(const char* prefix) { return prefix + std::to_string(RandomInt(2147483647u)); }

}  // namespace

// Answers false for null and for a node that is not an element, so a caller can test any child it
// meets and cast to an element once the answer is true.
bool IsDSigElement(const TElXMLDOMNode* node, const std::string& localName) {
  return node && node->GetNodeType() == ELEMENT_NODE && node->GetLocalName() == localName &&
         (node->GetNamespaceURI() == SXMLDSigNamespace || node->GetPrefix() == "ds");
}

// ---- SignatureMethod

void TElXMLSignatureMethodType::Clear() {
  FElement = nullptr;
  FAlgorithm.clear();
  FHMACOutputLength = 0;
  FAlgorithmParameters.reset();
}

void TElXMLSignatureMethodType::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  CheckModelElement(element, "SignatureMethod");
  FElement = element;
  FAlgorithm = element->GetAttribute("Algorithm");
  if (TElXMLDOMElement* h = FindDSigChildElement(element, "HMACOutputLength")) {
    // Strict decimal: a length that does not read as a number is refused.
    std::string text = Trim(GetElementText(h));
    // The text is trimmed first, so a number set on its own line, such as 160 between line breaks,
    // still reads as 160. Zero stands for no length given, and saving then writes no element.
    int32_t v = 0;
    if (!TryStrToInt(text, v)) throw EElXMLSecurityError(SXMLInvalidElementCode, SXMLInvalidElement);
    FHMACOutputLength = v;
  }
  if (TElXMLDOMElement* p = FindChildElementEx(element, "ParametersR3411", SXMLCPXMLSecNamespace, "cpxmlsec")) {
    auto g = std::make_unique<TElXMLGOSTR3411Parameters>();
    g->LoadFromXML(p);
    FAlgorithmParameters = std::move(g);
  }
  if (TElXMLDOMElement* p = FindChildElementEx(element, "RSAPSSParams", SXMLDSigMore2007Namespace, "pss")) {
    // There is one slot for parameters. If the GOST block above has filled it, a PSS block is
    // refused, since storing it would silently replace the first set.
    if (FAlgorithmParameters) throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
    auto r = std::make_unique<TElXMLRSAPSSParameters>();
    r->LoadFromXML(p);
    FAlgorithmParameters = std::move(r);
  }
}

// The new element is returned unattached and the caller places it in the tree. FElement then
// points to it and no longer to the element that was loaded.
TElXMLDOMElement* TElXMLSignatureMethodType::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  NeedDocument(document);
  TElXMLDOMElement* e = document->CreateElementNS(SXMLDSigNamespace, "SignatureMethod");
  FElement = e;
  if (!FAlgorithm.empty()) e->SetAttribute("Algorithm", FAlgorithm);
  if (FHMACOutputLength > 0)
    TElXMLCustomFormatter::DoAppendTextElement(f, e, document->CreateElementNS(SXMLDSigNamespace, "HMACOutputLength"),
                                               std::to_string(FHMACOutputLength), ttNormal);
  // The slot holds either kind of parameters through their common base, so this one call writes
  // the GOST or the PSS form.
  if (FAlgorithmParameters) TElXMLCustomFormatter::DoAppendElement(f, e, FAlgorithmParameters.get(), document);
  return e;
}

// ---- SignedInfo

TElXMLSignedInfo::~TElXMLSignedInfo() { ReleaseReferences(); }

// The flag tells an own list from a lent one, and only an own list is deleted. Both fields are
// reset, so a second call, as from the destructor after Clear, does nothing.
void TElXMLSignedInfo::ReleaseReferences() {
  if (FOwnsReferences) delete FReferences;
  FReferences = nullptr;
  FOwnsReferences = false;
}

void TElXMLSignedInfo::Clear() {
  FElement = nullptr;
  FId.clear();
  FCanonicalizationMethod.clear();
  FInclusiveNamespacesPrefixList.clear();
  FSignedPropertiesReference.reset();
  FSignatureMethod.reset();
  // A lent list is only let go here, with its entries untouched. A load that follows therefore
  // fills a new list of its own and does not write into the caller's.
  ReleaseReferences();
  // With -1 no position matches during saving, so the reference to the signed properties goes
  // after all the others.
  FSignedPropertiesReferenceIndex = -1;
}

TElXMLSignatureMethodType* TElXMLSignedInfo::GetSignatureMethod() {
  if (!FSignatureMethod) FSignatureMethod = std::make_unique<TElXMLSignatureMethodType>();
  return FSignatureMethod.get();
}

// Creates an own list on first use, so the result is not null. After SetReferences it returns the
// lent list.
TElXMLReferenceList* TElXMLSignedInfo::GetReferences() {
  if (!FReferences) {
    FReferences = new TElXMLReferenceList();
    FOwnsReferences = true;
  }
  return FReferences;
}

void TElXMLSignedInfo::SetReferences(TElXMLReferenceList* list) {
  // Setting the current list again must change nothing: without this test an own list would be
  // deleted below and its dangling pointer stored.
  if (list == FReferences) return;
  ReleaseReferences();
  // The ownership flag stays false after the release, so the list remains the caller's and must
  // outlive its use here. Null is accepted, and the next GetReferences then makes a new list.
  FReferences = list;
}

void TElXMLSignedInfo::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  CheckModelElement(element, "SignedInfo");
  FElement = element;
  FId = element->GetAttribute("Id");
  if (TElXMLDOMElement* cm = FindDSigChildElement(element, "CanonicalizationMethod")) {
    FCanonicalizationMethod = cm->GetAttribute("Algorithm");
    for (TElXMLDOMNode* c = cm->GetFirstChild(); c; c = c->GetNextSibling()) {
      int32_t t = c->GetNodeType();
      // White space and comments between the parameters are ordinary formatting and carry no
      // setting.
      if (t == TEXT_NODE || t == COMMENT_NODE) continue;
      if (t == ELEMENT_NODE && c->GetLocalName() == "InclusiveNamespaces" &&
          c->GetNamespaceURI() == SXMLExclC14NNamespace) {
        FInclusiveNamespacesPrefixList = static_cast<TElXMLDOMElement*>(c)->GetAttribute("PrefixList");
        continue;
      }
      // A parameter that is not understood could change the canonical bytes. Ignoring it would
      // mean working on a different form of SignedInfo than the document asks for, so the load
      // stops.
      throw EElXMLTransformError(SXMLInvalidElementCode, SXMLInvalidElement);
    }
  }
  if (TElXMLDOMElement* sm = FindDSigChildElement(element, "SignatureMethod")) GetSignatureMethod()->LoadFromXML(sm);
  // All references land in this list, the one to the signed properties included.
  // FSignedPropertiesReference stays null after a load and is set only through its setter.
  LoadReferences(element, *GetReferences());
}

TElXMLDOMElement* TElXMLSignedInfo::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  NeedDocument(document);
  // The unique_ptr holds the tree until the release at the end, so a throw while the children are
  // written frees what was built so far.
  std::unique_ptr<TElXMLDOMElement> e(document->CreateElementNS(SXMLDSigNamespace, "SignedInfo"));
  FElement = e.get();
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (!FCanonicalizationMethod.empty()) {
    TElXMLDOMElement* cm = document->CreateElementNS(SXMLDSigNamespace, "CanonicalizationMethod");
    cm->SetAttribute("Algorithm", FCanonicalizationMethod);
    // The prefix list is a child of CanonicalizationMethod, so it is written only when a method is
    // set. Without a method it is left out, even if it has entries.
    if (!FInclusiveNamespacesPrefixList.empty()) {
      TElXMLCustomFormatter::DoEnterElement(f, e.get());
      TElXMLDOMElement* in = document->CreateElementNS(SXMLExclC14NNamespace, "InclusiveNamespaces");
      DeclarePrefixListNamespaces(in, FInclusiveNamespacesPrefix, SXMLExclC14NNamespace);
      in->SetAttribute("PrefixList", FInclusiveNamespacesPrefixList);
      TElXMLCustomFormatter::DoAppendChild(f, cm, in);
      TElXMLCustomFormatter::DoLeaveElement(f);
    }
    TElXMLCustomFormatter::DoAppendChild(f, e.get(), cm);
  }
  // The getter creates an empty method on first use, so the test for null alone would write an
  // empty element after a mere read.
  if (FSignatureMethod && !FSignatureMethod->IsEmpty())
    TElXMLCustomFormatter::DoAppendElement(f, e.get(), FSignatureMethod.get(), document);
  bool placed = false;
  int32_t n = FReferences ? FReferences->GetCount() : 0;
  for (int32_t i = 0; i < n; i++) {
    // The index counts positions among the ordinary references. With references A, B, C and index
    // 1 the order becomes A, signed properties, B, C.
    if (FSignedPropertiesReference && i == FSignedPropertiesReferenceIndex) {
      TElXMLCustomFormatter::DoAppendElement(f, e.get(), FSignedPropertiesReference.get(), document);
      placed = true;
    }
    TElXMLCustomFormatter::DoAppendElement(f, e.get(), FReferences->GetReference(i), document);
  }
  // Reached with nothing placed when the index is -1, equals or exceeds the count, or the list is
  // empty. With three references, index 3 is never met in the loop, so the reference comes last.
  if (FSignedPropertiesReference && !placed)
    TElXMLCustomFormatter::DoAppendElement(f, e.get(), FSignedPropertiesReference.get(), document);
  return e.release();
}

// ---- Manifest

void TElXMLManifest::Clear() {
  // The base name is needed: a plain Clear() would call this method again without end. The
  // manifest is itself the reference list, so this empties its references.
  TElXMLReferenceList::Clear();
  FId.clear();
  FElement = nullptr;
}

void TElXMLManifest::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  CheckModelElement(element, "Manifest");
  FElement = element;
  FId = element->GetAttribute("Id");
  LoadReferences(element, *this);
}

TElXMLDOMElement* TElXMLManifest::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  NeedDocument(document);
  TElXMLDOMElement* e = document->CreateElementNS(SXMLDSigNamespace, "Manifest");
  FElement = e;
  if (!FId.empty()) e->SetAttribute("Id", FId);
  for (int32_t i = 0; i < GetCount(); i++) TElXMLCustomFormatter::DoAppendElement(f, e, GetReference(i), document);
  return e;
}

// ---- Object

TElXMLObject::TElXMLObject() = default;
// Defined in this source file, where the types the items own are complete. Destroying a unique_ptr
// requires that, and an Object can hold a whole Signature.
TElXMLObject::~TElXMLObject() = default;

void TElXMLObject::Clear() {
  FElement = nullptr;
  FId.clear();
  FMimeType.clear();
  FEncoding.clear();
  FItems.clear();
}

void TElXMLObject::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  CheckModelElement(element, "Object");
  FElement = element;
  FId = element->GetAttribute("Id");
  FMimeType = element->GetAttribute("MimeType");
  FEncoding = element->GetAttribute("Encoding");
  // Items follow document order, and the alternative of the variant gives the kind: 0 signature
  // properties, 1 manifest, 2 nested signature, 3 any other node. A nested Signature is loaded in
  // full, so this can recurse through its own Objects.
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    // An element only where IsDSigElement said so.
    auto* e = c->GetNodeType() == ELEMENT_NODE ? static_cast<TElXMLDOMElement*>(c) : nullptr;
    if (IsDSigElement(c, "SignatureProperties")) {
      auto& p = std::get<0>(FItems.emplace_back(std::make_unique<TElXMLSignatureProperties>()));
      p->LoadFromXML(e);
    } else if (IsDSigElement(c, "Manifest")) {
      auto& m = std::get<1>(FItems.emplace_back(std::make_unique<TElXMLManifest>()));
      m->LoadFromXML(e);
    } else if (IsDSigElement(c, "Signature")) {
      auto& s = std::get<2>(FItems.emplace_back(std::make_unique<TElXMLSignature>()));
      s->LoadFromXML(e);
    } else if (c->GetNodeType() == TEXT_NODE && Trim(c->GetNodeValue()).empty()) {
      // White-space text gives no item. TakeXAdESItems steps through children and items together
      // using the same test, so the two must be changed together.
      continue;
    } else {
      // Other content, comments and non-blank text included, is kept as a deep copy that the item
      // owns. It is not a node of the loaded document, so a pointer to the original never equals
      // it.
      FItems.emplace_back(std::unique_ptr<TElXMLDOMNode>(c->CloneNode(true)));
    }
  }
}

TElXMLDOMElement* TElXMLObject::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  NeedDocument(document);
  TElXMLDOMElement* e = document->CreateElementNS(SXMLDSigNamespace, "Object");
  FElement = e;
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (!FMimeType.empty()) e->SetAttribute("MimeType", FMimeType);
  if (!FEncoding.empty()) e->SetAttribute("Encoding", FEncoding);
  for (auto& item : FItems) {
    switch (item.index()) {
      case 0: TElXMLCustomFormatter::DoAppendElement(f, e, std::get<0>(item).get(), document); break;
      case 1: {
        // The manifest is saved by its own method here, not through DoAppendElement, so the
        // formatter level is entered and left by hand around it.
        TElXMLCustomFormatter::DoEnterElement(f, e);
        TElXMLDOMElement* m = std::get<1>(item)->SaveToXML(document, f);
        TElXMLCustomFormatter::DoLeaveElement(f);
        TElXMLCustomFormatter::DoAppendChild(f, e, m);
        break;
      }
      case 2: TElXMLCustomFormatter::DoAppendElement(f, e, std::get<2>(item).get(), document); break;
      // A copy made for the target document is appended, so the item keeps its own node and the
      // Object can be saved again, also into another document.
      default: e->AppendChild(std::get<3>(item)->CloneNodeTo(true, document)); break;
    }
  }
  return e;
}

int32_t TElXMLObjectList::Add(std::unique_ptr<TElXMLObject> object) {
  // Null is not stored, and -1 tells the caller so. Otherwise the result is the index of the new
  // last entry.
  if (!object) return -1;
  FList.push_back(std::move(object));
  return int32_t(FList.size()) - 1;
}

void TElXMLObjectList::Remove(int32_t index) {
  // Called only for its range check, which throws before erase could be given an invalid position.
  GetItem(index);
  FList.erase(FList.begin() + index);
}

TElXMLObject* TElXMLObjectList::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EElXMLSecurityError(SXMLIndexOutOfBoundsCode, "Index out of bounds (" + std::to_string(index) + ").");
  return FList[size_t(index)].get();
}

// ---- SignatureValue

void TElXMLSignatureValue::Clear() {
  FElement = nullptr;
  FId.clear();
  FValue.clear();
}

void TElXMLSignatureValue::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  CheckModelElement(element, "SignatureValue");
  FElement = element;
  FId = element->GetAttribute("Id");
  FValue = Base64TextToBytes(GetElementText(element));
}

TElXMLDOMElement* TElXMLSignatureValue::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  NeedDocument(document);
  TElXMLDOMElement* e = document->CreateElementNS(SXMLDSigNamespace, "SignatureValue");
  FElement = e;
  if (!FId.empty()) e->SetAttribute("Id", FId);
  // An empty value leaves the element present but without text, so SignatureValue has its place in
  // the tree before a signature has been computed.
  if (!FValue.empty()) TElXMLCustomFormatter::DoSetText(f, e, BytesToBase64Text(FValue), ttBase64);
  return e;
}

// ---- Signature

TElXMLSignature::TElXMLSignature()
    : FSignedInfo(std::make_unique<TElXMLSignedInfo>()), FSignatureValue(std::make_unique<TElXMLSignatureValue>()) {
  // This list exists from the start, unlike the key info, objects and properties, which appear on
  // demand. It is a raw pointer with a flag because a caller can replace it with a list of its
  // own.
  FQualifyingPropertiesReferences = new TElXMLQualifyingPropertiesReferenceList();
  FOwnsQualifyingPropertiesReferences = true;
}

TElXMLSignature::~TElXMLSignature() {
  ReleaseQualifyingProperties();
  ReleaseQualifyingPropertiesReferences();
}

// Deletes the model only if it is owned and always forgets it, so one lent through
// SetQualifyingProperties survives. The method below treats the reference list the same way.
void TElXMLSignature::ReleaseQualifyingProperties() {
  if (FOwnsQualifyingProperties) delete FQualifyingProperties;
  FQualifyingProperties = nullptr;
  FOwnsQualifyingProperties = false;
}

void TElXMLSignature::ReleaseQualifyingPropertiesReferences() {
  if (FOwnsQualifyingPropertiesReferences) delete FQualifyingPropertiesReferences;
  FQualifyingPropertiesReferences = nullptr;
  FOwnsQualifyingPropertiesReferences = false;
}

void TElXMLSignature::Clear() {
  FElement = nullptr;
  FId.clear();
  FQualifyingPropertiesObjectId.clear();
  FSignedInfo->Clear();
  FSignatureValue->Clear();
  FSignatureCompliance = xscDSIG;
  FKeyInfo.reset();
  FObjects.reset();
  ReleaseQualifyingProperties();
  // The list is emptied but stays in place, since only the constructor creates one here. That also
  // holds for a lent list: the caller's entries are removed.
  if (FQualifyingPropertiesReferences) FQualifyingPropertiesReferences->Clear();
}

TElXMLKeyInfo* TElXMLSignature::GetKeyInfo() {
  if (!FKeyInfo) {
    FKeyInfo = std::make_unique<TElXMLKeyInfo>();
    // The manager is passed on at creation. LoadFromXML goes through this getter, so the key info
    // has the manager before it reads its element.
    FKeyInfo->SetCryptoProviderManager(FCryptoProviderManager);
  }
  return FKeyInfo.get();
}

TElXMLObjectList* TElXMLSignature::GetObjects() {
  if (!FObjects) FObjects = std::make_unique<TElXMLObjectList>();
  return FObjects.get();
}

TElXMLQualifyingProperties* TElXMLSignature::GetQualifyingProperties() {
  if (!FQualifyingProperties) {
    const auto& factory = GetXAdESModelFactory();
    // The model comes from a factory that may not be set up. The result is then null, so callers
    // have to test it.
    if (!factory.CreateQualifyingProperties) return nullptr;
    // A model created on demand is of version 1.3.2. One read from a document takes its version
    // from the namespace of its element.
    FQualifyingProperties = factory.CreateQualifyingProperties(XAdES_v1_3_2).release();
    FOwnsQualifyingProperties = FQualifyingProperties != nullptr;
  }
  return FQualifyingProperties;
}

void TElXMLSignature::SetQualifyingProperties(TElXMLQualifyingProperties* qp) {
  // As with the references of SignedInfo, setting the same pointer again must not delete the
  // object that is about to be stored.
  if (qp == FQualifyingProperties) return;
  ReleaseQualifyingProperties();
  FQualifyingProperties = qp;
}

void TElXMLSignature::LeaveOutQualifyingProperties() {
  // Drops the model together with the Id of its Object. The list of references to properties kept
  // elsewhere is not touched, and saving still writes an Object if that list has entries.
  ReleaseQualifyingProperties();
  FQualifyingPropertiesObjectId.clear();
}

void TElXMLSignature::SetQualifyingPropertiesReferences(TElXMLQualifyingPropertiesReferenceList* list) {
  if (list == FQualifyingPropertiesReferences) return;
  ReleaseQualifyingPropertiesReferences();
  FQualifyingPropertiesReferences = list;
}

// Makes the properties around the given SignedProperties element the model, and returns true if
// the model now stands for exactly that element. It needs FElement, so the signature must have
// been loaded or saved before.
bool TElXMLSignature::UseQualifyingPropertiesOf(TElXMLDOMElement* signedProperties) {
  if (!signedProperties) return false;
  if (FQualifyingProperties && FQualifyingProperties->GetSignedPropertiesElement() == signedProperties) return true;
  TElXMLDOMNode* qp = signedProperties->GetParentNode();
  TElXMLDOMNode* object = qp ? qp->GetParentNode() : nullptr;
  // The element must sit exactly at Signature, Object, QualifyingProperties, SignedProperties,
  // with this signature at the top and both XAdES elements in one namespace. Properties inside a
  // nested signature or elsewhere in the document fail the parent test and leave the model as it
  // was.
  if (!object || !FElement || object->GetParentNode() != FElement || !IsDSigElement(object, "Object") ||
      qp->GetNodeType() != ELEMENT_NODE || qp->GetLocalName() != "QualifyingProperties" ||
      !IsXAdESNamespace(qp->GetNamespaceURI()) || signedProperties->GetLocalName() != "SignedProperties" ||
      signedProperties->GetNamespaceURI() != qp->GetNamespaceURI())
    return false;
  const auto& factory = GetXAdESModelFactory();
  if (!factory.CreateQualifyingProperties) return false;
  auto* source = static_cast<TElXMLDOMElement*>(qp);
  std::unique_ptr<TElXMLQualifyingProperties> model =
      factory.CreateQualifyingProperties(GetXAdESVersionByNamespace(source->GetNamespaceURI()));
  // The new model is loaded before the old one is released, so a load that throws leaves the
  // signature with the properties it had.
  model->LoadFromXML(source);
  ReleaseQualifyingProperties();
  FQualifyingProperties = model.release();
  FOwnsQualifyingProperties = true;
  FQualifyingPropertiesObjectId = static_cast<TElXMLDOMElement*>(object)->GetAttribute("Id");
  // Compares nodes, not content. A false result here comes after the model has already been
  // replaced, unlike the earlier ones.
  return FQualifyingProperties->GetSignedPropertiesElement() == signedProperties;
}

// Moves XAdES elements from the items of a loaded Object into the models and returns whether any
// were moved. Without the factory it does nothing, and the elements remain ordinary items that are
// saved back as copies.
bool TElXMLSignature::TakeXAdESItems(TElXMLObject& object) {
  const auto& factory = GetXAdESModelFactory();
  if (!factory.CreateQualifyingProperties || !factory.CreateQualifyingPropertiesReference) return false;
  // The first QualifyingProperties an Object holds is the model's, whatever
  // Object before it held references to properties kept elsewhere: those
  // are not followed, and must not hide the properties held here.
  if (FQualifyingProperties) return false;
  bool any = false;
  // Each child of the Object gave one item, white-space text none: walk
  // both together so that the models load the element of the document.
  auto& items = object.GetItems();
  size_t index = 0;
  // With children QualifyingProperties, blank text, QualifyingPropertiesReference and a foreign
  // element, the items are three. The first is taken and erased, the blank is skipped, the second
  // is taken at index 0 again, and the foreign one remains as the only item.
  for (TElXMLDOMNode* c = object.GetElement()->GetFirstChild(); c && index < items.size(); c = c->GetNextSibling()) {
    if (c->GetNodeType() == TEXT_NODE && Trim(c->GetNodeValue()).empty()) continue;
    bool taken = false;
    if (c->GetNodeType() == ELEMENT_NODE && IsXAdESNamespace(c->GetNamespaceURI())) {
      auto* source = static_cast<TElXMLDOMElement*>(c);
      TSBXAdESVersion version = GetXAdESVersionByNamespace(source->GetNamespaceURI());
      // A second QualifyingProperties stays an item of the Object: the
      // model holds one, and a reference that covers the other's
      // SignedProperties moves it there (UseQualifyingPropertiesOf).
      if (source->GetLocalName() == "QualifyingProperties" &&
          !(FQualifyingProperties && !FQualifyingProperties->IsEmpty())) {
        ReleaseQualifyingProperties();
        FQualifyingPropertiesObjectId = object.GetId();
        FQualifyingProperties = factory.CreateQualifyingProperties(version).release();
        FOwnsQualifyingProperties = true;
        FQualifyingProperties->LoadFromXML(source);
        taken = true;
      } else if (source->GetLocalName() == "QualifyingPropertiesReference") {
        auto r = factory.CreateQualifyingPropertiesReference(version);
        r->LoadFromXML(source);
        FQualifyingPropertiesReferences->Add(std::move(r));
        taken = true;
      }
    }
    if (taken) {
      // The next item moves into this index, so the index advances only when nothing was taken.
      // Moving it here as well would pair later children with the wrong items.
      items.erase(items.begin() + long(index));
      any = true;
    } else {
      index++;
    }
  }
  return any;
}

void TElXMLSignature::LoadFromXML(TElXMLDOMElement* element) {
  // The old content goes before any check, so a refused element leaves the signature empty.
  Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  FSignatureCompliance = xscDSIG;
  if (!IsDSigElement(element, "Signature")) {
    const std::string ns = element->GetNamespaceURI();
    // The only other accepted root is the EBICS AuthSignature. Its namespace selects the
    // compliance, which saving uses to write the same kind of root.
    if (element->GetLocalName() != "AuthSignature")
      throw EElXMLSecurityError(SXMLInvalidElementCode, SXMLInvalidElement);
    // Exact versions come first and the prefix last. For example, urn:org:ebics:H005 gives
    // xscEBICS_H5, while urn:org:ebics:H006 matches only the prefix and gives the general
    // xscEBICS.
    if (ns == SXMLEBICSH3Namespace)
      FSignatureCompliance = xscEBICS_H3;
    else if (ns == kEBICSH4)
      FSignatureCompliance = xscEBICS_H4;
    else if (ns == kEBICSH5)
      FSignatureCompliance = xscEBICS_H5;
    else if (ns.starts_with(kEBICSPrefix))
      FSignatureCompliance = xscEBICS;
    else
      throw EElXMLSecurityError(SXMLInvalidElementCode, SXMLInvalidElement);
  }
  FElement = element;
  FId = element->GetAttribute("Id");
  // A child that is absent does not throw: its model keeps the empty state from Clear.
  if (TElXMLDOMElement* e = FindDSigChildElement(element, "SignedInfo")) FSignedInfo->LoadFromXML(e);
  if (TElXMLDOMElement* e = FindDSigChildElement(element, "SignatureValue")) FSignatureValue->LoadFromXML(e);
  if (TElXMLDOMElement* e = FindDSigChildElement(element, "KeyInfo")) GetKeyInfo()->LoadFromXML(e);
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (!IsDSigElement(c, "Object")) continue;
    auto object = std::make_unique<TElXMLObject>();
    object->LoadFromXML(static_cast<TElXMLDOMElement*>(c));
    // An Object that held only XAdES properties lives on as the XAdES
    // model and its QualifyingPropertiesObjectId; saving writes it again.
    if (TakeXAdESItems(*object) && object->GetItems().empty()) continue;
    // An Object from which only some items were taken is kept with the rest. One with nothing in
    // it is not stored.
    if (!object->IsEmpty()) GetObjects()->Add(std::move(object));
  }
}

TElXMLDOMElement* TElXMLSignature::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  NeedDocument(document);
  std::string ns;
  // An empty ns after this switch means the standard Signature root. Only the root changes its
  // name and namespace for EBICS; the elements below it stay in the signature namespace.
  switch (FSignatureCompliance) {
    case xscEBICS_H3: ns = SXMLEBICSH3Namespace; break;
    case xscEBICS_H4: ns = kEBICSH4; break;
    case xscEBICS_H5: ns = kEBICSH5; break;
    // The general value does not say which version it was, so the namespace is taken from the
    // document element if that is an EBICS one. Any other document, or one without a root element,
    // gets the H003 namespace.
    case xscEBICS: {
      TElXMLDOMElement* de = document->GetDocumentElement();
      std::string dn = de ? de->GetNamespaceURI() : std::string();
      ns = dn.starts_with(kEBICSPrefix) || dn == SXMLEBICSH3Namespace ? dn : SXMLEBICSH3Namespace;
      break;
    }
    default: break;
  }
  std::unique_ptr<TElXMLDOMElement> root(
      ns.empty() ? document->CreateElementNS(SXMLDSigNamespace, "Signature")
                 : document->CreateElementNS(ns, "AuthSignature"));
  FElement = root.get();
  DeclarePrefixListNamespaces(root.get(), FNamespacePrefixes, SXMLDSigNamespace);
  if (!FId.empty()) root->SetAttribute("Id", FId);
  TElXMLCustomFormatter::DoAppendElement(f, root.get(), FSignatureValue.get(), document);
  if (FKeyInfo && !FKeyInfo->IsEmpty()) TElXMLCustomFormatter::DoAppendElement(f, root.get(), FKeyInfo.get(), document);
  if (FQualifyingProperties || (FQualifyingPropertiesReferences && FQualifyingPropertiesReferences->GetCount() > 0)) {
    // A reference that is already set is kept. Otherwise it is made before the Object is written,
    // because the setup may give the properties an Id and a Target that the output has to contain.
    if (!FSignedInfo->GetSignedPropertiesReference()) SetUpSignedPropertiesReference();
    TElXMLDOMElement* obj = document->CreateElementNS(SXMLDSigNamespace, "Object");
    if (!FQualifyingPropertiesObjectId.empty()) obj->SetAttribute("Id", FQualifyingPropertiesObjectId);
    TElXMLCustomFormatter::DoEnterElement(f, root.get());
    if (FQualifyingProperties && !FQualifyingProperties->IsEmpty())
      TElXMLCustomFormatter::DoAppendElement(f, obj, FQualifyingProperties, document);
    if (FQualifyingPropertiesReferences)
      for (int32_t i = 0; i < FQualifyingPropertiesReferences->GetCount(); i++)
        TElXMLCustomFormatter::DoAppendElement(f, obj, FQualifyingPropertiesReferences->GetItem(i), document);
    TElXMLCustomFormatter::DoLeaveElement(f);
    TElXMLCustomFormatter::DoAppendChild(f, root.get(), obj);
    if (FQualifyingProperties && !FQualifyingProperties->IsEmpty())
      if (TElXMLDOMElement* sp = FQualifyingProperties->GetSignedPropertiesElement()) {
        // The element of the signed properties exists only now that the model has been saved. Any
        // earlier data is cleared so that the reference takes its content from this element. It is
        // not null here, because the setup above either sets it or throws.
        TElXMLReference* r = FSignedInfo->GetSignedPropertiesReference();
        r->SetData(ByteArray());
        r->SetDataNode(sp);
      }
  }
  if (FObjects)
    for (int32_t i = 0; i < FObjects->GetCount(); i++)
      if (!FObjects->GetItem(i)->IsEmpty())
        TElXMLCustomFormatter::DoAppendElement(f, root.get(), FObjects->GetItem(i), document);
  // SignedInfo comes first in the document but is written last, because the steps above create its
  // reference to the signed properties and attach the element to it. Writing it earlier would
  // leave that out.
  TElXMLCustomFormatter::DoInsertElementBefore(f, root.get(), root->GetFirstChild(), FSignedInfo.get(), document);
  return root.release();
}

// Builds the reference through which the signature covers its XAdES SignedProperties. Exactly one
// source may supply them, the model or one of the referenced properties; none or several is an
// error. Without a model and without references it does nothing.
void TElXMLSignature::SetUpSignedPropertiesReference() {
  bool haveRefs = FQualifyingPropertiesReferences && FQualifyingPropertiesReferences->GetCount() > 0;
  if (!FQualifyingProperties && !haveRefs) return;
  // A model of any version but 1.1.1 counts as having SignedProperties even when none are set yet.
  // A 1.1.1 model counts only if it has them, so there the references may supply them instead.
  bool found = FQualifyingProperties &&
               (FQualifyingProperties->GetXAdESVersion() != XAdES_v1_1_1 || FQualifyingProperties->HasSignedProperties());
  if (haveRefs)
    for (int32_t i = 0; i < FQualifyingPropertiesReferences->GetCount(); i++) {
      TElXMLDOMElement* qp = FQualifyingPropertiesReferences->GetItem(i)->GetQualifyingPropertiesElement();
      if (!qp || !FindChildElementByName(qp, "SignedProperties")) continue;
      if (found)
        throw EElXMLSecurityError(SXMLSignedPropertiesInManyCode,
                                  "SignatureProperties element exist in more than one QualifyingProperties.");
      found = true;
    }
  if (!found)
    throw EElXMLSecurityError(SXMLSignedPropertiesMissingCode,
                              "SignatureProperties element doesn't exist in QualifyingProperties.");
  if (FQualifyingProperties && !FQualifyingProperties->IsEmpty()) {
    if (FId.empty()) {
      FId = RandomIdText("Signature-");
      // While saving, the root was given its attributes before this call, when FId was still
      // empty. The new Id is therefore also written to the element, or the Target set below would
      // point to nothing.
      if (FElement) FElement->SetAttribute("Id", FId);
    }
    // The Target names the signature the properties belong to. A value already set by the caller
    // or read from a document is kept.
    if (FQualifyingProperties->GetTarget().empty()) FQualifyingProperties->SetTarget("#" + FId);
  }
  auto ref = std::make_unique<TElXMLReference>();
  if (!FQualifyingProperties ||
      (FQualifyingProperties->GetXAdESVersion() == XAdES_v1_1_1 && !FQualifyingProperties->HasSignedProperties())) {
    for (int32_t i = 0; haveRefs && i < FQualifyingPropertiesReferences->GetCount(); i++) {
      TElXMLDOMElement* qp = FQualifyingPropertiesReferences->GetItem(i)->GetQualifyingPropertiesElement();
      if (!qp) continue;
      ref->SetType(GetSignedPropertiesTypeURI(GetXAdESVersionByNamespace(qp->GetNamespaceURI())));
      TElXMLDOMElement* sp = FindChildElementByName(qp, "SignedProperties");
      ref->SetDataNode(sp);
      if (sp) {
        std::string id = sp->GetAttribute("Id");
        if (id.empty()) {
          id = RandomIdText("SignedProperties-");
          // The new Id is written into the referenced element itself, so that the URI made from it
          // can be resolved there.
          sp->SetAttribute("Id", id);
        }
        ref->SetURI("#" + id);
      }
      break;
    }
  } else {
    ref->SetType(GetSignedPropertiesTypeURI(FQualifyingProperties->GetXAdESVersion()));
    std::string id = FQualifyingProperties->GetSignedPropertiesId();
    if (id.empty()) {
      id = RandomIdText("SignedProperties-");
      // The Id is stored in the model, which writes it out when it is saved later. The data node
      // is not set in this branch, since SaveToXMLEx attaches the element once it exists.
      FQualifyingProperties->SetSignedPropertiesId(id);
    }
    ref->SetURI("#" + id);
  }
  FSignedInfo->SetSignedPropertiesReference(std::move(ref));
}

}  // namespace ovik
