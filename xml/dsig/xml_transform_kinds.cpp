#include "xml/dsig/xml_transform_kinds.h"

#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_xpath_transforms.h"

namespace ovik {

namespace {

// Marked noreturn so that a branch or function may end in it without giving a value; LoadFromXML
// and the unsupported kind rely on this.
[[noreturn]] void KindError(int32_t code, const std::string& text) { throw EElXMLTransformError(code, text); }

// The name is joined straight to the namespace with no separator added, so the namespace constant
// has to bring its own final one.
std::string DSigURI(const char* name) { return std::string(SXMLDSigNamespace) + name; }

// Makes a registry entry for T, which needs a default constructor: both lambdas build one. The URI
// question is put to a temporary T, so IsAlgorithmSupported must answer from its argument and not
// from loaded state.
template <class T>
TElXMLTransformClass MakeClass(const std::string& uri) {
  return {uri, [](const std::string& u) { return T().IsAlgorithmSupported(u); },
          [] { return std::unique_ptr<TElXMLTransform>(std::make_unique<T>()); }};
}

bool IsMinimalURI(const std::string& uri) { return uri == DSigURI("minimal"); }

}  // namespace

// Wraps a whole subtree as a node set, the starting point for taking parts out. The node is read
// at once and must not be nil. A document is seen under nothing, so a context given with one is
// dropped.
std::unique_ptr<TElXMLNodeSelection> SelectionOfNode(TElXMLDOMNode* node, TElXMLDOMNode* context) {
  auto s = std::make_unique<TElXMLNodeSelection>(node, node->GetNodeType() == DOCUMENT_NODE ? nullptr : context);
  s->AddSubtree(node);
  return s;
}

// Decides what counts as a signature when the enveloped one is looked for. The local name alone is
// not enough: Signature must be in the XML signature namespace, AuthSignature in one of the EBICS
// namespaces. Nil and nodes other than elements give false, so callers may pass a parent that has
// run out.
bool IsSignatureElement(const TElXMLDOMNode* node) {
  if (!node || node->GetNodeType() != ELEMENT_NODE) return false;
  std::string local = node->GetLocalName();
  std::string ns = node->GetNamespaceURI();
  if (local == "Signature") return ns == SXMLDSigNamespace;
  // rfind with position 0 tests for a prefix: a namespace that merely contains the text further on
  // does not match.
  if (local == "AuthSignature") return ns == "http://www.ebics.org/H003" || ns.rfind("urn:org:ebics:", 0) == 0;
  return false;
}

// ---------------------------------------------------------------------------
// Canonicalisation

TElXMLC14NTransform::TElXMLC14NTransform(TElXMLCanonicalizationMethod method) {
  FMergeable = true;
  FNodeSetCapable = true;
  // Goes through the setter so that the method is checked and FAlgorithm agrees with it; a bad
  // method therefore raises from the constructor.
  SetCanonicalizationMethod(method);
}

const TElXMLTransformClass& TElXMLC14NTransform::ClassInfo() {
  static const TElXMLTransformClass c = MakeClass<TElXMLC14NTransform>(C14NVersionURI.URI());
  return c;
}

std::string TElXMLC14NTransform::GetDefaultAlgorithmURI() const { return C14NVersionURI.URI(); }

bool TElXMLC14NTransform::IsAlgorithmSupported(const std::string& uri) const {
  return C14NVersionURI.MatchesURI(uri) || C14NCommentsVersionURI.MatchesURI(uri) ||
         C14N11VersionURI.MatchesURI(uri) || C14N11CommentsVersionURI.MatchesURI(uri) ||
         ExclC14NVersionURI.MatchesURI(uri) || ExclC14NCommentsVersionURI.MatchesURI(uri) || IsMinimalURI(uri);
}

// Keeps method, algorithm URI and prefix list in step. The range check relies on the order of the
// enumeration, with xcmCanonComment_v1_1 as its last accepted value, and comes before any
// assignment, so a refused method leaves the transform as it was.
void TElXMLC14NTransform::SetCanonicalizationMethod(TElXMLCanonicalizationMethod method) {
  if (method == xcmNone || method > xcmCanonComment_v1_1)
    KindError(SXMLBadCanonMethodCode, "Bad canonicalization method.");
  FMethod = method;
  // Only exclusive methods have a prefix list. TransformNodeSet passes FPrefixList on without
  // asking, so a list left from an earlier exclusive method would reach an inclusive one.
  if (!IsExclusive()) FPrefixList.clear();
  FAlgorithm = CanonicalizationMethodToURI(method);
}

void TElXMLC14NTransform::SetInclusiveNamespacesPrefixList(const std::string& list) {
  // The method has to be set before the list. An inclusive method raises here even for an empty
  // list.
  if (!IsExclusive())
    KindError(SXMLPrefixListNotSupportedCode, "Canonicalization method doesn't support InclusiveNamespaces PrefixList.");
  FPrefixList = list;
}

void TElXMLC14NTransform::Clear() {
  TElXMLTransform::Clear();
  FMethod = xcmCanon;
  FPrefixList.clear();
}

void TElXMLC14NTransform::LoadFromXML(TElXMLDOMElement* element) {
  // Needed before the new state is read: an exclusive element without an InclusiveNamespaces child
  // would otherwise keep the prefix list of an earlier load. It also means that a failed load
  // leaves the transform cleared, not as it was.
  Clear();
  if (!element) KindError(SXMLNoElementCode, SXMLNoElement);
  FAlgorithm = element->GetAttribute("Algorithm");
  // Has no initial value; each branch below either assigns it or raises.
  TElXMLCanonicalizationMethod m;
  if (C14NVersionURI.MatchesURI(FAlgorithm)) m = xcmCanon;
  else if (C14NCommentsVersionURI.MatchesURI(FAlgorithm)) m = xcmCanonComment;
  else if (C14N11VersionURI.MatchesURI(FAlgorithm)) m = xcmCanon_v1_1;
  else if (C14N11CommentsVersionURI.MatchesURI(FAlgorithm)) m = xcmCanonComment_v1_1;
  else if (IsMinimalURI(FAlgorithm)) m = xcmMinCanon;
  else if (ExclC14NVersionURI.MatchesURI(FAlgorithm)) m = xcmExclCanon;
  else if (ExclC14NCommentsVersionURI.MatchesURI(FAlgorithm)) m = xcmExclCanonComment;
  else KindError(SXMLBadTransformAlgorithmCode, "Bad transform algorithm.");
  SetCanonicalizationMethod(m);
  if (!IsExclusive()) return;
  FElement = element;
  // Text and comments between the children are skipped whatever they hold. Any other node that is
  // not InclusiveNamespaces in the exclusive canonicalisation namespace raises. Should that
  // element occur twice, the later PrefixList replaces the earlier one.
  for (TElXMLDOMNode* c = element->GetFirstChild(); c; c = c->GetNextSibling()) {
    int32_t t = c->GetNodeType();
    if (t == TEXT_NODE || t == COMMENT_NODE) continue;
    if (t == ELEMENT_NODE && c->GetLocalName() == "InclusiveNamespaces" &&
        c->GetNamespaceURI() == SXMLExclC14NNamespace) {
      FPrefixList = static_cast<TElXMLDOMElement*>(c)->GetAttribute("PrefixList");
      continue;
    }
    KindError(SXMLInvalidElementCode, SXMLInvalidElement);
  }
}

TElXMLDOMElement* TElXMLC14NTransform::SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* f) {
  TElXMLDOMElement* e = TElXMLTransform::SaveToXMLEx(document, f);
  if (IsExclusive() && !FPrefixList.empty()) {
    // The element declares its own namespace under the chosen prefix. With FNSPrefix "ec" it is
    // written as ec:InclusiveNamespaces with an xmlns:ec declaration; with an empty prefix it is
    // InclusiveNamespaces with a default xmlns.
    std::string qname = FNSPrefix.empty() ? std::string("InclusiveNamespaces") : FNSPrefix + ":InclusiveNamespaces";
    TElXMLDOMElement* inc = document->CreateElementNS(SXMLExclC14NNamespace, qname);
    inc->SetAttributeNS("", FNSPrefix.empty() ? std::string("xmlns") : "xmlns:" + FNSPrefix, SXMLExclC14NNamespace);
    inc->SetAttribute("PrefixList", FPrefixList);
    TElXMLCustomFormatter::DoAppendChild(f, e, inc);
  }
  return e;
}

