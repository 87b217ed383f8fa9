// The W3C XML conformance suite: a strict reader refuses every document that
// is not well-formed and that a reader which never reads external entities
// can judge, each with the line and column of the fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xmldoc/readwrite/xml_reader.h"

namespace ovik {
namespace {

std::string SuiteDir() {
  std::string cmd = std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/core/fetch-xmlconf.sh";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {};
  char buf[4096];
  std::string out;
  while (fgets(buf, sizeof buf, f)) out += buf;
  if (pclose(f) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Case {
  std::string id, type, uri, entities, version, edition, recommendation, ns;
};

// The index, read with the reader under test. Its DOCTYPE only declares
// the external entities the flattened index no longer uses.
std::vector<Case> ReadIndex(const std::string& dir) {
  std::string text = StringOf(ReadFileBytes(dir + "/cleaned/xmlconf-flattened.xml"));
  size_t doctype = text.find("<!DOCTYPE");
  size_t end = text.find("]>", doctype);
  if (doctype != std::string::npos && end != std::string::npos) text.erase(doctype, end + 2 - doctype);
  TXMLReader r;
  TXMLReaderTokenList attrs;
  r.SetAttributeTokens(&attrs);
  r.InitXML_UTF8(text);
  std::vector<Case> cases;
  std::vector<std::string> bases{dir + "/xmlconf/"};
  PXMLReaderToken t;
  auto attr = [&](const char* name) {
    for (int32_t i = 0; i < attrs.Count(); ++i)
      if (attrs.GetToken(i)->TokenName == name) return attrs.GetToken(i)->TokenValue;
    return std::string();
  };
  while (r.ReadNextToken(t)) {
    if (t->TokenType == rtFinishOpenElement || t->TokenType == rtFinishOpenElementClose) {
      std::string base = bases.back() + attr("xml:base");
      if (t->TokenName == "TEST")
        cases.push_back({attr("ID"), attr("TYPE"), base + attr("URI"), attr("ENTITIES"), attr("VERSION"),
                         attr("EDITION"), attr("RECOMMENDATION"), attr("NAMESPACE")});
      if (t->TokenType == rtFinishOpenElement) bases.push_back(base);
    } else if (t->TokenType == rtCloseElement) {
      bases.pop_back();
    }
  }
  return cases;
}

TEST(XmlDocConformance, NotWellFormedDocumentsAreRefused) {
  std::string dir = SuiteDir();
  if (dir.empty()) GTEST_SKIP() << "the conformance suite could not be installed (npm)";
  std::vector<Case> cases = ReadIndex(dir);
  ASSERT_GT(cases.size(), 2000u);
  int run = 0;
  std::string wrong;
  for (const Case& c : cases) {
    // XML 1.0 as its fifth edition reads it, without namespaces; a fault
    // that may lie in an external entity cannot be seen without reading it.
    if (c.type != "not-wf" || c.version == "1.1" || c.recommendation == "XML1.1" ||
        c.recommendation.rfind("NS", 0) == 0 || c.ns == "no" ||
        (!c.edition.empty() && c.edition.find('5') == std::string::npos) ||
        (!c.entities.empty() && c.entities != "none") || !FileExists(c.uri))
      continue;
    ++run;
    TXMLReader r;
    r.GetReaderSettings().SetBreakReading(brNone);
    r.GetReaderSettings().SetErrorHandling(ehSilent);
    r.InitFile(c.uri);
    PXMLReaderToken t;
    while (r.ReadNextToken(t)) {
    }
    const IOTextParseError& e = r.GetParseError();
    if (!e) wrong += c.id + " " + c.uri + ": accepted\n";
    else if (e->GetLine() < 1 || e->GetLinePos() < 0) wrong += c.id + ": no position\n";
  }
  EXPECT_TRUE(wrong.empty()) << wrong;
  // The suite's version is pinned: fewer cases means cases lost.
  EXPECT_EQ(run, 927);
}

}  // namespace
}  // namespace ovik
