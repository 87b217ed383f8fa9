// Opening documents: the working copy and reset, the page list against
// pdfinfo, requirements, linearization, the last object number and its
// range, and page trees that loop.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cmath>
#include <map>
#include <sstream>

#include "document_test_support.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/file_attachment.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"

namespace ovik {
namespace {

using namespace doctest;
using test::RunTool;

TEST(PDFDocumentPages, SizesAndRotationsMatchPdfinfo) {
  TElPDFDocument doc;
  OpenFixture(doc, "pages.pdf");
  ASSERT_EQ(doc.GetPageCount(), 7);
  std::string info = RunTool("pdfinfo -f 1 -l 7 -box " + kDir + "pages.pdf 2>/dev/null");
  ASSERT_NE(info.find("MediaBox"), std::string::npos) << "pdfinfo is missing";
  // "Page    N MediaBox: x1 y1 x2 y2" and "Page    N rot:  R".
  std::map<int, std::array<double, 4>> media;
  std::map<int, int> rotation;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    int page = 0, rot = 0;
    std::array<double, 4> b{};
    if (std::sscanf(line.c_str(), "Page %d MediaBox: %lf %lf %lf %lf", &page, &b[0], &b[1], &b[2], &b[3]) == 5)
      media[page] = b;
    else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rot) == 2)
      rotation[page] = rot;
  }
  ASSERT_EQ(media.size(), 7u);
  ASSERT_EQ(rotation.size(), 7u);
  for (int32_t i = 0; i < 7; ++i) {
    TElPDFPageInfo* p = doc.GetPageInfo(i);
    const std::array<double, 4>& b = media[i + 1];
    EXPECT_EQ(p->FWidth, std::lround(b[2] - b[0])) << i;
    EXPECT_EQ(p->FHeight, std::lround(b[3] - b[1])) << i;
    EXPECT_EQ(p->FRotate, rotation[i + 1]) << i;
  }
  // Boxes as given: the reversed MediaBox, the inherited one with its
  // node's CropBox, and UserUnit.
  struct Row {
    int32_t Page;
    std::array<double, 4> Media, Crop;
    double Unit;
  };
  const Row rows[] = {{0, {0, 0, 595.3, 841.9}, {0, 0, 0, 0}, 1},
                      {2, {0, 0, 300, 400}, {5, 5, 295, 395}, 1},
                      {3, {612, 792, 0, 0}, {0, 0, 0, 0}, 1},
                      {4, {0, 0, 500, 700}, {10, 20, 400, 600}, 2},
                      {5, {0, 0, 200, 300}, {0, 0, 0, 0}, 1},
                      {6, {0, 0, 200, 300}, {10, 10, 100, 100}, 1}};
  for (const Row& r : rows) {
    TElPDFPageInfo* p = doc.GetPageInfo(r.Page);
    EXPECT_EQ(p->FMediaBox, r.Media) << r.Page;
    EXPECT_EQ(p->FCropBox, r.Crop) << r.Page;
    EXPECT_EQ(p->FUserUnit, r.Unit) << r.Page;
    EXPECT_EQ(p->HasNoCropBox(), r.Crop[2] == 0) << r.Page;
  }
  EXPECT_EQ(CodeOf([&] { doc.GetPageInfo(7); }), 0xB0003);
}

// Each of MediaBox, CropBox and Rotate comes from the nearest node that has
// it, as viewers read them.
TEST(PDFDocumentPages, EntriesAreInheritedEachOnItsOwn) {
  TElPDFDocument doc;
  OpenText(doc, BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [3 0 R 5 /Foo 4 0 R] /MediaBox [0 0 595.3 841.9] /Rotate 90 >>",
                          "<< /Type /Page /Parent 2 0 R /Rotate 180 /CropBox [1 1 2 2] >>",
                          "<< /Type /Page /Kids [3 0 R] /Parent 2 0 R /MediaBox [0 0 10 20] /Rotate -90 >>"}));
  ASSERT_EQ(doc.GetPageCount(), 2);
  EXPECT_EQ(doc.GetPageInfo(0)->FWidth, 595);
  EXPECT_EQ(doc.GetPageInfo(0)->FHeight, 842);
  EXPECT_EQ(doc.GetPageInfo(0)->FRotate, 180);
  EXPECT_EQ(doc.GetPageInfo(0)->FCropBox, (std::array<double, 4>{1, 1, 2, 2}));
  // A node of /Type /Page is a page even with /Kids.
  EXPECT_EQ(doc.GetPageInfo(1)->FRotate, 270);
  EXPECT_EQ(doc.GetPageInfo(1)->FHeight, 20);
}

