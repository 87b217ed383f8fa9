// Canonical XML: one walk over the tree that writes what the node set keeps,
// with the namespace and xml-attribute bookkeeping of the three recommendations.
#include "xml/core/xml_c14n.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "rtl/text.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_parser.h"

namespace ovik {

// Names compared as views: the comparison with a literal compiles inline.
using namespace std::string_view_literals;

namespace {

bool IsExclusive(TElXMLCanonicalizationMethod m) { return m == xcmExclCanon || m == xcmExclCanonComment; }
bool WithComments(TElXMLCanonicalizationMethod m) {
  return m == xcmCanonComment || m == xcmExclCanonComment || m == xcmCanonComment_v1_1;
}
bool IsVersion11(TElXMLCanonicalizationMethod m) { return m == xcmCanon_v1_1 || m == xcmCanonComment_v1_1; }

void EscapeText(std::string& out, std::string_view s) {
  // Runs without a character to escape go over whole: text is mostly such.
  const char* p = s.data();
  size_t from = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const char* with;
    switch (p[i]) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case '\r': with = "&#xD;"; break;
      default: continue;
    }
    out.append(p + from, i - from);
    out += with;
    from = i + 1;
  }
  out.append(p + from, s.size() - from);
}

void EscapeAttr(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.push_back(c);
    }
  }
}

bool IsNamespaceDecl(const TElXMLDOMNode* a) { return a->GetPrefix() == "xmlns"sv; }

struct OutAttr {
  std::string uri, local, qname, value;
};

// Everything visible: the subtree mode.
class TAllNodes : public TElXMLC14NNodeFilter {
public:
  bool IncludesNode(const TElXMLDOMNode*) const override { return true; }
  bool IncludesNamespace(const TElXMLDOMElement*, const std::string&) const override { return true; }
};

// A declaration in scope: the prefix and the namespace it binds.
struct NsBinding {
  std::string prefix, uri;
};

class TC14NWriter {
public:
  TC14NWriter(TElXMLCanonicalizationMethod mode, const TElXMLC14NNodeFilter* filter, const std::string& prefixList)
      : FExclusive(IsExclusive(mode)), FComments(WithComments(mode)), FV11(IsVersion11(mode)), FFilter(filter) {
    if (FExclusive) FInclusive = ParseInclusivePrefixList(prefixList);
  }

  // Pieces go to sink as they grow past a threshold; the functions below
  // then return what is left.
  void SetSink(const TElXMLCanonicalSink* sink) noexcept { FSink = sink; }

  std::string Document(TElXMLDOMDocument* doc) {
    FDoc = doc;
    WriteDocumentChildren(doc);
    Flush(true);
    return std::move(FOut);
  }

  // An element with the chain above it (context for its parent) hidden.
  std::string Subtree(TElXMLDOMElement* e, TElXMLDOMNode* context) {
    FDoc = e->GetOwnerDocument();
    FApex = e;
    FApexParent = context ? context : e->GetParentNode();
    // Declarations of the hidden ancestors, outermost first.
    std::vector<TElXMLDOMElement*> chain;
    for (TElXMLDOMNode* n = FApexParent; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode())
      chain.push_back(static_cast<TElXMLDOMElement*>(n));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) PushDeclarations(*it);
    if (FApexParent && FApexParent->GetNodeType() == DOCUMENT_NODE)
      WriteDocumentChildren(static_cast<TElXMLDOMDocument*>(FApexParent), e);
    else
      Node(e, false, false);
    Flush(true);
    return std::move(FOut);
  }

  std::string Single(TElXMLDOMNode* n) {
    FDoc = n->GetOwnerDocument();
    if (n->GetNodeType() == ATTRIBUTE_NODE) {
      FOut += ' ';
      FOut += n->GetNodeName();
      FOut += "=\"";
      EscapeAttr(FOut, n->GetNodeValue());
      FOut += '"';
    } else {
      Node(n, false, true);
    }
    Flush(true);
    return std::move(FOut);
  }

