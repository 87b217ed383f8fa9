#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "asn1/tag_tree.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {
namespace tag_tree_test {
namespace {

ByteArray H(const char* hex) { return HexToBinary(hex); }

TElASN1ConstrainedTag* C(TElASN1CustomTag* t) { return static_cast<TElASN1ConstrainedTag*>(t); }
TElASN1SimpleTag* S(TElASN1CustomTag* t) { return static_cast<TElASN1SimpleTag*>(t); }

ByteArray SaveChildren(TElASN1ConstrainedTag& tree) {
  tree.SetWriteHeader(false);
  return tree.SaveToBytes();
}

// Restores a process-wide limit at the end of a test.
template <class T>
struct Restore {
  T& Ref;
  T Old;
  explicit Restore(T& r) : Ref(r), Old(r) {}
  ~Restore() { Ref = Old; }
};

TEST(TagTree, LoadsDefiniteSequenceWithOffsets) {
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(H("3003020105")));
  ASSERT_EQ(tree.GetCount(), 1);
  auto* seq = tree.GetField(0);
  ASSERT_TRUE(seq->CheckType(0x30, true));
  EXPECT_EQ(seq->GetOffset(), 0);
  EXPECT_EQ(seq->GetHeaderSize(), 2);
  EXPECT_EQ(seq->GetContentSize(), 3);
  EXPECT_EQ(seq->GetTotalSize(), 5);
  EXPECT_EQ(seq->GetDepth(), 1);
  auto* i = C(seq)->GetField(0);
  ASSERT_TRUE(i->CheckType(0x02, false));
  EXPECT_EQ(S(i)->GetContent(), H("05"));
  EXPECT_EQ(i->GetOffset(), 2);
  EXPECT_EQ(i->GetTotalSize(), 3);
  EXPECT_EQ(i->GetDepth(), 2);
  EXPECT_EQ(SaveChildren(tree), H("3003020105"));
  // Taking over the input bytes gives the same tree, and the leaves keep their contents.
  TElASN1ConstrainedTag moved;
  ASSERT_TRUE(moved.LoadFromBuffer(H("30060201050401AA")));
  EXPECT_EQ(S(C(moved.GetField(0))->GetField(1))->GetContent(), H("AA"));
  EXPECT_EQ(SaveChildren(moved), H("30060201050401AA"));
}

TEST(TagTree, RoundTripsBerAndDerForms) {
  // Each input loads and saves back byte for byte, in copy and read-only loads.
  const char* inputs[] = {
      "3080040141" "0000",                          // indefinite SEQUENCE
      "30802480040141" "0000" "0000",               // nested indefinite
      "2480040261620402636400" "00",                // constructed OCTET STRING
      "030205A0",                                  // BIT STRING with unused bits
      "0500" "0101FF" "020180" "0603550403",        // several top-level elements
      "30820101" "0481FE" "",                       // long forms (filled below)
      "A003020101" "8001FF" "5F",                   // context tags (last is cut: fails)
  };
  for (const char* in : inputs) {
    std::string hex(in);
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    if (hex == "308201010481FE") hex += std::string(254 * 2, 'a');
    ByteArray data = H(hex.c_str());
    for (bool ro : {false, true}) {
      TElASN1ConstrainedTag tree;
      bool ok = tree.LoadFromBufferEx(data.data(), int64_t(data.size()), ro);
      if (hex.substr(0, 4) == "A003") {
        EXPECT_FALSE(ok);  // a lone identifier octet at the end
        continue;
      }
      ASSERT_TRUE(ok) << hex;
      EXPECT_EQ(BinaryToHexLower(SaveChildren(tree)), LowerCase(hex)) << "read-only " << ro;
    }
  }
}

TEST(TagTree, IndefiniteLengthIsKeptAndBitStringDescribedAsEncoded) {
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(H("30800401410000")));
  auto* seq = tree.GetField(0);
  EXPECT_TRUE(seq->GetIndefiniteLength());
  EXPECT_EQ(C(seq)->GetField(0)->GetDepth(), 2);
  EXPECT_EQ(C(seq)->GetField(0)->GetOffset(), 2);

