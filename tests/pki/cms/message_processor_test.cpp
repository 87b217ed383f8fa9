// The message processor's own routines: digests over content parts with the
// SEQUENCE header skip, failures of digests, remote key decryption.
#include "cms_test_util.h"
#include "asn1/oid_tables.h"
#include "crypto/rsa/rsa_digest.h"
#include "pki/cms/message/message_processor.h"
#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/cms/pkcs7/pkcs7_signer.h"
#include "pki/x509/certificate.h"

namespace cms_test {
namespace {

using namespace ovik;

// Calls TElMessageProcessor directly, without a whole message around it. Digest input is wrapped
// in a TElMessageInput, from signed data or from a plain buffer, and the expected digests come
// from RSAComputeDigest over the same bytes. The key and signature tests hand data on through the
// PKCS#7 objects: a recipient carries the encrypted key into DecryptKey, and a signer carries the
// output of SignRSA into ExtractRSADigest. Each test makes its own processor, so no settings or
// handlers pass between tests.
TEST(MessageProcessorTest, DigestOverContentPartsSkipsLongSequenceHeader) {
  const ByteArray body(300, 0x5A);
  struct Case {
    const char* name;
    ByteArray content;
    // Octets the digest leaves out at the front. 30 82 01 2C is a 4-octet header and 30 81 FF one
    // of 3, while the 2 octets of the short form stay in. In the second row the header says 255
    // but 300 octets follow, so the skip does not depend on a matching length.
    size_t skipped;
  } cases[] = {
      {"long form 0x82", Cat({H("3082012C"), body}), 4},
      {"long form 0x81", Cat({H("3081FF"), body}), 3},
      {"short form", Cat({H("3045"), body}), 0},
      {"not a SEQUENCE", Cat({H("3182012C"), body}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two parts: the skip looks at the first chunk read only.
    TElPKCS7SignedData sd;
    sd.AddContentBytes(ByteSpan(c.content).first(7));
    sd.AddContentBytes(ByteSpan(c.content).subspan(7));
    TElMessageProcessor p;
    const ByteArray expected =
        RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {ByteSpan(c.content).subspan(c.skipped)});
    EXPECT_EQ(p.CalculateDigest(TElMessageInput::FromSignedData(&sd, true), SB_ALGORITHM_DGST_SHA256, false),
              RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {c.content}))
        << "a first chunk of 7 octets is too short for the skip";
    TElPKCS7SignedData whole;
    whole.AddContentBytes(c.content);
    EXPECT_EQ(p.CalculateDigest(TElMessageInput::FromSignedData(&whole, true), SB_ALGORITHM_DGST_SHA256, false),
              expected);
    // The same content with the flag off: the header is digested too, so the skip happens on
    // request only.
    EXPECT_EQ(p.CalculateDigest(TElMessageInput::FromSignedData(&whole, false), SB_ALGORITHM_DGST_SHA256, false),
              RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {c.content}));
  }
}

TEST(MessageProcessorTest, DigestFailuresAndCancel) {
  TElMessageProcessor p;
  // An unknown algorithm is reported by an empty digest and an error text, not by an exception;
  // cancelling, below, does throw.
  EXPECT_TRUE(p.CalculateDigest(TElMessageInput::FromBuffer(H("616263")), SB_ALGORITHM_UNKNOWN, false).empty());
  EXPECT_FALSE(p.GetErrorInfo().empty());

  // Cancels once some input has been processed; a report at position 0 lets the work go on.
  p.OnProgress = [](void*, int64_t, int64_t Current, bool& Cancel) { Cancel = Current > 0; };
  try {
    p.CalculateDigest(TElMessageInput::FromBuffer(H("616263")), SB_ALGORITHM_DGST_SHA256, true);
    ADD_FAILURE() << "not cancelled";
  } catch (const EElMessageUserCancelledError& e) {
    EXPECT_EQ(e.GetCode(), 0x2015);
    EXPECT_STREQ(e.what(), "Cancelled by user");
  }
}

TEST(MessageProcessorTest, RemoteDecryption) {
  TElPKCS7Recipient r;
  r.SetEncryptedKey(H("0102"));
  TElMessageProcessor p;
  p.SetRemoteDecryption(true);
  // No certificate is passed in the calls below, since with remote decryption the handler supplies
  // the key. An empty key from the handler counts as failure.
  SecureBytes key;
  EXPECT_FALSE(p.DecryptKey(nullptr, &r, key)) << "no handler";
  p.OnRemoteDecrypt = [](void*, TElPKCS7Recipient*, TElX509Certificate*, ByteArray&) {};
  EXPECT_FALSE(p.DecryptKey(nullptr, &r, key)) << "handler leaves the key empty";
  p.OnRemoteDecrypt = [](void*, TElPKCS7Recipient* R, TElX509Certificate*, ByteArray& Key) {
    Key = R->GetEncryptedKey();
  };
  ASSERT_TRUE(p.DecryptKey(nullptr, &r, key));
  EXPECT_EQ(ByteArray(key.begin(), key.end()), H("0102"));
}

TEST(MessageProcessorTest, SignRSAGivesTheDigestBack) {
  const std::string der = TempPath("signer.der");
  int status = 0;
  RunTool("openssl x509 -in '" + FixturePath("signer.pem") + "' -outform DER -out '" + der + "'", &status);
  ASSERT_EQ(status, 0);
  TElX509Certificate cert;
  cert.LoadFromBuffer(ReadFile(der));
  // The file is removed as soon as it is loaded, so a failed ASSERT further down leaves nothing
  // behind.
  std::remove(der.c_str());
  const ByteArray key = Fixture("signer.key");
  ASSERT_EQ(cert.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), ""), 0);

  const ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {H("616263")});
  TElMessageProcessor p;
  ByteArray signature;
  // Signs a digest that is already computed. The identifier names its algorithm inside the signed
  // block, which is what ExtractRSADigest later compares with the algorithm asked for.
  ASSERT_TRUE(p.SignRSA(&cert, digest, GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256), signature));
  TElPKCS7Signer signer;
  signer.SetEncryptedDigest(signature);
  ByteArray recovered;
  ASSERT_TRUE(p.ExtractRSADigest(&cert, &signer, SB_ALGORITHM_DGST_SHA256, false, recovered));
  EXPECT_EQ(recovered, digest);
  // The DigestInfo names SHA-256: a signer that names SHA-384 gets nothing.
  EXPECT_FALSE(p.ExtractRSADigest(&cert, &signer, SB_ALGORITHM_DGST_SHA384, true, recovered));
}

}  // namespace
}  // namespace cms_test