std::unique_ptr<TElXMLTransform> TElXMLC14NTransform::Clone() const {
  auto c = std::make_unique<TElXMLC14NTransform>(FMethod);
  CopyBaseTo(*c);
  // Assigned to the field and not through the setter, which raises for inclusive methods.
  c->FPrefixList = FPrefixList;
  c->FNSPrefix = FNSPrefix;
  return c;
}

bool TElXMLC14NTransform::Merge(TElXMLTransform* other, bool) {
  auto* o = dynamic_cast<TElXMLC14NTransform*>(other);
  if (!o || (o->FMethod != xcmCanon && o->FMethod != xcmCanonComment)) return false;
  bool comments = o->FMethod == xcmCanonComment && (FAbsorbed == 0 || FMethod == xcmCanonComment);
  FMethod = comments ? xcmCanonComment : xcmCanon;
  FPrefixList.clear();
  FAbsorbed++;
  return true;
}

int32_t TElXMLC14NTransform::TransformData(const ByteArray& data) {
  return FromBinary("C14N", [&] {
    // A local document is enough, since only octets leave this method and nothing points into the
    // tree afterwards.
    std::unique_ptr<TElXMLDOMDocument> doc = LoadDocumentFromBytes(data);
    Reset();
    FOutputData = BytesOf(IsExclusive() ? GetExclusiveCanonicalXML(doc.get(), FMethod, FPrefixList)
                                            : GetCanonicalXML(doc.get(), FMethod));
    return xtfOctets;
  });
}

