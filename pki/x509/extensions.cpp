/*
 * Keeps one typed object per known extension kind plus a list of generic ones, and moves them to
 * and from DER. The reader looks an OID up in a table, marks the kind in the Included mask and
 * lets the typed object parse the value; an unknown OID goes to the generic list. The writer walks
 * the mask in a fixed order and appends the generic list. The kind's number ties the parts
 * together: it is the bit in Included and the position in GetExtension's array.
 */
#include "pki/x509/extensions.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extension_der.h"

namespace ovik {

using namespace x509der;

namespace {

struct KindOID {
  TSBExtensionKind Kind;
  ByteArray OID;
};

// Every OID read, with the kind it fills.
const std::vector<KindOID>& KindOIDs() {
  // Two kinds are listed under two OIDs. Either OID fills the same object and sets the same
  // Included bit, so when both occur the later value replaces the earlier one. An OID without a
  // row here ends up among the other extensions.
  static const std::vector<KindOID> table = {
      {xkAuthorityKeyIdentifier, {0x55, 0x1D, 0x23}},
      {xkAuthorityKeyIdentifier, {0x55, 0x1D, 0x01}},
      {xkSubjectKeyIdentifier, {0x55, 0x1D, 0x0E}},
      {xkKeyUsage, {0x55, 0x1D, 0x0F}},
      {xkPrivateKeyUsagePeriod, {0x55, 0x1D, 0x10}},
      {xkCertificatePolicies, {0x55, 0x1D, 0x20}},
      {xkPolicyMappings, {0x55, 0x1D, 0x21}},
      {xkSubjectAlternativeName, {0x55, 0x1D, 0x11}},
      {xkIssuerAlternativeName, {0x55, 0x1D, 0x12}},
      {xkBasicConstraints, {0x55, 0x1D, 0x13}},
      {xkBasicConstraints, {0x55, 0x1D, 0x0A}},
      {xkNameConstraints, {0x55, 0x1D, 0x1E}},
      {xkPolicyConstraints, {0x55, 0x1D, 0x24}},
      {xkExtendedKeyUsage, {0x55, 0x1D, 0x25}},
      {xkCRLDistributionPoints, {0x55, 0x1D, 0x1F}},
      {xkAuthorityInformationAccess, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01}},
      {xkNetscapeCertType, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x01}},
      {xkNetscapeBaseURL, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x02}},
      {xkNetscapeRevokeURL, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x03}},
      {xkNetscapeCARevokeURL, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x04}},
      {xkNetscapeRenewalURL, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x07}},
      {xkNetscapeCAPolicy, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x08}},
      {xkNetscapeServerName, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x0C}},
      {xkNetscapeComment, {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x0D}},
      {xkCommonName, {0x55, 0x04, 0x03}},
      {xkSubjectDirectoryAttributes, {0x55, 0x1D, 0x09}},
      {xkOCSPNoCheck, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x05}},
      {xkQualifiedStatements, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x03}},
  };
  return table;
}

// xkKeyUsage is number 2, so its bit is 4. The 26 kinds fit the 32-bit mask; a kind numbered above
// 31 would not.
bool IsIncluded(TSBExtensionKinds Set, TSBExtensionKind Kind) { return (Set >> Kind) & 1; }

}  // namespace

// Clear gives a new set the same state as a cleared one, for instance -1 in both policy constraint
// counts.
TElCertificateExtensions::TElCertificateExtensions() { Clear(); }

TElCertificateExtensions::~TElCertificateExtensions() = default;

// The array must list the objects in enum order, since Kind is used as the index; a new kind needs
// its place here, in the enum and in ExtensionKindCount. A number beyond the last kind gives
// nullptr. The const_cast lets a const set hand out a modifiable object, which the set still owns.
TElCustomExtension* TElCertificateExtensions::GetExtension(TSBExtensionKind Kind) const {
  auto* self = const_cast<TElCertificateExtensions*>(this);
  TElCustomExtension* const objects[ExtensionKindCount] = {
      &self->AuthorityKeyIdentifier, &self->SubjectKeyIdentifier,    &self->KeyUsage,
      &self->PrivateKeyUsagePeriod,  &self->CertificatePolicies,     &self->PolicyMappings,
      &self->SubjectAlternativeName, &self->IssuerAlternativeName,   &self->BasicConstraints,
      &self->NameConstraints,        &self->PolicyConstraints,       &self->ExtendedKeyUsage,
      &self->CRLDistributionPoints,  &self->AuthorityInformationAccess, &self->NetscapeCertType,
      &self->NetscapeBaseURL,        &self->NetscapeRevokeURL,       &self->NetscapeCARevokeURL,
      &self->NetscapeRenewalURL,     &self->NetscapeCAPolicy,        &self->NetscapeServerName,
      &self->NetscapeComment,        &self->CommonName,              &self->SubjectDirectoryAttributes,
      &self->OCSPNoCheck,            &self->QualifiedStatements};
  return Kind < ExtensionKindCount ? objects[Kind] : nullptr;
}

