// The PAdES handler's remote signing and two-step completion on the
// handler alone: what comes from outside is taken only when it verifies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/pubkey/public_key_crypto.h"
#include "pdf/document/document_errors.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/signature/cms_message.h"
#include "asn1/oid_tables.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/pfx/pkcs12_message.h"
#include "rtl/streams.h"
#include "support/error_of.h"

namespace ovik {
namespace {

const std::string kRemoteFixtures = OVIK_TEST_DATA_DIR "/pdf/signatures/";

// The fixture signer's certificate with its key, and a storage holding the
// certificate alone, as a remote signer's application has it.
struct RemoteFixture {
  TElPKCS12Message P12;
  TElMemoryCertStorage Public;
  RemoteFixture() {
    P12.SetPassword("test");
    EXPECT_EQ(P12.LoadFromBuffer(ReadFileBytes(kRemoteFixtures + "signer.p12")), 0);
    for (int32_t i = 0; i < P12.GetCertificates()->GetCount(); ++i)
      if (P12.GetCertificates()->GetCertificate(i)->GetPrivateKeyExists())
        Public.Add(P12.GetCertificates()->GetCertificate(i).get(), false);
  }
  // A whole signature over Digest made in one step with the key.
  ByteArray SignWhole(const ByteArray& Digest) {
    TElPDFAdvancedPublicKeySecurityHandler h;
    h.SetCertStorage(P12.GetCertificates());
    h.SetAutoCollectRevocationInfo(false);
    ByteArray contents;
    h.SignHash(contents, Digest);
    return contents;
  }
};

TEST(PAdESRemote, WholeContentsAreTakenOnlyWhenTheyVerify) {
  RemoteFixture f;
  const ByteArray digest(32, 0x31), other(32, 0x32);
  const ByteArray good = f.SignWhole(digest);
  ASSERT_FALSE(good.empty());
  struct Row {
    const char* Name;
    bool Handler;
    ByteArray Answer;
    bool Taken;
  } rows[] = {
      {"no handler", false, {}, false},
      {"empty answer", true, {}, false},
      {"garbage", true, {0x30, 0x03, 0x02, 0x01, 0x00}, false},
      {"signature over another digest", true, f.SignWhole(other), false},
      {"signature over this digest", true, good, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TElPDFAdvancedPublicKeySecurityHandler h;
    h.SetCertStorage(&f.Public);
    h.SetRemoteSigningMode(true);
    h.GetRemoteSigningParams()->SigningMethod = 1;
    ByteArray seen;
    if (r.Handler)
      h.OnRemoteSign = [&](TObject*, const ByteArray& hash, ByteArray& signedHash) {
        seen = hash;
        signedHash = r.Answer;
      };
    ByteArray contents;
    int32_t code = 0;
    const std::string message = test::ErrorOf([&] { h.SignHash(contents, digest); }, &code);
    if (r.Taken) {
      EXPECT_EQ(message, "(none)");
      EXPECT_EQ(contents, good);
    } else {
      EXPECT_EQ(message, "Remote signing failed");
      EXPECT_TRUE(contents.empty());
    }
    if (r.Handler) { EXPECT_EQ(seen, digest); }
  }
}

TEST(PAdESRemote, ParametersAndBadPreSignatures) {
  TElPDFAdvancedPublicKeySecurityHandler h;
  EXPECT_EQ(h.GetRemoteSigningCertIndex(), 0);
  EXPECT_NE(h.GetRemoteSigningParams(), nullptr);

  // A one-step remote signature needs the certificate at the index.
  RemoteFixture f;
  h.SetCertStorage(&f.Public);
  h.SetRemoteSigningMode(true);
  h.SetRemoteSigningCertIndex(3);
  ByteArray contents;
  int32_t code = 0;
  test::ErrorOf([&] { h.SignHash(contents, ByteArray(32, 1)); }, &code);
  EXPECT_EQ(code, 0xB0131);

  TElSignedCMSMessage empty;
  empty.CreateNew(nullptr, 0);
  TElMemoryStream out;
  empty.Save(&out);
  TElDCAsyncState state;
  for (const ByteArray& pre : {out.Bytes(), ByteArray{0x30, 0x80}, ByteArray(40, 0)}) {
    TElPDFAdvancedPublicKeySecurityHandler fresh;
    code = 0;
    test::ErrorOf([&] { fresh.CompleteAsyncSign(contents, pre, state); }, &code);
    EXPECT_EQ(code, 0xB0201);
  }
}

// The first step without any certificate still gives a pre-signature and
// a state naming the digest to sign; the key's algorithm comes with the
// parameters then.
TEST(PAdESRemote, FirstStepWithoutCertificates) {
  TElPDFAdvancedPublicKeySecurityHandler h;
  h.SetAutoCollectRevocationInfo(false);
  TElDCParameters params;
  params.SetSignatureAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
  ByteArray pre;
  std::unique_ptr<TElDCAsyncState> state;
  ASSERT_EQ(test::ErrorOf([&] { h.SignHashAsync(pre, ByteArray(32, 7), 0, &params, ByteArray{1, 2}, state); }),
            "(none)");
  EXPECT_FALSE(pre.empty());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(h.GetAsyncSignData(*state), (ByteArray{1, 2}));
}

}  // namespace
}  // namespace ovik
