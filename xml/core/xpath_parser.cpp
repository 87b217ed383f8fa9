// A tokenising recursive-descent parser of XPath 1.0. Every syntax error
// raises: an expression that does not parse must never select nothing in
// silence (a signature transform would then digest an empty selection).
#include "xml/core/xpath_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_parser.h"

namespace ovik {

namespace {

// Whether a word or "*" is an operator is settled in the lexer, so the grammar methods never look
// back. In "div div div" the first and last become tkName and the middle one tkOperatorName.
enum TokKind { tkEnd, tkNumber, tkLiteral, tkName, tkVariable, tkOperatorName, tkMultiply, tkPunct };

// Literal text is held without its quotes, and number text as written, so "1.50" keeps its
// trailing zero beside the value 1.5. A default token is the end marker.
struct Token {
  TokKind kind = tkEnd;
  std::string text;    // punctuation, operator name, literal value, local name ("*" for a wildcard)
  std::string prefix;  // of names and variables
  double number = 0;
  size_t pos = 0;
};

// The index found here is stored as the step's FAxis and compared with the xpa constants, so the
// order must match theirs: "child" is entry 3 and "self" entry 12. AxisByName loops over exactly
// 13 entries, so a change in length must be made there too.
const char* const kAxisNames[] = {"ancestor",  "ancestor-or-self", "attribute", "child",     "descendant",
                                  "descendant-or-self", "following", "following-sibling", "namespace",
                                  "parent",    "preceding",        "preceding-sibling", "self"};

int AxisByName(const std::string& n) {
  for (int i = 0; i < 13; i++)
    if (n == kAxisNames[i]) return i;
  return -1;
}

// Shared by StartsFilterExpr and Step, so both agree on which names followed by "(" are node tests
// rather than function calls. The match is case-sensitive, and -1 means no node type.
int NodeTypeByName(const std::string& n) {
  if (n == "comment") return xptComment;
  if (n == "text") return xptText;
  if (n == "processing-instruction") return xptProcessingInstruction;
  if (n == "node") return xptNode;
  return -1;
}

// The constructor turns the whole text into tokens, then Parse walks them through FPos. One method
// stands for each precedence level, from Expr (loosest) down to Primary, and each returns the
// subtree it consumed, leaving FPos on the first token it did not use. FTokens does not change
// after Lex, so references from Cur() stay valid while FPos moves.
class TXPathParser {
public:
  // The length is checked before any token is built. A syntax error found by the lexer is thrown
  // from here, so a parser that was constructed has a complete token list.
  explicit TXPathParser(const std::string& text) : FText(text) {
    if (text.size() > XPathMaxExpressionLength) Fail("expression too long");
    Lex();
  }

  std::unique_ptr<TElXPathNode> Parse() {
    auto e = Expr();
    // Expr stops at the first token it cannot use, so leftovers have to be rejected here: "a]"
    // parses "a" and would otherwise silently drop the "]". FPos is not rewound, so one parser
    // serves one Parse call.
    if (FTokens[FPos].kind != tkEnd) Fail("unexpected \"" + Describe(FTokens[FPos]) + "\"");
    return e;
  }

private:
  [[noreturn]] void Fail(const std::string& why) {
    throw EElXMLPathError(SXMLInvalidNodeCode, "Invalid XPath expression: " + why);
  }

  static std::string Describe(const Token& t) {
    if (t.kind == tkEnd) return "end of expression";
    if (!t.prefix.empty()) return t.prefix + ":" + t.text;
    return t.text;
  }

  // ---- lexer ----

  bool IsNameStart(size_t i) const {
    size_t j = i;
    char32_t c = NextUtf8(FText, j);
    // XML itself lets a colon start a name, but here it separates prefix from local name or
    // belongs to "::", so it is excluded. Decoding works on the copy j, which leaves the caller's
    // position alone.
    return c != ':' && (IsXMLNameStartChar(c));
  }

