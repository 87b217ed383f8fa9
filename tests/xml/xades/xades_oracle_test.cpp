// Cross-checks through ovik-probe: saved elements against lxml's exclusive
// canonical form of the fixture, xmllint, openssl's digests and ASN.1 view
// of certificates, and the version a loader is made for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "rtl/text.h"
#include "tests/support/batch.h"
#include "tests/support/run_tool.h"
#include "tests/xml/xades/xades_test_util.h"

namespace ovik {
namespace {

using namespace test::xades_ns;

const std::string kProbe = OVIK_PROBE_PATH;

// Quotes an argument for the shell commands below. It does no escaping, so the string must not
// contain a single quote.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Runs the check as a shell command with its output discarded and reports whether it exited with
// 0. Tests use it to skip when an external tool is not installed.
bool Have(const char* check) { return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0; }

// The process id keeps test processes that run at the same time apart. Within one process the
// caller has to choose distinct leaf names.
std::string TempPath(const std::string& leaf) {
  return testing::TempDir() + "/ovik_xades_" + std::to_string(getpid()) + "_" + leaf;
}

// The probe and the lxml script are given the file and the name; ns serves the tests, which use it
// to decide which versions an element can be loaded for.
struct Element {
  std::string file, name, ns;
};

// Every XAdES element of the fixtures the probe loads, with its namespace.
const std::vector<Element>& Elements() {
  // Built on the first call and shared by reference from then on. The list comes to 47 entries: 27
  // common ones from three fixtures, 7 more for 1.1.1, 7 more for 1.3.2, 2 from the 1.4.1 fixture
  // and 4 from xadesjs.
  static const std::vector<Element> kElements = [] {
    std::vector<Element> v;
    const char* common[] = {"SigningCertificate", "SignaturePolicyIdentifier", "SignatureProductionPlace",
                            "DataObjectFormat", "CommitmentTypeIndication", "CounterSignature",
                            "SignatureTimeStamp", "EncapsulatedTimeStamp", "Cert"};
    for (auto [file, ns] : {std::pair{"xades_v111.xml", kNS111}, {"xades_v122.xml", kNS122}, {"xades_v132.xml", kNS132}})
      for (const char* n : common) v.push_back({file, n, ns});
    for (const char* n : {"SigPolicyQualifier", "SPUserNotice", "NoticeRef", "SPURI", "SignaturePolicyId",
                          "ObjectIdentifier", "HashDataInfo"})
      v.push_back({"xades_v111.xml", n, kNS111});
    for (const char* n : {"SigningCertificateV2", "SigPolicyQualifier", "SPUserNotice", "NoticeRef", "Include",
                          "SignaturePolicyId", "CertDigest"})
      v.push_back({"xades_v132.xml", n, kNS132});
    // Even in the 1.4.1 fixture SigningCertificateV2 sits in the 1.3.2 namespace; the archive
    // time-stamp is the one entry in the 1.4.1 namespace.
    v.push_back({"xades_v141.xml", "SigningCertificateV2", kNS132});
    v.push_back({"xades_v141.xml", "ArchiveTimeStamp", kNS141});
    // Written by another implementation (xadesjs).
    for (const char* n : {"SigningCertificate", "SigningCertificateV2", "SignaturePolicyIdentifier",
                          "SignatureProductionPlace"})
      v.push_back({"xadesjs_signed.xml", n, kNS132});
    return v;
  }();
  return kElements;
}

// lxml's exclusive canonical form of each element, in one run.
std::vector<std::string> LxmlForms(const std::vector<Element>& elements) {
  std::string input = TempPath("lxml_in.txt");
  {
    // The enclosing block closes the stream, so the whole list is on disk before the script reads
    // it.
    std::ofstream f(input);
    for (const Element& e : elements) f << test::XAdESDataPath(e.file) << " " << e.name << "\n";
  }
  std::string out = test::RunTool("/usr/bin/python3 " + Q(std::string(OVIK_SOURCE_DIR) + "/tests/xml/xades/lxml_c14n.py") +
                                  " < " + Q(input));
  std::vector<std::string> forms;
  for (const std::string& line : SplitString(out, '\n'))
    if (!line.empty()) forms.push_back(line == "-" ? "" : StringOf(Base64DecodeTolerant(line)));
  return forms;
}

// Without a version the arguments number four and the probe picks the version itself. With one
// they number six and the version is at index 5, which the tests below read for their messages.
test::ProbeCase ElementCase(const Element& e, const std::string& version, const std::string& out) {
  test::ProbeCase c{{"xades", "element", test::XAdESDataPath(e.file), e.name}, TempPath(out)};
  if (!version.empty()) c.args.insert(c.args.end(), {"--version", version});
  return c;
}

// Each element saved by the system has the canonical bytes of the fixture's,
// loaded for its own version and, where the namespace is the same, for 1.4.1;
// every saved element is well-formed for xmllint.
TEST(XAdESOracle, SavedElementsHaveTheFixturesExclusiveCanonicalForm) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("xmllint --version")) GTEST_SKIP() << "no lxml or xmllint";
  const std::vector<Element>& elements = Elements();
  std::vector<std::string> want = LxmlForms(elements);
  ASSERT_EQ(want.size(), elements.size());
  std::vector<test::ProbeCase> cases;
  // Runs parallel to cases: element[k] is the index of the element that case k saves, needed
  // because some elements have two cases.
  std::vector<size_t> element;
  for (size_t i = 0; i < elements.size(); ++i) {
    ASSERT_FALSE(want[i].empty()) << elements[i].file << " " << elements[i].name;
    for (std::string version : {std::string(), std::string("1.4.1")}) {
      // Elements in the 1.1.1 and 1.2.2 namespaces cannot be loaded as 1.4.1. The other 22 can, so
      // the 47 elements make 69 cases.
      if (!version.empty() && (elements[i].ns == kNS111 || elements[i].ns == kNS122)) continue;
      // The index and the version together make the output name unique within the batch.
      cases.push_back(ElementCase(elements[i], version, std::to_string(i) + "_" + version + ".xml"));
      element.push_back(i);
    }
  }
  std::vector<int> rc = test::ProbeBatch(cases);
  std::string files;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Element& e = elements[element[k]];
    // Six arguments mean that a version was given; with four, index 5 would lie past the end.
    std::string what = e.file + " " + e.name + " " + (cases[k].args.size() > 4 ? cases[k].args[5] : "");
    EXPECT_EQ(rc[k], 0) << what << ": " << test::ReadText(cases[k].out + ".err");
    EXPECT_EQ(test::ReadText(cases[k].out), want[element[k]]) << what;
    // The paths are collected so that xmllint is started once for all the saved files.
    files += " " + Q(cases[k].out);
  }
  int status = 0;
  std::string lint = test::RunTool("xmllint --noout" + files + " 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
}

