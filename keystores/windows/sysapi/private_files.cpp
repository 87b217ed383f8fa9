/*
 * Small files and folders are handled here through POSIX calls, with failures of the checking,
 * writing and removing calls turned into Win32 codes. Changes to a folder's entries, by rename or
 * unlink, are followed by a sync of that folder so that they survive a crash. The folder check is
 * separate: reading, writing and listing do not call it, so a caller that needs a private root
 * must check it first.
 */
#include "keystores/windows/sysapi/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ovik::sysapi {

namespace {

// Anything not listed, a full disk for example, becomes ERROR_WRITE_FAULT.
DWORD ErrnoToWin32(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_WRITE_FAULT;
  }
}

// The mask covers all group and world bits: mode 0700 passes, while 0750 leaves 050 and is
// refused. The caller fills st with lstat, so a symbolic link fails the S_ISDIR test.
bool IsPrivateDir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Best effort: a folder that cannot be opened or synced is not reported.
void SyncFolderOf(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : Path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

DWORD CheckPrivateFolder(const std::string& Folder, bool Create) {
  if (Folder.empty() || Folder[0] != '/') return ERROR_INVALID_PARAMETER;
  struct stat st {};
  if (::lstat(Folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return ErrnoToWin32(errno);
    if (!Create) return ERROR_FILE_NOT_FOUND;
    // Parents first; only the folders made here get 0700, existing
    // parents (the home folder, /var/lib) are taken as they are.
    for (size_t pos = 1; pos != std::string::npos;) {
      // For "/a/b" the first pass finds the slash at 2 and makes "/a"; the second finds none,
      // makes the whole path and ends the loop.
      pos = Folder.find('/', pos + 1);
      const std::string part = Folder.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoToWin32(errno);
    }
    // EEXIST was accepted above, so the path may be something this call did not make; it is looked
    // at again before being judged.
    if (::lstat(Folder.c_str(), &st) != 0) return ErrnoToWin32(errno);
  }
  return IsPrivateDir(st) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD WritePrivateFile(const std::string& Path, ByteSpan Data) {
  // The temporary file sits beside the target because rename replaces atomically only within one
  // file system.
  std::string tmp = Path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return ErrnoToWin32(errno);
  size_t done = 0;
  while (done < Data.size()) {
    const ssize_t n = ::write(fd, Data.data() + done, Data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return ErrnoToWin32(e);
    }
    done += size_t(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return ErrnoToWin32(e);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), Path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return ErrnoToWin32(e);
  }
  SyncFolderOf(Path);
  return ERROR_SUCCESS;
}

bool ReadPrivateFile(const std::string& Path, int64_t MaxSize, ByteArray& Data, bool FollowLink) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st {};
  // The checks use the open descriptor, so they describe the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxSize) {
    ::close(fd);
    return false;
  }
  Data.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < Data.size()) {
    const ssize_t n = ::read(fd, Data.data() + done, Data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank meanwhile ends the loop early; Data then keeps the part read and the
    // result is false.
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  Data.resize(done);
  return done == size_t(st.st_size);
}

DWORD RemovePrivateFile(const std::string& Path) {
  if (::unlink(Path.c_str()) != 0 && errno != ENOENT) return ErrnoToWin32(errno);
  SyncFolderOf(Path);
  return ERROR_SUCCESS;
}

std::vector<std::string> ListFolder(const std::string& Folder, bool Folders) {
  std::vector<std::string> names;
  DIR* d = ::opendir(Folder.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    // With lstat a symbolic link counts as neither file nor folder, so it is not listed.
    if (::lstat((Folder + "/" + n).c_str(), &st) != 0) continue;
    if (Folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ovik::sysapi