  for (bool ro : {false, true}) {
    TElASN1ConstrainedTag t;
    ByteArray b = H("030205A0");
    ASSERT_TRUE(t.LoadFromBufferEx(b.data(), 4, ro));
    EXPECT_EQ(S(t.GetField(0))->GetContent(), H("05A0"));
    EXPECT_EQ(t.GetField(0)->GetOffset(), 0);
    EXPECT_EQ(t.GetField(0)->GetTotalSize(), 4);
  }
  TElASN1ConstrainedTag z;
  ASSERT_TRUE(z.LoadFromBuffer(H("0200")));
  EXPECT_EQ(S(z.GetField(0))->GetContent(), H("00"));
}

TEST(TagTree, SingleElementLoads) {
  for (const char* first : {"020105", "3003020105", "30800201050000"}) {
    ByteArray in = H((std::string(first) + "0500").c_str());
    TElASN1ConstrainedTag all;
    ASSERT_TRUE(all.LoadFromBuffer(in));
    EXPECT_EQ(all.GetCount(), 2);
    TElASN1ConstrainedTag one;
    EXPECT_EQ(one.LoadFromBufferSingle(in.data(), int64_t(in.size())), int64_t(in.size() - 2)) << first;
    EXPECT_EQ(one.GetCount(), 1);
    TElMemoryStream ms(in);
    TElASN1ConstrainedTag st;
    ASSERT_TRUE(st.LoadFromStreamSingle(&ms, 0));
    EXPECT_EQ(st.GetCount(), 1);
  }
  TElASN1ConstrainedTag bad;
  EXPECT_EQ(bad.LoadFromBufferSingle(H("3005").data(), 2), -1);
}

TEST(TagTree, MalformedInputFailsWithoutReadingPastTheEnd) {
  const char* cases[] = {
      "0480",                    // indefinite length on a primitive element
      "04890000000000000000" "01",  // nine length octets
      "0405414243",              // content longer than the input
      "3003020201",              // child runs past the end of its parent
      "30050201050201",          // second child cut short
      "3088FFFFFFFFFFFFFFFF",    // 8-octet length above 2^63-1
      "04887FFFFFFFFFFFFFFF",    // 8-octet length far beyond the input
      "1F810001" "00",           // tag number 128: not representable in one octet
      "1F0500",                  // high-tag form for a low number
      "0300",                    // BIT STRING without its unused-bits octet
      "308000",                  // end-of-contents missing
      "300400010203",            // end-of-contents octets followed by a non-zero octet
      "30",                      // lone identifier
  };
  for (const char* c : cases) {
    ByteArray in = H(c);
    for (bool ro : {false, true}) {
      TElASN1ConstrainedTag tree;
      EXPECT_FALSE(tree.LoadFromBufferEx(in.data(), int64_t(in.size()), ro)) << c;
      TElMemoryStream ms(in);
      TElASN1ConstrainedTag st;
      EXPECT_FALSE(st.LoadFromStreamEx(&ms, ro, 0)) << "stream " << c;
    }
  }
}

// Every way of loading, each giving true when the whole input loaded.
struct LoadRoad {
  const char* Name;
  bool (*Load)(const ByteArray& in);
};
const LoadRoad kLoadRoads[] = {
    {"buffer", [](const ByteArray& in) { return TElASN1ConstrainedTag().LoadFromBuffer(in); }},
    {"buffer taken over", [](const ByteArray& in) { return TElASN1ConstrainedTag().LoadFromBuffer(ByteArray(in)); }},
    {"buffer read-only",
     [](const ByteArray& in) { return TElASN1ConstrainedTag().LoadFromBufferEx(in.data(), int64_t(in.size()), true); }},
    {"buffer, long contents left out",
     [](const ByteArray& in) {
       TElASN1ConstrainedTag t;
       t.SetMaxSimpleContentSize(100);
       return t.LoadFromBuffer(in);
     }},
    {"buffer single",
     [](const ByteArray& in) {
       return TElASN1ConstrainedTag().LoadFromBufferSingle(in.data(), int64_t(in.size())) == int64_t(in.size());
     }},
    {"buffer single read-only",
     [](const ByteArray& in) {
       return TElASN1ConstrainedTag().LoadFromBufferSingleEx(in.data(), int64_t(in.size()), true) ==
              int64_t(in.size());
     }},
    {"stream",
     [](const ByteArray& in) {
       TElMemoryStream ms(in);
       return TElASN1ConstrainedTag().LoadFromStream(&ms);
     }},
    {"stream read-only",
     [](const ByteArray& in) {
       TElMemoryStream ms(in);
       return TElASN1ConstrainedTag().LoadFromStreamEx(&ms, true, 0);
     }},
    {"stream single",
     [](const ByteArray& in) {
       TElMemoryStream ms(in);
       return TElASN1ConstrainedTag().LoadFromStreamSingle(&ms, 0);
     }},
};