int32_t TElXMLC14NTransform::TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) {
  Reset();
  if (!node) return xtfOctets;
  std::string text;
  // Only an element can be seen under a context other than its parent, so the context is left out
  // for a document or other node.
  if (node->GetNodeType() == ELEMENT_NODE) {
    auto* e = static_cast<TElXMLDOMElement*>(node);
    text = IsExclusive() ? GetExclusiveCanonicalXMLWithContext(e, FMethod, FPrefixList, context)
                         : GetCanonicalXMLWithContext(e, FMethod, context);
  } else {
    text = IsExclusive() ? GetExclusiveCanonicalXML(node, FMethod, FPrefixList) : GetCanonicalXML(node, FMethod);
  }
  FOutputData = BytesOf(text);
  return xtfOctets;
}

// Streaming counterpart of TransformElement: the text goes to sink and the output fields stay
// untouched, which is why it can be const. A nil node writes nothing.
void TElXMLC14NTransform::WriteElement(TElXMLDOMNode* node, TElXMLDOMNode* context,
                                       const TElXMLCanonicalSink& sink) const {
  if (!node) return;
  WriteCanonicalXML(node, FMethod, IsExclusive() ? FPrefixList : std::string(), context, sink);
}

int32_t TElXMLC14NTransform::TransformNodeSet(const TElXMLNodeSelection* selection) {
  Reset();
  if (selection) FOutputData = BytesOf(selection->Canonicalize(FMethod, FPrefixList));
  return xtfOctets;
}

// ---------------------------------------------------------------------------
// Enveloped signature

