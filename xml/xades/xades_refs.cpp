/*
 * Loads, saves, builds and matches the XAdES elements that point at validation data by digest and
 * identifier. Loading runs down a tree: a container finds its wrapper elements, LoadNamedChildren
 * creates the entries, and each CRL or OCSP entry then reads its digest and identifier parts.
 * SaveContent walks the same tree back out, with EnterWrapper and DoLeaveElement bracketing a
 * wrapper. AddCRL and AddOCSPResponse fill entries from live objects, digesting the same bytes
 * that Matches digests later, so an entry built here can be compared with a candidate object. Some
 * parts are made on first use, so a getter or Matches can leave an empty part behind, which the
 * savers skip by testing IsEmpty.
 */
#include "xml/xades/xades_refs.h"

#include <algorithm>

#include "names/rdn.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_extensions.h"
#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/xml_descriptor_map.h"

namespace ovik {

std::string IntegerOctetsToDecimal(ByteSpan octets) {
  // A set top bit in the first octet means a negative DER INTEGER, which is refused. A positive
  // value with that bit set in its magnitude carries a leading zero octet, so 00 80 is accepted
  // and gives "128".
  if (octets.empty() || (octets[0] & 0x80)) return std::string();
  // Repeated division by ten of the big-endian magnitude.
  ByteArray n(octets.begin(), octets.end());
  std::string digits;
  size_t start = 0;
  // Each pass divides the whole number by ten in place and yields one digit, lowest first. For 01
  // 00 (256) the first pass leaves 00 19 with remainder 6, the next leaves 2 with remainder 5, the
  // last leaves 0 with remainder 2; "652" is then reversed to "256".
  while (start < n.size()) {
    uint32_t rem = 0;
    for (size_t i = start; i < n.size(); ++i) {
      uint32_t cur = (rem << 8) | n[i];
      // The remainder is at most 9, so cur is at most 9 * 256 + 255 = 2559 and the quotient at
      // most 255, which fits the octet.
      n[i] = uint8_t(cur / 10);
      rem = cur % 10;
    }
    // The digit is stored before leading zeros are skipped, so a value of zero still yields one
    // "0" even when it spans several octets.
    digits.push_back(char('0' + rem));
    while (start < n.size() && n[start] == 0) ++start;
  }
  if (digits.empty()) return "0";
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// ---------------------------------------------------------------------------

TElXMLCompleteCertificateRefs::TElXMLCompleteCertificateRefs(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESIdElement(version, elementName) {}

void TElXMLCompleteCertificateRefs::Clear() {
  FCertRefs.Clear();
  FUnread.clear();
  TElXMLAdESIdElement::Clear();
}

void TElXMLCompleteCertificateRefs::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  TElXMLDOMElement* refs = FindChild(element, "CertRefs");
  if (refs)
    LoadNamedChildren(FCertRefs, refs, "cert", [&] { return std::make_unique<TElXMLCertID>(FXAdESVersion); });
  // Only the wrapper that was actually read is excepted, by pointer, so a second CertRefs is named
  // as unread. With no CertRefs at all, refs is null and excepts nothing.
  NameUnreadContent(FUnread, element, [&](const TElXMLDOMElement* c) { return c == refs; });
  if (refs) NameUnreadContent(FUnread, refs, [](const TElXMLDOMElement* c) { return LocalNameIs(c, "cert"); });
}

void TElXMLCompleteCertificateRefs::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  // CertRefs is written even when the list is empty, unlike the wrappers in
  // TElXMLCompleteRevocationRefs, which are left out.
  TElXMLDOMElement* refs = EnterWrapper(e, d, f, FNamespaceURI, "CertRefs");
  for (int32_t i = 0; i < FCertRefs.GetCount(); ++i)
    TElXMLCustomFormatter::DoAppendElement(f, refs, FCertRefs.GetItem(i), d);
  TElXMLCustomFormatter::DoLeaveElement(f);
}

std::unique_ptr<TElXMLAdESElement> TElXMLCompleteCertificateRefs::CreateInstance(TSBXAdESVersion version) const {
  // The new object is empty but keeps the element name, because this type can be constructed under
  // a name other than its default.
  return std::make_unique<TElXMLCompleteCertificateRefs>(version, FElementName);
}

// ---------------------------------------------------------------------------

TElXMLCRLIdentifier::TElXMLCRLIdentifier(TSBXAdESVersion version) : TElXMLAdESElement(version, "CRLIdentifier") {}

void TElXMLCRLIdentifier::Clear() {
  FIssuer.clear();
  FIssueTime.clear();
  FIssueTimeGiven = false;
  FNumber.clear();
  FURI.clear();
  TElXMLAdESElement::Clear();
}

void TElXMLCRLIdentifier::SetIssueTime(TDateTime v) { FIssueTime = DateTimeToXMLDateTime(v); }

// Relies on FNumber holding only digits without leading zeros, as both setters ensure. The length
// test then bounds the value: ten digits always fit in int64_t, so stoll cannot overflow, and
// "2147483648" is caught by the comparison and gives -1.
int32_t TElXMLCRLIdentifier::GetNumber() const noexcept {
  if (FNumber.empty() || FNumber.size() > 10) return -1;
  int64_t v = std::stoll(FNumber);
  return v > INT32_MAX ? -1 : int32_t(v);
}

// A negative value removes the number, so setting the -1 that GetNumber returns for an absent
// number keeps it absent.
void TElXMLCRLIdentifier::SetNumber(int32_t v) { FNumber = v < 0 ? std::string() : std::to_string(v); }

void TElXMLCRLIdentifier::SetNumberText(const std::string& v) {
  FNumber.clear();
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return;
  // Leading zeros are dropped so that equal numbers have equal text and GetNumber can judge size
  // by length: "0042" becomes "42", and "000" becomes "0".
  size_t nz = v.find_first_not_of('0');
  FNumber = nz == std::string::npos ? "0" : v.substr(nz);
}

void TElXMLCRLIdentifier::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FURI = element->GetAttribute("URI");
  FIssuer = SingleChildText(element, "Issuer");
  // Kept apart from the text because an empty IssueTime element and a missing one both leave
  // FIssueTime empty; GivesIssueTime needs to tell them apart.
  FIssueTimeGiven = FindSingleChild(element, "IssueTime") != nullptr;
  FIssueTime = SingleChildText(element, "IssueTime");
  SetNumberText(SingleChildText(element, "Number"));
}