TEST(TagTree, ElementsLeftOpenAtTheEndFailOnEveryLoad) {
  struct Case {
    const char* Hex;
    bool Loads;
  } cases[] = {
      {"3080040141", false},              // no end-of-contents at the end of the input
      {"30053080040141", false},          // open at the end of its definite-length parent
      {"A080300530800401410000", false},  // the same one level down: 00 00 belongs to the outer element
      {"308030800401410000", false},      // the inner element closed, the outer not
      {"30800401410000", true},
      {"30073080040141" "0000", true},
      {"A0803007308004014100000000", true},
  };
  for (const auto& c : cases) {
    ByteArray in = H(c.Hex);
    for (const auto& road : kLoadRoads) EXPECT_EQ(road.Load(in), c.Loads) << road.Name << " " << c.Hex;
  }
}

std::string Nested(int n) {
  ByteArray inner;
  for (int i = 0; i < n; ++i) {
    ByteArray hdr = {0x30};
    ByteArray len = DERLengthOctets(int64_t(inner.size()));
    hdr.insert(hdr.end(), len.begin(), len.end());
    hdr.insert(hdr.end(), inner.begin(), inner.end());
    inner = std::move(hdr);
  }
  return BinaryToHexLower(inner);
}

// n SEQUENCEs, each the only content of the one around it.
ByteArray DeepNest(int n) {
  std::vector<int64_t> inner(size_t(n) + 1, 0);  // content size at each level, innermost first
  for (int i = 1; i <= n; ++i) inner[i] = inner[i - 1] + 1 + DERLengthSize(inner[i - 1]);
  ByteArray out;
  out.reserve(size_t(inner[n] + 1 + DERLengthSize(inner[n])));
  for (int i = n; i >= 1; --i) {
    out.push_back(0x30);
    ByteArray len = DERLengthOctets(inner[i - 1]);
    out.insert(out.end(), len.begin(), len.end());
  }
  return out;
}

