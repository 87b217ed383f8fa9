// References, algorithm identifiers and algorithm parameters.
#include <gtest/gtest.h>

#include "crypto/front/hash_function.h"
#include "support/run_tool.h"
#include "xml/core/xml_c14n.h"
#include "rtl/streams.h"
#include "xml/dsig/dsig_test_util.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_transform_kinds.h"

namespace ovik {
namespace {

// Both are std::string so that a literal can be added with +, as in kDSig + "sha1". They also
// serve as namespace names in the markup below.
const std::string kDSig = "http://www.w3.org/2000/09/xmldsig#";
const std::string kMore07 = "http://www.w3.org/2007/05/xmldsig-more#";

// Gives the expected digests straight from the hash class, without passing through the reference
// code under test. Empty input is allowed and used below.
ByteArray Sha256(ByteSpan b) { return TElHashFunction::Hash(0x7104, b.data(), int32_t(b.size())); }

// A key algorithm with a digest it has no method for is refused; it is
// never quietly signed with SHA-1 or another digest.
TEST(DsigAlgorithms, SignatureMethodFromKeyAlgorithm) {
  // One row is one call to SignatureMethodFromKeyAlgorithm. The rows come in contrasting pairs:
  // key 0 with SHA3-256 gives the general xsmRSA_PSS when pss is set, but is refused with 725763
  // when it is not.
  struct Case {
    int32_t key;
    TElXMLDigestMethod digest;
    bool pss;
    // One field can hold both outcomes because the methods are not negative: -725763 means that
    // the call must throw with code 725763. Key 6 is refused with a different code, 725791.
    int expected;  // method, or -code
  } cases[] = {
      {0, xdmSHA256, false, xsmRSA_SHA256},  {0, xdmSHA1, false, xsmRSA_SHA1},
      {11, xdmSHA512, true, xsmRSA_PSS_SHA512_MGF1}, {0, xdmSHA3_256, true, xsmRSA_PSS},
      {4, xdmSHA256, false, xsmDSA_SHA256},  {5, xdmSHA1, false, xsmDSS},
      {21, xdmSHA384, false, xsmECDSA_SHA384}, {24, xdmSHA3_512, false, xsmGOST2001},
      {0, xdmSHA3_256, false, -725763},       {0, xdmGOST, false, -725763},
      {4, xdmSHA512, false, -725763},         {21, xdmMD5, false, -725763},
      {21, xdmSHA3_256, false, -725763},      {6, xdmSHA256, false, -725791},
  };
  for (const Case& c : cases) {
    // Names the failing row as key/digest/pss, since the checks below share one source line for
    // all rows.
    SCOPED_TRACE(testing::Message() << c.key << "/" << int(c.digest) << "/" << c.pss);
    if (c.expected >= 0)
      EXPECT_EQ(int(SignatureMethodFromKeyAlgorithm(c.key, c.digest, c.pss)), c.expected);
    else
      EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([&] { SignatureMethodFromKeyAlgorithm(c.key, c.digest, c.pss); }),
                -c.expected);
  }
}

TEST(DsigAlgorithms, DigestURIsAndIdentifiers) {
  // Reading accepts more identifiers than writing produces. SHA-256 under the signature namespace
  // is read, but it is written under the xmlenc one; GOST likewise is read from one URN and
  // written as another. A loaded identifier may therefore change when it is saved.
  EXPECT_EQ(URIToDigestMethod(kDSig + "sha256"), xdmSHA256);
  EXPECT_EQ(DigestMethodToURI(xdmSHA256), "http://www.w3.org/2001/04/xmlenc#sha256");
  EXPECT_EQ(URIToDigestMethod("urn:ietf:params:xml:ns:xmlsec-gost:algorithms:gostr3411"), xdmGOST);
  EXPECT_EQ(DigestMethodToURI(xdmGOST), "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr3411");
  // The comparison is exact: "SHA1" in capitals fails, and so do a known name under the wrong
  // prefix and the empty string.
  for (const std::string& bad : {kDSig + "SHA1", std::string("http://www.w3.org/2001/04/xmldsig-more#sha256"), std::string()})
    EXPECT_EQ(test::CodeOfError<EElXMLError>([&] { URIToDigestMethod(bad); }), 725763) << bad;
  EXPECT_EQ(DigestMethodToHashAlgorithm(xdmSHA3_256), 0x7112);
  EXPECT_EQ(HashAlgorithmToDigestMethod(0x7110), xdmSHA3_384);
  // Not every hash has a digest method; for one without, the conversion throws instead of choosing
  // a neighbour.
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([] { HashAlgorithmToDigestMethod(0x7103); }), 725763);
  // The spaces around the URN and its letter case are ignored. The result is the encoded OID body
  // without tag or length: the first two arcs join as 2 * 40 + 5 = 85, which is 0x55, followed by
  // 4 and 3.
  EXPECT_EQ(OIDFromURN(" URN:OID:2.5.4.3 "), (ByteArray{0x55, 0x04, 0x03}));
  EXPECT_EQ(OIDFromURN("oid.1.2.840.10045.3.1.7"), OIDFromURN("urn:oid:1.2.840.10045.3.1.7"));
  // With true, one zero is kept in front of a byte whose top bit is set, so 00 00 00 81 becomes 00
  // 81 and still reads as a positive signed number. With false only 81 is left. Input of zeros
  // alone gives a single zero with true and nothing with false.
  EXPECT_EQ(TrimLeadingZeros(ByteArray{0, 0, 0, 0x81}, true), (ByteArray{0, 0x81}));
  EXPECT_EQ(TrimLeadingZeros(ByteArray{0, 0, 0, 0x81}, false), (ByteArray{0x81}));
  EXPECT_EQ(TrimLeadingZeros(ByteArray{0, 0}, true), (ByteArray{0}));
  EXPECT_EQ(TrimLeadingZeros(ByteArray{0, 0}, false), ByteArray{});
  // The two directions treat unknown input differently: an unknown number gives an empty URI,
  // while an empty URI throws.
  EXPECT_EQ(MGFToURI(5), "");
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([] { URIToMGF(""); }), 725765);
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([] { MACMethodToDigestMethod(TElXMLMACMethod(7)); }), 725778);
}