private:
  struct DepthGuard {
    explicit DepthGuard(int32_t& d) : depth(d) {
      if (++depth > XMLMaxNestingDepth) {
        depth--;
        throw EElXMLError(SXMLInvalidNodeCode, "XML tree too deep to canonicalise");
      }
    }
    ~DepthGuard() { depth--; }
    int32_t& depth;
  };

  bool Visible(const TElXMLDOMNode* n, bool forced) const { return forced || FFilter->IncludesNode(n); }

  // Only ever called after a whole element: the one look back at the
  // output (a document-level comment or instruction that wrote nothing)
  // never spans an element.
  void Flush(bool all) {
    if (!FSink || FOut.empty() || (!all && FOut.size() < kPiece)) return;
    (*FSink)(FOut);
    FOut.clear();
  }

  // Parent for the bookkeeping: the apex has the context in its place.
  TElXMLDOMNode* ParentOf(const TElXMLDOMNode* n) const {
    return n == FApex ? FApexParent : n->GetParentNode();
  }

  void PushDeclarations(TElXMLDOMElement* e) {
    const int32_t count = AttributeCount(e);
    for (int32_t i = 0; i < count; i++) {
      TElXMLDOMNode* a = e->GetAttributes()->GetItem(i);
      if (IsNamespaceDecl(a)) FScope.push_back({a->GetLocalName(), a->GetNodeValue()});
    }
    // A node made in memory may name a namespace no attribute declares; the
    // serializer declares it, so the canonical form does too.
    auto fix = [this](const std::string& prefix, const std::string& uri) {
      if (prefix == "xml"sv || prefix == "xmlns"sv) return;
      const NsBinding* bound = FindScope(prefix);
      if (bound ? bound->uri != uri : !uri.empty()) FScope.push_back({prefix, uri});
    };
    fix(e->GetPrefix(), e->GetNamespaceURI());
    for (int32_t i = 0; i < count; i++) {
      TElXMLDOMNode* a = e->GetAttributes()->GetItem(i);
      if (!IsNamespaceDecl(a) && !a->GetPrefix().empty()) fix(a->GetPrefix(), a->GetNamespaceURI());
    }
  }

  const NsBinding* FindScope(const std::string& prefix) const {
    for (auto it = FScope.rbegin(); it != FScope.rend(); ++it)
      if (it->prefix == prefix) return &*it;
    return nullptr;
  }

  // Whether a namespace node (prefix, uri) needs no declaration because
  // the nearest output ancestor has the same one in the set; an undeclared
  // default counts as in effect unless a default with a value is. The
  // default namespace is looked up through every output ancestor.
  bool InEffect(const std::string& prefix, const std::string& uri) const {
    const bool emptyNs = prefix.empty() && uri.empty();
    const size_t start = emptyNs ? 0 : FPrevStart;
    for (size_t i = FStack.size(); i > start; --i)
      if (PrefixOf(FStack[i - 1]) == prefix) return UriOf(FStack[i - 1]) == uri;
    return emptyNs;
  }

  // The exclusive form looks through every output ancestor, and a binding
  // found there counts only when its namespace node was in the set.
  bool InEffectExclusive(const std::string& prefix, const std::string& uri) const {
    for (size_t i = FStack.size(); i > 0; --i)
      if (PrefixOf(FStack[i - 1]) == prefix) return UriOf(FStack[i - 1]) == uri && FStack[i - 1].inSet;
    return prefix.empty() && uri.empty();
  }

  // Whether the set holds the namespace node; an undeclared default
  // (xmlns="") counts as a namespace node with an empty value, as in libxml2.
  bool NamespaceInSet(TElXMLDOMElement* e, const std::string& prefix, const std::string& uri, bool forced) const {
    if (forced || FFilter == &FAll) return true;
    return (!uri.empty() || prefix.empty()) && FFilter->IncludesNamespace(e, prefix);
  }

  bool IsInclusivePrefix(const std::string& p) const {
    return std::find(FInclusive.begin(), FInclusive.end(), p) != FInclusive.end();
  }

  void WriteDocumentChildren(TElXMLDOMDocument* doc, TElXMLDOMElement* only = nullptr) {
    TElXMLDOMElement* root = doc->GetDocumentElement();
    bool afterRoot = false;
    for (TElXMLDOMNode* c = doc->GetFirstChild(); c; c = c->GetNextSibling()) {
      int32_t t = c->GetNodeType();
      if (t == ELEMENT_NODE) {
        if (!only || c == only) Node(c, true, false);
        if (c == root) afterRoot = true;
        continue;
      }
      if (t != COMMENT_NODE && t != PROCESSING_INSTRUCTION_NODE) continue;
      if (t == COMMENT_NODE && !FComments) continue;
      if (!Visible(c, false)) continue;
      size_t mark = FOut.size();
      if (afterRoot) FOut += '\n';
      Node(c, true, true);
      if (FOut.size() == mark + (afterRoot ? 1 : 0)) {
        FOut.resize(mark);
        continue;
      }
      if (!afterRoot && root) FOut += '\n';
    }
  }

  void Node(TElXMLDOMNode* n, bool parentVisible, bool forced) {
    switch (n->GetNodeType()) {
      case ELEMENT_NODE:
        Element(static_cast<TElXMLDOMElement*>(n), parentVisible, forced);
        break;
      case TEXT_NODE:
      case CDATA_SECTION_NODE:
        if (Visible(n, forced)) {
          auto* t = static_cast<TElXMLDOMCharacterData*>(n);
          bool reload = !t->GetDataLoaded();
          if (reload) t->ReloadData(7);
          EscapeText(FOut, t->GetData());
          if (reload) t->UnloadData(7);
        }
        break;
      case ENTITY_REFERENCE_NODE:
        EntityReference(static_cast<TElXMLDOMEntityReference*>(n), parentVisible, forced);
        break;
      case COMMENT_NODE:
        if (FComments && Visible(n, forced)) {
          auto* c = static_cast<TElXMLDOMCharacterData*>(n);
          bool reload = !c->GetDataLoaded();
          if (reload) c->ReloadData(7);
          FOut += "<!--" + c->GetNodeValue() + "-->";
          if (reload) c->UnloadData(7);
        }
        break;
      case PROCESSING_INSTRUCTION_NODE:
        if (Visible(n, forced)) {
          auto* pi = static_cast<TElXMLDOMProcessingInstruction*>(n);
          FOut += "<?" + pi->GetTarget();
          if (!pi->GetData().empty()) FOut += " " + pi->GetData();
          FOut += "?>";
        }
        break;
      case DOCUMENT_NODE:
        WriteDocumentChildren(static_cast<TElXMLDOMDocument*>(n));
        break;
      default:
        break;
    }
  }

  // Character and predefined references are text; a declared entity is
  // replaced by its replacement text, parsed when it holds markup.
  void EntityReference(TElXMLDOMEntityReference* r, bool parentVisible, bool forced) {
    bool visible = Visible(r, forced);
    std::string name = r->GetNodeValue();
    std::string text = r->GetReferencedText();
    bool general = text.size() > 1 && text[0] == '&';
    if (!general) {
      if (visible) EscapeText(FOut, text);
      return;
    }
    std::string value = FDoc ? FDoc->GetEntityValue(name) : std::string();
    if (value.find_first_of("<&") == std::string::npos) {
      if (visible) EscapeText(FOut, value);
      return;
    }
    DepthGuard guard(FDepth);
    // The replacement text is read in the namespace scope of the reference.
    std::unique_ptr<TElXMLDOMElement> holder(FDoc->CreateElement("entity-content"));
    std::vector<std::string> seen;
    for (auto it = FScope.rbegin(); it != FScope.rend(); ++it) {
      if (std::find(seen.begin(), seen.end(), it->prefix) != seen.end()) continue;
      seen.push_back(it->prefix);
      if (it->prefix.empty() && it->uri.empty()) continue;
      holder->SetAttributeNS("", it->prefix.empty() ? std::string("xmlns") : "xmlns:" + it->prefix, it->uri);
    }
    holder->SetInnerXML(value);
    for (TElXMLDOMNode* c = holder->GetFirstChild(); c; c = c->GetNextSibling())
      Node(c, parentVisible, visible);
  }

  // The namespace and attribute axes are written for an element outside
  // the set too, where the element would stand, as the processing model
  // of a document subset has it.
  void Element(TElXMLDOMElement* e, bool parentVisible, bool forced) {
    DepthGuard guard(FDepth);
    const size_t scopeMark = FScope.size(), stackMark = FStack.size();
    const size_t prevStart = FPrevStart, prevEnd = FPrevEnd;
    PushDeclarations(e);
    const bool visible = Visible(e, forced);
    std::vector<OutAttr> attrs;
    const int32_t count = AttributeCount(e);
    for (int32_t i = 0; i < count; i++) {
      TElXMLDOMNode* a = e->GetAttributes()->GetItem(i);
      if (IsNamespaceDecl(a) || !Visible(a, forced)) continue;
      attrs.push_back({a->GetNamespaceURI(), a->GetLocalName(), a->GetNodeName(), a->GetNodeValue()});
    }
    if (visible && !FExclusive && !parentVisible) InheritXMLAttributes(e, attrs);
    if (visible) FOut += "<" + e->GetNodeName();
    std::vector<NsBinding> decls =
        FExclusive ? ExclusiveDeclarations(e, visible, forced, attrs) : InclusiveDeclarations(e, visible, forced);
    std::sort(decls.begin(), decls.end(), [](const NsBinding& x, const NsBinding& y) { return x.prefix < y.prefix; });
    for (const NsBinding& d : decls) {
      FOut += d.prefix.empty() ? std::string(" xmlns=\"") : " xmlns:" + d.prefix + "=\"";
      EscapeAttr(FOut, d.uri);
      FOut += '"';
    }
    if (visible) {
      FPrevStart = FPrevEnd;
      FPrevEnd = FStack.size();
    }
    WriteAttributes(attrs);
    if (visible) FOut += ">";
    for (TElXMLDOMNode* c = e->GetFirstChild(); c; c = c->GetNextSibling()) Node(c, visible, forced);
    if (visible) FOut += "</" + e->GetNodeName() + ">";
    FScope.resize(scopeMark);
    FStack.resize(stackMark);
    FPrevStart = prevStart;
    FPrevEnd = prevEnd;
    Flush(false);
  }

  void WriteAttributes(std::vector<OutAttr>& attrs) {
    std::sort(attrs.begin(), attrs.end(), [](const OutAttr& x, const OutAttr& y) {
      return x.uri != y.uri ? x.uri < y.uri : x.local < y.local;
    });
    for (const OutAttr& a : attrs) {
      FOut += " " + a.qname + "=\"";
      EscapeAttr(FOut, a.value);
      FOut += '"';
    }
  }

  // Every namespace node of the element in the set whose binding the
  // nearest output ancestor's namespace nodes in the set do not already
  // give; xmlns="" when the element is output without a default namespace
  // node while one with a value is in effect.
  std::vector<NsBinding> InclusiveDeclarations(TElXMLDOMElement* e, bool visible, bool forced) {
    std::vector<NsBinding> out;
    bool hasDefault = false;
    ForEachBinding([&](size_t index) {
      const NsBinding& b = FScope[index];
      if (!NamespaceInSet(e, b.prefix, b.uri, forced)) return;
      const bool done = InEffect(b.prefix, b.uri);
      if (visible) FStack.push_back({index, true});
      if (!done) out.push_back(b);
      if (b.prefix.empty()) hasDefault = true;
    });
    if (visible && !hasDefault && !InEffect("", "")) out.push_back({"", ""});
    return out;
  }

  // The namespace nodes the element and its attributes use, and those of
  // the InclusiveNamespaces prefixes treated as the inclusive form treats
  // them, unless already in effect.
  std::vector<NsBinding> ExclusiveDeclarations(TElXMLDOMElement* e, bool visible, bool forced,
                                               const std::vector<OutAttr>& attrs) {
    std::vector<NsBinding> out;
    bool hasDefault = false, usesNoNamespace = false, defaultListed = false;
    for (const std::string& p : FInclusive) {
      if (p.empty()) defaultListed = true;
      const NsBinding* b = FindScope(p);
      if (!b || p == "xml"sv || (b->uri.empty() && !p.empty()) || !NamespaceInSet(e, p, b->uri, forced)) continue;
      const bool done = InEffect(p, b->uri);
      if (visible) FStack.push_back({IndexOf(b), true});
      if (!done) out.push_back(*b);
      if (p.empty()) hasDefault = true;
    }
    const std::string& prefix = e->GetPrefix();
    const NsBinding* own = FindScope(prefix);
    if (e->GetNamespaceURI().empty()) usesNoNamespace = true;
    if (own && prefix != "xml"sv && (!own->uri.empty() || prefix.empty())) {
      const bool inSet = NamespaceInSet(e, prefix, own->uri, forced);
      if (visible && inSet && !InEffectExclusive(prefix, own->uri)) out.push_back(*own);
      if (visible) FStack.push_back({IndexOf(own), inSet});
      if (prefix.empty()) hasDefault = true;
    }
    // A visible attribute brings its namespace along, as libxml2 has it.
    for (const OutAttr& a : attrs) {
      const std::string p = GetQNamePrefix(a.qname);
      if (p.empty() || p == "xml"sv) continue;
      const NsBinding* b = FindScope(p);
      if (!b) continue;
      const bool done = InEffectExclusive(p, b->uri);
      FStack.push_back({IndexOf(b), NamespaceInSet(e, p, b->uri, forced)});
      if (!done && visible) out.push_back(*b);
    }
    if (visible && !hasDefault) {
      if (usesNoNamespace && !defaultListed ? !InEffectExclusive("", "") : defaultListed && !InEffect("", ""))
        out.push_back({"", ""});
    }
    // A prefix two sources bring is declared once.
    std::sort(out.begin(), out.end(), [](const NsBinding& x, const NsBinding& y) { return x.prefix < y.prefix; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const NsBinding& x, const NsBinding& y) { return x.prefix == y.prefix; }),
              out.end());
    return out;
  }

  // The nearest binding of each prefix in scope but xml's, innermost
  // first, by its index in FScope.
  template <class F>
  void ForEachBinding(F f) {
    FSeen.clear();
    for (size_t i = FScope.size(); i > 0; --i) {
      const std::string& prefix = FScope[i - 1].prefix;
      bool dup = false;
      for (size_t j : FSeen) dup = dup || FScope[j].prefix == prefix;
      if (dup) continue;
      FSeen.push_back(i - 1);
      if (prefix != "xml"sv) f(i - 1);
    }
  }

  size_t IndexOf(const NsBinding* b) const { return size_t(b - FScope.data()); }

  static bool HasXMLAttr(const std::vector<OutAttr>& attrs, const std::string& local) {
    for (const OutAttr& a : attrs)
      if (a.uri == XMLNamespaceURI && a.local == local) return true;
    return false;
  }

  // The xml attributes an element whose parent is not output takes from its
  // ancestors: in 1.0 every one, nearest first; in 1.1 xml:lang and
  // xml:space from the omitted ancestors, xml:base joined over them, and
  // never xml:id.
  void InheritXMLAttributes(TElXMLDOMElement* e, std::vector<OutAttr>& attrs) {
    std::vector<TElXMLDOMElement*> hidden;
    for (TElXMLDOMNode* n = ParentOf(e); n && n->GetNodeType() == ELEMENT_NODE; n = ParentOf(n)) {
      // 1.1 takes only what the omitted ancestors hold; nothing above the
      // apex of a subtree is output.
      if (FV11 && FFilter != &FAll && FFilter->IncludesNode(n)) break;
      hidden.push_back(static_cast<TElXMLDOMElement*>(n));
    }
    if (!FV11) {
      for (TElXMLDOMElement* a : hidden) {
        const int32_t count = AttributeCount(a);
        for (int32_t i = 0; i < count; i++) {
          TElXMLDOMNode* x = a->GetAttributes()->GetItem(i);
          if (x->GetNamespaceURI() != XMLNamespaceURI || HasXMLAttr(attrs, x->GetLocalName())) continue;
          attrs.push_back({XMLNamespaceURI, x->GetLocalName(), x->GetNodeName(), x->GetNodeValue()});
        }
      }
      return;
    }
    for (const char* local : {"lang", "space"}) {
      if (HasXMLAttr(attrs, local)) continue;
      for (TElXMLDOMElement* a : hidden) {
        TElXMLDOMAttr* x = FindXMLAttr(a, local);
        if (!x) continue;
        attrs.push_back({XMLNamespaceURI, local, x->GetNodeName(), x->GetNodeValue()});
        break;
      }
    }
    // xml:base: the values from the outermost omitted ancestor down to the
    // element's own, each resolved against the one before.
    std::string base;
    bool any = false;
    for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) {
      TElXMLDOMAttr* x = FindXMLAttr(*it, "base");
      if (!x) continue;
      base = any ? JoinURIReferences(base, x->GetNodeValue()) : x->GetNodeValue();
      any = true;
    }
    if (!any) return;
    for (OutAttr& a : attrs) {
      if (a.uri == XMLNamespaceURI && a.local == "base") {
        a.value = JoinURIReferences(base, a.value);
        return;
      }
    }
    // The element's own xml:base takes part in the fixup whether or not the
    // set holds it (libxml2 and xmlsec1 join it the same way).
    if (TElXMLDOMAttr* own = FindXMLAttr(e, "base")) base = JoinURIReferences(base, own->GetNodeValue());
    if (!base.empty()) attrs.push_back({XMLNamespaceURI, "base", "xml:base", base});
  }

  static TElXMLDOMAttr* FindXMLAttr(TElXMLDOMElement* e, const std::string& local) {
    const int32_t count = AttributeCount(e);
    for (int32_t i = 0; i < count; i++) {
      TElXMLDOMNode* x = e->GetAttributes()->GetItem(i);
      if (x->GetNamespaceURI() == XMLNamespaceURI && x->GetLocalName() == local) return static_cast<TElXMLDOMAttr*>(x);
    }
    return nullptr;
  }

