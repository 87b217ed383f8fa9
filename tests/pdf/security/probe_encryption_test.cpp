// ovik-probe's encryption commands against qpdf and pikepdf: files Ovik
// encrypts open in qpdf with the asked revision, methods and P; files qpdf
// encrypted decrypt to a file qpdf checks clean; contents survive both ways.
// And `pdf sign`: encrypted input, visible pages, and a form that leaves a
// signature out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "pdf/document/document_test_support.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "support/pdf_text_edits.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

const std::string kSecDir = OVIK_TEST_DATA_DIR "/pdf/security/";
const std::string kBase = OVIK_TEST_DATA_DIR "/pdf/files/base.pdf";

bool HaveTools() {
  return std::system("qpdf --version >/dev/null 2>&1") == 0 &&
         std::system("/usr/bin/python3 -c 'import pikepdf' >/dev/null 2>&1") == 0;
}

std::string Sh(const std::string& cmd, int* status = nullptr) { return test::RunTool(cmd + " 2>&1", status); }

std::string Streams(const std::string& path, const std::string& password = "") {
  return Sh("/usr/bin/python3 " + kSecDir + "page_streams.py '" + path + "' " + password);
}

std::string Temp(const std::string& leaf) { return "/tmp/ovik_pdfsec_" + std::to_string(getpid()) + "_" + leaf; }

TEST(PDFEncryptionProbe, EncryptedFilesOpenInQpdfAsAsked) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf or python3-pikepdf missing";
  const std::string expected = Streams(kBase);
  struct Case {
    const char* Method;
    const char* R;
    const char* Cipher;
  } cases[] = {{"--rc4-40", "2", ""},          {"--rc4-128", "3", ""}, {"--aes128", "4", "AESv2"},
               {"--aes256-r5", "5", "AESv3"}, {"--aes256", "6", "AESv3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Method);
    std::string out = Temp("enc.pdf");
    int status = 0;
    Sh(std::string(OVIK_PROBE_PATH) + " pdf encrypt " + kBase + " " + out + " --user u --owner o " + c.Method +
            (std::string(c.R) == "2" ? "" : " --perms -3904"),
        &status);
    ASSERT_EQ(status, 0);
    Sh("qpdf --check --password=u " + out, &status);
    EXPECT_EQ(status, 0);
    std::string shown = Sh("qpdf --show-encryption --password=o " + out);
    EXPECT_NE(shown.find(std::string("R = ") + c.R + "\n"), std::string::npos) << shown;
    if (std::string(c.R) != "2") { EXPECT_NE(shown.find("P = -3904\n"), std::string::npos) << shown; }
    if (*c.Cipher) { EXPECT_NE(shown.find(std::string("stream encryption method: ") + c.Cipher), std::string::npos); }
    EXPECT_EQ(Streams(out, "u"), expected);
    std::string plain = Temp("plain.pdf");
    Sh("qpdf --decrypt --password=u " + out + " " + plain, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Streams(plain), expected);
    std::remove(out.c_str());
    std::remove(plain.c_str());
  }
}

TEST(PDFEncryptionProbe, QpdfFilesDecryptToCleanFiles) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf or python3-pikepdf missing";
  const std::string expected = Streams(kBase);
  for (const char* name : {"rc4_40", "rc4_128", "aes128", "aes256_r5", "aes256", "aes256_objstm"}) {
    SCOPED_TRACE(name);
    std::string out = Temp("dec.pdf");
    int status = 0;
    Sh(std::string(OVIK_PROBE_PATH) + " pdf decrypt " + kSecDir + name + ".pdf " + out + " --password o", &status);
    ASSERT_EQ(status, 0);
    Sh("qpdf --check " + out, &status);
    EXPECT_EQ(status, 0) << Sh("qpdf --check " + out);
    EXPECT_EQ(Sh("qpdf --show-encryption " + out), "File is not encrypted\n");
    EXPECT_EQ(Streams(out), expected);
    std::remove(out.c_str());
  }
}

