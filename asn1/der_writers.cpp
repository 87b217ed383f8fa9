#include "asn1/der_writers.h"

#include "asn1/tag_tree.h"
#include "rtl/text.h"

namespace ovik {

namespace {

void PutHeader(ByteArray& out, uint8_t tagId, int64_t length) {
  uint8_t tmp[9];
  uint64_t v = uint64_t(length);
  out.push_back(tagId);
  if (v < 0x80) {
    out.push_back(uint8_t(v));
    return;
  }
  int n = 0;
  while (v) {
    tmp[n++] = uint8_t(v);
    v >>= 8;
  }
  out.push_back(uint8_t(0x80 + n));
  while (n) out.push_back(tmp[--n]);
}

ByteArray Constructed(uint8_t tagId, const ByteArrayList& items) {
  size_t total = 0;
  for (const auto& e : items) total += e.size();
  ByteArray out;
  out.reserve(total + 10);
  PutHeader(out, tagId, int64_t(total));
  for (const auto& e : items) out.insert(out.end(), e.begin(), e.end());
  return out;
}

}  // namespace

ByteArray WriteSize(int64_t Length) { return DERLengthOctets(Length); }

ByteArray WritePrimitive(uint8_t TagId, ByteSpan Bytes) {
  ByteArray out;
  out.reserve(Bytes.size() + 10);
  PutHeader(out, TagId, int64_t(Bytes.size()));
  out.insert(out.end(), Bytes.begin(), Bytes.end());
  return out;
}

ByteArray WriteBytesPrimitive(uint8_t TagId, ByteSpan Bytes) { return WritePrimitive(TagId, Bytes); }

ByteArray WriteStringPrimitive(uint8_t TagId, std::string_view Text) {
  return WritePrimitive(TagId, LowBytesOfUtf16(Text));
}

ByteArray WriteConstructedFromList(uint8_t TagId, const ByteArrayList& List) { return Constructed(TagId, List); }
ByteArray WriteConstructedFromArray(uint8_t TagId, const ByteArrayList& Elements) {
  return Constructed(TagId, Elements);
}
ByteArray WriteListSequence(const ByteArrayList& List) { return Constructed(0x30, List); }
ByteArray WriteArraySequence(const ByteArrayList& Elements) { return Constructed(0x30, Elements); }
ByteArray WriteArraySet(const ByteArrayList& Elements) { return Constructed(0x31, Elements); }
ByteArray WriteArrayExplicit0(const ByteArrayList& Elements) { return Constructed(0xA0, Elements); }
ByteArray WriteExplicit0(ByteSpan Bytes) { return WritePrimitive(0xA0, Bytes); }

ByteArray WriteInteger(ByteSpan Bytes, uint8_t TagId) {
  size_t i = 0;
  while (i < Bytes.size() && Bytes[i] == 0) ++i;
  ByteArray content;
  if (i == Bytes.size()) {
    content.push_back(0);
  } else {
    if (Bytes[i] & 0x80) content.push_back(0);
    content.insert(content.end(), Bytes.begin() + ptrdiff_t(i), Bytes.end());
  }
  return WritePrimitive(TagId, content);
}

ByteArray WriteIntegerValue(int32_t Value, uint8_t TagId) {
  uint32_t v = uint32_t(Value);
  uint8_t be[4];
  StoreBE32(be, v);
  return WriteInteger(ByteSpan(be, 4), TagId);
}

ByteArray WriteOID(ByteSpan Bytes) { return WritePrimitive(0x06, Bytes); }
ByteArray WriteUTF8String(std::string_view Text) { return WritePrimitive(0x0C, BytesOf(Text)); }
ByteArray WriteUTF8StringBytes(ByteSpan Bytes) { return WritePrimitive(0x0C, Bytes); }
ByteArray WritePrintableString(ByteSpan Bytes) { return WritePrimitive(0x13, Bytes); }
ByteArray WritePrintableStringText(std::string_view Text) { return WriteStringPrimitive(0x13, Text); }
ByteArray WriteIA5String(ByteSpan Bytes) { return WritePrimitive(0x16, Bytes); }
ByteArray WriteIA5StringText(std::string_view Text) { return WriteStringPrimitive(0x16, Text); }
ByteArray WriteUTCTime(std::string_view Text) { return WriteStringPrimitive(0x17, Text); }
ByteArray WriteVisibleString(std::string_view Text) { return WriteStringPrimitive(0x1A, Text); }

ByteArray WriteGeneralizedTime(TDateTime DateTime) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(DateTime, y, mo, d, h, mi, s, ms);
  std::string t = Format("%04d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
  return WritePrimitive(0x18, BytesOf(t));
}

ByteArray WriteBitString(ByteSpan Bytes) {
  ByteArray content;
  content.reserve(Bytes.size() + 1);
  content.push_back(0);
  content.insert(content.end(), Bytes.begin(), Bytes.end());
  return WritePrimitive(0x03, content);
}

ByteArray WriteOctetString(ByteSpan Bytes) { return WritePrimitive(0x04, Bytes); }
ByteArray WriteNULL() { return ByteArray{0x05, 0x00}; }
ByteArray WriteBoolean(bool Value) { return ByteArray{0x01, 0x01, uint8_t(Value ? 0xFF : 0x00)}; }

// --- typed values ------------------------------------------------------------------

void ASN1WriteInteger(TElASN1SimpleTag* Tag, const void* Buffer, int32_t Size) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  ByteArray content;
  if (Size <= 0 || !p) {
    content.push_back(0);  // an empty value is written as zero
  } else {
    if (p[0] & 0x80) content.push_back(0);
    content.insert(content.end(), p, p + Size);
  }
  Tag->CheckReadOnly();
  Tag->SetTagId(0x02);
  Tag->SetContent(content);
}

