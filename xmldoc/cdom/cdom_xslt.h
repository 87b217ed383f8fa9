#pragma once
// The class DOM's XSLT front and the node's transformation operations.
#include <string>

#include "xmldoc/cdom/class_dom.h"
#include "xmldoc/cdom/cdom_xpath.h"
#include "xmldoc/xslt/dom_xslt_front.h"

namespace ovik::cdom {

using IXSLTEngine = IXSLTEngineOf<PXMLNode>;
using IXSLTEnginePtr = std::shared_ptr<IXSLTEngine>;
using TXSLTEngine = TXSLTEngineOf<PXMLNode, TOXmlCDOMXPathAdapter>;

using dom_selection::TransformNode;

}  // namespace ovik::cdom
