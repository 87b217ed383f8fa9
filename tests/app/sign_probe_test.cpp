// "ovik-probe app sign" on local bundles, checked with pdfsig, qpdf, openssl
// and zipinfo; time-stamps from tsa.py (openssl ts -reply) on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "components/pki/certificate_storage_facade.h"
#include "rtl/streams.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/run_tool.h"
#include "tests/support/tls_peers.h"

namespace ovik::sign_probe_test {

// The suite shares one working directory with its keys and sample files, made once because
// generating keys is slow. Tests keep apart by giving their bundles and unpacked folders different
// names, so a new test needs names of its own. Time-stamp servers belong to a single test and end
// with it.
class SignProbe : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    Dir = ::testing::TempDir() + "sign_probe_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(Dir);
    // Starts as a failure, so a status that was never filled in cannot pass for success.
    int status = -1;
    const std::string out = Sh("sh '" OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh' pki && cp '" OVIK_TEST_DATA_DIR
                               "/pdf/files/base.pdf' a.pdf && cp a.pdf b.pdf && printf hello > t.txt && "
                               "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem "
                               "-subj /CN=127.0.0.1 -days 30 -addext subjectAltName=IP:127.0.0.1 2>/dev/null",
                               &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir); }
  void TearDown() override {
    for (const std::string& pid : Servers) Sh("kill " + pid);
    Servers.clear();
  }
  // Runs the command inside Dir, which is why file names in the tests are relative and $PWD in a
  // command means Dir. Status may be left out when the output alone matters.
  static std::string Sh(const std::string& Cmd, int* Status = nullptr) {
    return test::RunTool("cd '" + Dir + "' && " + Cmd, Status);
  }
  // Starts tsa.py with Options; an INI file naming it as the time-stamp server.
  std::string Tsa(const std::string& Name, const std::string& Options, const std::string& Scheme = "http",
                  const std::string& Extra = "") {
    // The server reports the port it listens on through this file. Two tests use the name "good",
    // so a file left by the first is removed before the start; otherwise the wait below would end
    // at once with a dead server's port.
    const std::string port = Name + ".port";
    // The server runs in the background with its output thrown away, so the captured text is just
    // the process id from $!. It is trimmed because TearDown puts it into a kill command.
    Servers.push_back(Trimmed(Sh("rm -f " + port + "; " + test::PeerTool("/usr/bin/python3") +
                                 " '" OVIK_TEST_DATA_DIR "/app/sign/tsa.py' \"$PWD/pki\" " + port + " " + Options +
                                 " >/dev/null 2>&1 & echo $!")));
    // Waits until the port file has content, not merely until it exists, for at most 600 times 0.1
    // seconds, which is one minute.
    Sh("for i in $(seq 600); do [ -s " + port + " ] && break; sleep 0.1; done");
    const std::string ini = Name + ".ini";
    // The stream is a temporary, so the file is closed and complete at the end of the statement,
    // before the probe reads it. Extra comes last and so adds its lines to the same [Ovik]
    // section.
    std::ofstream(Dir + ini) << "[Ovik]\nEditTimeStampServer.Text=" << Scheme << "://127.0.0.1:"
                             << Trimmed(Sh("cat " + port)) << "/\nCheckBoxTimeStampServer.IsChecked=1\n"
                             << Extra;
    return ini;
  }
  // Strips line ends from the end only: "123\r\n" becomes "123", while blanks are kept.
  static std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // A bundle of Files; the probe's output and exit status.
  static std::string Sign(const std::string& Bundle, const std::string& Files, const std::string& Options,
                          int* Status) {
    Sh("rm -f " + Bundle + " && " OVIK_PROBE_PATH " app bundle create " + Bundle + " " + Files + " >/dev/null");
    // Signing changes the bundle in place. This copy is what the failure tests compare with to
    // show that not one byte changed.
    Sh("cp " + Bundle + " " + Bundle + ".orig");
    // Error output is merged in because the tests search the messages, and Status receives the
    // result of the signing command alone.
    return Sh(std::string(OVIK_PROBE_PATH) + " app sign " + Bundle + " --store pki/signer.p12 --pin pw --cert Signer " +
                  Options + " 2>&1",
              Status);
  }
  static inline std::string Dir;
  std::vector<std::string> Servers;
};

