/*
 * Converts an elliptic-curve public key between a KeyValue element and the key object in
 * FKeyMaterial, in two forms: ECKeyValue with base64 numbers and an encoded point, and
 * ECDSAKeyValue with decimal or hexadecimal numbers and separate coordinates. LoadFromXML clears
 * the key, picks the form, fills the domain, bounds an explicit field and only then reads the
 * public point. It also sets the flags for form and domain that SaveToXML follows, so a loaded key
 * is written back in the form it came in. Elements below KeyValue are made through NewElement,
 * which records them so that a failed save can free them.
 */
#include "xml/dsig/xml_ec_data.h"

#include <utility>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/public_key_material.h"
#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

const char* const SXMLDSig11Namespace = "http://www.w3.org/2009/xmldsig11#";
const char* const SXMLSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

namespace {

// Both forms are looked up by namespace or by their customary prefix.
TElXMLDOMElement* DSig11Child(TElXMLDOMElement* e, const char* name) {
  // A null parent is treated like an absent child, so the result needs just one null test.
  return e ? FindChildElementEx(e, name, SXMLDSig11Namespace, "dsig11") : nullptr;
}

TElXMLDOMElement* ECDSAChild(TElXMLDOMElement* e, const char* name) {
  return e ? FindChildElementEx(e, name, SXMLDSigMoreNamespace, "ecdsa") : nullptr;
}

std::string TrimmedText(TElXMLDOMElement* e) { return Trim(GetElementText(e)); }

// A number's text: digits only (decimal or hexadecimal), and no longer than
// any curve's numbers could be, since turning decimal text into a number
// takes time growing with its square.
std::string NumberText(std::string text) {
  // The length is tested first, so an overlong text is refused without being scanned. A sign, a
  // point or inner white space is refused, so "-5" throws. Hexadecimal letters pass here even
  // where the caller then reads decimal, and so does an empty text.
  if (text.size() > size_t(XMLECMaxNumberTextLength) ||
      text.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
    throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
  return text;
}

// Text that is no integer reads as 0. For the cofactor that equals "not given", since both savers
// leave out a zero cofactor.
int32_t DecimalInt(TElXMLDOMElement* e) { return StrToIntDef(TrimmedText(e), 0); }

// The degree and exponents of a binary field, refused when wider than any
// curve: the field's polynomial is built as soon as they are set.
int32_t FieldExponent(TElXMLDOMElement* e) {
  int32_t v = DecimalInt(e);
  // Zero is let through and means that the exponent is absent; BasisOf later decides whether the
  // combination makes sense.
  if (v < 0 || v > XMLECMaxFieldBits) throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
  return v;
}

ByteArray Base64Of(TElXMLDOMElement* e) { return Base64TextToBytes(GetElementText(e)); }

// For numbers whose leading zero bytes carry nothing: 00 00 07 is written as 07. The public point
// also goes through here; an uncompressed point begins with 04, so nothing is cut from it.
std::string B64(ByteSpan v) { return BytesToBase64Text(TrimLeadingZerosKeepOne(v)); }

// The counterpart of OIDFromURN in the loaders. The curve P-256, for example, is written as
// urn:oid:1.2.840.10045.3.1.7.
std::string URNOfOID(ByteSpan oid) { return "urn:oid:" + OIDToStr(oid); }

// Big-endian without leading zero bytes, at least one byte: the decimal
// reader gives DER integer contents, and a prime with a zero byte ahead
// would widen every field element by one.
ByteArray Minimal(ByteArray v) {
  // The test on z + 1 spares the last byte: 00 00 05 becomes 05, a lone 00 stays 00, and an empty
  // array stays empty.
  size_t z = 0;
  while (z + 1 < v.size() && v[z] == 0) ++z;
  v.erase(v.begin(), v.begin() + ptrdiff_t(z));
  return v;
}

// Being noreturn, it can end BasisOf without a return value there.
[[noreturn]] void UnsupportedFieldType() {
  throw EElXMLSecurityError(SXMLUnsupportedECFieldTypeCode, "Unsupported EC field type");
}

// The basis of a binary field: normal (no exponent), trinomial (K1) or
// pentanomial (K1, K2, K3); anything else fits none.
enum class Basis { Gaussian, Trinomial, Pentanomial };

// Classifies by which exponents are non-zero. K1, K2, K3 of 74, 0, 0 is a trinomial and 12, 7, 5 a
// pentanomial, while 0, 7, 0 falls through to the error. A degree of zero or less is refused
// first.
Basis BasisOf(TElECKeyMaterial& key) {
  int32_t k1 = key.GetK1(), k2 = key.GetK2(), k3 = key.GetK3();
  if (key.GetM() <= 0 || k1 < 0 || k2 < 0 || k3 < 0) UnsupportedFieldType();
  if (k1 == 0 && k2 == 0 && k3 == 0) return Basis::Gaussian;
  if (k1 > 0 && k2 == 0 && k3 == 0) return Basis::Trinomial;
  if (k1 > 0 && k2 > 0 && k3 > 0) return Basis::Pentanomial;
  UnsupportedFieldType();
}

// What both forms write of a basis: M, then the exponents it has.
std::vector<std::pair<const char*, int32_t>> BasisValues(TElECKeyMaterial& key, Basis b) {
  // The single trinomial exponent is stored as K1 but written as "K", which mirrors how both
  // loaders read it. Names are literals, so the pointers outlive the vector.
  std::vector<std::pair<const char*, int32_t>> v{{"M", key.GetM()}};
  if (b == Basis::Trinomial) v.push_back({"K", key.GetK1()});
  if (b == Basis::Pentanomial) v.insert(v.end(), {{"K1", key.GetK1()}, {"K2", key.GetK2()}, {"K3", key.GetK3()}});
  return v;
}

}  // namespace

// The other methods use FKeyMaterial without a null test, so each constructor has to supply a key
// object.
TElXMLKeyInfoECData::TElXMLKeyInfoECData(bool ownsObjects)
    : TElXMLKeyInfoAsymmetricData(ownsObjects), FKeyMaterial(std::make_unique<TElECKeyMaterial>()) {}

// Here the key object is made by the manager and provider, so that its operations can run there.
TElXMLKeyInfoECData::TElXMLKeyInfoECData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                                         TElCustomCryptoProvider* provider)
    : TElXMLKeyInfoAsymmetricData(ownsObjects, manager),
      FKeyMaterial(TElECKeyMaterial::CreateInManager(manager, provider)) {}

