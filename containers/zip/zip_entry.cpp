/*
 * Keeps one node of a ZIP archive's tree in step with the local and central headers that describe
 * it. Loading copies a header, names the entry through ApplyName and spreads attributes, times and
 * encryption data into FDos, FUnix and FStrong; UpdateHeaders carries them back into both headers
 * and their extensions. The size and method setters write both headers, while the getters read the
 * central one unless just the local one was loaded. Each folder indexes its children by exact and
 * by lower-cased name, and those indexes hold raw pointers that must leave together with the
 * child.
 */
#include "containers/zip/zip_entry.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "containers/zip/zip_reader.h"
#include "names/ldap_prep.h"
#include "rtl/text.h"

namespace ovik {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The name indexes use '/' in their keys, so "a\b" and "a/b" are one name.
std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Removes a single separator: "a//" becomes "a/".
std::string DropTrailingSep(std::string s) {
  if (!s.empty() && IsSep(s.back())) s.pop_back();
  return s;
}

std::string Lower(const std::string& s) { return LowerCase(s); }

// The limit keeps one path from building a tree so deep that the recursive ClearEntries would
// exhaust the stack.
[[noreturn]] void TooDeep() {
  throw EElZipFatalError(SB_ZIP_ERROR_INVALID_PATH,
                         "Entry name has more than " + std::to_string(kMaxZipPathDepth) + " folders");
}

// Unix time fields count seconds in UTC, while the entry keeps these times as local time, so both
// directions convert.
TDateTime UnixToLocal(uint32_t t) { return UTCToLocal(UnixToDateTime(t)); }
uint32_t LocalToUnix(TDateTime t) { return uint32_t(DateTimeToUnix(LocalToUTC(t))); }

}  // namespace

// --- names ------------------------------------------------------------------

bool TElZipEntryNameSet::Add(const std::string& path) {
  // "." components name the folder they stand in.
  std::string key;
  // Empty components are dropped too, so "./a//b/" and "a\b" both become "a/b" and the second Add
  // returns false. The loop admits at == size for an empty last part; the step to sep + 1 then
  // ends it.
  for (size_t at = 0; at <= path.size();) {
    size_t sep = path.find_first_of("/\\", at);
    if (sep == std::string::npos) sep = path.size();
    std::string_view part(path.data() + at, sep - at);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += part;
    }
    at = sep + 1;
  }
  if (FFoldCase) key = UnicodeLowerCase(key);
  return FKeys.insert(std::move(key)).second;
}

// --- attributes ------------------------------------------------------------

TDateTime TElZipDosFileAttributes::GetModificationTime() const {
  // An exact time, when known, wins over the DOS fields with their two-second steps.
  if (HasModificationTime) return ModificationTime;
  uint32_t t = GetDosTime(), d = GetDosDate();
  // The time word holds seconds / 2 in the low 5 bits, then 6 bits of minutes and 5 of hours:
  // 0x6B2F is 13:25:30. The date word holds day, month and years since 1980 in the same manner.
  int sec2 = t & 0x1F, min = (t >> 5) & 0x3F, hour = (t >> 11) & 0x1F;
  int day = d & 0x1F, month = (d >> 5) & 0x0F, year = 1980 + int(d >> 9);
  // The fields come from the archive and can hold impossible values such as month 0 or 15. An
  // all-zero date reads as 1 January 1980.
  month = std::clamp(month, 1, 12);
  day = std::max(day, 1);
  // A day the month does not have is moved back to its last day.
  day = std::min(day, DaysInMonth(year, month));
  hour = std::min(hour, 23);
  min = std::min(min, 59);
  // The five bits can hold 30 and 31, which would mean 60 and 62 seconds.
  int sec = sec2 >= 30 ? 59 : sec2 * 2;
  return EncodeDateTime(year, month, day, hour, min, sec, 0);
}

void TElZipDosFileAttributes::SetModificationTime(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  // The year has seven bits, so 1980 to 2107 is all the DOS form can hold; earlier and later times
  // are pinned to its ends.
  if (y < 1980) {
    y = 1980;
    mo = 1;
    d = 1;
    h = mi = s = 0;
  } else if (y > 2107) {
    y = 2107;
    mo = 12;
    d = 31;
    h = 23;
    mi = 59;
    s = 58;
  }
  // Halving drops an odd second: 31 is stored as 15 and reads back as 30.
  uint32_t time = uint32_t(h) << 11 | uint32_t(mi) << 5 | uint32_t(s / 2);
  uint32_t date = uint32_t(y - 1980) << 9 | uint32_t(mo) << 5 | uint32_t(d);
  DosDateTime = date << 16 | time;
  // The unrounded, unpinned value is kept beside the DOS form, and GetModificationTime returns it
  // from now on.
  ModificationTime = value;
  HasModificationTime = true;
}

TElZipUnixFileAttributes::TElZipUnixFileAttributes() {
  SetFileType(4);
  ModificationTime = AccessTime = CreationTime = NowUTC();
}

