#include "xml/dsig/xml_keyinfo_data.h"

#include "crypto/front/hash_function.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/rsa/rsa_keys.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_dh_gost_data.h"
#include "xml/dsig/xml_ec_data.h"

namespace ovik {

namespace {

const uint8_t kRSAEncryptionOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// ds:KeyValue by namespace or by the "ds" prefix.
void CheckKeyValueElement(TElXMLDOMElement* element) {
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != "KeyValue" ||
      (element->GetNamespaceURI() != SXMLDSigNamespace && element->GetPrefix() != "ds"))
    throw EElXMLError(SXMLInvalidElementCode, "Invalid XML element: expected ds:KeyValue element");
}

bool IsDSigElement(TElXMLDOMNode* node) {
  auto* e = dynamic_cast<TElXMLDOMElement*>(node);
  return e && (e->GetNamespaceURI() == SXMLDSigNamespace || e->GetPrefix() == "ds");
}

bool IsSkippedNode(TElXMLDOMNode* node) {
  int32_t t = node->GetNodeType();
  return t == TEXT_NODE || t == COMMENT_NODE;
}

ByteArray ElementBytes(TElXMLDOMNode* node) { return Base64TextToBytes(GetElementText(node)); }

void AppendValue(TElXMLCustomFormatter* f, TElXMLDOMDocument* document, TElXMLDOMElement* parent,
                 const char* name, const std::string& text) {
  TElXMLCustomFormatter::DoAppendTextElement(f, parent, document->CreateElementNS(SXMLDSigNamespace, name), text,
                                             ttBase64);
}

std::string IntegerText(const ByteArray& v) { return BytesToBase64Text(TrimLeadingZerosKeepOne(v)); }

}  // namespace

TElXMLKeyInfoRSAData::TElXMLKeyInfoRSAData(bool ownsObjects)
    : TElXMLKeyInfoAsymmetricData(ownsObjects), FKeyMaterial(std::make_unique<TElRSAKeyMaterial>()) {}

TElXMLKeyInfoRSAData::TElXMLKeyInfoRSAData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                                           TElCustomCryptoProvider* provider)
    : TElXMLKeyInfoAsymmetricData(ownsObjects, manager),
      FKeyMaterial(TElRSAKeyMaterial::CreateInManager(manager, provider)) {}

TElXMLKeyInfoRSAData::~TElXMLKeyInfoRSAData() = default;

void TElXMLKeyInfoRSAData::LoadFromXML(TElXMLDOMElement* element) {
  FModulus.clear();
  FExponent.clear();
  CheckKeyValueElement(element);
  TElXMLDOMElement* kv = FindDSigChildElement(element, "RSAKeyValue");
  if (!kv) throw EElXMLError(SXMLElementNotFoundCode, "XML element 'RSAKeyValue' not found.");
  for (TElXMLDOMNode* c = kv->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (IsDSigElement(c)) {
      const std::string name = static_cast<TElXMLDOMElement*>(c)->GetLocalName();
      if (name == "Modulus") FModulus = ElementBytes(c);
      else if (name == "Exponent") FExponent = ElementBytes(c);
      else throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
    } else if (!IsSkippedNode(c)) {
      throw EElXMLError(SXMLInvalidNodeCode, SXMLInvalidNode);
    }
  }
  if (FModulus.empty() || FExponent.empty()) throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
  int32_t size = 0;
  RSAEncodePublicKey(FModulus.data(), int32_t(FModulus.size()), FExponent.data(), int32_t(FExponent.size()),
                     kRSAEncryptionOID, nullptr, size, false);
  ByteArray spki(size_t(size > 0 ? size : 0));
  if (size <= 0 || !RSAEncodePublicKey(FModulus.data(), int32_t(FModulus.size()), FExponent.data(),
                                       int32_t(FExponent.size()), kRSAEncryptionOID, spki.data(), size, false))
    throw EElPublicKeyCryptoError(SXMLInvalidPublicKeyCode, "Invalid public key");
  FKeyMaterial->SetPEMEncode(false);
  FKeyMaterial->LoadPublic(spki.data(), size);
}