  // Advances i past the name and returns it, or returns an empty string if no name starts there;
  // callers test IsNameStart first. Hyphens are name characters, so "a-b" is a single name while
  // "a - b" is a subtraction.
  std::string ReadNCName(size_t& i) const {
    size_t start = i;
    while (i < FText.size()) {
      size_t j = i;
      char32_t c = NextUtf8(FText, j);
      if (c == ':' || !(i == start ? IsXMLNameStartChar(c) : IsXMLNameChar(c))) break;
      i = j;
    }
    return FText.substr(start, i - start);
  }

  // A "*" or an NCName is an operator when something precedes it that can
  // end an operand.
  bool OperatorExpected() const {
    // Looks only at the last token pushed, so it must be asked before the current one is added.
    // For "* * *" the first has nothing before it and is a wildcard, the second follows a name and
    // multiplies, and the third follows an operator and is a wildcard again.
    if (FTokens.empty()) return false;
    const Token& p = FTokens.back();
    if (p.kind == tkOperatorName || p.kind == tkMultiply) return false;
    if (p.kind != tkPunct) return true;
    return p.text == ")" || p.text == "]" || p.text == "." || p.text == "..";
  }

  // Splits the text from left to right and always ends the list with a tkEnd token. Cur() relies
  // on that marker, because the grammar methods step past a token only after recognising it as
  // something else.
  void Lex() {
    size_t i = 0, n = FText.size();
    while (true) {
      while (i < n && IsXMLBlank(uint8_t(FText[i]))) i++;
      Token t;
      t.pos = i;
      if (i >= n) {
        FTokens.push_back(t);
        return;
      }
      char c = FText[i];
      if (c == '"' || c == '\'') {
        // Only the quote that opened the literal closes it, so the other kind is plain content, as
        // in "it's". There is no escape sequence.
        size_t e = FText.find(c, i + 1);
        if (e == std::string::npos) Fail("unterminated literal");
        t.kind = tkLiteral;
        t.text = FText.substr(i + 1, e - i - 1);
        i = e + 1;
      } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < n && FText[i + 1] >= '0' && FText[i + 1] <= '9')) {
        // Covers "12", "1.5", ".5" and "12."; a point without a digit after it starts a number
        // only when digits precede it, otherwise it is left for the "." and ".." tokens. A sign is
        // not part of the number but an operator.
        size_t s = i;
        while (i < n && FText[i] >= '0' && FText[i] <= '9') i++;
        if (i < n && FText[i] == '.') {
          i++;
          while (i < n && FText[i] >= '0' && FText[i] <= '9') i++;
        }
        t.kind = tkNumber;
        t.text = FText.substr(s, i - s);
        t.number = XPathParseDecimal(t.text);
      } else if (c == '$') {
        i++;
        if (i >= n || !IsNameStart(i)) Fail("variable name expected");
        t.kind = tkVariable;
        t.text = ReadNCName(i);
        // A colon joins a prefix only when a name follows at once, without blanks. Otherwise the
        // variable ends before the colon.
        if (i + 1 < n && FText[i] == ':' && FText[i + 1] != ':' && IsNameStart(i + 1)) {
          i++;
          t.prefix = t.text;
          t.text = ReadNCName(i);
        }
      } else if (c == '*') {
        i++;
        t.kind = OperatorExpected() ? tkMultiply : tkName;
        t.text = "*";
      } else if (IsNameStart(i)) {
        std::string name = ReadNCName(i);
        if (OperatorExpected()) {
          // After an operand only these four words can follow, so "a b" already fails here, in the
          // lexer. At the start of an operand the same words are ordinary element names.
          if (name != "and" && name != "or" && name != "mod" && name != "div")
            Fail("operator expected before \"" + name + "\"");
          t.kind = tkOperatorName;
          t.text = name;
        } else {
          t.kind = tkName;
          t.text = name;
          // The second colon is tested so that "child::x" yields the name "child" and leaves "::"
          // for the punctuation table. "p:x" and "p:*" each become one token with prefix "p".
          if (i + 1 < n && FText[i] == ':' && FText[i + 1] != ':') {
            if (FText[i + 1] == '*') {
              t.prefix = name;
              t.text = "*";
              i += 2;
            } else if (IsNameStart(i + 1)) {
              i++;
              t.prefix = name;
              t.text = ReadNCName(i);
            } else {
              Fail("name expected after \"" + name + ":\"");
            }
          }
        }
      } else {
        // The first match wins, so two-character tokens must stay ahead of their one-character
        // beginnings; with "/" first, "//" would come out as two steps.
        static const char* const kPuncts[] = {"//", "::", "..", "!=", "<=", ">=", "/", "|", "+", "-", "=", "<",
                                              ">",  "(",  ")",  "[",  "]",  ".",  "@", ","};
        bool found = false;
        for (const char* p : kPuncts) {
          size_t l = std::strlen(p);
          if (FText.compare(i, l, p) == 0) {
            t.kind = tkPunct;
            t.text = p;
            i += l;
            found = true;
            break;
          }
        }
        if (!found) Fail("unexpected character at offset " + std::to_string(i));
      }
      FTokens.push_back(std::move(t));
    }
  }

