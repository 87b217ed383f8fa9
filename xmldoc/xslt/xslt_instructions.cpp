// The instructions a template body runs, the XSLT attributes of literal
// result elements, and the sorting of xsl:for-each.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "rtl/text.h"
#include "xmldoc/text/text_writer.h"
#include "xmldoc/text/xml_messages.h"
#include "xmldoc/xslt/xslt_engine.h"

namespace ovik {

namespace {

using TAdapter = TXMLDOMAdapterClass;

// A required, non-empty attribute.
std::string Required(TAdapter a, TXMLDOMNode aNode, const char* aName, const char* aMessage) {
  std::string v;
  // A missing attribute and an empty one are the same error. The caller supplies the message, so
  // it can name its own instruction.
  if (!a->FindAttribute(aNode, aName, v) || v.empty()) throw EXSLTException(aMessage);
  return v;
}

// Tells what Choose may skip between its branches: comments, and text made up only of space, tab,
// CR and LF. Empty text is blank too, while a CDATA section is not, whatever it holds.
bool IsBlank(TAdapter a, TXMLDOMNode aNode) {
  const TXMLNodeType t = a->NodeType(aNode);
  if (t == ntComment) return true;
  if (t != ntText) return false;
  for (char c : a->GetNodeValue(aNode))
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// --- sorting -----------------------------------------------------------------------------

enum TXSLSortDataType : uint8_t { xsdText, xsdNumber, xsdQName };
enum TXSLSortOrder : uint8_t { xsoAscending, xsoDescending };
enum TXSLSortCaseOrder : uint8_t { xscUpperFirst, xscLowerFirst };

// One xsl:sort child. SortNodes keeps these in document order, and a later key matters only where
// the earlier ones tie.
struct TXSLTElementSortEntry {
  std::string Select;
  TXSLSortDataType DataType = xsdText;
  TXSLSortOrder Order = xsoAscending;
  TXSLSortCaseOrder CaseOrder = xscUpperFirst;
};

// The value of one key for one node. DataType decides whether Text or Number is filled; when
// Single is false the key gave several values and neither is set.
struct TSortValue {
  bool Single = true;
  std::string Text;
  double Number = 0;
};

// Gives NaN a fixed place, below every number and equal to another NaN. A plain < is false both
// ways for NaN, which would make it tie with every number and break the ordering std::stable_sort
// requires. NaN against 3 gives -1, 3 against NaN gives 1.
int CompareNumbers(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
  if (TRPNTokenDefaultOperator::SameValue(x, y)) return 0;
  return x < y ? -1 : 1;
}

// Orders the selected list only: the source tree is never touched.
IXMLDOMNodeListPtr SortNodes(const IXMLDOMNodeListPtr& aList, TCustomXSLTTemplate& aTemplate,
                             TXMLDOMNode aForEach) {  // xsl:for-each or xsl:apply-templates
  const TAdapter a = aTemplate.Adapter();
  std::vector<TXSLTElementSortEntry> keys;
  for (TXMLDOMNode c = a->GetFirstChild(aForEach); c; c = a->GetNextSibling(c)) {
    if (!IsXSLElement(a, c, "sort")) continue;
    TXSLTElementSortEntry e;
    // XSLT's default key is the node's string value.
    e.Select = a->GetAttribute(c, "select", ".");
    const std::string type = a->GetAttribute(c, "data-type", "text");
    // An unknown data-type sorts as text, and the two settings below fall back in the same way to
    // ascending and upper-first.
    e.DataType = type == "number" ? xsdNumber : type == "qname" ? xsdQName : xsdText;
    e.Order = a->GetAttribute(c, "order", "") == "descending" ? xsoDescending : xsoAscending;
    e.CaseOrder = a->GetAttribute(c, "case-order", "") == "lower-first" ? xscLowerFirst : xscUpperFirst;
    keys.push_back(std::move(e));
  }
  const int32_t n = aList->GetCount();
  // The caller's own list comes back when there is nothing to order. No key has been evaluated by
  // then, so errors in a select show up only with two or more nodes.
  if (keys.empty() || n < 2) return aList;
  // Text is compared byte by byte, which puts upper-case ASCII letters before lower-case ones, so
  // lower-first cannot be honoured and is refused. For numbers case has no meaning and the setting
  // is ignored.
  for (const TXSLTElementSortEntry& k : keys)
    if (k.DataType != xsdNumber && k.CaseOrder == xscLowerFirst)
      throw EXSLTException(OXmlLng_FeatureNotSupported + ": lower-first");

  // Each key is evaluated once per node; the comparison reads the values.
  std::vector<std::vector<TSortValue>> values(size_t(n), std::vector<TSortValue>(keys.size()));
  for (int32_t i = 0; i < n; ++i) {
    // Keys are evaluated without the node's place in the list: index and count are fixed here,
    // whereas ForEach passes its body the real ones.
    const TXPathInNode in{aList->Get(i), 0, -1};
    for (size_t k = 0; k < keys.size(); ++k) {
      const IRPNResultPtr r = aTemplate.ExecuteXPath(keys[k].Select, aForEach, in);
      TSortValue& v = values[size_t(i)][k];
      // A null result counts as a single value, so it is sorted by what it converts to: empty text
      // for the text and qname types.
      v.Single = !r || r->AsSingleResultAllowed();
      if (!v.Single) continue;
      switch (keys[k].DataType) {
        case xsdNumber: v.Number = XPathResultToNumber(r); break;
        case xsdText: v.Text = r ? XPathResultToString(r) : std::string(); break;
        // Sorts by the name of the first node selected, not by its content. A result that is
        // neither null nor a node has no name and is an error.
        case xsdQName: {
          const TXMLDOMNode node = r && !r->IsNull() ? ResultNode(r->GetValue(0)) : nullptr;
          if (r && !r->IsNull() && !node)
            throw EXSLTException(XmlFormat("Invalid XPath select \"%s\".", {keys[k].Select}));
          v.Text = node ? a->GetNodeName(node) : std::string();
          break;
        }
      }
    }
  }
  auto compare = [&](int32_t x, int32_t y) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const TSortValue& vx = values[size_t(x)][k];
      const TSortValue& vy = values[size_t(y)][k];
      int c;
      // A key with several values ranks after any single value, and two such keys tie and leave
      // the decision to the next key.
      if (!vx.Single || !vy.Single) c = vx.Single == vy.Single ? 0 : (!vx.Single ? 1 : -1);
      else if (keys[k].DataType == xsdNumber) c = CompareNumbers(vx.Number, vy.Number);
      else c = vx.Text.compare(vy.Text) < 0 ? -1 : (vx.Text == vy.Text ? 0 : 1);
      // The whole result is flipped, including the special cases: NaN, first in ascending order,
      // comes last in descending order, and keys with several values move to the front.
      if (keys[k].Order == xsoDescending) c = -c;
      if (c) return c;
    }
    return 0;
  };
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[size_t(i)] = i;
  // Indices are sorted instead of nodes, because the values table is addressed by original
  // position. Stability keeps nodes with equal keys in their selected order: keys 3, 1, 3 give the
  // order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return compare(x, y) < 0; });
  IXMLDOMNodeListPtr out = a->CreateNodeList(false);
  for (int32_t i : order) out->Add(aList->Get(i));
  return out;
}

// --- instructions ----------------------------------------------------------------------------

void ForEach(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const TAdapter a = t.Adapter();
  const std::string select = Required(a, node, "select", "for-each select cannot be empty.");
  const IRPNResultPtr r = t.ExecuteXPath(select, node, data);
  if (!r || r->IsNull()) return;
  // A result that holds no nodes, such as a number or a string, gives no list and is reported as a
  // bad select.
  auto list = NodeListOf(r);
  if (!list) throw EXSLTException(XmlFormat("Invalid XPath select \"%s\".", {select}));
  list = SortNodes(list, t, node);
  const int32_t n = list->GetCount();
  // The list is complete and sorted before the first pass, so index and count refer to the sorted
  // order. Three nodes run the body with 0 of 3, 1 of 3 and 2 of 3.
  for (int32_t i = 0; i < n; ++i) t.ProcessChildren(w, node, TXPathInNode{list->Get(i), i, n});
}

// Does no sorting, as SortNodes reads the xsl:sort children from their parent. Run as an
// instruction, it only checks that the parent is one of the two elements that call SortNodes.
void Sort(TXSLTWriterElement&, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  const TAdapter a = t.Adapter();
  const TXMLDOMNode parent = a->GetParentNode(node);
  if (!parent || (!IsXSLElement(a, parent, "for-each") && !IsXSLElement(a, parent, "apply-templates")))
    throw EXSLTException("Invalid sort position.");
}

void If(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string test = Required(t.Adapter(), node, "test", "if test cannot be empty.");
  // The body gets the same data as the test, so node, index and count stay those of the
  // surrounding instruction.
  if (XPathResultToBoolean(t.ExecuteXPath(test, node, data))) t.ProcessChildren(w, node, data);
}

// Runs the first branch that applies and returns, so later children are neither evaluated nor
// checked. An xsl:otherwise ends the search where it stands, even if an xsl:when follows it. If no
// branch applies, nothing is written.
void Choose(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const TAdapter a = t.Adapter();
  for (TXMLDOMNode c = a->GetFirstChild(node); c; c = a->GetNextSibling(c)) {
    if (IsBlank(a, c)) continue;
    if (IsXSLElement(a, c, "when")) {
      const std::string test = Required(a, c, "test", "when test cannot be empty.");
      if (!XPathResultToBoolean(t.ExecuteXPath(test, c, data))) continue;
    } else if (!IsXSLElement(a, c, "otherwise")) {
      throw EXSLTException(
          XmlFormat("Invalid child element \"%s\" in \"%s\".", {a->GetNodeName(c), a->GetNodeName(node)}));
    }
    t.ProcessChildren(w, c, data);
    return;
  }
}

void ApplyTemplates(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const TAdapter a = t.Adapter();
  // Without a select the children of the current node are processed, text and comments included,
  // but not its attributes.
  const std::string select = a->GetAttribute(node, "select", "child::node()");
  const IRPNResultPtr r = t.ExecuteXPath(select, node, data);
  if (!r || r->IsNull()) return;
  auto list = NodeListOf(r);
  if (!list) throw EXSLTException(XmlFormat("Wrong template select \"%s\".", {select}));
  // Sorting comes before the hand-over, so the engine receives the nodes in their final order.
  // Without a mode attribute the mode is empty.
  t.GetEngine()->ApplyTemplates(w, SortNodes(list, t, node), a->GetAttribute(node, "mode", ""));
}

void CallTemplate(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const TAdapter a = t.Adapter();
  std::string name;
  if (!a->FindAttribute(node, "name", name) || !IsValidXMLName(name))
    throw EXSLTException(XmlFormat("call-template invalid name \"%s\"", {name}));
  TXSLTTemplate* target = t.GetEngine()->FindNamedTemplate(name);
  if (!target) throw EXSLTException(XmlFormat("call-template template name \"%s\" not found.", {name}));
  // Links the calling template, the call element and the target, and runs the target's body below.
  // It lives only for this call, and so do the parameters added to it.
  TXSLTCallTemplate call(&t, node, target->GetNode());
  // Parameters must be added before the body runs. Children other than xsl:with-param are ignored.
  for (TXMLDOMNode c = a->GetFirstChild(node); c; c = a->GetNextSibling(c))
    if (IsXSLElement(a, c, "with-param")) call.AddWithParam(a->GetAttribute(c, "name", ""), c);
  // The target runs with the caller's data: unlike ApplyTemplates, a call does not change the
  // current node.
  call.ProcessChildren(w, target->GetNode(), data);
}

// Writes nothing when the body reaches it. The entry in Elements is still needed for
// FindXSLTElement to know the name.
void Param(TXSLTWriterElement&, TCustomXSLTTemplate&, TXMLDOMNode, const TXPathInNode&) {}

void Variable(TXSLTWriterElement&, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  // The variable is recorded with the data current at this point. The writer is not passed on, so
  // no output comes from here.
  t.RecordVariable(node, data);
}

void ValueOf(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string select = Required(t.Adapter(), node, "select", "value-of select cannot be empty.");
  const std::string s = XPathResultToString(t.ExecuteXPath(select, node, data));
  // An empty result leaves the writer untouched; no empty text is sent.
  if (!s.empty()) w.Text(s);
}

// A copy of a source node: the node itself with its attributes and content.
void CopyNode(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode aNode) {
  TXSLTEngine::TDepth depth(t.GetEngine());
  const TAdapter a = t.Adapter();
  const TXSLTMethod method = t.GetEngine()->GetOutput().GetMethod();
  switch (a->NodeType(aNode)) {
    // A document node has no markup of its own, so its children are copied straight into the
    // target. The XML declaration and document type are left behind, as they would be misplaced
    // inside other output.
    case ntDocument:
      for (TXMLDOMNode c = a->GetFirstChild(aNode); c; c = a->GetNextSibling(c))
        if (a->NodeType(c) != ntXMLDeclaration && a->NodeType(c) != ntDocType) CopyNode(w, t, c);
      break;
    case ntElement: {
      // Children are written through this new element and not through w, which is what nests them.
      // It has to be closed after the last child.
      std::unique_ptr<TXSLTWriterElement> e = w.OpenElement(a->GetNodeName(aNode), stOpenOnly);
      // A copy keeps every namespace in scope at the original.
      for (const auto& [prefix, uri] : ElementNameSpaces(a, aNode, {})) e->NameSpace(prefix, uri);
      TXMLDOMNode attr = nullptr;
      while (a->GetNextAttribute(aNode, attr)) {
        const std::string name = a->GetNodeName(attr);
        // Declarations also turn up among the attributes. They were written by the namespace loop
        // above and would appear twice if copied here.
        if (!IsNameSpaceDeclaration(name)) e->Attribute(name, a->GetNodeValue(attr));
      }
      for (TXMLDOMNode c = a->GetFirstChild(aNode); c; c = a->GetNextSibling(c)) CopyNode(*e, t, c);
      e->CloseElement();
      break;
    }
    case ntAttribute: {
      const std::string name = a->GetNodeName(aNode);
      const size_t colon = name.find(':');
      // The target element may not know the attribute's prefix, so it is declared first: "p:id"
      // declares "p" with the node's URI. The prefix xml is predefined in XML and needs no
      // declaration; a name without a colon has none to declare.
      if (colon != std::string::npos && name.compare(0, colon, "xml") != 0)
        w.NameSpace(name.substr(0, colon), a->GetNodeNameSpaceURI(aNode));
      w.Attribute(name, a->GetNodeValue(aNode));
      break;
    }
    case ntText: w.Text(a->GetNodeValue(aNode)); break;
    case ntCData:
      // HTML has no CDATA sections in ordinary content, so for these two methods the content goes
      // out as normal text.
      if (method == xmHTML || method == xmXHTML) w.Text(a->GetNodeValue(aNode));
      else w.CData(a->GetNodeValue(aNode));
      break;
    case ntComment: w.Comment(a->GetNodeValue(aNode)); break;
    case ntProcessingInstruction: w.ProcessingInstruction(a->GetNodeName(aNode), a->GetNodeValue(aNode)); break;
    // Other node types are left out of the copy without an error.
    default: break;
  }
}

void CopyOf(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string select = Required(t.Adapter(), node, "select", "The select of xsl:copy-of cannot be empty.");
  const IRPNResultPtr r = t.ExecuteXPath(select, node, data);
  if (!r || r->IsNull()) return;
  // Values are copied one by one in result order, each by its own kind, so nodes and plain values
  // are handled by the same loop.
  for (int32_t i = 0; i < r->GetCount(); ++i) {
    const IRPNSingleResultPtr v = r->GetValue(i);
    if (auto* fragment = dynamic_cast<IRPNResultXSLTVariable*>(v.get())) {
      w.FinishOpenElement();
      // The variable's content is produced here by running its body again, with the data node kept
      // by the variable instead of the current one. It goes straight into w, so elements survive
      // as elements and are not flattened to text.
      fragment->GetTemplate()->ProcessChildren(w, fragment->GetTemplateNode(), fragment->GetDataNode());
    } else if (const TXMLDOMNode n = ResultNode(v)) {
      CopyNode(w, t, n);
    } else if (v->ResultType() == rtNumber || v->ResultType() == rtString || v->ResultType() == rtBoolean) {
      // Plain values have no nodes to copy and are written as text, just as ValueOf does.
      const std::string s = XPathResultToString(v->AsResult());
      if (!s.empty()) w.Text(s);
    } else if (v->ResultType() != rtNull) {
      RaiseInternalError(20220223100748ull);
    }
  }
}

// A missing attribute means no. Other spellings, such as "true" or "YES", are errors and are not
// read as no.
bool YesNo(TAdapter a, TXMLDOMNode node, const char* aName) {
  const std::string v = a->GetAttribute(node, aName, "no");
  if (v == "yes") return true;
  if (v == "no") return false;
  throw EXSLTException(XmlFormat("Invalid XSLT yes/no value \"%s\"", {v}));
}

void Text(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  const TAdapter a = t.Adapter();
  // Read before the text is looked at, so a bad value is reported even when the element is empty.
  const bool raw = YesNo(a, node, "disable-output-escaping");
  const std::string s = a->GetNodeText(node);
  if (s.empty()) return;
  if (raw) w.RawText(s);
  else w.Text(s);
}

void Comment(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  // Takes the text of the instruction as it stands in the stylesheet; its children are not run as
  // instructions.
  w.Comment(t.Adapter()->GetNodeText(node));
}

void ProcessingInstruction(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  const TAdapter a = t.Adapter();
  std::string name;
  // The name is checked before anything is written, because it becomes the target of the
  // processing instruction as it stands.
  if (!a->FindAttribute(node, "name", name) || !IsValidXMLName(name))
    throw EXSLTException(XmlFormat("processing-instruction: invalid name \"%s\"", {name}));
  w.ProcessingInstruction(name, a->GetNodeText(node));
}

void Attribute(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string name = Required(t.Adapter(), node, "name", "attribute name cannot be empty.");
  // The content is run into a writer of its own, since instructions inside may add text in several
  // pieces while the attribute needs one complete value.
  TODirectTextWriter text;
  {
    // The inner scope destroys the collector before the text is read, so its destructor has
    // finished with the writer by then.
    TXSLTWriterElement collect(t.GetEngine(), &text, true);
    t.ProcessChildren(collect, node, data);
  }
  w.Attribute(name, text.GetDataString());
}

// --- numbering -----------------------------------------------------------------------------

std::string Roman(int64_t n, bool aUpper) {
  // Subtracts the largest value that fits, again and again. With pairs such as CM and IV in the
  // table, no special subtractive rule is needed, but the entries must stay in descending order.
  // 1994 gives M (994 left), CM (94), XC (4), IV: MCMXCIV. Zero would give an empty string, so the
  // caller passes positive numbers only.
  static const struct {
    int64_t value;
    const char* text;
  } kRoman[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},   {1, "I"}};
  std::string out;
  for (const auto& r : kRoman)
    while (n >= r.value) {
      out += r.text;
      n -= r.value;
    }
  if (!aUpper)
    for (char& c : out) c = char(c - 'A' + 'a');
  return out;
}

