/*
 * Checks the HTTP helper functions and the request model: reading and writing dates, header lines
 * and header blocks, queries and paths, status texts, and cloning of request parameters. Most
 * tests run a table of inputs through a static function of TElHTTPUtils and compare the result
 * with a literal. Each test builds its own objects, so they can run in any order.
 */
#include "net/http/http_common.h"

#include <gtest/gtest.h>

#include "rtl/text.h"

namespace ovik {
namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s) { return EncodeDateTime(y, mo, d, h, mi, s, 0); }

TEST(HTTPDates, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    TDateTime expected;
  };
  const TDateTime nov6 = At(1994, 11, 6, 8, 49, 37);
  // Zone offsets are taken off to reach GMT: 09:49:37 +0100 and 07:19:37 -0130 both give 08:49:37.
  // Two-digit years turn over after 50, so 50 is read as 2050 and 51 as 1951.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
      {"Sun Nov  6 08:49:37 1994", nov6},
      {"Nov 6 08:49:37 1994", nov6},
      {"  Sun, 06 Nov 1994 08:49:37 GMT  ", nov6},
      {"Sun, 06 11 1994 08:49:37 GMT", nov6},
      {"Sun, 06 Nov 1994 09:49:37 +0100", nov6},
      {"Sun, 06 Nov 1994 07:19:37 -0130", nov6},
      {"Saturday, 01-Jan-50 00:00:00 GMT", At(2050, 1, 1, 0, 0, 0)},
      {"Monday, 01-Jan-51 00:00:00 GMT", At(1951, 1, 1, 0, 0, 0)},
      // The day name belongs to the date as written, before the zone moves it.
      {"Sun, 06 Nov 1994 00:30:00 +0100", At(1994, 11, 5, 23, 30, 0)},
  };
  // Compared as whole milliseconds, so a rounding difference in the fractional day does not fail
  // the test.
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeToMSecs(TElHTTPUtils::HTTPTimeToDateTime(c.text)), DateTimeToMSecs(c.expected)) << c.text;
}

TEST(HTTPDates, RejectsMalformedText) {
  // Each text breaks one rule of a form that is otherwise accepted. The first has the wrong day
  // name, as 6 November 1994 was a Sunday; others lack the comma, use a month number where only a
  // name is allowed, or have a damaged time or zone.
  for (const char* text : {"Mon, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 gmt",
                           "Sun 06 Nov 1994 08:49:37 GMT", "Sunday 06-Nov-94 08:49:37 GMT",
                           "Sunday, 06-11-94 08:49:37 GMT", "Sun 11  6 08:49:37 1994", "Sun, 06 Xyz 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 08:49 GMT", "Sun, 06 Nov 1994 08:4x:37 GMT", "Sun, 06 Nov 1994 08:49:37 +01",
                           "Sun, 06 Nov 1994 08:49:37 +01a0", "Sun, x6 Nov 1994 08:49:37 GMT", "", "Sun,",
                           "Sun, 06 Nov 1994 123456789:49:37 GMT"}) {
    try {
      TElHTTPUtils::HTTPTimeToDateTime(text);
      ADD_FAILURE() << text;
    } catch (const EElHTTPSError& e) {
      // Every malformed text gives the same code and message, so a caller cannot tell which field
      // was wrong.
      EXPECT_EQ(e.GetCode(), 100356) << text;
      EXPECT_STREQ(e.what(), "Invalid date/time parameter");
    }
  }
}

