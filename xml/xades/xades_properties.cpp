/*
 * Reads and writes the counter signature, data object format, commitment type and production place
 * elements of XAdES, moving each between a DOM element and plain fields. Loading calls LoadBase
 * first and then picks out the children it knows, and saving leaves out optional parts that are
 * empty. The production place also has a text form, in which its fields pass through a relative
 * distinguished name and a descriptor map that ties names such as CITY to attribute types. The
 * functions for that form take plain strings and pointers instead of the class, so they also serve
 * a place that has a street.
 */
#include "xml/xades/xades_properties.h"

#include <typeinfo>

#include "asn1/oid_tables.h"
#include "names/names_errors.h"
#include "names/rdn.h"
#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

TElXMLCounterSignature::TElXMLCounterSignature(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "CounterSignature") {}

TElXMLCounterSignature::~TElXMLCounterSignature() { ReleaseSignature(); }

// Deletes the element only when it is owned: a loaded signature is a node of its document's tree,
// and deleting it here would free it twice. Both fields are reset, so a second call, as when Clear
// is followed by the destructor, does nothing.
void TElXMLCounterSignature::ReleaseSignature() {
  if (FOwnsSignature) delete FSignature;
  FSignature = nullptr;
  FOwnsSignature = false;
}

void TElXMLCounterSignature::SetSignature(TElXMLDOMElement* signature, bool owns) {
  // Passing the pointer already held changes only the ownership; releasing first would delete the
  // very element about to be kept.
  if (signature != FSignature) ReleaseSignature();
  FSignature = signature;
  // A null signature is never recorded as owned, whatever the caller passes.
  FOwnsSignature = owns && signature;
}

void TElXMLCounterSignature::Clear() {
  ReleaseSignature();
  TElXMLAdESElement::Clear();
}

void TElXMLCounterSignature::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  // The node found stays part of the document behind element, so it is borrowed: that document
  // must live as long as the signature is used through this object.
  FSignature = FindDSigChildElement(element, "Signature");
  FOwnsSignature = false;
}

void TElXMLCounterSignature::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  // A deep clone made for the target document is appended, so the signature held here stays where
  // it is and the object can be saved again.
  if (FSignature) TElXMLCustomFormatter::DoAppendChild(f, e, FSignature->CloneNodeTo(true, d));
}

std::unique_ptr<TElXMLAdESElement> TElXMLCounterSignature::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCounterSignature>(version);
}

// ---------------------------------------------------------------------------

TElXMLDataObjectFormat::TElXMLDataObjectFormat(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "DataObjectFormat") {}

TElXMLDataObjectFormat::~TElXMLDataObjectFormat() = default;

// Creates the identifier on demand. SaveContent, IsEmpty and Clear test the pointer instead of
// calling this, so they create nothing, and an identifier that was created but never filled is
// neither written nor counted as content.
TElXMLObjectIdentifier* TElXMLDataObjectFormat::GetObjectIdentifier() {
  if (!FObjectIdentifier) FObjectIdentifier = std::make_unique<TElXMLObjectIdentifier>(FXAdESVersion);
  return FObjectIdentifier.get();
}

void TElXMLDataObjectFormat::Clear() {
  FObjectReference.clear();
  FDescription.clear();
  FMimeType.clear();
  FEncoding.clear();
  // Emptied in place and not deleted, so a pointer handed out earlier by GetObjectIdentifier stays
  // usable after Clear.
  if (FObjectIdentifier) FObjectIdentifier->Clear();
  TElXMLAdESElement::Clear();
}

void TElXMLDataObjectFormat::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FObjectReference = element->GetAttribute("ObjectReference");
  FDescription = ChildText(element, "Description");
  FMimeType = ChildText(element, "MimeType");
  FEncoding = ChildText(element, "Encoding");
  if (TElXMLDOMElement* c = FindChild(element, "ObjectIdentifier")) GetObjectIdentifier()->LoadFromXML(c);
}