TEST(DsigParameters, RSAPSSWritesOnlyWhatDiffers) {
  TElXMLRSAPSSParameters p;
  TElXMLDOMDocument doc;
  // With every value at its default there is no element to write and the result is null, so
  // callers must check it before appending.
  EXPECT_EQ(p.SaveToXML(&doc), nullptr);
  p.SetHashAlgorithm(xdmSHA512);
  // 64 bytes is the digest size of SHA-512, so this salt length follows from the hash and is not
  // written. The load into q below has to derive it again.
  p.SetSaltLength(64);
  TElXMLDOMElement* e = p.SaveToXML(&doc);
  ASSERT_NE(e, nullptr);
  doc.AppendChild(e);
  EXPECT_EQ(StringOf(doc.SaveToBytes()).find("SaltLength"), std::string::npos);
  TElXMLRSAPSSParameters q;
  q.LoadFromXML(e);
  EXPECT_EQ(q.GetHashAlgorithm(), xdmSHA512);
  EXPECT_EQ(q.GetSaltLength(), 64);

  // Here the prefix does not help: pss with a foreign namespace is refused.
  auto other = test::ParseDsigText("<pss:RSAPSSParams xmlns:pss=\"urn:other\"/>");
  EXPECT_EQ(test::CodeOfError<EElXMLError>([&] { q.LoadFromXML(other->GetDocumentElement()); }), 725009);
  // The namespace is right this time, so the load gets as far as the mask generation function and
  // refuses its unknown URI.
  auto mgf = test::ParseDsigText("<pss:RSAPSSParams xmlns:pss=\"" + kMore07 +
                                 "\"><pss:MaskGenerationFunction Algorithm=\"urn:mgf2\"/></pss:RSAPSSParams>");
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([&] { q.LoadFromXML(mgf->GetDocumentElement()); }), 725765);
  auto salt = test::ParseDsigText("<pss:RSAPSSParams xmlns:pss=\"" + kMore07 +
                                  "\"><pss:SaltLength> 20 </pss:SaltLength><pss:TrailerField>1</pss:TrailerField>"
                                  "</pss:RSAPSSParams>");
  // The spaces around 20 are ignored. The element names no digest and q was loaded with SHA-512
  // before, yet SHA-256 comes back: a load does not keep the hash of an earlier one.
  q.LoadFromXML(salt->GetDocumentElement());
  EXPECT_EQ(q.GetSaltLength(), 20);
  EXPECT_EQ(q.GetHashAlgorithm(), xdmSHA256);
}