TEST_F(SignProbe, PdfsSignedInPlaceAfterADocumentTimeStamp) {
  const std::string ini = Tsa("good", "");
  int status = -1;
  std::string out = Sign("pdfs.qcfg", "a.pdf b.pdf", "--ts --ini " + ini, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("box: DMS - signing succeeded."), std::string::npos) << out;
  Sh("rm -rf pdfs && mkdir pdfs && cd pdfs && unzip -q ../pdfs.qcfg");
  for (const char* f : {"pdfs/a.pdf", "pdfs/b.pdf"}) {
    SCOPED_TRACE(f);
    const std::string shown = Sh(std::string("pdfsig ") + f + " 2>&1");
    EXPECT_NE(shown.find("ETSI.CAdES.detached"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Signature is Valid."), std::string::npos);
    EXPECT_NE(shown.find("Total document signed"), std::string::npos);
    // pdfsig counts the document time-stamp as a signature too, so one signing with a time-stamp
    // gives two entries.
    EXPECT_NE(shown.find("Signature #2"), std::string::npos);
    // qpdf also exits with a non-zero status for mere warnings, so "ok" means that it had nothing
    // to report about the file's structure.
    EXPECT_EQ(Sh(std::string("qpdf --check ") + f + " >/dev/null 2>&1 && echo ok"), "ok\n");
    // The document time-stamp comes first.
    const std::string order = Sh(std::string("grep -a -o 'ETSI.RFC3161\\|ETSI.CAdES.detached' ") + f + " | head -2");
    // Order in the file stands for order in time, because a later signature is appended as an
    // incremental update behind the earlier bytes.
    EXPECT_EQ(order, "ETSI.RFC3161\nETSI.CAdES.detached\n");
  }
}

// Without time-stamps: the second signature with the same certificate
// reserves the first one's size + 4, and each PDF gets the DId of its
// signature value.
TEST_F(SignProbe, SecondSignatureReservesTheFirstSizeAndDIdsAreWritten) {
  int status = -1;
  std::string out = Sign("bes.qcfg", "a.pdf b.pdf", "", &status);
  ASSERT_EQ(status, 0) << out;
  Sh("rm -rf bes && mkdir bes && cd bes && unzip -q ../bes.qcfg");
  // Prints three values for each PDF: the bytes reserved in its last /Contents (hex digits divided
  // by two), the length of the CMS without its padding, and whether the .DSId file matches the
  // signature value. strict=False lets the parser accept the padding that follows the CMS.
  const std::string facts = Sh(
      "cd bes && /usr/bin/python3 -c \"\nimport re, hashlib\nfrom asn1crypto import cms\nfor f in ('a.pdf', "
      "'b.pdf'):\n  h = re.findall(rb'/Contents\\s*<([0-9A-Fa-f]+)>', open(f, 'rb').read())[-1]\n  ci = "
      "cms.ContentInfo.load(bytes.fromhex(h.decode()), strict=False)\n  v = "
      "ci['content']['signer_infos'][0]['signature'].native\n  did = open(f + '.DSId', 'rb').read().hex()\n  "
      "print(len(h) // 2, len(ci.dump()), did == '3031300d060960864801650304020105000420' + "
      "hashlib.sha256(v).hexdigest())\n\"");
  int reserveA = 0, derA = 0, reserveB = 0, derB = 0;
  // Room for the seven characters that %7s may store and the closing zero; "False" needs only
  // five.
  char didA[8] = {}, didB[8] = {};
  // Fewer than six values means that the script failed or a file was missing, and facts then shows
  // its output.
  ASSERT_EQ(std::sscanf(facts.c_str(), "%d %d %7s %d %d %7s", &reserveA, &derA, didA, &reserveB, &derB, didB), 6)
      << facts;
  // The reservation follows the real length of the first signature, not what the first one
  // reserved. If a.pdf's CMS took 2000 bytes, b.pdf would reserve 2004, written as 4008 hex
  // digits.
  EXPECT_EQ(reserveB, derA + 4) << facts;
  EXPECT_STREQ(didA, "True");
  EXPECT_STREQ(didB, "True");
}

TEST_F(SignProbe, AsicEWithContentTimeStampAndSignatureDId) {
  const std::string ini = Tsa("good", "");
  int status = -1;
  // One file that is not a PDF is enough for the whole bundle to be signed as a container, named
  // after the first file. The nonce and TLS tests use the same pair to reach the content
  // time-stamp.
  std::string out = Sign("asic.qcfg", "a.pdf t.txt", "--ts --ini " + ini, &status);
  ASSERT_EQ(status, 0) << out;
  Sh("rm -rf asic && mkdir asic && cd asic && unzip -q ../asic.qcfg && mkdir c && cd c && unzip -q ../a.pdf.ASiCE");
  const std::string zi = Sh("zipinfo -v asic/a.pdf.ASiCE | sed -n '/Central directory entry #1:/,/Central directory "
                            "entry #2:/p'");
  // The mimetype entry must come first, uncompressed and without an extra field, so that a reader
  // finds the container's type at a fixed offset. The blanks in the searched text are zipinfo's
  // own column layout.
  EXPECT_NE(zi.find("compression method:                             none (stored)"), std::string::npos) << zi;
  EXPECT_NE(zi.find("length of extra field:                          0 bytes"), std::string::npos);
  EXPECT_EQ(Sh("unzip -Z1 asic/a.pdf.ASiCE | head -1"), "mimetype\n");
  const std::string m = "asic/c/META-INF/ASiCManifest.xml";
  // local-name() makes the query independent of the namespace prefix. A missing entry gives an
  // empty line, not an error, so it shows up as a mismatch below.
  auto type = [&](const char* uri) {
    return Sh(std::string("xmllint --xpath 'string(//*[local-name()=\"DataObjectReference\"][@URI=\"") + uri +
              "\"]/@MimeType)' " + m);
  };
  EXPECT_EQ(type("a.pdf"), "application/pdf\n");
  EXPECT_EQ(type("t.txt"), "text/plain\n");
  const std::string p7s = "asic/c/META-INF/signature.p7s";
  // The signature is detached, so the manifest is passed as the content, and -binary keeps its
  // line ends as they are, since a converted byte would break the digest. With -purpose any, the
  // signer's certificate need not be meant for e-mail.
  EXPECT_NE(Sh("openssl cms -verify -binary -inform DER -in " + p7s + " -content " + m +
               " -CAfile pki/ca.pem -purpose any -out /dev/null 2>&1")
                .find("Verification successful"),
            std::string::npos);
  const std::string printed = Sh("openssl cms -cmsout -print -inform DER -in " + p7s);
  for (const char* attr : {"id-smime-aa-contentHint", "id-smime-aa-signingCertificateV2",
                           "id-smime-aa-ets-contentTimestamp", "Content-Type: application/xml; name=\"ASiCManifest.xml\""})
    EXPECT_NE(printed.find(attr), std::string::npos) << attr;
  // The content time-stamp covers the manifest.
  Sh("/usr/bin/python3 -c \"import sys; from asn1crypto import cms; s = cms.ContentInfo.load(open('" + p7s +
     "','rb').read())['content']['signer_infos'][0]; a = [x for x in s['signed_attrs'] if x['type'].dotted == "
     "'1.2.840.113549.1.9.16.2.20'][0]; open('cts.der','wb').write(a['values'][0].dump())\"");
  // cts.der holds a bare token, not a full server reply, hence -token_in. The digest is computed
  // from the manifest on disk, and cut drops the file name that sha256sum prints after the 64 hex
  // digits.
  EXPECT_NE(Sh("openssl ts -verify -digest $(sha256sum " + m +
               " | cut -c1-64) -in cts.der -token_in -CAfile pki/ca.pem -untrusted pki/tsa.pem 2>&1")
                .find("Verification: OK"),
            std::string::npos);
  // The DId names the signature value by its SHA-256.
  const std::string did = Sh("xxd -p -c 200 asic/a.pdf.ASiCE.DSId");
  const std::string value = Sh("/usr/bin/python3 -c \"import hashlib; from asn1crypto import cms; s = "
                               "cms.ContentInfo.load(open('" + p7s + "','rb').read())['content']['signer_infos'][0]; "
                               "print('3031300d060960864801650304020105000420' + "
                               "hashlib.sha256(s['signature'].native).hexdigest())\"");
  // Both sides are lower-case hex with one line end, so they compare untrimmed. The value has 19
  // prefix bytes and 32 hash bytes, 51 in all; -c 200 stops xxd from wrapping it over two lines.
  EXPECT_EQ(did, value);
}

// The key on a token: softhsm2 holds the signer's key and certificate.
TEST_F(SignProbe, TokenKeySignsThroughTheModule) {
  const std::string module = "/usr/lib/softhsm/libsofthsm2.so";
  if (!std::filesystem::exists(module)) GTEST_SKIP() << "softhsm2 is not installed";
  // A variable set this way holds for a single command, so it is repeated before each tool that
  // loads the module. $PWD is expanded by the shell after Sh has changed to Dir.
  const std::string env = "SOFTHSM2_CONF=\"$PWD/hsm.conf\" ";
  int status = -1;
  // The key is rewritten as unencrypted PKCS#8 before it is imported. Key and certificate get the
  // same id 01, by which the two objects on a token are matched. The steps are joined with &&, so
  // status covers the whole chain.
  const std::string made = Sh(
      "rm -rf tokens && mkdir tokens && echo \"directories.tokendir = $PWD/tokens\" > hsm.conf && " + env +
          "softhsm2-util --init-token --free --label ovik --pin 1234 --so-pin 5678 >/dev/null && openssl pkcs8 "
          "-topk8 -nocrypt -in pki/signer.key -out signer.p8 && " + env + "pkcs11-tool --module " + module +
          " --login --pin 1234 --write-object signer.p8 --type privkey --id 01 --label signer >/dev/null 2>&1 && " +
          env + "pkcs11-tool --module " + module +
          " --login --pin 1234 --write-object pki/signer.pem --type cert --id 01 --label signer >/dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  // Sign is not used here because it always names the PKCS#12 store and its password.
  Sh("rm -f hsm.qcfg && " OVIK_PROBE_PATH " app bundle create hsm.qcfg a.pdf >/dev/null");
  const std::string out = Sh(env + OVIK_PROBE_PATH " app sign hsm.qcfg --store " + module +
                                 " --pin 1234 --cert Signer 2>&1",
                             &status);
  ASSERT_EQ(status, 0) << out;
  Sh("rm -rf hsm && mkdir hsm && cd hsm && unzip -q ../hsm.qcfg");
  EXPECT_NE(Sh("pdfsig hsm/a.pdf 2>&1").find("Signature is Valid."), std::string::npos);
}

// The time-stamp's nonce and imprint are checked: another nonce fails the
// job, and the local bundle keeps its bytes.
TEST_F(SignProbe, ReplyWithAnotherNonceFailsTheJob) {
  const std::string ini = Tsa("nonce", "--other-nonce");
  int status = -1;
  std::string out = Sign("nonce.qcfg", "a.pdf t.txt", "--ts --ini " + ini, &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("Failed to content timestamp"), std::string::npos) << out;
  // cmp reports equality by its exit status alone, so "same" is printed only if the bundle equals
  // the copy made before signing.
  EXPECT_EQ(Sh("cmp nonce.qcfg nonce.qcfg.orig && echo same"), "same\n");
}

// A time-stamp server is a checked TLS peer: a self-signed certificate is
// refused, and so is a server that speaks TLS 1.1 at most, unless the
// settings say otherwise.
TEST_F(SignProbe, TimeStampServerOverTLSIsChecked) {
  // The "TLS 1.1 only" row accepts any certificate on purpose: the server is self-signed, and
  // without that setting the row would fail for the certificate and prove nothing about the
  // protocol version.
  struct Row {
    const char* Name;
    const char* Server;
    const char* Settings;
    bool Signs;
  } rows[] = {
      {"self-signed", "--tls self.pem self.key", "", false},
      {"self-signed, unchecked by setting", "--tls self.pem self.key", "AcceptAnyTLSServer=1\n", true},
      {"TLS 1.1 only", "--tls self.pem self.key --tls11", "AcceptAnyTLSServer=1\n", false},
      {"TLS 1.1 allowed by setting", "--tls self.pem self.key --tls11", "AcceptAnyTLSServer=1\nAllowOldTLS=1\n", true},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    // Servers of earlier rows keep running until TearDown, so each row has its own port file,
    // settings and bundle: tls0, tls1 and so on.
    const std::string name = "tls" + std::to_string(n++);
    const std::string ini = Tsa(name, r.Server, "https", r.Settings);
    int status = -1;
    std::string out = Sign(name + ".qcfg", "a.pdf t.txt", "--ts --ini " + ini, &status);
    // A refused server has to fail the run; signing without the requested time-stamp would give
    // status 0 and be caught here.
    EXPECT_EQ(status == 0, r.Signs) << out;
  }
}

TEST_F(SignProbe, DamagedFirstPdfStopsTheRunAndKeepsTheBundle) {
  Sh("printf 'this is no pdf\\n' > bad.pdf");
  int status = -1;
  std::string out = Sign("bad.qcfg", "bad.pdf b.pdf", "", &status);
  EXPECT_NE(status, 0) << out;
  // The text is checked up to the colon only, because the cause after it comes from the PDF
  // reader.
  EXPECT_NE(out.find("box: The document \"bad.pdf\" could not be signed: "), std::string::npos) << out;
  // b.pdf is a good document, yet the bundle must not change: a run either signs the package or
  // leaves it as it was.
  EXPECT_EQ(Sh("cmp bad.qcfg bad.qcfg.orig && echo same"), "same\n");
}

// The size kept from a plain signature is too small for one that carries a
// time-stamp: the call is made again with the signer's estimate.
TEST_F(SignProbe, ShortReservedSizeFallsBackToTheEstimate) {
  const std::string ini = Tsa("size", "");
  DocMngSetDefaults();
  // Set after the defaults, so that they cannot replace it.
  DocMngSysDirectory = Dir + "dms/";
  std::filesystem::create_directories(DocMngSysDirectory);
  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  TForm2 form(view, dialogs, dispatcher);
  TSignFlow flow(form);
  TsbxCertificateStorage storage;
  // The handler must be in place before Open, which needs the password to read the key file.
  storage.OnPasswordNeeded = [](TObject*, const std::string&, std::string& p, bool&) { p = "pw"; };
  storage.Open("file://" + Dir + "pki/signer.p12");
  TStorageSigningKeys keys(storage);
  flow.FCertStorage = &keys;
  // Certificates without a private key are passed over but still count in the store, so the index
  // kept here may be larger than the combo-box row.
  for (int32_t i = 0; i < keys.CertificateCount(); ++i)
    if (keys.Certificate(i)->GetPrivateKeyExists()) flow.CertBoxIndex.push_back(i);
  ASSERT_EQ(flow.CertBoxIndex.size(), 1u);
  view.SetItems("ComboBoxCert", {"ES signer"});
  view.SetItemIndex("ComboBoxCert", 0);
  TDocMng job;
  FDocMng = &job;
  TElFileStream in(Dir + "a.pdf", fmOpenRead);
  TElMemoryStream plain, stamped;
  // The time-stamp box is not ticked yet, so this makes the smaller, plain signature whose size
  // the form remembers.
  flow.SignPdf(in, plain, false);
  ASSERT_EQ(job.DocMngError(), "");
  const int32_t first = form.FLastPDFSignatureSize;
  // Without a remembered size, the second call would not start from a short reservation and the
  // fallback would go untested.
  ASSERT_GT(first, 0);
  view.SetChecked("CheckBoxTimeStampServer", true);
  view.SetText("EditTimeStampServer", Trimmed(Sh("sed -n 's/^EditTimeStampServer.Text=//p' " + ini)));
  // The input stream is not rewound between the two calls, so SignPdf has to find the start of the
  // document by itself.
  flow.SignPdf(in, stamped, false);
  // The global is cleared while job, a local, still exists.
  FDocMng = nullptr;
  EXPECT_EQ(job.DocMngError(), "");
  // A second signature first reserves the remembered size plus 4. A result above that could not
  // have fitted, so it must come from the repeated call: after a first size of 2000, anything over
  // 2004.
  EXPECT_GT(form.FLastPDFSignatureSize, first + 4);
  // The temporary stream closes at the end of the statement, so the file is complete before pdfsig
  // opens it.
  std::ofstream(Dir + "stamped.pdf", std::ios::binary)
      .write(reinterpret_cast<const char*>(stamped.Bytes().data()), std::streamsize(stamped.Bytes().size()));
  EXPECT_NE(Sh("pdfsig stamped.pdf 2>&1").find("Signature is Valid."), std::string::npos);
}

}  // namespace ovik::sign_probe_test
