/*
 * Evaluates XPath expressions over a node selection and leaves the nodes that remain in
 * FOutputNodeSet. Binary input is parsed first and then takes the same path as a DOM node, while a
 * ready node set enters one step later. The XPath transform tests every node with one predicate
 * and builds a new selection; the Filter 2.0 transform copies the input and edits the copy with
 * its filters in list order. Both tie here() to the XPath element that the last load or save
 * recorded, so an expression using here() raises if there is none.
 */
#include "xml/dsig/xml_xpath_transforms.h"

#include <algorithm>

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_transform_kinds.h"

namespace ovik {

namespace {

// The expression becomes a predicate on this union. The parentheses make the predicate apply to
// all three branches and not just to the namespace nodes of the last one.
const char* const kSelectAll = "(//. | //@* | //namespace::*)";
const char* const kFilter2DraftNamespace = "http://www.w3.org/2002/04/xmldsig-filter2";
// The Filter values, by TElXMLXPathFilterItem filter.
const char* const kFilterNames[] = {"intersect", "subtract", "union"};

// XPath sees adjacent parts of these kinds as one text node: text "ab" followed by CDATA "cd" is
// the single node "abcd".
bool IsTextPart(const TElXMLDOMNode* n) {
  int32_t t = n->GetNodeType();
  return t == TEXT_NODE || t == CDATA_SECTION_NODE || t == ENTITY_REFERENCE_NODE;
}

// Climbs to the node without a parent, which is the document when n is attached to one. n must not
// be null.
TElXMLDOMNode* TopOf(TElXMLDOMNode* n) {
  while (n->GetParentNode()) n = n->GetParentNode();
  return n;
}

// A default declaration also has this prefix, with an empty local name; the callers tell the two
// apart by that.
bool IsXmlnsAttribute(TElXMLDOMNode* a) { return a->GetPrefix() == "xmlns"; }

// Declarations of an XPath element: prefixed ones as they stand, a default
// one as the element's own prefix.
void ReadDeclarations(TElXMLDOMElement* e, TElXMLNamespaceMap& map) {
  if (!e->HasAttributes()) return;
  TElXMLDOMNamedNodeMap* m = e->GetAttributes();
  for (int32_t i = 0; i < m->GetLength(); i++) {
    TElXMLDOMNode* a = m->GetItem(i);
    if (!IsXmlnsAttribute(a)) continue;
    if (!a->GetLocalName().empty()) map.AddNamespace(a->GetLocalName(), a->GetNodeValue());
    else if (!e->GetPrefix().empty()) map.AddNamespace(e->GetPrefix(), e->GetNamespaceURI());
  }
}

// Prefixed declarations from element up through its ancestors that map does
// not bind yet: nearer ones win.
void ReadScopeDeclarations(TElXMLDOMNode* from, TElXMLNamespaceMap& map) {
  // The climb ends at the first node that is not an element, normally the document.
  for (TElXMLDOMNode* n = from; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    if (!n->HasAttributes()) continue;
    TElXMLDOMNamedNodeMap* m = n->GetAttributes();
    for (int32_t i = 0; i < m->GetLength(); i++) {
      TElXMLDOMNode* a = m->GetItem(i);
      // Default declarations are skipped because an unprefixed name in XPath 1.0 has no namespace.
      // With a bound to "urn:1" on the start element and to "urn:2" on its parent, "urn:1" is met
      // first and stays.
      if (IsXmlnsAttribute(a) && !a->GetLocalName().empty() && map.GetURIOfPrefix(a->GetLocalName()).empty())
        map.AddNamespace(a->GetLocalName(), a->GetNodeValue());
    }
  }
}

// With onlyUnbound set, a prefix that the target already binds keeps its URI, so calling first
// with the stronger source and then with the weaker one gives precedence.
void CopyPrefixedPairs(const TElXMLNamespaceMap& from, TElXMLNamespaceMap& to, bool onlyUnbound) {
  for (int32_t i = 0; i < from.GetCount(); i++) {
    std::string p = from.GetPrefix(i);
    // The xml prefix is bound by definition, and an empty prefix has no use in an XPath 1.0 name.
    if (p.empty() || p == "xml") continue;
    if (onlyUnbound && !to.GetURIOfPrefix(p).empty()) continue;
    to.AddNamespace(p, from.GetURI(i));
  }
}

void WriteDeclarations(TElXMLDOMElement* e, const TElXMLNamespaceMap& map) {
  for (int32_t i = 0; i < map.GetCount(); i++) {
    std::string p = map.GetPrefix(i);
    if (p.empty() || p == "xml") continue;
    e->SetAttributeNS("", "xmlns:" + p, map.GetURI(i));
  }
}

// The prefixes declared in scope at e, "" for a default namespace.
std::vector<std::string> InScopePrefixes(TElXMLDOMElement* e) {
  std::vector<std::string> out;
  for (TElXMLDOMNode* n = e; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    if (!n->HasAttributes()) continue;
    TElXMLDOMNamedNodeMap* m = n->GetAttributes();
    for (int32_t i = 0; i < m->GetLength(); i++) {
      TElXMLDOMNode* a = m->GetItem(i);
      if (!IsXmlnsAttribute(a)) continue;
      const std::string p = a->GetLocalName();
      // A prefix redeclared on several levels is listed once.
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
  }
  return out;
}

[[noreturn]] void NothingSelected(const std::string& what) {
  throw EElXMLTransformError(SXMLTransformNoDataCode, what + " selected no nodes");
}

}  // namespace

// ---------------------------------------------------------------------------
// XPath transform

TElXMLXPathTransform::TElXMLXPathTransform() {
  // Lets the transform take a node set directly through TransformNodeSet.
  FNodeSetCapable = true;
  FAlgorithm = GetDefaultAlgorithmURI();
}

const TElXMLTransformClass& TElXMLXPathTransform::ClassInfo() {
  static const TElXMLTransformClass c{XPathVersionURI.URI(),
                                      [](const std::string& u) { return XPathVersionURI.MatchesURI(u); },
                                      [] { return std::unique_ptr<TElXMLTransform>(new TElXMLXPathTransform); }};
  return c;
}

std::string TElXMLXPathTransform::GetDefaultAlgorithmURI() const { return XPathVersionURI.URI(); }
bool TElXMLXPathTransform::IsAlgorithmSupported(const std::string& uri) const { return XPathVersionURI.MatchesURI(uri); }

void TElXMLXPathTransform::Clear() {
  TElXMLTransform::Clear();
  FExpression.clear();
  // The element belongs to its DOM document, so only the pointer is dropped.
  FXPathElement = nullptr;
  FDeclaredNamespaces.Clear();
  FEvalNamespaces.Clear();
}

void TElXMLXPathTransform::LoadFromXML(TElXMLDOMElement* element) {
  TElXMLTransform::LoadFromXML(element);
  FXPathElement = FindChildElementEx(element, "XPath", SXMLDSigNamespace, "ds");
  if (!FXPathElement) return;
  FExpression = Trim(GetElementText(FXPathElement));
  // Only the declarations on the XPath element itself are kept here, since saving writes them
  // back. Those of its ancestors are read afresh before each evaluation.
  ReadDeclarations(FXPathElement, FDeclaredNamespaces);
}

TElXMLDOMElement* TElXMLXPathTransform::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  TElXMLDOMElement* e = TElXMLTransform::SaveToXMLEx(document, f);
  // From here on here() refers to the newly written element, no longer to the one loaded earlier.
  FXPathElement = document->CreateElementNS(SXMLDSigNamespace, "XPath");
  WriteDeclarations(FXPathElement, FDeclaredNamespaces);
  TElXMLCustomFormatter::DoAppendTextElement(f, e, FXPathElement, FExpression, ttNormal);
  return e;
}

std::unique_ptr<TElXMLTransform> TElXMLXPathTransform::Clone() const {
  auto c = std::make_unique<TElXMLXPathTransform>();
  CopyBaseTo(*c);
  c->FExpression = FExpression;
  // The copy points to the same DOM element, so here() gives the same node in both, and that
  // document must outlive the copy's use.
  c->FXPathElement = FXPathElement;
  c->FDeclaredNamespaces.AddNamespaces(FDeclaredNamespaces, true);
  c->FEvalNamespaces.AddNamespaces(FEvalNamespaces, true);
  return c;
}

// Rebuilds the evaluation map on each run, so changes made through GetNamespaces take effect. The
// expression's own declarations go in first and win over those in scope at the transform element,
// which can be read only once the transform is tied to XML.
void TElXMLXPathTransform::PrepareNamespaces() {
  FEvalNamespaces.Clear();
  CopyPrefixedPairs(FDeclaredNamespaces, FEvalNamespaces, false);
  if (FElement && FXPathElement) ReadScopeDeclarations(FElement, FEvalNamespaces);
}

int32_t TElXMLXPathTransform::Select(const TElXMLNodeSelection& input) {
  PrepareNamespaces();
  // For example, "self::a" becomes "(//. | //@* | //namespace::*)[self::a]", which is true or
  // false for each node in turn. An empty expression adds no predicate and keeps everything in the
  // input.
  std::string expr = FExpression.empty() ? std::string(kSelectAll) : std::string(kSelectAll) + "[" + FExpression + "]";
  CheckXPathExpression(expr, FEvalNamespaces, {"here"});
  TElXPath engine;
  engine.SetMaxWork(FXPathMaxWork);
  engine.SetWork(FXPathWork);
  TElXPathValue v = EvaluateXPath(
      engine, input.GetRoot(), expr, FEvalNamespaces,
      [this](TElXPath&, const TElXPathNode&, const std::string& name, TElXMLDOMNode*, TElXPathValue& r) {
        if (name != "here") throw EElXMLPathError(SXMLInvalidNodeCode, "Unknown XPath function " + name + "()");
        if (!FXPathElement)
          throw EElXMLTransformError(SXMLXPathHereContextCode,
                                     "Context required for here() function (XPath transform is not saved).");
        r.Kind = xvkNodeSet;
        // here() yields a node set holding just the XPath element, so paths such as
        // here()/ancestor::x can start from it.
        r.Nodes = {FXPathElement};
      });
  FOutputNodeSet = std::make_unique<TElXMLNodeSelection>(input.GetRoot(), input.GetContext());
  // The predicate is judged for each namespace node separately, so an element may be kept while
  // some of its namespaces are not. The output therefore has to list them one by one.
  FOutputNodeSet->SetExplicitNamespaces(true);
  for (TElXMLDOMNode* n : v.Nodes) {
    if (n->GetNodeType() == XPATH_NAMESPACE_NODE) {
      auto* ns = static_cast<TElXPathNamespaceNode*>(n);
      // A namespace node is recorded as its element plus prefix, and only if the input had that
      // pair.
      if (input.IncludesNamespace(ns->GetElement(), ns->GetDeclaredPrefix()))
        FOutputNodeSet->AddNamespace(ns->GetElement(), ns->GetDeclaredPrefix());
      continue;
    }
    // Neither kind enters the output, so an expression that keeps only the document node gives an
    // empty selection.
    if (n->GetNodeType() == DOCUMENT_NODE || n->GetNodeType() == DOCUMENT_TYPE_NODE) continue;
    // The expression searches the whole tree, which may be larger than the input, so nodes outside
    // the input are dropped here.
    if (!input.IncludesNode(n)) continue;
    FOutputNodeSet->Add(n);
    // A text node of the expression is all the text parts in a row.
    if (IsTextPart(n))
      for (TElXMLDOMNode* p = n->GetNextSibling(); p && IsTextPart(p) && input.IncludesNode(p); p = p->GetNextSibling())
        FOutputNodeSet->Add(p);
  }
  if (FRefuseEmptySelection && FOutputNodeSet->IsEmpty())
    NothingSelected("XPath transform (expression \"" + FExpression + "\")");
  return xtfNodeSet;
}

int32_t TElXMLXPathTransform::TransformData(const ByteArray& data) {
  // Parsed bytes have no surrounding document, hence the null context.
  return FromBinary("XPath", [&] { return TransformElement(ParseInput(data), nullptr); });
}

int32_t TElXMLXPathTransform::TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) {
  // Drops the result of an earlier run before the null check, so a null node can't leave old
  // output behind.
  Reset();
  if (!node) return xtfNodeSet;
  std::unique_ptr<TElXMLNodeSelection> input = SelectionOfNode(node, context);
  return Select(*input);
}

