/*
 * Builds, reads, writes and matches the identifiers that tie an XAdES element to a certificate. A
 * load clears the object first and then reads the parts of an identifier separately, so that a
 * part that cannot be read leaves its reason in FDamage while the rest is still read. Matching
 * starts from the digest, recomputed from the certificate under the method the identifier names;
 * the first form then also compares issuer and serial number, while the V2 form stops at the
 * digest. The lists search their identifiers in order and give the index of the first match, or
 * -1.
 */
#include "xml/xades/xades_certid.h"

#include "names/rdn.h"
#include "pki/x509/certificate.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_helpers.h"

namespace ovik {

namespace {

// A run of two or more leading zero bytes counts as one.
ByteArray NormalizeSerialNumber(const ByteArray& serial) {
  // 00 00 05 has two leading zeros and becomes 00 05; 00 05 and 05 have fewer than two and come
  // back unchanged, as does an empty serial.
  size_t zeros = 0;
  while (zeros < serial.size() && serial[zeros] == 0) ++zeros;
  if (zeros < 2) return serial;
  return ByteArray(serial.begin() + ptrdiff_t(zeros - 1), serial.end());
}

// A value that cannot be turned into text is represented by "#" and its raw bytes, so that two
// such values can still be compared instead of ending the match with an exception.
std::string EntryText(const TElRelativeDistinguishedName& name, int32_t index) {
  try {
    return GetRDNValueAsString(name, index);
  } catch (const ERozozuRazivuzeError&) {
    ByteArray v = name.GetValue(index);
    return std::string("#") + std::string(v.begin(), v.end());
  }
}

}  // namespace

// The test runs one way: whole may hold entries that part lacks. Order does not matter, two equal
// entries of part may be met by the same entry of whole, and an empty part is contained in
// anything.
bool IsRDNContainedIn(const TElRelativeDistinguishedName& part, const TElRelativeDistinguishedName& whole) {
  for (int32_t i = 0; i < part.GetCount(); ++i) {
    ByteArray oid = part.GetOID(i);
    std::string text = EntryText(part, i);
    bool found = false;
    for (int32_t j = 0; j < whole.GetCount() && !found; ++j)
      found = whole.GetOID(j) == oid && EntryText(whole, j) == text;
    if (!found) return false;
  }
  return true;
}

namespace {

// SHA-1 and MD5 come from the certificate's own hash getters, other methods from its binary form.
// Nothing is caught here, so a failing calculation reaches the caller, whereas DigestMatches turns
// it into a mismatch.
ByteArray CertificateDigest(const TElX509Certificate& cert, TElXMLDigestMethod method) {
  if (method == xdmSHA1) return cert.GetHashSHA1();
  if (method == xdmMD5) return cert.GetHashMD5();
  return CalculateDigest(cert.GetCertificateBinary(), cert.GetCertificateSize(), method);
}

// Whether the certificate's digest under the identifier's method is the stored
// one; a method this system cannot compute matches nothing.
bool DigestMatches(const TElXMLDigestAlgAndValue& d, const TElX509Certificate& cert) {
  ByteArray digest;
  const std::string& uri = d.GetDigestMethod();
  if (uri == DigestMethodToURI(xdmSHA1)) {
    digest = cert.GetHashSHA1();
  } else if (uri == DigestMethodToURI(xdmMD5)) {
    digest = cert.GetHashMD5();
  } else {
    // Both the lookup of the URI and the calculation stand inside the try, since either may raise
    // for a method that is not known or not available.
    try {
      digest = CalculateDigest(cert.GetCertificateBinary(), cert.GetCertificateSize(), URIToDigestMethod(uri));
    } catch (const ERozozuRazivuzeError&) {
      return false;
    }
  }
  return digest == d.GetDigestValue();
}

// Method and value are set together because DigestMatches picks the calculation by the stored
// method URI; a value made under another method would not match its own certificate.
void FillDigest(TElXMLDigestAlgAndValue& d, const TElX509Certificate& cert, TElXMLDigestMethod method) {
  d.SetDigestMethod(DigestMethodToURI(method));
  d.SetDigestValue(CertificateDigest(cert, method));
}

}  // namespace

// ---------------------------------------------------------------------------

TElXMLCertID::TElXMLCertID(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "Cert"),
      FCertDigest(std::make_unique<TElXMLDigestAlgAndValue>(version, "CertDigest")),
      FIssuerSerial(std::make_unique<TElXMLIssuerSerial>("IssuerSerial", FNamespaceURI,
                                                         GetXAdESPrefixByNamespaceURI(FNamespaceURI))) {}

TElXMLCertID::~TElXMLCertID() = default;

void TElXMLCertID::SetURI(const std::string& v) {
  // The version is tested before the assignment, so a refused call leaves FURI as it was.
  if (FXAdESVersion == XAdES_v1_1_1)
    RaiseXAdESError(SXAdESPropertyNotSupportedCode, "Property not supported in specified XAdES version.");
  FURI = v;
}

void TElXMLCertID::Clear() {
  FCertDigest->Clear();
  FIssuerSerial->Clear();
  FURI.clear();
  FDamage.clear();
  TElXMLAdESElement::Clear();
}

void TElXMLCertID::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  // A URI attribute on a 1.1.1 identifier is passed over on loading, where SetURI would raise.
  if (FXAdESVersion != XAdES_v1_1_1) FURI = element->GetAttribute("URI");
  FDamage.clear();
  // Digest and issuer are read in separate steps that share FDamage, so a fault in one does not
  // keep the other from being read. A missing CertDigest is no damage: the digest just stays as
  // Clear left it.
  ReadXMLPart(FDamage, "CertDigest", [&] {
    if (TElXMLDOMElement* c = FindSingleChild(element, "CertDigest")) FCertDigest->LoadFromXML(c);
  });
  ReadXMLPart(FDamage, "IssuerSerial", [&] {
    TElXMLDOMElement* c = FindSingleChild(element, "IssuerSerial");
    if (!c) return;
    // Its issuer and serial are given once each, too.
    for (const char* part : {"X509IssuerName", "X509SerialNumber"}) TheOnlyOne(c, part, SXMLDSigNamespace, "ds");
    // Reached only when neither the issuer name nor the serial number is repeated, because
    // TheOnlyOne raises on a second one.
    FIssuerSerial->LoadFromXML(c);
  });
}

