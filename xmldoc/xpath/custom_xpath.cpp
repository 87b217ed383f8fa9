/*
 * Compiles an XPath text into an expression, runs it against a context node under a work bound,
 * and converts the outcome for callers. A text must be loaded before Execute. While the text is
 * read, ReadToken sorts its characters into operators and path tokens; these keep a pointer to the
 * XPath object, through which they later reach its adapter and charge their work. The path and
 * union operators merge node lists and restore document order. Two separate parsers handle simple
 * names and creatable steps without building an expression.
 */
#include "xmldoc/xpath/custom_xpath.h"

#include <cmath>

#include "rtl/text.h"

namespace ovik {


// --- the XPath object ------------------------------------------------------------------

TCustomXPath::TCustomXPath(TXMLDOMAdapterClass aAdapter) : fAdapter(aAdapter) {}

TCustomXPath::~TCustomXPath() = default;

// The expression, and the path and union tokens it reads, hold a plain pointer to this object, so
// none of them may be used after it is destroyed.
std::unique_ptr<TXPathNodeRPNExpression> TCustomXPath::CreateXPathExpression() {
  return std::make_unique<TXPathNodeRPNExpression>(this, &XPathFunctionClasses());
}

// The old expression goes first and the new one is stored only once it has compiled. After a
// syntax error the object is therefore empty, and Execute raises instead of running the previous
// text.
void TCustomXPath::LoadFromString(const std::string& aString) {
  Clear();
  fNesting = 0;
  fSteps = 0;
  auto e = CreateXPathExpression();
  e->LoadFromString(aString);
  fXPathExpression = std::move(e);
}

void TCustomXPath::Clear() { fXPathExpression.reset(); }

namespace {
// The XPath whose execution runs on this thread: string values, which the
// adapter makes without knowing for whom, are charged to it.
thread_local TCustomXPath* tRunningXPath = nullptr;
}  // namespace

// Outside an execution nothing is charged. Inside one, Spend can raise EXPathError through the
// adapter call that asked for the string value.
void SpendOnStringValue(uint64_t aNodes, uint64_t aChars) {
  if (tRunningXPath) tRunningXPath->Spend(XPathStringValueWork(aNodes, aChars));
}

IRPNResultPtr TCustomXPath::Execute(const TXPathInNode& aNode) {
  if (!fXPathExpression) throw EXPathError("The XPath is empty.");
  ++fExecution;
  fNode = aNode;
  // A nested run of the same object, such as one started by a variable handler, draws on what the
  // outermost run has left; otherwise recursion could renew the bound at each level.
  if (fExecuting == 0) {
    // Each outermost execution starts with the whole bound.
    // Only the default bound needs the document's size.
    TCustomXMLDocument* doc = !fMaxWork && aNode.Node ? fAdapter->GetDocument(aNode.Node) : nullptr;
    fWork.Start(XPathWorkBound(doc ? doc->GetAbsoluteNodeCount() : 0, fMaxWork));
  }
  ++fExecuting;
  // The outer run may belong to a different XPath object. Putting it back afterwards makes later
  // string values count against that object again.
  TCustomXPath* const outer = tRunningXPath;
  tRunningXPath = this;
  try {
    IRPNResultPtr r = fXPathExpression->Evaluate(aNode);
    --fExecuting;
    tRunningXPath = outer;
    return r;
  } catch (...) {
    // Without this, an exception would leave fExecuting above zero, so the next execution would
    // not get a new bound, and string values would still be charged to this object.
    --fExecuting;
    tRunningXPath = outer;
    throw;
  }
}

void TCustomXPath::WorkExceeded() const { throw EXPathError(fWork.ExceededMessage()); }

void TCustomXPath::EnterNesting(std::u16string_view aText, size_t aPos) {
  // Level 256 is accepted and level 257 refused. The refused level is taken back before the throw,
  // so it needs no LeaveNesting.
  if (++fNesting > kMaxXPathNesting) {
    --fNesting;
    throw EExpressionEvaluationSourceError(UnknownTokenSourcePos(aText, aPos), "Expression nested too deeply");
  }
}

void TCustomXPath::CountStep(std::u16string_view aText, size_t aPos) {
  // Unlike the nesting level, this total does not go down again until the next LoadFromString: it
  // covers the whole text, whichever chain a step belongs to.
  if (++fSteps > kMaxXPathSteps)
    throw EExpressionEvaluationSourceError(UnknownTokenSourcePos(aText, aPos), "Expression nested too deeply");
}

IRPNResultPtr TCustomXPath::DoGetVariable(const std::string& aVariableName) {
  IRPNResultPtr r;
  // The handler receives the node given to Execute, not the node that a step or predicate has
  // reached.
  if (fOnGetVariable) fOnGetVariable(fNode, aVariableName, r);
  return r;
}

void TCustomXPath::DoGetDocument(const IRPNTokenArray& aParams, const IXMLDOMNodeListPtr& aResList,
                                 bool& outHandled) {
  if (fOnGetDocument) fOnGetDocument(aParams, aResList, outHandled);
}

IRPNResultPtr TCustomXPath::GetVariable(const std::string& aVariableName) {
  IRPNResultPtr r = DoGetVariable(aVariableName);
  // Null means undefined, so a handler must supply a result object even for an empty value.
  if (!r) throw EXPathError("Undefined variable \"$" + aVariableName + "\"");
  return r;
}

void TCustomXPath::GetDocument(const IRPNTokenArray& aParams, const IXMLDOMNodeListPtr& aResList) {
  // Adding nodes to the list is not enough: a handler must also set the flag, which lets it accept
  // a document that yields no nodes.
  bool handled = false;
  DoGetDocument(aParams, aResList, handled);
  if (!handled) throw EXPathError("The document() call with these parameters is not supported.");
}

TXMLNameSpaceHandling TCustomXPath::GetNameSpaceHandling() const {
  // A prefix wins over a URI or manager when both are set.
  if (!fNameSpacePrefix.empty()) return nsPrefix;
  if (!fNameSpaceURI.empty() || fNameSpaceManager) return nsURI;
  return nsNo;
}

// --- results ------------------------------------------------------------------------------

double TXPathCustomResult::AsNumber() {
  // The single-value getters use the first item only. GetCount is 0 for a null pointer too, so it
  // guards the access, and the fallbacks are NaN, an empty string and false.
  return GetCount() ? fRPNResult->GetValue(0)->AsNumber() : std::nan("");
}

std::string TXPathCustomResult::AsString() { return GetCount() ? fRPNResult->GetValue(0)->AsString() : std::string(); }

bool TXPathCustomResult::AsBoolean() { return GetCount() ? fRPNResult->GetValue(0)->AsBoolean() : false; }

std::vector<double> TXPathCustomResult::AsNumberList() {
  std::vector<double> out;
  for (int32_t i = 0; i < GetCount(); ++i) out.push_back(fRPNResult->GetValue(i)->AsNumber());
  return out;
}

std::vector<std::string> TXPathCustomResult::AsStringList() {
  std::vector<std::string> out;
  for (int32_t i = 0; i < GetCount(); ++i) out.push_back(fRPNResult->GetValue(i)->AsString());
  return out;
}

std::vector<bool> TXPathCustomResult::AsBooleanList() {
  std::vector<bool> out;
  for (int32_t i = 0; i < GetCount(); ++i) out.push_back(fRPNResult->GetValue(i)->AsBoolean());
  return out;
}

TXPathResultType TXPathCustomResult::ResultType() {
  if (!fRPNResult || fRPNResult->IsNull()) return xrtNull;
  const IRPNSingleResultPtr v = fRPNResult->GetValue(0);
  // The first item decides for the whole result. Nodes must be recognised before the switch, which
  // has no case for them.
  if (ResultNode(v)) return xrtNodes;
  switch (v->ResultType()) {
    case rtNumber: return xrtNumbers;
    case rtString: return xrtStrings;
    case rtBoolean: return xrtBooleans;
    default: RaiseInternalError(20220215124407ull);
  }
}

// --- simple paths ----------------------------------------------------------------------------

bool ParseSimpleXPath(const std::string& aXPath, std::string& aName, TXMLChildType& aChildType) {
  aName.clear();
  // aChildType keeps the caller's value here, as it does when the text is refused.
  if (aXPath.empty()) return true;
  const size_t from = aXPath[0] == '@' ? 1 : 0;
  // "@id" gives the attribute "id" and "item" the child "item", while "a/b", "a[1]" and "." are
  // refused.
  if (aXPath.find_first_of("./[|", from) != std::string::npos) return false;
  aChildType = from ? ctAttribute : ctChild;
  aName = Trim(std::string_view(aXPath).substr(from));
  return true;
}

bool ParseSimpleXPathCreate(const std::string& aXPath, std::string& aNodeName, std::string& aAttributeName,
                            std::string& aAttributeValue) {
  aNodeName.clear();
  aAttributeName.clear();
  aAttributeValue.clear();
  if (aXPath.empty()) return false;
  if (aXPath[0] == '@') {
    aAttributeName = aXPath.substr(1);
    return true;
  }
  const size_t open = aXPath.find('[');
  if (open == std::string::npos) {
    aNodeName = Trim(aXPath);
    return true;
  }
  aNodeName = Trim(std::string_view(aXPath).substr(0, open));
  const size_t close = aXPath.find(']', open + 1);
  if (close == std::string::npos) return false;
  // For item[@id='7'], open is 4 and close is 12, so inner is the 7 characters @id='7'. With eq at
  // 3, the name is the 2 characters "id" and the value becomes 7 once its quotes are removed.
  const std::string inner = Trim(std::string_view(aXPath).substr(open + 1, close - open - 1));
  if (inner.empty() || inner[0] != '@') return false;
  const size_t eq = inner.find('=');
  aAttributeName = Trim(std::string_view(inner).substr(1, eq == std::string::npos ? std::string::npos : eq - 1));
  if (eq != std::string::npos) {
    std::string v = Trim(std::string_view(inner).substr(eq + 1));
    // Only a matching pair of quotes is removed. The size test keeps a lone quote from counting as
    // both ends.
    if (v.size() > 1 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    aAttributeValue = v;
  }
  return true;
}

// --- the expression ----------------------------------------------------------------------

TXPathNodeRPNExpression::TXPathNodeRPNExpression(TCustomXPath* aXPath,
                                                 const TRPNFunctionClassDictionary* aFunctionClasses)
    : TXPathRPNExpression(aFunctionClasses), fXPath(aXPath) {}

IRPNResultPtr TXPathNodeRPNExpression::Evaluate(const TXPathInNode& aInNode) {
  // Evaluation can re-enter this expression with another node, so the caller's context is put back
  // on both ways out.
  const TXPathInNode saved = fInNode;
  fInNode = aInNode;
  try {
    IRPNResultPtr r = TRPNExpression::Evaluate();
    fInNode = saved;
    return r;
  } catch (...) {
    fInNode = saved;
    throw;
  }
}

IRPNToken TXPathNodeRPNExpression::ReadToken(std::u16string_view aText, size_t& ioPos, const IRPNToken& aLastToken) {
  const size_t start = ioPos;
  const char16_t c = aText[ioPos];
  const bool exprStart = IsExpressionStart(aLastToken);
  // The path operator leaves ioPos on the "/", so the next call sees the same character. This test
  // keeps it from producing a second operator and lets the path reader take it.
  const bool afterPathOperator = dynamic_cast<TRPNTokenExecuteXPathOperator*>(aLastToken.get()) != nullptr;
  // "/" after a value applies a path to it; the path reads the same "/".
  if (!exprStart && !afterPathOperator && c == u'/') return std::make_shared<TRPNTokenExecuteXPathOperator>();
  if (!exprStart && c == u'|') {
    ++ioPos;
    return std::make_shared<TRPNTokenUnionOperator>(fXPath);
  }
  auto op = std::make_shared<TRPNTokenOperator>();
  // Operators are tried before paths, so a "*" accepted here does not reach the path reader as a
  // name test.
  if (op->LoadFromPChar(aText, ioPos, exprStart)) return op;
  ioPos = start;
  if (IsNameStartChar(c) || c == u'*' || c == u'@' || c == u'.' || c == u'/' || c == u'$' || c == u'[' ||
      c == u'(') {
    auto path = std::make_shared<TRPNTokenXPathSelector>(fXPath);
    // After the path operator the path is relative to each node of the value.
    if (path->LoadFromPChar(aText, ioPos, exprStart && !afterPathOperator)) return path;
    // A fitting first character does not make a path. The position is reset so that the base class
    // reads the same text from its start.
    ioPos = start;
  }
  return TXPathRPNExpression::ReadToken(aText, ioPos, aLastToken);
}

// --- the path operator -------------------------------------------------------------------

void TRPNTokenExecuteXPathOperator::ApplyParameters(TRPNTokenList& aParameterStack) {
  TRPNTokenCustomOperator::ApplyParameters(aParameterStack);
  // Evaluate casts the right operand without a check and relies on this one.
  if (!dynamic_cast<TRPNTokenXPathSelector*>(fRightOperand.get())) RaiseInternalError(20220209182437ull);
}

IRPNResultPtr TRPNTokenExecuteXPathOperator::Evaluate() {
  const IRPNResultPtr left = fLeftOperand->Evaluate();
  if (!left || left->IsNull()) return std::make_shared<TRPNResultNull>();
  auto* nodes = left->AsNodeList();
  if (!nodes) throw EXPathError("The expression must return a node list in order to execute an XPath on it.");
  auto& path = static_cast<TRPNTokenXPathSelector&>(*fRightOperand);
  IRPNResultAddPtr out;
  int32_t parts = 0;
  for (int32_t i = 0; i < nodes->GetCount(); ++i) {
    // Each input node costs one unit even if it selects nothing, and each result one more, charged
    // before it is added. Three inputs giving 2, null and 4 nodes cost 3 + 6 = 9 units here, with
    // parts at 2.
    path.GetXPath().Spend(1);
    const IRPNResultPtr sel = path.SelectNodes(nodes->Get(i));
    if (!sel || sel->IsNull()) continue;
    ++parts;
    path.GetXPath().Spend(uint64_t(sel->GetCount()));
    // The first result that is not null fixes the container: a node list for nodes, an array for
    // other values.
    if (!out) {
      if (sel->AsNodeList())
        out = path.GetXPath().GetAdapter()->CreateNodeList(true);
      else
        out = std::make_shared<TRPNTokenResultArray>();
    }
    out->AddFrom(sel);
  }
  if (!out) return std::make_shared<TRPNResultNull>();
  // The nodes of one input may lie before those of an earlier one.
  if (parts > 1) PutInDocumentOrder(path.GetXPath(), out);
  out->SetSourcePos(GetSourcePos());
  return out;
}

// --- the union of values ------------------------------------------------------------------

IRPNResultPtr TRPNTokenUnionOperator::EvaluateBinary(const IRPNResultPtr& aLeft, const IRPNToken& aRightOperand) {
  const IRPNResultPtr right = aRightOperand->Evaluate();
  IXMLDOMNodeListPtr out;
  int32_t sides = 0;
  for (const IRPNResultPtr& side : {aLeft, right}) {
    // A null side counts as empty, so the other side alone is the union.
    if (!side || side->IsNull()) continue;
    auto* nodes = side->AsNodeList();
    if (!nodes) throw EXPathError("The operator \"|\" needs node lists on both sides.");
    fXPath->Spend(uint64_t(nodes->GetCount()));
    // Both sides are copied into a new list. Extending an operand's own list could alter the
    // result an absolute path remembers for the rest of the execution.
    if (!out) out = fXPath->GetAdapter()->CreateNodeList(true);
    out->AddFrom(*nodes);
    ++sides;
  }
  if (!out) return std::make_shared<TRPNResultNull>();
  // A single side keeps the order it came in; only merging two can mix them up.
  if (sides > 1) PutInDocumentOrder(*fXPath, out);
  return out;
}

}  // namespace ovik
