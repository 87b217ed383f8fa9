#pragma once
// Strict DER reading and writing of the fields the two-step forms use.
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/keyfile/der_reader.h"
#include "rtl/bytes.h"

namespace ovik::dcder {

using keyfile::DERElement;

ByteArray WriteUInt(uint64_t Value);
ByteArray WriteText(const std::string& Text);

// A cursor over the children of one constructed element; every read
// checks the tag and the form, and Done checks nothing is left.
class Fields {
public:
  explicit Fields(ByteSpan Content) : FOk(keyfile::DERReadChildren(Content, FItems)) {}
  bool Ok() const noexcept { return FOk; }
  bool Done() const noexcept { return FOk && FPos == FItems.size(); }
  bool Element(uint8_t Tag, DERElement& Out);
  bool UInt(uint64_t Max, uint64_t& Value);
  bool Int32(int32_t& Value);
  bool Bool(bool& Value);
  bool Octets(ByteArray& Value);
  bool Text(std::string& Value);
  bool Optional(uint8_t Tag) const noexcept { return FOk && FPos < FItems.size() && FItems[FPos].Tag == Tag; }

private:
  std::vector<DERElement> FItems;
  size_t FPos = 0;
  bool FOk;
};

}  // namespace ovik::dcder
