// Loading and saving whole files: the fixtures of tests/data/pdf/files made
// by qpdf, ghostscript, mutool and by hand (hybrid and damaged copies), with
// qpdf as the judge of what a file holds; and the parser's tolerances and
// limits on hostile input.
#include <gtest/gtest.h>

#include <fstream>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_flate.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_stream.h"
#include "pdf_test_support.h"

namespace ovik {
namespace {

using pdftest::Shell;
using pdftest::KindOf;
using pdftest::ListObjects;
using pdftest::QpdfObjects;
using pdftest::TempName;

const std::string kFiles = OVIK_TEST_DATA_DIR "/pdf/files/";
struct Loaded {
  explicit Loaded(const std::string& path) : In(ReadFileBytes(path)), File(&In) { File.Load(); }
  Loaded(ByteArray bytes) : In(std::move(bytes)), File(&In) { File.Load(); }
  TElMemoryStream In;
  TElPDFFile File;
};

// What each fixture is and how it reads.
struct Fixture {
  const char* Name;
  const char* Forms;  // newest section first: t table, s stream, h hybrid
  bool Recovered;
};
const Fixture kFixtures[] = {
    {"base.pdf", "t", false},           {"qdf.pdf", "t", false},
    {"objstm.pdf", "s", false},         {"gs.pdf", "t", false},
    {"mutool.pdf", "t", false},         {"hybrid.pdf", "h", false},
    {"damaged_shifted.pdf", "", true},  {"damaged_noxref.pdf", "t", true},
    {"damaged_trailercut.pdf", "", true}, {"damaged_endobj.pdf", "t", false},
    {"damaged_length.pdf", "t", false},
};

std::string Forms(TElPDFFile& f) {
  std::string s;
  for (auto form : f.GetSectionForms()) s += "tsh"[form];
  return s;
}

TEST(PDFFileLoad, FixturesListTheObjectsQpdfLists) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(fx.Name);
    Loaded l(kFiles + fx.Name);
    EXPECT_EQ(ListObjects(l.File), QpdfObjects(kFiles + fx.Name));
    EXPECT_EQ(Forms(l.File), fx.Forms);
    EXPECT_EQ(l.File.GetRebuilt(), fx.Recovered);
    if (fx.Recovered || std::string(fx.Name).find("damaged") == 0) {
      EXPECT_TRUE(l.File.GetRequiresRewrite());
    }
  }
}

// A full rewrite keeps every object's value and passes qpdf's check.
TEST(PDFFileSave, FullRewriteKeepsValues) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(fx.Name);
    Loaded l(kFiles + fx.Name);
    TElPDFDictionary* t = l.File.GetTrailer();
    for (const char* k : {"Prev", "XRefStm", "Type", "W", "Index", "Length", "Filter", "DecodeParms"})
      t->RemoveKey(k);
    t->SetChanged(true);
    l.File.SetSaveMode(PDF_SAVE_FULL);
    std::string out = TempName(std::string("full_") + fx.Name);
    l.File.SaveToFile(out);
    int rc = 0;
    std::string check = Shell("qpdf --check '" + out + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << check;
    std::string before = QpdfObjects(kFiles + fx.Name, true), after = QpdfObjects(out, true);
    // A full rewrite writes no cross-reference stream, so the compressed
    // objects' stream stays an ordinary object; the values are the same.
    EXPECT_EQ(after, before);
    Loaded again(out);
    EXPECT_FALSE(again.File.GetRequiresRewrite());
    std::remove(out.c_str());
  }
}

// A full rewrite of a file read where it lies (a read-only file stream, no
// copy in memory) writes the same bytes as a rewrite of the copy in memory,
// and leaves the source file as it was.
TEST(PDFFileSave, FullRewriteFromFileStreamMatchesMemory) {
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(fx.Name);
    const std::string source = TempName(std::string("src_") + fx.Name);
    const ByteArray original = ReadFileBytes(kFiles + fx.Name);
    WriteFileBytes(source, original);
    const std::string fromMemory = TempName(std::string("mem_") + fx.Name);
    const std::string fromFile = TempName(std::string("file_") + fx.Name);
    {
      Loaded l(original);
      l.File.SetSaveMode(PDF_SAVE_FULL);
      l.File.SaveToFile(fromMemory);
    }
    {
      TElFileStream in(source, fmOpenRead);
      TElPDFFile f(&in);
      f.Load();
      f.SetSaveMode(PDF_SAVE_FULL);
      f.SaveToFile(fromFile);
    }
    EXPECT_EQ(ReadFileBytes(fromFile), ReadFileBytes(fromMemory));
    EXPECT_EQ(ReadFileBytes(source), original);
    for (const std::string& p : {source, fromMemory, fromFile}) std::remove(p.c_str());
  }
}

