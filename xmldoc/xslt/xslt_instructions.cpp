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
  if (!a->FindAttribute(aNode, aName, v) || v.empty()) throw EXSLTException(aMessage);
  return v;
}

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

struct TXSLTElementSortEntry {
  std::string Select;
  TXSLSortDataType DataType = xsdText;
  TXSLSortOrder Order = xsoAscending;
  TXSLSortCaseOrder CaseOrder = xscUpperFirst;
};

struct TSortValue {
  bool Single = true;
  std::string Text;
  double Number = 0;
};

int CompareNumbers(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
  if (TRPNTokenDefaultOperator::SameValue(x, y)) return 0;
  return x < y ? -1 : 1;
}

// Orders the selected list only: the source tree is never touched.
IXMLDOMNodeListPtr SortNodes(const IXMLDOMNodeListPtr& aList, TCustomXSLTTemplate& aTemplate,
                             TXMLDOMNode aForEach) {
  const TAdapter a = aTemplate.Adapter();
  std::vector<TXSLTElementSortEntry> keys;
  for (TXMLDOMNode c = a->GetFirstChild(aForEach); c; c = a->GetNextSibling(c)) {
    if (!IsXSLElement(a, c, "sort")) continue;
    TXSLTElementSortEntry e;
    // XSLT's default key is the node's string value.
    e.Select = a->GetAttribute(c, "select", ".");
    const std::string type = a->GetAttribute(c, "data-type", "text");
    e.DataType = type == "number" ? xsdNumber : type == "qname" ? xsdQName : xsdText;
    e.Order = a->GetAttribute(c, "order", "") == "descending" ? xsoDescending : xsoAscending;
    e.CaseOrder = a->GetAttribute(c, "case-order", "") == "lower-first" ? xscLowerFirst : xscUpperFirst;
    keys.push_back(std::move(e));
  }
  const int32_t n = aList->GetCount();
  if (keys.empty() || n < 2) return aList;
  for (const TXSLTElementSortEntry& k : keys)
    if (k.DataType != xsdNumber && k.CaseOrder == xscLowerFirst)
      throw EXSLTException(OXmlLng_FeatureNotSupported + ": lower-first");

  // Each key is evaluated once per node; the comparison reads the values.
  std::vector<std::vector<TSortValue>> values(size_t(n), std::vector<TSortValue>(keys.size()));
  for (int32_t i = 0; i < n; ++i) {
    const TXPathInNode in{aList->Get(i), 0, -1};
    for (size_t k = 0; k < keys.size(); ++k) {
      const IRPNResultPtr r = aTemplate.ExecuteXPath(keys[k].Select, aForEach, in);
      TSortValue& v = values[size_t(i)][k];
      v.Single = !r || r->AsSingleResultAllowed();
      if (!v.Single) continue;
      switch (keys[k].DataType) {
        case xsdNumber: v.Number = XPathResultToNumber(r); break;
        case xsdText: v.Text = r ? XPathResultToString(r) : std::string(); break;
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
      if (!vx.Single || !vy.Single) c = vx.Single == vy.Single ? 0 : (!vx.Single ? 1 : -1);
      else if (keys[k].DataType == xsdNumber) c = CompareNumbers(vx.Number, vy.Number);
      else c = vx.Text.compare(vy.Text) < 0 ? -1 : (vx.Text == vy.Text ? 0 : 1);
      if (keys[k].Order == xsoDescending) c = -c;
      if (c) return c;
    }
    return 0;
  };
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[size_t(i)] = i;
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
  auto list = std::dynamic_pointer_cast<IXMLDOMNodeList>(r);
  if (!list) throw EXSLTException(XmlFormat("Invalid XPath select \"%s\".", {select}));
  list = SortNodes(list, t, node);
  const int32_t n = list->GetCount();
  for (int32_t i = 0; i < n; ++i) t.ProcessChildren(w, node, TXPathInNode{list->Get(i), i, n});
}

void Sort(TXSLTWriterElement&, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  const TAdapter a = t.Adapter();
  const TXMLDOMNode parent = a->GetParentNode(node);
  if (!parent || !IsXSLElement(a, parent, "for-each")) throw EXSLTException("Invalid sort position.");
}

void If(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string test = Required(t.Adapter(), node, "test", "if test cannot be empty.");
  if (XPathResultToBoolean(t.ExecuteXPath(test, node, data))) t.ProcessChildren(w, node, data);
}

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
  t.ProcessTemplates(w, node, data, a->GetAttribute(node, "select", "child::node()"),
                     a->GetAttribute(node, "mode", ""));
}