  // ---- parser ----

  const Token& Cur() const { return FTokens[FPos]; }
  bool IsPunct(const char* p) const { return Cur().kind == tkPunct && Cur().text == p; }
  bool IsPunctAt(size_t k, const char* p) const {
    return k < FTokens.size() && FTokens[k].kind == tkPunct && FTokens[k].text == p;
  }
  void Expect(const char* p) {
    if (!IsPunct(p)) Fail(std::string("\"") + p + "\" expected, found \"" + Describe(Cur()) + "\"");
    FPos++;
  }

  // Bounds the recursion, and with it the stack. Parentheses, predicates and function arguments
  // all recurse through Expr, which takes a level, and Unary takes one for each minus sign. The
  // destructor gives the level back, so siblings do not add up.
  struct Depth {
    explicit Depth(TXPathParser& p) : parser(p) {
      if (++parser.FDepth > XPathMaxNestingDepth) parser.Fail("expression nested too deeply");
    }
    ~Depth() { parser.FDepth--; }
    TXPathParser& parser;
  };

  static std::unique_ptr<TElXPathNode> Binary(uint8_t kind, uint8_t op, std::unique_ptr<TElXPathNode> l,
                                              std::unique_ptr<TElXPathNode> r) {
    auto n = std::make_unique<TElXPathNode>(kind);
    n->FOperator = op;
    n->FChildren.push_back(std::move(l));
    n->FChildren.push_back(std::move(r));
    return n;
  }

  // The binary levels loop rather than recurse on their right side, which makes them
  // left-associative: "10 - 4 - 3" becomes (10 - 4) - 3. Each asks the next tighter level for its
  // operands, so in "1 + 2 * 3" the product is built first.
  std::unique_ptr<TElXPathNode> Expr() {
    Depth d(*this);
    auto l = And();
    while (Cur().kind == tkOperatorName && Cur().text == "or") {
      FPos++;
      l = Binary(xpkOr, 0, std::move(l), And());
    }
    return l;
  }

  std::unique_ptr<TElXPathNode> And() {
    auto l = Equality();
    while (Cur().kind == tkOperatorName && Cur().text == "and") {
      FPos++;
      l = Binary(xpkAnd, 0, std::move(l), Equality());
    }
    return l;
  }

  std::unique_ptr<TElXPathNode> Equality() {
    auto l = Relational();
    while (IsPunct("=") || IsPunct("!=")) {
      uint8_t op = IsPunct("=") ? 0 : 1;
      FPos++;
      l = Binary(xpkEquality, op, std::move(l), Relational());
    }
    return l;
  }

