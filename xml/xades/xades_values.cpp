/*
 * Keeps the certificates, CRLs and OCSP responses of a XAdES signature as encoded items and moves
 * them between XML, raw bytes and decoded objects. LoadFromXML fills the lists from child
 * elements, the Add methods fill them from PKI objects, and SaveContent writes them out. Decoding
 * is separate from loading: the Get methods build the object for an item when asked, kept at the
 * same index as the item. LeaveOutUndecoded forces that decoding for a whole container, drops what
 * fails and returns one message per dropped entry. The time-stamp container at the end wraps one
 * certificate and one revocation container and delegates to them.
 */
#include "xml/xades/xades_values.h"

#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "pki/x509/crl_extensions.h"
#include "pki/x509/crl_factory.h"
#include "rtl/exceptions.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

namespace {

// Shared tail of the three Add methods: fills the new item, hands its ownership to the list and
// returns what the list's Add returns.
int32_t AddEncapsulated(TElXMLEncapsulatedPKIDataList& list, std::unique_ptr<TElXMLEncapsulatedPKIData> item,
                        ByteSpan bytes, TSBXAdESVersion version) {
  item->SetData(bytes);
  // The encoding is stated for versions other than 1.1.1; for 1.1.1 the item is left as its
  // constructor made it.
  if (version != XAdES_v1_1_1) item->SetEncoding(xpeDER);
  return list.Add(std::move(item));
}

}  // namespace

// Works in two passes: the first tries every item and marks the failures, the second closes the
// gaps. Nothing is removed while decode still runs, so the index given to it stays right. Failure
// is recognised by an exception or by damage already noted on the item, so decode has to throw on
// bad data.
template <class T>
template <class Decode>
void TElXMLDecodedPKIDataList<T>::LeaveOutUndecoded(std::vector<std::string>& ignored, Decode decode) {
  std::vector<bool> keep(size_t(GetCount()), true);
  for (int32_t i = 0; i < GetCount(); ++i) {
    // An item that already carries damage is not decoded again; its own text becomes the reason.
    std::string damage = GetItem(i)->GetDamage();
    if (damage.empty()) {
      try {
        decode(i);
      } catch (const std::exception& e) {
        // A fatal exception says nothing about the entry, so it goes up to the caller, with the
        // list still holding all its items.
        if (IsFatalException(e)) throw;
        damage = e.what();
      }
    }
    if (damage.empty()) continue;
    keep[size_t(i)] = false;
    // The number is the one-based position in this list before removal: if the second of three
    // fails, the message says 2. A later call counts in the shortened list.
    ignored.push_back(GetItem(i)->GetElementName() + " " + std::to_string(i + 1) + " does not decode: " + damage);
  }
  // The decoded objects stay beside their items.
  FCache.resize(FItems.size());
  // Items and decoded objects move in step, or an index would yield another item's object. With
  // three items and the second dropped, slot 2 moves to slot 1 in both vectors and both shrink to
  // 2. The write index never passes the read index, so no kept entry is overwritten before it has
  // moved.
  size_t to = 0;
  for (size_t from = 0; from < FItems.size(); ++from)
    if (keep[from]) {
      FItems[to] = std::move(FItems[from]);
      FCache[to++] = std::move(FCache[from]);
    }
  FItems.resize(to);
  FCache.resize(to);
}

template <class T>
TElXMLDecodedPKIDataList<T>::~TElXMLDecodedPKIDataList() = default;

// The cache must go with the items: an object left at index 0 would otherwise be taken for the
// decoded form of the next item added there.
template <class T>
void TElXMLDecodedPKIDataList<T>::Clear() {
  TElXMLEncapsulatedPKIDataList::Clear();
  FCache.clear();
}

// The list's template members are defined in this source file, so another element type needs its
// own line here to link. These lines do not instantiate LeaveOutUndecoded, a member template
// taking a decode type; the calls further down do that.
template class TElXMLDecodedPKIDataList<TElX509Certificate>;
template class TElXMLDecodedPKIDataList<TElAbstractCRL>;
template class TElXMLDecodedPKIDataList<TElOCSPResponse>;

