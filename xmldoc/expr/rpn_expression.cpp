/*
 * Turns expression text into a tree of tokens and evaluates it. LoadFromPChar reads one token at a
 * time, checks that it may stand after the previous one, and lets it sort itself into an output
 * list in reverse Polish order, with a read stack for waiting operators, functions and
 * parentheses. A second pass over that list gives every token its operands, and the one token left
 * is the root. Evaluate then recurses from the root, and tokens reach back to the expression to
 * create results and to record math errors. An expression must therefore be loaded before it is
 * evaluated and must outlive the use of its tokens.
 */
#include "xmldoc/expr/rpn_expression.h"

#include <algorithm>
#include <cmath>

#include "rtl/text.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {

namespace {

// Indexed by the operator's enum value, so the order must follow the enum. Range tests further
// down, such as fOperator <= opDivide, lean on the same order; a new operator has to be placed
// with both in mind.
const char* const kOperatorNames[] = {"Add", "Subtract", "Multiply", "Divide", "Equal", "LessThan",
                                      "GreaterThan", "LessOrEqual", "GreaterOrEqual", "NotEqual", "And",
                                      "Or", "Not", "SignPositive", "SignNegative"};

// Changes A to Z only. Other bytes, including those of multi-byte UTF-8 characters, stay as they
// are, so names that differ in the case of an accented letter remain different keys.
std::string LowerASCII(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// Frees a token list entry by entry; tokens of a failed load go with it.
struct TListGuard {
  TRPNTokenList& list;
  ~TListGuard() { list.Clear(); }
};

}  // namespace

std::string OperatorTypeName(TRPNTokenDefaultOperatorType aOperator) {
  if (aOperator > opSignNegative) RaiseInternalError(20191108221110ull);
  return kOperatorNames[aOperator];
}

// --- expression ---------------------------------------------------------------

TRPNExpression::~TRPNExpression() = default;

// Drops the tree but not the recorded math errors; those stay until the next Evaluate.
void TRPNExpression::Clear() { fToken.reset(); }

// Positions in tokens and errors count UTF-16 units of the converted text, not bytes of S: a
// two-byte "é" moves them by one. Where reading stopped is not passed on, so text after the stop
// character goes unnoticed.
void TRPNExpression::LoadFromString(std::string_view S, char16_t aStopAtChar) {
  const std::u16string text = Utf8ToUtf16(S);
  size_t pos = 0;
  LoadFromPChar(text, pos, aStopAtChar);
}

// Starts at ioPos and, on success, leaves it on the stop character, on a zero character or at the
// end of the text. The old tree is dropped first and the new root is set last, so after a failed
// load the expression is empty.
void TRPNExpression::LoadFromPChar(std::u16string_view aText, size_t& ioPos, char16_t aStopAtChar) {
  Clear();
  if (aText.size() > kMaxExpressionLength)
    throw EExpressionEvaluationSourceError({0, 0}, "Expression too long");
  auto skipWhite = [&] {
    while (ioPos < aText.size() && IsXMLWhiteSpace(aText[ioPos])) ++ioPos;
  };
  skipWhite();
  TRPNTokenList output, readStack;
  TListGuard g1{output}, g2{readStack};
  int32_t depth = 0;
  IRPNToken last;
  bool any = false;
  while (ioPos < aText.size() && aText[ioPos] != 0) {
    const char16_t c = aText[ioPos];
    // With ')' as the stop character, only one that closes nothing inside the expression ends it:
    // in "(1))" the second one stops the loop. Any other stop character ends it at any depth, but
    // not inside a string literal, which ReadToken takes in one piece.
    if (aStopAtChar != 0 && c == aStopAtChar && (aStopAtChar != u')' || depth == 0)) break;
    const size_t start = ioPos;
    IRPNToken token = ReadToken(aText, ioPos, last);
    if (!token) {
      ioPos = start;
      const TRPNSourcePos p = UnknownTokenSourcePos(aText, start);
      throw EExpressionEvaluationSourceError(p, "Unknown token \"" + SourceText(p, aText) + "\"");
    }
    // Ignored tokens are dropped without becoming the last token, so they have no effect on what
    // may follow.
    if (token->TokenType() != ttIgnore) {
      token->SetSourcePos({start, ioPos});
      if (!TokenCanFollow(token, last))
        throw EExpressionEvaluationTokenError(
            token, "Token \"" + SourceText(token->GetSourcePos(), aText) + "\" cannot appear at this position");
      const TRPNTokenType tt = token->TokenType();
      // A function token already contains its opening parenthesis, so it opens a level too, and
      // the same right parenthesis token closes either kind.
      if (tt == ttLeftParenthesis || tt == ttFunction) ++depth;
      else if (tt == ttRightParenthesis) --depth;
      if (depth > int32_t(kMaxExpressionDepth))
        throw EExpressionEvaluationTokenError(token, "Expression nested too deeply");
      // The previous token is passed along before last moves on; a right parenthesis needs it to
      // tell "f()" from "f(1)".
      token->AddToExpressionOrStack(output, readStack, last);
      last = token;
      any = true;
    }
    skipWhite();
  }
  if (!any) throw EExpressionEvaluationSourceError({0, 0}, "Empty expression");
  // A null token asks whether the expression may end here, which "1 +" may not.
  if (!TokenCanFollow(nullptr, last))
    throw EExpressionEvaluationTokenError(
        last, "Unfinished expression after token \"" + SourceText(last->GetSourcePos(), aText) + "\"");
  // Whatever still waits goes out from the top down, so the operators that bind tighter come
  // first. A left parenthesis found here was never closed.
  for (int32_t i = readStack.GetCount() - 1; i >= 0; --i) {
    const IRPNToken& t = readStack.GetI(i);
    if (t->TokenType() == ttLeftParenthesis || t->TokenType() == ttRightParenthesis)
      throw EExpressionEvaluationTokenError(t, "Mismatched parentheses.");
    output.Add(t);
  }
  readStack.Clear();
  TRPNTokenList params;
  TListGuard g3{params};
  // Each token takes its operands from the end of params and puts itself there instead. For "2 + 3
  // * 4" the output is 2 3 4 * +: the product replaces 3 and 4, then the sum replaces 2 and the
  // product, and one entry is left.
  for (int32_t i = 0; i < output.GetCount(); ++i) {
    const IRPNToken& t = output.GetI(i);
    t->SetExpression(this);
    t->ApplyParameters(params);
    // The earlier limit counts only open parentheses. A long chain such as "1 + 1 + 1" opens none,
    // yet its tree grows one level per operator, and Evaluate recurses once per level.
    if (t->GetTreeDepth() > kMaxExpressionDepth)
      throw EExpressionEvaluationTokenError(t, "Expression nested too deeply");
  }
  // More than one entry means that values stand side by side with nothing to join them.
  if (params.GetCount() != 1)
    throw EExpressionEvaluationTokenError(params.GetCount() ? params.GetI(0) : last, "Missing operator");
  fToken = params.GetI(0);
}

// Errors of the previous run are cleared first, so the list describes the latest evaluation only.
IRPNResultPtr TRPNExpression::Evaluate() {
  ClearMathErrors();
  if (!fToken) throw EExpressionEvaluationSourceError({0, 0}, "Empty expression");
  return fToken->Evaluate();
}

// The entry keeps its token and values by shared pointer, so they stay readable after Clear.
void TRPNExpression::AddMathError(std::string aType, std::string aMsg, IRPNToken aToken,
                                  TRPNSingleResultArray aValues) {
  fMathErrors.push_back({std::move(aType), std::move(aMsg), std::move(aToken), std::move(aValues)});
}

const TRPNMathError& TRPNExpression::GetMathErrors(int32_t aIndex) const {
  if (aIndex < 0 || size_t(aIndex) >= fMathErrors.size())
    throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return fMathErrors[size_t(aIndex)];
}

bool TRPNExpression::FunctionAvailable(std::string_view aFunctionName) const {
  return fFunctionClasses && fFunctionClasses->Exists(aFunctionName);
}

// Makes a new instance for each call in the text, because a function token holds its own parameter
// count and operands. Gives null for an unknown name or when no dictionary is set.
std::shared_ptr<TRPNFunction> TRPNExpression::CreateFunction(std::string_view aName) const {
  TRPNFunctionClassDictionary::TFunctionClass cls;
  if (!fFunctionClasses || !fFunctionClasses->TryGet(aName, cls)) return nullptr;
  return cls();
}

IRPNSingleResultPtr TRPNExpression::CreateBooleanToken(bool aValue) { return std::make_shared<TRPNTokenBoolean>(aValue); }
IRPNSingleResultPtr TRPNExpression::CreateStringToken(std::string aValue) {
  return std::make_shared<TRPNTokenString>(std::move(aValue));
}
IRPNSingleResultPtr TRPNExpression::CreateNumberToken(double aValue) { return std::make_shared<TRPNTokenNumber>(aValue); }
IRPNToken TRPNExpression::CreateLeftParenthesisToken() { return std::make_shared<TRPNTokenLeftParenthesis>(); }
IRPNToken TRPNExpression::CreateRightParenthesisToken() { return std::make_shared<TRPNTokenRightParenthesis>(); }
IRPNToken TRPNExpression::CreateFunctionSeparatorToken(char16_t aChar) {
  return std::make_shared<TRPNFunctionSeparator>(aChar);
}

// Takes the longest run of number characters and converts it as a whole. A run that is no valid
// number is an error, not split into shorter tokens.
IRPNToken TRPNExpression::ReadNumber(std::u16string_view aText, size_t& ioPos) {
  const size_t start = ioPos;
  char16_t prev = 0;
  while (ioPos < aText.size() && IsNumberChar(prev, aText[ioPos])) prev = aText[ioPos++];
  const std::string run = Utf16ToUtf8(aText.substr(start, ioPos - start));
  double v = 0;
  if (!TryISOTextToFloat(run, v))
    throw EExpressionEvaluationSourceError({start, ioPos}, "The value \"" + run + "\" is not a floating point number.");
  return CreateNumberToken(v)->GetRPNToken();
}

// Accepts a name only when a parenthesis follows, with white space allowed between, and the
// function is registered. The parenthesis is then consumed as part of the token. In all other
// cases ioPos goes back to the start and null is returned, which the loader reports as an unknown
// token.
IRPNToken TRPNExpression::ReadFunctionCall(std::u16string_view aText, size_t& ioPos) {
  const size_t start = ioPos;
  while (ioPos < aText.size() && IsNameChar(aText[ioPos])) ++ioPos;
  const std::string name = Utf16ToUtf8(aText.substr(start, ioPos - start));
  size_t p = ioPos;
  while (p < aText.size() && IsXMLWhiteSpace(aText[p])) ++p;
  if (p < aText.size() && aText[p] == u'(') {
    if (auto f = CreateFunction(name)) {
      ioPos = p + 1;
      return f;
    }
  }
  ioPos = start;
  return nullptr;
}

// The caller guarantees that ioPos is inside the text. No operator character is known here, so "+"
// gives null, and so does ".5", because a number has to begin with a digit.
IRPNToken TRPNExpression::ReadToken(std::u16string_view aText, size_t& ioPos, const IRPNToken&) {
  const char16_t c = aText[ioPos];
  if (c == u'"' || c == u'\'') {
    // A literal runs to the next quote of the same kind, with no escapes; the other kind may
    // appear inside. "a""b" therefore reads as two literals, and the second is refused because a
    // value cannot follow a value.
    const size_t close = aText.find(c, ioPos + 1);
    if (close == std::u16string_view::npos)
      throw EExpressionEvaluationSourceError({ioPos, aText.size()}, "Unterminated string literal");
    std::string value = Utf16ToUtf8(aText.substr(ioPos + 1, close - ioPos - 1));
    ioPos = close + 1;
    return CreateStringToken(std::move(value))->GetRPNToken();
  }
  if (c == u'(') return ++ioPos, CreateLeftParenthesisToken();
  if (c == u')') return ++ioPos, CreateRightParenthesisToken();
  if (c == u',') return ++ioPos, CreateFunctionSeparatorToken(c);
  if (c >= u'0' && c <= u'9') return ReadNumber(aText, ioPos);
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_') return ReadFunctionCall(aText, ioPos);
  return nullptr;
}

// Narrower than atStart in TokenCanFollow: a preceding operator does not count, so after "2 *"
// this is false.
bool TRPNExpression::IsExpressionStart(const IRPNToken& aLastToken) {
  if (!aLastToken) return true;
  const TRPNTokenType t = aLastToken->TokenType();
  return t == ttLeftParenthesis || t == ttFunction || t == ttFunctionSeparator;
}

// Two questions about the last token decide nearly everything: did it complete a value
// (afterValue), or is a value still expected (atStart)? In "2 * -3" the sign is accepted because
// the multiplication still lacks its right side; in "2 + * 3" the second operator is refused
// because it needs a value on its left.
bool TRPNExpression::TokenCanFollow(const IRPNToken& aToken, const IRPNToken& aLastToken) {
  const TRPNTokenType lt = aLastToken ? aLastToken->TokenType() : ttIgnore;
  auto sidesOf = [](const IRPNToken& t) {
    auto* op = dynamic_cast<TRPNTokenCustomOperator*>(t.get());
    return op ? op->OperandSides() : TRPNOperandSides(0);
  };
  auto afterValue = [&] { return aLastToken && (lt == ttOperand || lt == ttRightParenthesis); };
  auto atStart = [&] {
    return !aLastToken || lt == ttLeftParenthesis || lt == ttFunction || lt == ttFunctionSeparator ||
           (lt == ttOperator && (sidesOf(aLastToken) & (1u << osRight)));
  };
  if (!aToken) return afterValue() || (lt == ttOperator && !(sidesOf(aLastToken) & (1u << osRight)));
  switch (aToken->TokenType()) {
    case ttOperator:
      return (sidesOf(aToken) & (1u << osLeft)) ? afterValue() : atStart();
    case ttOperand:
    case ttLeftParenthesis:
    case ttFunction: return atStart();
    // The function case permits an empty parameter list, as in "f()", while "()" is refused.
    // "f(1,)" fails as well, since a separator completes no value.
    case ttRightParenthesis: return afterValue() || (aLastToken && lt == ttFunction);
    case ttFunctionSeparator: return afterValue();
    case ttIgnore: RaiseInternalError(20230212181326ull);
  }
  RaiseInternalError(20221008152247ull);
}

// --- operators ------------------------------------------------------------------

void TRPNTokenCustomOperator::AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                                                     const IRPNToken&) {
  // Waiting operators that bind tighter are written out first. On equal precedence the
  // left-to-right kind goes out too, so "1 - 2 - 3" becomes 1 2 - 3 - and means (1 - 2) - 3; the
  // right-to-left kind stays. A parenthesis or function on the stack ends the search, as operators
  // outside it must wait.
  const int32_t prec = Precedence();
  const bool ltr = Associativity() == asLeftToRight;
  while (aReadStack.GetCount() > 0) {
    const IRPNToken top = aReadStack.GetI(aReadStack.GetCount() - 1);
    auto* op = top->TokenType() == ttOperator ? dynamic_cast<TRPNTokenCustomOperator*>(top.get()) : nullptr;
    if (!op) break;
    if (!(ltr ? op->Precedence() >= prec : op->Precedence() > prec)) break;
    aExpression.Add(top);
    aReadStack.DeleteLastTokens(1);
  }
  aReadStack.Add(shared_from_this());
}