// An element loaded into the object of a version with another namespace
// fails with 725009 naming what was expected.
TEST(XAdESOracle, ElementsOfOneVersionRefuseAnother) {
  // 1.4.1 shares the prefix and namespace of 1.3.2, so its error message names xades_v132.
  const std::map<std::string, std::string> kPrefix = {
      {"1.1.1", "xades_v111"}, {"1.2.2", "xades_v122"}, {"1.3.2", "xades_v132"}, {"1.4.1", "xades_v132"}};
  const std::map<std::string, std::string> kNamespace = {
      {"1.1.1", kNS111}, {"1.2.2", kNS122}, {"1.3.2", kNS132}, {"1.4.1", kNS132}};
  std::vector<test::ProbeCase> cases;
  std::vector<std::string> expected;
  for (const Element& e : Elements()) {
    for (const auto& [version, ns] : kNamespace) {
      // The table maps 1.4.1 to the 1.3.2 namespace, so an element in the 1.4.1 namespace needs
      // this exception: 1.4.1 is the version that does load it.
      bool v141Element = e.ns == kNS141 && version == "1.4.1";
      // Skips the pairs that would load. An element of 1.1.1 is then tried with three other
      // versions, one of 1.3.2 with two, because 1.4.1 accepts it as well.
      if (ns == e.ns || v141Element) continue;
      cases.push_back(ElementCase(e, version, "refuse_" + std::to_string(cases.size())));
      // A SigningCertificate is read through its Cert children.
      std::string name = e.name == "SigningCertificate" ? "Cert" : e.name;
      expected.push_back("EElXMLAdESError: Invalid XML element: expected " + kPrefix.at(version) + ":" + name +
                         " element (code 725009)");
    }
  }
  std::vector<int> rc = test::ProbeBatch(cases);
  int refused = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    std::string what = cases[k].args[2] + " " + cases[k].args[3] + " " + cases[k].args[5];
    std::string err = test::ReadText(cases[k].out + ".err");
    EXPECT_NE(rc[k], 0) << what;
    // The error output is searched for the expected text and need not equal it, so the probe may
    // print more around it.
    EXPECT_NE(err.find(expected[k]), std::string::npos) << what << ": " << err;
    refused += rc[k] != 0;
  }
  // Guards against a loop that quietly builds too few cases. The 47 elements give 16*3 + 9*3 +
  // 21*2 + 1*3 = 120 refusals at present, so fixtures can change a little without touching this
  // bound.
  EXPECT_GT(refused, 100);
}

TEST(XAdESOracle, EncapsulatedTimeStampIsTheToken) {
  int status = 0;
  std::string saved = test::RunTool(kProbe + " xades element " + Q(test::XAdESDataPath("xades_v111.xml")) +
                                    " EncapsulatedTimeStamp", &status);
  ASSERT_EQ(status, 0);
  // Takes the text between the first '>' and the last '<'. For "<a>QQ==</a>" these are at 2 and 7,
  // which leaves the four characters "QQ==". This holds because the output is a single element
  // with text content.
  size_t open = saved.find('>'), close = saved.rfind('<');
  // If neither character is found both positions are npos, and the strict comparison stops the
  // test before substr.
  ASSERT_LT(open, close);
  EXPECT_EQ(Base64DecodeTolerant(saved.substr(open + 1, close - open - 1)), test::ReadXAdESFile("token1.tst"));
}