// RSAPSSParams written by xmldsigjs read with the same values; where that
// writer puts only what differs from the defaults, ours writes it back to the
// same canonical form (by lxml).
TEST(DsigParameters, RSAPSSFromXmldsigjs) {
  int st = 0;
  // The script prints one RSAPSSParams element on each line. Its error output is dropped so that
  // npm messages cannot mix with the elements.
  std::string lines =
      test::RunTool(std::string(OVIK_SOURCE_DIR) + "/tests/data/xml/dsig/xmldsigjs_pss.sh 2>/dev/null", &st);
  // Without npm or a network the test is skipped, not failed.
  if (st != 0 || lines.empty()) GTEST_SKIP() << "xmldsigjs could not be installed (npm)";
  std::vector<std::string> peer;
  // Splits the output at line ends and drops empty lines; the last line needs no line end. For
  // "a\n\nb" the pairs of i and j are 0 and 1, 2 and 2, 3 and 4, which gives "a" and "b".
  for (size_t i = 0; i < lines.size();) {
    size_t j = lines.find('\n', i);
    if (j == std::string::npos) j = lines.size();
    if (j > i) peer.push_back(lines.substr(i, j - i));
    i = j + 1;
  }
  // Has to stop the test here, since the loop below uses the index into peer for the three rows of
  // want as well.
  ASSERT_EQ(peer.size(), 3u);
  // The rows follow the order in which the script prints. Only the second salt equals the digest
  // size of its hash (64 for SHA-512); 20 with SHA-256 and 32 with SHA-384 do not, so they must be
  // read from the element.
  struct Want {
    TElXMLDigestMethod hash;
    int32_t salt;
  } want[] = {{xdmSHA256, 20}, {xdmSHA512, 64}, {xdmSHA384, 32}};
  for (size_t k = 0; k < peer.size(); k++) {
    SCOPED_TRACE(peer[k]);
    auto doc = test::ParseDsigText(peer[k]);
    TElXMLRSAPSSParameters p;
    p.LoadFromXML(doc->GetDocumentElement());
    EXPECT_EQ(p.GetHashAlgorithm(), want[k].hash);
    EXPECT_EQ(p.GetSaltLength(), want[k].salt);
    EXPECT_EQ(p.GetMGF(), SB_XML_MGF1);
    EXPECT_EQ(p.GetTrailerField(), 1);
  }
  auto doc = test::ParseDsigText(peer[0]);
  TElXMLRSAPSSParameters p;
  p.LoadFromXML(doc->GetDocumentElement());
  TElXMLDOMDocument out;
  // The salt of 20 differs from the default, so SaveToXML returns an element here and not null.
  out.AppendChild(p.SaveToXML(&out));
  std::string ours = StringOf(out.SaveToBytes());
  // The XML goes to python as an argument in single quotes, so it must not contain a single quote
  // itself.
  auto c14n = [](const std::string& xml) {
    return test::RunTool("/usr/bin/python3 -c 'import sys; from lxml import etree; "
                         "sys.stdout.write(etree.tostring(etree.fromstring(sys.argv[1].encode()), method=\"c14n\").decode())' '" +
                         xml + "'");
  };
  EXPECT_EQ(c14n(ours), c14n(peer[0])) << ours;
  // If python or lxml failed, both sides above would be empty and compare equal; this check
  // catches that.
  EXPECT_FALSE(c14n(ours).empty());
}