TElXMLEnvelopedSignatureTransform::TElXMLEnvelopedSignatureTransform() {
  FMergeable = true;
  FNodeSetCapable = true;
  FAlgorithm = GetDefaultAlgorithmURI();
}

const TElXMLTransformClass& TElXMLEnvelopedSignatureTransform::ClassInfo() {
  static const TElXMLTransformClass c = MakeClass<TElXMLEnvelopedSignatureTransform>(DSigURI("enveloped-signature"));
  return c;
}

std::string TElXMLEnvelopedSignatureTransform::GetDefaultAlgorithmURI() const { return DSigURI("enveloped-signature"); }

bool TElXMLEnvelopedSignatureTransform::IsAlgorithmSupported(const std::string& uri) const {
  return uri == DSigURI("enveloped-signature");
}

std::unique_ptr<TElXMLTransform> TElXMLEnvelopedSignatureTransform::Clone() const {
  auto c = std::make_unique<TElXMLEnvelopedSignatureTransform>();
  CopyBaseTo(*c);
  return c;
}

// Taking the same signature out twice gives the same set as once, so another transform of this
// kind folds into this one with nothing to carry over.
bool TElXMLEnvelopedSignatureTransform::Merge(TElXMLTransform* other, bool) {
  return dynamic_cast<TElXMLEnvelopedSignatureTransform*>(other) != nullptr;
}

namespace {

// Looks at direct children only, so a SignatureValue deeper down, such as that of a signature
// nested in an Object, is not mistaken for this one's.
TElXMLDOMElement* SignatureValueOf(TElXMLDOMElement* signature) {
  for (TElXMLDOMNode* c = signature->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE && c->GetLocalName() == "SignatureValue" &&
        c->GetNamespaceURI() == SXMLDSigNamespace)
      return static_cast<TElXMLDOMElement*>(c);
  return nullptr;
}

TElXMLDOMNode* TreeTop(TElXMLDOMNode* n) {
  while (n->GetParentNode()) n = n->GetParentNode();
  return n;
}

}  // namespace

// Takes the signature that holds this transform out of the selection. It is the nearest signature
// element at or above FElement; without one, as for a transform not loaded from a document, the
// selection stays whole. Only the selection changes, never the tree.
void TElXMLEnvelopedSignatureTransform::RemoveOwnSignature(TElXMLNodeSelection& selection) const {
  TElXMLDOMNode* own = FElement;
  while (own && !IsSignatureElement(own)) own = own->GetParentNode();
  if (!own || !selection.GetRoot()) return;
  // Equal tops mean that both lie in one tree, so the node itself can be removed and no comparison
  // of values is needed.
  if (TreeTop(own) == TreeTop(selection.GetRoot())) {
    selection.RemoveSubtree(own);
    return;
  }
  // A copy of the document parsed from octets: the signature is found again
  // by its value.
  TElXMLDOMElement* ownValue = SignatureValueOf(static_cast<TElXMLDOMElement*>(own));
  // Without a SignatureValue there is nothing to recognise the copy by, and the selection is left
  // whole.
  if (!ownValue) return;
  std::string value = ownValue->GetInnerXML();
  // An explicit stack keeps deep documents from using up the call stack. Removing a subtree from
  // the selection leaves the node links alone, so the walk can go on after a match.
  std::vector<TElXMLDOMNode*> stack{selection.GetRoot()};
  while (!stack.empty()) {
    TElXMLDOMNode* n = stack.back();
    stack.pop_back();
    if (IsSignatureElement(n)) {
      TElXMLDOMElement* v = SignatureValueOf(static_cast<TElXMLDOMElement*>(n));
      if (v && v->GetInnerXML() == value) selection.RemoveSubtree(n);
      continue;  // another signature is not entered
    }
    // Pushed from last to first, so that nodes are popped in document order.
    for (TElXMLDOMNode* c = n->GetLastChild(); c; c = c->GetPreviousSibling())
      if (c->GetNodeType() == ELEMENT_NODE || c->GetNodeType() == DOCUMENT_NODE) stack.push_back(c);
  }
}

