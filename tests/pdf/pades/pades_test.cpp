// PAdES signatures, document time-stamps and the document security store,
// checked against pdfsig, qpdf and openssl, and files of those tools read
// back. The PKI and the peer files are made per run by the scripts in
// tests/data/pdf/pades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <stdlib.h>

#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/tsp/tsp_client.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {
namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

const std::string kProbe = OVIK_PROBE_PATH;
const std::string kScripts = OVIK_TEST_DATA_DIR "/pdf/pades/";
const std::string kInput = OVIK_TEST_DATA_DIR "/pdf/files/base.pdf";
const std::string kSignatures = OVIK_TEST_DATA_DIR "/pdf/signatures/";

class PadesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ovik_pades_XXXXXX";
    Dir = mkdtemp(tmpl);
    int status = 0;
    const std::string out = Shell("sh " + Q(kScripts + "make_pki.sh") + " " + Q(Dir) + " && /usr/bin/python3 " +
                                    Q(kScripts + "make_peer.py") + " " + Q(Dir) + " && cd " + Q(Dir) +
                                    " && mkdir nss && certutil -N -d sql:nss --empty-password &&"
                                    " certutil -A -d sql:nss -n ca -t CT,C,C -i ca.pem",
                                &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { Shell("rm -rf " + Q(Dir)); }

  static std::string At(const std::string& name) { return Dir + "/" + name; }
  static std::string TSACommand() {
    return "openssl ts -reply -config " + At("ts.cnf") + " -queryfile /dev/stdin -out /dev/stdout 2>/dev/null";
  }
  // ovik-probe in the fixture folder; its output and exit status.
  static std::string Probe(const std::string& args, int* status = nullptr) {
    return Shell("cd " + Q(Dir) + " && " + kProbe + " " + args, status);
  }
  static std::string Sign(const std::string& out, const std::string& options, const std::string& in = kInput) {
    int status = 0;
    const std::string text = Probe("pades sign " + Q(in) + " " + Q(At(out)) + " --p12 signer.p12:pw " + options, &status);
    EXPECT_EQ(status, 0) << text;
    return text;
  }
  // The object numbers of a line "KEY: 12 13" of `pades dss`.
  static std::vector<std::string> Numbers(const std::string& dss, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(dss, m, std::regex("(^|\n)" + key + ": ([0-9 ]*)"))) return {};
    std::vector<std::string> out;
    for (const std::string& n : SplitString(m[2].str(), ' '))
      if (!n.empty()) out.push_back(n);
    return out;
  }

  static inline std::string Dir;
};

// Python over asn1crypto: the signature (or document time-stamp) window,
// its byte ranges and the time-stamp tokens in it, written beside FILE.
const char kCut[] = R"PY(
import re, sys
from asn1crypto import cms
path = sys.argv[1]
d = open(path, 'rb').read()
r = [int(x) for x in re.findall(rb'/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)', d)[-1]]
open(path + '.ranges', 'wb').write(d[r[0]:r[0] + r[1]] + d[r[2]:r[2] + r[3]])
raw = bytes.fromhex(d[r[0] + r[1] + 1:r[2] - 1].decode())
n = len(cms.ContentInfo.load(raw, strict=False).dump())
info = cms.ContentInfo.load(raw[:n])
open(path + '.cms', 'wb').write(raw[:n])
si = info['content']['signer_infos'][0]
open(path + '.value', 'wb').write(si['signature'].native)
for a in si['unsigned_attrs'] or []:
    if a['type'].dotted == '1.2.840.113549.1.9.16.2.14':
        open(path + '.tst', 'wb').write(a['values'][0].dump())
)PY";

void Cut(const std::string& path) {
  const std::string script = path + ".py";
  WriteFileBytes(script, ByteArray(std::begin(kCut), std::end(kCut) - 1));
  int status = 0;
  const std::string out = Shell("/usr/bin/python3 " + Q(script) + " " + Q(path), &status);
  ASSERT_EQ(status, 0) << out;
}