// The Unix mode sits in the upper 16 bits, so the file type is the top four. A regular file with
// mode 0x81A4 has 8 there and gives 4; a directory has 4 and gives 2. Unknown values read as a
// regular file.
int32_t TElZipUnixFileAttributes::GetFileType() const noexcept {
  switch (Mode >> 28) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    case 8: return 4;
    case 10: return 5;
    case 12: return 6;
    default: return 4;
  }
}

void TElZipUnixFileAttributes::SetFileType(int32_t type) noexcept {
  static const uint32_t bits[] = {1, 2, 4, 6, 8, 10, 12};
  // A type outside 0 to 6 writes zero bits, which GetFileType reads back as 4. The permission bits
  // below are left alone.
  uint32_t b = type >= 0 && type <= 6 ? bits[type] : 0;
  Mode = (Mode & 0x0FFFFFFFu) | (b << 28);
}

// --- entry -----------------------------------------------------------------

TElZipArchiveDirectoryEntry::TElZipArchiveDirectoryEntry(TElZipReader* archive)
    : TElArchiveDirectoryEntry(archive) {
  // ZIP versions are stored as ten times the number, so 10 is 1.0. UpdateVersionNeeded raises them
  // to fit the features in use.
  FLocalHeader.VersionNeededToExtract = 10;
  FCentralHeader.VersionMadeBy = 20;
  FCentralHeader.VersionNeededToExtract = 10;
}

// This has to happen here: once the base destructor runs, virtual calls no longer reach this class
// and the children would go unreported. The entry itself is not reported; RemoveChild or the
// parent's ClearEntries does that.
TElZipArchiveDirectoryEntry::~TElZipArchiveDirectoryEntry() {
  // Children go first, each telling the archive.
  ClearEntries();
}

TElZipReader* TElZipArchiveDirectoryEntry::Reader() const { return static_cast<TElZipReader*>(FArchive); }

// The central header is used unless the local one alone has been read, so a newly created entry,
// with neither read, also answers from the central header.
TElZipArchiveDirectoryEntry::HeaderView TElZipArchiveDirectoryEntry::Header() const {
  if (FLocalHeaderRead && !FCentralHeaderRead)
    return {FLocalHeader.VersionNeededToExtract, FLocalHeader.GeneralPurposeFlags, FLocalHeader.CRC32,
            FLocalHeader.CompressionMethod};
  return {FCentralHeader.VersionNeededToExtract, FCentralHeader.GeneralPurposeFlags, FCentralHeader.CRC32,
          FCentralHeader.CompressionMethod};
}

std::string TElZipArchiveDirectoryEntry::GetRelativePath() const {
  // Built from the root down in one pass: a deep tree would copy each
  // prefix once per level.
  std::vector<const TElZipArchiveDirectoryEntry*> chain;
  for (auto* e = this; e != nullptr; e = e->GetParent()) chain.push_back(e);
  std::string path;
  for (size_t i = chain.size(); i-- > 0;) {
    const std::string& n = chain[i]->FName;
    if (n.empty()) continue;
    if (!path.empty() && path.back() != '/') path += '/';
    path += n;
  }
  return path;
}

// Climbs to the nearest entry whose path was recorded from a header and appends the names below
// it. A folder's result ends with '/'.
std::string TElZipArchiveDirectoryEntry::GetFullPath() const {
  std::vector<const TElZipArchiveDirectoryEntry*> chain;
  const TElZipArchiveDirectoryEntry* e = this;
  for (; e != nullptr && e->FFullPath.empty(); e = e->GetParent()) chain.push_back(e);
  std::string path = e ? e->FFullPath : std::string();
  for (size_t i = chain.size(); i-- > 0;) {
    path += Slashes(chain[i]->FName);
    // The test for an empty path keeps a nameless root from putting a '/' in front of everything.
    if (chain[i]->FIsDirectory && !path.empty()) path += '/';
  }
  return path;
}

TElZipArchiveDirectoryEntry* TElZipArchiveDirectoryEntry::FindChild(const std::string& name,
                                                                    bool caseSensitive) const {
  if (!FIsDirectory) return nullptr;
  std::string key = Slashes(DropTrailingSep(name));
  if (caseSensitive) {
    auto it = FNames.find(key);
    return it == FNames.end() ? nullptr : it->second;
  }
  // Names that differ just in case share one key here, and it leads to the child that was entered
  // first.
  auto it = FLowerNames.find(Lower(key));
  return it == FLowerNames.end() ? nullptr : it->second;
}

