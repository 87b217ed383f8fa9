/*
 * Walks DER data element by element and checks the form of INTEGER contents. The helpers run a
 * DERReader over a span, and its position moves only after a whole element has passed its checks.
 * Elements are views into the input, so that buffer must outlive them.
 */
#include "crypto/keyfile/der_reader.h"

namespace ovik::keyfile {

bool DERReader::Next(DERElement& Element) {
  size_t left = FData.size() - FPos;
  if (left < 2) return false;
  const uint8_t* p = FData.data() + FPos;
  uint8_t tag = p[0];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-octet tag numbers never occur here
  size_t len, hdr;
  uint8_t l0 = p[1];
  if (l0 < 0x80) {
    len = l0;
    hdr = 2;
  } else {
    size_t n = l0 & 0x7F;
    // 0x80 is the indefinite form; more than four length octets is never a key.
    if (n == 0 || n > 4 || left < 2 + n) return false;
    if (p[2] == 0) return false;  // not minimal
    len = 0;
    // Octets 82 01 00 give n = 2, len = 256 and hdr = 4.
    for (size_t i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
    if (len < 0x80) return false;  // short form was due
    hdr = 2 + n;
  }
  // hdr never exceeds left here, so the subtraction cannot wrap, whereas hdr + len might on a
  // narrow size_t.
  if (len > left - hdr) return false;
  Element.Tag = tag;
  Element.Content = FData.subspan(FPos + hdr, len);
  Element.Encoding = FData.subspan(FPos, hdr + len);
  FPos += hdr + len;
  return true;
}

bool DERReader::Expect(uint8_t Tag, DERElement& Element) {
  uint8_t t;
  if (!PeekTag(t) || t != Tag) return false;
  return Next(Element);
}

bool DERReader::PeekTag(uint8_t& Tag) const noexcept {
  if (AtEnd()) return false;
  Tag = FData[FPos];
  return true;
}

bool DERReadChildren(ByteSpan Content, std::vector<DERElement>& Out) {
  Out.clear();
  DERReader r(Content);
  while (!r.AtEnd()) {
    DERElement e;
    // On failure Out keeps the elements read so far; callers must go by the result.
    if (!r.Next(e)) return false;
    Out.push_back(e);
  }
  return true;
}

bool DERReadSingle(ByteSpan Data, uint8_t Tag, DERElement& Element) {
  DERReader r(Data);
  return r.Expect(Tag, Element) && r.AtEnd();
}

bool DERIsMinimalInteger(ByteSpan Content) noexcept {
  if (Content.empty()) return false;
  if (Content.size() == 1) return true;
  // 00 7F is refused because 7F alone says the same, while 00 80 needs its zero to stay positive.
  if (Content[0] == 0x00 && !(Content[1] & 0x80)) return false;
  if (Content[0] == 0xFF && (Content[1] & 0x80)) return false;
  return true;
}

bool DERReadSmallInteger(ByteSpan Content, int32_t& Value) noexcept {
  if (!DERIsMinimalInteger(Content) || (Content[0] & 0x80)) return false;
  // Four octets with the top bit clear reach at most 0x7FFFFFFF, so the cast below keeps the
  // value.
  if (Content.size() > 4) return false;
  uint32_t v = 0;
  for (uint8_t b : Content) v = (v << 8) | b;
  Value = int32_t(v);
  return true;
}

bool DERReadUnsignedInteger(ByteSpan Content, ByteArray& Magnitude) {
  if (!DERIsMinimalInteger(Content) || (Content[0] & 0x80)) return false;
  // 00 80 becomes 80, but a lone 00 is kept, so zero yields one octet, not an empty magnitude.
  size_t skip = Content.size() > 1 && Content[0] == 0 ? 1 : 0;
  Magnitude.assign(Content.begin() + long(skip), Content.end());
  return true;
}

}  // namespace ovik::keyfile
