// The text reader: block decoding, line counting, push-back and parse errors.
#include <gtest/gtest.h>

#include "rtl/text.h"
#include "xmldoc/text/text_reader.h"

namespace ovik {
namespace {

std::u16string ReadAll(TOTextReader& r) {
  std::u16string s;
  char16_t c;
  while (r.ReadNextChar(c)) s += c;
  return s;
}

TEST(XmlDocTextReader, OneByteSourceUsesTheDefaultEncoding) {
  TOTextReader r;
  r.InitBuffer(ByteArray{0xA9}, EncodingOfCodePage(28592));
  EXPECT_FALSE(r.GetBOMFound());
  EXPECT_EQ(ReadAll(r), u"\u0160");
  char16_t c = 'x';
  EXPECT_FALSE(r.ReadNextChar(c));
  EXPECT_EQ(c, 0);
  r.UndoRead();  // nothing happens at the end
  EXPECT_FALSE(r.ReadNextChar(c));
}

TEST(XmlDocTextReader, LinesColumnsAndUndo) {
  struct Case {
    const char* text;
    int64_t line, column;
  } cases[] = {{"a\r\nb", 2, 1}, {"a\n\rb", 3, 1}, {"ab\r\n", 2, 0}, {"abc", 1, 3}};
  for (const Case& k : cases) {
    TOTextReader r;
    r.InitString_UTF8(k.text);
    ReadAll(r);
    EXPECT_EQ(r.GetLine(), k.line) << k.text;
    EXPECT_EQ(r.GetLinePosition(), k.column) << k.text;
  }
  TOTextReader r;
  r.InitString_UTF8("xy");
  char16_t c;
  ASSERT_TRUE(r.ReadNextChar(c));
  r.UndoRead();
  EXPECT_THROW(r.UndoRead(), EOTextReader);
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(c, u'x');
  EXPECT_EQ(r.GetFilePosition(), 1);
}

TEST(XmlDocTextReader, Utf8CharacterAcrossBlocks) {
  // 15 ASCII bytes, then a 3-byte character cut by the 16-byte block.
  std::string text = std::string(15, 'a') + "\xE2\x82\xAC" + std::string(20, 'b');
  TOTextReader r(16);
  r.InitBuffer(BytesOf(text), UTF8Encoding());
  EXPECT_EQ(ReadAll(r), Utf8ToUtf16(text));
  EXPECT_EQ(r.GetParseError(), nullptr);
}

TEST(XmlDocTextReader, InvalidUtf8InSecondBlockEndsReading) {
  std::string text = std::string(16, 'a') + "bb\xC3\x28zz";
  TOTextReader r(16);
  r.SetErrorHandling(ehSilent);
  r.InitBuffer(BytesOf(text), UTF8Encoding());
  // The text before the bad sequence is read; the error stands at it.
  EXPECT_EQ(ReadAll(r), std::u16string(16, u'a') + u"bb");
  ASSERT_NE(r.GetParseError(), nullptr);
  EXPECT_EQ(r.GetParseError()->GetReason(),
            "The character \"$C3$28\" is not a valid UTF8 character. The file cannot be read.");
  EXPECT_EQ(r.GetParseError()->GetLine(), 1);
  EXPECT_NE(r.GetParseError()->GetSrcText().find("\xC3\x83("), std::string::npos);  // bytes shown as characters
}

TEST(XmlDocTextReader, InvalidUtf8RaisesWithPositionReport) {
  TOTextReader r;
  r.SetErrorHandling(ehRaise);
  r.InitString_UTF8("ok");
  r.InitBuffer(ByteArray{'a', '\n', 'b', 0xFF}, UTF8Encoding());
  r.SetURL("mem.xml");
  try {
    ReadAll(r);
    FAIL() << "no exception";
  } catch (const EOTextReaderInvalidCharacter& e) {
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(std::string(e.what()),
              "The character \"$FF\" is not a valid UTF8 character. The file cannot be read.\r\n\r\n"
              "Reading at:\r\nURL: mem.xml\r\nLine: 2\r\nChar: 2\r\nPosition in source stub: 1\r\n"
              "Source stub:\r\nb\xC3\xBF");
  }
}

// The error names the line and column of the bad byte, not of the block
// that holds it.
TEST(XmlDocTextReader, InvalidUtf8PositionIsTheByte) {
  std::string text;
  for (int i = 1; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  text += "abc\xFFz\n";
  for (int32_t size : {16, 16384}) {
    TOTextReader r(size);
    r.SetErrorHandling(ehSilent);
    r.InitBuffer(BytesOf(text), UTF8Encoding());
    ReadAll(r);
    ASSERT_NE(r.GetParseError(), nullptr) << size;
    EXPECT_EQ(r.GetParseError()->GetLine(), 100) << size;
    EXPECT_EQ(r.GetParseError()->GetLinePos(), 4) << size;  // the column of the byte
  }
}

// UTF-16 is read in pairs of units: a surrogate without its partner is
// refused (at its position), a pair cut by the block border is whole.
TEST(XmlDocTextReader, UnpairedSurrogatesAreRefused) {
  auto utf16le = [](std::u16string s) {
    ByteArray b;
    for (char16_t c : s) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    return b;
  };
  const struct {
    std::u16string text;
    std::u16string read;  // before the error
    int64_t line, column;
  } cases[] = {
      {u"ab\nc\xD800z", u"ab\nc", 2, 2},
      {u"ab\xDC00", u"ab", 1, 3},
      {u"abcdefg\xD800", u"abcdefg", 1, 8},  // lead unit at the end of the block and the text
      {u"\xDC00\xD800", u"", 1, 1},
  };
  for (const auto& c : cases) {
    TOTextReader r(16);
    r.SetErrorHandling(ehSilent);
    r.InitBuffer(utf16le(c.text), EncodingOfCodePage(1200));
    EXPECT_EQ(ReadAll(r), c.read);
    ASSERT_NE(r.GetParseError(), nullptr);
    EXPECT_EQ(r.GetParseError()->GetLine(), c.line);
    EXPECT_EQ(r.GetParseError()->GetLinePos(), c.column);
  }
  // A pair across the 16-byte block border reads whole.
  std::u16string pair = u"abcdefg\xD83D\xDE00z";
  TOTextReader r(16);
  r.SetErrorHandling(ehSilent);
  r.InitBuffer(utf16le(pair), EncodingOfCodePage(1200));
  EXPECT_EQ(ReadAll(r), pair);
  EXPECT_EQ(r.GetParseError(), nullptr);
}

TEST(XmlDocTextReader, ByteOrderMarkAndFirstErrorWins) {
  TOTextReader r;
  r.InitString("\xEF\xBB\xBFxy");  // U+FEFF first
  EXPECT_TRUE(r.GetBOMFound());
  EXPECT_EQ(ReadAll(r), u"xy");
  r.InitString_UTF8("abc");
  r.RaiseExceptionFmt(&MakeParseError<TOTextParseErrorInvalidCharacter>, "first %s", {"1"});
  r.RaiseExceptionFmt(&MakeParseError<TOTextParseErrorInvalidCharacter>, "second", {});
  EXPECT_EQ(r.GetParseError()->GetReason(), "first 1");
}

TEST(XmlDocTextReader, StringsAndLookBack) {
  TOTextReader r;
  r.InitString_UTF8("line1\r\nline2\rline3");
  EXPECT_EQ(r.ReadString(true, true), u"line1");
  EXPECT_EQ(r.ReadString(3, false, false), u"lin");
  EXPECT_EQ(r.ReadPreviousString(30, true), u"lin");
  EXPECT_EQ(r.ReadPreviousString(30, false), u"line1\r\nlin");
  EXPECT_EQ(r.ReadString(true, false), u"e2");
  EXPECT_EQ(r.ReadLineBreak(), u"\r");
  EXPECT_EQ(r.ReadString(0, false, false), u"");
}

}  // namespace
}  // namespace ovik
