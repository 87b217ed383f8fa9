#include "names/rdn.h"

#include <mutex>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "names/ldap_prep.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagUTF8String = 0x0C;
constexpr uint8_t kTagPrintableString = 0x13;
constexpr uint8_t kTagUniversalString = 0x1C;
constexpr uint8_t kTagBMPString = 0x1E;

[[noreturn]] void RaiseInvalidSequence() { throw ERozozuRazivuzeError("Invalid code sequence"); }

// Code units of a BMPString in host order, byte-order mark handled.
std::u16string BMPUnits(ByteSpan v) {
  bool little = false;
  size_t pos = 0;
  if (v.size() >= 2 && v[0] == 0xFE && v[1] == 0xFF) {
    pos = 2;
  } else if (v.size() >= 2 && v[0] == 0xFF && v[1] == 0xFE) {
    pos = 2;
    little = true;
  }
  std::u16string u;
  u.reserve(v.size() / 2);
  for (; pos + 1 < v.size(); pos += 2)
    u.push_back(char16_t(little ? (v[pos + 1] << 8 | v[pos]) : (v[pos] << 8 | v[pos + 1])));
  return u;
}

std::u32string UniversalCodePoints(ByteSpan v) {
  bool little = v.size() >= 4 && v[0] == 0xFF && v[1] == 0xFE && v[2] == 0 && v[3] == 0;
  std::u32string u;
  u.reserve(v.size() / 4);
  for (size_t pos = 0; pos + 3 < v.size(); pos += 4)
    u.push_back(little ? LoadLE32(v.data() + pos) : LoadBE32(v.data() + pos));
  if (little && !u.empty()) u.erase(0, 1);  // the byte-order mark itself
  return u;
}

// Preparation works on the exact text: a value that cannot be text (invalid
// UTF-8, an unpaired surrogate, a code point beyond U+10FFFF) is not
// prepared, rather than repaired with U+FFFD as the display text is.
bool IsPreparable(ByteSpan v, uint8_t tag) {
  if (tag == kTagBMPString) {
    std::u16string u = BMPUnits(v);
    for (size_t i = 0; i < u.size(); ++i) {
      char16_t c = u[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) return false;
    }
  } else if (tag == kTagUniversalString) {
    for (char32_t c : UniversalCodePoints(v))
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  } else if (tag == kTagUTF8String) {
    std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
    if (!IsValidUtf8(s)) return false;
  }
  return true;
}

// Comparison text of a value that cannot be text: its tag and octets behind
// an octet that never starts UTF-8, so it equals only the same octets and no
// prepared text.
constexpr char kOctetsMark = '\xFF';

std::string OctetsKey(ByteSpan v, uint8_t tag) {
  std::string key(1, kOctetsMark);
  key += char(tag);
  key.append(reinterpret_cast<const char*>(v.data()), v.size());
  return key;
}

// Content octets of an element: for a constructed one, its children's encodings.
ByteArray ContentOf(TElASN1CustomTag* tag) {
  if (!tag->GetIsConstrained()) return static_cast<TElASN1SimpleTag*>(tag)->GetContent();
  bool wh = tag->GetWriteHeader();
  tag->SetWriteHeader(false);
  ByteArray out = tag->SaveToBytes();
  tag->SetWriteHeader(wh);
  return out;
}

bool IsRDNSpecial(char32_t c) {
  switch (c) {
    case U'"': case U'+': case U',': case U'/': case U';':
    case U'<': case U'=': case U'>': case U'\\':
      return true;
    default:
      return false;
  }
}

ByteArray DottedToOID(std::string_view key) {
  ByteArray oid;
  if (!TryStrToOID(key, oid)) throw EElOIDError("Invalid object identifier");
  return oid;
}

}  // namespace

// --- TElRelativeDistinguishedName --------------------------------------------

void TElRelativeDistinguishedName::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= GetCount())
    throw EListError(Format("List index out of bounds (%d)", int(Index)));
}

