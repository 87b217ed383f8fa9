/*
 * Implements the node tree of an XML document: making, linking, copying and freeing nodes,
 * resolving namespaces and gathering text. A node takes its memory from its document's arena or
 * from the general heap, and operator new passes the origin to the node constructor through
 * thread-local variables so that operator delete can return the block to the right place. A parent
 * owns its children and an attribute map its attributes, while a node that was just created,
 * cloned or detached belongs to the caller. Linking an element into a tree settles its prefixes
 * and URIs against the declarations above it, unless it is marked to keep them. Attribute values
 * and character data may be held in a short form or unloaded, and are turned into nodes or read
 * again on demand.
 */
#include "xml/core/xml_dom.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "rtl/text.h"
#include "xml/core/xml_arena.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_dtd.h"
#include "xml/core/xml_nsmap.h"
#include "xml/core/xml_parser.h"

namespace ovik {

// Names compared as views: the comparison with a literal compiles inline.
using namespace std::string_view_literals;

// Splits at the first colon: "a:b:c" gives "a". A name without a colon and one that starts with a
// colon both give an empty prefix.
std::string GetQNamePrefix(const std::string& qname) {
  size_t p = qname.find(':');
  return p == std::string::npos ? std::string() : qname.substr(0, p);
}

// Everything after the first colon, so "a:b:c" gives "b:c" and "xmlns:" gives an empty string. The
// create methods take an empty result as a missing name.
std::string GetQNameLocalName(const std::string& qname) {
  size_t p = qname.find(':');
  return p == std::string::npos ? qname : qname.substr(p + 1);
}

namespace {
// Depth of the clone in progress on this thread.
thread_local int32_t gCloneDepth = 0;
// Held by each element clone for as long as its subtree is being copied. Clones recurse through
// CloneChildrenTo, so this limit is what keeps a very deep tree from using up the stack.
struct CloneDepthGuard {
  CloneDepthGuard() {
    if (++gCloneDepth > XMLMaxNestingDepth) {
      // The destructor does not run when the constructor throws, so the count is put back here.
      // Otherwise later clones on this thread would start too deep.
      gCloneDepth--;
      throw EElXMLError(SXMLInvalidNodeCode, "XML tree too deep to copy");
    }
  }
  ~CloneDepthGuard() { gCloneDepth--; }
};
}  // namespace

// ---------------------------------------------------------------------------
// Node memory

namespace {
// The readers' lock of a node's arena; nodes outside any arena (made without
// a document, their memory from the general heap) share one.
std::mutex gLooseReadersLock;
std::mutex& ReadersLockOf(TElXMLNodeArena* arena) noexcept {
  return arena ? arena->ReadersLock() : gLooseReadersLock;
}
}  // namespace

namespace {
// The block operator new handed out last, which the node constructor claims
// (pending) and a throwing constructor gives back (cleanup).
thread_local void* gPendingBlock = nullptr;
thread_local uint8_t gPendingClass = 0;
// Set for arena blocks only; HeapAllocate resets it. That is how the placement delete tells which
// of the two kinds of block it was given.
thread_local void* gCleanupBlock = nullptr;
thread_local uint8_t gCleanupClass = 0;

// Marks a node whose block has a HeapHeader in front. The assertion below keeps it apart from
// every arena size class.
constexpr uint8_t kHeapClass = 0xFF;
static_assert(TElXMLNodeArena::kMaxClass < kHeapClass);

// Nodes from the general heap carry the arena they keep alive in front.
struct alignas(16) HeapHeader {
  // Null until the node constructor stores the document's arena here together with a reference to
  // it; HeapFree gives that reference back.
  TElXMLNodeArena* arena;
};

// Puts the header in front of the node and returns the address behind it. The header's size is a
// multiple of 16, so the node keeps 16-byte alignment.
void* HeapAllocate(std::size_t size) {
  auto* h = static_cast<HeapHeader*>(::operator new(sizeof(HeapHeader) + size));
  h->arena = nullptr;
  void* p = h + 1;
  gPendingBlock = p;
  gPendingClass = kHeapClass;
  gCleanupBlock = nullptr;
  return p;
}

HeapHeader* HeaderOf(void* p) noexcept { return static_cast<HeapHeader*>(p) - 1; }

void HeapFree(void* p) noexcept {
  HeapHeader* h = HeaderOf(p);
  // Read before the block is freed, because the header is part of that block.
  TElXMLNodeArena* a = h->arena;
  ::operator delete(h);
  // Released last: this may be the reference that kept the arena alive after its document had
  // gone.
  if (a) a->Release();
}
}  // namespace

void* TElXMLDOMNode::operator new(std::size_t size) { return HeapAllocate(size); }

// Falls back to the general heap when there is no document, when it has no arena, or when the size
// fits no arena class (ClassOf gives 0). Such a node still gets tied to the document's arena, in
// the constructor.
void* TElXMLDOMNode::operator new(std::size_t size, TElXMLDOMDocument* document) {
  uint8_t cls = TElXMLNodeArena::ClassOf(size);
  if (!document || !document->FArena.arena || !cls) return HeapAllocate(size);
  void* p = document->FArena.arena->Allocate(cls);
  // Two records of the same block: the constructor clears the pending one when it claims the
  // block, while the cleanup one stays for the case that a derived constructor throws afterwards.
  gPendingBlock = gCleanupBlock = p;
  gPendingClass = gCleanupClass = cls;
  return p;
}

// With the destroying form of delete the language leaves the destructor call to this function,
// which makes it possible to look at the node first.
void TElXMLDOMNode::operator delete(TElXMLDOMNode* node, std::destroying_delete_t) {
  // Must be read before the destructor runs; afterwards the node's fields no longer exist.
  uint8_t cls = node->FAllocClass;
  node->~TElXMLDOMNode();
  if (cls == kHeapClass) HeapFree(node);
  else if (cls) TElXMLNodeArena::Free(node, cls);
  else ::operator delete(node);
}

// Pairs with the plain operator new, whose blocks all come from HeapAllocate, so the header is
// there to be found.
void TElXMLDOMNode::operator delete(void* p) { HeapFree(p); }

// The language calls this when a constructor run by new (document) throws. The node is not whole
// then, so its own FAllocClass cannot be asked and the thread's cleanup record decides.
void TElXMLDOMNode::operator delete(void* p, TElXMLDOMDocument*) {
  if (p && p == gCleanupBlock) {
    // The pending record is cleared too: if the constructor threw before claiming the block, the
    // next node built at the same address would take a claim that is not its own.
    gCleanupBlock = gPendingBlock = nullptr;
    TElXMLNodeArena::Free(p, gCleanupClass);
  } else {
    HeapFree(p);
  }
}

// The document's own reference to its arena, given back when the document's members are destroyed.
// Heap nodes add references of their own, so the arena can outlive the document.
TElXMLDOMDocument::ArenaRef::ArenaRef() : arena(TElXMLNodeArena::Create()) {}
TElXMLDOMDocument::ArenaRef::~ArenaRef() { arena->Release(); }

// A heap node reads its arena from the header, where it may be null; an arena node finds it from
// its own address. A node that claimed no block, such as one on the stack, has none.
TElXMLNodeArena* TElXMLDOMNode::OwnArena() const noexcept {
  if (FAllocClass == kHeapClass) return HeaderOf(const_cast<TElXMLDOMNode*>(this))->arena;
  return FAllocClass ? TElXMLNodeArena::Of(this) : nullptr;
}

// The arena keeps one set of names for its nodes, and nodes without an arena use a shared set. A
// name pointer may therefore be copied only between nodes with the same OwnArena, which the clone
// methods check.
const TElXMLName* TElXMLDOMNode::InternName(std::string_view prefix, std::string_view local,
                                            const std::string* uri) const {
  TElXMLNodeArena* a = OwnArena();
  return a ? a->Name(prefix, local, uri) : TElXMLNodeArena::SharedName(prefix, local, uri);
}

const std::string* TElXMLDOMNode::InternURI(std::string_view uri) const {
  TElXMLNodeArena* a = OwnArena();
  return a ? a->URI(uri) : TElXMLNodeArena::SharedURI(uri);
}

// ---------------------------------------------------------------------------
// TElXMLDOMNode

TElXMLDOMDocument* TElXMLDOMNode::HeapOwnerDocument() const noexcept {
  // A document answers with itself: it is built with a null owner and so has no arena in its
  // header.
  if (FIsDocument) return static_cast<TElXMLDOMDocument*>(const_cast<TElXMLDOMNode*>(this));
  if (FAllocClass != kHeapClass) return nullptr;
  TElXMLNodeArena* a = HeaderOf(const_cast<TElXMLDOMNode*>(this))->arena;
  // Gives null once the document is destroyed, since its destructor clears the arena's link to it.
  return a ? a->GetDocument() : nullptr;
}

TElXMLDOMNode::TElXMLDOMNode(TElXMLDOMDocument* ownerDocument) {
  // The address shows whether operator new made this very object. A node on the stack or inside
  // another object does not match and leaves the record alone.
  if (gPendingBlock == this) {
    FAllocClass = gPendingClass;
    gPendingBlock = nullptr;
    // A heap node holds a reference to the arena, because its names and URIs point into it and
    // must stay valid if the caller keeps the node longer than the document.
    if (FAllocClass == kHeapClass && ownerDocument && ownerDocument->FArena.arena) {
      HeaderOf(this)->arena = ownerDocument->FArena.arena;
      ownerDocument->FArena.arena->AddRef();
    }
  }
}

TElXMLDOMNode::~TElXMLDOMNode() = default;

// AppendChild and DetachChild change the ends of the child list through these two setters. This
// base version refuses, which is how a node kind without children turns a child away.
void TElXMLDOMNode::SetFirstChild(TElXMLDOMNode*) {
  throw EXMLDOMSyntax(SXMLNoChildrenCode, "Node can't have child elements.");
}

void TElXMLDOMNode::SetLastChild(TElXMLDOMNode*) {
  throw EXMLDOMSyntax(SXMLNoChildrenCode, "Node can't have child elements.");
}

void TElXMLDOMNode::ClearChildren() {
  // Frees the subtree without recursion, so that no depth of tree can
  // exhaust the stack.
  TElXMLDOMParentNode* self = AsParentNode();
  if (!self || !self->FFirstChild) return;
  // Each node's children are spliced into the chain in its place before it
  // goes: no recursion and no list of pending nodes, whatever the shape.
  TElXMLDOMNode* n = self->FFirstChild;
  // The list is emptied before the first node goes, so nothing can reach a freed child through
  // this parent.
  self->FFirstChild = self->FLastChild = nullptr;
  while (n) {
    TElXMLDOMNode* next = n->FNextSibling;
    if (TElXMLDOMParentNode* pn = n->AsParentNode(); pn && pn->FFirstChild) {
      // For children A(B, C) and D: at A, C is linked to D and B becomes next, so the chain left
      // is B, C, D. A's own list is then emptied, and its destructor finds nothing to free.
      pn->FLastChild->FNextSibling = next;
      next = pn->FFirstChild;
      pn->FFirstChild = pn->FLastChild = nullptr;
    }
    delete n;
    n = next;
  }
}

// Stops at the first child that cannot be read; the children before it stay loaded. A node without
// children succeeds.
bool TElXMLDOMNode::ReloadChildren(uint8_t loadMask) {
  for (TElXMLDOMNode* c = GetFirstChild(); c; c = c->FNextSibling)
    if (!c->TryReadFromParser(loadMask, true)) return false;
  return true;
}

// Passes the mask down the tree. Character data nodes act on it: bit k stands for data kind k.
void TElXMLDOMNode::UnloadData(uint8_t mask) {
  for (TElXMLDOMNode* c = GetFirstChild(); c; c = c->FNextSibling) c->UnloadData(mask);
}

// Puts c at the end of the children and takes ownership of it. The checks below come before c is
// detached from its old parent, so a call they refuse leaves both trees as they were.
TElXMLDOMNode* TElXMLDOMNode::AppendChild(TElXMLDOMNode* c) {
  if (!c) return nullptr;
  if (c->GetOwnerDocument() != GetOwnerDocument()) throw EXMLDOMWrongDocument(SXMLWrongDocumentCode, "Node.AppendChild");
  int32_t t = c->GetNodeType();
  if (t == DOCUMENT_NODE) throw EXMLDOMNotSupported(SXMLNotSupportedCode, "Node.AppendChild w/ Document");
  if (t == DOCUMENT_FRAGMENT_NODE)
    throw EXMLDOMNotSupported(SXMLNotSupportedCode, "Node.AppendChild w/ DocumentFragments");
  if (t == ATTRIBUTE_NODE) throw EXMLDOMNotSupported(SXMLNotSupportedCode, "Node.InsertBefore w/ Attribute");
  // Starts at this node itself: appending a node to itself or to one of its descendants would
  // close the parent chain into a loop, and every walk upwards would then run forever.
  for (TElXMLDOMNode* p = this; p; p = p->FParentNode)
    if (p == c) throw EXMLDOMHierarchyRequest(SXMLHierarchyRequestCode, "Node.AppendChild -> cycled appending");
  if (c->FParentNode) c->FParentNode->DetachChild(c);
  // Read after the detach: c may have been the last child of this same node, in which case the
  // append moves it.
  TElXMLDOMNode* last = GetLastChild();
  if (GetFirstChild()) {
    last->FNextSibling = c;
    c->FPreviousSibling = last;
    c->FIndex = last->FIndex + 1;
  } else {
    SetFirstChild(c);
    c->FIndex = 0;
  }
  SetLastChild(c);
  c->FParentNode = this;
  // Done once c is linked, because the namespace lookup climbs from c through FParentNode.
  if (t == ELEMENT_NODE) static_cast<TElXMLDOMElement*>(c)->UpdateNamespaces(true);
  return c;
}

// The flag is raised just for this call and put back on both ways out. While it is up,
// UpdateNamespaces leaves c and everything below it alone, so prefixes and URIs stay as given.
TElXMLDOMNode* TElXMLDOMNode::AppendChildEx(TElXMLDOMNode* c, bool keepNamespaces) {
  if (keepNamespaces && c && c->GetNodeType() == ELEMENT_NODE) {
    auto* e = static_cast<TElXMLDOMElement*>(c);
    bool old = e->GetKeepNamespaces();
    e->SetKeepNamespaces(true);
    try {
      AppendChild(c);
    } catch (...) {
      e->SetKeepNamespaces(old);
      throw;
    }
    e->SetKeepNamespaces(old);
    return c;
  }
  return AppendChild(c);
}

// Without a reference node this is an append, and inserting a node before itself does nothing.
// Otherwise r must be a child of this node, and c is moved if it already has a parent.
TElXMLDOMNode* TElXMLDOMNode::InsertBefore(TElXMLDOMNode* c, TElXMLDOMNode* r) {
  if (!r) return AppendChild(c);
  if (!c || c == r) return c;
  if (c->GetOwnerDocument() != GetOwnerDocument()) throw EXMLDOMWrongDocument(SXMLWrongDocumentCode, "Node.InsertBefore");
  int32_t t = c->GetNodeType();
  if (t == DOCUMENT_NODE) throw EXMLDOMNotSupported(SXMLNotSupportedCode, "Node.InsertBefore w/ Document");
  if (t == DOCUMENT_FRAGMENT_NODE)
    throw EXMLDOMNotSupported(SXMLNotSupportedCode, "Node.InsertBefore w/ DocumentFragment");
  if (t == ATTRIBUTE_NODE) throw EXMLDOMNotSupported(SXMLNotSupportedCode, "Node.InsertBefore w/ Attribute");
  if (r->FParentNode != this) throw EXMLDOMHierarchyRequest(SXMLHierarchyRequestCode, "Node.InsertBefore");
  for (TElXMLDOMNode* p = this; p; p = p->FParentNode)
    if (p == c) throw EXMLDOMHierarchyRequest(SXMLHierarchyRequestCode, "Node.InsertBefore -> cycled appending");
  if (c->FParentNode) c->FParentNode->DetachChild(c);
  c->FNextSibling = r;
  // The next three lines need r's old previous link: it finds the neighbour to relink and is then
  // copied to c. Only after that may r point back to c.
  if (r == GetFirstChild()) SetFirstChild(c);
  else r->FPreviousSibling->FNextSibling = c;
  c->FPreviousSibling = r->FPreviousSibling;
  r->FPreviousSibling = c;
  c->FParentNode = this;
  // With children numbered 0, 1, 2 and r at 1, c takes 1 and the loop moves r to 2 and the last
  // child to 3. r's index is read after the detach, which may have lowered it.
  c->FIndex = r->FIndex;
  for (TElXMLDOMNode* n = r; n; n = n->FNextSibling) n->FIndex++;
  if (t == ELEMENT_NODE) static_cast<TElXMLDOMElement*>(c)->UpdateNamespaces(true);
  return c;
}

// The new node goes in first, while old still marks the place. old is then freed, not handed back;
// with a null old this is a plain append.
TElXMLDOMNode* TElXMLDOMNode::ReplaceChild(TElXMLDOMNode* c, TElXMLDOMNode* old) {
  InsertBefore(c, old);
  if (old) RemoveChild(old);
  return c;
}

// Unlinks c without freeing it, so the caller owns it from here on. Names and URIs in the subtree
// stay as they were resolved under the old parent.
TElXMLDOMNode* TElXMLDOMNode::DetachChild(TElXMLDOMNode* c) {
  if (!c) return nullptr;
  if (c->FParentNode != this) throw EXMLDOMHierarchyRequest(SXMLHierarchyRequestCode, "Node.DetachChild");
  if (c == GetFirstChild()) SetFirstChild(c->FNextSibling);
  else c->FPreviousSibling->FNextSibling = c->FNextSibling;
  if (c == GetLastChild()) SetLastChild(c->FPreviousSibling);
  else c->FNextSibling->FPreviousSibling = c->FPreviousSibling;
  // Later siblings move down by one to keep FIndex equal to the position. This needs c's next
  // link, so c's own links are cleared last.
  for (TElXMLDOMNode* n = c->FNextSibling; n; n = n->FNextSibling) n->FIndex--;
  c->FParentNode = c->FPreviousSibling = c->FNextSibling = nullptr;
  c->FIndex = 0;
  return c;
}

void TElXMLDOMNode::RemoveChild(TElXMLDOMNode* c) {
  if (!c) return;
  if (c->FParentNode != this) throw EXMLDOMHierarchyRequest(SXMLHierarchyRequestCode, "Node.RemoveChild");
  DetachChild(c);
  delete c;
}

// Node kinds that can be copied override this; for the others the exception names the class.
TElXMLDOMNode* TElXMLDOMNode::CloneNodeTo(bool, TElXMLDOMDocument*) {
  throw EXMLDOMNotSupported(SXMLCloneNotImplementedCode, std::string("CloneNode isn't implemented for ") + ClassName());
}

// The copy belongs to the same document but has no parent, and the caller owns it.
TElXMLDOMNode* TElXMLDOMNode::CloneNode(bool deep) { return CloneNodeTo(deep, GetOwnerDocument()); }

void TElXMLDOMNode::CloneChildrenTo(TElXMLDOMNode* target, TElXMLDOMDocument* document) {
  for (TElXMLDOMNode* c = GetFirstChild(); c; c = c->FNextSibling) {
    // Frees the copy if the append throws. It is released only after target has taken it, so that
    // it never has two owners.
    std::unique_ptr<TElXMLDOMNode> copy(c->CloneNodeTo(true, document));
    // The copied element already carries its resolved names. Resolving them again while the copy
    // is half built could change prefixes.
    if (copy->GetNodeType() == ELEMENT_NODE) target->AppendChildEx(copy.get(), true);
    else target->AppendChild(copy.get());
    copy.release();
  }
}

// Searches depth first in document order: a child is tested before its descendants, and those
// before its next sibling. Without recursive only direct children count.
TElXMLDOMNode* TElXMLDOMNode::FindChildNode(const std::string& name, bool recursive) const {
  for (TElXMLDOMNode* c = GetFirstChild(); c; c = c->FNextSibling) {
    if (c->GetNodeName() == name) return c;
    if (recursive)
      if (TElXMLDOMNode* r = c->FindChildNode(name, true)) return r;
  }
  return nullptr;
}


// ---------------------------------------------------------------------------
// Parent kinds

TElXMLDOMParentNode::~TElXMLDOMParentNode() {
  // The child list is kept outside the node, under its address. It has to go with the node, or it
  // would still point to a freed root.
  if (FHasChildList) {
    if (TElXMLNodeArena* a = OwnArena()) a->DropChildList(this);
    else TElXMLNodeArena::DropSharedChildList(this);
  }
  // Called from a destructor, this runs the version of this class and not that of a derived one.
  // An attribute's held value goes as a member of the attribute instead.
  ClearChildren();
}

// The list is made on the first call and belongs to the arena, or to the shared store for nodes
// without one, so callers must not free it. FHasChildList tells the destructor that there is one
// to drop.
TElXMLDOMNodeList* TElXMLDOMParentNode::GetChildNodes() {
  TElXMLNodeArena* a = OwnArena();
  if (!a) {
    TElXMLDOMNodeList* list = TElXMLNodeArena::SharedChildList(this);
    FHasChildList = true;
    return list;
  }
  // Readers of other nodes of the arena may be making their lists too.
  std::lock_guard<std::mutex> g(a->ReadersLock());
  TElXMLDOMNodeList* list = a->ChildList(this);
  FHasChildList = true;
  return list;
}

// ---------------------------------------------------------------------------
// Element

TElXMLDOMElement::TElXMLDOMElement(TElXMLDOMDocument* doc)
    : TElXMLDOMParentNode(doc), FName(TElXMLNodeArena::EmptyName()) {}

TElXMLDOMElement::~TElXMLDOMElement() = default;

TElXMLDOMNamedNodeMap* TElXMLDOMElement::GetAttributes() {
  if (!FAttributes) {
    TElXMLNodeArena* arena = OwnArena();
    std::lock_guard<std::mutex> g(ReadersLockOf(arena));
    FAttributes = TElXMLDOMNamedNodeMap::MakeIn(arena, GetOwnerDocument(), this);
  }
  return FAttributes.get();
}

// Makes the map without the readers' lock, so it is for code that is changing the element and has
// it to itself.
TElXMLDOMNamedNodeMap* TElXMLDOMElement::AttributesToWrite() {
  if (!FAttributes) FAttributes = TElXMLDOMNamedNodeMap::MakeIn(OwnArena(), GetOwnerDocument(), this);
  return FAttributes.get();
}

// Asks for the count and not for GetAttributes, which would make a map for an element that has
// none.
bool TElXMLDOMElement::HasAttributes() const { return AttrCount() > 0; }

// Copies names and attributes in any case, and children only when deep. The result has no parent
// and belongs to the caller.
TElXMLDOMNode* TElXMLDOMElement::CloneNodeTo(bool deep, TElXMLDOMDocument* document) {
  CloneDepthGuard guard;
  auto e = std::unique_ptr<TElXMLDOMElement>(new (document) TElXMLDOMElement(document));
  // Within one arena the name pointer can be shared. For another arena the three parts are entered
  // there anew, since the source arena may go first. Two nodes without an arena also compare equal
  // and share names.
  if (e->OwnArena() == OwnArena()) {
    e->FName = FName;
  } else {
    e->SetNames(NamespaceURI(), Prefix(), LocalName());
  }
  for (int32_t i = 0; i < AttrCount(); i++) {
    TElXMLDOMNode* a = Attr(i)->CloneNodeTo(true, document);
    // Append does not number its nodes, so the index is set before.
    a->FIndex = i;
    static_cast<TElXMLDOMAttr*>(a)->FOwnerMap = e->AttributesToWrite();
    e->FAttributes->Append(a);
  }
  if (deep) CloneChildrenTo(e.get(), document);
  return e.release();
}

// Compares the full name as stored, prefix included. The default namespace declaration is stored
// as "xmlns:".
TElXMLDOMAttr* TElXMLDOMElement::GetAttributeNode(const std::string& name) const {
  for (int32_t i = 0; i < AttrCount(); i++) {
    TElXMLDOMAttr* a = Attr(i);
    if (a->FName->qname == name) return a;
  }
  return nullptr;
}

// A missing attribute and an empty one both give an empty string; GetAttributeNode tells them
// apart.
std::string TElXMLDOMElement::GetAttribute(const std::string& name) const {
  TElXMLDOMAttr* a = GetAttributeNode(name);
  return a ? a->GetNodeValue() : std::string();
}

// An empty uri finds attributes that are in no namespace.
std::string TElXMLDOMElement::GetAttributeNS(const std::string& uri, const std::string& localName) const {
  for (int32_t i = 0; i < AttrCount(); i++) {
    TElXMLDOMAttr* a = Attr(i);
    if (a->NamespaceURI() == uri && a->LocalName() == localName) return a->GetNodeValue();
  }
  return {};
}

// Declarations and prefixed names go on to SetAttributeNS, as they can affect namespaces. A plain
// name is handled here and needs no namespace update, because the default namespace does not apply
// to attributes.
void TElXMLDOMElement::SetAttribute(const std::string& q, const std::string& v) {
  if (q == "xmlns"sv) {
    SetAttributeNS("", "xmlns", v);
    return;
  }
  std::string prefix = GetQNamePrefix(q);
  if (!prefix.empty()) {
    // An undeclared prefix looks up as an empty URI; the attribute is then stored with its prefix
    // and no namespace.
    SetAttributeNS(LookupNamespaceURI(prefix), q, v);
    return;
  }
  for (int32_t i = 0; i < AttrCount(); i++) {
    TElXMLDOMAttr* a = Attr(i);
    if (a->NamespaceURI().empty() && a->FName->qname == q) {
      a->SetNodeValue(v);
      return;
    }
  }
  if (q.empty()) throw EXMLDOMSyntax(SXMLEmptyNameCode, "SetAttribute w/ empty name");
  // Owns the new attribute until the map takes it, so that a throw while the name or value is
  // being set does not leak it.
  auto a = std::unique_ptr<TElXMLDOMAttr>(new (GetOwnerDocument()) TElXMLDOMAttr(GetOwnerDocument()));
  a->FName = a->InternName("", q);
  a->SetNodeValue(v);
  a->FIndex = AttrCount();
  AttributesToWrite()->Append(a.release());
}

void TElXMLDOMElement::SetAttributeNS(const std::string& uri, const std::string& q, const std::string& v) {
  // "xmlns" names the default declaration, whose node name is "xmlns:".
  const std::string key = q == "xmlns"sv ? std::string("xmlns:") : q;
  for (int32_t i = 0; i < AttrCount(); i++) {
    TElXMLDOMAttr* a = Attr(i);
    if (a->NamespaceURI() == uri && a->FName->qname == key) {
      a->SetNodeValue(v);
      // The element's own URI changes first. For xmlns="a" changed to "b", the update below would
      // otherwise see "a" as a namespace no longer declared by default and look for another prefix
      // to keep it.
      if (a->Prefix() == "xmlns"sv && a->LocalName().empty()) SetNamespaceURIRef(InternURI(v));
      UpdateNamespaces(true);
      return;
    }
  }
  std::string prefix = GetQNamePrefix(q), local = GetQNameLocalName(q);
  // Turns "xmlns" into prefix "xmlns" with an empty local name, the form in which the lookups find
  // a default declaration. It is the one case in which an empty local name is accepted.
  if (prefix.empty() && local == "xmlns"sv) {
    prefix = "xmlns";
    local.clear();
  }
  if (local.empty() && prefix != "xmlns"sv) throw EXMLDOMSyntax(SXMLEmptyNameCode, "SetAttributeNS w/ empty name");
  auto a = std::unique_ptr<TElXMLDOMAttr>(new (GetOwnerDocument()) TElXMLDOMAttr(GetOwnerDocument()));
  a->SetNames(uri, prefix, local);
  a->SetNodeValue(v);
  // A new default declaration gives its namespace to an element that has none yet; a URI the
  // element already has is kept.
  if (prefix == "xmlns"sv && local.empty() && NamespaceURI().empty()) SetNamespaceURIRef(InternURI(v));
  a->FIndex = AttrCount();
  AttributesToWrite()->Append(a.release());
  // Must follow the append: the lookup reads the declarations from the attribute list. Descendants
  // are updated too, since they may use the new one.
  UpdateNamespaces(true);
}

// Frees the attribute; a name that is not found is ignored. Removing a declaration does not
// resolve names again, so URIs that were taken from it stay.
void TElXMLDOMElement::RemoveAttribute(const std::string& name) {
  std::string n = name == "xmlns"sv ? "xmlns:" : name;
  for (int32_t i = 0; i < AttrCount(); i++)
    if (Attr(i)->FName->qname == n) {
      FAttributes->Delete(i);
      return;
    }
}

// Climbs from this element to the root element, and the nearest declaration wins, even an empty
// one: xmlns="" hides an outer default. An empty prefix matches the default declaration, whose
// local name is empty. Undeclared prefixes and those declared empty both give an empty string.
std::string TElXMLDOMElement::LookupNamespaceURI(const std::string& prefix) const {
  if (prefix == "xmlns"sv) return {};
  for (const TElXMLDOMNode* n = this; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    const auto* e = static_cast<const TElXMLDOMElement*>(n);
    for (int32_t i = 0; i < e->AttrCount(); i++) {
      const TElXMLDOMAttr* a = e->Attr(i);
      if (a->Prefix() == "xmlns"sv && a->LocalName() == prefix) {
        std::string v = a->GetNodeValue();
        if (v.empty() && prefix == "xml"sv) return XMLNamespaceURI;
        return v;
      }
    }
  }
  // The xml prefix is bound by the XML namespaces standard and needs no declaration.
  if (prefix == "xml"sv) return XMLNamespaceURI;
  return {};
}

// Gives the same answer as comparing uri with LookupNamespaceURI(prefix), with a direct path for
// the usual declaration whose value is a single text node.
bool TElXMLDOMElement::NamespaceInScope(const std::string& prefix, const std::string& uri) const {
  if (prefix == "xmlns"sv) return uri.empty();
  for (const TElXMLDOMNode* n = this; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    const auto* e = static_cast<const TElXMLDOMElement*>(n);
    for (int32_t i = 0; i < e->AttrCount(); i++) {
      const TElXMLDOMAttr* a = e->Attr(i);
      if (a->Prefix() != "xmlns"sv || a->LocalName() != prefix) continue;
      TElXMLDOMNode* t = a->GetFirstChild();
      // Values with entity references or several nodes need the full lookup. So does "xml", where
      // an empty value still means the built-in URI.
      if (prefix != "xml"sv && t && t == a->GetLastChild() && t->GetNodeType() == TEXT_NODE)
        return static_cast<TElXMLDOMText*>(t)->GetData() == uri;
      return LookupNamespaceURI(prefix) == uri;
    }
  }
  return LookupNamespaceURI(prefix) == uri;
}

namespace {
// Prefix declared for uri in scope of e that maps back to uri; false when none.
bool FindDeclaredPrefix(const TElXMLDOMElement* e, const std::string& uri, bool nonEmptyOnly, std::string& prefix) {
  for (const TElXMLDOMNode* n = e; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    // Also keeps the GetAttributes call below from making an empty map.
    if (!n->HasAttributes()) continue;
    auto* m = const_cast<TElXMLDOMNode*>(n)->GetAttributes();
    for (int32_t i = 0; i < m->GetLength(); i++) {
      TElXMLDOMNode* a = m->GetItem(i);
      if (a->GetPrefix() != "xmlns"sv) continue;
      // Attributes ask for this: an attribute without a prefix is in no namespace, so the default
      // declaration cannot serve it.
      if (nonEmptyOnly && a->GetLocalName().empty()) continue;
      if (a->GetNodeValue() != uri) continue;
      // A nearer element may declare the same prefix differently. With xmlns:p="u" outside and
      // xmlns:p="v" inside, p is found for "u" but means "v" at e, so the search goes on.
      if (e->LookupNamespaceURI(a->GetLocalName()) == uri) {
        prefix = a->GetLocalName();
        return true;
      }
    }
  }
  return false;
}
}  // namespace

// Brings prefix and URI into line. Without a URI the prefix decides and the URI is looked up; with
// a URI that does not fit the prefix the URI decides, and a declared prefix for it is sought, the
// default one first. If none is declared, the names stay as they are.
void TElXMLDOMElement::UpdateOwnNamespace() {
  std::string u = LookupNamespaceURI(Prefix());
  if (NamespaceURI().empty() || NamespaceURI() == u) {
    if (NamespaceURI() != u) SetNamespaceURIRef(InternURI(u));
  } else if (LookupNamespaceURI("") == NamespaceURI()) {
    SetPrefix("");
  } else {
    std::string p;
    if (FindDeclaredPrefix(this, NamespaceURI(), false, p)) SetPrefix(p);
  }
  for (int32_t i = 0; i < AttrCount(); i++) {
    TElXMLDOMAttr* a = Attr(i);
    if (a->Prefix() == "xmlns"sv) continue;
    // An attribute without a prefix has no namespace whatever the default is, so the lookup is
    // skipped.
    std::string au = a->Prefix().empty() ? std::string() : LookupNamespaceURI(a->Prefix());
    if (a->NamespaceURI().empty() || a->NamespaceURI() == au) {
      if (a->NamespaceURI() != au) a->SetNamespaceURIRef(a->InternURI(au));
    } else {
      std::string p;
      if (FindDeclaredPrefix(this, a->NamespaceURI(), true, p)) a->SetPrefix(p);
    }
  }
}

void TElXMLDOMElement::UpdateNamespaces(bool recursive) {
  if (FKeepNamespaces) return;
  // Walks the subtree without recursion.
  std::vector<TElXMLDOMElement*> work{this};
  while (!work.empty()) {
    TElXMLDOMElement* e = work.back();
    work.pop_back();
    // Goes on before the children are added, so an element that keeps its namespaces shields its
    // whole subtree.
    if (e->FKeepNamespaces) continue;
    e->UpdateOwnNamespace();
    if (!recursive) break;
    // Added from last to first, so that they come off the end in document order.
    for (TElXMLDOMNode* c = e->FLastChild; c; c = c->GetPreviousSibling())
      if (c->GetNodeType() == ELEMENT_NODE) work.push_back(static_cast<TElXMLDOMElement*>(c));
  }
}

// ---------------------------------------------------------------------------
// Attribute

TElXMLDOMAttr::TElXMLDOMAttr(TElXMLDOMDocument* doc)
    : TElXMLDOMParentNode(doc), FName(TElXMLNodeArena::EmptyName()) {}

TElXMLDOMNode* TElXMLDOMAttr::GetFirstChild() const {
  // A simple value is held as text without a child node, and the node is made when somebody asks
  // for children. The acquire pairs with the release in MakeValueChild: a thread that sees the
  // flag down also sees the finished child.
  if (FValueHeld.load(std::memory_order_acquire)) MakeValueChild();
  return FFirstChild;
}

TElXMLDOMNode* TElXMLDOMAttr::GetLastChild() const {
  if (FValueHeld.load(std::memory_order_acquire)) MakeValueChild();
  return FLastChild;
}

void TElXMLDOMAttr::MakeValueChild() const {
  std::lock_guard<std::mutex> g(ReadersLockOf(OwnArena()));
  // Tested again under the lock: another reader may have made the child while this one waited.
  if (!FValueHeld.load(std::memory_order_relaxed)) return;
  auto* self = const_cast<TElXMLDOMAttr*>(this);
  auto* t = new (GetOwnerDocument()) TElXMLDOMText(GetOwnerDocument());
  t->SetData(FValue.View());
  // Linked by hand, since AppendChild would call GetLastChild, which comes back here while the
  // flag is up and would wait for the lock this thread already holds.
  t->FParentNode = self;
  self->FFirstChild = self->FLastChild = t;
  // Lowered last, when the child is complete. FValue is left in place because another reader may
  // have seen the flag up and be copying the text at this moment.
  self->FValueHeld.store(false, std::memory_order_release);
}

// Drops the value in both of its forms, the held text and the child nodes.
void TElXMLDOMAttr::ClearChildren() {
  FValueHeld.store(false, std::memory_order_relaxed);
  FValue.Clear();
  TElXMLDOMParentNode::ClearChildren();
}

std::string TElXMLDOMAttr::GetNodeValue() const {
  // The held text is the whole value, so reading it makes no node.
  if (FValueHeld.load(std::memory_order_acquire)) return FValue.Str();
  std::string r;
  for (TElXMLDOMNode* c = FFirstChild; c; c = c->GetNextSibling()) {
    if (c->GetNodeType() == TEXT_NODE || c->GetNodeType() == CDATA_SECTION_NODE)
      r += static_cast<TElXMLDOMCharacterData*>(c)->GetData();
    else if (c->GetNodeType() == ENTITY_REFERENCE_NODE) {
      auto* ref = static_cast<TElXMLDOMEntityReference*>(c);
      std::string t = ref->GetReferencedText();
      // A declared internal entity gives its replacement text as attribute
      // values take it in.
      if (t.size() > 1 && t[0] == '&' && GetOwnerDocument()) {
        TElXMLDOMDocumentType* dt = GetOwnerDocument()->GetDocType();
        // On success the replacement text has been added to r already. Otherwise the reference
        // itself, such as "&foo;", goes into the value.
        if (dt && dt->AppendAttributeEntityText(ref->GetNodeValue(), r)) continue;
      }
      r += t;
    }
  }
  return r;
}

void TElXMLDOMAttr::SetNodeValue(const std::string& value) {
  FValueSet = true;
  FSpecified = true;
  // Has to come before the assignment, because it clears FValue as well as any children.
  ClearChildren();
  FValue.Assign(value);
  FValueHeld = true;
}

// An attribute reaches its element through the map that holds it, so one that is in no map has no
// owner element.
TElXMLDOMElement* TElXMLDOMAttr::GetOwnerElement() const {
  if (FOwnerMap && FOwnerMap->GetOwnerNode() && FOwnerMap->GetOwnerNode()->GetNodeType() == ELEMENT_NODE)
    return static_cast<TElXMLDOMElement*>(FOwnerMap->GetOwnerNode());
  return nullptr;
}

TElXMLDOMNode* TElXMLDOMAttr::CloneNodeTo(bool deep, TElXMLDOMDocument* document) {
  auto a = std::unique_ptr<TElXMLDOMAttr>(new (document) TElXMLDOMAttr(document));
  if (a->OwnArena() == OwnArena()) {
    a->FName = FName;
  } else {
    a->SetNames(NamespaceURI(), Prefix(), LocalName());
  }
  a->FQuoteChar = FQuoteChar;
  a->FValueSet = FValueSet;
  a->FSpecified = FSpecified;
  // A held value is copied as text, so neither the source nor the copy gets a child node. Without
  // deep the copy has a name but no value.
  if (deep && FValueHeld) {
    a->FValue = FValue;
    a->FValueHeld = true;
  } else if (deep) {
    CloneChildrenTo(a.get(), document);
  }
  return a.release();
}

// ---------------------------------------------------------------------------
// Character data

TElXMLDOMCharacterData::~TElXMLDOMCharacterData() {
  // The position is recorded in the arena under the node's address. It must go with the node, or a
  // later node at the same address would inherit it.
  if (FHasSourcePosition)
    if (TElXMLNodeArena* a = OwnArena()) a->DropSourcePosition(this);
}

// 0 also stands for a position that was never recorded.
int64_t TElXMLDOMCharacterData::SourcePosition() const noexcept {
  TElXMLNodeArena* a = FHasSourcePosition ? OwnArena() : nullptr;
  return a ? a->SourcePosition(this) : 0;
}

void TElXMLDOMCharacterData::SetSourcePosition(int64_t position) {
  TElXMLParser* p = DocParser();
  TElXMLNodeArena* a = OwnArena();
  // Nothing is recorded for a node without an arena, or when the document's parser is set not to
  // keep positions.
  if (!a || (p && !p->FKeepSourcePositions)) return;
  a->SetSourcePosition(this, position);
  FHasSourcePosition = true;
}

void TElXMLDOMCharacterData::UnloadData(uint8_t mask) {
  // Acts only if the mask has the bit of this node's kind: kind 1 answers to mask 2, and mask 7
  // covers kinds 0 to 2.
  if (mask & (1u << GetDataKind())) {
    FData.Clear();
    FDataLoaded = false;
  }
}

// Returns true only when this call did the loading, so that the caller knows whether to unload
// again afterwards.
bool TElXMLDOMCharacterData::EnsureLoaded() {
  if (FDataLoaded) return false;
  if (!ReloadData(7)) throw EElXMLError(SXMLReloadFailedCode, "Failed to reload node data.");
  return true;
}

TElXMLDOMNode* TElXMLDOMText::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  bool reloaded = EnsureLoaded();
  auto* t = new (document) TElXMLDOMText(document);
  t->SetData(FData.View());
  // Data that was unloaded before the copy is unloaded again, so cloning a large tree does not
  // leave all of its text in memory. The CDATA and comment clones below do the same.
  if (reloaded) UnloadData(7);
  return t;
}

