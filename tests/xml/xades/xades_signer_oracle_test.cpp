// The XAdES signer and verifier through ovik-probe against independent
// tools: xmlsec1 checks our signatures, openssl ts our time-stamp tokens,
// and a signature xadesjs made (make_xadesjs_keyinfo_fixture.sh) checks
// with our verifier.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/run_tool.h"
#include "tests/xml/xades/xades_test_util.h"

namespace ovik {
namespace {

// Drives the probe as a shell command and cross-checks what it writes with other command-line
// tools. ProbeSign leaves a signature at a path and returns its text, and ProbeVerify or an
// outside tool then reads that same path. For time-stamps, a Python script using lxml extracts the
// token to a file and recomputes the covered digest, and openssl ts is given both. Steps share
// state through files named by TempPath, so a signature must be written before any check of it.
// Tests that need outside tools ask Have first and skip if one is absent.
const std::string kProbe = OVIK_PROBE_PATH;

// Single quotes keep the shell from expanding or splitting s. The string must hold no single quote
// of its own, since that would end the quoting.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// The check goes to the shell unquoted, so it may be a whole command with arguments, such as a
// Python import. An exit status of 0 counts as present, and the output is discarded.
bool Have(const char* check) { return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0; }

// The process id keeps test processes running at once apart. Within one process only the leaf
// separates files, so two files in use together need different leaves. For process 123, "t.xml"
// ends in ovik_xades_signer_123_t.xml.
std::string TempPath(const std::string& leaf) {
  return testing::TempDir() + "/ovik_xades_signer_" + std::to_string(getpid()) + "_" + leaf;
}

// Binary mode hands the bytes over unchanged, which the tampering test relies on. A file that
// can't be opened gives an empty string rather than an error.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The single quotes are part of the value, so the whole command reaches the probe as one argument
// after --tsa-cmd. The request is read from standard input, and the relative names tsa.cnf,
// tsa.pem and tsa.key resolve only because ProbeSign changes into the TSA directory first.
const std::string kTsaCmd =
    "'openssl ts -reply -config tsa.cnf -queryfile /dev/stdin -signer tsa.pem -inkey tsa.key 2>/dev/null'";

// Signs doc with the probe; the time-stamps come from the TSA of
// tests/data/pki/tsp.
std::string ProbeSign(const std::string& options, const std::string& out, const std::string& cert = "",
                      const std::string& key = "") {
  // The command below changes into this directory before the probe starts and before its output is
  // redirected. The probe path, out, cert and key must therefore be absolute, or they would be
  // looked up under the TSA directory.
  const std::string tsa = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";
  const std::string doc = TempPath("doc.xml"), serial = TempPath("serial");
  // Both streams are temporaries that end with their statement, so the files are flushed and
  // closed before the probe runs.
  std::ofstream(doc) << "<Document Id=\"doc\">Signed text</Document>";
  // Each call starts from a fresh serial file, handed over in TSA_SERIAL, so numbering doesn't
  // carry over from one signature to the next.
  std::ofstream(serial) << "0400\n";
  int status = 0;
  // An empty cert or key selects the leaf pair. Callers pass both or neither, because a
  // certificate with the default key would not match. The options are inserted unquoted so that
  // they can hold many arguments, and must bring their own quotes for values with spaces, as
  // --place does.
  test::RunTool("cd " + Q(tsa) + " && TSA_SERIAL=" + Q(serial) + " " + kProbe + " xades sign " + Q(doc) + " " +
                    Q(cert.empty() ? test::XAdESDataPath("leaf.pem") : cert) + " " +
                    Q(key.empty() ? test::XAdESDataPath("leaf.key") : key) + " " + options +
                    " > " + Q(out),
                &status);
  // Runs before the status is looked at, so a failed signing leaves no input files either.
  // Removing a name that doesn't exist merely fails, and the result is ignored.
  for (const std::string& f : {doc, serial, serial + ".old"}) std::remove(f.c_str());
  // A failed run gives an empty string even if something was written to out, which lets callers
  // test for success with empty(). The file itself stays, since later steps read it, and the
  // caller removes it.
  return status == 0 ? ReadText(out) : std::string();
}

// Two roots are passed each time: one for the signer and the TSA's CA for any time-stamps. An
// empty root means the CA for the default leaf pair, so signatures made with chain/good.key need
// chain/root.pem here. The exit status goes to status and the printed verdict is returned.
std::string ProbeVerify(const std::string& file, int* status, const std::string& root = "") {
  return test::RunTool(kProbe + " xades verify " + Q(file) + " --trusted " +
                           Q(root.empty() ? test::XAdESDataPath("ca.pem") : root) + " --trusted " +
                           Q(std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/ca.pem"),
                       status);
}

// BES and EPES in 1.3.2 verify with xmlsec1; every digest is SHA-256.
TEST(XAdESSignerOracle, XmlsecVerifiesBESAndEPES) {
  if (!Have("xmlsec1 --version")) GTEST_SKIP() << "no xmlsec1";
  const std::string out = TempPath("signed.xml");
  for (const std::string options :
       {"--version 1.3.2 --form BES",
        "--version 1.3.2 --form EPES --policy 1.2.3.4.5:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8= --role Signer "
        "--place 'C=SK, L=Bratislava'"}) {
    const std::string signed_ = ProbeSign(options, out);
    ASSERT_FALSE(signed_.empty()) << options;
    // The search covers the whole text, so one SHA-1 digest identifier anywhere fails the test.
    // The next check then makes sure SHA-256 is really named, as a missing SHA-1 alone would not
    // show that.
    EXPECT_EQ(signed_.find("xmldsig#sha1"), std::string::npos) << options;
    EXPECT_NE(signed_.find("xmlenc#sha256"), std::string::npos) << options;
    int status = 0;
    // Without a DTD xmlsec1 doesn't know that Id is an ID attribute, so the reference to
    // SignedProperties could not be resolved. The option names the element by namespace, which has
    // to match the version being signed.
    std::string shown = test::RunTool("xmlsec1 --verify --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "
                                      "--trusted-pem " + Q(test::XAdESDataPath("ca.pem")) + " " + Q(out) + " 2>&1",
                                      &status);
    EXPECT_EQ(status, 0) << options << "\n" << shown;
    std::string verdict = ProbeVerify(out, &status);
    EXPECT_EQ(status, 0) << verdict;
  }
  // Failed EXPECT checks still reach this line, but a failed ASSERT returns from the test at once
  // and leaves the file behind.
  std::remove(out.c_str());
}

// A XAdES-T token verifies with openssl ts over the canonical SignatureValue
// that lxml computes, and the signature verifies with outcome 2.
TEST(XAdESSignerOracle, SignatureTimeStampTokenVerifiesWithOpenSSL) {
  // The check names the same interpreter path as the later script, so another python3 on PATH with
  // lxml can't satisfy it by mistake.
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version")) GTEST_SKIP() << "no lxml or openssl";
  const std::string tsa = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";
  const std::string out = TempPath("t.xml"), tok = TempPath("tok.der");
  for (const char* version : {"1.1.1", "1.2.2", "1.3.2", "1.4.1"}) {
    ASSERT_FALSE(ProbeSign(std::string("--version ") + version + " --form T --tsa-cmd " + kTsaCmd, out).empty());
    // The script does two jobs: it writes the decoded token to tok and prints the digest. The {*}
    // wildcard is needed because the XAdES namespace changes with each version in the loop. The
    // hash covers the whole canonical SignatureValue element, tags included, and not just its
    // text. Chomp strips the newline so the digest can be placed inside a command.
    const std::string digest = test::Chomp(test::RunTool(
        "/usr/bin/python3 -c 'import base64, hashlib, sys; from lxml import etree; t = etree.parse(sys.argv[1]); "
        "open(sys.argv[2], \"wb\").write(base64.b64decode(t.find(\".//{*}SignatureTimeStamp/{*}EncapsulatedTimeStamp\").text)); "
        "sv = t.find(\".//{http://www.w3.org/2000/09/xmldsig#}SignatureValue\"); "
        "print(hashlib.sha256(etree.tostring(sv, method=\"c14n\")).hexdigest())' " + Q(out) + " " + Q(tok)));
    // SHA-256 gives 32 bytes, printed as 64 hex digits. A script that failed prints no digest, so
    // the test stops here instead of passing a bad argument to openssl.
    ASSERT_EQ(digest.size(), 64u) << version;
    int status = 0;
    // The -token_in option is needed because tok holds a bare token and not a full time-stamp
    // response. Only the CA is trusted; tsa.pem merely helps to build the chain.
    test::RunTool("openssl ts -verify -token_in -in " + Q(tok) + " -digest " + digest + " -CAfile " +
                      Q(tsa + "/ca.pem") + " -untrusted " + Q(tsa + "/tsa.pem") + " 2>&1",
                  &status);
    EXPECT_EQ(status, 0) << version;
    const std::string verdict = ProbeVerify(out, &status);
    EXPECT_EQ(status, 0) << verdict;
    // The newline in the pattern closes the name, so a longer form name starting with XAdES_T
    // would not match.
    EXPECT_NE(verdict.find("form XAdES_T\n"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("timestamp signature genTime="), std::string::npos) << verdict;
  }
  for (const std::string& f : {out, tok}) std::remove(f.c_str());
}

// Forms from X-L up, completed with the CRLs and OCSP response of a
// three-level PKI (chain/), list their properties in the standard's order
// and verify with what they carry.
TEST(XAdESSignerOracle, EveryFormCompletesAndVerifies) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  const std::string chain = test::XAdESDataPath("chain");
  const std::string certs = TempPath("chain.pem"), out = TempPath("form.xml");
  // The signer's certificate comes first and its issuer second. The key passed with this file,
  // good.key, belongs to the first.
  std::ofstream(certs) << ReadText(chain + "/good.pem") << ReadText(chain + "/int.pem");
  // Starts with a space because it is appended directly after the form name in the options.
  const std::string data = " --trusted " + Q(chain + "/root.pem") + " --trusted " +
                           Q(std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/ca.pem") + " --crl " +
                           Q(chain + "/int.crl") + " --crl " + Q(chain + "/root.crl") + " --ocsp " +
                           Q(chain + "/ocsp_good.der") + " --tsa-cmd " + kTsaCmd;
  // The version and form are passed to the signer as options, while shown is the name the verifier
  // prints, so "E-A" goes in and "XAdES_E_A" is expected back. The order lists property names from
  // the first SignatureTimeStamp to the end.
  struct Case {
    const char* version;
    const char* form;
    const char* shown;
    std::vector<std::string> order;
  } cases[] = {
      {"1.3.2", "XL", "XAdES_X_L",
       {"SignatureTimeStamp", "CompleteCertificateRefs", "CompleteRevocationRefs", "SigAndRefsTimeStamp",
        "RefsOnlyTimeStamp", "CertificateValues", "RevocationValues"}},
      {"1.4.1", "A", "XAdES_A",
       {"SignatureTimeStamp", "TimeStampValidationData", "CompleteCertificateRefs", "CompleteRevocationRefs",
        "SigAndRefsTimeStamp", "RefsOnlyTimeStamp", "CertificateValues", "RevocationValues", "ArchiveTimeStamp"}},
      // An enveloped 1.2.2 signature: what the archive time-stamp covers
      // inside the signature is unsigned, so it may be named.
      {"1.2.2", "A", "XAdES_A",
       {"SignatureTimeStamp", "CompleteCertificateRefs", "CompleteRevocationRefs", "SigAndRefsTimeStamp",
        "RefsOnlyTimeStamp", "CertificateValues", "RevocationValues", "ArchiveTimeStamp"}},
      // 1.4.1 elements under 1.3.2 properties.
      {"1.3.2", "E-A", "XAdES_E_A",
       {"SignatureTimeStamp", "CompleteCertificateRefsV2", "CompleteRevocationRefs", "SigAndRefsTimeStampV2",
        "RefsOnlyTimeStampV2", "CertificateValues", "RevocationValues", "ArchiveTimeStamp"}},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.version) + " " + c.form;
    ASSERT_FALSE(ProbeSign(std::string("--version ") + c.version + " --form " + c.form + data, out, certs,
                           chain + "/good.key")
                     .empty())
        << what;
    std::string props = test::RunTool(kProbe + " xades props " + Q(out));
    std::vector<std::string> unsignedOrder;
    bool started = false;
    // Each line begins with the property name, followed by a space and details:
    // "TimeStampValidationData 1.4.1 certs=2" yields "TimeStampValidationData". A line without a
    // space is taken whole.
    for (size_t at = 0; at < props.size();) {
      size_t end = props.find('\n', at);
      std::string line = props.substr(at, end - at);
      // A last line without a newline gives npos, and adding 1 to that would wrap to 0 and start
      // the loop over, so this case jumps to the end.
      at = end == std::string::npos ? props.size() : end + 1;
      std::string name = line.substr(0, line.find(' '));
      // Once set, the flag stays set. Lines before the first SignatureTimeStamp are dropped, and
      // whatever follows is kept, even a name no case expects.
      started = started || name == "SignatureTimeStamp";
      if (started) unsignedOrder.push_back(name);
    }
    // Comparing whole vectors catches a wrong order as well as missing, extra or repeated
    // properties. If no SignatureTimeStamp was listed, the left side is empty and this fails.
    EXPECT_EQ(unsignedOrder, c.order) << what << "\n" << props;
    int status = 0;
    const std::string verdict = ProbeVerify(out, &status, chain + "/root.pem");
    EXPECT_EQ(status, 0) << what << "\n" << verdict;
    EXPECT_NE(verdict.find(std::string("form ") + c.shown + "\n"), std::string::npos) << what << "\n" << verdict;
  }
  for (const std::string& f : {certs, out}) std::remove(f.c_str());
}

// The SHA-256 over what the time-stamp NAME of FILE covers under 1.1.1,
// computed by lxml from its HashDataInfo elements (a uri of "" with the
// enveloped-signature and exclusive transforms, or "#Id" without
// transforms); the token goes to TOKEN.
std::string HashDataInfoDigest(const std::string& file, const std::string& name, const std::string& token) {
  // The covered parts go into one hash in the order of the HashDataInfo elements. The Signature is
  // removed from a reparsed copy, since later "#Id" entries must still be canonicalized in their
  // original place, with the namespaces they inherit. Comments and processing instructions have no
  // string tag, hence the isinstance test. An unexpected transform trips an assert before the
  // print, so the caller sees something other than 64 digits. The script sits in single quotes and
  // may itself use only double quotes.
  return test::Chomp(test::RunTool(
      "/usr/bin/python3 -c '\n"
      "import base64, hashlib, sys\n"
      "from lxml import etree\n"
      "DS = \"http://www.w3.org/2000/09/xmldsig#\"\n"
      "t = etree.parse(sys.argv[1])\n"
      "ts = t.find(\".//{*}\" + sys.argv[2])\n"
      "open(sys.argv[3], \"wb\").write(base64.b64decode(ts.find(\"{*}EncapsulatedTimeStamp\").text))\n"
      "ids = {e.get(\"Id\"): e for e in t.iter() if isinstance(e.tag, str) and e.get(\"Id\")}\n"
      "h = hashlib.sha256()\n"
      "for hdi in ts.findall(\"{*}HashDataInfo\"):\n"
      "    algs = [x.get(\"Algorithm\") for x in hdi.findall(\"{*}Transforms/{%s}Transform\" % DS)]\n"
      "    if hdi.get(\"uri\") == \"\":\n"
      "        assert algs == [DS + \"enveloped-signature\", \"http://www.w3.org/2001/10/xml-exc-c14n#\"], algs\n"
      "        doc = etree.fromstring(etree.tostring(t))\n"
      "        s = next(doc.iter(\"{%s}Signature\" % DS))\n"
      "        s.getparent().remove(s)\n"
      "        h.update(etree.tostring(doc, method=\"c14n\", exclusive=True))\n"
      "    else:\n"
      "        assert not algs, algs\n"
      "        h.update(etree.tostring(ids[hdi.get(\"uri\")[1:]], method=\"c14n\"))\n"
      "print(h.hexdigest())' " +
      Q(file) + " " + name + " " + Q(token)));
}

// Form X carries one time-stamp of each reference kind, as the signer's
// default reference time-stamp type asks: SigAndRefsTimeStamp over
// SignatureValue, the signature time-stamp and the references,
// RefsOnlyTimeStamp over the references alone. openssl verifies each token
// over what lxml computes, xmlsec1 the signature.
TEST(XAdESSignerOracle, FormXCarriesOneTimeStampOfEachReferenceKind) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version") || !Have("xmlsec1 --version"))
    GTEST_SKIP() << "no lxml, openssl or xmlsec1";
  const std::string chain = test::XAdESDataPath("chain"), tsa = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";
  const std::string certs = TempPath("chainx.pem"), out = TempPath("x.xml"), tok = TempPath("x.tst");
  std::ofstream(certs) << ReadText(chain + "/good.pem") << ReadText(chain + "/int.pem");
  ASSERT_FALSE(ProbeSign("--version 1.3.2 --form X --trusted " + Q(chain + "/root.pem") + " --trusted " +
                             Q(tsa + "/ca.pem") + " --crl " + Q(chain + "/int.crl") + " --crl " +
                             Q(chain + "/root.crl") + " --ocsp " + Q(chain + "/ocsp_good.der") + " --tsa-cmd " + kTsaCmd,
                         out, certs, chain + "/good.key")
                   .empty());
  int status = 0;
  // The signer's certificate is issued below an intermediate, so int.pem is supplied to build the
  // chain, while trust rests on root.pem alone.
  std::string shown =
      test::RunTool("xmlsec1 --verify --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties --trusted-pem " +
                        Q(chain + "/root.pem") + " --untrusted-pem " + Q(chain + "/int.pem") + " " + Q(out) + " 2>&1",
                    &status);
  EXPECT_EQ(status, 0) << shown;
  for (const std::string kind : {"SigAndRefsTimeStamp", "RefsOnlyTimeStamp"}) {
    // Only properties placed before the stamp count, so a later stamp never enters the hash. With
    // a signature time-stamp and both reference lists ahead of it, SigAndRefsTimeStamp covers four
    // parts, starting with SignatureValue, and RefsOnlyTimeStamp covers two. Each part is
    // canonicalized on its own, inclusive or exclusive as the stamp's CanonicalizationMethod says,
    // and hashed one after the other. The asserts stop the script if the stamp isn't unique or
    // fewer than two parts are found.
    const std::string digest = test::Chomp(test::RunTool(
        "/usr/bin/python3 -c '\n"
        "import base64, hashlib, sys\n"
        "from lxml import etree\n"
        "DS = \"http://www.w3.org/2000/09/xmldsig#\"\n"
        "t = etree.parse(sys.argv[1])\n"
        "usp = t.find(\".//{*}UnsignedSignatureProperties\")\n"
        "stamps = usp.findall(\"{*}\" + sys.argv[2])\n"
        "assert len(stamps) == 1, len(stamps)\n"
        "ts = stamps[0]\n"
        "open(sys.argv[3], \"wb\").write(base64.b64decode(ts.find(\"{*}EncapsulatedTimeStamp\").text))\n"
        "exclusive = \"exc-c14n\" in ts.find(\"{%s}CanonicalizationMethod\" % DS).get(\"Algorithm\")\n"
        "kids = list(usp)[:list(usp).index(ts)]\n"
        "names = (\"CompleteCertificateRefs\", \"CompleteRevocationRefs\")\n"
        "parts = [k for k in kids if etree.QName(k).localname in names]\n"
        "if sys.argv[2] == \"SigAndRefsTimeStamp\":\n"
        "    parts = [t.find(\".//{%s}SignatureValue\" % DS)] + [k for k in kids if etree.QName(k).localname in "
        "(\"SignatureTimeStamp\",) + names]\n"
        "assert len(parts) >= 2, parts\n"
        "h = hashlib.sha256()\n"
        "for p in parts: h.update(etree.tostring(p, method=\"c14n\", exclusive=exclusive))\n"
        "print(h.hexdigest())' " +
        Q(out) + " " + kind + " " + Q(tok)));
    ASSERT_EQ(digest.size(), 64u) << kind << ": " << digest;
    shown = test::RunTool("openssl ts -verify -token_in -in " + Q(tok) + " -digest " + digest + " -CAfile " +
                              Q(tsa + "/ca.pem") + " -untrusted " + Q(tsa + "/tsa.pem") + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << kind << ": " << shown;
  }
  for (const std::string& f : {certs, out, tok}) std::remove(f.c_str());
}

// A 1.1.1 signature reaches form A: the signer names SignedInfo and
// SignedSignatureProperties by Ids it gives them before signing, so the
// archive time-stamp can name them without touching signed bytes. xmlsec1
// still verifies the signature and openssl the archive token over what
// lxml computes.
TEST(XAdESSignerOracle, Version111SignatureReachesFormA) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version") || !Have("xmlsec1 --version"))
    GTEST_SKIP() << "no lxml, openssl or xmlsec1";
  const std::string chain = test::XAdESDataPath("chain"), tsa = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";
  const std::string certs = TempPath("chain111.pem"), out = TempPath("a111.xml"), tok = TempPath("a111.tst");
  std::ofstream(certs) << ReadText(chain + "/good.pem") << ReadText(chain + "/int.pem");
  const std::string signed_ =
      ProbeSign("--version 1.1.1 --form A --trusted " + Q(chain + "/root.pem") + " --trusted " + Q(tsa + "/ca.pem") +
                    " --crl " + Q(chain + "/int.crl") + " --crl " + Q(chain + "/root.crl") + " --ocsp " +
                    Q(chain + "/ocsp_good.der") + " --tsa-cmd " + kTsaCmd,
                out, certs, chain + "/good.key");
  ASSERT_FALSE(signed_.empty());
  // The pattern ends at the hyphen, so the rest of the Id is free to vary.
  EXPECT_NE(signed_.find("<xades:SignedSignatureProperties Id=\"SignedSignatureProperties-"), std::string::npos);
  int status = 0;
  const std::string verdict = ProbeVerify(out, &status, chain + "/root.pem");
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_NE(verdict.find("form XAdES_A\n"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("timestamp archive genTime="), std::string::npos) << verdict;
  // The namespace here is the 1.1.1 one, unlike in the 1.3.2 tests; with the wrong one the Id of
  // SignedProperties would not be registered.
  const std::string shown =
      test::RunTool("xmlsec1 --verify --id-attr:Id http://uri.etsi.org/01903/v1.1.1#:SignedProperties --trusted-pem " +
                        Q(chain + "/root.pem") + " --untrusted-pem " + Q(chain + "/int.pem") + " " + Q(out) + " 2>&1",
                    &status);
  EXPECT_EQ(status, 0) << shown;
  // Also writes the archive token to tok, so it has to run before the openssl check below.
  const std::string digest = HashDataInfoDigest(out, "ArchiveTimeStamp", tok);
  ASSERT_EQ(digest.size(), 64u) << digest;
  const std::string checked = test::RunTool("openssl ts -verify -token_in -in " + Q(tok) + " -digest " + digest +
                                                " -CAfile " + Q(tsa + "/ca.pem") + " -untrusted " +
                                                Q(tsa + "/tsa.pem") + " 2>&1",
                                            &status);
  EXPECT_EQ(status, 0) << checked;
  for (const std::string& f : {certs, out, tok}) std::remove(f.c_str());
}

// Time-stamp validation data for a token requested without certificates:
// the TSA certificate comes from the known ones and goes into the new
// TimeStampValidationData beside its CA, and openssl verifies the token
// with the certificates found there.
TEST(XAdESSignerOracle, TimeStampValidationDataForATokenWithoutCertificates) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version")) GTEST_SKIP() << "no lxml or openssl";
  const std::string tsa = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";
  const std::string bes = TempPath("bes.xml"), stamped = TempPath("stamped.xml"), out = TempPath("tsvd.xml"),
                    certs = TempPath("tsvd.pem");
  // No TSA command is given, as BES has no time-stamp; the ready-made token is added in the next
  // step.
  ASSERT_FALSE(ProbeSign("--version 1.3.2 --form BES", bes).empty());
  int status = 0;
  // This token was made over data.txt, as the final openssl call shows, and not over the new
  // signature. It serves only as a carrier for validation data, which is why the test doesn't run
  // ProbeVerify on the result.
  test::RunTool(kProbe + " xades add-timestamp " + Q(bes) + " signature --token " + Q(tsa + "/token_nocert.der") +
                    " > " + Q(stamped),
                &status);
  ASSERT_EQ(status, 0);
  const std::string shown = test::RunTool(kProbe + " xades add-validation-data " + Q(stamped) + " --tsvd --trusted " +
                                              Q(tsa + "/ca.pem") + " --known " + Q(tsa + "/tsa.pem") + " > " + Q(out) +
                                              " 2>&1",
                                          &status);
  ASSERT_EQ(status, 0) << shown;
  const std::string props = test::RunTool(kProbe + " xades props " + Q(out));
  // The two certificates are tsa.pem, given as known, and ca.pem, given as trusted. The other
  // counts are 0 because no CRL or OCSP response was passed. The element is a 1.4.1 one although
  // the signature is 1.3.2.
  EXPECT_NE(props.find("TimeStampValidationData 1.4.1 certs=2 crls=0 ocsps=0\n"), std::string::npos) << props;
  // Turns each embedded certificate into PEM: whitespace is stripped from the base64 text, which
  // is then wrapped at 64 characters between the markers. The search is limited to
  // TimeStampValidationData, so certificates held elsewhere in the signature can't make the next
  // check pass.
  test::RunTool("/usr/bin/python3 -c 'import sys, textwrap; from lxml import etree; "
                "t = etree.parse(sys.argv[1]); out = open(sys.argv[2], \"w\"); "
                "[out.write(\"-----BEGIN CERTIFICATE-----\\n\" + \"\\n\".join(textwrap.wrap(\"\".join(c.text.split()), 64)) + "
                "\"\\n-----END CERTIFICATE-----\\n\") "
                "for c in t.iterfind(\".//{*}TimeStampValidationData//{*}EncapsulatedX509Certificate\")]' " +
                    Q(out) + " " + Q(certs),
                &status);
  ASSERT_EQ(status, 0);
  // The token has no certificate inside and only the CA is trusted, so the TSA certificate can
  // come from nowhere but the extracted file.
  const std::string checked =
      test::RunTool("openssl ts -verify -token_in -in " + Q(tsa + "/token_nocert.der") + " -data " +
                        Q(tsa + "/data.txt") + " -CAfile " + Q(tsa + "/ca.pem") + " -untrusted " + Q(certs) + " 2>&1",
                    &status);
  EXPECT_EQ(status, 0) << checked;
  for (const std::string& f : {bes, stamped, out, certs}) std::remove(f.c_str());
}

// A signature by xadesjs is valid with the CA trusted; a changed
// SigningTime breaks the signed properties.
TEST(XAdESSignerOracle, XadesjsSignatureVerifies) {
  // Needs just the probe and a stored signature, so there is no tool check and the test never
  // skips.
  const std::string source = test::XAdESDataPath("xadesjs_keyinfo.xml");
  int status = 0;
  std::string verdict = ProbeVerify(source, &status);
  EXPECT_EQ(status, 0) << verdict;
  // The full output is compared, so an added line, such as one for a time-stamp, would also fail.
  EXPECT_EQ(verdict, "xml valid\nversion 1.3.2\nform XAdES_BES\noutcome 2\n");

  std::string text = ReadText(source);
  const size_t at = text.find("<xades:SigningTime>2026");
  ASSERT_NE(at, std::string::npos);
  // The tag "<xades:SigningTime>" is 19 characters long, so this replaces just the four digits of
  // the year. The text keeps its length and stays well-formed, which means the failure comes from
  // the digest and not from parsing.
  text.replace(at + 19, 4, "2025");
  const std::string changed = TempPath("changed.xml");
  std::ofstream(changed, std::ios::binary) << text;
  verdict = ProbeVerify(changed, &status);
  EXPECT_NE(status, 0);
  // Searching backwards from position 0 tests for a prefix, so only the first line of the verdict
  // is fixed. SignedInfo itself is unchanged; what no longer matches is the digest it holds for
  // the signed properties.
  EXPECT_EQ(verdict.rfind("xml references-invalid\n", 0), 0u) << verdict;
  std::remove(changed.c_str());
}

}  // namespace
}  // namespace ovik