TEST(DsigParameters, GOSTParamSetReachesTheHash) {
  auto doc = test::ParseDsigText("<cpxmlsec:ParametersR3411 xmlns:cpxmlsec=\"urn:ietf:params:xml:ns:cpxmlsec\">"
                                 " urn:oid:1.2.643.2.2.30.0 </cpxmlsec:ParametersR3411>");
  TElXMLGOSTR3411Parameters p;
  p.LoadFromXML(doc->GetDocumentElement());
  // The white space around the URN in the element is trimmed on load.
  EXPECT_EQ(p.GetParamSet(), "urn:oid:1.2.643.2.2.30.0");
  ByteArray test = CalculateDigestWithParameters("abc", 3, xdmGOST, &p, nullptr, nullptr);
  p.SetParamSet("urn:oid:1.2.643.2.2.30.1");
  ByteArray cryptoPro = CalculateDigestWithParameters("abc", 3, xdmGOST, &p, nullptr, nullptr);
  // The input and the method are the same in both calls, so the digests can differ only if the
  // parameter set reaches the hash.
  EXPECT_NE(test, cryptoPro);
  // An empty parameter set means no hash parameters, not an error.
  p.SetParamSet("");
  EXPECT_EQ(p.GetHashParameters(), nullptr);
}

TEST(DsigReference, LoadSaveAndContent) {
  // The Reference is in a foreign namespace under the prefix x and is still accepted; its children
  // are in the signature namespace. The empty URI and the line break inside DigestValue are both
  // there on purpose.
  auto doc = test::ParseDsigText("<x:Reference xmlns:x=\"urn:any\" xmlns:ds=\"" + kDSig + "\" URI=\"\"><ds:DigestMethod Algorithm=\"" +
                                 kDSig + "sha256\"/><ds:DigestValue>AAEC\n</ds:DigestValue></x:Reference>");
  TElXMLReference ref;
  ref.LoadFromXML(doc->GetDocumentElement());
  // An empty URI is different from a missing one: it refers to the whole document. Its presence is
  // therefore kept as a flag of its own, and the save below must write URI="".
  EXPECT_TRUE(ref.GetURIPresent());
  EXPECT_EQ(ref.GetDigestMethod(), xdmSHA256);
  // AAEC is Base64 for the bytes 0, 1 and 2; the line break after it is ignored.
  EXPECT_EQ(ref.GetDigestValue(), (ByteArray{0, 1, 2}));
  TElXMLDOMDocument out;
  out.AppendChild(ref.SaveToXML(&out));
  std::string saved = StringOf(out.SaveToBytes());
  EXPECT_NE(saved.find("URI=\"\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("http://www.w3.org/2001/04/xmlenc#sha256"), std::string::npos) << saved;

  // Without a DigestValue the load fails with 725010, while an element of another name fails with
  // 725009.
  auto missing = test::ParseDsigText("<Reference xmlns=\"" + kDSig + "\"><DigestMethod Algorithm=\"" + kDSig + "sha1\"/></Reference>");
  EXPECT_EQ(test::CodeOfError<EElXMLError>([&] { ref.LoadFromXML(missing->GetDocumentElement()); }), 725010);
  auto wrong = test::ParseDsigText("<References/>");
  EXPECT_EQ(test::CodeOfError<EElXMLError>([&] { ref.LoadFromXML(wrong->GetDocumentElement()); }), 725009);

  TElXMLReference empty;
  // No data has been set at all, which is an error.
  EXPECT_EQ(test::CodeOfError<EElXMLSecurityError>([&] { empty.CalculateDigestValue(); }), 725505);
  // An empty array does count as data, and its digest is the hash of zero bytes.
  empty.SetData(ByteArray{});
  empty.SetDigestMethod(xdmSHA256);
  empty.CalculateDigestValue();
  EXPECT_EQ(empty.GetDigestValue(), Sha256(ByteArray{}));
}

// A stream reference digests DataStreamCount bytes from DataStreamOffset,
// with or without transforms.
TEST(DsigReference, StreamCountIsHonoured) {
  ByteArray bytes(100);
  // The alphabet repeats every 26 bytes, so the ranges used below start with different letters and
  // a wrong offset changes the digest.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t('A' + i % 26);
  TElMemoryStream stream;
  // Writing leaves the stream position at the end, so the reference has to go to DataStreamOffset
  // itself rather than read from where the stream stands.
  stream.WriteBytes(bytes);
  TElXMLReference ref;
  ref.SetDigestMethod(xdmSHA256);
  ref.SetDataStream(&stream);
  ref.SetDataStreamCount(10);
  ref.CalculateDigestValue();
  EXPECT_EQ(ref.GetDigestValue(), Sha256(ByteSpan(bytes.data(), 10)));
  ref.SetDataStreamOffset(10);
  // A count of 0 means everything up to the end: 100 - 10 = 90 bytes.
  ref.SetDataStreamCount(0);
  ref.CalculateDigestValue();
  EXPECT_EQ(ref.GetDigestValue(), Sha256(ByteSpan(bytes.data() + 10, 90)));
  ref.SetDataStreamCount(5);
  // The null transform leaves the bytes as they are, so the same five bytes from offset 10 are
  // expected, now by way of the transform chain.
  ref.GetTransformChain()->Add(std::make_unique<TElXMLNullTransform>());
  ref.CalculateDigestValue();
  EXPECT_EQ(ref.GetDigestValue(), Sha256(ByteSpan(bytes.data() + 10, 5)));
}

// The alternative digests: the element without its prefix, and Base64
// transforms encoding.
TEST(DsigReference, RecalculatedDigests) {
  auto doc = test::ParseDsigText("<r xmlns=\"urn:d\"><p:e xmlns:p=\"urn:d\" a=\"1\">x<c/></p:e></r>");
  // There is no white space before p:e, so the first child is the element and the cast holds.
  auto* e = static_cast<TElXMLDOMElement*>(doc->GetDocumentElement()->GetFirstChild());
  TElXMLReference ref;
  ref.SetURI("#e");
  ref.SetDigestMethod(xdmSHA256);
  ref.SetDataNode(e);
  // Variant 1 digests canonical text in which e has lost its prefix and has the default namespace
  // instead. The declaration of p stays, and the empty c is written with a start and an end tag.
  ref.RecalculateDigestValue(1);
  EXPECT_EQ(ref.GetDigestValue(), Sha256(BytesOf("<e xmlns=\"urn:d\" xmlns:p=\"urn:d\" a=\"1\">x<c></c></e>")));
  ref.GetTransformChain()->Add(std::make_unique<TElXMLBase64Transform>());
  // Variant 2 runs the Base64 transform in the encoding direction, so the digest covers Base64
  // text and not the markup.
  ref.RecalculateDigestValue(2);
  EXPECT_EQ(ref.GetDigestValue(), Sha256(BytesOf("PHA6ZSB4bWxucz0idXJuOmQiIHhtbG5zOnA9InVybjpkIiBhPSIxIj54PGM+PC9jPjwvcDplPg==")));
  // The encoding direction must not stay set on the transform after the calculation.
  EXPECT_FALSE(static_cast<TElXMLBase64Transform*>(ref.GetTransformChain()->GetTransform(0))->GetEncode());
}

// The clone is changed in both of its nested parts, the transform chain and the digest parameters,
// and then the original is checked. If either part were shared, its change would show up there.
TEST(DsigReference, CloneIsIndependent) {
  TElXMLReference ref;
  ref.SetDigestMethod(xdmGOST);
  // Choosing GOST is what makes a parameters object of this class available; the cast depends on
  // it.
  static_cast<TElXMLGOSTR3411Parameters*>(ref.GetDigestMethodParameters())->SetParamSet("urn:oid:1.2.3");
  ref.GetTransformChain()->AddEnvelopedSignatureTransform();
  auto c = ref.Clone();
  c->GetTransformChain()->Clear();
  static_cast<TElXMLGOSTR3411Parameters*>(c->GetDigestMethodParameters())->SetParamSet("");
  EXPECT_EQ(ref.GetTransformChain()->GetCount(), 1);
  EXPECT_EQ(static_cast<TElXMLGOSTR3411Parameters*>(ref.GetDigestMethodParameters())->GetParamSet(), "urn:oid:1.2.3");
  // Changing to a digest without parameters drops the GOST ones, so a pointer fetched earlier must
  // not be used after this.
  ref.SetDigestMethod(xdmSHA256);
  EXPECT_EQ(ref.GetDigestMethodParameters(), nullptr);
}

}  // namespace
}  // namespace ovik
