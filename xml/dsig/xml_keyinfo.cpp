/*
 * Reads, builds and writes the list of items inside a KeyInfo element. LoadFromXML turns the
 * children into items through NewItemFor, and SaveToXMLEx asks the items for their nodes in list
 * order. SetKeyData instead starts the list anew from one object of the caller and may put a
 * matching key value in front of it. The list deletes its items except that object, FKeyData, so
 * the order of clearing matters. An agreement method holds nested objects of the same class, so
 * loading and saving can recurse.
 */
#include "xml/dsig/xml_keyinfo.h"

#include "asn1/oid_tables.h"
#include "crypto/pgp/pgp_public_key.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_derived_key.h"
#include "xml/dsig/xml_ec_data.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {

namespace {

// The local name must fit, and either the namespace or the prefix. A text or comment node fails
// the cast and gives false.
bool MatchesKeyInfoElement(TElXMLDOMNode* node, const char* prefix, const char* name, const std::string& ns) {
  auto* e = dynamic_cast<TElXMLDOMElement*>(node);
  return e && e->GetLocalName() == name && (e->GetNamespaceURI() == ns || e->GetPrefix() == prefix);
}

bool InKeyInfoNamespace(TElXMLDOMElement* e, const char* prefix, const std::string& ns) {
  return e->GetNamespaceURI() == ns || e->GetPrefix() == prefix;
}

// The encryption flag changes the exception type only; code and text stay the same.
[[noreturn]] void RaiseInvalidElement(const std::string& prefix, const std::string& name, bool encryption = false) {
  std::string text = Format(SXMLInvalidElementExpected, prefix.c_str(), name.c_str());
  if (encryption) throw EElXMLEncryptedDataStructureError(SXMLInvalidElementCode, text);
  throw EElXMLError(SXMLInvalidElementCode, text);
}

// Up to and including the blank, as KeyName texts are trimmed.
std::string TrimKeyNameText(const std::string& s) {
  // The casts to uint8_t matter for names outside ASCII: where char is signed, a byte such as 0xC3
  // would be negative, pass the test against 0x20 and be trimmed.
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 0x20) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// The item for one child of KeyInfo; nil for a KeyValue that names no key kind.
std::unique_ptr<TElXMLKeyInfoItem> NewItemFor(TElXMLDOMNode* child, TElCustomCryptoProviderManager* manager,
                                              bool& keyValueSkipped) {
  keyValueSkipped = false;
  auto* e = dynamic_cast<TElXMLDOMElement*>(child);
  if (e) {
    if (MatchesKeyInfoElement(e, "ds", "KeyValue", SXMLDSigNamespace)) {
      // The content of the KeyValue decides which class is made. A null result makes the loader
      // drop this child.
      auto data = NewKeyValueData(e, manager);
      keyValueSkipped = !data;
      return data;
    }
    if (MatchesKeyInfoElement(e, "ds", "X509Data", SXMLDSigNamespace))
      return std::make_unique<TElXMLKeyInfoX509Data>(true, manager, nullptr);
    if (MatchesKeyInfoElement(e, "ds", "PGPData", SXMLDSigNamespace))
      return std::make_unique<TElXMLKeyInfoPGPData>(true, manager);
    if (MatchesKeyInfoElement(e, "ds", "RetrievalMethod", SXMLDSigNamespace))
      return std::make_unique<TElXMLKeyInfoRetrievalMethod>();
    // An element that is ds by namespace or prefix but has no match above skips these tests and
    // ends as a generic node.
    if (!InKeyInfoNamespace(e, "ds", SXMLDSigNamespace)) {
      if (MatchesKeyInfoElement(e, "xenc", "AgreementMethod", SXMLEncNamespace)) {
        auto am = std::make_unique<TElXMLKeyInfoAgreementMethod>();
        // Must be set before loading, because the nested key infos take the manager over when they
        // are created.
        am->SetCryptoProviderManager(manager);
        return am;
      }
      if (!InKeyInfoNamespace(e, "xenc", SXMLEncNamespace) &&
          MatchesKeyInfoElement(e, "xenc11", "DerivedKey", SXMLEnc11Namespace))
        return std::make_unique<TElXMLKeyInfoDerivedKeyData>(true, manager, nullptr);
    }
  }
  // Whatever is left, text and comments included, becomes a generic node, so white space between
  // the elements survives loading and saving.
  return std::make_unique<TElXMLKeyInfoNode>(false);
}

}  // namespace

