#include "xml/xades/xades_roles.h"

#include "crypto/keyfile/der_reader.h"
#include "pki/x509/certificate.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_helpers.h"
#include "xml/xades/xades_properties.h"

namespace ovik {

TElXMLSignatureProductionPlaceV2::TElXMLSignatureProductionPlaceV2(TSBXAdESVersion version)
    : TElXMLSignatureProductionPlace(version, "SignatureProductionPlaceV2") {}

void TElXMLSignatureProductionPlaceV2::Clear() {
  FStreetAddress.clear();
  TElXMLSignatureProductionPlace::Clear();
}

bool TElXMLSignatureProductionPlaceV2::IsEmpty() const {
  return FStreetAddress.empty() && TElXMLSignatureProductionPlace::IsEmpty();
}

void TElXMLSignatureProductionPlaceV2::LoadFromXML(TElXMLDOMElement* element) {
  TElXMLSignatureProductionPlace::LoadFromXML(element);
  FStreetAddress = ChildText(element, "StreetAddress");
}

void TElXMLSignatureProductionPlaceV2::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                   TElXMLCustomFormatter* f) {
  if (!FCity.empty()) AppendText(e, d, f, "City", FCity);
  if (!FStreetAddress.empty()) AppendText(e, d, f, "StreetAddress", FStreetAddress);
  if (!FStateOrProvince.empty()) AppendText(e, d, f, "StateOrProvince", FStateOrProvince);
  if (!FPostalCode.empty()) AppendText(e, d, f, "PostalCode", FPostalCode);
  if (!FCountryName.empty()) AppendText(e, d, f, "CountryName", FCountryName);
}

void TElXMLSignatureProductionPlaceV2::SetFromText(const std::string& text) {
  std::string street = FStreetAddress, city = FCity, state = FStateOrProvince, postal = FPostalCode,
              country = FCountryName;
  ProductionPlaceFromText(text, {&street, &city, &state, &postal, &country});
  FStreetAddress = street;
  FCity = city;
  FStateOrProvince = state;
  FPostalCode = postal;
  FCountryName = country;
}

std::string TElXMLSignatureProductionPlaceV2::GetAsText() const {
  return ProductionPlaceToText(FStreetAddress, FCity, FStateOrProvince, FPostalCode, FCountryName);
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignatureProductionPlaceV2::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignatureProductionPlaceV2>(version);
}

void TElXMLSignatureProductionPlaceV2::Assign(const TElXMLAdESElement& source) {
  TElXMLSignatureProductionPlace::Assign(source);
  FStreetAddress = static_cast<const TElXMLSignatureProductionPlaceV2&>(source).FStreetAddress;
}

// ---------------------------------------------------------------------------

TElXMLCertifiedRoleV2::TElXMLCertifiedRoleV2(TSBXAdESVersion version)
    : TElXMLEncapsulatedPKIData(version, "CertifiedRole") {}

TElXMLCertifiedRoleV2::~TElXMLCertifiedRoleV2() = default;

void TElXMLCertifiedRoleV2::Clear() {
  FX509AttributeCertificate.reset();
  FOtherAttributeCertificate.reset();
  TElXMLEncapsulatedPKIData::Clear();
}

TElXMLEncapsulatedPKIData* TElXMLCertifiedRoleV2::GetX509AttributeCertificate() {
  if (!FX509AttributeCertificate)
    FX509AttributeCertificate = std::make_unique<TElXMLEncapsulatedPKIData>(FXAdESVersion, "X509AttributeCertificate");
  return FX509AttributeCertificate.get();
}

TElXMLAnyType* TElXMLCertifiedRoleV2::GetOtherAttributeCertificate() {
  if (!FOtherAttributeCertificate)
    FOtherAttributeCertificate = std::make_unique<TElXMLAnyType>(FXAdESVersion, "OtherAttributeCertificate");
  return FOtherAttributeCertificate.get();
}

bool TElXMLCertifiedRoleV2::IsEmpty() const {
  return (!FX509AttributeCertificate || FX509AttributeCertificate->IsEmpty()) &&
         (!FOtherAttributeCertificate || FOtherAttributeCertificate->IsEmpty());
}

void TElXMLCertifiedRoleV2::LoadFromXML(TElXMLDOMElement* element) {
  if (element && !ChildElements(element).empty()) {
    LoadBase(element);
    SetId(element->GetAttribute("Id"));
  } else {
    TElXMLEncapsulatedPKIData::LoadFromXML(element);
  }
  if (TElXMLDOMElement* c = FindChild(element, "X509AttributeCertificate"))
    GetX509AttributeCertificate()->LoadFromXML(c);
  if (TElXMLDOMElement* c = FindChild(element, "OtherAttributeCertificate"))
    GetOtherAttributeCertificate()->LoadFromXML(c);
}

