#pragma once
// The file object: owner of every PDF object of one file, its object table,
// cross-reference entries, trailer and update list.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/model/pdf_indirect.h"
#include "rtl/object.h"
#include "rtl/streams.h"

namespace ovik {

class TElPDFFile;
class TElPDFStream;

// One cross-reference entry. In the update list the offset is a marker:
// 1 = changed or new, 0 = deleted.
class TElPDFXrefEntry : public TObject {
public:
  // The entries a file reads lie in its arena, as its objects do.
  explicit TElPDFXrefEntry(TElPDFFile* file);
  static void* operator new(size_t size) { return PDFAllocate(size); }
  static void operator delete(void* p, size_t size) noexcept { PDFFree(p, size); }
  TElPDFFile* FFile;
  int32_t FNumber = 0;
  int32_t FGeneration = 0;
  int64_t FOffset = 0;
  bool FCompressed = false;
  int32_t FObjStmNumber = 0;
  int32_t FObjStmIndex = 0;
};

// Entries of all sections read, sorted by (generation, number). The list
// does not own its entries; the file does.
class TElPDFXRefs : public TObject {
public:
  explicit TElPDFXRefs(TElPDFFile* file);
  // Index of the new or replaced entry, or -1 when the key exists and
  // neither flag is set (0xB001B with raiseIfExists).
  int32_t Add(int32_t number, int32_t generation, int64_t offset, bool raiseIfExists, bool replace);
  int32_t AddCompressed(int32_t number, int32_t generation, int32_t objStmNumber, int32_t objStmIndex,
                        bool raiseIfExists, bool replace);
  int32_t IndexOf(int32_t number, int32_t generation) const;
  TElPDFXrefEntry* GetEntry(int32_t index) const;
  int32_t GetCount() const noexcept { return int32_t(FEntries.size()); }
  void Delete(int32_t index);
  void Clear() { FEntries.clear(); }

private:
  // Position of the key, or where it would be inserted (found = false).
  size_t Locate(uint64_t key, bool& found) const;
  TElPDFFile* FFile;
  std::vector<TElPDFXrefEntry*> FEntries;
};

// One cross-reference section as parsed.
class TElPDFXRef : public TElPDFCpxObj {
public:
  using TElPDFCpxObj::TElPDFCpxObj;
  const char* ClassName() const noexcept override { return "TElPDFXRef"; }
  static constexpr uint32_t kKind = PDF_KIND_XREF;
  uint32_t KindBits() const noexcept override { return TElPDFCpxObj::KindBits() | kKind; }
  TElPDFDictionary* GetTrailer() const noexcept { return FTrailer; }
  void SetTrailer(TElPDFDictionary* trailer);
  bool GetIsStream() const noexcept { return FIsStream; }
  TElPDFStream* GetXRefStream() const noexcept { return FXRefStream; }
  void SetXRefStream(TElPDFStream* stream) noexcept {
    FXRefStream = stream;
    FIsStream = stream != nullptr;
  }

private:
  TElPDFDictionary* FTrailer = nullptr;
  bool FIsStream = false;
  TElPDFStream* FXRefStream = nullptr;
};

// What the parser returns for "]", ">>" and "endobj" read on their own.
class TPDFEndA : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const noexcept override { return "TPDFEndA"; }
  static constexpr uint32_t kKind = PDF_KIND_END_ARRAY;
  uint32_t KindBits() const noexcept override { return TElPDFObject::KindBits() | kKind; }
};
class TPDFEndD : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const noexcept override { return "TPDFEndD"; }
  static constexpr uint32_t kKind = PDF_KIND_END_DICTIONARY;
  uint32_t KindBits() const noexcept override { return TElPDFObject::KindBits() | kKind; }
};
class TPDFEndObj : public TElPDFObject {
public:
  using TElPDFObject::TElPDFObject;
  const char* ClassName() const noexcept override { return "TPDFEndObj"; }
  static constexpr uint32_t kKind = PDF_KIND_END_OBJECT;
  uint32_t KindBits() const noexcept override { return TElPDFObject::KindBits() | kKind; }
};