TElZipArchiveDirectoryEntry* TElZipArchiveDirectoryEntry::FindEntry(const std::string& path, bool caseSensitive) {
  // Down the tree one component at a time; where a folder lacks the rest, a
  // flat name holding the whole rest is tried, from the deepest level up.
  std::vector<std::pair<TElZipArchiveDirectoryEntry*, size_t>> levels;
  TElZipArchiveDirectoryEntry* node = this;
  size_t at = 0;
  TElZipArchiveDirectoryEntry* found = nullptr;
  while (node->GetIsDirectory()) {
    // One leading separator is skipped to read the component, but the rest taken from at keeps it,
    // because AddPath stores a last part such as "/a" together with its separator.
    size_t start = at < path.size() && IsSep(path[at]) ? at + 1 : at;
    size_t sep = path.find_first_of("/\\", start);
    if (sep == std::string::npos) {
      found = node->FindChild(path.substr(at), caseSensitive);
      break;
    }
    std::string_view first(path.data() + start, sep - start);
    if (first == ".") {
      at = sep + 1;
      // A path made of nothing but "./" names the starting folder itself, which is not reported as
      // found.
      if (at == path.size()) return node == this ? nullptr : node;
      continue;
    }
    auto* child = node->FindChild(std::string(first), caseSensitive);
    if (child == nullptr) {
      found = node->FindChild(path.substr(at), caseSensitive);
      break;
    }
    // A trailing separator ends the path, so "a/" returns the child "a", whether it is a file or a
    // folder.
    if (sep + 1 == path.size()) return child;
    // Remembers where this component began. If "a/b/c" fails inside folder "a", the loop below can
    // still find a child of the starting folder whose flat name is "a/b/c".
    levels.emplace_back(node, at);
    node = child;
    at = sep + 1;
  }
  // FCompoundNames tells which folders have had a child with a separator in its name, so the
  // others are skipped without a lookup.
  for (size_t i = levels.size(); found == nullptr && i-- > 0;)
    if (levels[i].first->FCompoundNames) found = levels[i].first->FindChild(path.substr(levels[i].second), caseSensitive);
  return found;
}

void TElZipArchiveDirectoryEntry::Register(TElZipArchiveDirectoryEntry* child) {
  if (Reader()) Reader()->EntryAdded(child);
}

// The order counts: the parent is set before SetName, which enters the name in the parent's
// indexes, and the archive is told last, when name and folder flag are in place. A name that is
// already taken still yields a new entry, but SetName leaves it nameless.
TElZipArchiveDirectoryEntry* TElZipArchiveDirectoryEntry::NewChild(const std::string& name) {
  auto owned = std::make_unique<TElZipArchiveDirectoryEntry>(Reader());
  auto* e = owned.get();
  e->FParent = this;
  // Read from the argument, since SetName drops the trailing separator.
  bool dir = !name.empty() && IsSep(name.back());
  AddEntry(std::move(owned));
  e->SetName(name);
  if (dir) e->SetIsDirectory(true);
  Register(e);
  return e;
}

TElZipArchiveDirectoryEntry* TElZipArchiveDirectoryEntry::AddPath(const std::string& path) {
  if (!GetIsDirectory()) return nullptr;
  // "." names the folder it stands in (tar-like tools start every name with "./").
  TElZipArchiveDirectoryEntry* node = this;
  size_t at = 0;
  int32_t depth = 0;
  for (;;) {
    size_t start = at < path.size() && IsSep(path[at]) ? at + 1 : at;
    size_t sep = path.find_first_of("/\\", start);
    // The last component makes a new entry even when the name exists, so an archive with repeated
    // names keeps one entry for each. ForcePath looks for an existing one first.
    if (sep == std::string::npos) return node->NewChild(path.substr(at));
    std::string first = path.substr(start, sep - start);
    at = sep + 1;
    if (first != ".") {
      // "." components are not counted, and neither is the final file name.
      if (++depth > kMaxZipPathDepth) TooDeep();
      // Matched with exact case, so "Doc/a" and "doc/a" end up in two folders.
      auto* child = node->FindChild(first, true);
      if (child == nullptr || !child->GetIsDirectory()) child = node->NewChild(first + "/");
      node = child;
    }
    // A path that ends in a separator, such as "a/b/", returns the folder "b" itself, existing or
    // just made.
    if (at == path.size()) return node;
  }
}

TElZipArchiveDirectoryEntry* TElZipArchiveDirectoryEntry::ForcePath(const std::string& path) {
  if (auto* e = FindEntry(path)) return e;
  return AddPath(path);
}

TElZipArchiveDirectoryEntry* TElZipArchiveDirectoryEntry::AddChild(const std::string& name) {
  if (!GetIsDirectory()) return nullptr;
  if (auto* e = FindChild(name)) return e;
  return NewChild(name);
}

// The entry must be a child of this folder: its children are cleared and the archive told before
// RemoveEntry looks for it. RemoveEntry comes last because it destroys the object the earlier
// steps still use.
bool TElZipArchiveDirectoryEntry::RemoveChild(TElZipArchiveDirectoryEntry* entry) {
  if (entry == nullptr) return false;
  entry->ClearEntries();
  if (Reader()) Reader()->EntryRemoved(entry);
  // Erased by pointer rather than by name, because a child with a repeated name is not in the
  // index and its name may belong to a sibling.
  for (auto* dict : {&FNames, &FLowerNames})
    std::erase_if(*dict, [&](auto& kv) { return kv.second == entry; });
  return RemoveEntry(entry);
}

// Works from the bottom up: the archive hears of each child after that child's own children are
// gone but while the object still exists.
void TElZipArchiveDirectoryEntry::ClearEntries() {
  for (auto& child : FEntries) {
    auto* c = static_cast<TElZipArchiveDirectoryEntry*>(child.get());
    c->ClearEntries();
    if (Reader()) Reader()->EntryRemoved(c);
  }
  FEntries.clear();
  FNames.clear();
  FLowerNames.clear();
}