// The right operand was added last and so lies on top: for "5 - 2" the list ends in 5, 2. A unary
// operator keeps its operand in fLeftOperand, even when it is written before the value.
void TRPNTokenCustomOperator::ApplyParameters(TRPNTokenList& aParameterStack) {
  const int32_t n = ParameterCount();
  if (aParameterStack.GetCount() < n)
    throw EExpressionEvaluationTokenError(
        shared_from_this(), "Operator \"" + OperatorName() + "\" cannot be evaluated: not enough parameters.");
  const int32_t top = aParameterStack.GetCount() - 1;
  if (n == 1) {
    fLeftOperand = aParameterStack.GetI(top);
    fRightOperand.reset();
  } else {
    fLeftOperand = aParameterStack.GetI(top - 1);
    fRightOperand = aParameterStack.GetI(top);
  }
  fTreeDepth = 1 + std::max(fLeftOperand->GetTreeDepth(), fRightOperand ? fRightOperand->GetTreeDepth() : 0u);
  aParameterStack.DeleteLastTokens(n);
  aParameterStack.Add(shared_from_this());
}

// Only the left operand is evaluated here. The right one is passed on as a token, so that a
// logical operator can leave it unevaluated. The result's position is set to span the operands and
// the operator, for use in later error messages.
IRPNResultPtr TRPNTokenCustomOperator::Evaluate() {
  const IRPNResultPtr left = fLeftOperand->Evaluate();
  IRPNResultPtr r;
  const int32_t n = ParameterCount();
  if (n == 1) {
    r = EvaluateUnary(left);
    r->SetSourcePos(CombineSourcePos({fLeftOperand, shared_from_this()}));
  } else if (n == 2) {
    r = EvaluateBinary(left, fRightOperand);
    r->SetSourcePos(CombineSourcePos({fLeftOperand, fRightOperand, shared_from_this()}));
  } else {
    RaiseInternalError(20191108200901ull);
  }
  return r;
}

