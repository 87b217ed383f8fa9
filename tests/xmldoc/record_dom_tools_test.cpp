// The record DOM against independent tools: round trips through
// "ovik-probe xmldoc dom roundtrip" canonicalise (xmllint --c14n) to what
// the input does, for XML files shipped on this machine and the W3C suite's
// valid standalone documents; the namespace dump matches lxml's; edited
// documents stay well-formed for xmllint.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xmldoc/dom/record_dom.h"

namespace ovik::pdom {
namespace {

bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> Lines(const std::string& cmd) {
  std::vector<std::string> out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[8192];
  while (fgets(buf, sizeof buf, f)) {
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  pclose(f);
  return out;
}

class RecordDomTools : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Shell("command -v xmllint >/dev/null")) GTEST_SKIP() << "xmllint is missing";
    char tmpl[] = "/tmp/ovik-pdom-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
  }
  void TearDown() override {
    if (!FDir.empty()) Shell("rm -rf " + FDir);
  }
  std::string C14N(const std::string& file) {
    const std::string out = file + ".c14n";
    if (!Shell("xmllint --nonet --c14n " + Quote(file) + " > " + out + " 2>/dev/null")) return {};
    return StringOf(ReadFileBytes(out));
  }
  // A copy in the work folder, so that input and output resolve relative
  // references alike; its canonical form, or empty when xmllint refuses it.
  std::string Prepare(const std::string& file) {
    const std::string in = FDir + "/in.xml";
    if (!Shell("cp " + Quote(file) + " " + in)) return {};
    return C14N(in);
  }
  // The round trip in every white-space mode that keeps all of the file's
  // text: preserve always; strip and auto when no text is white space only.
  // Files whose token stream alone (the reader's own round trip) does not
  // keep their canonical form are passed over: the reader decides those.
  // Returns the mismatches, or empty when every mode canonicalises alike.
  std::string RoundTripIn(const std::string& file, const std::vector<std::string>& modes) {
    const std::string expected = Prepare(file);
    if (expected.empty()) return {};
    const std::string in = FDir + "/in.xml", tokens = FDir + "/tokens.xml", out = FDir + "/out.xml";
    if (!Shell(std::string(OVIK_PROBE_PATH) + " xmldoc roundtrip " + in + " > " + tokens + " 2>/dev/null") ||
        C14N(tokens) != expected) {
      ++FReaderLimited;
      return {};
    }
    std::string wrong;
    for (const std::string& mode : modes) {
      if (!Shell(std::string(OVIK_PROBE_PATH) + " xmldoc dom roundtrip " + in + " --whitespace " + mode + " > " +
                 out + " 2>/dev/null"))
        wrong += file + ": probe failed in mode " + mode + "\n";
      else if (C14N(out) != expected)
        wrong += file + ": differs in mode " + mode + "\n";
      else
        ++FCompared;
    }
    return wrong;
  }
  std::string RoundTripModes(const std::string& file, bool blankFree) {
    if (!blankFree) return RoundTripIn(file, {"preserve"});
    ++FBlankFree;
    return RoundTripIn(file, {"preserve", "strip", "auto"});
  }
  // Round trips of every file, the blank-text question asked of lxml once
  // for the whole list.
  std::string RoundTripAll(const std::vector<std::string>& files) {
    std::vector<bool> blankFree(files.size(), false);
    for (size_t from = 0; from < files.size(); from += 200) {
      std::string cmd = "/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/has_blank_text.py";
      const size_t to = std::min(files.size(), from + 200);
      for (size_t i = from; i < to; ++i) cmd += " " + Quote(files[i]);
      const std::vector<std::string> status = Lines(cmd + " 2>/dev/null");
      for (size_t i = from; i < to && i - from < status.size(); ++i) blankFree[i] = status[i - from] == "1";
    }
    std::string wrong;
    for (size_t i = 0; i < files.size(); ++i) wrong += RoundTripModes(files[i], blankFree[i]);
    return wrong;
  }
  // Every n-th XML file under /usr/share that xmllint reads, sorted by name.
  std::vector<std::string> SharedFiles(size_t want) {
    std::vector<std::string> all = Lines("find /usr/share -name '*.xml' -type f -size -2M 2>/dev/null | sort");
    std::vector<std::string> picked;
    const size_t step = std::max<size_t>(1, all.size() / want);
    for (size_t i = 0; i < all.size() && picked.size() < want; i += step) picked.push_back(all[i]);
    return picked;
  }

  std::string FDir;
  int FCompared = 0;
  int FReaderLimited = 0;
  int FBlankFree = 0;
};

TEST_F(RecordDomTools, SharedFilesRoundTrip) {
  const std::string wrong = RoundTripAll(SharedFiles(300));
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_GT(FCompared, 100);
}

