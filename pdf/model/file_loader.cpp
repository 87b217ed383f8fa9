// Loading a PDF file: header, the chain of cross-reference sections (tables,
// streams and hybrids), the object table, and objects read lazily at their
// offsets or out of object streams. Everything read from the file is checked
// against the file's size before it is used.
#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string_view>
#include <typeinfo>

#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_parser.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/cpu.h"
#include "rtl/file_view.h"
#include "rtl/intrinsics.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

// Objects read while another one is read (an indirect /Length, an object
// stream) nest; a chain deeper than this is refused.
constexpr size_t kMaxNestedReads = 32;
constexpr int64_t kMarkerWindow = 1024;


ByteArray ReadRange(TElStream& s, int64_t from, int64_t count) {
  int64_t size = s.GetSize();
  from = std::clamp<int64_t>(from, 0, size);
  count = std::clamp<int64_t>(count, 0, size - from);
  ByteArray out(size_t(count), 0);
  if (count == 0) return out;
  TElPDFPositionKeeper keep(s);
  s.SetPosition(from);
  int64_t got = s.Read(out.data(), count);
  out.resize(size_t(std::max<int64_t>(got, 0)));
  return out;
}

std::string Trimmed(const uint8_t* p, size_t n) {
  ByteArray b(p, p + n);
  TrimPDFWhiteSpace(b);
  return StringOf(b);
}

bool ParseDecimal(const std::string& t, int64_t& v) {
  if (t.empty() || t.size() > 18) return false;
  size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
  if (i == t.size()) return false;
  int64_t r = 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return false;
    r = r * 10 + (t[k] - '0');
  }
  v = t[0] == '-' ? -r : r;
  return true;
}

bool IsInteger(TElPDFObject* o) {
  auto* n = PDFCast<TElPDFReal>(o);
  return n && n->IsInteger();
}

int64_t IntOf(TElPDFObject* o) { return static_cast<TElPDFReal*>(o)->GetIntValue(); }

bool IsEOL(uint8_t c) { return c == '\r' || c == '\n'; }

int64_t UnmarkedLastSection(TElStream& s, int64_t after, int64_t prev, int64_t& end);

// A marker line's text without the white space around it, a form feed
// among it: "%%EOF\f\t" is the marker as "%%EOF  " is.
std::string MarkerLineText(const uint8_t* p, size_t n) {
  while (n > 0 && IsPDFWhiteSpace(p[n - 1])) --n;
  while (n > 0 && IsPDFWhiteSpace(*p)) ++p, --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The last line before `end` whose trimmed text is one of the markers,
// walking back in windows of at most 1,024 bytes. A line starting within the
// first 64 bytes of a window may be cut, so the window moves back to take it
// whole (or, at the lower limit, examines it when `examineAtLimit`).
bool FindMarkerLine(TElStream& s, int64_t end, int64_t lower, bool examineAtLimit,
                    std::initializer_list<const char*> markers, int64_t& lineStart, int64_t& lineEnd) {
  int64_t winEnd = end;
  while (winEnd > lower) {
    int64_t winStart = std::max(lower, winEnd - kMarkerWindow);
    ByteArray w = ReadRange(s, winStart, winEnd - winStart);
    int64_t i = int64_t(w.size());
    bool moved = false;
    while (i > 0) {
      int64_t e = i, le = 0;
      if (w[size_t(e - 1)] == '\n') {
        --e, ++le;
        if (e > 0 && w[size_t(e - 1)] == '\r') --e, ++le;
      } else if (w[size_t(e - 1)] == '\r') {
        --e, ++le;
      }
      int64_t st = e;
      while (st > 0 && !IsEOL(w[size_t(st - 1)])) --st;
      if (e - st < 2) {
        i = st;
        continue;
      }
      if (st < 64 && !(examineAtLimit && winStart == lower)) {
        if (winStart <= 64 || winStart <= lower) return false;
        int64_t next = winStart + e + le;
        winEnd = next < winEnd ? next : winStart + st;
        moved = true;
        break;
      }
      std::string t = MarkerLineText(w.data() + st, size_t(e - st));
      for (const char* m : markers)
        if (t == m) {
          lineStart = winStart + st;
          lineEnd = winStart + e;
          return true;
        }
      i = st;
    }
    if (!moved) return false;
  }
  return false;
}

// The trimmed text of the line that ends before `pos`.
std::string LineBefore(TElStream& s, int64_t pos) {
  int64_t from = std::max<int64_t>(0, pos - kMarkerWindow);
  ByteArray w = ReadRange(s, from, pos - from);
  size_t e = w.size();
  while (e > 0 && (IsEOL(w[e - 1]) || w[e - 1] == ' ')) --e;
  size_t st = e;
  while (st > 0 && !IsEOL(w[st - 1])) --st;
  return Trimmed(w.data() + st, e - st);
}

// One line of a table section's text: its content and the line end after it.
struct Line {
  size_t Start = 0, End = 0, Next = 0;
  bool CRLF = false;
};

bool NextLine(ByteSpan raw, size_t pos, Line& l) {
  if (pos >= raw.size()) return false;
  l.Start = pos;
  size_t e = pos;
  while (e < raw.size() && !IsEOL(raw[e])) ++e;
  l.End = e;
  l.CRLF = e + 1 < raw.size() && raw[e] == '\r' && raw[e + 1] == '\n';
  l.Next = l.CRLF ? e + 2 : (e < raw.size() ? e + 1 : e);
  return true;
}

}  // namespace

// --- loading ---------------------------------------------------------------------

void TElPDFFile::Load() {
  if (!FStream) throw EElPDFError(PDF_ERROR_INTERNAL, "Internal error");
  FStream->SetPosition(0);
  FRequiresRewrite = false;
  FUsesXRefStreams = false;
  FHasCompressedObjects = false;
  FSkipObjectStreams = false;
  FLoaded = true;
  FSectionForms.clear();
  FChainSections.clear();
  FChainSize = -1;
  FChainMarkerEnd = -1;
  FRebuiltSections.clear();
  FRebuiltChain.clear();
  FRebuiltChainSize = -1;
  FSectionsRead = 0;
  FRevisionEnds.clear();
  FRevisionSigns.clear();
  FSignedEnds.clear();
  FSetAside.clear();
  FAddedSignedEnds.clear();
  FAddedSignedEndsSize = -1;
  FRevisionEndsSize = -1;
  FLayer.reset();
  ReadHeader();
  ReadXRefChain();
  if (!FTrailer) {
    GlobalTrace().Write(llWarning, "PKI", "DIREDUduz", "TElPDFFile", "Load", "Bad document trailer");
    if (FChainFrom >= 0) throw EElPDFParseError(PDF_ERROR_BAD_TRAILER, "Bad document trailer");
    RebuildXRefs(*FStream);
  }
  FStream->SetPosition(0);
  if (FObjects->GetCount() > 0) FObjects->Clear();
  BuildObjectTable();
  FindHybridXRefStream();
}

void TElPDFFile::ReadHeader() {
  FVersion = 0;
  TElPDFParser p(this, *FStream);
  TElPDFObject* o = nullptr;
  try {
    o = p.Next();
  } catch (const EElPDFError&) {
  }
  auto* c = PDFCast<TElPDFComment>(o);
  std::string text = c ? Trimmed(c->RawData().data() + 1, c->RawData().size() - 1) : std::string();
  if (text.compare(0, 4, "PDF-") != 0) {
    FRequiresRewrite = true;
    return;
  }
  std::string v = text.substr(4);
  size_t dot = v.find('.');
  int64_t major = 0, minor = 0;
  if (dot != std::string::npos) {
    std::string mi = v.substr(dot + 1);
    bool ok = ParseDecimal(v.substr(0, dot), major) && major >= 0 && major < 1000;
    if (ok && !mi.empty()) ok = ParseDecimal(mi, minor) && minor >= 0 && minor < 100;
    if (!ok) {
      FRequiresRewrite = true;
      return;
    }
    if (minor < 10) minor *= 10;
    FVersion = int32_t(major * 100 + minor);
  } else if (ParseDecimal(v, major) && major >= 0 && major < 1000) {
    FVersion = int32_t(major * 100);
  }
  // The second line should be a comment of bytes above 127.
  int64_t at = p.GetPosition();
  ByteArray b = p.ReadAt(at, 1);
  c = nullptr;
  if (!b.empty() && b[0] == '%') {
    try {
      c = PDFCast<TElPDFComment>(p.Next());
    } catch (const EElPDFError&) {
    }
  }
  bool binary = c && c->RawData().size() >= 5;
  if (binary)
    for (size_t i = 1; i < c->RawData().size(); ++i) {
      uint8_t x = c->RawData()[i];
      if (x < 128 && !IsEOL(x)) binary = false;
    }
  if (!binary) FRequiresRewrite = true;
}

void TElPDFFile::ReadXRefChain() {
  TElStream& s = *FStream;
  int64_t size = s.GetSize();
  int64_t markerStart = 0, markerEnd = 0;
  int64_t unmarkedEnd = -1;
  bool rebuild = false, irregular = false;
  std::vector<int64_t> visited;
  std::shared_ptr<TElPDFSectionIndex::Table> merged;
  const uint64_t readBefore = FObjectsRead;
  const bool chosen = FChainFrom >= 0;
  if (chosen || FindMarkerLine(s, size, 0, false, {"%%EOF", "%%EO", "%%"}, markerStart, markerEnd)) {
    int64_t x = chosen && FChainFrom < size ? FChainFrom : -1;
    if (!chosen) {
      std::string line = LineBefore(s, markerStart);
      if (!ParseDecimal(line, x)) {
        size_t sp = line.rfind(' ');
        if (sp == std::string::npos || !ParseDecimal(line.substr(sp + 1), x)) x = -1;
      }
      if (x > size) x = -1;
      // A revision written after the marker whose own "%%EOF" line is
      // damaged or left out is read all the same.
      if (const int64_t last = x < 0 ? -1 : UnmarkedLastSection(s, markerEnd, x, unmarkedEnd); last >= 0) x = last;
    }
    FStartXRef = x;
    TElPDFParser p(this, s);
    bool newest = true;
    FMergingSections = true;
    FDecidedNumbers.Clear();
    struct EndMerge {
      TElPDFFile& f;
      ~EndMerge() {
        f.FMergingSections = false;
        f.FDecidedNumbers.Clear();
        f.FSectionNumbers.Clear();
      }
    } endMerge{*this};
    while (x >= 0) {
      // An earlier revision's chain from here on, read once: its table.
      // A table read in a longer view may hold a section this one ends
      // before: only one read within these bytes is taken.
      if (auto t = !newest && FSectionIndex ? FSectionIndex->Find(x) : nullptr;
          t && t->ViewSize <= size && std::none_of(t->Sections.begin(), t->Sections.end(), [&](int64_t at) {
            return std::find(visited.begin(), visited.end(), at) != visited.end();
          })) {
        merged = MergeIndexedTable(*t, visited, irregular);
        break;
      }
      FSectionNumbers.Clear();
      FTableFree.clear();
      visited.push_back(x);
      int64_t prev = 0;
      try {
        if (x >= size) throw EElPDFError(PDF_ERROR_UNSUPPORTED_VERSION, "Unsupported document version");
        p.SetPosition(x);
        TElPDFObject* o = p.Next();
        TElPDFXRef* section;
        if (IsInteger(o)) {
          FUsesXRefStreams = true;
          section = ReadXRefStreamAt(s, x);
        } else {
          section = PDFCast<TElPDFXRef>(o);
        }
        if (!section) throw EElPDFError(PDF_ERROR_UNSUPPORTED_VERSION, "Unsupported document version");
        TElPDFDictionary* trailer = section->GetTrailer();
        if (newest) FTrailer = trailer;
        TElPDFObject* pv = trailer->GetValue("Prev");
        if (pv && !IsInteger(pv)) prev = 0;
        else if (pv) prev = IntOf(pv);
        // A /Prev that leads nowhere while an earlier revision ends before
        // this section: the earlier sections are recovered by a scan rather
        // than dropped with the objects and signatures they hold.
        if (pv && prev < 1 && FindEOFMarker(s, x, 0) < x)
          throw EElPDFError(PDF_ERROR_UNSUPPORTED_VERSION, "Unsupported document version");
        if (!section->GetIsStream()) ParseXRefTable(section, x, newest, rebuild, irregular);
        TElPDFObject* stm = trailer->GetValue("XRefStm");
        FSectionForms.push_back(section->GetIsStream() ? psfStream
                                : IsInteger(stm)       ? psfHybrid
                                                       : psfTable);
        if (!rebuild && IsInteger(stm) && IntOf(stm) > 0) {
          if (IntOf(stm) >= size || !ReadXRefStreamAt(s, IntOf(stm)))
            throw EElPDFError(PDF_ERROR_INVALID_XREF_STREAM, "Invalid cross-reference stream: ");
        }
        // The table's free entries go last: its stream may hold those objects.
        for (uint64_t key : FTableFree) {
          int32_t number = int32_t(key & 0xFFFFFFFF), generation = int32_t(key >> 32);
          if (ClaimNumber(number)) FXRefs->Add(number, generation, 0, false, false);
        }
        FDecidedNumbers.InsertAll(FSectionNumbers);
        if (!rebuild && prev > 0 && std::find(visited.begin(), visited.end(), prev) != visited.end())
          throw EElPDFError(PDF_ERROR_XREF_CYCLE, "Cycle previous cross-reference");
      } catch (const EFatalError&) {
        throw;
      } catch (const Exception&) {
        rebuild = true;
      }
      newest = false;
      if (rebuild || prev < 1) break;
      x = prev;
    }
  }
  if (merged) {
    // Where two entries may give one offset, the whole table is made now,
    // so that the one misplaced there goes as it does when read alone.
    if (merged->MayShareOffsets || merged->Entries.empty()) {
      for (const TElPDFSectionIndex::Entry& e : merged->Entries)
        if (e.Compressed) FXRefs->AddCompressed(e.Number, e.Generation, e.ObjStmNumber, e.ObjStmIndex, false, false);
        else FXRefs->Add(e.Number, e.Generation, e.Offset, false, false);
    } else {
      FLayer = merged;
    }
  }
  FSectionsRead = visited.size();
  if (rebuild || (FXRefs->GetCount() == 0 && !FLayer)) {
    // A chain read from a chosen section stands as written or not at all.
    if (chosen) throw EElPDFError(PDF_ERROR_UNSUPPORTED_VERSION, "Unsupported document version");
    RebuildXRefs(s);
  } else if (!visited.empty()) {
    FChainSections = visited;
    FChainSize = size;
    // The marker's text on its line, without the blanks around it.
    ByteArray line = ReadRange(s, markerStart, markerEnd - markerStart);
    size_t text = 0, past = line.size();
    while (text < past && IsPDFWhiteSpace(line[text])) ++text;
    while (past > text && IsPDFWhiteSpace(line[past - 1])) --past;
    FChainMarkerEnd = chosen ? -1 : unmarkedEnd >= 0 ? unmarkedEnd : markerStart + int64_t(past);
    // A chain that read no object besides its sections gives the same
    // table wherever it is reached from.
    if (FSectionIndex && FObjectsRead == readBefore) {
      std::shared_ptr<TElPDFSectionIndex::Table> t = merged ? merged : TableOfEntries();
      t->Sections = visited;
      t->Forms.assign(FSectionForms.begin(), FSectionForms.end());
      t->UsesXRefStreams = FUsesXRefStreams;
      t->HasCompressedObjects = FHasCompressedObjects;
      t->Irregular = irregular;
      t->ViewSize = size;
      FSectionIndex->Add(visited.front(), std::move(t));
    }
  }
  if (irregular) FRequiresRewrite = true;
}

