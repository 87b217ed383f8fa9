/*
 * Holds the two values between loading and saving, together with the names, fixed at construction,
 * that an incoming element is checked against and a new one is created under.
 */
#pragma once
// ds:X509IssuerSerial, and the same content under other names (the XAdES
// certificate identifiers): issuer name text and serial number.
#include <memory>
#include <string>

#include "names/rdn.h"
#include "rtl/bytes.h"
#include "xml/core/xml_nsmap.h"

namespace ovik {

class TElXMLIssuerSerial : public TElXMLCustomElement {
public:
  TElXMLIssuerSerial();
  TElXMLIssuerSerial(std::string elementName, std::string namespaceURI, std::string prefix);

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // A name or a serial number alone is enough to make this false.
  bool IsEmpty() const { return FIssuerName.GetCount() == 0 && FSerialNumber.empty(); }

  const std::string& GetElementName() const noexcept { return FElementName; }
  const std::string& GetNamespaceURI() const noexcept { return FNamespaceURI; }
  const std::string& GetPrefix() const noexcept { return FPrefix; }
  TElRelativeDistinguishedName& GetIssuerName() noexcept { return FIssuerName; }
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  // Copies the bytes, so the caller's buffer need not outlive the call.
  void SetSerialNumber(ByteSpan v) { FSerialNumber.assign(v.begin(), v.end()); }
  bool GetHexSerialNumber() const noexcept { return FHexSerialNumber; }
  void SetHexSerialNumber(bool v) noexcept { FHexSerialNumber = v; }

private:
  std::string FElementName, FNamespaceURI, FPrefix;
  TElRelativeDistinguishedName FIssuerName;
  ByteArray FSerialNumber;
  // Concerns saving only: loading accepts both notations, and neither it nor Clear changes this
  // choice.
  bool FHexSerialNumber = false;
};

}  // namespace ovik
