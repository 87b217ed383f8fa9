// Cross-checks with libxml2's xmllint: the canonical form of a document
// equals the canonical form of what the loader and the plain writer make
// of it, for the XML corpus and for crafted cases.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "charsets/charset.h"
#include "xml/core/xml_dom.h"
#include "../../support/run_tool.h"
#include "../../support/xml_batch.h"

namespace ovik {
namespace xml_xmllint_test {
namespace {

// Per-process names: several checkouts may run this suite at once.
std::string TempName(const std::string& leaf) {
  return testing::TempDir() + "/ovik_" + std::to_string(getpid()) + "_" + leaf;
}

std::string Shell(const std::string& cmd, int* status = nullptr) {
  return ovik::test::RunTool(cmd, status);
}

std::string Quote(const std::string& s) { return "'" + StringReplaceAll(s, "'", "'\\''") + "'"; }

bool HaveXmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

const std::string kProbe = OVIK_PROBE_PATH;

// Each file read by "ovik-probe xml roundtrip" (all in one process) and
// written again keeps its canonical form, in xmllint's view (one call for
// the inputs, one for the outputs). Returns the files that do not.
std::string RoundTripsKeepTheCanonicalForm(const std::vector<std::string>& files, const std::vector<std::string>& names,
                                           int& compared) {
  const std::vector<std::string> want = test::XmllintC14N(files, "--c14n");
  std::vector<test::ProbeCase> cases;
  for (size_t i = 0; i < files.size(); i++)
    cases.push_back({{"xml", "roundtrip", files[i]}, TempName("xml_rt_" + std::to_string(i) + ".xml")});
  const std::vector<int> rc = test::ProbeBatch(cases);
  std::vector<std::string> outs;
  for (const auto& c : cases) outs.push_back(c.out);
  const std::vector<std::string> got = test::XmllintC14N(outs, "--c14n");
  std::string wrong;
  for (size_t i = 0; i < files.size(); i++) {
    if (want[i].empty()) {
      wrong += names[i] + ": xmllint refuses it\n";
    } else if (rc[i] != 0) {
      wrong += names[i] + ": probe failed: " + test::ReadText(cases[i].out + ".err") + "\n";
    } else if (got[i] != want[i]) {
      wrong += names[i] + ": differs:\n" + test::ReadText(cases[i].out) + "\n";
    } else {
      compared++;
    }
    std::remove(cases[i].out.c_str());
    std::remove((cases[i].out + ".err").c_str());
  }
  return wrong;
}

TEST(XmlXmllint, CorpusKeepsItsCanonicalForm) {
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint missing (package libxml2-utils)";
  const std::vector<std::string> files = test::XmlCorpus();
  int compared = 0;
  EXPECT_EQ(RoundTripsKeepTheCanonicalForm(files, files, compared), "");
  EXPECT_EQ(compared, int(files.size()));
}

struct Crafted {
  const char* name;
  const char* xml;
};

TEST(XmlXmllint, CraftedDocuments) {
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint missing (package libxml2-utils)";
  // Attribute-value normalisation, character references, CDATA holding
  // "]]>" (split on output), entities, namespaces and a non-UTF-8 source.
  const Crafted cases[] = {
      {"attr-blanks", "<a x=\"1\t2\n3\" y=\"1&#9;2&#10;3&#13;\"/>"},
      {"attr-crlf", "<a x=\"1\r\n2\"/>"},
      {"cdata-end", "<a><![CDATA[x]]]]><![CDATA[>y]]></a>"},
      {"entities", "<!DOCTYPE a [<!ENTITY e \"E&#38;#38;&#38;#60;\"><!ATTLIST a d CDATA 'dv'>]><a x='&e;'>&e;&#x10000;</a>"},
      {"namespaces", "<p:a xmlns:p='urn:p' xmlns='urn:d'><b p:x='1'><p:c xmlns:p='urn:q'/></b></p:a>"},
      {"latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe9\xe8</a>"},
      {"pi-comment", "<?pi data?><!--c--><a><?x?><!-- d --></a><!--e-->"},
  };
  std::vector<std::string> files, names;
  for (const auto& c : cases) {
    files.push_back(TempName(std::string("xml_crafted_") + c.name + ".xml"));
    names.push_back(c.name);
    WriteFileBytes(files.back(), BytesOf(std::string(c.xml)));
  }
  int compared = 0;
  EXPECT_EQ(RoundTripsKeepTheCanonicalForm(files, names, compared), "");
  EXPECT_EQ(compared, int(std::size(cases)));
  for (const auto& f : files) std::remove(f.c_str());
}

// Documents saved in the DOS and EBCDIC code pages declare names that
// libxml2 knows, and read back there to the same text.
TEST(XmlXmllint, SavedCodePagesDeclareRegisteredNames) {
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint missing (package libxml2-utils)";
  const std::pair<const char*, const char*> cases[] = {
      {"cp862", "IBM862"}, {"cp863", "IBM863"}, {"cp864", "IBM864"}, {"cp865", "IBM865"},
      {"cp866", "IBM866"}, {"cp869", "IBM869"}, {"ibm424", "IBM424"},
  };
  const std::string src = "<a>x\xc3\xa0</a>";  // U+00E0 is in none of them: a reference
  std::vector<std::string> files;
  for (const auto& [charset, declared] : cases) {
    TElXMLDOMDocument doc;
    doc.LoadFromBytes(BytesOf(src));
    ByteArray saved = doc.SaveToBytes(charset);
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + declared + "\"?>";
    EXPECT_EQ(ConvertToUtf8(saved, charset).substr(0, head.size()), head) << charset;
    files.push_back(TempName(std::string("xml_codepage_") + charset + ".xml"));
    WriteFileBytes(files.back(), saved);
  }
  const std::vector<std::string> forms = test::XmllintC14N(files, "--c14n");
  ASSERT_EQ(forms.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(forms[i], "<a>x\xc3\xa0</a>") << cases[i].first;
    std::remove(files[i].c_str());
  }
}

}  // namespace
}  // namespace xml_xmllint_test
}  // namespace ovik