std::unique_ptr<TElXMLEncapsulatedPKIData> TElXMLEncapsulatedX509Certificates::CreateItem(
    TSBXAdESVersion version) const {
  return std::make_unique<TElXMLEncapsulatedPKIData>(version);
}

// Returns -1 and adds nothing for a null certificate. The item gets the certificate's binary form,
// not a reference to the object.
int32_t TElXMLEncapsulatedX509Certificates::AddCertificate(const TElX509Certificate* certificate,
                                                           TSBXAdESVersion version) {
  if (!certificate) return -1;
  return AddEncapsulated(*this, CreateItem(version),
                         ByteSpan(certificate->GetCertificateBinary(), size_t(certificate->GetCertificateSize())),
                         version);
}

// Passes Decoded two steps, one making an empty object and one loading the item's bytes into it.
TElX509Certificate* TElXMLEncapsulatedX509Certificates::GetCertificate(int32_t index) {
  return Decoded(
      index, [] { return std::make_unique<TElX509Certificate>(); },
      [](TElX509Certificate& cert, const ByteArray& data) { cert.LoadFromBuffer(data); });
}

// Returns -1 and adds nothing for a null CRL.
int32_t TElXMLCRLValues::AddCRL(const TElAbstractCRL* crl, TSBXAdESVersion version) {
  if (!crl) return -1;
  return AddEncapsulated(*this, std::make_unique<TElXMLEncapsulatedCRLValue>(version), crl->GetCRLBinary(), version);
}

// The CRL object comes from the factory rather than from a fixed class, as TElAbstractCRL is the
// common base.
TElAbstractCRL* TElXMLCRLValues::GetCRL(int32_t index) {
  return Decoded(
      index, [] { return GetCRLObjectFactory()->CreateCRL(); },
      [](TElAbstractCRL& crl, const ByteArray& data) {
        int32_t r = crl.LoadFromBuffer(data.data(), int32_t(data.size()));
        // The CRL loader reports failure by a return code. Turning it into an exception is what
        // lets LeaveOutUndecoded notice a bad CRL.
        if (r != 0) throw EElCRLError(r, "Invalid CRL");
      });
}

int32_t TElXMLOCSPValues::AddOCSPResponse(const TElOCSPResponse* response, TSBXAdESVersion version) {
  if (!response) return -1;
  return AddEncapsulated(*this, std::make_unique<TElXMLEncapsulatedOCSPValue>(version), response->GetData(),
                         version);
}

TElOCSPResponse* TElXMLOCSPValues::GetOCSPResponse(int32_t index) {
  return Decoded(
      index, [] { return std::make_unique<TElOCSPResponse>(); },
      [](TElOCSPResponse& response, const ByteArray& data) { response.Load(data); });
}

// ---------------------------------------------------------------------------