// Called with a stream (or string) whose stored data is read for the first
// time; the document installs its object decryption here. The hook reads the
// stored bytes through the stream and hands the plain ones back with SetData.
using TSBPDFDecryptHook = std::function<void(TElPDFObject& object)>;
using TSBPDFProgressEvent = std::function<void(TObject* sender, int32_t percent, bool& cancel)>;
// Asked for the target of a full rewrite; a stream left nil means memory.
using TSBPDFCreateTemporaryStreamEvent =
    std::function<void(TObject* sender, TElStream*& stream, bool& freeOnClose)>;

// Puts the stream's whole content at `path` through a temporary file in the
// same folder, synced and renamed over it: a failure leaves what was there.
void CopyStreamToFile(TElStream& source, const std::string& path);
// The same with the content written by `write` into the temporary file.
void WriteThroughTemporaryFile(const std::string& path, const std::function<void(TElStream&)>& write);

// Object numbers: a bit each below a bound (the numbers of a file run from
// zero up to about its count of objects), a hash set for larger ones.
class TElPDFNumberSet {
public:
  bool Contains(int32_t number) const;
  // True when the number was not in the set.
  bool Insert(int32_t number);
  void InsertAll(const TElPDFNumberSet& other);
  void Clear() noexcept;

private:
  static constexpr int32_t kBitNumbers = int32_t(1) << 20;
  std::vector<uint64_t> FBits;
  std::unordered_set<int32_t> FOthers;
};

// Save modes.
enum : uint8_t { PDF_SAVE_INCREMENTAL = 0, PDF_SAVE_FULL = 1 };

// Default caps of inflated data: per stream and per file.
constexpr int64_t PDF_DEFAULT_MAX_INFLATED_STREAM = int64_t(64) << 20;
constexpr int64_t PDF_DEFAULT_MAX_INFLATED_TOTAL = int64_t(256) << 20;
constexpr int64_t PDF_DEFAULT_MAX_REBUILD_HELD_OBJECTS = 2000000;

// The tables the chains of sections of one file's revisions give, each
// read from its newest section on, by that section's offset. Shared by
// views of the first bytes of one file, so that a revision whose chain
// reaches the section another revision starts with takes that revision's
// table as the layer under its own sections rather than reading those
// sections again. A table is never changed once added.
class TElPDFSectionIndex {
public:
  struct Entry {
    int32_t Number = 0, Generation = 0;
    int64_t Offset = 0;
    bool Compressed = false;
    int32_t ObjStmNumber = 0, ObjStmIndex = 0;
  };
  struct Table {
    // Every entry of the chain, in the order of the object table (by
    // generation, then number).
    std::vector<Entry> Entries;
    // The sections read, newest first, and their forms.
    std::vector<int64_t> Sections;
    std::vector<uint8_t> Forms;
    bool UsesXRefStreams = false, HasCompressedObjects = false, Irregular = false;
    // The size of the view that read it.
    int64_t ViewSize = 0;
    // Whether two entries in use outside object streams may give one
    // offset, and the largest offset such an entry gives: a table where
    // none may is read by its views one object at a time.
    bool MayShareOffsets = true;
    int64_t MaxOffset = 0;
    // The entry of the number and generation; nil when there is none.
    const Entry* Find(int32_t number, int32_t generation) const;
  };
  std::shared_ptr<const Table> Find(int64_t section) const {
    auto at = FTables.find(section);
    return at == FTables.end() ? nullptr : at->second;
  }
  void Add(int64_t section, std::shared_ptr<const Table> table) { FTables.try_emplace(section, std::move(table)); }
  void Clear() { FTables.clear(); }

private:
  std::unordered_map<int64_t, std::shared_ptr<const Table>> FTables;
};

class TElPDFFile : public TObject {
public:
  explicit TElPDFFile(TElStream* stream);
  ~TElPDFFile() override;
  TElPDFFile(const TElPDFFile&) = delete;
  TElPDFFile& operator=(const TElPDFFile&) = delete;

