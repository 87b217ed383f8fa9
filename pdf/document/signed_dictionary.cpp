// A signature's dictionary judged by the revision the signature covers: a
// later revision may write the dictionary again, but only as the signed
// revision holds it. A dictionary changed or added later is no signed one,
// whatever its ranges and /Contents say.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>

#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/signed_revision.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {
std::atomic<int64_t> gBlockCacheBytes{0};

// `end` less the blanks and the one line end (LF, CR or CR LF) the bytes
// before it end with.
int64_t LineTextEnd(TElStream& stream, int64_t end) {
  const int64_t from = std::max<int64_t>(0, end - 64);
  if (end <= 0 || end > stream.GetSize()) return end;
  const int64_t keep = stream.GetPosition();
  stream.SetPosition(from);
  const ByteArray tail = stream.ReadBytes(end - from);
  stream.SetPosition(keep);
  if (int64_t(tail.size()) != end - from) return end;
  size_t at = tail.size();
  if (at > 0 && tail[at - 1] == '\n') --at;
  if (at > 0 && tail[at - 1] == '\r') --at;
  while (at > 0 && IsPDFWhiteSpace(tail[at - 1]) && tail[at - 1] != '\r' && tail[at - 1] != '\n') --at;
  return from + int64_t(at);
}
}  // namespace

int64_t TElPDFBlockCache::HeldBytes() noexcept { return gBlockCacheBytes.load(); }

void TElPDFBlockCache::Forget() {
  gBlockCacheBytes -= FBytes;
  FBlocks.clear();
  FBytes = 0;
}

void TElPDFBlockCache::Release() {
  Forget();
  FMaxBytes = 0;
}

int64_t TElPDFBlockCache::Read(int64_t position, void* buffer, int64_t count) {
  if (position < 0 || count <= 0) return 0;
  const int64_t index = position / kBlockSize;
  auto at = FBlocks.find(index);
  if (at == FBlocks.end()) {
    if (FBytes + kBlockSize > FMaxBytes) Forget();
    ByteArray block;
    block.resize(size_t(kBlockSize));
    const int64_t was = FSource.GetPosition();
    FSource.SetPosition(index * kBlockSize);
    const int64_t n = FSource.Read(block.data(), kBlockSize);
    FSource.SetPosition(was);
    block.resize(size_t(std::max<int64_t>(n, 0)));
    FBytes += int64_t(block.size());
    gBlockCacheBytes += int64_t(block.size());
    at = FBlocks.emplace(index, std::move(block)).first;
  }
  const ByteArray& block = at->second;
  const int64_t from = position - index * kBlockSize;
  if (from >= int64_t(block.size())) return 0;
  const int64_t n = std::min(count, int64_t(block.size()) - from);
  std::memcpy(buffer, block.data() + from, size_t(n));
  return n;
}

int64_t TElPDFPrefixStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPos >= FSize) return 0;
  count = std::min(count, FSize - FPos);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = FBlocks->Read(FPos, out + done, count - done);
    if (n <= 0) break;
    done += n;
    FPos += n;
  }
  return done;
}

int64_t TElPDFPrefixStream::Write(const void*, int64_t) { throw EWriteError("Stream write error"); }

int64_t TElPDFPrefixStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : FSize;
  FPos = std::max<int64_t>(base + offset, 0);
  return FPos;
}

void TElPDFPrefixStream::SetSize(int64_t) { throw EWriteError("Stream write error"); }

namespace {

// Whether an object of the document as it stands and one of the signed
// revision say the same: numbers by value, strings by their bytes (hex or
// literal alike), names decoded, a reference by what it reaches in its own
// file, a direct value and a reference to an equal one alike. A /Data
// entry (a reference's digested object, which later revisions may change
// as the signature allows) must reach the same object number. Entries
// whose value is null count as absent.
class TSignedComparison {
public:
  explicit TSignedComparison(int64_t limit) : FLeft(limit) {}