// An incremental save keeps the loaded bytes and appends a section of the
// asked form listing exactly the changed objects.
TEST(PDFFileSave, IncrementalKeepsBytesAndAppendsSection) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  struct Case {
    const char* Name;
    int Force;  // 0 the file's own form, 1 table, 2 stream
    const char* Forms;
  } cases[] = {{"qdf.pdf", 0, "tt"}, {"objstm.pdf", 0, "ss"}, {"hybrid.pdf", 0, "hth"},
               {"qdf.pdf", 2, "st"}, {"objstm.pdf", 1, "ts"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Force));
    ByteArray original = ReadFileBytes(kFiles + c.Name);
    Loaded l(original);
    TElPDFFile& f = l.File;
    auto* root = dynamic_cast<TElPDFRef*>(f.GetTrailer()->GetValue("Root"));
    TElPDFIndirect* catalog = f.FindObject(root->GetNumber(), root->GetGeneration())->GetIndirect();
    SetDictName(static_cast<TElPDFDictionary*>(catalog->GetValue()), "PageMode", "UseOutlines");
    catalog->MarkChanged();
    if (c.Force == 1) {
      f.SetUsesXRefStreams(false);
      f.SetHybridXRefStream(nullptr);
    } else if (c.Force == 2) {
      f.SetUsesXRefStreams(true);
    }
    f.SetSaveMode(PDF_SAVE_INCREMENTAL);
    f.Save();
    const ByteArray& saved = l.In.Bytes();
    ASSERT_GT(saved.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin()));
    std::string out = TempName(std::string("inc_") + c.Name);
    WriteFileBytes(out, saved);
    int rc = 0;
    std::string check = Shell("qpdf --check '" + out + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << check;
    std::string xref = Shell("qpdf --show-xref '" + out + "' 2>&1");
    EXPECT_NE(xref.find(Format("%d/0: uncompressed; offset = %lld", root->GetNumber(),
                               static_cast<long long>(catalog->GetWriteOffset()))),
              std::string::npos)
        << xref;
    EXPECT_GE(catalog->GetWriteOffset(), int64_t(original.size()));
    std::string json = Shell("qpdf --json=2 --json-key=qpdf '" + out + "' 2>/dev/null");
    EXPECT_NE(json.find("\"/PageMode\": \"/UseOutlines\""), std::string::npos);
    Loaded again(saved);
    EXPECT_EQ(Forms(again.File), c.Forms);
    EXPECT_FALSE(again.File.GetRebuilt());
    std::remove(out.c_str());
  }
}

TEST(PDFFileSave, IncrementalTableLayout) {
  Loaded l(kFiles + "base.pdf");
  TElPDFFile& f = l.File;
  int64_t startxref = f.GetStartXRef();
  for (int n : {5, 6, 1}) f.FindObject(n, 0)->GetIndirect()->MarkChanged();
  auto* ind = new TElPDFIndirect(&f);
  ind->SetNumber(12);
  auto* v = new TElPDFReal(&f);
  v->SetIntValue(7);
  ind->SetValue(v);
  f.AddObject(ind);
  f.Save();
  size_t old = ReadFileBytes(kFiles + "base.pdf").size();
  std::string tail = StringOf(ByteArray(l.In.Bytes().begin() + ptrdiff_t(old), l.In.Bytes().end()));
  size_t x = tail.find("xref\r\n");
  ASSERT_NE(x, std::string::npos);
  std::string section = tail.substr(x);
  EXPECT_EQ(section.find("xref\r\n0 2\r\n0000000000 65535 f\r\n"), 0u) << section;
  EXPECT_NE(section.find("\r\n5 2\r\n"), std::string::npos);
  EXPECT_NE(section.find("\r\n12 1\r\n"), std::string::npos);
  EXPECT_NE(section.find("/Prev " + std::to_string(startxref)), std::string::npos);
  EXPECT_EQ(section.substr(section.size() - 7), "%%EOF\r\n");
  Loaded again(l.In.Bytes());
  EXPECT_EQ(StringOf(again.File.FindObject(12, 0)->GetIndirect()->GetValue()->RawData()), "7");
}

// A full rewrite fills gaps between object numbers with free lines, but a
// number far above the others starts a subsection of its own.
TEST(PDFFileSave, FullTableWithFarNumber) {
  Loaded l(kFiles + "base.pdf");
  TElPDFFile& f = l.File;
  auto* ind = new TElPDFIndirect(&f);
  ind->SetNumber(2000000000);
  auto* v = new TElPDFReal(&f);
  v->SetIntValue(5);
  ind->SetValue(v);
  f.AddObject(ind);
  f.GetTrailer()->SetIntegerValue("Size", 2000000001, true);
  f.GetTrailer()->SetChanged(true);
  f.SetSaveMode(PDF_SAVE_FULL);
  f.Save();
  ASSERT_LT(l.In.GetSize(), 4096);
  std::string text = StringOf(l.In.Bytes());
  EXPECT_NE(text.find("xref\r\n0 12\r\n0000000000 65535 f\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n2000000000 1\r\n"), std::string::npos);
  Loaded again(l.In.Bytes());
  EXPECT_FALSE(again.File.GetRebuilt());
  EXPECT_EQ(StringOf(again.File.FindObject(2000000000, 0)->GetIndirect()->GetValue()->RawData()), "5");
}

