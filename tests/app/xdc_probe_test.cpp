// "ovik-probe app xdc" from a shell: the view beside xsltproc over the
// extracted parts, and the dataset cache against a Python portal on the
// loopback address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/run_tool.h"

namespace ovik::xdc_probe_test {

class XdcProbe : public ::testing::Test {
protected:
  void SetUp() override {
    // "command -v" prints nothing for a tool that is not found. GTEST_SKIP returns from SetUp at
    // this point, so work is still empty when TearDown runs.
    if (test::RunTool("command -v xsltproc").empty()) GTEST_SKIP() << "xsltproc is not installed";
    work = ::testing::TempDir() + "xdc_probe_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
  }
  void TearDown() override { std::filesystem::remove_all(work); }
  // Builds a shell command from the interpreter, the script, the probe program and the work
  // folder, in that order; a caller appends further arguments or a redirection to the end.
  std::string Script(const std::string& name) {
    return std::string("/usr/bin/python3 ") + OVIK_TEST_DATA_DIR + "/app/xdc/" + name + " " + OVIK_PROBE_PATH + " " +
           work;
  }
  std::string work;
};

TEST_F(XdcProbe, ViewEqualsXsltprocOverTheExtractedParts) {
  int status = -1;
  // Error output is joined to the normal output, so a stray warning breaks the exact comparison
  // below and appears in the failure message.
  const std::string out =
      test::RunTool(Script("corpus_check.py") + " " + OVIK_TEST_DATA_DIR + "/xmldoc/xslt/normalize.py 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(test::Chomp(out), "corpus check: ok");
}

TEST_F(XdcProbe, PortalIsAskedOnceAndTheCacheServesTheRest) {
  int status = -1;
  const std::string out = test::RunTool(Script("portal_check.py") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(test::Chomp(out), "portal check: ok");
}

}  // namespace ovik::xdc_probe_test
