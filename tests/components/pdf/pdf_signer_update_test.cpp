// The PDF signer's update road, profiles, signature policies and output
// intents: outputs checked with pdfsig, qpdf, openssl ts and openssl cms.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include <stdlib.h>

#include "components/core/core_exception.h"
#include "components/pdf/pdf_output_intents.h"
#include "components/pdf/pdf_profiles.h"
#include "components/pdf/pdf_signer.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "names/pkcs7_attributes.h"
#include "rtl/bytes.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

// Puts text between single quotes so the shell passes it on as one argument. The text must hold no
// single quote itself, because that would end the quoting early.
std::string UpQuote(const std::string& s) { return "'" + s + "'"; }

// Goes into command lines unquoted, unlike the input paths handed to Sign, so the path has to be
// free of blanks.
const std::string kUpProbe = OVIK_PROBE_PATH;
const std::string kUpPki = OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh";
// Ends in a slash, so a file name is appended directly, as in kUpFiles + "base.pdf".
const std::string kUpFiles = OVIK_TEST_DATA_DIR "/pdf/files/";

// Writes the byte ranges of the last signature of a file to ranges.bin and
// its /Contents value, without the padding, to token.der.
const char* kSplitLastSignature = R"PY(
import re, sys
d = open(sys.argv[1], 'rb').read()
r = [int(x) for x in re.findall(rb'/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]', d)[-1]]
open('ranges.bin', 'wb').write(d[r[0]:r[0] + r[1]] + d[r[2]:r[2] + r[3]])
v = bytes.fromhex(d[r[0] + r[1] + 1:r[2] - 1].decode())
n = v[1] & 0x7f if v[1] & 0x80 else 0
size = 2 + n + (int.from_bytes(v[2:2 + n], 'big') if n else v[1])
open('token.der', 'wb').write(v[:size])
)PY";

class PdfSignerUpdateTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/ovik_pdfu_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    // The quoted 'EOF' stops the shell from expanding backslashes and dollar signs in the Python
    // text. The newline after the closing EOF matters too: Run appends its redirection to the
    // command, and on the same line it would spoil the delimiter.
    const std::string out = Run("sh " + UpQuote(kUpPki) + " . >/dev/null && cat > split.py <<'EOF'\n" +
                                    std::string(kSplitLastSignature) + "EOF\n",
                                &status);
    ASSERT_EQ(status, 0) << out;
    // Made once and reused as the input of the update tests. Sign reports a failure with EXPECT,
    // so a failed signature is recorded here but does not stop the suite.
    Sign(kUpFiles + "base.pdf", "bes.pdf");
  }
  static void TearDownTestSuite() { test::RunTool("rm -rf " + UpQuote(Dir)); }
  static std::string At(const std::string& name) { return Dir + "/" + name; }
  // Runs a command inside the shared folder, which is why the other helpers can use bare file
  // names. The 2>&1 binds to the last command of a chain, so in "a && b" it is the error output of
  // b that is merged into the returned text.
  static std::string Run(const std::string& cmd, int* status = nullptr) {
    return test::RunTool("cd " + UpQuote(Dir) + " && " + cmd + " 2>&1", status);
  }
  // Stands in for a time-stamp server: openssl reads the request from its standard input and
  // writes the reply to its standard output. Its error output is dropped to keep it apart from the
  // reply. The whole command is one quoted argument, so the path to ts.cnf cannot be quoted again
  // inside it.
  static std::string TSA() {
    return UpQuote("openssl ts -reply -config " + At("ts.cnf") + " -queryfile /dev/stdin -out /dev/stdout 2>/dev/null");
  }
  // Here expect is a yes or no flag: 0 demands success and another value accepts every non-zero
  // exit status. The text is returned in both cases, so a caller can look for the message of a
  // refusal.
  static std::string Sign(const std::string& in, const std::string& out, const std::string& options = "",
                          int expect = 0) {
    int status = 0;
    const std::string text = Run(kUpProbe + " pdf signer " + UpQuote(in) + " " + out +
                                     " --p12 signer.p12:pw --widget Invisible=true " + options,
                                 &status);
    EXPECT_EQ(status != 0, expect != 0) << text;
    return text;
  }
  // Unlike Sign this checks nothing itself. A caller that cares about the outcome passes status
  // and tests it.
  static std::string Update(const std::string& in, const std::string& out, const std::string& options,
                            int* status = nullptr) {
    return Run(kUpProbe + " pdf update " + in + " " + out + " " + options, status);
  }
  // Gives -1 when the file cannot be found, which the tests use as proof that a refused operation
  // left no output.
  static int64_t SizeOf(const std::string& name) {
    struct stat st;
    return stat(At(name).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
  }
  // What openssl prints of the CMS of the last signature.
  static std::string LastCMS(const std::string& name) {
    // The && matters: if split.py failed, openssl would otherwise print the token.der of an
    // earlier call. The script cuts the zero padding by reading the DER length. For a value
    // starting 30 82 01 0A, n is 2 and the length bytes give 266, so size is 2 + 2 + 266 = 270
    // bytes.
    return Run("python3 split.py " + name + " && openssl cms -cmsout -print -inform DER -in token.der");
  }
  // Starts with a blank so that it can be appended to other options. Both the signer's root and
  // the time-stamp certificate are listed, as the tests use it for signatures and for time-stamps.
  static std::string Trust() { return " --trust ca.pem --trust tsa.pem"; }
  static inline std::string Dir;
};