void TElXMLDataObjectFormat::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  // The reference is set even when it is empty, while the child elements below are left out when
  // they have no content.
  e->SetAttribute("ObjectReference", FObjectReference);
  // Description, ObjectIdentifier, MimeType and Encoding go out in the sequence the XAdES schema
  // prescribes; keep this order when editing.
  if (!FDescription.empty()) AppendText(e, d, f, "Description", FDescription);
  if (FObjectIdentifier && !FObjectIdentifier->IsEmpty())
    TElXMLCustomFormatter::DoAppendElement(f, e, FObjectIdentifier.get(), d);
  if (!FMimeType.empty()) AppendText(e, d, f, "MimeType", FMimeType);
  if (!FEncoding.empty()) AppendText(e, d, f, "Encoding", FEncoding);
}

bool TElXMLDataObjectFormat::IsEmpty() const {
  return FObjectReference.empty() && FDescription.empty() && FMimeType.empty() && FEncoding.empty() &&
         (!FObjectIdentifier || FObjectIdentifier->IsEmpty());
}

std::unique_ptr<TElXMLAdESElement> TElXMLDataObjectFormat::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLDataObjectFormat>(version);
}

void TElXMLDataObjectFormat::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLDataObjectFormat*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  if (s == this) return;
  FObjectReference = s->FObjectReference;
  FDescription = s->FDescription;
  FMimeType = s->FMimeType;
  FEncoding = s->FEncoding;
  // When the source has no identifier, one that exists here is emptied, not removed: the contents
  // then match and earlier pointers to it stay good.
  if (s->FObjectIdentifier) GetObjectIdentifier()->Assign(*s->FObjectIdentifier);
  else if (FObjectIdentifier) FObjectIdentifier->Clear();
}

// ---------------------------------------------------------------------------

TElXMLCommitmentTypeIndication::TElXMLCommitmentTypeIndication(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "CommitmentTypeIndication"),
      FCommitmentTypeId(std::make_unique<TElXMLObjectIdentifier>(version, "CommitmentTypeId")) {}

TElXMLCommitmentTypeIndication::~TElXMLCommitmentTypeIndication() = default;

void TElXMLCommitmentTypeIndication::Clear() {
  FCommitmentTypeId->Clear();
  FCommitmentTypeQualifiers.Clear();
  FObjectReferences.clear();
  FAllSignedDataObjects = false;
  TElXMLAdESElement::Clear();
}

void TElXMLCommitmentTypeIndication::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  if (TElXMLDOMElement* c = FindChild(element, "CommitmentTypeId")) FCommitmentTypeId->LoadFromXML(c);
  // Only the presence of the element counts; its content is not looked at.
  FAllSignedDataObjects = FindChild(element, "AllSignedDataObjects") != nullptr;
  for (TElXMLDOMElement* c : ChildElements(element))
    if (LocalNameIs(c, "objectreference")) FObjectReferences.push_back(Trim(GetElementText(c)));
  if (TElXMLDOMElement* qs = FindChild(element, "CommitmentTypeQualifiers"))
    for (TElXMLDOMElement* c : ChildElements(qs)) {
      if (!LocalNameIs(c, "commitmenttypequalifier")) continue;
      // A qualifier joins the list only after it has loaded, so an exception in LoadFromXML leaves
      // no half-read entry behind.
      auto q = std::make_unique<TElXMLCommitmentTypeQualifier>(FXAdESVersion);
      q->LoadFromXML(c);
      FCommitmentTypeQualifiers.Add(std::move(q));
    }
}

void TElXMLCommitmentTypeIndication::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                 TElXMLCustomFormatter* f) {
  TElXMLCustomFormatter::DoAppendElement(f, e, FCommitmentTypeId.get(), d);
  // The flag and the references are alternatives: with the flag set, references in the list stay
  // in the object but are not written.
  if (FAllSignedDataObjects)
    TElXMLCustomFormatter::DoAppendChild(f, e, d->CreateElementNS(FNamespaceURI, "AllSignedDataObjects"));
  else
    for (const std::string& r : FObjectReferences) AppendText(e, d, f, "ObjectReference", r);
  if (FCommitmentTypeQualifiers.GetCount() == 0) return;
  TElXMLDOMElement* qs = d->CreateElementNS(FNamespaceURI, "CommitmentTypeQualifiers");
  // The wrapper is attached and entered before its items are added, and the DoLeaveElement after
  // the loop closes that level for the formatter. The early return above avoids an empty wrapper.
  TElXMLCustomFormatter::DoAppendChild(f, e, qs);
  TElXMLCustomFormatter::DoEnterElement(f, qs);
  for (int32_t i = 0; i < FCommitmentTypeQualifiers.GetCount(); ++i) {
    TElXMLAnyType* q = FCommitmentTypeQualifiers.GetItem(i);
    // The list takes items of the general TElXMLAnyType, which may carry another element name, so
    // the name is set just before writing.
    q->SetElementName("CommitmentTypeQualifier");
    TElXMLCustomFormatter::DoAppendElement(f, qs, q, d);
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
}

bool TElXMLCommitmentTypeIndication::IsEmpty() const {
  if (FAllSignedDataObjects) return false;
  return FCommitmentTypeId->IsEmpty() && FCommitmentTypeQualifiers.GetCount() == 0 && FObjectReferences.empty();
}

std::unique_ptr<TElXMLAdESElement> TElXMLCommitmentTypeIndication::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCommitmentTypeIndication>(version);
}