// CertDigest is openssl's digest of the DER; IssuerSerialV2 is the issuer
// and serial openssl shows; the match accepts the certificate and refuses
// one with the same key and another serial.
TEST(XAdESOracle, CertificateIdentifiersAgainstOpenssl) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  const std::string leaf = test::XAdESDataPath("leaf.pem");
  for (const char* digest : {"sha1", "sha256", "sha512"}) {
    // The certificate is converted from PEM first, because the digest is taken over the DER bytes.
    // The -w0 option keeps base64 from wrapping the longer sha512 value.
    std::string want = test::Chomp(
        test::RunTool("openssl x509 -in " + Q(leaf) + " -outform DER | openssl dgst -" + digest + " -binary | base64 -w0"));
    std::string got = test::RunTool(kProbe + " xades certid " + Q(leaf) + " --digest " + digest);
    // The search text includes the '>' before and the '<' after the value, so a digest that merely
    // contains the expected one does not pass.
    EXPECT_NE(got.find("DigestValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" + want + "<"), std::string::npos)
        << digest << ": " << got;
  }
  std::string v2 = test::RunTool(kProbe + " xades certid " + Q(leaf) + " --v2");
  size_t b = v2.find("<xades:IssuerSerialV2>"), e = v2.find("</xades:IssuerSerialV2>");
  ASSERT_NE(b, std::string::npos) << v2;
  // 22 is the length of "<xades:IssuerSerialV2>", so b now points at the first base64 character.
  b += 22;
  std::string der = TempPath("issuer_serial.der");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before openssl opens it.
  std::ofstream(der, std::ios::binary) << StringOf(Base64DecodeTolerant(v2.substr(b, e - b)));
  std::string parsed = test::RunTool("openssl asn1parse -inform DER -in " + Q(der));
  std::string shown = test::RunTool("openssl x509 -in " + Q(leaf) + " -noout -issuer -serial");
  // These two checks pin what openssl reads from the certificate itself, so the literals looked
  // for in the DER below are known to describe this fixture.
  EXPECT_NE(shown.find("issuer=C = SK, O = Ovik, CN = Ovik XAdES Test CA"), std::string::npos) << shown;
  EXPECT_NE(shown.find("serial=80AB12"), std::string::npos) << shown;
  // The [4] tag is the directoryName choice of GeneralName, which wraps the issuer name. The parts
  // are searched for one by one, so their order is not tested.
  for (const char* part : {"cont [ 4 ]", ":countryName", ":SK", ":organizationName", ":Ovik", ":commonName",
                           ":Ovik XAdES Test CA", "INTEGER           :80AB12"})
    EXPECT_NE(parsed.find(part), std::string::npos) << part << "\n" << parsed;

  for (const char* file : {"xades_v111.xml", "xades_v122.xml", "xades_v132.xml", "xades_v141.xml", "xadesjs_signed.xml"}) {
    int status = 0;
    std::string m = test::RunTool(kProbe + " xades certid-match " + Q(test::XAdESDataPath(file)) + " " + Q(leaf), &status);
    // The whole output is compared, so extra lines would fail as well.
    EXPECT_EQ(m, "match 0\n") << file;
    m = test::RunTool(kProbe + " xades certid-match " + Q(test::XAdESDataPath(file)) + " " +
                          Q(test::XAdESDataPath("other.pem")),
                      &status);
    EXPECT_EQ(m, "no match\n") << file;
    // A mismatch must show in the exit code too, for scripts that do not read the text.
    EXPECT_NE(status, 0);
  }
}


// The elements of the form fixtures: QualifyingProperties as a whole (what a
// load and save of the signature writes) and the containers written from
// the model.
TEST(XAdESOracle, FormFixturesKeepTheirCanonicalForm) {
  if (!Have("/usr/bin/python3 -c 'import lxml'")) GTEST_SKIP() << "no lxml";
  std::vector<Element> elements = {{"xadesjs_signed.xml", "QualifyingProperties", kNS132},
                                   {"xadesjs_signed.xml", "SignedProperties", kNS132},
                                   {"xadesjs_signed.xml", "SignedSignatureProperties", kNS132},
                                   {"forms/interleaved.xml", "TimeStampValidationData", kNS141},
                                   {"forms/interleaved.xml", "UnsignedSignatureProperties", kNS132}};
  for (const char* v : {"v111", "v122", "v132"})
    for (const char* form : {"T", "C", "X", "XL", "A"}) {
      std::string file = std::string("forms/form_") + form + "_" + v + ".xml";
      // The namespace is left empty because nothing in this test reads it; the probe is called
      // without a version for all the elements.
      elements.push_back({file, "QualifyingProperties", ""});
      if (std::string(form) == "XL")
        for (const char* n : {"SignedSignatureProperties", "CompleteCertificateRefs", "CompleteRevocationRefs",
                              "CRLRef", "OCSPRef", "CertificateValues", "RevocationValues"})
          elements.push_back({file, n, ""});
    }
  for (const char* form : {"E_BES", "E_T", "E_C", "E_X", "E_X_L", "E_X_Long", "E_A"})
    elements.push_back({std::string("forms/form_") + form + ".xml", "QualifyingProperties", kNS132});
  std::vector<std::string> want = LxmlForms(elements);
  // An equal count is what allows the results to be matched by index below.
  ASSERT_EQ(want.size(), elements.size());
  std::vector<test::ProbeCase> cases;
  for (size_t i = 0; i < elements.size(); ++i)
    cases.push_back(ElementCase(elements[i], "", "form_" + std::to_string(i) + ".xml"));
  std::vector<int> rc = test::ProbeBatch(cases);
  for (size_t i = 0; i < elements.size(); ++i) {
    // An empty form would mean that the reference side found no such element, so the comparison
    // would say nothing about the probe.
    ASSERT_FALSE(want[i].empty()) << elements[i].file << " " << elements[i].name;
    EXPECT_EQ(rc[i], 0) << elements[i].file << " " << elements[i].name << ": " << test::ReadText(cases[i].out + ".err");
    EXPECT_EQ(test::ReadText(cases[i].out), want[i]) << elements[i].file << " " << elements[i].name;
  }
}

