// Evaluation of XPath 1.0 trees over the DOM. Numbers are IEEE doubles, node
// sets are kept in document order without repeats, and a run of adjacent
// text, CDATA and reference nodes is one text node, stood for by its first part.
#include "xml/core/xpath_eval.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "crypto/hash/sha2.h"
#include "rtl/text.h"
#include "xml/core/xml_dtd.h"
#include "xml/core/xml_parser.h"

namespace ovik {

// A namespace node is made on request, not found in the tree. It takes the document of its element
// and keeps the element, which is how XParent climbs from it and how SortUnique places it.
TElXPathNamespaceNode::TElXPathNamespaceNode(TElXMLDOMElement* element, std::string prefix, std::string uri)
    : TElXMLDOMNode(element->GetOwnerDocument()), FElement(element), FPrefix(std::move(prefix)),
      FURI(std::move(uri)) {}

// Names and values sit in two lists joined by index, so both must grow together. A name already
// present is not looked for: after adding x twice, Find still returns the first value.
void TElXPathVariables::Add(const std::string& name, TElXPathValue value) {
  FNames.push_back(name);
  FValues.push_back(std::move(value));
}

// The result points into the list that Add grows, so it should be used or copied before another
// variable is added. The evaluator copies the value at once. Null means the name is unknown.
const TElXPathValue* TElXPathVariables::Find(const std::string& name) const {
  for (size_t i = 0; i < FNames.size(); i++)
    if (FNames[i] == name) return &FValues[i];
  return nullptr;
}

// ---------------------------------------------------------------------------
// Nodes as XPath sees them

namespace {

[[noreturn]] void Fail(const std::string& why) { throw EElXMLPathError(SXMLInvalidNodeCode, why); }

// Entity references count as text too: content parsed as a text, a reference and another text is
// three siblings in the DOM but one run here.
bool IsTextPart(const TElXMLDOMNode* n) {
  int32_t t = n->GetNodeType();
  return t == TEXT_NODE || t == CDATA_SECTION_NODE || t == ENTITY_REFERENCE_NODE;
}

// Nodes of the tree that XPath has no node for: the document type and its
// parts, and text directly under the document.
bool IsHiddenChild(const TElXMLDOMNode* n) {
  int32_t t = n->GetNodeType();
  if (t == DOCUMENT_TYPE_NODE || t == ENTITY_NODE || t == NOTATION_NODE || t == DOCUMENT_FRAGMENT_NODE) return true;
  return IsTextPart(n) && n->GetParentNode() && n->GetParentNode()->GetNodeType() == DOCUMENT_NODE;
}

// Every upward walk here goes through this step. An attribute or namespace node has its element as
// parent although it is not among the element's children. Where there is no owner element the
// result is null, so the attribute counts as the root of its own tree.
TElXMLDOMNode* XParent(TElXMLDOMNode* n) {
  int32_t t = n->GetNodeType();
  if (t == ATTRIBUTE_NODE) return static_cast<TElXMLDOMAttr*>(n)->GetOwnerElement();
  if (t == XPATH_NAMESPACE_NODE) return static_cast<TElXPathNamespaceNode*>(n)->GetElement();
  return n->GetParentNode();
}

// The root of the tree that holds n.
TElXMLDOMNode* XRoot(TElXMLDOMNode* n) {
  while (TElXMLDOMNode* p = XParent(n)) n = p;
  return n;
}

bool IsAttrOrNamespace(const TElXMLDOMNode* n) {
  return n->GetNodeType() == ATTRIBUTE_NODE || n->GetNodeType() == XPATH_NAMESPACE_NODE;
}

// First XPath node at or after n among its siblings.
TElXMLDOMNode* SkipHiddenForward(TElXMLDOMNode* n) {
  while (n && IsHiddenChild(n)) n = n->GetNextSibling();
  return n;
}

TElXMLDOMNode* XFirstChild(TElXMLDOMNode* n) {
  // In the DOM an attribute can hold child nodes for its value. XPath gives it a string value but
  // no children, so they are kept out of every walk.
  if (IsAttrOrNamespace(n)) return nullptr;
  return SkipHiddenForward(n->GetFirstChild());
}

// Leaving a text part skips the rest of its run, so that a run is met once. With siblings text,
// CDATA, element, the step from the text goes straight to the element.
TElXMLDOMNode* XNextSibling(TElXMLDOMNode* n) {
  if (IsAttrOrNamespace(n)) return nullptr;
  TElXMLDOMNode* s = n->GetNextSibling();
  if (IsTextPart(n))
    while (s && IsTextPart(s)) s = s->GetNextSibling();
  return SkipHiddenForward(s);
}

// Mirror of XNextSibling. Landing on a run means landing on its last part, so the walk goes back
// to the first, the one that stands for the run: with siblings text, CDATA, element, the step from
// the element gives the text, not the CDATA.
TElXMLDOMNode* XPreviousSibling(TElXMLDOMNode* n) {
  if (IsAttrOrNamespace(n)) return nullptr;
  TElXMLDOMNode* s = n->GetPreviousSibling();
  while (s && IsHiddenChild(s)) s = s->GetPreviousSibling();
  if (s && IsTextPart(s))
    while (s->GetPreviousSibling() && IsTextPart(s->GetPreviousSibling())) s = s->GetPreviousSibling();
  return s;
}

// Data that was not in memory is loaded, copied and dropped again. The copy has to come before the
// unload, and the node is left in the state it was found in, so reading a whole tree does not
// leave its texts loaded.
std::string CharacterData(TElXMLDOMNode* n) {
  if (n->GetDataLoaded()) return n->GetNodeValue();
  n->ReloadData(7);
  std::string v = n->GetNodeValue();
  n->UnloadData(7);
  return v;
}

// Adds what one part contributes to the string value of its run. References need their own path
// because their node value is a name or code, not the text they stand for.
void AppendPartText(TElXMLDOMNode* part, std::string& out) {
  if (part->GetNodeType() != ENTITY_REFERENCE_NODE) {
    out += CharacterData(part);
    return;
  }
  auto* r = static_cast<TElXMLDOMEntityReference*>(part);
  std::string t = r->GetReferencedText();
  // A text longer than one character that starts with an ampersand is taken as a reference still
  // unexpanded, and the entity's value is fetched from the document. A lone ampersand is the text
  // itself and is added as it is below.
  if (t.size() > 1 && t[0] == '&' && r->GetOwnerDocument()) {
    // A declared entity: its text without the markup it may hold.
    std::string v = r->GetOwnerDocument()->GetEntityValue(r->GetNodeValue());
    // Markup is cut out character by character: "a<b>c</b>d" adds "acd". A ">" met outside a tag
    // is ordinary text, so "x>y" is added whole.
    bool tag = false;
    for (char c : v) {
      if (c == '<') tag = true;
      else if (c == '>' && tag) tag = false;
      else if (!tag) out.push_back(c);
    }
    return;
  }
  out += t;
}

// Goes forward from the node given, so it has to be called with the first part of a run to get the
// whole text.
void AppendTextRun(TElXMLDOMNode* first, std::string& out) {
  for (TElXMLDOMNode* p = first; p && IsTextPart(p); p = p->GetNextSibling()) AppendPartText(p, out);
}

}  // namespace

// Comments and processing instructions inside an element add nothing to its string; asked for
// directly, they give their own text. When walked is given it grows by one for each node met, a
// text run counting once: <a>x<b>y</b>z</a> gives "xyz" and adds 4. Only documents and elements
// are counted this way. A null node gives an empty string.
std::string GetXPathStringValue(TElXMLDOMNode* node, uint64_t* walked) {
  if (!node) return {};
  switch (node->GetNodeType()) {
    case DOCUMENT_NODE:
    case ELEMENT_NODE: {
      std::string out;
      // Text descendants in document order, without recursion.
      TElXMLDOMNode* n = XFirstChild(node);
      // Holds the elements whose children are being walked. A deep tree therefore grows this list
      // and not the call stack.
      std::vector<TElXMLDOMNode*> stack;
      while (n) {
        if (walked) ++*walked;
        if (IsTextPart(n)) AppendTextRun(n, out);
        TElXMLDOMNode* c = n->GetNodeType() == ELEMENT_NODE ? XFirstChild(n) : nullptr;
        if (c) {
          stack.push_back(n);
          n = c;
          continue;
        }
        n = XNextSibling(n);
        // At the end of a list of children the walk resumes after the parent, and climbs further
        // while that has no next sibling either. It ends when the stack is empty, so it does not
        // leave the starting node's subtree.
        while (!n && !stack.empty()) {
          n = XNextSibling(stack.back());
          stack.pop_back();
        }
      }
      return out;
    }
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case ENTITY_REFERENCE_NODE: {
      std::string out;
      AppendTextRun(node, out);
      return out;
    }
    case COMMENT_NODE:
      return CharacterData(node);
    default:
      return node->GetNodeValue();
  }
}

// Returns -1, 0 or 1. Both nodes are traced to their roots, and the first place where the two
// chains part decides: there the nodes share a parent and can be compared as siblings.
int CompareDocumentOrder(TElXMLDOMNode* a, TElXMLDOMNode* b) {
  if (a == b) return 0;
  auto chain = [](TElXMLDOMNode* n) {
    std::vector<TElXMLDOMNode*> c;
    for (; n; n = XParent(n)) c.push_back(n);
    std::reverse(c.begin(), c.end());
    return c;
  };
  std::vector<TElXMLDOMNode*> ca = chain(a), cb = chain(b);
  // Nodes of different trees have no document order. Comparing addresses gives an order that at
  // least stays the same while both nodes exist.
  if (ca[0] != cb[0]) return a < b ? -1 : 1;
  size_t i = 0;
  while (i < ca.size() && i < cb.size() && ca[i] == cb[i]) i++;
  if (i == ca.size()) return -1;  // a is an ancestor of b
  if (i == cb.size()) return 1;
  TElXMLDOMNode *x = ca[i], *y = cb[i];
  // Namespace nodes, then attributes, then children.
  auto rank = [](TElXMLDOMNode* n) {
    return n->GetNodeType() == XPATH_NAMESPACE_NODE ? 0 : n->GetNodeType() == ATTRIBUTE_NODE ? 1 : 2;
  };
  if (rank(x) != rank(y)) return rank(x) < rank(y) ? -1 : 1;
  if (rank(x) == 0) return x->GetLocalName() < y->GetLocalName() ? -1 : 1;
  if (rank(x) == 1) {
    // An attribute's place is its index in the owner's map; whichever of the two is met first
    // comes first.
    TElXMLDOMNamedNodeMap* m = static_cast<TElXMLDOMAttr*>(x)->GetOwnerMap();
    for (int32_t k = 0; m && k < m->GetLength(); k++) {
      if (m->GetItem(k) == x) return -1;
      if (m->GetItem(k) == y) return 1;
    }
    return x < y ? -1 : 1;
  }
  // Looks for y among the later siblings of x. If it is not there it must stand before x, since
  // both have the same parent. The cost grows with the number of siblings, whereas OrderOf pays
  // for numbering a tree once and then looks keys up.
  for (TElXMLDOMNode* s = x->GetNextSibling(); s; s = s->GetNextSibling())
    if (s == y) return -1;
  return 1;
}

std::string XPathNumberToString(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // Negative zero compares equal to 0 and so loses its sign here, before the sign is put back at
  // the end.
  if (v == 0) return "0";
  // The shortest digits that read back, written out without an exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  // Drops the point from the scientific form: "1.2345e+03" gives the digits 12345 and exponent 3.
  // With a single digit, as in "5e-02", the "e" is at index 1 and there is no fraction to take.
  std::string digits = sci.substr(0, 1) + (e > 2 ? sci.substr(2, e - 2) : std::string());
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string out;
  // Places the point by the exponent. Digits 5 with exponent -2 need one zero after the point:
  // 0.05. Digits 15 with exponent 3 are padded to 1500. Digits 12345 with exponent 3 are split
  // after the fourth: 1234.5.
  if (exp < 0) {
    out = "0." + std::string(size_t(-exp - 1), '0') + digits;
  } else if (size_t(exp) + 1 >= digits.size()) {
    out = digits + std::string(size_t(exp) + 1 - digits.size(), '0');
  } else {
    out = digits.substr(0, size_t(exp) + 1) + "." + digits.substr(size_t(exp) + 1);
  }
  return v < 0 ? "-" + out : out;
}

// Accepts blanks around an optional minus, digits and at most one point, which is narrower than
// the C number parsers. "5." and ".5" are numbers; "+5", "1e3", "- 5", "." and the empty string
// give NaN.
double XPathStringToNumber(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n && IsXMLBlank(uint8_t(s[i]))) i++;
  while (n > i && IsXMLBlank(uint8_t(s[n - 1]))) n--;
  bool neg = i < n && s[i] == '-';
  if (neg) i++;
  size_t start = i;
  bool digits = false, point = false;
  for (; i < n; i++) {
    if (s[i] >= '0' && s[i] <= '9') digits = true;
    else if (s[i] == '.' && !point) point = true;
    else return std::numeric_limits<double>::quiet_NaN();
  }
  if (!digits) return std::numeric_limits<double>::quiet_NaN();
  // The loop above has let through only digits and one point, so the sign, blanks and exponents
  // need no handling past this line.
  double v = XPathParseDecimal(s.substr(start, n - start));
  return neg ? -v : v;
}

