// The PDF verifier processor through ovik-probe, on files signed per run
// with the PAdES test PKI (tests/data/pdf/pades/make_pki.sh), checked
// against pdfsig, qpdf, cmp and openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <tuple>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include <stdlib.h>

#include "components/core/sbx_core.h"
#include "components/pdf/pdf_verifier.h"
#include "pdf/document/document_test_support.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/signed_revision.h"
#include "pdf/model/pdf_flate.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "rtl/ades_settings.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "support/pdf_text_edits.h"
#include "test_processor.h"

namespace ovik {
namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

const std::string kProbe = OVIK_PROBE_PATH;
const std::string kPki = OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh";
const std::string kRetoken = OVIK_TEST_DATA_DIR "/components/pdf/retoken.py";
const std::string kMakeRSASHA1 = OVIK_TEST_DATA_DIR "/components/pdf/make_rsa_sha1.py";
const std::string kAddVRITimestamp = OVIK_TEST_DATA_DIR "/components/pdf/add_vri_ts.py";
const std::string kDropDSSCRLs = OVIK_TEST_DATA_DIR "/components/pdf/drop_dss_crls.py";
const std::string kLookalikes = OVIK_TEST_DATA_DIR "/pki/cms/make_signer_lookalikes.py";
const std::string kInput = OVIK_TEST_DATA_DIR "/pdf/files/base.pdf";
const std::string kOffline = " --trust ca.pem --crl ca.crl.der --offline";

class PdfVerifierTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ovik_pdfv_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    std::string out = test::ShellRun("sh " + Q(kPki) + " " + Q(Dir), &status);
    ASSERT_EQ(status, 0) << out;
    // One time-stamped signature, then a second one over it.
    Sign(kInput, "one.pdf", "--tsa-cmd " + Q(TSACommand()));
    Sign(At("one.pdf"), "two.pdf", "--tsa-cmd " + Q(TSACommand()));
    Sign(kInput, "plain.pdf", "");
  }
  static void TearDownTestSuite() { test::ShellRun("rm -rf " + Q(Dir)); }

  static std::string At(const std::string& name) { return Dir + "/" + name; }
  static std::string TSACommand() {
    return "openssl ts -reply -config " + At("ts.cnf") + " -queryfile /dev/stdin -out /dev/stdout 2>/dev/null";
  }
  static std::string Probe(const std::string& args, int* status = nullptr) {
    return test::ShellRun("cd " + Q(Dir) + " && " + kProbe + " " + args, status);
  }
  static void Sign(const std::string& in, const std::string& out, const std::string& options) {
    int status = 0;
    const std::string text =
        Probe("pades sign " + Q(in) + " " + Q(At(out)) + " --p12 signer.p12:pw " + options, &status);
    ASSERT_EQ(status, 0) << text;
  }
  static std::string Verify(const std::string& file, const std::string& options = kOffline) {
    int status = 0;
    const std::string out = Probe("pdf verify " + Q(file) + options, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  // The lines of signature N of a `pdf verify` listing.
  static std::string Block(const std::string& listing, int n) {
    const size_t at = listing.find("Signature " + std::to_string(n) + ":");
    if (at == std::string::npos) return std::string();
    const size_t end = listing.find("\nSignature ", at + 1);
    return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  static bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }
  // The lines of signature n (from 1) of a `pades verify` or `pdf signatures` listing.
  static std::string Section(const std::string& listing, size_t n) {
    const size_t at = listing.find("Signature #" + std::to_string(n) + ":");
    if (at == std::string::npos) return std::string();
    return listing.substr(at, listing.find("\nSignature #", at) - at);
  }
  // How many signatures the application's report shows.
  static size_t ShownInReport(const std::string& page) {
    size_t shown = 0;
    for (size_t at = 0; (at = page.find("<dt>Full Signature Name</dt>", at)) != std::string::npos; ++at) ++shown;
    return shown;
  }
  struct Expected {
    // svtUnknown: the signature cannot be checked, `said` then being why.
    std::string verdict;
    std::string said;  // what `pdf verify` and `pades verify` say of later changes; not checked when empty
    std::string name;
  };
  struct Row {
    std::string name;
    std::string text;
    std::vector<Expected> signatures;
    // pdfsig on the same file: "valid" per signature it lists, in order, or "none".
    std::string pdfsig;
  };
  // The row's file listed alike by `pdf verify`, `pades verify`, `pdf
  // signatures`, the application's report and the verifier, with pdfsig's
  // verdicts beside them.
  static void CheckListing(const Row& r) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.text.find("no /"), std::string::npos);
    WriteFileBytes(At("hidden.pdf"), BytesOf(r.text));
    const std::string out = Verify("hidden.pdf");
    int status = 0;
    const std::string pades = Probe("pades verify hidden.pdf --trust ca.pem --crl ca.crl.der", &status);
    const std::string listed = Probe("pdf signatures hidden.pdf");
    EXPECT_TRUE(Has(out, "Signatures: " + std::to_string(r.signatures.size()) + "\n")) << out;
    bool allValid = true;
    for (size_t i = 0; i < r.signatures.size(); ++i) {
      const Expected& e = r.signatures[i];
      const bool ok = e.verdict == "svtValid";
      allValid = allValid && ok;
      const std::string b = Block(out, int(i)), first = Section(pades, i + 1), line = Section(listed, i + 1);
      EXPECT_TRUE(Has(b, "SignatureValidationResult: " + e.verdict + "\n")) << out;
      EXPECT_TRUE(Has(line, "  name: " + e.name + "\n")) << listed;
      if (e.verdict == "svtUnknown") {
        // The reason may be the last line of its block, whose line end the
        // block leaves out when another signature follows.
        EXPECT_TRUE(Has(b + "\n", "NotChecked: " + e.said + "\n")) << out;
        EXPECT_TRUE(Has(first + "\n", "(cannot be checked): " + e.said + "\n")) << pades;
        EXPECT_TRUE(Has(line, "validate: cannot be checked (" + e.said + ")\n")) << listed;
        continue;
      }
      EXPECT_TRUE(Has(first, ok ? "(valid)" : "(invalid)")) << pades;
      EXPECT_TRUE(Has(line, ok ? "validate: valid\n" : "validate: invalid")) << listed;
      if (!e.said.empty()) {
        EXPECT_TRUE(Has(b, "ChangedAfterSigning: " + e.said)) << out;
        EXPECT_TRUE(Has(first, "changed after signing: " + e.said)) << pades;
      }
    }
    EXPECT_EQ(status, allValid ? 0 : 3) << pades;
    EXPECT_TRUE(Has(out, std::string("AllSignaturesValid: ") + (allValid ? "True" : "False"))) << out;
    const std::string page = Probe("app report --doc hidden.pdf", &status);
    EXPECT_EQ(status, 0) << page;
    EXPECT_EQ(ShownInReport(page), r.signatures.size()) << page;
    CPDFVerifier v(nullptr, nullptr);
    v.SetInputFile(At("hidden.pdf"));
    v.SetOfflineMode(true);
    v.Do_Verify();
    EXPECT_EQ(size_t(v.GetSignatures()->GetCount()), r.signatures.size());
    for (int32_t i = 0; i < v.GetSignatures()->GetCount() && size_t(i) < r.signatures.size(); ++i) {
      CPDFSignature& s = *v.GetSignatures()->GetSignature(i);
      EXPECT_EQ(s.GetSignatureValidationResult() == svtValid, r.signatures[size_t(i)].verdict == "svtValid") << i;
      EXPECT_EQ(s.GetFullSignatureName(), r.signatures[size_t(i)].name) << i;
    }
    // pdfsig's verdicts on the same file, the column above.
    EXPECT_EQ(PdfsigVerdicts(At("hidden.pdf")), r.pdfsig);
  }
  // pdfsig's verdict on each signature it lists, in order ("valid" or
  // "invalid", between spaces), or "none".
  static std::string PdfsigVerdicts(const std::string& file) {
    const std::string shown = test::ShellRun("pdfsig " + Q(file) + " 2>&1");
    std::string verdicts;
    for (size_t at = 0; (at = shown.find("Signature Validation: ", at)) != std::string::npos; ++at)
      verdicts += std::string(verdicts.empty() ? "" : " ") +
                  (shown.compare(at + 22, 18, "Signature is Valid") == 0 ? "valid" : "invalid");
    return verdicts.empty() ? "none" : verdicts;
  }

  // `pdf verify` over the text written as `name`, bounded by a minute (a
  // hang, no more): its output, the exit checked.
  static std::string VerifiedWithinAMinute(const std::string& name, const std::string& text) {
    WriteFileBytes(At(name), BytesOf(text));
    int status = 0;
    const std::string out =
        test::ShellRun("cd " + Q(Dir) + " && timeout 60 " + kProbe + " pdf verify " + name + kOffline, &status);
    EXPECT_EQ(status, 0) << out.substr(0, 2000);
    return out;
  }
  // VerifiedWithinAMinute lists one signature, valid, as pdfsig does.
  static void OneValidWithinAMinute(const std::string& name, const std::string& text) {
    const std::string out = VerifiedWithinAMinute(name, text);
    EXPECT_TRUE(Has(out, "Signatures: 1\n")) << out.substr(0, 2000);
    EXPECT_TRUE(Has(Block(out, 0), "SignatureValidationResult: svtValid\n")) << out.substr(0, 2000);
    EXPECT_EQ(PdfsigVerdicts(At(name)), "valid");
  }

  // The verifier, owned by `owner`, over the file with the bound of the
  // revision reading spent at once.
  static void VerifyWithTheBoundSpent(TsbxCore& owner, CPDFVerifier& spent, const std::string& file,
                                      int64_t limit = 0) {
    owner.OnSupercoreIntercept = [&spent, limit](TObject*, int32_t, const std::string& id, TObject*) {
      if (id == "PDFVerifier.BeforeOpenDocument.PDFDocument")
        spent.GetPDFDocument()->SetSignedDictionaryWorkLimit(limit);
    };
    spent.SetInputFile(file);
    spent.SetOfflineMode(true);
    ASSERT_NO_THROW(spent.Do_Verify());
  }

  static inline std::string Dir;
};

TEST_F(PdfVerifierTest, SignaturesAndChainsAgreeWithPdfsig) {
  const std::string out = Verify("two.pdf");
  const std::string shown = test::ShellRun("pdfsig " + Q(At("two.pdf")));
  for (int i = 0; i < 2; ++i) {
    const std::string b = Block(out, i);
    EXPECT_TRUE(Has(b, "SignatureValidationResult: svtValid")) << out;
    EXPECT_TRUE(Has(b, "ChainValidationResult: cvtValid details 0x0000")) << out;
    EXPECT_FALSE(Has(b, "ValidatedSigningTime: \n")) << out;
    EXPECT_TRUE(Has(b, "result 0 chain cvtValid")) << out;
  }
  EXPECT_TRUE(Has(out, "AllSignaturesValid: True")) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"(Signed Ranges: \[0 - \d+\], \[\d+ - (\d+)\])"))) << shown;
  EXPECT_TRUE(Has(Block(out, 0), "CoverageEndsAt: " + m[1].str() + "\n")) << out;
  EXPECT_EQ(std::regex_search(shown, std::regex("Signature is Valid")), true) << shown;
  // Without trust the chain cannot be valid.
  EXPECT_FALSE(Has(Block(Verify("one.pdf", " --offline"), 0), "cvtValid details")) << out;
}

TEST_F(PdfVerifierTest, RevokedSignerAndFlippedByte) {
  // A copy of the CA revokes the signer: checked now, the chain is invalid
  // for revocation.
  int status = 0;
  std::string out = test::ShellRun("cd " + Q(Dir) + " && rm -rf rev && mkdir rev && cp index.txt crlnumber ca.cnf rev/ && cd rev &&"
                          " openssl ca -config ca.cnf -keyfile ../ca.key -cert ../ca.pem -revoke ../signer.pem"
                          " -crl_reason keyCompromise && openssl ca -config ca.cnf -gencrl -keyfile ../ca.key"
                          " -cert ../ca.pem -out rev.pem && openssl crl -in rev.pem -outform DER -out ../rev.crl.der",
                          &status);
  ASSERT_EQ(status, 0) << out;
  out = Verify("plain.pdf", " --trust ca.pem --crl rev.crl.der --offline");
  EXPECT_TRUE(Has(out, "ChainValidationResult: cvtInvalid details 0x0002")) << out;
  EXPECT_TRUE(Has(Verify("plain.pdf"), "ChainValidationResult: cvtValid")) << out;

  ByteArray file = ReadFileBytes(At("plain.pdf"));
  file[300] ^= 1;
  WriteFileBytes(At("flipped.pdf"), file);
  out = Verify("flipped.pdf");
  EXPECT_TRUE(Has(out, "SignatureValidationResult: svtCorrupted")) << out;
  EXPECT_TRUE(Has(out, "AllSignaturesValid: False")) << out;
}

TEST_F(PdfVerifierTest, OnlyTimeStampingAuthoritiesProveATime) {
  struct Case {
    const char* name;
    const char* args;
    bool proven;
  };
  const Case cases[] = {
      {"genuine", "resign tsa.pem tsa.key", true},
      {"not a time-stamping certificate", "resign faketsa.pem faketsa.key", false},
      {"flipped token signature", "flip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const std::string made =
        test::ShellRun("cd " + Q(Dir) + " && /usr/bin/python3 " + Q(kRetoken) + " one.pdf ts.pdf " + c.args, &status);
    ASSERT_EQ(status, 0) << made;
    const std::string out = Verify("ts.pdf");
    EXPECT_TRUE(Has(out, "SignatureValidationResult: svtValid")) << out;
    EXPECT_EQ(!Has(out, "ValidatedSigningTime: \n"), c.proven) << out;
    EXPECT_EQ(Has(out, " result 0 chain"), c.proven) << out;
  }
}

TEST_F(PdfVerifierTest, LongTermLevelNeedsEverythingUsedInTheDocument) {
  Sign(kInput, "lt.pdf", "--trust ca.pem --crl ca.crl.der --vri --tsa-cmd " + Q(TSACommand()));
  EXPECT_TRUE(Has(Verify("lt.pdf"), "Level: pslLTV"));
  // An OCSP response the document does not hold is preferred by the check.
  const std::string out = Verify("lt.pdf", kOffline + " --ocsp signer.ocsp.der");
  EXPECT_TRUE(Has(out, "Level: pslBES")) << out;
  EXPECT_TRUE(Has(out, "ChainValidationResult: cvtValid")) << out;
  // Validation data only in the DSS (an LT update), then the CRL the check
  // used taken out of the DSS by a later revision: the chain still validates
  // with the CRL known, the long-term level goes.
  Sign(kInput, "t.pdf", "--trust ca.pem --tsa-cmd " + Q(TSACommand()));
  int status = 0;
  const std::string updated = Probe("pdf update t.pdf tlt.pdf 0 --kind lt --crl ca.crl.der --trust ca.pem", &status);
  ASSERT_EQ(status, 0) << updated;
  EXPECT_TRUE(Has(Verify("tlt.pdf"), "Level: pslLTV"));
  const std::string made =
      test::ShellRun("cd " + Q(Dir) + " && /usr/bin/python3 " + Q(kDropDSSCRLs) + " tlt.pdf trimmed.pdf", &status);
  ASSERT_EQ(status, 0) << made;
  const std::string trimmed = Verify("trimmed.pdf");
  EXPECT_TRUE(Has(trimmed, "Level: pslBES")) << trimmed;
  EXPECT_TRUE(Has(trimmed, "SignatureValidationResult: svtValid")) << trimmed;
  EXPECT_TRUE(Has(trimmed, "ChainValidationResult: cvtValid")) << trimmed;
  // No signature time-stamp, no long-term level.
  Sign(kInput, "lt0.pdf", "--trust ca.pem --crl ca.crl.der --vri");
  EXPECT_TRUE(Has(Verify("lt0.pdf"), "Level: pslBES"));
}

TEST_F(PdfVerifierTest, SignedRevisionsAndCoverage) {
  int status = 0;
  std::string out = Probe("pdf revision two.pdf 0 rev0.pdf", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string shown = test::ShellRun("pdfsig " + Q(At("two.pdf")));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"(Signed Ranges: \[0 - \d+\], \[\d+ - (\d+)\])"))) << shown;
  out = test::ShellRun("head -c " + m[1].str() + " " + Q(At("two.pdf")) + " | cmp - " + Q(At("rev0.pdf")), &status);
  EXPECT_EQ(status, 0) << out;
  const std::string listing = Verify("two.pdf");
  EXPECT_TRUE(Has(Block(listing, 0), "CoverageEndsAt: " + m[1].str())) << listing;
  EXPECT_LT(std::stoll(m[1].str()), int64_t(ReadFileBytes(At("two.pdf")).size()));
  out = Probe("pdf revision two.pdf 2 rev2.pdf", &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(Has(out, "Index out of bounds")) << out;
}

// An update that replaces page 1's content stream after signing: the value
// stays valid, and `pdf verify` (the component's record) and `pades verify`
// say per signature that the document was changed after signing and which
// revision follows; the newest signature of two.pdf says nothing.
TEST_F(PdfVerifierTest, ChangesAfterSigningAreStatedPerSignature) {
  const std::string signedText = StringOf(ReadFileBytes(At("plain.pdf")));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(signedText, m, std::regex(R"(/Contents\s+(\d+)\s+0\s+R)"))) << "no page content";
  const std::string changed = test::AppendPdfUpdate(
      signedText, {{std::stoi(m[1]), "<< /Length 18 >>\nstream\nBT (changed) Tj ET\nendstream"}});
  WriteFileBytes(At("changed.pdf"), BytesOf(changed));
  const std::string expected = "The document was changed after it was signed: revision 3 follows the signed revision 2";
  const std::string out = Verify("changed.pdf");
  EXPECT_TRUE(Has(Block(out, 0), "SignatureValidationResult: svtValid")) << out;
  EXPECT_TRUE(Has(Block(out, 0), "ChangedAfterSigning: " + expected)) << out;
  int status = 0;
  const std::string pades = Probe("pades verify changed.pdf --trust ca.pem --crl ca.crl.der", &status);
  EXPECT_TRUE(Has(pades, "  changed after signing: " + expected)) << pades;
  const std::string shown = test::ShellRun("pdfsig " + Q(At("changed.pdf")));
  EXPECT_TRUE(Has(shown, "Not total document signed")) << shown;

  const std::string two = Verify("two.pdf");
  EXPECT_TRUE(Has(Block(two, 0), "ChangedAfterSigning: The document was changed after it was signed: revision 3 "
                                 "follows the signed revision 2")) << two;
  EXPECT_FALSE(Has(Block(two, 1), "ChangedAfterSigning")) << two;
  EXPECT_FALSE(Has(Block(Verify("plain.pdf"), 0), "ChangedAfterSigning")) << out;
}

// The signature dictionary of a file signed once, as written: its object
// number and its body.
std::pair<int, std::string> SignatureObject(const std::string& text) {
  const size_t range = text.find("/ByteRange");
  const size_t obj = text.rfind(" 0 obj", range);
  if (range == std::string::npos || obj == std::string::npos) return {0, ""};
  const size_t line = text.find_last_of("\r\n", obj) + 1;
  size_t body = obj + 6;
  while (body < text.size() && (text[body] == '\r' || text[body] == '\n' || text[body] == ' ')) ++body;
  size_t end = text.find("endobj", range);
  while (end > body && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  return {std::stoi(text.substr(line, obj - line)), text.substr(body, end - body)};
}

// A later update writes the signature dictionary again, elsewhere in the
// file: byte for byte, the signature is judged from the revision it signed
// (valid, coverage ending there, the update stated, as pdfsig says); with
// its /Contents changed, or with a gap 21 KB wider than /Contents (a
// wrapping attack whose ranges still hash to the signed bytes), it is not
// valid in `pdf verify` and `pades verify` alike.
TEST_F(PdfVerifierTest, SignatureJudgedFromTheRevisionItSigned) {
  const std::string signedText = StringOf(ReadFileBytes(At("plain.pdf")));
  const auto [number, body] = SignatureObject(signedText);
  ASSERT_FALSE(body.empty());
  const size_t padding = body.find("000>");
  ASSERT_NE(padding, std::string::npos) << "no zero padding in /Contents";
  std::string changedBody = body;
  changedBody[padding] = '1';

  std::smatch m;
  ASSERT_TRUE(std::regex_search(signedText, m, std::regex(R"(/ByteRange\s*(\[\s*0\s+(\d+)\s+(\d+)\s+(\d+)\s*\]\s*))")));
  const size_t a = std::stoul(m[2]), b = std::stoul(m[3]), tail = std::stoul(m[4]);
  ASSERT_EQ(b + tail, signedText.size());
  const std::string pad(21000, ' ');
  std::string moved = signedText.substr(b);
  const size_t at = size_t(m.position(1)) - b;
  std::string widened = "[0 " + std::to_string(a) + " " + std::to_string(b + moved.size() + pad.size()) + " " +
                        std::to_string(tail) + "]";
  ASSERT_LE(widened.size(), size_t(m.length(1)));
  widened.resize(size_t(m.length(1)), ' ');
  moved.replace(at, widened.size(), widened);
  const std::string wrapped = signedText.substr(0, b) + moved + pad + signedText.substr(b);

  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"written again byte for byte", test::AppendPdfUpdate(signedText, {{number, body}}), true},
      {"written again with another /Contents", test::AppendPdfUpdate(signedText, {{number, changedBody}}), false},
      {"gap wider than /Contents", wrapped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(At("judged.pdf"), BytesOf(c.text));
    const std::string out = Verify("judged.pdf");
    int status = 0;
    const std::string pades = Probe("pades verify judged.pdf --trust ca.pem --crl ca.crl.der", &status);
    if (c.valid) {
      EXPECT_TRUE(Has(out, "SignatureValidationResult: svtValid")) << out;
      EXPECT_TRUE(Has(out, "CoverageEndsAt: " + std::to_string(signedText.size()) + "\n")) << out;
      EXPECT_TRUE(Has(out, "ChangedAfterSigning: The document was changed after it was signed: revision 3 follows "
                           "the signed revision 2")) << out;
      EXPECT_TRUE(Has(pades, "(valid)")) << pades;
      EXPECT_TRUE(Has(pades, "changed after signing: The document was changed after it was signed: revision 3"))
          << pades;
      EXPECT_EQ(status, 0) << pades;
      const std::string shown = test::ShellRun("pdfsig " + Q(At("judged.pdf")) + " 2>&1");
      EXPECT_TRUE(Has(shown, "Signature is Valid.")) << shown;
      EXPECT_TRUE(Has(shown, "Not total document signed")) << shown;
    } else {
      EXPECT_TRUE(Has(out, "SignatureValidationResult: svtCorrupted")) << out;
      EXPECT_TRUE(Has(out, "CoverageEndsAt: -1\n")) << out;
      const std::string said = "The document was changed after it was signed: the byte ranges do not cover a "
                               "revision with only this signature's /Contents left out";
      EXPECT_TRUE(Has(out, "ChangedAfterSigning: " + said)) << out;
      EXPECT_TRUE(Has(pades, "(invalid)")) << pades;
      EXPECT_TRUE(Has(pades, "changed after signing: " + said)) << pades;
      EXPECT_EQ(status, 3) << pades;
    }
  }
  // Of two signatures, the first one's dictionary written again by a later
  // update: the list keeps the order of the revisions they signed.
  const std::string twoText = StringOf(ReadFileBytes(At("two.pdf")));
  const auto [first, firstBody] = SignatureObject(twoText);
  WriteFileBytes(At("judged.pdf"), BytesOf(test::AppendPdfUpdate(twoText, {{first, firstBody}})));
  const std::string two = Verify("judged.pdf");
  EXPECT_TRUE(Has(Block(two, 0), "field Signature1")) << two;
  EXPECT_TRUE(Has(Block(two, 0), "revisions 3 to 4 follow the signed revision 2")) << two;
  EXPECT_TRUE(Has(Block(two, 1), "SignatureValidationResult: svtValid")) << two;
}

// The signature field of SignedForm, object 4; its value is object 5.
const std::string kSignedField =
    "<< /FT /Sig /T (Signature1) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132 >>";

// A signature dictionary that says who signed, when, where and why, its
// window empty, with the given /Reference entry.
std::string UnsignedDictionary(const std::string& reference = "") {
  return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Name (Signer) /M (D:20260101120000Z) "
         "/Reason (Approved) /Location (Office) /ContactInfo (office@example.com)" + reference +
         " /ByteRange [0 0000000000 0000000000 0000000000] /Contents <" + std::string(8192, '0') + "> >>";
}

// The text with its first signature window from offset `from` on signed by
// openssl with the test signer; empty when that fails.
std::string SignedByOpenssl(const std::string& dir, std::string text, size_t from = 0) {
  const std::string failed =
      test::SignWindowWithOpenssl(text, dir + "/signer.pem", dir + "/signer.key", dir + "/form", from);
  return failed.empty() ? text : std::string();
}

