/*
 * Finds the prefix bound to a namespace URI by walking attributes from the document element up its
 * parents, matching value ids before it reads names.
 */
#include "xmldoc/xpath/pdom_xpath.h"

namespace ovik::pdom {

std::string TRecordDomXPathTypes::FastNameSpacePrefix(const TXMLDocument& aDocument,
                                                      const std::string& aNameSpaceURI) {
  const PXMLNode element = aDocument.GetDocumentElement();
  const int32_t uriId = aDocument.IndexOfString(aNameSpaceURI);
  if (!element || uriId < 0) return {};
  for (PXMLNode n = element; n; n = n->GetParentNode())
    for (PXMLNode a = n->GetFirstAttribute(); a; a = a->GetNextSibling()) {
      if (a->fNodeValueId != uriId) continue;
      const std::string name = a->GetNodeName();
      // A default declaration ends the search with the same empty result as no match.
      if (name == "xmlns") return {};
      if (name.compare(0, 6, "xmlns:") == 0) return name.substr(6);
    }
  return {};
}

}  // namespace ovik::pdom
