#pragma once
// The ASN.1 tag tree: constructed elements are TElASN1ConstrainedTag nodes,
// primitive ones TElASN1SimpleTag leaves whose content is a
// TElASN1DataSource. A tree is a TElASN1ConstrainedTag used as a container:
// loading appends one child per top-level element, saving writes the
// children back to back.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "asn1/asn1_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElStream;
class TElASN1CustomTag;
class TElASN1SimpleTag;
class TElASN1ConstrainedTag;
class TElASN1DataSource;
struct ASN1TreeStore;
struct ASN1SharedInput;

// Process-wide limits, read at every load.
extern int32_t MaxASN1TreeDepth;      // default 256, at most ASN1_TREE_DEPTH_LIMIT
extern int64_t MaxASN1BufferLength;   // default 33554432
extern bool ASN1UseGlobalTagCache;    // default true

// Loading and saving recurse once per level of nesting. A load refuses a
// tree deeper than this whatever MaxASN1TreeDepth says, so that saving any
// loaded tree fits a small (256 KiB) thread stack; a load also stops with the
// depth error when the calling thread's own stack runs short.
constexpr int32_t ASN1_TREE_DEPTH_LIMIT = 512;

enum TElASN1DataSourceKind : uint8_t { dskMemory, dskStreamRegion, dskVirtual, dskBorrowed };

// (Source, Offset, Buffer, Count, Result): Result is the number of octets delivered.
using TElASN1DataSourceReadEvent =
    std::function<void(TElASN1DataSource* Source, int64_t Offset, void* Buffer, int32_t Count,
                       int32_t& Result)>;
using TElASN1TagWriteEvent = std::function<void(TElASN1SimpleTag* Tag)>;

// The content of one simple tag: owned bytes, a region of a stream, a
// region of the retained input of a read-only load, or a virtual source
// filled by a callback.
class TElASN1DataSource {
public:
  TElASN1DataSource() = default;
  ~TElASN1DataSource();
  TElASN1DataSource(const TElASN1DataSource&) = delete;
  TElASN1DataSource& operator=(const TElASN1DataSource&) = delete;

  void Init(ByteSpan Bytes);
  void InitBytes(ByteArray&& Bytes);  // takes the bytes as they are
  void InitBuffer(const void* Buffer, int64_t Length);
  // Size 0: from Offset to the end of the stream.
  void InitStream(TElStream* Stream, int64_t Offset, int64_t Size);
  void InitVirtual(int64_t Size);
  // Leaves UnknownSize and CallbackWritesContent as they are.
  void InitBorrowed(TElASN1ConstrainedTag* LendingTag, int64_t Offset, int64_t Size);
  // Kind Memory over Size octets at Offset of bytes nobody changes (shared, not copied).
  void InitShared(std::shared_ptr<const ByteArray> Bytes, int64_t Offset, int64_t Size);

  int64_t GetSize() const;
  int32_t Read(void* Buffer, int32_t Count, int64_t Offset) const;
  ByteArray ToBuffer() const;
  void Clone(TElASN1DataSource& Target) const;
  void CloneAsVirtual(TElASN1DataSource& Target) const;

  TElASN1DataSourceKind GetKind() const noexcept { return TElASN1DataSourceKind(FKind); }
  TElStream* GetStream() const noexcept { return FKind == dskStreamRegion && !FView && FExt ? FExt->Stream : nullptr; }
  int64_t GetRegionOffset() const noexcept { return FOffset; }
  bool GetUnknownSize() const noexcept { return FUnknownSize; }
  void SetUnknownSize(bool v) noexcept { FUnknownSize = v; }
  bool GetCallbackWritesContent() const noexcept { return FCallbackWritesContent; }
  void SetCallbackWritesContent(bool v) noexcept { FCallbackWritesContent = v; }
  const TElASN1DataSourceReadEvent* GetOnRead() const noexcept { return !FView && FExt ? FExt->OnRead.get() : nullptr; }
  void SetOnRead(TElASN1DataSourceReadEvent Handler);

