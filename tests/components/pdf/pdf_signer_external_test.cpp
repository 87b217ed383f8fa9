// The PDF signer's external and two-step signing: values made outside are
// written only when they verify under the signing certificate, the two
// steps round-trip through a signing service, and what the ExternalSign
// event receives.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <stdlib.h>

#include "components/core/core_exception.h"
#include "components/pdf/pdf_signer.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/external_crypto.h"
#include "rtl/object.h"
#include "rtl/text.h"
#include "support/error_of.h"
#include "test_processor.h"

namespace ovik {
namespace {

const std::string kExtProbe = OVIK_PROBE_PATH;
const std::string kExtPki = OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh";
const std::string kExtBase = OVIK_TEST_DATA_DIR "/pdf/files/base.pdf";

bool ExtFileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The directory is made once and shared by all tests of the suite, so the tests must not depend on
// a clean folder: they use file names of their own to keep their checks on missing output
// meaningful.
class PdfSignerExternalTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/ovik_pdfx_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    // The script makes the keys and certificates. The commands after it put the CA into an NSS
    // database, which is what lets pdfsig call a certificate trusted, and add an unrelated
    // self-signed key pair as "other".
    const std::string out = test::ShellRun(
        "sh '" + kExtPki + "' '" + Dir + "' && cd '" + Dir +
            "' && mkdir nss && certutil -N -d sql:nss --empty-password && certutil -A -d sql:nss -n ca -t CT,C,C -i "
            "ca.pem && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 30 "
            "-subj /CN=Other 2>/dev/null && openssl pkcs12 -export -inkey other.key -in other.pem -out other.p12 "
            "-passout pass:pw",
        &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { test::ShellRun("rm -rf '" + Dir + "'"); }
  static std::string At(const std::string& name) { return Dir + "/" + name; }
  // Commands run inside the shared directory, so file names in them can be relative. Standard
  // error is folded into the returned text because the tests search it for error messages.
  static std::string Run(const std::string& cmd, int* status) {
    return test::ShellRun("cd '" + Dir + "' && " + cmd + " 2>&1", status);
  }
  static std::string Probe(const std::string& args, int* status) { return Run(kExtProbe + " pdf " + args, status); }
  // Two separate findings are required: the signature matches the document, and the certificate
  // chains to the CA in the NSS database.
  static void ExpectValid(const std::string& file) {
    int status = 0;
    const std::string text = Run("pdfsig -nssdir sql:nss " + file, &status);
    EXPECT_NE(text.find("Signature is Valid."), std::string::npos) << text;
    EXPECT_NE(text.find("Certificate is Trusted."), std::string::npos) << text;
  }
  static inline std::string Dir;
};

// A value is written only when it verifies under the signing certificate;
// a refused one leaves no output.
TEST_F(PdfSignerExternalTest, ExternalValueIsWrittenOnlyWhenItVerifies) {
  // The row with another key yields a well-formed RSA signature over the right hash, so it is
  // refused by verification against signer.pem and not for its shape. The command "true" succeeds
  // but prints nothing, which is the empty answer.
  struct Row {
    const char* Name;
    std::string Command;
    bool Signs;
  } rows[] = {
      {"signer's key", "openssl pkeyutl -sign -inkey signer.key -pkeyopt digest:sha256", true},
      {"prints nothing", "true", false},
      {"another key", "openssl pkeyutl -sign -inkey other.key -pkeyopt digest:sha256", false},
      {"garbage", "printf 'not a signature'", false},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    // Each row writes to a name of its own, ext0.pdf, ext1.pdf and so on; otherwise the output of
    // the row that signs would satisfy the existence check of a later one.
    const std::string out = "ext" + std::to_string(n++) + ".pdf";
    int status = 0;
    const std::string text =
        Probe("sign-external '" + kExtBase + "' " + out + " --cert signer.pem --sign-cmd \"" + r.Command + "\"", &status);
    if (r.Signs) {
      EXPECT_EQ(status, 0) << text;
      ExpectValid(out);
    } else {
      EXPECT_NE(status, 0) << text;
      EXPECT_NE(text.find("Remote signing failed"), std::string::npos) << text;
      EXPECT_FALSE(ExtFileExists(At(out)));
    }
  }
}

TEST_F(PdfSignerExternalTest, TwoStepsThroughTheServiceGiveAValidSignaturePaddedWithZeros) {
  int status = 0;
  // The first step writes the prepared document and a state text, the service turns the state into
  // a reply, and the last step puts the reply's value into the prepared document. The three
  // commands share nothing but these files.
  std::string text = Probe("sign-async-begin '" + kExtBase + "' pre.pdf state.xml --cert signer.pem", &status);
  ASSERT_EQ(status, 0) << text;
  text = Probe("test-dc-service state.xml reply.xml --p12 signer.p12:pw", &status);
  ASSERT_EQ(status, 0) << text;
  text = Probe("sign-async-end pre.pdf final.pdf reply.xml", &status);
  ASSERT_EQ(status, 0) << text;
  ExpectValid("final.pdf");
  // The value is followed by "0" up to the window's end.
  text = Run("/usr/bin/python3 -c \"import re,sys; d=open('final.pdf','rb').read(); "
             "h=re.search(rb'/Contents\\s*<([0-9A-Fa-f]*)>',d).group(1); "
             "print(len(h)-len(h.rstrip(b'0')) > 1000)\"",
             &status);
  // The script compares the length of the hex string with its length after stripping trailing
  // zeros. A signature may itself end in a few zeros; more than 1000 can come from the padding
  // alone.
  EXPECT_EQ(text, "True\n");

  // A reply for another document, or one signed with another key, is refused
  // and writes nothing.
  Probe("sign-async-begin '" + kExtBase + "' pre2.pdf state2.xml --cert signer.pem", &status);
  // reply2.xml is signed with the right key but belongs to pre2.pdf; reply3.xml answers the right
  // state with the wrong key. Each breaks one of the two conditions, so both checks are exercised
  // against pre.pdf.
  Probe("test-dc-service state2.xml reply2.xml --p12 signer.p12:pw", &status);
  Probe("test-dc-service state.xml reply3.xml --p12 other.p12:pw", &status);
  for (const char* reply : {"reply2.xml", "reply3.xml"}) {
    SCOPED_TRACE(reply);
    text = Probe(std::string("sign-async-end pre.pdf bad.pdf ") + reply, &status);
    EXPECT_NE(status, 0) << text;
    EXPECT_NE(text.find("Failed to sign the file"), std::string::npos) << text;
    EXPECT_FALSE(ExtFileExists(At("bad.pdf")));
  }
}

// Records what the ExternalSign event receives and answers nothing.
class ExternalSignRecorder : public TObject, public IPdfsignerEvents {
public:
  std::string Pars, HashAlgorithm, Data;
  int32_t Calls = 0;
  // Stores the arguments for the test to inspect. The empty answer makes the signing fail
  // afterwards, so tests using this sink expect an error as well as the recorded values.
  void FireExternalSign(const std::string&, const std::string& Hash, const std::string& P, const std::string& D,
                        std::string& SignedData) override {
    ++Calls;
    HashAlgorithm = Hash;
    Pars = P;
    Data = D;
    SignedData.clear();
  }
};

// Common settings for a signing attempt. Revocation collection is off and chain errors are
// ignored, so they do not get in the way of what the tests look at. The certificate is passed by
// address, and callers declare it before the signer so that it is destroyed later.
void SetUpExternalSigner(CPDFSigner& S, CCertificate& Cert, const std::string& Out) {
  S.SetInputFile(kExtBase);
  S.SetOutputFile(Out);
  S.GetNewSignature()->SetHashAlgorithm("SHA256");
  S.GetNewSignature()->SetLevel(pslBES);
  S.SetConfigProp("AutoCollectRevocationInfo", "False");
  S.SetIgnoreChainValidationErrors(true);
  S.SetSigningCertificate(&Cert);
}

std::string ExternalErrorOf(CPDFSigner& S) { return test::ErrorOf([&] { S.Do_SignExternal(); }); }

TEST_F(PdfSignerExternalTest, ExternalSignEventReceivesTheSchemeOfTheMethod) {
  CCertificate cert(At("signer.pem"));
  struct Row {
    int32_t Method;
    std::string Pars;
  } rows[] = {{0, "InputIsHash=1;Scheme=PKCS1"}, {1, "InputIsHash=1"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Method);
    ExternalSignRecorder sink;
    CPDFSigner s(&sink, nullptr);
    SetUpExternalSigner(s, cert, At("pars.pdf"));
    s.GetExternalCrypto()->SetMethod(r.Method);
    EXPECT_NE(ExternalErrorOf(s).find("Remote signing failed"), std::string::npos);
    // The event is fired once; an empty answer is not asked for again.
    EXPECT_EQ(sink.Calls, 1);
    EXPECT_EQ(sink.Pars, r.Pars);
    EXPECT_EQ(sink.HashAlgorithm, "SHA256");
    // The data arrives as hex text: a SHA-256 digest has 32 bytes and so 64 digits.
    EXPECT_EQ(sink.Data.size(), 64u);
    EXPECT_FALSE(ExtFileExists(At("pars.pdf")));
  }
  // Without a sink the value is empty, and so refused.
  CPDFSigner bare(nullptr, nullptr);
  SetUpExternalSigner(bare, cert, At("bare.pdf"));
  EXPECT_NE(ExternalErrorOf(bare).find("Remote signing failed"), std::string::npos);
  EXPECT_FALSE(ExtFileExists(At("bare.pdf")));
  // Methods other than 0 and 1 are refused before the input is read.
  bare.GetExternalCrypto()->SetMethod(2);
  EXPECT_NE(ExternalErrorOf(bare).find("Unsupported async sign method"), std::string::npos);
}

// No signing certificate is set here, yet the first step completes and returns its state. Mode 4
// gives a text that starts as JSON does, the other two modes one that starts as XML does.
TEST_F(PdfSignerExternalTest, StateTextFollowsTheModeAndCarriesTheData) {
  for (int32_t mode : {0, 3, 4}) {
    SCOPED_TRACE(mode);
    CPDFSigner s(nullptr, nullptr);
    s.SetInputFile(kExtBase);
    s.SetOutputFile(At("mode.pdf"));
    s.GetNewSignature()->SetHashAlgorithm("SHA256");
    s.SetConfigProp("AutoCollectRevocationInfo", "False");
    s.GetExternalCrypto()->SetMode(mode);
    s.GetExternalCrypto()->SetData("carried along");
    s.SetConfigProp("AsyncDocumentID", "document 1");
    const std::string state = s.Do_SignAsyncBegin();
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state.front(), mode == 4 ? '{' : '<');
    EXPECT_EQ(s.Do_ExtractAsyncData(state), "carried along");
    // The reply is looked up by the document identifier.
    s.SetConfigProp("AsyncDocumentID", "another document");
    // ErrorOf returns "(none)" when nothing was raised, so any other text means that the lookup
    // failed. The state is unchanged; the identifier set on the signer is what no longer fits.
    EXPECT_NE(test::ErrorOf([&] { s.Do_ExtractAsyncData(state); }), "(none)");
    // The output name is the same for all modes, so the file is removed before the next round.
    std::remove(At("mode.pdf").c_str());
  }
}

// Signs the hash (or, with the pass-through switch, the data) with the
// signer's key through openssl.
class OpensslExternalSigner : public TObject, public IPdfsignerEvents {
public:
  std::string Key, Pars;
  void FireExternalSign(const std::string&, const std::string&, const std::string& P, const std::string& Data,
                        std::string& SignedData) override {
    Pars = P;
    // The choice follows the parameters of the event. With raw data, -rawin has openssl hash it
    // first; otherwise the input already is the digest and is signed as such. Mixing the two up
    // would sign a hash of a hash.
    const std::string how = P.rfind("InputIsHash=0", 0) == 0 ? " -rawin -digest sha256" : " -pkeyopt digest:sha256";
    // The data comes as hex, and xxd turns it back into bytes. Hex digits contain no percent sign
    // or backslash, so printf can take them as its format.
    test::ShellRun("printf '" + Data + "' | xxd -r -p > '" + Key + ".tbs'");
    // The "hex:" prefix names the encoding of the answer. With -c 0 xxd prints a single line, and
    // Chomp takes off its line end, so no break ends up inside the value.
    SignedData = "hex:" + test::Chomp(test::ShellRun("openssl pkeyutl -sign -inkey '" + Key + "'" + how + " -in '" +
                                                         Key + ".tbs' | xxd -p -c 0"));
  }
};

// Answers the remote-signing request in the event's data through the
// probe's signing service.
class ServiceExternalSigner : public TObject, public IPdfsignerEvents {
public:
  std::string Dir;
  void FireExternalSign(const std::string&, const std::string&, const std::string&, const std::string& Data,
                        std::string& SignedData) override {
    // In the exchange modes the event's data is a complete request and not a hash, so it is
    // written to the file unchanged and the service's reply is handed back as it stands.
    std::ofstream(Dir + "/request.txt", std::ios::binary) << Data;
    test::ShellRun("cd '" + Dir + "' && " + kExtProbe + " pdf test-dc-service request.txt reply.txt --p12 signer.p12:pw");
    SignedData = test::RunTool("cat '" + Dir + "/reply.txt'");
  }
};

TEST_F(PdfSignerExternalTest, ExternalSigningThroughTheRemoteSigningExchange) {
  CCertificate cert(At("signer.pem"));
  // The same signing call is run with both request formats, and the result has to validate like a
  // local signature. The first character of the saved request shows which format was sent.
  for (int32_t mode : {3, 4}) {
    SCOPED_TRACE(mode);
    ServiceExternalSigner sink;
    sink.Dir = Dir;
    CPDFSigner s(&sink, nullptr);
    const std::string out = "exchange" + std::to_string(mode) + ".pdf";
    SetUpExternalSigner(s, cert, At(out));
    s.GetExternalCrypto()->SetMode(mode);
    s.GetExternalCrypto()->SetKeyID("key-1");
    s.GetExternalCrypto()->SetKeySecret("s3cret");
    s.Do_SignExternal();
    ExpectValid(out);
    EXPECT_EQ(test::RunTool("head -c 1 '" + At("request.txt") + "'"), mode == 4 ? "{" : "<");
  }
}

TEST_F(PdfSignerExternalTest, ExternalSigningInsideAnEditSessionAndRefusedSettings) {
  CCertificate cert(At("signer.pem"));
  OpensslExternalSigner sink;
  sink.Key = At("signer.key");
  CPDFSigner s(&sink, nullptr);
  SetUpExternalSigner(s, cert, At("session.pdf"));
  // With the document opened beforehand, the signing works inside that session and Do_Close(true)
  // ends it; the signer below is used without a session and does its own opening and saving.
  s.Do_Open();
  s.Do_SignExternal();
  s.Do_Close(true);
  ExpectValid("session.pdf");
  // With the pass-through switch the event receives the data to sign.
  CPDFSigner raw(&sink, nullptr);
  SetUpExternalSigner(raw, cert, At("raw.pdf"));
  // The event now gets the data in place of its digest, which the recorded parameters state as
  // InputIsHash=0. The sink acts on that value, so a wrong one would also show as an invalid
  // signature in raw.pdf.
  raw.GetExternalCrypto()->SetExternalHashCalculation(true);
  raw.Do_SignExternal();
  EXPECT_EQ(sink.Pars, "InputIsHash=0;Scheme=PKCS1");
  ExpectValid("raw.pdf");

  // A document time-stamp is not made this way; a second step's server
  // must be one the time-stamp client speaks to.
  CPDFSigner dts(nullptr, nullptr);
  SetUpExternalSigner(dts, cert, At("dts.pdf"));
  // This must come after the common setup, which sets the level to pslBES and would overwrite it.
  // Both the external call and the first asynchronous step refuse the level.
  dts.GetNewSignature()->SetLevel(pslDocumentTimestamp);
  EXPECT_NE(ExternalErrorOf(dts).find("The signature type is not supported with DC"), std::string::npos);
  int32_t code = 0;
  test::ErrorOf([&] { dts.Do_SignAsyncBegin(); }, &code);
  EXPECT_EQ(code, 0x190000A);
  int status = 0;
  Probe("sign-async-begin '" + kExtBase + "' tspre.pdf tsstate.xml --cert signer.pem", &status);
  Probe("test-dc-service tsstate.xml tsreply.xml --p12 signer.p12:pw", &status);
  CPDFSigner end(nullptr, nullptr);
  end.SetInputFile(At("tspre.pdf"));
  end.SetOutputFile(At("tsfinal.pdf"));
  // The reply belongs to this document and is signed with the right key, so the refusal can be put
  // down to the scheme of the server address. No output may be left behind.
  end.SetTimestampServer("ftp://tsa.example");
  test::ErrorOf([&] { end.Do_SignAsyncEnd(test::RunTool("cat '" + At("tsreply.xml") + "'")); }, &code);
  EXPECT_EQ(code, 0x100008);
  EXPECT_FALSE(ExtFileExists(At("tsfinal.pdf")));
}

// Answers the second step's time-stamp request with the test authority.
class TimestampingSink : public TObject, public IPdfsignerEvents {
public:
  std::string Dir;
  int32_t Requests = 0;
  // The request comes as hex, is turned into a query file, and openssl answers it with the
  // authority described in ts.cnf. The command changes into the directory first because all names
  // in it are relative.
  void FireTimestampRequest(const std::string&, const std::string& Request, std::string& Response, bool&) override {
    ++Requests;
    std::ofstream(Dir + "/req.hex") << Request;
    Response = "hex:" + test::Chomp(test::ShellRun("cd '" + Dir + "' && xxd -r -p req.hex > req.tsq && openssl ts -reply "
                                                   "-config ts.cnf -queryfile req.tsq -out rep.tsr 2>/dev/null && "
                                                   "xxd -p -c 0 rep.tsr"));
  }
};

TEST_F(PdfSignerExternalTest, SecondStepTimestampsTheCompletedSignature) {
  int status = 0;
  Probe("sign-async-begin '" + kExtBase + "' tsa_pre.pdf tsa_state.xml --cert signer.pem", &status);
  ASSERT_EQ(status, 0);
  Probe("test-dc-service tsa_state.xml tsa_reply.xml --p12 signer.p12:pw", &status);
  ASSERT_EQ(status, 0);
  TimestampingSink sink;
  sink.Dir = Dir;
  CPDFSigner s(&sink, nullptr);
  s.SetInputFile(At("tsa_pre.pdf"));
  s.SetOutputFile(At("tsa_final.pdf"));
  // With this address the request reaches the event of the sink instead of a network connection,
  // which the request count further down confirms.
  s.SetTimestampServer("virtual://tsa");
  CCertificateCollection trusted;
  // The collection takes ownership of both certificates. The CA and the time-stamp authority are
  // each added as trusted.
  trusted.AddOwnedElement(std::make_unique<CCertificate>(At("ca.pem")));
  trusted.AddOwnedElement(std::make_unique<CCertificate>(At("tsa.pem")));
  s.SetTrustedCertificates(&trusted);
  s.Do_SignAsyncEnd(test::RunTool("cat '" + At("tsa_reply.xml") + "'"));
  EXPECT_EQ(sink.Requests, 1);
  ExpectValid("tsa_final.pdf");
  // The token sits in the signer info's unsigned attributes.
  const std::string cms = Run("/usr/bin/python3 -c \"import re; d=open('tsa_final.pdf','rb').read(); "
                              "h=re.search(rb'/Contents\\s*<([0-9A-Fa-f]*)>',d).group(1); "
                              "open('tsa.p7s','wb').write(bytes.fromhex(h.decode()))\" && "
                              "openssl cms -cmsout -print -inform DER -in tsa.p7s | grep -c 'id-smime-aa-timeStampToken'",
                              &status);
  // grep -c counts matching lines, so "1" means a single time-stamp attribute. The extracted file
  // still carries the zero padding; the length stored in the DER encoding tells openssl where the
  // signature ends.
  EXPECT_EQ(cms, "1\n");
}

// Without a certificate the first step names no signer; the signing
// certificate set for the second step then decides whose value counts.
TEST_F(PdfSignerExternalTest, SecondStepChecksTheAnswerAgainstItsSigningCertificate) {
  int status = 0;
  std::string text = Probe("sign-async-begin '" + kExtBase + "' open.pdf open.xml", &status);
  ASSERT_EQ(status, 0) << text;
  text = Probe("test-dc-service open.xml open_other.xml --p12 other.p12:pw", &status);
  ASSERT_EQ(status, 0) << text;
  // The reply matches the prepared document and was made with the key in other.p12, so nothing but
  // the comparison with the signing certificate set below can turn it down.
  const std::string reply = test::RunTool("cat '" + At("open_other.xml") + "'");
  CCertificate cert(At("signer.pem"));
  CPDFSigner s(nullptr, nullptr);
  s.SetInputFile(At("open.pdf"));
  s.SetOutputFile(At("open_final.pdf"));
  s.SetSigningCertificate(&cert);
  const std::string error = test::ErrorOf([&] { s.Do_SignAsyncEnd(reply); });
  EXPECT_NE(error.find("Remote signing failed"), std::string::npos) << error;
  EXPECT_FALSE(ExtFileExists(At("open_final.pdf")));
}

}  // namespace
}  // namespace ovik