int32_t TElXMLXPathTransform::TransformNodeSet(const TElXMLNodeSelection* selection) {
  Reset();
  if (!selection) return xtfNodeSet;
  return Select(*selection);
}

// ---------------------------------------------------------------------------
// XPath Filter 2.0

std::unique_ptr<TElXMLXPathFilterItem> TElXMLXPathFilterItem::Clone() const {
  auto c = std::make_unique<TElXMLXPathFilterItem>();
  c->FExpression = FExpression;
  c->FFilter = FFilter;
  // Shared with the original, not copied: both items give the same node for here().
  c->FXPathElement = FXPathElement;
  c->FNamespaces.AddNamespaces(FNamespaces, true);
  return c;
}

TElXMLXPathFilter2Transform::TElXMLXPathFilter2Transform() {
  // Announces that Merge may absorb a neighbouring transform.
  FMergeable = true;
  FNodeSetCapable = true;
  FAlgorithm = GetDefaultAlgorithmURI();
}

const TElXMLTransformClass& TElXMLXPathFilter2Transform::ClassInfo() {
  static const TElXMLTransformClass c{
      XPathFilter2VersionURI.URI(), [](const std::string& u) { return XPathFilter2VersionURI.MatchesURI(u); },
      [] { return std::unique_ptr<TElXMLTransform>(new TElXMLXPathFilter2Transform); }};
  return c;
}