TElXMLKeyInfo::TElXMLKeyInfo() : FNamespaceURI(SXMLDSigNamespace) {}

TElXMLKeyInfo::~TElXMLKeyInfo() { ClearItems(); }

// FKeyData belongs to the caller of SetKeyData but also stands in FItems; this test keeps it from
// being deleted. Clear, Remove and the destructor rely on it.
void TElXMLKeyInfo::FreeItem(TElXMLKeyInfoItem* item) {
  if (item != FKeyData) delete item;
}

void TElXMLKeyInfo::Clear() {
  TElXMLCustomElement::Clear();
  // The items go before FKeyData is reset. With FKeyData already null, FreeItem would take the
  // caller's object for one of its own and delete it.
  ClearItems();
  FKeyData = nullptr;
  FKeyName.clear();
  FId.clear();
}

void TElXMLKeyInfo::ClearItems() {
  for (TElXMLKeyInfoItem* item : FItems) FreeItem(item);
  FItems.clear();
}

// Takes ownership, so the same pointer must not be added twice. Returns the new index, 0 for the
// first item, or -1 for null.
int32_t TElXMLKeyInfo::Add(TElXMLKeyInfoItem* item) {
  if (!item) return -1;
  FItems.push_back(item);
  return int32_t(FItems.size()) - 1;
}

void TElXMLKeyInfo::Remove(int32_t index) {
  if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds(index);
  TElXMLKeyInfoItem* item = FItems[size_t(index)];
  // Removing the key data item leaves the object alive and FKeyData set, so IsEmpty goes on taking
  // it into account.
  FItems.erase(FItems.begin() + index);
  FreeItem(item);
}

TElXMLKeyInfoItem* TElXMLKeyInfo::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds(index);
  return FItems[size_t(index)];
}

// Symmetric and HMAC items do not count: a list with just an HMAC item and no name or Id is empty,
// and an agreement method leaves out such a nested key info. A generic node counts, even if it is
// only white space.
bool TElXMLKeyInfo::IsEmpty() const {
  auto keyless = [](const TElXMLKeyInfoItem* item) {
    return dynamic_cast<const TElXMLKeyInfoSymmetricData*>(item) || dynamic_cast<const TElXMLKeyInfoHMACData*>(item);
  };
  if (!FKeyName.empty() || !FId.empty()) return false;
  for (const TElXMLKeyInfoItem* item : FItems)
    if (!keyless(item)) return false;
  return !FKeyData || keyless(FKeyData);
}

void TElXMLKeyInfo::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != FElementName ||
      (element->GetNamespaceURI() != FNamespaceURI && element->GetPrefix() != FPrefix))
    RaiseInvalidElement(FPrefix, FElementName);
  FElement = element;
  FId = element->GetAttribute("Id");
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (MatchesKeyInfoElement(c, "ds", "KeyName", SXMLDSigNamespace)) {
      // With several KeyName children the last one wins. The name does not enter the item list, so
      // saving writes it first wherever it stood.
      FKeyName = TrimKeyNameText(GetElementText(c));
      continue;
    }
    bool skipped = false;
    std::unique_ptr<TElXMLKeyInfoItem> item = NewItemFor(c, FCryptoProviderManager, skipped);
    if (!item) continue;
    // A generic item keeps a pointer into the loaded document, not a copy, so that document must
    // live as long as the item is used.
    if (auto* node = dynamic_cast<TElXMLKeyInfoNode*>(item.get())) node->LoadFromNode(c);
    else item->LoadFromXML(static_cast<TElXMLDOMElement*>(c));
    Add(std::move(item));
  }
}

TElXMLDOMElement* TElXMLKeyInfo::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* container = document->CreateElementNS(FNamespaceURI, FElementName);
  try {
    if (!FId.empty()) container->SetAttribute("Id", FId);
    if (!FKeyName.empty())
      TElXMLCustomFormatter::DoAppendTextElement(formatter, container,
                                                 document->CreateElementNS(SXMLDSigNamespace, "KeyName"), FKeyName,
                                                 ttNormal);
    for (TElXMLKeyInfoItem* item : FItems) {
      // Raises the level for what the item writes inside itself. It is lowered again before the
      // item is placed, because TElXMLFormatter::AppendChild opens its own frame for the
      // container.
      TElXMLCustomFormatter::DoEnterElement(formatter, container);
      TElXMLDOMNode* node = nullptr;
      if (auto* n = dynamic_cast<TElXMLKeyInfoNode*>(item)) node = n->SaveNode(document);
      else node = item->SaveToXML(document, formatter);
      TElXMLCustomFormatter::DoLeaveElement(formatter);
      if (!node) continue;
      // TElXMLFormatter::AppendChild casts the node to an element, so text and comment nodes must
      // go to the container directly.
      if (formatter && node->GetNodeType() == ELEMENT_NODE) TElXMLCustomFormatter::DoAppendChild(formatter, container, node);
      else container->AppendChild(node);
    }
  } catch (...) {
    // The container is not attached to anything yet, so it is freed here. FElement is set only
    // after saving has succeeded.
    delete container;
    throw;
  }
  FElement = container;
  return container;
}

