#include "asn1/tag_tree.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

#include "asn1/tree_store.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

// Loaded trees hold millions of nodes: keep them at these sizes.
static_assert(sizeof(TElASN1DataSource) == 24);
static_assert(sizeof(TElASN1CustomTag) == 24);
static_assert(sizeof(TElASN1SimpleTag) == 48);
static_assert(sizeof(TElASN1ConstrainedTag) == 48);

int32_t MaxASN1TreeDepth = 256;
int64_t MaxASN1BufferLength = 0x2000000;
bool ASN1UseGlobalTagCache = true;

namespace {

constexpr int32_t kCopyPiece = 32768;

[[noreturn]] void InternalError() { throw EElASN1Error(SB_ASN1_ERROR_INTERNAL, "Internal error"); }

// Writes DER length octets at p; returns their number.
int32_t PutLength(uint8_t* p, int64_t len) {
  uint64_t v = uint64_t(len);
  if (v < 0x80) {
    p[0] = uint8_t(v);
    return 1;
  }
  int32_t n = DERLengthSize(len) - 1;
  p[0] = uint8_t(0x80 + n);
  for (int32_t i = n; i >= 1; --i) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
  return n + 1;
}

void WriteAll(TElStream* s, const void* p, int64_t n) {
  if (n > 0) s->WriteBuffer(p, n);
}

}  // namespace

int32_t DERLengthSize(int64_t Length) noexcept {
  uint64_t v = uint64_t(Length);
  if (v < 0x80) return 1;
  int32_t n = 0;
  while (v) {
    ++n;
    v >>= 8;
  }
  return n + 1;
}

ByteArray DERLengthOctets(int64_t Length) {
  uint8_t tmp[9];
  int32_t n = PutLength(tmp, Length);
  return ByteArray(tmp, tmp + n);
}

// --- data source -------------------------------------------------------------

TElASN1DataSource::~TElASN1DataSource() {
  if (!FView) delete FExt;
}

TElASN1DataSource::Ext& TElASN1DataSource::MakeExt() {
  if (FView) {
    const ASN1SharedInput* in = FInput;
    FView = false;
    FExt = nullptr;
    auto e = std::make_unique<Ext>();
    e->Bytes = in->Bytes;
    e->Lender = in->Root;
    FExt = e.release();
  } else if (!FExt) {
    FExt = new Ext();
  }
  return *FExt;
}

const ByteArray* TElASN1DataSource::Bytes() const noexcept {
  if (FView) return FInput->Bytes.get();
  return FExt ? FExt->Bytes.get() : nullptr;
}

void TElASN1DataSource::InitView(const ASN1SharedInput* Input, TElASN1DataSourceKind Kind, int64_t Offset,
                                 int64_t Size) noexcept {
  if (!FView) delete FExt;
  FView = true;
  FInput = Input;
  FKind = Kind;
  FOffset = Offset;
  FSize = Size;
  if (Kind == dskMemory) {
    // As InitShared: a slice outside the bytes is cut to what is there
    // (a borrowed one fails when read).
    int64_t have = int64_t(Input->Bytes->size());
    FOffset = std::clamp<int64_t>(Offset, 0, have);
    FSize = std::clamp<int64_t>(Size, 0, have - FOffset);
  }
  FUnknownSize = false;
  FCallbackWritesContent = false;
}

void TElASN1DataSource::Init(ByteSpan Bytes) { InitBytes(ToByteArray(Bytes)); }

void TElASN1DataSource::InitBytes(ByteArray&& Bytes) {
  int64_t size = int64_t(Bytes.size());
  InitShared(size ? std::make_shared<const ByteArray>(std::move(Bytes)) : nullptr, 0, size);
}

void TElASN1DataSource::InitShared(std::shared_ptr<const ByteArray> Bytes, int64_t Offset, int64_t Size) {
  // A view holds no callback: it is simply dropped.
  if (FView) {
    FView = false;
    FExt = nullptr;
  }
  if (Bytes || FExt) {
    Ext& e = MakeExt();
    e.Bytes = std::move(Bytes);
    e.Stream = nullptr;
    e.Lender = nullptr;
  }
  FKind = dskMemory;
  // A slice outside the bytes is cut to what is there.
  const ByteArray* b = this->Bytes();
  int64_t have = b ? int64_t(b->size()) : 0;
  FOffset = std::clamp<int64_t>(Offset, 0, have);
  FSize = std::clamp<int64_t>(Size, 0, have - FOffset);
  FUnknownSize = false;
  FCallbackWritesContent = false;
}

ByteSpan TElASN1DataSource::MemoryRegion() const noexcept {
  const ByteArray* b = Bytes();
  if (!b || FSize <= 0) return {};
  return ByteSpan(b->data() + FOffset, size_t(FSize));
}

void TElASN1DataSource::InitBuffer(const void* Buffer, int64_t Length) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  InitBytes(Length > 0 && p ? ByteArray(p, p + Length) : ByteArray());
}

void TElASN1DataSource::InitStream(TElStream* Stream, int64_t Offset, int64_t Size) {
  InitBytes(ByteArray());
  FKind = dskStreamRegion;
  MakeExt().Stream = Stream;
  FOffset = Offset;
  if (Size == 0 && Stream) Size = std::max<int64_t>(0, Stream->GetSize() - Offset);
  FSize = Size;
}