std::string TElXMLXPathFilter2Transform::GetDefaultAlgorithmURI() const { return XPathFilter2VersionURI.URI(); }
bool TElXMLXPathFilter2Transform::IsAlgorithmSupported(const std::string& uri) const {
  return XPathFilter2VersionURI.MatchesURI(uri);
}

int32_t TElXMLXPathFilter2Transform::AddFilterItem(std::unique_ptr<TElXMLXPathFilterItem> item) {
  // Items are never null because of this check, so the loops over FItems use them directly. The
  // first item added gets index 0.
  if (!item) return -1;
  FItems.push_back(std::move(item));
  return int32_t(FItems.size()) - 1;
}

TElXMLXPathFilterItem* TElXMLXPathFilter2Transform::GetFilterItem(int32_t index) const {
  if (index < 0 || index >= GetFilterItemCount())
    throw EElXMLTransformError(SXMLIndexOutOfBoundsCode, "Index out of bounds (" + IntToStr(index) + ").");
  return FItems[size_t(index)].get();
}

// Looks for the literal text "here()" in the expressions; one match is enough. Merge decides by
// it.
bool TElXMLXPathFilter2Transform::UsesHereFunction() const {
  for (const auto& i : FItems)
    if (i->GetExpression().find("here()") != std::string::npos) return true;
  return false;
}

