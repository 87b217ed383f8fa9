/*
 * Carries out the virtual file-system operations on the local disk through POSIX calls. Paths go
 * through GetFullPath, which places them under the base path or the current directory, before they
 * reach the system. System errors come back as SB_VFS codes, some of them a base value plus a
 * Windows error number made from errno. Opened streams are handed out as raw pointers and report
 * back to the adapter when freed. File tags are not stored here: they are passed to the three
 * handlers, and without a handler the operation is not supported.
 */
#include "containers/vfs/disk_adapter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace ovik {

namespace {

// Windows error numbers the codes carry, whatever the platform.
int32_t WinError(int e) {
  switch (e) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES: case EPERM: case EROFS: return 5;
    case EEXIST: return 80;
    default: return 31;  // a device failure: anything else
  }
}

// A TDateTime counts days, so the milliseconds are divided by the 86400000 in a day. Half a
// second, 500000000 ns, becomes 500 / 86400000. Anything finer than a millisecond is dropped.
TDateTime FromTimespec(const timespec& t) {
  return UnixToDateTime(t.tv_sec) + double(t.tv_nsec / 1000000) / 86400000.0;
}

timespec ToTimespec(TDateTime t) {
  int64_t ms = DateTimeToMSecs(t) - DateTimeToMSecs(UnixToDateTime(0));
  timespec ts{};
  // Rounds down for times before 1970 too, because tv_nsec must not be negative. For -1 ms, (-1 -
  // 999) / 1000 gives -1 s, and the next line gives 999 ms, or 999000000 ns.
  ts.tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  ts.tv_nsec = long((ms - int64_t(ts.tv_sec) * 1000) * 1000000);
  return ts;
}

// Fills everything except Path, which each caller sets if it needs it.
void FillInfo(const std::string& name, const struct stat& st, TElVFSEntryInformation& info) {
  bool dir = S_ISDIR(st.st_mode);
  // Windows attribute bits: 0x10 marks a directory and 0x01 read-only. Only the owner's write bit
  // counts, so a directory with mode 0555 gives 0x11.
  info.Attributes = (dir ? 0x10u : 0u) | ((st.st_mode & S_IWUSR) ? 0u : 0x01u);
  info.EntryType = dir ? 2 : 1;
  info.Name = name;
  info.Size = dir ? 0 : int64_t(st.st_size);
  info.LastAccessTime = FromTimespec(st.st_atim);
  info.ModificationTime = FromTimespec(st.st_mtim);
  // The disk keeps no birth time through stat; the change time stands in.
  info.CreationTime = FromTimespec(st.st_ctim);
  info.Reserved.clear();
}

// Resolves links and dots. An empty result means failure, which includes a path that does not
// exist; CheckOperation relies on that.
std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::string();
  return buf;
}

}  // namespace

TElDiskFileStream::TElDiskFileStream(const std::string& path, TFileMode mode, TElDiskFileSystemAdapter* adapter)
    : TElFileStream(path, mode), FAdapter(adapter) {}

TElDiskFileStream::~TElDiskFileStream() {
  // The adapter is called here, so it must still be alive when the stream is freed.
  if (FAdapter) FAdapter->ForgetStream(this);
}

TElDiskFileSystemAdapter::TElDiskFileSystemAdapter(TComponent* owner) : TElCustomFileSystemAdapter(owner) {
  // The local file system of this platform: "/" separates, there are no drives.
  PathSeparator = '/';
  PathSeparator2 = 0;
  WindowsPaths = false;
}

// Without a base path a relative path starts at the current directory, or at "/" when that cannot
// be read. The last argument tells NormalizePath whether a base path was set.
std::string TElDiskFileSystemAdapter::GetFullPath(const std::string& path) {
  std::string base = FBasePath;
  if (base.empty() && !IsAbsolutePath(path)) {
    char buf[PATH_MAX];
    base = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
  }
  return NormalizePath(base, path, !FBasePath.empty());
}

