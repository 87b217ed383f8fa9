/*
 * Maps the XAdES time-stamp elements between the DOM and objects, in three shapes: hash-data infos
 * with one token for 1.1.1, includes with one token for 1.2.2, and includes with lists of tokens
 * for 1.3.2 and 1.4.1. AddFromElement picks the shape from the version, loads it and appends it to
 * the list. The order of the loaded children is kept, because the digest is computed over them in
 * that order. Single-token shapes create their token objects on first access, so saving and the
 * emptiness tests look at the content and not just at whether an object exists.
 */
#include "xml/xades/xades_timestamps.h"

#include "crypto/front/hash_function.h"
#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

namespace {

// Loads a new item from the element and appends it; freed when loading raises.
template <class T, class L>
void LoadItemInto(L& list, TSBXAdESVersion version, TElXMLDOMElement* element, const char* name = nullptr) {
  // Both branches are compiled for every T, so an item type must be constructible from a version
  // alone and from a version with a name.
  auto item = name ? std::make_unique<T>(version, name) : std::make_unique<T>(version);
  item->LoadFromXML(element);
  list.Add(std::move(item));
}

TElXMLCanonicalizationMethod LoadCanonicalizationMethod(TElXMLDOMElement* element) {
  TElXMLDOMElement* c = FindDSigChildElement(element, "CanonicalizationMethod");
  // A missing CanonicalizationMethod gives xcmCanon, the same value that
  // TElXMLIncludeTimestamp::Clear sets.
  return c ? URIToCanonicalizationMethod(c->GetAttribute("Algorithm")) : xcmCanon;
}

void SaveCanonicalizationMethod(TElXMLCanonicalizationMethod method, TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                TElXMLCustomFormatter* f) {
  // With xcmNone there is no algorithm to name, so the element is left out altogether.
  if (method == xcmNone) return;
  TElXMLDOMElement* c = d->CreateElementNS(SXMLDSigNamespace, "CanonicalizationMethod");
  c->SetAttribute("Algorithm", CanonicalizationMethodToURI(method));
  TElXMLCustomFormatter::DoAppendChild(f, e, c);
}

// The lazy token children of the 1.1.1 and 1.2.2 shapes.
void LoadTokenChildren(TElXMLAdESElement& owner, TElXMLDOMElement* element,
                       const std::function<TElXMLEncapsulatedPKIData*()>& encapsulated,
                       const std::function<TElXMLAnyType*()>& xml) {
  // The getters come in as functions so that a slot is created only when its child element is
  // present; an absent token leaves the slot null.
  if (TElXMLDOMElement* c = FindChildElementNS(element, "EncapsulatedTimeStamp", owner.GetNamespaceURI()))
    encapsulated()->LoadFromXML(c);
  if (TElXMLDOMElement* c = FindChildElementNS(element, "XMLTimeStamp", owner.GetNamespaceURI())) xml()->LoadFromXML(c);
}

void SaveTokenChildren(TElXMLEncapsulatedPKIData* encapsulated, TElXMLAnyType* xml, TElXMLDOMElement* e,
                       TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  // A slot can exist and still be empty, for example when a getter was called but nothing was set
  // or a request failed. Such a slot writes no element.
  if (encapsulated && !encapsulated->IsEmpty()) TElXMLCustomFormatter::DoAppendElement(f, e, encapsulated, d);
  if (xml && !xml->IsEmpty()) TElXMLCustomFormatter::DoAppendElement(f, e, xml, d);
}

// The slot keeps ownership. The returned pointer is valid until the slot is reset, which the Clear
// methods do.
template <class T>
T* Lazy(std::unique_ptr<T>& slot, TSBXAdESVersion version, const char* name) {
  if (!slot) slot = std::make_unique<T>(version, name);
  return slot.get();
}

}  // namespace

// ---------------------------------------------------------------------------

TElXMLHashDataInfo::TElXMLHashDataInfo(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESElement(version, elementName), FTransforms(std::make_unique<TElXMLTransformChain>(FNamespaceURI)) {}

TElXMLHashDataInfo::~TElXMLHashDataInfo() = default;

void TElXMLHashDataInfo::Clear() {
  FURI.clear();
  FTransforms->Clear();
  TElXMLAdESElement::Clear();
}

void TElXMLHashDataInfo::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  // This shape spells the attribute in lower case, unlike the URI of an Include.
  FURI = element->GetAttribute("uri");
  if (TElXMLDOMElement* t = FindChild(element, "Transforms")) FTransforms->LoadFromXML(t);
}