namespace ovik {
namespace xml_xmllint_test {
namespace {

TEST(XmlProbe, CheckPrintsOkOrTheError) {
  std::string good = TempName("probe_good.xml");
  std::string bad = TempName("probe_bad.xml");
  WriteFileBytes(good, BytesOf(std::string("<a/>")));
  WriteFileBytes(bad, BytesOf(std::string("<a x='1' x='2'/>")));
  int rc = 0;
  EXPECT_EQ(Shell(Quote(kProbe) + " xml check " + Quote(good), &rc), "ok\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Shell(Quote(kProbe) + " xml check " + Quote(bad), &rc),
            "725042 XML parse error at position 15 (0xF): TElXMLDOMElement: duplicate attribute \"x\"\n");
  EXPECT_EQ(WEXITSTATUS(rc), 1);
}

// ovik-probe xpath prints the nodes it selects as xmllint --xpath does: an
// element as written, with its own declarations only.
TEST(XmlProbe, XPathPrintsNodesAsXmllint) {
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint missing (package libxml2-utils)";
  std::string f = TempName("probe_xpath.xml");
  WriteFileBytes(f, BytesOf(std::string(
                        "<doc xmlns=\"urn:d\" xmlns:p=\"urn:p\" xml:lang=\"en\"><head xml:base=\"z/\" a=\"1\">"
                        "<p:x b=\"2\"/><empty xmlns:p=\"urn:p\"/><q xmlns=\"\">t &amp; u</q><!--c--><?pi d?></head></doc>")));
  for (const char* e : {"//*[local-name()='empty'] | //*[local-name()='x']", "//*[local-name()='head']",
                        "//*[local-name()='head']/@*", "//*[local-name()='q']/text()", "//comment() | //processing-instruction()",
                        "count(//*)", "string(//@b)"}) {
    int st = 0;
    std::string want = Shell("xmllint --xpath " + Quote(e) + " " + Quote(f), &st);
    ASSERT_EQ(st, 0) << e;
    if (want.empty() || want.back() != '\n') want += '\n';
    EXPECT_EQ(Shell(Quote(kProbe) + " xpath " + Quote(f) + " " + Quote(e)), want) << e;
  }
}

}  // namespace
}  // namespace xml_xmllint_test
}  // namespace ovik
