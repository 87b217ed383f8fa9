// Document type declarations: the internal subset is read for its entities,
// notations and attribute defaults; element declarations are checked for
// syntax and dropped. External subsets and entities are never fetched.
#include "xml/core/xml_dtd.h"

#include <algorithm>

#include "rtl/text.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_parser.h"
#include "xml/core/xml_reader.h"

namespace ovik {

// Reads a DOCTYPE declaration into a node that answers entity, notation and attribute-default
// lookups, and writes it back out. ReadFromParser drives a TElXMLDTDReader, whose Subset loop
// dispatches on each declaration and fills the node's lists and hash indexes; a parameter-entity
// reference re-enters Subset on the entity's text through a temporary codec. CheckEntityReference
// then vets general references against the parser's shared entity stack and byte count, while
// GetEntityValue and AppendAttributeEntityText produce expanded text. The lists and their indexes
// must change together, since the indexes hold positions in the lists.
TElXMLDOMNode* TElXMLDOMEntity::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  auto* e = new (document) TElXMLDOMEntity(document);
  e->FName = FName;
  e->FPublicId = FPublicId;
  e->FSystemId = FSystemId;
  e->FNotationName = FNotationName;
  e->FParameter = FParameter;
  return e;
}

TElXMLDOMNode* TElXMLDOMNotation::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  auto* n = new (document) TElXMLDOMNotation(document);
  n->FName = FName;
  n->FPublicId = FPublicId;
  n->FSystemId = FSystemId;
  return n;
}

TElXMLDOMDocumentType::TElXMLDOMDocumentType(TElXMLDOMDocument* doc) : TElXMLDOMNode(doc) {}
TElXMLDOMDocumentType::~TElXMLDOMDocumentType() = default;

// The map is created on first use, so a null FEntities means that no external entity was recorded;
// the loops in CloneNodeTo and Reindex test for that instead of creating an empty map.
TElXMLDOMNamedNodeMap* TElXMLDOMDocumentType::GetEntities() {
  if (!FEntities) FEntities = std::make_unique<TElXMLDOMNamedNodeMap>(GetOwnerDocument(), this);
  return FEntities.get();
}

TElXMLDOMNamedNodeMap* TElXMLDOMDocumentType::GetNotations() {
  if (!FNotations) FNotations = std::make_unique<TElXMLDOMNamedNodeMap>(GetOwnerDocument(), this);
  return FNotations.get();
}

TElXMLDOMNode* TElXMLDOMDocumentType::CloneNodeTo(bool, TElXMLDOMDocument* document) {
  auto* d = new (document) TElXMLDOMDocumentType(document);
  d->FName = FName;
  d->FPublicId = FPublicId;
  d->FSystemId = FSystemId;
  d->FInternalSubset = FInternalSubset;
  d->FEntityValues = FEntityValues;
  d->FParameterValues = FParameterValues;
  d->FAttributeDefaults = FAttributeDefaults;
  d->FAttributeTypes = FAttributeTypes;
  d->FHasPEReferences = FHasPEReferences;
  d->FSkippedExternalPE = FSkippedExternalPE;
  // Entity and notation nodes belong to one document, so they are cloned into the target rather
  // than shared.
  if (FEntities)
    for (int32_t i = 0; i < FEntities->GetLength(); i++)
      d->GetEntities()->Append(FEntities->GetItem(i)->CloneNodeTo(true, document));
  if (FNotations)
    for (int32_t i = 0; i < FNotations->GetLength(); i++)
      d->GetNotations()->Append(FNotations->GetItem(i)->CloneNodeTo(true, document));
  // The indexes are rebuilt, not copied: FExternalIndex holds pointers to entity nodes, and copied
  // ones would point into the source document type.
  d->Reindex();
  return d;
}

// Every name lookup goes through an index: subsets with many thousands of
// declarations and references must load in linear time.
void TElXMLDOMDocumentType::Reindex() {
  FGeneralIndex.clear();
  FParameterIndex.clear();
  FExternalIndex.clear();
  // emplace keeps the entry already present, so if a name occurred twice the earliest declaration
  // would win, as it does while reading.
  for (size_t i = 0; i < FEntityValues.size(); i++) FGeneralIndex.emplace(FEntityValues[i].Name, i);
  for (size_t i = 0; i < FParameterValues.size(); i++) FParameterIndex.emplace(FParameterValues[i].Name, i);
  FDefaultsIndex.clear();
  for (size_t i = 0; i < FAttributeDefaults.size(); i++) FDefaultsIndex[FAttributeDefaults[i].ElementName].push_back(i);
  if (FEntities)
    for (int32_t i = 0; i < FEntities->GetLength(); i++) {
      auto* e = static_cast<const TElXMLDOMEntity*>(FEntities->GetItem(i));
      // "%" cannot start an XML name, so parameter entity "a" under key "%a" never collides with
      // general entity "a".
      FExternalIndex.emplace(e->FParameter ? "%" + e->FName : e->FName, e);
    }
}