void TElXMLCommitmentTypeIndication::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLCommitmentTypeIndication*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  if (s == this) return;
  FCommitmentTypeId->Assign(*s->FCommitmentTypeId);
  FCommitmentTypeQualifiers.Assign(s->FCommitmentTypeQualifiers);
  FObjectReferences = CopyStringListLines(s->FObjectReferences);
  FAllSignedDataObjects = s->FAllSignedDataObjects;
}

// ---------------------------------------------------------------------------

namespace {
const uint8_t kCityOID[] = {0x28, 0xFC, 0x59, 0x0D, 0x83, 0x5D};  // 1.0.15961.13.477
const uint8_t kCountryOID[] = {0x55, 0x04, 0x06};
const uint8_t kStateOID[] = {0x55, 0x04, 0x08};
const uint8_t kStreetOID[] = {0x55, 0x04, 0x09};
const uint8_t kPostalCodeOID[] = {0x55, 0x04, 0x11};
const uint8_t kUTF8StringTag = 12;

// The four-iterator form of std::equal compares lengths too, so an identifier that is merely a
// prefix of the other does not match and nothing is read past the shorter one.
bool SameOID(const ByteArray& oid, ByteSpan expected) {
  return std::equal(oid.begin(), oid.end(), expected.begin(), expected.end());
}
}  // namespace

ByteArray GetXAdESCityAttributeType() { return ByteArray(std::begin(kCityOID), std::end(kCityOID)); }

std::unique_ptr<TElXMLDescriptorMap> CreateProductionPlaceDescriptorMap() {
  auto map = std::make_unique<TElXMLDescriptorMap>();
  // Both parts are emptied first, so the map knows just the names added below, whatever a new one
  // starts with. C and COUNTRY share one attribute type, as do ST and STATE, so either spelling
  // fills the same field.
  map->ClearDescriptors();
  map->ClearOrder();
  map->AddDescriptor(kCountryOID, "C");
  map->AddDescriptor(kCountryOID, "COUNTRY");
  map->AddDescriptor(kPostalCodeOID, "POSTALCODE");
  map->AddDescriptor(kStateOID, "ST");
  map->AddDescriptor(kStateOID, "STATE");
  map->AddDescriptor(kCityOID, "CITY");
  map->AddDescriptor(kStreetOID, "STREET");
  return map;
}

TElXMLSignatureProductionPlace::TElXMLSignatureProductionPlace(TSBXAdESVersion version,
                                                               const std::string& elementName)
    : TElXMLAdESElement(version, elementName) {}

void TElXMLSignatureProductionPlace::Clear() {
  FCity.clear();
  FStateOrProvince.clear();
  FPostalCode.clear();
  FCountryName.clear();
  TElXMLAdESElement::Clear();
}

void TElXMLSignatureProductionPlace::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FCity = ChildText(element, "City");
  FStateOrProvince = ChildText(element, "StateOrProvince");
  FPostalCode = ChildText(element, "PostalCode");
  FCountryName = ChildText(element, "CountryName");
}

