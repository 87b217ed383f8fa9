#pragma once
// A job: the documents of one bundle (a ZIP with META-INF/*.cfg pairing each
// document with a signature record), its reader and its writer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/ini_file.h"
#include "rtl/object.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"

namespace ovik {

class TElZipWriter;
class TElZipArchiveDirectoryEntry;

enum TSigType : uint8_t {
  noSType, STasics, STasice, STasicsT, STasiceT, STp7s, STp7m, STtst, STpdf, STpdfT,
  STxmlD, STxmlEe, STxmlEg, STasicsC, STasiceC, STasicsX, STasiceX
};
extern const char* const SigTypeNames[17];

constexpr int32_t kDocExtensionCount = 35;
constexpr int32_t kDefaultMimeIndex = 32;
extern const char* const DocExtensions[kDocExtensionCount];
extern const char* const DocMimeTypes[kDocExtensionCount];
// The media type of a file name's extension (the last matching entry),
// "application/octet-stream" for none.
std::string MimeTypeOfFileName(const std::string& FileName);
// "" or the text from the last "." of the last path part.
std::string ExtractFileExt(const std::string& FileName);

// Whether two names of a job's files name one file: whole paths ("/"
// between folders), letter case aside. Every lookup of a job's file by
// name goes through it.
bool SameJobFileName(std::string_view A, std::string_view B);
// The name's key under that rule, for maps.
std::string JobFileNameKey(std::string_view Name);

using TSharedFileStream = std::shared_ptr<TElFileStream>;
// Wipes and deletes the stream's file and drops this reference to it.
void WipeShared(TSharedFileStream& s);

// One document of a job with its signature record.
class TFileAndSigFile : public TObject {
public:
  TFileAndSigFile() = default;
  // On its own (not in a job) the entry wipes and deletes its files.
  ~TFileAndSigFile() override;
  TFileAndSigFile(const TFileAndSigFile&) = delete;
  TFileAndSigFile& operator=(const TFileAndSigFile&) = delete;

  TSharedFileStream FFileStream;
  TSharedFileStream FSigFileStream;
  std::string FMimeFile;
  std::string FMimeSigFile;
  TSigType FSigType = noSType;
  std::string FFileName;
  std::string FSigFileName;
  ByteArray FCMSSignature;
  std::string FSigCert;
  // Set while a job holds the entry: the job frees the streams.
  bool FInJob = false;
};

// The name under which signing leaves an entry's signed file: its
// signature file, or the document itself when it is signed in place.
std::string SignedFileName(const TFileAndSigFile& Entry);
// The name of the file that signing adds beside a signed file, holding the
// identifier of the signature just made.
std::string SignatureIdFileName(const std::string& SignedName);

// Limits of what a bundle may hold; any web page may post one.
struct TBundleLimits {
  int64_t MaxBundleSize = int64_t(4) << 30;
  int64_t MaxEntryCount = 10000;
  int64_t MaxEntrySize = int64_t(4) << 30;
  int64_t MaxTotalSize = int64_t(8) << 30;
  int64_t MaxControlFileSize = int64_t(1) << 20;  // META-INF configuration and INI
  // When above 0: the entries may declare at most this many times the
  // bundle's own size in all, once they pass MinRatioCheckedSize.
  int64_t MaxInflationRatio = 0;
  int64_t MinRatioCheckedSize = int64_t(32) << 20;
};
// The limits of a bundle posted to the local server, whose body may hold at
// most BodyLimit bytes: its documents may not grow much past the body, and
// no bundle inflates far beyond what compressed documents reach.
TBundleLimits PostedBundleLimits(int64_t BodyLimit);

class TDocMng : public TObject {
public:
  TDocMng();
  ~TDocMng() override;
  TDocMng(const TDocMng&) = delete;
  TDocMng& operator=(const TDocMng&) = delete;

  // The bundle's file: owned by a local job; a server job refers to the
  // request handler's stream (FZIPStreamRef).
  std::unique_ptr<TElFileStream> ZIPStream;
  bool FreeZIPStream = true;
  // The configuration has at least one line.
  bool isForSig = false;