void TElXMLCertifiedRoleV2::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  bool x509 = FX509AttributeCertificate && !FX509AttributeCertificate->IsEmpty();
  bool other = FOtherAttributeCertificate && !FOtherAttributeCertificate->IsEmpty();
  // With a child the certificate is there: no text or encoding beside it.
  if (!x509 && !other) {
    TElXMLEncapsulatedPKIData::SaveContent(e, d, f);
    return;
  }
  if (!GetId().empty()) e->SetAttribute("Id", GetId());
  if (x509) TElXMLCustomFormatter::DoAppendElement(f, e, FX509AttributeCertificate.get(), d);
  if (other) TElXMLCustomFormatter::DoAppendElement(f, e, FOtherAttributeCertificate.get(), d);
}

std::unique_ptr<TElXMLAdESElement> TElXMLCertifiedRoleV2::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCertifiedRoleV2>(version);
}

void TElXMLCertifiedRoleV2::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLCertifiedRoleV2*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLEncapsulatedPKIData::Assign(source);
  if (s == this) return;
  if (s->FX509AttributeCertificate) GetX509AttributeCertificate()->Assign(*s->FX509AttributeCertificate);
  if (s->FOtherAttributeCertificate) GetOtherAttributeCertificate()->Assign(*s->FOtherAttributeCertificate);
}

// ---------------------------------------------------------------------------

int32_t TElXMLClaimedRolesList::AddClaimedRole(TSBXAdESVersion version, TElXMLDOMDocument* document,
                                               const std::string& text) {
  if (!document) RaiseXAdESError(SXAdESNoDocumentCode, "No XML document available.");
  auto role = std::make_unique<TElXMLClaimedRole>(version);
  TElXMLDOMElement* content = document->CreateElement("temp");
  role->SetContent(content);
  content->AppendChild(document->CreateTextNode(text));
  return Add(std::move(role));
}

void TElXMLCertifiedRolesListV2::Assign(const TElXMLCertifiedRolesListV2& source, TSBXAdESVersion version) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.FItems) {
    auto copy = std::make_unique<TElXMLCertifiedRoleV2>(version);
    copy->Assign(*item);
    FItems.push_back(std::move(copy));
  }
}

namespace {

template <class List>
void SaveRoleList(List& list, TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f,
                  const std::string& ns, const char* wrapper, const char* itemName) {
  if (list.GetCount() == 0) return;
  TElXMLDOMElement* w = EnterWrapper(e, d, f, ns, wrapper);
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    list.GetItem(i)->SetElementName(itemName);
    TElXMLCustomFormatter::DoAppendElement(f, w, list.GetItem(i), d);
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
}

// Why bytes are no attribute certificate: one DER SEQUENCE with nothing
// after it, of the certificate's information (a SEQUENCE of its version,
// 2, its holder, its issuer, v2Form or v1Form, the signature algorithm,
// serial number, validity and attributes, then what may follow), the
// signature algorithm (a SEQUENCE opening with its OID) and the signature
// (a BIT STRING). Empty when they are one.
std::string AttributeCertificateDamage(ByteSpan bytes) {
  keyfile::DERElement whole;
  std::vector<keyfile::DERElement> parts, info, algorithm;
  if (!keyfile::DERReadSingle(bytes, 0x30, whole)) return "it is no DER SEQUENCE";
  if (!keyfile::DERReadChildren(whole.Content, parts) || parts.size() != 3 || parts[0].Tag != 0x30 ||
      parts[1].Tag != 0x30 || parts[2].Tag != 0x03)
    return "it is no attribute certificate";
  static const uint8_t kInfoTags[] = {0x02, 0x30, 0, 0x30, 0x02, 0x30, 0x30};
  bool infoReads = keyfile::DERReadChildren(parts[0].Content, info) && info.size() >= std::size(kInfoTags) &&
                    info[0].Content.size() == 1 && info[0].Content[0] == 1 &&
                    (info[2].Tag == 0xA0 || info[2].Tag == 0x30);
  for (size_t i = 0; infoReads && i < std::size(kInfoTags); ++i)
    if (kInfoTags[i] != 0 && info[i].Tag != kInfoTags[i]) infoReads = false;
  if (!infoReads) return "its attribute certificate information does not read";
  if (!keyfile::DERReadChildren(parts[1].Content, algorithm) || algorithm.empty() || algorithm[0].Tag != 0x06)
    return "its signature algorithm does not read";
  if (parts[2].Content.empty() || parts[2].Content[0] > 7) return "its signature does not read";
  return {};
}

// Why a certified role's bytes are no certificate: neither an attribute
// certificate nor an X.509 certificate, which the role's model reads too.
std::string CertifiedRoleDamage(ByteSpan bytes) {
  std::string damage = AttributeCertificateDamage(bytes);
  if (damage.empty()) return {};
  try {
    TElX509Certificate certificate;
    certificate.LoadFromBuffer(bytes);
    return {};
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  return damage;
}

// Certified roles are signed: one whose data does not decode, as Base64
// and then as a certificate, is not left out, it fails the role, and with
// it the signature that signed it.
void RequireDecoded(const TElXMLEncapsulatedPKIData* data, int32_t position) {
  if (!data) return;
  std::string damage = data->GetDamage();
  if (damage.empty()) damage = CertifiedRoleDamage(data->GetData());
  if (!damage.empty())
    throw EElXMLError(SXMLBase64DecodeFailedCode,
                      "CertifiedRole " + std::to_string(position) + " does not decode: " + damage);
}

// The V2 role lists compare their item names with case.
template <class List, class Make>
void LoadRoleChildrenExact(List& list, TElXMLDOMElement* parent, const char* name, Make make) {
  for (TElXMLDOMElement* c : ChildElements(parent)) {
    if (c->GetLocalName() != name) continue;
    auto item = make();
    item->LoadFromXML(c);
    list.Add(std::move(item));
  }
}

}  // namespace

TElXMLSignerRole::TElXMLSignerRole(TSBXAdESVersion version) : TElXMLAdESElement(version, "SignerRole") {}
TElXMLSignerRole::~TElXMLSignerRole() = default;

void TElXMLSignerRole::Clear() {
  FClaimedRoles.Clear();
  FCertifiedRoles.Clear();
  TElXMLAdESElement::Clear();
}

void TElXMLSignerRole::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  TSBXAdESVersion v = FXAdESVersion;
  if (TElXMLDOMElement* w = FindChild(element, "ClaimedRoles"))
    LoadNamedChildren(FClaimedRoles, w, "claimedrole", [v] { return std::make_unique<TElXMLClaimedRole>(v); });
  if (TElXMLDOMElement* w = FindChild(element, "CertifiedRoles"))
    LoadNamedChildren(FCertifiedRoles, w, "certifiedrole", [v] { return std::make_unique<TElXMLCertifiedRole>(v); });
  for (int32_t i = 0; i < FCertifiedRoles.GetCount(); ++i) RequireDecoded(FCertifiedRoles.GetItem(i), i + 1);
}