void TElZipArchiveDirectoryEntry::SetName(const std::string& value) {
  std::string name = DropTrailingSep(value);
  auto* p = GetParent();
  std::string key = Slashes(name);
  // A taken name is refused silently and the old one stays; callers notice by looking at FName.
  // Setting the name the entry already has also ends here.
  if (p && p->FNames.count(key)) return;
  if (p && !FName.empty()) {
    std::string old = Slashes(FName);
    // The key is dropped just when it points to this entry, since a sibling of the same name may
    // own it.
    if (p->FNames.count(old) && p->FNames[old] == this) p->FNames.erase(old);
    if (p->FLowerNames.count(Lower(old)) && p->FLowerNames[Lower(old)] == this) p->FLowerNames.erase(Lower(old));
  }
  FName = name;
  if (p && !name.empty()) {
    p->FNames[key] = this;
    // emplace leaves an existing key alone, so lookups without case keep finding the first of
    // "README" and "readme".
    p->FLowerNames.emplace(Lower(key), this);
    if (key.find('/') != std::string::npos) p->FCompoundNames = true;
  }
  // The path follows the tree until a header names the entry again.
  FFullPath.clear();
}

void TElZipArchiveDirectoryEntry::SetIsDirectory(bool value) {
  // The early return leaves FDos as it was, which is why the loading code sets the directory
  // attribute itself where it needs it.
  if (value == GetIsDirectory()) return;
  TElArchiveDirectoryEntry::SetIsDirectory(value);
  std::string n = FName;
  FName.clear();
  // Re-entering the same name under the parent must not be refused as a clash.
  if (auto* p = GetParent()) {
    std::string key = Slashes(n);
    if (p->FNames.count(key) && p->FNames[key] == this) p->FNames.erase(key);
    if (p->FLowerNames.count(Lower(key)) && p->FLowerNames[Lower(key)] == this) p->FLowerNames.erase(Lower(key));
  }
  SetName(n);
  FDos.SetDirectoryAttribute(value);
}

uint32_t TElZipArchiveDirectoryEntry::GetCompressionMethod() const {
  uint32_t m = GetStoredMethod();
  // Method 99 marks WinZip AES; the real method is in the AES extension. 0xFFFF is returned when
  // that extension is absent.
  if (m != 99) return m;
  auto* aes = FCentralHeaderRead || !FLocalHeaderRead ? FCentralHeader.Extensions.GetWinZipAES()
                                                       : FLocalHeader.Extensions.GetWinZipAES();
  return aes ? aes->ActualCompressionMethod : 0xFFFF;
}

void TElZipArchiveDirectoryEntry::SetCompressionMethod(uint32_t method) {
  // With AES on, the headers have to keep 99, so the method goes into the extensions instead.
  if (GetWinZipAES()) {
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions})
      if (auto* aes = ext->GetWinZipAES()) aes->ActualCompressionMethod = method;
  } else {
    FLocalHeader.CompressionMethod = FCentralHeader.CompressionMethod = method;
  }
  UpdateVersionNeeded();
}

void TElZipArchiveDirectoryEntry::SetCompressionLevel(uint32_t level) {
  uint32_t m = GetCompressionMethod();
  if (m != 8 && m != 9) return;
  // Flag bits 1 and 2 tell how hard the deflate methods tried: level 9 gives 2, level 6 gives 0,
  // level 4 gives 4 and level 1 gives 6. Other methods use these bits differently, hence the
  // return above.
  uint32_t bits = level >= 8 ? 2 : level >= 6 ? 0 : level >= 3 ? 4 : 6;
  SetFlags((GetFlags() & ~6u) | bits);
}

void TElZipArchiveDirectoryEntry::SetWinZipAES(bool value) {
  if (value == GetWinZipAES()) return;
  if (value) {
    // Read before the headers are overwritten with 99, or the real method would be lost.
    uint32_t m = GetStoredMethod();
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions}) {
      auto* aes = static_cast<TElZipEntityWinZipAESExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x9901)));
      aes->ActualCompressionMethod = m;
    }
    FLocalHeader.CompressionMethod = FCentralHeader.CompressionMethod = 99;
  } else {
    // Read while the AES extension still exists. If it was missing, the 0xFFFF answer is replaced
    // by 0, the stored method.
    uint32_t m = GetCompressionMethod();
    FLocalHeader.CompressionMethod = FCentralHeader.CompressionMethod = m == 0xFFFF ? 0 : m;
    FLocalHeader.Extensions.RemoveExtension(0x9901, -1);
    FCentralHeader.Extensions.RemoveExtension(0x9901, -1);
  }
}

uint32_t TElZipArchiveDirectoryEntry::GetAESKeyBits() const {
  if (!GetWinZipAES()) return 0;
  auto* aes = FCentralHeader.Extensions.GetWinZipAES();
  if (!aes) aes = FLocalHeader.Extensions.GetWinZipAES();
  if (!aes) return 0;
  switch (aes->Strength) {
    case 1: return 128;
    case 2: return 192;
    case 3: return 256;
    default: return aes->Strength;
  }
}