void TElXMLCRLIdentifier::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FURI.empty()) e->SetAttribute("URI", FURI);
  AppendText(e, d, f, "Issuer", FIssuer);
  AppendText(e, d, f, "IssueTime", FIssueTime);
  // An absent number must not produce a Number element, while a number of zero is stored as "0"
  // and is written.
  if (!FNumber.empty()) AppendText(e, d, f, "Number", FNumber);
}

std::unique_ptr<TElXMLAdESElement> TElXMLCRLIdentifier::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCRLIdentifier>(version);
}

// ---------------------------------------------------------------------------

TElXMLCRLRef::TElXMLCRLRef(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "CRLRef"), FDigestAlgAndValue(std::make_unique<TElXMLDigestAlgAndValue>(version)) {}

TElXMLCRLRef::~TElXMLCRLRef() = default;

// The digest part is emptied in place because SaveContent, IsEmpty and Matches use it without a
// null check. The identifier is destroyed, so a pointer obtained earlier from GetCRLIdentifier is
// no longer valid after this.
void TElXMLCRLRef::Clear() {
  FDamage.clear();
  FDigestAlgAndValue->Clear();
  FCRLIdentifier.reset();
  TElXMLAdESElement::Clear();
}

TElXMLCRLIdentifier* TElXMLCRLRef::GetCRLIdentifier() {
  if (!FCRLIdentifier) FCRLIdentifier = std::make_unique<TElXMLCRLIdentifier>(FXAdESVersion);
  return FCRLIdentifier.get();
}

bool TElXMLCRLRef::IsEmpty() const {
  // An identifier that was created on first use but never filled counts the same as none.
  return FDigestAlgAndValue->IsEmpty() && (!FCRLIdentifier || FCRLIdentifier->IsEmpty());
}