IRPNResultPtr TRPNTokenCustomOperator::EvaluateUnary(const IRPNResultPtr&) { RaiseInternalError(20220215142546ull); }
IRPNResultPtr TRPNTokenCustomOperator::EvaluateBinary(const IRPNResultPtr&, const IRPNToken&) {
  RaiseInternalError(20220215142553ull);
}

// A higher number binds tighter. In "1 + 2 < 4 and x" the sum (5) is grouped first, then the
// comparison (4), then the logical operator (2). Not is at 7, so "not a = b" means (not a) = b.
int32_t TRPNTokenDefaultOperator::OperatorPrecedence(TRPNTokenDefaultOperatorType aOperator) {
  switch (aOperator) {
    case opOr: return 1;
    case opAnd: return 2;
    case opEqual: case opNotEqual: return 3;
    case opLessThan: case opGreaterThan: case opLessOrEqual: case opGreaterOrEqual: return 4;
    case opAdd: case opSubtract: return 5;
    case opMultiply: case opDivide: return 6;
    case opNot: case opSignPositive: case opSignNegative: return 7;
  }
  RaiseInternalError(20191108221110ull);
}

int32_t TRPNTokenDefaultOperator::ParameterCount() const {
  if (fOperator > opSignNegative) RaiseInternalError(20191108221116ull);
  // Works because opNot and the two signs are the last values of the enum.
  return fOperator >= opNot ? 1 : 2;
}