namespace {

// Whether two of the entries (in use, outside object streams) may give one
// offset, and the largest offset they give.
void NoteOffsets(std::vector<int64_t>& offsets, TElPDFSectionIndex::Table& t) {
  std::sort(offsets.begin(), offsets.end());
  t.MayShareOffsets = std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end();
  t.MaxOffset = offsets.empty() ? 0 : offsets.back();
}

TElPDFSectionIndex::Entry EntryOf(const TElPDFXrefEntry& e) {
  return {e.FNumber, e.FGeneration, e.FOffset, e.FCompressed, e.FObjStmNumber, e.FObjStmIndex};
}

}  // namespace

bool TElPDFFile::PeekXRefEntry(int32_t number, int32_t generation, TElPDFSectionIndex::Entry& entry) const {
  if (const int32_t i = FXRefs->IndexOf(number, generation); i >= 0) {
    entry = EntryOf(*FXRefs->GetEntry(i));
    return true;
  }
  const TElPDFSectionIndex::Entry* e = FLayer ? FLayer->Find(number, generation) : nullptr;
  if (e) entry = *e;
  return e != nullptr;
}

std::shared_ptr<TElPDFSectionIndex::Table> TElPDFFile::TableOfEntries() const {
  auto t = std::make_shared<TElPDFSectionIndex::Table>();
  t->Entries.reserve(size_t(FXRefs->GetCount()));
  std::vector<int64_t> offsets;
  for (int32_t i = 0; i < FXRefs->GetCount(); ++i) {
    const TElPDFXrefEntry* e = FXRefs->GetEntry(i);
    t->Entries.push_back(EntryOf(*e));
    if (!e->FCompressed && e->FOffset > 0) offsets.push_back(e->FOffset);
  }
  NoteOffsets(offsets, *t);
  return t;
}

std::shared_ptr<TElPDFSectionIndex::Table> TElPDFFile::MergeIndexedTable(const TElPDFSectionIndex::Table& table,
                                                                          std::vector<int64_t>& visited,
                                                                          bool& irregular) {
  // The newer sections' entries, then the table's whose numbers they left
  // open; both in the order of the object table, merged once. Of one key
  // the newer entry stays.
  std::shared_ptr<TElPDFSectionIndex::Table> t = TableOfEntries();
  std::vector<TElPDFSectionIndex::Entry> own = std::move(t->Entries);
  t->Entries.clear();
  FXRefs->Clear();
  // The newer entries share no offset with the table's when each lies past
  // every offset the table gives.
  bool pastTable = true;
  for (const TElPDFSectionIndex::Entry& e : own)
    if (!e.Compressed && e.Offset > 0 && e.Offset <= table.MaxOffset) pastTable = false;
  t->MayShareOffsets = t->MayShareOffsets || table.MayShareOffsets || !pastTable;
  t->MaxOffset = std::max(t->MaxOffset, table.MaxOffset);
  t->Entries.reserve(own.size() + table.Entries.size());
  auto key = [](const TElPDFSectionIndex::Entry& e) { return PDFObjectKey(e.Number, e.Generation); };
  size_t next = 0;
  FSectionNumbers.Clear();
  for (const TElPDFSectionIndex::Entry& e : table.Entries) {
    if (!ClaimNumber(e.Number)) continue;
    while (next < own.size() && key(own[next]) < key(e)) t->Entries.push_back(own[next++]);
    if (next < own.size() && key(own[next]) == key(e)) continue;
    t->Entries.push_back(e);
  }
  t->Entries.insert(t->Entries.end(), own.begin() + ptrdiff_t(next), own.end());
  FDecidedNumbers.InsertAll(FSectionNumbers);
  visited.insert(visited.end(), table.Sections.begin(), table.Sections.end());
  for (uint8_t form : table.Forms) FSectionForms.push_back(TElPDFSectionForm(form));
  FUsesXRefStreams = FUsesXRefStreams || table.UsesXRefStreams;
  FHasCompressedObjects = FHasCompressedObjects || table.HasCompressedObjects;
  irregular = irregular || table.Irregular;
  return t;
}

void TElPDFFile::ParseXRefTable(TElPDFXRef* section, int64_t sectionOffset, bool newest, bool& rebuild,
                                bool& irregular) {
  const ByteSpan raw = section->RawData();
  TElPDFDictionary* trailer = section->GetTrailer();
  FTableFree.clear();
  auto fail = [&] {
    FXRefs->Clear();
    rebuild = true;
  };
  size_t w = 0;
  while (w < raw.size() && raw[w] != ' ' && !IsEOL(raw[w])) ++w;
  if (Trimmed(raw.data(), w) != "xref") return fail();
  Line l;
  size_t pos = w;
  while (pos < raw.size() && IsEOL(raw[pos])) ++pos;
  TElPDFObject* pv = trailer->GetValue("Prev");
  int64_t prev = IsInteger(pv) ? IntOf(pv) : 0;
  bool hybrid = IsInteger(trailer->GetValue("XRefStm"));
  bool added = false;
  while (true) {
    std::string header;
    while (NextLine(raw, pos, l)) {
      pos = l.Next;
      header = Trimmed(raw.data() + l.Start, l.End - l.Start);
      if (!header.empty()) break;
    }
    if (header.empty() || header.find("trailer") != std::string::npos) return;
    size_t sp = header.find(' ');
    int64_t start = -1, count = -1;
    if (sp != std::string::npos) {
      if (!ParseDecimal(Trimmed(reinterpret_cast<const uint8_t*>(header.data()), sp), start)) start = -1;
      std::string ct = header.substr(sp + 1);
      if (!ParseDecimal(Trimmed(reinterpret_cast<const uint8_t*>(ct.data()), ct.size()), count)) count = -1;
    }
    if (sp == std::string::npos || start < 0 || start > INT32_MAX) return fail();
    if (count < 1) {
      if (FindEOFMarker(*FStream, sectionOffset, std::max<int64_t>(0, sectionOffset - 16)) != FStream->GetSize()) {
        TElPDFObject* stm = trailer->GetValue("XRefStm");
        if (newest && PDFCast<TElPDFReal>(stm)) FSplitHybridSection = true;
      } else if (hybrid && !added) {
        // An empty table that names its stream: the stream lists the section.
      } else if (!(prev > 0 && prev < sectionOffset &&
                   FindEOFMarker(*FStream, sectionOffset, prev) == FStream->GetSize())) {
        return fail();
      }
      continue;
    }
    // A second subsection in a file's only table is irregular, except in a
    // hybrid table: it leaves out what its stream lists.
    if (added && prev <= 0 && !hybrid) irregular = true;
    for (int64_t k = 0; k < count;) {
      if (!NextLine(raw, pos, l)) return;
      pos = l.Next;
      size_t n = l.End - l.Start;
      if (n == 0) continue;
      const uint8_t* e = raw.data() + l.Start;
      // An entry is 20 bytes with its line end, which may be CR LF, or a
      // blank before a single CR or LF (what qpdf and ghostscript write).
      const bool blankEnd = n == 19 && e[18] == ' ' && !l.CRLF && l.Next == l.End + 1;
      ByteArray line(e, e + (blankEnd ? 18 : n));
      if (!blankEnd) {
        if (n != 18) {
          TrimPDFWhiteSpace(line);
          if (line.size() != 18) throw EElPDFError(PDF_ERROR_BAD_XREF_ENTRY, "Bad cross-reference entry");
          irregular = true;
        }
        if (!l.CRLF) irregular = true;
      }
      int64_t number = start + k;
      ++k;
      if (number > INT32_MAX) return fail();
      uint8_t type = line[17];
      if (type != 'f' && type != 'n') continue;
      int64_t offset, gen;
      if (!ParseDecimal(Trimmed(line.data(), 10), offset) || !ParseDecimal(Trimmed(line.data() + 11, 5), gen) ||
          offset < 0 || gen < 0 || gen > INT32_MAX)
        return fail();
      if (type == 'f') FTableFree.push_back(PDFObjectKey(int32_t(number), int32_t(gen)));
      else if (ClaimNumber(int32_t(number))) FXRefs->Add(int32_t(number), int32_t(gen), offset, false, false);
      added = true;
    }
  }
}

bool TElPDFFile::ClaimNumber(int32_t number) {
  if (!FMergingSections || FScanning) return true;
  if (FDecidedNumbers.Contains(number)) return false;
  return FSectionNumbers.Insert(number);
}

TElPDFXRef* TElPDFFile::ReadXRefStreamAt(TElStream& stream, int64_t offset) {
  TElPDFIndirect* ind = ReadStreamObjectAt(stream, offset);
  return ind ? ParseXRefStream(static_cast<TElPDFStream*>(ind->GetValue())) : nullptr;
}

TElPDFIndirect* TElPDFFile::ReadStreamObjectAt(TElStream& stream, int64_t offset) {
  TElPDFPositionKeeper keep(stream);
  TElPDFParser p(this, stream);
  p.SetPosition(offset);
  TElPDFObject* n = p.Next();
  TElPDFObject* g = IsInteger(n) ? p.Next() : nullptr;
  TElPDFObject* o = IsInteger(g) ? p.Next() : nullptr;
  auto* ind = PDFCast<TElPDFIndirect>(o);
  auto* s = ind ? PDFCast<TElPDFStream>(ind->GetValue()) : nullptr;
  if (!s || IntOf(n) < 0 || IntOf(n) > INT32_MAX || IntOf(g) < 0 || IntOf(g) > INT32_MAX) return nullptr;
  ind->SetNumber(int32_t(IntOf(n)));
  ind->SetGeneration(int32_t(IntOf(g)));
  ind->SetSourceOffset(offset);
  return ind;
}

TElPDFXRef* TElPDFFile::ParseXRefStream(TElPDFStream* stream) {
  TElPDFDictionary* dict = stream->GetDictionary();
  if (!dict)
    throw EElPDFError(PDF_ERROR_INVALID_XREF_STREAM, "Invalid cross-reference stream: Illegal stream dictionary");
  std::string filter = GetDictName(dict, "Filter", "", false);
  ByteArray data;
  if (filter == "FlateDecode") {
    data = InflateData(stream->GetEncodedData());
    TElPDFDictionary* parms = GetDictDictionary(dict, "DecodeParms", false);
    int32_t predictor = parms ? GetDictInteger(parms, "Predictor", 1, false) : 1;
    if (predictor > 1) {
      if (predictor < 10)
        throw EElPDFError(PDF_ERROR_UNSUPPORTED_PREDICTOR, Format("Unsupported predictor algorithm: %d", predictor));
      data = PNGPredictorDecode(data, 0, data.size(), GetDictInteger(parms, "Columns", 1, false), 1, 8);
    }
  } else if (filter.empty()) {
    data = stream->GetEncodedData();
  } else {
    throw EElPDFError(PDF_ERROR_UNSUPPORTED_FILTER, "Unsupported encoding filter");
  }
  auto* section = new TElPDFXRef(this);
  section->SetTrailer(dict);
  dict->SetParent(stream);
  section->SetXRefStream(stream);
  try {
    int64_t size = GetDictInteger(dict, "Size", 0, true);
    TElPDFArray* index = GetDictArray(dict, "Index", false);
    if (dict->GetValue("Index")) {
      if (!index || PDFCast<TElPDFDictionary>(index) || index->GetCount() % 2 != 0)
        throw EElPDFError(PDF_ERROR_INVALID_INDEX, "Invalid index");
      for (int32_t i = 0; i < index->GetCount(); ++i)
        if (!IsInteger(ResolvePDFObject(index->GetItem(i)))) throw EElPDFError(PDF_ERROR_INVALID_INDEX, "Invalid index");
    } else {
      index = new TElPDFArray(this);
      AddArrayInteger(index, 0);
      AddArrayInteger(index, size);
      dict->SetValue("Index", index);
    }
    TElPDFArray* wa = GetDictArray(dict, "W", true);
    if (PDFCast<TElPDFDictionary>(wa) || wa->GetCount() != 3)
      throw EElPDFError(PDF_ERROR_INVALID_W, "Invalid W entry in a cross-reference stream");
    int64_t w[3];
    for (int i = 0; i < 3; ++i) {
      TElPDFObject* v = ResolvePDFObject(wa->GetItem(i));
      if (!IsInteger(v)) throw EElPDFError(PDF_ERROR_INVALID_W, "Invalid W entry in a cross-reference stream");
      w[i] = IntOf(v);
      if (w[i] < 0 || w[i] > 8)
        throw EElPDFError(PDF_ERROR_UNSUPPORTED_FIELD_SIZE, Format("Unsupported field size: %d", int32_t(w[i])));
    }
    size_t rowSize = size_t(w[0] + w[1] + w[2]);
    size_t pos = 0;
    auto field = [&](int i, uint64_t def) -> uint64_t {
      if (w[i] == 0) return def;
      if (data.size() - pos < size_t(w[i]))
        throw EElPDFError(PDF_ERROR_INVALID_XREF_STREAM_DATA, "Invalid cross-reference stream data");
      uint64_t v = 0;
      for (int64_t k = 0; k < w[i]; ++k) v = v << 8 | data[pos++];
      return v;
    };
    auto small = [](uint64_t v) {
      if (v > uint64_t(INT32_MAX))
        throw EElPDFError(PDF_ERROR_UNSUPPORTED_FIELD_SIZE, Format("Unsupported field size: %d", 8));
      return int32_t(v);
    };
    for (int32_t i = 0; i + 1 < index->GetCount(); i += 2) {
      int64_t first = IntOf(ResolvePDFObject(index->GetItem(i)));
      int64_t count = IntOf(ResolvePDFObject(index->GetItem(i + 1)));
      if (first < 0 || count < 0 || first + count - 1 > INT32_MAX)
        throw EElPDFError(PDF_ERROR_INVALID_INDEX, "Invalid index");
      // Rows of no bytes would list objects without end.
      if (rowSize == 0 && count > 0)
        throw EElPDFError(PDF_ERROR_INVALID_W, "Invalid W entry in a cross-reference stream");
      for (int64_t k = 0; k < count; ++k) {
        int32_t number = int32_t(first + k);
        int32_t type = small(field(0, 1));
        uint64_t second = field(1, 0);
        int32_t third = small(field(2, 0));
        if (type >= 0 && type <= 2 && !ClaimNumber(number)) continue;
        if (type == 0) {
          FXRefs->Add(number, 0, 0, false, false);
        } else if (type == 1) {
          FXRefs->Add(number, third, int64_t(std::min<uint64_t>(second, uint64_t(INT64_MAX))), false, false);
        } else if (type == 2) {
          FXRefs->AddCompressed(number, 0, small(second), third, false, false);
          FHasCompressedObjects = true;
        }
      }
    }
  } catch (const EElPDFError& e) {
    throw EElPDFError(PDF_ERROR_INVALID_XREF_STREAM, std::string("Invalid cross-reference stream: ") + e.what());
  }
  return section;
}

