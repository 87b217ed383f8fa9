#pragma once
// The XML document object model: nodes, lists, maps and node sets.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/streams.h"
#include "xml/core/xml_arena.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_short_text.h"

namespace ovik {

class TElXMLDOMDocument;
class TElXMLDOMElement;
class TElXMLDOMAttr;
class TElXMLDOMNamedNodeMap;
class TElXMLDOMNodeList;
class TElXMLParser;
class TElXMLCodec;
class TElXMLNamespaceMap;

// Node kinds as the DOM numbers them.
constexpr int32_t ELEMENT_NODE = 1;
constexpr int32_t ATTRIBUTE_NODE = 2;
constexpr int32_t TEXT_NODE = 3;
constexpr int32_t CDATA_SECTION_NODE = 4;
constexpr int32_t ENTITY_REFERENCE_NODE = 5;
constexpr int32_t ENTITY_NODE = 6;
constexpr int32_t PROCESSING_INSTRUCTION_NODE = 7;
constexpr int32_t COMMENT_NODE = 8;
constexpr int32_t DOCUMENT_NODE = 9;
constexpr int32_t DOCUMENT_TYPE_NODE = 10;
constexpr int32_t DOCUMENT_FRAGMENT_NODE = 11;
constexpr int32_t NOTATION_NODE = 12;

// Deepest element nesting that readers, cloning and writers accept.
constexpr int32_t XMLMaxNestingDepth = 512;

// Qualified-name helpers: text before / after the first ":".
std::string GetQNamePrefix(const std::string& qname);
std::string GetQNameLocalName(const std::string& qname);

class TElXMLDOMNode {
public:
  explicit TElXMLDOMNode(TElXMLDOMDocument* ownerDocument);
  virtual ~TElXMLDOMNode();
  TElXMLDOMNode(const TElXMLDOMNode&) = delete;
  TElXMLDOMNode& operator=(const TElXMLDOMNode&) = delete;

  // Nodes made for a document take their memory from the document's arena;
  // "delete node" returns it there (and works on every node as before).
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, TElXMLDOMDocument* document);
  static void operator delete(TElXMLDOMNode* node, std::destroying_delete_t);
  static void operator delete(void* p);
  static void operator delete(void* p, TElXMLDOMDocument* document);

  virtual int32_t GetNodeType() const = 0;
  virtual std::string GetLocalName() const = 0;
  virtual std::string GetNodeName() const { return GetLocalName(); }
  virtual std::string GetPrefix() const { return {}; }
  virtual std::string GetNamespaceURI() const { return {}; }
  virtual bool GetDataLoaded() const { return true; }
  virtual TElXMLDOMNode* GetFirstChild() const { return nullptr; }
  virtual TElXMLDOMNode* GetLastChild() const { return nullptr; }
  virtual void SetFirstChild(TElXMLDOMNode* node);
  virtual void SetLastChild(TElXMLDOMNode* node);
  virtual void ClearChildren();
  // The node as a holder of children (element, attribute, document), or
  // nullptr for the leaf kinds.
  virtual class TElXMLDOMParentNode* AsParentNode() noexcept { return nullptr; }
  virtual TElXMLDOMNodeList* GetChildNodes() { return nullptr; }
  virtual bool ReadFromParser(uint8_t loadMask, bool reload) = 0;
  virtual void WriteToCodec(TElXMLCanonicalizationMethod mode) = 0;
  virtual bool ReloadChildren(uint8_t loadMask);
  virtual std::string GetNodeValue() const { return {}; }
  virtual void SetNodeValue(const std::string& value) {}
  virtual TElXMLDOMNamedNodeMap* GetAttributes() { return nullptr; }
  virtual void UnloadData(uint8_t mask);
  virtual TElXMLDOMNode* InsertBefore(TElXMLDOMNode* newChild, TElXMLDOMNode* refChild);
  virtual TElXMLDOMNode* ReplaceChild(TElXMLDOMNode* newChild, TElXMLDOMNode* oldChild);
  virtual void RemoveChild(TElXMLDOMNode* oldChild);
  virtual TElXMLDOMNode* AppendChild(TElXMLDOMNode* newChild);
  virtual bool HasChildNodes() const { return GetFirstChild() != nullptr; }
  virtual TElXMLDOMNode* DetachChild(TElXMLDOMNode* oldChild);
  virtual bool HasAttributes() const { return false; }
  virtual TElXMLDOMNode* GetBaseURI() const { return nullptr; }
  virtual TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document);
  // The class name, for messages.
  virtual const char* ClassName() const noexcept = 0;

  TElXMLDOMNode* AppendChildEx(TElXMLDOMNode* newChild, bool keepNamespaces);
  TElXMLDOMNode* CloneNode(bool deep);
  TElXMLDOMNode* FindChildNode(const std::string& name, bool recursive = false) const;
  bool TryReadFromParser(uint8_t loadMask, bool reload = false);
  bool ReloadData(uint8_t loadMask);
  void WriteNode(TElXMLCanonicalizationMethod mode);
  // Markup of the node as plain XML (elements with the namespace
  // declarations their names need).
  std::string GetOuterXML();

  TElXMLDOMNode* GetParentNode() const noexcept { return FParentNode; }
  TElXMLDOMNode* GetPreviousSibling() const noexcept { return FPreviousSibling; }
  TElXMLDOMNode* GetNextSibling() const noexcept { return FNextSibling; }
  // The document the node was made for (nullptr once that document is gone):
  // nodes do not store it, their memory block's arena knows it.
  TElXMLDOMDocument* GetOwnerDocument() const noexcept {
    if (FAllocClass && FAllocClass != kHeapAllocClass) return TElXMLNodeArena::Of(this)->GetDocument();
    return HeapOwnerDocument();
  }
  int32_t GetIndex() const noexcept { return FIndex; }

