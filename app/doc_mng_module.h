#pragma once
// Process-wide state of the job module: work folders, the job list, the
// stop flag, the worker counter, the wipe pattern and the version text.
// DocMngInitialization runs before the window exists, DocMngFinalization
// after it is gone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik {

class TDocMng;
class TGlobMngList;

constexpr size_t kWipeBufferSize = 65536;
// Level labels of certificates, strongest first; the first eight are
// accepted for signing unless the settings say otherwise.
extern const char* const kLevelLabels[9];

struct TDelFileEntry {
  std::string FileName;
  std::unique_ptr<TElFileStream> Stream;  // may be none
};

extern TDocMng* FDocMng;
extern std::unique_ptr<TGlobMngList> GlobMngList;
extern std::vector<TDelFileEntry> GDelFileList;
// Workers (the report, the local server) name files for deletion while the
// window may do so too: additions go through AddDelFile.
void AddDelFile(const std::string& FileName);
extern std::atomic<bool> GStopApp;
extern std::atomic<int32_t> GThreadCount;
extern std::atomic<bool> GDelFileContent;
// Folder paths end with "/".
extern std::string OffLineTSLDirectory;
extern std::string SupportedSignatureSealLevels;
extern std::string GDefaultSealLevels;
extern std::string GCFGDirectory;
extern std::string DocMngSysDirectory;
extern std::string GWEBDirectory;
extern std::string GStartPageURL;
extern std::string GXDCFDirectory;
extern std::string GValidationDirectory;
extern ByteArray GWipeBuffer;
extern std::string GExeFileName;
extern std::string GVersionString;
extern int32_t FSigWait;

extern const char* const StartPageTemplate;

void DocMngInitialization();
// The state without the folders: what initialisation sets before it looks
// for the base folder.
void DocMngSetDefaults();
// Wipes the files listed for deletion and the start page.
void DocMngFinalization();
// Wipes what a run that was killed left in the work folders: posted
// bundles, bodies being received and the jobs' folders. Only a run that
// finds no other run working with the folders does so; false, and nothing
// wiped, while another run has them. Every run holds the folders' lock
// (shared) until finalisation, whether it wiped or not.
bool WipeLeftovers();

// A save writes the new bundle into a copy beside it first. While it does,
// the copy is held locked (Fd, an exclusive flock) and a note of it lies in
// the program's own folder: its path and the identity of the file made.
// NoteSaveCopy writes the note and returns its name (empty when none could
// be written); DropSaveCopyNote removes it once the copy is renamed or gone.
std::string NoteSaveCopy(int Fd, const std::string& CopyPath);
void DropSaveCopyNote(const std::string& Note);
// Wipes the copies killed saves left: a noted file that is still the file
// the note names (same device and inode, a regular file of this user) and
// that no live save holds locked. Notes of copies that are gone are dropped;
// nothing else beside a bundle is ever touched.
void RemoveKilledSaveCopies();
// Tests only: called with a copy's path once it is proven a killed save's,
// before it is wiped (none otherwise).
extern std::function<void(const std::string&)> GOnSaveCopyChecked;

// Sets the folder paths from OffLineTSLDirectory and makes missing folders
// (mode 0700: they hold the user's documents). With OnlyValidationAndCache
// only Validation and XDCF follow the base folder.
void CreateWorkDirs(bool OnlyValidationAndCache);
// Writes the start page (UTF-8 with a byte-order mark, CR LF) into the web
// folder, wiping one left from an earlier run first.
void WriteStartPage(const std::string& Template);

// A text value of the program's version information; "1.0.18" for a name
// it does not hold.
std::string GetVersionInfoValue(const std::string& Name);
std::string GetFileVersion();

// The folder of the program file, with a trailing "/".
std::string ProgramFolder();

}  // namespace ovik
