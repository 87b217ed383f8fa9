#include "components/asic/asic_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "components/pki/error_code.h"
#include "components/pki/records/certificate_record.h"
#include "containers/asic/asic_test_util.h"
#include "support/xades_object_copies.h"
#include "tests/components/ades/ades_test_processor.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

std::string VerifierDataDir() { return std::string(OVIK_TEST_DATA_DIR) + "/components/asic"; }
std::string SignerCA() { return asictest::DataDir() + "/ca.pem"; }
std::string TsaCA() { return asictest::TspDir() + "/ca.pem"; }

// The containers made by outside tools, built once for the suite.
struct VerifierTest : ::testing::Test {
  static asictest::TempDir* Made;
  static void SetUpTestSuite() {
    Made = new asictest::TempDir;
    ASSERT_EQ(asictest::Status("'" + asictest::DataDir() + "/make_oracle_containers.sh' '" + Made->path +
                               "' >/dev/null 2>&1"),
              0);
    ASSERT_EQ(asictest::Status("'" + VerifierDataDir() + "/make_verifier_containers.sh' '" + Made->path +
                               "' >/dev/null 2>&1"),
              0);
  }
  static void TearDownTestSuite() {
    delete Made;
    Made = nullptr;
  }

  // Offline, no revocation check, trusting the given authorities: the
  // application's report settings.
  static void Prepare(CASiCVerifier& V, CCertificateCollection& Trusted, const std::vector<std::string>& CAs) {
    for (const std::string& ca : CAs) Trusted.AddOwnedElement(std::make_unique<CCertificate>(ca));
    V.SetTrustedCertificates(&Trusted);
    V.SetOfflineMode(true);
    V.SetRevocationCheck(0);
    V.Do_Config("UseLegacyAdESValidation=No");
  }

  static std::vector<std::string> Listed(const std::string& Dir) {
    std::vector<std::string> r;
    for (auto& e : fs::recursive_directory_iterator(Dir)) r.push_back(fs::relative(e.path(), Dir).string());
    std::sort(r.begin(), r.end());
    return r;
  }
};

asictest::TempDir* VerifierTest::Made = nullptr;

// The name of a container's XAdES signature file; empty when it has none.
std::string XAdESSignaturesEntry(const ByteArray& Zip) {
  std::string name;
  for (const auto& item : asictest::Files(Zip))
    if (item.name.rfind("META-INF/signatures", 0) == 0) name = item.name;
  return name;
}

TEST_F(VerifierTest, ContainersOfOutsideToolsAndOneChangedByte) {
  const struct {
    const char* File;
    bool Valid;
    int32_t Result;
  } kCases[] = {
      {"cades.asice", true, 0},  {"cades_changed.asice", false, 2}, {"tst.asics", true, 0},
      {"tst_changed.asics", false, 2}, {"xades.asice", true, 0},     {"xades_changed.asice", false, 2},
      {"cades_t.asics", true, 0},
  };
  for (const auto& c : kCases) {
    CASiCVerifier v(nullptr, nullptr);
    CCertificateCollection trusted;
    Prepare(v, trusted, {SignerCA(), TsaCA()});
    v.SetInputFile(*Made / c.File);
    v.Do_Verify();
    ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 1) << c.File;
    CASiCSignature* s = v.GetASiCSignatures()->GetSignature(0);
    EXPECT_EQ(v.GetAllSignaturesValid(), c.Valid) << c.File;
    EXPECT_EQ(s->GetSignatureValidationResult(), c.Result) << c.File;
    EXPECT_EQ(s->GetSignedFiles(), "doc.txt\r\n") << c.File;
    if (c.Valid) { EXPECT_EQ(s->GetChainValidationResult(), 0) << c.File; }
    EXPECT_EQ(v.GetContainer(), nullptr) << c.File;
  }
}

// A signature that does not stand says first what failed, ahead of the log
// of its chain: the file whose digest no longer matches, the time-stamp's
// imprint, or a container without a mimetype entry (its one file then taken
// as the signed data of ASiC-S, which the value over the manifest does not
// match).
TEST_F(VerifierTest, FailingSignatureSaysWhatFailed) {
  asictest::Signer signer;
  const ByteArray good = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}, {"b.txt", "two"}});
  std::vector<ziptest::Item> single = asictest::Files(asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}}));
  ASSERT_EQ(single.front().name, "mimetype");
  single.erase(single.begin());
  const struct {
    ByteArray Zip;
    std::string Reason;
    bool ChainLogged;
  } kCases[] = {
      {asictest::ReplaceEntry(good, "a.txt", "One"), "The digest of a.txt does not match\n", true},
      {ziptest::BuildZip(single, 0),
       "The container has no mimetype entry; it was read as ASiC-S\nThe signature value does not match a.txt\n", true},
      {asictest::ReadFile(*Made / "xades_changed.asice"), "The digest of doc.txt does not match\n", false},
      {asictest::ReadFile(*Made / "tst_changed.asics"), "The time-stamp's imprint does not match doc.txt\n", true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    CASiCVerifier v(nullptr, nullptr);
    CCertificateCollection trusted;
    Prepare(v, trusted, {SignerCA(), TsaCA()});
    v.SetInputBytes(kCases[i].Zip);
    v.Do_Verify();
    ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 1);
    CASiCSignature* s = v.GetASiCSignatures()->GetSignature(0);
    EXPECT_EQ(s->GetSignatureValidationResult(), svtCorrupted);
    const std::string& log = s->GetValidationLog();
    EXPECT_EQ(log.substr(0, kCases[i].Reason.size()), kCases[i].Reason) << log;
    EXPECT_EQ(log.size() > kCases[i].Reason.size(), kCases[i].ChainLogged) << log;
  }
  // asic verify prints the reason, one line.
  asictest::TempDir dir;
  asictest::WriteFile(dir / "changed.asice", kCases[0].Zip);
  int status = -1;
  const std::string out = test::RunTool(std::string(OVIK_PROBE_PATH) + " asic verify '" + dir / "changed.asice" +
                                            "' --offline --no-revocation --trust '" + SignerCA() + "'",
                                        &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\nsignature 0 file signature.p7s The digest of a.txt does not match\nAllSignaturesValid false"),
            std::string::npos)
      << out;
}

