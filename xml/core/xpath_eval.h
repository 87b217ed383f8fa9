#pragma once
// The XPath 1.0 engine: values, location paths over the DOM, operators and
// the core function library.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <set>
#include <vector>

#include "xml/core/xpath_work.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_nsmap.h"
#include "xml/core/xpath_parser.h"

namespace ovik {

// This engine counts visits against the work bound of xml/core/xpath_work.h:
// axis candidates and predicate runs, and a node sorted into document order
// counts as one, and so does a comparison of two nodes' string values; a
// string value counts the nodes and characters it walks. The nodes of the
// tree include its attributes and namespace nodes. A TElXPath may be given
// a bound of its own, or an account that several evaluations share.

// Node type of the namespace nodes the engine makes; no DOM node has it.
constexpr int32_t XPATH_NAMESPACE_NODE = 0x10002;

// A namespace node: one in-scope binding of one element. Made and owned by
// the TElXPath that selected it.
class TElXPathNamespaceNode : public TElXMLDOMNode {
public:
  TElXPathNamespaceNode(TElXMLDOMElement* element, std::string prefix, std::string uri);
  int32_t GetNodeType() const override { return XPATH_NAMESPACE_NODE; }
  std::string GetLocalName() const override { return FPrefix; }
  std::string GetNodeValue() const override { return FURI; }
  bool ReadFromParser(uint8_t, bool) override { return false; }
  void WriteToCodec(TElXMLCanonicalizationMethod) override {}
  const char* ClassName() const noexcept override { return "TElXPathNamespaceNode"; }
  TElXMLDOMElement* GetElement() const noexcept { return FElement; }
  const std::string& GetDeclaredPrefix() const noexcept { return FPrefix; }

private:
  TElXMLDOMElement* FElement;
  std::string FPrefix, FURI;
};

class TElNumber {
public:
  TElNumber() = default;
  explicit TElNumber(double v) : FValue(v) {}
  double GetValue() const noexcept { return FValue; }
  bool IsNaN() const noexcept { return FValue != FValue; }
  // Text of the number as an expression wrote it; empty for computed values.
  const std::string& GetLiteral() const noexcept { return FLiteral; }
  void SetLiteral(std::string t) { FLiteral = std::move(t); }

private:
  double FValue = 0;
  std::string FLiteral;
};

enum TElXPathValueKind : uint8_t { xvkNodeSet, xvkBoolean, xvkNumber, xvkString };

struct TElXPathValue {
  TElXPathValueKind Kind = xvkNodeSet;
  std::vector<TElXMLDOMNode*> Nodes;  // document order, no repeats
  bool Boolean = false;
  TElNumber Number;
  std::string String;
};

// Named values for variable references.
class TElXPathVariables {
public:
  void Add(const std::string& name, TElXPathValue value);
  const TElXPathValue* Find(const std::string& name) const;

private:
  std::vector<std::string> FNames;
  std::vector<TElXPathValue> FValues;
};

class TElXPath;
// Handler of functions outside the core library; sets the result.
using TElXPathFunctionEvent = std::function<void(TElXPath& sender, const TElXPathNode& function,
                                                 const std::string& name, TElXMLDOMNode* contextNode,
                                                 TElXPathValue& result)>;

class TElXPath {
public:
  TElXPath();
  ~TElXPath();
  TElXPath(const TElXPath&) = delete;
  TElXPath& operator=(const TElXPath&) = delete;

  // Appends the nodes the expression selects from the context node (a text
  // node as the DOM nodes it is made of). An expression that does not
  // parse, or whose value is not a node set, raises EElXMLPathError.
  void SelectNodes(const std::string& expression, TElXMLNodeSet& result, TElXMLDOMNode* contextNode,
                   TElXMLNamespaceMap* namespaceMap, TElXPathVariables* variables = nullptr);
  // The value of any expression from the context node.
  TElXPathValue Evaluate(const std::string& expression, TElXMLDOMNode* contextNode,
                         TElXMLNamespaceMap* namespaceMap, TElXPathVariables* variables = nullptr);

  std::string GetNamespaceURI(const std::string& prefix) const;
  const TElXPathValue* GetVariable(const std::string& name) const;

  // Node visits one evaluation may make; past them it raises
  // EElXMLPathError "XPath expression needs too much work". 0 (the
  // default): the bound follows the size of the context node's tree.
  uint64_t GetMaxWork() const noexcept { return FMaxWork; }
  void SetMaxWork(uint64_t value) noexcept { FMaxWork = value; }
  // An account (not owned) that every evaluation spends from instead of a
  // bound of its own, MaxWork ignored: evaluations that share it stop
  // together once it is spent. nil (the default): each evaluation has its
  // own.
  TXPathWork* GetWork() const noexcept { return FWork; }
  void SetWork(TXPathWork* value) noexcept { FWork = value; }

  TElXPathFunctionEvent OnUnknownFunction;

private:
  friend class TElXPathEvaluator;
  TElXPathNamespaceNode* NamespaceNode(TElXMLDOMElement* element, const std::string& prefix, const std::string& uri);

  TElXMLNamespaceMap* FNamespaceMap = nullptr;
  TElXPathVariables* FVariables = nullptr;
  uint64_t FMaxWork = 0;
  TXPathWork* FWork = nullptr;
  std::map<std::pair<TElXMLDOMElement*, std::string>, std::unique_ptr<TElXPathNamespaceNode>> FNamespaceNodes;
};

// A selection as the document subset canonicalisation takes it: text nodes
// with all their parts, namespace nodes by element and prefix.
class TElXPathSelection : public TElXMLC14NNodeFilter {
public:
  explicit TElXPathSelection(const TElXPathValue& selection);
  bool IncludesNode(const TElXMLDOMNode* node) const override { return FNodes.count(node) > 0; }
  bool IncludesNamespace(const TElXMLDOMElement* element, const std::string& prefix) const override {
    return FNamespaces.count({element, prefix}) > 0;
  }

private:
  std::set<const TElXMLDOMNode*> FNodes;
  std::set<std::pair<const TElXMLDOMElement*, std::string>> FNamespaces;
};

// The work bound an evaluation over the tree that holds node gets by
// default: kXPathMinWork, or kXPathWorkPerNode for each of its nodes and
// kXPathWorkPerLevel for each of their ancestors.
uint64_t XPathWorkBoundOfTree(TElXMLDOMNode* node);
// XPath string value of a node; walked, when given, grows by the nodes the
// value of an element or document walked.
std::string GetXPathStringValue(TElXMLDOMNode* node, uint64_t* walked = nullptr);
// Document order: -1, 0 or 1.
int CompareDocumentOrder(TElXMLDOMNode* a, TElXMLDOMNode* b);
// XPath texts of numbers ("NaN", "Infinity", integers without a point,
// otherwise the shortest decimal that reads back the same) and the reverse.
std::string XPathNumberToString(double v);
double XPathStringToNumber(const std::string& s);

// Convenience selections over a node (namespace nodes come back as the
// attributes that declare them). The caller owns the set.
std::unique_ptr<TElXMLNodeSet> SelectNodesByXPath(TElXMLDOMNode* node, const std::string& expression,
                                                  TElXMLNamespaceMap* namespaceMap);
TElXMLDOMNode* SelectSingleNode(TElXMLDOMNode* node, const std::string& expression, TElXMLNamespaceMap* namespaceMap);
TElXMLDOMElement* SelectSingleElement(TElXMLDOMNode* node, const std::string& expression,
                                      TElXMLNamespaceMap* namespaceMap);

}  // namespace ovik