// Runs f on a thread with a 256 KiB stack, as small worker threads have.
void OnSmallStack(void (*f)(void*), void* arg) {
  struct Call {
    void (*F)(void*);
    void* Arg;
  } call{f, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t th;
  auto body = [](void* p) -> void* {
    auto* c = static_cast<Call*>(p);
    c->F(c->Arg);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &call), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(TagTree, DeepInputsFailInsteadOfOverflowingTheStack) {
  Restore<int32_t> r(MaxASN1TreeDepth);
  MaxASN1TreeDepth = 32767;  // clamped to what saving fits in a small stack
  ByteArray limit = DeepNest(ASN1_TREE_DEPTH_LIMIT);
  for (const auto& road : kLoadRoads) {
    EXPECT_TRUE(road.Load(limit)) << road.Name;
    EXPECT_FALSE(road.Load(DeepNest(ASN1_TREE_DEPTH_LIMIT + 1))) << road.Name;
  }

  // Loaded where the stack is large, saved where it is small.
  TElASN1ConstrainedTag deepest;
  ASSERT_TRUE(deepest.LoadFromBuffer(limit));
  deepest.SetWriteHeader(false);
  struct Shared {
    TElASN1ConstrainedTag* Tree;
    const ByteArray* Bytes;
  } shared{&deepest, &limit};
  OnSmallStack(
      [](void* p) {
        auto* sh = static_cast<Shared*>(p);
        EXPECT_EQ(sh->Tree->SaveToBytes(), *sh->Bytes);
        TElMemoryStream ms;
        sh->Tree->SaveToStream(&ms);
        EXPECT_EQ(ms.GetSize(), int64_t(sh->Bytes->size()));
        EXPECT_EQ(sh->Tree->GetEncodedLen(), int64_t(sh->Bytes->size()));

        // Every load either fits the small stack or fails; none overflows it.
        ByteArray deep = DeepNest(20000);
        ByteArray shallow = DeepNest(16);
        for (const auto& road : kLoadRoads) {
          EXPECT_FALSE(road.Load(deep)) << road.Name;
          EXPECT_TRUE(road.Load(shallow)) << road.Name;
          road.Load(*sh->Bytes);  // as deep as allowed: loads or fails, depending on the frame sizes
        }
      },
      &shared);
}

TEST(TagTree, DepthAndSizeLimitsHoldOnBufferAndStreamLoads) {
  for (int n : {256, 257}) {
    ByteArray in = H(Nested(n).c_str());
    TElASN1ConstrainedTag tree;
    EXPECT_EQ(tree.LoadFromBuffer(in), n == 256) << n;
    TElMemoryStream ms(in);
    TElASN1ConstrainedTag st;
    EXPECT_EQ(st.LoadFromStream(&ms), n == 256) << n;
  }
  Restore<int64_t> r(MaxASN1BufferLength);
  MaxASN1BufferLength = 7;
  ByteArray seven = H("30050403414243");
  TElASN1ConstrainedTag ok;
  EXPECT_TRUE(ok.LoadFromBuffer(seven));
  ByteArray eight = H("3006040441424344");
  TElASN1ConstrainedTag big;
  try {
    big.LoadFromBuffer(eight);
    FAIL() << "no exception";
  } catch (const EElASN1RestrictionViolationError& e) {
    EXPECT_EQ(e.GetCode(), 518);
    EXPECT_STREQ(e.what(), "Max ASN.1 buffer length exceeded");
  }
  // A stream load does not copy a content above the limit into memory either.
  ByteArray longContent = H("04084142434445464748");
  TElMemoryStream ms(longContent);
  TElASN1ConstrainedTag st;
  EXPECT_FALSE(st.LoadFromStream(&ms));
  TElMemoryStream ms2(longContent);
  TElASN1ConstrainedTag ro;
  EXPECT_TRUE(ro.LoadFromStreamEx(&ms2, true, 0));  // read-only: the content stays in the stream
}

TEST(TagTree, ReadOnlyLoadLendsFromItsInputAndRefusesChanges) {
  ByteArray in = H("300704054142434445");
  auto tree = TElASN1ConstrainedTag::CreateInstance();
  ASSERT_TRUE(tree->LoadFromBufferEx(in.data(), int64_t(in.size()), true));
  in.assign(in.size(), 0);  // the tree keeps its own copy
  auto* seq = C(tree->GetField(0));
  auto* leaf = S(seq->GetField(0));
  EXPECT_TRUE(leaf->GetReadOnly());
  EXPECT_EQ(leaf->GetDataSource()->GetKind(), dskBorrowed);
  EXPECT_EQ(leaf->GetContent(), H("4142434445"));
  try {
    leaf->SetContent(H("00"));
    FAIL();
  } catch (const EElASN1Error& e) {
    EXPECT_EQ(e.GetCode(), 525);
    EXPECT_STREQ(e.what(), "Cannot modify a read-only tag");
  }
  EXPECT_THROW(seq->AddField(false), EElASN1Error);
  EXPECT_THROW(seq->RemoveField(0), EElASN1Error);
  EXPECT_EQ(leaf->GetContent(), H("4142434445"));
  // A clone of a borrowed source outlives the tree that lent it.
  TElASN1SimpleTag keep;
  leaf->GetDataSource()->Clone(*keep.GetDataSource());
  tree.reset();
  EXPECT_EQ(keep.GetContent(), H("4142434445"));
}

TEST(TagTree, MaxSimpleContentSizeLeavesLongContentsOut) {
  ByteArray in = H(("3020" "0414" + std::string(40, '1') + "0208" + std::string(16, '2')).c_str());
  in[1] = uint8_t(in.size() - 2);
  TElASN1ConstrainedTag tree;
  tree.SetMaxSimpleContentSize(10);
  ASSERT_TRUE(tree.LoadFromBuffer(in));
  auto* seq = C(tree.GetField(0));
  EXPECT_EQ(seq->GetMaxSimpleContentSize(), 10u);
  EXPECT_TRUE(S(seq->GetField(0))->GetContent().empty());
  EXPECT_EQ(seq->GetField(0)->GetTotalSize(), 22);
  EXPECT_EQ(S(seq->GetField(1))->GetContent().size(), 8u);
  // A stream load keeps such a content as a region of the stream.
  TElMemoryStream ms(in);
  TElASN1ConstrainedTag st;
  st.SetMaxSimpleContentSize(10);
  ASSERT_TRUE(st.LoadFromStream(&ms));
  auto* leaf = S(C(st.GetField(0))->GetField(0));
  EXPECT_EQ(leaf->GetDataSource()->GetKind(), dskStreamRegion);
  EXPECT_EQ(leaf->GetContent(), H(std::string(40, '1').c_str()));
}

TEST(TagTree, LengthOctetsAndSizeProtocol) {
  struct Case {
    int64_t Len;
    const char* Octets;
  } cases[] = {{0, "00"},         {127, "7f"},           {128, "8180"},          {255, "81ff"},
               {256, "820100"},   {65535, "82ffff"},     {65536, "83010000"},    {70000, "83011170"},
               {int64_t(1) << 32, "850100000000"}, {INT64_MAX, "887fffffffffffffff"}};
  for (const auto& c : cases) {
    EXPECT_EQ(BinaryToHexLower(DERLengthOctets(c.Len)), c.Octets);
    TElASN1SimpleTag t;
    t.SetTagId(0x04);
    EXPECT_EQ(BinaryToHexLower(t.EncodeHeader(c.Len)), std::string("04") + c.Octets);
  }
  TElASN1SimpleTag t;
  t.SetTagId(0x04);
  t.SetContent(ByteArray(65536, 0x5A));
  EXPECT_EQ(t.GetEncodedLen(), 65536 + 5);
  int64_t size = 0;
  EXPECT_FALSE(t.SaveToBuffer(nullptr, size));
  EXPECT_EQ(size, 65541);
  ByteArray out(static_cast<size_t>(size));
  int64_t small = size - 1;
  EXPECT_FALSE(t.SaveToBuffer(out.data(), small));
  EXPECT_EQ(small, size);
  EXPECT_TRUE(t.SaveToBuffer(out.data(), size));
  EXPECT_EQ(size, 65541);
  EXPECT_EQ(BinaryToHexLower(ByteSpan(out).first(5)), "0483010000");

  TElASN1ConstrainedTag empty;
  empty.SetTagId(0x30);
  EXPECT_EQ(empty.GetEncodedLen(), 2);
  EXPECT_EQ(empty.SaveToBytes(), H("3000"));
}

TEST(TagTree, BuildsAndEditsTrees) {
  TElASN1ConstrainedTag root;
  root.SetTagId(0x30);
  int32_t i = root.AddField(false);
  S(root.GetField(i))->SetTagId(0x02);
  S(root.GetField(i))->SetContent(H("05"));
  int32_t j = root.AddField(true);
  root.GetField(j)->SetTagId(0xA0);
  EXPECT_EQ(root.SaveToBytes(), H("30050201" "05A000"));
  EXPECT_EQ(root.GetField(-1), nullptr);
  EXPECT_EQ(root.GetField(root.GetCount()), nullptr);
  EXPECT_FALSE(root.RemoveField(root.GetCount()));
  EXPECT_EQ(root.GetCount(), 2);
  EXPECT_TRUE(root.RemoveField(1));
  EXPECT_EQ(root.SaveToBytes(), H("3003020105"));
  EXPECT_FALSE(root.GetField(0)->CheckType(0x30, true));
  TElASN1SimpleTag s;
  s.SetTagId(0x30);
  EXPECT_FALSE(s.CheckType(0x30, true));
  s.SetTagId(0x04);
  s.SetContent(H("4142"));
  s.SetIndefiniteLength(true);
  EXPECT_EQ(s.SaveToBytes(), H("048041420000"));
  root.Clear();
  EXPECT_EQ(root.GetCount(), 0);
}

TEST(TagTree, JoinedContentOfConstructedStrings) {
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(H("24080402616204026364")));
  auto* os = C(tree.GetField(0));
  EXPECT_EQ(StringOf(os->GetJoinedContent()), "abcd");
  int64_t size = 0;
  EXPECT_FALSE(os->GetJoinedContent(nullptr, size));
  EXPECT_EQ(size, 4);
  TElASN1ConstrainedTag nested;
  ASSERT_TRUE(nested.LoadFromBuffer(H("240624040402616204026364")));
  size = 100;
  EXPECT_FALSE(C(nested.GetField(0))->GetJoinedContent(nullptr, size));
  EXPECT_EQ(size, 100);
}

TEST(TagTree, NamesAndDumpLines) {
  EXPECT_EQ(GetTagName(0x04), "OCTET STRING");
  EXPECT_EQ(GetTagName(0x24), "[24]");
  EXPECT_EQ(GetTagName(0xA3), "cont [ 3 ]");
  EXPECT_EQ(GetTagName(0x83), "cont [ 3 ]");
  EXPECT_EQ(TagNameToId("cont [ 3 ]"), 0xA3);
  EXPECT_EQ(TagNameToId("SEQUENCE"), 0x30);
  EXPECT_EQ(TagNameToId("sequence"), -1);
  ByteArray in(1004, 0);
  in[0] = 0x30;
  in[1] = 0x82;
  in[2] = 0x03;
  in[3] = 0xE8;
  for (size_t k = 4; k < in.size(); k += 2) in[k] = 0x05;  // NULLs
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(in));
  EXPECT_EQ(tree.GetField(0)->GetDescription(), "       0:d=1  hl=4 l=    1004 cons:  SEQUENCE");
  EXPECT_EQ(C(tree.GetField(0))->GetField(1)->GetDescription(), "       6:d=2  hl=0 l=       2 prim:   NULL");
  TElASN1ConstrainedTag ind;
  ASSERT_TRUE(ind.LoadFromBuffer(H("30800000")));
  EXPECT_EQ(ind.GetField(0)->GetDescription(), "       0:d=1  hl=2 l=inf      cons:  SEQUENCE");
}

