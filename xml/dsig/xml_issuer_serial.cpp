/*
 * Reads and writes an element that identifies a certificate by issuer name and serial number. The
 * element's own name and namespace come from the constructor, so one class serves several formats,
 * while its two children stay in the XML-DSig namespace. Loading clears the old values before it
 * checks the element, and saving builds a fresh element from the fields.
 */
#include "xml/dsig/xml_issuer_serial.h"

#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_descriptor_map.h"

namespace ovik {

namespace {

// Text made of blanks only gives an empty string. For " 12" plus a line break, the start is 1 and
// the last kept position 2, so 2 - 1 + 1 = 2 characters remain.
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

TElXMLIssuerSerial::TElXMLIssuerSerial() : TElXMLIssuerSerial("X509IssuerSerial", SXMLDSigNamespace, "ds") {}

TElXMLIssuerSerial::TElXMLIssuerSerial(std::string elementName, std::string namespaceURI, std::string prefix)
    : FElementName(std::move(elementName)), FNamespaceURI(std::move(namespaceURI)), FPrefix(std::move(prefix)) {}

void TElXMLIssuerSerial::Clear() {
  TElXMLCustomElement::Clear();
  FIssuerName.Clear();
  FSerialNumber.clear();
}

void TElXMLIssuerSerial::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (!element) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  // The local name must match, and so must the namespace or the prefix; one of these two is
  // enough.
  if (element->GetLocalName() != FElementName ||
      (element->GetNamespaceURI() != FNamespaceURI && element->GetPrefix() != FPrefix))
    throw EElXMLSecurityError(SXMLInvalidElementCode,
                              "Invalid XML element: expected " + FPrefix + ":" + FElementName + " element");
  FElement = element;
  // A text of digits only is decimal, even with a leading zero; anything
  // else is read as hexadecimal.
  if (TElXMLDOMElement* s = FindDSigChildElement(element, "X509SerialNumber"))
    FSerialNumber = DecimalTextToBigInt(TrimBlanks(GetElementText(s)), true);
  if (TElXMLDOMElement* n = FindDSigChildElement(element, "X509IssuerName")) TextToDN(FIssuerName, GetElementText(n));
}

TElXMLDOMElement* TElXMLIssuerSerial::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* e = document->CreateElementNS(FNamespaceURI, FElementName);
  FElement = e;
  // Both children are written even when their values are empty, the name before the serial number
  // as the XML-DSig schema orders them.
  TElXMLCustomFormatter::DoAppendTextElement(f, e, document->CreateElementNS(SXMLDSigNamespace, "X509IssuerName"),
                                             DNToText(FIssuerName), ttNormal);
  std::string serial;
  if (FHexSerialNumber) {
    static const char kHex[] = "0123456789ABCDEF";
    // Two digits for each byte, with leading zeros kept: the bytes 0A 1F give "0A1F".
    for (uint8_t b : FSerialNumber) {
      serial += kHex[b >> 4];
      serial += kHex[b & 15];
    }
  } else {
    serial = BigIntToDecimalText(FSerialNumber);
  }
  TElXMLCustomFormatter::DoAppendTextElement(f, e, document->CreateElementNS(SXMLDSigNamespace, "X509SerialNumber"),
                                             serial, ttNormal);
  return e;
}

}  // namespace ovik
