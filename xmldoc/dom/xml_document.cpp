// The record DOM's document: node pages, the free set, the cached lists of
// the nodes and the document-level operations.
#include <cstring>

#include "rtl/text.h"
#include "xmldoc/dom/node_lists.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::pdom {

std::string OXmlLng_NestingTooDeep = "Elements nested deeper than %d levels.";
std::string OXmlLng_NodeFreed = "The node was deleted.";

namespace {
constexpr uint64_t kPageSize = 1024;
}

TXMLDocument::TXMLDocument(const std::string& rootNodeName, bool addXMLDeclaration)
    : fTempAttributeIndex(std::make_unique<TXMLAttributeIndex>(this)),
      fNodeGuard(std::make_shared<TXMLNodeGuard>()) {
  Clear(true);
  AddInitialContent(rootNodeName, addXMLDeclaration);
}

TXMLDocument::~TXMLDocument() {
  fNodeGuard->DocumentAlive = false;
  ClearNodes(true);
}

IXMLDocumentPtr NewXMLDocument() { return std::make_shared<TXMLDocument>(); }

PXMLNode TXMLDocument::AllocNode(TXMLNodeType type, int32_t nameId, int32_t valueId) {
  PXMLNode node;
  // While a result list lives it may hold freed records: those are not
  // handed out again until the last such list is gone.
  if (!fFreeNodes.empty() && fNodeGuard->LiveLists == 0) {
    node = fFreeNodes.back();
    fFreeNodes.pop_back();
  } else {
    if (fNextNodeId >= fNodesLength) {
      // Not cleared first: a record is written whole below when handed out.
      fNodes.push_back(std::unique_ptr<TXMLNodeArray>(new TXMLNodeArray));
      fNodesLength += kPageSize;
    }
    node = &fNodes[fNextNodeId / kPageSize]->Nodes[fNextNodeId % kPageSize];
    ++fNextNodeId;
  }
  node->fOwnerDocument = this;
  node->fNodeType = type;
  node->fNodeNameId = nameId;
  node->fNodeValueId = valueId;
  node->fParentNode = nullptr;
  node->fFirstCChild[0] = node->fFirstCChild[1] = nullptr;
  node->fLastCChild[0] = node->fLastCChild[1] = nullptr;
  node->fNextSibling = node->fPreviousSibling = nullptr;
  node->fPreserveWhiteSpace = pwInherit;
  return node;
}

PXMLNode TXMLDocument::CreateNode(TXMLNodeType type, std::string_view name, std::string_view value) {
  const int32_t nameId = SetString(name);
  // The value ids of text, CDATA and comments are never compared: a long
  // one, mostly met once, gets its own copy; short ones and white space,
  // met again and again, are shared.
  const bool unshared = (type == ntText || type == ntCData || type == ntComment) && value.size() >= 16 &&
                        !dom_text::OnlyWhiteSpace(value);
  return AllocNode(type, nameId, unshared ? SetUnsharedString(value) : SetString(value));
}

void TXMLDocument::FreeNode(PXMLNode node) {
  if (node == nullptr || node->IsFreed()) return;
  // Gathered first and freed afterwards: no recursion, whatever the depth.
  std::vector<PXMLNode> subtree{node};
  for (size_t i = 0; i < subtree.size(); ++i) {
    PXMLNode n = subtree[i];
    for (int ct = 0; ct < 2; ++ct)
      for (PXMLNode c = n->fFirstCChild[ct]; c != nullptr; c = c->fNextSibling) subtree.push_back(c);
  }
  const bool lists = !fTempChildNodes[0].empty() || !fTempChildNodes[1].empty();
  const bool pending = !fTempNameSpaceURIsForCreateNodeNS.empty();
  for (PXMLNode n : subtree) {
    if (lists) {
      fTempChildNodes[0].erase(n);
      fTempChildNodes[1].erase(n);
    }
    if (pending) fTempNameSpaceURIsForCreateNodeNS.erase(n);
    if (fTempAttributeIndex->GetParentElement() == n) fTempAttributeIndex->Clear();
    n->fNodeNameId = -1;
    n->fNodeValueId = -1;
    n->fParentNode = nullptr;
    n->fFirstCChild[0] = n->fFirstCChild[1] = nullptr;
    n->fLastCChild[0] = n->fLastCChild[1] = nullptr;
    n->fNextSibling = n->fPreviousSibling = nullptr;
    fFreeNodes.push_back(n);
  }
  if (node == fDummyNode) fDummyNode = nullptr;
}

