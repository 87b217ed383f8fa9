// The mechanism table, and the curve directory against OpenSSL's encodings.
#include <gtest/gtest.h>

#include "keystores/pkcs11/algorithm_converter.h"
#include "keystores/pkcs11/pkcs11_errors.h"
#include "p11_support.h"

namespace ovik {
namespace {

// Turns the index from a lookup into a mechanism name. A negative index means that nothing was
// found and gives "none", so misses can be compared like any other result.
std::string Mech(int32_t index) {
  if (index < 0) return "none";
  return PKCS11MechanismName(GetPKCS11AlgorithmConverter().GetAlgorithmInfo(index).Mechanism);
}

TEST(PKCS11Mechanisms, FindMechanism) {
  auto& c = GetPKCS11AlgorithmConverter();
  EXPECT_EQ(c.GetCount(), 76);
  struct Case {
    uint32_t alg;
    int32_t mode, op;
    bool pad;
    const char* want;
  };
  // For 0x7005 modes 0 and 2 both lead to CBC, and pad picks CKM_AES_CBC_PAD. For 0x7104,
  // operation 7 finds a mechanism and operation 3 does not.
  const Case cases[] = {
      {0x7401, 0, 3, false, "CKM_RSA_PKCS"},   {0x7401, 0, 8, false, "CKM_RSA_PKCS_KEY_PAIR_GEN"},
      {0x7409, 0, 9, false, "CKM_ECDH1_DERIVE"}, {0x7005, 5, 1, false, "CKM_AES_ECB"},
      {0x7005, 2, 1, true, "CKM_AES_CBC_PAD"}, {0x7005, 0, 1, false, "CKM_AES_CBC"},
      {0x7006, 2, 1, false, "none"},           {0x7104, 0, 7, false, "CKM_SHA256"},
      {0x7303, 0, 7, false, "CKM_SHA256_HMAC"}, {0x7104, 0, 3, false, "none"},
      {0x7406, 0, 3, false, "CKM_ECDSA"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(Mech(c.FindMechanism(k.alg, k.mode, k.op, k.pad)), k.want) << std::hex << k.alg;
  EXPECT_EQ(Mech(c.FindSignatureMechanism(0x7401, 0x7106)), "CKM_SHA512_RSA_PKCS");
  EXPECT_EQ(Mech(c.FindSignatureMechanism(0x7401, 0x7109)), "CKM_RIPEMD160_RSA_PKCS");
  EXPECT_EQ(Mech(c.FindSignatureMechanism(0x7401, 0x7104)), "CKM_SHA256_RSA_PKCS");
  // With 0x7FFF as the hash, the lookup falls back to the plain RSA mechanism.
  EXPECT_EQ(Mech(c.FindSignatureMechanism(0x7401, 0x7FFF)), "CKM_RSA_PKCS");
  // No combined mechanism is listed for this pair, although the table above finds plain CKM_ECDSA
  // for the same key algorithm.
  EXPECT_EQ(Mech(c.FindSignatureMechanism(0x7406, 0x7104)), "none");
  EXPECT_EQ(Mech(c.FindSignatureMechanism(0x7101, 0x7101)), "none");
  std::vector<const TElPKCS11AlgorithmInfo*> list;
  c.ListMechanisms(0x7004, 0, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(PKCS11MechanismName(list[2]->Mechanism), "CKM_RC2_CBC_PAD");
}

// The DER of every named curve from OpenSSL: 06 len content.
TEST(PKCS11Curves, IdentifiersMatchOpenSSL) {
  TElPKCS11ECParamsDirectory dir;
  EXPECT_EQ(dir.GetCount(), 69);
  // Takes the identifier's content bytes without the tag and length. An unknown curve gives 0
  // bits.
  EXPECT_EQ(dir.GetCurveBits(ByteArray{0x2B, 0x81, 0x04, 0x00, 0x23}), 521);
  EXPECT_EQ(dir.GetCurveBits(ByteArray{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}), 256);
  EXPECT_EQ(dir.GetCurveBits(ByteArray{0x2A, 0x03}), 0);
  // Comes after the checks that need no tool, so those run in any case.
  if (!p11_test::HaveTool("openssl")) GTEST_SKIP() << "openssl is needed";
  int checked = 0;
  for (int32_t i = 0; i < dir.GetCount(); ++i) {
    std::string name = dir.GetCurve(i).Name;
    // The directory's X9_62_prime256v1 is prime256v1 to openssl, so the prefix is cut off.
    std::string ossl = name.rfind("X9_62_", 0) == 0 ? name.substr(6) : name;
    std::string hex = p11_test::RunTool("openssl ecparam -name " + ossl +
                                        " -outform DER 2>/dev/null | od -An -tx1 | tr -d ' \\n'");
    if (hex.size() < 4) continue;  // a curve this OpenSSL does not know
    ByteArray der = HexToBinary(hex);
    // Skips the tag and the length, one byte each: 06 08 2A 86 and so on leaves the eight bytes of
    // the identifier.
    EXPECT_EQ(ByteArray(der.begin() + 2, der.end()), dir.GetCurve(i).OID) << name;
    ++checked;
  }
  // Keeps the test from passing when openssl knows few of the curves or prints nothing at all.
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace ovik