// A form of one signature field whose dictionary says who signed, when,
// where and why, its window signed by openssl with the test signer. With
// `certify`, a certification signature whose transform parameters are
// object 6 of their own, the first of a chain of `chain` objects each
// reaching the next.
std::string SignedForm(const std::string& dir, bool certify, int chain = 1) {
  const std::string reference =
      certify ? " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams 6 0 R >>]" : "";
  std::vector<std::string> more = {kSignedField, UnsignedDictionary(reference)};
  for (int i = 0; certify && i < chain; ++i)
    more.push_back(std::string(i == 0 ? "<< /Type /TransformParams /P 2 /V /1.2" : "<<") +
                   (i + 1 < chain ? " /Next " + std::to_string(7 + i) + " 0 R >>" : " >>"));
  return SignedByOpenssl(dir, doctest::OnePage(std::string("/AcroForm << /Fields [4 0 R] /SigFlags 3 >>") +
                                                   (certify ? " /Perms << /DocMDP 5 0 R >>" : ""),
                                               more));
}

// A catalog whose form lists the given fields.
std::string CatalogOfFields(const std::string& fields) {
  return "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] /SigFlags 3 >> >>";
}

// The field of signature n (from 2) that SignedForm's file gets by
// WithSignature: object 2n + 2, its value object 2n + 3.
std::string NthField(int n) {
  return "<< /FT /Sig /T (Signature" + std::to_string(n) + ") /V " + std::to_string(2 * n + 3) +
         " 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132 >>";
}

// A plain SignedForm file with signatures 2 to n added, each in a revision
// of its own that puts its field in the form and is signed by openssl.
std::string SignedForms(const std::string& dir, int n) {
  std::string text = SignedForm(dir, false), fields = "4 0 R";
  for (int k = 2; k <= n && !text.empty(); ++k) {
    fields += " " + std::to_string(2 * k + 2) + " 0 R";
    const std::string more = test::AppendPdfUpdate(
        text, {{1, CatalogOfFields(fields)}, {2 * k + 2, NthField(k)}, {2 * k + 3, UnsignedDictionary()}});
    text = SignedByOpenssl(dir, more, text.size());
  }
  return text;
}

// Later revisions over one signed file: an entry of the signature
// dictionary changed, taken out or added, a new field whose dictionary
// copies the signed one's ranges and /Contents (alone, or beside the
// signed field), the dictionary written again byte for byte or in an
// equal form, and a certification signature's transform parameters
// changed. Only what the signed revision holds reads valid, in `pdf
// verify`, `pades verify` and `pdf signatures` alike; the report and the
// verifier show the signed values, never the later ones. A dictionary
// made one that does not read as a signature (its ranges or /Contents
// broken, the field's value a direct copy, a certification's reference
// made FieldMDP, the object no dictionary at all) leaves the signature
// listed and judged all the same; a direct copy in a field that no
// revision signed, or a copy whose ranges do not read, is listed, cannot
// be checked.
TEST_F(PdfVerifierTest, SignatureDictionaryChangedOrAddedAfterSigning) {
  const std::string plain = SignedForm(Dir, false), certified = SignedForm(Dir, true);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(certified.empty());
  const std::string body = SignatureObject(plain).second, certifiedBody = SignatureObject(certified).second;
  ASSERT_NE(body.find("/Reason (Approved)"), std::string::npos) << body;
  // The entries as signed: "/ByteRange [0 a b c]" and "/Contents <...>".
  auto entry = [&](const std::string& key, char close) {
    const size_t at = body.find(key);
    return at == std::string::npos ? key : body.substr(at, body.find(close, at) + 1 - at);
  };
  const std::string ranges = entry("/ByteRange", ']'), contents = entry("/Contents", '>');
  auto edited = [](std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
      const size_t at = text.find(from);
      if (at == std::string::npos) return std::string("no " + from);
      text.replace(at, from.size(), to);
    }
    return text;
  };
  auto rewritten = [&](const std::vector<std::pair<std::string, std::string>>& edits,
                       std::vector<std::pair<int, std::string>> more = {}) {
    more.insert(more.begin(), {5, edited(body, edits)});
    return test::AppendPdfUpdate(plain, more);
  };
  const std::string forged = edited(body, {{"(Approved)", "(Rejected)"}, {"D:20260101", "D:20200101"}});
  const std::string field = "<< /FT /Sig /T (Forged) /V 8 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R "
                            "/F 132 >>";
  auto direct = [&](const std::string& value) { return edited(kSignedField, {{"5 0 R", value}}); };
  const auto form = CatalogOfFields;
  const std::string params = "<< /Type /TransformParams /P 2 /V /1.2 >>";
  const std::string follows = "The document was changed after it was signed: revision 2 follows the signed revision 1";
  const std::string added = "The signature dictionary was added after signing: the signed revision 1 does not hold it";
  auto changed = [](const std::string& entries) {
    return "The signature dictionary was changed after it was signed: " + entries + " from the dictionary in the "
           "signed revision 1";
  };
  const std::string uncompared = "The signature dictionary cannot be compared with the one in the signed revision 1";
  struct Row {
    std::string name;
    std::string text;
    // Per signature: `pdf verify`'s verdict and what it says of later changes.
    std::vector<std::pair<std::string, std::string>> verdicts;
  };
  const std::string corrupted = "svtCorrupted", valid = "svtValid";
  const Row rows[] = {
      {"/Reason changed", rewritten({{"(Approved)", "(Rejected)"}}), {{corrupted, changed("/Reason differs")}}},
      {"/M changed", rewritten({{"D:20260101", "D:20200101"}}), {{corrupted, changed("/M differs")}}},
      {"/Name changed", rewritten({{"(Signer)", "(Someone Else)"}}), {{corrupted, changed("/Name differs")}}},
      {"/Location changed", rewritten({{"(Office)", "(Elsewhere)"}}), {{corrupted, changed("/Location differs")}}},
      {"/ContactInfo changed", rewritten({{"office@", "other@"}}), {{corrupted, changed("/ContactInfo differs")}}},
      {"/Reason taken out", rewritten({{"/Reason (Approved)", ""}}), {{corrupted, changed("/Reason differs")}}},
      {"/Cert added", rewritten({{"/ByteRange", "/Cert <30820001> /ByteRange"}}), {{corrupted, changed("/Cert differs")}}},
      {"/SubFilter changed", rewritten({{"adbe.pkcs7.detached", "ETSI.CAdES.detached"}}), {{"", ""}}},
      {"two entries changed", rewritten({{"(Approved)", "(Rejected)"}, {"(Office)", "(Elsewhere)"}}),
       {{corrupted, changed("/Reason, /Location differ")}}},
      {"written again byte for byte", rewritten({}), {{valid, follows}}},
      {"written again in an equal form",
       rewritten({{"/Adobe.PPKLite", "/Adobe#2EPPKLite"},
                  {"/Name (Signer)", "/Name <5369676E6572>"},
                  {"/Reason (Approved)", "\n  /Reason 7 0 R"},
                  {"/ByteRange [0 ", "/ByteRange [ 0.0  "},
                  {"office@example.com", "office\\100example.com"}},
                 {{7, "(Approved)"}}),
       {{valid, follows}}},
      {"a new field with a copied dictionary", test::AppendPdfUpdate(plain, {{1, form("9 0 R")}, {8, forged}, {9, field}}),
       {{corrupted, "The signature was hidden after it was signed: its field was taken out of the form by a later "
                    "revision, while the signed revision 1 holds it"},
        {corrupted, added}}},
      {"both fields", test::AppendPdfUpdate(plain, {{1, form("4 0 R 9 0 R")}, {8, forged}, {9, field}}),
       {{valid, follows}, {corrupted, added}}},
      {"certification: transform parameters changed",
       test::AppendPdfUpdate(certified, {{6, "<< /Type /TransformParams /P 3 /V /1.2 >>"}}),
       {{corrupted, changed("/Reference differs")}}},
      {"certification: transform parameters written again", test::AppendPdfUpdate(certified, {{6, params}}),
       {{valid, follows}}},
      {"/ByteRange null", rewritten({{ranges, "/ByteRange null"}}), {{corrupted, changed("/ByteRange differs")}}},
      {"/ByteRange taken out", rewritten({{ranges, ""}}), {{corrupted, changed("/ByteRange differs")}}},
      {"/ByteRange of three numbers", rewritten({{ranges, ranges.substr(0, ranges.rfind(' ')) + "]"}}),
       {{corrupted, changed("/ByteRange differs")}}},
      {"/Contents taken out", rewritten({{contents, ""}}), {{corrupted, changed("/Contents differs")}}},
      {"/Contents null", rewritten({{contents, "/Contents null"}}), {{corrupted, changed("/Contents differs")}}},
      {"the field's value an equal direct copy", test::AppendPdfUpdate(plain, {{4, direct(body)}}),
       {{valid, follows}}},
      {"the field's value a changed direct copy",
       test::AppendPdfUpdate(plain, {{4, direct(edited(body, {{"(Approved)", "(Rejected)"}}))}}),
       {{corrupted, changed("/Reason differs")}}},
      {"the dictionary's object made null", test::AppendPdfUpdate(plain, {{5, "null"}}), {{corrupted, uncompared}}},
      {"certification: the reference made FieldMDP",
       test::AppendPdfUpdate(certified, {{5, edited(certifiedBody, {{"/DocMDP", "/FieldMDP"}})}}),
       {{corrupted, changed("/Reference differs")}}},
      {"a new field with a broken copy",
       test::AppendPdfUpdate(plain, {{1, form("4 0 R 9 0 R")}, {8, edited(forged, {{ranges, "/ByteRange null"}})},
                                     {9, field}}),
       {{valid, follows},
        {"svtUnknown", "The signature cannot be checked: the signature dictionary has no /ByteRange array, so it "
                       "tells no bytes that were signed"}}},
      {"a new field with a direct copy",
       test::AppendPdfUpdate(plain, {{1, form("4 0 R 9 0 R")}, {9, edited(field, {{"8 0 R", body}})}}),
       {{valid, follows},
        {"svtUnknown", "The signature cannot be checked: the field's value is a signature dictionary written in the "
                       "field, not an object of its own"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.text.rfind("no ", 0), std::string::npos) << r.text;
    WriteFileBytes(At("later.pdf"), BytesOf(r.text));
    const std::string out = Verify("later.pdf");
    int status = 0;
    const std::string pades = Probe("pades verify later.pdf --trust ca.pem --crl ca.crl.der", &status);
    const std::string listed = Probe("pdf signatures later.pdf");
    EXPECT_TRUE(Has(out, "Signatures: " + std::to_string(r.verdicts.size()) + "\n")) << out;
    bool allValid = true;
    for (size_t i = 0; i < r.verdicts.size(); ++i) {
      const auto& [verdict, said] = r.verdicts[i];
      const bool ok = verdict == valid;
      allValid = allValid && ok;
      const std::string b = Block(out, int(i)), first = Section(pades, i + 1), line = Section(listed, i + 1);
      if (verdict.empty()) {  // refused by the handler on its own, whatever the verdict's name
        EXPECT_FALSE(Has(b, "SignatureValidationResult: svtValid")) << out;
        EXPECT_FALSE(Has(first, "(valid)")) << pades;
        continue;
      }
      if (verdict == "svtUnknown") {  // cannot be checked, `said` being why
        EXPECT_TRUE(Has(b, "NotChecked: " + said + "\n")) << out;
        EXPECT_TRUE(Has(first, "(cannot be checked): " + said + "\n")) << pades;
        EXPECT_TRUE(Has(line, "validate: cannot be checked (" + said + ")\n")) << listed;
        continue;
      }
      EXPECT_TRUE(Has(b, "SignatureValidationResult: " + verdict + "\n")) << out;
      EXPECT_TRUE(Has(b, "ChangedAfterSigning: " + said)) << out;
      EXPECT_TRUE(Has(first, ok ? "(valid)" : "(invalid)")) << pades;
      EXPECT_TRUE(Has(first, "changed after signing: " + said)) << pades;
      EXPECT_TRUE(Has(line, ok ? "validate: valid\n" : "validate: invalid")) << listed;
    }
    EXPECT_EQ(status, allValid ? 0 : 3) << pades;
    EXPECT_TRUE(Has(out, std::string("AllSignaturesValid: ") + (allValid ? "True" : "False"))) << out;
    // The report shows each signature, but neither it nor the verifier's records show a later value.
    const std::string page = Probe("app report --doc later.pdf", &status);
    EXPECT_EQ(status, 0) << page;
    EXPECT_EQ(ShownInReport(page), r.verdicts.size()) << page;
    EXPECT_FALSE(Has(page, "Rejected")) << page;
    EXPECT_FALSE(Has(page, "2020-01-01")) << page;
    EXPECT_FALSE(Has(page, "Elsewhere")) << page;
    CPDFVerifier v(nullptr, nullptr);
    v.SetInputFile(At("later.pdf"));
    v.SetOfflineMode(true);
    v.Do_Verify();
    EXPECT_EQ(size_t(v.GetSignatures()->GetCount()), r.verdicts.size());
    if (size_t(v.GetSignatures()->GetCount()) != r.verdicts.size()) continue;
    for (int32_t i = 0; i < v.GetSignatures()->GetCount(); ++i) {
      CPDFSignature& s = *v.GetSignatures()->GetSignature(i);
      // Nothing the signed revision holds is shown for a dictionary it does not hold or that cannot be compared.
      const bool copy = r.verdicts[size_t(i)].second == added || r.verdicts[size_t(i)].second == uncompared ||
                        r.verdicts[size_t(i)].first == "svtUnknown";
      EXPECT_EQ(s.GetReason(), copy ? "" : "Approved") << i;
      EXPECT_EQ(s.GetClaimedSigningTime().rfind("2020", 0), std::string::npos) << s.GetClaimedSigningTime();
    }
  }
}

// Genuine signatures a later revision hides from the form, beside pdfsig's
// verdict on each file: every signature a signed revision holds is listed
// by `pdf verify`, `pades verify`, `pdf signatures`, the verifier and the
// report, under the field that revision signed, valid or not valid with a
// sentence saying how it was hidden. Over an openssl-signed seed whose
// field takes /FT from its parent, one signature (its /V, /FT or field
// taken away, the field made a stream, /FT moved to a new parent, /V
// null, the ranges broken behind a decoy field, which is listed too, and
// 1,500 "%%EOF" lines in a stream), two signatures (one's /V taken out or pointed at the
// other's dictionary, the second's field taken out of the form) and 30
// (the 15th's /V taken out).
TEST_F(PdfVerifierTest, SignaturesHiddenByLaterRevisionsAreListed) {
  const std::string plain = SignedForm(Dir, false), two = SignedForms(Dir, 2), many = SignedForms(Dir, 30);
  const std::string inherited = SignedByOpenssl(
      Dir, doctest::OnePage("/AcroForm << /Fields [4 0 R] /SigFlags 3 >>",
                            {"<< /FT /Sig /T (Form) /Kids [6 0 R] >>", UnsignedDictionary(),
                             "<< /T (Signature1) /Parent 4 0 R /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] "
                             "/P 3 0 R /F 132 >>"}));
  ASSERT_FALSE(plain.empty() || two.empty() || many.empty() || inherited.empty());
  const std::string body = SignatureObject(plain).second;
  auto edited = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? "no " + from : text.replace(at, from.size(), to);
  };
  const std::string ranges = body.substr(body.find("/ByteRange"), body.find(']', body.find("/ByteRange")) + 1 -
                                                                      body.find("/ByteRange"));
  std::string markers;
  for (int i = 0; i < 1500; ++i) markers += "%%EOF\n";
  const std::string decoy = "<< /FT /Sig /T (Decoy) /V 8 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R "
                            "/F 132 >>";
  const std::string stream = "<< /Length " + std::to_string(markers.size()) + " >>\nstream\n" + markers + "endstream";
  auto hidden = [](const std::string& how, int revision = 1) {
    return "The signature was hidden after it was signed: " + how + " by a later revision, while the signed "
           "revision " + std::to_string(revision) + " holds it";
  };
  const std::string valid = "svtValid", corrupted = "svtCorrupted";
  std::vector<Row> rows = {
      {"a parent field holds /FT", inherited, {{valid, "", "Form.Signature1"}}, "valid"},
      {"/V taken out", test::AppendPdfUpdate(plain, {{4, edited(kSignedField, "/V 5 0 R ", "")}}),
       {{corrupted, hidden("its field's value was taken out"), "Signature1"}}, "none"},
      {"/FT made /Tx", test::AppendPdfUpdate(plain, {{4, edited(kSignedField, "/FT /Sig", "/FT /Tx")}}),
       {{corrupted, hidden("its field was made no signature field"), "Signature1"}}, "none"},
      {"/FT taken out", test::AppendPdfUpdate(plain, {{4, edited(kSignedField, "/FT /Sig ", "")}}),
       {{corrupted, hidden("its field was made no signature field"), "Signature1"}}, "none"},
      {"/FT moved to a new parent",
       test::AppendPdfUpdate(plain, {{1, CatalogOfFields("9 0 R")},
                                     {4, edited(kSignedField, "/FT /Sig ", "/Parent 9 0 R ")},
                                     {9, "<< /FT /Sig /T (Form) /Kids [4 0 R] >>"}}),
       {{valid, "The document was changed after it was signed: revision 2 follows the signed revision 1",
         "Form.Signature1"}},
       "valid"},
      {"the field taken out of /Fields", test::AppendPdfUpdate(plain, {{1, CatalogOfFields("")}}),
       {{corrupted, hidden("its field was taken out of the form"), "Signature1"}}, "none"},
      {"the field made a stream", test::AppendPdfUpdate(plain, {{4, "<< /Length 0 >>\nstream\n\nendstream"}}),
       {{corrupted, hidden("its field was replaced by an object that is no field"), "Signature1"}}, "none"},
      {"/V null", test::AppendPdfUpdate(plain, {{4, edited(kSignedField, "5 0 R", "null")}}),
       {{corrupted, "The signature dictionary cannot be compared with the one in the signed revision 1", "Signature1"}},
       "none"},
      {"/ByteRange null behind a decoy field and 1,500 \"%%EOF\" lines in a stream",
       test::AppendPdfUpdate(plain, {{1, CatalogOfFields("9 0 R 4 0 R")},
                                     {5, edited(body, ranges, "/ByteRange null")},
                                     {8, edited(body, ranges, "/ByteRange null")},
                                     {9, decoy},
                                     {10, stream}}),
       {{corrupted,
         "The signature dictionary was changed after it was signed: /ByteRange differs from the dictionary in the "
         "signed revision 1",
         "Signature1"},
        {"svtUnknown",
         "The signature cannot be checked: the signature dictionary has no /ByteRange array, so it tells no bytes "
         "that were signed",
         "Decoy"}},
       "invalid invalid"},
      {"two: the first's /V taken out", test::AppendPdfUpdate(two, {{4, edited(kSignedField, "/V 5 0 R ", "")}}),
       {{corrupted, hidden("its field's value was taken out"), "Signature1"}, {valid, "", "Signature2"}}, "valid"},
      {"two: the first's /V the second's dictionary",
       test::AppendPdfUpdate(two, {{4, edited(kSignedField, "5 0 R", "7 0 R")}}),
       {{corrupted, "The signature dictionary was added after signing: the signed revision 1 does not hold it",
         "Signature1"},
        {valid, "", "Signature2"}},
       "valid valid"},
      {"two: the second's field taken out of /Fields", test::AppendPdfUpdate(two, {{1, CatalogOfFields("4 0 R")}}),
       {{valid, "", "Signature1"}, {corrupted, hidden("its field was taken out of the form", 2), "Signature2"}},
       "valid"},
  };
  {
    Row r{"30 signatures, the 15th's /V taken out",
          test::AppendPdfUpdate(many, {{32, edited(NthField(15), "/V 33 0 R ", "")}}),
          {},
          ""};
    for (int k = 1; k <= 30; ++k) {
      const std::string name = "Signature" + std::to_string(k);
      r.signatures.push_back(k == 15 ? Expected{corrupted, hidden("its field's value was taken out", 15), name}
                                     : Expected{valid, "", name});
      if (k != 15) r.pdfsig += std::string(r.pdfsig.empty() ? "" : " ") + "valid";
    }
    rows.push_back(r);
  }
  for (const Row& r : rows) CheckListing(r);
  // The first of two signatures' /V made null, read by the verifier with the
  // bound of the revision reading spent at once: the first's field holds no
  // dictionary to name a handler, and it reads not valid; the verification
  // goes on to its end and judges the second (which, under that bound,
  // cannot be compared either).
  WriteFileBytes(At("hidden.pdf"), BytesOf(test::AppendPdfUpdate(two, {{4, edited(kSignedField, "5 0 R", "null")}})));
  TsbxCore owner;
  CPDFVerifier spent(&owner, nullptr);
  VerifyWithTheBoundSpent(owner, spent, At("hidden.pdf"));
  ASSERT_EQ(spent.GetSignatures()->GetCount(), 2);
  std::map<std::string, int> verdicts;
  for (int32_t i = 0; i < 2; ++i) {
    CPDFSignature& s = *spent.GetSignatures()->GetSignature(i);
    verdicts[s.GetFullSignatureName()] = s.GetSignatureValidationResult();
  }
  EXPECT_EQ(verdicts, (std::map<std::string, int>{{"Signature1", svtCorrupted}, {"Signature2", svtCorrupted}}));
  EXPECT_FALSE(spent.GetAllSignaturesValid());
}

// How a later revision writes its cross-reference section: a table whose
// /Prev is the last section, one whose /Prev skips the revision before it
// (to the first section), a complete table with no /Prev, an xref stream, a
// table naming an xref stream of the same objects in /XRefStm, and a table
// the last "startxref" misses, so that the file is rebuilt by a scan.
enum class Chain { Prev, SkipSigned, Complete, Stream, Hybrid, Rebuilt };

// The offsets the text's "startxref" lines name, in file order.
std::vector<size_t> StartXRefs(const std::string& text) {
  std::vector<size_t> at;
  const std::regex re(R"(startxref\s+(\d+))");
  for (std::sregex_iterator i(text.begin(), text.end(), re), e; i != e; ++i) at.push_back(std::stoul((*i)[1]));
  return at;
}

// The text with its last "startxref" naming two bytes past its section, so
// that the file is read by a rebuild.
std::string LastStartXRefTwoBytesOff(std::string text) {
  const size_t digits = text.rfind("startxref\n") + 10, past = text.find('\n', digits);
  return text.replace(digits, past - digits, std::to_string(std::stoul(text.substr(digits, past - digits)) + 2));
}

// The text, one revision, laid out as a linearized file is: a first-page
// section listing nothing written after the header, its /Prev naming the
// main section, and the last startxref naming it.
std::string FirstPageSectionFirst(std::string text) {
  const size_t header = text.find('\n') + 1, main = text.rfind("xref\n0 ");
  const std::string first = "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size " +
                            test::LastGroup(text, R"(/Size\s+(\d+))") +
                            " /Root 1 0 R /Prev 0000000000 >>\nstartxref\n0\n%%EOF\n";
  const size_t shift = first.size();
  for (size_t at = main; (at = text.find(" 00000 n\r\n", at)) != std::string::npos; at += 10)
    text.replace(at - 10, 10, Format("%010zu", std::stoul(text.substr(at - 10, 10)) + shift));
  const size_t digits = text.rfind("startxref\n") + 10;
  text.replace(digits, text.find('\n', digits) - digits, std::to_string(header));
  text.insert(header, first);
  const size_t prev = text.find("/Prev 0000000000");
  return text.replace(prev + 6, 10, Format("%010zu", main + shift));
}

// A row of an xref stream with widths 1 4 2: type 1 at the offset.
std::string XRefStreamRow(size_t offset) {
  std::string row(7, '\0');
  row[0] = 1;
  for (int k = 0; k < 4; ++k) row[size_t(1 + k)] = char((offset >> (8 * (3 - k))) & 0xFF);
  return row;
}