// /Kids lists the root again and a page twice; a page's /Parent chain comes
// back to itself. The walk ends with each page once and no box for the loop.
TEST(PDFDocumentPages, LoopingTreesEndWithEachPageOnce) {
  TElPDFDocument doc;
  OpenFixture(doc, "loop.pdf");
  ASSERT_EQ(doc.GetPageCount(), 2);
  EXPECT_EQ(doc.GetPageInfo(0)->FWidth, 50);
  EXPECT_EQ(doc.GetPageInfo(1)->FWidth, 0);
  EXPECT_EQ(doc.GetPageInfo(1)->FRotate, 0);
  // A chain of /Kids deeper than the nesting cap is cut, not recursed.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
  const int depth = 400;
  for (int i = 0; i < depth; ++i) objs.push_back(Format("<< /Type /Pages /Kids [%d 0 R] >>", i + 3));
  objs.push_back("<< /Type /Page /MediaBox [0 0 1 1] >>");
  TElPDFDocument deep;
  OpenText(deep, BuildPdf(objs));
  EXPECT_EQ(deep.GetPageCount(), 0);
}

TEST(PDFDocumentStructure, RequirementsAndTheirErrors) {
  TElPDFDocument doc;
  OpenFixture(doc, "pages.pdf");
  ASSERT_EQ(doc.GetRequirementCount(), 1);  // the entry without /S makes none
  TElPDFRequirement* r = doc.GetRequirement(0);
  EXPECT_EQ(r->FType, "EnableJavaScripts");
  ASSERT_EQ(r->FHandlers.size(), 1u);
  EXPECT_EQ(r->FHandlers[0]->FType, "JS");
  EXPECT_EQ(r->FHandlers[0]->FScript, "check()");
  TElPDFDocument bad;
  int32_t code = CodeOf([&] { OpenText(bad, OnePage("/Requirements << /S /X >>")); });
  EXPECT_EQ(code, 0xB0050);
  EXPECT_FALSE(bad.GetOpened());
}

TEST(PDFDocumentStructure, Linearization) {
  std::string optimized = RunTool("pdfinfo " + kDir + "linearized.pdf 2>/dev/null");
  ASSERT_NE(optimized.find("Optimized:       yes"), std::string::npos);
  TElPDFDocument doc;
  OpenFixture(doc, "linearized.pdf");
  EXPECT_TRUE(doc.GetLinearized());
  OpenFixture(doc, "pages.pdf");
  EXPECT_FALSE(doc.GetLinearized());
  EXPECT_EQ(CodeOf([&] { OpenFixture(doc, "linearized_no_h.pdf"); }), 0xB004B);
  EXPECT_FALSE(doc.GetOpened());
  // /Linearized 2 is simply not linearized.
  std::string text = StringOf(ReadFileBytes(kDir + "linearized_no_h.pdf"));
  size_t at = text.find("/Linearized 1");
  ASSERT_NE(at, std::string::npos);
  text[at + 12] = '2';
  OpenText(doc, text);
  EXPECT_FALSE(doc.GetLinearized());
}