// "xades props": version, form, and per property its name and version with
// the genTime openssl reads from each token; xadesjs signatures read as
// 1.3.2 with their signing time and policy.
TEST(XAdESOracle, PropsOfSignatures) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  // sed prints what follows "Time stamp: " and drops the rest of openssl's listing.
  std::string shown = test::RunTool("openssl ts -reply -token_in -text -in " +
                                    Q(test::XAdESDataPath("forms/ts0.tst")) + " | sed -n 's/^Time stamp: //p'");
  // date turns openssl's notation into the UTC form the probe prints. The milliseconds are fixed
  // text, so the fixture's time has to be a whole second.
  std::string genTime = test::Chomp(test::RunTool("date -u -d " + Q(test::Chomp(shown)) + " +%Y-%m-%dT%H:%M:%S.000Z"));
  // A form like 2026-01-02T03:04:05.000Z has 24 characters. If openssl or date failed the string
  // would be shorter, and the table below would be built on a wrong time.
  ASSERT_EQ(genTime.size(), 24u) << shown;
  // head must open the output exactly, which fixes the version and the form; line may stand
  // anywhere after it.
  struct Case {
    std::string file, head, line;
  };
  // The version of the signature and that of a property are printed separately and can differ:
  // form_E_BES is a 1.3.2 signature with a 1.4.1 property, and interleaved is a 1.4.1 one with
  // time-stamps read as 1.3.2. The last entry spans three lines to pin the document order, and
  // stops at "genTime=" because the second token has another time or is not compared here.
  const Case kCases[] = {
      {"xadesjs_signed.xml", "version 1.3.2\nform XAdES_E_EPES\nSigningTime 1.3.2 time=2026-01-02T03:04:05.000Z\n",
       "SignaturePolicyIdentifier 1.3.2 policy=urn:oid:1.2.3.4.5\n"},
      {"forms/form_T_v111.xml", "version 1.1.1\nform XAdES_T\n", "SignatureTimeStamp 1.1.1 genTime=" + genTime + "\n"},
      {"forms/form_XL_v122.xml", "version 1.2.2\nform XAdES_X_L\n", "RevocationValues 1.2.2 crls=1 ocsps=1 others=0\n"},
      {"forms/form_A_v132.xml", "version 1.3.2\nform XAdES_A\n", "CompleteRevocationRefs 1.3.2 crls=1 ocsps=1 others=0\n"},
      {"forms/form_E_BES.xml", "version 1.3.2\nform XAdES_BES\n", "CompleteCertificateRefsV2 1.4.1 certs=1\n"},
      {"forms/form_E_X_Long.xml", "version 1.3.2\nform XAdES_E_X_Long\n", "CertificateValues 1.3.2 certs=2 others=0\n"},
      {"forms/interleaved.xml", "version 1.4.1\nform XAdES_A\n",
       "SignatureTimeStamp 1.3.2 genTime=" + genTime + "\nCounterSignature 1.3.2 not verified\nSignatureTimeStamp 1.3.2 genTime="},
  };
  std::vector<test::ProbeCase> cases;
  for (const Case& c : kCases)
    cases.push_back({{"xades", "props", test::XAdESDataPath(c.file)}, TempPath("props_" + std::to_string(cases.size()))});
  std::vector<int> rc = test::ProbeBatch(cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string out = test::ReadText(cases[i].out);
    EXPECT_EQ(rc[i], 0) << kCases[i].file;
    EXPECT_EQ(out.substr(0, kCases[i].head.size()), kCases[i].head) << kCases[i].file << "\n" << out;
    EXPECT_NE(out.find(kCases[i].line), std::string::npos) << kCases[i].file << "\n" << out;
  }
}

// Returns the text after the first open up to the next close: Between("a=1\n", "a=", "\n") gives
// "1". A missing marker gives an empty string, the same as empty content, so callers print the
// source text when a comparison fails.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  size_t b = s.find(open);
  if (b == std::string::npos) return "";
  b += open.size();
  size_t e = s.find(close, b);
  return e == std::string::npos ? "" : s.substr(b, e - b);
}

