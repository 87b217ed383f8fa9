// Saving a PDF file: an incremental update appended after the bytes as
// loaded (with a table, a cross-reference stream or both, after the file's
// own form), or a full rewrite with one classic table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Puts the characters out as they are, with no terminator or line end, so callers spell out each
// line break themselves.
void Write(TElStream& s, const std::string& text) { s.WriteBuffer(text.data(), int64_t(text.size())); }

// Gives one 20-byte row of a classic table: ten digits of offset, five of generation, a letter and
// CR LF. Offset 1234 with generation 0 becomes "0000001234 00000 n". An offset of 0 means the
// object is free. The range check comes first because a wider number would lengthen the row, and
// readers find rows by multiplying by 20.
std::string EntryLine(const TElPDFXrefEntry* e) {
  if (e->FOffset > 9999999999LL || e->FGeneration > 99999)
    throw EElPDFError(PDF_ERROR_INVALID_OBJECT_NUMBER, "Invalid object or generation number");
  if (e->FOffset != 0)
    return Format("%010lld %05d n\r\n", static_cast<long long>(e->FOffset), e->FGeneration);
  return Format("0000000000 %05d f\r\n", e->FGeneration);
}

// A null pointer gives false, so the result of GetValue for a missing key can be passed straight
// in.
bool IsNumber(TElPDFObject* o) { return dynamic_cast<TElPDFReal*>(o) != nullptr; }

void PutInteger(TElPDFDictionary* d, const std::string& key, int64_t value) { d->SetIntegerValue(key, value, true); }

// Appends v as four bytes, highest first: 0x00012345 gives 00 01 23 45. A negative number cast to
// uint64_t by the caller becomes huge and is refused by the same check as an offset past 4 GB.
void Put32(ByteArray& row, uint64_t v) {
  if (v > 0xFFFFFFFFull) throw EElPDFError(PDF_ERROR_INVALID_OBJECT_NUMBER, "Invalid object or generation number");
  for (int s = 24; s >= 0; s -= 8) row.push_back(uint8_t(v >> s));
}

// The temporary file of a save through the descriptor that created it (its
// name is never opened again), written in blocks: a rewrite hands over its
// objects a few bytes at a time.
class TDescriptorWriter : public TElStream {
public:
  // The path is kept by reference for error texts only, so the string must outlive the writer. The
  // descriptor stays the caller's to close, and nothing is flushed on destruction: Flush must be
  // called before the close.
  TDescriptorWriter(int handle, const std::string& path) : FHandle(handle), FPath(path) { FBuffer.reserve(kBlock); }
  int64_t Read(void*, int64_t) override { throw EReadError("Stream read error"); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Bytes already buffered must reach the file before newer ones. With 65000 bytes held, a write
    // of 1000 would pass 65536, so the buffer goes out first; a write of a whole block or more
    // then skips the buffer.
    if (FBuffer.size() + size_t(count) > kBlock) Flush();
    if (size_t(count) >= kBlock) WriteOut(p, size_t(count));
    else FBuffer.insert(FBuffer.end(), p, p + count);
    FPosition += count;
    return count;
  }
  // FPosition counts buffered bytes too, so a seek to the current position returns at once and
  // keeps the buffer. A real move flushes first, since the held bytes belong at the old place.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin != soEnd) {
      const int64_t target = origin == soBeginning ? offset : FPosition + offset;
      if (target == FPosition) return FPosition;
      Flush();
      if (::lseek(FHandle, target, SEEK_SET) < 0) Fail();
      FPosition = target;
      return FPosition;
    }
    Flush();
    const off_t at = ::lseek(FHandle, offset, SEEK_END);
    if (at < 0) Fail();
    FPosition = at;
    return FPosition;
  }
  // Held bytes go out before the cut; written afterwards they could lengthen the file again. The
  // position is left where it was.
  void SetSize(int64_t size) override {
    Flush();
    if (::ftruncate(FHandle, size) != 0) Fail();
  }
  void Flush() {
    WriteOut(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
  }

private:
  static constexpr size_t kBlock = size_t(1) << 16;
  [[noreturn]] void Fail() const { throw EWriteError("Cannot write " + FPath + ": " + std::strerror(errno)); }
  // write() may take fewer bytes than offered, so the loop goes on from where it stopped. An
  // interrupted call is repeated; any other error, or a result of 0, throws.
  void WriteOut(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(FHandle, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) Fail();
      p += w;
      n -= size_t(w);
    }
  }
  int FHandle;
  const std::string& FPath;
  ByteArray FBuffer;
  int64_t FPosition = 0;
};

}  // namespace