protected:
  friend class TElXMLDOMDocument;
  friend class TElXMLDOMNamedNodeMap;
  friend class TElXMLDOMElement;
  friend class TElXMLDOMAttr;
  friend class TElXMLDOMDocumentType;
  friend class TElXMLParser;
  friend class TElXMLReaders;
  friend class TElXMLWriters;
  // Clones every child into target (deep).
  void CloneChildrenTo(TElXMLDOMNode* target, TElXMLDOMDocument* document);
  TElXMLParser* DocParser() const;
  // Where the writers put this node's markup: the codec of the call writing
  // on this thread, else the document parser's.
  TElXMLCodec* WriteCodec() const;
  // Names of this node, interned where the node's memory came from (the
  // process-wide table for nodes outside any document's arena).
  TElXMLNodeArena* OwnArena() const noexcept;
  // uri: nullptr or one that InternURI of this node gave.
  const TElXMLName* InternName(std::string_view prefix, std::string_view local,
                               const std::string* uri = nullptr) const;
  const std::string* InternURI(std::string_view uri) const;

  TElXMLDOMNode* FParentNode = nullptr;
  TElXMLDOMNode* FPreviousSibling = nullptr;
  TElXMLDOMNode* FNextSibling = nullptr;
  // Last, so that small fields of the kinds fill the padding after them.
  int32_t FIndex = 0;
  // Size class of the arena block holding the node, 0xFF for the general
  // heap (such a node keeps its document's arena, and its names, alive), 0
  // for a node not made by new.
  uint8_t FAllocClass = 0;
  static constexpr uint8_t kHeapAllocClass = 0xFF;
  // Whether GetChildNodes made a list for the node: such lists are kept
  // aside, by the node's arena, since few nodes are ever asked for one.
  bool FHasChildList : 1 = false;
  bool FIsDocument : 1 = false;
  // An element's namespace settings, here in what would be padding so that
  // elements stay a granule smaller: a byte of their own, apart from the bits
  // above, which readers may set. The last byte is left to character data.
  bool : 0;
  bool FKeepNamespaces : 1 = false;
  bool FNamespacesFinal : 1 = false;

private:
  // GetOwnerDocument of a node outside any arena's slabs.
  TElXMLDOMDocument* HeapOwnerDocument() const noexcept;
};

// Base of the kinds that hold children: element, attribute, document.
class TElXMLDOMParentNode : public TElXMLDOMNode {
public:
  using TElXMLDOMNode::TElXMLDOMNode;
  ~TElXMLDOMParentNode() override;
  TElXMLDOMNode* GetFirstChild() const override { return FFirstChild; }
  TElXMLDOMNode* GetLastChild() const override { return FLastChild; }
  void SetFirstChild(TElXMLDOMNode* node) override { FFirstChild = node; }
  void SetLastChild(TElXMLDOMNode* node) override { FLastChild = node; }
  TElXMLDOMNodeList* GetChildNodes() override;
  TElXMLDOMParentNode* AsParentNode() noexcept override { return this; }

protected:
  friend class TElXMLDOMNode;
  friend class TElXMLReaders;
  friend class TElXMLWriters;
  // Only these kinds hold the links: the leaf kinds (text above all, the
  // most numerous node of a document) stay a granule smaller.
  TElXMLDOMNode* FFirstChild = nullptr;
  TElXMLDOMNode* FLastChild = nullptr;
};