TElXMLKeyInfoECData::~TElXMLKeyInfoECData() = default;

void TElXMLKeyInfoECData::LoadFromXML(TElXMLDOMElement* element) {
  // Cleared before the first check, so a refused element never leaves the previous key in place.
  FKeyMaterial->Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != "KeyValue" ||
      (element->GetNamespaceURI() != SXMLDSigNamespace && element->GetPrefix() != "ds"))
    throw EElXMLError(SXMLInvalidElementCode, Format(SXMLInvalidElementExpected, "ds", "KeyValue"));
  // Reset on each load, because the branches below only ever set these flags to true.
  FIncludeDomainParameters = false;
  FExplicitDomain = false;
  bool hasPublicKey = false;
  // If both forms are present, ECKeyValue wins and the other is not read.
  if (TElXMLDOMElement* kv = DSig11Child(element, "ECKeyValue")) {
    FUseECKeyValue = true;
    LoadECKeyValue(kv);
    // Records whether the element was there at all. A KeyValue with a domain but no PublicKey
    // loads without the point check below; once the element exists, its point must be usable.
    hasPublicKey = DSig11Child(kv, "PublicKey");
  } else if (TElXMLDOMElement* kv = ECDSAChild(element, "ECDSAKeyValue")) {
    FUseECKeyValue = false;
    LoadECDSAKeyValue(kv);
    hasPublicKey = ECDSAChild(kv, "PublicKey");
  } else {
    throw EElXMLError(SXMLElementNotFoundCode, Format(SXMLElementNotFound, "ECKeyValue/ECDSAKeyValue"));
  }
  // A point that is not on its curve, or of another length, is no key.
  if (hasPublicKey && (FKeyMaterial->SavePublicToBytes().empty() || !FKeyMaterial->GetValid()))
    throw EElPublicKeyCryptoError(SXMLInvalidPublicKeyCode, "Invalid public key");
}