// The tolerance is 1e-12 of the smaller magnitude, but at least 1e-12. So 0.1 + 0.2 equals 0.3,
// and 1000000 equals 1000000.0000001, where the tolerance is about 1e-6. A NaN equals nothing,
// because a comparison with it is false.
bool TRPNTokenDefaultOperator::SameValue(double a, double b) {
  return std::fabs(a - b) <= std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
}

TRPNExpression& TRPNTokenDefaultOperator::Expression() {
  if (!fExpression) RaiseInternalError(20191108200902ull);
  return *fExpression;
}

// A null operand makes comparisons and logical operators false, opNotEqual and opNot included;
// arithmetic and signs stay null.
IRPNSingleResultPtr TRPNTokenDefaultOperator::NullResult() {
  if (fOperator >= opEqual && fOperator <= opNot) return Expression().CreateBooleanToken(false);
  return std::make_shared<TRPNResultNull>();
}

// Comparisons with NaN are false, even opNotEqual, while arithmetic passes the NaN on. Logical
// operators have no NaN case, so reaching this with one is an internal error.
IRPNSingleResultPtr TRPNTokenDefaultOperator::NaNResult() {
  if (fOperator >= opEqual && fOperator <= opNotEqual) return Expression().CreateBooleanToken(false);
  if (fOperator >= opAnd && fOperator <= opNot) RaiseInternalError(20220216104504ull);
  return Expression().CreateNumberToken(std::nan(""));
}