// Counts a to z, then aa, ab and so on. There is no digit for zero, hence the decrement before
// each division. For 28: 27 % 26 is 1, giving "b", and 27 / 26 leaves 1; that becomes 0, giving
// "a", so the result is "ab". Without the decrement 26 could not become "z".
std::string Letters(int64_t n, bool aUpper) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), char((aUpper ? 'A' : 'a') + n % 26));
    n /= 26;
  }
  return out;
}

// The format's alphanumeric tokens with the separators before them; the
// leading and trailing non-alphanumeric text is prefix and suffix.
struct TNumberFormat {
  std::string prefix, suffix;
  std::vector<std::pair<std::string, std::string>> tokens;  // separator before, token
};

bool IsFormatAlphanumeric(char c) {
  // Bytes with the high bit set belong to multi-byte UTF-8 characters. Counting them as
  // alphanumeric keeps such a character in one piece instead of splitting it into separators.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c & 0x80);
}

// Splits a format into alternating separators and tokens. "(1.a)" gives the prefix "(", the token
// "1" with no separator, the token "a" after ".", and the suffix ")".
TNumberFormat ParseNumberFormat(const std::string& aFormat) {
  TNumberFormat f;
  size_t i = 0;
  while (i < aFormat.size() && !IsFormatAlphanumeric(aFormat[i])) ++i;
  f.prefix = aFormat.substr(0, i);
  std::string separator;
  while (i < aFormat.size()) {
    const size_t start = i;
    while (i < aFormat.size() && IsFormatAlphanumeric(aFormat[i])) ++i;
    f.tokens.emplace_back(separator, aFormat.substr(start, i - start));
    const size_t sepStart = i;
    while (i < aFormat.size() && !IsFormatAlphanumeric(aFormat[i])) ++i;
    // Held over for the next token. If none follows, it is the trailing text and becomes the
    // suffix after the loop.
    separator = aFormat.substr(sepStart, i - sepStart);
  }
  f.suffix = separator;
  // Guarantees at least one token, which Number relies on when it computes size() - 1. A format of
  // "-" keeps "-" as prefix and numbers with "1", so 5 is written as "-5".
  if (f.tokens.empty()) f.tokens.emplace_back("", "1");
  return f;
}