  bool Same(TElPDFObject* a, TElPDFObject* b, int depth) {
    // Too deep to follow is as unfinished as too wide: no verdict either way.
    if (depth > PDF_MAX_NESTING) FLeft = -1;
    if (--FLeft < 0) return false;
    if (a == b) return true;
    TElPDFRef* ra = a ? a->AsReference() : nullptr;
    TElPDFRef* rb = b ? b->AsReference() : nullptr;
    if (ra || rb) {
      TElPDFIndirect* ia = ra ? ra->GetIndirect() : nullptr;
      TElPDFIndirect* ib = rb ? rb->GetIndirect() : nullptr;
      if ((ra && !ia) || (rb && !ib))
        return ra && rb && !ia && !ib && ra->GetNumber() == rb->GetNumber() &&
               ra->GetGeneration() == rb->GetGeneration();
      TElPDFObject* va = ia ? ia->GetValue() : a;
      TElPDFObject* vb = ib ? ib->GetValue() : b;
      if (!ia || !ib) return Same(va, vb, depth + 1);
      // A pair met again while it is compared holds by assumption: the
      // first meeting decides.
      const auto key = std::make_pair(ia, ib);
      if (auto at = FPairs.find(key); at != FPairs.end()) return at->second;
      FPairs[key] = true;
      const bool same = Same(va, vb, depth + 1);
      FPairs[key] = same;
      return same;
    }
    if (!a || !b) return false;
    auto* da = PDFCast<TElPDFDictionary>(a);
    auto* db = PDFCast<TElPDFDictionary>(b);
    if (da || db) return da && db && SameEntries(da, db, depth, nullptr);
    auto* sa = PDFCast<TElPDFStream>(a);
    auto* sb = PDFCast<TElPDFStream>(b);
    if (sa || sb)
      return sa && sb && Same(sa->GetDictionary(), sb->GetDictionary(), depth + 1) &&
             sa->GetEncodedData() == sb->GetEncodedData();
    auto* aa = PDFCast<TElPDFArray>(a);
    auto* ab = PDFCast<TElPDFArray>(b);
    if (aa || ab) {
      if (!aa || !ab || aa->GetCount() != ab->GetCount()) return false;
      for (int32_t i = 0; i < aa->GetCount(); ++i)
        if (!Same(aa->GetItem(i), ab->GetItem(i), depth + 1)) return false;
      return true;
    }
    if (auto* na = PDFCast<TElPDFReal>(a)) {
      auto* nb = PDFCast<TElPDFReal>(b);
      return nb && na->GetValue() == nb->GetValue();
    }
    if (auto* na = PDFCast<TElPDFName>(a)) {
      auto* nb = PDFCast<TElPDFName>(b);
      if (!nb) return false;
      const std::string x = na->GetName(), y = nb->GetName();
      return x == y && (!x.empty() || RawEqual(a, b));
    }
    if (auto* ta = dynamic_cast<TElPDFString*>(a)) {
      auto* tb = dynamic_cast<TElPDFString*>(b);
      if (!tb) return false;
      const ByteArray x = ta->GetValue(), y = tb->GetValue();
      if (ta->GetInvalid() || tb->GetInvalid()) return ta->GetInvalid() && tb->GetInvalid() && RawEqual(a, b);
      return x == y;
    }
    if (auto* ba = dynamic_cast<TElPDFBoolean*>(a)) {
      auto* bb = dynamic_cast<TElPDFBoolean*>(b);
      return bb && ba->GetValue() == bb->GetValue();
    }
    if (dynamic_cast<TElPDFNull*>(a)) return dynamic_cast<TElPDFNull*>(b) != nullptr;
    return std::string_view(a->ClassName()) == b->ClassName() && RawEqual(a, b);
  }