// Changes FStream itself, in whichever form FSaveMode selects. With any other mode the bytes stay
// as they are.
void TElPDFFile::Save() {
  Materialize();
  if (FSaveMode == PDF_SAVE_INCREMENTAL) SaveIncremental();
  else if (FSaveMode == PDF_SAVE_FULL) SaveFull();
}

void TElPDFFile::SaveToFile(const std::string& path) {
  // A full rewrite of a source read where it lies (not a memory copy) goes
  // straight into the new file: the source is left as it is and the file is
  // never held whole in memory.
  if (FSaveMode == PDF_SAVE_FULL && FStream && !dynamic_cast<TElMemoryStream*>(FStream)) {
    WriteThroughTemporaryFile(path, [this](TElStream& target) { WriteFull(target); });
    return;
  }
  // Here FStream is brought up to date first and then copied whole, so after the call the loaded
  // stream and the file at the path hold the same bytes.
  Save();
  WriteThroughTemporaryFile(path, [this](TElStream& target) {
    int64_t size = FStream->GetSize();
    FStream->SetPosition(0);
    if (size > 0) target.CopyFrom(*FStream, size);
  });
}

void CopyStreamToFile(TElStream& source, const std::string& path) {
  WriteThroughTemporaryFile(path, [&source](TElStream& target) {
    int64_t size = source.GetSize();
    source.SetPosition(0);
    if (size > 0) target.CopyFrom(source, size);
  });
}

// The target path is touched only by the final rename, so a failure before it leaves an existing
// file as it was. The temporary file lies in the same directory because rename() cannot cross file
// systems. An exception thrown by the callback passes through once the temporary file is closed
// and removed.
void WriteThroughTemporaryFile(const std::string& path, const std::function<void(TElStream&)>& write) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) throw EWriteError("Cannot create a temporary file next to " + path + ": " + std::strerror(errno));
  // mkstemp() creates the file readable by its owner alone; it takes the permissions of the file
  // it replaces, or 0644 when there is none.
  struct stat st;
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  try {
    TDescriptorWriter target(fd, path);
    write(target);
    // The last partial block is still in the buffer here. Flushing inside the try lets a full disk
    // take the same cleanup path as any other failure.
    target.Flush();
  } catch (...) {
    ::close(fd);
    std::remove(temp.c_str());
    throw;
  }
  // The data is forced to disk before the rename, so that the new name does not stand for contents
  // that were never stored. The descriptor is closed even when fsync() fails.
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // Saved before std::remove, which may overwrite errno.
    int err = errno;
    std::remove(temp.c_str());
    throw EWriteError("Cannot write " + path + ": " + std::strerror(err));
  }
}

// An object is serialized apart first: a stream not yet loaded copies its
// data from the source, which may be the stream being written.
void TElPDFFile::WriteObject(TElStream& stream, TElPDFIndirect* indirect) {
  // Runs before serializing, so that the scratch copy is made from the object's current state.
  indirect->UpdateRawData();
  TElMemoryStream scratch;
  indirect->SaveToStream(scratch);
  int64_t at = stream.GetPosition();
  stream.WriteBytes(scratch.Bytes());
  // The offset is that of the object's first byte in the target; WriteXRefTable reads such an
  // offset back for a hybrid cross-reference stream.
  indirect->SetWriteOffset(at);
  stream.WriteBytes(indirect->GetTrailingData().empty() ? GetLineEnd() : indirect->GetTrailingData());
}

