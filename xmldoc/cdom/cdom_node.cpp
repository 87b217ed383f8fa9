// Node operations of the class DOM: chains with their counts and views,
// lookups by name id and by namespace, the namespace cache, text and white
// space, and tree editing.
#include <unordered_set>

#include "rtl/text.h"

#include "xmldoc/cdom/cdom_lists.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::cdom {

namespace {

using dom_text::kXMLNameSpaceURI, dom_text::Trimmed, dom_text::EqualsIgnoreCaseASCII, dom_text::DeclarationName;
// Chains of up to 256 nodes are searched link by link; from 257 nodes on, the lookups by name id
// below build an index first.
constexpr int32_t kIndexThreshold = 256;

}  // namespace

// ---- names and values ----

void TXMLNode::SetNodeValue(const std::string& value) {
  TXMLDocument* doc = fOwnerDocument;
  // A declaration keeps its value as attributes, so the text is parsed as the attribute part of a
  // throwaway element named x. The old attributes are deleted first, so an empty text, or one that
  // does not parse, leaves the declaration with none.
  if (fNodeType == ntXMLDeclaration) {
    DeleteAttributes();
    if (value.empty()) return;
    TXMLDocument parsed;
    parsed.GetReaderSettings().SetErrorHandling(ehSilent);
    if (!parsed.LoadFromXML("<x " + value + "/>")) return;
    PXMLNode x = parsed.GetDocumentElement();
    if (x == nullptr) return;
    for (PXMLNode a = x->GetFirstAttribute(); a != nullptr; a = a->fNextSibling)
      AddAttribute(a->GetNodeName(), a->GetNodeValue());
    return;
  }
  if (fNodeType == ntText) {
    const TXMLWhiteSpaceHandling wsh = doc->GetWhiteSpaceHandling();
    // wshPreserve and wshTag store text as given, and wshAutoTag does so when DoPreserveWhiteSpace
    // agrees. Otherwise the value is trimmed: " a " is stored as "a".
    const bool keep = wsh == wshPreserve || wsh == wshTag || (wsh == wshAutoTag && DoPreserveWhiteSpace());
    fNodeValueId = doc->SetString(keep ? value : Trimmed(value));
    return;
  }
  fNodeValueId = doc->SetString(value);
}

std::string TXMLNode::GetNameSpaceURI() const {
  if (fNodeType != ntElement && fNodeType != ntAttribute) return std::string();
  const std::string prefix = GetNameSpacePrefix();
  // A default namespace does not apply to attributes, so one without a prefix is answered before
  // the cache is consulted.
  if (fNodeType == ntAttribute && prefix.empty()) return std::string();
  // The cached id has three states: -1 is not resolved yet, -2 is resolved to no namespace, and 0
  // or more is the dictionary id of the URI.
  if (fNameSpaceURIId == -2) return std::string();
  if (fNameSpaceURIId >= 0) return fOwnerDocument->GetString(fNameSpaceURIId);
  std::string uri;
  if (!const_cast<TXMLNode*>(this)->FindNameSpaceURIByPrefix(prefix, uri)) uri.clear();
  // Cached once resolved; a URI the dictionary lacks is resolved again.
  auto* self = const_cast<TXMLNode*>(this);
  // An undeclared prefix and one bound to an empty URI both end as -2, so neither is searched for
  // again.
  if (uri.empty()) self->fNameSpaceURIId = -2;
  else if (const int32_t id = fOwnerDocument->IndexOfString(uri); id >= 0) self->fNameSpaceURIId = id;
  return uri;
}

TXMLChildNodeList* TXMLNode::GetChildNodes() {
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  // The view is made on the first request and kept in the node, which owns it. Later calls return
  // the same pointer until DeleteNodes destroys the view.
  auto& slot = WC()->fChildNodes[ctChild];
  if (!slot) slot = std::make_unique<TXMLChildNodeList>(this, ctChild);
  return slot.get();
}