public:
  // The subtree modes use the shared filter that keeps everything.
  void UseAll() { FFilter = &FAll; }

private:
  bool FExclusive, FComments, FV11;
  const TElXMLC14NNodeFilter* FFilter;
  TAllNodes FAll;
  std::vector<std::string> FInclusive;
  TElXMLDOMDocument* FDoc = nullptr;
  TElXMLDOMNode* FApex = nullptr;
  TElXMLDOMNode* FApexParent = nullptr;
  std::vector<NsBinding> FScope;
  // The namespace nodes of the output elements open now, outermost first;
  // those of the nearest output ancestor start at FPrevStart, those of the
  // element being written at FPrevEnd.
  struct NsNode {
    size_t binding;  // in FScope, which holds it for as long as the node is here
    bool inSet;
  };
  const std::string& PrefixOf(const NsNode& n) const { return FScope[n.binding].prefix; }
  const std::string& UriOf(const NsNode& n) const { return FScope[n.binding].uri; }
  std::vector<NsNode> FStack;
  std::vector<size_t> FSeen;
  size_t FPrevStart = 0, FPrevEnd = 0;
  std::string FOut;
  int32_t FDepth = 0;
  static constexpr size_t kPiece = 1 << 16;
  const TElXMLCanonicalSink* FSink = nullptr;
};