std::string FormatNumberToken(int64_t n, const std::string& aToken, const std::string& aGroupingSeparator,
                              int64_t aGroupingSize) {
  const char c = aToken[0];
  // Roman numerals need a token of exactly one letter, while the letter style below looks at the
  // first character only. Zero has neither form and is written in decimal. The token must not be
  // empty.
  if (n > 0 && aToken.size() == 1 && (c == 'i' || c == 'I')) return Roman(n, c == 'I');
  if (n > 0 && (c == 'a' || c == 'A')) return Letters(n, c == 'A');
  // "1", "01", "001", ...: decimal at least that wide; anything else as "1".
  size_t width = 1;
  // True only for zeros followed by a single 1. "001" has its first other character at index 2,
  // the last one, so the width is 3 and 7 becomes "007"; "11" fails the test and keeps width 1.
  if (aToken.find_first_not_of('0') == aToken.size() - 1 && aToken.back() == '1') width = aToken.size();
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  if (aGroupingSeparator.empty() || aGroupingSize <= 0) return digits;
  std::string out;
  for (size_t k = 0; k < digits.size(); ++k) {
    // Groups are counted from the right by the digits still to come. With size 3, 1234567 gets a
    // separator where 6 and 3 digits remain: 1,234,567. Testing k prevents one at the very front
    // when the length is a multiple of the size. Padding zeros are grouped as well.
    if (k && (digits.size() - k) % size_t(aGroupingSize) == 0) out += aGroupingSeparator;
    out += digits[k];
  }
  return out;
}

