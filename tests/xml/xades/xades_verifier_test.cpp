// XAdES signatures made by the XML signer with the XAdES signer and checked
// by the XAdES verifier: the binding of the signing certificate to the key,
// time-stamps, the chain, and the signer's version and form rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/ec_key_material.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/ades_settings.h"
#include "rtl/datetime.h"
#include "tests/support/run_tool.h"
#include "tests/support/xades_object_copies.h"
#include "tests/xml/xades/xades_test_util.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_ec_data.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"

namespace ovik::test {
namespace {

namespace R = XAdESValidationReasons;

ByteArray ReadPath(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return ByteArray(s.begin(), s.end());
}

// NAME under the XAdES fixtures, or a path with a slash.
std::shared_ptr<TElX509Certificate> LoadPEMCertificate(const std::string& name, const std::string& keyName = "") {
  const ByteArray pem = ReadPath(name.find('/') == std::string::npos ? XAdESDataPath(name) : name);
  const std::string text(pem.begin(), pem.end());
  const size_t begin = text.find('\n', text.find("-----BEGIN"));
  auto cert = std::make_shared<TElX509Certificate>();
  cert->LoadFromBuffer(Base64DecodeTolerant(text.substr(begin, text.find("-----END", begin) - begin)));
  if (!keyName.empty()) {
    const ByteArray key = ReadPath(keyName.find('/') == std::string::npos ? XAdESDataPath(keyName) : keyName);
    EXPECT_EQ(cert->LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);
  }
  return cert;
}

// Answers with `openssl ts -reply` and the TSA of DIR (tests/data/pki/tsp
// unless given).
class OpenSSLTsa : public TElFileTSPClient {
public:
  explicit OpenSSLTsa(std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp") {
    SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    OnTimestampNeeded = [dir](TObject*, TElStream* request, TElStream* reply, bool& succeeded) {
      const std::string base = "/tmp/ovik_xades_verifier_" + std::to_string(::getpid());
      ByteArray req(size_t(request->GetSize()));
      request->Read(req.data(), int64_t(req.size()));
      std::ofstream(base + ".tsq", std::ios::binary).write(reinterpret_cast<const char*>(req.data()), req.size());
      static int serial = 0x2000;
      std::ofstream(base + ".serial") << std::hex << ++serial << "\n";
      RunTool("cd '" + dir + "' && TSA_SERIAL='" + base + ".serial' openssl ts -reply -config tsa.cnf -queryfile '" +
              base + ".tsq' -out '" + base + ".tsr' 2>/dev/null");
      std::ifstream in(base + ".tsr", std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      reply->Write(data.data(), int64_t(data.size()));
      succeeded = !data.empty();
      for (const char* ext : {".tsq", ".tsr", ".serial", ".serial.old"}) std::remove((base + ext).c_str());
    };
    OnCertificateValidate = [](TObject*, TElX509Certificate*, TElCustomCertStorage*, TSBCertificateValidity& v,
                               TSBCertificateValidityReason&, bool&) { v = cvOk; };
  }
};

struct SignOptions {
  TSBXAdESVersion version = XAdES_v1_3_2;
  TSBXAdESForm form = XAdES_BES;
  std::string cert = "leaf.pem", key = "leaf.key";
  // The certificate SigningCertificate names; the signing one when empty.
  std::string named;
  bool keyValueOnly = false;
  TElXMLDigestMethod certDigest = xdmSHA256;
  TElCustomTSPClient* tsa = nullptr;
  // Queued before signing.
  TElCustomTSPClient* allDataTsa = nullptr;
  TElCustomTSPClient* archiveTsa = nullptr;
  TElXMLSigner* counterSigner = nullptr;
};

std::unique_ptr<TElXMLDOMDocument> Sign(const SignOptions& o) {
  XAdESStartup();
  auto doc = ParseXAdESText("<Document Id=\"doc\">Signed text</Document>");
  auto cert = LoadPEMCertificate(o.cert, o.key);
  TElXMLSigner signer;
  signer.SetSignatureMethodType(xmtSig);
  signer.SetSignatureMethod(xsmECDSA_SHA256);
  signer.SetCanonicalizationMethod(xcmExclCanon);
  std::unique_ptr<TElXMLKeyInfoData> keyData;
  if (o.keyValueOnly) {
    auto ec = std::make_unique<TElXMLKeyInfoECData>(true);
    ec->GetKeyMaterial()->Assign(dynamic_cast<TElECKeyMaterial*>(cert->GetKeyMaterial()));
    keyData = std::move(ec);
  } else {
    auto x = std::make_unique<TElXMLKeyInfoX509Data>(false);
    x->SetCertificate(cert.get());
    x->SetIncludeKeyValue(false);
    keyData = std::move(x);
  }
  signer.SetKeyData(keyData.get());
  auto ref = std::make_unique<TElXMLReference>();
  ref->SetURI("");
  ref->SetDigestMethod(xdmSHA256);
  ref->GetTransformChain()->AddEnvelopedSignatureTransform();
  ref->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(xcmExclCanon));
  signer.GetReferences()->Add(std::move(ref));