class TElXMLDOMElement : public TElXMLDOMParentNode {
public:
  explicit TElXMLDOMElement(TElXMLDOMDocument* doc);
  ~TElXMLDOMElement() override;
  int32_t GetNodeType() const override { return ELEMENT_NODE; }
  std::string GetLocalName() const override { return FName->local; }
  std::string GetNodeName() const override { return FName->qname; }
  std::string GetPrefix() const override { return FName->prefix; }
  std::string GetNamespaceURI() const override { return *FName->uri; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  // Made on first use: most elements have no attributes.
  TElXMLDOMNamedNodeMap* GetAttributes() override;
  bool HasAttributes() const override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMElement"; }

  std::string GetAttribute(const std::string& name) const;
  TElXMLDOMAttr* GetAttributeNode(const std::string& name) const;
  bool HasAttribute(const std::string& name) const { return GetAttributeNode(name) != nullptr; }
  std::string GetAttributeNS(const std::string& namespaceURI, const std::string& localName) const;
  void SetAttribute(const std::string& qname, const std::string& value);
  void SetAttributeNS(const std::string& namespaceURI, const std::string& qname, const std::string& value);
  void RemoveAttribute(const std::string& name);
  std::string LookupNamespaceURI(const std::string& prefix) const;
  // LookupNamespaceURI(prefix) == uri, without building texts.
  bool NamespaceInScope(const std::string& prefix, const std::string& uri) const;
  void UpdateNamespaces(bool recursive);
  void DeclareMissingNamespaces(bool recursive);
  void SetInnerXML(const std::string& text);
  std::string GetInnerXML();

  bool GetKeepNamespaces() const noexcept { return FKeepNamespaces; }
  void SetKeepNamespaces(bool v) noexcept { FKeepNamespaces = v; }
  bool GetNamespacesFinal() const noexcept { return FNamespacesFinal; }
  void SetNamespacesFinal(bool v) noexcept { FNamespacesFinal = v; }
  void SetNames(const std::string& namespaceURI, const std::string& prefix, const std::string& localName) {
    FName = InternName(prefix, localName, InternURI(namespaceURI));
  }
  // GetLocalName() == localName && GetNamespaceURI() == namespaceURI,
  // without copying either: searches test every element of a document.
  bool HasName(std::string_view localName, std::string_view namespaceURI) const noexcept {
    return FName->local == localName && *FName->uri == namespaceURI;
  }

private:
  friend class TElXMLDOMDocument;
  friend class TElXMLReaders;
  friend class TElXMLDOMNode;
  void UpdateOwnNamespace();
  // Declares the prefixes this element's own names need that are not in scope.
  void DeclareOwnMissingNamespaces();
  // GetAttributes() for the one writer of a document: the map without the
  // lock readers take.
  TElXMLDOMNamedNodeMap* AttributesToWrite();
  int32_t AttrCount() const noexcept;
  TElXMLDOMAttr* Attr(int32_t i) const noexcept;
  const std::string& Prefix() const noexcept { return FName->prefix; }
  const std::string& LocalName() const noexcept { return FName->local; }
  void SetPrefix(std::string_view prefix) { FName = InternName(prefix, FName->local, FName->uri); }
  const std::string& NamespaceURI() const noexcept { return *FName->uri; }
  void SetNamespaceURIRef(const std::string* uri) { FName = InternName(FName->prefix, FName->local, uri); }
  // Name and namespace in one.
  const TElXMLName* FName;
  std::unique_ptr<TElXMLDOMNamedNodeMap> FAttributes;
};

class TElXMLDOMAttr : public TElXMLDOMParentNode {
public:
  explicit TElXMLDOMAttr(TElXMLDOMDocument* doc);
  int32_t GetNodeType() const override { return ATTRIBUTE_NODE; }
  std::string GetLocalName() const override { return FName->local; }
  std::string GetNodeName() const override { return FName->qname; }
  std::string GetPrefix() const override { return FName->prefix; }
  std::string GetNamespaceURI() const override { return *FName->uri; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  std::string GetNodeValue() const override;
  void SetNodeValue(const std::string& value) override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMAttr"; }
  TElXMLDOMNode* GetFirstChild() const override;
  TElXMLDOMNode* GetLastChild() const override;
  bool HasChildNodes() const override { return FValueHeld.load(std::memory_order_acquire) || FFirstChild; }
  void ClearChildren() override;

  TElXMLDOMElement* GetOwnerElement() const;
  TElXMLDOMNamedNodeMap* GetOwnerMap() const noexcept { return FOwnerMap; }
  char GetQuoteChar() const noexcept { return FQuoteChar; }
  void SetQuoteChar(char q) noexcept { FQuoteChar = q; }
  bool GetValueSet() const noexcept { return FValueSet; }
  // False for an attribute the document type supplies by default: XPath and
  // document subsets see it, the writer leaves it to the declaration.
  bool GetSpecified() const noexcept { return FSpecified; }
  void SetSpecified(bool v) noexcept { FSpecified = v; }
  void SetNames(const std::string& namespaceURI, const std::string& prefix, const std::string& localName) {
    FName = InternName(prefix, localName, InternURI(namespaceURI));
  }
  void SetNamespaceURI(const std::string& uri) { SetNamespaceURIRef(InternURI(uri)); }
  void SetPrefix(const std::string& p) { FName = InternName(p, FName->local, FName->uri); }
  // GetPrefix() == prefix and GetNodeName() == qname without copying
  // either: XPath asks them of every attribute it walks.
  bool HasPrefix(std::string_view prefix) const noexcept { return FName->prefix == prefix; }
  bool HasNodeName(std::string_view qname) const noexcept { return FName->qname == qname; }

private:
  friend class TElXMLDOMNamedNodeMap;
  friend class TElXMLDOMElement;
  friend class TElXMLReaders;
  const std::string& Prefix() const noexcept { return FName->prefix; }
  const std::string& LocalName() const noexcept { return FName->local; }
  const std::string& NamespaceURI() const noexcept { return *FName->uri; }
  void SetNamespaceURIRef(const std::string* uri) { FName = InternName(FName->prefix, FName->local, uri); }
  // Makes the text child that FValue stands for. Several threads may read
  // one document at once, so the child is made once, under the arena's
  // readers' lock, and FValue stays for readers that saw the value still held.
  void MakeValueChild() const;
  // Name and namespace in one.
  const TElXMLName* FName;
  TElXMLDOMNamedNodeMap* FOwnerMap = nullptr;
  char FQuoteChar = '"';
  bool FValueSet = false;
  bool FSpecified = true;
  // A value of one text, the usual case, is held here (FValueHeld) in place
  // of that text child: the child is made when a caller asks for the
  // children. Most attributes are only ever read for their value. Cleared
  // after the child is linked, so a reader that sees it clear sees the child.
  std::atomic<bool> FValueHeld{false};
  TElXMLShortText FValue;
};

class TElXMLDOMCharacterData : public TElXMLDOMNode {
public:
  using TElXMLDOMNode::TElXMLDOMNode;
  ~TElXMLDOMCharacterData() override;
  bool GetDataLoaded() const override { return FDataLoaded; }
  std::string GetNodeValue() const override { return FData.Str(); }
  void SetNodeValue(const std::string& value) override {
    FData.Assign(value);
    FDataLoaded = true;
  }
  void UnloadData(uint8_t mask) override;
  // Bit of this kind in load masks: CDATA 0, comment 1, text 2.
  virtual int GetDataKind() const = 0;
  std::string_view GetData() const noexcept { return FData.View(); }
  void SetData(std::string_view d) {
    FData.Assign(d);
    FDataLoaded = true;
  }

protected:
  friend class TElXMLDOMNode;
  friend class TElXMLReaders;
  friend class TElXMLWriters;
  // Data for reading, reloaded when unloaded; true when it was reloaded
  // for the purpose.
  bool EnsureLoaded();
  // Where the data starts in the document's source, for reloading it: only
  // character data can be unloaded, so only it has a position. Kept by the
  // node's arena while its parser stays to read it again.
  int64_t SourcePosition() const noexcept;
  void SetSourcePosition(int64_t position);
  bool FDataLoaded : 1 = true;
  bool FHasSourcePosition : 1 = false;
  TElXMLShortText FData;
};

class TElXMLDOMText : public TElXMLDOMCharacterData {
public:
  using TElXMLDOMCharacterData::TElXMLDOMCharacterData;
  int32_t GetNodeType() const override { return TEXT_NODE; }
  std::string GetLocalName() const override { return "#text"; }
  int GetDataKind() const override { return 2; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMText"; }
  void WriteEscapedText(std::string_view text, TElXMLCanonicalizationMethod mode);
};

class TElXMLDOMCDATASection : public TElXMLDOMText {
public:
  using TElXMLDOMText::TElXMLDOMText;
  int32_t GetNodeType() const override { return CDATA_SECTION_NODE; }
  std::string GetLocalName() const override { return "#CDATA-section"; }
  int GetDataKind() const override { return 0; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMCDATASection"; }
};

class TElXMLDOMComment : public TElXMLDOMCharacterData {
public:
  using TElXMLDOMCharacterData::TElXMLDOMCharacterData;
  int32_t GetNodeType() const override { return COMMENT_NODE; }
  std::string GetLocalName() const override { return "#comment"; }
  int GetDataKind() const override { return 1; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMComment"; }
};

class TElXMLDOMEntityReference : public TElXMLDOMNode {
public:
  using TElXMLDOMNode::TElXMLDOMNode;
  int32_t GetNodeType() const override { return ENTITY_REFERENCE_NODE; }
  std::string GetLocalName() const override { return *FName; }
  std::string GetNodeValue() const override { return *FValue; }
  void SetNodeValue(const std::string& value) override { FValue = InternURI(value); }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMEntityReference"; }
  void SetName(const std::string& n) { FName = InternURI(n); }
  // The text the reference stands for in values: the predefined entities and
  // character references give their character, other names "&name;".
  std::string GetReferencedText() const;
  // Code point of a character reference, or -1.
  int64_t GetCharCode() const;

private:
  const std::string& Value() const noexcept { return *FValue; }
  // Interned as names are: the same few entities recur throughout a text.
  const std::string* FName = TElXMLNodeArena::EmptyURI();
  const std::string* FValue = TElXMLNodeArena::EmptyURI();
};

class TElXMLDOMProcessingInstruction : public TElXMLDOMNode {
public:
  using TElXMLDOMNode::TElXMLDOMNode;
  int32_t GetNodeType() const override { return PROCESSING_INSTRUCTION_NODE; }
  std::string GetLocalName() const override { return FTarget; }
  std::string GetNodeValue() const override { return FData; }
  void SetNodeValue(const std::string& value) override { FData = value; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMProcessingInstruction"; }
  const std::string& GetTarget() const noexcept { return FTarget; }
  const std::string& GetData() const noexcept { return FData; }
  void SetTarget(const std::string& t) { FTarget = t; }
  const std::string& GetTargetSpacing() const noexcept { return FTargetSpacing; }

private:
  friend class TElXMLReaders;
  std::string FTarget, FData, FTargetSpacing;
};

// Live view of the children of one node.
class TElXMLDOMNodeList {
public:
  TElXMLDOMNodeList(TElXMLDOMNode* root, bool ownsRoot);
  ~TElXMLDOMNodeList();
  TElXMLDOMNodeList(const TElXMLDOMNodeList&) = delete;
  TElXMLDOMNodeList& operator=(const TElXMLDOMNodeList&) = delete;
  int32_t GetLength() const;
  TElXMLDOMNode* GetItem(int32_t index) const;
  TElXMLDOMNode* GetFirst() const { return FRoot ? FRoot->GetFirstChild() : nullptr; }
  TElXMLDOMNode* GetNext(TElXMLDOMNode* node) const { return node ? node->GetNextSibling() : nullptr; }

private:
  TElXMLDOMNode* FRoot;
  bool FOwnsRoot;
};

// Ordered, owning list of attribute (or entity, notation) nodes.
class TElXMLDOMNamedNodeMap {
public:
  TElXMLDOMNamedNodeMap(TElXMLDOMDocument* document, TElXMLDOMNode* ownerNode);
  ~TElXMLDOMNamedNodeMap();
  TElXMLDOMNamedNodeMap(const TElXMLDOMNamedNodeMap&) = delete;
  TElXMLDOMNamedNodeMap& operator=(const TElXMLDOMNamedNodeMap&) = delete;
  // A map of a document's node takes its memory from the node's arena (a
  // large document has one for every element with attributes); "delete"
  // gives it back to where it came from.
  static std::unique_ptr<TElXMLDOMNamedNodeMap> MakeIn(TElXMLNodeArena* arena, TElXMLDOMDocument* document,
                                                       TElXMLDOMNode* ownerNode);
  static void operator delete(TElXMLDOMNamedNodeMap* map, std::destroying_delete_t);
  static void operator delete(void* p) { ::operator delete(p); }
  int32_t GetLength() const { return int32_t(FItems.size()); }
  TElXMLDOMNode* GetItem(int32_t index) const;
  void SetItem(int32_t index, TElXMLDOMNode* node);
  TElXMLDOMNode* SetNamedItemNS(TElXMLDOMNode* node);
  void Clear();
  TElXMLDOMNode* GetOwnerNode() const noexcept { return FOwnerNode; }
  TElXMLDOMDocument* GetDocument() const noexcept { return FDocument; }
  // Appends without matching (owned from now on).
  void Append(TElXMLDOMNode* node);
  // Removes and frees the node at index.
  void Delete(int32_t index);

private:
  TElXMLDOMDocument* FDocument;
  TElXMLDOMNode* FOwnerNode;
  std::vector<TElXMLDOMNode*> FItems;
  // Size class of the arena block holding the map, 0 for the heap.
  uint8_t FAllocClass = 0;
};

// Ordered set of node references, owning them or not.
class TElXMLNodeSet {
public:
  explicit TElXMLNodeSet(bool ownsNodes = false) : FOwnsNodes(ownsNodes) {}
  ~TElXMLNodeSet();
  TElXMLNodeSet(const TElXMLNodeSet&) = delete;
  TElXMLNodeSet& operator=(const TElXMLNodeSet&) = delete;
  int32_t Add(TElXMLDOMNode* node);
  void Insert(int32_t index, TElXMLDOMNode* node);
  void Delete(int32_t index);
  int32_t GetCount() const { return int32_t(FNodes.size()); }
  TElXMLDOMNode* GetNode(int32_t index) const;
  bool Contains(TElXMLDOMNode* node) const { return IndexOf(node) >= 0; }
  int32_t IndexOf(TElXMLDOMNode* node) const;
  void Clear();
  bool GetOwnsNodes() const noexcept { return FOwnsNodes; }

private:
  std::vector<TElXMLDOMNode*> FNodes;
  bool FOwnsNodes;
};

class TElXMLDOMDocumentType;

class TElXMLDOMDocument : public TElXMLDOMParentNode {
public:
  TElXMLDOMDocument();
  ~TElXMLDOMDocument() override;
  int32_t GetNodeType() const override { return DOCUMENT_NODE; }
  std::string GetLocalName() const override { return "#document"; }
  bool ReadFromParser(uint8_t loadMask, bool reload) override;
  void WriteToCodec(TElXMLCanonicalizationMethod mode) override;
  const char* ClassName() const noexcept override { return "TElXMLDOMDocument"; }
  TElXMLDOMNode* CloneNodeTo(bool deep, TElXMLDOMDocument* document) override;

