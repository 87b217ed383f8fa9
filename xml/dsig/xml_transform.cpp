#include "xml/dsig/xml_transform.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xpath_parser.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_xpath_transforms.h"

namespace ovik {

const char* const SXMLHereNotFirst =
    "XPath Filter 2.0 transform that contains expression with here() function should be a first transform in the "
    "transform chain (not supported)";

// ---------------------------------------------------------------------------
// Node selections

void WalkSubtree(TElXMLDOMNode* node, const std::function<void(TElXMLDOMNode*)>& f) {
  if (!node) return;
  std::vector<TElXMLDOMNode*> stack{node};
  while (!stack.empty()) {
    TElXMLDOMNode* n = stack.back();
    stack.pop_back();
    f(n);
    if (n->GetNodeType() == ELEMENT_NODE && n->HasAttributes()) {
      TElXMLDOMNamedNodeMap* m = n->GetAttributes();
      for (int32_t i = 0; i < m->GetLength(); i++) f(m->GetItem(i));
    }
    for (TElXMLDOMNode* c = n->GetLastChild(); c; c = c->GetPreviousSibling()) stack.push_back(c);
  }
}

size_t TElXMLNodeHashSet::Hash(const TElXMLDOMNode* n) noexcept {
  uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(n));
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return size_t(x);
}

size_t TElXMLNodeHashSet::Find(const TElXMLDOMNode* n) const noexcept {
  size_t mask = FSlots.size() - 1;
  size_t i = Hash(n) & mask;
  while (FSlots[i] && FSlots[i] != n) i = (i + 1) & mask;
  return i;
}

bool TElXMLNodeHashSet::Contains(const TElXMLDOMNode* n) const noexcept {
  return FCount > 0 && FSlots[Find(n)] == n;
}

void TElXMLNodeHashSet::Grow(size_t capacity) {
  std::vector<const TElXMLDOMNode*> old(capacity, nullptr);
  old.swap(FSlots);
  for (const TElXMLDOMNode* n : old)
    if (n) FSlots[Find(n)] = n;
}

void TElXMLNodeHashSet::Reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < n + n / 2 + 1) capacity *= 2;
  if (capacity > FSlots.size()) Grow(capacity);
}

void TElXMLNodeHashSet::Insert(const TElXMLDOMNode* n) {
  if (!n) return;
  if ((FCount + 1) * 3 >= FSlots.size() * 2) Grow(FSlots.empty() ? 16 : FSlots.size() * 2);
  size_t i = Find(n);
  if (FSlots[i]) return;
  FSlots[i] = n;
  FCount++;
}

void TElXMLNodeHashSet::Erase(const TElXMLDOMNode* n) {
  if (FCount == 0) return;
  size_t mask = FSlots.size() - 1;
  size_t i = Find(n);
  if (FSlots[i] != n) return;
  // Backward shift: later members of the probe run move into the hole when
  // their home slot does not lie between the hole and them.
  for (size_t j = (i + 1) & mask; FSlots[j]; j = (j + 1) & mask) {
    size_t home = Hash(FSlots[j]) & mask;
    bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!between) {
      FSlots[i] = FSlots[j];
      i = j;
    }
  }
  FSlots[i] = nullptr;
  FCount--;
}

TElXMLNodeSelection::TElXMLNodeSelection(TElXMLDOMNode* root, TElXMLDOMNode* context)
    : FRoot(root), FContext(context) {}

namespace {

const TElXMLDOMNode* UpOf(const TElXMLDOMNode* n) {
  if (n->GetNodeType() == ATTRIBUTE_NODE) return static_cast<const TElXMLDOMAttr*>(n)->GetOwnerElement();
  return n->GetParentNode();
}

}  // namespace

bool TElXMLNodeSelection::IncludesNode(const TElXMLDOMNode* node) const {
  if (!FSubtrees) return FNodes.Contains(node);
  // Below the included root and below no excluded one.
  for (const TElXMLDOMNode* n = node; n; n = UpOf(n)) {
    for (const TElXMLDOMNode* x : FExcluded)
      if (n == x) return false;
    if (n == FIncluded) return true;
  }
  return false;
}

