#pragma once
// The XPath object: compiles an XPath 1.0 text once over a DOM adapter and
// executes it against context nodes. A path compiles into a path token
// holding one chain of steps per union member; each step may carry a chain
// of predicates.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xml/core/xpath_work.h"
#include "xmldoc/custom_xml_document.h"
#include "xmldoc/expr/xpath_operators.h"
#include "xmldoc/xpath/dom_adapter.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EXPathError, Exception);

// Predicates and bracketed sub-expressions compile recursively: deeper
// nesting is refused before the stack is at risk.
constexpr int32_t kMaxXPathNesting = 256;
// Steps and predicates are evaluated by recursion along their chains, so
// their total number in one XPath is bounded too.
constexpr int32_t kMaxXPathSteps = 4096;

struct TXPathInNode {
  TXMLDOMNode Node = nullptr;
  int32_t NodeIndex = 0;   // position() - 1
  int32_t NodeCount = 1;   // last(); -1 when not known
};

class TCustomXPath;
class TXPathSelector;
class TXPathSquareBracketExpression;
class TRPNTokenXPathSelector;

using TXPathOnGetVariable = std::function<void(const TXPathInNode& aInNode, const std::string& aVariableName,
                                               IRPNResultPtr& ioResult)>;
using TXPathOnGetDocument = std::function<void(const IRPNTokenArray& aParams, const IXMLDOMNodeListPtr& aResList,
                                               bool& ioHandled)>;

// The expression flavour that reads paths and knows its context node.
class TXPathNodeRPNExpression : public TXPathRPNExpression {
public:
  TXPathNodeRPNExpression(TCustomXPath* aXPath, const TRPNFunctionClassDictionary* aFunctionClasses);
  using TRPNExpression::Evaluate;
  IRPNResultPtr Evaluate(const TXPathInNode& aInNode);
  IRPNResultPtr Evaluate(TXMLDOMNode aNode, int32_t aInNodeIndex, int32_t aInListCount) {
    return Evaluate(TXPathInNode{aNode, aInNodeIndex, aInListCount});
  }
  TCustomXPath& XPath() const { return *fXPath; }
  const TXPathInNode& InNode() const { return fInNode; }

protected:
  IRPNToken ReadToken(std::u16string_view aText, size_t& ioPos, const IRPNToken& aLastToken) override;

private:
  TCustomXPath* fXPath;
  TXPathInNode fInNode;
};

class TCustomXPath {
public:
  explicit TCustomXPath(TXMLDOMAdapterClass aAdapter);
  virtual ~TCustomXPath();
  TCustomXPath(const TCustomXPath&) = delete;
  TCustomXPath& operator=(const TCustomXPath&) = delete;

  void LoadFromString(const std::string& aString);
  void Clear();
  IRPNResultPtr Execute(TXMLDOMNode aNode) { return Execute(aNode, 0, 1); }
  IRPNResultPtr Execute(TXMLDOMNode aNode, int32_t aNodeIndex, int32_t aNodeCount) {
    return Execute(TXPathInNode{aNode, aNodeIndex, aNodeCount});
  }
  IRPNResultPtr Execute(const TXPathInNode& aNode);

  IRPNResultPtr GetVariable(const std::string& aVariableName);
  void GetDocument(const IRPNTokenArray& aParams, const IXMLDOMNodeListPtr& aResList);
  TXMLNameSpaceHandling GetNameSpaceHandling() const;

  TXMLDOMAdapterClass GetAdapter() const { return fAdapter; }
  const std::string& GetNameSpaceURI() const { return fNameSpaceURI; }
  void SetNameSpaceURI(const std::string& v) { fNameSpaceURI = v; }
  const std::string& GetNameSpacePrefix() const { return fNameSpacePrefix; }
  void SetNameSpacePrefix(const std::string& v) { fNameSpacePrefix = v; }
  const std::shared_ptr<IXMLNameSpaceManager>& GetNameSpaceManager() const { return fNameSpaceManager; }
  void SetNameSpaceManager(std::shared_ptr<IXMLNameSpaceManager> v) { fNameSpaceManager = std::move(v); }
  const TXPathOnGetVariable& GetOnGetVariable() const { return fOnGetVariable; }
  void SetOnGetVariable(TXPathOnGetVariable v) { fOnGetVariable = std::move(v); }
  void SetOnGetDocument(TXPathOnGetDocument v) { fOnGetDocument = std::move(v); }
  const TXPathInNode& GetNode() const { return fNode; }