std::string Canonicalise(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode, const std::string& prefixList,
                         TElXMLDOMNode* context, const TElXMLCanonicalSink* sink = nullptr) {
  if (!node) throw EElXMLError(SXMLNoNodeCode, SXMLNoNode);
  if (mode == xcmNone || mode == xcmMinCanon) return WriteDetachedXML(node, mode);
  TC14NWriter w(mode, nullptr, prefixList);
  w.UseAll();
  w.SetSink(sink);
  switch (node->GetNodeType()) {
    case DOCUMENT_NODE:
      return w.Document(static_cast<TElXMLDOMDocument*>(node));
    case ELEMENT_NODE:
      return w.Subtree(static_cast<TElXMLDOMElement*>(node), context);
    default:
      return w.Single(node);
  }
}

}  // namespace

std::vector<std::string> ParseInclusivePrefixList(const std::string& prefixList) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < prefixList.size()) {
    while (i < prefixList.size() && uint8_t(prefixList[i]) <= 0x20) i++;
    size_t j = i;
    while (j < prefixList.size() && uint8_t(prefixList[j]) > 0x20) j++;
    if (j > i) {
      std::string p = prefixList.substr(i, j - i);
      if (p == "#default") p.clear();
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
    i = j;
  }
  return out;
}

std::string GetCanonicalXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode) {
  return Canonicalise(node, mode, "", nullptr);
}

