/*
 * Reads and writes the parameter elements of PSS signatures and GOST digests. Loading first resets
 * the object, then checks the element's name and namespace and takes over the values it finds, so
 * absent children leave defaults. Saving is the mirror image: values that loading would restore by
 * itself are left out, and null is returned when there is nothing to write. The defaults in Clear,
 * the fallbacks in LoadFromXML and the omissions in SaveToXMLEx therefore have to change together.
 */
#include "xml/dsig/dsig_params.h"

#include "crypto/front/hash_function.h"
#include "crypto/provider/provider_props.h"
#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"

namespace ovik {

namespace {

[[noreturn]] void InvalidElement(const char* prefix, const char* name) {
  throw EElXMLError(SXMLInvalidElementCode,
                    std::string("Invalid XML element: expected ") + prefix + ":" + name + " element");
}

// Trimming removes the line breaks and indentation that formatted XML puts around a value, before
// it is converted to a number or stored.
std::string ChildText(TElXMLDOMElement* e) { return Trim(GetElementText(e)); }

}  // namespace

// The hash layer reports the size in bits: 256 for SHA-256 becomes 32 bytes.
int32_t DigestMethodSize(TElXMLDigestMethod method) {
  return TElHashFunction::GetDigestSize(DigestMethodToHashAlgorithm(method)) / 8;
}

// The constructor and LoadFromXML both start from here, so a reused object carries nothing over
// from an earlier element.
void TElXMLRSAPSSParameters::Clear() {
  TElXMLAlgorithmParameters::Clear();
  FHashAlgorithm = xdmSHA256;
  FMGF = SB_XML_MGF1;
  FSaltLength = 32;
  FTrailerField = 1;
}

void TElXMLRSAPSSParameters::LoadFromXML(TElXMLDOMElement* element) {
  // This runs before the checks, so a null or wrong element leaves the defaults behind along with
  // the exception.
  Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  // The namespace is compared rather than the prefix, so the document may bind any prefix to it.
  if (element->GetLocalName() != "RSAPSSParams" || element->GetNamespaceURI() != SXMLDSigMore2007Namespace)
    InvalidElement("pss", "RSAPSSParams");
  FElement = element;
  if (TElXMLDOMElement* d = FindChildElementEx(element, "DigestMethod", SXMLDSigNamespace, "ds"))
    if (d->HasAttribute("Algorithm")) FHashAlgorithm = URIToDigestMethod(d->GetAttribute("Algorithm"));
  if (TElXMLDOMElement* m = FindChildElementEx(element, "MaskGenerationFunction", SXMLDSigMore2007Namespace, "pss")) {
    if (m->HasAttribute("Algorithm")) FMGF = URIToMGF(m->GetAttribute("Algorithm"));
    if (TElXMLDOMElement* d = FindChildElementEx(m, "DigestMethod", SXMLDSigNamespace, "ds"))
      if (d->HasAttribute("Algorithm")) FHashAlgorithm = URIToDigestMethod(d->GetAttribute("Algorithm"));
  }
  // This has to follow the digest lookups, because a missing SaltLength means the length of the
  // digest just read: with SHA-512 it becomes 64, not the 32 set by Clear.
  if (TElXMLDOMElement* s = FindChildElementEx(element, "SaltLength", SXMLDSigMore2007Namespace, "pss"))
    FSaltLength = StrToInt(ChildText(s));
  else
    FSaltLength = DigestMethodSize(FHashAlgorithm);
  if (TElXMLDOMElement* t = FindChildElementEx(element, "TrailerField", SXMLDSigMore2007Namespace, "pss"))
    FTrailerField = StrToInt(ChildText(t));
}

TElXMLDOMElement* TElXMLRSAPSSParameters::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  // This test comes before the one for a document, so default parameters can be saved with a null
  // document. The caller must expect null and then append nothing.
  if (FHashAlgorithm == xdmSHA256 && FMGF == SB_XML_MGF1 && FSaltLength == 32 && FTrailerField == 1) return nullptr;
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  // The new element is not attached to any parent here; that is left to the caller.
  TElXMLDOMElement* root = document->CreateElementNS(SXMLDSigMore2007Namespace, "pss:RSAPSSParams");
  FElement = root;
  // Builds a new element on each call, because a DOM node can have only one parent and the digest
  // may be written in two places.
  auto digestMethod = [&] {
    TElXMLDOMElement* d = document->CreateElementNS(SXMLDSigNamespace, "DigestMethod");
    d->SetAttribute("Algorithm", DigestMethodToURI(FHashAlgorithm));
    return d;
  };
  if (FHashAlgorithm != xdmSHA256) TElXMLCustomFormatter::DoAppendChild(f, root, digestMethod());
  if (FMGF != SB_XML_MGF1) {
    TElXMLDOMElement* m = document->CreateElementNS(SXMLDSigMore2007Namespace, "MaskGenerationFunction");
    m->SetAttribute("Algorithm", MGFToURI(FMGF));
    if (FHashAlgorithm != xdmSHA256) TElXMLCustomFormatter::DoAppendChild(f, m, digestMethod());
    TElXMLCustomFormatter::DoAppendChild(f, root, m);
  }
  // Compared with the digest length, not with 32, to match the fallback in LoadFromXML. SHA-512
  // with a salt of 64 is written without SaltLength, while SHA-512 with 32 needs it, or it would
  // be read back as 64.
  if (FSaltLength != DigestMethodSize(FHashAlgorithm))
    TElXMLCustomFormatter::DoAppendTextElement(
        f, root, document->CreateElementNS(SXMLDSigMore2007Namespace, "SaltLength"), IntToStr(FSaltLength), ttNormal);
  if (FTrailerField != 1)
    TElXMLCustomFormatter::DoAppendTextElement(
        f, root, document->CreateElementNS(SXMLDSigMore2007Namespace, "TrailerField"), IntToStr(FTrailerField),
        ttNormal);
  return root;
}

