// xmldoc xpath FILE EXPR: evaluates an XPath over a record-DOM document
// with the document node as context. A node-set prints one node per line
// (its path, a tab, its string value); any other value prints as an XPath
// string; an error prints as "error: MESSAGE".
#include <cstdio>

#include "probe.h"
#include "xmldoc/xpath/pdom_xpath.h"

namespace ovik::probe {

int RunXmldocXpath(const Args& args) {
  if (args.size() != 2) return Usage("xmldoc xpath FILE EXPR");
  const pdom::IXMLDocumentPtr doc = pdom::NewXMLDocument();
  if (!doc->GetNode()->LoadFromFile(args[0])) {
    std::printf("error: cannot load %s\n", args[0].c_str());
    return 1;
  }
  try {
    pdom::TXPath xpath;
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

}  // namespace ovik::probe
