#include "xmldoc/xpath/dom_adapter.h"

#include <algorithm>
#include <cmath>

#include "rtl/text.h"

namespace ovik {

std::string TXMLDOMAdapter::GetAttribute(TXMLDOMNode aNode, const std::string& aAttributeName,
                                         const std::string& aDefValue) const {
  std::string value;
  return FindAttribute(aNode, aAttributeName, value) ? value : aDefValue;
}

std::string TXMLDOMAdapter::GetNodeLocalName(TXMLDOMNode aNode) const {
  const std::string name = GetNodeName(aNode);
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string TXMLDOMAdapter::GetNodeValueOrText(TXMLDOMNode aNode) const {
  if (!aNode) return {};
  uint64_t walked = 0;
  std::string value;
  switch (NodeType(aNode)) {
    case ntElement: value = GetNodeText(aNode, &walked); break;
    case ntDocument:  // the text of its element; comments and PIs beside it are no part of it
      for (TXMLDOMNode c = GetFirstChild(aNode); c; c = GetNextSibling(c), ++walked)
        if (NodeType(c) == ntElement) {
          value = GetNodeText(c, &walked);
          break;
        }
      break;
    case ntAttribute: case ntText: case ntEntityReference: case ntCData: case ntComment:
    case ntProcessingInstruction:
      value = GetNodeValue(aNode);
      break;
    default: break;
  }
  SpendOnStringValue(walked, value.size());
  return value;
}

// --- a node as a value ---------------------------------------------------------------

std::string TXMLDOMResNode::Description() {
  return "node (" + fAdapter->GetNodeName(fNode) + ": " + fAdapter->GetNodeValueOrText(fNode) + ")";
}

std::string TXMLDOMResNode::AsString() { return fAdapter->GetNodeValueOrText(fNode); }

void TXMLDOMResNode::ReadNumber() {
  if (fNumberRead) return;
  fNumberAllowed = TryISOTextToFloat(Trim(AsString()), fNumber);
  fNumberRead = true;
}

double TXMLDOMResNode::AsNumber() {
  ReadNumber();
  if (!fNumberAllowed) return ISOTextToFloat(Trim(AsString()));  // raises the conversion error
  return fNumber;
}

bool TXMLDOMResNode::AsNumberAllowed() {
  ReadNumber();
  return fNumberAllowed;
}

// --- node lists --------------------------------------------------------------------------

TXMLDOMNode ResultNode(const IRPNSingleResultPtr& aValue) {
  auto* n = dynamic_cast<IXMLDOMNode*>(aValue.get());
  return n ? n->AsDOMNode() : nullptr;
}

IRPNSingleResultPtr TXMLDOMNodeList::GetValue(int32_t aIndex) {
  return std::make_shared<TXMLDOMResNode>(Get(aIndex), fAdapter);
}

void TXMLDOMNodeList::Add(const IRPNSingleResultPtr& aResult) {
  const TXMLDOMNode node = ResultNode(aResult);
  if (!node) RaiseInternalError(20220216052939ull);
  Add(node);
}

size_t TXMLDOMNodeIndex::Home(TXMLDOMNode aNode, size_t aMask) noexcept {
  uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(aNode));
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 29;
  return size_t(x) & aMask;
}

void TXMLDOMNodeIndex::Grow() {
  std::vector<TXMLDOMNode> slots(fSlots.empty() ? 64 : fSlots.size() * 2, nullptr);
  const size_t mask = slots.size() - 1;
  for (TXMLDOMNode n : fSlots) {
    if (!n) continue;
    size_t i = Home(n, mask);
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = n;
  }
  fSlots.swap(slots);
}

bool TXMLDOMNodeIndex::Insert(TXMLDOMNode aNode) {
  if (!aNode) {
    const bool added = !fHasNull;
    fHasNull = true;
    return added;
  }
  if ((fCount + 1) * 2 > fSlots.size()) Grow();
  const size_t mask = fSlots.size() - 1;
  size_t i = Home(aNode, mask);
  for (; fSlots[i]; i = (i + 1) & mask)
    if (fSlots[i] == aNode) return false;
  fSlots[i] = aNode;
  fCount++;
  return true;
}

bool TXMLDOMNodeIndex::Contains(TXMLDOMNode aNode) const noexcept {
  if (!aNode) return fHasNull;
  if (fSlots.empty()) return false;
  const size_t mask = fSlots.size() - 1;
  for (size_t i = Home(aNode, mask); fSlots[i]; i = (i + 1) & mask)
    if (fSlots[i] == aNode) return true;
  return false;
}

void TXMLDOMNodeIndex::Clear() noexcept {
  fSlots.clear();
  fCount = 0;
  fHasNull = false;
}

int32_t TXMLDOMNodeList::Add(TXMLDOMNode aNode) {
  if (fUnique && !fIndex.Insert(aNode)) return -1;
  fNodes.push_back(aNode);
  return int32_t(fNodes.size() - 1);
}

void TXMLDOMNodeList::AddFrom(const IRPNResultPtr& aResult) {
  if (!aResult) return;
  if (auto* list = aResult->AsNodeList()) return AddFrom(*list);
  for (int32_t i = 0; i < aResult->GetCount(); ++i) Add(aResult->GetValue(i));
}

void TXMLDOMNodeList::AddFrom(const IXMLDOMNodeList& aNodeList) {
  auto& list = const_cast<IXMLDOMNodeList&>(aNodeList);
  const int32_t n = list.GetCount();
  for (int32_t i = 0; i < n; ++i) Add(list.Get(i));
}

void TXMLDOMNodeList::Insert(int32_t aPosition, TXMLDOMNode aNode) {
  if (aPosition < 0 || size_t(aPosition) > fNodes.size())
    throw EListError("List index out of bounds (" + std::to_string(aPosition) + ")");
  if (fUnique && !fIndex.Insert(aNode)) return;
  fNodes.insert(fNodes.begin() + aPosition, aNode);
}

TXMLDOMNode TXMLDOMNodeList::Get(int32_t aIndex) {
  if (aIndex < 0 || size_t(aIndex) >= fNodes.size())
    throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return fNodes[size_t(aIndex)];
}

void TXMLDOMNodeList::Clear() {
  fNodes.clear();
  fIndex.Clear();
}

int32_t TXMLDOMNodeList::IndexOf(TXMLDOMNode aNode) {
  if (fUnique && !fIndex.Contains(aNode)) return -1;
  auto it = std::find(fNodes.begin(), fNodes.end(), aNode);
  return it == fNodes.end() ? -1 : int32_t(it - fNodes.begin());
}

void TXMLDOMNodeList::Sort(const TXMLDOMNodeCompare& aCompare) {
  std::stable_sort(fNodes.begin(), fNodes.end(),
                   [&](TXMLDOMNode a, TXMLDOMNode b) { return aCompare(a, b) < 0; });
}

}  // namespace ovik