TElXMLDOMNode* TElXMLDOMCDATASection::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  bool reloaded = EnsureLoaded();
  auto* t = new (document) TElXMLDOMCDATASection(document);
  t->SetData(FData.View());
  if (reloaded) UnloadData(7);
  return t;
}

TElXMLDOMNode* TElXMLDOMComment::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  bool reloaded = EnsureLoaded();
  auto* t = new (document) TElXMLDOMComment(document);
  t->SetData(FData.View());
  if (reloaded) UnloadData(7);
  return t;
}

// ---------------------------------------------------------------------------
// Entity reference and processing instruction

int64_t TElXMLDOMEntityReference::GetCharCode() const {
  // A value of decimal digits, or of "$" and hex digits, is a character reference: "65" and "$41"
  // both give 65. Anything else, such as an entity name, gives -1.
  if (Value().empty()) return -1;
  int64_t v = 0;
  if (Value()[0] == '$') {
    if (Value().size() == 1) return -1;
    for (size_t i = 1; i < Value().size(); i++) {
      char c = Value()[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
      // One past the last Unicode code point stands for every value out of range. Leaving as soon
      // as the limit is passed also means that no number of digits can overflow v.
      if (v > 0x10FFFF) return 0x110000;
    }
    return v;
  }
  for (char c : Value()) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    if (v > 0x10FFFF) return 0x110000;
  }
  return v;
}