// A data file changed under a CAdES manifest: the value over the manifest
// still verifies, the signature does not stand, nothing counts as valid.
TEST_F(VerifierTest, ChangedManifestDataFailsTheSignatureAndExtractsNothingAsValid) {
  asictest::Signer signer;
  const ByteArray good = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}, {"b.txt", "two"}});
  const ByteArray changed = asictest::ReplaceEntry(good, "a.txt", "One");
  const struct {
    const ByteArray* Input;
    int32_t Mode;
    int32_t Result;
    std::vector<std::string> Extracted;
  } kCases[] = {
      {&good, aemSignedAndValid, 0, {"a.txt", "b.txt"}},
      {&changed, aemSignedAndValid, 2, {}},
      {&changed, aemSigned, 2, {"a.txt", "b.txt"}},
      {&changed, aemAll, 2, {"a.txt", "b.txt"}},
  };
  for (const auto& c : kCases) {
    asictest::TempDir out;
    CASiCVerifier v(nullptr, nullptr);
    CCertificateCollection trusted;
    Prepare(v, trusted, {SignerCA()});
    v.SetInputBytes(*c.Input);
    v.SetExtractionMode(c.Mode);
    v.SetOutputPath(out.path);
    v.Do_Verify();
    ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 1);
    EXPECT_EQ(v.GetASiCSignatures()->GetSignature(0)->GetSignatureValidationResult(), c.Result) << c.Mode;
    EXPECT_EQ(v.GetAllSignaturesValid(), c.Result == 0);
    EXPECT_EQ(Listed(out.path), c.Extracted) << c.Mode;
  }
}

// Clears ValidateChain for every time-stamp found.
class UncheckedTimestampVerifier : public CASiCVerifier {
public:
  using CASiCVerifier::CASiCVerifier;
  bool ClearChain = false;
  void DoTimestampFound(int32_t, const std::string&, const ByteArray&, const ByteArray&, bool, bool&,
                        bool& ValidateChain) override {
    if (ClearChain) ValidateChain = false;
  }
};

// A time-stamp proves the signing time only when its authority chains to
// the trust, never when the chain went unchecked.
TEST_F(VerifierTest, SigningTimeOnlyFromAChainedTimestamp) {
  const struct {
    bool TrustTsa;
    bool ClearChain;
    bool Proven;
  } kCases[] = {{true, false, true}, {false, false, false}, {false, true, false}, {true, true, false}};
  for (const auto& c : kCases) {
    UncheckedTimestampVerifier v(nullptr, nullptr);
    v.ClearChain = c.ClearChain;
    CCertificateCollection trusted;
    std::vector<std::string> cas = {SignerCA()};
    if (c.TrustTsa) cas.push_back(TsaCA());
    Prepare(v, trusted, cas);
    v.SetInputFile(*Made / "cades_t.asics");
    v.Do_Verify();
    ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 1);
    CASiCSignature* s = v.GetASiCSignatures()->GetSignature(0);
    EXPECT_EQ(s->GetSignatureValidationResult(), 0);
    EXPECT_TRUE(s->GetTimestamped());
    EXPECT_EQ(!s->GetValidatedSigningTime().empty(), c.Proven) << c.TrustTsa << c.ClearChain;
    ASSERT_EQ(v.GetTimestamps()->GetCount(), 1);
    EXPECT_EQ(v.GetTimestamps()->GetTimestampInfo(0)->GetValidationResult(), 0);
    if (c.Proven) { EXPECT_EQ(s->GetValidatedSigningTime(), v.GetTimestamps()->GetTimestampInfo(0)->GetTime()); }
  }
}

// Sends every extracted file to a fixed destination.
class RedirectingVerifier : public CASiCVerifier {
public:
  using CASiCVerifier::CASiCVerifier;
  std::string Destination;
  void FireFileExtractionStart(const std::string&, int64_t, const std::string&, bool&, std::string& DestFile) override {
    DestFile = Destination;
  }
};

TEST_F(VerifierTest, ExtractionStaysUnderOutputPath) {
  asictest::TempDir dir;
  const std::string out = dir / "out";
  fs::create_directories(out);
  {
    CASiCVerifier v(nullptr, nullptr);
    v.SetInputFile(*Made / "escape.asice");
    v.SetExtractionMode(aemAll);
    v.SetOutputPath(out);
    try {
      v.Do_Verify();
    } catch (const CoreException&) {
      // refusing the entry is as good as skipping it
    }
  }
  EXPECT_EQ(Listed(dir.path), (std::vector<std::string>{"out", "out/doc.txt"}));

  RedirectingVerifier r(nullptr, nullptr);
  r.Destination = dir / "elsewhere.txt";
  r.SetInputFile(*Made / "cades.asice");
  r.SetExtractionMode(aemAll);
  r.SetOutputPath(out);
  EXPECT_THROW(r.Do_Verify(), CoreException);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.txt"));
  EXPECT_FALSE(r.GetAllSignaturesValid());
}

