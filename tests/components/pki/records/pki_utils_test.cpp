/*
 * Checks the conversions in CPKIUtils. Algorithm names and numeric identifiers are driven from a
 * text table, while enum codes, key usage bits and general names are checked inline. Two further
 * tests apply revocation settings to a validator and PSS parameters to a key, and look at the
 * resulting state. Much of the interest lies in input without a counterpart, which some
 * conversions map to a default, some drop and some refuse.
 */
#include "components/pki/records/pki_utils.h"

#include <gtest/gtest.h>

#include <sstream>

#include "components/core/core_exception.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/validation/certificate_validator.h"
#include "record_test_util.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using records_test::CodeOf;

// One lookup of the name-table file: the result as text.
std::string Lookup(const std::string& family, const std::string& input) {
  // Parsing is deferred to the families that take a number. Running it up front would throw on the
  // algorithm names that the other families take.
  auto id = [&] { return int32_t(std::stol(input)); };
  if (family == "hash") return std::to_string(CPKIUtils::GetHashAlgorithm(input));
  if (family == "hashstr") return CPKIUtils::GetHashAlgorithmStr(id());
  if (family == "hmac") return std::to_string(CPKIUtils::GetHMACAlgorithm(input));
  if (family == "hmacstr") return CPKIUtils::GetHMACAlgorithmStr(id());
  if (family == "pk") return std::to_string(CPKIUtils::GetPublicKeyAlgorithm(input));
  if (family == "pkstr") return CPKIUtils::GetPublicKeyAlgorithmStr(id());
  if (family == "sym") return std::to_string(CPKIUtils::GetSymmetricKeyAlgorithm(input));
  if (family == "symstr") return CPKIUtils::GetSymmetricKeyAlgorithmStr(id());
  if (family == "certalg") return std::to_string(CPKIUtils::GetCertPublicKeyAlgorithm(input));
  if (family == "certalgstr") return CPKIUtils::GetCertPublicKeyAlgorithmStr(id());
  if (family == "curve") return std::to_string(CPKIUtils::GetECCurve(input));
  if (family == "curvestr") return CPKIUtils::GetECCurveStr(id());
  if (family == "mgf") {
    // The input for this family holds two values separated by a space: the name and a numeric
    // argument.
    size_t sp = input.find(' ');
    return std::to_string(CPKIUtils::GetMGFAlgorithm(input.substr(0, sp), std::stoi(input.substr(sp + 1))));
  }
  // A misspelt family in the table fails the test instead of comparing as an empty result.
  ADD_FAILURE() << "unknown family " << family;
  return std::string();
}

TEST(PKIUtilsNames, TableFile) {
  std::istringstream in(StringOf(records_test::ReadPath(records_test::kDir + "name_tables.txt")));
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with a hash sign are not cases and do not add to the count.
    if (line.empty() || line[0] == '#') continue;
    // A case has exactly three fields: family, input and expected result. Each is trimmed before
    // use, so columns may be padded with spaces.
    StringArray f = SplitString(line, '|');
    ASSERT_EQ(f.size(), 3u) << line;
    EXPECT_EQ(Lookup(Trim(f[0]), Trim(f[1])), Trim(f[2])) << line;
    ++cases;
  }
  // Without a lower bound, an empty or truncated table would pass with nothing checked.
  EXPECT_GT(cases, 50);
}

// Names match in lower case too, and CFB8 is folded into the CFB mode. An unsupported name such as
// OFB gives the same default as an empty one and raises nothing.
TEST(PKIUtilsNames, SymmetricModes) {
  EXPECT_EQ(CPKIUtils::GetSymmetricMode(""), cmDefault);
  EXPECT_EQ(CPKIUtils::GetSymmetricMode("gcm"), cmGCM);
  EXPECT_EQ(CPKIUtils::GetSymmetricMode("CFB8"), cmCFB);
  EXPECT_EQ(CPKIUtils::GetSymmetricMode("Poly"), cmAEADChaCha20Poly1305);
  EXPECT_EQ(CPKIUtils::GetSymmetricMode("OFB"), cmDefault);
}

