// The strict reader of SEQUENCE { INTEGER r, INTEGER s }.
#include <gtest/gtest.h>

#include "crypto/ec_der.h"
#include "crypto/pubkey/dsa_sig_der.h"

namespace ovik {
namespace {

TEST(SignaturePairDer, AcceptsDer) {
  struct Case {
    const char* der;
    const char* r;
    const char* s;
  };
  const std::string r66 = "01" + std::string(130, 'a'), s66 = "7f" + std::string(130, '5');
  const std::string long66 = "308188" "0242" + r66 + "0242" + s66;  // length 136 in the long form
  const Case cases[] = {
      {"3006020101020101", "01", "01"},
      {"300702020080020101", "80", "01"},  // sign byte before a high bit
      {"3008020200ff0202008f", "ff", "8f"},
      {"300702017f02020100", "7f", "0100"},
      {long66.c_str(), r66.c_str(), s66.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    ByteArray r{0xEE}, s{0xEE};
    ASSERT_TRUE(DecodeSignaturePairDer(HexToBinary(c.der), r, s));
    EXPECT_EQ(BinaryToHexLower(r), c.r);
    EXPECT_EQ(BinaryToHexLower(s), c.s);
    // The writer of the tests gives back the same bytes.
    EXPECT_EQ(BinaryToHexLower(test::EncodeSignatureDer(r, s)), c.der);
  }
}

TEST(SignaturePairDer, RefusesAnythingButDer) {
  const std::string r66 = "01" + std::string(130, 'a');
  const std::string pad66 = "0242" + r66 + "0242" + r66;
  const char* const cases[] = {
      "",
      "30",
      "3000",                      // no integers
      "3106020101020101",          // SET, not SEQUENCE
      "00" "3006020101020101",     // a byte before the SEQUENCE
      "3006020101020101" "00",     // a byte after it
      "3007020101020101" "00",     // a byte after the integers, inside
      "3009020101020101020101",    // three integers
      "3003020101",                // one integer
      "3007020101020101",          // length beyond the buffer
      "3005020101020101",          // integers beyond the SEQUENCE
      "3080020101020101" "0000",   // indefinite length
      "308106020101020101",        // long form where the short one does
      "30820006020101020101",      // long form with a leading zero byte
      "3085000000000602010102010", // five length bytes
      "3006030101020101",          // BIT STRING for r
      "3006220101020101",          // constructed INTEGER
      "300502000201" "01",         // empty INTEGER
      "3006020100020101",          // r = 0
      "3006020101020100",          // s = 0
      "3006020180020101",          // r negative
      "30060201010201ff",          // s negative
      "300702020001020101",        // needless 0x00 in r
      "300602020101020101",        // r claims two bytes, SEQUENCE too short
      "30070281010102" "0101",     // long-form integer length
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    ByteArray der;
    ASSERT_TRUE(TryHexToBinary(std::string(hex).size() % 2 ? std::string(hex) + "0" : hex, der));
    ByteArray r{0xEE}, s{0xEE};
    EXPECT_FALSE(DecodeSignaturePairDer(der, r, s));
    EXPECT_EQ(r, ByteArray{0xEE});
    EXPECT_EQ(s, ByteArray{0xEE});
  }
  // Long-form integer length below 0x80 and a non-minimal SEQUENCE length
  // around a long body.
  for (const std::string& hex : {"308189" "028142" + r66 + "0242" + r66, "30820088" + pad66}) {
    SCOPED_TRACE(hex.substr(0, 10));
    ByteArray r, s;
    EXPECT_FALSE(DecodeSignaturePairDer(HexToBinary(hex), r, s));
  }
  ByteArray r, s;
  EXPECT_TRUE(DecodeSignaturePairDer(HexToBinary("308188" + pad66), r, s));
}

}  // namespace
}  // namespace ovik