// An explicit field is bounded before a point is decoded over it or the
// domain is checked.
void TElXMLKeyInfoECData::CheckExplicitField() {
  // Named curves need no bound here: their numbers come from the key object's curve and not from
  // the document.
  if (!FExplicitDomain) return;
  TElECKeyMaterial& key = *FKeyMaterial;
  // A missing or unusable field shows up as zero bits or fewer and is refused together with one
  // that is too wide.
  int32_t bits = key.GetFieldBits();
  // No number of a domain over such a field is longer than an encoded point.
  const size_t most = 2 * size_t(XMLECMaxFieldBits / 8) + 1;
  bool wide = bits <= 0 || bits > XMLECMaxFieldBits;
  // An uncompressed point is one form byte and two coordinates, hence 2 * bytes + 1; a limit of
  // 256 bits would give 65. Every number is tested, and one that is too long refuses the whole
  // domain.
  for (const ByteArray& v : {key.GetA(), key.GetB(), key.GetN(), key.GetX(), key.GetY(), key.GetSeed()}) wide = wide || v.size() > most;
  if (wide) throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
}

// Order matters: the domain is filled, then bounded, and only then is the point decoded.
// NamedCurve takes precedence over ECParameters if both are present.
void TElXMLKeyInfoECData::LoadECKeyValue(TElXMLDOMElement* kv) {
  TElECKeyMaterial& key = *FKeyMaterial;
  if (TElXMLDOMElement* named = DSig11Child(kv, "NamedCurve")) {
    FIncludeDomainParameters = true;
    key.SetCurveOID(OIDFromURN(named->GetAttribute("URI")));
  } else if (TElXMLDOMElement* params = DSig11Child(kv, "ECParameters")) {
    FIncludeDomainParameters = true;
    // Remembered so that a save writes the parameters out again, even if the key object can name
    // the curve.
    FExplicitDomain = true;
    if (TElXMLDOMElement* field = DSig11Child(params, "FieldID")) {
      // The presence of Prime decides the field type; a FieldID without it is taken as a binary
      // field.
      if (TElXMLDOMElement* prime = DSig11Child(field, "Prime")) {
        key.SetFieldType(int32_t(SB_EC_FLD_TYPE_FP));
        if (TElXMLDOMElement* p = DSig11Child(prime, "P")) key.SetP(Base64Of(p));
      } else {
        key.SetFieldType(int32_t(SB_EC_FLD_TYPE_F2MP));
        // Every basis starts with M; the degree is read whichever basis holds it.
        TElXMLDOMElement* basis = DSig11Child(field, "GnB");
        if (!basis) basis = DSig11Child(field, "TnB");
        if (!basis) basis = DSig11Child(field, "PnB");
        // One block serves all three basis kinds, since absent exponents are simply not set. K of
        // a trinomial goes into K1, the same slot a pentanomial uses for its first exponent.
        if (basis) {
          if (TElXMLDOMElement* m = DSig11Child(basis, "M")) key.SetM(FieldExponent(m));
          if (TElXMLDOMElement* k = DSig11Child(basis, "K")) key.SetK1(FieldExponent(k));
          if (TElXMLDOMElement* k1 = DSig11Child(basis, "K1")) key.SetK1(FieldExponent(k1));
          if (TElXMLDOMElement* k2 = DSig11Child(basis, "K2")) key.SetK2(FieldExponent(k2));
          if (TElXMLDOMElement* k3 = DSig11Child(basis, "K3")) key.SetK3(FieldExponent(k3));
        }
      }
    }
    if (TElXMLDOMElement* curve = DSig11Child(params, "Curve")) {
      if (TElXMLDOMElement* a = DSig11Child(curve, "A")) key.SetA(Base64Of(a));
      if (TElXMLDOMElement* b = DSig11Child(curve, "B")) key.SetB(Base64Of(b));
    }
    if (TElXMLDOMElement* base = DSig11Child(params, "Base")) key.SetBase(Base64Of(base));
    if (TElXMLDOMElement* order = DSig11Child(params, "Order")) key.SetN(Base64Of(order));
    if (TElXMLDOMElement* h = DSig11Child(params, "CoFactor")) key.SetH(DecimalInt(h));
    if (TElXMLDOMElement* vd = DSig11Child(params, "ValidationData")) {
      // The hash is given as an object identifier URN; the seed is read whether or not the
      // attribute is there.
      if (vd->HasAttribute("hashAlgorithm"))
        key.SetHashAlgorithm(GetHashAlgorithmByOID(OIDFromURN(vd->GetAttribute("hashAlgorithm"))));
      if (TElXMLDOMElement* seed = DSig11Child(vd, "seed")) key.SetSeed(Base64Of(seed));
    }
  }
  // Must stay ahead of LoadPublic, which does arithmetic over the field just described.
  CheckExplicitField();
  if (TElXMLDOMElement* pub = DSig11Child(kv, "PublicKey")) {
    ByteArray point = Base64Of(pub);
    key.LoadPublic(point.data(), int32_t(point.size()));
  }
}

