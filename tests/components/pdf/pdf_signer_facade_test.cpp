// TsbxPDFSigner: the application's member sequence signs a document that
// pdfsig trusts; views, guards and events as the component rules give them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

#include "components/pdf/pdf_signer_facade.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "support/error_of.h"
#include "test_processor.h"

namespace ovik {
namespace {

// mkdtemp gives a process its own directory, so the tests may use fixed names such as app.pdf and
// req.tsq in it. The key files the tests name (signer.p12, ca.pem, tsa.pem, ts.cnf) are expected
// there once SetUpTestSuite has run.
class PdfSignerFacadeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X's in place, so this must be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/ovik_pdfsf_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    // The steps are chained with &&, so the first one that fails gives the status and the later
    // ones are skipped. The database made in nss marks ca.pem as a trusted authority; without it
    // pdfsig could not report "Certificate is Trusted." for a certificate of this test authority.
    const std::string out = test::ShellRun("sh '" OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh' '" + Dir + "' && cd '" +
                                               Dir +
                                               "' && mkdir nss && certutil -N -d sql:nss --empty-password && "
                                               "certutil -A -d sql:nss -n ca -t CT,C,C -i ca.pem",
                                           &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { test::ShellRun("rm -rf '" + Dir + "'"); }
  // An absolute path, for the component: the test process itself never changes directory, while
  // commands given to Run may use bare names.
  static std::string At(const std::string& name) { return Dir + "/" + name; }
  // The exit status is not handed on, so callers judge the text. A command whose status matters
  // has to print something itself, as in "&& echo ok".
  static std::string Run(const std::string& cmd) { return test::ShellRun("cd '" + Dir + "' && " + cmd); }
  // A time-stamp reply made by openssl with the test authority.
  static std::string Timestamp(const std::string& RequestHex) {
    // The component hands the request over as hex text, while openssl reads the raw bytes.
    const ByteArray request = HexToBinary(RequestHex);
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before openssl opens it.
    std::ofstream(At("req.tsq"), std::ios::binary)
        .write(reinterpret_cast<const char*>(request.data()), std::streamsize(request.size()));
    Run("openssl ts -reply -config ts.cnf -queryfile req.tsq -out rep.tsr");
    std::ifstream in(At("rep.tsr"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const ByteArray reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The answer goes back as text too, with a prefix that tells its coding: the bytes 30 82
    // become "hex:3082".
    return "hex:" + BinaryToHex(reply);
  }
  // Static because SetUpTestSuite runs before a fixture object exists; inline so that no separate
  // definition is needed.
  static inline std::string Dir;
};

// The members the application calls, in its order.
TEST_F(PdfSignerFacadeTest, ApplicationSequenceMakesBesAndLtvSignatures) {
  struct Row {
    const char* Name;
    TsbxPDFSignatureLevels Level;
    std::string Server;
  } rows[] = {{"BES", pslBES, ""}, {"LTV", pslLTV, "virtual://tsa"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::ifstream file(OVIK_TEST_DATA_DIR "/pdf/files/base.pdf", std::ios::binary);
    // Both streams are declared before the signer and are therefore destroyed after it, so the
    // pointers given to SetInputStream and SetOutputStream stay good for the signer's whole life.
    TElMemoryStream input(ByteArray((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>())), output;
    TsbxPDFSigner s(nullptr);
    int timestamps = 0;
    s.OnTimestampRequest = [&](TObject* sender, const std::string&, const std::string& request, std::string& response,
                               bool&) {
      EXPECT_EQ(sender, &s);
      ++timestamps;
      response = Timestamp(request);
    };
    s.SetInputStream(&input);
    s.SetOutputStream(&output);
    // Offline mode does not suppress the event: the LTV row still expects its one time-stamp
    // request below.
    s.SetOfflineMode(true);
    TsbxCertificate given(At("signer.p12"), "pw");
    s.SetSigningCertificate(&given);
    ASSERT_NE(s.GetSigningCertificate(), nullptr);
    EXPECT_NE(s.GetSigningCertificate()->GetSubject(), "");
    s.GetNewSignature()->SetLevel(r.Level);
    s.GetNewSignature()->SetHashAlgorithm("SHA256");
    s.Config("AutoCollectRevocationInfo=False");
    // With failures not ignored, a bad reply from Timestamp should surface at Sign and not as a
    // document that merely lacks its time-stamp.
    s.Config("IgnoreTimestampFailure=False");
    s.SetIgnoreChainValidationErrors(true);
    TsbxCertificateList trusted;
    TsbxCertificate ca(At("ca.pem")), tsa(At("tsa.pem"));
    trusted.Add(&ca);
    trusted.Add(&tsa);
    s.SetTrustedCertificates(&trusted);
    TsbxPDFWidget* w = s.GetWidget();
    w->SetBackgroundStyle(pwbsNoBackground);
    w->SetFontName("Helvetica-Oblique");
    w->SetPositionAnchor(ppaBottomRight);
    w->SetPagesToPlaceOn("last");
    w->SetHideDefaultText(true);
    // Custom data and texts share one numbering that starts at 0, so this entry gets 0 and the
    // text after it gets 1. The data is raw PDF content: "rg" sets the fill colour, here to black.
    EXPECT_EQ(s.AddWidgetCustomData("0.0 0.0 0.0 rg"), 0);
    EXPECT_EQ(s.AddWidgetText("Signed by: test", 5, 20, "9"), 1);
    s.SetTimestampServer(r.Server);
    // The application touches these views whether or not a TLS connection is made, so they must
    // exist before Sign.
    ASSERT_NE(s.GetTLSSettings(), nullptr);
    EXPECT_EQ(s.GetTLSClientChain()->GetCount(), 0);
    ASSERT_NE(s.GetProxy(), nullptr);
    s.Sign();
    // Exactly one request for LTV, none for BES. A higher count would mean that Sign asks for a
    // second token.
    EXPECT_EQ(timestamps, r.Level == pslLTV ? 1 : 0);
    std::ofstream(At("app.pdf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(output.Bytes().data()), std::streamsize(output.Bytes().size()));
    // The signature went to a memory stream, so it was saved first for the outside tools. Validity
    // and trust are separate lines of pdfsig's report and are checked separately.
    const std::string shown = Run("pdfsig -nssdir sql:nss app.pdf");
    EXPECT_NE(shown.find("Signature is Valid."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Certificate is Trusted."), std::string::npos) << shown;
    // "ok" is printed only when qpdf exits with 0. It has a nonzero status for warnings too, so a
    // file it can read but complains about also fails here.
    EXPECT_EQ(Run("qpdf --check app.pdf >/dev/null && echo ok"), "ok\n");
  }
}

TEST_F(PdfSignerFacadeTest, ViewsDefaultsAndGuards) {
  TsbxPDFSigner s(nullptr);
  // Right after construction.
  EXPECT_NE(s.GetNewSignature(), nullptr);
  EXPECT_NE(s.GetExternalCrypto(), nullptr);
  EXPECT_NE(s.GetProxy(), nullptr);
  EXPECT_NE(s.GetSocketSettings(), nullptr);
  EXPECT_NE(s.GetTLSSettings(), nullptr);
  // Null and -1 are the "not set" answers. A caller has to test the certificate for null before
  // using it.
  EXPECT_EQ(s.GetSigningCertificate(), nullptr);
  EXPECT_EQ(s.GetEmptyFieldIndex(), -1);
  EXPECT_FALSE(s.GetAutoValidateSignatures());
  EXPECT_EQ(s.GetRevocationCheck(), crcAuto);
  // One view per property while the processor's object stays.
  TsbxPDFWidget* widget = s.GetWidget();
  // Callers may keep the pointer between calls, since asking again does not build a new view.
  EXPECT_EQ(s.GetWidget(), widget);
  EXPECT_EQ(s.GetSignatures(), s.GetSignatures());
  // The processor keeps a copy of the certificate it is given.
  TsbxCertificate given(At("signer.p12"), "pw");
  s.SetSigningCertificate(&given);
  TsbxCertificate* view = s.GetSigningCertificate();
  ASSERT_NE(view, nullptr);
  // Two checks are needed: a new wrapper around the caller's own inner object would pass this one
  // and fail the next.
  EXPECT_NE(view, &given);
  EXPECT_NE(view->Unwrap(), given.Unwrap());
  // Null removes the certificate, and the getter then returns null again instead of an empty
  // object.
  s.SetSigningCertificate(nullptr);
  EXPECT_EQ(s.GetSigningCertificate(), nullptr);
  // Writable lists take copies; none empties the processor's list.
  TsbxCertificateList trusted;
  trusted.Add(&given);
  s.SetTrustedCertificates(&trusted);
  trusted.Clear();
  // The count is read from the processor itself, past the facade's view. It is still 1 although
  // the caller's list was cleared, which shows that the setter copied.
  EXPECT_EQ(s.GetProcessor()->GetTrustedCertificates()->GetCount(), 1);
  s.SetTrustedCertificates(nullptr);
  EXPECT_EQ(s.GetProcessor()->GetTrustedCertificates()->GetCount(), 0);
  // No document is open here, so the refusal does not depend on what the lists hold: Clear is
  // prohibited as such.
  for (const auto& change : std::vector<std::function<void()>>{[&] { s.GetSignatures()->Clear(); },
                                                               [&] { s.GetTLSServerChain()->Clear(); },
                                                               [&] { s.GetPages()->Clear(); }})
    EXPECT_EQ(test::ErrorOf(change), "Operation prohibited: list is read-only.");
  // A property failure arrives as the component's exception, message kept;
  // the same class of failure under a method arrives as it was raised.
  EXPECT_EQ(test::ErrorOf([&] { s.SetValidationMoment("not a time"); }), "Cannot convert \"not a time\" to date/time");
  // ErrorOf compares the message alone, so the exception's type needs a second call.
  EXPECT_THROW(s.SetValidationMoment("not a time"), EsbxPDFSigner);
  s.SetInputFile(At("missing.pdf"));
  s.SetOutputFile(At("never.pdf"));
  // Handlers are tried in order, so the component's own type comes before CoreException; the other
  // way round, a wrapped failure could be taken for the expected one if the types are related.
  try {
    s.Sign();
    ADD_FAILURE() << "signed a missing file";
  } catch (const EsbxPDFSigner&) {
    ADD_FAILURE() << "a method's failure was wrapped";
  } catch (const CoreException&) {
  }
}

// Without a handler the processor's preset Accept stands, so a server
// whose chain did not validate stays refused; a handler decides otherwise.
TEST_F(PdfSignerFacadeTest, TLSCertValidateKeepsThePresetWithoutHandler) {
  TsbxPDFSigner s(nullptr);
  // Both presets are tried, because code that always answered false would pass with the first one
  // alone. The event is fired directly, so no connection is needed.
  for (bool preset : {false, true}) {
    bool accept = preset;
    s.FireTLSCertValidate("tsa.example", "192.0.2.1", accept);
    EXPECT_EQ(accept, preset);
  }
  s.OnTLSCertValidate = [&](TObject* sender, const std::string& host, const std::string&, bool& accept) {
    EXPECT_EQ(sender, &s);
    accept = host == "trusted.example";
  };
  for (const char* host : {"trusted.example", "other.example"}) {
    bool accept = false;
    s.FireTLSCertValidate(host, "192.0.2.1", accept);
    EXPECT_EQ(accept, std::string(host) == "trusted.example");
  }
  // An ExternalSign handler receives the processor's arguments and answers.
  s.OnExternalSign = [](TObject*, const std::string&, const std::string& hash, const std::string&,
                        const std::string& data, std::string& signedData) { signedData = hash + ":" + data; };
  std::string answer;
  // The handler joins its third and fifth arguments, "SHA256" and "AB", and the result comes back
  // through the last parameter.
  s.FireExternalSign("", "SHA256", "InputIsHash=1", "AB", answer);
  EXPECT_EQ(answer, "SHA256:AB");
}

// The edit-session, widget and update methods reach the processor: a
// failure arrives as the processor raised it, success shows in the views
// and in the files written.
TEST_F(PdfSignerFacadeTest, EditUpdateAndWidgetMethodsForward) {
  {
    // The inner block closes the file, so the text is on disk before AttachFile reads it.
    std::ofstream(At("note.txt")) << "attached from a file";
  }
  TElMemoryStream attached(ByteArray{'s', 't', 'r'});
  {
    TsbxPDFSigner s(nullptr);
    s.SetInputFile(OVIK_TEST_DATA_DIR "/pdf/files/base.pdf");
    s.SetOutputFile(At("never.pdf"));
    // The rows show two kinds of refusal: 0x100003 when a call needs an open document, 0x100001
    // when an argument is bad. The lambdas hold s by reference, so the table must not outlive it.
    struct Row {
      const char* Name;
      std::function<void()> Call;
      int32_t Code;
      const char* Message;
    } rows[] = {
        {"AttachBytes", [&] { s.AttachBytes(ByteArray{1}, "", "b.bin", "", "", "", ""); }, 0x100003,
         "The document is not opened"},
        {"AttachFile", [&] { s.AttachFile(At("note.txt"), "", "note.txt", "", "", "", ""); }, 0x100003,
         "The document is not opened"},
        {"AttachStream", [&] { s.AttachStream(&attached, "", "s.txt", "", "", "", ""); }, 0x100003,
         "The document is not opened"},
        {"Revalidate", [&] { s.Revalidate(0); }, 0x100003, "The document is not opened"},
        {"AddWidgetTextEx", [&] { s.AddWidgetTextEx("x", "NoSuchSetting=1"); }, 0x100001, "Invalid value"},
        {"Update", [&] { s.Update(-1); }, 0x100001, "Index out of bounds"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.Name);
      try {
        r.Call();
        ADD_FAILURE() << "no error";
      } catch (const EsbxPDFSigner&) {
        ADD_FAILURE() << "a method's failure was wrapped";
      } catch (const CoreException& e) {
        EXPECT_EQ(e.GetCode(), r.Code);
        // The message is searched for, not compared whole, so the processor may add details around
        // it.
        EXPECT_NE(std::string(e.what()).find(r.Message), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(test::ShellRun("test -e '" + At("never.pdf") + "' || echo none"), "none\n");
  }
  // Sign in an edit session: three attachments, a text placed by settings,
  // and a second widget asked for by the first one's PreRenderWidget.
  TsbxCertificate given(At("signer.p12"), "pw");
  {
    TsbxPDFSigner s(nullptr);
    s.SetInputFile(OVIK_TEST_DATA_DIR "/pdf/files/base.pdf");
    s.SetOutputFile(At("session.pdf"));
    s.SetSigningCertificate(&given);
    s.Config("AutoCollectRevocationInfo=False");
    s.SetIgnoreChainValidationErrors(true);
    s.GetWidget()->SetHideDefaultText(true);
    int rendered = 0;
    s.OnPreRenderWidget = [&](TObject* sender, bool& addAnother, bool& resetAnother) {
      EXPECT_EQ(sender, &s);
      // The counter is raised before the comparison: the first call gives 1 == 1 and asks for
      // another widget, the second gives 2 == 1 and stops. An answer that stayed true would keep
      // asking for more.
      addAnother = ++rendered == 1;
      resetAnother = false;
    };
    // The attach calls need this; without it they are refused, as the table above shows.
    s.Open();
    s.AttachBytes(ByteArray{'b', 'y', 't', 'e', 's'}, "bytes", "bytes.txt", "", "text/plain", "", "");
    s.AttachFile(At("note.txt"), "file", "note.txt", "", "text/plain", "", "");
    s.AttachStream(&attached, "stream", "stream.txt", "", "text/plain", "", "");
    // Counted before Sign, so attachments must show in the view as soon as they are added.
    EXPECT_EQ(s.GetAttachedFiles()->GetCount(), 3);
    EXPECT_EQ(s.AddWidgetTextEx("Placed", "x=5; y=20; fontsize=8"), 0);
    s.Sign();
    // Close(true) ends the session and keeps its result; the tools below read session.pdf only
    // after it.
    s.Close(true);
    EXPECT_EQ(rendered, 2);
  }
  const std::string list = Run("pdfdetach -list session.pdf");
  EXPECT_NE(list.find("3 embedded files"), std::string::npos) << list;
  const std::string text = Run("pdftotext session.pdf -");
  EXPECT_NE(text.find("Placed"), std::string::npos) << text;
  // Counts, over the pages, annotations that themselves carry the field type /Sig. Two are
  // expected from one Sign call: the first widget and the one the handler asked for.
  EXPECT_EQ(Run("/usr/bin/python3 -c \"import pikepdf; p = pikepdf.open('session.pdf'); "
                "print(sum(1 for pg in p.pages for a in pg.get('/Annots', []) if a.get('/FT') == '/Sig'))\""),
            "2\n");
  // Update: a signature time-stamp in the signature's own window.
  {
    TsbxPDFSigner s(nullptr);
    int timestamps = 0;
    s.OnTimestampRequest = [&](TObject*, const std::string&, const std::string& request, std::string& response,
                               bool&) {
      ++timestamps;
      response = Timestamp(request);
    };
    s.SetInputFile(At("session.pdf"));
    s.SetOutputFile(At("updated.pdf"));
    TsbxCertificateList trusted;
    TsbxCertificate ca(At("ca.pem")), tsa(At("tsa.pem"));
    trusted.Add(&ca);
    trusted.Add(&tsa);
    s.SetTrustedCertificates(&trusted);
    s.SetIgnoreChainValidationErrors(true);
    s.Config("UpdateKind=TimestampOnly");
    s.SetTimestampServer("virtual://tsa");
    // Update works from the input and output files without Open; 0 is the index of the document's
    // first signature.
    s.Update(0);
    EXPECT_EQ(timestamps, 1);
  }
  // The two checks belong together: the bytes differ, so something was written, but the size is
  // equal, so the token went into space already reserved and nothing was appended.
  EXPECT_EQ(Run("cmp -s session.pdf updated.pdf || echo differ"), "differ\n");
  EXPECT_EQ(Run("stat -c %s session.pdf"), Run("stat -c %s updated.pdf"));
  // Revalidate: the signature of the open document, checked again.
  TsbxPDFSigner s(nullptr);
  s.SetInputFile(At("updated.pdf"));
  s.SetOutputFile(At("unused.pdf"));
  s.Open();
  // Like the attach calls, this needs the open document. No trusted list is set on this signer,
  // and the result read next is that of the signature, not of its chain.
  s.Revalidate(0);
  EXPECT_EQ(s.GetSignatures()->GetItem(0)->GetSignatureValidationResult(), svtValid);
  s.Close(false);
}

}  // namespace
}  // namespace ovik