TElXMLDOMElement* TElXMLKeyInfoRSAData::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* keyValue = document->CreateElementNS(SXMLDSigNamespace, "KeyValue");
  TElXMLDOMElement* rsa = document->CreateElementNS(SXMLDSigNamespace, "RSAKeyValue");
  TElXMLCustomFormatter::DoEnterElement(f, keyValue);
  AppendValue(f, document, rsa, "Modulus", IntegerText(FModulus));
  AppendValue(f, document, rsa, "Exponent", IntegerText(FExponent));
  TElXMLCustomFormatter::DoLeaveElement(f);
  TElXMLCustomFormatter::DoAppendChild(f, keyValue, rsa);
  return keyValue;
}

void TElXMLKeyInfoRSAData::UpdateFromKeyMaterial() {
  try {
    FModulus = FKeyMaterial->GetPublicModulus();
    FExponent = FKeyMaterial->GetPublicExponent();
  } catch (...) {
    FModulus.clear();
    FExponent.clear();
    throw;
  }
}

TElXMLKeyInfoDSAData::TElXMLKeyInfoDSAData(bool ownsObjects)
    : TElXMLKeyInfoAsymmetricData(ownsObjects), FKeyMaterial(std::make_unique<TElDSAKeyMaterial>()) {}

TElXMLKeyInfoDSAData::TElXMLKeyInfoDSAData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                                           TElCustomCryptoProvider* provider)
    : TElXMLKeyInfoAsymmetricData(ownsObjects, manager),
      FKeyMaterial(TElDSAKeyMaterial::CreateInManager(manager, provider)) {}

TElXMLKeyInfoDSAData::~TElXMLKeyInfoDSAData() = default;

void TElXMLKeyInfoDSAData::LoadFromXML(TElXMLDOMElement* element) {
  for (ByteArray* v : {&FSeed, &FPgenCounter, &FG, &FY, &FP, &FQ, &FJ}) v->clear();
  CheckKeyValueElement(element);
  TElXMLDOMElement* kv = FindDSigChildElement(element, "DSAKeyValue");
  if (!kv) throw EElXMLError(SXMLElementNotFoundCode, "XML element 'DSAKeyValue' not found.");
  for (TElXMLDOMNode* c = kv->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (IsDSigElement(c)) {
      auto* e = static_cast<TElXMLDOMElement*>(c);
      const std::string name = e->GetLocalName();
      ByteArray* target = name == "P" ? &FP : name == "Q" ? &FQ : name == "G" ? &FG : name == "Y" ? &FY
                        : name == "J" ? &FJ : name == "Seed" ? &FSeed : name == "PgenCounter" ? &FPgenCounter
                        : nullptr;
      if (!target) throw EElXMLError(SXMLUnexpectedElementCode, "Unexpected XML element: " + e->GetNodeName());
      *target = ElementBytes(c);
    } else if (!IsSkippedNode(c)) {
      throw EElXMLError(SXMLInvalidNodeCode, SXMLInvalidNode);
    }
  }
  if (FY.empty()) throw EElXMLError(SXMLInvalidElementCode, "Invalid XML element: ds:Y");
  if (!FP.empty() && !FQ.empty() && !FG.empty()) FKeyMaterial->ImportPublicKey(FP, FQ, FG, FY);
}

TElXMLDOMElement* TElXMLKeyInfoDSAData::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* keyValue = document->CreateElementNS(SXMLDSigNamespace, "KeyValue");
  TElXMLDOMElement* dsa = document->CreateElementNS(SXMLDSigNamespace, "DSAKeyValue");
  TElXMLCustomFormatter::DoEnterElement(f, keyValue);
  const std::pair<const char*, const ByteArray*> values[] = {{"P", &FP}, {"Q", &FQ}, {"G", &FG},
                                                             {"Y", &FY}, {"J", &FJ}, {"Seed", &FSeed},
                                                             {"PgenCounter", &FPgenCounter}};
  for (const auto& [name, value] : values) {
    std::string text = IntegerText(*value);
    if (!text.empty()) AppendValue(f, document, dsa, name, text);
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
  TElXMLCustomFormatter::DoAppendChild(f, keyValue, dsa);
  return keyValue;
}