namespace {

// Where the line end of the last line before endPos that holds one of the
// markers begins (blanks after the marker belong to it), not looking below
// lowerLimit; the stream's size when none.
int64_t MarkerEnd(TElStream& stream, int64_t endPos, int64_t lowerLimit, std::initializer_list<const char*> markers) {
  int64_t size = stream.GetSize();
  endPos = std::clamp<int64_t>(endPos, 0, size);
  lowerLimit = std::clamp<int64_t>(lowerLimit, 0, endPos);
  int64_t start, end;
  if (!FindMarkerLine(stream, endPos, lowerLimit, true, markers, start, end)) return size;
  // Spaces after the marker belong to its line.
  ByteArray b = ReadRange(stream, start, end - start);
  while (!b.empty() && (b.back() == ' ' || b.back() == '\t' || b.back() == 0)) b.pop_back();
  int64_t at = start + int64_t(b.size());
  ByteArray after = ReadRange(stream, at, end - at + 1);
  size_t k = 0;
  while (k < after.size() && after[k] == ' ') ++k;
  return at + int64_t(k);
}

}  // namespace

int64_t TElPDFFile::FindEOFMarker(TElStream& stream, int64_t endPos, int64_t lowerLimit) {
  return MarkerEnd(stream, endPos, lowerLimit, {"%%EOF", "%%"});
}

bool TElPDFFile::RangeClosesRevision(TElStream& stream, int64_t from, int64_t end) {
  const int64_t marker = FindEOFMarker(stream, end, from);
  if (marker >= from && marker <= end) return true;
  return RevisionEndOnLine(end) >= from;
}

namespace {

constexpr char kEOFMarker[] = "%%EOF";
constexpr size_t kEOFLength = sizeof kEOFMarker - 1;
// How far before a stream's keyword its dictionary's /Length is looked for.
constexpr int64_t kStreamDictionaryWindow = 1 << 16;

// Four bytes looked for at once, sixteen or thirty-two bytes of the data
// at a step.
class TByteSet {
public:
  TByteSet(char a, char b, char c, char d) : FBytes{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)} {}
  // How many bytes from `p` on (of `n`) are none of the set: where the
  // first that is one of them stands, or `n`.
  size_t Run(const uint8_t* p, size_t n) const {
    size_t i = 0;
#if defined(__SSE2__)
    if (FWide) i = WideRun(p, n);
    const __m128i b0 = _mm_set1_epi8(char(FBytes[0])), b1 = _mm_set1_epi8(char(FBytes[1])),
                  b2 = _mm_set1_epi8(char(FBytes[2])), b3 = _mm_set1_epi8(char(FBytes[3]));
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, b0), _mm_cmpeq_epi8(v, b1)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, b2), _mm_cmpeq_epi8(v, b3)));
      if (const int mask = _mm_movemask_epi8(hit)) return i + size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    for (; i < n; ++i)
      if (p[i] == FBytes[0] || p[i] == FBytes[1] || p[i] == FBytes[2] || p[i] == FBytes[3]) return i;
    return n;
  }

private:
#if defined(__SSE2__)
  // Thirty-two bytes at a step: where the first byte of the set stands, or
  // where fewer than thirty-two bytes are left.
  [[gnu::target("avx2")]] size_t WideRun(const uint8_t* p, size_t n) const {
    const __m256i b0 = _mm256_set1_epi8(char(FBytes[0])), b1 = _mm256_set1_epi8(char(FBytes[1])),
                  b2 = _mm256_set1_epi8(char(FBytes[2])), b3 = _mm256_set1_epi8(char(FBytes[3]));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, b0), _mm256_cmpeq_epi8(v, b1)),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(v, b2), _mm256_cmpeq_epi8(v, b3)));
      if (const unsigned mask = unsigned(_mm256_movemask_epi8(hit))) return i + size_t(__builtin_ctz(mask));
    }
    return i;
  }
  bool FWide = CpuHas(cfAVX2);
#endif
  uint8_t FBytes[4];
};

// Pairs of bytes looked for at once (up to three): where the first byte
// of a pair stands with the second just after it; the last byte of the
// data, whose next byte lies past it, counts where it is one of the first
// bytes.
class TPairSet {
public:
  explicit TPairSet(std::initializer_list<std::pair<char, char>> pairs) {
    for (const auto& [first, second] : pairs) {
      FFirst[FCount] = uint8_t(first);
      FSecond[FCount++] = uint8_t(second);
    }
    for (int k = FCount; k < 3; ++k) {
      FFirst[k] = FFirst[0];
      FSecond[k] = FSecond[0];
    }
  }
  // How many bytes from `p` on (of `n`) start no pair: where the first
  // that does (or may) stands, or `n`.
  size_t Run(const uint8_t* p, size_t n) const {
    size_t i = 0;
#if defined(__SSE2__)
    if (FWide) i = WideRun(p, n);
    const __m128i f0 = _mm_set1_epi8(char(FFirst[0])), f1 = _mm_set1_epi8(char(FFirst[1])),
                  f2 = _mm_set1_epi8(char(FFirst[2])), s0 = _mm_set1_epi8(char(FSecond[0])),
                  s1 = _mm_set1_epi8(char(FSecond[1])), s2 = _mm_set1_epi8(char(FSecond[2]));
    for (; i + 17 <= n; i += 16) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(d, f0), _mm_cmpeq_epi8(e, s0)),
                                    _mm_and_si128(_mm_cmpeq_epi8(d, f1), _mm_cmpeq_epi8(e, s1))),
                       _mm_and_si128(_mm_cmpeq_epi8(d, f2), _mm_cmpeq_epi8(e, s2)));
      if (const int mask = _mm_movemask_epi8(hit)) return i + size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    for (; i < n; ++i)
      for (int k = 0; k < FCount; ++k)
        if (p[i] == FFirst[k] && (i + 1 == n || p[i + 1] == FSecond[k])) return i;
    return n;
  }

private:
#if defined(__SSE2__)
  // Thirty-two bytes at a step: where the first pair starts, or where
  // fewer than thirty-three bytes are left.
  [[gnu::target("avx2")]] size_t WideRun(const uint8_t* p, size_t n) const {
    const __m256i f0 = _mm256_set1_epi8(char(FFirst[0])), f1 = _mm256_set1_epi8(char(FFirst[1])),
                  f2 = _mm256_set1_epi8(char(FFirst[2])), s0 = _mm256_set1_epi8(char(FSecond[0])),
                  s1 = _mm256_set1_epi8(char(FSecond[1])), s2 = _mm256_set1_epi8(char(FSecond[2]));
    size_t i = 0;
    for (; i + 33 <= n; i += 32) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
      const __m256i hit = _mm256_or_si256(
          _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(d, f0), _mm256_cmpeq_epi8(e, s0)),
                          _mm256_and_si256(_mm256_cmpeq_epi8(d, f1), _mm256_cmpeq_epi8(e, s1))),
          _mm256_and_si256(_mm256_cmpeq_epi8(d, f2), _mm256_cmpeq_epi8(e, s2)));
      if (const unsigned mask = unsigned(_mm256_movemask_epi8(hit))) return i + size_t(__builtin_ctz(mask));
    }
    return i;
  }
  bool FWide = CpuHas(cfAVX2);
#endif
  uint8_t FFirst[3] = {}, FSecond[3] = {};
  int FCount = 0;
};

// The bytes of a stream read in large blocks, so that a walk over every
// byte, forward or back, reads the file once. A block is taken in place
// where the bytes already lie in memory: a memory stream's own, a file's
// from the page cache through a guarded mapping (a file shortened while it
// is read gives zeros there, never a fault). Other streams, and a file
// that can't be mapped, are read into one buffer kept from block to block;
// so is a stream of a kind derived from those two, whose reads may differ
// from the bytes it holds.
class TBlockReader {
public:
  explicit TBlockReader(TElStream& s)
      : FStream(s),
        FSize(s.GetSize()),
        FMemory(typeid(s) == typeid(TElMemoryStream) ? static_cast<TElMemoryStream*>(&s) : nullptr),
        FFile(typeid(s) == typeid(TElFileStream) ? static_cast<TElFileStream*>(&s) : nullptr) {}
  int64_t Size() const { return FSize; }
  // The byte at `pos`; -1 past the end, and past what the stream gave
  // when it gave less than its size said (the end is then there).
  int At(int64_t pos) {
    // The block loaded lies within the size: a byte in it is the answer.
    if (const uint64_t offset = uint64_t(pos - FBase); offset < FLength) return FData[offset];
    return AtLoading(pos);
  }
  bool Matches(int64_t pos, const char* text) {
    for (; *text; ++text, ++pos)
      if (At(pos) != uint8_t(*text)) return false;
    return true;
  }
  // Where `text` is next written at or after `from`, starting before
  // `before`; -1 when nowhere. A block is searched whole at a time, up to
  // `before`; the next is loaded from where the text may start that the
  // block's end cut off.
  int64_t Find(int64_t from, std::string_view text, int64_t before = INT64_MAX) {
    if (text.empty()) return -1;
    const int64_t stop = std::min(before, FSize);
    for (int64_t pos = std::max<int64_t>(from, 0); pos < stop;) {
      if (At(pos) < 0) return -1;
      const size_t offset = size_t(pos - FBase);
      const int64_t reach = stop - FBase + int64_t(text.size()) - 1;
      const size_t end = size_t(std::min<int64_t>(int64_t(FLength), reach));
      const void* hit = memmem(FData + offset, end - offset, text.data(), text.size());
      if (hit) return FBase + (static_cast<const uint8_t*>(hit) - FData);
      const int64_t blockEnd = FBase + int64_t(FLength);
      if (blockEnd >= FSize) return -1;
      pos = std::max(pos + 1, blockEnd - int64_t(text.size()) + 1);
      if (pos < stop) Load(pos);
    }
    return -1;
  }
  // Where one of the bytes (or pairs) of `set` is next at or after
  // `from`; -1 when none is. The block loaded is searched before the next
  // is loaded.
  template <class Set>
  int64_t FindAny(int64_t from, const Set& set) {
    for (int64_t pos = std::max<int64_t>(from, 0); pos < FSize;) {
      if (At(pos) < 0) return -1;
      const size_t offset = size_t(pos - FBase);
      if (const size_t k = set.Run(FData + offset, FLength - offset); k < FLength - offset)
        return pos + int64_t(k);
      pos = FBase + int64_t(FLength);
    }
    return -1;
  }

  // Past the blanks and comments from `at` on (a comment runs to its line
  // end): where the parser reads its next token, whose first byte goes to
  // `next` (-1 at the end of the data). A comment holds no line end, so a
  // run passes every line end between the first it meets and where it
  // stops, and from a line end on, runs go alike: one that meets a line
  // end an earlier run passed stops where that one did, without reading
  // there. Names quoted in comments, each looking over the comments after
  // it, so cost one look for them all, and a run that stops far away is
  // not read there again (its `next` is kept). `blanksOnly` tells whether
  // the run met only blanks.
  int64_t PastBlanksAndComments(int64_t at, bool& blanksOnly, int& next) {
    int64_t p = at, first = -1;
    bool walked = false;
    blanksOnly = true;
    next = -1;
    for (int c; (c = At(p)) >= 0; next = -1) {
      next = c;
      if (c == '\r' || c == '\n') {
        if (auto run = FBlankRuns.upper_bound(p); run != FBlankRuns.begin() && (--run)->second.Stop > p) {
          p = run->second.Stop;
          next = run->second.Next;
          blanksOnly = false;
          break;
        }
        if (first < 0) first = p;
        ++p;
      } else if (c == '%') {
        blanksOnly = false;
        // Within the comment the last walk read, the run goes on as that
        // one did: names quoted in one long comment line, each looking over
        // the rest of that line, so read it once for them all.
        if (p >= FCommentFrom && p <= FCommentEnd) {
          p = FCommentStop.Stop;
          next = FCommentStop.Next;
          break;
        }
        walked = true;
        FCommentFrom = p;
        while ((c = At(p)) >= 0 && c != '\r' && c != '\n') ++p;
        FCommentEnd = p;
      } else if (IsPDFWhiteSpace(uint8_t(c))) {
        ++p;
      } else {
        break;
      }
    }
    if (first >= 0) FBlankRuns.emplace(first, RunStop{p, next});
    if (walked) FCommentStop = {p, next};
    return p;
  }

private:
  static constexpr int64_t kBlock = 1 << 20;
  // The span of a file one mapped window covers, and the pieces its pages
  // are brought in by.
  static constexpr int64_t kSpan = int64_t(32) << 20, kPiece = int64_t(64) << 10;
  // At, for a byte outside the block loaded.
  [[gnu::noinline]] int AtLoading(int64_t pos) {
    if (pos < 0 || pos >= FSize) return -1;
    if (pos < FBase || pos >= FBase + int64_t(FLength)) {
      Load(pos);
      if (pos >= FBase + int64_t(FLength)) {
        FSize = std::min(FSize, FBase + int64_t(FLength));
        return -1;
      }
    }
    return FData[size_t(pos - FBase)];
  }
  void Load(int64_t pos) {
    // A little on the other side of `pos` stays too: look-backs in a
    // forward walk and look-aheads in a backward one are short.
    const bool back = FLength != 0 && pos < FBase;
    FBase = std::max<int64_t>(0, back ? pos + 256 - kBlock : pos - 256);
    // A window that lost pages under the last block read zeros from there
    // to its end: the file ends where that block started.
    if (FWindow && FWindow->Failed()) {
      FSize = std::min(FSize, FBlockBase);
      FWindow.reset();
    }
    FData = nullptr;
    FLength = 0;
    const int64_t count = std::max<int64_t>(0, std::min({kBlock, FSize - FBase, FStream.GetSize() - FBase}));
    if (count == 0 || FBase >= FSize) return;
    if (FMemory) {
      FData = FMemory->Memory() + FBase;
      FLength = size_t(count);
      return;
    }
    if (FFile) {
      // One window serves many blocks, mapped without its pages: each block
      // brings in its own, so a reader that jumps back and forth over the
      // file (to the targets of many ranges, say) maps it a few times, not
      // once a jump.
      if (!FWindow || FBase < FWindowStart || FBase + count > FWindowStart + FWindowLength) {
        FWindow.reset();
        // A quarter of the span lies on the other side of the block, and a
        // window near the file's end reaches back from it: a reader that
        // turns about just past where the last window ended (looking back
        // over what it just walked) stays in the new one, instead of
        // mapping one at each turn.
        const int64_t start = std::clamp<int64_t>(back ? FBase + count + kSpan / 4 - kSpan : FBase - kSpan / 4, 0,
                                                  std::max<int64_t>(0, FSize - kSpan));
        const int64_t length = std::max(FBase + count, std::min(FSize, start + kSpan)) - start;
        auto w = std::make_unique<TElFileView::TWindow>(FFile->Handle(), start, length, false);
        if (w->Data()) {
          FWindow = std::move(w);
          FWindowStart = start;
          FWindowLength = length;
          FBrought.reset();
          FReleasedTo = 0;
          FReleasing = true;
        }
      }
      if (FWindow && TElFileView(FFile->Handle()).Holds(FBase + count)) {
        Bring(FBase, FBase + count, pos);
        if (!back) Release(FBase - kBlock);
        FBlockBase = FBase;
        FData = FWindow->Data() + (FBase - FWindowStart);
        FLength = size_t(count);
        return;
      }
      FWindow.reset();
    }
    // The buffer is kept from load to load, and never shrinks: a fresh one
    // each time would be mapped, cleared and unmapped again by the
    // allocator.
    if (FBuffer.size() < size_t(count)) FBuffer.resize(size_t(count));
    TElPDFPositionKeeper keep(FStream);
    FStream.SetPosition(FBase);
    FData = FBuffer.data();
    FLength = size_t(std::max<int64_t>(FStream.Read(FBuffer.data(), count), 0));
  }
  // The pages of [from, to) of the window brought in, a piece at a time,
  // but for the pieces a block before brought: a reader that turns back
  // to where it read asks for none of them again (a page it touches comes
  // in all the same should it have left since). Only a reader that asks
  // for a byte (`asked`) in a piece given back has turned back to it: a
  // block placed back from a short look back may reach into such pieces,
  // which then stay out (the few pages it reads there come in as touched).
  void Bring(int64_t from, int64_t to, int64_t asked) {
    const int64_t last = (to - FWindowStart - 1) / kPiece;
    if ((asked - FWindowStart) / kPiece < FReleasedTo) FReleasing = false;
    if (FReleasing) from = std::max(from, FWindowStart + FReleasedTo * kPiece);
    for (int64_t k = (from - FWindowStart) / kPiece; k <= last;) {
      if (FBrought[size_t(k)]) {
        ++k;
        continue;
      }
      const int64_t first = k;
      for (; k <= last && !FBrought[size_t(k)]; ++k) FBrought[size_t(k)] = true;
      FWindow->Bring(first * kPiece, std::min(k * kPiece, FWindowLength) - first * kPiece);
    }
  }
  // The pieces of the window wholly before `before` given back, so that a
  // reader walking forward holds a block or two of the file's pages, not
  // the window's span. One that turns back to a piece given back keeps
  // every piece of the window from then on: each piece is brought in
  // twice at the most.
  void Release(int64_t before) {
    const int64_t last = (before - FWindowStart) / kPiece;
    if (!FReleasing || before <= FWindowStart || last <= FReleasedTo) return;
    FWindow->Release(FReleasedTo * kPiece, (last - FReleasedTo) * kPiece);
    for (int64_t k = FReleasedTo; k < last; ++k) FBrought[size_t(k)] = false;
    FReleasedTo = last;
  }
  TElStream& FStream;
  int64_t FSize;
  TElMemoryStream* FMemory;
  TElFileStream* FFile;
  int64_t FBase = 0;
  // The block loaded: FLength bytes from FBase on.
  const uint8_t* FData = nullptr;
  size_t FLength = 0;
  ByteArray FBuffer;
  // The mapped window blocks of a file are taken from: FWindowLength bytes
  // from FWindowStart on; FBlockBase is where the last block taken from it
  // started.
  std::unique_ptr<TElFileView::TWindow> FWindow;
  int64_t FWindowStart = 0, FWindowLength = 0, FBlockBase = 0;
  // The pieces of the window Bring brought in; those before FReleasedTo
  // were given back (Release), while FReleasing.
  std::bitset<kSpan / kPiece> FBrought;
  int64_t FReleasedTo = 0;
  bool FReleasing = true;
  // Where a run of PastBlanksAndComments stopped, and the byte there.
  struct RunStop {
    int64_t Stop = -1;
    int Next = -1;
  };
  // The runs of PastBlanksAndComments: from the first line end each passed
  // to where it stopped.
  std::map<int64_t, RunStop> FBlankRuns;
  // The last comment PastBlanksAndComments read: no line end stands from
  // its '%' at FCommentFrom up to FCommentEnd, its line end (or the end of
  // the data), and where the run that read it stopped.
  int64_t FCommentFrom = -1, FCommentEnd = -2;
  RunStop FCommentStop;
};