std::string GetCanonicalXMLWithContext(TElXMLDOMElement* element, TElXMLCanonicalizationMethod mode,
                                       TElXMLDOMNode* context) {
  return Canonicalise(element, mode, "", context);
}

std::string GetExclusiveCanonicalXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode,
                                     const std::string& prefixList) {
  return Canonicalise(node, mode, prefixList, nullptr);
}

std::string GetExclusiveCanonicalXMLWithContext(TElXMLDOMElement* element, TElXMLCanonicalizationMethod mode,
                                                const std::string& prefixList, TElXMLDOMNode* context) {
  return Canonicalise(element, mode, prefixList, context);
}

std::string GetCanonicalXMLOfNodeSet(TElXMLDOMDocument* document, const TElXMLC14NNodeFilter& filter,
                                     TElXMLCanonicalizationMethod mode, const std::string& prefixList) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  if (mode == xcmNone || mode == xcmMinCanon)
    throw EElXMLError(SXMLBadCanonMethodCode, "A node set has no plain or minimal form");
  TC14NWriter w(mode, &filter, prefixList);
  return w.Document(document);
}

std::string GetCanonicalXMLOfSubtreeSet(TElXMLDOMElement* element, TElXMLDOMNode* context,
                                        const TElXMLC14NNodeFilter& filter, TElXMLCanonicalizationMethod mode,
                                        const std::string& prefixList) {
  if (!element) throw EElXMLError(SXMLNoElementCode, SXMLNoElement);
  if (mode == xcmNone || mode == xcmMinCanon)
    throw EElXMLError(SXMLBadCanonMethodCode, "A node set has no plain or minimal form");
  TC14NWriter w(mode, &filter, prefixList);
  return w.Subtree(element, context);
}

void WriteCanonicalXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode, const std::string& prefixList,
                       TElXMLDOMNode* context, const TElXMLCanonicalSink& sink) {
  // Only a whole element has a context; others are written as they stand.
  if (node && node->GetNodeType() != ELEMENT_NODE) context = nullptr;
  std::string rest = Canonicalise(node, mode, prefixList, context, &sink);
  if (!rest.empty()) sink(rest);
}

void WriteCanonicalXMLOfNodeSet(TElXMLDOMDocument* document, const TElXMLC14NNodeFilter& filter,
                                TElXMLCanonicalizationMethod mode, const std::string& prefixList,
                                const TElXMLCanonicalSink& sink) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  if (mode == xcmNone || mode == xcmMinCanon)
    throw EElXMLError(SXMLBadCanonMethodCode, "A node set has no plain or minimal form");
  TC14NWriter w(mode, &filter, prefixList);
  w.SetSink(&sink);
  w.Document(document);
}

void WriteCanonicalXMLOfSubtreeSet(TElXMLDOMElement* element, TElXMLDOMNode* context,
                                   const TElXMLC14NNodeFilter& filter, TElXMLCanonicalizationMethod mode,
                                   const std::string& prefixList, const TElXMLCanonicalSink& sink) {
  if (!element) throw EElXMLError(SXMLNoElementCode, SXMLNoElement);
  if (mode == xcmNone || mode == xcmMinCanon)
    throw EElXMLError(SXMLBadCanonMethodCode, "A node set has no plain or minimal form");
  TC14NWriter w(mode, &filter, prefixList);
  w.SetSink(&sink);
  w.Subtree(element, context);
}

}  // namespace ovik