// Reports the position of the offending value. RaiseIncompatibleValues names the operator token
// instead, because there neither value alone is at fault.
void TRPNTokenDefaultOperator::RaiseInvalidValue(const IRPNSingleResultPtr& aValue) {
  throw EExpressionEvaluationSourceError(
      aValue->GetSourcePos(),
      "Unable to perform operation \"" + OperatorName() + "\". Invalid value \"" + aValue->Description() + "\".");
}

void TRPNTokenDefaultOperator::RaiseIncompatibleValues(const IRPNSingleResultPtr& aLeft,
                                                       const IRPNSingleResultPtr& aRight) {
  throw EExpressionEvaluationTokenError(shared_from_this(), "Unable to perform operation \"" + OperatorName() +
                                                                "\". Incompatible values \"" + aLeft->Description() +
                                                                "\" and \"" + aRight->Description() + "\".");
}

IRPNResultPtr TRPNTokenDefaultOperator::EvaluateUnary(const IRPNResultPtr& aOperand) {
  if (!aOperand || aOperand->IsNull()) return NullResult();
  const IRPNSingleResultPtr v = aOperand->AsSingleResult();
  switch (fOperator) {
    case opNot:
      if (!v->AsBooleanAllowed()) RaiseInvalidValue(v);
      return Expression().CreateBooleanToken(!v->AsBoolean());
    case opSignPositive:
    case opSignNegative:
      if (!v->AsNumberAllowed()) RaiseInvalidValue(v);
      return Expression().CreateNumberToken(fOperator == opSignNegative ? -v->AsNumber() : v->AsNumber());
    default: RaiseInternalError(20191108201557ull);
  }
}

// Arithmetic and comparisons evaluate the right side at once, before any null check. A division by
// zero on the right is therefore recorded even when the left side is null.
IRPNResultPtr TRPNTokenDefaultOperator::EvaluateBinary(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand) {
  if (fOperator <= opNotEqual) return EvaluateResults(aLeft, aRightOperand->Evaluate());
  if (fOperator == opAnd || fOperator == opOr) return EvaluateLogical(aLeft, aRightOperand);
  RaiseInternalError(20230904191610ull);
}

IRPNResultPtr TRPNTokenDefaultOperator::EvaluateResults(const IRPNResultPtr& aLeft, const IRPNResultPtr& aRight) {
  if (!aLeft || !aRight || aLeft->IsNull() || aRight->IsNull()) return NullResult();
  const IRPNSingleResultPtr l = aLeft->AsSingleResult();
  const IRPNSingleResultPtr r = aRight->AsSingleResult();
  if (l->ResultType() == rtNumber && r->ResultType() == rtNumber &&
      (std::isnan(l->AsNumber()) || std::isnan(r->AsNumber())))
    return NaNResult();
  return EvaluatePair(l, r);
}

