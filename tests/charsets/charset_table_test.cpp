// Table-driven, mixed and converting charsets, and the single-byte tables:
// the behaviours the tables were generated for.
#include <gtest/gtest.h>

#include <string>

#include "charset_test_util.h"
#include "rtl/bytes.h"
#include "rtl/text.h"
#include "charsets/single_byte_charsets.h"
#include "charsets/table_charset.h"

namespace ovik {
namespace {

using charset_test::Convert;

ByteArray Hex(const char* h) { return HexToBinary(h); }

// Decoding of each byte alone: the code point, or -1 when it does not decode.
int64_t DecodeByte(const std::string& charset, uint8_t b) {
  auto cs = CreateCharset(charset);
  uint32_t c = 0;
  int32_t n = cs->ConvertBufferToUCS(&b, 1, true, 0, c);
  return n == 1 ? int64_t(c) : -1;
}

std::string EncodeHex(const std::string& charset, uint32_t cp) {
  auto cs = CreateCharset(charset);
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs->SetBuffer(buffer);
  if (cs->ConvertFromUCS(cp) < 0) return "fail";
  TElMemoryStream m;
  buffer->Flush(&m);
  return BinaryToHex(m.Bytes());
}

TEST(CharsetTable, AsciiAndLatin1) {
  EXPECT_EQ(EncodeHex("us-ascii", 0xE9), "fail");
  EXPECT_EQ(BinaryToHex(Convert("utf-8", "us-ascii", Hex("C3A9"))), "3F");
  EXPECT_EQ(EncodeHex("iso-8859-1", 0xE9), "E9");
  EXPECT_EQ(DecodeByte("iso-8859-1", 0x80), 0x80);
  EXPECT_EQ(DecodeByte("us-ascii", 0x80), -1);
  // The stream decoder hands the byte back.
  auto cs = CreateCharset("us-ascii");
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs->SetBuffer(buffer);
  TPlAnsiStringStream s;
  s.LoadFromBytes(Hex("80"));
  uint32_t c = 0;
  EXPECT_EQ(cs->ConvertToUCS(&s, c), 0);
  EXPECT_EQ(c, 0xFFFDu);
  EXPECT_EQ(buffer->GetCursor(), 0);
  EXPECT_EQ(buffer->GetCount(), 1);
}

// Charsets derived from US-ASCII fold Latin letters with marks to the plain
// letter; nothing else turns into ASCII, and the folds apply to the code
// points they are listed for.
TEST(CharsetTable, TransliterationFoldsOnlyLatinLetters) {
  struct Case {
    uint32_t cp;
    const char* koi8r;
  } cases[] = {
      {0x00E9, "65"},    // é -> e
      {0x0141, "4C"},    // Ł -> L
      {0x0161, "73"},    // š -> s
      {0xFF21, "41"},    // fullwidth A -> A
      {0xE900, "fail"},  // the byte-swapped form of é is not a fold
      {0xC000, "fail"},  // nor that of À
      {0x21FF, "fail"},
      {0xFF0F, "fail"},  // fullwidth solidus never becomes "/"
      {0xFF0E, "fail"},
      {0x2039, "fail"},  // single angle quotation mark never becomes "<"
      {0x201C, "fail"},
      {0x01AC, "fail"},  // T with hook is no "b"
      {0x00AE, "fail"},  // registered sign is no "R"
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeHex("koi8-r", c.cp), c.koi8r) << std::hex << c.cp;
  // A shape-T charset has no folds; a charset's own mapping always wins.
  EXPECT_EQ(EncodeHex("ibm037", 0x0141), "fail");
  EXPECT_EQ(EncodeHex("windows-1250", 0x0141), "A3");
  EXPECT_EQ(BinaryToHex(Convert("utf-8", "ibm437", BytesOf("\xC5\xBD\xEF\xBC\x8F"))), "5A3F");
}

TEST(CharsetTable, SharedCodePointEncodesAsHigherByte) {
  for (uint8_t b : {0x3F, 0xDC, 0xE1, 0xEC, 0xED, 0xFC, 0xFD}) EXPECT_EQ(DecodeByte("ibm875", b), 0x1A);
  EXPECT_EQ(EncodeHex("ibm875", 0x1A), "FD");
  EXPECT_EQ(EncodeHex("x-ibm-1006", 0xFE8E), "B2");
}

TEST(CharsetTable, SingleByteEdgeCases) {
  struct Case {
    const char* charset;
    uint8_t byte;
    int64_t cp;
  } cases[] = {
      {"iso-8859-8", 0xA1, -1},     {"iso-8859-8", 0xFF, -1},      {"iso-8859-8", 0xFD, 0x200E},
      {"iso-8859-8", 0xFE, 0x200F}, {"iso-8859-8-i", 0xFE, 0x200F}, {"iso-8859-9", 0xCF, 0xCF},
      {"iso-8859-9", 0xD0, 0x011E}, {"iso-8859-15", 0xA3, 0xA3},    {"iso-8859-15", 0xA4, 0x20AC},
      {"windows-1252", 0x81, -1},   {"windows-1252", 0x8D, -1},     {"windows-1252", 0x8F, -1},
      {"windows-1252", 0x90, -1},   {"windows-1252", 0x9D, -1},     {"windows-1252", 0x80, 0x20AC},
      {"ibm037", 0x40, 0x20},       {"ibm037", 0xC1, 0x41},         {"ibm037", 0x25, 0x0A},
      {"ibm037", 0x15, 0x85},       {"ibm-1131", 0x1A, 0x1C},       {"ibm-1131", 0x1C, 0x7F},
      {"ibm-1131", 0x7F, 0x1A},     {"ibm864", 0x25, 0x066A},       {"ibm864", 0xFF, -1},
      {"viscii", 0x02, 0x1EB2},     {"viscii", 0x05, 0x1EB4},       {"georgian-ps", 0x80, 0x80},
      {"georgian-academy", 0x81, 0x81}, {"ibm869", 0x80, -1},       {"ibm869", 0x85, -1},
      {"macintosh", 0xDB, 0x20AC},  {"x-mac-cyrillic", 0xFF, 0x20AC}, {"x-mac-cyrillic", 0xA2, 0x0490},
      {"windows-1250", 0x8A, 0x0160}, {"atarist", 0x80, 0xC7},      {"atarist", 0x9E, 0xDF},
      {"atarist", 0xE0, 0x03B1},     {"atarist", 0xFF, 0xAF},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeByte(c.charset, c.byte), c.cp) << c.charset << " " << int(c.byte);
  EXPECT_EQ(EncodeHex("ibm037", 'A'), "C1");
}

TEST(CharsetTable, Big5) {
  EXPECT_EQ(BinaryToHex(Convert("big5", "utf-16BE", Hex("A440"))), "4E00");
  EXPECT_EQ(BinaryToHex(Convert("utf-8", "big5", Hex("E4B880"))), "A440");
  for (const char* bad : {"C8A1", "F9D6", "A3E1"})
    EXPECT_EQ(BinaryToHex(Convert("big5", "utf-16BE", Hex(bad))), "003F003F") << bad;
  EXPECT_EQ(BinaryToHex(Convert("big5", "utf-16BE", Hex("41A4"))), "0041003F");
  // A lead byte followed by a byte outside its sub-table: both handed back.
  auto cs = CreateCharset("big5");
  auto buffer = std::make_shared<TPlConvBuffer>();
  cs->SetBuffer(buffer);
  TPlAnsiStringStream s;
  s.LoadFromBytes(Hex("A430"));
  uint32_t c = 0;
  EXPECT_EQ(cs->ConvertToUCS(&s, c), 0);
  EXPECT_EQ(buffer->GetCursor(), 0);
  EXPECT_EQ(buffer->GetCount(), 2);
}

// A 7-bit table placed in the upper half by a shift, as EUC-like charsets do.
const uint16_t kSevenBitToUCS[] = {0x00E9, 0x00E8};
const TPlConversionSubTable kSevenBitSub[1] = {{kSevenBitToUCS, nullptr, nullptr, 0x69, 0x6A, 0, 0}};
TPlConversionTable gSevenBitTable{-1, 1, kSevenBitSub, 0, nullptr};

class TSevenBit : public TPlTableCharset {
public:
  std::string GetCategory() override { return "Test"; }
  TPlConversionTable* GetConversionTable() override { return &gSevenBitTable; }
};

class TMixed : public TPlMixedCharset {
public:
  std::string GetCategory() override { return "Test"; }
  TPlCharsetClass GetPartClass(int32_t i) override {
    return i == 0 ? PlCharsetClassOf<TPlASCII>() : PlCharsetClassOf<TSevenBit>();
  }
  int32_t GetPartCount() override { return 2; }
  int32_t GetPartShift(int32_t i) override { return i == 0 ? 0 : 0x80; }
};

TEST(CharsetTable, MixedCharset) {
  auto mixed = CreateCharsetInstance(PlCharsetClassOf<TMixed>());
  auto utf8 = CreateCharset("utf-8");
  TPlConverter enc(utf8, mixed);
  EXPECT_EQ(BinaryToHex(enc.Convert(Hex("41C3A9C3A8C582"))), "41E9EA3F");
  TPlConverter dec(CreateCharsetInstance(PlCharsetClassOf<TMixed>()), CreateCharset("utf-8"));
  EXPECT_EQ(BinaryToHex(dec.Convert(Hex("41E9EAFF"))), "41C3A9C3A83F");
  // Code point 0 always writes one byte: the shift.
  auto seven = CreateCharsetInstance(PlCharsetClassOf<TSevenBit>());
  static_cast<TPlCharset*>(seven.get())->SetShift(0x80);
  auto buffer = std::make_shared<TPlConvBuffer>();
  seven->SetBuffer(buffer);
  EXPECT_EQ(seven->ConvertFromUCS(0), 1);
  EXPECT_EQ(buffer->Data()[0], 0x80);
  EXPECT_EQ(seven->ConvertFromUCS(0x41), -1);
}

// Big5 with its lead bytes moved down by 0x40: the byte-pair transform of
// a converting charset.
class TShiftedBig5 : public TPlConvertingCharset {
public:
  std::string GetCategory() override { return "Test"; }
  void ConvertFrom(int32_t& first, int32_t& second) override { first = first >= 0xA1 ? first - 0x40 : -1; }
  void ConvertTo(int32_t& first, int32_t& second) override { first = first >= 0x61 ? first + 0x40 : -1; }
  TPlCharsetClass GetBaseCharsetClass() override { return PlCharsetClassOf<TPlBigFive>(); }
};

TEST(CharsetTable, ConvertingCharset) {
  TPlConverter enc(CreateCharset("utf-8"), CreateCharsetInstance(PlCharsetClassOf<TShiftedBig5>()));
  EXPECT_EQ(BinaryToHex(enc.Convert(Hex("E4B88041"))), "644041");
  TPlConverter dec(CreateCharsetInstance(PlCharsetClassOf<TShiftedBig5>()), CreateCharset("utf-16BE"));
  EXPECT_EQ(BinaryToHex(dec.Convert(Hex("6440"))), "4E00");
  EXPECT_EQ(BinaryToHex(dec.Convert(Hex("2040"))), "003F003F");
  auto cs = CreateCharsetInstance(PlCharsetClassOf<TShiftedBig5>());
  uint32_t c = 0;
  EXPECT_EQ(cs->ConvertBufferToUCS(Hex("6440").data(), 2, true, 0, c), 2);
  EXPECT_EQ(c, 0x4E00u);
}

TEST(CharsetTable, AbstractOperationsRaise) {
  TPlCharset base;
  try {
    base.ConvertFromUCS(65);
    FAIL();
  } catch (const ERozozuRazivuzeError& e) {
    EXPECT_STREQ(e.what(), "Abstract Error: method \"TPlCharset.ConvertFromUCS\" not implemented");
  }
  uint32_t c = 0;
  EXPECT_THROW(base.ConvertToUCS(nullptr, c), ERozozuRazivuzeError);
  EXPECT_EQ(c, 0xFFFDu);
}

TEST(CharsetTable, FreedReverseTableIsRebuilt) {
  EXPECT_EQ(EncodeHex("windows-1250", 0x017E), "9E");
  UnregisterCharset(PlCharsetClassOf<TPlCP1250>());
  EXPECT_EQ(EncodeHex("windows-1250", 0x017E), "9E");
  RegisterCharset(PlCharsetClassOf<TPlCP1250>());
}

}  // namespace
}  // namespace ovik
