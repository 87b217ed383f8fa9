// TsbxPDFVerifier: guarded properties, live list views, read-only lists,
// events with their preset values, and the open/close states, over files
// signed per run with the PAdES test PKI.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>

#include "components/pdf/pdf_verifier_facade.h"
#include "rtl/ades_settings.h"
#include "rtl/text.h"
#include "test_processor.h"

namespace ovik {
namespace {

// Runs f and returns the message of the Exception it throws, or "(none)" when it returns normally,
// so one EXPECT_EQ checks both that a call failed and how. Exceptions outside the Exception
// hierarchy pass through to gtest. cls is written only on a catch; after a call that does not
// throw it keeps its earlier value.
std::string FacadeMessageOf(const std::function<void()>& f, std::string* cls = nullptr) {
  try {
    f();
  } catch (const Exception& e) {
    if (cls) *cls = e.ClassName();
    return e.what();
  }
  return "(none)";
}

// The PKI and the signed files are made once for the suite, while each test gets its own verifier,
// so handlers, lists and open documents do not carry over between tests.
class PdfVerifierFacadeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ovik_pdfvf_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    const std::string probe = OVIK_PROBE_PATH;
    const std::string input = OVIK_TEST_DATA_DIR "/pdf/files/base.pdf";
    // Signing base.pdf gives one.pdf, and signing that again gives two.pdf, which therefore holds
    // two signatures: index 0 is the older, index 1 the newer. The && chain makes a failure at any
    // step show up in status, and the cd lets the later commands use bare file names.
    const std::string out = test::ShellRun("sh '" OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh' '" + Dir + "' && cd '" + Dir +
                                      "' && " + probe + " pades sign '" + input + "' one.pdf --p12 signer.p12:pw && " +
                                      probe + " pades sign one.pdf two.pdf --p12 signer.p12:pw",
                                  &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { test::ShellRun("rm -rf '" + Dir + "'"); }

  void SetUp() override {
    V = std::make_unique<TsbxPDFVerifier>();
    V->SetInputFile(Dir + "/two.pdf");
    V->SetOfflineMode(true);
    // This setting lives outside the verifier, so a new V does not reset it; it is set here to
    // give every test the same validation path.
    UseLegacyAdESValidation = false;
  }

  // Shared by all tests in the suite. Tests may add files here but must leave two.pdf as it is,
  // since SetUp points every verifier at it.
  static inline std::string Dir;
  std::unique_ptr<TsbxPDFVerifier> V;
};

TEST_F(PdfVerifierFacadeTest, DefaultsViewsAndGuard) {
  EXPECT_TRUE(V->GetAutoValidateSignatures());
  EXPECT_EQ(V->GetRevocationCheck(), crcAuto);
  EXPECT_FALSE(V->GetAllSignaturesValid());
  ASSERT_NE(V->GetProxy(), nullptr);
  EXPECT_EQ(V->GetProxy(), V->GetProxy());
  EXPECT_NE(V->GetSocketSettings(), nullptr);
  EXPECT_NE(V->GetTLSSettings(), nullptr);
  EXPECT_EQ(V->GetDecryptionCertificate(), nullptr);
  // A property failure arrives as the component's exception, message kept;
  // the same failure under a method arrives as it was raised.
  std::string cls;
  EXPECT_EQ(FacadeMessageOf([&] { V->SetValidationMoment("not a time"); }, &cls),
            "Cannot convert \"not a time\" to date/time");
  EXPECT_EQ(cls, "EsbxPDFVerifier");
  V->SetInputFile(Dir + "/missing.pdf");
  // The message is dropped because only the class matters. cls still holds "EsbxPDFVerifier" from
  // the check above, so the next comparison also fails if Verify does not throw.
  FacadeMessageOf([&] { V->Verify(); }, &cls);
  EXPECT_EQ(cls, "CoreException");
}

TEST_F(PdfVerifierFacadeTest, ListsAreLiveAndReadOnlyWhereTheyShowResults) {
  // Taken before Verify on purpose: the same pointer must later show the two signatures, so
  // callers may hold on to the list across a run.
  TsbxPDFSignatureList* before = V->GetSignatures();
  EXPECT_EQ(before->GetCount(), 0);
  V->Verify();
  EXPECT_EQ(V->GetSignatures(), before);
  ASSERT_EQ(before->GetCount(), 2);
  EXPECT_EQ(before->GetItem(1)->GetSignatureValidationResult(), svtValid);
  EXPECT_EQ(before->GetItem(0)->GetLevel(), pslBES);
  // The second signature was added on top of the first, so its coverage reaches further into the
  // file.
  EXPECT_LT(before->GetItem(0)->GetCoverageEndsAt(), before->GetItem(1)->GetCoverageEndsAt());
  EXPECT_GT(V->GetCertificates()->GetCount(), 0);
  const std::vector<std::pair<const char*, std::function<void()>>> readOnly = {
      {"Signatures", [&] { V->GetSignatures()->Clear(); }},
      {"Certificates", [&] { V->GetCertificates()->RemoveAt(0); }},
      {"CRLs", [&] { V->GetCRLs()->Clear(); }},
      {"OCSPs", [&] { V->GetOCSPs()->Clear(); }},
      {"Timestamps", [&] { V->GetTimestamps()->Clear(); }},
      {"Pages", [&] { V->GetPages()->Clear(); }},
      {"AttachedFiles", [&] { V->GetAttachedFiles()->Clear(); }},
      {"TLSServerChain", [&] { V->GetTLSServerChain()->Clear(); }},
  };
  for (const auto& [name, change] : readOnly) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FacadeMessageOf(change), "Operation prohibited: list is read-only.");
  }
  // The refused calls must also have changed nothing: both signatures are still there after Clear
  // was tried.
  EXPECT_EQ(before->GetCount(), 2);
  EXPECT_GT(V->GetCertificates()->GetCount(), 0);