bool TElDiskFileSystemAdapter::CheckOperation(const std::string& path) {
  if (FBasePath.empty()) return true;
  // The base is resolved as well, since it may itself contain links and is compared with a
  // resolved path.
  std::string root = RealPath(FBasePath);
  if (root.empty()) return false;
  // The deepest part of the path that exists decides where it really leads.
  std::string probe = GetFullPath(path);
  std::string real;
  // Cuts one name off the end until the rest resolves. With base /srv/data and a new path
  // new/a.txt, it tries /srv/data/new/a.txt, then /srv/data/new, then /srv/data, which exists.
  for (;;) {
    real = RealPath(probe);
    if (!real.empty()) break;
    size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    probe.resize(slash);
  }
  // A common prefix is not enough: /srv/database starts with /srv/data, but the character after
  // the prefix is "b" and not "/". The root "/" already ends in the separator, so it needs no such
  // test.
  return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                          (root == "/" || real[root.size()] == '/'));
}

// The copy has no owner. It shares the tag handlers, which then receive the copy as their sender;
// open streams and the last error text are not carried over.
std::unique_ptr<TElCustomFileSystemAdapter> TElDiskFileSystemAdapter::Clone() {
  auto a = std::make_unique<TElDiskFileSystemAdapter>();
  a->SetBasePath(FBasePath);
  a->SetCaseSensitive(FCaseSensitive);
  a->PathSeparator = PathSeparator;
  a->PathSeparator2 = PathSeparator2;
  a->OnWriteFileTag = OnWriteFileTag;
  a->OnReadFileTag = OnReadFileTag;
  a->OnDeleteFileTag = OnDeleteFileTag;
  return a;
}

int32_t TElDiskFileSystemAdapter::DoOpenFile(const std::string& path, uint32_t mode, uint32_t shareMode,
                                             TElStream*& stream) {
  LastErrorText.clear();
  std::string full = GetFullPath(path);
  TFileMode fm;
  // Create wins over the read and write flags, and a mode with neither flag opens for reading.
  if (mode & vfsCreate) fm = fmCreate;
  else if ((mode & vfsRead) && (mode & vfsWrite)) fm = fmOpenReadWrite;
  else if (mode & vfsWrite) fm = fmOpenWrite;
  else fm = fmOpenRead;
  int32_t result = 0;
  stream = nullptr;
  try {
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure.
    errno = 0;
    stream = new TElDiskFileStream(full, fm, this);
  } catch (const EFOpenError& e) {
    // A missing file gives ENOENT, so the code is the open base plus 2.
    result = SB_VFS_ERROR_OPEN_BASE + WinError(errno);
    LastErrorText = e.GetMessage() + ", Path: " + full;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    result = SB_VFS_ERROR_ACCESS_DENIED;
    LastErrorText = std::string(e.what()) + ", Path: " + full;
  }
  // After a failed open the stream is nullptr, and both helpers do nothing for it. Truncation
  // makes appending pointless, so it is tested first.
  if (mode & vfsTruncate) SetFileSize(stream, 0);
  else if (mode & vfsAppend) SeekFile(stream, 0, 2);
  return result;
}

