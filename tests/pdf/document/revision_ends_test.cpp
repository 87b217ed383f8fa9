// Where a file's revisions end, and which may hold a signature, found over
// hostile bytes: escaped names, marker lines by the hundred thousand, long
// blank runs, a stream that gives less than its size says. The work is
// counted in bytes read from the file, not in time.
#include <gtest/gtest.h>

#include <cstring>

#include "document_test_support.h"
#include "pdf/model/pdf_file.h"
#include "rtl/text.h"
#include "support/pdf_text_edits.h"

namespace ovik {
namespace {

// A file in memory that counts the bytes read from it and gives nothing
// once a budget is spent (a scan that rereads the file without end then
// ends early, and the test sees the budget spent). With `overstated`, its
// size says more than it holds, and each read fills the whole buffer,
// giving back only the count of the bytes it holds: the rest must not be
// taken for the file's.
class CountingStream : public TElMemoryStream {
public:
  CountingStream(const std::string& text, int64_t budget, int64_t overstated = 0)
      : TElMemoryStream(BytesOf(text)), FBudget(budget), FOverstated(overstated) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (FRead >= FBudget) {
      FSpent = true;
      return 0;
    }
    if (FOverstated > 0) {
      static const char kLie[] = "\nstartxref\n0\n%%EOF\n";
      auto* out = static_cast<uint8_t*>(buffer);
      for (int64_t i = 0; i < count; ++i) out[i] = uint8_t(kLie[i % (sizeof kLie - 1)]);
    }
    const int64_t n = TElMemoryStream::Read(buffer, count);
    FRead += n;
    return n;
  }
  int64_t GetSize() override { return TElMemoryStream::GetSize() + FOverstated; }
  int64_t Read() const { return FRead; }
  bool Spent() const { return FSpent; }
  void Reset() { FRead = 0; }

private:
  int64_t FBudget, FOverstated, FRead = 0;
  bool FSpent = false;
};

// An update of object 4 appended to `text`, its section's /Prev at
// `prev` (which becomes the new section's offset); the file's marker line
// is `marker`.
std::string Update(std::string text, int64_t& prev, const std::string& body, const std::string& marker = "%%EOF") {
  const size_t at = text.size();
  text += "4 0 obj\n" + body + "\nendobj\n";
  const int64_t xref = int64_t(text.size());
  text += Format("xref\n4 1\n%010zu 00000 n\r\ntrailer\n<< /Size 6 /Root 1 0 R /Prev %lld >>\nstartxref\n%lld\n",
                 at, static_cast<long long>(prev), static_cast<long long>(xref)) +
          marker + "\n";
  prev = xref;
  return text;
}

// A revision writes a signature dictionary's /ByteRange, or an object
// stream, however the name is spelled: "#xx" escapes read as the letters
// they stand for, so such a revision is read for its signatures.
TEST(PDFRevisionEnds, EscapedNamesMarkARevisionThatMayHoldASignature) {
  const std::string base = doctest::OnePage();
  struct Row {
    const char* name;
    std::string body;
    bool signs;
  };
  const std::vector<Row> rows = {
      {"/ByteRange", "<< /Type /Sig /ByteRange [0 1 2 3] >>", true},
      {"/Byte#52ange", "<< /Type /Sig /Byte#52ange [0 1 2 3] >>", true},
      {"/#42#79#74#65#52#61#6e#67#65", "<< /Type /Sig /#42#79#74#65#52#61#6e#67#65 [0 1 2 3] >>", true},
      {"/Obj#53tm", "<< /Type /Obj#53tm /N 0 /First 0 /Length 0 >>\nstream\n\nendstream", true},
      {"/ByteRanges", "<< /Type /Sig /ByteRanges [0 1 2 3] >>", false},
      {"/Byte#5", "<< /Type /Sig /Byte#5 [0 1 2 3] >>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string once = test::AppendPdfUpdate(base, {{4, row.body}});
    const std::string text = test::AppendPdfUpdate(once, {{4, "<< /Note 1 >>"}});
    TElMemoryStream in(BytesOf(text));
    TElPDFFile file(&in);
    file.Load();
    ASSERT_EQ(file.FindRevisionEnds(), (std::vector<int64_t>{int64_t(base.size()) - 1, int64_t(once.size()) - 1,
                                                              int64_t(text.size()) - 1}));
    EXPECT_FALSE(file.RevisionMayHoldSignature(0));
    EXPECT_EQ(file.RevisionMayHoldSignature(1), row.signs);
  }
}

// Hostile marker lines cost a few readings of the file: a quarter of a
// million "startxref 0 %%EOF" lines naming the header (none of which ends
// a revision: no cross-reference section stands behind it), a marker after two
// MiB of blanks, and a thousand sections of a chain after an early stream
// without "endstream", none of whose revisions ends with a whole "%%EOF"
// line (each section then looks for its end; the last "%%EO", which the
// document is read from, ends the revision it stands as).
TEST(PDFRevisionEnds, MarkerLinesAndOpenSectionsCostAFewReadingsOfTheFile) {
  auto firstSection = [](const std::string& text) { return int64_t(text.rfind("\nxref\n")) + 1; };
  const std::string base = doctest::OnePage();
  std::string markers = base + "%" + std::string(2 << 20, ' ') + "\n%%EOF\n";
  for (int i = 0; i < 250000; ++i) markers += "startxref\n0\n%%EOF\n";
  int64_t prev = firstSection(base);
  markers = Update(markers, prev, "<< /Note 1 >>");

  std::string open = doctest::OnePage("", {"<< /Length 3 >>\nstream\nq Q"});
  prev = firstSection(open);
  const std::string note = "<< /Note (" + std::string(1000, 'x') + ") >>";
  for (int i = 0; i < 1000; ++i) open = Update(open, prev, note, "%%EO");
  struct Row {
    const char* name;
    const std::string& text;
    size_t ends;
  };
  for (const Row& row : {Row{"marker lines", markers, 2}, Row{"open sections", open, 2}}) {
    SCOPED_TRACE(row.name);
    const int64_t size = int64_t(row.text.size());
    CountingStream in(row.text, 64 * size);
    TElPDFFile file(&in);
    file.Load();
    in.Reset();
    EXPECT_FALSE(file.GetRebuilt());
    const std::vector<int64_t> ends = file.FindRevisionEnds();
    EXPECT_FALSE(in.Spent());
    EXPECT_LE(in.Read(), 8 * size);
    EXPECT_EQ(ends.size(), row.ends);
  }
}

// Two updates over one page, A then B, each startxref naming its own
// section, the last one B's (whose /Prev is the page's section): A's
// section, a table or an xref stream, writes its /Prev as the row says.
// Where it points forward to B's section, A's marker closes nothing and A
// and B are one revision; a /Prev inside a nested dictionary, a string or
// a comment, or given as a reference, is not the section's, and A ends a
// revision of its own.
TEST(PDFRevisionEnds, ASectionWhosePrevPointsPastItsMarkerIsNotClosedByIt) {
  const std::string base = doctest::OnePage();
  const std::string first = std::to_string(base.rfind("\nxref\n") + 1);
  struct Row {
    const char* name;
    std::string prev;  // A's entries; "B" stands for B's section
    bool stream;
    bool merged;
  };
  const std::vector<Row> rows = {
      {"forward", "/Prev B", false, true},
      {"forward, in an xref stream", "/Prev B", true, true},
      {"back", "/Prev " + first, false, false},
      {"back, in an xref stream", "/Prev " + first, true, false},
      {"forward in a nested dictionary", "/Info << /Prev B >> /Prev " + first, false, false},
      {"forward in a nested dictionary of an xref stream", "/DecodeParms << /Prev B >> /Prev " + first, true, false},
      {"forward in a string", "/Note (/Prev B \\) >>) /Prev " + first, false, false},
      {"forward in a hex string and a comment", "/Note <2F50726576> % /Prev B\n/Prev " + first, false, false},
      {"forward as a reference", "/Prev B 0 R", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = base;
    const size_t objectA = text.size();
    text += "4 0 obj\n<< /Note 1 >>\nendobj\n";
    const size_t a = text.size();
    // B's offset, ten digits wide, goes in once B is written.
    const size_t mark = row.prev.find('B');
    const bool forward = mark != std::string::npos;
    const std::string entries = forward ? row.prev.substr(0, mark) + "0000000000" + row.prev.substr(mark + 1) : row.prev;
    if (row.stream) {
      // Rows of widths 1 4 2: objects 4 and 5, each of type 1.
      std::string data(14, '\0');
      data[0] = data[7] = 1;
      for (int k = 0; k < 4; ++k) {
        data[size_t(1 + k)] = char((objectA >> (8 * (3 - k))) & 0xFF);
        data[size_t(8 + k)] = char((a >> (8 * (3 - k))) & 0xFF);
      }
      text += "5 0 obj\n<< /Type /XRef /Size 6 /Root 1 0 R " + entries + " /W [1 4 2] /Index [4 2] /Length 14 >>\n" +
              "stream\n" + data + "\nendstream\nendobj\n";
    } else {
      text += Format("xref\n4 1\n%010zu 00000 n\r\ntrailer\n<< /Size 5 /Root 1 0 R ", objectA) + entries + " >>\n";
    }
    text += "startxref\n" + std::to_string(a) + "\n%%EOF\n";
    const int64_t endA = int64_t(text.size()) - 1;
    const size_t objectB = text.size();
    text += "6 0 obj\n<< /Note 2 >>\nendobj\n";
    const size_t b = text.size();
    text += Format("xref\n6 1\n%010zu 00000 n\r\ntrailer\n<< /Size 7 /Root 1 0 R /Prev %s >>\nstartxref\n%zu\n%%%%EOF\n",
                   objectB, first.c_str(), b);
    if (forward) text.replace(text.find("0000000000", a), 10, Format("%010zu", b));
    TElMemoryStream in(BytesOf(text));
    TElPDFFile file(&in);
    file.Load();
    std::vector<int64_t> expected = {int64_t(base.size()) - 1, endA, int64_t(text.size()) - 1};
    if (row.merged) expected.erase(expected.begin() + 1);
    EXPECT_EQ(file.FindRevisionEnds(), expected);
  }
}

// A revision whose marker is spelt "%%EO" or "%%" ends there when its own
// startxref names its section and a signature's ranges end on the
// marker's line, its line end included or not. Ranges that end elsewhere,
// a startxref that names no section or stands in a comment, and the same
// trailer quoted in a string of the next revision with ranges ending on
// the quoted marker, end none.
TEST(PDFRevisionEnds, AShortMarkerEndsASignedRevision) {
  const std::string base = doctest::OnePage();
  struct Row {
    const char* name;
    std::string marker;
    int64_t rangesPast;  // where the ranges end, from the marker's line's end
    bool namesSection, commented, quoted, ends;
  };
  const std::vector<Row> rows = {
      {"%%EO", "%%EO\n", 0, true, false, false, true},
      {"%%", "%%\n", 0, true, false, false, true},
      {"%% and blanks, CR LF", "%%  \r\n", 0, true, false, false, true},
      {"%%EO, the ranges stopping before the line end", "%%EO\n", -1, true, false, false, true},
      {"%%EO, quoted by the next revision", "%%EO\n", 0, true, false, true, true},
      {"%%EO, the ranges ending past the line", "%%EO\n", 1, true, false, false, false},
      {"%%EO, the ranges ending inside the marker", "%%EO\n", -2, true, false, false, false},
      {"%%, startxref naming no section", "%%\n", 0, false, false, false, false},
      {"%%, startxref in a comment", "%%\n", 0, true, true, false, false},
      {"%%E", "%%E\n", 0, true, false, false, false},
  };
  const std::string ranges = "/ByteRange [0 0 0 0000000000]";
  auto rangesTo = [&](std::string& text, size_t from, int64_t end) {
    text.replace(text.find("0000000000", from), 10, Format("%010lld", static_cast<long long>(end)));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = base;
    const size_t object = text.size();
    text += "4 0 obj\n<< /Type /Sig " + ranges + " >>\nendobj\n";
    const size_t xref = text.size();
    const std::string trailer =
        std::string(row.commented ? "% " : "") + "startxref\n" + (row.namesSection ? std::to_string(xref) : "0") +
        "\n" + row.marker;
    text += Format("xref\n4 1\n%010zu 00000 n\r\ntrailer\n<< /Size 5 /Root 1 0 R /Prev %zu >>\n", object,
                   base.rfind("\nxref\n") + 1) +
            trailer;
    const int64_t end = int64_t(text.size());
    rangesTo(text, object, end + row.rangesPast);
    const std::string note = "<< /Type /Sig " + ranges + " /Note (\n" + trailer + ") >>";
    const size_t noteAt = text.size();
    text = test::AppendPdfUpdate(text, {{5, row.quoted ? note : "<< /Note 1 >>"}});
    if (row.quoted) rangesTo(text, noteAt, int64_t(noteAt + 8 + note.find(')')));
    TElMemoryStream in(BytesOf(text));
    TElPDFFile file(&in);
    file.Load();
    std::vector<int64_t> expected = {int64_t(base.size()) - 1, int64_t(text.size()) - 1};
    if (row.ends) expected.insert(expected.begin() + 1, end + std::min<int64_t>(row.rangesPast, 0));
    EXPECT_EQ(file.FindRevisionEnds(), expected);
  }
}

// A stream that gives fewer bytes than its size says ends where its bytes
// end: what lies in the buffer past them is no part of the file.
TEST(PDFRevisionEnds, ShortReadEndsTheFile) {
  const std::string text = doctest::OnePage();
  CountingStream in(text, int64_t(1) << 24, 1 << 21);
  TElPDFFile file(&in);
  EXPECT_EQ(file.FindRevisionEnds(), (std::vector<int64_t>{int64_t(text.size()) - 1}));
  EXPECT_FALSE(in.Spent());
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// Views of the first bytes of one file share the tables of their chains.
// A table read in a longer view (whose newest section's /Prev leads on to
// a section written later) is not taken by a shorter view that ends before
// that section: the shorter one reads as it would alone.
TEST(PDFSectionIndex, ATableOfALongerViewIsNotTakenByAShorterOne) {
  std::string text = doctest::OnePage();
  const int64_t a1 = int64_t(text.rfind("\nxref\n")) + 1;
  auto section = [&](int number, const std::string& prev, const std::string& startxref) {
    const size_t at = text.size();
    text += std::to_string(number) + " 0 obj\n<< /Note " + std::to_string(number) + " >>\nendobj\n";
    const size_t xref = text.size();
    text += Format("xref\n%d 1\n%010zu 00000 n\r\ntrailer\n<< /Size 7 /Root 1 0 R /Prev ", number, at) + prev +
            " >>\nstartxref\n" + (startxref.empty() ? std::to_string(xref) : startxref) + "\n%%EOF\n";
    return int64_t(xref);
  };
  auto fixed = [](int64_t v) { return Format("%010lld", static_cast<long long>(v)); };
  // The second revision's /Prev names the fourth's section, written later.
  const int64_t a2 = section(4, "AAAAAAAAAA", "");
  const int64_t x = section(5, fixed(a2), "");
  const size_t endX = text.size();
  const int64_t a3 = section(6, fixed(a1), fixed(a2));
  text.replace(text.find("AAAAAAAAAA"), 10, fixed(a3));
  ASSERT_LT(x, a3);
  auto view = [&](size_t end, std::shared_ptr<TElPDFSectionIndex> index) {
    auto in = std::make_unique<TElMemoryStream>(BytesOf(text.substr(0, end)));
    auto file = std::make_unique<TElPDFFile>(in.get());
    if (index) file->SetSectionIndex(std::move(index));
    file->Load();
    return std::make_pair(std::move(in), std::move(file));
  };
  auto index = std::make_shared<TElPDFSectionIndex>();
  // The whole file, read from the section its startxref names (the
  // second's), and a view that reads the second through its /Prev.
  auto whole = view(text.size(), index);
  ASSERT_FALSE(whole.second->GetRebuilt());
  auto shared = view(endX, index);
  auto alone = view(endX, nullptr);
  EXPECT_EQ(shared.second->GetRebuilt(), alone.second->GetRebuilt());
  EXPECT_EQ(shared.second->FindObject(6, 0) != nullptr, alone.second->FindObject(6, 0) != nullptr);
}

}  // namespace
}  // namespace ovik
