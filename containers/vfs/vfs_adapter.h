/*
 * Declares the abstract adapter with its error codes, open flags, entry record and listing
 * container. Callers go through the non-virtual OpenFile and CloseFile and the ready-made CopyFile
 * and ListDirectory, while a concrete adapter fills in the pure virtual methods these rely on. A
 * listing owns its entries and passes to the caller, whereas open streams are kept as raw pointers
 * until CloseFile hands them to DoCloseFile.
 */
#pragma once
// The file-system adapter: a file system reached through paths resolved
// against a base path, with files opened as tracked streams, directories
// listed by masks and every failure reported as a numeric code.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/object.h"
#include "rtl/streams.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElVFSAdapterError, ERozozuRazivuzeError);

constexpr int32_t SB_VFS_ERROR_FILE_NOT_FOUND = 103426;
constexpr int32_t SB_VFS_ERROR_PATH_NOT_FOUND = 103427;
constexpr int32_t SB_VFS_ERROR_ACCESS_DENIED = 103429;
constexpr int32_t SB_VFS_ERROR_READ_FAILED = 103454;
constexpr int32_t SB_VFS_ERROR_WRITE_FAILED = 103455;
constexpr int32_t SB_VFS_ERROR_NOT_SUPPORTED = 103474;
constexpr int32_t SB_VFS_ERROR_ALREADY_EXISTS = 103504;
constexpr int32_t SB_VFS_ERROR_INVALID_PARAMETER = 103511;
constexpr int32_t SB_VFS_ERROR_OPEN_BASE = 103424;
// CopyFile returns this base value itself for a short write.
constexpr int32_t SB_VFS_ERROR_OPERATION_BASE = 104448;
constexpr int32_t SB_VFS_ERROR_REFUSED = 104536;

// Open modes (bits) and share modes.
constexpr uint32_t vfsRead = 1, vfsWrite = 2, vfsCreate = 4, vfsAppend = 8, vfsTruncate = 16;
// These are values to choose from, not bits to combine: vfsShareDenyRead | vfsShareDenyWrite would
// be 3, which is vfsShareDenyNone.
constexpr uint32_t vfsShareExclusive = 0, vfsShareDenyRead = 1, vfsShareDenyWrite = 2, vfsShareDenyNone = 3;

// SetEntryInformation flags.
constexpr uint32_t vfsSetAttributes = 1, vfsSetModificationTime = 2, vfsSetCreationTime = 4, vfsSetAccessTime = 8;

struct TElVFSEntryInformation {
  uint32_t Attributes = 0;  // 0x10 directory, 0x01 read-only
  TDateTime LastAccessTime = 0, CreationTime = 0, ModificationTime = 0;
  int32_t EntryType = 0;  // 1 file, 2 directory
  std::string Name, Path, Reserved;
  int64_t Size = 0;
};

class TElVFSEntryInformationList {
public:
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  // The list keeps ownership. The pointer survives further Add calls, because the items live on
  // the heap and just the vector's slots move, but not the destruction of the item or the list.
  TElVFSEntryInformation* GetItem(int32_t i) const {
    return i >= 0 && i < GetCount() ? FItems[size_t(i)].get() : nullptr;
  }
  // Removes the item and hands it to the caller.
  std::unique_ptr<TElVFSEntryInformation> Delete(int32_t i);
  void Add(std::unique_ptr<TElVFSEntryInformation> item) { FItems.push_back(std::move(item)); }

private:
  std::vector<std::unique_ptr<TElVFSEntryInformation>> FItems;
};

