// Damaged and unsigned additions to signatures xmlsec1 made, through every
// front end: `dsig verify`, `xades verify`, `xades props`, the verifying
// component (`comp xades-verify`) and `asic verify` of the same signature
// in an ASiC-E container. An unsigned value that does not decode (a
// time-stamp token that is no token among them), an unsigned element the
// model does not read, or a signed one of another namespace is left out and
// named by every front end, and each gives the form and verdict it gives
// without it; a signed property whose data does not decode, or a signed
// element of the signature's namespace that is no property read there,
// fails its signature with the reason; properties without
// SignedProperties that a reference covers make no XAdES signature, and
// SignedProperties that no reference covers a signature that the front
// ends taking XAdES signatures find not valid. Entries of other kinds
// (other certificates, values, references) are never read.
// xmlsec1, the peer beside each row, knows no
// qualifying properties: it verifies every row, damaged or not, as what
// is signed holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/xml/xades/xades_test_util.h"

namespace ovik::test {
namespace {

namespace fs = std::filesystem;

const std::string kXAdES = "http://uri.etsi.org/01903/v1.3.2#";
const std::string kSecondQualifyingProperties = "a second QualifyingProperties";

std::string Q(const std::string& s) { return "'" + s + "'"; }

std::string Text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The Base64 body of a PEM file, or of a DER file's bytes.
std::string Base64Of(const std::string& path, bool pem) {
  if (!pem) return Chomp(RunTool("base64 -w0 " + Q(path)));
  const std::string t = Text(path);
  const size_t from = t.find('\n', t.find("-----BEGIN")) + 1;
  std::string b = t.substr(from, t.find("-----END") - from);
  b.erase(std::remove(b.begin(), b.end(), '\n'), b.end());
  return b;
}

struct Scratch {
  explicit Scratch(const std::string& name = "rows")
      : dir(fs::temp_directory_path() / ("ovik_xades_front_ends_" + std::to_string(::getpid()) + "_" + name)) {
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path dir;
};

// A signature of the leaf key, made by xmlsec1, over the Object "doc"
// beside it (or, in a container, over doc.txt) and, unless plain, over
// SignedProperties naming the leaf certificate, whose signed signature
// properties end with signedExtra (when it closes them itself, what follows
// lies beside them in the SignedProperties). With uncovered the reference
// typed SignedProperties covers the document instead. The signing time is
// signingTime where given; signingCertificate, where given, makes the
// signed SigningCertificate of the one naming the leaf.
std::string SignWithXmlsec1(const fs::path& dir, bool container, bool plain, const std::string& signedExtra,
                            bool uncovered = false, const std::string& signingTime = "",
                            const std::function<std::string(const std::string&)>& signingCertificate = nullptr) {
  const std::string leaf = XAdESDataPath("leaf.pem");
  static const std::string digest =
      Chomp(RunTool("openssl x509 -in " + Q(leaf) + " -outform DER | openssl dgst -sha256 -binary | base64 -w0"));
  static const std::string serial = [&] {
    const std::string hex = Chomp(RunTool("openssl x509 -in " + Q(leaf) + " -noout -serial"));
    return std::to_string(std::stoull(hex.substr(hex.find('=') + 1), nullptr, 16));
  }();
  static const std::string issuer = [&] {
    const std::string line = Chomp(RunTool("openssl x509 -in " + Q(leaf) + " -noout -issuer -nameopt RFC2253"));
    return line.substr(line.find('=') + 1);
  }();
  const std::string c14n = "<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
                           "</ds:Transforms>";
  const std::string sha256 = "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>";
  std::string references = container ? "<ds:Reference URI=\"doc.txt\">" + sha256 + "<ds:DigestValue/></ds:Reference>"
                                     : "<ds:Reference URI=\"#doc\">" + c14n + sha256 + "<ds:DigestValue/></ds:Reference>";
  std::string objects = container ? "" : "<ds:Object Id=\"doc\">document for the front ends</ds:Object>";
  if (!plain) {
    const std::string covered = !uncovered ? "#SP" : container ? "doc.txt" : "#doc";
    references += "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"" + covered + "\">" +
                  (container && uncovered ? "" : c14n) + sha256 + "<ds:DigestValue/></ds:Reference>";
    objects += "<ds:Object><xades:QualifyingProperties xmlns:xades=\"" + kXAdES +
               "\" Target=\"#S\"><xades:SignedProperties Id=\"SP\"><xades:SignedSignatureProperties>"
               "<xades:SigningTime>" +
               (signingTime.empty() ? std::string("2026-12-01T10:00:00Z") : signingTime) +
               "</xades:SigningTime>";
    const std::string certificate = "<xades:SigningCertificate><xades:Cert><xades:CertDigest>" + sha256 +
                                    "<ds:DigestValue>" + digest +
                                    "</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>" +
                                    issuer + "</ds:X509IssuerName><ds:X509SerialNumber>" + serial +
                                    "</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate>";
    objects += (signingCertificate ? signingCertificate(certificate) : certificate) + signedExtra +
               (signedExtra.find("</xades:SignedSignatureProperties>") == std::string::npos
                    ? "</xades:SignedSignatureProperties>"
                    : "") +
               "</xades:SignedProperties></xades:QualifyingProperties></ds:Object>";
  }
  std::string signature =
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S\"><ds:SignedInfo>"
      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256\"/>" +
      references + "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>" + objects +
      "</ds:Signature>";
  if (container)
    signature = "<asic:XAdESSignatures xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\">" + signature +
                "</asic:XAdESSignatures>";
  std::ofstream(dir / "template.xml", std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << signature;
  int status = -1;
  const std::string out = RunTool("cd " + Q(dir) + " && xmlsec1 --sign --privkey-pem " +
                                      Q(XAdESDataPath("leaf.key") + "," + leaf) + " --id-attr:Id " +
                                      Q(kXAdES + ":SignedProperties") + " --output signed.xml template.xml 2>&1",
                                  &status);
  EXPECT_EQ(status, 0) << out;
  return Text((dir / "signed.xml").string());
}

// The signature with properties appended: unsigned signature properties
// into its QualifyingProperties (or, starting with an Unsigned element, the
// content of its UnsignedProperties; starting with an UnsignedProperties,
// or a SignedProperties, content added to the QualifyingProperties itself; starting with a
// ds:Object, an Object added to the signature, with first before the one
// holding the QualifyingProperties), or, for a plain one, the content of a
// QualifyingProperties of their own in a new Object.
std::string Append(std::string signedText, bool plain, const std::string& properties, bool first = false) {
  if (properties.empty()) return signedText;
  if (properties.starts_with("<ds:Object")) {
    const size_t held = signedText.find("<ds:Object><xades:QualifyingProperties");
    return signedText.insert(first && held != std::string::npos ? held : signedText.rfind("</ds:Signature>"),
                             properties);
  }
  if (!plain && (properties.starts_with("<xades:UnsignedProperties") || properties.starts_with("<xades:SignedProperties")))
    return signedText.insert(signedText.rfind("</xades:QualifyingProperties>"), properties);
  if (plain) {
    const size_t at = signedText.rfind("</ds:Signature>");
    return signedText.insert(at, "<ds:Object><xades:QualifyingProperties xmlns:xades=\"" + kXAdES +
                                     "\" Target=\"#S\">" + properties + "</xades:QualifyingProperties></ds:Object>");
  }
  const bool whole = properties.starts_with("<xades:Unsigned");
  const std::string unsignedProperties =
      "<xades:UnsignedProperties>" +
      (whole ? properties
             : "<xades:UnsignedSignatureProperties>" + properties + "</xades:UnsignedSignatureProperties>") +
      "</xades:UnsignedProperties>";
  return signedText.insert(signedText.rfind("</xades:QualifyingProperties>"), unsignedProperties);
}

// xmlsec1, the peer, verifies the signature (in the scratch directory dir).
void ExpectXmlsec1Verifies(const fs::path& dir, const std::string& signature) {
  std::ofstream(dir / "peer.xml", std::ios::binary) << signature;
  int status = -1;
  const std::string peer = RunTool("xmlsec1 --verify --trusted-pem " + Q(XAdESDataPath("ca.pem")) + " --id-attr:Id " +
                                       Q(kXAdES + ":SignedProperties") + " " + Q((dir / "peer.xml").string()) + " 2>&1",
                                   &status);
  EXPECT_EQ(status, 0) << peer;
}

// What each front end says of a signature: the lines that give its form
// and verdict, and everything it printed.
struct Said {
  std::string verdicts, all, comp, asic, report, container;
};

std::string Lines(const std::string& out, const std::regex& wanted) {
  std::string kept;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, wanted)) kept += line + "\n";
  return kept;
}

Said FrontEnds(const fs::path& dir, const std::string& standalone, const std::string& signatures) {
  const std::string probe = OVIK_PROBE_PATH, file = (dir / "sig.xml").string(), ca = XAdESDataPath("ca.pem");
  std::ofstream(file, std::ios::binary) << standalone;
  std::ofstream(dir / "signatures.xml", std::ios::binary) << signatures;
  RunTool("cd " + Q(dir) + " && rm -f c.asice && python3 -c \"import zipfile\n"
          "with zipfile.ZipFile('c.asice', 'w') as z:\n"
          "  z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.etsi.asic-e+zip')\n"
          "  z.write('doc.txt', 'doc.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
          "  z.write('signatures.xml', 'META-INF/signatures.xml', compress_type=zipfile.ZIP_DEFLATED)\"");
  auto run = [&](const std::string& args) { return RunTool(probe + " " + args + " 2>&1; echo exit $?"); };
  const std::string dsig = run("dsig verify " + Q(file));
  const std::string xades = run("xades verify " + Q(file) + " --trusted " + Q(ca));
  const std::string props = run("xades props " + Q(file));
  const std::string comp = run("comp xades-verify " + Q(file) + " --offline --trusted " + Q(ca));
  const std::string asic = run("asic verify " + Q((dir / "c.asice").string()) + " --offline --no-revocation --trust " +
                               Q(ca));
  // The container's own verdict of its signature, without the component.
  const std::string list = run("asic list " + Q((dir / "c.asice").string()));
  // The application's report of the container: its signature's log.
  const std::string page = run("app report --doc " + Q((dir / "c.asice").string()));
  Said s;
  s.verdicts = "dsig verify: " + Lines(dsig, std::regex("^exit")) +
               "xades verify: " + Lines(xades, std::regex("^(version|form|outcome|exit)")) +
               "xades props: " + Lines(props, std::regex("^(version|form|exit)")) +
               "comp xades-verify: " + Lines(comp, std::regex("^(XAdES=|XAdESForm=|Verdict=|exit)")) +
               "asic verify: " + std::regex_replace(Lines(asic, std::regex("^(signature 0 type|AllSignatures)")),
                                                    std::regex(" claimed .*"), "");
  s.all = dsig + xades + props + comp + asic;
  s.comp = comp;
  s.asic = asic;
  s.container = Lines(list, std::regex("^(signature |exit)"));
  const size_t log = page.find("<dt>Validation Log Sig</dt>\r\n<dd><code>");
  s.report = log == std::string::npos ? std::string() : page.substr(log, page.find("</code>", log) - log);
  EXPECT_NE(page.find("<dt>Signature Type</dt>"), std::string::npos) << page;
  // xades props gives the version and form xades verify gives, where it reads the properties.
  const std::regex versionAndForm("^(version|form) ");
  if (const std::string shown = Lines(props, versionAndForm); !shown.empty()) {
    EXPECT_EQ(shown, Lines(xades, versionAndForm)) << props << xades;
  }
  return s;
}

// The rows of the damaged-additions tests. Each row is signed twice by
// xmlsec1, with and without its damaged part, and taken through every
// front end.
struct DamagedRow {
    const char* what;
    bool plain;
    // Signed signature properties, and unsigned ones, with and without
    // the damaged part.
    std::string signedDamaged, signedWithout, damaged, without;
    std::string form;   // xades verify's form without the damaged part, where the rule fixes it
    std::string named;  // how the front ends that name what they leave out name it
    // The signed part is one the model does not read: left out and named,
    // the verdicts unchanged.
    bool signedLeftOut = false;
    // The reference typed SignedProperties covers the document, not them.
    bool uncovered = false;
    // A line xades props shows of what it read.
    std::string shown = {};
    // The added Object comes before the one holding the properties.
    bool first = false;
    // The signature holds SignedProperties that no reference covers.
    bool signedPropertiesUnsigned = false;
    // The signed signing time, with the damage.
    std::string signingTime = {};
};

bool HaveDamageTools() {
  int have = -1;
  RunTool("xmlsec1 --version && openssl version && python3 -c 'import zipfile' >/dev/null 2>&1", &have);
  return have == 0;
}

// The table, with the tokens and certificates its rows hold: made once.
const std::vector<DamagedRow>& DamagedRows() {
  static const std::vector<DamagedRow> table = [] {
    Scratch scratch("material");
    const fs::path& dir = scratch.dir;
    std::ofstream(dir / "doc.txt", std::ios::binary) << "document for the front ends\n";
    const std::string ca = Base64Of(XAdESDataPath("ca.pem"), true);
    const std::string token = Base64Of(XAdESDataPath("token1.tst"), false);
    auto x = [](const std::string& name, const std::string& content) {
      return "<xades:" + name + ">" + content + "</xades:" + name + ">";
    };
    // Tokens that are no time-stamp token: a SignedData of other content,
    // and a genuine token cut short.
    const std::string notTSTInfo =
        Chomp(RunTool("openssl cms -sign -binary -nodetach -outform DER -in " + Q((dir / "doc.txt").string()) +
                      " -signer " + Q(XAdESDataPath("leaf.pem")) + " -inkey " + Q(XAdESDataPath("leaf.key")) +
                      " | base64 -w0"));
    const std::string truncated = Chomp(RunTool("head -c 100 " + Q(XAdESDataPath("token1.tst")) + " | base64 -w0"));
    // A genuine token with a byte after it; a token whose TSTInfo has a byte
    // after it; a time-stamp response that grants nothing.
    const std::string strayByte =
        Chomp(RunTool("{ cat " + Q(XAdESDataPath("token1.tst")) + "; printf '\\0'; } | base64 -w0"));
    const std::string tstInfo = (dir / "tstinfo.der").string();
    RunTool("openssl cms -verify -noverify -binary -inform DER -in " + Q(XAdESDataPath("token1.tst")) + " -out " +
            Q(tstInfo) + " 2>/dev/null && printf '\\0' >> " + Q(tstInfo));
    const std::string tstInfoStrayByte =
        Chomp(RunTool("openssl cms -sign -binary -nodetach -outform DER -econtent_type 1.2.840.113549.1.9.16.1.4 -in " +
                      Q(tstInfo) + " -signer " + Q(XAdESDataPath("tsa.pem")) + " -inkey " + Q(XAdESDataPath("tsa.key")) +
                      " | base64 -w0"));
    const std::string rejected =
        Chomp(RunTool("base64 -w0 " + Q(std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/reply_rejected.tsr")));
    const std::string v141 = "xmlns:xadesv141=\"http://uri.etsi.org/01903/v1.4.1#\"";
    auto v141Stamp = [&](const std::string& name, const std::string& token) {
      return "<xadesv141:" + name + " " + v141 + ">" + x("EncapsulatedTimeStamp", token) + "</xadesv141:" + name + ">";
    };
    const std::string noCMS = "EncapsulatedTimeStamp 1 does not decode: it is no CMS SignedData";
    const std::string caValue = x("CertificateValues", x("EncapsulatedX509Certificate", ca));
    const std::string badC14n = "<ds:CanonicalizationMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                                "Algorithm=\"urn:no-such-c14n\"/>";
    const std::string ds = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
    // Certificate references of 1.4.1, as signers write them: the Cert in CertRefs.
    // With beside after the CertRefs.
    auto certRefsV2 = [&](const std::string& certRefs, const std::string& beside = "") {
      return "<xadesv141:CompleteCertificateRefsV2 " + v141 + "><xadesv141:CertRefs>" + certRefs +
             "</xadesv141:CertRefs>" + beside + "</xadesv141:CompleteCertificateRefsV2>";
    };
    const std::string certDigest =
        x("CertDigest", "<ds:DigestMethod " + ds + " Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>" +
                            "<ds:DigestValue " + ds + ">AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</ds:DigestValue>");
    const std::string certV2 = x("Cert", certDigest);
    auto certRefsV1 = [&](const std::string& certRefs, const std::string& beside = "") {
      return x("CompleteCertificateRefs", x("CertRefs", certRefs) + beside);
    };
    const std::string certV1 =
        x("Cert", certDigest + x("IssuerSerial", "<ds:X509IssuerName " + ds + ">CN=x</ds:X509IssuerName>"
                                                 "<ds:X509SerialNumber " + ds + ">1</ds:X509SerialNumber>"));
    auto ocspRefs = [&](const std::string& producedAt) {
      return x("OCSPRefs",
               x("OCSPRef", x("OCSPIdentifier", x("ResponderID", x("ByName", "CN=x")) + x("ProducedAt", producedAt))));
    };
    auto ocspRef = [&](const std::string& producedAt) { return x("CompleteRevocationRefs", ocspRefs(producedAt)); };
    // A counter-signature whose reference (naming the Object "doc") no
    // value verifies.
    auto counterSignature = [&](const std::string& before, const std::string& uri, const std::string& digest) {
      return x("CounterSignature",
               before + "<ds:Signature " + ds + "><ds:SignedInfo><ds:CanonicalizationMethod "
                        "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/><ds:SignatureMethod "
                        "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256\"/><ds:Reference URI=\"" +
                   uri + "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
                   digest + "</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue>"
                            "</ds:Signature>");
    };
    // A certified role: a DER attribute certificate (its holder and issuer
    // names, validity and one role attribute), made at test time.
    std::ofstream(dir / "ac.cnf") << "asn1=SEQUENCE:ac\n[ac]\ninfo=SEQUENCE:info\nalg=SEQUENCE:alg\n"
                                     "sig=FORMAT:HEX,BITSTRING:0123456789abcdef\n"
                                     "[info]\nversion=INTEGER:1\nholder=SEQUENCE:holder\n"
                                     "issuer=IMPLICIT:0,SEQUENCE:names\nsignature=SEQUENCE:alg\nserial=INTEGER:7\n"
                                     "validity=SEQUENCE:validity\nattributes=SEQUENCE:attributes\n"
                                     "[holder]\nentityName=IMPLICIT:1,SEQUENCE:names\n"
                                     "[names]\nname=EXPLICIT:4,SEQUENCE:name\n[name]\nrdn=SET:rdn\n"
                                     "[rdn]\ncn=SEQUENCE:cn\n[cn]\ntype=OID:commonName\nvalue=UTF8:Role Authority\n"
                                     "[alg]\nalgorithm=OID:ecdsa-with-SHA256\n"
                                     "[validity]\nfrom=GENTIME:20260101000000Z\nto=GENTIME:20270101000000Z\n"
                                     "[attributes]\nrole=SEQUENCE:role\n[role]\ntype=OID:2.5.4.72\n"
                                     "values=SET:roles\n[roles]\nvalue=SEQUENCE:roleSyntax\n"
                                     "[roleSyntax]\nroleName=EXPLICIT:1,IA5STRING:urn:role:signer\n";
    const std::string attributeCertificate =
        Chomp(RunTool("cd " + Q(dir) + " && openssl asn1parse -genconf ac.cnf -noout -out ac.der >/dev/null && "
                      "base64 -w0 ac.der"));
    EXPECT_FALSE(attributeCertificate.empty());
    // Certificate references of one Cert whose digest is of method and value.
    auto certOfDigest = [&](const std::string& method, const std::string& value) {
      return x("Cert", x("CertDigest", "<ds:DigestMethod " + ds + " Algorithm=\"" + method + "\"/>" +
                                           "<ds:DigestValue " + ds + ">" + value + "</ds:DigestValue>") +
                           x("IssuerSerial", "<ds:X509IssuerName " + ds + ">CN=x</ds:X509IssuerName>"
                                             "<ds:X509SerialNumber " + ds + ">1</ds:X509SerialNumber>"));
    };
    auto certRefsOfDigest = [&](const std::string& method, const std::string& value) {
      return certRefsV1(certOfDigest(method, value));
    };
    const std::string sha256Uri = "http://www.w3.org/2001/04/xmlenc#sha256";
    const std::string closeSSP = "</xades:SignedSignatureProperties>";
    auto signedDataObjects = [&](const std::string& content) {
      return closeSSP + x("SignedDataObjectProperties", content);
    };
    // Signer roles holding one certified role of the content given.
    auto roleV2Of = [&](const std::string& roles) { return x("SignerRoleV2", x("CertifiedRolesV2", roles)); };
    auto role = [&](const std::string& content) { return x("SignerRole", x("CertifiedRoles", x("CertifiedRole", content))); };
    auto roleV2 = [&](const std::string& content) { return roleV2Of(x("CertifiedRole", content)); };
    const std::string otherNotRead = " does not decode: entries of other kinds are not read";
    auto reference = [&](const std::string& uri) {
      return "<ds:Object " + ds + "><xades:QualifyingPropertiesReference xmlns:xades=\"" + kXAdES + "\" URI=\"" + uri +
             "\"/></ds:Object>";
    };
    // Revocation references of one CRLRef or OCSPRef of the content given,
    // and the parts they hold.
    const std::string digestAlgAndValue =
        x("DigestAlgAndValue", "<ds:DigestMethod " + ds + " Algorithm=\"" + sha256Uri + "\"/><ds:DigestValue " + ds +
                                   ">AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</ds:DigestValue>");
    auto crlRefOf = [&](const std::string& content) {
      return x("CompleteRevocationRefs", x("CRLRefs", x("CRLRef", content)));
    };
    auto crlIdentifier = [&](const std::string& issueTime, const std::string& more = "") {
      return x("CRLIdentifier", x("Issuer", "CN=x") + x("IssueTime", issueTime) + more);
    };
    const std::string issued = crlIdentifier("2024-01-01T10:00:00Z");
    auto ocspRefOf = [&](const std::string& content) {
      return x("CompleteRevocationRefs", x("OCSPRefs", x("OCSPRef", content)));
    };
    auto ocspIdentifierOf = [&](const std::string& responder, const std::string& more = "") {
      return x("OCSPIdentifier", x("ResponderID", responder) + x("ProducedAt", "2024-01-01T10:00:00Z") + more);
    };
    const std::string byName = x("ByName", "CN=x"), byKey = x("ByKey", "AAECAwQFBgcICQoLDA0ODxAREhM=");
    const std::string issuerSerial = x("IssuerSerial", "<ds:X509IssuerName " + ds + ">CN=x</ds:X509IssuerName>"
                                                       "<ds:X509SerialNumber " + ds + ">1</ds:X509SerialNumber>");
    const std::string digestValue = "<ds:DigestValue " + ds + ">AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</ds:DigestValue>";
    const std::string digestMethod = "<ds:DigestMethod " + ds + " Algorithm=\"" + sha256Uri + "\"/>";
    return std::vector<DamagedRow>{
        {"certificate value not Base64", false, "", "", x("CertificateValues", x("EncapsulatedX509Certificate", "***")), "",
         "XAdES_BES", "CertificateValues: EncapsulatedX509Certificate 1 does not decode"},
        {"certificate value that is no certificate", false, "", "",
         x("CertificateValues", x("EncapsulatedX509Certificate", "AAAA")), "", "XAdES_BES",
         "CertificateValues: EncapsulatedX509Certificate 1 does not decode"},
        {"certificate value beside one that decodes", false, "", "",
         x("CertificateValues",
           x("EncapsulatedX509Certificate", ca) + x("EncapsulatedX509Certificate", "***")),
         x("CertificateValues", x("EncapsulatedX509Certificate", ca)), "XAdES_X_L",
         "CertificateValues: EncapsulatedX509Certificate 2 does not decode"},
        {"attribute authority certificate value not Base64", false, "", "",
         x("AttrAuthoritiesCertValues", x("EncapsulatedX509Certificate", "***")), "", "XAdES_BES",
         "AttrAuthoritiesCertValues: EncapsulatedX509Certificate 1 does not decode"},
        {"CRL value not Base64", false, "", "", x("RevocationValues", x("CRLValues", x("EncapsulatedCRLValue", "***"))), "",
         "XAdES_BES", "RevocationValues: EncapsulatedCRLValue 1 does not decode"},
        {"OCSP value that is no response", false, "", "",
         x("RevocationValues", x("OCSPValues", x("EncapsulatedOCSPValue", "AAAA"))), "", "XAdES_BES",
         "RevocationValues: EncapsulatedOCSPValue 1 does not decode"},
        {"attribute CRL value not Base64", false, "", "",
         x("AttributeRevocationValues", x("CRLValues", x("EncapsulatedCRLValue", "***"))), "", "XAdES_BES",
         "AttributeRevocationValues: EncapsulatedCRLValue 1 does not decode"},
        {"signature time-stamp of an unknown canonicalization", false, "", "",
         x("SignatureTimeStamp", badC14n + x("EncapsulatedTimeStamp", token)), "", "XAdES_BES",
         "SignatureTimeStamp does not read"},
        {"signature time-stamp in another namespace", false, "", "",
         "<t:SignatureTimeStamp xmlns:t=\"urn:another\">" + x("EncapsulatedTimeStamp", token) + "</t:SignatureTimeStamp>",
         "", "XAdES_BES", "SignatureTimeStamp does not read"},
        {"refs-only time-stamp of an unknown canonicalization", false, "", "",
         x("RefsOnlyTimeStamp", badC14n + x("EncapsulatedTimeStamp", token)), "", "XAdES_BES",
         "RefsOnlyTimeStamp does not read"},
        {"archive time-stamp of an unknown canonicalization", false, "", "",
         x("ArchiveTimeStamp", badC14n + x("EncapsulatedTimeStamp", token)), "", "XAdES_BES",
         "ArchiveTimeStamp does not read"},
        // Unsigned time-stamps whose token is not Base64 count for nothing.
        {"signature time-stamp token not Base64", false, "", "", x("SignatureTimeStamp", x("EncapsulatedTimeStamp", "***")),
         "", "XAdES_BES", "SignatureTimeStamp does not read: EncapsulatedTimeStamp 1 does not decode"},
        {"sig-and-refs time-stamp token not Base64", false, "", "",
         x("SigAndRefsTimeStamp", x("EncapsulatedTimeStamp", "***")), "", "XAdES_BES",
         "SigAndRefsTimeStamp does not read: EncapsulatedTimeStamp 1 does not decode"},
        // Certificate references whose digest does not decode.
        {"complete certificate refs with a digest not Base64", false, "", "",
         x("CompleteCertificateRefs",
           x("CertRefs", x("Cert", x("CertDigest", "<ds:DigestMethod xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                                                   "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue "
                                                   "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">***</ds:DigestValue>") +
                                       x("IssuerSerial", "<ds:X509IssuerName xmlns:ds=\"http://www.w3.org/2000/09/"
                                                         "xmldsig#\">CN=x</ds:X509IssuerName><ds:X509SerialNumber "
                                                         "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">1"
                                                         "</ds:X509SerialNumber>")))),
         "", "XAdES_BES", "CompleteCertificateRefs: Cert 1 CertDigest does not read"},
        // Unsigned time-stamps whose token is Base64 but no time-stamp token
        // count for nothing either.
        {"signature time-stamp token of three zero bytes", false, "", "",
         x("SignatureTimeStamp", x("EncapsulatedTimeStamp", "AAAA")), "", "XAdES_BES", "SignatureTimeStamp does not read: " + noCMS},
        {"signature time-stamp token an empty SEQUENCE", false, "", "",
         x("SignatureTimeStamp", x("EncapsulatedTimeStamp", "MAA=")), "", "XAdES_BES", "SignatureTimeStamp does not read: " + noCMS},
        {"signature time-stamp token a SignedData of other content", false, "", "",
         x("SignatureTimeStamp", x("EncapsulatedTimeStamp", notTSTInfo)), "", "XAdES_BES",
         "SignatureTimeStamp does not read: EncapsulatedTimeStamp 1 does not decode: its signed content is not a TSTInfo"},
        {"signature time-stamp token cut short", false, "", "",
         x("SignatureTimeStamp", x("EncapsulatedTimeStamp", truncated)), "", "XAdES_BES",
         "SignatureTimeStamp does not read: " + noCMS},
        {"signature time-stamp token with a byte after it", false, "", "",
         x("SignatureTimeStamp", x("EncapsulatedTimeStamp", strayByte)), "", "XAdES_BES",
         "SignatureTimeStamp does not read: EncapsulatedTimeStamp 1 does not decode: bytes follow it"},
        {"signature time-stamp token whose TSTInfo has a byte after it", false, "", "",
         x("SignatureTimeStamp", x("EncapsulatedTimeStamp", tstInfoStrayByte)), "", "XAdES_BES",
         "SignatureTimeStamp does not read: EncapsulatedTimeStamp 1 does not decode: its TSTInfo does not read"},
        {"signature time-stamp token empty", false, "", "", x("SignatureTimeStamp", x("EncapsulatedTimeStamp", "")), "",
         "XAdES_BES", "SignatureTimeStamp does not read: " + noCMS},
        {"signature time-stamp token a rejected time-stamp response", false, "", "",
         x("SignatureTimeStamp", x("EncapsulatedTimeStamp", rejected)), "", "XAdES_BES",
         "SignatureTimeStamp does not read: " + noCMS},
        {"sig-and-refs time-stamp token no token", false, "", "",
         x("SigAndRefsTimeStamp", x("EncapsulatedTimeStamp", "AAAA")), "", "XAdES_BES",
         "SigAndRefsTimeStamp does not read: " + noCMS},
        {"refs-only time-stamp token no token", false, "", "", x("RefsOnlyTimeStamp", x("EncapsulatedTimeStamp", "AAAA")),
         "", "XAdES_BES", "RefsOnlyTimeStamp does not read: " + noCMS},
        {"archive time-stamp token no token", false, "", "", x("ArchiveTimeStamp", x("EncapsulatedTimeStamp", "AAAA")),
         "", "XAdES_BES", "ArchiveTimeStamp does not read: " + noCMS},
        {"1.4.1 sig-and-refs time-stamp token no token", false, "", "", v141Stamp("SigAndRefsTimeStampV2", "AAAA"), "",
         "XAdES_BES", "SigAndRefsTimeStampV2 does not read: " + noCMS},
        {"1.4.1 refs-only time-stamp token no token", false, "", "", v141Stamp("RefsOnlyTimeStampV2", "AAAA"), "",
         "XAdES_BES", "RefsOnlyTimeStampV2 does not read: " + noCMS},
        {"1.4.1 archive time-stamp token no token", false, "", "", v141Stamp("ArchiveTimeStamp", "AAAA"), "",
         "XAdES_BES", "ArchiveTimeStamp does not read: " + noCMS},
        // Unsigned signature properties the model does not read: nested in
        // the ones it reads, beside them, or in the unsigned data object
        // properties.
        {"unsigned signature properties nested", false, "", "",
         x("UnsignedSignatureProperties", x("UnsignedSignatureProperties", caValue)), "", "XAdES_BES",
         "Element not read: xades:UnsignedSignatureProperties"},
        {"unsigned signature properties doubled", false, "", "",
         x("UnsignedSignatureProperties", "") + x("UnsignedSignatureProperties", caValue), "", "XAdES_BES",
         "Element not read: xades:UnsignedSignatureProperties"},
        {"unsigned signature properties in the data object properties", false, "", "",
         x("UnsignedSignatureProperties", "") +
             x("UnsignedDataObjectProperties", x("UnsignedSignatureProperties", caValue)),
         "", "XAdES_BES", "Element not read: xades:UnsignedSignatureProperties"},
        // ... with none beside them, in a second UnsignedProperties, in an
        // unknown element, in a second QualifyingProperties.
        {"unsigned signature properties only in the data object properties", false, "", "",
         x("UnsignedDataObjectProperties", x("UnsignedSignatureProperties", caValue)), "", "XAdES_BES",
         "Element not read: xades:UnsignedSignatureProperties"},
        {"unsigned properties doubled", false, "", "",
         x("UnsignedProperties", x("UnsignedSignatureProperties", "")) +
             x("UnsignedProperties", x("UnsignedSignatureProperties", caValue)),
         "", "XAdES_BES", "Element not read: xades:UnsignedProperties"},
        {"unsigned properties wrapped in an unknown element", false, "", "",
         x("UnsignedProperties", "") + "<w:Wrapper xmlns:w=\"urn:w\">" +
             x("UnsignedProperties", x("UnsignedSignatureProperties", caValue)) + "</w:Wrapper>",
         "", "XAdES_BES", "Element not read: w:Wrapper"},
        {"unsigned signature properties wrapped in an unknown element", false, "", "",
         x("UnsignedDataObjectProperties", "") + "<w:Wrapper xmlns:w=\"urn:w\">" +
             x("UnsignedSignatureProperties", caValue) + "</w:Wrapper>",
         "", "XAdES_BES", "Element not read: w:Wrapper"},
        {"second qualifying properties in another Object", false, "", "",
         "<ds:Object xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><xades:QualifyingProperties xmlns:xades=\"" +
             kXAdES + "\" Target=\"#S\">" + x("UnsignedProperties", x("UnsignedSignatureProperties", caValue)) +
             "</xades:QualifyingProperties></ds:Object>",
         "", "XAdES_BES", kSecondQualifyingProperties},
        {"plain XML signature with appended unsigned properties", true, "", "",
         x("UnsignedProperties", x("UnsignedSignatureProperties", caValue)), "", "",
         "QualifyingProperties without SignedProperties"},
        // SignedProperties that no reference covers make no XAdES signature,
        // but a signature whose signed properties are not signed: the shape
        // of a third party's ASiC-E container, whose SignedInfo references
        // the data object only. The XML signature stands (dsig verify valid,
        // with its note); the XAdES verifier, the component, the container
        // and the application's report find no valid XAdES signature in it
        // (the reference validator: INDETERMINATE, SIG_CONSTRAINTS_FAILURE,
        // no signed SignedProperties).
        {"plain XML signature with appended signed properties", true, "", "",
         x("SignedProperties", x("SignedSignatureProperties", x("SigningTime", "2026-12-01T10:00:00Z"))) +
             x("UnsignedProperties", x("UnsignedSignatureProperties", caValue)),
         "", "", "SignedProperties that no reference covers", false, false, "", false, true},
        // ... wherever they sit: in a second QualifyingProperties, after one
        // holding unsigned properties only, the first the model reads.
        {"plain XML signature with signed properties in a second qualifying properties", true, "", "",
         "<ds:Object " + ds + "><xades:QualifyingProperties xmlns:xades=\"" + kXAdES + "\" Target=\"#S\">" +
             x("UnsignedProperties", x("UnsignedSignatureProperties", caValue)) +
             "</xades:QualifyingProperties></ds:Object><ds:Object " + ds + "><xades:QualifyingProperties xmlns:xades=\"" +
             kXAdES + "\" Target=\"#S\">" +
             x("SignedProperties", x("SignedSignatureProperties", x("SigningTime", "2026-12-01T10:00:00Z"))) +
             "</xades:QualifyingProperties></ds:Object>",
         "", "", "SignedProperties that no reference covers", false, false, "", false, true},
        {"plain XML signature with appended signed properties only", true, "", "",
         x("SignedProperties", x("SignedSignatureProperties", x("SigningTime", "2026-12-01T10:00:00Z"))), "", "",
         "SignedProperties that no reference covers", false, false, "", false, true},
        // Signed: a certified role that decodes is read (valid without the
        // damage), one that does not fails the signature.
        {"signed certified role not Base64", false, role("!!bad!!"), role(attributeCertificate), "", "", "XAdES_BES",
         "SignerRole does not read: CertifiedRole 1 does not decode"},
        {"signed certified role V2 not Base64", false, roleV2("!!bad!!"),
         roleV2(attributeCertificate), "", "", "XAdES_E_BES",
         "SignerRoleV2 does not read: CertifiedRole 1 does not decode"},
        // ... and so does one that is Base64 but no attribute certificate:
        // an empty SEQUENCE, nothing, three zero bytes, a certificate cut short.
        {"signed certified role an empty SEQUENCE", false, role("MAA="), role(attributeCertificate), "", "", "XAdES_BES",
         "SignerRole does not read: CertifiedRole 1 does not decode: it is no attribute certificate"},
        {"signed certified role empty", false, role(""), role(attributeCertificate), "", "", "XAdES_BES",
         "SignerRole does not read: CertifiedRole 1 does not decode: it is no DER SEQUENCE"},
        {"signed certified role of three zero bytes", false, role("AAAA"),
         role(attributeCertificate), "", "", "XAdES_BES",
         "SignerRole does not read: CertifiedRole 1 does not decode: it is no DER SEQUENCE"},
        {"signed certified role V2 an empty SEQUENCE", false, roleV2("MAA="),
         roleV2(attributeCertificate), "", "", "XAdES_E_BES",
         "SignerRoleV2 does not read: CertifiedRole 1 does not decode: it is no attribute certificate"},
        {"signed certified role V2 empty", false, roleV2Of("<xades:CertifiedRole/>"),
         roleV2(attributeCertificate), "", "", "XAdES_E_BES",
         "SignerRoleV2 does not read: CertifiedRole 1 does not decode: it is no DER SEQUENCE"},
        {"signed certified role V2 whose attribute certificate is three zero bytes", false,
         roleV2(x("X509AttributeCertificate", "AAAA")), roleV2(x("X509AttributeCertificate", attributeCertificate)),
         "", "", "XAdES_E_BES", "SignerRoleV2 does not read: CertifiedRole 1 does not decode: it is no DER SEQUENCE"},
        {"signed certified role V2 whose attribute certificate is an X.509 certificate cut short", false,
         roleV2(x("X509AttributeCertificate", ca.substr(0, 200))), roleV2(x("X509AttributeCertificate", ca)), "", "",
         "XAdES_E_BES", "SignerRoleV2 does not read: CertifiedRole 1 does not decode: it is no DER SEQUENCE"},
        // Signed time-stamps whose token does not decode fail the signature,
        // as a signed property that does not read does.
        {"signed all data objects time-stamp token not Base64", false,
         signedDataObjects(x("AllDataObjectsTimeStamp", x("EncapsulatedTimeStamp", "***"))), closeSSP, "", "",
         "XAdES_BES", "AllDataObjectsTimeStamp does not read: EncapsulatedTimeStamp 1 does not decode"},
        {"signed individual data objects time-stamp token not Base64", false,
         signedDataObjects(x("IndividualDataObjectsTimeStamp", x("EncapsulatedTimeStamp", "!!bad!!"))), closeSSP, "",
         "", "XAdES_BES", "IndividualDataObjectsTimeStamp does not read: EncapsulatedTimeStamp 1 does not decode"},
        {"signed all data objects time-stamp token no token", false,
         signedDataObjects(x("AllDataObjectsTimeStamp", x("EncapsulatedTimeStamp", "AAAA"))), closeSSP, "", "",
         "XAdES_BES", "AllDataObjectsTimeStamp does not read: " + noCMS},
        {"signed individual data objects time-stamp empty", false,
         signedDataObjects(x("IndividualDataObjectsTimeStamp", "")), closeSSP, "", "", "XAdES_BES",
         "IndividualDataObjectsTimeStamp does not read: it holds no EncapsulatedTimeStamp"},
        // A signed signing time that is no time fails the signature; none is
        // shown.
        {"signed signing time that is no time", false, "", "", "", "", "XAdES_BES",
         "SigningTime does not read: Failed to parse XML date time: yesterday", false, false, "", false, false,
         "yesterday"},
        // Signed elements the signed signature properties do not read (an
        // unknown or foreign one, a second copy, among them or beside them)
        // are left out and named; the signature stands on the rest.
        {"unknown signed signature property", false, "<xades:Unknown/>", "", "", "", "XAdES_BES",
         "Element not read: xades:Unknown", true},
        {"signed signature property in another namespace", false,
         "<f:SigningTime xmlns:f=\"urn:f\">2099-01-01T00:00:00Z</f:SigningTime>", "", "", "", "XAdES_BES",
         "Element not read: f:SigningTime", true},
        {"signed signature property doubled", false, x("SigningTime", "2099-01-01T00:00:00Z"), "", "", "", "XAdES_BES",
         "Element not read: xades:SigningTime", true},
        {"unknown element beside the signed signature properties", false,
         "</xades:SignedSignatureProperties><xades:Unknown/>", "</xades:SignedSignatureProperties>", "", "", "XAdES_BES",
         "Element not read: xades:Unknown", true},
        {"element of another namespace beside the signed signature properties", false,
         "</xades:SignedSignatureProperties><f:Foo xmlns:f=\"urn:f\"/>", "</xades:SignedSignatureProperties>", "", "",
         "XAdES_BES", "Element not read: f:Foo", true},
        {"signed signature properties doubled", false,
         "</xades:SignedSignatureProperties>" + x("SignedSignatureProperties", x("SigningTime", "2099-01-01T00:00:00Z")),
         "</xades:SignedSignatureProperties>", "", "", "XAdES_BES", "Element not read: xades:SignedSignatureProperties",
         true},
        // The signed data object properties are a list of known kinds: any
        // other element there, of this namespace or another, fails the
        // signature with the reason.
        {"unknown signed data object property", false,
         "</xades:SignedSignatureProperties>" + x("SignedDataObjectProperties", "<xades:Foo/>"),
         "</xades:SignedSignatureProperties>", "", "", "XAdES_BES", "Foo does not read: Unexpected XML element: xades:Foo"},
        {"signed data object property in another namespace", false,
         "</xades:SignedSignatureProperties>" + x("SignedDataObjectProperties", "<f:Foo xmlns:f=\"urn:f\"/>"),
         "</xades:SignedSignatureProperties>", "", "", "XAdES_BES", "Foo does not read: Unexpected XML element: f:Foo"},
        // A second SignedProperties that no reference covers is named as the
        // signed part it is.
        {"second SignedProperties", false, "", "",
         x("SignedProperties", x("SignedSignatureProperties", x("SigningTime", "2099-01-01T00:00:00Z"))), "", "XAdES_BES",
         "a second SignedProperties", true},
        // The version and form of what was read, in xades props as elsewhere.
        {"signed production place V2", false, x("SignatureProductionPlaceV2", x("City", "Bratislava")),
         x("SignatureProductionPlaceV2", x("City", "Bratislava")), "", "", "XAdES_E_BES", ""},
        {"unknown unsigned property of 1.4.1", false, "", "", "<xadesv141:Foo " + v141 + "/>", "", "XAdES_BES",
         "Element not read: xadesv141:Foo"},
        // Unsigned data object properties of another namespace are left out
        // and named; one holds any content.
        {"unsigned data object property in another namespace", false, "", "",
         x("UnsignedDataObjectProperties", "<f:UnsignedDataObjectProperty xmlns:f=\"urn:f\"/>"), "", "XAdES_BES",
         "Element not read: f:UnsignedDataObjectProperty"},
        {"unsigned data object property of foreign and broken content", false, "", "",
         x("UnsignedDataObjectProperties",
           x("UnsignedDataObjectProperty", "<f:Foo xmlns:f=\"urn:f\">***</f:Foo>" + x("SignatureTimeStamp", "***"))),
         "", "XAdES_BES", ""},
        // References that identify nothing, time-stamps and validation data
        // holding no token or value, count for nothing.
        {"complete certificate refs whose digest is text", false, "", "",
         x("CompleteCertificateRefs", x("CertRefs", x("Cert", x("CertDigest", "***")))), "", "XAdES_BES",
         "CompleteCertificateRefs: Cert 1 CertDigest holds no digest"},
        {"complete certificate refs empty", false, "", "", x("CompleteCertificateRefs", ""), "", "XAdES_BES",
         "CompleteCertificateRefs does not read: it holds no Cert"},
        {"attribute certificate refs of text", false, "", "", x("AttributeCertificateRefs", "***"), "", "XAdES_BES",
         "AttributeCertificateRefs does not read: it holds no Cert"},
        {"CRL ref of text", false, "", "", x("CompleteRevocationRefs", x("CRLRefs", x("CRLRef", "***"))), "",
         "XAdES_BES", "CompleteRevocationRefs: CRLRef 1 holds no digest"},
        {"OCSP ref of a key not Base64 and no date", false, "", "",
         x("CompleteRevocationRefs",
           x("OCSPRefs", x("OCSPRef", x("OCSPIdentifier", x("ResponderID", x("ByKey", "***")) +
                                                               x("ProducedAt", "notadate"))))),
         "", "XAdES_BES", "CompleteRevocationRefs: OCSPRef 1 ByKey does not read"},
        {"OCSP ref of no date", false, "", "",
         x("CompleteRevocationRefs",
           x("OCSPRefs", x("OCSPRef", x("OCSPIdentifier", x("ResponderID", x("ByName", "CN=x")) +
                                                               x("ProducedAt", "notadate"))))),
         "", "XAdES_BES", "CompleteRevocationRefs: OCSPRef 1 ProducedAt does not read"},
        // An OCSP response is identified by its production time (signers
        // leave the responder's name empty): a reference with none
        // identifies nothing.
        {"OCSP ref of an empty identifier", false, "", "",
         x("CompleteRevocationRefs", x("OCSPRefs", x("OCSPRef", x("OCSPIdentifier", "")))), "", "XAdES_BES",
         "CompleteRevocationRefs: OCSPRef 1 holds no ProducedAt"},
        {"OCSP ref of no production time", false, "", "",
         x("CompleteRevocationRefs",
           x("OCSPRefs", x("OCSPRef", x("OCSPIdentifier", x("ResponderID", x("ByKey", "AAECAwQFBgcICQoLDA0ODxAREhM=")) +
                                                               x("ProducedAt", " "))))),
         "", "XAdES_BES", "CompleteRevocationRefs: OCSPRef 1 holds no ProducedAt"},
        {"signature time-stamp empty", false, "", "", x("SignatureTimeStamp", ""), "", "XAdES_BES",
         "SignatureTimeStamp does not read: it holds no EncapsulatedTimeStamp"},
        {"signature time-stamp of a foreign XML time-stamp only", false, "", "",
         x("SignatureTimeStamp", x("XMLTimeStamp", "<f:Foo xmlns:f=\"urn:f\"/>")), "", "XAdES_BES",
         "SignatureTimeStamp does not read: it holds no EncapsulatedTimeStamp"},
        {"1.4.1 archive time-stamp empty", false, "", "", "<xadesv141:ArchiveTimeStamp " + v141 + "/>", "", "XAdES_BES",
         "ArchiveTimeStamp does not read: it holds no EncapsulatedTimeStamp"},
        {"time-stamp validation data empty", false, "", "", "<xadesv141:TimeStampValidationData " + v141 + "/>", "",
         "XAdES_BES", "TimeStampValidationData does not read: it holds no value"},
        {"time-stamp validation data of foreign content", false, "", "",
         "<xadesv141:TimeStampValidationData " + v141 + "><f:Foo xmlns:f=\"urn:f\"/>text</xadesv141:TimeStampValidationData>",
         "", "XAdES_BES", "TimeStampValidationData does not read: Unexpected XML element: f:Foo"},
        {"certificate values of text", false, "", "", x("CertificateValues", "textonly"), "", "XAdES_BES",
         "CertificateValues does not read: it holds no value"},
        // Entries of other kinds are not read, whatever they hold: each is
        // left out and named, and counts for nothing in the form.
        {"other certificate empty", false, "", "", x("CertificateValues", "<xades:OtherCertificate/>"), "", "XAdES_BES",
         "CertificateValues: OtherCertificate 1" + otherNotRead},
        {"other certificate of text", false, "", "", x("CertificateValues", x("OtherCertificate", "x")), "", "XAdES_BES",
         "CertificateValues: OtherCertificate 1" + otherNotRead},
        {"other certificate holding a valid certificate", false, "", "", x("CertificateValues", x("OtherCertificate", ca)),
         "", "XAdES_BES", "CertificateValues: OtherCertificate 1" + otherNotRead},
        {"other certificate beside a genuine value", false, "", "",
         x("CertificateValues", x("EncapsulatedX509Certificate", ca) + x("OtherCertificate", ca)), caValue, "XAdES_X_L",
         "CertificateValues: OtherCertificate 1" + otherNotRead, false, false, "CertificateValues 1.3.2 certs=1 others=0"},
        {"attribute authority other certificate empty", false, "", "",
         x("AttrAuthoritiesCertValues", "<xades:OtherCertificate/>"), "", "XAdES_BES",
         "AttrAuthoritiesCertValues: OtherCertificate 1" + otherNotRead},
        {"other revocation value empty", false, "", "", x("RevocationValues", x("OtherValues", "<xades:OtherValue/>")),
         "", "XAdES_BES", "RevocationValues: OtherValue 1" + otherNotRead},
        {"other revocation value of text", false, "", "", x("RevocationValues", x("OtherValues", x("OtherValue", "x"))),
         "", "XAdES_BES", "RevocationValues: OtherValue 1" + otherNotRead},
        {"other revocation value holding a valid certificate", false, "", "",
         x("RevocationValues", x("OtherValues", x("OtherValue", ca))), "", "XAdES_BES",
         "RevocationValues: OtherValue 1" + otherNotRead},
        {"other revocation value beside a genuine certificate value", false, "", "",
         caValue + x("RevocationValues", x("OtherValues", x("OtherValue", "x"))), caValue, "XAdES_X_L",
         "RevocationValues: OtherValue 1" + otherNotRead},
        {"time-stamp validation data of an other certificate only", false, "", "",
         "<xadesv141:TimeStampValidationData " + v141 + ">" + x("CertificateValues", "<xades:OtherCertificate/>") +
             "</xadesv141:TimeStampValidationData>",
         "", "XAdES_BES", "TimeStampValidationData: CertificateValues: OtherCertificate 1" + otherNotRead},
        {"other revocation reference of text", false, "", "",
         x("CompleteRevocationRefs", x("OtherRefs", x("OtherRef", "x"))), "", "XAdES_BES",
         "CompleteRevocationRefs does not read: it holds no CRL or OCSP reference"},
        {"other revocation reference empty", false, "", "",
         x("CompleteRevocationRefs", x("OtherRefs", "<xades:OtherRef/>")), "", "XAdES_BES",
         "CompleteRevocationRefs does not read: it holds no CRL or OCSP reference"},
        {"other revocation reference beside an OCSP reference", false, "", "",
         x("CompleteRevocationRefs",
           x("OCSPRefs", x("OCSPRef", x("OCSPIdentifier", x("ResponderID", x("ByName", "CN=x")) +
                                                               x("ProducedAt", "2024-01-01T10:00:00Z")))) +
               x("OtherRefs", x("OtherRef", "x"))),
         ocspRef("2024-01-01T10:00:00Z"), "XAdES_C", "CompleteRevocationRefs: OtherRef 1" + otherNotRead, false, false,
         "CompleteRevocationRefs 1.3.2 crls=0 ocsps=1 others=0"},
        // A certificate reference identifies its certificate by a digest of
        // a known method and of that method's length.
        {"complete certificate refs whose digest is of an unknown method", false, "", "",
         certRefsOfDigest("urn:no-such-digest", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="), "", "XAdES_BES",
         "CompleteCertificateRefs: Cert 1 CertDigest uses an unknown digest method: urn:no-such-digest"},
        {"complete certificate refs whose digest is three bytes long", false, "", "",
         certRefsOfDigest(sha256Uri, "AAAA"), "", "XAdES_BES",
         "CompleteCertificateRefs: Cert 1 CertDigest holds a digest of 3 bytes, not 32"},
        // A part a reference holds once, given twice, leaves the reference
        // identifying nothing: which one the signer meant cannot be told.
        {"complete certificate refs of a Cert of two digests", false, "", "",
         certRefsV1(x("Cert", certDigest + certDigest + issuerSerial)), "", "XAdES_BES",
         "CompleteCertificateRefs: Cert 1 CertDigest does not read: Element repeated: xades:CertDigest"},
        {"complete certificate refs of a digest of two values", false, "", "",
         certRefsV1(x("Cert", x("CertDigest", digestMethod + digestValue + digestValue) + issuerSerial)), "",
         "XAdES_BES", "CompleteCertificateRefs: Cert 1 CertDigest does not read: Element repeated: ds:DigestValue"},
        {"complete certificate refs of a digest of two methods", false, "", "",
         certRefsV1(x("Cert", x("CertDigest", digestMethod + digestMethod + digestValue) + issuerSerial)), "",
         "XAdES_BES", "CompleteCertificateRefs: Cert 1 CertDigest does not read: Element repeated: ds:DigestMethod"},
        {"complete certificate refs of a Cert of two issuer serials", false, "", "",
         certRefsV1(x("Cert", certDigest + issuerSerial + issuerSerial)), "", "XAdES_BES",
         "CompleteCertificateRefs: Cert 1 IssuerSerial does not read: Element repeated: xades:IssuerSerial"},
        // The second copy spelled in another case, or without the namespace
        // the document leaves unbound, is still the part the reader takes.
        {"complete certificate refs of a Cert of a second digest in other case", false, "", "",
         certRefsV1(x("Cert", certDigest + std::regex_replace(certDigest, std::regex("CertDigest"), "certDigest") +
                                  issuerSerial)),
         "", "XAdES_BES", "CompleteCertificateRefs: Cert 1 CertDigest does not read: Element repeated: xades:certDigest"},
        {"complete certificate refs of a Cert of a second digest unqualified", false, "", "",
         certRefsV1(x("Cert", certDigest + std::regex_replace(certDigest, std::regex("xades:CertDigest"), "CertDigest") +
                                  issuerSerial)),
         "", "XAdES_BES", "CompleteCertificateRefs: Cert 1 CertDigest does not read: Element repeated: CertDigest"},
        {"complete certificate refs of a digest of a second value in other case", false, "", "",
         certRefsV1(x("Cert", x("CertDigest", digestMethod + digestValue +
                                                  std::regex_replace(digestValue, std::regex("DigestValue"), "DIGESTVALUE")) +
                                  issuerSerial)),
         "", "XAdES_BES", "CompleteCertificateRefs: Cert 1 CertDigest does not read: Element repeated: ds:DIGESTVALUE"},
        {"complete certificate refs V2 of a Cert of two digests", false, "", "", certRefsV2(x("Cert", certDigest + certDigest)),
         "", "XAdES_BES", "CompleteCertificateRefsV2: Cert 1 CertDigest does not read: Element repeated: xades:CertDigest"},
        {"complete certificate refs V2 of a Cert of two issuer serials", false, "", "",
         certRefsV2(x("Cert", certDigest + x("IssuerSerialV2", "MAA=") + x("IssuerSerialV2", "MAA="))), "", "XAdES_BES",
         "CompleteCertificateRefsV2: Cert 1 IssuerSerialV2 does not read: Element repeated: xades:IssuerSerialV2"},
        // References that identify nothing are left out one by one: the
        // ones beside them count, and xades props shows only those.
        {"complete certificate refs with a Cert of an unknown digest method beside one that identifies", false, "", "",
         certRefsV1(certV1 + certOfDigest("urn:no-such-digest", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")),
         certRefsV1(certV1), "XAdES_C",
         "CompleteCertificateRefs: Cert 2 CertDigest uses an unknown digest method: urn:no-such-digest", false, false,
         "CompleteCertificateRefs 1.3.2 certs=1"},
        {"complete certificate refs V2 with a Cert of no digest beside one that identifies", false, "", "",
         certRefsV2(x("Cert", "") + certV2) + ocspRef("2024-01-01T10:00:00Z"),
         certRefsV2(certV2) + ocspRef("2024-01-01T10:00:00Z"), "XAdES_E_C",
         "CompleteCertificateRefsV2: Cert 1 CertDigest holds no digest", false, false,
         "CompleteCertificateRefsV2 1.4.1 certs=1"},
        {"revocation refs with a CRLRef of text beside an OCSP ref", false, "", "",
         x("CompleteRevocationRefs", x("CRLRefs", x("CRLRef", "***")) + ocspRefs("2024-01-01T10:00:00Z")),
         ocspRef("2024-01-01T10:00:00Z"), "XAdES_C", "CompleteRevocationRefs: CRLRef 1 holds no digest", false, false,
         "CompleteRevocationRefs 1.3.2 crls=0 ocsps=1 others=0"},
        // Revocation references name what they pass over, as certificate
        // references do.
        {"revocation refs with an element in CRLRefs that is no CRLRef", false, "", "",
         x("CompleteRevocationRefs", x("CRLRefs", "<f:Foo xmlns:f=\"urn:f\"/>") + ocspRefs("2024-01-01T10:00:00Z")),
         ocspRef("2024-01-01T10:00:00Z"), "XAdES_C", "CompleteRevocationRefs: Element not read: f:Foo", false, false,
         "CompleteRevocationRefs 1.3.2 crls=0 ocsps=1 others=0"},
        {"revocation refs with text in OCSPRefs", false, "", "",
         x("CompleteRevocationRefs",
           x("OCSPRefs", x("OCSPRef", x("OCSPIdentifier", x("ResponderID", x("ByName", "CN=x")) +
                                                               x("ProducedAt", "2024-01-01T10:00:00Z"))) +
                             "***")),
         ocspRef("2024-01-01T10:00:00Z"), "XAdES_C", "CompleteRevocationRefs: Unexpected text: ***", false, false,
         "CompleteRevocationRefs 1.3.2 crls=0 ocsps=1 others=0"},
        {"revocation refs with a second OCSPRefs", false, "", "",
         x("CompleteRevocationRefs", ocspRefs("2024-01-01T10:00:00Z") + ocspRefs("2024-01-02T10:00:00Z")),
         ocspRef("2024-01-01T10:00:00Z"), "XAdES_C", "CompleteRevocationRefs: Element not read: xades:OCSPRefs", false,
         false, "CompleteRevocationRefs 1.3.2 crls=0 ocsps=1 others=0"},
        {"revocation refs with an element beside their wrappers", false, "", "",
         x("CompleteRevocationRefs", ocspRefs("2024-01-01T10:00:00Z") + "<f:Foo xmlns:f=\"urn:f\"/>"),
         ocspRef("2024-01-01T10:00:00Z"), "XAdES_C", "CompleteRevocationRefs: Element not read: f:Foo", false, false,
         "CompleteRevocationRefs 1.3.2 crls=0 ocsps=1 others=0"},
        {"CRL ref whose digest is three bytes long", false, "", "",
         x("CompleteRevocationRefs",
           x("CRLRefs", x("CRLRef", x("DigestAlgAndValue", "<ds:DigestMethod " + ds + " Algorithm=\"" + sha256Uri +
                                                               "\"/><ds:DigestValue " + ds + ">AAAA</ds:DigestValue>")))),
         "", "XAdES_BES", "CompleteRevocationRefs: CRLRef 1 holds a digest of 3 bytes, not 32"},
        {"revocation values with a foreign element", false, "", "",
         x("RevocationValues", "<f:Foo xmlns:f=\"urn:f\"/>" + x("CRLValues", "")), "", "XAdES_BES",
         "RevocationValues does not read: Unexpected XML element: f:Foo"},
        {"attribute revocation values with a foreign element", false, "", "",
         x("AttributeRevocationValues", "<f:Foo xmlns:f=\"urn:f\"/>"), "", "XAdES_BES",
         "AttributeRevocationValues does not read: Unexpected XML element: f:Foo"},
        // A counter-signature holds an XML signature.
        {"counter-signature of text", false, "", "", x("CounterSignature", "***"), "", "XAdES_BES",
         "CounterSignature does not read: it holds no ds:Signature"},
        {"counter-signature of a foreign element", false, "", "", x("CounterSignature", "<f:Foo xmlns:f=\"urn:f\"/>"),
         "", "XAdES_BES", "CounterSignature does not read: Unexpected XML element: f:Foo"},
        {"counter-signature of an empty signature", false, "", "",
         x("CounterSignature", "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>"), "", "XAdES_BES",
         "CounterSignature does not read: its ds:Signature holds no SignedInfo"},
        {"counter-signature with text before its signature", false, "", "",
         counterSignature("***", "#doc", "AAAA"), "", "XAdES_BES", "CounterSignature does not read: Unexpected text: ***"},
        {"counter-signature with a character reference before its signature", false, "", "",
         counterSignature("&#65;", "#doc", "AAAA"), "", "XAdES_BES", "CounterSignature does not read: Unexpected text: A"},
        // Counter-signatures are listed, never checked: none is shown as good.
        {"counter-signature of a wrong digest", false, "", "", counterSignature("", "#doc", "AAAA"),
         counterSignature("", "#doc", "AAAA"), "XAdES_BES", "", false, false, "CounterSignature 1.3.2 not verified"},
        {"counter-signature whose reference names nothing", false, "", "", counterSignature("", "#nowhere", "AAAA"),
         counterSignature("", "#nowhere", "AAAA"), "XAdES_BES", "", false, false, "CounterSignature 1.3.2 not verified"},
        // Certificate references of 1.4.1 are read in CertRefs; those that
        // name no certificate with a digest count for nothing.
        {"complete certificate refs V2 whose CertRefs is text", false, "", "", certRefsV2("***"), "", "XAdES_BES",
         "CompleteCertificateRefsV2 does not read: it holds no Cert"},
        {"complete certificate refs V2 whose Cert holds no digest", false, "", "", certRefsV2(x("Cert", "")), "",
         "XAdES_BES", "CompleteCertificateRefsV2: Cert 1 CertDigest holds no digest"},
        {"complete certificate refs V2 in CertRefs beside revocation refs", false, "", "",
         certRefsV2(certV2) + ocspRef("2024-01-01T10:00:00Z"), certRefsV2(certV2) + ocspRef("2024-01-01T10:00:00Z"),
         "XAdES_E_C", "", false, false, "CompleteCertificateRefsV2 1.4.1 certs=1"},
        // What certificate references hold beside their Cert elements is
        // named; the Cert read stays read.
        {"complete certificate refs V2 with a second CertRefs of text", false, "", "",
         certRefsV2(certV2, "<xadesv141:CertRefs>***</xadesv141:CertRefs>"), certRefsV2(certV2), "XAdES_BES",
         "CompleteCertificateRefsV2: Element not read: xadesv141:CertRefs", false, false,
         "CompleteCertificateRefsV2 1.4.1 certs=1"},
        {"complete certificate refs V2 with a second CertRefs holding a Cert", false, "", "",
         certRefsV2(certV2, "<xadesv141:CertRefs>" + certV2 + "</xadesv141:CertRefs>"), certRefsV2(certV2), "XAdES_BES",
         "CompleteCertificateRefsV2: Element not read: xadesv141:CertRefs", false, false,
         "CompleteCertificateRefsV2 1.4.1 certs=1"},
        {"complete certificate refs V2 with an element beside CertRefs", false, "", "",
         certRefsV2(certV2, "<f:Foo xmlns:f=\"urn:f\"/>"), certRefsV2(certV2), "XAdES_BES",
         "CompleteCertificateRefsV2: Element not read: f:Foo", false, false, "CompleteCertificateRefsV2 1.4.1 certs=1"},
        {"complete certificate refs V2 with text beside CertRefs", false, "", "", certRefsV2(certV2, "***"),
         certRefsV2(certV2), "XAdES_BES", "CompleteCertificateRefsV2: Unexpected text: ***", false, false,
         "CompleteCertificateRefsV2 1.4.1 certs=1"},
        {"complete certificate refs V2 with an element in CertRefs that is no Cert", false, "", "",
         certRefsV2(certV2 + "<xadesv141:Foo/>"), certRefsV2(certV2), "XAdES_BES",
         "CompleteCertificateRefsV2: Element not read: xadesv141:Foo", false, false,
         "CompleteCertificateRefsV2 1.4.1 certs=1"},
        {"complete certificate refs with a second CertRefs", false, "", "", certRefsV1(certV1, x("CertRefs", certV1)),
         certRefsV1(certV1), "XAdES_C", "CompleteCertificateRefs: Element not read: xades:CertRefs", false, false,
         "CompleteCertificateRefs 1.3.2 certs=1"},
        {"complete certificate refs with text beside CertRefs", false, "", "", certRefsV1(certV1, "***"),
         certRefsV1(certV1), "XAdES_C", "CompleteCertificateRefs: Unexpected text: ***", false, false,
         "CompleteCertificateRefs 1.3.2 certs=1"},
        {"complete certificate refs with an element in CertRefs that is no Cert", false, "", "",
         certRefsV1(certV1 + "<f:Foo xmlns:f=\"urn:f\"/>"), certRefsV1(certV1), "XAdES_C",
         "CompleteCertificateRefs: Element not read: f:Foo", false, false, "CompleteCertificateRefs 1.3.2 certs=1"},
        {"complete certificate refs with text in CertRefs", false, "", "", certRefsV1(certV1 + "***"),
         certRefsV1(certV1), "XAdES_C", "CompleteCertificateRefs: Unexpected text: ***", false, false,
         "CompleteCertificateRefs 1.3.2 certs=1"},
        // An OCSP response is produced at an xs:dateTime: 24:00:00 is the
        // next day's midnight, a date alone is none.
        {"OCSP ref produced at the end of a day", false, "", "", ocspRef("2024-01-01T24:00:00Z"),
         ocspRef("2024-01-01T24:00:00Z"), "XAdES_C", ""},
        {"OCSP ref produced on a date only", false, "", "", ocspRef("2024-01-01"), "", "XAdES_BES",
         "CompleteRevocationRefs: OCSPRef 1 ProducedAt does not read"},
        // A CRL reference's identifier, where it gives a time, gives one
        // that reads; parts given once are given once.
        {"CRL ref issued at a time", false, "", "", crlRefOf(digestAlgAndValue + issued),
         crlRefOf(digestAlgAndValue + issued), "XAdES_C", ""},
        {"CRL ref issued at a time that is no time", false, "", "", crlRefOf(digestAlgAndValue + crlIdentifier("junk")),
         "", "XAdES_BES", "CompleteRevocationRefs: CRLRef 1 IssueTime does not read"},
        // An issue time given empty, or of a comment only, reads as no time;
        // one wrapped in white space and comments, or escaped, reads.
        {"CRL ref issued at an empty time", false, "", "", crlRefOf(digestAlgAndValue + crlIdentifier("")), "",
         "XAdES_BES", "CompleteRevocationRefs: CRLRef 1 IssueTime does not read"},
        {"CRL ref issued at a time of white space and a comment", false, "", "",
         crlRefOf(digestAlgAndValue + crlIdentifier("\n <!-- 2024-01-01T10:00:00Z --> ")), "", "XAdES_BES",
         "CompleteRevocationRefs: CRLRef 1 IssueTime does not read"},
        {"CRL ref issued at a time wrapped in white space and a comment", false, "", "",
         crlRefOf(digestAlgAndValue + crlIdentifier("\n 2024-01-01T10:00:00Z<!-- c -->\n")),
         crlRefOf(digestAlgAndValue + crlIdentifier("\n 2024-01-01T10:00:00Z<!-- c -->\n")), "XAdES_C", ""},
        {"CRL ref issued at a time of character references", false, "", "",
         crlRefOf(digestAlgAndValue + crlIdentifier("2024-01-01T10:00:00&#x5A;")),
         crlRefOf(digestAlgAndValue + crlIdentifier("2024-01-01T10:00:00&#x5A;")), "XAdES_C", ""},
        {"CRL ref of no issue time", false, "", "", crlRefOf(digestAlgAndValue + x("CRLIdentifier", x("Issuer", "CN=x"))),
         crlRefOf(digestAlgAndValue + x("CRLIdentifier", x("Issuer", "CN=x"))), "XAdES_C", ""},
        {"CRL ref of two digests", false, "", "", crlRefOf(digestAlgAndValue + digestAlgAndValue + issued), "",
         "XAdES_BES", "CompleteRevocationRefs: CRLRef 1 DigestAlgAndValue does not read: Element repeated: "
                      "xades:DigestAlgAndValue"},
        {"CRL ref of a second identifier of junk", false, "", "",
         crlRefOf(digestAlgAndValue + issued + x("CRLIdentifier", "junk")), "", "XAdES_BES",
         "CompleteRevocationRefs: CRLRef 1 CRLIdentifier does not read: Element repeated: xades:CRLIdentifier"},
        {"CRL ref of two issue times", false, "", "",
         crlRefOf(digestAlgAndValue + crlIdentifier("2024-01-01T10:00:00Z", x("IssueTime", "2024-01-02T10:00:00Z"))),
         "", "XAdES_BES",
         "CompleteRevocationRefs: CRLRef 1 CRLIdentifier does not read: Element repeated: xades:IssueTime"},
        // ... and an OCSP reference's identifier names its responder once.
        {"OCSP ref of a digest", false, "", "", ocspRefOf(ocspIdentifierOf(byName) + digestAlgAndValue),
         ocspRefOf(ocspIdentifierOf(byName) + digestAlgAndValue), "XAdES_C", ""},
        {"OCSP ref of a second identifier of junk", false, "", "",
         ocspRefOf(ocspIdentifierOf(byName) + x("OCSPIdentifier", "junk")), "", "XAdES_BES",
         "CompleteRevocationRefs: OCSPRef 1 OCSPIdentifier does not read: Element repeated: xades:OCSPIdentifier"},
        {"OCSP ref of two digests", false, "", "",
         ocspRefOf(ocspIdentifierOf(byName) + digestAlgAndValue + digestAlgAndValue), "", "XAdES_BES",
         "CompleteRevocationRefs: OCSPRef 1 DigestAlgAndValue does not read: Element repeated: "
         "xades:DigestAlgAndValue"},
        {"OCSP ref of two production times", false, "", "",
         ocspRefOf(ocspIdentifierOf(byName, x("ProducedAt", "2024-01-02T10:00:00Z"))), "", "XAdES_BES",
         "CompleteRevocationRefs: OCSPRef 1 OCSPIdentifier does not read: Element repeated: xades:ProducedAt"},
        {"OCSP ref of a responder by name and by key", false, "", "", ocspRefOf(ocspIdentifierOf(byName + byKey)), "",
         "XAdES_BES", "CompleteRevocationRefs: OCSPRef 1 OCSPIdentifier does not read: ResponderID holds both ByName "
                      "and ByKey"},
        {"OCSP ref of a responder named twice", false, "", "", ocspRefOf(ocspIdentifierOf(byName + byName)), "",
         "XAdES_BES", "CompleteRevocationRefs: OCSPRef 1 OCSPIdentifier does not read: Element repeated: xades:ByName"},
        {"OCSP ref of two responders", false, "", "",
         ocspRefOf(x("OCSPIdentifier", x("ResponderID", byName) + x("ResponderID", byKey) +
                                           x("ProducedAt", "2024-01-01T10:00:00Z"))),
         "", "XAdES_BES",
         "CompleteRevocationRefs: OCSPRef 1 OCSPIdentifier does not read: Element repeated: xades:ResponderID"},
        {"OCSP ref of a key not Base64", false, "", "", ocspRefOf(ocspIdentifierOf(x("ByKey", "***"))), "", "XAdES_BES",
         "CompleteRevocationRefs: OCSPRef 1 ByKey does not read"},
        // Qualifying properties kept elsewhere are not fetched: the reference
        // to them is named, and makes no XAdES signature.
        {"qualifying properties reference appended", false, "", "", reference("http://example.com/qp.xml"), "",
         "XAdES_BES", "QualifyingPropertiesReference to http://example.com/qp.xml not followed"},
        {"plain XML signature with an appended qualifying properties reference", true, "", "", reference("#elsewhere"),
         "", "", "QualifyingPropertiesReference to #elsewhere not followed"},
        // Nor does one in an Object before the properties hide them: the
        // SignedProperties a reference covers are the signature's, and
        // properties no reference covers stay unsigned.
        {"qualifying properties reference before the properties", false, "", "", reference("http://example.com/qp.xml"),
         "", "XAdES_BES", "QualifyingPropertiesReference to http://example.com/qp.xml not followed", false, false, "",
         true},
        {"qualifying properties reference before properties no reference covers", false, "", "", reference("#elsewhere"),
         "", "", "QualifyingPropertiesReference to #elsewhere not followed", false, true, "", true},
        {"plain XML signature with a qualifying properties reference before signed properties", true, "", "",
         reference("#elsewhere") + "<ds:Object " + ds + "><xades:QualifyingProperties xmlns:xades=\"" + kXAdES +
             "\" Target=\"#S\">" + x("SignedProperties", x("SignedSignatureProperties", "")) +
             "</xades:QualifyingProperties></ds:Object>",
         "", "", "SignedProperties that no reference covers", false, false, "", false, true},
        // Properties no reference covers give their own reason, and what
        // they left out is named all the same.
        {"unknown unsigned property beside properties no reference covers", false, "", "",
         x("UnsignedSignatureProperties", "") + "<xades:Unknown/>", "", "", "Element not read: xades:Unknown", false,
         true},
    };
  }();
  return table;
}

// One row through the front ends, in the scratch directory dir (which
// holds the document).
void CheckDamagedRow(const fs::path& dir, const DamagedRow& row) {
  SCOPED_TRACE(row.what);
  auto signAndRun = [&](const std::string& signedPart, const std::string& unsignedPart,
                        const std::string& signingTime = "") {
    const std::string standalone = Append(SignWithXmlsec1(dir, false, row.plain, signedPart, row.uncovered, signingTime),
                                          row.plain, unsignedPart, row.first);
    const std::string inContainer = Append(SignWithXmlsec1(dir, true, row.plain, signedPart, row.uncovered, signingTime),
                                           row.plain, unsignedPart, row.first);
    // xmlsec1 knows no qualifying properties: it verifies what is
    // signed, whatever was added or what the signed properties hold.
    ExpectXmlsec1Verifies(dir, standalone);
    return FrontEnds(dir, standalone, inContainer);
  };
  const Said damaged = signAndRun(row.signedDamaged, row.damaged, row.signingTime);
  const Said without = signAndRun(row.signedWithout, row.without);
  EXPECT_EQ(without.all.find("does not"), std::string::npos) << without.all;
  // Without the part nothing is named as left out, in the report neither.
  for (const char* named : {"properties ignored", "property ignored", "Ignored ", "\nignored "}) {
    EXPECT_EQ(without.all.find(named), std::string::npos) << without.all;
    EXPECT_EQ(without.report.find(named), std::string::npos) << without.report;
  }
  if ((row.signedDamaged != row.signedWithout || !row.signingTime.empty()) && !row.signedLeftOut) {
    // Valid without the damage; not valid with it, for its reason, in
    // the same form.
    EXPECT_NE(without.verdicts.find("form " + row.form + "\noutcome 2"), std::string::npos) << without.verdicts;
    EXPECT_NE(without.verdicts.find("Verdict=valid"), std::string::npos) << without.verdicts;
    EXPECT_NE(without.verdicts.find("AllSignaturesValid true"), std::string::npos) << without.verdicts;
    EXPECT_NE(damaged.verdicts.find("form " + row.form + "\noutcome 0 SignedPropertiesDamaged"), std::string::npos)
        << damaged.verdicts;
    EXPECT_NE(damaged.all.find("qualifying properties damaged: " + row.named), std::string::npos) << damaged.all;
    EXPECT_NE(damaged.all.find("signed properties damaged: " + row.named), std::string::npos) << damaged.all;
    EXPECT_NE(damaged.verdicts.find("Verdict=invalid"), std::string::npos) << damaged.verdicts;
    EXPECT_NE(damaged.verdicts.find("AllSignaturesValid false"), std::string::npos) << damaged.verdicts;
    // What does not read is never shown as read.
    if (!row.signingTime.empty()) {
      EXPECT_EQ(damaged.all.find("time=" + row.signingTime), std::string::npos) << damaged.all;
    }
    return;
  }
  if (row.signedPropertiesUnsigned) {
    // The XML signature stands, with its note; every front end that
    // takes XAdES signatures names the signed properties as not signed
    // and finds no valid signature.
    const std::string notSigned = "The SignedProperties are not signed: no reference covers them.";
    EXPECT_EQ(damaged.verdicts.substr(0, damaged.verdicts.find("xades verify")),
              without.verdicts.substr(0, without.verdicts.find("xades verify")))
        << damaged.all;
    EXPECT_NE(damaged.verdicts.find("dsig verify: exit 0"), std::string::npos) << damaged.verdicts;
    EXPECT_NE(damaged.verdicts.find("outcome 0 UnsignedQualifyingProperties"), std::string::npos)
        << damaged.verdicts;
    EXPECT_NE(damaged.verdicts.find("Verdict=invalid"), std::string::npos) << damaged.verdicts;
    EXPECT_NE(damaged.comp.find("\nValidationLog " + notSigned), std::string::npos) << damaged.comp;
    EXPECT_NE(damaged.verdicts.find("AllSignaturesValid false"), std::string::npos) << damaged.verdicts;
    EXPECT_EQ(damaged.asic.find(" result 0 "), std::string::npos) << damaged.asic;
    EXPECT_NE(damaged.asic.find("UnsignedQualifyingProperties: " + notSigned), std::string::npos) << damaged.asic;
    EXPECT_NE(damaged.report.find(notSigned), std::string::npos) << damaged.report;
    // The container itself finds the signature not valid (1), as it finds
    // the plain one valid (4).
    EXPECT_NE(damaged.container.find(" status 1 "), std::string::npos) << damaged.container;
    EXPECT_NE(without.container.find(" status 4 "), std::string::npos) << without.container;
    // The plain signature without them is valid wherever it is taken.
    EXPECT_NE(without.verdicts.find("Verdict=valid"), std::string::npos) << without.verdicts;
    EXPECT_NE(without.verdicts.find("AllSignaturesValid true"), std::string::npos) << without.verdicts;
  } else {
    // Every front end gives what it gives without the damaged part.
    EXPECT_EQ(damaged.verdicts, without.verdicts) << damaged.all;
  }
  if (!row.shown.empty()) {
    EXPECT_NE(damaged.all.find("\n" + row.shown + "\n"), std::string::npos) << damaged.all;
  }
  // Properties left out whole are named as such; the signature's log names
  // them for the component, the container and the application's report.
  const bool whole =
      row.plain || row.named == kSecondQualifyingProperties || row.named.starts_with("QualifyingPropertiesReference");
  if (whole) {
    EXPECT_NE(damaged.all.find("qualifying properties ignored: " + row.named), std::string::npos) << damaged.all;
    EXPECT_NE(damaged.comp.find("\nqualifying properties ignored: " + row.named), std::string::npos) << damaged.comp;
    EXPECT_NE(damaged.comp.find("\nValidationLog Ignored qualifying properties: " + row.named), std::string::npos)
        << damaged.comp;
    EXPECT_NE(damaged.asic.find("signature 0 qualifying properties ignored: " + row.named), std::string::npos)
        << damaged.asic;
    EXPECT_NE(damaged.report.find("Ignored qualifying properties: " + row.named), std::string::npos)
        << damaged.report;
    EXPECT_NE(damaged.all.find("log Ignored qualifying properties: " + row.named), std::string::npos) << damaged.all;
  }
  if (row.plain) {
    EXPECT_EQ(damaged.all.find("qualifying properties signed"), std::string::npos) << damaged.all;
    if (!row.signedPropertiesUnsigned) {
      EXPECT_NE(damaged.verdicts.find("outcome 0 NoQualifyingProperties"), std::string::npos) << damaged.verdicts;
    }
    EXPECT_NE(damaged.verdicts.find("XAdES=False"), std::string::npos) << damaged.verdicts;
    return;
  }
  if (row.uncovered) {
    EXPECT_NE(damaged.verdicts.find("outcome 0 UnsignedQualifyingProperties"), std::string::npos)
        << damaged.verdicts;
  } else {
    EXPECT_NE(damaged.verdicts.find("form " + row.form + "\noutcome 2"), std::string::npos) << damaged.verdicts;
    EXPECT_NE(damaged.verdicts.find("Verdict=valid"), std::string::npos) << damaged.verdicts;
    EXPECT_NE(damaged.verdicts.find("AllSignaturesValid true"), std::string::npos) << damaged.verdicts;
  }
  if (row.named.empty()) {
    EXPECT_EQ(damaged.all.find(" ignored"), std::string::npos) << damaged.all;
    EXPECT_EQ(damaged.report.find("Ignored "), std::string::npos) << damaged.report;
  }
  if (row.named.empty() || whole) return;
  // Named where each front end names what it leaves out, and never shown
  // as read: no time of a time-stamp, no signing time left out.
  const std::string kind = row.signedLeftOut ? "signed property" : "unsigned property";
  const std::string logged = (row.signedLeftOut ? "Ignored signed property: " : "Ignored unsigned property: ") +
                             row.named;
  EXPECT_NE(damaged.all.find(kind + " ignored: " + row.named), std::string::npos) << damaged.all;
  EXPECT_NE(damaged.all.find("log " + logged), std::string::npos) << damaged.all;
  // xades props shows the properties a reference covers only.
  if (!row.uncovered) {
    EXPECT_NE(damaged.all.find("\nignored " + row.named), std::string::npos) << damaged.all;
  }
  EXPECT_NE(damaged.comp.find("\n" + kind + " ignored: " + row.named), std::string::npos) << damaged.comp;
  EXPECT_NE(damaged.comp.find("\nValidationLog " + logged), std::string::npos) << damaged.comp;
  EXPECT_NE(damaged.asic.find("signature 0 " + kind + " ignored: " + row.named), std::string::npos)
      << damaged.asic;
  EXPECT_NE(damaged.report.find(logged), std::string::npos) << damaged.report;
  EXPECT_EQ(damaged.all.find("genTime"), std::string::npos) << damaged.all;
  EXPECT_EQ(damaged.all.find("2099"), std::string::npos) << damaged.all;
}

// The table runs in groups of rows, side by side, each group from the row
// named here up to the next group's first row (the last to the end); the
// first group starts the table, so every row runs.
struct DamagedGroup {
  const char* name;
  const char* first;
};
const DamagedGroup kDamagedGroups[] = {
    {"UnsignedValuesAndStampsThatDoNotDecode", "certificate value not Base64"},
    {"UnsignedStampsOfNoToken", "signature time-stamp token of three zero bytes"},
    {"UnreadUnsignedElementsAndPlainSignatures", "unsigned signature properties nested"},
    {"DamagedSignedProperties", "signed certified role not Base64"},
    {"UnreadSignedAndDataObjectElements", "unknown signed signature property"},
    {"EmptyReferencesAndStamps", "complete certificate refs whose digest is text"},
    {"EntriesOfOtherKinds", "certificate values of text"},
    {"DigestsForeignElementsAndCounterSignatures", "complete certificate refs whose digest is of an unknown method"},
    {"CertificateRefsOfEitherVersion", "complete certificate refs V2 whose CertRefs is text"},
    {"OCSPTimesAndPropertiesReferences", "OCSP ref produced at the end of a day"},
};

class DamagedAdditions : public ::testing::TestWithParam<size_t> {};

TEST_P(DamagedAdditions, AreLeftOutOrFailTheirSignature) {
  if (!HaveDamageTools()) GTEST_SKIP() << "no xmlsec1, openssl or python3";
  const std::vector<DamagedRow>& rows = DamagedRows();
  auto at = [&](size_t group) {
    if (group == std::size(kDamagedGroups)) return rows.end();
    const std::string first = kDamagedGroups[group].first;
    return std::find_if(rows.begin(), rows.end(), [&](const DamagedRow& r) { return r.what == first; });
  };
  const size_t group = GetParam();
  const auto from = at(group), to = at(group + 1);
  ASSERT_TRUE(group > 0 || from == rows.begin());
  ASSERT_NE(from, rows.end()) << kDamagedGroups[group].first;
  ASSERT_TRUE(group + 1 == std::size(kDamagedGroups) || to != rows.end()) << kDamagedGroups[group + 1].first;
  ASSERT_TRUE(from < to);
  for (auto row = from; row != to; ++row) {
    Scratch scratch;
    std::ofstream(scratch.dir / "doc.txt", std::ios::binary) << "document for the front ends\n";
    CheckDamagedRow(scratch.dir, *row);
  }
}

INSTANTIATE_TEST_SUITE_P(XAdESFrontEnds, DamagedAdditions, ::testing::Range(size_t(0), std::size(kDamagedGroups)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kDamagedGroups[info.param].name);
                         });

// A signature time-stamp that decodes but does not verify (its imprint is
// of other data, or an Include of it names nothing) leaves the signature
// not valid in every front end that checks time-stamps, the container's
// verdict included, with its reason.
TEST(XAdESFrontEnds, FailedTimeStampFailsItsSignatureInEveryFrontEnd) {
  int have = -1;
  RunTool("xmlsec1 --version && python3 -c 'import zipfile' >/dev/null 2>&1", &have);
  if (have != 0) GTEST_SKIP() << "no xmlsec1 or python3";
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  std::ofstream(dir / "doc.txt", std::ios::binary) << "document for the front ends\n";
  const std::string token =
      "<xades:EncapsulatedTimeStamp>" + Base64Of(XAdESDataPath("token1.tst"), false) + "</xades:EncapsulatedTimeStamp>";
  auto stamp = [&](const std::string& include) {
    return "<xades:SignatureTimeStamp>" + include + token + "</xades:SignatureTimeStamp>";
  };
  const std::string mismatch = "the message imprint does not match the covered data.";
  const struct {
    std::string before, stamp, reason;
  } rows[] = {
      {"", stamp(""), mismatch},
      // After a property the model leaves out: the container gives the
      // time-stamp's reason, never the line naming that property.
      {"<xades:Unknown/>", stamp(""), mismatch},
      // An Include that names the signature covers it; one that names
      // nothing covers nothing.
      {"", stamp("<xades:Include URI=\"#S\"/>"), mismatch},
      {"", stamp("<xades:Include URI=\"#nowhere\" referencedData=\"maybe\"/>"),
       "its Include 1 (#nowhere) names nothing in the document."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before + row.stamp);
    const Said said = FrontEnds(dir, Append(SignWithXmlsec1(dir, false, false, ""), false, row.before + row.stamp),
                                Append(SignWithXmlsec1(dir, true, false, ""), false, row.before + row.stamp));
    EXPECT_NE(said.verdicts.find("outcome 0 SignatureTimestampInvalid"), std::string::npos) << said.verdicts;
    EXPECT_NE(said.verdicts.find("Verdict=invalid"), std::string::npos) << said.verdicts;
    EXPECT_NE(said.verdicts.find("AllSignaturesValid false"), std::string::npos) << said.verdicts;
    EXPECT_NE(said.asic.find("is refused: SignatureTimestampInvalid: SignatureTimeStamp dated "), std::string::npos)
        << said.asic;
    EXPECT_NE(said.asic.find(": " + row.reason), std::string::npos) << said.asic;
    EXPECT_NE(said.all.find("log SignatureTimeStamp dated "), std::string::npos) << said.all;
    EXPECT_EQ(said.all.find("xception"), std::string::npos) << said.all;
    if (!row.before.empty()) {
      EXPECT_NE(said.asic.find("signature 0 unsigned property ignored: Element not read: xades:Unknown"),
                std::string::npos)
          << said.asic;
    }
  }
}

// A signed SigningCertificate whose Cert holds a part twice (a digest, a
// digest value or method, an issuer serial), in either version, binds no
// certificate: the signature, xmlsec1-signed so that its value holds, is
// not valid in every front end, with the reason; the same properties with
// each part once are valid. xmlsec1 verifies every row.
TEST(XAdESFrontEnds, SigningCertificateOfARepeatedPartFailsItsSignatureInEveryFrontEnd) {
  if (!HaveDamageTools()) GTEST_SKIP() << "no xmlsec1, openssl or python3";
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  std::ofstream(dir / "doc.txt", std::ios::binary) << "document for the front ends\n";
  // The part of the SigningCertificate named, given twice; the copy's own
  // tags spelled respelled, where given, or without their prefix where
  // unqualified.
  auto twice = [](const std::string& open, const std::string& close, const std::string& respelled = "",
                  bool unqualified = false) {
    return [=](const std::string& certificate) {
      const size_t from = certificate.find(open), to = certificate.find(close, from) + close.size();
      std::string copy = certificate.substr(from, to - from);
      const std::string tag = close.substr(2, close.size() - 3), prefix = tag.substr(0, tag.find(':') + 1);
      if (!respelled.empty() || unqualified)
        copy = std::regex_replace(copy, std::regex("(</?)" + tag + "([ >])"),
                                  "$1" + (unqualified ? std::string() : prefix) +
                                      (respelled.empty() ? tag.substr(prefix.size()) : respelled) + "$2");
      std::string t = certificate;
      return t.insert(to, copy);
    };
  };
  // The same Cert as SigningCertificateV2 (its digest, and what edit makes of it).
  auto v2 = [](std::function<std::string(const std::string&)> edit) {
    return [=](const std::string& certificate) {
      std::string t = std::regex_replace(certificate, std::regex("<xades:IssuerSerial>.*</xades:IssuerSerial>"),
                                         "<xades:IssuerSerialV2>MAA=</xades:IssuerSerialV2>");
      t = std::regex_replace(t, std::regex("SigningCertificate>"), "SigningCertificateV2>");
      return edit ? edit(t) : t;
    };
  };
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> edit;
    std::string named;  // empty: valid
  } rows[] = {
      {"SigningCertificate as signers write it", [](const std::string& c) { return c; }, ""},
      {"two CertDigest", twice("<xades:CertDigest>", "</xades:CertDigest>"),
       "SigningCertificate entry 1: CertDigest does not read: Element repeated: xades:CertDigest"},
      {"two DigestValue", twice("<ds:DigestValue>", "</ds:DigestValue>"),
       "SigningCertificate entry 1: CertDigest does not read: Element repeated: ds:DigestValue"},
      {"two DigestMethod", twice("<ds:DigestMethod", "/>"),
       "SigningCertificate entry 1: CertDigest does not read: Element repeated: ds:DigestMethod"},
      {"two IssuerSerial", twice("<xades:IssuerSerial>", "</xades:IssuerSerial>"),
       "SigningCertificate entry 1: IssuerSerial does not read: Element repeated: xades:IssuerSerial"},
      // The copy spelled in another case, or without the namespace (the
      // document binds no default one), is read as the part all the same.
      {"a second CertDigest in other case", twice("<xades:CertDigest>", "</xades:CertDigest>", "certdigest"),
       "SigningCertificate entry 1: CertDigest does not read: Element repeated: xades:certdigest"},
      {"a second CertDigest unqualified", twice("<xades:CertDigest>", "</xades:CertDigest>", "", true),
       "SigningCertificate entry 1: CertDigest does not read: Element repeated: CertDigest"},
      {"a second DigestValue in other case", twice("<ds:DigestValue>", "</ds:DigestValue>", "digestValue"),
       "SigningCertificate entry 1: CertDigest does not read: Element repeated: ds:digestValue"},
      {"a second IssuerSerial in other case", twice("<xades:IssuerSerial>", "</xades:IssuerSerial>", "ISSUERSERIAL"),
       "SigningCertificate entry 1: IssuerSerial does not read: Element repeated: xades:ISSUERSERIAL"},
      {"two X509SerialNumber", twice("<ds:X509SerialNumber>", "</ds:X509SerialNumber>"),
       "SigningCertificate entry 1: IssuerSerial does not read: Element repeated: ds:X509SerialNumber"},
      {"two X509IssuerName", twice("<ds:X509IssuerName>", "</ds:X509IssuerName>"),
       "SigningCertificate entry 1: IssuerSerial does not read: Element repeated: ds:X509IssuerName"},
      {"SigningCertificateV2 as signers write it", v2(nullptr), ""},
      {"SigningCertificateV2 of two CertDigest", v2(twice("<xades:CertDigest>", "</xades:CertDigest>")),
       "SigningCertificateV2 entry 1: CertDigest does not read: Element repeated: xades:CertDigest"},
      {"SigningCertificateV2 of two DigestValue", v2(twice("<ds:DigestValue>", "</ds:DigestValue>")),
       "SigningCertificateV2 entry 1: CertDigest does not read: Element repeated: ds:DigestValue"},
      {"SigningCertificateV2 of two IssuerSerialV2", v2(twice("<xades:IssuerSerialV2>", "</xades:IssuerSerialV2>")),
       "SigningCertificateV2 entry 1: IssuerSerialV2 does not read: Element repeated: xades:IssuerSerialV2"},
      {"SigningCertificateV2 of a second CertDigest in other case",
       v2(twice("<xades:CertDigest>", "</xades:CertDigest>", "CERTDIGEST")),
       "SigningCertificateV2 entry 1: CertDigest does not read: Element repeated: xades:CERTDIGEST"},
      {"SigningCertificateV2 of a second IssuerSerialV2 unqualified",
       v2(twice("<xades:IssuerSerialV2>", "</xades:IssuerSerialV2>", "", true)),
       "SigningCertificateV2 entry 1: IssuerSerialV2 does not read: Element repeated: IssuerSerialV2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string standalone = SignWithXmlsec1(dir, false, false, "", false, "", row.edit);
    const std::string inContainer = SignWithXmlsec1(dir, true, false, "", false, "", row.edit);
    ExpectXmlsec1Verifies(dir, standalone);
    const Said said = FrontEnds(dir, standalone, inContainer);
    EXPECT_EQ(said.all.find("xception"), std::string::npos) << said.all;
    if (row.named.empty()) {
      EXPECT_NE(said.verdicts.find("dsig verify: exit 0"), std::string::npos) << said.verdicts;
      EXPECT_NE(said.verdicts.find("\noutcome 2"), std::string::npos) << said.verdicts;
      EXPECT_NE(said.verdicts.find("Verdict=valid"), std::string::npos) << said.verdicts;
      EXPECT_NE(said.verdicts.find("AllSignaturesValid true"), std::string::npos) << said.verdicts;
      EXPECT_EQ(said.all.find("does not read"), std::string::npos) << said.all;
      continue;
    }
    EXPECT_NE(said.verdicts.find("dsig verify: exit 1"), std::string::npos) << said.verdicts;
    EXPECT_NE(said.all.find("qualifying properties damaged: " + row.named), std::string::npos) << said.all;
    EXPECT_NE(said.all.find("signed properties damaged: " + row.named), std::string::npos) << said.all;
    EXPECT_NE(said.verdicts.find("\noutcome 0 SigningCertificateMismatch"), std::string::npos) << said.verdicts;
    EXPECT_NE(said.all.find("log " + row.named), std::string::npos) << said.all;
    EXPECT_NE(said.verdicts.find("Verdict=invalid"), std::string::npos) << said.verdicts;
    EXPECT_NE(said.verdicts.find("AllSignaturesValid false"), std::string::npos) << said.verdicts;
    EXPECT_NE(said.asic.find(row.named), std::string::npos) << said.asic;
    EXPECT_NE(said.report.find(row.named), std::string::npos) << said.report;
  }
}

// Certificates planted in KeyInfo before the signer's, issued by a CA of
// the genuine CA's name under another key: one with the signer's issuer
// and serial, one with the signer's subject (each another key), in the
// signer's X509Data or in an X509Data of their own. Every front end takes
// the signer's certificate, verifies with it and chains it to the genuine
// CA, as with the signer's certificate alone; xmlsec1, beside each row,
// verifies each as well.
TEST(XAdESFrontEnds, LookAlikesBeforeTheSignerInKeyInfoNeitherShadowNorReplaceIt) {
  int have = -1;
  RunTool("xmlsec1 --version && python3 -c 'import zipfile' >/dev/null 2>&1", &have);
  if (have != 0) GTEST_SKIP() << "no xmlsec1 or python3";
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  std::ofstream(dir / "doc.txt", std::ios::binary) << "document for the front ends\n";
  std::ofstream(dir / "req.cnf") << "[req]\ndistinguished_name=dn\n[dn]\n";
  // A look-alike NAME with subject SUBJECT and serial SERIAL under evil.pem.
  auto lookAlike = [&](const std::string& Name, const std::string& Subject, const std::string& Serial) {
    return " && openssl ecparam -name prime256v1 -genkey -noout -out la.key"
           " && openssl req -new -key la.key -config req.cnf -subj '" +
           Subject + "' -out la.csr && openssl x509 -req -in la.csr -CA evil.pem -CAkey evil.key -set_serial " +
           Serial + " -days 3650 -out la_" + Name + ".pem";
  };
  int status = -1;
  const std::string made =
      RunTool("cd " + Q(dir) +
                  " && ( openssl ecparam -name prime256v1 -genkey -noout -out evil.key"
                  " && openssl req -x509 -new -key evil.key -config req.cnf"
                  " -subj '/C=SK/O=Ovik/CN=Ovik XAdES Test CA' -days 3650 -out evil.pem" +
                  lookAlike("samename", "/CN=Planted", "0x80AB12") +
                  lookAlike("subject", "/C=SK/O=Ovik/CN=Signer", "0x77") + " ) 2>&1",
              &status);
  ASSERT_EQ(status, 0) << made;
  const std::string genuine =
      Chomp(RunTool("openssl x509 -in " + Q(XAdESDataPath("leaf.pem")) + " -noout -fingerprint -sha256"));
  const std::string fingerprint = genuine.substr(genuine.find('=') + 1);
  auto cert = [&](const std::string& name) {
    return "<ds:X509Certificate>" + Base64Of((dir / ("la_" + name + ".pem")).string(), true) +
           "</ds:X509Certificate>";
  };
  // Puts Planted before the signer's certificate, or, with own, in an
  // X509Data of its own first in KeyInfo.
  auto plant = [](std::string Signed, const std::string& Planted, bool Own) {
    const std::string at = Own ? "<ds:KeyInfo>" : "<ds:X509Certificate>";
    const size_t where = Signed.find(at);
    if (where == std::string::npos) return std::string();
    return Signed.insert(Own ? where + at.size() : where,
                         Own ? "<ds:X509Data>" + Planted + "</ds:X509Data>" : Planted);
  };
  const std::string standalone = SignWithXmlsec1(dir, false, false, "");
  const std::string container = SignWithXmlsec1(dir, true, false, "");
  const Said alone = FrontEnds(dir, standalone, container);
  ASSERT_NE(alone.verdicts.find("Verdict=valid"), std::string::npos) << alone.verdicts;
  ASSERT_NE(alone.verdicts.find("AllSignaturesValid true"), std::string::npos) << alone.verdicts;
  const struct {
    const char* row;
    std::string planted;
    bool own;
  } rows[] = {
      {"same issuer and serial, first", cert("samename"), false},
      {"same subject, first", cert("subject"), false},
      {"both, first", cert("samename") + cert("subject"), false},
      {"same issuer and serial, own X509Data first", cert("samename"), true},
      {"same subject, own X509Data first", cert("subject"), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    const std::string planted = plant(standalone, r.planted, r.own);
    ASSERT_FALSE(planted.empty());
    const Said said = FrontEnds(dir, planted, plant(container, r.planted, r.own));
    EXPECT_EQ(said.verdicts, alone.verdicts);
    const std::string key = Lines(said.all, std::regex("^key: "));
    EXPECT_NE(key.find("sha256=" + fingerprint), std::string::npos) << key;
    EXPECT_NE(said.comp.find("ChainValidationResult=0"), std::string::npos) << said.comp;
    EXPECT_NE(said.asic.find(" chain 0 "), std::string::npos) << said.asic;
    int peer = -1;
    RunTool("xmlsec1 --verify --trusted-pem " + Q(XAdESDataPath("ca.pem")) + " --id-attr:Id " +
                Q(kXAdES + ":SignedProperties") + " " + Q((dir / "sig.xml").string()) + " >/dev/null 2>&1",
            &peer);
    EXPECT_EQ(peer, 0);
  }
}

// Entries of other kinds are left out of the model, never out of the
// document: validation data added to a signature holding them (values
// written into its CertificateValues and RevocationValues, a time-stamp)
// keeps each as it was, and they still count for nothing.
TEST(XAdESFrontEnds, AddedValidationDataKeepsTheEntriesOfOtherKinds) {
  int have = -1;
  RunTool("xmlsec1 --version >/dev/null 2>&1", &have);
  if (have != 0) GTEST_SKIP() << "no xmlsec1";
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  const std::string probe = OVIK_PROBE_PATH, ca = XAdESDataPath("ca.pem");
  const std::string others =
      "<xades:CertificateValues><xades:EncapsulatedX509Certificate>" + Base64Of(ca, true) +
      "</xades:EncapsulatedX509Certificate><xades:OtherCertificate>other certificate</xades:OtherCertificate>"
      "</xades:CertificateValues><xades:RevocationValues><xades:OtherValues><xades:OtherValue>other value"
      "</xades:OtherValue></xades:OtherValues></xades:RevocationValues>";
  std::ofstream(dir / "sig.xml", std::ios::binary) << Append(SignWithXmlsec1(dir, false, false, ""), false, others);
  const std::string sig = (dir / "sig.xml").string(), out = (dir / "out.xml").string();
  const struct {
    const char* what;
    std::string args;
  } rows[] = {
      {"values", "add-validation-data " + Q(sig) + " --values --trusted " + Q(ca)},
      {"signature time-stamp", "add-timestamp " + Q(sig) + " signature --token " + Q(XAdESDataPath("token1.tst"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int status = -1;
    const std::string said = RunTool(probe + " xades " + row.args + " > " + Q(out) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said << Text(out);
    const std::string written = Text(out);
    EXPECT_NE(written.find(">other certificate</xades:OtherCertificate>"), std::string::npos) << written;
    EXPECT_NE(written.find(">other value</xades:OtherValue>"), std::string::npos) << written;
    const std::string verified = RunTool(probe + " xades verify " + Q(out) + " --trusted " + Q(ca) + " 2>&1");
    EXPECT_NE(verified.find("log Ignored unsigned property: CertificateValues: OtherCertificate 1 does not decode"),
              std::string::npos)
        << verified;
    EXPECT_NE(verified.find("log Ignored unsigned property: RevocationValues: OtherValue 1 does not decode"),
              std::string::npos)
        << verified;
  }
}

// How many elements of the local name the text holds, of any prefix.
size_t ElementsNamed(const std::string& text, const std::string& local) {
  const std::regex start("<([A-Za-z0-9_.-]+:)?" + local + "[\\s/>]");
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), start), std::sregex_iterator()));
}

// A values element that holds no value read (only entries of other kinds,
// or values that do not decode), certificate references whose only Cert
// identifies nothing, or revocation references holding only other
// references, are left out, not lost: values or references added to the
// signature go into them, after what they hold, and no second copy is
// written beside them, which would be read as no property. Nor is an
// element that reads rewritten from what was read of it: the entries added
// go after the genuine ones and the ones that do not decode, which stay.
// The signature then has the form what it reads gives, and the entries not
// read are still there, as they were, and named. The certificate rows add
// to a signature xmlsec1 made; the revocation rows to one whose chain has
// CRLs and an OCSP response (the new entries join the wrapper of their
// kind, or come before a wrapper of a later kind).
TEST(XAdESFrontEnds, AddedValuesGoIntoTheValuesElementLeftOut) {
  int have = -1;
  RunTool("xmlsec1 --version >/dev/null 2>&1", &have);
  if (have != 0) GTEST_SKIP() << "no xmlsec1";
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  const std::string probe = OVIK_PROBE_PATH, ca = XAdESDataPath("ca.pem");
  auto chainPath = [](const std::string& name) { return XAdESDataPath("chain/" + name); };
  const std::string chainRevocation = " --trusted " + Q(chainPath("root.pem")) + " --crl " + Q(chainPath("root.crl")) +
                                      " --crl " + Q(chainPath("int.crl")) + " --ocsp " + Q(chainPath("ocsp_good.der"));
  const std::string chainArgs = chainRevocation + " --known " + Q(chainPath("int.pem"));
  using Counts = std::vector<std::pair<std::string, size_t>>;
  const std::string ds = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
  const std::string v141 = "xmlns:xadesv141=\"http://uri.etsi.org/01903/v1.4.1#\"";
  const std::string unknownDigestCert =
      "<xades:Cert><xades:CertDigest><ds:DigestMethod " + ds + " Algorithm=\"urn:no-such-digest\"/><ds:DigestValue " +
      ds + ">AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</ds:DigestValue></xades:CertDigest><xades:IssuerSerial>"
      "<ds:X509IssuerName " + ds + ">CN=x</ds:X509IssuerName><ds:X509SerialNumber " + ds +
      ">1</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert>";
  const std::string unknownDigestRefs =
      "<xades:CompleteCertificateRefs><xades:CertRefs>" + unknownDigestCert +
      "</xades:CertRefs></xades:CompleteCertificateRefs>";
  const std::string leafValue = "<xades:EncapsulatedX509Certificate>" + Base64Of(XAdESDataPath("leaf.pem"), true) +
                                "</xades:EncapsulatedX509Certificate>";
  const std::string badCertificate = "<xades:EncapsulatedX509Certificate>!!bad!!</xades:EncapsulatedX509Certificate>";
  const std::string rootCRLValue =
      "<xades:EncapsulatedCRLValue>" + Base64Of(chainPath("root.crl"), false) + "</xades:EncapsulatedCRLValue>";
  const std::string badCRL = "<xades:EncapsulatedCRLValue>!!bad!!</xades:EncapsulatedCRLValue>";
  const std::string shortDigestCRLRef =
      "<xades:CRLRef><xades:DigestAlgAndValue><ds:DigestMethod " + ds +
      " Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue " + ds +
      ">AAAA</ds:DigestValue></xades:DigestAlgAndValue></xades:CRLRef>";
  const std::string shortDigestCRLRefs =
      "<xades:CompleteRevocationRefs><xades:CRLRefs>" + shortDigestCRLRef +
      "</xades:CRLRefs></xades:CompleteRevocationRefs>";
  // What a values upgrade of the chain's signature writes.
  const Counts chainValues{{"CertificateValues", 1}, {"RevocationValues", 1}, {"CRLValues", 1},
                           {"EncapsulatedCRLValue", 2}, {"OCSPValues", 1}, {"EncapsulatedOCSPValue", 1}};
  const struct {
    const char* what;
    bool chain;         // the revocation rows' signature, else xmlsec1's
    const char* add;    // what is added
    std::string kept;   // the element appended, holding entries not read
    std::string unread; // what of it must stay as it was
    std::string named;  // the log line naming the entry not read
    std::string after;  // the element's content after the upgrade begins with this
    Counts counts;      // elements of these names in the upgraded signature
    const char* form;
    std::string signedExtra = {};  // signed signature properties after SigningCertificate
  } rows[] = {
      {"CertificateValues with only an other certificate", false, "--values",
       "<xades:CertificateValues><xades:OtherCertificate>x</xades:OtherCertificate></xades:CertificateValues>",
       "<xades:OtherCertificate>x</xades:OtherCertificate>", "CertificateValues: OtherCertificate 1 does not decode",
       "<xades:CertificateValues><xades:OtherCertificate>x</xades:OtherCertificate><xades:EncapsulatedX509Certificate",
       {{"CertificateValues", 1}, {"RevocationValues", 0}}, "XAdES_X_L"},
      {"CertificateValues with only a certificate that does not decode", false, "--values",
       "<xades:CertificateValues><xades:EncapsulatedX509Certificate>!!bad!!</xades:EncapsulatedX509Certificate>"
       "</xades:CertificateValues>",
       "<xades:EncapsulatedX509Certificate>!!bad!!</xades:EncapsulatedX509Certificate>",
       "CertificateValues: EncapsulatedX509Certificate 1 does not decode",
       "<xades:CertificateValues><xades:EncapsulatedX509Certificate>!!bad!!</xades:EncapsulatedX509Certificate>"
       "<xades:EncapsulatedX509Certificate",
       {{"CertificateValues", 1}, {"EncapsulatedX509Certificate", 2}, {"RevocationValues", 0}}, "XAdES_X_L"},
      {"RevocationValues with only an other value", true, "--values",
       "<xades:RevocationValues><xades:OtherValues><xades:OtherValue>x</xades:OtherValue></xades:OtherValues>"
       "</xades:RevocationValues>",
       "<xades:OtherValues><xades:OtherValue>x</xades:OtherValue></xades:OtherValues></xades:RevocationValues>",
       "RevocationValues: OtherValue 1 does not decode", "<xades:RevocationValues><xades:CRLValues>", chainValues,
       "XAdES_X_L"},
      {"RevocationValues with only a CRL that does not decode", true, "--values",
       "<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>!!bad!!</xades:EncapsulatedCRLValue>"
       "</xades:CRLValues></xades:RevocationValues>",
       "<xades:EncapsulatedCRLValue>!!bad!!</xades:EncapsulatedCRLValue>",
       "RevocationValues: EncapsulatedCRLValue 1 does not decode",
       "<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>!!bad!!</xades:EncapsulatedCRLValue>"
       "<xades:EncapsulatedCRLValue",
       {{"CertificateValues", 1}, {"RevocationValues", 1}, {"CRLValues", 1}, {"EncapsulatedCRLValue", 3},
        {"OCSPValues", 1}, {"EncapsulatedOCSPValue", 1}},
       "XAdES_X_L"},
      {"CompleteCertificateRefs whose only Cert has an unknown digest method", false, "--refs", unknownDigestRefs,
       unknownDigestCert,
       "CompleteCertificateRefs: Cert 1 CertDigest uses an unknown digest method: urn:no-such-digest",
       "<xades:CompleteCertificateRefs><xades:CertRefs>" + unknownDigestCert + "<xades:Cert",
       {{"CompleteCertificateRefs", 1}, {"CertRefs", 1}, {"CompleteRevocationRefs", 0}}, "XAdES_C"},
      // The new Cert joins the CertRefs signers write; certificate
      // references of 1.4.1 with no revocation references beside them
      // leave the form extended, as without the damaged Cert.
      {"CompleteCertificateRefsV2 whose only Cert has an unknown digest method", false, "--refs",
       "<xadesv141:CompleteCertificateRefsV2 " + v141 + "><xadesv141:CertRefs>" + unknownDigestCert +
           "</xadesv141:CertRefs></xadesv141:CompleteCertificateRefsV2>",
       unknownDigestCert,
       "CompleteCertificateRefsV2: Cert 1 CertDigest uses an unknown digest method: urn:no-such-digest",
       "<xadesv141:CertRefs>" + unknownDigestCert + "<xades:Cert",
       {{"CompleteCertificateRefsV2", 1}, {"CertRefs", 1}, {"CompleteCertificateRefs", 0}}, "XAdES_E_BES",
       "<xades:SignatureProductionPlaceV2><xades:City>Bratislava</xades:City></xades:SignatureProductionPlaceV2>"},
      {"CertificateValues with a certificate that does not decode beside a genuine one", false, "--values",
       "<xades:CertificateValues>" + leafValue + badCertificate + "</xades:CertificateValues>", badCertificate,
       "CertificateValues: EncapsulatedX509Certificate 2 does not decode",
       "<xades:CertificateValues>" + leafValue + badCertificate + "<xades:EncapsulatedX509Certificate",
       {{"CertificateValues", 1}, {"EncapsulatedX509Certificate", 3}, {"RevocationValues", 0}}, "XAdES_X_L"},
      {"RevocationValues with a CRL that does not decode beside a genuine one", true, "--values",
       "<xades:RevocationValues><xades:CRLValues>" + rootCRLValue + badCRL +
           "</xades:CRLValues></xades:RevocationValues>",
       badCRL, "RevocationValues: EncapsulatedCRLValue 2 does not decode",
       "<xades:RevocationValues><xades:CRLValues>" + rootCRLValue + badCRL + "<xades:EncapsulatedCRLValue",
       {{"CertificateValues", 1}, {"RevocationValues", 1}, {"CRLValues", 1}, {"EncapsulatedCRLValue", 4},
        {"OCSPValues", 1}, {"EncapsulatedOCSPValue", 1}},
       "XAdES_X_L"},
      {"CompleteRevocationRefs whose only CRLRef has a digest three bytes long", true, "--refs", shortDigestCRLRefs,
       shortDigestCRLRef, "CompleteRevocationRefs: CRLRef 1 holds a digest of 3 bytes, not 32",
       "<xades:CompleteRevocationRefs><xades:CRLRefs>" + shortDigestCRLRef + "<xades:CRLRef",
       {{"CompleteCertificateRefs", 1}, {"CompleteRevocationRefs", 1}, {"CRLRefs", 1}, {"CRLRef", 3},
        {"OCSPRefs", 1}, {"OCSPRef", 1}},
       "XAdES_C"},
      {"CompleteRevocationRefs with only an other reference", true, "--refs",
       "<xades:CompleteRevocationRefs><xades:OtherRefs><xades:OtherRef>x</xades:OtherRef></xades:OtherRefs>"
       "</xades:CompleteRevocationRefs>",
       "<xades:OtherRefs><xades:OtherRef>x</xades:OtherRef></xades:OtherRefs></xades:CompleteRevocationRefs>",
       "CompleteRevocationRefs: OtherRef 1 does not decode", "<xades:CompleteRevocationRefs><xades:CRLRefs>",
       {{"CompleteCertificateRefs", 1}, {"CompleteRevocationRefs", 1}, {"CRLRefs", 1}, {"CRLRef", 2},
        {"OCSPRefs", 1}, {"OCSPRef", 1}},
       "XAdES_C"},
  };
  const std::string sig = (dir / "sig.xml").string(), out = (dir / "out.xml").string();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string signedText =
        row.chain ? Text(chainPath("signed_good.xml")) : SignWithXmlsec1(dir, false, false, row.signedExtra);
    if (row.chain)
      signedText.insert(signedText.rfind("</xades:QualifyingProperties>"),
                        "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + row.kept +
                            "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>");
    else
      signedText = Append(signedText, false, row.kept);
    std::ofstream(sig, std::ios::binary) << signedText;
    const std::string trust = row.chain ? chainArgs : " --trusted " + Q(ca);
    int status = -1;
    const std::string added = RunTool(probe + " xades add-validation-data " + Q(sig) + " " + row.add + trust + " > " +
                                          Q(out) + " 2>&1",
                                      &status);
    ASSERT_EQ(status, 0) << added << Text(out);
    const std::string written = Text(out);
    // One element of each kind, holding what was added.
    for (const auto& [name, count] : row.counts) EXPECT_EQ(ElementsNamed(written, name), count) << name << written;
    EXPECT_NE(written.find(row.unread), std::string::npos) << written;
    EXPECT_NE(written.find(row.after), std::string::npos) << written;
    // The values are the signature's own now; the references need the
    // revocation data they name.
    const std::string verified = RunTool(probe + " xades verify " + Q(out) +
                                         (row.chain ? chainRevocation : " --trusted " + Q(ca)) +
                                         " 2>&1");
    EXPECT_NE(verified.find(std::string("\nform ") + row.form + "\n"), std::string::npos) << verified;
    EXPECT_NE(verified.find("log Ignored unsigned property: " + row.named), std::string::npos) << verified;
    EXPECT_EQ(verified.find("Element not read"), std::string::npos) << verified;
    int peer = -1;
    const std::string peerTrust = row.chain ? " --trusted-pem " + Q(chainPath("root.pem")) + " --untrusted-pem " +
                                                  Q(chainPath("int.pem"))
                                            : " --trusted-pem " + Q(ca);
    const std::string peerSaid = RunTool("xmlsec1 --verify" + peerTrust + " --id-attr:Id " +
                                             Q(kXAdES + ":SignedProperties") + " " + Q(out) + " 2>&1",
                                         &peer);
    EXPECT_EQ(peer, 0) << peerSaid;
  }
}

// An element of the kind validation data is added to that does not read
// at all (it holds an element of another kind) would still be the one
// read: the upgrade is refused with the reason, and nothing is written
// beside it; steps of the upgrade made before it are taken back, and the
// probe says so.
TEST(XAdESFrontEnds, AddedValidationDataIsRefusedBesideAnElementOfItsKindThatDoesNotRead) {
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  const std::string probe = OVIK_PROBE_PATH;
  auto chainPath = [](const std::string& name) { return XAdESDataPath("chain/" + name); };
  const std::string chainArgs = " --trusted " + Q(chainPath("root.pem")) + " --known " + Q(chainPath("int.pem")) +
                                " --crl " + Q(chainPath("root.crl")) + " --crl " + Q(chainPath("int.crl")) +
                                " --ocsp " + Q(chainPath("ocsp_good.der"));
  const struct {
    const char* what;
    const char* add;
    std::string kept;
    const char* name;
  } rows[] = {
      {"CertificateValues holding a foreign element", "--values",
       "<xades:CertificateValues><f:Foo xmlns:f=\"urn:f\"/></xades:CertificateValues>", "CertificateValues"},
      {"RevocationValues holding a foreign element", "--values",
       "<xades:RevocationValues><f:Foo xmlns:f=\"urn:f\"/></xades:RevocationValues>", "RevocationValues"},
      // The references go in first, then the values are refused: the
      // upgrade is one, and leaves the signature as it was.
      {"references and values beside CertificateValues holding a foreign element", "--refs --values",
       "<xades:CertificateValues><f:Foo xmlns:f=\"urn:f\"/></xades:CertificateValues>", "CertificateValues"},
  };
  const std::string sig = (dir / "sig.xml").string(), out = (dir / "out.xml").string();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string signedText = Text(chainPath("signed_good.xml"));
    signedText.insert(signedText.rfind("</xades:QualifyingProperties>"),
                      "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + row.kept +
                          "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>");
    std::ofstream(sig, std::ios::binary) << signedText;
    int status = -1;
    const std::string added = RunTool(probe + " xades add-validation-data " + Q(sig) + " " + row.add +
                                          chainArgs + " 2>&1 > " + Q(out),
                                      &status);
    EXPECT_NE(status, 0) << added << Text(out);
    EXPECT_NE(added.find(std::string("The signature holds a ") + row.name + " that does not read"), std::string::npos)
        << added;
    EXPECT_NE(added.find("nothing is written: the signature is left as it was"), std::string::npos) << added;
    EXPECT_LE(ElementsNamed(Text(out), row.name), 1u) << Text(out);
    EXPECT_EQ(Text(out), "");
  }
}

}  // namespace
}  // namespace ovik::test