TElXMLCertificateValues::TElXMLCertificateValues(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESIdElement(version, elementName) {}

TElXMLCertificateValues::~TElXMLCertificateValues() = default;

void TElXMLCertificateValues::Clear() {
  FCertificates.Clear();
  FOtherCertificates.Clear();
  FOtherCertificatesNotRead.Clear();
  TElXMLAdESIdElement::Clear();
}

// An Id alone, or other certificates alone, make the container non-empty, so that writing it does
// not lose them. HasValues is narrower: with a single OtherCertificate and nothing else, IsEmpty
// and HasValues are both false.
bool TElXMLCertificateValues::IsEmpty() const {
  return FId.empty() && !HasValues() && FOtherCertificates.GetCount() == 0 && FOtherCertificatesNotRead.GetCount() == 0;
}

bool TElXMLCertificateValues::HasValues() const { return FCertificates.GetCount() > 0; }

// Certificates that do not decode leave the list for good, and a later SaveContent no longer
// writes them. Messages for the other certificates follow those for the encapsulated ones.
std::vector<std::string> TElXMLCertificateValues::LeaveOutUndecoded() {
  std::vector<std::string> ignored;
  FCertificates.LeaveOutUndecoded(ignored, [this](int32_t i) { FCertificates.GetCertificate(i); });
  LeaveOutOtherEntries(FOtherCertificates, "OtherCertificate", ignored, FOtherCertificatesNotRead);
  return ignored;
}

void TElXMLCertificateValues::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  for (TElXMLDOMElement* c : ChildElements(element)) {
    if (LocalNameIs(c, "encapsulatedx509certificate")) {
      auto item = std::make_unique<TElXMLEncapsulatedPKIData>(FXAdESVersion, "EncapsulatedX509Certificate");
      item->LoadFromXML(c);
      FCertificates.Add(std::move(item));
    } else if (LocalNameIs(c, "othercertificate")) {
      auto item = std::make_unique<TElXMLAnyType>(FXAdESVersion, "OtherCertificate");
      item->LoadFromXML(c);
      FOtherCertificates.Add(std::move(item));
    } else {
      // A child of neither kind is an error here, not something to skip, since SaveContent would
      // have no place to keep it.
      RaiseXAdESError(SXAdESUnexpectedElementCode, "Unexpected XML element: " + c->GetNodeName());
    }
  }
}

void TElXMLCertificateValues::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  for (int32_t i = 0; i < FCertificates.GetCount(); ++i) {
    // Names are set at writing time, so an item is written under the right name whatever it was
    // created with.
    FCertificates.GetItem(i)->SetElementName("EncapsulatedX509Certificate");
    TElXMLCustomFormatter::DoAppendElement(f, e, FCertificates.GetItem(i), d);
  }
  // Other certificates come after all encapsulated ones, even if the loaded XML mixed them.
  for (TElXMLAnyTypeList* others : {&FOtherCertificates, &FOtherCertificatesNotRead})
    for (int32_t i = 0; i < others->GetCount(); ++i) {
      others->GetItem(i)->SetElementName("OtherCertificate");
      TElXMLCustomFormatter::DoAppendElement(f, e, others->GetItem(i), d);
    }
}

std::unique_ptr<TElXMLAdESElement> TElXMLCertificateValues::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLCertificateValues>(version, FElementName);
}

// ---------------------------------------------------------------------------

TElXMLRevocationValues::TElXMLRevocationValues(TSBXAdESVersion version, const std::string& elementName)
    : TElXMLAdESIdElement(version, elementName) {}

TElXMLRevocationValues::~TElXMLRevocationValues() = default;

void TElXMLRevocationValues::Clear() {
  FCRLValues.Clear();
  FOCSPValues.Clear();
  FOtherValues.Clear();
  FOtherValuesNotRead.Clear();
  TElXMLAdESIdElement::Clear();
}

bool TElXMLRevocationValues::IsEmpty() const {
  return FId.empty() && !HasValues() && FOtherValues.GetCount() == 0 && FOtherValuesNotRead.GetCount() == 0;
}

bool TElXMLRevocationValues::HasValues() const { return FCRLValues.GetCount() > 0 || FOCSPValues.GetCount() > 0; }

// Works kind by kind, CRLs, then OCSP responses, then other values, and each kind is numbered from
// 1.
std::vector<std::string> TElXMLRevocationValues::LeaveOutUndecoded() {
  std::vector<std::string> ignored;
  FCRLValues.LeaveOutUndecoded(ignored, [this](int32_t i) { FCRLValues.GetCRL(i); });
  FOCSPValues.LeaveOutUndecoded(ignored, [this](int32_t i) { FOCSPValues.GetOCSPResponse(i); });
  LeaveOutOtherEntries(FOtherValues, "OtherValue", ignored, FOtherValuesNotRead);
  return ignored;
}