bool IsDelimiterOrWhite(int c) {
  return c < 0 || IsPDFWhiteSpace(uint8_t(c)) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
}

// The whole number written at `pos` after blanks; false when none is.
bool NumberAt(TBlockReader& r, int64_t& pos, int64_t& value) {
  while (r.At(pos) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(pos)))) ++pos;
  int64_t v = 0;
  int digits = 0;
  for (int c; (c = r.At(pos)) >= '0' && c <= '9' && digits < 18; ++pos, ++digits) v = v * 10 + (c - '0');
  if (digits == 0 || !IsDelimiterOrWhite(r.At(pos))) return false;
  value = v;
  return true;
}

// Whether the name token at `pos` reads `name` once its #xx escapes are
// decoded, as the parser reads it; `end` is then just past the token.
// With `anyCase`, letters match in either case.
bool NameAt(TBlockReader& r, int64_t pos, std::string_view name, int64_t& end, bool anyCase = false) {
  if (r.At(pos) != '/') return false;
  size_t matched = 0;
  int64_t at = pos + 1;
  for (int c; !IsDelimiterOrWhite(c = r.At(at));) {
    if (c == '#') {
      const int h = r.At(at + 1), l = r.At(at + 2);
      if (h < 0 || l < 0 || !IsPDFHexDigit(uint8_t(h)) || !IsPDFHexDigit(uint8_t(l))) return false;
      c = HexDigitValue(char(h)) << 4 | HexDigitValue(char(l));
      at += 3;
    } else {
      ++at;
    }
    if (matched >= name.size()) return false;
    const int want = uint8_t(name[matched]);
    if (want != c && !(anyCase && std::tolower(want) == std::tolower(c))) return false;
    ++matched;
  }
  if (matched != name.size()) return false;
  end = at;
  return true;
}

// Whether an /FT entry at `pos` gives its value otherwise than as a name
// written there (a reference, a comment before it): `end` past the key.
bool FieldTypeNotNamedAt(TBlockReader& r, int64_t pos, int64_t& end) {
  int64_t at = 0;
  if (!NameAt(r, pos, "FT", at)) return false;
  end = at;
  int c;
  while ((c = r.At(at)) >= 0 && IsPDFWhiteSpace(uint8_t(c))) ++at;
  return c != '/';
}

// Whether a /V entry at `pos` gives its value by a reference, as a
// signature field's value is given (a field whose type its parent gives
// writes no /FT of its own): `end` past the key.
bool ValueByReferenceAt(TBlockReader& r, int64_t pos, int64_t& end) {
  int64_t at = 0, number = 0, generation = 0;
  if (!NameAt(r, pos, "V", at)) return false;
  end = at;
  if (!NumberAt(r, at, number) || !NumberAt(r, at, generation)) return false;
  while (r.At(at) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(at)))) ++at;
  return r.At(at) == 'R' && IsDelimiterOrWhite(r.At(at + 1));
}

// Whether a name at `pos` is one a revision that may hold a signature
// writes: a /ByteRange or an object stream (whose data may write one of
// its own), "/Sig" in any case, as a field's type is read (a value whose
// /ByteRange is missing), a field type a reference gives, or a /V given by
// a reference (a field whose parent gives its type). Each name may be
// written with #xx escapes. `end` past the name.
bool SignatureNameAt(TBlockReader& r, int64_t pos, int64_t& end) {
  return NameAt(r, pos, "ByteRange", end) || NameAt(r, pos, "ObjStm", end) || NameAt(r, pos, "Sig", end, true) ||
         FieldTypeNotNamedAt(r, pos, end) || ValueByReferenceAt(r, pos, end);
}

// Whether a '%' stands before `pos` on its line: the text at `pos` is a
// comment's (or follows a '%' in a string on that line, where no writer
// puts a keyword that stands on a line of its own).
bool AfterPercentOnLine(TBlockReader& r, int64_t pos) {
  for (int64_t at = pos - 1; at >= 0 && pos - at <= kMarkerWindow; --at) {
    const int c = r.At(at);
    if (IsEOL(uint8_t(c))) return false;
    if (c == '%') return true;
  }
  return false;
}

// Whether `pos` starts its line but for blanks before it: a marker line
// may be written with spaces or a form feed before its "%%EOF".
bool StartsLine(TBlockReader& r, int64_t pos) {
  int64_t at = pos - 1;
  while (at >= 0 && pos - at <= kMarkerWindow && IsPDFWhiteSpace(uint8_t(r.At(at))) && !IsEOL(uint8_t(r.At(at))))
    --at;
  return at < 0 || IsEOL(uint8_t(r.At(at)));
}

// Whether `at` starts a cross-reference section: a table's "xref", or an
// object whose dictionary says /Type /XRef before its stream begins.
bool XRefSectionAt(TBlockReader& r, int64_t at) {
  if (r.Matches(at, "xref") && IsDelimiterOrWhite(r.At(at + 4))) return true;
  int64_t p = at, n = 0;
  if (!NumberAt(r, p, n) || !NumberAt(r, p, n)) return false;
  while (r.At(p) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(p)))) ++p;
  if (!r.Matches(p, "obj")) return false;
  for (int64_t q = p + 3; q < p + 4096 && r.At(q) >= 0; ++q) {
    if (r.Matches(q, "stream") || r.Matches(q, "endobj")) return false;
    if (int64_t end = 0; r.At(q) == '/' && NameAt(r, q, "XRef", end)) return true;
  }
  return false;
}

// The offset `key` (/Prev, /XRefStm) gives at the top level of the
// dictionary that opens at `from` (after blanks), looked for within a
// trailer's usual size: -1 when it gives none there, or gives it as a
// reference (which the loader does not follow either). With no `key`, just
// past the dictionary's ">>" goes to `end` when it closes within the window.
int64_t DictionaryOffset(TBlockReader& r, int64_t from, const char* key, int64_t* end = nullptr) {
  constexpr int64_t kWindow = 4096;
  while (r.At(from) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(from)))) ++from;
  if (!r.Matches(from, "<<")) return -1;
  const int64_t limit = from + kWindow;
  int depth = 0, arrays = 0;
  for (int64_t at = from; at < limit && r.At(at) >= 0;) {
    const int c = r.At(at);
    if (c == '<' && r.At(at + 1) == '<') {
      ++depth;
      at += 2;
    } else if (c == '>' && r.At(at + 1) == '>') {
      at += 2;
      if (--depth == 0) {
        if (end) *end = at;
        return -1;
      }
    } else if (c == '(') {
      // A literal string: balanced parentheses, each escape one byte.
      for (int open = 0; at < limit && r.At(at) >= 0; ++at) {
        const int d = r.At(at);
        if (d == '\\') ++at;
        else if (d == '(') ++open;
        else if (d == ')' && --open == 0) break;
      }
      ++at;
    } else if (c == '<' || c == '%') {
      // A hex string, or a comment to its line's end.
      const bool hex = c == '<';
      while (at < limit && r.At(at) >= 0 && (hex ? r.At(at) != '>' : !IsEOL(uint8_t(r.At(at))))) ++at;
      ++at;
    } else if (c == '[' || c == ']') {
      arrays += c == '[' ? 1 : -1;
      ++at;
    } else if (int64_t past = 0; key && c == '/' && depth == 1 && arrays == 0 && NameAt(r, at, key, past)) {
      int64_t value = 0, generation = 0, q = past;
      if (!NumberAt(r, q, value)) return -1;
      if (NumberAt(r, q, generation)) {
        while (r.At(q) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(q)))) ++q;
        if (r.At(q) == 'R') return -1;
      }
      return value;
    } else {
      ++at;
    }
  }
  return -1;
}

// The offset `key` gives in the cross-reference section at `at`
// (XRefSectionAt): in a table's trailer, or in a stream's dictionary; -1
// when it gives none.
int64_t SectionOffset(TBlockReader& r, int64_t at, const char* key) {
  if (r.Matches(at, "xref")) {
    // The entries are digits, blanks and the letters f and n.
    int64_t p = at + 4;
    for (int c; (c = r.At(p)) >= 0 && (IsPDFWhiteSpace(uint8_t(c)) || (c >= '0' && c <= '9') || c == 'f' || c == 'n');)
      ++p;
    return r.Matches(p, "trailer") ? DictionaryOffset(r, p + 7, key) : -1;
  }
  int64_t p = at, n = 0;
  if (!NumberAt(r, p, n) || !NumberAt(r, p, n)) return -1;
  while (r.At(p) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(p)))) ++p;
  return r.Matches(p, "obj") ? DictionaryOffset(r, p + 3, key) : -1;
}

int64_t SectionPrev(TBlockReader& r, int64_t at) { return SectionOffset(r, at, "Prev"); }

// Where the cross-reference section that opens at `at` (XRefSectionAt)
// ends: past a table's trailer dictionary, or past the "endobj" of an xref
// stream whose /Length gives its data; -1 when it is not written whole so.
int64_t SectionEnd(TBlockReader& r, int64_t at) {
  auto skipBlanks = [&](int64_t p) {
    while (r.At(p) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(p)))) ++p;
    return p;
  };
  int64_t p = at, n = 0, end = -1;
  if (r.Matches(at, "xref")) {
    p = at + 4;
    for (int c; (c = r.At(p)) >= 0 && (IsPDFWhiteSpace(uint8_t(c)) || (c >= '0' && c <= '9') || c == 'f' || c == 'n');)
      ++p;
    if (!r.Matches(p, "trailer")) return -1;
    DictionaryOffset(r, p + 7, nullptr, &end);
    return end;
  }
  if (!NumberAt(r, p, n) || !NumberAt(r, p, n)) return -1;
  p = skipBlanks(p);
  if (!r.Matches(p, "obj")) return -1;
  const int64_t length = DictionaryOffset(r, p + 3, "Length");
  DictionaryOffset(r, p + 3, nullptr, &end);
  if (length < 0 || end < 0) return -1;
  p = skipBlanks(end);
  if (!r.Matches(p, "stream")) return -1;
  p += 6;
  if (r.At(p) == '\r') ++p;
  if (r.At(p) != '\n') return -1;
  p = skipBlanks(p + 1 + length);
  if (!r.Matches(p, "endstream")) return -1;
  p = skipBlanks(p + 9);
  return r.Matches(p, "endobj") ? p + 6 : -1;
}

// Where the line that starts at `pos` ends (past its line end) when it
// holds one of the shorter spellings of the end-of-file marker, "%%EO" or
// "%%", alone but for blanks: the spellings a file is still read from its
// end by. -1 when it holds none.
int64_t ShortMarkerLineEnd(TBlockReader& r, int64_t pos) {
  if (!r.Matches(pos, "%%") || r.Matches(pos, kEOFMarker)) return -1;
  int64_t at = pos + (r.Matches(pos + 2, "EO") ? 4 : 2);
  for (int c; (c = r.At(at)) >= 0 && IsPDFWhiteSpace(uint8_t(c)) && !IsEOL(uint8_t(c));) ++at;
  const int c = r.At(at);
  if (c == '\r') return r.At(at + 1) == '\n' ? at + 2 : at + 1;
  if (c == '\n') return at + 1;
  return c < 0 ? at : -1;
}

// Whether a "/ByteRange [a b c d]" is written with its name at `pos`: `n`
// is then the four numbers, and `past` just past what was read as the
// name and the array.
bool ByteRangeAt(TBlockReader& r, int64_t pos, int64_t (&n)[4], int64_t& past) {
  int64_t at = 0;
  if (!NameAt(r, pos, "ByteRange", at)) return false;
  past = at;
  // Comments between the tokens are blanks to the parser, and so here,
  // however long they run: the parser sets no bound on them either, and a
  // bound here would let ranges the parser reads go unseen.
  // The byte a run stops at is known without reading there again.
  auto skipBlanks = [&] {
    bool blanksOnly = true;
    int next = -1;
    at = r.PastBlanksAndComments(at, blanksOnly, next);
    return next;
  };
  if (skipBlanks() != '[') return false;
  ++at;
  for (int64_t& v : n) {
    skipBlanks();
    if (!NumberAt(r, at, v)) return false;
  }
  if (skipBlanks() != ']') return false;
  past = at + 1;
  return true;
}