// Appends the changed objects after the existing bytes, then a cross-reference section whose Prev
// leads to the section before it. In FUpdates an entry with a positive offset is an object to
// write and one with offset 0 is a deletion, which only gets a free row.
void TElPDFFile::SaveIncremental() {
  CheckProgress(0);
  TElStream& s = *FStream;
  int64_t size = s.GetSize();
  s.SetPosition(size);
  // The last byte is read to see whether the file ends in a line break. One ending right after
  // "%%EOF" gets a CR, so that the appended part starts on its own line.
  if (size > 0) {
    s.SetPosition(size - 1);
    uint8_t last = 0;
    s.ReadBuffer(&last, 1);
    s.SetPosition(size);
    if (last != '\r' && last != '\n') Write(s, "\r");
  }
  s.WriteBytes(GetLineEnd());
  std::vector<TElPDFXrefEntry*> entries;
  for (size_t i = 0; i < FUpdates.size(); ++i) {
    TElPDFXrefEntry* e = FUpdates[i];
    TElPDFRef* ref = FindObject(e->FNumber, e->FGeneration);
    TElPDFIndirect* ind = ref ? ref->GetIndirect() : nullptr;
    // An update must name a known object, and one to be written must also have a body; a deletion
    // can do without the body.
    if (!ref || (e->FOffset > 0 && !ind))
      throw EElPDFError(PDF_ERROR_INVALID_OBJECT_NUMBER, "Invalid object or generation number");
    if (ind) {
      e->FNumber = ind->GetNumber();
      e->FGeneration = ind->GetGeneration();
    }
    if (e->FOffset > 0) {
      // The positive offset was only a mark until now; from here on it is the real place, which
      // the section written below lists.
      e->FOffset = s.GetPosition();
      WriteObject(s, ind);
    }
    entries.push_back(e);
    // Widened to 64 bits before multiplying, so many updates cannot overflow. The third of 8
    // updates reports 37.
    if (OnProgress) CheckProgress(int32_t(int64_t(i + 1) * 100 / int64_t(FUpdates.size())));
  }
  if (!FTrailer) throw EElPDFParseError(PDF_ERROR_BAD_TRAILER, "Bad document trailer");
  PutInteger(FTrailer, "Prev", FStartXRef);
  FTrailer->SetChanged(true);
  TElPDFObject* stm = FTrailer->GetValue("XRefStm");
  if (FUsesXRefStreams) {
    WriteXRefStream(s, entries, false);
  } else if (!FHybridXRefStream && !IsNumber(stm)) {
    WriteXRefTable(s, entries, false, false);
  } else {
    // The hybrid form is three sections: a stream, a table with the same entries, and an empty
    // table that ties them together. XRefStm goes first because the stream copies the trailer's
    // keys and the first table prints the trailer; the old value must appear in neither.
    FTrailer->RemoveKey("XRefStm");
    int64_t p1 = s.GetPosition();
    int32_t n = WriteXRefStream(s, entries, true);
    // The stream took number n for itself, so the trailer must announce one more than n.
    PutInteger(FTrailer, "Size", int64_t(n) + 1);
    int64_t p2 = s.GetPosition();
    // The table lists the stream's own number as free, so a reader that knows only tables does not
    // take it for an object. The entry joins FUpdates as well as this section's list.
    auto* own = new TElPDFXrefEntry(this);
    own->FNumber = n;
    own->FGeneration = 65535;
    own->FOffset = 0;
    FUpdates.push_back(own);
    entries.push_back(own);
    WriteXRefTable(s, entries, false, !FSplitHybridSection);
    // Set only after the first table is out: that one still has Prev at the old section, while the
    // closing empty table points to the stream at p1 and the first table at p2. The chain is then
    // closing table, first table, older sections.
    PutInteger(FTrailer, "XRefStm", p1);
    PutInteger(FTrailer, "Prev", p2);
    FTrailer->SetChanged(true);
    std::vector<TElPDFXrefEntry*> none;
    WriteXRefTable(s, none, false, false);
  }
  CheckProgress(100);
}

// A handler may supply the stream and say who frees it; without one, a memory stream is made that
// the caller must free. `owned` carries that answer back.
TElStream* TElPDFFile::GetTemporaryStream(bool& owned) {
  TElStream* target = nullptr;
  bool freeOnClose = false;
  if (OnCreateTemporaryStream) OnCreateTemporaryStream(this, target, freeOnClose);
  if (!target) {
    target = new TElMemoryStream();
    freeOnClose = true;
  }
  owned = freeOnClose;
  return target;
}