// A failed save leaves the file at the target path as it was.
TEST(PDFFileSave, FailedSaveKeepsTargetFile) {
  std::string path = TempName("keep.pdf");
  ByteArray original = ReadFileBytes(kFiles + "qdf.pdf");
  WriteFileBytes(path, original);
  Loaded l(original);
  l.File.SetSaveMode(PDF_SAVE_FULL);
  int calls = 0;
  l.File.OnProgress = [&](TObject*, int32_t, bool& cancel) { cancel = ++calls > 3; };
  try {
    l.File.SaveToFile(path);
    ADD_FAILURE() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), PDF_ERROR_INTERRUPTED);
  }
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(Shell("ls '" + path + "'.* 2>/dev/null"), "");
  std::remove(path.c_str());
}

// --- parser tolerances ------------------------------------------------------------

// Builds a one-object file around the body and loads it.
ByteArray OneObjectFile(const std::string& objects, int size) {
  std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::string body = head + objects;
  std::string out = body + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";
  return BytesOf(out);
}

TEST(PDFParser, ToleratedDamage) {
  struct Case {
    const char* Text;
    const char* Kind;
    const char* Value;  // the value's bytes
    bool Rewrite;
  } cases[] = {
      {"1 0 obj\n<< /A 1 >>\nendobj\n", "dictionary", "<< /A 1 >>", false},
      {"1 0 obj << /A 1 >>\nendobj\n", "dictionary", "<< /A 1 >>", true},
      {"1 0 obj\n(x)\nenbobj\n", "string", "(x)", true},
      {"1 0 obj\n[1 2 3 R]\n2 0 obj\n5\nendobj\n", "array", "[1 2 3 R]", true},
      {"1 0 obj\n42\nendobjx\n", "integer", "42", false},
      {"1 0 obj\nendobj\n", "null", "", false},
      {"1 0 obj\n<1 2x 3>\nendobj\n", "string", "<123>", false},
      {"1 0 obj\n<< /A (open (string\n/Next 2 >>\nendobj\n", "dictionary", "<< /A (open (string))\n/Next 2 >>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TElMemoryStream in(BytesOf(c.Text));
    TElPDFFile f(&in);
    TElPDFObject* n = f.ParseObject(in);
    TElPDFObject* g = f.ParseObject(in);
    auto* ind = dynamic_cast<TElPDFIndirect*>(f.ParseObject(in));
    ASSERT_TRUE(n && g && ind);
    EXPECT_EQ(KindOf(ind->GetValue()), c.Kind);
    EXPECT_EQ(StringOf(ind->GetValue()->RawData()), c.Value);
    EXPECT_EQ(f.GetRequiresRewrite(), c.Rewrite);
  }
}

TEST(PDFParser, StreamLengthTooSmallFindsEndstream) {
  std::string data(40, 'x');
  std::string obj = "1 0 obj\n<< /Length 30 >>\nstream\n" + data + "\nendstream\nendobj\n";
  TElMemoryStream in(BytesOf(obj));
  TElPDFFile f(&in);
  f.ParseObject(in);
  f.ParseObject(in);
  auto* ind = dynamic_cast<TElPDFIndirect*>(f.ParseObject(in));
  ASSERT_TRUE(ind);
  auto* s = dynamic_cast<TElPDFStream*>(ind->GetValue());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetDataLength(), 40);
  EXPECT_EQ(StringOf(s->GetEncodedData()), data);
  EXPECT_TRUE(f.GetRequiresRewrite());
}