void TElXMLXPathFilter2Transform::Clear() {
  TElXMLTransform::Clear();
  FItems.clear();
  FTransformNamespaces.Clear();
}

void TElXMLXPathFilter2Transform::LoadFromXML(TElXMLDOMElement* element) {
  TElXMLTransform::LoadFromXML(element);
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE || c->GetLocalName() != "XPath") continue;
    std::string ns = c->GetNamespaceURI();
    // Elements in the draft namespace or the XML signature namespace are read like current ones,
    // while an XPath element of any other namespace is passed over.
    if (!XPathFilter2VersionURI.MatchesURI(ns) && ns != kFilter2DraftNamespace && ns != SXMLDSigNamespace) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    auto item = std::make_unique<TElXMLXPathFilterItem>();
    item->SetXPathElement(e);
    item->SetExpression(Trim(GetElementText(e)));
    // Any other value would silently act as some operation the signer did
    // not name.
    std::string filter = LowerCase(Trim(e->GetAttribute("Filter")));
    if (filter == "intersect") item->SetFilter(TElXMLXPathFilterItem::xfIntersect);
    else if (filter == "subtract") item->SetFilter(TElXMLXPathFilterItem::xfSubtract);
    else if (filter == "union") item->SetFilter(TElXMLXPathFilterItem::xfUnion);
    else throw EElXMLTransformError(SXMLFilter2InputCode, "Invalid XPath Filter 2.0 filter \"" + filter + "\"");
    // Kept per item because two filters of one transform may bind the same prefix to different
    // URIs.
    ReadDeclarations(e, item->GetNamespaces());
    FItems.push_back(std::move(item));
  }
  // The scope around the transform is read once, at load. Items take from it only the prefixes
  // they don't declare themselves.
  ReadScopeDeclarations(element, FTransformNamespaces);
}

