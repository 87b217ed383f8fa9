// The grammar of location paths.
#include "rtl/text.h"
#include "xmldoc/xpath/custom_xpath.h"

namespace ovik {

namespace {

// These are the four white space characters of XML; others, such as the no-break space, are not
// skipped.
bool IsPathWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The index of a name is cast to TXPathAxis in AxisByName, so the order here must match the
// enumeration.
const char* const kAxisNames[] = {"ancestor", "ancestor-or-self", "attribute", "child", "descendant",
                                  "descendant-or-self", "following", "following-sibling", "parent",
                                  "preceding", "preceding-sibling", "self"};

bool AxisByName(const std::string& aName, TXPathAxis& outAxis) {
  for (size_t i = 0; i < sizeof kAxisNames / sizeof kAxisNames[0]; ++i)
    if (aName == kAxisNames[i]) {
      outAxis = TXPathAxis(i);
      return true;
    }
  return false;
}

// Pairs EnterNesting with LeaveNesting even when the nested load throws. If EnterNesting itself
// throws, the destructor does not run, so no level is left that was not entered.
struct TNestingGuard {
  TCustomXPath& x;
  TNestingGuard(TCustomXPath& aXPath, std::u16string_view aText, size_t aPos) : x(aXPath) {
    x.EnterNesting(aText, aPos);
  }
  ~TNestingGuard() { x.LeaveNesting(); }
};

}  // namespace

// A recursive-descent parser that fills fWithinOr with one chain of selectors per union member.
// The position is a reference to the caller's, so after a successful parse it stands at the first
// character that is not part of the path.
class TRPNTokenXPathSelector::TParser {
public:
  TParser(TRPNTokenXPathSelector& aOwner, std::u16string_view aText, size_t& ioPos)
      : o(aOwner), x(*aOwner.fXPath), t(aText), p(ioPos) {}

  // In "a/b | /c" the first member becomes a, b; the "|" allows a root again and leaves the inner
  // loop, and the next round opens a second member with the root and c.
  bool Parse(bool aNewXPathExpression) {
    o.fWithinOr.clear();
    allowRoot = aNewXPathExpression;
    bool ok = true;
    while (ok && !AtEnd()) {
      // With no current selector, the next Add opens a new union member.
      current = nullptr;
      SkipWhite();
      if (AtEnd()) return false;
      const char16_t c = t[p];
      if (c == u'$') ok = Variable();
      else if (c == u'(') ok = BracketStep(false);
      else if (c == u'.') ok = DotStep(false);
      else if (c == u'/') {
        // Where no root is allowed, ok stays true and p does not move, so the loop below takes the
        // slash as a separator after the value the path applies to.
        if (allowRoot) {
          Add(std::make_unique<TXPathSelectorRoot>(&x));
          ok = SlashRule();
        }
      } else if (c == u'[') ok = Predicate();
      else if (IsNameStartChar(c) || c == u'*' || c == u'@') ok = Step(false);
      else ok = false;
      // Continuation: further steps, predicates, or the next union member.
      while (ok) {
        SkipWhite();
        if (AtEnd()) break;
        const char16_t d = t[p];
        if (d == u'(') ok = BracketStep(false);
        else if (d == u'/') ok = SlashRule();
        else if (d == u'[') ok = Predicate();
        else if (d == u'|') {
          // A path applied to a value ends at "|", and a member that is a
          // function call is no path: both unions belong to the expression.
          if (!aNewXPathExpression || FunctionCallAt(p + 1)) return true;
          // Each member may start at the root again, as in XPath 1.0.
          ++p;
          SkipWhite();
          if (AtEnd()) return false;  // a union needs a second member
          allowRoot = true;
          break;
        } else {
          // Not an error: in "a = 1" the path ends before "=" and the expression reads on from
          // there.
          return true;
        }
      }
    }
    return ok;
  }

private:
  // A NUL character also ends the text. LoadFromString still refuses such a string, since the
  // position stays below its size.
  bool AtEnd() const { return p >= t.size() || t[p] == 0; }
  // A name other than a node type test, followed by "(".
  bool FunctionCallAt(size_t q) const {
    while (q < t.size() && IsPathWhiteSpace(t[q])) ++q;
    if (q >= t.size() || !IsNameStartChar(t[q])) return false;
    const size_t start = q;
    while (q < t.size() && (IsNCNameChar(t[q]) || t[q] == u':')) ++q;
    const std::string name = Utf16ToUtf8(t.substr(start, q - start));
    while (q < t.size() && IsPathWhiteSpace(t[q])) ++q;
    // In "a | count(b)" this is true and the union is left to the expression; in "a | text()" it
    // is false, as text() is a step.
    return q < t.size() && t[q] == u'(' && name != "node" && name != "text" && name != "comment" &&
           name != "processing-instruction";
  }
  void SkipWhite() {
    while (p < t.size() && IsPathWhiteSpace(t[p])) ++p;
  }

