#pragma once
// Transforms of a ds:Reference: the transform base, the registry of kinds by
// Algorithm URI, the ds:Transforms chain, and the data that passes between
// transforms.
//
// Data between transforms takes one of three forms:
//   0  octets;
//   1  one node (an element or a document) with the context node it is seen
//      under when canonicalised;
//   2  a node set over one document (TElXMLNodeSelection).
// Node sets stay on the tree they were selected from, so that a later
// transform evaluates its expressions against the same nodes and document
// subset canonicalisation gives what other implementations give.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_nsmap.h"
#include "xml/core/xpath_eval.h"

namespace ovik {

// No data: a chain gave nothing from Data alone, or a refused empty selection.
constexpr int32_t SXMLTransformNoDataCode = 725506;
constexpr int32_t SXMLTransformUnsupportedCode = 725507;
constexpr int32_t SXMLBadTransformAlgorithmCode = 725508;
constexpr int32_t SXMLTransformRegisteredCode = 725509;
constexpr int32_t SXMLHereNotFirstCode = 725510;
constexpr int32_t SXMLBase64TransformFailedCode = 725511;
constexpr int32_t SXMLXPathHereContextCode = 725512;
constexpr int32_t SXMLFilter2HereContextCode = 725513;
constexpr int32_t SXMLTransformBinaryCode = 725514;
// A Filter 2.0 transform given what it cannot filter, or a bad Filter value.
constexpr int32_t SXMLFilter2InputCode = 725515;

extern const char* const SXMLHereNotFirst;

enum : int32_t { xtfOctets = 0, xtfNode = 1, xtfNodeSet = 2 };

// A set of node addresses: open addressing with linear probing, so that the
// node sets of large documents cost one slot per node, not an allocation.
class TElXMLNodeHashSet {
public:
  bool Contains(const TElXMLDOMNode* n) const noexcept;
  void Insert(const TElXMLDOMNode* n);
  void Erase(const TElXMLDOMNode* n);
  size_t GetCount() const noexcept { return FCount; }
  void Reserve(size_t n);
  template <class F>
  void ForEach(F&& f) const {
    for (const TElXMLDOMNode* n : FSlots)
      if (n) f(n);
  }

private:
  static size_t Hash(const TElXMLDOMNode* n) noexcept;
  size_t Find(const TElXMLDOMNode* n) const noexcept;  // its slot or the empty one where it would go
  void Grow(size_t capacity);
  std::vector<const TElXMLDOMNode*> FSlots;
  size_t FCount = 0;
};

// A document subset: the nodes of one tree that are in the set. A set made
// of whole subtrees less whole subtrees (what a reference and the
// enveloped-signature transform give) is kept as those roots; it becomes a
// set of nodes once single nodes are added or taken out. Namespace nodes
// are either those of the elements in the set, or listed one by one.
class TElXMLNodeSelection : public TElXMLC14NNodeFilter {
public:
  // root: the document, or the top of a tree not attached to one; context:
  // what the root is seen under when it is an element (nil: its parent).
  TElXMLNodeSelection(TElXMLDOMNode* root, TElXMLDOMNode* context);
  bool IncludesNode(const TElXMLDOMNode* node) const override;
  bool IncludesNamespace(const TElXMLDOMElement* element, const std::string& prefix) const override;