// Nodes counted by default: those of the current node's type and name.
bool SameKind(TAdapter a, TXMLDOMNode x, TXMLDOMNode y) {
  const TXMLNodeType t = a->NodeType(x);
  if (t != a->NodeType(y)) return false;
  // Nodes of the other types, such as text and comments, match on type alone. For the three named
  // types the local name and namespace URI decide, so two prefixes bound to the same URI count as
  // one name.
  if (t != ntElement && t != ntAttribute && t != ntProcessingInstruction) return true;
  return a->GetNodeLocalName(x) == a->GetNodeLocalName(y) && a->GetNodeNameSpaceURI(x) == a->GetNodeNameSpaceURI(y);
}

// The node before aNode in document order; none before the document node.
TXMLDOMNode PreviousInDocument(TAdapter a, TXMLDOMNode aNode) {
  TXMLDOMNode prev = nullptr;
  // Attributes are not among their parent's children, so the step from one leads to the owning
  // element. The same step serves a first child, whose parent comes directly before it.
  if (a->NodeType(aNode) == ntAttribute || !a->GetNextNode(aNode, axPrecedingSibling, prev))
    return a->GetParentNode(aNode);
  // Descends to the last, deepest node of the preceding sibling, which is what stands directly
  // before. In <r><a><b/></a><c/></r> the walk from c visits b, a and r.
  for (;;) {
    TXMLDOMNode last = nullptr;
    for (TXMLDOMNode c = a->GetFirstChild(prev); c; c = a->GetNextSibling(c)) last = c;
    if (!last) return prev;
    prev = last;
  }
}