// The text with the objects appended as a revision whose section has the
// given form.
std::string Updated(const std::string& pdf, const std::vector<std::pair<int, std::string>>& objects, Chain chain) {
  if (chain == Chain::Prev || chain == Chain::SkipSigned || chain == Chain::Rebuilt) {
    std::string out = test::AppendPdfUpdate(pdf, objects);
    const std::vector<size_t> sections = StartXRefs(out);
    if (chain == Chain::SkipSigned) {
      const size_t prev = out.rfind("/Prev ") + 6;
      out.replace(prev, out.find(' ', prev) - prev, std::to_string(sections.front()));
    } else if (chain == Chain::Rebuilt) {
      const size_t last = out.rfind("startxref\n") + 10;
      out.replace(last, out.find('\n', last) - last, std::to_string(sections.back() + 2));
    }
    return out;
  }
  const std::string root = test::LastGroup(pdf, R"(/Root\s+(\d+\s+\d+\s+R))");
  const std::string prev = " /Prev " + std::to_string(StartXRefs(pdf).back());
  int size = std::stoi(test::LastGroup(pdf, R"(/Size\s+(\d+))"));
  std::string out = pdf;
  std::map<int, size_t> at;
  for (const auto& [number, body] : objects) {
    at[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max(size, number + 1);
  }
  auto table = [&](const std::map<int, size_t>& entries) {
    std::string t = "xref\n";
    for (const auto& [number, offset] : entries) t += std::to_string(number) + " 1\n" + Format("%010zu 00000 n\r\n", offset);
    return t;
  };
  if (chain == Chain::Complete) {
    // Every object at its newest body, as a tool that writes the file's
    // whole table at each save has it.
    std::map<int, size_t> all;
    for (int n = 1; n < size; ++n) {
      const size_t newest = out.rfind("\n" + std::to_string(n) + " 0 obj\n");
      if (newest != std::string::npos) all[n] = newest + 1;
    }
    const size_t xref = out.size();
    out += table(all) + "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
  }
  const int self = size;
  const size_t stream = out.size();
  std::map<int, size_t> listed = at;
  listed[self] = stream;
  std::string index, data;
  for (const auto& [number, offset] : listed) {
    index += std::to_string(number) + " 1 ";
    data += XRefStreamRow(offset);
  }
  out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) + " /Root " + root + prev +
         " /W [1 4 2] /Index [" + index + "] /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
  size_t xref = stream;
  if (chain == Chain::Hybrid) {
    xref = out.size();
    out += table(listed) + "trailer\n<< /Size " + std::to_string(self + 1) + " /Root " + root + prev + " /XRefStm " +
           std::to_string(stream) + " >>\n";
  }
  out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The catalog of a form of the field 4 0 R; with `certify`, certified by
// the signature dictionary 5 0 R.
std::string FormCatalog(bool certify) {
  return std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >>") +
         (certify ? " /Perms << /DocMDP 5 0 R >>" : "") + " >>";
}

// A page without a form, then a revision that adds the form of SignedForm,
// signed by openssl: the signature signs revision 2, which ends with
// `marker` in place of its "%%EOF" line.
std::string SignedInSecondRevision(const std::string& dir, bool certify, const std::string& marker = "%%EOF\n") {
  const std::string base = doctest::OnePage();
  std::vector<std::pair<int, std::string>> objects = {
      {1, FormCatalog(certify)},
      {4, kSignedField},
      {5, UnsignedDictionary(certify ? " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams 6 0 "
                                       "R >>]"
                                     : "")}};
  if (certify) objects.push_back({6, "<< /Type /TransformParams /P 2 /V /1.2 >>"});
  std::string text = test::AppendPdfUpdate(base, objects);
  text.replace(text.rfind("%%EOF\n"), 6, marker);
  return SignedByOpenssl(dir, text, base.size());
}

// How a revision's object stream is listed: by an xref stream written
// after it, by one a table's trailer names by /XRefStm, or by an xref
// stream written before it.
enum class Listing { ByXRefStreamAfterIt, ByXRefStm, ByXRefStreamBeforeIt };

// A page without a form, then a revision that writes the form and the
// signature dictionary of `signedText` (SignedInSecondRevision's) in a
// Flate object stream, listed as `form` says and ending with `marker`.
// The dictionary's ranges leave out the stream's data and end where the
// revision does; what they leave out is no /Contents string, and they
// sign other bytes, so the signature cannot be valid.
std::string SignedInObjectStream(const std::string& signedText, const std::string& marker,
                                 Listing form = Listing::ByXRefStreamAfterIt) {
  const size_t body = signedText.rfind("\n5 0 obj\n") + 9;
  const std::string signedDictionary = signedText.substr(body, signedText.find("\nendobj", body) - body);
  const std::string base = doctest::OnePage();
  const size_t baseXRef = base.rfind("\nxref\n") + 1;
  // The revision with the ranges given, and where the stream's data and
  // the revision then lie.
  auto revision = [&](size_t gapFrom, size_t gapTo, size_t end, size_t pad, size_t (&lies)[3]) {
    const std::string dictionary =
        std::regex_replace(signedDictionary, std::regex(R"(/ByteRange\s*\[[^\]]*\])"),
                           Format("/ByteRange [0 %010zu %010zu %010zu]", gapFrom, gapTo, end - gapTo));
    const std::pair<int, std::string> objects[] = {{1, FormCatalog(false)}, {4, kSignedField}, {5, dictionary}};
    std::string header, data;
    for (const auto& [number, text] : objects) {
      header += std::to_string(number) + " " + std::to_string(data.size()) + " ";
      data += text + "\n";
    }
    const std::string packed = StringOf(PDFDeflate(BytesOf(header + data + std::string(pad, ' ')), 6));
    const std::string streamHead =
        Format("6 0 obj\n<< /Type /ObjStm /N 3 /First %zu /Filter /FlateDecode /Length %zu >>\nstream\n",
               header.size(), packed.size());
    const std::string streamText = streamHead + packed + "\nendstream\nendobj\n";
    auto section = [&](size_t objectStream, size_t xref) {
      std::string rows;
      for (int k = 0; k < 3; ++k) rows += std::string(1, '\2') + std::string(3, '\0') + '\6' + '\0' + char(k);
      rows += XRefStreamRow(objectStream) + XRefStreamRow(xref);
      return Format("7 0 obj\n<< /Type /XRef /Size 8 /Root 1 0 R /Prev %zu /W [1 4 2] /Index [1 1 4 2 6 2] /Length "
                    "%zu >>\nstream\n",
                    baseXRef, rows.size()) +
             rows + "\nendstream\nendobj\n";
    };
    // The section's rows are of fixed width: its size does not hang on
    // the offsets it gives.
    const bool before = form == Listing::ByXRefStreamBeforeIt;
    const size_t objectStream = base.size() + (before ? section(0, 0).size() : 0);
    const size_t xref = base.size() + (before ? 0 : streamText.size());
    std::string out =
        base + (before ? section(objectStream, xref) + streamText : streamText + section(objectStream, xref));
    lies[0] = objectStream + streamHead.size();
    lies[1] = lies[0] + packed.size();
    size_t start = xref;
    if (form == Listing::ByXRefStm) {
      start = out.size();
      out += Format("xref\n6 2\n%010zu 00000 n\r\n%010zu 00000 n\r\ntrailer\n<< /Size 8 /Root 1 0 R /Prev %zu /XRefStm %zu "
                    ">>\n",
                    objectStream, xref, baseXRef, xref);
    }
    out += "startxref\n" + std::to_string(start) + "\n" + marker;
    lies[2] = out.size();
    return out;
  };
  // The ranges are written in the data they point into: the revision is
  // made again until they give what it holds, with blanks after the
  // objects where the compressed size does not settle.
  for (size_t pad = 0; pad < 64; ++pad) {
    size_t lies[3] = {0, 0, 0};
    for (int round = 0; round < 8; ++round) {
      const size_t was[3] = {lies[0], lies[1], lies[2]};
      const std::string text = revision(was[0], was[1], was[2], pad, lies);
      if (std::equal(lies, lies + 3, was)) return text;
    }
  }
  return {};
}

// A later revision of each form of cross-reference section over a file
// whose revision 2 is signed: one that changes nothing the signature
// reaches, one that takes the field's /V out, and one that takes a
// certification's /Perms and the field's /V out. Whatever the latest chain
// reaches, the revision the signature signed is found (by the scan that
// steps over stream data when the chain skips it or stops short of it), and
// every front end lists its signature: valid when untouched, not valid
// with what hid it otherwise. pdfsig reads the latest chain only and lists
// no hidden signature.
TEST_F(PdfVerifierTest, EveryRevisionTheFileHoldsIsListed) {
  const std::string plain = SignedInSecondRevision(Dir, false), certified = SignedInSecondRevision(Dir, true),
                    two = SignedForms(Dir, 2);
  ASSERT_FALSE(plain.empty() || certified.empty() || two.empty());
  std::string cleared = kSignedField;
  cleared.erase(cleared.find("/V 5 0 R "), 9);
  auto hidden = [](const std::string& how, int revision) {
    return "The signature was hidden after it was signed: " + how + " by a later revision, while the signed "
           "revision " + std::to_string(revision) + " holds it";
  };
  const std::string valid = "svtValid", corrupted = "svtCorrupted";
  const std::string taken = hidden("its field's value was taken out", 2);
  const std::pair<std::string, Chain> chains[] = {
      {"/Prev", Chain::Prev},           {"/Prev skipping the signed revision", Chain::SkipSigned},
      {"a complete table", Chain::Complete}, {"an xref stream", Chain::Stream},
      {"a hybrid table", Chain::Hybrid},     {"a rebuilt file", Chain::Rebuilt}};
  std::vector<Row> rows;
  for (const auto& [how, chain] : chains) {
    const bool skip = chain == Chain::SkipSigned;
    // Skipped, the untouched revision leaves no field 4 in the document.
    rows.push_back({how + ", untouched", Updated(plain, {{9, "<< /Producer (later) >>"}}, chain),
                    {{skip ? corrupted : valid,
                      skip ? hidden("its field was replaced by an object that is no field", 2) : "", "Signature1"}},
                    skip ? "none" : "valid"});
    rows.push_back({how + ", /V taken out", Updated(plain, {{1, FormCatalog(false)}, {4, cleared}}, chain),
                    {{corrupted, taken, "Signature1"}},
                    "none"});
    rows.push_back({how + ", /Perms and /V taken out",
                    Updated(certified, {{1, FormCatalog(false)}, {4, cleared}}, chain),
                    {{corrupted, taken, "Signature1"}},
                    "none"});
  }
  // A last marker whose startxref names the first revision's section, so
  // that the document stands as it did before signing, however the marker
  // is spelt and its line ended: the signed revision before it is an
  // earlier one all the same.
  const std::string first = std::to_string(StartXRefs(plain).front());
  for (const std::string& trailer :
       {"startxref\n" + first + "\n%%EOF\n", "startxref\n" + first + "\n%%EOF",
        "\r\nstartxref\r\n" + first + "\r\n%%EOF\r\n", "startxref\n" + first + "\n%%EO\n"})
    rows.push_back({"a last startxref naming the first revision's section: " + trailer, plain + trailer,
                    {{corrupted, hidden("its field was replaced by an object that is no field", 2), "Signature1"}},
                    "none"});
  // The signed revision's marker spelt short, or its "%%EOF" with the next
  // revision written straight after it: the revision still ends there, as
  // its own startxref and its signature's ranges say.
  for (const std::string& marker : std::vector<std::string>{"%%EO\n", "%%\n", "%%EOF"}) {
    const std::string signedText = SignedInSecondRevision(Dir, false, marker);
    ASSERT_FALSE(signedText.empty());
    const bool joined = signedText.back() != '\n';
    // Written over a line end put after the marker, then taken out again,
    // every offset after it one lower.
    auto later = [&](const std::vector<std::pair<int, std::string>>& objects, Chain chain) {
      std::string out = Updated(joined ? signedText + "\n" : signedText, objects, chain);
      if (!joined) return out;
      const size_t at = signedText.size();
      out.erase(at, 1);
      for (size_t entry = out.find(" 00000 n", at); entry != std::string::npos; entry = out.find(" 00000 n", entry + 8))
        out.replace(entry - 10, 10, Format("%010zu", std::stoul(out.substr(entry - 10, 10)) - 1));
      const size_t last = out.rfind("startxref\n") + 10, digits = out.find('\n', last) - last;
      out.replace(last, digits, std::to_string(std::stoul(out.substr(last, digits)) - 1));
      return out;
    };
    // A later revision that changes nothing it signed: the ranges' own
    // check takes the marker as the revision ends do.
    if (!joined)
      rows.push_back({"the signed revision ending " + marker + ", a later revision changing nothing it signed",
                      later({{9, "<< /Producer (later) >>"}}, Chain::Prev),
                      {{valid, "The document was changed after it was signed: revision 3 follows the signed revision 2",
                        "Signature1"}},
                      "valid"});
    rows.push_back({"the signed revision ending " + marker + ", /V taken out",
                    later({{1, FormCatalog(false)}, {4, cleared}}, Chain::Prev), {{corrupted, taken, "Signature1"}},
                    "none"});
    rows.push_back({"the signed revision ending " + marker + ", /Prev skipping it",
                    later({{9, "<< /Producer (later) >>"}}, Chain::SkipSigned),
                    {{corrupted, hidden("its field was replaced by an object that is no field", 2), "Signature1"}},
                    "none"});
    // The later revision writing, in a string or a comment, ranges that end
    // on the short marker's line just before its line end, where the
    // signature's own ranges end past it: the revision and its signature
    // stay as they were.
    if (joined || marker == "%%EOF") continue;
    const std::string forged = "/ByteRange [0 0 0 " + std::to_string(signedText.size() - 1) + "]";
    rows.push_back({"the signed revision ending " + marker + ", /V taken out, ranges in a string ending on its marker",
                    later({{1, FormCatalog(false)}, {4, cleared}, {9, "<< /Note (" + forged + ") >>"}}, Chain::Prev),
                    {{corrupted, taken, "Signature1"}}, "none"});
    rows.push_back({"the signed revision ending " + marker + ", /Prev skipping it, ranges in a comment ending on its "
                    "marker",
                    later({{9, "<< /Producer (later)\n% " + forged + "\n>>"}}, Chain::SkipSigned),
                    {{corrupted, hidden("its field was replaced by an object that is no field", 2), "Signature1"}},
                    "none"});
  }
  // Blanks after the "%%EOF" of the signed revision and of the latest one,
  // a form feed, a tab and a NUL among them: each marker reads as a plain
  // one, the file from the latest (pdfsig: valid).
  const std::pair<std::string, std::string> blanks[] = {{"a form feed and a tab", "%%EOF\f\t\n"},
                                                        {"a tab, a form feed, a space, a NUL, CR LF",
                                                         std::string("%%EOF\t\f \0\r\n", 11)}};
  for (const auto& [how, marker] : blanks) {
    const std::string signedText = SignedInSecondRevision(Dir, false, marker);
    ASSERT_FALSE(signedText.empty());
    rows.push_back({"the signed revision's marker followed by " + how + ", the file as signed", signedText,
                    {{valid, "", "Signature1"}}, "valid"});
    std::string later = Updated(signedText, {{9, "<< /Producer (later) >>"}}, Chain::Prev);
    later.replace(later.rfind("%%EOF\n"), 6, marker);
    rows.push_back({"each marker followed by " + how + ", a later revision changing nothing it signed", later,
                    {{valid, "The document was changed after it was signed: revision 3 follows the signed revision 2",
                      "Signature1"}},
                    "valid"});
  }
  // Blanks before each "%%EOF" on its line, a form feed among them: the
  // signed revision still ends there, and a later revision that takes the
  // field's value out hides its signature (pdfsig: none).
  const std::pair<std::string, std::string> leads[] = {
      {"two spaces", "  "}, {"a form feed", "\f"}, {"a tab, a form feed and a space", "\t\f "}};
  for (const auto& [how, lead] : leads) {
    const std::string signedText = SignedInSecondRevision(Dir, false, lead + "%%EOF\n");
    ASSERT_FALSE(signedText.empty());
    std::string later = Updated(signedText, {{1, FormCatalog(false)}, {4, cleared}}, Chain::Prev);
    later.replace(later.rfind("\n%%EOF\n"), 7, "\n" + lead + "%%EOF\n");
    rows.push_back({how + " before each marker, /V taken out", later, {{corrupted, taken, "Signature1"}}, "none"});
  }
  // The signed revision's "%%EOF" damaged, or left out with or without its
  // line end: the revision is read from the section its startxref names all
  // the same, and its signature, whose ranges no longer end where the file
  // does, is listed not valid (pdfsig: a digest mismatch, or not verified
  // where the ranges reach past the end).
  const std::tuple<std::string, std::string, std::string> damaged[] = {
      {"the marker spelt %%EOFX", "%%EOF\n", "%%EOFX\n"},
      {"2,000 blanks after the marker on its line", "%%EOF\n", "%%EOF" + std::string(2000, ' ') + "\n"},
      {"no marker", "%%EOF\n", ""},
      {"no marker nor line end after the offset", "\n%%EOF\n", ""}};
  for (const auto& [how, from, to] : damaged) {
    std::string text = plain;
    text.replace(text.rfind(from), from.size(), to);
    rows.push_back({"the signed revision with " + how, text, {{corrupted, "", "Signature1"}}, "invalid"});
  }
  // A "%%" line with blanks before it or a blank line after it closes the
  // ranges as it did before short markers ended revisions: a later
  // revision that changes nothing leaves the signature valid (pdfsig:
  // valid), whichever revision it is counted to.
  for (const std::string marker : {"  %%\n", "%%\n\n"}) {
    const std::string signedText = SignedInSecondRevision(Dir, false, marker);
    ASSERT_FALSE(signedText.empty());
    rows.push_back({"the signed revision ending with the line " + marker + ", a later revision changing nothing it "
                    "signed",
                    Updated(signedText, {{9, "<< /Producer (later) >>"}}, Chain::Prev), {{valid, "", "Signature1"}},
                    "valid"});
  }
  // Ranges that stop just past a "%%" marker, its line end written after
  // them: the file as signed, and a later revision that hides the signature.
  const std::string shortLine = SignedInSecondRevision(Dir, false, "%%");
  ASSERT_FALSE(shortLine.empty());
  rows.push_back({"the signed revision ending %% at the end of the file", shortLine, {{valid, "", "Signature1"}},
                  "valid"});
  rows.push_back({"the signed revision ending %% before its line end, /V taken out",
                  Updated(shortLine + "\n", {{1, FormCatalog(false)}, {4, cleared}}, Chain::Prev),
                  {{corrupted, taken, "Signature1"}}, "none"});
  // The signature dictionary in a compressed object stream of a revision
  // whose marker is spelt short: the revision ends there all the same, as
  // its own section and the signature found through it say, whether the
  // stream is written before the xref stream that lists it or after it
  // (the revision's bytes run to its marker).
  for (const std::string marker : {"%%EO\n", "%%\n"}) {
    const std::string hybrid = SignedInObjectStream(plain, marker, Listing::ByXRefStm);
    ASSERT_FALSE(hybrid.empty());
    rows.push_back({"the signature dictionary in an object stream of a hybrid section, ending " + marker +
                        ", /V taken out",
                    Updated(hybrid, {{1, FormCatalog(false)}, {4, cleared}}, Chain::Prev),
                    {{corrupted, taken, "Signature1"}}, "none"});
    for (const auto& [where, form] : {std::pair<std::string, Listing>{"", Listing::ByXRefStreamAfterIt},
                                      {" written after its xref stream", Listing::ByXRefStreamBeforeIt}}) {
      const std::string packed = SignedInObjectStream(plain, marker, form);
      ASSERT_FALSE(packed.empty());
      rows.push_back({"the signature dictionary in an object stream" + where + ", ending " + marker + ", /V taken out",
                      Updated(packed, {{1, FormCatalog(false)}, {4, cleared}}, Chain::Prev),
                      {{corrupted, taken, "Signature1"}}, "none"});
      rows.push_back({"the signature dictionary in an object stream" + where + ", ending " + marker +
                          ", /Prev skipping it",
                      Updated(packed, {{9, "<< /Producer (later) >>"}}, Chain::SkipSigned),
                      {{corrupted, hidden("its field was replaced by an object that is no field", 2), "Signature1"}},
                      "none"});
    }
  }
  rows.push_back({"two, a complete table taking the second's /V out",
                  Updated(two, {{6, std::regex_replace(NthField(2), std::regex("/V 7 0 R "), "")}}, Chain::Complete),
                  {{valid, "", "Signature1"}, {corrupted, hidden("its field's value was taken out", 2), "Signature2"}},
                  "valid"});
  // A later revision whose one entry gives a signature dictionary or a
  // field an offset where it is not (a section's "xref", a name inside the
  // page): reading it rebuilds the table by a scan, which finds every
  // object where it was read from, and both signatures keep their verdicts
  // (pdfsig, the field's: valid valid).
  const std::string size = test::LastGroup(two, R"(/Size\s+(\d+))");
  const std::tuple<int, size_t, const char*> misplaced[] = {{5, StartXRefs(two).back(), "the last section's xref"},
                                                             {7, two.find("/MediaBox"), "the page's /MediaBox"},
                                                             {4, two.find("/MediaBox"), "the page's /MediaBox"}};
  for (const auto& [number, at, where] : misplaced)
    rows.push_back({Format("two, a later revision giving object %d the offset of %s", number, where),
                    two + Format("xref\n%d 1\n%010zu 00000 n\r\ntrailer\n<< /Size %s /Root 1 0 R /Prev %zu >>\n"
                                 "startxref\n%zu\n%%%%EOF\n",
                                 number, at, size.c_str(), StartXRefs(two).back(), two.size()),
                    {{valid, "", "Signature1"}, {valid, "", "Signature2"}}, "valid valid"});
  // A later revision whose chain skips the second signature's revision,
  // its catalog still listing that field, and that gives the first
  // signature's dictionary the offset of the page's /MediaBox: reading that
  // value rebuilds the table by a scan, after which the form reaches both
  // fields and neither signature is hidden (pdfsig, which rebuilds on the
  // field the chain lacks: the same).
  std::string skipping = two + "1 0 obj\n" + CatalogOfFields("4 0 R 6 0 R") + "\nendobj\n";
  skipping += Format("xref\n1 1\n%010zu 00000 n\r\n5 1\n%010zu 00000 n\r\ntrailer\n<< /Size %s /Root 1 0 R /Prev %zu "
                     ">>\nstartxref\n%zu\n%%%%EOF\n",
                     two.size(), two.find("/MediaBox"), size.c_str(), StartXRefs(two).front(), skipping.size());
  rows.push_back({"two, a later revision skipping the second's and giving the first's dictionary a false offset",
                  skipping, {{valid, "", "Signature1"}, {valid, "", "Signature2"}}, "valid valid"});
  for (const Row& r : rows) CheckListing(r);
}

// A field signed, cleared by a later revision and signed again, the new
// dictionary in a new object or in the old one's number: each signature
// is judged by the dictionary its own revision holds, and the earlier one
// says its field was given another value (pdfsig reads the field's value
// only: one signature). A field whose kid carries /T, and one whose /Kids
// holds itself, read as the signature fields they are. A dictionary
// behind two fields is one signature, before and after a later revision
// (pdfsig lists it once per field). A field signed again and then cleared
// once more lists both signatures, each hidden in the revision it signed
// (pdfsig lists none).
TEST_F(PdfVerifierTest, FieldsSignedAgainNestedOrSharingADictionary) {
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  std::string cleared = kSignedField;
  cleared.erase(cleared.find("/V 5 0 R "), 9);
  const std::string once = test::AppendPdfUpdate(plain, {{4, cleared}});
  auto signedAgain = [&](int number) {
    std::string field = kSignedField;
    field.replace(field.find("5 0 R"), 5, std::to_string(number) + " 0 R");
    return SignedByOpenssl(Dir, test::AppendPdfUpdate(once, {{4, field}, {number, UnsignedDictionary()}}),
                           once.size());
  };
  const std::string form = "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>";
  const std::string widget = "/Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132";
  const std::string kid = SignedByOpenssl(
      Dir, doctest::OnePage(form, {"<< /FT /Sig /T (Form) /V 5 0 R /Kids [6 0 R] >>", UnsignedDictionary(),
                                   "<< /T (Widget) /Parent 4 0 R " + widget + " >>"}));
  const std::string loop = SignedByOpenssl(
      Dir, doctest::OnePage(form, {"<< /FT /Sig /T (Loop) /V 5 0 R /Kids [4 0 R] " + widget + " >>",
                                   UnsignedDictionary()}));
  std::string second = NthField(2);
  second.replace(second.find("7 0 R"), 5, "5 0 R");
  const std::string shared = SignedByOpenssl(
      Dir, doctest::OnePage("/AcroForm << /Fields [4 0 R 6 0 R] /SigFlags 3 >>",
                            {kSignedField, UnsignedDictionary(), second}));
  ASSERT_FALSE(kid.empty() || loop.empty() || shared.empty());
  const std::string valid = "svtValid", corrupted = "svtCorrupted";
  const std::string given = "The signature was hidden after it was signed: its field was given another value by a "
                            "later revision, while the signed revision 2 holds it";
  auto taken = [](int revision) {
    return "The signature was hidden after it was signed: its field's value was taken out by a later revision, "
           "while the signed revision " + std::to_string(revision) + " holds it";
  };
  const std::vector<Row> rows = {
      {"signed again in a new object", signedAgain(9), {{valid, given, "Signature1"}, {valid, "", "Signature1"}},
       "valid"},
      {"signed again in the old object's number", signedAgain(5),
       {{valid, given, "Signature1"}, {valid, "", "Signature1"}}, "valid"},
      // The field is read in revision 2 and written again, under its own
      // number, by revision 4: that revision reads the field as it wrote it.
      {"signed again in a new object, then its /V taken out", test::AppendPdfUpdate(signedAgain(9), {{4, cleared}}),
       {{corrupted, taken(2), "Signature1"}, {corrupted, taken(4), "Signature1"}}, "none"},
      // pdfsig lists the kid, Form.Widget, as a field not signed: it does
      // not take /V from the parent.
      {"a kid with /T", kid, {{valid, "", "Form"}}, "none"},
      {"a field whose /Kids holds itself", loop, {{valid, "", "Loop"}}, "valid"},
      {"one dictionary behind two fields", shared, {{valid, "", "Signature1"}}, "valid valid"},
      {"one dictionary behind two fields, a later revision",
       test::AppendPdfUpdate(shared, {{9, "<< /Producer (later) >>"}}), {{valid, "", "Signature1"}}, "valid valid"},
  };
  for (const Row& r : rows) CheckListing(r);
}

// The stream scan misled: a stream of the first revision whose indirect
// /Length a later revision makes reach that revision's "endstream", and a
// string of the first revision that writes ">>" and "stream" with no
// "endstream" after it until the later revision. Either way the scan steps
// over the signed revision's "%%EOF"; the later revision takes the field's
// /V out with a table the chain of which skips it. The signed revision ends
// at a "%%EOF" whose own startxref names its table, and its signature is
// listed, not valid, saying how it was hidden (pdfsig lists none). So is a
// signature whose dictionary the signed revision wrote in an object stream,
// its /ByteRange in that stream's data; untouched, that signature (its
// /Contents in the gap of its ranges, the stream stored without a filter)
// reads valid, as pdfsig reads it. A later revision whose comment or
// string quotes a trailer's "startxref" and "%%EOF" is one revision, not
// two: a trailer's "startxref" names a section its own revision wrote,
// and the quoted one names none, or the signed revision's.
TEST_F(PdfVerifierTest, RevisionsFoundWhereTheStreamScanIsMisled) {
  auto signedOver = [&](const std::string& object) {
    const std::string base = doctest::OnePage("", {"null", "null", "null", object, "3"});
    return SignedByOpenssl(Dir,
                           test::AppendPdfUpdate(base, {{1, FormCatalog(false)}, {4, kSignedField},
                                                        {5, UnsignedDictionary()}}),
                           base.size());
  };
  const std::string plain = SignedInSecondRevision(Dir, false);
  const std::string lengthed = signedOver("<< /Length 8 0 R >>\nstream\nq Q\nendstream");
  const std::string stringed = signedOver("<< /Note (>>\nstream\n) >>");
  ASSERT_FALSE(plain.empty() || lengthed.empty() || stringed.empty());
  std::string cleared = kSignedField;
  cleared.erase(cleared.find("/V 5 0 R "), 9);
  const std::string later = "<< /Length 0 >>\nstream\n\nendstream";
  // The length object holds ten digits, so that its value does not move
  // the "endstream" it reaches.
  auto misled = [&](Chain chain) {
    const size_t data = lengthed.find("stream\nq Q") + 7;
    std::string out = Updated(lengthed, {{1, FormCatalog(false)}, {4, cleared}, {8, "0000000000"}, {9, later}}, chain);
    const std::string length = Format("%010zu", out.find("endstream", lengthed.size()) - data);
    return out.replace(out.find("0000000000\nendobj", lengthed.size()), 10, length);
  };
  // Revision 2: the form, its field, and the signature dictionary as
  // object 5 of the object stream 9, listed by the xref stream 10.
  const std::string base = doctest::OnePage();
  std::string packed = base;
  std::map<int, size_t> at;
  for (const auto& [number, body] : std::vector<std::pair<int, std::string>>{{1, FormCatalog(false)}, {4, kSignedField}}) {
    at[number] = packed.size();
    packed += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::string members = "5 0 " + UnsignedDictionary();
  at[9] = packed.size();
  packed += "9 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(members.size()) + " >>\nstream\n" +
            members + "\nendstream\nendobj\n";
  at[10] = packed.size();
  std::string rows5 = XRefStreamRow(at[1]) + XRefStreamRow(at[4]) + XRefStreamRow(9) + XRefStreamRow(at[9]) +
                      XRefStreamRow(at[10]);
  rows5[14] = 2;  // object 5: the first member of object stream 9
  packed += "10 0 obj\n<< /Type /XRef /Size 11 /Root 1 0 R /Prev " + std::to_string(StartXRefs(base).back()) +
            " /W [1 4 2] /Index [1 1 4 2 9 2] /Length " + std::to_string(rows5.size()) + " >>\nstream\n" + rows5 +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(at[10]) + "\n%%EOF\n";
  const std::string inStream = SignedByOpenssl(Dir, packed, base.size());
  ASSERT_FALSE(inStream.empty());
  const std::string taken = "The signature was hidden after it was signed: its field's value was taken out by a "
                            "later revision, while the signed revision 2 holds it";
  const std::string follows = "The document was changed after it was signed: revision 3 follows the signed revision 2";
  const std::vector<Row> rows = {
      {"the dictionary in an object stream", inStream, {{"svtValid", "", "Signature1"}}, "valid"},
      {"a later revision quoting a trailer in a comment",
       test::AppendPdfUpdate(plain, {{9, "<< /Note 1 >>\n% startxref\n% 10\n%%EOF"}}),
       {{"svtValid", "The document was changed after it was signed: revision 3 follows the signed revision 2",
         "Signature1"}},
       "valid"},
      {"a later revision quoting a trailer in a string",
       test::AppendPdfUpdate(plain, {{9, "<< /Note (\nstartxref\n10\n%%EOF\n) >>"}}), {{"svtValid", follows, "Signature1"}},
       "valid"},
      {"a later revision quoting a trailer in a string, naming the signed revision's section",
       test::AppendPdfUpdate(plain, {{9, "<< /Note (\nstartxref\n" + std::to_string(StartXRefs(plain).back()) +
                                             "\n%%EOF\n) >>"}}),
       {{"svtValid", follows, "Signature1"}}, "valid"},
      // Rebuilt by a scan, the file has no chain to tell its revisions by:
      // each marker after a "startxref" ends one.
      {"a later revision whose startxref misses its table", Updated(plain, {{9, "<< /Note 1 >>"}}, Chain::Rebuilt),
       {{"svtValid", follows, "Signature1"}}, "valid"},
      {"a later revision quoting a trailer in a hex string",
       test::AppendPdfUpdate(plain, {{9, "<< /Note <0a7374617274787265660a31300a2525454f460a> >>"}}),
       {{"svtValid", follows, "Signature1"}}, "valid"},
      {"the dictionary in an object stream, /V taken out", test::AppendPdfUpdate(inStream, {{4, cleared}}),
       {{"svtCorrupted", taken, "Signature1"}}, "none"},
      {"an indirect /Length reaching a later endstream, a complete table", misled(Chain::Complete),
       {{"svtCorrupted", taken, "Signature1"}}, "none"},
      {"an indirect /Length reaching a later endstream, /Prev skipping", misled(Chain::SkipSigned),
       {{"svtCorrupted", taken, "Signature1"}}, "none"},
      {"\">> stream\" in a string, a complete table",
       Updated(stringed, {{1, FormCatalog(false)}, {4, cleared}, {9, later}}, Chain::Complete),
       {{"svtCorrupted", taken, "Signature1"}}, "none"},
  };
  for (const Row& r : rows) CheckListing(r);
}

// The revisions signatures signed are found by their ranges, whatever a
// later revision makes the scan of the file's streams do. Revision 1 holds
// a stream that steers that scan: by an indirect /Length that revision 3
// rewrites, by no "endstream" after its data, or by a direct /Length that
// reaches an "endstream" further on. The scan is steered onto the
// "endstream" after Sig1's dictionary in revision 2 (an appearance stream
// written after it, or revision 2's xref stream) or, with nothing after
// the dictionary, onto one revision 3 writes. Revision 3 takes Sig1's /V
// out, or its /Prev skips revision 2, or it takes the /V out and a second
// signature follows in revision 4: Sig1 is listed, hidden, by every front
// end. So it is when Sig1's dictionary spells its /ByteRange name with #xx
// escapes (the same name), or writes a comment before the array or in it
// (blanks to the parser). pdfsig reads the latest chain and lists what it
// reaches.
TEST_F(PdfVerifierTest, SignedRevisionsAreFoundByTheirRanges) {
  enum class Steer { LaterLength, NoEndstream, LyingLength };
  enum class After { Appearance, XRefStream, Nothing };
  enum class Later { ValueOut, PrevSkipping, SecondSignature, SkippingThenSecondSignature };
  std::string cleared = kSignedField;
  cleared.erase(cleared.find("/V 5 0 R "), 9);
  const std::string appearance = "<< /Type /XObject /Subtype /Form /BBox [0 0 0 0] /Length 0 >>\nstream\n\nendstream";
  const std::string laterStream = "<< /Length 3 >>\nstream\nq Q\nendstream";
  // Ten digits, so that the value written does not move what follows it.
  const std::string blank = "0000000000";
  // The file of the row, its length fields `length` wide: revision 1's
  // stream is object 10, its indirect length object 12.
  auto build = [&](Steer steer, After after, Later later, const std::string& length, bool sign,
                   const std::string& name, bool commented) {
    std::string stream;
    if (steer == Steer::LaterLength) stream = "<< /Length 12 0 R >>\nstream\nq Q\nendstream";
    else if (steer == Steer::NoEndstream) stream = "<< /Length 3 >>\nstream\nq Q";
    else stream = "<< /Length " + length + " >>\nstream\nq Q\nendstream";
    const std::string base = doctest::OnePage(
        "", {"null", "null", "null", "null", "null", "null", stream, "null", steer == Steer::LaterLength ? "3" : "null"});
    std::string dictionary = UnsignedDictionary();
    dictionary.replace(dictionary.find("/ByteRange [0 "), 14, name);
    std::vector<std::pair<int, std::string>> objects = {{1, FormCatalog(false)}, {4, kSignedField}, {5, dictionary}};
    if (after == After::Appearance) objects.push_back({6, appearance});
    std::string text = Updated(base, objects, after == After::XRefStream ? Chain::Stream : Chain::Prev);
    if (commented) text.insert(text.rfind("startxref\n"), "% saved by hand\n");
    if (sign) text = SignedByOpenssl(Dir, text, base.size());
    if (text.empty()) return text;
    std::vector<std::pair<int, std::string>> third = {{13, laterStream}};
    if (steer == Steer::LaterLength) third.push_back({12, length});
    const bool skipping = later == Later::PrevSkipping || later == Later::SkippingThenSecondSignature;
    if (skipping) {
      third.push_back({9, "<< /Producer (later) >>"});
    } else {
      third.push_back({1, FormCatalog(false)});
      third.push_back({4, cleared});
    }
    text = Updated(text, third, skipping ? Chain::SkipSigned : Chain::Prev);
    if (later == Later::ValueOut || later == Later::PrevSkipping) return text;
    const std::string field2 = "<< /FT /Sig /T (Signature2) /V 21 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] "
                               "/P 3 0 R /F 132 >>";
    const std::string more = test::AppendPdfUpdate(
        text, {{1, CatalogOfFields("4 0 R 20 0 R")}, {20, field2}, {21, UnsignedDictionary()}});
    return sign ? SignedByOpenssl(Dir, more, text.size()) : more;
  };
  // Where the scan is steered to: the "endstream" after the signature
  // dictionary in revision 2, or revision 3's.
  auto target = [&](const std::string& text, After after) {
    const size_t dictionary = text.find("/Type /Sig");
    const size_t third = text.find("13 0 obj");
    return after == After::Nothing ? text.find("endstream", third) : text.find("endstream", dictionary);
  };
  auto row = [&](Steer steer, After after, Later later, const std::string& name = "/ByteRange [0 ",
                 bool commented = false) {
    std::string length = blank;
    if (steer != Steer::NoEndstream) {
      const std::string dry = build(steer, after, later, blank, false, name, commented);
      const size_t data = dry.find("stream\nq Q") + 7;
      length = Format("%010zu", target(dry, after) - data);
    }
    return build(steer, after, later, length, true, name, commented);
  };
  const std::string taken = "The signature was hidden after it was signed: its field's value was taken out by a "
                            "later revision, while the signed revision 2 holds it";
  const std::string skipped = "The signature was hidden after it was signed: its field was replaced by an object "
                              "that is no field by a later revision, while the signed revision 2 holds it";
  const std::pair<Steer, const char*> steers[] = {{Steer::LaterLength, "an indirect /Length rewritten later"},
                                                   {Steer::NoEndstream, "a stream without endstream"},
                                                   {Steer::LyingLength, "a lying direct /Length"}};
  const std::pair<After, const char*> afters[] = {{After::Appearance, "an appearance stream"},
                                                   {After::XRefStream, "an xref stream"},
                                                   {After::Nothing, "nothing"}};
  // pdfsig's verdicts, by what revision 3 does: it lists Sig1 nowhere.
  const std::tuple<Later, const char*, std::vector<Expected>, std::string> laters[] = {
      {Later::ValueOut, "/V taken out", {{"svtCorrupted", taken, "Signature1"}}, "none"},
      {Later::PrevSkipping, "/Prev skipping", {{"svtCorrupted", skipped, "Signature1"}}, "none"},
      {Later::SecondSignature, "/V taken out, a second signature after",
       {{"svtCorrupted", taken, "Signature1"}, {"svtValid", "", "Signature2"}}, "valid"},
      {Later::SkippingThenSecondSignature, "/Prev skipping, a second signature after",
       {{"svtCorrupted", skipped, "Signature1"}, {"svtValid", "", "Signature2"}}, "valid"}};
  for (const auto& [steer, steerName] : steers)
    for (const auto& [after, afterName] : afters)
      for (const auto& [later, laterName, expected, pdfsig] : laters) {
        const std::string text = row(steer, after, later);
        ASSERT_FALSE(text.empty());
        CheckListing({std::string(steerName) + ", the dictionary followed by " + afterName + ", " + laterName, text,
                      expected, pdfsig});
      }
  // The name spelt with escapes, or a comment before the array or in it
  // (one of 2,000 bytes, too), where the scan is steered onto an
  // "endstream" of the signed revision.
  for (const std::string& name : std::vector<std::string>{"/Byte#52ange [0 ", "/#42yte#52ange [0 ", "/ByteRange%c\n[0 ",
                                                          "/ByteRange [0 %c\n",
                                                          "/ByteRange [0 %" + std::string(2000, 'c') + "\n"})
    for (const auto& [steer, steerName] : steers)
      for (const After after : {After::Appearance, After::XRefStream})
        for (const auto& [later, laterName, expected, pdfsig] : laters) {
          if (later == Later::PrevSkipping || later == Later::SkippingThenSecondSignature) continue;
          const std::string text = row(steer, after, later, name);
          ASSERT_FALSE(text.empty());
          CheckListing({name.substr(0, 40) + ", " + steerName + ", the dictionary followed by " +
                            (after == After::Appearance ? "an appearance stream" : "an xref stream") + ", " + laterName,
                        text, expected, pdfsig});
        }
  // The signed revision's trailer followed by a comment line before its
  // "startxref", as a writer may save it: its end is where Sig1's ranges
  // end all the same, and revision 2, read up to there, holds Sig1 in its
  // field. pdfsig reads the latest chain and lists what it reaches.
  for (const auto& [steer, steerName] : steers)
    for (const auto& [after, afterName] : afters)
      for (const auto& [later, laterName, expected, pdfsig] : laters) {
        const std::string text = row(steer, after, later, "/ByteRange [0 ", true);
        ASSERT_FALSE(text.empty());
        CheckListing({std::string(steerName) + ", the dictionary followed by " + afterName +
                          ", a comment before its startxref, " + laterName,
                      text, expected, pdfsig});
      }
}

// A later revision of the signed text whose one stream (its /Length true)
// holds, as data, a section writing a form of `fields` more fields, then
// `ranges` arrays shaped as a signature's ranges, each ending on a marker
// of its own whose section names that one by /Prev. A comment stands
// between each trailer and its "startxref", so that no rule on markers
// ends a revision there: each is looked at as a revision a signature may
// have signed, and none holds its ranges in a field.
std::string PlantedRangesInAStream(const std::string& text, int ranges, int fields) {
  const size_t last = StartXRefs(text).back();
  const std::string head = "999 0 obj\n<< /Length ";
  const size_t base = text.size() + head.size() + 10 + std::string(" >>\nstream\n").size();
  std::string data, listed = "4 0 R";
  for (int k = 0; k < fields; ++k) listed += " " + std::to_string(1000 + k) + " 0 R";
  std::map<int, size_t> at = {{1, base}};
  data += "1 0 obj\n" + CatalogOfFields(listed) + "\nendobj\n";
  for (int k = 0; k < fields; ++k) {
    at[1000 + k] = base + data.size();
    data += std::to_string(1000 + k) + " 0 obj\n<< /FT /Sig /T (f" + std::to_string(k) +
            ") /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>\nendobj\n";
  }
  const size_t form = base + data.size();
  data += "xref\n0 1\n0000000000 65535 f\r\n";
  for (const auto& [number, offset] : at) data += std::to_string(number) + " 1\n" + Format("%010zu 00000 n\r\n", offset);
  const std::string size = std::to_string(1000 + fields + 1);
  data += "trailer\n<< /Size " + size + " /Root 1 0 R /Prev " + std::to_string(last) + " >>\n% saved\nstartxref\n" +
          std::to_string(form) + "\n%%EOF\n";
  for (int k = 0; k < ranges; ++k) {
    data += std::to_string(1000 + fields) + " 0 obj\n<< /ByteRange [0 ";
    const size_t numbers = data.size();
    data += std::string(32, ' ') + "] /Contents ";
    const size_t gap = base + data.size();
    data += "<00> >>\nendobj\n";
    const size_t section = base + data.size();
    data += "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size " + size + " /Root 1 0 R /Prev " + std::to_string(form) +
            " >>\n% saved\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
    data.replace(numbers, 32, Format("%010zu %010zu %010zu", gap, gap + 4, base + data.size() - gap - 4));
  }
  std::string out = text + head + Format("%010zu", data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  const size_t section = out.size();
  return out + "xref\n0 1\n0000000000 65535 f\r\n999 1\n" + Format("%010zu 00000 n\r\n", text.size()) +
         "trailer\n<< /Size 1000 /Root 1 0 R /Prev " + std::to_string(last) + " >>\nstartxref\n" +
         std::to_string(section) + "\n%%EOF\n";
}

// Looking at such ranges is charged as reading a revision there is, and
// for the pages and fields each look walks: 10,000 of them, or 3,000
// beside a form of 3,000 fields (1 MB), reach the bound within the minute,
// and that is said, not valid, beside Sig1 valid (pdfsig: Sig1 valid).
// With a bound of 2,000, 20 looks over a form of 200 fields reach it too.
TEST_F(PdfVerifierTest, RangesLookedAtAsSignedRevisionsAreChargedToTheBound) {
  const std::string signedText = SignedForm(Dir, false);
  ASSERT_FALSE(signedText.empty());
  const std::string said = "reading the earlier revisions passed its work bound, leaving ";
  for (const auto& [ranges, fields] : std::vector<std::pair<int, int>>{{10000, 0}, {3000, 3000}}) {
    SCOPED_TRACE(std::to_string(ranges) + " ranges, " + std::to_string(fields) + " fields");
    const std::string out = VerifiedWithinAMinute("planted.pdf", PlantedRangesInAStream(signedText, ranges, fields));
    EXPECT_TRUE(Has(out, "Signatures: 2\n")) << out.substr(0, 2000);
    EXPECT_TRUE(Has(out, said)) << out.substr(0, 2000);
    EXPECT_TRUE(Has(Block(out, 1), "field Signature1")) << out.substr(0, 2000);
    EXPECT_TRUE(Has(Block(out, 1), "SignatureValidationResult: svtValid\n")) << out.substr(0, 2000);
    EXPECT_TRUE(Has(out, "AllSignaturesValid: False")) << out.substr(0, 2000);
    EXPECT_EQ(PdfsigVerdicts(At("planted.pdf")), "valid");
  }
  WriteFileBytes(At("planted.pdf"), BytesOf(PlantedRangesInAStream(signedText, 20, 200)));
  TElPDFDocument doc;
  TElFileStream in(At("planted.pdf"), fmOpenRead);
  doc.SetSignedDictionaryWorkLimit(2000);
  doc.OpenReadOnly(in);
  ASSERT_EQ(doc.GetSignatureCount(), 2);
  bool told = false;
  for (int32_t i = 0; i < doc.GetSignatureCount(); ++i)
    told = told || Has(doc.GetSignature(i)->DescribeChangesAfterSigning(), said);
  EXPECT_TRUE(told);
}

// "xref / startxref <its own offset> / %%EOF" written again and again in
// an ordinary stream of revision 1 (its /Length true), or appended after
// a signed file, ends no revision: revision 1's signature-free stream is
// one object, and bytes after the last marker are no revision. Sig1,
// signed in revision 2, is listed hidden when revision 3 takes its /V
// out, and valid, with only revision 3 after it, when nothing but the
// lines follow. So are whole sections, each "xref", an entry, its trailer,
// "startxref" naming it and "%%EOF", written in that stream: the listing
// names the revisions the file has, Sig1's revision 2 of 3. pdfsig lists
// Sig1 where the latest revision keeps it, valid.
TEST_F(PdfVerifierTest, MarkerLinesInStreamsOrAppendedEndNoRevision) {
  std::string cleared = kSignedField;
  cleared.erase(cleared.find("/V 5 0 R "), 9);
  // The lines from `at` on, each group naming its own "xref"; with
  // `whole`, each group a whole section with its trailer. With `named`,
  // each group writes /Sig, as a signature's revision does, and, given
  // `prev`, names that section by its /Prev.
  auto lines = [](size_t at, int count, bool whole = false, bool named = false, size_t prev = 0) {
    const std::string sig = named ? " /Type /Sig" + (prev ? Format(" /Prev %010zu", prev) : std::string()) : "";
    const std::string group = whole ? "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 1" + sig + " >>\n"
                                    : "xref\n" + (named ? sig.substr(1) + "\n" : "");
    std::string out;
    for (int k = 0; k < count; ++k) out += Format((group + "startxref\n%010zu\n%%%%EOF\n").c_str(), at + out.size());
    return out;
  };
  // Revision 1 holds the lines in a stream, Sig1 signs revision 2, and
  // revision 3 takes its /V out, or, with `keep`, writes another object.
  // With `referenced`, the stream's /Length is a reference (object 12),
  // which, `rewritten`, revision 3 gives anew, missing the data's end;
  // with `toFirst`, each /Sig group's /Prev names revision 1's section.
  auto inStream = [&](int count, bool whole = false, bool keep = false, bool referenced = false, bool named = false,
                      bool rewritten = false, bool toFirst = false) {
    auto base = [&](size_t at, size_t prev) {
      const std::string data = lines(at, count, whole, named, prev), length = std::to_string(data.size());
      return doctest::OnePage("", {"null", "null", "null", "null", "null", "null",
                                   "<< /Length " + (referenced ? "12 0 R" : length) + " >>\nstream\n" + data +
                                       "endstream",
                                   "null", length});
    };
    const std::string dry = base(0, toFirst ? 1 : 0);
    const size_t data = dry.find("stream\nxref") + 7;
    const std::string first = base(data, toFirst ? StartXRefs(dry).back() : 0);
    const std::string signedText = SignedByOpenssl(
        Dir, test::AppendPdfUpdate(first, {{1, FormCatalog(false)}, {4, kSignedField}, {5, UnsignedDictionary()}}),
        first.size());
    if (signedText.empty()) return signedText;
    std::vector<std::pair<int, std::string>> third = {{1, FormCatalog(false)}, {4, cleared}};
    if (keep) third = {{9, "<< /Producer (later) >>"}};
    if (rewritten) third.push_back({12, "3"});
    return test::AppendPdfUpdate(signedText, third);
  };
  const std::string taken = "The signature was hidden after it was signed: its field's value was taken out by a "
                            "later revision, while the signed revision 2 holds it";
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  const std::string updated = test::AppendPdfUpdate(plain, {{9, "<< /Producer (later) >>"}});
  for (int count : {1000, 1500, 2000}) {
    const std::string text = inStream(count);
    ASSERT_FALSE(text.empty());
    CheckListing({Format("%d lines in a stream, /V taken out", count), text, {{"svtCorrupted", taken, "Signature1"}},
                  "none"});
    CheckListing({Format("%d lines appended after a later revision", count), updated + lines(updated.size(), count),
                  {{"svtValid", "", "Signature1"}}, "valid"});
    EXPECT_FALSE(Has(Verify("hidden.pdf"), "revisions 3 to")) << count;
  }
  const std::string follows = "The document was changed after it was signed: revision 3 follows the signed revision 2";
  for (int count : {3, 1500}) {
    for (const bool referenced : {false, true}) {
      const std::string hidden = inStream(count, true, false, referenced),
                        kept = inStream(count, true, true, referenced);
      ASSERT_FALSE(hidden.empty() || kept.empty());
      const std::string how = referenced ? " whose /Length is a reference" : "";
      CheckListing({Format("%d whole sections in a stream%s, /V taken out", count, how.c_str()), hidden,
                    {{"svtCorrupted", taken, "Signature1"}}, "none"});
      CheckListing({Format("%d whole sections in a stream%s, a later object", count, how.c_str()), kept,
                    {{"svtValid", follows, "Signature1"}}, "valid"});
    }
    // Revision 3 writes them, after the signature, in a stream whose
    // /Length is a reference: they end no revision, and spend no bound;
    // nor when each writes /Sig and names revision 2's section by /Prev,
    // as revision 3's own section does.
    for (const bool named : {false, true}) {
      auto later = [&](size_t at) {
        const std::string data = lines(at, count, true, named, named ? StartXRefs(plain).back() : 0);
        return test::AppendPdfUpdate(plain, {{19, "<< /Length 20 0 R >>\nstream\n" + data + "endstream"},
                                             {20, std::to_string(data.size())}});
      };
      const std::string dry = later(0);
      const std::string text = later(dry.find("stream\nxref", plain.size()) + 7);
      CheckListing({Format("%d whole sections%s in a later stream whose /Length is a reference", count,
                           named ? " writing /Sig and naming revision 2's section" : ""),
                    text, {{"svtValid", follows, "Signature1"}}, "valid"});
      // So with revision 3's last startxref two bytes off: the file is
      // rebuilt, and its latest section whose chain reads gives the chain.
      if (named)
        CheckListing({Format("%d whole sections writing /Sig and naming revision 2's section in a later stream whose "
                             "/Length is a reference, the last startxref two bytes off",
                             count),
                      LastStartXRefTwoBytesOff(text), {{"svtValid", follows, "Signature1"}}, "valid"});
    }
  }
  // Whole sections that each write /Sig, in revision 1's stream (its
  // /Length direct, or a reference revision 3 gives anew), or appended
  // after the file's end: the file has 3 revisions all the same, and no
  // bound is spent on the sections.
  const std::string hiddenThird = test::AppendPdfUpdate(plain, {{1, FormCatalog(false)}, {4, cleared}});
  for (int count : {3, 1000, 1500, 2000}) {
    for (const bool rewritten : {false, true}) {
      const std::string how = rewritten ? "whose /Length is a reference revision 3 rewrites" : "with a direct /Length";
      const std::string kept = inStream(count, true, true, rewritten, true, rewritten);
      ASSERT_FALSE(kept.empty());
      CheckListing({Format("%d sections writing /Sig in a stream %s, a later object", count, how.c_str()), kept,
                    {{"svtValid", follows, "Signature1"}}, "valid"});
      if (count != 3 && count != 2000) continue;
      const std::string hidden = inStream(count, true, false, rewritten, true, rewritten);
      ASSERT_FALSE(hidden.empty());
      CheckListing({Format("%d sections writing /Sig in a stream %s, /V taken out", count, how.c_str()), hidden,
                    {{"svtCorrupted", taken, "Signature1"}}, "none"});
      // Each naming revision 1's section, written after them, by its /Prev.
      const std::string onward = inStream(count, true, true, rewritten, true, rewritten, true);
      ASSERT_FALSE(onward.empty());
      CheckListing({Format("%d sections writing /Sig and naming revision 1's section in a stream %s, a later object",
                           count, how.c_str()),
                    onward, {{"svtValid", follows, "Signature1"}}, "valid"});
    }
    CheckListing({Format("%d lines writing /Sig appended after a later object", count),
                  updated + lines(updated.size(), count, false, true), {{"svtValid", follows, "Signature1"}}, "valid"});
    CheckListing({Format("%d lines writing /Sig appended after /V taken out", count),
                  hiddenThird + lines(hiddenThird.size(), count, false, true), {{"svtCorrupted", taken, "Signature1"}},
                  "none"});
  }
  // Revision 1's stream gives a direct /Length that lands on an
  // "endstream" its own data writes, after which the data writes whole
  // objects and sections, each object a /Sig dictionary, each section named
  // by the startxref after it: the file has 3 revisions all the same, and
  // no bound is spent on what the data writes.
  auto lying = [&](int count, bool keep) {
    auto base = [&](size_t at) {
      std::string data = "q Q\nendstream\n";
      for (int k = 0; k < count; ++k) {
        data += Format("%d 0 obj\n<< /Type /Sig >>\nendobj\n", 100 + k);
        const size_t section = at + data.size();
        data += Format("xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 1 >>\nstartxref\n%010zu\n%%%%EOF\n", section);
      }
      return doctest::OnePage("", {"null", "null", "null", "null", "null", "null",
                                   "<< /Length 3 >>\nstream\n" + data + "endstream", "null", "null"});
    };
    const std::string dry = base(0);
    const std::string first = base(dry.find("stream\nq Q") + 7);
    const std::string signedText = SignedByOpenssl(
        Dir, test::AppendPdfUpdate(first, {{1, FormCatalog(false)}, {4, kSignedField}, {5, UnsignedDictionary()}}),
        first.size());
    if (signedText.empty()) return signedText;
    if (keep) return test::AppendPdfUpdate(signedText, {{9, "<< /Producer (later) >>"}});
    return test::AppendPdfUpdate(signedText, {{1, FormCatalog(false)}, {4, cleared}});
  };
  for (int count : {3, 1500}) {
    const std::string kept = lying(count, true), hidden = lying(count, false);
    ASSERT_FALSE(kept.empty() || hidden.empty());
    CheckListing({Format("%d sections writing /Sig after a lying direct /Length, a later object", count), kept,
                  {{"svtValid", follows, "Signature1"}}, "valid"});
    CheckListing({Format("%d sections writing /Sig after a lying direct /Length, /V taken out", count), hidden,
                  {{"svtCorrupted", taken, "Signature1"}}, "none"});
  }
  // 1,500 real updates after the signed revision, each on the writers'
  // chain, are each a revision.
  std::string updates = plain;
  for (int k = 0; k < 1500; ++k) updates = test::AppendPdfUpdate(updates, {{9, Format("<< /Producer (%d) >>", k)}});
  CheckListing({"1,500 updates after the signed revision", updates,
                {{"svtValid", "The document was changed after it was signed: revisions 3 to 1502 follow the signed "
                              "revision 2",
                  "Signature1"}},
                "valid"});
  // A later object, then a complete table with no /Prev, as a writer of
  // whole tables saves: each is a revision.
  CheckListing({"a later object, then a complete table with no /Prev",
                Updated(updated, {{9, "<< /Producer (complete) >>"}}, Chain::Complete),
                {{"svtValid", "The document was changed after it was signed: revisions 3 to 4 follow the signed "
                              "revision 2",
                  "Signature1"}},
                "valid"});
  // The last revision's trailer damaged, so that the file is rebuilt and
  // the latest section that reads is an earlier one: the revisions after
  // that section are each counted still.
  auto damaged = [](std::string t) { return t.replace(t.rfind("trailer\n"), 7, "trailex"); };
  const std::string twice = test::AppendPdfUpdate(updated, {{9, "<< /Producer (again) >>"}});
  for (const auto& [what, text, said] :
       {std::tuple<std::string, std::string, std::string>{"revision 3's trailer damaged", damaged(updated),
                                                          "revision 3 follows"},
        {"revision 3's trailer damaged, its startxref off", LastStartXRefTwoBytesOff(damaged(updated)),
         "revision 3 follows"},
        {"revision 4's trailer damaged", damaged(twice), "revisions 3 to 4 follow"}})
    CheckListing({what, text,
                  {{"svtValid", "The document was changed after it was signed: " + said + " the signed revision 2",
                    "Signature1"}},
                  "valid"});
  // 100,000 of them in the stream whose /Length revision 3 rewrites: read
  // in time in proportion to their number (the time-out bounds a hang).
  const std::string many = inStream(100000, true, true, true, true, true);
  ASSERT_FALSE(many.empty());
  OneValidWithinAMinute("phantoms.pdf", many);
  EXPECT_TRUE(Has(VerifiedWithinAMinute("phantoms.pdf", many), follows));
}

// A later revision takes Sig1's /V out (or gives the field another value,
// or takes it out of the form), and an old copy of what it changed, /V and
// all, is written where a rebuild's last copy wins: after the file's last
// marker, or before it among revision 3's objects. Either the field's
// entry places it where it is not, or the last startxref misses (by two
// bytes, onto a name, or is left out), so that the table is rebuilt by a
// scan, which reaches the copy. The latest revision as the file's own
// sections give it, the latest section whose chain reads where the last
// marker's does not, no longer carries the value: Sig1 is listed hidden.
// With nothing hidden, a startxref that misses leaves Sig1 valid; one that
// names revision 1's section stands the document where it was before
// signing. A spent bound of the look for that section is said. pdfsig rebuilds as the scan does and reads the copy after the
// end, valid; a copy before the marker, and revision 1's section, it
// reads as the sections give them: none.
TEST_F(PdfVerifierTest, ACopyARebuildReachesHidesNoSignature) {
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  std::string cleared = kSignedField;
  cleared.erase(cleared.find("/V 5 0 R "), 9);
  std::string replaced = kSignedField;
  replaced.replace(replaced.find("/V 5 0 R"), 8, "/V 21 0 R");
  const std::string field = "4 0 obj\n" + kSignedField + "\nendobj\n";
  const std::string catalog = "1 0 obj\n" + FormCatalog(false) + "\nendobj\n";
  auto hidden = [](const std::string& how) {
    return "The signature was hidden after it was signed: " + how + " by a later revision, while the signed "
           "revision 2 holds it";
  };
  const std::string taken = hidden("its field's value was taken out");
  // Revision 3 over the signed file, its last startxref as `startxref`
  // makes it, with `copy` written after its end or, `before`, in front of
  // its section.
  enum class Miss { None, ByTwo, OntoAName, LeftOut, FirstSection };
  auto later = [&](const std::vector<std::pair<int, std::string>>& objects, Miss miss, const std::string& copy,
                   bool before) {
    std::string text = test::AppendPdfUpdate(plain, objects);
    if (before) text.insert(text.rfind("xref\n"), copy);
    const size_t line = text.rfind("startxref\n"), digits = line + 10, past = text.find('\n', digits);
    const size_t section = std::stoul(text.substr(digits, past - digits)) + (before ? copy.size() : 0);
    if (miss == Miss::LeftOut) text.erase(line, past + 1 - line);
    else
      text.replace(digits, past - digits,
                   std::to_string(miss == Miss::None         ? section
                                  : miss == Miss::ByTwo      ? section + 2
                                  : miss == Miss::OntoAName  ? plain.find("/MediaBox")
                                                             : StartXRefs(plain).front()));
    return before ? text : text + copy;
  };
  const std::vector<std::pair<int, std::string>> valueOut = {{1, FormCatalog(false)}, {4, cleared}};
  std::string misplaced = test::AppendPdfUpdate(plain, valueOut);
  const size_t entry = misplaced.find("\n4 1\n", plain.size()) + 5;
  misplaced.replace(entry, 10, Format("%010zu", plain.find("/MediaBox")));
  const std::vector<Row> rows = {
      {"a copy of the signed field after the end, reached by a rebuild", misplaced + field,
       {{"svtCorrupted", taken, "Signature1"}}, "valid"},
      {"/V taken out, a startxref two bytes off, a copy after the end", later(valueOut, Miss::ByTwo, field, false),
       {{"svtCorrupted", taken, "Signature1"}}, "valid"},
      {"/V taken out, a startxref two bytes off, a copy before the last marker",
       later(valueOut, Miss::ByTwo, field, true), {{"svtCorrupted", taken, "Signature1"}}, "none"},
      {"/V taken out, a startxref onto a name, a copy after the end", later(valueOut, Miss::OntoAName, field, false),
       {{"svtCorrupted", taken, "Signature1"}}, "valid"},
      {"/V taken out, no startxref, a copy after the end", later(valueOut, Miss::LeftOut, field, false),
       {{"svtCorrupted", taken, "Signature1"}}, "valid"},
      {"the field given another value, a startxref two bytes off, a copy after the end",
       later({{4, replaced}, {21, UnsignedDictionary()}}, Miss::ByTwo, field, false),
       {{"svtCorrupted", hidden("its field was given another value"), "Signature1"}}, "valid"},
      {"the field taken out of the form, a startxref two bytes off, a copy of the catalog after the end",
       later({{1, "<< /Type /Catalog /Pages 2 0 R >>"}}, Miss::ByTwo, catalog, false),
       {{"svtCorrupted", hidden("its field was taken out of the form"), "Signature1"}}, "valid"},
      {"/V taken out, a startxref naming revision 1's section, a copy after the end",
       later(valueOut, Miss::FirstSection, field, false),
       {{"svtCorrupted", hidden("its field was replaced by an object that is no field"), "Signature1"}}, "none"},
      {"nothing hidden, a startxref two bytes off",
       later({{9, "<< /Producer (later) >>"}}, Miss::ByTwo, "", false),
       {{"svtValid", "The document was changed after it was signed: revision 3 follows the signed revision 2",
         "Signature1"}},
       "valid"},
  };
  for (const Row& r : rows) CheckListing(r);
  // The bound of the revision reading spent before the latest section whose
  // chain reads is found: Sig1 is not valid, and that is said.
  WriteFileBytes(At("unsure.pdf"), BytesOf(rows[1].text));
  TsbxCore owner;
  CPDFVerifier spent(&owner, nullptr);
  VerifyWithTheBoundSpent(owner, spent, At("unsure.pdf"));
  EXPECT_FALSE(spent.GetAllSignaturesValid());
  TElPDFDocument doc;
  TElFileStream in(At("unsure.pdf"), fmOpenRead);
  doc.SetSignedDictionaryWorkLimit(0);
  doc.OpenReadOnly(in);
  bool said = false;
  for (int32_t i = 0; i < doc.GetSignatureCount(); ++i)
    said = said || Has(doc.GetSignature(i)->DescribeChangesAfterSigning(),
                       "Whether a later revision hid the signature is not known: looking for the latest revision the "
                       "file's own cross-reference sections give passed its work bound");
  EXPECT_TRUE(said);
}

// A later revision writes, in the data of an ordinary stream (its /Length
// true), "/ByteRange [0 a b c]" arrays shaped as a signature's: starting
// at the file's start, leaving out a "<00>" string, each ending just past
// a "%%EOF" line of that data. No signature signed them and no revision
// ends there: Sig1, signed in revision 2, is the file's one signature,
// valid, with the one revision after it, however many arrays there are
// (past the work bound of the revision reading, too, they are no
// signatures left unread). pdfsig lists Sig1 alone.
TEST_F(PdfVerifierTest, RangesPlantedByALaterRevisionEndNoRevision) {
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  // The stream object 13 of the revision appended to `text`, its data
  // `count` such arrays, each with its own marker line.
  auto planted = [&](const std::string& text, int count) {
    const size_t data = text.size() + std::string("13 0 obj\n<< /Length 0000000000 >>\nstream\n").size();
    const std::string shape = "<00>/ByteRange [0 %010zu %010zu %010zu]\n%%%%EOF\n";
    const size_t length = Format(shape.c_str(), size_t(0), size_t(0), size_t(0)).size();
    std::string lines;
    for (int k = 0; k < count; ++k) {
      const size_t at = data + lines.size();
      lines += Format(shape.c_str(), at, at + 4, length - 4);
    }
    return test::AppendPdfUpdate(text, {{13, Format("<< /Length %010zu >>\nstream\n", lines.size()) + lines +
                                                 "\nendstream"}});
  };
  for (int count : {1, 3, 2000}) {
    CheckListing({Format("%d planted ranges", count), planted(plain, count), {{"svtValid", "", "Signature1"}},
                  "valid"});
    const std::string out = Verify("hidden.pdf");
    EXPECT_TRUE(Has(out, "ChangedAfterSigning: The document was changed after it was signed: revision 3 follows "
                         "the signed revision 2"))
        << out;
  }
}

// The same arrays, each before a whole cross-reference section, its
// trailer and a startxref naming it, 20,000 and 100,000 times in one
// stream: each marker ends a revision, and the bound of the revision
// reading is spent on them, so the signatures of those left unread are
// listed, not valid: one record for all of them, saying how many they
// are, so the file reads not valid as a whole. Listing them takes time in
// proportion to their number: `pdf verify` ends within a minute (the
// time-out bounds a hang, no more), Sig1 still valid. pdfsig lists Sig1
// alone, valid.
TEST_F(PdfVerifierTest, ManyPlantedSignedEndsPastTheBoundAreListedInLinearTime) {
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  const size_t data = plain.size() + std::string("13 0 obj\n<< /Length 0000000000 >>\nstream\n").size();
  const std::string shape = "<00>/ByteRange [0 %010zu %010zu %010zu]\nxref\n0 1\n0000000000 65535 f\r\ntrailer\n"
                            "<< /Size 1 >>\nstartxref\n%010zu\n%%%%EOF\n";
  const std::string dry = Format(shape.c_str(), size_t(0), size_t(0), size_t(0), size_t(0));
  for (int groups : {20000, 100000}) {
    SCOPED_TRACE(groups);
    std::string lines;
    for (int k = 0; k < groups; ++k) {
      const size_t at = data + lines.size();
      lines += Format(shape.c_str(), at, at + 4, dry.size() - 4, at + dry.find("xref"));
    }
    const std::string out = VerifiedWithinAMinute(
        "planted.pdf",
        test::AppendPdfUpdate(plain,
                              {{13, Format("<< /Length %010zu >>\nstream\n", lines.size()) + lines + "\nendstream"}}));
    const size_t sig1 = out.find(": field Signature1\n");
    ASSERT_NE(sig1, std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.compare(out.find("SignatureValidationResult: ", sig1), 36, "SignatureValidationResult: svtValid\n"),
              0)
        << out.substr(sig1, 400);
    EXPECT_TRUE(Has(out, "AllSignaturesValid: False")) << out.substr(0, 2000);
    EXPECT_TRUE(Has(out, "Signatures: 2\n")) << out.substr(0, 2000);
    const size_t unread = out.find("passed its work bound, leaving ");
    ASSERT_NE(unread, std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("passed its work bound", unread + 1), std::string::npos) << out.substr(0, 2000);
    EXPECT_GT(std::stoul(out.substr(unread + 31)), size_t(groups) * 9 / 10) << out.substr(unread, 200);
    EXPECT_EQ(PdfsigVerdicts(At("planted.pdf")), "valid");
  }
}

// A later revision's stream holds 100,000 lines each quoting /ByteRange
// in a comment, some with an array's start, each looking over the comment
// lines after it, or one line quoting it 100,000 times, each looking over
// the rest of the line: the look over them goes once for them all, `pdf verify`
// ends within a minute (the time-out bounds a hang, no more), Sig1 valid
// with revision 3 after it. pdfsig: valid.
TEST_F(PdfVerifierTest, RangeNamesQuotedInCommentsAreLookedOverOnce) {
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  for (const std::string line :
       {"%/ByteRange\n", "%/ByteRange [0 1 2 %/ByteRange\n", "%/ByteRange x/ByteRange\n", "%/ByteRange "}) {
    SCOPED_TRACE(line);
    std::string lines = "/ByteRange\n";
    for (int k = 0; k < 100000; ++k) lines += line;
    const std::string stream = Format("<< /Length %zu >>\nstream\n", lines.size()) + lines + "\nendstream";
    OneValidWithinAMinute("quoted.pdf", test::AppendPdfUpdate(plain, {{13, stream}}));
  }
}

// Revision 1 holds a stream whose data is 100,000 cross-reference tables,
// each with a trailer whose /Prev names the one before, and no marker
// between them; the trailer of revision 2, which Sig1 signs, names the
// last of them by its /Prev. Following the signed revision's own chain
// looks for the marker after each section once for them all: `pdf verify`
// ends within a minute (the time-out bounds a hang, no more), Sig1 valid.
// pdfsig: valid.
TEST_F(PdfVerifierTest, ASignedRevisionsChainOfManySectionsIsFollowedInLinearTime) {
  const int sections = 100000;
  auto first = [](const std::string& data) {
    return doctest::OnePage(
        "", {"null", "null", Format("<< /Length %010zu >>\nstream\n", data.size()) + data + "\nendstream"});
  };
  const size_t data = first("").find("stream\n") + 7;
  std::string tables;
  size_t last = 0;
  for (int k = 0; k < sections; ++k) {
    const size_t at = data + tables.size();
    tables += "xref\n0 0\ntrailer\n<< /Size 1" + (k > 0 ? Format(" /Prev %010zu", last) : std::string()) + " >>\n";
    last = at;
  }
  const std::string base = first(tables);
  std::string text =
      test::AppendPdfUpdate(base, {{1, FormCatalog(false)}, {4, kSignedField}, {5, UnsignedDictionary()}});
  const size_t prev = text.rfind("/Prev ") + 6;
  text.replace(prev, text.find_first_of(" >", prev) - prev, std::to_string(last));
  text = SignedByOpenssl(Dir, text, base.size());
  ASSERT_FALSE(text.empty());
  OneValidWithinAMinute("chained.pdf", text);
}

// The bound of the revision reading spent at once, over a file whose
// later revision took Sig1's field out of the form: Sig1, whose revision
// was left unread, is listed, not valid, with the reason; it is not
// dropped. Spent after Sig1's revision 2 was read, over a revision 3 that
// adds a field whose value has no /ByteRange, taken out of the form by
// revision 4: the revisions left unread are said in a record of their
// own, not valid, beside Sig1 valid. Spent by reading shaped ranges that
// end on markers no rule makes revision ends: revision 3's stream holds
// one whose section's chain runs through 60 tables to an offset that is
// none (each table read counts, the reading failing or not), revision 4's
// three more, left unread: a record named after revision 4 says so, Sig1
// valid. pdfsig: Sig1 valid.
TEST_F(PdfVerifierTest, ASpentBoundListsTheSignaturesItDidNotReach) {
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  std::string unranged = UnsignedDictionary();
  const size_t range = unranged.find("/ByteRange");
  unranged.erase(range, unranged.find(']', range) + 1 - range);
  const std::string field2 =
      "<< /FT /Sig /T (Signature2) /V 21 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132 >>";
  // Revisions 3 to 42 write nothing of a signature: the bound, which the
  // comparison of Sig1's dictionary with its signed revision's takes too,
  // is spent at revision 43.
  std::string filled = plain;
  for (int k = 0; k < 40; ++k) filled = test::AppendPdfUpdate(filled, {{9, "<< /Producer (later) >>"}});
  const std::string later =
      test::AppendPdfUpdate(filled, {{1, CatalogOfFields("4 0 R 20 0 R")}, {20, field2}, {21, unranged}});
  // A stream object appended to `text` whose data `data` writes, given
  // where the data starts; "/Prev 5" names no section.
  auto streamed = [](const std::string& text, int number, const std::function<std::string(size_t)>& data) {
    const std::string head = std::to_string(number) + " 0 obj\n<< /Length 0000000000 >>\nstream\n";
    const std::string bytes = data(text.size() + head.size());
    return test::AppendPdfUpdate(
        text, {{number, Format("<< /Length %010zu >>\nstream\n", bytes.size()) + bytes + "\nendstream"}});
  };
  auto table = [](size_t prev) {
    return Format("xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 1 /Prev %010zu >>\n", prev);
  };
  // Shaped ranges at `at`, ending on the marker after a table whose /Prev
  // is `prev`, a comment between the trailer and "startxref".
  auto ranged = [&](size_t at, size_t prev) {
    const std::string shape = "<00>/ByteRange [0 %010zu %010zu %010zu]\n";
    const std::string head = Format(shape.c_str(), size_t(0), size_t(0), size_t(0));
    const std::string tail =
        table(prev) + "% saved by hand\nstartxref\n" + Format("%010zu", at + head.size()) + "\n%%EOF\n";
    return Format(shape.c_str(), at, at + 4, head.size() + tail.size() - 4) + tail;
  };
  const std::string chained = streamed(plain, 13, [&](size_t at) {
    std::string data;
    size_t prev = 5;
    for (int k = 0; k < 60; ++k) {
      const size_t here = at + data.size();
      data += table(prev);
      prev = here;
    }
    return data + ranged(at + data.size(), prev);
  });
  const std::string setAside = streamed(chained, 14, [&](size_t at) {
    std::string data;
    for (int k = 0; k < 3; ++k) data += ranged(at + data.size(), 5);
    return data;
  });
  struct Row {
    std::string name, text;
    int64_t limit;
    std::vector<std::pair<std::string, bool>> listed;  // name, valid, in the verifier's order
    std::string said;  // of the record not valid
  };
  const Row rows[] = {
      {"Sig1's field out of the form", test::AppendPdfUpdate(plain, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}}), 0,
       {{"Revision2", false}}, "passed its work bound"},
      {"a hidden value past the bound", test::AppendPdfUpdate(later, {{1, FormCatalog(false)}}), 41,
       {{"Revision43", false}, {"Signature1", true}},
       "Reading the earlier revisions passed its work bound at revision 43: it and the revisions after it, which may "
       "hold signatures, were left unread"},
      {"ranges set aside whose chains fail", setAside, 40, {{"Revision4", false}, {"Signature1", true}},
       "passed its work bound, leaving 3 candidate signed revision ends unread"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WriteFileBytes(At("unreached.pdf"), BytesOf(r.text));
    TsbxCore owner;
    CPDFVerifier spent(&owner, nullptr);
    VerifyWithTheBoundSpent(owner, spent, At("unreached.pdf"), r.limit);
    ASSERT_EQ(size_t(spent.GetSignatures()->GetCount()), r.listed.size());
    for (size_t i = 0; i < r.listed.size(); ++i) {
      CPDFSignature& s = *spent.GetSignatures()->GetSignature(int32_t(i));
      EXPECT_EQ(s.GetFullSignatureName(), r.listed[i].first);
      EXPECT_EQ(s.GetSignatureValidationResult() == svtValid, r.listed[i].second) << i;
    }
    EXPECT_FALSE(spent.GetAllSignaturesValid());
    TElPDFDocument doc;
    TElFileStream in(At("unreached.pdf"), fmOpenRead);
    doc.SetSignedDictionaryWorkLimit(r.limit);
    doc.OpenReadOnly(in);
    ASSERT_EQ(size_t(doc.GetSignatureCount()), r.listed.size());
    bool said = false;
    for (int32_t i = 0; i < doc.GetSignatureCount(); ++i)
      said = said || Has(doc.GetSignature(i)->DescribeChangesAfterSigning(), r.said);
    EXPECT_TRUE(said);
    EXPECT_EQ(PdfsigVerdicts(At("unreached.pdf")), r.name == rows[0].name ? "none" : "valid");
  }
}

// Whole sections planted after the signed revision, 3 or 1,500 of them,
// each after an object of its own and closed by a marker naming it, with
// an /FT written once before them: in a stream whose data a lying direct
// /Length or a /Length that a later revision gives steps the scan into,
// or appended after the signed file, before a revision whose /Prev names
// the signed one. The chain has sections before them: they are that
// revision's bytes, and make no revisions of their own. pdfsig: valid.
TEST_F(PdfVerifierTest, SectionsPlantedAfterTheChainsSectionsMakeNoRevisions) {
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  enum class How { LyingLength, LaterLength, Appended };
  const std::tuple<How, const char*, const char*> hows[] = {
      {How::LyingLength, "behind a lying direct /Length", "3 to 4"},
      {How::LaterLength, "behind a /Length a later revision gives", "3 to 5"},
      {How::Appended, "appended", "3 to 4"}};
  for (const auto& [how, howName, revisions] : hows)
    for (const int n : {3, 1500}) {
      auto planted = [n = n](size_t at) {
        std::string data = "<< /FT /Sig >>\n";
        for (int k = 0; k < n; ++k) {
          data += "9 0 obj\n<< /Producer (planted) >>\nendobj\n";
          const size_t here = at + data.size();
          data += "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 1 >>\nstartxref\n" + std::to_string(here) +
                  "\n%%EOF\n";
        }
        return data;
      };
      std::string text;
      if (how == How::Appended) {
        text = test::AppendPdfUpdate(plain + planted(plain.size()), {{9, "<< /Producer (later) >>"}});
        const size_t trailer = text.rfind("trailer\n");
        text.replace(trailer, text.find(">>\n", trailer) + 3 - trailer,
                     "trailer\n<< /Size " + test::LastGroup(plain, R"(/Size\s+(\d+))") + " /Root 1 0 R /Prev " +
                         std::to_string(StartXRefs(plain).back()) + " >>\n");
      } else {
        // The scan takes the stream's data to end at the first
        // "endstream", before the sections.
        const std::string dictionary =
            std::string("<< /Length ") + (how == How::LyingLength ? "4" : "12 0 R") + " >>\nstream\n";
        const std::string lead = "q Q\nendstream\n";
        const size_t data = plain.size() + std::string("13 0 obj\n").size() + dictionary.size();
        text = test::AppendPdfUpdate(plain, {{13, dictionary + lead + planted(data + lead.size()) + "\nendstream"}});
        if (how == How::LaterLength) text = test::AppendPdfUpdate(text, {{12, "4"}});
      }
      CheckListing({Format("%d sections %s", n, howName), text,
                    {{"svtValid",
                      std::string("The document was changed after it was signed: revisions ") + revisions +
                          " follow the signed revision 2",
                      "Signature1"}},
                    "valid"});
    }
}

// A signature field whose value is a signature dictionary with no
// /ByteRange, or one that is not pairs of whole numbers, holds a signature
// that signs nothing: every front end lists it, cannot be checked, with
// the reason, and the file's signatures are not all valid; beside a valid
// signature, too. Where it replaces the value of a signed field, the
// signed revision's signature is judged against it and listed once, not
// valid. A field with no value stays an empty field, listed as no
// signature. pdfsig lists such a signature, not valid. So are signatures
// whose ranges, or one of their numbers, a reference gives, or whose
// numbers have a sign, a fraction or 20 digits, and one whose dictionary
// is written in the field as its value (most of which pdfsig calls valid).
TEST_F(PdfVerifierTest, ASignatureValueWithoutItsByteRangeCannotBeChecked) {
  const std::string form = "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>";
  // The dictionary with its /ByteRange entry written as `range`.
  auto valued = [](const std::string& range) {
    std::string d = UnsignedDictionary();
    const size_t at = d.find("/ByteRange");
    return d.replace(at, d.find(']', at) + 1 - at, range);
  };
  const std::string none = "The signature cannot be checked: the signature dictionary has no /ByteRange array, so it "
                           "tells no bytes that were signed";
  const std::string pairs =
      "The signature cannot be checked: the signature dictionary's /ByteRange is not pairs of whole numbers";
  const std::string plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(plain.empty());
  const std::string field2 =
      "<< /FT /Sig /T (Signature2) /V 21 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132 >>";
  std::string replaced = kSignedField;
  replaced.replace(replaced.find("/V 5 0 R"), 8, "/V 21 0 R");
  const std::vector<Row> rows = {
      {"no /ByteRange", doctest::OnePage(form, {kSignedField, valued("")}), {{"svtUnknown", none, "Signature1"}},
       "invalid"},
      {"a /ByteRange that is a number", doctest::OnePage(form, {kSignedField, valued("/ByteRange 12")}),
       {{"svtUnknown", none, "Signature1"}}, "invalid"},
      {"a /ByteRange of three numbers", doctest::OnePage(form, {kSignedField, valued("/ByteRange [0 10 20]")}),
       {{"svtUnknown", pairs, "Signature1"}}, "invalid"},
      {"a /ByteRange holding a string", doctest::OnePage(form, {kSignedField, valued("/ByteRange [0 10 (20) 30]")}),
       {{"svtUnknown", pairs, "Signature1"}}, "invalid"},
      {"no /ByteRange beside a valid signature",
       test::AppendPdfUpdate(plain, {{1, CatalogOfFields("4 0 R 20 0 R")}, {20, field2}, {21, valued("")}}),
       {{"svtValid", "The document was changed after it was signed: revision 3 follows the signed revision 2",
         "Signature1"},
        {"svtUnknown", none, "Signature2"}},
       "valid invalid"},
      {"no /ByteRange in place of a signed field's value",
       test::AppendPdfUpdate(plain, {{4, replaced}, {21, valued("")}}),
       {{"svtCorrupted", "", "Signature1"}}, "invalid"},
  };
  // Signed over ranges that a reference gives, the array or one of its
  // numbers object 6: the raw bytes write no ranges that could tell the
  // revision signed, and a later revision may give object 6 anew. pdfsig
  // resolves the reference and calls it valid. So with numbers spelt with
  // a sign, a fraction or 20 digits, which the parser reads as whole
  // numbers and the look for signed revisions in the file's bytes does
  // not (pdfsig calls a sign or 20 digits valid, a fraction not).
  const std::string referenced =
      "The signature cannot be checked: the signature dictionary's /ByteRange is given through a reference, not "
      "written in the dictionary itself, so it tells no bytes that were signed";
  const std::string direct = "The signature cannot be checked: the field's value is a signature dictionary written "
                             "in the field, not an object of its own";
  const std::string spelt = "The signature cannot be checked: the signature dictionary's /ByteRange writes a number "
                            "with a sign, a fraction or more than 18 digits, not as a signer writes it";
  // The file of the objects from 4 on signed, its ranges' three numbers
  // written where A, B and C stand ten times each; signedOver's, of
  // Signature1 with its dictionary's /ByteRange entry `range` and object 6
  // `object`.
  const std::string a(10, 'A'), b(10, 'B'), c(10, 'C');
  auto signedIn = [&](const std::vector<std::string>& objects) {
    std::string text = doctest::OnePage(form, objects);
    size_t at[3];
    const size_t widths[3] = {10, 10, 10};
    for (int i = 0; i < 3; ++i) text.replace(at[i] = text.find(std::string(10, char('A' + i))), 10, 10, '0');
    const std::string failed =
        test::SignRangesWithOpenssl(text, at, widths, At("signer.pem"), At("signer.key"), At("form"));
    return failed.empty() ? text : failed;
  };
  auto signedOver = [&](const std::string& range, const std::string& object) {
    return signedIn({kSignedField, valued(range), object});
  };
  for (const Row& r : std::vector<Row>{
           {"signed over a /ByteRange array given by a reference",
            signedOver("/ByteRange 6 0 R", "[0 " + a + " " + b + " " + c + "]"),
            {{"svtUnknown", referenced, "Signature1"}}, "valid"},
           {"signed over a /ByteRange number given by a reference",
            signedOver("/ByteRange [0 " + a + " 6 0 R " + c + "]", b), {{"svtUnknown", referenced, "Signature1"}},
            "valid"},
           {"signed over a /ByteRange number with a plus sign",
            signedOver("/ByteRange [0 +" + a + " " + b + " " + c + "]", "null"), {{"svtUnknown", spelt, "Signature1"}},
            "valid"},
           {"signed over a /ByteRange starting -0",
            signedOver("/ByteRange [-0 " + a + " " + b + " " + c + "]", "null"), {{"svtUnknown", spelt, "Signature1"}},
            "valid"},
           {"signed over a /ByteRange number with a fraction",
            signedOver("/ByteRange [0 " + a + ".0 " + b + " " + c + "]", "null"), {{"svtUnknown", spelt, "Signature1"}},
            "invalid"},
           {"signed, the field's value the dictionary written in it",
            signedIn({std::string(kSignedField).replace(kSignedField.find("5 0 R"), 5,
                                                        valued("/ByteRange [0 " + a + " " + b + " " + c + "]"))}),
            {{"svtUnknown", direct, "Signature1"}}, "valid"},
           {"signed over a /ByteRange number of 20 digits",
            signedOver("/ByteRange [0 0000000000" + a + " " + b + " " + c + "]", "null"),
            {{"svtUnknown", spelt, "Signature1"}}, "valid"},
       })
    CheckListing(r);
  for (const Row& r : rows) CheckListing(r);
  // Such a value in revision 1, hidden by revision 2: its /V taken out,
  // the field given another such value, or the field taken out of the
  // form. It has no ranges that would tell the revision it stands in, and
  // is listed all the same, cannot be checked, with its fault and its
  // hiding; the field's new value beside it. pdfsig reads the latest
  // revision only: none, or the new value, not valid.
  std::string cleared = kSignedField;
  cleared.erase(cleared.find("/V 5 0 R "), 9);
  const std::tuple<std::string, std::string, std::string> faulty[] = {
      {"no /ByteRange", doctest::OnePage(form, {kSignedField, valued("")}), none},
      {"a /ByteRange given by a reference", signedOver("/ByteRange 6 0 R", "[0 " + a + " " + b + " " + c + "]"),
       referenced},
      {"a /ByteRange number with a plus sign", signedOver("/ByteRange [0 +" + a + " " + b + " " + c + "]", "null"),
       spelt}};
  struct Hiding {
    std::string how;
    std::vector<std::pair<int, std::string>> objects;
    std::string hidden;
    bool newValue;  // the field's new value, listed after it
    std::string pdfsig;
  };
  const Hiding hidings[] = {
      {"/V taken out", {{4, cleared}}, "its field's value was taken out", false, "none"},
      {"the field given another value", {{4, replaced}, {21, valued("")}}, "its field was given another value", true,
       "invalid"},
      {"the field taken out of the form", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}},
       "its field was taken out of the form", false, "none"}};
  for (const auto& [what, text, fault] : faulty)
    for (const Hiding& h : hidings) {
      std::vector<Expected> expected = {
          {"svtUnknown",
           fault + "; and it was hidden after it was written: " + h.hidden +
               " by a later revision, while revision 1 holds it",
           "Signature1"}};
      if (h.newValue) expected.push_back({"svtUnknown", none, "Signature1"});
      CheckListing({what + ", " + h.how, test::AppendPdfUpdate(text, h.objects), expected, h.pdfsig});
    }
  // The value written in revision 2 over a page with no form, revision
  // 3's /Prev skipping it: the field is no object of the document as it
  // stands. pdfsig: none.
  const std::string page = doctest::OnePage();
  for (const auto& [what, range, fault] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"no /ByteRange", "", none},
           {"a /ByteRange given by a reference", "/ByteRange 6 0 R", referenced},
           {"a /ByteRange number with a plus sign", "/ByteRange [0 +10 20 30]", spelt}}) {
    const std::string two = test::AppendPdfUpdate(
        page, {{1, FormCatalog(false)}, {4, kSignedField}, {5, valued(range)}, {6, "[0 10 20 30]"}});
    CheckListing({what + ", /Prev skipping its revision", Updated(two, {{9, "<< /Producer (later) >>"}}, Chain::SkipSigned),
                  {{"svtUnknown",
                    fault + "; and it was hidden after it was written: its field was replaced by an object that is no "
                            "field by a later revision, while revision 2 holds it",
                    "Signature1"}},
                  "none"});
    // Revision 1 holding a stream (object 10) that steers the scan of the
    // file's streams over revision 2 onto the "endstream" of a stream
    // revision 3 writes: by an indirect /Length (object 12) that revision
    // 3 rewrites, or by no "endstream" after its data; or revision 2
    // writing that stream itself (its section a table or an xref stream),
    // its data begun after the section its /Prev names. Revision 3 takes
    // the /V out, its /Prev skipping revision 2; where revision 1 holds
    // the stream, with revision 3's last startxref two bytes off too (the
    // file is rebuilt), revision 1 laid out as a linearized file's or not.
    // pdfsig: none.
    enum class Layout { AsWritten, Rebuilt, LinearizedRebuilt };
    const std::tuple<bool, Chain, Layout> writers[] = {{false, Chain::Prev, Layout::AsWritten},
                                                       {false, Chain::Prev, Layout::Rebuilt},
                                                       {false, Chain::Prev, Layout::LinearizedRebuilt},
                                                       {true, Chain::Prev, Layout::AsWritten},
                                                       {true, Chain::Stream, Layout::AsWritten}};
    for (const bool rewritten : {true, false})
      for (const auto& [inSecond, section, layout] : writers) {
        const std::string stream =
            rewritten ? "<< /Length 12 0 R >>\nstream\nq Q\nendstream" : "<< /Length 3 >>\nstream\nq Q";
        std::string first =
            inSecond ? page
                     : doctest::OnePage("", {"null", "null", "null", "null", "null", "null", stream, "null", "3"});
        if (layout == Layout::LinearizedRebuilt) first = FirstPageSectionFirst(first);
        std::vector<std::pair<int, std::string>> second = {
            {1, FormCatalog(false)}, {4, kSignedField}, {5, valued(range)}, {6, "[0 10 20 30]"}};
        if (inSecond) second.insert(second.end(), {{10, stream}, {12, "3"}});
        const std::string signedValue = Updated(first, second, section);
        std::vector<std::pair<int, std::string>> third = {
            {1, FormCatalog(false)}, {4, cleared}, {13, "<< /Length 3 >>\nstream\nq Q\nendstream"}};
        // Ten digits, so that the length written does not move what it reaches.
        if (rewritten) third.push_back({12, "0000000000"});
        std::string text = Updated(signedValue, third, Chain::SkipSigned);
        if (rewritten) {
          const size_t data = text.find("stream\nq Q") + 7;
          const size_t target = text.find("endstream", text.find("13 0 obj", signedValue.size()));
          text.replace(text.find("0000000000\nendobj", signedValue.size()), 10, Format("%010zu", target - data));
        }
        if (layout != Layout::AsWritten) text = LastStartXRefTwoBytesOff(text);
        CheckListing({what + (rewritten ? ", an indirect /Length rewritten later" : ", a stream without endstream") +
                          (inSecond ? " in revision 2" : "") +
                          (section == Chain::Stream ? ", its section an xref stream" : "") +
                          ", /V taken out, /Prev skipping its revision" +
                          (layout == Layout::AsWritten ? ""
                           : layout == Layout::Rebuilt ? ", the last startxref two bytes off"
                                                       : ", revision 1 linearized, the last startxref two bytes off"),
                      text,
                      {{"svtUnknown",
                        fault + "; and it was hidden after it was written: its field's value was taken out by a later "
                                "revision, while revision 2 holds it",
                        "Signature1"}},
                      "none"});
      }
  }
  // The value written in revision 2 over a page with no form, where no
  // later chain reaches revision 2's section: revision 3 writes a complete
  // table with no /Prev and takes the /V out, or its /Prev skips revision
  // 2, whose startxref misses its section, whose /Prev names no section,
  // its own, one past the end, is 2^63 - 1 or a reference, or whose table
  // is complete with no /Prev. Revision 2 is a
  // revision all the same, and its value is listed. pdfsig: none.
  {
    auto damaged = [](std::string text, const std::string& prev) {
      if (prev.empty()) {
        const size_t at = text.rfind("startxref\n") + 10;
        return text.replace(at, text.find('\n', at) - at, std::to_string(std::stoul(text.substr(at)) + 2));
      }
      const size_t at = text.rfind("/Prev ") + 6;
      return text.replace(at, text.find(' ', at) - at, prev);
    };
    const std::vector<std::pair<int, std::string>> objects = {
        {1, FormCatalog(false)}, {4, kSignedField}, {5, valued("")}};
    const std::string two = test::AppendPdfUpdate(page, objects);
    const std::string replacedBy = none + "; and it was hidden after it was written: its field was replaced by an "
                                          "object that is no field by a later revision, while revision 2 holds it";
    CheckListing({"no /ByteRange, revision 3 a complete table taking the /V out",
                  Updated(two, {{1, FormCatalog(false)}, {4, cleared}}, Chain::Complete),
                  {{"svtUnknown",
                    none + "; and it was hidden after it was written: its field's value was taken out by a later "
                           "revision, while revision 2 holds it",
                    "Signature1"}},
                  "none"});
    // Or revision 3 a complete table with no /Prev taking the /V out: the
    // value is still told in revision 2, where it was written.
    const std::string takenOut = none + "; and it was hidden after it was written: its field's value was taken out "
                                        "by a later revision, while revision 2 holds it";
    for (const auto& [how, text] : std::vector<std::pair<std::string, std::string>>{
             {"its startxref missing its section", damaged(two, "")},
             {"its /Prev naming no section", damaged(two, "5")},
             {"its /Prev 2^63 - 1", damaged(two, "9223372036854775807")},
             {"its /Prev naming its own section", damaged(two, std::to_string(StartXRefs(two).back()))},
             {"its /Prev a reference", damaged(two, "3 0 R")},
             {"its /Prev beyond the file's end", damaged(two, "99999999")},
             {"its table complete with no /Prev", Updated(page, objects, Chain::Complete)}}) {
      CheckListing({"no /ByteRange in revision 2, " + how + ", /Prev skipping its revision",
                    Updated(text, {{9, "<< /Producer (later) >>"}}, Chain::SkipSigned),
                    {{"svtUnknown", replacedBy, "Signature1"}}, "none"});
      CheckListing({"no /ByteRange in revision 2, " + how + ", revision 3 a complete table taking the /V out",
                    Updated(text, {{1, FormCatalog(false)}, {4, cleared}}, Chain::Complete),
                    {{"svtUnknown", takenOut, "Signature1"}}, "none"});
    }
    // The same revision 2 written as a genuine writer of object streams
    // writes it: its objects in a Flate object stream its xref stream
    // lists, then revision 3 taking the /V out with a complete xref stream
    // and no /Prev. pdfsig: none.
    {
      auto row = [](int type, size_t field2, int field3) {
        std::string r = XRefStreamRow(field2);
        r[0] = char(type);
        r[5] = char(field3 >> 8);
        r[6] = char(field3 & 0xFF);
        return r;
      };
      std::string header, data;
      for (const auto& [number, body] : objects) {
        header += std::to_string(number) + " " + std::to_string(data.size()) + " ";
        data += body + "\n";
      }
      const std::string packed = StringOf(PDFDeflate(BytesOf(header + data), 6));
      std::string text = page;
      const size_t objectStream = text.size();
      text += Format("6 0 obj\n<< /Type /ObjStm /N 3 /First %zu /Filter /FlateDecode /Length %zu >>\nstream\n",
                     header.size(), packed.size()) +
              packed + "\nendstream\nendobj\n";
      const size_t second = text.size();
      const std::string rows = row(2, 6, 0) + row(2, 6, 1) + row(2, 6, 2) + row(1, objectStream, 0) + row(1, second, 0);
      text += Format("7 0 obj\n<< /Type /XRef /Size 10 /Root 1 0 R /Prev %zu /W [1 4 2] /Index [1 1 4 2 6 2] /Length "
                     "%zu >>\nstream\n",
                     StartXRefs(page).back(), rows.size()) +
              rows + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", second);
      const size_t field = text.size();
      text += "4 0 obj\n" + cleared + "\nendobj\n";
      const size_t third = text.size();
      std::string all = row(0, 0, 65535);
      for (int n = 1; n < 9; ++n) {
        const size_t at = page.find("\n" + std::to_string(n) + " 0 obj\n");
        all += n == 1   ? row(2, 6, 0)
               : n == 4 ? row(1, field, 0)
               : n == 5 ? row(2, 6, 2)
               : n == 6 ? row(1, objectStream, 0)
               : n == 7 ? row(1, second, 0)
               : n == 8 ? row(1, third, 0)
               : at != std::string::npos ? row(1, at + 1, 0)
                                         : row(0, 0, 0);
      }
      text += Format("8 0 obj\n<< /Type /XRef /Size 9 /Root 1 0 R /W [1 4 2] /Length %zu >>\nstream\n", all.size()) +
              all + Format("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", third);
      CheckListing({"no /ByteRange in revision 2's object stream, revision 3 a complete xref stream taking the /V out",
                    text,
                    {{"svtUnknown",
                      none + "; and it was hidden after it was written: its field's value was taken out by a later "
                             "revision, while revision 2 holds it",
                      "Signature1"}},
                    "none"});
    }
    // Sig1 signs revision 2, revision 3 gives its field such a value, its
    // startxref missing its section or its /Prev naming none, and revision
    // 4's /Prev skips revision 3: the value is listed beside Sig1. pdfsig
    // reads revision 4's chain: Sig1 valid.
    const std::string third = test::AppendPdfUpdate(plain, {{4, replaced}, {21, valued("")}});
    for (const auto& [how, text] : std::vector<std::pair<std::string, std::string>>{
             {"its startxref missing its section", damaged(third, "")}, {"its /Prev naming no section", damaged(third, "5")}}) {
      std::string fourth = test::AppendPdfUpdate(text, {{9, "<< /Producer (later) >>"}});
      const size_t at = fourth.rfind("/Prev ") + 6;
      fourth.replace(at, fourth.find(' ', at) - at, std::to_string(StartXRefs(plain).back()));
      CheckListing({"the signed field given a value without /ByteRange in revision 3, " + how +
                        ", /Prev skipping its revision",
                    fourth,
                    {{"svtValid", "The document was changed after it was signed: revisions 3 to 4 follow the signed "
                                  "revision 2",
                      "Signature1"},
                     {"svtUnknown",
                      none + "; and it was hidden after it was written: its field was given another value by a later "
                             "revision, while revision 3 holds it",
                      "Signature1"}},
                    "valid"});
    }
  }
  // A value with no /Type in revision 3, over revision 2's name /Sig
  // (object 6), its field's type written in other letters' case or that
  // reference, or the field written with its /V in revision 2 before the
  // value was: the field reads as a signature field all the same, and the
  // value, hidden by revision 4, is listed. pdfsig: none.
  std::string untyped = valued("");
  untyped.erase(untyped.find("/Type /Sig "), 11);
  const std::string named = test::AppendPdfUpdate(page, {{6, "/Sig"}});
  auto typed = [&](const std::string& type) {
    std::string field = kSignedField;
    return field.replace(field.find("/FT /Sig"), 8, type);
  };
  const std::pair<std::string, std::string> unmarked[] = {
      {"a field of type /FT /SIG",
       test::AppendPdfUpdate(named, {{1, FormCatalog(false)}, {4, typed("/FT /SIG")}, {5, untyped}})},
      {"a field of type /FT 6 0 R",
       test::AppendPdfUpdate(named, {{1, FormCatalog(false)}, {4, typed("/FT 6 0 R")}, {5, untyped}})},
      {"a field whose value was written after it",
       test::AppendPdfUpdate(test::AppendPdfUpdate(page, {{1, FormCatalog(false)}, {4, kSignedField}}),
                             {{5, untyped}})}};
  for (const auto& [what, three] : unmarked) {
    std::string field = three.substr(three.rfind("4 0 obj\n") + 8);
    field = field.substr(0, field.find("\nendobj"));
    field.erase(field.find("/V 5 0 R "), 9);
    CheckListing({what + ", /V taken out", test::AppendPdfUpdate(three, {{4, field}}),
                  {{"svtUnknown",
                    none + "; and it was hidden after it was written: its field's value was taken out by a later "
                           "revision, while revision 3 holds it",
                    "Signature1"}},
                  "none"});
  }
  // A kid field of revision 2 whose /FT /Sig its parent gives, given in
  // revision 3 such a value with no /Type, and nothing else: revision 3
  // writes no name of a signature, and its value, hidden by revision 4, is
  // listed all the same. pdfsig: none.
  const std::string widget = "/Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132";
  const std::string kid = "<< /T (Kid) /Parent 4 0 R " + widget + " >>";
  const std::string valuedKid = "<< /T (Kid) /Parent 4 0 R /V 5 0 R " + widget + " >>";
  const std::string inherited = test::AppendPdfUpdate(
      test::AppendPdfUpdate(page, {{1, FormCatalog(false)}, {4, "<< /FT /Sig /T (Signature1) /Kids [7 0 R] >>"},
                                   {7, kid}}),
      {{7, valuedKid}, {5, untyped}});
  CheckListing({"a kid inheriting /FT /Sig, /V taken out", test::AppendPdfUpdate(inherited, {{7, kid}}),
                {{"svtUnknown",
                  none + "; and it was hidden after it was written: its field's value was taken out by a later "
                         "revision, while revision 3 holds it",
                  "Signature1.Kid"}},
                "none"});
  std::string empty = kSignedField;
  empty.erase(empty.find("/V 5 0 R "), 9);
  WriteFileBytes(At("empty.pdf"), BytesOf(doctest::OnePage(form, {empty})));
  const std::string out = Verify("empty.pdf");
  EXPECT_TRUE(Has(out, "Signatures: 0\n")) << out;
  const std::string listed = Probe("pdf signatures empty.pdf");
  EXPECT_EQ(Section(listed, 1), "") << listed;
  EXPECT_TRUE(Has(listed, "Empty field #1:")) << listed;
}

