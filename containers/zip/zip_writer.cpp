/*
 * Builds, extends and rewrites ZIP archives on top of the reader. Adding methods only record
 * entries with their source and settings; bytes move later, when Start copies the entries already
 * in the archive, WriteEntry packs the waiting ones and WriteCentralDirectory closes the result.
 * The InArchive flag of an entry ties these steps together, since it tells written entries from
 * waiting ones. Output goes to a caller's stream, a new file, or a temporary file that
 * CommitInPlace puts in place of the archive. Writing runs either in one go through SaveTo and
 * SaveToFile or in steps, as BeginCompression, Compress and EndCompression, with FWriting guarding
 * the order.
 */
#include "containers/zip/zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ovik {

namespace {

// Bytes read from a source at a time. Start sizes FBuffer to this, so a read in WriteEntry may not
// ask for more, and a block length fits the int32_t that the units take.
constexpr int64_t kChunk = 65536;

// Thrown when a step of writing is called out of turn, such as Compress before BeginCompression or
// SaveTo while a stepwise write is still open.
[[noreturn]] void MethodSequence() { throw EElZipError(SB_ZIP_ERROR_METHOD_SEQUENCE, "Invalid method sequence"); }

// A file in the folder of path that no one else has; its name is returned.
std::string MakeTempBeside(const std::string& path) {
  std::string tmpl = path + ".XXXXXX";
  // mkstemp creates the file exclusively and overwrites the X characters in tmpl with the name it
  // chose, so tmpl must be writable. The descriptor is closed at once because BeginInPlace opens
  // the path again through a stream.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw EElZipFatalError(SB_ZIP_ERROR_CANNOT_CREATE, "Cannot create file");
  ::close(fd);
  return tmpl;
}

}  // namespace

TElZipWriter::TElZipWriter(TComponent* owner) : TElZipReader(owner) {}

TElZipWriter::~TElZipWriter() {
  // An exception leaving a destructor ends the program, so a write still open is finished here
  // inside a catch-all. Close then runs with whatever state is left.
  try {
    if (FWriting) EndCompression();
  } catch (...) {
    // Destruction cannot report; the output keeps what was written.
  }
  Close();
}

void TElZipWriter::Close() {
  // Closing does not finish a write. When the archive is being rewritten in place, the temporary
  // file is dropped and the archive keeps its old content; call EndCompression first to keep the
  // new entries.
  if (FWriting) AbortInPlace();
  FWriting = false;
  FOwnedOutput.reset();
  FOutput = nullptr;
  TElZipReader::Close();
  // The tree of a new archive was built by the adding methods here, so it is emptied here as well,
  // after the reader has closed.
  if (FNewArchive) {
    ClearTree();
    FNewArchive = false;
  }
  FOpened = false;
}

// --- making entries --------------------------------------------------------

void TElZipWriter::ApplySettings(TElZipArchiveDirectoryEntry* entry) {
  entry->SetCompressionMethod(FCompressionAlgorithm);
  entry->SetCompressionLevel(FCompressionLevel);
  entry->SetEncrypted(FEncrypt);
  // Comes last so that the headers are brought up to date with the three settings just stored on
  // the entry.
  entry->UpdateHeaders();
}

TElZipArchiveDirectoryEntry* TElZipWriter::NewFileEntry(TElZipArchiveDirectoryEntry* parent, const std::string& name) {
  if (parent == nullptr) parent = GetDirectory();
  if (!parent->GetIsDirectory()) throw EElZipFatalError(SB_ZIP_ERROR_NOT_A_DIRECTORY, "Parent is not a directory");
  // Two entries of one name would shadow each other in every reader.
  if (!name.empty() && parent->FindChild(name, true))
    throw EElZipFatalError(SB_ZIP_ERROR_ALREADY_IN_ARCHIVE, "File is already in archive");
  // The entry is created under a placeholder name and renamed afterwards. With no name given, the
  // count already includes the new entry, so the first one in an empty directory becomes "entry1".
  auto* e = parent->AddPath("entry");
  if (e == nullptr) throw EElZipFatalError(SB_ZIP_ERROR_INTERNAL, "Internal error");
  e->SetName(name.empty() ? "entry" + std::to_string(parent->GetEntryCount()) : name);
  e->SetIsDirectory(false);
  e->SetHostSystem(0);
  e->GetDosAttributes().Attributes = 0;
  e->SetModificationTime(NowUTC());
  return e;
}

TElZipArchiveDirectoryEntry* TElZipWriter::AddFromStream(TElZipArchiveDirectoryEntry* parent, TElStream* stream,
                                                         const std::string& name) {
  auto* e = NewFileEntry(parent, name);
  // A provisional size, used for the progress total. WriteEntry replaces it with the bytes left
  // between the stream's position and its end at the time of writing. The entry keeps only the
  // pointer, so the stream must live until then.
  e->SetSize(stream ? stream->GetSize() : 0);
  e->SourceStream = stream;
  ApplySettings(e);
  return e;
}

