// Cross-checks with libxml2's xmllint: the canonical form of a document
// equals the canonical form of what the loader and the plain writer make
// of it, for XML files that ship with the system and for crafted cases.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "../../support/run_tool.h"

namespace ovik {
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

// Canonical form by xmllint, the document read from stdin so that relative
// DTD paths resolve alike for the original and the copy.
std::string C14N(const std::string& file, int* status) {
  return Shell("cd / && xmllint --nonet --c14n - < " + Quote(file) + " 2>/dev/null", status);
}

std::vector<std::string> SampleFiles() {
  std::vector<std::string> all;
  namespace fs = std::filesystem;
  for (const char* root : {"/usr/share/mime", "/usr/share/xml", "/etc/fonts", "/usr/share/fontconfig",
                           "/etc/xml", "/usr/share/dbus-1", "/usr/share/polkit-1", "/usr/share/glib-2.0",
                           "/usr/share/doc", "/usr/share/metainfo", "/usr/share/gtk-doc"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string p = it->path().string();
      auto ext = it->path().extension().string();
      if (ext != ".xml" && ext != ".conf" && ext != ".policy" && ext != ".xsl" && ext != ".ent") continue;
      if (it->file_size(ec) > (2 << 20)) continue;
      all.push_back(p);
    }
  }
  std::sort(all.begin(), all.end());
  // An even sample of about 60 files.
  std::vector<std::string> pick;
  size_t step = std::max<size_t>(1, all.size() / 60);
  for (size_t i = 0; i < all.size(); i += step) pick.push_back(all[i]);
  return pick;
}

TEST(XmlXmllint, SystemFilesKeepTheirCanonicalForm) {
  if (!HaveXmllint()) GTEST_SKIP() << "xmllint missing (package libxml2-utils)";
  std::string tmp = TempName("xml_roundtrip.xml");
  int compared = 0;
  for (const std::string& f : SampleFiles()) {
    int st = 0;
    std::string want = C14N(f, &st);
    if (st != 0 || want.empty()) continue;  // not XML as xmllint reads it
    int rc = 0;
    Shell(Quote(kProbe) + " xml roundtrip " + Quote(f) + " > " + Quote(tmp) + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << f << ": " << Shell("cat " + Quote(tmp));
    std::string got = C14N(tmp, &st);
    EXPECT_EQ(got, want) << f;
    compared++;
  }
  std::printf("compared %d files\n", compared);
  EXPECT_GT(compared, 10);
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
  std::string src = TempName("xml_crafted.xml");
  std::string out = TempName("xml_crafted_rt.xml");
  for (const auto& c : cases) {
    WriteFileBytes(src, BytesOf(std::string(c.xml)));
    int st = 0;
    std::string want = C14N(src, &st);
    ASSERT_EQ(st, 0) << c.name;
    int rc = 0;
    Shell(Quote(kProbe) + " xml roundtrip " + Quote(src) + " > " + Quote(out), &rc);
    ASSERT_EQ(rc, 0) << c.name;
    EXPECT_EQ(C14N(out, &st), want) << c.name << "\n" << Shell("cat " + Quote(out));
  }
}

}  // namespace
}  // namespace ovik

namespace ovik {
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
}  // namespace ovik