TElXMLDOMElement* TElXMLXPathFilter2Transform::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  TElXMLDOMElement* e = TElXMLTransform::SaveToXMLEx(document, f);
  for (const auto& item : FItems) {
    // Written in the current namespace even if the item was loaded from one of the other two.
    TElXMLDOMElement* x = document->CreateElementNS(XPathFilter2VersionURI.URI(), "XPath");
    item->SetXPathElement(x);
    // SetFilter takes any byte, and the remainder keeps the index within the three names.
    x->SetAttribute("Filter", kFilterNames[item->GetFilter() % 3]);
    WriteDeclarations(x, item->GetNamespaces());
    TElXMLCustomFormatter::DoAppendTextElement(f, e, x, item->GetExpression(), ttNormal);
  }
  return e;
}

std::unique_ptr<TElXMLTransform> TElXMLXPathFilter2Transform::Clone() const {
  auto c = std::make_unique<TElXMLXPathFilter2Transform>();
  CopyBaseTo(*c);
  // Items are cloned one by one, so changing a filter in the copy leaves the original alone.
  for (const auto& i : FItems) c->FItems.push_back(i->Clone());
  c->FTransformNamespaces.AddNamespaces(FTransformNamespaces, true);
  return c;
}

// Turns an enveloped-signature transform into one more subtract filter of this transform. It
// declines, returning false and changing nothing, for other transforms or when no filter uses
// here().
bool TElXMLXPathFilter2Transform::Merge(TElXMLTransform* other, bool atFront) {
  if (!dynamic_cast<TElXMLEnvelopedSignatureTransform*>(other) || !UsesHereFunction()) return false;
  auto item = std::make_unique<TElXMLXPathFilterItem>();
  // The ancestor axis counts outwards, so [1] is the nearest Signature. If signature B sits inside
  // signature A and the transform belongs to B, B is subtracted and A stays.
  item->SetExpression("here()/ancestor::dsig:Signature[1]");
  item->SetFilter(TElXMLXPathFilterItem::xfSubtract);
  item->GetNamespaces().AddNamespace("dsig", SXMLDSigNamespace);
  // For this item here() is the absorbed transform's own element, which lies inside the signature
  // to be removed.
  item->SetXPathElement(other->GetElement());
  // The place matters because filters run in order: a union that comes after this subtract can
  // bring signature nodes back, one that comes before it can't.
  if (atFront) FItems.insert(FItems.begin(), std::move(item));
  else FItems.push_back(std::move(item));
  return true;
}

