/*
 * Reads and writes the XAdES QualifyingProperties tree and works out the version and form its
 * content adds up to. Loading runs from the top down with each property read on its own: a signed
 * one that fails becomes damage text, while an unsigned one is left out and listed with its
 * reason. Loaded levels keep a private deep copy of their XML, and saving starts from that copy
 * and adds only what is new, so signed content goes out as it came in. Objects without a loaded
 * copy are built from their fields instead. The startup and shutdown pair at the end registers and
 * withdraws the factory that makes these classes.
 */
#include "xml/xades/xades_qualifying.h"

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/xades/xades_tsp.h"

namespace ovik {

std::unique_ptr<TElXMLCustomTimestampList> CreateXAdESTimestampList(TSBXAdESVersion version) {
  switch (version) {
    case XAdES_v1_1_1: return std::make_unique<TElXMLTimestampList>();
    case XAdES_v1_2_2: return std::make_unique<TElXMLTimestampList_v1_2_2>();
    default: return std::make_unique<TElXMLGenericTimestampList>();
  }
}

void TElXMLLeftOutParts::Clear() {
  FReasons.clear();
  FElements.clear();
}

// The two arguments are independent: an empty reason records only the element, and a null element
// only the reason, so the two collections do not match up entry by entry. Elements are kept as
// bare pointers into the loaded document and are good only while it lives.
void TElXMLLeftOutParts::Add(const std::string& reason, const TElXMLDOMElement* element) {
  if (!reason.empty()) FReasons.push_back(reason);
  if (element) FElements.insert(element);
}

void TElXMLLeftOutParts::AddNotRead(const TElXMLDOMElement* element) {
  Add("Element not read: " + element->GetNodeName(), element);
}

void TElXMLLeftOutParts::Append(const TElXMLLeftOutParts& other) {
  FReasons.insert(FReasons.end(), other.FReasons.begin(), other.FReasons.end());
  FElements.insert(other.FElements.begin(), other.FElements.end());
}

namespace {

// An object that a getter created but nobody filled counts the same as one that was never created,
// so merely asking for a property does not get it written.
bool Present(const TElXMLAdESElement* e) { return e && !e->IsEmpty(); }

void RaiseNotInVersion(int32_t code) {
  RaiseXAdESError(code, "Property not supported in specified XAdES version.");
}

// Each item of the list under the list's element name.
void AppendTimestamps(TElXMLCustomTimestampList* list, const char* name, TElXMLDOMElement* e, TElXMLDOMDocument* d,
                      TElXMLCustomFormatter* f, const std::set<const TElXMLAdESElement*>* skip) {
  // Versions that lack a kind of time-stamp have a null list for it, which simply writes nothing.
  if (!list) return;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TElXMLCustomTimestamp* ts = list->GetItem(i);
    // These items are already in the cloned XML the caller is adding to; writing them again would
    // duplicate them.
    if (skip && skip->count(ts)) continue;
    // An item added by a program may carry another element name, so the name of the list it sits
    // in is set on it before writing.
    ts->SetElementName(name);
    TElXMLCustomFormatter::DoAppendElement(f, e, ts, d);
  }
}

// Why a loaded time-stamp holds no token, or one that is not Base64 or no
// time-stamp token at all, naming the first such; empty when each is a token. A token
// that decodes but does not verify is left to validation, where it is a
// failed time-stamp.
std::string UndecodedToken(TElXMLCustomTimestamp& ts) {
  // Each time-stamp class holds its tokens in its own way, so they are first gathered into one
  // vector and then checked alike. An object of none of these classes gathers nothing and is
  // reported as holding no token.
  std::vector<const TElXMLEncapsulatedPKIData*> tokens;
  if (auto* g = dynamic_cast<TElXMLGenericTimestamp*>(&ts)) {
    for (int32_t i = 0; i < g->GetTimestampCount(); ++i) tokens.push_back(g->GetEncapsulatedTimeStamps().GetItem(i));
  } else if (auto* t = dynamic_cast<TElXMLTimestamp_v1_2_2*>(&ts)) {
    if (t->HasEncapsulatedTimeStamp()) tokens.push_back(t->GetEncapsulatedTimeStamp());
  } else if (auto* t = dynamic_cast<TElXMLTimestamp*>(&ts)) {
    if (t->HasEncapsulatedTimeStamp()) tokens.push_back(t->GetEncapsulatedTimeStamp());
  }
  if (tokens.empty()) return "it holds no EncapsulatedTimeStamp";
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Positions count from 1: if the second of three tokens is bad, the text begins with
    // "EncapsulatedTimeStamp 2 does not decode", and the third is not looked at.
    const std::string which = "EncapsulatedTimeStamp " + std::to_string(i + 1) + " does not decode";
    if (!tokens[i]->GetDamage().empty()) return which + ": " + tokens[i]->GetDamage();
    if (const std::string damage = EncapsulatedTokenDamage(tokens[i]->GetData()); !damage.empty())
      return which + ": " + damage;
  }
  return {};
}

// A time-stamp appended to list only when every token it holds decodes:
// one that does not is left out whole, with the reason raised (an
// unsigned one is then left out of the model, a signed one is damage).
void AddDecodedTimestamp(TElXMLCustomTimestampList& list, TElXMLDOMElement* c, TSBXAdESVersion v,
                         const std::string& name) {
  // The item has to be in the list before it can be checked, because the list decides which class
  // to create for the version. It is deleted by the index just returned, before the exception
  // leaves, so the list never keeps a time-stamp that failed the check.
  const int32_t i = list.AddFromElement(c, v, name);
  const std::string damage = UndecodedToken(*list.GetItem(i));
  if (damage.empty()) return;
  list.Delete(i);
  throw EElXMLError(SXMLBase64DecodeFailedCode, damage);
}

[[noreturn]] void RaiseUnread(const std::string& reason) { throw EElXMLError(SXMLBase64DecodeFailedCode, reason); }

// Why a digest identifies nothing: it holds none, names a method nobody
// knows, or its value is not of its method's length; empty when it
// identifies what it digests.
std::string DigestDamage(const TElXMLDigestAlgAndValue& d) {
  if (d.GetDigestMethod().empty() || d.GetDigestValue().empty()) return "holds no digest";
  size_t length = 0;
  try {
    static const uint8_t kNothing = 0;
    // The expected length is found by digesting zero bytes with the named method, so no table of
    // lengths is needed. For SHA-256 that gives 32, and a value of 20 bytes is then reported as
    // "holds a digest of 20 bytes, not 32".
    length = CalculateDigest(&kNothing, 0, URIToDigestMethod(d.GetDigestMethod())).size();
  } catch (const std::exception& e) {
    // Fatal exceptions go on to the caller; any other standard exception here is taken to mean
    // that the method is not known.
    if (IsFatalException(e)) throw;
    return "uses an unknown digest method: " + d.GetDigestMethod();
  }
  if (d.GetDigestValue().size() != length)
    return "holds a digest of " + std::to_string(d.GetDigestValue().size()) + " bytes, not " + std::to_string(length);
  return {};
}

// Each entry of list for which damageOf gives a reason identifies nothing:
// it is left out of the list and named in ignored, as name and position as
// read, with the reason. The element stays in the document as it was.
// One pass: the cost stays linear in the entries, however many are left out.
template <class List, class Damage>
void LeaveOutDamaged(List& list, const char* name, Damage damageOf, std::vector<std::string>& ignored) {
  int32_t read = 0;
  list.DeleteWhere([&](auto& entry) {
    // The counter also advances for entries that are removed, so the names follow the positions in
    // the XML: with the first and third of three bad, they are called 1 and 3, not 1 and 2. This
    // relies on DeleteWhere visiting the entries in order, once each.
    ++read;
    const std::string damage = damageOf(entry);
    if (damage.empty()) return false;
    ignored.push_back(std::string(name) + " " + std::to_string(read) + " " + damage);
    return true;
  });
}

// A certificate reference whose identifier did not read, or whose digest
// identifies nothing, names no certificate.
template <class CertID>
std::string CertDamage(const CertID& id) {
  // Damage found while reading comes first, since the digest of an identifier that did not read
  // says nothing useful.
  if (!id.GetDamage().empty()) return id.GetDamage();
  const std::string digest = DigestDamage(*id.GetCertDigest());
  return digest.empty() ? digest : "CertDigest " + digest;
}

// Why the time a reference gives, as the part named, does not read as an
// xs:dateTime; empty when it does.
std::string TimeDamage(const char* part, const std::string& text) {
  std::string damage;
  // The converted time is thrown away; what matters is whether the conversion raises, which
  // ReadXMLPart turns into text under the name of the part.
  ReadXMLPart(damage, part, [&] { XSDateTimeToDateTime(Trim(text)); });
  return damage;
}

// An OCSP response is identified by its production time and responder
// (and a digest, when one is given).
std::string OCSPRefDamage(TElXMLOCSPRef& ref) {
  if (!ref.GetDamage().empty()) return ref.GetDamage();
  const TElXMLOCSPIdentifier* id = ref.GetOCSPIdentifier();
  // The digest is optional here, so it is judged only when present. ProducedAt, in contrast, has
  // to be there, because it is part of what identifies the response.
  if (ref.HasDigestAlgAndValue())
    if (std::string digest = DigestDamage(*ref.GetDigestAlgAndValue()); !digest.empty()) return digest;
  if (Trim(id->GetProducedAt()).empty()) return "holds no ProducedAt";
  std::string damage;
  // A responder given by key is Base64 text and has to decode; one given by name is not checked
  // here.
  if (id->GetResponderIDType() == xritByKey)
    ReadXMLPart(damage, "ByKey", [&] { Base64TextToBytes(id->GetResponderID()); });
  return damage.empty() ? TimeDamage("ProducedAt", id->GetProducedAt()) : damage;
}

// A CRL is identified by its digest; the identifier beside it, when it
// gives an issue time (even an empty one), gives one that reads.
std::string CRLRefDamage(TElXMLCRLRef& ref) {
  if (!ref.GetDamage().empty()) return ref.GetDamage();
  if (std::string digest = DigestDamage(*ref.GetDigestAlgAndValue()); !digest.empty()) return digest;
  // Without an identifier, or with one that gives no issue time, the digest checked above is
  // enough to name the CRL.
  if (!ref.HasCRLIdentifier() || !ref.GetCRLIdentifier()->GivesIssueTime()) return {};
  return TimeDamage("IssueTime", ref.GetCRLIdentifier()->GetIssueTime());
}

