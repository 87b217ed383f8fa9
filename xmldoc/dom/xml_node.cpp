// Node operations of the record DOM: chains, lookups by name id and by
// namespace, namespace resolution from the xmlns declarations in scope,
// text and white space, and tree editing.
#include <unordered_set>

#include "xmldoc/dom/node_lists.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::pdom {

namespace {

using dom_text::kXMLNameSpaceURI, dom_text::Trimmed, dom_text::EqualsIgnoreCaseASCII, dom_text::DeclarationName;
constexpr int32_t kIndexThreshold = 256;

}  // namespace

// ---- names and values ----

void TXMLNode::SetNodeValue(const std::string& value) {
  TXMLDocument* doc = fOwnerDocument;
  if (fNodeType == ntXMLDeclaration) {
    DeleteAttributes(false);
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
    const bool keep = wsh == wshPreserve || wsh == wshTag || (wsh == wshAutoTag && DoPreserveWhiteSpace());
    fNodeValueId = doc->SetString(keep ? value : Trimmed(value));
    return;
  }
  fNodeValueId = doc->SetString(value);
}

std::string TXMLNode::GetNameSpaceURI() const {
  if (fNodeType != ntElement && fNodeType != ntAttribute) return std::string();
  const std::string prefix = GetNameSpacePrefix();
  if (fNodeType == ntAttribute && prefix.empty()) return std::string();
  auto& pending = fOwnerDocument->PendingNameSpaceURIs();
  if (!pending.empty()) {
    for (const TXMLNode* n = this; n != nullptr; n = n->fParentNode) {
      auto it = pending.find(const_cast<PXMLNode>(n));
      if (it != pending.end() && it->second >= 0 && n->GetNameSpacePrefix() == prefix)
        return fOwnerDocument->GetString(it->second);
    }
  }
  std::string uri;
  if (!const_cast<TXMLNode*>(this)->FindNameSpaceURIByPrefix(prefix, uri)) return std::string();
  return uri;
}

TXMLChildNodeList* TXMLNode::GetChildNodes() { return fOwnerDocument->GetChildList(this, ctChild); }
TXMLChildNodeList* TXMLNode::GetAttributeNodes() { return fOwnerDocument->GetChildList(this, ctAttribute); }

// ---- chains ----

void TXMLNode::AddNodeToList(PXMLNode node, TXMLChildType childType) {
  TXMLDocument* doc = fOwnerDocument;
  if (TXMLChildNodeList* list = doc->FindChildList(this, childType)) list->ExtNodeAppended();
  if (childType == ctAttribute && doc->GetAttributeIndex().GetParentElement() == this)
    doc->GetAttributeIndex().ExtAttributeAdded(node);
  PXMLNode last = LastC(childType);
  node->fPreviousSibling = last;
  node->fNextSibling = nullptr;
  if (last != nullptr) last->fNextSibling = node;
  else fFirstCChild[childType] = node;
  fLastCChild[childType] = node;
  node->fParentNode = this;

  auto& pending = doc->PendingNameSpaceURIs();
  if (pending.empty()) return;
  auto it = pending.find(node);
  if (it == pending.end() || it->second < 0) return;
  const int32_t uriId = it->second;
  pending.erase(it);
  PXMLNode element = node->fNodeType == ntElement ? node : (node->fNodeType == ntAttribute ? this : nullptr);
  if (element == nullptr) return;
  const std::string uri = doc->GetString(uriId);
  const std::string prefix = node->GetNameSpacePrefix();
  if (!element->NameSpaceExists(uri, prefix)) element->SetAttribute(DeclarationName(prefix), uri);
}

void TXMLNode::InsertNodeToList(PXMLNode node, PXMLNode beforeNode, TXMLChildType childType) {
  if (beforeNode == nullptr) {
    AddNodeToList(node, childType);
    return;
  }
  if (beforeNode->fParentNode != this) throw EXMLDOMException(OXmlLng_NodeToInsertNotAChild);
  TXMLDocument* doc = fOwnerDocument;
  if (TXMLChildNodeList* list = doc->FindChildList(this, childType)) list->ExtNodeInserted();
  if (childType == ctAttribute && doc->GetAttributeIndex().GetParentElement() == this)
    doc->GetAttributeIndex().ExtAttributeInserted(node);
  node->fPreviousSibling = beforeNode->fPreviousSibling;
  node->fNextSibling = beforeNode;
  if (beforeNode->fPreviousSibling != nullptr) beforeNode->fPreviousSibling->fNextSibling = node;
  else fFirstCChild[childType] = node;
  beforeNode->fPreviousSibling = node;
  node->fParentNode = this;
}

void TXMLNode::RemoveNodeFromList(PXMLNode node, TXMLChildType childType) {
  if (node->fParentNode != this) throw EXMLDOMException(OXmlLng_NodeToDeleteNotAChild);
  TXMLDocument* doc = fOwnerDocument;
  if (TXMLChildNodeList* list = doc->FindChildList(this, childType)) list->ExtNodeRemoved();
  if (childType == ctAttribute && doc->GetAttributeIndex().GetParentElement() == this)
    doc->GetAttributeIndex().ExtAttributeRemoved(node);
  if (node->fPreviousSibling != nullptr) node->fPreviousSibling->fNextSibling = node->fNextSibling;
  else fFirstCChild[childType] = node->fNextSibling;
  if (node->fNextSibling != nullptr) node->fNextSibling->fPreviousSibling = node->fPreviousSibling;
  else fLastCChild[childType] = node->fPreviousSibling;
  node->fParentNode = nullptr;
  node->fNextSibling = node->fPreviousSibling = nullptr;
}