// The recipient's side without Ovik: openssl opens the enveloped seed and
// python3-cryptography the first page with the key derived from it.
TEST(PDFEncryptionProbe, CertificateEncryptionOpensWithOpenssl) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf or python3-pikepdf missing";
  for (const char* method : {"--aes128", "--aes256"}) {
    SCOPED_TRACE(method);
    std::string out = Temp("cert.pdf");
    int status = 0;
    Sh(std::string(OVIK_PROBE_PATH) + " pdf encrypt " + kBase + " " + out + " --recipient " + kSecDir + "ee.pem " +
           method,
       &status);
    ASSERT_EQ(status, 0);
    std::string check =
        Sh("/usr/bin/python3 " + kSecDir + "pubsec_check.py " + out + " " + kSecDir + "ee.pem " + kSecDir + "ee.key");
    EXPECT_NE(check.find("content 24\n"), std::string::npos) << check;
    EXPECT_NE(check.find("page BT /F1 24 Tf 72 700 Td (Hello \\(world\\)) Tj ET"), std::string::npos) << check;
    std::string enckey = Sh(std::string(OVIK_PROBE_PATH) + " pdf enckey " + out + " --cert " + kSecDir + "ee.p12:pw");
    size_t at = check.find("key ");
    ASSERT_NE(at, std::string::npos);
    std::string key = check.substr(at + 4, check.find('\n', at) - at - 4);
    EXPECT_NE(enckey.find("file key: " + key + "\n"), std::string::npos) << enckey;
    std::remove(out.c_str());
  }
}

// `pdf sign`: an encrypted input opens with --password and stays
// encrypted; --visible counts pages from 1 as readers do (pikepdf finds the
// widget there); a page the document lacks is refused; --help lists every
// pdf command.
TEST(PDFSignProbe, PasswordVisiblePageAndHelp) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf or python3-pikepdf missing";
  const std::string probe = OVIK_PROBE_PATH, p12 = std::string(OVIK_TEST_DATA_DIR) + "/pdf/signatures/signer.p12:test";
  const std::string out = Temp("signed_enc.pdf");
  int status = -1;
  std::string text = Sh(probe + " pdf sign " + kSecDir + "rc4_128.pdf " + out + " --p12 " + p12 + " --password u", &status);
  EXPECT_EQ(status, 0) << text;
  // Read with the password, the signature covers its revision; its
  // handler is the older one, which the verifier does not check, and the
  // listing says so as `pdf verify` does.
  text = Sh(probe + " pdf signatures " + out + " --password u", &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("covers-revision: yes\n  whole-file: yes\n"), std::string::npos) << text;
  EXPECT_NE(text.find("validate: cannot be checked (The signature cannot be checked: its handler /"),
            std::string::npos)
      << text;
  EXPECT_NE(Sh("qpdf --show-encryption --password=u " + out).find("R = 3"), std::string::npos);

  const std::string pages =
      "/usr/bin/python3 -c 'import pikepdf,sys; p=pikepdf.open(sys.argv[1]); "
      "print([i + 1 for i, g in enumerate(p.pages) if \"/Annots\" in g])' ";
  for (const char* page : {"1", "2"}) {
    SCOPED_TRACE(page);
    text = Sh(probe + " pdf sign " + kBase + " " + out + " --p12 " + p12 + " --visible " + page + ",10,10,60,20", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(Sh(pages + out), "[" + std::string(page) + "]\n");
  }
  for (const char* page : {"0", "3"}) {
    text = Sh(probe + " pdf sign " + kBase + " " + out + " --p12 " + p12 + " --visible " + page + ",10,10,60,20", &status);
    EXPECT_NE(status, 0) << text;
    EXPECT_NE(text.find("no page " + std::string(page)), std::string::npos) << text;
  }
  const std::string help = Sh(probe + " --help");
  for (const char* usage : {"pdf attach IN OUT FILE", "pdf detach IN OUT INDEX", "pdf sign IN OUT --p12 F:PW [--password P]"})
    EXPECT_NE(help.find(usage), std::string::npos) << usage;
  std::remove(out.c_str());
}