// Clear also drops the key name and the Id, so these must be set after this call. The object stays
// the caller's and must outlive its use here; passing the current one again works, since clearing
// does not delete it. Null just leaves the list empty.
void TElXMLKeyInfo::SetKeyData(TElXMLKeyInfoData* data) {
  Clear();
  FKeyData = data;
  if (auto* rsa = dynamic_cast<TElXMLKeyInfoRSAData*>(data)) {
    rsa->UpdateFromKeyMaterial();
  } else if (auto* dsa = dynamic_cast<TElXMLKeyInfoDSAData*>(data)) {
    dsa->UpdateFromKeyMaterial();
  } else if (auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(data)) {
    x509->UpdateFromCertificates();
    TElX509Certificate* cert = x509->GetCertificate();
    TElCertificateRef held;
    TElCustomCertStorage* storage = x509->GetCertStorage();
    if (!cert && storage && storage->GetCount() > 0) {
      // Without a single certificate, the key value comes from the end of the first chain in the
      // storage, or from certificate 0 if there are no chains. The outer variable held keeps the
      // reference while cert is in use.
      held = storage->GetCertificate(storage->GetChainCount() > 0 ? storage->GetChainEndIndex(0) : 0);
      cert = held.get();
    }
    // The key value enters the list here and data only at the end, so KeyValue is written before
    // X509Data. The pointer handed to x509 belongs to the list and is null for a key kind that
    // gets no key value.
    if (cert && x509->GetIncludeKeyValue()) x509->SetKeyValueData(AddKeyValueOfCertificate(cert));
  } else if (auto* pgp = dynamic_cast<TElXMLKeyInfoPGPData*>(data)) {
    pgp->UpdateKeyID();
    if (pgp->GetPublicKey() && pgp->GetIncludeKeyValue()) {
      // Only DSA and RSA keys lead to a key value; for other kinds the PGP item stands alone.
      std::unique_ptr<TElPublicKeyMaterial> key = pgp->GetPublicKey()->ExportKeyMaterial(FCryptoProviderManager);
      if (auto* d = dynamic_cast<TElDSAKeyMaterial*>(key.get())) {
        auto item = std::make_unique<TElXMLKeyInfoDSAData>(true, FCryptoProviderManager, nullptr);
        item->GetKeyMaterial()->Assign(d);
        item->UpdateFromKeyMaterial();
        Add(std::move(item));
      } else if (auto* r = dynamic_cast<TElRSAKeyMaterial*>(key.get())) {
        auto item = std::make_unique<TElXMLKeyInfoRSAData>(true, FCryptoProviderManager, nullptr);
        item->GetKeyMaterial()->Assign(r);
        item->UpdateFromKeyMaterial();
        Add(std::move(item));
      }
    }
  }
  if (data) FItems.push_back(data);
}

