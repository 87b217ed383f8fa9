/*
 * Declares a writer built on top of the reader, so entries added here use the reader's own entry
 * class. The short overloads of the add calls pass a null parent to the full ones, and Save passes
 * a null stream to SaveTo, so null is an ordinary argument in both places. Settings, output state
 * and compression units sit in the protected fields, where unique_ptr marks what the writer itself
 * owns.
 */
#pragma once
// The ZIP writer: writes new archives into a seekable stream and rewrites
// opened archives with entries added, removed or left out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "containers/zip/zip_reader.h"

namespace ovik {

class TElZipWriter : public TElZipReader {
public:
  using TEntryStreamEvent = TElZipReader::TEntryStreamEvent;
  using TEntryStartEvent = TElZipReader::TEntryStartEvent;
  using TEntryEvent = TElZipReader::TEntryEvent;

  explicit TElZipWriter(TComponent* owner = nullptr);
  ~TElZipWriter() override;

  void Close() override;
  // Reads the public flag at each call, so changing UseUTF8Filenames part-way changes the answer
  // for whoever asks next.
  bool UsesUTF8Names() const override { return UseUTF8Filenames; }

  TElZipArchiveDirectoryEntry* AddFromStream(TElZipArchiveDirectoryEntry* parent, TElStream* stream,
                                             const std::string& name);
  TElZipArchiveDirectoryEntry* AddFromStream(TElStream* stream, const std::string& name) {
    return AddFromStream(nullptr, stream, name);
  }
  TElZipArchiveDirectoryEntry* AddFromBufferEx(TElZipArchiveDirectoryEntry* parent, ByteSpan buffer, size_t offset,
                                               size_t count, const std::string& name);
  TElZipArchiveDirectoryEntry* AddFromBuffer(ByteSpan buffer, size_t offset, size_t count, const std::string& name) {
    return AddFromBufferEx(nullptr, buffer, offset, count, name);
  }
  TElZipArchiveDirectoryEntry* AddDirectory(TElZipArchiveDirectoryEntry* parent, const std::string& name);
  TElZipArchiveDirectoryEntry* AddFile(TElZipArchiveDirectoryEntry* parent, const std::string& path);
  TElZipArchiveDirectoryEntry* AddFile(const std::string& path) { return AddFile(nullptr, path); }

  void BeginCompression(TElStream* stream);
  void Compress();
  void EndCompression();
  void Save() { SaveTo(nullptr); }
  void SaveTo(TElStream* stream);
  void SaveToFile(const std::string& fileName);
  virtual void CreateArchive();

  // These four steps are virtual, so a derived writer can replace one of them and a call made in
  // this class may land in the override.
  virtual void CreateCompressionUnits(TElZipArchiveDirectoryEntry* entry);
  virtual void FinishCompressionUnits(TElZipArchiveDirectoryEntry* entry);
  virtual void WriteArchive();
  virtual void WriteEntry(TElZipArchiveDirectoryEntry* entry);

  // The accessors are virtual but the fields behind them are not: code that reads
  // FCompressionAlgorithm directly bypasses an override. The same holds for the level and
  // encryption pairs below.
  virtual uint32_t GetCompressionAlgorithm() const { return FCompressionAlgorithm; }
  virtual void SetCompressionAlgorithm(uint32_t v) { FCompressionAlgorithm = v; }
  virtual uint32_t GetCompressionLevel() const { return FCompressionLevel; }
  virtual void SetCompressionLevel(uint32_t v) { FCompressionLevel = v; }
  virtual bool GetEncrypt() const { return FEncrypt; }
  virtual void SetEncrypt(bool v) { FEncrypt = v; }
  std::string GetMimeTypeValue() { return GetMimeType(); }
  void SetMimeType(const std::string& value);
  bool GetNewArchive() const noexcept { return FNewArchive; }
  bool GetWriting() const noexcept { return FWriting; }

  bool UseUTF8Filenames = false;
  TSBArcReplaceMode ReplaceMode = armNever;
  TEntryStreamEvent OnCompressionStreamNeeded;
  TEntryStartEvent OnCompressionStart;
  TEntryEvent OnCompressionFinished;

protected:
  void Start();
  void CopyArchivedEntries();
  void WriteWaitingEntries();
  void WriteCentralDirectory();
  void ApplySettings(TElZipArchiveDirectoryEntry* entry);
  TElZipArchiveDirectoryEntry* NewFileEntry(TElZipArchiveDirectoryEntry* parent, const std::string& name);
  TElStream* FindSourceStream(TElZipArchiveDirectoryEntry* entry, bool& owned);
  void Exclude(TElZipArchiveDirectoryEntry* entry);
  bool ParentExcluded(TElZipArchiveDirectoryEntry* entry) const;
  void Progress(int64_t processed, int64_t total);
  // In-place writing goes to a temporary file that replaces the archive only
  // once it is complete.
  void BeginInPlace();
  void CommitInPlace();
  void AbortInPlace();
  TElZipArchiveDirectoryEntry* AddFromDisk(TElZipArchiveDirectoryEntry* parent, const std::string& path,
                                           const std::string& namePattern);
  // Has two results: the bool, and an entry pointer that can be handed back through kept.
  bool SettleClash(TElZipArchiveDirectoryEntry* parent, const std::string& name, TDateTime fileTime,
                   TElZipArchiveDirectoryEntry*& kept);

  bool FWriting = false;
  bool FNewArchive = false;
  bool FEncrypt = false;
  bool FInPlace = false;
  // A plain pointer that frees nothing, unlike FOwnedOutput, which destroys its stream when reset.
  // If both refer to one stream, clear them together, or FOutput is left dangling.
  TElStream* FOutput = nullptr;
  std::unique_ptr<TElStream> FOwnedOutput;
  std::string FTempPath;
  int64_t FBaseOffset = 0;
  uint32_t FCompressionAlgorithm = 8;
  uint32_t FCompressionLevel = 6;
  std::string FMimeTypeValue;
  // Clearing this vector destroys its units, so one that is to be used again must be moved out
  // first. Members are destroyed in reverse order of declaration, so units still held here go
  // before FOwnedOutput.
  std::vector<std::unique_ptr<TElZipProcessingUnit>> FCompressionUnits;
  // The deflate unit of the last entry, taken again by the next one.
  std::unique_ptr<TElZipProcessingUnit> FSpareDeflate;
  std::unique_ptr<TElStream> FOwnedSource;
};

}  // namespace ovik