bool TElXMLNodeSelection::IncludesNamespace(const TElXMLDOMElement* element, const std::string& prefix) const {
  if (FExplicitNamespaces) return FNamespaces.count({element, prefix}) > 0;
  return IncludesNode(element);
}

bool TElXMLNodeSelection::IsEmpty() const {
  // Namespace nodes alone are a selection too: they have a canonical form.
  if (FExplicitNamespaces && !FNamespaces.empty()) return false;
  if (FSubtrees) return !FIncluded || !IncludesNode(FIncluded);
  return FNodes.GetCount() == 0;
}

void TElXMLNodeSelection::Materialize() {
  if (!FSubtrees) return;
  FSubtrees = false;
  std::vector<TElXMLDOMNode*> nodes;
  std::vector<const TElXMLDOMNode*> excluded;
  excluded.swap(FExcluded);
  WalkSubtree(FIncluded, [&nodes](TElXMLDOMNode* n) { nodes.push_back(n); });
  FIncluded = nullptr;
  FNodes.Reserve(nodes.size());
  for (TElXMLDOMNode* n : nodes) FNodes.Insert(n);
  for (const TElXMLDOMNode* x : excluded) RemoveSubtree(const_cast<TElXMLDOMNode*>(x));
}

void TElXMLNodeSelection::Add(const TElXMLDOMNode* node) {
  Materialize();
  FNodes.Insert(node);
}

void TElXMLNodeSelection::Remove(const TElXMLDOMNode* node) {
  Materialize();
  FNodes.Erase(node);
}

void TElXMLNodeSelection::AddSubtree(TElXMLDOMNode* node) {
  if (!node) return;
  if (!FSubtrees && FNodes.GetCount() == 0) {
    FSubtrees = true;
    FIncluded = node;
    return;
  }
  Materialize();
  std::vector<TElXMLDOMNode*> nodes;
  WalkSubtree(node, [&nodes](TElXMLDOMNode* n) { nodes.push_back(n); });
  FNodes.Reserve(FNodes.GetCount() + nodes.size());
  for (TElXMLDOMNode* n : nodes) FNodes.Insert(n);
}

void TElXMLNodeSelection::RemoveSubtree(TElXMLDOMNode* node) {
  if (!node) return;
  if (FSubtrees) {
    // Taking out a subtree that holds the included root (a reference to an
    // element inside the enveloped signature) leaves nothing.
    const TElXMLDOMNode* up = FIncluded;
    while (up && up != node) up = UpOf(up);
    if (up) {
      FIncluded = nullptr;
      FExcluded.clear();
    } else {
      FExcluded.push_back(node);
    }
  } else {
    WalkSubtree(node, [this](TElXMLDOMNode* n) { FNodes.Erase(n); });
  }
  if (!FExplicitNamespaces || FNamespaces.empty()) return;
  WalkSubtree(node, [this](TElXMLDOMNode* n) {
    if (n->GetNodeType() == ELEMENT_NODE) RemoveNamespaces(static_cast<const TElXMLDOMElement*>(n));
  });
}

void TElXMLNodeSelection::RemoveNamespaces(const TElXMLDOMElement* element) {
  auto it = FNamespaces.lower_bound({element, std::string()});
  while (it != FNamespaces.end() && it->first == element) it = FNamespaces.erase(it);
}

void TElXMLNodeSelection::AddNamespace(const TElXMLDOMElement* element, const std::string& prefix) {
  FNamespaces.insert({element, prefix});
}