void TElXMLCRLRef::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FDamage.clear();
  // The two parts are read in separate steps that share FDamage, so GetDamage reports on either of
  // them.
  ReadXMLPart(FDamage, "DigestAlgAndValue", [&] {
    if (TElXMLDOMElement* c = FindSingleChild(element, "DigestAlgAndValue")) FDigestAlgAndValue->LoadFromXML(c);
  });
  ReadXMLPart(FDamage, "CRLIdentifier", [&] {
    // The identifier is created only when its element is present, so after loading a fresh entry
    // HasCRLIdentifier tells whether the XML had one.
    if (TElXMLDOMElement* c = FindSingleChild(element, "CRLIdentifier")) GetCRLIdentifier()->LoadFromXML(c);
  });
}

void TElXMLCRLRef::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  TElXMLCustomFormatter::DoAppendElement(f, e, FDigestAlgAndValue.get(), d);
  if (FCRLIdentifier && !FCRLIdentifier->IsEmpty())
    TElXMLCustomFormatter::DoAppendElement(f, e, FCRLIdentifier.get(), d);
}

// Not const, since asking for the identifier creates an empty one if there was none.
// HasCRLIdentifier can therefore turn true after a match, but SaveContent still omits the empty
// part.
bool TElXMLCRLRef::Matches(const TElAbstractCRL* crl) {
  if (!crl) return false;
  ByteArray bytes = crl->GetCRLBinary();
  ByteArray digest =
      CalculateDigest(bytes.data(), int64_t(bytes.size()), URIToDigestMethod(FDigestAlgAndValue->GetDigestMethod()));
  // The digest is compared first; the issuer can only narrow a match, never make one.
  if (digest != FDigestAlgAndValue->GetDigestValue()) return false;
  // The text parser drops what it cannot read: an issuer text that names
  // nothing matches no CRL rather than all of them.
  const std::string& text = GetCRLIdentifier()->GetIssuer();
  TElRelativeDistinguishedName issuer;
  TextToDN(issuer, text);
  if (issuer.GetCount() == 0 && !Trim(text).empty()) return false;
  // Containment, not equality: the CRL's issuer may have attributes that the reference does not
  // list. With blank issuer text there is nothing to require, and the digest alone has decided.
  return IsRDNContainedIn(issuer, crl->GetIssuer());
}

std::unique_ptr<TElXMLAdESElement> TElXMLCRLRef::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCRLRef>(version);
}

// ---------------------------------------------------------------------------

TElXMLOCSPIdentifier::TElXMLOCSPIdentifier(TSBXAdESVersion version) : TElXMLAdESElement(version, "OCSPIdentifier") {}

void TElXMLOCSPIdentifier::Clear() {
  FResponderID.clear();
  FProducedAt.clear();
  FURI.clear();
  // Back to the default kind, so a reused object does not write a later name under ByKey.
  FResponderIDType = xritByName;
  TElXMLAdESElement::Clear();
}

void TElXMLOCSPIdentifier::SetProducedAt(TDateTime v) { FProducedAt = DateTimeToXMLDateTime(v); }

void TElXMLOCSPIdentifier::SetResponderIDType(uint8_t v) {
  // The check comes before the assignment, so a refused call leaves the type as it was. It refuses
  // xritByName too, which is why callers test the version first.
  if (FXAdESVersion < XAdES_v1_3_2)
    RaiseXAdESError(SXAdESPropertyNotSupportedV132Code, "Property not supported in specified XAdES version.");
  FResponderIDType = v;
}

