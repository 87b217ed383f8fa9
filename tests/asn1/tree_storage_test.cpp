// How loaded trees hold their nodes and contents: loads allocate per tree, not
// per node; leaves stay readable through later loads, edits, clones and the
// end of their tree; saving to a stream writes in large pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "asn1/tag_tree.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace {
std::atomic<int64_t> GAllocations{0};
}  // namespace

// The replacements are not inlined: GCC would otherwise see malloc() and
// free() inside them at the new and delete expressions of this file and
// report a mismatch that is none.
__attribute__((noinline)) void* operator new(size_t n) {
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace ovik {
namespace {

TElASN1ConstrainedTag* C(TElASN1CustomTag* t) { return static_cast<TElASN1ConstrainedTag*>(t); }
TElASN1SimpleTag* S(TElASN1CustomTag* t) { return static_cast<TElASN1SimpleTag*>(t); }

void AddLeaf(TElASN1ConstrainedTag* to, uint8_t tagId, const ByteArray& content) {
  auto* leaf = S(to->GetField(to->AddField(false)));
  leaf->SetTagId(tagId);
  leaf->SetContent(content);
}

TElASN1ConstrainedTag* AddSeq(TElASN1ConstrainedTag* to, uint8_t tagId = 0x30) {
  auto* seq = C(to->GetField(to->AddField(true)));
  seq->SetTagId(tagId);
  return seq;
}

// A revocation list's entries: serial, date and, for every third, a reason extension.
ByteArray Entries(int32_t count, size_t bigContent = 0) {
  TElASN1ConstrainedTag root;
  root.SetWriteHeader(false);
  auto* list = AddSeq(&root);
  for (int32_t i = 0; i < count; ++i) {
    auto* e = AddSeq(list);
    AddLeaf(e, 0x02, ByteArray{0x5A, uint8_t(i >> 8), uint8_t(i)});
    AddLeaf(e, 0x17, BytesOf("251231235959Z"));
    if (i % 3 == 0) {
      auto* ext = AddSeq(AddSeq(e));
      AddLeaf(ext, 0x06, HexToBinary("551d15"));
      AddLeaf(ext, 0x04, HexToBinary("0a0101"));
    }
  }
  if (bigContent) AddLeaf(list, 0x04, ByteArray(bigContent, 0x42));
  return root.SaveToBytes();
}

int64_t Allocations() { return GAllocations.load(std::memory_order_relaxed); }

TEST(TreeStorage, LoadsAllocatePerTreeNotPerNode) {
  const int32_t entries = 3000;  // about 13000 nodes
  ByteArray in = Entries(entries);
  for (bool readOnly : {false, true}) {
    TElASN1ConstrainedTag tree;
    int64_t before = Allocations();
    ASSERT_TRUE(tree.LoadFromBufferEx(in.data(), int64_t(in.size()), readOnly));
    int64_t taken = Allocations() - before;
    EXPECT_LT(taken, entries / 20) << "read-only " << readOnly;
    ASSERT_EQ(C(tree.GetField(0))->GetCount(), entries);
    EXPECT_EQ(S(C(C(tree.GetField(0))->GetField(entries - 1))->GetField(0))->GetContent(),
              (ByteArray{0x5A, uint8_t((entries - 1) >> 8), uint8_t(entries - 1)}));
    tree.SetWriteHeader(false);
    EXPECT_EQ(tree.SaveToBytes(), in);
  }
}

// Counts the writes that reach the stream.
class CountingStream : public TElMemoryStream {
public:
  int64_t Write(const void* buffer, int64_t count) override {
    ++Writes;
    return TElMemoryStream::Write(buffer, count);
  }
  int64_t Writes = 0;
};

TEST(TreeStorage, StreamSavingWritesInLargePiecesAndMatchesBufferSaving) {
  ByteArray in = Entries(3000, 200000);  // one content longer than a piece
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(in));
  tree.SetWriteHeader(false);
  CountingStream out;
  tree.SaveToStream(&out);
  EXPECT_EQ(out.Bytes(), in);
  EXPECT_LT(out.Writes, int64_t(in.size() / 4096));

  // Leaves that write through callbacks or read through them keep their own way.
  TElASN1ConstrainedTag mixed;
  auto* seq = AddSeq(&mixed);
  AddLeaf(seq, 0x04, BytesOf("plain"));
  auto* virt = S(seq->GetField(seq->AddField(false)));
  virt->SetTagId(0x04);
  virt->GetDataSource()->InitVirtual(3);
  virt->GetDataSource()->SetOnRead([](TElASN1DataSource*, int64_t off, void* buf, int32_t n, int32_t& res) {
    res = std::min<int32_t>(n, int32_t(3 - off));
    std::memset(buf, 'v', size_t(res));
  });
  auto* cb = S(seq->GetField(seq->AddField(false)));
  cb->SetTagId(0x04);
  cb->SetContent(BytesOf("xy"));
  std::string order;
  cb->SetOnBeforeContentWrite([&](TElASN1SimpleTag*) { order += "before "; });
  cb->SetOnAfterContentWrite([&](TElASN1SimpleTag*) { order += "after"; });
  mixed.SetWriteHeader(false);
  TElMemoryStream mixedOut;
  mixed.SaveToStream(&mixedOut);
  EXPECT_EQ(BinaryToHexLower(mixedOut.Bytes()), "30100405706c61696e04037676760402" "7879");
  EXPECT_EQ(order, "before after");
}

TEST(TreeStorage, LeavesStayReadableThroughReloadsEditsClonesAndTheEndOfTheirTree) {
  ByteArray first = HexToBinary("3006040141020105");
  ByteArray second = HexToBinary("30050403424344");
  TElASN1SimpleTag copied, borrowed;
  {
    auto tree = TElASN1ConstrainedTag::CreateInstance();
    ASSERT_TRUE(tree->LoadFromBuffer(first));
    ASSERT_TRUE(tree->LoadFromBuffer(ByteArray(second)));  // appended, the first load's leaves stay
    ASSERT_EQ(tree->GetCount(), 2);
    EXPECT_EQ(S(C(tree->GetField(0))->GetField(0))->GetContent(), BytesOf("A"));
    EXPECT_EQ(S(C(tree->GetField(1))->GetField(0))->GetContent(), BytesOf("BCD"));
    S(C(tree->GetField(0))->GetField(0))->GetDataSource()->Clone(*copied.GetDataSource());

    // Edits of a loaded tree: more children, fewer children, new contents.
    auto* seq = C(tree->GetField(0));
    AddLeaf(seq, 0x05, {});
    AddLeaf(seq, 0x01, {0xFF});
    EXPECT_TRUE(seq->RemoveField(1));
    S(C(tree->GetField(1))->GetField(0))->SetContent(BytesOf("xyz"));
    auto* viewed = S(seq->GetField(0));
    viewed->GetDataSource()->SetOnRead([](TElASN1DataSource*, int64_t, void*, int32_t, int32_t& r) { r = 0; });
    EXPECT_EQ(viewed->GetContent(), BytesOf("A"));
    tree->SetWriteHeader(false);
    EXPECT_EQ(BinaryToHexLower(tree->SaveToBytes()), "30080401410500" "0101ff" "3005040378797a");

    // Emptied and loaded again, read-only this time.
    tree->Clear();
    ASSERT_TRUE(tree->LoadFromBufferEx(second.data(), int64_t(second.size()), true));
    S(C(tree->GetField(0))->GetField(0))->GetDataSource()->Clone(*borrowed.GetDataSource());
    EXPECT_EQ(borrowed.GetDataSource()->GetKind(), dskBorrowed);
  }
  EXPECT_EQ(copied.GetContent(), BytesOf("A"));
  EXPECT_EQ(borrowed.GetContent(), BytesOf("BCD"));
}

TEST(TreeStorage, LoadedNodesKeepTheirSizesSettingsAndListsInTheirCompactForm) {
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(HexToBinary("3080" "040341424330030201070000")));
  auto* seq = C(tree.GetField(0));
  auto* inner = C(seq->GetField(1));
  EXPECT_EQ(seq->GetHeaderSize(), 2);
  EXPECT_EQ(seq->GetContentSize(), 0);  // indefinite length
  EXPECT_EQ(inner->GetOffset(), 7);
  EXPECT_EQ(inner->GetContentSize(), 3);
  EXPECT_EQ(inner->GetTotalSize(), 5);
  EXPECT_EQ(inner->GetRoot(), &tree);
  EXPECT_EQ(seq->GetField(0)->GetRoot(), &tree);
  EXPECT_EQ(seq->GetField(0)->GetContentSize(), 0);

  // A leaf that views the loaded input, written in chunks with its events.
  auto* leaf = S(seq->GetField(0));
  std::string order;
  leaf->SetChunkSize(2);
  leaf->SetOnBeforeContentWrite([&](TElASN1SimpleTag*) { order += "before "; });
  leaf->SetOnAfterContentWrite([&](TElASN1SimpleTag*) { order += "after"; });
  EXPECT_EQ(leaf->GetChunkSize(), 2);
  TElMemoryStream out;
  leaf->SaveToStream(&out);
  EXPECT_EQ(BinaryToHexLower(out.Bytes()), "04024142" "040143");
  EXPECT_EQ(order, "before after");
  EXPECT_EQ(leaf->GetContent(), BytesOf("ABC"));

  // A loaded list that shrinks, then grows past several sizes of its own.
  ASSERT_TRUE(inner->RemoveField(0));
  for (int32_t i = 0; i < 40; ++i) {
    AddLeaf(inner, 0x02, {uint8_t(i)});
    if (i == 4) { ASSERT_TRUE(inner->RemoveField(0)); }
  }
  ASSERT_EQ(inner->GetCount(), 39);
  for (int32_t i = 0; i < 39; ++i) EXPECT_EQ(S(inner->GetField(i))->GetContent(), ByteArray{uint8_t(i + 1)}) << i;
}

int32_t CountNodes(const TElASN1ConstrainedTag* t) {
  int32_t n = t->GetCount();
  for (int32_t i = 0; i < t->GetCount(); ++i)
    if (t->GetField(i)->GetIsConstrained()) n += CountNodes(C(t->GetField(i)));
  return n;
}

TEST(TreeStorage, FailedLoadsKeepWhatWasReadBeforeTheFailure) {
  // An element is in the tree once its header is read, unless its length
  // exceeds the whole content, or its content is copied and found missing.
  struct Case {
    const char* In;
    int32_t Copy, ReadOnly, Limited;  // nodes left by each kind of load
  } cases[] = {
      {"30023005", 1, 1, 1},        // inner length beyond its parent's content: not added
      {"3003300205", 2, 2, 2},      // inner content cut short: added, then the failure
      {"0301", 0, 0, 0},            // no unused-bits octet
      {"030200", 1, 1, 0},          // content missing: a copied one is never added
      {"040341", 1, 1, 0},
      {"3080020101", 2, 2, 2},      // left open
  };
  for (const auto& c : cases) {
    ByteArray in = HexToBinary(c.In);
    TElASN1ConstrainedTag copy, ro, limited;
    limited.SetMaxSimpleContentSize(16);
    EXPECT_FALSE(copy.LoadFromBuffer(in)) << c.In;
    EXPECT_FALSE(ro.LoadFromBufferEx(in.data(), int64_t(in.size()), true)) << c.In;
    EXPECT_FALSE(limited.LoadFromBuffer(in)) << c.In;
    EXPECT_EQ(CountNodes(&copy), c.Copy) << c.In;
    EXPECT_EQ(CountNodes(&ro), c.ReadOnly) << c.In;
    EXPECT_EQ(CountNodes(&limited), c.Limited) << c.In;
  }
}

}  // namespace
}  // namespace ovik
