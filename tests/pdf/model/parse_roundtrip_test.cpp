// Object texts read by the parser write back byte for byte, and the values
// read agree with what qpdf reads from a file holding the same objects.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <map>

#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf_test_support.h"

namespace ovik {
namespace {

using pdftest::Parse;
using pdftest::Written;

// The position in this list matters: the comparison with qpdf makes the text at index i object i +
// 3. Each text must therefore also be valid as the body of an indirect object. Counts are taken
// from the array, so texts can be added freely.
const char* const kTexts[] = {
    "/Name#20With#23Escapes",
    "/A#42C \n",
    "(a(b)c)",
    "(esc \\n\\t\\(\\)\\\\ \\101\\0053 line\\\r\nwrap\r\nbare\rcr)",
    "(unbalanced \\( inside)",
    "<48656C6C6F>",
    "<abc>",
    "<>",
    "-.5",
    "12.",
    "+7 ",
    "0.000",
    "<</A 1 /A 2 /B (x)/B<79>>>",
    "[1 %comment\n 2 %another\r\n/N (s)]",
    "[%first\n1]",
    "<< /Type /Page\r\n /Kids [ 3 0 R 4  0 R ] /Rot -90 >>\r\n",
    "[true false null [] <<>> 5 0 R]",
    "<</Nested<</Deep[[1][2]]>>/K<4142>/L 1 0 R>>",
    "[ /a/b/c(d)<65>[1 2]]",
    "<</Key %c\n /V/Val 2/X [-1.25 .5 3.]>>",
    "[(a)(b)1(c)/N 2 0 R 3]",
    "<</K#20ey 1 /#41 /B/Q%c\n(x)/#2F\t/R>>",
    "[01 0 R 1 0 R/x 2 0 %c\nR 1\n0\r\nR 8 9]",
    "<</A 1 0 R/B 2 0 R>>",
};

// Values in one line, as tests/pdf/model/qpdf_values.py prints qpdf's.
std::string Canon(TElPDFObject* o) {
  // Dictionaries are tested before arrays, so an object that passes both casts is printed with its
  // keys.
  if (auto* d = dynamic_cast<TElPDFDictionary*>(o)) {
    std::vector<std::string> keys;
    for (int i = 0; i < d->GetCount(); ++i) keys.push_back(d->GetKey(i));
    std::sort(keys.begin(), keys.end());
    // A repeated key is listed once, and its value is the one GetValue picks. For "/A 1 /A 2" that
    // choice has to be the same as qpdf's.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string r = "{";
    for (size_t i = 0; i < keys.size(); ++i) r += (i ? "," : "") + keys[i] + ":" + Canon(d->GetValue(keys[i]));
    return r + "}";
  }
  if (auto* a = dynamic_cast<TElPDFArray*>(o)) {
    std::string r = "[";
    for (int i = 0; i < a->GetCount(); ++i) r += (i ? "," : "") + Canon(a->GetItem(i));
    return r + "]";
  }
  if (auto* n = dynamic_cast<TElPDFName*>(o)) return "/" + n->GetName();
  // Hex hides how the string was spelled: (y) and <79> both give s:79.
  if (auto* s = dynamic_cast<TElPDFString*>(o)) return "s:" + BinaryToHexLower(s->GetValue());
  // Spellings of one number fall together here: "12." prints as 12 and "-.5" as -0.5.
  if (auto* r = dynamic_cast<TElPDFReal*>(o)) return Format("%.10g", double(r->GetValue()));
  if (auto* r = dynamic_cast<TElPDFRef*>(o)) return Format("%d %d R", r->GetNumber(), r->GetGeneration());
  if (auto* b = dynamic_cast<TElPDFBoolean*>(o)) return b->GetValue() ? "true" : "false";
  if (dynamic_cast<TElPDFNull*>(o)) return "null";
  // A null pointer fails all the casts above and ends here too, giving a mismatch instead of a
  // crash.
  return "?";
}

TEST(PDFParse, TextsRoundTripByteForByte) {
  for (const char* text : kTexts) {
    TElPDFFile file(nullptr);
    TElPDFObject* o = Parse(file, text);
    ASSERT_NE(o, nullptr) << text;
    EXPECT_FALSE(o->GetInvalid()) << text;
    // The trailing bytes count as well, such as the space after "+7".
    EXPECT_EQ(Written(o), text);
  }
}

// Every object under `o` with the bytes it holds and where it was written.
void Snapshot(TElPDFObject* o, std::vector<std::string>& out) {
  // One line per object, as raw|trailing@offset+length. A container comes before its elements, so
  // two snapshots of the same tree compare entry by entry.
  out.push_back(StringOf(ToByteArray(o->RawData())) + "|" + StringOf(ToByteArray(o->GetTrailingData())) + "@" +
                IntToStr(int32_t(o->GetWriteOffset())) + "+" + IntToStr(int32_t(o->GetLength())));
  if (auto* a = dynamic_cast<TElPDFArray*>(o))
    for (int32_t i = 0; i < a->GetCount(); ++i)
      if (a->GetItem(i)) Snapshot(a->GetItem(i), out);
}

TEST(PDFParse, ContainersMadeAsTheyCloseEqualTheGeneralRebuild) {
  // The parser makes a container's bytes once, taking those of the
  // containers inside as they stand; rebuilding the whole tree from its
  // elements must give the same bytes, places and lengths everywhere.
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  // These add comments inside references, deep nesting and long keys. The last one ends on a
  // keyword with both containers still open, and the parser must return an object for it all the
  // same.
  const char* const more[] = {
      "<</A [1 %c\n 0 R [2 0 %d\nR]] /B <</C [<41 42\n43>]>>>>",
      "[[[[1 0 R]]] <</D<</E (long string value past fifteen)>>>> [ ] <<>>]",
      "<</Kids[3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R]/Count 6/MediaBox[0 0 612.5 792]/Res<</F<</F1 9 0 R>>>>>>",
      "[1 2 [3 4 5 0 R] 6 7 R 8 9]",
      "<</Long#20Key#20Beyond#20Fifteen [<</X 1>> %after\n] /S (a\\)b)>>",
      "[/a[/b[/c[/d]]]]",
      "<</Unterminated [1 2 endobj",
  };
  texts.insert(texts.end(), std::begin(more), std::end(more));
  for (const std::string& text : texts) {
    TElPDFFile file(nullptr);
    TElPDFObject* o = Parse(file, text);
    ASSERT_NE(o, nullptr) << text;
    auto* c = dynamic_cast<TElPDFArray*>(o);
    // Texts that hold a single value have no elements to rebuild from.
    if (!c) continue;
    std::vector<std::string> parsed, rebuilt;
    Snapshot(o, parsed);
    // The first snapshot must be taken before this call, because the rebuild replaces the bytes
    // the parser made.
    c->UpdateRawData();
    Snapshot(o, rebuilt);
    EXPECT_EQ(parsed, rebuilt) << text;
  }
}

TEST(PDFParse, LongKeysAndKeySpacingSurviveGrowthCopiesAndRemoval) {
  // Keys and the bytes after them longer than what an object holds in
  // place, in a dictionary that grows past several reallocations.
  std::string text = "<<";
  // Odd keys are followed by a comment and even ones by a single space, so both short and long
  // spacing after a key are covered.
  for (int i = 0; i < 40; ++i)
    text += "/AKeyLongerThanFifteen" + IntToStr(i) + (i % 2 ? " %a comment after the key\n " : " ") + IntToStr(i);
  text += ">>";
  TElPDFFile file(nullptr);
  auto* d = dynamic_cast<TElPDFDictionary*>(Parse(file, text));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Written(d), text);
  // The copy is made before the removal and must keep all 40 entries whatever happens to the
  // original.
  auto* copy = static_cast<TElPDFDictionary*>(d->Clone());
  d->RemoveKey("AKeyLongerThanFifteen0");
  // Makes the dictionary write itself from its entries; the bytes taken from the parsed text still
  // contain the removed key.
  d->SetChanged(true);
  // The search stops at key 1 itself, because keys 10 to 19, which begin the same way, come later
  // in the text.
  EXPECT_EQ(Written(d), "<<" + text.substr(text.find("/AKeyLongerThanFifteen1")));
  EXPECT_EQ(d->GetKey(0), "AKeyLongerThanFifteen1");
  EXPECT_EQ(static_cast<TElPDFReal*>(d->GetValue("AKeyLongerThanFifteen39"))->GetIntValue(), 39);
  // The copy has to rebuild from its own keys and spacing as well, not merely repeat bytes it was
  // given.
  copy->SetChanged(true);
  EXPECT_EQ(Written(copy), text);
}

TEST(PDFParse, ElementsKeepTheirPlaceInTheWrittenBytes) {
  TElPDFFile file(nullptr);
  auto* d = dynamic_cast<TElPDFDictionary*>(Parse(file, "<< /A [1 2] /B (x) >>"));
  ASSERT_NE(d, nullptr);
  TElMemoryStream out;
  out.WriteBuffer("12345", 5);
  d->SaveToStream(out);
  // A nested object's place is the sum of the offsets along its parents.
  auto* b = d->GetValue("B");
  // The dictionary starts at 5 in the stream, after the bytes written first. The string starts 15
  // bytes into the dictionary, so it is found at 20.
  EXPECT_EQ(d->GetWriteOffset(), 5);
  EXPECT_EQ(b->GetWriteOffset(), 15);
  EXPECT_EQ(StringOf(out.Bytes()).substr(size_t(d->GetWriteOffset() + b->GetWriteOffset()), 3), "(x)");
}

TEST(PDFParse, MalformedInputRaisesTheParserError) {
  // The code tells the failures apart. In "[1 R]" only one integer stands before the R, so no
  // reference can be formed, while "[1>>" closes an array with the wrong delimiter.
  const std::pair<const char*, int> cases[] = {
      {"{", 0xB0010},          {"(abc", 0xB0011},       {"<41", 0xB000F},        {">", 0xB000D},
      {"[1 R]", 0xB0004},      {"<</A 1 2 /B>>", 0xB000D}, {"<<1 /A>>", 0xB000D}, {"[1>>", 0xB000D},
      {"<</A]", 0xB000D},      {"<</A>>", 0xB000D},     {"obj", 0xB000F},
  };
  for (auto [text, code] : cases) {
    TElPDFFile file(nullptr);
    try {
      Parse(file, text);
      // Reached when nothing was raised. It records the failure without leaving the test, so the
      // remaining cases still run.
      ADD_FAILURE() << text;
    } catch (const EElPDFParseError& e) {
      EXPECT_EQ(e.GetCode(), code) << text;
    }
  }
}

TEST(PDFParse, DeepNestingRaisesInsteadOfExhaustingTheStack) {
  TElPDFFile file(nullptr);
  // Each bracket opens one more level, so a parser without a depth limit would run out of stack
  // here.
  std::string deep(100000, '[');
  try {
    Parse(file, deep);
    FAIL();
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.GetCode(), 0xB000D);
  }
  // The limit must not hit reasonable input: 200 levels still parse and write back unchanged.
  std::string ok = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(Written(Parse(file, ok)), ok);
}