// What of a values element, or of references, does not decode or
// identifies nothing is left out of it and named; what is left is what it
// holds. A CRL is identified by its digest.
template <class T>
std::vector<std::string> LeaveOutUnread(T& values) {
  return values.LeaveOutUndecoded();
}
// The overloads for references are preferred over the template above, so keepDecoded can call one
// name for every property type. A new reference type needs its own overload here, and in
// HoldsValues and NothingHeld as well.
std::vector<std::string> LeaveOutUnread(TElXMLCompleteCertificateRefs& refs) {
  std::vector<std::string> ignored;
  LeaveOutDamaged(refs.GetCertRefs(), "Cert", CertDamage<TElXMLCertID>, ignored);
  return ignored;
}
std::vector<std::string> LeaveOutUnread(TElXMLCertIDListV2& refs) {
  std::vector<std::string> ignored;
  LeaveOutDamaged(refs, "Cert", CertDamage<TElXMLCertIDV2>, ignored);
  return ignored;
}
// CRL and OCSP references are numbered separately, each from 1, so "OCSPRef 1" may follow "CRLRef
// 3" in the same list.
std::vector<std::string> LeaveOutUnread(TElXMLCompleteRevocationRefs& refs) {
  std::vector<std::string> ignored;
  LeaveOutDamaged(refs.GetCRLRefs(), "CRLRef", CRLRefDamage, ignored);
  LeaveOutDamaged(refs.GetOCSPRefs(), "OCSPRef", OCSPRefDamage, ignored);
  return ignored;
}

// This question is meant to be put after LeaveOutUnread has run, so that only entries which
// identify something count. An element whose entries were all left out then holds nothing.
template <class T>
bool HoldsValues(const T& values) {
  return values.HasValues();
}
bool HoldsValues(const TElXMLCompleteCertificateRefs& refs) { return refs.GetCertRefs().GetCount() > 0; }
bool HoldsValues(const TElXMLCertIDListV2& refs) { return refs.GetCount() > 0; }
// The parameter is not const because the list getters are not. With a const object the general
// template would be chosen instead of this overload.
bool HoldsValues(TElXMLCompleteRevocationRefs& refs) {
  return refs.GetCRLRefs().GetCount() > 0 || refs.GetOCSPRefs().GetCount() > 0;
}

template <class T>
std::string NothingHeld(const T&) {
  return "it holds no value";
}
std::string NothingHeld(const TElXMLCompleteCertificateRefs&) { return "it holds no Cert"; }
std::string NothingHeld(const TElXMLCertIDListV2&) { return "it holds no Cert"; }
// Other references are not read: they count for nothing.
std::string NothingHeld(TElXMLCompleteRevocationRefs& refs) {
  // The two messages tell an element with no content from one that holds only references of other
  // kinds. The list asked here is filled by UnreadContent, which therefore has to run first;
  // loadSingle sees to that.
  if (refs.GetOtherRefsNotRead().GetCount() == 0) return "it holds no reference";
  return "it holds no CRL or OCSP reference: other references are not read";
}

// Certificate references keep what they read of their Cert elements; the
// content they pass over is named.
const std::vector<std::string>& UnreadContent(const TElXMLCompleteCertificateRefs& refs) { return refs.GetUnread(); }

const std::vector<std::string>& UnreadContent(const TElXMLCertIDListV2& refs) { return refs.GetUnread(); }

// Revocation references keep their CRL and OCSP references; what they pass
// over is named, and the other references beside them are left out and
// named.
std::vector<std::string> UnreadContent(TElXMLCompleteRevocationRefs& refs) {
  // Despite its name this changes refs: the other references are taken out of their list and noted
  // as not read. The result is a copy because entries are added to it, while the certificate
  // overloads return a reference to the list they already have.
  std::vector<std::string> unread = refs.GetUnread();
  LeaveOutOtherEntries(refs.GetOtherRefs(), "OtherRef", unread, refs.GetOtherRefsNotRead());
  return unread;
}

// The general case for properties that pass nothing over. It also accepts a const revocation
// reference object, for which it would report nothing, so callers must pass that one as non-const.
template <class T>
std::vector<std::string> UnreadContent(const T&) {
  return {};
}

// Looks only at direct children and compares both the local name and the namespace exactly. The
// save methods use it to find, inside a fresh clone, the counterpart of an element read earlier.
TElXMLDOMElement* FirstChildNamed(TElXMLDOMElement* e, const std::string& ns, const char* name) {
  for (TElXMLDOMElement* c : ChildElements(e))
    if (c->GetLocalName() == name && c->GetNamespaceURI() == ns) return c;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

TElXMLSignedSignatureProperties::TElXMLSignedSignatureProperties(TSBXAdESVersion version)
    : TElXMLAdESIdElement(version, "SignedSignatureProperties"),
      FPolicy(std::make_unique<TElXMLSignaturePolicyIdentifier>(version)),
      FSigningCertificateV2(std::make_unique<TElXMLCertIDListV2>(version, "SigningCertificateV2")) {}

TElXMLSignedSignatureProperties::~TElXMLSignedSignatureProperties() = default;

// The policy and the V2 certificate list are made by the constructor and expected to exist, so
// they are emptied in place. The optional objects are destroyed, and pointers obtained from their
// getters before this call are no longer good.
void TElXMLSignedSignatureProperties::Clear() {
  FPolicy->Clear();
  FSigningCertificate.Clear();
  FSigningCertificateV2->Clear();
  FSigningTime.clear();
  FSignerRole.reset();
  FSignerRoleV2.reset();
  FProductionPlace.reset();
  FProductionPlaceV2.reset();
  FDamage.clear();
  FLeftOut.Clear();
  TElXMLAdESIdElement::Clear();
}

// Created on first request, like the V2 role and the two production places below. IsEmpty and
// SaveContent test such objects with Present, so one that stays unfilled changes nothing in the
// output.
TElXMLSignerRole* TElXMLSignedSignatureProperties::GetSignerRole() {
  if (!FSignerRole) FSignerRole = std::make_unique<TElXMLSignerRole>(FXAdESVersion);
  return FSignerRole.get();
}

TElXMLSignerRoleV2* TElXMLSignedSignatureProperties::GetSignerRoleV2() {
  if (!FSignerRoleV2) FSignerRoleV2 = std::make_unique<TElXMLSignerRoleV2>(FXAdESVersion);
  return FSignerRoleV2.get();
}

TElXMLSignatureProductionPlace* TElXMLSignedSignatureProperties::GetSignatureProductionPlace() {
  if (!FProductionPlace) FProductionPlace = std::make_unique<TElXMLSignatureProductionPlace>(FXAdESVersion);
  return FProductionPlace.get();
}

TElXMLSignatureProductionPlaceV2* TElXMLSignedSignatureProperties::GetSignatureProductionPlaceV2() {
  if (!FProductionPlaceV2) FProductionPlaceV2 = std::make_unique<TElXMLSignatureProductionPlaceV2>(FXAdESVersion);
  return FProductionPlaceV2.get();
}

// Returns the first damaged entry only, looking through the older list before the V2 list. Entries
// count from 1, so a bad second certificate gives "SigningCertificate entry 2: " and its reason.
std::string TElXMLSignedSignatureProperties::GetSigningCertificateDamage() {
  for (int32_t i = 0; i < FSigningCertificate.GetCount(); ++i)
    if (const std::string& d = FSigningCertificate.GetItem(i)->GetDamage(); !d.empty())
      return "SigningCertificate entry " + std::to_string(i + 1) + ": " + d;
  for (int32_t i = 0; FSigningCertificateV2 && i < FSigningCertificateV2->GetCount(); ++i)
    if (const std::string& d = FSigningCertificateV2->GetItem(i)->GetDamage(); !d.empty())
      return "SigningCertificateV2 entry " + std::to_string(i + 1) + ": " + d;
  return {};
}

std::string TElXMLSignedSignatureProperties::GetDamage() {
  // A property that did not read at all takes precedence over damage inside a single certificate
  // entry.
  return FDamage.empty() ? GetSigningCertificateDamage() : FDamage;
}

TDateTime TElXMLSignedSignatureProperties::GetSigningTime() const {
  // Zero and the empty text stand for each other: no signing time reads as 0, and
  // SetSigningTime(0) removes the time. A date of exactly 0 therefore cannot be stored.
  return FSigningTime.empty() ? TDateTime(0) : XMLDateTimeToDateTime(FSigningTime);
}

void TElXMLSignedSignatureProperties::SetSigningTime(TDateTime v) {
  FSigningTime = v == 0 ? std::string() : DateTimeToXMLDateTime(v);
}

bool TElXMLSignedSignatureProperties::IsEmpty() const {
  return FPolicy->IsEmpty() && FId.empty() && FSigningCertificate.GetCount() == 0 && FSigningCertificateV2->IsEmpty() &&
         FSigningTime.empty() && !Present(FSignerRole.get()) && !Present(FSignerRoleV2.get()) &&
         !Present(FProductionPlace.get()) && !Present(FProductionPlaceV2.get());
}

void TElXMLSignedSignatureProperties::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  // Version 1.1.1 is read without an Id here, so an attribute of that name is ignored.
  FId = FXAdESVersion == XAdES_v1_1_1 ? std::string() : element->GetAttribute("Id");
  FDamage.clear();
  // Each property is read on its own: one that does not read is damage,
  // which leaves the signature not valid, and the others still read.
  auto read = [&](const char* name, auto load) {
    // An absent element is not an error and leaves the field alone. When load raises, the reason
    // goes into FDamage under the name of the property and reading goes on with the next one.
    if (TElXMLDOMElement* c = FindChild(element, name)) ReadXMLPart(FDamage, name, [&] { load(c); });
  };
  // A signing time is read only where it reads as a time.
  read("SigningTime", [&](TElXMLDOMElement* c) {
    const std::string text = Trim(GetElementText(c));
    // The conversion is only a test, and it comes before the assignment so that a text which is
    // not a time never reaches the field. The text itself is stored, not the number, so the way
    // the time was written is preserved.
    XMLDateTimeToDateTime(text);
    FSigningTime = text;
  });
  read("SigningCertificate", [&](TElXMLDOMElement* c) {
    TSBXAdESVersion v = FXAdESVersion;
    LoadNamedChildren(FSigningCertificate, c, "cert", [v] { return std::make_unique<TElXMLCertID>(v); });
  });
  // Without the element the implied flag is switched off explicitly, so that a missing policy is
  // not mistaken for one declared as implied.
  if (FindChild(element, "SignaturePolicyIdentifier"))
    read("SignaturePolicyIdentifier", [&](TElXMLDOMElement* c) { FPolicy->LoadFromXML(c); });
  else
    FPolicy->SetSignaturePolicyImplied(false);
  read("SignatureProductionPlace", [&](TElXMLDOMElement* c) { GetSignatureProductionPlace()->LoadFromXML(c); });
  read("SignerRole", [&](TElXMLDOMElement* c) { GetSignerRole()->LoadFromXML(c); });
  if (FXAdESVersion >= XAdES_v1_3_2) {
    read("SigningCertificateV2", [&](TElXMLDOMElement* c) { FSigningCertificateV2->LoadFromXML(c); });
    read("SignatureProductionPlaceV2", [&](TElXMLDOMElement* c) { GetSignatureProductionPlaceV2()->LoadFromXML(c); });
    read("SignerRoleV2", [&](TElXMLDOMElement* c) { GetSignerRoleV2()->LoadFromXML(c); });
  }
  // Only the first of each property known in this version, in this
  // namespace, is read; any other element is named.
  static const std::set<std::string> kRead = {"SigningTime", "SigningCertificate", "SignaturePolicyIdentifier",
                                              "SignatureProductionPlace", "SignerRole"};
  static const std::set<std::string> kRead132 = {"SigningCertificateV2", "SignatureProductionPlaceV2", "SignerRoleV2"};
  FLeftOut.Clear();
  for (TElXMLDOMElement* c : ChildElements(element)) {
    const std::string& local = c->GetLocalName();
    bool known = kRead.count(local) > 0 || (FXAdESVersion >= XAdES_v1_3_2 && kRead132.count(local) > 0);
    // FindChild yields the first match in the expected namespace, so comparing pointers catches
    // both repeats and strangers. Of two SigningTime elements the first equals c and passes, while
    // the second differs and is named.
    if (!known || FindChild(element, local) != c) FLeftOut.AddNotRead(c);
  }
}

