// The XPath functions that read the context or node-sets.
#include <cmath>

#include "rtl/text.h"
#include "xmldoc/xpath/custom_xpath.h"

namespace ovik {

namespace {

// Gives the functions below their way to the XPath side of the running expression. The checked
// cast raises an internal error when the function is evaluated in an expression that is not a
// TXPathNodeRPNExpression, since there is then no context to read.
class TXPathNodeFunction : public TRPNFunction {
protected:
  TXPathNodeRPNExpression& XPathExpression() {
    auto* e = dynamic_cast<TXPathNodeRPNExpression*>(&Expression());
    if (!e) RaiseInternalError(20220216052940ull);
    return *e;
  }
  const TXPathInNode& Context() { return XPathExpression().InNode(); }
  TXMLDOMAdapterClass Adapter() { return XPathExpression().XPath().GetAdapter(); }
  IRPNResultPtr Number(double v) { return Expression().CreateNumberToken(v); }
  IRPNResultPtr Boolean(bool v) { return Expression().CreateBooleanToken(v); }
  IRPNResultPtr String(std::string v) { return Expression().CreateStringToken(std::move(v)); }
  // The argument's string, or the context node's without one.
  std::string StringArg(const IRPNTokenArray& p) {
    return p.empty() ? Adapter()->GetNodeValueOrText(Context().Node) : XPathResultToString(p[0]->Evaluate());
  }
};

// Both bounds are inclusive. Functions with Min 1 read p[0] without a test, so they depend on the
// count being checked before evaluation; those with Min 0 must test p.empty() first.
template <int Min, int Max>
class TArity : public TXPathNodeFunction {
public:
  bool ValidParameterCount() const override { return fParameterCount >= Min && fParameterCount <= Max; }
};

class TRPNFunctionCount : public TArity<1, 1> {
public:
  std::string FunctionName() const override { return "count"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const IRPNResultPtr r = p[0]->Evaluate();
    // A missing or null result counts as 0 and must be caught here, before the conversion to a
    // node list.
    if (!r || r->IsNull()) return Number(0);
    return Number(ResultToNodeList(r)->GetCount());
  }
};

class TRPNFunctionPosition : public TArity<0, 0> {
public:
  std::string FunctionName() const override { return "position"; }
  // NodeIndex is zero-based and XPath positions start at 1, so the first node gives 0 + 1 = 1.
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray&) override { return Number(Context().NodeIndex + 1); }
};

class TRPNFunctionLast : public TArity<0, 0> {
public:
  std::string FunctionName() const override { return "last"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray&) override { return Number(Context().NodeCount); }
};

// The context node, or the first node of the argument.
class TRPNFunctionCurrentNodeOrFirstInList : public TArity<0, 1> {
public:
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    TXMLDOMNode node = Context().Node;
    if (!p.empty()) {
      const IXMLDOMNodeListPtr l = ResultToNodeList(p[0]->Evaluate());
      // An argument that selects nothing yields null and does not fall back to the context node,
      // so name(x) without any x is the empty string.
      node = l->GetCount() ? l->Get(0) : nullptr;
    }
    return EvaluateNode(node);
  }
  // aNode can be null, and an override has to return a result for it; those below return an empty
  // string.
  virtual IRPNResultPtr EvaluateNode(TXMLDOMNode aNode) = 0;
};

class TRPNFunctionName : public TRPNFunctionCurrentNodeOrFirstInList {
public:
  std::string FunctionName() const override { return "name"; }
  IRPNResultPtr EvaluateNode(TXMLDOMNode aNode) override {
    return String(aNode ? Adapter()->GetNodeName(aNode) : std::string());
  }
};

class TRPNFunctionLocalName : public TRPNFunctionCurrentNodeOrFirstInList {
public:
  std::string FunctionName() const override { return "local-name"; }
  IRPNResultPtr EvaluateNode(TXMLDOMNode aNode) override {
    std::string prefix, local;
    // The prefix is split off only to be dropped. Without a node both strings stay empty.
    if (aNode) SplitQualifiedName(Adapter()->GetNodeName(aNode), prefix, local);
    return String(local);
  }
};

class TRPNFunctionNamespaceURI : public TRPNFunctionCurrentNodeOrFirstInList {
public:
  std::string FunctionName() const override { return "namespace-uri"; }
  IRPNResultPtr EvaluateNode(TXMLDOMNode aNode) override {
    std::string uri, local;
    // The call fills the local name too, which is not needed here.
    if (aNode) Adapter()->GetNodeNameNSURI(aNode, uri, local);
    return String(uri);
  }
};