  // Writable lists take copies; none empties the processor's collection.
  TsbxCertificateList given;
  given.Add(V->GetCertificates()->GetItem(0));
  V->SetTrustedCertificates(&given);
  EXPECT_EQ(V->GetProcessor()->GetTrustedCertificates()->GetCount(), 1);
  // Emptying the caller's list leaves the verifier's count at 1, which shows that the setter did
  // not keep a reference to given.
  given.Clear();
  EXPECT_EQ(V->GetTrustedCertificates()->GetCount(), 1);
  // A null list is accepted and means empty: the processor's count goes from 1 to 0.
  V->SetTrustedCertificates(nullptr);
  EXPECT_EQ(V->GetProcessor()->GetTrustedCertificates()->GetCount(), 0);
  EXPECT_EQ(V->GetProcessor()->GetConfigProp("SigCMS[0]"), BinaryToHex(before->GetItem(0)->GetSignatureBytes()));
  // With two signatures the valid indexes are 0 and 1, so 5 is out of range. rfind(text, 0) == 0
  // is a prefix test, which leaves the rest of the message free to vary.
  EXPECT_EQ(FacadeMessageOf([&] { V->GetProcessor()->GetConfigProp("SigCMS[5]"); }).rfind("Property index out of bound", 0),
            0u);
}

TEST_F(PdfVerifierFacadeTest, EventsKeepPresetValuesAndCanSkipSteps) {
  // Without a handler the presets stand: every signature is validated.
  V->Verify();
  EXPECT_EQ(V->GetSignatures()->GetItem(0)->GetSignatureValidationResult(), svtValid);
  std::vector<std::string> seen;
  V->OnSignatureFound = [&](TObject* sender, int32_t index, const std::string&, const ByteArray&, const ByteArray&,
                            bool, bool& validate, bool& chain) {
    EXPECT_EQ(sender, V.get());
    EXPECT_TRUE(validate && chain);
    seen.push_back("found " + std::to_string(index));
    // validate is a reference, so this write is what tells the verifier to skip signature 0.
    if (index == 0) validate = false;
  };
  V->OnSignatureValidated = [&](TObject*, int32_t index, const std::string&, const ByteArray&, const ByteArray&,
                                int32_t) { seen.push_back("validated " + std::to_string(index)); };
  V->OnChainValidated = [&](TObject*, int32_t index, const std::string&, int32_t, int32_t) {
    seen.push_back("chain " + std::to_string(index));
  };
  V->Verify();
  // From the last signature to the first; the skipped one raises nothing more.
  EXPECT_EQ(seen, (std::vector<std::string>{"found 1", "validated 1", "chain 1", "found 0"}));
  // Signature 0 was svtValid after the first run; skipping it in the second must not leave that
  // old result standing.
  EXPECT_EQ(V->GetSignatures()->GetItem(0)->GetSignatureValidationResult(), svtUnknown);
  EXPECT_FALSE(V->GetAllSignaturesValid());

  int errors = 0;
  V->OnError = [&](TObject*, int32_t, const std::string&) { ++errors; };
  // The last argument decides whether OnError is raised: with false the counter stays 0, with true
  // it becomes 1. Both calls return -1, and the first already records the text in the processor's
  // event error.
  EXPECT_EQ(V->ReportEventException(Exception("boom"), "OnSignatureFound", false), -1);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(V->GetProcessor()->GetEventError(), "An unhandled error occurred in the OnSignatureFound event handler: boom");
  EXPECT_EQ(V->ReportEventException(Exception("boom"), "OnSignatureFound", true), -1);
  EXPECT_EQ(errors, 1);
}