TElZipArchiveDirectoryEntry* TElZipWriter::AddFromBufferEx(TElZipArchiveDirectoryEntry* parent, ByteSpan buffer,
                                                           size_t offset, size_t count, const std::string& name) {
  if (offset > buffer.size()) throw EListError("Index out of bounds");
  // The offset was checked first, so the subtraction cannot wrap. A count that runs past the end
  // is cut: 10 bytes with offset 8 and count 5 give 2 bytes.
  count = std::min(count, buffer.size() - offset);
  auto* e = NewFileEntry(parent, name);
  e->SourceData.assign(buffer.begin() + ptrdiff_t(offset), buffer.begin() + ptrdiff_t(offset + count));
  // Tells an empty buffer from an entry with no data at all; without it FindSourceStream would go
  // on to ask the OnCompressionStreamNeeded handler.
  e->HasSourceData = true;
  e->SetSize(int64_t(count));
  ApplySettings(e);
  return e;
}

TElZipArchiveDirectoryEntry* TElZipWriter::AddDirectory(TElZipArchiveDirectoryEntry* parent, const std::string& name) {
  if (parent == nullptr) parent = GetDirectory();
  std::string n = name;
  while (!n.empty() && (n.back() == '/' || n.back() == '\\')) n.pop_back();
  // The trailing separator marks the last component as a directory. Separators given by the caller
  // were stripped above so that exactly one is left.
  auto* e = parent->ForcePath(n + "\\");
  if (e) e->SetModificationTime(NowUTC());
  return e;
}

// Returns true when the name is free, either because nothing had it or because the old entry was
// removed; kept is then null. Returns false when the old entry stays, and kept points to it so
// that the caller can return it instead of adding. When the user is asked, retry means replace,
// continue means keep, and fail throws.
bool TElZipWriter::SettleClash(TElZipArchiveDirectoryEntry* parent, const std::string& name, TDateTime fileTime,
                               TElZipArchiveDirectoryEntry*& kept) {
  kept = parent->FindChild(name, true);
  if (kept == nullptr) return true;
  bool replace = false;
  switch (ReplaceMode) {
    case armAlways: replace = true; break;
    case armNever: replace = false; break;
    case armNewer: replace = kept->GetModificationTime() < fileTime; break;
    case armReportError: {
      int32_t a = AskUser(SB_ZIP_EVENT_ALREADY_IN_ARCHIVE, "File is already in archive", kept);
      if (a == SB_ZIP_ACTION_FAIL) throw EElZipFatalError(SB_ZIP_ERROR_ALREADY_IN_ARCHIVE, "File is already in archive");
      if (a == SB_ZIP_ACTION_RETRY) replace = true;
      else if (a != SB_ZIP_ACTION_CONTINUE) throw EElZipFatalError(SB_ZIP_ERROR_INVALID_ACTION, "Invalid action requested");
      break;
    }
  }
  if (!replace) return false;
  parent->RemoveChild(kept);
  kept = nullptr;
  return true;
}

