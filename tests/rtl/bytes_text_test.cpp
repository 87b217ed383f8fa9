/*
 * Checks the byte and text helpers of the rtl layer against fixed answers: hex and Base64,
 * constant-time masks, the byte reader, Unicode, numbers, dates and exception classes. Most tests
 * pair a known input with its exact output, then add input that must be refused. The two tolerant
 * Base64 decoders are compared with each other on random text instead. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <random>

#include "rtl/base64_secret.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {
namespace {

TEST(Hex, RoundTripAndErrors) {
  ByteArray b = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(BinaryToHex(b), "0AFF00");
  EXPECT_EQ(BinaryToHexLower(b), "0aff00");
  EXPECT_EQ(HexToBinary("0aFF00"), b);
  ByteArray out;
  // An odd number of digits is refused as well as a character that is not a hex digit. The Try
  // form reports this by its result, the plain form by throwing.
  EXPECT_FALSE(TryHexToBinary("ABC", out));
  EXPECT_FALSE(TryHexToBinary("0G", out));
  EXPECT_THROW(HexToBinary("zz"), EConvertError);
}

TEST(Base64, KnownAnswers) {
  // RFC 4648 section 10.
  const char* in[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const char* out[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Base64Encode(BytesOf(in[i])), out[i]);
    ByteArray d;
    ASSERT_TRUE(Base64DecodeStrict(out[i], d)) << out[i];
    EXPECT_EQ(StringOf(d), in[i]);
    // A line break after the text is accepted here, though the strict decoder refuses even a blank
    // inside it.
    EXPECT_EQ(StringOf(Base64DecodeTolerant(std::string(out[i]) + "\r\n")), in[i]);
  }
  ByteArray d;
  EXPECT_FALSE(Base64DecodeStrict("Zg=", d));
  EXPECT_FALSE(Base64DecodeStrict("Zh==", d));  // non-zero unused bits
  EXPECT_FALSE(Base64DecodeStrict("Zm 9v", d));
  // The bits 11111011 11111111 split into 62, 63 and 60, which are "-", "_" and "8" in the URL
  // alphabet. No padding is written, and the decoder needs none.
  EXPECT_EQ(Base64UrlEncode(ByteArray{0xFB, 0xFF}), "-_8");
  ASSERT_TRUE(Base64UrlDecode("-_8", d));
  EXPECT_EQ(d, (ByteArray{0xFB, 0xFF}));
}

// The decoder of key files reads each character through masks, the
// tolerant decoder through a table: both give the same bytes for any text
// (both alphabets, padding, blanks, other characters, lone digits).
TEST(Base64, SecretDecodingAgreesWithTheTolerantDecoder) {
  const std::string chars = "ABZaz09+/-_=\r\n \t.*\x80\xff";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    std::string text(rng() % 40, ' ');
    for (char& c : text) c = chars[rng() % chars.size()];
    ASSERT_EQ(Base64DecodeTolerantSecret(text), Base64DecodeTolerant(text)) << text;
  }
  // Puts each byte value between two whole groups, "ABC" and "D" when decoded. A value that counts
  // as a digit shifts the grouping of what follows, and both decoders must shift alike.
  for (int c = 0; c < 256; ++c) {
    const std::string text = std::string("QUJD") + char(c) + "RA==";
    ASSERT_EQ(Base64DecodeTolerantSecret(text), Base64DecodeTolerant(text)) << c;
  }
}

TEST(ConstantTime, MasksAndCompare) {
  EXPECT_EQ(CTMaskIsZero(0), ~0ull);
  EXPECT_EQ(CTMaskIsZero(5), 0ull);
  EXPECT_EQ(CTMaskLess(1, 2), ~0ull);
  EXPECT_EQ(CTMaskLess(2, 1), 0ull);
  // The extremes catch a comparison that just takes the top bit of the difference: 0 - (2^64 - 1)
  // wraps to 1, whose top bit is clear although 0 is less.
  EXPECT_EQ(CTMaskLess(0, ~0ull), ~0ull);
  EXPECT_EQ(CTMaskLess(~0ull, 0), 0ull);
  EXPECT_EQ(CTMaskLess(7, 7), 0ull);
  EXPECT_TRUE(ConstantTimeEqual(BytesOf("abc"), BytesOf("abc")));
  EXPECT_FALSE(ConstantTimeEqual(BytesOf("abc"), BytesOf("abd")));
  EXPECT_FALSE(ConstantTimeEqual(BytesOf("abc"), BytesOf("ab")));
  // Every length across the word steps, one bit differing at every offset.
  for (size_t n = 0; n <= 40; ++n) {
    ByteArray a(n), b;
    for (size_t i = 0; i < n; ++i) a[i] = uint8_t(7 * i + 1);
    b = a;
    EXPECT_TRUE(ConstantTimeEqual(a, b)) << n;
    for (size_t i = 0; i < n; ++i) {
      b[i] ^= uint8_t(1u << (i % 8));
      EXPECT_FALSE(ConstantTimeEqual(a, b)) << n << " at " << i;
      // Restores the byte, so the next round again differs in a single bit.
      b[i] = a[i];
    }
  }
}

TEST(ByteReader, NeverReadsPastTheEnd) {
  ByteArray b = {1, 2, 3};
  ByteReader r(b);
  EXPECT_EQ(r.BE16(), 0x0102);
  // One byte is left, too few for a 16-bit read. The failed read must not consume it, as the next
  // line still gets the 3.
  EXPECT_THROW(r.BE16(), EReadError);
  EXPECT_EQ(r.U8(), 3);
  EXPECT_THROW(r.U8(), EReadError);
}

TEST(Unicode, Conversions) {
  // The literal is split because "a" is a hex digit and would otherwise be taken into the escape
  // before it. In UTF-16 the text has 1 + 1 + 2 = 4 units, the last two a surrogate pair.
  std::string s = "\xC5\xA0" "a\xF0\x9F\x98\x80";  // Š a 😀
  std::u16string u = Utf8ToUtf16(s);
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[0], 0x0160);
  EXPECT_EQ(Utf16ToUtf8(u), s);
  EXPECT_EQ(Utf16Length(s), 4u);
  // U+0160 keeps just its low byte, 0x60.
  EXPECT_EQ(LowBytesOfUtf16("\xC5\xA0"), ByteArray{0x60});
  EXPECT_EQ(Utf16BEToUtf8(Utf8ToUtf16BE(s)), s);
  EXPECT_EQ(Utf16LEToUtf8(Utf8ToUtf16LE(s)), s);
  // U+00E9 fits in Latin-1, U+0160 does not and becomes a question mark.
  EXPECT_EQ(Utf8ToLatin1("\xC3\xA9\xC5\xA0"), "\xE9?");
  // An overlong form of "/", then an encoded surrogate, U+D800: both have well-formed lead and
  // continuation bits, yet neither is valid UTF-8.
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
  EXPECT_TRUE(IsValidUtf8(s));
}

TEST(Numbers, ParseAndFormat) {
  int32_t v;
  EXPECT_TRUE(TryStrToInt("-12", v));
  EXPECT_EQ(v, -12);
  EXPECT_FALSE(TryStrToInt("12 ", v));
  // This is 2^32 + 1, which would pass as 1 if the value wrapped to 32 bits.
  EXPECT_FALSE(TryStrToInt("4294967297", v));
  double d;
  EXPECT_TRUE(TryStrToFloat("1.5", d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(TryStrToFloat("1,5", d));
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToStr(0.00001), "1E-5");
  EXPECT_EQ(IntToHex(0x100002, 8), "00100002");
  EXPECT_EQ(Format("%s-%d", "a", 5), "a-5");
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
}

TEST(DateTime, KnownValues) {
  TDateTime d = EncodeDate(1970, 1, 1);
  // Day 0 is 1899-12-30, so the Unix epoch is day 25569. A file time counts 100-nanosecond ticks
  // from 1601.
  EXPECT_EQ(d, 25569.0);
  EXPECT_EQ(DateTimeToFileTime(d), 116444736000000000LL);
  EXPECT_EQ(FileTimeToDateTime(116444736000000000LL), d);
  // Any 64-bit value an archive holds keeps its order; nothing wraps.
  EXPECT_LT(FileTimeToDateTime(INT64_MIN), FileTimeToDateTime(0));
  EXPECT_LT(FileTimeToDateTime(0), FileTimeToDateTime(INT64_MAX));
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), 1000000000);
  int y, m, dd, h, mi, s, ms;
  DecodeDateTime(UnixToDateTime(1000000000), y, m, dd, h, mi, s, ms);
  // Packs the fields into one number to compare them at once: 01:46:40 gives 10000 + 4600 + 40 =
  // 14640.
  EXPECT_EQ(y * 10000 + m * 100 + dd, 20010909);
  EXPECT_EQ(h * 10000 + mi * 100 + s, 14640);
  // Before 1899-12-30 the fraction is the time of day.
  DecodeDateTime(-1.25, y, m, dd, h, mi, s, ms);
  // The whole part, -1, picks 1899-12-29 and the 0.25 counts forward to 06:00. Read as a plain
  // number, -1.25 would be 18:00 on the 28th.
  EXPECT_EQ(y * 10000 + m * 100 + dd, 18991229);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(DateTimeToText(EncodeDateTime(2024, 2, 29, 23, 59, 58, 7)), "2024-02-29 23:59:58.007");
  EXPECT_EQ(DateTimeToText(EncodeDate(1, 1, 1)), "0001-01-01 00:00:00");
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 14)), 2);  // Monday
  TDateTime bad;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, bad));
}

TEST(Exceptions, FatalClassification) {
  EXPECT_TRUE(IsFatalException(std::bad_alloc()));
  EXPECT_TRUE(IsFatalException(EAssertionFailed("x")));
  EXPECT_FALSE(IsFatalException(EConvertError("x")));
  ERozozuRazivuzeError e(42, "Invalid file");
  EXPECT_EQ(e.ErrorCode(), 42);
  EXPECT_STREQ(e.what(), "Invalid file");
  EXPECT_EQ(ExceptionClassName(EReadError("x")), "EReadError");
  bool swallowed = false;
  try {
    // The handler takes no argument and works on the exception being handled, so it is called
    // inside the catch block. It returns for an ordinary error, and lets EDivByZero below go on to
    // the caller.
    try { throw EConvertError("x"); } catch (...) { DefaultExceptionHandler(); swallowed = true; }
  } catch (...) {}
  EXPECT_TRUE(swallowed);
  EXPECT_THROW({ try { throw EDivByZero("x"); } catch (...) { DefaultExceptionHandler(); } }, EDivByZero);
}

}  // namespace
}  // namespace ovik