  // Accepts only TElPDFIndirect (0xB000C); enters a resolved table reference.
  virtual void AddObject(TElPDFObject* indirect);
  virtual void Clear(bool recreate);
  // Reads the header, every cross-reference section and the trailer, and
  // fills the object table with unresolved references; objects load later.
  virtual void Load();
  // Incremental update or full rewrite, after the save mode.
  virtual void Save();
  // Saves, then puts the whole file at `path` through a temporary file in
  // the same folder renamed over it: a failure leaves what was there. A full
  // rewrite of a source that is no memory stream is written straight into
  // that temporary file, and the source stays as it was.
  void SaveToFile(const std::string& path);

  // Objects of the file: each registers here when created and is freed here.
  void AddOwnedObject(TObject* object);
  void FreeOwnedObjects();
  // Frees a token the parser made and nothing points at (a dictionary key,
  // a closing bracket, the numbers of a reference); only among the newest
  // objects, so that a parse keeps no garbage.
  void DiscardOwnedObject(TObject* object);
  // Where the objects read from the file lie (TElPDFArenaScope), freed
  // with them.
  TElPDFArena* GetArena() noexcept { return &FArena; }

  TElPDFRef* FindObject(int32_t number, int32_t generation) const;
  TElPDFXrefEntry* FindXRefEntry(int32_t number, int32_t generation) const;
  // The entry FindXRefEntry gives, copied, without making it in a table
  // read through a layer; false when there is none.
  bool PeekXRefEntry(int32_t number, int32_t generation, TElPDFSectionIndex::Entry& entry) const;
  void ClearXRefs();
  bool IsEncrypted() const;
  int32_t IndexOfObject(TElPDFObject* object) const;
  int32_t GetMaxObjectNumber() const;
  // Loads an indirect object through its cross-reference entry; nil when
  // there is none, and always nil before anything was loaded.
  virtual TElPDFIndirect* ReadIndirectObject(TElStream* source, int32_t number, int32_t generation);
  TElPDFIndirect* ReadCompressedObject(int32_t number, int32_t objStmNumber, int32_t objStmIndex);
  // Whether the object is being read now (a stream /Length that points at
  // its own object would otherwise be read without end).
  bool IsObjectBeingRead(int32_t number, int32_t generation) const;
  bool DoProgress(int32_t percent);