void TXMLDocument::ClearNodes(bool fullClear) {
  GetDictionary().Clear(fullClear);
  fFreeNodes.clear();
  fTempNameSpaceURIsForCreateNodeNS.clear();
  fTempAttributeIndex->Clear();
  fNextNodeId = 0;
  if (fNodeGuard->LiveLists > 0) {
    // Result lists still hold nodes of this tree: they are told that the
    // tree is gone, and the pages they point into are not reused.
    fNodeGuard->DocumentAlive = false;
    fNodeGuard = std::make_shared<TXMLNodeGuard>();
    fullClear = true;
  }
  if (fullClear) {
    fNodes.clear();
    fNodesLength = 0;
  }
  fBlankDocumentNode = nullptr;
  fDummyNode = nullptr;
  fTempChildNodes[0].clear();
  fTempChildNodes[1].clear();
}

void TXMLDocument::Clear(bool fullClear) {
  ClearNodes(fullClear);
  fBlankDocumentNode = CreateNode(ntDocument, "", "");
}

uint64_t TXMLDocument::GetNodeId(PXMLNode node) const {
  for (size_t p = 0; p < fNodes.size(); ++p) {
    const TXMLNode* first = &fNodes[p]->Nodes[0];
    const TXMLNode* last = &fNodes[p]->Nodes[kPageSize - 1];
    if (node >= first && node <= last) return p * kPageSize + uint64_t(node - first);
  }
  throw EXMLDOMException(OXmlLng_NodeNotFound);
}

PXMLNode TXMLDocument::GetNodeById(uint64_t id) const {
  const uint64_t page = id / kPageSize;
  // Records past the last one handed out were never written.
  if (page >= fNodes.size() || id >= fNextNodeId)
    throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(page)}));
  return &fNodes[page]->Nodes[id % kPageSize];
}

uint64_t TXMLDocument::GetAbsoluteNodeCount() {
  uint64_t n = fNextNodeId - fFreeNodes.size();
  return n > 0 ? n - 1 : 0;
}

PXMLNode TXMLDocument::CreateAttributeNS(const std::string& nameSpaceURI, const std::string& qualifiedName,
                                         const std::string& value) {
  PXMLNode n = CreateNode(ntAttribute, qualifiedName, value);
  fTempNameSpaceURIsForCreateNodeNS[n] = SetString(nameSpaceURI);
  return n;
}

PXMLNode TXMLDocument::CreateElementNS(const std::string& nameSpaceURI, const std::string& qualifiedName) {
  PXMLNode n = CreateNode(ntElement, qualifiedName, "");
  fTempNameSpaceURIsForCreateNodeNS[n] = SetString(nameSpaceURI);
  return n;
}

TXMLChildNodeList* TXMLDocument::FindChildList(PXMLNode node, TXMLChildType childType) const {
  const auto& map = fTempChildNodes[childType];
  if (map.empty()) return nullptr;
  auto it = map.find(node);
  return it == map.end() ? nullptr : it->second.get();
}

TXMLChildNodeList* TXMLDocument::GetChildList(PXMLNode node, TXMLChildType childType) {
  auto& slot = fTempChildNodes[childType][node];
  if (!slot) slot = std::make_unique<TXMLChildNodeList>(node, childType);
  return slot.get();
}

void TXMLDocument::DestroyChildList(PXMLNode node, TXMLChildType childType) {
  if (!fTempChildNodes[childType].empty()) fTempChildNodes[childType].erase(node);
}

}  // namespace ovik::pdom