// Same order as LoadECKeyValue: domain, bound, point. Here ExplicitParams takes precedence over
// NamedCurve, and a key without DomainParameters is accepted, with the flag for writing them left
// false.
void TElXMLKeyInfoECData::LoadECDSAKeyValue(TElXMLDOMElement* kv) {
  TElECKeyMaterial& key = *FKeyMaterial;
  if (TElXMLDOMElement* domain = ECDSAChild(kv, "DomainParameters")) {
    FIncludeDomainParameters = true;
    if (TElXMLDOMElement* expl = ECDSAChild(domain, "ExplicitParams")) {
      FExplicitDomain = true;
      if (TElXMLDOMElement* field = ECDSAChild(expl, "FieldParams")) {
        // The field type follows from whether P is present; the xsi:type attribute of FieldParams
        // is not consulted.
        if (TElXMLDOMElement* p = ECDSAChild(field, "P")) {
          key.SetFieldType(int32_t(SB_EC_FLD_TYPE_FP));
          key.SetP(Minimal(DecimalTextToBigInt(NumberText(TrimmedText(p)), false)));
        } else {
          key.SetFieldType(int32_t(SB_EC_FLD_TYPE_F2MP));
          if (TElXMLDOMElement* m = ECDSAChild(field, "M")) key.SetM(FieldExponent(m));
          // A trinomial basis names its one exponent K.
          if (TElXMLDOMElement* k = ECDSAChild(field, "K")) key.SetK1(FieldExponent(k));
          if (TElXMLDOMElement* k1 = ECDSAChild(field, "K1")) key.SetK1(FieldExponent(k1));
          if (TElXMLDOMElement* k2 = ECDSAChild(field, "K2")) key.SetK2(FieldExponent(k2));
          if (TElXMLDOMElement* k3 = ECDSAChild(field, "K3")) key.SetK3(FieldExponent(k3));
        }
      }
      if (TElXMLDOMElement* curve = ECDSAChild(expl, "CurveParams")) {
        ByteArray a = ReadFieldElement(curve, "A"), b = ReadFieldElement(curve, "B");
        // ReadFieldElement gives an empty array for an absent element, and then the setter is not
        // called. A zero coefficient is different: it comes back as one zero byte and is set.
        if (!a.empty()) key.SetA(a);
        if (!b.empty()) key.SetB(b);
        // The seed is a bit string in hexadecimal and, unlike the numbers around it, skips
        // Minimal, so its leading zero bytes are not cut here.
        if (TElXMLDOMElement* seed = ECDSAChild(curve, "Seed")) key.SetSeed(HexTextToBigInt(NumberText(TrimmedText(seed))));
      }
      if (TElXMLDOMElement* bp = ECDSAChild(expl, "BasePointParams")) {
        if (TElXMLDOMElement* base = ECDSAChild(bp, "BasePoint")) {
          ByteArray x = ReadFieldElement(base, "X"), y = ReadFieldElement(base, "Y");
          if (!x.empty()) key.SetX(x);
          if (!y.empty()) key.SetY(y);
        }
        if (TElXMLDOMElement* order = ECDSAChild(bp, "Order")) key.SetN(Minimal(DecimalTextToBigInt(NumberText(TrimmedText(order)), false)));
        if (TElXMLDOMElement* h = ECDSAChild(bp, "Cofactor")) key.SetH(DecimalInt(h));
      }
    } else if (TElXMLDOMElement* named = ECDSAChild(domain, "NamedCurve")) {
      // This form keeps the curve's identifier in an attribute called URN, where ECKeyValue uses
      // URI.
      key.SetCurveOID(OIDFromURN(named->GetAttribute("URN")));
    }
  }
  CheckExplicitField();
  if (TElXMLDOMElement* pub = ECDSAChild(kv, "PublicKey")) {
    ByteArray x = ReadFieldElement(pub, "X"), y = ReadFieldElement(pub, "Y");
    // The coordinates are set one by one, so a point with only one of them reaches the validity
    // check in LoadFromXML.
    if (!x.empty()) key.SetQX(x);
    if (!y.empty()) key.SetQY(y);
  }
}

