// RC2-CBC parameters: the version-to-bits mapping, the shapes that are
// refused, and what the writer produces.
#include <gtest/gtest.h>

#include "crypto/cipher/rc2_params.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

struct ReadCase {
  const char* Der;
  bool Ok;
  int32_t Bits;
};

TEST(CipherRC2Params, Read) {
  const ReadCase cases[] = {
      {"300b020200a00405" "0102030405", true, 40},      // version 160
      {"300a020178" "04050102030405", true, 64},        // 120
      {"300a02013a" "04050102030405", true, 128},       // 58
      {"300b0202012c" "04050102030405", true, 300},     // 256 and above: the bits themselves
      {"300a020164" "04050102030405", false, 0},        // 100: refused
      {"300a020138" "04050102030405", false, 0},        // 56 as written for 56 bits: refused
      {"3007" "04050102030405", true, 32},              // no version
      {"3003020178", false, 0},                         // no IV
      {"3007" "03050102030405", false, 0},              // IV not an OCTET STRING
      {"0405" "0102030405", false, 0},                  // not a SEQUENCE
      {"3007" "04050102030405" "0500", false, 0},       // two elements
      {"3007" "040501020304", false, 0},                // truncated
      {"", false, 0},
  };
  for (const auto& c : cases) {
    ByteArray iv = {9}, der = HexToBinary(c.Der);
    int32_t bits = -1;
    EXPECT_EQ(RC2ReadParameters(der, iv, bits), c.Ok) << c.Der;
    if (c.Ok) {
      EXPECT_EQ(bits, c.Bits) << c.Der;
      EXPECT_EQ(BinaryToHexLower(iv), "0102030405") << c.Der;
    } else {
      EXPECT_EQ(bits, -1) << c.Der;
      EXPECT_EQ(iv, ByteArray{9}) << c.Der;
    }
  }
}

TEST(CipherRC2Params, WriteAndReadBack) {
  ByteArray iv = HexToBinary("0001020304050607"), der, back;
  RC2WriteParameters(iv, 32, der);
  EXPECT_EQ(BinaryToHexLower(der), "300a04080001020304050607");
  RC2WriteParameters(iv, 40, der);
  EXPECT_EQ(BinaryToHexLower(der), "300e020200a004080001020304050607");
  RC2WriteParameters(iv, 128, der);
  EXPECT_EQ(BinaryToHexLower(der), "300d02013a04080001020304050607");
  for (int32_t bits : {32, 40, 64, 128, 256, 1024}) {
    RC2WriteParameters(iv, bits, der);
    int32_t got = 0;
    ASSERT_TRUE(RC2ReadParameters(der, back, got)) << bits;
    EXPECT_EQ(got, bits);
    EXPECT_EQ(back, iv);
  }
  // 56 bits is written as version 56, which the reader refuses.
  RC2WriteParameters(iv, 56, der);
  EXPECT_EQ(BinaryToHexLower(der), "300d02013804080001020304050607");
  int32_t got = 0;
  EXPECT_FALSE(RC2ReadParameters(der, back, got));
}

}  // namespace
}  // namespace ovik