// The rewrite goes to a scratch stream first, because objects may still be loaded from FStream
// while it is being written.
void TElPDFFile::SaveFull() {
  bool owned = false;
  TElStream* target = GetTemporaryStream(owned);
  std::unique_ptr<TElStream> holder(owned ? target : nullptr);
  // The new file is about as large as the old one; growing it in steps
  // would hold up to twice that.
  if (auto* m = dynamic_cast<TElMemoryStream*>(target))
    m->Bytes().reserve(size_t(FStream->GetSize() + FStream->GetSize() / 8 + 4096));
  int64_t size = WriteFull(*target);
  TElStream& t = *target;
  auto* fromMemory = dynamic_cast<TElMemoryStream*>(target);
  auto* toMemory = dynamic_cast<TElMemoryStream*>(FStream);
  // Swapping is possible only when both are memory streams and the scratch is ours; a handler's
  // stream keeps its bytes and is copied below.
  if (owned && fromMemory && toMemory) {
    // The scratch is dropped anyway: its bytes become the file's.
    toMemory->Bytes().swap(fromMemory->Bytes());
    FStream->SetPosition(0);
    return;
  }
  // Sized before the copy, so that no tail of a longer old file remains.
  FStream->SetSize(size);
  FStream->SetPosition(0);
  t.SetPosition(0);
  FStream->CopyFrom(t, size);
}

// Writes every object that still has a body, then one table from number 0, and returns the length.
// FStream is only read here, which lets SaveToFile pass the new file directly.
int64_t TElPDFFile::WriteFull(TElStream& t) {
  CheckProgress(0);
  t.SetPosition(0);
  std::string header;
  if (FVersion > 0) {
    // The version is held as hundreds: 170 has minor 70, which is cut to 7 and gives "1.7", while
    // 200 gives "2.0".
    int32_t minor = FVersion % 100;
    if (minor % 10 == 0) minor /= 10;
    header = Format("%%PDF-%d.%d", FVersion / 100, minor);
  } else {
    header = FUsesXRefStreams ? "%PDF-1.5" : "%PDF-1.4";
  }
  Write(t, header);
  t.WriteBytes(GetLineEnd());
  // Everything is read before the source is replaced.
  if (!FRebuilt)
    for (int32_t i = 0; i < FObjects->GetCount() && !FRebuilt; ++i)
      static_cast<TElPDFRef*>(FObjects->GetItem(i))->GetIndirect();
  // The offset it holds belongs to the old layout, and the rewrite has a single classic table.
  if (FTrailer && IsNumber(FTrailer->GetValue("XRefStm"))) FTrailer->RemoveKey("XRefStm");
  static const uint8_t kBinary[] = {0x25, 0xE2, 0xE3, 0xCF, 0xD3};
  t.WriteBuffer(kBinary, sizeof kBinary);
  t.WriteBytes(GetLineEnd());
  std::vector<TElPDFXrefEntry*> entries;
  int32_t count = FObjects->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    auto* ref = static_cast<TElPDFRef*>(FObjects->GetItem(i));
    TElPDFIndirect* ind = ref->GetIndirect();
    // An object without a body gets no entry; its number falls into a gap that the table fills
    // with free rows or skips.
    if (!ind) continue;
    bool deleted = false;
    for (TElPDFXrefEntry* u : FUpdates)
      if (u->FNumber == ref->GetNumber() && u->FGeneration == ref->GetGeneration() && u->FOffset == 0)
        deleted = true;
    if (deleted) continue;
    auto* e = new TElPDFXrefEntry(this);
    e->FNumber = ref->GetNumber();
    e->FGeneration = ref->GetGeneration();
    // Taken right before the object is written, so it is the offset of its first byte.
    e->FOffset = t.GetPosition();
    WriteObject(t, ind);
    entries.push_back(e);
    if (OnProgress) CheckProgress(int32_t(int64_t(i + 1) * 100 / count));
  }
  if (!FTrailer) throw EElPDFParseError(PDF_ERROR_BAD_TRAILER, "Bad document trailer");
  // Objects deleted from the end shrink the table the trailer announces.
  int32_t highest = 0;
  // Size is only ever lowered: with 40 the highest number, a Size of 60 becomes 41 and one of 30
  // stays. This must come before the table, which prints the trailer.
  for (TElPDFXrefEntry* e : entries) highest = std::max(highest, e->FNumber);
  if (auto* size = dynamic_cast<TElPDFReal*>(FTrailer->GetValue("Size")); size && size->GetValue() > highest + 1)
    PutInteger(FTrailer, "Size", int64_t(highest) + 1);
  WriteXRefTable(t, entries, true, false);
  int64_t size = t.GetPosition();
  // A stream supplied by a handler may have been longer; whatever lies past the new end is cut
  // off.
  t.SetSize(size);
  return size;
}

