#pragma once
// One node of a ZIP archive's tree: a file or directory with its local and
// central header records, attributes, times and compression settings.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "containers/zip/zip_records.h"

namespace ovik {

class TElZipReader;

// Names of more folders than this are refused: the tree and the paths made
// from it grow with the depth.
constexpr int32_t kMaxZipPathDepth = 1024;

// Decides whether an archive names one entry twice. Two names are one when
// their paths are equal with either separator, without empty or "."
// components and without a trailing separator;
// for archives meant for file systems that fold case (foldCase), also when
// they are equal without regard to case.
class TElZipEntryNameSet {
public:
  explicit TElZipEntryNameSet(bool foldCase) : FFoldCase(foldCase) {}
  // Adds the name; false when the set already holds one equal to it.
  bool Add(const std::string& path);
  void Clear() noexcept { FKeys.clear(); }

private:
  bool FFoldCase;
  std::unordered_set<std::string> FKeys;
};

struct TElZipDosFileAttributes {
  uint8_t Attributes = 0;  // bit 4 (0x10) marks a directory
  uint32_t DosDateTime = 0;  // time in the low word, date in the high word
  bool HasModificationTime = false, HasAccessTime = false, HasCreationTime = false;
  TDateTime ModificationTime = 0, AccessTime = 0, CreationTime = 0;

  uint32_t GetDosTime() const noexcept { return DosDateTime & 0xFFFF; }
  uint32_t GetDosDate() const noexcept { return DosDateTime >> 16; }
  void SetDosTime(uint32_t t) noexcept { DosDateTime = (DosDateTime & 0xFFFF0000u) | (t & 0xFFFF); }
  void SetDosDate(uint32_t d) noexcept { DosDateTime = (DosDateTime & 0xFFFF) | (d << 16); }
  bool GetDirectoryAttribute() const noexcept { return Attributes & 0x10; }
  void SetDirectoryAttribute(bool v) noexcept { Attributes = v ? Attributes | 0x10 : Attributes & ~0x10; }
  // The exact time when one was set, else the DOS fields unpacked with repairs.
  TDateTime GetModificationTime() const;
  void SetModificationTime(TDateTime value);
  void SetAccessTime(TDateTime v) { AccessTime = v; HasAccessTime = true; }
  void SetCreationTime(TDateTime v) { CreationTime = v; HasCreationTime = true; }
};

struct TElZipUnixFileAttributes {
  TElZipUnixFileAttributes();
  uint32_t Mode = 0;  // Unix mode in the high 16 bits
  bool HasOwner = false;
  uint32_t UID = 0, GID = 0;
  bool HasModificationTime = false, HasAccessTime = false, HasCreationTime = false;
  TDateTime ModificationTime = 0, AccessTime = 0, CreationTime = 0;

  // 0 pipe, 1 character device, 2 directory, 3 block device, 4 regular file, 5 link, 6 socket.
  int32_t GetFileType() const noexcept;
  void SetFileType(int32_t type) noexcept;
  uint8_t GetDosAttributes() const noexcept { return uint8_t(Mode); }
  void SetUID(uint32_t v) { UID = v; HasOwner = true; }
  void SetGID(uint32_t v) { GID = v; HasOwner = true; }
  void SetModificationTime(TDateTime v) { ModificationTime = v; HasModificationTime = true; }
  void SetAccessTime(TDateTime v) { AccessTime = v; HasAccessTime = true; }
  void SetCreationTime(TDateTime v) { CreationTime = v; HasCreationTime = true; }
};

// The strong-encryption header of an entry.
class TElZipStrongEncryptionInfo {
public:
  uint32_t AlgID = 0, BitLen = 0, Flags = 0;
  void SetPasswordMode(bool on) { Flags = on ? Flags | 1 : Flags & ~1u; }
  void SetCertificateMode(bool on) { Flags = on ? Flags | 2 : Flags & ~2u; }
  bool GetFlag8Clear() const { return !(Flags & 0x100); }
  bool GetFlag14() const { return Flags & 0x4000; }
  void Assign(const TElZipStrongEncryptionInfo& s) { *this = s; }
};

class TElZipArchiveDirectoryEntry : public TElArchiveDirectoryEntry {
public:
  explicit TElZipArchiveDirectoryEntry(TElZipReader* archive);
  ~TElZipArchiveDirectoryEntry() override;

  // Tree.
  TElZipArchiveDirectoryEntry* GetEntries(int32_t index) const {
    return static_cast<TElZipArchiveDirectoryEntry*>(GetEntry(index));
  }
  TElZipArchiveDirectoryEntry* GetParent() const { return static_cast<TElZipArchiveDirectoryEntry*>(FParent); }
  std::string GetRelativePath() const;
  TElZipArchiveDirectoryEntry* FindChild(const std::string& name, bool caseSensitive = true) const;
  TElZipArchiveDirectoryEntry* FindEntry(const std::string& path, bool caseSensitive = true);
  TElZipArchiveDirectoryEntry* AddPath(const std::string& path);
  TElZipArchiveDirectoryEntry* ForcePath(const std::string& path);
  TElZipArchiveDirectoryEntry* AddChild(const std::string& name);
  bool RemoveChild(TElZipArchiveDirectoryEntry* entry);
  void ClearAll() { ClearEntries(); }

  // Archive directory entry interface.
  int64_t GetCompressedSize() override;
  TDateTime GetCreationTime() override;
  TDateTime GetModificationTime() override;
  TDateTime GetAccessTime() override;
  std::string GetName() override { return FName; }
  const std::string& Name() const noexcept { return FName; }
  int64_t GetSize() override;
  void SetCompressedSize(int64_t value) override;
  void SetCreationTime(TDateTime value) override;
  void SetModificationTime(TDateTime value) override;
  void SetAccessTime(TDateTime value) override;
  void SetName(const std::string& name) override;
  void SetSize(int64_t value) override;
  void SetIsDirectory(bool value) override;
  void ClearEntries() override;
  virtual void UpdateHeaders();