void Number(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const TAdapter a = t.Adapter();
  TXSLTEngine* const engine = t.GetEngine();
  std::vector<int64_t> numbers;
  std::string value;
  // An explicit value replaces counting altogether; level, count and from are then not read.
  if (a->FindAttribute(node, "value", value)) {
    const double x = XPathResultToNumber(t.ExecuteXPath(value, node, data));
    const double rounded = std::round(x);
    // NaN and infinities are refused first. A value that SameValue takes as equal to its rounded
    // form passes, and the rounded number is the one used.
    if (!std::isfinite(x) || !TRPNTokenDefaultOperator::SameValue(x, rounded))
      throw EXSLTException(XmlFormat("The number \"%s\" is not an integer.", {XPathNumberToStr(x)}));
    if (rounded < 0)
      throw EXSLTException(XmlFormat("xsl:number does not support negative values (%s)", {XPathNumberToStr(x)}));
    // Beyond what the renderings below can count.
    if (rounded > 9.0e15)
      throw EXSLTException(XmlFormat("The number \"%s\" is not an integer.", {XPathNumberToStr(x)}));
    numbers.push_back(int64_t(rounded));
  } else {
    const std::string level = a->GetAttribute(node, "level", "single");
    if (level != "single" && level != "multiple" && level != "any")
      throw EXSLTException(XmlFormat("Invalid xsl:number level \"%s\".", {level}));
    std::string count, from;
    const bool hasCount = a->FindAttribute(node, "count", count);
    const bool hasFrom = a->FindAttribute(node, "from", from);
    const TXMLDOMNode current = data.Node;
    auto counted = [&](TXMLDOMNode n) {
      // The document node is left out unless a count pattern asks for it.
      if (a->NodeType(n) == ntDocument && !hasCount) return false;
      return hasCount ? engine->MatchesPattern(&t, node, count, n) : SameKind(a, n, current);
    };
    // The node matching from ends the walk and is not counted itself, since the loops below test
    // it before counting.
    auto isFrom = [&](TXMLDOMNode n) { return hasFrom && engine->MatchesPattern(&t, node, from, n); };
    if (level == "any") {
      int64_t n = 0;
      // Walks back through the document from the current node, ancestors included, and counts
      // matches at every depth.
      for (TXMLDOMNode c = current; c && !isFrom(c); c = PreviousInDocument(a, c))
        if (counted(c)) ++n;
      numbers.push_back(n);
    } else {
      // Climbs from the current node to the root, giving one number per counted level.
      for (TXMLDOMNode c = current; c && !isFrom(c); c = a->GetParentNode(c)) {
        if (!counted(c)) continue;
        // The position among counted siblings: the node itself plus the matching ones before it.
        // Attributes have no sibling order and stay at 1.
        int64_t n = 1;
        TXMLDOMNode s = nullptr;
        if (a->NodeType(c) != ntAttribute)
          while (a->GetNextNode(c, axPrecedingSibling, s))
            if (counted(s)) ++n;
        // The climb meets the innermost level first, so inserting at the front puts the outermost
        // number first: the third item of the second chapter gives 2, 3.
        numbers.insert(numbers.begin(), n);
        if (level == "single") break;
      }
      // With nothing to count no output is written, not even prefix and suffix. Level any differs:
      // it has pushed its count, and a count of 0 is written.
      if (numbers.empty()) return;
    }
  }

  // Grouping takes both attributes. With either one missing the size stays 0, which switches
  // grouping off in FormatNumberToken.
  std::string groupingSeparator, groupingSize;
  int64_t size = 0;
  if (a->FindAttribute(node, "grouping-separator", groupingSeparator) &&
      a->FindAttribute(node, "grouping-size", groupingSize))
    size = int64_t(ISOTextToFloat(groupingSize));
  // Only the format goes through ProcessAttributeValue and can depend on the current data; the two
  // grouping attributes are read literally.
  const TNumberFormat f = ParseNumberFormat(t.ProcessAttributeValue(a->GetAttribute(node, "format", "1"), node, data));
  std::string out = f.prefix;
  for (size_t k = 0; k < numbers.size(); ++k) {
    // Numbers beyond the last token reuse that token and its separator, or "." if the format has a
    // single token. Format "1.a" writes 2, 3, 4 as "2.c.d", and format "1" writes 2, 3 as "2.3".
    const size_t token = std::min(k, f.tokens.size() - 1);
    if (k) out += k < f.tokens.size() ? f.tokens[k].first : (f.tokens.size() > 1 ? f.tokens.back().first : ".");
    out += FormatNumberToken(numbers[k], f.tokens[token].second, groupingSeparator, size);
  }
  w.Text(out + f.suffix);
}

