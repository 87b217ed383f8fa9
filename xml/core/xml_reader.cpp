// Node readers and document loading.
#include "xml/core/xml_reader.h"

#include <string_view>
#include <unordered_set>

#include "rtl/text.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_dtd.h"
#include "xml/core/xml_parser.h"

namespace ovik {

// Names compared as views: the comparison with a literal compiles inline.
using namespace std::string_view_literals;

// Static helpers that let the readers set node fields directly, bypassing the checks of the public
// DOM methods. Callers must keep the invariants themselves: sibling links, indexes and parents
// have to agree.
class TElXMLReaders {
public:
  // Links a child read from text at the end of parent (no checks, no
  // namespace update: the reader resolves names itself).
  static void Link(TElXMLDOMNode* node, TElXMLDOMNode* c) {
    TElXMLDOMParentNode* parent = node->AsParentNode();
    if (!parent) node->SetFirstChild(c);  // raises: the kind holds no children
    TElXMLDOMNode* last = parent->FLastChild;
    // FIndex counts siblings from 0 and continues from the last child, so the third child linked
    // gets 2 without walking the list.
    if (last) {
      last->FNextSibling = c;
      c->FPreviousSibling = last;
      c->FIndex = last->FIndex + 1;
    } else {
      parent->FFirstChild = c;
      c->FIndex = 0;
    }
    parent->FLastChild = c;
    c->FParentNode = parent;
  }
  static void Unlink(TElXMLDOMNode* parent, TElXMLDOMNode* c) { parent->DetachChild(c); }
  static void SetSource(TElXMLDOMCharacterData* n, int64_t pos) { n->SetSourcePosition(pos); }
  static void SetTargetSpacing(TElXMLDOMProcessingInstruction* pi, std::string s, std::string target,
                               std::string data);
  static void AddAttribute(TElXMLDOMElement* e, TElXMLDOMAttr* a) {
    // AttributesToWrite has to run first, since FAttributes is used right after it. FIndex is
    // taken before Append, so the first attribute gets 0. The map takes the attribute over;
    // callers release their holder to it.
    a->FOwnerMap = e->AttributesToWrite();
    a->FIndex = e->FAttributes->GetLength();
    e->FAttributes->Append(a);
  }
  static void ReadCharData(TElXMLParser& p, TElXMLDOMCharacterData* n, std::string& out, bool attr, char quote);
  // The namespace prefix stands for at e, interned: LookupNamespaceURI
  // without building texts on the way.
  static const std::string* NamespaceOf(const TElXMLDOMElement* e, std::string_view prefix);
  // Names are qualified names, prefixes are bound, and the reserved
  // prefixes and namespaces keep their meaning.
  static void CheckNamespaces(TElXMLParser& p, const TElXMLDOMElement* e, const std::string& qname);
};

namespace {
// Counts nested elements for as long as it lives. The element reader holds one while it reads its
// content, so the recursion through XMLReadContent is limited to XMLMaxNestingDepth.
struct DepthGuard {
  TElXMLParser& p;
  explicit DepthGuard(TElXMLParser& parser) : p(parser) {
    if (++p.FDepth > XMLMaxNestingDepth) {
      // The destructor does not run for an object whose constructor throws, so the count is taken
      // back here before raising.
      p.FDepth--;
      p.RaiseError("TElXMLDOMElement: elements nested too deeply");
    }
  }
  ~DepthGuard() { p.FDepth--; }
};

// Setting bit 0x20 folds ASCII capitals: 'X' is 0x58 and becomes 0x78, 'x'. The length test lets
// targets such as "xml-stylesheet" pass.
bool IsReservedXMLTarget(const std::string& t) {
  return t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l';
}
}  // namespace

void TElXMLReaders::SetTargetSpacing(TElXMLDOMProcessingInstruction* pi, std::string s, std::string target,
                                     std::string data) {
  pi->FTargetSpacing = std::move(s);
  pi->FTarget = std::move(target);
  pi->FData = std::move(data);
}

// Character data up to the stop characters of the context. Attribute text
// has its literal TAB, LF and CR mapped to spaces (attribute-value
// normalisation); character references are separate nodes and keep theirs.
namespace {

// Bytes the ASCII run of ReadCharData stops at: bit 0 in text, bit 1 in an
// attribute value quoted with '"', bit 2 with '\''.
struct TCharDataStops {
  uint8_t v[256];
  constexpr TCharDataStops() : v() {
    for (int b = 0; b < 256; b++) {
      // Non-ASCII bytes stop the run in every context because they need decoding, '<' and '&'
      // because they end character data.
      bool common = b >= 0x80 || b == '<' || b == '&';
      bool control = b < 0x20;
      // In text, TAB and LF may stay in the run, but CR stops it so that NextChar can fold line
      // ends. In attributes every control character stops it, since TAB, LF and CR turn into
      // spaces. LF thus gets 6, CR and '<' get 7, '"' gets 2 and the single quote 4.
      v[b] = uint8_t((common || (control && b != 0x9 && b != 0xA) ? 1 : 0) |
                     (common || control || b == '"' ? 2 : 0) | (common || control || b == '\'' ? 4 : 0));
    }
  }
};
constexpr TCharDataStops kCharDataStops;

}  // namespace

// Appends to out and leaves the stopping character current, so the caller can see whether it was
// '<', '&', the quote or the end of input. In an attribute, "ab", TAB, "c" becomes "ab c": the TAB
// ends the fast run, is loaded by NextChar and is replaced at the top of the loop.
void TElXMLReaders::ReadCharData(TElXMLParser& p, TElXMLDOMCharacterData*, std::string& out, bool attr, char quote) {
  // Text has no quote to stop at, so the third stop character just repeats '<'.
  const uint32_t s1 = '<', s2 = '&', s3 = attr ? uint32_t(uint8_t(quote)) : '<';
  // The attribute quote is '"' or '\'' (the caller checks); the table knows
  // those two and text.
  const uint8_t stop = !attr ? 1 : quote == '"' ? 2 : quote == '\'' ? 4 : 0;
  TElXMLCodec* codec = p.GetInputCodec();
  while (!p.AtEnd()) {
    uint32_t c = p.Cur();
    if (c == s1 || c == s2 || c == s3) break;
    if (attr && (c == 0x9 || c == 0xA || c == 0xD)) c = 0x20;
    if (c < 0x80) out.push_back(char(c));
    else AppendUtf8(out, char32_t(c));
    int64_t avail = 0;
    // The codec already stands after the current character, which was stored above, so the window
    // can be appended directly.
    if (const uint8_t* w = codec->AsciiWindow(avail)) {
      int64_t n = 0;
      if (stop) {
        while (n < avail && !(kCharDataStops.v[w[n]] & stop)) n++;
      } else {
        // Slower loop for a quote the table has no bit for; it tests the same conditions byte by
        // byte.
        while (n < avail) {
          uint8_t b = w[n];
          if (b >= 0x80 || b == s1 || b == s2 || b == s3 || (b < 0x20 && (attr || (b != 0x9 && b != 0xA)))) break;
          n++;
        }
      }
      if (n) {
        out.append(reinterpret_cast<const char*>(w), size_t(n));
        codec->Advance(n);
      }
    }
    // The character that ended the run goes through NextChar and so gets the line-end folding and
    // validity check that the run skipped.
    p.NextChar();
  }
}

// ---------------------------------------------------------------------------
// Content

void XMLReadContent(TElXMLParser& p, TElXMLDOMNode* parent, uint8_t mask, const std::string& endName,
                    bool fragment) {
  // Reads children of parent until its end tag, or until the input ends where a fragment is
  // allowed. The node kind is chosen by looking ahead without moving, because each node reader
  // consumes its own opening characters.
  TElXMLDOMDocument* doc = parent->GetOwnerDocument();
  for (;;) {
    if (p.AtEnd()) {
      // The argument covers this level, while p.FFragment covers nested elements too, whose
      // readers call this with fragment set to false.
      if (fragment || p.FFragment) return;
      p.RaiseError("TElXMLDOMElement: premature end of stream (missing end tag of \"" + endName + "\")");
    }
    uint32_t c = p.Cur();
    TElXMLDOMNode* node = nullptr;
    if (c == '<') {
      uint32_t n = p.PeekNext();
      if (n == '/') {
        // Without an element name there is nothing to close: an end tag in entity replacement text
        // cannot match an element opened outside it.
        if (fragment && endName.empty()) p.RaiseError("TElXMLDOMElement: unexpected end tag");
        p.MatchString("</");
        std::string name;
        if (!p.ReadName(name)) p.RaiseError("TElXMLDOMElement: name expected");
        // The whole qualified name is compared, prefix included and with case, so "a:b" is not
        // closed by "c:b" even if both prefixes mean the same namespace.
        if (name != endName)
          p.RaiseError("TElXMLDOMElement: closing tag name mismatch: [" + endName + "] vs [" + name + "]");
        p.SkipBlanks();
        if (!p.MatchString(">")) p.RaiseError("TElXMLDOMElement: \">\" expected");
        return;
      }
      if (n == '?') {
        // The target is a placeholder that the reader replaces.
        node = doc->CreateProcessingInstruction(" ", "");
      } else if (n == '!') {
        if (p.MatchString("<![CDATA[", true)) node = new (doc) TElXMLDOMCDATASection(doc);
        else if (p.MatchString("<!--", true)) node = doc->CreateComment("");
        else p.RaiseError("TElXMLDOMElement: name expected");
      } else {
        node = new (doc) TElXMLDOMElement(doc);
      }
    } else if (c == '&') {
      node = doc->CreateEntityReference(" ");
    } else {
      node = new (doc) TElXMLDOMText(doc);
    }
    // Linking comes before reading because readers look at their parent: text asks whether it sits
    // in an attribute, and elements search their ancestors for namespace declarations.
    TElXMLReaders::Link(parent, node);
    if (!node->TryReadFromParser(mask)) {
      // An element reader returns false when no name follows the '<', as in "< a>".
      if (node->GetNodeType() == ELEMENT_NODE) p.RaiseError("TElXMLDOMElement: name expected");
      if (node->GetNodeType() == TEXT_NODE) {
        // Text left out of the mask with nothing in it; drop the node.
        parent->RemoveChild(node);
        continue;
      }
      p.RaiseError("TElXMLDOMElement: parsing error");
    }
  }
}

// Parses the text into temporary nodes just to raise on malformed input; the nodes are freed with
// their holder. The parser reads from a local codec meanwhile, and the former codec must be back
// before that local one goes out of scope.
void XMLCheckReplacementText(TElXMLParser& p, const std::string& text, bool inAttribute) {
  TElXMLDOMDocument* doc = p.GetDocument();
  TElXMLStringCodec sc;
  sc.SetText(text);
  TElXMLCodec* old = p.GetInputCodec();
  // The start of the current character is saved, not the codec position, so that GoTo can load the
  // same character again afterwards.
  int64_t saved = p.CurStart();
  p.SetInputCodec(&sc);
  try {
    p.GoTo(0);
    if (inAttribute) {
      // Only character data and references; no "<".
      auto holder = std::unique_ptr<TElXMLDOMAttr>(new (doc) TElXMLDOMAttr(doc));
      // The text reader raises when its attribute parent has no valid quote, so one is set
      // although the replacement text is not quoted.
      holder->SetQuoteChar('"');
      while (!p.AtEnd()) {
        if (p.Cur() == '<') p.RaiseError("TElXMLDOMAttr: '<' not allowed in attribute value");
        TElXMLDOMNode* node;
        if (p.Cur() == '&') node = doc->CreateEntityReference(" ");
        else node = new (doc) TElXMLDOMText(doc);
        TElXMLReaders::Link(holder.get(), node);
        if (!node->TryReadFromParser(7)) {
          // The character reader stops at '"', so a text node starting there comes back empty and
          // false. For the text a"b the nodes hold a and b, and the quote between them is stepped
          // over here.
          if (p.Cur() == '"') {
            p.NextChar();  // a quote is plain data inside the replacement text
            continue;
          }
          p.RaiseError("TElXMLDOMAttr: parsing error");
        }
      }
    } else {
      auto holder = std::unique_ptr<TElXMLDOMElement>(new (doc) TElXMLDOMElement(doc));
      // The empty end name together with fragment set makes the text end by itself and refuses an
      // unmatched end tag.
      XMLReadContent(p, holder.get(), 7, "", true);
    }
  } catch (...) {
    // Only the codec is restored on failure; the current character is not reloaded.
    p.SetInputCodec(old);
    throw;
  }
  p.SetInputCodec(old);
  if (old) p.GoTo(saved);
}

// ---------------------------------------------------------------------------
// Node readers

bool TElXMLDOMNode::TryReadFromParser(uint8_t loadMask, bool reload) {
  // A reader that returns false may have moved; this puts the parser back to the node's first
  // character. A raised error passes through without that step.
  TElXMLParser* p = DocParser();
  int64_t start = p->CurStart();
  if (ReadFromParser(loadMask, reload)) return true;
  p->GoTo(start);
  return false;
}

bool TElXMLDOMNode::ReloadData(uint8_t loadMask) {
  TElXMLParser* p = DocParser();
  // Source positions refer to the document's own codec. While the parser reads from another codec,
  // such as a string being checked, the same numbers would point into the wrong text.
  if (!p || !GetOwnerDocument()->GetCodec() || p->GetInputCodec() != GetOwnerDocument()->GetCodec())
    throw EElXMLError(SXMLReloadFailedCode, "Failed to reload node data.");
  // Reloading moves the parser to the node's source, so the current place is noted and reread
  // afterwards.
  int64_t saved = p->CurStart();
  bool r = ReadFromParser(loadMask, true);
  p->GoTo(saved);
  return r;
}

namespace {
const char* const kXMLNS = "http://www.w3.org/2000/xmlns/";

// Assumes a string already read as a name. "a:b" passes, while ":b", "a:", "a:b:c" and "a:1b"
// fail.
bool IsQName(const std::string& n) {
  size_t c = n.find(':');
  if (c == std::string::npos) return true;
  // For a non-ASCII character only its first UTF-8 byte is visible here, so 'a' takes its place
  // and the character is accepted.
  return c > 0 && c + 1 < n.size() && n.find(':', c + 1) == std::string::npos &&
         IsXMLNameStartChar(uint8_t(n[c + 1]) < 0x80 ? uint8_t(n[c + 1]) : 'a');
}

// Attributes that are undeclared or of CDATA type are left alone; for the others the value is
// rewritten if normalising changes it.
void NormaliseTokenizedValues(const TElXMLDOMDocumentType& dt, TElXMLDOMElement* e, const std::string& qname) {
  if (!e->HasAttributes()) return;
  TElXMLDOMNamedNodeMap* m = e->GetAttributes();
  for (int32_t i = 0; i < m->GetLength(); i++) {
    TElXMLDOMNode* a = m->GetItem(i);
    // A default declaration is stored with the prefix xmlns and no local name, so its type is
    // looked up under the plain name "xmlns".
    bool defaultDecl = a->GetPrefix() == "xmlns"sv && a->GetLocalName().empty();
    TElXMLAttributeType type;
    if (!dt.GetAttributeType(qname, defaultDecl ? std::string("xmlns") : a->GetNodeName(), type) || type == xatCDATA)
      continue;
    std::string v = a->GetNodeValue(), n = XMLNormaliseTokenizedValue(v);
    if (n != v) a->SetNodeValue(n);
  }
}
// The defaults the document type declares for attributes the element does
// not set become attribute nodes of it, marked as not specified. Namespace
// declarations are not defaulted, nor attributes whose prefix is unbound.
void AddDefaultAttributes(const TElXMLDOMDocumentType& dt, TElXMLDOMElement* e, const std::string& qname) {
  const std::vector<size_t>* defaults = dt.GetElementDefaults(qname);
  if (!defaults) return;
  // Names set on the element, by a set where there are many.
  std::unordered_set<std::string> given;
  // Taken before defaults are added, so the comparisons below cover just the attributes written in
  // the tag.
  const int32_t count = e->HasAttributes() ? e->GetAttributes()->GetLength() : 0;
  const bool indexed = count > 16;
  if (indexed)
    for (int32_t i = 0; i < count; i++) given.insert(e->GetAttributes()->GetItem(i)->GetNodeName());
  for (size_t index : *defaults) {
    const tRandomData2& d = dt.GetAttributeDefaults()[index];
    // Only the names set in the tag count: each attribute has one default.
    bool set = indexed && given.count(d.AttributeName) > 0;
    for (int32_t i = 0; !indexed && !set && i < count; i++)
      set = e->GetAttributes()->GetItem(i)->GetNodeName() == d.AttributeName;
    if (set) continue;
    std::string prefix = GetQNamePrefix(d.AttributeName);
    if (prefix == "xmlns"sv || d.AttributeName == "xmlns"sv) continue;
    std::string local = prefix.empty() ? d.AttributeName : GetQNameLocalName(d.AttributeName);
    // The tag's own attributes are already on the element, so a prefix declared in the same tag
    // counts as bound.
    if (!prefix.empty() && e->LookupNamespaceURI(prefix).empty()) continue;
    // Created under a placeholder name that SetNames replaces. The namespace stays empty here; the
    // element reader fills it in for prefixed attributes afterwards.
    auto* a = e->GetOwnerDocument()->CreateAttributeNS("", " ");
    // Frees the attribute if setting its name or value raises; AddAttribute takes it over at the
    // end.
    std::unique_ptr<TElXMLDOMAttr> holder(a);
    a->SetNames("", prefix, local);
    a->SetNodeValue(d.DefaultValue);
    a->SetSpecified(false);
    TElXMLReaders::AddAttribute(e, holder.release());
  }
}
}  // namespace

// The search starts at e itself and climbs, so the nearest declaration wins. With xmlns:p="u1" on
// the outer element and xmlns:p="u2" on e, the prefix p gives u2.
const std::string* TElXMLReaders::NamespaceOf(const TElXMLDOMElement* e, std::string_view prefix) {
  if (prefix == "xmlns"sv) return e->InternURI({});
  for (const TElXMLDOMNode* n = e; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    const auto* el = static_cast<const TElXMLDOMElement*>(n);
    for (int32_t i = 0; i < el->AttrCount(); i++) {
      const TElXMLDOMAttr* a = el->Attr(i);
      // An empty prefix matches a default declaration, whose local name is empty too, so one test
      // serves both forms.
      if (a->Prefix() != "xmlns"sv || a->LocalName() != prefix) continue;
      // Declared outside the branches because v may point into it until InternURI has run.
      std::string built;
      std::string_view v;
      // A value held in the attribute is viewed in place; otherwise the text is built from its
      // child nodes.
      if (a->FValueHeld.load(std::memory_order_acquire)) {
        v = a->FValue.View();
      } else {
        built = a->GetNodeValue();
        v = built;
      }
      return e->InternURI(v.empty() && prefix == "xml"sv ? std::string_view(XMLNamespaceURI) : v);
    }
  }
  // No declaration was found. The prefix xml has its namespace without one; another prefix gives
  // the empty URI, which the callers treat as unbound.
  return e->InternURI(prefix == "xml"sv ? std::string_view(XMLNamespaceURI) : std::string_view());
}

void TElXMLReaders::CheckNamespaces(TElXMLParser& p, const TElXMLDOMElement* e, const std::string& qname) {
  if (!IsQName(qname)) p.RaiseError("TElXMLDOMElement: invalid qualified name \"" + qname + "\"");
  // Elements in entity text being checked hang from a temporary holder and cannot see declarations
  // around the reference, so unbound prefixes are not reported there.
  bool inEntity = !p.FEntityStack.empty();
  for (int32_t i = 0; i < e->AttrCount(); i++) {
    const TElXMLDOMAttr* a = e->Attr(i);
    if (a->Prefix() == "xmlns"sv) {
      std::string v = a->GetNodeValue();
      const std::string& pre = a->LocalName();
      if (!pre.empty() && !IsQName(pre)) p.RaiseError("TElXMLDOMAttr: invalid namespace prefix \"" + pre + "\"");
      if (pre == "xmlns"sv) p.RaiseError("TElXMLDOMAttr: the prefix \"xmlns\" cannot be declared");
      // The binding is checked both ways: xml may not take another URI, and no other prefix, nor
      // the default namespace, may take the XML one.
      if (pre == "xml"sv ? v != XMLNamespaceURI : v == XMLNamespaceURI)
        p.RaiseError("TElXMLDOMAttr: the XML namespace is bound to the prefix \"xml\" only");
      if (v == kXMLNS) p.RaiseError("TElXMLDOMAttr: the xmlns namespace cannot be declared");
      // xmlns="" is accepted, as it removes the default namespace; xmlns:p="" is refused.
      if (!pre.empty() && v.empty()) p.RaiseError("TElXMLDOMAttr: a prefix cannot be undeclared in XML 1.0");
      continue;
    }
    if (!inEntity && !a->Prefix().empty() && a->NamespaceURI().empty())
      p.RaiseError("TElXMLDOMAttr: unbound namespace prefix \"" + a->Prefix() + "\"");
  }
  if (!inEntity && !e->Prefix().empty() && e->NamespaceURI().empty())
    p.RaiseError("TElXMLDOMElement: unbound namespace prefix \"" + e->Prefix() + "\"");
}

// Reads a start tag and then its content. Names are resolved after the last attribute, since a
// declaration may follow the names that use it. For <p:a p:x="1" xmlns:p="u"> both p:a and p:x get
// the namespace u.
bool TElXMLDOMElement::ReadFromParser(uint8_t mask, bool reload) {
  TElXMLParser& p = *DocParser();
  if (reload) return ReloadChildren(mask);
  // Both false returns leave it to TryReadFromParser to move the parser back.
  if (!p.MatchString("<")) return false;
  std::string name;
  if (!p.ReadName(name)) return false;
  // Lives until the function returns and therefore also counts while the children are read below.
  DepthGuard guard(p);
  bool empty = false;
  std::unordered_set<std::string> seen;
  for (;;) {
    // Remembered because a blank is optional before ">" and "/>" but required before an attribute.
    bool blank = p.SkipBlanks();
    if (p.AtEnd()) p.RaiseError("TElXMLDOMElement: premature end of stream");
    if (p.MatchString("/>")) {
      empty = true;
      break;
    }
    if (p.MatchString(">")) break;
    if (!IsXMLNameStartChar(p.Cur())) p.RaiseError("TElXMLDOMElement: name expected");
    if (!blank) p.RaiseError("TElXMLDOMElement: blank expected between attributes");
    // Tested before the next attribute is read: the 4096th is accepted and the 4097th raises.
    if (AttrCount() >= TElXMLParser::kMaxAttributes)
      p.RaiseError("TElXMLDOMElement: too many attributes");
    auto* a = new (GetOwnerDocument()) TElXMLDOMAttr(GetOwnerDocument());
    // Owns the attribute until AddAttribute, so a raise for bad syntax or a duplicate frees it.
    std::unique_ptr<TElXMLDOMAttr> holder(a);
    if (!a->TryReadFromParser(mask)) break;
    bool dup = false;
    // The first 16 attributes are compared pairwise. The 17th fills the set with the 16 names
    // before it, and from then on the failed insert reveals a duplicate.
    if (AttrCount() < 16) {
      for (int32_t i = 0; i < AttrCount() && !dup; i++) {
        const TElXMLDOMAttr* o = Attr(i);
        dup = o->FName == a->FName || (o->LocalName() == a->LocalName() && o->Prefix() == a->Prefix());
      }
    } else {
      if (seen.empty())
        for (int32_t i = 0; i < AttrCount(); i++) seen.insert(Attr(i)->GetNodeName());
      dup = !seen.insert(a->GetNodeName()).second;
    }
    if (dup) p.RaiseError("TElXMLDOMElement: duplicate attribute \"" + a->GetNodeName() + "\"");
    TElXMLReaders::AddAttribute(this, holder.release());
  }
  // Values of a tokenized declared type are normalised before namespace
  // declarations among them take effect.
  if (TElXMLDOMDocumentType* dt = GetOwnerDocument()->GetDocType(); dt && dt->HasAttributeTypes()) {
    NormaliseTokenizedValues(*dt, this, name);
    // Defaults have to be in place before the loop below, so that prefixed ones get their
    // namespaces and take part in the duplicate check.
    AddDefaultAttributes(*dt, this, name);
  }
  // Prefixed attributes take their namespaces; declarations on this element count.
  bool prefixed = false;
  for (int32_t i = 0; i < AttrCount(); i++) {
    TElXMLDOMAttr* a = Attr(i);
    // An attribute without a prefix takes no namespace, not even the default one.
    if (a->Prefix().empty() || a->Prefix() == "xmlns"sv) continue;
    a->SetNamespaceURIRef(TElXMLReaders::NamespaceOf(this, a->Prefix()));
    prefixed = true;
  }
  if (prefixed) {
    // No two attributes of one expanded name: pairwise for the usual few,
    // by a set where there are many.
    auto expandedName = [](const TElXMLDOMAttr* a) {
      // Attributes with an unbound prefix have no expanded name to compare, and declarations are
      // left out.
      return !a->NamespaceURI().empty() && a->Prefix() != "xmlns"sv;
    };
    const int32_t count = AttrCount();
    std::unordered_set<std::string> expanded;
    for (int32_t i = 0; i < count; i++) {
      TElXMLDOMAttr* a = Attr(i);
      if (!expandedName(a)) continue;
      bool dup = false;
      if (count < 16) {
        for (int32_t j = 0; j < i && !dup; j++) {
          const TElXMLDOMAttr* o = Attr(j);
          // Catches a:x and b:x when a and b are bound to one URI; their written names differ, so
          // the earlier check let them through.
          dup = expandedName(o) && o->NamespaceURI() == a->NamespaceURI() && o->LocalName() == a->LocalName();
        }
      } else {
        // A local name cannot hold a line feed, so the last one in the key marks where the URI
        // ends and two different pairs cannot share a key.
        dup = !expanded.insert(a->NamespaceURI() + "\n" + a->LocalName()).second;
      }
      if (dup) p.RaiseError("TElXMLDOMElement: duplicate attribute \"" + a->GetNodeName() + "\"");
    }
  }
  const size_t colon = name.find(':');
  // Both views point into name, which stays unchanged until the function ends.
  const std::string_view prefix = colon == std::string::npos ? std::string_view() : std::string_view(name).substr(0, colon);
  const std::string_view local = colon == std::string::npos ? std::string_view(name)
                                                            : std::string_view(name).substr(colon + 1);
  FName = InternName(prefix, local, TElXMLReaders::NamespaceOf(this, prefix));
  // Applied when a whole document is loaded. SetInnerXML on its own does not set FLoading and
  // resolves namespaces after reading instead.
  if (p.FLoading) TElXMLReaders::CheckNamespaces(p, this, name);
  // The children come last, when this element's declarations are complete and can be found from
  // below.
  if (!empty) XMLReadContent(p, this, mask, name, false);
  return true;
}

bool TElXMLDOMAttr::ReadFromParser(uint8_t mask, bool reload) {
  TElXMLParser& p = *DocParser();
  if (reload) return true;  // attribute text is always in memory
  std::string name;
  if (!p.ReadName(name)) return false;
  if (p.FLoading && !IsQName(name)) p.RaiseError("TElXMLDOMAttr: invalid qualified name \"" + name + "\"");
  const size_t colon = name.find(':');
  // The default declaration gets the prefix xmlns and an empty local name, so a test of the prefix
  // alone finds both kinds of declaration.
  if (name == "xmlns"sv) FName = InternName("xmlns", {});
  else if (colon == std::string::npos) FName = InternName({}, name);
  else FName = InternName(std::string_view(name).substr(0, colon), std::string_view(name).substr(colon + 1));
  p.SkipBlanks();
  if (!p.MatchString("=")) p.RaiseError("TElXMLDOMAttr: missing '='");
  p.SkipBlanks();
  if (p.Cur() != '"' && p.Cur() != '\'') p.RaiseError("TElXMLDOMAttr: quotes expected");
  // Kept in the node because text children ask for it to know where to stop.
  FQuoteChar = char(p.Cur());
  p.NextChar();
  for (;;) {
    if (p.AtEnd()) p.RaiseError("TElXMLDOMAttr: premature end of stream");
    if (p.Cur() == uint32_t(uint8_t(FQuoteChar))) {
      p.NextChar();
      break;
    }
    if (p.Cur() == '<') p.RaiseError("TElXMLDOMAttr: '<' not allowed in attribute value");
    // First attempt, made once with nothing stored yet: read up to a stop character and hope it is
    // the closing quote.
    if (!FFirstChild && !FValueHeld && p.Cur() != '&') {
      // A value of one text stays in the attribute; any other is read
      // again below as its nodes.
      const int64_t start = p.CurStart();
      std::string& data = p.FTextScratch;
      data.clear();
      TElXMLReaders::ReadCharData(p, nullptr, data, true, FQuoteChar);
      // For a="one" the run ends at the quote, and the text is stored without a child node. For
      // a="x&amp;y" it ends at '&', so the parser returns to x and builds a text, a reference and
      // another text.
      if (!data.empty() && !p.AtEnd() && p.Cur() == uint32_t(uint8_t(FQuoteChar))) {
        FValue.Assign(data);
        FValueHeld.store(true, std::memory_order_relaxed);
        // The closing quote is still current; the next pass consumes it and leaves the loop.
        continue;
      }
      p.GoTo(start);
    }
    if (FValueHeld) MakeValueChild();
    TElXMLDOMNode* node;
    if (p.Cur() == '&') node = GetOwnerDocument()->CreateEntityReference(" ");
    else node = new (GetOwnerDocument()) TElXMLDOMText(GetOwnerDocument());
    TElXMLReaders::Link(this, node);
    if (!node->TryReadFromParser(7)) p.RaiseError("TElXMLDOMAttr: parsing error");
  }
  return true;
}

bool TElXMLDOMText::ReadFromParser(uint8_t mask, bool reload) {
  TElXMLParser& p = *DocParser();
  if (reload) {
    // In the load mask, bit 4 stands for text, bit 2 for comments and bit 1 for CDATA sections; 7
    // keeps the data of all three.
    if (!(mask & 4)) return true;
    p.GoTo(SourcePosition());
  } else {
    // Noted even when the data is kept; reloading goes back to this position.
    SetSourcePosition(p.CurStart());
  }
  // The parent decides the rules, which is why nodes are linked before they are read.
  bool attr = FParentNode && FParentNode->GetNodeType() == ATTRIBUTE_NODE;
  char quote = 0;
  if (attr) {
    quote = static_cast<TElXMLDOMAttr*>(FParentNode)->GetQuoteChar();
    if (quote != '"' && quote != '\'')
      throw EXMLDOMSyntax(SXMLInvalidQuoteCode, "TElXMLDOMCharacterData: invalid attribute quote");
  }
  std::string& data = p.FTextScratch;
  // The scratch string is shared by the character readers, so its content has to be copied into
  // the node before the next one uses it.
  data.clear();
  TElXMLReaders::ReadCharData(p, this, data, attr, quote);
  if (data.empty()) return false;
  // Attribute values may hold this sequence. In content "]]&gt;" passes as well, because the '&'
  // ends the text before the sequence is complete.
  if (!attr && data.find("]]>") != std::string::npos)
    p.RaiseError("TElXMLDOMText: \"]]>\" is not allowed in character data");
  // Text in an attribute is kept whatever the mask says. Other text left out of the mask is still
  // read and checked, but just its position remains.
  if ((mask & 4) || attr) {
    FData.Assign(data);
    FDataLoaded = true;
  } else {
    FData.Clear();
    FDataLoaded = false;
  }
  return true;
}

bool TElXMLDOMComment::ReadFromParser(uint8_t mask, bool reload) {
  TElXMLParser& p = *DocParser();
  if (reload) {
    if (!(mask & 2)) return true;
    // The saved position is at the opening "<!--", so a reload parses the comment from its start
    // again.
    p.GoTo(SourcePosition());
  } else {
    SetSourcePosition(p.CurStart());
  }
  if (!p.MatchString("<!--")) p.RaiseError("TElXMLDOMComment: invalid comment signature");
  std::string data;
  if (!p.ReadUntil("--", data)) p.RaiseError("TElXMLDOMComment: premature end of stream");
  // The scan stops at the first "--", and anything but ">" after it is an error. Both "a--b" and a
  // comment ending in "--->" are refused.
  if (!p.MatchString(">")) p.RaiseError("TElXMLDOMComment: \"--\" is not allowed in a comment");
  if (mask & 2) {
    FData.Assign(data);
    FDataLoaded = true;
  } else {
    FData.Clear();
    FDataLoaded = false;
  }
  return true;
}

bool TElXMLDOMCDATASection::ReadFromParser(uint8_t mask, bool reload) {
  TElXMLParser& p = *DocParser();
  if (reload) {
    if (!(mask & 1)) return true;
    p.GoTo(SourcePosition());
  } else {
    SetSourcePosition(p.CurStart());
  }
  if (!p.MatchString("<![CDATA[")) p.RaiseError("TElXMLDOMCDATASection: invalid CDATA signature");
  std::string data;
  // No character here is markup except the terminator: '<' and '&' go into the data as they are.
  if (!p.ReadUntil("]]>", data)) p.RaiseError("TElXMLDOMCDATASection: premature end of stream");
  if (mask & 1) {
    FData.Assign(data);
    FDataLoaded = true;
  } else {
    FData.Clear();
    FDataLoaded = false;
  }
  return true;
}

bool TElXMLDOMProcessingInstruction::ReadFromParser(uint8_t mask, bool reload) {
  TElXMLParser& p = *DocParser();
  // Target and data are stored whatever the mask says, so there is nothing to reload.
  if (reload) return true;
  if (!p.MatchString("<?")) p.RaiseError("TElXMLDOMProcessingInstruction: invalid PI signature");
  std::string target;
  if (!p.ReadName(target)) p.RaiseError("TElXMLDOMProcessingInstruction: name missed");
  // A proper XML declaration is consumed by ParseStartUp before node reading begins, so one met
  // here is misplaced.
  if (IsReservedXMLTarget(target)) p.RaiseError("you can't use \"<?xml\" here");
  if (p.FLoading && target.find(':') != std::string::npos)
    p.RaiseError("TElXMLDOMProcessingInstruction: a target name cannot hold \":\"");
  // The blanks after the target are kept apart from the data: <?a b?> gives the target a, a
  // spacing of one blank and the data b.
  std::string spacing;
  while (IsXMLBlank(p.Cur())) {
    spacing.push_back(char(p.Cur()));
    p.NextChar();
  }
  std::string data;
  if (!p.ReadUntil("?>", data)) p.RaiseError("TElXMLDOMProcessingInstruction: premature end of stream");
  // <?a?> needs no blank, but in <?a+b?> the name ends at '+' and data follows directly, which
  // raises.
  if (!data.empty() && spacing.empty()) p.RaiseError("TElXMLDOMProcessingInstruction: blank expected");
  TElXMLReaders::SetTargetSpacing(this, std::move(spacing), std::move(target), std::move(data));
  return true;
}

bool TElXMLDOMEntityReference::ReadFromParser(uint8_t mask, bool reload) {
  TElXMLParser& p = *DocParser();
  if (reload) return true;
  if (!p.MatchString("&")) return false;
  std::string v;
  bool charRef = false;
  // "#x" has to be tried before "#", which would match the start of a hexadecimal reference as
  // well.
  if (p.MatchString("#x")) {
    std::string d;
    while (!p.AtEnd() && XMLCharIs(p.Cur(), xccHexDigit)) {
      d.push_back(char(p.Cur()));
      p.NextChar();
    }
    if (d.empty()) p.RaiseError("TElXMLDOMEntityReference: entity is empty");
    // The "$" marks hexadecimal digits: &#x41; is stored as "$41" and &#65; as "65".
    v = "$" + d;
    charRef = true;
  } else if (p.MatchString("#")) {
    while (!p.AtEnd() && p.Cur() >= '0' && p.Cur() <= '9') {
      v.push_back(char(p.Cur()));
      p.NextChar();
    }
    if (v.empty()) p.RaiseError("TElXMLDOMEntityReference: entity is empty");
    charRef = true;
  } else if (!p.ReadName(v)) {
    p.RaiseError("TElXMLDOMEntityReference: entity name expected");
  }
  p.Expect(";");
  FName = InternURI(" ");
  // Set before GetCharCode is called, since the code is taken from the node itself.
  FValue = InternURI(v);
  if (charRef) {
    int64_t code = GetCharCode();
    // The range is tested before the cast to 32 bits. IsXMLChar then refuses codes such as 0 and
    // 0xD800, which XML does not allow even as references.
    if (code < 0 || code > 0x10FFFF || !IsXMLChar(uint32_t(code)))
      p.RaiseError("TElXMLDOMEntityReference: invalid character reference");
  } else if (p.FLoading && v != "amp" && v != "lt" && v != "gt" && v != "quot" && v != "apos") {
    bool inAttr = FParentNode && FParentNode->GetNodeType() == ATTRIBUTE_NODE;
    if (TElXMLDOMDocumentType* dt = GetOwnerDocument()->GetDocType()) {
      dt->CheckEntityReference(p, v, inAttr);
    } else if (!p.FInDTD) {
      p.RaiseError("TElXMLDOMEntityReference: undeclared entity \"" + v + "\"");
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Document

void TElXMLDOMDocument::ParseStartUp() {
  // Reads the optional XML declaration and, if it names another encoding, changes the codec before
  // the rest is read. The fields are cleared first, so a document without a declaration does not
  // keep values from an earlier load.
  TElXMLParser& p = *FParser;
  FVersion.clear();
  FEncoding.clear();
  // -1 means not stated, 1 yes and 0 no.
  FStandalone = -1;
  int64_t start = p.CurStart();
  if (!p.MatchString("<?xml")) return;
  // The five characters also begin "<?xml-stylesheet"; without a blank after them this is an
  // ordinary processing instruction, and the parser goes back to let the node loop read it.
  if (!IsXMLBlank(p.Cur())) {
    p.GoTo(start);
    return;
  }
  // Reads "=" and a quoted value and returns the text between the quotes. The first character is
  // tested separately only when a message for it is given.
  auto readValue = [&](uint32_t firstClass, uint32_t restClass, const char* firstMsg) {
    p.SkipBlanks();
    if (!p.MatchString("=")) p.RaiseError("ParseStartUp: \"=\" expected");
    p.SkipBlanks();
    uint32_t q = p.Cur();
    if (q != '"' && q != '\'') p.RaiseError("ParseStartUp: quote expected");
    p.NextChar();
    if (firstMsg && !XMLCharIs(p.Cur(), firstClass) ) p.RaiseError(firstMsg);
    std::string v = p.ReadWhile(restClass);
    // The scan ends at the first character outside the class, which must be the same quote that
    // opened the value.
    if (p.Cur() != q) p.RaiseError(std::string("got unexpected string instead of '") + char(q) + "'");
    p.NextChar();
    return v;
  };
  p.SkipBlanks();
  p.Expect("version");
  FVersion = readValue(0, xccVersionChar, nullptr);
  // Accepts "1." followed by digits: "1.0" and "1.10" pass, "1" and "2.0" do not. The length test
  // also refuses "1." alone.
  if (FVersion.size() < 3 || FVersion.compare(0, 2, "1.") != 0 ||
      FVersion.find_first_not_of("0123456789", 2) != std::string::npos)
    p.RaiseError("ParseStartUp: unsupported XML version \"" + FVersion + "\"");
  // Carried forward: if no encoding follows, this is the blank that standalone needs before it.
  bool blank = p.SkipBlanks();
  if (p.MatchString("encoding")) {
    if (!blank) p.RaiseError("ParseStartUp: blank expected");
    std::string enc = readValue(xccLetter, xccEncodingChar, "ParseStartUp: expected letter (A-Z,a-z)");
    if (!enc.empty() && !((enc[0] >= 'a' && enc[0] <= 'z') || (enc[0] >= 'A' && enc[0] <= 'Z')))
      p.RaiseError("ParseStartUp: expected letter (A-Z,a-z)");
    FEncoding = enc;
    TElXMLCodec* in = p.GetInputCodec();
    // Nothing changes when the declared name matches the codec in use, apart from case.
    if (LowerCase(enc) != LowerCase(in->GetEncodingName())) {
      if (!IsKnownXMLEncoding(enc)) p.RaiseError("ParseStartUp: invalid encoding name");
      std::unique_ptr<TElXMLCodec> nc = CreateCodecByName(enc);
      // Another alias of the encoding already in use ("utf8").
      bool same = LowerCase(nc->GetEncodingName()) == LowerCase(in->GetEncodingName());
      // The declaration must agree with what the first bytes showed: a
      // byte-order mark or UTF-16 text cannot be declared as something else.
      if (nc->IsUTF16() != in->IsUTF16() || (in->GetFromBOM() && !nc->IsUTF16() && !same))
        p.RaiseError("ParseStartUp: the document is not in its declared encoding \"" + enc + "\"");
      // UTF-16 declared for input already read as UTF-16 keeps the current codec, whose byte order
      // suits the data.
      if (!same && !(nc->IsUTF16() && in->IsUTF16())) {
        // The reading state is handed over before SetCodec, which replaces the document's codec;
        // in is not used after it.
        in->TransferTo(*nc);
        SetCodec(std::move(nc));
      }
    }
    blank = p.SkipBlanks();
  }
  if (p.MatchString("standalone")) {
    if (!blank) p.RaiseError("ParseStartUp: blank expected");
    p.SkipBlanks();
    if (!p.MatchString("=")) p.RaiseError("ParseStartUp: \"=\" expected");
    p.SkipBlanks();
    uint32_t q = p.Cur();
    if (q == '"' || q == '\'') {
      p.NextChar();
      std::string qs(1, char(q));
      // Matching the closing quote along with the word refuses longer values such as "yesterday".
      if (p.MatchString("yes" + qs)) FStandalone = 1;
      else if (p.MatchString("no" + qs)) FStandalone = 0;
      else p.RaiseError(qs + "yes" + qs + " or " + qs + "no" + qs + " expected");
    } else {
      p.RaiseError("ParseStartUp: quote expected");
    }
    p.SkipBlanks();
  }
  p.Expect("?>");
}

bool TElXMLDOMDocument::ReadFromParser(uint8_t mask, bool reload) {
  if (reload) return ReloadChildren(mask);
  TElXMLParser& p = *FParser;
  // Turns on the namespace and entity checks that apply to whole documents.
  p.FLoading = true;
  // Together with the byte count reset below, this is the measure for how much entity text the
  // document may expand to.
  p.FInputSize = p.GetInputCodec() ? p.GetInputCodec()->GetSize() : 0;
  p.FEntityBytes = 0;
  // A destructor clears the flag, so it also goes off when a reader raises.
  struct LoadingFlag {
    TElXMLParser& p;
    ~LoadingFlag() { p.FLoading = false; }
  } flag{p};
  // Has to run before any node is read: after even one blank, a declaration reaches the processing
  // instruction reader and raises.
  ParseStartUp();
  bool seenRoot = false, seenDTD = false;
  while (!p.AtEnd()) {
    TElXMLDOMNode* node = nullptr;
    // Blanks between top-level nodes become text nodes built directly, so white space survives a
    // load. Other text at this level ends in the error below.
    if (IsXMLBlank(p.Cur())) {
      int64_t pos = p.CurStart();
      std::string ws;
      while (IsXMLBlank(p.Cur())) {
        ws.push_back(char(p.Cur()));
        p.NextChar();
      }
      auto* t = new (this) TElXMLDOMText(this);
      t->SetData(std::move(ws));
      // The node did not go through its own reader, so its source position is set by hand, from
      // before the blanks were consumed.
      TElXMLReaders::SetSource(t, pos);
      TElXMLReaders::Link(this, t);
      continue;
    }
    // The specific openings are tested with peek before the bare '<', which would otherwise take
    // them for an element.
    if (p.MatchString("<!DOCTYPE", true)) {
      if (seenDTD) p.RaiseError("TElXMLDOMDocument: duplicate DTD");
      if (seenRoot) p.RaiseError("TElXMLDOMDocument: DTD after the document element");
      seenDTD = true;
      node = new (this) TElXMLDOMDocumentType(this);
    } else if (p.MatchString("<?", true)) {
      node = CreateProcessingInstruction(" ", "");
    } else if (p.MatchString("<!--", true)) {
      node = CreateComment("");
    } else if (p.Cur() == '<') {
      if (seenRoot) p.RaiseError("TElXMLDOMDocument: more than one document element");
      seenRoot = true;
      node = new (this) TElXMLDOMElement(this);
    } else {
      p.RaiseError("TElXMLDOMDocument: element expected");
    }
    TElXMLReaders::Link(this, node);
    bool ok;
    if (node->GetNodeType() == DOCUMENT_TYPE_NODE) {
      ok = node->TryReadFromParser(mask);
      if (!ok) p.RaiseError("TElXMLDOMDocument: DTD parsing error");
    } else {
      ok = node->TryReadFromParser(mask);
      if (!ok) p.RaiseError("TElXMLDOMDocument: parsing error");
    }
  }
  // A document made up of comments, instructions or blanks alone ends here.
  if (!seenRoot) p.RaiseError("TElXMLDOMDocument: element expected");
  return true;
}

void TElXMLDOMDocument::LoadFromStream(TElStream& stream) { LoadFromStreamEx(stream, "", true); }

// Parser and codec stay after the load, so data left out by the mask can be reloaded. The codec
// refers to the caller's stream, which must remain available for that long.
bool TElXMLDOMDocument::LoadFromStreamLazy(TElStream& stream, uint8_t mask, const std::string& encoding,
                                           bool normalise) {
  return ReadWhole(stream, mask, encoding, normalise, true);
}

bool TElXMLDOMDocument::ReadWhole(TElStream& stream, uint8_t mask, const std::string& encoding, bool normalise,
                                  bool parserStays) {
  // The parser goes first because it points to the codec. The old children are removed before
  // anything new is read.
  FParser.reset();
  FCodec.reset();
  while (FLastChild) RemoveChild(FLastChild);
  // A first codec that gives the parser access to the stream; the parser's constructor replaces it
  // through SetEncoding after detection.
  FCodec = std::make_unique<TElXMLUTF8Codec>(&stream);
  FParser = std::make_unique<TElXMLParser>(this, true, encoding.empty() ? "utf-8" : encoding, normalise);
  FParser->FKeepSourcePositions = parserStays;
  return TryReadFromParser(mask);
}

void TElXMLDOMDocument::LoadFromStreamEx(TElStream& stream, const std::string& encoding, bool normalise) {
  // A whole load reads files and memory in place; the view goes with the
  // parser, since nothing is read again later.
  std::unique_ptr<TElXMLInputView> view = TElXMLInputView::Open(stream);
  try {
    // All data is kept with mask 7, because nothing can be reloaded once the parser and codec are
    // gone.
    ReadWhole(view ? *view : stream, 7, encoding, normalise, false);
  } catch (...) {
    // The codec may still refer to the view, so both are freed before the view leaves scope.
    FreeParserAndCodec();
    throw;
  }
  FreeParserAndCodec();
  // Read to the end, as a buffered read leaves a stream.
  if (view) stream.SetPosition(view->GetSize());
}

// The bytes have to last just for the call, as parser and codec are freed on success and on
// failure.
void TElXMLDOMDocument::LoadFromBytes(ByteSpan bytes) {
  // Read in place, as a whole load of a memory stream is: no copy.
  std::unique_ptr<TElXMLInputView> view = TElXMLInputView::Open(bytes);
  try {
    ReadWhole(*view, 7, "", true, false);
  } catch (...) {
    FreeParserAndCodec();
    throw;
  }
  FreeParserAndCodec();
}

// ---------------------------------------------------------------------------

void TElXMLDOMElement::SetInnerXML(const std::string& text) {
  // The old children go before parsing, so empty text simply clears the element, and a failed
  // parse does not bring them back.
  ClearChildren();
  if (text.empty()) return;
  // Must be asked before EnsureParser, which supplies a parser if there is none; it decides who
  // cleans up at the end.
  bool own = GetOwnerDocument()->GetParser() == nullptr;
  TElXMLParser& p = *GetOwnerDocument()->EnsureParser();
  TElXMLStringCodec sc;
  sc.SetText(text);
  TElXMLCodec* old = p.GetInputCodec();
  // If a load or another read is using the parser, its current character is found again from this
  // position.
  int64_t saved = p.CurStart();
  p.SetInputCodec(&sc);
  const bool oldFragment = p.FFragment;
  auto restore = [&]() {
    p.FFragment = oldFragment;
    p.SetInputCodec(old);
    // A parser made for this call is about to be freed, so there is no place to return to.
    if (old && !own) p.GoTo(saved);
  };
  // Lets the text end inside nested elements as well: "<b>x" gives an element b holding x instead
  // of an error about a missing end tag.
  p.FFragment = true;
  try {
    p.GoTo(0);
    XMLReadContent(p, this, 7, GetNodeName(), true);
    // Resolve the names read against the declarations in scope here.
    for (TElXMLDOMNode* c = FFirstChild; c; c = c->GetNextSibling())
      if (c->GetNodeType() == ELEMENT_NODE) static_cast<TElXMLDOMElement*>(c)->UpdateNamespaces(true);
  } catch (...) {
    restore();
    if (own) {
      // FreeParserAndCodec would drop the document's codec too, so it is taken out first and put
      // back afterwards.
      std::unique_ptr<TElXMLCodec> keep = GetOwnerDocument()->ReleaseCodec();
      GetOwnerDocument()->FreeParserAndCodec();
      GetOwnerDocument()->SetCodec(std::move(keep));
    }
    throw;
  }
  // Takes the parser off the local string codec before that codec is destroyed at the end of the
  // function.
  restore();
  if (own) {
    std::unique_ptr<TElXMLCodec> keep = GetOwnerDocument()->ReleaseCodec();
    GetOwnerDocument()->FreeParserAndCodec();
    GetOwnerDocument()->SetCodec(std::move(keep));
  }
}

}  // namespace ovik