TElXMLKeyInfoData* TElXMLKeyInfo::AddKeyValueOfCertificate(TElX509Certificate* certificate) {
  // Working on a copy lets the provider manager be set without touching the caller's certificate.
  // The key belongs to the copy and goes with it, so each branch assigns it to the new item's own
  // key material.
  TElX509Certificate copy;
  copy.SetCryptoProviderManager(FCryptoProviderManager);
  certificate->Clone(&copy, false);
  TElPublicKeyMaterial* key = copy.GetKeyMaterial();
  if (!key) return nullptr;
  std::unique_ptr<TElXMLKeyInfoData> item;
  switch (copy.GetPublicKeyAlgorithm()) {
    case SB_CERT_ALGORITHM_ID_DSA: {
      auto dsa = std::make_unique<TElXMLKeyInfoDSAData>(true, FCryptoProviderManager, nullptr);
      dsa->GetKeyMaterial()->Assign(key);
      dsa->UpdateFromKeyMaterial();
      item = std::move(dsa);
      break;
    }
    case SB_CERT_ALGORITHM_EC: {
      auto ec = std::make_unique<TElXMLKeyInfoECData>(true, FCryptoProviderManager, nullptr);
      ec->GetKeyMaterial()->Assign(key);
      item = std::move(ec);
      break;
    }
    // One branch serves the three RSA identifiers, as an RSAKeyValue carries just the modulus and
    // the exponent, not the padding scheme.
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION:
    case SB_CERT_ALGORITHM_ID_RSAOAEP:
    case SB_CERT_ALGORITHM_ID_RSAPSS: {
      auto rsa = std::make_unique<TElXMLKeyInfoRSAData>(true, FCryptoProviderManager, nullptr);
      rsa->GetKeyMaterial()->Assign(key);
      rsa->UpdateFromKeyMaterial();
      item = std::move(rsa);
      break;
    }
    // GOST R 34.10 certificates get no key value: there is no GOST key
    // material to take the key from.
    default:
      return nullptr;
  }
  // Taken before the move, which leaves item empty. The pointer is valid until the list frees the
  // item.
  TElXMLKeyInfoData* added = item.get();
  Add(std::move(item));
  return added;
}

void TElXMLKeyInfo::ExportCertificates(TElCustomCertStorage* storage) {
  if (!storage) return;
  for (TElXMLKeyInfoItem* item : FItems) {
    auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(item);
    if (!x509) continue;
    // The IndexOf test keeps a certificate the target already has from being added again; for the
    // item's own storage that is left to ExportTo.
    if (x509->GetCertificate() && storage->IndexOf(x509->GetCertificate()) < 0) storage->Add(x509->GetCertificate(), true);
    if (x509->GetCertStorage()) x509->GetCertStorage()->ExportTo(storage);
  }
}

bool TElXMLKeyInfo::ContainsCertificate(const TElX509Certificate* certificate) const {
  if (!certificate) return false;
  for (TElXMLKeyInfoItem* item : FItems) {
    auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(item);
    if (!x509) continue;
    if (x509->GetCertificate() && x509->GetCertificate()->IsIdentical(certificate)) return true;
    if (x509->GetCertStorage() && x509->GetCertStorage()->IsPresent(certificate)) return true;
  }
  return false;
}

TElXMLKeyInfoNode::~TElXMLKeyInfoNode() { SetNode(nullptr); }

void TElXMLKeyInfoNode::SetNode(TElXMLDOMNode* v) {
  // Setting the same node again must do nothing: an owned node would otherwise be deleted and its
  // dead pointer stored.
  if (v == FNode) return;
  if (FOwnsNode) delete FNode;
  FNode = v;
}

void TElXMLKeyInfoNode::LoadFromNode(TElXMLDOMNode* node) { SetNode(node); }

TElXMLDOMNode* TElXMLKeyInfoNode::SaveNode(TElXMLDOMDocument* document) {
  // The deep clone is made for the target document, so the original stays in its place and the
  // item can be saved repeatedly.
  return FNode ? FNode->CloneNodeTo(true, document) : nullptr;
}

TElXMLDOMElement* TElXMLKeyInfoNode::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter*) {
  // A text or comment cannot be returned as an element, so TElXMLKeyInfo calls SaveNode for
  // generic items instead of this method.
  if (!FNode || FNode->GetNodeType() != ELEMENT_NODE) return nullptr;
  return static_cast<TElXMLDOMElement*>(SaveNode(document));
}

void TElXMLKeyInfoRetrievalMethod::LoadFromXML(TElXMLDOMElement* element) {
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (!MatchesKeyInfoElement(element, "ds", "RetrievalMethod", SXMLDSigNamespace))
    RaiseInvalidElement("ds", "RetrievalMethod");
  FType = element->GetAttribute("Type");
  FURI = element->GetAttribute("URI");
}

TElXMLDOMElement* TElXMLKeyInfoRetrievalMethod::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter*) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* e = document->CreateElementNS(SXMLDSigNamespace, "RetrievalMethod");
  // An attribute missing on load reads as empty and is left out again here.
  if (!FType.empty()) e->SetAttribute("Type", FType);
  if (!FURI.empty()) e->SetAttribute("URI", FURI);
  return e;
}

TElXMLKeyInfoAgreementMethod::TElXMLKeyInfoAgreementMethod() = default;
TElXMLKeyInfoAgreementMethod::~TElXMLKeyInfoAgreementMethod() = default;

