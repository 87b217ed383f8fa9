/*
 * Reads and writes two kinds of KeyValue content, a Diffie-Hellman key and a GOST R 34.10-2001
 * key, between DOM elements and plain byte or text fields. Both loaders empty their fields, check
 * the outer element, find the one child that holds the key and walk its children strictly: text
 * and comments are skipped and an unexpected node or name throws. Both savers build a new KeyValue
 * that belongs to the given document but is not yet placed in it, and return it for the caller to
 * insert.
 */
#include "xml/dsig/xml_dh_gost_data.h"

#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

namespace {

// Accepts KeyValue when either the namespace or the prefix "ds" fits, so it is refused only if
// both differ. A null element raises the security error class, a wrong one the plain XML error.
void CheckDHGostKeyValue(TElXMLDOMElement* element) {
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != "KeyValue" ||
      (element->GetNamespaceURI() != SXMLDSigNamespace && element->GetPrefix() != "ds"))
    throw EElXMLError(SXMLInvalidElementCode, Format(SXMLInvalidElementExpected, "ds", "KeyValue"));
}

// Asked only about nodes that are not elements. Indentation and comments between elements pass;
// another node kind, such as a processing instruction, makes the loaders throw.
bool IsPassedOver(TElXMLDOMNode* node) {
  return node->GetNodeType() == TEXT_NODE || node->GetNodeType() == COMMENT_NODE;
}

[[noreturn]] void InvalidNode() { throw EElXMLError(SXMLInvalidNodeCode, SXMLInvalidNode); }
[[noreturn]] void ElementError() { throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement); }

std::string TrimParamSetText(const std::string& s) {
  // Cuts spaces and control characters from both ends, so "\n urn:oid:1.2 " becomes "urn:oid:1.2".
  // The uint8_t casts matter: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // would be cut too.
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 0x20) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// A parameter-set text must name an object identifier.
void CheckParamSet(const std::string& urn) {
  // An empty text passes, because each parameter set is optional.
  if (!urn.empty() && OIDFromURN(urn).empty()) ElementError();
}

}  // namespace

void TElXMLKeyInfoDHData::LoadFromXML(TElXMLDOMElement* element) {
  // Emptied before the first check that can throw, so a reused object keeps nothing of its earlier
  // key. Values read before a later failure do stay, so the content counts only after a normal
  // return.
  for (ByteArray* v : {&FP, &FQ, &FGenerator, &FPublic, &FSeed, &FPgenCounter}) v->clear();
  CheckDHGostKeyValue(element);
  TElXMLDOMElement* dh = FindXEncChildElement(element, "DHKeyValue");
  if (!dh) throw EElXMLError(SXMLElementNotFoundCode, Format(SXMLElementNotFound, "DHKeyValue"));
  for (TElXMLDOMNode* c = dh->GetFirstChild(); c; c = c->GetNextSibling()) {
    auto* e = dynamic_cast<TElXMLDOMElement*>(c);
    if (!e) {
      if (!IsPassedOver(c)) InvalidNode();
      continue;
    }
    if (e->GetNamespaceURI() != SXMLEncNamespace && e->GetPrefix() != "xenc") InvalidNode();
    const std::string name = e->GetLocalName();
    // Names are matched by exact case and in whatever order they come. A repeated element
    // overwrites the earlier value.
    ByteArray* target = name == "P" ? &FP : name == "Q" ? &FQ : name == "Generator" ? &FGenerator
                      : name == "Public" ? &FPublic : name == "Seed" ? &FSeed
                      : name == "PgenCounter" ? &FPgenCounter : nullptr;
    if (!target) ElementError();
    *target = Base64TextToBytes(GetElementText(e));
  }
  // Public is the one mandatory value; the other five may be absent and stay empty. A Public
  // element that decodes to no bytes counts as missing.
  if (FPublic.empty()) ElementError();
}

TElXMLDOMElement* TElXMLKeyInfoDHData::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* keyValue = document->CreateElementNS(SXMLDSigNamespace, "KeyValue");
  TElXMLDOMElement* dh = document->CreateElementNS(SXMLEncNamespace, "DHKeyValue");
  TElXMLCustomFormatter::DoEnterElement(f, keyValue);
  // The array order is the order in the document, so keep it when adding a value.
  const std::pair<const char*, const ByteArray*> values[] = {{"P", &FP}, {"Q", &FQ}, {"Generator", &FGenerator},
                                                             {"Public", &FPublic}, {"Seed", &FSeed},
                                                             {"PgenCounter", &FPgenCounter}};
  for (const auto& [name, value] : values) {
    // These are plain numbers, so leading zero bytes carry nothing and are dropped: 00 00 05 is
    // written as 05. A value with no text gets no element, and LoadFromXML refuses a key without
    // Public, so set that before saving.
    std::string text = BytesToBase64Text(TrimLeadingZerosKeepOne(*value));
    if (!text.empty())
      TElXMLCustomFormatter::DoAppendTextElement(f, dh, document->CreateElementNS(SXMLEncNamespace, name), text,
                                                 ttBase64);
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
  TElXMLCustomFormatter::DoAppendChild(f, keyValue, dh);
  return keyValue;
}

