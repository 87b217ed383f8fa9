#include "xmldoc/xslt/pdom_xslt.h"

#include "xmldoc/xpath/pdom_xpath.h"

namespace ovik::pdom {

TXSLTEngine::TXSLTEngine() : TCustomXSLTEngine(TOXmlPDOMXPathAdapter::Instance()) {}

void TransformNode(PXMLNode aNode, PXMLNode aStyleSheet, TElStream& aToStream) {
  if (!aStyleSheet) return;
  TXSLTEngine().Transform(aNode, aStyleSheet, aToStream);
}

std::string TransformNode(PXMLNode aNode, PXMLNode aStyleSheet) {
  if (!aStyleSheet) return {};
  return TXSLTEngine().Transform(aNode, aStyleSheet);
}

}  // namespace ovik::pdom