// A file whose newest form leaves out the second of two signatures (its
// widget stays on the page): signing it again cannot give a file whose form
// names every signature, and `pdf sign` says so instead of "signed".
TEST(PDFSignProbe, SignatureTheFormDoesNotNameIsReported) {
  const std::string probe = OVIK_PROBE_PATH, p12 = std::string(OVIK_TEST_DATA_DIR) + "/pdf/signatures/signer.p12:test";
  const std::string once = Temp("once.pdf"), twice = Temp("twice.pdf"), cut = Temp("cut.pdf"), out = Temp("again.pdf");
  int status = -1;
  std::string text = Sh(probe + " pdf sign " + kBase + " " + once + " --p12 " + p12 + " --visible 1,10,10,60,20", &status);
  ASSERT_EQ(status, 0) << text;
  text = Sh(probe + " pdf sign " + once + " " + twice + " --p12 " + p12 + " --visible 1,10,40,60,20", &status);
  ASSERT_EQ(status, 0) << text;
  text = Sh(probe + " pdf sign " + twice + " " + out + " --p12 " + p12, &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.rfind("signed: 1", 0), 0u) << text;

  const std::string pdf = StringOf(ReadFileBytes(twice));
  const std::string fields = test::LastGroup(pdf, R"(/Fields\s+(\d+)\s+0\s+R)");
  ASSERT_FALSE(fields.empty());
  const std::string list = test::LastGroup(pdf, "\n" + fields + R"( 0 obj\s*(\[[^\]]*\]))");
  const std::string first = test::LastGroup(list, R"(\[\s*(\d+\s+\d+\s+R))");
  ASSERT_FALSE(first.empty()) << list;
  WriteFileBytes(cut, BytesOf(test::AppendPdfUpdate(pdf, {{std::stoi(fields), "[" + first + "]"}})));
  text = Sh(probe + " pdf signatures " + cut);
  EXPECT_NE(text.find("Signature #2:"), std::string::npos) << text;  // still on the page
  text = Sh(probe + " pdf sign " + cut + " " + out + " --p12 " + p12, &status);
  EXPECT_NE(status, 0) << text;
  EXPECT_EQ(text, "not signed as asked: the output's form names 2 of 3 signatures (3 expected)\n");
  for (const std::string& f : {once, twice, cut, out}) std::remove(f.c_str());
}

// A file whose usage-rights signature lives in the catalog's /Perms, where
// no field of the form holds it: `pdf sign` and `pdf signer` add theirs
// and say so.
TEST(PDFSignProbe, UsageRightsSignatureNeedsNoField) {
  const std::string probe = OVIK_PROBE_PATH, dir = std::string(OVIK_TEST_DATA_DIR) + "/pdf/signatures/";
  std::string text = doctest::OnePage(
      "/Perms << /UR3 << /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Reference [ << /Type "
      "/SigRef /TransformMethod /UR3 /TransformParams << /Type /TransformParams /V /2.2 /Document [/FullSave] >> "
      ">> ] /ByteRange [0 0000000000 0000000000 0000000000] /Contents <" +
      std::string(8192, '0') + "> >> >>");
  const std::string in = Temp("ur3.pdf"), out = Temp("ur3_signed.pdf");
  ASSERT_EQ(test::SignWindowWithOpenssl(text, dir + "signer.pem", dir + "signer.key", in), "");
  WriteFileBytes(in, BytesOf(text));
  for (const std::string& command : {" pdf sign " + in + " " + out + " --p12 " + dir + "signer.p12:test",
                                     " pdf signer " + in + " " + out + " --p12 " + dir + "signer.p12:test --level bes"}) {
    SCOPED_TRACE(command);
    int status = -1;
    const std::string said = Sh(probe + command, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("not signed as asked"), std::string::npos) << said;
    const std::string listed = Sh(probe + " pdf signatures " + out);
    EXPECT_NE(listed.find("Signature #2:"), std::string::npos) << listed;
    std::remove(out.c_str());
  }
  std::remove(in.c_str());
}

}  // namespace
}  // namespace ovik
