#include "pki/cms/pkcs7/pkcs7_tags.h"

namespace ovik::pkcs7 {

const TElASN1CustomTag* Child(const TElASN1CustomTag* Tag, int32_t Index) {
  if (!Tag || !Tag->GetIsConstrained()) return nullptr;
  return static_cast<const TElASN1ConstrainedTag*>(Tag)->GetField(Index);
}

int32_t ChildCount(const TElASN1CustomTag* Tag) {
  if (!Tag || !Tag->GetIsConstrained()) return 0;
  return static_cast<const TElASN1ConstrainedTag*>(Tag)->GetCount();
}

const TElASN1ConstrainedTag* AsC(const TElASN1CustomTag* Tag, uint8_t Id) {
  if (!Tag || !Tag->GetIsConstrained() || (Id != 0 && Tag->GetTagId() != Id)) return nullptr;
  return static_cast<const TElASN1ConstrainedTag*>(Tag);
}

const TElASN1SimpleTag* AsS(const TElASN1CustomTag* Tag, uint8_t Id) {
  if (!Tag || !Tag->CheckType(Id, false)) return nullptr;
  return static_cast<const TElASN1SimpleTag*>(Tag);
}

ByteArray ContentOf(const TElASN1SimpleTag* Tag) { return Tag ? Tag->GetContent() : ByteArray(); }

ByteArray EncodingOf(const TElASN1CustomTag* Tag) { return Tag ? Tag->SaveToBytes() : ByteArray(); }

TElASN1ConstrainedTag* AddC(TElASN1ConstrainedTag* Parent, uint8_t Id, bool Undef) {
  auto* t = static_cast<TElASN1ConstrainedTag*>(Parent->GetField(Parent->AddField(true)));
  t->SetTagId(Id);
  t->SetIndefiniteLength(Undef);
  return t;
}

TElASN1SimpleTag* AddS(TElASN1ConstrainedTag* Parent, uint8_t Id, ByteSpan Content) {
  auto* t = static_cast<TElASN1SimpleTag*>(Parent->GetField(Parent->AddField(false)));
  t->SetTagId(Id);
  t->GetDataSource()->Init(Content);
  return t;
}

void AddRaw(TElASN1ConstrainedTag* Parent, ByteSpan Encoding) {
  TElASN1SimpleTag* t = AddS(Parent, 0x04, Encoding);
  t->SetWriteHeader(false);
}

void AddVersion(TElASN1ConstrainedTag* Parent, uint8_t Value) {
  const uint8_t v[1] = {Value};
  AddS(Parent, 0x02, v);
}

ByteArray IntegerContent(const TElASN1SimpleTag* Tag) {
  if (!Tag || Tag->GetTotalSize() == 2) return {};
  return Tag->GetContent();
}

bool IsVersion(const TElASN1SimpleTag* Tag, uint8_t Value) {
  ByteArray v = IntegerContent(Tag);
  return v.size() == 1 && v[0] == Value;
}

int32_t VersionUpTo(const TElASN1SimpleTag* Tag, uint8_t Max) {
  ByteArray v = IntegerContent(Tag);
  // One octet with its top bit clear is the only DER form of 0 to 127.
  if (v.size() != 1 || v[0] > Max || v[0] >= 0x80) return -1;
  return v[0];
}

}  // namespace ovik::pkcs7

namespace ovik::pkcs7 {

bool JoinSegments(const TElASN1CustomTag* Tag, ByteArray& Out) {
  Out.clear();
  for (int32_t i = 0; i < ChildCount(Tag); ++i) {
    const TElASN1CustomTag* seg = Child(Tag, i);
    if (seg->GetIsConstrained()) return false;
    ByteArray b = static_cast<const TElASN1SimpleTag*>(seg)->GetContent();
    Out.insert(Out.end(), b.begin(), b.end());
  }
  return true;
}

bool IsDER(const TElASN1CustomTag* Tag) {
  if (!Tag || Tag->GetIndefiniteLength()) return false;
  int64_t content = Tag->GetIsConstrained() ? Tag->GetContentSize()
                                            : static_cast<const TElASN1SimpleTag*>(Tag)->GetDataSource()->GetSize();
  if (Tag->GetTotalSize() != 1 + DERLengthSize(content) + content) return false;
  for (int32_t i = 0; i < ChildCount(Tag); ++i)
    if (!IsDER(Child(Tag, i))) return false;
  return true;
}

}  // namespace ovik::pkcs7