// With fullTable the rows run from number 0 with gaps filled; otherwise only the given entries are
// listed, in runs. The caller's vector keeps its order, as sorting is done on a copy.
void TElPDFFile::WriteXRefTable(TElStream& stream, std::vector<TElPDFXrefEntry*>& entries, bool fullTable,
                                bool omitStartXRef) {
  int64_t x = stream.GetPosition();
  Write(stream, "xref\r\n");
  std::vector<TElPDFXrefEntry*> sorted(entries);
  std::string body;
  if (fullTable) {
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) { return a->FNumber < b->FNumber; });
    std::vector<TElPDFXrefEntry*> byNumber;
    for (TElPDFXrefEntry* e : sorted) {
      if (!byNumber.empty() && byNumber.back()->FNumber == e->FNumber) {
        // A table has one row for each number, so of several generations the highest is kept.
        if (e->FGeneration > byNumber.back()->FGeneration) byNumber.back() = e;
        continue;
      }
      byNumber.push_back(e);
    }
    // One subsection from 0 with the unused numbers free; a gap too wide to
    // fill (numbers are the file's to choose) starts a new subsection.
    constexpr int32_t kMaxFilledGap = 1024;
    int32_t first = 0, next = 1;
    body = "0000000000 65535 f\r\n";
    // `first` and `next` bound the open subsection and `body` holds its rows, so next - first is
    // the row count. The body is never empty at a flush: it starts with the row for 0, and each
    // new subsection receives its entry at once.
    auto flush = [&] {
      Write(stream, Format("%d %d\r\n", first, next - first));
      Write(stream, body);
      body.clear();
    };
    for (TElPDFXrefEntry* e : byNumber) {
      if (e->FNumber <= 0) continue;
      // With next at 5, number 8 adds free rows for 5, 6 and 7. Number 2000 is 1995 away, so "0 5"
      // is written and a subsection starts at 2000.
      if (e->FNumber - next > kMaxFilledGap) {
        flush();
        first = next = e->FNumber;
      }
      for (; next < e->FNumber; ++next) body += "0000000000 65535 f\r\n";
      body += EntryLine(e);
      next = e->FNumber + 1;
    }
    flush();
    if (FTrailer && IsNumber(FTrailer->GetValue("XRefStm"))) {
      if (FHybridXRefStream) PutInteger(FTrailer, "XRefStm", FHybridXRefStream->GetWriteOffset());
      else FTrailer->RemoveKey("XRefStm");
      FTrailer->SetChanged(true);
    }
  } else {
    std::stable_sort(sorted.begin(), sorted.end(), [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) {
      return PDFObjectKey(a->FNumber, a->FGeneration) < PDFObjectKey(b->FNumber, b->FGeneration);
    });
    // Each run of consecutive numbers becomes one subsection: 4, 5, 6, 9 give "4 3" and "9 1". A
    // repeated number ends the run, as it is not one above its neighbour.
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i + 1;
      while (j < sorted.size() && sorted[j]->FNumber == sorted[j - 1]->FNumber + 1) ++j;
      std::string lines;
      int32_t first = sorted[i]->FNumber;
      int32_t n = int32_t(j - i);
      // A run from 1 is extended down to take in the head of the free list, so 1 and 2 are written
      // as "0 3".
      if (first == 1) {
        first = 0;
        ++n;
        lines = "0000000000 65535 f\r\n";
      }
      for (size_t k = i; k < j; ++k) lines += EntryLine(sorted[k]);
      Write(stream, Format("%d %d\r\n", first, n));
      Write(stream, lines);
      i = j;
    }
    // The closing table of a hybrid update has no entries but still needs a subsection line.
    if (sorted.empty()) Write(stream, "0 0\r\n");
  }
  Write(stream, "trailer\r\n");
  stream.WriteBytes(FTrailer->RawData());
  // x is where the "xref" keyword starts. A section that another one follows in the same update
  // can leave this out, so that the end of the file names the last one.
  if (!omitStartXRef) Write(stream, Format("\r\nstartxref\r\n%lld\r\n%%%%EOF", static_cast<long long>(x)));
  Write(stream, "\r\n");
}