const std::vector<size_t>* TElXMLDOMDocumentType::GetElementDefaults(const std::string& element) const {
  auto it = FDefaultsIndex.find(element);
  return it == FDefaultsIndex.end() ? nullptr : &it->second;
}

// The pointer goes into FEntityValues and is invalidated when AddEntityValue grows that vector, so
// it must not be held across the reading of further declarations.
const tRandomData* TElXMLDOMDocumentType::FindGeneral(const std::string& name) const {
  auto it = FGeneralIndex.find(name);
  return it == FGeneralIndex.end() ? nullptr : &FEntityValues[it->second];
}

const tRandomData* TElXMLDOMDocumentType::FindParameter(const std::string& name) const {
  auto it = FParameterIndex.find(name);
  return it == FParameterIndex.end() ? nullptr : &FParameterValues[it->second];
}

const TElXMLDOMEntity* TElXMLDOMDocumentType::FindExternal(const std::string& name, bool parameter) const {
  auto it = FExternalIndex.find(parameter ? "%" + name : name);
  return it == FExternalIndex.end() ? nullptr : it->second;
}

// General and parameter entities are separate name spaces; within one of them an internal and an
// external declaration count as the same name.
bool TElXMLDOMDocumentType::EntityDeclared(const std::string& name, bool parameter) const {
  return (parameter ? FindParameter(name) : FindGeneral(name)) || FindExternal(name, parameter);
}

void TElXMLDOMDocumentType::AddEntityValue(const std::string& name, const std::string& value, bool parameter) {
  auto& list = parameter ? FParameterValues : FEntityValues;
  auto& index = parameter ? FParameterIndex : FGeneralIndex;
  // The index takes list.size(), the position the new item is about to get. With two items stored,
  // a new name maps to 2 and is then pushed as item 2; for a duplicate, emplace fails and the list
  // stays as it is.
  if (index.emplace(name, list.size()).second) list.push_back({name, value});
}

void TElXMLDOMDocumentType::AddExternal(TElXMLDOMEntity* e) {
  GetEntities()->Append(e);
  FExternalIndex.emplace(e->FParameter ? "%" + e->FName : e->FName, e);
}

bool TElXMLDOMDocumentType::GetAttributeType(const std::string& element, const std::string& attribute,
                                             TElXMLAttributeType& type) const {
  // Saves building the joined key when no attribute was declared. The NUL separator keeps pairs
  // apart: "ab" with "c" and "a" with "bc" would otherwise share the key "abc".
  if (FAttributeTypes.empty()) return false;
  auto it = FAttributeTypes.find(element + '\0' + attribute);
  if (it == FAttributeTypes.end()) return false;
  type = it->second;
  return true;
}