// Discards what is written but keeps positions, to stream very long contents.
class NullStream : public TElStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    FPos += count;
    FSize = std::max(FSize, FPos);
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : FSize + offset;
    return FPos;
  }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t s) override { FSize = s; }

private:
  int64_t FPos = 0, FSize = 0;
};

// A virtual source that delivers Total zero octets in consecutive pieces.
void ConsecutiveZeros(TElASN1SimpleTag& tag, uint64_t total) {
  auto done = std::make_shared<uint64_t>(0);
  tag.GetDataSource()->InitVirtual(0);
  tag.GetDataSource()->SetUnknownSize(true);
  tag.GetDataSource()->SetOnRead([done, total](TElASN1DataSource*, int64_t, void* buf, int32_t count, int32_t& r) {
    uint64_t n = std::min<uint64_t>(uint64_t(count), total - *done);
    std::memset(buf, 0, size_t(n));
    *done += n;
    r = int32_t(n);
  });
}

TEST(TagTree, StreamedContentOfUnknownSize) {
  TElASN1SimpleTag tag;
  tag.SetTagId(0x04);
  ByteArray src = H("0102030405");
  TElMemoryStream in(src);
  tag.GetDataSource()->InitStream(&in, 0, 5);
  tag.GetDataSource()->SetUnknownSize(true);
  TElMemoryStream out;
  tag.SaveToStream(&out);
  EXPECT_EQ(out.Bytes(), H("0484000000050102030405"));
  EXPECT_EQ(out.GetPosition(), out.GetSize());

  // Chunked constructed string.
  TElASN1SimpleTag chunked;
  chunked.SetTagId(0x24);
  chunked.SetChunkSize(2);
  TElMemoryStream in2(src);
  chunked.GetDataSource()->InitStream(&in2, 0, 5);
  chunked.GetDataSource()->SetUnknownSize(true);
  TElMemoryStream out2;
  chunked.SaveToStream(&out2);
  EXPECT_EQ(out2.Bytes(), H("2480040201020402030404010500" "00"));
  TElASN1ConstrainedTag back;
  ASSERT_TRUE(back.LoadFromBuffer(out2.Bytes()));
  EXPECT_EQ(C(back.GetField(0))->GetJoinedContent(), src);
}