  // Ownership runs forward through fFirstSelector and fNext, while fPrev, fLastSelector and
  // current are plain pointers. The raw pointer is therefore taken before s is moved away.
  void Add(std::unique_ptr<TXPathSelector> s) {
    x.CountStep(t, p);
    TXPathSelector* raw = s.get();
    if (!current) {
      auto member = std::make_unique<TXPathWithinOrOperator>();
      member->fFirstSelector = std::move(s);
      member->fLastSelector = raw;
      o.fWithinOr.push_back(std::move(member));
    } else {
      raw->fPrev = current;
      current->fNext = std::move(s);
      o.fWithinOr.back()->fLastSelector = raw;
    }
    current = raw;
    allowRoot = false;
  }

  bool Variable() {
    const size_t start = ++p;
    while (p < t.size() && IsNCNameChar(t[p])) ++p;
    if (p == start) return false;
    Add(std::make_unique<TXPathSelectorVariable>(&x, Utf16ToUtf8(t.substr(start, p - start))));
    return true;
  }

  bool SlashRule() {
    ++p;
    bool recursive = false;
    if (p < t.size() && t[p] == u'/') {
      recursive = true;
      ++p;
    }
    SkipWhite();
    // Only "/" itself, the root, ends with a slash.
    const bool rootAlone = !recursive && current && current->IsRootSelector();
    // "/" is complete here, while "a/" and "//" fail for want of a step.
    if (AtEnd()) return rootAlone;
    const char16_t c = t[p];
    if (IsNameStartChar(c) || c == u'*' || c == u'@') return Step(recursive);
    if (c == u'.') return DotStep(recursive);
    if (c == u'(') return BracketStep(recursive);
    return rootAlone && c != u'[';
  }

  bool DotStep(bool aRecursive) {
    ++p;
    std::unique_ptr<TXPathSelector> s;
    if (p < t.size() && t[p] == u'.') {
      ++p;
      s = std::make_unique<TXPathSelectorParentElement>(&x);
    } else {
      s = std::make_unique<TXPathSelectorThisElement>(&x);
    }
    s->fRecoursive = aRecursive;
    Add(std::move(s));
    return true;
  }

  bool BracketStep(bool aRecursive) {
    ++p;
    SkipWhite();
    // Empty parentheses are accepted but add no selector, so "()[1]" fails in Predicate, which
    // finds no current step.
    if (p < t.size() && t[p] == u')') {
      ++p;
      return true;
    }
    auto s = std::make_unique<TXPathBracketExpression>(&x);
    {
      TNestingGuard guard(x, t, p);
      s->fExpression->LoadFromPChar(t, p, u')');
    }
    // The nested load must stop on the bracket itself, so an unclosed "(a" fails here.
    if (p >= t.size() || t[p] != u')') return false;
    ++p;
    s->fRecoursive = aRecursive;
    Add(std::move(s));
    return true;
  }

  bool Predicate() {
    ++p;
    SkipWhite();
    // A predicate holds an expression and follows a step.
    if (!current || (p < t.size() && t[p] == u']')) return false;
    // Predicates count towards the same total as steps.
    x.CountStep(t, p);
    auto e = std::make_unique<TXPathSquareBracketExpression>(&x);
    {
      TNestingGuard guard(x, t, p);
      e->fExpression->LoadFromPChar(t, p, u']');
    }
    if (p >= t.size() || t[p] != u']') return false;
    ++p;
    // The predicate belongs to the last step alone: "a/b[1]" filters b, whereas in "(a/b)[1]" it
    // is attached to the whole bracket expression.
    current->AddSquareBracket(std::move(e));
    return true;
  }

  std::string Name() {
    const size_t start = p;
    while (p < t.size() && IsNCNameChar(t[p])) ++p;
    return Utf16ToUtf8(t.substr(start, p - start));
  }

