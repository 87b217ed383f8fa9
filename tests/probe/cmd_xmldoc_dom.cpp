// Record-DOM commands of "xmldoc": a round trip through the DOM, the
// namespaces of every element, and a lookup through the data binding.
#include <algorithm>
#include <cstdio>

#include "probe.h"
#include "rtl/streams.h"
#include "xmldoc/dom/data_binding.h"

namespace ovik::probe {

namespace {

using namespace ovik::pdom;

const char* kDomUsage = "xmldoc dom roundtrip FILE [--whitespace preserve|strip|auto] | xmldoc dom ns FILE";
const char* kBindUsage = "xmldoc bind FILE PATH";

// Everything the file holds, comments after the document element too, with
// line breaks as LF.
bool Load(TXMLDocument& doc, const std::string& file) {
  doc.GetReaderSettings().SetBreakReading(brNone);
  doc.GetReaderSettings().SetLineBreak(lbLF);
  doc.GetReaderSettings().SetErrorHandling(ehSilent);
  if (doc.LoadFromFile(file)) return true;
  const IOTextParseError& e = doc.GetParseError();
  std::fprintf(stderr, "error: %s\n", e ? e->GetReason().c_str() : "load failed");
  return false;
}

int RunRoundtrip(const Args& args) {
  std::string file, mode = "preserve";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--whitespace" && i + 1 < args.size()) mode = args[++i];
    else if (file.empty()) file = args[i];
    else return Usage(kDomUsage);
  }
  TXMLDocument doc;
  if (mode == "preserve") doc.SetWhiteSpaceHandling(wshPreserve);
  else if (mode == "strip") doc.SetWhiteSpaceHandling(wshRemove);
  else if (mode == "auto") doc.SetWhiteSpaceHandling(wshAutoTag);
  else return Usage(kDomUsage);
  if (file.empty()) return Usage(kDomUsage);
  if (!Load(doc, file)) return 1;
  TXMLDocumentWriterSettings& ws = doc.GetWriterSettings();
  ws.SetWriteBOM(false);
  ws.SetIndentType(itNone);
  // Literal white space in attribute values stays literal, as it was read.
  ws.SetUseTabCRLFEntitiesInAttributes(false);
  ws.SetLineBreak(lbDoNotProcess);
  TElMemoryStream out;
  doc.SaveToStream(out);
  WriteStdout(out.Bytes());
  return 0;
}

// One line per element in document order: its path, its namespace URI
// ("-" for none) and its in-scope prefixes sorted, "prefix=URI" each, the
// default namespace with an empty prefix.
int RunNameSpaces(const Args& args) {
  if (args.size() != 1) return Usage(kDomUsage);
  TXMLDocument doc;
  doc.SetWhiteSpaceHandling(wshPreserve);
  if (!Load(doc, args[0])) return 1;
  PXMLNode n = doc.GetNode()->GetFirstChild();
  while (n != nullptr) {
    if (n->GetNodeType() == ntElement) {
      std::vector<std::pair<std::string, std::string>> scope;
      n->GetDeclaredNameSpaces(scope);
      std::sort(scope.begin(), scope.end());
      std::string line = n->GetNodePath() + "\t";
      const std::string uri = n->GetNameSpaceURI();
      line += uri.empty() ? "-" : uri;
      line += "\t";
      bool first = true;
      for (auto& [prefix, u] : scope) {
        // An undeclared default namespace is no binding.
        if (prefix.empty() && u.empty()) continue;
        line += (first ? "" : " ") + prefix + "=" + u;
        first = false;
      }
      PrintLine(line);
      if (n->GetFirstChild() != nullptr) {
        n = n->GetFirstChild();
        continue;
      }
    }
    while (n != nullptr && n->GetNextSibling() == nullptr) n = n->GetParentNode();
    if (n != nullptr) n = n->GetNextSibling();
  }
  return 0;
}

// PATH: steps below the document element separated by "/", each a name or
// "{URI}local"; prints the text of the element found, or "missing".
int RunBind(const Args& args) {
  if (args.size() != 2) return Usage(kBindUsage);
  auto doc = std::make_shared<TXMLDocument>();
  doc->SetWhiteSpaceHandling(wshPreserve);
  if (!Load(*doc, args[0])) return 1;
  std::shared_ptr<TDataBindingNode> node;
  try {
    node = TDataBindingNode::CreateAsRoot<TDataBindingNode>(doc, "", "", "root", 0);
  } catch (const Exception& e) {
    PrintLine("missing");
    return 0;
  }
  const std::string& path = args[1];
  size_t pos = 0;
  while (node && pos < path.size()) {
    size_t end = path.find('/', path[pos] == '{' ? path.find('}', pos) : pos);
    if (end == std::string::npos) end = path.size();
    std::string step = path.substr(pos, end - pos), uri;
    if (!step.empty() && step[0] == '{') {
      const size_t close = step.find('}');
      if (close == std::string::npos) return Usage(kBindUsage);
      uri = step.substr(1, close - 1);
      step = step.substr(close + 1);
    }
    node = TDataBindingNode::TryCreate<TDataBindingNode>(node->FindNode(uri, step), *node);
    pos = end + 1;
  }
  PrintLine(node ? node->GetXMLNode()->GetText() : "missing");
  return 0;
}

}  // namespace

int RunXmldocDom(const Args& args) {
  if (!args.empty() && args[0] == "roundtrip") return RunRoundtrip(Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "ns") return RunNameSpaces(Args(args.begin() + 1, args.end()));
  return Usage(kDomUsage);
}

int RunXmldocBind(const Args& args) { return RunBind(args); }

}  // namespace ovik::probe