TXMLChildNodeList* TXMLNode::GetAttributeNodes() {
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  auto& slot = WC()->fChildNodes[ctAttribute];
  if (!slot) slot = std::make_unique<TXMLChildNodeList>(this, ctAttribute);
  return slot.get();
}

// ---- chains ----

void TXMLNode::AddNodeToList(PXMLNode node, TXMLChildType childType) {
  // Appending overwrites the node's links without unlinking it, so the node must already be out of
  // its former chain. The view is not notified, because an append leaves the positions of earlier
  // nodes as they were.
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  TXMLNodeWithChildren* self = WC();
  // An append extends an existing attribute index in place; InsertNodeToList and
  // RemoveNodeFromList drop it, and the next lookup in a long chain rebuilds it.
  if (childType == ctAttribute && self->fTempAttributeIndex) self->fTempAttributeIndex->Add(node->fNodeNameId, node);
  ++self->fCount[childType];
  PXMLNode last = self->fLastCChild[childType];
  node->fPreviousSibling = last;
  node->fNextSibling = nullptr;
  if (last != nullptr) last->fNextSibling = node;
  else self->fFirstCChild[childType] = node;
  self->fLastCChild[childType] = node;
  node->fParentNode = this;

  // A node made with a namespace declares it where it lands, unless the
  // declaration in scope already binds its prefix to that URI.
  if (node->fNameSpaceURIId == -1) return;
  // An element carries its own declaration, while an attribute's goes on the element receiving it.
  // For an attribute of any other parent there is no place for one, and nothing is declared.
  PXMLNode element = node->fNodeType == ntElement ? node : (node->fNodeType == ntAttribute ? this : nullptr);
  if (element == nullptr || element->fNodeType != ntElement) return;
  const std::string uri = node->fNameSpaceURIId >= 0 ? fOwnerDocument->GetString(node->fNameSpaceURIId) : "";
  const std::string prefix = node->GetNameSpacePrefix();
  if (!element->NameSpaceExists(uri, prefix)) element->SetAttribute(DeclarationName(prefix), uri);
}

void TXMLNode::InsertNodeToList(PXMLNode node, PXMLNode beforeNode, TXMLChildType childType) {
  if (beforeNode == nullptr) {
    AddNodeToList(node, childType);
    return;
  }
  // Only the parent is checked here. childType must also name the chain that beforeNode is in, or
  // the count and head of the other chain would be changed.
  if (beforeNode->fParentNode != this) throw EXMLDOMException(OXmlLng_NodeToInsertNotAChild);
  TXMLNodeWithChildren* self = WC();
  // Positions from beforeNode on shift by one, so a position remembered by the view would now
  // point at the wrong index.
  if (self->fChildNodes[childType]) self->fChildNodes[childType]->ExtNodeInserted();
  if (childType == ctAttribute) self->fTempAttributeIndex.reset();
  ++self->fCount[childType];
  node->fPreviousSibling = beforeNode->fPreviousSibling;
  node->fNextSibling = beforeNode;
  if (beforeNode->fPreviousSibling != nullptr) beforeNode->fPreviousSibling->fNextSibling = node;
  else self->fFirstCChild[childType] = node;
  beforeNode->fPreviousSibling = node;
  node->fParentNode = this;
}

void TXMLNode::RemoveNodeFromList(PXMLNode node, TXMLChildType childType) {
  if (node->fParentNode != this) throw EXMLDOMException(OXmlLng_NodeToDeleteNotAChild);
  TXMLNodeWithChildren* self = WC();
  // Enumerators are told while the node is still linked, so its neighbours can still be reached
  // from it.
  if (fOwnerDocument->fEnumerators != nullptr) fOwnerDocument->EnumeratorsNodeRemoved(this, node, childType);
  if (self->fChildNodes[childType]) self->fChildNodes[childType]->ExtNodeRemoved();
  if (childType == ctAttribute) self->fTempAttributeIndex.reset();
  --self->fCount[childType];
  if (node->fPreviousSibling != nullptr) node->fPreviousSibling->fNextSibling = node->fNextSibling;
  else self->fFirstCChild[childType] = node->fNextSibling;
  if (node->fNextSibling != nullptr) node->fNextSibling->fPreviousSibling = node->fPreviousSibling;
  else self->fLastCChild[childType] = node->fPreviousSibling;
  // The node is only detached, not freed. With its three links null it can be put into a chain
  // again or be passed on for freeing.
  node->fParentNode = nullptr;
  node->fNextSibling = node->fPreviousSibling = nullptr;
}