TEST(PDFParse, ReferenceHoldsItsNumbersAndTrailingIntegersStay) {
  TElPDFFile file(nullptr);
  auto* a = dynamic_cast<TElPDFArray*>(Parse(file, "[1 2 3 R 4]"));
  ASSERT_NE(a, nullptr);
  // The last two integers before the R become the reference 2 3 R, and the 1 stays an element of
  // its own, which leaves three elements.
  ASSERT_EQ(a->GetCount(), 3);
  EXPECT_EQ(StringOf(a->GetItem(0)->RawData()), "1");
  auto* r = dynamic_cast<TElPDFRef*>(a->GetItem(1));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetNumber(), 2);
  EXPECT_EQ(r->GetGeneration(), 3);
  EXPECT_EQ(StringOf(a->GetItem(2)->RawData()), "4");
}

TEST(PDFParse, ByteOrderMarkIsSkippedAndMarksTheFile) {
  TElPDFFile file(nullptr);
  // The three bytes of the mark are dropped, so the object writes back without them and the file
  // is flagged for a rewrite.
  EXPECT_EQ(Written(Parse(file, "\xEF\xBB\xBF/A")), "/A");
  EXPECT_TRUE(file.GetRequiresRewrite());
  // Two bytes of the mark are not enough to be skipped and count as malformed input.
  EXPECT_THROW(Parse(file, "\xEF\xBB/A"), EElPDFParseError);
}