  // Where the line end of the last "%%EOF" (or "%%") line before endPos
  // begins, not looking below lowerLimit; the stream's size when none.
  int64_t FindEOFMarker(TElStream& stream, int64_t endPos, int64_t lowerLimit);
  // Whether the bytes from `from` to `end` close a revision: a "%%EOF" line
  // stands among them (as FindEOFMarker finds it), or `end` stands at or on
  // the line of one of FindRevisionEnds at or after `from` (where a marker
  // spelt "%%EO" or "%%" ends a revision, on the terms that set).
  bool RangeClosesRevision(TElStream& stream, int64_t from, int64_t end);
  // Where each revision the file holds ends, in file order: just past each
  // "%%EOF" line whose own startxref names a cross-reference section that
  // revision wrote, past each such line outside stream data after a
  // "startxref" that closes a section of the cross-reference chain the file
  // was read through (or, where no section of the chain lies, whose
  // revision may hold a signature, or any in a rebuilt file), and past the
  // first such line after each section of the chain, and past the marker
  // the chain was read from; and where a signature's ranges end on a
  // "%%EO" or "%%" line whose own startxref names such a section (the
  // ranges written in the file's text, or, where that section is an xref
  // stream, in the object streams it lists itself). A marker only the look
  // over stream data finds, however whole the section its startxref names,
  // ends a revision only where a signature's ranges end on it. A section
  // whose /Prev points past a marker is not closed by it (a linearized
  // file's first-page section leads on to its main section). Where the file
  // was read through its chain, a marker with no section of that chain since
  // the end before it ends a revision only where the writers fixed one there:
  // its startxref's section leads by /Prev onto the chain, a signature's
  // ranges end on it, or it is the first marker after a section of a signed
  // revision's own chain; sections planted in bytes before it count for
  // none. Found once for the stream's size.
  std::vector<int64_t> FindRevisionEnds();
  // The end of FindRevisionEnds that `at` stands at, or stands past on
  // that end's line with only blanks and one line end between (where a
  // signature's ranges that take in the rest of a marker's line end); -1
  // when it stands at none.
  int64_t RevisionEndOnLine(int64_t at);
  // Whether the bytes of revision `index` (of FindRevisionEnds) write a
  // /ByteRange or an object stream outside stream data (either name in any
  // spelling, #xx escapes decoded), a /Sig name, a field type not written
  // as a name, or a /V given by a reference, or its end is one only the
  // chain or a startxref names: a revision that writes none of these holds
  // no signature of its own.
  bool RevisionMayHoldSignature(size_t index);
  // Of FindRevisionEnds, those where the ranges of a /ByteRange the file's
  // bytes write end, the array shaped as a signature's (starting at the
  // file's start, leaving out a string, ending on a marker's line): the
  // revisions signatures signed, whatever a later revision's lengths,
  // markers or chain make of the bytes between. In order.
  std::vector<int64_t> FindSignedRevisionEnds();
  // A /ByteRange the file's bytes write whose ranges have a signature's
  // shape and end on a marker's line, where the rules of FindRevisionEnds
  // find no revision end, the marker's startxref naming a cross-reference
  // section: the four numbers, where the revision they would sign ends,
  // and that section. In order of that end.
  struct TSetAsideRanges {
    int64_t End = -1;
    int64_t Ranges[4] = {0, 0, 0, 0};
    int64_t Section = -1;
  };
  std::vector<TSetAsideRanges> FindSignedEndsSetAside();
  // Ends of revisions signatures signed, each found by the reading of the
  // revision it ends (its own latest revision holds the signature), to be
  // taken by FindRevisionEnds as revisions signatures signed whatever its
  // rules make of the bytes around them.
  void AddSignedRevisionEnds(const std::vector<int64_t>& ends);
  // The ends the scan finds, each with whether its revision writes a
  // /ByteRange or an object stream. `guessed` takes the stream data the
  // scan stepped over by a length it could not take as written (one a
  // reference gives, through the latest table, or one that misses its
  // "endstream"): from the data's start to where the scan went on.
  std::vector<std::pair<int64_t, bool>> ScanRevisionMarkers(TElStream& s,
                                                            std::vector<std::pair<int64_t, int64_t>>* guessed = nullptr);
  // An object stream as the look for ranges read it: where its object
  // ends, and where the ranges of each /ByteRange written in its data end,
  // in order.
  struct TObjectStreamRanges {
    int64_t ObjectEnd = -1;
    std::vector<int64_t> Ends;
  };
  // The object streams that the xref stream at `section` lists itself and
  // that are written before `before`, each read for its ranges;
  // `decoded` holds what each object stream (by offset) gave, so that none
  // is decoded or held twice.
  std::vector<const TObjectStreamRanges*> RangeEndsInSectionObjectStreams(
      int64_t section, int64_t before, std::map<int64_t, TObjectStreamRanges>& decoded);
  TElPDFXRef* ReadXRefStreamAt(TElStream& stream, int64_t offset);
  TElPDFXRef* ParseXRefStream(TElPDFStream* stream);
  // While the chain of sections is read, newest first: whether the section
  // being read still decides the number. A newer section decided it, in use
  // or free, whatever the generation it gave; within a section the first
  // entry counts.
  bool ClaimNumber(int32_t number);
  void BuildObjectTable();
  // Recovery: the entries rebuilt from a scan of every "N G obj".
  void RebuildXRefs(TElStream& stream);
  bool ScanObjects(TElStream& stream, int64_t end);
  int64_t FindHeader(int64_t end);

  void WriteXRefTable(TElStream& stream, std::vector<TElPDFXrefEntry*>& entries, bool fullTable,
                      bool omitStartXRef);
  int32_t WriteXRefStream(TElStream& stream, std::vector<TElPDFXrefEntry*>& entries, bool omitStartXRef);