void TElZipArchiveDirectoryEntry::SetAESKeyBits(uint32_t bits) {
  if (!GetWinZipAES()) return;
  if (bits != 128 && bits != 192 && bits != 256)
    throw EElZipFatalError(SB_ZIP_ERROR_INVALID_PROPERTY, "Invalid property value");
  // Maps 128, 192 and 256 to strengths 1, 2 and 3, the reverse of GetAESKeyBits.
  for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions})
    if (auto* aes = ext->GetWinZipAES()) aes->Strength = bits / 64 - 1;
}

uint32_t TElZipArchiveDirectoryEntry::GetAESVersion() const {
  if (!GetWinZipAES()) return 0;
  auto* aes = FCentralHeader.Extensions.GetWinZipAES();
  if (!aes) aes = FLocalHeader.Extensions.GetWinZipAES();
  return aes ? aes->VendorVersion : 0;
}

void TElZipArchiveDirectoryEntry::SetAESVersion(uint32_t version) {
  if (!GetWinZipAES()) return;
  if (version != 1 && version != 2) throw EElZipFatalError(SB_ZIP_ERROR_INVALID_PROPERTY, "Invalid property value");
  for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions})
    if (auto* aes = ext->GetWinZipAES()) aes->VendorVersion = version;
}

// --- sizes -----------------------------------------------------------------

int64_t TElZipArchiveDirectoryEntry::GetCompressedSize() {
  bool local = FLocalHeaderRead && !FCentralHeaderRead;
  // 0xFFFFFFFF in the 32-bit field means that the real size is in the Zip64 extension. Without
  // that extension the number is taken literally.
  uint32_t v = local ? FLocalHeader.CompressedSize : FCentralHeader.CompressedSize;
  auto* z = (local ? FLocalHeader.Extensions : FCentralHeader.Extensions).GetZip64Info();
  // A 64-bit value beyond the signed range is no size any file has.
  if (v == 0xFFFFFFFF && z) return int64_t(std::min<uint64_t>(z->CompressedSize, INT64_MAX));
  return v;
}

int64_t TElZipArchiveDirectoryEntry::GetSize() {
  bool local = FLocalHeaderRead && !FCentralHeaderRead;
  uint32_t v = local ? FLocalHeader.UncompressedSize : FCentralHeader.UncompressedSize;
  auto* z = (local ? FLocalHeader.Extensions : FCentralHeader.Extensions).GetZip64Info();
  if (v == 0xFFFFFFFF && z) return int64_t(std::min<uint64_t>(z->UncompressedSize, INT64_MAX));
  return v;
}

void TElZipArchiveDirectoryEntry::SetCompressedSize(int64_t value) {
  // The limit is one below the marker value 0xFFFFFFFF. Both sizes move to Zip64 together: with a
  // size of 5 GiB, a compressed size of 1000 also goes into the extension and its field holds the
  // marker.
  if (uint64_t(value) > 0xFFFFFFFEu || uint64_t(GetSize()) > 0xFFFFFFFEu) {
    FLocalHeader.CompressedSize = FCentralHeader.CompressedSize = 0xFFFFFFFF;
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions}) {
      auto* z = static_cast<TElZipEntityZip64InfoExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x0001)));
      z->CompressedSize = uint64_t(value);
    }
  } else {
    FLocalHeader.CompressedSize = FCentralHeader.CompressedSize = uint32_t(value);
    // An extension that is already there is kept and updated, so the two places cannot disagree.
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions})
      if (auto* z = ext->GetZip64Info()) z->CompressedSize = uint64_t(value);
  }
}

void TElZipArchiveDirectoryEntry::SetSize(int64_t value) {
  if (uint64_t(value) > 0xFFFFFFFEu) {
    // Taken before the Zip64 extension is added, so that the new extension cannot influence the
    // answer.
    int64_t compressed = GetCompressedSize();
    FLocalHeader.UncompressedSize = FCentralHeader.UncompressedSize = 0xFFFFFFFF;
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions}) {
      auto* z = static_cast<TElZipEntityZip64InfoExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x0001)));
      z->UncompressedSize = uint64_t(value);
    }
    // Called after the size is in place: SetCompressedSize then sees a large GetSize and moves the
    // compressed size into the extension as well.
    SetCompressedSize(compressed);
  } else {
    FLocalHeader.UncompressedSize = FCentralHeader.UncompressedSize = uint32_t(value);
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions})
      if (auto* z = ext->GetZip64Info()) z->UncompressedSize = uint64_t(value);
  }
}

int64_t TElZipArchiveDirectoryEntry::GetLocalHeaderOffset() const {
  // An entry known just from its local header answers with the position of that header.
  if (FLocalHeaderRead && !FCentralHeaderRead) return FLocalHeader.Offset;
  uint32_t v = FCentralHeader.LocalHeaderOffset;
  auto* z = FCentralHeader.Extensions.GetZip64Info();
  if (v == 0xFFFFFFFF && z) return int64_t(std::min<uint64_t>(z->LocalHeaderOffset, INT64_MAX));
  return v;
}