// EvaluateResults tests for NaN only where both results are of number type; this test covers every
// value that can be read as a number.
IRPNSingleResultPtr TRPNTokenDefaultOperator::EvaluatePair(const IRPNSingleResultPtr& aLeft,
                                                           const IRPNSingleResultPtr& aRight) {
  if (aLeft->AsNumberAllowed() && aRight->AsNumberAllowed() &&
      (std::isnan(aLeft->AsNumber()) || std::isnan(aRight->AsNumber())))
    return NaNResult();
  return EvaluateValues(aLeft, aRight);
}

IRPNSingleResultPtr TRPNTokenDefaultOperator::EvaluateValues(const IRPNSingleResultPtr& aLeft,
                                                             const IRPNSingleResultPtr& aRight) {
  TRPNExpression& e = Expression();
  // Everything up to opGreaterOrEqual except opEqual works on numbers alone, so both sides are
  // checked before either is converted.
  if (fOperator <= opGreaterOrEqual && fOperator != opEqual) {
    if (!aLeft->AsNumberAllowed()) RaiseInvalidValue(aLeft);
    if (!aRight->AsNumberAllowed()) RaiseInvalidValue(aRight);
    if (fOperator <= opDivide) return Calculate(aLeft, aRight);
    const double a = aLeft->AsNumber(), b = aRight->AsNumber();
    switch (fOperator) {
      // The tolerance applies to ordering too: values that count as the same are neither less nor
      // greater, but satisfy both opLessOrEqual and opGreaterOrEqual.
      case opLessThan: return e.CreateBooleanToken(a < b && !SameValue(a, b));
      case opGreaterThan: return e.CreateBooleanToken(a > b && !SameValue(a, b));
      case opLessOrEqual: return e.CreateBooleanToken(a < b || SameValue(a, b));
      default: return e.CreateBooleanToken(a > b || SameValue(a, b));
    }
  }
  if (fOperator != opEqual && fOperator != opNotEqual) RaiseInternalError(20191108200501ull);
  const bool negate = fOperator == opNotEqual;
  auto is = [](const IRPNSingleResultPtr& v, TRPNResultType t) { return v->ResultType() == t; };
  // The type of either side picks the comparison, with string ahead of number and number ahead of
  // boolean, provided the other side can be read that way. If no such type decides, the same order
  // is tried on what both sides allow. Each branch sets eq or throws.
  bool eq;
  // Strings compare by code units: two texts that only look alike (other
  // normalization, other case) are different values.
  if ((is(aLeft, rtString) && aRight->AsStringAllowed()) || (is(aRight, rtString) && aLeft->AsStringAllowed()))
    eq = aLeft->AsString() == aRight->AsString();
  else if ((is(aLeft, rtNumber) && aRight->AsNumberAllowed()) || (is(aRight, rtNumber) && aLeft->AsNumberAllowed()))
    eq = SameValue(aLeft->AsNumber(), aRight->AsNumber());
  else if ((is(aLeft, rtBoolean) && aRight->AsBooleanAllowed()) ||
           (is(aRight, rtBoolean) && aLeft->AsBooleanAllowed()))
    eq = aLeft->AsBoolean() == aRight->AsBoolean();
  else if (aLeft->AsStringAllowed() && aRight->AsStringAllowed())
    eq = aLeft->AsString() == aRight->AsString();
  else if (aLeft->AsNumberAllowed() && aRight->AsNumberAllowed())
    eq = SameValue(aLeft->AsNumber(), aRight->AsNumber());
  else if (aLeft->AsBooleanAllowed() && aRight->AsBooleanAllowed())
    eq = aLeft->AsBoolean() == aRight->AsBoolean();
  else
    RaiseIncompatibleValues(aLeft, aRight);
  return e.CreateBooleanToken(eq != negate);
}

IRPNSingleResultPtr TRPNTokenDefaultOperator::Calculate(const IRPNSingleResultPtr& aLeft,
                                                        const IRPNSingleResultPtr& aRight) {
  const double a = aLeft->AsNumber(), b = aRight->AsNumber();
  TRPNExpression& e = Expression();
  switch (fOperator) {
    case opAdd: return e.CreateNumberToken(a + b);
    case opSubtract: return e.CreateNumberToken(a - b);
    case opMultiply: return e.CreateNumberToken(a * b);
    case opDivide:
      // A divisor within 1e-12 of zero, such as 1e-13, counts as zero. The error is recorded
      // instead of thrown and evaluation goes on with NaN, so "1 / 0 = 1 / 0" gives false and
      // leaves two recorded errors.
      if (SameValue(b, 0)) {
        e.AddMathError("EZeroDivide", "Division by zero", shared_from_this(), {aLeft, aRight});
        return e.CreateNumberToken(std::nan(""));
      }
      return e.CreateNumberToken(a / b);
    default: RaiseInternalError(20230803105402ull);
  }
}