// ---------------------------------------------------------------------------
// The evaluator

class TElXPathEvaluator {
public:
  // Work is charged to the owner's account when it has one, which lets several evaluations draw on
  // one budget; that account is not restarted here. Otherwise this evaluation begins its own with
  // the owner's limit.
  TElXPathEvaluator(TElXPath& owner, TElXMLDOMNode* contextNode)
      : FOwner(owner), FContextNode(contextNode), FWork(owner.FWork ? owner.FWork : &FOwnWork) {
    if (!owner.FWork) FOwnWork.Begin(owner.FMaxWork);
  }

  // What a predicate or function sees as its surroundings. Positions count from 1 up to size, in
  // the order of the list being filtered.
  struct Context {
    TElXMLDOMNode* node;
    size_t position, size;
  };

  // Evaluates the expression tree by recursion, each kind combining the values of its children.
  // Context passes down unchanged through operators and function arguments; only Filter makes new
  // ones, one for each node it tests.
  TElXPathValue Eval(const TElXPathNode& e, const Context& c) {
    switch (e.FKind) {
      case xpkUnion: {
        TElXPathValue r;
        for (const auto& ch : e.FChildren) {
          TElXPathValue v = Eval(*ch, c);
          RequireNodeSet(v, "a union");
          r.Nodes.insert(r.Nodes.end(), v.Nodes.begin(), v.Nodes.end());
        }
        // The parts were simply joined, so a node selected by two of them is present twice and the
        // order is that of the operands. Sorting restores both rules for node sets.
        SortUnique(r.Nodes);
        return r;
      }
      case xpkPath: {
        TElXPathValue v = Eval(*e.FChildren[0], c);
        RequireNodeSet(v, "a path");
        // The first child yields the starting nodes, the second holds the steps. The starting set
        // may come from a variable, whose nodes are taken as they were supplied, so it is not
        // declared to be in order.
        return NodeSet(Steps(*e.FChildren[1], std::move(v.Nodes), false));
      }
      case xpkFilter: {
        TElXPathValue v = Eval(*e.FChildren[0], c);
        RequireNodeSet(v, "a predicate");
        std::vector<TElXMLDOMNode*> nodes = std::move(v.Nodes);
        // Without variables the nodes all come from the context's tree.
        const bool oneTree = !UsesVariables(*e.FChildren[0]);
        // Predicates start at child 1 and run in turn, each over what the one before it left, with
        // positions counted afresh. In (//a)[@x][1] the last predicate takes the first of the
        // nodes that have x, not the first node if it has x.
        for (size_t k = 1; k < e.FChildren.size(); k++) nodes = Filter(*e.FChildren[k], nodes, oneTree);
        return NodeSet(std::move(nodes));
      }
      case xpkAbsolutePath:
        // The start is the top of the tree that holds the context node. For a detached subtree
        // that is its topmost node, not the document.
        return NodeSet(Steps(e, {XRoot(c.node)}, true));
      case xpkRelativePath:
        return NodeSet(Steps(e, {c.node}, true));
      case xpkOr:
      case xpkAnd: {
        bool l = ToBoolean(Eval(*e.FChildren[0], c));
        // The right operand is evaluated only when the left one does not settle the result, so
        // neither its cost nor an error in it arises otherwise.
        if (e.FKind == xpkOr ? l : !l) return Boolean(l);
        return Boolean(ToBoolean(Eval(*e.FChildren[1], c)));
      }
      case xpkEquality:
      case xpkRelational:
        return Boolean(Compare(e, Eval(*e.FChildren[0], c), Eval(*e.FChildren[1], c)));
      case xpkAdditive:
      case xpkMultiplicative: {
        double x = ToNumber(Eval(*e.FChildren[0], c)), y = ToNumber(Eval(*e.FChildren[1], c));
        if (e.FKind == xpkAdditive) return Number(e.FOperator == 0 ? x + y : x - y);
        // IEEE arithmetic: division by zero gives an infinity or NaN, and
        // mod is the truncating remainder, fractions included.
        if (e.FOperator == 0) return Number(x * y);
        if (e.FOperator == 1) return Number(x / y);
        // The result takes the sign of the dividend: 5 mod -2 is 1 and -5 mod 2 is -1.
        return Number(std::fmod(x, y));
      }
      case xpkUnary:
        return Number(-ToNumber(Eval(*e.FChildren[0], c)));
      case xpkVariable: {
        // Variables are looked up by the name as written, prefix included. The prefix is not
        // resolved to a namespace, so they must be added under the same spelling.
        std::string name = e.FPrefix.empty() ? e.FLocalName : e.FPrefix + ":" + e.FLocalName;
        const TElXPathValue* v = FOwner.GetVariable(name);
        if (!v) Fail("Unknown XPath variable $" + name);
        return *v;
      }
      case xpkLiteral:
        return String(e.FValue);
      case xpkNumber: {
        TElXPathValue v = Number(e.FNumber);
        v.Number.SetLiteral(e.FValue);
        return v;
      }
      case xpkFunctionCall:
        return Function(e, c);
      default:
        Fail("Invalid node type");
    }
  }