int32_t TElXMLEnvelopedSignatureTransform::TransformData(const ByteArray& data) {
  // ParseInput runs before the Reset inside TransformElement, and the resulting node set points
  // into the parsed document. Reset must therefore leave that document alive.
  return FromBinary("Enveloped Signature", [&] { return TransformElement(ParseInput(data), nullptr); });
}

int32_t TElXMLEnvelopedSignatureTransform::TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) {
  Reset();
  if (!node) return xtfNodeSet;
  FOutputNodeSet = SelectionOfNode(node, context);
  RemoveOwnSignature(*FOutputNodeSet);
  return xtfNodeSet;
}

int32_t TElXMLEnvelopedSignatureTransform::TransformNodeSet(const TElXMLNodeSelection* selection) {
  Reset();
  if (!selection) return xtfNodeSet;
  // The input is const and belongs to the caller, so the signature is taken out of a copy.
  FOutputNodeSet = selection->Clone();
  RemoveOwnSignature(*FOutputNodeSet);
  return xtfNodeSet;
}

// ---------------------------------------------------------------------------
// Base64

TElXMLBase64Transform::TElXMLBase64Transform() { FAlgorithm = GetDefaultAlgorithmURI(); }

const TElXMLTransformClass& TElXMLBase64Transform::ClassInfo() {
  static const TElXMLTransformClass c = MakeClass<TElXMLBase64Transform>(DSigURI("base64"));
  return c;
}

std::string TElXMLBase64Transform::GetDefaultAlgorithmURI() const { return DSigURI("base64"); }
bool TElXMLBase64Transform::IsAlgorithmSupported(const std::string& uri) const { return uri == DSigURI("base64"); }

std::unique_ptr<TElXMLTransform> TElXMLBase64Transform::Clone() const {
  auto c = std::make_unique<TElXMLBase64Transform>();
  CopyBaseTo(*c);
  c->FEncode = FEncode;
  return c;
}

// Decodes, or with FEncode encodes; the element and node set entries both finish here. Decoding
// "QUJD" followed by a line break drops the break and gives the three bytes ABC, while "QUI"
// without its padding has length 3 and raises. Input of nothing but white space gives empty
// output, not an error.
int32_t TElXMLBase64Transform::TransformData(const ByteArray& data) {
  Reset();
  if (data.empty()) return xtfOctets;
  if (FEncode) {
    std::string t = Base64Encode(data);
    FOutputData.assign(t.begin(), t.end());
    return xtfOctets;
  }
  // White space may break the text into lines or indent it.
  std::string s;
  s.reserve(data.size());
  for (uint8_t c : data)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0) s.push_back(char(c));
  if (!s.empty() && (s.size() % 4 != 0 || !Base64DecodeStrict(s, FOutputData))) {
    // Drops whatever the decoder may have written before it failed, so that no partial output can
    // be read after the exception.
    FOutputData.clear();
    KindError(SXMLBase64TransformFailedCode, "Transform from Base64 failed.");
  }
  return xtfOctets;
}

namespace {

std::string TextOf(TElXMLDOMNode* n) {
  int32_t t = n->GetNodeType();
  if (t == ELEMENT_NODE) return GetElementTextLenient(n);
  if (t == TEXT_NODE || t == CDATA_SECTION_NODE) return n->GetNodeValue();
  return {};
}

}  // namespace

int32_t TElXMLBase64Transform::TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) {
  // Encoding takes the canonical form without comments, markup included. Decoding takes only text,
  // and so has no use for the context.
  if (FEncode) return TransformData(CanonicalizeNode(node, context, xcmCanon));
  std::string text = node ? TextOf(node) : std::string();
  return TransformData(ByteArray(text.begin(), text.end()));
}