void TElASN1DataSource::InitVirtual(int64_t Size) {
  InitBytes(ByteArray());
  FKind = dskVirtual;
  FSize = Size;
}

void TElASN1DataSource::InitBorrowed(TElASN1ConstrainedTag* LendingTag, int64_t Offset, int64_t Size) {
  bool unknown = FUnknownSize, cb = FCallbackWritesContent;
  InitBytes(ByteArray());
  FUnknownSize = unknown;
  FCallbackWritesContent = cb;
  FKind = dskBorrowed;
  Ext& e = MakeExt();
  e.Lender = LendingTag;
  e.Bytes = LendingTag ? LendingTag->GetRetainedInput() : nullptr;
  FOffset = Offset;
  FSize = Size;
}

TElASN1DataSource::LeafSettings& TElASN1DataSource::MakeLeafSettings() {
  Ext& e = MakeExt();
  if (!e.Leaf) e.Leaf = std::make_unique<LeafSettings>();
  return *e.Leaf;
}

void TElASN1DataSource::SetOnRead(TElASN1DataSourceReadEvent Handler) {
  if (Handler)
    MakeExt().OnRead = std::make_unique<TElASN1DataSourceReadEvent>(std::move(Handler));
  else if (!FView && FExt)
    FExt->OnRead.reset();
}

int64_t TElASN1DataSource::GetSize() const {
  return FSize;
}

ByteSpan TElASN1DataSource::BorrowedRegion() const {
  const TElASN1ConstrainedTag* lender = FView ? FInput->Root : FExt ? FExt->Lender : nullptr;
  const ByteArray* b = Bytes();
  if (!lender || !b || FOffset < 0 || FSize < 0 || uint64_t(FOffset) > b->size() ||
      uint64_t(FSize) > b->size() - uint64_t(FOffset))
    InternalError();
  return ByteSpan(b->data() + FOffset, size_t(FSize));
}

bool TElASN1DataSource::PlainContent(ByteSpan& Out) const {
  if (FUnknownSize) return false;
  if (FKind == dskMemory) {
    Out = MemoryRegion();
    return true;
  }
  if (FKind == dskBorrowed) {
    Out = BorrowedRegion();
    return true;
  }
  return false;
}

int32_t TElASN1DataSource::Read(void* Buffer, int32_t Count, int64_t Offset) const {
  if (Count <= 0 || Offset < 0) return 0;
  switch (FKind) {
    case dskMemory: {
      ByteSpan r = MemoryRegion();
      if (uint64_t(Offset) >= r.size()) return 0;
      int64_t n = std::min<int64_t>(Count, int64_t(r.size()) - Offset);
      std::memcpy(Buffer, r.data() + Offset, size_t(n));
      return int32_t(n);
    }
    case dskStreamRegion: {
      TElStream* stream = GetStream();
      if (!stream) return 0;
      if (FUnknownSize) return int32_t(stream->Read(Buffer, Count));
      if (Offset >= FSize) return 0;
      int64_t n = std::min<int64_t>(FSize - Offset, Count);
      stream->Seek(FOffset + Offset, soBeginning);
      return int32_t(std::max<int64_t>(0, stream->Read(Buffer, n)));
    }
    case dskVirtual: {
      const TElASN1DataSourceReadEvent* onRead = GetOnRead();
      if (FCallbackWritesContent || !onRead) return 0;
      int32_t result = 0;
      (*onRead)(const_cast<TElASN1DataSource*>(this), Offset, Buffer, Count, result);
      return std::clamp(result, 0, Count);
    }
    case dskBorrowed: {
      ByteSpan r = BorrowedRegion();
      if (uint64_t(Offset) >= r.size()) return 0;
      int64_t n = std::min<int64_t>(int64_t(r.size()) - Offset, Count);
      std::memcpy(Buffer, r.data() + Offset, size_t(n));
      return int32_t(n);
    }
  }
  return 0;
}

ByteArray TElASN1DataSource::ToBuffer() const {
  switch (FKind) {
    case dskMemory: {
      ByteSpan r = MemoryRegion();
      return ByteArray(r.begin(), r.end());
    }
    case dskStreamRegion: {
      TElStream* stream = GetStream();
      if (!stream) return {};
      if (FUnknownSize) {
        ByteArray out;
        uint8_t buf[kCopyPiece];
        for (;;) {
          int64_t n = stream->Read(buf, kCopyPiece);
          if (n <= 0) break;
          out.insert(out.end(), buf, buf + n);
        }
        return out;
      }
      stream->Seek(FOffset, soBeginning);
      // Never trust the recorded size for the allocation beyond what the stream holds.
      int64_t avail = std::max<int64_t>(0, stream->GetSize() - FOffset);
      ByteArray out(static_cast<size_t>(std::clamp<int64_t>(FSize, 0, avail)));
      int64_t got = out.empty() ? 0 : stream->Read(out.data(), int64_t(out.size()));
      out.resize(size_t(std::max<int64_t>(0, got)));
      return out;
    }
    case dskVirtual: {
      const TElASN1DataSourceReadEvent* onRead = GetOnRead();
      if (FCallbackWritesContent || !onRead || FSize <= 0) return {};
      ByteArray out(static_cast<size_t>(FSize));
      int64_t done = 0;
      while (done < FSize) {
        int32_t want = int32_t(std::min<int64_t>(FSize - done, std::numeric_limits<int32_t>::max()));
        int32_t result = 0;
        (*onRead)(const_cast<TElASN1DataSource*>(this), done, out.data() + done, want, result);
        if (result <= 0) break;
        done += std::min(result, want);
      }
      out.resize(size_t(done));
      return out;
    }
    case dskBorrowed: {
      ByteSpan r = BorrowedRegion();
      return ByteArray(r.begin(), r.end());
    }
  }
  return {};
}