void TElXMLNodeSelection::IntersectWith(const TElXMLNodeSelection& other) {
  Materialize();
  std::vector<const TElXMLDOMNode*> drop;
  FNodes.ForEach([&](const TElXMLDOMNode* n) {
    if (!other.IncludesNode(n)) drop.push_back(n);
  });
  for (const TElXMLDOMNode* n : drop) FNodes.Erase(n);
  if (FExplicitNamespaces) {
    for (auto it = FNamespaces.begin(); it != FNamespaces.end();)
      it = other.IncludesNamespace(it->first, it->second) ? std::next(it) : FNamespaces.erase(it);
  }
}

bool TElXMLNodeSelection::IncludesSubtree(const TElXMLDOMNode* node) const {
  if (!node || !IncludesNode(node)) return false;
  if (FSubtrees) {
    // Whole below the included root unless a hole is cut inside it.
    for (const TElXMLDOMNode* x : FExcluded)
      for (const TElXMLDOMNode* n = x; n; n = UpOf(n))
        if (n == node) return false;
    return true;
  }
  bool all = true;
  WalkSubtree(const_cast<TElXMLDOMNode*>(node), [&](TElXMLDOMNode* n) {
    if (!all || n->GetNodeType() == COMMENT_NODE) return;
    if (n->GetNodeType() == ATTRIBUTE_NODE && (n->GetPrefix() == "xmlns" || n->GetNodeName() == "xmlns")) return;
    all = FNodes.Contains(n);
  });
  return all;
}

std::unique_ptr<TElXMLNodeSelection> TElXMLNodeSelection::Clone() const {
  auto c = std::make_unique<TElXMLNodeSelection>(FRoot, FContext);
  c->FSubtrees = FSubtrees;
  c->FIncluded = FIncluded;
  c->FExcluded = FExcluded;
  c->FNodes = FNodes;
  c->FExplicitNamespaces = FExplicitNamespaces;
  c->FNamespaces = FNamespaces;
  return c;
}

std::string TElXMLNodeSelection::Canonicalize(TElXMLCanonicalizationMethod method,
                                              const std::string& prefixList) const {
  if (!FRoot || IsEmpty()) return {};
  if (FRoot->GetNodeType() == DOCUMENT_NODE)
    return GetCanonicalXMLOfNodeSet(static_cast<TElXMLDOMDocument*>(FRoot), *this, method, prefixList);
  if (FRoot->GetNodeType() == ELEMENT_NODE)
    return GetCanonicalXMLOfSubtreeSet(static_cast<TElXMLDOMElement*>(FRoot), FContext, *this, method, prefixList);
  return IncludesNode(FRoot) ? GetCanonicalXML(FRoot, method) : std::string();
}

void TElXMLNodeSelection::CanonicalizeTo(TElXMLCanonicalizationMethod method, const std::string& prefixList,
                                         const TElXMLCanonicalSink& sink) const {
  if (!FRoot || IsEmpty()) return;
  if (FRoot->GetNodeType() == DOCUMENT_NODE)
    return WriteCanonicalXMLOfNodeSet(static_cast<TElXMLDOMDocument*>(FRoot), *this, method, prefixList, sink);
  if (FRoot->GetNodeType() == ELEMENT_NODE)
    return WriteCanonicalXMLOfSubtreeSet(static_cast<TElXMLDOMElement*>(FRoot), FContext, *this, method, prefixList,
                                         sink);
  if (IncludesNode(FRoot)) WriteCanonicalXML(FRoot, method, "", nullptr, sink);
}

// ---------------------------------------------------------------------------
// Registry

namespace {

struct Registry {
  std::shared_mutex lock;
  std::vector<TElXMLTransformClass> classes;
};

Registry& TheRegistry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->classes = {TElXMLNullTransform::ClassInfo(),       TElXMLBase64Transform::ClassInfo(),
                    TElXMLC14NTransform::ClassInfo(),       TElXMLEnvelopedSignatureTransform::ClassInfo(),
                    TElXMLXPathTransform::ClassInfo(),      TElXMLXPathFilter2Transform::ClassInfo()};
    return reg;
  }();
  return *r;
}

[[noreturn]] void TransformError(int32_t code, const std::string& text) { throw EElXMLTransformError(code, text); }

}  // namespace