void TElXMLOCSPIdentifier::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FURI = element->GetAttribute("URI");
  if (TElXMLDOMElement* r = FindSingleChild(element, "ResponderID")) {
    if (FXAdESVersion >= XAdES_v1_3_2) {
      // Reset before looking at the children, so a type left from earlier use does not survive
      // when ByKey is absent.
      FResponderIDType = xritByName;
      TElXMLDOMElement* byName = FindSingleChild(r, "ByName");
      TElXMLDOMElement* byKey = FindSingleChild(r, "ByKey");
      // A responder is named one way.
      if (byName && byKey) RaiseXAdESError(SXAdESInvalidElementCode, "ResponderID holds both ByName and ByKey");
      if (TElXMLDOMElement* n = byName) {
        FResponderID = Trim(GetElementText(n));
      } else if (TElXMLDOMElement* k = byKey) {
        FResponderID = Trim(GetElementText(k));
        FResponderIDType = xritByKey;
      } else {
        // With neither child present, the element's own text is taken as the responder and the
        // type stays xritByName.
        FResponderID = Trim(GetElementTextLenient(r));
      }
    } else {
      FResponderID = Trim(GetElementText(r));
    }
  }
  FProducedAt = SingleChildText(element, "ProducedAt");
}

void TElXMLOCSPIdentifier::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FURI.empty()) e->SetAttribute("URI", FURI);
  // Older versions hold the responder as plain text directly in ResponderID, so whether it is a
  // name or a key is not recorded there.
  if (FXAdESVersion >= XAdES_v1_3_2) {
    TElXMLDOMElement* r = EnterWrapper(e, d, f, FNamespaceURI, "ResponderID");
    AppendText(r, d, f, FResponderIDType == xritByKey ? "ByKey" : "ByName", FResponderID);
    TElXMLCustomFormatter::DoLeaveElement(f);
  } else {
    AppendText(e, d, f, "ResponderID", FResponderID);
  }
  AppendText(e, d, f, "ProducedAt", FProducedAt);
}

std::unique_ptr<TElXMLAdESElement> TElXMLOCSPIdentifier::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLOCSPIdentifier>(version);
}

// ---------------------------------------------------------------------------

TElXMLOCSPRef::TElXMLOCSPRef(TSBXAdESVersion version)
    : TElXMLAdESElement(version, "OCSPRef"), FOCSPIdentifier(std::make_unique<TElXMLOCSPIdentifier>(version)) {}

TElXMLOCSPRef::~TElXMLOCSPRef() = default;

// The reverse of TElXMLCRLRef: here the identifier always exists and is emptied in place, while
// the digest part is destroyed and made again on demand. Pointers from GetDigestAlgAndValue do not
// outlive this call.
void TElXMLOCSPRef::Clear() {
  FDamage.clear();
  FDigestAlgAndValue.reset();
  FOCSPIdentifier->Clear();
  TElXMLAdESElement::Clear();
}

TElXMLDigestAlgAndValue* TElXMLOCSPRef::GetDigestAlgAndValue() {
  if (!FDigestAlgAndValue) FDigestAlgAndValue = std::make_unique<TElXMLDigestAlgAndValue>(FXAdESVersion);
  return FDigestAlgAndValue.get();
}

bool TElXMLOCSPRef::IsEmpty() const {
  return FOCSPIdentifier->IsEmpty() && (!FDigestAlgAndValue || FDigestAlgAndValue->IsEmpty());
}

void TElXMLOCSPRef::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FDamage.clear();
  ReadXMLPart(FDamage, "DigestAlgAndValue", [&] {
    if (TElXMLDOMElement* c = FindSingleChild(element, "DigestAlgAndValue")) GetDigestAlgAndValue()->LoadFromXML(c);
  });
  ReadXMLPart(FDamage, "OCSPIdentifier", [&] {
    // If the identifier raises, for instance because ResponderID holds both ByName and ByKey, the
    // digest part has already been read by the step above.
    if (TElXMLDOMElement* c = FindSingleChild(element, "OCSPIdentifier")) FOCSPIdentifier->LoadFromXML(c);
  });
}

void TElXMLOCSPRef::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  // The identifier goes first and is always passed on, the digest second and only if filled; a
  // TElXMLCRLRef writes its digest first.
  TElXMLCustomFormatter::DoAppendElement(f, e, FOCSPIdentifier.get(), d);
  if (FDigestAlgAndValue && !FDigestAlgAndValue->IsEmpty())
    TElXMLCustomFormatter::DoAppendElement(f, e, FDigestAlgAndValue.get(), d);
}