void TElZipArchiveDirectoryEntry::SetLocalHeaderOffset(int64_t value) {
  // The local header has no field for its own offset, so the central header alone is changed.
  auto& ext = FCentralHeader.Extensions;
  if (uint64_t(value) > 0xFFFFFFFEu) {
    FCentralHeader.LocalHeaderOffset = 0xFFFFFFFF;
    auto* z = static_cast<TElZipEntityZip64InfoExtension*>(ext.GetItem(ext.IndexOfOrAdd(0x0001)));
    z->LocalHeaderOffset = uint64_t(value);
  } else {
    FCentralHeader.LocalHeaderOffset = uint32_t(value);
    if (auto* z = ext.GetZip64Info()) z->LocalHeaderOffset = uint64_t(value);
  }
}

// --- times -----------------------------------------------------------------

TDateTime TElZipArchiveDirectoryEntry::GetModificationTime() {
  // Host system 3 is Unix. The DOS time serves when no Unix time was loaded or set.
  if (GetHostSystem() == 3 && FUnix.HasModificationTime) return FUnix.ModificationTime;
  return FDos.GetModificationTime();
}
void TElZipArchiveDirectoryEntry::SetModificationTime(TDateTime value) {
  // Written for every host, because the headers themselves have just the DOS date and time fields.
  FDos.SetModificationTime(value);
  if (GetHostSystem() == 3) FUnix.SetModificationTime(value);
}
TDateTime TElZipArchiveDirectoryEntry::GetCreationTime() {
  // 0 stands for an unknown time.
  return GetHostSystem() == 3 && FUnix.HasCreationTime ? FUnix.CreationTime : 0;
}
TDateTime TElZipArchiveDirectoryEntry::GetAccessTime() {
  return GetHostSystem() == 3 && FUnix.HasAccessTime ? FUnix.AccessTime : 0;
}
void TElZipArchiveDirectoryEntry::SetCreationTime(TDateTime value) {
  if (GetHostSystem() == 3) FUnix.SetCreationTime(value);
}
void TElZipArchiveDirectoryEntry::SetAccessTime(TDateTime value) {
  if (GetHostSystem() == 3) FUnix.SetAccessTime(value);
}

// --- headers ---------------------------------------------------------------

void TElZipArchiveDirectoryEntry::UpdateVersionNeeded() {
  uint32_t m = GetCompressionMethod();
  uint32_t v = m == 8 ? 20 : 10;
  if (m == 9) v = std::max(v, 21u);
  if (FLocalHeader.Extensions.GetZip64Info() || FCentralHeader.Extensions.GetZip64Info()) v = std::max(v, 45u);
  if (m == 12) v = std::max(v, 46u);
  if (m == 14) v = std::max(v, 63u);
  if (GetEncrypted() && GetStrongEncrypted()) {
    uint32_t a = FStrong.AlgID;
    if (a == 0x6601 || a == 0x6602 || a == 0x6603 || a == 0x6609 || a == 0x6801) v = std::max(v, 50u);
    if (a == 0x660E || a == 0x660F || a == 0x6610 || a == 0x6702) v = std::max(v, 51u);
    if (a == 0x6720 || a == 0x6721) v = std::max(v, 63u);
    // Raises to 61 but leaves a 63 from an earlier test alone.
    if ((FStrong.Flags & 0x100) && v <= 60) v = 61;
  }
  SetVersionNeeded(v);
}