TEST_F(VerifierTest, ModesAndEmptyContainers) {
  CASiCVerifier v(nullptr, nullptr);
  EXPECT_TRUE(v.GetAutoValidateSignatures());
  EXPECT_EQ(v.GetExtractionMode(), aemNone);
  v.SetExtractionMode(aemSigned);
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { v.SetExtractionMode(4); }, &msg), 0x1000004);
  EXPECT_NE(msg.find("Unsupported extraction mode"), std::string::npos);
  EXPECT_EQ(v.GetExtractionMode(), aemSigned);

  // A container without signatures: no verdict of valid, nothing raised,
  // and with mode 1 only the data file at the top is written.
  TElASiCContainer c;
  asictest::NewContainer(c, asfASiCE, {{"a.txt", "one"}, {"dir/b.txt", "two"}});
  asictest::TempDir out;
  CASiCVerifier w(nullptr, nullptr);
  w.SetInputBytes(asictest::SaveToBytes(c));
  w.SetExtractionMode(aemAll);
  w.SetOutputPath(out.path);
  w.Do_Verify();
  EXPECT_FALSE(w.GetAllSignaturesValid());
  EXPECT_EQ(w.GetASiCSignatures()->GetCount(), 0);
  EXPECT_EQ(Listed(out.path), (std::vector<std::string>{"a.txt"}));
  w.SetExtractionMode(aemNone);
  EXPECT_EQ(test::ErrorCodeOf([&] { w.Do_Unsign(-1); }, &msg), 0x1000008);
  EXPECT_NE(msg.find("The document is not signed"), std::string::npos);
}

// Files beside the signed ones are reported as not covered; a mimetype
// entry not first or compressed is a warning. Neither changes the verdict
// on the signature.
TEST_F(VerifierTest, UncoveredFilesAndMimetypeWarnings) {
  asictest::Signer signer;
  const std::vector<ziptest::Item> files =
      asictest::Files(asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}}));
  ASSERT_EQ(files.front().name, "mimetype");
  std::vector<ziptest::Item> extra = files, late = files;
  extra.push_back({"b.txt", asictest::Bytes("two")});
  extra.push_back({"sub/c.txt", asictest::Bytes("three")});
  extra.push_back({"META-INF/notes.txt", asictest::Bytes("service")});
  std::rotate(late.begin(), late.begin() + 1, late.begin() + 2);
  const std::string notFirst = "The mimetype entry is not the first entry of the container";
  const std::string compressed = "The mimetype entry is compressed";
  const struct {
    ByteArray Zip;
    std::vector<std::string> Uncovered, Warnings;
  } kCases[] = {
      {ziptest::BuildZip(files, 0), {}, {}},
      {ziptest::BuildZip(extra, 0), {"b.txt", "sub/c.txt"}, {}},
      {ziptest::BuildZip(late, 0), {}, {notFirst}},
      {ziptest::BuildZip(files, 8), {}, {compressed}},
      {ziptest::BuildZip(late, 8), {}, {notFirst, compressed}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    CASiCVerifier v(nullptr, nullptr);
    CCertificateCollection trusted;
    Prepare(v, trusted, {SignerCA()});
    v.SetInputBytes(kCases[i].Zip);
    v.Do_Verify();
    ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 1);
    EXPECT_EQ(v.GetASiCSignatures()->GetSignature(0)->GetSignatureValidationResult(), 0);
    EXPECT_TRUE(v.GetAllSignaturesValid());
    EXPECT_EQ(v.GetUncoveredFiles(), kCases[i].Uncovered);
    EXPECT_EQ(v.GetWarnings(), kCases[i].Warnings);
  }
}

// A malformed signature file is reported as not loadable, with its reason,
// beside the valid signature, which is still verified.
TEST_F(VerifierTest, EachSignatureFileOnItsOwn) {
  asictest::Signer signer;
  std::vector<ziptest::Item> files = asictest::Files(asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}}));
  files.push_back({"META-INF/signatures002.xml",
                   asictest::Bytes("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>")});
  CASiCVerifier v(nullptr, nullptr);
  CCertificateCollection trusted;
  Prepare(v, trusted, {SignerCA()});
  v.SetInputBytes(ziptest::BuildZip(files, 0));
  v.Do_Verify();
  ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 2);
  CASiCSignature* good = v.GetASiCSignatures()->GetSignature(0);
  EXPECT_EQ(good->GetSignatureType(), castCAdES);
  EXPECT_EQ(good->GetSignatureValidationResult(), 0);
  EXPECT_EQ(good->GetSignedFiles(), "a.txt\r\n");
  CASiCSignature* bad = v.GetASiCSignatures()->GetSignature(1);
  EXPECT_EQ(bad->GetSignatureType(), castXAdES);
  EXPECT_EQ(bad->GetFileName(), "signatures002.xml");
  EXPECT_EQ(bad->GetSignatureValidationResult(), svtCorrupted);
  EXPECT_EQ(bad->GetValidationLog(),
            "The signature file signatures002.xml could not be loaded: Invalid signature root element (code " +
                std::to_string(SB_ASIC_ERROR_INVALID_SIGNATURE_ROOT) + ")");
  EXPECT_FALSE(v.GetAllSignaturesValid());
}