void TElXMLSignedSignatureProperties::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                  TElXMLCustomFormatter* f) {
  // In version 1.1.1 the signing time, the certificates and the policy are written even when
  // empty; later versions leave them out when there is nothing to say. The V2 properties are
  // written from 1.3.2 on.
  bool v111 = FXAdESVersion == XAdES_v1_1_1;
  bool v132 = FXAdESVersion >= XAdES_v1_3_2;
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (!FSigningTime.empty() || v111) AppendText(e, d, f, "SigningTime", FSigningTime);
  if (FSigningCertificate.GetCount() > 0 || v111) {
    // SigningCertificate has no object of its own, only a list of entries, so its wrapper element
    // is made here. EnterWrapper and the DoLeaveElement after the loop must stay paired.
    TElXMLDOMElement* w = EnterWrapper(e, d, f, FNamespaceURI, "SigningCertificate");
    for (int32_t i = 0; i < FSigningCertificate.GetCount(); ++i)
      TElXMLCustomFormatter::DoAppendElement(f, w, FSigningCertificate.GetItem(i), d);
    TElXMLCustomFormatter::DoLeaveElement(f);
  }
  if (v132 && !FSigningCertificateV2->IsEmpty())
    TElXMLCustomFormatter::DoAppendElement(f, e, FSigningCertificateV2.get(), d);
  if (!FPolicy->IsEmpty() || v111) TElXMLCustomFormatter::DoAppendElement(f, e, FPolicy.get(), d);
  if (Present(FProductionPlace.get())) TElXMLCustomFormatter::DoAppendElement(f, e, FProductionPlace.get(), d);
  if (v132 && Present(FProductionPlaceV2.get()))
    TElXMLCustomFormatter::DoAppendElement(f, e, FProductionPlaceV2.get(), d);
  if (Present(FSignerRole.get())) TElXMLCustomFormatter::DoAppendElement(f, e, FSignerRole.get(), d);
  if (v132 && Present(FSignerRoleV2.get())) TElXMLCustomFormatter::DoAppendElement(f, e, FSignerRoleV2.get(), d);
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignedSignatureProperties::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignedSignatureProperties>(version);
}

// ---------------------------------------------------------------------------

TElXMLSignedDataObjectProperties::TElXMLSignedDataObjectProperties(TSBXAdESVersion version)
    : TElXMLAdESIdElement(version, "SignedDataObjectProperties"),
      FAllDataObjectsTimeStamps(CreateXAdESTimestampList(version)),
      FIndividualDataObjectsTimeStamps(CreateXAdESTimestampList(version)) {}

TElXMLSignedDataObjectProperties::~TElXMLSignedDataObjectProperties() = default;

void TElXMLSignedDataObjectProperties::Clear() {
  FCommitmentTypeIndications.Clear();
  FDataObjectFormats.Clear();
  FAllDataObjectsTimeStamps->Clear();
  FIndividualDataObjectsTimeStamps->Clear();
  FDamage.clear();
  TElXMLAdESIdElement::Clear();
}

bool TElXMLSignedDataObjectProperties::IsEmpty() const {
  return FCommitmentTypeIndications.GetCount() == 0 && FId.empty() && FDataObjectFormats.GetCount() == 0 &&
         FAllDataObjectsTimeStamps->GetCount() == 0 && FIndividualDataObjectsTimeStamps->GetCount() == 0;
}

void TElXMLSignedDataObjectProperties::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = FXAdESVersion == XAdES_v1_1_1 ? std::string() : element->GetAttribute("Id");
  FDamage.clear();
  // Each child has its own guard, so one that fails adds to the damage while those after it are
  // still read. Children may come in any order, and those of one kind keep their order within
  // their list.
  for (TElXMLDOMElement* c : ChildElements(element))
    ReadXMLPart(FDamage, c->GetLocalName(), [&] {
      if (LocalNameIs(c, "commitmenttypeindication")) {
        // The item is filled before it is added, so an exception destroys it and the list holds
        // only complete entries.
        auto item = std::make_unique<TElXMLCommitmentTypeIndication>(FXAdESVersion);
        item->LoadFromXML(c);
        FCommitmentTypeIndications.Add(std::move(item));
      } else if (LocalNameIs(c, "dataobjectformat")) {
        auto item = std::make_unique<TElXMLDataObjectFormat>(FXAdESVersion);
        item->LoadFromXML(c);
        FDataObjectFormats.Add(std::move(item));
      } else if (LocalNameIs(c, "alldataobjectstimestamp")) {
        AddDecodedTimestamp(*FAllDataObjectsTimeStamps, c, FXAdESVersion, "AllDataObjectsTimeStamp");
      } else if (LocalNameIs(c, "individualdataobjectstimestamp")) {
        AddDecodedTimestamp(*FIndividualDataObjectsTimeStamps, c, FXAdESVersion, "IndividualDataObjectsTimeStamp");
      } else {
        // This is raised inside the guard, so an unknown child becomes damage and does not stop
        // the loading. The signed signature properties differ here: they record unknown children
        // as left out.
        RaiseXAdESError(SXAdESUnexpectedElementCode, "Unexpected XML element: " + c->GetNodeName());
      }
    });
}

void TElXMLSignedDataObjectProperties::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                   TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  // The four kinds are written in the order of the XAdES schema, which need not be the order in
  // which the program added them.
  for (int32_t i = 0; i < FDataObjectFormats.GetCount(); ++i)
    TElXMLCustomFormatter::DoAppendElement(f, e, FDataObjectFormats.GetItem(i), d);
  for (int32_t i = 0; i < FCommitmentTypeIndications.GetCount(); ++i)
    TElXMLCustomFormatter::DoAppendElement(f, e, FCommitmentTypeIndications.GetItem(i), d);
  AppendTimestamps(FAllDataObjectsTimeStamps.get(), "AllDataObjectsTimeStamp", e, d, f, nullptr);
  AppendTimestamps(FIndividualDataObjectsTimeStamps.get(), "IndividualDataObjectsTimeStamp", e, d, f, nullptr);
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignedDataObjectProperties::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignedDataObjectProperties>(version);
}

// ---------------------------------------------------------------------------

TElXMLKeptElement::~TElXMLKeptElement() = default;

// FLoaded points into FLoadedDocument, so the two are always dropped together. Afterwards
// SaveToXMLEx builds the element from the fields again instead of cloning.
void TElXMLKeptElement::Clear() {
  FLoaded = nullptr;
  FLoadedDocument.reset();
  TElXMLAdESIdElement::Clear();
}

void TElXMLKeptElement::KeepLoaded(TElXMLDOMElement* element) {
  // The copy lives in a document of its own, so that it outlives the one
  // it was loaded from.
  auto doc = std::make_unique<TElXMLDOMDocument>();
  // The clone is made for the new document and then attached to it, so that document frees it. The
  // old copy is released only when the new one is complete.
  auto* copy = static_cast<TElXMLDOMElement*>(element->CloneNodeTo(true, doc.get()));
  doc->AppendChild(copy);
  FLoadedDocument = std::move(doc);
  FLoaded = copy;
}

// With a loaded copy, saving means clone, add what is new, then keep the result as the next copy.
// Say one time-stamp was loaded and a second added: the first save clones one and appends the
// other, and the next save clones both and appends none. Without a loaded copy, the element is
// built from the fields by the base class.
TElXMLDOMElement* TElXMLKeptElement::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  if (!FLoaded) return TElXMLAdESElement::SaveToXMLEx(document, formatter);
  if (!document) RaiseXAdESError(SXAdESNoDocumentCode, "No XML document available.");
  // The unique_ptr frees the clone if SaveAdditions raises; on success the element is released to
  // the caller.
  std::unique_ptr<TElXMLDOMElement> e(static_cast<TElXMLDOMElement*>(FLoaded->CloneNodeTo(true, document)));
  SaveAdditions(e.get(), document, formatter);
  FElement = e.get();
  // These two calls belong together: the copy must contain the additions before MarkSaved declares
  // them written. With only the first, the next save would append them twice; with only the
  // second, they would be missing from it.
  KeepLoaded(e.get());
  MarkSaved();
  return e.release();
}

// ---------------------------------------------------------------------------

TElXMLSignedProperties::TElXMLSignedProperties(TSBXAdESVersion version)
    : TElXMLKeptElement(version, "SignedProperties") {}

TElXMLSignedProperties::~TElXMLSignedProperties() = default;

// Destroys both groups, so pointers from their getters end here, and drops the kept copy through
// the base class. A later save then writes only what has been set since.
void TElXMLSignedProperties::Clear() {
  FSignedSignatureProperties.reset();
  FSignedDataObjectProperties.reset();
  FLeftOut.Clear();
  TElXMLKeptElement::Clear();
}

TElXMLSignedSignatureProperties* TElXMLSignedProperties::GetSignedSignatureProperties() {
  if (!FSignedSignatureProperties)
    FSignedSignatureProperties = std::make_unique<TElXMLSignedSignatureProperties>(FXAdESVersion);
  return FSignedSignatureProperties.get();
}

TElXMLSignedDataObjectProperties* TElXMLSignedProperties::GetSignedDataObjectProperties() {
  if (!FSignedDataObjectProperties)
    FSignedDataObjectProperties = std::make_unique<TElXMLSignedDataObjectProperties>(FXAdESVersion);
  return FSignedDataObjectProperties.get();
}

bool TElXMLSignedProperties::IsEmpty() const {
  return FId.empty() && !Present(FSignedSignatureProperties.get()) && !Present(FSignedDataObjectProperties.get());
}