void TElXMLSignatureProductionPlace::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                 TElXMLCustomFormatter* f) {
  if (!FCity.empty()) AppendText(e, d, f, "City", FCity);
  if (!FStateOrProvince.empty()) AppendText(e, d, f, "StateOrProvince", FStateOrProvince);
  if (!FPostalCode.empty()) AppendText(e, d, f, "PostalCode", FPostalCode);
  if (!FCountryName.empty()) AppendText(e, d, f, "CountryName", FCountryName);
}

bool TElXMLSignatureProductionPlace::IsEmpty() const {
  return FCity.empty() && FStateOrProvince.empty() && FPostalCode.empty() && FCountryName.empty();
}

// Parses the text into a relative distinguished name and copies each attribute to the field of its
// type. A text of blanks only passes and sets nothing; when a type occurs twice, the later value
// wins, because the loop assigns in order.
void ProductionPlaceFromText(const std::string& text, const TElXMLProductionPlaceFields& fields) {
  TElRelativeDistinguishedName rdn;
  CreateProductionPlaceDescriptorMap()->TextToRDN(rdn, text);
  // The map drops what it cannot read; text that gives nothing is refused
  // here, so that a typing error does not pass as an empty place.
  if (rdn.GetCount() == 0 && !Trim(text).empty()) throw EElRelativeDistinguishedNameError("Wrong RDN value format");
  for (int32_t i = 0; i < rdn.GetCount(); ++i) {
    ByteArray oid = rdn.GetOID(i);
    std::string* target = nullptr;
    if (SameOID(oid, kStreetOID)) target = fields.Street;
    else if (SameOID(oid, kCityOID)) target = fields.City;
    else if (SameOID(oid, kStateOID)) target = fields.StateOrProvince;
    else if (SameOID(oid, kPostalCodeOID)) target = fields.PostalCode;
    else if (SameOID(oid, kCountryOID)) target = fields.CountryName;
    // The target is null for an attribute type that is not part of a place and for a field the
    // caller does not use; such a value is passed over without an error.
    if (target) *target = GetRDNValueAsString(rdn, i);
  }
}

std::string ProductionPlaceToText(const std::string& street, const std::string& city, const std::string& state,
                                  const std::string& postalCode, const std::string& country) {
  TElRelativeDistinguishedName rdn;
  auto add = [&](ByteSpan oid, const std::string& v) {
    // The bytes go in unchanged under the UTF-8 string tag, so the arguments must already be
    // UTF-8. An empty field adds no attribute.
    if (!v.empty()) rdn.Add(oid, ByteSpan(reinterpret_cast<const uint8_t*>(v.data()), v.size()), kUTF8StringTag);
  };
  add(kStreetOID, street);
  add(kCityOID, city);
  add(kStateOID, state);
  add(kPostalCodeOID, postalCode);
  add(kCountryOID, country);
  return CreateProductionPlaceDescriptorMap()->RDNToText(rdn);
}

void TElXMLSignatureProductionPlace::SetFromText(const std::string& text) {
  // The parser writes to local copies, so an exception leaves the fields as they were. The copies
  // start from the current values, so a field the text does not name is written back unchanged.
  std::string city = FCity, state = FStateOrProvince, postal = FPostalCode, country = FCountryName;
  // The first target is null because this class has no street: a STREET in the text is accepted,
  // but its value is dropped.
  ProductionPlaceFromText(text, {nullptr, &city, &state, &postal, &country});
  FCity = city;
  FStateOrProvince = state;
  FPostalCode = postal;
  FCountryName = country;
}

std::string TElXMLSignatureProductionPlace::GetAsText() const {
  return ProductionPlaceToText(std::string(), FCity, FStateOrProvince, FPostalCode, FCountryName);
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignatureProductionPlace::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignatureProductionPlace>(version);
}

void TElXMLSignatureProductionPlace::Assign(const TElXMLAdESElement& source) {
  // The place with a street is a class of its own.
  auto* s = dynamic_cast<const TElXMLSignatureProductionPlace*>(&source);
  // The cast alone would accept a derived class, whose additional fields would then be lost
  // without notice; comparing the exact types refuses that, and equally a plain source given to a
  // derived object.
  if (!s || typeid(*s) != typeid(*this)) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  FCity = s->FCity;
  FStateOrProvince = s->FStateOrProvince;
  FPostalCode = s->FPostalCode;
  FCountryName = s->FCountryName;
}

}  // namespace ovik