TEST(PDFParse, ValuesAgreeWithQpdf) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // The offset is stored first, so its count is already the number of the object being written:
  // the first body becomes 1 0.
  auto add = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += Format("%zu 0 obj\n", offsets.size()) + body + "\nendobj\n";
  };
  // The catalog and the page tree must come first, since the trailer names 1 0 R as the root and
  // the catalog names 2 0 R.
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add("<< /Type /Pages /Kids [] /Count 0 >>");
  for (const char* t : kTexts) add(t);
  size_t xref = pdf.size();
  pdf += Format("xref\n0 %zu\n0000000000 65535 f \n", offsets.size() + 1);
  for (size_t o : offsets) pdf += Format("%010zu 00000 n \n", o);
  pdf += Format("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", offsets.size() + 1, xref);
  std::string path = pdftest::TempName("values.pdf");
  WriteFileBytes(path, BytesOf(pdf));
  // Messages from qpdf are discarded so that only its JSON reaches the script.
  std::string out = pdftest::Shell("qpdf --json=2 --json-key=qpdf " + path + " 2>/dev/null | /usr/bin/python3 " +
                                   OVIK_SOURCE_DIR "/tests/pdf/model/qpdf_values.py");
  std::remove(path.c_str());
  std::map<int, std::string> theirs;
  for (const std::string& line : SplitString(out, '\n')) {
    size_t colon = line.find(": ");
    // Each useful line is "number: value". Cutting at the first separator leaves any later one
    // inside the value.
    if (colon != std::string::npos) theirs[std::stoi(line.substr(0, colon))] = line.substr(colon + 2);
  }
  // The 2 stands for the catalog and the page tree. Stopping here matters, because looking up a
  // missing number below would quietly insert an empty string.
  ASSERT_EQ(theirs.size(), std::size(kTexts) + 2) << out;
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    TElPDFFile file(nullptr);
    EXPECT_EQ(Canon(Parse(file, kTexts[i])), theirs[int(i) + 3]) << kTexts[i];
  }
}

