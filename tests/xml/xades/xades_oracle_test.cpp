// Cross-checks through ovik-probe: saved elements against lxml's exclusive
// canonical form of the fixture, xmllint, openssl's digests and ASN.1 view
// of certificates, and the version a loader is made for.
#include <gtest/gtest.h>

#include <unistd.h>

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

std::string Q(const std::string& s) { return "'" + s + "'"; }

bool Have(const char* check) { return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0; }

std::string TempPath(const std::string& leaf) {
  return testing::TempDir() + "/ovik_xades_" + std::to_string(getpid()) + "_" + leaf;
}

struct Element {
  std::string file, name, ns;
};

// Every XAdES element of the fixtures the probe loads, with its namespace.
const std::vector<Element>& Elements() {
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
  std::vector<size_t> element;
  for (size_t i = 0; i < elements.size(); ++i) {
    ASSERT_FALSE(want[i].empty()) << elements[i].file << " " << elements[i].name;
    for (std::string version : {std::string(), std::string("1.4.1")}) {
      if (!version.empty() && (elements[i].ns == kNS111 || elements[i].ns == kNS122)) continue;
      cases.push_back(ElementCase(elements[i], version, std::to_string(i) + "_" + version + ".xml"));
      element.push_back(i);
    }
  }
  std::vector<int> rc = test::ProbeBatch(cases);
  std::string files;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Element& e = elements[element[k]];
    std::string what = e.file + " " + e.name + " " + (cases[k].args.size() > 4 ? cases[k].args[5] : "");
    EXPECT_EQ(rc[k], 0) << what << ": " << test::ReadText(cases[k].out + ".err");
    EXPECT_EQ(test::ReadText(cases[k].out), want[element[k]]) << what;
    files += " " + Q(cases[k].out);
  }
  int status = 0;
  std::string lint = test::RunTool("xmllint --noout" + files + " 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
}

// An element loaded into the object of a version with another namespace
// fails with 725009 naming what was expected.
TEST(XAdESOracle, ElementsOfOneVersionRefuseAnother) {
  const std::map<std::string, std::string> kPrefix = {
      {"1.1.1", "xades_v111"}, {"1.2.2", "xades_v122"}, {"1.3.2", "xades_v132"}, {"1.4.1", "xades_v132"}};
  const std::map<std::string, std::string> kNamespace = {
      {"1.1.1", kNS111}, {"1.2.2", kNS122}, {"1.3.2", kNS132}, {"1.4.1", kNS132}};
  std::vector<test::ProbeCase> cases;
  std::vector<std::string> expected;
  for (const Element& e : Elements()) {
    for (const auto& [version, ns] : kNamespace) {
      bool v141Element = e.ns == kNS141 && version == "1.4.1";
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
    EXPECT_NE(err.find(expected[k]), std::string::npos) << what << ": " << err;
    refused += rc[k] != 0;
  }
  EXPECT_GT(refused, 100);
}

TEST(XAdESOracle, EncapsulatedTimeStampIsTheToken) {
  int status = 0;
  std::string saved = test::RunTool(kProbe + " xades element " + Q(test::XAdESDataPath("xades_v111.xml")) +
                                    " EncapsulatedTimeStamp", &status);
  ASSERT_EQ(status, 0);
  size_t open = saved.find('>'), close = saved.rfind('<');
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
    std::string want = test::Chomp(
        test::RunTool("openssl x509 -in " + Q(leaf) + " -outform DER | openssl dgst -" + digest + " -binary | base64 -w0"));
    std::string got = test::RunTool(kProbe + " xades certid " + Q(leaf) + " --digest " + digest);
    EXPECT_NE(got.find("DigestValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" + want + "<"), std::string::npos)
        << digest << ": " << got;
  }
  std::string v2 = test::RunTool(kProbe + " xades certid " + Q(leaf) + " --v2");
  size_t b = v2.find("<xades:IssuerSerialV2>"), e = v2.find("</xades:IssuerSerialV2>");
  ASSERT_NE(b, std::string::npos) << v2;
  b += 22;
  std::string der = TempPath("issuer_serial.der");
  std::ofstream(der, std::ios::binary) << StringOf(Base64DecodeTolerant(v2.substr(b, e - b)));
  std::string parsed = test::RunTool("openssl asn1parse -inform DER -in " + Q(der));
  std::string shown = test::RunTool("openssl x509 -in " + Q(leaf) + " -noout -issuer -serial");
  EXPECT_NE(shown.find("issuer=C = SK, O = Ovik, CN = Ovik XAdES Test CA"), std::string::npos) << shown;
  EXPECT_NE(shown.find("serial=80AB12"), std::string::npos) << shown;
  for (const char* part : {"cont [ 4 ]", ":countryName", ":SK", ":organizationName", ":Ovik", ":commonName",
                           ":Ovik XAdES Test CA", "INTEGER           :80AB12"})
    EXPECT_NE(parsed.find(part), std::string::npos) << part << "\n" << parsed;

  for (const char* file : {"xades_v111.xml", "xades_v122.xml", "xades_v132.xml", "xades_v141.xml", "xadesjs_signed.xml"}) {
    int status = 0;
    std::string m = test::RunTool(kProbe + " xades certid-match " + Q(test::XAdESDataPath(file)) + " " + Q(leaf), &status);
    EXPECT_EQ(m, "match 0\n") << file;
    m = test::RunTool(kProbe + " xades certid-match " + Q(test::XAdESDataPath(file)) + " " +
                          Q(test::XAdESDataPath("other.pem")),
                      &status);
    EXPECT_EQ(m, "no match\n") << file;
    EXPECT_NE(status, 0);
  }
}

}  // namespace
}  // namespace ovik