// Reads the Value attribute in the base that xsi:type names: "10" gives the byte 0A as a prime
// field element and 10 as a binary field one. The type is compared as a whole string, prefix
// included, and another or absent type takes the last conversion.
ByteArray TElXMLKeyInfoECData::ReadFieldElement(TElXMLDOMElement* parent, const std::string& localName) {
  TElXMLDOMElement* e = ECDSAChild(parent, localName.c_str());
  if (!e) return {};
  std::string type = e->GetAttributeNS(SXMLSchemaInstanceNamespace, "type");
  std::string value = NumberText(Trim(e->GetAttribute("Value")));
  if (type == "ecdsa:PrimeFieldElemType") return Minimal(DecimalTextToBigInt(value, false));
  if (type == "ecdsa:CharTwoFieldElemType") return Minimal(HexTextToBigInt(value));
  return Minimal(DecimalTextToBigInt(value, true));
}

// Works only during SaveToXML, which sets FDocument. The element is recorded at once, before the
// caller does anything that may throw. An empty prefix gives an unprefixed name in the same
// namespace.
TElXMLDOMElement* TElXMLKeyInfoECData::NewElement(const char* ns, const std::string& prefix, const std::string& name) {
  TElXMLDOMElement* e = FDocument->CreateElementNS(ns, prefix.empty() ? name : prefix + ":" + name);
  FCreated.push_back(e);
  return e;
}

// FFieldElementType picks the notation, 0 for decimal and 1 for hexadecimal, and the matching
// xsi:type tells ReadFieldElement which base to use. A byte of FF is written as "255" or as "FF".
void TElXMLKeyInfoECData::WriteFieldElement(TElXMLDOMElement* parent, const std::string& localName, ByteSpan value) {
  // Tested before the element is made, so a refused type adds nothing to the tree.
  if (FFieldElementType > 1)
    throw EElXMLSecurityError(SXMLUnsupportedPrimeNumberTypeCode, "Unsupported prime number type");
  TElXMLDOMElement* e = NewElement(SXMLDSigMoreNamespace, FECDSAPrefix, localName);
  if (FFieldElementType == 0) {
    e->SetAttribute("Value", BigIntToDecimalText(value));
    e->SetAttributeNS(SXMLSchemaInstanceNamespace, "xsi:type", "ecdsa:PrimeFieldElemType");
  } else {
    e->SetAttribute("Value", BinaryToHex(value, true));
    e->SetAttributeNS(SXMLSchemaInstanceNamespace, "xsi:type", "ecdsa:CharTwoFieldElemType");
  }
  TElXMLCustomFormatter::DoAppendChild(FFormatter, parent, e);
}

