/*
 * Turns expression text into a tree of tokens and evaluates it from the root. TRPNExpression holds
 * the tree and creates value and function tokens, while operators, functions, parentheses and
 * separators each place themselves between output and read stack through AddToExpressionOrStack.
 * ApplyParameters then works on a parameter stack to link the tree, and Evaluate runs over the
 * linked tokens. Before a load there is no root to evaluate. Mathematical errors have a list on
 * the expression, separate from the exceptions that the token classes raise.
 */
#pragma once
// Infix expressions: a tokenizer with sequence rules, a shunting-yard pass
// to reverse Polish order, a tree built from it, and evaluation of the tree.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "xmldoc/expr/rpn_results.h"

namespace ovik {

// A sign is a separate value from the addition or subtraction written with the same character, so
// the token itself records which was meant.
enum TRPNTokenDefaultOperatorType : uint8_t {
  opAdd, opSubtract, opMultiply, opDivide, opEqual, opLessThan, opGreaterThan, opLessOrEqual,
  opGreaterOrEqual, opNotEqual, opAnd, opOr, opNot, opSignPositive, opSignNegative
};
// "opAdd" gives "Add".
std::string OperatorTypeName(TRPNTokenDefaultOperatorType aOperator);

// Evaluation recurses over the tree, so its height and the text are bounded.
constexpr uint32_t kMaxExpressionDepth = 1000;
// The value is 1,048,576. With at least one character per token, list sizes stay far inside the
// int32_t that TRPNTokenList::GetCount casts to.
constexpr size_t kMaxExpressionLength = 1u << 20;

class TRPNFunction;
class TRPNFunctionClassDictionary;

// Token and Values are shared pointers, so an entry keeps them alive after the tree has gone. The
// token's plain pointer to its expression gives no such guarantee.
struct TRPNMathError {
  std::string ErrorType;
  std::string Msg;
  IRPNToken Token;
  TRPNSingleResultArray Values;
};

// Not copyable, because tokens point back to one expression by address: a copied root would lead
// to tokens that still refer to the first object.
class TRPNExpression {
public:
  explicit TRPNExpression(const TRPNFunctionClassDictionary* aFunctionClasses = nullptr)
      : fFunctionClasses(aFunctionClasses) {}
  virtual ~TRPNExpression();
  TRPNExpression(const TRPNExpression&) = delete;
  TRPNExpression& operator=(const TRPNExpression&) = delete;

  // Token positions count UTF-16 units, not bytes of S. After an é, two bytes in UTF-8 but one
  // unit in UTF-16, the two offsets differ by one.
  void LoadFromString(std::string_view S, char16_t aStopAtChar = 0);
  // Parses from ioPos in aText; ioPos is left on the character where parsing stopped.
  void LoadFromPChar(std::u16string_view aText, size_t& ioPos, char16_t aStopAtChar = 0);
  IRPNResultPtr Evaluate();
  void Clear();
  // Empties the error list and leaves the tree alone, so the same expression can be evaluated
  // again with a fresh list.
  void ClearMathErrors() { fMathErrors.clear(); }
  void AddMathError(std::string aType, std::string aMsg, IRPNToken aToken, TRPNSingleResultArray aValues);
  const TRPNMathError& GetMathErrors(int32_t aIndex) const;
  int32_t GetMathErrorCount() const { return int32_t(fMathErrors.size()); }
  bool FunctionAvailable(std::string_view aFunctionName) const;
  // The top of the compiled tree; none before a load.
  const IRPNToken& GetRootToken() const { return fToken; }
  std::shared_ptr<TRPNFunction> CreateFunction(std::string_view aName) const;

  // These three are virtual so that a subclass can supply its own value classes for results.
  virtual IRPNSingleResultPtr CreateBooleanToken(bool aValue);
  virtual IRPNSingleResultPtr CreateStringToken(std::string aValue);
  virtual IRPNSingleResultPtr CreateNumberToken(double aValue);

protected:
  // Reads one token at ioPos; none when nothing fits (ioPos unchanged).
  virtual IRPNToken ReadToken(std::u16string_view aText, size_t& ioPos, const IRPNToken& aLastToken);
  virtual bool TokenCanFollow(const IRPNToken& aToken, const IRPNToken& aLastToken);
  virtual bool IsExpressionStart(const IRPNToken& aLastToken);
  virtual IRPNToken CreateLeftParenthesisToken();
  virtual IRPNToken CreateRightParenthesisToken();
  virtual IRPNToken CreateFunctionSeparatorToken(char16_t aChar);