void TElXMLHashDataInfo::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  // The attribute is written even when the URI is empty.
  e->SetAttribute("uri", FURI);
  TElXMLCustomFormatter::DoAppendElement(f, e, FTransforms.get(), d);
}

std::unique_ptr<TElXMLAdESElement> TElXMLHashDataInfo::CreateInstance(TSBXAdESVersion version) const {
  // The new object takes the requested version only; neither the content nor the element name of
  // this one is carried over.
  return std::make_unique<TElXMLHashDataInfo>(version);
}

// ---------------------------------------------------------------------------

TElXMLInclude::TElXMLInclude(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESElement(version, elementName) {}

void TElXMLInclude::Clear() {
  FURI.clear();
  FData.clear();
  // The node and the reference are only pointed to, so they are forgotten here and not freed.
  FTargetNode = nullptr;
  FReference = nullptr;
  FReferencedData = false;
  TElXMLAdESElement::Clear();
}

void TElXMLInclude::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  // Case and surrounding spaces do not matter: " True " and "1" both give true. Any other value,
  // or no attribute, gives false.
  std::string rd = LowerCase(Trim(element->GetAttribute("referencedData")));
  FReferencedData = rd == "true" || rd == "1";
  FURI = element->GetAttribute("URI");
  // The lower-case spelling is accepted on reading; saving writes URI in upper case.
  if (FURI.empty()) FURI = element->GetAttribute("uri");
}

void TElXMLInclude::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument*, TElXMLCustomFormatter*) {
  e->SetAttribute("URI", FURI);
  // The attribute is written when the include concerns a Reference, since only then must a reader
  // know whether the element or the data behind it is covered. For any other target it is omitted,
  // which loads back as false.
  if (FReferencedData) {
    e->SetAttribute("referencedData", "true");
  } else if (FReference) {
    e->SetAttribute("referencedData", "false");
  } else if (FTargetNode && FTargetNode->GetNodeType() == ELEMENT_NODE &&
             FTargetNode->GetNamespaceURI() == SXMLDSigNamespace && LowerCase(FTargetNode->GetLocalName()) == "reference") {
    e->SetAttribute("referencedData", "false");
  }
}

std::unique_ptr<TElXMLAdESElement> TElXMLInclude::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLInclude>(version);
}

// ---------------------------------------------------------------------------

TElXMLTimestamp::TElXMLTimestamp(TSBXAdESVersion version, const std::string& elementName, bool useV141Namespace)
    : TElXMLCustomTimestamp(version, elementName, useV141Namespace) {}

TElXMLTimestamp::~TElXMLTimestamp() = default;

void TElXMLTimestamp::Clear() {
  // The infos and both token slots go, so pointers obtained earlier from the getters are no longer
  // valid.
  FHashDataInfos.Clear();
  FEncapsulatedTimeStamp.reset();
  FXMLTimeStamp.reset();
  TElXMLCustomTimestamp::Clear();
}

TElXMLEncapsulatedPKIData* TElXMLTimestamp::GetEncapsulatedTimeStamp() {
  return Lazy(FEncapsulatedTimeStamp, FXAdESVersion, "EncapsulatedTimeStamp");
}

TElXMLAnyType* TElXMLTimestamp::GetXMLTimeStamp() { return Lazy(FXMLTimeStamp, FXAdESVersion, "XMLTimeStamp"); }

void TElXMLTimestamp::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  LoadTokenChildren(*this, element, [this] { return GetEncapsulatedTimeStamp(); }, [this] { return GetXMLTimeStamp(); });
  // Both kinds of child end up in one list in document order, which is the order HashCoveredData
  // digests them in.
  for (TElXMLDOMElement* c : ChildElements(element)) {
    if (LocalNameIs(c, "hashdatainfo")) {
      LoadItemInto<TElXMLHashDataInfo>(FHashDataInfos, FXAdESVersion, c);
    } else if (LocalNameIs(c, "include")) {
      // A 1.2.2-style child in a 1.1.1 element: only its URI is kept.
      auto h = std::make_unique<TElXMLHashDataInfo>(FXAdESVersion);
      h->SetURI(c->GetAttribute("URI"));
      FHashDataInfos.Add(std::move(h));
    }
  }
}

void TElXMLTimestamp::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  // The covered data is written before the token.
  for (int32_t i = 0; i < FHashDataInfos.GetCount(); ++i)
    TElXMLCustomFormatter::DoAppendElement(f, e, FHashDataInfos.GetItem(i), d);
  SaveTokenChildren(FEncapsulatedTimeStamp.get(), FXMLTimeStamp.get(), e, d, f);
}