// `pades sign` output and `pdf sign` over it (whose signature an older
// handler makes), and a signature whose dictionary has no /ByteRange:
// `pdf verify`, `pades verify`, `pdf signatures` and the application's
// report give each signature one verdict, valid for the PAdES signature,
// cannot be checked for the older handler's and the one without ranges;
// `pdf signatures` shows no error of its own beside that verdict (a
// signed length only where a handler checks one).
TEST_F(PdfVerifierTest, EveryFrontEndGivesTheVerifiersVerdict) {
  int status = 0;
  const std::string made = Probe("pdf sign plain.pdf older.pdf --p12 signer.p12:pw", &status);
  ASSERT_EQ(status, 0) << made;
  std::string rangeless = UnsignedDictionary();
  const size_t range = rangeless.find("/ByteRange");
  rangeless.erase(range, rangeless.find(']', range) + 1 - range);
  WriteFileBytes(At("rangeless.pdf"),
                 BytesOf(doctest::OnePage("/AcroForm << /Fields [4 0 R] /SigFlags 3 >>", {kSignedField, rangeless})));
  enum class Kind { Valid, Older, NoRanges };
  const std::pair<std::string, std::vector<Kind>> files[] = {
      {"plain.pdf", {Kind::Valid}}, {"older.pdf", {Kind::Valid, Kind::Older}}, {"rangeless.pdf", {Kind::NoRanges}}};
  for (const auto& [file, kinds] : files) {
    SCOPED_TRACE(file);
    const std::string out = Verify(file);
    const std::string pades = Probe("pades verify " + file + " --trust ca.pem --crl ca.crl.der");
    const std::string listed = Probe("pdf signatures " + file);
    const std::string page = Probe("app report --doc " + file);
    EXPECT_TRUE(Has(out, "Signatures: " + std::to_string(kinds.size()) + "\n")) << out;
    EXPECT_EQ(ShownInReport(page), kinds.size()) << page;
    for (size_t i = 0; i < kinds.size(); ++i) {
      const std::string b = Block(out, int(i)), first = Section(pades, i + 1), line = Section(listed, i + 1);
      EXPECT_FALSE(Has(line, "error")) << listed;
      if (kinds[i] == Kind::Valid) {
        EXPECT_TRUE(Has(b, "SignatureValidationResult: svtValid\n")) << out;
        EXPECT_TRUE(Has(first, "(valid)")) << pades;
        EXPECT_TRUE(Has(line, "validate: valid\n")) << listed;
        continue;
      }
      const std::string reason =
          kinds[i] == Kind::Older ? "The signature cannot be checked: its handler /"
                                  : "The signature cannot be checked: the signature dictionary has no /ByteRange";
      EXPECT_TRUE(Has(b, "SignatureValidationResult: svtUnknown\n")) << out;
      EXPECT_TRUE(Has(b, "NotChecked: " + reason)) << out;
      EXPECT_TRUE(Has(first, "(cannot be checked): " + reason)) << pades;
      EXPECT_TRUE(Has(line, "validate: cannot be checked (" + reason)) << listed;
      EXPECT_EQ(Has(line, "signed-length: none\n"), kinds[i] == Kind::NoRanges) << listed;
    }
    const size_t valid = size_t(std::count(kinds.begin(), kinds.end(), Kind::Valid));
    size_t shownValid = 0;
    for (size_t at = 0; (at = page.find("<dd><code> Valid </code></dd>", at)) != std::string::npos; ++at) ++shownValid;
    EXPECT_EQ(shownValid, valid) << page;
    size_t shownUnknown = 0;
    for (size_t at = 0; (at = page.find("<dd><code> Unknown </code></dd>", at)) != std::string::npos; ++at)
      ++shownUnknown;
    EXPECT_EQ(shownUnknown, kinds.size() - valid) << page;
  }
}