  virtual TElXMLDOMElement* CreateElement(const std::string& qname);
  virtual TElXMLDOMAttr* CreateAttribute(const std::string& qname);
  virtual TElXMLDOMElement* CreateElementNS(const std::string& namespaceURI, const std::string& qname);
  virtual TElXMLDOMAttr* CreateAttributeNS(const std::string& namespaceURI, const std::string& qname);
  virtual TElXMLDOMCDATASection* CreateCDATASection(const std::string& data);
  virtual TElXMLDOMProcessingInstruction* CreateProcessingInstruction(const std::string& target,
                                                                      const std::string& data);
  virtual TElXMLDOMEntityReference* CreateEntityReference(const std::string& name);
  TElXMLDOMText* CreateTextNode(const std::string& data);
  TElXMLDOMComment* CreateComment(const std::string& data);

  TElXMLDOMElement* GetDocumentElement() const;
  TElXMLDOMDocumentType* GetDocType() const;
  std::unique_ptr<TElXMLDOMDocument> CloneDocument();
  std::string GetEntityValue(const std::string& name) const;

  void LoadFromStream(TElStream& stream);
  void LoadFromStreamEx(TElStream& stream, const std::string& encoding, bool normalise);
  bool LoadFromStreamLazy(TElStream& stream, uint8_t loadMask, const std::string& encoding, bool normalise);
  // Convenience: the whole document from bytes.
  void LoadFromBytes(ByteSpan bytes);
  void SaveToStream(TElStream& stream);
  void SaveToStreamEx(TElStream& stream, TElXMLCanonicalizationMethod mode, const std::string& encoding);
  void SaveToStreamWithCodec(TElStream& stream, TElXMLCanonicalizationMethod mode, TElXMLCodec* codec);
  ByteArray SaveToBytes(const std::string& encoding = "");

