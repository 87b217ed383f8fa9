#include "components/asic/asic_verifier_facade.h"

#include <gtest/gtest.h>

#include "components/pki/records/certificate_record.h"
#include "containers/asic/asic_test_util.h"

namespace ovik {
namespace {

TEST(ASiCVerifierComponent, DefaultsAndRefusedMode) {
  TsbxASiCVerifier v;
  EXPECT_TRUE(v.GetAutoValidateSignatures());
  EXPECT_EQ(v.GetExtractionMode(), aemNone);
  EXPECT_EQ(v.GetRevocationCheck(), crcAuto);
  EXPECT_FALSE(v.GetAllSignaturesValid());
  v.SetExtractionMode(aemSigned);
  try {
    v.SetExtractionMode(4);
    FAIL() << "mode 4 accepted";
  } catch (const EsbxASiCVerifier& e) {
    EXPECT_NE(std::string(e.what()).find("Unsupported extraction mode"), std::string::npos) << e.what();
  }
  EXPECT_EQ(v.GetExtractionMode(), aemSigned);
}

// The application's report: offline, no revocation check, no extraction,
// a moment; the lists read afterwards through views taken before.
TEST(ASiCVerifierComponent, ApplicationSequence) {
  asictest::Signer signer;
  const ByteArray good = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}, {"b.txt", "two"}});
  const ByteArray changed = asictest::ReplaceEntry(good, "b.txt", "Two");
  TElASiCContainer plain;
  asictest::NewContainer(plain, asfASiCE, {{"a.txt", "one"}});
  const ByteArray unsignedBytes = asictest::SaveToBytes(plain);
  const struct {
    const ByteArray* Input;
    int32_t Count;
    bool Valid;
  } kCases[] = {{&good, 1, true}, {&changed, 1, false}, {&unsignedBytes, 0, false}};
  for (const auto& c : kCases) {
    TsbxASiCVerifier v;
    TsbxASiCSignatureList* list = v.GetSignatures();
    CCertificateCollection trusted;
    trusted.AddOwnedElement(std::make_unique<CCertificate>(asictest::DataDir() + "/ca.pem"));
    v.GetxxObj()->SetTrustedCertificates(&trusted);
    v.SetOfflineMode(true);
    v.GetTLSSettings()->SetAutoValidateCertificates(false);
    v.Config("OCSPHashAlgorithm=SHA256");
    v.Config("GracePeriod=0");
    v.Config("UseLegacyAdESValidation=No");
    TElMemoryStream input(*c.Input);
    v.SetInputStream(&input);
    int32_t found = 0;
    v.OnSignatureFound = [&](TObject*, int32_t, const std::string&, const ByteArray&, const ByteArray&, bool cert,
                             bool&, bool&) {
      EXPECT_TRUE(cert);
      ++found;
    };
    v.SetRevocationCheck(crcNone);
    v.SetExtractionMode(aemNone);
    v.SetValidationMoment("2030-01-01 00:00:00");
    v.Verify();
    EXPECT_EQ(found, c.Count);
    EXPECT_EQ(v.GetAllSignaturesValid(), c.Valid);
    ASSERT_EQ(list->GetCount(), c.Count);
    if (c.Count == 0) continue;
    EXPECT_EQ(list->GetItem(0)->GetSignatureType(), castCAdES);
    EXPECT_EQ(list->GetItem(0)->GetSignatureValidationResult(), c.Valid ? svtValid : svtCorrupted);
    EXPECT_EQ(list->GetItem(0)->GetChainValidationResult(), cvtValid);
    EXPECT_GE(v.GetCertificates()->GetCount(), 1);
    EXPECT_EQ(v.GetFiles()->GetCount(), 0);  // emptied when the container closed
  }
}

}  // namespace
}  // namespace ovik