void TElXMLSignedProperties::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  TElXMLDOMElement* ssp = FindChild(element, "SignedSignatureProperties");
  TElXMLDOMElement* sdop = FindChild(element, "SignedDataObjectProperties");
  if (ssp) GetSignedSignatureProperties()->LoadFromXML(ssp);
  if (sdop) GetSignedDataObjectProperties()->LoadFromXML(sdop);
  FLeftOut.Clear();
  // The comparison is by pointer, so a second element with the name of one already read is listed
  // as well.
  for (TElXMLDOMElement* c : ChildElements(element))
    if (c != ssp && c != sdop) FLeftOut.AddNotRead(c);
  // What this level left out comes first, then what the signature properties left out. The data
  // object properties have no such list, since they report unknown content as damage.
  if (ssp) FLeftOut.Append(FSignedSignatureProperties->GetLeftOut());
  FElement = element;
  // Done last, so a copy is kept only when the levels below have returned normally.
  KeepLoaded(element);
}

void TElXMLSignedProperties::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (Present(FSignedSignatureProperties.get()))
    TElXMLCustomFormatter::DoAppendElement(f, e, FSignedSignatureProperties.get(), d);
  if (Present(FSignedDataObjectProperties.get()))
    TElXMLCustomFormatter::DoAppendElement(f, e, FSignedDataObjectProperties.get(), d);
}

// Reports one reason, with the signature properties asked before the data object properties. An
// empty result means that neither group has recorded damage.
std::string TElXMLSignedProperties::GetDamage() {
  if (FSignedSignatureProperties)
    if (std::string d = FSignedSignatureProperties->GetDamage(); !d.empty()) return d;
  return FSignedDataObjectProperties ? FSignedDataObjectProperties->GetDamage() : std::string();
}

std::unique_ptr<TElXMLAdESElement> TElXMLSignedProperties::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLSignedProperties>(version);
}

// ---------------------------------------------------------------------------

TElXMLUnsignedSignatureProperties::TElXMLUnsignedSignatureProperties(TSBXAdESVersion version)
    : TElXMLKeptElement(version, "UnsignedSignatureProperties") {
  CreateLists();
}

TElXMLUnsignedSignatureProperties::~TElXMLUnsignedSignatureProperties() = default;

// The V2 lists, the 1.4.1 archive time-stamps and the validation data exist only from version
// 1.3.2 on. In older versions their pointers stay null, and the other methods take null to mean
// that the property is not available.
void TElXMLUnsignedSignatureProperties::CreateLists() {
  FSignatureTimeStamps = CreateXAdESTimestampList(FXAdESVersion);
  FRefsOnlyTimeStamps = CreateXAdESTimestampList(FXAdESVersion);
  FSigAndRefsTimeStamps = CreateXAdESTimestampList(FXAdESVersion);
  FArchiveTimeStamps = CreateXAdESTimestampList(FXAdESVersion);
  if (FXAdESVersion >= XAdES_v1_3_2) {
    FRefsOnlyTimeStampsV2 = CreateXAdESTimestampList(FXAdESVersion);
    FSigAndRefsTimeStampsV2 = CreateXAdESTimestampList(FXAdESVersion);
    FArchiveTimeStampsV141 = CreateXAdESTimestampList(FXAdESVersion);
    FTimeStampValidationDataList = std::make_unique<TElXMLTimeStampValidationDataList>();
  }
}

void TElXMLUnsignedSignatureProperties::Clear() {
  FCounterSignatures.Clear();
  for (TElXMLCustomTimestampList* l :
       {FSignatureTimeStamps.get(), FRefsOnlyTimeStamps.get(), FSigAndRefsTimeStamps.get(), FArchiveTimeStamps.get(),
        FRefsOnlyTimeStampsV2.get(), FSigAndRefsTimeStampsV2.get(), FArchiveTimeStampsV141.get()})
    if (l) l->Clear();
  if (FTimeStampValidationDataList) FTimeStampValidationDataList->Clear();
  FCompleteCertificateRefs.reset();
  FCompleteCertificateRefsV2.reset();
  FCompleteRevocationRefs.reset();
  FAttributeCertificateRefs.reset();
  FAttributeCertificateRefsV2.reset();
  FAttributeRevocationRefs.reset();
  FCertificateValues.reset();
  FRevocationValues.reset();
  FAttrAuthoritiesCertValues.reset();
  FAttributeRevocationValues.reset();
  // Back to the form at which WriteProperties stops at none of its early returns, so properties
  // added after Clear are not held back by a lower form inferred earlier.
  FXAdESForm = XAdES_A;
  // The set holds addresses of items that have just been deleted. If it were not emptied, a new
  // item that happened to get the same address would be taken for one already saved and would not
  // be written.
  FKept.clear();
  FLeftOut.Clear();
  FValuesNotRead.clear();
  TElXMLKeptElement::Clear();
}

// Gives the loaded element of a property that was found but held nothing usable, under its exact
// element name such as "CertificateValues". Null means that it was read, was absent or failed as a
// whole.
TElXMLDOMElement* TElXMLUnsignedSignatureProperties::GetValuesNotRead(const std::string& name) const {
  auto it = FValuesNotRead.find(name);
  return it == FValuesNotRead.end() ? nullptr : it->second;
}

// The plain XAdES form belongs to version 1.1.1 alone, the BES and EPES forms to the versions
// after it, and the extended forms to 1.3.2 and later. The check comes before the assignment, so a
// refused form leaves the current one in place.
void TElXMLUnsignedSignatureProperties::SetXAdESForm(TSBXAdESForm form) {
  bool bad = (form == XAdES && FXAdESVersion != XAdES_v1_1_1) ||
             ((form == XAdES_BES || form == XAdES_EPES) && FXAdESVersion == XAdES_v1_1_1) ||
             (IsExtendedXAdESForm(form) && FXAdESVersion < XAdES_v1_3_2);
  if (bad) RaiseXAdESError(SXAdESFormNotSupportedCode, "XAdES form not supported by this XAdES version.");
  FXAdESForm = form;
}

TElXMLCompleteCertificateRefs* TElXMLUnsignedSignatureProperties::GetCompleteCertificateRefs() {
  if (!FCompleteCertificateRefs) FCompleteCertificateRefs = std::make_unique<TElXMLCompleteCertificateRefs>(FXAdESVersion);
  return FCompleteCertificateRefs.get();
}

// The V2 reference lists belong to the 1.4.1 namespace, so they are created with that version even
// when this object is of version 1.3.2. LoadFromXML looks for them in the same namespace.
TElXMLCertIDListV2* TElXMLUnsignedSignatureProperties::GetCompleteCertificateRefsV2() {
  if (FXAdESVersion < XAdES_v1_3_2) RaiseNotInVersion(SXAdESPropertyNotSupportedV132Code);
  if (!FCompleteCertificateRefsV2)
    FCompleteCertificateRefsV2 =
        std::make_unique<TElXMLCertIDListV2>(XAdES_v1_4_1, "CompleteCertificateRefsV2", true);
  return FCompleteCertificateRefsV2.get();
}

TElXMLCompleteRevocationRefs* TElXMLUnsignedSignatureProperties::GetCompleteRevocationRefs() {
  if (!FCompleteRevocationRefs) FCompleteRevocationRefs = std::make_unique<TElXMLCompleteRevocationRefs>(FXAdESVersion);
  return FCompleteRevocationRefs.get();
}

// Not available in version 1.1.1, where the call raises and returns nothing. LoadFromXML asks for
// this property only from 1.2.2 on, in step with this check.
TElXMLCompleteCertificateRefs* TElXMLUnsignedSignatureProperties::GetAttributeCertificateRefs() {
  if (FXAdESVersion == XAdES_v1_1_1) RaiseNotInVersion(SXAdESPropertyNotSupportedCode);
  if (!FAttributeCertificateRefs)
    FAttributeCertificateRefs =
        std::make_unique<TElXMLCompleteCertificateRefs>(FXAdESVersion, "AttributeCertificateRefs");
  return FAttributeCertificateRefs.get();
}

TElXMLCertIDListV2* TElXMLUnsignedSignatureProperties::GetAttributeCertificateRefsV2() {
  if (FXAdESVersion < XAdES_v1_3_2) RaiseNotInVersion(SXAdESPropertyNotSupportedV132Code);
  if (!FAttributeCertificateRefsV2)
    FAttributeCertificateRefsV2 =
        std::make_unique<TElXMLCertIDListV2>(XAdES_v1_4_1, "AttributeCertificateRefsV2", true);
  return FAttributeCertificateRefsV2.get();
}

TElXMLCompleteRevocationRefs* TElXMLUnsignedSignatureProperties::GetAttributeRevocationRefs() {
  if (FXAdESVersion == XAdES_v1_1_1) RaiseNotInVersion(SXAdESPropertyNotSupportedCode);
  if (!FAttributeRevocationRefs)
    FAttributeRevocationRefs =
        std::make_unique<TElXMLCompleteRevocationRefs>(FXAdESVersion, "AttributeRevocationRefs");
  return FAttributeRevocationRefs.get();
}

TElXMLCertificateValues* TElXMLUnsignedSignatureProperties::GetCertificateValues() {
  if (!FCertificateValues) FCertificateValues = std::make_unique<TElXMLCertificateValues>(FXAdESVersion);
  return FCertificateValues.get();
}

TElXMLRevocationValues* TElXMLUnsignedSignatureProperties::GetRevocationValues() {
  if (!FRevocationValues) FRevocationValues = std::make_unique<TElXMLRevocationValues>(FXAdESVersion);
  return FRevocationValues.get();
}

// This and the attribute revocation values need version 1.3.2 or later. The element name is passed
// in because the class is shared with CertificateValues and differs only in that name.
TElXMLCertificateValues* TElXMLUnsignedSignatureProperties::GetAttrAuthoritiesCertValues() {
  if (FXAdESVersion < XAdES_v1_3_2) RaiseNotInVersion(SXAdESPropertyNotSupportedV132Code);
  if (!FAttrAuthoritiesCertValues)
    FAttrAuthoritiesCertValues = std::make_unique<TElXMLCertificateValues>(FXAdESVersion, "AttrAuthoritiesCertValues");
  return FAttrAuthoritiesCertValues.get();
}

TElXMLRevocationValues* TElXMLUnsignedSignatureProperties::GetAttributeRevocationValues() {
  if (FXAdESVersion < XAdES_v1_3_2) RaiseNotInVersion(SXAdESPropertyNotSupportedV132Code);
  if (!FAttributeRevocationValues)
    FAttributeRevocationValues = std::make_unique<TElXMLRevocationValues>(FXAdESVersion, "AttributeRevocationValues");
  return FAttributeRevocationValues.get();
}

