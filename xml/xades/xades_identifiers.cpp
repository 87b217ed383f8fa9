/*
 * Holds the object identifier, the Base64-encoded ASN.1 data and the digest with its algorithm
 * that larger XAdES properties embed. The three element types share one cycle: LoadFromXML fills
 * the fields from a DOM element, SaveContent writes them into a new one, Assign copies from an
 * object of the same type and Clear goes back to the defaults. FXAdESVersion decides the parts
 * that differ between versions, namely the Encoding attribute and the namespace of the digest
 * children. The policy classes reuse two of these types under the names SigPolicyId and
 * SigPolicyHash.
 */
#include "xml/xades/xades_identifiers.h"

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

namespace {

// Indexed by the xpe values, so the order must follow that enum: xpeBER is 2 and picks "BER".
const char* const kEncodingNames[] = {"DER", "CER", "BER", "PER", "XER"};

// The index is not checked here, so callers must pass 0 to 4. LoadFromXML loops inside that range
// and SaveContent rejects larger values before it calls this.
std::string EncodingURI(uint8_t encoding) { return std::string(SXAdES122Namespace) + kEncodingNames[encoding]; }

}  // namespace

// ---------------------------------------------------------------------------

TElXMLObjectIdentifier::TElXMLObjectIdentifier(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESElement(version, elementName) {}

void TElXMLObjectIdentifier::Clear() {
  FIdentifier.clear();
  FQualifier = xqtNone;
  FDescription.clear();
  FDocumentationReferences.clear();
  TElXMLAdESElement::Clear();
}

// An unknown qualifier raises after FIdentifier is already set, so a failed load can leave the
// object partly filled.
void TElXMLObjectIdentifier::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  if (TElXMLDOMElement* id = FindChild(element, "Identifier")) {
    FIdentifier = Trim(GetElementText(id));
    // Lower-casing makes the match ignore case: " OIDAsURN " becomes "oidasurn" and gives
    // xqtOIDAsURN. A missing or blank attribute means no qualifier.
    std::string q = LowerCase(Trim(id->GetAttribute("Qualifier")));
    if (q.empty()) FQualifier = xqtNone;
    else if (q == "oidasurn") FQualifier = xqtOIDAsURN;
    else if (q == "oidasuri") FQualifier = xqtOIDAsURI;
    else RaiseXAdESError(SXAdESQualifierNotSupportedCode, "Qualifier type not supported.");
  }
  FDescription = ChildText(element, "Description");
  if (TElXMLDOMElement* refs = FindChild(element, "DocumentationReferences"))
    for (TElXMLDOMElement* r : ChildElements(refs))
      if (LocalNameIs(r, "documentationreference")) FDocumentationReferences.push_back(Trim(GetElementText(r)));
}

// Writes Identifier even when its text is empty, while Description and DocumentationReferences
// appear only when they hold something.
void TElXMLObjectIdentifier::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  TElXMLDOMElement* id = d->CreateElementNS(FNamespaceURI, "Identifier");
  // Owns the new element until it is handed on, because the default branch below raises and would
  // otherwise leak it.
  std::unique_ptr<TElXMLDOMElement> guard(id);
  switch (FQualifier) {
    case xqtNone: break;
    case xqtOIDAsURN: id->SetAttribute("Qualifier", "OIDAsURN"); break;
    case xqtOIDAsURI: id->SetAttribute("Qualifier", "OIDAsURI"); break;
    default: RaiseXAdESError(SXAdESQualifierNotSupportedCode, "Qualifier type not supported.");
  }
  TElXMLCustomFormatter::DoAppendTextElement(f, e, guard.release(), FIdentifier, ttNormal);
  if (!FDescription.empty()) AppendText(e, d, f, "Description", FDescription);
  if (!FDocumentationReferences.empty()) {
    TElXMLDOMElement* refs = d->CreateElementNS(FNamespaceURI, "DocumentationReferences");
    TElXMLCustomFormatter::DoAppendChild(f, e, refs);
    // Enter and leave must stay paired around the children, since the formatter is told here which
    // element the references are nested in.
    TElXMLCustomFormatter::DoEnterElement(f, refs);
    for (const std::string& r : FDocumentationReferences) AppendText(refs, d, f, "DocumentationReference", r);
    TElXMLCustomFormatter::DoLeaveElement(f);
  }
}

bool TElXMLObjectIdentifier::IsEmpty() const {
  return FIdentifier.empty() && FDescription.empty() && FDocumentationReferences.empty();
}

// The new object is blank and has the default element name, even if this one was built under
// another, such as SigPolicyId.
std::unique_ptr<TElXMLAdESElement> TElXMLObjectIdentifier::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLObjectIdentifier>(version);
}

void TElXMLObjectIdentifier::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLObjectIdentifier*>(&source);
  // The type is checked before anything is copied, so a source of the wrong type leaves this
  // object unchanged.
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  FIdentifier = s->FIdentifier;
  FQualifier = s->FQualifier;
  FDescription = s->FDescription;
  FDocumentationReferences = CopyStringListLines(s->FDocumentationReferences);
}

// ---------------------------------------------------------------------------