void TXMLNode::DeleteNodes(bool destroyList, TXMLChildType childType) {
  TXMLDocument* doc = fOwnerDocument;
  PXMLNode n = FirstC(childType);
  fFirstCChild[childType] = fLastCChild[childType] = nullptr;
  while (n != nullptr) {
    PXMLNode next = n->fNextSibling;
    n->fParentNode = nullptr;
    doc->FreeNode(n);
    n = next;
  }
  if (destroyList) doc->DestroyChildList(this, childType);
  else if (TXMLChildNodeList* list = doc->FindChildList(this, childType)) list->Clear();
  if (childType == ctAttribute && doc->GetAttributeIndex().GetParentElement() == this)
    doc->GetAttributeIndex().Clear();
}

// ---- adding and inserting ----

bool TXMLNode::ApplyXMLSpace(const std::string& attrName, const std::string& attrValue) {
  if (fOwnerDocument->GetWhiteSpaceHandling() != wshAutoTag || !EqualsIgnoreCaseASCII(attrName, "xml:space"))
    return false;
  fPreserveWhiteSpace = (!attrValue.empty() && (attrValue[0] == 'p' || attrValue[0] == 'P')) ? pwPreserve : pwDefault;
  return true;
}

// ---- lookups ----

bool TXMLNode::FindAttributeById(int32_t nameId, PXMLNode& outAttr) {
  outAttr = nullptr;
  if (FirstC(ctAttribute) == nullptr || nameId < 0) return false;
  TXMLAttributeIndex& index = fOwnerDocument->GetAttributeIndex();
  if (index.GetParentElement() == this) return index.FindAttribute(nameId, outAttr);
  int32_t steps;
  const bool found = FindNodeById(nameId, ctAttribute, outAttr, steps);
  if (steps > kIndexThreshold) index.SetParentElement(this);
  return found;
}

bool TXMLNode::FindChildByIdWithIndex(int32_t nameId, PXMLNode& outNode, std::unique_ptr<TXMLNodeIndex>& ioIndex) {
  outNode = nullptr;
  if (FirstC(ctChild) == nullptr || nameId < 0) return false;
  if (ioIndex) return ioIndex->TryGetValue(nameId, outNode);
  int32_t steps;
  const bool found = FindNodeById(nameId, ctChild, outNode, steps);
  if (steps > kIndexThreshold) {
    ioIndex = std::make_unique<TXMLNodeIndex>();
    for (PXMLNode n = FirstC(ctChild); n != nullptr; n = n->fNextSibling) ioIndex->Add(n->fNodeNameId, n);
  }
  return found;
}

// ---- setting and removing attributes ----

void TXMLNode::DeleteAttributes(bool destroyList) { DeleteNodes(destroyList, ctAttribute); }

// ---- namespaces ----

bool TXMLNode::FindNameSpaceURIByPrefix(const std::string& nameSpacePrefix, std::string& outNameSpaceURI) {
  if (nameSpacePrefix == "xml") {
    outNameSpaceURI = kXMLNameSpaceURI;
    return true;
  }
  const int32_t declId = fOwnerDocument->IndexOfString(DeclarationName(nameSpacePrefix));
  if (declId < 0) return false;
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode) {
    if (n->fNodeType != ntElement) continue;
    PXMLNode a;
    if (n->FindAttributeById(declId, a)) {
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
  if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
  PXMLNode parent = oldChild->fParentNode;
  if (parent == nullptr) throw EXMLDOMException(OXmlLng_NodeToInsertNotAChild);
  parent->InsertNodeToList(newChild, oldChild, ctChild);
  parent->RemoveNodeFromList(oldChild, ctChild);
  return oldChild;
}

void TXMLNode::DeleteChildren(bool destroyList) { DeleteNodes(destroyList, ctChild); }

PXMLNode TXMLNode::CloneNode(bool deep, TXMLDocument* toDocument) {
  if (toDocument == nullptr) toDocument = fOwnerDocument;
  PXMLNode clone;
  if (toDocument == fOwnerDocument) clone = toDocument->AllocNode(fNodeType, fNodeNameId, fNodeValueId);
  else clone = toDocument->CreateNode(fNodeType, NameView(), ValueView());
  clone->fPreserveWhiteSpace = fPreserveWhiteSpace;
  for (PXMLNode a = FirstC(ctAttribute); a != nullptr; a = a->fNextSibling)
    clone->AddNodeToList(a->CloneNode(false, toDocument), ctAttribute);
  if (deep)
    for (PXMLNode c = FirstC(ctChild); c != nullptr; c = c->fNextSibling)
      clone->AddNodeToList(c->CloneNode(true, toDocument), ctChild);
  return clone;
}

void TXMLNode::CloneNodeContents(PXMLNode toNode, bool clearTargetNode) {
  if (clearTargetNode) {
    toNode->DeleteAttributes();
    toNode->DeleteChildren();
  }
  TXMLDocument* target = toNode->fOwnerDocument;
  for (PXMLNode a = FirstC(ctAttribute); a != nullptr; a = a->fNextSibling)
    toNode->AddNodeToList(a->CloneNode(false, target), ctAttribute);
  for (PXMLNode c = FirstC(ctChild); c != nullptr; c = c->fNextSibling)
    toNode->AddNodeToList(c->CloneNode(true, target), ctChild);
}

// ---- navigation ----

}  // namespace ovik::pdom
