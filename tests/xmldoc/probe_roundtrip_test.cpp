// ovik-probe xmldoc roundtrip against xmllint: the canonical form of the
// round trip equals that of the input, for UTF-8, and for UTF-16,
// windows-1250 and ISO-8859-2 copies that iconv makes; written in those
// code pages, the bytes equal iconv's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {
namespace {

bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

class XmlDocProbeRoundtrip : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Shell("command -v xmllint >/dev/null && command -v iconv >/dev/null"))
      GTEST_SKIP() << "xmllint or iconv is missing";
    char tmpl[] = "/tmp/ovik-xmldoc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    FSample = std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/central.xml";
    ASSERT_TRUE(Shell("xmllint --nonet --c14n " + FSample + " > " + FDir + "/expected.c14n"));
  }
  void TearDown() override {
    if (!FDir.empty()) Shell("rm -rf " + FDir);
  }
  // Round trip of FILE through the probe, canonicalised.
  std::string RoundTrip(const std::string& file, const std::string& options = "") {
    std::string out = FDir + "/out.xml", c14n = FDir + "/out.c14n";
    if (!Shell(std::string(OVIK_PROBE_PATH) + " xmldoc roundtrip " + file + " " + options + " > " + out))
      return "probe failed";
    if (!Shell("xmllint --nonet --c14n " + out + " > " + c14n)) return "xmllint refused the output";
    return StringOf(ReadFileBytes(c14n));
  }
  std::string Expected() { return StringOf(ReadFileBytes(FDir + "/expected.c14n")); }

  std::string FDir, FSample;
};

TEST_F(XmlDocProbeRoundtrip, Utf8AndUtf16) {
  EXPECT_EQ(RoundTrip(FSample), Expected());
  std::string utf16 = FDir + "/utf16.xml";
  ASSERT_TRUE(Shell("iconv -f UTF-8 -t UTF-16 " + FSample + " > " + utf16));  // with a byte-order mark
  EXPECT_EQ(RoundTrip(utf16), Expected());
}

TEST_F(XmlDocProbeRoundtrip, SingleByteCodePages) {
  for (const char* cs : {"windows-1250", "ISO-8859-2"}) {
    SCOPED_TRACE(cs);
    // Without a declaration the encoding is given on the command line ...
    std::string bare = FDir + "/bare.xml";
    ASSERT_TRUE(Shell(std::string("iconv -f UTF-8 -t ") + cs + " " + FSample + " > " + bare));
    EXPECT_EQ(RoundTrip(bare, std::string("--encoding ") + cs), Expected());
    // ... with one, the declaration switches the reader.
    std::string declared = FDir + "/declared.xml";
    ASSERT_TRUE(Shell(std::string("sed '1s/?>/ encoding=\"") + cs + "\"?>/' " + FSample + " | iconv -f UTF-8 -t " + cs +
                    " > " + declared));
    EXPECT_EQ(RoundTrip(declared), Expected());
  }
}

// Written in a code page, the document is byte for byte what iconv makes of
// the UTF-8 round trip, with the declaration naming that code page.
TEST_F(XmlDocProbeRoundtrip, WritesInTheNamedEncoding) {
  const std::string utf8 = FDir + "/utf8.xml";
  ASSERT_TRUE(Shell(std::string(OVIK_PROBE_PATH) + " xmldoc roundtrip " + FSample + " > " + utf8));
  for (const char* cs : {"windows-1250", "iso-8859-2"}) {
    SCOPED_TRACE(cs);
    const std::string got = FDir + "/got.xml", want = FDir + "/want.xml";
    ASSERT_TRUE(Shell(std::string(OVIK_PROBE_PATH) + " xmldoc roundtrip " + FSample + " --to " + cs + " > " + got));
    ASSERT_TRUE(Shell(std::string("sed '1s/encoding=\"utf-8\"/encoding=\"") + cs + "\"/' " + utf8 +
                      " | iconv -f UTF-8 -t " + cs + " > " + want));
    EXPECT_EQ(StringOf(ReadFileBytes(got)), StringOf(ReadFileBytes(want)));
    // ... and reads back to the same canonical form.
    EXPECT_EQ(RoundTrip(got), Expected());
  }
  // Without a declaration in the input one is added, so that the bytes read back.
  const std::string bare = FDir + "/bare.xml", got = FDir + "/got.xml";
  WriteFileBytes(bare, BytesOf("<a>\xC5\xA1</a>"));
  ASSERT_TRUE(Shell(std::string(OVIK_PROBE_PATH) + " xmldoc roundtrip " + bare + " --to windows-1250 > " + got));
  EXPECT_EQ(StringOf(ReadFileBytes(got)), "<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>\x9A</a>");
}

TEST_F(XmlDocProbeRoundtrip, CheckReportsLineAndColumn) {
  std::string bad = FDir + "/bad.xml";
  WriteFileBytes(bad, BytesOf("<a>\n  <b>\n  </c>\n</a>\n"));
  FILE* f = popen((std::string(OVIK_PROBE_PATH) + " xmldoc check " + bad).c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[512] = {0};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_NE(pclose(f), 0);
  EXPECT_EQ(std::string(buf),
            "error at line 3, column 6: Trying to close wrong element. Close=\"c\", open element=\"b\".\n");
}

}  // namespace
}  // namespace ovik
