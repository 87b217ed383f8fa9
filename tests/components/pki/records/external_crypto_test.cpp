/*
 * Checks how a settings record reports default, recognised and unknown algorithm names, and which
 * of its fields Assign takes over.
 */
#include "components/pki/records/external_crypto.h"

#include <gtest/gtest.h>

namespace ovik {
namespace {

TEST(ExternalCrypto, DefaultsNamesAndAssign) {
  CExternalCrypto c;
  EXPECT_EQ(c.GetHashAlgorithm(), "SHA256");
  EXPECT_EQ(c.GetPublicKeyAlgorithm(), "rsaEncryption");
  EXPECT_EQ(c.GetMode(), 0);
  EXPECT_EQ(c.GetMethod(), 0);
  c.SetHashAlgorithm("SHA384");
  EXPECT_EQ(c.GetHashAlgorithm(), "SHA384");
  // An empty name restores the default instead of being stored.
  c.SetHashAlgorithm("");
  EXPECT_EQ(c.GetHashAlgorithm(), "SHA256");
  // The hyphenated spelling is not recognised and reads back as Unknown, not as the default.
  c.SetHashAlgorithm("SHA-256");
  EXPECT_EQ(c.GetHashAlgorithm(), "Unknown");
  c.SetPublicKeyAlgorithm("ec");
  EXPECT_EQ(c.GetPublicKeyAlgorithm(), "ecdsa-with-SHA256");
  c.SetPublicKeyAlgorithm("nothing");
  EXPECT_EQ(c.GetPublicKeyAlgorithm(), "Unknown");

  CExternalCrypto src;
  src.SetKeyID("id");
  src.SetKeySecret("s3cret");
  src.SetHashAlgorithm("SHA512");
  src.SetMethod(1);
  src.SetMode(2);
  src.SetData("data");
  src.SetPublicKeyAlgorithm("id-Ed25519");
  CExternalCrypto dst;
  dst.SetMode(4);
  dst.SetData("mine");
  // Assign copies the key ID, secret, hash algorithm and method. Mode, data and public key
  // algorithm keep the destination's values, and a null source throws.
  dst.Assign(&src);
  EXPECT_EQ(dst.GetKeyID(), "id");
  EXPECT_EQ(dst.GetKeySecret(), "s3cret");
  EXPECT_EQ(dst.GetHashAlgorithm(), "SHA512");
  EXPECT_EQ(dst.GetMethod(), 1);
  EXPECT_EQ(dst.GetMode(), 4);
  EXPECT_EQ(dst.GetData(), "mine");
  EXPECT_EQ(dst.GetPublicKeyAlgorithm(), "rsaEncryption");
  EXPECT_THROW(dst.Assign(nullptr), std::exception);
}

}  // namespace
}  // namespace ovik