TEST(PKIUtilsCodes, ValidityReasonStatusAndRevocation) {
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidity(cvStorageError), 2);
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidity(cvChainUnvalidated), 3);
  // The function is overloaded: an enum argument gives a code and an integer gives an enum, so the
  // casts select the way back. The mapping loses detail, as a storage error becomes 2 and 2 comes
  // back as invalid.
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidity(int32_t(2)), cvInvalid);
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidity(int32_t(3)), cvChainUnvalidated);
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidity(int32_t(7)), cvInvalid);
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidityReason(ReasonBit(vrUserEnforced)), 0x8000);
  // A reason bit without a public counterpart is dropped, and the rest of the set still converts.
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidityReason(ReasonBit(vrWeakAlgorithm) | ReasonBit(vrUnused2)), 0x4000);
  // The way back also ignores bits it does not know, here 0x10000.
  EXPECT_EQ(CPKIUtils::ConvertCertificateValidityReasonBack(0x8000 | 0x2 | 0x10000), ReasonBit(vrUserEnforced) | 0x2);
  EXPECT_EQ(CPKIUtils::ConvertSignatureValidity(csvInvalid), 2);
  EXPECT_EQ(CPKIUtils::ConvertSignatureValidity(csvGeneralFailure), 4);
  EXPECT_EQ(CPKIUtils::ConvertCertStatus(csUnknown), 0);
  EXPECT_EQ(CPKIUtils::ConvertCertStatusBack(2), csRevoked);
  EXPECT_EQ(CPKIUtils::ConvertCertStatusBack(5), csUnknown);
  EXPECT_EQ(CPKIUtils::ConvertRevocationReason(rfObsolete1), 0);
  EXPECT_EQ(CPKIUtils::ConvertRevocationReason(rfRemoveFromCRL), 0x80);
  EXPECT_EQ(CPKIUtils::ConvertRevocationReason(rfAACompromise), 0x200);
  EXPECT_EQ(CPKIUtils::ConvertRevocationReasonBack(1), rfUnspecified);
  EXPECT_EQ(CPKIUtils::ConvertRevocationReasonBack(0x100), rfPrivilegeWithdrawn);
  EXPECT_EQ(CPKIUtils::ConvertRevocationReasonBack(0x400), rfUnspecified);
  // Eleven source flags give ten result bits, because the obsolete reason converts to 0, as
  // checked above.
  EXPECT_EQ(CPKIUtils::ConvertRevocationReasons(TSBCRLReasonFlags(0x07FF)), 0x3FF);
  EXPECT_EQ(CPKIUtils::ConvertCrossCertificationValidationStrategy(csvsSmart), 0);
  EXPECT_EQ(CPKIUtils::ConvertCrossCertificationValidationStrategyBack(9), csvsNoCrossCertification);
  EXPECT_EQ(CPKIUtils::ConvertWeakAlgorithmHandlingModeBack(2), wahError);
  EXPECT_EQ(CPKIUtils::ConvertTimestampType(cvtContent), 5);
  EXPECT_EQ(CPKIUtils::ConvertTimestampType(cvtArchive3), 9);
  EXPECT_EQ(CPKIUtils::ConvertKeyFileFormat(6), kffPKCS8);
  // File formats have no fallback: an unknown number throws, unlike the status and reason codes
  // above.
  EXPECT_THROW(CPKIUtils::ConvertKeyFileFormat(3), std::exception);
  EXPECT_THROW(CPKIUtils::ConvertCertFileFormat(5), std::exception);
}

