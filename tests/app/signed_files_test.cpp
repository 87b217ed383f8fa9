// Signature identifiers of signed PDFs and ASiC containers, and the PDF's
// revision level, through ovik-probe against asn1crypto, pikepdf, pdfsig
// and head -c. The signed files are made per run by the probe's signers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

class SignedFilesProbe : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = ::testing::TempDir() + "signed_files_" + std::to_string(::getpid()) + "/";
    fs::create_directories(Dir);
    const std::string probe = OVIK_PROBE_PATH;
    int status = -1;
    // Two PAdES signatures, then a legacy one on top; two CAdES signatures
    // in an ASiC-E, then, a second later, an XAdES one.
    const std::string out = test::RunTool(
        "cd " + Dir + " && sh " OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh . >/dev/null && " + probe +
            " pades sign " OVIK_TEST_DATA_DIR "/pdf/files/base.pdf one.pdf --p12 signer.p12:pw && " + probe +
            " pades sign one.pdf two.pdf --p12 signer.p12:pw && " + probe +
            " pades sign two.pdf three.pdf --p12 signer.p12:pw --basic && echo a > a.txt && echo b > b.txt && echo c > c.txt && echo d > d.txt && " + probe +
            " asic sign c1.asice --extended --cert signer.p12:pw a.txt b.txt && " + probe +
            " asic sign c2.asice --in c1.asice --extended --cert signer.p12:pw c.txt && sleep 1.2 && " + probe +
            " asic sign x3.asice --in c2.asice --extended --type xades --level 13 --cert signer.p12:pw d.txt && "
            "cp x3.asice x3.zip && zip -q plain.tmp a.txt b.txt 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { fs::remove_all(Dir); }

  static std::string Probe(const std::string& args, int* status = nullptr) {
    return test::Chomp(test::RunTool(std::string(OVIK_PROBE_PATH) + " " + args, status));
  }

  static std::string Dir;
};

std::string SignedFilesProbe::Dir;

TEST_F(SignedFilesProbe, SignatureDIdIsThatOfTheNewestSignature) {
  for (const char* f : {"one.pdf", "two.pdf", "three.pdf", "c1.asice", "c2.asice", "x3.asice", "x3.zip"}) {
    SCOPED_TRACE(f);
    const std::string theirs =
        test::Chomp(test::RunTool("/usr/bin/python3 " OVIK_TEST_DATA_DIR "/app/newest_sig_did.py " + Dir + f));
    ASSERT_EQ(theirs.size(), 102u) << theirs;
    EXPECT_EQ(Probe("app did sig " + Dir + f), theirs);
  }
  // The legacy signature on top is passed over; the XAdES one is the newest;
  // a ZIP without signatures names none.
  EXPECT_EQ(Probe("app did sig " + Dir + "three.pdf"), Probe("app did sig " + Dir + "two.pdf"));
  EXPECT_NE(Probe("app did sig " + Dir + "x3.asice"), Probe("app did sig " + Dir + "c2.asice"));
  EXPECT_EQ(Probe("app did sig " + Dir + "plain.tmp"), "none");
}

TEST_F(SignedFilesProbe, RevisionsAreTheSignedVersionsNewestFirst) {
  const std::string out = Dir + "revs/";
  fs::create_directories(out);
  int status = -1;
  const std::string listing = Probe("app revisions " + Dir + "three.pdf " + out, &status);
  ASSERT_EQ(status, 0) << listing;
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    names.push_back(line.substr(0, line.find(' ')));
    // Every revision names its signer: the level label first.
    if (names.size() > 1) {
      EXPECT_NE(line.find(" cert=ES S("), std::string::npos) << line;
    }
  }
  ASSERT_EQ(names, (std::vector<std::string>{"three.pdf", "Rev2_three.pdf", "Rev1_three.pdf", "Rev0_three.pdf"}));
  EXPECT_EQ(test::RunTool("cmp " + Dir + "three.pdf " + out + "three.pdf", &status), "");
  EXPECT_EQ(status, 0);
  // pdfsig numbers signatures from 1 in the same order; a range set ends
  // where its revision ends.
  const std::string shown = test::RunTool("pdfsig " + Dir + "three.pdf 2>&1");
  std::regex range(R"(Signature #(\d+):[\s\S]*?Signed Ranges: \[\d+ - \d+\], \[\d+ - (\d+)\])");
  int found = 0;
  for (std::sregex_iterator it(shown.begin(), shown.end(), range), end; it != end; ++it, ++found) {
    const int index = std::stoi((*it)[1]) - 1;
    const std::string rev = out + "Rev" + std::to_string(index) + "_three.pdf";
    SCOPED_TRACE(rev);
    test::RunTool("head -c " + (*it)[2].str() + " " + Dir + "three.pdf | cmp - " + rev, &status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(found, 3) << shown;

  // Without signatures the level is the PDF alone.
  EXPECT_EQ(Probe("app revisions " OVIK_TEST_DATA_DIR "/pdf/files/base.pdf " + out), "base.pdf " +
            std::to_string(fs::file_size(OVIK_TEST_DATA_DIR "/pdf/files/base.pdf")));
}

}  // namespace
}  // namespace ovik