void TXMLNode::DeleteNodes(TXMLChildType childType) {
  if (!HasChains()) return;
  TXMLNodeWithChildren* self = WC();
  TXMLDocument* doc = fOwnerDocument;
  if (doc->fEnumerators != nullptr) doc->EnumeratorsChainEmptied(this, childType);
  // The chain is taken off the node before the first node is freed, and each node loses its parent
  // link before FreeNode, so this node no longer leads to nodes being released.
  PXMLNode n = self->fFirstCChild[childType];
  self->fFirstCChild[childType] = self->fLastCChild[childType] = nullptr;
  self->fCount[childType] = 0;
  while (n != nullptr) {
    // The successor is read first, since n must not be touched after FreeNode.
    PXMLNode next = n->fNextSibling;
    n->fParentNode = nullptr;
    doc->FreeNode(n);
    n = next;
  }
  // This destroys the cached view, so pointers obtained from GetChildNodes or GetAttributeNodes
  // end here. TXMLChildNodeList::Clear deletes node by node to avoid that.
  self->fChildNodes[childType].reset();
  if (childType == ctAttribute) self->fTempAttributeIndex.reset();
}

// ---- adding and inserting ----

bool TXMLNode::ApplyXMLSpace(const std::string& attrName, const std::string& attrValue) {
  const TXMLWhiteSpaceHandling wsh = fOwnerDocument->GetWhiteSpaceHandling();
  // The attribute is taken as a mark only in the two tag modes; false means that nothing was
  // changed. WriteAttributes turns the mark back into an attribute on saving.
  if ((wsh != wshAutoTag && wsh != wshTag) || !EqualsIgnoreCaseASCII(attrName, "xml:space")) return false;
  // The first letter alone decides: "preserve" and "P" give pwPreserve, while "default", an empty
  // value or anything else gives pwDefault.
  fPreserveWhiteSpace = (!attrValue.empty() && (attrValue[0] == 'p' || attrValue[0] == 'P')) ? pwPreserve : pwDefault;
  return true;
}

// ---- lookups ----

bool TXMLNode::FindAttributeById(int32_t nameId, PXMLNode& outAttr) {
  outAttr = nullptr;
  // A negative id stands for a name the dictionary does not hold, so no attribute can carry it.
  if (FirstC(ctAttribute) == nullptr || nameId < 0) return false;
  TXMLNodeWithChildren* self = WC();
  // The index is built on demand and stays with the node, so a run of lookups on a long attribute
  // chain pays for one walk. At 256 attributes the chain is still searched directly.
  if (!self->fTempAttributeIndex && self->fCount[ctAttribute] > kIndexThreshold) {
    self->fTempAttributeIndex = std::make_unique<TXMLNodeIndex>();
    for (PXMLNode a = self->fFirstCChild[ctAttribute]; a != nullptr; a = a->fNextSibling)
      self->fTempAttributeIndex->Add(a->fNodeNameId, a);
  }
  if (self->fTempAttributeIndex) return self->fTempAttributeIndex->TryGetValue(nameId, outAttr);
  int32_t steps;
  return FindNodeById(nameId, ctAttribute, outAttr, steps);
}