// Writes the entries as a cross-reference stream and returns the object number the stream took,
// one above every number in use. Each row is six bytes: a type, a four-byte field and a one-byte
// field, matching the W array of 1, 4, 1.
int32_t TElPDFFile::WriteXRefStream(TElStream& stream, std::vector<TElPDFXrefEntry*>& entries, bool omitStartXRef) {
  int64_t x = stream.GetPosition();
  TElPDFStream* xs = CreatePDFStream(this);
  TElPDFDictionary* d = xs->GetDictionary();
  std::vector<TElPDFXrefEntry*> sorted(entries);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) { return a->FNumber < b->FNumber; });
  auto* index = new TElPDFArray(this);
  ByteArray rows;
  int64_t m = 0;
  for (TElPDFXrefEntry* e : sorted) {
    // Every entry is its own Index pair of number and count 1, so gaps in the numbers need no
    // filler rows.
    AddArrayInteger(index, e->FNumber);
    AddArrayInteger(index, 1);
    if (e->FCompressed) {
      rows.push_back(2);
      Put32(rows, uint64_t(e->FObjStmNumber));
      rows.push_back(uint8_t(e->FObjStmIndex));
    } else if (e->FOffset != 0) {
      rows.push_back(1);
      Put32(rows, uint64_t(e->FOffset));
      rows.push_back(0);
    } else {
      // A deleted object: free, with the generation a reuse would take.
      rows.push_back(0);
      Put32(rows, 0);
      rows.push_back(uint8_t(std::min(e->FGeneration + 1, 255)));
    }
    m = std::max<int64_t>(m, e->FNumber);
  }
  static const char* const kSkipped[] = {"Size", "Index", "W", "Length", "DecodeParms", "Filter", "Type"};
  for (int32_t i = 0; FTrailer && i < FTrailer->GetCount(); ++i) {
    std::string key = FTrailer->GetKey(i);
    TElPDFObject* v = FTrailer->GetItem(i);
    if (key == "Size") {
      // Size counts from 0, so a Size of 50 means numbers up to 49 are taken and the stream
      // becomes 50, even if the updates stop lower.
      if (auto* n = dynamic_cast<TElPDFReal*>(v)) m = std::max<int64_t>(m, n->GetIntValue() - 1);
      continue;
    }
    // The skipped keys describe the stream itself and are set for it separately. The others are
    // cloned, so the trailer keeps its own values.
    if (std::find(std::begin(kSkipped), std::end(kSkipped), key) != std::end(kSkipped) || !v) continue;
    d->AddEntry(key, v->Clone());
  }
  int32_t n = int32_t(m + 1);
  // The stream lists itself last, at x, where its "obj" line is about to be written. Nothing may
  // be written between reading x and that line.
  AddArrayInteger(index, n);
  AddArrayInteger(index, 1);
  rows.push_back(1);
  Put32(rows, uint64_t(x));
  rows.push_back(0);
  xs->SetData(rows);
  d->AddEntry("Index", index);
  auto* w = new TElPDFArray(this);
  AddArrayInteger(w, 1);
  AddArrayInteger(w, 4);
  AddArrayInteger(w, 1);
  d->AddEntry("W", w);
  SetDictName(d, "Type", "XRef");
  SetDictInteger(d, "Size", int64_t(n) + 1);
  d->SetTrailingData(GetLineEnd());
  d->SetChanged(true);
  // The object's frame is written by hand, because xs is a bare stream with no indirect object
  // around it.
  Write(stream, Format("%d 0 obj", n));
  stream.WriteBytes(GetLineEnd());
  xs->SaveToStream(stream);
  Write(stream, "endobj");
  stream.WriteBytes(GetLineEnd());
  if (!omitStartXRef) {
    Write(stream, "startxref");
    stream.WriteBytes(GetLineEnd());
    Write(stream, Format("%lld", static_cast<long long>(x)));
    stream.WriteBytes(GetLineEnd());
    Write(stream, "%%EOF\r\n");
  }
  return n;
}

}  // namespace ovik