void TElASN1DataSource::Clone(TElASN1DataSource& Target) const {
  if (&Target == this) return;
  Target.InitBytes(ByteArray());
  Target.FKind = FKind;
  Target.FUnknownSize = FUnknownSize;
  Target.FCallbackWritesContent = FCallbackWritesContent;
  switch (FKind) {
    case dskMemory:
    case dskBorrowed: {
      // Never changed in place: sharing is a copy. A view hands on the
      // reference its tree holds, so the clone may outlive that tree.
      const std::shared_ptr<const ByteArray>* bytes = FView ? &FInput->Bytes : FExt ? &FExt->Bytes : nullptr;
      TElASN1ConstrainedTag* lender = FView ? FInput->Root : FExt ? FExt->Lender : nullptr;
      if (FKind == dskMemory) lender = nullptr;
      if ((bytes && *bytes) || lender) {
        Ext& e = Target.MakeExt();
        if (bytes) e.Bytes = *bytes;
        e.Lender = lender;
      }
      Target.FOffset = FOffset;
      Target.FSize = FSize;
      break;
    }
    case dskVirtual:
      Target.FSize = FSize;
      Target.SetOnRead(GetOnRead() ? *GetOnRead() : TElASN1DataSourceReadEvent());
      break;
    case dskStreamRegion:
      Target.MakeExt().Stream = GetStream();
      Target.FOffset = FOffset;
      Target.FSize = FSize;
      break;
  }
}

void TElASN1DataSource::CloneAsVirtual(TElASN1DataSource& Target) const {
  if (&Target == this) return;
  int64_t size = FKind == dskVirtual ? Target.GetSize() : GetSize();
  std::unique_ptr<TElASN1DataSourceReadEvent> cb;
  if (!Target.FView && Target.FExt) cb = std::move(Target.FExt->OnRead);
  Target.InitVirtual(size);
  if (cb) Target.MakeExt().OnRead = std::move(cb);
  Target.FUnknownSize = FUnknownSize;
  Target.FCallbackWritesContent = FCallbackWritesContent;
}

// --- custom tag ---------------------------------------------------------------

int64_t TElASN1CustomTag::GetContentSize() const {
  return GetIsConstrained() ? int64_t(FTotalSize) - FHeaderSize : 0;
}

void TElASN1CustomTag::SetContentSize(int64_t v) {
  if (GetIsConstrained()) FTotalSize = FHeaderSize + v;
}

TElASN1CustomTag* TElASN1CustomTag::GetRoot() const noexcept {
  if (GetIsConstrained()) return static_cast<const TElASN1ConstrainedTag*>(this)->GetRootTag();
  const TElASN1DataSource* ds = static_cast<const TElASN1SimpleTag*>(this)->GetDataSource();
  return ds->FView ? ds->FInput->Root : nullptr;
}

void TElASN1CustomTag::CheckReadOnly() const {
  if (FReadOnly) throw EElASN1Error(SB_ASN1_ERROR_READ_ONLY, "Cannot modify a read-only tag");
}

ByteArray TElASN1CustomTag::EncodeHeader(int64_t ContentLength) const {
  uint8_t tmp[10];
  tmp[0] = FTagId;
  int32_t n = PutLength(tmp + 1, ContentLength);
  return ByteArray(tmp, tmp + n + 1);
}

// Whole-tree saving: every constructed tag is measured once (SaveToBuffer
// asks each level again), contents lengths kept in pre-order; then the tree
// goes out in one pass, into a buffer of the measured size or through a
// buffer of its own into a stream.
// Content lengths of constructed tags in pre-order, four octets each (a
// length past 32 bits is kept aside), in pieces rather than one growing
// array: a large tree has millions.
class ASN1ContentLengths {
public:
  size_t Add() {
    FShort.push_back(0);
    return FShort.size() - 1;
  }
  void Set(size_t slot, int64_t v) {
    if (v >= 0 && v < kLong) {
      FShort[slot] = uint32_t(v);
      return;
    }
    FShort[slot] = kLong;
    FLong[slot] = v;
  }
  int64_t operator[](size_t slot) const {
    const uint32_t v = FShort[slot];
    return v != kLong ? int64_t(v) : FLong.at(slot);
  }

private:
  static constexpr uint32_t kLong = 0xFFFFFFFF;
  std::deque<uint32_t> FShort;
  std::unordered_map<size_t, int64_t> FLong;
};

struct ASN1TreeWriter {
  static constexpr size_t kStreamPiece = 65536;

  const ASN1ContentLengths& Lens;
  size_t K = 0;
  uint8_t* P;
  uint8_t* End;
  TElStream* Stream = nullptr;
  ByteArray Piece;