  // ---- values ----

  static TElXPathValue NodeSet(std::vector<TElXMLDOMNode*> nodes) {
    TElXPathValue v;
    v.Kind = xvkNodeSet;
    v.Nodes = std::move(nodes);
    return v;
  }
  static TElXPathValue Boolean(bool b) {
    TElXPathValue v;
    v.Kind = xvkBoolean;
    v.Boolean = b;
    return v;
  }
  static TElXPathValue Number(double d) {
    TElXPathValue v;
    v.Kind = xvkNumber;
    v.Number = TElNumber(d);
    return v;
  }
  static TElXPathValue String(std::string s) {
    TElXPathValue v;
    v.Kind = xvkString;
    v.String = std::move(s);
    return v;
  }

  static void RequireNodeSet(const TElXPathValue& v, const char* where) {
    if (v.Kind != xvkNodeSet) Fail(std::string("XPath: ") + where + " needs node sets");
  }

  // NaN needs its own test because NaN != 0 is true in C++. Strings count by length alone, so the
  // string "false" is true.
  static bool ToBoolean(const TElXPathValue& v) {
    switch (v.Kind) {
      case xvkNodeSet: return !v.Nodes.empty();
      case xvkBoolean: return v.Boolean;
      case xvkNumber: return v.Number.GetValue() != 0 && !v.Number.IsNaN();
      default: return !v.String.empty();
    }
  }

  // A node set is represented by its first node, and an empty one by the empty string. Not static,
  // since reading a node's string is charged to the budget.
  std::string ToString(const TElXPathValue& v) {
    switch (v.Kind) {
      case xvkNodeSet: return v.Nodes.empty() ? std::string() : StringValue(v.Nodes[0]);
      case xvkBoolean: return v.Boolean ? "true" : "false";
      case xvkNumber:
        return v.Number.GetLiteral().empty() ? XPathNumberToString(v.Number.GetValue()) : v.Number.GetLiteral();
      default: return v.String;
    }
  }

  // Node sets go by way of their string, so only the first node counts, and an empty set becomes
  // NaN rather than 0.
  double ToNumber(const TElXPathValue& v) {
    switch (v.Kind) {
      case xvkNumber: return v.Number.GetValue();
      case xvkBoolean: return v.Boolean ? 1 : 0;
      default: return XPathStringToNumber(ToString(v));
    }
  }

  // ---- comparisons ----

  bool CompareAtoms(uint8_t kind, uint8_t op, const TElXPathValue& a, const TElXPathValue& b) {
    // Operands are brought to one type, boolean before number before string. So true() = "false"
    // holds, a string that is not empty being true, and 1 = "1.0" holds as numbers. Operator 0 is
    // equality; the other negates it, which makes NaN != NaN true.
    if (kind == xpkEquality) {
      bool eq;
      if (a.Kind == xvkBoolean || b.Kind == xvkBoolean) eq = ToBoolean(a) == ToBoolean(b);
      else if (a.Kind == xvkNumber || b.Kind == xvkNumber) eq = ToNumber(a) == ToNumber(b);
      else eq = ToString(a) == ToString(b);
      return op == 0 ? eq : !eq;
    }
    // Order comparisons are numeric whatever the operands: "a" < "b" compares NaN with NaN and is
    // false.
    return Relation(op, ToNumber(a), ToNumber(b));
  }

  // Reading a text to compare or convert it costs its characters.
  void SpendChars(size_t chars) { Spend(XPathStringValueWork(1, chars)); }

  double CountedNumber(const std::string& text) {
    SpendChars(text.size());
    return XPathStringToNumber(text);
  }

  // Two texts compared: a pair of unequal lengths is told apart at once.
  bool SameText(const std::string& x, const std::string& y) {
    SpendChars(x.size() == y.size() ? x.size() : 0);
    return x == y;
  }

  // With NaN on either side all four comparisons are false, so ">=" must not be rewritten as the
  // negation of "<".
  static bool Relation(uint8_t op, double x, double y) {
    switch (op) {
      case 0: return x < y;
      case 1: return x > y;
      case 2: return x <= y;
      default: return x >= y;
    }
  }

  // A member's string as a comparison keeps it: its length and digest, so
  // that what is held stays small however long the strings are.
  struct TextKey {
    size_t length;
    TMessageDigest256 digest;
  };
  TextKey KeyOf(const std::string& s) {
    return {s.size(), HashSHA256Fast(s.data(), uint32_t(s.size()))};
  }

  // A node set compares true when some member does. Each member's string
  // and number are made once and paid for as it is made; only its key or
  // number is kept, and every pair pays for what it reads, so that long
  // texts in large sets stop at the bound without being held.
  bool Compare(const TElXPathNode& e, const TElXPathValue& a, const TElXPathValue& b) {
    uint8_t k = e.FKind, op = e.FOperator;
    const bool equality = k == xpkEquality;
    if (a.Kind == xvkNodeSet && b.Kind == xvkNodeSet) {
      if (equality) {
        std::vector<TextKey> bs;
        bs.reserve(b.Nodes.size());
        // The keys of the right set are made once before the loop, so that its strings are not
        // rebuilt for every node on the left.
        for (TElXMLDOMNode* n : b.Nodes) bs.push_back(KeyOf(StringValue(n)));
        for (TElXMLDOMNode* n : a.Nodes) {
          const TextKey x = KeyOf(StringValue(n));
          for (const TextKey& y : bs) {
            // Two texts compared: a pair of unequal lengths is told apart at once.
            SpendChars(x.length == y.length ? x.length : 0);
            // One matching pair is enough, for "!=" as well as "=". Sets with the texts {1, 2} and
            // {1} are both equal, by the pair 1 and 1, and unequal, by 2 and 1. With an empty set
            // there is no pair and both are false.
            if ((x.length == y.length && x.digest == y.digest) == (op == 0)) return true;
          }
        }
        return false;
      }
      std::vector<double> bn;
      bn.reserve(b.Nodes.size());
      for (TElXMLDOMNode* n : b.Nodes) bn.push_back(CountedNumber(StringValue(n)));
      for (TElXMLDOMNode* n : a.Nodes) {
        double xn = CountedNumber(StringValue(n));
        Spend(bn.size());  // a comparison a pair
        for (double yn : bn)
          if (Relation(op, xn, yn)) return true;
      }
      return false;
    }
    if (a.Kind == xvkNodeSet || b.Kind == xvkNodeSet) {
      // Remembers which side the set stood on. The order comparisons are not symmetric, so the
      // operands are put back in their places further down.
      bool left = a.Kind == xvkNodeSet;
      const TElXPathValue& set = left ? a : b;
      const TElXPathValue& other = left ? b : a;
      if (other.Kind == xvkBoolean) {
        // Against a boolean the set counts as a whole, not member by member. This is the one case
        // where an empty set can compare true: it equals false().
        TElXPathValue s = Boolean(!set.Nodes.empty());
        return left ? CompareAtoms(k, op, s, other) : CompareAtoms(k, op, other, s);
      }
      // Only equality with a string compares texts. A node holding "1.0" does not equal "1" but
      // does equal the number 1, and for "<" and its kin a string operand is converted too.
      const bool numeric = !equality || other.Kind == xvkNumber;
      const double otherNumber = numeric ? (other.Kind == xvkString ? CountedNumber(other.String) : ToNumber(other)) : 0;
      const std::string otherText = numeric ? std::string() : ToString(other);
      for (TElXMLDOMNode* n : set.Nodes) {
        std::string s = StringValue(n);
        if (!numeric) {
          if (SameText(s, otherText) == (op == 0)) return true;
          continue;
        }
        double x = CountedNumber(s);
        if (equality ? (x == otherNumber) == (op == 0) : left ? Relation(op, x, otherNumber) : Relation(op, otherNumber, x))
          return true;
      }
      return false;
    }
    return CompareAtoms(k, op, a, b);
  }

