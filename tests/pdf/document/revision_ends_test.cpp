// Where a file's revisions end, and which may hold a signature, found over
// hostile bytes: escaped names, marker lines by the hundred thousand, long
// blank runs, a stream that gives less than its size says. The work is
// counted in bytes read from the file, not in time.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <thread>
#include <fcntl.h>

#include "document_test_support.h"
#include "pdf/document/document_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_flate.h"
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

// A revision writes a signature dictionary's /ByteRange, an object
// stream, or a /Sig name (a signature field or dictionary, whose value
// may have no /ByteRange), however the name is spelled: "#xx" escapes read
// as the letters they stand for, so such a revision is read for its
// signatures; so does a field whose type is /Sig in other letters' case
// or given through a reference, as fields are read. Names that only start
// so, and other field types, mark none.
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
      {"/ByteRanges", "<< /Type /Signs /ByteRanges [0 1 2 3] >>", false},
      {"/Byte#5", "<< /Type /Signs /Byte#5 [0 1 2 3] >>", false},
      {"/Sig", "<< /FT /Sig /T (Signature1) >>", true},
      {"/S#69g", "<< /Type /S#69g /Contents <00> >>", true},
      {"/SigFlags", "<< /Fields [] /SigFlags 3 >>", false},
      // A field's type is read in any case, or through a reference.
      {"/SIG", "<< /FT /SIG /T (Signature1) >>", true},
      {"/s#49g", "<< /FT /s#49g /T (Signature1) >>", true},
      {"/FT 6 0 R", "<< /FT 6 0 R /T (Signature1) >>", true},
      {"/F#54 6 0 R", "<< /F#54 6 0 R /T (Signature1) >>", true},
      {"/FT /Tx", "<< /FT /Tx /T (Text1) >>", false},
      {"/FT/Btn", "<< /FT/Btn /T (Check1) >>", false},
      {"/FTs 6 0 R", "<< /FTs 6 0 R >>", false},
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