TElXMLEncapsulatedPKIData::TElXMLEncapsulatedPKIData(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESElement(version, elementName) {}

void TElXMLEncapsulatedPKIData::Clear() {
  FId.clear();
  FData.clear();
  FEncoding = xpeDER;
  FDamage.clear();
  TElXMLAdESElement::Clear();
}

// Raises under 1.1.1 whatever the value, even for DER. The range is not checked until SaveContent.
void TElXMLEncapsulatedPKIData::SetEncoding(uint8_t encoding) {
  if (FXAdESVersion == XAdES_v1_1_1)
    RaiseXAdESError(SXAdESPropertyNotSupportedCode, "Property not supported in specified XAdES version.");
  FEncoding = encoding;
}

void TElXMLEncapsulatedPKIData::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  if (FXAdESVersion != XAdES_v1_1_1) {
    std::string enc = Trim(element->GetAttribute("Encoding"));
    // Starts at 1 because 0 is DER, the value a new object already has. The namespace followed by
    // "BER" matches at i = 2. The comparison is exact, including case.
    for (uint8_t i = 1; i < 5; ++i)
      if (enc == EncodingURI(i)) FEncoding = i;
  }
  // Data that does not decode is no data, and the reason is kept: the
  // property that holds it decides whether it is left out (a value anyone
  // may add), fails its signature (a signed one) or fails where it is used
  // (a token), and the rest of the properties still read.
  try {
    FData = Base64TextToBytes(GetElementText(element));
  } catch (const EElXMLError& e) {
    // Only a Base64 failure is turned into damage; other XML errors go on to the caller.
    if (e.GetCode() != SXMLBase64DecodeFailedCode) throw;
    FData.clear();
    FDamage = e.what();
  }
}

void TElXMLEncapsulatedPKIData::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument*, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (FXAdESVersion != XAdES_v1_1_1) {
    // Must come before EncodingURI, which would read past the name table for a value such as 5.
    if (FEncoding > xpeXER)
      RaiseXAdESError(SXAdESEncodingNotSupportedCode, "ASN.1 data encoding method not supported.");
    e->SetAttribute("Encoding", EncodingURI(FEncoding));
  }
  TElXMLCustomFormatter::DoSetText(f, e, BytesToBase64Text(FData), ttBase64);
}

std::unique_ptr<TElXMLAdESElement> TElXMLEncapsulatedPKIData::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLEncapsulatedPKIData>(version);
}

// Copies the damage text together with the data, so a copy can still tell data that failed to
// decode from data that was not given.
void TElXMLEncapsulatedPKIData::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLEncapsulatedPKIData*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  FId = s->FId;
  FData = s->FData;
  FEncoding = s->FEncoding;
  FDamage = s->FDamage;
}

void TElXMLEncapsulatedPKIDataList::Assign(const TElXMLEncapsulatedPKIDataList& source, TSBXAdESVersion version) {
  // Without this check, assigning a list to itself would clear the source before the loop reads
  // it.
  if (&source == this) return;
  Clear();
  for (const auto& item : source.FItems) {
    // The list gets its own objects, so later changes to the source items do not reach the copies.
    auto copy = std::make_unique<TElXMLEncapsulatedPKIData>(version);
    copy->Assign(*item);
    FItems.push_back(std::move(copy));
  }
}

// ---------------------------------------------------------------------------

TElXMLDigestAlgAndValue::TElXMLDigestAlgAndValue(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESElement(version, elementName) {}

void TElXMLDigestAlgAndValue::Clear() {
  FDigestMethod.clear();
  FDigestValue.clear();
  TElXMLAdESElement::Clear();
}

// Chooses the namespace for writing; FindDigestChild makes the same choice by version for reading.
// Change the two together, or saved digests may not be found again.
std::string TElXMLDigestAlgAndValue::DigestNamespace() const {
  return FXAdESVersion == XAdES_v1_1_1 ? FNamespaceURI : std::string(SXMLDSigNamespace);
}

// Can return null for a child that is not there, which LoadFromXML takes as nothing to read.
TElXMLDOMElement* TElXMLDigestAlgAndValue::FindDigestChild(TElXMLDOMElement* element, const std::string& name) const {
  return FXAdESVersion == XAdES_v1_1_1 ? FindSingleChild(element, name)
                                       : TheOnlyOne(element, name, SXMLDSigNamespace, "ds");
}

void TElXMLDigestAlgAndValue::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  if (TElXMLDOMElement* m = FindDigestChild(element, "DigestMethod"))
    FDigestMethod = m->GetAttribute("Algorithm");
  // A decoding error is not caught here, unlike in TElXMLEncapsulatedPKIData, so a malformed
  // digest value stops the load.
  if (TElXMLDOMElement* v = FindDigestChild(element, "DigestValue"))
    FDigestValue = Base64TextToBytes(GetElementTextLenient(v));
}

// Writes both children even when their values are empty, with DigestMethod first.
void TElXMLDigestAlgAndValue::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  std::string ns = DigestNamespace();
  TElXMLDOMElement* m = d->CreateElementNS(ns, "DigestMethod");
  m->SetAttribute("Algorithm", FDigestMethod);
  TElXMLCustomFormatter::DoAppendChild(f, e, m);
  TElXMLCustomFormatter::DoAppendTextElement(f, e, d->CreateElementNS(ns, "DigestValue"),
                                             BytesToBase64Text(FDigestValue), ttBase64);
}

// Compares the whole algorithm URI, so only MD5 counts: SHA-1 or an empty method gives false.
bool TElXMLDigestAlgAndValue::IsWeakDigest() const {
  return FDigestMethod == DigestMethodToURI(xdmMD5);
}

std::unique_ptr<TElXMLAdESElement> TElXMLDigestAlgAndValue::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLDigestAlgAndValue>(version);
}

void TElXMLDigestAlgAndValue::Assign(const TElXMLAdESElement& source) {
  auto* s = dynamic_cast<const TElXMLDigestAlgAndValue*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  TElXMLAdESElement::Assign(source);
  FDigestMethod = s->FDigestMethod;
  FDigestValue = s->FDigestValue;
}

}  // namespace ovik