void CallTemplate(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const TAdapter a = t.Adapter();
  std::string name;
  if (!a->FindAttribute(node, "name", name) || !IsValidXMLName(name))
    throw EXSLTException(XmlFormat("call-template invalid name \"%s\"", {name}));
  TXSLTTemplate* target = t.GetEngine()->FindNamedTemplate(name);
  if (!target) throw EXSLTException(XmlFormat("call-template template name \"%s\" not found.", {name}));
  TXSLTCallTemplate call(&t, node, target->GetNode());
  for (TXMLDOMNode c = a->GetFirstChild(node); c; c = a->GetNextSibling(c))
    if (IsXSLElement(a, c, "with-param")) call.AddWithParam(a->GetAttribute(c, "name", ""), c);
  call.ProcessChildren(w, target->GetNode(), data);
}

void Param(TXSLTWriterElement&, TCustomXSLTTemplate&, TXMLDOMNode, const TXPathInNode&) {}

void Variable(TXSLTWriterElement&, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  t.RecordVariable(node, data);
}

void ValueOf(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string select = Required(t.Adapter(), node, "select", "value-of select cannot be empty.");
  const std::string s = XPathResultToString(t.ExecuteXPath(select, node, data));
  if (!s.empty()) w.Text(s);
}

// A copy of a source node: the node itself with its attributes and content.
void CopyNode(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode aNode) {
  TXSLTEngine::TDepth depth(t.GetEngine());
  const TAdapter a = t.Adapter();
  const TXSLTMethod method = t.GetEngine()->GetOutput().GetMethod();
  switch (a->NodeType(aNode)) {
    case ntDocument:
      for (TXMLDOMNode c = a->GetFirstChild(aNode); c; c = a->GetNextSibling(c))
        if (a->NodeType(c) != ntXMLDeclaration && a->NodeType(c) != ntDocType) CopyNode(w, t, c);
      break;
    case ntElement: {
      std::unique_ptr<TXSLTWriterElement> e = w.OpenElement(a->GetNodeName(aNode), stOpenOnly);
      TXMLDOMNode attr = nullptr;
      while (a->GetNextAttribute(aNode, attr)) e->Attribute(a->GetNodeName(attr), a->GetNodeValue(attr));
      for (TXMLDOMNode c = a->GetFirstChild(aNode); c; c = a->GetNextSibling(c)) CopyNode(*e, t, c);
      e->CloseElement();
      break;
    }
    case ntAttribute: w.Attribute(a->GetNodeName(aNode), a->GetNodeValue(aNode)); break;
    case ntText: w.Text(a->GetNodeValue(aNode)); break;
    case ntCData:
      if (method == xmHTML || method == xmXHTML) w.Text(a->GetNodeValue(aNode));
      else w.CData(a->GetNodeValue(aNode));
      break;
    case ntComment: w.Comment(a->GetNodeValue(aNode)); break;
    case ntProcessingInstruction: w.ProcessingInstruction(a->GetNodeName(aNode), a->GetNodeValue(aNode)); break;
    default: break;
  }
}

void CopyOf(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string select = Required(t.Adapter(), node, "select", "The select of xsl:copy-of cannot be empty.");
  const IRPNResultPtr r = t.ExecuteXPath(select, node, data);
  if (!r || r->IsNull()) return;
  for (int32_t i = 0; i < r->GetCount(); ++i) {
    const IRPNSingleResultPtr v = r->GetValue(i);
    if (auto* fragment = dynamic_cast<IRPNResultXSLTVariable*>(v.get())) {
      w.FinishOpenElement();
      fragment->GetTemplate()->ProcessChildren(w, fragment->GetTemplateNode(), fragment->GetDataNode());
    } else if (const TXMLDOMNode n = ResultNode(v)) {
      CopyNode(w, t, n);
    } else if (v->ResultType() == rtNumber || v->ResultType() == rtString || v->ResultType() == rtBoolean) {
      const std::string s = XPathResultToString(v->AsResult());
      if (!s.empty()) w.Text(s);
    } else if (v->ResultType() != rtNull) {
      RaiseInternalError(20220223100748ull);
    }
  }
}

bool YesNo(TAdapter a, TXMLDOMNode node, const char* aName) {
  const std::string v = a->GetAttribute(node, aName, "no");
  if (v == "yes") return true;
  if (v == "no") return false;
  throw EXSLTException(XmlFormat("Invalid XSLT yes/no value \"%s\"", {v}));
}

void Text(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  const TAdapter a = t.Adapter();
  const bool raw = YesNo(a, node, "disable-output-escaping");
  const std::string s = a->GetNodeText(node);
  if (s.empty()) return;
  if (raw) w.RawText(s);
  else w.Text(s);
}

void Comment(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  w.Comment(t.Adapter()->GetNodeText(node));
}

void ProcessingInstruction(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode&) {
  const TAdapter a = t.Adapter();
  std::string name;
  if (!a->FindAttribute(node, "name", name) || !IsValidXMLName(name))
    throw EXSLTException(XmlFormat("processing-instruction: invalid name \"%s\"", {name}));
  w.ProcessingInstruction(name, a->GetNodeText(node));
}

