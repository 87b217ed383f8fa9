// xmldoc xpath FILE EXPR [--dom record|class]: evaluates an XPath over a
// document of either model with the document node as context. A node-set
// prints one node per line (its path, a tab, its string value); any other
// value prints as an XPath string; an error prints as "error: MESSAGE".
#include <cstdio>

#include "probe.h"
#include "xmldoc/cdom/cdom_xpath.h"
#include "xmldoc/xpath/pdom_xpath.h"

namespace ovik::probe {

namespace {

template <class TDocumentPtr, class TXPathObject>
int EvaluateXPath(const TDocumentPtr& doc, const Args& args) {
  if (!doc->GetNode()->LoadFromFile(args[0])) {
    std::printf("error: cannot load %s\n", args[0].c_str());
    return 1;
  }
  try {
    TXPathObject xpath;
    xpath.LoadFromString(args[1]);
    const IRPNResultPtr r = xpath.Execute(doc->GetNode())->RPNResult();
    const TXMLDOMAdapter& a = *xpath.GetAdapter();
    if (auto* nodes = dynamic_cast<IXMLDOMNodeList*>(r.get())) {
      for (int32_t i = 0; i < nodes->GetCount(); ++i) {
        const TXMLDOMNode n = nodes->Get(i);
        PrintLine(a.GetNodePath(n) + "\t" + a.GetNodeValueOrText(n));
      }
      return 0;
    }
    PrintLine(XPathResultToString(r));
    return 0;
  } catch (const Exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int RunXmldocXpath(const Args& args) {
  const char* usage = "xmldoc xpath FILE EXPR [--dom record|class]";
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--dom")) return Usage(usage);
  const std::string dom = args.size() == 4 ? args[3] : "record";
  if (dom == "record") return EvaluateXPath<pdom::IXMLDocumentPtr, pdom::TXPath>(pdom::NewXMLDocument(), args);
  if (dom == "class") return EvaluateXPath<cdom::IXMLDocumentPtr, cdom::TXPath>(cdom::NewXMLDocument(), args);
  return Usage(usage);
}

}  // namespace ovik::probe