// Edits the selection in place, one filter after another. With input a, b, c, subtracting b leaves
// a, c, and a later union of b and d gives a, b, c: b returns because the input had it, d never
// was in it.
void TElXMLXPathFilter2Transform::ApplyFilters(TElXMLNodeSelection& selection) {
  // Taken before the first filter, since a union is limited to the original input and not to what
  // earlier filters left.
  std::unique_ptr<TElXMLNodeSelection> input = selection.Clone();
  // Evaluation and walk both start at the top of the tree, so an expression may reach outside the
  // selection, for instance to find the signature through here().
  TElXMLDOMNode* top = TopOf(selection.GetRoot());
  for (const auto& item : FItems) {
    TElXMLNamespaceMap map;
    CopyPrefixedPairs(item->GetNamespaces(), map, false);
    // The item's own bindings were copied first, so the surrounding scope only fills the gaps.
    CopyPrefixedPairs(FTransformNamespaces, map, true);
    CheckXPathExpression(item->GetExpression(), map, {"here"});
    TElXPath engine;
    engine.SetMaxWork(FXPathMaxWork);
    engine.SetWork(FXPathWork);
    // Tells the here() callback which filter is running. It is reset on both the normal and the
    // failing way out, so it never outlives the evaluation.
    FCurrentItem = item.get();
    TElXPathValue v;
    try {
      v = EvaluateXPath(
          engine, top, item->GetExpression(), map,
          [this](TElXPath&, const TElXPathNode&, const std::string& name, TElXMLDOMNode*, TElXPathValue& r) {
            if (name != "here") throw EElXMLPathError(SXMLInvalidNodeCode, "Unknown XPath function " + name + "()");
            if (!FCurrentItem || !FCurrentItem->GetXPathElement())
              throw EElXMLTransformError(
                  SXMLFilter2HereContextCode,
                  "Context required for here() function (XPath Filter 2.0 transform is not saved).");
            r.Kind = xvkNodeSet;
            r.Nodes = {FCurrentItem->GetXPathElement()};
          });
    } catch (...) {
      FCurrentItem = nullptr;
      throw;
    }
    FCurrentItem = nullptr;
    // Filters act on whole subtrees, so namespace nodes in the result are ignored. The set makes
    // the lookup for each node of the walk cheap.
    TElXMLNodeHashSet found;
    for (TElXMLDOMNode* n : v.Nodes)
      if (n->GetNodeType() != XPATH_NAMESPACE_NODE) found.Insert(n);
    uint8_t op = item->GetFilter();
    // One walk of the tree marks the subtrees of the found nodes; an
    // element's namespace nodes go with it when they are listed one by one.
    const bool listed = selection.GetExplicitNamespaces();
    // Inside means the node or one of its ancestors was found. Intersect removes what is outside,
    // subtract removes what is inside, and union adds what is inside if the input held it.
    auto apply = [&](TElXMLDOMNode* n, bool inside) {
      // Stays null unless n is an element and namespaces are listed one by one, so its being set
      // also says that namespace entries need the same treatment.
      auto* e = listed && n->GetNodeType() == ELEMENT_NODE ? static_cast<TElXMLDOMElement*>(n) : nullptr;
      const bool element = e != nullptr;
      if (op == TElXMLXPathFilterItem::xfIntersect) {
        if (inside) return;
        selection.Remove(n);
        if (element) selection.RemoveNamespaces(e);
      } else if (op == TElXMLXPathFilterItem::xfSubtract) {
        if (!inside) return;
        selection.Remove(n);
        if (element) selection.RemoveNamespaces(e);
      } else if (inside && input->IncludesNode(n)) {
        selection.Add(n);
        if (element)
          for (const std::string& p : InScopePrefixes(e))
            if (input->IncludesNamespace(e, p)) selection.AddNamespace(e, p);
      }
    };
    // An explicit stack instead of recursion, so a deeply nested document can't exhaust the call
    // stack.
    std::vector<std::pair<TElXMLDOMNode*, bool>> stack{{top, false}};
    while (!stack.empty()) {
      auto [n, parentInside] = stack.back();
      stack.pop_back();
      // The mark is passed down: if only b is found in a/b/c, then a is outside and b and c are
      // inside.
      bool inside = parentInside || found.Contains(n);
      apply(n, inside);
      if (n->GetNodeType() == ELEMENT_NODE && n->HasAttributes()) {
        TElXMLDOMNamedNodeMap* m = n->GetAttributes();
        // Attributes are not among the children, so they are handled with their element. One can
        // also be inside alone, when the expression found just that attribute.
        for (int32_t i = 0; i < m->GetLength(); i++) apply(m->GetItem(i), inside || found.Contains(m->GetItem(i)));
      }
      // Pushed last to first, so that they are popped in document order.
      for (TElXMLDOMNode* c = n->GetLastChild(); c; c = c->GetPreviousSibling()) stack.push_back({c, inside});
    }
  }
}

void TElXMLXPathFilter2Transform::RefuseEmptySelection() const {
  // Reads FOutputNodeSet unchecked, so the callers fill it first.
  if (!FRefuseEmptySelection || !FOutputNodeSet->IsEmpty()) return;
  // Builds a list for the message, such as: intersect "//a", subtract "//b".
  std::string filters;
  for (const auto& item : FItems)
    filters += std::string(filters.empty() ? "" : ", ") + kFilterNames[item->GetFilter() % 3] + " \"" +
               item->GetExpression() + "\"";
  NothingSelected("XPath Filter 2.0 transform (" + filters + ")");
}

int32_t TElXMLXPathFilter2Transform::TransformData(const ByteArray& data) {
  return FromBinary("XPath Filter2", [&] { return TransformElement(ParseInput(data), nullptr); });
}

int32_t TElXMLXPathFilter2Transform::TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) {
  Reset();
  if (!node) return xtfNodeSet;
  // The starting selection is stored as the output at once and then filtered in place.
  FOutputNodeSet = SelectionOfNode(node, context);
  ApplyFilters(*FOutputNodeSet);
  RefuseEmptySelection();
  return xtfNodeSet;
}

int32_t TElXMLXPathFilter2Transform::TransformNodeSet(const TElXMLNodeSelection* selection) {
  Reset();
  if (!selection) return xtfNodeSet;
  // The copy keeps the caller's selection unchanged, as the filters remove and add nodes.
  FOutputNodeSet = selection->Clone();
  ApplyFilters(*FOutputNodeSet);
  RefuseEmptySelection();
  return xtfNodeSet;
}

}  // namespace ovik
