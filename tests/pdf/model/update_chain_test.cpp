// Files of many sections built here byte by byte: objects freed, renumbered
// and reused over incremental updates, and the hybrid layout of a table
// whose XRefStm stream lists what the table leaves out. qpdf judges what
// each file holds.
#include <gtest/gtest.h>

#include <map>

#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf_test_support.h"

namespace ovik {
namespace {

using pdftest::Shell;
using pdftest::ListObjects;
using pdftest::QpdfObjects;
using pdftest::TempName;

// A file grown section by section. Each section lists its lines: "N G n"
// for an object written in it, "N G f" for a free entry.
class Builder {
public:
  Builder() { FOut = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"; }
  void Object(int32_t n, int32_t g, const std::string& body) {
    FOffsets[{n, g}] = FOut.size();
    FOut += Format("%d %d obj\n", n, g) + body + "\nendobj\n";
  }
  size_t Offset(int32_t n, int32_t g) { return FOffsets.at({n, g}); }
  // Lines in number order; a gap in the numbers starts a subsection.
  void Table(const std::vector<std::tuple<int32_t, int32_t, char>>& lines, int32_t size,
             const std::string& extra = "") {
    size_t at = FOut.size();
    FOut += "xref\r\n";
    if (lines.empty()) FOut += "0 0\r\n";
    for (size_t i = 0; i < lines.size();) {
      size_t j = i + 1;
      while (j < lines.size() && std::get<0>(lines[j]) == std::get<0>(lines[j - 1]) + 1) ++j;
      FOut += Format("%d %d\r\n", std::get<0>(lines[i]), int32_t(j - i));
      for (; i < j; ++i) {
        auto [n, g, t] = lines[i];
        FOut += Format("%010lld %05d %c\r\n", t == 'n' ? static_cast<long long>(Offset(n, g)) : 0LL, g, t);
      }
    }
    FOut += Format("trailer\n<< /Size %d /Root 1 0 R", size) + extra;
    if (FLast) FOut += Format(" /Prev %lld", static_cast<long long>(FLast));
    FOut += Format(" >>\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(at));
    FLast = at;
  }
  const std::string& Text() const { return FOut; }

private:
  std::string FOut;
  std::map<std::pair<int32_t, int32_t>, size_t> FOffsets;
  size_t FLast = 0;
};

struct LoadedText {
  explicit LoadedText(const std::string& text) : In(BytesOf(text)), File(&In) { File.Load(); }
  TElMemoryStream In;
  TElPDFFile File;
};

// What a full rewrite writes: every object the file lists, nothing else.
void ExpectFullRewriteKeepsObjects(const std::string& text, const std::string& name, const char* gone) {
  LoadedText l(text);
  TElPDFDictionary* t = l.File.GetTrailer();
  for (const char* k : {"Prev", "XRefStm"}) t->RemoveKey(k);
  int32_t last = 0;
  for (int32_t i = 0; i < l.File.GetObjects()->GetCount(); ++i)
    last = std::max(last, static_cast<TElPDFRef*>(l.File.GetObjects()->GetItem(i))->GetNumber());
  PutDictInteger(t, "Size", int64_t(last) + 1, true);
  t->SetChanged(true);
  l.File.SetSaveMode(PDF_SAVE_FULL);
  std::string in = TempName(name + "_in.pdf"), out = TempName(name + "_out.pdf");
  WriteFileBytes(in, BytesOf(text));
  l.File.SaveToFile(out);
  int rc = 0;
  std::string check = Shell("qpdf --check '" + out + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << check;
  EXPECT_EQ(QpdfObjects(out, true), QpdfObjects(in, true));
  if (gone) { EXPECT_EQ(StringOf(ReadFileBytes(out)).find(gone), std::string::npos) << gone; }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(PDFUpdateChain, FreedObjectsStayFreedWhateverTheGeneration) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  Builder b;
  b.Object(1, 0, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Object(2, 0, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int n = 3; n <= 7; ++n) b.Object(n, 0, Format("(original %d)", n));
  b.Object(8, 0, "(eight)");
  std::vector<std::tuple<int32_t, int32_t, char>> all = {{0, 65535, 'f'}};
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8}) all.emplace_back(n, 0, 'n');
  b.Table(all, 10);
  // 1: object 4 freed for reuse as generation 1.
  b.Table({{0, 65535, 'f'}, {4, 1, 'f'}}, 10);
  // 2: object 8 freed for good, object 3 replaced.
  b.Object(3, 0, "(changed 3)");
  b.Table({{0, 65535, 'f'}, {3, 0, 'n'}, {8, 65535, 'f'}}, 10);
  // 3: object 5 freed at its own generation.
  b.Table({{0, 65535, 'f'}, {5, 0, 'f'}}, 10);
  // 4: object 6 freed with a generation above any seen.
  b.Table({{0, 65535, 'f'}, {6, 7, 'f'}}, 10);
  // 5: a new object; 7 untouched since the first section.
  b.Object(9, 0, "<< /New true >>");
  b.Table({{0, 65535, 'f'}, {9, 0, 'n'}}, 10);
  std::string path = TempName("updates.pdf");
  WriteFileBytes(path, BytesOf(b.Text()));
  LoadedText l(b.Text());
  std::string want = QpdfObjects(path);
  std::remove(path.c_str());
  EXPECT_EQ(want, "1 0 dictionary\n2 0 dictionary\n3 0 string\n7 0 string\n9 0 dictionary\n");
  EXPECT_EQ(ListObjects(l.File), want);
  EXPECT_FALSE(l.File.GetRebuilt());
  EXPECT_FALSE(l.File.GetRequiresRewrite());
  EXPECT_EQ(l.File.GetSectionForms().size(), 6u);
  ExpectFullRewriteKeepsObjects(b.Text(), "updates", "(eight)");
  ExpectFullRewriteKeepsObjects(b.Text(), "updates", "original 4");
  // A number reused at the generation its free entry named: only the new
  // object is there. (qpdf's listing keeps every generation it met in use.)
  b.Object(4, 1, "[(reused 4)]");
  b.Table({{0, 65535, 'f'}, {4, 1, 'n'}}, 10);
  LoadedText reused(b.Text());
  EXPECT_EQ(ListObjects(reused.File), "1 0 dictionary\n2 0 dictionary\n3 0 string\n4 1 array\n7 0 string\n9 0 dictionary\n");
}

TEST(PDFUpdateChain, HybridTableWithItsStreamReadsDirectly) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  // Objects 4 and 5 sit in object stream 6; the table leaves them out (its
  // subsections skip them) and the stream named by XRefStm lists them.
  Builder b;
  b.Object(1, 0, "<< /Type /Catalog /Pages 2 0 R /Extra [4 0 R 5 0 R] >>");
  b.Object(2, 0, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Object(3, 0, "(plain)");
  std::string head = "4 0 5 8 ", body = "[1 2 3] << /In true >>";
  b.Object(6, 0, Format("<< /Type /ObjStm /N 2 /First %d /Length %d >>\nstream\n", int32_t(head.size()),
                        int32_t(head.size() + body.size())) + head + body + "\nendstream");
  std::string rows;
  for (int i = 0; i < 2; ++i) rows += std::string{'\x02', '\x00', '\x06', char(i)};
  b.Object(7, 0, Format("<< /Type /XRef /Size 8 /Index [4 2] /W [1 2 1] /Length %d >>\nstream\n", int32_t(rows.size())) +
                     rows + "\nendstream");
  b.Table({{0, 65535, 'f'}, {1, 0, 'n'}, {2, 0, 'n'}, {3, 0, 'n'}, {6, 0, 'n'}, {7, 0, 'n'}}, 8,
          Format(" /XRefStm %lld", static_cast<long long>(b.Offset(7, 0))));
  std::string path = TempName("hybrid_layout.pdf");
  WriteFileBytes(path, BytesOf(b.Text()));
  std::string want = QpdfObjects(path);
  std::remove(path.c_str());
  EXPECT_NE(want.find("4 0 array\n5 0 dictionary\n"), std::string::npos) << want;
  {
    LoadedText l(b.Text());
    EXPECT_EQ(ListObjects(l.File), want);
    EXPECT_FALSE(l.File.GetRebuilt());
    EXPECT_FALSE(l.File.GetRequiresRewrite());
    ASSERT_EQ(l.File.GetSectionForms().size(), 1u);
    EXPECT_EQ(l.File.GetSectionForms()[0], TElPDFFile::psfHybrid);
    // An incremental save appends; the loaded bytes stay as they were.
    l.File.FindObject(3, 0)->GetIndirect()->MarkChanged();
    l.File.SetSaveMode(PDF_SAVE_INCREMENTAL);
    l.File.Save();
    std::string saved = StringOf(l.In.Bytes());
    ASSERT_GT(saved.size(), b.Text().size());
    EXPECT_EQ(saved.compare(0, b.Text().size(), b.Text()), 0);
    std::string out = TempName("hybrid_layout_saved.pdf");
    WriteFileBytes(out, l.In.Bytes());
    int rc = 0;
    std::string check = Shell("qpdf --check '" + out + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << check;
    LoadedText again(saved);
    EXPECT_FALSE(again.File.GetRebuilt());
    EXPECT_EQ(ListObjects(again.File), QpdfObjects(out));
    std::remove(out.c_str());
  }
}

// An update whose table is empty ("0 0") and names a cross-reference
// stream for what the update wrote: read as that stream, without recovery,
// so that an incremental save keeps the input's bytes.
TEST(PDFUpdateChain, EmptyHybridUpdateReadsItsStream) {
  Builder b;
  b.Object(1, 0, "<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>");
  b.Object(2, 0, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Object(3, 0, "(plain)");
  b.Table({{0, 65535, 'f'}, {1, 0, 'n'}, {2, 0, 'n'}, {3, 0, 'n'}}, 4);
  b.Object(3, 0, "(changed)");
  // The stream lists the changed object and itself.
  std::string rows;
  for (const size_t at : {b.Offset(3, 0), b.Text().size()})
    rows += std::string{'\x01', char(at >> 24), char(at >> 16), char(at >> 8), char(at), '\x00'};
  b.Object(4, 0, Format("<< /Type /XRef /Size 5 /Index [3 2] /W [1 4 1] /Length %d >>\nstream\n", int32_t(rows.size())) +
                     rows + "\nendstream");
  b.Table({}, 5, Format(" /XRefStm %lld", static_cast<long long>(b.Offset(4, 0))));
  LoadedText l(b.Text());
  EXPECT_FALSE(l.File.GetRebuilt());
  EXPECT_FALSE(l.File.GetRequiresRewrite());
  ASSERT_EQ(l.File.GetSectionForms().size(), 2u);
  EXPECT_EQ(l.File.GetSectionForms()[0], TElPDFFile::psfHybrid);
  TElPDFRef* three = l.File.FindObject(3, 0);
  ASSERT_NE(three, nullptr);
  auto* value = dynamic_cast<TElPDFString*>(three->GetIndirect()->GetValue());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(StringOf(value->GetValue()), "changed");
  ASSERT_NE(l.File.FindObject(2, 0), nullptr);
  if (!pdftest::HaveQpdf()) return;
  const std::string path = TempName("empty_hybrid.pdf");
  WriteFileBytes(path, BytesOf(b.Text()));
  EXPECT_EQ(ListObjects(l.File), QpdfObjects(path));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ovik