TEST_F(PadesTest, SignaturesPassPdfsigAndCarryNoSigningTime) {
  struct Case {
    const char* options;
    const char* subFilter;
  };
  for (const Case& c : {Case{"", "ETSI.CAdES.detached"}, Case{"--basic", "adbe.pkcs7.detached"}}) {
    SCOPED_TRACE(c.subFilter);
    Sign("plain.pdf", c.options);
    const std::string shown = Shell("pdfsig -nssdir sql:" + At("nss") + " " + Q(At("plain.pdf")));
    EXPECT_NE(shown.find(std::string("Signature Type: ") + c.subFilter), std::string::npos) << shown;
    EXPECT_NE(shown.find("Signature is Valid."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Certificate is Trusted."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Total document signed"), std::string::npos) << shown;
    Shell("cd " + Q(Dir) + " && rm -f plain.pdf.sig0 && pdfsig -dump plain.pdf");
    const std::string printed = Shell("openssl cms -cmsout -print -inform DER -in " + Q(At("plain.pdf.sig0")));
    EXPECT_EQ(printed.find("signingTime"), std::string::npos) << printed;
    const std::regex certAttr("object: id-smime-aa-signingCertificate(V2)? ");
    const auto n = std::distance(std::sregex_iterator(printed.begin(), printed.end(), certAttr), std::sregex_iterator());
    EXPECT_EQ(n, 1) << printed;
  }
}

TEST_F(PadesTest, TimeStampTokensVerifyWithOpenssl) {
  const std::string signedText = Sign("t.pdf", "--tsa-cmd " + Q(TSACommand()));
  EXPECT_NE(signedText.find(", time-stamped"), std::string::npos) << signedText;
  Cut(At("t.pdf"));
  int status = 0;
  std::string out = Shell("openssl ts -verify -token_in -in " + Q(At("t.pdf.tst")) + " -data " + Q(At("t.pdf.value")) +
                            " -CAfile " + Q(At("ca.pem")) + " -untrusted " + Q(At("tsa.pem")),
                        &status);
  EXPECT_EQ(status, 0) << out;

  Sign("dts.pdf", "--dts --tsa-cmd " + Q(TSACommand()));
  const std::string file = StringOf(ReadFileBytes(At("dts.pdf")));
  EXPECT_NE(file.find("/SubFilter /ETSI.RFC3161"), std::string::npos);
  EXPECT_NE(file.find("/Type /DocTimeStamp"), std::string::npos);
  Cut(At("dts.pdf"));
  out = Shell("openssl ts -verify -token_in -in " + Q(At("dts.pdf.cms")) + " -data " + Q(At("dts.pdf.ranges")) +
                " -CAfile " + Q(At("ca.pem")) + " -untrusted " + Q(At("tsa.pem")),
            &status);
  EXPECT_EQ(status, 0) << out;
  out = Probe("pades verify dts.pdf");
  EXPECT_NE(out.find("status: 0 (valid)"), std::string::npos) << out;
  EXPECT_EQ(out.find("document-timestamp: (none)"), std::string::npos) << out;
}

