// The PDF signer processor: signatures it writes checked with pdfsig, qpdf
// and cmp over inputs from several writers; the refusals that must leave
// no output; the edit session; the settings by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <thread>
#include <functional>
#include <string>
#include <sys/stat.h>

#include <stdlib.h>

#include "components/core/core_exception.h"
#include "components/pdf/pdf_signer.h"
#include "components/pdf/pdf_utils.h"
#include "components/pki/records/certificate_record.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/text.h"
#include "tests/support/expect_code.h"
#include "tests/support/run_tool.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace ovik {
namespace {

// Quotes for the shell. The text itself must hold no single quote, which would end the quoting
// early.
std::string SignerQuote(const std::string& s) { return "'" + s + "'"; }
// True when stat succeeds, so a directory counts as well. The refusal tests use it to show that no
// output was created.
bool SignerFileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

const std::string kSignerProbe = OVIK_PROBE_PATH;
const std::string kSignerPki = OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh";
// Ends in a slash, so a file name can be appended directly. The macro must be a string literal,
// since it is joined to the next literal at compile time.
const std::string kSignerFiles = OVIK_TEST_DATA_DIR "/pdf/files/";

// Two ways of signing are used on one scratch directory: Sign runs the probe program as a separate
// process, while the other tests drive CPDFSigner in this one. Outputs stay until the suite ends,
// so a later step can take an earlier output as its input.
class PdfSignerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ovik_pdfs_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    const std::string out = test::ShellRun("sh " + SignerQuote(kSignerPki) + " " + SignerQuote(Dir) + " && cd " +
                                               SignerQuote(Dir) +
                                               " && mkdir nss && certutil -N -d sql:nss --empty-password &&"
                                               " certutil -A -d sql:nss -n ca -t CT,C,C -i ca.pem",
                                           &status);
    // A fatal check, printing what the tools said: without the keys and the NSS database the tests
    // below would fail for unrelated reasons.
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { test::ShellRun("rm -rf " + SignerQuote(Dir)); }
  static std::string At(const std::string& name) { return Dir + "/" + name; }
  // The command's error output is merged into the result, so it shows up in failure messages. Pass
  // status when the exit code matters; otherwise it is dropped.
  static std::string Run(const std::string& cmd, int* status = nullptr) {
    return test::ShellRun("cd " + SignerQuote(Dir) + " && " + cmd + " 2>&1", status);
  }
  // The input is used as given and should be a full path, while the output name is placed in Dir.
  // The options are added unquoted, so one string may carry several. The p12 file is found by its
  // bare name because Run changes to Dir first.
  static std::string Sign(const std::string& in, const std::string& out, const std::string& options = "") {
    int status = 0;
    const std::string text = Run(kSignerProbe + " pdf signer " + SignerQuote(in) + " " + SignerQuote(At(out)) +
                                     " --p12 signer.p12:pw --widget Invisible=true " + options,
                                 &status);
    // Not an ASSERT: those return without a value and cannot be used in a function that returns a
    // string.
    EXPECT_EQ(status, 0) << text;
    return text;
  }
  static void ExpectCode(const std::function<void()>& f, int32_t code, const std::string& message) {
    test::ExpectCoreCode(f, code, message);
  }
  static inline std::string Dir;
};