// asic verify offline with a known OCSP answer for a signer whose
// certificate names an OCSP responder: the CA's own answer "good" makes the
// chain valid; a forged "good" from a responder that bears the CA's name and
// key identifier but was certified by another key (by key hash or by name)
// is no answer, as openssl ocsp refuses it.
TEST_F(VerifierTest, AsicVerifyRefusesARogueResponder) {
  asictest::TempDir dir;
  const std::string ca = SignerCA(), caKey = asictest::DataDir() + "/ca.key";
  int status = -1;
  const std::string made = test::RunTool(
      "(cd '" + dir.path + "' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key "
      "-subj '/CN=Ovik ASiC OCSP Signer' -out leaf.csr && printf 'keyUsage=critical,digitalSignature\\n"
      "authorityInfoAccess=OCSP;URI:http://ocsp.ovik.test/\\n' > leaf.ext && openssl x509 -req -in leaf.csr -CA '" +
          ca + "' -CAkey '" + caKey + "' -set_serial 0x4F435350 -days 3650 -extfile leaf.ext -out leaf.pem && sh '" +
          std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/make_rogue_responder.sh' '" + ca +
          "' leaf.pem . && printf 'V\\t391231000000Z\\t\\t4F435350\\tunknown\\t/CN=leaf\\n' > index.txt && "
          "openssl ocsp -issuer '" + ca + "' -cert leaf.pem -no_nonce -reqout req.der && openssl ocsp -index index.txt "
          "-CA '" + ca + "' -rsigner '" + ca + "' -rkey '" + caKey + "' -reqin req.der -ndays 5000 -respout good.ocsp.der"
          " && echo one > a.txt && '" + OVIK_PROBE_PATH + "' asic create c.asice --asice --cades leaf.pem leaf.key a.txt)"
          " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  const struct {
    const char* Answer;
    bool Valid;
  } kCases[] = {{"good.ocsp.der", true}, {"rogue.ocsp.der", false}, {"rogue_byname.ocsp.der", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Answer);
    const std::string peer = test::RunTool("cd '" + dir.path + "' && openssl ocsp -no_nonce -respin " + c.Answer +
                                           " -issuer '" + ca + "' -cert leaf.pem -CAfile '" + ca + "' 2>&1");
    EXPECT_EQ(peer.find("Response Verify Failure") == std::string::npos, c.Valid) << peer;
    const std::string out = test::RunTool(std::string(OVIK_PROBE_PATH) + " asic verify '" + dir / "c.asice" +
                                              "' --offline --trust '" + ca + "' --ocsp '" + dir / c.Answer + "'",
                                          &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" result 0 "), std::string::npos) << out;
    // Refused, the answer leaves the OCSP check undone (0x100), as no answer would.
    EXPECT_EQ(out.find(" chain 0 ") != std::string::npos, c.Valid) << out;
    EXPECT_EQ(out.find(" chain 2 details 0x180 ") != std::string::npos, !c.Valid) << out;
  }
}

// asic verify "now", offline, given a CRL or an OCSP answer of the CA for
// the signer (the verifier takes either as proof): revocation data dated out
// of its time (an OCSP answer whose nextUpdate passed, one 40 days old
// without nextUpdate, one from 10 days ahead, a CRL whose nextUpdate passed
// or one from 10 days ahead) leaves the chain unproven, where current data
// makes it valid; a revocation dated a day after the answer or list that
// reports it counts. Of two answers, a revocation wins and otherwise the
// newer answer counts, in either order.
TEST_F(VerifierTest, AsicVerifyRefusesRevocationDataOutOfItsTime) {
  asictest::TempDir dir;
  int status = -1;
  const std::string made = test::RunTool("sh '" + std::string(OVIK_TEST_DATA_DIR) +
                                             "/pki/ocsp/make_dated_revocation.sh' '" + dir.path + "' && cd '" +
                                             dir.path + "' && echo one > a.txt && '" + OVIK_PROBE_PATH +
                                             "' asic create c.asice --asice --cades leaf.pem leaf.key a.txt 2>&1",
                                         &status);
  ASSERT_EQ(status, 0) << made;
  const struct {
    const char* Option;
    std::vector<std::string> Files;
    bool Valid;
  } kCases[] = {{"--ocsp", {"fresh.ocsp.der"}, true},
                {"--ocsp", {"stale.ocsp.der"}, false},
                {"--ocsp", {"old.ocsp.der"}, false},
                {"--ocsp", {"future.ocsp.der"}, false},
                {"--crl", {"fresh.crl"}, true},
                {"--crl", {"expired.crl"}, false},
                {"--crl", {"future.crl"}, false},
                {"--ocsp", {"ahead.ocsp.der"}, false},
                {"--crl", {"ahead.crl"}, false},
                {"--ocsp", {"recent.ocsp.der", "revoked.ocsp.der"}, false},
                {"--ocsp", {"recent.ocsp.der", "unknown.ocsp.der"}, false},
                {"--ocsp", {"stale.ocsp.der", "recent.ocsp.der"}, true}};
  for (const auto& c : kCases) {
    for (bool reversed : {false, true}) {
      if (reversed && c.Files.size() == 1) continue;
      std::vector<std::string> files = c.Files;
      if (reversed) std::reverse(files.begin(), files.end());
      std::string given;
      for (const std::string& f : files) given += std::string(" ") + c.Option + " '" + (dir / f) + "'";
      SCOPED_TRACE(given);
      const std::string out = test::RunTool(std::string(OVIK_PROBE_PATH) + " asic verify '" + dir / "c.asice" +
                                                "' --offline --trust '" + dir / "ca.pem" + "'" + given,
                                            &status);
      ASSERT_EQ(status, 0) << out;
      EXPECT_NE(out.find(" result 0 "), std::string::npos) << out;
      EXPECT_EQ(out.find(" chain 0 ") != std::string::npos, c.Valid) << out;
    }
  }
}

