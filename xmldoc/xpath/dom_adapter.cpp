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

namespace {

// Below this many nodes a set is ordered by comparing its nodes, above it by
// one walk of their document.
constexpr size_t kCompareOrderMax = 16;

// Document order of two nodes of one tree: below 0 when aX comes first; 0
// when they are one node or lie in different trees.
int32_t CompareInTree(const TXMLDOMAdapter& a, TXMLDOMNode aX, TXMLDOMNode aY) {
  if (aX == aY) return 0;
  std::vector<TXMLDOMNode> x, y;  // ancestors-or-self, the node first
  for (TXMLDOMNode n = aX; n; n = a.GetParentNode(n)) x.push_back(n);
  for (TXMLDOMNode n = aY; n; n = a.GetParentNode(n)) y.push_back(n);
  if (x.back() != y.back()) return 0;
  size_t i = x.size(), j = y.size();
  while (i > 0 && j > 0 && x[i - 1] == y[j - 1]) --i, --j;
  if (i == 0) return -1;  // aX is an ancestor of aY
  if (j == 0) return 1;
  // Two children (or attributes) of one node.
  const TXMLDOMNode cx = x[i - 1], cy = y[j - 1];
  const bool ax = a.NodeType(cx) == ntAttribute, ay = a.NodeType(cy) == ntAttribute;
  if (ax != ay) return ax ? -1 : 1;
  // Forward from both at once: the first to meet the other, or the other
  // reaching the end, tells, after as many steps as they are apart.
  for (TXMLDOMNode fx = cx, fy = cy;;) {
    fx = fx ? a.GetNextSibling(fx) : nullptr;
    fy = fy ? a.GetNextSibling(fy) : nullptr;
    if (fx == cy || (!fy && fx)) return -1;
    if (fy == cx || (!fx && fy)) return 1;
    if (!fx && !fy) return 0;
  }
}

}  // namespace

void TXMLDOMNodeList::PutInDocumentOrder(const std::function<void(uint64_t)>& aSpend) {
  const size_t n = fNodes.size();
  if (n < 2) return;
  if (n <= kCompareOrderMax) {
    // Insertion: sound even where nodes of two trees compare as equal.
    for (size_t i = 1; i < n; ++i) {
      const TXMLDOMNode v = fNodes[i];
      size_t j = i;
      for (; j > 0 && CompareInTree(*fAdapter, v, fNodes[j - 1]) < 0; --j) fNodes[j] = fNodes[j - 1];
      fNodes[j] = v;
    }
  } else {
    const TXMLDOMAdapter& a = *fAdapter;
    // A unique list's index already holds its nodes.
    TXMLDOMNodeIndex own;
    const TXMLDOMNodeIndex& wanted = fUnique ? fIndex : own;
    size_t distinct = n;
    bool attributes = false;
    if (!fUnique) distinct = 0;
    for (TXMLDOMNode v : fNodes) {
      if (!fUnique) distinct += own.Insert(v);
      attributes = attributes || a.NodeType(v) == ntAttribute;
    }
    std::vector<TXMLDOMNode> out;
    out.reserve(distinct);
    // Pre-order over a tree, each element's attributes after it, until
    // every node is placed; aTake is offered each node.
    auto walk = [&](TXMLDOMNode aRoot, auto&& aTake) {
      uint64_t visits = 0;
      for (TXMLDOMNode v = aRoot; v && out.size() < distinct;) {
        ++visits;
        aTake(v);
        if (attributes && a.NodeType(v) == ntElement)
          for (TXMLDOMNode at = nullptr; a.GetNextNode(v, axAttribute, at);) {
            ++visits;
            aTake(at);
          }
        if (const TXMLDOMNode c = a.GetFirstChild(v)) {
          v = c;
          continue;
        }
        while (v != aRoot && !a.GetNextSibling(v)) v = a.GetParentNode(v);
        v = v == aRoot ? nullptr : a.GetNextSibling(v);
      }
      aSpend(visits);
    };
    // Mostly the nodes of one tree: a walk meets each once.
    const TXMLDOMNode firstRoot = fNodes[0] ? a.RootNode(fNodes[0]) : nullptr;
    if (firstRoot) walk(firstRoot, [&](TXMLDOMNode v) {
      if (wanted.Contains(v)) out.push_back(v);
    });
    if (out.size() < distinct) {
      // Others from other documents, or outside their document's tree.
      TXMLDOMNodeIndex placed, walked;
      walked.Insert(firstRoot);
      for (TXMLDOMNode v : out) placed.Insert(v);
      for (size_t next = 0; out.size() < distinct; ++next) {
        const TXMLDOMNode first = fNodes[next];
        if (placed.Contains(first)) continue;
        const TXMLDOMNode root = first ? a.RootNode(first) : nullptr;
        if (root && walked.Insert(root))
          walk(root, [&](TXMLDOMNode v) {
            if (wanted.Contains(v) && placed.Insert(v)) out.push_back(v);
          });
        // A node its document's tree does not reach keeps its place after them.
        if (placed.Insert(first)) out.push_back(first);
      }
    }
    fNodes.swap(out);  // the same nodes: the index holds
  }
}

void TXMLDOMNodeList::Sort(const TXMLDOMNodeCompare& aCompare) {
  std::stable_sort(fNodes.begin(), fNodes.end(),
                   [&](TXMLDOMNode a, TXMLDOMNode b) { return aCompare(a, b) < 0; });
}

}  // namespace ovik