TEST_F(PadesTest, SecurityStoreHoldsWhatTheValidationUsed) {
  const std::string revocation = "--trust ca.pem --crl ca.crl.der --ocsp signer.ocsp.der";
  const std::string text = Sign("lt.pdf", revocation + " --vri");
  EXPECT_NE(text.find("dss: written"), std::string::npos) << text;
  const std::string dss = Probe("pades dss lt.pdf");
  const std::vector<std::string> ocsps = Numbers(dss, "OCSPs"), crls = Numbers(dss, "CRLs");
  ASSERT_EQ(ocsps.size(), 1u) << dss;
  ASSERT_EQ(crls.size(), 1u) << dss;
  int status = 0;
  for (const auto& [number, file] : {std::pair{ocsps[0], "signer.ocsp.der"}, std::pair{crls[0], "ca.crl.der"}}) {
    const std::string out = Shell("qpdf --show-object=" + number + " --filtered-stream-data " + Q(At("lt.pdf")) +
                                    " | cmp - " + Q(At(file)),
                                &status);
    EXPECT_EQ(status, 0) << file << ": " << out;
  }
  // The VRI key: the upper-case SHA-1 of the Contents bytes, zeros included.
  const std::string key = Shell("/usr/bin/python3 -c \"import re,hashlib;d=open('" + At("lt.pdf") +
                              "','rb').read();print(hashlib.sha1(bytes.fromhex(re.search(rb'/Contents\\s*<([0-9A-Fa-f]+)>',"
                              "d).group(1).decode())).hexdigest().upper())\"");
  EXPECT_NE(dss.find("VRI " + Trim(key) + ": Cert [] CRL [] OCSP [" + ocsps[0] + "]"), std::string::npos)
      << dss << key;
  // Signing again over the same chain finds everything in the store.
  const std::string again = Sign("lt2.pdf", revocation + " --vri", At("lt.pdf"));
  EXPECT_NE(again.find("dss: nothing to add"), std::string::npos) << again;
  EXPECT_EQ(Numbers(Probe("pades dss lt2.pdf"), "Certs"), Numbers(dss, "Certs"));
  const std::string verified = Probe("pades verify lt2.pdf --trust ca.pem --deep");
  EXPECT_EQ(verified.find("invalid"), std::string::npos) << verified;
}

