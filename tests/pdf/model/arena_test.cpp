// Where objects lie: those a file reads in its arena, freed with the file
// (destructors run), those made by code on the heap; a handler that runs
// while the file reads makes its objects outside the arena.
#include <gtest/gtest.h>

#include "pdf/model/pdf_arena.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// A one-page file whose page tree sits in an object stream.
std::string PackedFile() {
  const std::string body =
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /Extra (a string long enough to leave the object) >>"
      " << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  const std::string head = Format("2 0 3 %d ", int32_t(body.find("<< /Type /Page ")));
  std::string out = "%PDF-1.5\n";
  std::vector<size_t> at(5);
  at[1] = out.size();
  out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  at[4] = out.size();
  out += Format("4 0 obj\n<< /Type /ObjStm /N 2 /First %d /Length %d >>\nstream\n", int32_t(head.size()),
                int32_t(head.size() + body.size())) + head + body + "\nendstream\nendobj\n";
  size_t xref = out.size();
  std::string rows;
  auto row = [&](int type, size_t f2, int f3) {
    rows += char(type);
    rows += char(f2 >> 8);
    rows += char(f2 & 0xFF);
    rows += char(f3);
  };
  row(0, 0, 0);
  row(1, at[1], 0);
  row(2, 4, 0);
  row(2, 4, 1);
  row(1, at[4], 0);
  row(1, xref, 0);
  out += Format("5 0 obj\n<< /Type /XRef /Size 6 /Root 1 0 R /W [1 2 1] /Length %d >>\nstream\n",
                int32_t(rows.size())) + rows + "\nendstream\nendobj\n";
  out += Format("startxref\n%d\n%%%%EOF\n", int32_t(xref));
  return out;
}

// Counts the objects of its kind that were freed.
int gFreed = 0;
class CountedNull : public TElPDFNull {
public:
  using TElPDFNull::TElPDFNull;
  ~CountedNull() override { ++gFreed; }
};

TEST(PDFArena, ReadObjectsInTheArenaObjectsOfCodeOnTheHeap) {
  TElMemoryStream in(BytesOf(PackedFile()));
  TElPDFFile f(&in);
  f.Load();
  auto* page = PDFCast<TElPDFDictionary>(ResolvePDFObject(f.FindObject(3, 0)));
  auto* pages = PDFCast<TElPDFDictionary>(ResolvePDFObject(f.FindObject(2, 0)));
  ASSERT_NE(page, nullptr);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(PDFArenaOf(page), f.GetArena());
  EXPECT_EQ(PDFArenaOf(page->GetValue("MediaBox")), f.GetArena());
  EXPECT_EQ(PDFArenaOf(f.FindObject(2, 0)->GetIndirect()), f.GetArena());
  EXPECT_EQ(PDFArenaOf(f.FindXRefEntry(3, 0)), f.GetArena());
  EXPECT_EQ(StringOf(page->RawData()), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  EXPECT_EQ(StringOf(GetDictString(pages, "Extra", false)), "a string long enough to leave the object");
  // Made by code after the load: on the heap, and may join read objects.
  auto* n = new TElPDFReal(&f);
  n->SetIntValue(90);
  EXPECT_EQ(PDFArenaOf(n), nullptr);
  page->SetValue("Rotate", n);
  EXPECT_EQ(StringOf(page->RawData()), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90\n>>");
  // An object made in the arena's scope lies there and is freed with the
  // file like one on the heap; clearing the file gives the arena's memory back.
  gFreed = 0;
  {
    TElPDFArenaScope scope(f.GetArena());
    EXPECT_EQ(PDFArenaOf(new CountedNull(&f)), f.GetArena());
  }
  EXPECT_EQ(PDFArenaOf(new CountedNull(&f)), nullptr);
  EXPECT_GT(f.GetArena()->ChunkCount(), 0u);
  f.Clear(true);
  EXPECT_EQ(gFreed, 2);
  EXPECT_EQ(f.GetArena()->ChunkCount(), 0u);
  // The file reads again after that.
  f.Load();
  page = PDFCast<TElPDFDictionary>(ResolvePDFObject(f.FindObject(3, 0)));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(PDFArenaOf(page), f.GetArena());
}

TEST(PDFArena, ObjectsOfAnotherFileStayOutOfTheArena) {
  TElMemoryStream in(BytesOf(PackedFile()));
  TElPDFFile f(&in), other(nullptr);
  // In the arena of a file an object of another file is refused: it would
  // outlive its memory.
  {
    TElPDFArenaScope scope(f.GetArena());
    EXPECT_THROW(new TElPDFNull(&other), EAssertionFailed);
  }
  // A progress handler runs while the file reads; what it makes for
  // another file is its own.
  TElPDFObject* made = nullptr;
  f.OnProgress = [&](TObject*, int32_t, bool&) {
    if (!made) made = new TElPDFNull(&other);
  };
  f.Load();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(PDFArenaOf(made), nullptr);
}

TEST(PDFArena, MemoryGivenBackAtOnceIsHandedOutAgain) {
  TElPDFArena arena(nullptr);
  void* a = arena.Allocate(24);
  void* b = arena.Allocate(13);
  arena.GiveBack(a, 24);  // not the last: stays
  void* c = arena.Allocate(8);
  EXPECT_EQ(static_cast<char*>(c), static_cast<char*>(b) + 16);
  arena.GiveBack(c, 8);
  EXPECT_EQ(arena.Allocate(8), c);
  // A request larger than a chunk gets one of its own.
  EXPECT_NE(arena.Allocate(size_t(4) << 20), nullptr);
  EXPECT_EQ(arena.ChunkCount(), 2u);
}

}  // namespace
}  // namespace ovik