// "C = SK, O = Ovik, CN = X" as the XML text form "CN=X, O=Ovik, C=SK".
std::string OpensslNameAsXML(std::string line) {
  std::vector<std::string> parts;
  // A comma is taken as the end of a part, so this suits names whose values contain none.
  for (std::string p : SplitString(line, ',')) {
    // Splitting "C = SK, O = Ovik" leaves a blank before "O", which must go before the key and
    // value are joined.
    p = Trim(p);
    size_t eq = p.find(" = ");
    if (eq != std::string::npos) p = p.substr(0, eq) + "=" + p.substr(eq + 3);
    // Inserting at the front reverses the order, since openssl lists the country first and the XML
    // form lists it last.
    parts.insert(parts.begin(), p);
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Lets date parse openssl's notation and print it in UTC. The fraction is a literal ".000", as
// openssl shows whole seconds.
std::string OpensslTimeAsXML(const std::string& t) {
  return test::Chomp(test::RunTool("date -u -d " + Q(t) + " +%Y-%m-%dT%H:%M:%S.000Z"));
}

// CRLRef and OCSPRef agree with openssl on digest, issuer, times, number
// and responder.
TEST(XAdESOracle, RevocationReferencesAgainstOpenssl) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  for (const char* file : {"forms/crl.der", "forms/crl_big.der"}) {
    std::string path = test::XAdESDataPath(file);
    std::string ref = test::RunTool(kProbe + " xades ref crl " + Q(path));
    std::string digest = test::Chomp(test::RunTool("openssl dgst -sha256 -binary " + Q(path) + " | base64 -w0"));
    EXPECT_EQ(Between(ref, "xmldsig#\">", "</ds:DigestValue>"), digest) << ref;
    std::string shown = test::RunTool("openssl crl -inform DER -noout -issuer -lastupdate -crlnumber -in " + Q(path));
    // The search stops at the next '<' in place of a full closing tag, which is enough for
    // elements that hold plain text.
    EXPECT_EQ(Between(ref, "<xades:Issuer>", "<"), OpensslNameAsXML(Between(shown, "issuer=", "\n"))) << shown;
    EXPECT_EQ(Between(ref, "<xades:IssueTime>", "<"), OpensslTimeAsXML(Between(shown, "lastUpdate=", "\n")));
    std::string hex = Between(shown, "crlNumber=0x", "\n");
    // openssl prints the CRL number in hexadecimal and the XML holds it in decimal. Python
    // converts it because its integers have no size limit, whereas a CRL number may exceed 64
    // bits.
    std::string decimal = test::Chomp(test::RunTool("/usr/bin/python3 -c 'print(int(\"" + hex + "\", 16))'"));
    EXPECT_EQ(Between(ref, "<xades:Number>", "<"), decimal) << shown;
  }
  for (const char* file : {"forms/ocsp.der", "forms/ocsp_key.der"}) {
    std::string path = test::XAdESDataPath(file);
    std::string ref = test::RunTool(kProbe + " xades ref ocsp " + Q(path) + " --by-key");
    std::string digest = test::Chomp(test::RunTool("openssl dgst -sha256 -binary " + Q(path) + " | base64 -w0"));
    EXPECT_EQ(Between(ref, "xmldsig#\">", "</ds:DigestValue>"), digest) << ref;
    std::string shown = test::RunTool("openssl ocsp -noverify -resp_text -respin " + Q(path));
    std::string responder = Trim(Between(shown, "Responder Id: ", "\n"));
    // openssl shows a responder either as a name or as a key hash in hex. A name contains "=", a
    // hash does not, so this picks which of ByName and ByKey must be present. The probe is passed
    // --by-key in both cases.
    if (responder.find('=') != std::string::npos) {
      EXPECT_EQ(Between(ref, "<xades:ByName>", "<"), OpensslNameAsXML(responder)) << shown;
    } else {
      // The hash has to go from hex to bytes to base64, because ByKey holds base64.
      std::string b64 = test::Chomp(test::RunTool(
          "/usr/bin/python3 -c 'import base64; print(base64.b64encode(bytes.fromhex(\"" + responder + "\")).decode())'"));
      EXPECT_EQ(Between(ref, "<xades:ByKey>", "<"), b64) << shown;
    }
    EXPECT_EQ(Between(ref, "<xades:ProducedAt>", "<"), OpensslTimeAsXML(Trim(Between(shown, "Produced At: ", "\n"))));
  }
}

// The message imprint (hex) of the request tsq makes for KIND, as openssl
// reads it; empty when the probe fails.
std::string TsqImprint(const std::string& path, const std::string& kind, const std::string& tsq) {
  // The probe writes the request to the file tsq, which openssl then reads. The caller names that
  // file and removes it afterwards.
  int status = 0;
  test::RunTool(kProbe + " xades tsq " + Q(path) + " " + kind + " > " + Q(tsq), &status);
  if (status != 0) return "";
  // openssl prints the imprint as a hex dump with 16 bytes to a row. The pipeline keeps those
  // rows, cuts the offset and the character column, removes blanks and dashes and joins the rest.
  // A SHA-256 imprint fills two rows and comes out as 64 characters.
  return test::Chomp(test::RunTool(
      "openssl ts -query -in " + Q(tsq) + " -text 2>/dev/null | sed -n '/Message data/,/Policy/p' | "
      "grep -E '^ +[0-9a-f]{4} -' | sed 's/^ *[0-9a-f]* - //; s/   .*$//; s/[ -]//g' | tr -d '\\n'"));
}

// The request for a signature time-stamp carries the SHA-256 of lxml's
// canonical form of ds:SignatureValue, on signatures of several versions
// and one written by xadesjs.
TEST(XAdESOracle, SignatureTimeStampRequestImprint) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version")) GTEST_SKIP() << "no lxml or openssl";
  const std::string tsq = TempPath("sig.tsq");
  for (const char* file : {"xadesjs_signed.xml", "forms/form_C_v111.xml", "forms/form_C_v122.xml",
                           "forms/form_C_v132.xml"}) {
    const std::string path = test::XAdESDataPath(file);
    const std::string imprint = TsqImprint(path, "signature", tsq);
    // lxml finds the first SignatureValue, canonicalizes it with its default inclusive method and
    // hashes the result, which gives a value independent of the probe.
    std::string expected = test::Chomp(test::RunTool(
        "/usr/bin/python3 -c 'import hashlib, sys; from lxml import etree; "
        "sv = etree.parse(sys.argv[1]).find(\".//{http://www.w3.org/2000/09/xmldsig#}SignatureValue\"); "
        "print(hashlib.sha256(etree.tostring(sv, method=\"c14n\")).hexdigest())' " + Q(path)));
    EXPECT_EQ(imprint, expected) << file;
    // Two failed tools would both return an empty string and compare as equal. The length check
    // rules that out.
    EXPECT_EQ(imprint.size(), 64u) << file;
  }
  std::remove(tsq.c_str());
}

