/*
 * Defines what flows through the expression engine: tokens that can be evaluated, and the results
 * they give. Literal values and lists derive from both sides, so Evaluate on them returns the
 * object itself without a copy. Operators and functions use the same token base but compute their
 * result. Consumers read a result through GetCount and GetValue, or reduce it with AsSingleResult
 * and then convert it. Everything relies on shared_from_this, so these objects must be created
 * under a shared_ptr.
 */
#pragma once
// Values, tokens and errors of the expression engine. A result is a list of
// single values; a single value is a result of count one. Tokens and values
// are shared objects: a literal token is its own result.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/exceptions.h"

namespace ovik {

enum TRPNResultType : uint8_t { rtNull, rtNumber, rtString, rtBoolean, rtOther };
enum TRPNTokenType : uint8_t {
  ttOperand, ttOperator, ttLeftParenthesis, ttRightParenthesis, ttFunction, ttFunctionSeparator, ttIgnore
};
enum TRPNTokenAssociativity : uint8_t { asLeftToRight, asRightToLeft };
enum TRPNOperatorSide : uint8_t { osLeft, osRight };
using TRPNOperandSides = uint32_t;  // bit n for TRPNOperatorSide n

// Offsets into the expression text in UTF-16 code units; EndPos exclusive.
struct TRPNSourcePos {
  uint64_t StartPos = 0;
  uint64_t EndPos = 0;
};

class TRPNExpression;
class TRPNToken;
class TRPNTokenList;
class IRPNResult;
class IRPNSingleResult;
class IXMLDOMNodeList;
using IRPNToken = std::shared_ptr<TRPNToken>;
using IRPNResultPtr = std::shared_ptr<IRPNResult>;
using IRPNSingleResultPtr = std::shared_ptr<IRPNSingleResult>;
using IRPNTokenArray = std::vector<IRPNToken>;
using TRPNSingleResultArray = std::vector<IRPNSingleResultPtr>;

// Tokens and results both inherit this virtually, so an object that is both has one position
// interface rather than two ambiguous ones.
class IRPNSourcePos {
public:
  virtual ~IRPNSourcePos() = default;
  virtual TRPNSourcePos GetSourcePos() const = 0;
  virtual void SetSourcePos(const TRPNSourcePos& aSourcePos) = 0;
};

// A result with count 0 is null. AsSingleResult can throw for a longer list, so
// AsSingleResultAllowed is the question to ask first when several values are possible.
class IRPNResult : public virtual IRPNSourcePos {
public:
  virtual IRPNSingleResultPtr AsSingleResult() = 0;
  virtual bool AsSingleResultAllowed() = 0;
  virtual IRPNToken GetRPNToken() = 0;
  virtual bool IsNull() = 0;
  virtual int32_t GetCount() = 0;
  virtual IRPNSingleResultPtr GetValue(int32_t aIndex) = 0;
  // The node-list view of a result, or null. Node lists are asked for on
  // every selected node; a cross-cast through the virtual bases costs far
  // more than this call.
  virtual IXMLDOMNodeList* AsNodeList() noexcept { return nullptr; }
};

class IRPNResultAdd : public virtual IRPNResult {
public:
  // Appends exactly one element, even when the value is a null, whereas AddFrom appends as many
  // elements as the source counts. A TRPNTokenNull thus adds one entry through Add and none
  // through AddFrom.
  virtual void Add(const IRPNSingleResultPtr& aResult) = 0;
  virtual void AddFrom(const IRPNResultPtr& aResult) = 0;
};

// Each conversion has a matching Allowed query. Ask it first where a mismatch is expected, because
// a refused conversion throws.
class IRPNSingleResult : public virtual IRPNResult {
public:
  virtual std::string Description() = 0;
  virtual double AsNumber() = 0;
  virtual bool AsNumberAllowed() = 0;
  virtual std::string AsString() = 0;
  virtual bool AsStringAllowed() = 0;
  virtual bool AsBoolean() = 0;
  virtual bool AsBooleanAllowed() = 0;
  virtual IRPNResultPtr AsResult() = 0;
  virtual TRPNResultType ResultType() = 0;
};

// Base of every token. fExpression is a plain back pointer: the tree never
// outlives its expression.
class TRPNToken : public virtual IRPNSourcePos, public std::enable_shared_from_this<TRPNToken> {
public:
  virtual void ApplyParameters(TRPNTokenList& aParameterStack);
  virtual IRPNResultPtr Evaluate() = 0;
  TRPNSourcePos GetSourcePos() const override { return fSourcePos; }
  void SetSourcePos(const TRPNSourcePos& aSourcePos) override { fSourcePos = aSourcePos; }
  // Stores a borrowed address and takes no ownership. It is virtual so that a token class can
  // react when it is attached to an expression.
  virtual void SetExpression(TRPNExpression* aExpression) { fExpression = aExpression; }
  virtual void AddToExpressionOrStack(TRPNTokenList& aExpression, TRPNTokenList& aReadStack,
                                      const IRPNToken& aLastToken);
  // Operand is the default, so a new token class that plays another part in the syntax has to
  // override this.
  virtual TRPNTokenType TokenType() const { return ttOperand; }
  // Height of the sub-tree below this token, counted while the tree is built.
  uint32_t GetTreeDepth() const { return fTreeDepth; }

protected:
  TRPNExpression* fExpression = nullptr;
  TRPNSourcePos fSourcePos;
  // A token without children has height 1, not 0.
  uint32_t fTreeDepth = 1;
};

// An already computed result as a token.
class TRPNTokenResult : public TRPNToken {
public:
  // Takes the position of the result it wraps; with a null result the position stays 0..0 and
  // Evaluate returns null. Repeated evaluation hands out the same object.
  explicit TRPNTokenResult(IRPNResultPtr aResult);
  IRPNResultPtr Evaluate() override { return fResult; }

private:
  IRPNResultPtr fResult;
};

// Base of single values. All three conversions are refused here, and a subclass that supports one
// must override the conversion and its Allowed query together, or callers that ask first will
// never use it.
class TRPNTokenSingleResult : public TRPNToken, public IRPNSingleResult {
public:
  TRPNSourcePos GetSourcePos() const override { return TRPNToken::GetSourcePos(); }
  void SetSourcePos(const TRPNSourcePos& p) override { TRPNToken::SetSourcePos(p); }
  IRPNResultPtr Evaluate() override { return Self(); }
  int32_t GetCount() override { return 1; }
  double AsNumber() override;
  bool AsNumberAllowed() override { return false; }
  std::string AsString() override;
  bool AsStringAllowed() override { return false; }
  bool AsBoolean() override;
  bool AsBooleanAllowed() override { return false; }
  // The index is ignored, so even a null value returns itself here. Loops must be bounded by
  // GetCount, which is 0 for a null.
  IRPNSingleResultPtr GetValue(int32_t) override { return Self(); }
  IRPNSingleResultPtr AsSingleResult() override { return Self(); }
  IRPNResultPtr AsResult() override { return Self(); }
  IRPNToken GetRPNToken() override { return shared_from_this(); }
  bool AsSingleResultAllowed() override { return GetCount() == 1; }
  bool IsNull() override { return GetCount() == 0; }

protected:
  IRPNSingleResultPtr Self() {
    // Shares the existing owner but points at the IRPNSingleResult part of the object, without a
    // run-time cast. Making a new shared_ptr from the bare this pointer would create a second
    // owner and delete the object twice.
    return IRPNSingleResultPtr(shared_from_this(), static_cast<IRPNSingleResult*>(this));
  }
};

// A single value that counts as zero elements, so appending it to a list with AddFrom adds
// nothing. Its conversions still throw, with "null" in the message.
class TRPNTokenNull : public TRPNTokenSingleResult {
public:
  std::string Description() override { return "null"; }
  int32_t GetCount() override { return 0; }
  TRPNResultType ResultType() override { return rtNull; }
};

// The null that operators and functions return: converts without error.
class TRPNResultNull : public TRPNTokenNull {
public:
  // The conversions give 0, an empty string and false, yet ResultType stays rtNull and the count
  // stays 0, so code can still tell this from a real zero or false.
  bool AsNumberAllowed() override { return true; }
  bool AsStringAllowed() override { return true; }
  bool AsBooleanAllowed() override { return true; }
  double AsNumber() override { return 0; }
  std::string AsString() override { return {}; }
  bool AsBoolean() override { return false; }
};

class TRPNTokenCustomNumberResult : public TRPNTokenSingleResult {
public:
  TRPNResultType ResultType() override { return rtNumber; }
  bool AsNumberAllowed() override { return true; }
  std::string Description() override;
};

class TRPNTokenNumber : public TRPNTokenCustomNumberResult {
public:
  explicit TRPNTokenNumber(double aValue) : fValue(aValue) {}
  double AsNumber() override { return fValue; }

private:
  double fValue;
};

// Description reads AsBoolean, so a concrete class must override AsBoolean; the inherited one
// calls Description for its message and the pair would recurse. The string base below has the same
// rule for AsString.
class TRPNTokenCustomBooleanResult : public TRPNTokenSingleResult {
public:
  TRPNResultType ResultType() override { return rtBoolean; }
  bool AsBooleanAllowed() override { return true; }
  std::string Description() override { return AsBoolean() ? "true" : "false"; }
};

class TRPNTokenBoolean : public TRPNTokenCustomBooleanResult {
public:
  explicit TRPNTokenBoolean(bool aValue) : fValue(aValue) {}
  bool AsBoolean() override { return fValue; }

private:
  bool fValue;
};

// A string does not turn into a number by itself: for "12", AsNumberAllowed is false and AsNumber
// throws, quoting the text as the description.
class TRPNTokenCustomStringResult : public TRPNTokenSingleResult {
public:
  TRPNResultType ResultType() override { return rtString; }
  bool AsStringAllowed() override { return true; }
  std::string Description() override { return AsString(); }
};

class TRPNTokenString : public TRPNTokenCustomStringResult {
public:
  explicit TRPNTokenString(std::string aValue) : fValue(std::move(aValue)) {}
  std::string AsString() override { return fValue; }

private:
  std::string fValue;
};

// A list value.
class TRPNTokenAbstractResult : public TRPNToken, public virtual IRPNResult {
public:
  TRPNSourcePos GetSourcePos() const override { return TRPNToken::GetSourcePos(); }
  void SetSourcePos(const TRPNSourcePos& p) override { TRPNToken::SetSourcePos(p); }
  // TRPNToken and IRPNResult are separate bases, so the token pointer needs a run-time cross-cast.
  // The returned pointer shares ownership with the token.
  IRPNResultPtr Evaluate() override { return std::dynamic_pointer_cast<IRPNResult>(shared_from_this()); }
  IRPNToken GetRPNToken() override { return shared_from_this(); }
  bool IsNull() override { return GetCount() == 0; }
  // An empty list is allowed as well as a list of one, because AsSingleResult turns it into a null
  // value.
  bool AsSingleResultAllowed() override { return GetCount() < 2; }
  IRPNSingleResultPtr AsSingleResult() override;
};

// Both bases inherit IRPNResult virtually, so the array has a single IRPNResult part and one set
// of overrides serves both. Since Evaluate returns the array itself, values added later are
// visible to everyone holding that result.
class TRPNTokenResultArray : public TRPNTokenAbstractResult, public IRPNResultAdd {
public:
  explicit TRPNTokenResultArray(TRPNSingleResultArray aValues = {}) : fValues(std::move(aValues)) {}
  void Add(const IRPNSingleResultPtr& aResult) override { fValues.push_back(aResult); }
  void AddFrom(const IRPNResultPtr& aResult) override;
  int32_t GetCount() override { return int32_t(fValues.size()); }
  IRPNSingleResultPtr GetValue(int32_t aIndex) override;

private:
  TRPNSingleResultArray fValues;
};

// Ordered list of tokens: the output, the read stack and the parameter stack.
class TRPNTokenList {
public:
  void Add(const IRPNToken& aToken) { fList.push_back(aToken); }
  void Delete(int32_t aIndex);
  void DeleteLastTokens(int32_t aCount);
  // Returns a reference into the vector. Adding or deleting tokens can invalidate it, so copy the
  // pointer before changing the list if the token is still needed.
  const IRPNToken& GetI(int32_t aIndex) const;
  int32_t GetCount() const { return int32_t(fList.size()); }
  void Clear();

private:
  std::vector<IRPNToken> fList;
};

// Lets a handler find the offending text without knowing whether the error came from a bare
// position or from a token.
class EExpressionEvaluationCustomError : public Exception {
public:
  using Exception::Exception;
  virtual TRPNSourcePos GetSourcePos() const = 0;
  const char* ClassName() const noexcept override { return "EExpressionEvaluationCustomError"; }
};

class EExpressionEvaluationSourceError : public EExpressionEvaluationCustomError {
public:
  EExpressionEvaluationSourceError(const TRPNSourcePos& aSourcePos, std::string aMessage)
      : EExpressionEvaluationCustomError(std::move(aMessage)), fSourcePos(aSourcePos) {}
  TRPNSourcePos GetSourcePos() const override { return fSourcePos; }
  const char* ClassName() const noexcept override { return "EExpressionEvaluationSourceError"; }

private:
  TRPNSourcePos fSourcePos;
};

// Keeps its token alive while the exception travels, even if the tree is released meanwhile. The
// position is read from the token when asked for, not when thrown, and a missing token gives 0..0.
class EExpressionEvaluationTokenError : public EExpressionEvaluationCustomError {
public:
  EExpressionEvaluationTokenError(IRPNToken aRPNToken, std::string aMessage)
      : EExpressionEvaluationCustomError(std::move(aMessage)), fRPNToken(std::move(aRPNToken)) {}
  TRPNSourcePos GetSourcePos() const override { return fRPNToken ? fRPNToken->GetSourcePos() : TRPNSourcePos{}; }
  const char* ClassName() const noexcept override { return "EExpressionEvaluationTokenError"; }

private:
  IRPNToken fRPNToken;
};

// Stands apart from the evaluation errors, so a handler for EExpressionEvaluationCustomError does
// not catch it.
OVIK_DECLARE_EXCEPTION(EInternalException, Exception);
// "Internal error NNNNNNNNNNNNNN".
[[noreturn]] void RaiseInternalError(uint64_t aPlace);

// The span covering every given token (0..0 for none).
TRPNSourcePos CombineSourcePos(const IRPNTokenArray& aTokens);
// The text between the two offsets, at most 1,024 code units.
std::string SourceText(const TRPNSourcePos& aSourcePos, std::u16string_view aText);
// The span of the lexeme at aPosition, at least one code unit long.
TRPNSourcePos UnknownTokenSourcePos(std::u16string_view aText, uint64_t aPosition);

}  // namespace ovik