void TElZipArchiveDirectoryEntry::UpdateHeaders() {
  FLocalHeader.LastModTime = FCentralHeader.LastModTime = FDos.GetDosTime();
  FLocalHeader.LastModDate = FCentralHeader.LastModDate = FDos.GetDosDate();
  ByteArray stored;
  uint32_t flags = GetFlags();
  // The UTF-8 flag and the bytes are changed together, since a reader picks the decoding of the
  // name by that flag.
  if (Reader() && Reader()->UsesUTF8Names()) {
    stored = BytesOf(GetFullPath());
    flags |= ZIP_FLAG_UTF8;
  } else {
    stored = Reader() ? Reader()->EncodeName(GetFullPath()) : BytesOf(GetFullPath());
    flags &= ~ZIP_FLAG_UTF8;
  }
  SetFlags(flags);
  FLocalHeader.FileName = FCentralHeader.FileName = stored;
  uint32_t host = GetHostSystem();
  if (host == 0) {
    FCentralHeader.ExternalAttributes = FDos.Attributes;
    // For DOS entries the attribute decides: a directory bit set or cleared in FDos changes the
    // entry's kind here.
    SetIsDirectory(FDos.GetDirectoryAttribute());
  } else if (host == 3) {
    FCentralHeader.ExternalAttributes = FUnix.Mode;
    if (FUnix.HasModificationTime || FUnix.HasAccessTime || FUnix.HasCreationTime) {
      // A timestamp extension that came with the local header is left as it is; this block fills
      // in a missing one.
      if (!FLocalHeader.Extensions.GetExtendedTimestamp()) {
        auto& ext = FLocalHeader.Extensions;
        auto* ts = static_cast<TElZipEntityExtendedTimestampExtension*>(ext.GetItem(ext.IndexOfOrAdd(0x5455)));
        // Starts from no flags, so just the times the entry really has are announced.
        ts->Flags = 0;
        ts->SetHasModificationTime(FUnix.HasModificationTime);
        ts->SetHasAccessTime(FUnix.HasAccessTime);
        ts->SetHasCreationTime(FUnix.HasCreationTime);
        ts->ModificationTime = LocalToUnix(FUnix.ModificationTime);
        ts->AccessTime = LocalToUnix(FUnix.AccessTime);
        ts->CreationTime = LocalToUnix(FUnix.CreationTime);
      }
      if (!FCentralHeader.Extensions.GetExtendedTimestamp() && FUnix.HasModificationTime) {
        auto& ext = FCentralHeader.Extensions;
        auto* ts = static_cast<TElZipEntityExtendedTimestampExtension*>(ext.GetItem(ext.IndexOfOrAdd(0x5455)));
        // The central form carries the modification time alone, so the flag is fixed at 1 and
        // nothing is added when that time is unknown.
        ts->Flags = 1;
        ts->CentralForm = true;
        ts->ModificationTime = LocalToUnix(FUnix.ModificationTime);
      }
    }
    if (FUnix.HasOwner) {
      for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions}) {
        auto* ids = static_cast<TElZipEntityUIDAndGIDExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x7875)));
        ids->UID = FUnix.UID;
        ids->GID = FUnix.GID;
      }
    }
  }
  // Host 10 is NTFS. Its extension keeps file times far finer than the two-second DOS field. A
  // time the entry lacks leaves the tag's value untouched.
  if ((host == 0 || host == 10) && (FDos.HasModificationTime || FDos.HasAccessTime || FDos.HasCreationTime)) {
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions}) {
      auto* ntfs = static_cast<TElZipEntityNTFSExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x000a)));
      auto* t = static_cast<TElZipNTFSTag1*>(ntfs->GetTagItem(ntfs->IndexOfOrAddTag(1)));
      if (FDos.HasModificationTime) {
        t->ModificationTime = DateTimeToFileTime(FDos.ModificationTime);
        t->HasModificationTime = true;
      }
      if (FDos.HasAccessTime) {
        t->AccessTime = DateTimeToFileTime(FDos.AccessTime);
        t->HasAccessTime = true;
      }
      if (FDos.HasCreationTime) {
        t->CreationTime = DateTimeToFileTime(FDos.CreationTime);
        t->HasCreationTime = true;
      }
    }
  }
  if (HasStrongEncryptionData) {
    for (auto* ext : {&FLocalHeader.Extensions, &FCentralHeader.Extensions}) {
      auto* se = static_cast<TElZipEntityStrongEncryptionExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x0017)));
      se->AlgID = FStrong.AlgID;
      se->BitLen = FStrong.BitLen;
      se->Flags = FStrong.Flags;
    }
  }
  UpdateVersionNeeded();
}

void TElZipArchiveDirectoryEntry::ApplyName(const ByteArray& stored, uint32_t flags) {
  // A local header does not say which host wrote it, so 0 is passed for its name. The address
  // comparison recognizes a call from LoadFromCentralHeader, which runs before FCentralHeaderRead
  // is set.
  std::string full = Reader() ? Reader()->DecodeName(stored, flags & ZIP_FLAG_UTF8, FCentralHeaderRead || &stored == &FCentralHeader.FileName ? GetHostSystem() : 0) : StringOf(stored);
  FStoredPath = full;
  bool dir = !full.empty() && IsSep(full.back());
  std::string trimmed = DropTrailingSep(full);
  size_t sep = trimmed.find_last_of("/\\");
  std::string name = sep == std::string::npos ? trimmed : trimmed.substr(sep + 1);
  // The tree already named the entry; a repeated name that the parent's
  // dictionaries refuse is still the entry's own name.
  if (FName.empty() && !name.empty()) {
    // With flat names "docs/a.txt" stays whole as the entry's name; otherwise the name is "a.txt"
    // and the tree supplies the folder.
    std::string want = Reader() && Reader()->GetFlatNames() ? trimmed : name;
    SetName(want);
    if (FName.empty()) FName = want;
  }
  if (dir) SetIsDirectory(true);
  // Assigned last, because SetName and SetIsDirectory both clear it.
  FFullPath = Slashes(full);
}

void TElZipArchiveDirectoryEntry::LoadNTFSTimes(const TElZipEntityExtensions& ext) {
  auto* ntfs = ext.GetNTFS();
  if (!ntfs) return;
  if (auto* t = ntfs->GetTimes()) {
    if (t->HasModificationTime) {
      // Written directly rather than through SetModificationTime, which would encode DosDateTime
      // anew and lose the value read from the header.
      FDos.ModificationTime = FileTimeToDateTime(t->ModificationTime);
      FDos.HasModificationTime = true;
    }
    if (t->HasAccessTime) FDos.SetAccessTime(FileTimeToDateTime(t->AccessTime));
    if (t->HasCreationTime) FDos.SetCreationTime(FileTimeToDateTime(t->CreationTime));
  }
}

