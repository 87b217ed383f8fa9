#include "app/wipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/doc_mng_module.h"
#include "rtl/exceptions.h"

namespace ovik {

void WipeStream(TElStream* Stream) {
  if (!Stream) return;
  int64_t remaining = Stream->GetSize();
  Stream->Seek(0, soBeginning);
  auto* file = dynamic_cast<TElFileStream*>(Stream);
  if (GDelFileContent) {
    if (GWipeBuffer.size() != kWipeBufferSize) GWipeBuffer.assign(kWipeBufferSize, 0);
    while (remaining > 0) {
      int64_t n = std::min<int64_t>(int64_t(kWipeBufferSize), remaining);
      int64_t written = Stream->Write(GWipeBuffer.data(), n);
      if (written <= 0) throw EWriteError("Error write to: " + (file ? file->FileName() : std::string()));
      remaining -= written;
    }
    // Dirty pages of a file that is then truncated and unlinked may never be
    // written: the pattern has to reach the disk before the truncation.
    if (file) file->Flush();
  }
  Stream->SetSize(0);
}

void WipeFreeAndDelete(std::unique_ptr<TElFileStream>& Stream, bool Delete) {
  if (!Stream) return;
  std::string name = Stream->FileName();
  WipeStream(Stream.get());
  if (!Delete) return;
  Stream.reset();
  std::remove(name.c_str());
}

void WipeAndDeleteFile(const std::string& FileName) {
  if (FileName.empty()) return;
  struct stat st;
  if (::lstat(FileName.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) {
    // A link, a pipe or a device holds no content of ours: only the name goes.
    if (!S_ISDIR(st.st_mode)) ::unlink(FileName.c_str());
    return;
  }
  std::unique_ptr<TElFileStream> s = std::make_unique<TElFileStream>(FileName, fmOpenReadWrite);
  try {
    WipeFreeAndDelete(s, true);
  } catch (const std::exception&) {
  }
}

void WipeAndDeleteOpenFile(int Fd, const std::string& FileName) {
  struct stat held = {};
  if (Fd < 0 || ::fstat(Fd, &held) != 0 || !S_ISREG(held.st_mode)) return;
  const int own = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
  if (own >= 0) {
    // Through a handle of the same open file: nothing is opened by name.
    TElFileStream s(own, FileName);
    try {
      WipeStream(&s);
    } catch (const std::exception&) {
    }
  }
  struct stat named = {};
  if (FileName.empty() || ::fstatat(AT_FDCWD, FileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) ::unlink(FileName.c_str());
}

namespace {

// False when the walk has to stop.
bool WipeFolderContents(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a real folder
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string full = folder + name;
    if (::lstat(full.c_str(), &st) != 0) continue;
    entries.emplace_back(name, S_ISDIR(st.st_mode));
  }
  ::closedir(d);
  // Subfolders first, then files, as the listing of the folder gives them.
  for (const auto& [name, isDir] : entries) {
    if (!isDir) continue;
    std::string sub = folder + name + "/";
    if (!WipeFolderContents(sub)) return false;
    if (::rmdir((folder + name).c_str()) != 0) return false;
  }
  for (const auto& [name, isDir] : entries) {
    if (isDir) continue;
    WipeAndDeleteFile(folder + name);
  }
  return true;
}

}  // namespace

void WipeDirectory(const std::string& Folder) {
  if (Folder.empty()) return;
  std::string f = Folder;
  if (f.back() != '/') f += '/';
  struct stat st;
  // A link standing for the folder itself is not walked either.
  std::string bare = f.size() > 1 ? f.substr(0, f.size() - 1) : f;
  if (::lstat(bare.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  try {
    WipeFolderContents(f);
  } catch (const std::exception&) {
  }
}

}  // namespace ovik
