#pragma once
// Distinguished names: an ordered list of (OID, value, tag) entries grouped
// into RDNs, read from and written to DER, compared byte-wise or as prepared
// text, and converted to and from "/C=SK/O=Org/CN=Name" text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "names/names_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASN1ConstrainedTag;

class TElRelativeDistinguishedName {
public:
  TElRelativeDistinguishedName() = default;
  TElRelativeDistinguishedName(const TElRelativeDistinguishedName&) = delete;
  TElRelativeDistinguishedName& operator=(const TElRelativeDistinguishedName&) = delete;

  int32_t GetCount() const noexcept { return int32_t(FOIDs.size()); }
  void SetCount(int32_t Value);

  ByteArray GetOID(int32_t Index) const;
  void SetOID(int32_t Index, ByteSpan Value);
  ByteArray GetValue(int32_t Index) const;
  void SetValue(int32_t Index, ByteSpan Value);
  uint8_t GetTag(int32_t Index) const;
  void SetTag(int32_t Index, uint8_t Value);
  int32_t GetGroup(int32_t Index) const;
  void SetGroup(int32_t Index, int32_t Value);

  // Appends an entry in a new group; tag 0 is stored as 0x04.
  int32_t Add(ByteSpan OID, ByteSpan Value, uint8_t Tag = 0);
  void Clear();
  int32_t IndexOfOID(ByteSpan OID) const;
  void GetValuesByOID(ByteSpan OID, std::vector<ByteArray>* List) const;
  ByteArray GetValueByOID(ByteSpan OID) const;
  std::string GetStringByOID(ByteSpan OID) const;

  // Structure errors give false; entries read before the error stay.
  bool LoadFromTag(const TElASN1ConstrainedTag* Tag, bool IgnoreTopTagType = false);
  bool LoadFromBuffer(const void* Buffer, int64_t StartIndex, int64_t Size, bool IgnoreTopTagType = false);
  bool LoadFromBuffer(ByteSpan Data, bool IgnoreTopTagType = false) {
    return LoadFromBuffer(Data.data(), 0, int64_t(Data.size()), IgnoreTopTagType);
  }
  bool SaveToTag(TElASN1ConstrainedTag* Tag) const;
  ByteArray SaveToBuffer() const;

  // Equal comparisons match each entry of the other name at most once, so
  // they are symmetric; subset comparisons test containment only. The text
  // comparisons never raise: a value that cannot be text matches only the
  // same tag and octets.
  bool IsEqual(const TElRelativeDistinguishedName& Other) const;
  bool IsEqualAsStrings(const TElRelativeDistinguishedName& Other) const;
  bool IsSubsetOf(const TElRelativeDistinguishedName& Other) const;
  bool IsSubsetOfAsStrings(const TElRelativeDistinguishedName& Other) const;

  void Assign(const TElRelativeDistinguishedName* Source);
  void AssignTo(TElRelativeDistinguishedName* Dest) const;
  void AppendTo(TElRelativeDistinguishedName* Dest) const;

  // The prepared text of an entry, computed once while value and tag stay;
  // "Invalid code sequence" for a value that cannot be text.
  const std::string& PreparedValue(int32_t Index) const;
  // The key under which the text comparisons match an entry: its prepared
  // text, or for a value that cannot be text a key of its tag and octets.
  // Entries that IsEqual or IsEqualAsStrings pair have the same key. Never
  // raises for a valid index; safe to call from several threads.
  const std::string& ComparisonKey(int32_t Index) const;
  // The key under which IsSameName matches an entry (GetMatchingRDNKey),
  // kept once computed while value and tag stay (an empty key, cheap to
  // find again, is not kept); safe from several threads.
  const std::string& MatchingKey(int32_t Index) const;
  // The key under which NameBeginsWith matches an entry: the prepared text
  // of a string value with any prohibited code point removed, or a key of
  // tag and octets for any other value; kept as MatchingKey is.
  const std::string& SubtreeKey(int32_t Index) const;

private:
  // The keys of an entry, each empty until computed.
  struct TEntryKeys {
    std::string Matching, Subtree;
    void clear() {
      Matching.clear();
      Subtree.clear();
    }
  };
  // Cache, or Make's key put there under this name's lock when Cache is
  // still empty; an empty key is answered with a string no thread writes.
  template <typename TMake>
  const std::string& CachedKey(std::string& Cache, TMake Make) const;
  std::string MatchingKeyOf(int32_t Index) const;
  void CheckIndex(int32_t Index) const;
  // The prepared text, or for a value that cannot be text (invalid UTF-8, an
  // unpaired surrogate) a key of its octets that matches no prepared text:
  // one broken name must not make every text comparison raise.
  const std::string& ComparisonText(int32_t Index) const;
  bool Matches(int32_t Index, const TElRelativeDistinguishedName& Other, int32_t OtherIndex,
               bool AsStrings) const;
  bool Contains(const TElRelativeDistinguishedName& Other, bool AsStrings, bool Once) const;