// What an archive time-stamp covers, as tsq digests it, against an lxml
// reading of the standard (lxml_archive_digest.py): 1.3.2 signatures of
// two forms and a 1.4.1 one with TimeStampValidationData.
TEST(XAdESOracle, ArchiveTimeStampRequestImprint) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version")) GTEST_SKIP() << "no lxml or openssl";
  const std::string tsq = TempPath("archive.tsq");
  const std::string script = std::string(OVIK_SOURCE_DIR) + "/tests/xml/xades/lxml_archive_digest.py";
  // The flag is true for the 1.4.1 signature and makes the script apply that version's rules.
  for (auto [file, v141] : {std::pair{"forms/form_A_v132.xml", false}, {"forms/form_XL_v132.xml", false},
                            {"forms/form_E_A.xml", true}}) {
    const std::string path = test::XAdESDataPath(file);
    const std::string imprint = TsqImprint(path, "archive", tsq);
    std::string expected = test::Chomp(
        test::RunTool("/usr/bin/python3 " + Q(script) + " " + Q(path) + (v141 ? " --v141" : "")));
    // As above, the length shows that the equality below is not one of two empty strings.
    EXPECT_EQ(imprint.size(), 64u) << file;
    EXPECT_EQ(imprint, expected) << file;
  }
  std::remove(tsq.c_str());
}