// Adds a file, or a directory with its content by calling itself for each item. The pattern is
// applied to files only; subdirectories are always entered, since matches may lie deeper. Null
// means that nothing matched. If a clash leaves an existing directory entry in place, that entry
// is returned and the disk directory is not searched.
TElZipArchiveDirectoryEntry* TElZipWriter::AddFromDisk(TElZipArchiveDirectoryEntry* parent, const std::string& path,
                                                       const std::string& namePattern) {
  TElCustomFileSystemAdapter* a = ActiveAdapter();
  std::string dir, name;
  a->SplitPath(path, dir, name);
  TElVFSEntryInformation info;
  if (a->DirectoryExists(path)) {
    if (a->GetEntryInformation(path, info) != 0) throw EElZipError(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
    TElZipArchiveDirectoryEntry* kept = nullptr;
    if (!SettleClash(parent, name, info.ModificationTime, kept)) return kept;
    auto* e = parent->AddPath(name + "/");
    e->SetCompressionMethod(0);
    e->SetHostSystem(0);
    // The low eight bits hold the DOS attributes, and 0x10 is the directory bit, set here whatever
    // the adapter reported.
    e->GetDosAttributes().Attributes = uint8_t(info.Attributes) | 0x10;
    e->SetModificationTime(UTCToLocal(info.ModificationTime));
    std::unique_ptr<TElVFSEntryInformationList> list;
    if (a->ListDirectory(path, "*", false, list) != 0) throw EElZipError(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
    bool any = false;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* item = list->GetItem(i);
      if (item->EntryType != 2 && !namePattern.empty() && !a->MatchesMask(item->Name, namePattern)) continue;
      // The compound assignment calls AddFromDisk for every item; a short-circuiting || with any
      // on the left would stop adding after the first success.
      any |= AddFromDisk(e, path + "/" + item->Name, namePattern) != nullptr;
    }
    // With a pattern, a directory that yielded no match is taken out again, so the archive gets no
    // empty folders from the search. Without a pattern, empty directories are kept.
    if (!any && !namePattern.empty()) {
      parent->RemoveChild(e);
      return nullptr;
    }
    return e;
  }
  if (!a->FileExists(path)) throw EElZipError(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
  if (!namePattern.empty() && !a->MatchesMask(name, namePattern)) return nullptr;
  if (a->GetEntryInformation(path, info) != 0) throw EElZipError(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
  TElZipArchiveDirectoryEntry* kept = nullptr;
  if (!SettleClash(parent, name, info.ModificationTime, kept)) return kept;
  auto* e = parent->AddPath(name);
  e->SetHostSystem(0);
  e->GetDosAttributes().Attributes = uint8_t(info.Attributes);
  e->SetModificationTime(UTCToLocal(info.ModificationTime));
  e->SetSize(info.Size);
  e->SourcePath = path;
  ApplySettings(e);
  return e;
}

TElZipArchiveDirectoryEntry* TElZipWriter::AddFile(TElZipArchiveDirectoryEntry* parent, const std::string& path) {
  if (parent == nullptr) parent = GetDirectory();
  if (!parent->GetIsDirectory()) throw EElZipFatalError(SB_ZIP_ERROR_NOT_A_DIRECTORY, "Parent is not a directory");
  std::string p = path;
  size_t wild = p.find_first_of("*?");
  if (wild == std::string::npos) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return AddFromDisk(parent, p, "");
  }
  // A pattern in the last component: the files found go straight into parent.
  size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
  std::string pattern = slash == std::string::npos ? p : p.substr(slash + 1);
  if (dir.find_first_of("*?") != std::string::npos) throw EElZipError(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
  std::unique_ptr<TElVFSEntryInformationList> list;
  if (ActiveAdapter()->ListDirectory(dir, "*", false, list) != 0)
    throw EElZipError(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
  TElZipArchiveDirectoryEntry* last = nullptr;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    auto* item = list->GetItem(i);
    if (item->EntryType == 2 || !ActiveAdapter()->MatchesMask(item->Name, pattern)) continue;
    if (auto* e = AddFromDisk(parent, dir + "/" + item->Name, pattern)) last = e;
  }
  return last;
}

void TElZipWriter::SetMimeType(const std::string& value) {
  FMimeTypeValue = value;
  FMimeType = value;
  // The value is remembered in any case, and CreateArchive applies it to the next new archive. An
  // entry is made only while a new archive is open, and it has to be the first one there; an
  // existing mimetype entry just gets the new content.
  if (!FNewArchive || !FOpened || value.empty()) return;
  auto* root = GetDirectory();
  auto* e = root->FindChild("mimetype", true);
  if (e == nullptr) {
    if (root->GetEntryCount() > 0)
      throw EElZipError(SB_ZIP_ERROR_MIMETYPE, "Cannot add mimetype entry : it should be the first item in archive");
    e = root->AddPath("mimetype");
    // Stored without compression, so that the text can be read directly at the start of the
    // archive.
    e->SetCompressionMethod(0);
  }
  e->SourceData = BytesOf(value);
  e->HasSourceData = true;
  e->SetSize(int64_t(value.size()));
}

void TElZipWriter::CreateArchive() {
  if (FWriting) EndCompression();
  TElZipReader::Close();
  FNewArchive = true;
  FOpened = true;
  ClearTree();
  FOutput = nullptr;
  FHasStub = false;
  FStub.reset();
  // Must follow the two flags and ClearTree: SetMimeType adds the entry only to an open new
  // archive whose root is still empty.
  if (!FMimeTypeValue.empty()) SetMimeType(FMimeTypeValue);
}

// --- writing ---------------------------------------------------------------

void TElZipWriter::Progress(int64_t processed, int64_t total) {
  bool cancel = false;
  // FOverallProcessed covers finished entries only, and the progress of the current one is added
  // here. Callers therefore report first and add the entry's size afterwards, or it would count
  // twice. Cancelling is an exception, so it unwinds through the same cleanup as a failed write.
  if (OnProgress) OnProgress(*this, processed, total, SatAdd(FOverallProcessed, processed), FOverallTotal, cancel);
  if (cancel) throw EElZipOperationCancelledError(SB_ZIP_ERROR_CANCELLED, "Synchronous operation has been cancelled");
}

void TElZipWriter::Exclude(TElZipArchiveDirectoryEntry* entry) { entry->Included = false; }

bool TElZipWriter::ParentExcluded(TElZipArchiveDirectoryEntry* entry) const {
  for (auto* p = entry->GetParent(); p; p = p->GetParent())
    if (!p->Included) return true;
  return false;
}

void TElZipWriter::BeginInPlace() {
  if (!FOpened || FNewArchive || FArchiveStream == nullptr)
    throw EElZipFatalError(SB_ZIP_ERROR_NOT_OPENED, "Archive is not opened");
  FInPlace = true;
  auto* file = dynamic_cast<TElFileStream*>(FArchiveStream);
  char tmpl[] = "/tmp/ovikzipXXXXXX";
  if (file) {
    // The temporary file lies in the archive's own directory because rename cannot move a file
    // across file systems. An archive that is not a file stream is copied back by CommitInPlace,
    // so /tmp serves for it.
    FTempPath = MakeTempBeside(file->FileName());
  } else {
    int fd = ::mkstemp(tmpl);
    if (fd < 0) throw EElZipFatalError(SB_ZIP_ERROR_CANNOT_CREATE, "Cannot create file");
    ::close(fd);
    FTempPath = tmpl;
  }
  FOwnedOutput = std::make_unique<TElFileStream>(FTempPath, fmCreate);
  FOutput = FOwnedOutput.get();
}

// Drops the temporary output and leaves the archive itself untouched. It returns at once when no
// in-place write is active, so cleanup paths may call it for any kind of output.
void TElZipWriter::AbortInPlace() {
  if (!FInPlace) return;
  FOwnedOutput.reset();
  FOutput = nullptr;
  if (!FTempPath.empty()) ::unlink(FTempPath.c_str());
  FTempPath.clear();
  FInPlace = false;
}

void TElZipWriter::CommitInPlace() {
  auto* tmp = static_cast<TElFileStream*>(FOwnedOutput.get());
  // Buffered bytes have to reach the file before it takes the archive's name.
  tmp->Flush();
  auto* file = dynamic_cast<TElFileStream*>(FArchiveStream);
  if (file) {
    std::string name = file->FileName();
    // Keep the archive's permissions on the file that replaces it.
    struct stat st{};
    // mkstemp makes files that only their owner can read and write. The mask drops the file type
    // bits: a mode of 0100644 gives 0644.
    if (::stat(name.c_str(), &st) == 0) ::chmod(FTempPath.c_str(), st.st_mode & 07777);
    if (::rename(FTempPath.c_str(), name.c_str()) != 0) {
      AbortInPlace();
      throw EElZipFatalError(SB_ZIP_ERROR_CANNOT_CREATE, "Cannot create file");
    }
    FTempPath.clear();
    // The archive is now the new file; the old handle is let go.
    TElStream* s = nullptr;
    int32_t code = ActiveAdapter()->OpenFile(name, FOpenedReadOnly ? vfsRead : vfsRead | vfsWrite, ShareMode, s);
    FOwnedOutput.reset();
    FOwnedStream.reset(s);
    FArchiveStream = s;
    if (code != 0) TElCustomFileSystemAdapter::RaiseVFSErrorWithText(ActiveAdapter(), code, name);
  } else {
    // A caller's stream takes the finished archive in one pass.
    FOwnedOutput->Seek(0, soBeginning);
    FArchiveStream->Seek(0, soBeginning);
    FArchiveStream->SetSize(0);
    FArchiveStream->CopyFrom(*FOwnedOutput, FOwnedOutput->GetSize());
    FOwnedOutput.reset();
    ::unlink(FTempPath.c_str());
    FTempPath.clear();
  }
  // The remembered positions belong to the archive that was just replaced. With -1,
  // CopyArchivedEntries falls back to the local header offsets, which were set for the new one.
  for (auto* e : FAllEntries) e->SetStreamOffset(-1);
  FOutput = nullptr;
  FInPlace = false;
}

void TElZipWriter::Start() {
  uint32_t m = FCompressionAlgorithm;
  if (m != 0 && m != 8 && m != 9 && m != 12 && m != 14)
    throw EElZipError(SB_ZIP_ERROR_BAD_SETTING, "Unsupported compression algorithm");
  FOverallTotal = 0;
  for (auto* e : FAllEntries)
    if (!e->GetIsDirectory()) FOverallTotal = SatAdd(FOverallTotal, e->GetSize());
  FOverallProcessed = 0;
  FBuffer.resize(size_t(kChunk));
  // FBaseOffset is the position that the stored offsets count from. After a stub it is 0, so the
  // stub is included: behind 1000 bytes of stub the first header has offset 1000. In a caller's
  // stream without a stub it is the current position, so an archive begun at 500 still has its
  // first header at offset 0.
  if (FHasStub && FStub) {
    FOutput->Seek(0, soBeginning);
    FStub->Seek(0, soBeginning);
    FOutput->CopyFrom(*FStub, FStub->GetSize());
    FBaseOffset = 0;
  } else if (FInPlace) {
    FOutput->Seek(0, soBeginning);
    FBaseOffset = 0;
  } else {
    FBaseOffset = FOutput->GetPosition();
  }
  if (!FNewArchive) CopyArchivedEntries();
}

// Copies included entries as raw bytes, with header, data and data descriptor, so nothing is
// unpacked and method and checksum stay as they were. Afterwards each entry has the header offset
// it holds in the output.
void TElZipWriter::CopyArchivedEntries() {
  std::vector<TElZipArchiveDirectoryEntry*> in, out;
  for (auto* e : FAllEntries) (e->InArchive ? in : out).push_back(e);
  // Sorting by position makes the copy run forward through the archive. Archived entries are put
  // before waiting ones in FAllEntries, so the central directory lists them in the order in which
  // their data lies.
  std::stable_sort(in.begin(), in.end(), [](auto* a, auto* b) {
    return a->GetLocalHeaderOffset() < b->GetLocalHeaderOffset();
  });
  FAllEntries = in;
  FAllEntries.insert(FAllEntries.end(), out.begin(), out.end());
  int64_t archiveSize = FArchiveStream->GetSize();
  for (auto* e : in) {
    if (!e->Included || ParentExcluded(e)) continue;
    bool compress = true;
    if (OnCompressionStart) OnCompressionStart(*this, e, compress);
    // A refused entry remains in the tree but is marked excluded, which keeps it out of the
    // central directory too. Its size still counts as processed, so that the progress reaches its
    // total.
    if (!compress) {
      Exclude(e);
      FOverallProcessed = SatAdd(FOverallProcessed, e->GetSize());
      continue;
    }
    int64_t p = FOutput->GetPosition();
    int64_t o = e->GetStreamOffset() >= 0 ? e->GetStreamOffset() : e->GetLocalHeaderOffset();
    if (o < 0 || o >= archiveSize) throw EElZipFatalError(SB_ZIP_ERROR_INVALID_HEADER, "Invalid local file header");
    FArchiveStream->Seek(o, soBeginning);
    TElZipLocalFileHeader header;
    if (!FProcessor) FProcessor = std::make_unique<TElZipProcessor>();
    if (!FProcessor->ReadLocalHeader(FArchiveStream, header))
      throw EElZipFatalError(SB_ZIP_ERROR_INVALID_HEADER, "Invalid local file header");
    // Sizes are checked against the archive before they are added up.
    if (e->GetCompressedSize() > archiveSize - o) throw EElZipFatalError(SB_ZIP_ERROR_INVALID_HEADER, "Invalid local file header");
    int64_t l = int64_t(header.GetSize()) + e->GetCompressedSize();
    if (header.HasDataDescriptor()) {
      // Twelve bytes is the smallest descriptor: checksum and two 32-bit sizes without a
      // signature. The check also makes sure that the four bytes read next exist.
      if (o + l + 12 > archiveSize) throw EElZipError(SB_ZIP_ERROR_INVALID_HEADER, "Invalid data descriptor");
      FArchiveStream->Seek(o + l, soBeginning);
      uint8_t sig[4];
      FArchiveStream->ReadBuffer(sig, 4);
      bool signed_ = LoadLE32(sig) == ZIP_SIG_DATA_DESCRIPTOR;
      bool zip64 = e->GetCentralHeader().Extensions.GetZip64Info() != nullptr;
      // The signature is optional, and ZIP64 sizes take 8 bytes instead of 4. A 40-byte header
      // with 100 bytes of data and a signed plain descriptor gives 140 + 4 + 12 = 156 bytes to
      // copy.
      l += (signed_ ? 4 : 0) + (zip64 ? 20 : 12);
    }
    if (o + l > archiveSize) throw EElZipFatalError(SB_ZIP_ERROR_INVALID_HEADER, "Invalid local file header");
    MoveStreamData(FArchiveStream, o, FOutput, p, l);
    if (!e->GetIsDirectory()) {
      Progress(e->GetSize(), e->GetSize());
      FOverallProcessed = SatAdd(FOverallProcessed, e->GetSize());
    }
    e->SetLocalHeaderOffset(p - FBaseOffset);
    // The header offset now describes the output, while the source archive is unchanged. Its
    // position is kept separately so that a later save finds the data again.
    if (FOutput != FArchiveStream) e->SetStreamOffset(o);
    FOutput->Seek(p + l, soBeginning);
    if (OnCompressionFinished) OnCompressionFinished(*this, e);
  }
}

void TElZipWriter::WriteWaitingEntries() {
  // The waiting entries are gathered first, so handlers called during writing may change
  // FAllEntries without disturbing the loop. As WriteEntry sets InArchive only on success, another
  // call carries on with what is left.
  std::vector<TElZipArchiveDirectoryEntry*> waiting;
  for (auto* e : FAllEntries)
    if (!e->InArchive) waiting.push_back(e);
  for (auto* e : waiting) WriteEntry(e);
}

// Looks for the data in a fixed order: the caller's stream, then the path on disk, then the
// buffer, then the handler. Streams opened here are held in FOwnedSource until the entry is done;
// those of the caller or the handler are never freed. Null means that there is no source, which
// WriteEntry turns into an error.
TElStream* TElZipWriter::FindSourceStream(TElZipArchiveDirectoryEntry* entry, bool& owned) {
  owned = false;
  if (entry->SourceStream) return entry->SourceStream;
  if (entry->SourcePath.empty()) {
    if (!entry->SourceData.empty() || entry->HasSourceData) {
      FOwnedSource = std::make_unique<TElMemoryStream>(entry->SourceData);
      owned = true;
      return FOwnedSource.get();
    }
    if (OnCompressionStreamNeeded) {
      TElStream* s = nullptr;
      OnCompressionStreamNeeded(*this, entry, s);
      return s;
    }
    return nullptr;
  }
  TElStream* s = nullptr;
  int32_t code = ActiveAdapter()->OpenFile(entry->SourcePath, vfsRead, vfsShareDenyWrite, s);
  if (code != 0) TElCustomFileSystemAdapter::RaiseVFSErrorWithText(ActiveAdapter(), code, entry->SourcePath);
  FOwnedSource.reset(s);
  owned = true;
  return s;
}

void TElZipWriter::CreateCompressionUnits(TElZipArchiveDirectoryEntry* entry) {
  FCompressionUnits.clear();
  if (entry->GetEncrypted())
    throw EElZipError(SB_ZIP_ERROR_UNSUPPORTED_METHOD, "Compression algorithm is not supported");
  std::unique_ptr<TElZipProcessingUnit> unit;
  // The method was fixed when the entry was added, but the level is the writer's setting at the
  // time of writing.
  uint32_t level = FCompressionLevel;
  switch (entry->GetCompressionMethod()) {
    case 0: unit = std::make_unique<TElZipStoredProcessingUnit>(); break;
    case 8: {
      // A deflate unit is kept after use and taken again for the next deflated entry. Levels above
      // 9 are lowered to 9 here, whereas BZip2 rejects anything outside 1 to 9.
      unit = FSpareDeflate ? std::move(FSpareDeflate) : std::make_unique<TElZipDeflateCompressingUnit>();
      static_cast<TElZipDeflateCompressingUnit*>(unit.get())->Level = int32_t(std::min<uint32_t>(level, 9));
      break;
    }
    case 12: {
      if (level < 1 || level > 9) throw EElZipError(SB_ZIP_ERROR_BAD_SETTING, "Invalid compression level");
      auto b = std::make_unique<TElZipBZip2CompressingUnit>();
      b->Level = int32_t(level);
      unit = std::move(b);
      break;
    }
    default: throw EElZipError(SB_ZIP_ERROR_UNSUPPORTED_METHOD, "Compression algorithm is not supported");
  }
  unit->Entry = entry;
  unit->OutputStream = FOutput;
  FCompressionUnits.push_back(std::move(unit));
  for (auto& u : FCompressionUnits) u->Begin();
}

void TElZipWriter::FinishCompressionUnits(TElZipArchiveDirectoryEntry* entry) {
  // Finish has to come before the reads below: it completes the checksum and lets a compressor put
  // out what it still holds.
  for (auto& u : FCompressionUnits) u->Finish();
  if (!FCompressionUnits.empty()) {
    // The first unit sees the plain data, so its checksum is the entry's; the last unit writes to
    // the output, so its count is the compressed size. Both are read before the unit may be moved
    // away for reuse.
    entry->SetCRC32(FCompressionUnits.front()->GetCRC());
    int64_t compressed = FCompressionUnits.back()->GetOutputCount();
    // A ZIP64 field chosen before the data keeps its place in the local header.
    if (entry->GetLocalHeader().Extensions.GetZip64Info()) {
      for (auto* h : {&entry->GetLocalHeader().CompressedSize, &entry->GetCentralHeader().CompressedSize})
        *h = 0xFFFFFFFF;
      for (auto* ext : {&entry->GetLocalHeader().Extensions, &entry->GetCentralHeader().Extensions}) {
        auto* z = static_cast<TElZipEntityZip64InfoExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x0001)));
        z->CompressedSize = uint64_t(compressed);
      }
    } else {
      entry->SetCompressedSize(compressed);
    }
    if (dynamic_cast<TElZipDeflateCompressingUnit*>(FCompressionUnits.front().get()) != nullptr)
      FSpareDeflate = std::move(FCompressionUnits.front());
  }
  FCompressionUnits.clear();
  FOwnedSource.reset();
}