// The index belongs to the caller and is not updated when children change. It must be used with
// this one parent and be reset by the caller after an edit, or it returns outdated nodes.
bool TXMLNode::FindChildByIdWithIndex(int32_t nameId, PXMLNode& outNode, std::unique_ptr<TXMLNodeIndex>& ioIndex) {
  outNode = nullptr;
  if (FirstC(ctChild) == nullptr || nameId < 0) return false;
  if (!ioIndex && GetChildCount() > kIndexThreshold) {
    ioIndex = std::make_unique<TXMLNodeIndex>();
    for (PXMLNode n = FirstC(ctChild); n != nullptr; n = n->fNextSibling) ioIndex->Add(n->fNodeNameId, n);
  }
  if (ioIndex) return ioIndex->TryGetValue(nameId, outNode);
  int32_t steps;
  return FindNodeById(nameId, ctChild, outNode, steps);
}

// ---- setting and removing attributes ----

void TXMLNode::DeleteAttributes() { DeleteNodes(ctAttribute); }

// ---- namespaces ----

bool TXMLNode::FindNameSpaceURIByPrefix(const std::string& nameSpacePrefix, std::string& outNameSpaceURI) {
  // The xml prefix is bound by the standard without a declaration, so it is answered before the
  // tree is searched.
  if (nameSpacePrefix == "xml") {
    outNameSpaceURI = kXMLNameSpaceURI;
    return true;
  }
  // The declaration's name is turned into an id once for the whole climb. If the dictionary lacks
  // it, no attribute can declare the prefix, and only namespaces already resolved on elements can
  // answer.
  const int32_t declId = fOwnerDocument->IndexOfString(DeclarationName(nameSpacePrefix));
  // The climb starts at this node and the nearest element wins, so an inner declaration hides an
  // outer one for the same prefix.
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode) {
    if (n->fNodeType != ntElement) continue;
    // An element's own resolved namespace answers for its prefix.
    if (n->fNameSpaceURIId != -1 && n->GetNameSpacePrefix() == nameSpacePrefix) {
      outNameSpaceURI = n->fNameSpaceURIId >= 0 ? fOwnerDocument->GetString(n->fNameSpaceURIId) : std::string();
      return true;
    }
    PXMLNode a;
    if (declId >= 0 && n->FindAttributeById(declId, a)) {
      // A declaration with an empty value also ends the search: the result is true with an empty
      // URI, and outer bindings are not consulted.
      outNameSpaceURI = a->GetNodeValue();
      return true;
    }
  }
  return false;
}

// ---- tree editing ----

PXMLNode TXMLNode::ReplaceChild(PXMLNode newChild, PXMLNode oldChild) {
  CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
  if (newChild == oldChild) return oldChild;
  // An ancestor of oldChild placed below itself would close the parent links into a ring. The walk
  // can start at the parent because the case of equal nodes has already returned.
  for (PXMLNode n = oldChild->fParentNode; n != nullptr; n = n->fParentNode)
    if (n == newChild) throw EXMLDOMException(OXmlLng_NodeIntoOwnSubtree);
  if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
  PXMLNode parent = oldChild->fParentNode;
  if (parent == nullptr) throw EXMLDOMException(OXmlLng_NodeToInsertNotAChild);
  // The new node goes in while oldChild is still linked, since oldChild marks the position.
  // Afterwards oldChild is detached and returned, not freed.
  parent->InsertNodeToList(newChild, oldChild, ctChild);
  parent->RemoveNodeFromList(oldChild, ctChild);
  return oldChild;
}

void TXMLNode::DeleteChildren() { DeleteNodes(ctChild); }

