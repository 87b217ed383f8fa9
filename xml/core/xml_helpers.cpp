// XML helper routines over the DOM.
#include "xml/core/xml_helpers.h"

#include "rtl/text.h"
#include "xml/core/xml_dtd.h"
#include "xml/core/xml_nsmap.h"

namespace ovik {

namespace {
// Marked noreturn so that callers can use the pointer right after their null check.
[[noreturn]] void NoElement() { throw EElXMLError(SXMLNoElementCode, SXMLNoElement); }

const std::string kMinimalURI = XMLDSigVersionURI.URI() + "minimal";

// Visits the element and its descendant elements in document order until
// the visitor returns false.
template <class F>
void ForEachElement(TElXMLDOMElement* root, F&& visit) {
  // In document order along the links, without a list of pending nodes:
  // searches walk every element of large documents.
  auto element = [](TElXMLDOMNode* n) {
    while (n && n->GetNodeType() != ELEMENT_NODE) n = n->GetNextSibling();
    // Null when neither the node nor a later sibling is an element, which the loops below read as
    // nothing left on this level.
    return n;
  };
  if (root->GetNodeType() != ELEMENT_NODE) return;
  TElXMLDOMNode* n = root;
  for (;;) {
    // The cast holds because n is always the checked root, a result of the element filter, or on
    // the way up a parent of such an element that is replaced before the next visit.
    if (!visit(static_cast<TElXMLDOMElement*>(n))) return;
    // Going down before going sideways gives document order. For a(b(c), d) the visits are a, b,
    // c, d: c has no sibling, so the walk climbs to b and finds d.
    if (TElXMLDOMNode* c = element(n->GetFirstChild())) {
      n = c;
      continue;
    }
    for (;;) {
      // Tested before the sibling step, so the walk does not leave the subtree and visit the
      // root's own siblings.
      if (n == root) return;
      if (TElXMLDOMNode* s = element(n->GetNextSibling())) {
        n = s;
        break;
      }
      n = n->GetParentNode();
    }
  }
}

// The one element that matches; nil when none or several do.
template <class F>
TElXMLDOMElement* FindUnique(TElXMLDOMElement* root, F&& matches) {
  TElXMLDOMElement* found = nullptr;
  bool twice = false;
  ForEachElement(root, [&](TElXMLDOMElement* e) {
    if (!matches(e)) return true;
    // Becomes true on the second match, and returning false then ends the walk, since further
    // matches cannot change the answer.
    twice = found != nullptr;
    found = e;
    return !twice;
  });
  return twice ? nullptr : found;
}

// Accepts exactly these three spellings; "iD" is not one of them.
bool IsIdName(const std::string& n) { return n == "Id" || n == "ID" || n == "id"; }

// Joins the text of the direct children in order. Descending into child elements is not done:
// strict mode raises on them and lenient mode leaves out their text.
std::string ElementText(TElXMLDOMNode* node, bool lenient) {
  std::string r;
  for (TElXMLDOMNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    switch (c->GetNodeType()) {
      case TEXT_NODE:
      case CDATA_SECTION_NODE:
        if (c->GetDataLoaded()) {
          // Read in place: the text of large elements is copied once.
          r += static_cast<TElXMLDOMCharacterData*>(c)->GetData();
        } else {
          // The data is not in memory, so it is loaded, copied and unloaded again. This leaves the
          // node as it was found and keeps reading from filling memory.
          c->ReloadData(7);
          r += c->GetNodeValue();
          c->UnloadData(7);
        }
        break;
      case ENTITY_REFERENCE_NODE:
        r += static_cast<TElXMLDOMEntityReference*>(c)->GetReferencedText();
        break;
      case COMMENT_NODE:
        break;
      default:
        if (!lenient) throw EElXMLError(SXMLInvalidElementCode, SXMLInvalidElement);
    }
  }
  return r;
}
}  // namespace

// Empty input gives an empty string without calling the encoder.
std::string BytesToBase64Text(ByteSpan bytes) { return bytes.empty() ? std::string() : Base64Encode(bytes); }

namespace {

// Base64 digit values; the other entries mark white space (every control
// character and the space), the padding character and anything else.
constexpr int8_t kB64Space = -1, kB64Pad = -2, kB64Bad = -3;
// Maps each of the 256 byte values to a digit from 0 to 63 or to a negative mark, so the decoder
// needs one lookup per character. For example 'a' gives 26, '0' gives 52 and '=' gives -2.
struct TBase64Table {
  int8_t v[256];
  constexpr TBase64Table() : v() {
    // Fills every entry first; the lines below overwrite those that have a meaning. Bytes from 128
    // up therefore stay bad.
    for (int i = 0; i < 256; i++) v[i] = i <= 32 ? kB64Space : kB64Bad;
    for (int i = 0; i < 26; i++) v['A' + i] = int8_t(i), v['a' + i] = int8_t(26 + i);
    for (int i = 0; i < 10; i++) v['0' + i] = int8_t(52 + i);
    v['+'] = 62;
    v['/'] = 63;
    v['='] = kB64Pad;
  }
};
constexpr TBase64Table kBase64Table;

}  // namespace

// Collects four digits of six bits into acc, writes them as three bytes and starts again; what is
// left over is settled after the loop. Empty or all-blank text gives an empty array.
ByteArray Base64TextToBytes(std::string_view text) {
  // One pass over the text, white space skipped: certificates in large
  // documents are decoded without copies. Otherwise as strict as
  // Base64DecodeStrict: whole quads, padding only at the end, zero unused bits.
  auto fail = [] { throw EElXMLError(SXMLBase64DecodeFailedCode, SXMLBase64DecodeFailed); };
  // An upper bound, so the writes need no check: three bytes for each four characters plus room
  // for the tail. Four characters reserve 6 bytes and use at most 3; resize cuts the rest.
  ByteArray out(text.size() / 4 * 3 + 3);
  size_t n = 0;
  uint32_t acc = 0;
  int32_t held = 0, padding = 0;
  for (char c : text) {
    // The cast matters where char is signed: a byte above 127 would otherwise be a negative index.
    int8_t v = kBase64Table.v[uint8_t(c)];
    if (v >= 0) {
      // A digit after '=' means the padding was not at the end.
      if (padding > 0) fail();
      acc = acc << 6 | uint32_t(v);
      if (++held == 4) {
        out[n] = uint8_t(acc >> 16);
        out[n + 1] = uint8_t(acc >> 8);
        out[n + 2] = uint8_t(acc);
        n += 3;
        acc = 0;
        held = 0;
      }
    } else if (v == kB64Pad) {
      if (++padding > 2) fail();
    } else if (v == kB64Bad) {
      fail();
    }
  }
  // Two digits hold 12 bits, one byte and 4 unused bits that must be zero. "QQ==" has digits 16
  // and 16, so acc is 1040 and 1040 >> 4 is 65, the letter A.
  if (held == 2 && padding == 2 && (acc & 15) == 0) {
    out[n++] = uint8_t(acc >> 4);
  } else if (held == 3 && padding == 1 && (acc & 3) == 0) {
    // Three digits hold 18 bits, two bytes and 2 unused bits. "QUI=" gives acc 66824; shifted by
    // 10 that is 65, and shifted by 2 its low byte is 66, so the result is AB.
    out[n++] = uint8_t(acc >> 10);
    out[n++] = uint8_t(acc >> 2);
  } else if (held != 0 || padding != 0) {
    // Reached for a lone digit, missing or surplus padding, and non-zero unused bits. "AAAA=="
    // ends here, with no digits held but two padding characters.
    fail();
  }
  out.resize(n);
  return out;
}

std::unique_ptr<TElXMLDOMNodeList> ParseXMLFragment(const std::string& text, TElXMLDOMDocument* document) {
  if (!document) throw EElXMLError(SXMLNoDocumentCode, SXMLNoDocument);
  // A temporary parent for the parsed nodes. The unique_ptr frees it if parsing throws or nothing
  // was parsed.
  std::unique_ptr<TElXMLDOMElement> holder(document->CreateElement(" "));
  holder->SetInnerXML(text);
  if (!holder->HasChildNodes()) return nullptr;
  // Ownership of the holder passes to the list, so the nodes live only as long as the list does.
  return std::make_unique<TElXMLDOMNodeList>(holder.release(), true);
}

void InsertEscapedTextBefore(const std::string& text, TElXMLDOMElement* element, TElXMLDOMNode* referenceChild) {
  // Checked before the text, so a null element raises even when there is nothing to insert.
  if (!element) NoElement();
  if (text.empty()) return;
  element->InsertBefore(element->GetOwnerDocument()->CreateTextNode(text), referenceChild);
}

std::string GetElementText(TElXMLDOMNode* node) {
  if (!node) NoElement();
  return ElementText(node, false);
}

std::string GetElementTextLenient(TElXMLDOMNode* node) { return node ? ElementText(node, true) : std::string(); }

// Starts from the first child; to go through all matches, pass each result as after to
// FindNextChildElementEx.
TElXMLDOMElement* FindChildElementEx(TElXMLDOMElement* element, const std::string& localName,
                                     const std::string& namespaceURI, const std::string& prefix) {
  return FindNextChildElementEx(element, nullptr, localName, namespaceURI, prefix);
}

// The namespace is compared exactly, the local name without case. Siblings of after are followed
// as they are, so after has to be a child of element.
TElXMLDOMElement* FindNextChildElementEx(TElXMLDOMElement* element, TElXMLDOMNode* after, const std::string& localName,
                                         const std::string& namespaceURI, const std::string& prefix) {
  if (!element) return nullptr;
  // The prefix's binding is looked up only when a namespace differs.
  int32_t bound = -1;  // unknown, 0 unbound, 1 bound
  for (TElXMLDOMNode* c = after ? after->GetNextSibling() : element->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE || !SameText(c->GetLocalName(), localName)) continue;
    if (c->GetNamespaceURI() == namespaceURI) return static_cast<TElXMLDOMElement*>(c);
    // Looked up once at most, since the answer is the same for all children of this element.
    if (bound < 0) bound = element->LookupNamespaceURI(prefix).empty() ? 0 : 1;
    // Accepts a child whose prefix is the expected one although element has no binding for it.
    // When the prefix is bound, only the namespace test above can succeed.
    if (bound == 0 && c->GetPrefix() == prefix) return static_cast<TElXMLDOMElement*>(c);
  }
  return nullptr;
}

