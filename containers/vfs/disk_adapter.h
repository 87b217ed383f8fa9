/*
 * Declares a disk adapter and the stream type it hands out, which refer to each other. The adapter
 * creates a stream when a file is opened, reads, writes and seeks through it on later calls, and
 * deletes it on closing. Some operations take a path and others an open stream; the latter also
 * accept other TElFileStream objects and report or ignore anything else.
 */
#pragma once
// The file-system adapter over the local disk.
#include <functional>

#include "containers/vfs/vfs_adapter.h"

namespace ovik {

// Declared ahead because the stream keeps a pointer to the adapter.
class TElDiskFileSystemAdapter;

// A file stream that leaves its adapter's list of open streams when freed.
class TElDiskFileStream : public TElFileStream {
public:
  TElDiskFileStream(const std::string& path, TFileMode mode, TElDiskFileSystemAdapter* adapter);
  ~TElDiskFileStream() override;

private:
  // Not owned; the destructor skips the call when it is nullptr.
  TElDiskFileSystemAdapter* FAdapter;
};

class TElDiskFileSystemAdapter : public TElCustomFileSystemAdapter {
public:
  using TTagEvent = std::function<void(TElDiskFileSystemAdapter& sender, const std::string& path,
                                       const std::string& tagName, std::string& tagValue, int32_t& resultCode)>;
  explicit TElDiskFileSystemAdapter(TComponent* owner = nullptr);

  int32_t DoOpenFile(const std::string& path, uint32_t mode, uint32_t shareMode, TElStream*& stream) override;
  // Deleting the stream also runs its destructor, which takes it off the adapter's list.
  void DoCloseFile(TElStream* stream) override { delete stream; }
  bool DoListDirectory(const std::string& directory, const std::string& prefix, const std::string& regex,
                       const std::vector<std::string>& masks, bool recursive,
                       TElVFSEntryInformationList& list) override;
  std::string GetFullPath(const std::string& path) override;
  std::unique_ptr<TElCustomFileSystemAdapter> Clone() override;
  TElStream* OpenFileStream(const std::string& path, uint32_t mode, uint32_t shareMode) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  int32_t ReadFile(TElStream* stream, uint8_t* buffer, int32_t offset, int32_t count, int32_t& error);
  int32_t WriteFile(TElStream* stream, const uint8_t* buffer, int32_t offset, int32_t count, int32_t& error);
  // Gives -1 when the stream is not a file stream, as do GetFilePosition and SeekFile; SeekFile
  // also does so when the seek fails.
  int64_t GetFileSize(TElStream* stream);
  void SetFileSize(TElStream* stream, int64_t newSize);
  int64_t GetFilePosition(TElStream* stream);
  int64_t SeekFile(TElStream* stream, int64_t offset, int32_t origin);
  int32_t GetFileTimes(const std::string& path, TDateTime& creation, TDateTime& modification,
                       TDateTime& access) override;
  int32_t DeleteFile(const std::string& path) override;
  int32_t RenameFile(const std::string& oldPath, const std::string& newPath) override;
  // The tag methods return what the handler leaves in resultCode, or the not-supported code when
  // no handler is set.
  int32_t WriteFileTag(const std::string& path, const std::string& tagName, const std::string& tagValue);
  int32_t ReadFileTag(const std::string& path, const std::string& tagName, std::string& tagValue);
  int32_t DeleteFileTag(const std::string& path, const std::string& tagName);
  int32_t CreateDirectory(const std::string& path) override;
  int32_t DeleteDirectory(const std::string& path) override;
  int32_t GetEntryInformation(const std::string& path, TElVFSEntryInformation& info) override;
  int32_t SetEntryInformation(const std::string& path, const TElVFSEntryInformation& info,
                              uint32_t flags) override;
  // Below a non-empty base path, a path whose existing part resolves (links
  // followed) outside the base is refused.
  bool CheckOperation(const std::string& path) override;
  std::string ExpandFileName(const std::string& path);

  // Called synchronously with the adapter as sender. The read handler puts its answer in tagValue,
  // while changes the other two make to it are discarded.
  TTagEvent OnWriteFileTag, OnReadFileTag, OnDeleteFileTag;
};

}  // namespace ovik