TEST_F(PdfVerifierFacadeTest, OpenCloseStates) {
  V->Open(false);
  EXPECT_EQ(FacadeMessageOf([&] { V->Open(false); }).rfind("The component is already in view mode", 0), 0u);
  EXPECT_EQ(FacadeMessageOf([&] { V->Close(true); }).rfind("The component is not in edit mode", 0), 0u);
  // The refused Open and Close calls above must leave the document loaded.
  EXPECT_NE(V->GetProcessor()->GetPDFDocument(), nullptr);
  // Index 2 is the first one past the end for two signatures.
  EXPECT_EQ(FacadeMessageOf([&] { V->Revalidate(2); }).rfind("Index out of bounds", 0), 0u);
  // Works on an opened document without a prior Verify.
  V->Revalidate(1);
  EXPECT_EQ(V->GetSignatures()->GetItem(1)->GetSignatureValidationResult(), svtValid);
  EXPECT_EQ(FacadeMessageOf([&] { V->Unsign(0, 0); }).rfind("The component is not in edit mode", 0), 0u);
  // The revision goes out through a scratch file in TempPath, which is gone after.
  test::TScratchDir temp;
  V->Config("TempPath=" + temp.Path);
  TElMemoryStream revision;
  V->SetOutputStream(&revision);
  V->GetSignedVersion(0);
  // The revision for signature 0 is the file up to where that signature's coverage ends, so the
  // two lengths must match.
  EXPECT_EQ(int64_t(revision.GetSize()), V->GetSignatures()->GetItem(0)->GetCoverageEndsAt());
  EXPECT_TRUE(temp.Entries().empty());
  // V outlives this local stream, so the pointer is taken back before the stream is destroyed.
  V->SetOutputStream(nullptr);
  V->Close(false);
  EXPECT_EQ(FacadeMessageOf([&] { V->Close(false); }).rfind("The document is not opened", 0), 0u);

  // A load that fails (here cancelled by the handler) leaves nothing open.
  V->OnDocumentLoaded = [](TObject*, bool& cancel) { cancel = true; };
  std::string cls;
  EXPECT_EQ(FacadeMessageOf([&] { V->Open(false); }, &cls).rfind("Cancelled by the user", 0), 0u);
  EXPECT_EQ(cls, "CoreException");
  EXPECT_EQ(V->GetProcessor()->GetPDFDocument(), nullptr);
  // Left in place, the handler would cancel the next Open as well.
  V->OnDocumentLoaded = nullptr;
  V->Open(true);
  V->Unsign(0, uskKeepField);
  // Removing signature 0 takes the count from 2 to 1 before anything is saved.
  EXPECT_EQ(V->GetSignatures()->GetCount(), 1);
  V->SetOutputFile(Dir + "/edited.pdf");
  V->Close(true);
  EXPECT_TRUE(test::ShellRun("pdfsig '" + Dir + "/edited.pdf'").find("Signature #2") == std::string::npos);
}

// One run checks a signer's chain once: the second signature by the same
// certificate, at the same moment, takes the first one's result. Each run
// checks again.
TEST_F(PdfVerifierFacadeTest, OneRunChecksASignersChainOnce) {
  TsbxCertificateList trusted;
  TsbxCertificate ca(Dir + "/ca.pem");
  trusted.Add(&ca);
  V->SetTrustedCertificates(&trusted);
  TsbxCRLList crls;
  TsbxCRL crl(Dir + "/ca.crl.der");
  crls.Add(&crl);
  V->SetKnownCRLs(&crls);
  // The progress event carries no signature index, so OnSignatureFound notes the current one here
  // for the handler below.
  int32_t current = -1;
  std::vector<int32_t> checked;
  V->OnSignatureFound = [&](TObject*, int32_t index, const std::string&, const ByteArray&, const ByteArray&, bool,
                            bool&, bool&) { current = index; };
  V->OnChainValidationProgress = [&](TObject*, const std::string&, const std::string& cert, const std::string&,
                                     int32_t&) {
    // Counts only progress on the signer's own certificate, and folds repeated events for one
    // signature into a single entry.
    if (cert.find("PAdES Test Signer") != std::string::npos &&
        (checked.empty() || checked.back() != current))
      checked.push_back(current);
  };
  for (int run = 0; run < 2; ++run) {
    checked.clear();
    V->Verify();
    // Signatures are handled from last to first, so 1 does the check and 0 reuses it. A repeated
    // check would give {1, 0}; a result kept over from the first run would leave the second run's
    // list empty.
    EXPECT_EQ(checked, std::vector<int32_t>{1});
    for (int32_t i : {0, 1}) {
      // The signature that reuses the result must still get its own chain result and a log that is
      // not empty.
      EXPECT_EQ(V->GetSignatures()->GetItem(i)->GetChainValidationResult(), cvtValid) << i;
      EXPECT_NE(V->GetSignatures()->GetItem(i)->GetValidationLog(), "") << i;
    }
  }
}

}  // namespace
}  // namespace ovik
