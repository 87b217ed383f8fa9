/*
 * Turns ZIP directory entries and files waiting to be added into records, and keeps the list
 * holding them consistent while records are renamed, marked or removed. AssignFile fills a record
 * from an entry and marks it as archived; from then on it can be marked for deletion, but a
 * checking list refuses to drop it. Records and list call each other: a record asks its owner to
 * remove it, and the owner has a folder record delete what lies beneath it. FInternalAction
 * suspends the list's checks during such calls, and simple mode turns them off for good. The last
 * part maps strong-encryption names, ids and key lengths through one table.
 */
#include "components/asic/archived_file.h"

#include "components/core/dav_utils.h"
#include "containers/vfs/disk_adapter.h"
#include "containers/zip/zip_entry.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kErrCannotModify = SB_ERROR_INVALID_VALUE;
constexpr int32_t kErrUnsupportedSource = SB_ERROR_FACILITY_ARCHIVE + 4;
constexpr int32_t kErrUnsupportedAction = SB_ERROR_FACILITY_ARCHIVE + 5;
constexpr int32_t kErrCannotDelete = SB_ERROR_FACILITY_ARCHIVE + 6;
constexpr int32_t kErrAlreadyContains = SB_ERROR_FACILITY_ARCHIVE + 7;

bool IsPathSeparator(char c) noexcept { return c == '/' || c == '\\'; }

// Stored paths get one separator style, which lets DeleteChildren compare plain prefixes.
std::string Backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// The path without one trailing separator, and where its last part begins.
std::string_view WithoutTrailingSeparator(std::string_view path) {
  // One separator at most is dropped: "docs\a\" becomes "docs\a".
  if (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
  return path;
}

size_t LastSeparator(std::string_view path) {
  // The index is unsigned, so the test comes before the decrement; an empty path skips the loop
  // and gives npos.
  for (size_t i = path.size(); i-- > 0;)
    if (IsPathSeparator(path[i])) return i;
  return std::string_view::npos;
}

// Marks a record's lists as busy for the length of one scope.
class TInternalActionScope {
public:
  // FOld takes the flag's value before the body sets it, so an inner scope puts back true and only
  // the outermost one restores false.
  explicit TInternalActionScope(bool& flag) : FFlag(flag), FOld(flag) { FFlag = true; }
  ~TInternalActionScope() { FFlag = FOld; }
  TInternalActionScope(const TInternalActionScope&) = delete;
  TInternalActionScope& operator=(const TInternalActionScope&) = delete;

private:
  bool& FFlag;
  bool FOld;
};

struct TZipAlgorithm {
  uint32_t Id;
  const char* Name;
  uint32_t KeyLength;
  const char* Alias;
  bool ByName;  // the name leads to this id (not so for the second "RC2")
};

// Key lengths are in bits. Two ids share the name "RC2", and ByName settles which of them a lookup
// by name returns.
constexpr TZipAlgorithm kZipAlgorithms[] = {
    {0x6601, "DES", 64, nullptr, true},          {0x6602, "RC2", 64, nullptr, false},
    {0x6603, "3DES", 192, "3DES168", true},      {0x6609, "3DES112", 128, nullptr, true},
    {0x660E, "AES128", 128, nullptr, true},      {0x660F, "AES192", 192, nullptr, true},
    {0x6610, "AES256", 256, nullptr, true},      {0x6702, "RC2", 64, nullptr, true},
    {0x6720, "BLOWFISH", 128, nullptr, true},    {0x6721, "TWOFISH", 128, nullptr, true},
    {0x6801, "RC4", 64, nullptr, true},
};

}  // namespace

// --- CArchivedFile -------------------------------------------------------------

std::unique_ptr<CDavContainerComponentBase> CArchivedFile::CreateInstance() {
  return std::make_unique<CArchivedFile>();
}

