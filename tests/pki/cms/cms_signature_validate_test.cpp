// Validation of typed signatures against messages `openssl cms -sign -cades`
// makes: valid as signed, invalid after one content byte changes, signer
// lookup through the message, the caller's storage and the lookup handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "cms_test_util.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace {

using namespace ovik;

const std::string kContent = "Content of a CAdES signature to validate, 0123456789.\n";
const uint8_t kOIDCountersignature[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
const uint8_t kOIDRSAEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t kOIDTSTInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};

// Keys and self-signed certificates made once for the whole suite.
class CMSSignatureValidate : public testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir() = cms_test::TempPath("validate");
    std::filesystem::create_directories(Dir());
    cms_test::WriteFile(P("content.txt"), ByteArray(kContent.begin(), kContent.end()));
    const std::string req = "openssl req -x509 -nodes -days 30 -subj /CN=";
    Tool(req + "rsa -newkey rsa:2048 -keyout " + P("rsa.key") + " -out " + P("rsa.pem"));
    Tool(req + "pss -newkey rsa-pss -pkeyopt rsa_keygen_bits:2048 -keyout " + P("pss.key") + " -out " + P("pss.pem"));
    Tool(req + "ec -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout " + P("ec.key") + " -out " + P("ec.pem"));
    Tool("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 "
         "-out " + P("dsa.param"));
    Tool(req + "dsa -newkey dsa:" + P("dsa.param") + " -keyout " + P("dsa.key") + " -out " + P("dsa.pem"));
    for (const char* key : {"rsa", "pss", "ec", "dsa"})
      Tool("openssl x509 -outform DER -in " + P(key + std::string(".pem")) + " -out " + P(key + std::string(".der")));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir()); }

  static std::string& Dir() {
    static std::string dir;
    return dir;
  }
  static std::string P(const std::string& Name) { return Dir() + "/" + Name; }
  static void Tool(const std::string& Command) {
    int status = 0;
    cms_test::RunTool(Command + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << Command;
  }
  // DER output of `openssl cms -sign -cades` over the content file.
  static ByteArray Sign(const std::string& Key, const std::string& Options) {
    const std::string out = P("signed.der");
    Tool("openssl cms -sign -cades -binary -outform DER -in " + P("content.txt") + " -signer " + P(Key + ".pem") +
         " -inkey " + P(Key + ".key") + " " + Options + " -out " + out);
    return cms_test::ReadFile(out);
  }
  static std::unique_ptr<TElX509Certificate> Certificate(const std::string& Key) {
    auto c = std::make_unique<TElX509Certificate>();
    c->LoadFromBuffer(cms_test::ReadFile(P(Key + ".der")));
    return c;
  }
};

// A message with the streams it was opened from.
struct Opened {
  TElMemoryStream Source;
  TElMemoryStream Data;
  TElSignedCMSMessage Message;

  Opened(const ByteArray& Der, const std::string* Detached) {
    Source.Bytes() = Der;
    if (Detached) Data.Bytes() = ByteArray(Detached->begin(), Detached->end());
    Message.Open(&Source, Detached ? &Data : nullptr);
  }
  TElCMSSignature& Signature() { return *Message.GetSignature(0); }
};

// Der with one octet of Part changed, where Part first appears.
ByteArray WithByteChanged(ByteArray Der, ByteSpan Part, size_t Offset) {
  auto at = std::search(Der.begin(), Der.end(), Part.begin(), Part.end());
  EXPECT_NE(at, Der.end());
  if (at != Der.end()) at[std::ptrdiff_t(Offset)] ^= 0x01;
  return Der;
}
ByteArray WithContentByteChanged(const ByteArray& Der) {
  return WithByteChanged(Der, ByteSpan(reinterpret_cast<const uint8_t*>(kContent.data()), kContent.size()), 8);
}

