/*
 * Takes parsed DER apart and builds encodings for the extension kinds. Readers chain ParseOne into
 * AsConstructed or PrimitiveContent, which accept nullptr, so one check at the end covers a failed
 * parse and a wrong tag alike.
 */
#include "pki/x509/extension_der.h"

#include "names/general_names.h"

namespace ovik::x509der {

// The result points into Tree, which must outlive it.
TElASN1CustomTag* ParseOne(TElASN1ConstrainedTag& Tree, ByteSpan Value) {
  if (Value.empty() || !Tree.LoadFromBuffer(Value) || Tree.GetCount() != 1) return nullptr;
  return Tree.GetField(0);
}

TElASN1ConstrainedTag* AsConstructed(TElASN1CustomTag* Tag, uint8_t TagId) {
  return Tag && Tag->CheckType(TagId, true) ? static_cast<TElASN1ConstrainedTag*>(Tag) : nullptr;
}

// Out keeps its old content on failure.
bool PrimitiveContent(const TElASN1CustomTag* Tag, uint8_t TagId, ByteArray& Out) {
  if (!Tag || !Tag->CheckType(TagId, false)) return false;
  Out = static_cast<const TElASN1SimpleTag*>(Tag)->GetContent();
  return true;
}

ByteArray Content(const TElASN1CustomTag* Tag) {
  if (!Tag || Tag->GetIsConstrained()) return {};
  return static_cast<const TElASN1SimpleTag*>(Tag)->GetContent();
}

void Append(ByteArray& Out, ByteSpan Part) { Out.insert(Out.end(), Part.begin(), Part.end()); }

ByteArray Join(std::initializer_list<ByteSpan> Parts) {
  size_t total = 0;
  for (ByteSpan p : Parts) total += p.size();
  ByteArray out;
  out.reserve(total);
  for (ByteSpan p : Parts) Append(out, p);
  return out;
}

ByteArray Retag(ByteArray Encoding, uint8_t TagId) {
  // Only the first octet changes: 18 0F ... becomes 80 0F ..., with length and content intact.
  if (!Encoding.empty()) Encoding[0] = TagId;
  return Encoding;
}

ByteArray NamedBitsContent(uint32_t Bits, int32_t BitCount) {
  int32_t last = -1;
  for (int32_t i = 0; i < BitCount; ++i)
    if (Bits & (1u << i)) last = i;
  if (last < 0) return {0x00};
  size_t octets = size_t(last / 8 + 1);
  ByteArray out(octets + 1, 0);
  for (int32_t i = 0; i <= last; ++i)
    if (Bits & (1u << i)) out[1 + size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
  // Bits 0 and 2 (value 5) give last = 2, the octet 0xA0 and 7 - 2 = 5 unused bits, so 05 A0.
  out[0] = uint8_t(7 - last % 8);
  return out;
}

uint32_t ReadNamedBits(ByteSpan Content, int32_t BitCount) {
  uint32_t bits = 0;
  for (int32_t i = 0; i < BitCount; ++i) {
    size_t octet = 1 + size_t(i / 8);
    // Octets trimmed from the encoding read as zero bits; 05 A0 gives 5 again.
    if (octet < Content.size() && (Content[octet] & (0x80 >> (i % 8)))) bits |= 1u << i;
  }
  return bits;
}

ByteArray EncodeGeneralName(TElGeneralName& Name) {
  TElASN1SimpleTag tag;
  if (!Name.SaveToTag(&tag)) return {};
  return tag.SaveToBytes();
}

ByteArray EncodeGeneralNames(const TElGeneralNames& Names, uint8_t TagId) {
  TElASN1ConstrainedTag tag;
  Names.SaveToTag(&tag);
  tag.SetTagId(TagId);
  return tag.SaveToBytes();
}

}  // namespace ovik::x509der
