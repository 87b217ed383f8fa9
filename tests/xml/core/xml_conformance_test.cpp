// The W3C XML conformance suite: every case that a non-validating parser
// which never reads external entities must decide is decided right.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_dom.h"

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

// Cases left out, with the reason. Whole groups are left out in the loop
// below: XML 1.1 and namespaces 1.1 cases (XML 1.0 only); cases of editions
// 1 to 4 only (names follow the fifth edition); "error" cases (no decision
// required); not-well-formed cases with external entities (never read, so
// their faults cannot be seen); and cases marked not namespace-well-formed.
const std::map<std::string, std::string>& LeftOut() {
  static const std::map<std::string, std::string> m = {};
  return m;
}

struct Case {
  std::string id, type, uri, entities, version, edition, recommendation, ns;
};

void Collect(TElXMLDOMNode* n, const std::string& base, std::vector<Case>& out) {
  for (TElXMLDOMNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    std::string b = base + e->GetAttribute("xml:base");
    if (e->GetNodeName() == "TEST") {
      out.push_back({e->GetAttribute("ID"), e->GetAttribute("TYPE"), b + e->GetAttribute("URI"),
                     e->GetAttribute("ENTITIES"), e->GetAttribute("VERSION"), e->GetAttribute("EDITION"),
                     e->GetAttribute("RECOMMENDATION"), e->GetAttribute("NAMESPACE")});
    } else {
      Collect(e, b, out);
    }
  }
}

TEST(XmlConformance, W3CSuite) {
  std::string dir = SuiteDir();
  if (dir.empty()) GTEST_SKIP() << "the conformance suite could not be installed (npm)";
  TElXMLDOMDocument index;
  TElFileStream fs(dir + "/cleaned/xmlconf-flattened.xml", fmOpenRead);
  index.LoadFromStream(fs);
  std::vector<Case> cases;
  Collect(&index, dir + "/xmlconf/", cases);
  ASSERT_GT(cases.size(), 2000u);

  int run = 0, skipped = 0;
  std::vector<std::string> wrong;
  for (const Case& c : cases) {
    // Only XML 1.0 as the fifth edition reads it.
    bool decide = (c.type == "valid" || c.type == "invalid" || c.type == "not-wf") &&
                  c.version != "1.1" && c.recommendation != "XML1.1" && c.recommendation != "NS1.1" &&
                  (c.edition.empty() || c.edition.find('5') != std::string::npos);
    // A not-well-formed case whose fault may lie in an external entity
    // cannot be decided without reading it.
    if (c.type == "not-wf" && !c.entities.empty() && c.entities != "none") decide = false;
    // Documents that are not namespace-well-formed are refused by this
    // namespace-aware DOM, as the namespace recommendation asks.
    if (c.ns == "no") decide = false;
    if (!decide || LeftOut().count(c.id)) {
      skipped++;
      continue;
    }
    run++;
    bool accepted = true;
    std::string msg;
    try {
      TElXMLDOMDocument doc;
      TElFileStream f(c.uri, fmOpenRead);
      doc.LoadFromStream(f);
    } catch (const EFOpenError& e) {
      skipped++;
      run--;
      continue;
    } catch (const Exception& e) {
      accepted = false;
      msg = e.what();
    }
    bool expect = c.type != "not-wf";
    if (accepted != expect) wrong.push_back(c.id + " (" + c.type + ") " + c.uri + ": " + (accepted ? "accepted" : msg));
  }
  std::string list;
  for (const auto& w : wrong) list += w + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << run << " cases decided wrongly:\n" << list;
  // The suite's version is pinned: fewer cases decided means cases lost.
  EXPECT_EQ(run, 1899);
  std::printf("conformance: %d cases run, %d left out\n", run, skipped);
}

}  // namespace
}  // namespace ovik
