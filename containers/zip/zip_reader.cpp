/*
 * Opens a ZIP archive, builds a tree of its entries and extracts them to disk, streams or memory.
 * ReadArchive drives a TElZipProcessor whose handlers fill the tree below FRoot; FAllEntries lists
 * the entries flat, without owning them. Extract and ExtractToBuffer walk the tree through
 * ExtractEntry. For a file, ExtractFile finds an output, moves the stream to the data and pushes
 * it in blocks through a unit that also yields the CRC. Overlaps, names and the total size are
 * checked before data is written, and AskUser turns many failures into skip, retry, continue or
 * fail.
 */
#include "containers/zip/zip_reader.h"

#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "crypto/random/random.h"
#include "rtl/text.h"
#include "charsets/charset.h"

namespace ovik {

namespace {

constexpr int64_t kChunk = 65536;

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Adds a separator if neither side brings one: "out" and "a" give "out/a", and so do "out/" and
// "a". If one part is empty, the other is returned unchanged.
std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (IsSep(a.back()) || IsSep(b.front())) return a + b;
  return a + "/" + b;
}

// A stored name that may be written below a folder: relative, with no empty
// or ".." component and no drive. "." components name the folder they stand
// in and are skipped.
bool IsSafeEntryPath(const std::string& path) {
  if (path.empty() || IsSep(path[0])) return false;
  // C file functions stop at a NUL, so the name opened would differ from the name checked.
  if (path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t sep = path.find_first_of("/\\", start);
    std::string c = path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    // An empty component comes from a doubled separator: "a//b" is refused, while "dir/" is
    // accepted at its final separator below.
    if (c.empty()) {
      if (!(sep == std::string::npos && start > 0)) return false;
    }
    if (c == "..") return false;
    if (c.size() == 2 && std::isalpha(uint8_t(c[0])) && c[1] == ':') return false;
    if (sep == std::string::npos || sep + 1 == path.size()) return true;
    start = sep + 1;
  }
}

// "./", "." and the like: the folder the archive is extracted into.
bool NamesCurrentFolder(const std::string& name) {
  // Each dot must stand alone between separators: "./" and "./." qualify, ".." and ".a" do not,
  // and neither does a name made of separators alone.
  bool dot = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsSep(name[i])) continue;
    if (name[i] != '.' || (i + 1 < name.size() && !IsSep(name[i + 1]))) return false;
    dot = true;
  }
  return dot;
}