void TElXMLCertID::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (FXAdESVersion != XAdES_v1_1_1 && !FURI.empty()) e->SetAttribute("URI", FURI);
  TElXMLCustomFormatter::DoAppendElement(f, e, FCertDigest.get(), d);
  TElXMLCustomFormatter::DoAppendElement(f, e, FIssuerSerial.get(), d);
}

std::unique_ptr<TElXMLAdESElement> TElXMLCertID::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCertID>(version);
}

bool TElXMLCertID::MatchesCertificate(const TElX509Certificate* certificate) const {
  return MatchesCertificateEx(certificate, false);
}

// Digest, issuer and serial number must all agree. The null and damage tests come first, as the
// digest test dereferences the certificate and a damaged entry may hold only some of its parts.
bool TElXMLCertID::MatchesCertificateEx(const TElX509Certificate* certificate, bool acceptEmptySerial) const {
  if (!certificate || !FDamage.empty() || !DigestMatches(*FCertDigest, *certificate)) return false;
  if (!IsRDNContainedIn(FIssuerSerial->GetIssuerName(), certificate->GetIssuerRDN())) return false;
  // The flag waives the serial number only when the identifier has none; one that is present is
  // still compared, and digest and issuer have already matched by now.
  if (acceptEmptySerial && FIssuerSerial->GetSerialNumber().empty()) return true;
  // Both sides are normalised, so 00 00 05 in the identifier equals 00 05 in the certificate.
  return NormalizeSerialNumber(FIssuerSerial->GetSerialNumber()) ==
         NormalizeSerialNumber(certificate->GetSerialNumber());
}

// ---------------------------------------------------------------------------

TElXMLCertIDV2::TElXMLCertIDV2(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "Cert"),
      FCertDigest(std::make_unique<TElXMLDigestAlgAndValue>(version, "CertDigest")) {}

TElXMLCertIDV2::~TElXMLCertIDV2() = default;

void TElXMLCertIDV2::Clear() {
  FCertDigest->Clear();
  FIssuerSerialV2.clear();
  FURI.clear();
  FDamage.clear();
  TElXMLAdESElement::Clear();
}

void TElXMLCertIDV2::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FURI = element->GetAttribute("URI");
  FDamage.clear();
  ReadXMLPart(FDamage, "CertDigest", [&] {
    if (TElXMLDOMElement* c = FindSingleChild(element, "CertDigest")) FCertDigest->LoadFromXML(c);
  });
  // The decoded bytes are kept as they are, without parsing the structure inside them. SaveContent
  // encodes them again and leaves the element out when there are none.
  ReadXMLPart(FDamage, "IssuerSerialV2", [&] {
    if (TElXMLDOMElement* c = FindSingleChild(element, "IssuerSerialV2"))
      FIssuerSerialV2 = Base64TextToBytes(GetElementText(c));
  });
}

void TElXMLCertIDV2::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FURI.empty()) e->SetAttribute("URI", FURI);
  TElXMLCustomFormatter::DoAppendElement(f, e, FCertDigest.get(), d);
  if (!FIssuerSerialV2.empty()) AppendText(e, d, f, "IssuerSerialV2", BytesToBase64Text(FIssuerSerialV2), ttBase64);
}

std::unique_ptr<TElXMLAdESElement> TElXMLCertIDV2::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCertIDV2>(version);
}

// A damaged entry is refused even when only its IssuerSerialV2 failed to read and the digest would
// match.
bool TElXMLCertIDV2::MatchesCertificate(const TElX509Certificate* certificate) const {
  return certificate && FDamage.empty() && DigestMatches(*FCertDigest, *certificate);
}

