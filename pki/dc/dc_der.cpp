/*
 * Writes and reads the DER primitives used by the two-step forms. A Fields object splits one
 * element's content into children once, then each typed read checks the tag under the cursor and
 * decodes that child. Callers chain the reads and finish with Done.
 */
#include "pki/dc/dc_der.h"

#include "asn1/der_writers.h"
#include "rtl/text.h"

namespace ovik::dcder {

ByteArray WriteUInt(uint64_t Value) {
  uint8_t be[8];
  for (int i = 7; i >= 0; --i, Value >>= 8) be[i] = uint8_t(Value);
  return WriteInteger(ByteSpan(be, 8));
}

ByteArray WriteText(const std::string& Text) { return WriteUTF8String(Text); }

bool Fields::Element(uint8_t Tag, DERElement& Out) {
  // A wrong tag leaves the cursor where it was, but a typed read that fails on the content has
  // already moved past the element.
  if (!FOk || FPos >= FItems.size() || FItems[FPos].Tag != Tag) return false;
  Out = FItems[FPos++];
  return true;
}

bool Fields::UInt(uint64_t Max, uint64_t& Value) {
  DERElement e;
  if (!Element(0x02, e) || !keyfile::DERIsMinimalInteger(e.Content) || (e.Content[0] & 0x80)) return false;
  ByteSpan c = e.Content;
  // The leading zero only marks the value as positive: content 00 80 is 128.
  if (c[0] == 0 && c.size() > 1) c = c.subspan(1);
  if (c.size() > 8) return false;
  uint64_t v = 0;
  for (uint8_t b : c) v = v << 8 | b;
  if (v > Max) return false;
  Value = v;
  return true;
}

bool Fields::Int32(int32_t& Value) {
  uint64_t v = 0;
  if (!UInt(0xFFFFFFFFu, v)) return false;
  Value = int32_t(uint32_t(v));
  return true;
}

bool Fields::Bool(bool& Value) {
  DERElement e;
  if (!Element(0x01, e) || e.Content.size() != 1 || (e.Content[0] != 0 && e.Content[0] != 0xFF)) return false;
  Value = e.Content[0] == 0xFF;
  return true;
}

bool Fields::Octets(ByteArray& Value) {
  DERElement e;
  if (!Element(0x04, e)) return false;
  Value.assign(e.Content.begin(), e.Content.end());
  return true;
}

bool Fields::Text(std::string& Value) {
  DERElement e;
  if (!Element(0x0C, e)) return false;
  std::string t(e.Content.begin(), e.Content.end());
  if (!IsValidUtf8(t)) return false;
  Value = std::move(t);
  return true;
}

}  // namespace ovik::dcder