// --- XSLT attributes on literal result elements --------------------------------------------

void ApplyAttributeSets(TXSLTWriterElement& w, TCustomXSLTTemplate& t, const std::string& aNames,
                        const TXPathInNode& data);

void ApplyAttributeSet(TXSLTWriterElement& w, TCustomXSLTTemplate& t, const std::string& aName,
                       const TXPathInNode& data) {
  TXSLTEngine::TDepth depth(t.GetEngine());
  const TXMLDOMNode set = t.GetEngine()->FindAttributeSet(aName);
  if (!set) return;  // an unknown set adds nothing
  std::string uses;
  // The sets this one refers to are applied first, so its own attributes are written after theirs.
  // ApplyAttributeSets and this function call each other for that, hence the forward declaration.
  if (t.Adapter()->FindAttribute(set, "use-attribute-sets", uses)) ApplyAttributeSets(w, t, uses, data);
  t.ProcessChildren(w, set, data);
}

void ApplyAttributeSets(TXSLTWriterElement& w, TCustomXSLTTemplate& t, const std::string& aNames,
                        const TXPathInNode& data) {
  size_t i = 0;
  while (i < aNames.size()) {
    const size_t start = aNames.find_first_not_of(" \r\n\t", i);
    if (start == std::string::npos) break;
    // For the last name find_first_of returns npos, which std::min cuts to the end of the string.
    // "a  b" yields 0 to 1 and 3 to 4; runs of white space give no empty names.
    const size_t end = std::min(aNames.find_first_of(" \r\n\t", start), aNames.size());
    ApplyAttributeSet(w, t, aNames.substr(start, end - start), data);
    i = end;
  }
}

