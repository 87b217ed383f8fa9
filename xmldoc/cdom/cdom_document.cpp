// The class DOM's document: the node factory, freeing, the document-level
// operations and the namespace pre-resolution.
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "rtl/text.h"
#include "xmldoc/cdom/cdom_lists.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik::cdom {

std::string OXmlLng_NodeIntoOwnSubtree = "You can't insert a node into its own subtree.";

// The blank document node must exist before Clear, which empties its chains and gives it new name
// and value ids. The ids CreateNode stored in it here do not outlast the dictionary clear that
// follows.
TXMLDocument::TXMLDocument(const std::string& rootNodeName, bool addXMLDeclaration) {
  fBlankDocumentNode = CreateNode(ntDocument, "", "");
  Clear(true);
  AddInitialContent(rootNodeName, addXMLDeclaration);
}

// The tree and the dictionary are emptied first, then the two nodes ClearNodes leaves standing are
// freed. The dummy's parent link is cut beforehand, so FreeNode does not try to take it out of a
// parent that never listed it.
TXMLDocument::~TXMLDocument() {
  ClearNodes(true);
  if (fDummyNode != nullptr) fDummyNode->fParentNode = nullptr;  // in no chain
  FreeNode(fDummyNode);
  FreeNode(fBlankDocumentNode);
  // An enumerator that outlives its document ends and forgets it.
  while (TXMLChildEnumerator* e = fEnumerators) {
    // Unlink has to run while fDocument is still set, because it returns at once on null. The list
    // head would then never advance and this loop would not end.
    e->Unlink();
    e->fDocument = nullptr;
    e->fParent = e->fCurrent = e->fAfter = nullptr;
    e->fEnded = true;
  }
}

// ---- enumerators ----

TXMLChildEnumerator::TXMLChildEnumerator(PXMLNode parent, TXMLChildType childType) noexcept
    : fDocument(parent->fOwnerDocument), fParent(parent), fChildType(childType) {
  Link();
}

// The copy takes over the position but not fPrevLive and fNextLive. It gets its own place in the
// document's list, so later removals adjust both enumerators separately.
TXMLChildEnumerator::TXMLChildEnumerator(const TXMLChildEnumerator& other) noexcept
    : fDocument(other.fDocument),
      fParent(other.fParent),
      fCurrent(other.fCurrent),
      fAfter(other.fAfter),
      fChildType(other.fChildType),
      fEnded(other.fEnded) {
  Link();
}

TXMLChildEnumerator& TXMLChildEnumerator::operator=(const TXMLChildEnumerator& other) noexcept {
  if (this == &other) return *this;
  // Leaves the list of the old document before fDocument changes, since the two enumerators may
  // belong to different documents.
  Unlink();
  fDocument = other.fDocument;
  fParent = other.fParent;
  fCurrent = other.fCurrent;
  fAfter = other.fAfter;
  fChildType = other.fChildType;
  fEnded = other.fEnded;
  Link();
  return *this;
}

TXMLChildEnumerator::~TXMLChildEnumerator() { Unlink(); }

void TXMLChildEnumerator::Link() noexcept {
  if (fDocument == nullptr) return;
  fPrevLive = nullptr;
  fNextLive = fDocument->fEnumerators;
  if (fNextLive != nullptr) fNextLive->fPrevLive = this;
  fDocument->fEnumerators = this;
}

void TXMLChildEnumerator::Unlink() noexcept {
  if (fDocument == nullptr) return;
  if (fPrevLive != nullptr) fPrevLive->fNextLive = fNextLive;
  else fDocument->fEnumerators = fNextLive;
  if (fNextLive != nullptr) fNextLive->fPrevLive = fPrevLive;
  fPrevLive = fNextLive = nullptr;
}

// Steps from fAfter, the last node returned or, if that was removed, the one before it. Null means
// start at the head of the chain. With children A, B, C and B just returned, removing B sets
// fAfter to A, so the next call gives C. Once ended it stays ended, even if nodes are appended
// later.
bool TXMLChildEnumerator::MoveNext() noexcept {
  if (fEnded) return false;
  fCurrent = fAfter != nullptr ? fAfter->fNextSibling : fParent->FirstC(fChildType);
  if (fCurrent == nullptr) {
    fEnded = true;
    return false;
  }
  fAfter = fCurrent;
  return true;
}

// Reads the node's fPreviousSibling, so it must be called before the node's sibling links are
// cleared. If the first node is removed, fAfter becomes null and MoveNext takes the new first one.
void TXMLDocument::EnumeratorsNodeRemoved(PXMLNode parent, PXMLNode node, TXMLChildType childType) noexcept {
  for (TXMLChildEnumerator* e = fEnumerators; e != nullptr; e = e->fNextLive)
    if (e->fAfter == node && e->fParent == parent && e->fChildType == childType) e->fAfter = node->fPreviousSibling;
}

