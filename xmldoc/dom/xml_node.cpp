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

std::string TXMLNode::GetText() const {
  switch (fNodeType) {
    case ntText:
    case ntEntityReference:
    case ntCData: return std::string(ValueView());
    case ntDocument:
    case ntElement: break;
    default: return std::string();
  }
  // Text of the descendants in document order, walked without recursion.
  std::string out;
  const TXMLNode* n = fFirstCChild[ctChild];
  while (n != nullptr) {
    if (n->fNodeType == ntText || n->fNodeType == ntEntityReference || n->fNodeType == ntCData)
      out += n->ValueView();
    if ((n->fNodeType == ntElement || n->fNodeType == ntDocument) && n->fFirstCChild[ctChild] != nullptr) {
      n = n->fFirstCChild[ctChild];
      continue;
    }
    while (n != this && n->fNextSibling == nullptr) n = n->fParentNode;
    n = n == this ? nullptr : n->fNextSibling;
  }
  return out;
}

void TXMLNode::SetText(const std::string& text) {
  switch (fNodeType) {
    case ntDocument:
    case ntElement:
      DeleteChildren(true);
      AddText(text);
      return;
    case ntText:
    case ntCData: SetNodeValue(text); return;
    default: throw EXMLDOMException(OXmlLng_CannotSetText);
  }
}

TXMLChildNodeList* TXMLNode::GetChildNodes() { return fOwnerDocument->GetChildList(this, ctChild); }
TXMLChildNodeList* TXMLNode::GetAttributeNodes() { return fOwnerDocument->GetChildList(this, ctAttribute); }

// ---- chains ----

