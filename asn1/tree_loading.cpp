// Loading BER/DER input into the tag tree. Stream loads are driven by the
// event parser; buffer loads walk the input directly, the nodes coming from
// the arena of the tag loaded into and leaves viewing the input it keeps.
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "asn1/parser.h"
#include "asn1/tag_tree.h"
#include "asn1/tree_store.h"
#include "rtl/streams.h"

namespace ovik {

// Parsers of one load, one per nesting level of definite-length elements:
// taken from the pool once per level, not once per element.
struct ASN1ParserChain {
  std::vector<TElASN1Parser*> Parsers;
  TElASN1Parser* At(size_t level) {
    while (Parsers.size() <= level) Parsers.push_back(GetASN1ParserFactory().Acquire());
    return Parsers[level];
  }
  ~ASN1ParserChain() {
    for (TElASN1Parser*& p : Parsers) GetASN1ParserFactory().Release(p);
  }
};

struct ASN1LoadContext {
  ASN1ParserChain* Chain = nullptr;
  size_t Level = 0;
  TElASN1ConstrainedTag* Loading = nullptr;
  TElASN1ConstrainedTag* Root = nullptr;
  bool ReadOnly = false;
  // Stream loads: positions are stream positions.
  TElStream* Stream = nullptr;
  int64_t End = 0;
  int64_t Pos = 0;
  bool Single = false;
  bool Finished = false;
  int64_t Remaining = 0;
  int32_t LastHeader = 0;
  bool LastIndefinite = false;
  struct Open {
    TElASN1ConstrainedTag* Tag;
    int64_t Begin;
  };
  std::vector<Open> Stack;

  // Buffer loads.
  struct Building {
    TElASN1ConstrainedTag* Tag;
    size_t First;  // its new children are Pending[First..]
  };
  const uint8_t* Data = nullptr;
  ASN1TreeStore* Store = nullptr;
  const ASN1SharedInput* Input = nullptr;  // what leaves view; nullptr: they copy
  TElASN1DataSourceKind ViewKind = dskMemory;
  std::vector<TElASN1CustomTag*> Pending;
  std::vector<Building> Opened;  // innermost last
  int64_t RunBuffer(int64_t Begin, int64_t Size, TElASN1ConstrainedTag* Container);
  void CloseBuilding();

  // The store of root's loads; with nothing loaded left in root, the arena
  // and inputs of earlier loads go.
  static ASN1TreeStore& StoreFor(TElASN1ConstrainedTag* loading, TElASN1ConstrainedTag* root) {
    ASN1TreeStore& s = root->Store();
    if (loading == root && root->FCount == 0) s.Reset();
    return s;
  }

  TElASN1CustomTag* NewNode(bool Constrained) {
    if (Constrained) return Store->New<TElASN1ConstrainedTag>();
    return Store->New<TElASN1SimpleTag>();
  }

  int64_t Available() const { return End - Pos; }

  int64_t Take(int64_t want) {
    int64_t n = std::clamp<int64_t>(Available(), 0, std::max<int64_t>(want, 0));
    if (Finished) {
      n = std::min(n, Remaining);
      Remaining -= n;
    }
    return n;
  }

  void Read(void* buffer, int32_t& size) {
    int64_t n = Take(size);
    if (n > 0) {
      Stream->Seek(Pos, soBeginning);
      int64_t got = Stream->Read(buffer, n);
      n = std::max<int64_t>(0, got);
    }
    Pos += n;
    size = int32_t(n);
  }

  void Skip(int64_t& count) {
    int64_t n = Take(count);
    Pos += n;
    Stream->Seek(Pos, soBeginning);
    count = n;
  }

  void Header(uint8_t tagId, int64_t size, int32_t headerSize, bool indefinite) {
    LastHeader = headerSize;
    LastIndefinite = indefinite;
    // A stream load holds a copied primitive content in memory: the buffer
    // limit applies to it as it does to a buffer load.
    if (!ReadOnly && !(tagId & 0x20) && size > MaxASN1BufferLength) {
      uint32_t maxSimple = Loading->FMaxSimpleContentSize;
      bool skipped = maxSimple > 0 && uint64_t(size) > maxSimple && (tagId & 0x1F) != 2;
      if (!skipped)
        throw EElASN1RestrictionViolationError(SB_ASN1_ERROR_BUFFER_LENGTH_EXCEEDED,
                                               "Max ASN.1 buffer length exceeded");
    }
  }

