// Node operations of the class DOM: chains with their counts and views,
// lookups by name id and by namespace, the namespace cache, text and white
// space, and tree editing.
#include <unordered_set>

#include "rtl/text.h"

#include "xmldoc/cdom/cdom_lists.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::cdom {

namespace {

const std::string kXMLNameSpaceURI = "http://www.w3.org/XML/1998/namespace";
constexpr int32_t kIndexThreshold = 256;

bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool OnlyWhiteSpace(std::string_view s) {
  for (char c : s)
    if (!IsSpaceChar(c)) return false;
  return true;
}

// Trimming removes every character up to U+0020 at both ends.
std::string Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// White space at either end, or two white-space characters in a row (CR LF
// counting as one).
bool NeedsPreserve(std::string_view s) {
  if (s.empty()) return false;
  if (IsSpaceChar(s.front()) || IsSpaceChar(s.back())) return true;
  for (size_t i = 1; i < s.size(); ++i)
    if (IsSpaceChar(s[i]) && IsSpaceChar(s[i - 1]) && !(s[i - 1] == '\r' && s[i] == '\n')) return true;
  return false;
}

bool EqualsIgnoreCaseASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string DeclarationName(const std::string& prefix) { return prefix.empty() ? "xmlns" : "xmlns:" + prefix; }

}  // namespace

// ---- names and values ----

std::string_view TXMLNode::NameView() const { return fOwnerDocument->GetStringView(fNodeNameId); }
std::string_view TXMLNode::ValueView() const { return fOwnerDocument->GetStringView(fNodeValueId); }
std::string TXMLNode::GetNodeName() const { return std::string(NameView()); }

std::string TXMLNode::GetNodeValue() const {
  if (fNodeType != ntXMLDeclaration) return std::string(ValueView());
  // The declaration's attributes as written: its XML without "<?xml " and "?>".
  std::string xml = const_cast<TXMLNode*>(this)->XML();
  if (xml.size() < 8) return std::string();
  return xml.substr(6, xml.size() - 8);
}

void TXMLNode::SetNodeValue(const std::string& value) {
  TXMLDocument* doc = fOwnerDocument;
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
    const bool keep = wsh == wshPreserve || wsh == wshTag || (wsh == wshAutoTag && DoPreserveWhiteSpace());
    fNodeValueId = doc->SetString(keep ? value : Trimmed(value));
    return;
  }
  fNodeValueId = doc->SetString(value);
}

std::string TXMLNode::GetLocalName() const {
  if (fNodeType != ntElement && fNodeType != ntAttribute) return std::string();
  std::string_view n = NameView();
  const size_t p = n.find(':');
  return std::string(p == std::string_view::npos ? n : n.substr(p + 1));
}

std::string TXMLNode::GetNameSpacePrefix() const {
  if (fNodeType != ntElement && fNodeType != ntAttribute) return std::string();
  std::string_view n = NameView();
  const size_t p = n.find(':');
  return std::string(p == std::string_view::npos ? std::string_view() : n.substr(0, p));
}