  std::unique_ptr<TElXPathNode> Relational() {
    auto l = Additive();
    for (;;) {
      // The operator numbers are local to each node kind: 0 is "<" here, "=" in Equality, "+" in
      // Additive and "*" in Multiplicative. Whoever reads FOperator must look at the node kind as
      // well.
      int op = IsPunct("<") ? 0 : IsPunct(">") ? 1 : IsPunct("<=") ? 2 : IsPunct(">=") ? 3 : -1;
      if (op < 0) return l;
      FPos++;
      l = Binary(xpkRelational, uint8_t(op), std::move(l), Additive());
    }
  }

  std::unique_ptr<TElXPathNode> Additive() {
    auto l = Multiplicative();
    while (IsPunct("+") || IsPunct("-")) {
      uint8_t op = IsPunct("+") ? 0 : 1;
      FPos++;
      l = Binary(xpkAdditive, op, std::move(l), Multiplicative());
    }
    return l;
  }

  std::unique_ptr<TElXPathNode> Multiplicative() {
    auto l = Unary();
    for (;;) {
      int op = Cur().kind == tkMultiply                                      ? 0
               : Cur().kind == tkOperatorName && Cur().text == "div" ? 1
               : Cur().kind == tkOperatorName && Cur().text == "mod" ? 2
                                                                     : -1;
      if (op < 0) return l;
      FPos++;
      l = Binary(xpkMultiplicative, uint8_t(op), std::move(l), Unary());
    }
  }

  // The minus binds more loosely than "|", so "-a|b" negates the union. "--a" gives two nested
  // xpkUnary nodes.
  std::unique_ptr<TElXPathNode> Unary() {
    if (IsPunct("-")) {
      Depth d(*this);
      FPos++;
      auto n = std::make_unique<TElXPathNode>(xpkUnary);
      n->FChildren.push_back(Unary());
      return n;
    }
    return Union();
  }

  // All operands of a chain go into one node, so "a|b|c" has three children instead of nested
  // pairs. A lone operand is returned without a wrapper.
  std::unique_ptr<TElXPathNode> Union() {
    auto first = PathExpr();
    if (!IsPunct("|")) return first;
    auto u = std::make_unique<TElXPathNode>(xpkUnion);
    u->FChildren.push_back(std::move(first));
    while (IsPunct("|")) {
      FPos++;
      u->FChildren.push_back(PathExpr());
    }
    return u;
  }

  // Decides with one token of lookahead whether the operand is a primary expression or a location
  // path. "count(x)" is a call, "text()" is a step, and "p:text()" is a call because node types
  // carry no prefix.
  bool StartsFilterExpr() const {
    const Token& t = Cur();
    if (t.kind == tkVariable || t.kind == tkLiteral || t.kind == tkNumber) return true;
    if (IsPunct("(")) return true;
    // A name followed by "(" is a function call unless it names a node type.
    if (t.kind == tkName && t.text != "*" && IsPunctAt(FPos + 1, "("))
      return !(t.prefix.empty() && NodeTypeByName(t.text) >= 0);
    return false;
  }

  std::unique_ptr<TElXPathNode> PathExpr() {
    if (!StartsFilterExpr()) return LocationPath();
    auto filter = Primary();
    if (IsPunct("[")) {
      // The primary is child 0 and its predicates follow. That keeps "(//x)[1]", the first x of
      // the whole set, distinct from "//x[1]", the first x under each parent.
      auto f = std::make_unique<TElXPathNode>(xpkFilter);
      f->FChildren.push_back(std::move(filter));
      Predicates(*f);
      filter = std::move(f);
    }
    if (!IsPunct("/") && !IsPunct("//")) return filter;
    auto path = std::make_unique<TElXPathNode>(xpkPath);
    path->FChildren.push_back(std::move(filter));
    auto rel = std::make_unique<TElXPathNode>(xpkRelativePath);
    bool dslash = IsPunct("//");
    FPos++;
    // The extra step goes in before RelativeSteps runs, so the joining at its end sees it too:
    // "$v//x" ends as the variable followed by the single step descendant::x.
    if (dslash) rel->FChildren.push_back(DescendantOrSelfStep());
    RelativeSteps(*rel);
    path->FChildren.push_back(std::move(rel));
    return path;
  }