// Destroys the other extensions, so pointers obtained from GetOtherExtension are dead afterwards.
// The typed objects are only reset and keep their addresses.
void TElCertificateExtensions::Clear() {
  for (int32_t k = 0; k < ExtensionKindCount; ++k) GetExtension(TSBExtensionKind(k))->Clear();
  FOtherExtensions.clear();
  Included = 0;
  FUnprocessedCritical = false;
}

TElCustomExtension* TElCertificateExtensions::GetOtherExtension(int32_t Index) const {
  if (Index < 0 || Index >= GetOtherCount()) throw EListError("List index out of bounds");
  return FOtherExtensions[size_t(Index)].get();
}

// Shrinking drops extensions from the end, growing appends blank non-critical ones, and a negative
// count means zero. Going from 3 to 1 keeps index 0 only. Remaining objects keep their addresses,
// because the vector holds pointers.
void TElCertificateExtensions::SetOtherCount(int32_t Count) {
  if (Count < 0) Count = 0;
  while (GetOtherCount() > Count) FOtherExtensions.pop_back();
  while (GetOtherCount() < Count) FOtherExtensions.push_back(std::make_unique<TElCustomExtension>());
}

// Later extensions move down by one index, so a loop that removes while counting up would skip the
// next one. A bad index returns false here, while GetOtherExtension throws.
bool TElCertificateExtensions::RemoveOtherExtension(int32_t Index) {
  if (Index < 0 || Index >= GetOtherCount()) return false;
  FOtherExtensions.erase(FOtherExtensions.begin() + Index);
  return true;
}

void CopyExtension(const TElCustomExtension& From, TElCustomExtension& To) {
  To.Clear();
  // The flag goes in before the value, because a kind's SetValue consults it when the octets do
  // not parse.
  To.SetCritical(From.GetCritical());
  try {
    To.SetValue(From.GetValue());
  } catch (...) {
    DefaultExceptionHandler();  // the source's own set carries the flag for it
  }
  // The OID is copied last, since the base SetValue clears it.
  To.SetOID(From.GetOID());
}

void TElCertificateExtensions::Assign(const TElCertificateExtensions& Source) {
  // Without this test, assigning a set to itself would clear the source before it was copied.
  if (&Source == this) return;
  Clear();
  for (int32_t k = 0; k < ExtensionKindCount; ++k)
    CopyExtension(*Source.GetExtension(TSBExtensionKind(k)), *GetExtension(TSBExtensionKind(k)));
  Included = Source.Included;
  SetOtherCount(Source.GetOtherCount());
  for (int32_t i = 0; i < GetOtherCount(); ++i) CopyExtension(*Source.GetOtherExtension(i), *GetOtherExtension(i));
  // CopyExtension swallows a refused value without recording it, so the result of the original
  // read is taken over here.
  FUnprocessedCritical = Source.FUnprocessedCritical;
}

// --- reading -------------------------------------------------------------------------

void TElExtensionReader::ReadExtension(ByteSpan OID, bool Critical, ByteSpan Value) {
  TElCustomExtension* target = nullptr;
  for (const auto& k : KindOIDs()) {
    // Comparing both ranges with their ends requires equal length, so an OID that merely starts
    // with a listed one does not match.
    if (!std::equal(OID.begin(), OID.end(), k.OID.begin(), k.OID.end())) continue;
    // The bit is set before the value is parsed, so the kind counts as present even when its value
    // is refused below.
    FExtensions->Included |= 1u << k.Kind;
    target = FExtensions->GetExtension(k.Kind);
    // Strict reading refuses these four kinds when marked critical, before their value is looked
    // at.
    bool mustNotBeCritical = k.Kind == xkAuthorityKeyIdentifier || k.Kind == xkSubjectKeyIdentifier ||
                             k.Kind == xkPolicyMappings || k.Kind == xkAuthorityInformationAccess;
    if (FStrict && Critical && mustNotBeCritical)
      throw EElCertificateError("Non-critical extension is marked as critical");
    break;
  }
  if (!target) {
    FExtensions->SetOtherCount(FExtensions->GetOtherCount() + 1);
    target = FExtensions->GetOtherExtension(FExtensions->GetOtherCount() - 1);
    // Nothing here understands it; a critical one must stop validation.
    if (Critical) FExtensions->SetUnprocessedCritical(true);
  }
  // Must precede SetValue: the typed parsers report bad octets through RaiseIfCritical, which
  // throws only if this flag is already set.
  target->SetCritical(Critical);
  try {
    target->SetValue(Value);
  } catch (...) {
    DefaultExceptionHandler();
    // A refused value has three outcomes. Critical and strict passes the exception on, critical
    // and lenient records it in the set and goes on, and non-critical is dropped.
    if (Critical && FStrict) throw;
    if (Critical) FExtensions->SetUnprocessedCritical(true);
  }
  // Comes after SetValue, which would otherwise wipe the OID of a generic extension.
  target->SetOID(OID);
}

