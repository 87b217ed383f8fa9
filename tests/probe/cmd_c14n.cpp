// ovik-probe c14n MODE FILE [--xpath EXPR] [--prefixes "a b"]
// ovik-probe xpath FILE EXPR: a node set prints one node a line as xmllint
// --xpath does (elements, comments and PIs as written, attributes and
// namespace nodes as " name=\"value\"", text escaped); other values as XPath
// strings.
#include "probe.h"
#include "rtl/text.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_parser.h"
#include "xml/core/xml_nsmap.h"
#include "xml/core/xpath_eval.h"

namespace {
using namespace ovik;

const char* kC14NUsage = "c14n c14n10|c14n10c|c14n11|c14n11c|exc|exc-c FILE [--xpath EXPR] [--prefixes \"a b\"]";

// Prefixes for expressions: every declaration of the document, the first
// one of each prefix.
void DeclareDocumentPrefixes(TElXMLDOMDocument* doc, TElXMLNamespaceMap& map) {
  std::vector<TElXMLDOMNode*> work{doc};
  while (!work.empty()) {
    TElXMLDOMNode* n = work.back();
    work.pop_back();
    // AttributeCount first: asking an element with none for its map would
    // make one.
    if (n->GetNodeType() == ELEMENT_NODE && AttributeCount(n) > 0) {
      TElXMLDOMNamedNodeMap* m = n->GetAttributes();
      for (int32_t i = 0; i < m->GetLength(); i++) {
        TElXMLDOMNode* at = m->GetItem(i);
        if (at->GetNodeType() == ATTRIBUTE_NODE && static_cast<TElXMLDOMAttr*>(at)->HasPrefix("xmlns") &&
            !at->GetLocalName().empty())
          map.AddNamespaceEx(at->GetLocalName(), at->GetNodeValue(), false);
      }
    }
    for (TElXMLDOMNode* c = n->GetLastChild(); c; c = c->GetPreviousSibling()) work.push_back(c);
  }
}

bool ModeByName(const std::string& n, TElXMLCanonicalizationMethod& m) {
  static const std::pair<const char*, TElXMLCanonicalizationMethod> kModes[] = {
      {"c14n10", xcmCanon}, {"c14n10c", xcmCanonComment}, {"c14n11", xcmCanon_v1_1},
      {"c14n11c", xcmCanonComment_v1_1}, {"exc", xcmExclCanon}, {"exc-c", xcmExclCanonComment}};
  for (const auto& [name, mode] : kModes)
    if (n == name) {
      m = mode;
      return true;
    }
  return false;
}

int RunC14N(const probe::Args& a) {
  if (a.size() < 2) return probe::Usage(kC14NUsage);
  TElXMLCanonicalizationMethod mode;
  if (!ModeByName(a[0], mode)) return probe::Usage(kC14NUsage);
  std::string xpath, prefixes;
  bool haveXPath = false;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return probe::Usage(kC14NUsage);
    if (a[i] == "--xpath") {
      xpath = a[i + 1];
      haveXPath = true;
    } else if (a[i] == "--prefixes") {
      prefixes = a[i + 1];
    } else {
      return probe::Usage(kC14NUsage);
    }
  }
  probe::UntilExit<TElXMLDOMDocument> doc;
  doc->LoadFromBytes(probe::ReadFileArg(a[1]));
  std::string out;
  if (haveXPath) {
    TElXMLNamespaceMap map;
    DeclareDocumentPrefixes(doc.get(), map);
    TElXPath xp;
    TElXPathValue v = xp.Evaluate(xpath, doc.get(), &map);
    if (v.Kind != xvkNodeSet) throw EElXMLPathError(SXMLInvalidNodeCode, "the expression does not select nodes");
    out = GetCanonicalXMLOfNodeSet(doc.get(), TElXPathSelection(v), mode, prefixes);
  } else {
    out = GetExclusiveCanonicalXML(doc.get(), mode, prefixes);
  }
  probe::WriteStdout(ByteSpan(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  return 0;
}

// The node as the document writes it, in place: its own attributes and
// declarations only, as xmllint --xpath prints a node.
std::string AsWritten(TElXMLDOMNode* n) {
  TElXMLParser& p = *n->GetOwnerDocument()->EnsureParser();
  TElXMLStringCodec sc;
  TElXMLCodec* prev = p.GetOutputCodec();
  p.SetOutputCodec(&sc);
  try {
    n->WriteToCodec(xcmNone);
  } catch (...) {
    p.SetOutputCodec(prev);
    throw;
  }
  p.SetOutputCodec(prev);
  return sc.GetText();
}

std::string NodeLine(TElXMLDOMNode* n) {
  switch (n->GetNodeType()) {
    case ATTRIBUTE_NODE:
    case XPATH_NAMESPACE_NODE: {
      std::string name = n->GetNodeType() == ATTRIBUTE_NODE ? n->GetNodeName()
                         : n->GetLocalName().empty()       ? std::string("xmlns")
                                                           : "xmlns:" + n->GetLocalName();
      return " " + name + "=\"" + StringReplaceAll(StringReplaceAll(n->GetNodeValue(), "&", "&amp;"), "\"", "&quot;") +
             "\"";
    }
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case ENTITY_REFERENCE_NODE: {
      std::string s = GetXPathStringValue(n);
      return StringReplaceAll(StringReplaceAll(StringReplaceAll(s, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
    }
    case DOCUMENT_NODE:
      return GetCanonicalXML(n, xcmCanonComment);
    default:
      return AsWritten(n);
  }
}

int RunXPath(const probe::Args& a) {
  static const char* kUsage = "xpath FILE EXPR";
  if (a.size() != 2) return probe::Usage(kUsage);
  probe::UntilExit<TElXMLDOMDocument> doc;
  doc->LoadFromBytes(probe::ReadFileArg(a[0]));
  TElXMLNamespaceMap map;
  DeclareDocumentPrefixes(doc.get(), map);
  TElXPath xp;
  TElXPathValue v = xp.Evaluate(a[1], doc.get(), &map);
  if (v.Kind != xvkNodeSet) {
    std::string s = v.Kind == xvkBoolean ? (v.Boolean ? "true" : "false")
                    : v.Kind == xvkString ? v.String
                    : !v.Number.GetLiteral().empty() ? v.Number.GetLiteral()
                                                     : XPathNumberToString(v.Number.GetValue());
    probe::PrintLine(s);
    return 0;
  }
  for (TElXMLDOMNode* n : v.Nodes) probe::PrintLine(NodeLine(n));
  return 0;
}

probe::ProbeCommand c14nCmd("c14n", kC14NUsage, RunC14N);
probe::ProbeCommand xpathCmd("xpath", "xpath FILE EXPR", RunXPath);
}  // namespace