  static std::unique_ptr<TElXPathNode> DescendantOrSelfStep() {
    auto s = std::make_unique<TElXPathNode>(xpkStep);
    s->FAxis = xpaDescendantOrSelf;
    s->FNodeTest = xptNode;
    return s;
  }

  std::unique_ptr<TElXPathNode> LocationPath() {
    if (IsPunct("/") || IsPunct("//")) {
      auto abs = std::make_unique<TElXPathNode>(xpkAbsolutePath);
      bool dslash = IsPunct("//");
      FPos++;
      if (dslash) {
        abs->FChildren.push_back(DescendantOrSelfStep());
        RelativeSteps(*abs);
      } else if (StartsStep()) {
        RelativeSteps(*abs);
      }
      return abs;
    }
    if (!StartsStep()) Fail("expression expected, found \"" + Describe(Cur()) + "\"");
    auto rel = std::make_unique<TElXPathNode>(xpkRelativePath);
    RelativeSteps(*rel);
    return rel;
  }

  bool StartsStep() const {
    const Token& t = Cur();
    return t.kind == tkName || IsPunct(".") || IsPunct("..") || IsPunct("@");
  }

  void RelativeSteps(TElXPathNode& path) {
    path.FChildren.push_back(Step());
    while (IsPunct("/") || IsPunct("//")) {
      if (IsPunct("//")) path.FChildren.push_back(DescendantOrSelfStep());
      FPos++;
      path.FChildren.push_back(Step());
    }
    JoinDescendantSteps(path);
  }

  // descendant-or-self::node()/child::T without predicates selects what
  // descendant::T does: one pass over the tree, without the node set of
  // every node in between ("//x", "count(//*)").
  static void JoinDescendantSteps(TElXPathNode& path) {
    auto& steps = path.FChildren;
    for (size_t i = 0; i + 1 < steps.size(); i++) {
      const TElXPathNode& a = *steps[i];
      TElXPathNode& b = *steps[i + 1];
      // Predicates on the child step forbid the join, since positions would then be counted over
      // all descendants rather than per parent: "//x[1]" keeps both steps.
      if (a.FKind == xpkStep && a.FAxis == xpaDescendantOrSelf && a.FNodeTest == xptNode && a.FChildren.empty() &&
          b.FKind == xpkStep && b.FAxis == xpaChild && b.FChildren.empty()) {
        b.FAxis = xpaDescendant;
        steps.erase(steps.begin() + std::ptrdiff_t(i));
      }
    }
  }

  std::unique_ptr<TElXPathNode> Step() {
    auto s = std::make_unique<TElXPathNode>(xpkStep);
    // The abbreviations return before Predicates, as the grammar allows none on them, so ".[1]" is
    // rejected at the "[". The long form "self::node()[1]" is accepted.
    if (IsPunct(".") || IsPunct("..")) {
      s->FAxis = IsPunct(".") ? xpaSelf : xpaParent;
      s->FNodeTest = xptNode;
      FPos++;
      return s;
    }
    s->FAxis = xpaChild;
    if (IsPunct("@")) {
      s->FAxis = xpaAttribute;
      FPos++;
    } else if (Cur().kind == tkName && Cur().prefix.empty() && IsPunctAt(FPos + 1, "::")) {
      int a = AxisByName(Cur().text);
      if (a < 0) Fail("unknown axis \"" + Cur().text + "\"");
      s->FAxis = uint8_t(a);
      FPos += 2;
    }
    const Token& t = Cur();
    if (t.kind != tkName) Fail("node test expected, found \"" + Describe(t) + "\"");
    if (t.prefix.empty() && t.text != "*" && IsPunctAt(FPos + 1, "(")) {
      int nt = NodeTypeByName(t.text);
      // Reached for names in step position, such as "a/foo()" or "child::foo()"; at the start of
      // an operand foo() would have been taken as a function call.
      if (nt < 0) Fail("\"" + t.text + "\" is no node type");
      s->FNodeTest = uint8_t(nt);
      FPos += 2;
      if (nt == xptProcessingInstruction && Cur().kind == tkLiteral) {
        s->FValue = Cur().text;
        FPos++;
      }
      Expect(")");
    } else {
      s->FNodeTest = xptName;
      // The prefix is stored as written and not resolved here, so an undeclared one is no syntax
      // error.
      s->FPrefix = t.prefix;
      s->FLocalName = t.text;
      FPos++;
    }
    Predicates(*s);
    return s;
  }

