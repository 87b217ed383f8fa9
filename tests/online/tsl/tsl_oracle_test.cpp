// Trusted lists against independent tools: round trips compared under
// xmllint's canonical form, our signatures checked by xmlsec1.
#include <unistd.h>

#include <gtest/gtest.h>

#include "online/tsl/tsl_document.h"
#include "rtl/streams.h"
#include "tests/online/tsl/tsl_test_data.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

using namespace tsltest;

// Passes library output through a temporary file to a command line tool and judges the result by
// exit code and printed text. One test compares a copied list with its fixture after the same
// canonicalizer has run on both; the other signs a list and has xmlsec1 verify it. File names
// carry the process id, so parallel runs do not overwrite each other's files. Each file is
// unlinked before the checks on the tool's result, so a failed ASSERT there leaves nothing behind.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "tsl_" + std::to_string(::getpid()) + "_" + name;
}

// The list read, copied node by node into a new list and written again.
ByteArray RoundTrip(const std::string& fixture) {
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(ReadData(fixture));
  TElTrustServiceStatusList source;
  source.LoadFromXML(&doc);
  TElTrustServiceStatusList copy;
  copy.GetSchemeInformation().Assign(&source.GetSchemeInformation());
  copy.GetTrustServiceProviderList().Assign(&source.GetTrustServiceProviderList());
  copy.SetId(source.GetId());
  copy.SetTSLTag(source.GetTSLTag());
  copy.SetVersion(source.GetVersion());
  // Canonical form keeps namespace prefixes as written, so a copy with other prefixes would differ
  // from the fixture even with equal content.
  copy.SetNamespacePrefixes(source.GetNamespacePrefixes());
  copy.UpdateDocument();
  return copy.GetXMLDocument()->SaveToBytes();
}

TEST(TSLOracle, RoundTripsAreCanonicallyEqual) {
  for (const char* fixture : {"cz_unsigned.xml", "cz_v1.xml"}) {
    std::string out = TempPath("roundtrip.xml");
    WriteFileBytes(out, RoundTrip(fixture));
    int rc1 = 0, rc2 = 0;
    std::string expected = test::RunTool("xmllint --c14n '" + DataPath(fixture) + "'", &rc1);
    std::string got = test::RunTool("xmllint --c14n '" + out + "'", &rc2);
    ::unlink(out.c_str());
    ASSERT_EQ(rc1, 0);
    ASSERT_EQ(rc2, 0);
    // Two empty outputs would compare equal, so the expected side must hold text.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected) << fixture;
  }
}

TEST(TSLOracle, SignedListVerifiesWithXmlsec1) {
  for (bool xades : {false, true}) {
    UnsignedList source;
    TElTrustServiceStatusList& list = source.list;
    TElX509Certificate signer;
    LoadCertificate(signer, "cz_signer", true);
    TElTSLXMLSignature* sig = list.NewSignature();
    // Has to come before Sign, because the signature also covers the SignedProperties.
    if (xades) sig->GenerateXAdES(XAdES_BES, &signer);
    sig->Sign(&signer);
    ByteArray bytes = source.doc.SaveToBytes();
    // The second reference, the one over SignedProperties, is checked too.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("01903#SignedProperties") != std::string::npos, xades);
    std::string out = TempPath("signed.xml");
    WriteFileBytes(out, bytes);
    int rc = 0;
    // Without a DTD xmlsec1 cannot tell which attributes are IDs; the --id-attr options name them
    // so that the references resolve.
    std::string log = test::RunTool("xmlsec1 --verify --pubkey-cert-pem '" + DataPath("cz_signer.pem") +
                                        "' --id-attr:Id 'http://uri.etsi.org/02231/v2#:TrustServiceStatusList'"
                                        " --id-attr:Id 'http://uri.etsi.org/01903/v1.3.2#:SignedProperties' '" +
                                        out + "' 2>&1",
                                    &rc);
    ::unlink(out.c_str());
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("OK"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace ovik
