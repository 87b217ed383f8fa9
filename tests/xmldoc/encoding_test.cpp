// Code-page table, byte-order marks and conversions of the XML documents layer.
#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "xmldoc/text/ascii_runs.h"
#include "xmldoc/text/encoding.h"

namespace ovik {
namespace {

// A name matches whole and without regard to case: "Utf-8" is found, while a leading space or an
// alias such as "utf8" or "latin1" gives 0, the answer for an unknown name.
TEST(XmlDocEncoding, NamesAndCodePages) {
  struct Case {
    const char* name;
    uint32_t codePage;
  } cases[] = {
      {"utf-8", 65001}, {"UTF-8", 65001}, {"Utf-8", 65001}, {" utf-8", 0},   {"utf8", 0},
      {"latin1", 0},    {"ISO-8859-2", 28592}, {"windows-1250", 1250}, {"shift-jis", 932}, {"utf-16be", 1201},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageOfName(c.name), c.codePage) << c.name;
  EXPECT_EQ(NameOfCodePage(28592), "iso-8859-2");
  // The table lookup alone gives an empty name for 737, while EncodingName below falls back to the
  // digits, so the two differ for the same code page.
  EXPECT_EQ(NameOfCodePage(737), "");
  EXPECT_EQ(EncodingName(*EncodingOfCodePage(1200)), "utf-16");
  // A code page outside the table is named by its number.
  EXPECT_EQ(EncodingName(*EncodingOfCodePage(737)), "737");
  TEncodingPtr e;
  EXPECT_FALSE(EncodingOfName("latin1", e));
  // A failed lookup leaves the pointer null, so a caller must check the result before using the
  // encoding.
  EXPECT_EQ(e, nullptr);
  ASSERT_TRUE(EncodingOfName("KOI8-R", e));
  EXPECT_EQ(e->GetCodePage(), 20866u);
}

TEST(XmlDocEncoding, SharedAndOwnedInstances) {
  // These comparisons are of identity, not of code page: 28592 gives a new instance on each call,
  // while 65001 and 1200 hand out one shared instance.
  EXPECT_NE(EncodingOfCodePage(28592), EncodingOfCodePage(28592));
  EXPECT_EQ(EncodingOfCodePage(65001), EncodingOfCodePage(65001));
  EXPECT_EQ(EncodingOfCodePage(1200), NativeStringEncoding());
  // Cloning follows the same split: a shared encoding comes back as itself, an owned one as a
  // separate object with the same code page.
  EXPECT_EQ(CloneEncoding(UTF8Encoding()), UTF8Encoding());
  TEncodingPtr own = EncodingOfCodePage(1250);
  TEncodingPtr copy = CloneEncoding(own);
  EXPECT_NE(copy, own);
  EXPECT_EQ(copy->GetCodePage(), 1250u);
}

// The result is the length of the mark, which is what a caller has to skip. Without a whole mark
// it is 0 and the default encoding is handed back: EF BB lacks its third byte, so it gives 1250.
// FF FE 00 00 is read as UTF-16 with a two-byte mark, though UTF-32 little-endian starts with the
// same bytes.
TEST(XmlDocEncoding, DetectBOM) {
  struct Case {
    ByteArray bytes;
    uint32_t codePage;
    int32_t length;
  } cases[] = {
      {{0xEF, 0xBB, 0xBF, 0x3C}, 65001, 3},
      {{0xFF, 0xFE, 0x00, 0x00}, 1200, 2},
      {{0xFE, 0xFF, 0x00, 0x3C}, 1201, 2},
      {{0xEF, 0xBB}, 1250, 0},
      {{0x3C, 0x3F}, 1250, 0},
  };
  TEncodingPtr def = EncodingOfCodePage(1250);
  for (const Case& c : cases) {
    // Declared inside the loop, so an encoding left from the case before can't satisfy the null
    // check.
    TEncodingPtr found;
    EXPECT_EQ(DetectBOM(c.bytes, found, def), c.length);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetCodePage(), c.codePage);
  }
  EXPECT_EQ(EncodingBOM(*UTF8Encoding()), (ByteArray{0xEF, 0xBB, 0xBF}));
  EXPECT_TRUE(EncodingBOM(*EncodingOfCodePage(28592)).empty());
}

TEST(XmlDocEncoding, DecodeAndEncode) {
  std::u16string text;
  // Empty input succeeds with empty text, and a failure below also leaves empty text, so only the
  // returned flag tells the two apart.
  EXPECT_TRUE(DecodeBytes(*UTF8Encoding(), ByteSpan(), text));
  EXPECT_TRUE(text.empty());
  // Windows-1250 and ISO-8859-2 place S with caron differently.
  ASSERT_TRUE(DecodeBytes(*EncodingOfCodePage(1250), ByteArray{0x8A, 0x61}, text));
  EXPECT_EQ(text, u"\u0160a");
  ASSERT_TRUE(DecodeBytes(*EncodingOfCodePage(28592), ByteArray{0xA9}, text));
  EXPECT_EQ(text, u"\u0160");
  // Invalid UTF-8 decodes to nothing.
  EXPECT_FALSE(DecodeBytes(*UTF8Encoding(), ByteArray{0x61, 0xC3, 0x28}, text));
  // C3 needs a continuation byte and 28 is none. The valid 61 in front is dropped as well, so no
  // partial text is left.
  EXPECT_TRUE(text.empty());
  ByteArray bytes;
  // U+1F600 takes a surrogate pair: less 0x10000 it is 0xF600, whose upper bits give D83D and
  // lower ten bits DE00, written high byte first. No byte-order mark is put in front.
  EncodeString(*EncodingOfCodePage(1201), u"\u0160\U0001F600", bytes);
  EXPECT_EQ(bytes, (ByteArray{0x01, 0x60, 0xD8, 0x3D, 0xDE, 0x00}));
  // The buffer still holds six bytes here; a result of just A9 shows that encoding replaces the
  // content instead of appending.
  EncodeString(*EncodingOfCodePage(28592), u"\u0160", bytes);
  EXPECT_EQ(bytes, (ByteArray{0xA9}));
  EXPECT_TRUE(EncodingOfCodePage(1250)->IsSingleByte());
  EXPECT_FALSE(UTF8Encoding()->IsSingleByte());
  EXPECT_THROW(EncodingOfCodePage(12345), EConvertError);
}

// The block-at-a-time runs against a byte-at-a-time reading, with the
// stopping element at every place of the first three blocks.
TEST(XmlDocEncoding, AsciiRunsStopWhereAByteAtATimeReadingStops) {
  // "\x00" makes an empty string, yet stop[0] still reads its terminating zero, so byte 0 is
  // tested too. Not every entry stops every run: "~", " " and 0x7F pass as printable.
  const std::string stops[] = {"\x80", "\xff", "\x1f", "\t", "\x00", "&", "<", ">", "\"", "'", "\x7f", "~", " "};
  for (size_t len = 0; len <= 48; ++len) {
    // With at equal to len nothing is replaced, which covers a run that reaches the end of the
    // text.
    for (size_t at = 0; at <= len; ++at) {
      for (const std::string& stop : stops) {
        std::string text(len, 'a');
        if (at < len) text[at] = stop[0];
        // The reference answer: the number of leading bytes that keep accepts.
        const auto scalar = [&](auto keep) {
          size_t i = 0;
          while (i < text.size() && keep(uint8_t(text[i]))) ++i;
          return i;
        };
        const auto printable = [](uint8_t b) { return b >= 0x20 && b < 0x80; };
        const std::string where = "length " + std::to_string(len) + " at " + std::to_string(at) + " byte " +
                                  std::to_string(uint8_t(stop[0]));
        EXPECT_EQ(AsciiRun(text.data(), len), scalar([](uint8_t b) { return b < 0x80; })) << where;
        EXPECT_EQ(PrintableAsciiRun(text.data(), len), scalar(printable)) << where;
        EXPECT_EQ(UnescapedAsciiRun(text.data(), len), scalar([&](uint8_t b) {
                    return printable(b) && std::string_view("&<>\"'").find(char(b)) == std::string_view::npos;
                  })) << where;
        std::u16string wide(len, u'a');
        // The space becomes 0x120, whose low byte is plain ASCII; a narrowing that looked at low
        // bytes only would run past it. The uint8_t cast keeps 0x80 and 0xFF from being
        // sign-extended.
        if (at < len) wide[at] = char16_t(uint8_t(stop[0])) | (stop[0] == ' ' ? 0x100 : 0);
        std::string narrow(len, '?');
        const size_t n = NarrowAsciiRun(wide.data(), len, narrow.data());
        size_t expect = 0;
        while (expect < len && wide[expect] < 0x80) ++expect;
        EXPECT_EQ(n, expect) << where;
        // Only the first n characters are compared, as nothing is required of the buffer after the
        // run.
        EXPECT_EQ(narrow.substr(0, n), text.substr(0, n)) << where;
        std::u16string widened(len, u'?');
        const size_t m = WidenAsciiRun(reinterpret_cast<const uint8_t*>(text.data()), len, widened.data());
        EXPECT_EQ(m, scalar([](uint8_t b) { return b < 0x80; })) << where;
        EXPECT_EQ(widened.substr(0, m), std::u16string(text.begin(), text.begin() + std::ptrdiff_t(m))) << where;
      }
    }
  }
}

// The plain-text run of the reader: it may stop early (tab, surrogates)
// but never passes a character the byte-at-a-time test stops at.
TEST(XmlDocEncoding, PlainTextRunNeverPassesAStop) {
  const char16_t stops[] = {u'&', u'<', u'>', u']', 0x1F, u'\t', u'\n', 0, 0xD800, 0xDFFF, 0xFFFE, 0xFFFF};
  // These sit at the edges: 0x7FFF and 0x8000 lie on either side of the sign bit, where a signed
  // 16-bit comparison would go wrong, and 0xD7FF is the last value before the surrogates.
  const char16_t passes[] = {u' ', 0x7F, 0x80, 0x100, 0x7FFF, 0x8000, 0xD7FF};
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t at = 0; at < len; ++at) {
      for (char16_t stop : stops) {
        std::u16string text(len, u'a');
        text[at] = stop;
        // Equality is asked for, not just a bound: with only the letter a before the stop, there
        // is no cause to end early.
        EXPECT_EQ(PlainTextRun16(text.data(), len), at) << len << " " << at << " " << int(stop);
      }
      for (char16_t pass : passes) {
        std::u16string text(len, u'a');
        text[at] = pass;
        EXPECT_EQ(PlainTextRun16(text.data(), len), len) << len << " " << at << " " << int(pass);
      }
    }
  }
}

// UTF-8 decoding: a two-, three- or four-byte character at every place of the
// first blocks decodes as the text layer's own conversion does; a broken
// sequence anywhere fails.
TEST(XmlDocEncoding, Utf8DecodingAroundAsciiBlocks) {
  const TEncodingPtr utf8 = EncodingOfCodePage(65001);
  for (const std::string ch : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    for (size_t at = 0; at <= 40; ++at) {
      // The filler totals 40 characters wherever ch lands, so the multi-byte character slides
      // across the block borders with ASCII on both sides.
      std::string text = std::string(at, 'x') + ch + std::string(40 - at, 'y');
      std::u16string out;
      ASSERT_TRUE(utf8->Decode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out));
      EXPECT_EQ(out, Utf8ToUtf16(text)) << at;
      text.resize(at + 1);  // the character cut after its first byte
      EXPECT_FALSE(utf8->Decode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out)) << at;
      // The successful decode above filled out, so finding it empty shows that a failure clears
      // old content.
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
}  // namespace ovik