  // Header fields.
  uint32_t GetHostSystem() const { return FCentralHeader.VersionMadeBy >> 8; }
  void SetHostSystem(uint32_t host) { FCentralHeader.VersionMadeBy = (FCentralHeader.VersionMadeBy & 0xFF) | (host << 8); }
  uint32_t GetVersionMadeBy() const { return FCentralHeader.VersionMadeBy; }
  void SetVersionMadeBy(uint32_t v) { FCentralHeader.VersionMadeBy = v; }
  uint32_t GetVersionNeeded() const { return Header().VersionNeeded; }
  void SetVersionNeeded(uint32_t v) { FLocalHeader.VersionNeededToExtract = FCentralHeader.VersionNeededToExtract = v; }
  uint32_t GetFlags() const { return Header().Flags; }
  void SetFlags(uint32_t v) { FLocalHeader.GeneralPurposeFlags = FCentralHeader.GeneralPurposeFlags = v; }
  uint32_t GetCRC32() const { return Header().CRC; }
  void SetCRC32(uint32_t v) { FLocalHeader.CRC32 = FCentralHeader.CRC32 = v; }
  bool GetEncrypted() const { return GetFlags() & ZIP_FLAG_ENCRYPTED; }
  void SetEncrypted(bool v) { SetFlags(v ? GetFlags() | ZIP_FLAG_ENCRYPTED : GetFlags() & ~ZIP_FLAG_ENCRYPTED); }
  bool GetStrongEncrypted() const { return GetFlags() & ZIP_FLAG_STRONG_ENCRYPTION; }
  void SetStrongEncrypted(bool v) { SetFlags(v ? GetFlags() | ZIP_FLAG_STRONG_ENCRYPTION : GetFlags() & ~ZIP_FLAG_STRONG_ENCRYPTION); }
  uint32_t GetStoredMethod() const { return Header().Method; }
  uint32_t GetCompressionMethod() const;
  void SetCompressionMethod(uint32_t method);
  void SetCompressionLevel(uint32_t level);
  bool GetWinZipAES() const { return GetStoredMethod() == 99; }
  void SetWinZipAES(bool value);
  uint32_t GetAESKeyBits() const;
  void SetAESKeyBits(uint32_t bits);
  uint32_t GetAESVersion() const;
  void SetAESVersion(uint32_t version);
  int64_t GetLocalHeaderOffset() const;
  void SetLocalHeaderOffset(int64_t value);
  int64_t GetStreamOffset() const noexcept { return FStreamOffset; }
  void SetStreamOffset(int64_t v) noexcept { FStreamOffset = v; }
  int64_t GetDataOffset() const noexcept { return FLocalHeaderRead ? FLocalHeader.DataOffset : 0; }
  void UpdateVersionNeeded();

  void LoadFromLocalHeader(const TElZipLocalFileHeader& header);
  void LoadFromCentralHeader(const TElZipCentralFileHeader& header);

  TElZipLocalFileHeader& GetLocalHeader() noexcept { return FLocalHeader; }
  TElZipCentralFileHeader& GetCentralHeader() noexcept { return FCentralHeader; }
  TElZipDosFileAttributes& GetDosAttributes() noexcept { return FDos; }
  TElZipUnixFileAttributes& GetUnixAttributes() noexcept { return FUnix; }
  TElZipStrongEncryptionInfo& GetStrongEncryptionData() noexcept { return FStrong; }
  // The stored name once a header named the entry, else the path through the tree.
  std::string GetFullPath() const;
  // The name as the archive stored it (decoded), before the tree split it.
  const std::string& GetStoredPath() const noexcept { return FStoredPath; }

  // Fields the reader and writer keep per entry.
  std::string ExtractionPath;
  TElStream* OutputStream = nullptr;
  std::string SourcePath;
  TElStream* SourceStream = nullptr;
  ByteArray SourceData;
  bool HasSourceData = false;  // SourceData is the data, even when empty
  bool InArchive = false;
  bool LocalHeaderRead() const noexcept { return FLocalHeaderRead; }
  bool CentralHeaderRead() const noexcept { return FCentralHeaderRead; }
  bool HasStrongEncryptionData = false;
  bool Included = true;

private:
  struct HeaderView {
    uint32_t VersionNeeded, Flags, CRC, Method;
  };
  HeaderView Header() const;
  TElZipReader* Reader() const;
  void Register(TElZipArchiveDirectoryEntry* child);
  void ApplyName(const ByteArray& stored, uint32_t flags);
  void LoadNTFSTimes(const TElZipEntityExtensions& ext);
  // NTFS times and the strong-encryption header, alike in both headers.
  void LoadCommonFields(uint32_t host, const TElZipEntityExtensions& ext);
  TElZipArchiveDirectoryEntry* NewChild(const std::string& name);

  TElZipDosFileAttributes FDos;
  TElZipUnixFileAttributes FUnix;
  TElZipStrongEncryptionInfo FStrong;
  TElZipLocalFileHeader FLocalHeader;
  TElZipCentralFileHeader FCentralHeader;
  int64_t FStreamOffset = -1;
  bool FLocalHeaderRead = false;
  bool FCentralHeaderRead = false;
  std::string FFullPath;
  std::string FName;
  std::string FStoredPath;
  std::map<std::string, TElZipArchiveDirectoryEntry*> FNames;
  std::map<std::string, TElZipArchiveDirectoryEntry*> FLowerNames;
  // A child's name holds a separator (flat names): paths are looked up whole too.
  bool FCompoundNames = false;
};

}  // namespace ovik
