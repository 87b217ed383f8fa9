#pragma once
// Archive base classes (directory entry, processing unit, archive component),
// the ZIP error classes with their codes, and the byte and stream routines
// the ZIP records and units share.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/object.h"
#include "rtl/streams.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElZipError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElZipFatalError, EElZipError);
OVIK_DECLARE_EXCEPTION(EElZipOperationCancelledError, EElZipError);

// Codes of the reader and writer (the records and the structure reader raise with 0).
constexpr int32_t SB_ZIP_ERROR_BASE = 0x1E800;
constexpr int32_t SB_ZIP_ERROR_INTERNAL = 0x1E801;
constexpr int32_t SB_ZIP_ERROR_INVALID_PROPERTY = 0x1E803;
constexpr int32_t SB_ZIP_ERROR_UNSUPPORTED_METHOD = 0x1E805;
constexpr int32_t SB_ZIP_ERROR_INVALID_HEADER = 0x1E806;
constexpr int32_t SB_ZIP_ERROR_NO_STREAM = 0x1E807;
constexpr int32_t SB_ZIP_ERROR_INVALID_PATH = 0x1E808;
constexpr int32_t SB_ZIP_ERROR_INVALID_PASSWORD = 0x1E809;
constexpr int32_t SB_ZIP_ERROR_BAD_SETTING = 0x1E810;
constexpr int32_t SB_ZIP_ERROR_INVALID_ACTION = 0x1E811;
constexpr int32_t SB_ZIP_ERROR_FILE_EXISTS = 0x1E812;
constexpr int32_t SB_ZIP_ERROR_CANNOT_CREATE = 0x1E813;
constexpr int32_t SB_ZIP_ERROR_DIR_EXISTS = 0x1E817;
constexpr int32_t SB_ZIP_ERROR_NOT_OPENED = 0x1E818;
constexpr int32_t SB_ZIP_ERROR_ALREADY_IN_ARCHIVE = 0x1E819;
constexpr int32_t SB_ZIP_ERROR_NOT_A_DIRECTORY = 0x1E81A;
constexpr int32_t SB_ZIP_ERROR_METHOD_SEQUENCE = 0x1E81B;
constexpr int32_t SB_ZIP_ERROR_INVALID_PARAMETER = 0x1E81D;
constexpr int32_t SB_ZIP_ERROR_MIMETYPE = 0x1E81E;
constexpr int32_t SB_ZIP_ERROR_SIGNATURE_DATA = 0x1E81F;
constexpr int32_t SB_ZIP_ERROR_CANCELLED = 0x1E828;
constexpr int32_t SB_ZIP_ERROR_DUPLICATE_NAME = 0x1E829;

// Little-endian routines; callers check the range first.
inline uint32_t ReadUInt16LE(const ByteArray& b, size_t pos) { return LoadLE16(b.data() + pos); }
inline uint32_t ReadUInt32LE(const ByteArray& b, size_t pos) { return LoadLE32(b.data() + pos); }
inline uint64_t ReadUInt64LE(const ByteArray& b, size_t pos) { return LoadLE64(b.data() + pos); }
inline void WriteUInt16LE(ByteArray& b, size_t pos, uint32_t v) { StoreLE16(b.data() + pos, uint16_t(v)); }
inline void WriteUInt32LE(ByteArray& b, size_t pos, uint32_t v) { StoreLE32(b.data() + pos, v); }
inline void WriteUInt64LE(ByteArray& b, size_t pos, uint64_t v) { StoreLE64(b.data() + pos, v); }

ByteArray ReverseBytes(ByteSpan bytes);
// Sum of two counters that stops at the ends of the range instead of wrapping
// (sizes from an archive may be anything).
inline int64_t SatAdd(int64_t a, int64_t b) noexcept {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}
// ZIP hash ids (0x8003 MD5 ... 0x800E SHA-512) to the system's algorithm ids; 0x7FFF otherwise.
int32_t ZipHashAlgorithmToHashAlgorithm(uint32_t id);
// The OEM code page of the system as decimal text: the locale's DOS code page
// (852 for the Central European locales, 437 otherwise).
std::string GetOEMCodePageName();
// Copies count bytes through a 256 KiB buffer; overlapping moves within one
// stream copy in the order that keeps the data intact. Stops at the source's end.
void MoveStreamData(TElStream* source, int64_t sourcePos, TElStream* target, int64_t targetPos,
                    int64_t count);