void TElRelativeDistinguishedName::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  while (GetCount() > Value) {
    FOIDs.pop_back();
    FValues.pop_back();
    FTexts.pop_back();
    FKeys.pop_back();
    FTags.pop_back();
    FGroups.pop_back();
  }
  while (GetCount() < Value) {
    int32_t group = FGroups.empty() ? 0 : FGroups.back() + 1;
    FOIDs.emplace_back();
    FValues.emplace_back();
    FTexts.emplace_back();
    FKeys.emplace_back();
    FTags.push_back(kTagOctetString);
    FGroups.push_back(group);
  }
}

ByteArray TElRelativeDistinguishedName::GetOID(int32_t Index) const {
  CheckIndex(Index);
  return FOIDs[Index];
}

void TElRelativeDistinguishedName::SetOID(int32_t Index, ByteSpan Value) {
  CheckIndex(Index);
  FOIDs[Index] = ToByteArray(Value);
}

ByteArray TElRelativeDistinguishedName::GetValue(int32_t Index) const {
  CheckIndex(Index);
  return FValues[Index];
}

void TElRelativeDistinguishedName::SetValue(int32_t Index, ByteSpan Value) {
  CheckIndex(Index);
  FValues[Index] = ToByteArray(Value);
  FTexts[Index].clear();
  FKeys[Index].clear();
}

uint8_t TElRelativeDistinguishedName::GetTag(int32_t Index) const {
  CheckIndex(Index);
  return FTags[Index];
}

void TElRelativeDistinguishedName::SetTag(int32_t Index, uint8_t Value) {
  CheckIndex(Index);
  FTags[Index] = Value;
  FTexts[Index].clear();
  FKeys[Index].clear();
}

int32_t TElRelativeDistinguishedName::GetGroup(int32_t Index) const {
  CheckIndex(Index);
  return FGroups[Index];
}

void TElRelativeDistinguishedName::SetGroup(int32_t Index, int32_t Value) {
  CheckIndex(Index);
  FGroups[Index] = Value;
}

int32_t TElRelativeDistinguishedName::Add(ByteSpan OID, ByteSpan Value, uint8_t Tag) {
  int32_t group = FGroups.empty() ? 0 : FGroups.back() + 1;
  FOIDs.push_back(ToByteArray(OID));
  FValues.push_back(ToByteArray(Value));
  FTexts.emplace_back();
  FKeys.emplace_back();
  FTags.push_back(Tag == 0 ? kTagOctetString : Tag);
  FGroups.push_back(group);
  return GetCount() - 1;
}

void TElRelativeDistinguishedName::Clear() { SetCount(0); }

int32_t TElRelativeDistinguishedName::IndexOfOID(ByteSpan OID) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (std::equal(FOIDs[i].begin(), FOIDs[i].end(), OID.begin(), OID.end())) return i;
  return -1;
}

void TElRelativeDistinguishedName::GetValuesByOID(ByteSpan OID, std::vector<ByteArray>* List) const {
  if (!List) return;
  List->clear();
  for (int32_t i = 0; i < GetCount(); ++i)
    if (std::equal(FOIDs[i].begin(), FOIDs[i].end(), OID.begin(), OID.end())) List->push_back(FValues[i]);
}

ByteArray TElRelativeDistinguishedName::GetValueByOID(ByteSpan OID) const {
  int32_t i = IndexOfOID(OID);
  return i < 0 ? ByteArray() : FValues[i];
}

std::string TElRelativeDistinguishedName::GetStringByOID(ByteSpan OID) const {
  int32_t i = IndexOfOID(OID);
  return i < 0 ? std::string() : ASN1ReadString(FValues[i], FTags[i]);
}