std::string TXMLNode::GetNameSpaceURI() const {
  if (fNodeType != ntElement && fNodeType != ntAttribute) return std::string();
  const std::string prefix = GetNameSpacePrefix();
  if (fNodeType == ntAttribute && prefix.empty()) return std::string();
  if (fNameSpaceURIId == -2) return std::string();
  if (fNameSpaceURIId >= 0) return fOwnerDocument->GetString(fNameSpaceURIId);
  std::string uri;
  if (!const_cast<TXMLNode*>(this)->FindNameSpaceURIByPrefix(prefix, uri)) uri.clear();
  // Cached once resolved; a URI the dictionary lacks is resolved again.
  auto* self = const_cast<TXMLNode*>(this);
  if (uri.empty()) self->fNameSpaceURIId = -2;
  else if (const int32_t id = fOwnerDocument->IndexOfString(uri); id >= 0) self->fNameSpaceURIId = id;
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
  const TXMLNode* n = FirstC(ctChild);
  while (n != nullptr) {
    if (n->fNodeType == ntText || n->fNodeType == ntEntityReference || n->fNodeType == ntCData)
      out += n->ValueView();
    if ((n->fNodeType == ntElement || n->fNodeType == ntDocument) && n->FirstC(ctChild) != nullptr) {
      n = n->FirstC(ctChild);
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
      DeleteChildren();
      AddText(text);
      return;
    case ntText:
    case ntCData: SetNodeValue(text); return;
    default: throw EXMLDOMException(OXmlLng_CannotSetText);
  }
}

std::string TXMLNode::GetNodePath() const {
  std::string path;
  for (const TXMLNode* n = this; n != nullptr; n = n->fParentNode) {
    std::string step;
    switch (n->fNodeType) {
      case ntDocument:
      case ntDocType: return path;
      case ntElement: step = n->GetNodeName(); break;
      case ntAttribute: step = "@" + n->GetNodeName(); break;
      case ntText:
      case ntEntityReference:
      case ntCData: step = "text()"; break;
      case ntComment: step = "comment()"; break;
      default: step = "processing-instruction()"; break;
    }
    path = "/" + step + path;
  }
  return path;
}

TXMLChildNodeList* TXMLNode::GetChildNodes() {
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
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

bool TXMLNode::DoPreserveWhiteSpace() const noexcept {
  switch (fOwnerDocument->GetWhiteSpaceHandling()) {
    case wshPreserve: return true;
    case wshRemove: return false;
    default: break;
  }
  for (const TXMLNode* n = this; n != nullptr; n = n->fParentNode) {
    if (n->fPreserveWhiteSpace == pwPreserve) return true;
    if (n->fPreserveWhiteSpace == pwDefault) return false;
  }
  return false;
}

int32_t TXMLNode::GetNodeLevel() const noexcept {
  int32_t level = 0;
  for (const TXMLNode* n = fParentNode; n != nullptr; n = n->fParentNode) ++level;
  return level;
}

// ---- chains ----

void TXMLNode::AddNodeToList(PXMLNode node, TXMLChildType childType) {
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  TXMLNodeWithChildren* self = WC();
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
  if (beforeNode->fParentNode != this) throw EXMLDOMException(OXmlLng_NodeToInsertNotAChild);
  TXMLNodeWithChildren* self = WC();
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
  if (fOwnerDocument->fEnumerators != nullptr) fOwnerDocument->EnumeratorsNodeRemoved(this, node, childType);
  if (self->fChildNodes[childType]) self->fChildNodes[childType]->ExtNodeRemoved();
  if (childType == ctAttribute) self->fTempAttributeIndex.reset();
  --self->fCount[childType];
  if (node->fPreviousSibling != nullptr) node->fPreviousSibling->fNextSibling = node->fNextSibling;
  else self->fFirstCChild[childType] = node->fNextSibling;
  if (node->fNextSibling != nullptr) node->fNextSibling->fPreviousSibling = node->fPreviousSibling;
  else self->fLastCChild[childType] = node->fPreviousSibling;
  node->fParentNode = nullptr;
  node->fNextSibling = node->fPreviousSibling = nullptr;
}

void TXMLNode::DeleteNodes(TXMLChildType childType) {
  if (!HasChains()) return;
  TXMLNodeWithChildren* self = WC();
  TXMLDocument* doc = fOwnerDocument;
  if (doc->fEnumerators != nullptr) doc->EnumeratorsChainEmptied(this, childType);
  PXMLNode n = self->fFirstCChild[childType];
  self->fFirstCChild[childType] = self->fLastCChild[childType] = nullptr;
  self->fCount[childType] = 0;
  while (n != nullptr) {
    PXMLNode next = n->fNextSibling;
    n->fParentNode = nullptr;
    doc->FreeNode(n);
    n = next;
  }
  self->fChildNodes[childType].reset();
  if (childType == ctAttribute) self->fTempAttributeIndex.reset();
}

PXMLNode TXMLNode::AddNewChild(TXMLNodeType type, std::string_view name, std::string_view value) {
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  PXMLNode n = fOwnerDocument->CreateNode(type, name, value);
  AddNodeToList(n, ctChild);
  return n;
}

PXMLNode TXMLNode::InsertNewChild(TXMLNodeType type, const std::string& name, const std::string& value,
                                  PXMLNode before) {
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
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

PXMLNode TXMLNode::AddChild(const std::string& elementName) { return AddNewChild(ntElement, elementName, ""); }

PXMLNode TXMLNode::AddChild(const std::string& nameSpaceURI, const std::string& localName) {
  const std::string prefix = GetNameSpacePrefixByURI(nameSpaceURI, ctChild);
  return AddNewChild(ntElement, prefix.empty() ? localName : prefix + ":" + localName, "");
}

PXMLNode TXMLNode::AddXMLDeclaration() { return AddNewChild(ntXMLDeclaration, "xml", ""); }

PXMLNode TXMLNode::AddText(const std::string& text) {
  TXMLDocument* doc = fOwnerDocument;
  const TXMLWhiteSpaceHandling wsh = doc->GetWhiteSpaceHandling();
  const TXMLWhiteSpaceRemoveType wsr = doc->GetWhiteSpaceRemoveType();
  std::string_view kept = text;
  std::string trimmed;
  if (doc->GetLoading()) {
    if (wsh == wshRemove || (wsh == wshAutoTag && !DoPreserveWhiteSpace())) {
      if (wsr == wsrRemoveBetweenTags) {
        if (OnlyWhiteSpace(text)) return nullptr;
      } else {
        trimmed = Trimmed(text);
        kept = trimmed;
      }
    }
  } else if (wsh == wshRemove) {
    if (wsr == wsrRemoveBetweenTags) {
      if (OnlyWhiteSpace(text)) return nullptr;
    } else {
      trimmed = Trimmed(text);
      kept = trimmed;
    }
  } else if (wsh == wshAutoTag && NeedsPreserve(text) && !DoPreserveWhiteSpace()) {
    fPreserveWhiteSpace = pwPreserve;
  }
  if (kept.empty()) return nullptr;
  return AddNewChild(ntText, "", kept);
}

PXMLNode TXMLNode::AddEntityReference(const std::string& entityName) {
  PXMLNode n = fOwnerDocument->CreateEntityReference(entityName);
  AddNodeToList(n, ctChild);
  return n;
}

PXMLNode TXMLNode::AddCDATASection(const std::string& text) { return AddNewChild(ntCData, "", text); }
PXMLNode TXMLNode::AddComment(const std::string& text) { return AddNewChild(ntComment, "", text); }
PXMLNode TXMLNode::AddDocType(const std::string& raw) { return AddNewChild(ntDocType, "", raw); }

PXMLNode TXMLNode::AddProcessingInstruction(const std::string& target, const std::string& content) {
  return AddNewChild(ntProcessingInstruction, target, content);
}

bool TXMLNode::ApplyXMLSpace(const std::string& attrName, const std::string& attrValue) {
  const TXMLWhiteSpaceHandling wsh = fOwnerDocument->GetWhiteSpaceHandling();
  if ((wsh != wshAutoTag && wsh != wshTag) || !EqualsIgnoreCaseASCII(attrName, "xml:space")) return false;
  fPreserveWhiteSpace = (!attrValue.empty() && (attrValue[0] == 'p' || attrValue[0] == 'P')) ? pwPreserve : pwDefault;
  return true;
}

PXMLNode TXMLNode::AddAttribute(const std::string& attrName, const std::string& attrValue) {
  if (!HasChains()) return nullptr;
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

PXMLNode TXMLNode::InsertChild(const std::string& elementName, PXMLNode beforeNode) {
  return InsertNewChild(ntElement, elementName, "", beforeNode);
}
PXMLNode TXMLNode::InsertXMLDeclaration(PXMLNode beforeNode) {
  return InsertNewChild(ntXMLDeclaration, "xml", "", beforeNode);
}
PXMLNode TXMLNode::InsertText(const std::string& text, PXMLNode beforeNode) {
  return InsertNewChild(ntText, "", text, beforeNode);
}
PXMLNode TXMLNode::InsertEntityReference(const std::string& entityName, PXMLNode beforeNode) {
  PXMLNode n = fOwnerDocument->CreateEntityReference(entityName);
  try {
    InsertNodeToList(n, beforeNode, ctChild);
  } catch (...) {
    fOwnerDocument->FreeNode(n);
    throw;
  }
  return n;
}
PXMLNode TXMLNode::InsertCDATASection(const std::string& text, PXMLNode beforeNode) {
  return InsertNewChild(ntCData, "", text, beforeNode);
}
PXMLNode TXMLNode::InsertComment(const std::string& text, PXMLNode beforeNode) {
  return InsertNewChild(ntComment, "", text, beforeNode);
}
PXMLNode TXMLNode::InsertDocType(const std::string& raw, PXMLNode beforeNode) {
  return InsertNewChild(ntDocType, "", raw, beforeNode);
}
PXMLNode TXMLNode::InsertProcessingInstruction(const std::string& target, const std::string& content,
                                               PXMLNode beforeNode) {
  return InsertNewChild(ntProcessingInstruction, target, content, beforeNode);
}

PXMLNode TXMLNode::InsertAttribute(const std::string& attrName, const std::string& attrValue,
                                   PXMLNode beforeAttribute) {
  if (!HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
  if (ApplyXMLSpace(attrName, attrValue)) return nullptr;
  PXMLNode old;
  if (FindAttribute(attrName, old)) {
    // Inserting before the very attribute being replaced: its successor is
    // the place to insert, taken before the old attribute is freed.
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

PXMLNode TXMLNode::InsertAttribute(const std::string& attrName, const std::string& attrValue,
                                   const std::string& beforeAttributeName) {
  PXMLNode before;
  if (!FindAttribute(beforeAttributeName, before)) return AddAttribute(attrName, attrValue);
  return InsertAttribute(attrName, attrValue, before);
}

// ---- lookups ----

bool TXMLNode::FindNodeById(int32_t nameId, TXMLChildType childType, PXMLNode& outNode, int32_t& outSteps) const {
  outNode = nullptr;
  outSteps = 0;
  if (nameId < 0) return false;
  for (PXMLNode n = FirstC(childType); n != nullptr; n = n->fNextSibling) {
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
  for (PXMLNode n = FirstC(childType); n != nullptr; n = n->fNextSibling) {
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

bool TXMLNode::FindChildById(int32_t nameId, PXMLNode& outNode) {
  int32_t steps;
  return FindNodeById(nameId, ctChild, outNode, steps);
}

bool TXMLNode::FindAttributeById(int32_t nameId, PXMLNode& outAttr) {
  outAttr = nullptr;
  if (FirstC(ctAttribute) == nullptr || nameId < 0) return false;
  TXMLNodeWithChildren* self = WC();
  if (!self->fTempAttributeIndex && self->fCount[ctAttribute] > kIndexThreshold) {
    self->fTempAttributeIndex = std::make_unique<TXMLNodeIndex>();
    for (PXMLNode a = self->fFirstCChild[ctAttribute]; a != nullptr; a = a->fNextSibling)
      self->fTempAttributeIndex->Add(a->fNodeNameId, a);
  }
  if (self->fTempAttributeIndex) return self->fTempAttributeIndex->TryGetValue(nameId, outAttr);
  int32_t steps;
  return FindNodeById(nameId, ctAttribute, outAttr, steps);
}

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

bool TXMLNode::FindChild(const std::string& name, PXMLNode& outNode) {
  TXMLDocument* doc = fOwnerDocument;
  const TXMLNameSpaceHandling mode = doc->GetUseReadNameSpaceURI();
  if (mode != nsNo && name.find(':') == std::string::npos) {
    if (mode == nsURI) return FindNodeNS(doc->GetReadNameSpaceURI(), name, ctChild, outNode);
    return FindChildById(doc->IndexOfString(doc->GetReadNameSpacePrefix() + ":" + name), outNode);
  }
  return FindChildById(doc->IndexOfString(name), outNode);
}

bool TXMLNode::FindChildNS(const std::string& nameSpaceURI, const std::string& localName, PXMLNode& outNode) {
  return FindNodeNS(nameSpaceURI, localName, ctChild, outNode);
}

bool TXMLNode::FindChildWithIndex(const std::string& name, PXMLNode& outNode,
                                  std::unique_ptr<TXMLNodeIndex>& ioIndex) {
  TXMLDocument* doc = fOwnerDocument;
  const TXMLNameSpaceHandling mode = doc->GetUseReadNameSpaceURI();
  if (mode == nsURI) return FindChild(name, outNode);
  const std::string key = mode == nsPrefix ? doc->GetReadNameSpacePrefix() + ":" + name : name;
  return FindChildByIdWithIndex(doc->IndexOfString(key), outNode, ioIndex);
}

PXMLNode TXMLNode::FindChildWithIndex(const std::string& name, std::unique_ptr<TXMLNodeIndex>& ioIndex) {
  PXMLNode n;
  return FindChildWithIndex(name, n, ioIndex) ? n : nullptr;
}

PXMLNode TXMLNode::FindChildDummyWithIndex(const std::string& name, std::unique_ptr<TXMLNodeIndex>& ioIndex) {
  PXMLNode n;
  return FindChildWithIndex(name, n, ioIndex) ? n : fOwnerDocument->GetDummyNode();
}

bool TXMLNode::FindAttribute(const std::string& name, PXMLNode& outAttr) {
  TXMLDocument* doc = fOwnerDocument;
  const size_t colon = name.find(':');
  if (doc->GetUseReadNameSpaceURI() == nsURI && colon != std::string::npos)
    return FindNodeNS(doc->GetReadNameSpaceURI(), name.substr(colon + 1), ctAttribute, outAttr);
  return FindAttributeById(doc->IndexOfString(name), outAttr);
}

bool TXMLNode::FindAttribute(const std::string& name, std::string& outValue) {
  PXMLNode a;
  const bool found = FindAttribute(name, a);
  outValue = found ? a->GetNodeValue() : std::string();
  return found;
}

bool TXMLNode::FindAttributeNS(const std::string& nameSpaceURI, const std::string& localName, PXMLNode& outAttr) {
  return FindNodeNS(nameSpaceURI, localName, ctAttribute, outAttr);
}

bool TXMLNode::FindAttributeNS(const std::string& nameSpaceURI, const std::string& localName,
                               std::string& outValue) {
  PXMLNode a;
  const bool found = FindAttributeNS(nameSpaceURI, localName, a);
  outValue = found ? a->GetNodeValue() : std::string();
  return found;
}

bool TXMLNode::FindAttributeByValueId(int32_t valueId, PXMLNode& outAttr) {
  outAttr = nullptr;
  if (valueId < 0) return false;
  for (PXMLNode a = FirstC(ctAttribute); a != nullptr; a = a->fNextSibling)
    if (a->fNodeValueId == valueId) {
      outAttr = a;
      return true;
    }
  return false;
}

bool TXMLNode::FindAttributeByValue(const std::string& value, PXMLNode& outAttr) {
  return FindAttributeByValueId(fOwnerDocument->IndexOfString(value), outAttr);
}

bool TXMLNode::FindAttributeByValue(const std::string& value, std::string& outName) {
  PXMLNode a;
  const bool found = FindAttributeByValue(value, a);
  outName = found ? a->GetNodeName() : std::string();
  return found;
}

bool TXMLNode::HasAttribute(const std::string& name) {
  PXMLNode a;
  return FindAttribute(name, a);
}

bool TXMLNode::HasAttributeNS(const std::string& nameSpaceURI, const std::string& localName) {
  PXMLNode a;
  return FindAttributeNS(nameSpaceURI, localName, a);
}

std::string TXMLNode::GetAttribute(const std::string& name) { return GetAttributeDef(name, std::string()); }

std::string TXMLNode::GetAttributeDef(const std::string& name, const std::string& defaultValue) {
  PXMLNode a;
  return FindAttribute(name, a) ? a->GetNodeValue() : defaultValue;
}

std::string TXMLNode::GetAttributeNS(const std::string& nameSpaceURI, const std::string& localName) {
  return GetAttributeNSDef(nameSpaceURI, localName, std::string());
}

std::string TXMLNode::GetAttributeNSDef(const std::string& nameSpaceURI, const std::string& localName,
                                        const std::string& defaultValue) {
  PXMLNode a;
  return FindAttributeNS(nameSpaceURI, localName, a) ? a->GetNodeValue() : defaultValue;
}

PXMLNode TXMLNode::GetAttributeNode(const std::string& attrName) {
  PXMLNode a;
  return FindAttribute(attrName, a) ? a : nullptr;
}

// ---- setting and removing attributes ----

PXMLNode TXMLNode::SetAttribute(const std::string& name, const std::string& value) {
  AddAttribute(name, value);
  return this;
}

PXMLNode TXMLNode::SetAttribute(const std::string& nameSpaceURI, const std::string& localName,
                                const std::string& value) {
  PXMLNode a;
  if (FindAttributeNS(nameSpaceURI, localName, a)) {
    a->SetNodeValue(value);
    return this;
  }
  std::string name = localName;
  if (!nameSpaceURI.empty()) {
    const std::string prefix = GetNameSpacePrefixByURI(nameSpaceURI, ctAttribute);
    if (!prefix.empty()) name = prefix + ":" + localName;
  }
  AddNodeToList(fOwnerDocument->CreateNode(ntAttribute, name, value), ctAttribute);
  return this;
}

PXMLNode TXMLNode::SetAttributeNS(const std::string& nameSpaceURI, const std::string& qualifiedName,
                                  const std::string& value) {
  SetAttribute(qualifiedName, value);
  if (qualifiedName == "xmlns" || nameSpaceURI.empty()) return this;
  std::string prefix, local;
  SplitQualifiedName(qualifiedName, prefix, local);
  if (!NameSpaceExists(nameSpaceURI, prefix)) SetAttribute(DeclarationName(prefix), nameSpaceURI);
  return this;
}

PXMLNode TXMLNode::SetAttributeNode(PXMLNode attr) {
  if (attr->fOwnerDocument != fOwnerDocument) throw EXMLDOMException(OXmlLng_AppendFromDifferentDocument);
  if (attr->fParentNode != nullptr) throw EXMLDOMException(OXmlLng_ParentNodeMustBeNil);
  PXMLNode old = nullptr;
  if (FindAttributeById(attr->fNodeNameId, old)) RemoveNodeFromList(old, ctAttribute);
  AddNodeToList(attr, ctAttribute);
  return old;
}

PXMLNode TXMLNode::RemoveAttribute(PXMLNode oldAttribute) {
  RemoveNodeFromList(oldAttribute, ctAttribute);
  return oldAttribute;
}

void TXMLNode::DeleteAttribute(const std::string& name) {
  PXMLNode a;
  if (FindAttribute(name, a)) a->DeleteSelf();
}

void TXMLNode::DeleteAttribute(PXMLNode attr) { attr->DeleteSelf(); }

void TXMLNode::DeleteAttributeNS(const std::string& nameSpaceURI, const std::string& localName) {
  PXMLNode a;
  if (FindAttributeNS(nameSpaceURI, localName, a)) a->DeleteSelf();
}

void TXMLNode::DeleteAttributes() { DeleteNodes(ctAttribute); }

// ---- namespaces ----

bool TXMLNode::FindNameSpaceURIByPrefix(const std::string& nameSpacePrefix, std::string& outNameSpaceURI) {
  if (nameSpacePrefix == "xml") {
    outNameSpaceURI = kXMLNameSpaceURI;
    return true;
  }
  const int32_t declId = fOwnerDocument->IndexOfString(DeclarationName(nameSpacePrefix));
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode) {
    if (n->fNodeType != ntElement) continue;
    // An element's own resolved namespace answers for its prefix.
    if (n->fNameSpaceURIId != -1 && n->GetNameSpacePrefix() == nameSpacePrefix) {
      outNameSpaceURI = n->fNameSpaceURIId >= 0 ? fOwnerDocument->GetString(n->fNameSpaceURIId) : std::string();
      return true;
    }
    PXMLNode a;
    if (declId >= 0 && n->FindAttributeById(declId, a)) {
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
    for (PXMLNode a = n->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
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

bool TXMLNode::FindNameSpacePrefixByURI(const std::string& nameSpaceURI, std::string& outNameSpacePrefix,
                                        TXMLChildType childType) {
  outNameSpacePrefix.clear();
  if (childType == ctAttribute && nameSpaceURI.empty()) return true;
  if (nameSpaceURI == kXMLNameSpaceURI) {
    outNameSpacePrefix = "xml";
    return true;
  }
  TStringList prefixes;
  bool result = FindNameSpacePrefixesByURI(nameSpaceURI, prefixes);
  if (result) {
    outNameSpacePrefix = prefixes.Get(0);
    if (childType == ctAttribute && outNameSpacePrefix.empty()) {
      if (prefixes.GetCount() > 1) outNameSpacePrefix = prefixes.Get(1);
      else result = false;
    }
  }
  if (!result && nameSpaceURI.empty()) {
    std::string defaultURI;
    if (!FindNameSpaceURIByPrefix("", defaultURI)) {
      outNameSpacePrefix.clear();
      result = true;
    }
  }
  return result;
}

std::string TXMLNode::GetNameSpacePrefixByURI(const std::string& nameSpaceURI, TXMLChildType childType) {
  std::string prefix;
  if (!FindNameSpacePrefixByURI(nameSpaceURI, prefix, childType))
    throw EXMLDOMException(XmlFormat(OXmlLng_NamespaceURINotFound, {nameSpaceURI}));
  return prefix;
}

bool TXMLNode::NameSpaceExists(const std::string& nameSpaceURI, const std::string& nameSpacePrefix) {
  if (nameSpacePrefix == "xml" || nameSpacePrefix == "xmlns") return true;
  TXMLDocument* doc = fOwnerDocument;
  const int32_t uriId = doc->IndexOfString(nameSpaceURI);
  const int32_t declId = doc->IndexOfString(DeclarationName(nameSpacePrefix));
  if (uriId < 0 || declId < 0) return false;
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode) {
    if (n->fNodeType != ntElement) continue;
    PXMLNode a;
    if (n->FindAttributeById(declId, a)) return a->fNodeValueId == uriId;
  }
  return false;
}

void TXMLNode::GetDeclaredNameSpaces(std::vector<std::pair<std::string, std::string>>& nameSpaces) {
  std::unordered_set<std::string> keys;
  for (auto& [k, v] : nameSpaces) keys.insert(k);
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode) {
    if (n->fNodeType != ntElement) continue;
    for (PXMLNode a = n->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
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

void TXMLNode::CheckSameDocument(PXMLNode node, const std::string& message) const {
  if (node == nullptr || node->fOwnerDocument == nullptr || node->fOwnerDocument != fOwnerDocument)
    throw EXMLDOMException(message);
}

PXMLNode TXMLNode::AppendChild(PXMLNode newChild) {
  CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode)
    if (n == newChild) throw EXMLDOMException(OXmlLng_NodeIntoOwnSubtree);
  if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
  AddNodeToList(newChild, ctChild);
  return newChild;
}

PXMLNode TXMLNode::InsertBefore(PXMLNode newChild, PXMLNode refChild) {
  CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
  if (newChild == refChild) throw EXMLDOMException(OXmlLng_InsertSameNode);
  for (PXMLNode n = this; n != nullptr; n = n->fParentNode)
    if (n == newChild) throw EXMLDOMException(OXmlLng_NodeIntoOwnSubtree);
  if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
  InsertNodeToList(newChild, refChild, ctChild);
  return newChild;
}

PXMLNode TXMLNode::ReplaceChild(PXMLNode newChild, PXMLNode oldChild) {
  CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
  if (newChild == oldChild) return oldChild;
  for (PXMLNode n = oldChild->fParentNode; n != nullptr; n = n->fParentNode)
    if (n == newChild) throw EXMLDOMException(OXmlLng_NodeIntoOwnSubtree);
  if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
  PXMLNode parent = oldChild->fParentNode;
  if (parent == nullptr) throw EXMLDOMException(OXmlLng_NodeToInsertNotAChild);
  parent->InsertNodeToList(newChild, oldChild, ctChild);
  parent->RemoveNodeFromList(oldChild, ctChild);
  return oldChild;
}

PXMLNode TXMLNode::RemoveChild(PXMLNode oldChild) {
  RemoveNodeFromList(oldChild, ctChild);
  return oldChild;
}

void TXMLNode::RemoveSelfFromParent() {
  if (fParentNode == nullptr) return;
  fParentNode->RemoveNodeFromList(this, fNodeType == ntAttribute ? ctAttribute : ctChild);
}

void TXMLNode::DeleteSelf() {
  RemoveSelfFromParent();
  fOwnerDocument->FreeNode(this);
}

void TXMLNode::DeleteChild(PXMLNode child) { child->DeleteSelf(); }
void TXMLNode::DeleteChildren() { DeleteNodes(ctChild); }

void TXMLNode::DeleteEmptyNodes(TXMLNodeTypes nodeTypes, bool deep) {
  if (nodeTypes & NodeTypeBit(ntAttribute)) {
    PXMLNode a = FirstC(ctAttribute);
    while (a != nullptr) {
      PXMLNode next = a->fNextSibling;
      if (a->ValueView().empty()) a->DeleteSelf();
      a = next;
    }
  }
  if (!deep && (nodeTypes & ~NodeTypeBit(ntAttribute)) == 0) return;
  PXMLNode c = FirstC(ctChild);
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

void TXMLNode::ExchangeWithNode(PXMLNode node) {
  if (node == this) return;
  if (node->fOwnerDocument != fOwnerDocument) throw EXMLDOMException(OXmlLng_ExchangeFromDifferentDocuments);
  const TXMLChildType ct = fNodeType == ntAttribute ? ctAttribute : ctChild;
  PXMLNode next = fNextSibling;
  PXMLNode parent = fParentNode;
  if (node != next) {
    if (fParentNode != nullptr) fParentNode->RemoveNodeFromList(this, ct);
    if (node->fParentNode != nullptr) node->fParentNode->InsertNodeToList(this, node, ct);
  }
  if (node->fNextSibling != this) {
    if (node->fParentNode != nullptr) node->fParentNode->RemoveNodeFromList(node, ct);
    if (parent != nullptr) parent->InsertNodeToList(node, node == next ? this : next, ct);
  }
}

PXMLNode TXMLNode::CloneNode(bool deep) { return CloneNode(deep, fOwnerDocument); }

PXMLNode TXMLNode::CloneNode(bool deep, TXMLDocument* toDocument) {
  if (toDocument == nullptr) toDocument = fOwnerDocument;
  const bool same = toDocument == fOwnerDocument;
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
    while (src != this && src->fNextSibling == nullptr) {
      src = src->fParentNode;
      dstParent = dstParent->fParentNode;
    }
    src = src == this ? nullptr : src->fNextSibling;
  }
  return clone;
}

PXMLNode TXMLNode::CloneNode(bool deep, const IXMLDocumentPtr& toDocument) {
  PXMLNode target = toDocument ? toDocument->GetNode() : nullptr;
  return CloneNode(deep, target != nullptr ? target->fOwnerDocument : fOwnerDocument);
}

void TXMLNode::CloneNodeContents(PXMLNode toNode, bool clearTargetNode) {
  if (clearTargetNode) {
    toNode->DeleteAttributes();
    toNode->DeleteChildren();
  }
  TXMLDocument* target = toNode->fOwnerDocument;
  for (PXMLNode a = FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
    PXMLNode ca = a->CloneNode(false, target);
    ca->fNameSpaceURIId = -1;
    toNode->AddNodeToList(ca, ctAttribute);
  }
  for (PXMLNode c = FirstC(ctChild); c != nullptr; c = c->fNextSibling)
    toNode->AddNodeToList(c->CloneNode(true, target), ctChild);
}

void TXMLNode::Normalize() {
  PXMLNode lastKept = nullptr;
  PXMLNode c = FirstC(ctChild);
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
  ioChildEnum = ioChildEnum == nullptr ? FirstC(ctChild) : ioChildEnum->fNextSibling;
  return ioChildEnum != nullptr;
}

bool TXMLNode::GetNextAttribute(PXMLNode& ioAttrEnum) const noexcept {
  ioAttrEnum = ioAttrEnum == nullptr ? FirstC(ctAttribute) : ioAttrEnum->fNextSibling;
  return ioAttrEnum != nullptr;
}

bool TXMLNode::GetPreviousChild(PXMLNode& ioChildEnum) const noexcept {
  ioChildEnum = ioChildEnum == nullptr ? LastC(ctChild) : ioChildEnum->fPreviousSibling;
  return ioChildEnum != nullptr;
}

bool TXMLNode::GetPreviousAttribute(PXMLNode& ioAttrEnum) const noexcept {
  ioAttrEnum = ioAttrEnum == nullptr ? LastC(ctAttribute) : ioAttrEnum->fPreviousSibling;
  return ioAttrEnum != nullptr;
}

}  // namespace ovik::cdom

namespace ovik::cdom {

TXMLNodeWithChildren::~TXMLNodeWithChildren() = default;

PXMLNode TXMLNode::GetCChildFromBegin(int32_t index, TXMLChildType ct) const {
  PXMLNode n = index < 0 ? nullptr : FirstC(ct);
  for (int32_t i = 0; n != nullptr && i < index; ++i) n = n->fNextSibling;
  if (n == nullptr) throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(index)}));
  return n;
}

PXMLNode TXMLNode::GetCChildFromEnd(int32_t index, TXMLChildType ct) const {
  PXMLNode n = index < 0 ? nullptr : LastC(ct);
  for (int32_t i = 0; n != nullptr && i < index; ++i) n = n->fPreviousSibling;
  if (n == nullptr) throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(index)}));
  return n;
}

std::string TXMLNode::GetAbsolutePath() const {
  std::string path;
  for (const TXMLNode* n = this; n != nullptr && n->fNodeType != ntDocument; n = n->fParentNode)
    path = "/" + n->GetNodeName() + path;
  return path;
}

PXMLNode TXMLNode::NextNodeInTree() const noexcept {
  if (PXMLNode c = FirstC(ctChild)) return c;
  for (const TXMLNode* n = this; n != nullptr; n = n->fParentNode)
    if (n->fNextSibling != nullptr) return n->fNextSibling;
  return nullptr;
}

PXMLNode TXMLNode::PreviousNodeInTree() const noexcept {
  if (!HasChains()) return nullptr;
  if (PXMLNode p = fPreviousSibling) {
    while (p->LastC(ctChild) != nullptr) p = p->LastC(ctChild);
    return p;
  }
  return fParentNode;
}

void TXMLNode::PreloadNamespaces(const std::unordered_map<std::string, int32_t>* parentNameSpaces) {
  if (fNodeType != ntElement) return;
  using TMap = std::unordered_map<std::string, int32_t>;
  TXMLDocument* doc = fOwnerDocument;
  const int32_t xmlnsURIId = doc->SetString("http://www.w3.org/2000/xmlns/");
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
      if (it == f.Map->end() || it->second != a->fNodeValueId) {
        if (!f.Own) {
          f.Own = std::make_unique<TMap>(*f.Map);
          f.Map = f.Own.get();
        }
        (*f.Own)[p] = a->fNodeValueId;
      }
      a->fNameSpaceURIId = xmlnsURIId;
    }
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
    top.NextChild = c->fNextSibling;
    const TMap* map = top.Map;
    stack.push_back(enter(c, map));
  }
}


}  // namespace ovik::cdom