void UseAttributeSets(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode attr, const TXPathInNode& data) {
  // The attribute's value is the list of set names; nothing in it is evaluated.
  ApplyAttributeSets(w, t, t.Adapter()->GetNodeValue(attr), data);
}

// Attributes read elsewhere, or not at all.
void NoEffect(TXSLTWriterElement&, TCustomXSLTTemplate&, TXMLDOMNode, const TXPathInNode&) {}

// Maps local names to handlers, so a caller must know already that the element belongs to XSLT.
// Elements such as when, otherwise and with-param have no entry, because Choose and CallTemplate
// read them directly.
const std::unordered_map<std::string, TXSLTProcess>& Elements() {
  static const std::unordered_map<std::string, TXSLTProcess> elements = {
      {"for-each", ForEach},     {"if", If},           {"choose", Choose},       {"apply-templates", ApplyTemplates},
      {"call-template", CallTemplate}, {"param", Param}, {"value-of", ValueOf}, {"copy-of", CopyOf},
      {"sort", Sort},            {"comment", Comment}, {"number", Number},       {"text", Text},
      {"processing-instruction", ProcessingInstruction}, {"attribute", Attribute}, {"variable", Variable}};
  return elements;
}

// The counterpart for XSLT attributes on literal result elements, keyed by local name as well.
// Those with NoEffect are listed so that the lookup succeeds for them.
const std::unordered_map<std::string, TXSLTProcess>& Attributes() {
  static const std::unordered_map<std::string, TXSLTProcess> attributes = {
      {"use-attribute-sets", UseAttributeSets}, {"version", NoEffect},
      // Read where the element's namespaces are worked out.
      {"exclude-result-prefixes", NoEffect}, {"extension-element-prefixes", NoEffect}};
  return attributes;
}

// On a miss outProcess keeps its old value, so it may be used only after a true result.
bool Find(const std::unordered_map<std::string, TXSLTProcess>& aTable, const std::string& aName,
          TXSLTProcess& outProcess) {
  auto it = aTable.find(aName);
  if (it == aTable.end()) return false;
  outProcess = it->second;
  return true;
}

}  // namespace

// With FindXSLTAttribute the way in from outside this namespace block: the handlers themselves are
// local and are reached only through the function pointer handed out.
bool FindXSLTElement(const std::string& aName, TXSLTProcess& outProcess) {
  return Find(Elements(), aName, outProcess);
}

bool FindXSLTAttribute(const std::string& aName, TXSLTProcess& outProcess) {
  return Find(Attributes(), aName, outProcess);
}

}  // namespace ovik
