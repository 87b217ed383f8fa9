// The app commands of ovik-probe against independent tools: Python's
// email.header for encoded words, strace for the system calls of a wipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "rtl/streams.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

// Runs the probe's app commands through the shell and compares what they print or write with what
// other tools make of the same data, such as Python, strace, openssl, sha256sum and iconv. Quote
// turns a string into one shell word, needed for names with spaces. The tests share no state;
// those that need files work in a folder named after the process ID, so parallel runs do not meet,
// and remove it at their end.
std::string Quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(AppProbe, EncodedWordsAgreeWithPython) {
  const char* names[] = {"report.pdf", "zmluva č.1.pdf", "Žiadosť o úver – príloha.docx"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    int status = -1;
    std::string word = test::Chomp(test::RunTool(std::string(OVIK_PROBE_PATH) + " app mimeword encode " + Quote(name), &status));
    ASSERT_EQ(status, 0);
    // Python decodes the probe's word independently. A mistake shared by the probe's encoder and
    // decoder would cancel out in the round trip below, but shows here.
    std::string py = test::Chomp(test::RunTool(
        "/usr/bin/python3 -c 'import sys,email.header as h; print(str(h.make_header(h.decode_header(sys.argv[1]))))' " +
        Quote(word)));
    EXPECT_EQ(py, name);
    std::string pyWord = test::Chomp(test::RunTool(
        "/usr/bin/python3 -c 'import sys,email.header as h; print(h.Header(sys.argv[1],\"utf-8\").encode(maxlinelen=10000))' " +
        Quote(name)));
    std::string back = test::Chomp(test::RunTool(std::string(OVIK_PROBE_PATH) + " app mimeword decode " + Quote(word)));
    EXPECT_EQ(back, name);
    // Python takes the shorter of the base64 and Q forms, so this part runs where base64 wins.
    // zmluva č.1.pdf has 15 bytes, giving 20 base64 characters; with the 12 characters around them
    // that makes 32, over the limit of 30 used below, so it gets folded.
    if (pyWord.rfind("=?utf-8?b?", 0) == 0) {
      EXPECT_EQ(test::Chomp(test::RunTool(std::string(OVIK_PROBE_PATH) + " app mimeword decode " + Quote(pyWord))), name);
      // A long name folded into several words, as mail and web clients send it.
      std::string folded = test::Chomp(test::RunTool(
          "/usr/bin/python3 -c 'import sys,email.header as h; print(h.Header(sys.argv[1],\"utf-8\").encode(maxlinelen=30))' " +
          Quote(name)));
      // Makes sure the input really is folded. White space between adjacent encoded words is not
      // part of the text, so the decoded name must not contain it.
      EXPECT_NE(folded.find("?=\n =?utf-8?b?"), std::string::npos) << folded;
      EXPECT_EQ(test::Chomp(test::RunTool(std::string(OVIK_PROBE_PATH) + " app mimeword decode " + Quote(folded))), name);
    }
  }
}

TEST(AppProbe, WipeSystemCalls) {
  if (test::RunTool("command -v strace").empty()) GTEST_SKIP() << "strace is not installed";
  std::string dir = ::testing::TempDir() + "probe_wipe_" + std::to_string(::getpid()) + "/";
  fs::create_directories(dir);
  // More than one 65536-byte block, so the overwrite needs a second write of 70000 - 65536 = 4464
  // bytes.
  WriteFileBytes(dir + "F", ByteArray(70000, 0x5A));
  // The order of the redirections matters: error output, where strace writes, goes to the captured
  // pipe first, and standard output is dropped after that. Swapped, the trace would be lost too.
  std::string trace = test::RunTool("strace -e trace=write,ftruncate,unlink,unlinkat " + std::string(OVIK_PROBE_PATH) +
                                    " app wipe " + dir + "F 2>&1 >/dev/null");
  size_t a = trace.find(", 65536) = 65536");
  size_t b = trace.find(", 4464) = 4464");
  size_t c = trace.find("ftruncate(");
  size_t d = trace.find("unlink(\"" + dir + "F\")");
  ASSERT_NE(a, std::string::npos) << trace;
  EXPECT_NE(b, std::string::npos) << trace;
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(ftruncate\(\d+, 0\))"))) << trace;
  // Overwrite, truncate, unlink, in that order. npos is the largest size_t, so a missing unlink
  // would still satisfy c < d, which is why d is checked on its own.
  EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos) << trace;
  EXPECT_FALSE(fs::exists(dir + "F"));
  fs::remove_all(dir);
}

