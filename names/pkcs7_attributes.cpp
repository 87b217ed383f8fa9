#include "names/pkcs7_attributes.h"

#include "asn1/tag_tree.h"

namespace ovik {

namespace {

// Appends an already encoded element to a constructed tag, verbatim.
void AddVerbatim(TElASN1ConstrainedTag* tag, ByteSpan encoded) {
  auto* t = static_cast<TElASN1SimpleTag*>(tag->GetField(tag->AddField(false)));
  t->SetWriteHeader(false);
  t->SetContent(encoded);
}

void AddPrimitive(TElASN1ConstrainedTag* tag, uint8_t id, ByteSpan content) {
  auto* t = static_cast<TElASN1SimpleTag*>(tag->GetField(tag->AddField(false)));
  t->SetTagId(id);
  t->SetContent(content);
}

TElASN1ConstrainedTag* AddConstructed(TElASN1ConstrainedTag* tag, uint8_t id) {
  auto* t = static_cast<TElASN1ConstrainedTag*>(tag->GetField(tag->AddField(true)));
  t->SetTagId(id);
  return t;
}

void WriteAttribute(TElASN1ConstrainedTag* parent, const ByteArray& type, const TElByteArrayList& values) {
  TElASN1ConstrainedTag* seq = AddConstructed(parent, 0x30);
  AddPrimitive(seq, 0x06, type);
  TElASN1ConstrainedTag* set = AddConstructed(seq, 0x31);
  for (const ByteArray& v : values) AddVerbatim(set, v);
}

}  // namespace

// --- TElPKCS7Attributes ------------------------------------------------------

void TElPKCS7Attributes::SetCount(int32_t Count) {
  if (Count < 0) Count = 0;
  size_t n = size_t(Count);
  if (n < FAttributeTypes.size()) {
    FAttributeTypes.resize(n);
    FRawAttributeSequences.resize(n);
    FAttributeValues.resize(n);
  }
  while (FAttributeTypes.size() < n) {
    FAttributeTypes.emplace_back();
    FRawAttributeSequences.emplace_back();
    FAttributeValues.push_back(std::make_unique<TElByteArrayList>());
  }
}

ByteArray TElPKCS7Attributes::GetAttributeType(int32_t Index) const {
  return Valid(Index) ? FAttributeTypes[size_t(Index)] : ByteArray();
}

void TElPKCS7Attributes::SetAttributeType(int32_t Index, ByteSpan OID) {
  if (Valid(Index)) FAttributeTypes[size_t(Index)] = ToByteArray(OID);
}

ByteArray TElPKCS7Attributes::GetRawAttributeSequence(int32_t Index) const {
  return Valid(Index) ? FRawAttributeSequences[size_t(Index)] : ByteArray();
}

void TElPKCS7Attributes::SetRawAttributeSequence(int32_t Index, ByteSpan Octets) {
  if (Valid(Index)) FRawAttributeSequences[size_t(Index)] = ToByteArray(Octets);
}

TElByteArrayList* TElPKCS7Attributes::GetValues(int32_t Index) const {
  return Valid(Index) ? FAttributeValues[size_t(Index)].get() : nullptr;
}

int32_t TElPKCS7Attributes::IndexOf(ByteSpan OID) const {
  for (size_t i = 0; i < FAttributeTypes.size(); ++i)
    if (std::equal(FAttributeTypes[i].begin(), FAttributeTypes[i].end(), OID.begin(), OID.end()))
      return int32_t(i);
  return -1;
}

bool TElPKCS7Attributes::Remove(int32_t Index) {
  if (!Valid(Index)) return false;
  FAttributeTypes.erase(FAttributeTypes.begin() + Index);
  FRawAttributeSequences.erase(FRawAttributeSequences.begin() + Index);
  FAttributeValues.erase(FAttributeValues.begin() + Index);
  return true;
}

void TElPKCS7Attributes::AppendTo(TElPKCS7Attributes* Dest) const {
  if (!Dest) return;
  int32_t n = GetCount();  // Dest may be this set
  for (int32_t i = 0; i < n; ++i) {
    Dest->FAttributeTypes.push_back(FAttributeTypes[size_t(i)]);
    Dest->FRawAttributeSequences.push_back(FRawAttributeSequences[size_t(i)]);
    Dest->FAttributeValues.push_back(std::make_unique<TElByteArrayList>(*FAttributeValues[size_t(i)]));
  }
}

void TElPKCS7Attributes::PrepareRawSequences() {
  for (size_t i = 0; i < FAttributeTypes.size(); ++i) {
    if (!FRawAttributeSequences[i].empty()) continue;
    TElASN1ConstrainedTag holder;
    holder.SetWriteHeader(false);
    WriteAttribute(&holder, FAttributeTypes[i], *FAttributeValues[i]);
    FRawAttributeSequences[i] = holder.GetField(0)->SaveToBytes();
  }
}

void TElPKCS7Attributes::RecalculateRawSequences() {
  if (GetCount() == 0) return;
  PrepareRawSequences();
  SortAttributes(*this, 0, GetCount() - 1);
}

void TElPKCS7Attributes::Swap(int32_t I, int32_t J) {
  std::swap(FAttributeTypes[size_t(I)], FAttributeTypes[size_t(J)]);
  std::swap(FRawAttributeSequences[size_t(I)], FRawAttributeSequences[size_t(J)]);
  std::swap(FAttributeValues[size_t(I)], FAttributeValues[size_t(J)]);
}

bool TElPKCS7Attributes::SaveToBuffer(void* Buffer, int64_t& Size) const {
  TElASN1ConstrainedTag tag;
  SaveAttributes(&tag, this, 0x31);
  return tag.SaveToBuffer(Buffer, Size);
}

int32_t CompareEncodings(ByteSpan A, ByteSpan B) {
  size_t n = std::max(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    int32_t a = i < A.size() ? A[i] : 0;
    int32_t b = i < B.size() ? B[i] : 0;
    if (a != b) return a - b;
  }
  return 0;
}

void SortAttributes(TElPKCS7Attributes& A, int32_t L, int32_t R) {
  if (L < 0 || R >= A.GetCount() || L >= R) return;
  auto& raw = A.FRawAttributeSequences;
  int32_t i;
  do {
    i = L;
    int32_t j = R;
    ByteArray pivot = raw[size_t((L + R) / 2)];
    do {
      while (CompareEncodings(raw[size_t(i)], pivot) < 0) ++i;
      while (CompareEncodings(raw[size_t(j)], pivot) > 0) --j;
      if (i <= j) {
        if (i != j) A.Swap(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    if (L < j) SortAttributes(A, L, j);
    L = i;
  } while (i < R);
}

int32_t ProcessAttributes(const TElASN1CustomTag* Element, TElPKCS7Attributes* Attributes) {
  Attributes->SetCount(0);
  if (!Element || !Element->GetIsConstrained()) return SB_PKCS7_ERROR_INVALID_ATTRIBUTES;
  auto* Tag = static_cast<const TElASN1ConstrainedTag*>(Element);
  for (int32_t i = 0; i < Tag->GetCount(); ++i) {
    TElASN1CustomTag* child = Tag->GetField(i);
    if (!child->CheckType(0x30, true)) return SB_PKCS7_ERROR_INVALID_ATTRIBUTES;
    auto* seq = static_cast<TElASN1ConstrainedTag*>(child);
    if (seq->GetCount() < 2 || !seq->GetField(0)->CheckType(0x06, false) || !seq->GetField(1)->CheckType(0x31, true))
      return SB_PKCS7_ERROR_INVALID_ATTRIBUTES;
    int32_t idx = Attributes->GetCount();
    Attributes->SetCount(idx + 1);
    Attributes->SetAttributeType(idx, static_cast<TElASN1SimpleTag*>(seq->GetField(0))->GetContent());
    Attributes->SetRawAttributeSequence(idx, child->SaveToBytes());
    auto* set = static_cast<TElASN1ConstrainedTag*>(seq->GetField(1));
    TElByteArrayList* values = Attributes->GetValues(idx);
    for (int32_t k = 0; k < set->GetCount(); ++k) values->push_back(set->GetField(k)->SaveToBytes());
  }
  return 0;
}

void SaveAttributes(TElASN1ConstrainedTag* Tag, const TElPKCS7Attributes* Attributes, uint8_t TagId) {
  Tag->SetTagId(TagId);
  if (!Attributes) return;
  for (int32_t i = 0; i < Attributes->GetCount(); ++i)
    WriteAttribute(Tag, Attributes->GetAttributeType(i), *Attributes->GetValues(i));
}

void SaveAlgorithmIdentifier(TElASN1ConstrainedTag* Tag, ByteSpan OID, ByteSpan Params, uint8_t TagId,
                             bool WriteNullParams) {
  Tag->SetTagId(TagId == 0 ? 0x30 : TagId);
  AddPrimitive(Tag, 0x06, OID);
  if (!Params.empty())
    AddVerbatim(Tag, Params);
  else if (WriteNullParams)
    AddPrimitive(Tag, 0x05, {});
}

int32_t ProcessAlgorithmIdentifier(const TElASN1CustomTag* Element, ByteArray& OID, ByteArray& Params,
                                   bool ImplicitTag) {
  if (!Element || !Element->GetIsConstrained() || (!ImplicitTag && Element->GetTagId() != 0x30))
    return SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER;
  auto* Tag = static_cast<const TElASN1ConstrainedTag*>(Element);
  if (Tag->GetCount() < 1 || Tag->GetCount() > 2 || !Tag->GetField(0)->CheckType(0x06, false))
    return SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER;
  ByteArray params = Tag->GetCount() == 2 ? Tag->GetField(1)->SaveToBytes() : ByteArray();
  OID = static_cast<TElASN1SimpleTag*>(Tag->GetField(0))->GetContent();
  Params = std::move(params);
  return 0;
}

// --- TElPKCS7Issuer ----------------------------------------------------------

void TElPKCS7Issuer::Clear() {
  FSerialNumber.clear();
  FIssuer->Clear();
  FIdentifierKind = sikIssuerAndSerialNumber;
  FSubjectKeyIdentifier.clear();
}

void TElPKCS7Issuer::Assign(const TElPKCS7Issuer* Source) {
  if (!Source || Source == this) return;
  FSerialNumber = Source->FSerialNumber;
  FIssuer->Assign(Source->FIssuer.get());
  FIdentifierKind = Source->FIdentifierKind;
  FSubjectKeyIdentifier = Source->FSubjectKeyIdentifier;
}

}  // namespace ovik
