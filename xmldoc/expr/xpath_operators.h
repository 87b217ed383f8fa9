#pragma once
// The XPath flavour of the expression engine for value expressions: the
// operator lexemes, literals with doubled quotes, XPath comparison rules and
// the value functions.
#include "xmldoc/expr/rpn_expression.h"

namespace ovik {

class TRPNTokenOperator : public TRPNTokenDefaultOperator {
public:
  TRPNTokenOperator() : TRPNTokenDefaultOperator(opAdd) {}
  // Reads one operator lexeme at ioPos; at an expression start only the signs.
  bool LoadFromPChar(std::u16string_view aText, size_t& ioPos, bool aExpressionStart);
  IRPNSingleResultPtr EvaluateValues(const IRPNSingleResultPtr& aLeft, const IRPNSingleResultPtr& aRight) override;
  IRPNResultPtr EvaluateResults(const IRPNResultPtr& aLeft, const IRPNResultPtr& aRight) override;
  IRPNResultPtr EvaluateLogical(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand) override;

protected:
  // NaN equals nothing, so "!=" with a NaN side holds.
  IRPNSingleResultPtr NaNResult() override;
};

class TXPathRPNExpression : public TRPNExpression {
public:
  explicit TXPathRPNExpression(const TRPNFunctionClassDictionary* aFunctionClasses);

protected:
  IRPNToken ReadToken(std::u16string_view aText, size_t& ioPos, const IRPNToken& aLastToken) override;
  bool IsExpressionStart(const IRPNToken& aLastToken) override;
};

// XPath text of a number: NaN, Infinity, -Infinity, else the shortest
// decimal form without exponent; negative zero is "0".
std::string XPathNumberToStr(double x);
std::string XPathBoolToStr(bool b);
// The XPath conversions of one result.
std::string XPathResultToString(const IRPNResultPtr& aResult);
double XPathResultToNumber(const IRPNResultPtr& aResult);
bool XPathResultToBoolean(const IRPNResultPtr& aResult);

// The value functions: boolean, ceiling, concat, false, floor, not, number,
// string, string-length, true, and those RegisterXPathStringFunctions adds.
const TRPNFunctionClassDictionary& XPathValueFunctionClasses();
// choose, contains, function-available, normalize-space, replace, round,
// starts-with, string-join, substring, substring-after, substring-before,
// translate.
void RegisterXPathStringFunctions(TRPNFunctionClassDictionary& aDictionary);
// The text with leading and trailing white space removed and inner runs
// of it made one space, as normalize-space() gives it.
std::string XPathNormalizeSpace(const std::string& aText);

}  // namespace ovik