// The answer depends on the form: content above its level does not count. With form XAdES_T, for
// instance, certificate values alone still leave this empty, because only signature time-stamps,
// counter signatures and the Id are looked at.
bool TElXMLUnsignedSignatureProperties::IsEmpty() const {
  if (!FId.empty() || FCounterSignatures.GetCount() > 0) return false;
  auto none = [](const TElXMLCustomTimestampList* l) { return !l || l->GetCount() == 0; };
  TSBXAdESForm form = FXAdESForm;
  bool ext = IsExtendedXAdESForm(form);
  // An extended form is mapped to its plain counterpart so that the levels can be compared by
  // order; ext remembers which variant of the references and time-stamps to look at.
  TSBXAdESForm base = XAdESFormFromExtended(form);
  if (base == XAdES || base == XAdES_BES || base == XAdES_EPES) return true;
  // The cascade: each level adds its properties to the ones below.
  if (base >= XAdES_A && !(none(FArchiveTimeStamps.get()) && none(FArchiveTimeStampsV141.get()))) return false;
  if (base >= XAdES_X_L && (Present(FCertificateValues.get()) || Present(FRevocationValues.get()) ||
                            Present(FAttrAuthoritiesCertValues.get()) || Present(FAttributeRevocationValues.get())))
    return false;
  if (base >= XAdES_X) {
    // Extended forms are judged by the V2 lists and the others by the original ones, so
    // time-stamps of the other kind do not count at this level.
    if (ext ? !(none(FSigAndRefsTimeStampsV2.get()) && none(FRefsOnlyTimeStampsV2.get()))
            : !(none(FSigAndRefsTimeStamps.get()) && none(FRefsOnlyTimeStamps.get())))
      return false;
  }
  if (base >= XAdES_C) {
    bool refs = ext ? Present(FCompleteCertificateRefsV2.get()) || Present(FAttributeCertificateRefsV2.get())
                    : Present(FCompleteCertificateRefs.get()) || Present(FAttributeCertificateRefs.get());
    if (refs || Present(FCompleteRevocationRefs.get()) || Present(FAttributeRevocationRefs.get())) return false;
  }
  return none(FSignatureTimeStamps.get());
}

void TElXMLUnsignedSignatureProperties::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  TSBXAdESVersion v = FXAdESVersion;
  bool v122 = v >= XAdES_v1_2_2, v132 = v >= XAdES_v1_3_2;
  FId = v132 ? element->GetAttribute("Id") : std::string();
  // Each property is read on its own: anyone may add unsigned ones, so one
  // that does not read is left out of the model with its reason, and the
  // signature keeps the verdict it has without it.
  FLeftOut.Clear();
  // Returns true when read finished. Otherwise the reason and the element are recorded as left out
  // and the caller gets false, so one bad property does not end the loading.
  auto guarded = [&](TElXMLDOMElement* c, const std::string& name, auto read) {
    std::string damage;
    ReadXMLPart(damage, name, read);
    if (damage.empty()) return true;
    FLeftOut.Add(damage, c);
    return false;
  };
  // Elements handled by name are remembered here so that the loop over all children skips them.
  // Only the first of each name gets in; a repeat reaches LoadListedProperty, is not known there
  // and is listed as not read.
  std::set<const TElXMLDOMElement*> singles;
  auto loadSingle = [&](const char* name, const std::string& ns, auto getter, auto& member) {
    TElXMLDOMElement* c = FindChildElementNS(element, name, ns);
    if (!c) return;
    singles.insert(c);
    // The getter creates the object and the load fills it. After a failure the member is reset,
    // since a half-filled object would later count as present and influence the inferred form.
    if (!guarded(c, name, [&] { (this->*getter)()->LoadFromXML(c); })) {
      member.reset();
      return;
    }
    for (const std::string& unread : UnreadContent(*member)) FLeftOut.Add(std::string(name) + ": " + unread);
  };
  // A value (or a reference) that does not decode or identifies nothing was
  // left out of its element; an element left with no value at all, or
  // holding none, counts for nothing, and what is added later goes into it.
  auto keepDecoded = [&](const char* name, const std::string& ns, auto getter, auto& member) {
    loadSingle(name, ns, getter, member);
    if (!member) return;
    // Damaged entries go first, and only then is the rest counted. Done the other way round, an
    // element with nothing but undecodable values would still pass as holding some.
    const std::vector<std::string> undecoded = LeaveOutUnread(*member);
    for (const std::string& i : undecoded) FLeftOut.Add(std::string(name) + ": " + i);
    if (!HoldsValues(*member)) {
      TElXMLDOMElement* c = FindChildElementNS(element, name, ns);
      // When single entries were already reported, the reason is left empty and just the element
      // is recorded: one undecodable value as the only content gives one message, not two.
      // NothingHeld needs the object, so the reset has to stay below this.
      FLeftOut.Add(undecoded.empty() ? std::string(name) + " does not read: " + NothingHeld(*member) : std::string(),
                   c);
      member.reset();
      FValuesNotRead[name] = c;
    }
  };
  using U = TElXMLUnsignedSignatureProperties;
  // The version tests around these calls match those in the getters. In a version without the
  // property no lookup takes place, and such an element ends up in the loop below, where it is
  // listed as not read.
  keepDecoded("CompleteCertificateRefs", FNamespaceURI, &U::GetCompleteCertificateRefs, FCompleteCertificateRefs);
  if (v132)
    keepDecoded("CompleteCertificateRefsV2", SXAdES141Namespace, &U::GetCompleteCertificateRefsV2,
                FCompleteCertificateRefsV2);
  keepDecoded("CompleteRevocationRefs", FNamespaceURI, &U::GetCompleteRevocationRefs, FCompleteRevocationRefs);
  if (v122)
    keepDecoded("AttributeCertificateRefs", FNamespaceURI, &U::GetAttributeCertificateRefs, FAttributeCertificateRefs);
  if (v132)
    keepDecoded("AttributeCertificateRefsV2", SXAdES141Namespace, &U::GetAttributeCertificateRefsV2,
                FAttributeCertificateRefsV2);
  if (v122)
    keepDecoded("AttributeRevocationRefs", FNamespaceURI, &U::GetAttributeRevocationRefs, FAttributeRevocationRefs);
  keepDecoded("CertificateValues", FNamespaceURI, &U::GetCertificateValues, FCertificateValues);
  keepDecoded("RevocationValues", FNamespaceURI, &U::GetRevocationValues, FRevocationValues);
  if (v132) {
    keepDecoded("AttrAuthoritiesCertValues", FNamespaceURI, &U::GetAttrAuthoritiesCertValues,
                FAttrAuthoritiesCertValues);
    keepDecoded("AttributeRevocationValues", FNamespaceURI, &U::GetAttributeRevocationValues,
                FAttributeRevocationValues);
  }

  // Anything else is named, so that nobody takes it for a property read.
  for (TElXMLDOMElement* c : ChildElements(element)) {
    if (singles.count(c)) continue;
    bool read = false;
    // Each child ends in one of three ways: read into a list, recorded by guarded with its reason,
    // or not recognised and then listed here. The test of read comes second, so a child that
    // failed is not listed twice.
    if (guarded(c, c->GetLocalName(), [&] { read = LoadListedProperty(c); }) && !read) FLeftOut.AddNotRead(c);
  }
  // The form depends on what survived the steps above, so it can be worked out only now.
  InferForm();
  FElement = element;
  // The whole element is copied, including the parts left out of the model, so a later save still
  // contains them. MarkSaved then notes that the items in the model are already in that copy.
  KeepLoaded(element);
  MarkSaved();
}

// Tells three results apart: true for a property dealt with, false for an element it does not
// know, and an exception for a known one that does not read. LoadFromXML calls it inside a guard
// that records the exception. Names are compared without regard to case.
bool TElXMLUnsignedSignatureProperties::LoadListedProperty(TElXMLDOMElement* c) {
  TSBXAdESVersion v = FXAdESVersion;
  std::string name = LowerCase(c->GetLocalName());
  bool in141 = c->GetNamespaceURI() == SXAdES141Namespace;
  if (name == "countersignature") {
    // It holds one XML signature, and nothing else but blanks, comments
    // and processing instructions.
    auto cs = std::make_unique<TElXMLCounterSignature>(v);
    cs->LoadFromXML(c);
    TElXMLDOMElement* signature = cs->GetSignature();
    // Pointer comparison again: a second ds:Signature differs from the one found and is refused
    // like any other foreign element.
    for (TElXMLDOMElement* e : ChildElements(c))
      if (e != signature) RaiseUnread("Unexpected XML element: " + e->GetNodeName());
    if (!signature) RaiseUnread("it holds no ds:Signature");
    // Its text, character and entity references included.
    if (const std::string text = Trim(GetElementTextLenient(c)); !text.empty()) RaiseUnread("Unexpected text: " + text);
    if (!FindDSigChildElement(signature, "SignedInfo")) RaiseUnread("its ds:Signature holds no SignedInfo");
    // The object is handed over only after all checks, so a refused counter signature leaves the
    // list untouched. Its signature still points into the loaded document.
    FCounterSignatures.Add(std::move(cs));
  } else if (name == "signaturetimestamp") {
    AddDecodedTimestamp(*FSignatureTimeStamps, c, v, "SignatureTimeStamp");
  } else if (name == "sigandrefstimestamp") {
    AddDecodedTimestamp(*FSigAndRefsTimeStamps, c, v, "SigAndRefsTimeStamp");
  } else if (name == "sigandrefstimestampv2" && FSigAndRefsTimeStampsV2 && in141) {
    // The V2 time-stamps are read as version 1.4.1 whatever version this object has, because that
    // is the namespace they belong to. The null test covers versions for which the list was never
    // created.
    AddDecodedTimestamp(*FSigAndRefsTimeStampsV2, c, XAdES_v1_4_1, "SigAndRefsTimeStampV2");
  } else if (name == "refsonlytimestamp") {
    AddDecodedTimestamp(*FRefsOnlyTimeStamps, c, v, "RefsOnlyTimeStamp");
  } else if (name == "refsonlytimestampv2" && FRefsOnlyTimeStampsV2 && in141) {
    AddDecodedTimestamp(*FRefsOnlyTimeStampsV2, c, XAdES_v1_4_1, "RefsOnlyTimeStampV2");
  } else if (name == "archivetimestamp" && c->GetNamespaceURI() == FNamespaceURI) {
    AddDecodedTimestamp(*FArchiveTimeStamps, c, v, "ArchiveTimeStamp");
  } else if (name == "archivetimestamp" && FArchiveTimeStampsV141 && in141) {
    // ArchiveTimeStamp exists under the same local name in two namespaces, so the namespace
    // decides which list receives it. In any other namespace it falls through and is reported as
    // not known.
    AddDecodedTimestamp(*FArchiveTimeStampsV141, c, XAdES_v1_4_1, "ArchiveTimeStamp");
  } else if (name == "timestampvalidationdata" && FTimeStampValidationDataList && in141) {
    auto tsvd = std::make_unique<TElXMLTimeStampValidationData>(XAdES_v1_4_1);
    tsvd->LoadFromXML(c);
    const std::vector<std::string> undecoded = tsvd->LeaveOutUndecoded();
    for (const std::string& i : undecoded) FLeftOut.Add("TimeStampValidationData: " + i);
    // Validation data with no value counts for nothing.
    if (!tsvd->HasValues()) {
      // If single values were already reported, only the element is added, without a further
      // reason; if there were none to begin with, the exception supplies the reason. Returning
      // true keeps the caller from listing the element again.
      if (!undecoded.empty()) FLeftOut.Add({}, c);
      else RaiseUnread("it holds no value");
      return true;
    }
    FTimeStampValidationDataList->Add(std::move(tsvd));
  } else {
    return false;
  }
  return true;
}