  const std::string& GetXMLVersion() const noexcept { return FVersion; }
  void SetXMLVersion(const std::string& v) { FVersion = v; }
  const std::string& GetEncoding() const noexcept { return FEncoding; }
  void SetEncoding(const std::string& v) { FEncoding = v; }
  int32_t GetStandalone() const noexcept { return FStandalone; }
  void SetStandalone(int32_t v) noexcept { FStandalone = v; }
  bool GetWriteBOM() const noexcept { return FWriteBOM; }
  void SetWriteBOM(bool v) noexcept { FWriteBOM = v; }
  TElXMLCodec* GetCodec() const noexcept { return FCodec.get(); }
  TElXMLParser* GetParser() const noexcept { return FParser.get(); }
  TElXMLNamespaceMap* GetNamespaceMap();
  TElXMLDOMAttr* GetXMLNamespaceAttr() const noexcept { return FXMLAttr.get(); }

  // Codec and parser as the parser and loaders install them.
  void SetCodec(std::unique_ptr<TElXMLCodec> codec);
  std::unique_ptr<TElXMLCodec> ReleaseCodec();
  TElXMLParser* EnsureParser();
  void FreeParserAndCodec();

private:
  friend class TElXMLReaders;
  friend class TElXMLDOMNode;
  void ParseStartUp();
  // Reads the document from stream with a parser of its own; parserStays
  // when the parser is kept to read unloaded data again.
  bool ReadWhole(TElStream& stream, uint8_t mask, const std::string& encoding, bool normalise, bool parserStays);
  // Declared first: released after every member node is gone.
  struct ArenaRef {
    TElXMLNodeArena* arena;
    ArenaRef();
    ~ArenaRef();
    ArenaRef(const ArenaRef&) = delete;
    ArenaRef& operator=(const ArenaRef&) = delete;
  } FArena;
  std::string FVersion = "1.0";
  std::string FEncoding;
  int32_t FStandalone = -1;
  std::unique_ptr<TElXMLCodec> FCodec;
  std::unique_ptr<TElXMLParser> FParser;
  bool FWriteBOM = true;
  std::unique_ptr<TElXMLNamespaceMap> FNamespaceMap;
  std::unique_ptr<TElXMLDOMAttr> FXMLAttr;
};

inline TElXMLParser* TElXMLDOMNode::DocParser() const {
  TElXMLDOMDocument* d = GetOwnerDocument();
  return d ? d->GetParser() : nullptr;
}

inline int32_t TElXMLDOMElement::AttrCount() const noexcept { return FAttributes ? FAttributes->GetLength() : 0; }
inline TElXMLDOMAttr* TElXMLDOMElement::Attr(int32_t i) const noexcept {
  return static_cast<TElXMLDOMAttr*>(FAttributes->GetItem(i));
}

// The codec this thread's writers write to while the object lives: each
// call that writes into a codec of its own installs it here, so that calls
// on other threads, even over one document, never share writer state.
class TElXMLWriteTarget {
public:
  explicit TElXMLWriteTarget(TElXMLCodec* codec) noexcept;
  ~TElXMLWriteTarget();
  TElXMLWriteTarget(const TElXMLWriteTarget&) = delete;
  TElXMLWriteTarget& operator=(const TElXMLWriteTarget&) = delete;
  static TElXMLCodec* Current() noexcept;

private:
  TElXMLCodec* FPrevious;
};

// The node written plainly (xcmNone) or minimally canonicalised, an element
// with the namespace declarations its names need, from a copy of its own:
// the document is only read.
std::string WriteDetachedXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode);

// Text of all descendants (text, CDATA and references).
std::string GetTextContent(TElXMLDOMNode* node);

// Number of attributes of a node, for reading them one by one through
// GetAttributes(): unlike GetAttributes() alone it makes no empty map for an
// element that has none (most elements have none).
inline int32_t AttributeCount(TElXMLDOMNode* node) {
  return node->HasAttributes() ? node->GetAttributes()->GetLength() : 0;
}

}  // namespace ovik