// Where the second of the two ranges of a "/ByteRange [a b c d]" whose
// name starts at `pos` ends (c + d); -1 when no such array is written
// there. `past` is then just past what was read as the name and the array.
int64_t ByteRangeEndAt(TBlockReader& r, int64_t pos, int64_t& past) {
  int64_t n[4];
  past = pos;
  return ByteRangeAt(r, pos, n, past) ? n[2] + n[3] : -1;
}

// Whether the numbers `n` of a "/ByteRange" whose name starts at `pos`
// and whose array ends before `past` have a signature's shape: the ranges
// start at the file's start, leave out more than nothing, the name stands
// outside of what they leave out, and they end within the file (of
// `size`), past the array.
bool SignatureRangesShaped(const int64_t (&n)[4], int64_t pos, int64_t past, int64_t size) {
  const int64_t end = n[2] + n[3];
  if (n[0] != 0 || n[1] <= 0 || n[2] <= n[1] + 1 || n[3] < 0 || end > size || past > end) return false;
  return pos < n[1] || pos >= n[2];
}

// How far before a signature's range end SignedEndOn reads.
constexpr int64_t kSignedEndLookBack = 3 * kMarkerWindow;

// Where the revision ends whose signature's ranges end at `end`, when that
// is on the line of an end-of-file marker, taking in the marker at least:
// just past a "%%EOF" (the rest of its line taken in or not), or at `end`
// after a "%%EO" or "%%" marker. -1 otherwise. Reads back from `end` no
// further than kSignedEndLookBack.
int64_t SignedEndOn(TBlockReader& r, int64_t end) {
  int64_t p = end;
  if (r.At(p - 1) == '\n') --p;
  if (r.At(p - 1) == '\r') --p;
  for (const int64_t from = p; p > 0 && from - p <= kMarkerWindow && IsPDFWhiteSpace(uint8_t(r.At(p - 1))) &&
                               !IsEOL(uint8_t(r.At(p - 1)));)
    --p;
  const int64_t marker = int64_t(kEOFLength);
  if (p >= marker && r.Matches(p - marker, kEOFMarker) && StartsLine(r, p - marker)) return p;
  // A shorter marker ends the revision where the ranges do, on its line.
  if ((p >= 4 && r.Matches(p - 4, "%%EO") && StartsLine(r, p - 4)) ||
      (p >= 2 && r.Matches(p - 2, "%%") && StartsLine(r, p - 2)))
    return end;
  return -1;
}

// Whether `at` stands at `end` or past it on its line, only blanks and
// one line end between.
bool OnLineOf(TBlockReader& r, int64_t end, int64_t at) {
  if (at < end || at - end > kMarkerWindow) return false;
  int64_t p = end;
  while (p < at && IsPDFWhiteSpace(uint8_t(r.At(p))) && !IsEOL(uint8_t(r.At(p)))) ++p;
  if (p < at && r.At(p) == '\r') ++p;
  if (p < at && r.At(p) == '\n') ++p;
  return p == at;
}

// The offset the "startxref" line before the end-of-file marker whose line
// `end` stands on (or just past) gives; -1 when no such line stands there.
int64_t StartXRefBefore(TBlockReader& r, int64_t end) {
  int64_t p = end - 1;
  while (p >= 0 && end - p <= kMarkerWindow && IsEOL(uint8_t(r.At(p)))) --p;
  while (p >= 0 && end - p <= kMarkerWindow && !IsEOL(uint8_t(r.At(p)))) --p;
  // p is the line end before the marker's line.
  while (p >= 0 && IsPDFWhiteSpace(uint8_t(r.At(p))) && end - p <= 2 * kMarkerWindow) --p;
  const int64_t digitsEnd = p + 1;
  while (p >= 0 && r.At(p) >= '0' && r.At(p) <= '9' && digitsEnd - p <= 18) --p;
  int64_t q = p + 1, offset = 0;
  if (q == digitsEnd || p < 0 || !IsPDFWhiteSpace(uint8_t(r.At(p))) || !NumberAt(r, q, offset)) return -1;
  while (p >= 0 && IsPDFWhiteSpace(uint8_t(r.At(p))) && digitsEnd - p <= 3 * kMarkerWindow) --p;
  return p >= 8 && r.Matches(p - 8, "startxref") ? offset : -1;
}

// At a '/' at `pos`: notes where the ranges of a /ByteRange written there
// end, and gives where a forward walk goes on (the last byte read as the
// name and its array).
int64_t NoteByteRangeAt(TBlockReader& r, int64_t pos, std::vector<int64_t>& ends) {
  int64_t past = 0;
  if (const int64_t end = ByteRangeEndAt(r, pos, past); end >= 0) ends.push_back(end);
  return past > pos ? past - 1 : pos;
}

// The section the last revision wrote when its "%%EOF" line is damaged or
// missing: the file ends (but for comment lines and blanks) with
// "startxref" and an offset at or past `after` (the last marker's line
// end), the keyword written straight after the whole section that offset
// opens, whose /Prev is `prev`, the section the marker's own startxref
// names. So a "startxref" in a stream's data or a string, or one that names
// an earlier section, is not taken. -1 when the file does not end so. The
// revision then ends in `end`: past the "%%EOF" its first line after the
// offset starts with ("%%EOFX", "%%EOF junk"), or at the file's end.
int64_t UnmarkedLastSection(TElStream& s, int64_t after, int64_t prev, int64_t& end) {
  TBlockReader r(s);
  int64_t p = r.Size() - 1, comment = -1;
  for (;; --p) {
    while (p >= after && IsPDFWhiteSpace(uint8_t(r.At(p)))) --p;
    int64_t start = p;
    while (start > after && !IsEOL(uint8_t(r.At(start - 1)))) --start;
    while (start < p && IsPDFWhiteSpace(uint8_t(r.At(start)))) ++start;
    if (p < after || r.At(start) != '%') break;
    comment = p = start;
  }
  const int64_t digitsEnd = p + 1;
  while (p >= after && r.At(p) >= '0' && r.At(p) <= '9' && digitsEnd - p <= 18) --p;
  int64_t q = p + 1, offset = 0;
  if (q == digitsEnd || !NumberAt(r, q, offset) || offset < after || !IsPDFWhiteSpace(uint8_t(r.At(p))))
    return -1;
  while (p >= after && IsPDFWhiteSpace(uint8_t(r.At(p)))) --p;
  const int64_t keyword = p - 8;
  if (keyword <= offset || !r.Matches(keyword, "startxref") || !XRefSectionAt(r, offset) ||
      SectionPrev(r, offset) != prev)
    return -1;
  int64_t past = SectionEnd(r, offset);
  while (past >= 0 && past < keyword && IsPDFWhiteSpace(uint8_t(r.At(past)))) ++past;
  if (past != keyword) return -1;
  end = comment >= 0 && r.Matches(comment, kEOFMarker) ? comment + int64_t(kEOFLength) : r.Size();
  // What the revision writes before the section is whole objects and
  // comments: none leaves a string or a stream's data open across it.
  TElPDFPositionKeeper keep(s);
  TElPDFFile own(&s);
  TElPDFParser parser(&own, s);
  try {
    for (int64_t at = after;;) {
      while (at < offset && IsPDFWhiteSpace(uint8_t(r.At(at)))) ++at;
      if (at == offset) return offset;
      parser.SetPosition(at);
      TElPDFObject* o = parser.Next();
      if (!PDFCast<TElPDFComment>(o) &&
          (!IsInteger(o) || !IsInteger(parser.Next()) || !PDFCast<TElPDFIndirect>(parser.Next())))
        return -1;
      if (parser.GetPosition() <= at || parser.GetPosition() > offset) return -1;
      at = parser.GetPosition();
    }
  } catch (const EFatalError&) {
    throw;
  } catch (const Exception&) {
    return -1;
  }
}

// Just past each "%%EOF" line whose own "startxref" names a
// cross-reference section before it, wherever it stands, each with false;
// and, with true, where a signature's ranges end on a "%%EO" or "%%" line
// whose own "startxref" names such a section: a signed revision is what
// its signature signed, and it ends where the ranges do, those of a
// dictionary in an object stream too (which the look for signed ends in
// the file's bytes does not see). A "%%EOF" line found here may stand in
// stream data: the caller keeps those the stream scan finds too. A section whose
// /Prev points past the marker is not closed by it: the first-page
// section of a linearized file leads on to its main section, and the two
// are one revision. One pass forward finds the markers and the ranges'
// ends; the places they name are then looked at once each, in file order.
//
// The same pass gives `signedEnds`: where the revisions that signatures
// signed end, by every /ByteRange the file's bytes write, its name spelt
// in any way, whose ranges have a signature's shape (SignatureRangesShaped,
// SignedEndOn), in order, once each: no length, marker or chain a later
// revision writes moves them. What their ranges point at is looked at
// through a reader of their own once the pass is done, in file order.
std::vector<std::pair<int64_t, bool>> XRefMarkedEnds(
    TElStream& s,
    const std::function<std::vector<const TElPDFFile::TObjectStreamRanges*>(int64_t section, int64_t before)>&
        compressedRangeEnds,
    std::vector<int64_t>& signedEnds, std::vector<TElPDFFile::TSetAsideRanges>& shaped) {
  TBlockReader r(s), ranges(s);
  signedEnds.clear();
  shaped.clear();
  // A name at `pos` that reads "ByteRange" however it is spelt (#xx
  // escapes decoded), its array shaped as a signature's ranges: what they
  // leave out and where they end are looked at once the pass is done.
  struct SignedRanges {
    int64_t Open, Close, End;
    int64_t Numbers[4];
  };
  std::vector<SignedRanges> candidates;
  auto noteSigned = [&](int64_t pos, const int64_t (&n)[4], int64_t past) {
    if (SignatureRangesShaped(n, pos, past, r.Size()))
      candidates.push_back({n[1], n[2] - 1, n[2] + n[3], {n[0], n[1], n[2], n[3]}});
  };
  // The walk below starts past the first byte.
  if (int64_t n[4], past = 0; ByteRangeAt(r, 0, n, past)) noteSigned(0, n, past);
  // Blanks between the marker, the offset and "startxref" that are looked
  // back over; a trailer's lines are short.
  auto skipBlanksBack = [&](int64_t& p) {
    for (const int64_t from = p; p >= 0 && from - p <= kMarkerWindow && IsPDFWhiteSpace(uint8_t(r.At(p)));) --p;
  };
  std::vector<std::pair<int64_t, int64_t>> named;  // (section, end)
  // The "startxref" before each "%%EOF" that names a section: the section
  // is written whole with the keyword straight after it, or the lines only
  // name an "xref" and are no trailer.
  std::map<int64_t, int64_t> keywords;  // end -> keyword
  // The short markers a startxref stands before, and where the byte
  // ranges written anywhere end.
  struct ShortMarker {
    int64_t Section, Marker, MarkerEnd, LineEnd;
  };
  std::vector<ShortMarker> shortMarkers;
  std::vector<int64_t> rangeEnds;
  // Only a name or a marker is looked at: the bytes between are skipped a
  // block at a time.
  // A name that may read "ByteRange" starts with its letter or an escape,
  // and every marker with "%%".
  const TPairSet nameOrMarker{{'/', 'B'}, {'/', '#'}, {'%', '%'}};
  for (int64_t pos = 1; pos < r.Size() && (pos = r.FindAny(pos, nameOrMarker)) >= 0; ++pos) {
    if (r.At(pos) == '/') {
      // The array is read once for both lists.
      int64_t n[4], past = pos;
      if (ByteRangeAt(r, pos, n, past)) {
        noteSigned(pos, n, past);
        rangeEnds.push_back(n[2] + n[3]);
      }
      pos = past > pos ? past - 1 : pos;
      continue;
    }
    if (!StartsLine(r, pos)) continue;
    const int64_t lineEnd = r.Matches(pos, kEOFMarker) ? -1 : ShortMarkerLineEnd(r, pos);
    if (lineEnd < 0 && !r.Matches(pos, kEOFMarker)) continue;
    int64_t p = pos - 1;
    skipBlanksBack(p);
    int64_t digitsEnd = p + 1;
    while (p >= 0 && r.At(p) >= '0' && r.At(p) <= '9' && digitsEnd - p <= 18) --p;
    if (p + 1 == digitsEnd || p < 0 || !IsPDFWhiteSpace(uint8_t(r.At(p)))) continue;
    int64_t q = p + 1, offset = 0;
    if (!NumberAt(r, q, offset)) continue;
    skipBlanksBack(p);
    if (p < 8 || !r.Matches(p - 8, "startxref") || offset >= p - 8 || AfterPercentOnLine(r, p - 8)) continue;
    if (lineEnd < 0) {
      named.emplace_back(offset, pos + int64_t(kEOFLength));
      keywords[pos + int64_t(kEOFLength)] = p - 8;
    } else
      shortMarkers.push_back({offset, pos, pos + (r.Matches(pos, "%%EO") ? 4 : 2), lineEnd});
  }
  std::sort(rangeEnds.begin(), rangeEnds.end());
  // A signature's ranges leave out one "<...>" string, and end on a
  // marker's line (a signature in filtered data has no such ranges: its
  // /Contents is no string of the file's bytes). Each of the three is looked at for every candidate in
  // file order, so that however many there are and wherever they point,
  // the file is read a few times (SignedEndOn's look back is read before
  // its end).
  auto keepIn = [&](auto byteAt, uint8_t c) {
    std::sort(candidates.begin(), candidates.end(), [&](const auto& x, const auto& y) { return byteAt(x) < byteAt(y); });
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const auto& x) { return ranges.At(byteAt(x)) != c; }),
                     candidates.end());
  };
  keepIn([](const SignedRanges& x) { return x.Open; }, '<');
  keepIn([](const SignedRanges& x) { return x.Close; }, '>');
  for (const SignedRanges& c : candidates) signedEnds.push_back(c.End);
  std::sort(signedEnds.begin(), signedEnds.end());
  signedEnds.erase(std::unique(signedEnds.begin(), signedEnds.end()), signedEnds.end());
  const std::vector<int64_t> rawEnds = signedEnds;
  for (int64_t& end : signedEnds) {
    ranges.At(std::max<int64_t>(0, end - kSignedEndLookBack));
    end = SignedEndOn(ranges, end);
  }
  for (const SignedRanges& c : candidates) {
    const int64_t end = signedEnds[size_t(std::lower_bound(rawEnds.begin(), rawEnds.end(), c.End) - rawEnds.begin())];
    if (end < 0) continue;
    TElPDFFile::TSetAsideRanges found{end, {}};
    std::copy(std::begin(c.Numbers), std::end(c.Numbers), found.Ranges);
    shaped.push_back(found);
  }
  std::sort(shaped.begin(), shaped.end(), [](const auto& x, const auto& y) { return x.End < y.End; });
  signedEnds.erase(std::remove(signedEnds.begin(), signedEnds.end(), -1), signedEnds.end());
  std::sort(signedEnds.begin(), signedEnds.end());
  signedEnds.erase(std::unique(signedEnds.begin(), signedEnds.end()), signedEnds.end());
  // The first range end on the marker's line, past the marker; -1 when none.
  auto endOnLine = [](const std::vector<int64_t>& ends, const ShortMarker& m) -> int64_t {
    auto at = std::lower_bound(ends.begin(), ends.end(), m.MarkerEnd);
    return at != ends.end() && *at <= m.LineEnd ? *at : -1;
  };
  TBlockReader sections(s);
  // A dictionary in an object stream writes its ranges in the stream's
  // data, where the pass above does not read: where the marker's section
  // is an xref stream, or a table whose trailer names one by /XRefStm,
  // the object streams that stream lists itself are read for them. The
  // revision's bytes run to its marker: an object stream written after
  // its section but before the marker is one of them, and one past the
  // marker is not. Each section is read once, for every object stream it
  // lists before the last marker that names it, and each stream once.
  std::vector<int64_t> looked(shortMarkers.size(), -1);  // the stream each marker looks through
  std::map<int64_t, int64_t> lastMarker;                 // stream -> the last marker looking through it
  for (size_t i = 0; i < shortMarkers.size(); ++i) {
    const ShortMarker& m = shortMarkers[i];
    if (endOnLine(rangeEnds, m) >= 0) continue;
    const int64_t stream =
        sections.Matches(m.Section, "xref") ? SectionOffset(sections, m.Section, "XRefStm") : m.Section;
    if (stream < 0 || stream > m.Section || sections.Matches(stream, "xref") || !XRefSectionAt(sections, stream))
      continue;
    looked[i] = stream;
    int64_t& last = lastMarker.try_emplace(stream, m.Marker).first->second;
    last = std::max(last, m.Marker);
  }
  std::map<int64_t, std::vector<const TElPDFFile::TObjectStreamRanges*>> throughSection;
  std::set<int64_t> ranged;  // the ends the ranges on a short marker's line give
  for (size_t i = 0; i < shortMarkers.size(); ++i) {
    const ShortMarker& m = shortMarkers[i];
    int64_t end = endOnLine(rangeEnds, m);
    if (looked[i] >= 0) {
      auto [at, fresh] = throughSection.try_emplace(looked[i]);
      if (fresh) at->second = compressedRangeEnds(looked[i], lastMarker[looked[i]]);
      for (const TElPDFFile::TObjectStreamRanges* stream : at->second)
        if (const int64_t e = stream->ObjectEnd <= m.Marker ? endOnLine(stream->Ends, m) : -1;
            e >= 0 && (end < 0 || e < end))
          end = e;
    }
    if (end >= 0) {
      named.emplace_back(m.Section, end);
      ranged.insert(end);
    }
  }
  std::sort(named.begin(), named.end());
  std::vector<std::pair<int64_t, int64_t>> closing;  // (end, section)
  bool isSection = false;
  int64_t prev = -1, after = -1;
  for (size_t i = 0; i < named.size(); ++i) {
    if (i == 0 || named[i].first != named[i - 1].first) {
      isSection = XRefSectionAt(sections, named[i].first);
      prev = isSection ? SectionPrev(sections, named[i].first) : -1;
      after = isSection ? SectionEnd(sections, named[i].first) : -1;
      while (after >= 0 && sections.At(after) >= 0 && IsPDFWhiteSpace(uint8_t(sections.At(after)))) ++after;
    }
    auto keyword = keywords.find(named[i].second);
    if (keyword != keywords.end() && keyword->second != after) continue;
    if (isSection && prev < named[i].second) closing.emplace_back(named[i].second, named[i].first);
  }
  // A revision's trailer names a section that revision wrote: one that
  // names a section before the end of the revision before it is quoted
  // (in a string, say), not a trailer.
  std::sort(closing.begin(), closing.end());
  std::vector<std::pair<int64_t, bool>> ends;
  for (const auto& [end, section] : closing)
    if (ends.empty() || section > ends.back().first) ends.emplace_back(end, ranged.count(end) > 0);
  return ends;
}

}  // namespace

