// Record-DOM commands of "xmldoc": a round trip through the DOM, the
// namespaces of every element, and a lookup through the data binding.
#include <algorithm>
#include <cstdio>

#include "probe.h"
#include "rtl/streams.h"
#include "xmldoc/dom/data_binding.h"
#include "xmldoc_dom_common.h"

namespace ovik::probe {

namespace {

using namespace ovik::pdom;

const char* kDomUsage = "xmldoc dom roundtrip FILE [--whitespace preserve|strip|auto] | xmldoc dom ns FILE";
const char* kBindUsage = "xmldoc bind FILE PATH";

bool Load(TXMLDocument& doc, const std::string& file) { return LoadDomFile(doc, file); }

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
  if (!args.empty() && args[0] == "roundtrip")
    return RunDomRoundtrip<TXMLDocument>(Args(args.begin() + 1, args.end()), kDomUsage);
  if (!args.empty() && args[0] == "ns")
    return RunDomNameSpaces<TXMLDocument>(Args(args.begin() + 1, args.end()), kDomUsage, [](TXMLDocument&) {});
  return Usage(kDomUsage);
}

int RunXmldocBind(const Args& args) { return RunBind(args); }

}  // namespace ovik::probe
