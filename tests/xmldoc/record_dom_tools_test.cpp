// Both DOMs against independent tools: round trips through
// "ovik-probe xmldoc dom roundtrip" (the record DOM) and "xmldoc cdom
// roundtrip" (the class DOM) canonicalise (xmllint --c14n) to what the
// input does, for the XML corpus and the W3C suite's valid standalone
// documents; the namespace dumps match lxml's; edited record-DOM documents
// stay well-formed for xmllint.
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
#include "../support/xml_batch.h"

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
  struct Case {
    std::string file;
    std::vector<std::string> modes;
  };
  // The round trip of each file in each of its white-space modes; the
  // probe runs every case in one process, xmllint canonicalises inputs and
  // outputs in one call each. Files whose token stream alone (the reader's
  // own round trip) does not keep their canonical form are passed over: the
  // reader decides those; so are files xmllint refuses.
  // Returns the mismatches, or empty when every mode canonicalises alike.
  std::string RoundTrip(const std::vector<Case>& cases) {
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(c.file);
    const std::vector<std::string> expected = test::XmllintC14N(files, "--c14n");
    std::vector<test::ProbeCase> runs;
    std::vector<size_t> caseOf;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (expected[i].empty()) continue;
      const std::string stem = FDir + "/" + std::to_string(i);
      runs.push_back({{"xmldoc", "roundtrip", cases[i].file}, stem + ".tokens.xml"});
      caseOf.push_back(i);
      for (const std::string& mode : cases[i].modes) {
        runs.push_back({{"xmldoc", FDom, "roundtrip", cases[i].file, "--whitespace", mode}, stem + "." + mode + ".xml"});
        caseOf.push_back(i);
      }
    }
    const std::vector<int> rc = test::ProbeBatch(runs);
    std::vector<std::string> outs;
    for (const auto& r : runs) outs.push_back(r.out);
    const std::vector<std::string> got = test::XmllintC14N(outs, "--c14n");
    std::string wrong;
    for (size_t k = 0; k < runs.size();) {
      const size_t i = caseOf[k];
      if (rc[k] != 0 || got[k] != expected[i]) {  // the token stream
        ++FReaderLimited;
        k += 1 + cases[i].modes.size();
        continue;
      }
      ++k;
      for (const std::string& mode : cases[i].modes) {
        if (rc[k] != 0)
          wrong += cases[i].file + ": probe failed in mode " + mode + "\n";
        else if (got[k] != expected[i])
          wrong += cases[i].file + ": differs in mode " + mode + "\n";
        else
          ++FCompared;
        ++k;
      }
    }
    return wrong;
  }
  // Round trips of every file in the modes that keep all text: preserve
  // (and the class DOM's tag) always; strip and auto too when no text is
  // white space only (the question asked of lxml once for the list).
  std::string RoundTripAll(const std::vector<std::string>& files) {
    std::vector<bool> blankFree(files.size(), false);
    for (size_t from = 0; from < files.size(); from += 200) {
      std::string cmd = "/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/has_blank_text.py";
      const size_t to = std::min(files.size(), from + 200);
      for (size_t i = from; i < to; ++i) cmd += " " + Quote(files[i]);
      const std::vector<std::string> status = Lines(cmd + " 2>/dev/null");
      for (size_t i = from; i < to && i - from < status.size(); ++i) blankFree[i] = status[i - from] == "1";
    }
    std::vector<Case> cases;
    for (size_t i = 0; i < files.size(); ++i) {
      if (blankFree[i]) ++FBlankFree;
      cases.push_back({files[i], Modes(blankFree[i])});
    }
    return RoundTrip(cases);
  }

  std::vector<std::string> Modes(bool blankFree) const {
    if (FDom == "cdom")
      return blankFree ? std::vector<std::string>{"preserve", "tag", "remove", "autotag"}
                       : std::vector<std::string>{"preserve", "tag"};
    return blankFree ? std::vector<std::string>{"preserve", "strip", "auto"} : std::vector<std::string>{"preserve"};
  }

  std::string FDom = "dom";
  std::string FDir;
  int FCompared = 0;
  int FReaderLimited = 0;
  int FBlankFree = 0;
};