  TElFileStream* GetZIPStream() const noexcept { return ZIPStream ? ZIPStream.get() : FZIPStreamRef; }
  TDocMng* SubDocMng() const noexcept { return FSubDocMng.get(); }
  void SetSubDocMng(std::unique_ptr<TDocMng> Level) { FSubDocMng = std::move(Level); }
  TDocMng* LastLevel() noexcept;
  // Frees the last level when the chain has more than one (never this one).
  void GlobDelLastLevel();
  const std::string& DocMngError() const noexcept { return FError; }
  void SetDocMngError(const std::string& Text) { FError = Text; }
  const std::string& SigDocFile() const noexcept { return FSigDocFile; }
  const std::string& SigDocFileDSId() const noexcept { return FSigDocFileDSId; }
  const std::string& cfgDId() const noexcept { return FcfgDId; }
  const std::vector<std::string>& cfgList() const noexcept { return FcfgList; }
  TMemIniFile* SettingsIniFile() const noexcept { return FSettingsIniFile.get(); }
  std::unique_ptr<TMemIniFile> TakeSettingsIniFile() { FReloadIni = false; return std::move(FSettingsIniFile); }
  bool ReloadIni() const noexcept { return FReloadIni; }
  int32_t WasItemIndex = -1;
  bool isRevPDF = false;
  // The page that posted a web job (its Origin header), shown with the job.
  std::string Origin;

  // The file list: list names with their entries, in order.
  std::vector<std::pair<std::string, std::unique_ptr<TFileAndSigFile>>>& FileList() noexcept { return FFileList; }

  TBundleLimits Limits;

  void Clear();
  // Reads a bundle; a local job takes the stream over (aZIPStream becomes
  // none). True when the file list is not empty.
  bool ReadZipAQCFG(bool isLocal, std::unique_ptr<TElFileStream>& aZIPStream);
  // The same for a stream the caller keeps (a server job).
  bool ReadZipAQCFG(TElFileStream* aZIPStream);
  using TDocList = std::vector<std::pair<std::string, TSharedFileStream>>;
  // Moves streams of the extracted documents into file entries.
  void ParseCfg(TDocList& Docs);
  const std::string& TMPZIPStreamDir();
  TSharedFileStream GetTmpFStream(const std::string& FileNameExt, bool addToDelList);
  // Makes this level the list of the PDF's signed versions: the PDF itself,
  // then one entry per signature from the last to the first. True when the
  // first entry was added.
  bool ReadPDF(const std::string& PDFFileName, TElStream* aPDFStream);
  // Writes the job's result (or, for a web job, "error.txt") over the
  // bundle: into a file beside it first, renamed over it once complete. A
  // local job with an error leaves its bundle as it is.
  void SaveQCFG();

private:
  // Clears the job; true when the stream is there and named as a bundle.
  bool AcceptBundleStream(TElFileStream* Stream);
  bool ReadBundle(TElFileStream* Stream);
  void ReadEntries(TDocList& Docs);
  void FreeEntries(bool Wipe);
  void WriteResult(TElStream& Out);

  std::unique_ptr<TDocMng> FSubDocMng;
  TElFileStream* FZIPStreamRef = nullptr;
  std::string FTMPZIPStreamDir;
  uint32_t FNextTmpNumber = 0;  // of GetTmpFStream's files
  std::string FSigDocFile;
  std::string FSigDocFileDSId;
  std::vector<std::string> FcfgList;
  std::vector<std::pair<std::string, std::unique_ptr<TFileAndSigFile>>> FFileList;
  std::string FcfgDId;
  std::string FError;
  std::unique_ptr<TMemIniFile> FSettingsIniFile;
  bool FReloadIni = false;
};

// One folder of the result tree the writer builds.
class TDirX {
public:
  explicit TDirX(TDirX* aParent = nullptr) : FParent(aParent) {}
  void Add(const std::string& aFileName, TElStream* fileStr);
  void SaveToZipWriter(TElZipWriter& zw, TElZipArchiveDirectoryEntry* Parent);
  const std::string& DirectoryName() const noexcept { return FDirectoryName; }

private:
  std::vector<std::pair<std::string, TElStream*>> FFiles;
  std::vector<std::unique_ptr<TDirX>> FDirectories;
  std::string FDirectoryName;
  TDirX* FParent;
};

// The image of a document list row, by the upper-cased extension of the
// entry's file name (a PDF signed in place has its own).
int32_t DocListImageIndex(const TFileAndSigFile& Entry);
// The detail text of a row: the signer of a revision, else the kind of
// signature with its file; empty for none.
std::string DocListDetail(const TDocMng& Level, const TFileAndSigFile& Entry);

// Writes a new bundle of the given files (full names with open streams,
// or none) with its generated configuration into fileQCFGst.
void CreateQCFG(TElStream& fileQCFGst, const std::vector<std::pair<std::string, TElStream*>>& aFiles);

// Writes the error answer: a bundle holding only "error.txt" with Text.
void WriteErrorBundle(TElStream& Out, const std::string& Text);

// The refusal of a record whose document the job does not hold.
std::string MissingDocumentText(const std::string& Name);
// Raises that refusal for an entry without a document.
void RequireDocument(const TFileAndSigFile& Entry);

// UTF-8 text of the error answer: byte-order mark, then the text with any
// invalid sequence (a lone surrogate) replaced by U+FFFD.
ByteArray ErrorTextBytes(const std::string& Text);

}  // namespace ovik
