#include "app/doc_mng_module.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>

#include "app/doc_mng.h"
#include "app/glob_mng_list.h"
#include "app/wipe.h"
#include "platform/desktop_env.h"
#include "rtl/text.h"

namespace ovik {

const char* const kLevelLabels[9] = {"ZEV", "QESeal", "AdES-QC", "AdESeal-QC", "AdES",
                                     "AdESeal", "ES", "ESeal", "Web"};

TDocMng* FDocMng = nullptr;
std::unique_ptr<TGlobMngList> GlobMngList;
std::vector<TDelFileEntry> GDelFileList;
namespace {
std::mutex GDelFileListLock;
}
std::atomic<bool> GStopApp{false};
std::atomic<int32_t> GThreadCount{0};
std::atomic<bool> GDelFileContent{true};
std::string OffLineTSLDirectory;
std::function<void(const std::string&)> GOnSaveCopyChecked;
std::string SupportedSignatureSealLevels;
std::string GDefaultSealLevels;
std::string GCFGDirectory;
std::string DocMngSysDirectory;
std::string GWEBDirectory;
std::string GStartPageURL;
std::string GXDCFDirectory;
std::string GValidationDirectory;
ByteArray GWipeBuffer;
std::string GExeFileName;
std::string GVersionString;
int32_t FSigWait = 610000;

const char* const StartPageTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/xhtml\" />\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n"
    "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=8\" />\n"
    "<meta name=\"language\" content=\"sk-SK\" />\n"
    "<title>Ovik</title>\n"
    "<style type=\"text/css\">\n"
    "body { font-family: Arial, Helvetica, sans-serif; font-size: 0.8em; margin: 0; }\n"
    ".ui-tabs { position: relative; padding: 0.2em; }\n"
    ".clear { clear: both; }\n"
    ".layoutMain { display: table; width: 100%; border-collapse: collapse; }\n"
    ".layoutRow { display: table-row; }\n"
    ".caption { display: table-cell; padding: 2px 6px; font-weight: bold; width: 30%; }\n"
    ".headercorrection { margin-top: 0.5em; }\n"
    ".labelVis { display: table-cell; padding: 2px 6px; color: #555555; }\n"
    ".contentVis { display: table-cell; padding: 2px 6px; }\n"
    ".wordwrap { white-space: pre-wrap; word-wrap: break-word; }\n"
    ".ui-widget-content { border: 1px solid #aaaaaa; background: #ffffff; color: #222222; }\n"
    ".ui-widget-header { border: 1px solid #aaaaaa; background: #cccccc; color: #222222; "
    "font-weight: bold; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div id=\"main\" class=\"layoutMain\"></div>\n"
    "</body>\n"
    "</html>\n";

namespace {

// Makes the folder and any missing parents (as ~/.local/share on first use).
bool MakeFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || DirectoryExists(p)) return !p.empty();
  const size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolder(p.substr(0, slash));
  if (::mkdir(p.c_str(), 0700) == 0) return true;
  return DirectoryExists(p);
}

// Held while this run may own files in the work folders: shared by every
// live run, taken alone only by the run that wipes (GRunWiped).
int GRunLock = -1;
bool GRunWiped = false;

std::string WithDelimiter(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

}  // namespace

