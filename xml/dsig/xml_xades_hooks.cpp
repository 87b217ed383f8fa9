/*
 * Maps XAdES namespaces to versions and to the type URI of a SignedProperties reference, and keeps
 * an owning list of references to qualifying properties. It also holds the single process-wide
 * model factory: the register call overwrites the slot and the getter reads that same slot. No
 * lock guards it, so registration has to come before other threads read it.
 */
#include "xml/dsig/xml_xades_hooks.h"

#include "xml/core/xml_errors.h"

namespace ovik {

const char* const SXAdES111Namespace = "http://uri.etsi.org/01903/v1.1.1#";
const char* const SXAdES122Namespace = "http://uri.etsi.org/01903/v1.2.2#";
const char* const SXAdES132Namespace = "http://uri.etsi.org/01903/v1.3.2#";
const char* const SXAdES141Namespace = "http://uri.etsi.org/01903/v1.4.1#";

TSBXAdESVersion GetXAdESVersionByNamespace(const std::string& ns) {
  if (ns == SXAdES122Namespace) return XAdES_v1_2_2;
  if (ns == SXAdES132Namespace) return XAdES_v1_3_2;
  if (ns == SXAdES141Namespace) return XAdES_v1_4_1;
  return XAdES_v1_1_1;
}

bool IsXAdESNamespace(const std::string& ns) {
  return ns == SXAdES111Namespace || ns == SXAdES122Namespace || ns == SXAdES132Namespace ||
         ns == SXAdES141Namespace;
}

std::string GetSignedPropertiesTypeURI(TSBXAdESVersion version) {
  switch (version) {
    case XAdES_v1_2_2: return std::string(SXAdES122Namespace) + "SignedProperties";
    // Both versions share a type URI without a version part, so it can't be built from a namespace
    // constant as in the other cases.
    case XAdES_v1_3_2:
    case XAdES_v1_4_1: return "http://uri.etsi.org/01903#SignedProperties";
    default: return std::string(SXAdES111Namespace) + "SignedProperties";
  }
}

int32_t TElXMLQualifyingPropertiesReferenceList::Add(std::unique_ptr<TElXMLQualifyingPropertiesReference> item) {
  // Refusing null here lets Assign call Clone on the items unchecked.
  if (!item) return -1;
  FItems.push_back(std::move(item));
  return int32_t(FItems.size()) - 1;
}

TElXMLQualifyingPropertiesReference* TElXMLQualifyingPropertiesReferenceList::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EElXMLSecurityError(SXMLIndexOutOfBoundsCode, "Index out of bounds (" + std::to_string(index) + ").");
  return FItems[size_t(index)].get();
}

void TElXMLQualifyingPropertiesReferenceList::Delete(int32_t index) {
  // Called only for its range check, which raises before erase could get an iterator outside the
  // list.
  GetItem(index);
  FItems.erase(FItems.begin() + index);
}

void TElXMLQualifyingPropertiesReferenceList::Assign(const TElXMLQualifyingPropertiesReferenceList& source) {
  if (&source == this) return;
  // Built aside first: a clone that raises leaves the list as it was.
  std::vector<std::unique_ptr<TElXMLQualifyingPropertiesReference>> items;
  items.reserve(source.FItems.size());
  for (const auto& item : source.FItems) items.push_back(item->Clone());
  FItems = std::move(items);
}

namespace {
// The local static is built on first use, so a register call made from another unit's static
// initializer still finds a constructed slot.
TElXAdESModelFactory& FactorySlot() {
  static TElXAdESModelFactory factory;
  return factory;
}
}  // namespace

void RegisterXAdESModelFactory(TElXAdESModelFactory factory) { FactorySlot() = std::move(factory); }
const TElXAdESModelFactory& GetXAdESModelFactory() { return FactorySlot(); }

}  // namespace ovik