TEST_F(CMSSignatureValidate, OpenSSLSignaturesValidUntilContentChanges) {
  struct Case {
    const char* Name;
    const char* Key;
    const char* Options;
  };
  const Case cases[] = {
      {"RSA PKCS#1 v1.5", "rsa", "-md sha256"},
      {"RSA with PSS padding", "rsa", "-md sha256 -keyopt rsa_padding_mode:pss"},
      {"RSA-PSS key", "pss", "-md sha384 -keyopt rsa_padding_mode:pss"},
      {"ECDSA P-256", "ec", "-md sha256"},
  };
  std::string changed = kContent;
  changed[8] ^= 0x01;
  for (const Case& c : cases) {
    for (bool detached : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (detached ? " detached" : " attached"));
      const ByteArray der = Sign(c.Key, std::string(c.Options) + (detached ? "" : " -nodetach"));
      ASSERT_FALSE(der.empty());

      Opened good(der, detached ? &kContent : nullptr);
      ASSERT_EQ(good.Message.GetSignatureCount(), 1);
      EXPECT_EQ(good.Signature().Validate(), csvValid);
      EXPECT_EQ(good.Signature().GetValidationStatus(), 0);
      EXPECT_FALSE(good.Signature().GetWeakDigestAlgorithm());
      ASSERT_TRUE(good.Signature().GetSignerCertificate());
      EXPECT_EQ(ToByteArray(good.Signature().GetSignerCertificate()->GetCertificateBytes()),
                ToByteArray(Certificate(c.Key)->GetCertificateBytes()));

      Opened bad(detached ? der : WithContentByteChanged(der), detached ? &changed : nullptr);
      EXPECT_EQ(bad.Signature().Validate(), csvInvalid);
      EXPECT_EQ(bad.Signature().GetValidationStatus(), 1);

      const ByteArray value = good.Signature().GetSignatureValue();
      Opened forged(WithByteChanged(der, value, value.size() / 2), detached ? &kContent : nullptr);
      EXPECT_EQ(forged.Signature().Validate(), csvInvalid);
    }
  }
}

TEST_F(CMSSignatureValidate, SignerCertificateFromStorageOrHandler) {
  const ByteArray der = Sign("ec", "-md sha256 -nodetach -nocerts");
  auto cert = Certificate("ec");

  Opened bare(der, nullptr);
  int32_t asked = 0;
  bare.Signature().OnCertificateNeeded = [&](TElCMSSignature* Sender, TElCertificateLookup& Lookup,
                                             TElCertificateRef& Found) {
    ++asked;
    EXPECT_EQ(Sender, &bare.Signature());
    EXPECT_FALSE(Found);
    // The lookup must describe the signer, not just any certificate.
    EXPECT_TRUE(Lookup.Matches(*cert));
    EXPECT_FALSE(Lookup.Matches(*Certificate("rsa")));
  };
  EXPECT_EQ(bare.Signature().Validate(), csvSignerNotFound);
  EXPECT_EQ(bare.Signature().GetValidationStatus(), 2);
  EXPECT_EQ(asked, 1);

  bare.Signature().OnCertificateNeeded = [&](TElCMSSignature*, TElCertificateLookup&, TElCertificateRef& Found) {
    Found = Certificate("ec");
  };
  EXPECT_EQ(bare.Signature().Validate(), csvValid);
  EXPECT_FALSE(bare.Signature().GetSignerCertificate()) << "the lookup-free search must not use the handler";

  Opened stored(der, nullptr);
  TElMemoryCertStorage storage;
  storage.Add(Certificate("rsa").get());
  storage.Add(cert.get());
  stored.Message.SetCertStorage(&storage);
  EXPECT_EQ(stored.Signature().Validate(), csvValid);

  // A digest mismatch is decided before any certificate is looked for.
  Opened changed(WithContentByteChanged(der), nullptr);
  asked = 0;
  changed.Signature().OnCertificateNeeded = [&](TElCMSSignature*, TElCertificateLookup&, TElCertificateRef&) {
    ++asked;
  };
  EXPECT_EQ(changed.Signature().Validate(), csvInvalid);
  EXPECT_EQ(asked, 0);
}