  // Counts one execution; remembered absolute-path results of earlier ones
  // are stale (their documents may be gone).
  uint64_t GetExecution() const { return fExecution; }
  // Guards the recursive compilation of predicates and sub-expressions.
  void EnterNesting(std::u16string_view aText, size_t aPos);
  void LeaveNesting() { --fNesting; }
  void CountStep(std::u16string_view aText, size_t aPos);

  // Node visits one execution may make; past them it raises EXPathError
  // "XPath expression needs too much work". 0 (the default): the bound
  // follows the size of the context node's document.
  uint64_t GetMaxWork() const { return fMaxWork; }
  void SetMaxWork(uint64_t aValue) { fMaxWork = aValue; }
  // Counts work of the running execution against its bound (the one of
  // xml/core/xpath_work.h over the context node's document): axis candidates,
  // "//" descendants, ancestors matched, predicate runs and nodes put into
  // results.
  void Spend(uint64_t aUnits) {
    if (!fWork.Spend(aUnits)) WorkExceeded();
  }

protected:
  virtual IRPNResultPtr DoGetVariable(const std::string& aVariableName);
  virtual void DoGetDocument(const IRPNTokenArray& aParams, const IXMLDOMNodeListPtr& aResList, bool& outHandled);

public:
  virtual std::unique_ptr<TXPathNodeRPNExpression> CreateXPathExpression();

private:
  TXMLDOMAdapterClass fAdapter;
  std::string fNameSpaceURI;
  std::string fNameSpacePrefix;
  std::shared_ptr<IXMLNameSpaceManager> fNameSpaceManager;
  TXPathInNode fNode;
  std::unique_ptr<TXPathNodeRPNExpression> fXPathExpression;
  TXPathOnGetVariable fOnGetVariable;
  TXPathOnGetDocument fOnGetDocument;
  [[noreturn]] void WorkExceeded() const;

  uint64_t fExecution = 0;
  int32_t fNesting = 0;
  int32_t fSteps = 0;
  uint64_t fMaxWork = 0;
  TXPathWork fWork;
  int32_t fExecuting = 0;
};

// The "/" that applies a path to the value of an expression.
class TRPNTokenExecuteXPathOperator final : public TRPNTokenCustomOperator {
public:
  std::string OperatorName() const override { return "/"; }
  int32_t Precedence() const override { return 9; }
  TRPNTokenAssociativity Associativity() const override { return asLeftToRight; }
  int32_t ParameterCount() const override { return 2; }
  void ApplyParameters(TRPNTokenList& aParameterStack) override;
  IRPNResultPtr Evaluate() override;
};

// "|" between values that are not plain paths (function calls, paths
// applied to them): binds tighter than every other operator but "/".
class TRPNTokenUnionOperator final : public TRPNTokenCustomOperator {
public:
  explicit TRPNTokenUnionOperator(TCustomXPath* aXPath) : fXPath(aXPath) {}
  std::string OperatorName() const override { return "|"; }
  int32_t Precedence() const override { return 8; }
  IRPNResultPtr EvaluateBinary(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand) override;

private:
  TCustomXPath* fXPath;
};

struct TXPathSelectorChildParams {
  TXMLNameSpaceHandling fNameSpaceHandling = nsNo;
  std::string fNameSpaceURI;
  int32_t fNameId = -1;
  std::string fLocalName;
  std::string fNameSpacePrefix;
};

class TXPathMember {
public:
  explicit TXPathMember(TCustomXPath* aXPath) : fXPath(aXPath) {}
  virtual ~TXPathMember() = default;

protected:
  TXMLDOMAdapterClass Adapter() const { return fXPath->GetAdapter(); }
  TCustomXPath* fXPath;
};

