#pragma once
// The node operations both document models answer with the same code,
// written once. TNode is the model's node class, which derives from
// TXMLNodeOpsOf<TNode, ...> and lets it reach its own primitives (the chain
// links, HasChains, FirstC, ApplyXMLSpace, the namespace lookups, ...);
// TNodeIndex is the model's name-id index and TDocumentIntf its document
// interface.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rtl/string_list.h"
#include "xmldoc/custom_xml_document.h"
#include "xmldoc/dom_node_io.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

namespace dom_text {

inline const std::string kXMLNameSpaceURI = "http://www.w3.org/XML/1998/namespace";

constexpr uint32_t NodeTypeBit(TXMLNodeType t) { return uint32_t(1) << t; }

inline bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool OnlyWhiteSpace(std::string_view s) {
  for (char c : s)
    if (!IsSpaceChar(c)) return false;
  return true;
}

// Trimming removes every character up to U+0020 at both ends.
inline std::string Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// White space at either end, or two white-space characters in a row (CR LF
// counting as one).
inline bool NeedsPreserve(std::string_view s) {
  if (s.empty()) return false;
  if (IsSpaceChar(s.front()) || IsSpaceChar(s.back())) return true;
  for (size_t i = 1; i < s.size(); ++i)
    if (IsSpaceChar(s[i]) && IsSpaceChar(s[i - 1]) && !(s[i - 1] == '\r' && s[i] == '\n')) return true;
  return false;
}

inline bool EqualsIgnoreCaseASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

inline std::string DeclarationName(const std::string& prefix) { return prefix.empty() ? "xmlns" : "xmlns:" + prefix; }

}  // namespace dom_text

template <class TNode, class TNodeIndex, class TDocumentIntf>
class TXMLNodeOpsOf : public TXMLNodeIOOf<TNode> {
public:
  using PNode = TNode*;

  std::string GetNodeName() const { return std::string(Self()->NameView()); }

  std::string GetNodeValue() const {
    if (Self()->fNodeType != ntXMLDeclaration) return std::string(Self()->ValueView());
    // The declaration's attributes as written: its XML without "<?xml " and "?>".
    std::string xml = const_cast<TNode*>(Self())->XML();
    if (xml.size() < 8) return std::string();
    return xml.substr(6, xml.size() - 8);
  }

  std::string GetLocalName() const {
    if (Self()->fNodeType != ntElement && Self()->fNodeType != ntAttribute) return std::string();
    std::string_view n = Self()->NameView();
    const size_t p = n.find(':');
    return std::string(p == std::string_view::npos ? n : n.substr(p + 1));
  }

  std::string GetNameSpacePrefix() const {
    if (Self()->fNodeType != ntElement && Self()->fNodeType != ntAttribute) return std::string();
    std::string_view n = Self()->NameView();
    const size_t p = n.find(':');
    return std::string(p == std::string_view::npos ? std::string_view() : n.substr(0, p));
  }