// A linearized file (qpdf --linearize) is one revision, its first-page
// section and its main section together: the "startxref 0" line after the
// first-page section ends none. Signed in an update and updated again, it
// reads as pdfsig reads it, and says which revision follows the signed one;
// with the field's /V taken out, the signature is listed, hidden. So does
// one whose first-page trailer names its own section, and one written with
// object streams. A later section whose /Prev points forward is not closed
// by the marker after it (its revision runs on to the section it points
// at), while the signed revision keeps its own end whatever the later
// chain does: its signature is listed when that chain skips it. A
// signature written before such a marker and signed to the end of the
// revision the forward /Prev leads to is that revision's, and is listed
// when a later revision hides it.
TEST_F(PdfVerifierTest, LinearizedFilesAndForwardPrevKeepTheirRevisions) {
  auto linearized = [&](const std::string& options) {
    int status = 0;
    const std::string made =
        test::ShellRun("cd " + Q(Dir) + " && qpdf --linearize " + options + " " + Q(kInput) + " lin.pdf", &status);
    EXPECT_EQ(status, 0) << made;
    return StringOf(ReadFileBytes(At("lin.pdf")));
  };
  // The first-page trailer's "startxref 0" made to name the first-page
  // section, the trailer's padding giving way to the longer offset.
  auto namingItsSection = [](std::string text) {
    const std::string x = std::to_string(text.find("\nxref\n") + 1);
    const size_t zero = text.find("startxref\n0\n") + 10;
    text.replace(zero, 1, x);
    const size_t pad = text.rfind("  /ID", zero);
    text.erase(pad, x.size() - 1);
    return text;
  };
  // A form of field 100 whose value, 101, is signed by openssl.
  const std::string field =
      "<< /FT /Sig /T (Signature1) /V 101 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 >>";
  std::string cleared = field;
  cleared.erase(cleared.find("/V 101 0 R "), 11);
  auto signedOver = [&](const std::string& text) {
    const int root = std::stoi(test::LastGroup(text, R"(/Root\s+(\d+)\s+0\s+R)"));
    const std::string pages = test::LastGroup(text, R"(/Pages\s+(\d+\s+0\s+R))");
    return SignedByOpenssl(
        Dir,
        test::AppendPdfUpdate(text, {{root, "<< /Type /Catalog /Pages " + pages +
                                                " /AcroForm << /Fields [100 0 R] /SigFlags 3 >> >>"},
                                     {100, field},
                                     {101, UnsignedDictionary()}}),
        text.size());
  };
  const std::string lin = signedOver(linearized("")), named = signedOver(namingItsSection(linearized(""))),
                    packed = signedOver(linearized("--object-streams=generate --compress-streams=n")),
                    plain = SignedInSecondRevision(Dir, false);
  ASSERT_FALSE(lin.empty() || named.empty() || packed.empty() || plain.empty());
  // Two revisions appended to `text`: the first writes `objects` with a
  // section whose /Prev points forward to the second's; the second writes
  // a note, its /Prev at `prev`; both "startxref" lines name the first
  // section.
  auto forward = [&](const std::string& text, const std::vector<std::pair<int, std::string>>& objects, size_t prev) {
    std::string out = text, table;
    for (const auto& [number, body] : objects) {
      table += std::to_string(number) + " 1\n" + Format("%010zu 00000 n\r\n", out.size());
      out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const size_t first = out.size();
    out += "xref\n" + table + "trailer\n<< /Size 10 /Root 1 0 R /Prev 0000000000 >>\nstartxref\n" +
           std::to_string(first) + "\n%%EOF\n";
    const size_t note = out.size();
    out += "9 0 obj\n<< /Note 1 >>\nendobj\n";
    const size_t second = out.size();
    out += "xref\n9 1\n" + Format("%010zu 00000 n\r\n", note) + "trailer\n<< /Size 10 /Root 1 0 R /Prev " +
           std::to_string(prev) + " >>\nstartxref\n" + std::to_string(first) + "\n%%EOF\n";
    return out.replace(out.find("/Prev 0000000000", first) + 6, 10, Format("%010zu", second));
  };
  // The form, its field and the signature dictionary written by the first
  // of two such revisions and signed to the end of the second: the two are
  // the one revision that holds the signature.
  const std::string page = doctest::OnePage();
  const std::string across =
      SignedByOpenssl(Dir,
                      forward(page, {{1, FormCatalog(false)}, {4, kSignedField}, {5, UnsignedDictionary()}},
                              StartXRefs(page).back()),
                      page.size());
  ASSERT_FALSE(across.empty());
  const std::vector<size_t> sections = StartXRefs(plain);
  std::string clearedPlain = kSignedField;
  clearedPlain.erase(clearedPlain.find("/V 5 0 R "), 9);
  const std::string follows = "The document was changed after it was signed: revision 3 follows the signed revision 2";
  const std::string taken = "The signature was hidden after it was signed: its field's value was taken out by a "
                            "later revision, while the signed revision 2 holds it";
  const std::string outOfForm = "The signature was hidden after it was signed: its field was taken out of the form "
                                "by a later revision, while the signed revision 2 holds it";
  const std::string valid = "svtValid", corrupted = "svtCorrupted";
  const std::vector<Row> rows = {
      {"linearized, signed", lin, {{valid, "", "Signature1"}}, "valid"},
      {"linearized, signed, updated", test::AppendPdfUpdate(lin, {{102, "<< /Note 1 >>"}}),
       {{valid, follows, "Signature1"}}, "valid"},
      {"linearized, signed, updated taking /V out", test::AppendPdfUpdate(lin, {{100, cleared}}),
       {{corrupted, taken, "Signature1"}}, "none"},
      {"linearized naming its first-page section, signed, updated",
       test::AppendPdfUpdate(named, {{102, "<< /Note 1 >>"}}), {{valid, follows, "Signature1"}}, "valid"},
      {"linearized with object streams, signed, updated", test::AppendPdfUpdate(packed, {{102, "<< /Note 1 >>"}}),
       {{valid, follows, "Signature1"}}, "valid"},
      {"a later /Prev pointing forward", forward(plain, {{4, kSignedField}}, sections.back()),
       {{valid, follows, "Signature1"}}, "valid"},
      {"a later /Prev pointing forward, /V taken out", forward(plain, {{4, clearedPlain}}, sections.back()),
       {{corrupted, taken, "Signature1"}}, "none"},
      // Skipping the signed revision, the chain takes the catalog of the
      // first, which has no form.
      {"a later /Prev pointing forward, then skipping the signed revision, /V taken out",
       forward(plain, {{4, clearedPlain}}, sections.front()), {{corrupted, outOfForm, "Signature1"}}, "none"},
      {"signed across a /Prev pointing forward, updated", test::AppendPdfUpdate(across, {{9, "<< /Note 2 >>"}}),
       {{valid, follows, "Signature1"}}, "valid"},
      {"signed across a /Prev pointing forward, /V taken out", test::AppendPdfUpdate(across, {{4, clearedPlain}}),
       {{corrupted, taken, "Signature1"}}, "none"},
  };
  for (const Row& r : rows) CheckListing(r);
}

// A source that fails every read starting at one offset, as a device that
// cannot give one object's bytes: the error is the stream's own, no parse
// error of the object. (It is no memory stream, which the parser would read
// in place.)
class FailingReadStream : public TElStream {
public:
  FailingReadStream(ByteArray data, int64_t at) : FData(std::move(data)), FAt(at) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (FData.GetPosition() == FAt) {
      ++FFailures;
      throw EReadError("Stream read error");
    }
    return FData.Read(buffer, count);
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FData.Seek(offset, origin); }
  void SetSize(int64_t) override {}
  int Failures() const { return FFailures; }

private:
  TElMemoryStream FData;
  int64_t FAt;
  int FFailures = 0;
};