// A file is read through a window refilled as the parser moves on; tokens
// that straddle its edges (names, numbers, strings, references, comments,
// white space runs) read as they do from the same bytes in memory. The
// value is large enough to cross many refills, from several starts.
TEST(PDFParser, FileStreamReadsAcrossWindowsAsMemory) {
  std::string body = "<< ";
  for (int i = 0; i < 6000; ++i)
    body += "/Key" + std::to_string(i) + " (text " + std::to_string(i) + ") /N" + std::to_string(i) + " " +
            std::to_string(i) + ".5 /R" + std::to_string(i) + " " + std::to_string(i + 1) +
            " 0 R %note\n /A [1 2 /x <41 42> ]" + std::string(size_t(i % 7), ' ') + "\n";
  body += ">>";
  for (size_t lead : {size_t(0), size_t(1), size_t(4093), size_t(70001)}) {
    SCOPED_TRACE(lead);
    const std::string text = std::string(lead, ' ') + "1 0 obj\n" + body + "\nendobj\n";
    const std::string path = TempName("window.pdf");
    WriteFileBytes(path, BytesOf(text));
    TElMemoryStream memory(BytesOf(text));
    TElFileStream file(path, fmOpenRead);
    std::string raw[2], trailing[2];
    TElStream* streams[2] = {&memory, &file};
    for (int k = 0; k < 2; ++k) {
      TElPDFFile f(streams[k]);
      f.ParseObject(*streams[k]);
      f.ParseObject(*streams[k]);
      auto* ind = dynamic_cast<TElPDFIndirect*>(f.ParseObject(*streams[k]));
      ASSERT_TRUE(ind);
      auto* d = dynamic_cast<TElPDFDictionary*>(ind->GetValue());
      ASSERT_TRUE(d);
      EXPECT_EQ(d->GetCount(), 6000 * 4);
      raw[k] = StringOf(d->RawData());
      trailing[k] = StringOf(d->GetTrailingData());
    }
    EXPECT_EQ(raw[1], raw[0]);
    EXPECT_EQ(trailing[1], trailing[0]);
    EXPECT_EQ(raw[0].substr(0, 16), body.substr(0, 16));
    std::remove(path.c_str());
  }
}

TEST(PDFParser, ByteOrderMarkAndUnknownToken) {
  TElMemoryStream in(BytesOf("\xEF\xBB\xBF%PDF-1.7\n"));
  TElPDFFile f(&in);
  EXPECT_TRUE(dynamic_cast<TElPDFComment*>(f.ParseObject(in)));
  EXPECT_TRUE(f.GetRequiresRewrite());
  TElMemoryStream bad(BytesOf("{"));
  try {
    f.ParseObject(bad);
    ADD_FAILURE() << "no error";
  } catch (const EElPDFParseError& e) {
    EXPECT_EQ(e.ErrorCode(), PDF_ERROR_UNEXPECTED_CHARACTER);
  }
}

// --- hostile input ------------------------------------------------------------------