TEST(PKIUtilsCodes, KeyUsageRoundTrip) {
  TElCertificateExtensions e;
  // One mask fills two extensions. The low nine bits are key usage, here 0x1 and 0x20, and the
  // higher ones are extended key usage, here 0x200 and 0x2000.
  CPKIUtils::ConvertKeyUsageBack(0x1 | 0x20 | 0x200 | 0x2000, e);
  EXPECT_TRUE(e.Included & (1u << xkKeyUsage));
  EXPECT_TRUE(e.KeyUsage.DigitalSignature && e.KeyUsage.KeyCertSign && !e.KeyUsage.CRLSign);
  EXPECT_TRUE(e.ExtendedKeyUsage.ServerAuth && e.ExtendedKeyUsage.TimeStamping);
  EXPECT_EQ(CPKIUtils::ConvertKeyUsage(e), 0x1 | 0x20 | 0x200 | 0x2000);
  CPKIUtils::ConvertKeyUsageBack(0x400, e);  // key usage flags cleared: that extension goes
  EXPECT_FALSE(e.Included & (1u << xkKeyUsage));
  // The same object is converted again, so this also shows that the earlier extended usages were
  // cleared and not merged with the new one.
  EXPECT_EQ(CPKIUtils::ConvertKeyUsage(e), 0x400);
  // Of 17 set bits only the nine that belong to key usage remain.
  EXPECT_EQ(CPKIUtils::ConvertKeyUsageBack2(0x1FFFF), 0x1FFu);
}

TEST(PKIUtilsSettings, RevocationKindsAndTolerance) {
  // All the apply calls below act on this one validator, so a check may depend on what an earlier
  // call left and the order matters.
  TElX509CertificateValidator v;
  // Both settings are given values beforehand so that a call which should leave them alone can be
  // told from one that resets them.
  v.SetRevocationCheckPreference(rcpPreferCRL);
  v.SetWeakAlgorithmHandlingMode(wahError);
  // Only the revocation kind and the tolerance vary. The other arguments are fixed, among them the
  // grace period of 7 that is read back below.
  auto apply = [&](int32_t kind, bool tolerate) {
    CPKIUtils::ApplySettings(&v, kind, true, tolerate, 7, false, true, false, nullptr, nullptr, nullptr, nullptr,
                             nullptr, false, "", 0);
  };
  apply(0, false);
  EXPECT_FALSE(v.GetCheckCRL() || v.GetCheckOCSP() || v.GetMandatoryRevocationCheck());
  EXPECT_EQ(v.GetRevocationCheckPreference(), rcpPreferCRL);  // kind 0 leaves it
  EXPECT_TRUE(v.GetOfflineMode());
  EXPECT_EQ(v.GetRevocationMomentGracePeriod(), 7);
  EXPECT_TRUE(v.GetIgnoreSystemTrust());
  // Without the tolerance nothing is relaxed and the log says nothing.
  EXPECT_EQ(v.GetWeakAlgorithmHandlingMode(), wahError);
  EXPECT_FALSE(v.GetValidateInvalidCertificates());
  EXPECT_EQ(v.GetLogger()->GetText().find(kMinorChainIssuesTolerated), std::string::npos);
  apply(99, false);  // as kind 1
  EXPECT_TRUE(v.GetCheckCRL() && v.GetCheckOCSP() && v.GetMandatoryRevocationCheck());
  // Under this kind a revocation check is mandatory but neither source is individually required.
  // Kind 4 then makes both mandatory.
  EXPECT_FALSE(v.GetMandatoryCRLCheck() || v.GetMandatoryOCSPCheck());
  EXPECT_EQ(v.GetRevocationCheckPreference(), rcpPreferOCSP);
  apply(4, false);
  EXPECT_TRUE(v.GetMandatoryCRLCheck() && v.GetMandatoryOCSPCheck());
  EXPECT_EQ(v.GetRevocationCheckPreference(), rcpCheckBoth);
  apply(7, true);
  EXPECT_EQ(v.GetRevocationCheckPreference(), rcpPreferCRL);
  EXPECT_EQ(v.GetWeakAlgorithmHandlingMode(), wahIgnore);
  EXPECT_TRUE(v.GetIgnoreCAKeyUsage() && v.GetValidateInvalidCertificates());
  // The relaxed checks are on record.
  EXPECT_NE(v.GetLogger()->GetText().find(kMinorChainIssuesTolerated), std::string::npos);
}