// asic verify offline, ASiC-CAdES and ASiC-XAdES, given one CRL (handed to
// the chain validator when it asks for one) for a signer the CA revoked
// (leaf, which every CRL of its own scope lists) and one it never revoked
// (good). Only a CRL that speaks for the signer decides: the CA's CRL of
// another partition, a clean CRL of another CA under the same root and a
// CRL for CA certificates only leave the chain unproven. A CRL for
// end-entity certificates only judges the signer as validate does: handed
// over for the trusted root as well (whose revocation the verifier checks),
// it says nothing about the root and leaves its check as no CRL would.
// Beside each row, openssl verify -crl_check's verdict.
TEST_F(VerifierTest, AsicVerifyReadsOnlyCRLsThatSpeakForTheSigner) {
  asictest::TempDir dir;
  int status = -1;
  std::string out = test::RunTool(
      "sh '" + std::string(OVIK_TEST_DATA_DIR) + "/pki/validation/make_delta_crls.sh' '" + dir.path + "' && cd '" +
          dir.path + "' && echo one > a.txt && for s in leaf good; do '" + OVIK_PROBE_PATH + "' asic create " +
          "$s.cades.asice --asice --cades $s.pem leaf.key a.txt && '" + OVIK_PROBE_PATH + "' asic create " +
          "$s.xades.asice --asice --xades $s.pem leaf.key a.txt || exit 1; done 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  enum Verdict { kValid, kRevoked, kUnproven };
  const char *const kRevokedText = "certificate revoked", *const kOK = ": OK", *const kScope = "different CRL scope",
                    *const kNoCRL = "unable to get certificate CRL";
  const struct {
    const char* Crl;
    Verdict Leaf, Good;
    const char *OpensslLeaf, *OpensslGood;
  } kCases[] = {
      {"base.crl", kRevoked, kValid, kRevokedText, kOK},
      {"own_point.crl", kRevoked, kValid, kRevokedText, kOK},
      {"partition.crl", kUnproven, kUnproven, kScope, kScope},
      {"other.crl", kUnproven, kUnproven, kNoCRL, kNoCRL},
      {"user_only.crl", kRevoked, kValid, kRevokedText, kOK},
      {"ca_only.crl", kUnproven, kUnproven, kScope, kScope},
      // An indirect CRL proves nothing good here; openssl reads it.
      {"indirect_revokes.crl", kRevoked, kUnproven, kRevokedText, kOK},
      // Another partition named relative to the CA's name.
      {"relative.crl", kUnproven, kUnproven, kScope, kScope},
      {"critical.crl", kUnproven, kUnproven, "unhandled critical CRL extension", "unhandled critical CRL extension"},
      // The CA's own CRL under its name written in BMPString (signed as
      // ca_bmp.pem).
      {"bmp_issuer.crl", kRevoked, kValid, kRevokedText, kOK},
  };
  for (const auto& c : kCases) {
    for (const char* signer : {"leaf", "good"}) {
      const bool leaf = std::string(signer) == "leaf";
      const Verdict expected = leaf ? c.Leaf : c.Good;
      const std::string peer = test::RunTool("cd '" + dir.path + "' && openssl crl -inform DER -in " + c.Crl +
                                             " -out given.pem && openssl verify -crl_check -extended_crl -CAfile ca.pem " +
                                             "-CAfile ca_bmp.pem " +
                                             "-untrusted other_ca.pem -CRLfile given.pem " + signer + ".pem 2>&1");
      EXPECT_NE(peer.find(leaf ? c.OpensslLeaf : c.OpensslGood), std::string::npos) << peer;
      for (const char* form : {"cades", "xades"}) {
        const std::string file = std::string(signer) + "." + form + ".asice";
        SCOPED_TRACE(file + " with " + c.Crl);
        out = test::RunTool(std::string(OVIK_PROBE_PATH) + " asic verify '" + dir / file + "' --offline --trust '" +
                                dir / "ca.pem" + "' --trust '" + dir / "ca_bmp.pem" + "' --trust '" +
                                dir / "other_ca.pem" + "' --crl '" + dir / c.Crl +
                                "'",
                            &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find(" result 0 "), std::string::npos) << out;
        EXPECT_EQ(out.find(" chain 0 ") != std::string::npos, expected == kValid) << out;
        const size_t details = out.find(" details 0x");
        ASSERT_NE(details, std::string::npos) << out;
        const uint32_t bits = uint32_t(std::stoul(out.substr(details + 11), nullptr, 16));
        // Bit 1: revoked; bit 7: the CRL check could not be done.
        EXPECT_EQ((bits & 0x2) != 0, expected == kRevoked) << out;
        if (expected == kUnproven) {
          EXPECT_NE(bits & 0x80, 0u) << out;
        }
      }
    }
  }
}

// asic verify of a CAdES signature by a certificate revoked 5 days ago with
// a signature time-stamp dated 20 days back, and of ASiC-S time-stamp
// tokens: only a token of a time-stamping authority (extended key usage
// critical and id-kp-timeStamping alone; openssl ts -verify says
// "unsuitable certificate purpose" for the others) proves its time. Any
// other token is no evidence: no time is validated, and a token file does
// not stand.
TEST_F(VerifierTest, OnlyATimeStampingAuthorityProvesATime) {
  asictest::TempDir dir;
  int status = -1;
  std::string out = test::RunTool("sh '" + std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/make_tsa_purposes.sh' '" +
                                      dir.path + "' && cd '" + dir.path + "' && echo one > a.txt && '" +
                                      OVIK_PROBE_PATH + "' asic create c.asice --asice --cades leaf.pem leaf.key a.txt" +
                                      " && echo '<doc>one</doc>' > doc.xml && '" + OVIK_PROBE_PATH +
                                      "' xades sign doc.xml leaf.pem leaf.key --form BES > x.xml 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  const ByteArray container = asictest::ReadFile(dir / "c.asice");
  asictest::WriteFile(dir / "sig.p7s", asictest::EntryData(container, "META-INF/signature.p7s"));
  const struct {
    const char* Tsa;
    bool Genuine;
  } kCases[] = {{"tsa", true}, {"tsa_none", false}, {"tsa_code", false}, {"tsa_loose", false}, {"tsa_plus", false}};
  auto verify = [&](const std::string& File) {
    return test::RunTool("cd '" + dir.path + "' && '" + OVIK_PROBE_PATH + "' asic verify " + File +
                             " --offline --trust ca.pem --crl ca.crl 2>&1",
                         &status);
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Tsa);
    const std::string command = " --tsa-cmd 'sh stamp.sh . " + std::string(c.Tsa) + "'";
    out = test::RunTool("cd '" + dir.path + "' && '" + OVIK_PROBE_PATH + "' cades timestamp sig.p7s" + command +
                            " > t.p7s 2>/dev/null",
                        &status);
    ASSERT_EQ(status, 0) << out;
    const std::string peer = test::RunTool("cd '" + dir.path + "' && openssl ts -verify -queryfile " +
                                           std::string(c.Tsa) + ".tsq -in " + c.Tsa + ".tst -token_in -CAfile ca.pem 2>&1");
    EXPECT_EQ(peer.find("Verification: OK") != std::string::npos, c.Genuine) << peer;
    EXPECT_EQ(peer.find("unsuitable certificate purpose") != std::string::npos, !c.Genuine) << peer;
    const ByteArray stamped = asictest::ReadFile(dir / "t.p7s");
    const std::string file = std::string("cades_") + c.Tsa + ".asice";
    asictest::WriteFile(dir / file, asictest::ReplaceEntry(container, "META-INF/signature.p7s",
                                                           std::string(stamped.begin(), stamped.end())));
    out = verify(file);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" result 0 "), std::string::npos) << out;
    EXPECT_EQ(out.find(" validated \n") == std::string::npos, c.Genuine) << out;

    // The XAdES verifier the ASiC-XAdES path runs: the token's time is the
    // moment only when it proves one; otherwise the signer is judged now.
    out = test::RunTool("cd '" + dir.path + "' && '" + OVIK_PROBE_PATH + "' xades add-timestamp x.xml signature" +
                            command + " > x_t.xml && '" + OVIK_PROBE_PATH + "' xades verify x_t.xml --trusted ca.pem " +
                            "--crl ca.crl --no-legacy 2>&1");
    EXPECT_NE(out.find("xml valid\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("outcome 2\n") != std::string::npos, c.Genuine) << out;
    EXPECT_EQ(out.find("its signer is not a time-stamping authority") != std::string::npos, !c.Genuine) << out;

    const std::string tst = std::string("tst_") + c.Tsa + ".asics";
    out = test::RunTool("cd '" + dir.path + "' && '" + OVIK_PROBE_PATH + "' asic create " + tst + " --asics --tst" +
                            command + " a.txt 2>&1",
                        &status);
    ASSERT_EQ(status, 0) << out;
    out = verify(tst);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find(" result 0 chain 0 ") != std::string::npos, c.Genuine) << out;
    EXPECT_EQ(out.find(" validated \n") == std::string::npos, c.Genuine) << out;
    EXPECT_EQ(out.find("is not signed by a time-stamping authority") != std::string::npos, !c.Genuine) << out;
  }
}