  // ---- document order ----

  // Order keys: preorder numbers, with a slot for the namespace nodes of an
  // element before its attributes.
  uint64_t OrderOf(TElXMLDOMNode* n) {
    // The first request for a node numbers its entire tree, and later ones are look-ups. Trees get
    // their ranges in the order they are first met, so nodes of one tree stay together. The
    // numbers hold only while the tree does not change. 0 means the walk did not reach the node.
    auto it = FOrder.find(n);
    if (it != FOrder.end()) return it->second;
    NumberTree(XRoot(n));
    it = FOrder.find(n);
    return it != FOrder.end() ? it->second : 0;
  }

  // An element numbered 5 leaves 6 for its namespace nodes, gives 7 and 8 to two attributes and 9
  // to its first child. SortUnique counts on the namespace slot being the element's number plus
  // one.
  void NumberTree(TElXMLDOMNode* root) {
    std::vector<TElXMLDOMNode*> stack{root};
    while (!stack.empty()) {
      TElXMLDOMNode* n = stack.back();
      stack.pop_back();
      FOrder[n] = FNext++;
      if (n->GetNodeType() == ELEMENT_NODE) {
        FNext++;  // namespace nodes
        for (int32_t i = 0, count = AttributeCount(n); i < count; i++) FOrder[n->GetAttributes()->GetItem(i)] = FNext++;
      }
      // Pushed from last to first, so that the first child comes off the stack next and its
      // subtree is numbered before its siblings.
      for (TElXMLDOMNode* c = n->GetLastChild(); c; c = c->GetPreviousSibling()) stack.push_back(c);
    }
  }

  // Restores the two rules of a node set, document order and no repeats. Keys are fetched once for
  // each node before sorting, so the comparisons need no map look-ups.
  void SortUnique(std::vector<TElXMLDOMNode*>& nodes) {
    if (nodes.size() < 2) return;
    Spend(nodes.size());  // a node sorted costs about what a node visited does
    struct Keyed {
      uint64_t key;
      TElXMLDOMNode* node;
    };
    std::vector<Keyed> k;
    k.reserve(nodes.size());
    for (TElXMLDOMNode* n : nodes) {
      // Namespace nodes are not in the tree and have no number of their own. Those of one element
      // share its slot and are told apart by name in the comparison below.
      uint64_t key = n->GetNodeType() == XPATH_NAMESPACE_NODE
                         ? OrderOf(static_cast<TElXPathNamespaceNode*>(n)->GetElement()) + 1
                         : OrderOf(n);
      k.push_back({key, n});
    }
    std::stable_sort(k.begin(), k.end(), [](const Keyed& x, const Keyed& y) {
      if (x.key != y.key) return x.key < y.key;
      if (x.node != y.node && x.node->GetNodeType() == XPATH_NAMESPACE_NODE &&
          y.node->GetNodeType() == XPATH_NAMESPACE_NODE)
        return x.node->GetLocalName() < y.node->GetLocalName();
      return false;
    });
    nodes.clear();
    // Equal nodes are neighbours after the sort, so a look at the last one kept is enough to drop
    // repeats. For namespace nodes this relies on NamespaceNode handing out one object for an
    // element and prefix.
    for (const Keyed& x : k)
      if (nodes.empty() || nodes.back() != x.node) nodes.push_back(x.node);
  }

  // ---- location paths ----

  // inOrder: the nodes are in document order, each once (what a step
  // leaves; a node set from elsewhere need not be).
  std::vector<TElXMLDOMNode*> Steps(const TElXPathNode& path, std::vector<TElXMLDOMNode*> nodes, bool inOrder) {
    // One buffer for the axis results, cleared and reused for each node of each step.
    std::vector<TElXMLDOMNode*> c;
    for (const auto& step : path.FChildren) {
      std::vector<TElXMLDOMNode*> next;
      for (TElXMLDOMNode* n : nodes) {
        c.clear();
        Axis(*step, n, c);
        // Predicates run on the nodes reached from one context node, in axis order and before the
        // results are joined and sorted. That is why ancestor::*[1] is the parent, and why
        // child::b[1] gives the first b of every context node. An axis stays within one tree,
        // hence the true.
        for (const auto& pred : step->FChildren) c = Filter(*pred, c, true);
        next.insert(next.end(), c.begin(), c.end());
      }
      // From one node, these axes give their nodes once each, in document
      // order, and predicates keep that order: nothing to sort. A node's
      // attributes come right after it and before anything after it, so
      // the self and attribute axes keep an ordered set in order.
      const uint8_t axis = step->FAxis;
      const bool ordered = (nodes.size() == 1 && (axis == xpaSelf || axis == xpaChild || axis == xpaDescendant ||
                                                  axis == xpaDescendantOrSelf || axis == xpaAttribute ||
                                                  axis == xpaFollowingSibling)) ||
                           (inOrder && (axis == xpaSelf || axis == xpaAttribute));
      // Without this, reverse axes would leave their nodes nearest first, and overlapping results,
      // such as the ancestors of two siblings, would be in the set twice.
      if (!ordered) SortUnique(next);
      nodes = std::move(next);
      inOrder = true;
    }
    return nodes;
  }

  // oneTree: the nodes share one root, so a predicate that looks only at
  // the root has one value for all of them.
  std::vector<TElXMLDOMNode*> Filter(const TElXPathNode& pred, const std::vector<TElXMLDOMNode*>& nodes,
                                     bool oneTree) {
    std::vector<TElXMLDOMNode*> out;
    // Expressions such as count(//b) > 2 are the same for every node of one tree, while count(b) >
    // 2 is not. Skipping the repeats keeps a costly absolute path from running once for each node.
    if (nodes.size() > 1 && Invariant(pred, oneTree)) {
      // The same value for every node: evaluated once, not once per node.
      TElXPathValue v = Eval(pred, {nodes[0], 1, nodes.size()});
      if (v.Kind != xvkNumber) {
        if (ToBoolean(v)) out = nodes;
      } else {
        const double at = v.Number.GetValue();
        // A constant number picks one position. Of five nodes, 2 takes the second; 2.5, 0, 6 and
        // NaN take none. The range is tested before the index is formed, so the conversion to
        // size_t sees only usable values.
        if (at >= 1 && at <= double(nodes.size()) && at == std::floor(at)) out.push_back(nodes[size_t(at) - 1]);
      }
      return out;
    }
    for (size_t i = 0; i < nodes.size(); i++) {
      Spend(1);
      TElXPathValue v = Eval(pred, {nodes[i], i + 1, nodes.size()});
      // A number is compared with the position and other types are read as a boolean. So [2] keeps
      // the second node, while ["2"] keeps them all.
      bool keep = v.Kind == xvkNumber ? v.Number.GetValue() == double(i + 1) : ToBoolean(v);
      if (keep) out.push_back(nodes[i]);
    }
    return out;
  }

  // Tests by node type are settled first. The rest are name tests, which match only the kind of
  // node their axis is made for.
  bool Test(const TElXPathNode& s, TElXMLDOMNode* n) {
    int32_t t = n->GetNodeType();
    switch (s.FNodeTest) {
      case xptNode: return true;
      case xptText: return IsTextPart(n);
      case xptComment: return t == COMMENT_NODE;
      case xptProcessingInstruction:
        return t == PROCESSING_INSTRUCTION_NODE && (s.FValue.empty() || n->GetLocalName() == s.FValue);
      default: break;
    }
    // On the attribute axis a name means an attribute, on the namespace axis a namespace node,
    // elsewhere an element. The star thus matches no text or comment on the child axis.
    int32_t principal = s.FAxis == xpaAttribute ? ATTRIBUTE_NODE
                        : s.FAxis == xpaNamespace ? XPATH_NAMESPACE_NODE
                                                  : ELEMENT_NODE;
    if (t != principal) return false;
    if (principal == XPATH_NAMESPACE_NODE)
      return s.FPrefix.empty() && (s.FLocalName == "*" || s.FLocalName == n->GetLocalName());
    if (s.FPrefix.empty()) {
      if (s.FLocalName == "*") return true;
      // Unprefixed names are in no namespace unless the map binds a default.
      return n->GetLocalName() == s.FLocalName && n->GetNamespaceURI() == FOwner.GetNamespaceURI("");
    }
    if (s.FLocalName != "*" && n->GetLocalName() != s.FLocalName) return false;
    return n->GetNamespaceURI() == ResolvePrefix(s.FPrefix, n);
  }

