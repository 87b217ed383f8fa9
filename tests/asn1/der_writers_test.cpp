#include <gtest/gtest.h>

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {
namespace der_writers_test {
namespace {

ByteArray H(const char* hex) { return HexToBinary(hex); }
std::string X(const ByteArray& b) { return BinaryToHexLower(b); }

TEST(DerWriters, KnownEncodings) {
  struct Case {
    ByteArray Got;
    const char* Want;
  } cases[] = {
      {WriteSize(127), "7f"},
      {WriteSize(128), "8180"},
      {WriteSize(255), "81ff"},
      {WriteSize(256), "820100"},
      {WriteSize(65535), "82ffff"},
      {WriteSize(65536), "83010000"},
      {WriteInteger(H("00007F")), "02017f"},
      {WriteInteger(H("80")), "02020080"},
      {WriteInteger({}), "020100"},
      {WriteInteger(H("0000"), 0x0A), "0a0100"},
      {WriteIntegerValue(0), "020100"},
      {WriteIntegerValue(128), "02020080"},
      {WriteIntegerValue(-1), "020500ffffffff"},
      {WriteBitString(H("0102")), "0303000102"},
      {WriteNULL(), "0500"},
      {WriteBoolean(true), "0101ff"},
      {WriteBoolean(false), "010100"},
      {WriteOID(H("550403")), "0603550403"},
      {WriteOctetString(H("41")), "040141"},
      {WriteExplicit0(H("020105")), "a003020105"},
      {WriteArraySet({H("0500"), H("0101ff")}), "31050500" "0101ff"},
      {WriteArrayExplicit0({H("0500")}), "a0020500"},
      {WriteConstructedFromList(0xA3, {}), "a300"},
      {WriteUTF8String("\xC3\xA9"), "0c02c3a9"},
      {WritePrintableStringText("AB"), "13024142"},
      {WriteIA5StringText("\xC4\x8D"), "16010d"},  // U+010D keeps its low 8 bits
      {WriteVisibleString("x"), "1a0178"},
      {WriteUTCTime("240305070809Z"), "170d3234303330353037303830395a"},
      {WriteGeneralizedTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 500)), "180f32303234303330353037303830395a"},
      {WriteGeneralizedTime(EncodeDate(999, 1, 1)), "180f30393939303130313030303030305a"},
      {ASN1EncodeTagHeader(0x04, 300), "0482012c"},
      {ASN1EncodeTagHeader(0x04, int64_t(1) << 40), "04860100" "00000000"},
      {ASN1EncodePrimitive(0x04, H("4142")), "04024142"},
  };
  for (const auto& c : cases) EXPECT_EQ(X(c.Got), c.Want);
}

TEST(DerWriters, ConstructedWritersTakeAnyLength) {
  // 70,000 octets of elements: lengths are never cut to 16 bits.
  ByteArrayList parts;
  for (int i = 0; i < 7; ++i) {
    ByteArray inner(9996 - (i == 0 ? 0 : 0), uint8_t(i));
    parts.push_back(WriteOctetString(inner));
  }
  size_t total = 0;
  for (auto& p : parts) total += p.size();
  ASSERT_EQ(total, 70000u);
  ByteArray seq = WriteArraySequence(parts);
  EXPECT_EQ(X(ByteArray(seq.begin(), seq.begin() + 5)), "3083011170");
  EXPECT_EQ(seq.size(), 70005u);
  TElASN1ConstrainedTag tree;
  ASSERT_TRUE(tree.LoadFromBuffer(seq));
  EXPECT_EQ(static_cast<TElASN1ConstrainedTag*>(tree.GetField(0))->GetCount(), 7);
}

TEST(TypedValues, ReadAndWriteOnSimpleTags) {
  TElASN1SimpleTag t;
  struct IntCase {
    int32_t Value;
    const char* Content;
  } ints[] = {{0, "00"}, {127, "7f"}, {128, "0080"}, {0x123456, "123456"}, {-1, "00ffffffff"}};
  for (const auto& c : ints) {
    ASN1WriteIntegerValue(&t, c.Value);
    EXPECT_EQ(t.GetTagId(), 0x02);
    EXPECT_EQ(X(t.GetContent()), c.Content);
    EXPECT_EQ(ASN1ReadInteger(&t), uint32_t(c.Value));
  }
  t.SetContent(H("00FFFFFFFF"));
  EXPECT_EQ(ASN1ReadInteger(&t), 0xFFFFFFFFu);
  t.SetContent(H("0100000000"));
  EXPECT_EQ(ASN1ReadInteger(&t), 0u);
  t.SetContent({});
  EXPECT_EQ(ASN1ReadInteger(&t), 0u);
  ByteArray big = H("8000");
  ASN1WriteInteger(&t, big.data(), 2);
  EXPECT_EQ(X(t.GetContent()), "008000");
  ByteArray zeros = H("0001");
  ASN1WriteInteger(&t, zeros.data(), 2);
  EXPECT_EQ(X(t.GetContent()), "0001");  // leading zero octets stay

  for (auto [content, value] : {std::pair{"01", false}, {"FF", true}, {"FFFF", false}}) {
    t.SetContent(H(content));
    EXPECT_EQ(ASN1ReadBoolean(&t), value) << content;
  }
  ASN1WriteBoolean(&t, true);
  EXPECT_EQ(t.SaveToBytes(), H("0101FF"));

  TElASN1ConstrainedTag ro;
  ByteArray in = H("020105");
  ASSERT_TRUE(ro.LoadFromBufferEx(in.data(), 3, true));
  EXPECT_THROW(ASN1WriteIntegerValue(static_cast<TElASN1SimpleTag*>(ro.GetField(0)), 7), EElASN1Error);
}

TEST(TypedValues, StringsByType) {
  EXPECT_EQ(ASN1ReadString(H("FEFF0041"), 0x1E), "A");
  EXPECT_EQ(ASN1ReadString(H("0041"), 0x1E), "A");
  EXPECT_EQ(ASN1ReadString(H("FFFE4100"), 0x1E), "A");
  EXPECT_EQ(ASN1ReadString(H("D83DDE00"), 0x1E), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ASN1ReadString(H("0001F600"), 0x1C), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ASN1ReadString(H("FFFE000041000000"), 0x1C), "A");
  EXPECT_EQ(ASN1ReadString(H("C3A9"), 0x0C), "\xC3\xA9");
  EXPECT_EQ(ASN1ReadString(H("FF"), 0x0C), "\xEF\xBF\xBD");  // invalid UTF-8 is not passed on
  EXPECT_EQ(ASN1ReadString(H("E9"), 0x13), "\xC3\xA9");      // one character per octet
}

TEST(TypedValues, SimpleValuesAndHeaders) {
  uint8_t tag = 0xEE;
  EXPECT_EQ(X(ASN1ReadSimpleValue(H("04024142"), tag)), "4142");
  EXPECT_EQ(tag, 4);
  EXPECT_TRUE(ASN1ReadSimpleValue(H("3000"), tag).empty());
  EXPECT_EQ(tag, 0);
  EXPECT_TRUE(ASN1ReadSimpleValue(H("05000500"), tag).empty());
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(X(ASN1StripTagHeader(H("3003020105"), tag)), "020105");
  EXPECT_EQ(tag, 0x30);
  EXPECT_EQ(X(ASN1StripTagHeader(H("01"), tag)), "01");
  EXPECT_EQ(tag, 0);
}

}  // namespace
}  // namespace der_writers_test
}  // namespace ovik