// One predicate; the chain filters in turn.
class TXPathSquareBracketExpression final : public TXPathMember {
public:
  explicit TXPathSquareBracketExpression(TCustomXPath* aXPath);
  IRPNResultPtr SelectResult(const IRPNResultPtr& aResult);
  IXMLDOMNodeListPtr SelectNodes(const IXMLDOMNodeListPtr& aList);
  bool MatchNode(TXMLDOMNode aNode, int32_t aNodeCheckIndex);

  std::unique_ptr<TXPathNodeRPNExpression> fExpression;
  TXPathSquareBracketExpression* fPrev = nullptr;
  std::unique_ptr<TXPathSquareBracketExpression> fNext;
};

using IRPNResultAddPtr = std::shared_ptr<IRPNResultAdd>;

// One step of a path.
class TXPathSelector : public TXPathMember {
public:
  using TXPathMember::TXPathMember;
  ~TXPathSelector() override;
  virtual bool ComputeNeedsList() { return false; }
  virtual bool SelectsRecursively() { return fRecoursive; }
  virtual std::unique_ptr<TXPathSelectorChildParams> CreateParams(TXMLDOMNode) { return nullptr; }
  virtual void SelectWithParams(TXMLDOMNode, int32_t, int32_t, TXPathSelectorChildParams*, IRPNResultAddPtr&) {}
  virtual bool MatchNode(TXMLDOMNode aNode) = 0;
  virtual bool IsRootSelector() const noexcept { return false; }
  // Distinct nodes in give distinct nodes out: each node the step gives
  // comes from one node only (its parent, its owner element or itself).
  virtual bool GivesDistinctNodes() const noexcept { return false; }
  virtual void SelectFromNode(TXMLDOMNode aInNode, int32_t aNodeIndex, int32_t aNodeCount, IRPNResultAddPtr& ioResult);

  bool NeedsList();
  bool NextNeedsList() { return fNext && fNext->NeedsList(); }
  void AddSquareBracket(std::unique_ptr<TXPathSquareBracketExpression> aPredicate);
  TXPathSelector* GetLast();

  std::unique_ptr<TXPathSelector> fNext;
  TXPathSelector* fPrev = nullptr;
  std::unique_ptr<TXPathSquareBracketExpression> fFirstSquareBracket;
  TXPathSquareBracketExpression* fLastSquareBracket = nullptr;
  uint8_t fNeedsList = 0;
  bool fRecoursive = false;
  // Set on the last step of a path whose steps cannot give a node twice:
  // its result list then needs no membership test.
  bool fGivesDistinctResults = false;

protected:
  void PassNode(TXMLDOMNode aNode, int32_t aIndex, int32_t aCount, IRPNResultAddPtr& ioResult);
  void PassResult(const IRPNResultPtr& aResult, IRPNResultAddPtr& ioResult);
  IXMLDOMNodeListPtr FilterNodes(IXMLDOMNodeListPtr aList);
  // The previous step matches aParent, or, after "//", one of its ancestors.
  bool MatchPrevious(TXMLDOMNode aParent);
};

class TXPathSingleSelector : public TXPathSelector {
public:
  using TXPathSelector::TXPathSelector;
  void SelectWithParams(TXMLDOMNode aInNode, int32_t aInNodeIndex, int32_t aInListCount, TXPathSelectorChildParams*,
                        IRPNResultAddPtr& ioResult) override {
    PassNode(GetNode(aInNode), aInNodeIndex, aInListCount, ioResult);
  }
  virtual TXMLDOMNode GetNode(TXMLDOMNode aNode) = 0;
};

class TXPathSelectorRoot final : public TXPathSingleSelector {
public:
  using TXPathSingleSelector::TXPathSingleSelector;
  TXMLDOMNode GetNode(TXMLDOMNode aNode) override { return Adapter()->RootNode(aNode); }
  bool MatchNode(TXMLDOMNode aNode) override { return Adapter()->RootNode(aNode) == aNode; }
  bool IsRootSelector() const noexcept override { return true; }
};

class TXPathSelectorThisElement final : public TXPathSingleSelector {
public:
  using TXPathSingleSelector::TXPathSingleSelector;
  TXMLDOMNode GetNode(TXMLDOMNode aNode) override { return aNode; }
  bool MatchNode(TXMLDOMNode aNode) override { return !fPrev || fPrev->MatchNode(aNode); }
  bool GivesDistinctNodes() const noexcept override { return true; }
};