class TRPNFunctionString : public TArity<0, 1> {
public:
  std::string FunctionName() const override { return "string"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override { return String(StringArg(p)); }
};

class TRPNFunctionStringLength : public TArity<0, 1> {
public:
  std::string FunctionName() const override { return "string-length"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    // Counting the UTF-8 bytes would give 2 for a precomposed "é"; after the conversion it is 1.
    return Number(double(Utf8ToUtf16(StringArg(p)).size()));  // UTF-16 code units
  }
};

// Over the value functions' form: without an argument it reads the
// context node.
class TRPNFunctionNormalizeSpace : public TArity<0, 1> {
public:
  std::string FunctionName() const override { return "normalize-space"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override { return String(XPathNormalizeSpace(StringArg(p))); }
};

class TRPNFunctionNumber : public TArity<0, 1> {
public:
  std::string FunctionName() const override { return "number"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    if (!p.empty()) return Number(XPathResultToNumber(p[0]->Evaluate()));
    double v = 0;
    // Text that does not parse gives NaN, not the 0 that v starts with, so it stays distinct from
    // a real zero.
    if (!TryISOTextToFloat(Trim(Adapter()->GetNodeValueOrText(Context().Node)), v)) v = std::nan("");
    return Number(v);
  }
};

class TRPNFunctionSum : public TArity<1, 1> {
public:
  std::string FunctionName() const override { return "sum"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const IRPNResultPtr r = p[0]->Evaluate();
    double sum = 0;
    // A null result skips the loop and the sum is 0.
    for (int32_t i = 0; r && i < r->GetCount(); ++i) {
      const IRPNSingleResultPtr v = r->GetValue(i);
      // Null values add nothing, but one value that converts to NaN makes the whole sum NaN.
      if (v->ResultType() != rtNull) sum += XPathResultToNumber(v->AsResult());
    }
    return Number(sum);
  }
};

class TRPNFunctionLang : public TArity<1, 1> {
public:
  std::string FunctionName() const override { return "lang"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const std::string s = XPathResultToString(p[0]->Evaluate());
    const TXMLDOMAdapter& a = *Adapter();
    const TXMLDOMNode context = Context().Node;
    if (!context) return Boolean(false);
    // Attribute names are compared by id. A negative id means the name has none to compare with,
    // so the climb through the ancestors is skipped.
    const int32_t id = a.GetStringId(context, "xml:lang");
    if (id < 0) return Boolean(false);
    // The climb starts at the context node itself, and the nearest xml:lang decides: once one is
    // found the loop returns either way, so an outer declaration cannot override an inner one.
    for (TXMLDOMNode n = context; n; n = a.GetParentNode(n)) {
      // Starts null for each node, because GetNextAttribute uses attr both as the place to
      // continue from and as its result.
      TXMLDOMNode attr = nullptr;
      while (a.GetNextAttribute(n, attr)) {
        if (a.GetNodeNameId(attr) != id) continue;
        const std::string v = a.GetNodeValue(attr);
        // Keeps v[i] in range below: "en-US" has 5 characters and "en" has 2, so that pair is
        // false before anything is indexed.
        if (s.size() > v.size()) return Boolean(false);
        for (size_t i = 0; i < s.size(); ++i) {
          // Folds ASCII letters without the C locale, so the outcome does not depend on the
          // process settings.
          auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
          if (low(s[i]) != low(v[i])) return Boolean(false);
        }
        return Boolean(true);
      }
    }
    return Boolean(false);
  }
};

class TRPNFunctionDocument : public TArity<1, 2> {
public:
  std::string FunctionName() const override { return "document"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const TXMLDOMAdapter& a = *Adapter();
    IXMLDOMNodeListPtr out = a.CreateNodeList(true);
    // With two arguments r stays null, which skips the loop and the empty-string case, and the
    // call goes straight to GetDocument with both arguments unevaluated.
    const IRPNResultPtr r = p.size() == 1 ? p[0]->Evaluate() : nullptr;
    bool taken = false;
    for (int32_t i = 0; r && i < r->GetCount(); ++i) {
      const TXMLDOMNode n = ResultNode(r->GetValue(i));
      if (!n) {
        // A first value that is no node means the argument is not a node list, so it is tried as a
        // string below. Later in the list it is a mix of kinds, and that raises.
        if (i == 0) break;
        throw EXPathError("Only node list can be passed into the document() function.");
      }
      // What is collected is the root of the tree each node stands in, not the node itself.
      out->Add(a.RootNode(n));
      taken = true;
    }
    if (taken) return out;
    // document('') stands for the document of the context node. AsStringAllowed is tested before
    // AsString, and the context node is tested before its root is taken.
    if (r && r->GetCount() == 1 && !ResultNode(r->GetValue(0)) && r->GetValue(0)->AsStringAllowed() &&
        r->GetValue(0)->AsString().empty() && Context().Node) {
      out->Add(a.RootNode(Context().Node));
      return out;
    }
    // Anything else is for the caller's resolver; nothing is read here.
    XPathExpression().XPath().GetDocument(p, out);
    return out;
  }
};

}  // namespace

// The dictionary is built on the first call and shared afterwards; C++ guarantees that concurrent
// first calls initialise the static once. A new function class has to be registered here to be
// found by name.
const TRPNFunctionClassDictionary& XPathFunctionClasses() {
  static const TRPNFunctionClassDictionary dict = [] {
    TRPNFunctionClassDictionary d;
    // The value functions go in first, because normalize-space below is meant to stand over their
    // form of it.
    d.RegisterFunctions(XPathValueFunctionClasses());
    d.RegisterFunction<TRPNFunctionCount>();
    d.RegisterFunction<TRPNFunctionDocument>();
    d.RegisterFunction<TRPNFunctionLang>();
    d.RegisterFunction<TRPNFunctionLast>();
    d.RegisterFunction<TRPNFunctionLocalName>();
    d.RegisterFunction<TRPNFunctionName>();
    d.RegisterFunction<TRPNFunctionNamespaceURI>();
    d.RegisterFunction<TRPNFunctionNormalizeSpace>();
    d.RegisterFunction<TRPNFunctionNumber>();
    d.RegisterFunction<TRPNFunctionPosition>();
    d.RegisterFunction<TRPNFunctionString>();
    d.RegisterFunction<TRPNFunctionStringLength>();
    d.RegisterFunction<TRPNFunctionSum>();
    return d;
  }();
  return dict;
}

}  // namespace ovik
