#include <gtest/gtest.h>

#include <cmath>

#include "asn1/time_texts.h"
#include "rtl/exceptions.h"

namespace ovik {
namespace {

TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

void ExpectSame(TDateTime a, TDateTime b, const std::string& what) {
  EXPECT_EQ(DateTimeToMSecs(a), DateTimeToMSecs(b)) << what << ": " << DateTimeToText(a) << " vs "
                                                    << DateTimeToText(b);
}

TEST(TimeTexts, AsnTimeTexts) {
  ExpectSame(UTCTimeToDateTime("240305070809Z"), DT(2024, 3, 5, 7, 8, 9), "utc");
  ExpectSame(UTCTimeToDateTime("490101000000Z"), DT(2049, 1, 1), "2049");
  ExpectSame(UTCTimeToDateTime("500101000000Z"), DT(1950, 1, 1), "1950");
  ExpectSame(UTCTimeToDateTime("2403050708Z"), DT(2024, 3, 5, 7, 8, 0), "no seconds");
  ExpectSame(UTCTimeToDateTime("20240305070809Z", true), DT(2024, 3, 5, 7, 8, 9), "four digits");
  EXPECT_EQ(UTCTimeToDateTime("240305070809+0100"), 0);
  EXPECT_EQ(UTCTimeToDateTime(""), 0);
  EXPECT_THROW(UTCTimeToDateTime("241305070809Z"), EConvertError);
  ExpectSame(GeneralizedTimeToDateTime("20240305070809.123Z"), DT(2024, 3, 5, 7, 8, 9, 123), "ms");
  ExpectSame(GeneralizedTimeToDateTime("20240305070809.5Z"), DT(2024, 3, 5, 7, 8, 9), "short fraction");
  ExpectSame(GeneralizedTimeToDateTime("2024"), DT(2024, 1, 1), "year only");
  EXPECT_THROW(GeneralizedTimeToDateTime("20240230000000Z"), EConvertError);
  EXPECT_EQ(DateTimeToUTCTime(DT(2024, 3, 5, 7, 8, 9, 500)), "240305070809Z");
  EXPECT_EQ(DateTimeToUTCTime(DT(2024, 3, 5, 7, 8, 9, 500), true), "20240305070809Z");
  EXPECT_EQ(DateTimeToGeneralizedTime(DT(999, 1, 1)), "09990101000000Z");
  ExpectSame(GeneralizedTimeToDateTime("09990101120000Z"), DT(999, 1, 1, 12), "before 1899");
  TDateTime v;
  ASSERT_TRUE(ParseDateTimeText("Sun, 06 Nov 1994 08:49:37 GMT", v));
  ExpectSame(v, DT(1994, 11, 6, 8, 49, 37), "parse rfc822");
  EXPECT_FALSE(ParseDateTimeText("not a date", v));
}

TEST(TimeTexts, ParseDateTimeTextPicksTheFormByShape) {
  struct Case {
    const char* Text;
    TDateTime Want;  // 0: not a date
  } cases[] = {
      {"240305070809Z", DT(2024, 3, 5, 7, 8, 9)},  // UTCTime, not the year 2403
      {"991231235959Z", DT(1999, 12, 31, 23, 59, 59)},
      {"500101000000Z", DT(1950, 1, 1)},
      {"2403050708Z", DT(2024, 3, 5, 7, 8)},
      {"240305", DT(2024, 3, 5)},
      {"20240305070809Z", DT(2024, 3, 5, 7, 8, 9)},
      {"19991231235959Z", DT(1999, 12, 31, 23, 59, 59)},
      {"20240305070809.123Z", DT(2024, 3, 5, 7, 8, 9, 123)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", DT(1994, 11, 6, 8, 49, 37)},
      {"241305070809Z", 0},    // month 13
      {"20240230000000Z", 0},  // 30 February
      {"31 Feb 2024 00:00:00 GMT", 0},
      {"not a date", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    TDateTime v = 1;
    bool ok = false;
    EXPECT_NO_THROW(ok = ParseDateTimeText(c.Text, v)) << c.Text;
    EXPECT_EQ(ok, c.Want != 0) << c.Text;
    ExpectSame(v, c.Want, c.Text);
  }
}

TEST(TimeTexts, Rfc822) {
  ExpectSame(RFC822ToDateTime("Sun, 06 Nov 1994 08:49:37 GMT"), DT(1994, 11, 6, 8, 49, 37), "gmt");
  ExpectSame(RFC822ToDateTime("06 Nov 1994 08:49 +0200"), DT(1994, 11, 6, 6, 49), "no seconds, +0200");
  ExpectSame(RFC822ToDateTime("Sun, 06 Nov 1994 08:49:37"), DT(1994, 11, 6, 8, 49), "cut after seconds");
  EXPECT_EQ(RFC822ToDateTime("5 Mar 24 07:08:09 +0000"), 0);
  TDateTime t = DT(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(DateTimeToRFC822(t), "Tue, 5 Mar 2024 07:08:09 +0000");
  ExpectSame(RFC822ToDateTime(DateTimeToRFC822(t)), t, "round trip");
  TDateTime v;
  EXPECT_FALSE(TryRFC822ToDateTime("31 Feb 2024 00:00:00 GMT", v));  // no exception from the Try form
  EXPECT_FALSE(TryRFC822ToDateTime("", v));

  struct Zone {
    const char* Text;
    bool Ok;
    int Minutes;  // correction
  } zones[] = {{"+0530", true, -330}, {"-0530", true, 330}, {"+0200", true, -120}, {"-1300", false, 0},
               {"+1400", true, -840}, {"EDT", true, 240},  {"gmt", true, 0},      {"N", true, -60},
               {"Y", true, -720},     {"A", true, 60},     {"J", false, 0},       {"+05:30", false, 0}};
  for (const auto& z : zones) {
    TDateTime c = 1;
    EXPECT_EQ(ParseTimeZone(z.Text, c), z.Ok) << z.Text;
    EXPECT_EQ(std::llround(c * 1440), z.Minutes) << z.Text;
  }
  EXPECT_EQ(MonthNameToIndex("dec"), 12);
  EXPECT_EQ(MonthNameToIndex("Dez"), 0);
}

TEST(TimeTexts, ArithmeticAndOtherEncodings) {
  ExpectSame(DateTimeAddYears(DT(2024, 2, 29, 10), 1), DT(2025, 2, 28, 10), "leap +1");
  ExpectSame(DateTimeAddYears(DT(2024, 2, 29, 10), 4), DT(2028, 2, 29, 10), "leap +4");
  EXPECT_EQ(TickDiff(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(1700000000)), 1700000000);
  EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(0)), 0);
  ExpectSame(DateTimeAddSeconds(DT(2024, 1, 1), 86400 + 1), DT(2024, 1, 2, 0, 0, 1), "seconds");
  ExpectSame(DateTimeAddMilliseconds(DT(2024, 1, 1), 1500), DT(2024, 1, 1, 0, 0, 1, 500), "ms");
  EXPECT_EQ(DateTimeCompare(1, 2), -1);
  EXPECT_TRUE(IsEmptyDateTime(EmptyDateTime()));
  EXPECT_EQ(DateToText(DT(2024, 3, 5, 7)), "2024-03-05");
}

}  // namespace
}  // namespace ovik