bool TElRelativeDistinguishedName::LoadFromTag(const TElASN1ConstrainedTag* Tag, bool IgnoreTopTagType) {
  if (!Tag) return false;
  if (!IgnoreTopTagType && Tag->GetTagId() != 0x30) return false;
  Clear();
  for (int32_t i = 0; i < Tag->GetCount(); ++i) {
    TElASN1CustomTag* set = Tag->GetField(i);
    if (!set->CheckType(0x31, true)) return false;
    auto* rdn = static_cast<TElASN1ConstrainedTag*>(set);
    for (int32_t j = 0; j < rdn->GetCount(); ++j) {
      TElASN1CustomTag* atv = rdn->GetField(j);
      if (!atv->CheckType(0x30, true)) return false;
      auto* seq = static_cast<TElASN1ConstrainedTag*>(atv);
      if (seq->GetCount() != 2 || !seq->GetField(0)->CheckType(0x06, false)) return false;
      TElASN1CustomTag* value = seq->GetField(1);
      FOIDs.push_back(static_cast<TElASN1SimpleTag*>(seq->GetField(0))->GetContent());
      FValues.push_back(ContentOf(value));
      FTexts.emplace_back();
      FKeys.emplace_back();
      FTags.push_back(value->GetTagId());
      FGroups.push_back(i);
    }
  }
  return true;
}

bool TElRelativeDistinguishedName::LoadFromBuffer(const void* Buffer, int64_t StartIndex, int64_t Size,
                                                  bool IgnoreTopTagType) {
  if (!Buffer || StartIndex < 0 || Size <= 0) return false;
  TElASN1ConstrainedTag tag;
  if (!tag.LoadFromBuffer(static_cast<const uint8_t*>(Buffer) + StartIndex, Size)) return false;
  TElASN1CustomTag* first = tag.GetField(0);
  if (!first || !first->GetIsConstrained()) return false;
  return LoadFromTag(static_cast<TElASN1ConstrainedTag*>(first), IgnoreTopTagType);
}

bool TElRelativeDistinguishedName::SaveToTag(TElASN1ConstrainedTag* Tag) const {
  Tag->SetTagId(0x30);
  TElASN1ConstrainedTag* set = nullptr;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i == 0 || FGroups[i] != FGroups[i - 1]) {
      set = static_cast<TElASN1ConstrainedTag*>(Tag->GetField(Tag->AddField(true)));
      set->SetTagId(0x31);
    }
    auto* seq = static_cast<TElASN1ConstrainedTag*>(set->GetField(set->AddField(true)));
    seq->SetTagId(0x30);
    auto* oid = static_cast<TElASN1SimpleTag*>(seq->GetField(seq->AddField(false)));
    oid->SetTagId(0x06);
    oid->SetContent(FOIDs[i]);
    auto* value = static_cast<TElASN1SimpleTag*>(seq->GetField(seq->AddField(false)));
    value->SetTagId(FTags[i]);
    value->SetContent(FValues[i]);
  }
  return true;
}

ByteArray TElRelativeDistinguishedName::SaveToBuffer() const {
  TElASN1ConstrainedTag tag;
  SaveToTag(&tag);
  return tag.SaveToBytes();
}

// The prepared texts are filled on first use by readers, and one name (a
// stored certificate's subject, say) is read by several threads at once: the
// check and the fill of a cache run under a lock picked by the name's
// address. A filled text is never written again while the name stays.
static std::mutex& TextCacheLock(const void* Name) {
  static std::mutex locks[16];
  return locks[(reinterpret_cast<uintptr_t>(Name) >> 6) % 16];
}

template <typename TMake>
const std::string& TElRelativeDistinguishedName::CachedKey(std::string& Cache, TMake Make) const {
  static const std::string empty;
  std::lock_guard<std::mutex> lock(TextCacheLock(this));
  if (Cache.empty()) {
    std::string key = Make();
    if (key.empty()) return empty;
    Cache = std::move(key);
  }
  return Cache;
}

const std::string& TElRelativeDistinguishedName::ComparisonText(int32_t Index) const {
  return CachedKey(FTexts[Index], [&] {
    return IsPreparable(FValues[Index], FTags[Index]) ? PrepareLDAPString(ASN1ReadString(FValues[Index], FTags[Index]))
                                                      : OctetsKey(FValues[Index], FTags[Index]);
  });
}

const std::string& TElRelativeDistinguishedName::MatchingKey(int32_t Index) const {
  CheckIndex(Index);
  return CachedKey(FKeys[Index].Matching, [&] { return MatchingKeyOf(Index); });
}