  ASN1TreeWriter(const ASN1ContentLengths& lens, uint8_t* p, uint8_t* end) : Lens(lens), P(p), End(end) {}
  ASN1TreeWriter(const ASN1ContentLengths& lens, TElStream* stream)
      : Lens(lens), P(nullptr), End(nullptr), Stream(stream), Piece(kStreamPiece) {
    P = Piece.data();
    End = P + Piece.size();
  }

  // A leaf whose content is in memory and that has nothing else to do when
  // written; anything else goes through its own SaveToBuffer / SaveToStream.
  static bool Plain(const TElASN1SimpleTag* t, ByteSpan& content) {
    return !t->FDataSource.GetLeafSettings() && t->FDataSource.PlainContent(content);
  }

  static bool IsPlain(const TElASN1CustomTag* t) {
    ByteSpan unused;
    return Plain(static_cast<const TElASN1SimpleTag*>(t), unused);
  }

  // Walks below a constructed tag without recursion, so that saving the
  // deepest tree a load accepts fits a small thread stack.
  template <class Frame, class Open, class Leaf, class Close>
  static bool Walk(const TElASN1ConstrainedTag* top, Open open, Leaf leaf, Close close) {
    std::vector<Frame> stack;
    if (!open(top, stack)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.Next < f.Tag->GetCount()) {
        const TElASN1CustomTag* ch = f.Tag->GetField(f.Next++);
        if (ch->GetIsConstrained()) {
          if (!open(static_cast<const TElASN1ConstrainedTag*>(ch), stack)) return false;
        } else if (!leaf(ch, f)) {
          return false;
        }
        continue;
      }
      if (!close(stack)) return false;
    }
    return true;
  }

  struct Frame {
    const TElASN1ConstrainedTag* Tag;
    int32_t Next;
    size_t Slot;    // of its length in Lens
    int64_t Inner;  // octets of the children so far
  };

  // plain becomes false when the tree holds a leaf the stream form cannot
  // write in line.
  static int64_t Measure(const TElASN1CustomTag* t, ASN1ContentLengths& lens, bool& plain) {
    if (!t->GetIsConstrained()) {
      if (!IsPlain(t)) plain = false;
      return t->GetEncodedLen();
    }
    int64_t total = 0;
    Walk<Frame>(
        static_cast<const TElASN1ConstrainedTag*>(t),
        [&](const TElASN1ConstrainedTag* c, std::vector<Frame>& stack) {
          stack.push_back({c, 0, lens.Add(), 0});
          return true;
        },
        [&](const TElASN1CustomTag* leaf, Frame& f) {
          if (plain && !IsPlain(leaf)) plain = false;
          f.Inner += leaf->GetEncodedLen();
          return true;
        },
        [&](std::vector<Frame>& stack) {
          const Frame f = stack.back();
          stack.pop_back();
          lens.Set(f.Slot, f.Inner);
          int64_t len = Encoded(f.Tag->GetWriteHeader(), f.Tag->GetIndefiniteLength(), f.Inner);
          (stack.empty() ? total : stack.back().Inner) += len;
          return true;
        });
    return total;
  }

  void Flush() {
    if (Stream) WriteAll(Stream, Piece.data(), P - Piece.data());
    P = Piece.data();
  }

  bool Put(const uint8_t* d, size_t n) {
    if (size_t(End - P) >= n) {
      if (n) std::memcpy(P, d, n);
      P += n;
      return true;
    }
    if (!Stream) return false;
    Flush();
    if (n >= Piece.size()) {
      WriteAll(Stream, d, int64_t(n));
      return true;
    }
    std::memcpy(P, d, n);
    P += n;
    return true;
  }

  bool Header(uint8_t tagId, bool indefinite, int64_t length) {
    uint8_t h[10];
    h[0] = tagId;
    size_t n = 2;
    if (indefinite)
      h[1] = 0x80;
    else
      n = size_t(1 + PutLength(h + 1, length));
    return Put(h, n);
  }

  static int64_t Encoded(bool hdr, bool indef, int64_t s) {
    if (!hdr) return s;
    return indef ? s + 4 : s + 1 + DERLengthSize(s);
  }

  bool EndOfContents() {
    static const uint8_t z[2] = {0, 0};
    return Put(z, 2);
  }

  // False when a leaf wrote other than measured.
  bool WriteLeaf(const TElASN1CustomTag* t, int64_t& written) {
    const auto* st = static_cast<const TElASN1SimpleTag*>(t);
    ByteSpan content;
    if (Plain(st, content)) {
      bool hdr = st->GetWriteHeader(), indef = st->GetIndefiniteLength();
      if (hdr && !Header(st->GetTagId(), indef, int64_t(content.size()))) return false;
      if (!Put(content.data(), content.size())) return false;
      if (hdr && indef && !EndOfContents()) return false;
      written += Encoded(hdr, indef, int64_t(content.size()));
      return true;
    }
    if (Stream) return false;
    int64_t want = t->GetEncodedLen();
    int64_t room = End - P;
    if (want > room || !t->SaveToBuffer(P, room) || room != want) return false;
    P += room;
    written += room;
    return true;
  }

  // False when a tag wrote other than measured.
  bool Write(const TElASN1CustomTag* t) {
    int64_t written = 0;
    if (!t->GetIsConstrained()) return WriteLeaf(t, written);
    return Walk<Frame>(
        static_cast<const TElASN1ConstrainedTag*>(t),
        [&](const TElASN1ConstrainedTag* c, std::vector<Frame>& stack) {
          int64_t s = Lens[K];
          if (c->GetWriteHeader() && !Header(c->GetTagId(), c->GetIndefiniteLength(), s)) return false;
          stack.push_back({c, 0, K++, 0});
          return true;
        },
        [&](const TElASN1CustomTag* leaf, Frame& f) { return WriteLeaf(leaf, f.Inner); },
        [&](std::vector<Frame>& stack) {
          const Frame f = stack.back();
          stack.pop_back();
          int64_t s = Lens[f.Slot];
          bool hdr = f.Tag->GetWriteHeader(), indef = f.Tag->GetIndefiniteLength();
          if (f.Inner != s || (hdr && indef && !EndOfContents())) return false;
          if (!stack.empty()) stack.back().Inner += Encoded(hdr, indef, s);
          return true;
        });
  }
};