const TElXMLTransformClass* FindTransformClass(const std::string& uri) {
  Registry& r = TheRegistry();
  std::shared_lock<std::shared_mutex> g(r.lock);
  for (const TElXMLTransformClass& c : r.classes)
    if (c.IsAlgorithmSupported(uri)) return &c;
  return nullptr;
}

void TElXMLTransform::RegisterTransform(const TElXMLTransformClass& cls) {
  Registry& r = TheRegistry();
  std::unique_lock<std::shared_mutex> g(r.lock);
  for (const TElXMLTransformClass& c : r.classes)
    if (c.IsAlgorithmSupported(cls.DefaultAlgorithmURI))
      TransformError(SXMLTransformRegisteredCode, "Transform already registered.");
  r.classes.push_back(cls);
}

void TElXMLTransform::UnregisterTransform(const std::string& defaultAlgorithmURI) {
  Registry& r = TheRegistry();
  std::unique_lock<std::shared_mutex> g(r.lock);
  for (auto it = r.classes.begin(); it != r.classes.end(); ++it)
    if (it->DefaultAlgorithmURI == defaultAlgorithmURI) {
      r.classes.erase(it);
      return;
    }
}

// ---------------------------------------------------------------------------
// Transform base

TElXMLTransform::~TElXMLTransform() = default;

void TElXMLTransform::Clear() {
  TElXMLCustomElement::Clear();
  FAlgorithm.clear();
}

void TElXMLTransform::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (!element) TransformError(SXMLNoElementCode, SXMLNoElement);
  FElement = element;
  FAlgorithm = element->GetAttribute("Algorithm");
  if (!IsAlgorithmSupported(FAlgorithm)) TransformError(SXMLBadTransformAlgorithmCode, "Bad transform algorithm.");
}

TElXMLDOMElement* TElXMLTransform::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter*) {
  if (!document) TransformError(SXMLNoDocumentCode, SXMLNoDocument);
  TElXMLDOMElement* e = document->CreateElementNS(SXMLDSigNamespace, "Transform");
  e->SetAttribute("Algorithm", FAlgorithm);
  FElement = e;
  return e;
}

void TElXMLTransform::Reset() {
  FOutputData.clear();
  FOutputNode = nullptr;
  FOutputContext = nullptr;
  FOutputNodeSet.reset();
}

void TElXMLTransform::CopyBaseTo(TElXMLTransform& target) const {
  target.FAlgorithm = FAlgorithm;
  target.FElement = FElement;
  target.FRefuseEmptySelection = FRefuseEmptySelection;
  target.FXPathMaxWork = FXPathMaxWork;
  target.FXPathWork = FXPathWork;
}

TElXMLDOMDocument* TElXMLTransform::ParseInput(const ByteArray& data) {
  Reset();
  FParsedDocument.reset();
  FParsedDocument = LoadDocumentFromBytes(data);
  return FParsedDocument.get();
}

int32_t TElXMLTransform::FromBinary(const char* name, const std::function<int32_t()>& body) {
  try {
    return body();
  } catch (const EElXMLTransformError& e) {
    if (e.GetCode() == SXMLTransformBinaryCode) throw;
    throw EElXMLTransformError(SXMLTransformBinaryCode,
                               std::string("Cann't apply ") + name + " transform to binary data. (" + e.what() + ")");
  } catch (const Exception& e) {
    throw EElXMLTransformError(SXMLTransformBinaryCode,
                               std::string("Cann't apply ") + name + " transform to binary data. (" + e.what() + ")");
  }
}

// ---------------------------------------------------------------------------
// Chain

TElXMLTransformChain::TElXMLTransformChain(const std::string& namespaceURI) : FNamespaceURI(namespaceURI) {}
TElXMLTransformChain::~TElXMLTransformChain() = default;