  // The map first; then a declaration on the candidate itself.
  std::string ResolvePrefix(const std::string& prefix, TElXMLDOMNode* n) {
    std::string u = FOwner.GetNamespaceURI(prefix);
    if (!u.empty()) return u;
    if (prefix == "xml") return XMLNamespaceURI;
    if (n->GetNodeType() == ELEMENT_NODE) {
      TElXMLDOMAttr* a = static_cast<TElXMLDOMElement*>(n)->GetAttributeNode("xmlns:" + prefix);
      if (a) return a->GetNodeValue();
    }
    return {};
  }

  // The charge comes before the test, so nodes that do not match cost as much as those that do.
  void Add(const TElXPathNode& s, TElXMLDOMNode* n, std::vector<TElXMLDOMNode*>& out) {
    Spend(1);
    if (Test(s, n)) out.push_back(n);
  }

  // Every node an axis visits, every predicate run and every node and
  // character a string value walks counts; an expression over its budget
  // stops with an error instead of running for hours.
  void Spend(uint64_t units) {
    if (FWork->Spend(units)) return;
    // Only an expression past the least bound pays for counting the tree.
    if (FWork->Widens() && FWork->Widen(XPathWorkBoundOfTree(FContextNode))) return;
    Fail(FWork->ExceededMessage());
  }

  // The string's length is known only once it is built, so the charge follows the work, and a
  // budget that runs out shows as an error right after the text that exceeded it.
  std::string StringValue(TElXMLDOMNode* n) {
    uint64_t walked = 0;
    std::string s = GetXPathStringValue(n, &walked);
    Spend(XPathStringValueWork(walked, s.size()));
    return s;
  }

  // Searches the whole subtree, predicates included, so it may answer yes where the nodes
  // themselves do not come from a variable. That costs only a shortcut in Filter, not correctness.
  static bool UsesVariables(const TElXPathNode& e) {
    if (e.FKind == xpkVariable) return true;
    for (const auto& ch : e.FChildren)
      if (UsesVariables(*ch)) return true;
    return false;
  }

  // Whether e has one value whatever the context node, position and size
  // (with rootOnly, whatever the context node within one tree).
  static bool Invariant(const TElXPathNode& e, bool rootOnly) {
    // Errs towards false: a wrong false means evaluating a predicate once for each node, while a
    // wrong true would give every node the first one's answer. A new expression kind or function
    // must be added here only if it reads nothing from the context.
    switch (e.FKind) {
      case xpkLiteral:
      case xpkNumber:
      case xpkVariable:
        return true;
      case xpkAbsolutePath:
        return rootOnly;  // its steps and predicates have contexts of their own
      case xpkRelativePath:
        return false;
      case xpkPath:
      case xpkFilter:
        return Invariant(*e.FChildren[0], rootOnly);  // the rest runs on its nodes
      case xpkUnion:
      case xpkOr:
      case xpkAnd:
      case xpkEquality:
      case xpkRelational:
      case xpkAdditive:
      case xpkMultiplicative:
      case xpkUnary:
        break;
      case xpkFunctionCall: {
        if (!e.FPrefix.empty()) return false;
        const std::string& n = e.FLocalName;
        if (n == "last" || n == "position" || n == "lang") return false;
        // id() searches the tree of the context node, so its value is fixed only when all nodes
        // share one root.
        if (n == "id" && !rootOnly) return false;
        // These depend on their arguments alone once they have some; whether the arguments are
        // constant is checked at the end of the method.
        static const char* const kPure[] = {"count", "id", "local-name", "namespace-uri", "name", "string", "concat",
                                            "starts-with", "contains", "substring-before", "substring-after",
                                            "substring", "string-length", "normalize-space", "translate",
                                            "boolean", "not", "true", "false", "number", "sum", "floor",
                                            "ceiling", "round"};
        bool known = false;
        for (const char* k : kPure) known = known || n == k;
        // Unknown functions, and the ones that read the context node when
        // called without an argument, depend on it.
        if (!known || e.FChildren.empty()) return known && (n == "concat" || n == "true" || n == "false");
        break;
      }
      default:
        return false;
    }
    for (const auto& ch : e.FChildren)
      if (!Invariant(*ch, rootOnly)) return false;
    return true;
  }

  // Descendants of n in document order.
  void Descendants(const TElXPathNode& s, TElXMLDOMNode* n, std::vector<TElXMLDOMNode*>& out) {
    // The node n itself is left out, and attributes are not met since they are not children. The
    // stack does the same work as in GetXPathStringValue.
    std::vector<TElXMLDOMNode*> stack;
    TElXMLDOMNode* c = XFirstChild(n);
    while (c) {
      Add(s, c, out);
      TElXMLDOMNode* d = c->GetNodeType() == ELEMENT_NODE ? XFirstChild(c) : nullptr;
      if (d) {
        stack.push_back(c);
        c = d;
        continue;
      }
      c = XNextSibling(c);
      while (!c && !stack.empty()) {
        c = XNextSibling(stack.back());
        stack.pop_back();
      }
    }
  }

  // Descendants of n in reverse document order.
  void DescendantsReverse(const TElXPathNode& s, TElXMLDOMNode* n, std::vector<TElXMLDOMNode*>& out) {
    // The tree is walked forwards only, so the nodes are collected first and then offered from the
    // end. Each is charged twice, once when collected and once when tested.
    std::vector<TElXMLDOMNode*> fwd;
    TElXPathNode any(xpkStep);
    Descendants(any, n, fwd);
    for (auto it = fwd.rbegin(); it != fwd.rend(); ++it) Add(s, *it, out);
  }

  // Nodes are added in the direction of the axis, nearest first on the reverse ones, because
  // predicates count positions in that order. Steps sorts them afterwards.
  void Axis(const TElXPathNode& s, TElXMLDOMNode* n, std::vector<TElXMLDOMNode*>& out) {
    switch (s.FAxis) {
      case xpaSelf: Add(s, n, out); break;
      case xpaChild:
        for (TElXMLDOMNode* c = XFirstChild(n); c; c = XNextSibling(c)) Add(s, c, out);
        break;
      case xpaDescendantOrSelf: Add(s, n, out); [[fallthrough]];
      case xpaDescendant:
        if (!IsAttrOrNamespace(n)) Descendants(s, n, out);
        break;
      case xpaParent:
        if (TElXMLDOMNode* p = XParent(n)) Add(s, p, out);
        break;
      case xpaAncestorOrSelf: Add(s, n, out); [[fallthrough]];
      case xpaAncestor:
        for (TElXMLDOMNode* p = XParent(n); p; p = XParent(p)) Add(s, p, out);
        break;
      case xpaFollowingSibling:
        for (TElXMLDOMNode* c = XNextSibling(n); c; c = XNextSibling(c)) Add(s, c, out);
        break;
      case xpaPrecedingSibling:
        for (TElXMLDOMNode* c = XPreviousSibling(n); c; c = XPreviousSibling(c)) Add(s, c, out);
        break;
      case xpaFollowing: {
        TElXMLDOMNode* m = n;
        // Everything inside the owner element comes after its attributes and namespace nodes, so
        // those descendants follow them. From there the walk goes on as it would for the element.
        if (IsAttrOrNamespace(n)) {
          m = XParent(n);
          if (!m) break;
          Descendants(s, m, out);
        }
        // At each level upwards the later siblings are taken with all they contain. In
        // <r><a><b/></a><c><d/></c></r>, the axis from b gives c and d. For a child node its own
        // descendants are not included.
        for (; m; m = XParent(m))
          for (TElXMLDOMNode* c = XNextSibling(m); c; c = XNextSibling(c)) {
            Add(s, c, out);
            Descendants(s, c, out);
          }
        break;
      }
      case xpaPreceding: {
        TElXMLDOMNode* m = IsAttrOrNamespace(n) ? XParent(n) : n;
        // Only earlier siblings at each level are taken, so ancestors stay out. Contents come
        // before the node that holds them, which is reverse document order: in
        // <r><a><b/></a><c/></r>, the axis from c gives b, then a.
        for (; m; m = XParent(m))
          for (TElXMLDOMNode* c = XPreviousSibling(m); c; c = XPreviousSibling(c)) {
            DescendantsReverse(s, c, out);
            Add(s, c, out);
          }
        break;
      }
      case xpaAttribute:
        if (n->GetNodeType() == ELEMENT_NODE && n->HasAttributes()) {
          TElXMLDOMNamedNodeMap* m = n->GetAttributes();
          for (int32_t i = 0; i < m->GetLength(); i++) {
            TElXMLDOMNode* a = m->GetItem(i);
            // Namespace declarations are attributes in the DOM but not in XPath, which shows them
            // through the namespace axis.
            const bool declaration = a->GetNodeType() == ATTRIBUTE_NODE
                                         ? static_cast<TElXMLDOMAttr*>(a)->HasPrefix("xmlns")
                                         : a->GetPrefix() == "xmlns";
            if (!declaration) Add(s, a, out);
          }
        }
        break;
      case xpaNamespace:
        if (n->GetNodeType() == ELEMENT_NODE) Namespaces(s, static_cast<TElXMLDOMElement*>(n), out);
        break;
    }
  }

