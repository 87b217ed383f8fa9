/*
 * Reads, fills and writes the X509Data and PGPData items of an XML signature's KeyInfo. A load
 * turns base64 text into certificates, identifiers, a CRL or a PGP key, and a save writes the held
 * values back as child elements. For X.509, UpdateFromCertificates derives issuer serials, subject
 * names and key identifiers from the certificates already set, so it has to run before a save that
 * should include them. The bits of FX509DataParams decide which kinds of X.509 data are written.
 * Certificates, storage and PGP key each have an owned flag beside the raw pointer, and the
 * release methods delete an object only when its flag is set.
 */
#include "xml/dsig/xml_x509_data.h"

#include "crypto/pgp/pgp_public_key.h"
#include "crypto/pubkey/public_key_material.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_descriptor_map.h"

namespace ovik {

namespace {

// Bit p of the set stands for ordinal p. The default set has bits 0, 2 and 3, which is 13: 13 >> 3
// is 1, so certificates are written, while 13 >> 1 is 6, whose low bit is 0, so key identifiers
// are not.
bool HasParam(TElXMLKeyInfoX509DataParams set, TElXMLKeyInfoX509DataParam p) { return (set >> p) & 1; }

void AppendX509Text(TElXMLCustomFormatter* f, TElXMLDOMDocument* document, TElXMLDOMElement* parent,
                    const char* name, const std::string& text, TElXMLTextType type) {
  TElXMLCustomFormatter::DoAppendTextElement(f, parent, document->CreateElementNS(SXMLDSigNamespace, name), text,
                                             type);
}

ByteArray CertificateDER(const TElX509Certificate& cert) {
  return ByteArray(cert.GetCertificateBinary(), cert.GetCertificateBinary() + cert.GetCertificateSize());
}

}  // namespace

TElXMLKeyInfoX509Data::TElXMLKeyInfoX509Data(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                                             TElCustomCryptoProvider*)
    : TElXMLKeyInfoAsymmetricData(ownsObjects, manager) {}

TElXMLKeyInfoX509Data::~TElXMLKeyInfoX509Data() {
  ReleaseCertificate();
  ReleaseCertStorage();
}

// Pointer and flag are reset together, so a second call, or the destructor after it, deletes
// nothing twice.
void TElXMLKeyInfoX509Data::ReleaseCertificate() {
  if (FCertificateOwned) delete FCertificate;
  FCertificate = nullptr;
  FCertificateOwned = false;
}

void TElXMLKeyInfoX509Data::ReleaseCertStorage() {
  if (FCertStorageOwned) delete FCertStorage;
  FCertStorage = nullptr;
  FCertStorageOwned = false;
}

void TElXMLKeyInfoX509Data::SetCertificate(TElX509Certificate* v) {
  // Setting the same pointer again must stop here: the release below would delete an owned
  // certificate, and the freed pointer would then be stored. It also means the owned flag keeps
  // its earlier value.
  if (v == FCertificate) return;
  ReleaseCertificate();
  FCertificate = v;
  FCertificateOwned = v && FOwnsObjects;
}

void TElXMLKeyInfoX509Data::SetCertStorage(TElCustomCertStorage* v) {
  if (v == FCertStorage) return;
  ReleaseCertStorage();
  FCertStorage = v;
  FCertStorageOwned = v && FOwnsObjects;
}

// Leaves the certificate, the storage and FX509DataParams alone, since UpdateFromCertificates
// calls this and then reads the certificates. The key value object is only forgotten, not deleted.
// A CRL or key value set before an update is lost, so set them afterwards.
void TElXMLKeyInfoX509Data::ClearData() {
  ClearIssuerSerials();
  ClearSubjectNames();
  FSKIs.clear();
  FCRL.clear();
  FKeyValueData = nullptr;
}

// The pointer refers into the entry this item owns and dangles once the issuer serials are
// cleared, by a load or an update for instance.
TElRelativeDistinguishedName* TElXMLKeyInfoX509Data::GetIssuerName(int32_t index) {
  if (index < 0 || index >= GetIssuerSerialCount()) RaiseIndexOutOfBounds(index);
  return &FIssuerSerials[size_t(index)]->GetIssuerName();
}

ByteArray TElXMLKeyInfoX509Data::GetSerialNumber(int32_t index) {
  if (index < 0 || index >= GetIssuerSerialCount()) RaiseIndexOutOfBounds(index);
  return FIssuerSerials[size_t(index)]->GetSerialNumber();
}

ByteArray TElXMLKeyInfoX509Data::GetSKI(int32_t index) {
  if (index < 0 || index >= GetSKICount()) RaiseIndexOutOfBounds(index);
  return FSKIs[size_t(index)];
}

TElRelativeDistinguishedName* TElXMLKeyInfoX509Data::GetSubjectName(int32_t index) {
  if (index < 0 || index >= GetSubjectNameCount()) RaiseIndexOutOfBounds(index);
  return FSubjectNames[size_t(index)].get();
}

void TElXMLKeyInfoX509Data::LoadFromXML(TElXMLDOMElement* element) {
  ClearData();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  // Either the XMLDSig namespace or the prefix ds is enough; an element is refused when it has
  // neither. The children are filtered by the same rule, but skipped instead of raising an error.
  if (element->GetLocalName() != "X509Data" ||
      (element->GetNamespaceURI() != SXMLDSigNamespace && element->GetPrefix() != "ds"))
    throw EElXMLError(SXMLInvalidElementCode, "Invalid XML element: expected ds:X509Data element");
  // The set is rebuilt from what the element holds, so a save after a load writes those kinds: one
  // key identifier and one certificate give 2 | 8 = 10. Issuer serials and subject names are not
  // read, and their bits stay 0.
  FX509DataParams = 0;
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    auto* e = dynamic_cast<TElXMLDOMElement*>(c);
    if (!e || (e->GetNamespaceURI() != SXMLDSigNamespace && e->GetPrefix() != "ds")) continue;
    const std::string name = e->GetLocalName();
    if (name == "X509SKI") {
      ByteArray ski = Base64TextToBytes(GetElementText(e));
      if (ski.empty()) continue;
      FSKIs.push_back(std::move(ski));
      FX509DataParams |= 1 << xkidX509SKI;
    } else if (name == "X509Certificate") {
      ByteArray der = Base64TextToBytes(GetElementText(e));
      if (der.empty()) continue;
      // Held by a unique_ptr until it is stored, so a certificate that fails to parse is freed
      // while the exception leaves the load.
      auto cert = std::make_unique<TElX509Certificate>();
      cert->SetCryptoProviderManager(FCryptoProviderManager);
      cert->LoadFromBuffer(der);
      FX509DataParams |= 1 << xkidX509Certificate;
      FOwnsObjects = true;
      // One certificate lands in FCertificate, several in the storage. With three in the element
      // and nothing held before, the first is kept alone, the second creates the storage and moves
      // both there, and the third is added directly. GetCertificate then returns null, so callers
      // must look at the storage as well.
      if (FCertificate) {
        if (!FCertStorage) {
          FCertStorage = new TElMemoryCertStorage();
          FCertStorage->SetCryptoProviderManager(FCryptoProviderManager);
          FCertStorageOwned = true;
        }
        FCertStorage->Add(FCertificate, true);
        // Clearing FCertificate sends the next certificate to the storage branch; otherwise the
        // first would be added again.
        ReleaseCertificate();
        FCertStorage->Add(cert.get(), true);
      } else if (FCertStorage) {
        FCertStorage->Add(cert.get(), true);
      } else {
        FCertificate = cert.release();
        FCertificateOwned = true;
      }
    } else if (name == "X509CRL") {
      // With several X509CRL children the last one replaces the others.
      FCRL = Base64TextToBytes(GetElementText(e));
      FX509DataParams |= 1 << xkidX509CRL;
    }
  }
}