// ---------------------------------------------------------------------------

int32_t TElXMLCertIDList::AddCertificate(const TElX509Certificate* certificate, TElXMLDigestMethod digestMethod,
                                         bool hexSerialNumber, TSBXAdESVersion version) {
  if (!certificate) return -1;
  auto id = std::make_unique<TElXMLCertID>(version);
  FillDigest(*id->GetCertDigest(), *certificate, digestMethod);
  id->GetIssuerSerial()->SetSerialNumber(certificate->GetSerialNumber());
  id->GetIssuerSerial()->GetIssuerName().Assign(&certificate->GetIssuerRDN());
  id->GetIssuerSerial()->SetHexSerialNumber(hexSerialNumber);
  return Add(std::move(id));
}

int32_t TElXMLCertIDList::FindCertificate(const TElX509Certificate* certificate) const {
  return FindCertificateEx(certificate, false);
}

// Each entry tests the certificate in full, its digest under that entry's own method included;
// with several matches the lowest index is returned.
int32_t TElXMLCertIDList::FindCertificateEx(const TElX509Certificate* certificate, bool acceptEmptySerial) const {
  if (!certificate) return -1;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FItems[size_t(i)]->MatchesCertificateEx(certificate, acceptEmptySerial)) return i;
  return -1;
}

// ---------------------------------------------------------------------------

TElXMLCertIDListV2::TElXMLCertIDListV2(TSBXAdESVersion version, const std::string& elementName,
                                       bool useV141Namespace)
    : TElXMLAdESElement(version, elementName, useV141Namespace) {}

TElXMLCertIDListV2::~TElXMLCertIDListV2() = default;

// LoadBase calls this at the start of a load, so items and unread names describe the last load and
// do not add up over several.
void TElXMLCertIDListV2::Clear() {
  FItems.Clear();
  FUnread.clear();
  TElXMLAdESElement::Clear();
}

void TElXMLCertIDListV2::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  auto readCerts = [&](TElXMLDOMElement* parent) {
    for (TElXMLDOMElement* c : ChildElements(parent)) {
      if (c->GetLocalName() != "Cert") continue;
      // The identifier is made without the 1.4.1 flag, so even in a list of the 1.4.1 namespace
      // its Cert elements are expected in the 1.3.2 namespace.
      auto id = std::make_unique<TElXMLCertIDV2>(FXAdESVersion);
      // A Cert of another namespace fails the check in LoadBase and ends the load of the whole
      // list; a part that cannot be read inside a Cert only marks that one identifier as damaged.
      id->LoadFromXML(c);
      FItems.Add(std::move(id));
    }
  };
  readCerts(element);
  // The complete and attribute certificate references hold their
  // identifiers in a CertRefs of their own namespace, as signers write them;
  // identifiers directly under the element are read as well.
  if (FElementName != "CompleteCertificateRefsV2" && FElementName != "AttributeCertificateRefsV2") return;
  TElXMLDOMElement* refs = FindChild(element, "CertRefs");
  if (refs) readCerts(refs);
  auto isCert = [](const TElXMLDOMElement* c) { return c->GetLocalName() == "Cert"; };
  // CertRefs is recognised by its pointer and not by its name, so a second CertRefs, whose
  // identifiers were not read, is named as unread.
  NameUnreadContent(FUnread, element, [&](const TElXMLDOMElement* c) { return c == refs || isCert(c); });
  if (refs) NameUnreadContent(FUnread, refs, isCert);
}

void TElXMLCertIDListV2::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  for (int32_t i = 0; i < FItems.GetCount(); ++i) TElXMLCustomFormatter::DoAppendElement(f, e, FItems.GetItem(i), d);
}

std::unique_ptr<TElXMLAdESElement> TElXMLCertIDListV2::CreateInstance(TSBXAdESVersion version) const {
  // The constructor's flag is not stored and is read back from the namespace. A list made with the
  // flag for 1.3.2 has the 1.3.2 namespace and therefore passes false.
  return std::make_unique<TElXMLCertIDListV2>(version, FElementName, FNamespaceURI == SXAdES141Namespace);
}

int32_t TElXMLCertIDListV2::AddCertificate(const TElX509Certificate* certificate, TElXMLDigestMethod digestMethod,
                                           TSBXAdESVersion version) {
  if (!certificate) return -1;
  // The identifier takes the version the caller gives, not the list's own. Only the digest is
  // filled; IssuerSerialV2 stays empty and is then not written.
  auto id = std::make_unique<TElXMLCertIDV2>(version);
  FillDigest(*id->GetCertDigest(), *certificate, digestMethod);
  return FItems.Add(std::move(id));
}

int32_t TElXMLCertIDListV2::FindCertificate(const TElX509Certificate* certificate) const {
  if (!certificate) return -1;
  for (int32_t i = 0; i < FItems.GetCount(); ++i)
    if (FItems.GetItem(i)->MatchesCertificate(certificate)) return i;
  return -1;
}

}  // namespace ovik