  // Entry by entry, every entry of a key in order; the keys that differ
  // go to `differing` ("/Key", in the order they stand in `a`, then those
  // only `b` holds) when it is given, else the first difference ends.
  bool SameEntries(TElPDFDictionary* a, TElPDFDictionary* b, int depth, std::vector<std::string>* differing) {
    std::vector<std::string> keys;
    std::map<std::string, std::pair<std::vector<TElPDFObject*>, std::vector<TElPDFObject*>>> entries;
    auto collect = [&](TElPDFDictionary* d, bool first) {
      for (int32_t i = 0; i < d->GetCount(); ++i) {
        TElPDFObject* v = d->GetItem(i);
        if (dynamic_cast<TElPDFNull*>(v)) continue;
        const std::string key(d->GetKeyText(i));
        auto [at, added] = entries.try_emplace(key);
        if (added) keys.push_back(key);
        (first ? at->second.first : at->second.second).push_back(v);
      }
    };
    collect(a, true);
    collect(b, false);
    bool same = true;
    for (const std::string& key : keys) {
      const auto& [x, y] = entries[key];
      bool equal = x.size() == y.size();
      for (size_t i = 0; equal && i < x.size(); ++i)
        equal = key == "Data" ? SameTarget(x[i], y[i]) : Same(x[i], y[i], depth + 1);
      if (equal) continue;
      same = false;
      if (!differing) return false;
      differing->push_back("/" + key);
    }
    return same;
  }

  bool Exhausted() const noexcept { return FLeft < 0; }

private:
  static bool RawEqual(TElPDFObject* a, TElPDFObject* b) {
    const ByteSpan x = a->RawData(), y = b->RawData();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }
  static bool SameTarget(TElPDFObject* a, TElPDFObject* b) {
    TElPDFRef* ra = a->AsReference();
    TElPDFRef* rb = b->AsReference();
    return ra && rb && ra->GetNumber() == rb->GetNumber() && ra->GetGeneration() == rb->GetGeneration();
  }

  int64_t FLeft;
  std::map<std::pair<TElPDFIndirect*, TElPDFIndirect*>, bool> FPairs;
};

}  // namespace

TElPDFIndirect* HolderOf(TElPDFObject* object, std::vector<std::string>& path) {
  path.clear();
  TElPDFObject* at = object;
  for (int depth = 0; at && depth < PDF_MAX_NESTING; ++depth) {
    TElPDFObject* parent = at->GetParent();
    if (auto* holder = PDFCast<TElPDFIndirect>(parent)) return holder;
    auto* d = PDFCast<TElPDFDictionary>(parent);
    if (!d) return nullptr;
    int32_t i = 0;
    while (i < d->GetCount() && d->GetItem(i) != at) ++i;
    if (i == d->GetCount()) return nullptr;
    path.emplace_back(d->GetKeyText(i));
    at = d;
  }
  return nullptr;
}

TElPDFObject* PlaceIn(TElPDFFile& file, TElPDFIndirect* holder, const std::vector<std::string>& path) {
  TElPDFRef* ref = file.FindObject(holder->GetNumber(), holder->GetGeneration());
  TElPDFIndirect* there = ref ? ref->GetIndirect() : nullptr;
  TElPDFObject* at = there ? there->GetValue() : nullptr;
  for (auto key = path.rbegin(); key != path.rend() && at; ++key) {
    auto* d = PDFCast<TElPDFDictionary>(ResolvePDFObject(at));
    at = d ? d->GetValue(*key) : nullptr;
  }
  return at;
}

int64_t StringOffsetInFile(TElPDFFile& file, TElPDFObject* string) {
  TElPDFIndirect* holder = nullptr;
  TElPDFObject* at = string;
  for (int depth = 0; at && !holder && depth < PDF_MAX_NESTING; ++depth)
    holder = PDFCast<TElPDFIndirect>(at = at->GetParent());
  if (!holder || !holder->GetInObjectStream()) return string->GetSourceOffset();
  if (file.IsEncrypted()) return -1;
  TElPDFRef* ref = file.FindObject(holder->GetObjectStreamNumber(), 0);
  TElPDFIndirect* ind = ref ? ref->GetIndirect() : nullptr;
  auto* stream = ind ? PDFCast<TElPDFStream>(ind->GetValue()) : nullptr;
  TElPDFDictionary* dict = stream ? stream->GetDictionary() : nullptr;
  if (!dict || dict->GetValue("Filter") || stream->GetInMemory() || stream->GetDataOffset() < 0) return -1;
  return stream->GetDataOffset() + string->GetSourceOffset();
}