  // Tokenizer pieces a subclass reuses.
  IRPNToken ReadNumber(std::u16string_view aText, size_t& ioPos);
  IRPNToken ReadFunctionCall(std::u16string_view aText, size_t& ioPos);

private:
  // Ownership runs downward from this root through shared pointers; the way back is a plain
  // pointer, so no ownership cycle keeps the tree alive.
  IRPNToken fToken;
  // Borrowed, and null by default. The dictionary has to outlive its use by this expression.
  const TRPNFunctionClassDictionary* fFunctionClasses;
  std::vector<TRPNMathError> fMathErrors;
};

class TRPNTokenCustomOperator : public TRPNToken {
public:
  void ApplyParameters(TRPNTokenList& aParameterStack) override;
  IRPNResultPtr Evaluate() override;
  void AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                              const IRPNToken& aLastToken) override;
  TRPNTokenType TokenType() const override { return ttOperator; }
  virtual int32_t ParameterCount() const { return 2; }
  virtual IRPNResultPtr EvaluateUnary(const IRPNResultPtr& aOperand);
  // The right side arrives as a token, not a result, so an implementation can look at the left
  // value first. With false on the left of an And, the outcome is known without evaluating the
  // right.
  virtual IRPNResultPtr EvaluateBinary(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand);
  virtual std::string OperatorName() const = 0;
  virtual TRPNTokenAssociativity Associativity() const {
    // Two-operand operators group from the left: 8 - 3 - 2 is (8 - 3) - 2 = 3. Others group from
    // the right, so in "- - 3" the inner sign binds to the 3 first.
    return ParameterCount() != 2 ? asRightToLeft : asLeftToRight;
  }
  virtual int32_t Precedence() const = 0;
  virtual TRPNOperandSides OperandSides() const {
    // Two operands give 1 | 2 = 3, both sides. Any other count gives 2, an operand on the right
    // only, which suits a prefix operator; a postfix one has to override this.
    return ParameterCount() == 2 ? (1u << osLeft) | (1u << osRight) : (1u << osRight);
  }

protected:
  // When the last reference to an operator goes, its operands are released from inside its
  // destructor, one nested call per tree level, so the height of the tree bounds stack use here
  // too.
  IRPNToken fLeftOperand, fRightOperand;
};

class TRPNTokenDefaultOperator : public TRPNTokenCustomOperator {
public:
  explicit TRPNTokenDefaultOperator(TRPNTokenDefaultOperatorType aOperator) : fOperator(aOperator) {}
  TRPNTokenDefaultOperatorType GetOperator() const { return fOperator; }
  int32_t ParameterCount() const override;
  int32_t Precedence() const override { return OperatorPrecedence(fOperator); }
  std::string OperatorName() const override { return OperatorTypeName(fOperator); }
  IRPNResultPtr EvaluateUnary(const IRPNResultPtr& aOperand) override;
  IRPNResultPtr EvaluateBinary(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand) override;
  // The three levels differ in what is already computed: EvaluateLogical gets the right side
  // unevaluated, EvaluateResults gets two whole results, and EvaluateValues gets one single value
  // from each side.
  virtual IRPNSingleResultPtr EvaluateValues(const IRPNSingleResultPtr& aLeft, const IRPNSingleResultPtr& aRight);
  virtual IRPNResultPtr EvaluateResults(const IRPNResultPtr& aLeft, const IRPNResultPtr& aRight);
  virtual IRPNResultPtr EvaluateLogical(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand);
  static int32_t OperatorPrecedence(TRPNTokenDefaultOperatorType aOperator);
  // |a - b| <= max(min(|a|, |b|) * 1e-12, 1e-12).
  static bool SameValue(double a, double b);

protected:
  IRPNSingleResultPtr NullResult();
  virtual IRPNSingleResultPtr NaNResult();
  IRPNSingleResultPtr EvaluatePair(const IRPNSingleResultPtr& aLeft, const IRPNSingleResultPtr& aRight);
  IRPNSingleResultPtr Calculate(const IRPNSingleResultPtr& aLeft, const IRPNSingleResultPtr& aRight);
  [[noreturn]] void RaiseInvalidValue(const IRPNSingleResultPtr& aValue);
  [[noreturn]] void RaiseIncompatibleValues(const IRPNSingleResultPtr& aLeft, const IRPNSingleResultPtr& aRight);
  // fExpression starts as null, so SetExpression has to run before code that relies on this
  // reference.
  TRPNExpression& Expression();