// Just past each "%%EOF" line that ends a revision: one outside the data of
// any stream (each stream is stepped over by its /Length, or up to its
// "endstream" when that length is wrong) with a "startxref" since the
// marker before it.
std::vector<std::pair<int64_t, bool>> TElPDFFile::ScanRevisionMarkers(
    TElStream& s, std::vector<std::pair<int64_t, int64_t>>* guessed) {
  TBlockReader r(s);
  const int64_t size = r.Size();
  std::vector<std::pair<int64_t, bool>> ends;
  int64_t lastObj = -1;
  // A revision writes an object: "startxref" and "%%EOF" lines alone, such
  // as bytes appended after the file's end may repeat, end none.
  bool startXRef = false, byteRange = false, object = false;
  // Only a marker, a name or a keyword is looked at: the bytes between
  // are skipped a block at a time.
  const TByteSet looked('%', '/', 's', 'o');
  for (int64_t pos = 0; pos < size;) {
    if ((pos = r.FindAny(pos, looked)) < 0) break;
    const int c = r.At(pos);
    if (c == '%' && StartsLine(r, pos) && r.Matches(pos, kEOFMarker)) {
      if (startXRef && object) {
        ends.emplace_back(pos + int64_t(kEOFLength), byteRange);
        byteRange = false;
        object = false;
      }
      startXRef = false;
      pos += int64_t(kEOFLength);
      continue;
    }
    if (int64_t end = 0; c == '/' && SignatureNameAt(r, pos, end)) {
      byteRange = true;
      pos = end;
      continue;
    }
    if (c != 's' && c != 'o') {
      ++pos;
      continue;
    }
    const bool boundary = pos == 0 || IsDelimiterOrWhite(r.At(pos - 1));
    if (c == 'o' && boundary && r.Matches(pos, "obj") && IsDelimiterOrWhite(r.At(pos + 3))) {
      object = true;
      lastObj = pos + 3;
      pos += 3;
      continue;
    }
    if (c == 's' && boundary && r.Matches(pos, "startxref") && IsDelimiterOrWhite(r.At(pos + 9))) {
      // One in a comment ends no revision.
      startXRef = startXRef || !AfterPercentOnLine(r, pos);
      pos += 9;
      continue;
    }
    if (!(c == 's' && boundary && r.Matches(pos, "stream"))) {
      ++pos;
      continue;
    }
    // The keyword follows a dictionary's ">>".
    int64_t before = pos - 1;
    while (before > 0 && pos - before < 64 && IsPDFWhiteSpace(uint8_t(r.At(before)))) --before;
    int64_t data = pos + 6;
    if (r.At(before) != '>' || r.At(before - 1) != '>') {
      pos = data;
      continue;
    }
    if (r.At(data) == '\r') ++data;
    if (r.At(data) != '\n' && r.At(data - 1) != '\r') {
      pos += 6;
      continue;
    }
    if (r.At(data) == '\n') ++data;
    // The declared length, from the dictionary since the last "obj".
    int64_t length = -1;
    bool referenced = false;
    for (int64_t at = std::max(lastObj, pos - kStreamDictionaryWindow); lastObj >= 0 && at < pos; ++at) {
      int64_t p = 0, n = 0, g = 0;
      if (r.At(at) != '/' || !NameAt(r, at, "Length", p)) continue;
      if (!NumberAt(r, p, n)) break;
      int64_t q = p;
      if (NumberAt(r, q, g)) {
        while (r.At(q) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(q)))) ++q;
        if (r.At(q) == 'R') {
          const int64_t number = n;
          n = -1;
          referenced = true;
          // Read as a scan reads it: one that fails leaves the table the
          // file was loaded with rather than rebuilding it.
          struct Restore {
            bool& flag;
            const bool was;
            ~Restore() { flag = was; }
          } restore{FScanning, FScanning};
          FScanning = true;
          try {
            TElPDFRef* ref = number <= INT32_MAX && g <= INT32_MAX ? FindObject(int32_t(number), int32_t(g)) : nullptr;
            TElPDFIndirect* ind = ref ? ref->GetIndirect() : nullptr;
            if (ind && IsInteger(ind->GetValue())) n = IntOf(ind->GetValue());
          } catch (const std::exception& e) {
            // An object that does not read gives no length: the stream
            // ends at its "endstream".
            if (IsFatalException(e)) throw;
          }
        }
      }
      length = n;
      break;
    }
    int64_t next = -1;
    if (length >= 0 && length <= size - data) {
      int64_t at = data + length;
      while (r.At(at) >= 0 && IsPDFWhiteSpace(uint8_t(r.At(at)))) ++at;
      if (r.Matches(at, "endstream")) next = at + 9;
    }
    const bool asWritten = next >= 0 && !referenced;
    if (next < 0)
      if (const int64_t at = r.Find(data, "endstream"); at >= 0) next = at + 9;
    pos = next < 0 ? size : next;
    if (!asWritten && guessed) guessed->emplace_back(data, pos);
    lastObj = -1;
  }
  return ends;
}