  std::string GetNodePath() const {
    std::string path;
    for (const TNode* n = Self(); n != nullptr; n = n->fParentNode) {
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

  bool DoPreserveWhiteSpace() const noexcept {
    switch (Self()->fOwnerDocument->GetWhiteSpaceHandling()) {
      case wshPreserve: return true;
      case wshRemove: return false;
      default: break;
    }
    for (const TNode* n = Self(); n != nullptr; n = n->fParentNode) {
      if (n->fPreserveWhiteSpace == pwPreserve) return true;
      if (n->fPreserveWhiteSpace == pwDefault) return false;
    }
    return false;
  }

  int32_t GetNodeLevel() const noexcept {
    int32_t level = 0;
    for (const TNode* n = Self()->fParentNode; n != nullptr; n = n->fParentNode) ++level;
    return level;
  }

  PNode AddChild(const std::string& elementName) { return Self()->AddNewChild(ntElement, elementName, ""); }

  PNode AddChild(const std::string& nameSpaceURI, const std::string& localName) {
    const std::string prefix = Self()->GetNameSpacePrefixByURI(nameSpaceURI, ctChild);
    return Self()->AddNewChild(ntElement, prefix.empty() ? localName : prefix + ":" + localName, "");
  }

  PNode AddXMLDeclaration() { return Self()->AddNewChild(ntXMLDeclaration, "xml", ""); }

  PNode AddText(const std::string& text) {
    auto* doc = Self()->fOwnerDocument;
    const TXMLWhiteSpaceHandling wsh = doc->GetWhiteSpaceHandling();
    const TXMLWhiteSpaceRemoveType wsr = doc->GetWhiteSpaceRemoveType();
    std::string_view kept = text;
    std::string trimmed;
    if (doc->GetLoading()) {
      if (wsh == wshRemove || (wsh == wshAutoTag && !Self()->DoPreserveWhiteSpace())) {
        if (wsr == wsrRemoveBetweenTags) {
          if (dom_text::OnlyWhiteSpace(text)) return nullptr;
        } else {
          trimmed = dom_text::Trimmed(text);
          kept = trimmed;
        }
      }
    } else if (wsh == wshRemove) {
      if (wsr == wsrRemoveBetweenTags) {
        if (dom_text::OnlyWhiteSpace(text)) return nullptr;
      } else {
        trimmed = dom_text::Trimmed(text);
        kept = trimmed;
      }
    } else if (wsh == wshAutoTag && dom_text::NeedsPreserve(text) && !Self()->DoPreserveWhiteSpace()) {
      Self()->fPreserveWhiteSpace = pwPreserve;
    }
    if (kept.empty()) return nullptr;
    return Self()->AddNewChild(ntText, "", kept);
  }

  PNode AddEntityReference(const std::string& entityName) {
    PNode n = Self()->fOwnerDocument->CreateEntityReference(entityName);
    Self()->AddNodeToList(n, ctChild);
    return n;
  }

  PNode AddCDATASection(const std::string& text) { return Self()->AddNewChild(ntCData, "", text); }

  PNode AddComment(const std::string& text) { return Self()->AddNewChild(ntComment, "", text); }

  PNode AddDocType(const std::string& raw) { return Self()->AddNewChild(ntDocType, "", raw); }

  PNode AddProcessingInstruction(const std::string& target, const std::string& content) {
    return Self()->AddNewChild(ntProcessingInstruction, target, content);
  }

  PNode InsertChild(const std::string& elementName, PNode beforeNode) {
    return Self()->InsertNewChild(ntElement, elementName, "", beforeNode);
  }

  PNode InsertXMLDeclaration(PNode beforeNode) {
    return Self()->InsertNewChild(ntXMLDeclaration, "xml", "", beforeNode);
  }

  PNode InsertText(const std::string& text, PNode beforeNode) {
    return Self()->InsertNewChild(ntText, "", text, beforeNode);
  }

  PNode InsertEntityReference(const std::string& entityName, PNode beforeNode) {
    PNode n = Self()->fOwnerDocument->CreateEntityReference(entityName);
    try {
      Self()->InsertNodeToList(n, beforeNode, ctChild);
    } catch (...) {
      Self()->fOwnerDocument->FreeNode(n);
      throw;
    }
    return n;
  }

  PNode InsertCDATASection(const std::string& text, PNode beforeNode) {
    return Self()->InsertNewChild(ntCData, "", text, beforeNode);
  }

  PNode InsertComment(const std::string& text, PNode beforeNode) {
    return Self()->InsertNewChild(ntComment, "", text, beforeNode);
  }

  PNode InsertDocType(const std::string& raw, PNode beforeNode) {
    return Self()->InsertNewChild(ntDocType, "", raw, beforeNode);
  }

  PNode InsertProcessingInstruction(const std::string& target, const std::string& content, PNode beforeNode) {
    return Self()->InsertNewChild(ntProcessingInstruction, target, content, beforeNode);
  }

  PNode InsertAttribute(const std::string& attrName, const std::string& attrValue,
                        const std::string& beforeAttributeName) {
    PNode before;
    if (!Self()->FindAttribute(beforeAttributeName, before)) return Self()->AddAttribute(attrName, attrValue);
    return Self()->InsertAttribute(attrName, attrValue, before);
  }

  bool FindChildById(int32_t nameId, PNode& outNode) {
    int32_t steps;
    return Self()->FindNodeById(nameId, ctChild, outNode, steps);
  }

  bool FindChild(const std::string& name, PNode& outNode) {
    auto* doc = Self()->fOwnerDocument;
    const TXMLNameSpaceHandling mode = doc->GetUseReadNameSpaceURI();
    if (mode != nsNo && name.find(':') == std::string::npos) {
      if (mode == nsURI) return Self()->FindNodeNS(doc->GetReadNameSpaceURI(), name, ctChild, outNode);
      return Self()->FindChildById(doc->IndexOfString(doc->GetReadNameSpacePrefix() + ":" + name), outNode);
    }
    return Self()->FindChildById(doc->IndexOfString(name), outNode);
  }

  bool FindChildNS(const std::string& nameSpaceURI, const std::string& localName, PNode& outNode) {
    return Self()->FindNodeNS(nameSpaceURI, localName, ctChild, outNode);
  }

  // The caller owns the index handed out in ioIndex.
  bool FindChildWithIndex(const std::string& name, PNode& outNode, std::unique_ptr<TNodeIndex>& ioIndex) {
    auto* doc = Self()->fOwnerDocument;
    const TXMLNameSpaceHandling mode = doc->GetUseReadNameSpaceURI();
    if (mode == nsURI) return Self()->FindChild(name, outNode);
    const std::string key = mode == nsPrefix ? doc->GetReadNameSpacePrefix() + ":" + name : name;
    return Self()->FindChildByIdWithIndex(doc->IndexOfString(key), outNode, ioIndex);
  }

  PNode FindChildWithIndex(const std::string& name, std::unique_ptr<TNodeIndex>& ioIndex) {
    PNode n;
    return Self()->FindChildWithIndex(name, n, ioIndex) ? n : nullptr;
  }

  PNode FindChildDummyWithIndex(const std::string& name, std::unique_ptr<TNodeIndex>& ioIndex) {
    PNode n;
    return Self()->FindChildWithIndex(name, n, ioIndex) ? n : Self()->fOwnerDocument->GetDummyNode();
  }

  bool FindAttribute(const std::string& name, PNode& outAttr) {
    auto* doc = Self()->fOwnerDocument;
    const size_t colon = name.find(':');
    if (doc->GetUseReadNameSpaceURI() == nsURI && colon != std::string::npos)
      return Self()->FindNodeNS(doc->GetReadNameSpaceURI(), name.substr(colon + 1), ctAttribute, outAttr);
    return Self()->FindAttributeById(doc->IndexOfString(name), outAttr);
  }

  bool FindAttribute(const std::string& name, std::string& outValue) {
    PNode a;
    const bool found = Self()->FindAttribute(name, a);
    outValue = found ? a->GetNodeValue() : std::string();
    return found;
  }

  bool FindAttributeNS(const std::string& nameSpaceURI, const std::string& localName, PNode& outAttr) {
    return Self()->FindNodeNS(nameSpaceURI, localName, ctAttribute, outAttr);
  }

  bool FindAttributeNS(const std::string& nameSpaceURI, const std::string& localName, std::string& outValue) {
    PNode a;
    const bool found = Self()->FindAttributeNS(nameSpaceURI, localName, a);
    outValue = found ? a->GetNodeValue() : std::string();
    return found;
  }

  bool FindAttributeByValue(const std::string& value, PNode& outAttr) {
    return Self()->FindAttributeByValueId(Self()->fOwnerDocument->IndexOfString(value), outAttr);
  }

  bool FindAttributeByValue(const std::string& value, std::string& outName) {
    PNode a;
    const bool found = Self()->FindAttributeByValue(value, a);
    outName = found ? a->GetNodeName() : std::string();
    return found;
  }

  bool HasAttribute(const std::string& name) {
    PNode a;
    return Self()->FindAttribute(name, a);
  }

  bool HasAttributeNS(const std::string& nameSpaceURI, const std::string& localName) {
    PNode a;
    return Self()->FindAttributeNS(nameSpaceURI, localName, a);
  }

  std::string GetAttribute(const std::string& name) { return Self()->GetAttributeDef(name, std::string()); }

  std::string GetAttributeDef(const std::string& name, const std::string& defaultValue) {
    PNode a;
    return Self()->FindAttribute(name, a) ? a->GetNodeValue() : defaultValue;
  }

  std::string GetAttributeNS(const std::string& nameSpaceURI, const std::string& localName) {
    return Self()->GetAttributeNSDef(nameSpaceURI, localName, std::string());
  }

  std::string GetAttributeNSDef(const std::string& nameSpaceURI, const std::string& localName,
                                const std::string& defaultValue) {
    PNode a;
    return Self()->FindAttributeNS(nameSpaceURI, localName, a) ? a->GetNodeValue() : defaultValue;
  }

  PNode GetAttributeNode(const std::string& attrName) {
    PNode a;
    return Self()->FindAttribute(attrName, a) ? a : nullptr;
  }

  PNode SetAttribute(const std::string& name, const std::string& value) {
    Self()->AddAttribute(name, value);
    return Self();
  }

  PNode SetAttribute(const std::string& nameSpaceURI, const std::string& localName, const std::string& value) {
    PNode a;
    if (Self()->FindAttributeNS(nameSpaceURI, localName, a)) {
      a->SetNodeValue(value);
      return Self();
    }
    std::string name = localName;
    if (!nameSpaceURI.empty()) {
      const std::string prefix = Self()->GetNameSpacePrefixByURI(nameSpaceURI, ctAttribute);
      if (!prefix.empty()) name = prefix + ":" + localName;
    }
    Self()->AddNodeToList(Self()->fOwnerDocument->CreateNode(ntAttribute, name, value), ctAttribute);
    return Self();
  }

  PNode SetAttributeNS(const std::string& nameSpaceURI, const std::string& qualifiedName, const std::string& value) {
    Self()->SetAttribute(qualifiedName, value);
    if (qualifiedName == "xmlns" || nameSpaceURI.empty()) return Self();
    std::string prefix, local;
    SplitQualifiedName(qualifiedName, prefix, local);
    if (!Self()->NameSpaceExists(nameSpaceURI, prefix))
      Self()->SetAttribute(dom_text::DeclarationName(prefix), nameSpaceURI);
    return Self();
  }

  PNode SetAttributeNode(PNode attr) {
    if (attr->fOwnerDocument != Self()->fOwnerDocument) throw EXMLDOMException(OXmlLng_AppendFromDifferentDocument);
    if (attr->fParentNode != nullptr) throw EXMLDOMException(OXmlLng_ParentNodeMustBeNil);
    PNode old = nullptr;
    if (Self()->FindAttributeById(attr->fNodeNameId, old)) Self()->RemoveNodeFromList(old, ctAttribute);
    Self()->AddNodeToList(attr, ctAttribute);
    return old;
  }

  PNode RemoveAttribute(PNode oldAttribute) {
    Self()->RemoveNodeFromList(oldAttribute, ctAttribute);
    return oldAttribute;
  }

  void DeleteAttribute(const std::string& name) {
    PNode a;
    if (Self()->FindAttribute(name, a)) a->DeleteSelf();
  }

  void DeleteAttribute(PNode attr) { attr->DeleteSelf(); }

  void DeleteAttributeNS(const std::string& nameSpaceURI, const std::string& localName) {
    PNode a;
    if (Self()->FindAttributeNS(nameSpaceURI, localName, a)) a->DeleteSelf();
  }

  bool FindNameSpacePrefixByURI(const std::string& nameSpaceURI, std::string& outNameSpacePrefix,
                                TXMLChildType childType) {
    outNameSpacePrefix.clear();
    if (childType == ctAttribute && nameSpaceURI.empty()) return true;
    if (nameSpaceURI == dom_text::kXMLNameSpaceURI) {
      outNameSpacePrefix = "xml";
      return true;
    }
    TStringList prefixes;
    bool result = Self()->FindNameSpacePrefixesByURI(nameSpaceURI, prefixes);
    if (result) {
      outNameSpacePrefix = prefixes.Get(0);
      if (childType == ctAttribute && outNameSpacePrefix.empty()) {
        if (prefixes.GetCount() > 1) outNameSpacePrefix = prefixes.Get(1);
        else result = false;
      }
    }
    if (!result && nameSpaceURI.empty()) {
      std::string defaultURI;
      if (!Self()->FindNameSpaceURIByPrefix("", defaultURI)) {
        outNameSpacePrefix.clear();
        result = true;
      }
    }
    return result;
  }

  std::string GetNameSpacePrefixByURI(const std::string& nameSpaceURI, TXMLChildType childType) {
    std::string prefix;
    if (!Self()->FindNameSpacePrefixByURI(nameSpaceURI, prefix, childType))
      throw EXMLDOMException(XmlFormat(OXmlLng_NamespaceURINotFound, {nameSpaceURI}));
    return prefix;
  }

  bool NameSpaceExists(const std::string& nameSpaceURI, const std::string& nameSpacePrefix) {
    if (nameSpacePrefix == "xml" || nameSpacePrefix == "xmlns") return true;
    auto* doc = Self()->fOwnerDocument;
    const int32_t uriId = doc->IndexOfString(nameSpaceURI);
    const int32_t declId = doc->IndexOfString(dom_text::DeclarationName(nameSpacePrefix));
    if (uriId < 0 || declId < 0) return false;
    for (PNode n = Self(); n != nullptr; n = n->fParentNode) {
      if (n->fNodeType != ntElement) continue;
      PNode a;
      if (n->FindAttributeById(declId, a)) return a->fNodeValueId == uriId;
    }
    return false;
  }

  PNode RemoveChild(PNode oldChild) {
    Self()->RemoveNodeFromList(oldChild, ctChild);
    return oldChild;
  }

  void RemoveSelfFromParent() {
    if (Self()->fParentNode == nullptr) return;
    Self()->fParentNode->RemoveNodeFromList(Self(), Self()->fNodeType == ntAttribute ? ctAttribute : ctChild);
  }

  void DeleteSelf() {
    Self()->RemoveSelfFromParent();
    Self()->fOwnerDocument->FreeNode(Self());
  }

  void DeleteChild(PNode child) { child->DeleteSelf(); }

  void ExchangeWithNode(PNode node) {
    if (node == Self()) return;
    if (node->fOwnerDocument != Self()->fOwnerDocument) throw EXMLDOMException(OXmlLng_ExchangeFromDifferentDocuments);
    const TXMLChildType ct = Self()->fNodeType == ntAttribute ? ctAttribute : ctChild;
    PNode next = Self()->fNextSibling;
    PNode parent = Self()->fParentNode;
    if (node != next) {
      if (Self()->fParentNode != nullptr) Self()->fParentNode->RemoveNodeFromList(Self(), ct);
      if (node->fParentNode != nullptr) node->fParentNode->InsertNodeToList(Self(), node, ct);
    }
    if (node->fNextSibling != Self()) {
      if (node->fParentNode != nullptr) node->fParentNode->RemoveNodeFromList(node, ct);
      if (parent != nullptr) parent->InsertNodeToList(node, node == next ? Self() : next, ct);
    }
  }

  PNode CloneNode(bool deep) { return Self()->CloneNode(deep, Self()->fOwnerDocument); }

  PNode CloneNode(bool deep, const std::shared_ptr<TDocumentIntf>& toDocument) {
    PNode target = toDocument ? toDocument->GetNode() : nullptr;
    return Self()->CloneNode(deep, target != nullptr ? target->fOwnerDocument : Self()->fOwnerDocument);
  }

  // walked, when given, grows by the nodes the text of an element or
  // document walked.
  std::string GetText(uint64_t* walked = nullptr) const {
    switch (Self()->fNodeType) {
      case ntText:
      case ntEntityReference:
      case ntCData: return std::string(ValueView());
      case ntDocument:
      case ntElement: break;
      default: return std::string();
    }
    // Text of the descendants in document order, walked without recursion.
    std::string out;
    const TNode* n = Self()->FirstC(ctChild);
    while (n != nullptr) {
      if (walked) ++*walked;
      if (n->fNodeType == ntText || n->fNodeType == ntEntityReference || n->fNodeType == ntCData)
        out += n->ValueView();
      if ((n->fNodeType == ntElement || n->fNodeType == ntDocument) && n->FirstC(ctChild) != nullptr) {
        n = n->FirstC(ctChild);
        continue;
      }
      while (n != Self() && n->fNextSibling == nullptr) n = n->fParentNode;
      n = n == Self() ? nullptr : n->fNextSibling;
    }
    return out;
  }

  bool FindNodeById(int32_t nameId, TXMLChildType childType, PNode& outNode, int32_t& outSteps) const {
    outNode = nullptr;
    outSteps = 0;
    if (nameId < 0) return false;
    for (PNode n = Self()->FirstC(childType); n != nullptr; n = n->fNextSibling) {
      ++outSteps;
      if (n->fNodeNameId == nameId) {
        outNode = n;
        return true;
      }
    }
    return false;
  }

  bool FindNodeNS(const std::string& nameSpaceURI, const std::string& localName, TXMLChildType childType,
                  PNode& outNode) {
    const TXMLNodeType kind = childType == ctChild ? ntElement : ntAttribute;
    for (PNode n = Self()->FirstC(childType); n != nullptr; n = n->fNextSibling) {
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

  bool FindAttributeByValueId(int32_t valueId, PNode& outAttr) {
    outAttr = nullptr;
    if (valueId < 0) return false;
    for (PNode a = Self()->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling)
      if (a->fNodeValueId == valueId) {
        outAttr = a;
        return true;
      }
    return false;
  }

  bool FindNameSpacePrefixesByURI(const std::string& nameSpaceURI, TStringList& nameSpacePrefixes) {
    if (nameSpaceURI == dom_text::kXMLNameSpaceURI) {
      nameSpacePrefixes.Add("xml");
      return true;
    }
    nameSpacePrefixes.Clear();
    const int32_t uriId = Self()->fOwnerDocument->IndexOfString(nameSpaceURI);
    if (uriId < 0) return false;
    std::unordered_set<std::string> seen;
    for (PNode n = Self(); n != nullptr; n = n->fParentNode) {
      if (n->fNodeType != ntElement) continue;
      for (PNode a = n->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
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

  void GetDeclaredNameSpaces(std::vector<std::pair<std::string, std::string>>& nameSpaces) {
    std::unordered_set<std::string> keys;
    for (auto& [k, v] : nameSpaces) keys.insert(k);
    for (PNode n = Self(); n != nullptr; n = n->fParentNode) {
      if (n->fNodeType != ntElement) continue;
      for (PNode a = n->FirstC(ctAttribute); a != nullptr; a = a->fNextSibling) {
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

  void DeleteEmptyNodes(uint32_t nodeTypes, bool deep) {
    if (nodeTypes & dom_text::NodeTypeBit(ntAttribute)) {
      PNode a = Self()->FirstC(ctAttribute);
      while (a != nullptr) {
        PNode next = a->fNextSibling;
        if (a->ValueView().empty()) a->DeleteSelf();
        a = next;
      }
    }
    if (!deep && (nodeTypes & ~dom_text::NodeTypeBit(ntAttribute)) == 0) return;
    PNode c = Self()->FirstC(ctChild);
    while (c != nullptr) {
      PNode next = c->fNextSibling;
      const bool listed = (nodeTypes & dom_text::NodeTypeBit(c->fNodeType)) != 0;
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

  void Normalize() {
    PNode lastKept = nullptr;
    PNode c = Self()->FirstC(ctChild);
    while (c != nullptr) {
      PNode next = c->fNextSibling;
      if (c->fNodeType == ntDocument || c->fNodeType == ntElement) {
        c->Normalize();
        lastKept = c;
      } else if (c->fNodeType == ntText) {
        const std::string text = dom_text::Trimmed(c->GetText());
        if (text.empty()) {
          c->DeleteSelf();
        } else if (lastKept != nullptr && lastKept->fNodeType == ntText) {
          lastKept->fNodeValueId = Self()->fOwnerDocument->SetString(lastKept->GetText() + text);
          c->DeleteSelf();
        } else {
          c->fNodeValueId = Self()->fOwnerDocument->SetString(text);
          lastKept = c;
        }
      } else {
        lastKept = c;
      }
      c = next;
    }
  }

  // Navigation: nil starts at the first (last) node; false at the end.
  bool GetNextChild(PNode& ioChildEnum) const noexcept {
    ioChildEnum = ioChildEnum == nullptr ? Self()->FirstC(ctChild) : ioChildEnum->fNextSibling;
    return ioChildEnum != nullptr;
  }

  bool GetNextAttribute(PNode& ioAttrEnum) const noexcept {
    ioAttrEnum = ioAttrEnum == nullptr ? Self()->FirstC(ctAttribute) : ioAttrEnum->fNextSibling;
    return ioAttrEnum != nullptr;
  }

  bool GetPreviousChild(PNode& ioChildEnum) const noexcept {
    ioChildEnum = ioChildEnum == nullptr ? Self()->LastC(ctChild) : ioChildEnum->fPreviousSibling;
    return ioChildEnum != nullptr;
  }

  bool GetPreviousAttribute(PNode& ioAttrEnum) const noexcept {
    ioAttrEnum = ioAttrEnum == nullptr ? Self()->LastC(ctAttribute) : ioAttrEnum->fPreviousSibling;
    return ioAttrEnum != nullptr;
  }

  void SortChildNodesByName(bool deep) {
    auto* doc = Self()->fOwnerDocument;
    Self()->SortChildNodes([doc](PNode a, PNode b) { return doc->CompareNodeNames(a, b); }, deep);
  }

  void SortAttributeNodesByName() {
    auto* doc = Self()->fOwnerDocument;
    Self()->SortAttributeNodes([doc](PNode a, PNode b) { return doc->CompareNodeNames(a, b); });
  }

  void SetText(const std::string& text) {
    switch (Self()->fNodeType) {
      case ntDocument:
      case ntElement:
        Self()->DeleteChildren();
        AddText(text);
        return;
      case ntText:
      case ntCData: Self()->SetNodeValue(text); return;
      default: throw EXMLDOMException(OXmlLng_CannotSetText);
    }
  }

  PNode AppendChild(PNode newChild) {
    CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
    for (PNode n = Self(); n != nullptr; n = n->fParentNode)
      if (n == newChild) throw EXMLDOMException(Self()->OwnSubtreeText());
    if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
    Self()->AddNodeToList(newChild, ctChild);
    return newChild;
  }

  PNode InsertBefore(PNode newChild, PNode refChild) {
    CheckSameDocument(newChild, OXmlLng_InsertFromDifferentDocument);
    if (newChild == refChild) throw EXMLDOMException(OXmlLng_InsertSameNode);
    for (PNode n = Self(); n != nullptr; n = n->fParentNode)
      if (n == newChild) throw EXMLDOMException(Self()->OwnSubtreeText());
    if (newChild->fParentNode != nullptr) newChild->fParentNode->RemoveNodeFromList(newChild, ctChild);
    Self()->InsertNodeToList(newChild, refChild, ctChild);
    return newChild;
  }

  PNode AddNewChild(TXMLNodeType type, std::string_view name, std::string_view value) {
    if (!Self()->HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
    PNode n = Self()->fOwnerDocument->CreateNode(type, name, value);
    Self()->AddNodeToList(n, ctChild);
    return n;
  }

  PNode AddAttribute(const std::string& attrName, const std::string& attrValue) {
    if (!Self()->HasChains()) return nullptr;
    if (Self()->ApplyXMLSpace(attrName, attrValue)) return nullptr;
    PNode attr;
    if (FindAttribute(attrName, attr)) {
      attr->SetNodeValue(attrValue);
      return attr;
    }
    attr = Self()->fOwnerDocument->CreateNode(ntAttribute, attrName, attrValue);
    Self()->AddNodeToList(attr, ctAttribute);
    return attr;
  }

  PNode InsertAttribute(const std::string& attrName, const std::string& attrValue,
                                     PNode beforeAttribute) {
    if (!Self()->HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
    if (Self()->ApplyXMLSpace(attrName, attrValue)) return nullptr;
    PNode old;
    if (FindAttribute(attrName, old)) {
      // Inserting before the very attribute being replaced: its successor is
      // the place to insert, taken before the old attribute is freed.
      if (old == beforeAttribute) beforeAttribute = old->fNextSibling;
      old->DeleteSelf();
    }
    PNode attr = Self()->fOwnerDocument->CreateNode(ntAttribute, attrName, attrValue);
    try {
      Self()->InsertNodeToList(attr, beforeAttribute, ctAttribute);
    } catch (...) {
      Self()->fOwnerDocument->FreeNode(attr);
      throw;
    }
    return attr;
  }

protected:
  PNode InsertNewChild(TXMLNodeType type, const std::string& name, const std::string& value,
                                    PNode before) {
    if (!Self()->HasChains()) throw EXMLDOMException(OXmlLng_NodeMustBeDOMDocumentOrElement);
    PNode n = Self()->fOwnerDocument->CreateNode(type, name, value);
    try {
      Self()->InsertNodeToList(n, before, ctChild);
    } catch (...) {
      Self()->fOwnerDocument->FreeNode(n);
      throw;
    }
    return n;
  }

  std::string_view NameView() const { return Self()->fOwnerDocument->GetStringView(Self()->fNodeNameId); }

  std::string_view ValueView() const { return Self()->fOwnerDocument->GetStringView(Self()->fNodeValueId); }

  void CheckSameDocument(PNode node, const std::string& message) const {
    if (node == nullptr || node->fOwnerDocument == nullptr || node->fOwnerDocument != Self()->fOwnerDocument)
      throw EXMLDOMException(message);
  }

private:
  TNode* Self() noexcept { return static_cast<TNode*>(this); }
  const TNode* Self() const noexcept { return static_cast<const TNode*>(this); }
};

}  // namespace ovik