// The copy takes over owner, reader and archive state as they are, so it still points at the
// source's collection until AfterAdd of a list that isn't in simple mode sets another. A null
// Source fails the cast and raises like a wrong type.
void CArchivedFile::Assign(CDavContainerComponentBase* Source) {
  auto* s = dynamic_cast<CArchivedFile*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  if (s == this) return;
  FOwner = s->FOwner;
  FPath = s->FPath;
  FMTime = s->FMTime;
  FSize = s->FSize;
  FCompressedSize = s->FCompressedSize;
  FDirectory = s->FDirectory;
  FEncryptionType = s->FEncryptionType;
  FEncryptionAlgorithm = s->FEncryptionAlgorithm;
  FEncryptionKeyLength = s->FEncryptionKeyLength;
  FSigned = s->FSigned;
  FSignatureCount = s->FSignatureCount;
  FLocalPath = s->FLocalPath;
  FLocalModifyTime = s->FLocalModifyTime;
  FDataSource = s->FDataSource;
  FAction = s->FAction;
  FCheckAction = s->FCheckAction;
  FReader = s->FReader;
  FInArchive = s->FInArchive;
}

// Refills a record from a directory entry. Owner, action, data source and local path keep their
// values, while algorithm and key length are reset first so that nothing stays from an earlier
// entry.
void CArchivedFile::AssignFile(TElZipArchiveDirectoryEntry* Source) {
  FPath = Backslashed(Source->GetFullPath());
  FMTime = Source->GetModificationTime();
  FSize = Source->GetSize();
  FCompressedSize = Source->GetCompressedSize();
  FDirectory = Source->GetIsDirectory();
  FEncryptionAlgorithm.clear();
  FEncryptionKeyLength = 0;
  if (!Source->GetEncrypted()) {
    FEncryptionType = aetNoEncryption;
  } else if (Source->GetWinZipAES()) {
    FEncryptionType = aetWinZip;
    FEncryptionKeyLength = Source->GetAESKeyBits();
  } else if (Source->GetStrongEncrypted()) {
    FEncryptionType = aetStrong;
    // Without the strong-encryption data the record still says aetStrong, with an empty algorithm
    // name and key length 0.
    if (Source->HasStrongEncryptionData) {
      const TElZipStrongEncryptionInfo& info = Source->GetStrongEncryptionData();
      FEncryptionAlgorithm = CArchiveUtils::GetEncryptionAlgorithm(info.AlgID);
      FEncryptionKeyLength = info.BitLen;
    }
  } else {
    FEncryptionType = aetGeneric;
  }
  // The ZIP layer reads no per-entry signatures.
  FSigned = false;
  FSignatureCount = 0;
  FInArchive = true;
}

// A source other than a file counts as changed, and a missing local path as unchanged. Otherwise
// the disk time must be strictly later than the record's; equal times mean no update.
bool CArchivedFile::IsNeedUpdate() {
  if (FDataSource != fdsFile) return true;
  if (FLocalPath.empty()) return false;
  // Zero stands for "not read yet", so the disk is asked again only while no time has been
  // obtained.
  if (FLocalModifyTime == 0) {
    TElDiskFileSystemAdapter adapter;
    TDateTime creation = 0, modification = 0, access = 0;
    try {
      if (adapter.GetFileTimes(FLocalPath, creation, modification, access) == 0) FLocalModifyTime = modification;
    } catch (const Exception&) {
      // an unreadable file keeps the time empty
    }
  }
  return FLocalModifyTime > FMTime;
}

// An archived record is marked directly, without SetAction's checks and without touching the
// records under a folder. A new record without an owner is left as it is.
void CArchivedFile::DeleteFile() {
  if (FInArchive) {
    FAction = atDelete;
    return;
  }
  if (FOwner) FOwner->InternalRemove(this);  // frees this record
}

// For "docs\a\" the folder is "docs"; a path with no separator inside gives an empty string.
std::string CArchivedFile::GetFolder() const {
  std::string_view p = WithoutTrailingSeparator(FPath);
  size_t i = LastSeparator(p);
  return i == std::string_view::npos ? std::string() : std::string(p.substr(0, i));
}