void TElXMLRevocationValues::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  TSBXAdESVersion v = FXAdESVersion;
  // Direct children are checked before any list is filled, so an unexpected one is reported ahead
  // of reading the values.
  for (TElXMLDOMElement* c : ChildElements(element))
    if (!LocalNameIs(c, "crlvalues") && !LocalNameIs(c, "ocspvalues") && !LocalNameIs(c, "othervalues"))
      RaiseXAdESError(SXAdESUnexpectedElementCode, "Unexpected XML element: " + c->GetNodeName());
  if (TElXMLDOMElement* w = FindChild(element, "CRLValues")) {
    for (TElXMLDOMElement* c : ChildElements(w)) {
      // Two element names are accepted for an entry, and SaveContent writes both as
      // EncapsulatedCRLValue. Unlike unknown children of the outer element, unknown ones inside
      // the wrapper are skipped.
      std::unique_ptr<TElXMLEncapsulatedPKIData> item;
      if (LocalNameIs(c, "crlvalue")) item = std::make_unique<TElXMLEncapsulatedPKIData>(v, "CRLValue");
      else if (LocalNameIs(c, "encapsulatedcrlvalue")) item = std::make_unique<TElXMLEncapsulatedCRLValue>(v);
      else continue;
      item->LoadFromXML(c);
      FCRLValues.Add(std::move(item));
    }
  }
  if (TElXMLDOMElement* w = FindChild(element, "OCSPValues")) {
    for (TElXMLDOMElement* c : ChildElements(w)) {
      // Same rule as for CRLs: either name is read, EncapsulatedOCSPValue is written.
      std::unique_ptr<TElXMLEncapsulatedPKIData> item;
      if (LocalNameIs(c, "ocspvalue")) item = std::make_unique<TElXMLEncapsulatedPKIData>(v, "OCSPValue");
      else if (LocalNameIs(c, "encapsulatedocspvalue")) item = std::make_unique<TElXMLEncapsulatedOCSPValue>(v);
      else continue;
      item->LoadFromXML(c);
      FOCSPValues.Add(std::move(item));
    }
  }
  if (TElXMLDOMElement* w = FindChild(element, "OtherValues"))
    LoadNamedChildren(FOtherValues, w, "othervalue", [v] { return std::make_unique<TElXMLAnyType>(v, "OtherValue"); });
}

void TElXMLRevocationValues::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  // The other values not read are written back beside the others.
  auto writeList = [&](auto& list, const char* wrapper, const char* itemName, auto* more) {
    // No wrapper element is written unless at least one entry goes into it.
    if (list.GetCount() == 0 && (!more || more->GetCount() == 0)) return;
    TElXMLDOMElement* w = EnterWrapper(e, d, f, FNamespaceURI, wrapper);
    // The second list may be null, which the loop condition tests before each use.
    for (auto* l : {&list, more}) {
      for (int32_t i = 0; l && i < l->GetCount(); ++i) {
        l->GetItem(i)->SetElementName(itemName);
        TElXMLCustomFormatter::DoAppendElement(f, w, l->GetItem(i), d);
      }
    }
    // Closes the level that EnterWrapper opened; the early return above comes before that opening,
    // so the two stay paired.
    TElXMLCustomFormatter::DoLeaveElement(f);
  };
  // A bare nullptr would not do: the lambda deduces a pointer type from this argument, and it must
  // match the type of the first list's address.
  writeList(FCRLValues, "CRLValues", "EncapsulatedCRLValue", static_cast<TElXMLCRLValues*>(nullptr));
  writeList(FOCSPValues, "OCSPValues", "EncapsulatedOCSPValue", static_cast<TElXMLOCSPValues*>(nullptr));
  writeList(FOtherValues, "OtherValues", "OtherValue", &FOtherValuesNotRead);
}

std::unique_ptr<TElXMLAdESElement> TElXMLRevocationValues::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLRevocationValues>(version, FElementName);
}

// ---------------------------------------------------------------------------

TElXMLTimeStampValidationData::TElXMLTimeStampValidationData(TSBXAdESVersion version)
    : TElXMLAdESIdElement(version, "TimeStampValidationData", true) {}