TElXMLDOMElement* FindChildElement(TElXMLDOMElement* element, const std::string& localName,
                                   const std::string& namespaceURI) {
  // The empty prefix means that a child without prefix matches in a foreign namespace too,
  // provided element has no default namespace in scope.
  return FindChildElementEx(element, localName, namespaceURI, "");
}

// Unlike FindChildElementEx, this compares the name with case and ignores the namespace.
TElXMLDOMElement* FindChildElementByName(TElXMLDOMNode* node, const std::string& localName) {
  if (!node) return nullptr;
  for (TElXMLDOMNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    if (c->GetNodeType() == ELEMENT_NODE && c->GetLocalName() == localName) return static_cast<TElXMLDOMElement*>(c);
  return nullptr;
}

TElXMLDOMElement* FindElementByID(TElXMLDOMElement* element, const std::string& id) {
  if (!element || id.empty()) return nullptr;
  // Besides the usual names: xml:id, and attributes the document type
  // declares of type ID.
  TElXMLDOMDocument* doc = element->GetOwnerDocument();
  TElXMLDOMDocumentType* dtd = doc ? doc->GetDocType() : nullptr;
  // Without declared attribute types the lookup could not succeed, so it is dropped for the whole
  // search.
  if (dtd && !dtd->HasAttributeTypes()) dtd = nullptr;
  return FindUnique(element, [&](TElXMLDOMElement* e) {
    // Skips the attribute work for elements that have none.
    if (!e->HasAttributes()) return false;
    for (const char* n : {"Id", "id", "ID"})
      if (TElXMLDOMAttr* a = e->GetAttributeNode(n); a && a->GetNodeValue() == id) return true;
    TElXMLDOMNamedNodeMap* m = e->GetAttributes();
    for (int32_t i = 0; i < m->GetLength(); i++) {
      TElXMLDOMNode* a = m->GetItem(i);
      // The value is compared first because it rules out most attributes before the name and type
      // checks.
      if (a->GetNodeValue() != id) continue;
      if (a->GetLocalName() == "id" && a->GetNamespaceURI() == XMLNamespaceURI) return true;
      TElXMLAttributeType type;
      if (dtd && dtd->GetAttributeType(e->GetNodeName(), a->GetNodeName(), type) && type == xatID) return true;
    }
    return false;
  });
}

TElXMLDOMElement* FindElementByIDNS(TElXMLDOMElement* element, const std::string& id, const std::string& namespaceURI) {
  // An empty attribute name makes FindElementByAttribute accept Id, ID and id.
  return FindElementByAttribute(element, id, "", namespaceURI);
}

TElXMLDOMElement* FindElementByAttribute(TElXMLDOMElement* element, const std::string& value,
                                         const std::string& attributeName, const std::string& namespaceURI) {
  if (!element || value.empty()) return nullptr;
  size_t colon = attributeName.find(':');
  // Only the local part counts: "wsu:Id" becomes "Id", and the namespace is decided by
  // namespaceURI instead of the prefix.
  std::string wanted = colon == std::string::npos ? attributeName : attributeName.substr(colon + 1);
  // With no name, or with Id in any case, all three usual spellings are accepted.
  bool idNames = wanted.empty() || SameText(wanted, "Id");
  return FindUnique(element, [&](TElXMLDOMElement* e) {
    // An element without attributes is not asked for its map, which would
    // make one.
    if (!e->HasAttributes()) return false;
    TElXMLDOMNamedNodeMap* m = e->GetAttributes();
    for (int32_t i = 0; i < m->GetLength(); i++) {
      TElXMLDOMNode* a = m->GetItem(i);
      bool named = (!wanted.empty() && wanted == a->GetLocalName()) || (idNames && IsIdName(a->GetLocalName()));
      // "*" accepts any namespace; an empty namespaceURI accepts only attributes without one.
      if (named && (namespaceURI == "*" || a->GetNamespaceURI() == namespaceURI) && a->GetNodeValue() == value)
        return true;
    }
    return false;
  });
}

TElXMLDOMElement* FindElementByNameNS(TElXMLDOMElement* element, const std::string& localName,
                                      const std::string& namespaceURI) {
  if (!element || localName.empty()) return nullptr;
  TElXMLDOMElement* found = nullptr;
  // The element itself is tested first, and the walk stops at the first match, so duplicates are
  // not noticed here.
  ForEachElement(element, [&](TElXMLDOMElement* e) {
    if (e->HasName(localName, namespaceURI)) found = e;
    return !found;
  });
  return found;
}

std::string GetIDAttribute(TElXMLDOMElement* element) {
  if (!element) NoElement();
  // The order decides when several are present, and an empty value counts as absent.
  for (const char* n : {"Id", "ID", "id"}) {
    std::string v = element->GetAttribute(n);
    if (!v.empty()) return v;
  }
  return {};
}

void SetIDAttribute(TElXMLDOMElement* element, const std::string& value) {
  if (!element) NoElement();
  TElXMLDOMNamedNodeMap* m = element->GetAttributes();
  for (int32_t i = 0; i < m->GetLength(); i++) {
    TElXMLDOMNode* a = m->GetItem(i);
    // Updates an existing identifier under its own spelling, so that no second one is added beside
    // it. Attributes in a namespace, such as xml:id, are left alone.
    if (IsIdName(a->GetLocalName()) && a->GetNamespaceURI().empty()) {
      a->SetNodeValue(value);
      return;
    }
  }
  element->SetAttribute("Id", value);
}

// Cleared first, so id is empty whenever the result is false. An empty URI or one without a
// leading '#' is no reference of this kind.
bool ParseIDReferenceURI(const std::string& uri, std::string& id) {
  id.clear();
  if (uri.empty() || uri[0] != '#') return false;
  std::string rest = uri.substr(1);
  static const std::string kXPointer = "xpointer(id(";
  if (rest.compare(0, kXPointer.size(), kXPointer) != 0) {
    id = rest;
    return true;
  }
  size_t close = rest.find(')');
  // For "xpointer(id('a'))" the prefix is 12 characters long and the first ')' is at 15, so the
  // three characters 'a' with quotes are taken, and the loop below drops the quotes.
  std::string inner = rest.substr(kXPointer.size(), close == std::string::npos ? std::string::npos
                                                                               : close - kXPointer.size());
  if (inner.empty()) return false;
  for (char c : inner)
    if (c != '\'' && c != '"') id.push_back(c);
  return true;
}

// Gives the main URI, which URIToCanonicalizationMethod maps back to the same method.
std::string CanonicalizationMethodToURI(TElXMLCanonicalizationMethod method) {
  switch (method) {
    case xcmCanon: return C14NVersionURI.URI();
    case xcmCanonComment: return C14NCommentsVersionURI.URI();
    case xcmExclCanon: return ExclC14NVersionURI.URI();
    case xcmExclCanonComment: return ExclC14NCommentsVersionURI.URI();
    case xcmMinCanon: return kMinimalURI;
    case xcmCanon_v1_1: return C14N11VersionURI.URI();
    case xcmCanonComment_v1_1: return C14N11CommentsVersionURI.URI();
    default: throw EElXMLSecurityError(SXMLBadCanonMethodCode, SXMLBadCanonMethod);
  }
}

TElXMLCanonicalizationMethod URIToCanonicalizationMethod(const std::string& uri) {
  // A missing URI means plain canonicalization without comments.
  if (uri.empty() || C14NVersionURI.MatchesURI(uri)) return xcmCanon;
  if (C14NCommentsVersionURI.MatchesURI(uri)) return xcmCanonComment;
  if (C14N11VersionURI.MatchesURI(uri)) return xcmCanon_v1_1;
  if (C14N11CommentsVersionURI.MatchesURI(uri)) return xcmCanonComment_v1_1;
  if (uri == kMinimalURI) return xcmMinCanon;
  if (ExclC14NVersionURI.MatchesURI(uri)) return xcmExclCanon;
  if (ExclC14NCommentsVersionURI.MatchesURI(uri)) return xcmExclCanonComment;
  // Anything unrecognised raises instead of falling back to a default. That includes
  // C14N2VersionURI, which has no method here.
  throw EElXMLSecurityError(SXMLBadCanonMethodCode, SXMLBadCanonMethod);
}

// Binds every prefix in the space-separated list to the one namespaceURI. "ds #default" declares
// xmlns:ds and xmlns.
void DeclarePrefixListNamespaces(TElXMLDOMElement* element, const std::string& prefixList,
                                 const std::string& namespaceURI) {
  if (!element) NoElement();
  size_t i = 0;
  while (i < prefixList.size()) {
    size_t j = prefixList.find(' ', i);
    // The last entry has no space after it. Setting j to the size makes i pass the end, which
    // stops the loop.
    if (j == std::string::npos) j = prefixList.size();
    std::string p = Trim(prefixList.substr(i, j - i));
    // Repeated spaces produce empty entries, which are skipped.
    if (!p.empty()) element->SetAttributeNS("", p == "#default" ? std::string("xmlns") : "xmlns:" + p, namespaceURI);
    i = j + 1;
  }
}

std::string DecodeNodeText(const std::string& text) { return text; }
std::string EncodeNodeText(const std::string& text) { return text; }

// Replaces each tab, line feed and carriage return by one space and does not merge them: a CR LF
// pair becomes two spaces, and the length stays the same.
std::string NormalizeNodeText(const std::string& text, bool normalize) {
  if (!normalize) return text;
  std::string r = text;
  for (char& c : r)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return r;
}

}  // namespace ovik
