#include "asn1/tag_tree.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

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

void TElASN1DataSource::Init(ByteSpan Bytes) { InitBytes(ToByteArray(Bytes)); }

void TElASN1DataSource::InitBytes(ByteArray&& Bytes) {
  int64_t size = int64_t(Bytes.size());
  InitShared(size ? std::make_shared<const ByteArray>(std::move(Bytes)) : nullptr, 0, size);
}

void TElASN1DataSource::InitShared(std::shared_ptr<const ByteArray> Bytes, int64_t Offset, int64_t Size) {
  FKind = dskMemory;
  FBytes = std::move(Bytes);
  FStream = nullptr;
  // A slice outside the bytes is cut to what is there.
  int64_t have = FBytes ? int64_t(FBytes->size()) : 0;
  FOffset = std::clamp<int64_t>(Offset, 0, have);
  FSize = std::clamp<int64_t>(Size, 0, have - FOffset);
  FUnknownSize = false;
  FCallbackWritesContent = false;
}

ByteSpan TElASN1DataSource::MemoryRegion() const noexcept {
  if (!FBytes || FSize <= 0) return {};
  return ByteSpan(FBytes->data() + FOffset, size_t(FSize));
}

void TElASN1DataSource::InitBuffer(const void* Buffer, int64_t Length) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  InitBytes(Length > 0 && p ? ByteArray(p, p + Length) : ByteArray());
}

void TElASN1DataSource::InitStream(TElStream* Stream, int64_t Offset, int64_t Size) {
  InitBytes(ByteArray());
  FKind = dskStreamRegion;
  FStream = Stream;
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
  FLender = LendingTag;
  FBytes = LendingTag ? LendingTag->GetRetainedInput() : nullptr;
  FOffset = Offset;
  FSize = Size;
}

void TElASN1DataSource::SetOnRead(TElASN1DataSourceReadEvent Handler) {
  if (Handler)
    FOnRead = std::make_unique<TElASN1DataSourceReadEvent>(std::move(Handler));
  else
    FOnRead.reset();
}

int64_t TElASN1DataSource::GetSize() const {
  return FSize;
}

ByteSpan TElASN1DataSource::BorrowedRegion() const {
  if (!FLender || !FBytes || FOffset < 0 || FSize < 0 || uint64_t(FOffset) > FBytes->size() ||
      uint64_t(FSize) > FBytes->size() - uint64_t(FOffset))
    InternalError();
  return ByteSpan(FBytes->data() + FOffset, size_t(FSize));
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
      if (!FStream) return 0;
      if (FUnknownSize) return int32_t(FStream->Read(Buffer, Count));
      if (Offset >= FSize) return 0;
      int64_t n = std::min<int64_t>(FSize - Offset, Count);
      FStream->Seek(FOffset + Offset, soBeginning);
      return int32_t(std::max<int64_t>(0, FStream->Read(Buffer, n)));
    }
    case dskVirtual: {
      if (FCallbackWritesContent || !FOnRead) return 0;
      int32_t result = 0;
      (*FOnRead)(const_cast<TElASN1DataSource*>(this), Offset, Buffer, Count, result);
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
      if (!FStream) return {};
      if (FUnknownSize) {
        ByteArray out;
        uint8_t buf[kCopyPiece];
        for (;;) {
          int64_t n = FStream->Read(buf, kCopyPiece);
          if (n <= 0) break;
          out.insert(out.end(), buf, buf + n);
        }
        return out;
      }
      FStream->Seek(FOffset, soBeginning);
      // Never trust the recorded size for the allocation beyond what the stream holds.
      int64_t avail = std::max<int64_t>(0, FStream->GetSize() - FOffset);
      ByteArray out(static_cast<size_t>(std::clamp<int64_t>(FSize, 0, avail)));
      int64_t got = out.empty() ? 0 : FStream->Read(out.data(), int64_t(out.size()));
      out.resize(size_t(std::max<int64_t>(0, got)));
      return out;
    }
    case dskVirtual: {
      if (FCallbackWritesContent || !FOnRead || FSize <= 0) return {};
      ByteArray out(static_cast<size_t>(FSize));
      int64_t done = 0;
      while (done < FSize) {
        int32_t want = int32_t(std::min<int64_t>(FSize - done, std::numeric_limits<int32_t>::max()));
        int32_t result = 0;
        (*FOnRead)(const_cast<TElASN1DataSource*>(this), done, out.data() + done, want, result);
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
      Target.FBytes = FBytes;  // never changed in place: sharing is a copy
      Target.FOffset = FOffset;
      Target.FSize = FSize;
      break;
    case dskVirtual:
      Target.FSize = FSize;
      Target.SetOnRead(FOnRead ? *FOnRead : TElASN1DataSourceReadEvent());
      break;
    case dskStreamRegion:
      Target.FStream = FStream;
      Target.FOffset = FOffset;
      Target.FSize = FSize;
      break;
    case dskBorrowed:
      Target.FLender = FLender;
      Target.FBytes = FBytes;
      Target.FOffset = FOffset;
      Target.FSize = FSize;
      break;
  }
}