  // "*" or a name; false when neither is there.
  bool NameOrStar(std::string& outName) {
    if (p < t.size() && t[p] == u'*') {
      ++p;
      outName.assign(1, '*');
      return true;
    }
    outName = Name();
    return !outName.empty();
  }

  bool Step(bool aRecursive) {
    TXPathAxis axis = axChild;
    if (t[p] == u'@') {
      axis = axAttribute;
      ++p;
    }
    std::string prefix, local;
    if (!NameOrStar(local)) return false;
    // One colon ends a prefix and two end an axis name. For "ancestor::x:item", local is first
    // "ancestor", then "x", which moves to prefix, and finally "item".
    if (local != "*" && p < t.size() && t[p] == u':') {
      if (p + 1 < t.size() && t[p + 1] == u':') {
        p += 2;
        // An axis after "@" is refused, since "@" has already chosen one.
        if (axis == axAttribute || !AxisByName(local, axis)) return false;
        if (!NameOrStar(local)) return false;
        if (local != "*" && p + 1 < t.size() && t[p] == u':' && t[p + 1] != u':') {
          ++p;
          prefix = local;
          if (!NameOrStar(local)) return false;
        }
      } else {
        ++p;
        prefix = local;
        if (!NameOrStar(local)) return false;
      }
    }
    // Looks ahead with q so that p stays right behind the name when no "(" follows.
    size_t q = p;
    while (q < t.size() && IsPathWhiteSpace(t[q])) ++q;
    if (q >= t.size() || t[q] != u'(') {
      auto s = std::make_unique<TXPathSelectorChild>(&x, axis, prefix, local);
      s->fRecoursive = aRecursive;
      Add(std::move(s));
      return true;
    }
    // A node type test takes neither a prefix nor "*", so "x:text()" fails.
    if (!prefix.empty() || local == "*") return false;
    std::string piName;
    std::unique_ptr<TXPathSelector> s;
    if (local == "text") s = std::make_unique<TXPathSelectorText>(&x, axis);
    else if (local == "node") s = std::make_unique<TXPathSelectorNode>(&x, axis);
    else if (local == "comment") s = std::make_unique<TXPathSelectorComment>(&x, axis);
    else if (local != "processing-instruction") return false;
    p = q + 1;
    SkipWhite();
    // Only processing-instruction gets here without a selector; its quoted name is optional, and
    // piName stays empty without it.
    if (!s) {
      if (p < t.size() && (t[p] == u'\'' || t[p] == u'"')) {
        const char16_t quote = t[p];
        const size_t close = t.find(quote, p + 1);
        if (close == std::u16string_view::npos) return false;
        piName = Utf16ToUtf8(t.substr(p + 1, close - p - 1));
        p = close + 1;
        SkipWhite();
      }
      s = std::make_unique<TXPathSelectorProcessingInstruction>(&x, axis, piName);
    }
    if (p >= t.size() || t[p] != u')') return false;
    ++p;
    s->fRecoursive = aRecursive;
    Add(std::move(s));
    return true;
  }

  TRPNTokenXPathSelector& o;
  TCustomXPath& x;
  std::u16string_view t;
  size_t& p;
  // Points to the last selector added, which fWithinOr owns.
  TXPathSelector* current = nullptr;
  bool allowRoot = false;
};

// Earlier members are cleared on each call. After a failure ioPos may already have moved, so a
// caller that wants to try another reading must keep its own start.
bool TRPNTokenXPathSelector::LoadFromPChar(std::u16string_view aText, size_t& ioPos, bool aNewXPathExpression) {
  return TParser(*this, aText, ioPos).Parse(aNewXPathExpression);
}

bool TRPNTokenXPathSelector::LoadFromString(const std::string& aString) {
  if (aString.empty()) return false;
  const std::u16string text = Utf8ToUtf16(aString);
  size_t pos = 0;
  // The whole string must be used: "a b" parses as "a" and stops at "b", so it is refused.
  return LoadFromPChar(text, pos, true) && pos >= text.size();
}

// "/a | /b" is true and "/a | b" is false; without any members the answer is true.
bool TRPNTokenXPathSelector::StartsFromRoot() const {
  for (const auto& m : fWithinOr)
    if (!m->fFirstSelector || !m->fFirstSelector->IsRootSelector()) return false;
  return true;
}

}  // namespace ovik