std::unique_ptr<TElXMLKeyInfo> TElXMLKeyInfoAgreementMethod::NewNestedKeyInfo(const char* name) {
  auto ki = std::make_unique<TElXMLKeyInfo>();
  // The nested object checks an element against these names when it loads, so they must be set
  // first.
  ki->SetElementName(name);
  ki->SetNamespaceURI(SXMLEncNamespace);
  ki->SetPrefix("xenc");
  ki->SetCryptoProviderManager(FCryptoProviderManager);
  return ki;
}

// Created on first use, so merely asking for it makes an empty object; saving skips it while
// IsEmpty holds.
TElXMLKeyInfo* TElXMLKeyInfoAgreementMethod::GetOriginatorKeyInfo() {
  if (!FOriginatorKeyInfo) FOriginatorKeyInfo = NewNestedKeyInfo("OriginatorKeyInfo");
  return FOriginatorKeyInfo.get();
}

TElXMLKeyInfo* TElXMLKeyInfoAgreementMethod::GetRecipientKeyInfo() {
  if (!FRecipientKeyInfo) FRecipientKeyInfo = NewNestedKeyInfo("RecipientKeyInfo");
  return FRecipientKeyInfo.get();
}

void TElXMLKeyInfoAgreementMethod::LoadFromXML(TElXMLDOMElement* element) {
  FKANonce.clear();
  FAlgorithm.clear();
  FDigestMethod.clear();
  if (!element) throw EElXMLEncryptedDataStructureError(SXMLNoElementCode, SXMLNoElement);
  if (!MatchesKeyInfoElement(element, "xenc", "AgreementMethod", SXMLEncNamespace))
    RaiseInvalidElement("xenc", "AgreementMethod", true);
  FAlgorithm = element->GetAttribute("Algorithm");
  if (TElXMLDOMElement* nonce = FindXEncChildElement(element, "KA-Nonce"))
    FKANonce = Base64TextToBytes(GetElementText(nonce));
  if (TElXMLDOMElement* dm = FindDSigChildElement(element, "DigestMethod")) FDigestMethod = dm->GetAttribute("Algorithm");
  if (TElXMLDOMElement* o = FindXEncChildElement(element, "OriginatorKeyInfo")) GetOriginatorKeyInfo()->LoadFromXML(o);
  if (TElXMLDOMElement* r = FindXEncChildElement(element, "RecipientKeyInfo")) GetRecipientKeyInfo()->LoadFromXML(r);
}

TElXMLDOMElement* TElXMLKeyInfoAgreementMethod::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* am = document->CreateElementNS(SXMLEncNamespace, "AgreementMethod");
  try {
    if (!FAlgorithm.empty()) am->SetAttribute("Algorithm", FAlgorithm);
    // The children follow the sequence of the XML Encryption schema: nonce, digest method,
    // originator, recipient.
    if (!FKANonce.empty())
      TElXMLCustomFormatter::DoAppendTextElement(f, am, document->CreateElementNS(SXMLEncNamespace, "KA-Nonce"),
                                                 BytesToBase64Text(FKANonce), ttBase64);
    if (!FDigestMethod.empty()) {
      TElXMLDOMElement* dm = document->CreateElementNS(SXMLDSigNamespace, "DigestMethod");
      dm->SetAttribute("Algorithm", FDigestMethod);
      TElXMLCustomFormatter::DoAppendChild(f, am, dm);
    }
    TElXMLCustomFormatter::DoEnterElement(f, am);
    try {
      if (FOriginatorKeyInfo && !FOriginatorKeyInfo->IsEmpty())
        TElXMLCustomFormatter::DoAppendChild(f, am, FOriginatorKeyInfo->SaveToXMLEx(document, f));
      // The recipient's key information is written without the formatter.
      if (FRecipientKeyInfo && !FRecipientKeyInfo->IsEmpty())
        TElXMLCustomFormatter::DoAppendChild(f, am, FRecipientKeyInfo->SaveToXML(document));
    } catch (...) {
      // Without this the formatter would stay one level too deep after an exception. The outer
      // handler then frees the unfinished element.
      TElXMLCustomFormatter::DoLeaveElement(f);
      throw;
    }
    TElXMLCustomFormatter::DoLeaveElement(f);
  } catch (...) {
    delete am;
    throw;
  }
  return am;
}

TElXMLProcessor::~TElXMLProcessor() = default;

}  // namespace ovik