void TElASN1DataSource::CloneAsVirtual(TElASN1DataSource& Target) const {
  if (&Target == this) return;
  int64_t size = FKind == dskVirtual ? Target.GetSize() : GetSize();
  auto cb = std::move(Target.FOnRead);
  Target.InitVirtual(size);
  Target.FOnRead = std::move(cb);
  Target.FUnknownSize = FUnknownSize;
  Target.FCallbackWritesContent = FCallbackWritesContent;
}

// --- custom tag ---------------------------------------------------------------

void TElASN1CustomTag::CheckReadOnly() const {
  if (FReadOnly) throw EElASN1Error(SB_ASN1_ERROR_READ_ONLY, "Cannot modify a read-only tag");
}

ByteArray TElASN1CustomTag::EncodeHeader(int64_t ContentLength) const {
  uint8_t tmp[10];
  tmp[0] = FTagId;
  int32_t n = PutLength(tmp + 1, ContentLength);
  return ByteArray(tmp, tmp + n + 1);
}

namespace {

// Whole-tree saving measures every constructed tag once (SaveToBuffer asks
// each level again); contents lengths are kept in pre-order.
int64_t MeasureTree(const TElASN1CustomTag* t, std::vector<int64_t>& lens) {
  if (!t->GetIsConstrained()) return t->GetEncodedLen();
  auto* c = static_cast<const TElASN1ConstrainedTag*>(t);
  size_t slot = lens.size();
  lens.push_back(0);
  int64_t s = 0;
  for (int32_t i = 0; i < c->GetCount(); ++i) s += MeasureTree(c->GetField(i), lens);
  lens[slot] = s;
  if (!c->GetWriteHeader()) return s;
  if (c->GetIndefiniteLength()) return s + 4;
  return s + 1 + DERLengthSize(s);
}

// Writes at p (at most end - p octets); false when a tag wrote other than measured.
bool WriteTree(const TElASN1CustomTag* t, const std::vector<int64_t>& lens, size_t& k, uint8_t*& p,
               uint8_t* end) {
  if (!t->GetIsConstrained()) {
    int64_t want = t->GetEncodedLen();
    int64_t room = end - p;
    if (want > room || !t->SaveToBuffer(p, room) || room != want) return false;
    p += room;
    return true;
  }
  auto* c = static_cast<const TElASN1ConstrainedTag*>(t);
  int64_t s = lens[k++];
  bool indef = c->GetIndefiniteLength();
  if (c->GetWriteHeader()) {
    if (end - p < 10) return false;
    *p++ = c->GetTagId();
    if (indef)
      *p++ = 0x80;
    else
      p += PutLength(p, s);
  }
  uint8_t* start = p;
  for (int32_t i = 0; i < c->GetCount(); ++i)
    if (!WriteTree(c->GetField(i), lens, k, p, end)) return false;
  if (p - start != s) return false;
  if (c->GetWriteHeader() && indef) {
    if (end - p < 2) return false;
    *p++ = 0;
    *p++ = 0;
  }
  return true;
}

}  // namespace