  void Namespaces(const TElXPathNode& s, TElXMLDOMElement* e, std::vector<TElXMLDOMNode*>& out) {
    // Collected from the element outwards, so the nearest declaration of a prefix is met first and
    // hides those further out.
    std::vector<std::pair<std::string, std::string>> seen;
    for (TElXMLDOMNode* n = e; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
      if (!n->HasAttributes()) continue;
      TElXMLDOMNamedNodeMap* m = n->GetAttributes();
      for (int32_t i = 0; i < m->GetLength(); i++) {
        TElXMLDOMNode* a = m->GetItem(i);
        if (a->GetPrefix() != "xmlns") continue;
        std::string p = a->GetLocalName();
        bool dup = false;
        for (const auto& x : seen) dup = dup || x.first == p;
        if (!dup) seen.push_back({p, a->GetNodeValue()});
      }
    }
    bool haveXML = false;
    for (const auto& x : seen) haveXML = haveXML || x.first == "xml";
    // The xml prefix is in scope everywhere without being declared, so it is supplied when no
    // ancestor declares it.
    if (!haveXML) seen.push_back({"xml", XMLNamespaceURI});
    std::sort(seen.begin(), seen.end());
    // An undeclared default (xmlns="") is a namespace node with an empty
    // value, as libxml2 has it: the canonical forms of node sets that
    // xmlsec1 digests depend on it.
    for (const auto& x : seen) {
      // An empty value with a prefix takes that prefix out of scope. It is dropped only here,
      // after it has done its part above in hiding an outer declaration of the same prefix.
      if (x.second.empty() && !x.first.empty()) continue;
      Add(s, FOwner.NamespaceNode(e, x.first, x.second), out);
    }
  }

  // ---- functions ----

  static std::u32string Chars(const std::string& s) {
    // String functions count characters, not bytes: "é" takes two bytes in UTF-8 but must have
    // length 1 and fill one position.
    std::u32string r;
    for (size_t i = 0; i < s.size();) r.push_back(NextUtf8(s, i));
    return r;
  }
  static std::string Utf8(const std::u32string& s) {
    std::string r;
    for (char32_t c : s) AppendUtf8(r, c);
    return r;
  }

  // Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, where std::round would
  // give -3.
  static double Round(double x) {
    if (std::isnan(x) || std::isinf(x)) return x;
    double r = std::floor(x + 0.5);
    // Values from -0.5 up to zero round to negative zero, which still matters to a division: 1 div
    // round(-0.2) is -Infinity.
    if (r == 0 && x < 0) return -0.0;
    return r;
  }

  // Called before any argument is evaluated. Arg indexes the children without a check of its own,
  // so a function has to verify its count first.
  void Arity(const TElXPathNode& f, size_t min, size_t max) {
    size_t n = f.FChildren.size();
    if (n < min || n > max) Fail("XPath function " + f.FLocalName + "() called with " + std::to_string(n) + " arguments");
  }

  TElXPathValue Arg(const TElXPathNode& f, size_t i, const Context& c) { return Eval(*f.FChildren[i], c); }
  std::string StrArg(const TElXPathNode& f, size_t i, const Context& c) { return ToString(Arg(f, i, c)); }
  double NumArg(const TElXPathNode& f, size_t i, const Context& c) { return ToNumber(Arg(f, i, c)); }

  // The first node of a node-set argument, or the context node.
  TElXMLDOMNode* NodeArg(const TElXPathNode& f, const Context& c, bool& none) {
    // The flag tells an empty set apart from a missing argument: with no argument the context node
    // is used, with an empty set the result is null and the caller must not read it.
    none = false;
    if (f.FChildren.empty()) return c.node;
    TElXPathValue v = Arg(f, 0, c);
    RequireNodeSet(v, f.FLocalName.c_str());
    none = v.Nodes.empty();
    return none ? nullptr : v.Nodes[0];
  }

  static std::string QualifiedName(TElXMLDOMNode* n) {
    switch (n->GetNodeType()) {
      case ELEMENT_NODE:
      case ATTRIBUTE_NODE: return n->GetNodeName();
      case PROCESSING_INSTRUCTION_NODE:
      case XPATH_NAMESPACE_NODE: return n->GetLocalName();
      default: return {};
    }
  }

  // Core functions are matched by unprefixed name. A prefixed call goes to the handler at once,
  // and an unprefixed name not known here ends up there too, so a handler cannot replace a core
  // function.
  TElXPathValue Function(const TElXPathNode& f, const Context& c) {
    const std::string& name = f.FLocalName;
    if (!f.FPrefix.empty()) return Extension(f, c);
    if (name == "last") { Arity(f, 0, 0); return Number(double(c.size)); }
    if (name == "position") { Arity(f, 0, 0); return Number(double(c.position)); }
    if (name == "count") {
      Arity(f, 1, 1);
      TElXPathValue v = Arg(f, 0, c);
      RequireNodeSet(v, "count()");
      return Number(double(v.Nodes.size()));
    }
    if (name == "id") { Arity(f, 1, 1); return Id(Arg(f, 0, c), c.node); }
    if (name == "local-name" || name == "namespace-uri" || name == "name") {
      Arity(f, 0, 1);
      bool none;
      TElXMLDOMNode* n = NodeArg(f, c, none);
      if (none) return String("");
      if (name == "name") return String(QualifiedName(n));
      if (name == "local-name") {
        int32_t t = n->GetNodeType();
        bool named = t == ELEMENT_NODE || t == ATTRIBUTE_NODE || t == PROCESSING_INSTRUCTION_NODE ||
                     t == XPATH_NAMESPACE_NODE;
        return String(named ? n->GetLocalName() : std::string());
      }
      int32_t t = n->GetNodeType();
      return String(t == ELEMENT_NODE || t == ATTRIBUTE_NODE ? n->GetNamespaceURI() : std::string());
    }
    if (name == "string") {
      Arity(f, 0, 1);
      return String(f.FChildren.empty() ? StringValue(c.node) : StrArg(f, 0, c));
    }
    if (name == "concat") {
      // There is no upper limit on arguments, so Arity is called only when there are too few, to
      // raise its usual error.
      if (f.FChildren.size() < 2) Arity(f, 2, 2);
      std::string r;
      for (size_t i = 0; i < f.FChildren.size(); i++) r += StrArg(f, i, c);
      return String(r);
    }
    if (name == "starts-with" || name == "contains" || name == "substring-before" || name == "substring-after") {
      Arity(f, 2, 2);
      std::string a = StrArg(f, 0, c), b = StrArg(f, 1, c);
      // An empty second argument is found at 0: starts-with and contains are then true,
      // substring-before gives the empty string and substring-after the whole text.
      size_t p = a.find(b);
      if (name == "starts-with") return Boolean(a.compare(0, b.size(), b) == 0);
      if (name == "contains") return Boolean(p != std::string::npos);
      if (p == std::string::npos) return String("");
      return String(name == "substring-before" ? a.substr(0, p) : a.substr(p + b.size()));
    }
    if (name == "substring") {
      Arity(f, 2, 3);
      std::u32string s = Chars(StrArg(f, 0, c));
      // Both bounds are rounded before they are used: substring("12345", 1.5, 2.6) starts at 2 and
      // ends before 2 + 3 = 5, giving "234". They stay doubles, so a start below 1 or an infinite
      // length works, and NaN fails every comparison and gives an empty string.
      double start = Round(NumArg(f, 1, c));
      double end = f.FChildren.size() == 3 ? start + Round(NumArg(f, 2, c)) : std::numeric_limits<double>::infinity();
      std::u32string r;
      for (size_t i = 0; i < s.size(); i++) {
        double p = double(i + 1);
        if (p >= start && p < end) r.push_back(s[i]);
      }
      return String(Utf8(r));
    }
    if (name == "string-length") {
      Arity(f, 0, 1);
      std::string s = f.FChildren.empty() ? StringValue(c.node) : StrArg(f, 0, c);
      return Number(double(Chars(s).size()));
    }
    if (name == "normalize-space") {
      Arity(f, 0, 1);
      std::string s = f.FChildren.empty() ? StringValue(c.node) : StrArg(f, 0, c);
      std::string r;
      bool blank = false;
      // Going byte by byte is sound, since the other bytes of a UTF-8 character are all 0x80 or
      // above. A blank is written only when a character follows and something precedes it, so "  a
      // b " becomes "a b".
      for (char ch : s) {
        if (IsXMLBlank(uint8_t(ch))) {
          blank = true;
          continue;
        }
        if (blank && !r.empty()) r.push_back(' ');
        blank = false;
        r.push_back(ch);
      }
      return String(r);
    }
    if (name == "translate") {
      Arity(f, 3, 3);
      std::u32string s = Chars(StrArg(f, 0, c)), from = Chars(StrArg(f, 1, c)), to = Chars(StrArg(f, 2, c));
      std::u32string r;
      for (char32_t ch : s) {
        // The first occurrence in the second argument decides. A character whose partner is
        // missing from the third is removed: translate("cab", "abc", "AB") gives "AB".
        size_t p = from.find(ch);
        if (p == std::u32string::npos) r.push_back(ch);
        else if (p < to.size()) r.push_back(to[p]);
      }
      return String(Utf8(r));
    }
    if (name == "boolean") { Arity(f, 1, 1); return Boolean(ToBoolean(Arg(f, 0, c))); }
    if (name == "not") { Arity(f, 1, 1); return Boolean(!ToBoolean(Arg(f, 0, c))); }
    if (name == "true" || name == "false") { Arity(f, 0, 0); return Boolean(name == "true"); }
    if (name == "lang") { Arity(f, 1, 1); return Boolean(Lang(StrArg(f, 0, c), c.node)); }
    if (name == "number") {
      Arity(f, 0, 1);
      return Number(f.FChildren.empty() ? XPathStringToNumber(StringValue(c.node)) : NumArg(f, 0, c));
    }
    if (name == "sum") {
      Arity(f, 1, 1);
      TElXPathValue v = Arg(f, 0, c);
      RequireNodeSet(v, "sum()");
      // An empty set sums to 0, and one member that is not a number makes the whole sum NaN.
      double s = 0;
      for (TElXMLDOMNode* n : v.Nodes) s += XPathStringToNumber(StringValue(n));
      return Number(s);
    }
    if (name == "floor") { Arity(f, 1, 1); return Number(std::floor(NumArg(f, 0, c))); }
    if (name == "ceiling") { Arity(f, 1, 1); return Number(std::ceil(NumArg(f, 0, c))); }
    if (name == "round") { Arity(f, 1, 1); return Number(Round(NumArg(f, 0, c))); }
    return Extension(f, c);
  }