// asic verify given the CA's answer and a copy of an answer with one bit of
// its signature flipped (openssl ocsp: "Response Verify Failure"), in either
// order: the copy neither clears nor condemns, the answer that verifies
// decides; alone, the copy leaves the OCSP check undone.
TEST_F(VerifierTest, AsicVerifyRanksOnlyOCSPAnswersThatVerify) {
  asictest::TempDir dir;
  int status = -1;
  const std::string data = std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/";
  std::string out = test::RunTool("sh '" + data + "make_dated_revocation.sh' '" + dir.path + "' && cd '" + dir.path +
                                      "' && for a in fresh revoked; do /usr/bin/python3 '" + data +
                                      "flip_signature_bit.py' $a.ocsp.der $a.flipped.der; done && echo one > a.txt && '" +
                                      OVIK_PROBE_PATH + "' asic create c.asice --asice --cades leaf.pem leaf.key a.txt 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  const struct {
    std::vector<std::string> Files;
    bool Valid;
  } kCases[] = {{{"fresh.ocsp.der", "fresh.flipped.der"}, true},
                {{"fresh.ocsp.der", "revoked.flipped.der"}, true},
                {{"revoked.ocsp.der", "fresh.flipped.der"}, false},
                {{"fresh.flipped.der"}, false}};
  for (const auto& c : kCases) {
    for (bool reversed : {false, true}) {
      if (reversed && c.Files.size() == 1) continue;
      std::vector<std::string> files = c.Files;
      if (reversed) std::reverse(files.begin(), files.end());
      std::string given;
      for (const std::string& f : files) given += " --ocsp '" + (dir / f) + "'";
      SCOPED_TRACE(given);
      out = test::RunTool(std::string(OVIK_PROBE_PATH) + " asic verify '" + dir / "c.asice" + "' --offline --trust '" +
                              dir / "ca.pem" + "'" + given,
                          &status);
      ASSERT_EQ(status, 0) << out;
      EXPECT_NE(out.find(" result 0 "), std::string::npos) << out;
      EXPECT_EQ(out.find(" chain 0 ") != std::string::npos, c.Valid) << out;
    }
  }
}