// The counterpart of GetFolder: "docs\a\" gives "a", and a path without a separator is returned
// whole.
std::string CArchivedFile::GetFileName() const {
  std::string_view p = WithoutTrailingSeparator(FPath);
  size_t i = LastSeparator(p);
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

void CArchivedFile::SetFileName(const std::string& Value) {
  // The comparison ignores case and precedes the archive check, so setting the same name on an
  // archived record raises nothing, and a change of case alone has no effect.
  if (SameText(Value, GetFileName())) return;
  if (FInArchive) CDavUtils::RaiseException(kErrCannotModify, "Cannot modify file in archive");
  std::string folder = GetFolder();
  std::string path = folder;
  // A separator is added only when neither side brings one: "docs" and "b.txt" give "docs\b.txt",
  // while an empty folder leaves just the name.
  if (!folder.empty() && !Value.empty() && !IsPathSeparator(folder.back()) && !IsPathSeparator(Value.front()))
    path += '\\';
  path += Value;
  FPath = Backslashed(std::move(path));
}

std::string CArchivedFile::GetMTime() const { return CDavUtils::DateTimeToString(FMTime); }

void CArchivedFile::SetMTime(const std::string& Value) {
  if (FInArchive) CDavUtils::RaiseException(kErrCannotModify, "Cannot modify file in archive");
  FMTime = CDavUtils::StringToDateTime(Value);
}

void CArchivedFile::SetDataSource(int32_t Value) {
  if (Value < fdsFile || Value > fdsBuffer) CDavUtils::RaiseException(kErrUnsupportedSource, "Unsupported source");
  FDataSource = Value;
}

// The range test applies to every record, the finer rules only while FCheckAction is set. Then a
// reader's record accepts extract or skip, a new record accepts add, and an archived one accepts
// everything but extract and skip.
void CArchivedFile::SetAction(int32_t Value) {
  bool ok = Value >= atAdd && Value <= atSkip;
  if (ok && FCheckAction) {
    bool extractOrSkip = Value == atExtract || Value == atSkip;
    if (FReader)
      ok = extractOrSkip;
    else if (!FInArchive)
      ok = Value == atAdd;
    else
      ok = !extractOrSkip;
  }
  if (!ok) CDavUtils::RaiseException(kErrUnsupportedAction, "Unsupported action");
  // Setting the same action again stops here, so a folder already marked atDelete doesn't walk its
  // children a second time.
  if (Value == FAction) return;
  FAction = Value;
  // Marking a folder carries over to what lies under it, unless the owner is in the middle of its
  // own removal.
  if (Value == atDelete && FDirectory && FOwner && !FOwner->FInternalAction) DeleteChildren();
}

void CArchivedFile::DeleteChildren() {
  // A folder read from an archive keeps its trailing separator; one
  // separator ends the prefix either way.
  std::string prefix = Backslashed(std::string(WithoutTrailingSeparator(FPath))) + '\\';
  // Both callers make sure that FOwner is set before they come here.
  CArchivedFileCollection* owner = FOwner;
  int32_t i = 0;
  while (i < owner->GetCount()) {
    auto* f = dynamic_cast<CArchivedFile*>(owner->GetItem(i));
    // The separator ending the prefix keeps siblings apart: "docs\" matches "docs\x\y.txt" but not
    // "docs2\a.txt". Matches at any depth are found in this one pass, so subfolders need no
    // recursion.
    if (f && f != this && f->FPath.starts_with(prefix)) {
      // This has to be worked out before DeleteFile, which may free the record.
      bool removed = !f->FInArchive && f->FOwner == owner;
      f->DeleteFile();
      if (removed) continue;  // the next record moved into this index
    }
    ++i;
  }
}

// --- CArchivedFileCollection ---------------------------------------------------

CArchivedFileCollection::~CArchivedFileCollection() {
  // With the flag set Checking() is false, so BeforeClear lets archived records go instead of
  // raising from a destructor.
  FInternalAction = true;  // the list goes with everything in it
  Clear();
}

// A null item is returned as null; an item of another class throws.
CArchivedFile* CArchivedFileCollection::GetFile(int32_t Index) {
  CDavContainerComponentBase* item = GetItem(Index);
  auto* f = dynamic_cast<CArchivedFile*>(item);
  if (item && !f) throw EInvalidCast("Invalid class typecast");
  return f;
}

std::unique_ptr<CDavCollectionComponentBase> CArchivedFileCollection::CreateInstance() {
  return std::make_unique<CArchivedFileCollection>();
}

std::unique_ptr<CDavContainerComponentBase> CArchivedFileCollection::CreateElementInstance() {
  return std::make_unique<CArchivedFile>();
}

void CArchivedFileCollection::Assign(CDavCollectionComponentBase* Source) {
  if (!dynamic_cast<CArchivedFileCollection*>(Source)) CDavUtils::RaiseInvalidObjectTypeException();
  CDavCollectionComponentBase::Assign(Source);
}

// A single archived record is enough to refuse the clearing of a checking list.
void CArchivedFileCollection::BeforeClear() {
  if (!Checking()) return;
  for (auto* e : Elements()) {
    auto* f = dynamic_cast<CArchivedFile*>(e);
    if (f && f->FInArchive) CDavUtils::RaiseException(kErrCannotDelete, "Cannot delete file in archive");
  }
}

// Paths are compared without regard to case, so "A.txt" is refused when "a.txt" is present. Each
// addition scans the whole list.
void CArchivedFileCollection::BeforeAdd(CDavComponentBase* value) {
  if (!Checking()) return;
  auto* n = dynamic_cast<CArchivedFile*>(value);
  if (!n) return;
  for (auto* e : Elements()) {
    auto* f = dynamic_cast<CArchivedFile*>(e);
    if (f && SameText(f->FPath, n->FPath))
      CDavUtils::RaiseException(kErrAlreadyContains, "The archive already contains file with this name");
  }
}

void CArchivedFileCollection::AfterAdd(int32_t index, CDavContainerComponentBase* element) {
  (void)index;
  // In simple mode a record keeps the owner and reader flag it came with, so it may have no owner
  // at all.
  if (FSimpleMode) return;
  if (auto* f = dynamic_cast<CArchivedFile*>(element)) {
    f->FOwner = this;
    f->FReader = FReader;
  }
}

void CArchivedFileCollection::BeforeRemoveRecord(CArchivedFile* file) {
  if (!file) return;
  if (file->FInArchive) CDavUtils::RaiseException(kErrCannotDelete, "Cannot delete file in archive");
  // The folder's new records leave the list here, and its archived ones are marked atDelete.
  if (file->FDirectory && file->FOwner == this) file->DeleteChildren();
}

void CArchivedFileCollection::BeforeRemove(CDavComponentBase* value) {
  if (Checking()) BeforeRemoveRecord(dynamic_cast<CArchivedFile*>(value));
}

void CArchivedFileCollection::RemoveAt(int32_t index) {
  if (Checking() && index >= 0 && index < int32_t(Elements().size())) {
    if (auto* f = dynamic_cast<CArchivedFile*>(Elements()[size_t(index)])) {
      BeforeRemoveRecord(f);
      // With the folder at index 3 and a new child at index 1, removing the child leaves the
      // folder at 2; the old index would hit another record.
      index = IndexOf(f);  // records removed under a folder may have moved it
    }
  }
  CDavCollectionComponentBase::RemoveAt(index);
}

void CArchivedFileCollection::InternalRemove(CArchivedFile* file) {
  int32_t i = IndexOf(file);
  if (i < 0) return;
  // RemoveAt then skips BeforeRemoveRecord, so removing a folder this way doesn't start another
  // walk over its children. The flag belongs to the list and outlives the freed record.
  TInternalActionScope scope(FInternalAction);
  RemoveAt(i);
}

// --- CArchiveUtils -------------------------------------------------------------

uint32_t CArchiveUtils::GetEncryptionAlgorithm(const std::string& Value) {
  for (const auto& a : kZipAlgorithms) {
    if (!a.ByName) continue;
    // "aes128" and "26126" both give 0x660E, and "3DES168" reaches 0x6603 through its alias.
    if (SameText(Value, a.Name) || (a.Alias && SameText(Value, a.Alias)) || Value == IntToStr(a.Id)) return a.Id;
  }
  return 0xFFFF;
}

std::string CArchiveUtils::GetEncryptionAlgorithm(uint32_t Value) {
  // ByName plays no part here, so 0x6602 gives "RC2", and looking that name up again gives 0x6702.
  for (const auto& a : kZipAlgorithms)
    if (a.Id == Value) return a.Name;
  return "Unknown";
}

uint32_t CArchiveUtils::GetEncryptionKeyLengthByAlgorithm(uint32_t Value) {
  for (const auto& a : kZipAlgorithms)
    if (a.Id == Value) return a.KeyLength;
  // Zero means that the id isn't in the table.
  return 0;
}

}  // namespace ovik