TElXMLTimeStampValidationData::~TElXMLTimeStampValidationData() = default;

void TElXMLTimeStampValidationData::Clear() {
  FURI.clear();
  FCertificateValues.reset();
  FRevocationValues.reset();
  TElXMLAdESIdElement::Clear();
}

// Creates the container on first use. Asking for it does not change what is saved, because an
// empty container counts as absent in IsEmpty and SaveContent. The pointer belongs to this object
// and is invalid after Clear.
TElXMLCertificateValues* TElXMLTimeStampValidationData::GetCertificateValues() {
  if (!FCertificateValues) FCertificateValues = std::make_unique<TElXMLCertificateValues>(FXAdESVersion);
  return FCertificateValues.get();
}

TElXMLRevocationValues* TElXMLTimeStampValidationData::GetRevocationValues() {
  if (!FRevocationValues) FRevocationValues = std::make_unique<TElXMLRevocationValues>(FXAdESVersion);
  return FRevocationValues.get();
}

bool TElXMLTimeStampValidationData::IsEmpty() const {
  return FId.empty() && FURI.empty() && (!FCertificateValues || FCertificateValues->IsEmpty()) &&
         (!FRevocationValues || FRevocationValues->IsEmpty());
}

void TElXMLTimeStampValidationData::LoadFromXML(TElXMLDOMElement* element) {
  LoadBase(element);
  FId = element->GetAttribute("Id");
  FURI = element->GetAttribute("URI");
  TElXMLDOMElement* certificates = FindChildElementNS(element, "CertificateValues", SXAdES132Namespace);
  TElXMLDOMElement* revocations = FindChildElementNS(element, "RevocationValues", SXAdES132Namespace);
  // Compares nodes, not names, so a second CertificateValues or one from another namespace is
  // rejected as well.
  for (TElXMLDOMElement* c : ChildElements(element))
    if (c != certificates && c != revocations)
      RaiseXAdESError(SXAdESUnexpectedElementCode, "Unexpected XML element: " + c->GetNodeName());
  if (certificates) GetCertificateValues()->LoadFromXML(certificates);
  if (revocations) GetRevocationValues()->LoadFromXML(revocations);
}

bool TElXMLTimeStampValidationData::HasValues() const {
  return (FCertificateValues && FCertificateValues->HasValues()) || (FRevocationValues && FRevocationValues->HasValues());
}

// Tests the members directly instead of using the getters, which would create missing containers.
// The prefix tells equal numbers apart, as in "CertificateValues: EncapsulatedX509Certificate 2
// does not decode: ...".
std::vector<std::string> TElXMLTimeStampValidationData::LeaveOutUndecoded() {
  std::vector<std::string> ignored;
  if (FCertificateValues)
    for (const std::string& i : FCertificateValues->LeaveOutUndecoded()) ignored.push_back("CertificateValues: " + i);
  if (FRevocationValues)
    for (const std::string& i : FRevocationValues->LeaveOutUndecoded()) ignored.push_back("RevocationValues: " + i);
  return ignored;
}

void TElXMLTimeStampValidationData::SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) {
  if (!FId.empty()) e->SetAttribute("Id", FId);
  if (!FURI.empty()) e->SetAttribute("URI", FURI);
  // A container that lost all its entries in LeaveOutUndecoded is omitted here, unless it has an
  // Id or other entries.
  if (FCertificateValues && !FCertificateValues->IsEmpty())
    TElXMLCustomFormatter::DoAppendElement(f, e, FCertificateValues.get(), d);
  if (FRevocationValues && !FRevocationValues->IsEmpty())
    TElXMLCustomFormatter::DoAppendElement(f, e, FRevocationValues.get(), d);
}

std::unique_ptr<TElXMLAdESElement> TElXMLTimeStampValidationData::CreateInstance(TSBXAdESVersion version) const {
  return std::make_unique<TElXMLTimeStampValidationData>(version);
}

}  // namespace ovik