ByteArray TElASN1CustomTag::SaveToBytes() const {
  if (!GetHasUnknownSize()) {
    std::vector<int64_t> lens;
    int64_t total = MeasureTree(this, lens);
    ByteArray out(static_cast<size_t>(total));
    size_t k = 0;
    uint8_t* p = out.data();
    if (WriteTree(this, lens, k, p, out.data() + total) && p == out.data() + total) return out;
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
  if (!FExtra && v == 0) return;
  if (!FExtra) FExtra = std::make_unique<Extra>();
  FExtra->ChunkSize = v;
}

void TElASN1SimpleTag::SetOnBeforeContentWrite(TElASN1TagWriteEvent Handler) {
  if (!FExtra) FExtra = std::make_unique<Extra>();
  FExtra->Before = std::move(Handler);
}

void TElASN1SimpleTag::SetOnAfterContentWrite(TElASN1TagWriteEvent Handler) {
  if (!FExtra) FExtra = std::make_unique<Extra>();
  FExtra->After = std::move(Handler);
}

void TElASN1SimpleTag::FireBefore() const {
  if (FExtra && FExtra->Before) FExtra->Before(const_cast<TElASN1SimpleTag*>(this));
}

void TElASN1SimpleTag::FireAfter() const {
  if (FExtra && FExtra->After) FExtra->After(const_cast<TElASN1SimpleTag*>(this));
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
        ByteArray h = EncodeHeader(s);
        WriteAll(Stream, h.data(), int64_t(h.size()));
      }
    }
    FireBefore();
    if (!(src.GetKind() == dskVirtual && src.GetCallbackWritesContent())) {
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
    int32_t n = src.Read(buf.data(), int32_t(buf.size()), 0);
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

TElASN1ConstrainedTag::~TElASN1ConstrainedTag() {
  // Deep trees are freed level by level without deep recursion.
  std::vector<std::unique_ptr<TElASN1CustomTag>> pending;
  pending.swap(FChildren);
  while (!pending.empty()) {
    std::unique_ptr<TElASN1CustomTag> t = std::move(pending.back());
    pending.pop_back();
    if (t->GetIsConstrained()) {
      auto* c = static_cast<TElASN1ConstrainedTag*>(t.get());
      for (auto& ch : c->FChildren) pending.push_back(std::move(ch));
      c->FChildren.clear();
    }
  }
}

TElASN1CustomTag* TElASN1ConstrainedTag::GetField(int32_t Index) const noexcept {
  if (Index < 0 || Index >= int32_t(FChildren.size())) return nullptr;
  return FChildren[size_t(Index)].get();
}

int32_t TElASN1ConstrainedTag::AddField(bool Constrained) {
  CheckReadOnly();
  return AddFieldInternal(Constrained);
}

int32_t TElASN1ConstrainedTag::AddFieldInternal(bool Constrained) {
  if (Constrained)
    FChildren.push_back(std::make_unique<TElASN1ConstrainedTag>());
  else
    FChildren.push_back(std::make_unique<TElASN1SimpleTag>());
  return int32_t(FChildren.size()) - 1;
}

bool TElASN1ConstrainedTag::RemoveField(int32_t Index) {
  CheckReadOnly();
  if (Index < 0 || Index >= int32_t(FChildren.size())) return false;
  FChildren.erase(FChildren.begin() + Index);
  return true;
}

void TElASN1ConstrainedTag::Clear() {
  std::vector<std::unique_ptr<TElASN1CustomTag>> old;
  old.swap(FChildren);
  TElASN1ConstrainedTag sink;  // frees the old children without deep recursion
  sink.FChildren.swap(old);
}

int64_t TElASN1ConstrainedTag::ChildrenLength() const {
  int64_t s = 0;
  for (const auto& c : FChildren) s += c->GetEncodedLen();
  return s;
}

int64_t TElASN1ConstrainedTag::GetEncodedLen() const {
  int64_t s = ChildrenLength();
  if (!FWriteHeader) return s;
  if (FIndefiniteLength) return s + 4;
  return s + 1 + DERLengthSize(s);
}

bool TElASN1ConstrainedTag::GetHasUnknownSize() const {
  for (const auto& c : FChildren)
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
  for (const auto& c : FChildren) {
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
  for (const auto& c : FChildren) {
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
  bool indefinite = FIndefiniteLength || GetHasUnknownSize();
  if (FWriteHeader) {
    if (indefinite) {
      uint8_t h[2] = {FTagId, 0x80};
      WriteAll(Stream, h, 2);
    } else {
      ByteArray h = EncodeHeader(ChildrenLength());
      WriteAll(Stream, h.data(), int64_t(h.size()));
    }
  }
  for (const auto& c : FChildren) c->SaveToStream(Stream);
  if (FWriteHeader && indefinite) {
    uint8_t z[2] = {0, 0};
    WriteAll(Stream, z, 2);
  }
}

bool TElASN1ConstrainedTag::GetJoinedContent(void* Buffer, int64_t& Size) const {
  int64_t t = 0;
  for (const auto& c : FChildren) {
    if (c->GetIsConstrained()) return false;
    t += static_cast<const TElASN1SimpleTag*>(c.get())->GetDataSource()->GetSize();
  }
  if (Size < t || (!Buffer && t > 0)) {
    Size = t;
    return false;
  }
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  int64_t pos = 0;
  for (const auto& c : FChildren) {
    ByteArray b = static_cast<const TElASN1SimpleTag*>(c.get())->GetContent();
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
