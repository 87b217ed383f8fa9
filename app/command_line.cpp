/*
 * Turns command-line paths into the window's current job. Each path is made absolute, checked,
 * locked and opened into one list of named streams, which goes to CreateOpenQCFGFiles together
 * with a base path. ReadParamData handles a single folder itself and sends named files through
 * OpenFilesAsJob. The locks sit in a local object, so they last until the hand-over call has
 * returned or an exception leaves the function.
 */
#include "app/command_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "app/doc_mng.h"
#include "app/glob_mng_list.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/text_utils.h"
#include "app/translation.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Works on the text of the path alone, so the file need not exist and links are not followed. In
// /home/u, "a/../b.pdf" gives "/home/u/b.pdf". Having one form for each path is what lets
// OpenFilesAsJob find the base by plain comparison.
std::string Normalised(const std::string& Arg) {
  const std::string t = Trim(Arg);
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(t, ec);
  return ec ? t : p.lexically_normal().string();
}

bool IsFile(const std::string& Name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(Name, ec);
}

[[noreturn]] void RaiseMissing(const std::string& Name) {
  throw Exception(MessageText(mtxDocumentMissing) + " " + Name);
}

// Descriptors holding an exclusive flock on the files being read, so that no
// other copy of the application packs or opens them meanwhile.
class TFileLocks {
public:
  ~TFileLocks() {
    for (int fd : FHandles) ::close(fd);
  }
  void Lock(const std::string& Name) {
    int fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + Name + "\". " + std::strerror(errno));
    // LOCK_NB fails at once instead of waiting for the other holder. The lock belongs to this one
    // open call, so a file named twice in the arguments conflicts with itself and raises too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      throw EFOpenError("Cannot open file \"" + Name + "\". " + std::strerror(err));
    }
    FHandles.push_back(fd);
  }

private:
  std::vector<int> FHandles;
};

using TFileList = std::vector<std::pair<std::string, std::unique_ptr<TElFileStream>>>;

void AddFile(TFileList& Files, TFileLocks& Locks, const std::string& Name, bool ReadWrite) {
  // Checked before locking, so that a missing file gets its own message rather than the general
  // open error.
  if (!IsFile(Name)) RaiseMissing(Name);
  Locks.Lock(Name);
  Files.emplace_back(Name, std::make_unique<TElFileStream>(Name, ReadWrite ? fmOpenReadWrite : fmOpenRead));
}

}  // namespace

void OpenFilesAsJob(TForm2& Form, const std::string& Base, const std::vector<std::string>& Names) {
  if (Names.empty()) return;
  TFileList files;
  TFileLocks locks;
  const std::string base = Normalised(Base);
  for (const std::string& n : Names) {
    const std::string name = Normalised(n);
    AddFile(files, locks, name, name == base);
  }
  Form.CreateOpenQCFGFiles(base, files);
}

std::string FreeFolderBundleBase(const std::string& Folder) {
  std::set<std::string> taken;
  std::unique_ptr<TStringList> names(ListDirectory(Folder + "*", false, nullptr));
  // Lower case on both sides makes the test ignore case: with "0.zip.qcfg" and "1.ZIP.QCFG"
  // present the result ends in "2". The returned path carries no extension.
  for (int32_t i = 0; i < names->GetCount(); ++i) taken.insert(LowerCase((*names)[i]));
  uint32_t n = 0;
  while (taken.count(std::to_string(n) + ".zip.qcfg")) ++n;
  return Folder + std::to_string(n);
}

void ReadParamData(TForm2& Form, const std::vector<std::string>& Args) {
  if (Args.empty() || Trim(Args[0]).empty()) return;
  std::error_code ec;
  TFileList files;
  TFileLocks locks;
  const std::string first = Normalised(Args[0]);
  if (Args.size() == 1 && std::filesystem::is_directory(first, ec)) {
    std::string folder = first;
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string base = FreeFolderBundleBase(folder);
    std::unique_ptr<TStringList> names(ListDirectory(folder + "*", false, nullptr));
    // All files of the folder are sources for the new bundle, so none is opened for writing.
    for (int32_t i = 0; i < names->GetCount(); ++i) AddFile(files, locks, folder + (*names)[i], false);
    Form.CreateOpenQCFGFiles(base, files);
    return;
  }
  // Anything else names files; the first must be there like the rest.
  if (Args.size() == 1 && IsFile(first) && UpperCase(ExtractFileExt(first)) == ".QCFG" && GlobMngList)
    GlobMngList->SetMessage("Show");
  // Args still contains the first name, so the base itself is locked and opened, read-write, with
  // the others.
  OpenFilesAsJob(Form, first, Args);
}

}  // namespace ovik
