#include "xmldoc/cdom/cdom_xslt.h"

#include "xmldoc/cdom/cdom_xpath.h"

namespace ovik::cdom {

TXSLTEngine::TXSLTEngine() : TCustomXSLTEngine(TOXmlCDOMXPathAdapter::Instance()) {}

void TransformNode(PXMLNode aNode, PXMLNode aStyleSheet, TElStream& aToStream) {
  if (!aStyleSheet) return;
  TXSLTEngine().Transform(aNode, aStyleSheet, aToStream);
}

std::string TransformNode(PXMLNode aNode, PXMLNode aStyleSheet) {
  if (!aStyleSheet) return {};
  return TXSLTEngine().Transform(aNode, aStyleSheet);
}

}  // namespace ovik::cdom