int32_t TElXMLTransformChain::Add(std::unique_ptr<TElXMLTransform> transform) {
  if (!transform) return -1;
  FTransforms.push_back(std::move(transform));
  return int32_t(FTransforms.size()) - 1;
}

void TElXMLTransformChain::Insert(int32_t index, std::unique_ptr<TElXMLTransform> transform) {
  if (!transform) return;
  if (index < 0 || index > GetCount())
    TransformError(SXMLIndexOutOfBoundsCode, "Index out of bounds (" + IntToStr(index) + ").");
  FTransforms.insert(FTransforms.begin() + index, std::move(transform));
}

void TElXMLTransformChain::Delete(int32_t index) {
  if (index < 0 || index >= GetCount())
    TransformError(SXMLIndexOutOfBoundsCode, "Index out of bounds (" + IntToStr(index) + ").");
  FTransforms.erase(FTransforms.begin() + index);
}

TElXMLTransform* TElXMLTransformChain::GetTransform(int32_t index) const {
  if (index < 0 || index >= GetCount())
    TransformError(SXMLIndexOutOfBoundsCode, "Index out of bounds (" + IntToStr(index) + ").");
  return FTransforms[size_t(index)].get();
}

int32_t TElXMLTransformChain::AddEnvelopedSignatureTransform() {
  return Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
}

void TElXMLTransformChain::Clear() { FTransforms.clear(); }

std::unique_ptr<TElXMLTransformChain> TElXMLTransformChain::Clone(const std::string& namespaceURI) const {
  auto c = std::make_unique<TElXMLTransformChain>(namespaceURI);
  for (const auto& t : FTransforms) c->Add(t->Clone());
  c->FRefuseEmptySelection = FRefuseEmptySelection;
  c->FXPathMaxWork = FXPathMaxWork;
  c->FXPathWork = FXPathWork;
  return c;
}

void TElXMLTransformChain::AssignTo(TElXMLTransformChain& target, const std::string& namespaceURI) const {
  for (const auto& t : FTransforms) target.Add(t->Clone());
  if (!namespaceURI.empty()) target.FNamespaceURI = namespaceURI;
}

void TElXMLTransformChain::LoadFromXML(TElXMLDOMElement* element) {
  if (!element) TransformError(SXMLNoElementCode, SXMLNoElement);
  if (element->GetLocalName() != "Transforms") TransformError(SXMLInvalidElementCode, SXMLInvalidElement);
  FElement = element;
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    int32_t t = c->GetNodeType();
    if (t == TEXT_NODE || t == COMMENT_NODE) continue;
    if (t != ELEMENT_NODE || c->GetLocalName() != "Transform")
      TransformError(SXMLInvalidElementCode, SXMLInvalidElement);
    auto* e = static_cast<TElXMLDOMElement*>(c);
    const TElXMLTransformClass* cls = FindTransformClass(e->GetAttribute("Algorithm"));
    std::unique_ptr<TElXMLTransform> tr =
        cls ? cls->Create() : std::unique_ptr<TElXMLTransform>(std::make_unique<TElXMLUnsupportedTransform>());
    TElXMLTransform* raw = tr.get();
    Add(std::move(tr));
    raw->LoadFromXML(e);
  }
}

TElXMLDOMElement* TElXMLTransformChain::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  if (!document) TransformError(SXMLNoDocumentCode, SXMLNoDocument);
  // Owned until every transform has saved: a transform that raises must not
  // leave the half-built element behind.
  std::unique_ptr<TElXMLDOMElement> e(
      document->CreateElementNS(FNamespaceURI.empty() ? std::string(SXMLDSigNamespace) : FNamespaceURI, "Transforms"));
  for (const auto& t : FTransforms) TElXMLCustomFormatter::DoAppendElement(f, e.get(), t.get(), document);
  FElement = e.get();
  return e.release();
}