bool TElXMLOCSPRef::Matches(const TElOCSPResponse* response) {
  if (!response) return false;
  const ByteArray& bytes = response->GetData();
  // Creates an empty digest part when the entry has none, so the method lookup below then works on
  // whatever an unfilled part holds.
  TElXMLDigestAlgAndValue* dv = GetDigestAlgAndValue();
  return CalculateDigest(bytes.data(), int64_t(bytes.size()), URIToDigestMethod(dv->GetDigestMethod())) ==
         dv->GetDigestValue();
}

std::unique_ptr<TElXMLAdESElement> TElXMLOCSPRef::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLOCSPRef>(version);
}

// ---------------------------------------------------------------------------

int32_t TElXMLCRLRefs::AddCRL(const TElAbstractCRL* crl, TElXMLDigestMethod digestMethod, TSBXAdESVersion version) {
  if (!crl) return -1;
  ByteArray bytes = crl->GetCRLBinary();
  // The entry is completed while this pointer owns it and joins the list only in the final Add, so
  // a digest or conversion that raises discards it.
  auto ref = std::make_unique<TElXMLCRLRef>(version);
  ref->GetDigestAlgAndValue()->SetDigestMethod(DigestMethodToURI(digestMethod));
  ref->GetDigestAlgAndValue()->SetDigestValue(CalculateDigest(bytes.data(), int64_t(bytes.size()), digestMethod));
  TElXMLCRLIdentifier* id = ref->GetCRLIdentifier();
  id->SetIssuer(DNToText(crl->GetIssuer()));
  id->SetIssueTime(crl->GetThisUpdate());
  const ByteArray& number = crl->GetExtensions().GetCRLNumber().Number;
  // Empty number octets are recorded as "0". A negative number converts to empty text, which
  // leaves the number absent and the Number element unwritten.
  id->SetNumberText(number.empty() ? std::string("0") : IntegerOctetsToDecimal(number));
  return Add(std::move(ref));
}

int32_t TElXMLOCSPRefs::AddOCSPResponse(const TElOCSPResponse* response, bool preferKey,
                                        TElXMLDigestMethod digestMethod, TSBXAdESVersion version) {
  if (!response) return -1;
  const ByteArray& bytes = response->GetData();
  auto ref = std::make_unique<TElXMLOCSPRef>(version);
  ref->GetDigestAlgAndValue()->SetDigestMethod(DigestMethodToURI(digestMethod));
  ref->GetDigestAlgAndValue()->SetDigestValue(CalculateDigest(bytes.data(), int64_t(bytes.size()), digestMethod));
  TElXMLOCSPIdentifier* id = ref->GetOCSPIdentifier();
  id->SetProducedAt(response->GetProducedAt());
  const TElOCSPResponderID& rid = response->GetResponderID();
  // SetResponderIDType raises for versions before 1.3.2, so the type is set only when this holds.
  bool v132 = version >= XAdES_v1_3_2;
  // With both a name and a key hash, preferKey decides; with only one of them, that one is used
  // whatever preferKey says. With neither, the entry is still added, with an empty responder and
  // the default type.
  if (rid.GetName().GetCount() > 0 && (!preferKey || rid.GetKeyHash().empty())) {
    id->SetResponderID(DNToText(rid.GetName()));
    if (v132) id->SetResponderIDType(xritByName);
  } else if (!rid.GetKeyHash().empty()) {
    // The hash is binary and has to become text; before 1.3.2 this Base64 stands in ResponderID
    // with nothing marking it as a key.
    id->SetResponderID(BytesToBase64Text(rid.GetKeyHash()));
    if (v132) id->SetResponderIDType(xritByKey);
  }
  return Add(std::move(ref));
}

// ---------------------------------------------------------------------------