enum TSBArcReplaceMode : uint8_t { armAlways, armNever, armNewer, armReportError };

class TElBaseArchive;

// A node of an archive's tree of files and folders.
class TElArchiveDirectoryEntry : public TObject {
public:
  explicit TElArchiveDirectoryEntry(TElBaseArchive* archive) : FArchive(archive) {}
  ~TElArchiveDirectoryEntry() override;
  TElArchiveDirectoryEntry(const TElArchiveDirectoryEntry&) = delete;
  TElArchiveDirectoryEntry& operator=(const TElArchiveDirectoryEntry&) = delete;

  virtual int64_t GetCompressedSize() = 0;
  virtual TDateTime GetCreationTime() = 0;
  virtual TDateTime GetModificationTime() = 0;
  virtual TDateTime GetAccessTime() = 0;
  virtual std::string GetName() = 0;
  virtual int64_t GetSize() = 0;
  virtual bool GetIsDirectory() { return FIsDirectory; }
  virtual void SetCompressedSize(int64_t value) = 0;
  virtual void SetCreationTime(TDateTime value) = 0;
  virtual void SetModificationTime(TDateTime value) = 0;
  virtual void SetAccessTime(TDateTime value) = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual void SetSize(int64_t value) = 0;
  virtual void SetIsDirectory(bool value) { FIsDirectory = value; }
  virtual void ClearEntries();

  int32_t GetEntryCount() const noexcept { return int32_t(FEntries.size()); }
  TElArchiveDirectoryEntry* GetEntry(int32_t index) const noexcept {
    return index >= 0 && index < GetEntryCount() ? FEntries[size_t(index)].get() : nullptr;
  }
  int32_t AddEntry(std::unique_ptr<TElArchiveDirectoryEntry> entry);
  bool RemoveEntry(TElArchiveDirectoryEntry* entry);
  TElBaseArchive* GetArchive() const noexcept { return FArchive; }
  TElArchiveDirectoryEntry* GetParentEntry() const noexcept { return FParent; }

protected:
  TElBaseArchive* FArchive;
  TElArchiveDirectoryEntry* FParent = nullptr;
  std::vector<std::unique_ptr<TElArchiveDirectoryEntry>> FEntries;
  bool FIsDirectory = false;
};

// One stage of the data pipeline of an entry.
class TElArcProcessingUnit : public TObject {
public:
  using TOutputEvent = std::function<void(TElArcProcessingUnit& unit, const uint8_t* buffer,
                                          int32_t offset, int32_t count)>;
  TOutputEvent OnOutput;
  TElStream* OutputStream = nullptr;
  TElArcProcessingUnit* NextUnit = nullptr;

  virtual int32_t Output(const uint8_t* buffer, int32_t offset, int32_t count);
  virtual void Begin() { FOutputCount = 0; FActive = true; }
  virtual void ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) {}
  virtual void Finish() { FActive = false; }

  int64_t GetOutputCount() const noexcept { return FOutputCount; }
  bool GetActive() const noexcept { return FActive; }

protected:
  int64_t FOutputCount = 0;
  bool FActive = false;
};

// The archive component: its stream and root entry.
class TElBaseArchive : public TComponent {
public:
  using TSBProgressEvent = std::function<void(TObject& sender, int64_t total, int64_t current, bool& cancel)>;
  explicit TElBaseArchive(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TElBaseArchive() override = default;

  virtual void OpenFile(const std::string& fileName, bool readOnly) = 0;
  virtual void OpenStream(TElStream* stream) = 0;
  virtual void Close() = 0;

  bool GetOpened() const noexcept { return FOpened; }
  TElStream* GetArchiveStream() const noexcept { return FArchiveStream; }
  TSBProgressEvent OnBaseProgress;

protected:
  TElStream* FArchiveStream = nullptr;
  bool FOwnsStream = false;
  bool FOpened = false;
  bool FOpenedReadOnly = false;
};

}  // namespace ovik