void TElXMLKeyInfoDSAData::UpdateFromKeyMaterial() {
  FJ.clear();
  FSeed.clear();
  FPgenCounter.clear();
  try {
    FP = FKeyMaterial->GetP();
    FQ = FKeyMaterial->GetQ();
    FG = FKeyMaterial->GetG();
    FY = FKeyMaterial->GetY();
  } catch (...) {
    for (ByteArray* v : {&FP, &FQ, &FG, &FY}) v->clear();
    throw;
  }
}

TElXMLKeyInfoHMACData::TElXMLKeyInfoHMACData(bool ownsObjects)
    : TElXMLKeyInfoData(ownsObjects), FKeyMaterial(std::make_unique<TElHMACKeyMaterial>()) {}

TElXMLKeyInfoHMACData::TElXMLKeyInfoHMACData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                                             TElCustomCryptoProvider* provider)
    : TElXMLKeyInfoData(ownsObjects, manager), FKeyMaterial(TElHMACKeyMaterial::CreateInManager(manager, provider)) {}

TElXMLKeyInfoHMACData::~TElXMLKeyInfoHMACData() = default;

TElXMLKeyInfoSymmetricData::TElXMLKeyInfoSymmetricData(bool ownsObjects)
    : TElXMLKeyInfoData(ownsObjects), FKeyMaterial(std::make_unique<TElSymmetricKeyMaterial>()) {}

TElXMLKeyInfoSymmetricData::TElXMLKeyInfoSymmetricData(bool ownsObjects, TElCustomCryptoProviderManager* manager,
                                                       TElCustomCryptoProvider* provider)
    : TElXMLKeyInfoData(ownsObjects, manager),
      FKeyMaterial(TElSymmetricKeyMaterial::CreateWithManager(manager, provider)) {}

TElXMLKeyInfoSymmetricData::~TElXMLKeyInfoSymmetricData() = default;

std::unique_ptr<TElXMLKeyInfoData> NewKeyValueData(TElXMLDOMElement* keyValue, TElCustomCryptoProviderManager* manager) {
  for (TElXMLDOMNode* c = keyValue ? keyValue->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) {
    auto* e = dynamic_cast<TElXMLDOMElement*>(c);
    if (!e) continue;
    const std::string name = e->GetLocalName();
    if (name == "RSAKeyValue") return std::make_unique<TElXMLKeyInfoRSAData>(true, manager, nullptr);
    if (name == "DSAKeyValue") return std::make_unique<TElXMLKeyInfoDSAData>(true, manager, nullptr);
    if (name == "ECKeyValue" || name == "ECDSAKeyValue") return std::make_unique<TElXMLKeyInfoECData>(true, manager, nullptr);
    if (name == "DHKeyValue") return std::make_unique<TElXMLKeyInfoDHData>(true, manager, nullptr);
    if (name == "GOSTKeyValue") return std::make_unique<TElXMLKeyInfoGOST2001Data>(true, manager, nullptr);
  }
  return nullptr;
}

std::unique_ptr<TElXMLKeyInfoData> CreateKeyValueData(TElXMLDOMElement* element) {
  if (!element || element->GetLocalName() != "KeyValue" || element->GetNamespaceURI() != SXMLDSigNamespace)
    throw EElXMLError(SXMLInvalidElementCode, "Invalid XML element: expected ds:KeyValue element");
  std::unique_ptr<TElXMLKeyInfoData> data = NewKeyValueData(element, nullptr);
  if (data) data->LoadFromXML(element);
  return data;
}

TElXMLDOMElement* SaveKeyValueData(TElXMLKeyInfoData* keyData, TElXMLDOMDocument* document,
                                   TElXMLCustomFormatter* formatter) {
  if (!keyData) throw EElXMLError(SXMLInternalErrorCode, "Internal error");
  return keyData->SaveToXML(document, formatter);
}

}  // namespace ovik