// A signature time-stamp added to a signature xadesjs made, with a token
// from openssl ts: the token verifies over lxml's SignatureValue digest and
// the signature still verifies with xmlsec1.
TEST(XAdESOracle, AddedSignatureTimeStampVerifies) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version") || !Have("xmlsec1 --version"))
    GTEST_SKIP() << "no lxml, openssl or xmlsec1";
  const std::string tsa = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp";
  const std::string serial = TempPath("serial"), out = TempPath("stamped.xml"), tok = TempPath("tok.der");
  // openssl takes the serial number of a token from a file and writes the next one back. A
  // temporary file, handed over in TSA_SERIAL, lets the test run without changing the shared test
  // data.
  std::ofstream(serial) << "0300\n";
  const std::string source = test::XAdESDataPath("xadesjs_signed.xml");
  int status = 0;
  // The command changes into the TSA directory because the configuration, certificate and key are
  // named relative to it. The probe, source and output paths must therefore be valid from there
  // too. The TSA command reads the request from its standard input and answers on its standard
  // output.
  test::RunTool("cd " + Q(tsa) + " && TSA_SERIAL=" + Q(serial) + " " + kProbe + " xades add-timestamp " + Q(source) +
                    " signature --tsa-cmd 'openssl ts -reply -config tsa.cnf -queryfile /dev/stdin -signer tsa.pem "
                    "-inkey tsa.key 2>/dev/null' > " + Q(out),
                &status);
  ASSERT_EQ(status, 0);
  // One script does two jobs on the stamped file: it writes the decoded token to tok and prints
  // the digest of SignatureValue. The {*} in the paths matches any namespace, so the XAdES version
  // does not matter.
  const std::string digest = test::Chomp(test::RunTool(
      "/usr/bin/python3 -c 'import base64, hashlib, sys; from lxml import etree; t = etree.parse(sys.argv[1]); "
      "open(sys.argv[2], \"wb\").write(base64.b64decode(t.find(\".//{*}SignatureTimeStamp/{*}EncapsulatedTimeStamp\").text)); "
      "sv = t.find(\".//{http://www.w3.org/2000/09/xmldsig#}SignatureValue\"); "
      "print(hashlib.sha256(etree.tostring(sv, method=\"c14n\")).hexdigest())' " + Q(out) + " " + Q(tok)));
  ASSERT_EQ(digest.size(), 64u);
  // The digest comes from lxml and not from the token, so success ties the token to this
  // SignatureValue as well as to the test CA.
  test::RunTool("openssl ts -verify -token_in -in " + Q(tok) + " -digest " + digest + " -CAfile " + Q(tsa + "/ca.pem") +
                    " -untrusted " + Q(tsa + "/tsa.pem") + " 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  // xmlsec1 has no schema that declares Id as an identifier. Without --id-attr it could not
  // resolve the signature's reference to SignedProperties.
  test::RunTool("xmlsec1 --verify --pubkey-cert-pem " + Q(test::XAdESDataPath("leaf.pem")) +
                    " --id-attr:Id SignedProperties " + Q(out) + " 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  for (const std::string& f : {serial, out, tok}) std::remove(f.c_str());
}


std::string ChainPath(const std::string& name) { return test::XAdESDataPath("chain/" + name); }

// The request for an AllDataObjectsTimeStamp digests the data of the
// references other than the one to SignedProperties, as lxml reads them.
TEST(XAdESOracle, AllDataObjectsTimeStampRequestImprint) {
  if (!Have("/usr/bin/python3 -c 'import lxml'") || !Have("openssl version")) GTEST_SKIP() << "no lxml or openssl";
  const std::string tsq = TempPath("all.tsq");
  const std::string path = ChainPath("signed_good.xml");
  const std::string imprint = TsqImprint(path, "alldataobjects", tsq);
  // The script is the one used for archive time-stamps; --data-objects switches it to the signed
  // data references.
  std::string expected = test::Chomp(test::RunTool("/usr/bin/python3 " +
                                                   Q(std::string(OVIK_SOURCE_DIR) + "/tests/xml/xades/lxml_archive_digest.py") +
                                                   " " + Q(path) + " --data-objects"));
  EXPECT_EQ(imprint.size(), 64u);
  EXPECT_EQ(imprint, expected);
  std::remove(tsq.c_str());
}

// xades chain on an openssl-made PKI (root, intermediate, signer, two CRLs,
// an offline OCSP response) agrees with openssl verify, and lists each
// item it used once.
TEST(XAdESOracle, ChainAgreesWithOpensslVerify) {
  if (!Have("openssl version")) GTEST_SKIP() << "no openssl";
  const std::string crls = TempPath("crls.pem");
  // The option -CRLfile takes a single file, so both DER lists are converted to PEM and written
  // one after the other.
  test::RunTool("(openssl crl -inform DER -in " + Q(ChainPath("root.crl")) + "; openssl crl -inform DER -in " +
                Q(ChainPath("int.crl")) + ") > " + Q(crls));
  // An empty outcome means that no particular text is expected, and the case just has to agree
  // with openssl. This is used where the intermediate is the sole trusted certificate.
  struct Case {
    const char* signer;
    const char* trusted;
    const char* outcome;
  };
  for (const Case& c : {Case{"good", "root.pem", "2 VALID"}, Case{"revoked", "root.pem", "0 INVALID"},
                        Case{"good", "int.pem", ""}}) {
    SCOPED_TRACE(std::string(c.signer) + " " + c.trusted);
    int status = 0;
    // -crl_check_all checks revocation along the chain and not just for the signer, which is why
    // the lists of both issuers are supplied.
    test::RunTool("openssl verify -crl_check_all -CRLfile " + Q(crls) + " -CAfile " + Q(ChainPath(c.trusted)) +
                      " -untrusted " + Q(ChainPath("int.pem")) + " " + Q(ChainPath(std::string(c.signer) + ".pem")) +
                      " 2>&1",
                  &status);
    // The probe gets the same certificates and lists as openssl, plus an OCSP response that
    // matches the signer.
    std::string out = test::RunTool(kProbe + " xades chain " + Q(ChainPath(std::string("signed_") + c.signer + ".xml")) +
                                    " --trusted " + Q(ChainPath(c.trusted)) + " --known " + Q(ChainPath("int.pem")) +
                                    " --crl " + Q(ChainPath("root.crl")) + " --crl " + Q(ChainPath("int.crl")) +
                                    " --ocsp " + Q(ChainPath(std::string("ocsp_") + c.signer + ".der")));
    std::vector<std::string> lines = SplitString(out, '\n');
    // The first two lines hold the signer and the outcome. This check also makes begin() + 2 below
    // valid.
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], std::string("signer C = SK, O = Ovik, CN = ") + (c.signer == std::string("good") ? "Good" : "Revoked") +
                            " Signer");
    // openssl accepts exactly when the outcome is 2.
    EXPECT_EQ(status == 0, lines[1].rfind("outcome 2 ", 0) == 0) << out;
    if (*c.outcome) { EXPECT_EQ(lines[1].rfind(std::string("outcome ") + c.outcome, 0), 0u) << out; }
    std::vector<std::string> used(lines.begin() + 2, lines.end());
    // Drops the empty strings that splitting leaves, such as the one after the final newline, as
    // two of them would look like a repeated item.
    used.erase(std::remove(used.begin(), used.end(), std::string()), used.end());
    std::vector<std::string> unique = used;
    std::sort(unique.begin(), unique.end());
    // Sorting puts equal lines side by side. std::unique returns the end iterator exactly when it
    // has nothing to remove, so any item listed twice fails here.
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << out;
    if (std::string(c.trusted) == "root.pem") {
      for (const char* crl : {"root.crl", "int.crl"}) {
        // The probe identifies a list by its hash, so the file is hashed with sha256sum and looked
        // for in the output.
        std::string hash = test::Chomp(test::RunTool("sha256sum " + Q(ChainPath(crl)) + " | cut -d' ' -f1"));
        EXPECT_NE(out.find("sha256=" + hash), std::string::npos) << crl << "\n" << out;
      }
      EXPECT_NE(out.find("certificate C = SK, O = Ovik, CN = Ovik Chain Root"), std::string::npos) << out;
    }
  }
  std::remove(crls.c_str());
}