// Tests from the highest level down and takes the first that has content, without asking whether
// the levels below are complete. A signature time-stamp together with certificate values but no
// references gives XAdES_X_L, for example.
void TElXMLUnsignedSignatureProperties::InferForm() {
  auto any = [](const TElXMLCustomTimestampList* l) { return l && l->GetCount() > 0; };
  TSBXAdESForm form;
  if (any(FArchiveTimeStamps.get()) || any(FArchiveTimeStampsV141.get())) form = XAdES_A;
  else if (Present(FCertificateValues.get()) || Present(FRevocationValues.get())) form = XAdES_X_L;
  else if (any(FSigAndRefsTimeStamps.get()) || any(FRefsOnlyTimeStamps.get())) form = XAdES_X;
  else if (Present(FCompleteCertificateRefs.get()) || Present(FCompleteRevocationRefs.get())) form = XAdES_C;
  else if (any(FSignatureTimeStamps.get())) form = XAdES_T;
  else form = FXAdESVersion == XAdES_v1_1_1 ? XAdES : XAdES_EPES;
  if (FXAdESVersion >= XAdES_v1_3_2) {
    // V2 references alone are enough to turn the form into its extended counterpart.
    if (Present(FCompleteCertificateRefsV2.get())) form = XAdESFormToExtended(form);
    if (any(FSigAndRefsTimeStampsV2.get()) || any(FRefsOnlyTimeStampsV2.get())) {
      form = XAdESFormToExtended(form);
      // A V2 time-stamp raises the form to at least XAdES_E_X: a signature that would otherwise be
      // at the T level becomes XAdES_E_X, while the higher extended forms stay as they are.
      if (form != XAdES_E_A && form != XAdES_E_X_L && form != XAdES_E_X_Long) form = XAdES_E_X;
    } else if (form == XAdES_E_X_L) {
      // XAdES_E_X_L is reserved for signatures that have a V2 time-stamp; without one the same
      // content is called XAdES_E_X_Long. ExtendForSignedV2 applies the same rule, so change both
      // together.
      form = XAdES_E_X_Long;
    }
  }
  // Goes through the setter so that the result meets the same version rules as a form chosen by
  // the program.
  SetXAdESForm(form);
}

// Writes level by level and returns as soon as the level of the current form is done. Properties
// above it stay in the object but do not reach the XML: with form XAdES_T, references and values
// are not written. With onlyNew set, items already in the kept copy are skipped.
void TElXMLUnsignedSignatureProperties::WriteProperties(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                        TElXMLCustomFormatter* f, bool onlyNew) {
  const std::set<const TElXMLAdESElement*>* skip = onlyNew ? &FKept : nullptr;
  auto single = [&](TElXMLAdESElement* x) {
    if (Present(x) && !(skip && skip->count(x))) TElXMLCustomFormatter::DoAppendElement(f, e, x, d);
  };
  bool v132 = FXAdESVersion >= XAdES_v1_3_2;
  // When adding to a clone, the Id is left alone, because the clone already carries the attribute
  // it was loaded with.
  if (!onlyNew && !FId.empty() && v132) e->SetAttribute("Id", FId);
  // Counter signatures come before the first test of the form, so they are written whatever the
  // form is.
  for (int32_t i = 0; i < FCounterSignatures.GetCount(); ++i) single(FCounterSignatures.GetItem(i));
  TSBXAdESForm form = FXAdESForm;
  if (form == XAdES || form == XAdES_BES || form == XAdES_EPES || form == XAdES_E_BES || form == XAdES_E_EPES) return;
  AppendTimestamps(FSignatureTimeStamps.get(), "SignatureTimeStamp", e, d, f, skip);
  if (form == XAdES_T || form == XAdES_E_T) return;
  single(FCompleteCertificateRefs.get());
  single(FCompleteCertificateRefsV2.get());
  single(FCompleteRevocationRefs.get());
  // The attribute references do not exist in version 1.1.1, where their getters raise.
  if (FXAdESVersion != XAdES_v1_1_1) {
    single(FAttributeCertificateRefs.get());
    single(FAttributeCertificateRefsV2.get());
    single(FAttributeRevocationRefs.get());
  }
  if (form == XAdES_C || form == XAdES_E_C) return;
  AppendTimestamps(FSigAndRefsTimeStamps.get(), "SigAndRefsTimeStamp", e, d, f, skip);
  AppendTimestamps(FSigAndRefsTimeStampsV2.get(), "SigAndRefsTimeStampV2", e, d, f, skip);
  AppendTimestamps(FRefsOnlyTimeStamps.get(), "RefsOnlyTimeStamp", e, d, f, skip);
  AppendTimestamps(FRefsOnlyTimeStampsV2.get(), "RefsOnlyTimeStampV2", e, d, f, skip);
  if (form == XAdES_X || form == XAdES_E_X) return;
  single(FCertificateValues.get());
  single(FRevocationValues.get());
  if (v132) {
    single(FAttrAuthoritiesCertValues.get());
    single(FAttributeRevocationValues.get());
  }
  if (form == XAdES_X_L || form == XAdES_E_X_Long || form == XAdES_E_X_L) return;
  AppendTimestamps(FArchiveTimeStamps.get(), "ArchiveTimeStamp", e, d, f, skip);
}

void TElXMLUnsignedSignatureProperties::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                    TElXMLCustomFormatter* f) {
  WriteProperties(e, d, f, false);
}

// Adds to a clone only the items that are not yet in FKept. An item that was loaded and then
// changed through its getter is therefore not written anew; the cloned XML keeps its earlier
// content.
void TElXMLUnsignedSignatureProperties::SaveAdditions(TElXMLDOMElement* e, TElXMLDOMDocument* d,
                                                      TElXMLCustomFormatter* f) {
  WriteProperties(e, d, f, true);
}

void TElXMLUnsignedSignatureProperties::MarkSaved() {
  // The set is rebuilt from nothing each time, so addresses of items deleted since the last save
  // do not linger.
  FKept.clear();
  for (int32_t i = 0; i < FCounterSignatures.GetCount(); ++i) FKept.insert(FCounterSignatures.GetItem(i));
  for (TElXMLCustomTimestampList* l :
       {FSignatureTimeStamps.get(), FRefsOnlyTimeStamps.get(), FSigAndRefsTimeStamps.get(), FArchiveTimeStamps.get(),
        FRefsOnlyTimeStampsV2.get(), FSigAndRefsTimeStampsV2.get(), FArchiveTimeStampsV141.get()})
    if (l)
      for (int32_t i = 0; i < l->GetCount(); ++i) FKept.insert(l->GetItem(i));
  if (FTimeStampValidationDataList)
    for (int32_t i = 0; i < FTimeStampValidationDataList->GetCount(); ++i)
      FKept.insert(FTimeStampValidationDataList->GetItem(i));
  // Only filled objects are noted. One that was merely created by a getter stays out, so when it
  // is filled later the next save still writes it.
  for (const TElXMLAdESElement* x :
       {static_cast<const TElXMLAdESElement*>(FCompleteCertificateRefs.get()),
        static_cast<const TElXMLAdESElement*>(FCompleteCertificateRefsV2.get()),
        static_cast<const TElXMLAdESElement*>(FCompleteRevocationRefs.get()),
        static_cast<const TElXMLAdESElement*>(FAttributeCertificateRefs.get()),
        static_cast<const TElXMLAdESElement*>(FAttributeCertificateRefsV2.get()),
        static_cast<const TElXMLAdESElement*>(FAttributeRevocationRefs.get()),
        static_cast<const TElXMLAdESElement*>(FCertificateValues.get()),
        static_cast<const TElXMLAdESElement*>(FRevocationValues.get()),
        static_cast<const TElXMLAdESElement*>(FAttrAuthoritiesCertValues.get()),
        static_cast<const TElXMLAdESElement*>(FAttributeRevocationValues.get())})
    if (Present(x)) FKept.insert(x);
}

std::unique_ptr<TElXMLAdESElement> TElXMLUnsignedSignatureProperties::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLUnsignedSignatureProperties>(version);
}

// ---------------------------------------------------------------------------

TElXMLUnsignedProperties::TElXMLUnsignedProperties(TSBXAdESVersion version)
    : TElXMLKeptElement(version, "UnsignedProperties") {}

TElXMLUnsignedProperties::~TElXMLUnsignedProperties() = default;

void TElXMLUnsignedProperties::Clear() {
  FUnsignedSignatureProperties.reset();
  FUnsignedDataObjectProperties.Clear();
  FLeftOut.Clear();
  TElXMLKeptElement::Clear();
}

TElXMLUnsignedSignatureProperties* TElXMLUnsignedProperties::GetUnsignedSignatureProperties() {
  if (!FUnsignedSignatureProperties)
    FUnsignedSignatureProperties = std::make_unique<TElXMLUnsignedSignatureProperties>(FXAdESVersion);
  return FUnsignedSignatureProperties.get();
}

bool TElXMLUnsignedProperties::IsEmpty() const {
  return FId.empty() && !Present(FUnsignedSignatureProperties.get()) && FUnsignedDataObjectProperties.GetCount() == 0;
}

// In the three basic forms the element is written only when it has content. In any other form its
// existence is enough, even if nothing in it counts for that form.
bool TElXMLUnsignedProperties::WritesUnsignedSignatureProperties() const {
  if (!FUnsignedSignatureProperties) return false;
  TSBXAdESForm form = FUnsignedSignatureProperties->GetXAdESForm();
  if (form == XAdES || form == XAdES_BES || form == XAdES_EPES) return !FUnsignedSignatureProperties->IsEmpty();
  return true;
}