  // One token or direct object from the stream's position; nil at the end.
  TElPDFObject* ParseObject(TElStream& stream);
  // A reference from the two integers that precede "R", keeping their bytes.
  TElPDFRef* MakeReference(TElPDFReal* number, TElPDFReal* generation, TElPDFObject* r);

  TElStream* GetStream() const noexcept { return FStream; }
  // Binds the file to another source; the caller clears the file first.
  void SetStream(TElStream* stream) noexcept { FStream = stream; }
  int32_t GetVersion() const noexcept { return FVersion; }
  void SetVersion(int32_t version);
  // Both whole: a table read through a layer makes its every entry and
  // reference first.
  TElPDFRefSortedArray* GetObjects() const {
    Materialize();
    return FObjects;
  }
  TElPDFXRefs* GetXRefs() const {
    Materialize();
    return FXRefs;
  }
  std::vector<TElPDFXrefEntry*>& GetUpdates() noexcept { return FUpdates; }
  TElPDFDictionary* GetTrailer() const noexcept { return FTrailer; }
  void SetTrailer(TElPDFDictionary* trailer) noexcept { FTrailer = trailer; }
  uint8_t GetSaveMode() const noexcept { return FSaveMode; }
  void SetSaveMode(uint8_t mode) noexcept { FSaveMode = mode; }
  int64_t GetStartXRef() const noexcept { return FStartXRef; }
  void SetStartXRef(int64_t v) noexcept { FStartXRef = v; }
  bool GetRequiresRewrite() const noexcept { return FRequiresRewrite; }
  void SetRequiresRewrite(bool v) noexcept { FRequiresRewrite = v; }
  bool GetRebuilt() const noexcept { return FRebuilt; }
  // Just past the end-of-file marker the cross-reference chain was read
  // from; -1 when the chain was not read to its end.
  int64_t GetChainMarkerEnd() const noexcept { return FChainMarkerEnd; }
  // Where the cross-reference sections a rebuild's scan met lie (tables
  // with their trailer, and xref streams), in file order; empty when the
  // file was not rebuilt.
  const std::vector<int64_t>& GetRebuiltSections() const noexcept { return FRebuiltSections; }
  // Load reads the chain from the section at `section` in place of the one
  // the last marker's startxref names, and rebuilds nothing: a chain that
  // does not read, or an object not where its entry places it, fails. -1
  // (the default) reads from the marker.
  void SetChainFrom(int64_t section) noexcept { FChainFrom = section; }
  // Where the sections of the chain the last Load read lie, newest first;
  // empty when that chain was not read to its end.
  const std::vector<int64_t>& GetChainSections() const noexcept { return FChainSections; }
  // The chain FindRevisionEnds goes by in a file rebuilt because its last
  // marker's chain does not read (the sections, newest first, of the
  // latest section's own chain that does read, as the document finds it),
  // in place of going by none; the ends found before are found again.
  void SetRebuiltChain(std::vector<int64_t> sections) {
    FRebuiltChain = std::move(sections);
    FRebuiltChainSize = FStream ? FStream->GetSize() : -1;
    FRevisionEndsSize = -1;
  }
  // How many sections the last Load read, whether its chain read or not.
  size_t GetSectionsRead() const noexcept { return FSectionsRead; }
  void SetRebuilt(bool v) noexcept { FRebuilt = v; }
  bool GetUsesXRefStreams() const noexcept { return FUsesXRefStreams; }
  void SetUsesXRefStreams(bool v) noexcept { FUsesXRefStreams = v; }
  bool GetHasCompressedObjects() const noexcept { return FHasCompressedObjects; }
  void SetHasCompressedObjects(bool v) noexcept { FHasCompressedObjects = v; }
  bool GetSkipObjectStreams() const noexcept { return FSkipObjectStreams; }
  void SetSkipObjectStreams(bool v) noexcept { FSkipObjectStreams = v; }
  bool GetSplitHybridSection() const noexcept { return FSplitHybridSection; }
  void SetSplitHybridSection(bool v) noexcept { FSplitHybridSection = v; }
  TElPDFIndirect* GetHybridXRefStream() const noexcept { return FHybridXRefStream; }
  void SetHybridXRefStream(TElPDFIndirect* v) noexcept { FHybridXRefStream = v; }
  ByteArray& GetBuffer() noexcept { return FBuffer; }
  // The line end as bytes, one byte per character.
  const ByteArray& GetLineEnd() const noexcept { return FLineEndBytes; }
  void SetLineEnd(const std::string& lineEnd);