// The content-type attribute names id-data while the message now says its
// content is a TSTInfo: digest and signature still match, the type does not.
TEST_F(CMSSignatureValidate, ContentTypeAttributeMustNameTheContentType) {
  const ByteArray der = Sign("rsa", "-md sha256 -nodetach");
  ByteArray retyped;
  {
    Opened o(der, nullptr);
    ASSERT_EQ(o.Signature().Validate(), csvValid);
    o.Message.SetContentType(kOIDTSTInfo);
    TElMemoryStream out;
    o.Message.Save(&out);
    retyped = out.Bytes();
  }
  Opened o(retyped, nullptr);
  ASSERT_EQ(BinaryToHex(o.Message.GetContentType()), BinaryToHex(kOIDTSTInfo));
  ASSERT_EQ(BinaryToHex(o.Signature().GetContentType()), cms_test::kData);
  EXPECT_EQ(o.Signature().Validate(), csvInvalid);
}

// openssl signs the parent's signature value as detached content: its
// SignerInfo is then a countersignature of that parent.
TEST_F(CMSSignatureValidate, CountersignatureCoversParentSignatureValue) {
  Opened o(Sign("rsa", "-md sha256 -nodetach"), nullptr);
  const ByteArray parentValue = o.Signature().GetSignatureValue();
  cms_test::WriteFile(P("parent_value.bin"), parentValue);
  Tool("openssl cms -sign -binary -outform DER -md sha256 -nocerts -in " + P("parent_value.bin") + " -signer " +
       P("ec.pem") + " -inkey " + P("ec.key") + " -out " + P("counter.der"));
  TElPKCS7Message counter;
  ASSERT_EQ(counter.LoadFromBuffer(cms_test::ReadFile(P("counter.der"))), 0);

  for (bool valueChanged : {false, true}) {
    SCOPED_TRACE(valueChanged ? "parent value changed" : "as signed");
    TElPKCS7Signer parent;
    parent.Assign(o.Signature().GetSigner());
    ByteArray value = parentValue;
    if (valueChanged) value[5] ^= 0x01;
    parent.SetEncryptedDigest(value);
    TElPKCS7Attributes& u = *parent.GetUnauthenticatedAttributes();
    u.SetCount(1);
    u.SetAttributeType(0, kOIDCountersignature);
    *u.GetValues(0) = {counter.GetSignedData()->GetSigner(0)->GetEncodedValue()};
    auto s = TElCMSSignature::CreateFromSigner(&o.Message, &parent);
    ASSERT_EQ(s->GetCountersignatureCount(), 1);
    TElCMSSignature& cs = *s->GetCountersignature(0);

    // Found only among the parent's certificate values; a digest mismatch
    // is decided before the search.
    EXPECT_EQ(cs.Validate(), valueChanged ? csvInvalid : csvSignerNotFound);
    s->GetCertificateValues().Add(Certificate("ec").get());
    EXPECT_EQ(cs.Validate(), valueChanged ? csvInvalid : csvValid);
  }
}