// Loads the signature properties first and then the data object properties one at a time. The
// left-out list of this object covers only its own children; the signature properties keep a
// separate one, which the level above joins to it.
void TElXMLUnsignedProperties::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  FLeftOut.Clear();
  TElXMLDOMElement* usp = FindChild(element, "UnsignedSignatureProperties");
  if (usp) GetUnsignedSignatureProperties()->LoadFromXML(usp);
  TElXMLDOMElement* w = FindChild(element, "UnsignedDataObjectProperties");
  // Anything else beside them or among the data object properties (a
  // second UnsignedSignatureProperties, or one there is no other beside, an
  // element of another name or namespace, one that does not read) is left
  // out and named.
  for (TElXMLDOMElement* c : ChildElements(element))
    if (c != usp && c != w) FLeftOut.AddNotRead(c);
  if (w)
    for (TElXMLDOMElement* c : ChildElements(w)) {
      // Both name and namespace must match. Anything else in the wrapper is listed and the loop
      // goes on.
      if (!LocalNameIs(c, "unsigneddataobjectproperty") || c->GetNamespaceURI() != FNamespaceURI) {
        FLeftOut.AddNotRead(c);
        continue;
      }
      auto item = std::make_unique<TElXMLUnsignedDataObjectProperty>(FXAdESVersion);
      // A fresh text for each item, so that the damage of one does not condemn those after it. An
      // item joins the list only when its text stayed empty.
      std::string damage;
      ReadXMLPart(damage, c->GetLocalName(), [&] { item->LoadFromXML(c); });
      if (damage.empty()) FUnsignedDataObjectProperties.Add(std::move(item));
      else FLeftOut.Add(damage, c);
    }
  FElement = element;
  KeepLoaded(element);
}

void TElXMLUnsignedProperties::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (WritesUnsignedSignatureProperties())
    TElXMLCustomFormatter::DoAppendElement(f, e, FUnsignedSignatureProperties.get(), d);
  if (FUnsignedDataObjectProperties.GetCount() > 0) {
    TElXMLDOMElement* w = EnterWrapper(e, d, f, FNamespaceURI, "UnsignedDataObjectProperties");
    for (int32_t i = 0; i < FUnsignedDataObjectProperties.GetCount(); ++i) {
      // The name is set before writing, since an item added by a program may have been created
      // under another one.
      FUnsignedDataObjectProperties.GetItem(i)->SetElementName("UnsignedDataObjectProperty");
      TElXMLCustomFormatter::DoAppendElement(f, w, FUnsignedDataObjectProperties.GetItem(i), d);
    }
    TElXMLCustomFormatter::DoLeaveElement(f);
  }
}

// Only the signature properties are renewed in the clone. They are saved through their own
// SaveToXMLEx, which starts from their own kept copy, and the result takes the place of the
// element they had in this clone.
void TElXMLUnsignedProperties::SaveAdditions(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  TElXMLDOMElement* old = FirstChildNamed(e, FNamespaceURI, "UnsignedSignatureProperties");
  // With no element in the loaded XML and nothing that calls for one, the clone stays as it is.
  if (!old && !WritesUnsignedSignatureProperties()) return;
  // The clone has the element but the model has no object for it, so the loaded content is left
  // untouched.
  if (!FUnsignedSignatureProperties) return;
  TElXMLDOMElement* fresh = FUnsignedSignatureProperties->SaveToXMLEx(d, f);
  if (old) {
    e->ReplaceChild(fresh, old);
  } else {
    // UnsignedSignatureProperties has to precede the data object properties in the schema, so it
    // is inserted before the first child. With no children the reference node is null, which in
    // the DOM means append.
    std::vector<TElXMLDOMElement*> children = ChildElements(e);
    e->InsertBefore(fresh, children.empty() ? nullptr : children.front());
  }
}

std::unique_ptr<TElXMLAdESElement> TElXMLUnsignedProperties::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLUnsignedProperties>(version);
}

// ---------------------------------------------------------------------------

namespace xades {

TElXMLQualifyingProperties::TElXMLQualifyingProperties(TSBXAdESVersion version)
    : ovik::TElXMLQualifyingProperties(version), FNamespaceURI(GetXAdESNamespaceURI(version, false)) {}

TElXMLQualifyingProperties::~TElXMLQualifyingProperties() = default;

// Destroys both property groups and the kept copy, so pointers obtained from the getters end here.
// The namespace stays, because it follows from the version the object was made for.
void TElXMLQualifyingProperties::Clear() {
  FId.clear();
  FTarget.clear();
  FSignedProperties.reset();
  FUnsignedProperties.reset();
  FLoaded = nullptr;
  FLoadedDocument.reset();
  FLeftOut.Clear();
  FSignedLeftOut.Clear();
  ovik::TElXMLQualifyingProperties::Clear();
}

TElXMLSignedProperties* TElXMLQualifyingProperties::GetSignedProperties() {
  if (!FSignedProperties) FSignedProperties = std::make_unique<TElXMLSignedProperties>(FXAdESVersion);
  return FSignedProperties.get();
}

// Asks without creating anything, and treats a group that exists but is empty as missing. The
// getters would create the group, which is why the pointers are tested first.
bool TElXMLQualifyingProperties::HasSignedSignatureProperties() const {
  return FSignedProperties && FSignedProperties->HasSignedSignatureProperties() &&
         !FSignedProperties->GetSignedSignatureProperties()->IsEmpty();
}

std::string TElXMLQualifyingProperties::GetSignedSignaturePropertiesId() const {
  return HasSignedSignatureProperties() ? FSignedProperties->GetSignedSignatureProperties()->GetId() : std::string();
}

// Creates the signed properties and their signature group when they are missing. A non-empty Id
// makes that group count as content, so from then on HasSignedSignatureProperties is true even if
// nothing else has been set.
void TElXMLQualifyingProperties::SetSignedSignaturePropertiesId(const std::string& id) {
  GetSignedProperties()->GetSignedSignatureProperties()->SetId(id);
}

bool TElXMLQualifyingProperties::HasSignedDataObjectProperties() const {
  return FSignedProperties && FSignedProperties->HasSignedDataObjectProperties() &&
         !FSignedProperties->GetSignedDataObjectProperties()->IsEmpty();
}

std::string TElXMLQualifyingProperties::GetSignedDataObjectPropertiesId() const {
  return HasSignedDataObjectProperties() ? FSignedProperties->GetSignedDataObjectProperties()->GetId() : std::string();
}

void TElXMLQualifyingProperties::SetSignedDataObjectPropertiesId(const std::string& id) {
  GetSignedProperties()->GetSignedDataObjectProperties()->SetId(id);
}

TElXMLUnsignedProperties* TElXMLQualifyingProperties::GetUnsignedProperties() {
  if (!FUnsignedProperties) FUnsignedProperties = std::make_unique<TElXMLUnsignedProperties>(FXAdESVersion);
  return FUnsignedProperties.get();
}

bool TElXMLQualifyingProperties::IsEmpty() const {
  return FId.empty() && FTarget.empty() && !Present(FSignedProperties.get()) && !Present(FUnsignedProperties.get());
}

void TElXMLQualifyingProperties::LoadFromXML(TElXMLDOMElement* element) {
  // Everything old is dropped before the checks, so an element that is refused leaves an empty
  // object and not the content of an earlier load.
  Clear();
  if (!element) RaiseXAdESError(SXAdESNoElementCode, "No XML element available.");
  // The namespace comes from the version given to the constructor, so the caller has to choose the
  // version that fits the document before loading.
  if (element->GetLocalName() != "QualifyingProperties" || element->GetNamespaceURI() != FNamespaceURI)
    RaiseXAdESError(SXAdESInvalidElementCode, "Invalid XML element: expected " +
                                                  GetXAdESPrefixByNamespaceURI(FNamespaceURI) +
                                                  ":QualifyingProperties element");
  FElement = element;
  FId = element->GetAttribute("Id");
  FTarget = element->GetAttribute("Target");
  TElXMLDOMElement* sp = FindChildElementNS(element, "SignedProperties", FNamespaceURI);
  TElXMLDOMElement* up = FindChildElementNS(element, "UnsignedProperties", FNamespaceURI);
  if (sp) {
    GetSignedProperties()->LoadFromXML(sp);
    FSignedLeftOut.Append(FSignedProperties->GetLeftOut());
  }
  if (up) GetUnsignedProperties()->LoadFromXML(up);
  // One list names every unsigned part left out: an element beside the two
  // read (a second UnsignedProperties, an unknown element wrapping
  // properties), then what the unsigned properties left out. A second
  // SignedProperties is a signed part, named with the signed ones.
  for (TElXMLDOMElement* c : ChildElements(element)) {
    if (c == sp || c == up) continue;
    if (c->GetLocalName() == "SignedProperties" && c->GetNamespaceURI() == FNamespaceURI)
      FSignedLeftOut.Add("a second SignedProperties", c);
    else
      FLeftOut.AddNotRead(c);
  }
  // Added after the loop so that the list starts with the strangers at this level and goes on with
  // those from deeper inside.
  if (up) {
    if (FUnsignedProperties->HasUnsignedSignatureProperties())
      FLeftOut.Append(FUnsignedProperties->GetUnsignedSignatureProperties()->GetLeftOut());
    FLeftOut.Append(FUnsignedProperties->GetLeftOut());
  }
  // The copy covers the whole element, unread parts included, and has a document of its own.
  // Saving therefore works even after the source document is gone.
  auto doc = std::make_unique<TElXMLDOMDocument>();
  auto* copy = static_cast<TElXMLDOMElement*>(element->CloneNodeTo(true, doc.get()));
  doc->AppendChild(copy);
  FLoadedDocument = std::move(doc);
  FLoaded = copy;
}

// A loaded object is saved by cloning its copy and exchanging only UnsignedProperties; a new one
// is built from the fields. After a load, changes to the signed properties, the Id or the Target
// are therefore not written until Clear has dropped the copy.
TElXMLDOMElement* TElXMLQualifyingProperties::SaveToXMLEx(TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!d) RaiseXAdESError(SXAdESNoDocumentCode, "No XML document available.");
  if (FLoaded) {
    std::unique_ptr<TElXMLDOMElement> e(static_cast<TElXMLDOMElement*>(FLoaded->CloneNodeTo(true, d)));
    TElXMLDOMElement* old = FirstChildNamed(e.get(), FNamespaceURI, "UnsignedProperties");
    // Replaced when the copy had one, and added when there is something to put in it. An object
    // created by a getter but left empty adds no element.
    if (FUnsignedProperties && (old || !FUnsignedProperties->IsEmpty())) {
      TElXMLDOMElement* fresh = FUnsignedProperties->SaveToXMLEx(d, f);
      if (old) e->ReplaceChild(fresh, old);
      else TElXMLCustomFormatter::DoAppendChild(f, e.get(), fresh);
    }
    // The signed properties are covered by the signature: the loaded bytes stay.
    if (FSignedProperties && FSignedProperties->IsLoaded())
      if (TElXMLDOMElement* sp = FirstChildNamed(e.get(), FNamespaceURI, "SignedProperties"))
        FSignedProperties->SetBoundElement(sp);
    // The bound element is the one just returned, which belongs to the caller from here on; using
    // it through this object is valid only while the caller keeps it.
    FElement = e.get();
    return e.release();
  }
  std::unique_ptr<TElXMLDOMElement> e(d->CreateElementNS(FNamespaceURI, "QualifyingProperties"));
  DeclarePrefixListNamespaces(e.get(), FXAdESPrefix, FNamespaceURI);
  // Only version 1.4.1 needs a second prefix, for the properties that live in the 1.4.1 namespace
  // beside the main one.
  if (FXAdESVersion == XAdES_v1_4_1) DeclarePrefixListNamespaces(e.get(), FXAdESv141Prefix, SXAdES141Namespace);
  // Target is a required attribute in the schema, so it is set even when empty, whereas Id is
  // optional.
  e->SetAttribute("Target", FTarget);
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (Present(FSignedProperties.get())) TElXMLCustomFormatter::DoAppendElement(f, e.get(), FSignedProperties.get(), d);
  if (Present(FUnsignedProperties.get()))
    TElXMLCustomFormatter::DoAppendElement(f, e.get(), FUnsignedProperties.get(), d);
  FElement = e.get();
  return e.release();
}