// Walks the fields with p and calls ReadExtension only once the whole structure has been checked,
// so a false result leaves the set unchanged. True speaks for the structure alone: a critical
// value that failed to parse shows up in GetUnprocessedCritical.
bool TElExtensionReader::ReadExtensionTag(const TElASN1CustomTag* Element) {
  auto* ext = const_cast<TElASN1ConstrainedTag*>(
      AsConstructed(const_cast<TElASN1CustomTag*>(Element), 0x30));
  if (!ext) return false;
  ByteArray oid, flag, value;
  int32_t p = 0;
  if (!PrimitiveContent(ext->GetField(p++), 0x06, oid) || oid.empty()) return false;
  bool critical = false;
  if (ext->GetField(p) && ext->GetField(p)->CheckType(0x01, false)) {
    PrimitiveContent(ext->GetField(p++), 0x01, flag);
    if (flag.size() != 1) return false;
    // A BOOLEAN is true for any non-zero octet; a critical extension must
    // never pass as non-critical through a loose encoding.
    critical = flag[0] != 0;
  }
  // p has counted the fields used: 2 without the BOOLEAN, 3 with it. A further element makes
  // GetCount larger and the extension is rejected.
  if (!PrimitiveContent(ext->GetField(p++), 0x04, value) || p != ext->GetCount()) return false;
  ReadExtension(oid, critical, value);
  return true;
}

// --- writing -------------------------------------------------------------------------

ByteArray TElExtensionWriter::WriteExtension(ByteSpan OID, bool Critical, ByteSpan Value) const {
  return EncodeExtension(OID, Critical, Value, FExplicitDefaults);
}

// The output order is fixed here and depends on neither the enum nor the order of reading; basic
// constraints, for example, precede key usage. A typed object whose bit is not in Included is
// skipped even when its fields are filled.
ByteArray TElExtensionWriter::WriteExtensions() {
  TElCertificateExtensions& x = *FExtensions;
  auto has = [&](TSBExtensionKind k) { return IsIncluded(x.Included, k); };
  ByteArrayList items;
  if (has(xkAuthorityKeyIdentifier)) items.push_back(WriteAuthorityKeyIdentifier());
  if (has(xkSubjectKeyIdentifier)) items.push_back(WriteSubjectKeyIdentifier());
  if (has(xkBasicConstraints)) items.push_back(WriteBasicConstraints());
  if (has(xkKeyUsage)) items.push_back(WriteKeyUsage());
  if (has(xkPrivateKeyUsagePeriod)) items.push_back(WritePrivateKeyUsagePeriod());
  if (has(xkCertificatePolicies)) items.push_back(WriteCertificatePolicies());
  if (has(xkPolicyMappings)) items.push_back(WritePolicyMappings());
  if (has(xkSubjectAlternativeName)) items.push_back(WriteSubjectAltName());
  if (has(xkIssuerAlternativeName)) items.push_back(WriteIssuerAltName());
  if (has(xkNameConstraints)) items.push_back(WriteNameConstraints());
  if (has(xkPolicyConstraints)) items.push_back(WritePolicyConstraints());
  if (has(xkExtendedKeyUsage)) items.push_back(WriteExtendedKeyUsage());
  if (has(xkCRLDistributionPoints)) items.push_back(WriteCRLDistributionPoints());
  if (has(xkAuthorityInformationAccess)) items.push_back(WriteAuthorityInformationAccess());
  if (has(xkNetscapeCertType)) items.push_back(WriteNetscapeCertType());
  // Relies on the kinds from xkNetscapeBaseURL to xkNetscapeComment being consecutive and all
  // deriving from TElNetscapeString; a different kind inserted between them would break the cast.
  for (int32_t k = xkNetscapeBaseURL; k <= xkNetscapeComment; ++k)
    if (has(TSBExtensionKind(k))) {
      auto* s = static_cast<TElNetscapeString*>(x.GetExtension(TSBExtensionKind(k)));
      items.push_back(WriteNetscapeString(s->GetOID(), s->Content));
    }
  if (has(xkCommonName))
    items.push_back(WriteExtension(x.CommonName.GetOID(), false, WritePrimitive(0x13, BytesOf(x.CommonName.Content))));
  // An empty attribute list is left out even when its bit is set.
  if (has(xkSubjectDirectoryAttributes) && x.SubjectDirectoryAttributes.Attributes->GetCount() > 0)
    items.push_back(WriteSubjectDirectoryAttributes());
  if (has(xkOCSPNoCheck)) items.push_back(WriteExtension(x.OCSPNoCheck.GetOID(), x.OCSPNoCheck.GetCritical(), x.OCSPNoCheck.NullValue));
  if (has(xkQualifiedStatements)) items.push_back(WriteQualifiedStatements());
  // Other extensions have no bit in Included: being in the list is enough, and their stored octets
  // are written as they are.
  for (int32_t i = 0; i < x.GetOtherCount(); ++i) {
    const TElCustomExtension* e = x.GetOtherExtension(i);
    items.push_back(WriteExtension(e->GetOID(), e->GetCritical(), e->GetValue()));
  }
  ByteArray seq = WriteListSequence(items);
  // 0xA3 is the explicit [3] tag that holds the extensions in a certificate. It goes around the
  // whole SEQUENCE, so 30 05 ... becomes A3 07 30 05 ....
  return FWrapInTag3 ? WritePrimitive(0xA3, seq) : seq;
}

}  // namespace ovik