std::string ProgramFolder() {
  std::string exe = GExeFileName.empty() ? GetProgramFileName() : GExeFileName;
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string GetVersionInfoValue(const std::string& Name) {
  // The program's own version information.
  if (Name == "FileVersion") return "1.0.18.0";
  return "1.0.18";
}

std::string GetFileVersion() { return GetVersionInfoValue("FileVersion"); }

void WriteStartPage(const std::string& Template) {
  std::string path = GWEBDirectory + "Oviktmp.html";
  if (FileExists(path)) {
    try {
      std::unique_ptr<TElFileStream> old = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
      WipeFreeAndDelete(old, true);
    } catch (const std::exception&) {
    }
  }
  std::string text = StringReplaceAll(StringReplaceAll(Template, "\r\n", "\n"), "\n", "\r\n");
  ByteArray data = {0xEF, 0xBB, 0xBF};
  data.insert(data.end(), text.begin(), text.end());
  try {
    WriteFileBytes(path, data);
  } catch (const std::exception&) {
    // The folder could not be made; the viewer then has no start page.
  }
  GStartPageURL = "file://" + StringReplaceAll(path, "\\", "/");
}

void CreateWorkDirs(bool OnlyValidationAndCache) {
  if (!DirectoryExists(OffLineTSLDirectory)) OffLineTSLDirectory = ProgramFolder();
  OffLineTSLDirectory = WithDelimiter(OffLineTSLDirectory);
  const std::string& base = OffLineTSLDirectory;
  GValidationDirectory = base + "Validation/";
  MakeFolder(GValidationDirectory);
  GXDCFDirectory = base + "XDCF/";
  MakeFolder(GXDCFDirectory);
  if (OnlyValidationAndCache) return;
  GCFGDirectory = base + "CFG/";
  DocMngSysDirectory = base + "DMS/";
  GWEBDirectory = base + "WEB/";
  MakeFolder(GCFGDirectory);
  MakeFolder(DocMngSysDirectory);
  MakeFolder(GWEBDirectory);
  WriteStartPage(StartPageTemplate);
}

bool WipeLeftovers() {
  // Once a run: what it made since are its own files.
  if (GRunLock >= 0) return GRunWiped;
  const std::string lock = DocMngSysDirectory + "run.lock";
  GRunLock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (GRunLock < 0) return false;
  if (::flock(GRunLock, LOCK_EX | LOCK_NB) != 0) {
    // Another run works with these folders: its files are its own. This run
    // shares the lock from now on, so that no later start wipes its files
    // either, whichever run ends first.
    if (::flock(GRunLock, LOCK_SH | LOCK_NB) == 0) return false;
    ::close(GRunLock);
    GRunLock = -1;
    return false;
  }
  GRunWiped = true;
  RemoveKilledSaveCopies();
  auto below = [](const std::string& Folder, auto Match) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(Folder.c_str())) {
      while (dirent* e = ::readdir(d))
        if (Match(std::string_view(e->d_name))) names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  };
  auto starts = [](std::string_view Name, std::string_view Prefix) { return Name.substr(0, Prefix.size()) == Prefix; };
  // Posted bundles (with the writer's files beside them) and bodies still
  // being received; the jobs' folders of extracted documents.
  for (const std::string& name : below(OffLineTSLDirectory, [&](std::string_view n) {
         return (starts(n, "kuk") && n.find(".qcfg") != std::string_view::npos) || starts(n, "ZOD");
       })) {
    try {
      WipeAndDeleteFile(OffLineTSLDirectory + name);
    } catch (const std::exception&) {
      // Not a file this run can open: left as it is.
    }
  }
  for (const std::string& name : below(DocMngSysDirectory, [&](std::string_view n) { return starts(n, "QCFG"); })) {
    const std::string folder = DocMngSysDirectory + name + "/";
    if (!DirectoryExists(folder)) continue;
    WipeDirectory(folder);
    ::rmdir(folder.c_str());
  }
  // Shared from now on, like every run's: a run started later wipes nothing
  // while this one lives. (Nothing of this run's own is made before.)
  ::flock(GRunLock, LOCK_SH);
  return true;
}