ByteArray TElASN1CustomTag::SaveToBytes() const {
  if (!GetHasUnknownSize()) {
    ASN1ContentLengths lens;
    bool plain = true;
    int64_t total = ASN1TreeWriter::Measure(this, lens, plain);
    ByteArray out(static_cast<size_t>(total));
    ASN1TreeWriter w(lens, out.data(), out.data() + total);
    if (w.Write(this) && w.P == out.data() + total) return out;
  }
  int64_t size = 0;
  SaveToBuffer(nullptr, size);
  ByteArray out(static_cast<size_t>(size));
  if (size > 0 && !SaveToBuffer(out.data(), size)) return {};
  out.resize(size_t(size));
  return out;
}

std::string TElASN1CustomTag::GetDescription() const {
  std::string s = Format("%8lld:d=%-2d hl=%-2d", (long long)FOffset, int(FDepth), int(FHeaderSize));
  if (FIndefiniteLength)
    s += "l=inf     ";
  else
    s += Format("l=%8lld", (long long)FTotalSize);
  s += ' ';
  s += GetIsConstrained() ? "cons" : "prim";
  s += ": ";
  s.append(size_t(std::max<int>(0, FDepth)), ' ');
  s += GetTagName(FTagId);
  return s;
}

// --- simple tag ----------------------------------------------------------------

void TElASN1SimpleTag::SetContent(ByteSpan Bytes) {
  CheckReadOnly();
  FDataSource.Init(Bytes);
}

void TElASN1SimpleTag::SetChunkSize(int32_t v) {
  if (!FDataSource.GetLeafSettings() && v == 0) return;
  FDataSource.MakeLeafSettings().ChunkSize = v;
}

void TElASN1SimpleTag::SetOnBeforeContentWrite(TElASN1TagWriteEvent Handler) {
  FDataSource.MakeLeafSettings().Before = std::move(Handler);
}

void TElASN1SimpleTag::SetOnAfterContentWrite(TElASN1TagWriteEvent Handler) {
  FDataSource.MakeLeafSettings().After = std::move(Handler);
}

void TElASN1SimpleTag::FireBefore() const {
  const TElASN1DataSource::LeafSettings* x = FDataSource.GetLeafSettings();
  if (x && x->Before) x->Before(const_cast<TElASN1SimpleTag*>(this));
}

void TElASN1SimpleTag::FireAfter() const {
  const TElASN1DataSource::LeafSettings* x = FDataSource.GetLeafSettings();
  if (x && x->After) x->After(const_cast<TElASN1SimpleTag*>(this));
}

int64_t TElASN1SimpleTag::GetEncodedLen() const {
  int64_t s = FDataSource.GetSize();
  if (!FWriteHeader) return s;
  if (FIndefiniteLength) return s + 4;
  return s + 1 + DERLengthSize(s);
}

bool TElASN1SimpleTag::GetHasUnknownSize() const { return FDataSource.GetUnknownSize(); }

