// Selection and matching of compiled paths.
#include <algorithm>

#include "xmldoc/xpath/custom_xpath.h"

namespace ovik {

IXMLDOMNodeListPtr ResultToNodeList(const IRPNResultPtr& aResult) {
  if (!aResult || aResult->IsNull()) return std::make_shared<TXMLDOMResNull>();
  if (auto l = NodeListOf(aResult)) return l;
  RaiseInternalError(20220216052939ull);
}

// --- the path token ----------------------------------------------------------------------

namespace {

// Whether a chain of steps run from one node can reach a node twice. From a
// set of nodes none of which lies below another, steps that give each node
// from one node only keep the nodes distinct (and the set so shaped); one
// "//" step keeps them distinct but not so shaped, so a second one, like
// "..", a variable or another axis, may reach a node twice.
bool ChainGivesDistinctNodes(const TXPathSelector* aFirst) {
  bool apart = true;
  for (const TXPathSelector* s = aFirst; s; s = s->fNext.get()) {
    if (s->IsRootSelector() && s == aFirst) continue;
    if (!s->GivesDistinctNodes()) return false;
    if (!s->fRecoursive) continue;
    if (!apart) return false;
    apart = false;
  }
  return true;
}

// How the nodes a chain reaches stand in document order. Steps give the
// nodes of each input node together, in the order of the inputs.
enum TChainOrder : uint8_t {
  coSingle,     // one node at most
  coApart,      // in order, none below another
  coNested,     // in order, some below others
  coReversed,   // in reverse order
  coUnordered,
};

TChainOrder OrderAfter(TChainOrder aIn, const TXPathSelector& aStep, bool aFirst) {
  if (aIn == coUnordered) return coUnordered;
  TXPathAxis axis;
  if (const auto* c = dynamic_cast<const TXPathSelectorCustomChild*>(&aStep)) axis = c->fAxis;
  else if (dynamic_cast<const TXPathSelectorThisElement*>(&aStep)) axis = axSelf;
  else if (dynamic_cast<const TXPathSelectorParentElement*>(&aStep)) axis = axParent;
  else if (aStep.IsRootSelector()) return coSingle;
  // A value (variable, bracketed expression) comes in order, as a whole.
  else return aFirst ? coNested : coUnordered;
  const bool single = aIn == coSingle, apart = single || aIn == coApart;
  if (aStep.fRecoursive) {
    // After "//": the step from every node of each input's subtree.
    if (axis == axAttribute) return apart ? coApart : coUnordered;
    if (axis == axChild || axis == axSelf) return apart ? coNested : coUnordered;
    return coUnordered;
  }
  switch (axis) {
    case axSelf: return aIn;
    case axChild: return apart ? coApart : coUnordered;
    case axAttribute: return aIn == coReversed ? coUnordered : coApart;
    case axParent: return single ? coSingle : coUnordered;
    case axDescendant: case axDescendantOrSelf: return apart ? coNested : coUnordered;
    case axFollowingSibling: return single ? coApart : coUnordered;
    case axFollowing: return single ? coNested : coUnordered;
    case axAncestor: case axAncestorOrSelf: case axPreceding: case axPrecedingSibling:
      return single ? coReversed : coUnordered;
  }
  return coUnordered;
}

// 0 when the chain's result is in document order, 1 when it is reversed, 2
// when it needs sorting.
uint8_t ChainOrdering(const TXPathSelector* aFirst) {
  TChainOrder order = coSingle;  // the context node
  for (const TXPathSelector* s = aFirst; s; s = s->fNext.get()) order = OrderAfter(order, *s, s == aFirst);
  return order == coReversed ? 1 : order == coUnordered ? 2 : 0;
}

}  // namespace

void PutInDocumentOrder(TCustomXPath& aXPath, const IRPNResultPtr& aResult) {
  if (auto* list = dynamic_cast<TXMLDOMNodeList*>(aResult.get()))
    list->PutInDocumentOrder([&aXPath](uint64_t aVisits) { aXPath.Spend(aVisits); });
}

IRPNResultPtr TRPNTokenXPathSelector::SelectNodes(TXMLDOMNode aParentNode) {
  // A value that is not a node (in a predicate over numbers or strings)
  // has no nodes around it.
  if (!aParentNode) return std::make_shared<TRPNResultNull>();
  if (!fDistinctChecked) {
    // The members of a union share one result list.
    if (fWithinOr.size() == 1 && ChainGivesDistinctNodes(fWithinOr[0]->fFirstSelector.get()))
      fWithinOr[0]->fLastSelector->fGivesDistinctResults = true;
    // The members of a union come one after the other.
    fOrdering = fWithinOr.size() == 1 ? ChainOrdering(fWithinOr[0]->fFirstSelector.get()) : 2;
    fDistinctChecked = true;
  }
  IRPNResultAddPtr result;
  for (const auto& m : fWithinOr) m->fFirstSelector->SelectFromNode(aParentNode, 0, 1, result);
  if (!result) return std::make_shared<TRPNResultNull>();
  if (fOrdering == 2) {
    PutInDocumentOrder(*fXPath, result);
  } else if (fOrdering == 1) {
    if (auto* list = dynamic_cast<TXMLDOMNodeList*>(result.get())) list->Reverse();
  }
  return result;
}

IRPNResultPtr TRPNTokenXPathSelector::Evaluate() {
  auto* expression = dynamic_cast<TXPathNodeRPNExpression*>(fExpression);
  if (!expression) RaiseInternalError(20220209182438ull);
  auto& e = *expression;
  const TXMLDOMNode context = e.InNode().Node;
  const bool absolute = StartsFromRoot() && !fWithinOr.empty();
  // An absolute path gives the same nodes for every context of one
  // document; the result is kept per document node and only for the
  // running execution, since a document may be freed between executions.
  TXMLDOMNode root = nullptr;
  if (absolute && context) {
    if (fEvaluateExecution != fXPath->GetExecution()) {
      fEvaluateResult.clear();
      fEvaluateExecution = fXPath->GetExecution();
    }
    root = fXPath->GetAdapter()->RootNode(context);
    auto it = fEvaluateResult.find(root);
    if (it != fEvaluateResult.end()) return it->second;
  }
  IRPNResultPtr r = SelectNodes(context);
  r->SetSourcePos(GetSourcePos());
  if (root) fEvaluateResult[root] = r;
  return r;
}

bool TRPNTokenXPathSelector::MatchNode(TXMLDOMNode aNode) {
  for (const auto& m : fWithinOr)
    if (m->fLastSelector->MatchNode(aNode)) return true;
  return false;
}

// --- steps ----------------------------------------------------------------------------------

TXPathSelector::~TXPathSelector() {
  // Long chains are freed iteratively, not by recursion.
  std::unique_ptr<TXPathSelector> next = std::move(fNext);
  while (next) next = std::move(next->fNext);
}

bool TXPathSelector::NeedsList() {
  if (fNeedsList == 0) fNeedsList = ComputeNeedsList() ? 2 : 1;
  return fNeedsList == 2;
}

void TXPathSelector::AddSquareBracket(std::unique_ptr<TXPathSquareBracketExpression> aPredicate) {
  TXPathSquareBracketExpression* raw = aPredicate.get();
  if (!fLastSquareBracket) {
    fFirstSquareBracket = std::move(aPredicate);
  } else {
    raw->fPrev = fLastSquareBracket;
    fLastSquareBracket->fNext = std::move(aPredicate);
  }
  fLastSquareBracket = raw;
}

TXPathSelector* TXPathSelector::GetLast() {
  TXPathSelector* s = this;
  while (s->fNext) s = s->fNext.get();
  return s;
}

void TXPathSelector::SelectFromNode(TXMLDOMNode aInNode, int32_t aNodeIndex, int32_t aNodeCount,
                                    IRPNResultAddPtr& ioResult) {
  const std::unique_ptr<TXPathSelectorChildParams> params = CreateParams(aInNode);
  SelectWithParams(aInNode, aNodeIndex, aNodeCount, params.get(), ioResult);
  if (!SelectsRecursively()) return;
  const TXMLDOMAdapter& a = *Adapter();
  // Pre-order over the descendants, with an explicit stack; each gets its
  // position among the siblings taken. Only elements hold attributes; every
  // other step runs from texts, comments and instructions too.
  const auto* axisStep = dynamic_cast<const TXPathSelectorCustomChild*>(this);
  const bool elementsOnly = axisStep && axisStep->fAxis == axAttribute;
  auto taken = [&](TXMLNodeType t) {
    return t == ntElement || (!elementsOnly && (t == ntText || t == ntCData || t == ntComment ||
                                                t == ntProcessingInstruction));
  };
  struct TPending {
    TXMLDOMNode node;
    int32_t index, count;
  };
  std::vector<TPending> stack;
  const bool needsList = NeedsList();
  auto pushChildren = [&](TXMLDOMNode parent) {
    const size_t base = stack.size();
    int32_t count = 0;
    for (TXMLDOMNode c = a.GetFirstChild(parent); c; c = a.GetNextSibling(c)) {
      fXPath->Spend(1);
      if (taken(a.NodeType(c))) stack.push_back({c, count++, 0});
    }
    for (size_t i = base; i < stack.size(); ++i) stack[i].count = needsList ? count : -1;
    std::reverse(stack.begin() + long(base), stack.end());
  };
  pushChildren(aInNode);
  while (!stack.empty()) {
    const TPending n = stack.back();
    stack.pop_back();
    SelectWithParams(n.node, n.index, n.count, params.get(), ioResult);
    pushChildren(n.node);
  }
}

void TXPathSelector::PassNode(TXMLDOMNode aNode, int32_t aIndex, int32_t aCount, IRPNResultAddPtr& ioResult) {
  if (!aNode) return;
  fXPath->Spend(1);
  if (fNext) return fNext->SelectFromNode(aNode, aIndex, aCount, ioResult);
  if (!ioResult) ioResult = Adapter()->CreateNodeList(!fGivesDistinctResults);
  if (auto* l = ioResult->AsNodeList()) l->Add(aNode);
  else ioResult->Add(std::make_shared<TXMLDOMResNode>(aNode, Adapter()));
}

IXMLDOMNodeListPtr TXPathSelector::FilterNodes(IXMLDOMNodeListPtr aList) {
  return fFirstSquareBracket ? fFirstSquareBracket->SelectNodes(aList) : aList;
}

void TXPathSelector::PassResult(const IRPNResultPtr& aResult, IRPNResultAddPtr& ioResult) {
  if (!aResult || aResult->IsNull()) return;
  if (auto list = NodeListOf(aResult)) {
    list = FilterNodes(list);
    const int32_t n = list->GetCount();
    for (int32_t i = 0; i < n; ++i) {
      fXPath->Spend(1);
      if (fNext) {
        fNext->SelectFromNode(list->Get(i), i, n, ioResult);
      } else {
        if (!ioResult) ioResult = Adapter()->CreateNodeList(true);
        ioResult->Add(list->GetValue(i));
      }
    }
    return;
  }
  const IRPNResultPtr values = fFirstSquareBracket ? fFirstSquareBracket->SelectResult(aResult) : aResult;
  if (fNext) throw EXPathError("Cannot execute an XPath operation on a non-node list.");
  if (!ioResult) ioResult = std::make_shared<TRPNTokenResultArray>();
  ioResult->AddFrom(values);
}

bool TXPathSelector::MatchPrevious(TXMLDOMNode aParent) {
  if (!fPrev) return true;
  if (!aParent) return false;
  if (fPrev->MatchNode(aParent)) return true;
  if (!fRecoursive) return false;
  for (TXMLDOMNode a = Adapter()->GetParentNode(aParent); a; a = Adapter()->GetParentNode(a)) {
    fXPath->Spend(1);
    if (fPrev->MatchNode(a)) return true;
  }
  return false;
}

bool TXPathSelectorParentElement::MatchNode(TXMLDOMNode aNode) {
  const TXMLDOMAdapter& a = *Adapter();
  if (!fPrev) return a.GetFirstChild(aNode) != nullptr;
  for (TXMLDOMNode c = a.GetFirstChild(aNode); c; c = a.GetNextSibling(c)) {
    fXPath->Spend(1);
    if (fPrev->MatchNode(c)) return true;
  }
  return false;
}

// --- bracket and variable steps ---------------------------------------------------------------

TXPathBracketExpression::TXPathBracketExpression(TCustomXPath* aXPath)
    : TXPathSelector(aXPath), fExpression(aXPath->CreateXPathExpression()) {}

void TXPathBracketExpression::SelectWithParams(TXMLDOMNode aInNode, int32_t aInNodeIndex, int32_t aInListCount,
                                               TXPathSelectorChildParams*, IRPNResultAddPtr& ioResult) {
  PassResult(fExpression->Evaluate(aInNode, aInNodeIndex, aInListCount), ioResult);
}

bool TXPathBracketExpression::MatchNode(TXMLDOMNode aNode) {
  // Only a bracketed path can be matched.
  auto* path = dynamic_cast<TRPNTokenXPathSelector*>(fExpression->GetRootToken().get());
  if (!path) throw EXPathError("Expression not supported by MatchNode.");
  if (path->StartsFromRoot()) throw EXPathError("MatchNode for this XPath is not supported.");
  if (!path->MatchNode(aNode)) return false;
  return MatchPrevious(Adapter()->GetParentNode(aNode));
}

void TXPathSelectorVariable::SelectFromNode(TXMLDOMNode, int32_t, int32_t, IRPNResultAddPtr& ioResult) {
  PassResult(fXPath->GetVariable(fName), ioResult);
}

// --- axis steps ---------------------------------------------------------------------------------

IXMLDOMNodeListPtr TXPathSelectorCustomChild::Candidates(TXMLDOMNode aInNode, TXPathSelectorChildParams* aParams) {
  const TXMLDOMAdapter& a = *Adapter();
  IXMLDOMNodeListPtr list = a.CreateNodeList(false);
  TXMLDOMNode n = nullptr;
  while (a.GetNextNode(aInNode, fAxis, n)) {
    fXPath->Spend(1);
    if (ValidNode(n, a.NodeType(n), aParams)) list->Add(n);
  }
  return list;
}

void TXPathSelectorCustomChild::SelectWithParams(TXMLDOMNode aInNode, int32_t, int32_t,
                                                 TXPathSelectorChildParams* aParams, IRPNResultAddPtr& ioResult) {
  const TXMLDOMAdapter& a = *Adapter();
  const bool listed = fFirstSquareBracket || NextNeedsList();
  if (!(fRecoursive && fAxis == axChild)) {
    if (listed) {
      const IXMLDOMNodeListPtr list = FilterNodes(Candidates(aInNode, aParams));
      const int32_t count = list->GetCount();
      for (int32_t i = 0; i < count; ++i) PassNode(list->Get(i), i, count, ioResult);
      return;
    }
    TXMLDOMNode n = nullptr;
    while (a.GetNextNode(aInNode, fAxis, n)) {
      fXPath->Spend(1);
      if (ValidNode(n, a.NodeType(n), aParams)) PassNode(n, 0, -1, ioResult);
    }
    return;
  }
  // "//": every element below aInNode in document order, each child passed
  // before its own subtree. One level per open element on an explicit stack,
  // so a deep document costs heap, not call stack.
  struct TLevel {
    TXMLDOMNode next;
    IXMLDOMNodeListPtr list;  // the filtered children, when positions count
    int32_t passed, count;
  };
  std::vector<TLevel> levels;
  auto enter = [&](TXMLDOMNode aParent) {
    TLevel l{a.GetFirstChild(aParent), nullptr, 0, -1};
    if (listed) {
      l.list = FilterNodes(Candidates(aParent, aParams));
      l.count = l.list->GetCount();
    }
    levels.push_back(std::move(l));
  };
  enter(aInNode);
  while (!levels.empty()) {
    TLevel& l = levels.back();
    const TXMLDOMNode c = l.next;
    if (!c) {
      levels.pop_back();
      continue;
    }
    l.next = a.GetNextSibling(c);
    fXPath->Spend(1);
    const TXMLNodeType t = a.NodeType(c);
    if (listed) {
      if (l.passed < l.count && c == l.list->Get(l.passed)) {
        const int32_t i = l.passed++;
        PassNode(c, i, l.count, ioResult);
      }
    } else if (ValidNode(c, t, aParams)) {
      PassNode(c, 0, -1, ioResult);
    }
    if (t == ntElement) enter(c);
  }
}

bool TXPathSelectorCustomChild::MatchNode(TXMLDOMNode aNode) {
  if (fAxis != axChild) throw EXPathError("Only child axis is supported for MatchNode.");
  const TXMLDOMNode parent = Adapter()->GetParentNode(aNode);
  if (!parent) return false;
  const std::unique_ptr<TXPathSelectorChildParams> params = CreateParams(parent);
  if (FilterNodes(Candidates(parent, params.get()))->IndexOf(aNode) < 0) return false;
  return MatchPrevious(parent);
}

std::unique_ptr<TXPathSelectorChildParams> TXPathSelectorChild::CreateParams(TXMLDOMNode aNode) {
  const TXMLDOMAdapter& a = *Adapter();
  auto p = std::make_unique<TXPathSelectorChildParams>();
  p->fLocalName = fLocalName;
  auto setId = [&](const std::string& prefix) {
    p->fNameSpacePrefix = prefix;
    p->fNameId = fLocalName == "*" ? -2 : a.GetStringId(aNode, BuildQualifiedName(prefix, fLocalName));
  };
  const bool attr = fAxis == axAttribute;
  if (const auto& manager = fXPath->GetNameSpaceManager()) {
    p->fNameSpaceHandling = nsURI;
    if (attr && fNameSpacePrefix.empty()) {
      p->fNameSpaceHandling = nsNo;
      setId(fNameSpacePrefix);
      return p;
    }
    p->fNameSpaceURI = fNameSpacePrefix.empty() ? std::string() : manager->GetURI(fNameSpacePrefix);
    if (p->fNameSpaceURI.empty()) {
      p->fNameSpaceHandling = nsNo;
      setId(fNameSpacePrefix);
    } else {
      p->fNameId = -2;
    }
    return p;
  }
  if (!fNameSpacePrefix.empty()) p->fNameSpaceHandling = nsPrefix;
  else if (attr) p->fNameSpaceHandling = nsNo;
  else p->fNameSpaceHandling = fXPath->GetNameSpaceHandling();
  switch (p->fNameSpaceHandling) {
    case nsNo: setId(fNameSpacePrefix); break;
    case nsURI: p->fNameSpaceURI = fXPath->GetNameSpaceURI(); break;
    case nsPrefix:
      setId(fNameSpacePrefix.empty() && !attr ? fXPath->GetNameSpacePrefix() : fNameSpacePrefix);
      break;
  }
  return p;
}

bool TXPathSelectorChild::ValidNode(TXMLDOMNode aNode, TXMLNodeType aNodeType, TXPathSelectorChildParams* aParams) {
  if (aNodeType != (fAxis == axAttribute ? ntAttribute : ntElement)) return false;
  const TXMLDOMAdapter& a = *Adapter();
  switch (aParams->fNameSpaceHandling) {
    case nsNo: return aParams->fNameId == -2 || a.GetNodeNameId(aNode) == aParams->fNameId;
    case nsURI: {
      // The local name first: it is read off the node's own name, while the
      // namespace takes a walk through the declarations in scope.
      if (aParams->fLocalName != "*") {
        const std::string name = a.GetNodeName(aNode);
        const size_t colon = name.find(':');
        if (std::string_view(name).substr(colon == std::string::npos ? 0 : colon + 1) != aParams->fLocalName)
          return false;
      }
      std::string uri, local;
      a.GetNodeNameNSURI(aNode, uri, local);
      return uri == aParams->fNameSpaceURI && (aParams->fLocalName == "*" || local == aParams->fLocalName);
    }
    case nsPrefix: {
      if (aParams->fNameId != -2) return a.GetNodeNameId(aNode) == aParams->fNameId;
      std::string prefix, local;
      a.GetNodeNameNSPrefix(aNode, prefix, local);
      return prefix == aParams->fNameSpacePrefix;
    }
  }
  return false;
}

// --- predicates ------------------------------------------------------------------------------------

TXPathSquareBracketExpression::TXPathSquareBracketExpression(TCustomXPath* aXPath)
    : TXPathMember(aXPath), fExpression(aXPath->CreateXPathExpression()) {}

IRPNResultPtr TXPathSquareBracketExpression::SelectResult(const IRPNResultPtr& aResult) {
  if (!aResult || aResult->IsNull()) return aResult;
  auto* nodes = aResult->AsNodeList();
  IRPNResultAddPtr out;
  if (nodes) out = Adapter()->CreateNodeList(true);
  else out = std::make_shared<TRPNTokenResultArray>();
  const int32_t count = aResult->GetCount();
  auto contextOf = [&](int32_t i) { return nodes ? nodes->Get(i) : TXMLDOMNode(nullptr); };
  IRPNResultPtr first = fExpression->Evaluate(contextOf(0), 0, count);
  if (first && first->GetCount() == 1 && first->GetValue(0)->ResultType() == rtNumber) {
    // A number is a position: the expression ran once, for the first value.
    const int64_t pos = FloatToIntegerStrict(first->GetValue(0)->AsNumber());
    if (pos >= 1 && pos <= count) out->Add(aResult->GetValue(int32_t(pos - 1)));
  } else {
    if (XPathResultToBoolean(first)) out->Add(aResult->GetValue(0));
    for (int32_t i = 1; i < count; ++i) {
      fXPath->Spend(1);
      if (XPathResultToBoolean(fExpression->Evaluate(contextOf(i), i, count))) out->Add(aResult->GetValue(i));
    }
  }
  return fNext ? fNext->SelectResult(out) : out;
}

IXMLDOMNodeListPtr TXPathSquareBracketExpression::SelectNodes(const IXMLDOMNodeListPtr& aList) {
  return ResultToNodeList(SelectResult(aList));
}

bool TXPathSquareBracketExpression::MatchNode(TXMLDOMNode aNode, int32_t aNodeCheckIndex) {
  if (aNodeCheckIndex != -1 && aNodeCheckIndex != 0) return false;
  const IRPNResultPtr r = fExpression->Evaluate(aNode, 0, 1);
  if (r && r->GetCount() == 1 && r->GetValue(0)->ResultType() == rtNumber) {
    if (!fPrev) RaiseInternalError(20220218180808ull);
    return fPrev->MatchNode(aNode, int32_t(FloatToIntegerStrict(r->GetValue(0)->AsNumber()) - 1));
  }
  if (!XPathResultToBoolean(r)) return false;
  return !fPrev || fPrev->MatchNode(aNode, -1);
}

}  // namespace ovik