TEST_F(RecordDomTools, ConformanceSuiteValidStandaloneRoundTrip) {
  std::vector<std::string> dir = Lines(std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/core/fetch-xmlconf.sh");
  if (dir.empty()) GTEST_SKIP() << "the conformance suite could not be installed (npm)";
  // The valid, standalone (no external entity) XML 1.0 cases of the index.
  const std::vector<std::string> cases = Lines("/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) +
                                               "/xmldoc/valid_standalone_cases.py " + Quote(dir[0]));
  if (cases.empty()) GTEST_SKIP() << "no valid cases found in the suite's index";
  const std::string wrong = RoundTripAll(cases);
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_GT(FCompared, 500);
  EXPECT_LT(FReaderLimited, 100);
  EXPECT_GT(FBlankFree, 100);
}

TEST_F(RecordDomTools, WhiteSpaceModesKeepTheTextTheyShouldKeep) {
  // Without white-space-only text, every mode keeps all text; with
  // xml:space="preserve" on the text's element, auto mode keeps it too.
  const std::string plain = FDir + "/plain.xml", tagged = FDir + "/tagged.xml";
  WriteFileBytes(plain, BytesOf("<r a=\"1\"><b>x y</b><c>z</c><!--c--><?p i?></r>"));
  WriteFileBytes(tagged, BytesOf("<r><b xml:space=\"preserve\">  <c> x </c>\n</b></r>"));
  std::string wrong;
  wrong += RoundTripIn(plain, {"preserve", "strip", "auto"});
  wrong += RoundTripIn(tagged, {"auto", "preserve"});
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_EQ(FCompared, 5);
}

TEST_F(RecordDomTools, NameSpaceDumpMatchesLxml) {
  if (!Shell("/usr/bin/python3 -c 'import lxml' 2>/dev/null")) GTEST_SKIP() << "python3-lxml is missing";
  const std::string script = std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/dom_ns_dump.py";
  std::vector<std::string> files = SharedFiles(300);
  const std::string sample = FDir + "/ns.xml";
  WriteFileBytes(sample, BytesOf("<a xmlns='urn:d' xmlns:p='urn:p'><p:b xmlns=''><c p:x='1'/></p:b>"
                                 "<d xmlns:p='urn:q'><p:e/></d></a>"));
  files.push_back(sample);
  std::string wrong;
  int compared = 0;
  for (const std::string& f : files) {
    if (Prepare(f).empty()) continue;
    const std::string in = FDir + "/in.xml";
    const std::string lx = FDir + "/lxml.txt", ov = FDir + "/ovik.txt";
    if (!Shell("/usr/bin/python3 " + script + " " + in + " > " + lx + " 2>/dev/null")) continue;
    if (!Shell(std::string(OVIK_PROBE_PATH) + " xmldoc dom ns " + in + " > " + ov + " 2>/dev/null")) {
      wrong += f + ": probe failed\n";
      continue;
    }
    ++compared;
    if (ReadFileBytes(lx) != ReadFileBytes(ov)) wrong += f + ": differs\n";
  }
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_GT(compared, 100);
}

TEST_F(RecordDomTools, EditedDocumentsStayWellFormed) {
  auto src = std::make_shared<TXMLDocument>();
  ASSERT_TRUE(src->LoadFromXML_UTF8(
      "<?xml version='1.0'?><lib xmlns:m='urn:m'><book id='1'><m:t>A &amp; B</m:t></book><book id='2'/></lib>"));
  PXMLNode lib = src->GetDocumentElement();
  PXMLNode b1 = lib->GetFirstChild(), b2 = b1->GetNextSibling();
  // Insert, remove, move, and clone across documents.
  PXMLNode b0 = lib->InsertChild("book", b1);
  b0->SetAttribute("id", "0");
  b0->AddCDATASection("x]]y");
  b0->AddText("<&>\"'");
  b2->AppendChild(b1->GetFirstChild());
  lib->DeleteChild(b1);
  lib->AddComment("end");
  TXMLDocument dst("shelf", true);
  dst.GetDocumentElement()->AppendChild(lib->CloneNode(true, &dst));
  dst.GetDocumentElement()->GetFirstChild()->AppendChild(b2->CloneNode(true, &dst))->SetAttributeNS("urn:n", "n:k", "v");
  for (TXMLDocument* doc : {src.get(), &dst}) {
    const std::string file = FDir + "/edited.xml";
    doc->SaveToFile(file);
    EXPECT_TRUE(Shell("xmllint --noout " + file)) << doc->XML();
  }
  EXPECT_EQ(src->XML(),
            "<?xml version=\"1.0\"?><lib xmlns:m=\"urn:m\"><book id=\"0\"><![CDATA[x]]y]]>&lt;&amp;&gt;\"'"
            "</book><book id=\"2\"><m:t>A &amp; B</m:t></book><!--end--></lib>");
  PXMLNode copied = dst.GetDocumentElement()->GetFirstChild()->GetLastChild();
  EXPECT_EQ(copied->GetFirstChild()->GetNameSpaceURI(), "urn:m");
  EXPECT_EQ(copied->GetAttributeNS("urn:n", "k"), "v");
  EXPECT_EQ(dst.GetDocumentElement()->GetText(), "x]]y<&>\"'A & BA & B");
}

}  // namespace
}  // namespace ovik::pdom
