/*
 * Splits strings with the tokenizer under various quote, trimming and escape settings, then checks
 * how its position moves. A tokenizer keeps its place between calls, and calling a setter puts it
 * back to the start.
 */
#include <gtest/gtest.h>

#include "asn1/string_tokenizer.h"

namespace ovik {
namespace {

StringArray All(TElStringTokenizer& t) { return *t.GetAll(); }

TEST(StringTokenizer, SplitsWithQuotesAndTrimming) {
  TElStringTokenizer t;
  t.SetDelimiters(";");
  t.SetOpeningQuote(u'\'');
  t.SetClosingQuote(u'\'');
  t.SetTrimSpaces(true);
  t.SetSourceString("form-data; name='a;b'; filename='x.pdf'");
  EXPECT_EQ(All(t), (StringArray{"form-data", "name='a;b'", "filename='x.pdf'"}));
  t.SetTrimQuotes(true);
  // Each end is trimmed separately: the closing quote ends the token and goes, while the opening
  // one stands after "name=" and stays.
  EXPECT_EQ(All(t), (StringArray{"form-data", "name='a;b", "filename='x.pdf"}));
  t.SetSourceString("'a;b'");
  EXPECT_EQ(All(t), (StringArray{"a;b"}));
  t.SetSourceString("'unclosed;still one");
  // An unclosed quote runs to the end of the string, delimiters included.
  EXPECT_EQ(All(t), (StringArray{"unclosed;still one"}));

  TElStringTokenizer e;
  e.SetDelimiters(";");
  e.SetSourceString("a;;b");
  EXPECT_EQ(All(e), (StringArray{"a", "b"}));
  e.SetReturnEmptyTokens(true);
  EXPECT_EQ(All(e), (StringArray{"a", "", "b"}));
  e.SetSourceString(";a;");
  // The empty token before the first delimiter counts, but nothing is reported after a final one.
  EXPECT_EQ(All(e), (StringArray{"", "a"}));
  e.SetReturnEmptyTokens(false);
  e.SetSourceString("a;");
  EXPECT_EQ(All(e), (StringArray{"a"}));

  TElStringTokenizer half;
  half.SetDelimiters(";");
  half.SetOpeningQuote(u'"');
  half.SetSourceString("\"a;b\"");
  EXPECT_EQ(All(half), (StringArray{"\"a", "b\""}));  // quoting needs both quote characters

  TElStringTokenizer esc;
  esc.SetDelimiters(";");
  esc.SetOpeningQuote(u'"');
  esc.SetClosingQuote(u'"');
  esc.EscapeChar = u'\\';
  esc.SetSourceString("\"a\\\";b\";c");
  // The escaped quote doesn't close the quoted part, and the escape character itself is dropped.
  EXPECT_EQ(All(esc), (StringArray{"\"a\";b\"", "c"}));
}

TEST(StringTokenizer, NextRestAndReset) {
  TElStringTokenizer t;
  t.SetDelimiters(";");
  t.SetSourceString("x;y;z");
  std::string tok;
  ASSERT_TRUE(t.GetNext(tok));
  EXPECT_EQ(tok, "x");
  ASSERT_TRUE(t.GetNext(tok));
  EXPECT_EQ(tok, "y");
  ASSERT_TRUE(t.GetRest(tok));
  EXPECT_EQ(tok, "z");
  EXPECT_FALSE(t.GetNext(tok));
  EXPECT_FALSE(t.GetRest(tok));
  t.SetTrimSpaces(false);  // any setter starts again
  ASSERT_TRUE(t.GetNext(tok));
  EXPECT_EQ(tok, "x");
  StringArray into{"kept"};
  EXPECT_TRUE(t.GetAllInto(into));
  // Collecting goes on from the current position and appends to what the array holds.
  EXPECT_EQ(into, (StringArray{"kept", "y", "z"}));
  t.SetSourceString("\xC5\xA1;\xF0\x9F\x98\x80;b");  // positions count UTF-16 code units
  ASSERT_TRUE(t.GetNext(tok));
  // Positions start at 1: one unit for the letter and one for the delimiter lead to 3. The next
  // character takes two units, which leads to 6.
  EXPECT_EQ(t.GetPosition(), 3);
  ASSERT_TRUE(t.GetNext(tok));
  EXPECT_EQ(tok, "\xF0\x9F\x98\x80");
  EXPECT_EQ(t.GetPosition(), 6);
}

}  // namespace
}  // namespace ovik