namespace {

void AppendNormalized(TElXMLTransformChain& chain, TElXMLTransform* t) {
  if (dynamic_cast<TElXMLNullTransform*>(t)) return;
  if (t->GetMergeable() && chain.GetCount() > 0) {
    TElXMLTransform* last = chain.GetTransform(chain.GetCount() - 1);
    if (last->Merge(t, false)) return;
    std::unique_ptr<TElXMLTransform> x = t->Clone();
    if (x->Merge(last, true)) {
      chain.Delete(chain.GetCount() - 1);
      chain.Add(std::move(x));
    } else {
      chain.Add(std::move(x));
    }
    return;
  }
  chain.Add(t->Clone());
}

}  // namespace

std::unique_ptr<TElXMLTransformChain> TElXMLTransformChain::Normalize() const {
  auto out = std::make_unique<TElXMLTransformChain>(FNamespaceURI);
  size_t s = 0, n = FTransforms.size();
  for (size_t k = 0; k < n; k++) {
    TElXMLTransform* tk = FTransforms[k].get();
    if (tk->GetNodeSetCapable() && k + 1 < n) continue;
    size_t e = tk->GetNodeSetCapable() ? k + 1 : k;  // one past the run's end
    auto acc = std::make_unique<TElXMLC14NTransform>(xcmCanon);
    bool merged = false;
    for (size_t j = s; j < e; j++) {
      TElXMLTransform* tj = FTransforms[j].get();
      if (dynamic_cast<TElXMLC14NTransform*>(tj)) {
        if (acc->Merge(tj, false)) merged = true;
        else out->Add(tj->Clone());
      } else {
        AppendNormalized(*out, tj);
      }
    }
    if (merged) out->Add(std::move(acc));
    if (!tk->GetNodeSetCapable()) AppendNormalized(*out, tk);
    s = k + 1;
  }
  return out;
}

ByteArray TElXMLTransformChain::TransformData(const ByteArray& data, TElXMLCanonicalizationMethod method) const {
  return Transform(&data, nullptr, nullptr, method);
}

ByteArray TElXMLTransformChain::TransformElement(TElXMLDOMNode* node, TElXMLCanonicalizationMethod method,
                                                 bool keepComments) const {
  return Transform(nullptr, node, nullptr, method, nullptr, keepComments);
}

ByteArray TElXMLTransformChain::TransformElementEx(TElXMLDOMNode* node, TElXMLDOMNode* context,
                                                   TElXMLCanonicalizationMethod method, bool keepComments) const {
  return Transform(nullptr, node, context, method, nullptr, keepComments);
}

void TElXMLTransformChain::TransformElementTo(TElXMLDOMNode* node, TElXMLCanonicalizationMethod method,
                                              const std::function<void(ByteSpan)>& sink, bool keepComments) const {
  Transform(nullptr, node, nullptr, method, &sink, keepComments);
}

std::vector<const TElXMLDOMNode*> TElXMLTransformChain::HeldWhole(
    TElXMLDOMNode* node, const std::vector<const TElXMLDOMNode*>& targets) const {
  std::vector<const TElXMLDOMNode*> held;
  const NodesEvent check = [&](const TElXMLNodeSelection* set, TElXMLDOMNode* whole) {
    for (const TElXMLDOMNode* t : targets) {
      bool in = false;
      if (set) in = set->IncludesSubtree(t);
      else
        for (const TElXMLDOMNode* n = t; n && !in; n = UpOf(n)) in = n == whole;
      if (in) held.push_back(t);
    }
  };
  // Comments do not count, so the run may keep them.
  Transform(nullptr, node, nullptr, xcmCanon, nullptr, true, &check);
  return held;
}

namespace {

TElXMLCanonicalizationMethod WithoutComments(TElXMLCanonicalizationMethod m) {
  switch (m) {
    case xcmCanonComment: return xcmCanon;
    case xcmExclCanonComment: return xcmExclCanon;
    case xcmCanonComment_v1_1: return xcmCanon_v1_1;
    default: return m;
  }
}

}  // namespace