// Returns false only for a malformed regex. A directory that cannot be opened counts as empty. The
// prefix is the path relative to where the listing began, and goes into each entry's Path.
bool TElDiskFileSystemAdapter::DoListDirectory(const std::string& directory, const std::string& prefix,
                                               const std::string& regex, const std::vector<std::string>& masks,
                                               bool recursive, TElVFSEntryInformationList& list) {
  // With a regex the masks are ignored, and a single pattern makes the loop below run once.
  std::vector<std::string> patterns = regex.empty() ? masks : std::vector<std::string>{"*.*"};
  std::regex re;
  if (!regex.empty()) {
    try {
      re = std::regex(regex);
    } catch (const std::regex_error&) {
      return false;
    }
  }
  std::vector<std::string> names, subdirs;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // Following "." or ".." would keep the recursion from moving on to real subdirectories.
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  } else {
    return true;
  }
  // readdir promises no order, so sorting makes the listing repeatable.
  std::sort(names.begin(), names.end());
  for (auto& pattern : patterns) {
    for (auto& n : names) {
      if (!MatchesMask(n, pattern)) continue;
      if (!regex.empty()) {
        std::smatch m;
        bool hit = false;
        // The regex may match anywhere in the name, but an empty match does not count. Otherwise
        // "x*" would accept every name, even one without an x.
        for (auto it = std::sregex_iterator(n.begin(), n.end(), re); it != std::sregex_iterator(); ++it)
          if (it->length() > 0) hit = true;
        if (!hit) continue;
      }
      struct stat st{};
      // A name that vanished since it was read, or a link to nothing, is passed over.
      if (::stat((directory + "/" + n).c_str(), &st) != 0) continue;
      auto info = std::make_unique<TElVFSEntryInformation>();
      FillInfo(n, st, *info);
      info->Path = prefix.empty() ? n : prefix + PathSeparator + n;
      list.Add(std::move(info));
    }
  }
  if (recursive) {
    // Goes through all names again, not just the listed ones, so that a match is found below a
    // directory whose own name does not match. For a.txt in sub the prefix is "sub" and the Path
    // becomes "sub/a.txt".
    for (auto& n : names) {
      struct stat st{};
      if (::stat((directory + "/" + n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      DoListDirectory(directory + "/" + n, prefix.empty() ? n : prefix + PathSeparator + n, regex, masks, true, list);
    }
  }
  return true;
}

// For callers that need no reason for a failure: any nonzero code becomes nullptr.
TElStream* TElDiskFileSystemAdapter::OpenFileStream(const std::string& path, uint32_t mode, uint32_t shareMode) {
  TElStream* s = nullptr;
  return OpenFile(path, mode, shareMode, s) == 0 ? s : nullptr;
}

bool TElDiskFileSystemAdapter::FileExists(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to a file counts and a link to nothing does not. Anything that
  // is not a directory passes, devices included.
  return ::stat(GetFullPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool TElDiskFileSystemAdapter::DirectoryExists(const std::string& path) {
  struct stat st{};
  return ::stat(GetFullPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The offset applies to the buffer; the file is read at its current position. A stream of another
// type and a failed read give the same error, so the error and not a result of 0 tells failure.
int32_t TElDiskFileSystemAdapter::ReadFile(TElStream* stream, uint8_t* buffer, int32_t offset, int32_t count,
                                           int32_t& error) {
  error = 0;
  auto* fs = dynamic_cast<TElFileStream*>(stream);
  try {
    if (fs) return int32_t(fs->Read(buffer + offset, count));
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  error = SB_VFS_ERROR_READ_FAILED;
  return 0;
}

int32_t TElDiskFileSystemAdapter::WriteFile(TElStream* stream, const uint8_t* buffer, int32_t offset,
                                            int32_t count, int32_t& error) {
  error = 0;
  auto* fs = dynamic_cast<TElFileStream*>(stream);
  try {
    if (fs) return int32_t(fs->Write(buffer + offset, count));
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  error = SB_VFS_ERROR_WRITE_FAILED;
  return 0;
}

int64_t TElDiskFileSystemAdapter::GetFileSize(TElStream* stream) {
  auto* fs = dynamic_cast<TElFileStream*>(stream);
  return fs ? fs->GetSize() : -1;
}

// Failure is not reported here; a caller that depends on the new size can compare it with
// GetFileSize.
void TElDiskFileSystemAdapter::SetFileSize(TElStream* stream, int64_t newSize) {
  if (auto* fs = dynamic_cast<TElFileStream*>(stream)) {
    try {
      fs->SetSize(newSize);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
}

int64_t TElDiskFileSystemAdapter::GetFilePosition(TElStream* stream) {
  auto* fs = dynamic_cast<TElFileStream*>(stream);
  return fs ? fs->GetPosition() : -1;
}

int64_t TElDiskFileSystemAdapter::SeekFile(TElStream* stream, int64_t offset, int32_t origin) {
  auto* fs = dynamic_cast<TElFileStream*>(stream);
  if (!fs) return -1;
  try {
    // 1 means from the current position, 2 from the end, and any other value from the beginning.
    return fs->Seek(offset, origin == 1 ? soCurrent : origin == 2 ? soEnd : soBeginning);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return -1;
  }
}

// The three times are written only on success. The base path check comes before the disk is asked,
// so a refused path gives its own code.
int32_t TElDiskFileSystemAdapter::GetFileTimes(const std::string& path, TDateTime& creation,
                                               TDateTime& modification, TDateTime& access) {
  if (!CheckOperation(path)) return SB_VFS_ERROR_REFUSED;
  struct stat st{};
  if (::stat(GetFullPath(path).c_str(), &st) != 0) return SB_VFS_ERROR_OPERATION_BASE + WinError(errno);
  TElVFSEntryInformation info;
  FillInfo("", st, info);
  creation = info.CreationTime;
  modification = info.ModificationTime;
  access = info.LastAccessTime;
  return 0;
}

int32_t TElDiskFileSystemAdapter::DeleteFile(const std::string& path) {
  if (!FileExists(path)) return SB_VFS_ERROR_FILE_NOT_FOUND;
  // Whatever made unlink fail, the caller sees access denied.
  return ::unlink(GetFullPath(path).c_str()) == 0 ? 0 : SB_VFS_ERROR_ACCESS_DENIED;
}

int32_t TElDiskFileSystemAdapter::RenameFile(const std::string& oldPath, const std::string& newPath) {
  std::string from = GetFullPath(oldPath), to = GetFullPath(newPath);
  struct stat st{};
  // A move does not replace what is there.
  if (::lstat(to.c_str(), &st) == 0) return SB_VFS_ERROR_ALREADY_EXISTS;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  switch (errno) {
    // ENOENT does not say which side is missing. If the source is still there, the target's
    // directory must be the missing part.
    case ENOENT: return ::lstat(from.c_str(), &st) == 0 ? SB_VFS_ERROR_PATH_NOT_FOUND : SB_VFS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return SB_VFS_ERROR_PATH_NOT_FOUND;
    case EEXIST: case ENOTEMPTY: return SB_VFS_ERROR_ALREADY_EXISTS;
    default: return SB_VFS_ERROR_ACCESS_DENIED;
  }
}

int32_t TElDiskFileSystemAdapter::WriteFileTag(const std::string& path, const std::string& tagName,
                                               const std::string& tagValue) {
  if (!OnWriteFileTag) return SB_VFS_ERROR_NOT_SUPPORTED;
  // Stays 0, which means success, unless the handler sets a code. The path reaches the handler as
  // given, not expanded.
  int32_t r = 0;
  std::string v = tagValue;
  OnWriteFileTag(*this, path, tagName, v, r);
  return r;
}

int32_t TElDiskFileSystemAdapter::ReadFileTag(const std::string& path, const std::string& tagName,
                                              std::string& tagValue) {
  if (!OnReadFileTag) return SB_VFS_ERROR_NOT_SUPPORTED;
  int32_t r = 0;
  OnReadFileTag(*this, path, tagName, tagValue, r);
  return r;
}

int32_t TElDiskFileSystemAdapter::DeleteFileTag(const std::string& path, const std::string& tagName) {
  if (!OnDeleteFileTag) return SB_VFS_ERROR_NOT_SUPPORTED;
  int32_t r = 0;
  // The handlers share one signature, so deletion passes an empty value that is not read
  // afterwards.
  std::string v;
  OnDeleteFileTag(*this, path, tagName, v, r);
  return r;
}

// Creates missing parents first and succeeds if the directory is already there. For a/b/c it
// recurses up to the first existing parent and then makes one level at a time.
int32_t TElDiskFileSystemAdapter::CreateDirectory(const std::string& path) {
  if (path.empty()) return SB_VFS_ERROR_PATH_NOT_FOUND;
  std::string p = path;
  if (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  if (DirectoryExists(p)) return 0;
  std::string parent, name;
  SplitPath(p, parent, name);
  // The result can be ignored: if the parent was not made, mkdir below fails and reports it.
  if (!parent.empty() && !DirectoryExists(parent)) CreateDirectory(parent);
  if (::mkdir(GetFullPath(p).c_str(), 0755) == 0) return 0;
  return errno == ENOENT || errno == ENOTDIR ? SB_VFS_ERROR_PATH_NOT_FOUND : SB_VFS_ERROR_ACCESS_DENIED;
}

int32_t TElDiskFileSystemAdapter::DeleteDirectory(const std::string& path) {
  if (!DirectoryExists(path)) return SB_VFS_ERROR_PATH_NOT_FOUND;
  // rmdir removes only empty directories, so one with content also gives access denied.
  return ::rmdir(GetFullPath(path).c_str()) == 0 ? 0 : SB_VFS_ERROR_ACCESS_DENIED;
}

int32_t TElDiskFileSystemAdapter::GetEntryInformation(const std::string& path, TElVFSEntryInformation& info) {
  std::string full = GetFullPath(path);
  struct stat st{};
  if (::stat(full.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      std::string dir, name;
      SplitPath(full, dir, name);
      struct stat ds{};
      // The parent decides the code: if it exists only the file is missing, otherwise the path is.
      return dir.empty() || ::stat(dir.c_str(), &ds) == 0 ? SB_VFS_ERROR_FILE_NOT_FOUND : SB_VFS_ERROR_PATH_NOT_FOUND;
    }
    return errno == ENOTDIR ? SB_VFS_ERROR_PATH_NOT_FOUND : SB_VFS_ERROR_OPERATION_BASE + WinError(errno);
  }
  std::string dir, name;
  SplitPath(full, dir, name);
  FillInfo(name, st, info);
  // Path holds just the last name here, not the full path.
  info.Path = info.Name;
  return 0;
}

int32_t TElDiskFileSystemAdapter::SetEntryInformation(const std::string& path, const TElVFSEntryInformation& info,
                                                      uint32_t flags) {
  std::string full = GetFullPath(path);
  int32_t result = 0;
  if (flags & vfsSetAttributes) {
    struct stat st{};
    if (::stat(full.c_str(), &st) != 0) {
      result = SB_VFS_ERROR_OPERATION_BASE;
    } else {
      // Drops the file type bits and keeps the permissions with the set-id and sticky bits, which
      // chmod would otherwise clear.
      mode_t m = st.st_mode & 07777;
      // Read-only takes write away from everyone, while lifting it gives write back to the owner
      // alone: 0664 becomes 0444, and then 0644.
      m = (info.Attributes & 0x01) ? (m & ~mode_t(0222)) : (m | S_IWUSR);
      if (::chmod(full.c_str(), m) != 0) result = SB_VFS_ERROR_OPERATION_BASE;
    }
  }
  if (flags & (vfsSetModificationTime | vfsSetAccessTime | vfsSetCreationTime)) {
    // The creation time cannot be set on this platform.
    timespec ts[2];
    // UTIME_OMIT leaves that time as it is and makes its tv_sec irrelevant. Each slot is
    // overwritten only if its flag is set.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    if (flags & vfsSetAccessTime) ts[0] = ToTimespec(info.LastAccessTime);
    if (flags & vfsSetModificationTime) ts[1] = ToTimespec(info.ModificationTime);
    result = ::utimensat(AT_FDCWD, full.c_str(), ts, 0) == 0 ? 0 : SB_VFS_ERROR_OPERATION_BASE + WinError(errno);
  }
  return result;
}

std::string TElDiskFileSystemAdapter::ExpandFileName(const std::string& path) { return GetFullPath(path); }

}  // namespace ovik