bool TElASN1SimpleTag::SaveToBuffer(void* Buffer, int64_t& Size) const {
  if (FIndefiniteLength && FWriteHeader) return SaveToBufferUndefSize(Buffer, Size);
  ByteArray fetched;
  int64_t s;
  if (FDataSource.GetUnknownSize()) {
    fetched = FDataSource.ToBuffer();
    s = int64_t(fetched.size());
  } else {
    s = FDataSource.GetSize();
  }
  int64_t hdr = FWriteHeader ? 1 + DERLengthSize(s) : 0;
  int64_t need = hdr + s;
  if (Size < need || (!Buffer && need > 0)) {
    Size = need;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  if (FWriteHeader) {
    p[0] = FTagId;
    PutLength(p + 1, s);
  }
  uint8_t* c = p + hdr;
  int64_t done = 0;
  if (!fetched.empty()) {
    std::memcpy(c, fetched.data(), fetched.size());
    done = s;
  } else if (FDataSource.GetKind() == dskMemory || FDataSource.GetKind() == dskBorrowed) {
    // In-memory contents are copied in one go.
    while (done < s) {
      int32_t n = FDataSource.Read(c + done, int32_t(std::min<int64_t>(s - done, 1 << 30)), done);
      if (n <= 0) break;
      done += n;
    }
  } else {
    while (done < s) {
      int32_t n = FDataSource.Read(c + done, int32_t(std::min<int64_t>(s - done, kCopyPiece)), done);
      if (n <= 0) break;
      done += n;
    }
  }
  // A source that delivers less than its size leaves zeros, not stale memory.
  if (done < s) std::memset(c + done, 0, size_t(s - done));
  Size = need;
  return true;
}

bool TElASN1SimpleTag::SaveToBufferUndefSize(void* Buffer, int64_t& Size) const {
  ByteArray content = FDataSource.ToBuffer();
  int64_t need = int64_t(content.size()) + 4;
  if (Size < need || !Buffer) {
    Size = need;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  p[0] = FTagId;
  p[1] = 0x80;
  if (!content.empty()) std::memcpy(p + 2, content.data(), content.size());
  p[need - 2] = 0;
  p[need - 1] = 0;
  Size = need;
  return true;
}

void TElASN1SimpleTag::SaveToStream(TElStream* Stream) const {
  const TElASN1DataSource& src = FDataSource;
  const int32_t chunkSize = GetChunkSize();
  if (!src.GetUnknownSize() && chunkSize <= 0) {
    int64_t s = src.GetSize();
    if (FWriteHeader) {
      if (FIndefiniteLength) {
        uint8_t h[2] = {FTagId, 0x80};
        WriteAll(Stream, h, 2);
      } else {
        uint8_t h[10];
        h[0] = FTagId;
        WriteAll(Stream, h, 1 + PutLength(h + 1, s));
      }
    }
    FireBefore();
    ByteSpan content;
    if (src.PlainContent(content) && int64_t(content.size()) == s) {
      WriteAll(Stream, content.data(), s);
    } else if (!(src.GetKind() == dskVirtual && src.GetCallbackWritesContent())) {
      std::vector<uint8_t> buf(size_t(std::min<int64_t>(std::max<int64_t>(s, 1), kCopyPiece)));
      int64_t done = 0;
      while (done < s) {
        int32_t want = int32_t(std::min<int64_t>(s - done, int64_t(buf.size())));
        int32_t n = src.Read(buf.data(), want, done);
        // A source shorter than its size (a stream cut after loading) is an error,
        // not an endless loop or a short element.
        if (n <= 0) throw EElASN1Error(SB_ASN1_ERROR_UNEXPECTED_END, "Unexpected stream end");
        WriteAll(Stream, buf.data(), n);
        done += n;
      }
    }
    FireAfter();
    if (FWriteHeader && FIndefiniteLength) {
      uint8_t z[2] = {0, 0};
      WriteAll(Stream, z, 2);
    }
    return;
  }

  // Streamed: the size is not known beforehand, or the content goes out in chunks.
  const bool chunked = chunkSize > 0;
  const bool constructed = (FTagId & 0x20) != 0;
  int64_t start = Stream->GetPosition();
  std::vector<uint8_t> buf(size_t(chunked ? chunkSize : kCopyPiece));
  if (!chunked) {
    uint8_t h[6] = {FTagId, 0x84, 0, 0, 0, 0};
    WriteAll(Stream, h, 6);
  } else if (constructed) {
    uint8_t h[2] = {FTagId, 0x80};
    WriteAll(Stream, h, 2);
  }
  FireBefore();
  uint64_t total = 0;
  for (;;) {
    // Sources of known size and virtual ones read by offset; an unknown-size
    // stream region reads on from where it stands.
    int32_t n = src.Read(buf.data(), int32_t(buf.size()), int64_t(total));
    if (n <= 0) break;
    total += uint64_t(n);
    // The placeholder has four length octets: refuse content that does not fit.
    if (!chunked && total > 0xFFFFFFFFull)
      throw EElASN1Error(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Block size too large");
    if (chunked) {
      uint8_t h[10];
      h[0] = constructed ? uint8_t(FTagId & ~0x20) : FTagId;
      int32_t hl = PutLength(h + 1, n) + 1;
      WriteAll(Stream, h, hl);
    }
    WriteAll(Stream, buf.data(), n);
  }
  FireAfter();
  if (!chunked) {
    int64_t end = Stream->GetPosition();
    uint8_t len[4];
    StoreBE32(len, uint32_t(total));
    Stream->Seek(start + 2, soBeginning);
    WriteAll(Stream, len, 4);
    Stream->Seek(std::max<int64_t>(end, start + 6 + int64_t(total)), soBeginning);
  } else if (constructed) {
    uint8_t z[2] = {0, 0};
    WriteAll(Stream, z, 2);
  }
}

// --- constrained tag --------------------------------------------------------------

TElASN1ConstrainedTag::TElASN1ConstrainedTag() = default;

TElASN1ConstrainedTag::~TElASN1ConstrainedTag() {
  DestroyChildren();
  if (!FListInArena) delete[] FItems;
  delete OwnStore();
}

void TElASN1ConstrainedTag::DestroyChildren() noexcept {
  // Deep trees are freed level by level without deep recursion; nodes of an
  // arena are only destroyed, their memory goes with the arena.
  std::vector<TElASN1CustomTag*> pending(FItems, FItems + FCount);
  FCount = 0;
  while (!pending.empty()) {
    TElASN1CustomTag* t = pending.back();
    pending.pop_back();
    if (t->GetIsConstrained()) {
      auto* c = static_cast<TElASN1ConstrainedTag*>(t);
      pending.insert(pending.end(), c->FItems, c->FItems + c->FCount);
      c->FCount = 0;
    }
    if (t->FInArena)
      t->~TElASN1CustomTag();
    else
      delete t;
  }
}

ASN1TreeStore& TElASN1ConstrainedTag::Store() {
  if (ASN1TreeStore* own = OwnStore()) return *own;
  auto* store = new ASN1TreeStore();
  FOwner = reinterpret_cast<uintptr_t>(store) | 1;
  return *store;
}

void TElASN1ConstrainedTag::SetRootTag(TElASN1ConstrainedTag* Root) noexcept {
  if (OwnStore() == nullptr) FOwner = reinterpret_cast<uintptr_t>(Root);
}

const std::shared_ptr<const ByteArray>& TElASN1ConstrainedTag::GetRetainedInput() const noexcept {
  static const std::shared_ptr<const ByteArray> none;
  ASN1TreeStore* own = OwnStore();
  return own ? own->Retained : none;
}

TElASN1CustomTag* TElASN1ConstrainedTag::GetField(int32_t Index) const noexcept {
  if (Index < 0 || Index >= FCount) return nullptr;
  return FItems[Index];
}

namespace {
// Places of a heap child list for Count children.
int64_t ListRoom(int64_t Count) {
  int64_t room = 4;
  while (room < Count) room *= 2;
  return room;
}
}  // namespace

void TElASN1ConstrainedTag::AppendAll(TElASN1CustomTag* const* Children, int32_t Count, ASN1TreeStore* Store) {
  if (Count <= 0) return;
  const bool onHeap = FItems != nullptr && !FListInArena;
  if (FCount == 0 && !onHeap && Store) {
    // A loaded list is written once: it takes exactly its room in the arena.
    FItems = static_cast<TElASN1CustomTag**>(Store->Allocate(sizeof(TElASN1CustomTag*) * size_t(Count)));
    std::memcpy(FItems, Children, sizeof(TElASN1CustomTag*) * size_t(Count));
    FCount = Count;
    FListInArena = true;
    return;
  }
  const int64_t need = int64_t(FCount) + Count;
  if (need > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  // A list that shrank may have more room than its count shows: it is
  // only moved sooner.
  if (!onHeap || need > ListRoom(FCount)) {
    auto* items = new TElASN1CustomTag*[size_t(ListRoom(need))];
    if (FCount) std::memcpy(items, FItems, sizeof(TElASN1CustomTag*) * size_t(FCount));
    if (onHeap) delete[] FItems;
    FItems = items;
    FListInArena = false;
  }
  std::memcpy(FItems + FCount, Children, sizeof(TElASN1CustomTag*) * size_t(Count));
  FCount = int32_t(need);
}

void TElASN1ConstrainedTag::Append(TElASN1CustomTag* Child) {
  try {
    AppendAll(&Child, 1, nullptr);
  } catch (...) {
    if (Child->FInArena)
      Child->~TElASN1CustomTag();
    else
      delete Child;
    throw;
  }
}

int32_t TElASN1ConstrainedTag::AddField(bool Constrained) {
  CheckReadOnly();
  return AddFieldInternal(Constrained);
}

int32_t TElASN1ConstrainedTag::AddFieldInternal(bool Constrained) {
  if (Constrained)
    Append(new TElASN1ConstrainedTag());
  else
    Append(new TElASN1SimpleTag());
  return FCount - 1;
}

bool TElASN1ConstrainedTag::RemoveField(int32_t Index) {
  CheckReadOnly();
  if (Index < 0 || Index >= FCount) return false;
  TElASN1CustomTag* gone = FItems[Index];
  std::memmove(FItems + Index, FItems + Index + 1, sizeof(TElASN1CustomTag*) * size_t(FCount - Index - 1));
  --FCount;
  TElASN1ConstrainedTag sink;  // frees the child without deep recursion
  sink.Append(gone);
  return true;
}

void TElASN1ConstrainedTag::Clear() {
  DestroyChildren();
  // Nothing is left that lives in this tag's arena or views its inputs.
  if (ASN1TreeStore* own = OwnStore()) own->Reset();
}

int64_t TElASN1ConstrainedTag::ChildrenLength() const {
  int64_t s = 0;
  for (TElASN1CustomTag* c : Children()) s += c->GetEncodedLen();
  return s;
}

int64_t TElASN1ConstrainedTag::GetEncodedLen() const {
  int64_t s = ChildrenLength();
  if (!FWriteHeader) return s;
  if (FIndefiniteLength) return s + 4;
  return s + 1 + DERLengthSize(s);
}

bool TElASN1ConstrainedTag::GetHasUnknownSize() const {
  for (TElASN1CustomTag* c : Children())
    if (c->GetHasUnknownSize()) return true;
  return false;
}

bool TElASN1ConstrainedTag::SaveToBuffer(void* Buffer, int64_t& Size) const {
  if (FIndefiniteLength && FWriteHeader) return SaveToBufferUndefSize(Buffer, Size);
  int64_t s = ChildrenLength();
  int64_t hdr = FWriteHeader ? 1 + DERLengthSize(s) : 0;
  int64_t need = hdr + s;
  if (Size < need || (!Buffer && need > 0)) {
    Size = need;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  if (FWriteHeader) {
    p[0] = FTagId;
    PutLength(p + 1, s);
  }
  int64_t pos = hdr;
  for (TElASN1CustomTag* c : Children()) {
    int64_t room = need - pos;
    if (!c->SaveToBuffer(p + pos, room)) {
      Size = need;
      return false;
    }
    pos += room;
  }
  Size = pos;
  return true;
}

bool TElASN1ConstrainedTag::SaveToBufferUndefSize(void* Buffer, int64_t& Size) const {
  int64_t s = ChildrenLength();
  int64_t need = s + 4;
  if (Size < need || !Buffer) {
    Size = need;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  p[0] = FTagId;
  p[1] = 0x80;
  int64_t pos = 2;
  for (TElASN1CustomTag* c : Children()) {
    int64_t room = need - 2 - pos;
    if (!c->SaveToBuffer(p + pos, room)) {
      Size = need;
      return false;
    }
    pos += room;
  }
  p[pos] = 0;
  p[pos + 1] = 0;
  Size = pos + 2;
  return true;
}

void TElASN1ConstrainedTag::SaveToStream(TElStream* Stream) const {
  {
    // A tree of in-memory leaves goes out through one buffer instead of a
    // few small writes per element.
    ASN1ContentLengths lens;
    bool plain = true;
    ASN1TreeWriter::Measure(this, lens, plain);
    if (plain) {
      ASN1TreeWriter w(lens, Stream);
      if (!w.Write(this)) InternalError();
      w.Flush();
      return;
    }
  }
  bool indefinite = FIndefiniteLength || GetHasUnknownSize();
  if (FWriteHeader) {
    if (indefinite) {
      uint8_t h[2] = {FTagId, 0x80};
      WriteAll(Stream, h, 2);
    } else {
      uint8_t h[10];
      h[0] = FTagId;
      WriteAll(Stream, h, 1 + PutLength(h + 1, ChildrenLength()));
    }
  }
  for (TElASN1CustomTag* c : Children()) c->SaveToStream(Stream);
  if (FWriteHeader && indefinite) {
    uint8_t z[2] = {0, 0};
    WriteAll(Stream, z, 2);
  }
}

bool TElASN1ConstrainedTag::GetJoinedContent(void* Buffer, int64_t& Size) const {
  int64_t t = 0;
  for (TElASN1CustomTag* c : Children()) {
    if (c->GetIsConstrained()) return false;
    t += static_cast<const TElASN1SimpleTag*>(c)->GetDataSource()->GetSize();
  }
  if (Size < t || (!Buffer && t > 0)) {
    Size = t;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  int64_t pos = 0;
  for (TElASN1CustomTag* c : Children()) {
    ByteArray b = static_cast<const TElASN1SimpleTag*>(c)->GetContent();
    size_t n = size_t(std::min<int64_t>(int64_t(b.size()), t - pos));
    if (n) std::memcpy(p + pos, b.data(), n);
    pos += int64_t(n);
  }
  Size = t;
  return true;
}

ByteArray TElASN1ConstrainedTag::GetJoinedContent() const {
  int64_t size = 0;
  if (GetJoinedContent(nullptr, size) || size == 0) return {};
  ByteArray out(static_cast<size_t>(size));
  if (!GetJoinedContent(out.data(), size)) return {};
  return out;
}

// --- tag names ---------------------------------------------------------------------

namespace {
const char* UniversalName(uint8_t id) {
  switch (id) {
    case 1: return "BOOLEAN";
    case 2: return "INTEGER";
    case 3: return "BIT STRING";
    case 4: return "OCTET STRING";
    case 5: return "NULL";
    case 6: return "OBJECT";
    case 9: return "REAL";
    case 10: return "ENUMERATED";
    case 12: return "UTF8STRING";
    case 18: return "NUMERICSTRING";
    case 19: return "PRINTABLESTRING";
    case 20: return "T61STRING";
    case 21: return "VIDEOTEXSTRING";
    case 22: return "IA5STRING";
    case 23: return "UTCTIME";
    case 24: return "GENERALIZEDTIME";
    case 25: return "GRAPHICSTRING";
    case 26: return "VISIBLESTRING";
    case 27: return "GENERALSTRING";
    case 28: return "UNIVERSALSTRING";
    case 30: return "BMPSTRING";
    case 0x30: return "SEQUENCE";
    case 0x31: return "SET";
    default: return nullptr;
  }
}
}  // namespace

std::string GetTagName(uint8_t TagId) {
  if (const char* n = UniversalName(TagId)) return n;
  if ((TagId >= 0x80 && TagId <= 0x89) || (TagId >= 0xA0 && TagId <= 0xA9))
    return Format("cont [ %d ]", TagId & 0x0F);
  return "[" + IntToHex(TagId, 2) + "]";
}

int32_t TagNameToId(const std::string& Name) {
  for (int id = 0; id < 256; ++id) {
    const char* n = UniversalName(uint8_t(id));
    if (n && Name == n) return id;
  }
  for (int i = 0; i <= 9; ++i)
    if (Name == Format("cont [ %d ]", i)) return 0xA0 + i;
  return -1;
}

}  // namespace ovik