TEST(PDFDocumentStructure, LastObjectNumberAndNewObjects) {
  // /Size 10 below the highest number 12: new objects are 13 and 14.
  std::vector<std::string> more(9, "null");
  TElPDFDocument doc;
  OpenText(doc, OnePage("", more, "/Size 10"));
  EXPECT_EQ(doc.GetLastObjectNumber(), 12);
  int32_t n = 0, g = -1;
  doc.AddObject(new TElPDFNull(doc.GetPDFFile()), n, g);
  EXPECT_EQ(n, 13);
  EXPECT_EQ(g, 0);
  doc.AddObject(new TElPDFDictionary(doc.GetPDFFile()), n, g);
  EXPECT_EQ(n, 14);
  EXPECT_EQ(GetDictInteger(doc.GetPDFFile()->GetTrailer(), "Size", 0, true), 15);
  TElPDFRef* ref = doc.CreateReference(14, 0);
  EXPECT_NE(dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(ref)), nullptr);
}

// A /Size whose next object number would leave the 32-bit range refuses
// the file instead of wrapping; the largest usable one still opens.
TEST(PDFDocumentStructure, ObjectNumberRangeIsChecked) {
  for (const char* size :
       {"/Size 2147483647", "/Size 2147483648", "/Size 1000000000000.5", "/Size 99999999999999999999"}) {
    TElPDFDocument doc;
    EXPECT_EQ(CodeOf([&] { OpenText(doc, OnePage("", {}, size)); }), 0xB004F) << size;
    EXPECT_FALSE(doc.GetOpened());
  }
  TElPDFDocument doc;
  OpenText(doc, OnePage("", {}, "/Size 2147483646"));
  EXPECT_EQ(doc.GetLastObjectNumber(), INT32_MAX - 2);
  int32_t n = 0, g = 0;
  doc.AddObject(new TElPDFNull(doc.GetPDFFile()), n, g);
  EXPECT_EQ(n, INT32_MAX - 1);
  EXPECT_EQ(GetDictInteger(doc.GetPDFFile()->GetTrailer(), "Size", 0, true), INT32_MAX);
  EXPECT_EQ(CodeOf([&] { doc.AddObject(new TElPDFNull(doc.GetPDFFile()), n, g); }), 0xB004F);
}

TEST(PDFDocumentLifecycle, OpenCopiesFromThePositionAndResetsTheLastDocument) {
  std::string pdf = OnePage();
  std::string junk = "junk before the document\n";
  TElMemoryStream source(BytesOf(junk + pdf));
  source.SetPosition(int64_t(junk.size()));
  TElPDFDocument doc;
  doc.SetCompress(true);
  doc.Open(source);
  ASSERT_TRUE(doc.GetOpened());
  auto* work = dynamic_cast<TElMemoryStream*>(doc.GetDocumentStream());
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(StringOf(work->Bytes()), pdf);
  EXPECT_EQ(doc.GetPageCount(), 1);
  doc.GetFieldNames().Add("Field1");
  // The second open starts from nothing; settings stay.
  OpenFixture(doc, "loop.pdf");
  EXPECT_EQ(doc.GetPageCount(), 2);
  EXPECT_EQ(doc.GetFieldNames().GetCount(), 0);
  EXPECT_TRUE(doc.GetCompress());
  EXPECT_EQ(CodeOf([&] { doc.SetDecryptionMode(2); }), 0xB0054);
  // Closing releases the working copy and what was read from it.
  doc.Close();
  EXPECT_EQ(doc.GetPageCount(), 0);
  EXPECT_EQ(doc.GetCatalog(), nullptr);
  EXPECT_EQ(doc.GetMetadata().size(), 0u);
  doc.Reset();
  doc.SetDecryptionMode(2);
  EXPECT_FALSE(doc.GetOpened());
  EXPECT_EQ(doc.GetPageCount(), 0);
  EXPECT_EQ(doc.GetDocumentStream(), nullptr);
  // Destroying an open document leaves the source as it was.
  {
    TElPDFDocument other;
    source.SetPosition(int64_t(junk.size()));
    other.Open(source);
  }
  EXPECT_EQ(StringOf(source.Bytes()), junk + pdf);
}