std::string TElXMLDOMEntityReference::GetReferencedText() const {
  // The five names that XML predefines need no document type.
  if (Value() == "apos") return "'";
  if (Value() == "amp") return "&";
  if (Value() == "lt") return "<";
  if (Value() == "gt") return ">";
  if (Value() == "quot") return "\"";
  int64_t code = GetCharCode();
  // Both -1 for a name and 0x110000 for a number out of range fail this test, and the reference is
  // given back as written, in the form "&name;".
  if (code >= 0 && code <= 0x10FFFF) {
    std::string r;
    AppendUtf8(r, char32_t(code));
    return r;
  }
  return "&" + Value() + ";";
}

TElXMLDOMNode* TElXMLDOMEntityReference::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  auto* r = new (document) TElXMLDOMEntityReference(document);
  // The value is an interned string, so the pointer is shared only within one arena and entered
  // anew in another.
  r->FValue = r->OwnArena() == OwnArena() ? FValue : r->InternURI(*FValue);
  return r;
}

TElXMLDOMNode* TElXMLDOMProcessingInstruction::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  auto* p = new (document) TElXMLDOMProcessingInstruction(document);
  p->FTarget = FTarget;
  p->FData = FData;
  p->FTargetSpacing = FTargetSpacing;
  return p;
}