std::unique_ptr<TElXMLQualifyingProperties> TElXMLQualifyingProperties::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLQualifyingProperties>(version);
}

// ---------------------------------------------------------------------------

TElXMLQualifyingPropertiesReference::TElXMLQualifyingPropertiesReference(TSBXAdESVersion version)
    : ovik::TElXMLQualifyingPropertiesReference(version),
      FNamespaceURI(GetXAdESNamespaceURI(version, false)),
      FTransforms(std::make_unique<TElXMLTransformChain>(FNamespaceURI)) {}

TElXMLQualifyingPropertiesReference::~TElXMLQualifyingPropertiesReference() = default;

void TElXMLQualifyingPropertiesReference::Clear() {
  FId.clear();
  FURI.clear();
  FTransforms->Clear();
  FQualifyingPropertiesElement = nullptr;
  ovik::TElXMLQualifyingPropertiesReference::Clear();
}

// Works like the load of QualifyingProperties, clearing first and then checking name and
// namespace, but no copy of the XML is kept: the fields are all that a later save has to work
// with.
void TElXMLQualifyingPropertiesReference::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (!element) RaiseXAdESError(SXAdESNoElementCode, "No XML element available.");
  if (element->GetLocalName() != "QualifyingPropertiesReference" || element->GetNamespaceURI() != FNamespaceURI)
    RaiseXAdESError(SXAdESInvalidElementCode, "Invalid XML element: expected " +
                                                  GetXAdESPrefixByNamespaceURI(FNamespaceURI) +
                                                  ":QualifyingPropertiesReference element");
  FElement = element;
  FId = element->GetAttribute("Id");
  FURI = element->GetAttribute("URI");
  // The Transforms element is sought in the XAdES namespace and not in that of XML signatures; the
  // chain was created for the same namespace, so reading and writing agree.
  if (TElXMLDOMElement* t = FindChildElementNS(element, "Transforms", FNamespaceURI)) FTransforms->LoadFromXML(t);
}

TElXMLDOMElement* TElXMLQualifyingPropertiesReference::SaveToXMLEx(TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!d) RaiseXAdESError(SXAdESNoDocumentCode, "No XML document available.");
  std::unique_ptr<TElXMLDOMElement> e(d->CreateElementNS(FNamespaceURI, "QualifyingPropertiesReference"));
  DeclarePrefixListNamespaces(e.get(), FXAdESPrefix, FNamespaceURI);
  e->SetAttribute("URI", FURI);
  if (!FId.empty()) e->SetAttribute("Id", FId);
  // A chain without transforms gives no element, whereas the URI above is set even when it is
  // empty.
  if (FTransforms->GetCount() > 0) TElXMLCustomFormatter::DoAppendElement(f, e.get(), FTransforms.get(), d);
  FElement = e.get();
  return e.release();
}

std::unique_ptr<TElXMLQualifyingPropertiesReference> TElXMLQualifyingPropertiesReference::CreateInstance(
    TSBXAdESVersion version) const {
  return std::make_unique<TElXMLQualifyingPropertiesReference>(version);
}

std::unique_ptr<ovik::TElXMLQualifyingPropertiesReference> TElXMLQualifyingPropertiesReference::Clone() const {
  std::unique_ptr<TElXMLQualifyingPropertiesReference> copy = CreateInstance(FXAdESVersion);
  copy->Assign(*this);
  return copy;
}

// Copies the content but not the bindings: the element this object was loaded from or saved to,
// and the resolved properties element, are not taken over from the source.
void TElXMLQualifyingPropertiesReference::Assign(const ovik::TElXMLQualifyingPropertiesReference& source) {
  auto* s = dynamic_cast<const TElXMLQualifyingPropertiesReference*>(&source);
  if (!s) RaiseXAdESInvalidTypeCast();
  if (s == this) return;
  FId = s->FId;
  FURI = s->FURI;
  FXAdESPrefix = s->FXAdESPrefix;
  // The chain is cloned under the namespace of this object, not of the source, so that assigning
  // between versions still writes Transforms in the right namespace.
  FTransforms = s->FTransforms->Clone(FNamespaceURI);
}

}  // namespace xades

// ---------------------------------------------------------------------------

namespace {
bool Holds(const TElXMLCustomTimestampList* l) { return l && l->GetCount() > 0; }

// The unsigned signature properties, when there are any; none are made.
TElXMLUnsignedSignatureProperties* UnsignedSignaturePropertiesOf(xades::TElXMLQualifyingProperties& p) {
  // Both tests have to come before the getters, which create what is missing; a mere question
  // would otherwise add empty groups to the model.
  if (!p.HasUnsignedProperties() || !p.GetUnsignedProperties()->HasUnsignedSignatureProperties()) return nullptr;
  return p.GetUnsignedProperties()->GetUnsignedSignatureProperties();
}
}  // namespace

TSBXAdESVersion ReadXAdESVersion(xades::TElXMLQualifyingProperties& properties) {
  const TSBXAdESVersion version = properties.GetXAdESVersion();
  TElXMLUnsignedSignatureProperties* usp = UnsignedSignaturePropertiesOf(properties);
  // Versions 1.3.2 and 1.4.1 share one main namespace, so the root element cannot tell them apart.
  // Only 1.3.2 is examined further; any other version is returned as it is.
  if (version != XAdES_v1_3_2 || !usp) return version;
  // Any one of four kinds of unsigned property from the 1.4.1 namespace is enough to count as
  // 1.4.1: validation data, either V2 time-stamp or the newer archive time-stamp.
  const bool v141 = (usp->GetTimeStampValidationDataList() && usp->GetTimeStampValidationDataList()->GetCount() > 0) ||
                    Holds(usp->GetRefsOnlyTimeStampsV2()) || Holds(usp->GetSigAndRefsTimeStampsV2()) ||
                    Holds(usp->GetArchiveTimeStampsV141());
  return v141 ? XAdES_v1_4_1 : version;
}

// A V2 property among the signed ones makes the form extended, whatever the unsigned ones say. The
// getters for the signed groups create them when missing, so this call can add empty groups to the
// model.
TSBXAdESForm ExtendForSignedV2(TSBXAdESForm form, xades::TElXMLQualifyingProperties& properties) {
  TElXMLSignedSignatureProperties* ssp = properties.GetSignedProperties()->GetSignedSignatureProperties();
  TElXMLUnsignedSignatureProperties* usp = UnsignedSignaturePropertiesOf(properties);
  const bool v2Signed = (ssp->GetSigningCertificateV2() && ssp->GetSigningCertificateV2()->GetCount() > 0) ||
                        (ssp->HasSignatureProductionPlaceV2() && !ssp->GetSignatureProductionPlaceV2()->IsEmpty()) ||
                        (ssp->HasSignerRoleV2() && !ssp->GetSignerRoleV2()->IsEmpty());
  if (ssp->IsEmpty() || !v2Signed) return form;
  form = XAdESFormToExtended(form);
  // The same rule as in InferForm: without a V2 time-stamp, an extended form with values is
  // XAdES_E_X_Long, not XAdES_E_X_L.
  if (form == XAdES_E_X_L && !(usp && (Holds(usp->GetSigAndRefsTimeStampsV2()) || Holds(usp->GetRefsOnlyTimeStampsV2()))))
    form = XAdES_E_X_Long;
  return form;
}

TSBXAdESForm ReadXAdESForm(xades::TElXMLQualifyingProperties& properties) {
  // The form inferred from the unsigned signature properties read.
  TElXMLUnsignedSignatureProperties* usp = UnsignedSignaturePropertiesOf(properties);
  // Without usable unsigned properties the form stored in them says nothing, so the basic form of
  // the version is the starting point.
  const bool none = !usp || properties.GetUnsignedProperties()->IsEmpty() || usp->IsEmpty();
  TSBXAdESForm form = !none                                           ? usp->GetXAdESForm()
                      : properties.GetXAdESVersion() == XAdES_v1_1_1 ? XAdES
                                                                     : XAdES_EPES;
  // Extension comes before the policy test so that the extended EPES form is also corrected below.
  // A signature with SigningCertificateV2, no policy and no unsigned properties starts as
  // XAdES_EPES, becomes XAdES_E_EPES here and ends as XAdES_E_BES.
  form = ExtendForSignedV2(form, properties);
  TElXMLSignaturePolicyIdentifier* policy =
      properties.GetSignedProperties()->GetSignedSignatureProperties()->GetSignaturePolicyIdentifier();
  const bool noPolicy = !policy || policy->IsEmpty();
  // EPES differs from BES by its explicit policy, so without one the form drops to BES. Higher
  // forms are not affected by a missing policy.
  if (noPolicy && form == XAdES_EPES) form = XAdES_BES;
  if (noPolicy && form == XAdES_E_EPES) form = XAdES_E_BES;
  return form;
}

// ---------------------------------------------------------------------------

namespace {
// Counts the startups not yet matched by a shutdown; the factory is registered while it is above
// zero.
int gXAdESStartups = 0;
}

void XAdESStartup() {
  // Only the first call registers; later ones just raise the count, so several users can start the
  // module independently.
  if (gXAdESStartups++ > 0) return;
  TElXAdESModelFactory factory;
  // The lambdas create the classes of the xades namespace but return them as the base types of
  // ovik, so code that uses the factory needs only the base declarations.
  factory.CreateQualifyingProperties = [](TSBXAdESVersion v) -> std::unique_ptr<ovik::TElXMLQualifyingProperties> {
    return std::make_unique<xades::TElXMLQualifyingProperties>(v);
  };
  factory.CreateQualifyingPropertiesReference =
      [](TSBXAdESVersion v) -> std::unique_ptr<ovik::TElXMLQualifyingPropertiesReference> {
    return std::make_unique<xades::TElXMLQualifyingPropertiesReference>(v);
  };
  RegisterXAdESModelFactory(std::move(factory));
}

void XAdESShutdown() {
  // With two startups, the first shutdown lowers the count from 2 to 1 and returns, and the second
  // brings it to 0 and withdraws the factory. The test for zero comes first, so a surplus call
  // does not make the count negative.
  if (gXAdESStartups == 0 || --gXAdESStartups > 0) return;
  // Registering an empty factory replaces the one set by XAdESStartup.
  RegisterXAdESModelFactory(TElXAdESModelFactory());
}

}  // namespace ovik