// A signature algorithm the signer's key cannot make is a wrong signature,
// not an error.
TEST_F(CMSSignatureValidate, AlgorithmThatDoesNotFitTheKeyIsInvalid) {
  const uint8_t ecdsaWithSHA256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
  const uint8_t sha256WithRSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
  struct Case {
    const char* Key;
    ByteSpan Algorithm;
  } cases[] = {{"rsa", ecdsaWithSHA256}, {"ec", sha256WithRSA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    Opened o(Sign(c.Key, "-md sha256 -nodetach"), nullptr);
    o.Signature().GetSigner()->SetDigestEncryptionAlgorithm(c.Algorithm);
    o.Signature().SetLiberalVerification(false);
    TSBCMSSignatureValidity v = csvGeneralFailure;
    EXPECT_NO_THROW(v = o.Signature().Validate());
    EXPECT_EQ(v, csvInvalid);
  }
}

// Some signers label ECDSA signatures rsaEncryption; only the liberal
// check looks past the label to the certificate's key.
TEST_F(CMSSignatureValidate, ECDSALabelledRSAVerifiesWhenLiberal) {
  Opened o(Sign("ec", "-md sha256 -nodetach"), nullptr);
  o.Signature().GetSigner()->SetDigestEncryptionAlgorithm(kOIDRSAEncryption);
  ASSERT_TRUE(o.Signature().GetLiberalVerification());
  EXPECT_EQ(o.Signature().Validate(), csvValid);
}

// Signed attributes signed in the order they are stored, not in DER order:
// the stored encoding is tried only by the liberal check.
TEST_F(CMSSignatureValidate, UnsortedSignedAttributesVerifyWhenLiberal) {
  Opened o(Sign("ec", "-md sha256 -nodetach"), nullptr);
  TElPKCS7Signer signer;
  signer.Assign(o.Signature().GetSigner());
  TElPKCS7Attributes& attrs = *signer.GetAuthenticatedAttributes();
  std::vector<std::pair<ByteArray, TElByteArrayList>> kept;
  for (int32_t i = attrs.GetCount() - 1; i >= 0; --i) kept.emplace_back(attrs.GetAttributeType(i), *attrs.GetValues(i));
  attrs.Clear();
  attrs.SetCount(int32_t(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) {
    attrs.SetAttributeType(int32_t(i), kept[i].first);
    *attrs.GetValues(int32_t(i)) = kept[i].second;
  }
  signer.RecalculateAuthenticatedAttributes(false);
  const ByteArray stored = signer.GetEncodedAuthenticatedAttributes();
  ASSERT_NE(stored, signer.GetSortedAuthenticatedAttributes());
  cms_test::WriteFile(P("attrs.sha256"), TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, stored.data(),
                                                               int32_t(stored.size())));
  Tool("openssl pkeyutl -sign -inkey " + P("ec.key") + " -in " + P("attrs.sha256") + " -out " + P("attrs.sig"));
  signer.SetEncryptedDigest(cms_test::ReadFile(P("attrs.sig")));

  auto s = TElCMSSignature::CreateFromSigner(&o.Message, &signer);
  EXPECT_EQ(s->Validate(), csvValid);
  s->SetLiberalVerification(false);
  EXPECT_EQ(s->Validate(), csvInvalid);
}

// Without a signature algorithm the certificate's key decides; a DSA key
// accepts only the digest its parameters call for.
TEST_F(CMSSignatureValidate, DSAKeyWithoutSignatureAlgorithmNeedsItsDigest) {
  for (const char* md : {"sha256", "sha1"}) {
    SCOPED_TRACE(md);
    Opened o(Sign("dsa", std::string("-nodetach -md ") + md), nullptr);
    o.Signature().GetSigner()->SetDigestEncryptionAlgorithm(ByteArray());
    if (std::string(md) == "sha256") {
      EXPECT_EQ(o.Signature().Validate(), csvValid);
      continue;
    }
    try {
      o.Signature().Validate();
      ADD_FAILURE() << "digest the key does not call for accepted";
    } catch (const EElCMSError& e) {
      EXPECT_EQ(e.GetCode(), 9223);
    }
    EXPECT_EQ(o.Signature().GetValidationStatus(), 14) << "left as it was";
  }
}

TEST_F(CMSSignatureValidate, MD5SignatureIsFlaggedWeak) {
  Opened o(Sign("rsa", "-md md5 -nodetach"), nullptr);
  ASSERT_EQ(o.Signature().GetDigestAlgorithm(), SB_ALGORITHM_DGST_MD5);
  EXPECT_EQ(o.Signature().Validate(), csvValid);
  EXPECT_TRUE(o.Signature().GetWeakDigestAlgorithm());
}

TEST_F(CMSSignatureValidate, SignaturesReadFromDataCheckHashIndexElements) {
  Opened o(Sign("ec", "-md sha256 -nodetach"), nullptr);
  EXPECT_TRUE(o.Signature().HasOption(csoCheckATSHashIndexElements));
}

TEST(CMSSignatureValidateNew, UnsignedSignatureIsGeneralFailure) {
  TElSignedCMSMessage m;
  TElCMSSignature& s = *m.GetSignature(m.AddSignature());
  EXPECT_EQ(s.Validate(), csvGeneralFailure);
  EXPECT_EQ(s.GetValidationStatus(), 12);
}

}  // namespace