std::vector<int64_t> TElPDFFile::FindRevisionEnds() {
  if (!FStream) return {};
  TElStream& s = *FStream;
  if (FRevisionEndsSize == s.GetSize()) return FRevisionEnds;
  TElPDFPositionKeeper keep(s);
  // The sections of the chain the file was read through, in file order,
  // each with its /Prev (the section read after it; -1 for the oldest).
  // A rebuilt file goes by the chain its document found for it, if any.
  std::vector<std::pair<int64_t, int64_t>> chain;
  const std::vector<int64_t>* sections = FChainSize == s.GetSize()          ? &FChainSections
                                         : FRebuiltChainSize == s.GetSize() ? &FRebuiltChain
                                                                            : nullptr;
  for (size_t i = 0; sections && i < sections->size(); ++i)
    chain.emplace_back((*sections)[i], i + 1 < sections->size() ? (*sections)[i + 1] : -1);
  std::sort(chain.begin(), chain.end());
  // A marker whose own startxref names a cross-reference section ends a
  // revision, one that may hold a signature, whatever the scan made of the
  // bytes before it.
  // A "%%EOF" line counts so only where the stream scan finds it too:
  // one in stream data, or among lines that write no object, ends none.
  std::vector<std::pair<int64_t, int64_t>> guessed;
  const std::vector<std::pair<int64_t, bool>> scannedMarkers = ScanRevisionMarkers(s, &guessed);
  std::map<int64_t, TObjectStreamRanges> decoded;
  std::vector<int64_t> marked, ranged, passedOver;
  std::vector<int64_t> signedEnds;
  std::vector<TSetAsideRanges> shaped;
  for (const auto& [end, byRanges] : XRefMarkedEnds(
           s,
           [&](int64_t section, int64_t before) { return RangeEndsInSectionObjectStreams(section, before, decoded); },
           signedEnds, shaped)) {
    if (byRanges) ranged.push_back(end);
    if (byRanges || std::binary_search(scannedMarkers.begin(), scannedMarkers.end(), std::make_pair(end, false),
                                       [](const auto& x, const auto& y) { return x.first < y.first; }))
      marked.push_back(end);
    else
      passedOver.push_back(end);
  }
  std::vector<std::pair<int64_t, bool>> ends;
  // A marker the scan finds ends a revision when a section of the chain
  // written since the marker before it is closed by it (its /Prev does not
  // point past it), or, with no section of the chain there, when its
  // revision may hold a signature (one no chain reaches is never merged
  // into the next) or the file has no chain to go by (it was rebuilt).
  // Otherwise a marker no cross-reference section stands behind (a
  // "startxref" quoted in a string, the "startxref 0" after a linearized
  // file's first-page section) ends none: what its bytes write belongs to
  // the revision after it.
  // Where the file was read through its writers' chain, a marker with no
  // section of that chain since the end before it (whatever names its
  // bytes write, and whatever section its startxref names) is a mark any
  // writer of the bytes before it can plant, in a stream's data a lying
  // length steps out of, say: it ends a revision only where the writers
  // fixed one there, as the chain gives it (its section leads by /Prev
  // onto a section of the chain) or as a signed revision's own chain does
  // (below); until then it is held back, and the bytes before it belong
  // to the revision after it.
  TBlockReader chainReader(s);
  // The section of the chain a section leads onto (-1: none), found once
  // for each section walked over, so that many sections leading onto
  // each other cost one walk for them all.
  std::map<int64_t, int64_t> leads;
  for (const auto& section : chain) leads[section.first] = section.first;
  auto chainSectionOf = [&](int64_t at) {
    std::vector<int64_t> walked;
    int64_t reached = -1;
    for (int64_t prev = 0; at >= 0; at = prev) {
      if (auto known = leads.find(at); known != leads.end()) {
        reached = known->second;
        break;
      }
      walked.push_back(at);
      if (!XRefSectionAt(chainReader, at) || (prev = SectionPrev(chainReader, at)) >= at) break;
    }
    for (int64_t w : walked) leads[w] = reached;
    return reached;
  };
  std::vector<std::pair<int64_t, bool>> heldBack;
  // Held back or not, the bytes before such markers may be a revision a
  // writer made (one whose section was damaged, or one before a later
  // complete table with no /Prev), whose field a later revision took out
  // or gave anew: what it wrote is read all the same. Of each run of held
  // back markers, the last, where the bytes since the end before the run
  // write a field (an /FT, a /V given by a reference, an object stream
  // whose data may write one), ends a revision, as does the first marker
  // after each section of its own chain (each section walked once), and,
  // where the chain has no section before the run, each marker of it
  // whose startxref names a whole section; the others stay held back:
  // sections planted in one stream's data after a section of the chain,
  // or naming no field, or leading by no /Prev from the last of them,
  // cost no revision.
  std::vector<int64_t> released;
  int64_t runFrom = 0;
  size_t runAt = 0;
  auto closeRun = [&](int64_t next) {
    if (runAt < heldBack.size()) {
      const int64_t last = heldBack.back().first;
      bool field = false;
      for (int64_t at = runFrom, past = 0; !field && (at = chainReader.Find(at, "/", last)) >= 0; ++at)
        field = NameAt(chainReader, at, "FT", past) || ValueByReferenceAt(chainReader, at, past) ||
                NameAt(chainReader, at, "ObjStm", past);
      // Where no section of the chain comes before the run (a complete
      // table written since with no /Prev, say), the chain tells nothing
      // of the revisions there: a marker of the run whose own startxref
      // names a whole section written before it is where such a writer
      // closed a revision too, whether or not the last marker's section
      // reads. After a section of the chain, the markers of a run are
      // bytes of the revision after them, whatever sections they name.
      const bool unchained = chain.empty() || chain.front().first > last;
      for (size_t k = runAt; field && unchained && k + 1 < heldBack.size(); ++k)
        if (std::binary_search(marked.begin(), marked.end(), heldBack[k].first)) released.push_back(heldBack[k].first);
      if (field) released.push_back(last);
    }
    runAt = heldBack.size();
    runFrom = next;
  };
  bool carried = false;
  auto section = chain.begin();
  // In a rebuilt file, the markers after the one closing the newest
  // section of the chain it goes by have no chain to go by: they end
  // revisions as in a rebuilt file with none (a damaged last revision).
  bool unchained = false;
  for (const auto& [end, signs] : scannedMarkers) {
    bool inChain = false, closed = false;
    for (; section != chain.end() && section->first < end; ++section) {
      inChain = true;
      closed = closed || section->second < end;
    }
    const bool mayHold = signs || carried;
    carried = false;
    const bool kept = std::binary_search(marked.begin(), marked.end(), end) ||
                      (inChain ? closed : mayHold || chain.empty() || unchained);
    if (sections == &FRebuiltChain && inChain && section == chain.end()) unchained = true;
    if (kept && !inChain && !chain.empty() && !unchained && chainSectionOf(StartXRefBefore(chainReader, end)) < 0) {
      heldBack.emplace_back(end, mayHold);
      carried = mayHold;
    } else if (kept) {
      closeRun(end);
      ends.emplace_back(end, mayHold);
    } else {
      carried = mayHold;
    }
  }
  closeRun(0);
  {
    std::set<int64_t> visited;
    for (size_t k = 0; k < released.size(); ++k) {
      const int64_t end = released[k];
      ends.emplace_back(end, true);
      for (int64_t at = StartXRefBefore(chainReader, end); at >= 0 && at < end && visited.insert(at).second;
           at = SectionPrev(chainReader, at)) {
        if (!XRefSectionAt(chainReader, at)) break;
        auto next = std::upper_bound(scannedMarkers.begin(), scannedMarkers.end(),
                                     std::make_pair(at + int64_t(kEOFLength), true));
        if (next == scannedMarkers.end() || next->first >= end) continue;
        if (auto held = std::lower_bound(heldBack.begin(), heldBack.end(), std::make_pair(next->first, false));
            held != heldBack.end() && held->first == next->first)
          ends.emplace_back(next->first, true);
      }
    }
    std::sort(ends.begin(), ends.end());
  }
  // Each section of the chain closes its revision with the first marker
  // after it, which the scan may have passed over when a stream's length
  // misled it: a revision all the same, one that may hold a signature. The
  // sections past the last end kept so far, in file order, each take the
  // first marker after it; one before it does when its /Prev points back
  // past that marker (the scan was steered over it), not when it points
  // on (a linearized file's first-page section). One pass forward for
  // them all.
  const size_t scanned = ends.size();
  auto scannedEnd = [&](int64_t end) {
    return std::binary_search(ends.begin(), ends.begin() + std::ptrdiff_t(scanned), std::make_pair(end, false),
                              [](const auto& x, const auto& y) { return x.first < y.first; });
  };
  if (!chain.empty()) {
    const int64_t lastEnd = ends.empty() ? -1 : ends.back().first;
    TBlockReader r(s);
    int64_t at = 0, found = -1;
    for (const auto& section : chain) {
      const int64_t offset = section.first;
      if (found <= offset) {
        for (at = std::max(at, offset + 1), found = -1; found < 0 && (at = r.Find(at, kEOFMarker)) >= 0; ++at)
          if (StartsLine(r, at)) found = at;
        if (found < 0) break;
      }
      const int64_t end = found + int64_t(kEOFLength);
      if (offset + int64_t(kEOFLength) > lastEnd || (section.second < found && !scannedEnd(end)))
        ends.emplace_back(end, true);
    }
  }
  // The ends only the startxref lines name: a revision the scan passed
  // over, one that may hold a signature.
  auto isHeldBack = [&](int64_t end) {
    return std::binary_search(heldBack.begin(), heldBack.end(), std::make_pair(end, false),
                              [](const auto& x, const auto& y) { return x.first < y.first; });
  };
  for (int64_t end : marked)
    if (!scannedEnd(end) && !isHeldBack(end)) ends.emplace_back(end, true);
  // A marker the scan passed over whose own startxref names a section
  // written whole before it may end the revision a signature signed (the
  // scan was steered over it): it ends one only where such a signature's
  // ranges end (below), never by itself. Whole sections quoted in stream
  // data count for no revision.
  // Such a marker within stream data the scan stepped over by a length it
  // could not take as written (a reference a later revision may give anew,
  // a length that misses its "endstream") ends a revision that may hold a
  // signature: the bytes before it are no stream data that any length
  // the file writes fixes, and a value whose ranges do not read, which no
  // ranges place, is found in its revision all the same. It does so only
  // where the bytes since the end before it, data and all, write a name
  // such a revision writes: markers that stream data quotes, whatever
  // length steps over them, make no revisions of their own. Each byte is
  // looked at once. And, where the file was read through its writers'
  // chain, only where the section the marker's startxref names leads by
  // its /Prev entries, each naming an earlier section, onto a section of
  // that chain written after the data's start: a revision the chain skips
  // was still written over the revisions the chain holds, and the data
  // that misled the scan over its marker began before it. Sections that
  // lead nowhere the writers' chain goes, or written in the data of a
  // revision built on the section they lead to (whatever they name), make
  // no revision the file holds: they are that revision's data. Where the
  // bytes the scan stepped over close an object ("endobj") before the
  // marker, though, the data did not run there as its length had it: the
  // marker ends a revision built on the chain section its own leads onto,
  // wherever the data began (a revision the chain skips whose own stream,
  // or one written after a linearized file's first-page section, misled
  // the scan).
  {
    TBlockReader r(s);
    auto span = guessed.begin();
    int64_t previous = 0;
    // The first "endobj" in the span looked in last (-1: none), found once
    // for all the markers in it.
    const std::pair<int64_t, int64_t>* lookedIn = nullptr;
    int64_t closed = -1;
    for (int64_t end : passedOver) {
      while (span != guessed.end() && span->second < end) ++span;
      if (span != guessed.end() && span->first < end && !scannedEnd(end)) {
        auto before = std::lower_bound(ends.begin(), ends.begin() + std::ptrdiff_t(scanned), std::make_pair(end, false));
        int64_t at = std::max(previous, before == ends.begin() ? int64_t(0) : (before - 1)->first);
        bool named = false;
        for (int64_t past = 0; !named && (at = r.Find(at, "/", end)) >= 0; ++at)
          named = SignatureNameAt(r, at, past);
        if (named && !chain.empty()) {
          const int64_t reached = chainSectionOf(StartXRefBefore(r, end));
          if (reached >= 0 && reached <= span->first && lookedIn != &*span) {
            lookedIn = &*span;
            closed = r.Find(span->first, "endobj", span->second);
          }
          named = span->first < reached || (reached >= 0 && closed >= 0 && closed < end);
        }
        if (named) ends.emplace_back(end, true);
      }
      previous = end;
    }
  }
  std::sort(ends.begin(), ends.end());
  std::vector<std::pair<int64_t, bool>> signable = ends;
  for (int64_t end : passedOver)
    if (!scannedEnd(end)) signable.emplace_back(end, false);
  for (const auto& [end, signs] : heldBack) signable.emplace_back(end, false);
  std::sort(signable.begin(), signable.end());
  // Where a signature's ranges end, a revision that signature signed ends:
  // what the scan and the chain make of the bytes around it moves none.
  // Ranges that take in the rest of the line of an end found so far end
  // there.
  FSignedEnds = std::move(signedEnds);
  {
    TBlockReader r(s);
    auto onLine = [&](int64_t& end) {
      auto next = std::upper_bound(signable.begin(), signable.end(), std::make_pair(end, true));
      if (next != signable.begin() && OnLineOf(r, (next - 1)->first, end)) end = (next - 1)->first;
    };
    for (int64_t& end : FSignedEnds) onLine(end);
    for (TSetAsideRanges& ranges : shaped) onLine(ranges.End);
  }
  // A signer's revision ends on a marker that ends a revision by the rules
  // above, whichever of them finds it: ranges that end on any other marker
  // line (one written in a later revision's stream data, say) are no
  // signature's, and end no revision.
  FSignedEnds.erase(std::remove_if(FSignedEnds.begin(), FSignedEnds.end(),
                                   [&](int64_t end) {
                                     return !std::binary_search(
                                         signable.begin(), signable.end(), std::make_pair(end, false),
                                         [](const auto& x, const auto& y) { return x.first < y.first; });
                                   }),
                    FSignedEnds.end());
  FSignedEnds.insert(FSignedEnds.end(), ranged.begin(), ranged.end());
  // The ends the reading of their own revisions found signed.
  if (FAddedSignedEndsSize == s.GetSize())
    FSignedEnds.insert(FSignedEnds.end(), FAddedSignedEnds.begin(), FAddedSignedEnds.end());
  std::sort(FSignedEnds.begin(), FSignedEnds.end());
  FSignedEnds.erase(std::unique(FSignedEnds.begin(), FSignedEnds.end()), FSignedEnds.end());
  for (int64_t end : FSignedEnds) ends.emplace_back(end, true);
  // The revisions a signer's file held are those its own trailer's chain
  // reaches: a marker the scan passed over ends one where it is the first
  // after a section of that chain. Each section is looked at once, and
  // each byte searched for a marker once: a chain of many sections with no
  // marker between them costs no search each.
  {
    TBlockReader r(s);
    // From where a search went, the first "%%EOF" starting its line that
    // it found there or after (-1: none); a search stops where an earlier
    // one went from, taking its answer.
    std::map<int64_t, int64_t> searched;
    auto firstMarker = [&](int64_t at) {
      auto next = searched.upper_bound(at);
      if (next != searched.begin())
        if (const int64_t found = std::prev(next)->second; found < 0 || found >= at) return found;
      const int64_t before = next == searched.end() ? INT64_MAX : next->first;
      int64_t marker = r.Find(at, kEOFMarker, before);
      while (marker >= 0 && !StartsLine(r, marker)) marker = r.Find(marker + 1, kEOFMarker, before);
      if (marker < 0 && next != searched.end()) marker = next->second;
      searched[at] = marker;
      return marker;
    };
    std::set<int64_t> visited;
    for (int64_t end : FSignedEnds)
      for (int64_t at = StartXRefBefore(r, end); at >= 0 && at < end && visited.insert(at).second;
           at = SectionPrev(r, at)) {
        if (!XRefSectionAt(r, at)) break;
        const int64_t marker = firstMarker(at);
        if (marker < 0) break;
        const int64_t past = marker + int64_t(kEOFLength);
        if (past > end) continue;
        if (std::binary_search(passedOver.begin(), passedOver.end(), past)) ends.emplace_back(past, false);
        if (auto held = std::lower_bound(heldBack.begin(), heldBack.end(), std::make_pair(past, false));
            held != heldBack.end() && held->first == past)
          ends.push_back(*held);
      }
  }
  // The marker the document was read from ends the revision it stands as,
  // whatever section its startxref names (an earlier revision's, even) and
  // however the marker is spelt: every revision before it is an earlier
  // one, which may hold a signature the document no longer shows.
  if (!chain.empty() && FChainMarkerEnd >= 0) ends.emplace_back(FChainMarkerEnd, true);
  std::sort(ends.begin(), ends.end());
  FRevisionEnds.clear();
  FRevisionSigns.clear();
  for (const auto& [end, signs] : ends) {
    if (!FRevisionEnds.empty() && FRevisionEnds.back() == end) {
      FRevisionSigns.back() = FRevisionSigns.back() || signs;
      continue;
    }
    FRevisionEnds.push_back(end);
    FRevisionSigns.push_back(signs);
  }
  // The shaped ranges whose end the rules above set aside.
  FSetAside.clear();
  {
    TBlockReader r(s);
    for (TSetAsideRanges& ranges : shaped) {
      if (std::binary_search(FRevisionEnds.begin(), FRevisionEnds.end(), ranges.End)) continue;
      ranges.Section = StartXRefBefore(r, ranges.End);
      if (ranges.Section >= 0 && XRefSectionAt(r, ranges.Section)) FSetAside.push_back(ranges);
    }
  }
  FRevisionEndsSize = s.GetSize();
  return FRevisionEnds;
}

std::vector<TElPDFFile::TSetAsideRanges> TElPDFFile::FindSignedEndsSetAside() {
  FindRevisionEnds();
  return FSetAside;
}

void TElPDFFile::AddSignedRevisionEnds(const std::vector<int64_t>& ends) {
  const int64_t size = FStream ? FStream->GetSize() : -1;
  if (FAddedSignedEndsSize != size) FAddedSignedEnds.clear();
  FAddedSignedEnds.insert(FAddedSignedEnds.end(), ends.begin(), ends.end());
  FAddedSignedEndsSize = size;
  FRevisionEndsSize = -1;
}

std::vector<const TElPDFFile::TObjectStreamRanges*> TElPDFFile::RangeEndsInSectionObjectStreams(
    int64_t section, int64_t before, std::map<int64_t, TObjectStreamRanges>& decoded) {
  std::vector<const TObjectStreamRanges*> ends;
  if (!FStream) return ends;
  TElStream& s = *FStream;
  TElPDFPositionKeeper keep(s);
  // The section is read into a file of its own: this one's table stays as
  // the chain made it. What it inflates counts against this file's bounds,
  // a stream that fails or runs past them included (else each of many
  // streams could inflate up to what is left); once they are spent, the
  // look inflates no more, and a stream it cannot inflate gives no ranges.
  TElPDFFile own(&s);
  own.FMaxInflatedStreamSize = FMaxInflatedStreamSize;
  own.FMaxInflatedTotalSize = std::max<int64_t>(0, FMaxInflatedTotalSize - FInflatedTotal);
  own.FChargeFailedInflation = true;
  struct Count {
    TElPDFFile &into, &from;
    ~Count() { into.FInflatedTotal += from.FInflatedTotal; }
  } count{*this, own};
  try {
    if (!own.ReadXRefStreamAt(s, section)) return ends;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return ends;
  }
  std::vector<int32_t> streams;
  for (int32_t i = 0; i < own.FXRefs->GetCount(); ++i)
    if (const TElPDFXrefEntry* e = own.FXRefs->GetEntry(i); e->FCompressed) streams.push_back(e->FObjStmNumber);
  std::sort(streams.begin(), streams.end());
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  for (int32_t number : streams) {
    const int32_t index = own.FXRefs->IndexOf(number, 0);
    const TElPDFXrefEntry* e = index >= 0 ? own.FXRefs->GetEntry(index) : nullptr;
    // An object stream this section lists itself, written before `before`.
    if (!e || e->FCompressed || e->FOffset <= 0 || e->FOffset >= before) continue;
    auto [at, fresh] = decoded.try_emplace(e->FOffset);
    if (fresh && own.FInflatedTotal < own.FMaxInflatedTotalSize) {
      try {
        TElPDFParser p(&own, s);
        p.SetPosition(e->FOffset);
        TElPDFObject* n = p.Next();
        TElPDFObject* g = IsInteger(n) ? p.Next() : nullptr;
        auto* ind = IsInteger(g) ? PDFCast<TElPDFIndirect>(p.Next()) : nullptr;
        auto* stream = ind ? PDFCast<TElPDFStream>(ind->GetValue()) : nullptr;
        if (stream && IntOf(n) == number && stream->GetDictionary() &&
            GetDictName(stream->GetDictionary(), "Type", "", false) == "ObjStm") {
          at->second.ObjectEnd = p.GetPosition();
          TElMemoryStream data(stream->GetDecodedData());
          TBlockReader r(data);
          for (int64_t pos = 0; pos < r.Size(); ++pos)
            if (r.At(pos) == '/') pos = NoteByteRangeAt(r, pos, at->second.Ends);
          std::sort(at->second.Ends.begin(), at->second.Ends.end());
        }
      } catch (const std::exception& x) {
        if (IsFatalException(x)) throw;
      }
    }
    ends.push_back(&at->second);
  }
  return ends;
}