  void Tag(TElASN1Parser* parser, uint8_t cls, bool constructed, int32_t number, int64_t len,
           const uint8_t* data, uint8_t bitRest, bool& cont);
  bool Run();
};

namespace {

// Lowest address of the calling thread's stack, 0 when it cannot be told.
uintptr_t StackLow() {
  thread_local const uintptr_t low = [] {
    uintptr_t result = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) result = uintptr_t(addr);
      pthread_attr_destroy(&attr);
    }
    return result;
  }();
  return low;
}

// Room kept free for the frames of one more level and for unwinding.
constexpr uintptr_t kStackReserve = 64 * 1024;

// True when one more nested load could overflow the stack. The frame address
// is the real stack even where a sanitizer moves locals elsewhere.
bool StackRunningShort() {
  uintptr_t low = StackLow();
  uintptr_t here = uintptr_t(__builtin_frame_address(0));
  return low != 0 && here < low + kStackReserve;
}

[[noreturn]] void DepthExceeded() {
  throw EElASN1RestrictionViolationError(SB_ASN1_ERROR_DEPTH_EXCEEDED, "Max ASN.1 tree depth exceeded");
}

int32_t ParserMaxSimple(uint32_t v) {
  return int32_t(std::min<uint32_t>(v, uint32_t(std::numeric_limits<int32_t>::max())));
}

}  // namespace