// An ASiC-XAdES whose qualifying properties in use are a copy no reference
// covers (the signed ones wrapped away): asic verify refuses it for that,
// in the verifier's words, and names no data file, whose digest holds.
TEST_F(VerifierTest, UnsignedQualifyingPropertiesGiveTheirOwnReason) {
  asictest::TempDir dir;
  int status = -1;
  const std::string out = test::RunTool("cd '" + dir.path + "' && echo one > datafile.txt && '" + OVIK_PROBE_PATH +
                                            "' asic create x.asice --asice --xades '" + asictest::DataDir() +
                                            "/signer.pem' '" + asictest::DataDir() + "/signer.key' datafile.txt 2>&1",
                                        &status);
  ASSERT_EQ(status, 0) << out;
  const ByteArray zip = asictest::ReadFile(dir / "x.asice");
  const std::string name = XAdESSignaturesEntry(zip);
  ASSERT_FALSE(name.empty());
  const ByteArray xml = asictest::EntryData(zip, name);
  const test::XAdESObjectCopies copies = test::CopyXAdESObject(std::string(xml.begin(), xml.end()));
  ASSERT_TRUE(copies.ok);
  for (const test::XAdESObjectCopyRow& row : test::XAdESObjectCopyRows(copies)) {
    SCOPED_TRACE(row.what);
    asictest::WriteFile(dir / "changed.asice", asictest::ReplaceEntry(zip, name, row.text));
    const std::string verified = test::RunTool(std::string(OVIK_PROBE_PATH) + " asic verify '" + dir / "changed.asice" +
                                                   "' --offline --no-revocation --trust '" + SignerCA() + "'",
                                               &status);
    ASSERT_EQ(status, 0) << verified;
    EXPECT_EQ(verified.find(" result 0 ") != std::string::npos, row.valid) << verified;
    EXPECT_EQ(verified.find("UnsignedQualifyingProperties") != std::string::npos, !row.valid) << verified;
    EXPECT_EQ(verified.find("does not match"), std::string::npos) << verified;
  }
}

// A XAdES signature's SignatureValidated event tells the verdict its record
// keeps, a time-stamp that fails included: a signature with the genuine
// token of its time-stamp; the same with a genuine token of other data in
// its place, beside the genuine one, or in an archive time-stamp of either
// form; and the failing one again with a handler that asks to skip it,
// which the verdict already told does not undo. The time-stamp and chain
// events still follow.
TEST_F(VerifierTest, SignatureValidatedTellsTheVerdictTheRecordKeeps) {
  asictest::TempDir dir;
  int status = -1;
  const std::string stamp = " --tsa-cmd 'sh stamp.sh . tsa' --trust ca.pem";
  const std::string out = test::RunTool(
      "sh '" + std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/make_tsa_purposes.sh' '" + dir.path + "' && cd '" +
          dir.path + "' && echo one > a.txt && '" + OVIK_PROBE_PATH + "' asic sign t.asice --type xades --cert leaf.p12:pw" +
          stamp + " a.txt && '" + OVIK_PROBE_PATH + "' asic timestamp t.asice a.asice 0 7" + stamp + " && '" +
          OVIK_PROBE_PATH + "' asic timestamp t.asice a141.asice 0 16" + stamp + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::string other =
      test::Chomp(test::RunTool("base64 -w0 '" + std::string(OVIK_TEST_DATA_DIR) + "/xml/xades/token1.tst'"));
  const std::regex token("(EncapsulatedTimeStamp[^>]*>)[^<]+");
  // The container's signature file with its last token, or a copy of its
  // whole SignatureTimeStamp, holding the token of other data.
  auto changed = [&](const std::string& From, const std::string& To, bool Doubled) {
    const ByteArray zip = asictest::ReadFile(dir / From);
    const std::string name = XAdESSignaturesEntry(zip);
    ASSERT_FALSE(name.empty());
    const ByteArray xml = asictest::EntryData(zip, name);
    std::string text(xml.begin(), xml.end());
    std::smatch m;
    if (Doubled) {
      const std::regex element("<([A-Za-z0-9]+:)?SignatureTimeStamp[ >][\\s\\S]*?SignatureTimeStamp>");
      ASSERT_TRUE(std::regex_search(text, m, element)) << text;
      const std::string copy = std::regex_replace(
          std::regex_replace(m.str(), std::regex("Id=\"([^\"]*)\""), "Id=\"$1-2\"", std::regex_constants::format_first_only),
          token, "$1" + other);
      text.insert(m.position() + m.length(), copy);
    } else {
      std::string::size_type at = std::string::npos;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
        at = it->position() + (*it)[1].length(), m = *it;
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, m.length() - m[1].length(), other);
    }
    asictest::WriteFile(dir / To, asictest::ReplaceEntry(zip, name, text));
  };
  changed("t.asice", "other.asice", false);
  changed("t.asice", "doubled.asice", true);
  changed("a.asice", "archive.asice", false);
  changed("a141.asice", "archive141.asice", false);

  // Skips every time-stamp when asked to, else as the recording sink does.
  struct SkippingSink : test::CRecordingSink {
    bool Skip = false;
    void FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                            const ByteArray& SubjectKeyID, bool CertFound, DavBoolArray& ValidateTimestamp,
                            DavBoolArray& ValidateChain) override {
      CRecordingSink::FireTimestampFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateTimestamp,
                                         ValidateChain);
      if (Skip) ValidateTimestamp[0] = false;
    }
  };
  const struct {
    const char* File;
    bool Skip;
    int32_t Verdict;
    const char* Reason;  // the refusal's reason; none when valid
    int Stamps;
  } kRows[] = {
      {"t.asice", false, 0, nullptr, 1},
      {"other.asice", false, 2, "SignatureTimestampInvalid", 1},
      {"doubled.asice", false, 2, "SignatureTimestampInvalid", 2},
      {"a.asice", false, 0, nullptr, 2},
      {"archive.asice", false, 2, "ArchiveTimestampInvalid", 2},
      {"archive141.asice", false, 2, "ArchiveTimestampInvalid", 2},
      {"t.asice", true, 0, nullptr, 1},
      {"other.asice", true, 2, "SignatureTimestampInvalid", 1},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.File) + (row.Skip ? " skipped" : ""));
    CASiCVerifier v(nullptr, nullptr);
    CCertificateCollection trusted;
    Prepare(v, trusted, {dir / "ca.pem"});
    SkippingSink sink;
    sink.ReplyFlag = true;  // the signature and the time-stamps are checked
    sink.Skip = row.Skip;
    v.SetSink(&sink);
    v.SetInputFile(dir / row.File);
    v.Do_Verify();
    ASSERT_EQ(v.GetASiCSignatures()->GetCount(), 1);
    const CASiCSignature* s = v.GetASiCSignatures()->GetSignature(0);
    EXPECT_EQ(s->GetSignatureValidationResult(), row.Verdict) << s->GetValidationLog();
    EXPECT_EQ(v.GetAllSignaturesValid(), row.Verdict == 0);
    EXPECT_EQ(s->GetValidationLog().find(std::string("is refused: ") + (row.Reason ? row.Reason : "") + ": ") !=
                  std::string::npos,
              row.Reason != nullptr)
        << s->GetValidationLog();
    std::vector<std::string> order;
    std::string told;
    for (const std::string& line : sink.Lines) {
      const std::string event = line.substr(0, line.find(' '));
      if (event != "SignatureFound" && event != "SignatureValidated" && event.find("Timestamp") != 0 &&
          event != "ChainValidated")
        continue;
      order.push_back(event);
      if (event == "SignatureValidated") told = line.substr(line.rfind(',') + 1);
    }
    std::vector<std::string> expected{"SignatureFound", "SignatureValidated"};
    for (int i = 0; i < row.Stamps; ++i) expected.insert(expected.end(), {"TimestampFound", "TimestampValidated"});
    expected.push_back("ChainValidated");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(told, std::to_string(row.Verdict));
  }
}