TElXMLDOMElement* TElXMLKeyInfoX509Data::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  // Callers get null, not an empty element, when no kind is selected. The element returned
  // otherwise is not yet attached to a parent.
  if (FX509DataParams == 0) return nullptr;
  TElXMLDOMElement* data = document->CreateElementNS(SXMLDSigNamespace, "X509Data");
  if (HasParam(FX509DataParams, xkidX509IssuerSerial))
    for (auto& is : FIssuerSerials) {
      is->SetHexSerialNumber(FHexSerialNumbers);
      TElXMLCustomFormatter::DoAppendElement(f, data, is.get(), document);
    }
  if (HasParam(FX509DataParams, xkidX509SKI))
    for (const ByteArray& ski : FSKIs) AppendX509Text(f, document, data, "X509SKI", BytesToBase64Text(ski), ttBase64);
  if (HasParam(FX509DataParams, xkidX509SubjectName))
    for (auto& name : FSubjectNames) AppendX509Text(f, document, data, "X509SubjectName", DNToText(*name), ttNormal);
  if (HasParam(FX509DataParams, xkidX509Certificate)) {
    // The storage takes precedence: FCertificate is written only when there is no storage.
    if (FCertStorage) {
      for (int32_t i = 0; i < FCertStorage->GetCount(); ++i)
        AppendX509Text(f, document, data, "X509Certificate",
                       BytesToBase64Text(CertificateDER(*FCertStorage->GetCertificate(i))), ttBase64);
    } else if (FCertificate) {
      AppendX509Text(f, document, data, "X509Certificate", BytesToBase64Text(CertificateDER(*FCertificate)),
                     ttBase64);
    }
  }
  if (HasParam(FX509DataParams, xkidX509CRL) && !FCRL.empty())
    AppendX509Text(f, document, data, "X509CRL", BytesToBase64Text(FCRL), ttBase64);
  return data;
}

