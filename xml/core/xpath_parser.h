#pragma once
// XPath 1.0 expression trees and their parser.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovik {

// Longest expression text and deepest nesting the parser accepts.
constexpr size_t XPathMaxExpressionLength = 65536;
constexpr int32_t XPathMaxNestingDepth = 256;

// Kinds of tree node.
enum : uint8_t {
  xpkUnion = 1,
  xpkPath = 2,           // filter expression, then a relative location path
  xpkFilter = 3,         // primary expression, then predicates
  xpkAbsolutePath = 4,   // steps
  xpkRelativePath = 5,   // steps
  xpkStep = 6,           // predicates as children
  xpkOr = 8,
  xpkAnd = 9,
  xpkEquality = 10,      // two operands, FOperator 0 "=" 1 "!="
  xpkRelational = 11,    // 0 "<" 1 ">" 2 "<=" 3 ">="
  xpkAdditive = 12,      // 0 "+" 1 "-"
  xpkMultiplicative = 13,  // 0 "*" 1 "div" 2 "mod"
  xpkUnary = 14,
  xpkVariable = 16,
  xpkLiteral = 17,
  xpkNumber = 18,
  xpkFunctionCall = 19
};

// Axes in alphabetical order of their names.
enum : uint8_t {
  xpaAncestor,
  xpaAncestorOrSelf,
  xpaAttribute,
  xpaChild,
  xpaDescendant,
  xpaDescendantOrSelf,
  xpaFollowing,
  xpaFollowingSibling,
  xpaNamespace,
  xpaParent,
  xpaPreceding,
  xpaPrecedingSibling,
  xpaSelf
};

// Node tests.
enum : uint8_t { xptName, xptComment, xptText, xptProcessingInstruction, xptNode };

class TElXPathNode {
public:
  explicit TElXPathNode(uint8_t kind) : FKind(kind) {}
  uint8_t FKind;
  uint8_t FOperator = 0;
  uint8_t FAxis = xpaSelf;
  uint8_t FNodeTest = xptNode;
  std::string FPrefix;     // name-test, variable and function prefix
  std::string FLocalName;  // name-test local name or "*", variable and function name
  std::string FValue;      // literal text; processing-instruction target
  double FNumber = 0;      // number literal
  std::vector<std::unique_ptr<TElXPathNode>> FChildren;
};

// Value of an XPath Number text (digits with at most one point), read
// without regard to the locale.
double XPathParseDecimal(const std::string& digits);

// Parses an expression; syntax errors, and texts over the size and nesting
// limits, raise EElXMLPathError.
std::unique_ptr<TElXPathNode> ParseXPathExpression(const std::string& text);

}  // namespace ovik