int64_t TElPDFFile::RevisionEndOnLine(int64_t at) {
  const std::vector<int64_t> ends = FindRevisionEnds();
  auto next = std::upper_bound(ends.begin(), ends.end(), at);
  if (next == ends.begin()) return -1;
  const int64_t end = *(next - 1);
  if (at == end) return end;
  if (!FStream || at - end > kMarkerWindow) return -1;
  TElPDFPositionKeeper keep(*FStream);
  const ByteArray rest = ReadRange(*FStream, end, at - end);
  size_t i = 0;
  while (i < rest.size() && IsPDFWhiteSpace(rest[i]) && !IsEOL(rest[i])) ++i;
  if (i < rest.size() && rest[i] == '\r') ++i;
  if (i < rest.size() && rest[i] == '\n') ++i;
  return i == rest.size() && int64_t(rest.size()) == at - end ? end : -1;
}

std::vector<int64_t> TElPDFFile::FindSignedRevisionEnds() {
  FindRevisionEnds();
  return FSignedEnds;
}

bool TElPDFFile::RevisionMayHoldSignature(size_t index) {
  FindRevisionEnds();
  return index >= FRevisionSigns.size() || FRevisionSigns[index];
}

void TElPDFFile::CheckProgress(int32_t percent) {
  if (!DoProgress(percent)) throw EElPDFError(PDF_ERROR_INTERRUPTED, "Operation was interrupted by user");
}

void TElPDFFile::BuildObjectTable() {
  if (!FTrailer || !dynamic_cast<TElPDFRef*>(FTrailer->GetValue("Root")))
    throw EElPDFParseError(PDF_ERROR_BAD_TRAILER, "Bad document trailer");
  CheckProgress(0);
  if (FLayer) {
    // Its references are made as they are asked for; none is misplaced.
    CheckProgress(100);
    return;
  }
  int32_t count = FXRefs->GetCount();
  auto refTo = [&](TElPDFXrefEntry* e) {
    TElPDFArenaScope scope(&FArena);
    auto* ref = new TElPDFRef(this);
    ref->SetReference(e->FNumber, e->FGeneration);
    return ref;
  };
  for (int32_t i = 0; i < count; ++i) {
    TElPDFXrefEntry* e = FXRefs->GetEntry(i);
    if (e->FCompressed || e->FOffset <= 0) continue;
    FObjects->Add(refTo(e));
    if (OnProgress) CheckProgress(int32_t(int64_t(i) * 50 / count));
  }
  DropMisplacedEntries();
  // Objects in object streams fall between those above: their index is
  // merged at once rather than by an insertion each.
  std::vector<TElPDFRef*> compressed;
  for (int32_t i = 0; i < count; ++i) {
    TElPDFXrefEntry* e = FXRefs->GetEntry(i);
    if (!e->FCompressed) continue;
    compressed.push_back(refTo(e));
    if (OnProgress) CheckProgress(int32_t(int64_t(i) * 50 / count + 50));
  }
  FObjects->AddAll(compressed);
  CheckProgress(100);
}

// Two entries at one offset: the one whose "N G" is not written there goes.
// Where no "N G" is written at all, no object starts there to tell the
// entries apart: each stays, a wrong entry like any other, which fails
// only when its object is read.
void TElPDFFile::DropMisplacedEntries() {
  std::vector<TElPDFXrefEntry*> used;
  int64_t size = FStream->GetSize();
  for (int32_t i = 0; i < FXRefs->GetCount(); ++i) {
    TElPDFXrefEntry* e = FXRefs->GetEntry(i);
    if (!e->FCompressed && e->FOffset > 0) used.push_back(e);
  }
  std::stable_sort(used.begin(), used.end(),
                   [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) { return a->FOffset < b->FOffset; });
  std::map<int64_t, std::optional<std::pair<int64_t, int64_t>>> seen;
  std::unique_ptr<TElPDFParser> p;
  // The number at the parser's position, nil where something else starts:
  // nothing longer is parsed here (a stream would have its /Length read,
  // and a failing read of it rebuilds the table being made).
  auto number = [&]() -> TElPDFObject* {
    constexpr int64_t kChunk = 256;
    for (int64_t at = p->GetPosition();;) {
      const ByteArray b = p->ReadAt(at, kChunk);
      size_t i = 0;
      while (i < b.size() && IsPDFWhiteSpace(b[i])) ++i;
      if (i == b.size()) {
        if (int64_t(b.size()) < kChunk) return nullptr;
        at += kChunk;
        continue;
      }
      if (!IsPDFDigit(b[i]) && b[i] != '+' && b[i] != '-' && b[i] != '.') return nullptr;
      p->SetPosition(at + int64_t(i));
      return p->Next();
    }
  };
  for (size_t i = 0; i < used.size(); ++i) {
    TElPDFXrefEntry* e = used[i];
    bool shared = (i > 0 && used[i - 1]->FOffset == e->FOffset) ||
                  (i + 1 < used.size() && used[i + 1]->FOffset == e->FOffset);
    if (!shared || e->FOffset >= size) continue;
    auto it = seen.find(e->FOffset);
    if (it == seen.end()) {
      std::optional<std::pair<int64_t, int64_t>> written;
      try {
        if (!p) p = std::make_unique<TElPDFParser>(this, *FStream);
        p->SetPosition(e->FOffset);
        TElPDFObject* n = number();
        TElPDFObject* g = IsInteger(n) ? number() : nullptr;
        if (IsInteger(g)) written.emplace(IntOf(n), IntOf(g));
      } catch (const EElPDFError&) {
        p.reset();
      }
      it = seen.emplace(e->FOffset, written).first;
    }
    if (it->second && (it->second->first != e->FNumber || it->second->second != e->FGeneration))
      if (TElPDFRef* r = FindObject(e->FNumber, e->FGeneration)) FObjects->Remove(r);
  }
}

void TElPDFFile::FindHybridXRefStream() {
  FHybridXRefStream = nullptr;
  TElPDFObject* stm = FTrailer ? FTrailer->GetValue("XRefStm") : nullptr;
  if (!IsInteger(stm) || IntOf(stm) <= 0) return;
  // The first entry, in the table's order, that gives the stream's offset.
  TElPDFRef* r = nullptr;
  if (FLayer) {
    auto at = std::find_if(FLayer->Entries.begin(), FLayer->Entries.end(), [&](const TElPDFSectionIndex::Entry& e) {
      return !e.Compressed && e.Offset == IntOf(stm);
    });
    if (at == FLayer->Entries.end()) return;
    r = FindObject(at->Number, at->Generation);
  } else {
    int32_t i = 0;
    auto gives = [&](const TElPDFXrefEntry* e) { return !e->FCompressed && e->FOffset == IntOf(stm); };
    while (i < FXRefs->GetCount() && !gives(FXRefs->GetEntry(i))) ++i;
    if (i == FXRefs->GetCount()) return;
    r = FindObject(FXRefs->GetEntry(i)->FNumber, FXRefs->GetEntry(i)->FGeneration);
  }
  if (r) {
    try {
      FHybridXRefStream = r->GetIndirect();
    } catch (const EElPDFError&) {
      FHybridXRefStream = nullptr;
    }
  }
}

// --- objects -----------------------------------------------------------------------

bool TElPDFFile::IsObjectBeingRead(int32_t number, int32_t generation) const {
  uint64_t key = PDFObjectKey(number, generation);
  return std::find(FReading.begin(), FReading.end(), key) != FReading.end() ||
         std::find(FResolving.begin(), FResolving.end(), key) != FResolving.end();
}

TElPDFIndirect* TElPDFFile::ReadIndirectObject(TElStream* source, int32_t number, int32_t generation) {
  ++FObjectsRead;
  if (!FLoaded || !source) return nullptr;
  uint64_t key = PDFObjectKey(number, generation);
  if (std::find(FReading.begin(), FReading.end(), key) != FReading.end())
    throw EElPDFParseError(PDF_ERROR_INVALID_REFERENCE, "Invalid reference");
  if (FReading.size() >= kMaxNestedReads) throw EElPDFParseError(PDF_ERROR_BAD_OBJECT, "Bad object");
  FReading.push_back(key);
  struct Pop {
    std::vector<uint64_t>& v;
    ~Pop() { v.pop_back(); }
  } pop{FReading};
  try {
    return ReadObjectAt(*source, number, generation);
  } catch (const EElPDFError& e) {
    bool parseFailure = dynamic_cast<const EElPDFParseError*>(&e) || dynamic_cast<const EElPDFSilentError*>(&e);
    if (!parseFailure || FRebuilt || FScanning || FChainFrom >= 0) throw;
  }
  RebuildXRefs(*FStream);
  return ReadObjectAt(*source, number, generation);
}

TElPDFIndirect* TElPDFFile::ReadObjectAt(TElStream& source, int32_t number, int32_t generation) {
  TElPDFXrefEntry* e = FindXRefEntry(number, generation);
  if (!e) return nullptr;
  if (e->FCompressed) {
    if (FSkipObjectStreams) return nullptr;
    return ReadCompressedObject(number, e->FObjStmNumber, e->FObjStmIndex);
  }
  if (e->FOffset >= source.GetSize()) {
    // An entry placing its object past the end is damage: while the table
    // can still be rebuilt, a scan may find the object where it lies.
    if (!FRebuilt && !FScanning)
      throw EElPDFParseError(PDF_ERROR_XREF_MISMATCH,
                             Format("Possible error in Xref table: object %d:%d placed past the end of the file",
                                    number, generation));
    return nullptr;
  }
  if (e->FOffset <= 0) return nullptr;
  TElPDFPositionKeeper keep(source);
  TElPDFParser p(this, source);
  p.SetPosition(e->FOffset);
  TElPDFObject* n = p.Next();
  TElPDFObject* g = IsInteger(n) ? p.Next() : nullptr;
  if (!IsInteger(g)) throw EElPDFParseError(PDF_ERROR_INDIRECT_EXPECTED, "Indirect object expected");
  if (IntOf(n) != number || IntOf(g) != generation)
    throw EElPDFParseError(PDF_ERROR_XREF_MISMATCH,
                           Format("Possible error in Xref table: indirect expected %d:%d, got %d:%d", number,
                                  generation, int32_t(IntOf(n)), int32_t(IntOf(g))));
  DiscardOwnedObject(g);
  DiscardOwnedObject(n);
  auto* ind = PDFCast<TElPDFIndirect>(p.Next());
  if (!ind) throw EElPDFParseError(PDF_ERROR_INDIRECT_EXPECTED, "Indirect object expected");
  ind->SetNumber(number);
  ind->SetGeneration(generation);
  ind->SetSourceOffset(e->FOffset);
  return ind;
}

TElPDFIndirect* TElPDFFile::ReadCompressedObject(int32_t number, int32_t objStmNumber, int32_t) {
  TElPDFRef* r = FindObject(objStmNumber, 0);
  TElPDFIndirect* ind = r ? r->GetIndirect() : nullptr;
  auto* s = ind ? PDFCast<TElPDFStream>(ind->GetValue()) : nullptr;
  if (!s) return nullptr;
  if (!s->GetObjectStreamParsed()) ParseObjectStream(s, objStmNumber);
  for (TElPDFIndirect* o : s->GetObjectCache())
    if (o->GetNumber() == number) return o;
  return nullptr;
}

std::vector<std::pair<int32_t, int64_t>> TElPDFFile::ReadObjectStreamHeader(TElPDFStream* stream, ByteArray& data) {
  auto invalid = [] { throw EElPDFError(PDF_ERROR_INVALID_OBJECT_STREAM, "Invalid object stream"); };
  TElPDFDictionary* dict = stream->GetDictionary();
  if (!dict) invalid();
  if (!dict->GetValue("Type")) throw EElPDFSilentError(PDF_ERROR_MISSING_ENTRY, "");
  if (GetDictName(dict, "Type", "", false) != "ObjStm") invalid();
  int64_t n = GetDictInteger(dict, "N", 0, true);
  int64_t first = GetDictInteger(dict, "First", 0, true);
  std::string filter;
  TElPDFObject* f = ResolvePDFObject(dict->GetValue("Filter"));
  if (auto* name = PDFCast<TElPDFName>(f)) filter = name->GetName();
  else if (auto* a = PDFCast<TElPDFArray>(f); a && a->GetCount() > 0)
    if (auto* name0 = PDFCast<TElPDFName>(ResolvePDFObject(a->GetItem(0)))) filter = name0->GetName();
  data = stream->GetEncodedData();
  if (filter == "FlateDecode") data = InflateData(data);
  // The header's numbers must lie in the decoded data: N pairs of at least
  // "0 0 " each before First, and every object at or after First.
  if (n < 0 || first < 0 || first > int64_t(data.size()) || n > first / 4 + 1) invalid();
  TElMemoryStream ms(data);
  int64_t size = ms.GetSize();
  TElPDFArenaScope scope(&FArena);
  TElPDFParser p(this, ms, true);
  std::vector<std::pair<int32_t, int64_t>> pairs;
  for (int64_t i = 0; i < n; ++i) {
    TElPDFObject* a = p.Next();
    TElPDFObject* b = IsInteger(a) ? p.Next() : nullptr;
    if (!IsInteger(b) || IntOf(a) < 0 || IntOf(a) > INT32_MAX || IntOf(b) < 0 || first + IntOf(b) >= size ||
        p.GetPosition() > first)
      invalid();
    pairs.emplace_back(int32_t(IntOf(a)), first + IntOf(b));
    // The header's numbers are read once: their memory goes back at once,
    // newest first, so that the arena hands it to the next pair.
    DiscardOwnedObject(b);
    DiscardOwnedObject(a);
  }
  return pairs;
}

void TElPDFFile::ParseObjectStream(TElPDFStream* stream, int32_t objStmNumber) {
  auto invalid = [] { throw EElPDFError(PDF_ERROR_INVALID_OBJECT_STREAM, "Invalid object stream"); };
  ByteArray data;
  const std::vector<std::pair<int32_t, int64_t>> pairs = ReadObjectStreamHeader(stream, data);
  TElMemoryStream ms(std::move(data));
  TElPDFArenaScope scope(&FArena);
  TElPDFParser p(this, ms, true);
  std::vector<TElPDFIndirect*>& cache = stream->GetObjectCache();
  for (size_t i = 0; i < pairs.size(); ++i) {
    p.SetPosition(pairs[i].second);
    TElPDFObject* o;
    do {
      o = p.Next();
    } while (PDFCast<TElPDFComment>(o));
    if (!o) continue;
    if (IsInteger(o)) {
      // An object that is itself a reference.
      int64_t back = p.GetPosition();
      TElPDFObject* g = p.Next();
      TElPDFObject* r = IsInteger(g) ? p.Next() : nullptr;
      if (dynamic_cast<TElPDFRef*>(r)) o = MakeReference(static_cast<TElPDFReal*>(o), static_cast<TElPDFReal*>(g), r);
      else p.SetPosition(back);
    }
    if (PDFCast<TPDFEndA>(o) || PDFCast<TPDFEndD>(o) || PDFCast<TPDFEndObj>(o) ||
        PDFCast<TElPDFIndirect>(o) || PDFCast<TElPDFXRef>(o))
      invalid();
    if (o->GetTrailingData().empty()) o->SetTrailingData(GetLineEnd());
    auto* ind = new TElPDFIndirect(this);
    ind->SetValue(o);
    ind->SetNumber(pairs[i].first);
    ind->SetGeneration(0);
    ind->SetObjectStreamPlace(objStmNumber, int32_t(i));
    cache.push_back(ind);
  }
  stream->SetObjectStreamData(std::move(ms.Bytes()));
}

}  // namespace ovik
