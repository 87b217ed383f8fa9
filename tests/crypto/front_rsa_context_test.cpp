// RSA through the built-in context: scheme and digest properties, and a PSS
// signature that stays PSS when the digest is chosen after the scheme,
// checked by openssl.
#include <gtest/gtest.h>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_context.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_props.h"
#include "hash_test_support.h"
#include "names/rdn.h"

namespace ovik::test {
namespace {

ByteArray ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), {});
}

TEST(FrontRSAContext, PSSStaysPSSWhenTheDigestComesAfter) {
  auto* p = GetBuiltInExtendedCryptoProvider();
  RegisterBuiltInPublicKeyBindings();
  std::string der = std::string(OVIK_TEST_DATA_DIR) + "/crypto/rsa_2048.der";
  ByteArray blob = ReadFile(der);
  ASSERT_FALSE(blob.empty());
  TElCustomCryptoKey* key = p->CreateKey(0x7401, 0, nullptr);
  key->ImportSecret(blob.data(), int32_t(blob.size()));

  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), ByteArray{'p', 's', 's'});
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(0x7104));
  TElCustomCryptoContext* c = p->SignInit(0x7401, key, true, &params);
  EXPECT_EQ(c->GetContextProp(SB_CTXPROP_ALGORITHM_SCHEME()), (ByteArray{'p', 's', 's'}));
  EXPECT_EQ(c->GetContextProp(SB_CTXPROP_HASH_ALGORITHM()), GetOIDByHashAlgorithm(0x7104));
  // Setting the digest on the open context keeps the scheme.
  c->SetContextProp(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(0x7104));
  EXPECT_EQ(c->GetContextProp(SB_CTXPROP_ALGORITHM_SCHEME()), (ByteArray{'p', 's', 's'}));
  ByteArray msg = RandomBytes(1000, 5);
  int32_t n = 0;
  p->SignUpdate(c, msg.data(), int32_t(msg.size()), &n, n);
  p->SignFinal(c, nullptr, n);
  ByteArray sig(static_cast<size_t>(n));
  p->SignFinal(c, sig.data(), n);
  sig.resize(size_t(n));
  p->ReleaseCryptoContext(c);

  std::string sigPath = WriteTempFile(sig, "front_pss_sig");
  std::string dgstPath = WriteTempFile(DigestByName("sha256", msg), "front_pss_dgst");
  std::string pub = testing::TempDir() + "ovik_front_pss_pub.pem";
  RunCommand("openssl rsa -inform DER -in " + der + " -pubout -out " + pub + " 2>/dev/null");
  std::string out = RunCommand("openssl pkeyutl -verify -pubin -inkey " + pub + " -in " + dgstPath + " -sigfile " +
                               sigPath +
                               " -pkeyopt rsa_padding_mode:pss -pkeyopt digest:sha256 -pkeyopt rsa_pss_saltlen:auto "
                               "2>&1");
  EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;

  // Properties that need another kind of context.
  TElCustomCryptoContext* h = p->HashInit(0x7104, nullptr, nullptr);
  EXPECT_NO_THROW(h->SetContextProp(SB_CTXPROP_MAC_ALGORITHM(), ByteArray{1}));
  p->ReleaseCryptoContext(h);
  p->ReleaseKey(key);
}

}  // namespace
}  // namespace ovik::test