IRPNResultPtr TRPNTokenDefaultOperator::EvaluateLogical(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand) {
  if (fOperator != opAnd && fOperator != opOr)
    RaiseInternalError(fOperator < opAnd ? 20230904190701ull : 20230904190808ull);
  if (!aLeft || aLeft->IsNull()) return NullResult();
  const bool left = aLeft->AsSingleResult()->AsBoolean();
  // Once the left side settles the answer the right one is not evaluated, so it can neither throw
  // nor record a math error.
  if (fOperator == opAnd && !left) return Expression().CreateBooleanToken(false);
  if (fOperator == opOr && left) return Expression().CreateBooleanToken(true);
  const IRPNResultPtr right = aRightOperand->Evaluate();
  if (!right || right->IsNull()) return NullResult();
  // Here the right side alone decides, as in "true and x" or "false or x". A new boolean is built
  // because Evaluate overwrites the position of whatever is returned.
  return Expression().CreateBooleanToken(right->AsSingleResult()->AsBoolean());
}

// --- functions and parentheses ----------------------------------------------------

void TRPNFunction::AddToExpressionOrStack(TRPNTokenList&, TRPNTokenList& aReadStack, const IRPNToken&) {
  // Waits on the read stack like an opening parenthesis and pushes no operator out. Its right
  // parenthesis later moves it to the output, behind its parameters.
  aReadStack.Add(shared_from_this());
}

void TRPNFunction::CheckValidParameterCount() {
  if (!ValidParameterCount())
    throw EExpressionEvaluationTokenError(shared_from_this(), "Invalid parameter count " +
                                                                  std::to_string(fParameterCount) + " for function \"" +
                                                                  FunctionName() + "\".");
}

// The last fParameterCount entries are the parameters, in written order: with 5 entries and 2
// parameters, entries 3 and 4 are taken. A function without parameters gets depth 1.
void TRPNFunction::ApplyParameters(TRPNTokenList& aParameterStack) {
  CheckValidParameterCount();
  if (aParameterStack.GetCount() < fParameterCount) RaiseInternalError(20191103151129ull);
  const int32_t first = aParameterStack.GetCount() - fParameterCount;
  fEvaluateParameters.clear();
  uint32_t depth = 0;
  for (int32_t i = first; i < aParameterStack.GetCount(); ++i) {
    fEvaluateParameters.push_back(aParameterStack.GetI(i));
    depth = std::max(depth, aParameterStack.GetI(i)->GetTreeDepth());
  }
  fTreeDepth = depth + 1;
  aParameterStack.DeleteLastTokens(fParameterCount);
  aParameterStack.Add(shared_from_this());
}

// The parameters are handed over as tokens, and EvaluateFunction decides which of them to
// evaluate. It must return a result object, since the position is set on it.
IRPNResultPtr TRPNFunction::Evaluate() {
  IRPNResultPtr r;
  try {
    r = EvaluateFunction(fEvaluateParameters);
  } catch (const EExpressionEvaluationCustomError&) {
    throw;
  } catch (const std::exception& e) {
    throw EExpressionEvaluationTokenError(shared_from_this(), e.what());
  }
  r->SetSourcePos(fSourcePos);
  return r;
}

TRPNExpression& TRPNFunction::Expression() {
  if (!fExpression) RaiseInternalError(20191103151130ull);
  return *fExpression;
}

void TRPNFunction::RaiseUnsupportedParameter(const IRPNResultPtr& aResult) {
  const int32_t n = aResult ? aResult->GetCount() : 0;
  const std::string value =
      n == 0 ? "null" : n == 1 ? aResult->AsSingleResult()->Description() : "list (" + std::to_string(n) + " values)";
  // Without a result there is no parameter token to point at, so the function itself is reported.
  IRPNToken token = aResult ? aResult->GetRPNToken() : shared_from_this();
  throw EExpressionEvaluationTokenError(token, "Unable to evaluate function \"" + FunctionName() +
                                                   "\". The parameter value \"" + value + "\" is not supported.");
}

void TRPNFunction::RaiseUnsupportedValue(const IRPNSingleResultPtr& aValue) {
  throw EExpressionEvaluationSourceError(aValue->GetSourcePos(),
                                         "Unable to evaluate function \"" + FunctionName() + "\". The parameter value \"" +
                                             aValue->Description() + "\" is not supported.");
}