void TElXMLSignerRole::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  SaveRoleList(FClaimedRoles, e, d, f, FNamespaceURI, "ClaimedRoles", "ClaimedRole");
  SaveRoleList(FCertifiedRoles, e, d, f, FNamespaceURI, "CertifiedRoles", "CertifiedRole");
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignerRole::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignerRole>(version);
}

void TElXMLSignerRole::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLSignerRole*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  if (s == this) return;
  FClaimedRoles.Assign(s->FClaimedRoles);
  FCertifiedRoles.Assign(s->FCertifiedRoles, FXAdESVersion);
}

TElXMLSignerRoleV2::TElXMLSignerRoleV2(TSBXAdESVersion version) : TElXMLAdESElement(version, "SignerRoleV2") {}
TElXMLSignerRoleV2::~TElXMLSignerRoleV2() = default;

void TElXMLSignerRoleV2::Clear() {
  FClaimedRoles.Clear();
  FCertifiedRolesV2.Clear();
  FSignedAssertions.Clear();
  TElXMLAdESElement::Clear();
}

void TElXMLSignerRoleV2::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  TSBXAdESVersion v = FXAdESVersion;
  if (TElXMLDOMElement* w = FindChild(element, "ClaimedRoles"))
    LoadRoleChildrenExact(FClaimedRoles, w, "ClaimedRole", [v] { return std::make_unique<TElXMLClaimedRole>(v); });
  if (TElXMLDOMElement* w = FindChild(element, "CertifiedRolesV2"))
    LoadRoleChildrenExact(FCertifiedRolesV2, w, "CertifiedRole",
                          [v] { return std::make_unique<TElXMLCertifiedRoleV2>(v); });
  for (int32_t i = 0; i < FCertifiedRolesV2.GetCount(); ++i) {
    TElXMLCertifiedRoleV2* role = FCertifiedRolesV2.GetItem(i);
    // The certificate is the role's text, or its X509AttributeCertificate;
    // one of another kind is kept as written.
    if (role->HasX509AttributeCertificate()) RequireDecoded(role->GetX509AttributeCertificate(), i + 1);
    else if (!role->HasOtherAttributeCertificate()) RequireDecoded(role, i + 1);
  }
  if (TElXMLDOMElement* w = FindChild(element, "SignedAssertions"))
    LoadRoleChildrenExact(FSignedAssertions, w, "SignedAssertion",
                          [v] { return std::make_unique<TElXMLSignedAssertion>(v); });
}

void TElXMLSignerRoleV2::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  SaveRoleList(FClaimedRoles, e, d, f, FNamespaceURI, "ClaimedRoles", "ClaimedRole");
  SaveRoleList(FCertifiedRolesV2, e, d, f, FNamespaceURI, "CertifiedRolesV2", "CertifiedRole");
  SaveRoleList(FSignedAssertions, e, d, f, FNamespaceURI, "SignedAssertions", "SignedAssertion");
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignerRoleV2::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignerRoleV2>(version);
}

void TElXMLSignerRoleV2::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLSignerRoleV2*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  if (s == this) return;
  FClaimedRoles.Assign(s->FClaimedRoles);
  FSignedAssertions.Assign(s->FSignedAssertions);
  FCertifiedRolesV2.Assign(s->FCertifiedRolesV2, FXAdESVersion);
}

}  // namespace ovik