  TElMemoryCertStorage named;
  named.Add(o.named.empty() ? cert.get() : LoadPEMCertificate(o.named).get(), false);
  xades::TElXAdESSigner xs;
  xs.SetXAdESVersion(o.version);
  xs.SetXAdESForm(o.form);
  xs.SetSigningCertificatesDigestMethod(o.certDigest);
  xs.SetSignedPropertiesReferenceDigestMethod(xdmSHA256);
  xs.SetSigningCertificates(&named);
  xs.SetSigningTime(NowUTC());
  if (o.tsa) xs.SetTSPClient(o.tsa);
  xs.Generate();
  if (o.allDataTsa) xs.AddAllDataObjectsTimestamp(o.allDataTsa);
  if (o.archiveTsa) { EXPECT_EQ(xs.AddArchiveTimestamp(o.archiveTsa), 0); }
  if (o.counterSigner) xs.AddCounterSignature(o.counterSigner, nullptr);
  signer.SetXAdESProcessor(&xs);
  TElXMLDOMNode* node = doc->GetDocumentElement();
  signer.Save(node);
  XAdESShutdown();
  // Read back from text, as a verifier meets it.
  return ParseXAdESText(StringOf(doc->SaveToBytes()));
}

// A loaded signature with its XML verdict taken.
struct Loaded {
  explicit Loaded(TElXMLDOMDocument& doc, TElCustomCertStorage* certStorage = nullptr) {
    XAdESStartup();
    xv.SetCertStorage(certStorage);
    verifier.SetXAdESProcessor(&xv);
    verifier.Load(doc.GetDocumentElement());
    xmlValid = verifier.ValidateSignature() && verifier.ValidateReference(nullptr);
    xv.SetTrustedCertificates(&trusted);
  }
  ~Loaded() { XAdESShutdown(); }
  void Trust(const std::string& name) { trusted.Add(LoadPEMCertificate(name).get(), false); }
  int32_t Validate(TElX509Certificate* cert = nullptr) { return xv.Validate(cert, true, true, reasons); }
  bool Logged(const std::string& part) const {
    for (const std::string& l : xv.GetValidationLog())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  TElXMLVerifier verifier;
  xades::TElXAdESVerifier xv;
  TElMemoryCertStorage trusted;
  uint32_t reasons = 0xFFFFFFFF;
  bool xmlValid = false;
};

TEST(XAdESVerifier, OwnSignatureOfEachVersionIsValid) {
  for (TSBXAdESVersion v : {XAdES_v1_2_2, XAdES_v1_3_2, XAdES_v1_4_1}) {
    SignOptions o;
    o.version = v;
    auto doc = Sign(o);
    Loaded l(*doc);
    l.Trust("ca.pem");
    EXPECT_TRUE(l.xmlValid) << v;
    EXPECT_EQ(l.Validate(), 2) << v;
    EXPECT_EQ(l.reasons, 0u) << v;
    EXPECT_EQ(l.xv.GetXAdESForm(), XAdES_BES) << v;
  }
}

// The key that verified the XML signature must be the signing
// certificate's: a bare KeyValue of key A with SigningCertificate naming
// certificate B is a mismatch, and so is a caller's certificate with the
// right key that no entry names.
TEST(XAdESVerifier, SigningCertificateMustHoldTheVerifyingKey) {
  SignOptions o;
  o.keyValueOnly = true;
  o.named = "ca.pem";
  auto doc = Sign(o);
  TElMemoryCertStorage extra;
  extra.Add(LoadPEMCertificate("ca.pem").get(), false);
  Loaded l(*doc, &extra);
  l.Trust("ca.pem");
  EXPECT_TRUE(l.xmlValid);
  EXPECT_EQ(l.Validate(), 0);
  EXPECT_EQ(l.reasons, R::SigningCertificateMismatch);

  auto good = Sign(SignOptions{});
  Loaded g(*good);
  g.Trust("ca.pem");
  auto sameKey = LoadPEMCertificate("other.pem");  // leaf's key, another serial
  EXPECT_EQ(g.Validate(sameKey.get()), 0);
  EXPECT_EQ(g.reasons, R::SigningCertificateMismatch);
  auto leaf = LoadPEMCertificate("leaf.pem");
  EXPECT_EQ(g.Validate(leaf.get()), 2);
}

// The signature's own checks bind the outcome: a SigningTime changed after
// signing breaks the SignedProperties reference, a changed value breaks the
// signature; either is invalid however good the chain is.
TEST(XAdESVerifier, FailedReferenceOrValueIsInvalid) {
  const std::string text = StringOf(Sign(SignOptions{})->SaveToBytes());
  auto changeAfter = [&](const std::string& tag, size_t skip) {
    std::string t = text;
    size_t p = t.find(tag);
    EXPECT_NE(p, std::string::npos) << tag;
    if (p == std::string::npos) return t;
    p = t.find('>', p) + 1 + skip;
    t[p] = t[p] == '1' ? '2' : '1';
    return t;
  };
  const struct {
    const char* what;
    std::string text;
  } rows[] = {{"signing time", changeAfter("SigningTime", 3)}, {"signature value", changeAfter("SignatureValue", 0)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto doc = ParseXAdESText(row.text);
    Loaded l(*doc);
    l.Trust("ca.pem");
    EXPECT_FALSE(l.xmlValid);
    EXPECT_EQ(l.Validate(), 0);
    EXPECT_EQ(l.reasons, R::SignatureInvalid);
  }
}

// A signature of the XAdES signer taken apart around its signed Object,
// with the signing time it shows.
struct CopiedSignature {
  XAdESObjectCopies copies;
  TDateTime signingTime = 0;
};

CopiedSignature SignAndCopy() {
  CopiedSignature s;
  const std::string text = StringOf(Sign(SignOptions{})->SaveToBytes());
  s.copies = CopyXAdESObject(text);
  auto original = ParseXAdESText(text);
  Loaded o(*original);
  s.signingTime = o.xv.GetSigningTime();
  return s;
}

// Loading takes the QualifyingProperties of the first Object that holds
// one; verifying and reporting use the SignedProperties a reference covers.
// A copy of the signed Object (its Ids renamed, SigningTime 2099, and a
// policy, signer role and commitment type of its own) placed before or
// after the signed one leaves the signature valid with every property from
// the signed one; with the signed properties wrapped out of reach of any
// Object (a reference still covers them) the copy is what is in use, and
// the signature is invalid for it, with nothing of the copy reported.
TEST(XAdESVerifier, PropertiesComeFromTheSignedObject) {
  const CopiedSignature signature = SignAndCopy();
  ASSERT_TRUE(signature.copies.ok && signature.signingTime != 0);
  const TDateTime signingTime = signature.signingTime;
  for (const auto& row : test::XAdESObjectCopyRows(signature.copies)) {
    SCOPED_TRACE(row.what);
    auto doc = ParseXAdESText(row.text);
    Loaded l(*doc);
    l.Trust("ca.pem");
    EXPECT_TRUE(l.xmlValid);
    EXPECT_EQ(l.verifier.GetQualifyingPropertiesSigned(), row.valid);
    EXPECT_EQ(l.xv.GetSigningTime(), row.valid ? signingTime : TDateTime(0));
    EXPECT_TRUE(!l.xv.GetPolicyId() || l.xv.GetPolicyId()->IsEmpty());
    EXPECT_EQ(l.xv.GetIncluded(), 0u);
    auto* sdop = l.xv.GetQualifyingProperties()->GetSignedProperties()->GetSignedDataObjectProperties();
    if (row.valid) {
      EXPECT_EQ(sdop->GetCommitmentTypeIndications().GetCount(), 0);
    }
    EXPECT_EQ(l.Validate(), row.valid ? 2 : 0);
    EXPECT_EQ(l.reasons, row.valid ? 0u : R::UnsignedQualifyingProperties);
    EXPECT_EQ(l.Logged("not the SignedProperties a reference covers"), !row.valid);
  }
}

// The properties in use are the SignedProperties a signed reference covers,
// found by that reference wherever it sits, and only where the model reads
// them: a copy (SigningTime 2099, Ids renamed) wrapped in an unknown
// element before or after the signed one is neither used nor shown; the
// signed one moved out of the QualifyingProperties, or into another
// signature, leaves the signature invalid with nothing of the copy shown
// (xmlsec1, which knows no qualifying properties, says valid); a copy with
// the same Ids leaves the reference without its target. Through the
// verifier and through the probe's dsig verify and xades props.
TEST(XAdESVerifier, PropertiesAreTheCoveredOnesWhereverTheySit) {
  const CopiedSignature signature = SignAndCopy();
  ASSERT_TRUE(signature.copies.ok && signature.signingTime != 0);
  const TDateTime signingTime = signature.signingTime;
  const std::string file = "/tmp/ovik_xades_placement_" + std::to_string(::getpid()) + ".xml";
  for (const auto& row : XAdESPlacementRows(signature.copies)) {
    SCOPED_TRACE(row.what);
    auto doc = ParseXAdESText(row.text);
    Loaded l(*doc);
    l.Trust("ca.pem");
    const bool xmlValid = std::string(row.xmlsec1) == "OK";
    EXPECT_EQ(l.xmlValid, xmlValid);
    EXPECT_EQ(l.verifier.GetQualifyingPropertiesSigned(), row.bound);
    EXPECT_EQ(l.xv.GetSigningTime(), row.bound ? signingTime : TDateTime(0));
    EXPECT_EQ(l.Validate(), xmlValid && row.bound ? 2 : 0);

    std::ofstream(file, std::ios::binary) << row.text;
    const std::string dsig = RunTool(std::string(OVIK_PROBE_PATH) + " dsig verify " + file + " 2>&1; echo exit $?");
    EXPECT_NE(dsig.find(xmlValid && row.bound ? "exit 0" : "exit 1"), std::string::npos) << dsig;
    const std::string props = RunTool(std::string(OVIK_PROBE_PATH) + " xades props " + file + " 2>&1; echo exit $?");
    EXPECT_EQ(props.find("2099"), std::string::npos) << props;
    EXPECT_NE(props.find(row.bound ? "exit 0" : "exit 1"), std::string::npos) << props;
  }
  std::remove(file.c_str());
}

// Signatures of other products whose SignedProperties a reference covers
// without naming them: one names the whole Object and narrows it with a
// Filter 2.0 intersect, one takes the document (URI="") and selects the
// properties with the filter. The properties count as signed and are read.
TEST(XAdESVerifier, PropertiesHeldWholeByAFilteredReferenceAreSigned) {
  for (const char* name : {"realworld/Signature-X-AT-1.xml", "realworld/qes-xades111-filter2.xml"}) {
    SCOPED_TRACE(name);
    const ByteArray bytes = ReadXAdESFile(name);
    ASSERT_FALSE(bytes.empty());
    auto doc = ParseXAdESText(StringOf(bytes));
    Loaded l(*doc);
    EXPECT_TRUE(l.xmlValid);
    EXPECT_TRUE(l.verifier.GetQualifyingPropertiesSigned());
    EXPECT_NE(l.xv.GetSigningTime(), TDateTime(0));
  }
}

// The given QualifyingProperties signed as they stand: the XML signer
// envelops them in an Object and a reference covers their SignedProperties,
// so that properties no XAdES signer writes come with a valid signature.
std::string SignAsTheyStand(const std::string& qualifyingProperties) {
  std::smatch id;
  EXPECT_TRUE(std::regex_search(qualifyingProperties, id, std::regex("SignedProperties [^>]*Id=\"([^\"]+)\"")));
  auto doc = ParseXAdESText("<Document>Signed text" + qualifyingProperties + "</Document>");
  auto cert = LoadPEMCertificate("leaf.pem", "leaf.key");
  TElXMLSigner signer;
  signer.SetSignatureMethodType(xmtSig);
  signer.SetSignatureMethod(xsmECDSA_SHA256);
  signer.SetCanonicalizationMethod(xcmExclCanon);
  signer.SetSignatureType(xstEnveloping);
  TElXMLKeyInfoX509Data x509(false);
  x509.SetCertificate(cert.get());
  x509.SetIncludeKeyValue(false);
  signer.SetKeyData(&x509);
  auto ref = std::make_unique<TElXMLReference>();
  ref->SetURI("#" + id.str(1));
  ref->SetType(GetSignedPropertiesTypeURI(XAdES_v1_3_2));
  ref->SetDigestMethod(xdmSHA256);
  ref->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(xcmExclCanon));
  signer.GetReferences()->Add(std::move(ref));
  TElXMLDOMNode* node = doc->GetDocumentElement()->GetLastChild();
  signer.Save(node);
  return StringOf(doc->SaveToBytes());
}

// A SigningCertificate entry whose digest is not Base64 or whose serial is
// not a number binds no certificate: the signature, its value and
// references holding, is invalid with the reason, through the XAdES
// verifier and through both probe commands, and nothing raises. A
// CertificateValues item that does not decode is left out and named.
TEST(XAdESVerifier, DamagedSigningCertificateGivesAVerdict) {
  const std::string text = StringOf(Sign(SignOptions{})->SaveToBytes());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("<([A-Za-z0-9]+:)?QualifyingProperties[\\s\\S]*</([A-Za-z0-9]+:)?QualifyingProperties>")));
  std::string qp = m.str(0);
  // Declarations the signature element made for it.
  qp.insert(qp.find('>'), " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
  auto replaceText = [&](const std::string& tag, const std::string& with) {
    std::string t = qp;
    const size_t at = t.find(tag + ">");
    EXPECT_NE(at, std::string::npos) << tag;
    if (at == std::string::npos) return t;
    const size_t from = at + tag.size() + 1;
    return t.replace(from, t.find('<', from) - from, with);
  };
  const size_t usp = qp.rfind("</");
  const std::string x = qp.substr(usp + 2, qp.find("QualifyingProperties", usp) - usp - 2);  // the prefix with its colon
  const struct {
    const char* what;
    std::string qp, logged;
    std::string ignored;  // named as left out
  } rows[] = {
      {"intact", qp, "", ""},
      {"digest not Base64", replaceText("DigestValue", "not*Base64"), "SigningCertificate entry 1: CertDigest does not read",
       ""},
      {"serial not a number", replaceText("X509SerialNumber", "zz"),
       "SigningCertificate entry 1: IssuerSerial does not read", ""},
      {"certificate value not Base64",
       qp.substr(0, usp) + "<" + x + "UnsignedProperties><" + x + "UnsignedSignatureProperties><" + x +
           "CertificateValues><" + x + "EncapsulatedX509Certificate>not*Base64</" + x +
           "EncapsulatedX509Certificate></" + x + "CertificateValues></" + x + "UnsignedSignatureProperties></" + x +
           "UnsignedProperties>" + qp.substr(usp),
       "", "CertificateValues: EncapsulatedX509Certificate 1 does not decode"},
  };
  const std::string file = "/tmp/ovik_xades_damaged_" + std::to_string(::getpid()) + ".xml";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string signedText = SignAsTheyStand(row.qp);
    auto doc = ParseXAdESText(signedText);
    Loaded l(*doc);
    l.Trust("ca.pem");
    EXPECT_TRUE(l.xmlValid);
    EXPECT_TRUE(l.verifier.GetQualifyingPropertiesSigned());
    const bool damaged = !row.logged.empty();
    EXPECT_EQ(l.Validate(), damaged ? 0 : 2);
    EXPECT_EQ(l.reasons, damaged ? R::SigningCertificateMismatch : 0u);
    EXPECT_EQ(l.Logged(row.logged.empty() ? "does not read" : row.logged), damaged);

    std::ofstream(file, std::ios::binary) << signedText;
    const std::string dsig = RunTool(std::string(OVIK_PROBE_PATH) + " dsig verify " + file + " 2>&1; echo exit $?");
    EXPECT_NE(dsig.find("signature valid\n"), std::string::npos) << dsig;
    EXPECT_EQ(dsig.find("qualifying properties damaged: " + row.logged) != std::string::npos, damaged) << dsig;
    EXPECT_NE(dsig.find(damaged ? "exit 1" : "exit 0"), std::string::npos) << dsig;
    const std::string xades = RunTool(std::string(OVIK_PROBE_PATH) + " xades verify " + file + " --trusted " +
                                      XAdESDataPath("ca.pem") + " 2>&1; echo exit $?");
    EXPECT_NE(xades.find("xml valid\n"), std::string::npos) << xades;
    EXPECT_EQ(xades.find("log " + row.logged) != std::string::npos, damaged || !row.ignored.empty()) << xades;
    EXPECT_EQ(xades.find("log Ignored unsigned property: " + row.ignored) != std::string::npos, !row.ignored.empty())
        << xades;
    EXPECT_NE(xades.find(damaged ? "outcome 0" : "outcome 2"), std::string::npos) << xades;
  }
  std::remove(file.c_str());
}

// Each property is read on its own. A signed one that does not read makes
// the signature invalid with its reason; an unsigned one that does not read
// (anyone may add one) is named and left out, and the signature keeps its
// verdict, as with a second QualifyingProperties added to the Object. A
// damaged core part of the signature (a value or digest not Base64, an
// algorithm nobody knows) gives a verdict too. Nothing raises, through the
// verifier, the probe's dsig verify, xades verify and xades props, and the
// verifying component.
TEST(XAdESVerifier, DamagedPropertiesGiveAVerdict) {
  const std::string text = StringOf(Sign(SignOptions{})->SaveToBytes());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("<([A-Za-z0-9]+:)?QualifyingProperties[\\s\\S]*</([A-Za-z0-9]+:)?QualifyingProperties>")));
  std::string qp = m.str(0);
  qp.insert(qp.find('>'), " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
  const size_t end = qp.rfind("</");
  const std::string x = qp.substr(end + 2, qp.find("QualifyingProperties", end) - end - 2);  // the prefix with its colon
  const std::string ns = qp.substr(qp.find(" xmlns:" + x.substr(0, x.size() - 1) + "="));
  const std::string xmlns = ns.substr(0, ns.find('"', ns.find('"') + 1) + 1);
  auto tag = [&](const std::string& name, const std::string& content) {
    return "<" + x + name + ">" + content + "</" + x + name + ">";
  };
  auto withSigned = [&](const std::string& property) {
    std::string t = qp;
    return t.insert(t.find("</" + x + "SignedSignatureProperties>"), property);
  };
  auto withUnsigned = [&](const std::string& property) {
    return qp.substr(0, end) + tag("UnsignedProperties", tag("UnsignedSignatureProperties", property)) + qp.substr(end);
  };
  const std::string badPolicy = tag(
      "SignaturePolicyIdentifier",
      tag("SignaturePolicyId",
          tag("SigPolicyId", tag("Identifier", "urn:policy")) +
              tag("SigPolicyHash", "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                                   "<ds:DigestValue>not*Base64</ds:DigestValue>")));
  const std::string unknownPolicyDigest = tag(
      "SignaturePolicyIdentifier",
      tag("SignaturePolicyId",
          tag("SigPolicyId", tag("Identifier", "urn:policy")) +
              tag("SigPolicyHash", "<ds:DigestMethod Algorithm=\"urn:no-such-digest\"/>"
                                   "<ds:DigestValue>AAAA</ds:DigestValue>")));
  const std::string badOCSPRef = tag(
      "CompleteRevocationRefs",
      tag("OCSPRefs",
          tag("OCSPRef", tag("OCSPIdentifier", tag("ResponderID", tag("ByKey", "not*Base64")) +
                                                   tag("ProducedAt", "2020-01-01T00:00:00Z")) +
                             tag("DigestAlgAndValue", "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                                                      "<ds:DigestValue>not*Base64</ds:DigestValue>"))));
  const std::string badArchive =
      tag("ArchiveTimeStamp", "<ds:CanonicalizationMethod Algorithm=\"urn:no-such-c14n\"/>" +
                                  tag("EncapsulatedTimeStamp", "AAAA"));
  // Nobody knows the digest algorithm of this entry: looking its
  // certificate up must leave it out, not end the verification.
  const std::string unknownCertRefDigest = tag(
      "CompleteCertificateRefs",
      tag("CertRefs",
          tag("Cert", tag("CertDigest", "<ds:DigestMethod Algorithm=\"urn:no-such-digest\"/>"
                                        "<ds:DigestValue>AAAA</ds:DigestValue>") +
                          tag("IssuerSerial", "<ds:X509IssuerName>CN=Nobody</ds:X509IssuerName>"
                                              "<ds:X509SerialNumber>1</ds:X509SerialNumber>"))));
  const std::string secondQP = "<" + x + "QualifyingProperties " + xmlns + " Target=\"#other\">" +
                               tag("UnsignedProperties", tag("UnsignedSignatureProperties", badArchive)) + "</" + x +
                               "QualifyingProperties>";
  auto afterSigning = [&](std::string t, const std::string& from, const std::string& to) {
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const std::string closeQP = "</" + x + "QualifyingProperties>";
  const struct {
    const char* what;
    std::string signedText;
    int32_t outcome;
    uint32_t reasons;
    std::string logged;  // in the validation log, and on a line of dsig verify
  } rows[] = {
      {"signed policy hash not Base64", SignAsTheyStand(withSigned(badPolicy)), 0, R::SignedPropertiesDamaged,
       "SignaturePolicyIdentifier does not read"},
      // Read, and shown as written; the policy document is not at hand to
      // be checked against it.
      {"signed policy hash of an unknown digest algorithm", SignAsTheyStand(withSigned(unknownPolicyDigest)), 2, 0, ""},
      {"unsigned OCSP reference whose key and digest are not Base64", SignAsTheyStand(withUnsigned(badOCSPRef)), 2, 0,
       "CompleteRevocationRefs: OCSPRef 1 DigestAlgAndValue does not read"},
      {"unsigned archive time-stamp of an unknown canonicalization", SignAsTheyStand(withUnsigned(badArchive)), 2, 0,
       "ArchiveTimeStamp does not read"},
      {"unsigned certificate reference of an unknown digest algorithm",
       SignAsTheyStand(withUnsigned(unknownCertRefDigest)), 2, 0, ""},
      {"a second QualifyingProperties in the Object", afterSigning(SignAsTheyStand(qp), closeQP, closeQP + secondQP),
       2, 0, ""},
  };
  const std::string file = "/tmp/ovik_xades_damaged_props_" + std::to_string(::getpid()) + ".xml";
  auto probe = [&](const std::string& args) {
    return RunTool(std::string(OVIK_PROBE_PATH) + " " + args + " " + file + " 2>&1; echo exit $?");
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto doc = ParseXAdESText(row.signedText);
    Loaded l(*doc);
    l.Trust("ca.pem");
    EXPECT_TRUE(l.xmlValid);
    EXPECT_TRUE(l.verifier.GetQualifyingPropertiesSigned());
    EXPECT_EQ(l.Validate(), row.outcome);
    EXPECT_EQ(l.reasons, row.reasons);
    if (!row.logged.empty()) {
      EXPECT_TRUE(l.Logged(row.logged));
    }

    std::ofstream(file, std::ios::binary) << row.signedText;
    const std::string dsig = probe("dsig verify");
    EXPECT_NE(dsig.find(row.outcome == 2 ? "exit 0" : "exit 1"), std::string::npos) << dsig;
    EXPECT_NE(dsig.find(row.logged), std::string::npos) << dsig;
    const std::string xades = probe("xades verify") ;
    EXPECT_NE(xades.find("exit 1"), std::string::npos) << xades;  // no trusted certificate given
    EXPECT_NE(xades.find("outcome "), std::string::npos) << xades;
    const std::string props = probe("xades props");
    EXPECT_NE(props.find(row.outcome == 2 ? "exit 0" : "exit 1"), std::string::npos) << props;
    // The verifying component gives the signature its verdict too.
    const std::string component =
        RunTool(std::string(OVIK_PROBE_PATH) + " comp xades-verify " + file + " --offline 2>&1; echo exit $?");
    EXPECT_NE(component.find("Verdict="), std::string::npos) << component;
    EXPECT_EQ(component.find("exit 2"), std::string::npos) << component;
  }

  // Core parts: each damaged one is a verdict, with its reason.
  const std::string signedText = StringOf(Sign(SignOptions{})->SaveToBytes());
  auto replaceIn = [&](const std::string& element, const std::string& with) {
    std::string t = signedText;
    const size_t at = t.find(element);
    EXPECT_NE(at, std::string::npos) << element;
    if (at == std::string::npos) return t;
    const size_t from = t.find('>', at) + 1;
    return t.replace(from, t.find('<', from) - from, with);
  };
  auto replaceAlgorithm = [&](const std::string& element) {
    std::string t = signedText;
    const size_t at = t.find(element);
    EXPECT_NE(at, std::string::npos) << element;
    if (at == std::string::npos) return t;
    const size_t from = t.find("Algorithm=\"", at) + 11;
    return t.replace(from, t.find('"', from) - from, "urn:no-such-algorithm");
  };
  const struct {
    const char* what;
    std::string text;
  } core[] = {
      {"signature value not Base64", replaceIn("SignatureValue", "not*Base64")},
      {"digest value not Base64", replaceIn("DigestValue", "not*Base64")},
      {"unknown signature method", replaceAlgorithm("SignatureMethod")},
      {"unknown digest method", replaceAlgorithm("DigestMethod")},
      {"unknown canonicalization", replaceAlgorithm("CanonicalizationMethod")},
      {"unknown transform", replaceAlgorithm("Transform ")},
  };
  for (const auto& row : core) {
    SCOPED_TRACE(row.what);
    std::ofstream(file, std::ios::binary) << row.text;
    for (const char* command : {"dsig verify", "xades verify"}) {
      const std::string out = probe(command);
      EXPECT_NE(out.find("exit 1"), std::string::npos) << command << "\n" << out;
    }
    // The properties still read where the damage is elsewhere.
    const std::string props = probe("xades props");
    EXPECT_EQ(props.find("exit 2"), std::string::npos) << props;
  }
  std::remove(file.c_str());
}

// Ignoring chain errors never makes a self-signed signer valid.
TEST(XAdESVerifier, IgnoringChainErrorsDoesNotTrustSelfSigned) {
  SignOptions o;
  o.cert = "ca.pem";
  o.key = "ca.key";
  auto doc = Sign(o);
  Loaded l(*doc);
  l.xv.SetIgnoreChainValidationErrors(true);
  EXPECT_TRUE(l.xmlValid);
  EXPECT_NE(l.Validate(), 2);
  EXPECT_TRUE(l.reasons & (R::ChainIncomplete | R::ChainInvalid));
  EXPECT_NE(l.xv.GetLastChainValidity(), cvOk);
}

TEST(XAdESVerifier, MD5CertDigestIsReportedAsWeak) {
  SignOptions o;
  o.certDigest = xdmMD5;
  auto doc = Sign(o);
  Loaded l(*doc);
  l.Trust("ca.pem");
  l.Validate();
  EXPECT_TRUE(l.Logged("weak (MD5) CertDigest"));
}

// Flips the last octet (of the signature) of the first time-stamp token.
bool FlipTokenSignature(TElXMLDOMDocument& doc) {
  std::function<TElXMLDOMElement*(TElXMLDOMElement*)> find = [&](TElXMLDOMElement* e) -> TElXMLDOMElement* {
    if (e->GetLocalName() == "EncapsulatedTimeStamp") return e;
    for (TElXMLDOMElement* c : ChildElements(e))
      if (TElXMLDOMElement* f = find(c)) return f;
    return nullptr;
  };
  TElXMLDOMElement* token = find(doc.GetDocumentElement());
  if (!token) return false;
  ByteArray der = Base64DecodeTolerant(GetElementText(token));
  der.back() ^= 0x01;
  while (TElXMLDOMNode* c = token->GetFirstChild()) token->RemoveChild(c);
  token->AppendChild(doc.CreateTextNode(BytesToBase64Text(der)));
  return true;
}

class XAdESVerifierTimestamps : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (RunTool("openssl version >/dev/null 2>&1 && echo ok") != "ok\n") return;
    OpenSSLTsa tsa;
    SignOptions o;
    o.form = XAdES_T;
    o.tsa = &tsa;
    signedT = std::make_unique<std::string>(StringOf(Sign(o)->SaveToBytes()));
  }
  void SetUp() override {
    if (!signedT) GTEST_SKIP() << "no openssl";
  }
  std::unique_ptr<TElXMLDOMDocument> Doc() const { return ParseXAdESText(*signedT); }
  static void TrustBoth(Loaded& l) {
    l.Trust("ca.pem");
    l.Trust(std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/ca.pem");
  }
  static inline std::unique_ptr<std::string> signedT;
};

TEST_F(XAdESVerifierTimestamps, SignatureTimeStampIsCheckedAndReported) {
  auto doc = Doc();
  Loaded l(*doc);
  TrustBoth(l);
  std::vector<std::pair<TSBXAdESTimestampType, bool>> results;
  l.xv.OnTimestampValidationResult = [&](TObject*, TElClientTSPInfo*, TSBXAdESTimestampType t, bool valid,
                                         TSBCertificateValidity, TSBCertificateValidityReason) {
    results.push_back({t, valid});
  };
  EXPECT_EQ(l.xv.GetXAdESForm(), XAdES_T);
  ASSERT_EQ(l.xv.GetSignatureTimestampCount(), 1);
  EXPECT_EQ(l.xv.GetSignatureTimestampInfo(), l.xv.GetSignatureTimestamp(0));
  EXPECT_EQ(l.Validate(), 2);
  EXPECT_EQ(l.reasons, 0u);
  EXPECT_EQ(results, (std::vector<std::pair<TSBXAdESTimestampType, bool>>{{xttSignature, true}}));
  EXPECT_EQ(l.xv.GetEarliestTimestampTime(), l.xv.GetSignatureTimestamp(0)->GetTime());
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { l.xv.GetSignatureTimestamp(1); }).first, 724995);
}

// A token that no longer verifies is a failed time-stamp, not a missing one.
TEST_F(XAdESVerifierTimestamps, FlippedTokenByteSetsTheTimestampBit) {
  auto doc = Doc();
  ASSERT_TRUE(FlipTokenSignature(*doc));
  Loaded l(*doc);
  TrustBoth(l);
  EXPECT_TRUE(l.xmlValid);
  EXPECT_EQ(l.xv.GetSignatureTimestampCount(), 0);
  EXPECT_EQ(l.Validate(), 0);
  EXPECT_EQ(l.reasons, R::SignatureTimestampInvalid);
}

// A time-stamp dated after the validation moment is not evidence then, but
// the caller hears of it.
TEST_F(XAdESVerifierTimestamps, TimeStampAfterTheValidationMomentIsLogged) {
  auto doc = Doc();
  Loaded l(*doc);
  TrustBoth(l);
  bool resulted = false;
  l.xv.OnTimestampValidationResult = [&](TObject*, TElClientTSPInfo*, TSBXAdESTimestampType, bool,
                                         TSBCertificateValidity, TSBCertificateValidityReason) { resulted = true; };
  l.xv.SetValidationMoment(l.xv.GetSignatureTimestamp(0)->GetTime() - 1.0 / 24);
  EXPECT_EQ(l.Validate(), 2);
  EXPECT_EQ(l.reasons, 0u);
  EXPECT_FALSE(resulted);
  EXPECT_TRUE(l.Logged("is later than the validation moment"));
  EXPECT_EQ(l.xv.GetEarliestTimestampTime(), 0);
}

// An archive time-stamp added to a loaded signature shows in the lists and
// checks over what precedes it; outside the legacy order the chain is
// judged at the oldest valid time-stamp.
TEST_F(XAdESVerifierTimestamps, ArchiveTimeStampMovesTheMomentBack) {
  auto doc = Doc();
  {
    Loaded l(*doc);
    OpenSSLTsa tsa;
    ASSERT_EQ(l.xv.AddArchiveTimestamp(&tsa), 0);
    EXPECT_EQ(l.xv.GetArchiveTimestampCount(), 1);
  }
  Loaded l(*doc);
  TrustBoth(l);
  ASSERT_EQ(l.xv.GetArchiveTimestampCount(), 1);
  EXPECT_EQ(l.xv.GetXAdESForm(), XAdES_A);
  const bool legacy = UseLegacyAdESValidation;
  UseLegacyAdESValidation = false;
  EXPECT_EQ(l.Validate(), 2);
  UseLegacyAdESValidation = legacy;
  EXPECT_EQ(l.reasons, 0u);
  EXPECT_EQ(l.xv.GetLatestArchiveTimestampTime(), l.xv.GetArchiveTimestamp(0)->GetTime());
  EXPECT_EQ(l.xv.GetEarliestTimestampTime(), l.xv.GetSignatureTimestamp(0)->GetTime());
  EXPECT_EQ(l.xv.GetValidationMoment(), 0);
}

// A handler that skips the TSA chain leaves the token's own checks; a
// time-stamp added to the loaded signature shows in the lists at once.
TEST_F(XAdESVerifierTimestamps, ChainCheckCanBeSkippedAndNewTokensCount) {
  auto doc = Doc();
  Loaded l(*doc);
  l.Trust("ca.pem");  // the TSA's CA is not trusted
  std::vector<TSBCertificateValidity> chains;
  l.xv.OnTimestampValidationStart = [](TObject*, TElClientTSPInfo*, TSBXAdESTimestampType, bool&, bool& chain) {
    chain = false;
  };
  l.xv.OnTimestampValidationResult = [&](TObject*, TElClientTSPInfo*, TSBXAdESTimestampType, bool,
                                         TSBCertificateValidity v, TSBCertificateValidityReason) {
    chains.push_back(v);
  };
  EXPECT_EQ(l.Validate(), 2);
  EXPECT_EQ(chains, std::vector<TSBCertificateValidity>{cvChainUnvalidated});
  l.xv.OnTimestampValidationStart = nullptr;
  EXPECT_EQ(l.Validate(), 1);
  EXPECT_EQ(l.reasons, R::SignatureTimestampChainIncomplete);

  OpenSSLTsa tsa;
  ASSERT_EQ(l.xv.AddSignatureTimestamp(&tsa), 0);
  EXPECT_EQ(l.xv.GetSignatureTimestampCount(), 2);
  EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] {
              SignOptions o;
              o.version = XAdES_v1_2_2;
              auto old = Sign(o);
              Loaded l122(*old);
              l122.xv.UpgradeToVersion141();
            }).first,
            726273);
}

// A TSA asked for no certificates names itself by issuer and serial only:
// its certificate comes from the known ones and must verify the token.
TEST_F(XAdESVerifierTimestamps, TokenWithoutCertificatesTakesAKnownTSACertificate) {
  TElMemoryCertStorage tsaCert;
  tsaCert.Add(LoadPEMCertificate(std::string(OVIK_TEST_DATA_DIR) + "/pki/tsp/tsa.pem").get(), false);
  OpenSSLTsa tsa;
  tsa.SetIncludeCertificates(false);
  tsa.SetTrustedCertificates(&tsaCert);
  SignOptions o;
  o.form = XAdES_T;
  o.tsa = &tsa;
  const std::string text = StringOf(Sign(o)->SaveToBytes());
  const struct {
    bool known, flipped;
    int32_t outcome;
    uint32_t reasons;
    std::vector<TSBCertificateValidity> chains;
  } cases[] = {{true, false, 2, 0, {cvOk}},
               {false, false, 0, R::SignatureTimestampInvalid, {cvChainUnvalidated}},
               {true, true, 0, R::SignatureTimestampInvalid, {cvChainUnvalidated}}};
  for (const auto& c : cases) {
    auto doc = ParseXAdESText(text);
    if (c.flipped) { ASSERT_TRUE(FlipTokenSignature(*doc)); }
    Loaded l(*doc);
    TrustBoth(l);
    if (c.known) {
      l.xv.PrepareKnownValidationData();
      l.xv.GetKnownCertificates().Add(tsaCert.GetCertificate(0).get());
    }
    std::vector<TSBCertificateValidity> chains;
    l.xv.OnTimestampValidationResult = [&](TObject*, TElClientTSPInfo*, TSBXAdESTimestampType, bool,
                                           TSBCertificateValidity v, TSBCertificateValidityReason) {
      chains.push_back(v);
    };
    ASSERT_EQ(l.xv.GetSignatureTimestampCount(), 1) << c.known << c.flipped;
    EXPECT_EQ(l.Validate(), c.outcome) << c.known << c.flipped;
    EXPECT_EQ(l.reasons, c.reasons) << c.known << c.flipped;
    EXPECT_EQ(chains, c.chains) << c.known << c.flipped;
  }
}

// Requests made before the signature exists are carried out in order: the
// data-object time-stamp while the references are digested (covered by
// the signature), the counter-signature first among the unsigned
// properties, then the time-stamps.
TEST_F(XAdESVerifierTimestamps, QueuedRequestsRunWhenTheSignatureExists) {
  for (TSBXAdESVersion v : {XAdES_v1_2_2, XAdES_v1_3_2}) {
    OpenSSLTsa tsa;
    auto counterCert = LoadPEMCertificate("leaf.pem", "leaf.key");
    TElXMLSigner counter;
    counter.SetSignatureMethodType(xmtSig);
    counter.SetSignatureMethod(xsmECDSA_SHA256);
    TElXMLKeyInfoX509Data counterKey(false);
    counterKey.SetCertificate(counterCert.get());
    counterKey.SetIncludeKeyValue(false);
    counter.SetKeyData(&counterKey);
    SignOptions o;
    o.version = v;
    o.allDataTsa = &tsa;
    // 1.2.2 names what it covers by Id, and the signed KeyInfo has none.
    if (v == XAdES_v1_3_2) o.archiveTsa = &tsa;
    o.counterSigner = &counter;
    auto doc = Sign(o);
    Loaded l(*doc);
    TrustBoth(l);
    EXPECT_TRUE(l.xmlValid) << v;
    EXPECT_EQ(l.xv.GetAllDataObjectsTimestampCount(), 1) << v;
    EXPECT_EQ(l.xv.GetArchiveTimestampCount(), v == XAdES_v1_3_2 ? 1 : 0) << v;
    std::vector<std::string> names;
    auto* qp = l.xv.GetQualifyingProperties();
    for (TElXMLDOMElement* e :
         ChildElements(qp->GetUnsignedProperties()->GetUnsignedSignatureProperties()->GetElement()))
      names.push_back(e->GetLocalName());
    std::vector<std::string> expected{"CounterSignature"};
    if (v == XAdES_v1_3_2) expected.push_back("ArchiveTimeStamp");
    EXPECT_EQ(names, expected) << v;
    EXPECT_EQ(l.Validate(), 2) << v << " " << XAdESValidationReasonsToString(l.reasons);
    EXPECT_EQ(l.reasons, 0u) << v;
  }
}

// Properties kept elsewhere are asked for by URI and add their validation
// data to the signature's.
TEST(XAdESVerifier, ReferencedPropertiesAddValidationData) {
  auto doc = Sign(SignOptions{});
  std::function<TElXMLDOMElement*(TElXMLDOMElement*)> find = [&](TElXMLDOMElement* e) -> TElXMLDOMElement* {
    if (e->GetLocalName() == "QualifyingProperties") return e;
    for (TElXMLDOMElement* c : ChildElements(e))
      if (TElXMLDOMElement* f = find(c)) return f;
    return nullptr;
  };
  TElXMLDOMElement* qp = find(doc->GetDocumentElement());
  ASSERT_TRUE(qp);
  TElXMLDOMElement* ref = doc->CreateElementNS(xades_ns::kNS132, "xades:QualifyingPropertiesReference");
  ref->SetAttribute("URI", "extra.xml#qp");
  qp->GetParentNode()->AppendChild(ref);
  auto reloaded = ParseXAdESText(StringOf(doc->SaveToBytes()));

  const ByteArray pem = ReadXAdESFile("other.pem");
  const std::string text(pem.begin(), pem.end());
  const size_t begin = text.find('\n', text.find("-----BEGIN"));
  std::string b64 = text.substr(begin, text.find("-----END", begin) - begin);
  b64.erase(std::remove(b64.begin(), b64.end(), '\n'), b64.end());
  const std::string extra = "<xades:QualifyingProperties xmlns:xades=\"" + xades_ns::kNS132 +
                            "\"><xades:UnsignedProperties><xades:UnsignedSignatureProperties>"
                            "<xades:CertificateValues><xades:EncapsulatedX509Certificate>" + b64 +
                            "</xades:EncapsulatedX509Certificate></xades:CertificateValues>"
                            "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>"
                            "</xades:QualifyingProperties>";
  std::vector<std::string> asked;
  XAdESStartup();
  TElXMLVerifier verifier;
  xades::TElXAdESVerifier xv;
  xv.OnRetrieveQualifyingProperties = [&](TObject*, const std::string& uri, TElXMLDOMDocument*& d,
                                          TElXMLDOMElement*& e, bool& release) {
    asked.push_back(uri);
    d = ParseXAdESText(extra).release();
    e = d->GetDocumentElement();
    release = true;
  };
  verifier.SetXAdESProcessor(&xv);
  verifier.Load(reloaded->GetDocumentElement());
  EXPECT_EQ(asked, std::vector<std::string>{"extra.xml#qp"});
  TElMemoryCertStorage collected;
  xv.CollectCertificates(&collected);
  auto other = LoadPEMCertificate("other.pem");
  EXPECT_GE(collected.IndexOf(other.get()), 0);
  XAdESShutdown();
}

// An archived signature whose signer's certificate expired since: outside
// the legacy order the chain is judged when the archive time-stamp was
// made; in the legacy order at the validation moment, and fails.
TEST_F(XAdESVerifierTimestamps, ArchiveKeepsAnExpiredSignerValid) {
  const std::string dir = XAdESDataPath("longterm");
  OpenSSLTsa tsa(dir);
  SignOptions o;
  o.cert = dir + "/signer.pem";
  o.key = dir + "/signer.key";
  o.tsa = &tsa;
  o.archiveTsa = &tsa;
  auto doc = Sign(o);
  const bool legacy = UseLegacyAdESValidation;
  for (bool useLegacy : {false, true}) {
    Loaded l(*doc);
    l.Trust(dir + "/root.pem");
    ASSERT_EQ(l.xv.GetArchiveTimestampCount(), 1);
    const TDateTime later = EncodeDateTime(2040, 1, 1, 0, 0, 0, 0);  // the signer expires in 2036
    l.xv.SetValidationMoment(later);
    UseLegacyAdESValidation = useLegacy;
    const int32_t outcome = l.Validate();
    UseLegacyAdESValidation = legacy;
    if (useLegacy) {
      EXPECT_EQ(outcome, 0);
      EXPECT_EQ(l.reasons, R::ChainInvalid);
    } else {
      EXPECT_EQ(outcome, 2) << XAdESValidationReasonsToString(l.reasons);
      EXPECT_EQ(l.reasons, 0u);
    }
    EXPECT_EQ(l.xv.GetValidationMoment(), later);
  }
}

TEST(XAdESSigner, VersionAndFormRules) {
  xades::TElXAdESSigner s;
  EXPECT_EQ(s.GetXAdESForm(), XAdES);
  s.SetXAdESVersion(XAdES_v1_3_2);
  EXPECT_EQ(s.GetXAdESForm(), XAdES_EPES);
  s.SetXAdESForm(XAdES_E_T);
  s.SetXAdESVersion(XAdES_v1_2_2);
  EXPECT_EQ(s.GetXAdESForm(), XAdES_T);
  s.SetXAdESForm(XAdES_BES);
  s.SetXAdESVersion(XAdES_v1_1_1);
  EXPECT_EQ(s.GetXAdESForm(), XAdES);
  struct Case {
    TSBXAdESVersion version;
    TSBXAdESForm form;
    bool accepted;
  } cases[] = {{XAdES_v1_1_1, XAdES_BES, false}, {XAdES_v1_1_1, XAdES_T, true},    {XAdES_v1_2_2, XAdES_E_BES, false},
               {XAdES_v1_2_2, XAdES, false},     {XAdES_v1_3_2, XAdES_E_A, true},  {XAdES_v1_4_1, XAdES, false}};
  for (const Case& c : cases) {
    xades::TElXAdESSigner t;
    t.SetXAdESVersion(c.version);
    EXPECT_EQ(ErrorOf<EElXMLAdESError>([&] { t.SetXAdESForm(c.form); }).first, c.accepted ? -1 : 726280)
        << c.version << " " << int(c.form);
  }
  OpenSSLTsa tsa;
  s.SetXAdESVersion(XAdES_v1_3_2);
  s.SetXAdESForm(XAdES_E_EPES);
  s.SetTSPClient(&tsa);
  EXPECT_EQ(s.GetXAdESForm(), XAdES_E_T);
}

TEST(XAdESSigner, SigningTimeAndPolicyByVersionAndForm) {
  struct Case {
    TSBXAdESVersion version;
    TSBXAdESForm form;
    bool signingTime, implied;
  } cases[] = {{XAdES_v1_1_1, XAdES, true, true},
               {XAdES_v1_3_2, XAdES_BES, false, false},
               {XAdES_v1_3_2, XAdES_EPES, false, true}};
  for (const Case& c : cases) {
    xades::TElXAdESSigner s;
    s.SetXAdESVersion(c.version);
    s.SetXAdESForm(c.form);
    s.Generate();
    TElXMLSignedSignatureProperties* ssp =
        s.GetQualifyingProperties()->GetSignedProperties()->GetSignedSignatureProperties();
    if (c.signingTime)
      EXPECT_NEAR(ssp->GetSigningTime(), NowUTC(), 1.0 / 24) << c.version;
    else
      EXPECT_EQ(ssp->GetSigningTime(), 0) << c.version;
    EXPECT_EQ(ssp->GetSignaturePolicyIdentifier()->GetSignaturePolicyImplied(), c.implied) << int(c.form);
  }
}

// An enveloped ECDSA-SHA256 signer over the whole document, its key given
// by the certificate.
void SetUpEnvelopedSigner(TElXMLSigner& signer, TElXMLKeyInfoX509Data& keyData, TElX509Certificate* cert) {
  signer.SetSignatureMethodType(xmtSig);
  signer.SetSignatureMethod(xsmECDSA_SHA256);
  keyData.SetCertificate(cert);
  signer.SetKeyData(&keyData);
  auto ref = std::make_unique<TElXMLReference>();
  ref->SetURI("");
  ref->GetTransformChain()->AddEnvelopedSignatureTransform();
  signer.GetReferences()->Add(std::move(ref));
}

// A failing time-stamp authority stops the completion with its code, or,
// when failures are ignored, lets the remaining steps run.
TEST(XAdESSigner, TimestampFailureStopsOrIsIgnored) {
  TElFileTSPClient failing;
  failing.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  failing.OnTimestampNeeded = [](TObject*, TElStream*, TElStream*, bool& succeeded) { succeeded = false; };
  for (bool ignore : {false, true}) {
    XAdESStartup();
    auto doc = ParseXAdESText("<Document>text</Document>");
    auto cert = LoadPEMCertificate("leaf.pem", "leaf.key");
    TElXMLSigner signer;
    TElXMLKeyInfoX509Data keyData(false);
    SetUpEnvelopedSigner(signer, keyData, cert.get());
    TElMemoryCertStorage named;
    named.Add(cert.get(), false);
    xades::TElXAdESSigner xs;
    xs.SetXAdESVersion(XAdES_v1_3_2);
    xs.SetSigningCertificates(&named);
    xs.SetTSPClient(&failing);
    xs.SetIgnoreTimestampFailure(ignore);
    xs.Generate();
    signer.SetXAdESProcessor(&xs);
    TElXMLDOMNode* node = doc->GetDocumentElement();
    const auto error = ErrorOf<EElXMLSecurityError>([&] { signer.Save(node); });
    if (ignore) {
      EXPECT_EQ(error.first, -1);
      EXPECT_EQ(xs.GetXAdESForm(), XAdES_EPES);
    } else {
      EXPECT_NE(error.first, -1);
      EXPECT_NE(error.second.find("Timestamp failed"), std::string::npos) << error.second;
    }
    XAdESShutdown();
  }
}

// Signing at X or A runs one upgrade: a time-stamp that fails after the
// references or values were written takes back everything the completing
// step wrote (time-stamps, references, values), and the signer fails with
// the time-stamp's reason; with every stamp answered the same signing
// gives the form asked for.
TEST(XAdESSigner, AStampFailingAfterTheReferencesTakesBackTheUpgrade) {
  if (RunTool("openssl version >/dev/null 2>&1 && echo ok") != "ok\n") GTEST_SKIP() << "no openssl";
  const struct {
    const char* what;
    TSBXAdESForm form;
    int failAt;  // the request that fails, counted from 1; 0: none
  } rows[] = {
      {"X, every stamp answered", XAdES_X, 0},
      {"X, the stamp over signature and references refused", XAdES_X, 2},
      {"A, every stamp answered", XAdES_A, 0},
      {"A, the archive stamp refused after the values", XAdES_A, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    OpenSSLTsa tsa;
    int asked = 0;
    const auto answer = tsa.OnTimestampNeeded;
    tsa.OnTimestampNeeded = [&](TObject* o, TElStream* request, TElStream* reply, bool& succeeded) {
      if (++asked == row.failAt) {
        succeeded = false;
        return;
      }
      answer(o, request, reply, succeeded);
    };
    XAdESStartup();
    auto doc = ParseXAdESText("<Document>text</Document>");
    const std::string before = StringOf(doc->SaveToBytes());
    auto cert = LoadPEMCertificate("leaf.pem", "leaf.key");
    TElXMLSigner signer;
    TElXMLKeyInfoX509Data keyData(false);
    SetUpEnvelopedSigner(signer, keyData, cert.get());
    TElMemoryCertStorage named, trusted;
    named.Add(cert.get(), false);
    trusted.Add(LoadPEMCertificate("ca.pem").get(), false);
    xades::TElXAdESSigner xs;
    xs.SetXAdESVersion(XAdES_v1_3_2);
    xs.SetXAdESForm(row.form);
    xs.SetSigningCertificates(&named);
    xs.SetTrustedCertificates(&trusted);
    xs.SetOfflineMode(true);
    xs.SetIgnoreChainValidationErrors(true);
    xs.SetTSPClient(&tsa);
    xs.Generate();
    signer.SetXAdESProcessor(&xs);
    TElXMLDOMNode* node = doc->GetDocumentElement();
    const auto error = ErrorOf<EElXMLSecurityError>([&] { signer.Save(node); });
    TElXMLUnsignedSignatureProperties* usp =
        xs.GetQualifyingProperties()->GetUnsignedProperties()->GetUnsignedSignatureProperties();
    if (row.failAt == 0) {
      EXPECT_EQ(error.first, -1) << error.second;
      EXPECT_EQ(xs.GetXAdESForm(), row.form);
      EXPECT_NE(usp->GetCompleteCertificateRefs()->GetElement(), nullptr);
    } else {
      EXPECT_NE(error.second.find("Timestamp failed"), std::string::npos) << error.second;
      EXPECT_EQ(asked, row.failAt);
      EXPECT_EQ(xs.GetQualifyingProperties()->GetUnsignedProperties()->GetElement(), nullptr);
      EXPECT_EQ(usp->GetCompleteCertificateRefs()->GetElement(), nullptr);
      EXPECT_EQ(usp->GetCertificateValues()->GetElement(), nullptr);
      EXPECT_EQ(usp->GetSignatureTimeStamps().GetCount(), 0);
      const std::string after = StringOf(doc->SaveToBytes());
      EXPECT_EQ(after.find("UnsignedProperties"), std::string::npos) << after;
    }
    XAdESShutdown();
  }
}

}  // namespace
}  // namespace ovik::test