TEST(HTTPDates, WritesRfc1123AndRoundTrips) {
  EXPECT_EQ(TElHTTPUtils::DateTimeToHTTPTime(At(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(TElHTTPUtils::DateTimeToHTTPTime(At(2021, 3, 1, 0, 0, 5)), "Mon, 01 Mar 2021 00:00:05 GMT");
  // Seven days in a row make the round trip pass through each day name once.
  for (int d = 1; d <= 7; ++d) {
    TDateTime t = At(2024, 3, d, 12, 0, 0);
    EXPECT_EQ(DateTimeToMSecs(TElHTTPUtils::HTTPTimeToDateTime(TElHTTPUtils::DateTimeToHTTPTime(t))),
              DateTimeToMSecs(t));
  }
}

TEST(HTTPUtils, HeaderLinesAndBlocks) {
  TStringList l;
  // This name starts with the one looked up below, so a lookup that compared only a prefix would
  // return "no".
  l.Add("Content-Typex: no");
  l.Add("Content-Type:  text/html  ");
  l.Add("Host: a");
  EXPECT_EQ(TElHTTPUtils::GetHeaderValue(l, "content-type"), "text/html");
  EXPECT_EQ(TElHTTPUtils::GetHeaderValue(l, "Missing"), "");
  // Names match without regard to case. The line is replaced where it stands and takes the new
  // spelling of the name.
  TElHTTPUtils::SetHeaderValue(l, "HOST", "b");
  EXPECT_EQ(l[2], "HOST: b");
  TStringList src;
  src.Add("X-One :  1");
  src.Add(":bad");
  src.Add("no colon");
  src.Add("host: c");
  // Lines with an empty name or no colon are skipped, a known name replaces its line in place, and
  // a new one is appended with its blanks trimmed. Three lines become four.
  TElHTTPUtils::MergeHeaders(src, l);
  EXPECT_EQ(l.GetCount(), 4);
  EXPECT_EQ(l[2], "host: c");
  EXPECT_EQ(l[3], "X-One: 1");

  struct Case {
    const char* text;
    int32_t start;
    bool found;
    int32_t position;
    size_t lineBreak;
  };
  // The position is where the line break before the empty line begins, counted from the start of
  // the buffer: 14 + 2 + 4 = 20 in the first case. In the last, starting at 1 steps past a pair of
  // LFs that would otherwise match at 0.
  for (const Case& c : {Case{"GET / HTTP/1.1\r\nA: b\r\n\r\nbody", 0, true, 20, 2},
                        Case{"GET / HTTP/1.1\nA: b\n\nbody", 0, true, 19, 1},
                        Case{"A: b\r\n\r", 0, false, 0, 0}, Case{"\n\nA: b\r\n\r\n", 1, true, 6, 2}}) {
    std::string t = c.text;
    ByteArray lb, lb2;
    int32_t pos = -1;
    EXPECT_EQ(TElHTTPUtils::FindHeaderEnd(BytesOf(t), c.start, int32_t(t.size()) - c.start, lb, lb2, pos), c.found)
        << c.text;
    if (c.found) {
      EXPECT_EQ(pos, c.position) << c.text;
      EXPECT_EQ(lb.size(), c.lineBreak);
      EXPECT_EQ(lb, lb2);
    }
  }
  // The search stays inside the given count.
  std::string t = "A: b\r\n\r\n";
  ByteArray lb, lb2;
  int32_t pos;
  // The text has 8 bytes, so a count of 7 leaves out the final LF. The next call starts beyond the
  // end and must find nothing.
  EXPECT_FALSE(TElHTTPUtils::FindHeaderEnd(BytesOf(t), 0, 7, lb, lb2, pos));
  EXPECT_FALSE(TElHTTPUtils::FindHeaderEnd(BytesOf(t), 9, 4, lb, lb2, pos));
}

TEST(HTTPUtils, QueriesAndPaths) {
  TStringList l;
  // The leading question mark and the empty item between the ampersands are dropped. An empty
  // value is kept, and values stay percent-encoded.
  TElHTTPUtils::ParseQueryParameters("?a=1&b=%20x&&c=", l);
  ASSERT_EQ(l.GetCount(), 3);
  EXPECT_EQ(l[1], "b=%20x");
  EXPECT_EQ(TElHTTPUtils::ExtractQuery("http://h/p?x=1&y=2#frag"), "x=1&y=2");
  // A question mark after the hash belongs to the fragment and starts no query.
  EXPECT_EQ(TElHTTPUtils::ExtractQuery("http://h/p#f?x"), "");
  EXPECT_EQ(TElHTTPUtils::ExtractQuery("/p"), "");
  EXPECT_EQ(TElHTTPUtils::CombinePath("/base", "/x"), "/base/x");
  EXPECT_EQ(TElHTTPUtils::CombinePath("/base/", "x"), "/base/x");
}

TEST(HTTPModel, StatusTextsAndConstants) {
  EXPECT_EQ(GetHTTPStatusText(200), "OK");
  EXPECT_EQ(GetHTTPStatusText(407), "Proxy Authentication Required");
  EXPECT_EQ(GetHTTPStatusText(416), "Requested range not satisfiable");
  EXPECT_EQ(GetHTTPStatusText(505), "HTTP Version not supported");
  EXPECT_EQ(GetHTTPStatusText(306), "");
  EXPECT_EQ(GetHTTPStatusText(418), "");
  EXPECT_STREQ(HTTPMethodNames[7], "CONNECT");
  EXPECT_STREQ(HTTPVersionTexts[hvHTTP11], "HTTP/1.1");
}

TEST(HTTPModel, RequestCopyOwnsItsRanges) {
  auto src = std::make_unique<TElHTTPCustomRequestParams>();
  src->Host = "h";
  src->ContentLength = 5;
  src->RawHeaders = "not copied";
  src->GetCustomHeaders().Add("X: 1");
  src->GetAcceptRanges().SetCount(1);
  src->GetAcceptRanges().SetStart(0, 10);
  auto copy = src->Clone();
  auto* c = dynamic_cast<TElHTTPCustomRequestParams*>(copy.get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Host, "h");
  EXPECT_EQ(c->ContentLength, 5);
  EXPECT_EQ(c->RawHeaders, "");
  EXPECT_EQ(c->GetCustomHeaders()[0], "X: 1");
  EXPECT_EQ(c->GetAcceptRanges().GetStart(0), 10);
  // Destroying the copy first shows that the ranges are not shared: otherwise the checks on the
  // source below would read a freed object.
  copy.reset();
  EXPECT_EQ(src->GetAcceptRanges().GetCount(), 1);
  EXPECT_EQ(src->GetAcceptRanges().GetStart(0), 10);
  EXPECT_EQ(src->ContentLength, 5);
  TElHTTPCustomRequestParams defaults;
  EXPECT_EQ(defaults.ContentLength, -1);
  EXPECT_EQ(defaults.ContentRangeFullSize, -1);
}

}  // namespace
}  // namespace ovik