// Two signatures, then a revision with a stream whose /Length is object 12,
// which cannot be read: the revisions are still found (that stream runs to
// its "endstream") and both signatures keep their verdicts.
TEST_F(PdfVerifierTest, AnObjectThatFailsToReadLeavesTheOtherSignaturesTheirVerdicts) {
  const std::string two = SignedForms(Dir, 2);
  ASSERT_FALSE(two.empty());
  const std::string text =
      test::AppendPdfUpdate(two, {{11, "<< /Length 12 0 R >>\nstream\nq Q\nendstream"}, {12, "4"}});
  FailingReadStream in(BytesOf(text), int64_t(text.rfind("12 0 obj")));
  CPDFVerifier v(nullptr, nullptr);
  v.SetInputStream(&in);
  v.SetOfflineMode(true);
  v.Do_Verify();
  EXPECT_GT(in.Failures(), 0);
  ASSERT_EQ(v.GetSignatures()->GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(v.GetSignatures()->GetSignature(i)->GetSignatureValidationResult(), svtValid) << i;
}

// Two signatures, then a signed revision whose table lists two objects
// nothing uses at one offset where no object starts: at a name, inside a
// word, at the last digit of a signature's /Contents. A fourth
// signature follows, so the third one's revision is read on its own too.
// The file loads and all four signatures read valid, as pdfsig has them.
TEST_F(PdfVerifierTest, UnusedEntriesSharingAnOffsetWhereNoObjectStarts) {
  const std::string two = SignedForms(Dir, 2);
  ASSERT_FALSE(two.empty());
  const std::string fields = "4 0 R 6 0 R 8 0 R";
  for (const char* at : {"/MediaBox", "ype /Page", "0> >>"}) {
    std::string three = test::AppendPdfUpdate(two, {{1, CatalogOfFields(fields)},
                                                    {8, NthField(3)},
                                                    {9, UnsignedDictionary()},
                                                    {20, "<< /Unused 1 >>"},
                                                    {21, "<< /Unused 2 >>"}});
    const size_t offset = two.find(at);
    for (const char* entry : {"\n20 1\n", "\n21 1\n"})
      three.replace(three.rfind(entry) + 6, 10, Format("%010zu", offset));
    three = SignedByOpenssl(Dir, three, two.size());
    ASSERT_FALSE(three.empty());
    const std::string four = SignedByOpenssl(
        Dir,
        test::AppendPdfUpdate(three, {{1, CatalogOfFields(fields + " 10 0 R")},
                                      {10, NthField(4)},
                                      {11, UnsignedDictionary()}}),
        three.size());
    std::vector<Expected> valid;
    for (int k = 1; k <= 4; ++k) valid.push_back({"svtValid", "", "Signature" + std::to_string(k)});
    CheckListing({at, four, valid, "valid valid valid valid"});
  }
}

// The same, the two entries at the "obj" of a stream whose /Length is an
// object with a wrong entry: telling whether an object starts there reads
// no further than two numbers, so the /Length is not read and no rebuild
// starts while the table is being made.
TEST_F(PdfVerifierTest, EntriesSharingAnOffsetAtAStreamWithAnIndirectLength) {
  const std::string two = SignedForms(Dir, 2);
  ASSERT_FALSE(two.empty());
  const std::string fields = "4 0 R 6 0 R 8 0 R";
  std::string three = test::AppendPdfUpdate(two, {{1, CatalogOfFields(fields)},
                                                  {8, NthField(3)},
                                                  {9, UnsignedDictionary()},
                                                  {20, "<< /Length 21 0 R >>\nstream\nq Q\nendstream"},
                                                  {21, "3"},
                                                  {22, "<< /Unused 1 >>"},
                                                  {23, "<< /Unused 2 >>"}});
  const size_t keyword = three.rfind("20 0 obj") + 5, name = three.rfind("/Unused 1");
  for (const auto& [entry, offset] : {std::pair{"\n21 1\n", name}, {"\n22 1\n", keyword}, {"\n23 1\n", keyword}})
    three.replace(three.rfind(entry) + 6, 10, Format("%010zu", offset));
  three = SignedByOpenssl(Dir, three, two.size());
  ASSERT_FALSE(three.empty());
  const std::string four = SignedByOpenssl(
      Dir,
      test::AppendPdfUpdate(three, {{1, CatalogOfFields(fields + " 10 0 R")}, {10, NthField(4)}, {11, UnsignedDictionary()}}),
      three.size());
  std::vector<Expected> valid;
  for (int k = 1; k <= 4; ++k) valid.push_back({"svtValid", "", "Signature" + std::to_string(k)});
  CheckListing({"obj of a stream with an indirect /Length", four, valid, "valid valid valid valid"});
}

// `pdf sign` signs with the product's own handler, which the verifier
// checks only with EnableOldSignatures on. Off, that signature reads as one
// that cannot be checked, saying why, and the signature before it keeps
// its verdict.
TEST_F(PdfVerifierTest, SignatureOfAHandlerNotEnabledCannotBeChecked) {
  int status = 0;
  const std::string made = Probe("pdf sign plain.pdf own.pdf --p12 signer.p12:pw", &status);
  ASSERT_EQ(status, 0) << made;
  const std::string out = Verify("own.pdf");
  EXPECT_TRUE(Has(out, "Signatures: 2\n")) << out;
  EXPECT_TRUE(Has(Block(out, 0), "SignatureValidationResult: svtValid\n")) << out;
  EXPECT_TRUE(Has(Block(out, 1), "SignatureValidationResult: svtUnknown\n")) << out;
  EXPECT_TRUE(Has(Block(out, 1), "NotChecked: The signature cannot be checked: its handler /")) << out;
  EXPECT_TRUE(Has(out, "AllSignaturesValid: False")) << out;
}

// A signature whose certificate set carries, before its signer's
// certificate, 16 look-alikes of it (the signer's issuer and serial, P-256
// keys of their own, signed in by the signer): at the default budget of the
// signer lookup the signer is found and the signature valid; with a budget
// that the look-alikes spend before the signer is reached (10 of them, at 4
// each, spend 40), both verifiers say that the lookup's budget was spent,
// neither that the signature is broken nor that it is valid.
TEST_F(PdfVerifierTest, SignerLookupThatSpentItsBudgetIsSaid) {
  int status = 0;
  const std::string made = test::ShellRun("/usr/bin/python3 " + Q(kLookalikes) + " --of " + Q(At("signer.pem")) +
                                              " 16 " + Q(At("lookalikes.pem")),
                                          &status);
  ASSERT_EQ(status, 0) << made;
  Sign(kInput, "lookalikes.pdf", "--extra-certs lookalikes.pem");
  const struct {
    const char* budget;  // the probe's option, empty for the default
    bool reached;
  } rows[] = {{"", false}, {"--signer-budget 40 ", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.budget);
    const std::string out = Probe(std::string(row.budget) + "pdf verify lookalikes.pdf" + kOffline, &status);
    const std::string pades = Probe(std::string(row.budget) + "pades verify lookalikes.pdf --trust ca.pem --crl ca.crl.der");
    if (!row.reached) {
      EXPECT_TRUE(Has(Block(out, 0), "SignatureValidationResult: svtValid\n")) << out;
      EXPECT_TRUE(Has(pades, " (valid)\n")) << pades;
      continue;
    }
    EXPECT_TRUE(Has(Block(out, 0), "SignatureValidationResult: svtUnknown\n")) << out;
    EXPECT_TRUE(Has(Block(out, 0), "NotChecked: signer not determined: the signer lookup's budget was spent")) << out;
    EXPECT_TRUE(Has(pades, "  signer: signer not determined: the signer lookup's budget was spent")) << pades;
    EXPECT_FALSE(Has(pades, " (valid)\n")) << pades;
  }
}

// `pdf sign` over a file whose signature's /V a later revision made null
// signs, and its check of the output passes: the output lists both
// signatures, the earlier one not valid and the new one, the older
// handler's, covering the file and, as `pdf verify` says, not checked.
TEST_F(PdfVerifierTest, SigningOverASignatureWhoseValueWasMadeNull) {
  const std::string plain = SignedForm(Dir, false);
  ASSERT_FALSE(plain.empty());
  std::string nulled = kSignedField;
  nulled.replace(nulled.find("5 0 R"), 5, "null");
  WriteFileBytes(At("nulled.pdf"), BytesOf(test::AppendPdfUpdate(plain, {{4, nulled}})));
  int status = 0;
  const std::string out = Probe("pdf sign nulled.pdf resigned.pdf --p12 signer.p12:pw", &status);
  EXPECT_EQ(status, 0) << out;
  // The new signature is the older handler's: the listing gives the
  // verifier's verdict, that it cannot be checked.
  const std::string listed = Probe("pdf signatures resigned.pdf");
  EXPECT_TRUE(Has(Section(listed, 1), "validate: invalid")) << listed;
  EXPECT_TRUE(Has(Section(listed, 2), "validate: cannot be checked (The signature cannot be checked: its handler /"))
      << listed;
  EXPECT_TRUE(Has(Section(listed, 2), "covers-revision: yes\n  whole-file: yes\n")) << listed;
  EXPECT_FALSE(Has(listed, "Signature #3:")) << listed;
}

// A certification whose transform parameters reach a chain of 100 or 128
// objects, alone or with a later revision that writes the first of them
// again byte for byte. Alone, or followed to its end (100), it reads
// valid; judged against its revision through a chain too deep to follow
// (128), it cannot be compared, and is never called changed.
TEST_F(PdfVerifierTest, TransformParamsTooDeepToCompare) {
  for (const int chain : {100, 128}) {
    const std::string text = SignedForm(Dir, true, chain);
    ASSERT_FALSE(text.empty());
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::to_string(chain) + (later ? " with a later revision" : ""));
      const std::string params = "<< /Type /TransformParams /P 2 /V /1.2 /Next 7 0 R >>";
      ASSERT_TRUE(Has(text, params));
      WriteFileBytes(At("deep.pdf"), BytesOf(later ? test::AppendPdfUpdate(text, {{6, params}}) : text));
      const std::string out = Verify("deep.pdf");
      int status = 0;
      const std::string pades = Probe("pades verify deep.pdf --trust ca.pem --crl ca.crl.der", &status);
      const bool judged = later && chain == 128;
      EXPECT_TRUE(Has(out, std::string("SignatureValidationResult: ") + (judged ? "svtCorrupted" : "svtValid") + "\n"))
          << out;
      EXPECT_EQ(status, judged ? 3 : 0) << pades;
      EXPECT_FALSE(Has(out, "dictionary was changed after it was signed")) << out;
      if (judged) {
        EXPECT_TRUE(Has(out, "ChangedAfterSigning: The signature dictionary cannot be compared with the one in the "
                             "signed revision 1"))
            << out;
      }
    }
  }
}