const std::string& TElRelativeDistinguishedName::ComparisonKey(int32_t Index) const {
  CheckIndex(Index);
  return ComparisonText(Index);
}

const std::string& TElRelativeDistinguishedName::PreparedValue(int32_t Index) const {
  CheckIndex(Index);
  const std::string& text = ComparisonText(Index);
  if (!text.empty() && text[0] == kOctetsMark) RaiseInvalidSequence();
  return text;
}

bool TElRelativeDistinguishedName::Matches(int32_t Index, const TElRelativeDistinguishedName& Other,
                                           int32_t OtherIndex, bool AsStrings) const {
  if (FOIDs[Index] != Other.FOIDs[OtherIndex]) return false;
  // The same tag and octets are the same text: no text is prepared for them.
  if (FTags[Index] == Other.FTags[OtherIndex] && FValues[Index] == Other.FValues[OtherIndex]) return true;
  return AsStrings && ComparisonText(Index) == Other.ComparisonText(OtherIndex);
}

// Every entry of this name has a partner in Other; with Once, each entry of
// Other serves as a partner only once.
bool TElRelativeDistinguishedName::Contains(const TElRelativeDistinguishedName& Other, bool AsStrings,
                                            bool Once) const {
  std::vector<bool> used(size_t(Other.GetCount()), false);
  for (int32_t i = 0; i < GetCount(); ++i) {
    bool found = false;
    for (int32_t j = 0; j < Other.GetCount(); ++j) {
      if (Once && used[j]) continue;
      if (Matches(i, Other, j, AsStrings)) {
        used[j] = true;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool TElRelativeDistinguishedName::IsEqual(const TElRelativeDistinguishedName& Other) const {
  return GetCount() == Other.GetCount() && Contains(Other, false, true);
}

bool TElRelativeDistinguishedName::IsEqualAsStrings(const TElRelativeDistinguishedName& Other) const {
  return GetCount() == Other.GetCount() && Contains(Other, true, true);
}

bool TElRelativeDistinguishedName::IsSubsetOf(const TElRelativeDistinguishedName& Other) const {
  return Contains(Other, false, false);
}

bool TElRelativeDistinguishedName::IsSubsetOfAsStrings(const TElRelativeDistinguishedName& Other) const {
  return Contains(Other, true, false);
}

void TElRelativeDistinguishedName::Assign(const TElRelativeDistinguishedName* Source) {
  if (!Source) throw EConvertError("Can not assign nil to TElRelativeDistinguishedName");
  if (Source == this) return;
  FOIDs = Source->FOIDs;
  FValues = Source->FValues;
  {
    std::lock_guard<std::mutex> lock(TextCacheLock(Source));
    FTexts = Source->FTexts;
  }
  FKeys.assign(FValues.size(), TEntryKeys());
  FTags = Source->FTags;
  FGroups = Source->FGroups;
}

void TElRelativeDistinguishedName::AssignTo(TElRelativeDistinguishedName* Dest) const {
  if (!Dest) throw EConvertError("Can not assign TElRelativeDistinguishedName to nil");
  Dest->Assign(this);
}

void TElRelativeDistinguishedName::AppendTo(TElRelativeDistinguishedName* Dest) const {
  if (!Dest) return;
  size_t n = FOIDs.size();  // Dest may be this name
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(TextCacheLock(this));
    texts = FTexts;
  }
  for (size_t i = 0; i < n; ++i) {
    Dest->FOIDs.push_back(FOIDs[i]);
    Dest->FValues.push_back(FValues[i]);
    Dest->FTexts.push_back(texts[i]);
    Dest->FKeys.emplace_back();
    Dest->FTags.push_back(FTags[i]);
    Dest->FGroups.push_back(FGroups[i]);
  }
}

std::string GetRDNValueAsString(const TElRelativeDistinguishedName& Name, int32_t Index) {
  return ASN1ReadString(Name.GetValue(Index), Name.GetTag(Index));
}

std::string GetPreparedRDNValue(const TElRelativeDistinguishedName& Name, int32_t Index) {
  return Name.PreparedValue(Index);
}

namespace {

// The prepared text of a string value; Prohibited, when given, tells whether
// preparation removed a prohibited code point.
std::string MatchingText(const TElRelativeDistinguishedName& Name, int32_t Index, bool* Prohibited) {
  ByteArray value = Name.GetValue(Index);
  uint8_t tag = Name.GetTag(Index);
  switch (tag) {
    case 0x0C: case 0x12: case 0x13: case 0x14: case 0x16: case 0x1A: case 0x1C: case 0x1E: break;
    default: RaiseInvalidSequence();
  }
  if (!IsPreparable(value, tag)) RaiseInvalidSequence();
  return PrepareDirectoryString(ASN1ReadString(value, tag), Prohibited);
}

}  // namespace

const std::string& TElRelativeDistinguishedName::SubtreeKey(int32_t Index) const {
  CheckIndex(Index);
  return CachedKey(FKeys[Index].Subtree, [&] {
    try {
      return MatchingText(*this, Index, nullptr);
    } catch (const Exception&) {
      return OctetsKey(FValues[Index], FTags[Index]);
    }
  });
}

std::string GetMatchingRDNValue(const TElRelativeDistinguishedName& Name, int32_t Index) {
  return MatchingText(Name, Index, nullptr);
}

std::string GetMatchingRDNKey(const TElRelativeDistinguishedName& Name, int32_t Index) { return Name.MatchingKey(Index); }

std::string TElRelativeDistinguishedName::MatchingKeyOf(int32_t Index) const {
  const TElRelativeDistinguishedName& Name = *this;
  try {
    // RFC 4518 2.4: a string holding a prohibited code point does not
    // prepare; such a value is the same only as its own octets.
    bool prohibited = false;
    std::string text = MatchingText(Name, Index, &prohibited);
    if (!prohibited) return text;
  } catch (const Exception&) {
  }
  // Never UTF-8: no prepared text takes this form.
  return OctetsKey(Name.GetValue(Index), Name.GetTag(Index));
}

namespace {

// The entries of a name split into RDNs: runs of entries sharing a group,
// as they are written back.
std::vector<std::vector<int32_t>> SplitRDNs(const TElRelativeDistinguishedName& Name) {
  std::vector<std::vector<int32_t>> rdns;
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    if (i == 0 || Name.GetGroup(i) != Name.GetGroup(i - 1)) rdns.emplace_back();
    rdns.back().push_back(i);
  }
  return rdns;
}

using TEntryKey = const std::string& (TElRelativeDistinguishedName::*)(int32_t) const;

bool SameAttribute(const TElRelativeDistinguishedName& A, int32_t I, const TElRelativeDistinguishedName& B,
                   int32_t J, TEntryKey Key) {
  if (A.GetOID(I) != B.GetOID(J)) return false;
  if (A.GetTag(I) == B.GetTag(J) && A.GetValue(I) == B.GetValue(J)) return true;
  return (A.*Key)(I) == (B.*Key)(J);
}

// Two RDNs hold the same set of attributes, each matched once.
bool SameRDN(const TElRelativeDistinguishedName& A, const std::vector<int32_t>& RA,
             const TElRelativeDistinguishedName& B, const std::vector<int32_t>& RB, TEntryKey Key) {
  if (RA.size() != RB.size()) return false;
  std::vector<bool> used(RB.size(), false);
  for (int32_t i : RA) {
    bool found = false;
    for (size_t k = 0; k < RB.size() && !found; ++k)
      if (!used[k] && SameAttribute(A, i, B, RB[k], Key)) used[k] = found = true;
    if (!found) return false;
  }
  return true;
}

// The first Count RDNs of A and B match in order.
bool SameLeadingRDNs(const TElRelativeDistinguishedName& A, const std::vector<std::vector<int32_t>>& RA,
                     const TElRelativeDistinguishedName& B, const std::vector<std::vector<int32_t>>& RB,
                     size_t Count, TEntryKey Key) {
  for (size_t i = 0; i < Count; ++i)
    if (!SameRDN(A, RA[i], B, RB[i], Key)) return false;
  return true;
}

}  // namespace

bool IsSameName(const TElRelativeDistinguishedName& A, const TElRelativeDistinguishedName& B) {
  const std::vector<std::vector<int32_t>> ra = SplitRDNs(A), rb = SplitRDNs(B);
  return ra.size() == rb.size() && SameLeadingRDNs(A, ra, B, rb, ra.size(), &TElRelativeDistinguishedName::MatchingKey);
}

bool NameBeginsWith(const TElRelativeDistinguishedName& Name, const TElRelativeDistinguishedName& Base) {
  const std::vector<std::vector<int32_t>> rn = SplitRDNs(Name), rb = SplitRDNs(Base);
  return rb.size() <= rn.size() &&
         SameLeadingRDNs(Base, rb, Name, rn, rb.size(), &TElRelativeDistinguishedName::SubtreeKey);
}

// --- TElRDNConverter ---------------------------------------------------------

TElRDNConverter::TElRDNConverter() {
  static const struct {
    const char* Key;
    const char* OID;
  } kKeys[] = {
      {"C", "2.5.4.6"},          {"ST", "2.5.4.8"},
      {"L", "2.5.4.7"},          {"O", "2.5.4.10"},
      {"OU", "2.5.4.11"},        {"CN", "2.5.4.3"},
      {"N", "2.5.4.41"},         {"G", "2.5.4.42"},
      {"S", "2.5.4.4"},          {"I", "2.5.4.43"},
      {"T", "2.5.4.12"},         {"E", "1.2.840.113549.1.9.1"},
      {"Email", "1.2.840.113549.1.9.1"}, {"emailAddress", "1.2.840.113549.1.9.1"},
      {"SN", "2.5.4.5"},         {"serialNumber", "2.5.4.5"},
      {"DC", "0.9.2342.19200300.100.1.25"},
  };
  for (const auto& k : kKeys) AddKey(k.Key, DottedToOID(k.OID));
}

void TElRDNConverter::AddKey(const std::string& Key, ByteSpan OID) {
  FKeys.push_back(Key);
  FOIDs.push_back(ToByteArray(OID));
}

ByteArray TElRDNConverter::GetOIDByKey(std::string_view Key) const {
  for (size_t i = 0; i < FKeys.size(); ++i)
    if (SameText(FKeys[i], Key)) return FOIDs[i];
  return {};
}

std::string TElRDNConverter::KeyOfOID(ByteSpan OID) const {
  for (size_t i = 0; i < FKeys.size(); ++i)
    if (std::equal(FOIDs[i].begin(), FOIDs[i].end(), OID.begin(), OID.end())) return FKeys[i];
  return {};
}

std::string TElRDNConverter::SaveToString(const TElRelativeDistinguishedName& Name) const {
  std::string out = FInsertSeparatorPrefix ? FSeparator : std::string();
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    ByteArray oid = Name.GetOID(i);
    std::string key = KeyOfOID(oid);
    std::string value;
    if (key.empty()) {
      key = OIDToStr(oid);
      // Built piece by piece: GCC 12 at -O3 misreads "literal" + string here
      // as an overlapping copy (-Wrestrict).
      value.push_back('#');
      value += BinaryToHex(ASN1EncodePrimitive(Name.GetTag(i), Name.GetValue(i)));
    } else {
      std::u32string text = Utf8ToUtf32(GetRDNValueAsString(Name, i));
      size_t lead = 0;
      while (lead < text.size() && text[lead] <= 0x20) ++lead;
      size_t trail = text.size();
      while (trail > lead && text[trail - 1] <= 0x20) --trail;
      for (size_t k = 0; k < text.size(); ++k) {
        char32_t c = text[k];
        if (c < 0x20 || (c == 0x20 && (k < lead || k >= trail))) {
          value += '\\';
          value += IntToHex(c, 2);
          continue;
        }
        if ((c == U'#' && k == 0) || IsRDNSpecial(c)) value += '\\';
        AppendUtf8(value, c);
      }
    }
    out += key;
    out += '=';
    out += value;
    if (i + 1 < Name.GetCount()) out += FSeparator;
  }
  return out;
}

void TElRDNConverter::LoadFromString(TElRelativeDistinguishedName& Name, std::string_view Text,
                                     bool IgnoreInvalidKeys) const {
  Name.Clear();
  std::string_view rest = Text;
  while (!rest.empty()) {
    std::string_view part = rest;
    rest = {};
    if (!FSeparator.empty()) {
      size_t from = 0;
      for (;;) {
        size_t p = part.find(FSeparator, from);
        if (p == std::string_view::npos) break;
        if (p == 0 || part[p - 1] != '\\') {
          rest = part.substr(p + FSeparator.size());
          part = part.substr(0, p);
          // A separator at the very end leaves nothing to read.
          break;
        }
        from = p + 1;
      }
    }
    std::string item = Trim(part);
    size_t eq = item.find('=');
    if (item.empty() || eq == std::string::npos) continue;
    std::string key = item.substr(0, eq);
    std::string value = item.substr(eq + 1);

    ByteArray oid = GetOIDByKey(key);
    if (!oid.empty()) {
      std::u32string v = Utf8ToUtf32(value), u;
      for (size_t k = 0; k < v.size(); ++k) {
        char32_t c = v[k];
        if (c != U'\\' || k + 1 >= v.size()) {
          u.push_back(c);
          continue;
        }
        char32_t n = v[k + 1];
        if (IsRDNSpecial(n) || n == U'#') {
          u.push_back(n);
          k += 1;
        } else if (k + 2 < v.size() && n < 0x80 && v[k + 2] < 0x80 && HexDigitValue(char(n)) >= 0 &&
                   HexDigitValue(char(v[k + 2])) >= 0) {
          u.push_back(char32_t(HexDigitValue(char(n)) * 16 + HexDigitValue(char(v[k + 2]))));
          k += 2;
        } else {
          u.push_back(n);
          k += 1;
        }
      }
      bool control = false, wide = false;
      for (char32_t c : u) {
        if (c < 0x20 || c == 0x7F) control = true;
        if (c > 0x7F) wide = true;
      }
      std::string utf8 = Utf32ToUtf8(u);
      if (control)
        Name.Add(oid, LowBytesOfUtf16(utf8), kTagOctetString);
      else if (wide)
        Name.Add(oid, BytesOf(utf8), kTagUTF8String);
      else
        Name.Add(oid, BytesOf(utf8), kTagPrintableString);
      continue;
    }

    if (!value.empty() && value[0] == '#') {
      std::string_view hex = std::string_view(value).substr(1);
      for (char c : hex)
        if (HexDigitValue(c) < 0) throw EConvertError("String contains non-hexadecimal characters");
      ByteArray der = hex.size() % 2 ? ByteArray() : HexToBinary(hex);
      TElASN1ConstrainedTag tag;
      bool ok = !der.empty() && tag.LoadFromBuffer(der) && tag.GetCount() == 1 &&
                !tag.GetField(0)->GetIsConstrained();
      if (!ok) throw EElRelativeDistinguishedNameError("Wrong RDN value format");
      auto* el = static_cast<TElASN1SimpleTag*>(tag.GetField(0));
      Name.Add(DottedToOID(key), el->GetContent(), el->GetTagId());
      continue;
    }

    try {
      Name.Add(DottedToOID(key), LowBytesOfUtf16(value), kTagOctetString);
    } catch (const std::exception&) {
      DefaultExceptionHandler();
      if (!IgnoreInvalidKeys) throw;
    }
  }
}

std::string RDNToString(const TElRelativeDistinguishedName& Name) {
  TElRDNConverter conv;
  return conv.SaveToString(Name);
}

bool StringToRDN(TElRelativeDistinguishedName& Name, std::string_view Text, bool IgnoreInvalidKeys) {
  TElRDNConverter conv;
  conv.SetSeparator("/");
  try {
    conv.LoadFromString(Name, Text, IgnoreInvalidKeys);
    return true;
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    return false;
  }
}

}  // namespace ovik