// Path text without the separators at its end ("/" stays).
std::string WithoutTrailingSep(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Gives an empty string when the path cannot be resolved; CheckInsideBase treats that as outside.
std::string RealPathOf(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool IsFatalRuntime(const std::exception& e) { return IsFatalException(e); }

[[noreturn]] void Fatal(int32_t code, const char* message) { throw EElZipFatalError(code, message); }

const char* const kOverlapMessage = "Entries of the archive overlap (a possible ZIP bomb)";

}  // namespace

TElZipReader::TElZipReader(TComponent* owner) : TElBaseArchive(owner) {
  FRoot = std::make_unique<TElZipArchiveDirectoryEntry>(this);
  FRoot->SetIsDirectory(true);
  FDefaultAdapter = std::make_unique<TElDiskFileSystemAdapter>();
  FCodePage = GetOEMCodePageName();
}

TElZipReader::~TElZipReader() {
  Close();
  FClearing = true;
  FRoot.reset();
}

namespace {
bool IsValidUtf8(const ByteArray& b) {
  size_t i = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    // n is the number of continuation bytes the lead byte announces, and 9 marks a byte that
    // cannot lead. 0xC3 shifted right by 5 gives 6, so one byte follows. The next test refuses a
    // sequence that the end of the data cuts off.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= b.size() + (n ? 0 : 1)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((b[i + k] >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}
}  // namespace

// Bytes are taken as they are if the UTF-8 flag is set, if they are plain ASCII, or if host 3
// (Unix) stored valid UTF-8. Otherwise they are converted from FCodePage, so SetCodePage affects
// names decoded after it, not a tree already built.
std::string TElZipReader::DecodeName(const ByteArray& stored, bool utf8, uint32_t hostSystem) const {
  bool ascii = true;
  for (uint8_t b : stored) ascii &= b < 0x80;
  if (utf8 || ascii || (hostSystem == 3 && IsValidUtf8(stored))) return StringOf(stored);
  return ConvertToUtf8(stored, FCodePage);
}

ByteArray TElZipReader::EncodeName(const std::string& name) const {
  bool ascii = true;
  for (char c : name) ascii &= uint8_t(c) < 0x80;
  if (ascii) return BytesOf(name);
  return ConvertFromUtf8(name, FCodePage);
}

void TElZipReader::SetCodePage(const std::string& name) {
  if (!name.empty()) FCodePage = name;
}

void TElZipReader::EntryAdded(TElZipArchiveDirectoryEntry* entry) { FAllEntries.push_back(entry); }

void TElZipReader::EntryRemoved(TElZipArchiveDirectoryEntry* entry) {
  if (FClearing) return;
  auto it = std::find(FAllEntries.begin(), FAllEntries.end(), entry);
  if (it != FAllEntries.end()) FAllEntries.erase(it);
}

// FClearing makes EntryRemoved return at once, which saves a search through FAllEntries for each
// entry freed; the list is then emptied as a whole.
void TElZipReader::ClearTree() {
  FClearing = true;
  FRoot->ClearEntries();
  FClearing = false;
  FAllEntries.clear();
}

// --- opening ---------------------------------------------------------------

void TElZipReader::OpenFile(const std::string& fileName, bool readOnly) {
  if (FOpened) Close();
  TElCustomFileSystemAdapter* a = ActiveAdapter();
  TElStream* s = nullptr;
  int32_t code = readOnly ? a->OpenFile(fileName, vfsRead, vfsShareDenyWrite, s)
                          : a->OpenFile(fileName, vfsRead | vfsWrite, ShareMode, s);
  if (code != 0) TElCustomFileSystemAdapter::RaiseVFSErrorWithText(a, code, fileName);
  FOwnedStream.reset(s);
  FArchiveStream = s;
  FOwnsStream = true;
  FOpenedReadOnly = readOnly;
  // After a failed open the stream is freed here, and FOpened is still false because ReadArchive
  // sets it last.
  try {
    ReadArchive();
  } catch (...) {
    FArchiveStream = nullptr;
    FOwnedStream.reset();
    FOwnsStream = false;
    throw;
  }
}

// The stream stays the caller's and must live until Close, because entry data is read from it at
// extraction time.
void TElZipReader::OpenStream(TElStream* stream) {
  if (FOpened) Close();
  FArchiveStream = stream;
  FOwnsStream = false;
  FOpenedReadOnly = false;
  try {
    ReadArchive();
  } catch (...) {
    FArchiveStream = nullptr;
    throw;
  }
}

void TElZipReader::Close() {
  if (!FOpened && !FArchiveStream) return;
  // The processor keeps a bare pointer to the archive stream, so it goes before FOwnedStream is
  // freed.
  FreeUnits();
  FProcessor.reset();
  FOwnedStream.reset();
  FArchiveStream = nullptr;
  FOwnsStream = false;
  ClearTree();
  FMimeType.clear();
  ActiveAdapter()->CloseAll();
  FOpened = false;
}

void TElZipReader::ReadArchive() {
  ClearTree();
  FDirectoryCompressed = FDirectoryEncrypted = false;
  FDirectoryDecoded = false;
  FDecodedDirectory.clear();
  FDirectoryUnits.clear();
  FFirstHeaderSeen = false;
  FComment.clear();
  FMimeType.clear();
  FHasStub = false;
  FStub.reset();
  FOverlapping = false;
  try {
    FProcessor = std::make_unique<TElZipProcessor>();
    auto& p = *FProcessor;
    p.UseCentralDirectory = true;
    // The entry of the latest local header, kept so that a data descriptor can complete it.
    TElZipArchiveDirectoryEntry* sequential = nullptr;
    // Central and local headers name the same entries: each kind is checked
    // on its own.
    TElZipEntryNameSet centralNames(FoldCaseNames), localNames(FoldCaseNames);
    // Does nothing unless RefuseDuplicateNames is set. The throw ends the whole open and the tree
    // is cleared, so it does no harm that the entry was added before the check.
    auto unique = [this](TElZipEntryNameSet& names, const std::string& name) {
      if (RefuseDuplicateNames && !names.Add(name))
        throw EElZipFatalError(SB_ZIP_ERROR_DUPLICATE_NAME,
                               "The archive holds more than one entry named \"" + name + "\"");
    };
    p.OnCentralFileHeader = [this, &centralNames, &unique](TElZipProcessor&, TElZipCentralFileHeader& h) {
      std::string name = DecodeName(h.FileName, h.GeneralPurposeFlags & ZIP_FLAG_UTF8, h.VersionMadeBy >> 8);
      if (!FFlatNames && NamesCurrentFolder(name)) return;
      // Flat names are whole: "./x" is not "x" there.
      TElZipArchiveDirectoryEntry* e = FFlatNames ? FRoot->FindChild(name, true) : FRoot->FindEntry(name, true);
      // An entry that is in the tree but has had no header yet is filled in place. One that
      // already has a header is not overwritten: the name is added again, so that repeated names
      // do not replace each other's data.
      if (e == nullptr || e->CentralHeaderRead() || e->LocalHeaderRead())
        e = FFlatNames ? FRoot->AddChild(name) : FRoot->AddPath(name);
      if (e == nullptr) Fatal(SB_ZIP_ERROR_INTERNAL, "Internal error");
      unique(centralNames, name);
      e->LoadFromCentralHeader(h);
      e->InArchive = true;
      FFirstHeaderSeen = true;
    };
    p.OnLocalFileHeader = [this, &sequential, &localNames, &unique](TElZipProcessor&, TElZipLocalFileHeader& h) {
      std::string name = DecodeName(h.FileName, h.GeneralPurposeFlags & ZIP_FLAG_UTF8);
      // Cleared first, so that the descriptor of a skipped name does not land on the entry before
      // it.
      sequential = nullptr;
      if (NamesCurrentFolder(name)) return;
      TElZipArchiveDirectoryEntry* e = FRoot->AddPath(name);
      if (e == nullptr) Fatal(SB_ZIP_ERROR_INTERNAL, "Internal error");
      unique(localNames, name);
      e->LoadFromLocalHeader(h);
      e->InArchive = true;
      sequential = e;
    };
    p.OnDataDescriptor = [&sequential](TElZipProcessor&, TElZipLocalFileHeader& h) {
      // The descriptor holds what the header left open.
      if (!sequential || !h.DataDescriptor) return;
      sequential->SetCRC32(h.DataDescriptor->CRC32);
      sequential->SetSize(int64_t(h.DataDescriptor->UncompressedSize));
      sequential->SetCompressedSize(int64_t(h.DataDescriptor->CompressedSize));
    };
    p.OnEndOfCentralDirectory = [this](TElZipProcessor& proc) {
      if (auto* eocd = proc.GetEndOfCentralDirectory()) {
        FComment.clear();
        // Each byte from 0x80 up becomes the two-byte UTF-8 form of the code point with the same
        // number: 0xE9 gives 0xC3 0xA9.
        for (uint8_t b : eocd->Comment) {
          if (b < 0x80) {
            FComment += char(b);
          } else {
            FComment += char(0xC0 | (b >> 6));
            FComment += char(0x80 | (b & 0x3F));
          }
        }
      }
      FDirectoryCompressed = proc.IsCDCompressed();
      FDirectoryEncrypted = proc.IsCDEncrypted();
      if (!FDirectoryCompressed && !FDirectoryEncrypted) return;
      auto* z = proc.GetZip64EndOfCentralDirectory();
      if (FDirectoryEncrypted) Fatal(SB_ZIP_ERROR_UNSUPPORTED_METHOD, "Compression algorithm is not supported");
      std::unique_ptr<TElZipProcessingUnit> unit;
      if (z->CDCompressionMethod == 8) unit = std::make_unique<TElZipDeflateDecompressingUnit>();
      else if (z->CDCompressionMethod == 12) unit = std::make_unique<TElZipBZip2DecompressingUnit>();
      else Fatal(SB_ZIP_ERROR_UNSUPPORTED_METHOD, "Compression algorithm is not supported");
      unit->OnOutput = [this](TElArcProcessingUnit&, const uint8_t* b, int32_t off, int32_t n) {
        FDecodedDirectory.insert(FDecodedDirectory.end(), b + off, b + off + n);
      };
      // The directory may not inflate past the size its own record states.
      unit->OutputLimit = int64_t(z->CDUncompressedSize);
      unit->Begin();
      FDirectoryUnits.push_back(std::move(unit));
    };
    p.OnDecodeCentralDirectory = [this](TElZipProcessor&, const uint8_t* in, int32_t inCount, ByteArray& out,
                                        int32_t& outCount) {
      // Raw blocks go to the unit, whose output gathers in FDecodedDirectory. The first call
      // without input finishes the unit; later ones just drain what is left.
      if (!FDirectoryDecoded) {
        if (inCount > 0) {
          int32_t n = inCount;
          FDirectoryUnits[0]->ProcessBlock(in, 0, n);
        } else {
          for (auto& u : FDirectoryUnits) u->Finish();
          FDirectoryUnits.clear();
          FDirectoryDecoded = true;
        }
      }
      int32_t n = std::min<int32_t>(outCount, int32_t(FDecodedDirectory.size()));
      if (out.size() < size_t(n)) out.resize(size_t(n));
      if (n > 0) std::memcpy(out.data(), FDecodedDirectory.data(), size_t(n));
      FDecodedDirectory.erase(FDecodedDirectory.begin(), FDecodedDirectory.begin() + n);
      // What did not fit stays for the next call. Returning 0 on a call without input tells the
      // processor that the directory has ended.
      outCount = n;
    };
    p.OnError = [this](TElZipProcessor&, int32_t code, const std::string& message, bool& cont) {
      if (OnArchiveError) {
        OnArchiveError(*this, code, message, cont);
      } else {
        // Without a handler, DefaultTryContinue decides whether a damaged archive is searched for
        // headers or refused.
        cont = DefaultTryContinue;
      }
    };
    RandomSeed(nullptr, 0);
    p.BeginRead(FArchiveStream);
    while (!p.GetDone()) p.Step();
    // These two handlers refer to the local variable sequential, which ends with this method,
    // while FProcessor stays for PositionAtData.
    p.OnLocalFileHeader = nullptr;
    p.OnDataDescriptor = nullptr;
    // Overlaps do not keep the archive from being opened and listed; Extract and ExtractToBuffer
    // refuse to work on it.
    CheckOverlaps();

    int64_t size = FArchiveStream->GetSize();
    // Bytes ahead of the lowest local header are taken for a stub and copied to memory: a first
    // header at 512 gives a stub of 512 bytes. If no entry has a central header, first stays at
    // size and no stub is kept.
    int64_t first = size;
    for (auto* e : FAllEntries)
      if (e->CentralHeaderRead()) first = std::min(first, e->GetLocalHeaderOffset());
    if (first > 0 && first < size && !FAllEntries.empty()) {
      FHasStub = true;
      FStub = std::make_unique<TElMemoryStream>();
      FArchiveStream->Seek(0, soBeginning);
      FStub->CopyFrom(*FArchiveStream, first);
    }
  } catch (...) {
    FProcessor.reset();
    FDirectoryUnits.clear();
    ClearTree();
    throw;
  }
  FOpened = true;
}

// --- extraction ------------------------------------------------------------

int32_t TElZipReader::AskUser(int32_t forEvent, const std::string& description, TElZipArchiveDirectoryEntry* entry) {
  // The answer is to fail unless a handler picks another action.
  int32_t action = SB_ZIP_ACTION_FAIL;
  if (OnUserActionNeeded) OnUserActionNeeded(*this, forEvent, description, entry, action);
  return action;
}

// Progress is measured in compressed bytes. SatAdd is used because the declared sizes of many
// entries could overflow a plain sum.
int64_t TElZipReader::ExtractionSize(TElZipArchiveDirectoryEntry* entry) {
  if (!entry->GetIsDirectory()) return entry->GetCompressedSize();
  int64_t total = 0;
  for (int32_t i = 0; i < entry->GetEntryCount(); ++i) total = SatAdd(total, ExtractionSize(entry->GetEntries(i)));
  return total;
}

// Covers the whole subtree. The stored path is checked for entries that came from a header, the
// tree name for all but the root. Tree names become parts of ExtractionPath, so each must be one
// plain component; a separator inside would add a level of its own.
void TElZipReader::CheckExtractionNames(TElZipArchiveDirectoryEntry* entry) {
  bool named = entry != FRoot.get();
  if (named && (entry->CentralHeaderRead() || entry->LocalHeaderRead()) && !IsSafeEntryPath(entry->GetStoredPath()))
    Fatal(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
  const std::string& n = entry->GetName();
  if (named && (n.empty() || n == "." || n == ".." || n.find_first_of("/\\") != std::string::npos ||
                (n.size() == 2 && n[1] == ':')))
    Fatal(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
  for (int32_t i = 0; i < entry->GetEntryCount(); ++i) CheckExtractionNames(entry->GetEntries(i));
}

// Every folder is checked once, when it is made or first met: a path below
// a checked folder, one component deeper, only needs its last step looked at.
void TElZipReader::CheckInsideBase(const std::string& path) {
  if (!FExtractToDisk || FExtractBaseDirectory.empty()) return;
  // The folder that will hold the target: "out/a/b" gives "out/a", "b" gives "." and "/b" gives
  // "/".
  size_t slash = path.find_last_of('/');
  std::string parent = WithoutTrailingSep(slash == std::string::npos ? std::string(".")
                                          : slash == 0               ? std::string("/")
                                                                     : path.substr(0, slash));
  if (FVerifiedFolders.count(parent) == 0) {
    const std::string& base = FRealBaseDirectory;
    std::string real = RealPathOf(parent);
    // With its links resolved, the parent must be the base or lie below it. The prefix has to end
    // at a slash: for base "/srv/out" the folder "/srv/outer" begins the same way but is refused.
    // So is a path that cannot be resolved.
    bool inside = !base.empty() && !real.empty() &&
                  (real == base || (real.compare(0, base.size(), base) == 0 && real.size() > base.size() &&
                                    (base == "/" || real[base.size()] == '/')));
    if (!inside) Fatal(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
    FVerifiedFolders.insert(parent);
  }
  struct stat st{};
  // An existing link at the target would be followed by the open; none is.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) Fatal(SB_ZIP_ERROR_INVALID_PATH, "Invalid path");
}

// To be called for the base, or for a folder that has passed CheckInsideBase and now exists.
// Folders are looked up as text, so trailing separators are cut off here as they are in the
// lookup.
void TElZipReader::MarkVerifiedFolder(const std::string& path) {
  if (FExtractToDisk) FVerifiedFolders.insert(WithoutTrailingSep(path));
}

void TElZipReader::CheckOverlaps() {
  // Each entry takes at least its local header's fixed part and its data
  // from where its header starts; the name and extra field only add to that.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (auto* e : FAllEntries)
    if (e->CentralHeaderRead()) {
      int64_t start = e->GetLocalHeaderOffset();
      spans.emplace_back(start, SatAdd(SatAdd(start, 30), std::max<int64_t>(e->GetCompressedSize(), 0)));
    }
  // Once sorted by start, a span overlaps an earlier one when it starts before the furthest end so
  // far. An entry at 0 with 100 bytes of data spans 0 to 130, so a header at 100 sets the flag and
  // one at 130 does not. Two entries that share one header set it too.
  std::sort(spans.begin(), spans.end());
  FOverlapping = false;
  int64_t end = INT64_MIN;
  for (auto& [start, stop] : spans) {
    if (start < end) FOverlapping = true;
    end = std::max(end, stop);
  }
}

void TElZipReader::CountExtracted(TElZipArchiveDirectoryEntry* entry) {
  // Units stop at the declared size, so the declared sizes bound the output.
  int64_t size = std::max<int64_t>(entry->GetSize(), 0);
  // Subtracting keeps the test from overflowing: with a limit of 1000 and 900 used, a size of 200
  // is held against 100 and refused. A limit of 0 or less means none.
  if (MaxExtractedSize > 0 && size > MaxExtractedSize - FExtractedTotal)
    Fatal(SB_ZIP_ERROR_INVALID_PARAMETER,
          Format("Extracted data would exceed the limit of %lld bytes", static_cast<long long>(MaxExtractedSize)).c_str());
  FExtractedTotal += size;
}

// An empty outputPath means that the data goes to streams instead of the disk. The archive
// stream's position is put back on success and on failure.
void TElZipReader::Extract(TElZipArchiveDirectoryEntry* entry, const std::string& outputPath) {
  if (entry == nullptr) return;
  if (FOverlapping) Fatal(SB_ZIP_ERROR_INVALID_HEADER, kOverlapMessage);
  int64_t pos = FArchiveStream ? FArchiveStream->GetPosition() : 0;
  FExtractToDisk = !outputPath.empty();
  FExtractedTotal = 0;
  FVerifiedFolders.clear();
  FRealBaseDirectory.clear();
  if (FExtractToDisk) {
    FExtractBaseDirectory = outputPath;
    // The root unpacks straight into outputPath; another entry gets its own name below it.
    entry->ExtractionPath = entry == FRoot.get() ? outputPath : JoinPath(outputPath, entry->GetName());
    // Every name is checked before anything is written.
    CheckExtractionNames(entry);
    // The folder everything is confined to must exist to be resolved.
    if (!ActiveAdapter()->DirectoryExists(outputPath)) {
      int32_t code = ActiveAdapter()->CreateDirectory(outputPath);
      if (code != 0) TElCustomFileSystemAdapter::RaiseVFSErrorWithText(ActiveAdapter(), code, outputPath);
    }
    // Resolved after the folder exists, because realpath fails on a missing path, and with an
    // empty base CheckInsideBase refuses each parent not yet marked.
    FRealBaseDirectory = RealPathOf(outputPath);
    MarkVerifiedFolder(outputPath);
  }
  FOverallProcessed = 0;
  FOverallTotal = ExtractionSize(entry);
  try {
    ExtractEntry(entry);
  } catch (...) {
    if (FArchiveStream) FArchiveStream->Seek(pos, soBeginning);
    throw;
  }
  if (FArchiveStream) FArchiveStream->Seek(pos, soBeginning);
}

ByteArray TElZipReader::ExtractToBuffer(TElZipArchiveDirectoryEntry* entry) {
  if (entry == nullptr || entry->GetIsDirectory())
    throw EElZipError(SB_ZIP_ERROR_INVALID_PARAMETER, "Invalid parameter");
  // Nothing is allocated for an entry that declares more than a buffer may hold.
  if (entry->GetSize() > MaxBufferSize || entry->GetSize() < 0)
    throw EElZipError(SB_ZIP_ERROR_INVALID_PARAMETER, "Entry is too large to be read into memory");
  if (FOverlapping) Fatal(SB_ZIP_ERROR_INVALID_HEADER, kOverlapMessage);
  FExtractToDisk = false;
  FExtractedTotal = 0;
  FOverallProcessed = 0;
  FOverallTotal = ExtractionSize(entry);
  TElMemoryStream mem;
  TElStream* saved = entry->OutputStream;
  // FindOutputStream takes a stream set on the entry before it looks at paths or events, so the
  // data ends up in mem. The pointer must be cleared on both ways out, as mem ends with this call.
  entry->OutputStream = &mem;
  int64_t pos = FArchiveStream ? FArchiveStream->GetPosition() : 0;
  try {
    ExtractEntry(entry);
  } catch (...) {
    entry->OutputStream = nullptr;
    (void)saved;
    if (FArchiveStream) FArchiveStream->Seek(pos, soBeginning);
    throw;
  }
  entry->OutputStream = nullptr;
  if (FArchiveStream) FArchiveStream->Seek(pos, soBeginning);
  return mem.Bytes();
}

std::string TElZipReader::GetMimeType() {
  if (!FMimeType.empty()) return FMimeType;
  auto* e = FRoot->FindEntry("mimetype", true);
  if (e == nullptr || e->GetIsDirectory()) return FMimeType;
  // The buffer limit drops to 256 for this one read, so an entry that declares more raises an
  // exception instead of being unpacked. It is put back on both ways out. A text found is kept in
  // FMimeType for later calls.
  int64_t saved = MaxBufferSize;
  MaxBufferSize = 256;
  try {
    FMimeType = StringOf(ExtractToBuffer(e));
  } catch (...) {
    MaxBufferSize = saved;
    throw;
  }
  MaxBufferSize = saved;
  return FMimeType;
}

void TElZipReader::FreeUnits() { FUnits.clear(); }

void TElZipReader::CreateExtractionUnits(TElZipArchiveDirectoryEntry* entry) {
  FreeUnits();
  if (entry->GetEncrypted())
    Fatal(SB_ZIP_ERROR_UNSUPPORTED_METHOD, "Compression algorithm is not supported");
  std::unique_ptr<TElZipProcessingUnit> unit;
  // Method 0 is stored, 8 is deflate and 12 is bzip2.
  switch (entry->GetCompressionMethod()) {
    case 0: unit = std::make_unique<TElZipStoredProcessingUnit>(); break;
    case 8: unit = std::make_unique<TElZipDeflateDecompressingUnit>(); break;
    case 12: unit = std::make_unique<TElZipBZip2DecompressingUnit>(); break;
    default: Fatal(SB_ZIP_ERROR_UNSUPPORTED_METHOD, "Compression algorithm is not supported");
  }
  unit->Entry = entry;
  // With FNoOutput the unit gets no stream: the data still runs through it, so the CRC can be
  // compared, but nothing is written.
  unit->OutputStream = FNoOutput ? nullptr : entry->OutputStream;
  // Data may not inflate past what the entry declares.
  unit->OutputLimit = entry->GetSize();
  FUnits.push_back(std::move(unit));
  for (auto& u : FUnits) u->Begin();
}

// Must follow the last block, since the CRC is taken after the units have finished. It comes from
// the last unit, the one that yields the final data.
uint32_t TElZipReader::FinishExtractionUnits() {
  for (auto& u : FUnits) u->Finish();
  FLastCRC = FUnits.empty() ? 0 : FUnits.back()->GetCRC();
  return FLastCRC;
}

// Cancelling has an exception type of its own, which the extraction loops pass on without asking
// the user for a retry.
void TElZipReader::CheckCancel(int64_t processed, int64_t total) {
  bool cancel = false;
  if (OnProgress) OnProgress(*this, processed, total, SatAdd(FOverallProcessed, processed), FOverallTotal, cancel);
  if (cancel) throw EElZipOperationCancelledError(SB_ZIP_ERROR_CANCELLED, "Synchronous operation has been cancelled");
}

void TElZipReader::PositionAtData(TElZipArchiveDirectoryEntry* entry) {
  // The central header does not tell where the data begins, because the local header has name and
  // extra field lengths of its own. The local header is therefore read on first use and loaded
  // into the entry.
  if (!entry->LocalHeaderRead()) {
    if (!entry->CentralHeaderRead()) Fatal(SB_ZIP_ERROR_INTERNAL, "Internal error");
    int64_t at = entry->GetStreamOffset() >= 0 ? entry->GetStreamOffset() : entry->GetLocalHeaderOffset();
    if (at < 0 || at >= FArchiveStream->GetSize()) Fatal(SB_ZIP_ERROR_INVALID_HEADER, "Invalid local file header");
    FArchiveStream->Seek(at, soBeginning);
    TElZipLocalFileHeader header;
    if (!FProcessor) FProcessor = std::make_unique<TElZipProcessor>();
    if (!FProcessor->ReadLocalHeader(FArchiveStream, header))
      Fatal(SB_ZIP_ERROR_INVALID_HEADER, "Invalid local file header");
    entry->LoadFromLocalHeader(header);
  }
  int64_t data = entry->GetLocalHeader().DataOffset;
  int64_t size = FArchiveStream->GetSize();
  // The data must lie within the stream before a byte of it is read.
  if (data >= size && entry->GetCompressedSize() > 0) Fatal(SB_ZIP_ERROR_INVALID_HEADER, "Invalid file data offset");
  // Compared with the space left, so a huge size cannot overflow a sum: for a stream of 1000 bytes
  // and data at 900, a size of 200 exceeds 100 and is refused. An empty entry right at the
  // stream's end passes.
  if (entry->GetCompressedSize() < 0 || entry->GetCompressedSize() > size - data)
    Fatal(SB_ZIP_ERROR_INVALID_HEADER, "Invalid file data offset");
  FArchiveStream->Seek(data, soBeginning);
}

// Null with skipped set means that the user chose to skip; other failures throw. For an existing
// file, CONTINUE goes on to open it for writing. After a failed open, CONTINUE is not accepted,
// and RETRY tries again.
TElStream* TElZipReader::CreateOutputFile(TElZipArchiveDirectoryEntry* entry, const std::string& path,
                                          bool& skipped) {
  TElCustomFileSystemAdapter* a = ActiveAdapter();
  CheckInsideBase(path);
  if (a->FileExists(path)) {
    int32_t action = AskUser(SB_ZIP_EVENT_FILE_EXISTS, "File already exists", entry);
    if (action == SB_ZIP_ACTION_FAIL) Fatal(SB_ZIP_ERROR_FILE_EXISTS, "File already exists");
    if (action == SB_ZIP_ACTION_SKIP) {
      skipped = true;
      return nullptr;
    }
    if (action != SB_ZIP_ACTION_CONTINUE) Fatal(SB_ZIP_ERROR_INVALID_ACTION, "Invalid action requested");
  }
  for (;;) {
    try {
      TElStream* s = nullptr;
      int32_t code = a->OpenFile(path, vfsCreate | vfsWrite, ShareMode, s);
      if (code != 0) TElCustomFileSystemAdapter::RaiseVFSErrorWithText(a, code, path);
      return s;
    } catch (const std::exception& e) {
      if (IsFatalRuntime(e)) throw;
      int32_t action = AskUser(SB_ZIP_EVENT_CANNOT_CREATE, "Cannot create file", entry);
      if (action == SB_ZIP_ACTION_FAIL) Fatal(SB_ZIP_ERROR_CANNOT_CREATE, "Cannot create file");
      if (action == SB_ZIP_ACTION_SKIP) {
        skipped = true;
        return nullptr;
      }
      if (action != SB_ZIP_ACTION_RETRY) Fatal(SB_ZIP_ERROR_INVALID_ACTION, "Invalid action requested");
    }
  }
}

TElStream* TElZipReader::FindOutputStream(TElZipArchiveDirectoryEntry* entry, bool& owned, bool& skipped) {
  owned = false;
  skipped = false;
  // A stream already set on the entry wins, then a path on disk, then the event. Just the file
  // opened here is marked as owned, which tells ExtractFile to delete it; the others belong to
  // whoever supplied them.
  if (entry->OutputStream) return entry->OutputStream;
  std::string path = !entry->ExtractionPath.empty() ? entry->ExtractionPath
                     : FExtractToDisk             ? JoinPath(FExtractBaseDirectory, entry->GetRelativePath())
                                                  : std::string();
  if (!path.empty()) {
    TElStream* s = CreateOutputFile(entry, path, skipped);
    owned = s != nullptr;
    return s;
  }
  if (OnExtractionStreamNeeded) {
    TElStream* s = nullptr;
    OnExtractionStreamNeeded(*this, entry, s);
    entry->OutputStream = s;
    return s;
  }
  return nullptr;
}

void TElZipReader::RestoreEntryAttributes(TElZipArchiveDirectoryEntry* entry, const std::string& path) {
  TElVFSEntryInformation info;
  uint32_t host = entry->GetHostSystem();
  // DOS times are local and are converted to UTC. For host 3 the Unix times replace them where
  // present, and a missing access or creation time falls back to the modification time.
  TDateTime mod = LocalToUTC(entry->GetDosAttributes().GetModificationTime());
  info.Attributes = entry->GetDosAttributes().Attributes;
  info.ModificationTime = info.LastAccessTime = info.CreationTime = mod;
  if (host == 3) {
    auto& u = entry->GetUnixAttributes();
    if (u.HasModificationTime) info.ModificationTime = LocalToUTC(u.ModificationTime);
    info.LastAccessTime = u.HasAccessTime ? LocalToUTC(u.AccessTime) : info.ModificationTime;
    info.CreationTime = u.HasCreationTime ? LocalToUTC(u.CreationTime) : info.ModificationTime;
  }
  // A read-only folder could not take its children here, so folders keep theirs.
  uint32_t flags = vfsSetModificationTime | vfsSetAccessTime | vfsSetCreationTime;
  if ((host == 0 || host == 3) && !entry->GetIsDirectory()) flags |= vfsSetAttributes;
  ActiveAdapter()->SetEntryInformation(path, info, flags);
}

void TElZipReader::ExtractEntry(TElZipArchiveDirectoryEntry* entry) {
  FSkip = false;
  // A directory without a name is the root: it raises no event and makes no folder of its own.
  // Each child's path is built from its parent's, so the parent's must be set first.
  if (entry->GetIsDirectory() && entry->GetName().empty()) {
    for (int32_t i = 0; i < entry->GetEntryCount(); ++i) {
      auto* child = entry->GetEntries(i);
      if (FExtractToDisk) child->ExtractionPath = JoinPath(entry->ExtractionPath, child->GetName());
      ExtractEntry(child);
    }
    return;
  }
  if (entry->GetIsDirectory()) {
    ExtractDirectory(entry);
  } else {
    ExtractFile(entry);
  }
}

// The retry loop handles the folder itself; its children follow after the loop. Skipping returns
// before them, so the whole subtree is left out and its compressed size leaves FOverallTotal.
// CONTINUE after a failure still goes on to the children.
void TElZipReader::ExtractDirectory(TElZipArchiveDirectoryEntry* entry) {
  for (;;) {
    try {
      bool extract = true;
      if (OnExtractionStart) OnExtractionStart(*this, entry, extract);
      if (!extract) {
        FOverallTotal = SatAdd(FOverallTotal, -ExtractionSize(entry));
        return;
      }
      if (!FNoOutput) {
        if (FExtractToDisk) {
          std::string path = entry->ExtractionPath;
          CheckInsideBase(path);
          if (ActiveAdapter()->DirectoryExists(path)) {
            int32_t action = AskUser(SB_ZIP_EVENT_DIR_EXISTS, "Directory already exists", entry);
            if (action == SB_ZIP_ACTION_SKIP) {
              FOverallTotal = SatAdd(FOverallTotal, -ExtractionSize(entry));
              return;
            }
            if (action != SB_ZIP_ACTION_CONTINUE) Fatal(SB_ZIP_ERROR_DIR_EXISTS, "Directory already exists");
          } else {
            int32_t code = ActiveAdapter()->CreateDirectory(path);
            if (code != 0) TElCustomFileSystemAdapter::RaiseVFSErrorWithText(ActiveAdapter(), code, path);
            if (RestoreAttributes) RestoreEntryAttributes(entry, path);
          }
          // Marked once the folder exists, so its children pass CheckInsideBase without resolving
          // it again.
          MarkVerifiedFolder(path);
        } else if (OnExtractionMakeDirectory) {
          OnExtractionMakeDirectory(*this, entry);
        }
      }
      if (OnExtractionFinished) OnExtractionFinished(*this, entry);
      break;
    } catch (const EElZipOperationCancelledError&) {
      throw;
    } catch (const std::exception& e) {
      if (IsFatalRuntime(e)) throw;
      int32_t action = AskUser(SB_ZIP_EVENT_EXTRACTION_FAILED, e.what(), entry);
      if (action == SB_ZIP_ACTION_RETRY) continue;
      if (action == SB_ZIP_ACTION_CONTINUE) break;
      throw;
    }
  }
  for (int32_t i = 0; i < entry->GetEntryCount(); ++i) {
    auto* child = entry->GetEntries(i);
    if (FExtractToDisk) child->ExtractionPath = JoinPath(entry->ExtractionPath, child->GetName());
    ExtractEntry(child);
  }
}

void TElZipReader::ExtractFile(TElZipArchiveDirectoryEntry* entry) {
  // Keeps a retry from charging the entry's size against MaxExtractedSize a second time.
  bool counted = false;
  for (;;) {
    TElStream* out = nullptr;
    bool owned = false;
    // The units go before the stream they write to. A second call finds nothing left to free, so
    // the error handlers can call it after a normal release.
    auto release = [&] {
      FreeUnits();
      if (owned) {
        // The stream unregisters from its adapter when freed.
        delete out;
        owned = false;
      }
      out = nullptr;
    };
    try {
      bool extract = true;
      if (OnExtractionStart) OnExtractionStart(*this, entry, extract);
      if (!extract) {
        FOverallTotal = SatAdd(FOverallTotal, -entry->GetCompressedSize());
        return;
      }
      if (!counted) CountExtracted(entry);
      counted = true;
      if (!FNoOutput) {
        bool skipped = false;
        out = FindOutputStream(entry, owned, skipped);
        if (skipped) {
          FOverallTotal = SatAdd(FOverallTotal, -entry->GetCompressedSize());
          return;
        }
        if (out == nullptr) throw EElZipError(SB_ZIP_ERROR_NO_STREAM, "No output stream");
      }
      // Done on each attempt, so that a retry reads from the start of the data again.
      PositionAtData(entry);
      TElStream* saved = entry->OutputStream;
      // CreateExtractionUnits reads its target from the entry, so out has to be placed there
      // before the call.
      entry->OutputStream = out;
      CreateExtractionUnits(entry);
      entry->OutputStream = saved;
      FProcessed = 0;
      FBuffer.resize(size_t(kChunk));
      int64_t compressed = entry->GetCompressedSize();
      // An entry of 150000 compressed bytes is read in blocks of 65536, 65536 and 18928 if each
      // read is full. An empty one skips the loop but still has its CRC compared.
      while (FProcessed < compressed) {
        int64_t want = std::min(kChunk, compressed - FProcessed);
        int64_t got = FArchiveStream->Read(FBuffer.data(), want);
        if (got <= 0) throw EElZipError(SB_ZIP_ERROR_INVALID_HEADER, "Unexpected end of data");
        int32_t n = int32_t(got);
        FUnits[0]->ProcessBlock(FBuffer.data(), 0, n);
        FProcessed += got;
        CheckCancel(FProcessed, compressed);
      }
      uint32_t crc = FinishExtractionUnits();
      // Closes an owned file before its times are set, since a write that comes later could change
      // them again.
      release();
      std::string diskPath = !entry->ExtractionPath.empty() ? entry->ExtractionPath
                             : JoinPath(FExtractBaseDirectory, entry->GetRelativePath());
      if (FExtractToDisk && RestoreAttributes && !FNoOutput) RestoreEntryAttributes(entry, diskPath);
      // The second version of WinZip's AES format does not use the CRC field, so there is nothing
      // to compare.
      bool skipCheck = entry->GetWinZipAES() && entry->GetAESVersion() > 1;
      if (skipCheck || crc == entry->GetCRC32()) {
        if (OnExtractionFinished) OnExtractionFinished(*this, entry);
        FOverallProcessed = SatAdd(FOverallProcessed, compressed);
        return;
      }
      // The output has been written by now. CONTINUE keeps it without raising
      // OnExtractionFinished, RETRY starts over, and another answer fails.
      int32_t action = AskUser(SB_ZIP_EVENT_CRC_MISMATCH, "CRC mismatch", entry);
      if (action == SB_ZIP_ACTION_RETRY) continue;
      if (action == SB_ZIP_ACTION_CONTINUE) return;
      Fatal(SB_ZIP_ERROR_INVALID_HEADER, "CRC mismatch");
    } catch (const EElZipOperationCancelledError&) {
      release();
      throw;
    } catch (const EElZipFatalError&) {
      // Fatal errors are passed on without asking the user.
      release();
      throw;
    } catch (const std::exception& e) {
      // Frees the output before the question is put, so that a retry can open the file afresh.
      release();
      if (IsFatalRuntime(e)) throw;
      int32_t action = AskUser(SB_ZIP_EVENT_EXTRACTION_FAILED, e.what(), entry);
      if (action == SB_ZIP_ACTION_RETRY) continue;
      if (action == SB_ZIP_ACTION_CONTINUE) {
        // The entry will not be finished, so its bytes leave the total that progress is measured
        // against.
        FOverallTotal = SatAdd(FOverallTotal, -entry->GetCompressedSize());
        return;
      }
      throw;
    }
  }
}

}  // namespace ovik