// A counter-signature made by the probe verifies with xmlsec1 on its own
// ds:Signature, and the countersigned signature still verifies.
TEST(XAdESOracle, CounterSignatureVerifiesWithXmlsec) {
  if (!Have("xmlsec1 --version")) GTEST_SKIP() << "no xmlsec1";
  const std::string out = TempPath("countersigned.xml");
  int status = 0;
  test::RunTool(kProbe + " xades countersign " + Q(ChainPath("signed_good.xml")) + " " + Q(ChainPath("good.pem")) +
                    " " + Q(ChainPath("good.key")) + " > " + Q(out),
                &status);
  ASSERT_EQ(status, 0);
  // Shared by both runs: the root is trusted, and the intermediate merely helps to build the
  // chain.
  const std::string trust = " --trusted-pem " + Q(ChainPath("root.pem")) + " --untrusted-pem " + Q(ChainPath("int.pem"));
  // The node path selects the signature nested in CounterSignature, as xmlsec1 would otherwise
  // take the first one in the document. What it signs is the outer SignatureValue, so that is the
  // element whose Id has to be declared.
  test::RunTool("xmlsec1 --verify" + trust + " --id-attr:Id SignatureValue --node-xpath "
                "\"//*[local-name()='CounterSignature']/*[local-name()='Signature']\" " + Q(out) + " 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  // This run takes the outer signature, whose reference leads to SignedProperties, and shows that
  // adding the unsigned property did not disturb it.
  test::RunTool("xmlsec1 --verify" + trust + " --id-attr:Id SignedProperties " + Q(out) + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  std::remove(out.c_str());
}

// Validation data added by the probe to a signature xmlsec1 verifies: the
// signature still verifies, the properties come in the standard's order,
// and the embedded CRLs and OCSP response are the files' bytes.
TEST(XAdESOracle, AddedValidationDataKeepsTheSignature) {
  if (!Have("xmlsec1 --version") || !Have("/usr/bin/python3 -c 'import lxml'")) GTEST_SKIP() << "no xmlsec1 or lxml";
  const std::string out = TempPath("with_data.xml");
  int status = 0;
  // --refs and --values together ask for the references and the full data, which is why four
  // properties are expected below.
  test::RunTool(kProbe + " xades add-validation-data " + Q(ChainPath("signed_good.xml")) + " --refs --values --trusted " +
                    Q(ChainPath("root.pem")) + " --known " + Q(ChainPath("int.pem")) + " --crl " +
                    Q(ChainPath("root.crl")) + " --crl " + Q(ChainPath("int.crl")) + " --ocsp " +
                    Q(ChainPath("ocsp_good.der")) + " > " + Q(out),
                &status);
  ASSERT_EQ(status, 0);
  test::RunTool("xmlsec1 --verify --trusted-pem " + Q(ChainPath("root.pem")) + " --untrusted-pem " +
                    Q(ChainPath("int.pem")) + " --id-attr:Id SignedProperties " + Q(out) + " 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  std::string props = test::RunTool(kProbe + " xades props " + Q(out));
  // The four lines are searched for as one text, so the order is checked and nothing may stand
  // between them. The two lists and one response match the --crl and --ocsp options given above.
  EXPECT_NE(props.find("CompleteCertificateRefs 1.3.2 certs=2\nCompleteRevocationRefs 1.3.2 crls=2 ocsps=1 others=0\n"
                       "CertificateValues 1.3.2 certs=2 others=0\nRevocationValues 1.3.2 crls=2 ocsps=1 others=0"),
            std::string::npos)
      << props;
  // Decodes the embedded values and hashes them. The hashes are sorted because the comparison is
  // about content, not about the order in the document.
  std::string embedded = test::RunTool(
      "/usr/bin/python3 -c 'import base64, hashlib, sys; from lxml import etree; t = etree.parse(sys.argv[1]); "
      "print(\" \".join(sorted(hashlib.sha256(base64.b64decode(e.text)).hexdigest() for e in "
      "t.iter(\"{*}EncapsulatedCRLValue\", \"{*}EncapsulatedOCSPValue\"))))' " + Q(out));
  // Builds the same blank-separated, sorted list from the files. tr leaves a blank at the end,
  // which Trim removes.
  std::string files = test::RunTool("sha256sum " + Q(ChainPath("root.crl")) + " " + Q(ChainPath("int.crl")) + " " +
                                    Q(ChainPath("ocsp_good.der")) + " | cut -d' ' -f1 | sort | tr '\\n' ' '");
  EXPECT_EQ(test::Chomp(embedded), test::Chomp(Trim(files)));
  std::remove(out.c_str());
}

}  // namespace
}  // namespace ovik