  const TSBPDFDecryptHook& GetDecryptHook() const noexcept { return FDecryptHook; }
  void SetDecryptHook(TSBPDFDecryptHook hook) { FDecryptHook = std::move(hook); }
  bool HasDecryptHook() const noexcept { return bool(FDecryptHook); }

  // Inflated data is capped per stream and per file so that a small
  // compressed stream cannot exhaust memory.
  int64_t GetMaxInflatedStreamSize() const noexcept { return FMaxInflatedStreamSize; }
  void SetMaxInflatedStreamSize(int64_t v) noexcept { FMaxInflatedStreamSize = v; }
  int64_t GetMaxInflatedTotalSize() const noexcept { return FMaxInflatedTotalSize; }
  void SetMaxInflatedTotalSize(int64_t v) noexcept { FMaxInflatedTotalSize = v; }
  int64_t GetInflatedTotal() const noexcept { return FInflatedTotal; }
  // How many objects a rebuild takes from the headers of the object
  // streams it finds, in all; the streams past that bound are not read.
  int64_t GetMaxRebuildHeldObjects() const noexcept { return FMaxRebuildHeldObjects; }
  void SetMaxRebuildHeldObjects(int64_t v) noexcept { FMaxRebuildHeldObjects = v; }
  // Inflates zlib data within what both caps leave; 0xB001C past them.
  ByteArray InflateData(ByteSpan data);

  // The form of each cross-reference section read by Load, newest first.
  enum TElPDFSectionForm : uint8_t { psfTable, psfStream, psfHybrid };
  const std::vector<TElPDFSectionForm>& GetSectionForms() const noexcept { return FSectionForms; }
  // The index Load takes earlier tables from and adds its own to; none by default.
  void SetSectionIndex(std::shared_ptr<TElPDFSectionIndex> index) { FSectionIndex = std::move(index); }

  TSBPDFProgressEvent OnProgress;
  TSBPDFCreateTemporaryStreamEvent OnCreateTemporaryStream;

private:
  friend class TElPDFRef;
  void CreateTables();
  void ReadHeader();
  void ReadXRefChain();
  void ParseXRefTable(TElPDFXRef* section, int64_t sectionOffset, bool newest, bool& rebuild, bool& irregular);
  // The table of the chain: the entries of the sections read so far, then
  // those of a table of the index whose numbers those sections left open,
  // as reading its sections would give them.
  std::shared_ptr<TElPDFSectionIndex::Table> MergeIndexedTable(const TElPDFSectionIndex::Table& table,
                                                               std::vector<int64_t>& visited, bool& irregular);
  // The table of the chain read into the object table, for the index.
  std::shared_ptr<TElPDFSectionIndex::Table> TableOfEntries() const;
  // Makes every entry and reference of the layer, which then goes: the
  // tables are then what reading the chain alone makes.
  void Materialize() const;
  void DropMisplacedEntries();
  void FindHybridXRefStream();
  TElPDFIndirect* ReadObjectAt(TElStream& source, int32_t number, int32_t generation);
  // The stream object "N G obj" at `offset`, numbered as written; null when
  // no stream object starts there.
  TElPDFIndirect* ReadStreamObjectAt(TElStream& stream, int64_t offset);
  void ParseObjectStream(TElPDFStream* stream, int32_t objStmNumber);
  // The numbers an object stream holds, each with where it starts in the
  // decoded data (set to `data`), in the order of the stream's header.
  std::vector<std::pair<int32_t, int64_t>> ReadObjectStreamHeader(TElPDFStream* stream, ByteArray& data);
  bool ScanObjectsFrom(TElStream& stream, int64_t end, int nesting);
  bool ScanPastDamage(TElStream& stream, int64_t end, int nesting);
  void SaveIncremental();
  void SaveFull();
  // The full rewrite into `target` from its start; the size written.
  int64_t WriteFull(TElStream& target);
  void WriteObject(TElStream& stream, TElPDFIndirect* indirect);
  TElStream* GetTemporaryStream(bool& owned);
  void CheckProgress(int32_t percent);

