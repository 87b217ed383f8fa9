#pragma once
// Distinguished names as the text of X509IssuerName, X509SubjectName and
// the XAdES issuer: attribute names to OIDs, writing order and escaping.
#include <cstdint>
#include <string>
#include <vector>

#include "names/rdn.h"
#include "rtl/bytes.h"

namespace ovik {

class TElXMLDescriptorMap {
public:
  TElXMLDescriptorMap();

  void AddDescriptor(ByteSpan oid, const std::string& name);
  void ClearDescriptors();
  void ClearOrder();
  std::string GetName(ByteSpan oid) const;
  ByteArray GetOID(const std::string& name) const;
  int32_t IndexOfOrder(ByteSpan oid) const;
  void SetOrder(int32_t position, ByteSpan oid);
  uint8_t GetStandard() const noexcept { return FStandard; }
  void SetStandard(uint8_t standard);
  const std::string& GetSeparator() const noexcept { return FSeparator; }
  void SetSeparator(const std::string& v) { FSeparator = v; }
  bool GetReverseOrder() const noexcept { return FReverseOrder; }
  void SetReverseOrder(bool v) noexcept { FReverseOrder = v; }

  std::string RDNToText(const TElRelativeDistinguishedName& rdn) const;
  // Never rejects a text: components it cannot read are dropped, so callers
  // check what it produced.
  void TextToRDN(TElRelativeDistinguishedName& rdn, const std::string& text) const;

private:
  std::vector<ByteArray> FOIDs;
  std::vector<ByteArray> FOrderList;
  std::vector<std::string> FNames;
  uint8_t FStandard = 2;
  std::string FSeparator = ", ";
  bool FReverseOrder = true;
};

// The shared map with the default table.
TElXMLDescriptorMap& GetDescriptorMap();

std::string DNToText(const TElRelativeDistinguishedName& rdn);
void TextToDN(TElRelativeDistinguishedName& rdn, const std::string& text);

}  // namespace ovik