void TElZipArchiveDirectoryEntry::LoadCommonFields(uint32_t host, const TElZipEntityExtensions& ext) {
  if (host == 0 || host == 10) LoadNTFSTimes(ext);
  if (auto* se = ext.GetStrongEncryption()) {
    FStrong.AlgID = se->AlgID;
    FStrong.BitLen = se->BitLen;
    FStrong.Flags = se->Flags;
    // Makes UpdateHeaders write these values back into both headers.
    HasStrongEncryptionData = true;
  }
}

void TElZipArchiveDirectoryEntry::LoadFromLocalHeader(const TElZipLocalFileHeader& header) {
  FLocalHeader.Assign(&header);
  FLocalHeader.OnRead = nullptr;
  // With masked headers the local fields do not hold the real values, so the header is stored but
  // nothing is derived from it.
  if (!(header.GeneralPurposeFlags & ZIP_FLAG_MASKED_HEADERS)) {
    // Once the central header has been read, its name and DOS time take precedence over the local
    // ones.
    if (!FCentralHeaderRead) ApplyName(header.FileName, header.GeneralPurposeFlags);
    if (!FCentralHeaderRead) FDos.DosDateTime = header.LastModDate << 16 | header.LastModTime;
    uint32_t host = FCentralHeaderRead ? GetHostSystem() : 0;
    if (host == 0) FDos.SetDirectoryAttribute(GetIsDirectory());
    if (host == 3) {
      FDos.SetDirectoryAttribute(GetIsDirectory());
      // The local timestamp can hold all three times, so it may add access and creation times that
      // the central form lacks.
      if (auto* ts = header.Extensions.GetExtendedTimestamp()) {
        if (ts->HasModificationTime()) FUnix.SetModificationTime(UnixToLocal(ts->ModificationTime));
        if (ts->HasAccessTime()) FUnix.SetAccessTime(UnixToLocal(ts->AccessTime));
        if (ts->HasCreationTime()) FUnix.SetCreationTime(UnixToLocal(ts->CreationTime));
      } else if (auto* u1 = FCentralHeader.Extensions.GetUnix1()) {
        FUnix.SetAccessTime(UnixToLocal(u1->AccessTime));
        FUnix.SetModificationTime(UnixToLocal(u1->ModificationTime));
        if (u1->HasUIDAndGID) {
          FUnix.SetUID(u1->UID);
          FUnix.SetGID(u1->GID);
        }
      }
    }
    LoadCommonFields(host, header.Extensions);
  }
  FLocalHeaderRead = true;
}

void TElZipArchiveDirectoryEntry::LoadFromCentralHeader(const TElZipCentralFileHeader& header) {
  FCentralHeader.Assign(&header);
  FCentralHeader.OnRead = nullptr;
  FDos.DosDateTime = header.LastModDate << 16 | header.LastModTime;
  // Passes the entry's own copy of the name, not the one in header, because ApplyName recognizes
  // the central header by that address.
  ApplyName(FCentralHeader.FileName, header.GeneralPurposeFlags);
  bool pathIsDir = !FStoredPath.empty() && IsSep(FStoredPath.back());
  uint32_t host = GetHostSystem();
  if (host == 0) {
    FDos.Attributes = uint8_t(header.ExternalAttributes);
    if (FDos.GetDirectoryAttribute()) SetIsDirectory(true);
  } else if (host == 3) {
    FUnix.Mode = header.ExternalAttributes;
    // The DOS attributes are derived from the Unix mode so that both views agree.
    FDos.Attributes = FUnix.GetDosAttributes();
    if (FUnix.GetFileType() == 2) SetIsDirectory(true);
    // The UID and GID extension is preferred; the older Unix extension is asked when it is absent.
    if (auto* ids = header.Extensions.GetUIDAndGID()) {
      FUnix.SetUID(ids->UID);
      FUnix.SetGID(ids->GID);
    } else if (auto* u2 = header.Extensions.GetUnix2(); u2 && u2->HasIDs) {
      FUnix.SetUID(u2->UID);
      FUnix.SetGID(u2->GID);
    }
    if (auto* ts = header.Extensions.GetExtendedTimestamp()) {
      if (ts->HasModificationTime()) FUnix.SetModificationTime(UnixToLocal(ts->ModificationTime));
      if (ts->HasAccessTime()) FUnix.SetAccessTime(UnixToLocal(ts->AccessTime));
      if (ts->HasCreationTime()) FUnix.SetCreationTime(UnixToLocal(ts->CreationTime));
    } else if (auto* u1 = header.Extensions.GetUnix1()) {
      FUnix.SetAccessTime(UnixToLocal(u1->AccessTime));
      FUnix.SetModificationTime(UnixToLocal(u1->ModificationTime));
    }
  } else {
    // Attributes of other hosts are not interpreted, so the trailing separator of the stored path
    // is what marks a folder.
    if (pathIsDir) SetIsDirectory(true);
    FDos.SetDirectoryAttribute(GetIsDirectory());
  }
  if ((host == 0 || host == 3) && pathIsDir) SetIsDirectory(true);
  LoadCommonFields(host, header.Extensions);
  // From here on Header and the size and offset getters answer from the central header, even if a
  // local one was read earlier.
  FCentralHeaderRead = true;
}

}  // namespace ovik