TEST_F(PdfSignerUpdateTest, LongTermUpdatesKeepTheSignatureValid) {
  const std::string revocation = " --crl ca.crl.der --ocsp signer.ocsp.der" + Trust();
  // LT: the chain's CRL and OCSP response reach the DSS of a new revision.
  int status = 0;
  // bes.pdf holds a single signature, so index -1 here and index 0 further down select the same
  // one.
  std::string text = Update("bes.pdf", "lt.pdf", "-1" + revocation, &status);
  ASSERT_EQ(status, 0) << text;
  std::string dss = Run(kUpProbe + " pdf dss lt.pdf");
  EXPECT_NE(dss.find("crl: issuer=CN = PAdES Test Root"), std::string::npos) << dss;
  EXPECT_NE(dss.find("ocsp: "), std::string::npos) << dss;
  // The DSS comes in a later revision, outside the signed byte ranges, so the signature must still
  // verify.
  EXPECT_NE(Run("pdfsig lt.pdf").find("Signature is Valid."), std::string::npos);
  Run("qpdf --check lt.pdf", &status);
  EXPECT_EQ(status, 0);
  // Compares as many bytes as bes.pdf has. No output from cmp means the update only appended to
  // the file and left the signed bytes alone.
  EXPECT_EQ(Run("cmp -n " + std::to_string(SizeOf("bes.pdf")) + " bes.pdf lt.pdf", &status), "");
  // Again: the DSS holds everything, so the file goes out as it came.
  Update("lt.pdf", "lt2.pdf", "0" + revocation, &status);
  EXPECT_EQ(status, 0);
  Run("cmp lt.pdf lt2.pdf", &status);
  EXPECT_EQ(status, 0) << "a second update with nothing new changed the file";

  // LTA: a document time-stamp over the whole file, verified by openssl.
  text = Update("bes.pdf", "lta.pdf", "-1 --kind lta --tsa-cmd " + TSA() + revocation, &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("time-stamped"), std::string::npos);
  text = Run("pdfsig lta.pdf");
  // pdfsig counts the document time-stamp as a signature of its own, hence number 2 for a file
  // that was signed once.
  EXPECT_NE(text.find("Signature #2"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature is Valid."), std::string::npos) << text;
  Run("qpdf --check lta.pdf", &status);
  EXPECT_EQ(status, 0);
  // With -c grep prints the number of matching lines and with -a it reads the PDF as text, so
  // "0\n" would mean that no document time-stamp was written.
  EXPECT_NE(Run("grep -ac '/SubFilter /ETSI.RFC3161' lta.pdf"), "0\n");
  // split.py takes the last /ByteRange of the file, which belongs to the document time-stamp.
  // ranges.bin is therefore the data that was stamped and token.der the bare token, for which
  // openssl needs -token_in because it is not wrapped in a full reply.
  text = Run("python3 split.py lta.pdf && openssl ts -verify -data ranges.bin -in token.der -token_in "
             "-CAfile ca.pem -untrusted tsa.pem");
  EXPECT_NE(text.find("Verification: OK"), std::string::npos) << text;
  EXPECT_NE(Run(kUpProbe + " pdf dss lta.pdf").find("crl: "), std::string::npos);

  // Time-stamp only: the token goes into the signature's own window.
  text = Update("bes.pdf", "ts.pdf", "-1 --kind timestamp --tsa-cmd " + TSA() + Trust(), &status);
  ASSERT_EQ(status, 0) << text;
  // /Contents lies outside the signed byte ranges and its padding leaves room for the token. Equal
  // sizes show that the token replaced padding and no revision was added.
  EXPECT_EQ(SizeOf("ts.pdf"), SizeOf("bes.pdf"));
  text = Run("pdfsig ts.pdf");
  EXPECT_NE(text.find("Signature is Valid."), std::string::npos) << text;
  // This holds because nothing follows the signed revision. A further revision would leave bytes
  // that the signature does not cover.
  EXPECT_NE(text.find("Total document signed"), std::string::npos) << text;
  text = Run("python3 split.py ts.pdf && openssl cms -cmsout -print -inform DER -in token.der");
  EXPECT_NE(text.find("id-smime-aa-timeStampToken"), std::string::npos) << text;
  // A signature with a time-stamp takes no second one.
  text = Update("ts.pdf", "ts2.pdf", "0 --kind timestamp --tsa-cmd " + TSA() + Trust(), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("Cannot update this type of signature"), std::string::npos) << text;
  // The refusal comes before the output file is created.
  EXPECT_EQ(SizeOf("ts2.pdf"), -1);
}

// The LT update profile collects the validation data also when the
// setting says not to.
// An update that adds nothing says so: without trust anchors no
// validation data is collected, the output is the input and the command
// fails; with everything already in the document it says why and succeeds.
TEST_F(PdfSignerUpdateTest, UpdateThatAddsNothingSaysWhy) {
  int status = 0;
  std::string text = Update("bes.pdf", "none.pdf", "-1 --kind lt", &status);
  // The command reports failure and still writes its output, a plain copy of the input, so both
  // facts are checked. The leading newline in the expected text ties the message to the start of a
  // line.
  EXPECT_NE(status, 0) << text;
  EXPECT_NE(text.find(std::string("\nnot updated: ") + CPDFSigner::kUpdateNothingCollected + "\n"), std::string::npos)
      << text;
  EXPECT_EQ(Run("cmp bes.pdf none.pdf", &status), "");
  CPDFSigner s(nullptr, nullptr);
  // No trusted certificates are set on this signer, so chain errors have to be ignored for the
  // update to get as far as finding nothing to add.
  s.SetIgnoreChainValidationErrors(true);
  s.SetOfflineMode(true);
  s.SetInputFile(At("bes.pdf"));
  s.SetOutputFile(At("none2.pdf"));
  s.Do_Update(-1);
  // Called on the class, the same situation raises no exception. The reason is read from the
  // signer afterwards.
  EXPECT_EQ(s.GetUpdateNotDone(), CPDFSigner::kUpdateNothingCollected);

  const std::string revocation = " --crl ca.crl.der --ocsp signer.ocsp.der" + Trust();
  text = Update("bes.pdf", "once.pdf", "-1" + revocation, &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("\nupdated\n"), std::string::npos) << text;
  // The first update put the CRL and the OCSP response into the DSS, so the same input now finds
  // nothing left to add. The status is still 0, in contrast to the update that collected nothing.
  text = Update("once.pdf", "twice.pdf", "-1" + revocation, &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find(std::string("\nnot updated: ") + CPDFSigner::kUpdateAlreadyComplete + "\n"), std::string::npos)
      << text;
}

TEST_F(PdfSignerUpdateTest, LongTermProfileCollectsRevocationData) {
  auto read = [&](const std::string& name) {
    std::ifstream in(At(name), std::ios::binary);
    return ByteArray((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const ByteArray crl = read("ca.crl.der"), ocsp = read("signer.ocsp.der");
  // Both rounds switch automatic collection off and differ in the profile alone. With the empty
  // profile the setting holds and nothing is added, while the update profile, written in small
  // letters, overrides it.
  for (const char* profile : {"", "pades.baseline-lt.update"}) {
    SCOPED_TRACE(profile);
    // The three collections are passed to the signer by address. They are declared before it and
    // so are destroyed after it.
    CCertificateCollection trusted;
    trusted.AddOwnedElement(std::make_unique<CCertificate>(At("ca.pem")));
    CCRLCollection crls;
    crls.AddOwnedElement(std::make_unique<CCRL>(crl, 0, int32_t(crl.size())));
    COCSPResponseCollection ocsps;
    ocsps.AddOwnedElement(std::make_unique<COCSPResponse>(ocsp, 0, int32_t(ocsp.size())));
    CPDFSigner s(nullptr, nullptr);
    s.SetTrustedCertificates(&trusted);
    s.SetKnownCRLs(&crls);
    s.SetKnownOCSPs(&ocsps);
    s.SetOfflineMode(true);
    s.SetConfigProp("AutoCollectRevocationInfo", "False");
    s.SetProfile(profile);
    s.SetInputFile(At("bes.pdf"));
    s.SetOutputFile(At("profile_lt.pdf"));
    s.Do_Update(-1);
    const std::string dss = Run(kUpProbe + " pdf dss profile_lt.pdf");
    // The expectation follows the profile: *profile is 0 for the empty string, so the first round
    // demands that no CRL is listed and the second that one is.
    EXPECT_EQ(dss.find("crl: ") != std::string::npos, *profile != 0) << dss;
    // The output name is the same in both rounds, so the size has to be measured before the next
    // round overwrites the file.
    EXPECT_EQ(SizeOf("profile_lt.pdf") > SizeOf("bes.pdf"), *profile != 0);
  }
}

// Refusals before anything is written; no time-stamp is asked of a server
// that was not configured.
TEST_F(PdfSignerUpdateTest, RefusalsWriteNothing) {
  // Each row gives the input and settings together with the exact code and a part of the message.
  // The rows also show that the update kind ignores letter case and that a profile can require a
  // server while the kind stays at its default.
  struct Case {
    const char* Input;
    int32_t Index;
    const char* Kind;
    const char* Profile;
    const char* Server;
    int32_t Code;
    const char* Message;
  } cases[] = {
      {"base", -1, "default", "", "", 0x100001, "Index out of bounds"},
      {"bes", 1, "default", "", "", 0x100001, "Index out of bounds"},
      {"bes", -1, "timestamponly", "", "", 0x190000B, "No timestamp server specified"},
      {"bes", -1, "default", "PAdES.BASELINE-LTA.Update", "", 0x190000B, "No timestamp server specified"},
      {"bes", -1, "TimestampOnly", "", "ftp://tsa", 0x100008, "Unsupported timestamp type"},
      {"bes", -1, "default", "", "ldap://tsa", 0x100008, "Unsupported timestamp type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    CPDFSigner s(nullptr, nullptr);
    // Keeps missing trust anchors from being the reason for a refusal, so that the cause named in
    // the row is what stops the call.
    s.SetIgnoreChainValidationErrors(true);
    // Only the name "base" selects the unsigned fixture. It has no signature, so even index -1 is
    // out of bounds there.
    s.SetInputFile(std::string(c.Input) == "base" ? kUpFiles + "base.pdf" : At("bes.pdf"));
    s.SetOutputFile(At("refused.pdf"));
    s.SetConfigProp("UpdateKind", c.Kind);
    s.SetProfile(c.Profile);
    s.SetTimestampServer(c.Server);
    try {
      s.Do_Update(c.Index);
      // Reached when Do_Update returns normally. An exception of another type is not caught here
      // and fails the test through the test framework.
      ADD_FAILURE() << "no error";
    } catch (const CoreException& e) {
      EXPECT_EQ(e.GetCode(), c.Code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    // The rows share this output name, so one stray file would make the rows after it fail as
    // well.
    EXPECT_EQ(SizeOf("refused.pdf"), -1);
  }
}

// The LTV level leaves the chain's validation data in the DSS.
TEST_F(PdfSignerUpdateTest, LtvSignatureCarriesValidationDataInTheDSS) {
  // The address has the virtual scheme and the request is answered by the command given with
  // --tsa-cmd. Collection is switched on explicitly because the DSS checks below depend on it.
  const std::string text = Sign(kUpFiles + "base.pdf", "ltv.pdf",
                                "--level ltv --tsa virtual://tsa --tsa-cmd " + TSA() + Trust() +
                                    " --crl ca.crl.der --ocsp signer.ocsp.der --config AutoCollectRevocationInfo=True");
  EXPECT_NE(text.find("time-stamped"), std::string::npos) << text;
  const std::string dss = Run(kUpProbe + " pdf dss ltv.pdf");
  EXPECT_NE(dss.find("crl: issuer=CN = PAdES Test Root"), std::string::npos) << dss;
  EXPECT_NE(dss.find("ocsp: "), std::string::npos) << dss;
  EXPECT_NE(Run("pdfsig ltv.pdf").find("Signature is Valid."), std::string::npos);
  int status = 0;
  Run("qpdf --check ltv.pdf", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(PdfSignerUpdateTest, ProfilesPoliciesAndCommitments) {
  const std::string base = kUpFiles + "base.pdf";
  // A preset name in any letter case; the policy document's SHA-256.
  Sign(base, "br.pdf", "--profile br.ad_rb_v1_0");
  std::string cms = LastCMS("br.pdf");
  // The colon and the newline pin both ends of the identifier. Without the newline a longer one
  // such as 2.16.76.1.7.1.11.1.1 would match too.
  EXPECT_NE(cms.find(":2.16.76.1.7.1.11.1\n"), std::string::npos) << cms;
  EXPECT_NE(cms.find("501D69B4B71FC6E57323C2C74131A9C8C62409BE378BA788DC288555611B9E58"), std::string::npos);
  EXPECT_NE(cms.find("PA_PAdES_AD_RB_v1_0.der"), std::string::npos);
  EXPECT_NE(Run("pdfsig br.pdf").find("Signature is Valid."), std::string::npos);
  // The repository of the policy documents is a setting.
  Sign(base, "br11.pdf", "--profile BR.AD_RB_v1_1 --config PolicyRepository=http://repo.test/pa/");
  cms = LastCMS("br11.pdf");
  // The file name is joined to the repository setting, which therefore ends in a slash. The v1_1
  // name and a hash different from that of v1_0 show that the version in the profile name selects
  // its own entry.
  EXPECT_NE(cms.find("http://repo.test/pa/PA_PAdES_AD_RB_v1_1.der"), std::string::npos) << cms;
  EXPECT_NE(cms.find("44FC5816EB2D705D8C8F022A7F93B3FB49EDFAE1A7B9149EF6FAB833E9BB63F8"), std::string::npos);
  // The caller's policy wins over the preset; the named commitments are set.
  Sign(base, "own.pdf",
       "--level epes --profile BR.AD_RB_v1_0 --policy 1.2.3.4.5:SHA256:00112233 "
       "--commitments ProofOfOrigin,ProofOfApproval,,1.2.3.9 --config PolicyURI=http://pol.test/p.der "
       "--config PolicyExplicitText=Notice --config PolicyUNOrganization=Org --config PolicyUNNumbers=1,2");
  // The commitment list has an empty entry between two commas. It is passed over, since signing
  // succeeds and the entries on both sides of it are found below.
  cms = LastCMS("own.pdf");
  EXPECT_NE(cms.find(":1.2.3.4.5\n"), std::string::npos) << cms;
  EXPECT_NE(cms.find(":http://pol.test/p.der"), std::string::npos);
  EXPECT_NE(cms.find(":Org\n"), std::string::npos);
  EXPECT_NE(cms.find(":Notice\n"), std::string::npos);
  // The second of the notice numbers "1,2", which shows that the list is split into separate
  // integers.
  EXPECT_NE(cms.find("INTEGER           :02"), std::string::npos);
  // The preset named by the profile must leave no trace once the caller gives a policy.
  EXPECT_EQ(cms.find("2.16.76.1.7.1.11.1"), std::string::npos);
  EXPECT_NE(cms.find("proofOfOrigin"), std::string::npos);
  EXPECT_NE(cms.find("proofOfApproval"), std::string::npos);
  EXPECT_NE(cms.find(":1.2.3.9\n"), std::string::npos);
  // Custom attributes, signed and unsigned; a line that does not decode is left out.
  Sign(base, "custom.pdf",
       "--config \"NewCustomSignedAttributes=$(printf '1.2.3.4=0C0568656C6C6F\\r\\n1.2.3.5=ZZ')\" "
       "--config NewCustomUnsignedAttributes=1.2.3.6=0500");
  cms = LastCMS("custom.pdf");
  // Positions are kept, not just found or not found, because openssl prints the signed attributes
  // before the unsigned ones and the offsets tell which set an attribute is in.
  const size_t signedAt = cms.find("(1.2.3.4)"), unsignedAt = cms.find("(1.2.3.6)");
  EXPECT_NE(signedAt, std::string::npos) << cms;
  // Needed beside the EXPECT_GT below: npos is the largest size_t, so a missing attribute would
  // pass that comparison.
  EXPECT_NE(unsignedAt, std::string::npos) << cms;
  EXPECT_LT(signedAt, cms.find("unsignedAttrs"));
  EXPECT_GT(unsignedAt, cms.find("unsignedAttrs"));
  EXPECT_EQ(cms.find("(1.2.3.5)"), std::string::npos);
  // A name that looks like a preset but is none adds no policy.
  Sign(base, "none.pdf", "--profile BR.AD_RB_v9_9");
  EXPECT_EQ(LastCMS("none.pdf").find("sigPolicyId"), std::string::npos);
  // A commitment with a blank is neither a name nor an identifier.
  std::string text = Sign(base, "blank.pdf", "--commitments 'ProofOfOrigin, ProofOfApproval'", 1);
  EXPECT_NE(text.find("Invalid object identifier"), std::string::npos) << text;
  EXPECT_EQ(SizeOf("blank.pdf"), -1);
  // A profile that needs a time-stamp has no built-in server to fall back on.
  text = Sign(base, "t.pdf", "--profile PAdES.BASELINE-T", 1);
  EXPECT_NE(text.find("No timestamp server specified"), std::string::npos) << text;
  // Has to be checked before the next call, which writes the same file name successfully.
  EXPECT_EQ(SizeOf("t.pdf"), -1);
  // With a server the profile time-stamps the signature it makes enhanced.
  text = Sign(base, "t.pdf", "--profile PAdES.BASELINE-T --tsa virtual://tsa --tsa-cmd " + TSA() + Trust());
  EXPECT_NE(text.find("time-stamped"), std::string::npos) << text;
  // The enhanced form is recognised by its subfilter. The validity of the signature is not looked
  // at here.
  EXPECT_NE(Run("pdfsig t.pdf").find("ETSI.CAdES.detached"), std::string::npos);
  // At level BES the profile only stops revocation collection.
  text = Sign(base, "tb.pdf", "--level bes --profile PAdES.BASELINE-T");
  EXPECT_EQ(text.find("time-stamped"), std::string::npos) << text;
}

// Calls the lookup functions directly, without the shared folder or outside tools. Names are
// compared without regard to letter case, but they have to match as a whole.
TEST(PdfProfiles, GroupsPresetsAndCustomAttributes) {
  EXPECT_EQ(GetPDFProfileGroup("pades.baseline-b"), ppgB);
  EXPECT_EQ(GetPDFProfileGroup("BR.AD_RT_v1_1"), ppgT);
  EXPECT_EQ(GetPDFProfileGroup("BR.AD_RC_v1_2"), ppgC);
  EXPECT_EQ(GetPDFProfileGroup("BR.AD_RA_V1_1"), ppgA);
  // An update profile belongs to no signing group, although its name begins like a baseline
  // profile.
  EXPECT_EQ(GetPDFProfileGroup("PAdES.BASELINE-LT.Update"), ppgNone);
  EXPECT_EQ(GetPDFProfileGroup(""), ppgNone);
  // ASSERT stops the test on a null result, which the next line would dereference.
  ASSERT_NE(FindBRPolicyPreset("br.ad_ra_v1_2"), nullptr);
  EXPECT_STREQ(FindBRPolicyPreset("br.ad_ra_v1_2")->Identifier, "2.16.76.1.7.1.14.1.2");
  EXPECT_EQ(FindBRPolicyPreset("BR.AD_RB_v1_9"), nullptr);
  EXPECT_EQ(FindBRPolicyPreset("PAdES.BASELINE-B"), nullptr);

  TElPKCS7Attributes attrs;
  LoadCustomAttributes(
      "1.2.3.4=0C0568656C6C6F\r\n"  // UTF8String "hello"
      "1.2.3.5=0C05ZZ\r\n"          // no hexadecimal text
      "1.2.3.6=0C0568\r\n"          // an element cut short
      "not.an.oid=0500\r\n"
      "no separator\r\n"
      "1.2.3.7=0500",
      attrs);
  // Two of six lines survive. 0C0568 announces five bytes and brings one, the others have bad
  // hexadecimal digits, a bad identifier or no separator. The last line counts although no line
  // break follows it.
  ASSERT_EQ(attrs.GetCount(), 2);
  EXPECT_EQ(attrs.GetAttributeType(0), StrToOID("1.2.3.4"));
  ASSERT_EQ(attrs.GetValues(0)->size(), 1u);
  // The stored value is the whole DER element, tag and length included, not just the five letters.
  EXPECT_EQ(BinaryToHex(attrs.GetValues(0)->at(0)), "0C0568656C6C6F");
  EXPECT_EQ(attrs.GetAttributeType(1), StrToOID("1.2.3.7"));
}

// Two intents share one sRGB profile; an intent already there is kept and
// its profile reused; without the setting the catalog stays as it was.
TEST_F(PdfSignerUpdateTest, OutputIntentsShareOneProfile) {
  const ByteSpan profile = SRGBProfileData();
  // Guards the next line, which reads the bytes at offsets 36 to 39, where an ICC profile has its
  // "acsp" signature.
  ASSERT_GT(profile.size(), 40u);
  EXPECT_EQ(std::string(profile.begin() + 36, profile.begin() + 40), "acsp");
  const std::string base = kUpFiles + "base.pdf";
  Sign(base, "pdfa.pdf", "--output-intents GTS_PDFA1.sRGB");
  // Signs the first result again, so its catalog already has one intent and a profile that can be
  // reused.
  Sign(At("pdfa.pdf"), "both.pdf", "--output-intents GTS_PDFA1.sRGB,GTS_PDFX.sRGB");
  Sign(base, "plain.pdf");
  // Finds the catalog in qpdf's JSON and prints the intents' subtypes, the number of distinct
  // profile objects, the profile's signature bytes and its component count. The intents may be a
  // direct array or a reference, which qpdf writes as a string, so both forms are followed.
  const char* kIntents = R"PY(
import json, sys, base64
o = json.load(open(sys.argv[1]))['qpdf'][1]
cat = [v['value'] for v in o.values() if isinstance(v.get('value'), dict) and v['value'].get('/Type') == '/Catalog'][0]
if '/OutputIntents' not in cat: print('none'); sys.exit()
a = cat['/OutputIntents']
a = o['obj:' + a]['value'] if isinstance(a, str) else a
ds = [o['obj:' + r]['value'] for r in a]
profiles = sorted(set(d['/DestOutputProfile'] for d in ds))
data = base64.b64decode(o['obj:' + profiles[0]]['stream']['data'])
print(' '.join(d['/S'] for d in ds), len(profiles), data[36:40].decode(), o['obj:' + profiles[0]]['stream']['dict']['/N'])
)PY";
  Run("cat > intents.py <<'EOF'\n" + std::string(kIntents) + "EOF\n");
  // Inline stream data is required because the script decodes the profile itself. Chomp removes
  // the line end so that the result compares with a plain string.
  auto intents = [&](const std::string& file) {
    return test::Chomp(Run("qpdf --json --json-key=qpdf --json-stream-data=inline " + file +
                           " > out.json && python3 intents.py out.json"));
  };
  EXPECT_EQ(intents("pdfa.pdf"), "/GTS_PDFA1 1 acsp 3");
  // Two intents followed by the count 1: both refer to the same profile object. The 3 is its
  // number of colour components.
  EXPECT_EQ(intents("both.pdf"), "/GTS_PDFA1 /GTS_PDFX 1 acsp 3");
  EXPECT_EQ(intents("plain.pdf"), "none");
  int status = 0;
  Run("qpdf --check both.pdf", &status);
  EXPECT_EQ(status, 0);
  const std::string shown = Run("pdfsig both.pdf");
  EXPECT_NE(shown.find("Signature #2"), std::string::npos) << shown;
  // Looking for the absence of an invalid result covers both signatures, whereas finding one valid
  // line would say nothing about the other.
  EXPECT_EQ(shown.find("Signature is Invalid"), std::string::npos) << shown;
}

}  // namespace
}  // namespace ovik