void ASN1WriteIntegerValue(TElASN1SimpleTag* Tag, int32_t Value) {
  uint8_t be[4];
  StoreBE32(be, uint32_t(Value));
  ByteArray content;
  if (Value == 0) {
    content.push_back(0);
  } else if (Value < 0) {
    content.push_back(0);
    content.insert(content.end(), be, be + 4);
  } else {
    int i = 0;
    while (i < 3 && be[i] == 0) ++i;
    if (be[i] & 0x80) content.push_back(0);
    content.insert(content.end(), be + i, be + 4);
  }
  Tag->CheckReadOnly();
  Tag->SetTagId(0x02);
  Tag->SetContent(content);
}

uint32_t ASN1ReadInteger(const TElASN1SimpleTag* Tag) {
  ByteArray c = Tag->GetContent();
  uint32_t v = 0;
  size_t from = c.size() > 4 ? c.size() - 4 : 0;
  for (size_t i = from; i < c.size(); ++i) v = (v << 8) | c[i];
  return v;
}

void ASN1WriteBoolean(TElASN1SimpleTag* Tag, bool Value) {
  Tag->CheckReadOnly();
  Tag->SetTagId(0x01);
  uint8_t b = Value ? 0xFF : 0x00;
  Tag->SetContent(ByteSpan(&b, 1));
}

bool ASN1ReadBoolean(const TElASN1SimpleTag* Tag) {
  ByteArray c = Tag->GetContent();
  return c.size() == 1 && c[0] == 0xFF;
}

std::string ASN1ReadString(ByteSpan Bytes, uint8_t TagId) {
  switch (TagId) {
    case 0x0C:  // invalid sequences become U+FFFD
      return Utf32ToUtf8(Utf8ToUtf32(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size())));
    case 0x1C: {
      bool le = Bytes.size() >= 4 && Bytes[0] == 0xFF && Bytes[1] == 0xFE && Bytes[2] == 0 && Bytes[3] == 0;
      std::u32string u;
      for (size_t i = le ? 4 : 0; i + 3 < Bytes.size(); i += 4)
        u += char32_t(le ? LoadLE32(Bytes.data() + i) : LoadBE32(Bytes.data() + i));
      return Utf32ToUtf8(u);
    }
    case 0x1E:
      if (Bytes.size() >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF) return Utf16BEToUtf8(Bytes.subspan(2));
      if (Bytes.size() >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) return Utf16LEToUtf8(Bytes.subspan(2));
      return Utf16BEToUtf8(Bytes);
    default:
      return Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  }
}

ByteArray ASN1ReadSimpleValue(ByteSpan Bytes, uint8_t& TagId) {
  TagId = 0;
  TElASN1ConstrainedTag tree;
  if (!tree.LoadFromBuffer(Bytes) || tree.GetCount() != 1) return {};
  TElASN1CustomTag* t = tree.GetField(0);
  if (t->GetIsConstrained()) return {};
  TagId = t->GetTagId();
  return static_cast<TElASN1SimpleTag*>(t)->GetContent();
}

ByteArray ASN1EncodeTagHeader(uint8_t TagId, int64_t Length) {
  ByteArray out;
  PutHeader(out, TagId, Length);
  return out;
}

ByteArray ASN1EncodePrimitive(uint8_t TagId, ByteSpan Content) {
  TElASN1SimpleTag tag;
  tag.SetTagId(TagId);
  tag.SetContent(Content);
  return tag.SaveToBytes();
}

ByteArray ASN1StripTagHeader(ByteSpan Bytes, uint8_t& TagId) {
  TagId = 0;
  TElASN1ConstrainedTag tree;
  if (!tree.LoadFromBuffer(Bytes) || tree.GetCount() < 1) return ToByteArray(Bytes);
  TElASN1CustomTag* t = tree.GetField(0);
  TagId = t->GetTagId();
  t->SetWriteHeader(false);
  return t->SaveToBytes();
}

}  // namespace ovik