  // Writing settings of the leaf that holds this source (chunked content,
  // write events). Rare: they live out of line with the other rare parts.
  struct LeafSettings {
    int32_t ChunkSize = 0;
    TElASN1TagWriteEvent Before, After;
  };
  const LeafSettings* GetLeafSettings() const noexcept { return !FView && FExt ? FExt->Leaf.get() : nullptr; }
  LeafSettings& MakeLeafSettings();

private:
  friend struct ASN1LoadContext;
  friend struct ASN1TreeWriter;
  friend class TElASN1CustomTag;
  friend class TElASN1SimpleTag;
  friend class TElASN1ConstrainedTag;
  // What a source needs beyond a view of loaded input: owned or shared bytes,
  // the stream, the lender and the read callback. Loaded leaves go without.
  struct Ext {
    std::shared_ptr<const ByteArray> Bytes;
    TElStream* Stream = nullptr;
    TElASN1ConstrainedTag* Lender = nullptr;
    std::unique_ptr<TElASN1DataSourceReadEvent> OnRead;
    std::unique_ptr<LeafSettings> Leaf;
  };
  // A slice of input kept by the tree that loaded it (Memory or Borrowed kind).
  void InitView(const ASN1SharedInput* Input, TElASN1DataSourceKind Kind, int64_t Offset, int64_t Size) noexcept;
  Ext& MakeExt();  // leaves a view as an owning Ext of the same bytes
  const ByteArray* Bytes() const noexcept;
  ByteSpan BorrowedRegion() const;  // 519 when the region is not there
  ByteSpan MemoryRegion() const noexcept;
  // In-memory content (Memory and Borrowed kinds), no copy.
  bool PlainContent(ByteSpan& Out) const;

  // Packed: every loaded leaf holds one. Offsets take 56 bits.
  int64_t FOffset : 56 = 0;
  uint8_t FKind : 2 = dskMemory;
  bool FUnknownSize : 1 = false;
  bool FCallbackWritesContent : 1 = false;
  bool FView : 1 = false;
  int64_t FSize = 0;
  // FView: the loaded input, owned by the loading root, which outlives its
  // leaves; otherwise nullptr or an Ext of our own.
  union {
    const ASN1SharedInput* FInput;
    Ext* FExt = nullptr;
  };
};

class TElASN1CustomTag {
public:
  TElASN1CustomTag() = default;
  virtual ~TElASN1CustomTag() = default;
  TElASN1CustomTag(const TElASN1CustomTag&) = delete;
  TElASN1CustomTag& operator=(const TElASN1CustomTag&) = delete;

  uint8_t GetTagId() const noexcept { return FTagId; }
  void SetTagId(uint8_t v) noexcept { FTagId = v; }
  bool GetWriteHeader() const noexcept { return FWriteHeader; }
  void SetWriteHeader(bool v) noexcept { FWriteHeader = v; }
  bool GetIndefiniteLength() const noexcept { return FIndefiniteLength; }
  void SetIndefiniteLength(bool v) noexcept { FIndefiniteLength = v; }
  int64_t GetOffset() const noexcept { return FOffset; }
  void SetOffset(int64_t v) noexcept { FOffset = v; }
  int64_t GetTotalSize() const noexcept { return FTotalSize; }
  void SetTotalSize(int64_t v) noexcept { FTotalSize = v; }
  int32_t GetHeaderSize() const noexcept { return FHeaderSize; }
  void SetHeaderSize(int32_t v) noexcept { FHeaderSize = uint8_t(std::clamp(v, 0, 15)); }
  // Of a constructed tag: what follows its header (0 for one of indefinite
  // length); 0 for a primitive one. Setting it moves the total size along.
  int64_t GetContentSize() const;
  void SetContentSize(int64_t v);
  int16_t GetDepth() const noexcept { return FDepth; }
  void SetDepth(int16_t v) noexcept { FDepth = v; }
  bool GetReadOnly() const noexcept { return FReadOnly; }
  // The tag whose load made this one (a loaded tag is its own root); a leaf
  // knows it while it views the loaded input.
  TElASN1CustomTag* GetRoot() const noexcept;

  virtual bool GetIsConstrained() const { return false; }
  virtual int64_t GetEncodedLen() const { return 0; }
  virtual bool GetHasUnknownSize() const { return false; }
  std::string GetDescription() const;
  virtual bool LoadFromBufferEx(const void* Buffer, int64_t Size, bool ReadOnly) { return false; }
  // Size protocol: with a capacity below what is needed, Size becomes the
  // size needed, nothing is written and the result is false.
  virtual bool SaveToBuffer(void* Buffer, int64_t& Size) const { return false; }
  virtual bool LoadFromStreamEx(TElStream* Stream, bool ReadOnly, int64_t Count) { return false; }
  virtual void SaveToStream(TElStream* Stream) const {}