// The same judgement where the signed revision is read through a
// cross-reference stream (a file of object streams), and where its strings
// are encrypted with the key of the object that holds them (RC4 and
// AES-128): the dictionary written again byte for byte stays valid;
// written again with two of its strings swapped, or one of its names
// changed, it is refused.
TEST_F(PdfVerifierTest, SignedRevisionReadThroughStreamsAndDecrypted) {
  int status = 0;
  const std::string made =
      test::ShellRun("cd " + Q(Dir) + " && qpdf --object-streams=generate " + Q(kInput) + " objstm.pdf && qpdf " +
                         "--encrypt '' owner 128 --use-aes=y -- " + Q(kInput) + " locked128.pdf && " + kProbe +
                         " pdf signer locked128.pdf enc128.pdf --p12 signer.p12:pw --level bes && qpdf " +
                         "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n -- " + Q(kInput) + " rc4.pdf && " +
                         kProbe + " pdf signer rc4.pdf encrc4.pdf --p12 signer.p12:pw --level bes",
                     &status);
  ASSERT_EQ(status, 0) << made;
  Sign(At("objstm.pdf"), "objstm_signed.pdf", "");
  for (const char* file : {"objstm_signed.pdf", "enc128.pdf", "encrc4.pdf"}) {
    SCOPED_TRACE(file);
    const std::string text = StringOf(ReadFileBytes(At(file)));
    const auto [number, body] = SignatureObject(text);
    ASSERT_FALSE(body.empty());
    // The newest trailer's encryption goes on into the update.
    std::string trailer;
    for (const char* entry : {R"((/Encrypt\s+\d+\s+\d+\s+R))", R"((/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\]))"})
      trailer += " " + test::LastGroup(text, entry);
    std::smatch name, time;
    ASSERT_TRUE(std::regex_search(body, name, std::regex(R"(/Name (\((?:[^\\)]|\\[\s\S])*\)))")));
    ASSERT_TRUE(std::regex_search(body, time, std::regex(R"(/M (\((?:[^\\)]|\\[\s\S])*\)))")));
    std::string swapped = body;
    swapped.replace(size_t(time.position(1)), size_t(time.length(1)), name[1].str());
    swapped.replace(size_t(name.position(1)), size_t(name.length(1)), time[1].str());
    std::string renamed = body;
    renamed.replace(renamed.find("/Type /Sig"), 10, "/Type /Sag");
    const std::pair<std::string, std::string> rows[] = {
        {body, "svtValid"}, {swapped, "/Name, /M differ"}, {renamed, "/Type differs"}};
    for (const auto& [written, expected] : rows) {
      WriteFileBytes(At("later.pdf"), BytesOf(test::AppendPdfUpdate(text, {{number, written}}, trailer)));
      const std::string out = Verify("later.pdf");
      const std::string pades = Probe("pades verify later.pdf --trust ca.pem --crl ca.crl.der", &status);
      if (expected == "svtValid") {
        EXPECT_TRUE(Has(out, "SignatureValidationResult: svtValid\n")) << out;
        EXPECT_TRUE(Has(pades, "(valid)")) << pades;
        EXPECT_EQ(status, 0) << pades;
        continue;
      }
      const std::string said = "The signature dictionary was changed after it was signed: " + expected;
      EXPECT_TRUE(Has(out, "SignatureValidationResult: svtCorrupted\n")) << out;
      EXPECT_TRUE(Has(out, "ChangedAfterSigning: " + said)) << out;
      EXPECT_TRUE(Has(pades, "(invalid)")) << pades;
      EXPECT_TRUE(Has(pades, "changed after signing: " + said)) << pades;
      EXPECT_EQ(status, 3) << pades;
    }
  }
}