void TElZipWriter::WriteEntry(TElZipArchiveDirectoryEntry* entry) {
  if (!entry->Included) return;
  if (ParentExcluded(entry)) {
    Exclude(entry);
    if (!entry->GetIsDirectory()) FOverallProcessed = SatAdd(FOverallProcessed, entry->GetSize());
    return;
  }
  if (entry->GetIsDirectory()) {
    if (entry->Name().empty()) return;
    entry->UpdateHeaders();
    bool compress = true;
    if (OnCompressionStart) OnCompressionStart(*this, entry, compress);
    if (!compress) {
      Exclude(entry);
      return;
    }
    entry->SetCompressionMethod(0);
    entry->SetSize(0);
    entry->SetCompressedSize(0);
    entry->SetCRC32(0);
    entry->UpdateVersionNeeded();
    entry->InArchive = true;
    entry->SetLocalHeaderOffset(FOutput->GetPosition() - FBaseOffset);
    entry->GetLocalHeader().SaveToStream(FOutput);
    if (OnCompressionFinished) OnCompressionFinished(*this, entry);
    return;
  }
  entry->UpdateHeaders();
  bool compress = true;
  if (OnCompressionStart) OnCompressionStart(*this, entry, compress);
  if (!compress) {
    Exclude(entry);
    FOverallProcessed = SatAdd(FOverallProcessed, entry->GetSize());
    return;
  }
  bool owned = false;
  TElStream* source = FindSourceStream(entry, owned);
  if (source == nullptr) throw EElZipError(SB_ZIP_ERROR_NO_STREAM, "No input for compression");
  // Only what lies after the stream's position is packed: a 100-byte stream already read up to 30
  // gives 70. The total is corrected by the difference from the size assumed earlier, here by -30.
  int64_t size = source->GetSize() - source->GetPosition();
  FOverallTotal = SatAdd(FOverallTotal, size - entry->GetSize());
  // Whether sizes need the ZIP64 field is settled before the local header is
  // written, so the second write of the header keeps its length.
  bool zip64 = size > 0xFFFFFFFE ||
               (entry->GetCompressionMethod() != 0 && size + size / 64 + 65536 > int64_t(0xFFFFFFFE));
  entry->SetSize(size);
  // The uncompressed size would still fit its 32-bit field, but the compressed one might not. Both
  // then go into the ZIP64 field, with 0xFFFFFFFF in the headers pointing readers to it. For
  // example, 4,250,000,000 bytes could grow to 4,316,471,786 by the estimate above, past the limit
  // of 4,294,967,294; the same data stored would need no ZIP64 field.
  if (zip64 && size <= 0xFFFFFFFE) {
    for (auto* h : {&entry->GetLocalHeader().UncompressedSize, &entry->GetCentralHeader().UncompressedSize}) *h = 0xFFFFFFFF;
    for (auto* ext : {&entry->GetLocalHeader().Extensions, &entry->GetCentralHeader().Extensions}) {
      auto* z = static_cast<TElZipEntityZip64InfoExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x0001)));
      z->UncompressedSize = uint64_t(size);
    }
  }
  if (zip64) {
    for (auto* h : {&entry->GetLocalHeader().CompressedSize, &entry->GetCentralHeader().CompressedSize}) *h = 0xFFFFFFFF;
    for (auto* ext : {&entry->GetLocalHeader().Extensions, &entry->GetCentralHeader().Extensions})
      static_cast<TElZipEntityZip64InfoExtension*>(ext->GetItem(ext->IndexOfOrAdd(0x0001)))->CompressedSize = 0;
  } else {
    entry->SetCompressedSize(0);
  }
  // With no data there is nothing to encrypt, so the entry becomes a plain stored one. This has to
  // precede CreateCompressionUnits, which refuses encrypted entries.
  if (entry->GetEncrypted() && size == 0) {
    entry->SetEncrypted(false);
    entry->SetStrongEncrypted(false);
    entry->SetWinZipAES(false);
    entry->HasStrongEncryptionData = false;
    entry->SetCompressionMethod(0);
  }
  entry->UpdateVersionNeeded();
  int64_t h = 0;
  try {
    // Runs before the header is saved, so an unsupported method or level is reported before this
    // entry's header reaches the output.
    CreateCompressionUnits(entry);
    h = FOutput->GetPosition();
    entry->SetLocalHeaderOffset(h - FBaseOffset);
    entry->GetLocalHeader().SaveToStream(FOutput);
    FProcessed = 0;
    while (FProcessed < size) {
      int64_t got = source->Read(FBuffer.data(), std::min(kChunk, size - FProcessed));
      // The size is already in the header, so a source that ends early is an error and not a
      // shorter entry.
      if (got <= 0) throw EElZipError(SB_ZIP_ERROR_NO_STREAM, "No input for compression");
      int32_t n = int32_t(got);
      FCompressionUnits[0]->ProcessBlock(FBuffer.data(), 0, n);
      FProcessed += got;
      Progress(FProcessed, size);
    }
  } catch (...) {
    // InArchive is still false here, so the entry stays out of the central directory and counts as
    // waiting.
    FCompressionUnits.clear();
    FOwnedSource.reset();
    throw;
  }
  FinishCompressionUnits(entry);
  entry->InArchive = true;
  int64_t e = FOutput->GetPosition();
  // The first header was written without the checksum and compressed size. Now that they are
  // known, it is written again over the old one, so the output must be able to seek; then the
  // position returns to the end of the data.
  FOutput->Seek(h, soBeginning);
  entry->GetLocalHeader().SaveToStream(FOutput);
  FOutput->Seek(e, soBeginning);
  FOverallProcessed = SatAdd(FOverallProcessed, size);
  if (entry->GetLocalHeader().HasDataDescriptor() && entry->GetLocalHeader().DataDescriptor)
    entry->GetLocalHeader().DataDescriptor->SaveToStream(FOutput);
  if (OnCompressionFinished) OnCompressionFinished(*this, entry);
}

