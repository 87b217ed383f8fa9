#pragma once
// The ZIP reader: opens an archive from a stream or a file, builds the tree of
// entries from its central directory and extracts entries into streams, files
// under a directory, or a byte buffer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "containers/vfs/disk_adapter.h"
#include "containers/zip/zip_entry.h"
#include "containers/zip/zip_processor.h"
#include "containers/zip/zip_units.h"

namespace ovik {

// Answers and problem codes of OnUserActionNeeded.
constexpr int32_t SB_ZIP_ACTION_CONTINUE = 4097;      // go on / skip a failed file / overwrite / keep
constexpr int32_t SB_ZIP_ACTION_FAIL = 4098;          // stop with a failure (the default)
constexpr int32_t SB_ZIP_ACTION_RETRY = 4099;         // retry / replace
constexpr int32_t SB_ZIP_ACTION_SKIP = 4100;
constexpr int32_t SB_ZIP_EVENT_EXTRACTION_FAILED = 4097;
constexpr int32_t SB_ZIP_EVENT_CRC_MISMATCH = 4098;
constexpr int32_t SB_ZIP_EVENT_FILE_EXISTS = 4100;
constexpr int32_t SB_ZIP_EVENT_CANNOT_CREATE = 4101;
constexpr int32_t SB_ZIP_EVENT_DIR_EXISTS = 4102;
constexpr int32_t SB_ZIP_EVENT_ALREADY_IN_ARCHIVE = 4103;

class TElZipReader : public TElBaseArchive {
public:
  using TEntryStreamEvent = std::function<void(TElZipReader& sender, TElZipArchiveDirectoryEntry* entry,
                                               TElStream*& stream)>;
  using TEntryEvent = std::function<void(TElZipReader& sender, TElZipArchiveDirectoryEntry* entry)>;
  using TEntryStartEvent = std::function<void(TElZipReader& sender, TElZipArchiveDirectoryEntry* entry,
                                              bool& extract)>;
  using TProgressEvent = std::function<void(TElZipReader& sender, int64_t processed, int64_t total,
                                            int64_t overallProcessed, int64_t overallTotal, bool& cancel)>;
  using TUserActionEvent = std::function<void(TElZipReader& sender, int32_t forEvent, const std::string& description,
                                              TElZipArchiveDirectoryEntry* param, int32_t& userAction)>;
  using TArchiveErrorEvent = std::function<void(TElZipReader& sender, int32_t errorCode,
                                                const std::string& errorMessage, bool& tryContinue)>;

  explicit TElZipReader(TComponent* owner = nullptr);
  ~TElZipReader() override;

  void OpenFile(const std::string& fileName, bool readOnly) override;
  void OpenStream(TElStream* stream) override;
  void Close() override;

  TElZipArchiveDirectoryEntry* GetDirectory() const noexcept { return FRoot.get(); }
  void Extract(TElZipArchiveDirectoryEntry* entry, const std::string& outputPath);
  ByteArray ExtractToBuffer(TElZipArchiveDirectoryEntry* entry);
  std::string GetMimeType();
  void SetCodePage(const std::string& name);
  const std::string& GetCodePage() const noexcept { return FCodePage; }
  const std::string& GetComment() const noexcept { return FComment; }
  bool GetHasStub() const noexcept { return FHasStub; }
  TElMemoryStream* GetStub() const noexcept { return FStub.get(); }

  virtual void ExtractEntry(TElZipArchiveDirectoryEntry* entry);
  virtual void CreateExtractionUnits(TElZipArchiveDirectoryEntry* entry);
  virtual uint32_t FinishExtractionUnits();
  virtual void EntryAdded(TElZipArchiveDirectoryEntry* entry);
  virtual void EntryRemoved(TElZipArchiveDirectoryEntry* entry);
  virtual bool GetDirectoryCompressed() const { return FDirectoryCompressed; }
  virtual void SetDirectoryCompressed(bool v) { FDirectoryCompressed = v; }
  virtual bool GetDirectoryEncrypted() const { return FDirectoryEncrypted; }
  virtual void SetDirectoryEncrypted(bool v) { FDirectoryEncrypted = v; }
  // Whether new names are stored as UTF-8 (the writer's setting).
  virtual bool UsesUTF8Names() const { return false; }

  // Names without the UTF-8 flag go through the code page, except those a
  // Unix host stored: they carry that system's own text, UTF-8 here.
  std::string DecodeName(const ByteArray& stored, bool utf8, uint32_t hostSystem = 0) const;
  ByteArray EncodeName(const std::string& name) const;