  TElXMLDOMNode* GetRoot() const noexcept { return FRoot; }
  TElXMLDOMNode* GetContext() const noexcept { return FContext; }
  bool IsEmpty() const;
  void Add(const TElXMLDOMNode* node);
  void Remove(const TElXMLDOMNode* node);
  // The node, its attributes and everything below it.
  void AddSubtree(TElXMLDOMNode* node);
  void RemoveSubtree(TElXMLDOMNode* node);
  // Namespace nodes listed one by one from now on.
  void SetExplicitNamespaces(bool v) noexcept { FExplicitNamespaces = v; }
  bool GetExplicitNamespaces() const noexcept { return FExplicitNamespaces; }
  void AddNamespace(const TElXMLDOMElement* element, const std::string& prefix);
  // Takes out every namespace node of the element (listed namespaces only).
  void RemoveNamespaces(const TElXMLDOMElement* element);
  // Keeps only what other also holds.
  void IntersectWith(const TElXMLNodeSelection& other);
  // Whether the node, its attributes and everything below it are in the
  // set; comments and namespace declarations aside, since neither is read
  // as content.
  bool IncludesSubtree(const TElXMLDOMNode* node) const;
  std::unique_ptr<TElXMLNodeSelection> Clone() const;
  // Canonical form (UTF-8) of the subset.
  std::string Canonicalize(TElXMLCanonicalizationMethod method, const std::string& prefixList) const;
  // The same text handed to sink in pieces.
  void CanonicalizeTo(TElXMLCanonicalizationMethod method, const std::string& prefixList,
                      const TElXMLCanonicalSink& sink) const;

private:
  // From subtree roots to a set of nodes.
  void Materialize();
  TElXMLDOMNode* FRoot;
  TElXMLDOMNode* FContext;
  // Subtree form: everything below FIncluded except below FExcluded.
  bool FSubtrees = false;
  TElXMLDOMNode* FIncluded = nullptr;
  std::vector<const TElXMLDOMNode*> FExcluded;
  TElXMLNodeHashSet FNodes;
  bool FExplicitNamespaces = false;
  std::set<std::pair<const TElXMLDOMElement*, std::string>> FNamespaces;
};

// Calls f on node, its attributes and its descendants in document order,
// without recursion.
void WalkSubtree(TElXMLDOMNode* node, const std::function<void(TElXMLDOMNode*)>& f);

class TElXMLTransform;
using TElXMLTransformFactory = std::function<std::unique_ptr<TElXMLTransform>()>;

// What the registry holds of a transform kind.
struct TElXMLTransformClass {
  std::string DefaultAlgorithmURI;
  std::function<bool(const std::string&)> IsAlgorithmSupported;
  TElXMLTransformFactory Create;
};

class TElXMLTransform : public TElXMLCustomElement {
public:
  TElXMLTransform() = default;
  ~TElXMLTransform() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  virtual void Reset();
  virtual std::unique_ptr<TElXMLTransform> Clone() const { return nullptr; }
  virtual bool Merge(TElXMLTransform* other, bool atFront) { return false; }
  virtual std::string GetDefaultAlgorithmURI() const { return {}; }
  virtual bool IsAlgorithmSupported(const std::string& uri) const { return false; }
  // Each returns the form of the output.
  virtual int32_t TransformData(const ByteArray& data) = 0;
  virtual int32_t TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) = 0;
  virtual int32_t TransformNodeSet(const TElXMLNodeSelection* selection) = 0;

  static void RegisterTransform(const TElXMLTransformClass& cls);
  static void UnregisterTransform(const std::string& defaultAlgorithmURI);

  const std::string& GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(const std::string& v) { FAlgorithm = v; }
  bool GetMergeable() const noexcept { return FMergeable; }
  bool GetNodeSetCapable() const noexcept { return FNodeSetCapable; }
  // A selection that comes out empty gives empty output (what a verifier
  // digests), or, refused, raises 725506 naming the expression: a signer
  // refuses, since an empty selection most often means a wrong expression.
  // Run in a chain, a transform takes this and the XPath bound below from
  // the chain.
  bool GetRefuseEmptySelection() const noexcept { return FRefuseEmptySelection; }
  void SetRefuseEmptySelection(bool v) noexcept { FRefuseEmptySelection = v; }
  // Node visits each XPath evaluation of the transform may make
  // (TElXPath::SetMaxWork); 0, the default, follows the document's size.
  uint64_t GetXPathMaxWork() const noexcept { return FXPathMaxWork; }
  void SetXPathMaxWork(uint64_t v) noexcept { FXPathMaxWork = v; }
  // An account (not owned) that the XPath evaluations spend from instead
  // (TElXPath::SetWork), XPathMaxWork ignored; nil by default.
  TXPathWork* GetXPathWork() const noexcept { return FXPathWork; }
  void SetXPathWork(TXPathWork* v) noexcept { FXPathWork = v; }

  const ByteArray& GetOutputData() const noexcept { return FOutputData; }
  TElXMLDOMNode* GetOutputNode() const noexcept { return FOutputNode; }
  TElXMLDOMNode* GetOutputContext() const noexcept { return FOutputContext; }
  const TElXMLNodeSelection* GetOutputNodeSet() const noexcept { return FOutputNodeSet.get(); }

protected:
  void CopyBaseTo(TElXMLTransform& target) const;
  // Parses octets into the transform's own document (kept for the outputs).
  TElXMLDOMDocument* ParseInput(const ByteArray& data);
  // Runs body; any failure becomes 725514 naming the transform.
  int32_t FromBinary(const char* name, const std::function<int32_t()>& body);

  std::string FAlgorithm;
  bool FMergeable = false;
  bool FNodeSetCapable = false;
  bool FRefuseEmptySelection = false;
  uint64_t FXPathMaxWork = 0;
  TXPathWork* FXPathWork = nullptr;
  ByteArray FOutputData;
  TElXMLDOMNode* FOutputNode = nullptr;
  TElXMLDOMNode* FOutputContext = nullptr;
  std::unique_ptr<TElXMLNodeSelection> FOutputNodeSet;
  std::unique_ptr<TElXMLDOMDocument> FParsedDocument;
};

// The first registered kind that accepts the URI, or nil.
const TElXMLTransformClass* FindTransformClass(const std::string& uri);