  TElXPathValue Extension(const TElXPathNode& f, const Context& c) {
    // Functions outside the core set are answered by the owner's handler, which fills in r.
    // Without a handler the expression fails instead of giving an empty value.
    if (!FOwner.OnUnknownFunction) Fail("Unknown XPath function " + f.FLocalName + "()");
    TElXPathValue r;
    FOwner.OnUnknownFunction(FOwner, f, f.FLocalName, c.node, r);
    // The handler may return nodes in any order or repeated, and later steps rely on both rules
    // for node sets.
    if (r.Kind == xvkNodeSet) SortUnique(r.Nodes);
    return r;
  }

  static bool Lang(const std::string& want, TElXMLDOMNode* n) {
    // Starts at the node itself and climbs, so an attribute or text takes the language of the
    // element around it.
    for (; n; n = XParent(n)) {
      if (n->GetNodeType() != ELEMENT_NODE || !n->HasAttributes()) continue;
      TElXMLDOMNamedNodeMap* m = n->GetAttributes();
      for (int32_t i = 0; i < m->GetLength(); i++) {
        TElXMLDOMNode* a = m->GetItem(i);
        if (a->GetNamespaceURI() != XMLNamespaceURI || a->GetLocalName() != "lang") continue;
        std::string v = LowerCase(a->GetNodeValue()), w = LowerCase(want);
        // The nearest xml:lang decides, and outer ones are not consulted even if they would match.
        // "en" accepts "en" and "en-US" in any letter case but not "eng": after the common part a
        // hyphen must follow.
        return v == w || (v.size() > w.size() && v.compare(0, w.size(), w) == 0 && v[w.size()] == '-');
      }
    }
    return false;
  }

  // The identifiers of the tree under root, each with its element, or nil
  // for one that more than one element carries. Made once an evaluation,
  // on the first call of id() over the tree, which pays for every element
  // and attribute it reads: an id() in a predicate run for each node of a
  // document costs a look-up, not a walk of the document.
  const std::unordered_map<std::string, TElXMLDOMNode*>& IdIndex(TElXMLDOMNode* root) {
    // Keyed by root, because one evaluation can reach several trees through variables.
    if (auto it = FIdIndex.find(root); it != FIdIndex.end()) return it->second;
    std::unordered_map<std::string, TElXMLDOMNode*> index;
    TElXMLDOMDocument* doc = root->GetNodeType() == DOCUMENT_NODE ? static_cast<TElXMLDOMDocument*>(root) : nullptr;
    // Declared attribute types are available only when the root is a document with a document
    // type. In other trees the three fixed names are all that mark an identifier.
    TElXMLDOMDocumentType* dt = doc ? doc->GetDocType() : nullptr;
    TElXPathNode anyElement(xpkStep);
    std::vector<TElXMLDOMNode*> all;
    Descendants(anyElement, root, all);
    for (TElXMLDOMNode* n : all) {
      if (n->GetNodeType() != ELEMENT_NODE || !n->HasAttributes()) continue;
      TElXMLDOMNamedNodeMap* m = n->GetAttributes();
      Spend(uint64_t(m->GetLength()));
      for (int32_t i = 0; i < m->GetLength(); i++) {
        TElXMLDOMNode* a = m->GetItem(i);
        std::string an = a->GetNodeName();
        TElXMLAttributeType type;
        bool isId = an == "Id" || an == "id" || an == "ID" ||
                    (dt && dt->GetAttributeType(n->GetNodeName(), an, type) && type == xatID);
        if (!isId) continue;
        std::string v = a->GetNodeValue();
        SpendChars(v.size());
        auto [it, fresh] = index.emplace(std::move(v), n);
        // A second element with the same value turns the entry to null, and further ones leave it
        // null. The same element carrying the value in two of its attributes, such as Id and ID,
        // is no clash and keeps its entry.
        if (!fresh && it->second != n) it->second = nullptr;
      }
    }
    return FIdIndex.emplace(root, std::move(index)).first->second;
  }

  // Elements by identifier: attributes the document type declares of type
  // ID, or named Id, id or ID. A value that more than one element carries
  // finds nothing.
  TElXPathValue Id(const TElXPathValue& arg, TElXMLDOMNode* context) {
    // The argument is a list of identifiers separated by blanks. A node set contributes the words
    // of all its members, not just of the first. The set drops repeated words.
    std::unordered_set<std::string> tokens;
    auto split = [&](const std::string& s) {
      SpendChars(s.size());
      size_t i = 0;
      while (i < s.size()) {
        while (i < s.size() && IsXMLBlank(uint8_t(s[i]))) i++;
        size_t j = i;
        while (j < s.size() && !IsXMLBlank(uint8_t(s[j]))) j++;
        if (j > i) tokens.insert(s.substr(i, j - i));
        i = j;
      }
    };
    if (arg.Kind == xvkNodeSet)
      for (TElXMLDOMNode* n : arg.Nodes) split(StringValue(n));
    else
      split(ToString(arg));
    const std::unordered_map<std::string, TElXMLDOMNode*>& index = IdIndex(XRoot(context));
    std::vector<TElXMLDOMNode*> out;
    for (const std::string& t : tokens)
      if (auto it = index.find(t); it != index.end() && it->second) out.push_back(it->second);
    // The words come out of the hash set in no particular order, so the result must be sorted
    // before it is returned as a node set.
    SortUnique(out);
    return NodeSet(std::move(out));
  }

private:
  TElXPath& FOwner;
  TElXMLDOMNode* FContextNode;
  // The TElXPath's shared account, or one of this evaluation's own.
  TXPathWork FOwnWork;
  // Can point at the member above, so a copied or moved evaluator would charge the account of the
  // object it came from.
  TXPathWork* FWork;
  std::unordered_map<TElXMLDOMNode*, uint64_t> FOrder;
  // Starts at 1, so that 0 stays free for nodes OrderOf could not find.
  uint64_t FNext = 1;
  std::unordered_map<TElXMLDOMNode*, std::unordered_map<std::string, TElXMLDOMNode*>> FIdIndex;
};