  TElStream* FStream;
  int32_t FVersion = 0;
  TElPDFRefSortedArray* FObjects = nullptr;
  uint8_t FSaveMode = 0;
  std::vector<TElPDFXrefEntry*> FUpdates;
  TElPDFDictionary* FTrailer = nullptr;
  TElPDFXRefs* FXRefs = nullptr;
  int64_t FStartXRef = 0;
  // Before the objects: it goes after them.
  TElPDFArena FArena{this};
  std::vector<std::unique_ptr<TObject>> FOwnedObjects;
  bool FRequiresRewrite = false;
  bool FRebuilt = false;
  bool FUsesXRefStreams = false;
  TElPDFIndirect* FHybridXRefStream = nullptr;
  ByteArray FBuffer;
  std::string FLineEnd = "\n";
  ByteArray FLineEndBytes{'\n'};
  bool FHasCompressedObjects = false;
  bool FSkipObjectStreams = false;
  bool FSplitHybridSection = false;
  TSBPDFDecryptHook FDecryptHook;
  int64_t FMaxInflatedStreamSize = PDF_DEFAULT_MAX_INFLATED_STREAM;
  int64_t FMaxInflatedTotalSize = PDF_DEFAULT_MAX_INFLATED_TOTAL;
  int64_t FInflatedTotal = 0;
  // Whether what a stream inflates before it fails counts in FInflatedTotal.
  bool FChargeFailedInflation = false;
  int64_t FMaxRebuildHeldObjects = PDF_DEFAULT_MAX_REBUILD_HELD_OBJECTS;
  // Keys of the references being resolved; a reference met again while its
  // own object loads is a cycle.
  std::vector<uint64_t> FResolving;
  // Keys of the objects being read from the source, innermost last.
  std::vector<uint64_t> FReading;
  bool FLoaded = false;
  std::vector<TElPDFSectionForm> FSectionForms;
  std::shared_ptr<TElPDFSectionIndex> FSectionIndex;
  // The table of the chain when it was merged over a table of the index
  // and shares no offset: the object table's entries and references are
  // made from it when first asked for (FindXRefEntry, FindObject).
  mutable std::shared_ptr<const TElPDFSectionIndex::Table> FLayer;
  // Objects read from the source so far: a chain that read none is one
  // whose table the bytes of its sections alone decide.
  uint64_t FObjectsRead = 0;
  // Where the sections of the chain read by Load lie, and the size the
  // stream had then; empty when the chain was not read to its end.
  std::vector<int64_t> FChainSections;
  int64_t FChainSize = -1;
  // Just past the end-of-file marker whose startxref that chain was read
  // from: where the revision the document stands as ends.
  int64_t FChainMarkerEnd = -1;
  std::vector<int64_t> FRebuiltSections;
  std::vector<int64_t> FRebuiltChain;
  int64_t FRebuiltChainSize = -1;
  int64_t FChainFrom = -1;
  size_t FSectionsRead = 0;
  // The revision ends found for a stream of FRevisionEndsSize bytes.
  std::vector<int64_t> FRevisionEnds;
  std::vector<bool> FRevisionSigns;
  // Of those, the ends that signatures' ranges give (SignedRevisionEnds).
  std::vector<int64_t> FSignedEnds;
  std::vector<TSetAsideRanges> FSetAside;
  std::vector<int64_t> FAddedSignedEnds;
  int64_t FAddedSignedEndsSize = -1;
  int64_t FRevisionEndsSize = -1;
  // Free entries of the table being read: added after its XRefStm stream,
  // which may hold those objects.
  std::vector<uint64_t> FTableFree;
  bool FMergingSections = false;
  TElPDFNumberSet FDecidedNumbers;
  TElPDFNumberSet FSectionNumbers;
  bool FScanning = false;
  int32_t FRescans = 0;
};

}  // namespace ovik