TEST(AppProbe, BundleAndDIdAgreeWithOutsideTools) {
  std::string dir = ::testing::TempDir() + "probe_bundle_" + std::to_string(::getpid()) + "/";
  fs::create_directories(dir);
  std::string probe = OVIK_PROBE_PATH;
  WriteFileBytes(dir + "a.pdf", BytesOf("%PDF-1.4 a"));
  WriteFileBytes(dir + "n.txt", BytesOf("note"));
  int status = -1;
  test::RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir +
                    "k.pem -subj /CN=t -days 2 -outform DER -out " + dir + "c.der 2>/dev/null",
                &status);
  ASSERT_EQ(status, 0);
  std::string ours = test::Chomp(test::RunTool(probe + " app did cert " + dir + "c.der"));
  std::string theirs = test::Chomp(test::RunTool("sha256sum " + dir + "c.der | cut -d' ' -f1 | tr a-f A-F"));
  EXPECT_EQ(ours, "3031300D060960864801650304020105000420 " + theirs);
  // The same certificate as PEM has the same ID; a PEM key is no certificate.
  test::RunTool("openssl x509 -inform DER -in " + dir + "c.der -out " + dir + "c.pem", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(test::Chomp(test::RunTool(probe + " app did cert " + dir + "c.pem")), ours);
  EXPECT_EQ(test::Chomp(test::RunTool(probe + " app did cert " + dir + "k.pem", &status)),
            "error=no PEM certificate in " + dir + "k.pem");
  EXPECT_NE(status, 0);
  // Text before the block (openssl's own listing, then a key, then the
  // certificate) changes nothing: the ID is that of the certificate's DER.
  test::RunTool("openssl x509 -in " + dir + "c.pem -text > " + dir + "t.pem && cat " + dir + "k.pem " + dir +
                    "c.pem > " + dir + "kc.pem",
                &status);
  ASSERT_EQ(status, 0);
  for (const char* f : {"t.pem", "kc.pem"}) {
    EXPECT_EQ(test::Chomp(test::RunTool(probe + " app did cert " + dir + f, &status)), ours) << f;
    EXPECT_EQ(status, 0) << f;
  }
  // A file that holds no certificate gets no ID.
  test::RunTool("openssl pkey -in " + dir + "k.pem -outform DER -out " + dir + "k.der", &status);
  ASSERT_EQ(status, 0);
  for (const char* f : {"a.pdf", "k.der"}) {
    const std::string out = test::Chomp(test::RunTool(probe + " app did cert " + dir + f, &status));
    EXPECT_EQ(out.rfind("error=not a certificate: " + dir + f + " (", 0), 0u) << out;
    EXPECT_NE(status, 0) << f;
  }
  test::RunTool(probe + " app bundle create " + dir + "out.qcfg " + dir + "a.pdf " + dir + "n.txt", &status);
  ASSERT_EQ(status, 0);
  std::string listing = test::RunTool(
      "/usr/bin/python3 -c \"import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
      "print(i.filename, i.compress_type, hex(i.flag_bits & 0x800))\" " + dir + "out.qcfg");
  // The files come first in the order given, then the META-INF entries. Type 0 means stored
  // without compression, and flag bit 0x800 marks the entry name as UTF-8.
  EXPECT_EQ(listing, "a.pdf 0 0x800\nn.txt 0 0x800\nMETA-INF/ 0 0x800\nMETA-INF/dms.cfg 0 0x800\n");
  test::RunTool(probe + " app bundle save " + dir + "out.qcfg " + dir + "err.qcfg --error " +
                    Quote("bad \xC5\xA0 \xED\xA0\x80"),
                &status);
  ASSERT_EQ(status, 0);
  // The status is that of iconv, the last command of the pipe, which fails on malformed UTF-8.
  std::string text = test::RunTool("unzip -p " + dir + "err.qcfg error.txt | iconv -f UTF-8 -t UTF-8", &status);
  EXPECT_EQ(status, 0);
  // A byte order mark leads, and ED A0 80, an encoded surrogate that UTF-8 forbids, has become a
  // single U+FFFD. The literal is split because the hex escape would otherwise swallow the letters
  // of bad, which are hex digits.
  EXPECT_EQ(text, "\xEF\xBB\xBF" "bad \xC5\xA0 \xEF\xBF\xBD");
  fs::remove_all(dir);
}

TEST(AppProbe, SignatureDIdIsThatOfTheLastSigner) {
  std::string dir = ::testing::TempDir() + "probe_sigdid_" + std::to_string(::getpid()) + "/";
  fs::create_directories(dir);
  WriteFileBytes(dir + "doc.txt", BytesOf("signed content"));
  int status = -1;
  // The exit 1 ends the shell at once; without it, success for the second key would hide a failure
  // for the first.
  test::RunTool("cd " + dir + " && for k in 1 2; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                "-nodes -keyout k$k.pem -out c$k.pem -subj /CN=s$k -days 2 2>/dev/null || exit 1; done && "
                "openssl cms -sign -binary -nodetach -outform DER -in doc.txt -signer c1.pem -inkey k1.pem -out one.p7m && "
                "openssl cms -resign -inform DER -in one.p7m -signer c2.pem -inkey k2.pem -nodetach -outform DER "
                "-out two.p7m && openssl cms -sign -binary -outform DER -in doc.txt -signer c1.pem -inkey k1.pem "
                "-out one.p7s",
                &status);
  ASSERT_EQ(status, 0);
  for (const char* f : {"one.p7m", "two.p7m", "one.p7s"}) {
    SCOPED_TRACE(f);
    std::string ours = test::Chomp(test::RunTool(std::string(OVIK_PROBE_PATH) + " app did sig " + dir + f));
    // Takes the last entry of signer_infos as stored in the file and hashes its signature value,
    // not the document or the certificate. Prefix and hash are joined without a space, unlike in
    // the certificate ID above.
    std::string theirs = test::Chomp(test::RunTool(
        "/usr/bin/python3 -c \"import sys,hashlib\nfrom asn1crypto import cms\n"
        "v=cms.ContentInfo.load(open(sys.argv[1],'rb').read())['content']['signer_infos'][-1]['signature'].native\n"
        "print(('3031300D060960864801650304020105000420'+hashlib.sha256(v).hexdigest()).upper())\" " + dir + f));
    EXPECT_EQ(ours, theirs);
  }
  std::string none = test::Chomp(test::RunTool(std::string(OVIK_PROBE_PATH) + " app did sig " + dir + "doc.txt"));
  EXPECT_EQ(none, "none");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ovik