// Lists the entries whose data is in the output and ends the archive. Excluded entries, children
// of excluded directories, the root and waiting entries are left out, and n counts exactly the
// headers written.
void TElZipWriter::WriteCentralDirectory() {
  int64_t s = FOutput->GetPosition();
  int64_t n = 0;
  for (auto* e : FAllEntries) {
    if (!e->Included || ParentExcluded(e) || e == GetDirectory() || !e->InArchive) continue;
    if (e->GetIsDirectory() && e->Name().empty()) continue;
    e->GetCentralHeader().SaveToStream(FOutput);
    ++n;
  }
  int64_t z = FOutput->GetPosition() - s;
  int64_t c = s - FBaseOffset;
  // The largest value of each field is reserved as the sign to look in the ZIP64 record. That is
  // why 65535 entries already need the record, while 65534 do not.
  bool zip64 = n >= 0xFFFF || z >= 0xFFFFFFFF || c >= 0xFFFFFFFF;
  TElZipEndOfCentralDirectory eocd;
  eocd.DiskEntries = eocd.TotalEntries = n < 0xFFFF ? uint32_t(n) : 0xFFFF;
  eocd.CDSize = z < 0xFFFFFFFF ? uint32_t(z) : 0xFFFFFFFF;
  eocd.CDOffset = c < 0xFFFFFFFF ? uint32_t(c) : 0xFFFFFFFF;
  // The comment is held as text; each character goes back as its byte.
  for (size_t i = 0; i < FComment.size(); ++i) {
    uint8_t b = uint8_t(FComment[i]);
    if (b >= 0xC0 && i + 1 < FComment.size()) {
      // Joins a two-byte UTF-8 sequence into one byte, with the cast dropping the upper bits: C3
      // A9 gives 0x30C0 | 0x29 = 0x30E9, stored as E9.
      eocd.Comment.push_back(uint8_t((b << 6) | (uint8_t(FComment[++i]) & 0x3F)));
    } else {
      eocd.Comment.push_back(b);
    }
  }
  if (zip64) {
    int64_t p64 = FOutput->GetPosition();
    TElZip64EndOfCentralDirectory rec;
    rec.DiskEntries = rec.TotalEntries = uint64_t(n);
    rec.CDSize = uint64_t(z);
    rec.CDOffset = uint64_t(c);
    rec.SaveToStream(FOutput);
    // The locator must stand directly before the end record, where readers look for it, and it
    // gives the position of the ZIP64 record counted from the archive's start.
    TElZip64EndOfCentralDirectoryLocator loc;
    loc.Zip64EOCDOffset = uint64_t(p64 - FBaseOffset);
    loc.TotalDisks = 1;
    loc.SaveToStream(FOutput);
  }
  eocd.SaveToStream(FOutput);
  // Cuts off whatever a longer earlier content left behind the new end, since readers search for
  // the end record from the back.
  FOutput->SetSize(FOutput->GetPosition());
}