// The rows of an xref stream of widths 1 4 1 from object 5 on: object 5
// first in object stream 6, then an object at each offset.
std::string SectionRows(std::initializer_list<size_t> offsets) {
  std::string rows = std::string(1, '\2') + std::string(3, '\0') + '\6' + '\0';
  for (size_t offset : offsets) {
    rows += '\1';
    for (int k = 0; k < 4; ++k) rows += char((offset >> (8 * (3 - k))) & 0xFF);
    rows += '\0';
  }
  return rows;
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

// Two thousand xref streams, each ending with a "%%" line and each
// listing the one object stream, which writes fifty thousand /ByteRange
// arrays: what that stream gives is held once, however many sections list
// it, so the file's revision ends are found within a small bound of memory.
TEST(PDFRevisionEnds, AnObjectStreamManySectionsListIsHeldOnce) {
  const std::string base = doctest::OnePage();
  std::string text = base;
  std::string ranges;
  for (int i = 0; i < 50000; ++i) ranges += "/ByteRange [0 1 2 3] ";
  const std::string packed = StringOf(PDFDeflate(BytesOf("5 0 << /A [" + ranges + "] >>\n"), 9));
  const size_t objectStream = text.size();
  text += Format("6 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length %zu >>\nstream\n",
                 packed.size()) + packed + "\nendstream\nendobj\n";
  size_t prev = base.rfind("\nxref\n") + 1;
  for (int i = 0; i < 2000; ++i) {
    const size_t xref = text.size();
    const std::string rows = SectionRows({objectStream});
    text += Format("7 0 obj\n<< /Type /XRef /Size 8 /Root 1 0 R /Prev %zu /W [1 4 1] /Index [5 2] /Length %zu >>\n"
                   "stream\n",
                   prev, rows.size()) +
            rows + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%\n", xref);
    prev = xref;
  }
  // Run in a process of its own whose address space may grow by 256 MiB
  // (not under AddressSanitizer, whose shadow and quarantine need more).
  auto findEnds = [&] {
#if !defined(__SANITIZE_ADDRESS__)
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t bound = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit limit{bound, bound};
    if (pages <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
#endif
    TElMemoryStream in(BytesOf(text));
    TElPDFFile file(&in);
    file.Load();
    file.FindRevisionEnds();
    std::_Exit(0);
  };
  EXPECT_EXIT(findEnds(), ::testing::ExitedWithCode(0), "");
}

// Two updates over one page, A then B, each startxref naming its own
// section, the last one B's (whose /Prev is the page's section): A's
// section, a table or an xref stream, writes its /Prev as the row says.
// Where it points forward to B's section, A's marker closes nothing and A
// and B are one revision; a /Prev inside a nested dictionary, a string or
// a comment is not the section's, and A ends a revision of its own. One
// given as a reference is no /Prev the chain is read by: A's section then
// leads nowhere the chain goes, and its marker, which the chain skips and
// no signature's ranges end on, ends no revision: A's bytes belong to B's.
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
      {"forward as a reference", "/Prev B 0 R", false, true},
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

// Blanks after each "%%EOF", a form feed and a NUL among them, leave it
// the marker: the file is read from the last one's startxref, and each
// revision ends at its marker.
TEST(PDFRevisionEnds, BlanksAfterAMarkerLeaveItTheMarker) {
  const std::string base = doctest::OnePage();
  const std::pair<const char*, std::string> rows[] = {{"none", ""},
                                                      {"spaces", "  "},
                                                      {"a NUL", std::string(1, '\0')},
                                                      {"a form feed", "\f"},
                                                      {"a form feed and a tab", "\f\t"},
                                                      {"a tab, a form feed, a space, a NUL", std::string("\t\f \0", 4)}};
  for (const auto& [name, tail] : rows) {
    SCOPED_TRACE(name);
    int64_t prev = int64_t(base.rfind("\nxref\n")) + 1;
    const std::string once = Update(base, prev, "<< /Note 1 >>", "%%EOF" + tail);
    const std::string text = Update(once, prev, "<< /Note 2 >>", "%%EOF" + tail);
    TElMemoryStream in(BytesOf(text));
    TElPDFFile file(&in);
    file.Load();
    EXPECT_EQ(file.GetStartXRef(), prev);
    const int64_t past = int64_t(tail.size()) + 1;
    EXPECT_EQ(file.FindRevisionEnds(), (std::vector<int64_t>{int64_t(base.size()) - 1, int64_t(once.size()) - past,
                                                              int64_t(text.size()) - past}));
  }
}

// A revision whose xref stream lists a Flate object stream written after
// it, the stream's data writing a signature's ranges that end on the
// revision's "%%EO" line: the revision's bytes run to its marker, so the
// stream is one of them and the revision ends there. A stream written past
// the marker is the next revision's, and one whose own dictionary quotes
// the trailer (ranges ending on the quoted line, not on the marker) runs
// past what it quotes: neither ends a revision.
TEST(PDFRevisionEnds, AnObjectStreamWrittenAfterItsSectionEndsTheRevisionAtItsMarker) {
  const std::string base = doctest::OnePage();
  const size_t xref = base.size();
  const std::string trailer = "startxref\n" + std::to_string(xref) + "\n%%EO\n";
  enum class At { BeforeMarker, PastMarker, Quoting };
  const std::pair<const char*, At> rows[] = {
      {"written before the marker", At::BeforeMarker},
      {"written past the marker", At::PastMarker},
      {"its dictionary quoting the trailer", At::Quoting}};
  for (const auto& [name, at] : rows) {
    SCOPED_TRACE(name);
    // The revision with the ranges ending at `rangesEnd`, and where its
    // marker's line and the quoted one end.
    auto revision = [&](int64_t rangesEnd, size_t pad, int64_t& markerEnd, int64_t& quoteEnd) {
      const std::string packed = StringOf(PDFDeflate(
          BytesOf(Format("5 0 << /Type /Sig /ByteRange [0 0 0 %010lld] >>\n", static_cast<long long>(rangesEnd)) +
                  std::string(pad, ' ')),
          6));
      const std::string note = at == At::Quoting ? " /Note (\n" + trailer + ")" : "";
      const std::string objectStream =
          Format("6 0 obj\n<< /Type /ObjStm /N 1 /First 4%s /Filter /FlateDecode /Length %zu >>\nstream\n",
                 note.c_str(), packed.size()) +
          packed + "\nendstream\nendobj\n";
      auto section = [&](size_t streamAt) {
        const std::string rows = SectionRows({streamAt, xref});
        return Format("7 0 obj\n<< /Type /XRef /Size 8 /Root 1 0 R /Prev %zu /W [1 4 1] /Index [5 3] /Length %zu >>\n"
                      "stream\n",
                      base.rfind("\nxref\n") + 1, rows.size()) +
               rows + "\nendstream\nendobj\n";
      };
      const size_t sectionSize = section(0).size();
      std::string text = base;
      if (at == At::PastMarker) {
        text += section(xref + sectionSize + trailer.size()) + trailer;
        markerEnd = int64_t(text.size());
        text += objectStream;
      } else {
        text += section(xref + sectionSize) + objectStream + trailer;
        markerEnd = int64_t(text.size());
      }
      quoteEnd = int64_t(xref + sectionSize + objectStream.find(")"));
      return text;
    };
    // The ranges are written in the data they point into: made again
    // until they give where the marker's line ends.
    std::string text;
    int64_t markerEnd = 0, quoteEnd = 0;
    for (size_t pad = 0; pad < 64 && text.empty(); ++pad) {
      int64_t rangesEnd = 0;
      for (int round = 0; round < 8 && text.empty(); ++round) {
        const std::string made = revision(rangesEnd, pad, markerEnd, quoteEnd);
        const int64_t wanted = at == At::Quoting ? quoteEnd : markerEnd;
        if (wanted == rangesEnd) text = made;
        rangesEnd = wanted;
      }
    }
    ASSERT_FALSE(text.empty());
    text = test::AppendPdfUpdate(text, {{8, "<< /Note 1 >>"}});
    TElMemoryStream in(BytesOf(text));
    TElPDFFile file(&in);
    file.Load();
    std::vector<int64_t> expected = {int64_t(base.size()) - 1, int64_t(text.size()) - 1};
    if (at == At::BeforeMarker) expected.insert(expected.begin() + 1, markerEnd);
    EXPECT_EQ(file.FindRevisionEnds(), expected);
  }
}

// The last revision's "%%EOF" line damaged or left out: the file is read
// from the section its startxref names, and that revision ends past the
// "%%EOF" its line starts with, or at the file's end. A startxref that names a section before the last marker, or one
// written where a stream's data or a string is still open, is not taken:
// the file is read from the last marker as before.
TEST(PDFRevisionEnds, ALastRevisionWithoutItsMarkerEndsAtTheFileEnd) {
  const std::string base = doctest::OnePage();
  int64_t prev = int64_t(base.rfind("\nxref\n")) + 1;
  const int64_t first = prev;
  const std::string once = Update(base, prev, "<< /Note 1 >>");
  const int64_t marked = prev;
  const std::string twice = Update(once, prev, "<< /Note 2 >>");
  const std::string cut = twice.substr(0, twice.size() - 6);
  // A section written after `before`, its /Prev at `back`, and the
  // startxref naming it.
  auto section = [&](const std::string& before, int64_t back) {
    return before + Format("xref\n4 1\n%010zu 00000 n\r\ntrailer\n<< /Size 6 /Root 1 0 R /Prev %lld >>\n"
                           "startxref\n%zu\n",
                           once.size(), static_cast<long long>(back), before.size());
  };
  struct Row {
    const char* name;
    std::string text;
    int64_t startXRef, end;
  };
  const int64_t marker = int64_t(cut.size()) + 5;
  const Row rows[] = {
      {"%%EOFX", cut + "%%EOFX\n", prev, marker},
      {"%%EOF junk", cut + "%%EOF junk\n", prev, marker},
      {"%%EOF%%EOF", cut + "%%EOF%%EOF\n", prev, marker},
      {"2,000 blanks after %%EOF", cut + "%%EOF" + std::string(2000, ' ') + "\n", prev, marker},
      {"a comment after the offset", cut + "% trailing\n", prev, int64_t(cut.size()) + 11},
      {"no marker", cut, prev, int64_t(cut.size())},
      {"no marker nor line end", cut.substr(0, cut.size() - 1), prev, int64_t(cut.size()) - 1},
      {"a startxref naming a section before the last marker",
       once + "startxref\n" + std::to_string(first) + "\n%%EOFX\n", marked, 0},
      {"a section whose /Prev is not the last marker's", section(once, first) + "%%EOFX\n", marked, 0},
      {"a section in a stream's data left open",
       section(once + "5 0 obj\n<< /Length 9 >>\nstream\n", marked) + "%%EOFX\n", marked, 0},
      {"a section in a string left open", section(once + "5 0 obj\n(", marked) + "%%EOFX\n", marked, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TElMemoryStream in(BytesOf(row.text));
    TElPDFFile file(&in);
    file.Load();
    EXPECT_EQ(file.GetStartXRef(), row.startXRef);
    if (row.startXRef == prev) {
      EXPECT_EQ(file.FindRevisionEnds().back(), row.end);
    }
  }
}

// A hundred xref streams, each listing its own Flate object stream written
// before it, which inflates to 64 KiB and writes a signature's ranges that
// end on the section's "%%" line. Within the file's bound on what it
// inflates, each marker ends a revision; with a bound that three and a half
// streams spend, the first three do and the rest count for nothing, and
// the look inflates no more than the bound lets it.
TEST(PDFRevisionEnds, WhatTheLookForRangesInflatesIsBoundedByTheFile) {
  const std::string base = doctest::OnePage();
  constexpr size_t kPad = 64 << 10;
  constexpr int kSections = 100;
  std::string text = base;
  std::vector<int64_t> markerEnds;
  size_t prev = base.rfind("\nxref\n") + 1;
  for (int i = 0; i < kSections; ++i) {
    // The ranges are written in the data they point into: made again until
    // they give where the marker's line ends.
    std::string made;
    for (size_t pad = kPad; made.empty(); ++pad) {
      int64_t rangesEnd = 0;
      for (int round = 0; round < 8 && made.empty(); ++round) {
        const std::string packed = StringOf(PDFDeflate(
            BytesOf(Format("5 0 << /Type /Sig /ByteRange [0 0 0 %010lld] >>\n", static_cast<long long>(rangesEnd)) +
                    std::string(pad, ' ')),
            9));
        const size_t objectStream = text.size();
        std::string next = text +
                           Format("6 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length %zu >>\n"
                                  "stream\n",
                                  packed.size()) +
                           packed + "\nendstream\nendobj\n";
        const size_t xref = next.size();
        const std::string rows = SectionRows({objectStream, xref});
        next += Format("7 0 obj\n<< /Type /XRef /Size 8 /Root 1 0 R /Prev %zu /W [1 4 1] /Index [5 3] /Length %zu >>\n"
                       "stream\n",
                       prev, rows.size()) +
                rows + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%\n", xref);
        if (int64_t(next.size()) == rangesEnd) {
          made = next;
          prev = xref;
        }
        rangesEnd = int64_t(next.size());
      }
    }
    text = made;
    markerEnds.push_back(int64_t(text.size()));
  }
  text = test::AppendPdfUpdate(text, {{8, "<< /Note 1 >>"}});
  struct Row {
    const char* name;
    int64_t halves;  // the bound, in halves of a stream's data; 0: the default bound
    size_t ends;
  };
  for (const Row& row : {Row{"within the bound", 0, kSections}, Row{"past the bound", 7, 3}}) {
    SCOPED_TRACE(row.name);
    TElMemoryStream in(BytesOf(text));
    TElPDFFile file(&in);
    file.Load();
    const int64_t bound = file.GetInflatedTotal() + row.halves * int64_t(kPad) / 2;
    if (row.halves > 0) file.SetMaxInflatedTotalSize(bound);
    std::vector<int64_t> expected(markerEnds.begin(), markerEnds.begin() + ptrdiff_t(row.ends));
    expected.insert(expected.begin(), int64_t(base.size()) - 1);
    expected.push_back(int64_t(text.size()) - 1);
    EXPECT_EQ(file.FindRevisionEnds(), expected);
    // What was inflated is counted, the stream the bound stopped included,
    // and nothing is inflated once it is spent.
    if (row.halves > 0) {
      EXPECT_GE(file.GetInflatedTotal(), bound);
      EXPECT_LE(file.GetInflatedTotal(), bound + int64_t(kPad));
    }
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

// The entries of a file's table, one line each.
std::string EntriesOf(TElPDFFile& file) {
  std::string out;
  TElPDFXRefs* table = file.GetXRefs();
  for (int32_t i = 0; i < table->GetCount(); ++i) {
    const TElPDFXrefEntry* e = table->GetEntry(i);
    out += Format("%d %d %lld %d\n", e->FNumber, e->FGeneration, static_cast<long long>(e->FOffset), e->FCompressed);
  }
  return out;
}

// A revision whose stream's /Length is an object whose entry gives an
// offset where no object starts: finding where the revisions end, before
// any object was read, leaves the file's table as it was loaded.
TEST(PDFRevisionEnds, FindingTheEndsLeavesTheTableAsLoaded) {
  std::string text = test::AppendPdfUpdate(doctest::OnePage(), {{5, "<< /Length 6 0 R >>\nstream\nq Q\nendstream"},
                                                                {6, "3"},
                                                                {7, "<< /Unused 1 >>"}});
  text.replace(text.rfind("\n6 1\n") + 5, 10, Format("%010zu", text.rfind("/Unused")));
  text = test::AppendPdfUpdate(text, {{4, "<< /Note 1 >>"}});
  TElMemoryStream in(BytesOf(text));
  TElPDFFile file(&in);
  file.Load();
  const std::string loaded = EntriesOf(file);
  EXPECT_EQ(file.FindRevisionEnds().size(), 3u);
  EXPECT_FALSE(file.GetRebuilt());
  EXPECT_EQ(EntriesOf(file), loaded);
}

// A document opened for its pages does not go through its revisions:
// the revision scans read the whole file, and run only once the
// signatures are asked for. A signed file with a later revision adding a
// stream of 32 MiB that no page uses: opening it and reading its pages
// reads a small part of it; asking for the signatures then reads the
// file once, and a few blocks around the places it looks at, and lists
// the one signature.
TEST(PDFRevisionEnds, RevisionsAreReadOnlyWhenTheSignaturesAreAskedFor) {
  const std::string signedOnce = StringOf(ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/signatures/pdfsig_once.pdf"));
  const std::string text = test::AppendPdfUpdate(
      signedOnce, {{16, "<< /Length " + std::to_string(32 << 20) + " >>\nstream\n" + std::string(32 << 20, 'q') +
                            "\nendstream"}});
  const int64_t size = int64_t(text.size());
  CountingStream in(text, 64 * size);
  TElPDFDocument doc;
  doc.OpenReadOnly(in);
  ASSERT_EQ(doc.GetPageCount(), 1);
  EXPECT_LT(in.Read(), size / 4);
  in.Reset();
  EXPECT_EQ(doc.GetSignatureCount(), 1);
  EXPECT_GE(in.Read(), size);
  EXPECT_LE(in.Read(), size + size / 2);
  EXPECT_FALSE(in.Spent());
}

// The revision scans look for keywords a block of the file at a time: one
// written across the end of a block is found all the same. A stream whose
// /Length misses its "endstream", which stands across the first MiB, and
// the marker of the next revision, behind a string of a MiB, across the
// end of the block the look for the chain's markers loads: each of the
// three revisions ends at its marker.
TEST(PDFRevisionEnds, AKeywordAcrossTheEndOfABlockIsFound) {
  constexpr int64_t kMiB = 1 << 20;
  auto withStream = [](int64_t filler) {
    return doctest::OnePage("", {"<< /Length 3 >>\nstream\n" + std::string(size_t(filler), 'q') + "\nendstream"});
  };
  const int64_t bare = int64_t(withStream(0).find("endstream"));
  const std::string base = withStream(kMiB - 4 - bare);
  ASSERT_EQ(int64_t(base.find("endstream")), kMiB - 4);
  const int64_t first = int64_t(base.rfind("\nxref\n")) + 1;
  auto once = [&](int64_t filler) {
    int64_t prev = first;
    return Update(base, prev, "(" + std::string(size_t(filler), 'x') + ")");
  };
  // The look loads its block from a little before the first section on.
  const int64_t blockEnd = first + 1 - 256 + kMiB;
  const int64_t markerAt = blockEnd - 2;
  const std::string bareOnce = once(0);
  const std::string second = once(markerAt - int64_t(bareOnce.rfind("%%EOF")));
  ASSERT_EQ(int64_t(second.rfind("%%EOF")), markerAt);
  int64_t prev = int64_t(second.rfind("\nxref\n")) + 1;
  const std::string text = Update(second, prev, "<< /Note 3 >>");
  TElMemoryStream in(BytesOf(text));
  TElPDFFile file(&in);
  file.Load();
  EXPECT_FALSE(file.GetRebuilt());
  const std::vector<int64_t> ends = file.FindRevisionEnds();
  const std::vector<int64_t> expected = {int64_t(base.size()) - 1, markerAt + 5, int64_t(text.size()) - 1};
  EXPECT_EQ(ends, expected);
}

// The scans take a block in place where the bytes lie in memory already (a
// memory stream's own, a file's through a mapping) and read any other
// stream into a buffer: each way finds the same ends. Files written to
// disk with blocks ending across keywords, the last one short of a page:
// the file above (a stream's "endstream" across the first MiB, a marker
// across the end of a later block), and a signed file with a stream of 3
// MiB and another revision after it. Through a stream of a kind derived
// from a memory stream, read by calls.
TEST(PDFRevisionEnds, AFileAMemoryStreamAndOtherStreamsReadAlike) {
  constexpr int64_t kMiB = 1 << 20;
  auto withStream = [](int64_t filler) {
    return doctest::OnePage("", {"<< /Length 3 >>\nstream\n" + std::string(size_t(filler), 'q') + "\nendstream"});
  };
  const std::string base = withStream(kMiB - 4 - int64_t(withStream(0).find("endstream")));
  int64_t prev = int64_t(base.rfind("\nxref\n")) + 1;
  std::string across = Update(base, prev, "(" + std::string(size_t(kMiB - 200), 'x') + ")");
  across = Update(across, prev, "<< /Note 3 >>");
  const std::string signedOnce = StringOf(ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/signatures/pdfsig_once.pdf"));
  const std::string signedThen = test::AppendPdfUpdate(
      test::AppendPdfUpdate(signedOnce, {{16, "<< /Length " + std::to_string(3 * kMiB + 77) + " >>\nstream\n" +
                                                  std::string(size_t(3 * kMiB + 77), 'q') + "\nendstream"}}),
      {{17, "<< /Note 1 >>"}});
  struct Row {
    const char* name;
    std::string text;
    size_t ends;
    int32_t signatures;
  } const rows[] = {{"keywords across blocks", across, 3, 0}, {"signed, then a large stream", signedThen, 4, 1}};
  const std::string path = testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_read_alike.pdf";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(path, BytesOf(row.text));
    struct Seen {
      std::vector<int64_t> ends, signedEnds;
      int32_t signatures;
    };
    auto seen = [](TElStream& in) {
      TElPDFFile file(&in);
      file.Load();
      Seen s{file.FindRevisionEnds(), file.FindSignedRevisionEnds(), 0};
      TElPDFDocument doc;
      doc.OpenReadOnly(in);
      s.signatures = doc.GetSignatureCount();
      return s;
    };
    TElMemoryStream memory(BytesOf(row.text));
    const Seen inMemory = seen(memory);
    EXPECT_EQ(inMemory.ends.size(), row.ends);
    EXPECT_EQ(inMemory.ends.back(), int64_t(row.text.size()) - 1);
    EXPECT_EQ(inMemory.signatures, row.signatures);
    TElFileStream file(path, fmOpenRead);
    CountingStream byCalls(row.text, INT64_MAX);
    for (TElStream* in : {static_cast<TElStream*>(&file), static_cast<TElStream*>(&byCalls)}) {
      const Seen other = seen(*in);
      EXPECT_EQ(other.ends, inMemory.ends);
      EXPECT_EQ(other.signedEnds, inMemory.signedEnds);
      EXPECT_EQ(other.signatures, inMemory.signatures);
    }
    EXPECT_FALSE(byCalls.Spent());
  }
  std::remove(path.c_str());
}

// A file cut short and written whole again, over and over, by another
// thread while it is opened and its signatures read: each reading ends
// with what it found or an error, never a fault. Beside it, on a third
// thread, a copy nobody touches is read whole every time.
TEST(PDFRevisionEnds, AFileCutAndRewrittenWhileItIsReadFaultsNothing) {
  constexpr int64_t kMiB = 1 << 20;
  const std::string signedOnce = StringOf(ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/signatures/pdfsig_once.pdf"));
  const std::string text = test::AppendPdfUpdate(
      test::AppendPdfUpdate(signedOnce, {{16, "<< /Length " + std::to_string(3 * kMiB + 77) + " >>\nstream\n" +
                                                  std::string(size_t(3 * kMiB + 77), 'q') + "\nendstream"}}),
      {{17, "<< /Note 1 >>"}});
  const std::string cut = testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_cut.pdf";
  const std::string kept = testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_kept.pdf";
  WriteFileBytes(cut, BytesOf(text));
  WriteFileBytes(kept, BytesOf(text));
  // The ends found and the signatures counted; none when the reading failed.
  auto read = [](const std::string& path) -> std::pair<size_t, int32_t> {
    try {
      TElFileStream in(path, fmOpenRead);
      TElPDFFile file(&in);
      file.Load();
      const size_t ends = file.FindRevisionEnds().size();
      TElPDFDocument doc;
      doc.OpenReadOnly(in);
      return {ends, doc.GetSignatureCount()};
    } catch (const std::exception&) {
      return {0, 0};
    }
  };
  constexpr int kRounds = 60;
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    const int fd = ::open(cut.c_str(), O_WRONLY);
    for (int64_t i = 0; fd >= 0 && !stop; ++i) {
      const int64_t at = (i * 7919 * 4096) % int64_t(text.size());
      if (ftruncate(fd, at) != 0 || pwrite(fd, text.data() + at, text.size() - size_t(at), at) < 0) break;
    }
    if (fd >= 0) ::close(fd);
  });
  int keptWhole = 0;
  std::thread steady([&] {
    for (int i = 0; i < kRounds; ++i) keptWhole += read(kept) == std::pair<size_t, int32_t>{4, 1};
  });
  for (int i = 0; i < kRounds; ++i) read(cut);
  steady.join();
  stop = true;
  cutter.join();
  EXPECT_EQ(keptWhole, kRounds);
  std::remove(cut.c_str());
  std::remove(kept.c_str());
}

// A later revision's stream holds 50,000 /ByteRange arrays shaped as a
// signature's, each before a cross-reference section, its trailer and a
// marker: the scans read each group and look back over it, so they go
// back and forth a block's length at a time through the file. After 28
// MiB of other data in the stream, the groups run on past the end of the
// first span of the file the scans map at once; before it, they lie within
// that span. Scanned from disk, both files cost about as many page faults
// (each page brought in a few times over, not once a look back), and give
// the ends the same text gives from memory.
TEST(PDFRevisionEnds, LooksBackPastTheEndOfAMappedSpanCostNoMappingEach) {
  const std::string signedOnce = StringOf(ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/signatures/pdfsig_once.pdf"));
  const std::string shape = "<00>/ByteRange [0 %010zu %010zu %010zu]\nxref\n0 1\n0000000000 65535 f\r\ntrailer\n"
                            "<< /Size 1 >>\nstartxref\n%010zu\n%%%%EOF\n";
  const std::string dry = Format(shape.c_str(), size_t(0), size_t(0), size_t(0), size_t(0));
  const size_t data = signedOnce.size() + std::string("16 0 obj\n<< /Length 0000000000 >>\nstream\n").size();
  const std::string other = std::string(size_t(28) << 20, 'q') + "\n";
  auto build = [&](bool otherFirst) {
    std::string lines = otherFirst ? other : std::string();
    for (int k = 0; k < 50000; ++k) {
      const size_t at = data + lines.size();
      lines += Format(shape.c_str(), at, at + 4, dry.size() - 4, at + dry.find("xref"));
    }
    if (!otherFirst) lines += other;
    return test::AppendPdfUpdate(
        signedOnce, {{16, Format("<< /Length %010zu >>\nstream\n", lines.size()) + lines + "\nendstream"}});
  };
  const std::string path = testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_looks_back.pdf";
  auto faults = [] {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return int64_t(ru.ru_minflt + ru.ru_majflt);
  };
  struct Scan {
    std::vector<int64_t> ends, signedEnds;
    int64_t faults;
  };
  auto scan = [&](TElStream& in) {
    TElPDFFile file(&in);
    file.Load();
    const int64_t before = faults();
    Scan s{file.FindRevisionEnds(), file.FindSignedRevisionEnds(), 0};
    s.faults = faults() - before;
    return s;
  };
  int64_t within = 0;
  for (const bool otherFirst : {false, true}) {
    SCOPED_TRACE(otherFirst ? "past the span's end" : "within the span");
    const std::string text = build(otherFirst);
    TElMemoryStream memory(BytesOf(text));
    const Scan inMemory = scan(memory);
    EXPECT_EQ(inMemory.ends.size(), 50003u);
    EXPECT_EQ(inMemory.signedEnds.size(), 50001u);
    WriteFileBytes(path, BytesOf(text));
    Scan onDisk;
    {
      TElFileStream in(path, fmOpenRead);
      onDisk = scan(in);
    }
    std::remove(path.c_str());
    EXPECT_EQ(onDisk.ends, inMemory.ends);
    EXPECT_EQ(onDisk.signedEnds, inMemory.signedEnds);
    if (!otherFirst)
      within = onDisk.faults;
    else
      EXPECT_LT(onDisk.faults, 2 * within + int64_t(text.size()) / 4096);
  }
}

// Twenty thousand /ByteRange arrays shaped as a signature's, written a
// few MiB after the string their ranges leave out and before the marker
// they end on: what each points at is looked at in file order with the
// others, not by a reading of the blocks around it each, so the file is
// read a few times, not once per array.
TEST(PDFRevisionEnds, ManyRangesPointingFarAwayCostAFewReadingsOfTheFile) {
  const std::string base = doctest::OnePage("", {"<00>"});
  const int64_t open = int64_t(base.find("<00>")), close = open + 4;
  int64_t prev = int64_t(base.rfind("\nxref\n")) + 1;
  const std::string text = Update(base, prev, "(" + std::string(2 << 20, 'x') + ")");
  // The arrays' numbers are as long whatever they say: the file's end,
  // where their ranges end, is that of a first build.
  auto build = [&](int64_t end) {
    std::string arrays;
    for (int i = 0; i < 20000; ++i)
      arrays += Format("/ByteRange [0 %010lld %010lld %010lld] ", static_cast<long long>(open),
                       static_cast<long long>(close), static_cast<long long>(end - close));
    int64_t at = prev;
    return Update(text, at, "[" + arrays + "]");
  };
  const std::string file = build(int64_t(build(0).size()) - 1);
  const int64_t size = int64_t(file.size());
  CountingStream in(file, 64 * size);
  TElPDFFile pdf(&in);
  pdf.Load();
  in.Reset();
  EXPECT_EQ(pdf.FindRevisionEnds().size(), 3u);
  EXPECT_EQ(pdf.FindSignedRevisionEnds(), std::vector<int64_t>{size - 1});
  EXPECT_FALSE(in.Spent());
  EXPECT_LE(in.Read(), 8 * size);
}

// A signed file opened for its pages, its signatures not yet asked for:
// every call that acts on them reads them first, as an opening did. A new
// version needs a full rewrite, which would break the signature: it is
// refused.
TEST(PDFRevisionEnds, ACallThatActsOnTheSignaturesReadsThemFirst) {
  const ByteArray signedOnce = ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/signatures/pdfsig_once.pdf");
  TElMemoryStream in(signedOnce);
  TElPDFDocument doc;
  doc.Open(in);
  const int32_t version = doc.GetVersion();
  EXPECT_EQ(doctest::CodeOf([&] { doc.SetVersion(version + 10); }), PDF_ERROR_VERSION_OF_SIGNED);
  EXPECT_EQ(doc.GetVersion(), version);
  EXPECT_EQ(doc.GetSignatureCount(), 1);
}

// A reading of the signatures that fails on a fatal error (memory running
// out while the file is read) leaves nothing of what it read: asking again
// reads them again rather than giving a list cut where the failure struck.
TEST(PDFRevisionEnds, ASignatureReadingThatFailsIsReadAgainWhenAskedAgain) {
  class FailingStream : public TElMemoryStream {
  public:
    using TElMemoryStream::TElMemoryStream;
    int64_t Read(void* buffer, int64_t count) override {
      if (Failing) throw std::bad_alloc();
      return TElMemoryStream::Read(buffer, count);
    }
    bool Failing = false;
  };
  FailingStream in(ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/signatures/pdfsig_once.pdf"));
  TElPDFDocument doc;
  doc.OpenReadOnly(in);
  in.Failing = true;
  EXPECT_THROW(doc.GetSignatureCount(), std::bad_alloc);
  in.Failing = false;
  EXPECT_EQ(doc.GetSignatureCount(), 1);
  EXPECT_EQ(doc.GetSignatureFieldNames().GetCount(), 1);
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

namespace ovik {
namespace {

// Appends a revision to a test file: its objects, then its cross-reference
// section in one of the forms a writer uses, /Prev naming the last one.
enum class TSectionShape { Table, Stream, Hybrid, ObjectStream };

struct TRevisionObject {
  int Number;
  std::string Body;
  int Generation = 0;
};

std::string LastStartXRef(const std::string& pdf) {
  const size_t at = pdf.rfind("startxref");
  return std::to_string(std::stoll(pdf.substr(at + 9)));
}

// A row of an xref stream with widths 1 4 2.
std::string StreamRow(int type, uint64_t second, int third) {
  std::string row(1, char(type));
  for (int shift = 24; shift >= 0; shift -= 8) row += char((second >> shift) & 0xFF);
  return row + char((third >> 8) & 0xFF) + char(third & 0xFF);
}

// `freed`: numbers given as free entries (with the generation they get next).
std::string AppendRevision(std::string pdf, const std::vector<TRevisionObject>& objects, TSectionShape shape,
                           int size, const std::vector<std::pair<int, int>>& freed = {}) {
  const std::string prev = LastStartXRef(pdf);
  std::vector<std::pair<TRevisionObject, size_t>> written;
  std::string streamIndex, streamRows;
  auto streamEntry = [&](int number, const std::string& row) {
    streamIndex += std::to_string(number) + " 1 ";
    streamRows += row;
  };
  if (shape == TSectionShape::ObjectStream) {
    // Every object but the first lies in the first one, an object stream.
    std::string header, data;
    for (size_t i = 1; i < objects.size(); ++i) {
      header += std::to_string(objects[i].Number) + " " + std::to_string(data.size()) + " ";
      data += objects[i].Body + "\n";
      streamEntry(objects[i].Number, StreamRow(2, uint64_t(objects[0].Number), int(i - 1)));
    }
    streamEntry(objects[0].Number, StreamRow(1, pdf.size(), 0));
    pdf += Format("%d 0 obj\n<< /Type /ObjStm /N %zu /First %zu /Length %zu >>\nstream\n", objects[0].Number,
                  objects.size() - 1, header.size(), header.size() + data.size()) +
           header + data + "\nendstream\nendobj\n";
  } else {
    for (const TRevisionObject& o : objects) {
      written.push_back({o, pdf.size()});
      pdf += std::to_string(o.Number) + " " + std::to_string(o.Generation) + " obj\n" + o.Body + "\nendobj\n";
    }
  }
  std::string table;
  // A hybrid section's table lists its first object; its stream the rest.
  for (size_t i = 0; i < written.size(); ++i) {
    const auto& [o, at] = written[i];
    if (shape == TSectionShape::Table || (shape == TSectionShape::Hybrid && i == 0))
      table += Format("%d 1\n%010zu %05d n\r\n", o.Number, at, o.Generation);
    else
      streamEntry(o.Number, StreamRow(1, at, o.Generation));
  }
  for (const auto& [number, generation] : freed) {
    if (shape == TSectionShape::Table || shape == TSectionShape::Hybrid)
      table += Format("%d 1\n0000000000 %05d f\r\n", number, generation);
    else
      streamEntry(number, StreamRow(0, 0, generation));
  }
  const std::string trailer = Format("/Size %d /Root 1 0 R /Prev ", size) + prev;
  auto xrefStream = [&](int number, const std::string& extra) {
    const size_t at = pdf.size();
    streamEntry(number, StreamRow(1, at, 0));
    pdf += Format("%d 0 obj\n<< /Type /XRef %s /W [1 4 2] /Index [%s] /Length %zu >>\nstream\n", number, extra.c_str(),
                  streamIndex.c_str(), streamRows.size()) +
           streamRows + "\nendstream\nendobj\n";
    return at;
  };
  size_t startxref;
  if (shape == TSectionShape::Hybrid) {
    const size_t stream = xrefStream(size - 1, Format("/Size %d", size));
    startxref = pdf.size();
    pdf += "xref\n" + table + "trailer\n<< " + trailer + Format(" /XRefStm %zu >>\n", stream);
  } else if (shape == TSectionShape::Table) {
    startxref = pdf.size();
    pdf += "xref\n" + table + "trailer\n<< " + trailer + " >>\n";
  } else {
    startxref = xrefStream(size - 1, trailer);
  }
  return pdf + "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
}

// What a view's tables give: for each number up to `top` and generations
// 0 to 2, the entry as looked at and as asked for, whether the object
// table holds the object, and the object as read; then the trailer and
// how the chain read.
std::string TablesOf(TElPDFFile& f, int top) {
  std::string out = Format("rebuilt %d streams %d compressed %d rewrite %d forms %zu hybrid %d\n", f.GetRebuilt(),
                           f.GetUsesXRefStreams(), f.GetHasCompressedObjects(), f.GetRequiresRewrite(),
                           f.GetSectionForms().size(), f.GetHybridXRefStream() != nullptr);
  for (int n = 0; n <= top; ++n)
    for (int g = 0; g <= 2; ++g) {
      std::string line;
      // Looked at before the entry is asked for, as the reading of a
      // revision's form looks at its fields' entries.
      if (TElPDFSectionIndex::Entry e; f.PeekXRefEntry(n, g, e))
        line += Format(" peek %lld %d %d %d", static_cast<long long>(e.Offset), e.Compressed, e.ObjStmNumber,
                       e.ObjStmIndex);
      if (const TElPDFXrefEntry* e = f.FindXRefEntry(n, g))
        line += Format(" entry %lld %d %d %d", static_cast<long long>(e->FOffset), e->FCompressed, e->FObjStmNumber,
                       e->FObjStmIndex);
      if (TElPDFRef* r = f.FindObject(n, g)) {
        line += " object";
        try {
          TElPDFIndirect* ind = r->GetIndirect();
          if (ind && ind->GetValue()) line += " " + StringOf(ind->GetValue()->GetRawData());
        } catch (const EElPDFError& e) {
          line += std::string(" error ") + e.what();
        }
      }
      if (!line.empty()) out += Format("%d %d:", n, g) + line + "\n";
    }
  if (TElPDFDictionary* t = f.GetTrailer()) out += "trailer " + StringOf(t->GetRawData()) + "\n";
  return out + Format("objects %d\n", f.GetObjects()->GetCount());
}

// Every revision read through the index its views share, in either order,
// gives the tables it gives read alone: an earlier view never sees what a
// later section wrote, nor loses what its own sections decided.
TEST(PDFSectionIndex, EveryRevisionReadsThroughTheIndexAsItReadsAlone) {
  using S = TSectionShape;
  auto catalog = [](int k) { return Format("<< /Type /Catalog /Pages 2 0 R /Note %d >>", k); };
  auto note = [](int k) { return Format("<< /Revision %d >>", k); };
  // Each shape: the revision ends (as offsets into the text) and the text.
  struct Shape {
    const char* Name;
    std::function<std::vector<std::string>()> Make;
  };
  const std::vector<Shape> shapes = {
      {"plain tables",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         for (int k = 1; k <= 4; ++k)
           r.push_back(AppendRevision(r.back(), {{1, catalog(k)}, {3 + k, note(k)}}, S::Table, 5 + k));
         return r;
       }},
      {"xref streams",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         for (int k = 1; k <= 4; ++k)
           r.push_back(AppendRevision(r.back(), {{1, catalog(k)}, {2 * k + 2, note(k)}}, S::Stream, 2 * k + 4));
         return r;
       }},
      {"hybrid sections",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         for (int k = 1; k <= 4; ++k)
           r.push_back(AppendRevision(r.back(), {{1, catalog(k)}, {2 * k + 2, note(k)}}, S::Hybrid, 2 * k + 4));
         return r;
       }},
      {"object streams, then an object written again outside them",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         r.push_back(
             AppendRevision(r.back(), {{4, ""}, {1, catalog(1)}, {5, note(1)}, {6, note(2)}}, S::ObjectStream, 8));
         r.push_back(AppendRevision(r.back(), {{8, ""}, {5, note(3)}, {9, note(4)}}, S::ObjectStream, 11));
         r.push_back(AppendRevision(r.back(), {{6, note(5)}, {1, catalog(2)}}, S::Table, 11));
         r.push_back(AppendRevision(r.back(), {{9, note(6)}}, S::Stream, 12));
         return r;
       }},
      {"free entries, then their numbers used again",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         r.push_back(AppendRevision(r.back(), {{4, note(1)}, {5, note(2)}}, S::Table, 6));
         r.push_back(AppendRevision(r.back(), {{1, catalog(1)}}, S::Table, 6, {{4, 1}}));
         r.push_back(AppendRevision(r.back(), {{4, note(3), 1}}, S::Table, 6));
         r.push_back(AppendRevision(r.back(), {{6, note(4)}}, S::Stream, 8, {{5, 1}}));
         r.push_back(AppendRevision(r.back(), {{5, note(5), 1}}, S::Hybrid, 9));
         return r;
       }},
      {"an entry giving an earlier object's offset",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         r.push_back(AppendRevision(r.back(), {{4, note(1)}}, S::Table, 5));
         std::string t = AppendRevision(r.back(), {{5, note(2)}}, S::Table, 6);
         const std::string four = Format("%010zu", r.back().find("4 0 obj"));
         t.replace(t.rfind(" 00000 n") - 10, 10, four);
         r.push_back(t);
         r.push_back(AppendRevision(r.back(), {{6, note(3)}}, S::Table, 7));
         return r;
       }},
      {"an entry that names no object there, read when the object is asked for",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         r.push_back(AppendRevision(r.back(), {{4, note(1)}}, S::Table, 5));
         // Object 7 is in no section: only a scan finds it.
         std::string t = AppendRevision(r.back() + "7 0 obj\n" + note(7) + "\nendobj\n",
                                        {{5, note(2)}, {1, catalog(2)}}, S::Table, 6);
         const size_t entry = t.find("5 1\n", t.rfind("\nxref\n")) + 4;
         t.replace(entry, 10, Format("%010zu", r.back().rfind("trailer")));
         r.push_back(t);
         r.push_back(AppendRevision(r.back(), {{6, note(3)}}, S::Table, 7));
         return r;
       }},
      {"a revision rebuilt by a scan, and one after it",
       [&] {
         std::vector<std::string> r{doctest::OnePage()};
         r.push_back(AppendRevision(r.back(), {{4, note(1)}}, S::Table, 5));
         std::string t = AppendRevision(r.back(), {{5, note(2)}}, S::Table, 6);
         t.replace(t.rfind("startxref\n") + 10, 1, "9");
         r.push_back(t);
         r.push_back(AppendRevision(r.back(), {{6, note(3)}, {1, catalog(3)}}, S::Table, 7));
         r.push_back(AppendRevision(r.back(), {{7, note(4)}}, S::Table, 8));
         return r;
       }},
  };
  for (const Shape& shape : shapes) {
    const std::vector<std::string> revisions = shape.Make();
    const std::string& text = revisions.back();
    auto view = [&](size_t end, std::shared_ptr<TElPDFSectionIndex> index) {
      auto in = std::make_unique<TElMemoryStream>(BytesOf(text.substr(0, end)));
      auto file = std::make_unique<TElPDFFile>(in.get());
      if (index) file->SetSectionIndex(std::move(index));
      file->Load();
      return std::make_pair(std::move(in), std::move(file));
    };
    std::vector<std::string> alone;
    for (const std::string& r : revisions) alone.push_back(TablesOf(*view(r.size(), nullptr).second, 14));
    for (bool ascending : {true, false}) {
      auto index = std::make_shared<TElPDFSectionIndex>();
      // The views stay open together, as the records of a reading keep
      // them; each is looked into once every one was read.
      std::vector<std::pair<std::unique_ptr<TElMemoryStream>, std::unique_ptr<TElPDFFile>>> views(revisions.size());
      for (size_t k = 0; k < revisions.size(); ++k) {
        const size_t i = ascending ? k : revisions.size() - 1 - k;
        views[i] = view(revisions[i].size(), index);
      }
      for (size_t i = 0; i < revisions.size(); ++i)
        EXPECT_EQ(TablesOf(*views[i].second, 14), alone[i])
            << shape.Name << ", revision " << i + 1 << (ascending ? ", earliest first" : ", latest first");
    }
  }
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// A view read through the index, then changed and saved, lists its
// objects, refuses a number it holds, and writes as the same view read
// alone does with the same changes; the other views keep their tables.
TEST(PDFSectionIndex, AViewChangedAndSavedActsAsOneReadAloneAndLeavesTheOthers) {
  using S = TSectionShape;
  auto note = [](int k) { return Format("<< /Revision %d >>", k); };
  std::vector<std::string> r{doctest::OnePage()};
  r.push_back(AppendRevision(r.back(), {{4, note(1)}, {5, note(2)}}, S::Table, 6));
  r.push_back(AppendRevision(r.back(), {{9, ""}, {6, note(3)}, {7, note(4)}}, S::ObjectStream, 10, {{4, 1}}));
  r.push_back(AppendRevision(r.back(), {{4, note(5), 1}, {8, note(6)}}, S::Table, 10));
  r.push_back(AppendRevision(r.back(), {{10, note(7)}}, S::Stream, 12));
  auto view = [&](size_t i, std::shared_ptr<TElPDFSectionIndex> index) {
    auto in = std::make_unique<TElMemoryStream>(BytesOf(r[i]));
    auto file = std::make_unique<TElPDFFile>(in.get());
    if (index) file->SetSectionIndex(std::move(index));
    file->Load();
    return std::make_pair(std::move(in), std::move(file));
  };
  // The objects in the table's order; whether a number the view holds is
  // refused; then the bytes saved after one object changed and one added.
  auto use = [](TElPDFFile& f, uint8_t mode) {
    f.FindObject(5, 0)->GetIndirect()->MarkChanged();
    std::string out;
    auto object = [&f](int number) {
      auto* ind = new TElPDFIndirect(&f);
      ind->SetNumber(number);
      auto* v = new TElPDFReal(&f);
      v->SetIntValue(number);
      ind->SetValue(v);
      return ind;
    };
    try {
      f.AddObject(object(2));
      out += "number 2 taken again";
    } catch (const EElPDFError& e) {
      out += std::string("number 2 refused: ") + e.what();
    }
    TElPDFRefSortedArray* objects = f.GetObjects();
    for (int32_t i = 0; i < objects->GetCount(); ++i) {
      auto* ref = static_cast<TElPDFRef*>(objects->GetItem(i));
      out += Format(", %d %d", ref->GetNumber(), ref->GetGeneration());
    }
    TElPDFIndirect* added = object(12);
    f.AddObject(added);
    added->MarkChanged();
    f.SetSaveMode(mode);
    f.Save();
    return out;
  };
  for (uint8_t mode : {uint8_t(PDF_SAVE_INCREMENTAL), uint8_t(PDF_SAVE_FULL)}) {
    for (size_t changed = 1; changed < r.size(); ++changed) {
      auto alone = view(changed, nullptr);
      const std::string aloneUse = use(*alone.second, mode);
      auto index = std::make_shared<TElPDFSectionIndex>();
      std::vector<std::pair<std::unique_ptr<TElMemoryStream>, std::unique_ptr<TElPDFFile>>> views;
      for (size_t i = 0; i < r.size(); ++i) views.push_back(view(i, index));
      const std::string trace = Format("revision %zu, save mode %d", changed + 1, int(mode));
      EXPECT_EQ(use(*views[changed].second, mode), aloneUse) << trace;
      EXPECT_EQ(StringOf(views[changed].first->Bytes()), StringOf(alone.first->Bytes())) << trace;
      for (size_t i = 0; i < r.size(); ++i)
        if (i != changed) {
          EXPECT_EQ(TablesOf(*views[i].second, 14), TablesOf(*view(i, nullptr).second, 14)) << trace;
        }
      // A view read after the change takes the tables as they were read.
      EXPECT_EQ(TablesOf(*view(r.size() - 1, index).second, 14), TablesOf(*view(r.size() - 1, nullptr).second, 14))
          << trace;
    }
  }
}

}  // namespace
}  // namespace ovik