int32_t LoadError(const ByteArray& bytes, std::function<void(TElPDFFile&)> after = nullptr) {
  TElMemoryStream in(bytes);
  TElPDFFile f(&in);
  try {
    f.Load();
    for (int32_t i = 0; i < f.GetObjects()->GetCount(); ++i)
      static_cast<TElPDFRef*>(f.GetObjects()->GetItem(i))->GetIndirect();
    if (after) after(f);
  } catch (const EElPDFError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Table entries are 20 bytes with their line end: CR LF, or a blank before
// CR or LF, keep the file as it is; other line ends mark it for a rewrite.
TEST(PDFFileLoad, TableEntryLineEnds) {
  struct Case {
    const char* End;
    bool Rewrite;
  } cases[] = {{"\r\n", false}, {" \n", false}, {" \r", false}, {"\n", true}, {"  \n", true}, {" \r\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.End)));
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    const size_t one = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const size_t two = pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const size_t xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f" + std::string(c.End) + Format("%010zu 00000 n", one) + c.End +
           Format("%010zu 00000 n", two) + c.End;
    pdf += Format("trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", xref);
    Loaded l(BytesOf(pdf));
    EXPECT_FALSE(l.File.GetRebuilt());
    EXPECT_EQ(l.File.GetRequiresRewrite(), c.Rewrite);
    ASSERT_NE(l.File.FindXRefEntry(2, 0), nullptr);
    EXPECT_EQ(l.File.FindXRefEntry(2, 0)->FOffset, int64_t(two));
  }
}

TEST(PDFFileLoad, DeepNestingAndSelfLengthFail) {
  std::string deep = "1 0 obj\n" + std::string(100000, '[') + std::string(100000, ']') + "\nendobj\n";
  EXPECT_NE(LoadError(OneObjectFile(deep, 2)), 0);
  std::string self = "1 0 obj\n<< /Type /Catalog /Length 1 0 R >>\nstream\nabc\nendstream\nendobj\n";
  ByteArray file = OneObjectFile(self, 2);
  std::string text = StringOf(file);
  // A table that points at the object, so that its /Length is read through it.
  size_t trailer = text.find("trailer");
  std::string table = "xref\r\n0 2\r\n0000000000 65535 f\r\n" + Format("%010d", int(text.find("1 0 obj"))) +
                      " 00000 n\r\n";
  text = text.substr(0, trailer) + table + text.substr(trailer);
  text.replace(text.find("startxref\n0"), 11, "startxref\n" + std::to_string(trailer));
  int32_t code = LoadError(BytesOf(text), [](TElPDFFile& f) {
    TElPDFRef* r = f.FindObject(1, 0);
    ASSERT_TRUE(r && r->GetIndirect());
    auto* s = dynamic_cast<TElPDFStream*>(r->GetIndirect()->GetValue());
    if (s) s->GetEncodedData();
  });
  EXPECT_NE(code, 0);
}

// An object stream numbered `number` holding object 4 as `value`, and one
// row of a cross-reference stream with /W [1 4 1].
std::string ObjectStreamOf4(int number, const std::string& value) {
  const std::string data = "4 0 " + value;
  return Format("%d 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length %zu >>\nstream\n", number, data.size()) + data +
         "\nendstream\nendobj\n";
}

std::string XRefRow(int type, size_t field, int last) {
  std::string r(1, char(type));
  for (int k = 3; k >= 0; --k) r += char((field >> (8 * k)) & 0xFF);
  return r + char(last);
}

// The /V of object `number`, -1 when it cannot be read.
int32_t ValueOf(TElPDFFile& file, int32_t number) {
  TElPDFRef* r = file.FindObject(number, 0);
  if (!r || !r->GetIndirect()) return -1;
  auto* d = dynamic_cast<TElPDFDictionary*>(r->GetIndirect()->GetValue());
  return d ? GetDictInteger(d, "V", 0, false) : -1;
}

// Object 4 lies in object stream 6; a later revision writes stream 6 again,
// unlisted and elsewhere, and gives object 9 an offset where no object
// starts. Reading 9 rebuilds the table by a scan, which takes the later
// stream: object 4, read before, is then what that stream holds, not what
// the stream first read held under the same index.
TEST(PDFFileLoad, ARebuildDropsWhatAStreamWrittenAgainNoLongerHolds) {
  std::string text = "%PDF-1.7\n";
  const size_t catalog = text.size();
  text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const size_t pages = text.size();
  text += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const size_t stream = text.size();
  text += ObjectStreamOf4(6, "<< /V 1 >>");
  const size_t xref = text.size();
  const std::string rows =
      XRefRow(1, catalog, 0) + XRefRow(1, pages, 0) + XRefRow(2, 6, 0) + XRefRow(1, stream, 0) + XRefRow(1, xref, 0);
  text += Format("7 0 obj\n<< /Type /XRef /Size 8 /Root 1 0 R /W [1 4 1] /Index [1 2 4 1 6 2] /Length %zu >>\nstream\n",
                 rows.size()) +
          rows + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", xref);
  text += ObjectStreamOf4(6, "<< /V 2 >>");
  const size_t table = text.size();
  text += Format("xref\n9 1\n%010zu 00000 n\r\ntrailer\n<< /Size 10 /Root 1 0 R /Prev %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                 text.find("/Pages 2 0 R"), xref, table);
  Loaded l(BytesOf(text));
  auto value = [&](int32_t number) { return ValueOf(l.File, number); };
  ASSERT_EQ(value(4), 1);
  ASSERT_FALSE(l.File.GetRebuilt());
  value(9);
  ASSERT_TRUE(l.File.GetRebuilt());
  EXPECT_EQ(value(4), 2);
}

// Object 4 lies in object stream 5, listed by the first revision; a later
// revision writes it again in object stream 8 and lists an object where no
// object starts: object 10, or object 4 itself as a plain entry. After the
// rebuild that reading the false entry brings, object 4 is the later copy,
// whichever way each revision lists it, whether 4 was read before and
// whether a copy under another generation follows.
TEST(PDFFileLoad, ARebuildKeepsTheLatestCompressedCopy) {
  struct Case {
    const char* Name;
    bool Hybrid;      // tables whose /XRefStm lists the compressed objects
    int32_t False;    // the object the later revision lists at a false offset
    bool ReadBefore;  // object 4 read before the rebuild
    bool Generation1 = false;  // "4 1 obj" written after the last section
    bool Planted = false;      // an object stream no section lists after the end, holding 4
  };
  const Case cases[] = {
      {"streams, 10 false, 4 read before", false, 10, true},
      {"streams, 10 false", false, 10, false},
      {"streams, 4 false", false, 4, false},
      {"tables with /XRefStm, 4 false", true, 4, false},
      {"streams, 10 false, 4 1 obj after", false, 10, false, true},
      {"streams, 10 false, unlisted stream after", false, 10, false, false, true},
      {"tables with /XRefStm, unlisted stream after", true, 4, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = "%PDF-1.7\n";
    const size_t catalog = text.size();
    text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const size_t pages = text.size();
    text += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const size_t first = text.size();
    text += ObjectStreamOf4(5, "<< /V 1 >>");
    const size_t xref = text.size();
    size_t section = xref;
    if (c.Hybrid) {
      const std::string row = XRefRow(2, 5, 0);
      text += Format("6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 1] /Index [4 1] /Length %zu >>\nstream\n", row.size()) +
              row + "\nendstream\nendobj\n";
      section = text.size();
      text += Format("xref\n0 3\n0000000000 65535 f\r\n%010zu 00000 n\r\n%010zu 00000 n\r\n5 2\n%010zu 00000 n\r\n"
                     "%010zu 00000 n\r\ntrailer\n<< /Size 7 /Root 1 0 R /XRefStm %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                     catalog, pages, first, xref, xref, section);
    } else {
      const std::string rows =
          XRefRow(1, catalog, 0) + XRefRow(1, pages, 0) + XRefRow(2, 5, 0) + XRefRow(1, first, 0) + XRefRow(1, xref, 0);
      text += Format("6 0 obj\n<< /Type /XRef /Size 7 /Root 1 0 R /W [1 4 1] /Index [1 2 4 3] /Length %zu >>\nstream\n",
                     rows.size()) +
              rows + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", xref);
    }
    const size_t second = text.size();
    text += ObjectStreamOf4(8, "<< /V 2 >>");
    const size_t later = text.size();
    const size_t wrong = text.find("/Pages 2 0 R");
    if (c.Hybrid) {
      text += Format("xref\n4 1\n%010zu 00000 n\r\n8 1\n%010zu 00000 n\r\ntrailer\n<< /Size 9 /Root 1 0 R /Prev %zu >>\n"
                     "startxref\n%zu\n%%%%EOF\n",
                     wrong, second, section, later);
    } else {
      const std::string rows2 = (c.False == 4 ? XRefRow(1, wrong, 0) : XRefRow(2, 8, 0)) + XRefRow(1, second, 0) +
                                XRefRow(1, later, 0) + XRefRow(1, wrong, 0);
      text += Format("9 0 obj\n<< /Type /XRef /Size 11 /Root 1 0 R /Prev %zu /W [1 4 1] /Index [4 1 8 3] /Length %zu "
                     ">>\nstream\n",
                     xref, rows2.size()) +
              rows2 + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", later);
    }
    if (c.Generation1) text += "4 1 obj\n<< /V 3 >>\nendobj\n";
    if (c.Planted) text += ObjectStreamOf4(12, "<< /V 3 >>");
    Loaded l(BytesOf(text));
    if (c.ReadBefore) {
      ASSERT_EQ(ValueOf(l.File, 4), 2);
    }
    ASSERT_FALSE(l.File.GetRebuilt());
    if (c.False == 10) {
      // The rebuilt table still lists 10 where no object starts.
      EXPECT_ANY_THROW(ValueOf(l.File, 10));
    } else {
      ValueOf(l.File, 4);
    }
    ASSERT_TRUE(l.File.GetRebuilt());
    EXPECT_EQ(ValueOf(l.File, 4), 2);
  }
}

// Object stream 6, which a later table lists, names its own number among
// those it holds, then object 4 (/V 2); the table also lists object 9 where
// no object starts.
std::string ObjectStreamHoldingItsOwnNumber() {
  std::string text = "%PDF-1.7\n";
  const size_t catalog = text.size();
  text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const size_t pages = text.size();
  text += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const size_t stream = text.size();
  const std::string data = "6 0 4 11 << /A 1 >>\n<< /V 2 >>";
  text += Format("6 0 obj\n<< /Type /ObjStm /N 2 /First 9 /Length %zu >>\nstream\n", data.size()) + data +
          "\nendstream\nendobj\n";
  const size_t table = text.size();
  text += Format("xref\n0 3\n0000000000 65535 f\r\n%010zu 00000 n\r\n%010zu 00000 n\r\n6 1\n%010zu 00000 n\r\n"
                 "9 1\n%010zu 00000 n\r\ntrailer\n<< /Size 10 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
                 catalog, pages, stream, text.find("/Pages 2 0 R"), table);
  return text;
}

// The rebuild that reading object 9 brings reads 4 from stream 6 and keeps
// the stream's own copy.
TEST(PDFFileLoad, ARebuildKeepsAnObjectStreamThatHoldsItsOwnNumber) {
  Loaded l(BytesOf(ObjectStreamHoldingItsOwnNumber()));
  EXPECT_EQ(ValueOf(l.File, 9), -1);
  ASSERT_TRUE(l.File.GetRebuilt());
  EXPECT_EQ(ValueOf(l.File, 4), 2);
}

// The objects a rebuild takes from object stream headers are bounded: a
// stream past the bound gives none, and the rest of the file still loads.
TEST(PDFFileLoad, ARebuildBoundsTheObjectsItTakesFromObjectStreams) {
  const struct {
    int64_t Bound;
    int32_t Value4;
  } cases[] = {{2, 2}, {1, -1}, {0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bound);
    Loaded l(BytesOf(ObjectStreamHoldingItsOwnNumber()));
    l.File.SetMaxRebuildHeldObjects(c.Bound);
    EXPECT_EQ(ValueOf(l.File, 9), -1);
    ASSERT_TRUE(l.File.GetRebuilt());
    EXPECT_EQ(ValueOf(l.File, 4), c.Value4);
    TElPDFRef* pages = l.File.FindObject(2, 0);
    ASSERT_TRUE(pages && pages->GetIndirect());
    EXPECT_NE(dynamic_cast<TElPDFDictionary*>(pages->GetIndirect()->GetValue()), nullptr);
  }
}

// An entry placing an object at or past the end of the file is damage:
// reading the object rebuilds the table, and the scan finds it where it
// lies, as it finds an object whose entry points where no object starts.
TEST(PDFFileLoad, AnEntryPastTheEndIsRebuilt) {
  const std::string base = StringOf(ReadFileBytes(kFiles + "base.pdf"));
  const size_t entry = base.find("0000000188 00000 n");
  ASSERT_NE(entry, std::string::npos);
  for (const std::string& offset : std::vector<std::string>{std::to_string(base.size()), "9999999999", "0000000189"}) {
    SCOPED_TRACE(offset);
    std::string text = base;
    text.replace(entry, 10, std::string(10 - std::min<size_t>(10, offset.size()), '0') + offset);
    Loaded l(BytesOf(text));
    TElPDFRef* r = l.File.FindObject(3, 0);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->GetIndirect());
    EXPECT_TRUE(l.File.GetRebuilt());
    EXPECT_EQ(r->GetIndirect()->GetSourceOffset(), 188);
  }
}

// Object 4 lies in object stream 5; a later revision writes it again in
// object stream 6 and lists it there, beside an entry placing object 9 past
// the end of the file. Reading 9 rebuilds the table by a scan, which keeps
// the later revision's object 4.
TEST(PDFFileLoad, ARebuildKeepsTheLaterObjectStreamsCopy) {
  auto objectStream = [](int32_t number, const std::string& value) {
    const std::string data = "4 0 " + value;
    return Format("%d 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length %zu >>\nstream\n", number, data.size()) + data +
           "\nendstream\nendobj\n";
  };
  auto row = [](int type, size_t field, int last) {
    std::string r(1, char(type));
    for (int k = 3; k >= 0; --k) r += char((field >> (8 * k)) & 0xFF);
    return r + char(last);
  };
  std::string text = "%PDF-1.7\n";
  const size_t catalog = text.size();
  text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const size_t pages = text.size();
  text += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const size_t first = text.size();
  text += objectStream(5, "<< /V 1 >>");
  const size_t xref1 = text.size();
  std::string rows = row(1, catalog, 0) + row(1, pages, 0) + row(2, 5, 0) + row(1, first, 0) + row(1, xref1, 0);
  text += Format("7 0 obj\n<< /Type /XRef /Size 10 /Root 1 0 R /W [1 4 1] /Index [1 2 4 2 7 1] /Length %zu >>\nstream\n",
                 rows.size()) +
          rows + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", xref1);
  const size_t second = text.size();
  text += objectStream(6, "<< /V 2 >>");
  const size_t xref2 = text.size();
  rows = row(2, 6, 0) + row(1, second, 0) + row(1, xref2, 0) + row(1, 99999999, 0);
  text += Format("8 0 obj\n<< /Type /XRef /Size 10 /Root 1 0 R /Prev %zu /W [1 4 1] /Index [4 1 6 1 8 2] /Length %zu >>\n"
                 "stream\n",
                 xref1, rows.size()) +
          rows + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", xref2);
  Loaded l(BytesOf(text));
  TElPDFRef* nine = l.File.FindObject(9, 0);
  if (nine) nine->GetIndirect();
  ASSERT_TRUE(l.File.GetRebuilt());
  TElPDFRef* r = l.File.FindObject(4, 0);
  ASSERT_TRUE(r && r->GetIndirect());
  auto* d = dynamic_cast<TElPDFDictionary*>(r->GetIndirect()->GetValue());
  ASSERT_TRUE(d);
  EXPECT_EQ(GetDictInteger(d, "V", 0, false), 2);
}

TEST(PDFFileLoad, PrevLoopStopsAndRebuilds) {
  ByteArray base = ReadFileBytes(kFiles + "base.pdf");
  std::string text = StringOf(base);
  size_t xref = text.rfind("xref\r\n");
  text.replace(text.find("/Size 12"), 8, "/Size 12 /Prev " + std::to_string(xref));
  Loaded l(BytesOf(text));
  EXPECT_TRUE(l.File.GetRebuilt());
  EXPECT_EQ(l.File.GetObjects()->GetCount(), 11);
}

// Damage with no end marker before it is stepped over, line by line, after
// a bounded number of rescans; the objects on both sides are found.
TEST(PDFFileLoad, RecoveryStepsOverDamage) {
  std::string text = StringOf(ReadFileBytes(kFiles + "base.pdf"));
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += "{ garbage }\n";
  text.insert(text.find("3 0 obj"), garbage);
  text.replace(text.rfind("startxref\r\n") + 11, 3, "1");
  Loaded l(BytesOf(text));
  EXPECT_TRUE(l.File.GetRebuilt());
  Loaded intact(kFiles + "base.pdf");
  EXPECT_EQ(ListObjects(l.File), ListObjects(intact.File));
}

// Offsets and counts from the file are checked before use.
TEST(PDFFileLoad, OutOfRangeNumbersFromTheFile) {
  Loaded l(kFiles + "base.pdf");
  TElPDFFile& f = l.File;
  f.GetXRefs()->Add(40, 0, int64_t(1) << 40, false, true);
  auto* r = new TElPDFRef(&f);
  r->SetReference(40, 0);
  f.GetObjects()->Add(r);
  // Past the end: the table is rebuilt by a scan, which finds no object 40.
  EXPECT_EQ(r->GetIndirect(), nullptr);
  EXPECT_TRUE(f.GetRebuilt());

  // An object stream whose header puts an object past its data.
  std::string head = "5 0 6 400 ";
  std::string objstm = "<< /Type /ObjStm /N 2 /First " + std::to_string(head.size()) + " /Length " +
                       std::to_string(head.size() + 4) + " >>\nstream\n" + head + "1 2 \nendstream";
  TElMemoryStream in(BytesOf("12 0 obj\n" + objstm + "\nendobj\n"));
  TElPDFFile g(&in);
  g.ParseObject(in);
  g.ParseObject(in);
  auto* ind = dynamic_cast<TElPDFIndirect*>(g.ParseObject(in));
  ASSERT_TRUE(ind);
  ind->SetNumber(12);
  g.AddObject(ind);
  g.GetXRefs()->AddCompressed(5, 0, 12, 0, false, false);
  try {
    g.ReadCompressedObject(5, 12, 0);
    ADD_FAILURE() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), PDF_ERROR_INVALID_OBJECT_STREAM);
  }
}

// Inflated data is capped: a small object stream that inflates past the
// cap fails at once.
TEST(PDFFileLoad, InflateBombFailsFast) {
  ByteArray zeros(size_t(8) << 20, '0');
  ByteArray packed = PDFDeflate(zeros, 9);
  ASSERT_LT(packed.size(), 20000u);
  std::string dict = "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                     " >>\nstream\n";
  ByteArray obj = BytesOf("12 0 obj\n" + dict);
  obj.insert(obj.end(), packed.begin(), packed.end());
  ByteArray tail = BytesOf("\nendstream\nendobj\n");
  obj.insert(obj.end(), tail.begin(), tail.end());
  TElMemoryStream in(obj);
  TElPDFFile f(&in);
  f.SetMaxInflatedStreamSize(1 << 20);
  f.ParseObject(in);
  f.ParseObject(in);
  auto* ind = dynamic_cast<TElPDFIndirect*>(f.ParseObject(in));
  ASSERT_TRUE(ind);
  ind->SetNumber(12);
  f.AddObject(ind);
  try {
    f.ReadCompressedObject(5, 12, 0);
    ADD_FAILURE() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), PDF_ERROR_DECOMPRESSION);
  }
  EXPECT_LE(f.GetInflatedTotal(), int64_t(1) << 20);
}

// The only cross-reference stream is unreadable: the file is scanned, and
// without a trailer (qpdf cannot find one either) it fails with a PDF error.
TEST(PDFFileLoad, XRefStreamWithBadWIsRebuilt) {
  ByteArray bytes = ReadFileBytes(kFiles + "objstm.pdf");
  std::string text = StringOf(bytes);
  size_t w = text.find("/W [");
  ASSERT_NE(w, std::string::npos);
  size_t end = text.find(']', w);
  text.replace(w, end - w + 1, std::string("/W [1 2]") + std::string(end - w + 1 - 8, ' '));
  TElMemoryStream in(BytesOf(text));
  TElPDFFile f(&in);
  try {
    f.Load();
    ADD_FAILURE() << "no error";
  } catch (const EElPDFParseError& e) {
    EXPECT_EQ(e.ErrorCode(), PDF_ERROR_BAD_TRAILER);
  }
  EXPECT_TRUE(f.GetRebuilt());
}

}  // namespace
}  // namespace ovik