// Read only, a document at the start of its stream is read in place and
// nothing can be written back over the caller's bytes.
TEST(PDFDocumentLifecycle, ReadOnlyOpenReadsInPlaceAndNeverSaves) {
  const std::string pdf = OnePage();
  const std::string junk = "junk before the document\n";
  TElMemoryStream at0(BytesOf(pdf)), later(BytesOf(junk + pdf));
  later.SetPosition(int64_t(junk.size()));
  TElPDFDocument doc;
  for (TElMemoryStream* source : {&at0, &later}) {
    const ByteArray before = source->Bytes();
    doc.OpenReadOnly(*source);
    EXPECT_EQ(doc.GetDocumentStream() == source, source == &at0);
    EXPECT_EQ(doc.GetPageCount(), 1);
    EXPECT_EQ(CodeOf([&] { doc.Close(true); }), 0xB0001);
    EXPECT_FALSE(doc.GetOpened());
    EXPECT_EQ(source->Bytes(), before);
  }
  // An ordinary open saves again.
  at0.SetPosition(0);
  doc.Open(at0);
  doc.Close(true);
  EXPECT_FALSE(doc.GetOpened());
}

// A scratch copy opened in place is read and saved where it lies: no
// working copy is asked for, and the saved file is that very stream.
TEST(PDFDocumentLifecycle, InPlaceOpenSavesIntoTheScratchItself) {
  const std::string pdf = OnePage();
  TElMemoryStream scratch(BytesOf(pdf));
  TElPDFDocument doc;
  int32_t asked = 0;
  doc.OnCreateTemporaryStream = [&](TObject*, TElStream*&, bool&) { ++asked; };
  doc.OpenInPlace(scratch);
  EXPECT_EQ(doc.GetDocumentStream(), &scratch);
  EXPECT_EQ(asked, 0);
  TElPDFFileAttachment* a = doc.GetAttachment(doc.AddAttachment());
  a->SetName("note");
  a->SetFileName("note.txt");
  // Larger than one copy block, and not compressible.
  ByteArray body(200000);
  uint32_t x = 1;
  for (uint8_t& b : body) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  a->LoadContentFromBytes(body, 0, body.size());
  doc.Close(true);
  EXPECT_FALSE(doc.GetOpened());
  const std::string saved = StringOf(scratch.Bytes());
  EXPECT_EQ(saved.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(saved.find("%PDF-", 1), std::string::npos);
  OpenText(doc, saved);
  EXPECT_EQ(doc.GetPageCount(), 1);
  ASSERT_EQ(doc.GetAttachmentCount(), 1);
  TElMemoryStream content;
  doc.GetAttachment(0)->SaveContent(content);
  EXPECT_EQ(content.Bytes(), body);
  doc.Close();
}

TEST(PDFDocumentLifecycle, CallerSuppliedWorkingCopyAndProgress) {
  TElMemoryStream mine;
  TElPDFDocument doc;
  doc.OnCreateTemporaryStream = [&](TObject*, TElStream*& s, bool& freeOnClose) {
    s = &mine;
    freeOnClose = false;
  };
  int32_t last = -1;
  doc.OnProgress = [&](TObject* sender, int32_t percent, bool&) {
    EXPECT_EQ(sender, &doc);
    last = percent;
  };
  OpenText(doc, OnePage());
  EXPECT_EQ(doc.GetDocumentStream(), &mine);
  EXPECT_EQ(last, 100);
  doc.Close();
  EXPECT_EQ(StringOf(mine.Bytes()), OnePage());  // kept: the caller owns it
  // A cancel stops the load with 0xB0005 and leaves the document closed.
  doc.OnCreateTemporaryStream = nullptr;
  doc.OnProgress = [](TObject*, int32_t, bool& cancel) { cancel = true; };
  EXPECT_EQ(CodeOf([&] { OpenText(doc, OnePage()); }), 0xB0005);
  EXPECT_FALSE(doc.GetOpened());
  EXPECT_EQ(doc.GetDocumentStream(), nullptr);
}

}  // namespace
}  // namespace ovik