TElXMLCompleteRevocationRefs::TElXMLCompleteRevocationRefs(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESIdElement(version, elementName) {}

void TElXMLCompleteRevocationRefs::Clear() {
  FCRLRefs.Clear();
  FOCSPRefs.Clear();
  FOtherRefs.Clear();
  FOtherRefsNotRead.Clear();
  FUnread.clear();
  TElXMLAdESIdElement::Clear();
}

bool TElXMLCompleteRevocationRefs::IsEmpty() const {
  // Entries in FOtherRefsNotRead count because SaveContent writes them back. FUnread does not,
  // since it holds only descriptions of what was passed over and none of it is saved.
  return FId.empty() && FCRLRefs.GetCount() == 0 && FOCSPRefs.GetCount() == 0 && FOtherRefs.GetCount() == 0 &&
         FOtherRefsNotRead.GetCount() == 0;
}

void TElXMLCompleteRevocationRefs::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  TSBXAdESVersion v = FXAdESVersion;
  FUnread.clear();
  TElXMLDOMElement* crls = FindChild(element, "CRLRefs");
  TElXMLDOMElement* ocsps = FindChild(element, "OCSPRefs");
  TElXMLDOMElement* others = FindChild(element, "OtherRefs");
  if (crls) LoadNamedChildren(FCRLRefs, crls, "crlref", [v] { return std::make_unique<TElXMLCRLRef>(v); });
  if (ocsps) LoadNamedChildren(FOCSPRefs, ocsps, "ocspref", [v] { return std::make_unique<TElXMLOCSPRef>(v); });
  if (others) LoadNamedChildren(FOtherRefs, others, "otherref", [v] { return std::make_unique<TElXMLOtherRef>(v); });
  // A second wrapper, an element of another kind or text is not read.
  NameUnreadContent(FUnread, element, [&](const TElXMLDOMElement* c) { return c == crls || c == ocsps || c == others; });
  // The CRL and OCSP wrappers are searched for stray content, but OtherRefs is not, so GetUnread
  // says nothing about its inside.
  if (crls) NameUnreadContent(FUnread, crls, [](const TElXMLDOMElement* c) { return LocalNameIs(c, "crlref"); });
  if (ocsps) NameUnreadContent(FUnread, ocsps, [](const TElXMLDOMElement* c) { return LocalNameIs(c, "ocspref"); });
}

void TElXMLCompleteRevocationRefs::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  // A wrapper is written only when it has entries, so an empty OCSPRefs that was loaded is not
  // written back.
  if (FCRLRefs.GetCount() > 0) {
    TElXMLDOMElement* w = EnterWrapper(e, d, f, FNamespaceURI, "CRLRefs");
    for (int32_t i = 0; i < FCRLRefs.GetCount(); ++i)
      TElXMLCustomFormatter::DoAppendElement(f, w, FCRLRefs.GetItem(i), d);
    TElXMLCustomFormatter::DoLeaveElement(f);
  }
  if (FOCSPRefs.GetCount() > 0) {
    TElXMLDOMElement* w = EnterWrapper(e, d, f, FNamespaceURI, "OCSPRefs");
    for (int32_t i = 0; i < FOCSPRefs.GetCount(); ++i)
      TElXMLCustomFormatter::DoAppendElement(f, w, FOCSPRefs.GetItem(i), d);
    TElXMLCustomFormatter::DoLeaveElement(f);
  }
  if (FOtherRefs.GetCount() > 0 || FOtherRefsNotRead.GetCount() > 0) {
    TElXMLDOMElement* w = EnterWrapper(e, d, f, FNamespaceURI, "OtherRefs");
    // Both lists share one OtherRefs wrapper, and the entries left unread follow the others, so
    // their order can differ from that of the loaded document.
    for (TElXMLAnyTypeList* others : {&FOtherRefs, &FOtherRefsNotRead})
      for (int32_t i = 0; i < others->GetCount(); ++i) {
        // The lists take general TElXMLAnyType entries, which may carry another name; it is set
        // here on the stored entry itself, so the change remains after saving.
        others->GetItem(i)->SetElementName("OtherRef");
        TElXMLCustomFormatter::DoAppendElement(f, w, others->GetItem(i), d);
      }
    TElXMLCustomFormatter::DoLeaveElement(f);
  }
}

std::unique_ptr<TElXMLAdESElement> TElXMLCompleteRevocationRefs::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCompleteRevocationRefs>(version, FElementName);
}

}  // namespace ovik
