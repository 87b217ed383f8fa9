// The functions stylesheets add to XPath: current, exists, format-number,
// and document() read relative to the stylesheet.
#include "xmldoc/text/xml_messages.h"
#include "xmldoc/xslt/xslt_engine.h"

namespace ovik {

namespace {

// Base of the functions below that need the running template. They can only be evaluated inside an
// expression whose XPath object is a TXSLTTemplateXPath.
class TXSLTFunction : public TRPNFunction {
protected:
  TXSLTTemplateXPath& XPath() {
    // Both casts must succeed; an expression evaluated outside a template ends in the internal
    // error instead of a null dereference.
    auto* e = dynamic_cast<TXPathNodeRPNExpression*>(&Expression());
    auto* x = e ? dynamic_cast<TXSLTTemplateXPath*>(&e->XPath()) : nullptr;
    if (!x) RaiseInternalError(20220216052941ull);
    return *x;
  }
};

class TRPNFunctionCurrent final : public TXSLTFunction {
public:
  std::string FunctionName() const override { return "current"; }
  bool ValidParameterCount() const override { return fParameterCount == 0; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray&) override {
    IXMLDOMNodeListPtr list = XPath().GetAdapter()->CreateNodeList(false);
    // The result is a list even when the XPath object holds no node; it is then empty rather than
    // null.
    if (XPath().GetNode().Node) list->Add(XPath().GetNode().Node);
    return list;
  }
};

class TRPNFunctionExists final : public TXSLTFunction {
public:
  std::string FunctionName() const override { return "exists"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const IRPNResultPtr r = p[0]->Evaluate();
    // Only presence counts, not truth: a result that is not null gives true even if it would
    // convert to false.
    return Expression().CreateBooleanToken(r && !r->IsNull());
  }
};

class TRPNFunctionFormatNumber final : public TXSLTFunction {
public:
  std::string FunctionName() const override { return "format-number"; }
  bool ValidParameterCount() const override { return fParameterCount == 2 || fParameterCount == 3; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const IRPNResultPtr value = p[0]->Evaluate();
    // A result with several values is refused before conversion. A null result passes this test
    // and is left to XPathResultToNumber.
    if (value && !value->AsSingleResultAllowed()) RaiseUnsupportedParameter(value);
    const double number = XPathResultToNumber(value);
    const std::string pattern = XPathResultToString(p[1]->Evaluate());
    // With two arguments the decimal format is looked up under the empty name.
    const std::string name = p.size() == 3 ? XPathResultToString(p[2]->Evaluate()) : std::string();
    TXSLTDecimalFormat& format = XPath().GetTemplate()->GetStyleSheet()->GetDecimalFormat(name);
    return Expression().CreateStringToken(format.FormatNumber(number, pattern));
  }
};

// document(): each string (or node's string value) names a file relative
// to the stylesheet; the empty string is the stylesheet itself.
class TRPNFunctionXSLTDocument final : public TXSLTFunction {
public:
  std::string FunctionName() const override { return "document"; }
  bool ValidParameterCount() const override { return fParameterCount == 1 || fParameterCount == 2; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    // The two-argument form passes ValidParameterCount and is refused here, at evaluation.
    if (p.size() != 1) throw EXPathError("The document() call with these parameters is not supported.");
    TXSLTTemplateXPath& x = XPath();
    const TXMLDOMAdapterClass a = x.GetAdapter();
    IXMLDOMNodeListPtr out = a->CreateNodeList(true);
    const IRPNResultPtr r = p[0]->Evaluate();
    // Adds one document per value, in the order of the result, so three nodes give three entries.
    // A null result leaves the list empty.
    for (int32_t i = 0; r && i < r->GetCount(); ++i) {
      const IRPNSingleResultPtr v = r->GetValue(i);
      const std::string uri = XPathResultToString(v->AsResult());
      if (uri.empty()) out->Add(a->RootNode(x.GetTemplateNode()));
      else out->Add(x.GetTemplate()->GetEngine()->GetLoadedDocument(uri, x.GetTemplateNode(), false));
    }
    return out;
  }
};

}  // namespace

const TRPNFunctionClassDictionary& XSLTFunctions() {
  // Built on the first call and shared read-only afterwards; C++ makes the initialization of a
  // local static thread-safe. The general XPath functions are registered first, then the four
  // defined here.
  static const TRPNFunctionClassDictionary functions = [] {
    TRPNFunctionClassDictionary d;
    d.RegisterFunctions(XPathFunctionClasses());
    d.RegisterFunction<TRPNFunctionCurrent>();
    d.RegisterFunction<TRPNFunctionExists>();
    d.RegisterFunction<TRPNFunctionFormatNumber>();
    d.RegisterFunction<TRPNFunctionXSLTDocument>();
    return d;
  }();
  return functions;
}

}  // namespace ovik
