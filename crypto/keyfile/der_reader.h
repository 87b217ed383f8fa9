#pragma once
// A strict DER cursor for the key-file decoders: single-octet tags, definite
// minimal lengths, every length checked against what is left. Anything else
// reads as malformed, so BER variants of a structure are refused.
#include <cstdint>
#include <vector>

#include "rtl/bytes.h"

namespace ovik::keyfile {

struct DERElement {
  uint8_t Tag = 0;
  ByteSpan Content;
  ByteSpan Encoding;  // header and content
};

class DERReader {
public:
  explicit DERReader(ByteSpan Data) : FData(Data) {}
  bool AtEnd() const noexcept { return FPos >= FData.size(); }
  // The next element; false (position unchanged) when it is malformed.
  bool Next(DERElement& Element);
  // The next element when its identifier octet is Tag.
  bool Expect(uint8_t Tag, DERElement& Element);
  // The tag of the next element without reading it; false at the end.
  bool PeekTag(uint8_t& Tag) const noexcept;

private:
  ByteSpan FData;
  size_t FPos = 0;
};

// The elements of Content, each well-formed, filling it exactly.
bool DERReadChildren(ByteSpan Content, std::vector<DERElement>& Out);
// Data must be exactly one element with identifier Tag.
bool DERReadSingle(ByteSpan Data, uint8_t Tag, DERElement& Element);
// INTEGER content in minimal two's-complement form.
bool DERIsMinimalInteger(ByteSpan Content) noexcept;
// A non-negative minimal INTEGER that fits 31 bits.
bool DERReadSmallInteger(ByteSpan Content, int32_t& Value) noexcept;
// A non-negative minimal INTEGER: its magnitude without the sign octet.
bool DERReadUnsignedInteger(ByteSpan Content, ByteArray& Magnitude);

}  // namespace ovik::keyfile
