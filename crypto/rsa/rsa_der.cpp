/*
 * Writers build DER from the inside out: each returns a finished element, which Seq joins in the
 * caller's order and Tlv wraps. Readers go from the container Parse returns through Constructed to
 * Simple, and a null from one step passes through the next. PutBytes copies a result into a
 * caller's buffer.
 */
#include "crypto/rsa/rsa_der.h"

#include <cstring>

namespace ovik::rsa_der {

ByteArray Tlv(uint8_t Tag, ByteSpan Content) {
  ByteArray out{Tag};
  ByteArray len = DERLengthOctets(int64_t(Content.size()));
  out.reserve(1 + len.size() + Content.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

ByteArray Seq(std::initializer_list<ByteSpan> Elements) {
  ByteArray body;
  for (ByteSpan e : Elements) body.insert(body.end(), e.begin(), e.end());
  return Tlv(0x30, body);
}

ByteArray UInt(ByteSpan Bytes) {
  ByteArray c;
  // A set top bit would read as a negative INTEGER, so 0x80 becomes 02 02 00 80.
  if (Bytes.empty() || (Bytes[0] & 0x80)) c.push_back(0);
  c.insert(c.end(), Bytes.begin(), Bytes.end());
  return Tlv(0x02, c);
}

ByteArray StripZeros(ByteSpan Bytes) {
  size_t i = 0;
  while (i < Bytes.size() && Bytes[i] == 0) ++i;
  return ByteArray(Bytes.begin() + long(i), Bytes.end());
}

// All-zero input strips to nothing, which UInt still encodes as 02 01 00.
ByteArray MinUInt(ByteSpan Bytes) { return UInt(StripZeros(Bytes)); }

std::unique_ptr<TElASN1ConstrainedTag> Parse(ByteSpan Blob) {
  auto t = TElASN1ConstrainedTag::CreateInstance();
  try {
    if (Blob.empty() || !t->LoadFromBuffer(Blob)) return nullptr;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return nullptr;
  }
  return t;
}

const TElASN1SimpleTag* Simple(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Tag) {
  if (!T) return nullptr;
  TElASN1CustomTag* f = T->GetField(I);
  // The static_cast below checks nothing itself, so tag and form are tested first.
  if (!f || !f->CheckType(Tag, false)) return nullptr;
  return static_cast<const TElASN1SimpleTag*>(f);
}

const TElASN1ConstrainedTag* Constructed(const TElASN1ConstrainedTag* T, int32_t I, uint8_t Tag) {
  if (!T) return nullptr;
  TElASN1CustomTag* f = T->GetField(I);
  if (!f || !f->CheckType(Tag, true)) return nullptr;
  return static_cast<const TElASN1ConstrainedTag*>(f);
}

bool PutBytes(ByteSpan Value, void* Buffer, int32_t& Size) {
  // A null Buffer fails even for an empty Value, with Size set to 0.
  if (!Buffer || Size < int32_t(Value.size())) {
    Size = int32_t(Value.size());
    return false;
  }
  if (!Value.empty()) std::memcpy(Buffer, Value.data(), Value.size());
  Size = int32_t(Value.size());
  return true;
}

}  // namespace ovik::rsa_der