// pdfsig with the test CA trusted; qpdf structure check; input kept.
TEST_F(PdfSignerTest, BesSignatureOverSeveralWritersIsValidTrustedAndAppended) {
  for (const char* name : {"base.pdf", "gs.pdf", "qdf.pdf", "mutool.pdf"}) {
    SCOPED_TRACE(name);
    const std::string in = kSignerFiles + name;
    const std::string out = std::string("bes_") + name;
    Sign(in, out);
    const std::string shown = Run("pdfsig -nssdir sql:nss " + SignerQuote(At(out)));
    EXPECT_NE(shown.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << shown;
    // Shows that the signed range covers the whole file; a signature can be valid over a part of
    // it only.
    EXPECT_NE(shown.find("Total document signed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Signature is Valid."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Certificate is Trusted."), std::string::npos) << shown;
    int status = 0;
    Run("qpdf --check " + SignerQuote(At(out)), &status);
    EXPECT_EQ(status, 0);
  }
  // The signature is appended: the input's bytes lead the output, also
  // where the writer ends table entries with a blank and LF.
  for (const char* name : {"base.pdf", "gs.pdf", "qdf.pdf", "mutool.pdf"}) {
    // Uses the outputs of the first loop. cmp is limited to the input's size: for an input of 1000
    // bytes it compares the first 1000 and ignores the appended rest. Without the limit it would
    // report the shorter file as a difference.
    int status = 0;
    const std::string in = kSignerFiles + name;
    Run("cmp -n $(stat -c%s " + SignerQuote(in) + ") " + SignerQuote(in) + " " +
            SignerQuote(At(std::string("bes_") + name)),
        &status);
    EXPECT_EQ(status, 0) << name << ": the input bytes are not kept";
  }
  // A second signature leaves the first one valid.
  Sign(At("bes_base.pdf"), "twice.pdf");
  const std::string shown = Run("pdfsig -nssdir sql:nss " + SignerQuote(At("twice.pdf")));
  EXPECT_NE(shown.find("Signature #2"), std::string::npos) << shown;
  // "Signature #2" proves only that a second signature exists, so the valid verdicts are counted.
  // The search resumes one past the last hit, and stops when find returns npos.
  size_t valid = 0;
  for (size_t at = shown.find("Signature is Valid."); at != std::string::npos;
       at = shown.find("Signature is Valid.", at + 1))
    ++valid;
  EXPECT_EQ(valid, 2u) << shown;
}

// Signing without a certificate must not hand back the input as if signed.
TEST_F(PdfSignerTest, NoCertificateIsRefusedInBothModesAndWritesNothing) {
  // The modes are a direct Do_Sign and one between Do_Open and Do_Close. The signer is the same
  // object in both, so the first refusal must leave it able to open the document afterwards.
  CPDFSigner s(nullptr, nullptr);
  s.SetInputFile(kSignerFiles + "base.pdf");
  s.SetOutputFile(At("none.pdf"));
  s.GetNewSignature()->SetLevel(pslBES);
  ExpectCode([&] { s.Do_Sign(); }, 0x100002, "No signing certificate is provided");
  EXPECT_FALSE(SignerFileExists(At("none.pdf")));
  s.Do_Open();
  ExpectCode([&] { s.Do_Sign(); }, 0x100002, "No signing certificate is provided");
  // Closing with false gives the session up, which must not create the output either.
  s.Do_Close(false);
  EXPECT_FALSE(SignerFileExists(At("none.pdf")));
}

// Walks the session's states in order, with a refused call in between: close before open, open
// twice, sign twice. A refusal must not disturb the session, since the same signer goes on to
// produce a valid file.
TEST_F(PdfSignerTest, EditSessionSignsOnceAndChecksItsState) {
  CPDFSigner s(nullptr, nullptr);
  CCertificate signer(At("signer.p12"), "pw");
  s.SetSigningCertificate(&signer);
  s.SetIgnoreChainValidationErrors(true);
  // Keeps the signer from gathering revocation data, which these tests have no use for.
  s.SetConfigProp("AutoCollectRevocationInfo", "false");
  s.GetNewSignature()->SetLevel(pslBES);
  s.GetWidget()->SetInvisible(true);
  s.SetInputFile(kSignerFiles + "base.pdf");
  s.SetOutputFile(At("session.pdf"));
  ExpectCode([&] { s.Do_Close(true); }, 0x100003, "The document is not opened");
  s.Do_Open();
  ExpectCode([&] { s.Do_Open(); }, 0x100003, "The component is already in edit mode");
  s.Do_Sign();
  // This state has a code of its own, 0x1900007, apart from the 0x100003 of the calls made in the
  // wrong mode.
  ExpectCode([&] { s.Do_Sign(); }, 0x1900007, "The document has already been signed once during this session");
  s.Do_Close(true);
  // No NSS directory is given here, so this looks at validity and not at trust.
  const std::string shown = Run("pdfsig " + SignerQuote(At("session.pdf")));
  EXPECT_NE(shown.find("Signature is Valid."), std::string::npos) << shown;
  // A new session signs again.
  s.SetInputFile(At("session.pdf"));
  // The first session's output is now the input, so the result goes to another name. The second
  // Do_Sign succeeds, so the signed-once mark belongs to the session and not to the signer.
  s.SetOutputFile(At("session2.pdf"));
  s.Do_Open();
  s.Do_Sign();
  s.Do_Close(true);
  EXPECT_NE(Run("pdfsig " + SignerQuote(At("session2.pdf"))).find("Signature #2"), std::string::npos);
}

// Checks made before anything is written.
TEST_F(PdfSignerTest, LevelAndServerChecksFailWithoutOutput) {
  // Config holds at most one "Name=Value" pair. The first row supplies a server so that the
  // missing one cannot be what fails, and turns DeepValidation off because it is on by default.
  // The second row leaves it on and drops the server.
  struct Case {
    int32_t Level;
    const char* Config;
    const char* Server;
    int32_t Code;
    const char* Message;
  } cases[] = {
      {pslLTV, "DeepValidation=False", "virtual://tsa", 0x100002, "DeepValidation must be switched on"},
      {pslLTV, "", "", 0x100002, "No timestamp server specified"},
      {pslDocumentTimestamp, "", "", 0x100002, "No timestamp server specified"},
      {pslEPES, "", "", 0x100002, "PolicyID is required to create an EPES signature"},
      {pslBES, "", "ftp://tsa", 0x100008, "Unsupported timestamp type"},
      // A font name is never a path to a file to embed.
      {pslBES, "FontName=ttf:canary.ttf", "", 0x100002, "Font names may not hold a path"},
      {pslBES, "FontName=../canary", "", 0x100002, "Font names may not hold a path"},
  };
  CCertificate signer(At("signer.p12"), "pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    // A new signer for each row, so a setting from one case cannot cause or hide the failure of
    // the next.
    CPDFSigner s(nullptr, nullptr);
    s.SetSigningCertificate(&signer);
    s.SetInputFile(kSignerFiles + "base.pdf");
    s.SetOutputFile(At("refused.pdf"));
    s.GetNewSignature()->SetLevel(c.Level);
    s.SetTimestampServer(c.Server);
    std::string name = c.Config, value;
    // Splits at the first '=': "FontName=ttf:canary.ttf" gives the name "FontName" and the value
    // "ttf:canary.ttf". The value is copied out before resize cuts it off the name. A row without
    // '=' sets nothing.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      s.SetConfigProp(name, value);
    }
    ExpectCode([&] { s.Do_Sign(); }, c.Code, c.Message);
    EXPECT_FALSE(SignerFileExists(At("refused.pdf")));
  }
  // The scheme test ignores letter case.
  CPDFSigner s(nullptr, nullptr);
  s.SetSigningCertificate(&signer);
  s.SetIgnoreChainValidationErrors(true);
  s.SetConfigProp("AutoCollectRevocationInfo", "false");
  s.SetConfigProp("IgnoreTimestampFailure", "true");
  s.GetWidget()->SetInvisible(true);
  s.GetNewSignature()->SetLevel(pslBES);
  s.SetTimestampServer("VIRTUAL://tsa");
  s.SetInputFile(kSignerFiles + "base.pdf");
  s.SetOutputFile(At("upper.pdf"));
  s.Do_Sign();
  EXPECT_TRUE(SignerFileExists(At("upper.pdf")));
}

// Notifications recorded; a "virtual://" request answered by Answer.
class SignerTestSink : public TObject, public IPdfsignerEvents {
public:
  // The two lists grow together, so Params[i] belongs to Notes[i].
  std::vector<std::string> Notes, Params;
  std::function<std::string(const std::string&)> Answer;
  void FireNotification(const std::string& EventID, const std::string& Param) override {
    Notes.push_back(EventID);
    Params.push_back(Param);
  }
  void FireTimestampRequest(const std::string&, const std::string& Request, std::string& Response,
                            bool&) override {
    // Calling an empty std::function would throw, so a sink without Answer leaves Response as it
    // came, which the signer takes as a missing time-stamp.
    if (Answer) Response = Answer(Request);
  }
  bool Saw(const std::string& id) const { return std::find(Notes.begin(), Notes.end(), id) != Notes.end(); }
};

// A dropped time-stamp must show; an answered one must land in the signature.
TEST_F(PdfSignerTest, VirtualTimestampAnsweredOrVisiblyMissing) {
  CCertificate signer(At("signer.p12"), "pw");
  // The collection owns its certificates, unlike the signing certificate, which is a local of the
  // test.
  CCertificateCollection trusted;
  trusted.AddOwnedElement(std::make_unique<CCertificate>(At("ca.pem")));
  trusted.AddOwnedElement(std::make_unique<CCertificate>(At("tsa.pem")));
  // Builds a new signer for each sink and returns its own verdict on whether a time-stamp was
  // placed. Failures are ignored in the settings, so a missing reply shows in that result and in
  // the events, not as an exception.
  auto run = [&](SignerTestSink& sink, const std::string& out) {
    CPDFSigner s(&sink, nullptr);
    s.SetTrustedCertificates(&trusted);
    s.SetSigningCertificate(&signer);
    s.SetIgnoreChainValidationErrors(true);
    s.SetConfigProp("AutoCollectRevocationInfo", "false");
    s.SetConfigProp("IgnoreTimestampFailure", "Yes");
    s.GetWidget()->SetInvisible(true);
    s.GetNewSignature()->SetLevel(pslLTV);
    s.SetTimestampServer("virtual://tsa");
    s.SetInputFile(kSignerFiles + "base.pdf");
    s.SetOutputFile(At(out));
    s.Do_Sign();
    return s.GetTimestamped();
  };
  SignerTestSink silent;
  EXPECT_FALSE(run(silent, "no_ts.pdf"));
  // Both events are needed: the first shows that a time-stamp was tried, the second that it was
  // lost. The signature itself must still be valid.
  EXPECT_TRUE(silent.Saw("BeforeTimestamp"));
  EXPECT_TRUE(silent.Saw("TimestampError"));
  EXPECT_NE(Run("pdfsig " + SignerQuote(At("no_ts.pdf"))).find("Signature is Valid."), std::string::npos);

  SignerTestSink answering;
  answering.Answer = [&](const std::string& request) {
    {
      // Two hex digits make one byte, so a request of 120 digits is written as 60 bytes. The
      // temporary from HexToBinary lives until the end of the statement, so its data pointer is
      // good during the write, and the file is closed before openssl reads it.
      std::ofstream(At("req.tsq"), std::ios::binary).write(
          reinterpret_cast<const char*>(HexToBinary(request).data()), std::streamsize(request.size() / 2));
    }
    Run("openssl ts -reply -config ts.cnf -queryfile req.tsq -out rep.tsr");
    std::ifstream in(At("rep.tsr"), std::ios::binary);
    const ByteArray reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "hex:" + BinaryToHex(reply);
  };
  EXPECT_TRUE(run(answering, "ts.pdf"));
  EXPECT_TRUE(answering.Saw("TimestampRequest"));
  // The streamed part is evaluated only on failure, when at least one event has been recorded, so
  // back() never meets an empty list.
  EXPECT_FALSE(answering.Saw("TimestampError")) << answering.Params.back();
  const std::string shown = Run("pdfsig " + SignerQuote(At("ts.pdf")));
  EXPECT_NE(shown.find("Signature is Valid."), std::string::npos) << shown;
}

// Two signers on two threads at once, each with a visible box in a font
// of the font folder: both outputs are valid. (The process-wide system font
// list is left alone here; later tests fill it from their own folders.) Run under ThreadSanitizer this is the race check of the signer.
TEST_F(PdfSignerTest, TwoSignersOnTwoThreadsAtOnce) {
  constexpr int kSigners = 2;
  // Holds both threads until each has finished its set-up, so that the two Do_Sign calls overlap
  // instead of running one after the other.
  std::barrier start(kSigners);
  // Each thread writes its own element and the test reads them after join, so no lock is needed.
  std::string errors[kSigners];
  std::vector<std::thread> threads;
  for (int i = 0; i < kSigners; ++i)
    threads.emplace_back([&, i] {
      // An exception that leaves a thread's function ends the process through std::terminate, so
      // its text is kept for the main thread to check.
      try {
        // Certificate and signer are local to the thread. What the two runs share is therefore
        // state inside the library, which is what the test is after.
        CCertificate cert(At("signer.p12"), "pw");
        CPDFSigner s(nullptr, nullptr);
        s.SetInputFile(kSignerFiles + (i == 0 ? "base.pdf" : "gs.pdf"));
        s.SetOutputFile(At("thread" + std::to_string(i) + ".pdf"));
        s.GetNewSignature()->SetHashAlgorithm("SHA256");
        s.GetNewSignature()->SetLevel(pslBES);
        s.SetConfigProp("AutoCollectRevocationInfo", "False");
        s.SetIgnoreChainValidationErrors(true);
        s.GetWidget()->SetInvisible(false);
        s.SetConfigProp("FontDir", OVIK_TEST_DATA_DIR "/pdf/fonts");
        // A name to be looked up in FontDir, not a path: names that hold a path are refused, as
        // the table of checks above shows.
        s.SetConfigProp("FontName", "ovik_sans");
        s.Do_AddWidgetText("thread " + std::to_string(i), 5, 10, "8");
        s.SetSigningCertificate(&cert);
        start.arrive_and_wait();
        s.Do_Sign();
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  // Must come before errors is read, and before the threads are destroyed: destroying a joinable
  // std::thread terminates the process.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kSigners; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errors[i], "");
    const std::string shown = Run("pdfsig -nssdir sql:nss " + SignerQuote(At("thread" + std::to_string(i) + ".pdf")));
    EXPECT_NE(shown.find("Signature is Valid."), std::string::npos) << shown;
  }
}

TEST(PdfSignerSettings, NamesValuesAndDefaults) {
  CPDFSigner s(nullptr, nullptr);
  // The option set reads back as names joined by commas. Writing replaces the whole set and does
  // not add to it: after the next line CompressDSS is gone.
  EXPECT_EQ(s.GetConfigProp("PAdESOptions"), "UseSigningCertificateV2,CompressDSS");
  s.SetConfigProp("PAdESOptions", "UseSigningCertificateV2");
  EXPECT_EQ(s.GetConfigProp("padesoptions"), "UseSigningCertificateV2");
  s.SetConfigProp("IgnoreTimestampFailure", "Yes");
  // Booleans read back in one spelling, whatever was written: "Yes" becomes "True".
  EXPECT_EQ(s.GetConfigProp("IgnoreTimestampFailure"), "True");
  // Unknown text is not treated alike everywhere: UsePSS takes "maybe" as False without an error,
  // while DeepValidation throws and stays True.
  s.SetConfigProp("UsePSS", "maybe");
  EXPECT_EQ(s.GetConfigProp("UsePSS"), "False");
  EXPECT_THROW(s.SetConfigProp("DeepValidation", "maybe"), Exception);
  EXPECT_EQ(s.GetConfigProp("deepvalidation"), "True");
  s.SetConfigProp("SignatureSizeEstimationStrategy", "3");
  // 3 is accepted and 4 is not; the refused write leaves 3 in place.
  EXPECT_THROW(s.SetConfigProp("SignatureSizeEstimationStrategy", "4"), CoreException);
  EXPECT_EQ(s.GetSignatureSizeEstimationStrategy(), 3);
  // The transparent colour is given either by a pixel's position or by value. Setting X alone
  // turns Y into 0, and setting a colour afterwards puts X back to -1.
  s.SetConfigProp("TransparentColorX", "3");
  EXPECT_EQ(s.GetConfigProp("TransparentColorY"), "0");
  s.SetConfigProp("TransparentColor", "255");
  EXPECT_EQ(s.GetConfigProp("TransparentColorX"), "-1");
  s.SetConfigProp("TransparentColorDelta", "-5");
  // A negative delta is raised to 0 without an error.
  EXPECT_EQ(s.GetConfigProp("TransparentColorDelta"), "0");
  // The count comes first because it creates the entries: 2 allows the indexes 0 and 1. New
  // entries start with equal defaults, which the next two lines compare across different names and
  // indexes.
  s.SetConfigProp("CustomTextCount", "2");
  EXPECT_EQ(s.GetConfigProp("CustomTextX[1]"), s.GetConfigProp("CustomTextY[0]"));
  EXPECT_EQ(s.GetConfigProp("CustomTextFontSizeY[0]"), s.GetConfigProp("CustomTextFontX[1]"));
  s.SetConfigProp("CustomText[1]", "line");
  // "CustomText[1]" and "CustomTextText[1]" name the same value, and letter case is ignored for
  // indexed names too.
  EXPECT_EQ(s.GetConfigProp("customtexttext[1]"), "line");
  try {
    // 2 equals the count and is thus the first index out of range.
    s.GetConfigProp("CustomText[2]");
    ADD_FAILURE();
  } catch (const CoreException& e) {
    EXPECT_NE(std::string(e.what()).find("Property index out of bound"), std::string::npos);
  }
  // Index 0 is in range here, yet reading this name throws.
  EXPECT_THROW(s.GetConfigProp("CustomTextColor[0]"), CoreException);
  s.SetConfigProp("CustomTextCount", "0");
  EXPECT_EQ(s.GetConfigProp("CustomTextCount"), "0");
  EXPECT_TRUE(s.GetDecryptedValue().empty());
  // A failed write keeps the old value.
  s.SetConfigProp("AssemblyOptions", "AdjustTimesToUTC");
  EXPECT_THROW(s.SetConfigProp("AssemblyOptions", "SplitHybridReferenceSection"), CoreException);
  EXPECT_EQ(s.GetConfigProp("AssemblyOptions"), "AdjustTimesToUTC");
}

TEST(PdfUtilsOptions, SetsAndEnumerationsAsText) {
  // Blanks around a name and its letter case are ignored. The result is bit 5 plus bit 3, 32 + 8 =
  // 40.
  EXPECT_EQ(CPDFUtils::PAdESOptionsFromString("  compressdss, UseUndefBEREncoding "), (1u << 5) | (1u << 3));
  // 1 + 32 sets bits 0 and 5, and the names come out from the lowest bit up.
  EXPECT_EQ(CPDFUtils::PAdESOptionsToString((1u << 0) | (1u << 5)), "UseSigningCertificateV2,CompressDSS");
  // One comma at the end is tolerated, while a leading or doubled one is refused below.
  EXPECT_EQ(CPDFUtils::PAdESOptionsFromString("CompressDSS,"), 1u << 5);
  EXPECT_EQ(CPDFUtils::PAdESOptionsFromString("NONE"), 0u);
  // The refused forms are an empty item at the start or in the middle, "none" mixed with a real
  // option, and a name cut short: a prefix is not enough.
  for (const char* bad : {",CompressDSS", "CompressDSS,,UseUndefBEREncoding", "CompressDSS,none", "Compress"})
    EXPECT_THROW(CPDFUtils::PAdESOptionsFromString(bad), CoreException) << bad;
  EXPECT_THROW(CPDFUtils::AssemblyOptionsFromString("SplitHybridReferenceSection"), CoreException);
  EXPECT_EQ(CPDFUtils::AssemblyOptionsToString(1u << 2), "");
  // 3 is bits 0 and 1, so both intents are listed.
  EXPECT_EQ(CPDFUtils::OutputIntentsToString(3), "GTS_PDFA1.sRGB,GTS_PDFX.sRGB");
  EXPECT_EQ(CPDFUtils::ExtensionIdentifierModeFromString("adbeifnotpresent"), 3u);
  // Unlike the option sets, an enumeration's text is not trimmed, so the leading blank makes it
  // unknown.
  EXPECT_THROW(CPDFUtils::ExtensionIdentifierModeFromString(" ADBE"), CoreException);
  // Turning a number into text does not throw for a value outside the enumeration: 9 reads as
  // "none".
  EXPECT_EQ(CPDFUtils::ExtensionIdentifierModeToString(9), "none");
  EXPECT_EQ(CPDFUtils::ImageColorSpaceTypeToString(0), "");
  EXPECT_EQ(CPDFUtils::ImageColorSpaceTypeFromString(""), 0u);
}

}  // namespace
}  // namespace ovik