class TElCustomFileSystemAdapter : public TComponent {
public:
  explicit TElCustomFileSystemAdapter(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TElCustomFileSystemAdapter() override;

  virtual void SplitPath(const std::string& path, std::string& directory, std::string& name);
  virtual void SplitPathEx(const std::string& path, std::string& directory, std::string& name, char& separator);
  virtual bool IsAbsolutePath(const std::string& path);
  // Contract with OpenFile: stream arrives null, success is shown by setting it, and on failure it
  // stays null and the returned code reaches the caller. The path comes as the caller gave it, not
  // resolved against the base.
  virtual int32_t DoOpenFile(const std::string& path, uint32_t mode, uint32_t shareMode, TElStream*& stream) = 0;
  virtual void DoCloseFile(TElStream* stream) = 0;
  // The directory is already resolved by GetFullPath and prefix starts empty. A non-empty regex
  // comes with no masks; otherwise masks holds the wildcard parts. Returning false discards the
  // list and becomes SB_VFS_ERROR_FILE_NOT_FOUND.
  virtual bool DoListDirectory(const std::string& directory, const std::string& prefix, const std::string& regex,
                               const std::vector<std::string>& masks, bool recursive,
                               TElVFSEntryInformationList& list) = 0;
  // An override must still remove the stream from the list, or CloseAll would loop forever on the
  // same one.
  virtual void ForgetStream(TElStream* stream);
  virtual void SetCaseSensitive(bool value) { FCaseSensitive = value; }
  virtual std::string GetFullPath(const std::string& path);
  virtual std::unique_ptr<TElCustomFileSystemAdapter> Clone() = 0;
  virtual bool MatchesMask(const std::string& name, const std::string& mask);
  virtual TElStream* OpenFileStream(const std::string& path, uint32_t mode, uint32_t shareMode) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual int32_t GetFileTimes(const std::string& path, TDateTime& creation, TDateTime& modification,
                               TDateTime& access);
  virtual int32_t SetFileTimes(const std::string& path, TDateTime creation, TDateTime modification,
                               TDateTime access);
  virtual int32_t DeleteFile(const std::string& path) = 0;
  virtual int32_t RenameFile(const std::string& oldPath, const std::string& newPath) = 0;
  virtual int32_t CopyFile(const std::string& source, const std::string& destination);
  virtual int32_t CreateDirectory(const std::string& path) = 0;
  virtual int32_t DeleteDirectory(const std::string& path) = 0;
  virtual int32_t ListDirectory(const std::string& path, const std::string& mask, bool recursive,
                                std::unique_ptr<TElVFSEntryInformationList>& list);
  // The default leaves info untouched and reports success, so GetFileTimes then yields zero times
  // with code 0.
  virtual int32_t GetEntryInformation(const std::string& path, TElVFSEntryInformation& info) { return 0; }
  virtual int32_t SetEntryInformation(const std::string& path, const TElVFSEntryInformation& info,
                                      uint32_t flags) { return 0; }
  // Gate asked by OpenFile and ListDirectory, and by CopyFile through OpenFile for both of its
  // paths. False makes them return SB_VFS_ERROR_REFUSED.
  virtual bool CheckOperation(const std::string& path) { return true; }
  virtual std::string GetParentDirectory(const std::string& path);

  int32_t OpenFile(const std::string& path, uint32_t mode, uint32_t shareMode, TElStream*& stream);
  void CloseFile(TElStream* stream);
  void CloseAll();
  std::string NormalizePath(const std::string& base, const std::string& path, bool useBase);
  [[noreturn]] void RaiseVFSError(int32_t code, const std::string& path);
  [[noreturn]] static void RaiseVFSErrorWithText(TElCustomFileSystemAdapter* adapter, int32_t code,
                                                 const std::string& path);

  const std::string& GetBasePath() const noexcept { return FBasePath; }
  void SetBasePath(const std::string& value);
  bool GetCaseSensitive() const noexcept { return FCaseSensitive; }
  // The separator written into normalized paths. PathSeparator2 is merely accepted on input, so
  // "a/b" comes out of NormalizePath as "a\b" with these defaults.
  char PathSeparator = '\\';
  char PathSeparator2 = '/';  // 0: none
  // Decides whether "C:\" counts as absolute and whether NormalizePath puts a leading root
  // separator back, which it does when this is false.
  bool WindowsPaths = true;
  std::string LastErrorText;
  int32_t GetOpenStreamCount();

protected:
  // The test against 0 keeps a NUL character in a path from counting as a separator when there is
  // no second one.
  bool IsSeparator(char c) const { return c == PathSeparator || (PathSeparator2 != 0 && c == PathSeparator2); }
  std::string FBasePath;
  bool FCaseSensitive = false;

private:
  // Guards FOpenStreams alone. It is not recursive and is not held while DoCloseFile runs.
  std::mutex FLock;
  // Filled by OpenFile and emptied by ForgetStream; the pointers do not own the streams.
  std::vector<TElStream*> FOpenStreams;
};

}  // namespace ovik