// Parentheses and separators do their work during loading and are not put into the output, so a
// call to either Evaluate is an internal error.
IRPNResultPtr TRPNTokenParenthesis::Evaluate() { RaiseInternalError(20191102071859ull); }
IRPNResultPtr TRPNFunctionSeparator::Evaluate() { RaiseInternalError(20191104100022ull); }

void TRPNTokenLeftParenthesis::AddToExpressionOrStack(TRPNTokenList&, TRPNTokenList& aReadStack, const IRPNToken&) {
  aReadStack.Add(shared_from_this());
}

// Moves waiting operators to the output until the matching opener is on top. A plain parenthesis
// is then dropped; a function goes to the output first. For "f(1, 2 + 3)" the result is 1 2 3 + f.
void TRPNTokenRightParenthesis::AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                                                       const IRPNToken& aLastToken) {
  for (;;) {
    if (aReadStack.GetCount() == 0) throw EExpressionEvaluationTokenError(shared_from_this(), "Mismatched parentheses.");
    const IRPNToken top = aReadStack.GetI(aReadStack.GetCount() - 1);
    if (top->TokenType() == ttLeftParenthesis) break;
    if (top->TokenType() == ttFunction) {
      auto* f = static_cast<TRPNFunction*>(top.get());
      aExpression.Add(top);
      // Separators have counted all parameters but the last, which is added here. In "f()" the
      // last token is the function itself, so the count stays 0.
      if (aLastToken != top) f->IncParameterCount();
      f->CheckValidParameterCount();
      break;
    }
    aExpression.Add(top);
    aReadStack.DeleteLastTokens(1);
  }
  aReadStack.DeleteLastTokens(1);
}

// Completes the current parameter by writing out its operators, then counts it; the function stays
// on the stack for the next one. A plain parenthesis on top means the separator is not directly
// inside a call, so "f((1, 2))" is refused.
void TRPNFunctionSeparator::AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                                                   const IRPNToken&) {
  for (;;) {
    if (aReadStack.GetCount() == 0)
      throw EExpressionEvaluationTokenError(shared_from_this(), "Invalid character " + Utf16ToUtf8(std::u16string(1, fChar)) + ".");
    const IRPNToken top = aReadStack.GetI(aReadStack.GetCount() - 1);
    if (top->TokenType() == ttFunction) break;
    if (top->TokenType() == ttLeftParenthesis)
      throw EExpressionEvaluationTokenError(shared_from_this(), "Invalid character " + Utf16ToUtf8(std::u16string(1, fChar)) + ".");
    aExpression.Add(top);
    aReadStack.DeleteLastTokens(1);
  }
  static_cast<TRPNFunction*>(aReadStack.GetI(aReadStack.GetCount() - 1).get())->IncParameterCount();
}

// --- registry ---------------------------------------------------------------------

void TRPNFunctionClassDictionary::RegisterFunction(const TFunctionClass& aFunctionClass) {
  // One instance is created just to ask for its name. Registering a name again, in whatever ASCII
  // case, replaces the entry in its old place, so the positions stored in fDict stay valid.
  const std::string key = LowerASCII(aFunctionClass()->FunctionName());
  auto it = fDict.find(key);
  if (it != fDict.end()) {
    fOrder[it->second] = aFunctionClass;
  } else {
    fDict.emplace(key, fOrder.size());
    fOrder.push_back(aFunctionClass);
  }
}

void TRPNFunctionClassDictionary::RegisterFunctions(const std::vector<TFunctionClass>& aFunctionClasses) {
  for (const auto& c : aFunctionClasses) RegisterFunction(c);
}

// Functions of the other dictionary replace those of the same name here, and new ones are added in
// their registration order.
void TRPNFunctionClassDictionary::RegisterFunctions(const TRPNFunctionClassDictionary& aFromDictionary) {
  for (const auto& c : aFromDictionary.fOrder) RegisterFunction(c);
}

// outClass is left as it was when the name is not found.
bool TRPNFunctionClassDictionary::TryGet(std::string_view aName, TFunctionClass& outClass) const {
  auto it = fDict.find(LowerASCII(aName));
  if (it == fDict.end()) return false;
  outClass = fOrder[it->second];
  return true;
}

bool TRPNFunctionClassDictionary::Exists(std::string_view aName) const { return fDict.count(LowerASCII(aName)) != 0; }

const TRPNFunctionClassDictionary::TFunctionClass& TRPNFunctionClassDictionary::GetItem(int32_t aIndex) const {
  // The negative test must come first: cast to size_t, -1 would become a huge number.
  if (aIndex < 0 || size_t(aIndex) >= fOrder.size())
    throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return fOrder[size_t(aIndex)];
}

}  // namespace ovik