// ---------------------------------------------------------------------------
// Collections

TElXMLDOMNodeList::TElXMLDOMNodeList(TElXMLDOMNode* root, bool ownsRoot) : FRoot(root), FOwnsRoot(ownsRoot) {}
TElXMLDOMNodeList::~TElXMLDOMNodeList() {
  // A list that owns its root frees it with everything below it.
  if (FOwnsRoot) delete FRoot;
}

// Counts the children on each call, so the list follows changes to the tree. A loop over GetItem
// and GetLength takes quadratic time; walking the siblings does not.
int32_t TElXMLDOMNodeList::GetLength() const {
  int32_t n = 0;
  for (TElXMLDOMNode* c = FRoot ? FRoot->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) n++;
  return n;
}

TElXMLDOMNode* TElXMLDOMNodeList::GetItem(int32_t index) const {
  if (index < 0) return nullptr;
  for (TElXMLDOMNode* c = FRoot ? FRoot->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
    if (index-- == 0) return c;
  return nullptr;
}

TElXMLDOMNamedNodeMap::TElXMLDOMNamedNodeMap(TElXMLDOMDocument* document, TElXMLDOMNode* ownerNode)
    : FDocument(document), FOwnerNode(ownerNode) {}

TElXMLDOMNamedNodeMap::~TElXMLDOMNamedNodeMap() { Clear(); }

std::unique_ptr<TElXMLDOMNamedNodeMap> TElXMLDOMNamedNodeMap::MakeIn(TElXMLNodeArena* arena,
                                                                    TElXMLDOMDocument* document,
                                                                    TElXMLDOMNode* ownerNode) {
  // Computed at compile time, and the assertion guarantees that the map fits an arena class, so
  // there is no heap fallback when an arena is given.
  constexpr uint8_t cls = TElXMLNodeArena::ClassOf(sizeof(TElXMLDOMNamedNodeMap));
  static_assert(cls != 0);
  if (!arena) return std::make_unique<TElXMLDOMNamedNodeMap>(document, ownerNode);
  auto* map = ::new (arena->Allocate(cls)) TElXMLDOMNamedNodeMap(document, ownerNode);
  // Recorded for operator delete, which returns the block to the arena by this class. It is set
  // after construction because the constructor knows nothing of the arena.
  map->FAllocClass = cls;
  return std::unique_ptr<TElXMLDOMNamedNodeMap>(map);
}

void TElXMLDOMNamedNodeMap::operator delete(TElXMLDOMNamedNodeMap* map, std::destroying_delete_t) {
  // Read before the destructor ends the map's lifetime, as for nodes.
  const uint8_t cls = map->FAllocClass;
  map->~TElXMLDOMNamedNodeMap();
  if (cls) TElXMLNodeArena::Free(map, cls);
  else ::operator delete(map);
}

TElXMLDOMNode* TElXMLDOMNamedNodeMap::GetItem(int32_t index) const {
  return index >= 0 && index < int32_t(FItems.size()) ? FItems[size_t(index)] : nullptr;
}

// Only swaps the pointer: the node that was there is not freed, no index or owner is changed, and
// an index out of range is ignored.
void TElXMLDOMNamedNodeMap::SetItem(int32_t index, TElXMLDOMNode* node) {
  if (index >= 0 && index < int32_t(FItems.size())) FItems[size_t(index)] = node;
}

// Takes ownership of the node but leaves its FIndex alone; callers set it to the current length
// first.
void TElXMLDOMNamedNodeMap::Append(TElXMLDOMNode* node) {
  // An attribute knows its element through the map: node sets find it there.
  if (node && node->GetNodeType() == ATTRIBUTE_NODE) static_cast<TElXMLDOMAttr*>(node)->FOwnerMap = this;
  // The heap's smallest block holds three: most elements have no more.
  if (FItems.capacity() == 0) FItems.reserve(3);
  FItems.push_back(node);
}

// Frees the node. Those behind it move down by one, so FIndex stays equal to the position; an
// index out of range is ignored.
void TElXMLDOMNamedNodeMap::Delete(int32_t index) {
  if (index < 0 || index >= int32_t(FItems.size())) return;
  TElXMLDOMNode* n = FItems[size_t(index)];
  FItems.erase(FItems.begin() + index);
  for (size_t i = size_t(index); i < FItems.size(); i++) FItems[i]->FIndex--;
  delete n;
}

// Adds x, or puts it in the place of a matching node. The displaced node is returned and belongs
// to the caller; null means that nothing was replaced.
TElXMLDOMNode* TElXMLDOMNamedNodeMap::SetNamedItemNS(TElXMLDOMNode* x) {
  if (!x) return nullptr;
  if (x->GetOwnerDocument() != FDocument)
    throw EXMLDOMWrongDocument(SXMLWrongDocumentCode, "NamedNodeMap.SetNamedItemNS");
  if (x->GetNodeType() == ATTRIBUTE_NODE) {
    auto* a = static_cast<TElXMLDOMAttr*>(x);
    // An attribute can be in one map at a time; it has to leave its old element before it goes
    // into another.
    if (a->FOwnerMap) throw EXMLDOMInUseAttribute(SXMLInUseAttributeCode, "NamedNodeMap.SetNamedItemNS");
    a->FOwnerMap = this;
  }
  std::string xl = x->GetLocalName(), xu = x->GetNamespaceURI(), xp = x->GetPrefix();
  for (size_t i = 0; i < FItems.size(); i++) {
    TElXMLDOMNode* y = FItems[i];
    if (y->GetLocalName() != xl) continue;
    std::string yu = y->GetNamespaceURI();
    // With equal local names, the same non-empty URI matches whatever the prefixes; otherwise
    // equal prefixes do. So p:id in "u" replaces q:id in "u", and also p:id in "v".
    bool match = (yu == xu && !yu.empty()) || ((yu != xu || yu.empty()) && y->GetPrefix() == xp);
    if (match) {
      FItems[i] = x;
      x->FIndex = int32_t(i);
      y->FIndex = 0;
      // With its owner cleared, the displaced attribute can be put into a map again.
      if (y->GetNodeType() == ATTRIBUTE_NODE) static_cast<TElXMLDOMAttr*>(y)->FOwnerMap = nullptr;
      return y;
    }
  }
  x->FIndex = int32_t(FItems.size());
  FItems.push_back(x);
  return nullptr;
}

void TElXMLDOMNamedNodeMap::Clear() {
  std::vector<TElXMLDOMNode*> items;
  // The map is already empty while its nodes are being freed, so nothing reached from their
  // destructors can find them in it.
  items.swap(FItems);
  for (TElXMLDOMNode* n : items) delete n;
}

TElXMLNodeSet::~TElXMLNodeSet() { Clear(); }

// Duplicates are not looked for. Returns the new node's index, or -1 for null, which is not added.
int32_t TElXMLNodeSet::Add(TElXMLDOMNode* node) {
  if (!node) return -1;
  FNodes.push_back(node);
  return int32_t(FNodes.size()) - 1;
}

void TElXMLNodeSet::Insert(int32_t index, TElXMLDOMNode* node) {
  // An index equal to the length is allowed and adds at the end.
  if (index < 0 || index > int32_t(FNodes.size())) RaiseIndexOutOfBounds(index);
  FNodes.insert(FNodes.begin() + index, node);
}

void TElXMLNodeSet::Delete(int32_t index) {
  if (index < 0 || index >= int32_t(FNodes.size())) RaiseIndexOutOfBounds(index);
  TElXMLDOMNode* n = FNodes[size_t(index)];
  FNodes.erase(FNodes.begin() + index);
  // Unless the set owns its nodes, they belong to a tree and are only taken off the list.
  if (FOwnsNodes) delete n;
}

TElXMLDOMNode* TElXMLNodeSet::GetNode(int32_t index) const {
  if (index < 0 || index >= int32_t(FNodes.size())) RaiseIndexOutOfBounds(index);
  return FNodes[size_t(index)];
}

// Compares addresses, not content, and gives the first place the node is found at.
int32_t TElXMLNodeSet::IndexOf(TElXMLDOMNode* node) const {
  auto it = std::find(FNodes.begin(), FNodes.end(), node);
  return it == FNodes.end() ? -1 : int32_t(it - FNodes.begin());
}

void TElXMLNodeSet::Clear() {
  std::vector<TElXMLDOMNode*> nodes;
  nodes.swap(FNodes);
  if (FOwnsNodes)
    for (TElXMLDOMNode* n : nodes) delete n;
}

// ---------------------------------------------------------------------------
// Document

TElXMLDOMDocument::TElXMLDOMDocument() : TElXMLDOMParentNode(nullptr) {
  FIsDocument = true;
  // Heap nodes find their document through the arena, so the link is set before the first node is
  // made.
  FArena.arena->SetDocument(this);
  // Stands for the built-in declaration of the xml prefix, which holds for every document without
  // being written in it. It is in no element's map.
  FXMLAttr = std::unique_ptr<TElXMLDOMAttr>(new (this) TElXMLDOMAttr(this));
  FXMLAttr->SetNames("", "xmlns", "xml");
  FXMLAttr->SetNodeValue(XMLNamespaceURI);
}

TElXMLDOMDocument::~TElXMLDOMDocument() {
  // Done here and not left to the base destructor, which runs after the members are gone: the
  // nodes need the arena while they are being freed.
  ClearChildren();
  // The parser goes before the codec because it holds a plain pointer to it.
  FParser.reset();
  FCodec.reset();
  // Nodes the caller keeps from now on belong to no document.
  FArena.arena->SetDocument(nullptr);
}

TElXMLNamespaceMap* TElXMLDOMDocument::GetNamespaceMap() {
  if (!FNamespaceMap) FNamespaceMap = std::make_unique<TElXMLNamespaceMap>();
  return FNamespaceMap.get();
}

void TElXMLDOMDocument::SetCodec(std::unique_ptr<TElXMLCodec> codec) {
  FCodec = std::move(codec);
  // The assignment has freed the old codec, so a parser that exists must be pointed at the new one
  // before it reads again.
  if (FParser) FParser->SetInputCodec(FCodec.get());
}

std::unique_ptr<TElXMLCodec> TElXMLDOMDocument::ReleaseCodec() { return std::move(FCodec); }

TElXMLParser* TElXMLDOMDocument::EnsureParser() {
  if (!FParser) FParser = std::make_unique<TElXMLParser>(this, false, "", true);
  return FParser.get();
}

void TElXMLDOMDocument::FreeParserAndCodec() {
  FParser.reset();
  FCodec.reset();
}

// The element has no parent, and the caller owns it until it is added to a tree. Its URI starts
// out empty and is looked up from the prefix when it is appended.
TElXMLDOMElement* TElXMLDOMDocument::CreateElement(const std::string& q) {
  std::string local = GetQNameLocalName(q);
  if (local.empty()) throw EXMLDOMSyntax(SXMLEmptyTagNameCode, "CreateElement w/ empty tag name");
  auto* e = new (this) TElXMLDOMElement(this);
  e->SetNames("", GetQNamePrefix(q), local);
  return e;
}

// Takes the URI as given. If the prefix does not map to it where the element is later added,
// UpdateOwnNamespace looks for one that does.
TElXMLDOMElement* TElXMLDOMDocument::CreateElementNS(const std::string& uri, const std::string& q) {
  std::string local = GetQNameLocalName(q);
  if (local.empty()) throw EXMLDOMSyntax(SXMLEmptyTagNameCode, "CreateElementNS w/ empty tag name");
  auto* e = new (this) TElXMLDOMElement(this);
  e->SetNames(uri, GetQNamePrefix(q), local);
  return e;
}

TElXMLDOMAttr* TElXMLDOMDocument::CreateAttribute(const std::string& q) { return CreateAttributeNS("", q); }

TElXMLDOMAttr* TElXMLDOMDocument::CreateAttributeNS(const std::string& uri, const std::string& q) {
  std::string local = GetQNameLocalName(q);
  if (local.empty()) throw EXMLDOMSyntax(SXMLEmptyNameCode, "CreateAttributeNS w/ empty name");
  auto* a = new (this) TElXMLDOMAttr(this);
  a->SetNames(uri, GetQNamePrefix(q), local);
  return a;
}

TElXMLDOMText* TElXMLDOMDocument::CreateTextNode(const std::string& data) {
  auto* t = new (this) TElXMLDOMText(this);
  t->SetData(data);
  return t;
}

TElXMLDOMComment* TElXMLDOMDocument::CreateComment(const std::string& data) {
  auto* t = new (this) TElXMLDOMComment(this);
  t->SetData(data);
  return t;
}

TElXMLDOMCDATASection* TElXMLDOMDocument::CreateCDATASection(const std::string& data) {
  auto* t = new (this) TElXMLDOMCDATASection(this);
  t->SetData(data);
  return t;
}

TElXMLDOMProcessingInstruction* TElXMLDOMDocument::CreateProcessingInstruction(const std::string& target,
                                                                               const std::string& data) {
  if (target.empty()) throw EXMLDOMSyntax(SXMLEmptyNameCode, "CreateProcessingInstruction w/ empty target");
  auto* p = new (this) TElXMLDOMProcessingInstruction(this);
  p->SetTarget(target);
  p->SetNodeValue(data);
  return p;
}

// Only an empty name is refused; whether the entity is declared is not checked here.
TElXMLDOMEntityReference* TElXMLDOMDocument::CreateEntityReference(const std::string& name) {
  if (name.empty()) throw EXMLDOMSyntax(SXMLEmptyNameCode, "CreateEntityReference w/ empty name");
  auto* r = new (this) TElXMLDOMEntityReference(this);
  r->SetName(name);
  return r;
}

// Skips comments, processing instructions and the document type in front of the root element.
TElXMLDOMElement* TElXMLDOMDocument::GetDocumentElement() const {
  for (TElXMLDOMNode* c = FFirstChild; c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE) return static_cast<TElXMLDOMElement*>(c);
  return nullptr;
}

TElXMLDOMDocumentType* TElXMLDOMDocument::GetDocType() const {
  for (TElXMLDOMNode* c = FFirstChild; c; c = c->GetNextSibling()) {
    // A document type can only stand before the root element, so the search ends there.
    if (c->GetNodeType() == ELEMENT_NODE) return nullptr;
    if (c->GetNodeType() == DOCUMENT_TYPE_NODE) return static_cast<TElXMLDOMDocumentType*>(c);
  }
  return nullptr;
}

std::string TElXMLDOMDocument::GetEntityValue(const std::string& name) const {
  TElXMLDOMDocumentType* dt = GetDocType();
  return dt ? dt->GetEntityValue(name) : std::string();
}

// The copy has an arena of its own, so names are entered there anew and it does not depend on this
// document. Parser and codec are not copied, and unloaded text is read in for the copy.
std::unique_ptr<TElXMLDOMDocument> TElXMLDOMDocument::CloneDocument() {
  auto d = std::make_unique<TElXMLDOMDocument>();
  d->FVersion = FVersion;
  d->FEncoding = FEncoding;
  d->FStandalone = FStandalone;
  d->FWriteBOM = FWriteBOM;
  CloneChildrenTo(d.get(), d.get());
  return d;
}

// Both arguments are ignored: a document is copied whole and becomes its own owner. The caller
// frees it.
TElXMLDOMNode* TElXMLDOMDocument::CloneNodeTo(bool, TElXMLDOMDocument*) {
  return CloneDocument().release();
}

// ---------------------------------------------------------------------------

std::string GetTextContent(TElXMLDOMNode* node) {
  std::string r;
  if (!node) return r;
  // Iterative walk: no recursion on deep trees.
  std::vector<TElXMLDOMNode*> work;
  // Starts with the children; the node's own data is not looked at. Adding from last to first
  // makes them come off in document order: <a>x<b>y</b>z</a> gives "xyz".
  for (TElXMLDOMNode* c = node->GetLastChild(); c; c = c->GetPreviousSibling()) work.push_back(c);
  while (!work.empty()) {
    TElXMLDOMNode* n = work.back();
    work.pop_back();
    switch (n->GetNodeType()) {
      case TEXT_NODE:
      case CDATA_SECTION_NODE: {
        auto* t = static_cast<TElXMLDOMCharacterData*>(n);
        // Unlike in the clone methods, text read in here stays loaded.
        if (!t->GetDataLoaded() && !t->ReloadData(7))
          throw EElXMLError(SXMLReloadFailedCode, "Failed to reload node data.");
        r += t->GetData();
        break;
      }
      case ENTITY_REFERENCE_NODE:
        // A general entity appears as "&name;" here; the document type is not asked for its text,
        // as it is for attribute values.
        r += static_cast<TElXMLDOMEntityReference*>(n)->GetReferencedText();
        break;
      case ELEMENT_NODE:
        for (TElXMLDOMNode* c = n->GetLastChild(); c; c = c->GetPreviousSibling()) work.push_back(c);
        break;
      // Comments, processing instructions and the remaining kinds add nothing, and their children
      // are not visited.
      default:
        break;
    }
  }
  return r;
}

}  // namespace ovik