TEST_F(PadesTest, PeerFilesGiveTheirStatus) {
  struct Case {
    const char* file;
    const char* options;
    const char* expected;
  };
  const Case cases[] = {
      {"peer_cades.pdf", "", "status: 0 (valid)"},
      {"peer_cades.pdf", "--trust ca.pem --crl ca.crl.der --ocsp signer.ocsp.der --deep", "status: 0 (valid)"},
      {"peer_cades.pdf", "--deep", "status: 15 (invalid)"},
      {"peer_flipped.pdf", "", "status: 1 (invalid)"},
      {"peer_no_digest.pdf", "", "status: 1 (invalid)"},
      {"peer_other_cert.pdf", "", "error: 0xB0208 Bad signing certificate attribute"},
      {"peer_ess_serial.pdf", "", "status: 0 (valid)"},
      {"peer_wrong_serial.pdf", "", "error: 0xB0208 Bad signing certificate attribute"},
      {"peer_dts.pdf", "", "status: 0 (valid)"},
      {"peer_dts_other.pdf", "", "status: 1 (invalid)"},
      {"peer_dts_forged.pdf", "", "status: 1 (invalid)"},
      {"peer_vri_tsa.pdf", "", "vri-timestamp: 2"},
      {"peer_vri_forged.pdf", "", "vri-timestamp: (none)"},
      // A look-alike of the signer (its issuer name and serial, another key)
      // before it in the CMS certificates, or in the DSS: the genuine
      // signer verifies and its chain is built (pdfsig, below, takes the
      // look-alike in the CMS and fails).
      {"peer_lookalike_first.pdf", "--trust ca.pem --deep", "status: 0 (valid)"},
      {"peer_dss_lookalike.pdf", "--trust ca.pem --deep", "status: 0 (valid)"},
      // pdfsig's CMS has indefinite lengths; an MD5 signature proves nothing.
      {"@pdfsig_once.pdf", "", "status: 0 (valid)"},
      {"@md5.pdf", "", "status: 1 (invalid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options);
    const std::string file = c.file[0] == '@' ? kSignatures + (c.file + 1) : std::string(c.file);
    const std::string out = Probe("pades verify " + Q(file) + " " + c.options);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
  // pdfsig agrees on the signature without a message digest.
  EXPECT_EQ(Shell("pdfsig " + Q(At("peer_no_digest.pdf"))).find("Signature is Valid."), std::string::npos);
  const std::string planted = Shell("pdfsig " + Q(At("peer_lookalike_first.pdf")));
  EXPECT_NE(planted.find("Common Name: Planted"), std::string::npos) << planted;
  EXPECT_EQ(planted.find("Signature is Valid."), std::string::npos) << planted;
  EXPECT_NE(Shell("pdfsig " + Q(At("peer_dss_lookalike.pdf"))).find("Signature is Valid."), std::string::npos);
  // The document component's verdict on both.
  for (const char* file : {"peer_lookalike_first.pdf", "peer_dss_lookalike.pdf"}) {
    const std::string out = Probe(std::string("pdf verify ") + file + " --offline");
    EXPECT_NE(out.find("SignatureValidationResult: svtValid"), std::string::npos) << file << "\n" << out;
  }
}

// A forged OCSP answer "good" for the signer, from a responder that bears
// the CA's name and key identifier but was certified by another key, is no
// revocation evidence: it is refused as an answer whose signature fails, so
// the signing stops with the chain not validated and writes no file, where
// the CA's own answer is recorded in the validation store.
TEST_F(PadesTest, RogueResponderIsNoRevocationEvidence) {
  int status = 0;
  const std::string made = Shell("mkdir -p " + Q(At("rogue")) + " && sh " +
                                     Q(std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/make_rogue_responder.sh") + " " +
                                     Q(At("ca.pem")) + " " + Q(At("signer.pem")) + " " + Q(At("rogue")),
                                 &status);
  ASSERT_EQ(status, 0) << made;
  const struct {
    const char* answer;
    const char* out;
    bool used;
  } cases[] = {{"signer.ocsp.der", "rogue_lt.pdf", true},
               {"rogue/rogue.ocsp.der", "rogue_lt2.pdf", false},
               {"rogue/rogue_byname.ocsp.der", "rogue_lt3.pdf", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string options = std::string("--trust ca.pem --ocsp ") + c.answer + " --vri";
    if (!c.used) {
      int signStatus = 0;
      const std::string text =
          Probe("pades sign " + Q(kInput) + " " + Q(At(c.out)) + " --p12 signer.p12:pw " + options, &signStatus);
      EXPECT_NE(signStatus, 0) << text;
      EXPECT_NE(text.find("Chain validation failed"), std::string::npos) << text;
      EXPECT_FALSE(std::filesystem::exists(At(c.out))) << text;
      continue;
    }
    Sign(c.out, options);
    const std::string dss = Probe(std::string("pades dss ") + c.out);
    ASSERT_NE(dss.find("VRI "), std::string::npos) << dss;
    EXPECT_EQ(dss.find("OCSP []"), std::string::npos) << dss;
  }
}

// Revocation data dated out of its time (an OCSP answer whose nextUpdate
// passed, one 40 days old without nextUpdate, one from 10 days ahead, a CRL
// whose nextUpdate passed, one from 10 days ahead, a revocation dated a day
// after the answer or list reporting it) is no evidence "now": signing with
// it and the trust anchor fails, and a deep verification given it finds the
// chain unproven; current data signs and verifies. Of two answers, a
// revocation wins and otherwise the newer answer counts, in either order.
TEST_F(PadesTest, RevocationDataOutOfItsTimeIsNoEvidence) {
  int status = 0;
  const std::string made = Shell("sh " + Q(std::string(OVIK_TEST_DATA_DIR) + "/pki/ocsp/make_dated_revocation.sh") +
                                     " " + Q(At("dated")),
                                 &status);
  ASSERT_EQ(status, 0) << made;
  // Signed without revocation data, so that only what verify is given counts.
  const std::string plain = Probe("pades sign " + Q(kInput) + " dated_plain.pdf --p12 dated/leaf.p12:pw", &status);
  ASSERT_EQ(status, 0) << plain;
  const struct {
    const char* crl;
    std::vector<std::string> ocsp;
    bool valid;
  } cases[] = {{"fresh.crl", {"fresh.ocsp.der"}, true},
               {"fresh.crl", {"stale.ocsp.der"}, false},
               {"fresh.crl", {"old.ocsp.der"}, false},
               {"fresh.crl", {"future.ocsp.der"}, false},
               {"expired.crl", {"fresh.ocsp.der"}, false},
               {"future.crl", {"fresh.ocsp.der"}, false},
               {"fresh.crl", {"ahead.ocsp.der"}, false},
               {"ahead.crl", {"fresh.ocsp.der"}, false},
               {"fresh.crl", {"recent.ocsp.der", "revoked.ocsp.der"}, false},
               {"fresh.crl", {"recent.ocsp.der", "unknown.ocsp.der"}, false},
               {"fresh.crl", {"stale.ocsp.der", "recent.ocsp.der"}, true}};
  for (const auto& c : cases) {
    for (bool reversed : {false, true}) {
      if (reversed && c.ocsp.size() == 1) continue;
      std::vector<std::string> answers = c.ocsp;
      if (reversed) std::reverse(answers.begin(), answers.end());
      std::string data = std::string(" --trust dated/ca.pem --crl dated/") + c.crl;
      for (const std::string& a : answers) data += " --ocsp dated/" + a;
      SCOPED_TRACE(data);
      Shell("rm -f " + Q(At("dated_lt.pdf")));
      const std::string sign =
          Probe("pades sign " + Q(kInput) + " dated_lt.pdf --p12 dated/leaf.p12:pw --vri" + data, &status);
      EXPECT_EQ(status == 0, c.valid) << sign;
      const std::string verify = Probe("pades verify dated_plain.pdf --deep" + data, &status);
      EXPECT_EQ(verify.find("status: 0 (valid)") != std::string::npos, c.valid) << verify;
      EXPECT_EQ(status == 0, c.valid) << verify;
    }
  }
  // The signer embedded a "good" answer of two days ago; a newer "revoked"
  // answer given to the verifier decides, whichever comes first.
  Shell("rm -f " + Q(At("dated_good.pdf")));
  const std::string embedded = Probe("pades sign " + Q(kInput) +
                                         " dated_good.pdf --p12 dated/leaf.p12:pw --vri --trust dated/ca.pem "
                                         "--crl dated/fresh.crl --ocsp dated/recent.ocsp.der",
                                     &status);
  ASSERT_EQ(status, 0) << embedded;
  std::string verify = Probe("pades verify dated_good.pdf --deep --trust dated/ca.pem", &status);
  EXPECT_NE(verify.find("status: 0 (valid)"), std::string::npos) << verify;
  verify = Probe("pades verify dated_good.pdf --deep --trust dated/ca.pem --ocsp dated/revoked.ocsp.der", &status);
  EXPECT_EQ(verify.find("status: 0 (valid)"), std::string::npos) << verify;
  EXPECT_NE(status, 0) << verify;
}

// One CRL at a time for a signer the CA revoked (leaf, which every CRL of
// its own scope lists) and one it never revoked (good): signing with it and
// the trust anchors succeeds only where it proves the signer good, and the
// CRL carried in the document security store (signed without anchors, so it
// is carried as given, with --vri) decides a deep verification the same
// way. The CA's CRL of another partition, a clean CRL of another CA under
// the same root, one for CA certificates only and an indirect one prove
// nothing good. Beside each row, openssl verify -crl_check's verdict.
TEST_F(PadesTest, OnlyACRLThatSpeaksForTheSignerCounts) {
  int status = 0;
  const std::string made =
      Shell("sh " + Q(std::string(OVIK_TEST_DATA_DIR) + "/pki/validation/make_delta_crls.sh") + " " + Q(At("scopes")) +
                " && cd " + Q(At("scopes")) + " && cat ca.pem other_ca.pem > anchors.pem",
            &status);
  ASSERT_EQ(status, 0) << made;
  const struct {
    const char* crl;
    bool leafValid, goodValid;  // openssl: leaf; good
  } cases[] = {
      {"base.crl", false, true},              // certificate revoked; OK
      {"own_point.crl", false, true},         // certificate revoked; OK
      {"partition.crl", false, false},        // different CRL scope; different CRL scope
      {"other.crl", false, false},            // unable to get certificate CRL (both)
      {"user_only.crl", false, true},         // certificate revoked; OK
      {"ca_only.crl", false, false},          // different CRL scope; different CRL scope
      {"indirect_revokes.crl", false, false}  // certificate revoked; OK (an indirect CRL proves nothing good here)
  };
  for (const auto& c : cases) {
    for (const char* signer : {"leaf", "good"}) {
      const bool valid = std::string(signer) == "leaf" ? c.leafValid : c.goodValid;
      SCOPED_TRACE(std::string(signer) + " with " + c.crl);
      const std::string p12 = " --p12 scopes/" + std::string(signer) + ".p12:pw";
      const std::string crl = std::string(" --crl scopes/") + c.crl;
      Shell("rm -f " + Q(At("scoped.pdf")) + " " + Q(At("scoped_vri.pdf")));
      std::string out = Probe("pades sign " + Q(kInput) + " scoped.pdf" + p12 + " --trust scopes/anchors.pem" + crl,
                              &status);
      EXPECT_EQ(status == 0, valid) << out;
      out = Probe("pades sign " + Q(kInput) + " scoped_vri.pdf" + p12 + " --vri" + crl, &status);
      ASSERT_EQ(status, 0) << out;
      out = Probe("pades verify scoped_vri.pdf --deep --trust scopes/anchors.pem", &status);
      EXPECT_EQ(out.find("crls 0"), std::string::npos) << out;
      EXPECT_EQ(out.find("status: 0 (valid)") != std::string::npos, valid) << out;
      EXPECT_EQ(status == 0, valid) << out;
    }
  }
}

TEST_F(PadesTest, SubFiltersAndSizeStrategies) {
  struct Case {
    const char* options;
    bool signs;
    const char* verified;
  };
  const Case cases[] = {
      {"--pbad", true, "subfilter: PBAD.PAdES\n  status: 0 (valid)"},
      {"--strategy basic --hash sha512", true, "subfilter: ETSI.CAdES.detached\n  status: 0 (valid)"},
      {"--strategy fixed:4000", true, "status: 0 (valid)"},
      // A window the value does not fit is refused, not cut.
      {"--strategy fixed:100", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Shell("rm -f " + Q(At("s.pdf")));
    int status = 0;
    const std::string out = Probe("pades sign " + Q(kInput) + " s.pdf --p12 signer.p12:pw " + c.options, &status);
    EXPECT_EQ(status == 0, c.signs) << out;
    if (!c.signs) continue;
    const std::string verified = Probe("pades verify s.pdf");
    EXPECT_NE(verified.find(c.verified), std::string::npos) << verified;
  }
}

// The smart estimate leaves room for every chain, key and revocation datum:
// a value that did not fit would not be written.
TEST_F(PadesTest, SmartEstimateFitsChainsKeysAndRevocationData) {
  struct Case {
    const char* key;
    int depth;
  };
  for (const Case& c : {Case{"rsa2048", 1}, Case{"rsa4096", 2}, Case{"p256", 3}, Case{"p384", 4}}) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.depth));
    const std::string pki = At(std::string("pki_") + c.key);
    int status = 0;
    const std::string made =
        Shell("DEPTH=" + std::to_string(c.depth) + " sh " + Q(kScripts + "make_pki.sh") + " " + Q(pki) + " " + c.key,
            &status);
    ASSERT_EQ(status, 0) << made;
    const std::string out = Shell(kProbe + " pades sign " + Q(kInput) + " " + Q(pki + "/out.pdf") + " --p12 " +
                                    Q(pki + "/signer.p12:pw") + " --crl " + Q(pki + "/ca.crl.der") + " --tsa-cmd " +
                                    Q(TSACommand()),
                                &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(", time-stamped"), std::string::npos) << out;
  }
}

// A handler over the fixture signer, signing a digest directly.
struct DirectSigner {
  TElPKCS12Message P12;
  TElPDFAdvancedPublicKeySecurityHandler Handler;
  TElFileTSPClient Client;

  explicit DirectSigner(const std::string& p12) {
    P12.SetPassword("pw");
    EXPECT_EQ(P12.LoadFromBuffer(ReadFileBytes(p12)), 0);
    Handler.SetCertStorage(P12.GetCertificates());
    Handler.SetAutoCollectRevocationInfo(false);
  }
};

TEST_F(PadesTest, IgnoredTimestampFailureStaysVisible) {
  DirectSigner s(At("signer.p12"));
  s.Client.OnTimestampNeeded = [](TObject*, TElStream*, TElStream*, bool& succeeded) { succeeded = false; };
  s.Handler.SetTSPClient(&s.Client);
  const ByteArray digest(32, 0x5A);
  ByteArray contents;
  EXPECT_ANY_THROW(s.Handler.SignHash(contents, digest));
  s.Handler.SetIgnoreTimestampFailure(true);
  s.Handler.Reset();
  s.Handler.SetCertStorage(s.P12.GetCertificates());
  s.Handler.SetAutoCollectRevocationInfo(false);
  s.Handler.SetTSPClient(&s.Client);
  s.Handler.SetIgnoreTimestampFailure(true);
  ASSERT_NO_THROW(s.Handler.SignHash(contents, digest));
  EXPECT_FALSE(contents.empty());
  EXPECT_FALSE(s.Handler.GetTimestamped());
  EXPECT_FALSE(s.Handler.GetTimestampError().empty());
  EXPECT_EQ(s.Handler.GetCMSMessage()->GetSignature(0)->GetTimestampCount(), 0);
}

// Developer extensions in the catalog: both written on a catalog without
// them, each at its level.
TEST_F(PadesTest, ExtensionIdentifiersGoToTheCatalog) {
  RegisterPAdESSecurityHandler();
  DirectSigner s(At("signer.p12"));
  s.Handler.SetExtensionIdentifierMode(peimBoth);
  {
    TElPDFDocument doc;
    TElFileStream in(kInput, fmOpenRead);
    doc.Open(in);
    TElPDFSignature* sig = doc.GetSignature(doc.AddSignature());
    sig->SetHandler(&s.Handler);
    sig->FInvisible = true;
    doc.CloseToFile(At("ext.pdf"));
  }
  const std::string out = Shell("/usr/bin/python3 -c \"import pikepdf;e=pikepdf.open('" + At("ext.pdf") +
                                "').Root.Extensions;print(e.ESIC.BaseVersion, int(e.ESIC.ExtensionLevel),"
                                " e.ADBE.BaseVersion, int(e.ADBE.ExtensionLevel))\"");
  EXPECT_EQ(out, "/1.7 2 /1.7 8\n");
  EXPECT_NE(Shell("pdfsig " + Q(At("ext.pdf"))).find("Signature is Valid."), std::string::npos);
}

TEST_F(PadesTest, FixedEstimates) {
  DirectSigner s(At("signer.p12"));
  TElPDFAdvancedPublicKeySecurityHandler& h = s.Handler;
  h.SetSignatureSizeEstimationStrategy(psesPredefinedSize);
  h.SetPredefinedSignatureSize(12345);
  EXPECT_EQ(h.EstimateSignatureSize(false), 12345);
  h.SetSignatureSizeEstimationStrategy(psesBasic);
  EXPECT_EQ(h.EstimateSignatureSize(false), 32764);
  h.SetIncludeRevocationInfoToAdbeAttribute(false);
  EXPECT_EQ(h.EstimateSignatureSize(false), 16384);
  h.SetSignatureSizeEstimationStrategy(psesSmart);
  h.SetPAdESSignatureType(pastDocumentTimestamp);
  EXPECT_EQ(h.EstimateSignatureSize(false), 8192);
}

}  // namespace
}  // namespace ovik