namespace {

std::string SaveNotesFolder() { return DocMngSysDirectory + "saves/"; }

// A note is a line of two numbers and a path: far below this. Anything else
// in the folder (a pipe, a link, a large file) is not a note of a save.
constexpr off_t kSaveNoteMaxSize = 8192;

// The note's text; empty when the name is not a note a save wrote.
std::string ReadSaveNote(const std::string& Note) {
  const int fd = ::open(Note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st = {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kSaveNoteMaxSize) {
    text.resize(size_t(st.st_size));
    if (::read(fd, text.data(), text.size()) != ssize_t(text.size())) text.clear();
  }
  ::close(fd);
  return text;
}

// The name a save gives its copy: the bundle's name, ".tmp" and a number.
bool SaveCopyName(const std::string& Path) {
  const size_t slash = Path.rfind('/'), dot = Path.rfind(".tmp");
  if (dot == std::string::npos || (slash != std::string::npos && dot <= slash + 1)) return false;
  const std::string n = Path.substr(dot + 4);
  return !n.empty() && n.size() <= 10 && n.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string NoteSaveCopy(int Fd, const std::string& CopyPath) {
  struct stat st = {};
  if (DocMngSysDirectory.empty() || ::fstat(Fd, &st) != 0 || !MakeFolder(SaveNotesFolder())) return {};
  const std::string text = std::to_string(uint64_t(st.st_dev)) + " " + std::to_string(uint64_t(st.st_ino)) + " " +
                           CopyPath + "\n";
  // Written whole under a name of its own, then linked under the name the
  // clean-up reads: it never sees a note half written.
  for (uint32_t n = 0; n < 1000; ++n) {
    const std::string stem = SaveNotesFolder() + std::to_string(::getpid()) + "-" + std::to_string(n);
    const std::string part = stem + ".part", note = stem + ".note";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    const int linked = written ? ::link(part.c_str(), note.c_str()) : -1;
    const bool taken = written && linked != 0 && errno == EEXIST;
    ::unlink(part.c_str());
    if (taken) continue;
    return linked == 0 ? note : std::string();
  }
  return {};
}

void DropSaveCopyNote(const std::string& Note) {
  if (!Note.empty()) ::unlink(Note.c_str());
}

void RemoveKilledSaveCopies() {
  const std::string folder = SaveNotesFolder();
  std::vector<std::string> notes;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view n(e->d_name);
      if (n.size() > 5 && n.substr(n.size() - 5) == ".note") notes.push_back(folder + e->d_name);
    }
    ::closedir(d);
  }
  for (const std::string& note : notes) {
    const std::string text = ReadSaveNote(note);
    const size_t a = text.find(' '), b = a == std::string::npos ? a : text.find(' ', a + 1);
    const std::string path = b == std::string::npos || text.size() < b + 2 || text.back() != '\n'
                                 ? std::string()
                                 : text.substr(b + 1, text.size() - b - 2);
    // Only a file under the name a save gives its copy can be one: a note
    // naming any other file is no note of this program's.
    if (!SaveCopyName(path)) {
      ::unlink(note.c_str());
      continue;
    }
    const std::string dev = text.substr(0, a), ino = text.substr(a + 1, b - a - 1);
    struct stat st = {};
    // Opened once, without following a link, and checked, locked and wiped
    // through this handle: a name swapped meanwhile leads nowhere else.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDWR | kFlags);
    // A copy made read-only is still removed, only not wiped.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      std::to_string(uint64_t(st.st_dev)) == dev && std::to_string(uint64_t(st.st_ino)) == ino;
    if (same && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // A save that still runs: its copy and note are its own.
      ::close(fd);
      continue;
    }
    if (same) {
      if (GOnSaveCopyChecked) GOnSaveCopyChecked(path);
      WipeAndDeleteOpenFile(fd, path);
    }
    if (fd >= 0) ::close(fd);
    ::unlink(note.c_str());
  }
}

void AddDelFile(const std::string& FileName) {
  std::lock_guard<std::mutex> hold(GDelFileListLock);
  GDelFileList.push_back({FileName, nullptr});
}

void DocMngSetDefaults() {
  SupportedSignatureSealLevels.clear();
  for (int i = 0; i < 8; ++i) SupportedSignatureSealLevels += std::string(kLevelLabels[i]) + " ";
  GDefaultSealLevels = Trim(SupportedSignatureSealLevels);

  FDocMng = nullptr;
  GDelFileContent = true;
  GDelFileList.clear();
  GStopApp = false;
  GThreadCount = 0;
  GlobMngList = std::make_unique<TGlobMngList>();
  FSigWait = 610000;

  std::mt19937 gen(uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> byte(0, 255);
  GWipeBuffer.resize(kWipeBufferSize);
  for (uint8_t& b : GWipeBuffer) b = uint8_t(byte(gen));

  GExeFileName = GetProgramFileName();
  GVersionString = "Trellan 64-bit. Linux Ovik Version " + GetFileVersion() + " - OS " + GetOSDescription();
}

void DocMngInitialization() {
  DocMngSetDefaults();

  std::string data = GetUserDataFolder();
  std::string zev = data.empty() ? std::string("ZEV/") : WithDelimiter(data) + "ZEV/";
  if (!data.empty()) MakeFolder(zev);
  OffLineTSLDirectory = DirectoryExists(zev) ? zev : ProgramFolder();
  CreateWorkDirs(false);
}

void DocMngFinalization() {
  for (TDelFileEntry& e : GDelFileList) {
    std::string name = Trim(e.FileName);
    if (name.empty()) continue;
    try {
      WipeAndDeleteFile(name);
    } catch (const std::exception&) {
      try {
        if (e.Stream) WipeFreeAndDelete(e.Stream, true);
      } catch (const std::exception&) {
      }
    }
  }
  GDelFileList.clear();
  GlobMngList.reset();
  try {
    WipeAndDeleteFile(GWEBDirectory + "Oviktmp.html");
  } catch (const std::exception&) {
  }
  GWipeBuffer.clear();
  GWipeBuffer.shrink_to_fit();
  if (GRunLock >= 0) {
    ::close(GRunLock);
    GRunLock = -1;
  }
  GRunWiped = false;
}

}  // namespace ovik