std::string XMLNormaliseTokenizedValue(const std::string& value) {
  std::string r;
  r.reserve(value.size());
  for (char c : value) {
    // A space is dropped at the start or after another space, so at most one can be left at the
    // end for the final pop. "  a  b " becomes "a b ", then "a b". Only the space character
    // counts; a tab or line feed is kept.
    if (c == ' ' && (r.empty() || r.back() == ' ')) continue;
    r.push_back(c);
  }
  if (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

bool TElXMLDOMDocumentType::EntityDeclarationRequired() const {
  // With an external subset or a parameter-entity reference, the missing declaration may stand in
  // text that is not read, so it is an error only for standalone documents. A document with
  // neither has no such excuse.
  return GetOwnerDocument()->GetStandalone() == 1 || (FSystemId.empty() && !FHasPEReferences);
}

namespace {
// Calls f(name, begin, end) for every "&name;" in text (character
// references excluded).
template <class F>
void ForEachEntityRef(const std::string& text, F f) {
  size_t i = 0;
  while ((i = text.find('&', i)) != std::string::npos) {
    // In "x&a;y" the "&" is at 1 and ";" at 3, so f gets "a", 1 and 4: the end is one past the
    // semicolon. An "&" with no later ";" ends the scan, as no further reference can follow.
    size_t j = text.find(';', i + 1);
    if (j == std::string::npos) break;
    if (i + 1 < text.size() && text[i + 1] != '#') f(text.substr(i + 1, j - i - 1), i, j + 1);
    i = j + 1;
  }
}
}  // namespace

// Counts the bytes read to expand an entity without building the text, reference markup included:
// with a = "xx&b;" and b = "yyy" the result for a is 5 + 3 = 8. The cache makes each entity's text
// be scanned once, so entities that double at every level do not cost exponential time.
int64_t TElXMLDOMDocumentType::ExpandedSize(const std::string& name, int depth, std::vector<std::string>& stack) const {
  auto it = FSizeCache.find(name);
  if (it != FSizeCache.end()) return it->second;
  const tRandomData* r = FindGeneral(name);
  if (!r) return 0;
  for (const auto& s : stack)
    if (s == name) return 0;  // recursion is reported by the well-formedness check
  // The limit plus one stands for "too large", whatever the real size. It is more than any allowed
  // total, so the caller's limit test fails without exact arithmetic.
  if (depth > TElXMLParser::kMaxEntityDepth) return TElXMLParser::kMaxEntityExpansion + 1;
  stack.push_back(name);
  int64_t size = int64_t(r->Value.size());
  ForEachEntityRef(r->Value, [&](const std::string& n, size_t, size_t) {
    // Once the sum is over the limit no more references are followed. Each addend is itself capped
    // at the limit plus one, which keeps the sum far from overflow.
    if (size <= TElXMLParser::kMaxEntityExpansion) size += ExpandedSize(n, depth + 1, stack);
  });
  stack.pop_back();
  if (size > TElXMLParser::kMaxEntityExpansion) size = TElXMLParser::kMaxEntityExpansion + 1;
  FSizeCache[name] = size;
  return size;
}

std::string TElXMLDOMDocumentType::Expand(const std::string& text, int depth, int64_t& budget) const {
  std::string out;
  size_t last = 0;
  ForEachEntityRef(text, [&](const std::string& n, size_t b, size_t e) {
    // Past the depth limit, for an undeclared name or with too little budget left, the reference
    // is copied as written. A self-referring entity therefore stops at the depth limit instead of
    // recursing forever.
    const tRandomData* r = depth < TElXMLParser::kMaxEntityDepth ? FindGeneral(n) : nullptr;
    out.append(text, last, b - last);
    // The budget is passed by reference, so sibling and nested expansions draw on the same amount.
    if (r && budget >= int64_t(r->Value.size())) {
      budget -= int64_t(r->Value.size());
      out += Expand(r->Value, depth + 1, budget);
    } else {
      out.append(text, b, e - b);
    }
    last = e;
  });
  out.append(text, last, std::string::npos);
  return out;
}

namespace {
// Code point of a character reference written without "&" and ";" ("#65",
// "#x41"); -1 when it is none.
int64_t CharRefCode(const std::string& ref) {
  // "#x41" starts at index 2 and gives 4 * 16 + 1 = 65; "#65" starts at index 1 and gives 65 too.
  // A bare "#" or "#x" has no digit left and gives -1.
  bool hex = ref.size() > 1 && ref[1] == 'x';
  size_t i = hex ? 2 : 1;
  if (ref.empty() || ref[0] != '#' || i >= ref.size()) return -1;
  int64_t v = 0;
  for (; i < ref.size(); i++) {
    char c = ref[i];
    int d = c >= '0' && c <= '9'          ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return -1;
    // 0x110000 is one past the last Unicode code point. Holding the value there keeps a long run
    // of digits from overflowing.
    v = std::min<int64_t>(v * (hex ? 16 : 10) + d, 0x110000);
  }
  return IsXMLChar(uint32_t(v)) ? v : -1;
}
}  // namespace

// The replacement text as it enters an attribute value: character
// references give their character, entity references their own text in
// turn, a literal blank gives a space. Names not declared internally stay as
// written. False when the texts read exceed the expansion limit.
bool TElXMLDOMDocumentType::AppendAttributeText(const std::string& text, std::string& out,
                                                std::vector<const tRandomData*>& stack, int64_t& budget) const {
  static const char* const kPre[][2] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // An "&" without a later ";" is no reference and is copied like any other character.
    size_t j = c == '&' ? text.find(';', i + 1) : std::string::npos;
    if (j == std::string::npos) {
      out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
      i++;
      continue;
    }
    std::string ref = text.substr(i + 1, j - i - 1);
    i = j + 1;
    if (int64_t code = CharRefCode(ref); code >= 0) {
      // The character goes in directly, so a tab given as a character reference stays a tab, while
      // a literal tab in the text becomes a space. Its result is not scanned again: "&#38;lt;"
      // yields the text "&lt;", not "<".
      AppendUtf8(out, char32_t(code));
      continue;
    }
    const char* pre = nullptr;
    for (auto& pr : kPre)
      if (ref == pr[0]) pre = pr[1];
    // The five predefined names are settled before the declared entities are searched, so a
    // declaration of "lt" in the subset does not change the result here.
    if (pre) {
      out += pre;
      continue;
    }
    const tRandomData* r = FindGeneral(ref);
    // The stack holds the entities now being expanded, compared by address. A reference to one of
    // them stays as written, which ends the recursion.
    bool open = std::find(stack.begin(), stack.end(), r) != stack.end();
    if (!r || open || int(stack.size()) >= TElXMLParser::kMaxEntityDepth) {
      out += "&" + ref + ";";
      continue;
    }
    // The budget is charged for the text read before it is expanded, so nesting that multiplies
    // short texts runs out of budget before it can fill memory.
    budget -= int64_t(r->Value.size());
    if (budget < 0) return false;
    stack.push_back(r);
    bool ok = AppendAttributeText(r->Value, out, stack, budget);
    stack.pop_back();
    if (!ok) return false;
  }
  return true;
}

bool TElXMLDOMDocumentType::AppendAttributeEntityText(const std::string& name, std::string& out) const {
  const tRandomData* r = FindGeneral(name);
  if (!r) return false;
  // The entity itself starts on the stack, so a direct reference to itself is caught at the first
  // level.
  std::vector<const tRandomData*> stack{r};
  int64_t budget = TElXMLParser::kMaxEntityExpansion - int64_t(r->Value.size());
  // The text is built apart and appended only on success, because AppendAttributeText may fail
  // after writing part of it.
  std::string text;
  if (budget < 0 || !AppendAttributeText(r->Value, text, stack, budget)) return false;
  out += text;
  return true;
}

std::string TElXMLDOMDocumentType::GetEntityValue(const std::string& name) const {
  const tRandomData* r = FindGeneral(name);
  if (!r) return {};
  int64_t budget = TElXMLParser::kMaxEntityExpansion;
  return Expand(r->Value, 1, budget);
}

void TElXMLDOMDocumentType::CheckEntityReference(TElXMLParser& p, const std::string& name, bool inAttribute) {
  // The stack holds the entities whose text is being checked. With a = "&b;" and b = "&a;",
  // checking a pushes a, then b, and the reference back to a is found here.
  for (const auto& s : p.FEntityStack)
    if (s == name) p.RaiseError("TElXMLDOMEntityReference: recursive entity reference \"" + name + "\"");
  const tRandomData* r = FindGeneral(name);
  if (!r) {
    if (const TElXMLDOMEntity* e = FindExternal(name, false)) {
      if (!e->FNotationName.empty()) p.RaiseError("TElXMLDOMEntityReference: reference to unparsed entity \"" + name + "\"");
      if (inAttribute) p.RaiseError("TElXMLDOMEntityReference: external entity \"" + name + "\" in attribute value");
      return;  // external parsed entities are never fetched
    }
    if (EntityDeclarationRequired()) p.RaiseError("TElXMLDOMEntityReference: undeclared entity \"" + name + "\"");
    return;
  }
  // Only an outermost reference is charged, as ExpandedSize already includes the nested ones. The
  // fixed cost per reference makes many references to an empty entity count as well.
  if (p.FEntityStack.empty()) {
    std::vector<std::string> stack;
    p.FEntityBytes += ExpandedSize(name, 1, stack) + TElXMLParser::kEntityReferenceCost;
    if (p.EntityExpansionExceeded())
      p.RaiseError("TElXMLDOMEntityReference: entity expansion limit exceeded");
  }
  // A text that passed is not checked again, which keeps repeated references cheap. Content and
  // attribute values have separate sets because an external entity allowed in one is an error in
  // the other. The charge above comes before this return, so repeats still count against the
  // limit.
  std::unordered_set<std::string>& checked = inAttribute ? FCheckedAttr : FCheckedContent;
  if (checked.count(name)) return;
  if (int(p.FEntityStack.size()) >= TElXMLParser::kMaxEntityDepth)
    p.RaiseError("TElXMLDOMEntityReference: entities nested too deeply");
  p.FEntityStack.push_back(name);
  // The name is removed on failure too; left on the stack, it would make a later reference to it
  // look recursive.
  try {
    XMLCheckReplacementText(p, r->Value, inAttribute);
  } catch (...) {
    p.FEntityStack.pop_back();
    throw;
  }
  p.FEntityStack.pop_back();
  // Reached only when the check did not throw, so the set holds entities that passed.
  checked.insert(name);
}

// ---------------------------------------------------------------------------
// Reader of the declaration

class TElXMLDTDReader {
public:
  TElXMLDTDReader(TElXMLDOMDocumentType& dt, TElXMLParser& p) : dt(dt), p(p) {}

  // Callers go on as if Fail does not return; the reader depends on RaiseError throwing.
  void Fail(const std::string& what) { p.RaiseError("TElXMLDOMDocumentType: " + what); }
  void NeedBlank() {
    if (!p.SkipBlanks()) Fail("blank expected");
  }
  std::string Name(const char* missing) {
    std::string n;
    if (!p.ReadName(n)) Fail(missing);
    return n;
  }
  bool Quote() const { return p.Cur() == '"' || p.Cur() == '\''; }

  std::string SystemLiteral() {
    if (!Quote()) Fail("quotes missed");
    uint32_t q = p.Cur();
    p.NextChar();
    std::string v;
    // No escapes or references are recognised in a system literal, so "&" and "%" are plain
    // characters. The AtEnd test stops the loop on an unclosed literal, which is then reported.
    while (!p.AtEnd() && p.Cur() != q) {
      AppendUtf8(v, char32_t(p.Cur()));
      p.NextChar();
    }
    if (p.AtEnd()) Fail(q == '"' ? "\" missed" : "' missed");
    p.NextChar();
    return v;
  }

  std::string PubidLiteral() {
    if (!Quote()) Fail("quotes missed");
    uint32_t q = p.Cur();
    p.NextChar();
    std::string v;
    static const std::string kPunct = "-'()+,./:=?;!*#@$_% \r\n";
    while (!p.AtEnd() && p.Cur() != q) {
      uint32_t c = p.Cur();
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                (c < 0x80 && kPunct.find(char(c)) != std::string::npos);
      if (!ok) Fail("invalid character in public identifier");
      v.push_back(char(c));
      p.NextChar();
    }
    if (p.AtEnd()) Fail(q == '"' ? "\" missed" : "' missed");
    p.NextChar();
    return v;
  }

  // ExternalID; false when neither keyword follows.
  bool ExternalID(std::string& pub, std::string& sys, bool systemOptional) {
    if (p.MatchString("SYSTEM")) {
      NeedBlank();
      sys = SystemLiteral();
      return true;
    }
    if (p.MatchString("PUBLIC")) {
      NeedBlank();
      pub = PubidLiteral();
      // The blank is remembered, not demanded, because a notation may end after its public
      // identifier, as in PUBLIC "x">. It becomes required once a system literal has to follow.
      bool b = p.SkipBlanks();
      if (systemOptional && !Quote()) return true;
      if (!b) Fail("blank expected");
      sys = SystemLiteral();
      return true;
    }
    return false;
  }

  // A reference after "&": character references give their character,
  // entity references stay as written.
  void Reference(std::string& out, bool expandEntities, bool inAttribute) {
    p.NextChar();
    if (p.Cur() == '#') {
      p.NextChar();
      int64_t v = 0;
      bool hex = false, any = false;
      if (p.Cur() == 'x') {
        hex = true;
        p.NextChar();
      }
      for (;;) {
        uint32_t c = p.Cur();
        int d = c >= '0' && c <= '9' ? int(c - '0') : hex && c >= 'a' && c <= 'f' ? int(c - 'a' + 10)
                : hex && c >= 'A' && c <= 'F' ? int(c - 'A' + 10) : -1;
        if (d < 0) break;
        any = true;
        v = v * (hex ? 16 : 10) + d;
        // Clamping after each digit keeps v small however many digits follow, while the loop still
        // consumes them all to reach the ";".
        if (v > 0x10FFFF) v = 0x110000;
        p.NextChar();
      }
      if (!any || p.Cur() != ';') Fail("invalid character reference");
      p.NextChar();
      if (!IsXMLChar(uint32_t(v))) Fail("invalid character reference");
      if (inAttribute && (v == 0x9 || v == 0xA || v == 0xD)) {
        out.push_back(char(v));
        return;
      }
      AppendUtf8(out, char32_t(v));
      return;
    }
    std::string name;
    if (!p.ReadName(name)) Fail("entity name expected");
    if (p.Cur() != ';') Fail("\";\" expected");
    p.NextChar();
    // Entity values keep general references as written, so they are resolved on use and may name
    // entities declared later.
    if (!expandEntities) {
      out += "&" + name + ";";
      return;
    }
    static const char* const kPre[][2] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
    for (auto& pr : kPre)
      if (name == pr[0]) {
        out += pr[1];
        return;
      }
    // The check comes first: it raises for recursive, unparsed and external entities. What passes
    // but cannot be expanded, such as a tolerated undeclared name, stays as a reference.
    dt.CheckEntityReference(p, name, true);
    if (!dt.AppendAttributeEntityText(name, out)) out += "&" + name + ";";
  }

  std::string EntityValue() {
    uint32_t q = p.Cur();
    p.NextChar();
    std::string v;
    while (!p.AtEnd() && p.Cur() != q) {
      // Parameter-entity references are recognised between declarations only, so "%" inside a
      // value is an error, not text.
      if (p.Cur() == '%') Fail("parameter-entity reference in a declaration of the internal subset");
      if (p.Cur() == '&') {
        // Character references are resolved at declaration: "&#38;lt;" is stored as "&lt;", which
        // is itself a reference when the entity is used.
        Reference(v, false, false);
        continue;
      }
      AppendUtf8(v, char32_t(p.Cur()));
      p.NextChar();
    }
    if (p.AtEnd()) Fail(q == '"' ? "\" missed" : "' missed");
    p.NextChar();
    return v;
  }

  std::string AttValue() {
    uint32_t q = p.Cur();
    p.NextChar();
    std::string v;
    while (!p.AtEnd() && p.Cur() != q) {
      uint32_t c = p.Cur();
      // Only a literal "<" is refused here; one written as "&lt;" goes through Reference and is
      // allowed.
      if (c == '<') Fail("'<' not allowed in attribute value");
      if (c == '&') {
        Reference(v, true, true);
        continue;
      }
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      AppendUtf8(v, char32_t(c));
      p.NextChar();
    }
    if (p.AtEnd()) Fail(q == '"' ? "\" missed" : "' missed");
    p.NextChar();
    return v;
  }

  void EntityDecl() {
    NeedBlank();
    bool pe = false;
    // A "%" followed by a blank marks a parameter-entity declaration.
    if (p.Cur() == '%') {
      p.NextChar();
      NeedBlank();
      pe = true;
    }
    std::string name = Name("entity name expected");
    if (name.find(':') != std::string::npos) Fail("an entity name cannot hold \":\"");
    NeedBlank();
    // A repeated declaration is still parsed in full, so its syntax errors are reported, but its
    // value is not stored.
    bool declared = dt.EntityDeclared(name, pe);
    if (Quote()) {
      std::string v = EntityValue();
      if (!declared && !dt.FSkippedExternalPE) dt.AddEntityValue(name, v, pe);
    } else {
      std::string pub, sys;
      if (!ExternalID(pub, sys, false)) Fail("external or public ID expected");
      std::string notation;
      bool b = p.SkipBlanks();
      // NDATA makes an entity unparsed and applies to general entities only; for a parameter
      // entity the word is left unread and the closing ">" check fails.
      if (!pe && p.MatchString("NDATA")) {
        if (!b) Fail("blank expected");
        NeedBlank();
        notation = Name("NDATA value expected");
      }
      if (!declared) {
        auto* e = new (dt.GetOwnerDocument()) TElXMLDOMEntity(dt.GetOwnerDocument());
        e->FName = name;
        e->FPublicId = pub;
        e->FSystemId = sys;
        e->FNotationName = notation;
        e->FParameter = pe;
        dt.AddExternal(e);
      }
    }
    p.SkipBlanks();
    p.Expect(">");
  }

  void Occurrence() {
    if (p.Cur() == '?' || p.Cur() == '*' || p.Cur() == '+') p.NextChar();
  }

  void ContentParticle(int depth) {
    p.SkipBlanks();
    if (p.Cur() == '(') {
      p.NextChar();
      ChoiceOrSequence(depth + 1);
    } else {
      Name("name omitted");
    }
    Occurrence();
  }

  void ChoiceOrSequence(int depth) {
    // Each open parenthesis costs a recursion through ContentParticle, so the bound protects the
    // call stack from deeply nested models.
    if (depth > 256) Fail("content model nested too deeply");
    ContentParticle(depth);
    char sep = 0;
    for (;;) {
      p.SkipBlanks();
      if (p.Cur() == ')') {
        p.NextChar();
        return;
      }
      // The first separator fixes the kind of the group: "(a,b,c)" passes and "(a,b|c)" fails at
      // "|". An inner group has its own sep, so "(a,(b|c))" is valid.
      if (!sep) {
        if (p.Cur() != '|' && p.Cur() != ',') Fail("\"|\" or \",\" expected");
        sep = char(p.Cur());
        p.NextChar();
      } else {
        p.Expect(std::string(1, sep));
      }
      ContentParticle(depth);
    }
  }

  void ElementDecl() {
    NeedBlank();
    Name("element name omitted");
    NeedBlank();
    if (p.MatchString("EMPTY") || p.MatchString("ANY")) {
    } else {
      if (!p.MatchString("(")) Fail("Invalid content specification");
      p.SkipBlanks();
      if (p.MatchString("#PCDATA")) {
        p.SkipBlanks();
        // "#PCDATA" alone may end in ")" with an optional "*", but once names follow, as in
        // "(#PCDATA|b)*", the ")*" is mandatory.
        if (p.MatchString(")")) {
          if (p.Cur() == '*') p.NextChar();
        } else {
          for (;;) {
            p.SkipBlanks();
            if (p.MatchString(")*")) break;
            if (!p.MatchString("|")) Fail("'|' expected");
            p.SkipBlanks();
            Name("name omitted");
          }
        }
      } else {
        ChoiceOrSequence(1);
        Occurrence();
      }
    }
    p.SkipBlanks();
    p.Expect(">");
  }

  bool Keyword(const char* k) {
    // The first match only looks ahead, so the position is noted before the keyword is consumed
    // and can be restored. For input "IDREF", trying "ID" consumes two letters, sees "R" as a name
    // character, goes back and returns false.
    if (!p.MatchString(k, true)) return false;
    // The keyword must not run on into a longer name.
    int64_t start = p.CurStart();
    p.MatchString(k);
    if (IsXMLNameChar(p.Cur())) {
      p.GoTo(start);
      return false;
    }
    return true;
  }

  void AttlistDecl() {
    NeedBlank();
    std::string element = Name("element name missed");
    for (;;) {
      // A blank is optional before ">" but required before an attribute name, so it is judged only
      // after ">" has been ruled out.
      bool b = p.SkipBlanks();
      if (p.MatchString(">")) break;
      if (!b) Fail("blank expected");
      std::string attr = Name("attribute name missed");
      NeedBlank();
      static const struct {
        const char* keyword;
        TElXMLAttributeType type;
      } kTypes[] = {{"CDATA", xatCDATA},       {"IDREFS", xatIDREFS},     {"IDREF", xatIDREF},
                    {"ID", xatID},             {"ENTITY", xatENTITY},     {"ENTITIES", xatENTITIES},
                    {"NMTOKENS", xatNMTOKENS}, {"NMTOKEN", xatNMTOKEN}};
      TElXMLAttributeType type = xatEnumeration;
      bool typed = false;
      for (const auto& t : kTypes)
        if (Keyword(t.keyword)) {
          type = t.type;
          typed = true;
          break;
        }
      if (!typed) {
        bool notation = Keyword("NOTATION");
        if (notation) {
          type = xatNOTATION;
          NeedBlank();
        }
        if (!p.MatchString("(")) Fail("invalid tokenized type");
        for (;;) {
          p.SkipBlanks();
          std::string tok;
          if (notation) {
            tok = Name("name missed");
          } else {
            // Enumeration tokens may start with any name character, such as the digit in "(1|2)";
            // notation names must be full names.
            while (IsXMLNameChar(p.Cur())) {
              AppendUtf8(tok, char32_t(p.Cur()));
              p.NextChar();
            }
            if (tok.empty()) Fail("name missed");
          }
          p.SkipBlanks();
          if (p.MatchString(")")) break;
          if (!p.MatchString("|")) Fail("'|' expected");
        }
      }
      NeedBlank();
      // The first definition of an attribute is binding; none counts after
      // a parameter entity that was not read.
      bool first = !dt.FSkippedExternalPE && dt.FAttributeTypes.emplace(element + '\0' + attr, type).second;
      if (p.MatchString("#REQUIRED") || p.MatchString("#IMPLIED")) continue;
      if (p.MatchString("#FIXED")) NeedBlank();
      if (!Quote()) Fail("quotes missed");
      // The default is read even when it will not be recorded, both to advance the parser and to
      // report errors in it.
      std::string v = AttValue();
      if (type != xatCDATA) v = XMLNormaliseTokenizedValue(v);
      if (first) {
        // The index entry is made before the push, when size() is still the position the new
        // default will take.
        dt.FDefaultsIndex[element].push_back(dt.FAttributeDefaults.size());
        dt.FAttributeDefaults.push_back({element, attr, v});
      }
    }
  }

  void NotationDecl() {
    NeedBlank();
    std::string name = Name("notation name expected");
    if (name.find(':') != std::string::npos) Fail("a notation name cannot hold \":\"");
    NeedBlank();
    std::string pub, sys;
    if (!ExternalID(pub, sys, true)) Fail("external or public ID expected");
    p.SkipBlanks();
    p.Expect(">");
    // The node is created after the closing ">" was seen, so a faulty declaration leaves no
    // notation behind.
    auto* n = new (dt.GetOwnerDocument()) TElXMLDOMNotation(dt.GetOwnerDocument());
    n->FName = name;
    n->FPublicId = pub;
    n->FSystemId = sys;
    dt.GetNotations()->Append(n);
  }

  void PEReference() {
    p.NextChar();  // "%"
    std::string name;
    if (!p.ReadName(name)) Fail("parameter-entity name expected");
    p.Expect(";");
    dt.FHasPEReferences = true;
    const tRandomData* r = dt.FindParameter(name);
    if (!r) {
      // An undeclared name is fatal only in a standalone document. Otherwise, as for an external
      // entity, its text stays unread and might hold declarations, so later internal entity values
      // and attribute types are no longer recorded.
      if (!dt.FindExternal(name, true) && p.GetDocument()->GetStandalone() == 1)
        Fail("undeclared parameter entity \"" + name + "\"");
      dt.FSkippedExternalPE = true;
      return;
    }
    // The "%" prefix keeps parameter entities apart from general ones on the shared stack.
    std::string key = "%" + name;
    for (const auto& s : p.FEntityStack)
      if (s == key) Fail("parameter-entity name recursive use detected");
    if (int(p.FEntityStack.size()) >= TElXMLParser::kMaxEntityDepth) Fail("entities nested too deeply");
    p.FEntityBytes += int64_t(r->Value.size()) + TElXMLParser::kEntityReferenceCost;
    if (p.EntityExpansionExceeded()) Fail("entity expansion limit exceeded");
    // The replacement text is read as declarations of its own.
    TElXMLStringCodec sc;
    sc.SetText(r->Value);
    TElXMLCodec* old = p.GetInputCodec();
    // The position is after the ";", so reading resumes behind the reference. It must be restored
    // after the old codec is back, since it is an offset in that input.
    int64_t saved = p.CurStart();
    p.SetInputCodec(&sc);
    p.FEntityStack.push_back(key);
    try {
      p.GoTo(0);
      // Declarations in the text may add parameter entities and move the vector r points into; r
      // must not be used after this call.
      Subset(false);
    } catch (...) {
      p.FEntityStack.pop_back();
      p.SetInputCodec(old);
      throw;
    }
    p.FEntityStack.pop_back();
    p.SetInputCodec(old);
    p.GoTo(saved);
  }

  void Subset(bool top) {
    TElXMLDOMDocument* doc = dt.GetOwnerDocument();
    for (;;) {
      p.SkipBlanks();
      if (p.AtEnd()) {
        // The document's own subset must end in "]", which is left for ReadFromParser to consume.
        // Replacement text must end with its input instead, and a "]" in it is an error.
        if (top) Fail("premature end of stream");
        return;
      }
      if (p.Cur() == ']') {
        if (top) return;
        Fail("invalid DTD node");
      }
      if (p.MatchString("<!ENTITY")) EntityDecl();
      else if (p.MatchString("<!ELEMENT")) ElementDecl();
      else if (p.MatchString("<!NOTATION")) NotationDecl();
      else if (p.MatchString("<!ATTLIST")) AttlistDecl();
      else if (p.Cur() == '%') PEReference();
      else if (p.MatchString("<?", true)) {
        // The opening was only looked at, leaving it for the node's own reader. The node is read
        // to check it and move past it, then freed; the text survives only in the raw subset.
        std::unique_ptr<TElXMLDOMNode> pi(doc->CreateProcessingInstruction(" ", ""));
        if (!pi->ReadFromParser(7, false)) Fail("parsing error [0]");
      } else if (p.MatchString("<!--", true)) {
        std::unique_ptr<TElXMLDOMNode> c(doc->CreateComment(""));
        if (!c->ReadFromParser(7, false)) Fail("parsing error [1]");
      } else if (p.MatchString("<![", true)) {
        Fail("conditional section in the internal subset");
      } else {
        Fail("invalid DTD node");
      }
    }
  }

  TElXMLDOMDocumentType& dt;
  TElXMLParser& p;
};

bool TElXMLDOMDocumentType::ReadFromParser(uint8_t mask, bool reload) {
  if (reload) return true;
  TElXMLParser& p = *DocParser();
  if (!p.MatchString("<!DOCTYPE")) p.RaiseError("TElXMLDOMDocumentType: invalid DTD signature [0]");
  TElXMLDTDReader r(*this, p);
  r.NeedBlank();
  if (!p.ReadName(FName)) return false;
  bool b = p.SkipBlanks();
  // Looking ahead leaves the keyword for ExternalID to match again, so its result needs no test
  // here.
  if (p.MatchString("SYSTEM", true) || p.MatchString("PUBLIC", true)) {
    if (!b) r.Fail("blank expected");
    r.ExternalID(FPublicId, FSystemId, false);
    p.SkipBlanks();
  }
  if (p.MatchString("[")) {
    int64_t start = p.CurStart();
    p.FInDTD = true;
    // The destructor clears the flag when a declaration throws as well as on normal exit.
    struct Reset {
      TElXMLParser& p;
      ~Reset() { p.FInDTD = false; }
    } reset{p};
    r.Subset(true);
    int64_t end = p.CurStart();
    // The raw text of the subset, for writing the declaration back.
    p.GoTo(start);
    std::string raw;
    while (p.CurStart() < end && !p.AtEnd()) {
      AppendUtf8(raw, char32_t(p.Cur()));
      p.NextChar();
    }
    FInternalSubset = std::move(raw);
    p.Expect("]");
    p.SkipBlanks();
  }
  if (!p.MatchString(">")) p.RaiseError("TElXMLDOMDocumentType: invalid DTD signature [1]");
  return true;
}

void TElXMLDOMDocumentType::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  // Canonical XML leaves out the document type declaration, so in every mode but xcmNone nothing
  // is written.
  if (mode != xcmNone) return;
  std::string s = "<!DOCTYPE " + FName;
  if (!FPublicId.empty()) {
    s += " PUBLIC \"" + FPublicId + "\"";
    if (!FSystemId.empty()) s += " \"" + FSystemId + "\"";
  } else if (!FSystemId.empty()) {
    s += " SYSTEM \"" + FSystemId + "\"";
  }
  // The subset goes out as it was read, so comments and element declarations that the node does
  // not model are kept.
  if (!FInternalSubset.empty()) s += " [" + FInternalSubset + "]";
  s += ">";
  if (TElXMLCodec* c = WriteCodec()) c->WriteString(s);
}

}  // namespace ovik