// A memory stream that refuses to grow past 1 KiB, so that a writer that
// keeps rereading the same chunk fails instead of running on.
class CappedStream : public TElMemoryStream {
public:
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (GetPosition() + Count > 1024) throw std::runtime_error("output past 1 KiB");
    return TElMemoryStream::Write(Buffer, Count);
  }
};

// Content of known size written in chunks: each chunk reads on from the last
// (a memory source and a stream region alike), and the writing ends.
TEST(TagTree, ChunkedContentOfKnownSizeReadsOn) {
  ByteArray src = H("0102030405");
  TElMemoryStream in(src);
  for (int kind = 0; kind < 2; ++kind) {
    TElASN1SimpleTag chunked;
    chunked.SetTagId(0x24);
    chunked.SetChunkSize(2);
    if (kind == 0)
      chunked.GetDataSource()->Init(src);
    else
      chunked.GetDataSource()->InitStream(&in, 0, 5);
    CappedStream out;
    ASSERT_NO_THROW(chunked.SaveToStream(&out)) << kind;
    EXPECT_EQ(out.Bytes(), H("2480040201020402030404010500" "00")) << kind;
  }
}

TEST(TagTree, StreamedPlaceholderRefusesFourGibibytesAndMore) {
  TElASN1SimpleTag tag;
  tag.SetTagId(0x04);
  ConsecutiveZeros(tag, (uint64_t(1) << 32) + 1);
  NullStream out;
  try {
    tag.SaveToStream(&out);
    FAIL() << "4 GiB + 1 octets were written with a 4-octet length";
  } catch (const EElASN1Error& e) {
    EXPECT_EQ(e.GetCode(), 514);
  }
  TElASN1SimpleTag fits;
  fits.SetTagId(0x04);
  ConsecutiveZeros(fits, 70000);
  TElMemoryStream mem;
  fits.SaveToStream(&mem);
  EXPECT_EQ(BinaryToHexLower(ByteSpan(mem.Bytes()).first(6)), "048400011170");
  EXPECT_EQ(mem.GetSize(), 70006);
}