bool TElXMLTimestamp::IsEmpty() const {
  // A token object that exists but holds nothing counts as empty, so merely calling a getter does
  // not make the time-stamp non-empty.
  return FHashDataInfos.GetCount() == 0 && (!FXMLTimeStamp || FXMLTimeStamp->IsEmpty()) &&
         (!FEncapsulatedTimeStamp || FEncapsulatedTimeStamp->IsEmpty());
}

std::unique_ptr<TElXMLAdESElement> TElXMLTimestamp::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLTimestamp>(version);
}

// ---------------------------------------------------------------------------

void TElXMLIncludeTimestamp::Clear() {
  FId.clear();
  // Returns to the value that loading gives when the element names no method.
  FCanonicalizationMethod = xcmCanon;
  FIncludes.Clear();
  TElXMLCustomTimestamp::Clear();
}

void TElXMLIncludeTimestamp::LoadIncludePart(TElXMLDOMElement* element) {
  FId = element->GetAttribute("Id");
  // The method is kept on the time-stamp and not on the includes; HashIncludes passes it to each
  // of them.
  FCanonicalizationMethod = LoadCanonicalizationMethod(element);
  for (TElXMLDOMElement* c : ChildElements(element))
    if (LocalNameIs(c, "include")) LoadItemInto<TElXMLInclude>(FIncludes, FXAdESVersion, c);
}

void TElXMLIncludeTimestamp::SaveIncludePart(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  // Includes come first and the canonicalization method after them; both callers write the tokens
  // last, in line with the sequence in the schema.
  for (int32_t i = 0; i < FIncludes.GetCount(); ++i)
    TElXMLCustomFormatter::DoAppendElement(f, e, FIncludes.GetItem(i), d);
  SaveCanonicalizationMethod(FCanonicalizationMethod, e, d, f);
}

// ---------------------------------------------------------------------------

TElXMLTimestamp_v1_2_2::TElXMLTimestamp_v1_2_2(TSBXAdESVersion version, const std::string& elementName,
                                               bool useV141Namespace)
    : TElXMLIncludeTimestamp(version, elementName, useV141Namespace) {}

TElXMLTimestamp_v1_2_2::~TElXMLTimestamp_v1_2_2() = default;

void TElXMLTimestamp_v1_2_2::Clear() {
  // The token slots belong to this class; the Id, the method and the includes are cleared by the
  // base class.
  FEncapsulatedTimeStamp.reset();
  FXMLTimeStamp.reset();
  TElXMLIncludeTimestamp::Clear();
}

TElXMLEncapsulatedPKIData* TElXMLTimestamp_v1_2_2::GetEncapsulatedTimeStamp() {
  // Calling this on a time-stamp without a token creates an empty one. Code that only wants to
  // know whether a token exists tests the field, as GetTSPInfo does.
  return Lazy(FEncapsulatedTimeStamp, FXAdESVersion, "EncapsulatedTimeStamp");
}

TElXMLAnyType* TElXMLTimestamp_v1_2_2::GetXMLTimeStamp() { return Lazy(FXMLTimeStamp, FXAdESVersion, "XMLTimeStamp"); }

void TElXMLTimestamp_v1_2_2::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  LoadTokenChildren(*this, element, [this] { return GetEncapsulatedTimeStamp(); }, [this] { return GetXMLTimeStamp(); });
  LoadIncludePart(element);
}

void TElXMLTimestamp_v1_2_2::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  SaveIncludePart(e, d, f);
  SaveTokenChildren(FEncapsulatedTimeStamp.get(), FXMLTimeStamp.get(), e, d, f);
}

bool TElXMLTimestamp_v1_2_2::IsEmpty() const {
  // Includes without a token already make the time-stamp non-empty, as does a token without
  // includes.
  return IsIncludePartEmpty() && (!FEncapsulatedTimeStamp || FEncapsulatedTimeStamp->IsEmpty()) &&
         (!FXMLTimeStamp || FXMLTimeStamp->IsEmpty());
}

std::unique_ptr<TElXMLAdESElement> TElXMLTimestamp_v1_2_2::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLTimestamp_v1_2_2>(version);
}

// ---------------------------------------------------------------------------

TElXMLGenericTimestamp::TElXMLGenericTimestamp(TSBXAdESVersion version, const std::string& elementName,
                                               bool useV141Namespace)
    : TElXMLIncludeTimestamp(version, elementName, useV141Namespace) {}