void TElXMLKeyInfoGOST2001Data::LoadFromXML(TElXMLDOMElement* element) {
  FPublicKey.clear();
  FPublicKeyParamSet.clear();
  FDigestParamSet.clear();
  FEncryptionParamSet.clear();
  CheckDHGostKeyValue(element);
  TElXMLDOMElement* gost = FindChildElementEx(element, "GOSTKeyValue", SXMLCPXMLSecNamespace, "cpxmlsec");
  if (!gost) throw EElXMLError(SXMLElementNotFoundCode, Format(SXMLElementNotFound, "GOSTKeyValue"));
  for (TElXMLDOMNode* c = gost->GetFirstChild(); c; c = c->GetNextSibling()) {
    auto* e = dynamic_cast<TElXMLDOMElement*>(c);
    if (!e) {
      if (!IsPassedOver(c)) InvalidNode();
      continue;
    }
    // Unlike the DH loader, the prefix is no substitute here: children must be in the namespace
    // itself.
    if (e->GetNamespaceURI() != SXMLCPXMLSecNamespace) InvalidNode();
    if (e->GetLocalName() == "PublicKey") {
      FPublicKey = Base64TextToBytes(GetElementText(e));
    } else if (e->GetLocalName() == "PublicKeyParameters") {
      for (TElXMLDOMNode* p = e->GetFirstChild(); p; p = p->GetNextSibling()) {
        auto* pe = dynamic_cast<TElXMLDOMElement*>(p);
        if (!pe) {
          if (!IsPassedOver(p)) InvalidNode();
          continue;
        }
        if (pe->GetNamespaceURI() != SXMLCPXMLSecNamespace) InvalidNode();
        const std::string name = pe->GetLocalName();
        // Points at the field the text goes into; null marks an unknown name, which is reported
        // with the node's full name.
        std::string* target = name == "publicKeyParamSet" ? &FPublicKeyParamSet
                            : name == "digestParamSet"    ? &FDigestParamSet
                            : name == "encryptionParamSet" ? &FEncryptionParamSet
                                                           : nullptr;
        if (!target)
          throw EElXMLError(SXMLUnexpectedElementCode, Format(SXMLUnexpectedElement, pe->GetNodeName().c_str()));
        *target = TrimParamSetText(GetElementText(pe));
      }
    } else {
      throw EElXMLError(SXMLUnexpectedElementCode, Format(SXMLUnexpectedElement, e->GetNodeName().c_str()));
    }
  }
  if (FPublicKey.empty()) ElementError();
  // Checked after the walk, when the three texts are already stored, so a refused text is still in
  // its field when the exception leaves.
  for (const std::string* set : {&FPublicKeyParamSet, &FDigestParamSet, &FEncryptionParamSet}) CheckParamSet(*set);
}

TElXMLDOMElement* TElXMLKeyInfoGOST2001Data::SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  auto el = [&](const char* qname) { return document->CreateElementNS(SXMLCPXMLSecNamespace, qname); };
  TElXMLDOMElement* keyValue = document->CreateElementNS(SXMLDSigNamespace, "KeyValue");
  TElXMLDOMElement* gost = el("cpxmlsec:GOSTKeyValue");
  TElXMLCustomFormatter::DoEnterElement(f, keyValue);
  // The key bytes are encoded exactly as held. They are not trimmed like the DH numbers, so
  // leading zero bytes survive a load and save.
  TElXMLCustomFormatter::DoAppendTextElement(f, gost, el("cpxmlsec:PublicKey"), BytesToBase64Text(FPublicKey),
                                             ttBase64);
  // The wrapper is written only if it will have a child. With only the digest set filled in, it
  // holds a single digestParamSet.
  if (!FPublicKeyParamSet.empty() || !FDigestParamSet.empty() || !FEncryptionParamSet.empty()) {
    TElXMLDOMElement* params = el("cpxmlsec:PublicKeyParameters");
    TElXMLCustomFormatter::DoEnterElement(f, params);
    const std::pair<const char*, const std::string*> sets[] = {{"cpxmlsec:publicKeyParamSet", &FPublicKeyParamSet},
                                                               {"cpxmlsec:digestParamSet", &FDigestParamSet},
                                                               {"cpxmlsec:encryptionParamSet", &FEncryptionParamSet}};
    for (const auto& [name, text] : sets)
      if (!text->empty()) TElXMLCustomFormatter::DoAppendTextElement(f, params, el(name), *text, ttNormal);
    TElXMLCustomFormatter::DoLeaveElement(f);
    TElXMLCustomFormatter::DoAppendChild(f, gost, params);
  }
  TElXMLCustomFormatter::DoLeaveElement(f);
  TElXMLCustomFormatter::DoAppendChild(f, keyValue, gost);
  return keyValue;
}

}  // namespace ovik