TEST(TagTree, StreamLoadRecordsStreamPositions) {
  ByteArray in = H("FFFF" "3006" "0201050401AA");
  TElMemoryStream ms(in);
  ms.SetPosition(2);
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromStream(&ms, 8));
  auto* seq = C(tree.GetField(0));
  EXPECT_EQ(seq->GetOffset(), 2);
  EXPECT_EQ(seq->GetField(1)->GetOffset(), 7);
  EXPECT_EQ(S(seq->GetField(1))->GetContent(), H("AA"));
  TElMemoryStream ms2(in);
  ms2.SetPosition(2);
  TElASN1ConstrainedTag ro;
  ASSERT_TRUE(ro.LoadFromStreamEx(&ms2, true, 8));
  auto* leaf = S(C(ro.GetField(0))->GetField(0));
  EXPECT_EQ(leaf->GetDataSource()->GetKind(), dskStreamRegion);
  EXPECT_EQ(leaf->GetContent(), H("05"));
  ro.SetWriteHeader(false);
  TElMemoryStream out;
  ro.SaveToStream(&out);
  EXPECT_EQ(out.Bytes(), H("30060201050401AA"));
  // The stream shrank after the load: saving stops with an error, not a loop.
  ms2.SetSize(6);
  TElMemoryStream out2;
  EXPECT_THROW(ro.SaveToStream(&out2), EElASN1Error);
}

}  // namespace
}  // namespace tag_tree_test
}  // namespace ovik