void ASN1LoadContext::Tag(TElASN1Parser* parser, uint8_t cls, bool constructed, int32_t number,
                          int64_t len, const uint8_t* data, uint8_t bitRest, bool& cont) {
  if (cls == 4) {
    if (!Stack.empty()) {
      Stack.pop_back();
      if (Stack.empty() && Single) {
        Finished = true;
        Remaining = 0;
      }
    }
    return;
  }
  // The tree has one identifier octet: high tag numbers cannot be kept faithfully.
  if (parser->GetLastTagWasHighForm() || number > 30)
    throw EElASN1Error(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Tag size too large");

  TElASN1ConstrainedTag* container = Stack.empty() ? Loading : Stack.back().Tag;
  if (container->FDepth >= std::min(MaxASN1TreeDepth, ASN1_TREE_DEPTH_LIMIT)) DepthExceeded();
  TElASN1CustomTag* child = NewNode(constructed);
  container->Append(child);
  child->FDepth = int16_t(container->FDepth + 1);
  child->FReadOnly = ReadOnly;
  child->FTagId = uint8_t((cls << 6) | (constructed ? 0x20 : 0) | number);

  const bool contentPassed = !constructed && !parser->GetNoContent();
  child->FOffset = Pos - LastHeader - (contentPassed ? len : 0);
  child->FTotalSize = len + LastHeader;

  if (constructed) {
    auto* ct = static_cast<TElASN1ConstrainedTag*>(child);
    ct->SetRootTag(Root);
    ct->SetHeaderSize(LastHeader);
    ct->FMaxSimpleContentSize = Loading->FMaxSimpleContentSize;
    if (len == 0 && LastIndefinite) {
      ct->FIndefiniteLength = true;
      Stack.push_back({ct, Pos - LastHeader});
    } else if (len > 0) {
      if (len > Available()) throw EElASN1Error(SB_ASN1_ERROR_UNEXPECTED_END, "Unexpected stream end");
      if (StackRunningShort()) DepthExceeded();
      bool ok = ct->LoadFromStreamEx(Stream, ReadOnly, len);
      Stream->Seek(Pos, soBeginning);
      if (!ok) throw EElASN1Error(SB_ASN1_ERROR_INVALID_SEQUENCE, "Inconsistent ASN.1 structure");
    }
    if (Single && Stack.empty()) {
      Finished = true;
      Remaining = ct->FIndefiniteLength ? 0 : len;
      if (ct->FIndefiniteLength) Finished = false;  // ends with its end-of-contents
    }
    cont = false;
    return;
  }

  auto* st = static_cast<TElASN1SimpleTag*>(child);
  const bool bitString = cls == 0 && number == 3;
  if (bitString) {
    st->FOffset -= 1;
    st->FTotalSize += 1;
  }
  const int64_t contentOffset = st->FOffset + LastHeader;
  const int64_t contentSize = len + (bitString ? 1 : 0);
  if (!data && len != 0) {
    st->GetDataSource()->InitStream(Stream, contentOffset, contentSize);
  } else {
    ByteArray content;
    if (bitString) {
      content.reserve(size_t(len) + 1);
      content.push_back(bitRest);
      if (len > 0) content.insert(content.end(), data, data + len);
    } else if (child->FTagId == 0x02) {
      if (len == 0)
        content.push_back(0);
      else
        content.assign(std::make_reverse_iterator(data + len), std::make_reverse_iterator(data));
    } else if (len > 0) {
      content.assign(data, data + len);
    }
    st->GetDataSource()->InitBytes(std::move(content));
  }
  if (Single && Stack.empty()) {
    Finished = true;
    Remaining = parser->GetNoContent() ? len : 0;
  }
}

bool ASN1LoadContext::Run() {
  ASN1ParserChain own;
  if (!Chain) Chain = &own;
  TElASN1Parser* p = Chain->At(Level);
  p->OnRead = [this](TElASN1Parser*, void* b, int32_t& s) { Read(b, s); };
  p->OnSkip = [this](TElASN1Parser*, int64_t& c) { Skip(c); };
  p->OnTagHeader = [this](TElASN1Parser*, uint8_t id, int64_t s, int32_t h, bool ind) { Header(id, s, h, ind); };
  p->OnTag = [this](TElASN1Parser* sender, uint8_t cls, bool k, int32_t n, int64_t l, const uint8_t* d,
                    uint8_t br, bool& cont) { Tag(sender, cls, k, n, l, d, br, cont); };
  p->SetReportEndOfContents(true);
  p->SetMaxSimpleContentSize(ParserMaxSimple(Loading->FMaxSimpleContentSize));
  p->SetMaxDataLength(End - Pos);
  p->SetNoContent(ReadOnly);
  bool ok = true;
  try {
    p->Parse();
    // An indefinite-length element still open where the input, or its
    // definite-length parent, ends has been cut short.
    if (!Stack.empty()) throw EElASN1Error(SB_ASN1_ERROR_UNEXPECTED_END, "Unexpected stream end");
  } catch (...) {
    DefaultExceptionHandler();
    ok = false;
  }
  if (Chain == &own) Chain = nullptr;
  return ok;
}

void ASN1LoadContext::CloseBuilding() {
  Building b = Opened.back();
  Opened.pop_back();
  b.Tag->AppendAll(Pending.data() + b.First, int32_t(Pending.size() - b.First), Store);
  Pending.resize(b.First);
}

namespace {

[[noreturn]] void Malformed() { throw EElASN1Error(SB_ASN1_ERROR_INVALID_SEQUENCE, "Invalid ASN1 sequence"); }

}  // namespace

// One definite-length content (or the whole input): its elements become
// children of Container, those inside indefinite-length elements children of
// those. Returns the octets taken (single loads stop after the first element).
int64_t ASN1LoadContext::RunBuffer(int64_t Begin, int64_t Size, TElASN1ConstrainedTag* Container) {
  const uint8_t* d = Data;
  const int64_t end = Begin + Size;
  const int32_t maxDepth = std::min(MaxASN1TreeDepth, ASN1_TREE_DEPTH_LIMIT);
  const uint32_t maxSimple = Container->FMaxSimpleContentSize;
  const bool single = Single && Container == Loading;
  Opened.push_back({Container, Pending.size()});
  const size_t level = Opened.size();  // indefinite-length elements of this run sit above
  int64_t pos = Begin;
  while (pos < end) {
    const int64_t start = pos;
    const uint8_t id = d[pos++];
    if (id == 0) {
      if (pos == end || d[pos] != 0) Malformed();
      ++pos;
      if (Opened.size() > level) {
        CloseBuilding();
        if (single && Opened.size() == level) break;
      }
      continue;
    }
    // The tree has one identifier octet: high tag numbers cannot be kept faithfully.
    if ((id & 0x1F) == 0x1F) throw EElASN1Error(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Tag size too large");
    const bool constructed = (id & 0x20) != 0;
    if (pos == end) Malformed();
    const uint8_t first = d[pos++];
    uint64_t len = first;
    bool indefinite = false;
    if (first == 0x80) {
      if (!constructed) Malformed();
      indefinite = true;
      len = 0;
    } else if (first > 0x80) {
      int32_t n = first - 0x80;
      if (n > 8) throw EElASN1Error(SB_ASN1_ERROR_SIZE_TOO_LARGE, "Block size too large");
      if (end - pos < n) Malformed();
      len = 0;
      for (int32_t i = 0; i < n; ++i) len = (len << 8) | d[pos++];
    }
    const int32_t header = int32_t(pos - start);
    // A BIT STRING needs its unused-bits octet, kept as part of the content.
    const bool bitString = id == 0x03;
    if (bitString && (len < 1 || pos == end)) Malformed();
    // Every length is checked against what is left before it is used. A
    // length beyond the whole content is refused at once; otherwise, as with
    // a parser that announces an element before passing its content, a
    // constructed element, or a leaf whose content is not copied, joins the
    // tree before its content is found missing (callers discard a failed
    // load, but see the same partial tree either way).
    if (len - (bitString ? 1 : 0) > uint64_t(Size)) Malformed();
    const bool missing = len > uint64_t(end - pos);
    if (missing && !constructed && !Input) Malformed();
    TElASN1ConstrainedTag* container = Opened.back().Tag;
    if (container->FDepth >= maxDepth) DepthExceeded();

    TElASN1CustomTag* child = NewNode(constructed);
    Pending.push_back(child);
    child->FDepth = int16_t(container->FDepth + 1);
    child->FReadOnly = ReadOnly;
    child->FTagId = id;
    child->FOffset = start;
    child->FTotalSize = int64_t(len) + header;

    if (constructed) {
      auto* ct = static_cast<TElASN1ConstrainedTag*>(child);
      ct->SetRootTag(Root);
      ct->FHeaderSize = uint8_t(header);
      ct->FMaxSimpleContentSize = maxSimple;
      if (indefinite) {
        ct->FIndefiniteLength = true;
        Opened.push_back({ct, Pending.size()});
        continue;
      }
      if (len > 0) {
        if (missing) Malformed();
        if (StackRunningShort()) DepthExceeded();
        if (int64_t(len) > MaxASN1BufferLength)
          throw EElASN1RestrictionViolationError(SB_ASN1_ERROR_BUFFER_LENGTH_EXCEEDED,
                                                 "Max ASN.1 buffer length exceeded");
        RunBuffer(pos, int64_t(len), ct);
        pos += int64_t(len);
      }
    } else {
      auto* st = static_cast<TElASN1SimpleTag*>(child);
      TElASN1DataSource& src = st->FDataSource;
      const int64_t n = int64_t(len);                  // as kept: with the unused-bits octet
      const int64_t bare = bitString ? n - 1 : n;       // without it
      const bool emptyInteger = id == 0x02 && n == 0;  // kept as one zero octet
      if (Input && ViewKind == dskMemory) {
        if (emptyInteger)
          src.InitBytes(ByteArray(1, 0));
        else
          src.InitView(Input, dskMemory, pos, n);
      } else if (Input) {
        if (bare != 0)
          src.InitView(Input, dskBorrowed, pos, n);
        else if (bitString)
          src.InitBytes(ByteArray(d + pos, d + pos + 1));
        else if (emptyInteger)
          src.InitBytes(ByteArray(1, 0));
      } else {
        // A copying load leaves a content above MaxSimpleContentSize empty
        // (integers are always kept).
        const uint64_t limit = std::min<uint64_t>(maxSimple, uint64_t(std::numeric_limits<int32_t>::max()));
        const bool skipped = limit > 0 && uint64_t(bare) > limit && (id & 0x1F) != 2;
        if (!skipped) {
          if (bare > std::numeric_limits<int32_t>::max()) Malformed();
          if (emptyInteger)
            src.InitBytes(ByteArray(1, 0));
          else if (n > 0)
            src.InitBytes(ByteArray(d + pos, d + pos + n));
        }
      }
      if (missing) Malformed();
      pos += n;
    }
    if (single && Opened.size() == level) break;
  }
  // An indefinite-length element still open where the input, or its
  // definite-length parent, ends has been cut short.
  if (Opened.size() > level) throw EElASN1Error(SB_ASN1_ERROR_UNEXPECTED_END, "Unexpected stream end");
  CloseBuilding();
  return pos - Begin;
}

namespace {

// owned: the caller's bytes, taken over instead of copied (nullptr: copy).
int64_t LoadBuffer(TElASN1ConstrainedTag* tag, const void* buffer, int64_t size, bool readOnly, bool single,
                   ByteArray* owned = nullptr) {
  if (size > MaxASN1BufferLength)
    throw EElASN1RestrictionViolationError(SB_ASN1_ERROR_BUFFER_LENGTH_EXCEEDED,
                                           "Max ASN.1 buffer length exceeded");
  if (size < 0 || (!buffer && size > 0)) return -1;
  ASN1TreeStore& store = ASN1LoadContext::StoreFor(tag, tag);
  if (!readOnly) store.Retained.reset();
  ASN1LoadContext ctx;
  ctx.Loading = tag;
  ctx.Root = tag;
  ctx.ReadOnly = readOnly;
  ctx.Single = single;
  ctx.Store = &store;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  auto keep = [&] {
    return owned ? std::make_shared<const ByteArray>(std::move(*owned))
                 : std::make_shared<const ByteArray>(p, p + size);
  };
  if (readOnly) {
    // Leaves lend from this copy for as long as the root (or a clone of a leaf) lives.
    store.Retained = keep();
    ctx.Input = store.Keep(store.Retained, tag);
    ctx.ViewKind = dskBorrowed;
    ctx.Data = store.Retained->data();
  } else if (tag->GetMaxSimpleContentSize() == 0) {
    // Leaves view slices of one copy instead of holding one each.
    ctx.Input = store.Keep(keep(), tag);
    ctx.Data = ctx.Input->Bytes->data();
  } else {
    // Long contents are to be left out: copy the short ones one by one.
    ctx.Data = p;
  }
  try {
    return ctx.RunBuffer(0, size, tag);
  } catch (...) {
    // What was read stays in the tree.
    while (!ctx.Opened.empty()) ctx.CloseBuilding();
    DefaultExceptionHandler();
    return -1;
  }
}

}  // namespace

bool TElASN1ConstrainedTag::LoadFromBufferEx(const void* Buffer, int64_t Size, bool ReadOnly) {
  FReadOnly = ReadOnly;
  return LoadBuffer(this, Buffer, Size, ReadOnly, false) >= 0;
}

bool TElASN1CustomTag::LoadFromBuffer(ByteArray&& Data) {
  if (!GetIsConstrained()) return false;
  auto* self = static_cast<TElASN1ConstrainedTag*>(this);
  self->FReadOnly = false;
  const uint8_t* p = Data.data();
  return LoadBuffer(self, p, int64_t(Data.size()), false, false, &Data) >= 0;
}

int64_t TElASN1ConstrainedTag::LoadFromBufferSingleEx(const void* Buffer, int64_t Size, bool ReadOnly) {
  FReadOnly = ReadOnly;
  return LoadBuffer(this, Buffer, Size, ReadOnly, true);
}

namespace {

bool LoadStream(TElASN1ConstrainedTag* tag, TElASN1ConstrainedTag* root, TElStream* stream, bool readOnly,
                int64_t count, bool single) {
  if (!stream || count < 0) return false;
  ASN1LoadContext ctx;
  ctx.Loading = tag;
  ctx.Root = root;
  ctx.ReadOnly = readOnly;
  ctx.Single = single;
  ctx.Stream = stream;
  try {
    ctx.Store = &ASN1LoadContext::StoreFor(tag, root);
    ctx.Pos = stream->GetPosition();
    ctx.End = count == 0 ? stream->GetSize() : ctx.Pos + count;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
  return ctx.Run();
}

}  // namespace

bool TElASN1ConstrainedTag::LoadFromStreamEx(TElStream* Stream, bool ReadOnly, int64_t Count) {
  FReadOnly = ReadOnly;
  auto* root = GetRootTag() ? GetRootTag() : this;
  return LoadStream(this, root, Stream, ReadOnly, Count, false);
}

bool TElASN1ConstrainedTag::LoadFromStreamSingleEx(TElStream* Stream, bool ReadOnly, int64_t Count) {
  FReadOnly = ReadOnly;
  auto* root = GetRootTag() ? GetRootTag() : this;
  return LoadStream(this, root, Stream, ReadOnly, Count, true);
}

}  // namespace ovik