// The caller receives a KeyValue without a parent and inserts it. FDocument, FFormatter and
// FCreated are working state for one call, so one object must not run two saves at once.
TElXMLDOMElement* TElXMLKeyInfoECData::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  FDocument = document;
  FFormatter = f;
  TElXMLDOMElement* keyValue = document->CreateElementNS(SXMLDSigNamespace, "KeyValue");
  // Replaces the list instead of adding to it, so it starts with KeyValue alone.
  FCreated.assign(1, keyValue);
  try {
    if (FUseECKeyValue) SaveECKeyValue(keyValue, f);
    else SaveECDSAKeyValue(keyValue, f);
  } catch (...) {
    // A failure can come between making an element and placing it: every
    // element not placed yet is freed with what hangs below it.
    std::vector<TElXMLDOMNode*> roots;
    // The roots are collected before the first delete. Deleting a root frees its descendants,
    // which are also in FCreated, so asking those for their parent afterwards would touch freed
    // memory.
    for (TElXMLDOMNode* n : FCreated)
      if (!n->GetParentNode()) roots.push_back(n);
    for (TElXMLDOMNode* n : roots) delete n;
    FCreated.clear();
    FDocument = nullptr;
    throw;
  }
  // From here on the elements belong to the returned tree, and the list must not keep pointers
  // into it.
  FCreated.clear();
  FDocument = nullptr;
  return keyValue;
}