  TRPNTokenDefaultOperatorType fOperator;
};

class TRPNFunction : public TRPNToken {
public:
  void ApplyParameters(TRPNTokenList& aParameterStack) override;
  IRPNResultPtr Evaluate() override;
  void AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                              const IRPNToken& aLastToken) override;
  TRPNTokenType TokenType() const override { return ttFunction; }
  void IncParameterCount() { ++fParameterCount; }
  void CheckValidParameterCount();
  virtual bool ValidParameterCount() const { return fParameterCount == 1; }
  // Parameters are passed as tokens, so an implementation chooses which ones to evaluate, in what
  // order and how often.
  virtual IRPNResultPtr EvaluateFunction(const IRPNTokenArray& aParameters) = 0;
  virtual std::string FunctionName() const = 0;

protected:
  [[noreturn]] void RaiseUnsupportedParameter(const IRPNResultPtr& aResult);
  [[noreturn]] void RaiseUnsupportedValue(const IRPNSingleResultPtr& aValue);
  TRPNExpression& Expression();

  // Raised one at a time by IncParameterCount. Unless ValidParameterCount is overridden, 1 is the
  // sole accepted count; 0 and 2 both fail.
  int32_t fParameterCount = 0;
  IRPNTokenArray fEvaluateParameters;
};

class TRPNTokenParenthesis : public TRPNToken {
public:
  // Leaves the stack untouched, unlike the base version, which would push the parenthesis as if it
  // were an operand.
  void ApplyParameters(TRPNTokenList&) override {}
  IRPNResultPtr Evaluate() override;
};
class TRPNTokenLeftParenthesis : public TRPNTokenParenthesis {
public:
  void AddToExpressionOrStack(TRPNTokenList&, TRPNTokenList& aReadStack, const IRPNToken&) override;
  TRPNTokenType TokenType() const override { return ttLeftParenthesis; }
};
class TRPNTokenRightParenthesis : public TRPNTokenParenthesis {
public:
  void AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                              const IRPNToken& aLastToken) override;
  TRPNTokenType TokenType() const override { return ttRightParenthesis; }
};
class TRPNFunctionSeparator : public TRPNToken {
public:
  explicit TRPNFunctionSeparator(char16_t aChar) : fChar(aChar) {}
  void ApplyParameters(TRPNTokenList&) override {}
  IRPNResultPtr Evaluate() override;
  void AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                              const IRPNToken& aLastToken) override;
  TRPNTokenType TokenType() const override { return ttFunctionSeparator; }

private:
  char16_t fChar;
};

// Function name (case-insensitive) to a factory of its token class.
class TRPNFunctionClassDictionary {
public:
  using TFunctionClass = std::function<std::shared_ptr<TRPNFunction>()>;
  // No name is passed in; FunctionName on a token made by the factory is what can supply it.
  void RegisterFunction(const TFunctionClass& aFunctionClass);
  template <class T>
  void RegisterFunction() {
    // T needs a default constructor and TRPNFunction as a base. Creation through make_shared
    // matters because tokens call shared_from_this.
    RegisterFunction([] { return std::make_shared<T>(); });
  }
  void RegisterFunctions(const std::vector<TFunctionClass>& aFunctionClasses);
  void RegisterFunctions(const TRPNFunctionClassDictionary& aFromDictionary);
  bool TryGet(std::string_view aName, TFunctionClass& outClass) const;
  bool Exists(std::string_view aName) const;
  int32_t GetCount() const { return int32_t(fOrder.size()); }
  const TFunctionClass& GetItem(int32_t aIndex) const;

private:
  // Holds an index rather than a pointer, since fOrder may move its elements when it grows. Keys
  // compare byte for byte, so a name must be lowered before the lookup.
  std::map<std::string, size_t> fDict;  // lower-case name -> index in fOrder
  std::vector<TFunctionClass> fOrder;
};

}  // namespace ovik
