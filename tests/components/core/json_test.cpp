/*
 * Checks JSONParse, JSONWrite and the TJSONValue accessors: accepted texts are parsed and written
 * back in compact form, and whatever is refused must raise EJSONError. Numbers keep their spelling
 * as read, while oversized or too deeply nested input, repeated names and invalid UTF-8 are errors
 * and are not repaired.
 */
#include <gtest/gtest.h>

#include <string>

#include "components/core/json.h"

namespace {

using namespace ovik;

TEST(JSON, AcceptsAndWritesBack) {
  struct Row {
    const char* In;
    const char* Out;  // the compact form written back
  };
  const Row rows[] = {
      {"null", "null"},
      {" true ", "true"},
      {"\t\r\n[ 1 , -0 , 0.5 , 1e-3, -2E+10 ]", "[1,-0,0.5,1e-3,-2E+10]"},
      {"{}", "{}"},
      {"{\"a\":{\"b\":[]},\"c\":\"\"}", "{\"a\":{\"b\":[]},\"c\":\"\"}"},
      {"\"\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\xC3\xA9/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"\"\\u0001\"", "\"\\u0001\""},
      {"\"\xD5\x80\xD5\xA1\"", "\"\xD5\x80\xD5\xA1\""},
  };
  for (const Row& r : rows) EXPECT_EQ(JSONWrite(JSONParse(r.In)), r.Out) << r.In;
}

TEST(JSON, RefusesWhatTheGrammarDoesNot) {
  const char* const bad[] = {
      "",          " ",        "nul",         "True",       "01",         "1.",         ".5",       "+1",
      "1e",        "-",        "[1,]",        "[,1]",       "{\"a\":1,}", "{a:1}",      "{\"a\" 1}", "[1 2]",
      "\"abc",     "\"\\x\"",  "\"\\u12\"",   "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"a\tb\"",  "1 2",      "/*c*/1",      "\xEF\xBB\xBFnull", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
      "{\"a\":1,\"a\":2}",     "[NaN]",       "[Infinity]", "'a'",
  };
  for (const char* b : bad) EXPECT_THROW(JSONParse(b), EJSONError) << b;
}

TEST(JSON, BoundsDepthAndSize) {
  TJSONLimits limits;
  // Three arrays and the object make four levels, and the number inside adds none; five nested
  // arrays are one too many.
  limits.MaxDepth = 4;
  EXPECT_NO_THROW(JSONParse("[[[{\"a\":1}]]]", limits));
  EXPECT_THROW(JSONParse("[[[[[]]]]]", limits), EJSONError);
  // The default depth stops a deep nest long before the stack would.
  EXPECT_THROW(JSONParse(std::string(100000, '[')), EJSONError);
  // The quotes count: six digits and two quotes are exactly 8 bytes, seven digits make 9.
  limits.MaxSize = 8;
  EXPECT_NO_THROW(JSONParse("\"123456\"", limits));
  EXPECT_THROW(JSONParse("\"1234567\"", limits), EJSONError);
}

TEST(JSON, ValueAccess) {
  const TJSONValue v = JSONParse("{\"n\":42,\"big\":99999999999999999999,\"f\":1.5,\"s\":\"x\",\"a\":[true]}");
  EXPECT_EQ(v.Get("n").AsInt64(), 42);
  // Too large for 64 bits, so only the text form can be had.
  EXPECT_THROW(v.Get("big").AsInt64(), EJSONError);
  EXPECT_EQ(v.Get("big").AsNumberText(), "99999999999999999999");
  EXPECT_THROW(v.Get("f").AsInt64(), EJSONError);
  EXPECT_EQ(v.Get("s").AsString(), "x");
  EXPECT_THROW(v.Get("s").AsInt64(), EJSONError);
  EXPECT_TRUE(v.Get("a").At(0).AsBoolean());
  EXPECT_THROW(v.Get("a").At(1), EJSONError);
  EXPECT_EQ(v.Find("none"), nullptr);
  EXPECT_THROW(v.Get("none"), EJSONError);

  TJSONValue o = TJSONValue::Object();
  o.Set("k", TJSONValue::Number(-7));
  // Set refuses a name that exists instead of overwriting it; the text written below still shows
  // -7.
  EXPECT_THROW(o.Set("k", TJSONValue::Null()), EJSONError);
  EXPECT_THROW(TJSONValue::NumberText("1.e5"), EJSONError);
  EXPECT_THROW(JSONWrite(TJSONValue::String("\xFF")), EJSONError);
  EXPECT_EQ(JSONWrite(o), "{\"k\":-7}");
}

}  // namespace
