// The expression engine: the value model, parsing and its errors with their
// source positions, operator and function semantics, nesting limits, and a
// table of value expressions checked against xmllint.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/run_tool.h"
#include "xmldoc/expr/xpath_operators.h"

namespace ovik {
namespace {

// Feeds expression text to the engine and compares what comes back with fixed strings, source
// spans and error counts. Most tables go through Eval, which folds either a result or an engine
// error into one TEval, so a row is checked by plain equality whichever way the expression ended.
// Other tests build tokens, operators and function dictionaries by hand, to reach states such as a
// null operand directly. The last two tests run the probe program instead, and one of them
// compares its answers with those of xmllint.
struct TEval {
  std::string value;  // XPath string of the result, or the error message
  TRPNSourcePos pos;  // of the error
  bool failed = false;
  int32_t mathErrors = 0;
};

// Loading and evaluating share one try block, so the failed flag doesn't tell which of the two
// raised; the message and the span do. Exceptions outside the EExpressionEvaluationCustomError
// family pass through and fail the calling test. The math error count is read after Evaluate and
// stays 0 when the expression raises.
TEval Eval(const std::string& text) {
  TXPathRPNExpression e(&XPathValueFunctionClasses());
  TEval r;
  try {
    e.LoadFromString(text);
    r.value = XPathResultToString(e.Evaluate());
    r.mathErrors = e.GetMathErrorCount();
  } catch (const EExpressionEvaluationCustomError& ex) {
    r.failed = true;
    r.value = ex.what();
    r.pos = ex.GetSourcePos();
  }
  return r;
}

// There are two nulls with opposite manners: TRPNResultNull converts quietly to 0, an empty string
// and false, while TRPNTokenNull raises on the same three conversions.
TEST(ExprValues, NullsListsAndDescriptions) {
  auto resultNull = std::make_shared<TRPNResultNull>();
  EXPECT_EQ(resultNull->AsNumber(), 0);
  EXPECT_EQ(resultNull->AsString(), "");
  EXPECT_FALSE(resultNull->AsBoolean());
  EXPECT_TRUE(resultNull->IsNull());

  auto tokenNull = std::make_shared<TRPNTokenNull>();
  EXPECT_EQ(tokenNull->Description(), "null");
  try {
    tokenNull->AsNumber();
    // FAIL returns from the test, so a conversion that wrongly succeeds is reported here instead
    // of slipping past the catch block unnoticed.
    FAIL();
  } catch (const EExpressionEvaluationTokenError& e) {
    EXPECT_STREQ(e.what(), "The value \"null\" is not a floating point number.");
  }
  EXPECT_THROW(tokenNull->AsString(), EExpressionEvaluationTokenError);
  EXPECT_THROW(tokenNull->AsBoolean(), EExpressionEvaluationTokenError);

  auto number = std::make_shared<TRPNTokenNumber>(2.5);
  EXPECT_EQ(number->GetCount(), 1);
  // A single value also acts as a list of one. It ignores the index, so asking for item 5 still
  // yields the number itself.
  EXPECT_EQ(number->GetValue(5).get(), static_cast<IRPNSingleResult*>(number.get()));
  try {
    // Conversions on tokens are strict: a number isn't turned into text, and the message quotes
    // the value as 2.5.
    number->AsString();
    FAIL();
  } catch (const EExpressionEvaluationTokenError& e) {
    EXPECT_STREQ(e.what(), "The value \"2.5\" is not a string.");
  }
  EXPECT_EQ(std::make_shared<TRPNTokenBoolean>(true)->Description(), "true");
  EXPECT_EQ(std::make_shared<TRPNTokenBoolean>(false)->Description(), "false");

  auto list = std::make_shared<TRPNTokenResultArray>();
  list->SetSourcePos({3, 7});
  // An empty list collapses to a null single result that takes over the list's span, so a later
  // error about it can still point at 3..7.
  IRPNSingleResultPtr single = list->AsSingleResult();
  EXPECT_EQ(single->ResultType(), rtNull);
  EXPECT_EQ(single->GetSourcePos().StartPos, 3u);
  EXPECT_EQ(single->GetSourcePos().EndPos, 7u);
  EXPECT_THROW(single->AsNumber(), EExpressionEvaluationTokenError);

  // Adding from a null adds nothing, which keeps the count at 0; the number and the string that
  // follow bring it to 2.
  list->AddFrom(resultNull);
  EXPECT_EQ(list->GetCount(), 0);
  list->AddFrom(number);
  list->Add(std::make_shared<TRPNTokenString>("x"));
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetValue(0)->AsNumber(), 2.5);
  // With two items there is no single value to give. AsSingleResultAllowed lets a caller ask
  // first, while AsSingleResult raises.
  EXPECT_FALSE(list->AsSingleResultAllowed());
  try {
    list->AsSingleResult();
    FAIL();
  } catch (const EExpressionEvaluationTokenError& e) {
    EXPECT_STREQ(e.what(), "Invalid list count for the operation.");
  }
}

TEST(ExprValues, TokenListAndSourceHelpers) {
  TRPNTokenList list;
  list.Add(std::make_shared<TRPNTokenNumber>(1));
  try {
    // Taking two tokens off a list of one counts as an internal error with its own exception type,
    // unlike a bad index in GetI, which raises EListError.
    list.DeleteLastTokens(2);
    FAIL();
  } catch (const EInternalException& e) {
    EXPECT_STREQ(e.what(), "Internal error 20191101204737");
  }
  EXPECT_THROW(list.GetI(1), EListError);

  auto a = std::make_shared<TRPNTokenNumber>(1), b = std::make_shared<TRPNTokenNumber>(2);
  a->SetSourcePos({4, 6});
  b->SetSourcePos({1, 2});
  // The combined span runs from the smallest start to the largest end, whatever the order of the
  // tokens: 4..6 and 1..2 give 1..6.
  TRPNSourcePos p = CombineSourcePos({a, b});
  EXPECT_EQ(p.StartPos, 1u);
  EXPECT_EQ(p.EndPos, 6u);
  // With no tokens there is nothing to span, and the end comes out as 0.
  p = CombineSourcePos({});
  EXPECT_EQ(p.EndPos, 0u);

  const std::u16string text = u"12e+3x abc_d #$ x";
  // Position 0 takes the number 12e+3 and stops before the x, giving 0..5. Position 7 takes the
  // word with its underscore, and 13 the run of two symbols. Position 99 lies past the 17 code
  // units, so the span becomes the one place just after the text, 17..18.
  struct { uint64_t at, start, end; } cases[] = {{0, 0, 5}, {7, 7, 12}, {13, 13, 15}, {99, 17, 18}};
  for (const auto& c : cases) {
    p = UnknownTokenSourcePos(text, c.at);
    EXPECT_EQ(p.StartPos, c.start) << c.at;
    EXPECT_EQ(p.EndPos, c.end) << c.at;
  }
  EXPECT_EQ(SourceText({7, 12}, text), "abc_d");
  // The quoted source is cut at 1024 characters, and an end beyond the text, here 5000 of 3000, is
  // accepted.
  EXPECT_EQ(SourceText({0, 5000}, std::u16string(3000, u'a')).size(), 1024u);
}

// Parse and evaluation errors: message and the span it points at.
TEST(ExprParser, ErrorsWithPositions) {
  // Spans count from 0 and exclude their end, so the plus in "1 +" is 2..3. A known function's
  // span takes in its opening parenthesis ("true(" is 0..5), while an unknown name stops before it
  // ("nosuch" is 0..6). In "((1)" the error points at the outer parenthesis, the one left open. A
  // sign that can't be applied points at its operand, not at the sign itself.
  struct { const char* text; const char* message; uint64_t start, end; } cases[] = {
      {"", "Empty expression", 0, 0},
      {"   ", "Empty expression", 0, 0},
      {"1 +", "Unfinished expression after token \"+\"", 2, 3},
      {"concat(1,", "Unfinished expression after token \",\"", 8, 9},
      {"1 2", "Token \"2\" cannot appear at this position", 2, 3},
      {"concat(1,)", "Token \")\" cannot appear at this position", 9, 10},
      {"1 , 2", "Invalid character ,.", 2, 3},
      {"(1 , 2)", "Invalid character ,.", 3, 4},
      {"1)", "Mismatched parentheses.", 1, 2},
      {"((1)", "Mismatched parentheses.", 0, 1},
      {"1 + #x", "Unknown token \"#x\"", 4, 6},
      {"1 mod 2", "Unknown token \"mod\"", 2, 5},
      {"nosuch(1)", "Unknown token \"nosuch\"", 0, 6},
      {"1.2.3 + 1", "The value \"1.2.3\" is not a floating point number.", 0, 5},
      {"true(1)", "Invalid parameter count 1 for function \"true\".", 0, 5},
      {"not()", "Invalid parameter count 0 for function \"not\".", 0, 4},
      {"- 'a' = 1", "Unable to perform operation \"SignNegative\". Invalid value \"a\".", 2, 5},
      {"\"unclosed", "Unterminated string literal", 0, 9},
      // Offsets count UTF-16 code units: the emoji is two.
      {"'\xF0\x9F\x98\x80' 1", "Token \"1\" cannot appear at this position", 5, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TEval r = Eval(c.text);
    // When nothing was raised, value holds the computed result, and that is what a failure prints.
    EXPECT_TRUE(r.failed) << r.value;
    EXPECT_EQ(r.value, c.message);
    EXPECT_EQ(r.pos.StartPos, c.start);
    EXPECT_EQ(r.pos.EndPos, c.end);
  }
}

TEST(ExprParser, PrecedenceDivisionAndTolerance) {
  // Operators of equal rank group from the left, so 2 - 3 - 4 is (2 - 3) - 4 = -5. A divisor very
  // close to zero counts as zero: 1e-13 gives NaN and one math error, 1e-11 still divides.
  // Equality has a tolerance too, since 0.1 + 0.2 isn't exactly 0.3 in binary. NaN differs from
  // everything, itself included. Function names ignore case, and a doubled quote inside a literal
  // stands for one.
  struct { const char* text; const char* value; int32_t mathErrors; } cases[] = {
      {"1 + 2 * 3", "7", 0},
      {"(1 + 2) * 3", "9", 0},
      {"2 - 3 - 4", "-5", 0},
      {"- - 2", "2", 0},
      {"1 < 2 = 1 < 2", "true", 0},
      {"2 div 0", "NaN", 1},
      {"2 div 1e-13", "NaN", 1},
      {"2 div 1e-11", "200000000000", 0},
      {"0.1 + 0.2 = 0.3", "true", 0},
      {"number('x') != 1", "true", 0},
      {"number('x') != number('x')", "true", 0},
      {"number('x') = number('x')", "false", 0},
      {"number('x') >= 1", "false", 0},
      {"concat()", "", 0},
      {"CONCAT('a', 'b')", "ab", 0},
      {"'it''s'", "it's", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TEval r = Eval(c.text);
    EXPECT_FALSE(r.failed) << r.value;
    EXPECT_EQ(r.value, c.value);
    // Dividing by zero is counted as a math error; the NaN that number('x') yields is not.
    EXPECT_EQ(r.mathErrors, c.mathErrors);
  }
}

// The right operand of a decided and/or is never evaluated: here it would
// raise.
TEST(ExprParser, AndOrShortCircuit) {
  EXPECT_EQ(Eval("false() and (-'x' = 1)").value, "false");
  EXPECT_EQ(Eval("true() or (-'x' = 1)").value, "true");
  // The other two pairings show that the right operand does raise once it is reached. Without them
  // the first two checks would also pass if the operand were harmless.
  EXPECT_TRUE(Eval("true() and (-'x' = 1)").failed);
  EXPECT_TRUE(Eval("false() or (-'x' = 1)").failed);
}

// A token whose evaluation is a test failure.
class TMustNotEvaluate : public TRPNToken {
public:
  // Nothing in the test that uses this catches it, so a stray evaluation ends that test as failed.
  IRPNResultPtr Evaluate() override { throw std::logic_error("right operand evaluated"); }
};

// The generic and/or: a null left operand is false for both and the right
// operand stays unevaluated; a null right operand is false too.
TEST(ExprParser, GenericLogicalWithNulls) {
  TRPNExpression owner;
  for (auto type : {opAnd, opOr}) {
    for (bool emptyList : {true, false}) {
      auto op = std::make_shared<TRPNTokenDefaultOperator>(type);
      TRPNTokenList stack;
      if (emptyList) stack.Add(std::make_shared<TRPNTokenResultArray>());
      else stack.Add(std::make_shared<TRPNResultNull>());
      stack.Add(std::make_shared<TMustNotEvaluate>());
      op->SetExpression(&owner);
      // ApplyParameters takes both operands off the stack and leaves one entry in their place. The
      // operator has been given its expression before this and is evaluated after it.
      op->ApplyParameters(stack);
      ASSERT_EQ(stack.GetCount(), 1);
      IRPNResultPtr r = op->Evaluate();
      EXPECT_FALSE(r->AsSingleResult()->AsBoolean());
    }
    auto op = std::make_shared<TRPNTokenDefaultOperator>(type);
    TRPNTokenList stack;
    // The left value is chosen so that it doesn't settle the result: true for and, false for or.
    // That forces the evaluation to go on to the empty list on the right.
    stack.Add(std::make_shared<TRPNTokenBoolean>(type == opAnd));
    stack.Add(std::make_shared<TRPNTokenResultArray>());
    op->SetExpression(&owner);
    op->ApplyParameters(stack);
    EXPECT_FALSE(op->Evaluate()->AsSingleResult()->AsBoolean());
  }
}

// Stands in for a function whose evaluation goes wrong with an error type that isn't the engine's
// own. The name is a constructor argument, so the same class can be registered under a new name or
// take over an existing one.
class TRPNFunctionFailing : public TRPNFunction {
public:
  explicit TRPNFunctionFailing(std::string aName = "failing") : fName(std::move(aName)) {}
  std::string FunctionName() const override { return fName; }
  // Zero arguments must be accepted, or "concat ( )" would be refused for its count before
  // EvaluateFunction had a chance to throw.
  bool ValidParameterCount() const override { return fParameterCount <= 1; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray&) override { throw EConvertError("no value here"); }

private:
  std::string fName;
};

TEST(ExprParser, RegistryAndFunctionErrors) {
  TRPNFunctionClassDictionary dict;
  // The replacements below go into a dictionary of the test's own, not into the shared one that
  // Eval uses, so other tests keep the real concat.
  dict.RegisterFunctions(XPathValueFunctionClasses());
  const int32_t n = dict.GetCount();
  EXPECT_EQ(n, 22);
  // A name registered again replaces the class in place.
  dict.RegisterFunction([] { return std::make_shared<TRPNFunctionFailing>("Concat"); });
  dict.RegisterFunction([] { return std::make_shared<TRPNFunctionFailing>(); });
  // Two registrations add one entry: "Concat" matches the existing concat without regard to case
  // and replaces it, while "failing" is new, giving 22 + 1 = 23.
  EXPECT_EQ(dict.GetCount(), n + 1);
  EXPECT_TRUE(dict.Exists("FAILING"));

  TXPathRPNExpression e(&dict);
  EXPECT_TRUE(e.FunctionAvailable("concat"));
  e.LoadFromString("1 + concat ( )");
  try {
    e.Evaluate();
    FAIL();
  } catch (const EExpressionEvaluationTokenError& ex) {
    // Foreign errors become engine errors on the call, message kept.
    EXPECT_STREQ(ex.what(), "no value here");
    EXPECT_EQ(ex.GetSourcePos().StartPos, 4u);
    EXPECT_EQ(ex.GetSourcePos().EndPos, 12u);  // the name up to its "("
  }

  // With no dictionary no function is known, so the name is refused as an unknown token while
  // loading, before anything is evaluated.
  TXPathRPNExpression bare(nullptr);
  EXPECT_FALSE(bare.FunctionAvailable("concat"));
  try {
    bare.LoadFromString("concat('a')");
    FAIL();
  } catch (const EExpressionEvaluationSourceError& ex) {
    EXPECT_STREQ(ex.what(), "Unknown token \"concat\"");
  }
}

// Canonically equivalent but different code units are different strings.
TEST(ExprParser, StringEqualityByCodeUnits) {
  // The left side is one code unit, U+00E9; the right side is the letter e followed by the
  // combining accent U+0301. They look alike but compare as different, and nothing is normalized
  // first.
  EXPECT_EQ(Eval("'\xC3\xA9' = 'e\xCC\x81'").value, "false");
  EXPECT_EQ(Eval("'\xC3\xA9' != 'e\xCC\x81'").value, "true");
  EXPECT_EQ(Eval("'abc' = 'ABC'").value, "false");
  EXPECT_EQ(Eval("'\xC3\xA9' = '\xC3\xA9'").value, "true");
}

// Deep nesting is refused with an error instead of exhausting the stack,
// whether it comes from parentheses, prefix signs or a long operator chain.
TEST(ExprParser, NestingIsLimited) {
  // The longest text, calls, has 400000 + 1 + 100000 = 500001 characters and must still get the
  // nesting message rather than the one about length.
  const size_t n = 100000;
  const std::string parens = std::string(n, '(') + "1" + std::string(n, ')');
  std::string signs;
  for (size_t i = 0; i < n; ++i) signs += "- ";
  signs += "1";
  std::string chain = "1";
  for (size_t i = 0; i < n; ++i) chain += "+1";
  std::string calls;
  for (size_t i = 0; i < n; ++i) calls += "not(";
  calls += "1" + std::string(n, ')');
  for (const std::string& text : {parens, signs, chain, calls}) {
    TEval r = Eval(text);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.value, "Expression nested too deeply");
  }
  // Moderate nesting still works.
  EXPECT_EQ(Eval(std::string(500, '(') + "1" + std::string(500, ')')).value, "1");
  // A chain of plus signs nests because each sum is the left operand of the next. With 500
  // additions the depth is still accepted, and the result is 1 + 500.
  std::string sum = "1";
  for (int i = 0; i < 500; ++i) sum += "+1";
  EXPECT_EQ(Eval(sum).value, "501");
  // Blanks alone would otherwise be reported as an empty expression, so this also shows that the
  // length is checked before that.
  EXPECT_EQ(Eval(std::string(kMaxExpressionLength + 1, ' ')).value, "Expression too long");
}

TEST(ExprParser, StopCharacterAndReuse) {
  TXPathRPNExpression e(&XPathValueFunctionClasses());
  const std::u16string text = u"1 + (2)) rest";
  size_t pos = 0;
  // The parenthesis at 6 closes the one at 4 and isn't taken for the stop character; the one at 7
  // has no partner and ends the expression. The position is left on the stop character, not after
  // it, so the caller can go on from there.
  e.LoadFromPChar(text, pos, u')');
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(XPathResultToString(e.Evaluate()), "3");
  // Evaluating doesn't use up the loaded expression, so a second run gives the same value.
  EXPECT_EQ(XPathResultToString(e.Evaluate()), "3");
  EXPECT_THROW(e.LoadFromString("1 +"), EExpressionEvaluationTokenError);
  EXPECT_THROW(e.Evaluate(), EExpressionEvaluationSourceError);  // a failed load leaves it empty
}

TEST(ExprValues, NumberToString) {
  // Numbers are written without an exponent however large or small they are, and negative zero
  // loses its sign.
  struct { double x; const char* text; } cases[] = {
      {0.0, "0"}, {-0.0, "0"}, {1.0, "1"}, {-1.5, "-1.5"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {123456789012.5, "123456789012.5"}, {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"}, {NAN, "NaN"}};
  for (const auto& c : cases) EXPECT_EQ(XPathNumberToStr(c.x), c.text) << c.text;
}

// Value expressions whose XPath 1.0 result is defined, through the probe and
// through xmllint over a trivial document.
TEST(ExprProbe, AgreesWithXmllint) {
  if (ovik::test::RunTool("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is missing";
  // The expressions don't look at any nodes; xmllint merely needs some document to evaluate them
  // against.
  const char* doc = "/tmp/ovik-expr-doc.xml";
  ovik::test::RunTool(std::string("echo '<r/>' > ") + doc);
  const char* cases[] = {
      "1 + 2 * 3", "(1 + 2) * 3", "2 - 3 - 4", "-2", "- -2", "7 div 2", "1.5 * 4", "-3 + 1",
      "1 = 1", "1 != 1", "1 < 2", "2 <= 2", "3 > 4", "3 >= 4", "1 < 2 = 1 < 2",
      "'a' = 'a'", "'a' = 'A'", "'a' != 'b'", "1 = '1'", "'1.0' = 1", "true() = 'x'", "false() = ''",
      "true() and false()", "true() or false()", "1 and 'x'", "0 or ''", "not(0)", "not('')",
      "boolean('false')", "boolean(0.5)", "number('  12.5 ')", "number('abc')", "number(true())",
      "string(1.5)", "string(-0)", "string(0 * -1)", "string(true())", "string(number('x'))",
      "concat('a', 1, true())", "string-length('abc')", "string-length('')",
      "floor(2.7)", "floor(-2.5)", "ceiling(2.1)", "ceiling(-2.5)",
      "number('x') = number('x')", "number('x') != 1", "number('x') < 1",
      "number('x') = 1", "number('x') != number('x')",
  };
  // Infinity from an overflowing product (1 div 0 gives NaN here).
  const std::string big = "1" + std::string(308, '0') + " * 10";
  // The first factor, 1 followed by 308 zeros, still fits a double, but ten times that doesn't and
  // becomes Infinity. The list below keeps pointers into these strings, so they must outlive it
  // unchanged.
  const std::string overflows[] = {big, "-" + big, "string(-" + big + " < 0)"};
  std::vector<const char*> all(std::begin(cases), std::end(cases));
  for (const auto& o : overflows) all.push_back(o.c_str());
  for (const char* c : all) {
    SCOPED_TRACE(c);
    std::string quoted;
    // A quote can't appear inside a single-quoted shell word, so each one closes the word, adds an
    // escaped quote and opens the word again.
    for (const char* p = c; *p; ++p) quoted += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
    int status = 0;
    const std::string ours =
        ovik::test::Chomp(ovik::test::RunTool(std::string(OVIK_PROBE_PATH) + " xmldoc expr '" + quoted + "'", &status));
    EXPECT_EQ(status, 0) << ours;
    // Wrapping the expression in string() makes xmllint print the XPath string form, which is what
    // the probe prints. Its error output is dropped, so a refusal there shows up as a mismatch.
    const std::string theirs = ovik::test::Chomp(
        ovik::test::RunTool("xmllint --xpath 'string(" + quoted + ")' " + doc + " 2>/dev/null"));
    EXPECT_EQ(ours, theirs);
  }
}

TEST(ExprProbe, ReportsErrorPosition) {
  int status = 0;
  const std::string out =
      ovik::test::RunTool(std::string(OVIK_PROBE_PATH) + " xmldoc expr '1 + (2 * )'", &status);
  EXPECT_NE(status, 0);
  // The closing parenthesis stands at offset 9, where an operand was due, hence 9..10. The message
  // is expected in the captured output, next to a nonzero exit status.
  EXPECT_EQ(out, "error at 9..10: Token \")\" cannot appear at this position\n");
}

}  // namespace
}  // namespace ovik