void TElXMLKeyInfoX509Data::AddCertificateInfo(TElX509Certificate* cert) {
  auto is = std::make_unique<TElXMLIssuerSerial>();
  is->GetIssuerName().Assign(&cert->GetIssuerRDN());
  is->SetSerialNumber(cert->GetSerialNumber());
  FIssuerSerials.push_back(std::move(is));
  auto subject = std::make_unique<TElRelativeDistinguishedName>();
  subject->Assign(&cert->GetSubjectRDN());
  FSubjectNames.push_back(std::move(subject));
  const TElCertificateExtensions& ext = cert->GetExtensions();
  // The key identifier is taken only from certificates that carry the extension, so FSKIs can be
  // shorter than the other two lists, whose indexes match. If only the second of two certificates
  // has it, GetSKI(0) belongs to issuer serial 1.
  if ((ext.Included >> xkSubjectKeyIdentifier) & 1) FSKIs.push_back(ext.SubjectKeyIdentifier.KeyIdentifier);
}

void TElXMLKeyInfoX509Data::UpdateFromCertificates() {
  ClearData();
  if (FCertStorage) {
    // With a storage present only its contents are described and saved, so a signing certificate
    // outside it would go unmentioned. The lists are already empty when this throws.
    if (FCertificate && FCertStorage->IndexOf(FCertificate) < 0)
      throw EElXMLSecurityError(SXMLSigningCertificateNotInStorageCode,
                                "Signing Certificate not present in the Certificate Storage");
    for (int32_t i = 0; i < FCertStorage->GetCount(); ++i) AddCertificateInfo(FCertStorage->GetCertificate(i).get());
  } else if (FCertificate) {
    AddCertificateInfo(FCertificate);
  }
}

ByteArray TElXMLKeyInfoPGPData::GetKeyPacket(int32_t index) const {
  if (index < 0 || index >= GetKeyPacketCount()) RaiseIndexOutOfBounds(index);
  return FKeyPackets[size_t(index)];
}

TElXMLKeyInfoPGPData::~TElXMLKeyInfoPGPData() { ReleasePublicKey(); }

void TElXMLKeyInfoPGPData::ReleasePublicKey() {
  if (FPublicKeyOwned) delete FPublicKey;
  FPublicKey = nullptr;
  FPublicKeyOwned = false;
}

void TElXMLKeyInfoPGPData::SetPublicKey(TElPGPPublicKey* v) {
  if (v == FPublicKey) return;
  ReleasePublicKey();
  FPublicKey = v;
  FPublicKeyOwned = v && FOwnsObjects;
}

// Neither SetPublicKey nor SaveToXML calls this, so after setting a key, call it before saving or
// the old identifier is written.
void TElXMLKeyInfoPGPData::UpdateKeyID() {
  if (FPublicKey) FKeyID = FPublicKey->GetKeyID();
}

void TElXMLKeyInfoPGPData::LoadFromXML(TElXMLDOMElement* element) {
  FKeyID.clear();
  FKeyPackets.clear();
  ReleasePublicKey();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != "PGPData" ||
      (element->GetNamespaceURI() != SXMLDSigNamespace && element->GetPrefix() != "ds"))
    throw EElXMLError(SXMLInvalidElementCode, "Invalid XML element: expected ds:PGPData element");
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    auto* e = dynamic_cast<TElXMLDOMElement*>(c);
    if (!e || (e->GetNamespaceURI() != SXMLDSigNamespace && e->GetPrefix() != "ds")) continue;
    if (e->GetLocalName() == "PGPKeyID") FKeyID = Base64TextToBytes(GetElementText(e));
    else if (e->GetLocalName() == "PGPKeyPacket") FKeyPackets.push_back(Base64TextToBytes(GetElementText(e)));
  }
  // Packets are tried after all children are read, because PGPKeyID may follow them in the
  // element. Without an identifier the first readable packet wins; if none fits, the public key
  // stays null and the packets are kept for a save.
  for (const ByteArray& packet : FKeyPackets) {
    auto key = std::make_unique<TElPGPPublicKey>();
    try {
      key->LoadFromBuffer(packet);
    } catch (const EElPublicKeyCryptoError&) {
      continue;
    }
    // A packet of another key than the one named is not this item's key.
    if (!FKeyID.empty() && key->GetKeyID() != FKeyID) continue;
    FPublicKey = key.release();
    FPublicKeyOwned = true;
    break;
  }
}

TElXMLDOMElement* TElXMLKeyInfoPGPData::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* data = document->CreateElementNS(SXMLDSigNamespace, "PGPData");
  if (!FOmitKeyID) AppendX509Text(f, document, data, "PGPKeyID", BytesToBase64Text(FKeyID), ttBase64);
  for (const ByteArray& packet : FKeyPackets)
    AppendX509Text(f, document, data, "PGPKeyPacket", BytesToBase64Text(packet), ttBase64);
  return data;
}

}  // namespace ovik