TEST(PDFParse, ProbeWritesKindAndBytes) {
  // The single quotes let the line feed and the trailing space reach the probe as they are, and
  // both must come back in its output.
  std::string out = pdftest::Shell(std::string(OVIK_PROBE_PATH) + " pdf object '<</A [1 %c\n 2 0 R]>> '");
  EXPECT_EQ(out, "TElPDFDictionary\n<</A [1 %c\n 2 0 R]>> ");
  out = pdftest::Shell(std::string(OVIK_PROBE_PATH) + " pdf object '12  0 R'");
  EXPECT_EQ(out, "TElPDFRef\n12  0 R");
  // A closing delimiter or keyword alone is no object.
  for (const char* text : {"]", ">>", "endobj"}) {
    int status = 0;
    // The error text is joined to the output so that the message can be checked along with the
    // status.
    out = pdftest::Shell(std::string(OVIK_PROBE_PATH) + " pdf object '" + text + "' 2>&1", &status);
    EXPECT_NE(status, 0) << text;
    EXPECT_NE(out.find("Bad object"), std::string::npos) << out;
  }
}

TEST(PDFParse, ProbeFullRewriteRefusesAnXRefStream) {
  // A full rewrite writes a table; asking for a stream is refused, not
  // silently ignored.
  std::string in = std::string(OVIK_TEST_DATA_DIR) + "/pdf/files/base.pdf", out = pdftest::TempName("rw.pdf");
  int status = 0;
  std::string msg = pdftest::Shell(std::string(OVIK_PROBE_PATH) + " pdf rewrite " + in + " " + out + " --xref stream 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(msg.find("--xref stream needs --incremental"), std::string::npos) << msg;
  // The refusal has to come before the output is opened, so no file may be left at that path.
  EXPECT_FALSE(std::ifstream(out).good());
  // The same command with a table succeeds, which shows that the stream option caused the refusal
  // and not the input.
  pdftest::Shell(std::string(OVIK_PROBE_PATH) + " pdf rewrite " + in + " " + out + " --xref table 2>&1", &status);
  EXPECT_EQ(status, 0);
  std::remove(out.c_str());
}

}  // namespace
}  // namespace ovik