void TXMLNode::AddNodeToList(PXMLNode node, TXMLChildType childType) {
  TXMLDocument* doc = fOwnerDocument;
  if (TXMLChildNodeList* list = doc->FindChildList(this, childType)) list->ExtNodeAppended();
  if (childType == ctAttribute && doc->GetAttributeIndex().GetParentElement() == this)
    doc->GetAttributeIndex().ExtAttributeAdded(node);
  PXMLNode last = fLastCChild[childType];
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
  PXMLNode n = fFirstCChild[childType];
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

PXMLNode TXMLNode::AddNewChild(TXMLNodeType type, std::string_view name, std::string_view value) {
  PXMLNode n = fOwnerDocument->CreateNode(type, name, value);
  AddNodeToList(n, ctChild);
  return n;
}

PXMLNode TXMLNode::InsertNewChild(TXMLNodeType type, const std::string& name, const std::string& value,
                                  PXMLNode before) {
  PXMLNode n = fOwnerDocument->CreateNode(type, name, value);
  try {
    InsertNodeToList(n, before, ctChild);
  } catch (...) {
    fOwnerDocument->FreeNode(n);
    throw;
  }
  return n;
}

// ---- adding and inserting ----

bool TXMLNode::ApplyXMLSpace(const std::string& attrName, const std::string& attrValue) {
  if (fOwnerDocument->GetWhiteSpaceHandling() != wshAutoTag || !EqualsIgnoreCaseASCII(attrName, "xml:space"))
    return false;
  fPreserveWhiteSpace = (!attrValue.empty() && (attrValue[0] == 'p' || attrValue[0] == 'P')) ? pwPreserve : pwDefault;
  return true;
}

PXMLNode TXMLNode::AddAttribute(const std::string& attrName, const std::string& attrValue) {
  if (ApplyXMLSpace(attrName, attrValue)) return nullptr;
  PXMLNode attr;
  if (FindAttribute(attrName, attr)) {
    attr->SetNodeValue(attrValue);
    return attr;
  }
  attr = fOwnerDocument->CreateNode(ntAttribute, attrName, attrValue);
  AddNodeToList(attr, ctAttribute);
  return attr;
}

PXMLNode TXMLNode::InsertAttribute(const std::string& attrName, const std::string& attrValue,
                                   PXMLNode beforeAttribute) {
  if (ApplyXMLSpace(attrName, attrValue)) return nullptr;
  PXMLNode old;
  if (FindAttribute(attrName, old)) {
    // Inserting before the very attribute being replaced: its successor is
    // the place to insert, taken before the old record is freed.
    if (old == beforeAttribute) beforeAttribute = old->fNextSibling;
    old->DeleteSelf();
  }
  PXMLNode attr = fOwnerDocument->CreateNode(ntAttribute, attrName, attrValue);
  try {
    InsertNodeToList(attr, beforeAttribute, ctAttribute);
  } catch (...) {
    fOwnerDocument->FreeNode(attr);
    throw;
  }
  return attr;
}

// ---- lookups ----

bool TXMLNode::FindNodeById(int32_t nameId, TXMLChildType childType, PXMLNode& outNode, int32_t& outSteps) const {
  outNode = nullptr;
  outSteps = 0;
  if (nameId < 0) return false;
  for (PXMLNode n = fFirstCChild[childType]; n != nullptr; n = n->fNextSibling) {
    ++outSteps;
    if (n->fNodeNameId == nameId) {
      outNode = n;
      return true;
    }
  }
  return false;
}

bool TXMLNode::FindNodeNS(const std::string& nameSpaceURI, const std::string& localName, TXMLChildType childType,
                          PXMLNode& outNode) {
  const TXMLNodeType kind = childType == ctChild ? ntElement : ntAttribute;
  for (PXMLNode n = fFirstCChild[childType]; n != nullptr; n = n->fNextSibling) {
    if (n->fNodeType != kind) continue;
    std::string_view name = n->NameView();
    const size_t p = name.find(':');
    if ((p == std::string_view::npos ? name : name.substr(p + 1)) != localName) continue;
    if (n->GetNameSpaceURI() == nameSpaceURI) {
      outNode = n;
      return true;
    }
  }
  outNode = nullptr;
  return false;
}

bool TXMLNode::FindAttributeById(int32_t nameId, PXMLNode& outAttr) {
  outAttr = nullptr;
  if (fFirstCChild[ctAttribute] == nullptr || nameId < 0) return false;
  TXMLAttributeIndex& index = fOwnerDocument->GetAttributeIndex();
  if (index.GetParentElement() == this) return index.FindAttribute(nameId, outAttr);
  int32_t steps;
  const bool found = FindNodeById(nameId, ctAttribute, outAttr, steps);
  if (steps > kIndexThreshold) index.SetParentElement(this);
  return found;
}

bool TXMLNode::FindChildByIdWithIndex(int32_t nameId, PXMLNode& outNode, std::unique_ptr<TXMLNodeIndex>& ioIndex) {
  outNode = nullptr;
  if (fFirstCChild[ctChild] == nullptr || nameId < 0) return false;
  if (ioIndex) return ioIndex->TryGetValue(nameId, outNode);
  int32_t steps;
  const bool found = FindNodeById(nameId, ctChild, outNode, steps);
  if (steps > kIndexThreshold) {
    ioIndex = std::make_unique<TXMLNodeIndex>();
    for (PXMLNode n = fFirstCChild[ctChild]; n != nullptr; n = n->fNextSibling) ioIndex->Add(n->fNodeNameId, n);
  }
  return found;
}

bool TXMLNode::FindAttributeByValueId(int32_t valueId, PXMLNode& outAttr) {
  outAttr = nullptr;
  if (valueId < 0) return false;
  for (PXMLNode a = fFirstCChild[ctAttribute]; a != nullptr; a = a->fNextSibling)
    if (a->fNodeValueId == valueId) {
      outAttr = a;
      return true;
    }
  return false;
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

bool TXMLNode::FindNameSpacePrefixesByURI(const std::string& nameSpaceURI, TStringList& nameSpacePrefixes) {
  if (nameSpaceURI == kXMLNameSpaceURI) {
    nameSpacePrefixes.Add("xml");
    return true;
  }
  nameSpacePrefixes.Clear();
  const int32_t uriId = fOwnerDocument->IndexOfString(nameSpaceURI);
  if (uriId < 0) return false;
  std::unordered_set<std::string> seen;
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode) {
    if (n->fNodeType != ntElement) continue;
    for (PXMLNode a = n->fFirstCChild[ctAttribute]; a != nullptr; a = a->fNextSibling) {
      std::string_view name = a->NameView();
      std::string prefix;
      if (name == "xmlns") prefix.clear();
      else if (name.substr(0, 6) == "xmlns:") prefix = std::string(name.substr(6));
      else continue;
      if (a->fNodeValueId == uriId && !seen.count(prefix)) nameSpacePrefixes.Add(prefix);
      seen.insert(prefix);
    }
  }
  return nameSpacePrefixes.GetCount() > 0;
}

void TXMLNode::GetDeclaredNameSpaces(std::vector<std::pair<std::string, std::string>>& nameSpaces) {
  std::unordered_set<std::string> keys;
  for (auto& [k, v] : nameSpaces) keys.insert(k);
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode) {
    if (n->fNodeType != ntElement) continue;
    for (PXMLNode a = n->fFirstCChild[ctAttribute]; a != nullptr; a = a->fNextSibling) {
      std::string_view name = a->NameView();
      const size_t p = name.find(':');
      const std::string_view prefix = p == std::string_view::npos ? name : name.substr(0, p);
      const std::string local = p == std::string_view::npos ? std::string() : std::string(name.substr(p + 1));
      if (prefix != "xmlns" || keys.count(local)) continue;
      keys.insert(local);
      nameSpaces.emplace_back(local, a->GetNodeValue());
    }
  }
}

// ---- tree editing ----

PXMLNode TXMLNode::AppendChild(PXMLNode newChild) {
  CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode)
    if (n == newChild) throw EXMLDOMException(OXmlLng_InsertSameNode);
  if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
  AddNodeToList(newChild, ctChild);
  return newChild;
}

PXMLNode TXMLNode::InsertBefore(PXMLNode newChild, PXMLNode refChild) {
  CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
  if (newChild == refChild) throw EXMLDOMException(OXmlLng_InsertSameNode);
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode)
    if (n == newChild) throw EXMLDOMException(OXmlLng_InsertSameNode);
  if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
  InsertNodeToList(newChild, refChild, ctChild);
  return newChild;
}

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