void TXMLDocument::EnumeratorsChainEmptied(PXMLNode parent, TXMLChildType childType) noexcept {
  for (TXMLChildEnumerator* e = fEnumerators; e != nullptr; e = e->fNextLive)
    if (e->fParent == parent && e->fChildType == childType) e->fAfter = nullptr;
}

// The enumerator keeps fDocument and stays in the list, so its destructor can still unlink it.
// fEnded stops MoveNext from touching the null parent.
void TXMLDocument::EnumeratorsParentFreed(PXMLNode parent) noexcept {
  for (TXMLChildEnumerator* e = fEnumerators; e != nullptr; e = e->fNextLive)
    if (e->fParent == parent) {
      e->fParent = e->fCurrent = e->fAfter = nullptr;
      e->fEnded = true;
    }
}

IXMLDocumentPtr NewXMLDocument() { return std::make_shared<TXMLDocument>(); }

// Records not handed out are poisoned under AddressSanitizer, so a node used
// after it was freed is reported as it would be without the chunks.
#if defined(__SANITIZE_ADDRESS__)
#define OVIK_POISON_RECORDS(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define OVIK_UNPOISON_RECORDS(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define OVIK_POISON_RECORDS(p, n) ((void)(p), (void)(n))
#define OVIK_UNPOISON_RECORDS(p, n) ((void)(p), (void)(n))
#endif

namespace {
constexpr size_t kNodeRecordsPerChunk = 512;
}

// Releases memory only and runs no node destructor; nodes have to go through FreeNode before this.
TXMLDocument::TNodeRecords::~TNodeRecords() {
  for (auto& c : fChunks) OVIK_UNPOISON_RECORDS(c.get(), fSize * kNodeRecordsPerChunk);
}

// Reuses the record given back last, and otherwise cuts one from the newest chunk. With nothing
// given back, the 513th call allocates the second chunk.
void* TXMLDocument::TNodeRecords::Take() {
  if (void* r = fFree) {
    OVIK_UNPOISON_RECORDS(r, fSize);
    // A free record holds the link to the next free one in its first bytes, so it has to be
    // unpoisoned before this read.
    fFree = *static_cast<void**>(r);
    return r;
  }
  if (fLeft == 0) {
    fChunks.push_back(std::unique_ptr<unsigned char[]>(new unsigned char[fSize * kNodeRecordsPerChunk]));
    fNext = fChunks.back().get();
    fLeft = kNodeRecordsPerChunk;
    OVIK_POISON_RECORDS(fNext, fSize * kNodeRecordsPerChunk);
  }
  void* r = fNext;
  OVIK_UNPOISON_RECORDS(r, fSize);
  fNext += fSize;
  --fLeft;
  return r;
}

// Overwrites the start of the record, so the node in it must already be destroyed. The link is
// written before poisoning. Memory stays with the pool for reuse and is not returned to the heap.
void TXMLDocument::TNodeRecords::Give(void* record) noexcept {
  *static_cast<void**>(record) = fFree;
  fFree = record;
  OVIK_POISON_RECORDS(record, fSize);
}

PXMLNode TXMLDocument::AllocNode(TXMLNodeType type, int32_t nameId, int32_t valueId) {
  PXMLNode node;
  // The pool chosen here must agree with HasChains, by which FreeNode picks the pool a record goes
  // back to.
  if (type == ntDocument || type == ntElement || type == ntXMLDeclaration)
    node = new (fParentRecords.Take()) TXMLNodeWithChildren(this, type, nameId, valueId);
  else
    node = new (fLeafRecords.Take()) TXMLNode(this, type, nameId, valueId);
  ++fAbsoluteNodeCount;
  return node;
}

PXMLNode TXMLDocument::CreateNode(TXMLNodeType type, std::string_view name, std::string_view value) {
  const int32_t nameId = SetString(name);
  return AllocNode(type, nameId, SetString(value));
}