void DecryptSignedStrings(TElPDFDictionary* dict, TElPDFSecurityHandler& handler, int64_t limit) {
  std::vector<TElPDFObject*> plain;
  TElPDFDocument::AddUnencryptedSignatureStrings(dict, GetDictName(dict, "Type", "", false), plain);
  std::unordered_set<TElPDFObject*> seen;
  std::vector<TElPDFObject*> work{dict};
  while (!work.empty() && limit-- > 0) {
    TElPDFObject* o = work.back();
    work.pop_back();
    if (!o || !seen.insert(o).second) continue;
    if (TElPDFRef* r = o->AsReference()) {
      if (TElPDFIndirect* ind = r->GetIndirect()) work.push_back(ind->GetValue());
    } else if (auto* s = PDFCast<TElPDFStream>(o)) {
      work.push_back(s->GetDictionary());
    } else if (auto* a = PDFCast<TElPDFArray>(o)) {
      const bool dictionary = PDFCast<TElPDFDictionary>(a) != nullptr;
      for (int32_t i = 0; i < a->GetCount(); ++i)
        if (!dictionary || a->GetKeyText(i) != "Data") work.push_back(a->GetItem(i));
    } else if (dynamic_cast<TElPDFString*>(o) && std::find(plain.begin(), plain.end(), o) == plain.end()) {
      TElPDFIndirect* holder = nullptr;
      TElPDFObject* at = o;
      for (int depth = 0; at && !holder && depth < PDF_MAX_NESTING; ++depth)
        holder = PDFCast<TElPDFIndirect>(at = at->GetParent());
      if (holder && !holder->GetInObjectStream()) handler.DecryptObject(o);
    }
  }
}

TElPDFDictionary* TElPDFDocument::JudgeSignedDictionary(TElPDFSignature& sig,
                                                        std::shared_ptr<TElPDFSignedRevision>* keep) {
  sig.FSignedDictionaryState = psdUnreadable;
  sig.FChangedEntries.clear();
  TElPDFDictionary* dict = sig.FSignatureDictionary;
  const int64_t end = sig.GetSignedRevisionEnd();
  if (!dict || end < 0) return nullptr;
  try {
    std::vector<std::string> path;
    TElPDFIndirect* holder = HolderOf(dict, path);
    if (!holder) return nullptr;
    // A signature over the whole file signed the objects read; otherwise
    // its revision is read anew, from its own sections.
    TElPDFFile* file = FPDFFile.get();
    std::shared_ptr<TElPDFSignedRevision> revision;
    if (end != file->GetStream()->GetSize() || file->GetRebuilt()) {
      revision = ReadRevision(end);
      file = &revision->GetFile();
    }
    auto* signedDict = PDFCast<TElPDFDictionary>(ResolvePDFObject(PlaceIn(*file, holder, path)));
    // The dictionary the ranges were made for holds its /Contents in their gap.
    auto* contents = signedDict ? dynamic_cast<TElPDFString*>(ResolvePDFObject(signedDict->GetValue("Contents")))
                                : nullptr;
    if (!contents || StringOffsetInFile(*file, contents) != sig.GetByteRange(0).FLength) {
      sig.FSignedDictionaryState = psdAdded;
      return nullptr;
    }
    if (signedDict == dict) {
      sig.FSignedDictionaryState = psdUnchanged;
      return nullptr;
    }
    if (revision) DecryptRevisionStrings(signedDict);
    TSignedComparison compare(FSignedDictionaryWorkLimit);
    std::vector<std::string> differing;
    compare.SameEntries(dict, signedDict, 0, &differing);
    if (compare.Exhausted()) {
      sig.FSignedDictionaryState = psdUnreadable;
      return nullptr;
    }
    if (differing.empty()) {
      sig.FSignedDictionaryState = psdUnchanged;
      return nullptr;
    }
    sig.FSignedDictionaryState = psdChanged;
    sig.FChangedEntries = JoinStrings(differing, ", ");
    if (keep) *keep = std::move(revision);
    return signedDict;
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    sig.FSignedDictionaryState = psdUnreadable;
    return nullptr;
  }
}