  TElCustomFileSystemAdapter* GetFileSystemAdapter() const noexcept { return FFileSystemAdapter; }
  void SetFileSystemAdapter(TElCustomFileSystemAdapter* adapter) { FFileSystemAdapter = adapter; }
  TElCustomFileSystemAdapter* ActiveAdapter() const {
    return FFileSystemAdapter ? FFileSystemAdapter : FDefaultAdapter.get();
  }
  bool GetFlatNames() const noexcept { return FFlatNames; }
  void SetFlatNames(bool v) noexcept { FFlatNames = v; }
  bool GetNoOutput() const noexcept { return FNoOutput; }
  void SetNoOutput(bool v) noexcept { FNoOutput = v; }
  bool RestoreAttributes = true;
  bool DefaultTryContinue = true;
  uint32_t ShareMode = vfsShareDenyWrite;
  // Whole-entry reads into memory refuse entries declared larger than this.
  int64_t MaxBufferSize = int64_t(64) << 20;
  // One extraction (of an entry or a tree) writes at most this many bytes in
  // all; 0 lifts the limit.
  int64_t MaxExtractedSize = int64_t(16) << 30;
  // Opening refuses an archive that names one entry twice (readers disagree
  // on which copy they show); with FoldCaseNames also names equal without
  // regard to case, for archives meant for file systems that fold case.
  bool RefuseDuplicateNames = false;
  bool FoldCaseNames = false;
  const std::vector<TElZipArchiveDirectoryEntry*>& GetAllEntries() const noexcept { return FAllEntries; }
  uint32_t GetLastCRC() const noexcept { return FLastCRC; }

  TEntryStreamEvent OnExtractionStreamNeeded;
  TEntryEvent OnExtractionMakeDirectory;
  TProgressEvent OnProgress;
  TEntryStartEvent OnExtractionStart;
  TEntryEvent OnExtractionFinished;
  TUserActionEvent OnUserActionNeeded;
  TArchiveErrorEvent OnArchiveError;

protected:
  void ReadArchive();
  void ClearTree();
  int32_t AskUser(int32_t forEvent, const std::string& description, TElZipArchiveDirectoryEntry* entry);
  void CheckCancel(int64_t processed, int64_t total);
  int64_t ExtractionSize(TElZipArchiveDirectoryEntry* entry);
  void PositionAtData(TElZipArchiveDirectoryEntry* entry);
  TElStream* FindOutputStream(TElZipArchiveDirectoryEntry* entry, bool& owned, bool& skipped);
  TElStream* CreateOutputFile(TElZipArchiveDirectoryEntry* entry, const std::string& path, bool& skipped);
  void RestoreEntryAttributes(TElZipArchiveDirectoryEntry* entry, const std::string& path);
  // Extraction to disk refuses names that would land outside the base folder.
  void CheckExtractionNames(TElZipArchiveDirectoryEntry* entry);
  void CheckInsideBase(const std::string& path);
  // A folder made or met inside the base: paths below it need no new check.
  void MarkVerifiedFolder(const std::string& path);
  // Entries whose data share bytes (each header read many times over).
  void CheckOverlaps();
  void CountExtracted(TElZipArchiveDirectoryEntry* entry);
  void ExtractFile(TElZipArchiveDirectoryEntry* entry);
  void ExtractDirectory(TElZipArchiveDirectoryEntry* entry);
  void FreeUnits();

  std::unique_ptr<TElZipArchiveDirectoryEntry> FRoot;
  std::unique_ptr<TElZipProcessor> FProcessor;
  std::unique_ptr<TElStream> FOwnedStream;
  bool FFirstHeaderSeen = false;
  bool FDirectoryCompressed = false;
  bool FDirectoryEncrypted = false;
  ByteArray FBuffer;
  std::string FExtractBaseDirectory;
  std::string FRealBaseDirectory;
  std::unordered_set<std::string> FVerifiedFolders;
  bool FOverlapping = false;
  int64_t FExtractedTotal = 0;
  bool FExtractToDisk = false;
  uint32_t FLastCRC = 0;
  int64_t FProcessed = 0;
  int64_t FOverallProcessed = 0;
  int64_t FOverallTotal = 0;
  bool FSkip = false;
  std::string FComment;
  std::vector<std::unique_ptr<TElZipProcessingUnit>> FUnits;
  std::vector<std::unique_ptr<TElZipProcessingUnit>> FDirectoryUnits;
  ByteArray FDecodedDirectory;
  bool FDirectoryDecoded = false;
  std::vector<TElZipArchiveDirectoryEntry*> FAllEntries;
  std::string FCodePage;
  std::string FMimeType;
  bool FHasStub = false;
  std::unique_ptr<TElMemoryStream> FStub;
  bool FNoOutput = false;
  bool FFlatNames = false;
  std::unique_ptr<TElDiskFileSystemAdapter> FDefaultAdapter;
  TElCustomFileSystemAdapter* FFileSystemAdapter = nullptr;
  bool FClearing = false;
};

}  // namespace ovik