PXMLNode TXMLNode::CloneNode(bool deep, TXMLDocument* toDocument) {
  if (toDocument == nullptr) toDocument = fOwnerDocument;
  const bool same = toDocument == fOwnerDocument;
  // Name and value ids mean something only in their own dictionary. Within one document they are
  // copied as they are; for another document the strings are handed over and get ids there.
  auto copyOne = [&](PXMLNode src) {
    PXMLNode c = same ? toDocument->AllocNode(src->fNodeType, src->fNodeNameId, src->fNodeValueId)
                      : toDocument->CreateNode(src->fNodeType, src->NameView(), src->ValueView());
    c->fPreserveWhiteSpace = src->fPreserveWhiteSpace;
    for (PXMLNode a = src->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
      PXMLNode ca = same ? toDocument->AllocNode(ntAttribute, a->fNodeNameId, a->fNodeValueId)
                         : toDocument->CreateNode(ntAttribute, a->NameView(), a->ValueView());
      c->AddNodeToList(ca, ctAttribute);
    }
    return c;
  };
  PXMLNode clone = copyOne(this);
  if (!deep) return clone;
  // Pre-order over the source with the matching clone parent beside it: no
  // recursion, whatever the depth.
  PXMLNode src = FirstC(ctChild);
  PXMLNode dstParent = clone;
  while (src != nullptr) {
    PXMLNode c = copyOne(src);
    dstParent->AddNodeToList(c, ctChild);
    if (src->FirstC(ctChild) != nullptr) {
      src = src->FirstC(ctChild);
      dstParent = c;
      continue;
    }
    // At the end of a chain both pointers climb together. For a with children b and d, where b
    // holds c: after c, src climbs to b and dstParent to the copy of a, and d is copied next.
    // Reaching this node ends the walk, so its own siblings are not cloned.
    while (src != this && src->fNextSibling == nullptr) {
      src = src->fParentNode;
      dstParent = dstParent->fParentNode;
    }
    src = src == this ? nullptr : src->fNextSibling;
  }
  return clone;
}

void TXMLNode::CloneNodeContents(PXMLNode toNode, bool clearTargetNode) {
  if (clearTargetNode) {
    toNode->DeleteAttributes();
    toNode->DeleteChildren();
  }
  TXMLDocument* target = toNode->fOwnerDocument;
  for (PXMLNode a = FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
    PXMLNode ca = a->CloneNode(false, target);
    // With -1 AddNodeToList returns before its namespace step, so copying an attribute adds no
    // further declaration to the target.
    ca->fNameSpaceURIId = -1;
    toNode->AddNodeToList(ca, ctAttribute);
  }
  for (PXMLNode c = FirstC(ctChild); c != nullptr; c = c->fNextSibling)
    toNode->AddNodeToList(c->CloneNode(true, target), ctChild);
}

// ---- navigation ----

}  // namespace ovik::cdom

namespace ovik::cdom {

// Defined here because the owned views and the attribute index need complete types to be
// destroyed, and cdom_lists.h supplies them.
TXMLNodeWithChildren::~TXMLNodeWithChildren() = default;

// Each call walks from the first node, so its cost grows with the index. A negative index and one
// equal to the count both throw: with three nodes, index 3 steps past the last one.
PXMLNode TXMLNode::GetCChildFromBegin(int32_t index, TXMLChildType ct) const {
  PXMLNode n = index < 0 ? nullptr : FirstC(ct);
  for (int32_t i = 0; n != nullptr && i < index; ++i) n = n->fNextSibling;
  if (n == nullptr) throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(index)}));
  return n;
}

// Index 0 is the last node here, and the range is the same as in GetCChildFromBegin.
PXMLNode TXMLNode::GetCChildFromEnd(int32_t index, TXMLChildType ct) const {
  PXMLNode n = index < 0 ? nullptr : LastC(ct);
  for (int32_t i = 0; n != nullptr && i < index; ++i) n = n->fPreviousSibling;
  if (n == nullptr) throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(index)}));
  return n;
}

// The path holds names without positions, so siblings of the same name share one path, such as
// /a/b. A document node yields an empty string.
std::string TXMLNode::GetAbsolutePath() const {
  std::string path;
  for (const TXMLNode* n = this; n != nullptr && n->fNodeType != ntDocument; n = n->fParentNode)
    path = "/" + n->GetNodeName() + path;
  return path;
}

// Document order: first child, else next sibling, else the next sibling of the nearest ancestor
// that has one. The climb is not limited to a subtree; a caller walking one must check for its
// end.
PXMLNode TXMLNode::NextNodeInTree() const noexcept {
  if (PXMLNode c = FirstC(ctChild)) return c;
  for (const TXMLNode* n = this; n != nullptr; n = n->fParentNode)
    if (n->fNextSibling != nullptr) return n->fNextSibling;
  return nullptr;
}

