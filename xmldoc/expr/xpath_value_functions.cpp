// The XPath functions that need no context node.
#include <cmath>

#include "rtl/text.h"
#include "xmldoc/expr/xpath_operators.h"

namespace ovik {

namespace {

class TXPathValueFunction : public TRPNFunction {
protected:
  IRPNResultPtr Number(double v) { return Expression().CreateNumberToken(v); }
  IRPNResultPtr Boolean(bool v) { return Expression().CreateBooleanToken(v); }
  IRPNResultPtr String(std::string v) { return Expression().CreateStringToken(std::move(v)); }
};

template <int N>
class TFixedArity : public TXPathValueFunction {
public:
  bool ValidParameterCount() const override { return fParameterCount == N; }
};

class TRPNFunctionBoolean : public TFixedArity<1> {
public:
  std::string FunctionName() const override { return "boolean"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Boolean(XPathResultToBoolean(p[0]->Evaluate()));
  }
};

class TRPNFunctionNot : public TFixedArity<1> {
public:
  std::string FunctionName() const override { return "not"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Boolean(!XPathResultToBoolean(p[0]->Evaluate()));
  }
};

class TRPNFunctionTrue : public TFixedArity<0> {
public:
  std::string FunctionName() const override { return "true"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray&) override { return Boolean(true); }
};

class TRPNFunctionFalse : public TFixedArity<0> {
public:
  std::string FunctionName() const override { return "false"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray&) override { return Boolean(false); }
};

class TRPNFunctionNumber : public TFixedArity<1> {
public:
  std::string FunctionName() const override { return "number"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Number(XPathResultToNumber(p[0]->Evaluate()));
  }
};

class TRPNFunctionString : public TFixedArity<1> {
public:
  std::string FunctionName() const override { return "string"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return String(XPathResultToString(p[0]->Evaluate()));
  }
};

class TRPNFunctionStringLength : public TFixedArity<1> {
public:
  std::string FunctionName() const override { return "string-length"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    // Counted in UTF-16 code units.
    return Number(double(Utf8ToUtf16(XPathResultToString(p[0]->Evaluate())).size()));
  }
};

class TRPNFunctionConcat : public TXPathValueFunction {
public:
  std::string FunctionName() const override { return "concat"; }
  bool ValidParameterCount() const override { return true; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    std::string s;
    for (const auto& t : p) s += XPathResultToString(t->Evaluate());
    return String(std::move(s));
  }
};

class TRPNFunctionFloor : public TFixedArity<1> {
public:
  std::string FunctionName() const override { return "floor"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Number(std::floor(XPathResultToNumber(p[0]->Evaluate())));
  }
};

class TRPNFunctionCeiling : public TFixedArity<1> {
public:
  std::string FunctionName() const override { return "ceiling"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Number(std::ceil(XPathResultToNumber(p[0]->Evaluate())));
  }
};

}  // namespace

const TRPNFunctionClassDictionary& XPathValueFunctionClasses() {
  static const TRPNFunctionClassDictionary dict = [] {
    TRPNFunctionClassDictionary d;
    d.RegisterFunction<TRPNFunctionBoolean>();
    d.RegisterFunction<TRPNFunctionCeiling>();
    d.RegisterFunction<TRPNFunctionConcat>();
    d.RegisterFunction<TRPNFunctionFalse>();
    d.RegisterFunction<TRPNFunctionFloor>();
    d.RegisterFunction<TRPNFunctionNot>();
    d.RegisterFunction<TRPNFunctionNumber>();
    d.RegisterFunction<TRPNFunctionString>();
    d.RegisterFunction<TRPNFunctionStringLength>();
    d.RegisterFunction<TRPNFunctionTrue>();
    RegisterXPathStringFunctions(d);
    return d;
  }();
  return dict;
}

}  // namespace ovik