// Writes the domain in every case, as a curve name or as full parameters, whatever
// FIncludeDomainParameters says.
void TElXMLKeyInfoECData::SaveECKeyValue(TElXMLDOMElement* keyValue, TElXMLCustomFormatter* f) {
  TElECKeyMaterial& key = *FKeyMaterial;
  const std::string& px = FDSig11Prefix;
  auto el = [&](const char* name) { return NewElement(SXMLDSig11Namespace, px, name); };
  auto text = [&](TElXMLDOMElement* parent, const char* name, const std::string& t, TElXMLTextType k) {
    TElXMLCustomFormatter::DoAppendTextElement(f, parent, el(name), t, k);
  };
  TElXMLDOMElement* kv = el("ECKeyValue");
  // An empty prefix has nothing to bind, so no declaration is added for it.
  if (!px.empty()) DeclarePrefixListNamespaces(kv, px, SXMLDSig11Namespace);
  TElXMLCustomFormatter::DoEnterElement(f, keyValue);
  try {
    ByteArray curve = key.GetCurveOID();
    // The short form needs a known curve identifier and a domain that was not explicit. A key
    // whose curve has no identifier is written with full parameters.
    if (!FExplicitDomain && !curve.empty()) {
      TElXMLDOMElement* named = el("NamedCurve");
      named->SetAttribute("URI", URNOfOID(curve));
      TElXMLCustomFormatter::DoAppendChild(f, kv, named);
    } else {
      TElXMLDOMElement* params = el("ECParameters");
      TElXMLCustomFormatter::DoEnterElement(f, kv);
      TElXMLDOMElement* field = el("FieldID");
      TElXMLCustomFormatter::DoEnterElement(f, params);
      TElXMLCustomFormatter::DoEnterElement(f, field);
      TElXMLDOMElement* basis = nullptr;
      if (uint32_t(key.GetFieldType()) == SB_EC_FLD_TYPE_FP) {
        basis = el("Prime");
        text(basis, "P", B64(key.GetP()), ttBase64);
      } else if (uint32_t(key.GetFieldType()) == SB_EC_FLD_TYPE_F2MP) {
        // Classified before the element is made, because the basis decides its name. M and the
        // exponents then follow in the order BasisValues gives.
        Basis b = BasisOf(key);
        basis = el(b == Basis::Gaussian ? "GnB" : b == Basis::Trinomial ? "TnB" : "PnB");
        for (const auto& [name, value] : BasisValues(key, b)) text(basis, name, IntToStr(value), ttNormal);
      } else {
        UnsupportedFieldType();
      }
      // Calls to enter and leave are paired, and each element is appended to its parent only after
      // its own content is complete. Keep the pairs balanced when adding elements, or the
      // formatter's depth no longer matches the tree.
      TElXMLCustomFormatter::DoLeaveElement(f);
      TElXMLCustomFormatter::DoAppendChild(f, field, basis);
      TElXMLCustomFormatter::DoLeaveElement(f);
      TElXMLCustomFormatter::DoAppendChild(f, params, field);
      TElXMLDOMElement* curveEl = el("Curve");
      TElXMLCustomFormatter::DoEnterElement(f, params);
      ByteArray a = key.GetA(), b = key.GetB();
      if (!a.empty()) text(curveEl, "A", B64(a), ttBase64);
      if (!b.empty()) text(curveEl, "B", B64(b), ttBase64);
      TElXMLCustomFormatter::DoLeaveElement(f);
      TElXMLCustomFormatter::DoAppendChild(f, params, curveEl);
      text(params, "Base", B64(key.GetBase()), ttBase64);
      text(params, "Order", B64(key.GetN()), ttBase64);
      // Zero stands for an unknown cofactor, so the element is left out.
      if (key.GetH() != 0) text(params, "CoFactor", IntToStr(key.GetH()), ttNormal);
      ByteArray seed = key.GetSeed();
      ByteArray hashOID = GetOIDByHashAlgorithm(key.GetHashAlgorithm());
      // ValidationData needs both parts: a seed is not written if the key's hash has no object
      // identifier.
      if (!seed.empty() && !hashOID.empty()) {
        TElXMLDOMElement* vd = el("ValidationData");
        vd->SetAttribute("hashAlgorithm", URNOfOID(hashOID));
        text(vd, "seed", B64(seed), ttBase64);
        TElXMLCustomFormatter::DoAppendChild(f, params, vd);
      }
      TElXMLCustomFormatter::DoLeaveElement(f);
      TElXMLCustomFormatter::DoAppendChild(f, kv, params);
    }
    ByteArray point = key.SavePublicToBytes();
    // A key object holding only a domain yields no point, and the element is left out.
    if (!point.empty()) text(kv, "PublicKey", B64(point), ttBase64);
  } catch (...) {
    // Attaches the partial tree to KeyValue before rethrowing, so that SaveToXML frees it from
    // that root along with the elements still unplaced.
    TElXMLCustomFormatter::DoLeaveElement(f);
    TElXMLCustomFormatter::DoAppendChild(f, keyValue, kv);
    throw;
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
  TElXMLCustomFormatter::DoAppendChild(f, keyValue, kv);
}

// Writes the older form, where each field element is an element of its own with a Value and a
// type, and the point is given as X and Y.
void TElXMLKeyInfoECData::SaveECDSAKeyValue(TElXMLDOMElement* keyValue, TElXMLCustomFormatter* f) {
  TElECKeyMaterial& key = *FKeyMaterial;
  const std::string& px = FECDSAPrefix;
  auto el = [&](const char* name) { return NewElement(SXMLDSigMoreNamespace, px, name); };
  auto text = [&](TElXMLDOMElement* parent, const char* name, const std::string& t) {
    TElXMLCustomFormatter::DoAppendTextElement(f, parent, el(name), t, ttNormal);
  };
  TElXMLDOMElement* kv = el("ECDSAKeyValue");
  if (!px.empty()) DeclarePrefixListNamespaces(kv, px, SXMLDSigMoreNamespace);
  // Declared whatever the prefix is, because the point's coordinates carry xsi:type even if no
  // domain is written.
  DeclarePrefixListNamespaces(kv, "xsi", SXMLSchemaInstanceNamespace);
  TElXMLCustomFormatter::DoEnterElement(f, keyValue);
  try {
    // Without this flag only the point is written, and a reader has to know the curve from
    // elsewhere. Loading sets it when the document had DomainParameters.
    if (FIncludeDomainParameters) {
      TElXMLDOMElement* domain = el("DomainParameters");
      TElXMLCustomFormatter::DoEnterElement(f, kv);
      ByteArray curve = key.GetCurveOID();
      if (!FExplicitDomain && !curve.empty()) {
        TElXMLDOMElement* named = el("NamedCurve");
        named->SetAttribute("URN", URNOfOID(curve));
        TElXMLCustomFormatter::DoAppendChild(f, domain, named);
      } else {
        TElXMLDOMElement* expl = el("ExplicitParams");
        TElXMLCustomFormatter::DoEnterElement(f, domain);
        TElXMLDOMElement* field = el("FieldParams");
        TElXMLCustomFormatter::DoEnterElement(f, field);
        if (uint32_t(key.GetFieldType()) == SB_EC_FLD_TYPE_FP) {
          field->SetAttributeNS(SXMLSchemaInstanceNamespace, "xsi:type", "ecdsa:PrimeFieldParamsType");
          // In this form P, like Order below, is decimal text: the byte 17 in hexadecimal is
          // written as "23".
          text(field, "P", BigIntToDecimalText(key.GetP()));
        } else if (uint32_t(key.GetFieldType()) == SB_EC_FLD_TYPE_F2MP) {
          // One classification gives both the xsi:type and the list of values, so the two cannot
          // disagree.
          Basis b = BasisOf(key);
          field->SetAttributeNS(SXMLSchemaInstanceNamespace, "xsi:type",
                                b == Basis::Gaussian     ? "ecdsa:CharTwoFieldParamsType"
                                : b == Basis::Trinomial ? "ecdsa:TnBFieldParamsType"
                                                        : "ecdsa:PnBFieldParamsType");
          for (const auto& [name, value] : BasisValues(key, b)) text(field, name, IntToStr(value));
        } else {
          UnsupportedFieldType();
        }
        TElXMLCustomFormatter::DoLeaveElement(f);
        TElXMLCustomFormatter::DoAppendChild(f, expl, field);
        TElXMLDOMElement* curveEl = el("CurveParams");
        TElXMLCustomFormatter::DoEnterElement(f, curveEl);
        WriteFieldElement(curveEl, "A", key.GetA());
        WriteFieldElement(curveEl, "B", key.GetB());
        ByteArray seed = key.GetSeed();
        // Written in hexadecimal, the notation LoadECDSAKeyValue expects for the seed.
        if (!seed.empty()) text(curveEl, "Seed", BinaryToHex(seed, true));
        TElXMLCustomFormatter::DoLeaveElement(f);
        TElXMLCustomFormatter::DoAppendChild(f, expl, curveEl);
        TElXMLDOMElement* bp = el("BasePointParams");
        TElXMLCustomFormatter::DoEnterElement(f, bp);
        TElXMLDOMElement* base = el("BasePoint");
        TElXMLCustomFormatter::DoEnterElement(f, base);
        WriteFieldElement(base, "X", key.GetX());
        WriteFieldElement(base, "Y", key.GetY());
        TElXMLCustomFormatter::DoLeaveElement(f);
        TElXMLCustomFormatter::DoAppendChild(f, bp, base);
        text(bp, "Order", BigIntToDecimalText(key.GetN()));
        if (key.GetH() != 0) text(bp, "Cofactor", IntToStr(key.GetH()));
        TElXMLCustomFormatter::DoLeaveElement(f);
        TElXMLCustomFormatter::DoAppendChild(f, expl, bp);
        TElXMLCustomFormatter::DoLeaveElement(f);
        TElXMLCustomFormatter::DoAppendChild(f, domain, expl);
      }
      TElXMLCustomFormatter::DoLeaveElement(f);
      TElXMLCustomFormatter::DoAppendChild(f, kv, domain);
    }
    TElXMLDOMElement* pub = el("PublicKey");
    TElXMLCustomFormatter::DoEnterElement(f, kv);
    WriteFieldElement(pub, "X", key.GetQX());
    WriteFieldElement(pub, "Y", key.GetQY());
    TElXMLCustomFormatter::DoLeaveElement(f);
    TElXMLCustomFormatter::DoAppendChild(f, kv, pub);
  } catch (...) {
    // As in SaveECKeyValue, the unfinished element is hung below KeyValue first, so the cleanup in
    // SaveToXML reaches it.
    TElXMLCustomFormatter::DoLeaveElement(f);
    TElXMLCustomFormatter::DoAppendChild(f, keyValue, kv);
    throw;
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
  TElXMLCustomFormatter::DoAppendChild(f, keyValue, kv);
}

}  // namespace ovik