// ---------------------------------------------------------------------------

uint64_t XPathWorkBoundOfTree(TElXMLDOMNode* node) {
  // Counts the whole tree from its root, wherever in it the node stands, since an expression can
  // reach all of it.
  TElXMLDOMNode* root = XRoot(node);
  // Each element counts with its attributes and its namespace nodes: those
  // in scope at its parent, its own declarations and the xml one (a
  // redeclared prefix counts twice, which only widens the bound a little);
  // each with its ancestors, one more for an attribute or namespace node
  // than for its element.
  uint64_t nodes = 0, levels = 0;
  struct Item {
    TElXMLDOMNode* node;
    uint64_t inScope, depth;
  };
  // Depth starts at 0 and the names in scope at 1, for the xml prefix. A document whose only
  // element has two attributes, one a declaration, gives 1 node, then 1 more, then 2 + 2 for its
  // attributes and namespace nodes: 6. The levels are 1 + 4 * 2 = 9.
  std::vector<Item> stack{{root, 1, 0}};
  while (!stack.empty()) {
    // The entry is copied before it is popped. The increment of inScope below changes that copy,
    // which is then handed to the children, so declarations reach descendants but not siblings.
    auto [n, inScope, depth] = stack.back();
    stack.pop_back();
    nodes++;
    levels += depth;
    if (n->GetNodeType() == ELEMENT_NODE) {
      const int32_t count = AttributeCount(n);
      for (int32_t i = 0; i < count; i++) {
        TElXMLDOMNode* a = n->GetAttributes()->GetItem(i);
        const bool declaration =
            a->GetNodeType() == ATTRIBUTE_NODE
                ? static_cast<TElXMLDOMAttr*>(a)->HasPrefix("xmlns") || static_cast<TElXMLDOMAttr*>(a)->HasNodeName("xmlns")
                : a->GetPrefix() == "xmlns" || a->GetNodeName() == "xmlns";
        if (declaration) inScope++;
      }
      nodes += uint64_t(count) + inScope;
      levels += (uint64_t(count) + inScope) * (depth + 1);
    }
    for (TElXMLDOMNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back({c, inScope, depth + 1});
  }
  return XPathWorkBound(nodes, 0, levels);
}

TElXPath::TElXPath() = default;
TElXPath::~TElXPath() = default;

// Without a map every prefix gives the empty string, which Test takes as no namespace for
// unprefixed names.
std::string TElXPath::GetNamespaceURI(const std::string& prefix) const {
  return FNamespaceMap ? FNamespaceMap->GetURIOfPrefix(prefix) : std::string();
}

const TElXPathValue* TElXPath::GetVariable(const std::string& name) const {
  return FVariables ? FVariables->Find(name) : nullptr;
}

TElXPathNamespaceNode* TElXPath::NamespaceNode(TElXMLDOMElement* element, const std::string& prefix,
                                               const std::string& uri) {
  // One node for each element and prefix, made on first use. Repeated visits return the same
  // object, so comparing pointers finds duplicates. The TElXPath owns these nodes, so a node set
  // holding them is usable only while they are kept.
  auto& slot = FNamespaceNodes[{element, prefix}];
  if (!slot) slot = std::make_unique<TElXPathNamespaceNode>(element, prefix, uri);
  return slot.get();
}

TElXPathValue TElXPath::Evaluate(const std::string& expression, TElXMLDOMNode* contextNode,
                                 TElXMLNamespaceMap* namespaceMap, TElXPathVariables* variables) {
  if (!contextNode) throw EElXMLError(SXMLNoNodeCode, SXMLNoNode);
  // The map and the variables are borrowed, not copied, and stay set after the return until the
  // next call replaces them. Both must live at least as long as the evaluation.
  FNamespaceMap = namespaceMap;
  FVariables = variables;
  std::unique_ptr<TElXPathNode> tree = ParseXPathExpression(expression);
  // The evaluator lives for this call only, and its order numbers and identifier index go with it,
  // so changes to the tree between calls are seen.
  TElXPathEvaluator ev(*this, contextNode);
  return ev.Eval(*tree, {contextNode, 1, 1});
}

void TElXPath::SelectNodes(const std::string& expression, TElXMLNodeSet& result, TElXMLDOMNode* contextNode,
                           TElXMLNamespaceMap* namespaceMap, TElXPathVariables* variables) {
  TElXPathValue v = Evaluate(expression, contextNode, namespaceMap, variables);
  if (v.Kind != xvkNodeSet) Fail("XPath expression \"" + expression + "\" does not select nodes");
  for (TElXMLDOMNode* n : v.Nodes) {
    if (IsTextPart(n)) {
      // A text run is one node in the value but several in the DOM. Its other parts are added here
      // so that a caller gets all of the selected text.
      for (TElXMLDOMNode* p = n; p && IsTextPart(p); p = p->GetNextSibling()) result.Add(p);
    } else {
      result.Add(n);
    }
  }
}

TElXPathSelection::TElXPathSelection(const TElXPathValue& selection) {
  for (TElXMLDOMNode* n : selection.Nodes) {
    if (n->GetNodeType() == XPATH_NAMESPACE_NODE) {
      auto* ns = static_cast<TElXPathNamespaceNode*>(n);
      // Recorded as an element and a prefix instead of a pointer, so the selection does not depend
      // on how long the namespace node lives.
      FNamespaces.insert({ns->GetElement(), ns->GetDeclaredPrefix()});
      continue;
    }
    // Text runs are widened to all their parts here too, so that a look-up of any later part finds
    // it as well as the first.
    FNodes.insert(n);
    if (IsTextPart(n))
      for (TElXMLDOMNode* p = n->GetNextSibling(); p && IsTextPart(p); p = p->GetNextSibling()) FNodes.insert(p);
  }
}

std::unique_ptr<TElXMLNodeSet> SelectNodesByXPath(TElXMLDOMNode* node, const std::string& expression,
                                                  TElXMLNamespaceMap* namespaceMap) {
  // This object and the namespace nodes it owns are gone on return, so they are replaced below and
  // the result holds only nodes that belong to the document.
  TElXPath xp;
  TElXMLNodeSet found;
  xp.SelectNodes(expression, found, node, namespaceMap);
  auto out = std::make_unique<TElXMLNodeSet>();
  for (int32_t i = 0; i < found.GetCount(); i++) {
    TElXMLDOMNode* n = found.GetNode(i);
    if (n->GetNodeType() == XPATH_NAMESPACE_NODE) {
      // The namespace node outlives no TElXPath: the declaring attribute
      // stands in for it.
      auto* ns = static_cast<TElXPathNamespaceNode*>(n);
      TElXMLDOMNode* decl = nullptr;
      // Climbs from the element to the nearest declaration of the prefix. The default declaration
      // is looked up as "xmlns:", its node name here. A prefix declared nowhere, as xml usually
      // is, falls back to the document's own attribute for it.
      for (TElXMLDOMNode* e = ns->GetElement(); e && !decl && e->GetNodeType() == ELEMENT_NODE; e = e->GetParentNode())
        decl = static_cast<TElXMLDOMElement*>(e)->GetAttributeNode(
            ns->GetDeclaredPrefix().empty() ? std::string("xmlns:") : "xmlns:" + ns->GetDeclaredPrefix());
      if (!decl && node->GetOwnerDocument()) decl = node->GetOwnerDocument()->GetXMLNamespaceAttr();
      // Several elements can inherit one declaration, so it may turn up repeatedly and is added
      // once.
      if (decl && !out->Contains(decl)) out->Add(decl);
      continue;
    }
    out->Add(n);
  }
  return out;
}

TElXMLDOMNode* SelectSingleNode(TElXMLDOMNode* node, const std::string& expression, TElXMLNamespaceMap* namespaceMap) {
  // The set is freed on return but the node stays with its document. Null means nothing matched;
  // an expression that does not give nodes fails instead.
  auto s = SelectNodesByXPath(node, expression, namespaceMap);
  return s->GetCount() ? s->GetNode(0) : nullptr;
}

TElXMLDOMElement* SelectSingleElement(TElXMLDOMNode* node, const std::string& expression,
                                      TElXMLNamespaceMap* namespaceMap) {
  // Matches of other kinds are passed over, so for an expression that selects a text and then an
  // element, this returns the element where SelectSingleNode returns the text.
  auto s = SelectNodesByXPath(node, expression, namespaceMap);
  for (int32_t i = 0; i < s->GetCount(); i++)
    if (s->GetNode(i)->GetNodeType() == ELEMENT_NODE) return static_cast<TElXMLDOMElement*>(s->GetNode(i));
  return nullptr;
}

}  // namespace ovik
