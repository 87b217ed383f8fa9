// "ovik-probe app report" and "app info" from a shell: the Info page passes
// xmllint's HTML parser, the PDF section follows the revisions and pdfsig's
// verdicts, and chain blocks agree with openssl verify.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/run_tool.h"

namespace ovik::report_probe_test {

// Runs the probe's app report and app info commands and searches the HTML they print for exact
// fragments, CRLF line ends included; Probe starts the program and Count tallies matches. Some
// tests use ready data files, while the fixture builds a small PKI once, signs files with the
// probe in its folder and reports on them. Order on the page carries meaning, so positions are
// compared as well as texts. Checks that rest on xmllint, pdfsig or unzip are left out when the
// tool is absent.
std::string Probe(const std::string& Args, int* Status = nullptr) {
  return test::RunTool(std::string(OVIK_PROBE_PATH) + " " + Args, Status);
}

size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches count as well: aa is found
  // twice in aaa.
  for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1)) ++n;
  return n;
}

TEST(ReportProbe, InfoPageParsesAsHTMLInBothLanguages) {
  if (test::RunTool("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is not installed";
  for (const char* lang : {"sk", "en"}) {
    SCOPED_TRACE(lang);
    int status = -1;
    // The status is that of xmllint, the last command of the pipe. Its messages are captured too
    // and have to be empty.
    const std::string out =
        test::RunTool(std::string(OVIK_PROBE_PATH) + " app info --lang " + lang + " | xmllint --html --noout - 2>&1",
                      &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
  }
  EXPECT_NE(Probe("app info --lang sk").find("Pozri Návody"), std::string::npos);
  // Without --lang the page comes out in English.
  EXPECT_NE(Probe("app info").find("See Help"), std::string::npos);
}

TEST(ReportProbe, PDFRevisionsAndVerdicts) {
  const std::string work = ::testing::TempDir() + "report_probe_" + std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(work);
  const std::string pdf = work + "twice.pdf";
  // Works on a copy, because the file is altered further down.
  std::filesystem::copy_file(std::string(OVIK_TEST_DATA_DIR) + "/pdf/signatures/pdfsig_twice.pdf", pdf,
                             std::filesystem::copy_options::overwrite_existing);
  int status = -1;
  std::string page = Probe("app report --doc " + pdf, &status);
  ASSERT_EQ(status, 0) << page;
  // The newest signature has the highest number and comes first on the page, so block 1 must stand
  // before block 0.
  const size_t rev1 = page.find("<dt>PDF Revision</dt>\r\n<dd><code>1</code></dd>");
  const size_t rev0 = page.find("<dt>PDF Revision</dt>\r\n<dd><code>0</code></dd>");
  ASSERT_NE(rev1, std::string::npos) << page;
  ASSERT_NE(rev0, std::string::npos);
  EXPECT_LT(rev1, rev0);
  EXPECT_EQ(Count(page, "<dd><code> Valid </code></dd>"), 2u);
  EXPECT_EQ(Count(page, "<dt>Validation Log Cert</dt>"), 2u);
  // Each signature's own log follows it, with what its check found.
  EXPECT_EQ(Count(page, "<dt>Validation Log Sig</dt>\r\n<dd><code>Signature: Valid \r\nHash algorithm: "), 2u)
      << page;
  EXPECT_EQ(Count(page, "<dt>Signature Certificate</dt>"), 2u);
  EXPECT_NE(page.find("<br><br>Timestamps: 0"), std::string::npos);
  if (!test::RunTool("command -v pdfsig").empty()) {
    EXPECT_EQ(Count(test::RunTool("pdfsig " + pdf + " 2>&1"), "Signature is Valid."), 2u);
  }
  // The first signature is followed by the second one's revision: its block
  // (after the newest one's) says so, the newest says nothing.
  const size_t changed = page.find(
      "<dt>Changed After Signing</dt>\r\n<dd><code>The document was changed after it was signed: revision 3 "
      "follows the signed revision 2");
  EXPECT_NE(changed, std::string::npos) << page;
  EXPECT_GT(changed, rev0);
  EXPECT_EQ(Count(page, "<dt>Changed After Signing</dt>"), 1u);

  // As the job's revision list only the newest signature is reported.
  page = Probe("app report --doc " + pdf + " --revisions");
  EXPECT_NE(page.find("<dd><code>1</code></dd>"), std::string::npos);
  EXPECT_EQ(Count(page, "<dt>PDF Revision</dt>"), 1u);
  EXPECT_EQ(Count(page, "<dt>Validation Log Cert</dt>"), 0u);

  // The second signature's reason is signed by it alone.
  std::string bytes;
  {
    // The inner scope closes the reader before the same file is opened for writing.
    std::ifstream in(pdf, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The reason is a hex string of UTF-16 code units. Index 7 is the third digit of 0053: after the
  // bracket, feff and 00 comes the 5, and a 7 in its place gives 0073. The length stays the same,
  // so byte offsets in the file still hold and just signed content differs.
  const size_t reason = bytes.find("<feff005300650063006f006e0064>");  // "Second"
  ASSERT_NE(reason, std::string::npos);
  bytes[reason + 7] = '7';  // "second"
  {
    std::ofstream out(pdf, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  page = Probe("app report --doc " + pdf);
  // The bad verdict has to lie before block 0, which puts it in the newest one. The first
  // signature covers an earlier state of the file, so one Valid remains.
  const size_t corrupted = page.find("<dd><code> Corrupted </code></dd>");
  EXPECT_NE(corrupted, std::string::npos) << page;
  EXPECT_LT(corrupted, page.find("<dt>PDF Revision</dt>\r\n<dd><code>0</code></dd>"));
  EXPECT_EQ(Count(page, "<dd><code> Valid </code></dd>"), 1u);
  if (!test::RunTool("command -v pdfsig").empty()) {
    EXPECT_EQ(Count(test::RunTool("pdfsig " + pdf + " 2>&1"), "Signature is Valid."), 1u);
  }
  std::filesystem::remove_all(work);
}

// Signed with the probe's signers under a small openssl PKI whose
// time-stamping authority states an accuracy of one and a half seconds.
class ReportProbeSigned : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = ::testing::TempDir() + "report_signed_" + std::to_string(::getpid()) + "/";
    // Clears what an earlier process with the same ID may have left; Shell creates the folder
    // again before changing into it.
    std::filesystem::remove_all(Dir);
    int status = -1;
    // The accuracy line is rewritten after the script has made ts.cnf, and a test below looks for
    // its 1 second and 500 milliseconds. The fixture's tests share this folder, so they give their
    // outputs different names.
    const std::string out = Shell("sh " + std::string(OVIK_TEST_DATA_DIR) + "/pdf/pades/make_pki.sh . 2>&1 && "
                                  "sed -i 's/^accuracy = .*/accuracy = secs:1, millisecs:500/' ts.cnf && "
                                  "printf one > a.txt && printf two > b.txt",
                                  &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir); }

  static std::string Shell(const std::string& Command, int* Status = nullptr) {
    std::filesystem::create_directories(Dir);
    return test::RunTool("cd '" + Dir + "' && " + Command, Status);
  }
  // The single quotes make the whole command, redirection included, one argument of --tsa-cmd, so
  // the outer shell does not run it. openssl reads the request from standard input and writes the
  // reply to standard output.
  static std::string TSA() {
    return "'openssl ts -reply -config " + Dir + "ts.cnf -queryfile /dev/stdin -out /dev/stdout 2>/dev/null'";
  }

  static inline std::string Dir;
};

TEST_F(ReportProbeSigned, ASiCSectionOfACAdESContainer) {
  int status = -1;
  std::string out = Shell(std::string(OVIK_PROBE_PATH) + " asic sign e.asice --extended --type cades --cert signer.p12:pw"
                          " --trust ca.pem --tsa-cmd " + TSA() + " a.txt b.txt 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string page = Probe("app report --doc " + Dir + "e.asice", &status);
  ASSERT_EQ(status, 0) << page;
  EXPECT_NE(page.find("<br>ASiC File Name: e.asice\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<dt>Signature Type</dt>\r\n<dd><code>CAdES</code></dd>"), std::string::npos) << page;
  EXPECT_NE(page.find("<dt>Signature Validation Result</dt>\r\n<dd><code>Valid</code></dd>"), std::string::npos);
  EXPECT_NE(page.find("<dt>Accuracy sec</dt>\r\n<dd><code>1</code></dd>"), std::string::npos) << page;
  EXPECT_NE(page.find("<dt>Accuracy Milli</dt>\r\n<dd><code>500</code></dd>"), std::string::npos);
  // The authority states no microseconds, so the row must be missing rather than show a zero.
  EXPECT_EQ(page.find("Accuracy Micro"), std::string::npos);
  EXPECT_NE(page.find("<dt>Signature Certificate</dt>"), std::string::npos);
  // Returns instead of skipping, since the checks above have already run.
  if (test::RunTool("command -v unzip").empty()) return;
  // The signed entries as unzip lists them, the container's own folder left out.
  std::string listed;
  std::string names = Shell("unzip -Z1 e.asice | grep -v '^META-INF/' | grep -v '^mimetype$'");
  ASSERT_FALSE(names.empty());
  const size_t at = page.find("<dt>Signed Files</dt>\r\n<dd><code>");
  ASSERT_NE(at, std::string::npos) << page;
  const size_t from = at + std::string("<dt>Signed Files</dt>\r\n<dd><code>").size();
  listed = page.substr(from, page.find("</code>", from) - from);
  // Erases the CR of each CRLF, so two lines ending in CRLF become two ending in LF, the form
  // unzip prints. The names are not chomped, so the final line end and the order have to match
  // too.
  for (size_t p = listed.find("\r\n"); p != std::string::npos; p = listed.find("\r\n", p)) listed.erase(p, 1);
  EXPECT_EQ(listed, names) << page;
}

// A file added to a signed container after signing is listed as one no
// signature covers; the signed files are not.
TEST_F(ReportProbeSigned, ASiCEntriesNoSignatureCovers) {
  int status = -1;
  const std::string out = Shell(std::string(OVIK_PROBE_PATH) + " asic sign u.asice --extended --type cades "
                                "--cert signer.p12:pw --trust ca.pem a.txt && cp b.txt late.txt && zip -q u.asice "
                                "late.txt 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string page = Probe("app report --doc " + Dir + "u.asice", &status);
  ASSERT_EQ(status, 0) << page;
  // Matches the whole cell up to its closing tag, so a second name in it would fail the check.
  EXPECT_NE(page.find("<dt>Signed Files</dt>\r\n<dd><code>a.txt\r\n</code></dd>"), std::string::npos) << page;
  EXPECT_NE(page.find("<dt>Files No Signature Covers</dt>\r\n<dd><code>late.txt\r\n</code></dd>"), std::string::npos)
      << page;
}

TEST_F(ReportProbeSigned, ThreeSignaturePDFListsItsRevisionsNewestFirst) {
  const std::string pdf = Dir + "three.pdf";
  std::string in = std::string(OVIK_TEST_DATA_DIR) + "/pdf/files/base.pdf";
  // Each round signs the output of the round before, so sig3.pdf holds three signatures, numbered
  // 0 to 2 in the report.
  for (int i = 1; i <= 3; ++i) {
    const std::string out = Dir + "sig" + std::to_string(i) + ".pdf";
    int status = -1;
    const std::string text =
        Shell(std::string(OVIK_PROBE_PATH) + " pades sign '" + in + "' '" + out + "' --p12 signer.p12:pw 2>&1", &status);
    ASSERT_EQ(status, 0) << text;
    in = out;
  }
  std::filesystem::copy_file(in, pdf, std::filesystem::copy_options::overwrite_existing);
  int status = -1;
  std::string page = Probe("app report --doc " + pdf, &status);
  ASSERT_EQ(status, 0) << page;
  // Each search starts behind the previous match, which turns finding 2, 1 and 0 into a check of
  // their order.
  size_t last = 0;
  for (const char* rev : {"2", "1", "0"}) {
    const size_t at = page.find(std::string("<dt>PDF Revision</dt>\r\n<dd><code>") + rev + "</code></dd>", last);
    ASSERT_NE(at, std::string::npos) << rev << page;
    // Each revision's chain log follows its own block, before the next revision.
    const size_t cert = page.find("<dt>Validation Log Cert</dt>", at);
    ASSERT_NE(cert, std::string::npos) << rev;
    // Revision 0 has no next block: find returns npos, the largest size_t, and the comparison
    // still holds.
    EXPECT_LT(cert, page.find("<dt>PDF Revision</dt>", at + 1));
    last = at + 1;
  }
  EXPECT_EQ(Count(page, "<dd><code> Valid </code></dd>"), 3u);
  page = Probe("app report --doc " + pdf + " --revisions");
  EXPECT_EQ(Count(page, "<dt>PDF Revision</dt>"), 1u);
  EXPECT_NE(page.find("<dt>PDF Revision</dt>\r\n<dd><code>2</code></dd>"), std::string::npos) << page;
}

TEST(ReportProbe, ChainBlocksAgreeWithOpenSSL) {
  if (test::RunTool("command -v openssl").empty()) GTEST_SKIP() << "openssl is not installed";
  const std::string work = ::testing::TempDir() + "report_chain_" + std::to_string(::getpid());
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  int status = -1;
  const std::string out = test::RunTool("/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) +
                                            "/app/report/chain_check.py " + OVIK_PROBE_PATH + " " + work + " 2>&1",
                                        &status);
  // Both the exit status and the success text are required, so a script that stopped early with
  // status 0 would not pass.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("chain check: ok"), std::string::npos) << out;
  std::filesystem::remove_all(work);
}

}  // namespace ovik::report_probe_test