std::unique_ptr<TElPDFSignature> TElPDFDocument::SignedRecord(std::unique_ptr<TElPDFSignature> sig,
                                                              TElPDFDictionary* field) {
  std::shared_ptr<TElPDFSignedRevision> revision;
  TElPDFDictionary* signedDict = JudgeSignedDictionary(*sig, &revision);
  // Ranges that cover no revision are refused as they are.
  if (sig->FSignedDictionaryState == psdUnchanged || sig->GetSignedRevisionEnd() < 0) return sig;
  if (signedDict) {
    try {
      auto read = std::make_unique<TElPDFSignature>(this);
      ReadSignatureDictionary(signedDict, field, *read);
      read->FSignatureDictionary = sig->FSignatureDictionary;
      read->FSignedDictionaryState = sig->FSignedDictionaryState;
      read->FChangedEntries = sig->FChangedEntries;
      read->HoldSignedRevision(std::move(revision));
      return read;
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
  }
  sig->ClearDictionaryValues();
  return sig;
}

std::shared_ptr<TElPDFSignedRevision> TElPDFDocument::ReadRevision(int64_t end, int64_t chainFrom,
                                                                   size_t* sectionsRead) {
  // Ends on one line that differ only by the blanks and the line end
  // after its text are one revision: the ranges that take in the rest of
  // a marker's line, and the revision's own end at the marker, read it once.
  int64_t key = end;
  const bool shared = FKeepRevisions && chainFrom < 0;
  if (shared) {
    key = LineTextEnd(*FPDFFile->GetStream(), end);
    if (auto at = FReadRevisions.find(key); at != FReadRevisions.end()) return at->second;
  }
  // The revisions of one reading share the blocks they read.
  std::shared_ptr<TElPDFBlockCache> blocks = FKeepRevisions ? FRevisionBlocks : nullptr;
  if (!blocks) blocks = std::make_shared<TElPDFBlockCache>(*FPDFFile->GetStream(), FRevisionCacheLimit);
  if (FKeepRevisions) FRevisionBlocks = blocks;
  auto revision = std::make_shared<TElPDFSignedRevision>(blocks, end);
  TElPDFFile& file = revision->GetFile();
  file.SetChainFrom(chainFrom);
  // They share the tables of the sections they read too.
  if (FKeepRevisions) {
    if (!FRevisionSections) FRevisionSections = std::make_shared<TElPDFSectionIndex>();
    file.SetSectionIndex(FRevisionSections);
  }
  file.SetMaxInflatedStreamSize(FPDFFile->GetMaxInflatedStreamSize());
  file.SetMaxInflatedTotalSize(FPDFFile->GetMaxInflatedTotalSize());
  struct Count {
    TElPDFFile& file;
    size_t* into;
    ~Count() {
      if (into) *into = file.GetSectionsRead();
    }
  } count{file, sectionsRead};
  file.Load();
  if (FDecrypted && FEncryptionHandler) {
    TElPDFSecurityHandler* handler = FEncryptionHandler;
    file.SetDecryptHook([handler](TElPDFObject& o) { handler->DecryptObject(&o); });
  }
  if (shared) FReadRevisions[key] = revision;
  return revision;
}

void TElPDFDocument::DecryptRevisionStrings(TElPDFDictionary* dict) {
  if (!FDecrypted || !FEncryptionHandler || !dict) return;
  // A revision read once is shared: its strings are decrypted once.
  if (FKeepRevisions && !FDecryptedRevisionDicts.emplace(dict, true).second) return;
  DecryptSignedStrings(dict, *FEncryptionHandler, FSignedDictionaryWorkLimit);
}

}  // namespace ovik