void Attribute(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const std::string name = Required(t.Adapter(), node, "name", "attribute name cannot be empty.");
  TODirectTextWriter text;
  {
    TXSLTWriterElement collect(t.GetEngine(), &text, true);
    t.ProcessChildren(collect, node, data);
  }
  w.Attribute(name, text.GetDataString());
}

// --- numbering -----------------------------------------------------------------------------

std::string Roman(int64_t n, bool aUpper) {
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

std::string Letters(int64_t n, bool aUpper) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), char((aUpper ? 'A' : 'a') + n % 26));
    n /= 26;
  }
  return out;
}

void Number(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode node, const TXPathInNode& data) {
  const TAdapter a = t.Adapter();
  std::string value;
  if (!a->FindAttribute(node, "value", value)) {
    throw EInternalException("ToDo: more xsl:number attributes support");
  }
  const double x = XPathResultToNumber(t.ExecuteXPath(value, node, data));
  const double rounded = std::round(x);
  if (!std::isfinite(x) || !TRPNTokenDefaultOperator::SameValue(x, rounded))
    throw EXSLTException(XmlFormat("The number \"%s\" is not an integer.", {XPathNumberToStr(x)}));
  if (rounded < 0)
    throw EXSLTException(XmlFormat("xsl:number does not support negative values (%s)", {XPathNumberToStr(x)}));
  // Beyond what the renderings below can count.
  if (rounded > 9.0e15)
    throw EXSLTException(XmlFormat("The number \"%s\" is not an integer.", {XPathNumberToStr(x)}));
  const int64_t n = int64_t(rounded);

  const std::string format = a->GetAttribute(node, "format", "");
  std::string token;
  size_t at = std::string::npos;
  for (const char* candidate : {"1", "i", "I", "a", "A"})
    if ((at = format.find(candidate)) != std::string::npos) {
      token = candidate;
      break;
    }
  if (token.empty())
    for (const char* candidate : {"Ww", "w", "W"})
      if ((at = format.find(candidate)) != std::string::npos) {
        token = candidate;
        break;
      }
  std::string prefix, suffix = format;
  if (!token.empty()) {
    prefix = format.substr(0, at);
    suffix = format.substr(at + token.size());
  }
  std::string rendered;
  if (token == "I" || token == "i") rendered = Roman(n, token == "I");
  else if (token == "A" || token == "a") rendered = Letters(n, token == "A");
  else rendered = std::to_string(n);
  w.Text(prefix + rendered + suffix);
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
  if (t.Adapter()->FindAttribute(set, "use-attribute-sets", uses)) ApplyAttributeSets(w, t, uses, data);
  t.ProcessChildren(w, set, data);
}

void ApplyAttributeSets(TXSLTWriterElement& w, TCustomXSLTTemplate& t, const std::string& aNames,
                        const TXPathInNode& data) {
  size_t i = 0;
  while (i < aNames.size()) {
    const size_t start = aNames.find_first_not_of(" \r\n\t", i);
    if (start == std::string::npos) break;
    const size_t end = std::min(aNames.find_first_of(" \r\n\t", start), aNames.size());
    ApplyAttributeSet(w, t, aNames.substr(start, end - start), data);
    i = end;
  }
}

void UseAttributeSets(TXSLTWriterElement& w, TCustomXSLTTemplate& t, TXMLDOMNode attr, const TXPathInNode& data) {
  ApplyAttributeSets(w, t, t.Adapter()->GetNodeValue(attr), data);
}

void Version(TXSLTWriterElement&, TCustomXSLTTemplate&, TXMLDOMNode, const TXPathInNode&) {}

const std::unordered_map<std::string, TXSLTProcess>& Elements() {
  static const std::unordered_map<std::string, TXSLTProcess> elements = {
      {"for-each", ForEach},     {"if", If},           {"choose", Choose},       {"apply-templates", ApplyTemplates},
      {"call-template", CallTemplate}, {"param", Param}, {"value-of", ValueOf}, {"copy-of", CopyOf},
      {"sort", Sort},            {"comment", Comment}, {"number", Number},       {"text", Text},
      {"processing-instruction", ProcessingInstruction}, {"attribute", Attribute}, {"variable", Variable}};
  return elements;
}

const std::unordered_map<std::string, TXSLTProcess>& Attributes() {
  static const std::unordered_map<std::string, TXSLTProcess> attributes = {
      {"use-attribute-sets", UseAttributeSets}, {"version", Version}};
  return attributes;
}

bool Find(const std::unordered_map<std::string, TXSLTProcess>& aTable, const std::string& aName,
          TXSLTProcess& outProcess) {
  auto it = aTable.find(aName);
  if (it == aTable.end()) return false;
  outProcess = it->second;
  return true;
}

}  // namespace

bool FindXSLTElement(const std::string& aName, TXSLTProcess& outProcess) {
  return Find(Elements(), aName, outProcess);
}

bool FindXSLTAttribute(const std::string& aName, TXSLTProcess& outProcess) {
  return Find(Attributes(), aName, outProcess);
}

}  // namespace ovik