void TElZipWriter::WriteArchive() {
  Start();
  WriteWaitingEntries();
  WriteCentralDirectory();
}

void TElZipWriter::BeginCompression(TElStream* stream) {
  if (FWriting) MethodSequence();
  if (stream) {
    FOutput = stream;
    FInPlace = false;
  } else {
    BeginInPlace();
  }
  FWriting = true;
  // After a failure writing stays on: the failed entry is still waiting.
  Start();
  WriteWaitingEntries();
}

// May be called repeatedly between BeginCompression and EndCompression; each call writes the
// entries added since the last one.
void TElZipWriter::Compress() {
  if (!FWriting) MethodSequence();
  WriteWaitingEntries();
}

void TElZipWriter::EndCompression() {
  if (!FWriting) MethodSequence();
  try {
    WriteWaitingEntries();
    WriteCentralDirectory();
    if (FInPlace) CommitInPlace();
  } catch (...) {
    if (FInPlace) {
      // A failed in-place write is given up whole and the old archive remains. With a caller's
      // stream, writing stays on, so EndCompression can be called again.
      AbortInPlace();
      FWriting = false;
    }
    throw;
  }
  if (!FInPlace) FOwnedOutput.reset();
  FOutput = nullptr;
  FWriting = false;
}

void TElZipWriter::SaveTo(TElStream* stream) {
  if (FWriting) MethodSequence();
  // Saving to the stream the archive is read from goes through the temporary file, since writing
  // there directly could overwrite entries not yet copied.
  if (stream && stream != FArchiveStream) {
    FOutput = stream;
    FInPlace = false;
  } else {
    BeginInPlace();
  }
  FWriting = true;
  try {
    WriteArchive();
    if (FInPlace) CommitInPlace();
  } catch (...) {
    AbortInPlace();
    FWriting = false;
    FOutput = nullptr;
    throw;
  }
  FWriting = false;
  FOutput = nullptr;
}