void TXMLNode::DeleteEmptyNodes(TXMLNodeTypes nodeTypes, bool deep) {
  if (nodeTypes & NodeTypeBit(ntAttribute)) {
    PXMLNode a = fFirstCChild[ctAttribute];
    while (a != nullptr) {
      PXMLNode next = a->fNextSibling;
      if (a->ValueView().empty()) a->DeleteSelf();
      a = next;
    }
  }
  if (!deep && (nodeTypes & ~NodeTypeBit(ntAttribute)) == 0) return;
  PXMLNode c = fFirstCChild[ctChild];
  while (c != nullptr) {
    PXMLNode next = c->fNextSibling;
    const bool listed = (nodeTypes & NodeTypeBit(c->fNodeType)) != 0;
    switch (c->fNodeType) {
      case ntElement:
      case ntXMLDeclaration:
        if (deep) c->DeleteEmptyNodes(nodeTypes, deep);
        if (listed && !c->HasChildNodes() && !c->HasAttributes()) c->DeleteSelf();
        break;
      case ntProcessingInstruction:
        if (listed && c->ValueView().empty() && c->NameView().empty()) c->DeleteSelf();
        break;
      case ntDocument:
      case ntAttribute:
      case ntEntityReference: break;
      default:
        if (listed && c->ValueView().empty()) c->DeleteSelf();
        break;
    }
    c = next;
  }
}

PXMLNode TXMLNode::CloneNode(bool deep, TXMLDocument* toDocument) {
  if (toDocument == nullptr) toDocument = fOwnerDocument;
  PXMLNode clone;
  if (toDocument == fOwnerDocument) clone = toDocument->AllocNode(fNodeType, fNodeNameId, fNodeValueId);
  else clone = toDocument->CreateNode(fNodeType, NameView(), ValueView());
  clone->fPreserveWhiteSpace = fPreserveWhiteSpace;
  for (PXMLNode a = fFirstCChild[ctAttribute]; a != nullptr; a = a->fNextSibling)
    clone->AddNodeToList(a->CloneNode(false, toDocument), ctAttribute);
  if (deep)
    for (PXMLNode c = fFirstCChild[ctChild]; c != nullptr; c = c->fNextSibling)
      clone->AddNodeToList(c->CloneNode(true, toDocument), ctChild);
  return clone;
}

void TXMLNode::CloneNodeContents(PXMLNode toNode, bool clearTargetNode) {
  if (clearTargetNode) {
    toNode->DeleteAttributes(true);
    toNode->DeleteChildren(true);
  }
  TXMLDocument* target = toNode->fOwnerDocument;
  for (PXMLNode a = fFirstCChild[ctAttribute]; a != nullptr; a = a->fNextSibling)
    toNode->AddNodeToList(a->CloneNode(false, target), ctAttribute);
  for (PXMLNode c = fFirstCChild[ctChild]; c != nullptr; c = c->fNextSibling)
    toNode->AddNodeToList(c->CloneNode(true, target), ctChild);
}

void TXMLNode::Normalize() {
  PXMLNode lastKept = nullptr;
  PXMLNode c = fFirstCChild[ctChild];
  while (c != nullptr) {
    PXMLNode next = c->fNextSibling;
    if (c->fNodeType == ntDocument || c->fNodeType == ntElement) {
      c->Normalize();
      lastKept = c;
    } else if (c->fNodeType == ntText) {
      const std::string text = Trimmed(c->GetText());
      if (text.empty()) {
        c->DeleteSelf();
      } else if (lastKept != nullptr && lastKept->fNodeType == ntText) {
        lastKept->fNodeValueId = fOwnerDocument->SetString(lastKept->GetText() + text);
        c->DeleteSelf();
      } else {
        c->fNodeValueId = fOwnerDocument->SetString(text);
        lastKept = c;
      }
    } else {
      lastKept = c;
    }
    c = next;
  }
}

// ---- navigation ----

bool TXMLNode::GetNextChild(PXMLNode& ioChildEnum) const noexcept {
  ioChildEnum = ioChildEnum == nullptr ? fFirstCChild[ctChild] : ioChildEnum->fNextSibling;
  return ioChildEnum != nullptr;
}

bool TXMLNode::GetNextAttribute(PXMLNode& ioAttrEnum) const noexcept {
  ioAttrEnum = ioAttrEnum == nullptr ? fFirstCChild[ctAttribute] : ioAttrEnum->fNextSibling;
  return ioAttrEnum != nullptr;
}

bool TXMLNode::GetPreviousChild(PXMLNode& ioChildEnum) const noexcept {
  ioChildEnum = ioChildEnum == nullptr ? fLastCChild[ctChild] : ioChildEnum->fPreviousSibling;
  return ioChildEnum != nullptr;
}

bool TXMLNode::GetPreviousAttribute(PXMLNode& ioAttrEnum) const noexcept {
  ioAttrEnum = ioAttrEnum == nullptr ? fLastCChild[ctAttribute] : ioAttrEnum->fPreviousSibling;
  return ioAttrEnum != nullptr;
}

}  // namespace ovik::pdom