class TXPathSelectorParentElement final : public TXPathSingleSelector {
public:
  using TXPathSingleSelector::TXPathSingleSelector;
  TXMLDOMNode GetNode(TXMLDOMNode aNode) override { return Adapter()->GetParentNode(aNode); }
  bool MatchNode(TXMLDOMNode aNode) override;
};

class TXPathBracketExpression final : public TXPathSelector {
public:
  explicit TXPathBracketExpression(TCustomXPath* aXPath);
  bool ComputeNeedsList() override { return true; }
  void SelectWithParams(TXMLDOMNode aInNode, int32_t aInNodeIndex, int32_t aInListCount, TXPathSelectorChildParams*,
                        IRPNResultAddPtr& ioResult) override;
  bool MatchNode(TXMLDOMNode aNode) override;

  std::unique_ptr<TXPathNodeRPNExpression> fExpression;
};

class TXPathSelectorCustomChild : public TXPathSelector {
public:
  TXPathSelectorCustomChild(TCustomXPath* aXPath, TXPathAxis aAxis) : TXPathSelector(aXPath), fAxis(aAxis) {}
  bool SelectsRecursively() override { return fRecoursive && fAxis != axChild; }
  void SelectWithParams(TXMLDOMNode aInNode, int32_t aInNodeIndex, int32_t aInListCount,
                        TXPathSelectorChildParams* aParams, IRPNResultAddPtr& ioResult) override;
  bool MatchNode(TXMLDOMNode aNode) override;
  bool GivesDistinctNodes() const noexcept override {
    return fAxis == axChild || fAxis == axAttribute || fAxis == axSelf;
  }
  virtual bool ValidNode(TXMLDOMNode aNode, TXMLNodeType aNodeType, TXPathSelectorChildParams* aParams) = 0;

  TXPathAxis fAxis;

private:
  IXMLDOMNodeListPtr Candidates(TXMLDOMNode aInNode, TXPathSelectorChildParams* aParams);
};

class TXPathSelectorChild final : public TXPathSelectorCustomChild {
public:
  TXPathSelectorChild(TCustomXPath* aXPath, TXPathAxis aAxis, std::string aNameSpacePrefix, std::string aLocalName)
      : TXPathSelectorCustomChild(aXPath, aAxis), fLocalName(std::move(aLocalName)),
        fNameSpacePrefix(std::move(aNameSpacePrefix)) {}
  std::unique_ptr<TXPathSelectorChildParams> CreateParams(TXMLDOMNode aNode) override;
  bool ValidNode(TXMLDOMNode aNode, TXMLNodeType aNodeType, TXPathSelectorChildParams* aParams) override;

  std::string fLocalName;
  std::string fNameSpacePrefix;
};

class TXPathSelectorText final : public TXPathSelectorCustomChild {
public:
  using TXPathSelectorCustomChild::TXPathSelectorCustomChild;
  bool ValidNode(TXMLDOMNode, TXMLNodeType t, TXPathSelectorChildParams*) override {
    return t == ntText || t == ntCData;
  }
};

class TXPathSelectorNode final : public TXPathSelectorCustomChild {
public:
  using TXPathSelectorCustomChild::TXPathSelectorCustomChild;
  // The XML declaration and the document type are no nodes of the XPath
  // data model.
  bool ValidNode(TXMLDOMNode, TXMLNodeType t, TXPathSelectorChildParams*) override {
    return t != ntXMLDeclaration && t != ntDocType;
  }
};

class TXPathSelectorComment final : public TXPathSelectorCustomChild {
public:
  using TXPathSelectorCustomChild::TXPathSelectorCustomChild;
  bool ValidNode(TXMLDOMNode, TXMLNodeType t, TXPathSelectorChildParams*) override { return t == ntComment; }
};

class TXPathSelectorProcessingInstruction final : public TXPathSelectorCustomChild {
public:
  TXPathSelectorProcessingInstruction(TCustomXPath* aXPath, TXPathAxis aAxis, std::string aPIName)
      : TXPathSelectorCustomChild(aXPath, aAxis), fPIName(std::move(aPIName)) {}
  bool ValidNode(TXMLDOMNode aNode, TXMLNodeType t, TXPathSelectorChildParams*) override {
    return t == ntProcessingInstruction && (fPIName.empty() || Adapter()->GetNodeName(aNode) == fPIName);
  }