TElXMLGenericTimestamp::~TElXMLGenericTimestamp() = default;

void TElXMLGenericTimestamp::Clear() {
  // The client list goes too, so clients have to be added again after a Clear and before
  // TimestampWithClients.
  FTSPClients.Clear();
  FEncapsulatedTimeStamps.Clear();
  FXMLTimeStamps.Clear();
  TElXMLIncludeTimestamp::Clear();
}

void TElXMLGenericTimestamp::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  LoadIncludePart(element);
  // Children are made without the v1.4.1 flag: those of a 1.4.1 element
  // are expected in the 1.3.2 namespace.
  for (TElXMLDOMElement* c : ChildElements(element)) {
    // Names are compared by local name, and each match appends, so an element with several tokens
    // keeps them all in document order within their list.
    if (LocalNameIs(c, "encapsulatedtimestamp"))
      LoadItemInto<TElXMLEncapsulatedPKIData>(FEncapsulatedTimeStamps, FXAdESVersion, c, "EncapsulatedTimeStamp");
    else if (LocalNameIs(c, "xmltimestamp"))
      LoadItemInto<TElXMLAnyType>(FXMLTimeStamps, FXAdESVersion, c, "XMLTimeStamp");
  }
}

void TElXMLGenericTimestamp::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  SaveIncludePart(e, d, f);
  for (int32_t i = 0; i < FEncapsulatedTimeStamps.GetCount(); ++i) {
    TElXMLEncapsulatedPKIData* t = FEncapsulatedTimeStamps.GetItem(i);
    // Empty items are passed over without being removed: a list of three with an empty one in the
    // middle writes two elements and still holds three items.
    if (t->IsEmpty()) continue;
    // An item may have been put in the list under another element name. Setting it here makes the
    // written child one that LoadFromXML recognizes.
    t->SetElementName("EncapsulatedTimeStamp");
    TElXMLCustomFormatter::DoAppendElement(f, e, t, d);
  }
  for (int32_t i = 0; i < FXMLTimeStamps.GetCount(); ++i) {
    TElXMLAnyType* t = FXMLTimeStamps.GetItem(i);
    if (t->IsEmpty()) continue;
    t->SetElementName("XMLTimeStamp");
    TElXMLCustomFormatter::DoAppendElement(f, e, t, d);
  }
}

bool TElXMLGenericTimestamp::IsEmpty() const {
  // The token lists are judged by their count, not by content as in the older shapes, so a list
  // holding one empty token makes this false.
  return IsIncludePartEmpty() && FEncapsulatedTimeStamps.GetCount() == 0 && FXMLTimeStamps.GetCount() == 0;
}

std::unique_ptr<TElXMLAdESElement> TElXMLGenericTimestamp::CreateInstance(TSBXAdESVersion version) const {
  // Built from the version alone, so neither the element name nor the 1.4.1 namespace flag of this
  // object is passed on.
  return std::make_unique<TElXMLGenericTimestamp>(version);
}

// ---------------------------------------------------------------------------

int32_t TElXMLCustomTimestampList::AddFromElement(TElXMLDOMElement* element, TSBXAdESVersion version,
                                                  const std::string& name) {
  std::unique_ptr<TElXMLCustomTimestamp> ts;
  switch (version) {
    case XAdES_v1_1_1: ts = std::make_unique<TElXMLTimestamp>(version, name); break;
    case XAdES_v1_2_2: ts = std::make_unique<TElXMLTimestamp_v1_2_2>(version, name); break;
    case XAdES_v1_3_2:
    case XAdES_v1_4_1: {
      // The 1.4.1 namespace needs both one of these three names and an element that is really in
      // that namespace. An ArchiveTimeStamp in the 1.3.2 namespace gives false, even when the
      // version is 1.4.1.
      bool v141 = (name == "ArchiveTimeStamp" || name == "SigAndRefsTimeStampV2" || name == "RefsOnlyTimeStampV2") &&
                  element && element->GetNamespaceURI() == SXAdES141Namespace;
      ts = std::make_unique<TElXMLGenericTimestamp>(version, name, v141);
      break;
    }
    // An unknown version raises before anything is created, so the list is unchanged.
    default: RaiseXAdESError(SXAdESVersionNotSupportedCode, "XAdES version not supported.");
  }
  // Loading comes before Add: if it raises, the new object is freed and no half-loaded time-stamp
  // reaches the list.
  ts->LoadFromXML(element);
  return Add(std::move(ts));
}

}  // namespace ovik