void TXMLDocument::FreeNode(PXMLNode node) {
  if (node == nullptr) return;
  node->RemoveSelfFromParent();
  // Freed in a loop over the links, not by recursion: depth costs no stack.
  PXMLNode n = node;
  while (n != nullptr) {
    if (n->HasChains()) {
      TXMLNodeWithChildren* w = n->WC();
      // Attributes go first, then children. For an element with one attribute and one child, the
      // loop frees the attribute, climbs back, frees the child, climbs back and frees the element.
      const int ct = w->fFirstCChild[ctAttribute] != nullptr ? ctAttribute : ctChild;
      if (PXMLNode c = w->fFirstCChild[ct]) {
        // Detach the first node of a chain and go down into it.
        w->fFirstCChild[ct] = c->fNextSibling;
        if (c->fNextSibling != nullptr) c->fNextSibling->fPreviousSibling = nullptr;
        else w->fLastCChild[ct] = nullptr;
        --w->fCount[ct];
        // Only the sibling links are cleared; fParentNode remains as the way back up.
        c->fNextSibling = c->fPreviousSibling = nullptr;
        n = c;
        continue;
      }
    }
    // Null for the starting node ends the loop there, whatever its own parent link says.
    PXMLNode parent = n == node ? nullptr : n->fParentNode;
    if (n == fDummyNode) fDummyNode = nullptr;
    if (fEnumerators != nullptr) EnumeratorsParentFreed(n);
    // Read before the destructor runs, as the node cannot be used afterwards.
    TXMLDocument* owner = n->fOwnerDocument;
    if (n->HasChains()) {
      auto* w = static_cast<TXMLNodeWithChildren*>(n);
      w->~TXMLNodeWithChildren();
      owner->fParentRecords.Give(w);
    } else {
      n->~TXMLNode();
      owner->fLeafRecords.Give(n);
    }
    --fAbsoluteNodeCount;
    n = parent;
  }
}

void TXMLDocument::ClearNodes(bool fullClear) {
  // Clearing the dictionary voids the ids held by the two surviving nodes, so both are given fresh
  // ones below.
  GetDictionary().Clear(fullClear);
  if (fBlankDocumentNode != nullptr) {
    fBlankDocumentNode->DeleteChildren();
    fBlankDocumentNode->DeleteAttributes();
    fBlankDocumentNode->fNodeNameId = SetString("");
    fBlankDocumentNode->fNodeValueId = fBlankDocumentNode->fNodeNameId;
  }
  if (fDummyNode != nullptr) {
    fDummyNode->DeleteChildren();
    fDummyNode->DeleteAttributes();
    fDummyNode->fNodeNameId = fDummyNode->fNodeValueId = SetString("");
  }
}

void TXMLDocument::Clear(bool fullClear) { ClearNodes(fullClear); }

// Leaves out the blank document node and, if present, the dummy: a counter of 4 with both gives 2.
uint64_t TXMLDocument::GetAbsoluteNodeCount() {
  uint64_t n = fAbsoluteNodeCount;
  if (n > 0) --n;
  if (fDummyNode != nullptr && n > 0) --n;
  return n;
}

PXMLNode TXMLDocument::CreateAttributeNS(const std::string& nameSpaceURI, const std::string& qualifiedName,
                                         const std::string& value) {
  PXMLNode n = CreateNode(ntAttribute, qualifiedName, value);
  // An empty URI is not put in the dictionary; the node gets -2 in place of a string id.
  n->fNameSpaceURIId = nameSpaceURI.empty() ? -2 : SetString(nameSpaceURI);
  return n;
}

PXMLNode TXMLDocument::CreateElementNS(const std::string& nameSpaceURI, const std::string& qualifiedName) {
  PXMLNode n = CreateNode(ntElement, qualifiedName, "");
  n->fNameSpaceURIId = nameSpaceURI.empty() ? -2 : SetString(nameSpaceURI);
  return n;
}

// Compares string ids, so a URI the dictionary lacks cannot be declared and ends the search early.
// The first matching declaration wins: xmlns:ds gives "ds". An empty result means either the
// default namespace or no declaration, and the caller cannot tell which.
std::string TXMLDocument::FindDeclaredPrefix(const std::string& nameSpaceURI) const {
  PXMLNode root = GetDocumentElement();
  const int32_t uriId = IndexOfString(nameSpaceURI);
  if (root == nullptr || uriId < 0) return std::string();
  for (PXMLNode e = root; e != nullptr && e->fNodeType == ntElement; e = e->fParentNode)
    for (PXMLNode a = e->GetFirstAttribute(); a != nullptr; a = a->fNextSibling) {
      if (a->fNodeValueId != uriId) continue;
      const std::string_view name = GetStringView(a->fNodeNameId);
      if (name == "xmlns") return std::string();
      if (name.substr(0, 6) == "xmlns:") return std::string(name.substr(6));
    }
  return std::string();
}

void TXMLDocument::PreloadNamespaces() {
  PXMLNode root = GetDocumentElement();
  if (root == nullptr) return;
  const std::unordered_map<std::string, int32_t> empty;
  root->PreloadNamespaces(&empty);
}

}  // namespace ovik::cdom