PXMLNode TXMLNode::PreviousNodeInTree() const noexcept {
  if (!HasChains()) return nullptr;
  // Just before a node in document order comes the deepest last descendant of its previous sibling
  // or, without such a sibling, its parent.
  if (PXMLNode p = fPreviousSibling) {
    while (p->LastC(ctChild) != nullptr) p = p->LastC(ctChild);
    return p;
  }
  return fParentNode;
}

// Resolves the namespace ids of a whole subtree in one pass. The given map leads from prefix to
// URI string id, with the empty prefix for the default namespace; it is read in place and must not
// be null.
void TXMLNode::PreloadNamespaces(const std::unordered_map<std::string, int32_t>* parentNameSpaces) {
  if (fNodeType != ntElement) return;
  using TMap = std::unordered_map<std::string, int32_t>;
  TXMLDocument* doc = fOwnerDocument;
  const int32_t xmlnsURIId = doc->SetString("http://www.w3.org/2000/xmlns/");
  // Map points either to an ancestor's bindings or to Own. Own lives on the heap, so Map stays
  // valid when the stack grows and moves its frames.
  struct TFrame {
    PXMLNode Element;
    const TMap* Map;
    std::unique_ptr<TMap> Own;
    PXMLNode NextChild;
  };
  auto enter = [&](PXMLNode e, const TMap* map) {
    TFrame f{e, map, nullptr, nullptr};
    for (PXMLNode a = e->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
      const std::string_view name = a->NameView();
      const size_t colon = name.find(':');
      const bool decl = colon == std::string_view::npos ? name == "xmlns" : name.substr(0, colon) == "xmlns";
      if (!decl) continue;
      const std::string p = colon == std::string_view::npos ? std::string() : std::string(name.substr(colon + 1));
      auto it = f.Map->find(p);
      // The inherited map is copied only when a declaration changes a binding. Elements that
      // declare nothing, or repeat what is in scope, share the map of their parent.
      if (it == f.Map->end() || it->second != a->fNodeValueId) {
        if (!f.Own) {
          f.Own = std::make_unique<TMap>(*f.Map);
          f.Map = f.Own.get();
        }
        (*f.Own)[p] = a->fNodeValueId;
      }
      a->fNameSpaceURIId = xmlnsURIId;
    }
    // A second pass is needed because a declaration may stand after an attribute that uses its
    // prefix, and it applies to the whole start tag.
    for (PXMLNode a = e->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
      const std::string_view name = a->NameView();
      const size_t colon = name.find(':');
      if (colon == std::string_view::npos) {
        if (name != "xmlns") a->fNameSpaceURIId = -2;
        continue;
      }
      const std::string_view p = name.substr(0, colon);
      if (p == "xmlns") continue;
      auto it = f.Map->find(std::string(p));
      a->fNameSpaceURIId = it == f.Map->end() ? -2 : it->second;
    }
    auto it = f.Map->find(e->GetNameSpacePrefix());
    e->fNameSpaceURIId = it == f.Map->end() ? -2 : it->second;
    f.NextChild = e->FirstC(ctChild);
    return f;
  };
  // An explicit stack instead of recursion: depth costs no stack.
  std::vector<TFrame> stack;
  stack.push_back(enter(this, parentNameSpaces));
  while (!stack.empty()) {
    TFrame& top = stack.back();
    PXMLNode c = top.NextChild;
    while (c != nullptr && c->fNodeType != ntElement) c = c->fNextSibling;
    if (c == nullptr) {
      stack.pop_back();
      continue;
    }
    // NextChild is advanced before the push, because push_back may move the frames and leave top
    // dangling. The map passed on belongs to a frame further down or to the caller, so it outlives
    // the child's frame.
    top.NextChild = c->fNextSibling;
    const TMap* map = top.Map;
    stack.push_back(enter(c, map));
  }
}


}  // namespace ovik::cdom