// Copies the four values but not FElement, so the clone is not tied to the DOM element of the
// original. A new field has to be added here too.
std::unique_ptr<TElXMLAlgorithmParameters> TElXMLRSAPSSParameters::Clone() const {
  auto c = std::make_unique<TElXMLRSAPSSParameters>();
  c->FHashAlgorithm = FHashAlgorithm;
  c->FMGF = FMGF;
  c->FSaltLength = FSaltLength;
  c->FTrailerField = FTrailerField;
  return c;
}

void TElXMLGOSTR3411Parameters::Clear() {
  TElXMLAlgorithmParameters::Clear();
  FParamSet.clear();
}

void TElXMLGOSTR3411Parameters::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != "ParametersR3411" || element->GetNamespaceURI() != SXMLCPXMLSecNamespace)
    InvalidElement("cpxmlsec", "ParametersR3411");
  FElement = element;
  // The identifier is the text of the element itself, not of a child. Text of white space alone
  // becomes empty and counts as no parameter set.
  FParamSet = ChildText(element);
}

TElXMLDOMElement* TElXMLGOSTR3411Parameters::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (FParamSet.empty()) return nullptr;
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* e = document->CreateElementNS(SXMLCPXMLSecNamespace, "cpxmlsec:ParametersR3411");
  FElement = e;
  // Written in the form it was loaded or set, with no conversion, so the spelling of the
  // identifier survives loading and saving.
  TElXMLCustomFormatter::DoSetText(f, e, FParamSet, ttNormal);
  return e;
}

std::unique_ptr<TElXMLAlgorithmParameters> TElXMLGOSTR3411Parameters::Clone() const {
  auto c = std::make_unique<TElXMLGOSTR3411Parameters>();
  c->FParamSet = FParamSet;
  return c;
}

std::unique_ptr<TElRelativeDistinguishedName> TElXMLGOSTR3411Parameters::GetHashParameters() const {
  // Null tells CalculateDigestWithParameters to create the hash without parameters.
  if (FParamSet.empty()) return nullptr;
  auto list = std::make_unique<TElRelativeDistinguishedName>();
  // The text is converted to OID bytes only at this point, so "urn:oid:" and plain dotted forms
  // give the same property value.
  list->Add(SB_CTXPROP_GOSTR3411_1994_PARAMSET(), OIDFromURN(FParamSet), 0);
  return list;
}

}  // namespace ovik