// A signed file given through a pipe or a FIFO, which cannot be read at
// any position: `pdf verify` and `pades verify` fail, saying that the file
// is no regular file, and list no signature.
TEST_F(PdfVerifierTest, AFileThatIsAPipeOrAFifoIsSaidToBeNoRegularFile) {
  test::ShellRun("rm -f " + Q(At("fifo")) + " && mkfifo " + Q(At("fifo")));
  const std::string options = " --trust ca.pem --crl ca.crl.der";
  for (const char* command : {"pdf verify", "pades verify"}) {
    const std::string probe = kProbe + " " + command;
    // The writer into the FIFO opens it for reading too, so as not to wait
    // for a reader, and holds it open until the probe is done (a minute at
    // most), so that the probe's opening does not wait for a writer.
    const std::string fifo = "(timeout 60 sh -c 'cat plain.pdf; exec sleep 60' 1<>fifo 2>/dev/null & w=$!; " +
                             probe + " fifo" + options + "; s=$?; kill $w; exit $s)";
    for (const std::string& how : {"cat plain.pdf | " + probe + " /dev/stdin" + options, fifo}) {
      SCOPED_TRACE(how);
      int status = 0;
      const std::string out = test::ShellRun("cd " + Q(Dir) + " && " + how, &status);
      EXPECT_NE(status, 0) << out;
      EXPECT_TRUE(Has(out, "not a regular file")) << out;
      EXPECT_FALSE(Has(out, "does not exist") || Has(out, "Invalid stream position")) << out;
      EXPECT_FALSE(Has(out, "Signature 0:") || Has(out, "Signature #1:")) << out;
    }
  }
  test::ShellRun("rm -f " + Q(At("fifo")));
  // A device that never ends (/dev/zero) and a directory: each front end
  // fails at once, saying so, and copies nothing; the file size limit and
  // the time-out bound what a copy of the endless device would write.
  test::ShellRun("mkdir -p " + Q(At("folder")));
  for (const char* input : {"/dev/zero", "folder"}) {
    for (const char* command : {"pdf verify", "pades verify", "pdf signatures"}) {
      const std::string how = std::string(command) + " " + input;
      SCOPED_TRACE(how);
      const std::string options = std::string(command) == "pdf signatures" ? "" : " --trust ca.pem --crl ca.crl.der";
      int status = 0;
      const std::string out = test::ShellRun(
          "cd " + Q(Dir) + " && timeout 60 sh -c 'ulimit -f 20480; " + kProbe + " " + how + options +
              " & p=$!; wait $p; s=$?; rm -f /tmp/ovik_pades_verify_$p.work; exit $s' 2>&1",
          &status);
      EXPECT_NE(status, 0) << out;
      EXPECT_TRUE(Has(out, "not a regular file")) << out;
    }
  }
}

// `pades verify` agrees with `pdf verify` where it used to differ: an
// encrypted file with an empty user password lists its signature, and a
// signature whose algorithm is not supported fails alone while the next one
// is still checked.
TEST_F(PdfVerifierTest, PadesVerifyListsWhatPdfVerifyLists) {
  int status = 0;
  std::string made = test::ShellRun("cd " + Q(Dir) + " && qpdf --encrypt '' owner 256 -- " + Q(kInput) +
                                        " locked.pdf && " + kProbe + " pdf signer locked.pdf enc.pdf --p12 signer.p12:pw --level bes",
                                    &status);
  ASSERT_EQ(status, 0) << made;
  std::string out = Verify("enc.pdf");
  EXPECT_TRUE(Has(out, "Signatures: 1")) << out;
  EXPECT_TRUE(Has(out, "SignatureValidationResult: svtValid")) << out;
  std::string pades = Probe("pades verify enc.pdf --trust ca.pem --crl ca.crl.der", &status);
  EXPECT_TRUE(Has(pades, "Signature #1:")) << pades;
  EXPECT_TRUE(Has(pades, "(valid)")) << pades;
  EXPECT_EQ(status, 0) << pades;

  // The first of two signatures without time-stamps gets an unknown
  // algorithm: the last PKCS#1 identifier of its value is the signer
  // information's.
  Sign(At("plain.pdf"), "plain2.pdf", "");
  std::string text = StringOf(ReadFileBytes(At("plain2.pdf")));
  const size_t open = text.find("/Contents <") + 10, close = text.find('>', open);
  const size_t oid = text.rfind("2A864886F70D0101", close);
  ASSERT_TRUE(oid != std::string::npos && oid > open);
  text.replace(oid + 16, 2, "7F");
  WriteFileBytes(At("unknown_alg.pdf"), BytesOf(text));
  out = Verify("unknown_alg.pdf");
  EXPECT_TRUE(Has(Block(out, 0), "SignatureValidationResult: svtFailure")) << out;
  EXPECT_TRUE(Has(out, "Signature 1:")) << out;
  pades = Probe("pades verify unknown_alg.pdf --trust ca.pem --crl ca.crl.der", &status);
  EXPECT_TRUE(Has(pades, "Unsupported algorithm")) << pades;
  EXPECT_TRUE(Has(pades, "Signature #2:")) << pades;
  EXPECT_EQ(status, 3) << pades;
}

// A DSS entry whose stream cannot be decoded is listed by every front end
// that reports the revocation material: `pades verify`, `pdf verify` (the
// verifier's list) and the application's report.
TEST_F(PdfVerifierTest, SkippedDSSEntriesAreListedEverywhere) {
  Sign(kInput, "dss.pdf", "--trust ca.pem --crl ca.crl.der --vri");
  int status = 0;
  const std::string dss = Probe("pades dss dss.pdf", &status);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dss, m, std::regex(R"(CRLs: (\d+))"))) << dss;
  const std::string text = StringOf(ReadFileBytes(At("dss.pdf")));
  WriteFileBytes(At("baddss.pdf"),
                 BytesOf(test::AppendPdfUpdate(
                     text, {{std::stoi(m[1]), "<< /Length 9 /Filter /FlateDecode >>\nstream\nnot zlib!\nendstream"}})));
  const std::string entry = "CRLs entry 0 (object " + m[1].str() + " 0): ";
  const std::string pades = Probe("pades verify baddss.pdf --trust ca.pem --crl ca.crl.der");
  EXPECT_TRUE(Has(pades, "DSS entry skipped: " + entry)) << pades;
  const std::string out = Verify("baddss.pdf");
  EXPECT_TRUE(Has(out, "DSS entry skipped: " + entry)) << out;
  const std::string page = Probe("app report --doc baddss.pdf", &status);
  EXPECT_EQ(status, 0) << page;
  EXPECT_TRUE(Has(page, "<dt>DSS Entries Skipped</dt>\r\n<dd><code>" + entry)) << page;
  EXPECT_FALSE(Has(Probe("app report --doc dss.pdf"), "DSS Entries Skipped"));
}

TEST_F(PdfVerifierTest, UnsignWritesOnlyOnSuccess) {
  for (const char* mode : {"0", "1", "2"}) {
    SCOPED_TRACE(mode);
    int status = 0;
    std::string out = Probe(std::string("pdf unsign two.pdf un.pdf 0 ") + mode, &status);
    ASSERT_EQ(status, 0) << out;
    out = test::ShellRun("pdfsig " + Q(At("un.pdf")));
    EXPECT_TRUE(Has(out, "Signature #1:")) << out;
    EXPECT_FALSE(Has(out, "Signature #2:")) << out;
    EXPECT_TRUE(Has(out, "Signature is Valid.")) << out;
    out = test::ShellRun("qpdf --check " + Q(At("un.pdf")), &status);
    EXPECT_EQ(status, 0) << out;
    test::ShellRun("rm -f " + Q(At("un.pdf")));
  }
  int status = 0;
  std::string out = Probe("pdf unsign two.pdf all.pdf -1 0", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(test::ShellRun("pdfsig " + Q(At("all.pdf"))), "does not contain any signatures"));
  // A failed removal writes nothing.
  out = Probe("pdf unsign " + Q(kInput) + " none.pdf -1 0", &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(Has(out, "The document is not signed")) << out;
  out = Probe("pdf unsign two.pdf none.pdf 5 0", &status);
  EXPECT_TRUE(Has(out, "Index out of bounds")) << out;
  EXPECT_NE(test::ShellRun("test -e " + Q(At("none.pdf")) + " && echo present"), "present\n");
}

TEST_F(PdfVerifierTest, TimestampListKeepsCMSOrderWithTheVRITokenLast) {
  Sign(kInput, "vri.pdf", "--trust ca.pem --crl ca.crl.der --vri --tsa-cmd " + Q(TSACommand()));
  int status = 0;
  const std::string made = test::ShellRun("cd " + Q(Dir) + " && /usr/bin/python3 " + Q(kAddVRITimestamp) +
                                     " vri.pdf vrits.pdf ts.cnf && qpdf --check vrits.pdf",
                                 &status);
  ASSERT_EQ(status, 0) << made;
  test::TTestPDFProcessor p;
  p.SetInputFile(At("vrits.pdf"));
  p.Open(false);
  CTimestampInfoCollection& stamps = *p.GetTimestamps();
  ASSERT_EQ(stamps.GetCount(), 2);
  EXPECT_EQ(stamps.GetTimestampInfo(0)->GetBytes(), ReadFileBytes(At("vrits.pdf.cms0.tst")));
  EXPECT_EQ(stamps.GetTimestampInfo(1)->GetBytes(), ReadFileBytes(At("vrits.pdf.tst")));
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(stamps.GetTimestampInfo(i)->GetSignatureIndex(), 0);
  p.Close(false);
  // Both tokens verify, the VRI one checked against the signature value.
  const std::string out = Verify("vrits.pdf");
  for (const char* stamp : {"Timestamp 0: ", "Timestamp 1: "}) {
    const size_t at = out.find(stamp);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(Has(out.substr(at, out.find('\n', at) - at), " result 0 chain cvtValid")) << out;
  }
}

// An adbe.x509.rsa_sha1 value made by a key whose certificate claims the
// root's name and key identifier, with the genuine signer's certificate
// beside it: the chain checked must be the forger's, never the signer's.
TEST_F(PdfVerifierTest, ChainCheckedIsThatOfTheVerifyingCertificate) {
  int status = 0;
  const std::string made = test::ShellRun(
      "cd " + Q(Dir) + " && printf '[ca]\\nbasicConstraints = critical,CA:TRUE\\nkeyUsage = critical,keyCertSign\\n"
      "subjectKeyIdentifier = %s\\n' $(openssl x509 -in signer.pem -noout -ext authorityKeyIdentifier | tail -1 |"
      " tr -d ' ' | sed 's/keyid://') > forged.cnf && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048"
      " -out forged.key && openssl req -new -x509 -key forged.key -subj '/CN=PAdES Test Root/O=Ovik Tests'"
      " -days 30 -set_serial 66 -extensions ca -config forged.cnf -out forged.pem && /usr/bin/python3 " +
          Q(kMakeRSASHA1) + " forged.pdf forged.key forged.pem signer.pem && /usr/bin/python3 " + Q(kMakeRSASHA1) +
          " genuine.pdf signer.key signer.pem ca.pem",
      &status);
  ASSERT_EQ(status, 0) << made;
  UseLegacyAdESValidation = false;
  for (const auto& [file, chainValid] : {std::pair{"genuine.pdf", true}, std::pair{"forged.pdf", false}}) {
    SCOPED_TRACE(file);
    CPDFVerifier v(nullptr, nullptr);
    v.SetInputFile(At(file));
    v.SetConfigProp("EnableOldSignatures", "true");
    v.SetOfflineMode(true);
    CCertificateCollection trusted;
    trusted.AddOwnedElement(std::make_unique<CCertificate>(At("ca.pem")));
    v.SetTrustedCertificates(&trusted);
    CCRLCollection crls;
    const ByteArray crl = ReadFileBytes(At("ca.crl.der"));
    crls.AddOwnedElement(std::make_unique<CCRL>(crl, 0, int32_t(crl.size())));
    v.SetKnownCRLs(&crls);
    v.Do_Verify();
    ASSERT_EQ(v.GetSignatures()->GetCount(), 1);
    CPDFSignature& s = *v.GetSignatures()->GetSignature(0);
    EXPECT_EQ(s.GetSignatureValidationResult(), svtValid);
    EXPECT_EQ(s.GetChainValidationResult() == cvtValid, chainValid) << s.GetValidationLog();
  }
}

// Verifying reads the input where it lies, from a file or the caller's
// stream: no working copy of the whole file.
class InPlaceVerifier : public CPDFVerifier {
public:
  using CPDFVerifier::CPDFVerifier;
  bool InPlace = true;
  void FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                          const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                          bool& ValidateChain) override {
    InPlace = InPlace && FPDFDocument && FPDFStream && FPDFDocument->GetDocumentStream() == FPDFStream;
    CPDFVerifier::FireSignatureFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateSignature,
                                     ValidateChain);
  }
};

TEST_F(PdfVerifierTest, VerifyReadsTheInputInPlace) {
  std::ifstream file(At("two.pdf"), std::ios::binary);
  TElMemoryStream input(ByteArray((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  const ByteArray before = input.Bytes();
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "stream");
    InPlaceVerifier v(nullptr, nullptr);
    if (fromFile) v.SetInputFile(At("two.pdf"));
    else v.SetInputStream(&input);
    v.Do_Verify();
    EXPECT_TRUE(v.InPlace);
    ASSERT_EQ(v.GetSignatures()->GetCount(), 2);
    for (int32_t i : {0, 1}) EXPECT_EQ(v.GetSignatures()->GetSignature(i)->GetSignatureValidationResult(), svtValid);
  }
  EXPECT_EQ(input.Bytes(), before);
}

// Reads the document by the plain public-key handler alone while it
// lives; the processors' handlers, PAdES first, are put back after.
struct PlainPublicKeyHandlerOnly {
  PlainPublicKeyHandlerOnly() { Register({TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get()}); }
  ~PlainPublicKeyHandlerOnly() {
    Register({TElPDFSecurityHandlerClassOf<TElPDFAdvancedPublicKeySecurityHandler>::Get(),
              TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get(),
              TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get()});
  }
  static void Register(std::initializer_list<const TElPDFSecurityHandlerClass*> classes) {
    for (const TElPDFSecurityHandlerClass* c :
         {TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get(),
          TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get(),
          TElPDFSecurityHandlerClassOf<TElPDFAdvancedPublicKeySecurityHandler>::Get()}) {
      try {
        UnregisterSecurityHandler(c);
      } catch (const EElPDFError&) {
      }
    }
    for (const TElPDFSecurityHandlerClass* c : classes) RegisterSecurityHandler(c);
  }
};

// Revision 1 signed, then a revision of 20 blocks of filler whose
// signature 2 stands at the file's end (`one` receives revision 1).
std::string SignedPastManyBlocks(const std::string& dir, std::string* one) {
  *one = SignedForm(dir, false);
  if (one->empty()) return std::string();
  const std::string filler(20 * size_t(TElPDFBlockCache::kBlockSize), 'x');
  return SignedByOpenssl(
      dir,
      test::AppendPdfUpdate(*one, {{9, "<< /Length " + std::to_string(filler.size()) + " >>\nstream\n" + filler +
                                           "\nendstream"},
                                   {1, CatalogOfFields("4 0 R 6 0 R")},
                                   {6, NthField(2)},
                                   {7, UnsignedDictionary()}}),
      one->size());
}

// That file with field 2's value taken out: signature 2 is read from
// revision 2, whose view its record keeps.
std::string WithFieldTwoEmptied(const std::string& two) {
  return test::AppendPdfUpdate(two, {{6, std::regex_replace(NthField(2), std::regex("/V 7 0 R "), "")}});
}

// A file far over the cap of the blocks its revisions are read through,
// signed at both ends: revision 1 signed, then a revision whose stream of
// filler passes the cap before its signature at the file's end, then a small
// update, so that revision 2 is read through the blocks, let go and read
// again as the reading moves between the file's ends. Both read valid; a
// byte of the signed bytes changed near either end makes each signature
// that covers it not valid, as pdfsig says. Once the signatures are read,
// the revisions the records keep (a hidden signature's) hold one block at
// most, and read what they are asked for again: the verdicts and the
// hidden signature's account stay.
TEST_F(PdfVerifierTest, RevisionsReadThroughCappedBlocksLetGoOnceRead) {
  std::string one;
  const std::string two = SignedPastManyBlocks(Dir, &one);
  ASSERT_FALSE(two.empty());
  const std::string later = test::AppendPdfUpdate(two, {{10, "<< /Producer (later) >>"}});
  // Same-length edits: the page's box near the start, field 2's box near the end.
  auto changed = [](std::string text, const std::string& from, const std::string& to, bool last) {
    const size_t at = last ? text.rfind(from) : text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
  };
  const std::string nearStart = changed(later, "/MediaBox [0 0 100 200]", "/MediaBox [0 0 100 300]", false);
  const std::string nearEnd = changed(later, "/Rect [0 0 0 0] /P 3 0 R", "/Rect [0 0 0 1] /P 3 0 R", true);
  ASSERT_FALSE(nearStart.empty() || nearEnd.empty());
  ASSERT_GT(nearEnd.rfind("/Rect [0 0 0 1]"), one.size() + 20 * size_t(TElPDFBlockCache::kBlockSize));
  PlainPublicKeyHandlerOnly handlers;
  struct Row {
    std::string name, text;
    std::vector<bool> valid;
    std::string pdfsig;
  };
  const std::vector<Row> rows = {{"untouched", later, {true, true}, "valid valid"},
                                 {"a byte near the start changed", nearStart, {false, false}, "invalid invalid"},
                                 {"a byte near the end changed", nearEnd, {true, false}, "valid invalid"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const int64_t cap : {int64_t(0), TElPDFBlockCache::kBlockSize, int64_t(64) << 20}) {
      SCOPED_TRACE(cap);
      TElPDFDocument doc;
      doc.SetRevisionCacheLimit(cap);
      TElMemoryStream in(BytesOf(r.text));
      doc.OpenReadOnly(in);
      ASSERT_EQ(size_t(doc.GetSignatureCount()), r.valid.size());
      for (int32_t i = 0; i < doc.GetSignatureCount(); ++i)
        EXPECT_EQ(doc.GetSignature(i)->ValidateSignedRevision(false), r.valid[size_t(i)]) << i;
    }
    WriteFileBytes(At("capped.pdf"), BytesOf(r.text));
    EXPECT_EQ(PdfsigVerdicts(At("capped.pdf")), r.pdfsig);
  }
  // Field 2's value taken out: its signature is read from revision 2, whose
  // view its record keeps.
  const std::string hidden = WithFieldTwoEmptied(two);
  const int64_t before = TElPDFBlockCache::HeldBytes();
  TElPDFDocument doc;
  TElMemoryStream in(BytesOf(hidden));
  doc.OpenReadOnly(in);
  ASSERT_EQ(doc.GetSignatureCount(), 2);
  EXPECT_LE(TElPDFBlockCache::HeldBytes() - before, TElPDFBlockCache::kBlockSize);
  EXPECT_TRUE(doc.GetSignature(0)->ValidateSignedRevision(false));
  EXPECT_FALSE(doc.GetSignature(1)->ValidateSignedRevision(false));
  EXPECT_EQ(doc.GetSignature(1)->FSignedDictionaryState, psdHidden);
  EXPECT_EQ(doc.GetSignature(1)->FFullSignatureName, "Signature2");
  EXPECT_TRUE(Has(doc.GetSignature(1)->DescribeChangesAfterSigning(), "its field's value was taken out"))
      << doc.GetSignature(1)->DescribeChangesAfterSigning();
  EXPECT_LE(TElPDFBlockCache::HeldBytes() - before, TElPDFBlockCache::kBlockSize);
}

// A caller's stream that counts what is asked of it once the caller has
// closed the document it was opened with (and may free it).
class WatchedStream : public TElMemoryStream {
public:
  using TElMemoryStream::TElMemoryStream;
  bool Closed = false;
  int AskedAfterClose = 0;
  int64_t Read(void* buffer, int64_t count) override {
    AskedAfterClose += Closed ? 1 : 0;
    return TElMemoryStream::Read(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    AskedAfterClose += Closed ? 1 : 0;
    return TElMemoryStream::Seek(offset, origin);
  }
  int64_t GetSize() override {
    AskedAfterClose += Closed ? 1 : 0;
    return TElMemoryStream::GetSize();
  }
};

// The records of a document the caller closed stay, but the caller's
// stream is no longer theirs to read: read only, or read in a working
// copy the caller gives and keeps, each record says what it says of a
// closed document (no revision covered, no whole file, nothing to
// describe, the document not available to validate) without a byte read,
// and the stream freed after Close is never touched.
TEST_F(PdfVerifierTest, RecordsOfAClosedDocumentLeaveTheCallersStream) {
  PlainPublicKeyHandlerOnly handlers;
  std::string one;
  const std::string two = SignedPastManyBlocks(Dir, &one);
  ASSERT_FALSE(two.empty());
  const std::string hidden = WithFieldTwoEmptied(two);
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read only" : "in a working copy of the caller's");
    auto source = std::make_unique<WatchedStream>(BytesOf(hidden));
    auto copy = std::make_unique<WatchedStream>();
    TElPDFDocument doc;
    doc.OnCreateTemporaryStream = [&](TObject*, TElStream*& s, bool& freeOnClose) {
      s = copy.get();
      freeOnClose = false;
    };
    readOnly ? doc.OpenReadOnly(*source) : doc.Open(*source);
    ASSERT_EQ(doc.GetSignatureCount(), 2);
    EXPECT_TRUE(doc.GetSignature(0)->ValidateSignedRevision(false));
    EXPECT_EQ(doc.GetSignature(1)->FSignedDictionaryState, psdHidden);
    doc.Close();
    source->Closed = copy->Closed = true;
    for (int32_t i = 0; i < doc.GetSignatureCount(); ++i) {
      SCOPED_TRACE(i);
      TElPDFSignature& s = *doc.GetSignature(i);
      EXPECT_EQ(s.GetSignedRevisionEnd(), -1);
      EXPECT_FALSE(s.CoversWholeFile());
      EXPECT_EQ(s.DescribeChangesAfterSigning(), "");
      EXPECT_THROW(s.ValidateSignedRevision(false), EElPDFSignatureError);
      s.FSignedDictionaryState = psdNotJudged;
      EXPECT_FALSE(s.SignedDictionaryUnchanged());
    }
    EXPECT_EQ(source->AskedAfterClose, 0);
    EXPECT_EQ(copy->AskedAfterClose, 0);
    source.reset();
    copy.reset();
    for (int32_t i = 0; i < doc.GetSignatureCount(); ++i) EXPECT_EQ(doc.GetSignature(i)->GetSignedRevisionEnd(), -1);
  }
}

// Documents read at once on three threads, each through blocks of its own
// under its own cap (one block, three, the default): every verdict as on
// one thread, and the bytes the block caches hold together back where
// they were once the documents are gone.
TEST_F(PdfVerifierTest, DocumentsReadOnThreadsKeepTheirVerdictsAndTheirCount) {
  PlainPublicKeyHandlerOnly handlers;
  std::string one;
  const std::string two = SignedPastManyBlocks(Dir, &one);
  ASSERT_FALSE(two.empty());
  const std::string hidden = WithFieldTwoEmptied(two);
  const std::string later = test::AppendPdfUpdate(two, {{10, "<< /Producer (later) >>"}});
  const int64_t before = TElPDFBlockCache::HeldBytes();
  std::atomic<int> wrong{0};
  auto read = [&](const std::string& text, int64_t cap, bool secondValid) {
    for (int k = 0; k < 10; ++k) {
      TElPDFDocument doc;
      doc.SetRevisionCacheLimit(cap);
      TElMemoryStream in(BytesOf(text));
      doc.OpenReadOnly(in);
      const bool right = doc.GetSignatureCount() == 2 && doc.GetSignature(0)->ValidateSignedRevision(false) &&
                         doc.GetSignature(1)->ValidateSignedRevision(false) == secondValid;
      wrong += right ? 0 : 1;
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(read, hidden, int64_t(0), false);
  threads.emplace_back(read, later, 3 * TElPDFBlockCache::kBlockSize, true);
  threads.emplace_back(read, hidden, int64_t(64) << 20, false);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(TElPDFBlockCache::HeldBytes(), before);
}


}  // namespace
}  // namespace ovik