  // Appends to the owner's children in the order written. On a step they start at child 0, on an
  // xpkFilter node at child 1, after the primary.
  void Predicates(TElXPathNode& owner) {
    while (IsPunct("[")) {
      FPos++;
      owner.FChildren.push_back(Expr());
      Expect("]");
    }
  }

  // Must be entered only when StartsFilterExpr is true: whatever is not matched by the earlier
  // tests is taken to be a name followed by "(", and both tokens are skipped unchecked.
  std::unique_ptr<TElXPathNode> Primary() {
    const Token& t = Cur();
    if (t.kind == tkVariable) {
      auto v = std::make_unique<TElXPathNode>(xpkVariable);
      v->FPrefix = t.prefix;
      v->FLocalName = t.text;
      FPos++;
      return v;
    }
    if (t.kind == tkLiteral) {
      auto v = std::make_unique<TElXPathNode>(xpkLiteral);
      v->FValue = t.text;
      FPos++;
      return v;
    }
    if (t.kind == tkNumber) {
      auto v = std::make_unique<TElXPathNode>(xpkNumber);
      v->FNumber = t.number;
      v->FValue = t.text;
      FPos++;
      return v;
    }
    if (IsPunct("(")) {
      FPos++;
      auto e = Expr();
      Expect(")");
      // Parentheses leave no node of their own; the grouping survives in the shape of the tree.
      return e;
    }
    // Function call.
    auto f = std::make_unique<TElXPathNode>(xpkFunctionCall);
    f->FPrefix = t.prefix;
    f->FLocalName = t.text;
    FPos += 2;
    if (!IsPunct(")")) {
      f->FChildren.push_back(Expr());
      while (IsPunct(",")) {
        FPos++;
        f->FChildren.push_back(Expr());
      }
    }
    Expect(")");
    return f;
  }

  // A reference, not a copy, so the caller's string must outlive the parser.
  const std::string& FText;
  std::vector<Token> FTokens;
  size_t FPos = 0;
  int32_t FDepth = 0;
};

}  // namespace

double XPathParseDecimal(const std::string& digits) {
  // from_chars wants a digit first and ignores the locale.
  std::string t = !digits.empty() && digits[0] == '.' ? "0" + digits : digits;
  // "7." is read as "7" and ".5" as "0.5". Text without any digits leaves v at 0.
  if (!t.empty() && t.back() == '.') t.pop_back();
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of a double's range: too large when a digit other than zero stands
    // before the point, otherwise too small.
    size_t point = std::min(t.find('.'), t.size());
    // With no point in the text, point is the length. A 1 followed by 400 zeros has its first
    // non-zero digit at 0, before the point, and gives infinity; "0." with 400 zeros and a 1 has
    // it after the point and gives 0.
    bool large = t.find_first_not_of('0') < point;
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return v;
}

// The returned tree owns its strings and children, so it does not depend on text or on the parser,
// which ends here.
std::unique_ptr<TElXPathNode> ParseXPathExpression(const std::string& text) {
  TXPathParser p(text);
  return p.Parse();
}

}  // namespace ovik