TEST(PKIUtilsScheme, SchemeParams) {
  // The last scheme entry wins, the key is matched without regard to case, and spaces around the
  // value are removed.
  EXPECT_EQ(CPKIUtils::GetSchemeFromSchemeParams("Scheme=PKCS1;scheme= PSS ;SaltSize=20"), "PSS");
  EXPECT_EQ(CPKIUtils::GetSchemeFromSchemeParams(""), "");
  EXPECT_EQ(CodeOf([] { CPKIUtils::GetSchemeFromSchemeParams("Scheme=PSS;SaltSize"); }), 0x100002);

  TElRSAKeyMaterial key;
  // The valid entry comes first and the unknown one second, so applying entries while reading them
  // would leave a salt size of 5.
  EXPECT_EQ(CodeOf([&] { CPKIUtils::ApplyPSSSchemeParamsToKeyMaterial(&key, "SaltSize=5;Colour=red", ""); }),
            0x100002);
  EXPECT_NE(key.GetSaltSize(), 5);  // a bad list changes nothing
  // Spaces around a number are accepted, the trailer field reads 0 after a value that is not
  // numeric, and the scheme and input entries are allowed in the list.
  CPKIUtils::ApplyPSSSchemeParamsToKeyMaterial(&key, "SaltSize= 32 ;TrailerField=x;MGFAlgorithm=MGF1;"
                                                     "MGFHashAlgorithm=SHA384;Scheme=PSS;InputIsHash=true", "");
  EXPECT_EQ(key.GetSaltSize(), 32);
  EXPECT_EQ(key.GetTrailerField(), 0);
  EXPECT_EQ(key.GetMGFAlgorithm(), 0x205);
  TElRSAKeyMaterial plain;
  // The third argument names the hash used when the list is silent. SHA-512 produces 64 octets,
  // which becomes the salt size.
  CPKIUtils::ApplyPSSSchemeParamsToKeyMaterial(&plain, "Scheme=PSS", "SHA512");
  EXPECT_EQ(plain.GetSaltSize(), 64);  // the digest length when no salt size came
}

TEST(PKIUtilsNames, SetGeneralNameChoosesTheForm) {
  struct Case {
    const char* Text;
    // The unknown kind marks text that must be refused, such as a bare run of hex octets.
    TSBGeneralName Kind;
    const char* ReadBack;
  } cases[] = {
      {"http://x/a", gnUniformResourceIdentifier, "http://x/a"},
      {"a@b.test", gnRFC822Name, "a@b.test"},
      {"192.0.2.1", gnIPAddress, "192.0.2.1"},
      {"example.test", gnDNSName, "example.test"},
      {"b\xC3\xBC" "cher.test", gnDNSName, "b\xC3\xBC" "cher.test"},
      {"/CN=Alice/O=Org", gnDirectoryName, "/CN=Alice/O=Org"},
      {"0A 0B", gnUnknown, ""},
  };
  // A fresh name object per row keeps a result from carrying over. In the row with UTF-8 text the
  // literal is split because the c that follows would otherwise be read as another hex digit of
  // the escape.
  for (const Case& c : cases) {
    TElGeneralName n;
    bool ok = CPKIUtils::SetGeneralName(n, c.Text);
    EXPECT_EQ(ok, c.Kind != gnUnknown) << c.Text;
    // After a refusal neither the kind nor the text of the name is looked at.
    if (!ok) continue;
    EXPECT_EQ(n.NameType, c.Kind) << c.Text;
    EXPECT_EQ(CPKIUtils::GetGeneralName(n), c.ReadBack) << c.Text;
  }
}

TEST(PKIUtilsNames, EncodeConfigOfNone) {
  // A null record encodes to an empty string instead of raising an error.
  EXPECT_EQ(CPKIUtils::EncodeConfigCert(nullptr), "");
  EXPECT_EQ(CPKIUtils::EncodeConfigCRL(nullptr), "");
  EXPECT_EQ(CPKIUtils::EncodeConfigOCSP(nullptr), "");
}

}  // namespace
}  // namespace ovik