  bool LoadFromBuffer(const void* Buffer, int64_t Size) { return LoadFromBufferEx(Buffer, Size, false); }
  bool LoadFromBuffer(ByteSpan Data) { return LoadFromBufferEx(Data.data(), int64_t(Data.size()), false); }
  // The same, taking over the bytes instead of copying them.
  bool LoadFromBuffer(ByteArray&& Data);
  // Count 0: up to the end of the stream.
  bool LoadFromStream(TElStream* Stream, int64_t Count = 0) { return LoadFromStreamEx(Stream, false, Count); }
  // The encoding as a byte array (size pass, then the write).
  ByteArray SaveToBytes() const;

  bool CheckType(uint8_t TagId, bool Constrained) const {
    return FTagId == TagId && GetIsConstrained() == Constrained;
  }
  uint8_t GetTagNumber() const noexcept { return FTagId & 0x1F; }
  void CheckReadOnly() const;  // 525 on a read-only tag
  ByteArray EncodeHeader(int64_t ContentLength) const;

protected:
  friend class TElASN1ConstrainedTag;
  friend struct ASN1LoadContext;
  friend struct ASN1TreeStore;

  // Packed into 16 octets: a loaded tree holds millions of these. Offsets
  // and sizes take 48 bits, a header at most 10 octets.
  int64_t FOffset : 48 = 0;
  uint8_t FTagId : 8 = 0;
  bool FWriteHeader : 1 = true;
  bool FIndefiniteLength : 1 = false;
  bool FReadOnly : 1 = false;
  bool FInArena : 1 = false;  // placed in a tree's node arena, not on the heap
  uint8_t FHeaderSize : 4 = 0;
  int64_t FTotalSize : 48 = 0;
  int16_t FDepth : 12 = 0;  // at most ASN1_TREE_DEPTH_LIMIT + 1
  // Of a constructed tag: its child list lives in the arena, not on the heap.
  bool FListInArena : 1 = false;
};

class TElASN1SimpleTag : public TElASN1CustomTag {
public:
  TElASN1SimpleTag() = default;
  ~TElASN1SimpleTag() override = default;
  static std::unique_ptr<TElASN1SimpleTag> CreateInstance() { return std::make_unique<TElASN1SimpleTag>(); }

  TElASN1DataSource* GetDataSource() noexcept { return &FDataSource; }
  const TElASN1DataSource* GetDataSource() const noexcept { return &FDataSource; }
  ByteArray GetContent() const { return FDataSource.ToBuffer(); }
  void SetContent(ByteSpan Bytes);
  int32_t GetChunkSize() const noexcept {
    const TElASN1DataSource::LeafSettings* x = FDataSource.GetLeafSettings();
    return x ? x->ChunkSize : 0;
  }
  void SetChunkSize(int32_t v);
  void SetOnBeforeContentWrite(TElASN1TagWriteEvent Handler);
  void SetOnAfterContentWrite(TElASN1TagWriteEvent Handler);

  bool GetIsConstrained() const override { return false; }
  int64_t GetEncodedLen() const override;
  bool GetHasUnknownSize() const override;
  bool SaveToBuffer(void* Buffer, int64_t& Size) const override;
  bool SaveToBufferUndefSize(void* Buffer, int64_t& Size) const;
  void SaveToStream(TElStream* Stream) const override;

private:
  friend struct ASN1LoadContext;
  friend struct ASN1TreeWriter;
  friend class TElASN1ConstrainedTag;
  void FireBefore() const;
  void FireAfter() const;

  // Its streaming settings, rarely used, are kept by the source, out of line.
  TElASN1DataSource FDataSource;
};

class TElASN1ConstrainedTag : public TElASN1CustomTag {
public:
  TElASN1ConstrainedTag();
  ~TElASN1ConstrainedTag() override;
  static std::unique_ptr<TElASN1ConstrainedTag> CreateInstance() {
    return std::make_unique<TElASN1ConstrainedTag>();
  }

