#include "xmldoc/expr/xpath_operators.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rtl/text.h"
#include "xmldoc/text/xml_utils.h"

namespace ovik {

namespace {

bool IsWordChar(char16_t c) { return IsNameChar(c); }

bool EqualsIgnoreCase(std::u16string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char16_t c = a[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != char16_t(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

int CompareValue(double x, double y) {
  if (TRPNTokenDefaultOperator::SameValue(x, y)) return 0;
  return x < y ? -1 : 1;
}

}  // namespace

// --- conversions -------------------------------------------------------------------

std::string XPathBoolToStr(bool b) { return b ? "true" : "false"; }

std::string XPathNumberToStr(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (x == 0) return "0";
  // Shortest digits that read back to the same double, then written out
  // without an exponent.
  char buf[64];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  std::string s(buf);
  const bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  const size_t e = s.find('e');
  const int exp = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(size_t(-point), '0') + digits;
  } else if (size_t(point) >= digits.size()) {
    out = digits + std::string(size_t(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  }
  return neg ? "-" + out : out;
}

static double XPathStringToNumber(const std::string& s) {
  // Optional white space, optional minus, digits with at most one point.
  size_t i = 0, n = s.size();
  auto ws = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < n && ws(s[i])) ++i;
  while (n > i && ws(s[n - 1])) --n;
  size_t j = i;
  if (j < n && s[j] == '-') ++j;
  size_t digits = 0, points = 0;
  for (size_t k = j; k < n; ++k) {
    if (s[k] >= '0' && s[k] <= '9') ++digits;
    else if (s[k] == '.' && points == 0) ++points;
    else return std::nan("");
  }
  if (digits == 0) return std::nan("");
  return std::strtod(s.substr(i, n - i).c_str(), nullptr);
}

std::string XPathResultToString(const IRPNResultPtr& aResult) {
  if (!aResult || aResult->IsNull()) return {};
  const IRPNSingleResultPtr v = aResult->GetValue(0);
  switch (v->ResultType()) {
    case rtNumber: return XPathNumberToStr(v->AsNumber());
    case rtBoolean: return XPathBoolToStr(v->AsBoolean());
    default: break;
  }
  if (v->AsStringAllowed()) return v->AsString();
  if (v->AsBooleanAllowed()) return XPathBoolToStr(v->AsBoolean());
  if (v->AsNumberAllowed()) return XPathNumberToStr(v->AsNumber());
  return v->AsString();
}

double XPathResultToNumber(const IRPNResultPtr& aResult) {
  if (!aResult || aResult->IsNull()) return std::nan("");
  const IRPNSingleResultPtr v = aResult->GetValue(0);
  switch (v->ResultType()) {
    case rtNumber: return v->AsNumber();
    case rtBoolean: return v->AsBoolean() ? 1 : 0;
    default: break;
  }
  return XPathStringToNumber(XPathResultToString(aResult));
}

bool XPathResultToBoolean(const IRPNResultPtr& aResult) {
  if (!aResult || aResult->IsNull()) return false;
  if (aResult->GetCount() > 1) return true;
  const IRPNSingleResultPtr v = aResult->GetValue(0);
  if (v->AsBooleanAllowed()) return v->AsBoolean();
  if (v->AsNumberAllowed()) {
    const double n = v->AsNumber();
    return !std::isnan(n) && !TRPNTokenDefaultOperator::SameValue(n, 0);
  }
  if (v->AsStringAllowed()) return !v->AsString().empty();
  return v->AsBoolean();
}

// --- operators -----------------------------------------------------------------------

bool TRPNTokenOperator::LoadFromPChar(std::u16string_view aText, size_t& ioPos, bool aExpressionStart) {
  if (ioPos >= aText.size()) return false;
  const char16_t c = aText[ioPos];
  const char16_t next = ioPos + 1 < aText.size() ? aText[ioPos + 1] : 0;
  if (aExpressionStart) {
    if (c != u'+' && c != u'-') return false;
    fOperator = c == u'+' ? opSignPositive : opSignNegative;
    ++ioPos;
    return true;
  }
  size_t len = 1;
  switch (c) {
    case u'=': fOperator = opEqual; break;
    case u'!':
      if (next != u'=') return false;
      fOperator = opNotEqual;
      len = 2;
      break;
    case u'<': fOperator = next == u'=' ? (len = 2, opLessOrEqual) : opLessThan; break;
    case u'>': fOperator = next == u'=' ? (len = 2, opGreaterOrEqual) : opGreaterThan; break;
    case u'+': fOperator = opAdd; break;
    case u'-': fOperator = opSubtract; break;
    case u'*': fOperator = opMultiply; break;
    default: {
      size_t end = ioPos;
      while (end < aText.size() && IsWordChar(aText[end])) ++end;
      const std::u16string_view word = aText.substr(ioPos, end - ioPos);
      if (EqualsIgnoreCase(word, "div")) fOperator = opDivide;
      else if (EqualsIgnoreCase(word, "and")) fOperator = opAnd;
      else if (EqualsIgnoreCase(word, "or")) fOperator = opOr;
      else return false;
      len = word.size();
    }
  }
  ioPos += len;
  return true;
}

IRPNSingleResultPtr TRPNTokenOperator::NaNResult() {
  if (fOperator == opNotEqual) return Expression().CreateBooleanToken(true);
  return TRPNTokenDefaultOperator::NaNResult();
}

IRPNResultPtr TRPNTokenOperator::EvaluateResults(const IRPNResultPtr& aLeft, const IRPNResultPtr& aRight) {
  if (!aLeft || !aRight || aLeft->IsNull() || aRight->IsNull()) return NullResult();
  if (fOperator < opEqual || fOperator > opNotEqual || (aLeft->GetCount() < 2 && aRight->GetCount() < 2))
    return TRPNTokenDefaultOperator::EvaluateResults(aLeft, aRight);
  bool any = false;
  for (int32_t i = 0; i < aLeft->GetCount(); ++i)
    for (int32_t j = 0; j < aRight->GetCount(); ++j) {
      const IRPNSingleResultPtr r = EvaluatePair(aLeft->GetValue(i), aRight->GetValue(j));
      if (r->ResultType() != rtBoolean) RaiseInternalError(20230326083138ull);
      any = r->AsBoolean() || any;
    }
  return Expression().CreateBooleanToken(any);
}

IRPNSingleResultPtr TRPNTokenOperator::EvaluateValues(const IRPNSingleResultPtr& aLeft,
                                                      const IRPNSingleResultPtr& aRight) {
  TRPNExpression& e = Expression();
  const IRPNResultPtr l = aLeft->AsResult(), r = aRight->AsResult();
  switch (fOperator) {
    case opAdd: case opSubtract: case opMultiply: case opDivide:
      return Calculate(e.CreateNumberToken(XPathResultToNumber(l)), e.CreateNumberToken(XPathResultToNumber(r)));
    case opLessThan: return e.CreateBooleanToken(CompareValue(XPathResultToNumber(l), XPathResultToNumber(r)) < 0);
    case opGreaterThan: return e.CreateBooleanToken(CompareValue(XPathResultToNumber(l), XPathResultToNumber(r)) > 0);
    case opLessOrEqual: return e.CreateBooleanToken(CompareValue(XPathResultToNumber(l), XPathResultToNumber(r)) <= 0);
    case opGreaterOrEqual:
      return e.CreateBooleanToken(CompareValue(XPathResultToNumber(l), XPathResultToNumber(r)) >= 0);
    case opEqual:
    case opNotEqual: {
      bool eq;
      if (aLeft->ResultType() == rtBoolean || aRight->ResultType() == rtBoolean)
        eq = XPathResultToBoolean(l) == XPathResultToBoolean(r);
      else if (aLeft->ResultType() == rtNumber || aRight->ResultType() == rtNumber)
        eq = CompareValue(XPathResultToNumber(l), XPathResultToNumber(r)) == 0;
      else
        // Equality is by code units; collation belongs to ordering only.
        eq = XPathResultToString(l) == XPathResultToString(r);
      return e.CreateBooleanToken(eq == (fOperator == opEqual));
    }
    case opAnd: case opOr: RaiseInternalError(20230803113731ull);
    default: RaiseInternalError(20230803104736ull);
  }
}

IRPNResultPtr TRPNTokenOperator::EvaluateLogical(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand) {
  if (fOperator != opAnd && fOperator != opOr)
    RaiseInternalError(fOperator < opAnd ? 20230904190701ull : 20230904190808ull);
  const bool left = XPathResultToBoolean(aLeft);
  if (fOperator == opAnd && !left) return Expression().CreateBooleanToken(false);
  if (fOperator == opOr && left) return Expression().CreateBooleanToken(true);
  return Expression().CreateBooleanToken(XPathResultToBoolean(aRightOperand->Evaluate()));
}

// --- expression ------------------------------------------------------------------------

TXPathRPNExpression::TXPathRPNExpression(const TRPNFunctionClassDictionary* aFunctionClasses)
    : TRPNExpression(aFunctionClasses) {}

bool TXPathRPNExpression::IsExpressionStart(const IRPNToken& aLastToken) {
  return TRPNExpression::IsExpressionStart(aLastToken) || (aLastToken && aLastToken->TokenType() == ttOperator);
}

IRPNToken TXPathRPNExpression::ReadToken(std::u16string_view aText, size_t& ioPos, const IRPNToken& aLastToken) {
  const size_t start = ioPos;
  auto op = std::make_shared<TRPNTokenOperator>();
  if (op->LoadFromPChar(aText, ioPos, IsExpressionStart(aLastToken))) return op;
  ioPos = start;
  const char16_t c = aText[ioPos];
  if (c == u'"' || c == u'\'') {
    std::u16string value;
    size_t i = ioPos + 1;
    for (;;) {
      if (i >= aText.size())
        throw EExpressionEvaluationSourceError({ioPos, aText.size()}, "Unterminated string literal");
      if (aText[i] == c) {
        if (i + 1 < aText.size() && aText[i + 1] == c) {
          value += c;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value += aText[i++];
    }
    ioPos = i;
    return CreateStringToken(Utf16ToUtf8(value))->GetRPNToken();
  }
  return TRPNExpression::ReadToken(aText, ioPos, aLastToken);
}

}  // namespace ovik