TEST_F(VerifierTest, UnsignInOnePass) {
  asictest::Signer signer;
  const ByteArray signedBytes = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}});
  asictest::TempDir dir;
  asictest::WriteFile(dir / "in.asice", signedBytes);
  std::string msg;
  {
    CASiCVerifier v(nullptr, nullptr);
    v.SetInputFile(dir / "in.asice");
    v.SetOutputFile(dir / "bad.asice");
    EXPECT_EQ(test::ErrorCodeOf([&] { v.Do_Unsign(1); }, &msg), 0x100001);
    EXPECT_FALSE(fs::exists(dir / "bad.asice"));
  }
  {
    // -1 writes the container without signatures while the list keeps what was read.
    CASiCVerifier v(nullptr, nullptr);
    v.SetInputFile(dir / "in.asice");
    v.SetOutputFile(dir / "all.asice");
    v.Do_Unsign(-1);
    EXPECT_EQ(v.GetASiCSignatures()->GetCount(), 1);
    EXPECT_EQ(asictest::Status("unzip -tq '" + dir / "all.asice" + "' >/dev/null 2>&1"), 0);
    std::string names = test::RunTool("zipinfo -1 '" + dir / "all.asice" + "'");
    EXPECT_NE(names.find("a.txt"), std::string::npos);
    EXPECT_EQ(names.find("signature"), std::string::npos) << names;
    EXPECT_EQ(names.find("ASiCManifest"), std::string::npos) << names;
  }
  {
    CASiCVerifier v(nullptr, nullptr);
    v.SetInputFile(dir / "in.asice");
    v.SetOutputFile(dir / "one.asice");
    v.Do_Unsign(0);
    EXPECT_EQ(v.GetASiCSignatures()->GetCount(), 0);
    CASiCVerifier again(nullptr, nullptr);
    again.SetInputFile(dir / "one.asice");
    again.Do_Verify();
    EXPECT_EQ(again.GetASiCSignatures()->GetCount(), 0);
  }
}

// An open container: verified again in place, then every signature
// removed and the result written when it is closed.
TEST_F(VerifierTest, EditModeVerifyAndUnsign) {
  asictest::Signer signer;
  CASiCVerifier v(nullptr, nullptr);
  CCertificateCollection trusted;
  Prepare(v, trusted, {SignerCA()});
  v.SetInputBytes(asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}}));
  v.Do_Open();
  EXPECT_TRUE(v.GetAllSignaturesValid());
  v.Do_Verify();
  EXPECT_TRUE(v.GetAllSignaturesValid());
  ASSERT_NE(v.GetContainer(), nullptr);
  v.Do_Revalidate(0);
  EXPECT_EQ(v.GetASiCSignatures()->GetSignature(0)->GetSignatureValidationResult(), 0);
  std::string msg;
  test::ErrorCodeOf([&] { v.Do_Revalidate(1); }, &msg);
  EXPECT_NE(msg.find("Index out of bounds"), std::string::npos) << msg;
  v.Do_Unsign(-1);
  EXPECT_EQ(v.GetASiCSignatures()->GetCount(), 0);
  EXPECT_EQ(test::ErrorCodeOf([&] { v.Do_Unsign(0); }, &msg), 0x1000008);
  v.Do_Close(true);
  EXPECT_EQ(test::ErrorCodeOf([&] { v.Do_Revalidate(0); }, &msg), 0x100003);
  const std::string names = [&] {
    std::string r;
    TElMemoryStream s(v.GetOutputBytes());
    TElZipReader z;
    z.OpenStream(&s);
    for (auto* e : z.GetAllEntries()) r += e->GetFullPath() + " ";
    return r;
  }();
  EXPECT_NE(names.find("a.txt"), std::string::npos) << names;
  EXPECT_EQ(names.find("signature"), std::string::npos) << names;
}

}  // namespace
}  // namespace ovik