  int32_t GetCount() const noexcept { return FCount; }
  // The child at Index, or nullptr; it stays owned by the tree.
  TElASN1CustomTag* GetField(int32_t Index) const noexcept;
  int32_t AddField(bool Constrained);
  int32_t AddFieldInternal(bool Constrained);
  bool RemoveField(int32_t Index);
  void Clear();
  uint32_t GetMaxSimpleContentSize() const noexcept { return FMaxSimpleContentSize; }
  void SetMaxSimpleContentSize(uint32_t v) noexcept { FMaxSimpleContentSize = v; }
  // Input retained by a read-only load (nullptr otherwise).
  const std::shared_ptr<const ByteArray>& GetRetainedInput() const noexcept;
  // The tag whose load made this one; this one when it was loaded into, or nullptr.
  TElASN1ConstrainedTag* GetRootTag() const noexcept {
    return (FOwner & 1) != 0 ? const_cast<TElASN1ConstrainedTag*>(this)
                             : reinterpret_cast<TElASN1ConstrainedTag*>(FOwner);
  }

  bool GetIsConstrained() const override { return true; }
  int64_t GetEncodedLen() const override;
  bool GetHasUnknownSize() const override;
  bool SaveToBuffer(void* Buffer, int64_t& Size) const override;
  bool SaveToBufferUndefSize(void* Buffer, int64_t& Size) const;
  void SaveToStream(TElStream* Stream) const override;
  // Contents of all (primitive) children joined: a BER constructed string.
  bool GetJoinedContent(void* Buffer, int64_t& Size) const;
  ByteArray GetJoinedContent() const;  // empty when a child is constructed

  bool LoadFromBufferEx(const void* Buffer, int64_t Size, bool ReadOnly) override;
  bool LoadFromStreamEx(TElStream* Stream, bool ReadOnly, int64_t Count) override;
  // Octets taken by the first element, or -1.
  int64_t LoadFromBufferSingle(const void* Buffer, int64_t Size) {
    return LoadFromBufferSingleEx(Buffer, Size, false);
  }
  int64_t LoadFromBufferSingleEx(const void* Buffer, int64_t Size, bool ReadOnly);
  bool LoadFromStreamSingle(TElStream* Stream, int64_t Count) {
    return LoadFromStreamSingleEx(Stream, false, Count);
  }
  bool LoadFromStreamSingleEx(TElStream* Stream, bool ReadOnly, int64_t Count);

private:
  friend struct ASN1LoadContext;
  friend struct ASN1TreeStore;
  friend struct ASN1TreeWriter;
  friend class TElASN1CustomTag;
  int64_t ChildrenLength() const;
  std::span<TElASN1CustomTag* const> Children() const noexcept { return {FItems, size_t(FCount)}; }
  void Append(TElASN1CustomTag* Child);
  // Appends Count children at once; the new list lives in Store when given.
  void AppendAll(TElASN1CustomTag* const* Children, int32_t Count, ASN1TreeStore* Store);
  void DestroyChildren() noexcept;
  // The store that holds the nodes and input of this tree's loads.
  ASN1TreeStore& Store();
  ASN1TreeStore* OwnStore() const noexcept {
    return (FOwner & 1) != 0 ? reinterpret_cast<ASN1TreeStore*>(FOwner & ~uintptr_t(1)) : nullptr;
  }
  void SetRootTag(TElASN1ConstrainedTag* Root) noexcept;

  // Children in order. A list on the heap has room for the power of two
  // at or above FCount (at least 4), so that no capacity is kept.
  TElASN1CustomTag** FItems = nullptr;
  int32_t FCount = 0;
  uint32_t FMaxSimpleContentSize = 0;
  // One word for two things a tag never needs at once: the store of its own
  // loads, owned (low bit set; such a tag is its own root), or the tag whose
  // load made it.
  uintptr_t FOwner = 0;
};

// Display name of an identifier octet ("SEQUENCE", "cont [ 3 ]", "[24]").
std::string GetTagName(uint8_t TagId);
// The identifier octet of a display name (exact), or -1.
int32_t TagNameToId(const std::string& Name);

// DER length octets of Length.
ByteArray DERLengthOctets(int64_t Length);
// Number of length octets DER uses for Length.
int32_t DERLengthSize(int64_t Length) noexcept;

}  // namespace ovik