  std::string fPIName;
};

class TXPathSelectorVariable final : public TXPathSelector {
public:
  TXPathSelectorVariable(TCustomXPath* aXPath, std::string aName) : TXPathSelector(aXPath), fName(std::move(aName)) {}
  void SelectFromNode(TXMLDOMNode aInNode, int32_t aNodeIndex, int32_t aNodeCount, IRPNResultAddPtr& ioResult) override;
  bool MatchNode(TXMLDOMNode) override { return false; }

  std::string fName;
};

struct TXPathWithinOrOperator {
  std::unique_ptr<TXPathSelector> fFirstSelector;
  TXPathSelector* fLastSelector = nullptr;
};

// A path token: the members of a union, each a chain of steps.
class TRPNTokenXPathSelector final : public TRPNToken {
public:
  explicit TRPNTokenXPathSelector(TCustomXPath* aXPath) : fXPath(aXPath) {}
  bool LoadFromPChar(std::u16string_view aText, size_t& ioPos, bool aNewXPathExpression);
  bool LoadFromString(const std::string& aString);
  bool StartsFromRoot() const;
  IRPNResultPtr SelectNodes(TXMLDOMNode aParentNode);
  bool MatchNode(TXMLDOMNode aNode);
  IRPNResultPtr Evaluate() override;
  TCustomXPath& GetXPath() const { return *fXPath; }
  int32_t GetWithinOrCount() const { return int32_t(fWithinOr.size()); }
  TXPathWithinOrOperator& GetXPathWithinOr(int32_t aIndex) { return *fWithinOr.at(size_t(aIndex)); }

private:
  class TParser;
  TCustomXPath* fXPath;
  std::vector<std::unique_ptr<TXPathWithinOrOperator>> fWithinOr;
  // Results of an absolute path, by the document node they were selected
  // from, for one execution of the XPath object.
  std::map<TXMLDOMNode, IRPNResultPtr> fEvaluateResult;
  uint64_t fEvaluateExecution = 0;
  bool fDistinctChecked = false;
  // What the result needs to be in document order: 0 nothing, 1 reversing,
  // 2 sorting.
  uint8_t fOrdering = 0;
};

// Puts a node-set result into document order (other values stay as they
// are), charging aXPath with the work.
void PutInDocumentOrder(TCustomXPath& aXPath, const IRPNResultPtr& aResult);

// The front a caller gets back from an execution.
enum TXPathResultType : uint8_t { xrtNull, xrtBooleans, xrtNumbers, xrtStrings, xrtNodes };

class TXPathCustomResult {
public:
  explicit TXPathCustomResult(IRPNResultPtr aRPNResult) : fRPNResult(std::move(aRPNResult)) {}
  virtual ~TXPathCustomResult() = default;
  const IRPNResultPtr& RPNResult() const { return fRPNResult; }
  double AsNumber();
  std::vector<double> AsNumberList();
  std::string AsString();
  std::vector<std::string> AsStringList();
  bool AsBoolean();
  std::vector<bool> AsBooleanList();
  virtual TXPathResultType ResultType();
  int32_t GetCount() { return fRPNResult ? fRPNResult->GetCount() : 0; }

private:
  IRPNResultPtr fRPNResult;
};

// A single child or attribute name ("@" first), with no step, predicate or
// union; an empty text counts as simple.
bool ParseSimpleXPath(const std::string& aXPath, std::string& aName, TXMLChildType& aChildType);
// A creatable step: name, @attr, name[@attr] or name[@attr=value].
bool ParseSimpleXPathCreate(const std::string& aXPath, std::string& aNodeName, std::string& aAttributeName,
                            std::string& aAttributeValue);

// A null result becomes an empty node list; anything but nodes raises.
IXMLDOMNodeListPtr ResultToNodeList(const IRPNResultPtr& aResult);

// The functions an XPath text may call.
const TRPNFunctionClassDictionary& XPathFunctionClasses();

}  // namespace ovik