class TElXMLTransformChain : public TElXMLCustomElement {
public:
  explicit TElXMLTransformChain(const std::string& namespaceURI = "");
  ~TElXMLTransformChain() override;

  int32_t Add(std::unique_ptr<TElXMLTransform> transform);
  void Insert(int32_t index, std::unique_ptr<TElXMLTransform> transform);
  void Delete(int32_t index);
  TElXMLTransform* GetTransform(int32_t index) const;
  int32_t GetCount() const noexcept { return int32_t(FTransforms.size()); }
  int32_t AddEnvelopedSignatureTransform();
  void Clear() override;
  std::unique_ptr<TElXMLTransformChain> Clone(const std::string& namespaceURI) const;
  void AssignTo(TElXMLTransformChain& target, const std::string& namespaceURI) const;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  ByteArray TransformData(const ByteArray& data, TElXMLCanonicalizationMethod method) const;
  // keepComments false: the node is seen without its comments (what a
  // bare same-document URI gives), so no canonical form writes them.
  ByteArray TransformElement(TElXMLDOMNode* node, TElXMLCanonicalizationMethod method,
                             bool keepComments = true) const;
  ByteArray TransformElementEx(TElXMLDOMNode* node, TElXMLDOMNode* context, TElXMLCanonicalizationMethod method,
                               bool keepComments = true) const;
  // The bytes TransformElement returns, handed to sink in pieces: a chain
  // that ends in a canonical form is digested without holding it whole.
  void TransformElementTo(TElXMLDOMNode* node, TElXMLCanonicalizationMethod method,
                          const std::function<void(ByteSpan)>& sink, bool keepComments = true) const;

  // Which of targets the chain's output over node holds whole
  // (TElXMLNodeSelection::IncludesSubtree): the node set or node it ends
  // with, or whose canonical form it ends with. Octets made any other way
  // hold no element.
  std::vector<const TElXMLDOMNode*> HeldWhole(TElXMLDOMNode* node,
                                              const std::vector<const TElXMLDOMNode*>& targets) const;

  // The chain as it runs: neighbours folded, null transforms dropped.
  std::unique_ptr<TElXMLTransformChain> Normalize() const;

  const std::string& GetNamespaceURI() const noexcept { return FNamespaceURI; }
  void SetNamespaceURI(const std::string& v) { FNamespaceURI = v; }
  // Handed to every transform of a run (TElXMLTransform::SetRefuseEmptySelection,
  // SetXPathMaxWork and SetXPathWork).
  bool GetRefuseEmptySelection() const noexcept { return FRefuseEmptySelection; }
  void SetRefuseEmptySelection(bool v) noexcept { FRefuseEmptySelection = v; }
  uint64_t GetXPathMaxWork() const noexcept { return FXPathMaxWork; }
  void SetXPathMaxWork(uint64_t v) noexcept { FXPathMaxWork = v; }
  TXPathWork* GetXPathWork() const noexcept { return FXPathWork; }
  void SetXPathWork(TXPathWork* v) noexcept { FXPathWork = v; }

private:
  // With sink, the result goes there (in pieces where it is a canonical
  // form) and nothing is returned. With nodes, the run stops where its
  // output is a node set or node, or the canonical form of one, and hands
  // that to nodes (both nil when the output is other octets).
  using NodesEvent = std::function<void(const TElXMLNodeSelection*, TElXMLDOMNode*)>;
  ByteArray Transform(const ByteArray* data, TElXMLDOMNode* node, TElXMLDOMNode* context,
                      TElXMLCanonicalizationMethod method, const std::function<void(ByteSpan)>* sink = nullptr,
                      bool keepComments = true, const NodesEvent* nodes = nullptr) const;
  std::string FNamespaceURI;
  std::vector<std::unique_ptr<TElXMLTransform>> FTransforms;
  bool FRefuseEmptySelection = false;
  uint64_t FXPathMaxWork = 0;
  TXPathWork* FXPathWork = nullptr;
};

// Shared conversions.
std::unique_ptr<TElXMLDOMDocument> LoadDocumentFromBytes(const ByteArray& data);
ByteArray CanonicalizeNode(TElXMLDOMNode* node, TElXMLDOMNode* context, TElXMLCanonicalizationMethod method);
// Checks an expression before it runs: it must parse, name only bound
// prefixes, and call only core functions or those in extraFunctions.
void CheckXPathExpression(const std::string& expression, const TElXMLNamespaceMap& map,
                          const std::vector<std::string>& extraFunctions);
// The value of a node-set expression. unknownFunction answers functions
// outside the core library (here()).
TElXPathValue EvaluateXPath(TElXPath& engine, TElXMLDOMNode* contextNode, const std::string& expression,
                            TElXMLNamespaceMap& map, const TElXPathFunctionEvent& unknownFunction);

}  // namespace ovik