void TElZipWriter::SaveToFile(const std::string& fileName) {
  if (FWriting) MethodSequence();
  auto* file = dynamic_cast<TElFileStream*>(FArchiveStream);
  // Full paths are compared so that another spelling of the archive's own name is recognised.
  // Opening it as a new output would hit the very file the entries are copied from, so this case,
  // like an empty name, is saved in place.
  if (fileName.empty() || (file && ActiveAdapter()->GetFullPath(fileName) == ActiveAdapter()->GetFullPath(file->FileName()))) {
    SaveTo(nullptr);
    return;
  }
  TElCustomFileSystemAdapter* a = ActiveAdapter();
  if (a->FileExists(fileName)) {
    int32_t action = AskUser(SB_ZIP_EVENT_FILE_EXISTS, "File already exists", nullptr);
    if (action == SB_ZIP_ACTION_FAIL) throw EElZipFatalError(SB_ZIP_ERROR_FILE_EXISTS, "File already exists");
    if (action != SB_ZIP_ACTION_CONTINUE) throw EElZipFatalError(SB_ZIP_ERROR_INVALID_ACTION, "Invalid action requested");
  }
  TElStream* s = nullptr;
  int32_t code = a->OpenFile(fileName, vfsCreate | vfsWrite | vfsRead, ShareMode, s);
  if (code != 0) TElCustomFileSystemAdapter::RaiseVFSErrorWithText(a, code, fileName);
  FOwnedOutput.reset(s);
  FOutput = s;
  FInPlace = false;
  FWriting = true;
  try {
    WriteArchive();
  } catch (...) {
    FWriting = false;
    FOwnedOutput.reset();
    FOutput = nullptr;
    throw;
  }
  FWriting = false;
  FOwnedOutput.reset();
  FOutput = nullptr;
}

}  // namespace ovik