// The same checks for either DOM, named by its probe word.
class DomTools : public RecordDomTools, public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    RecordDomTools::SetUp();
    FDom = GetParam();
  }
};

// Every document of the corpus, in every mode its text allows.
TEST_P(DomTools, CorpusRoundTrip) {
  const std::vector<std::string> files = test::XmlCorpus();
  const std::string wrong = RoundTripAll(files);
  EXPECT_TRUE(wrong.empty()) << wrong;
  // The reader's own limits (markup in entity text, tabs and line feeds
  // written raw into attribute values) pass some files over; not most.
  EXPECT_LT(FReaderLimited, int(files.size()) / 3);
  EXPECT_GT(FBlankFree, 0);
  EXPECT_GE(FCompared, int(files.size()) - FReaderLimited);
}

TEST_P(DomTools, ConformanceSuiteValidStandaloneRoundTrip) {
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

TEST_P(DomTools, WhiteSpaceModesKeepTheTextTheyShouldKeep) {
  // Without white-space-only text, every mode keeps all text; with
  // xml:space="preserve" on the text's element, auto mode keeps it too.
  const std::string plain = FDir + "/plain.xml", tagged = FDir + "/tagged.xml";
  WriteFileBytes(plain, BytesOf("<r a=\"1\"><b>x y</b><c>z</c><!--c--><?p i?></r>"));
  WriteFileBytes(tagged, BytesOf("<r><b xml:space=\"preserve\">  <c> x </c>\n</b></r>"));
  const bool cdom = FDom == "cdom";
  const std::string wrong = RoundTrip({{plain, Modes(true)}, {tagged, {cdom ? "autotag" : "auto", "preserve"}}});
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_EQ(FCompared, cdom ? 6 : 5);
}

TEST_P(DomTools, NameSpaceDumpMatchesLxml) {
  if (!Shell("/usr/bin/python3 -c 'import lxml' 2>/dev/null")) GTEST_SKIP() << "python3-lxml is missing";
  // Entities holding markup are left out: the reader takes their text as
  // text, lxml as elements.
  std::vector<std::string> files;
  for (const std::string& f : test::XmlCorpus())
    if (test::ReadText(f).find("<!ENTITY") == std::string::npos) files.push_back(f);
  const std::string sample = FDir + "/ns.xml";
  WriteFileBytes(sample, BytesOf("<a xmlns='urn:d' xmlns:p='urn:p'><p:b xmlns=''><c p:x='1'/></p:b>"
                                 "<d xmlns:p='urn:q'><p:e/></d></a>"));
  files.push_back(sample);
  // lxml dumps every file in one run, the probe in one process.
  std::string cmd = "/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/dom_ns_dump.py";
  std::vector<test::ProbeCase> runs;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string stem = FDir + "/" + std::to_string(i);
    cmd += " " + Quote(files[i]) + " " + Quote(stem + ".lxml.txt");
    runs.push_back({{"xmldoc", FDom, "ns", files[i]}, stem + ".ovik.txt"});
  }
  const std::vector<std::string> lxmlRead = Lines(cmd + " 2>/dev/null");
  ASSERT_EQ(lxmlRead.size(), files.size());
  const std::vector<int> rc = test::ProbeBatch(runs);
  std::string wrong;
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (lxmlRead[i] != "1") {
      wrong += files[i] + ": lxml refuses it\n";
    } else if (rc[i] != 0) {
      wrong += files[i] + ": probe failed\n";
    } else {
      ++compared;
      if (ReadFileBytes(FDir + "/" + std::to_string(i) + ".lxml.txt") != ReadFileBytes(runs[i].out))
        wrong += files[i] + ": differs\n";
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_EQ(compared, int(files.size()));
}

INSTANTIATE_TEST_SUITE_P(BothModels, DomTools, ::testing::Values("dom", "cdom"));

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