  std::vector<ByteArray> FOIDs;
  std::vector<ByteArray> FValues;
  mutable std::vector<std::string> FTexts;
  mutable std::vector<TEntryKeys> FKeys;
  std::vector<uint8_t> FTags;
  std::vector<int32_t> FGroups;
};

// The value of an entry as text by its string tag (UTF8String, BMPString,
// UniversalString; any other tag one character per octet).
std::string GetRDNValueAsString(const TElRelativeDistinguishedName& Name, int32_t Index);
std::string GetPreparedRDNValue(const TElRelativeDistinguishedName& Name, int32_t Index);
// A string-typed value prepared in full (PrepareDirectoryString), the form in
// which name constraints match directory names; "Invalid code sequence" for
// other types and for values that cannot be text.
std::string GetMatchingRDNValue(const TElRelativeDistinguishedName& Name, int32_t Index);
// The key under which IsSameName matches an entry: the fully prepared text
// of a string value, a key of tag and octets for any other value and for a
// string holding a code point that preparation prohibits (RFC 4518 2.4).
// Entries of the same OID match exactly when their keys are equal.
std::string GetMatchingRDNKey(const TElRelativeDistinguishedName& Name, int32_t Index);

// Whether two names are the same name for trust (RFC 5280 7.1): the same
// RDNs in the same order, the attributes of each RDN the same set, string
// values equal after full preparation (letter case and insignificant space
// never decide, nor the string type), other values by tag and octets. Every
// trust decision that compares names calls this; the looser comparisons
// above only find candidates.
bool IsSameName(const TElRelativeDistinguishedName& A, const TElRelativeDistinguishedName& B);
// Whether the RDNs of Base are the first RDNs of Name (a subtree of names,
// RFC 5280 4.2.1.10): RDN by RDN, the attributes of each as a set, values
// by their SubtreeKey. That is IsSameName's match but for a string holding
// a code point that preparation prohibits, which IsSameName takes only as
// its own octets and this matches as prepared with the code point removed.
bool NameBeginsWith(const TElRelativeDistinguishedName& Name, const TElRelativeDistinguishedName& Base);

class TElRDNConverter {
public:
  TElRDNConverter();

  void AddKey(const std::string& Key, ByteSpan OID);
  ByteArray GetOIDByKey(std::string_view Key) const;
  const std::string& GetSeparator() const noexcept { return FSeparator; }
  void SetSeparator(std::string Value) { FSeparator = std::move(Value); }
  bool GetInsertSeparatorPrefix() const noexcept { return FInsertSeparatorPrefix; }
  void SetInsertSeparatorPrefix(bool Value) noexcept { FInsertSeparatorPrefix = Value; }

  std::string SaveToString(const TElRelativeDistinguishedName& Name) const;
  void LoadFromString(TElRelativeDistinguishedName& Name, std::string_view Text, bool IgnoreInvalidKeys) const;

private:
  std::string KeyOfOID(ByteSpan OID) const;  // empty when not registered

  std::vector<std::string> FKeys;
  std::vector<ByteArray> FOIDs;
  std::string FSeparator = "/";
  bool FInsertSeparatorPrefix = true;
};

std::string RDNToString(const TElRelativeDistinguishedName& Name);
// False when the text raises an ordinary error; the entries added before it stay.
bool StringToRDN(TElRelativeDistinguishedName& Name, std::string_view Text, bool IgnoreInvalidKeys = true);

}  // namespace ovik