int32_t TElXMLBase64Transform::TransformNodeSet(const TElXMLNodeSelection* selection) {
  if (FEncode) return TransformData(selection ? BytesOf(selection->Canonicalize(xcmCanon, "")) : ByteArray());
  // The string value of the text nodes in the set, in document order.
  std::string text;
  // Tags, attributes and comments add nothing. With all of <a>QU<b>JD</b></a> in the set the text
  // is "QUJD" and decodes to ABC; with the text of b left out, "QU" remains and raises for its
  // length. A nil selection decodes as empty.
  if (selection)
    WalkSubtree(selection->GetRoot(), [&](TElXMLDOMNode* n) {
      int32_t t = n->GetNodeType();
      if ((t == TEXT_NODE || t == CDATA_SECTION_NODE) && selection->IncludesNode(n)) text += n->GetNodeValue();
    });
  return TransformData(ByteArray(text.begin(), text.end()));
}

// ---------------------------------------------------------------------------
// Null

TElXMLNullTransform::TElXMLNullTransform() {
  FMergeable = true;
  FNodeSetCapable = true;
  FAlgorithm = GetDefaultAlgorithmURI();
}

const TElXMLTransformClass& TElXMLNullTransform::ClassInfo() {
  static const TElXMLTransformClass c = MakeClass<TElXMLNullTransform>(DSigURI("null"));
  return c;
}

std::string TElXMLNullTransform::GetDefaultAlgorithmURI() const { return DSigURI("null"); }
bool TElXMLNullTransform::IsAlgorithmSupported(const std::string& uri) const { return uri == DSigURI("null"); }

std::unique_ptr<TElXMLTransform> TElXMLNullTransform::Clone() const {
  auto c = std::make_unique<TElXMLNullTransform>();
  CopyBaseTo(*c);
  return c;
}

int32_t TElXMLNullTransform::TransformData(const ByteArray& data) {
  Reset();
  FOutputData = data;
  return xtfOctets;
}

int32_t TElXMLNullTransform::TransformElement(TElXMLDOMNode* node, TElXMLDOMNode* context) {
  Reset();
  FOutputNode = node;
  // Without a given context the node is seen under its parent, so the next transform gets the same
  // view as from the original tree.
  FOutputContext = node ? (context ? context : node->GetParentNode()) : nullptr;
  return xtfNode;
}

int32_t TElXMLNullTransform::TransformNodeSet(const TElXMLNodeSelection* selection) {
  Reset();
  if (selection) FOutputNodeSet = selection->Clone();
  return xtfNodeSet;
}

// ---------------------------------------------------------------------------
// Unsupported

namespace {
// Being noreturn, it lets the methods below have bodies with no return value.
[[noreturn]] void Unsupported() { KindError(SXMLTransformUnsupportedCode, "Unsupported transform."); }
}  // namespace

std::unique_ptr<TElXMLTransform> TElXMLUnsupportedTransform::Clone() const {
  auto c = std::make_unique<TElXMLUnsupportedTransform>();
  CopyBaseTo(*c);
  return c;
}

// Loading goes to the base class and does not raise here, so an unknown algorithm is reported when
// the transform is run or saved.
void TElXMLUnsupportedTransform::LoadFromXML(TElXMLDOMElement* element) { TElXMLTransform::LoadFromXML(element); }
TElXMLDOMElement* TElXMLUnsupportedTransform::SaveToXMLEx(TElXMLDOMDocument*, TElXMLCustomFormatter*) { Unsupported(); }
int32_t TElXMLUnsupportedTransform::TransformData(const ByteArray&) { Unsupported(); }
int32_t TElXMLUnsupportedTransform::TransformElement(TElXMLDOMNode*, TElXMLDOMNode*) { Unsupported(); }
int32_t TElXMLUnsupportedTransform::TransformNodeSet(const TElXMLNodeSelection*) { Unsupported(); }

}  // namespace ovik