ByteArray TElXMLTransformChain::Transform(const ByteArray* data, TElXMLDOMNode* node, TElXMLDOMNode* context,
                                          TElXMLCanonicalizationMethod method,
                                          const std::function<void(ByteSpan)>* sink, bool keepComments,
                                          const NodesEvent* nodes) const {
  const TElXMLCanonicalSink pieces = [sink](const std::string& piece) {
    (*sink)(ByteSpan(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
  };
  static const ByteArray kEmpty;
  const ByteArray* octets = data ? data : &kEmpty;
  TElXMLDOMNode* curNode = node;
  TElXMLDOMNode* curContext = context;
  const TElXMLNodeSelection* curSet = nullptr;
  std::unique_ptr<TElXMLTransformChain> chain = Normalize();
  for (const auto& t : chain->FTransforms) {
    t->SetRefuseEmptySelection(FRefuseEmptySelection);
    t->SetXPathMaxWork(FXPathMaxWork);
    t->SetXPathWork(FXPathWork);
  }
  if (!keepComments && node) {
    // The comments stay out for as long as the data is that node or a
    // subset of it: up to the first transform that makes octets.
    size_t i = 0;
    for (; i < chain->FTransforms.size(); i++) {
      TElXMLTransform* t = chain->FTransforms[i].get();
      if (auto* c = dynamic_cast<TElXMLC14NTransform*>(t)) {
        c->SetCanonicalizationMethod(WithoutComments(c->GetCanonicalizationMethod()));
        break;
      }
      if (!t->GetNodeSetCapable()) break;
    }
    if (i == chain->FTransforms.size()) method = WithoutComments(method);
  }
  int32_t prevForm = -1;
  for (size_t i = 0; i < chain->FTransforms.size(); i++) {
    TElXMLTransform* t = chain->FTransforms[i].get();
    if (i > 0) {
      auto* f2 = dynamic_cast<TElXMLXPathFilter2Transform*>(t);
      if (f2 && f2->UsesHereFunction()) TransformError(SXMLHereNotFirstCode, SXMLHereNotFirst);
    }
    // A last canonicalisation writes the nodes it is given, no others.
    if (nodes && i + 1 == chain->FTransforms.size() && (curSet || curNode) &&
        dynamic_cast<TElXMLC14NTransform*>(t)) {
      (*nodes)(curSet, curSet ? nullptr : curNode);
      return {};
    }
    // A last canonicalisation of a tree streams when a sink takes it.
    auto* c14n = sink && i + 1 == chain->FTransforms.size() ? dynamic_cast<TElXMLC14NTransform*>(t) : nullptr;
    if (c14n && curSet) {
      curSet->CanonicalizeTo(c14n->GetCanonicalizationMethod(), c14n->GetInclusiveNamespacesPrefixList(), pieces);
      return {};
    }
    if (c14n && curNode) {
      c14n->WriteElement(curNode, curContext, pieces);
      return {};
    }
    int32_t form;
    if (curSet) {
      form = t->TransformNodeSet(curSet);
      curSet = nullptr;
    } else if (curNode) {
      form = t->TransformElement(curNode, curContext);
      curNode = curContext = nullptr;
    } else if (!octets->empty()) {
      form = t->TransformData(*octets);
      octets = &kEmpty;
    } else if (prevForm == xtfNodeSet) {
      form = t->TransformNodeSet(nullptr);
    } else if (prevForm == xtfNode) {
      form = t->TransformElement(nullptr, nullptr);
    } else {
      form = t->TransformData(kEmpty);
    }
    switch (form) {
      case xtfOctets: octets = &t->GetOutputData(); break;
      case xtfNode:
        curNode = t->GetOutputNode();
        curContext = t->GetOutputContext();
        break;
      default: curSet = t->GetOutputNodeSet(); break;
    }
    prevForm = form;
  }
  if (nodes) {
    (*nodes)(curSet, curSet ? nullptr : curNode);
    return {};
  }
  if (sink) {
    if (curSet) curSet->CanonicalizeTo(method, "", pieces);
    else if (curNode) WriteCanonicalXML(curNode, method, "", curContext, pieces);
    else (*sink)(*octets);
    return {};
  }
  if (curSet) return BytesOf(curSet->Canonicalize(method, ""));
  if (curNode) return CanonicalizeNode(curNode, curContext, method);
  return *octets;
}

// ---------------------------------------------------------------------------
// Shared conversions

std::unique_ptr<TElXMLDOMDocument> LoadDocumentFromBytes(const ByteArray& data) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  if (!data.empty()) doc->LoadFromBytes(data);
  return doc;
}

ByteArray CanonicalizeNode(TElXMLDOMNode* node, TElXMLDOMNode* context, TElXMLCanonicalizationMethod method) {
  if (!node) return {};
  bool exclusive = method == xcmExclCanon || method == xcmExclCanonComment;
  std::string text;
  if (node->GetNodeType() == ELEMENT_NODE) {
    auto* e = static_cast<TElXMLDOMElement*>(node);
    text = exclusive ? GetExclusiveCanonicalXMLWithContext(e, method, "", context)
                     : GetCanonicalXMLWithContext(e, method, context);
  } else {
    text = exclusive ? GetExclusiveCanonicalXML(node, method, "") : GetCanonicalXML(node, method);
  }
  return BytesOf(text);
}

namespace {

const char* const kCoreFunctions[] = {
    "last", "position", "count", "id", "local-name", "namespace-uri", "name", "string", "concat",
    "starts-with", "contains", "substring-before", "substring-after", "substring", "string-length",
    "normalize-space", "translate", "boolean", "not", "true", "false", "lang", "number", "sum", "floor",
    "ceiling", "round"};

void CheckTree(const TElXPathNode& n, const TElXMLNamespaceMap& map, const std::vector<std::string>& extra) {
  if (n.FKind == xpkStep && n.FNodeTest == xptName && !n.FPrefix.empty() && n.FPrefix != "xml" &&
      map.GetURIOfPrefix(n.FPrefix).empty())
    throw EElXMLPathError(SXMLInvalidNodeCode, "Unbound namespace prefix in XPath expression: " + n.FPrefix);
  if (n.FKind == xpkFunctionCall) {
    bool known = false;
    if (n.FPrefix.empty()) {
      for (const char* f : kCoreFunctions) known = known || n.FLocalName == f;
      for (const std::string& f : extra) known = known || n.FLocalName == f;
    }
    if (!known) {
      std::string name = n.FPrefix.empty() ? n.FLocalName : n.FPrefix + ":" + n.FLocalName;
      throw EElXMLPathError(SXMLInvalidNodeCode, "Unknown XPath function " + name + "()");
    }
  }
  if (n.FKind == xpkVariable)
    throw EElXMLPathError(SXMLInvalidNodeCode, "Unknown XPath variable $" + n.FLocalName);
  for (const auto& c : n.FChildren) CheckTree(*c, map, extra);
}

}  // namespace

void CheckXPathExpression(const std::string& expression, const TElXMLNamespaceMap& map,
                          const std::vector<std::string>& extraFunctions) {
  std::unique_ptr<TElXPathNode> tree = ParseXPathExpression(expression);
  // The tree is as deep as the nesting the parser allows: recursion is bounded.
  CheckTree(*tree, map, extraFunctions);
}

TElXPathValue EvaluateXPath(TElXPath& engine, TElXMLDOMNode* contextNode, const std::string& expression,
                            TElXMLNamespaceMap& map, const TElXPathFunctionEvent& unknownFunction) {
  if (!map.GetURIOfPrefix("").empty()) map.AddNamespace("", "");
  engine.OnUnknownFunction = unknownFunction;
  TElXPathValue v = engine.Evaluate(expression, contextNode, &map);
  if (v.Kind != xvkNodeSet)
    throw EElXMLPathError(SXMLInvalidNodeCode, "XPath expression \"" + expression + "\" does not select nodes");
  return v;
}

}  // namespace ovik
